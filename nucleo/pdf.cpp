/*
 * Turns a document into a PDF, either as a file beside it or as bytes in memory. Both ways convert
 * inside a private Carpeta through convierte_en, which queues conversions and rejects output that
 * does not start with "%PDF-". For a file, the final name is claimed first and the finished PDF is
 * renamed over it.
 */
#include "nucleo/pdf.hpp"

#include <atomic>
#include <mutex>
#include <system_error>

#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/pdf_sistema.hpp"

namespace nucleo::pdf {

namespace {

std::atomic<long long> limite_ms{0};

std::chrono::milliseconds limite() {
  // Zero or a negative value falls back to LIMITE.
  long long ms = limite_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(LIMITE);
}

// A folder of our own that nothing else uses, removed when the object goes.
struct Carpeta {
  fs::path ruta;
  explicit Carpeta(fs::path r) : ruta(std::move(r)) {
    // False means the folder already existed. Throwing from the constructor keeps the destructor
    // from running, so a folder made by someone else is not deleted.
    if (!fs::create_directory(ficheros::para_sistema(ruta)))
      throw fs::filesystem_error("no se pudo crear la carpeta", ruta, std::make_error_code(std::errc::file_exists));
    // Only its owner reads what goes in it before it has its place.
    fs::permissions(ficheros::para_sistema(ruta), fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Carpeta() {
    // An exception leaving a destructor would end the program.
    try {
      ficheros::borra_todo(ruta);
    } catch (...) {
    }
  }
};

bool es_pdf(const fs::path& ruta) {
  try {
    return ficheros::lee(ruta).rfind("%PDF-", 0) == 0;
  } catch (...) {
    return false;
  }
}

// One conversion at a time, in this program and between programs: they share the profile.
fs::path convierte_en(const fs::path& docx, const fs::path& carpeta) {
  static std::mutex m;
  std::lock_guard l(m);
  const fs::path perfil = ajustes::carpeta_datos() / "pdf-perfil";
  ficheros::Cerrojo cerrojo(ajustes::carpeta_datos() / "pdf-perfil.lock");
  fs::path hecho = convierte(docx, carpeta, perfil, limite());
  if (!es_pdf(hecho)) throw Error("el programa que hace el PDF no ha dejado un PDF");
  return hecho;
}

}  // namespace

fs::path nombre_pdf(const fs::path& docx) {
  fs::path p = docx;
  p.replace_extension(".pdf");
  return p;
}

fs::path guarda_junto(const fs::path& docx) {
  const fs::path destino = nombre_pdf(docx);
  // Stays outside the try: the catch removes destino, which here would be the file that was
  // already there.
  if (!ficheros::crea_nuevo(destino))
    throw Error("ya hay un archivo «" + ficheros::texto_de(destino.filename()) + "» y no lo sobrescribo");
  try {
    // Placed beside the target so that the rename stays on one volume.
    fs::path tmp = destino;
    tmp += "." + ficheros::marca_unica() + ".tmp";
    Carpeta carpeta(tmp);
    fs::path hecho = convierte_en(docx, carpeta.ruta);
    ficheros::sincroniza(hecho);
    ficheros::renombra(hecho, destino);
    return destino;
  } catch (...) {
    // The error_code form cannot throw, so the original failure is the one rethrown.
    std::error_code ec;
    fs::remove(ficheros::para_sistema(destino), ec);
    throw;
  }
}

std::string bytes_de(const fs::path& docx) {
  Carpeta carpeta(fs::temp_directory_path() / ("quillora-vista-" + ficheros::marca_unica()));
  // The bytes are read before carpeta goes and takes the file with it.
  return ficheros::lee(convierte_en(docx, carpeta.ruta));
}

void pon_limite(std::chrono::milliseconds l) { limite_ms = l.count(); }

}  // namespace nucleo::pdf
