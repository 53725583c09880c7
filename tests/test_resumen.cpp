/*
 * Checks how the results of a cleaning become text for a reader, at two levels. At the short
 * level, agrupa turns counters into phrases, filtered by whether their group is routine. At the
 * long level, apartado_de picks the heading for one entry of a comparison, and lista_de_cambios
 * builds the grouped checklist. The first tests feed hand-written tables to these functions. The
 * last one runs the whole path on real files: write the sample quote, clean it, compare both
 * copies, then group the differences, and each of those steps needs the output of the one before.
 */
#include "resumen.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/cambios.hpp"
#include "nucleo/limpiar/limpiar.hpp"

namespace {

using Frases = std::vector<std::string>;

// The table has an order that other tests rely on: rows 0 to 6 are the groups that are not
// routine, and rows 7 to 16 are the routine ones. A new row has to go into the right half, and the
// 7 and the 17 here change with it.
TEST(Resumen, TablaDeGrupos) {
  ASSERT_EQ(resumen::GRUPOS.size(), 17u);
  // Shared by all rows, so a counter listed in two groups fails on its second insert. Such a
  // counter would be reported twice, under two phrases.
  std::set<std::string> vistos;
  for (size_t i = 0; i < resumen::GRUPOS.size(); ++i) {
    const auto& g = resumen::GRUPOS[i];
    EXPECT_EQ(g.rutina, i >= 7) << g.frase;
    for (const auto& c : g.contadores) EXPECT_TRUE(vistos.insert(c).second) << c << " in two rows";
  }
}

TEST(Resumen, Frases) {
  struct Caso {
    nucleo::Contadores contadores;
    // The filter handed to agrupa: true keeps the routine groups, false keeps the others, and no
    // value keeps both.
    std::optional<bool> de_siempre;
    Frases esperado;
  };
  const nucleo::Contadores foto_y_marca = {{"foto_insertada", 1}, {"marca_agua_draft", 1}};
  // Eight counters that give seven phrases, since nombre_partido adds none of its own. They are
  // written in an order different from the expected one, which shows that the phrases do not
  // follow the order of the counters given.
  const nucleo::Contadores varios = {{"logo_reescalado", 1}, {"sep_space", 12},  {"lineas_en_blanco", 3},
                                     {"fuente_8a9", 2},      {"nombre_partido", 1}, {"titulo", 1},
                                     {"nombre_comercial", 1}, {"bloque_usado", 1}};
  // Counters of one group are added up: sep_break 2 and sep_break2 1 give 3 breaks, and
  // salto_antes_encabezado 4 brings them to 7. Some phrases carry no number, so four price cells
  // and one subtotal row read as a single simplified block. Counters at zero, and counters such as
  // foto_alto_mm that belong to no phrase, yield nothing. The count is put before fixed wording,
  // hence "1 palabras separadas".
  const Caso casos[] = {
      {{}, std::nullopt, {}},
      {{}, false, {}},
      {{}, true, {}},
      {{{"sep_break", 2}, {"sep_break2", 1}}, false, {"3 saltos de línea añadidos"}},
      {{{"sep_break", 2}, {"sep_break2", 1}, {"salto_antes_encabezado", 4}}, std::nullopt,
       {"7 saltos de línea añadidos"}},
      {{{"sep_break", 2}}, true, {}},
      {{{"sep_space", 1}}, std::nullopt, {"1 palabras separadas"}},
      {{{"celdas_precio_unitario", 4}, {"fila_subtotal", 1}}, false, {"bloque de precios simplificado"}},
      {foto_y_marca, false, {"foto añadida en la portada"}},
      {foto_y_marca, true, {"marca de agua DRAFT quitada"}},
      {foto_y_marca, std::nullopt, {"foto añadida en la portada", "marca de agua DRAFT quitada"}},
      {{{"vacios_quitados", 11}, {"foto_alto_mm", 113}, {"carta_erratas", 2}, {"ficha_justificada", 1}},
       std::nullopt,
       {}},
      {{{"titulo", 0}, {"sep_space", 0}}, std::nullopt, {}},
      {{{"dup_preparado_para", 1}, {"rejilla_opciones", 3}}, true,
       {"columna de descripción ensanchada", "duplicado de «Preparado para» quitado"}},
      {varios, std::nullopt,
       {"12 palabras separadas", "valoración de usado añadida", "3 líneas en blanco de más quitadas",
        "texto de la ficha agrandado a 9 pt", "título del presupuesto puesto", "nombre del comercial completado",
        "logotipo de portada reescalado"}},
      {varios, false, {"12 palabras separadas", "valoración de usado añadida"}},
  };
  for (const Caso& c : casos) {
    // Names the filter in the failure message, where an empty optional would say little.
    std::string modo = c.de_siempre ? (*c.de_siempre ? "true" : "false") : "all";
    EXPECT_EQ(resumen::agrupa(c.contadores, c.de_siempre), c.esperado) << modo;
  }
  // The filter is left out here, so its default value must let this phrase through.
  EXPECT_EQ(resumen::agrupa({{"fecha_pie_congelada", 1}}), Frases{"fecha del pie fijada"});
}

// The seller and date cells share one counter: the phrase says which of the two the pass filled.
TEST(Resumen, VendedorYFechaDiceLoQueSeHaRellenado) {
  // vendedor_fecha makes the phrase appear and the other two counters only choose its wording.
  // That is why fecha_rellenada alone gives nothing, and why two filled dates still read "fecha
  // rellenada", with no number. The group is a routine one, as the calls below pass true.
  struct Caso {
    nucleo::Contadores contadores;
    Frases esperado;
  } casos[] = {
      {{{"vendedor_fecha", 2}, {"vendedor_rellenado", 1}, {"fecha_rellenada", 1}}, {"vendedor y fecha rellenados"}},
      {{{"vendedor_fecha", 1}, {"fecha_rellenada", 1}}, {"fecha rellenada"}},
      {{{"vendedor_fecha", 2}, {"fecha_rellenada", 2}}, {"fecha rellenada"}},
      {{{"vendedor_fecha", 1}, {"vendedor_rellenado", 1}}, {"vendedor rellenado"}},
      // Counters that do not say which: nothing claimed that may be untrue.
      {{{"vendedor_fecha", 1}}, {"vendedor o fecha rellenados"}},
      {{{"fecha_rellenada", 1}}, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(resumen::agrupa(c.contadores, true), c.esperado) << c.esperado.size();
}

// One entry of the comparison, classified by what the cleaning did: by its rule when the
// comparison names one, else by its zone, its kind and its words.
TEST(Lista, CadaCambioVaASuApartado) {
  using nucleo::Json;
  // Builds the word-level marks of an entry: runs of text tagged as equal, removed or added, in
  // reading order. Starting from an explicit array keeps an empty list an array instead of null.
  auto marcas = [](std::initializer_list<std::pair<const char*, const char*>> l) {
    Json m = Json::array();
    for (auto& [marca, t] : l) m.push_back({{"marca", marca}, {"texto", t}});
    return m;
  };
  // The text rows turn on small differences. "cosechadoraPotente" and "cosechadora Potente" have
  // the same letters once blanks are ignored, so the change is a separation, while "gris" to
  // "verde" is not and falls to "otros". A single break is still a separation, but a blank line
  // before "CABINA:" makes it a heading. In the row with celdas, the plain texts "x" and "y" say
  // nothing, so the cells must decide. An unknown regla is ignored and the zone is used.
  struct Caso {
    const char* nombre;
    Json entrada;
    const char* apartado;
  } casos[] = {
      {"palabras separadas", {{"zona", "ficha"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"igual", "la"}, {"quitado", "cosechadoraPotente"}, {"añadido", "cosechadora Potente"}})}}, "separadas"},
      {"salto", {{"zona", "ficha"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"quitado", "150CVTransmisión"}, {"añadido", "150CV\nTransmisión"}})}}, "separadas"},
      {"encabezado", {{"zona", "ficha"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"quitado", "motorCABINA:"}, {"añadido", "motor\n\nCABINA:"}})}}, "encabezados"},
      {"guion", {{"zona", "ficha"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"quitado", "-"}, {"añadido", "•"}, {"igual", "Toma"}})}}, "vinetas"},
      {"otra palabra no es una separación", {{"zona", "ficha"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"quitado", "gris"}, {"añadido", "verde"}})}}, "otros"},
      {"precios", {{"zona", "precios"}, {"tipo", "fila_quitada"}, {"antes", "Subtotal |  | 1,00 €"}}, "precios"},
      {"fecha", {{"zona", "datos"}, {"tipo", "texto_cambiado"}, {"antes", "Fecha\t: | "}, {"despues", "Fecha\t: | 04-01-2027"}}, "vendedor_fecha"},
      {"línea repetida", {{"zona", "datos"}, {"tipo", "texto_cambiado"}, {"antes", "Agrícola Sol | Rodanés"}, {"despues", " | Rodanés"}}, "duplicado"},
      {"celdas dadas", {{"zona", "datos"}, {"tipo", "texto_cambiado"}, {"antes", "x"}, {"despues", "y"},
                        {"celdas", {{{"antes", "Vendedor"}, {"despues", "Vendedor"}}, {{"antes", ""}, {"despues", "Joan Pérez Soler"}}}}}, "vendedor_fecha"},
      {"comercial", {{"zona", "carta"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"quitado", "J. Pérez"}, {"añadido", "Joan Pérez Soler"}})}}, "comercial"},
      {"comercial partido en dos párrafos", {{"zona", "carta"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"quitado", "J."}, {"añadido", "Joan"}, {"igual", "Pérez"}, {"añadido", "Soler"}})}}, "comercial"},
      {"título", {{"zona", "portada"}, {"tipo", "texto_cambiado"}, {"marcas", marcas({{"igual", "Presupuesto"}, {"añadido", "XT 210"}})}}, "titulo"},
      {"pie", {{"zona", "pie"}, {"tipo", "texto_cambiado"}}, "fecha_pie"},
      {"marca de agua", {{"zona", "cabecera"}, {"tipo", "marca_agua_quitada"}}, "marca_agua"},
      {"foto", {{"zona", "portada"}, {"tipo", "foto_nueva"}}, "foto"},
      {"usado", {{"zona", "usados"}, {"tipo", "usado_nuevo"}}, "usado"},
      {"la regla manda", {{"zona", "ficha"}, {"tipo", "texto_cambiado"}, {"regla", "logo"}}, "logo"},
      {"una regla que no es un apartado no cuenta", {{"zona", "pie"}, {"tipo", "texto_cambiado"}, {"regla", "nada"}}, "fecha_pie"},
  };
  for (const auto& c : casos) EXPECT_EQ(resumen::apartado_de(c.entrada), c.apartado) << c.nombre;
}

// The sample quote and its cleaned copy, as the salesperson reads the checklist: every group of
// the cleaning with its entries, each a plain sentence; table rows as cells, breaks as breaks.
TEST(Lista, ElPresupuestoDeEjemploSeLeeComoUnaLista) {
  using nucleo::Json;
  util::CarpetaTemporal tmp;
  const auto entrada = tmp / "Oferta 412.docx", salida = tmp / "Oferta 412 - LIMPIO.docx";
  fixtures::escribe_presupuesto(entrada);
  // The long seller name is empty, so the cleaning has no name to put in the seller cell. The
  // check on the date phrase further down depends on this.
  nucleo::limpiar::limpiar(entrada, salida, util::cfg_ejecucion({{"comercial_corto", "J. Pérez"}, {"comercial_largo", ""}}),
                           fixtures::vocabulario_presupuesto());
  const Json r = nucleo::cambios::compara(entrada, salida);
  const Json lista = resumen::lista_de_cambios(r["cambios"]);

  std::vector<std::string> claves;
  size_t entradas = 0;
  for (const auto& g : lista) {
    claves.push_back(g["clave"]);
    entradas += g["entradas"].size();
  }
  // Grouping must neither lose nor repeat a change: the entries of the groups together are as many
  // as the differences found.
  EXPECT_EQ(entradas, r["cambios"].size());
  // In the summary's order; each group once.
  for (const char* c : {"separadas", "encabezados", "vinetas", "precios", "titulo", "vendedor_fecha", "duplicado",
                        "marca_agua", "fecha_pie"})
    EXPECT_NE(std::find(claves.begin(), claves.end(), c), claves.end()) << c << " " << lista.dump();
  EXPECT_TRUE(std::is_sorted(claves.begin(), claves.end(), [](const std::string& a, const std::string& b) {
    auto pos = [](const std::string& k) {
      // The rank of a key is its position in APARTADOS. A key missing from that table would rank
      // after the known ones, because find_if then returns the end.
      return std::find_if(resumen::APARTADOS.begin(), resumen::APARTADOS.end(), [&](auto& x) { return k == x.clave; }) -
             resumen::APARTADOS.begin();
    };
    return pos(a) < pos(b);
  }));

  // Gathers the texts of an entry that a reader sees, cells included, so that one loop can check
  // them alike. Absent fields count as empty.
  auto textos = [](const Json& e) {
    std::vector<std::string> t = {e.value("frase", ""), e.value("detalle", ""), e.value("antes", ""), e.value("despues", "")};
    for (const auto& c : e.value("celdas", Json::array())) t.push_back(c["antes"]), t.push_back(c["despues"]);
    return t;
  };
  // These point into lista, which is const and outlives them, so they stay valid after the loop.
  const Json* precio_unitario = nullptr;
  const Json* repetida = nullptr;
  const Json* fecha = nullptr;
  for (const auto& g : lista)
    for (const auto& e : g["entradas"]) {
      ASSERT_FALSE(e.value("frase", "").empty()) << e.dump();
      for (const auto& t : textos(e)) {
        // The comparison joins table cells with " | " in its plain texts. The checklist must show
        // cells apart and never that separator.
        EXPECT_EQ(t.find(" | "), std::string::npos) << e.dump();
        EXPECT_EQ(t.find("↵"), std::string::npos) << e.dump();
        // With position 0, rfind matches only at the very start, so an ellipsis later in the text
        // is allowed.
        EXPECT_NE(t.rfind("…", 0), 0u) << e.dump();
      }
      // Keeps the first such entry, whereas the two searches below keep the last one they meet.
      if (e["frase"] == "Precio unitario quitado" && !precio_unitario) precio_unitario = &e;
      if (e["frase"] == "Línea repetida quitada") repetida = &e;
      if (g["clave"] == "vendedor_fecha") fecha = &e;
    }
  ASSERT_TRUE(precio_unitario);
  // The line's amount stands in its cell, and the sentence says so.
  const Json& cs = (*precio_unitario)["celdas"];
  // Must stop the test on failure, since cells 1 and 4 are read next and indexing a const array
  // past its end is undefined.
  ASSERT_EQ(cs.size(), 5u) << precio_unitario->dump();
  EXPECT_EQ(cs[1]["despues"], "");
  EXPECT_EQ(cs[4]["antes"], cs[4]["despues"]);
  // The amount is the same before and after, and queda marks the cell as one that stays although
  // its row was changed.
  EXPECT_EQ(cs[4]["queda"], true);
  EXPECT_NE((*precio_unitario)["detalle"].get<std::string>().find("El importe de la línea se queda: " + cs[4]["antes"].get<std::string>()),
            std::string::npos)
      << precio_unitario->dump();
  ASSERT_TRUE(repetida);
  EXPECT_EQ((*repetida)["detalle"], "«Agrícola Sol, S.L.» salía dos veces seguidas: queda la primera.");
  // No seller name: only the date was filled, and that is what it says.
  ASSERT_TRUE(fecha);
  EXPECT_EQ((*fecha)["frase"], "Fecha rellenada");
  // A break the splitter added is a break of the text shown, not a sign.
  bool con_salto = false;
  // One entry with a line break in either group is enough.
  for (const auto& g : lista)
    if (g["clave"] == "separadas" || g["clave"] == "encabezados")
      for (const auto& e : g["entradas"]) con_salto |= e.value("despues", "").find('\n') != std::string::npos;
  EXPECT_TRUE(con_salto) << lista.dump();
}

}  // namespace
