// Text fixes of the cleaning: cover-letter pairs, edge spaces, the salesperson's name,
// duplicate "Preparado para" rows, seller and date cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "fixtures/fragmento.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/linter.hpp"
#include "fixtures/util.hpp"

namespace {

using fixtures::forma;
using fixtures::Fragmento;
using fixtures::p;
using fixtures::r;
using fixtures::tbl;
using fixtures::tc;
using fixtures::tr;
using nucleo::Contadores;
using nucleo::Json;
namespace pasos = nucleo::limpiar::pasos;

// The short name is what the steps look for in the document and the long one is what they write;
// `fecha` goes into the date cell exactly as it stands here.
Json cfg_base() {
  return Json{{"comercial_corto", "J. Pérez"}, {"comercial_largo", "Joan Pérez Soler"}, {"fecha", "05-03-2025"}};
}

// One row of a table: the body XML before and after a step, and the full set of counters it must
// leave. An empty `contadores` means that the step counted nothing.
struct Caso {
  const char* nombre;
  std::string antes;
  std::string despues;
  Contadores contadores;
  // Comes last with a default, so that a row names a configuration only when it differs from the
  // common one.
  Json cfg = cfg_base();
};

// Runs a single step on a fragment, without the rest of the cleaning, so a row shows the effect of
// that step alone. The counters are compared whole: one that the row does not list makes it fail.
void comprueba(void (*paso)(nucleo::limpiar::Contexto&), const std::vector<Caso>& casos) {
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Fragmento f(caso.antes, caso.cfg);
    paso(f.x);
    // The expected XML passes through `forma` so that both sides are compared in the same form.
    EXPECT_EQ(f.cuerpo(), forma(caso.despues));
    EXPECT_EQ(f.c, caso.contadores);
  }
}

// Each text element is corrected on its own, so a word split between two runs is not found. The
// counter rises once for each pair that hits in an element, however often it hits: "adecuada"
// twice in one text counts 1, in two texts 2, and the row with all the pairs 7.
TEST(Carta, ParesEnOrdenYUnaCuentaPorElemento) {
  // A replacement is not searched again: one space goes from each match, so three become two and
  // four become three. Where the corrected text ends in a space, `xml:space` is added, since Word
  // would otherwise drop that space. A text with no error keeps its attributes as they were, even
  // a `preserve` it does not need.
  comprueba(pasos::carta, {
      {"dos veces la misma errata", p(r("una solució adecuada i adecuada")),
       p(r("una solució adequada i adequada")), {{"carta_erratas", 1}}},
      {"dos erratas distintas", p(r("adecuada i ampliament")), p(r("adequada i \u00e0mpliament")),
       {{"carta_erratas", 2}}},
      {"cada par en su elemento", p(r("adecuada") + r("adecuada")), p(r("adequada") + r("adequada")),
       {{"carta_erratas", 2}}},
      {"todos los pares",
       p(r("adecuada asessorar-lo amplia cobertura ampliament Rodan\u00e9s confii Apreciat  senyor")),
       p(r("adequada assessorar-lo \u00e0mplia cobertura \u00e0mpliament Rodan\u00e8s confi\u00ef Apreciat senyor")),
       {{"carta_erratas", 7}}},
      {"tres espacios quedan en dos", p(r("Apreciat   senyor")), p(r("Apreciat  senyor")), {{"carta_erratas", 1}}},
      {"cuatro espacios quedan en tres: sin volver a buscar", p(r("Apreciat    senyor")),
       p(r("Apreciat   senyor")), {{"carta_erratas", 1}}},
      {"un espacio final conservado", p("<w:r><w:t>Apreciat  </w:t></w:r>"),
       p("<w:r><w:t xml:space=\"preserve\">Apreciat </w:t></w:r>"), {{"carta_erratas", 1}}},
      {"partida entre dos runs", p(r("adec") + r("uada")), p(r("adec") + r("uada")), {}},
      {"un texto sin errata no se reescribe", p("<w:r><w:t xml:space=\"preserve\">bona tarda</w:t></w:r>"),
       p("<w:r><w:t xml:space=\"preserve\">bona tarda</w:t></w:r>"), {}},
      {"en un hipervínculo", p("<w:hyperlink><w:r><w:t>confii</w:t></w:r></w:hyperlink>"),
       p("<w:hyperlink><w:r><w:t>confi\u00ef</w:t></w:r></w:hyperlink>"), {{"carta_erratas", 1}}},
  });
}

// The pass runs only when `corregir_carta` is true by its truth; absent means off.
TEST(Carta, SoloConCorregirCarta) {
  // `valor` tells an absent key (nullopt) from one that is present and null; both leave the
  // correction off.
  const struct {
    const char* nombre;
    std::optional<Json> valor;
    bool corrige;
  } casos[] = {{"ausente", std::nullopt, false}, {"false", false, false},  {"0", 0, false},
               {"texto vacío", "", false},        {"null", nullptr, false}, {"true", true, true},
               {"1", 1, true},                    {"texto", "sí", true}};
  util::CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta.docx";
  fixtures::escribe_docx(entrada, fixtures::documento_con_cuerpo(p(r("una solució adecuada"))));
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Each case writes a file of its own, while the input is shared and read again every time.
    const auto salida = tmp / (std::string(caso.nombre) + ".docx");
    Json cfg = util::cfg_ejecucion();
    if (caso.valor) cfg["corregir_carta"] = *caso.valor;
    // Runs the whole cleaning because the switch is applied there: the table above calls the
    // `carta` step with no `corregir_carta` in its configuration, and it corrects all the same.
    auto c = nucleo::limpiar::limpiar(entrada, salida, cfg, {});
    EXPECT_EQ(fixtures::cuerpo_de(salida), forma(p(r(caso.corrige ? "una solució adequada" : "una solució adecuada"))));
    EXPECT_EQ(c["carta_erratas"], caso.corrige ? 1 : 0);
  }
}

// Blanks at the end of a text go only when nothing else follows on its line, that is, before a
// `w:br` or at the end of the paragraph. Before a tab, a hyperlink or more text they separate
// words and stay, and blanks at the start of a text are not touched. The hard space counts as a
// blank.
TEST(EspaciosBorde, FinDeLineaConMiradaAlEstadoActual) {
  // What follows is judged as it stands when each text is reached. In "a " + "  " + break, the
  // second text is not yet empty when "a " is examined, so "a " keeps its space and only the
  // second is emptied, for a count of 1. An already empty text is passed over, so there "a " is
  // trimmed. The paragraph in a text box is a line of its own: "Tractor " ends the outer one and
  // "caja " the inner one, which makes 2.
  comprueba(pasos::espacios_borde, {
      {"antes de un salto", p("<w:r><w:t>Motor </w:t><w:br/><w:t>6 cilindros</w:t></w:r>"),
       p("<w:r><w:t>Motor</w:t><w:br/><w:t>6 cilindros</w:t></w:r>"), {{"espacios_borde", 1}}},
      {"antes de un tabulador", p("<w:r><w:t>Motor </w:t><w:tab/><w:t>x</w:t></w:r>"),
       p("<w:r><w:t xml:space=\"preserve\">Motor </w:t><w:tab/><w:t>x</w:t></w:r>"), {}},
      {"último texto, con espacio duro", p("<w:r><w:t>fin \u00a0</w:t></w:r>"), p("<w:r><w:t>fin</w:t></w:r>"),
       {{"espacios_borde", 1}}},
      {"seguido solo de un texto vacío", p("<w:r><w:t>a </w:t><w:t/></w:r>"), p("<w:r><w:t>a</w:t><w:t/></w:r>"),
       {{"espacios_borde", 1}}},
      {"seguido de blancos y un salto",
       p("<w:r><w:t>a </w:t><w:t>  </w:t><w:br/><w:t>b</w:t></w:r>"),
       p("<w:r><w:t xml:space=\"preserve\">a </w:t><w:t></w:t><w:br/><w:t>b</w:t></w:r>"), {{"espacios_borde", 1}}},
      {"el salto en el run siguiente", p("<w:r><w:t>a </w:t></w:r><w:r><w:br/></w:r>"),
       p("<w:r><w:t>a</w:t></w:r><w:r><w:br/></w:r>"), {{"espacios_borde", 1}}},
      {"blanco solo al principio", p("<w:r><w:t> fin</w:t></w:r>"),
       p("<w:r><w:t xml:space=\"preserve\"> fin</w:t></w:r>"), {}},
      {"texto de solo blancos al final", p(r("x") + "<w:r><w:t>   </w:t></w:r>"), p(r("x") + "<w:r><w:t/></w:r>"),
       {{"espacios_borde", 1}}},
      {"w:cr no es un elemento de la secuencia", p("<w:r><w:t>a </w:t><w:cr/><w:t>b</w:t></w:r>"),
       p("<w:r><w:t xml:space=\"preserve\">a </w:t><w:cr/><w:t>b</w:t></w:r>"), {}},
      {"el espacio antes de un hipervínculo se queda",
       p("<w:r><w:t>Visite </w:t></w:r><w:hyperlink r:id=\"rId9\"><w:r><w:t>la web </w:t></w:r></w:hyperlink>"),
       p("<w:r><w:t xml:space=\"preserve\">Visite </w:t></w:r>"
         "<w:hyperlink r:id=\"rId9\"><w:r><w:t>la web </w:t></w:r></w:hyperlink>"),
       {}},
      {"un cuadro de texto no sigue la línea",
       p("<w:r><w:t>Tractor </w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" +
         p("<w:r><w:t>caja </w:t></w:r>") + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>"),
       p("<w:r><w:t>Tractor</w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" +
         p("<w:r><w:t>caja</w:t></w:r>") + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>"),
       {{"espacios_borde", 2}}},
      {"en una celda", tbl({"<w:tr><w:tc>" + p("<w:r><w:t>celda </w:t></w:r>") + "</w:tc></w:tr>"}),
       tbl({tr({"celda"})}), {{"espacios_borde", 1}}},
  });
}

// A paragraph changes only if its whole text, trimmed, is exactly the short name. The long name
// goes into the first text of the first run and so takes that run's format; its other texts are
// emptied, the later runs are removed and the paragraph properties stay.
TEST(NombreParrafo, ElNombreLargoConElFormatoDelPrimerRun) {
  // With bold "J.", a space and italic "Pérez", the result is one bold run. The step needs a run
  // directly in the paragraph, and that first run must have a text to receive the name; otherwise
  // nothing changes, as with a name inside a hyperlink or after a run with only a tab. The last
  // row guards the empty short name, which would otherwise equal each blank paragraph and fill it
  // with the long name.
  comprueba(pasos::nombre_parrafo, {
      {"en tres runs",
       p("<w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>J.</w:t></w:r>"
         "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>Pérez</w:t></w:r>"),
       p("<w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Joan Pérez Soler</w:t></w:r>"),
       {{"nombre_comercial", 1}}},
      {"recortado, dos textos en el primer run",
       p("<w:r><w:t xml:space=\"preserve\">  J.</w:t><w:t xml:space=\"preserve\"> Pérez </w:t></w:r>"),
       p("<w:r><w:t>Joan Pérez Soler</w:t><w:t/></w:r>"), {{"nombre_comercial", 1}}},
      {"en una celda", tbl({tr({"J. Pérez"})}), tbl({tr({"Joan Pérez Soler"})}), {{"nombre_comercial", 1}}},
      {"seguido de otras palabras", p(r("J. Pérez, comercial")), p(r("J. Pérez, comercial")), {}},
      {"mayúsculas distintas", p(r("j. pérez")), p(r("j. pérez")), {}},
      {"primer run sin texto", p("<w:r><w:tab/></w:r>" + r("J. Pérez")), p("<w:r><w:tab/></w:r>" + r("J. Pérez")),
       {}},
      {"sin runs propios", p("<w:hyperlink><w:r><w:t>J. Pérez</w:t></w:r></w:hyperlink>"),
       p("<w:hyperlink><w:r><w:t>J. Pérez</w:t></w:r></w:hyperlink>"), {}},
      {"un nombre corto vacío no es el de un párrafo vacío", p("") + p(r(" ")), p("") + p(r(" ")), {},
       Json{{"comercial_corto", ""}, {"comercial_largo", "Joan Pérez Soler"}}},
  });
}

// Handles the short name broken over two neighbouring paragraphs of one cell. The long name goes
// into the first with its format; the second loses its runs but remains, with its properties, so
// the cell keeps its number of paragraphs. An empty paragraph between the halves, or halves
// outside a cell, leave the text alone.
TEST(NombrePartido, DosParrafosDeUnaCelda) {
  const std::string celda_partida =
      "<w:tc>" + p("<w:r><w:rPr><w:b/></w:rPr><w:t>J.</w:t></w:r>") +
      p("<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t>Pérez</w:t></w:r>") + "</w:tc>";
  Json dos_iniciales = cfg_base();
  // With this name, three paragraphs "J." could form two overlapping pairs. The first pair empties
  // the second paragraph, which then cannot begin another with the third, so the count is 1 and
  // the third "J." remains.
  dos_iniciales["comercial_corto"] = "J. J.";
  // When the first half is spread over several runs, the later ones stay with an empty text,
  // whereas `nombre_parrafo` removes them.
  comprueba(pasos::nombre_partido, {
      {"la pareja de la celda", tbl({"<w:tr>" + celda_partida + "</w:tr>"}),
       tbl({"<w:tr><w:tc>" + p("<w:r><w:rPr><w:b/></w:rPr><w:t>Joan Pérez Soler</w:t></w:r>") +
            p("<w:pPr><w:jc w:val=\"left\"/></w:pPr>") + "</w:tc></w:tr>"}),
       {{"nombre_partido", 1}}},
      {"un párrafo vaciado no empieza otra pareja",
       tbl({"<w:tr><w:tc>" + p(r("J.")) + p(r("J.")) + p(r("J.")) + "</w:tc></w:tr>"}),
       tbl({"<w:tr><w:tc>" + p(r("Joan Pérez Soler")) + p("") + p(r("J.")) + "</w:tc></w:tr>"}),
       {{"nombre_partido", 1}},
       dos_iniciales},
      {"el nombre en varios textos del primer párrafo",
       tbl({"<w:tr><w:tc>" + p(r("J") + r(".")) + p(r("Pérez")) + "</w:tc></w:tr>"}),
       tbl({"<w:tr><w:tc>" + p(r("Joan Pérez Soler") + "<w:r><w:t/></w:r>") + p("") + "</w:tc></w:tr>"}),
       {{"nombre_partido", 1}}},
      {"no vecinos", tbl({"<w:tr><w:tc>" + p(r("J.")) + p("") + p(r("Pérez")) + "</w:tc></w:tr>"}),
       tbl({"<w:tr><w:tc>" + p(r("J.")) + p("") + p(r("Pérez")) + "</w:tc></w:tr>"}), {}},
      {"fuera de una celda", p(r("J.")) + p(r("Pérez")), p(r("J.")) + p(r("Pérez")), {}},
  });
}

// With no salesperson detected, or an empty long name, the name rules and the seller cell change
// nothing; the date cell is still filled.
TEST(SinComercial, SoloSeRellenaLaFecha) {
  // Offers a target to each of the three steps: a paragraph with the whole name, a split pair in a
  // cell, and empty seller and date cells.
  const std::string doc = p(r("J. Pérez")) + p("") +
                          tbl({"<w:tr><w:tc>" + p(r("J.")) + p(r("Pérez")) + "</w:tc></w:tr>",
                               tr({"Vendedor", ""}), tr({"Fecha", ""})});
  const std::string esperado = p(r("J. Pérez")) + p("") +
                               tbl({"<w:tr><w:tc>" + p(r("J.")) + p(r("Pérez")) + "</w:tc></w:tr>",
                                    tr({"Vendedor", ""}), tr({"Fecha", "05-03-2025"})});
  // The first configuration uses a single NUL as short name, a character that XML text cannot
  // contain, so it matches no paragraph. It is built by length because the literal "\0" would
  // become an empty string. The second has a short name that does match, and there the empty long
  // name is what must stop the steps from erasing it.
  const Json cfgs[] = {
      {{"comercial_corto", std::string(1, '\0')}, {"comercial_largo", ""}, {"fecha", "05-03-2025"}},
      {{"comercial_corto", "J. Pérez"}, {"comercial_largo", ""}, {"fecha", "05-03-2025"}},
  };
  for (const Json& cfg : cfgs) {
    SCOPED_TRACE(cfg.dump());
    // The three steps share one fragment, so the counters at the end are those of all of them
    // together.
    Fragmento f(doc, cfg);
    pasos::nombre_parrafo(f.x);
    pasos::nombre_partido(f.x);
    pasos::vendedor_fecha(f.x);
    EXPECT_EQ(f.cuerpo(), forma(esperado));
    EXPECT_EQ(f.c, (Contadores{{"vendedor_fecha", 1}, {"fecha_rellenada", 1}}));
  }
}

// A cell inside a content control is not a direct child of its row, so the steps do not see it as
// one of the row's own cells.
const std::string CELDA_ENVUELTA =
    "<w:sdt><w:sdtPr/><w:sdtContent>" + tc("Agrícola Sol") + "</w:sdtContent></w:sdt>";

// Works on tables whose first cell begins with "Preparado para", with or without a colon. From the
// second row on, the first cell of each row is compared with that of the row before, both trimmed
// of ordinary and hard spaces, and a repeated one is emptied. The row and its other cells stay, as
// the "2" in the second column shows.
TEST(DupPreparadoPara, SeVaciaLaPrimeraCeldaRepetida) {
  // The comparison uses the current text: in A, A, A the second is emptied, so the third no longer
  // has an equal above it and remains. Two empty cells are not a repetition. A row without a cell
  // of its own breaks the sequence, so the same name on either side of it is kept.
  comprueba(pasos::dup_preparado_para, {
      {"el ejemplo del bloque",
       tbl({tr({"Preparado para:"}), tr({"Agrícola Sol"}), tr({"Agrícola Sol"}), tr({"C/ Mayor 1"})}),
       tbl({tr({"Preparado para:"}), tr({"Agrícola Sol"}), tr({""}), tr({"C/ Mayor 1"})}),
       {{"dup_preparado_para", 1}}},
      {"una celda vaciada ya no coincide", tbl({tr({"Preparado para"}), tr({"A"}), tr({"A"}), tr({"A"})}),
       tbl({tr({"Preparado para"}), tr({"A"}), tr({""}), tr({"A"})}), {{"dup_preparado_para", 1}}},
      {"la cabecera no se compara", tbl({tr({"Preparado para"}), tr({"Preparado para"}), tr({"B"})}),
       tbl({tr({"Preparado para"}), tr({"Preparado para"}), tr({"B"})}), {}},
      {"comparación recortada, solo la primera celda",
       tbl({tr({"Preparado para", ""}), tr({"Agrícola Sol ", "1"}), tr({"\u00a0Agrícola Sol", "2"})}),
       tbl({tr({"Preparado para", ""}), tr({"Agrícola Sol ", "1"}), tr({"", "2"})}), {{"dup_preparado_para", 1}}},
      {"celdas vacías no cuentan", tbl({tr({"Preparado para"}), tr({""}), tr({""})}),
       tbl({tr({"Preparado para"}), tr({""}), tr({""})}), {}},
      {"otra tabla", tbl({tr({"Cliente"}), tr({"A"}), tr({"A"})}), tbl({tr({"Cliente"}), tr({"A"}), tr({"A"})}), {}},
      {"filas sin celda propia",
       tbl({tr({"Preparado para"}), tr({"Agrícola Sol"}), "<w:tr>" + CELDA_ENVUELTA + "</w:tr>",
            "<w:tr><w:trPr/></w:tr>", tr({"Agrícola Sol"})}),
       tbl({tr({"Preparado para"}), tr({"Agrícola Sol"}), "<w:tr>" + CELDA_ENVUELTA + "</w:tr>",
            "<w:tr><w:trPr/></w:tr>", tr({"Agrícola Sol"})}),
       {}},
  });
}

// Fills the empty cell to the right of a label with the long name or the date. The label may go
// on, as in "Fecha de entrega", or begin with a space, but its case must match. Each fill raises
// `vendedor_fecha` and also the counter of its own kind, so two dates give 2 and 2.
TEST(VendedorFecha, ValorConElFormatoDeLaEtiqueta) {
  // A label run with two texts around a tab: the value's run copies its properties, puts the value
  // in the first text, empties the second and drops the tab, which would otherwise push the value
  // aside.
  const std::string etiqueta =
      "<w:tc>" + p("<w:r><w:rPr><w:b/><w:sz w:val=\"18\"/></w:rPr><w:t>Vendedor</w:t><w:tab/><w:t>:</w:t></w:r>") +
      "</w:tc>";
  // The format comes from the last paragraph of the label cell that has runs, so the italic run
  // wins over the bold "Fecha", and it gets a text of its own although the model had none. Nothing
  // is written over an existing value, into a cell without a paragraph, from a label with no run
  // of its own, or in a row with a wrapped cell, where neighbours cannot be told by position. A
  // nested table is treated through its own rows and counted once.
  comprueba(pasos::vendedor_fecha, {
      {"etiqueta con tabulador y dos textos",
       tbl({"<w:tr>" + etiqueta + "<w:tc>" + p("<w:pPr><w:jc w:val=\"right\"/></w:pPr>") + "</w:tc></w:tr>"}),
       tbl({"<w:tr>" + etiqueta + "<w:tc>" +
            p("<w:pPr><w:jc w:val=\"right\"/></w:pPr>"
              "<w:r><w:rPr><w:b/><w:sz w:val=\"18\"/></w:rPr><w:t>Joan Pérez Soler</w:t><w:t/></w:r>") +
            "</w:tc></w:tr>"}),
       {{"vendedor_fecha", 1}, {"vendedor_rellenado", 1}}},
      {"valor ya escrito", tbl({tr({"Vendedor:", "Pere"})}), tbl({tr({"Vendedor:", "Pere"})}), {}},
      {"cada etiqueta con su vecina", tbl({tr({"Fecha de entrega", "", " Fecha", ""})}),
       tbl({tr({"Fecha de entrega", "05-03-2025", " Fecha", "05-03-2025"})}), {{"vendedor_fecha", 2}, {"fecha_rellenada", 2}}},
      {"mayúsculas y minúsculas cuentan", tbl({tr({"fecha", "", "VENDEDOR", ""})}),
       tbl({tr({"fecha", "", "VENDEDOR", ""})}), {}},
      {"etiqueta en la última celda", tbl({tr({"", "Vendedor"})}), tbl({tr({"", "Vendedor"})}), {}},
      {"el último párrafo con runs, un run sin texto",
       tbl({"<w:tr><w:tc>" + p("<w:r><w:rPr><w:b/></w:rPr><w:t>Fecha</w:t></w:r>") +
            p("<w:r><w:rPr><w:i/></w:rPr></w:r>") + p("") + "</w:tc>" + tc("") + "</w:tr>"}),
       tbl({"<w:tr><w:tc>" + p("<w:r><w:rPr><w:b/></w:rPr><w:t>Fecha</w:t></w:r>") +
            p("<w:r><w:rPr><w:i/></w:rPr></w:r>") + p("") + "</w:tc><w:tc>" +
            p("<w:r><w:rPr><w:i/></w:rPr><w:t>05-03-2025</w:t></w:r>") + "</w:tc></w:tr>"}),
       {{"vendedor_fecha", 1}, {"fecha_rellenada", 1}}},
      {"celda de valor sin párrafo", tbl({"<w:tr>" + tc("Fecha") + "<w:tc><w:tcPr/></w:tc></w:tr>"}),
       tbl({"<w:tr>" + tc("Fecha") + "<w:tc><w:tcPr/></w:tc></w:tr>"}), {}},
      {"etiqueta sin runs propios",
       tbl({"<w:tr><w:tc>" + p("<w:hyperlink><w:r><w:t>Vendedor</w:t></w:r></w:hyperlink>") + "</w:tc>" + tc("") +
            "</w:tr>"}),
       tbl({"<w:tr><w:tc>" + p("<w:hyperlink><w:r><w:t>Vendedor</w:t></w:r></w:hyperlink>") + "</w:tc>" + tc("") +
            "</w:tr>"}),
       {}},
      {"fila con una celda envuelta",
       tbl({"<w:tr>" + tc("Vendedor") + CELDA_ENVUELTA + tc("") + "</w:tr>"}),
       tbl({"<w:tr>" + tc("Vendedor") + CELDA_ENVUELTA + tc("") + "</w:tr>"}), {}},
      {"tabla anidada", tbl({"<w:tr><w:tc>" + tbl({tr({"Fecha", ""})}) + p("") + "</w:tc></w:tr>"}),
       tbl({"<w:tr><w:tc>" + tbl({tr({"Fecha", "05-03-2025"})}) + p("") + "</w:tc></w:tr>"}),
       {{"vendedor_fecha", 1}, {"fecha_rellenada", 1}}},
  });
}

// Puts the sample quote through the complete cleaning, to show that the steps tested alone above
// also give their results when they run one after another on a whole document.
TEST(PresupuestoDeEjemplo, TextosArreglados) {
  namespace xml = nucleo::xml;
  namespace lm = nucleo::limpiar;
  util::CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta 412.docx", salida = tmp / "Oferta 412 - LIMPIO.docx";
  fixtures::escribe_presupuesto(entrada);
  auto c = lm::limpiar(entrada, salida,
                       util::cfg_ejecucion({{"comercial_corto", "J. Pérez"},
                                            {"comercial_largo", "Joan Pérez Soler"},
                                            {"corregir_carta", true}}),
                       fixtures::vocabulario_presupuesto());
  EXPECT_EQ(c["nombre_comercial"], 1);
  EXPECT_EQ(c["nombre_partido"], 1);
  EXPECT_EQ(c["dup_preparado_para"], 1);
  // The sum of the two below: one seller cell and one date cell.
  EXPECT_EQ(c["vendedor_fecha"], 2);
  EXPECT_EQ(c["vendedor_rellenado"], 1);
  EXPECT_EQ(c["fecha_rellenada"], 1);
  EXPECT_TRUE(linter::revisa(salida).empty()) << util::une(linter::revisa(salida));

  // Reads the text back from the written package, so the saving is checked along with the steps.
  const auto d = xml::Documento::de_bytes(util::parte(salida, "word/document.xml"));
  const xml::Nodo cuerpo = xml::hijo(d.raiz(), lm::q("body"));
  std::map<std::string, std::vector<std::vector<std::string>>> tablas;
  // Tables are looked up by the text of their first cell. emplace keeps the first with a given
  // text, so a later table that begins alike is ignored.
  for (xml::Nodo t : xml::descendientes(cuerpo, lm::q("tbl"))) {
    auto g = lm::cells_text(t);
    // A table with no rows, or whose first row has no cells, has no key, and indexing it would
    // read past the end.
    if (!g.empty() && !g[0].empty()) tablas.emplace(g[0][0], g);
  }
  // A missing table gives an empty list through `[]` and fails the comparison. The empty first
  // cell of the third row is the repeated customer name, emptied while the company beside it
  // stays.
  EXPECT_EQ(tablas["Preparado para:"], (std::vector<std::vector<std::string>>{
                                           {"Preparado para:", "Preparado por:"},
                                           {"Agrícola Sol, S.L.", "Joan Pérez Soler"},
                                           {"", "Maquinària Rodan\u00e8s, S.L."},
                                           {"C/ Mayor, 1", "Ctra. de Lleida, km 3"},
                                           {"25001 Lleida", "25100 Almacelles"}}));
  // The tab inside a label appears as `\t` in the cell text, so it is part of the key as well.
  EXPECT_EQ(tablas["Vendedor\t:"], (std::vector<std::vector<std::string>>{{"Vendedor\t:", "Joan Pérez Soler"},
                                                                          {"Fecha\t:", "15-03-2025"},
                                                                          {"Referencia\t:", "Oferta 412"}}));
  std::vector<std::string> parrafos;
  // Takes only the paragraphs directly under the body, so the names inside tables cannot satisfy
  // the search for "Joan Pérez Soler" below. A line break appears as `\n`, and since whole
  // paragraphs are compared, a blank left before a break would make the search fail.
  for (xml::Nodo p : xml::hijos(cuerpo, lm::q("p"))) parrafos.push_back(lm::ptext(p));
  for (const std::string& esperado :
       {"Apreciat client,",
        "El nostre equip tècnic està a la seva disposició per assessorar-lo en tot allò que necessiti, i el nostre "
        "servei postvenda li ofereix una \u00e0mplia cobertura a tota la comarca.",
        "Esperem que confi\u00ef en Maquinària Rodan\u00e8s per a aquest projecte.\nRestem a la seva disposició per a "
        "qualsevol aclariment.\n",
        "Atentament,", "Joan Pérez Soler"})
    EXPECT_NE(std::find(parrafos.begin(), parrafos.end(), esperado), parrafos.end()) << esperado;
}

}  // namespace
