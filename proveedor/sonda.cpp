/*
 * Tracks whether the store can take reports, by probing it at intervals and on request, and logs
 * only the changes. Probes and the outcomes reported through fallo and bien all end in anota,
 * which updates the state under m_.
 */
#include "proveedor/sonda.hpp"

namespace proveedor {

namespace {
long long ahora_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

Sonda::Sonda(Almacen& almacen, registro::Registro& registro, std::chrono::milliseconds intervalo)
    : almacen_(almacen), registro_(registro), intervalo_(intervalo) {
  // The first probe runs before the thread starts, so a state exists once the constructor returns.
  prueba();
  hilo_ = std::thread([this] {
    for (;;) {
      {
        std::unique_lock<std::mutex> l(espera_m_);
        // True means fin_ was set and the thread ends; a timeout gives false and leads to the next
        // probe.
        if (espera_.wait_for(l, intervalo_, [&] { return fin_; })) return;
      }
      prueba();
    }
  });
}

Sonda::~Sonda() {
  {
    std::lock_guard<std::mutex> l(espera_m_);
    fin_ = true;
  }
  espera_.notify_all();
  hilo_.join();
}

void Sonda::prueba() const {
  // Keeps the thread's probes and those from estado from overlapping.
  std::lock_guard<std::mutex> uno(probando_);
  bool listo = false;
  std::string motivo;
  try {
    const int v = almacen_.version_esquema();
    if (v != VERSION_ESQUEMA) {
      motivo = "el esquema de la base es el " + std::to_string(v) + ", no el " + std::to_string(VERSION_ESQUEMA) +
               " de este programa";
    } else {
      almacen_.sonda(ahora_s());
      listo = true;
    }
  } catch (const std::exception& e) {
    motivo = e.what();
  }
  anota(listo, motivo);
}

void Sonda::anota(bool listo, const std::string& motivo) const {
  bool cambio;
  {
    std::lock_guard<std::mutex> l(m_);
    // Silent when the first probe finds the store ready: only what goes wrong, and its end.
    cambio = probado_ ? estado_.listo != listo : !listo;
    probado_ = true;
    estado_ = {listo, motivo};
    listo_ = listo;
  }
  // Logging happens after m_ is released, so a slow destination does not hold up readers of the
  // state.
  if (!cambio) return;
  if (!listo) registro_.error("no se pueden guardar informes: " + motivo);
  else registro_.aviso("la base guarda informes");
}

Sonda::Estado Sonda::estado() const {
  prueba();
  std::lock_guard<std::mutex> l(m_);
  return estado_;
}

void Sonda::fallo(const std::string& motivo) { anota(false, motivo); }

void Sonda::bien() {
  // While the state is already good this takes no lock.
  if (!listo_) anota(true, "");
}

}  // namespace proveedor
