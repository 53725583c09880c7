#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "proveedor/almacen.hpp"
#include "proveedor/metricas.hpp"
#include "proveedor/registro.hpp"

// The package served for each brand, held in memory: a dictionary request never waits for the
// store, so an outage of the database still serves the dictionary. One thread reads the store
// every `intervalo` and loads (and compresses, once) only a brand whose served version changed,
// by a publication or a withdrawal here or in another instance. The entries are the brands the
// store holds, never what a client asked for.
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

  // The entry of a brand, or null when the store had nothing to serve for it.
  std::shared_ptr<const Entrada> de(const std::string& marca) const;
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
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<const Entrada>> marcas_;
  std::mutex refresco_;  // one reading of the store at a time
  std::mutex espera_m_;
  std::condition_variable espera_;
  bool fin_ = false;
  std::thread hilo_;
};

// The gzip form of a text.
std::string comprime(const std::string& datos);

}  // namespace proveedor
