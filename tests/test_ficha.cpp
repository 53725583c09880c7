// The technical-sheet table passes: each step on small tables built in code, how the steps
// meet, nested tables, and the tables that must stay as they are.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace fs = std::filesystem;
using namespace nucleo;
using namespace nucleo::limpiar;

namespace {

// The word list is built on the first call and the same object is returned afterwards, so callers
// can hold the reference. The glued pairs in the cases rely on it: "cosechadoraPotente" can be
// split because both "cosechadora" and "potente" are here.
const Vocabulario& vocabulario() {
  static const Vocabulario V = [] {
    nucleo::Palabras v;
    for (const char* p : {"cosechadora", "potente", "motor", "cabina", "confort", "transmisión", "potencia", "datos"})
      v[p] = 1;
    return v;
  }();
  return V;
}

// Writes one w:gridCol per width, in the order given. The widths are strings because they are
// pasted straight into the XML.
std::string grid(const std::vector<std::string>& anchos) {
  std::string s = "<w:tblGrid>";
  for (const auto& a : anchos) s += "<w:gridCol w:w=\"" + a + "\"/>";
  return s + "</w:tblGrid>";
}

// The one grid that the pass rewrites in these tests. Its widths add up to 794 + 397 + 5367 + 1842
// = 8400, and so do the replacements 236 + 368 + 7513 + 283, so the table keeps its total width.
const std::vector<std::string> GRID_FICHA{"794", "397", "5367", "1842"};

// A table of one row and one cell holding `parrafos`; no style when `estilo` is empty.
std::string tabla(const std::string& parrafos, const std::string& estilo = "TableGridLight",
                  const std::vector<std::string>& anchos = GRID_FICHA) {
  // With an empty style the table has no w:tblStyle at all, which is a different case from a style
  // that is not a sheet style.
  const std::string pr = estilo.empty() ? "<w:tblPr/>" : "<w:tblPr><w:tblStyle w:val=\"" + estilo + "\"/></w:tblPr>";
  // The single cell carries no w:tcW, so a grid counted in a test that uses this helper was
  // recognised from w:tblGrid alone.
  return "<w:tbl>" + pr + grid(anchos) + "<w:tr><w:tc>" + parrafos + "</w:tc></w:tr></w:tbl>";
}

// The argument goes in as raw XML, so callers also use it to put a w:pPr, a hyperlink or a drawing
// inside the paragraph.
std::string parrafo(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
std::string r(const std::string& contenido) { return "<w:r>" + contenido + "</w:r>"; }
// Marks the text as preserved so that edge spaces, as in "  - dos", are significant. The text is
// not escaped, so it must not contain "<" or "&".
std::string t(const std::string& s) { return "<w:t xml:space=\"preserve\">" + s + "</w:t>"; }
const std::string BR = "<w:br/>";

using util::vocabulario_de_fabrica;

// A parsed document with `contenido` as its body. `body` is looked up in `doc`, and members are
// initialised in declaration order, so `doc` has to stay declared first.
struct Cuerpo {
  xml::Documento doc;
  Nodo body;
  // The wp prefix is declared for the case that holds a wp:inline drawing; without the declaration
  // that XML would not be well formed for a namespace-aware parser.
  explicit Cuerpo(const std::string& contenido)
      : doc(xml::Documento::de_bytes(
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
            "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>" +
            contenido + "</w:body></w:document>")),
        body(xml::hijo(doc.raiz(), q("body"))) {}
  // Runs all the sheet steps over the body with the small vocabulary and fresh counters, so the
  // result counts this call alone. The document is changed in place and can be inspected
  // afterwards.
  Contadores repara() {
    Contadores c;
    repara_ficha(body, vocabulario(), c);
    return c;
  }
};

// Each direct run of a paragraph: "b|" when bold, then its content: texts, <br>, <tab>.
std::vector<std::string> runs(Nodo p) {
  std::vector<std::string> v;
  for (Nodo run : xml::hijos(p, q("r"))) {
    // Only the presence of w:b is looked at, not its value. Runs without w:rPr come through here
    // too, so the outer lookup has to accept the empty result of the inner one.
    std::string s = xml::hijo(xml::hijo(run, q("rPr")), q("b")) ? "b|" : "";
    // Neighbouring w:t elements are joined without a mark, so a text split in two inside one run
    // looks the same as an unsplit one. SeparadoresEnLaMismaRun checks that split directly.
    for (Nodo h : xml::hijos(run)) {
      if (xml::es(h, q("t")))
        s += xml::texto(h);
      else if (!xml::es(h, q("rPr")))
        s += "<" + xml::local(h) + ">";
    }
    v.push_back(s);
  }
  return v;
}

// Covers the paragraphs of nested tables as well, in document order. A paragraph without direct
// runs still adds an entry, an empty one, so positions match the paragraphs.
std::vector<std::vector<std::string>> runs_de_parrafos(Nodo raiz) {
  std::vector<std::vector<std::string>> v;
  for (Nodo p : xml::descendientes(raiz, q("p"))) v.push_back(runs(p));
  return v;
}

// Works on its own copy and drops the counters that stand at zero, so expected values need to name
// only what really happened.
Contadores sin_ceros(Contadores c) {
  std::erase_if(c, [](const auto& kv) { return kv.second == 0; });
  return c;
}

}  // namespace

// One paragraph in a technical-sheet table: what each step makes of it, and the counters.
TEST(Ficha, PasosEnUnParrafo) {
  // `runs_xml` is the inside of the paragraph, `runs` the expected result as runs() writes it, and
  // `c` the complete set of non-zero counters: an unexpected extra counter fails the case too.
  struct Caso {
    const char* nombre;
    std::string runs_xml;
    std::vector<std::string> runs;
    Contadores c;
  };
  // The 40-character limit counts characters, not bytes: "Una cosechadoraPotente con tildes áéíóú"
  // has 39 characters but 44 bytes in UTF-8, and it must stay as it is. Breaks in front of a
  // heading are counted by whoever adds them: "300 lMOTOR" gets both from the separators (one
  // sep_break2), while "150 CVTRANSMISIÓN" gets them from the heading step (salto_antes_encabezado
  // 2). When empty lines collapse, each removed break counts: three breaks become one and two
  // become one, which makes 3.
  const Caso casos[] = {
      {"glued words, one run, 40 characters or more",
       r(t("La cosechadoraPotente ofrece un rendimiento excepcional en campo")),
       {"La cosechadora Potente ofrece un rendimiento excepcional en campo"},
       {{"sep_space", 1}, {"ficha_justificada", 1}}},
      {"a short capitals word after a unit keeps both breaks",
       r(t("Capacidad de 300 lCAB: y otros datos técnicos de la ficha del modelo")),
       {"Capacidad de 300 l<br><br>CAB: y otros datos técnicos de la ficha del modelo"},
       {{"sep_break2", 1}, {"ficha_justificada", 1}}},
      {"a heading after a unit becomes five runs",
       r(t("Capacidad de 300 lMOTOR y otros datos técnicos de la ficha del modelo")),
       {"Capacidad de 300 l", "<br>", "<br>", "b|MOTOR", " y otros datos técnicos de la ficha del modelo"},
       {{"sep_break2", 1}, {"encabezado_negrita", 1}, {"ficha_justificada", 1}}},
      {"a heading glued to the word before it",
       r(t("El motorCABINA: amplia con aire acondicionado y asiento de confort")),
       {"El motor", "<br>", "<br>", "b|CABINA:", " amplia con aire acondicionado y asiento de confort"},
       {{"sep_break2", 1}, {"encabezado_negrita", 1}, {"ficha_justificada", 1}}},
      {"a unit in capitals glued to the next heading",
       r(t("Potencia nominal de 150 CVTRANSMISIÓN: de cuatro gamas y dieciséis marchas")),
       {"Potencia nominal de 150 CV", "<br>", "<br>", "b|TRANSMISIÓN:", " de cuatro gamas y dieciséis marchas"},
       {{"salto_antes_encabezado", 2}, {"encabezado_negrita", 1}, {"ficha_justificada", 1}}},
      {"39 characters are not examined, nor justified", r(t("Una cosechadoraPotente con tildes áéíóú")),
       {"Una cosechadoraPotente con tildes áéíóú"}, {}},
      {"hyphen bullets at the start of a line", r(t("- uno") + BR + t("  - dos")) + r(t("-tres") + t("- cuatro")),
       {"• uno<br>  • dos", "-tres- cuatro"}, {{"punto_grande", 2}}},
      {"a bullet after an empty text is not at the start of a line", r(t("") + t("- uno")), {"- uno"}, {}},
      {"a bullet at the start of a later run", r(t("uno") + BR) + r(t("- dos")), {"uno<br>", "• dos"},
       {{"punto_grande", 1}}},
      {"blank line before capitals", r(t("texto") + BR + t("ISO 9001 incluido")),
       {"texto<br><br>ISO 9001 incluido"}, {{"blanco_antes_encabezado", 1}}},
      {"blank line already there", r(t("texto") + BR + BR + t("ISO 9001")), {"texto<br><br>ISO 9001"}, {}},
      {"one capital is no capitals text", r(t("texto") + BR + t("Iso")), {"texto<br>Iso"}, {}},
      {"one blank line per run at most", r(t("uno") + BR + t("ISO A") + BR + t("ISO B")),
       {"uno<br><br>ISO A<br>ISO B"}, {{"blanco_antes_encabezado", 1}}},
      {"collapsing empty lines", r(t("uno") + BR + BR + BR + t("dos") + BR + BR + t("tres")),
       {"uno<br>dos<br>tres"}, {{"lineas_en_blanco", 3}}},
      {"a blank text inside an empty line stays", r(t("uno") + BR + t(" ") + BR + t("dos")), {"uno<br> dos"},
       {{"lineas_en_blanco", 1}}},
      {"a blank line before capitals is kept", r(t("uno") + BR + BR + BR + t("ISO 9001")), {"uno<br><br>ISO 9001"},
       {{"lineas_en_blanco", 1}}},
      {"step 6 adds a break that step 8 takes away", r(t("uno") + BR + t(" ") + BR + t("ISO 9001")),
       {"uno<br> <br>ISO 9001"}, {{"blanco_antes_encabezado", 1}, {"lineas_en_blanco", 1}}},
      {"a heading keeps the empty lines its paragraph had",
       r(t("uno") + BR + BR + BR + t("dos")) + r(t("MOTOR: seis")),
       {"uno", "<br>", "<br>", "<br>", "dos", "<br>", "<br>", "b|MOTOR:", " seis"},
       {{"salto_antes_encabezado", 2}, {"encabezado_negrita", 1}}},
      {"a paragraph with a drawing keeps its heading as it is",
       r(t("Texto MOTOR: seis") + "<w:drawing><wp:inline/></w:drawing>"),
       {"Texto MOTOR: seis<drawing>"}, {}},
  };
  for (const auto& c : casos) {
    // A grid of one column is not the sheet grid, so rejilla_opciones stays out of the expected
    // counters and the cases speak only about the paragraph.
    Cuerpo cuerpo(tabla(parrafo(c.runs_xml), "TableGridLight", {"100"}));
    const Contadores got = sin_ceros(cuerpo.repara());
    Nodo p = xml::primer_descendiente(cuerpo.body, q("p"));
    EXPECT_EQ(runs(p), c.runs) << c.nombre;
    EXPECT_EQ(got, c.c) << c.nombre;
  }
}

// The separator goes in by splitting the w:t, not the run, so both halves keep the run's italics.
// The first half now ends in a space and needs xml:space="preserve", or a reader may drop it and
// glue the words again.
TEST(Ficha, SeparadoresEnLaMismaRun) {
  Cuerpo cuerpo(tabla(parrafo(r("<w:rPr><w:i/></w:rPr>" +
                                t("La cosechadoraPotente ofrece un rendimiento excepcional en campo")))));
  cuerpo.repara();
  std::vector<Nodo> rs = xml::descendientes(cuerpo.body, q("r"));
  // Fatal checks, here and on the texts below, because the following lines index into the vectors.
  ASSERT_EQ(rs.size(), 1u);
  std::vector<Nodo> ts = xml::hijos(rs[0], q("t"));
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(xml::texto(ts[0]), "La cosechadora ");
  EXPECT_EQ(xml::atributo(ts[0], {XS, "space"}), std::optional<std::string>("preserve"));
  EXPECT_EQ(xml::texto(ts[1]), "Potente ofrece un rendimiento excepcional en campo");
  EXPECT_FALSE(xml::atributo(ts[1], {XS, "space"}));  // a new w:t carries only what its text needs
}

// The grid is replaced only when all its columns match in number and order. A fifth column after
// the right four, or the first two swapped, leaves both the grid and the cell widths alone.
TEST(Ficha, AnchosDeLaRejilla) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> antes, despues;
    long rejilla;
  };
  const Caso casos[] = {
      {"the quoting program's grid", GRID_FICHA, {"236", "368", "7513", "283"}, 1},
      {"five columns", {"794", "397", "5367", "1842", "10"}, {"794", "397", "5367", "1842", "10"}, 0},
      {"another order", {"397", "794", "5367", "1842"}, {"397", "794", "5367", "1842"}, 0},
  };
  for (const auto& c : casos) {
    // A row with fewer cells than the grid has columns: its two widths still follow the new grid,
    // 794 to 236 and 397 to 368.
    const std::string fila2 = "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"794\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc>"
                              "<w:tc><w:tcPr><w:tcW w:w=\"397\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc></w:tr>";
    // A row with more cells than columns and with gaps. The first two cells have no w:tcW and must
    // not gain one, the third and fourth follow the grid, and the fifth, beyond the last column,
    // keeps its 9.
    const std::string fila5 = "<w:tr><w:tc><w:p/></w:tc><w:tc><w:tcPr/><w:p/></w:tc>"
                              "<w:tc><w:tcPr><w:tcW w:w=\"5367\"/></w:tcPr><w:p/></w:tc>"
                              "<w:tc><w:tcPr><w:tcW w:w=\"1842\"/></w:tcPr><w:p/></w:tc>"
                              "<w:tc><w:tcPr><w:tcW w:w=\"9\"/></w:tcPr><w:p/></w:tc></w:tr>";
    // Uses the other sheet style, so that both style names are exercised in this file. The last
    // row carries one run of size 16 to give the font step something to count.
    Cuerpo cuerpo("<w:tbl><w:tblPr><w:tblStyle w:val=\"Tablaconcuadrculaclara\"/></w:tblPr>" + grid(c.antes) + fila2 +
                  fila5 + "<w:tr><w:tc><w:p>" + r("<w:rPr><w:sz w:val=\"16\"/></w:rPr>" + t("x")) +
                  "</w:p></w:tc></w:tr></w:tbl>");
    const Contadores got = cuerpo.repara();
    std::vector<std::string> cols;
    for (Nodo g : xml::descendientes(cuerpo.body, q("gridCol"))) cols.push_back(*xml::atributo(g, q("w")));
    EXPECT_EQ(cols, c.despues) << c.nombre;
    std::vector<std::string> celdas;
    // Shows a missing w:type as "-", which proves that the width is changed without adding a type
    // to cells that had none.
    for (Nodo w : xml::descendientes(cuerpo.body, q("tcW")))
      celdas.push_back(*xml::atributo(w, q("w")) + "/" + xml::atributo(w, q("type")).value_or("-"));
    const std::vector<std::string> esperadas =
        c.rejilla ? std::vector<std::string>{"236/dxa", "368/dxa", "7513/-", "283/-", "9/-"}
                  : std::vector<std::string>{"794/dxa", "397/dxa", "5367/-", "1842/-", "9/-"};
    EXPECT_EQ(celdas, esperadas) << c.nombre;
    // The counter may be absent when no grid was rewritten, and at() would throw then, hence the
    // count() first.
    EXPECT_EQ(got.count("rejilla_opciones") ? got.at("rejilla_opciones") : 0, c.rejilla) << c.nombre;
    EXPECT_EQ(got.at("fuente_8a9"), 1) << c.nombre;  // the other steps run whatever the grid
  }
}

// Sizes are in half-points, so 16 is 8 pt and 18 is 9 pt. The counter goes up per element, not per
// run: two in "a", only the w:szCs in "b", none in "c", and one in the run inside the hyperlink, 4
// in total. Size 20 is left alone, and "c" gains no size of its own.
TEST(Ficha, TamanoDeLetra) {
  Cuerpo cuerpo(tabla(parrafo(r("<w:rPr><w:sz w:val=\"16\"/><w:szCs w:val=\"16\"/></w:rPr>" + t("a")) +
                              r("<w:rPr><w:sz w:val=\"20\"/><w:szCs w:val=\"16\"/></w:rPr>" + t("b")) +
                              r(t("c"))) +
                      parrafo("<w:hyperlink>" + r("<w:rPr><w:sz w:val=\"16\"/></w:rPr>" + t("d")) + "</w:hyperlink>")));
  EXPECT_EQ(cuerpo.repara().at("fuente_8a9"), 4);
  std::vector<std::string> tallas;
  for (Nodo n : xml::descendientes(cuerpo.body, q("sz"))) tallas.push_back(*xml::atributo(n, q("val")));
  for (Nodo n : xml::descendientes(cuerpo.body, q("szCs"))) tallas.push_back(*xml::atributo(n, q("val")));
  // All w:sz values come first (a, b, d) and then the w:szCs values (a, b).
  EXPECT_EQ(tallas, (std::vector<std::string>{"18", "20", "18", "18", "18"}));
}

// Five paragraphs around the limit of 40. The first has 43 characters but 39 once its outer spaces
// are trimmed, so it is not justified. The third is justified already and is not counted. The last
// reaches 40 only by adding the hyperlink's 39 to the "x" outside it. That leaves the second,
// fourth and fifth: 3.
TEST(Ficha, Justificacion) {
  const std::string t39(39, 'x'), t40(40, 'x');
  Cuerpo cuerpo(tabla(parrafo(r(t("  " + t39 + "  "))) + parrafo(r(t(t40))) +
                      parrafo("<w:pPr><w:jc w:val=\"both\"/></w:pPr>" + r(t(t40))) +
                      parrafo("<w:pPr><w:jc w:val=\"left\"/></w:pPr>" + r(t(t40))) +
                      parrafo("<w:hyperlink>" + r(t(t39)) + "</w:hyperlink>" + r(t("x")))));
  EXPECT_EQ(cuerpo.repara().at("ficha_justificada"), 3);
  std::vector<std::string> jc;
  for (Nodo p : xml::descendientes(cuerpo.body, q("p"))) {
    // A paragraph without w:pPr or without w:jc ends up as "-" in the list.
    Nodo j = xml::hijo(xml::hijo(p, q("pPr")), q("jc"));
    jc.push_back(j ? *xml::atributo(j, q("val")) : "-");
  }
  EXPECT_EQ(jc, (std::vector<std::string>{"-", "both", "both", "both", "both"}));
}

// Only the two sheet styles count: any other table is left exactly as it was.
TEST(Ficha, TablasQueNoSonDeFicha) {
  // Holds work for several steps at once: a size of 16, glued words, a heading and surplus breaks,
  // in a table that also has the sheet grid. If any of those steps ran, the bytes would differ.
  const std::string contenido =
      parrafo(r("<w:rPr><w:sz w:val=\"16\"/></w:rPr>" +
                t("La cosechadoraPotente ofrece un rendimiento excepcional en campo - MOTOR: seis")) +
              r(t("uno") + BR + BR + BR + t("dos")));
  // The last style differs from the real one only in its case, so the style name must be compared
  // exactly.
  for (const std::string estilo : {"TableGrid", "", "tablegridlight"}) {
    // The paragraph after the table has a hyphen bullet, a heading and glued words of its own, to
    // show that the steps do not reach text outside a sheet table.
    Cuerpo cuerpo(tabla(contenido, estilo) + parrafo(r(t("- fuera de la tabla MOTOR: cosechadoraPotente y más"))));
    const std::string antes = cuerpo.doc.a_bytes();
    EXPECT_TRUE(sin_ceros(cuerpo.repara()).empty()) << estilo;
    EXPECT_EQ(cuerpo.doc.a_bytes(), antes) << estilo;
  }
}

// A sheet table inside a sheet table is processed twice; other tables only through their parents.
TEST(Ficha, TablasAnidadas) {
  // Each pass adds at most one blank line per run, and this run has two places for one, before
  // "ISO A" and before "ISO B". The number of blank lines therefore tells how many times the
  // paragraph was processed.
  const std::string interior_xml =
      parrafo(r("<w:rPr><w:sz w:val=\"16\"/></w:rPr>" + t("texto") + BR + t("ISO A") + BR + t("ISO B"))) +
      parrafo(r(t("Uno MOTOR: seis")));
  {
    Cuerpo cuerpo(tabla(tabla(interior_xml) + "<w:p/>"));
    const Contadores c = sin_ceros(cuerpo.repara());
    // Not every counter doubles. The second pass finds the size already at 18 and the two breaks
    // already before the heading, so those are counted once, while the heading is counted as bold
    // each time. The two grids are one per table.
    EXPECT_EQ(c, (Contadores{{"rejilla_opciones", 2},
                             {"fuente_8a9", 1},
                             {"blanco_antes_encabezado", 2},
                             {"salto_antes_encabezado", 2},
                             {"encabezado_negrita", 2}}));
    EXPECT_EQ(runs_de_parrafos(cuerpo.body),
              (std::vector<std::vector<std::string>>{{"texto<br><br>ISO A<br><br>ISO B"},
                                                     {"Uno ", "<br>", "<br>", "b|MOTOR:", " seis"},
                                                     {}}));
  }
  {  // another style inside a sheet table: through the outer table only, its grid untouched
    Cuerpo cuerpo(tabla(tabla(interior_xml, "TableGrid") + "<w:p/>"));
    const Contadores c = sin_ceros(cuerpo.repara());
    EXPECT_EQ(c, (Contadores{{"rejilla_opciones", 1},
                             {"fuente_8a9", 1},
                             {"blanco_antes_encabezado", 1},
                             {"salto_antes_encabezado", 2},
                             {"encabezado_negrita", 1}}));
    std::vector<std::string> cols;
    for (Nodo g : xml::descendientes(cuerpo.body, q("gridCol"))) cols.push_back(*xml::atributo(g, q("w")));
    // The outer grid comes first in document order and is the rewritten one; the last four widths
    // are the inner table's own.
    EXPECT_EQ(cols, (std::vector<std::string>{"236", "368", "7513", "283", "794", "397", "5367", "1842"}));
  }
  {  // a sheet table inside another style: on its own
    Cuerpo cuerpo(tabla(tabla(interior_xml) + parrafo(r(t("- fuera"))), "TableGrid"));
    const Contadores c = sin_ceros(cuerpo.repara());
    EXPECT_EQ(c, (Contadores{{"rejilla_opciones", 1},
                             {"fuente_8a9", 1},
                             {"blanco_antes_encabezado", 1},
                             {"salto_antes_encabezado", 2},
                             {"encabezado_negrita", 1}}));
    EXPECT_EQ(runs_de_parrafos(cuerpo.body).back(), std::vector<std::string>{"- fuera"});
  }
}

// The sample quote cleaned whole: what its technical sheet becomes, checked on the package we
// write and on what LibreOffice reads from it.
TEST(Ficha, PresupuestoDeMuestra) {
  // Here the whole cleaning runs from file to file with the factory vocabulary, not just
  // repara_ficha with the short list above.
  util::CarpetaTemporal tmp;
  const fs::path entrada = tmp / "Oferta 412.docx", salida = tmp / "Oferta 412 - LIMPIO.docx";
  fixtures::escribe_presupuesto(entrada);
  const Contadores c = limpiar::limpiar(entrada, salida, util::cfg_ejecucion(), vocabulario_de_fabrica());
  EXPECT_EQ(linter::revisa(salida), std::vector<std::string>{});
  // Only asks that each of these counters is above zero, which shows that the sample gives those
  // steps something to do; exact numbers are left to the small tables.
  for (const char* k : {"rejilla_opciones", "fuente_8a9", "sep_space", "sep_break", "sep_break2", "punto_grande",
                        "encabezado_negrita", "ficha_justificada"})
    EXPECT_GT(c.count(k) ? c.at(k) : 0, 0) << k;

  // Reads the document part back from the written package, so the checks also cover the saving.
  auto doc = xml::Documento::de_bytes(util::parte(salida, "word/document.xml"));
  std::string ficha;
  std::vector<std::string> negritas;
  for (Nodo tbl : xml::descendientes(doc.raiz(), q("tbl")))
    if (tbl_style(tbl) == std::optional<std::string>("TableGridLight"))
      for (Nodo p : xml::descendientes(tbl, q("p"))) {
        // A break inside a paragraph reads as "\n" and so does each paragraph's end, so "\n\n" in
        // the pieces below can stand for the two breaks before a heading.
        ficha += ptext(p) + "\n";
        for (Nodo run : xml::hijos(p, q("r")))
          if (xml::hijo(xml::hijo(run, q("rPr")), q("b"))) negritas.push_back(rt(run));
      }
  for (const char* trozo : {"y 150CV\nTransmisión semiautomática", "junto a la cosechadora Potente sistema",
                            "del motor\n\nCABINA: amplia", "depósitos llenos Distancia entre ejes",
                            "• Toma de fuerza 540/540E/1000\n• Enganche", "\n  • Luces de trabajo"})
    EXPECT_NE(ficha.find(trozo), std::string::npos) << trozo << "\n" << ficha;
  // Compares the run's whole text, so a heading passes only if it stands alone in its bold run,
  // colon included.
  for (const char* titulo : {"MOTOR:", "CABINA:", "EQUIPAMIENTO ADICIONAL", "ELEVADOR"})
    EXPECT_NE(std::find(negritas.begin(), negritas.end(), titulo), negritas.end()) << titulo;

  // The checks that need no LibreOffice come before this line, so they have already run whatever
  // it decides.
  SALTA_SIN_SOFFICE();
  // Justified cells come out of pdftotext with their words on odd lines: compare words only.
  std::string pdf;
  // Turns every stretch of spaces, newlines and page breaks into one space and drops leading ones:
  // "motor \n\fCABINA" becomes "motor CABINA". Going byte by byte is fine in UTF-8, because these
  // ASCII values do not occur inside a multibyte character.
  for (char ch : util::texto_pdf(salida, tmp.ruta())) {
    const bool blanco = ch == ' ' || ch == '\n' || ch == '\f';
    if (!blanco || (!pdf.empty() && pdf.back() != ' ')) pdf += blanco ? ' ' : ch;
  }
  for (const char* trozo : {"cosechadora Potente sistema", "depósitos llenos Distancia entre ejes", "150CV Transmisión",
                            "motor CABINA: amplia", "• Luces de trabajo"})
    EXPECT_NE(pdf.find(trozo), std::string::npos) << trozo << "\n" << pdf;
  // The reverse check: the glued originals and the hyphen bullet must no longer appear in what
  // LibreOffice renders.
  for (const char* pegado : {"cosechadoraPotente", "llenosDistancia", "motorCABINA", "150CVTransmisión", "- Toma"})
    EXPECT_EQ(pdf.find(pegado), std::string::npos) << pegado;
}
