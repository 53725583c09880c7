#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "proveedor/almacen.hpp"
#include "proveedor/registro.hpp"

// Whether a usage report can be stored now, for /listo: a small write in a table of its own
// every `intervalo` and at each /listo, and what the writer meets between two. A read-only file, a full disk, a lost store or a schema not this program's make it
// "not ready", with the reason; the log says so once per change, not per attempt.
namespace proveedor {

class Sonda {
 public:
  struct Estado {
    bool listo = false;
    std::string motivo;  // why not, in Spanish
  };

  // Probes once before returning, then every `intervalo` on a thread of its own.
  Sonda(Almacen& almacen, registro::Registro& registro, std::chrono::milliseconds intervalo);
  ~Sonda();
  Sonda(const Sonda&) = delete;
  Sonda& operator=(const Sonda&) = delete;

  // The state, probed again first (the balancer asks every few seconds; the admin address
  // answers only its operator).
  Estado estado() const;
  // What the writer met: a batch the store could not take for a reason of its own, or one
  // committed.
  void fallo(const std::string& motivo);
  void bien();

 private:
  void prueba() const;
  void anota(bool listo, const std::string& motivo) const;

  Almacen& almacen_;
  registro::Registro& registro_;
  std::chrono::milliseconds intervalo_;
  mutable std::mutex m_;           // the state
  mutable std::mutex probando_;    // one probe at a time
  mutable Estado estado_;
  mutable bool probado_ = false;   // whether a state was logged yet
  mutable std::atomic<bool> listo_{false};  // a copy of estado_.listo for the writer's cheap check
  std::mutex espera_m_;
  std::condition_variable espera_;
  bool fin_ = false;
  std::thread hilo_;
};

}  // namespace proveedor
