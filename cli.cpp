// quillora-cli: the command-line face of the program, for support, batch use and tests.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/json.hpp"

namespace fs = std::filesystem;
using nucleo::Json;

namespace {

const char* const USO =
    "Uso:\n"
    "  quillora-cli analizar FICHERO\n"
    "  quillora-cli limpiar FICHERO...\n";

std::string describe(const std::exception& e) {
  if (auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
    if (f->code() == std::errc::no_such_file_or_directory) return "no encuentro el archivo " + f->path1().string();
    if (f->code() == std::errc::permission_denied) return "no tengo permiso para usar " + f->path1().string();
    return "no he podido usar " + f->path1().string() + " (" + f->code().message() + ")";
  }
  return e.what();
}

int analizar(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << USO;
    return 2;
  }
  try {
    Json r = nucleo::limpiar::analiza(args[0]);
    std::cout << nucleo::json::escribe(r) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "No he podido leer el presupuesto (" << describe(e) << ").\n";
    return 1;
  }
}

int limpiar(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << USO;
    return 2;
  }
  Json cfg = {{"logo_cm", 3.5}};
  nucleo::Vocabulario V;
  int fallos = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args.size() > 1) std::cerr << "[" << i + 1 << "/" << args.size() << "] " << args[i] << "\n";
    try {
      auto [salida, contadores] = nucleo::limpiar::procesa(args[i], cfg, V);
      std::cout << salida.string() << "\n";
    } catch (const std::exception& e) {
      std::cerr << "No he podido limpiar " << args[i] << " (" << describe(e) << ").\n";
      ++fallos;
    }
  }
  return fallos ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << USO;
    return 2;
  }
  std::string orden = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (orden == "analizar") return analizar(args);
  if (orden == "limpiar") return limpiar(args);
  std::cerr << "Orden desconocida: " << orden << "\n" << USO;
  return 2;
}
