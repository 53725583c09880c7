#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "proveedor/almacen.hpp"

namespace servidor_http {
class Servidor;
struct Peticion;
struct Respuesta;
}

// The HTTP side: the dictionary endpoint and the usage-report endpoint, exactly as the program
// calls them, with one log line per request.
namespace proveedor {

class Escritor;

struct OpcionesFrente {
  std::string anfitrion = "127.0.0.1";
  int puerto = 8080;  // 0: any free port
  std::string certificado, clave_tls;  // both given: TLS
  std::size_t hilos = 64;  // requests served at once
  // Connections held at once, overall and from one address (behind a proxy every client
  // comes from the proxy's). The overall limit is shared out among the event loops.
  unsigned conexiones = 16384, conexiones_por_cliente = 4096;
  std::size_t lote = 256;  // most reports per commit
  std::function<long long()> reloj;  // seconds since the epoch (UTC); the system clock when empty
  // Takes each log line (without its line break); standard error when empty. Called once the
  // answer has been sent.
  std::function<void(const std::string&)> registro;
};

class Frente {
 public:
  Frente(Almacen& almacen, OpcionesFrente opciones);
  ~Frente();
  Frente(const Frente&) = delete;
  Frente& operator=(const Frente&) = delete;

  // Binds the socket and returns the port; the socket accepts connections from then on.
  // Throws nucleo::Error when the address cannot be taken or the certificate cannot be read.
  int escucha();
  // Serves until `para`; on return every request that was taken has been answered.
  void sirve();
  // Stops accepting and waits for the requests in flight (when `sirve` runs). Any thread but
  // a request's own, any time, repeatable.
  void para();
  bool terminado() const { return terminado_; }
  std::string base() const;  // http(s)://host:port

 private:
  struct Diccionario;
  void rutas();
  void diccionario(const servidor_http::Peticion& q, servidor_http::Respuesta& r);
  void telemetria(const servidor_http::Peticion& q, servidor_http::Respuesta& r);
  long long ahora() const;
  void anota(const std::string& linea);

  Almacen& almacen_;
  OpcionesFrente op_;
  std::unique_ptr<Escritor> escritor_;
  std::unique_ptr<servidor_http::Servidor> http_;
  std::unique_ptr<Diccionario> diccionario_;
  std::mutex registro_m_;
  int puerto_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool parado_ = false;
  std::atomic<bool> terminado_{false};
};

}  // namespace proveedor
