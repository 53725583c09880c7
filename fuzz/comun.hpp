#pragma once
// What the fuzz targets share: a scratch folder of their own, the text form of a package that
// the structure-aware target mutates, and the checks every target makes after a run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "nucleo/error.hpp"

namespace fuzz {

namespace fs = std::filesystem;

// A finding: stop here, so that the fuzzer keeps the input (and the replay test fails).
[[noreturn]] inline void falla(const char* que) {
  std::fprintf(stderr, "invariante rota: %s\n", que);
  std::abort();
}
inline void exige(bool condicion, const char* que) {
  if (!condicion) falla(que);
}

// One scratch folder per process, under the system's temporary folder.
inline const fs::path& taller() {
  static const fs::path t = [] {
    fs::path p = fs::temp_directory_path() / ("quillora-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(taller(), ec);
    });
    return p;
  }();
  return t;
}

// Empties a folder of the scratch area without following links.
inline void vacia(const fs::path& carpeta) {
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  fs::create_directories(carpeta);
}

inline void escribe(const fs::path& ruta, std::string_view bytes) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string lee(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Nothing below `carpeta` is a symbolic link.
inline bool sin_enlaces(const fs::path& carpeta) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(carpeta, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink()) return false;
  return true;
}

// The failures a reader of outside bytes may end with: the core's own message or an error of
// the operating system. Anything else (a standard library exception with an English text, a
// JSON library error) reaches the user as words they cannot read.
template <typename F>
bool intenta(F&& f) {
  try {
    f();
    return true;
  } catch (const nucleo::Error&) {
  } catch (const std::system_error&) {  // filesystem_error included
  } catch (const std::exception& e) {
    std::fprintf(stderr, "excepción inesperada: %s\n", e.what());
    std::abort();
  }
  return false;
}

// ---- The text form of a package: what the structure-aware target reads and mutates --------
//
// "QPK1", then for each entry: name length (2 bytes, little endian), name, content length
// (4 bytes, little endian), content. A cut tail is ignored.

using Partes = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view MAGIA = "QPK1";

inline Partes decodifica(std::string_view b) {
  Partes p;
  if (b.substr(0, MAGIA.size()) != MAGIA) return p;
  size_t i = MAGIA.size();
  while (i + 2 <= b.size()) {
    size_t ln = uint8_t(b[i]) | size_t(uint8_t(b[i + 1])) << 8;
    i += 2;
    if (i + ln + 4 > b.size()) break;
    std::string nombre(b.substr(i, ln));
    i += ln;
    size_t lc = uint8_t(b[i]) | size_t(uint8_t(b[i + 1])) << 8 | size_t(uint8_t(b[i + 2])) << 16 |
                size_t(uint8_t(b[i + 3])) << 24;
    i += 4;
    if (lc > b.size() - i) lc = b.size() - i;
    p.emplace_back(std::move(nombre), std::string(b.substr(i, lc)));
    i += lc;
  }
  return p;
}

inline std::string codifica(const Partes& p) {
  std::string b(MAGIA);
  for (const auto& [n, c] : p) {
    size_t ln = std::min<size_t>(n.size(), 0xFFFF);
    b += char(ln & 0xFF);
    b += char(ln >> 8);
    b.append(n, 0, ln);
    uint32_t lc = static_cast<uint32_t>(c.size());
    for (int k = 0; k < 4; ++k) b += char((lc >> (8 * k)) & 0xFF);
    b += c;
  }
  return b;
}

}  // namespace fuzz
