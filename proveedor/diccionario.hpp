#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proveedor/almacen.hpp"
#include "proveedor/metricas.hpp"
#include "proveedor/registro.hpp"

// The packages served for each brand, held in memory: a dictionary request never waits for the
// store, so an outage of the database still serves the dictionary. One thread reads the store
// every `intervalo` and loads (and compresses, once) only a version it does not hold yet, after
// a publication, a wider share, a withdrawal or its undoing, here or in another instance. The
// entries are the brands the store holds, never what a client asked for.
namespace proveedor {

class Diccionario {
 public:
  struct Entrada {
    long long version = 0;
    // Shared with the answers being sent, never copied for one.
    std::shared_ptr<const std::string> respuesta, gzip;
    std::string etiqueta;
  };

  // Reads the store once (throws nucleo::Error when it fails) and starts the thread.
  Diccionario(Almacen& almacen, Metricas& metricas, registro::Registro& registro, std::chrono::milliseconds intervalo);
  ~Diccionario();
  Diccionario(const Diccionario&) = delete;
  Diccionario& operator=(const Diccionario&) = delete;

  // What a request gets: the entry to send (null when the brand has nothing for it), or, with
  // `conserva`, a 304 because the client holds a newer version that is still served to others.
  struct Eleccion {
    std::shared_ptr<const Entrada> entrada;
    bool conserva = false;
  };
  // For a client that holds `desde` and sent the share bucket `grupo` (0-99; none from older
  // clients, which get the version served to all): the newest version whose share covers the
  // bucket. A client is never sent a version older than the one it holds, unless that one was
  // withdrawn.
  Eleccion elige(const std::string& marca, std::optional<int> grupo, long long desde) const;
  // The version served to all, for each brand that has one.
  std::map<std::string, long long> versiones() const;
  // Reads the store now, as the thread does. Throws nucleo::Error when it fails; the entries
  // stay as they were then.
  void refresca();

 private:
  void bucle();

  Almacen& almacen_;
  Metricas& metricas_;
  registro::Registro& registro_;
  std::chrono::milliseconds intervalo_;
  // A brand: the version served to all (null when none), and the versions above it served to
  // a share, newest first.
  struct Marca {
    std::shared_ptr<const Entrada> completa;
    std::vector<std::pair<int, std::shared_ptr<const Entrada>>> escalonadas;
  };
  mutable std::mutex m_;
  std::map<std::string, Marca> marcas_;
  std::mutex refresco_;  // one reading of the store at a time
  std::mutex espera_m_;
  std::condition_variable espera_;
  bool fin_ = false;
  std::thread hilo_;
};

// The gzip form of a text.
std::string comprime(const std::string& datos);

}  // namespace proveedor
