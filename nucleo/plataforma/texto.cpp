#include "nucleo/plataforma/texto.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

#include "nucleo/error.hpp"

namespace nucleo::texto {

namespace {

// Decodes one code point at s[i]; returns false on malformed input.
bool decodifica(std::string_view s, size_t& i, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n;
  if (b < 0x80) { c = b; i += 1; return true; }
  if ((b & 0xE0) == 0xC0) { n = 2; c = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { n = 4; c = b & 0x07; }
  else return false;
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    c = (c << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
  static const char32_t minimo[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < minimo[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += n;
  return true;
}

void anade(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

enum class Caja { minus, mayus };

std::u32string cambia_caja(std::u32string_view t, Caja caja) {
  if (t.empty()) return {};
  std::vector<UChar> u16;
  u16.reserve(t.size() + 8);
  for (char32_t c : t) {
    if (c < 0x10000) {
      u16.push_back(static_cast<UChar>(c));
    } else {
      u16.push_back(U16_LEAD(c));
      u16.push_back(U16_TRAIL(c));
    }
  }
  std::vector<UChar> res(u16.size() * 3 + 8);
  for (int intento = 0; intento < 2; ++intento) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = caja == Caja::minus
                    ? u_strToLower(res.data(), static_cast<int32_t>(res.size()), u16.data(),
                                   static_cast<int32_t>(u16.size()), "", &err)
                    : u_strToUpper(res.data(), static_cast<int32_t>(res.size()), u16.data(),
                                   static_cast<int32_t>(u16.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      res.resize(static_cast<size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(err)) throw Error("no se pudo cambiar un texto a minúsculas");
    std::u32string out;
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n;) {
      UChar32 c;
      U16_NEXT(res.data(), i, n, c);
      out.push_back(static_cast<char32_t>(c));
    }
    return out;
  }
  throw Error("no se pudo cambiar un texto a minúsculas");
}

bool todo_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::u32string a_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  char32_t c;
  while (i < s.size()) {
    if (!decodifica(s, i, c)) throw Error("el texto no es UTF-8 válido");
    out.push_back(c);
  }
  return out;
}

bool es_utf8_valido(std::string_view s) {
  size_t i = 0;
  char32_t c;
  while (i < s.size())
    if (!decodifica(s, i, c)) return false;
  return true;
}

std::string a_utf8(std::u32string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) anade(out, c);
  return out;
}

std::string a_utf8(char32_t c) {
  std::string out;
  anade(out, c);
  return out;
}

size_t longitud(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool es_espacio(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string_view recorta(std::u32string_view t) {
  size_t a = 0, b = t.size();
  while (a < b && es_espacio(t[a])) ++a;
  while (b > a && es_espacio(t[b - 1])) --b;
  return t.substr(a, b - a);
}

std::u32string_view recorta_final(std::u32string_view t) {
  size_t b = t.size();
  while (b > 0 && es_espacio(t[b - 1])) --b;
  return t.substr(0, b);
}

std::string recorta(std::string_view s) {
  if (todo_ascii(s)) {
    size_t a = 0, b = s.size();
    while (a < b && es_espacio(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && es_espacio(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
  }
  return a_utf8(recorta(std::u32string_view(a_u32(s))));
}

std::string recorta_final(std::string_view s) {
  return a_utf8(recorta_final(std::u32string_view(a_u32(s))));
}

bool tiene_borde_blanco(std::string_view s) {
  if (s.empty()) return false;
  std::u32string t = a_u32(s);
  return es_espacio(t.front()) || es_espacio(t.back());
}

bool solo_blancos(std::string_view s) {
  for (char32_t c : a_u32(s))
    if (!es_espacio(c)) return false;
  return true;
}

std::u32string minusculas(std::u32string_view t) {
  bool ascii = true;
  for (char32_t c : t)
    if (c >= 0x80) { ascii = false; break; }
  if (ascii) {
    std::u32string out(t);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c += 32;
    return out;
  }
  return cambia_caja(t, Caja::minus);
}

std::string minusculas(std::string_view s) {
  if (todo_ascii(s)) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c += 32;
    return out;
  }
  return a_utf8(minusculas(std::u32string_view(a_u32(s))));
}

std::u32string mayusculas(std::u32string_view t) { return cambia_caja(t, Caja::mayus); }
std::string mayusculas(std::string_view s) { return a_utf8(mayusculas(std::u32string_view(a_u32(s)))); }

bool es_low(char32_t c) {
  if (c >= 'a' && c <= 'z') return true;
  switch (c) {
    case U'á': case U'é': case U'í': case U'ó': case U'ú': case U'ü': case U'ï': case U'ñ': case U'ç':
      return true;
    default:
      return false;
  }
}

bool es_up(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  switch (c) {
    case U'Á': case U'É': case U'Í': case U'Ó': case U'Ú': case U'Ü': case U'Ï': case U'Ñ': case U'Ç':
      return true;
    default:
      return false;
  }
}

bool es_digito(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

size_t reemplaza_todo(std::string& s, std::string_view de, std::string_view por) {
  if (de.empty()) return 0;
  size_t n = 0;
  std::string out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(de, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out.append(por);
    i = j + de.size();
    ++n;
  }
  if (n == 0) return 0;
  out.append(s, i, std::string::npos);
  s = std::move(out);
  return n;
}

}  // namespace nucleo::texto
