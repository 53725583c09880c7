#pragma once
#include <windows.h>

#include <string>
#include <string_view>

// Our UTF-8 texts and the UTF-16 that Windows' wide calls take and give, for the Windows
// backends that hand texts (not paths: those go through ficheros::ruta_de) to the system.
namespace nucleo::utf16 {

inline std::wstring ancho(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

inline std::string estrecho(const wchar_t* w) {
  if (!w || !*w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace nucleo::utf16
