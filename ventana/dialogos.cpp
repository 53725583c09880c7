/*
 * Keeps a single native dialog open at a time by means of a Turno. Opening one sets the flag and
 * tells the page, pon supplies the backend's callbacks, and destroying it clears both and sends
 * null. The mutex m_ guards flag and callbacks, and is released before any outside function runs.
 */
#include "ventana/dialogos.hpp"

#include "nucleo/error.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/tipos.hpp"

namespace ventana {

namespace {

std::string llamada(const nucleo::Json& tipo) {
  // Non-ASCII is escaped and invalid UTF-8 replaced instead of throwing; a null tipo gives
  // alDialogo(null).
  return "alDialogo(" + tipo.dump(-1, ' ', true, nucleo::Json::error_handler_t::replace) + ")";
}

}  // namespace

std::unique_ptr<Dialogos::Turno> Dialogos::abre(const std::string& tipo) {
  {
    std::unique_lock l(m_);
    if (abierto_) {
      auto frente = manejo_.al_frente;
      // Released first because m_ is not recursive and frente may call back into this object.
      l.unlock();
      if (frente) frente();
      throw nucleo::Error("ya tienes abierta otra ventana para elegir; termina antes con ella");
    }
    abierto_ = true;
    manejo_ = {};
  }
  try {
    avisa_(llamada(tipo));
  } catch (...) {
    // The page is told when it can be: the dialog opens all the same.
  }
  return std::unique_ptr<Turno>(new Turno(*this));
}

void Dialogos::Turno::pon(Manejo m) {
  std::lock_guard l(d_.m_);
  d_.manejo_ = std::move(m);
}

Dialogos::Turno::~Turno() {
  {
    std::lock_guard l(d_.m_);
    d_.abierto_ = false;
    d_.manejo_ = {};
  }
  try {
    d_.avisa_(llamada(nullptr));
  } catch (...) {
  }
}

bool Dialogos::abierto() {
  std::lock_guard l(m_);
  return abierto_;
}

bool Dialogos::al_frente() {
  std::function<void()> f;
  {
    std::lock_guard l(m_);
    if (!abierto_) return false;
    f = manejo_.al_frente;
  }
  if (f) f();
  return true;
}

void Dialogos::cierra() {
  std::function<void()> f;
  {
    std::lock_guard l(m_);
    // The flag abierto_ stays set here; it falls when the Turno is destroyed.
    f = manejo_.cierra;
  }
  if (f) f();
}

std::string tipo_de_filtro(const std::string& filtro) {
  if (filtro.rfind("Presupuestos", 0) == 0) return "presupuesto";
  // Only the start counts: "Imágenes (*.png)" gives "foto".
  if (filtro.rfind("Imagenes", 0) == 0 || filtro.rfind("Imágenes", 0) == 0) return "foto";
  return "archivo";
}

}  // namespace ventana
