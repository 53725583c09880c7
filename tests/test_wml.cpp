// The WordprocessingML helpers every rule of the cleaning is written with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/presupuesto.hpp"
#include "nucleo/limpiar/limpiar.hpp"

using namespace nucleo;
using namespace nucleo::limpiar;

namespace {

// A body snippet parsed inside a document with the quote's namespaces.
struct Fragmento {
  // The snippet goes through the same byte parser as a whole part, so a malformed cuerpo fails
  // here rather than in the helper under test. Each test keeps its Fragmento alive for as long as
  // it uses nodes taken from doc.
  explicit Fragmento(std::string_view cuerpo)
      : doc(xml::Documento::de_bytes(fixtures::documento_con_cuerpo(cuerpo), "word/document.xml")) {}
  // The search starts at the root and runs in document order, so with nested elements the outer
  // one comes back: asking for "tbl" on a table inside a table gives the enclosing table, which
  // several cases below rely on.
  Nodo primero(const char* local) const { return xml::primer_descendiente(doc.raiz(), q(local)); }
  std::vector<Nodo> todos(const char* local) const { return xml::descendientes(doc.raiz(), q(local)); }
  xml::Documento doc;
};

// Lists direct children only, in order and without their namespace. Comparing the whole list
// therefore catches a misplaced, missing or duplicated child at once, but not one created in the
// wrong namespace.
std::vector<std::string> locales(Nodo n) {
  std::vector<std::string> v;
  for (Nodo h : xml::hijos(n)) v.push_back(xml::local(h));
  return v;
}

// An absent attribute gives nullopt, which the set_text cases need in order to tell a removed
// xml:space from one that is present with some value.
std::optional<std::string> espacio(Nodo t) { return xml::atributo(t, {XS, "space"}); }

// These constants are compared by characters, not by pointer. They must match the URIs exactly,
// because a namespace that differs by one letter makes every lookup miss without any error.
TEST(Wml, NombresYEspacios) {
  EXPECT_STREQ(W, "http://schemas.openxmlformats.org/wordprocessingml/2006/main");
  EXPECT_STREQ(XS, "http://www.w3.org/XML/1998/namespace");
  EXPECT_STREQ(WP, "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing");
  EXPECT_STREQ(A, "http://schemas.openxmlformats.org/drawingml/2006/main");
  EXPECT_STREQ(V_, "urn:schemas-microsoft-com:vml");
  const auto p = q("p");
  EXPECT_STREQ(p.ns, W);
  EXPECT_STREQ(p.local, "p");
  // The prefixes wp and a are only shorthand bound by the wrapping document; the lookups below
  // find the elements by URI, so they also prove that WP and A agree with those bindings.
  Fragmento f("<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"2\"/><a:graphic/></wp:inline></w:drawing>"
              "</w:r></w:p>");
  EXPECT_EQ(xml::descendientes(f.doc.raiz(), {WP, "extent"}).size(), 1u);
  EXPECT_EQ(xml::descendientes(f.doc.raiz(), {A, "graphic"}).size(), 1u);
}

// w:t adds its characters, w:tab a tab, and w:br or w:cr a newline, whatever the type of break. In
// the second case "a", the w:cr, two empty w:t and a page break give "a\n\n". Field codes, deleted
// text, symbols and special hyphens add nothing.
TEST(Wml, TextoDeUnRun) {
  struct Caso {
    const char* xml;
    std::string texto;
  } casos[] = {
      {"<w:r><w:t>Motor</w:t><w:br/><w:t>6 cilindros</w:t><w:tab/><w:t>x</w:t></w:r>", "Motor\n6 cilindros\tx"},
      {"<w:r><w:t>a</w:t><w:cr/><w:t/><w:t></w:t><w:br w:type=\"page\"/></w:r>", "a\n\n"},
      {"<w:r><w:t xml:space=\"preserve\"> a </w:t></w:r>", " a "},
      {"<w:r><w:t xml:space=\"preserve\">  </w:t></w:r>", "  "},  // whitespace-only text is kept
      {"<w:r><w:rPr><w:b/></w:rPr><w:fldChar w:fldCharType=\"begin\"/><w:instrText> DATE </w:instrText>"
       "<w:delText>borrado</w:delText><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/><w:softHyphen/>"
       "<w:noBreakHyphen/><w:lastRenderedPageBreak/></w:r>",
       ""},
      // A text box inside the run's drawing is not the run's own text.
      {"<w:r><w:t>A</w:t><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p>"
       "<w:r><w:t>caja</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>"
       "</wp:anchor></w:drawing></w:r>",
       "A"},
      {"<w:r><w:t>1.234,56 €</w:t></w:r>", "1.234,56 €"},
  };
  for (const auto& c : casos) {
    // In the text box case the paragraph holds two runs, one within the other. The outer one comes
    // first in document order, so it is the one rt receives.
    Fragmento f(std::string("<w:p>") + c.xml + "</w:p>");
    EXPECT_EQ(rt(f.primero("r")), c.texto) << c.xml;
  }
}

// Runs count at whatever depth they sit, so links, insertions, simple fields, smart tags and
// content controls are all read through. A deleted run is visited too but yields "", since its
// text is in w:delText: "nuevo" + "" + "3" gives "nuevo3".
TEST(Wml, TextoDeUnParrafo) {
  struct Caso {
    const char* xml;
    std::string texto;
  } casos[] = {
      {"<w:p><w:r><w:t xml:space=\"preserve\">Ver </w:t></w:r><w:hyperlink r:id=\"rId9\"><w:r><w:t>la ficha</w:t>"
       "</w:r></w:hyperlink><w:r><w:t xml:space=\"preserve\"> técnica</w:t></w:r></w:p>",
       "Ver la ficha técnica"},
      {"<w:p><w:ins w:id=\"1\" w:author=\"x\"><w:r><w:t>nuevo</w:t></w:r></w:ins><w:del w:id=\"2\" w:author=\"x\">"
       "<w:r><w:delText>viejo</w:delText></w:r></w:del><w:fldSimple w:instr=\" PAGE \"><w:r><w:t>3</w:t></w:r>"
       "</w:fldSimple></w:p>",
       "nuevo3"},
      {"<w:p><w:smartTag w:uri=\"u\" w:element=\"e\"><w:r><w:t>Lleida</w:t></w:r></w:smartTag><w:sdt><w:sdtPr/>"
       "<w:sdtContent><w:r><w:t>, 2025</w:t></w:r></w:sdtContent></w:sdt></w:p>",
       "Lleida, 2025"},
      // The runs of a text box come right after the run that holds it.
      {"<w:p><w:r><w:t>A</w:t></w:r><w:r><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx>"
       "<w:txbxContent><w:p><w:r><w:t>caja</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData>"
       "</a:graphic></wp:anchor></w:drawing></w:r><w:r><w:t>B</w:t></w:r></w:p>",
       "AcajaB"},
      {"<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr></w:p>", ""},
      {"<w:p><w:r><w:t>J.</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>Pérez</w:t><w:br/></w:r></w:p>", "J.\tPérez\n"},
  };
  for (const auto& c : casos) {
    Fragmento f(c.xml);
    EXPECT_EQ(ptext(f.primero("p")), c.texto) << c.xml;
  }
}

// xml:space="preserve" must follow the new text: set when either end is whitespace, with tab and
// NBSP included, and removed otherwise, even if the old text had it. Whitespace inside the text
// does not count, so "dentro  sí" goes without it.
TEST(Wml, PonerTextoYXmlSpace) {
  struct Caso {
    const char* antes;
    std::string texto;
    bool preserve;
  } casos[] = {
      {"<w:t>x</w:t>", " empieza con espacio", true},
      {"<w:t>x</w:t>", "acaba con espacio ", true},
      {"<w:t>x</w:t>", "acaba con NBSP\u00a0", true},
      {"<w:t>x</w:t>", "\ttabulador", true},
      {"<w:t>x</w:t>", "  ", true},
      {"<w:t xml:space=\"preserve\"> x</w:t>", "sin bordes", false},
      {"<w:t xml:space=\"preserve\"> x</w:t>", "", false},
      {"<w:t>x</w:t>", "dentro  sí", false},
      {"<w:t xml:space=\"preserve\">x</w:t>", "Juan Pérez García", false},
      {"<w:t>x</w:t>", "A&B <C> &amp; \"d\"", false},  // a text, not markup
  };
  for (const auto& c : casos) {
    Fragmento f(std::string("<w:p><w:r>") + c.antes + "</w:r></w:p>");
    Nodo t = f.primero("t");
    set_text(t, c.texto);
    EXPECT_EQ(rt(f.primero("r")), c.texto) << c.antes << " <- " << c.texto;
    // The explicit optional type gives both branches of the conditional a common type; a bare
    // string literal and nullopt would not compile together.
    EXPECT_EQ(espacio(t), c.preserve ? std::optional<std::string>("preserve") : std::nullopt)
        << c.antes << " <- " << c.texto;
    // What is written reads back the same.
    auto vuelta = xml::Documento::de_bytes(f.doc.a_bytes());
    // Reading the serialised bytes again checks the escaping, which the tree in memory cannot
    // show. The literal "&amp;" in the last case has to come back as those five characters, not as
    // a single ampersand.
    EXPECT_EQ(rt(xml::primer_descendiente(vuelta.raiz(), q("r"))), c.texto) << c.texto;
  }
}

// w:jc has a fixed place among the children of w:pPr: after pStyle, spacing and ind, before
// textDirection, outlineLvl, rPr, sectPr and pPrChange. An existing w:jc is updated where it
// stands, so "left" becomes "both" and no second one appears.
TEST(Wml, AlineacionEnSuSitio) {
  struct Caso {
    const char* ppr;  // the paragraph's w:pPr, or nothing
    std::vector<std::string> despues;
  } casos[] = {
      {"", {"jc"}},
      {"<w:pPr><w:pStyle w:val=\"x\"/><w:spacing w:after=\"0\"/><w:rPr><w:b/></w:rPr></w:pPr>",
       {"pStyle", "spacing", "jc", "rPr"}},
      {"<w:pPr><w:pStyle w:val=\"x\"/><w:ind w:left=\"0\"/></w:pPr>", {"pStyle", "ind", "jc"}},
      {"<w:pPr><w:pStyle w:val=\"x\"/><w:jc w:val=\"left\"/><w:rPr/></w:pPr>", {"pStyle", "jc", "rPr"}},
      {"<w:pPr><w:textDirection w:val=\"lrTb\"/><w:outlineLvl w:val=\"1\"/></w:pPr>",
       {"jc", "textDirection", "outlineLvl"}},
      {"<w:pPr><w:ind w:left=\"0\"/><w:sectPr/><w:pPrChange w:id=\"1\" w:author=\"a\"><w:pPr/></w:pPrChange></w:pPr>",
       {"ind", "jc", "sectPr", "pPrChange"}},
      {"<w:pPr><w:spacing w:after=\"0\"/><w:cnfStyle w:val=\"1\"/><w:divId w:val=\"3\"/></w:pPr>",
       {"spacing", "jc", "cnfStyle", "divId"}},  // before the first later child found, whatever follows
      {"<w:pPr/>", {"jc"}},
  };
  for (const auto& c : casos) {
    Fragmento f(std::string("<w:p>") + c.ppr + "<w:r><w:t>texto</w:t></w:r></w:p>");
    Nodo p = f.primero("p");
    set_jc(p, "both");
    // Stops the test here if the paragraph is empty, because the next line indexes the first
    // child.
    ASSERT_FALSE(xml::hijos(p).empty());
    // w:pPr has to be the first child of its paragraph. In the case with no w:pPr, set_jc must
    // create it ahead of the run that is already there.
    Nodo ppr = xml::hijos(p)[0];
    ASSERT_TRUE(xml::es(ppr, q("pPr"))) << c.ppr;
    EXPECT_EQ(locales(ppr), c.despues) << c.ppr;
    // Counts direct children only, so the old w:pPr kept inside w:pPrChange is not taken for a
    // duplicate.
    EXPECT_EQ(xml::hijos(p, q("pPr")).size(), 1u) << c.ppr;
    EXPECT_EQ(xml::atributo(xml::hijo(ppr, q("jc")), q("val")), std::optional<std::string>("both")) << c.ppr;
    EXPECT_EQ(ptext(p), "texto");
  }
}

TEST(Wml, EstiloDeTabla) {
  struct Caso {
    const char* tblpr;
    // nullopt covers a missing w:tblPr, a missing w:tblStyle and a missing w:val alike, while an
    // empty w:val is still a value and gives "".
    std::optional<std::string> estilo;
  } casos[] = {
      {"", std::nullopt},
      {"<w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>", std::nullopt},
      {"<w:tblPr><w:tblStyle/></w:tblPr>", std::nullopt},
      {"<w:tblPr><w:tblStyle w:val=\"TableGridLight\"/></w:tblPr>", "TableGridLight"},
      {"<w:tblPr><w:tblStyle w:val=\"\"/></w:tblPr>", ""},
  };
  for (const auto& c : casos) {
    Fragmento f(std::string("<w:tbl>") + c.tblpr + "<w:tblGrid/><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/>");
    EXPECT_EQ(tbl_style(f.primero("tbl")), c.estilo) << c.tblpr;
  }
  // Only the table's own w:tblPr counts, not that of a nested table.
  Fragmento f("<w:tbl><w:tr><w:tc><w:tbl><w:tblPr><w:tblStyle w:val=\"Interior\"/></w:tblPr><w:tr><w:tc><w:p/>"
              "</w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl><w:p/>");
  // The outer table has no w:tblPr at all, so a search through descendants would wrongly answer
  // "Interior".
  EXPECT_EQ(tbl_style(f.primero("tbl")), std::nullopt);
}

// One inner list per row, one string per cell, with the cell's paragraphs joined without a
// separator: "J." and "Pérez" give "J.Pérez". Only direct children count at each level, so in the
// third row the cell wrapped in w:sdt is left out, and the remaining cell gives "" because its
// wrapped paragraph is skipped and the other is empty.
TEST(Wml, TextosDeLasCeldas) {
  Fragmento f(
      "<w:tbl><w:tblPr/>"
      "<w:tr><w:tc><w:p><w:r><w:t>J.</w:t></w:r></w:p><w:p><w:r><w:t>Pérez</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t xml:space=\"preserve\"> con bordes </w:t></w:r></w:p></w:tc></w:tr>"
      "<w:tr><w:tc><w:p><w:r><w:t>fuera</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>anidada</w:t></w:r></w:p>"
      "</w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr>"
      "<w:tr><w:sdt><w:sdtContent><w:tc><w:p><w:r><w:t>envuelta</w:t></w:r></w:p></w:tc></w:sdtContent></w:sdt>"
      "<w:tc><w:sdt><w:sdtContent><w:p><w:r><w:t>oculta</w:t></w:r></w:p></w:sdtContent></w:sdt><w:p/></w:tc></w:tr>"
      "</w:tbl><w:p/>");
  Nodo tbl = f.primero("tbl");
  const std::vector<std::vector<std::string>> esperado = {{"J.Pérez", " con bordes "}, {"fuera"}, {""}};
  EXPECT_EQ(cells_text(tbl), esperado);
  EXPECT_EQ(cell_text(f.primero("tc")), "J.Pérez");
}

// clear_cell removes only the runs that are direct children of the cell's own paragraphs.
// Paragraphs, their properties, bookmarks, cell properties and nested tables stay, and so does a
// run inside a hyperlink.
TEST(Wml, VaciarUnaCelda) {
  Fragmento f(
      "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"100\" w:type=\"dxa\"/></w:tcPr>"
      "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>1.234,56 €</w:t></w:r><w:bookmarkStart w:id=\"0\" "
      "w:name=\"b\"/><w:r><w:t>x2</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>"
      "<w:p><w:hyperlink r:id=\"rId1\"><w:r><w:t>enlace</w:t></w:r></w:hyperlink><w:r><w:t>suelto</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>anidada</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>"
      "</w:tc></w:tr></w:tbl><w:p/>");
  Nodo tc = f.primero("tc");
  clear_cell(tc);
  const auto ps = xml::hijos(tc, q("p"));
  // Two paragraphs with content plus the empty one after the nested table; the nested table's own
  // paragraph is not a direct child. The indexing below needs this count to hold.
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(locales(ps[0]), (std::vector<std::string>{"pPr", "bookmarkStart", "bookmarkEnd"}));
  EXPECT_EQ(locales(ps[1]), (std::vector<std::string>{"hyperlink"}));
  EXPECT_EQ(ptext(ps[1]), "enlace");
  EXPECT_TRUE(xml::hijo(tc, q("tcPr")));
  Nodo anidada = xml::hijo(tc, q("tbl"));
  ASSERT_TRUE(anidada);
  EXPECT_EQ(cells_text(anidada), (std::vector<std::vector<std::string>>{{"anidada"}}));
  // The link text survives the clearing, so a cleared cell does not necessarily read as empty.
  EXPECT_EQ(cell_text(tc), "enlace");
}

TEST(Wml, QuitarUnElemento) {
  Fragmento f("<w:p><w:r><w:t>uno</w:t></w:r><w:r><w:t>dos</w:t></w:r></w:p><w:p><w:r><w:t>tres</w:t></w:r></w:p>");
  // The runs are collected before anything is dropped, so rs[0] still refers to the removed run at
  // the end of the test.
  auto rs = f.todos("r");
  drop(rs[0]);
  EXPECT_EQ(ptext(f.primero("p")), "dos");
  drop(f.todos("p")[1]);
  EXPECT_EQ(f.todos("p").size(), 1u);
  const auto s = f.doc.a_bytes();
  EXPECT_EQ(s.find("uno"), std::string::npos) << s;
  EXPECT_EQ(s.find("tres"), std::string::npos) << s;
  EXPECT_EQ(rt(rs[0]), "uno");  // a dropped element can still be read
}

// The new child goes before the first existing one that the schema places later, or at the end if
// there is none. For example, b into {rFonts, sz} passes rFonts and stops at sz, giving {rFonts,
// b, sz}. The order depends on the parent, so both w:pPr and w:rPr are covered.
TEST(Wml, InsertarEnOrdenDelEsquema) {
  struct Caso {
    const char* propiedades;
    const char* nuevo;
    std::vector<std::string> despues;
  } casos[] = {
      {"<w:pPr><w:pStyle w:val=\"a\"/><w:rPr/></w:pPr>", "jc", {"pStyle", "jc", "rPr"}},
      {"<w:pPr><w:pStyle w:val=\"a\"/><w:spacing/></w:pPr>", "keepNext", {"pStyle", "keepNext", "spacing"}},
      {"<w:pPr><w:spacing/><w:jc w:val=\"left\"/></w:pPr>", "pStyle", {"pStyle", "spacing", "jc"}},
      {"<w:pPr><w:spacing/></w:pPr>", "sectPr", {"spacing", "sectPr"}},
      {"<w:pPr/>", "ind", {"ind"}},
      {"<w:rPr><w:rFonts/><w:sz w:val=\"16\"/></w:rPr>", "b", {"rFonts", "b", "sz"}},
      {"<w:rPr><w:sz w:val=\"16\"/><w:lang/></w:rPr>", "szCs", {"sz", "szCs", "lang"}},
      {"<w:rPr><w:b/></w:rPr>", "rStyle", {"rStyle", "b"}},
      {"<w:rPr><w:b/><w:i/></w:rPr>", "bCs", {"b", "bCs", "i"}},
      {"<w:rPr><w:color/><w:u/></w:rPr>", "noProof", {"noProof", "color", "u"}},
      {"<w:rPr><w:b/></w:rPr>", "vertAlign", {"b", "vertAlign"}},
  };
  for (const auto& c : casos) {
    // rfind with position 0 can only match at the start, which makes it a prefix test.
    const bool es_ppr = std::string(c.propiedades).rfind("<w:pPr", 0) == 0;
    // Each kind of properties needs its proper parent: w:pPr sits directly in the paragraph, w:rPr
    // in a run.
    Fragmento f(es_ppr ? std::string("<w:p>") + c.propiedades + "</w:p>"
                       : std::string("<w:p><w:r>") + c.propiedades + "<w:t>x</w:t></w:r></w:p>");
    Nodo props = f.primero(es_ppr ? "pPr" : "rPr");
    inserta_en_orden(props, xml::crea(props, q(c.nuevo)));
    EXPECT_EQ(locales(props), c.despues) << c.propiedades << " + " << c.nuevo;
  }
}

}  // namespace
