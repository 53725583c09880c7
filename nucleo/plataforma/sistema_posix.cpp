#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/sistema.hpp"

namespace nucleo::sistema {

namespace fs = std::filesystem;

fs::path ejecutable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::string entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? std::string(v) : std::string();
}

fs::path carpeta_personal() {
  std::string home = entorno("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw Error("No se encuentra la carpeta personal del usuario.");
}

std::vector<std::string> argumentos(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepara_consola() {}

}  // namespace nucleo::sistema
