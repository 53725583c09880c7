#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "proveedor/almacen.hpp"
#include "proveedor/diccionario.hpp"
#include "proveedor/metricas.hpp"
#include "proveedor/registro.hpp"

namespace servidor_http {
class Servidor;
struct Peticion;
struct Respuesta;
}

// The HTTP side: the dictionary endpoint and the usage-report endpoint, exactly as the program
// calls them, with one log line per request.
namespace proveedor {

class Escritor;
class Sonda;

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
  // How often the dictionary cache reads the store for versions published or withdrawn.
  std::chrono::milliseconds refresco{1000};
  // The operator's routes (/salud, /listo, /metricas): none when the port is negative.
  std::string admin_anfitrion = "127.0.0.1";
  int admin_puerto = -1;  // 0: any free port
  // An admin address other machines can reach is taken only when asked for (`admin_publico`)
  // and with a token, which every admin request then carries (Authorization: Bearer).
  bool admin_publico = false;
  std::string admin_clave;
  // How often /listo's write probe runs.
  std::chrono::milliseconds sonda{5000};
};

class Frente {
 public:
  Frente(Almacen& almacen, OpcionesFrente opciones);
  ~Frente();
  Frente(const Frente&) = delete;
  Frente& operator=(const Frente&) = delete;

  // Binds the socket (and the operator's, when asked) and returns the port; the sockets accept
  // connections from then on. Throws nucleo::Error when an address cannot be taken.
  int escucha();
  int puerto_admin() const { return puerto_admin_; }
  // Serves until `para`; on return every request that was taken has been answered.
  void sirve();
  // Stops accepting and waits for the requests in flight (when `sirve` runs). Any thread but
  // a request's own, any time, repeatable.
  void para();
  bool terminado() const { return terminado_; }
  std::string base() const;  // http(s)://host:port
  std::string base_admin() const;

  Metricas& metricas() { return metricas_; }
  // Reads the store for the dictionary now instead of at the next period (for tests).
  void refresca_diccionario() { diccionario_->refresca(); }

 private:
  void rutas();
  void diccionario(const servidor_http::Peticion& q, servidor_http::Respuesta& r);
  void telemetria(const servidor_http::Peticion& q, servidor_http::Respuesta& r);
  long long ahora() const;
  // What went wrong in a request, for its log line.
  void fallo(const servidor_http::Peticion& q, std::string texto);
  std::string fallo_de(const servidor_http::Peticion& q, std::chrono::steady_clock::time_point inicio);

  Almacen& almacen_;
  OpcionesFrente op_;
  registro::Registro registro_;
  Metricas metricas_;
  std::unique_ptr<Sonda> sonda_;
  std::unique_ptr<Escritor> escritor_;
  std::unique_ptr<Diccionario> diccionario_;
  std::unique_ptr<servidor_http::Servidor> http_, admin_;
  std::mutex fallos_m_;
  std::map<const servidor_http::Peticion*, std::pair<std::chrono::steady_clock::time_point, std::string>> fallos_;
  int puerto_ = 0, puerto_admin_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool parado_ = false;
  std::atomic<bool> terminado_{false};
};

}  // namespace proveedor
