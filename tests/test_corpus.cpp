// Real documents: every quote of the corpus is cleaned without a crash and comes out whole;
// broken packages get a clear message; the sample quote opens in LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace fs = std::filesystem;
using namespace nucleo;
using util::CarpetaTemporal;

namespace {

// With the date given, the runs do not depend on today's; the short seller name is the key under
// which the full one is found.
const Json CFG = {{"logo_cm", 3.5}, {"fecha", "15-03-2025"}, {"comerciales", {{"J. Pérez", "Juan Pérez García"}}}};

bool es_xml(const std::string& nombre) {
  // The size check comes first because the subtraction is unsigned: for a name shorter than the
  // suffix it would wrap, and compare would throw.
  auto termina = [&](std::string_view f) {
    return nombre.size() >= f.size() && nombre.compare(nombre.size() - f.size(), f.size(), f) == 0;
  };
  return termina(".xml") || termina(".rels");
}

// Turns the parser's exception into a yes or no, so that input and output can be asked the same
// question.
bool analiza(const std::string& bytes) {
  try {
    xml::Documento::de_bytes(bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Keeps the first appearance and its place: a, b, a gives a, b. That is the order expected of the
// output, where a repeated entry is written once.
std::vector<std::string> sin_repetir(const std::vector<std::string>& v) {
  std::vector<std::string> r;
  std::set<std::string> vistos;
  for (const auto& n : v)
    if (vistos.insert(n).second) r.push_back(n);
  return r;
}

// Cleans a copy of `original`. When the cleaning succeeds, the output holds the input's
// entries and every XML part that parsed in the input still parses. Returns the error's text
// when it fails with nucleo::Error (anything else is a test failure).
std::optional<std::string> limpia_copia(const fs::path& original) {
  CarpetaTemporal tmp;
  const auto entrada = tmp / original.filename();
  fs::copy_file(original, entrada);
  const auto antes = util::lee_bytes(entrada);
  std::optional<std::string> error;
  fs::path salida;
  try {
    salida = limpiar::procesa(entrada, CFG, fixtures::vocabulario_presupuesto()).first;
  } catch (const nucleo::Error& e) {
    error = e.what();
    EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "falló con una excepción que no es nucleo::Error: " << e.what();
    error = e.what();
  }
  EXPECT_EQ(util::lee_bytes(entrada), antes) << "la entrada cambió";
  if (error) {
    // Nothing beside a refused input: no copy, whole or broken, nor any working folder.
    for (const auto& e : fs::directory_iterator(tmp.ruta()))
      EXPECT_EQ(e.path(), entrada) << "quedó " << e.path();
    return error;
  }
  const auto nombres = paquete::entradas(entrada);
  EXPECT_EQ(paquete::entradas(salida), sin_repetir(nombres));
  for (const auto& n : sin_repetir(nombres)) {
    if (!es_xml(n)) continue;
    const auto de_entrada = paquete::lee_entrada(entrada, n);
    if (!de_entrada || !analiza(*de_entrada)) continue;
    const auto de_salida = paquete::lee_entrada(salida, n);
    EXPECT_TRUE(de_salida && analiza(*de_salida)) << n << " falta o ya no se puede analizar";
  }
  return std::nullopt;
}

// A package that cannot be listed counts as having no document, which excuses the failure in
// SeLimpiaEntero.
bool tiene_documento(const fs::path& docx) {
  try {
    const auto n = paquete::entradas(docx);
    return std::find(n.begin(), n.end(), "word/document.xml") != n.end();
  } catch (const std::exception&) {
    return false;
  }
}

std::string nombre_de_prueba(const testing::TestParamInfo<fs::path>& info) {
  std::string s = info.param.stem().string();
  // GoogleTest accepts only letters, digits and underscores in these names: "Oferta 412" becomes
  // "Oferta_412". The cast is needed because isalnum is undefined for negative char values.
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

// Packages of the corpus refused on purpose, with the words of their refusal.
const std::map<std::string, std::string> RECHAZADOS = {
    {"poi__unicode-path.docx", "choca con otra parte"},  // two entries whose Unicode-path fields cross their names
    {"poi__stress025.docx", paquete::NO_ES_WORD},        // its main part is a theme
};

// A package refused on purpose gets its refusal; true when `original` is one.
bool rechazado(const fs::path& original, const std::optional<std::string>& error) {
  auto r = RECHAZADOS.find(original.filename().string());
  if (r == RECHAZADOS.end()) return false;
  EXPECT_TRUE(error && error->find(r->second) != std::string::npos) << error.value_or("se limpió");
  return true;
}

// Two suites with the same parameter type, because the same helper is followed by a different
// verdict for sound and for malformed files.
class CorpusDocx : public testing::TestWithParam<fs::path> {};
class CorpusMalformado : public testing::TestWithParam<fs::path> {};

TEST_P(CorpusDocx, SeLimpiaEntero) {
  const auto error = limpia_copia(GetParam());
  if (rechazado(GetParam(), error)) return;
  if (error) {
    EXPECT_FALSE(tiene_documento(GetParam())) << "falló con un word/document.xml presente: " << *error;
  }
}

TEST_P(CorpusMalformado, MensajeClaroOLimpiezaSana) {
  const auto error = limpia_copia(GetParam());
  if (rechazado(GetParam(), error)) return;
  if (error) {
    EXPECT_EQ(error->find("root:"), std::string::npos) << *error;
  }
}

// The corpus lives beside the checkout, not in it; on a machine without it the two suites have no
// cases and the test below says so instead of passing silently.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusDocx);
// Without this macro GoogleTest adds a failing test for a parameterized suite that ends up with no
// cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusMalformado);

TEST(Corpus, EstaDisponible) {
  if (!fs::is_directory(util::corpus()))
    GTEST_SKIP() << "se salta el corpus: no existe " << util::corpus()
                 << " (0 casos de CorpusDocx y de CorpusMalformado, que solo corren con él)";
  EXPECT_GT(util::docx_de(util::corpus()).size(), 200u);
  EXPECT_GT(util::docx_de(util::corpus() / "malformed").size(), 10u);
}

// The folder is listed while the tests are being registered, before any of them runs, so the skip
// in EstaDisponible cannot stand in front of it.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusDocx, testing::ValuesIn(util::docx_de(util::corpus())), nombre_de_prueba);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusMalformado, testing::ValuesIn(util::docx_de(util::corpus() / "malformed")),
                         nombre_de_prueba);

// ---- the sample quote -------------------------------------------------------------------------

TEST(Muestra, ElEjemploEsElQueHaceElGenerador) {
  const auto ejemplo = util::fuentes() / "ejemplos" / "Oferta 412.docx";
  ASSERT_TRUE(fs::exists(ejemplo)) << ejemplo;
  const auto esperado = fixtures::entradas_presupuesto();
  std::vector<std::string> nombres;
  for (const auto& [n, d] : esperado) nombres.push_back(n);
  // Names and order must agree before the contents are compared, so a missing entry stops here
  // with the hint to regenerate.
  ASSERT_EQ(paquete::entradas(ejemplo), nombres) << "regenera ejemplos/ con genera-ejemplo";
  for (const auto& [n, d] : esperado) EXPECT_EQ(util::parte(ejemplo, n), d) << n << ": regenera ejemplos/ con genera-ejemplo";
}

TEST(Muestra, ElPresupuestoYSuCopiaLimpiaPasanElLinterYSeAbrenEnLibreOffice) {
  SALTA_SIN_SOFFICE();
  CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta 412.docx";
  fixtures::escribe_presupuesto(entrada);
  // The input goes through the linter first, so that a fault in the fixture is not put down to the
  // cleaning.
  auto h = linter::revisa(entrada);
  EXPECT_TRUE(h.empty()) << "el propio presupuesto:\n" << util::une(h);

  const auto salida = limpiar::procesa(entrada, CFG, fixtures::vocabulario_presupuesto()).first;
  h = linter::revisa(salida);
  EXPECT_TRUE(h.empty()) << util::une(h);

  // Checks the text after LibreOffice has opened and converted the file, which a look at the XML
  // alone would not prove.
  const auto texto = util::texto_pdf(salida, tmp / "pdf");
  for (const char* esperado : {"Preparado para", "Agrícola Sol, S.L.", "Productos y Servicios", "XT 210",
                               "Equipos Usados a entregar", "Maquinària Rodanés"})
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << " no está en el PDF:\n" << texto;
}

// The cleaned copy of a quote stored without compression, where every untouched entry stays
// stored and the written ones are compressed, read by two more readers of the format.
TEST(Muestra, LaCopiaLimpiaLaLeenPythonDocxYPandoc) {
#ifdef _WIN32
  GTEST_SKIP() << "ni python-docx ni pandoc bajo Wine";
#else
  // python-docx is the Debian package: the system's own interpreter has it.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (util::ejecuta({python, "-c", "import docx"}) != 0 || !util::hay_programa("pandoc"))
    GTEST_SKIP() << "python3-docx o pandoc no están instalados";
  CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta 412.docx";
  fixtures::escribe_presupuesto(entrada, {}, true);
  const auto salida = limpiar::procesa(entrada, CFG, fixtures::vocabulario_presupuesto()).first;
  const char* programa =
      "import docx, sys\n"
      "d = docx.Document(sys.argv[1])\n"
      "for p in d.paragraphs: print(p.text)\n"
      "for t in d.tables:\n"
      "  for f in t.rows:\n"
      "    for c in f.cells: print(c.text)\n"
      "for s in d.sections:\n"
      "  for p in s.footer.paragraphs: print(p.text)\n";
  ASSERT_EQ(util::ejecuta({python, "-c", programa, salida.string()}, tmp / "python.txt"), 0);
  ASSERT_EQ(util::ejecuta({"pandoc", "-t", "plain", salida.string()}, tmp / "pandoc.txt"), 0);
  for (const char* lector : {"python.txt", "pandoc.txt"}) {
    const std::string texto = util::lee_bytes(tmp / lector);
    for (const char* esperado : {"Preparado para", "Agrícola Sol, S.L.", "XT 210", "Equipos Usados a entregar"})
      EXPECT_NE(texto.find(esperado), std::string::npos) << lector << ": falta " << esperado << "\n" << texto;
  }
  EXPECT_NE(util::lee_bytes(tmp / "python.txt").find("15/03/2025"), std::string::npos) << "la fecha del pie";
#endif
}

}  // namespace
