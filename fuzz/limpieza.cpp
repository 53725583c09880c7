// The whole cleaning, structure-aware: the input is a package in text form (comun.hpp), so the
// mutations land inside document.xml, headers, footers, settings, content types and
// relationships as XML, and reach the passes rather than only the archive reader. Each run
// packs it, cleans it, adds a photo and a used machine, cleans the copy again, and reads the
// input through the analysis, learning and the harvest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "comun.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/foto.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/xml.hpp"
#include "nucleo/usado.hpp"
#include "nucleo/vocabulario.hpp"

using namespace nucleo;
namespace fs = std::filesystem;

extern "C" size_t LLVMFuzzerMutate(uint8_t* datos, size_t tam, size_t maximo);

namespace {

// A 4 by 3 PNG.
const unsigned char FOTO[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b, 0x96, 0x39, 0x91, 0x00, 0x00, 0x00, 0x10, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38, 0x21, 0x27, 0x07, 0x47, 0x0c, 0x38, 0x39, 0x00, 0xf5, 0xc7, 0x0c, 0x31,
    0x07, 0xeb, 0xad, 0x99, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

struct Entorno {
  Vocabulario V;
  Json cfg;
  fs::path foto;
  fs::path carpeta;
};

Entorno& entorno() {
  static Entorno e = [] {
    Entorno x;
    xml::inicia();
    x.V = vocabulario::carga_fabrica();
    x.cfg = ajustes::CONFIG_POR_DEFECTO();
    x.cfg["comerciales"] = {{"J. Pérez", "Juan Pérez Soler"}};
    x.cfg["fecha"] = "05-03-2025";
    x.cfg["corregir_carta"] = true;
    x.cfg["marca"] = "Brenvik";
    x.foto = fuzz::taller() / "foto.png";
    fuzz::escribe(x.foto, std::string_view(reinterpret_cast<const char*>(FOTO), sizeof FOTO));
    x.carpeta = fuzz::taller() / "ofertas";
    return x;
  }();
  return e;
}

std::vector<std::string> sin_repetir(const std::vector<std::string>& v) {
  std::set<std::string> vistos;
  std::vector<std::string> r;
  for (const auto& n : v)
    if (vistos.insert(n).second) r.push_back(n);
  return r;
}

// Everything the folder may hold after a run: the input and its cleaned copies, as files. A
// run's working folder lives in the temporary folder, never here, whatever way the run ended.
void solo_lo_esperado(const fs::path& carpeta) {
  for (const auto& e : fs::directory_iterator(carpeta)) {
    std::string n = e.path().filename().string();
    bool copia = n.rfind("Oferta - LIMPIO", 0) == 0 && n.size() > 5 && n.compare(n.size() - 5, 5, ".docx") == 0;
    bool bien = e.is_regular_file() && (n == "Oferta.docx" || copia);
    if (!bien) std::fprintf(stderr, "sobra: %s\n", n.c_str());
    fuzz::exige(bien, "la limpieza dejó algo fuera de su sitio");
  }
  fuzz::exige(fuzz::sin_enlaces(carpeta), "la limpieza creó un enlace simbólico");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
  Entorno& e = entorno();
  fuzz::Partes partes = fuzz::decodifica(std::string_view(reinterpret_cast<const char*>(datos), tam));
  if (partes.empty()) return 0;
  fuzz::vacia(e.carpeta);
  const fs::path entrada = e.carpeta / "Oferta.docx";
  if (!fuzz::intenta([&] { paquete::escribe(entrada, partes); })) return 0;
  const std::string original = fuzz::lee(entrada);

  fs::path salida;
  bool limpio = fuzz::intenta([&] { salida = limpiar::procesa(entrada, e.cfg, e.V).first; });
  fuzz::exige(fuzz::lee(entrada) == original, "la limpieza cambió la entrada");
  if (limpio) {
    std::vector<std::string> antes = sin_repetir(paquete::entradas(entrada));
    std::vector<std::string> despues;
    fuzz::exige(fuzz::intenta([&] { despues = paquete::entradas(salida); }), "la copia limpia no se abre");
    fuzz::exige(despues == antes, "la copia limpia no guarda las entradas de la entrada");
    fuzz::intenta([&] { foto::inserta(salida, e.foto); });
    fuzz::intenta([&] { usado::inserta(salida, "Tractor usado XT 150", "12.000,00 €"); });
    fuzz::intenta([&] { limpiar::analiza(salida, e.cfg["comerciales"], std::string("Brenvik")); });
    fuzz::intenta([&] { limpiar::procesa(salida, e.cfg, e.V); });
  }
  fuzz::intenta([&] { limpiar::analiza(entrada, e.cfg["comerciales"], std::nullopt, "Oferta"); });
  fuzz::intenta([&] { vocabulario::vocab_de_docx({entrada}); });
  fuzz::intenta([&] { vocabulario::tokens_desconocidos(entrada, e.V); });
  limpiar::detecta_comercial(entrada, e.cfg["comerciales"]);
  fuzz::exige(fuzz::lee(entrada) == original, "la lectura cambió la entrada");
  solo_lo_esperado(e.carpeta);
  return 0;
}

// Mutates one part at a time, as bytes of XML, keeping the text form whole; now and then a
// part is dropped or repeated, which the entry list must also survive.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* datos, size_t tam, size_t maximo, unsigned int semilla) {
  fuzz::Partes p = fuzz::decodifica(std::string_view(reinterpret_cast<const char*>(datos), tam));
  if (p.empty()) p.push_back({"word/document.xml", "<w:document/>"});
  std::srand(semilla);
  size_t cual = static_cast<size_t>(std::rand()) % p.size();
  // Most mutations go to the parts the passes read.
  if (std::rand() % 4 != 0) {
    std::vector<size_t> elegidas;
    for (size_t i = 0; i < p.size(); ++i) {
      const std::string& n = p[i].first;
      if (n.find(".xml") != std::string::npos || n.find(".rels") != std::string::npos) elegidas.push_back(i);
    }
    if (!elegidas.empty()) cual = elegidas[static_cast<size_t>(std::rand()) % elegidas.size()];
  }
  int que = std::rand() % 64;
  if (que == 0 && p.size() > 1) {
    p.erase(p.begin() + static_cast<long>(cual));
  } else if (que == 1) {
    p.push_back(p[cual]);
  } else if (que == 2) {
    std::string& n = p[cual].first;
    n.resize(n.size() + 8);
    n.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(n.data()), n.size() - 8, n.size()));
  } else {
    size_t resto = tam >= maximo ? 0 : maximo - tam;
    std::string& c = p[cual].second;
    size_t viejo = c.size();
    c.resize(viejo + resto);
    c.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(c.data()), viejo, viejo + resto));
  }
  std::string nuevo = fuzz::codifica(p);
  if (nuevo.size() > maximo) return tam;
  std::copy(nuevo.begin(), nuevo.end(), datos);
  return nuevo.size();
}

// Crossing two packages: a part of the other replaces the part of the same name, or joins.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* d1, size_t t1, const uint8_t* d2, size_t t2, uint8_t* out,
                                            size_t maximo, unsigned int semilla) {
  fuzz::Partes a = fuzz::decodifica(std::string_view(reinterpret_cast<const char*>(d1), t1));
  fuzz::Partes b = fuzz::decodifica(std::string_view(reinterpret_cast<const char*>(d2), t2));
  if (a.empty() || b.empty()) return 0;
  std::srand(semilla);
  const auto& parte = b[static_cast<size_t>(std::rand()) % b.size()];
  bool puesta = false;
  for (auto& [n, c] : a)
    if (n == parte.first) {
      c = parte.second;
      puesta = true;
      break;
    }
  if (!puesta) a.push_back(parte);
  std::string nuevo = fuzz::codifica(a);
  if (nuevo.size() > maximo) return 0;
  std::copy(nuevo.begin(), nuevo.end(), out);
  return nuevo.size();
}
