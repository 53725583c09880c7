#include "puente/adelanto.hpp"

#include <chrono>

#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/reloj.hpp"
#include "nucleo/vocabulario.hpp"

namespace puente {

namespace fs = std::filesystem;
using nucleo::Json;

namespace {

// Quotes larger than this are cleaned when asked, not ahead: the copy is held in memory.
constexpr std::uintmax_t MAXIMO = 32u << 20;

std::string hoy() { return nucleo::reloj::local("%d-%m-%Y"); }

}  // namespace

struct Adelanto::Tarea {
  std::string ruta;    // as the page gave it
  Json cfg;            // the configuration the press would clean with, unless its user changes it
  std::string huella;  // of the vocabulary's files
  std::string fecha;   // the day of the run
  std::shared_future<std::shared_ptr<const Hecho>> hecho;  // null: nothing to publish
};

void Adelanto::empieza(const std::string& ruta, const Json& cfg_analisis) {
  const fs::path entrada = nucleo::ficheros::ruta_de(ruta);
  std::error_code ec;
  auto tam = fs::file_size(nucleo::ficheros::para_sistema(entrada), ec);
  if (ec || tam > MAXIMO) return;

  auto t = std::make_shared<Tarea>();
  t->ruta = ruta;
  t->cfg = cfg_analisis;
  // What the page offers: the setting as the analysis showed it.
  t->cfg["simplificar_numeros"] =
      cfg_analisis.contains("simplificar_numeros") ? nucleo::json::verdad(cfg_analisis["simplificar_numeros"]) : true;
  t->huella = nucleo::vocabulario::huella();
  t->fecha = hoy();
  nucleo::Vocabulario V = nucleo::vocabulario::carga();
  t->hecho = std::async(std::launch::async, [entrada, cfg = t->cfg, fecha = t->fecha, V]() -> std::shared_ptr<const Hecho> {
               try {
                 auto h = std::make_shared<Hecho>();
                 h->identidad = nucleo::ficheros::identidad(entrada);
                 h->suma = nucleo::ficheros::suma(entrada);
                 fs::path borrador =
                     nucleo::ajustes::carpeta_datos() / ("adelanto-" + nucleo::ficheros::marca_unica() + ".docx");
                 auto limpia = nucleo::limpiar::adelanta(entrada, borrador, cfg, V, MAXIMO,
                                                         [&](const nucleo::xml::Documento& d) {
                                                           h->piezas = nucleo::vocabulario::tokens_desconocidos(d, V);
                                                         });
                 if (!limpia) return nullptr;
                 h->limpia = std::move(*limpia);
                 // Changed while it ran, or run across midnight: not the copy a press would make.
                 if (h->identidad.empty() || nucleo::ficheros::identidad(entrada) != h->identidad || hoy() != fecha)
                   return nullptr;
                 return h;
               } catch (...) {
                 // The press cleans as usual, and says what went wrong.
                 return nullptr;
               }
             }).share();

  std::lock_guard l(m_);
  std::erase_if(retiradas_, [](const std::shared_ptr<Tarea>& r) {
    return r->hecho.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  if (actual_) retiradas_.push_back(std::move(actual_));
  actual_ = std::move(t);
}

std::shared_ptr<const Adelanto::Hecho> Adelanto::toma(const std::string& ruta, const Json& cfg, const std::string& huella) {
  std::shared_ptr<Tarea> t;
  {
    std::lock_guard l(m_);
    if (!actual_ || actual_->ruta != ruta) return nullptr;
    t = std::move(actual_);
    actual_.reset();
    if (t->cfg != cfg || t->huella != huella || t->fecha != hoy()) {
      retiradas_.push_back(std::move(t));
      return nullptr;
    }
  }
  std::shared_ptr<const Hecho> h = t->hecho.get();  // waits while it still runs
  const fs::path entrada = nucleo::ficheros::ruta_de(ruta);
  if (!h || nucleo::ficheros::identidad(entrada) != h->identidad || nucleo::ficheros::suma(entrada) != h->suma)
    return nullptr;
  return h;
}

void Adelanto::espera() {
  std::shared_ptr<Tarea> t;
  {
    std::lock_guard l(m_);
    t = actual_;
  }
  if (t) t->hecho.wait();
}

}  // namespace puente
