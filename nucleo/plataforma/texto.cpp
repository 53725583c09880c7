/*
 * Converts between UTF-8 and UTF-32 and builds trimming, case mapping, character tests,
 * replacement and %-decoding on top. The UTF-8 overloads of trimming and case mapping decode with
 * a_u32, work on code points and encode again with a_utf8, so malformed input throws there;
 * several take a shortcut for pure ASCII, where a byte is a code point. Case mapping and the digit
 * test search the sorted tables of texto_datos.hpp. There is no shared mutable state, and the
 * calls need no order.
 */
#include "nucleo/plataforma/texto.hpp"

#include <algorithm>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/texto_datos.hpp"

namespace nucleo::texto {

namespace {

// Decodes one code point at s[i]; returns false on malformed input.
bool decodifica(std::string_view s, size_t& i, char32_t& c) {
  // The caller guarantees i < s.size(). On failure i stays where it was, though c may already hold
  // a partial value. The bytes C3 B1 give n = 2 and c = 0x03, then (0x03 << 6) | 0x31 = 0xF1, and
  // i moves on by 2.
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
  // minimo is indexed by sequence length: C0 80 decodes to 0, below minimo[2] = 0x80, so it is
  // rejected.
  if (c < minimo[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += n;
  return true;
}

// The inverse of decodifica: 0xF1 is written as 0xC0 | 3 = C3 and 0x80 | 0x31 = B1. It doesn't
// check c, so a surrogate or a value beyond 0x10FFFF would produce bytes that decodifica rejects.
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

// Needs the ranges sorted by `desde` and not overlapping. upper_bound gives the first range that
// starts after c, so only the one before it can contain c; p == t means c lies before them all.
bool en(const datos::Tramo* t, size_t n, char32_t c) {
  const datos::Tramo* fin = t + n;
  const datos::Tramo* p = std::upper_bound(t, fin, c, [](char32_t x, const datos::Tramo& r) { return x < r.desde; });
  return p != t && c <= (p - 1)->hasta;
}

// Appends the full mapping of c.
void mapea(std::u32string& out, char32_t c, const datos::Corrida* corridas, size_t n,
           const datos::Multiple* multiples, size_t m) {
  // The multiple mappings are looked up first and win over the runs, since a run can only yield
  // one code point.
  const datos::Multiple* mfin = multiples + m;
  const datos::Multiple* q =
      std::lower_bound(multiples, mfin, c, [](const datos::Multiple& x, char32_t y) { return x.de < y; });
  if (q != mfin && q->de == c) {
    for (char32_t d : q->a)
      if (d) out.push_back(d);
    return;
  }
  const datos::Corrida* fin = corridas + n;
  const datos::Corrida* p =
      std::upper_bound(corridas, fin, c, [](char32_t x, const datos::Corrida& r) { return x < r.desde; });
  if (p != corridas) {
    const datos::Corrida& r = *(p - 1);
    // With a run starting at 0x100, `paso` 2 and `delta` 1, 0x102 becomes 0x103, while 0x101
    // leaves remainder 1 and is kept as it is.
    if (c <= r.hasta && (c - r.desde) % static_cast<char32_t>(r.paso) == 0) {
      // Added as signed integers because `delta` can be negative.
      out.push_back(static_cast<char32_t>(static_cast<int>(c) + r.delta));
      return;
    }
  }
  out.push_back(c);
}

bool con_caja(char32_t c) { return en(datos::CON_CAJA, datos::CON_CAJA_N, c); }
bool ignorado(char32_t c) { return en(datos::IGNORADOS, datos::IGNORADOS_N, c); }

// Capital sigma becomes final sigma after a letter with case and not before one, looking past
// the characters case ignores on either side (a character that is both counts as ignored).
bool sigma_final(std::u32string_view t, size_t i) {
  // The nearest character that isn't ignored decides on each side. In ΟΔΟΣ the last sigma has Ο
  // before it and nothing after, so it is final; a lone Σ has no letter before it and is not.
  bool antes = false;
  for (size_t j = i; j-- > 0;) {
    if (ignorado(t[j])) continue;
    antes = con_caja(t[j]);
    break;
  }
  if (!antes) return false;
  for (size_t j = i + 1; j < t.size(); ++j) {
    if (ignorado(t[j])) continue;
    return !con_caja(t[j]);
  }
  return true;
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
    // decodifica advances i only on success, so a failure has to leave the loop at once or it
    // would repeat forever.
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

// Counts the bytes that are not continuations (10xxxxxx), without decoding or validating: "ñ" is
// C3 B1 and counts 1. On malformed input the result is just that count, with no error.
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

// Returns a view into t, so it is valid only as long as the caller's text. An all-blank text ends
// with a == b and gives an empty view.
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
  // The temporary from a_u32 lives until the end of the full expression, so the view into it is
  // still good while a_utf8 copies it. Splitting this into several statements would need a named
  // string.
  return a_utf8(recorta(std::u32string_view(a_u32(s))));
}

std::string recorta_final(std::string_view s) {
  return a_utf8(recorta_final(std::u32string_view(a_u32(s))));
}

bool tiene_borde_blanco(std::string_view s) {
  // front() and back() are undefined on an empty string.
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
  std::u32string out;
  out.reserve(t.size());
  // Walks by index because sigma_final needs the position, and it looks at the original t, not at
  // the partly lowered output. The result can be longer than t, since mapea may append several
  // code points for one.
  for (size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (c < 0x80)
      out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    else if (c == U'\u03a3' && sigma_final(t, i))
      out.push_back(U'\u03c2');
    else
      mapea(out, c, datos::MINUSCULAS, datos::MINUSCULAS_N, datos::MINUSCULAS_MULTIPLES, datos::MINUSCULAS_MULTIPLES_N);
  }
  return out;
}

// The ASCII shortcut gives the same result as the long way, because the UTF-32 overload also
// shifts A-Z by 32 and leaves the rest of ASCII alone.
std::string minusculas(std::string_view s) {
  if (todo_ascii(s)) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c += 32;
    return out;
  }
  return a_utf8(minusculas(std::u32string_view(a_u32(s))));
}

std::u32string mayusculas(std::u32string_view t) {
  std::u32string out;
  out.reserve(t.size());
  for (char32_t c : t) {
    if (c < 0x80)
      out.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
    else
      mapea(out, c, datos::MAYUSCULAS, datos::MAYUSCULAS_N, datos::MAYUSCULAS_MULTIPLES, datos::MAYUSCULAS_MULTIPLES_N);
  }
  return out;
}

std::string mayusculas(std::string_view s) {
  if (todo_ascii(s)) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'a' && c <= 'z') c -= 32;
    return out;
  }
  return a_utf8(mayusculas(std::u32string_view(a_u32(s))));
}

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
  // ASCII is answered without searching the table.
  if (c < 0x80) return c >= '0' && c <= '9';
  return en(datos::DIGITOS, datos::DIGITOS_N, c);
}

size_t reemplaza_todo(std::string& s, std::string_view de, std::string_view por) {
  // An empty `de` would be found at every position without moving i, and the loop would never end.
  if (de.empty()) return 0;
  size_t n = 0;
  std::string out;
  size_t i = 0;
  while (true) {
    // The search runs over the untouched s and resumes after the match, so inserted text is never
    // searched again. Replacing "aa" by "b" in "aaa" matches at 0, resumes at 2 and gives "ba",
    // with a count of 1.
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

namespace {
// Returns -1 for anything that is not a hexadecimal digit, which sin_escapes tests before using
// the value.
int hexadecimal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string sin_escapes(std::string_view s, bool mas_es_espacio) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int a, b;
    // The bound is checked before either digit is read: in "%41", i + 2 = 2 < 3, and 4 * 16 + 1 =
    // 65 gives 'A'. Decoded bytes are not scanned again, so "%2541" gives "%41" and "%2B" stays a
    // plus even with mas_es_espacio. The result isn't checked as UTF-8; es_utf8_valido can do
    // that.
    if (s[i] == '%' && i + 2 < s.size() && (a = hexadecimal(s[i + 1])) >= 0 && (b = hexadecimal(s[i + 2])) >= 0) {
      r += char(a * 16 + b);
      i += 2;
    } else if (s[i] == '+' && mas_es_espacio) {
      r += ' ';
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace nucleo::texto
