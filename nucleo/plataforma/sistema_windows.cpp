/*
 * Asks Windows through its wide calls and hands the answers back as paths or UTF-8, converting
 * text by way of the path helpers in ficheros. The home folder is worked out from environment
 * variables read with entorno.
 */
#include <windows.h>
#include <shellapi.h>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/sistema.hpp"

namespace nucleo::sistema {

namespace fs = std::filesystem;

namespace {

std::string utf8(const wchar_t* w) { return ficheros::texto_de(fs::path(w)); }

}  // namespace

fs::path ejecutable() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A return equal to the buffer size means the path was cut, so only a smaller n is complete.
    // The buffer doubles from 260 and the last try is made with 33280.
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);  // truncated: the path is longer than the buffer
  }
}

std::string entorno(const char* nombre) {
  std::wstring w = ficheros::ruta_de(nombre).wstring();
  // Without a buffer the call returns the size with the terminator, and with one the length
  // without it: for "abc", 4 and then 3, which is why v is resized again.
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
  v.resize(n);
  return utf8(v.c_str());
}

fs::path carpeta_personal() {
  std::string perfil = entorno("USERPROFILE");
  if (!perfil.empty()) return ficheros::ruta_de(perfil);
  std::string unidad = entorno("HOMEDRIVE"), camino = entorno("HOMEPATH");
  if (!unidad.empty() && !camino.empty()) return ficheros::ruta_de(unidad + camino);
  throw Error("No se encuentra la carpeta personal del usuario.");
}

std::vector<std::string> argumentos(int argc, char** argv) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  // A count that differs from argc means the two lists do not describe the same arguments, so argv
  // is used as it came.
  if (w == nullptr || n != argc) {
    if (w) LocalFree(w);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(utf8(w[i]));
  LocalFree(w);
  return args;
}

void prepara_consola() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

// Windows gives a new thread an idle processor of its own.
void aparta(std::thread&) {}

}  // namespace nucleo::sistema
