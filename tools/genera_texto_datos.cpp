// Writes nucleo/plataforma/texto_datos.cpp, the case and digit tables of the text layer, from
// the ICU of the machine it runs on (root locale):
//
//   cmake --build build --target genera-texto-datos
//   build/genera-texto-datos > nucleo/plataforma/texto_datos.cpp
//
// Run it again when Debian's ICU moves to a newer Unicode; the comparison test in
// tests/test_plataforma.cpp fails until the tables are regenerated.
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

std::u32string mapea(char32_t c, bool minus) {
  UChar u16[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(u16, n, static_cast<UChar32>(c));
  UChar res[16];
  UErrorCode err = U_ZERO_ERROR;
  int32_t m = minus ? u_strToLower(res, 16, u16, n, "", &err) : u_strToUpper(res, 16, u16, n, "", &err);
  if (U_FAILURE(err)) {
    std::fprintf(stderr, "ICU falló con U+%04X\n", static_cast<unsigned>(c));
    std::exit(1);
  }
  std::u32string out;
  for (int32_t i = 0; i < m;) {
    UChar32 d;
    U16_NEXT(res, i, m, d);
    out.push_back(static_cast<char32_t>(d));
  }
  return out;
}

void tramos(const char* nombre, const std::function<bool(char32_t)>& dentro) {
  std::vector<std::pair<char32_t, char32_t>> t;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!dentro(c)) continue;
    if (!t.empty() && t.back().second + 1 == c)
      t.back().second = c;
    else
      t.emplace_back(c, c);
  }
  std::printf("\nconst Tramo %s[] = {", nombre);
  for (size_t i = 0; i < t.size(); ++i)
    std::printf("%s{0x%04X, 0x%04X},", i % 5 == 0 ? "\n    " : " ", static_cast<unsigned>(t[i].first),
                static_cast<unsigned>(t[i].second));
  std::printf("\n};\nconst size_t %s_N = %zu;\n", nombre, t.size());
}

// One-to-one mappings as runs: every code point of a run at a multiple of its step from the
// start maps to itself plus the delta; the code points skipped by a step of 2 map to themselves.
void caja(const char* nombre, bool minus) {
  std::map<char32_t, std::u32string> distinto;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    std::u32string m = mapea(c, minus);
    if (m != std::u32string(1, c)) distinto[c] = m;
  }
  struct Corrida { char32_t desde, hasta; long delta; int paso; };
  std::vector<Corrida> corridas;
  std::vector<std::pair<char32_t, std::u32string>> multiples;
  for (const auto& [c, m] : distinto) {
    if (m.size() != 1) {
      multiples.emplace_back(c, m);
      continue;
    }
    const long delta = static_cast<long>(m[0]) - static_cast<long>(c);
    if (!corridas.empty()) {
      Corrida& u = corridas.back();
      const char32_t salto = c - u.hasta;
      const bool paso_ok = u.desde == u.hasta ? (salto == 1 || salto == 2) : salto == static_cast<char32_t>(u.paso);
      const bool hueco_libre = salto == 1 || !distinto.count(u.hasta + 1);
      if (u.delta == delta && paso_ok && hueco_libre) {
        u.paso = static_cast<int>(salto);
        u.hasta = c;
        continue;
      }
    }
    corridas.push_back({c, c, delta, 1});
  }
  std::printf("\nconst Corrida %s[] = {", nombre);
  for (size_t i = 0; i < corridas.size(); ++i)
    std::printf("%s{0x%04X, 0x%04X, %ld, %d},", i % 4 == 0 ? "\n    " : " ", static_cast<unsigned>(corridas[i].desde),
                static_cast<unsigned>(corridas[i].hasta), corridas[i].delta, corridas[i].paso);
  std::printf("\n};\nconst size_t %s_N = %zu;\n", nombre, corridas.size());
  std::printf("\nconst Multiple %s_MULTIPLES[] = {", nombre);
  for (size_t i = 0; i < multiples.size(); ++i) {
    const auto& [c, m] = multiples[i];
    if (m.size() > 3) {
      std::fprintf(stderr, "U+%04X se convierte en más de tres caracteres\n", static_cast<unsigned>(c));
      std::exit(1);
    }
    std::printf("%s{0x%04X, {", i % 3 == 0 ? "\n    " : " ", static_cast<unsigned>(c));
    for (size_t k = 0; k < 3; ++k) std::printf("%s0x%04X", k ? ", " : "", k < m.size() ? static_cast<unsigned>(m[k]) : 0u);
    std::printf("}},");
  }
  std::printf("\n};\nconst size_t %s_MULTIPLES_N = %zu;\n", nombre, multiples.size());
}

}  // namespace

int main() {
  UVersionInfo unicode, icu;
  u_getUnicodeVersion(unicode);
  u_getVersion(icu);
  char v_unicode[U_MAX_VERSION_STRING_LENGTH], v_icu[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(unicode, v_unicode);
  u_versionToString(icu, v_icu);

  std::printf(
      "// Build data of the text layer, written by tools/genera_texto_datos.cpp: full case mapping of\n"
      "// the root locale, the letters that have case and those that case ignores (for the final\n"
      "// sigma), and the decimal digits. Unicode %s (ICU %s). Do not edit by hand.\n"
      "#include \"nucleo/plataforma/texto_datos.hpp\"\n\n"
      "namespace nucleo::texto::datos {\n\n"
      "const char* const VERSION_UNICODE = \"%s\";\n",
      v_unicode, v_icu, v_unicode);
  caja("MINUSCULAS", true);
  caja("MAYUSCULAS", false);
  tramos("CON_CAJA", [](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); });
  tramos("IGNORADOS", [](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE); });
  tramos("DIGITOS", [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; });
  std::printf("\n}  // namespace nucleo::texto::datos\n");
  u_cleanup();
  return 0;
}
