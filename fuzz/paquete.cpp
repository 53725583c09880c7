// The package reader on raw bytes: the ZIP structure, entry names, sizes and methods. Whatever
// the archive claims, reading stays inside the working folder, creates no link, and a package
// that extracts packs back with the same entries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "comun.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/docx.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/xml.hpp"

using namespace nucleo;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
  static const bool iniciado = (xml::inicia(), true);
  (void)iniciado;
  const fs::path base = fuzz::taller() / "zip";
  fuzz::vacia(base);
  const fs::path zip = base / "Oferta.docx";
  const std::string bytes(reinterpret_cast<const char*>(datos), tam);
  fuzz::escribe(zip, bytes);

  std::vector<std::string> lista;
  fuzz::intenta([&] { lista = paquete::entradas(zip); });
  fuzz::intenta([&] { paquete::lee_entrada(zip, "word/document.xml"); });
  fuzz::intenta([&] { paquete::parte_principal(zip); });
  fuzz::intenta([&] { limpiar::lee_documento(zip); });
  fuzz::intenta([&] { docx::abre(zip); });

  const fs::path carpeta = base / "Oferta - LIMPIO.docx.parts";
  fs::create_directories(carpeta);
  std::vector<std::string> extraidas;
  if (fuzz::intenta([&] {
        // As the cleaning does: unpacked, one part written, packed with the rest copied as stored.
        paquete::Desempaquetado d(zip, carpeta);
        extraidas = d.entradas();
        for (const auto& n : extraidas)
          if (!n.empty() && n.back() != '/' && d.ruta(n) != carpeta) {
            d.escribe(n, "<escrita/>");
            break;
          }
        d.empaqueta(base / "copia.docx");
      })) {
    fuzz::exige(extraidas == lista, "la extracción no sigue la lista de entradas");
    const fs::path copia = base / "copia.docx";
    std::set<std::string> vistos;
    std::vector<std::string> esperadas;
    for (const auto& n : extraidas)
      if (vistos.insert(n).second && paquete::ruta_entrada(carpeta, n) != carpeta) esperadas.push_back(n);
    fuzz::exige(paquete::entradas(copia) == esperadas, "el paquete rehecho no tiene las mismas entradas");
    // What was copied as stored reads back as what was extracted.
    for (const auto& n : esperadas) {
      if (n.back() == '/') continue;
      std::optional<std::string> leida;
      fuzz::exige(fuzz::intenta([&] { leida = paquete::lee_entrada(copia, n); }), "una entrada copiada no se puede leer");
      fuzz::exige(leida == fuzz::lee(paquete::ruta_entrada(carpeta, n)), "una entrada copiada no es la extraída");
    }
  }
  fuzz::exige(fuzz::lee(zip) == bytes, "leer el paquete lo cambió");
  fuzz::exige(fuzz::sin_enlaces(base), "la extracción creó un enlace simbólico");
  for (const auto& e : fs::directory_iterator(base)) {
    std::string n = e.path().filename().string();
    fuzz::exige(n == "Oferta.docx" || n == "copia.docx" || n == carpeta.filename().string(),
                "la extracción escribió fuera de la carpeta de trabajo");
  }
  return 0;
}
