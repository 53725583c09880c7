/*
 * Writes bytes as hexadecimal and compares two texts by gathering their differences instead of
 * stopping at the first one.
 */
#include "nucleo/plataforma/azar.hpp"

namespace nucleo::azar {

std::string hex(std::string_view bytes) {
  static const char* const digitos = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  // Unsigned, so the shift cannot give a negative index: byte 0xAF picks digits 10 and 15, "af".
  for (unsigned char c : bytes) {
    s += digitos[c >> 4];
    s += digitos[c & 15];
  }
  return s;
}

bool iguales(std::string_view a, std::string_view b) {
  // Every byte is looked at, whatever the first difference.
  volatile unsigned char diferencia = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) diferencia = diferencia | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diferencia == 0;
}

}  // namespace nucleo::azar
