// Windows: the shell's open verb, and Explorer with the file selected.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "puente/escritorio.hpp"

namespace puente::escritorio {

const char* const COMO_ENTREGAR =
    "Pulsa «Elegir archivo…», suelta el presupuesto sobre el icono de Quillora o, en la carpeta, haz clic con el "
    "botón derecho en él y elige «Limpiar con Quillora».";


namespace fs = std::filesystem;

namespace {

// The shell may hand the verb to an extension that wants COM on the calling thread.
class Com {
 public:
  Com() : hecho_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~Com() {
    if (hecho_) CoUninitialize();
  }

 private:
  bool hecho_;
};

[[noreturn]] void falla(const char* que, DWORD err) {
  throw std::system_error(static_cast<int>(err), std::system_category(), que);
}

std::wstring explorer() {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetWindowsDirectoryW(dir.data(), MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"explorer.exe";
  dir.resize(n);
  return dir + L"\\explorer.exe";
}

}  // namespace

void abre(const fs::path& ruta) {
  Com com;
  std::wstring w = normalizada(ruta).wstring();
  SetLastError(0);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r > 32) return;
  DWORD err = GetLastError();
  if (r == SE_ERR_NOASSOC || err == ERROR_NO_ASSOCIATION || err == ERROR_BAD_EXE_FORMAT)
    throw nucleo::Error("no hay ningún programa que abra este tipo de archivo");
  if (err == 0) err = ERROR_FILE_NOT_FOUND;
  falla("no se pudo abrir", err);
}

void muestra_en_carpeta(const fs::path& ruta) {
  std::wstring programa = explorer();
  // Two arguments: "/select," and the path, quoted (a Windows path holds no quote).
  std::wstring linea = L"\"" + programa + L"\" /select, \"" + normalizada(ruta).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(programa.c_str(), linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    falla("no se pudo lanzar explorer", GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // not waited for
}

}  // namespace puente::escritorio
