// The package linter itself: it must see each fault it promises to find, and nothing in a
// sound package.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace fs = std::filesystem;
using util::CarpetaTemporal;

namespace {

using Cambio = std::function<void(std::vector<util::EntradaCruda>&)>;

// Lists the sound package's entries in order as plain name and data pairs, a form that can also
// hold a repeated or broken entry. Each call gives a new copy for a case to damage.
std::vector<util::EntradaCruda> presupuesto() {
  std::vector<util::EntradaCruda> v;
  for (const auto& [n, d] : fixtures::entradas_presupuesto()) v.push_back({n, d});
  return v;
}

// Builds a change to be applied later, which replaces every occurrence of one text in the named
// part. The strings are captured by value because the change outlives the arguments it was made
// from.
Cambio en(const std::string& parte, const std::string& de, const std::string& por) {
  return [=](std::vector<util::EntradaCruda>& v) {
    for (auto& e : v)
      if (e.nombre == parte) {
        // If the fixture no longer contains the text, the case would test an undamaged package, so
        // this fails. The assertion leaves only the lambda; the calling test goes on.
        ASSERT_GT(nucleo::texto::reemplaza_todo(e.datos, de, por), 0u) << parte << ": " << de;
      }
  };
}

// Adds body XML before the final section properties.
Cambio cuerpo(const std::string& xml) { return en("word/document.xml", "<w:sectPr", xml + "<w:sectPr"); }

// Packs the entries as they are, faults included, because the linter takes a path and not a list.
// The temporary folder goes away on return and only the findings remain.
std::vector<std::string> revisa(const std::vector<util::EntradaCruda>& v) {
  CarpetaTemporal tmp;
  util::escribe_bytes(tmp / "p.docx", util::zip_crudo(v));
  return linter::revisa(tmp / "p.docx");
}

TEST(Linter, UnPaqueteSanoNoTieneHallazgos) {
  auto v = presupuesto();
  // Sound forms the checks must accept: xml:space inherited from an ancestor, an external
  // target, a target with ".." and percent-escapes, an override without extension.
  cuerpo("<w:p><w:r xml:space=\"preserve\"><w:t> heredado </w:t></w:r></w:p>")(v);
  // The external link must not be looked for inside the package. In the other target %31 is the
  // digit 1 and \"../word\" leaves word/ and enters it again, so it resolves to
  // word/media/image1.png.
  en("word/_rels/document.xml.rels", "</Relationships>",
     "<Relationship Id=\"rId90\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
     "hyperlink\" Target=\"https://ejemplo.invalid/no-existe\" TargetMode=\"External\"/><Relationship Id=\"rId91\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
     "Target=\"../word/media/image%31.png\"/></Relationships>")(v);
  // A Default goes by extension, so a part without one can get its content type only from an
  // Override with its full name.
  en("[Content_Types].xml", "</Types>", "<Override PartName=\"/SINEXT\" ContentType=\"application/octet-stream\"/></Types>")(v);
  v.push_back({"SINEXT", "datos"});
  const auto h = revisa(v);
  EXPECT_TRUE(h.empty()) << util::une(h);
}

TEST(Linter, EncuentraCadaFalta) {
  // Each row damages one thing and gives a piece of the finding it must cause. The ordering rows
  // rest on the fixed sequence WordprocessingML sets for properties: w:b comes before w:sz, so the
  // reverse must be reported. Two rows depend on the entries' order and number: the one that
  // erases the first entry needs it to be [Content_Types].xml, and the one that repeats v[5] needs
  // at least six.
  struct Caso {
    const char* nombre;
    Cambio cambio;
    std::string hallazgo;  // part of a finding
  } casos[] = {
      {"tipo de contenido", en("[Content_Types].xml", "<Default Extension=\"png\" ContentType=\"image/png\"/>", ""),
       "word/media/image1.png: sin tipo de contenido"},
      {"sin [Content_Types].xml", [](auto& v) { v.erase(v.begin()); }, "[Content_Types].xml: falta"},
      {"Id repetido", en("word/_rels/document.xml.rels", "Id=\"rId3\"", "Id=\"rId1\""), "Id de relación repetido: rId1"},
      {"destino inexistente", en("word/_rels/document.xml.rels", "Target=\"fontTable.xml\"", "Target=\"fuentes.xml\""),
       "apunta a fuentes.xml"},
      {"r:embed sin relación", en("word/document.xml", "r:embed=\"rId4\"", "r:embed=\"rId40\""), "r:embed=\"rId40\""},
      {"espacio final sin preserve", cuerpo("<w:p><w:r><w:t>fin </w:t></w:r></w:p>"), "\"fin \""},
      {"espacio inicial sin preserve", cuerpo("<w:p><w:r><w:t>\tfin</w:t></w:r></w:p>"), "\"\tfin\""},
      {"espacio duro final sin preserve", cuerpo("<w:p><w:r><w:t>fin\u00a0</w:t></w:r></w:p>"), "xml:space"},
      {"rPr desordenado", cuerpo("<w:p><w:r><w:rPr><w:sz w:val=\"16\"/><w:b/></w:rPr><w:t>x</w:t></w:r></w:p>"),
       "w:b va después de w:sz"},
      {"pPr desordenado", cuerpo("<w:p><w:pPr><w:jc w:val=\"both\"/><w:spacing w:after=\"0\"/></w:pPr></w:p>"),
       "w:spacing va después de w:jc"},
      {"rPr del párrafo desordenado", cuerpo("<w:p><w:pPr><w:rPr/><w:jc w:val=\"both\"/></w:pPr></w:p>"),
       "w:jc va después de w:rPr"},
      {"hijo repetido", cuerpo("<w:p><w:pPr><w:jc w:val=\"both\"/><w:jc w:val=\"left\"/></w:pPr></w:p>"), "repite w:jc"},
      {"pPr que no va primero", cuerpo("<w:p><w:r><w:t>x</w:t></w:r><w:pPr/></w:p>"), "w:pPr no es el primer hijo"},
      {"rPr que no va primero", cuerpo("<w:p><w:r><w:t>x</w:t><w:rPr/></w:r></w:p>"), "w:rPr no es el primer hijo"},
      {"prefijo ignorable sin declarar", en("word/document.xml", "mc:Ignorable=\"w14 wp14\"", "mc:Ignorable=\"w14 wp14 w15\""),
       "prefijo w15"},
      {"parte mal formada", en("word/styles.xml", "</w:styles>", ""), "word/styles.xml: no es XML bien formado"},
      {"cabecera mal formada", en("word/header1.xml", "</w:hdr>", "</w:ftr>"), "word/header1.xml: no es XML bien formado"},
      {"entrada repetida", [](auto& v) { v.push_back(v[5]); }, "entrada repetida"},
  };
  for (const auto& c : casos) {
    // Starts again from the sound package, so one row's damage cannot cause the finding another
    // row expects.
    auto v = presupuesto();
    c.cambio(v);
    const auto h = revisa(v);
    // One fault may bring several findings, so it is enough that one of them contains the expected
    // text.
    const bool visto = std::any_of(h.begin(), h.end(), [&](const std::string& l) { return l.find(c.hallazgo) != std::string::npos; });
    // Does not stop at a miss: the remaining rows still run, and the message lists what the linter
    // did find.
    EXPECT_TRUE(visto) << c.nombre << ": se esperaba «" << c.hallazgo << "» y hubo:\n" << util::une(h);
  }
}

}  // namespace
