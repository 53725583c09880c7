#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// Regular expressions on PCRE2's 32-bit library with UTF and UCP: every offset is a
// code-point offset. Compile each pattern once (a static Patron) and share it between
// threads; matching allocates its own match data.
namespace nucleo::patron {

struct Coincidencia {
  size_t inicio = 0;
  size_t fin = 0;
  // (start, end) of each capture group; (npos, npos) for a group that did not take part.
  std::vector<std::pair<size_t, size_t>> grupos;
};

class Patron {
 public:
  // `patron` is UTF-8. Throws std::logic_error for a pattern that does not compile.
  explicit Patron(std::string_view patron);
  ~Patron();
  Patron(const Patron&) = delete;
  Patron& operator=(const Patron&) = delete;

  // First match starting at or after `desde`; what precedes `desde` is visible to lookbehind.
  std::optional<Coincidencia> busca(std::u32string_view texto, size_t desde = 0) const;
  // A match that starts exactly at `pos`.
  std::optional<Coincidencia> en(std::u32string_view texto, size_t pos = 0) const;
  // The whole text matches.
  bool entero(std::u32string_view texto) const;
  // Some match anywhere.
  bool alguna(std::u32string_view texto) const { return busca(texto).has_value(); }
  // Every match, left to right, without overlaps.
  std::vector<Coincidencia> todas(std::u32string_view texto) const;

 private:
  std::optional<Coincidencia> ejecuta(std::u32string_view texto, size_t desde, unsigned opciones) const;
  void* codigo_;
};

}  // namespace nucleo::patron
