/*
 * Answers questions about the running process through POSIX calls and, for the program's own file,
 * the /proc link. A failed lookup gives an empty value, except for the home folder, where having
 * no answer throws.
 */
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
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
  // Reached when HOME is unset or empty, since entorno gives "" for both; the user database is
  // then asked.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw Error("No se encuentra la carpeta personal del usuario.");
}

std::vector<std::string> argumentos(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepara_consola() {}

void aparta(std::thread& hilo) {
#ifdef __linux__
  cpu_set_t permitidos;
  if (sched_getaffinity(0, sizeof permitidos, &permitidos) != 0) return;
  int aqui = sched_getcpu();
  // With fewer than two permitted processors, clearing this one would leave the new thread an
  // empty set.
  if (aqui < 0 || !CPU_ISSET(aqui, &permitidos) || CPU_COUNT(&permitidos) < 2) return;
  CPU_CLR(aqui, &permitidos);
  pthread_setaffinity_np(hilo.native_handle(), sizeof permitidos, &permitidos);  // a hint: a refusal changes nothing
#else
  (void)hilo;
#endif
}

}  // namespace nucleo::sistema
