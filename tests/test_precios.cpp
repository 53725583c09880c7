// The reduced price block: which tables, rows and cells go, and which stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "fixtures/fragmento.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace {

using fixtures::forma;
using fixtures::Fragmento;
using fixtures::p;
using fixtures::tbl;
using fixtures::tc;
using fixtures::tr;
using nucleo::Contadores;
using nucleo::Json;
using Rejilla = std::vector<std::vector<std::string>>;
namespace pasos = nucleo::limpiar::pasos;

// One row of the table-driven tests: a body fragment and what must be left of it once the price
// pass has run.
struct Caso {
  const char* nombre;
  std::string antes;
  // A removed table is absent here, not present with no rows, so `{}` expects a body without
  // tables. A cell that was emptied stays in its row as "".
  std::vector<Rejilla> despues;  // every table left in the body, in document order
  // Compared as a whole, so a counter the case does not list makes it fail; `{}` expects the pass
  // to have counted nothing.
  Contadores contadores;
};

// Runs the price pass alone on a fresh `Fragmento` per case, so counters never carry over from one
// case to the next. The checks are EXPECT, so a failing case does not hide the later ones.
void comprueba(const std::vector<Caso>& casos) {
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Fragmento f(caso.antes);
    pasos::precios(f.x);
    EXPECT_EQ(f.tablas(), caso.despues);
    EXPECT_EQ(f.c, caso.contadores);
  }
}

// A cell inside a content control: the `w:tc` is then a grandchild of its row's markup and not a
// direct child. `tablas()` does not list such cells, which is why they are missing from the
// expected rows of the cases that use them.
std::string envuelta(std::string_view texto) {
  return "<w:sdt><w:sdtPr/><w:sdtContent>" + tc(texto) + "</w:sdtContent></w:sdt>";
}

// The pass runs unless `simplificar_numeros` is false by its truth; absent means on.
TEST(Precios, SalvoConSimplificarNumerosFalso) {
  const std::string total = tbl({tr({"Total", "12.000,00 €"})});
  const struct {
    const char* nombre;
    // `std::nullopt` leaves the key out of the configuration, while `nullptr` writes a JSON null.
    // The two must differ: absent keeps the pass on, null turns it off.
    std::optional<Json> valor;
    bool simplifica;
  } casos[] = {{"ausente", std::nullopt, true}, {"true", true, true},      {"1", 1, true},
               {"false", false, false},         {"0", 0, false},           {"texto vacío", "", false},
               {"null", nullptr, false},        {"lista vacía", Json::array(), false}};
  util::CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta.docx";
  // The empty paragraph after the table is what remains of the body when the pass removes the
  // table.
  fixtures::escribe_docx(entrada, fixtures::documento_con_cuerpo(total + p("")));
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The input is shared by all cases, so each one writes to an output named after itself.
    const auto salida = tmp / (std::string(caso.nombre) + ".docx");
    Json cfg = util::cfg_ejecucion();
    if (caso.valor) cfg["simplificar_numeros"] = *caso.valor;
    // Goes through the whole cleaning because the setting lives in the configuration, which the
    // direct call to `pasos::precios` does not receive.
    auto c = nucleo::limpiar::limpiar(entrada, salida, cfg, {});
    EXPECT_EQ(fixtures::cuerpo_de(salida), forma(caso.simplifica ? p("") : total + p("")));
    EXPECT_EQ(c["tabla_total_intermedio"], caso.simplifica ? 1 : 0);
  }
}

// A discount row takes its whole table, wherever the row stands and even with a leading space, but
// a nested match takes only the nested table. The intermediate total is narrower: exactly one row
// of two cells, the first reading "Total" with no colon. A wrapped third cell counts towards that
// size, so that table stays although only two cells are listed.
TEST(Precios, TablasDeDescuentoYDeTotalIntermedio) {
  const std::string otra = tbl({tr({"Otra"})});
  comprueba({
      {"descuento en cualquier fila",
       tbl({tr({"Concepto", "Importe"}), tr({" Descuento de concesionario 5 %", "-1.000,00 €"})}) + otra,
       {{{"Otra"}}}, {{"tabla_descuentos", 1}}},
      {"descuento solo en una tabla anidada",
       tbl({"<w:tr><w:tc>" + tbl({tr({"Descuento de concesionario", "-500,00 €"})}) + p("") + "</w:tc></w:tr>",
            tr({"Tractor", "10.000,00 €"})}),
       {{{""}, {"Tractor", "10.000,00 €"}}}, {{"tabla_descuentos", 1}}},
      {"total intermedio", tbl({tr({"Total", "12.000,00 €"})}) + otra, {{{"Otra"}}}, {{"tabla_total_intermedio", 1}}},
      {"Total: no es el total intermedio", tbl({tr({"Total:", "12.000,00 €"})}), {{{"Total:", "12.000,00 €"}}}, {}},
      {"tres celdas", tbl({tr({"Total", "", "12.000,00 €"})}), {{{"Total", "", "12.000,00 €"}}}, {}},
      {"dos filas", tbl({tr({"Total", "12.000,00 €"}), tr({"", ""})}), {{{"Total", "12.000,00 €"}, {"", ""}}}, {}},
      {"una tercera celda envuelta", tbl({"<w:tr>" + tc("Total") + tc("12.000,00 €") + envuelta("IVA incl.") + "</w:tr>"}),
       {{{"Total", "12.000,00 €"}}}, {}},
  });
}

// Blanked cells keep their place in the row, whereas subtotal rows go entirely. The near misses
// matter as much as the matches: "x2", "21,00 %" and "21,00%" are emptied, but "X2", "x 2", "21 %"
// and "2x" stay.
TEST(Precios, TablaDeProductos) {
  // Puts the title row that marks a products table ahead of the given rows, so every case built
  // with it expects `cabecera` first.
  auto productos = [](std::initializer_list<std::string> filas) {
    std::string s = tr({"Productos y Servicios"});
    for (const auto& f : filas) s += f;
    return "<w:tbl><w:tblPr/><w:tblGrid/>" + s + "</w:tbl>";
  };
  const std::vector<std::string> cabecera = {"Productos y Servicios"};
  // The rules tied to the second and fifth cell need a row of five: with four cells, "1.234,56 €"
  // and "1,50l €" stay and only "x1" goes. A row with five direct cells plus a wrapped one is left
  // alone too. A cell is counted once: "Precio unitario", "Cantidad" and "IVA" give 3, and the
  // emptied second cell adds nothing. A removed subtotal row counts as a row only, so the "x2"
  // inside it does not reach `celdas_precio_unitario`.
  comprueba({
      {"etiquetas de columna",
       productos({tr({"Concepto", "Precio unitario", "Cantidad", "IVA", "Importe"}), tr({"Cantidad:", "IVA 21 %"})}),
       {{cabecera, {"Concepto", "", "", "", "Importe"}, {"Cantidad:", "IVA 21 %"}}}, {{"celdas_precio_unitario", 3}}},
      {"cantidades y porcentajes", productos({tr({"x2", "21,00 %", "21,00%", " x12 "}), tr({"X2", "x 2", "21 %", "21,00  %"}),
                                              tr({"21,00\u00a0%", "x2 uds", "100,00 %", "2x"})}),
       {{cabecera, {"", "", "", ""}, {"X2", "x 2", "21 %", "21,00  %"}, {"", "x2 uds", "", "2x"}}},
       {{"celdas_precio_unitario", 6}}},
      {"precio unitario en la segunda celda",
       productos({tr({"Tractor", "1.234,56 €", "", "", "1.234,56 €"}), tr({"Pala", "1.234,56", "", "", ""}),
                  tr({"Remolque", "950,00€", "", "", "950,00€"})}),
       {{cabecera, {"Tractor", "", "", "", "1.234,56 €"}, {"Pala", "1.234,56", "", "", ""},
         {"Remolque", "", "", "", "950,00€"}}},
       {{"celdas_precio_unitario", 2}}},
      {"quinta celda con precio por litro",
       productos({tr({"Gasóleo", "", "", "", "1,50l €"}), tr({"Aceite", "", "", "", "a 2,35l€ el litro"}),
                  tr({"Filtro", "", "", "", "1.234,56 €"})}),
       {{cabecera, {"Gasóleo", "", "", "", ""}, {"Aceite", "", "", "", ""}, {"Filtro", "", "", "", "1.234,56 €"}}},
       {{"celdas_precio_unitario", 2}}},
      {"fila de cuatro celdas: solo etiquetas y patrones",
       productos({tr({"Tractor", "1.234,56 €", "x1", "1,50l €"})}),
       {{cabecera, {"Tractor", "1.234,56 €", "", "1,50l €"}}}, {{"celdas_precio_unitario", 1}}},
      {"la segunda celda tal como la dejan las etiquetas",
       productos({tr({"Concepto", "Precio unitario", "Cantidad", "IVA", "Importe"})}),
       {{cabecera, {"Concepto", "", "", "", "Importe"}}}, {{"celdas_precio_unitario", 3}}},
      {"filas de subtotal",
       productos({tr({"Subtotal", "", "", "", "2.469,12 €"}), tr({" Subtotal ", "x2"}),
                  tr({"Subtotal equipos", "", "", "", "1.000,00 €"})}),
       {{cabecera, {"Subtotal equipos", "", "", "", "1.000,00 €"}}}, {{"fila_subtotal", 2}}},
      {"filas con celdas envueltas",
       productos({"<w:tr>" + envuelta("Subtotal") + tc("2.469,12 €") + "</w:tr>",
                  "<w:tr>" + tc("Tractor") + envuelta("x2") + tc("1.234,56 €") + tc("") + tc("") + tc("1,50l €") +
                      "</w:tr>"}),
       {{cabecera, {"2.469,12 €"}, {"Tractor", "1.234,56 €", "", "", "1,50l €"}}}, {}},
      {"otra tabla", tbl({tr({"Productos"}), tr({"Subtotal", "x2", "21,00 %", "", ""})}),
       {{{"Productos"}, {"Subtotal", "x2", "21,00 %", "", ""}}}, {}},
  });
}

// Detail totals are removed as rows, and only in a table that also holds "Total productos y
// servicios ofertados"; a table left with no rows goes with them. VAT detail rows are emptied
// instead, all cells included, and stay as blank rows.
TEST(Precios, TotalesDeDetalleYResumenIva) {
  // In the last case the marks "Resumen IVA" and "Total productos y servicios ofertados" sit in
  // subtotal rows that are themselves removed. The VAT and totals rules must still apply, which
  // fails if a mark is looked up after the subtotals have gone.
  comprueba({
      {"totales de detalle",
       tbl({tr({"Total productos y servicios ofertados", "10.000,00 €"}), tr({"Total productos y servicios", "9.000,00 €"}),
            tr({"Total equipos usados", "-2.000,00 €"}), tr({"Total a pagar", "8.000,00 €"})}),
       {{{"Total a pagar", "8.000,00 €"}}}, {{"filas_totales_detalle", 3}}},
      {"sin la marca de la tabla", tbl({tr({"Total productos y servicios", "9.000,00 €"}), tr({"Total equipos usados", "1"})}),
       {{{"Total productos y servicios", "9.000,00 €"}, {"Total equipos usados", "1"}}}, {}},
      {"una tabla que se queda sin filas se va",
       tbl({tr({"Total productos y servicios ofertados", "10.000,00 €"}), tr({"Total equipos usados", "-2.000,00 €"})}) +
           tbl({tr({"Otra"})}),
       {{{"Otra"}}}, {{"filas_totales_detalle", 2}}},
      {"resumen de IVA",
       tbl({tr({"Resumen IVA", "Base", "Cuota"}), tr({"IVA Productos 21 %", "10.000,00 €", "2.100,00 €"}),
            tr({"IVA Equipos 21 %", "-2.000,00 €", "-420,00 €"}), tr({"Total IVA", "", "1.680,00 €"})}),
       {{{"Resumen IVA", "Base", "Cuota"}, {"", "", ""}, {"", "", ""}, {"Total IVA", "", "1.680,00 €"}}},
       {{"filas_iva_detalle", 2}}},
      {"las marcas se leen antes de cambiar la tabla",
       tbl({tr({"Productos y Servicios"}), tr({"Subtotal", "Resumen IVA"}), tr({"IVA Productos", "210,00 €"}),
            tr({"Tractor", "x1"}), tr({"Subtotal", "Total productos y servicios ofertados"}),
            tr({"Total equipos usados", "-2.000,00 €"})}),
       {{{"Productos y Servicios"}, {"", ""}, {"Tractor", ""}}},
       {{"fila_subtotal", 2}, {"filas_iva_detalle", 1}, {"celdas_precio_unitario", 1}, {"filas_totales_detalle", 1}}},
  });
}

TEST(Precios, TablasAnidadasEnTablasQuitadas) {
  // The nested table is still visited after its outer table went; nothing of it stays.
  const std::string anidada = tbl({tr({"Productos y Servicios"}), tr({"Subtotal", "1.000,00 €"})});
  // The counters are the only trace of that visit, since the tables are no longer in the body: the
  // subtotal nested in a discount table still adds 1, and so does the discount nested in an
  // intermediate total.
  comprueba({
      {"dentro de un descuento",
       tbl({"<w:tr><w:tc>" + anidada + p("") + "</w:tc></w:tr>", tr({"Descuento de concesionario", "-1,00 €"})}) +
           tbl({tr({"Otra"})}),
       {{{"Otra"}}}, {{"tabla_descuentos", 1}, {"fila_subtotal", 1}}},
      {"un descuento anidado en un total intermedio",
       tbl({"<w:tr>" + tc("Total") + "<w:tc>" + tbl({tr({"Descuento de concesionario"})}) + p(fixtures::r("1,00 €")) +
            "</w:tc></w:tr>"}),
       {}, {{"tabla_total_intermedio", 1}, {"tabla_descuentos", 1}}},
  });
}

// WordprocessingML requires a table cell to end in a paragraph, so removing the only content of a
// cell has to leave an empty one behind.
TEST(Precios, UnaCeldaQueSoloTeniaLaTablaQuitadaConservaUnParrafo) {
  Fragmento f(tbl({"<w:tr><w:tc><w:tcPr/>" + tbl({tr({"Descuento de concesionario", "-1,00 €"})}) + "</w:tc></w:tr>"}));
  pasos::precios(f.x);
  // Compares markup, because the text of the cell is empty whether or not the paragraph is there.
  EXPECT_EQ(f.cuerpo(), forma(tbl({"<w:tr><w:tc><w:tcPr/><w:p/></w:tc></w:tr>"})));
  EXPECT_EQ(f.c, (Contadores{{"tabla_descuentos", 1}}));
}

// ---- The sample quote, cleaned whole ---------------------------------------------------------

namespace xml = nucleo::xml;
namespace lm = nucleo::limpiar;

// Tells whether a node lies in the technical sheet, which is recognised by the style of an
// enclosing table. The climb goes on past tables with another style or none, so a plain table
// nested in the sheet still counts as part of it.
bool en_ficha(xml::Nodo n) {
  // The parent of the root element is the document node, so the type check ends the climb there.
  for (xml::Nodo a = n->parent; a && a->type == XML_ELEMENT_NODE; a = a->parent)
    if (xml::es(a, lm::q("tbl"))) {
      const auto estilo = lm::tbl_style(a);
      if (estilo && (*estilo == "TableGridLight" || *estilo == "Tablaconcuadrculaclara")) return true;
    }
  return false;
}

bool tiene_cifra(std::string_view s) {
  for (char32_t c : nucleo::texto::a_u32(s))
    if (nucleo::texto::es_digito(c)) return true;
  return false;
}

// Extracts the numbers in order of appearance, each with its separators: "1.234,56 €" gives
// "1.234,56", and "600." gives "600" because a separator must be followed by a digit.
std::vector<std::string> cifras(std::string_view s) {
  static const nucleo::patron::Patron numero("\\d+(?:[.,]\\d+)*");
  const std::u32string u = nucleo::texto::a_u32(s);
  std::vector<std::string> v;
  // Match positions index the decoded text, so the slice is taken from `u` and not from the UTF-8
  // bytes of `s`.
  for (const auto& m : numero.todas(u)) v.push_back(nucleo::texto::a_utf8(u.substr(m.inicio, m.fin - m.inicio)));
  return v;
}

// What is compared before and after cleaning. Paragraphs are paired by id, so removed ones do not
// shift the rest; the sheet is reduced to its numbers because its wording may change.
struct Lectura {
  // Paragraph id -> paragraph text, outside the technical sheet. An id that the quote repeats
  // does not name one paragraph and is left out.
  std::map<std::string, std::string> por_id;
  std::vector<std::string> cifras_ficha;      // the numbers of the technical sheet, in order
};

Lectura lee(const std::filesystem::path& docx) {
  const auto d = xml::Documento::de_bytes(util::parte(docx, "word/document.xml"));
  const xml::Nombre id{"http://schemas.microsoft.com/office/word/2010/wordml", "paraId"};
  Lectura l;
  std::vector<std::string> repetidos;
  // Paragraphs outside the sheet that carry no id are skipped, as nothing would pair them between
  // the two documents.
  for (xml::Nodo p : xml::descendientes(xml::hijo(d.raiz(), lm::q("body")), lm::q("p"))) {
    const std::string texto = lm::ptext(p);
    if (en_ficha(p)) {
      for (auto& c : cifras(texto)) l.cifras_ficha.push_back(c);
    } else if (auto i = xml::atributo(p, id)) {
      // `emplace` keeps the first text and reports failure when the id is already there.
      if (!l.por_id.emplace(*i, texto).second) repetidos.push_back(*i);
    }
  }
  // Erased only after the loop: dropping an id at its second appearance would let a third one
  // insert it again as if it were unique.
  for (const auto& i : repetidos) l.por_id.erase(i);
  return l;
}

// Everything the cleaning can do, on the sample quote.
Json cfg_completa() {
  // The tests also read `fecha` from this result, and call the function again to do so, so the
  // base configuration must supply the same date each time.
  return util::cfg_ejecucion(
      {{"comercial_corto", "J. Pérez"}, {"comercial_largo", "Joan Pérez Soler"}, {"corregir_carta", true}});
}

TEST(PresupuestoDeEjemplo, NingunaCifraCambia) {
  util::CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta 412.docx", salida = tmp / "Oferta 412 - LIMPIO.docx";
  fixtures::escribe_presupuesto(entrada);
  const auto c = lm::limpiar(entrada, salida, cfg_completa(), fixtures::vocabulario_presupuesto());
  // Guards against a vacuous pass: if the cleaning did nothing, every comparison below would hold.
  ASSERT_GT(c.at("tabla_descuentos"), 0);

  const Lectura antes = lee(entrada), despues = lee(salida);
  // A paragraph holding a figure either went with its row or table, was emptied with its cell,
  // or is byte for byte what it was. The only figures the cleaning writes are the date, into
  // an empty cell, and the model, into the cover's title.
  for (const auto& [id, texto] : antes.por_id) {
    if (!tiene_cifra(texto)) continue;
    // A missing or emptied paragraph is accepted; what is ruled out is a figure paragraph that
    // survives with different text.
    const auto it = despues.por_id.find(id);
    if (it != despues.por_id.end() && !it->second.empty()) EXPECT_EQ(it->second, texto) << "párrafo " << id;
  }
  // The opposite direction, which catches figures appearing in a paragraph that had none and was
  // therefore skipped above.
  for (const auto& [id, texto] : despues.por_id) {
    if (!tiene_cifra(texto)) continue;
    const auto it = antes.por_id.find(id);
    // Fatal, because the iterator is dereferenced right after.
    ASSERT_NE(it, antes.por_id.end()) << "párrafo nuevo con cifras: " << texto;
    const bool escrito = (it->second.empty() && texto == cfg_completa()["fecha"]) ||
                         nucleo::texto::recorta(it->second) == "Presupuesto";
    if (!escrito) EXPECT_EQ(texto, it->second) << "párrafo " << id;
  }
  // The technical sheet gets separators between glued words; its numbers stay as they were.
  EXPECT_EQ(despues.cifras_ficha, antes.cifras_ficha);
}

// Checks the result as a reader sees it, by converting both documents to PDF and comparing their
// text, where the other tests look at the markup.
TEST(PresupuestoDeEjemplo, ElTextoVisibleYaNoMuestraElDetalleDePrecios) {
  SALTA_SIN_SOFFICE();
  util::CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta 412.docx", salida = tmp / "Oferta 412 - LIMPIO.docx";
  fixtures::escribe_presupuesto(entrada);
  lm::limpiar(entrada, salida, cfg_completa(), fixtures::vocabulario_presupuesto());
  const std::string antes = util::texto_pdf(entrada, tmp / "antes");
  const std::string despues = util::texto_pdf(salida, tmp / "despues");

  // Narrow columns wrap inside words and amounts: texts are compared without whitespace.
  auto junto = [](std::string_view s) {
    std::string out;
    for (char32_t c : nucleo::texto::a_u32(s))
      if (!nucleo::texto::es_espacio(c)) out += nucleo::texto::a_utf8(c);
    return out;
  };
  const std::string a = junto(antes), d = junto(despues);
  // Counts non-overlapping occurrences, squeezing the needle the same way as the text. It matches
  // substrings, so "12.000,00 €" is also found within "-12.000,00 €". `que` needs at least one
  // non-space character: an empty needle would match forever without advancing.
  auto veces = [&junto](const std::string& texto, std::string_view que) {
    const std::string j = junto(que);
    size_t n = 0;
    for (size_t i = texto.find(j); i != std::string::npos; i = texto.find(j, i + j.size())) ++n;
    return n;
  };
  // Gone: the discount table, the intermediate total, subtotals, unit prices, quantities,
  // percentages, the detail totals and the VAT detail.
  for (const char* fuera : {"Descuento de concesionario", "-3.000,00 €", "Subtotal", "61.309,12 €", "Precio unitario",
                            "Cantidad", "1.234,56 €", "90,00 €", "1,50l €", "%", "58.309,12 €",
                            "Total productos y servicios", "70.553,04 €", "Total equipos usados", "-12.000,00 €",
                            "IVA Productos", "IVA Equipos", "12.244,92 €", "-2.520,00 €"}) {
    // Proves the sample really shows the text beforehand; otherwise its absence afterwards would
    // mean nothing.
    EXPECT_GT(veces(a, fuera), 0u) << fuera;
    EXPECT_EQ(veces(d, fuera), 0u) << fuera;
  }
  // Searched in the text with its spaces, since squeezing would join "x2" to its neighbours and
  // remove the word boundaries the pattern relies on.
  static const nucleo::patron::Patron cantidad("\\bx\\d+\\b");
  EXPECT_TRUE(cantidad.alguna(nucleo::texto::a_u32(antes)));
  EXPECT_FALSE(cantidad.alguna(nucleo::texto::a_u32(despues)));
  // Shown once where a unit price equalled the amount of its row.
  for (const char* una : {"58.400,00 €", "350,00 €"}) {
    // One appearance is the unit price and the other the row's amount; only the amount must
    // survive.
    EXPECT_EQ(veces(a, una), 2u) << una;
    EXPECT_EQ(veces(d, una), 1u) << una;
  }
  // Stay: the products and their amounts, the offer's total, the VAT total, the used machine.
  for (const char* queda : {"Productos y Servicios", "Contrapesos delanteros 600 kg", "Importe", "2.469,12 €",
                            "Importe total de la oferta", "58.553,04 €", "Resumen IVA", "Base imponible", "Total IVA",
                            "9.724,92 €", "Equipos Usados a entregar"})
    EXPECT_EQ(veces(d, queda), veces(a, queda)) << queda;
  // Checked against a fixed count because the original also contains "-12.000,00 €", which matches
  // too. That negative total is required to be gone above, so the one left is the unsigned amount.
  EXPECT_EQ(veces(d, "12.000,00 €"), 1u);
}

}  // namespace
