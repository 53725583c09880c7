// The glued-word splitter: the cases of its rules, the brand data, random texts, and how well
// the factory vocabulary finds the glue points of realistic technical-sheet text.
#include <gtest/gtest.h>

#include "fixtures/util.hpp"

#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"

using namespace nucleo;
using namespace nucleo::limpiar;
using texto::a_u32;
using texto::a_utf8;

namespace {

// A text written with its expected split points as marks: [s] space, [b] break, [b2] blank line.
struct Marcado {
  std::u32string texto;
  // Each position is the offset in texto, in code points, of the first character after the cut.
  std::vector<PuntoCorte> puntos;
};

// Strips the marks and records where they stood: "El motor[b2]CABINA" gives the text "El
// motorCABINA" and the point {8, "break2"}. Every '[' needs its ']', since the loop resumes right
// after the closing bracket, and a literal '[' cannot be written in a case.
Marcado lee_marcas(std::string_view con_marcas) {
  Marcado m;
  const std::u32string s = a_u32(con_marcas);
  for (size_t i = 0; i < s.size();) {
    if (s[i] == U'[') {
      const size_t f = s.find(U']', i);
      const std::u32string marca = s.substr(i + 1, f - i - 1);
      // The size of the text built so far is the cut position, because the marks themselves are
      // never copied. Any mark other than s or b is taken as break2.
      m.puntos.push_back({m.texto.size(), marca == U"s" ? "space" : marca == U"b" ? "break" : "break2"});
      i = f + 1;
    } else {
      m.texto += s[i++];
    }
  }
  return m;
}

Vocabulario vocabulario_de(std::initializer_list<const char*> palabras) {
  nucleo::Palabras V;
  for (const char* p : palabras) V[p] = 1;
  return V;
}

const Vocabulario& vocabulario_del_cuadro() {
  // Built once, on the first call, and then shared by the tests that use it; being const, no test
  // can change it for another.
  static const Vocabulario V =
      vocabulario_de({"cosechadora", "potente", "motor", "cabina", "confort", "transmisión", "potencia"});
  return V;
}

using util::vocabulario_de_fabrica;

// Makes a failed comparison readable by quoting up to 12 characters before each cut. A cut at 14
// quotes positions 2 to 13; one at 8 quotes from the start, as the subtraction would otherwise
// wrap around.
std::string describe(std::u32string_view txt, const std::vector<PuntoCorte>& puntos) {
  std::string s;
  for (const auto& p : puntos)
    s += "[" + std::to_string(p.pos) + " " + p.tipo + " after \"" +
         a_utf8(txt.substr(p.pos >= 12 ? p.pos - 12 : 0, std::min<size_t>(p.pos, 12))) + "\"] ";
  return s;
}

// A w:t holding `s`, in a document of its own.
struct Texto {
  // Must stay declared before t: members are initialised in declaration order, and t is looked up
  // inside this document.
  xml::Documento doc;
  Nodo t;
  explicit Texto(const std::string& s)
      : doc(xml::Documento::de_bytes(
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:t/></w:document>")),
        t(xml::hijo(doc.raiz(), q("t"))) {
    set_text(t, s);
  }
};

}  // namespace

// Near-identical rows isolate one condition each. After "motor", CABINA gets a blank line when a
// colon or another capitalised word follows, but only a space before "amplia". After "300 l", CAB
// is cut only with its colon, while MOTOR, which is in the vocabulary, is cut without one. In "6
// [b]Cilindros" the space stays in the text and the cut falls behind it, at 11.
TEST(Separador, CuadroDeCasos) {
  const char* casos[] = {
      "La cosechadora[s]Potente ofrece un rendimiento excepcional en campo",
      "El motor[b2]CABINA: amplia con aire acondicionado y asiento de confort",
      "El motor[s]CABINA amplia con aire acondicionado y asiento de confort",
      "El motor[b2]CABINA AMPLIA con aire acondicionado y asiento de confort",
      "CABINA[b]Confort con climatizador y asiento neumático de serie en el modelo",
      "Potencia nominal de 150CV[b]Transmisión automática de dieciséis marchas",
      "Potencia nominal de 150 CV[b]Transmisión automática de dieciséis marchas",
      "Depósito de 5 kg[b]Potencia con muchos datos más para superar el umbral",
      "Depósito de 5 kg Potencia con muchos datos más para superar el umbral",
      "Motor de 6 [b]Cilindros con turbocompresor e intercooler de serie en todos",
      "Capacidad de 300 l[b2]MOTOR y otros datos técnicos de la ficha del modelo",
      "Capacidad de 300 lCAB y otros datos técnicos de la ficha del modelo",
      "Capacidad de 300 l[b2]CAB: y otros datos técnicos de la ficha del modelo",
      "Modelo T480Potencia nominal de la máquina según la norma vigente",
      "Receptor de la versión 4Plus con señal de corrección de alta precisión",
      "Precio 1.250,50 €Cabina y otros datos técnicos de la ficha del modelo",
  };
  for (const char* c : casos) {
    const Marcado m = lee_marcas(c);
    EXPECT_EQ(split_points(m.texto, vocabulario_del_cuadro()), m.puntos)
        << c << "\n got: " << describe(m.texto, split_points(m.texto, vocabulario_del_cuadro()));
  }
}

TEST(Separador, NombresProtegidosPalabrasCortasYMayusculas) {
  // The short words and the halves of the trade names are included on purpose: if solMar or
  // OrvanSat stays whole, it is because of a rule and not because a half is unknown. These texts
  // can be short because split_points is called directly; the 40-character minimum shows up in
  // repair_run_text.
  const Vocabulario V = vocabulario_de({"sol", "mar", "receptor", "motor", "cabina", "cosechadora", "potente",
                                        "potencia", "kelvra", "orvan", "sat"});
  const char* casos[] = {
      "Cosechadora[s]Potente",
      // a protected trade name is never cut, even where its halves are known words or follow a figure,
      // and is cut off in front when glued after a word or an acronym
      "OrvanSat de serie", "versión 4OrvanSat con corrección", "ORVANSAT", "orvansat",
      "el receptor[s]OrvanSat de serie", "motor[s]KelvraMotor", "GPS[s]OrvanSat integrado",
      "potencia de 150 CV[b]OrvanSat",  // the figure rule cuts in front of the name, not inside
      // a lower-case word of 3 letters is never a side of a cut, nor a lower-case word after a figure
      "solMar y cielo", "motorMar", "Depósito de 5 kgpotencia",
      // after 3 capitals a known word of 4 letters or more; CAMEL gives a stretch's last capital away
      "ISO[b]Cabina", "LEDs", "ABC[b]Cabina", "GPSSol",
      // capitals after a figure and a space begin with its unit: not parted from the figure
      "Potencia nominal de 150 CVTRANSMISIÓN: de cuatro gamas", "Motor de 6 CILINDROS en línea",
      "de 150 CV[b]Transmisión", "de 300 l[b2]MOTOR", "de 300[b2]MOTOR:", "de 300[b2]CAB: x", "de 6 [b]Cilindros",
  };
  for (const char* c : casos) {
    const Marcado m = lee_marcas(c);
    EXPECT_EQ(split_points(m.texto, V), m.puntos) << c << "\n got: " << describe(m.texto, split_points(m.texto, V));
  }
}

TEST(Separador, SegmentosCamel) {
  struct Caso {
    const char* run;
    std::vector<std::pair<const char*, bool>> segmentos;  // text, capitals segment
  };
  // A stretch of capitals followed by a lower-case letter hands its last capital to the next
  // segment: XYZde splits into XY and Zde, and MOTORes into MOTO and Res. A stretch that ends the
  // run, as in motorCABINA, keeps all its capitals.
  const Caso casos[] = {
      {"CABINAConfort", {{"CABINA", true}, {"Confort", false}}},
      {"ABCCabinaXYZdeMOTORes", {{"ABC", true}, {"Cabina", false}, {"XY", true}, {"Zde", false}, {"MOTO", true},
                                 {"Res", false}}},
      {"cosechadoraPotente", {{"cosechadora", false}, {"Potente", false}}},
      {"motorCABINA", {{"motor", false}, {"CABINA", true}}},
      {"ÑuÇÁÉx", {{"Ñu", false}, {"ÇÁ", true}, {"Éx", false}}},
      {"A", {{"A", true}}},
  };
  for (const auto& c : casos) {
    const std::u32string s = a_u32(c.run);
    const auto runs = letter_runs(s);
    // Each case must be a single run of letters, as only runs[0] is examined below.
    ASSERT_EQ(runs.size(), 1u) << c.run;
    std::vector<std::pair<std::string, bool>> got, want;
    for (const Tramo& t : camel(s, runs[0])) got.emplace_back(a_utf8(s.substr(t.inicio, t.size())), t.mayusculas);
    // Converted to std::string so that the comparison is on the text and not on the pointers.
    for (auto [txt, may] : c.segmentos) want.emplace_back(txt, may);
    EXPECT_EQ(got, want) << c.run;
  }
}

TEST(Separador, SoloLasLetrasDeLasClasesFormanPalabras) {
  // The digit, the middle dot, à and ö end a run and belong to none, whereas ñ, ú and Ü count as
  // letters. So "motor2Cabina" gives two words, and the lone à and ö give nothing.
  const std::u32string s = a_u32("motor2Cabina à ñandú·Über ö x");
  std::vector<std::string> got;
  for (const Tramo& t : letter_runs(s)) got.push_back(a_utf8(s.substr(t.inicio, t.size())));
  EXPECT_EQ(got, (std::vector<std::string>{"motor", "Cabina", "ñandú", "Über", "x"}));
}

TEST(Separador, NombresComercialesDeLaMarca) {
  std::set<std::u32string> distintos;
  for (auto nombre : NOMBRES_COMERCIALES) {
    const std::u32string s = a_u32(nombre);
    const auto runs = letter_runs(s);
    ASSERT_EQ(runs.size(), 1u) << nombre;
    // With fewer than two segments a name would have no inner camel-case boundary to protect.
    EXPECT_GE(camel(s, runs[0]).size(), 2u) << nombre << " is not camel case";
    EXPECT_TRUE(en_brands(s)) << nombre;
    EXPECT_TRUE(en_brands(texto::mayusculas(s))) << nombre;  // membership is on the lower-case form
    // The factory vocabulary must not list a whole trade name as an ordinary word.
    EXPECT_EQ(conocida(vocabulario_de_fabrica(), a_utf8(texto::minusculas(s))), false) << nombre;
    distintos.insert(texto::minusculas(s));
  }
  // Names are collected in lower case, so two that differ only in case count once. Adding or
  // removing a trade name means changing this number.
  EXPECT_EQ(distintos.size(), 39u);
  EXPECT_TRUE(distintos.count(texto::minusculas(a_u32(SIGLA_COMERCIAL))));
  EXPECT_EQ(a_utf8(texto::mayusculas(a_u32(SIGLA_COMERCIAL))), std::string(SIGLA_COMERCIAL));
  // Half of a trade name is not itself a trade name: membership needs the whole word.
  EXPECT_FALSE(en_brands(U"orvan"));
}

// A piece carries the separator that goes after it, so the last one has none. Each cut adds one to
// the counter named "sep_" plus its type, and the node's text is only read: replacing it is left
// to the caller.
TEST(Separador, RepairRunTextCortaEnPiezasYCuenta) {
  const Vocabulario& V = vocabulario_del_cuadro();
  {
    Texto t("La cosechadoraPotente ofrece un rendimiento excepcional en campo");
    Contadores c;
    const auto piezas = repair_run_text(t.t, V, c);
    ASSERT_TRUE(piezas);
    EXPECT_EQ(*piezas, (std::vector<Pieza>{{"La cosechadora", "space"},
                                           {"Potente ofrece un rendimiento excepcional en campo", std::nullopt}}));
    EXPECT_EQ(c, (Contadores{{"sep_space", 1}}));
    EXPECT_EQ(xml::texto(t.t), "La cosechadoraPotente ofrece un rendimiento excepcional en campo");  // untouched
  }
  {
    // Two cuts of different types in one text: the pieces keep text order, and each type has its
    // own counter.
    Texto t("El motorCABINA: y 150CVTransmisión en la ficha técnica");
    Contadores c;
    const auto piezas = repair_run_text(t.t, V, c);
    ASSERT_TRUE(piezas);
    EXPECT_EQ(*piezas, (std::vector<Pieza>{{"El motor", "break2"},
                                           {"CABINA: y 150CV", "break"},
                                           {"Transmisión en la ficha técnica", std::nullopt}}));
    EXPECT_EQ(c, (Contadores{{"sep_break", 1}, {"sep_break2", 1}}));
  }
  // Under 40 characters nothing is examined, from 40 on it is; counted in code points.
  const std::string t39 = "Una cosechadoraPotente con tildes áéíóú";
  // The five accented vowels take two bytes each in UTF-8, so this text is 44 bytes long. A limit
  // measured in bytes would let it through; one more letter brings it to 40 code points and it is
  // cut.
  ASSERT_EQ(texto::longitud(t39), 39u);
  // Long enough to be examined but with nothing to cut, which must give the same empty result as a
  // text that is too short.
  const std::string sin_cortes(60, 'x');
  for (const auto& [s, hay] : std::vector<std::pair<std::string, bool>>{
           {t39, false}, {t39 + "ú", true}, {sin_cortes, false}, {"", false}}) {
    Texto t(s);
    Contadores c;
    EXPECT_EQ(repair_run_text(t.t, V, c).has_value(), hay) << s;
    // Without a cut the counters must stay truly empty: an entry with the value 0 would fail too.
    EXPECT_EQ(c.empty(), !hay) << s;
  }
}

// Random texts over the letter classes and beyond: the results stay well formed.
TEST(Separador, PropiedadesEnTextosAleatorios) {
  // Mixes words, trade names, figures and units with whitespace, punctuation and characters at the
  // edge of the letter and digit classes, such as a combining accent, an Arabic digit and one
  // outside the basic plane.
  const std::vector<std::u32string> trozos = {
      U"motor", U"Motor", U"MOTOR", U"cabina", U"CABINA", U"Confort", U"potencia", U"Potente", U"cosechadora",
      U"OrvanSat", U"KelvraMotor", U"ISOBUS", U"ISOBUSCONTROL", U"plus", U"Plus", U"de", U"DE", U"Y", U"CON",
      U"150", U"6,7", U"1.250", U"T480", U"CV", U"kg", U"l", U"Nm", U"a", U"Z", U"ñ", U"Ç", U"Á", U"é",
      U" ", U"  ", U"\n", U"\t", U"\u00a0", U"\u2003", U":", U",", U"/", U".", U"-", U"€", U"(", U")",
      U"à", U"ö", U"ß", U"Ω", U"٣", U"𝟘", U"\u0301"};
  const Vocabulario& V = vocabulario_de_fabrica();
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // are implementation-defined, so another library may draw other texts.
  std::mt19937 azar(20240611);
  for (int vuelta = 0; vuelta < 4000; ++vuelta) {
    std::u32string s;
    // Zero fragments are allowed, so the empty text is exercised as well.
    const int n = std::uniform_int_distribution<int>(0, 30)(azar);
    for (int i = 0; i < n; ++i) s += trozos[std::uniform_int_distribution<size_t>(0, trozos.size() - 1)(azar)];
    SCOPED_TRACE(a_utf8(s));

    // Cuts lie strictly inside the text and strictly increase, so no piece can be empty and no
    // position is cut twice.
    const auto puntos = split_points(s, V);
    for (size_t i = 0; i < puntos.size(); ++i) {
      EXPECT_GT(puntos[i].pos, 0u);
      EXPECT_LT(puntos[i].pos, s.size());
      if (i > 0) {
        EXPECT_LT(puntos[i - 1].pos, puntos[i].pos);
      }
      EXPECT_TRUE(puntos[i].tipo == "space" || puntos[i].tipo == "break" || puntos[i].tipo == "break2");
    }

    Texto t(a_utf8(s));
    Contadores c;
    // Texts under 40 characters, or without a cut, take the else branch.
    if (const auto piezas = repair_run_text(t.t, V, c)) {
      std::string junto;
      long cortes = 0;
      for (size_t i = 0; i < piezas->size(); ++i) {
        junto += (*piezas)[i].texto;
        EXPECT_EQ((*piezas)[i].tipo.has_value(), i + 1 < piezas->size());
      }
      for (const auto& [k, v] : c) cortes += v;
      // Joined together, the pieces must give back the input exactly: a cut neither drops nor adds
      // characters. The counters must agree as well, with one cut fewer than pieces.
      EXPECT_EQ(junto, a_utf8(s));
      EXPECT_EQ(cortes + 1, static_cast<long>(piezas->size()));
    } else {
      EXPECT_TRUE(c.empty());
    }

    size_t fin_previo = 0;
    // Headings are half-open ranges, in order and never empty. One may begin where the previous
    // one ends, but they cannot overlap.
    for (auto [a, b] : encabezados(s, &V)) {
      EXPECT_LE(fin_previo, a);
      EXPECT_LT(a, b);
      EXPECT_LE(b, s.size());
      fin_previo = b;
    }
  }
}

// Realistic technical-sheet paragraphs, glued as the quoting program glues them: the separator
// between a word (or figure) and the next capitalised word, or a line of capitals, is lost. A unit
// symbol such as "Nm" is no word: the glue needs a capital and two lower-case letters.
namespace {

struct Pegado {
  std::u32string texto;
  std::map<size_t, std::string> puntos;  // glue point -> the separator that was lost
};

// Produces the damaged text together with the right answer: "motor\nCabina" becomes "motorCabina"
// with "break" at 5. Whitespace that does not meet the conditions is copied as it stands, so "150
// CV" and "150 Nm" stay apart.
Pegado pega(std::u32string_view correcto) {
  Pegado p;
  for (size_t i = 0; i < correcto.size();) {
    if (!texto::es_espacio(correcto[i])) {
      p.texto += correcto[i++];
      continue;
    }
    // The whole stretch of whitespace is handled as one separator, so two line feeds with spaces
    // between them still count as a blank line.
    size_t j = i;
    while (j < correcto.size() && texto::es_espacio(correcto[j])) ++j;
    const std::u32string_view sep = correcto.substr(i, j - i);
    // After punctuation the separator is kept; only a letter or a digit in front can be glued.
    const bool tras_palabra = i > 0 && (texto::es_letra(correcto[i - 1]) || texto::es_digito(correcto[i - 1]));
    const bool ante_mayuscula = j + 1 < correcto.size() && texto::es_up(correcto[j]);
    const bool capitalizada =
        ante_mayuscula && texto::es_low(correcto[j + 1]) && j + 2 < correcto.size() && texto::es_low(correcto[j + 2]);
    // Capitals are glued only across a line feed: "motor\nCABINA" loses its separator, "motor
    // CABINA" does not. The length test in ante_mayuscula is what makes reading j + 1 valid here.
    const bool linea_de_mayusculas = ante_mayuscula && texto::es_up(correcto[j + 1]) && sep.find(U'\n') != sep.npos;
    if (tras_palabra && (capitalizada || linea_de_mayusculas)) {
      const size_t saltos = std::count(sep.begin(), sep.end(), U'\n');
      // Keyed by the offset in the glued text, which is what split_points reports, and not by the
      // offset in the correct one.
      p.puntos[p.texto.size()] = saltos == 0 ? "space" : saltos == 1 ? "break" : "break2";
    } else {
      p.texto += sep;
    }
    i = j;
  }
  return p;
}

// Reads paragraphs separated by lines holding just "%%" and skips lines that begin with '#'. The
// last paragraph needs no closing mark.
std::vector<std::u32string> parrafos_correctos() {
  std::ifstream f(std::string(QUILLORA_FUENTES) + "/tests/datos/fichas_correctas.txt");
  // ASSERT_TRUE cannot be used in a function that returns a value. If the file does not open, the
  // list comes back empty and the minimum of 20 paragraphs stops the calling test.
  EXPECT_TRUE(f);
  std::vector<std::u32string> v;
  std::string bloque;
  for (std::string linea; std::getline(f, linea);) {
    if (linea.rfind("#", 0) == 0) continue;
    if (linea == "%%") {
      v.push_back(a_u32(texto::recorta(bloque)));
      bloque.clear();
    } else {
      // getline drops the line feed; it is put back because pega tells the types of separator
      // apart by counting them.
      bloque += linea + "\n";
    }
  }
  if (!texto::recorta(bloque).empty()) v.push_back(a_u32(texto::recorta(bloque)));
  return v;
}

}  // namespace

// Glues each correct paragraph, splits it again and compares the cuts with the known glue points.
// A cut at a glue point counts as found even when its type differs; matching types are tallied
// apart and only printed.
TEST(Separador, CalidadEnFichasReales) {
  const Vocabulario& V = vocabulario_de_fabrica();
  size_t pegados = 0, encontrados = 0, falsos = 0, mismo_tipo = 0;
  std::string perdidos, erroneos;
  const auto parrafos = parrafos_correctos();
  ASSERT_GE(parrafos.size(), 20u);
  for (const std::u32string& correcto : parrafos) {
    const Pegado p = pega(correcto);
    pegados += p.puntos.size();
    std::set<size_t> vistos;
    for (const PuntoCorte& c : split_points(p.texto, V)) {
      vistos.insert(c.pos);
      auto it = p.puntos.find(c.pos);
      if (it == p.puntos.end()) {
        ++falsos;
        erroneos += describe(p.texto, {c});
        continue;
      }
      ++encontrados;
      if (it->second == c.tipo) ++mismo_tipo;
    }
    for (const auto& [pos, tipo] : p.puntos)
      if (!vistos.count(pos)) perdidos += describe(p.texto, {{pos, tipo}});
  }
  // Also keeps the recall below from dividing by zero.
  ASSERT_GT(pegados, 0u);
  const double recall = 100.0 * encontrados / pegados;
  // With no cuts at all the precision is taken as 100, which avoids 0 / 0; the recall then shows
  // the failure.
  const double precision = encontrados + falsos ? 100.0 * encontrados / (encontrados + falsos) : 100.0;
  std::cout << "glue points " << pegados << ", found " << encontrados << " (recall " << recall << " %), false "
            << falsos << " (precision " << precision << " %), same separator " << mismo_tipo << "\nmissed: "
            << perdidos << "\n";
  RecordProperty("recall", std::to_string(recall));
  RecordProperty("precision", std::to_string(precision));
  // The two limits are uneven: one false cut fails the test, while up to a tenth of the glue
  // points may be missed, so 45 found out of 50 still passes.
  EXPECT_EQ(falsos, 0u) << erroneos;
  // What is still missed lies beyond the rules: 3-letter words (Par, Eje), units such as l/min
  // and km/h, a product code before the word, capitals glued to capitals.
  EXPECT_GE(recall, 90.0) << perdidos;
}
