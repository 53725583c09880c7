// Turns .docx packages into the text form that the structure-aware target mutates: one file
// per package in the output folder.
#include <cstdio>
#include <filesystem>

#include "comun.hpp"
#include "nucleo/plataforma/paquete.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    std::fprintf(stderr, "Uso: fuzz-semillas CARPETA_SALIDA FICHERO.docx...\n");
    return 2;
  }
  fs::path salida = argv[1];
  fs::create_directories(salida);
  int hechas = 0;
  for (int i = 2; i < argc; ++i) {
    try {
      fuzz::Partes partes;
      for (const std::string& n : nucleo::paquete::entradas(argv[i])) {
        auto bytes = nucleo::paquete::lee_entrada(argv[i], n);
        partes.emplace_back(n, bytes.value_or(""));
      }
      fuzz::escribe(salida / (fs::path(argv[i]).stem().string() + ".qpk"), fuzz::codifica(partes));
      ++hechas;
    } catch (const std::exception&) {
      // not a package the reader opens: the raw-bytes target gets it as it is
    }
  }
  std::printf("%d semillas\n", hechas);
  return 0;
}
