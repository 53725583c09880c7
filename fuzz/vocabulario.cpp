// The vocabulary file reader, and the learned file written back: every entry the writer can
// represent reads back with its count.
#include <cstddef>
#include <cstdint>

#include "comun.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/vocabulario.hpp"

using namespace nucleo;
namespace fs = std::filesystem;

namespace {
// A word the one-line-per-entry format can carry: no TAB or line break, not read as a comment
// or a blank line, no byte-order mark where the reader skips one.
bool representable(const std::string& w) {
  if (w.empty() || w[0] == '#' || w.rfind("\xEF\xBB\xBF", 0) == 0) return false;
  if (w.find_first_of("\t\r\n") != std::string::npos) return false;
  return !texto::solo_blancos(w);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t tam) {
  const fs::path carpeta = fuzz::taller() / "vocabulario";
  fuzz::vacia(carpeta);
  const fs::path ruta = carpeta / "vocabulario_descargado.txt";
  fuzz::escribe(ruta, std::string_view(reinterpret_cast<const char*>(d), tam));
  Palabras v;
  if (!fuzz::intenta([&] { v = vocabulario::carga_vocabulario(ruta); })) return 0;
  for (const auto& [w, n] : v) fuzz::exige(n >= 0, "una cuenta negativa");
  const fs::path otra = carpeta / "vocabulario_aprendido.txt";
  if (!fuzz::intenta([&] { vocabulario::guarda_vocabulario(otra, v); })) return 0;
  Palabras leido = vocabulario::carga_vocabulario(otra);
  for (const auto& [w, n] : v) {
    if (!representable(w)) continue;
    auto it = leido.find(w);
    fuzz::exige(it != leido.end() && it->second == n, "el vocabulario guardado no se lee igual");
  }
  return 0;
}
