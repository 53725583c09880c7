// The platform layers: code-point texts, patterns, ZIP packages, XML parts, JSON, files.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/http.hpp"
#include "nucleo/plataforma/imagen.hpp"
#include "nucleo/plataforma/modulo.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef QUILLORA_CONTRASTE_ICU
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#endif

namespace fs = std::filesystem;
using namespace nucleo;
using util::CarpetaTemporal;

namespace {

// Stands for "no position" in the spans of a match: GruposYErrores expects it at both ends of a
// group that took no part. Zero could not play that role, since it is a real position in a text.
constexpr size_t NPOS = std::u32string::npos;

// Runs `f`, expecting a nucleo::Error with a Spanish message.
template <class F>
void espera_error_espanol(F&& f, const std::string& caso) {
  try {
    f();
    // Reached when `f` returned normally, so a call that wrongly succeeds is reported instead of
    // passing unnoticed.
    ADD_FAILURE() << caso << ": no falló";
  } catch (const nucleo::Error& e) {
    EXPECT_TRUE(util::mensaje_espanol(e.what())) << caso << ": mensaje no apto para el usuario: " << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << caso << ": falló con otra excepción: " << e.what();
  }
}

// Clears the file layer's test seam however a test ends.
struct SinFallos {
  ~SinFallos() { ficheros::quita_fallos(); }
};

// ---- texto ------------------------------------------------------------------------------------

TEST(Texto, Utf8YUtf32IdaYVuelta) {
  // The last row gives an explicit length of 3 to both strings, because a plain literal would end
  // at its embedded null and the row would test just "a".
  struct Caso {
    std::string utf8;
    std::u32string u32;
  } casos[] = {
      {"", U""},
      {"abc", U"abc"},
      {"Pérez", U"P\u00e9rez"},
      {"1.234,56 €", U"1.234,56 \u20ac"},
      {"a\xf0\x9d\x84\x9e" "b", U"a\U0001D11Eb"},  // outside the BMP: one code point
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  // Both directions are checked against the table and not merely against each other, so two errors
  // that cancel out would still show. The length is in code points: the row with U+1D11E takes 6
  // bytes in UTF-8 (1 + 4 + 1) but counts as 3.
  for (const auto& c : casos) {
    EXPECT_EQ(texto::a_u32(c.utf8), c.u32) << c.utf8;
    EXPECT_EQ(texto::a_utf8(c.u32), c.utf8) << c.utf8;
    EXPECT_EQ(texto::longitud(c.utf8), c.u32.size()) << c.utf8;
    EXPECT_TRUE(texto::es_utf8_valido(c.utf8)) << c.utf8;
  }
  // The overload for a single code point, with no string built around it.
  EXPECT_EQ(texto::a_utf8(U'\u2022'), "\u2022");
}

TEST(Texto, Utf8MalFormadoEsUnErrorEnEspanol) {
  // One row for each way to break UTF-8: a lead byte with nothing after it, a byte the encoding
  // does not use, an encoded surrogate (U+D800), an overlong form of "/", a value past U+10FFFF,
  // and a continuation byte on its own. The validity check and the conversion must agree on them,
  // as code may ask the first to avoid the exception of the second.
  for (std::string malo : {"\xC3", "a\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(texto::es_utf8_valido(malo)) << testing::PrintToString(malo);
    // The bytes go through PrintToString because they are not valid text and would garble the
    // report if streamed raw.
    espera_error_espanol([&] { texto::a_u32(malo); }, testing::PrintToString(malo));
  }
}

TEST(Texto, EspaciosPorLaReglaUnicode) {
  // The set is Unicode's White_Space property and so wider than the C locale's isspace: it takes
  // in the no-break space U+00A0, the narrow one U+202F and the line and paragraph separators. The
  // cast makes a failure print the code as a number.
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\u00a0', U'\u1680', U'\u2003', U'\u202f', U'\u3000', U'\u2028',
                     U'\u2029'})
    EXPECT_TRUE(texto::es_espacio(c)) << static_cast<uint32_t>(c);
  // U+200B has "space" in its name but lacks the property, and the null character is not a blank
  // either; trimming therefore leaves both in place.
  for (char32_t c : {U'a', U'0', U'_', U'\u200b', U'\u2022', U'\0'})
    EXPECT_FALSE(texto::es_espacio(c)) << static_cast<uint32_t>(c);
}

TEST(Texto, Recorta) {
  // `recortado` is the text with both ends trimmed, `final` with the tail alone trimmed. Blanks
  // inside stay as they are, as the last row shows with its two spaces after the full stop.
  struct Caso {
    std::string entrada, recortado, final;
  } casos[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"  a b  ", "a b", "  a b"},
      {"\u00a0Producto:\u00a0", "Producto:", "\u00a0Producto:"},
      {"\u3000x\t\r\n", "x", "\u3000x"},
      {"\u200bx", "\u200bx", "\u200bx"},  // a zero-width space is not whitespace
      {"J.  Pérez", "J.  Pérez", "J.  Pérez"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto::recorta(std::string_view(c.entrada)), c.recortado) << c.entrada;
    EXPECT_EQ(texto::recorta_final(std::string_view(c.entrada)), c.final) << c.entrada;
    // Kept in a variable because the view passed on the next line, and the one that may come back
    // from it, point into this buffer.
    const auto u = texto::a_u32(c.entrada);
    EXPECT_EQ(texto::a_utf8(texto::recorta(std::u32string_view(u))), c.recortado) << c.entrada;
    // The two predicates are derived from the trimmed text, which fixes their edge cases: the
    // empty text has no blank border, yet counts as being all blanks; "   " gives true for both.
    EXPECT_EQ(texto::tiene_borde_blanco(c.entrada), c.entrada != c.recortado) << c.entrada;
    EXPECT_EQ(texto::solo_blancos(c.entrada), c.recortado.empty()) << c.entrada;
  }
}

TEST(Texto, MinusculasYMayusculasUnicodeCompletas) {
  // Lower case here depends on neighbours and can change the length, so a mapping of one code
  // point at a time would fail this table. In "ΣΑΣ" the first sigma has no letter before it and
  // becomes σ, while the last follows a letter with none after it and becomes ς.
  struct Caso {
    std::string entrada, minus;
  } casos[] = {
      {"PRODUCTO", "producto"},
      {"ÁÉÍÓÚÜÏÑÇ", "áéíóúüïñç"},
      {"Producto :", "producto :"},
      {"\u0130", "i\u0307"},  // full mapping: one code point becomes two
      {"ΣΑΣ", "σας"},         // final sigma
      {"ΟΔΟΣ. Σ", "οδος. σ"},  // before punctuation final; alone not
      {"Α'Σ'Α", "α'σ'α"},     // the apostrophe is looked past on both sides
      {"1\u02b0Σ", "1\u02b0σ"},  // a modifier letter has case but is looked past
      {"ΑΣ\u0301", "ας\u0301"},  // a combining accent after the sigma
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto::minusculas(std::string_view(c.entrada)), c.minus) << c.entrada;
    // The temporary that a_u32 returns lives to the end of the full expression, so the view is
    // valid during the call. Comparing in UTF-32 keeps this check apart from the UTF-8 overload
    // tested above it.
    EXPECT_EQ(texto::minusculas(std::u32string_view(texto::a_u32(c.entrada))), texto::a_u32(c.minus)) << c.entrada;
  }
  // The sharp s has no single capital in the full mapping, so six code points become seven;
  // callers cannot count on positions being the same before and after.
  EXPECT_EQ(texto::mayusculas(std::string_view("straße")), "STRASSE");
  // One code point, two or three in capitals.
  EXPECT_EQ(texto::mayusculas(std::string_view("\u0149 \u01f0 \u0390 \ufb03")),
            "\u02bcN J\u030c \u0399\u0308\u0301 FFI");
  EXPECT_EQ(texto::mayusculas(std::string_view("draft")), "DRAFT");
}

#ifdef QUILLORA_CONTRASTE_ICU
// The tables of the text layer were generated from ICU: any code point or context where they
// and the ICU of this machine disagree means ICU moved on and the generator must run again.
std::u32string caja_icu(std::u32string_view t, bool minus) {
  std::vector<UChar> u16;
  for (char32_t c : t) {
    // A code point takes one UTF-16 unit or two; U+1D11E, for one, becomes D834 DD1E. The macro
    // advances `n` by the number it wrote. It does no checking, so a lone surrogate passes as one
    // unit, which the loop over the whole code range relies on.
    UChar b[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(b, n, static_cast<UChar32>(c));
    u16.insert(u16.end(), b, b + n);
  }
  // One unit can grow to three when its case changes, so this size avoids a second call with a
  // larger buffer. The extra 8 keep the buffer from being empty for an empty text.
  std::vector<UChar> res(u16.size() * 3 + 8);
  // ICU functions return at once when handed an error code that already holds a failure, so it
  // must start at zero error.
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = minus ? u_strToLower(res.data(), static_cast<int32_t>(res.size()), u16.data(),
                                         static_cast<int32_t>(u16.size()), "", &err)
                          : u_strToUpper(res.data(), static_cast<int32_t>(res.size()), u16.data(),
                                         static_cast<int32_t>(u16.size()), "", &err);
  EXPECT_TRUE(U_SUCCESS(err));
  std::u32string out;
  // There is no increment in the loop header: U16_NEXT moves `i` past one unit or past a whole
  // surrogate pair.
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(res.data(), i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

TEST(Texto, CajaYDigitosComoIcuEnCadaCodigo) {
  // The loop stops after 20 differences: with a different Unicode version there may be thousands,
  // and the first few already show which ranges moved.
  size_t fallos = 0;
  for (char32_t c = 0; c <= 0x10FFFF && fallos < 20; ++c) {
    const std::u32string uno(1, c);
    // A decimal digit is defined by the general category Nd, so superscripts and fractions, which
    // have a numeric value but another category, must give false.
    const bool digito_icu = u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
    const bool bien = texto::minusculas(std::u32string_view(uno)) == caja_icu(uno, true) &&
                      texto::mayusculas(std::u32string_view(uno)) == caja_icu(uno, false) &&
                      texto::es_digito(c) == digito_icu;
    if (!bien) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
      ++fallos;
    }
  }
}

// The final-sigma rule depends on which characters have case and which case ignores: every
// code point is tried before and after a capital sigma that follows a letter.
TEST(Texto, SigmaFinalComoIcuConCadaVecino) {
  // The limit is looked at once per code point while up to three strings are tried for it, so the
  // count can end at 22.
  size_t fallos = 0;
  for (char32_t c = 0; c <= 0x10FFFF && fallos < 20; ++c) {
    // Surrogates are halves of a UTF-16 pair and not characters, so how they behave beside a sigma
    // is not put to the test.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The three strings put `c` between a letter and the sigma, before the sigma with nothing
    // else, and after it. The first tells characters that are looked past from those that cut the
    // word: an apostrophe leaves the alpha in view and the sigma is final, while a digit hides it
    // and the sigma stays medial.
    for (std::u32string t : {std::u32string{U'\u0391', c, U'\u03a3'}, std::u32string{c, U'\u03a3'},
                             std::u32string{U'\u0391', U'\u03a3', c}}) {
      if (texto::minusculas(std::u32string_view(t)) != caja_icu(t, true)) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " junto a una sigma";
        ++fallos;
      }
    }
  }
}

TEST(Texto, ReglasDeContextoComoIcu) {
  // Hand-picked contexts longer than the three code points the exhaustive test tries, plus
  // mappings that change the length. They exercise combinations, such as a mark between a letter
  // and the sigma or a letter on the far side of an apostrophe.
  const char* textos[] = {
      "ΣΑΣ ΟΔΟΣ.",          // final sigma at word ends, before punctuation
      "Σ",                  // alone
      " Σ ",                // alone between spaces
      "ΑΣ\u0301",           // combining mark after the sigma: still final
      "Α\u0301Σ",           // combining mark before it
      "Α'Σ'Α",              // apostrophe is ignored on both sides: not final
      "Α.Σ",                // full stop too
      "1\u02b0Σ",           // a modifier letter has case but is ignored: not final
      "ΑΣ\u0345",           // so is the combining iota: final
      "ΑΣ1",                // a digit has no case: final
      "ΑΣΑ",                // inside a word
      "ΑΣ\U0001D400",       // mathematical capital A has case
      "\u0130stanbul İ",    // capital I with dot: two code points in lower case
      "straße ß",           // sharp s: SS in upper case
      "\u0149 \u01f0 \u0390 \u1fb3 \ufb00", // one code point, two or three in upper case
      "ǅ ǈ ǋ ǲ",            // title-case digraphs
      "Ꭰ ꭰ ᏸ",              // Cherokee
      "\U00010400\U00010428 \U0001E900", // outside the BMP
      "ÁÉÍÓÚÜÏÑÇ áéíóúüïñç",
  };
  for (const char* u8 : textos) {
    const std::u32string t = texto::a_u32(u8);
    // The UTF-32 results are turned into UTF-8 before they are compared, so that a failure prints
    // readable Greek instead of lists of numbers. The two lines after these call the UTF-8
    // overloads directly.
    EXPECT_EQ(texto::a_utf8(texto::minusculas(std::u32string_view(t))), texto::a_utf8(caja_icu(t, true))) << u8;
    EXPECT_EQ(texto::a_utf8(texto::mayusculas(std::u32string_view(t))), texto::a_utf8(caja_icu(t, false))) << u8;
    EXPECT_EQ(texto::minusculas(std::string_view(u8)), texto::a_utf8(caja_icu(t, true))) << u8;
    EXPECT_EQ(texto::mayusculas(std::string_view(u8)), texto::a_utf8(caja_icu(t, false))) << u8;
  }
}
#endif

TEST(Texto, ClasesDeLetras) {
  // The letter classes are a closed set and not Unicode's: a to z plus the accented letters listed
  // here. A text with letters of another alphabet will therefore find these functions saying no,
  // even where minusculas and mayusculas know the letter.
  for (char32_t c : std::u32string(U"azáéíóúüïñç")) {
    EXPECT_TRUE(texto::es_low(c)) << static_cast<uint32_t>(c);
    EXPECT_FALSE(texto::es_up(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : std::u32string(U"AZÁÉÍÓÚÜÏÑÇ")) {
    EXPECT_TRUE(texto::es_up(c)) << static_cast<uint32_t>(c);
    EXPECT_FALSE(texto::es_low(c)) << static_cast<uint32_t>(c);
  }
  // The near misses: grave and circumflex accents, the sharp s, ligatures and the ordinal ª. They
  // are letters to Unicode but outside the set, and es_letra must reject them in either case.
  for (char32_t c : std::u32string(U"àèòÀßôÔøœ1 -_\u00aa")) EXPECT_FALSE(texto::es_letra(c)) << static_cast<uint32_t>(c);
  EXPECT_TRUE(texto::es_digito(U'7'));
  // Unlike the letters, digits do follow Unicode: the Arabic-Indic three is a decimal digit, the
  // superscript two is not. Code that turns digits into numbers must not assume '0' to '9'.
  EXPECT_TRUE(texto::es_digito(U'\u0663'));
  EXPECT_FALSE(texto::es_digito(U'\u00b2'));
  EXPECT_FALSE(texto::es_digito(U'x'));
}

TEST(Texto, ReemplazaTodoSinSolapes) {
  // The search resumes after the text just put in, and the result is not scanned again. "aaa"
  // gives "ba" because the third "a" has no partner left, and three spaces become two with a count
  // of 1, so squeezing a longer run of blanks takes repeated calls until the count is 0.
  struct Caso {
    std::string texto, de, por, resultado;
    size_t veces;
  } casos[] = {
      {"aaaa", "aa", "b", "bb", 2},
      {"aaa", "aa", "b", "ba", 1},
      {"Apreciat   client", "Apreciat  ", "Apreciat ", "Apreciat  client", 1},
      {"adecuada i adecuada", "adecuada", "adequada", "adequada i adequada", 2},
      {"sin cambio", "x", "y", "sin cambio", 0},
  };
  // Each row is copied because reemplaza_todo changes its first argument in place; the label
  // printed on the next line is that changed text.
  for (auto c : casos) {
    EXPECT_EQ(texto::reemplaza_todo(c.texto, c.de, c.por), c.veces) << c.texto;
    EXPECT_EQ(c.texto, c.resultado);
  }
}

// ---- patron -----------------------------------------------------------------------------------

TEST(Patron, PosicionesEnPuntosDeCodigo) {
  // `desde` is where the search starts, `inicio` and `fin` delimit the match, with `fin` one past
  // its end. The unit is the code point whatever the engine uses inside: after two U+1D11E the "b"
  // is at 2, although it would be at 4 in UTF-16 units and at 8 in UTF-8 bytes.
  struct Caso {
    const char* patron;
    std::u32string texto;
    size_t desde, inicio, fin;
  } casos[] = {
      {"Pérez", U"Sr. Pérez", 0, 4, 9},
      {"b", U"\U0001D11E\U0001D11Eb", 0, 2, 3},
      {"\\d+", U"x\u0663\u0664y", 0, 1, 3},              // \d is any decimal digit
      {"\\s", U"a\u00a0b", 0, 1, 2},                     // NBSP is whitespace
      {"[ÁÉ]\\w", U"xxÉñ", 0, 2, 4},                     // \w knows ñ
      {"(?<=[a-z])(?=[A-Z])", U"cosechadoraPotente", 0, 11, 11},
      {"(?<=a)b", U"ab", 1, 1, 2},                       // lookbehind sees what precedes `desde`
      {"\\d,\\d\\dl\\s?€", U"1,50l €", 0, 0, 7},
  };
  for (const auto& c : casos) {
    // Compiled from UTF-8 source, while the text searched is UTF-32. The lookaround row yields an
    // empty match: "cosechadora" has 11 letters, so the border before the capital is 11 to 11.
    patron::Patron p(c.patron);
    auto m = p.busca(c.texto, c.desde);
    // Fatal, because the next lines dereference the match.
    ASSERT_TRUE(m) << c.patron;
    EXPECT_EQ(m->inicio, c.inicio) << c.patron;
    EXPECT_EQ(m->fin, c.fin) << c.patron;
  }
  // The start position must not act as the start of the text. If the search were run on a
  // substring from 1, the "a" would be out of sight and the negative lookbehind would wrongly
  // succeed.
  EXPECT_FALSE(patron::Patron("(?<!a)b").busca(U"ab", 1));
}

TEST(Patron, EnEnteroAlgunaYTodas) {
  // `en` asks for a match that begins exactly at the position. At 0 it says no although a "b"
  // follows at 1, where `busca` would have found it. Lookbehind still sees the characters before
  // that position.
  patron::Patron b("b");
  EXPECT_FALSE(b.en(U"ab", 0));
  EXPECT_TRUE(b.en(U"ab", 1));
  EXPECT_TRUE(patron::Patron("(?<=a)b").en(U"ab", 1));
  EXPECT_FALSE(patron::Patron("(?<=x)b").en(U"ab", 1));

  // `entero` asks for the whole text: nothing may be left over at either end, not even a trailing
  // blank, and letter case counts. For "a|ab" a first match would settle for "a"; true shows that
  // the end is required of the alternation as a whole, so the engine goes on to the second branch.
  struct Caso {
    const char* patron;
    std::u32string texto;
    bool entero;
  } casos[] = {
      {"x\\d+", U"x2", true},      {"x\\d+", U"x2 ", false},       {"x\\d+", U"ax2", false},
      {"x\\d+", U"X2", false},     {"\\d+,\\d\\d\\s?%", U"21,00 %", true}, {"\\d+,\\d\\d\\s?%", U"21 %", false},
      {"a|ab", U"ab", true},  // anchoring covers every alternative
      {"[\\d.]+,\\d\\d\\s?€", U"1.234,56 €", true}, {"[\\d.]+,\\d\\d\\s?€", U"1.234,56", false},
  };
  for (const auto& c : casos) {
    patron::Patron p(c.patron);
    EXPECT_EQ(p.entero(c.texto), c.entero) << c.patron << " / " << texto::a_utf8(c.texto);
  }
  // `alguna` is satisfied with a match at any place in the text. The dash must have blanks on both
  // sides, which tells a separator from the hyphen of a model name such as XT-210.
  EXPECT_TRUE(patron::Patron("\\s+[-–]\\s+").alguna(U"XT 210 – Tractor"));
  EXPECT_FALSE(patron::Patron("\\s+[-–]\\s+").alguna(U"XT-210"));

  // Matches come from left to right without overlapping. The spans here are 0 to 1, 2 to 4 and 5
  // to 8.
  auto todas = patron::Patron("\\d+").todas(U"1 22 333");
  ASSERT_EQ(todas.size(), 3u);
  EXPECT_EQ(todas[1].inicio, 2u);
  EXPECT_EQ(todas[1].fin, 4u);
  EXPECT_EQ(todas[2].inicio, 5u);
  // Empty matches move on one code point at a time.
  auto cortes = patron::Patron("(?<=[a-z])(?=[A-Z])").todas(U"aBcD\U0001D11EeF");
  ASSERT_EQ(cortes.size(), 3u);
  EXPECT_EQ(cortes[0].inicio, 1u);
  EXPECT_EQ(cortes[1].inicio, 3u);
  EXPECT_EQ(cortes[2].inicio, 6u);
}

TEST(Patron, GruposYErrores) {
  // `grupos` holds the capture groups without the whole match, so index 0 is the first
  // parenthesis. Its size is the number of groups in the pattern, not of those that matched, which
  // lets callers index it without asking first.
  auto m = patron::Patron("(a)|(b)").busca(U"xb");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->grupos.size(), 2u);
  EXPECT_EQ(m->grupos[0], std::make_pair(NPOS, NPOS));
  EXPECT_EQ(m->grupos[1], std::make_pair(size_t{1}, size_t{2}));
  // A pattern that does not compile is a mistake in the program and not something the user did,
  // hence std::logic_error and not the nucleo::Error with a message for the user. It comes from
  // the constructor, so a Patron that exists is usable.
  EXPECT_THROW(patron::Patron("("), std::logic_error);
  EXPECT_THROW(patron::Patron("[a-"), std::logic_error);
}

TEST(Patron, UnPatronCompartidoEntreHilos) {
  // One const object, used by eight threads at a time with no lock. It holds as long as `busca`
  // and `todas` keep their working data for each call; a match buffer stored in the object would
  // make this test fail now and then.
  static const patron::Patron p("(?<=[a-zñ])(?=[A-ZÑ])");
  // The threads just count, and the single assertion is made after they end, so a broken build
  // gives one line and not thousands.
  std::atomic<int> fallos{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 8; ++h)
    hilos.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // "motor" has five letters, so the first border is at 5. In the line after next, "aBcDeF"
        // has its borders at 1, 3 and 5. Both calls run in the same thread in turn, to mix the two
        // kinds of search.
        auto m = p.busca(U"motorCABINA potenteÑandú");
        if (!m || m->inicio != 5) ++fallos;
        if (p.todas(U"aBcDeF").size() != 3) ++fallos;
      }
    });
  // The threads hold references to locals of this test, so they must end before it returns, and
  // before the count is read.
  for (auto& t : hilos) t.join();
  EXPECT_EQ(fallos.load(), 0);
}

// ---- paquete ----------------------------------------------------------------------------------

TEST(Paquete, EntradasEnOrdenConDirectoriosYRepetidas) {
  CarpetaTemporal tmp;
  const auto zip = tmp / "a.zip";
  // The archive is built byte by byte by the test helper, so a fault in the program's own writer
  // cannot hide one in its reader. The repeated name must be listed twice, and the folder keeps
  // its final slash, which is how later steps tell folders from files.
  util::escribe_bytes(zip, util::zip_crudo({{"b.txt", "1"}, {"word/", ""}, {"word/a.xml", "<a/>"}, {"b.txt", "2"}}));
  EXPECT_EQ(paquete::entradas(zip), (std::vector<std::string>{"b.txt", "word/", "word/a.xml", "b.txt"}));
  EXPECT_EQ(paquete::lee_entrada(zip, "word/a.xml"), std::optional<std::string>("<a/>"));
  // A missing entry is a normal answer and not an error, so callers can ask for optional parts
  // without catching exceptions.
  EXPECT_EQ(paquete::lee_entrada(zip, "no/existe.xml"), std::nullopt);
}

TEST(Paquete, LaRutaDeUnaEntradaNuncaSaleDeLaCarpeta) {
  // The folder does not exist: the mapping works on the names alone and touches no disk.
  const fs::path c = "/tmp/trabajo.parts";
  struct Caso {
    std::string nombre;
    fs::path esperado;
  } casos[] = {
      {"word/document.xml", c / "word/document.xml"},
      {"word/", c / "word"},
      {"a/./b//c.xml", c / "a/b/c.xml"},
      {"../../etc/passwd", c / "etc/passwd"},
      {"word/../../fuera.xml", c / "word/fuera.xml"},
      {"/abs/x.xml", c / "abs/x.xml"},
      {"//servidor/recurso/x.xml", c / "servidor/recurso/x.xml"},
      {"C:/Windows/x.xml", c / "Windows/x.xml"},
  };
  // ".." segments are dropped, not resolved. "word/../../fuera.xml" becomes word/fuera.xml: the
  // first ".." does not take "word" away with it. Leading slashes and a drive prefix are dropped
  // as well, since joining an absolute path with "/" would replace the folder instead of extending
  // it.
  for (const auto& k : casos) EXPECT_EQ(paquete::ruta_entrada(c, k.nombre), k.esperado) << k.nombre;
  // These names are read differently from one system to the next, so the property is checked and
  // not an exact path: after normalising, the way from the folder to the result must not begin
  // with "..". The result "." means the folder itself, which some of these names may reduce to.
  for (std::string nombre : {"..", "../", "..\\..\\x.xml", "C:\\x\\y.xml", "C:x.xml", "\\\\srv\\x", "a/../..", "./."}) {
    const fs::path r = paquete::ruta_entrada(c, nombre).lexically_normal();
    const auto rel = r.lexically_relative(c);
    EXPECT_FALSE(rel.empty()) << nombre << " -> " << r;
    EXPECT_TRUE(rel == "." || *rel.begin() != "..") << nombre << " -> " << r;
  }
}

TEST(Paquete, ExtraerDejaTodoDentroDeLaCarpeta) {
  CarpetaTemporal tmp;
  const auto zip = tmp / "a.zip";
  // Two levels below the temporary folder on purpose: "../" would land in "caja" and "../../" in
  // the temporary folder, both places the test can look at afterwards.
  const auto dentro = tmp / "caja" / "trabajo";
  util::escribe_bytes(zip, util::zip_crudo({{"../fuera.txt", "f"},
                                            {"../../muy_fuera.txt", "g"},
                                            {"/abs.txt", "h"},
                                            {"word/", ""},
                                            {"word/document.xml", "<d/>"}}));
  fs::create_directories(dentro);
  // The list returned holds the names as the archive spells them, not the places on disk. Packing
  // needs those spellings to write the same names again and to work out the paths once more.
  const auto lista = paquete::extrae(zip, dentro);
  EXPECT_EQ(lista, paquete::entradas(zip));
  EXPECT_EQ(util::lee_bytes(dentro / "fuera.txt"), "f");
  EXPECT_EQ(util::lee_bytes(dentro / "muy_fuera.txt"), "g");
  EXPECT_EQ(util::lee_bytes(dentro / "abs.txt"), "h");
  EXPECT_EQ(util::lee_bytes(dentro / "word/document.xml"), "<d/>");
  EXPECT_TRUE(fs::is_directory(dentro / "word"));
  // Nothing next to the working folder, nothing above it.
  std::vector<fs::path> arriba;
  for (const auto& e : fs::directory_iterator(tmp / "caja")) arriba.push_back(e.path());
  EXPECT_EQ(arriba, std::vector<fs::path>{dentro});
  EXPECT_FALSE(fs::exists(tmp / "fuera.txt"));
  EXPECT_FALSE(fs::exists(tmp / "muy_fuera.txt"));
}

// Every segment a legal Windows file name, the same on every system, and distinct names on
// distinct paths: packing reads each entry back from where extraction put it.
TEST(Paquete, NombresDeEntradaLegalesEnWindows) {
  // How the escapes work: a forbidden byte becomes "%" and two capital hex digits, and a device
  // name has just its first letter escaped, so CON (C is 43) turns into %43ON. Since "%" itself
  // becomes %25, an entry really called %43ON gives %2543ON and cannot meet the file of CON. In a
  // run of dots and spaces at the end of a segment, each one is escaped.
  const fs::path c = "trabajo.parts";
  struct Caso {
    std::string nombre;
    std::string esperado;  // relative to the folder, segments joined by "/"
  } casos[] = {
      {"word/document.xml", "word/document.xml"},
      // Device names, in any case, with or without an extension, with spaces before the dot.
      {"word/CON", "word/%43ON"},
      {"con.xml", "%63on.xml"},
      {"Nul.tar.gz", "%4Eul.tar.gz"},
      {"AUX/x.xml", "%41UX/x.xml"},
      {"prn", "%70rn"},
      {"COM1", "%43OM1"},
      {"lpt9.log", "%6Cpt9.log"},
      {"COM\xC2\xB9.txt", "%43OM\xC2\xB9.txt"},
      {"CON .txt", "%43ON .txt"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLA.xml", "CONSOLA.xml"},
      {"xCON", "xCON"},
      // Characters no Windows name may hold; '%' starts the escapes.
      {"a<b>c", "a%3Cb%3Ec"},
      {"d/a:b\"c|d?e*f", "d/a%3Ab%22c%7Cd%3Fe%2Af"},
      {"a:b", "b"},  // a drive prefix
      {"x\\..\\..\\y", "x%5C..%5C..%5Cy"},
      {std::string("t\tab\x01\x1f", 6), "t%09ab%01%1F"},
      {"100%", "100%25"},
      {"%43ON", "%2543ON"},
      // Trailing dots and spaces, which Windows would drop.
      {"nombre.", "nombre%2E"},
      {"nombre. . ", "nombre%2E%20%2E%20"},
      {"...", "%2E%2E%2E"},
      {"carpeta./x.xml", "carpeta%2E/x.xml"},
      {" a b ", " a b%20"},
      // Drive letters, UNC and extended prefixes never lead out of the folder.
      {"C:/Windows/x.xml", "Windows/x.xml"},
      {"c:x.xml", "x.xml"},
      {"//servidor/recurso/x.xml", "servidor/recurso/x.xml"},
      {"\\\\?\\C:\\x", "%5C%5C%3F%5CC%3A%5Cx"},
      {"\\\\servidor\\recurso", "%5C%5Cservidor%5Crecurso"},
      {"x/C:/y", "x/C%3A/y"},
      // Names beyond ASCII stay as they are; bytes that are not UTF-8 are escaped.
      {"media/año ñú.png", "media/año ñú.png"},
      {"\xF0\x9F\x98\x80.xml", "\xF0\x9F\x98\x80.xml"},
      {"a\xFF" "b\xC3", "a%FFb%C3"},
  };
  // Gathers the results of the whole table to check that the mapping is one to one across its
  // rows: two entries on one path would overwrite each other without a word.
  std::set<fs::path> vistos;
  for (const auto& k : casos) {
    const fs::path r = paquete::ruta_entrada(c, k.nombre);
    // The expected text goes through ruta_de and not straight into a path, because a narrow string
    // on Windows would be read in the system's code page and spoil the names beyond ASCII.
    EXPECT_EQ(r, c / ficheros::ruta_de(k.esperado)) << k.nombre;
    EXPECT_TRUE(vistos.insert(r).second) << k.nombre << " lands where another name of the table does";
  }
}

TEST(Paquete, IlegalesEnWindowsIdaYVuelta) {
  CarpetaTemporal tmp;
  const auto zip = tmp / "entrada.zip";
  // One name of each troublesome kind: a device, forbidden characters, a trailing dot and space,
  // the escape character itself, and letters outside ASCII and outside the BMP.
  const std::vector<util::EntradaCruda> entradas = {
      {"word/document.xml", "<d/>"}, {"word/media/CON.png", "c"}, {"word/a:b?.xml", "q"},
      {"word/fin. ", "f"},           {"word/100%.xml", "p"},      {"word/ñ😀.xml", "n"}};
  util::escribe_bytes(zip, util::zip_crudo(entradas));
  fs::create_directories(tmp / "t");
  const auto lista = paquete::extrae(zip, tmp / "t");
  // The list carries the original names and the packer computes each path from them again. The
  // escapes live on disk alone: the new package must show "word/a:b?.xml" and not its escaped
  // form.
  paquete::empaqueta(tmp / "s.zip", tmp / "t", lista);
  EXPECT_EQ(paquete::entradas(tmp / "s.zip"), lista);
  for (const auto& e : entradas) EXPECT_EQ(paquete::lee_entrada(tmp / "s.zip", e.nombre), e.datos) << e.nombre;
}

// A Windows folder ignores letter case: entries that would land on one file there are refused
// on every system, before anything of them is written.
TEST(Paquete, EntradasQueChocanSinDistinguirMayusculas) {
  // `choca` says whether two of the names would meet on a disk that ignores case. A file against a
  // folder is also a clash, in either order. The comparison is on the escaped paths: "a." and "a"
  // do not clash because the first is stored as a%2E.
  struct Caso {
    std::vector<std::string> nombres;
    bool choca;
  } casos[] = {
      {{"word/a.xml", "WORD/A.xml"}, true},
      {{"word/a.xml", "word/A.XML"}, true},
      {{"Ñandú.xml", "ñANDÚ.xml"}, true},
      {{"a", "A/b.xml"}, true},
      {{"A/b.xml", "a"}, true},
      {{"x/", "X"}, true},
      {{"nul.xml", "NUL.xml"}, true},
      {{"word/", "Word/x.xml", "WORD/y.xml"}, false},  // one folder, two files
      {{"x.xml", "x.xml"}, false},                     // a repeated name, as before
      {{"a.xml", "b.xml"}, false},
      {{"CON", "%43ON"}, false},
      {{"a.", "a"}, false},
  };
  for (const auto& k : casos) {
    CarpetaTemporal tmp;
    std::vector<util::EntradaCruda> crudas;
    // A name with a final slash is a folder and gets no data; the files hold "x", which the check
    // on the first file looks for further down.
    for (const auto& n : k.nombres) crudas.push_back({n, n.back() == '/' ? "" : "x"});
    util::escribe_bytes(tmp / "e.zip", util::zip_crudo(crudas));
    fs::create_directories(tmp / "t");
    // The label takes the first two names, so a row needs at least two.
    std::string caso = k.nombres.front() + " + " + k.nombres[1];
    if (k.choca) {
      espera_error_espanol([&] { paquete::extrae(tmp / "e.zip", tmp / "t"); }, caso);
      // The clashing entry left nothing of its own (where both names are one file, that file is the first's).
      const fs::path primero = paquete::ruta_entrada(tmp / "t", k.nombres.front());
      const fs::path ultimo = paquete::ruta_entrada(tmp / "t", k.nombres.back());
      std::error_code ec;
      // On a disk that ignores case the two paths can be the same file, and finding the second one
      // then proves nothing. `equivalent` compares the files themselves and not the spelling, and
      // is asked just when both exist.
      const bool uno = fs::exists(ultimo) && fs::exists(primero) && fs::equivalent(primero, ultimo, ec);
      // A folder is accepted at the second path: with "A/b.xml" and then "a", a disk that ignores
      // case shows folder A under the name "a".
      if (!uno) EXPECT_TRUE(!fs::exists(ultimo) || fs::is_directory(ultimo)) << caso;
      // The first entry may have been written before the clash was found, but it must not have
      // been overwritten by the second.
      if (fs::is_regular_file(primero)) EXPECT_EQ(util::lee_bytes(primero), "x") << caso;
    } else {
      EXPECT_NO_THROW(paquete::extrae(tmp / "e.zip", tmp / "t")) << caso;
    }
  }
}

TEST(Paquete, EmpaquetarConDeflateEnElOrdenDeLaLista) {
  CarpetaTemporal tmp;
  const auto zip = tmp / "entrada.zip";
  // A single repeated letter, so DEFLATE must bring it far below a tenth: the check at the end
  // asks for under 2000 bytes of 20000, which storing the data as they are could not meet.
  const std::string grande(20000, 'x');
  util::escribe_bytes(zip, util::zip_crudo({{"[Content_Types].xml", "<Types/>"},
                                            {"word/", ""},
                                            {"word/document.xml", grande},
                                            {"../fuera.xml", "<f/>"},
                                            {"word/media/", ""},
                                            {"docProps/app.xml", "<Properties/>"}}));
  const auto carpeta = tmp / "t";
  fs::create_directories(carpeta);
  const auto lista = paquete::extrae(zip, carpeta);
  const auto salida = tmp / "salida.zip";
  paquete::empaqueta(salida, carpeta, lista);

  // Read with the test's own parser of the central directory, which tells the method and the
  // sizes; the program's reader gives just names and contents.
  const auto dir = util::directorio_zip(util::lee_bytes(salida));
  ASSERT_EQ(dir.size(), lista.size());
  for (size_t i = 0; i < dir.size(); ++i) {
    EXPECT_EQ(dir[i].nombre, lista[i]);
    if (lista[i].back() == '/') {
      EXPECT_EQ(dir[i].tamano, 0u) << lista[i];
    } else {
      EXPECT_EQ(dir[i].metodo, 8) << lista[i] << " no está comprimida con DEFLATE";
    }
  }
  EXPECT_LT(dir[2].comprimido, grande.size() / 10);
  EXPECT_EQ(paquete::lee_entrada(salida, "word/document.xml"), grande);
  // The file was extracted inside the folder, but the entry goes back under its original name:
  // packing does not rewrite names, it merely finds where they were put.
  EXPECT_EQ(paquete::lee_entrada(salida, "../fuera.xml"), std::optional<std::string>("<f/>"));
}

TEST(Paquete, UnNombreRepetidoSeEmpaquetaUnaVez) {
  CarpetaTemporal tmp;
  const auto zip = tmp / "entrada.zip";
  util::escribe_bytes(zip, util::zip_crudo({{"a.xml", "<uno/>"}, {"b.xml", "<b/>"}, {"a.xml", "<dos/>"}}));
  fs::create_directories(tmp / "t");
  // The list still has three names, with "a.xml" at both ends. Packing keeps the place of the
  // first and leaves out the second, so no archive with duplicate names comes out.
  const auto lista = paquete::extrae(zip, tmp / "t");
  paquete::empaqueta(tmp / "s.zip", tmp / "t", lista);
  EXPECT_EQ(paquete::entradas(tmp / "s.zip"), (std::vector<std::string>{"a.xml", "b.xml"}));
  // Extraction wrote both to one path; the later one is what the folder holds.
  EXPECT_EQ(paquete::lee_entrada(tmp / "s.zip", "a.xml"), std::optional<std::string>("<dos/>"));
}

TEST(Paquete, EscribeSinComprimirYComprimido) {
  CarpetaTemporal tmp;
  // `escribe` takes names and contents from memory, with no folder on disk. Its last argument,
  // when true, stores the data as they are (method 0) in place of DEFLATE (method 8).
  const std::vector<std::pair<std::string, std::string>> e = {{"b/", ""}, {"b/x.txt", std::string(5000, 'a')}};
  paquete::escribe(tmp / "c.zip", e);
  paquete::escribe(tmp / "s.zip", e, true);
  const auto c = util::directorio_zip(util::lee_bytes(tmp / "c.zip"));
  const auto s = util::directorio_zip(util::lee_bytes(tmp / "s.zip"));
  ASSERT_EQ(c.size(), 2u);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(c[0].nombre, "b/");
  EXPECT_EQ(c[1].metodo, 8);
  EXPECT_EQ(s[1].metodo, 0);
  EXPECT_EQ(paquete::lee_entrada(tmp / "s.zip", "b/x.txt"), e[1].second);
}

TEST(Paquete, ArchivosQueNoSonZipDanErrorEnEspanol) {
  CarpetaTemporal tmp;
  // The damage shows at different moments. A ZIP has its directory at the end, so half a file has
  // lost it and even listing fails; an encrypted entry or a wrong checksum lies in the data and
  // comes to light when they are read.
  std::string bueno = util::zip_crudo({{"word/document.xml", std::string(3000, 'x')}});
  std::string cifrado = util::zip_crudo({{"word/document.xml", std::string(12, '\x33') + "datos", true}});
  std::string crc = util::zip_crudo({{"word/document.xml", "<w:document/>", false, true}});
  struct Caso {
    const char* nombre;
    std::string bytes;
    bool al_listar;  // fails already when listing the entries
  } casos[] = {
      {"vacío", "", true},
      {"texto", "Esto no es un paquete de Word.\n", true},
      {"truncado", bueno.substr(0, bueno.size() / 2), true},
      {"cifrado", cifrado, false},
      {"crc", crc, false},
  };
  for (const auto& c : casos) {
    const auto zip = tmp / (std::string(c.nombre) + ".docx");
    util::escribe_bytes(zip, c.bytes);
    // For the other rows nothing is said about listing: it may work, as the directory is intact.
    // Extracting and reading must fail in every row.
    if (c.al_listar) espera_error_espanol([&] { paquete::entradas(zip); }, c.nombre);
    fs::create_directories(tmp / c.nombre);
    espera_error_espanol([&] { paquete::extrae(zip, tmp / c.nombre); }, c.nombre);
    espera_error_espanol([&] { paquete::lee_entrada(zip, "word/document.xml"); }, c.nombre);
  }
  // A file that is not there is kept apart from a damaged one: any standard exception will do,
  // with no demand on its message.
  EXPECT_THROW(paquete::entradas(tmp / "no-existe.docx"), std::exception);
}

// ---- the package writer -----------------------------------------------------------------------

std::string azar_bytes(size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

using Entradas = std::vector<std::pair<std::string, std::string>>;

#ifndef _WIN32
// What Python's zipfile makes of an archive: for each entry, the name's bytes (as decoded by the
// reader and encoded back), the Unix mode, the MS-DOS directory bit and the system; "crc" or
// "fecha" when an entry fails its check or is not dated around now.
std::string visto_por_python(const fs::path& zip, const fs::path& carpeta) {
  // The reader decodes a name as UTF-8 when flag 0x800 is set and as cp437 otherwise; encoding it
  // back the same way recovers the raw bytes, even for names that are not valid text. The ten
  // minutes of tolerance leave room for the two-second steps of ZIP times and for a slow machine.
  static const char* programa = R"(
import datetime, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None:
        print("crc")
    ahora = datetime.datetime.now()
    for i in z.infolist():
        if abs((datetime.datetime(*i.date_time) - ahora).total_seconds()) > 600:
            print("fecha", i.date_time)
        nombre = i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
        print(nombre.hex(), oct(i.external_attr >> 16), i.external_attr & 0x10, i.create_system)
)";
  const fs::path salida = carpeta / "python.txt";
  // The text goes through a file because the helper gives back just the exit status. It is written
  // anew for each archive.
  EXPECT_EQ(util::ejecuta({"python3", "-c", programa, zip.string()}, salida), 0);
  return util::lee_bytes(salida);
}

// Builds the lines the script should print. For "b/" that is "622f 0o40755 16 3": the name in hex,
// a folder with mode 755, the directory bit 0x10, and system 3, which is Unix. Files have mode 644
// and no directory bit. As "crc" and "fecha" are not among these lines, either one makes the
// comparison fail.
std::string esperado_por_python(const Entradas& entradas) {
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (const auto& [nombre, datos] : entradas) {
    // The unsigned type matters: a byte above 0x7F in a signed char would be negative and index
    // outside the digits.
    for (unsigned char c : nombre) r += {hex[c >> 4], hex[c & 15]};
    r += nombre.back() == '/' ? " 0o40755 16 3\n" : " 0o100644 0 3\n";
  }
  return r;
}
#endif

// The archive as our own reader, the central directory, unzip and Python's zipfile see it.
void comprueba_archivo(const fs::path& zip, const Entradas& esperadas, bool comprimido, const fs::path& carpeta) {
  std::vector<std::string> nombres;
  for (const auto& [n, d] : esperadas) nombres.push_back(n);
  EXPECT_EQ(paquete::entradas(zip), nombres);
  const auto dir = util::directorio_zip(util::lee_bytes(zip));
  ASSERT_EQ(dir.size(), esperadas.size());
  for (size_t i = 0; i < dir.size(); ++i) {
    const auto& [nombre, datos] = esperadas[i];
    SCOPED_TRACE(nombre);
    const bool es_carpeta = nombre.back() == '/';
    if (!es_carpeta) {
      EXPECT_EQ(paquete::lee_entrada(zip, nombre), std::optional<std::string>(datos));
    }
    // Folders are stored even when the rest is compressed: there is nothing to compress, and an
    // empty DEFLATE stream would make them take up space.
    EXPECT_EQ(dir[i].metodo, comprimido && !es_carpeta ? 8 : 0);
    EXPECT_EQ(dir[i].tamano, datos.size());
    EXPECT_EQ(dir[i].crc, util::crc32(datos));
    bool ascii = true;
    for (unsigned char c : nombre) ascii = ascii && c < 0x80;
    // The UTF-8 flag may be set just where it is both needed and true. An ASCII name does without
    // it; "caf\xE9.txt" is not valid UTF-8, so flagging it would make readers reject or mangle the
    // name.
    EXPECT_EQ((dir[i].opciones & 0x800) != 0, !ascii && texto::es_utf8_valido(nombre));
  }
#ifndef _WIN32
  // unzip warns of an archive without entries with status 1.
  EXPECT_EQ(util::ejecuta({"unzip", "-tq", zip.string()}), esperadas.empty() ? 1 : 0);
  EXPECT_EQ(visto_por_python(zip, carpeta), esperado_por_python(esperadas));
#else
  (void)carpeta;  // neither unzip nor Python under Wine
#endif
}

TEST(Paquete, LoEscritoLoLeenNuestroLectorUnzipYPython) {
  CarpetaTemporal tmp;
  // Entries larger than the writer's output buffer: their headers are completed in the file.
  const Entradas grandes = {{"word/media/foto1.jpeg", azar_bytes(3 << 20, 1)},
                            {"word/document.xml", std::string(200000, 'w')},
                            {"word/media/foto2.png", azar_bytes(2 << 20, 2)},
                            {"docProps/app.xml", "<Properties/>"}};
  // From files in a folder.
  const auto de_carpeta = [&](const Entradas& e) {
    return [&tmp, e](const fs::path& zip) {
      // Named after the archive, so the cases do not find one another's files.
      const fs::path carpeta = tmp / (zip.stem().string() + ".parts");
      std::vector<std::string> lista;
      for (const auto& [n, d] : e) {
        lista.push_back(n);
        if (n.back() == '/') continue;
        // The files must be put where the packer will look, hence the same mapping as in
        // extraction and not a plain join.
        const fs::path ruta = paquete::ruta_entrada(carpeta, n);
        fs::create_directories(ruta.parent_path());
        util::escribe_bytes(ruta, d);
      }
      paquete::empaqueta(zip, carpeta, lista);
    };
  };
  // Unpacked and packed again with every other file written anew: the rest copied as stored.
  const auto reempaquetadas = [&](const Entradas& e) {
    return [&tmp, e](const fs::path& zip) {
      const fs::path origen = tmp / (zip.stem().string() + ".origen.zip");
      paquete::escribe(origen, e);
      paquete::Desempaquetado d(origen, tmp / (zip.stem().string() + ".parts"));
      for (size_t i = 0; i < e.size(); i += 2)
        if (e[i].first.back() != '/') d.escribe(e[i].first, e[i].second);
      d.empaqueta(zip);
    };
  };
  const auto muestra = util::fuentes() / "ejemplos" / "Oferta 412.docx";
  Entradas de_muestra;
  // The optional is dereferenced without a check because the name has just been listed by the same
  // package.
  for (const auto& n : paquete::entradas(muestra)) de_muestra.emplace_back(n, *paquete::lee_entrada(muestra, n));
  const auto escritas = [](const Entradas& e, bool sin_comprimir = false) {
    return [e, sin_comprimir](const fs::path& zip) { paquete::escribe(zip, e, sin_comprimir); };
  };

  // `esperadas` differs from the input in one row: for a repeated name `escribe` keeps the first
  // contents, "<uno/>". Packing from a folder gives the last, because there the later file has
  // replaced the earlier one.
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> escribe;
    Entradas esperadas;
    bool comprimido = true;
  } casos[] = {
      {"vacio", escritas({}), {}},
      {"carpetas", escritas({{"word/", ""}, {"word/media/", ""}, {"word/a.xml", "<a/>"}}),
       {{"word/", ""}, {"word/media/", ""}, {"word/a.xml", "<a/>"}}},
      {"sin_comprimir", escritas({{"b/", ""}, {"b/x.txt", std::string(5000, 'a')}}, true),
       {{"b/", ""}, {"b/x.txt", std::string(5000, 'a')}}, false},
      {"nombres", escritas({{"word/media/ñandú 😀.png", "p"}, {"caf\xE9.txt", "cp437"}, {"a.xml", "<a/>"}}),
       {{"word/media/ñandú 😀.png", "p"}, {"caf\xE9.txt", "cp437"}, {"a.xml", "<a/>"}}},
      {"fichero_vacio", de_carpeta({{"vacio.txt", ""}, {"b.xml", "<b/>"}}), {{"vacio.txt", ""}, {"b.xml", "<b/>"}}},
      {"repetido", escritas({{"a.xml", "<uno/>"}, {"b.xml", "<b/>"}, {"a.xml", "<dos/>"}}),
       {{"a.xml", "<uno/>"}, {"b.xml", "<b/>"}}},
      {"grandes", de_carpeta(grandes), grandes},
      {"muestra", de_carpeta(de_muestra), de_muestra},
      {"copiadas", reempaquetadas(grandes), grandes},
      {"copiada_vacia", reempaquetadas({{"b.xml", "<b/>"}, {"vacio.txt", ""}}), {{"b.xml", "<b/>"}, {"vacio.txt", ""}}},
      {"muestra_copiada", reempaquetadas(de_muestra), de_muestra},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path zip = tmp / (std::string(c.nombre) + ".zip");
    c.escribe(zip);
    comprueba_archivo(zip, c.esperadas, c.comprimido, tmp.ruta());
  }
  // An archive with no entries is just the end record: its 4-byte signature and 18 zero bytes, 22
  // in all.
  EXPECT_EQ(util::lee_bytes(tmp / "vacio.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// Packing again what was unpacked: an entry nobody wrote keeps the bytes the package stores, its
// CRC and its method, stored or compressed at any level; a written one is compressed anew from
// its file, wherever its name puts it.
TEST(Paquete, LoQueNadieEscribioSeCopiaComoEstaba) {
  CarpetaTemporal tmp;
  const std::string foto = azar_bytes(3 << 20, 3);  // beyond the writer's output buffer
  std::vector<util::EntradaCruda> crudas = {
      {"word/", ""},
      {"word/document.xml", "<w:document>" + std::string(5000, 'd') + "</w:document>"},
      {"word/media/foto.jpeg", foto},                              // stored: compressed anew
      {"word/styles.xml", "<styles>" + std::string(5000, 's') + "</styles>"},  // fastest level
      {"word/footer1.xml", "<ftr>" + std::string(3000, 'f') + "</ftr>"},
      {"r.xml", "<primero/>"},
      {"r.xml", "<ultimo/>"},  // the folder holds the last of a repeated name
      {"vacio.txt", ""},
  };
  // The photo and the folder are the ones left stored. An empty file is also marked for
  // compression, to see whether an empty stream is copied faithfully.
  for (auto& c : crudas) c.deflate = c.nombre != "word/media/foto.jpeg" && c.nombre.back() != '/';
  const std::string original = util::zip_crudo(crudas);
  util::escribe_bytes(tmp / "e.zip", original);
  const std::vector<std::string> escritas = {"word/document.xml", "word/footer1.xml"};
  const fs::path salida = tmp / "s.zip";
  {
    paquete::Desempaquetado d(tmp / "e.zip", tmp / "t");
    EXPECT_EQ(d.entradas(), paquete::entradas(tmp / "e.zip"));
    for (const auto& n : escritas) d.escribe(n, "<nuevo>" + n + "</nuevo>");
    // `escribe` puts the new contents in the folder at once and does not wait for packing; `ruta`
    // gives the place.
    EXPECT_EQ(util::lee_bytes(d.ruta("word/footer1.xml")), "<nuevo>word/footer1.xml</nuevo>");
    d.empaqueta(salida);
  }
  const std::string copia = util::lee_bytes(salida);
  const auto antes = util::directorio_zip(original), despues = util::directorio_zip(copia);
  ASSERT_EQ(despues.size(), antes.size() - 1);
  // Walks both directories side by side. Of the eight original entries seven come out: on reaching
  // the first "r.xml" `j` skips to the second, whose data are what the folder and the new package
  // hold. This needs the two to be neighbours in the table above.
  for (size_t i = 0, j = 0; i < despues.size(); ++i, ++j) {
    if (antes[j].nombre == "r.xml" && j + 1 < antes.size() && antes[j + 1].nombre == "r.xml") ++j;
    const auto& a = antes[j];
    const auto& b = despues[i];
    SCOPED_TRACE(b.nombre);
    ASSERT_EQ(b.nombre, a.nombre);
    if (std::find(escritas.begin(), escritas.end(), b.nombre) != escritas.end()) {
      EXPECT_EQ(b.metodo, 8);
      EXPECT_EQ(b.crc, util::crc32("<nuevo>" + b.nombre + "</nuevo>"));
      EXPECT_EQ(paquete::lee_entrada(salida, b.nombre), "<nuevo>" + b.nombre + "</nuevo>");
      continue;
    }
    EXPECT_EQ(b.crc, a.crc);
    EXPECT_EQ(b.tamano, a.tamano);
    // Data that came stored are compressed anew, so the method and the bytes change while checksum
    // and size do not. The size test leaves the folder out: it is stored too, but has nothing to
    // compress and stays at method 0.
    if (a.metodo == 0 && a.tamano > 0) {
      EXPECT_EQ(b.metodo, 8) << "lo guardado sin comprimir sale comprimido";
      continue;
    }
    EXPECT_EQ(b.metodo, a.metodo);
    EXPECT_EQ(b.comprimido, a.comprimido);
    // The decisive check: the compressed bytes themselves are equal. Compressing again could give
    // the right contents and still differ here, because the original streams were made at other
    // levels.
    EXPECT_EQ(util::datos_guardados(copia, b), util::datos_guardados(original, a));
  }
  EXPECT_EQ(paquete::lee_entrada(salida, "r.xml"), "<ultimo/>");
  EXPECT_EQ(paquete::lee_entrada(salida, "word/media/foto.jpeg"), foto);
#ifndef _WIN32
  EXPECT_EQ(util::ejecuta({"unzip", "-tq", salida.string()}), 0);
#endif
}

// Whatever fails on the way, the target keeps its old bytes and no temporary file is left.
TEST(Paquete, UnFalloAlEscribirDejaElDestinoComoEstaba) {
  CarpetaTemporal tmp;
  SinFallos limpia;
  const fs::path carpeta = tmp / "t", destino = tmp / "s.docx";
  fs::create_directories(carpeta);
  // Two MiB that do not compress, so part of the archive has already reached the disk when a later
  // step fails. That is the case where a half-written file could be left behind.
  util::escribe_bytes(carpeta / "grande.bin", azar_bytes(2 << 20, 3));  // flushed before the failure
  util::escribe_bytes(carpeta / "a.xml", "<a/>");
  const std::vector<std::string> lista = {"grande.bin", "a.xml"};
  util::escribe_bytes(carpeta / "enorme.bin", "");
  // 4 GiB is 4294967296, one more than a 32-bit size field can hold. The file has to exist before
  // it can be resized, hence the empty write above.
  fs::resize_file(carpeta / "enorme.bin", 4ull << 30);  // sparse: refused before a byte of it is read
  Entradas muchas;
  // The bound is inclusive, so this makes 65536 names, one more than the 16-bit entry count
  // allows. They are folders so that no data need be written.
  for (int i = 0; i <= 0xFFFF; ++i) muchas.emplace_back("d" + std::to_string(i) + "/", "");

  // Makes a check for one errno value. The whole error_code is compared, category included, so the
  // file layer must report in the generic category on every path tried here; callers can then tell
  // a full disk from a missing part.
  auto falla_con = [](int err) {
    return [err](const std::function<void()>& f) {
      try {
        f();
        ADD_FAILURE() << "no falló";
      } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::error_code(err, std::generic_category())) << e.what();
      }
    };
  };
  // A limit of the format is told to the user as a nucleo::Error with a fixed text, unlike the
  // system failures above, which arrive as filesystem_error.
  auto demasiado_grande = [](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE() << "no falló";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), paquete::DEMASIADO_GRANDE);
    }
  };
  // The list is captured by copy because it is a parameter; the paths are references to locals
  // that outlive the calls.
  auto empaqueta = [&](std::vector<std::string> l) { return [&, l] { paquete::empaqueta(destino, carpeta, l); }; };
  struct Caso {
    const char* nombre;
    // The three hooks are, in order: may this path be written, may this rename go ahead, and which
    // errno to raise for this path (0 for none). A null hook lets things pass. The first and third
    // are asked about the final name, not the temporary one, which is why the rows compare with
    // `destino`.
    ficheros::Fallos fallos;
    std::function<void()> escribe;
    std::function<void(const std::function<void()>&)> espera;
  } casos[] = {
      {"escritura", {[&](const fs::path& p) { return p != destino; }, nullptr, nullptr}, empaqueta(lista), falla_con(EIO)},
      {"disco_lleno", {nullptr, nullptr, [&](const fs::path& p) { return p == destino ? ENOSPC : 0; }}, empaqueta(lista),
       falla_con(ENOSPC)},
      {"renombrado", {nullptr, [](const fs::path&, const fs::path&) { return false; }, nullptr}, empaqueta(lista),
       falla_con(EIO)},
      {"falta_una_parte", {}, empaqueta({"grande.bin", "no/esta.xml", "a.xml"}), falla_con(ENOENT)},
      {"entrada_de_4_GiB", {}, empaqueta({"grande.bin", "enorme.bin"}), demasiado_grande},
      {"65536_entradas", {}, [&] { paquete::escribe(destino, muchas); }, demasiado_grande},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    util::escribe_bytes(destino, "antes");
    // Set after the old contents are written and removed before they are read back, so the faults
    // touch the call under test and nothing else.
    ficheros::pon_fallos(c.fallos);
    c.espera(c.escribe);
    ficheros::quita_fallos();
    EXPECT_EQ(util::lee_bytes(destino), "antes");
    std::set<std::string> quedan;
    for (const auto& e : fs::directory_iterator(tmp.ruta())) quedan.insert(e.path().filename().string());
    // Besides the old document and the source folder there must be nothing: the temporary file is
    // made next to the target, and this is where it would be seen.
    EXPECT_EQ(quedan, (std::set<std::string>{"s.docx", "t"}));
  }
  // The most entries an archive without ZIP64 holds.
  muchas.pop_back();
  paquete::escribe(destino, muchas);
  EXPECT_EQ(util::directorio_zip(util::lee_bytes(destino)).size(), 0xFFFFu);
}

// ---- xml --------------------------------------------------------------------------------------

constexpr const char* DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

TEST(Xml, ConservaBlancosComentariosEInstrucciones) {
  const std::string entrada =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<r xmlns:w=\"urn:w\">\n  <!-- nota -->\n  <?marca algo?>\n  <w:t> </w:t>\n  <w:t>\t</w:t>\n"
      "  <w:t>Pérez &amp; hijos</w:t>\n</r>";
  auto doc = xml::Documento::de_bytes(entrada, "prueba.xml");
  // The declaration is rewritten in a fixed form; everything inside the root must survive,
  // including elements that hold a single blank or tab, which a parser set to drop blank text
  // would lose.
  const std::string salida = doc.a_bytes();
  // `rfind` with position 0 looks only at the start, so this means "begins with".
  EXPECT_EQ(salida.rfind(DECL, 0), 0u) << salida;
  for (const char* trozo : {"<!-- nota -->", "<?marca algo?>", "<w:t> </w:t>", "<w:t>\t</w:t>", "\n  <w:t>",
                            "Pérez &amp; hijos"})
    EXPECT_NE(salida.find(trozo), std::string::npos) << trozo << " en\n" << salida;
  // Written, read and written again: the same bytes.
  EXPECT_EQ(xml::Documento::de_bytes(salida).a_bytes(), salida);

  // The file must hold the same bytes as the text in memory, so that there is one way of writing
  // and not two that may drift apart.
  CarpetaTemporal tmp;
  doc.guarda(tmp / "p.xml");
  EXPECT_EQ(util::lee_bytes(tmp / "p.xml"), salida);
  EXPECT_EQ(xml::Documento::de_fichero(tmp / "p.xml").a_bytes(), salida);
}

TEST(Xml, LaDeclaracionSiempreDiceStandaloneYes) {
  // Whatever the input declares, or if it declares nothing, the output is UTF-8 and standalone.
  // The last row is in Latin-1: its single byte E9 has to be converted to the two bytes of "é",
  // since changing the declaration alone would leave an invalid file.
  for (std::string entrada : {"<a/>", "<?xml version=\"1.0\"?><a/>",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><a/>",
                              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>"}) {
    const auto s = xml::Documento::de_bytes(entrada).a_bytes();
    EXPECT_EQ(s.rfind(DECL, 0), 0u) << s;
  }
  EXPECT_NE(xml::Documento::de_bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>").a_bytes().find("<a>é</a>"),
            std::string::npos);
}

TEST(Xml, XmlMalFormadoEsUnErrorQueNombraLaParte) {
  // Empty input, an unclosed element, crossed tags, two roots, no root at all, and a byte that is
  // not UTF-8. The message must name the part, because a package holds many and the user sees just
  // one file.
  for (std::string malo : {"", "<a>", "<a></b>", "<a/><b/>", "texto", "<a>\xff</a>"}) {
    try {
      xml::Documento::de_bytes(malo, "word/document.xml");
      ADD_FAILURE() << "aceptó " << testing::PrintToString(malo);
    } catch (const nucleo::Error& e) {
      EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
      EXPECT_NE(std::string(e.what()).find("word/document.xml"), std::string::npos) << e.what();
    }
  }
  CarpetaTemporal tmp;
  util::escribe_bytes(tmp / "malo.xml", "<a><b></a>");
  espera_error_espanol([&] { xml::Documento::de_fichero(tmp / "malo.xml"); }, "de_fichero");
}

TEST(Xml, NuncaLeeEntidadesExternasNiDtd) {
  CarpetaTemporal tmp;
  // The marker text stands in these two files alone, and not in the documents tried below. Finding
  // it in an output would prove that a file outside the document had been read.
  util::escribe_bytes(tmp / "secreto.txt", "SECRETO-7431");
  util::escribe_bytes(tmp / "dtd.dtd", "<!ENTITY x \"SECRETO-7431\">");
  const std::string archivo = "file://" + (tmp / "secreto.txt").string();
  const std::string casos[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + archivo + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + (tmp / "dtd.dtd").string() + "\"> %p;]><r>&x;</r>",
      "<!DOCTYPE r SYSTEM \"file://" + (tmp / "dtd.dtd").string() + "\"><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY e \"interno\">]><r>&e;</r>",
  };
  for (const auto& c : casos) {
    // Bytes and files are parsed by separate entry points, so each document goes through both: a
    // setting made in one could be absent from the other.
    for (int desde_fichero = 0; desde_fichero < 2; ++desde_fichero) {
      try {
        std::string salida;
        if (desde_fichero) {
          util::escribe_bytes(tmp / "p.xml", c);
          salida = xml::Documento::de_fichero(tmp / "p.xml").a_bytes();
        } else {
          salida = xml::Documento::de_bytes(c, "p.xml").a_bytes();
        }
        // Two outcomes are accepted here, refusing the document or parsing it without the marker.
        // The next test is the stricter one and asks for refusal.
        EXPECT_EQ(salida.find("SECRETO"), std::string::npos) << c;
      } catch (const nucleo::Error& e) {
        EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
      }
    }
  }
}

TEST(Xml, UnaParteConDoctypeSeRechaza) {
  // The declaration itself is enough to refuse a part, even one with no entities in it. That
  // decision needs no judgement about what the DOCTYPE contains.
  for (std::string parte : {"<!DOCTYPE r><r/>", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
                            "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>"})
    espera_error_espanol([&] { xml::Documento::de_bytes(parte, "word/document.xml"); }, parte);
}

TEST(Xml, UnaBombaDeEntidadesNoSeExpande) {
  std::string bomba = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"jajajajajajajajajaja\">";
  // Each level names the one below ten times, so ten levels ask for 10 to the 10th copies of l0
  // from a few hundred characters of input. The references are built as text and nothing is
  // expanded here.
  for (int i = 1; i <= 10; ++i) {
    bomba += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomba += "&l" + std::to_string(i - 1) + ";";
    bomba += "\">";
  }
  bomba += "]><l>&l10;</l>";
  try {
    const auto salida = xml::Documento::de_bytes(bomba, "bomba.xml").a_bytes();
    EXPECT_LT(salida.size(), 100000u);  // 10^10 repetitions were not written out
  } catch (const nucleo::Error& e) {
    EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
  }
}

// Names are compared by namespace and local part, never by prefix, which a document may choose
// freely. The second constant is the namespace that XML itself binds to the prefix "xml", so no
// document needs to declare it.
constexpr const char* NS_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* NS_XML = "http://www.w3.org/XML/1998/namespace";

TEST(Xml, BuscarRecorrerYCambiarElementos) {
  auto doc = xml::Documento::de_bytes(
      std::string("<w:document xmlns:w=\"") + NS_W + "\" xmlns:x=\"urn:otro\"><w:body><w:p><w:r><w:t>uno</w:t></w:r>"
      "<x:p/><w:r><w:t xml:space=\"preserve\"> dos</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
      "</w:body></w:document>");
  // A Nombre is a pair of namespace and local name. "x:p" in the text above has the same local
  // name as a paragraph but another namespace, and the counts below depend on its being left out.
  const xml::Nombre P{NS_W, "p"}, R{NS_W, "r"}, T{NS_W, "t"}, SPACE{NS_XML, "space"};
  auto raiz = doc.raiz();
  ASSERT_TRUE(xml::es(raiz, {NS_W, "document"}));
  auto body = xml::hijo(raiz, {NS_W, "body"});
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(xml::hijos(body).size(), 2u);
  EXPECT_EQ(xml::hijos(body, P).size(), 1u);                // only direct children
  EXPECT_EQ(xml::descendientes(raiz, P).size(), 2u);        // any depth; x:p is another name
  auto ts = xml::descendientes(raiz, T);
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(xml::texto(ts[0]), "uno");
  EXPECT_EQ(xml::texto(ts[1]), " dos");
  EXPECT_EQ(xml::local(ts[0]), "t");
  EXPECT_STREQ(xml::ns(ts[0]), NS_W);
  // Pointers are compared, not contents: the lookups hand out nodes of the tree itself, so a
  // change through one is seen through the others.
  EXPECT_EQ(xml::primer_descendiente(raiz, T), ts[0]);
  EXPECT_TRUE(xml::contiene(raiz, {NS_W, "tbl"}));
  EXPECT_FALSE(xml::contiene(raiz, {NS_W, "drawing"}));
  EXPECT_EQ(xml::hijo(body, {NS_W, "sectPr"}), nullptr);

  EXPECT_EQ(xml::atributo(ts[1], SPACE), std::optional<std::string>("preserve"));
  EXPECT_EQ(xml::atributo(ts[0], SPACE), std::nullopt);
  xml::quita_atributo(ts[1], SPACE);
  EXPECT_EQ(xml::atributo(ts[1], SPACE), std::nullopt);
  xml::pon_atributo(ts[0], SPACE, "preserve");
  xml::pon_atributo(ts[0], {nullptr, "id"}, "7");
  EXPECT_EQ(xml::atributo(ts[0], {nullptr, "id"}), std::optional<std::string>("7"));
  EXPECT_EQ(xml::atributo(ts[0], {NS_W, "id"}), std::nullopt);  // namespaced and plain are different names

  // Texts go in as text: no entity or markup is interpreted.
  xml::pon_texto(ts[0], "A&B <C> &amp;");
  EXPECT_EQ(xml::texto(ts[0]), "A&B <C> &amp;");
  // After "&amp;" is put in as text it has to be escaped on writing and come back as those five
  // characters. If the text were taken for markup it would return as a lone "&".
  auto vuelta = xml::Documento::de_bytes(doc.a_bytes());
  EXPECT_EQ(xml::texto(xml::primer_descendiente(vuelta.raiz(), T)), "A&B <C> &amp;");

  // New elements take the document's prefix.
  auto jc = xml::crea(raiz, {NS_W, "jc"});
  xml::pon_atributo(jc, {NS_W, "val"}, "both");
  // Step by step from r, p, r: jc goes first, b right after it, i right before it, and u at the
  // end, giving i, jc, b, r, p, r, u. The "p" in the middle is the element of the other namespace,
  // since the list shows local names alone.
  auto p = xml::hijos(body, P)[0];
  xml::inserta_primero(p, jc);
  auto b = xml::crea(raiz, {NS_W, "b"});
  xml::inserta_despues(jc, b);
  auto i = xml::crea(raiz, {NS_W, "i"});
  xml::inserta_antes(jc, i);
  auto fin = xml::crea(raiz, {NS_W, "u"});
  xml::anade_hijo(p, fin);
  std::vector<std::string> nombres;
  for (auto h : xml::hijos(p)) nombres.push_back(xml::local(h));
  EXPECT_EQ(nombres, (std::vector<std::string>{"i", "jc", "b", "r", "p", "r", "u"}));
  EXPECT_NE(doc.a_bytes().find("<w:jc w:val=\"both\"/>"), std::string::npos) << doc.a_bytes();

  // A namespace the document does not declare gets declared.
  auto otro = xml::crea(raiz, {"urn:nuevo", "cosa"});
  xml::anade_hijo(p, otro);
  // Reading the text again is what proves the declaration was written out: in memory the element
  // would know its namespace even if the output lacked it.
  auto releido = xml::Documento::de_bytes(doc.a_bytes());
  EXPECT_EQ(xml::descendientes(releido.raiz(), {"urn:nuevo", "cosa"}).size(), 1u);

  // A copy is deep and detached; a detached node stays readable.
  auto copia = xml::copia(p);
  EXPECT_EQ(copia->parent, nullptr);
  EXPECT_EQ(xml::descendientes(copia, T).size(), 2u);
  xml::anade_hijo(body, copia);
  EXPECT_EQ(xml::hijos(body, P).size(), 2u);
  // Detaching unlinks the node but does not free it, so its subtree can still be read or put
  // elsewhere. The paragraph goes from two runs to one.
  auto r0 = xml::hijos(p, R)[0];
  xml::desengancha(r0);
  EXPECT_EQ(xml::hijos(p, R).size(), 1u);
  EXPECT_EQ(xml::texto(xml::primer_descendiente(r0, T)), "A&B <C> &amp;");
}

TEST(Xml, DocumentosQueSeMueven) {
  auto a = xml::Documento::de_bytes("<a><b/></a>");
  // The tree has a single owner that changes hands. A document that was moved from may be assigned
  // again, as `a` is on the line after next, and assigning over a full one replaces its tree.
  xml::Documento b = std::move(a);
  EXPECT_EQ(xml::local(b.raiz()), "a");
  a = xml::Documento::de_bytes("<c/>");
  EXPECT_EQ(xml::local(a.raiz()), "c");
  a = std::move(b);
  EXPECT_EQ(xml::local(a.raiz()), "a");
}

// ---- json -------------------------------------------------------------------------------------

// A file for a secret: in a new folder of its own that only the user can open, created
// exclusively, gone with the object. Two at once never share a folder.
TEST(Ficheros, DireccionDeUnFichero) {
#ifdef _WIN32
  const std::string raiz = "C:/", prefijo = "file:///C:/";
#else
  const std::string raiz = "/", prefijo = "file:///";
#endif
  // Bytes outside the unreserved characters are written as "%" and two hex digits of their UTF-8
  // form, so ñ becomes %C3%B1. "#" and "?" need it most, as they would otherwise start a fragment
  // or a query and cut the file name short. The last row shows that "." and ".." are resolved
  // first.
  struct Caso {
    std::string ruta, direccion;
  } casos[] = {
      {raiz + "Ofertas/Oferta 412.docx", prefijo + "Ofertas/Oferta%20412.docx"},
      {raiz + "año/a#b?c%d.pdf", prefijo + "a%C3%B1o/a%23b%3Fc%25d.pdf"},
      {raiz + "a/./b/../c~_-.txt", prefijo + "a/c~_-.txt"},
  };
  for (const auto& c : casos) EXPECT_EQ(ficheros::direccion_de(ficheros::ruta_de(c.ruta)), c.direccion) << c.ruta;
}

TEST(Ficheros, FicheroPrivado) {
  // Declared outside the block, so that the path can still be checked once the objects that owned
  // it are gone.
  fs::path ruta;
  {
    ficheros::FicheroPrivado uno("inicio.html", "secreto");
    // The same file name while the first is alive: they can coexist because the folder differs,
    // not the name.
    ficheros::FicheroPrivado otro("inicio.html", "otro");
    ruta = uno.ruta();
    EXPECT_EQ(ruta.filename(), "inicio.html");
    EXPECT_NE(ruta.parent_path(), otro.ruta().parent_path());
    EXPECT_EQ(ficheros::lee(ruta), "secreto");
    EXPECT_EQ(ficheros::lee(otro.ruta()), "otro");
#ifdef _WIN32
    // Under the user's local application data, and nobody but the user let in (and SYSTEM,
    // which Wine, keeping no access lists of its own, reports for every file it makes).
    wchar_t local[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    EXPECT_EQ(ruta.parent_path().parent_path(), fs::path(local) / L"Quillora");
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD n = 0;
    // The first call has no buffer and is there for the size it leaves in `n`; its failure is
    // expected and so not checked. The second call fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<BYTE> usuario(n);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, usuario.data(), n, &n));
    CloseHandle(token);
    // Points into `usuario`, so that vector must not be resized or destroyed while the identifier
    // is in use.
    PSID yo = reinterpret_cast<TOKEN_USER*>(usuario.data())->User.Sid;
    PSID sistema = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &sistema));
    for (const fs::path& p : {ruta, ruta.parent_path()}) {
      // The list is a pointer into the descriptor and is not freed by itself: the LocalFree of
      // `sd` at the end of the loop releases both, after the last use of the list.
      PACL dacl = nullptr;
      PSECURITY_DESCRIPTOR sd = nullptr;
      ASSERT_EQ(GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, &sd),
                DWORD(ERROR_SUCCESS))
          << p;
      ASSERT_NE(dacl, nullptr) << p;  // a missing list would let everyone in
      bool usuario_dentro = false;
      for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        PSID quien = reinterpret_cast<PSID>(&ace->SidStart);
        LPWSTR texto = nullptr;
        ConvertSidToStringSidW(quien, &texto);
        // Entries that deny access cannot let a stranger in, so just the ones that allow it are
        // compared. The user must also turn up in at least one, or the file would be closed to its
        // own owner.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
          EXPECT_TRUE(EqualSid(quien, yo) || EqualSid(quien, sistema)) << p << ": " << fs::path(texto ? texto : L"?");
          usuario_dentro |= EqualSid(quien, yo) != FALSE;
        }
        LocalFree(texto);
      }
      EXPECT_TRUE(usuario_dentro) << p;
      LocalFree(sd);
    }
    LocalFree(sistema);
#else
    struct stat st{};
    // lstat does not follow links, so a symbolic link in place of the folder or the file would be
    // noticed. The mask 07777 keeps the setuid, setgid and sticky bits as well: the mode has to be
    // exactly 0700 here and 0600 for the file.
    ASSERT_EQ(lstat(ruta.parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    ASSERT_EQ(lstat(ruta.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  }
  // The folder must go along with the file; one left behind for each secret would pile up.
  EXPECT_FALSE(fs::exists(ruta));
  EXPECT_FALSE(fs::exists(ruta.parent_path()));
}

TEST(JsonArchivos, FormatoDelSistema) {
  Json v = Json::object();
  v["logo_cm"] = 3.5;
  v["comerciales"] = {{"J. Pérez", "Juan Pérez"}};
  v["lista"] = Json::array({1, 2});
  v["vacío"] = Json::object();
  const std::string esperado =
      "{\n  \"logo_cm\": 3.5,\n  \"comerciales\": {\n    \"J. Pérez\": \"Juan Pérez\"\n  },\n"
      "  \"lista\": [\n    1,\n    2\n  ],\n  \"vacío\": {}\n}";
  EXPECT_EQ(json::escribe(v), esperado);
  // Editors may put a byte order mark in front, and it is skipped on reading. The value must equal
  // the original, with "logo_cm" first although "comerciales" comes before it in the alphabet.
  EXPECT_EQ(json::lee("\xEF\xBB\xBF" + esperado), v);
  EXPECT_EQ(json::lee(esperado).begin().key(), "logo_cm");  // member order kept
  EXPECT_ANY_THROW(json::lee("{\"a\": "));
  // A whole number and one with a decimal point keep different types, so a file read and written
  // again does not turn 3 into 3.0.
  EXPECT_TRUE(json::lee("3").is_number_integer());
  EXPECT_TRUE(json::lee("3.0").is_number_float());
}

// Nesting is bounded before anything is built: at the limit a document reads, one level past
// it or 100 000 levels down it is bad JSON. Brackets inside texts are not nesting.
TEST(JsonArchivos, ProfundidadAcotada) {
  // Builds a text of `n` openings, the middle and `n` closings. The mixed row opens two levels in
  // each round, an array and an object, and so asks for half as many rounds.
  auto hondo = [](int n, const std::string& abre, const std::string& medio, const std::string& cierra) {
    std::string t;
    for (int i = 0; i < n; ++i) t += abre;
    t += medio;
    for (int i = 0; i < n; ++i) t += cierra;
    return t;
  };
  const int max = json::PROFUNDIDAD_MAX;
  struct Caso {
    const char* que;
    std::string texto;
    bool se_lee;
  };
  // A scan that counts brackets has to know when it is inside a text. In the row with the escaped
  // quote, taking that quote for the end of the text would turn the 600 braces after it into
  // levels.
  const Caso casos[] = {
      {"listas en el limite", hondo(max, "[", "", "]"), true},
      {"objetos en el limite", hondo(max, "{\"a\":", "1", "}"), true},
      {"mezcla en el limite", hondo(max / 2, "[{\"a\":", "1", "}]"), true},
      {"una lista de mas", hondo(max + 1, "[", "", "]"), false},
      {"un objeto de mas", hondo(max + 1, "{\"a\":", "1", "}"), false},
      {"100 000 listas", hondo(100000, "[", "", "]"), false},
      {"100 000 objetos", hondo(100000, "{\"a\":", "1", "}"), false},
      {"100 000 listas sin cerrar", std::string(100000, '['), false},
      {"corchetes dentro de un texto", "[\"" + std::string(100000, '[') + "\"]", true},
      {"comilla escapada y corchetes despues", "[\"\\\"" + std::string(600, '{') + "\"]", true},
      {"cierres sueltos no dan margen", std::string(600, ']') + hondo(max + 1, "[", "", "]"), false},
  };
  for (const auto& c : casos) {
    if (c.se_lee)
      EXPECT_NO_THROW(json::lee(c.texto)) << c.que;
    else
      EXPECT_THROW(json::lee(c.texto), Json::parse_error) << c.que;
  }
}

TEST(JsonArchivos, VerdadDeUnValor) {
  // The rule is Python's: false, zero of either type, the empty text, null and empty containers
  // are false, the rest is true. Contents do not matter: "no", an array holding 0 and an object
  // whose member is false all count as true.
  struct Caso {
    Json v;
    bool verdad;
  } casos[] = {{false, false}, {0, false},   {0.0, false}, {"", false},         {nullptr, false},
               {Json::array(), false},       {Json::object(), false},          {true, true},
               {1, true},     {-1, true},    {0.5, true},  {"no", true},       {Json::array({0}), true},
               {Json{{"a", false}}, true}};
  for (const auto& c : casos) EXPECT_EQ(json::verdad(c.v), c.verdad) << c.v.dump();
  EXPECT_EQ(json::texto_o_vacio("x"), "x");
  // A value of another type gives the empty text and not "3": nothing is converted, so a setting
  // of the wrong type is treated as missing.
  EXPECT_EQ(json::texto_o_vacio(3), "");
  EXPECT_EQ(json::texto_o_vacio(nullptr), "");
}

// ---- ficheros ---------------------------------------------------------------------------------

TEST(Ficheros, EscrituraAtomicaQueFallaDejaElFicheroAnterior) {
  CarpetaTemporal tmp;
  const auto ruta = tmp / "estado.json";
  ficheros::escribe_atomico(ruta, "viejo");
  ASSERT_EQ(util::lee_bytes(ruta), "viejo");
  SinFallos limpia;
  // The two moments at which an atomic write can fail: while the new contents are being written
  // and when they are renamed over the old file. In both the name must go on leading to the
  // complete old contents.
  struct Caso {
    const char* nombre;
    ficheros::Fallos fallos;
  } casos[] = {
      {"escritura", {[](const fs::path&) { return false; }, nullptr}},
      {"renombrado", {nullptr, [](const fs::path&, const fs::path&) { return false; }}},
  };
  for (auto& c : casos) {
    ficheros::pon_fallos(c.fallos);
    EXPECT_ANY_THROW(ficheros::escribe_atomico(ruta, "nuevo que no debe quedar")) << c.nombre;
    ficheros::quita_fallos();
    EXPECT_EQ(util::lee_bytes(ruta), "viejo") << c.nombre;
  }
  // With the hooks gone the same call succeeds, which shows that the failures above came from them
  // and left nothing behind that blocks later writes.
  ficheros::escribe_atomico(ruta, "nuevo");
  EXPECT_EQ(util::lee_bytes(ruta), "nuevo");
}

// A write at an offset changes bytes already written and leaves the next piece at the end.
TEST(Ficheros, EscribirEnUnaPosicionNoMueveElFinal) {
  CarpetaTemporal tmp;
  ficheros::Escritor f(tmp / "a.bin");
  // By steps: "abcdef", then "aXYdef", then "aXYdefgh", and at last "aXYdefgH". If writing at 1
  // had moved the end, "gh" would have landed at 3, on top of "de". Packing relies on this to
  // complete the headers of entries already flushed.
  f.escribe("abcdef");
  f.escribe_en(1, "XY");
  f.escribe("gh");
  f.escribe_en(7, "H");
  // Closed before reading, since pieces may still be waiting in the writer's buffer.
  f.cierra();
  EXPECT_EQ(util::lee_bytes(tmp / "a.bin"), "aXYdefgH");
}

TEST(Ficheros, LecturaBomYTemporales) {
  CarpetaTemporal tmp;
  // The null in the middle shows that contents are read by length and not up to the first zero
  // byte.
  util::escribe_bytes(tmp / "a.txt", std::string("x\0y", 3));
  EXPECT_EQ(ficheros::lee(tmp / "a.txt"), std::string("x\0y", 3));
  EXPECT_THROW(ficheros::lee(tmp / "no-existe.txt"), fs::filesystem_error);
  EXPECT_EQ(ficheros::sin_bom("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(ficheros::sin_bom("{}"), "{}");
  ficheros::escribe(tmp / "b.txt", "largo largo");
  // A shorter text over a longer one: without truncation the tail of the old contents would remain
  // after "corto".
  ficheros::escribe(tmp / "b.txt", "corto");
  EXPECT_EQ(util::lee_bytes(tmp / "b.txt"), "corto");
  // Two calls with one ending give two names. They are removed below with an error_code, so a file
  // that is not there does not upset the test.
  const auto t1 = ficheros::temporal(".jpg"), t2 = ficheros::temporal(".jpg");
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t1.extension(), ".jpg");
  std::error_code ec;
  fs::remove(t1, ec), fs::remove(t2, ec);
}

// The main part is what the package's officeDocument relationship names, when that entry is
// in the package; anything else falls back to word/document.xml.
TEST(Paquete, LaPartePrincipalPorLasRelaciones) {
  auto rels = [](const std::string& relacion) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + relacion +
           "</Relationships>";
  };
  const std::string T = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  const std::string S = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
  // "Document2" is spelled with a capital here and without one in several targets: the match
  // ignores case and the answer is the package's own spelling, which is what reading the entry
  // needs.
  const std::vector<std::string> lista = {"[Content_Types].xml", "_rels/.rels", "word/Document2.xml", "word/document.xml"};
  // The relationship type is compared whole, in its transitional and its strict form, so one more
  // letter at the end makes it another type. A leading slash is accepted and ".." is resolved. An
  // external target, a missing part or relations that cannot be parsed lead to the default and not
  // to an error.
  struct Caso {
    const char* nombre;
    std::optional<std::string> relaciones;
    std::string principal;
  } casos[] = {
      {"sin relaciones", std::nullopt, "word/document.xml"},
      {"transicional", rels("<Relationship Id=\"r\" Type=\"" + T + "\" Target=\"word/document2.xml\"/>"),
       "word/Document2.xml"},
      {"estricto, con /", rels("<Relationship Id=\"r\" Type=\"" + S + "\" Target=\"/word/Document2.xml\"/>"),
       "word/Document2.xml"},
      {"con .. que se resuelve", rels("<Relationship Id=\"r\" Type=\"" + T + "\" Target=\"x/../word/document2.xml\"/>"),
       "word/Document2.xml"},
      {"externa", rels("<Relationship Id=\"r\" Type=\"" + T + "\" Target=\"word/document2.xml\" TargetMode=\"External\"/>"),
       "word/document.xml"},
      {"a una parte que falta", rels("<Relationship Id=\"r\" Type=\"" + T + "\" Target=\"word/nada.xml\"/>"),
       "word/document.xml"},
      {"de otro tipo", rels("<Relationship Id=\"r\" Type=\"" + T + "x\" Target=\"word/document2.xml\"/>"),
       "word/document.xml"},
      {"relaciones que no son XML", std::string("<Relationships"), "word/document.xml"},
      {"relaciones con DOCTYPE", "<!DOCTYPE x>" + rels(""), "word/document.xml"},
  };
  for (const auto& c : casos) EXPECT_EQ(paquete::parte_principal(lista, c.relaciones), c.principal) << c.nombre;
  // The relations of a part are in a "_rels" folder beside it, under the part's full name plus
  // ".rels"; for a part at the root no folder comes before "_rels".
  EXPECT_EQ(paquete::relaciones_de("word/document2.xml"), "word/_rels/document2.xml.rels");
  EXPECT_EQ(paquete::relaciones_de("documento.xml"), "_rels/documento.xml.rels");
}

// The output name is taken in one step: of many threads racing for one name, one wins.
TEST(Ficheros, CrearNuevoLoGanaUnoSolo) {
  CarpetaTemporal tmp;
  const fs::path ruta = tmp / "Oferta - LIMPIO.docx";
  std::atomic<int> ganados{0};
  std::vector<std::thread> hilos;
  // Looking first and creating afterwards would leave a gap in which two threads both find the
  // name free. The count can be 1 only if checking and creating are a single operation of the
  // system.
  for (int i = 0; i < 16; ++i) hilos.emplace_back([&] { ganados += ficheros::crea_nuevo(ruta) ? 1 : 0; });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(ganados, 1);
  EXPECT_EQ(fs::file_size(ruta), 0u);
  // false means that something already has the name, whatever it is: a file, a folder or a link.
  fs::create_directory(tmp / "carpeta");
  EXPECT_FALSE(ficheros::crea_nuevo(tmp / "carpeta"));
  std::error_code ec;
  fs::create_symlink(tmp / "no-existe", tmp / "enlace", ec);  // a dangling link takes the name too
  // Making links can need a privilege, on Windows for example; where it is refused this part is
  // skipped and the test does not fail.
  if (!ec) {
    EXPECT_FALSE(ficheros::crea_nuevo(tmp / "enlace"));
    // Creating through the link would have made its target appear, a file in a place nobody asked
    // for.
    EXPECT_FALSE(fs::exists(tmp / "no-existe"));
  }
  // A missing parent folder is not "name taken". If it gave false, a caller that tries one name
  // after another would never end, so it is an exception.
  EXPECT_THROW(ficheros::crea_nuevo(tmp / "falta" / "x.docx"), fs::filesystem_error);
}

// Our texts are UTF-8; a path made from one and turned back is the same text, on every system.
TEST(Ficheros, RutasUtf8IdaYVuelta) {
  for (std::string t : {"Oferta 412.docx", "Presupuestos/Año 2025/Ñandú – copia.docx", "😀 fuera del plano básico.docx",
                        "ação çñ ü.docx"}) {
    const fs::path r = ficheros::ruta_de(t);
    EXPECT_EQ(ficheros::texto_de(r), t);
    // For a text with no slash `rfind` gives npos, and npos + 1 wraps round to 0, so the whole
    // text is compared.
    EXPECT_EQ(ficheros::texto_de(r.filename()), t.substr(t.rfind('/') + 1));
  }
}

// Names with ñ, accents and characters outside the BMP, in a folder deeper than the 260
// characters of an ordinary Windows path: every file operation of the core, and a package
// extracted and packed there.
TEST(Ficheros, RutasLargasYNoAscii) {
  CarpetaTemporal tmp;
  fs::path hondo = tmp.ruta() / ficheros::ruta_de("Presupuestos de la campaña");
  while (hondo.native().size() < 300) hondo /= ficheros::ruta_de("subcarpeta con acentos áéíóú y 😀");
  // Calls made straight to std::filesystem need para_sistema to get past the Windows limit. The
  // functions of `ficheros` and `paquete` are given the plain path below, so they have to cope
  // with long ones by themselves.
  fs::create_directories(ficheros::para_sistema(hondo));
  const fs::path ruta = hondo / ficheros::ruta_de("estado ñ.json");
  ASSERT_GT(ficheros::texto_de(ruta).size(), 260u);
  ficheros::escribe_atomico(ruta, "uno");
  // The second write finds the file already there, so it is the replacing rename that is tried on
  // a long path.
  ficheros::escribe_atomico(ruta, "dos");
  EXPECT_EQ(ficheros::lee(ruta), "dos");
  ficheros::escribe(hondo / "b.txt", "tres");
  EXPECT_EQ(ficheros::lee(hondo / "b.txt"), "tres");
  { ficheros::Cerrojo c(hondo / "estado.json.lock"); }
  EXPECT_FALSE(ficheros::identidad(ruta).empty());
  ficheros::sincroniza(ruta);

  util::escribe_bytes(tmp / "e.zip", util::zip_crudo({{"word/document.xml", "<d/>"}, {"word/media/ñ😀.png", "p"}}));
  const fs::path carpeta = hondo / "Oferta - LIMPIO.docx.parts";
  fs::create_directories(ficheros::para_sistema(carpeta));
  const auto lista = paquete::extrae(tmp / "e.zip", carpeta);
  EXPECT_EQ(ficheros::lee(paquete::ruta_entrada(carpeta, "word/media/ñ😀.png")), "p");
  const fs::path salida = hondo / ficheros::ruta_de("Oferta ñ - LIMPIO.docx");
  paquete::empaqueta(salida, carpeta, lista);
  EXPECT_EQ(paquete::lee_entrada(salida, "word/media/ñ😀.png"), std::optional<std::string>("p"));
  // Changes one entry of a package in its place. The new version too must be written under the
  // long folder before it takes the old name.
  paquete::reescribe(salida, {{"word/document.xml", "<e/>"}});
  EXPECT_EQ(paquete::lee_entrada(salida, "word/document.xml"), std::optional<std::string>("<e/>"));

  // Removal has to reach down through the same long paths; the check after it looks for the
  // deepest file.
  ficheros::borra_todo(tmp.ruta() / ficheros::ruta_de("Presupuestos de la campaña"));
  EXPECT_FALSE(fs::exists(ficheros::para_sistema(ruta)));
}

// The files a user may open in an editor end their lines the platform's way; the JSON and
// list readers take either ending on every system.
TEST(Ficheros, FinDeLineaDelSistema) {
#ifdef _WIN32
  EXPECT_EQ(ficheros::FIN_LINEA, "\r\n");
#else
  EXPECT_EQ(ficheros::FIN_LINEA, "\n");
#endif
  const std::string fin(ficheros::FIN_LINEA);
  // Just the line breaks change; a text without any comes back as it was, and nothing is added at
  // the end.
  EXPECT_EQ(ficheros::con_fin_de_linea("{\n  \"a\": 1\n}"), "{" + fin + "  \"a\": 1" + fin + "}");
  EXPECT_EQ(ficheros::con_fin_de_linea("sin salto"), "sin salto");
  for (const char* f : {"\n", "\r\n"}) {
    std::string texto = std::string("{") + f + "  \"clave\": \"valor\"," + f + "  \"n\": [1, 2]" + f + "}";
    EXPECT_EQ(json::lee(texto), Json({{"clave", "valor"}, {"n", {1, 2}}})) << (f[0] == '\r' ? "CR LF" : "LF");
  }
}

// Whether the system refused access, told apart from the other failures; on Windows also a
// file another program holds (how a document open in Word shows), and libzip's codes for it.
TEST(Ficheros, AccesoNegado) {
  // error_de_biblioteca turns the number a library reports into an error_code: an errno value as
  // it is, and on Windows also a system code raised by 10000, as the last row has it.
  // acceso_negado then works on either origin.
  struct Caso {
    std::error_code ec;
    bool negado;
  } casos[] = {
      {std::make_error_code(std::errc::permission_denied), true},
      {std::make_error_code(std::errc::operation_not_permitted), true},
      {std::make_error_code(std::errc::no_such_file_or_directory), false},
      {ficheros::error_de_biblioteca(EACCES), true},
      {ficheros::error_de_biblioteca(ENOENT), false},
#ifdef _WIN32
      {std::error_code(ERROR_SHARING_VIOLATION, std::system_category()), true},
      {std::error_code(ERROR_LOCK_VIOLATION, std::system_category()), true},
      {std::error_code(ERROR_ACCESS_DENIED, std::system_category()), true},
      {std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()), false},
      {ficheros::error_de_biblioteca(10000 + ERROR_SHARING_VIOLATION), true},
#endif
  };
  for (const auto& c : casos) EXPECT_EQ(ficheros::acceso_negado(c.ec), c.negado) << c.ec.message();
  // Compared with a portable condition, so callers can ask for "no such file" without knowing
  // which category the code came in.
  EXPECT_TRUE(ficheros::error_de_biblioteca(ENOENT) == std::errc::no_such_file_or_directory);
}

#ifdef _WIN32
// Holds a file open as an antivirus, the search indexer or Word does: reading and writing
// shared, deleting (and so renaming over it) not.
class Retenido {
 public:
  // Opening can fail without an exception, so `abierto` must be asked before relying on the hold.
  // Leaving FILE_SHARE_DELETE out of the sharing flags is what makes Windows refuse to replace the
  // file while the handle is open.
  explicit Retenido(const fs::path& ruta)
      : h_(CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr)) {}
  ~Retenido() { suelta(); }
  bool abierto() const { return h_ != INVALID_HANDLE_VALUE; }
  // May be called more than once: the handle is marked invalid after closing, so the destructor
  // does not close it a second time.
  void suelta() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};
#endif

// On Windows a rename over a file that another program holds fails until it lets go: a hold
// of a moment is waited out, a long one ends in an error that says access was refused, and the
// previous file stays. POSIX renames are not stopped by open files.
TEST(Ficheros, RenombrarSobreUnFicheroRetenido) {
#ifndef _WIN32
  GTEST_SKIP() << "solo Windows: aquí un fichero abierto no impide renombrar encima";
#else
  CarpetaTemporal tmp;
  const auto ruta = tmp / "estado.json";
  ficheros::escribe_atomico(ruta, "viejo");
  // The order of the rows matters: the second expects to find "nuevo", which the first one wrote.
  // Its hour is not waited for, as the releasing thread is started just for the row that should
  // succeed.
  struct Caso {
    const char* nombre;
    std::chrono::milliseconds retencion;  // how long the other program holds the file
    bool sale_bien;
  } casos[] = {{"un momento", std::chrono::milliseconds(150), true}, {"mucho rato", std::chrono::hours(1), false}};
  for (const auto& c : casos) {
    // The limit is far from the hold in both rows, so a slow machine does not change the result:
    // 10 s of patience against a hold of 150 ms, and 300 ms against one that does not end until
    // the test lets go.
    ficheros::pon_espera_renombrar(c.sale_bien ? std::chrono::seconds(10) : std::chrono::milliseconds(300));
    Retenido r(ruta);
    ASSERT_TRUE(r.abierto()) << c.nombre;
    std::thread soltar;
    if (c.sale_bien)
      soltar = std::thread([&] {
        std::this_thread::sleep_for(c.retencion);  // the other program's own pace
        r.suelta();
      });
    if (c.sale_bien) {
      EXPECT_NO_THROW(ficheros::escribe_atomico(ruta, "nuevo")) << c.nombre;
      // Joined before the hold goes out of scope, since the thread uses it by reference;
      // destroying a thread that was not joined would end the program.
      soltar.join();
      EXPECT_EQ(util::lee_bytes(ruta), "nuevo") << c.nombre;
    } else {
      try {
        ficheros::escribe_atomico(ruta, "no debe quedar");
        ADD_FAILURE() << c.nombre << ": no falló";
      } catch (const fs::filesystem_error& e) {
        EXPECT_TRUE(ficheros::acceso_negado(e.code())) << e.what();
      }
      // The write has already failed here; the hold ends and the file must still have what the
      // first row left.
      r.suelta();
      EXPECT_EQ(util::lee_bytes(ruta), "nuevo") << c.nombre;
    }
  }
  // The wait is a setting of the whole process, so it is set again for the tests that follow.
  ficheros::pon_espera_renombrar(std::chrono::seconds(2));
#endif
}

}  // namespace

#ifndef _WIN32
TEST(Modulos, UnModuloQueFaltaOEstaRotoDaSuMotivo) {
  CarpetaTemporal tmp;
  const fs::path binarios = QUILLORA_BINARIOS;
  struct Caso {
    const char* que;
    std::function<void()> prepara;
    std::string motivo;
  };
  // Three different reasons for one failure, each with its own text: the file is missing, it is
  // not a library, or it is a library that is not the module asked for. For the last, another real
  // module is copied under the expected name, so loading works and the check after it has to
  // notice.
  const Caso casos[] = {
      {"missing", [] {}, "no puedo preparar fotos: no encuentro el módulo de imágenes (quillora-imagen.so)"},
      {"not a library", [&] { util::escribe_bytes(tmp / "quillora-imagen.so", "esto no es una biblioteca"); },
       "no puedo preparar fotos: el módulo de imágenes (quillora-imagen.so) está dañado"},
      {"another module", [&] { fs::copy_file(binarios / "quillora-http.so", tmp / "quillora-imagen.so"); },
       "no puedo preparar fotos: el módulo de imágenes (quillora-imagen.so) no es de esta versión del programa"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // Takes away what the previous row left; copying a file over an existing one would throw.
    fs::remove(tmp / "quillora-imagen.so");
    c.prepara();
    // Narrows the search to the temporary folder. Otherwise the good module beside the program
    // would be found and no row would fail.
    modulo::busca_solo_en(tmp.ruta());
    try {
      // The photo does not exist either, but the module is needed first and so its absence is what
      // gets reported.
      imagen::abre(tmp / "foto.jpg");
      ADD_FAILURE() << "sin fallo";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.motivo);
    }
  }
  // Without its module the server is a transport failure of its own kind (nothing is sent).
  http::Respuesta r = http::get("no es una direccion", {}, 1);
  EXPECT_EQ(r.fallo, http::SIN_MODULO);
  EXPECT_EQ(r.estado, 0);
  // An empty path undoes the restriction, which is global and would otherwise reach later tests.
  // The same address then gives a different failure, DIRECCION, which shows that the module was
  // loaded after an earlier attempt without it.
  modulo::busca_solo_en({});
  // Found again beside the program, whose libcurl judges the address.
  EXPECT_EQ(http::get("no es una direccion", {}, 1).fallo, http::DIRECCION);
}
#endif
