#pragma once
#include <string>
#include <string_view>

// Texts are sequences of code points: UTF-8 at the edges, UTF-32 wherever positions,
// lengths or windows are counted.
namespace nucleo::texto {

// Throws nucleo::Error on malformed UTF-8.
std::u32string a_u32(std::string_view utf8);
std::string a_utf8(std::u32string_view texto);
std::string a_utf8(char32_t c);
bool es_utf8_valido(std::string_view utf8);
size_t longitud(std::string_view utf8);  // in code points

// Whitespace for trimming: every Unicode space or separator, NBSP, tab, LF and CR included.
bool es_espacio(char32_t c);
std::u32string_view recorta(std::u32string_view t);
std::string recorta(std::string_view utf8);
std::u32string_view recorta_final(std::u32string_view t);
std::string recorta_final(std::string_view utf8);
bool tiene_borde_blanco(std::string_view utf8);  // differs from its trimmed form
bool solo_blancos(std::string_view utf8);        // empty or whitespace only

// Full Unicode case mapping (root locale).
std::u32string minusculas(std::u32string_view t);
std::string minusculas(std::string_view utf8);
std::u32string mayusculas(std::u32string_view t);
std::string mayusculas(std::string_view utf8);

// Letter classes of the splitter: LOW = a-z áéíóúüïñç, UP = A-Z ÁÉÍÓÚÜÏÑÇ. No other letters.
bool es_low(char32_t c);
bool es_up(char32_t c);
inline bool es_letra(char32_t c) { return es_low(c) || es_up(c); }
inline constexpr const char* LOW = "a-záéíóúüïñç";
inline constexpr const char* UP = "A-ZÁÉÍÓÚÜÏÑÇ";

bool es_digito(char32_t c);  // any Unicode decimal digit (Nd)

inline bool empieza(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool termina(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
inline bool empieza(std::u32string_view s, std::u32string_view p) { return s.substr(0, p.size()) == p; }

// Replaces every non-overlapping occurrence, left to right; returns how many were replaced.
size_t reemplaza_todo(std::string& s, std::string_view de, std::string_view por);

// %-escapes decoded (and '+' as a space with `mas_es_espacio`, as in a query); a '%' not
// followed by two hexadecimal digits stays as it is.
std::string sin_escapes(std::string_view s, bool mas_es_espacio = false);

}  // namespace nucleo::texto
