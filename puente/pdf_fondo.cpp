/*
 * Makes a document's PDF on a background thread and keeps the result until someone asks for it.
 * empieza launches haz through std::async and makes that task the current one, and espera blocks
 * until the task for the same path has finished. cierra, which the destructor also runs, takes the
 * current task and the replaced ones out of the object. The mutex guards actual_ and viejas_;
 * espera and cierra release it before they wait for a conversion.
 */
#include "puente/pdf_fondo.hpp"

#include <chrono>

#include "nucleo/pdf.hpp"
#include "nucleo/plataforma/ficheros.hpp"

namespace puente {

namespace {

// An exception from the conversion or the writing travels in fallo, so a failed PDF reaches
// espera's caller as an ordinary Hecho.
PdfFondo::Hecho haz(const fs::path& salida, bool junto, const fs::path& carpeta) {
  PdfFondo::Hecho h;
  h.junto = junto;
  try {
    if (junto) {
      h.pdf = nucleo::pdf::guarda_junto(salida);
      return h;
    }
    // The conversion comes before the folder, so a failed one leaves no empty folder behind.
    const std::string bytes = nucleo::pdf::bytes_de(salida);
    fs::create_directory(nucleo::ficheros::para_sistema(carpeta));
    // Only its owner reads the copy's pages.
    fs::permissions(nucleo::ficheros::para_sistema(carpeta), fs::perms::owner_all, fs::perm_options::replace);
    h.pdf = carpeta / "vista.pdf";
    nucleo::ficheros::escribe(h.pdf, bytes);
  } catch (...) {
    h.pdf.clear();
    h.fallo = std::current_exception();
  }
  return h;
}

bool listo(const std::shared_future<PdfFondo::Hecho>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

void PdfFondo::borra(const Tarea& t) {
  if (t.carpeta.empty()) return;
  try {
    nucleo::ficheros::borra_todo(t.carpeta);
  } catch (...) {
  }
}

void PdfFondo::empieza(const fs::path& salida, bool junto) {
  auto t = std::make_shared<Tarea>();
  t->salida = salida;
  if (!junto) t->carpeta = fs::temp_directory_path() / ("quillora-vista-" + nucleo::ficheros::marca_unica());
  t->hecho = std::async(std::launch::async, haz, salida, junto, t->carpeta).share();
  std::lock_guard l(m_);
  if (actual_) viejas_.push_back(std::move(actual_));
  // A replaced task still converting stays for a later sweep: destroying its last std::async
  // future here would block until it ended, with the mutex held.
  std::erase_if(viejas_, [](const std::shared_ptr<Tarea>& v) {
    if (!listo(v->hecho)) return false;
    borra(*v);
    return true;
  });
  actual_ = std::move(t);
}

std::optional<PdfFondo::Hecho> PdfFondo::espera(const fs::path& salida) {
  std::shared_ptr<Tarea> t;
  {
    std::lock_guard l(m_);
    if (!actual_ || actual_->salida != salida) return std::nullopt;
    t = actual_;
  }
  return t->hecho.get();
}

void PdfFondo::cierra() {
  std::vector<std::shared_ptr<Tarea>> todas;
  {
    std::lock_guard l(m_);
    todas = std::move(viejas_);
    if (actual_) todas.push_back(std::move(actual_));
  }
  // The program ends: a conversion still under way gets a moment, not the minute it may take.
  for (const auto& t : todas)
    if (t->hecho.wait_for(std::chrono::seconds(2)) == std::future_status::ready) borra(*t);
}

PdfFondo::~PdfFondo() {
  try {
    cierra();
  } catch (...) {
  }
}

}  // namespace puente
