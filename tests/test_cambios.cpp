// The list of changes between a quote and its cleaned copy, and the check of its figures: the
// sample's own changes, copies tampered with in every way a figure can change, the cleaning's
// own removals, and inputs that are no pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/cambios.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "servidor_prueba.hpp"

namespace fs = std::filesystem;
using nucleo::Json;

namespace {

struct Entorno {
  prueba::CarpetaDatos datos;
  util::CarpetaTemporal tmp;
  Api api;
  fs::path original = tmp / "Oferta 412.docx";
  explicit Entorno(const fixtures::OpcionesPresupuesto& o = {}) {
    fixtures::escribe_presupuesto(original, o);
    Json r = api.guardar_ajustes({{"nombre_corto", "J. Pérez"}, {"nombre_largo", "Joan Pérez Soler"}, {"logo_cm", 3.5}});
    EXPECT_TRUE(r["ok"]) << r.dump();
  }
  fs::path limpia(const Json& opciones = Json::object()) {
    Json r = api.limpiar(original.string(), opciones);
    EXPECT_TRUE(r["ok"]) << r.dump();
    return fs::path(r.value("salida", std::string()));
  }
  Json cambios(const fs::path& a, const fs::path& b) { return api.cambios(a.string(), b.string()); }
};

// The entries of a zone and kind whose marks of `marca` hold `texto`.
bool hay(const Json& r, const std::string& zona, const std::string& tipo, const std::string& marca,
         const std::string& texto) {
  for (const auto& c : r["cambios"]) {
    if (c["zona"] != zona || c["tipo"] != tipo) continue;
    for (const auto& m : c["marcas"])
      if (m["marca"] == marca && m["texto"].get<std::string>().find(texto) != std::string::npos) return true;
  }
  return false;
}

bool contiene(const Json& lista, const std::string& t) { return std::find(lista.begin(), lista.end(), Json(t)) != lista.end(); }

// The first entry of a zone and kind whose text before or after holds `texto`.
const Json* entrada(const Json& r, const std::string& zona, const std::string& tipo, const std::string& texto) {
  for (const auto& c : r["cambios"])
    if (c["zona"] == zona && c["tipo"] == tipo &&
        (c["antes"].get<std::string>().find(texto) != std::string::npos ||
         c["despues"].get<std::string>().find(texto) != std::string::npos))
      return &c;
  return nullptr;
}

// The detail of a figure in a given state.
const Json* detalle(const Json& importes, const std::string& texto, const std::string& estado) {
  for (const auto& d : importes["detalle"])
    if (d["texto"] == texto && d["estado"] == estado) return &d;
  return nullptr;
}

// Small WordprocessingML pieces for the quotes built here.
std::string p(const std::string& texto) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + texto + "</w:t></w:r></w:p>";
}
std::string tc(const std::string& contenido) { return "<w:tc>" + contenido + "</w:tc>"; }
std::string tr(const std::vector<std::string>& celdas) {
  std::string s = "<w:tr>";
  for (const auto& c : celdas) s += tc(p(c));
  return s + "</w:tr>";
}
std::string tabla(const std::string& filas) { return "<w:tbl><w:tblPr/><w:tblGrid/>" + filas + "</w:tbl>"; }

const std::string NBSP = "\u00a0";

// Body of a quote with a figure of every kind the reader can meet, each in its own setting.
std::string cuerpo_con_cifras() {
  const std::string caja = "<w:txbxContent>" + p("Entrega en 15 días: 6.600,00 €") + "</w:txbxContent>";
  return p("IVA 21 % incluido en la cuota.") + p("Descuento de campaña del 13% sobre tarifa.") +
         p("Precio final de la garantía: 950 €") + p("Valor de recompra: 921 700,00 €") +
         p("Valor de tasación: 921" + NBSP + "700,00 €") + p("Recambios importados: 310,00 $") +
         p("Recargo del 5,20 % sobre la base.") + p("Bonificación -500,00 € por pronto pago.") +
         p("Oferta válida hasta el 31/03/2025.") +
         "<w:p><w:r><w:t>Mantenimiento anual 5.4</w:t></w:r><w:r><w:t>32,10 €</w:t></w:r></w:p>" +
         tabla(tr({"Cuota inicial", "1.000,00 €", "2.000,00 €"}) + tr({"Cuota final", "3.000,00 €"}) +
               tr({"Cuota extra", "sin cargo"}) +
               "<w:tr>" + tc(p("Seguro")) +
               tc("<w:sdt><w:sdtPr/><w:sdtContent>" + p("4.500,00 €") + "</w:sdtContent></w:sdt>") + "</w:tr>" +
               "<w:tr>" + tc(p("Implemento")) + tc(p("9.850,00 ") + p("21,00 % IVA")) + "</w:tr>") +
         "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic><a:graphicData>"
         "<wps:wsp><wps:txbx>" + caja + "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>"
         "</mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>" + caja +
         "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>" +
         "<w:p><w:r><w:t xml:space=\"preserve\">Importe asegurado: </w:t></w:r><w:fldSimple w:instr=\" DOCPROPERTY "
         "Asegurado \"><w:r><w:t>7.777,00 €</w:t></w:r></w:fldSimple></w:p>";
}

std::string con_parrafo(std::string parte, const std::string& cierre, const std::string& texto) {
  parte.insert(parte.rfind(cierre), p(texto));
  return parte;
}

// The quote of the sample with every kind of figure, in the body, a header, a footer and a
// footnote.
fixtures::OpcionesPresupuesto con_cifras() {
  fixtures::OpcionesPresupuesto o;
  o.cuerpo_extra = cuerpo_con_cifras();
  o.entradas_extra = {{"word/footnotes.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:footnotes "
                       "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:footnote "
                       "w:id=\"1\">" + p("Importe financiado: 1.200,00 €") + "</w:footnote></w:footnotes>"}};
  return o;
}
void con_cabecera_y_pie(const fs::path& docx, const fixtures::OpcionesPresupuesto& o) {
  nucleo::paquete::reescribe(docx, {{"word/header1.xml", con_parrafo(fixtures::cabecera_xml(o), "</w:hdr>", "Tarifa vigente: 8.000,00 €")},
                                    {"word/footer1.xml", con_parrafo(fixtures::pie_xml(o), "</w:ftr>", "Garantía ampliada: 1.250,00 €")}});
}

// A quote in the ISO Strict dialect, which the cleaning leaves as it is.
std::string documento_estricto() {
  std::string cuerpo;
  for (const char* t : {"Presupuesto para la finca de Can Rovira, con la entrega y la puesta en marcha del equipo.",
                        "Condiciones generales", "Tractor de 110 CV con pala frontal: 64.300,00 €",
                        "Forma de pago: a treinta días desde la entrega, por transferencia bancaria."})
    cuerpo += p(t);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
         "xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" w:conformance=\"strict\"><w:body>" +
         cuerpo + "</w:body></w:document>";
}

}  // namespace

TEST(Cambios, ImportesDeUnTexto) {
  using nucleo::cambios::Importe;
  struct Caso {
    std::string texto;
    std::vector<Importe> esperado;
  };
  const std::vector<Caso> casos = {
      {"Total 1.234,56 € y 21,00%", {{"|1.234,56|€", "1.234,56 €", "importe"}, {"|21,00|%", "21,00%", "porcentaje"}}},
      {"Descuento | -3.000,00 €", {{"|-3.000,00|€", "-3.000,00 €", "importe"}}},
      {"Aceite 1,50l €", {{"|1,50|l€", "1,50l €", "importe"}}},
      // Whole numbers with their units, the unit before the number, currency codes.
      {"IVA 21 % y 950 € o $ 120", {{"|21|%", "21 %", "porcentaje"}, {"|950|€", "950 €", "importe"}, {"$|120|", "$ 120", "importe"}}},
      {"EUR 1.500 o 1.500 USD", {{"EUR|1.500|", "EUR 1.500", "importe"}, {"|1.500|USD", "1.500 USD", "importe"}}},
      // Thousands grouped by a space of any kind are one number; a space before anything but
      // a group of three digits ends it.
      {"921 700,00 € y 921" + NBSP + "700,00 € y 1\u202f250 kg", {{"|921 700,00|€", "921 700,00 €", "importe"},
                                                            {"|921 700,00|€", "921" + NBSP + "700,00 €", "importe"},
                                                            {"|1 250|kg", "1\u202f250 kg", "medida"}}},
      {"x2 21,00 % 2025 100", {{"|2|", "2", "número"}, {"|21,00|%", "21,00 %", "porcentaje"}, {"|2025|", "2025", "número"}, {"|100|", "100", "número"}}},
      {"1'234.50 CHF", {{"|1'234.50|CHF", "1'234.50 CHF", "importe"}}},
      // Technical units, glued or not, and a word glued to the unit.
      {"PESO: 5.200 kg, 150CV, 5.200kgPeso y 2,5", {{"|5.200|kg", "5.200 kg", "medida"}, {"|150|CV", "150CV", "medida"},
                                                   {"|5.200|kg", "5.200kg", "medida"}, {"|2,5|", "2,5", "número"}}},
      // Dates and part numbers are figures too.
      {"Oferta 412 del 31-12-2026, ref. 540/540E", {{"|412|", "412", "número"}, {"|31-12-2026|", "31-12-2026", "fecha"},
                                                   {"|540/540|", "540/540", "número"}}},
      {"XT-1,5 ya no es negativo", {{"|1,5|", "1,5", "número"}}},
      {"Fin de frase 12,50.", {{"|12,50|", "12,50", "número"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const auto r = nucleo::cambios::importes(c.texto);
    ASSERT_EQ(r.size(), c.esperado.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].clave, c.esperado[i].clave);
      EXPECT_EQ(r[i].texto, c.esperado[i].texto);
      EXPECT_EQ(r[i].clase, c.esperado[i].clase);
    }
  }
}

TEST(Cambios, LosDelPresupuestoDeMuestra) {
  Entorno e;
  const fs::path limpio = e.limpia();
  Json r = e.cambios(e.original, limpio);
  ASSERT_TRUE(r["ok"]) << r.dump();
  const std::string dump = r.dump(1);
  // Glued words split, a heading put on its own line, hyphens made bullets.
  EXPECT_TRUE(hay(r, "ficha", "texto_cambiado", "quitado", "cosechadoraPotente")) << dump;
  EXPECT_TRUE(hay(r, "ficha", "texto_cambiado", "añadido", "cosechadora")) << dump;
  EXPECT_TRUE(hay(r, "ficha", "texto_cambiado", "quitado", "motorCABINA:")) << dump;
  EXPECT_TRUE(hay(r, "ficha", "texto_cambiado", "añadido", "CABINA:")) << dump;
  EXPECT_TRUE(hay(r, "ficha", "texto_cambiado", "añadido", "•")) << dump;
  // Seller and date, the title.
  EXPECT_TRUE(hay(r, "datos", "texto_cambiado", "añadido", "Joan Pérez Soler")) << dump;
  EXPECT_TRUE(hay(r, "datos", "texto_cambiado", "igual", "Fecha")) << dump;
  EXPECT_TRUE(hay(r, "portada", "texto_cambiado", "añadido", "Brenvik XT 210")) << dump;
  // The price block: cells emptied, a row and whole tables gone.
  EXPECT_TRUE(hay(r, "precios", "texto_cambiado", "quitado", "1.234,56 €")) << dump;
  EXPECT_TRUE(hay(r, "precios", "fila_quitada", "quitado", "Subtotal")) << dump;
  EXPECT_TRUE(hay(r, "precios", "tabla_quitada", "quitado", "Descuento de concesionario")) << dump;
  EXPECT_TRUE(hay(r, "precios", "tabla_quitada", "quitado", "Total | 58.309,12 €")) << dump;
  EXPECT_TRUE(hay(r, "precios", "fila_quitada", "quitado", "Total equipos usados")) << dump;
  // The watermark, the footer's date.
  EXPECT_TRUE(hay(r, "cabecera", "marca_agua_quitada", "quitado", "DRAFT")) << dump;
  EXPECT_TRUE(hay(r, "pie", "texto_cambiado", "quitado", "02/01/2025")) << dump;
  // Every entry is whole.
  for (const auto& c : r["cambios"])
    for (const char* k : {"zona", "tipo", "antes", "despues", "marcas"}) EXPECT_TRUE(c.contains(k)) << c.dump();
  // What the page needs to show a row cell by cell, and the rule behind an entry.
  const Json* fila = entrada(r, "precios", "texto_cambiado", "1.234,56 €");
  ASSERT_TRUE(fila) << dump;
  EXPECT_EQ((*fila)["celdas"][1], Json({{"antes", "1.234,56 €"}, {"despues", ""}})) << fila->dump();
  EXPECT_EQ((*fila)["celdas"][4], Json({{"antes", "2.469,12 €"}, {"despues", "2.469,12 €"}})) << fila->dump();
  EXPECT_EQ((*fila)["regla"], "precios");
  EXPECT_EQ((*fila)["subtipo"], "precio_unitario");
  struct Regla {
    const char* zona;
    const char* tipo;
    const char* texto;
    const char* regla;
    const char* subtipo;  // null: none
  };
  for (const Regla& x : std::vector<Regla>{
           {"precios", "fila_quitada", "Subtotal", "precios", "fila_precio"},
           {"precios", "tabla_quitada", "Descuento de concesionario", "precios", "tabla_descuentos"},
           {"precios", "fila_quitada", "Total equipos usados", "precios", "fila_precio"},
           {"pie", "texto_cambiado", "02/01/2025", "fecha_pie", nullptr},
           {"cabecera", "marca_agua_quitada", "DRAFT", "marca_agua", nullptr},
           {"portada", "texto_cambiado", "Presupuesto", "titulo", nullptr},
           {"datos", "texto_cambiado", "Fecha", "vendedor_fecha", nullptr},
           {"ficha", "texto_cambiado", "cosechadoraPotente", "separadas", nullptr},
       }) {
    SCOPED_TRACE(x.texto);
    const Json* e = entrada(r, x.zona, x.tipo, x.texto);
    ASSERT_TRUE(e) << dump;
    EXPECT_EQ(e->value("regla", ""), x.regla) << e->dump();
    EXPECT_EQ(e->value("subtipo", ""), x.subtipo ? x.subtipo : "") << e->dump();
  }
  bool vinetas = false;
  for (const auto& c : r["cambios"]) vinetas = vinetas || c.value("regla", "") == "vinetas";
  EXPECT_TRUE(vinetas) << dump;
  for (const auto& c : r["cambios"])
    if (c["tipo"] == "fila_quitada" || (c["zona"] == "precios" && c["tipo"] == "texto_cambiado")) {
      EXPECT_TRUE(c.contains("celdas")) << c.dump();
    }

  const Json& imp = r["importes"];
  EXPECT_EQ(imp["intactos"], true) << dump;
  EXPECT_EQ(imp["cambiados"], Json::array()) << dump;
  EXPECT_EQ(imp["faltan"], Json::array()) << dump;
  // The cleaning's own removals, each with the rule that made it.
  struct Quitado {
    const char* texto;
    const char* regla;
    const char* subtipo;
  };
  for (const Quitado& x : std::vector<Quitado>{{"58.400,00 €", "precios", "precio_unitario"},
                                               {"1.234,56 €", "precios", "precio_unitario"},
                                               {"1,50l €", "precios", "precio_unitario"},
                                               {"-3.000,00 €", "precios", "tabla_descuentos"},
                                               {"61.309,12 €", "precios", "fila_precio"},
                                               {"02/01/2025", "fecha_pie", ""}}) {
    SCOPED_TRACE(x.texto);
    EXPECT_TRUE(contiene(imp["quitados"], x.texto)) << imp.dump();
    EXPECT_TRUE(contiene(imp["quitados_por_la_limpieza"], x.texto)) << imp.dump();
    const Json* d = detalle(imp, x.texto, "quitado_por_la_limpieza");
    ASSERT_TRUE(d) << imp.dump();
    EXPECT_EQ(d->value("regla", ""), x.regla);
    EXPECT_EQ(d->value("subtipo", ""), x.subtipo);
  }
  // The amounts that stay are not among those removed: the row's total stays.
  EXPECT_FALSE(contiene(imp["quitados"], "2.469,12 €")) << imp.dump();
  EXPECT_EQ(imp["quitados"].size(), imp["quitados_por_la_limpieza"].size()) << imp.dump();
}

// What the user's settings make the cleaning write or keep: a copy cleaned without the
// price-block simplification keeps what that rule would take out, and words added to the title
// may hold a number; neither is a changed figure.
TEST(Cambios, LoQueDicenLosAjustes) {
  Entorno e;
  Json cfg = nucleo::ajustes::carga_config();
  cfg["sufijo_titulo"] = "4RM 2025";
  nucleo::ajustes::guarda_config(cfg);
  const fs::path limpio = e.limpia({{"simplificar_numeros", false}});
  ASSERT_NE(util::parte(limpio, "word/document.xml").find("XT 210 4RM 2025"), std::string::npos);
  Json r = e.cambios(e.original, limpio);
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["importes"]["intactos"], true) << r["importes"].dump();
  EXPECT_FALSE(contiene(r["importes"]["quitados"], "1.234,56 €")) << r["importes"].dump();
  // The model in the title is still checked.
  const fs::path copia = e.tmp / "titulo.docx";
  fs::copy_file(limpio, copia);
  std::string xml = util::parte(limpio, "word/document.xml");
  xml.replace(xml.find("XT 210 4RM"), 10, "XT 250 4RM");
  nucleo::paquete::reescribe(copia, {{"word/document.xml", xml}});
  EXPECT_TRUE(contiene(e.cambios(e.original, copia)["importes"]["cambiados"], "250")) << xml.size();
}

TEST(Cambios, LaFotoYLaValoracionSeNombran) {
  Entorno e;
  fs::path foto = e.tmp / "foto.png";
  util::escribe_bytes(foto, fixtures::logo_png());
  const fs::path limpio =
      e.limpia({{"foto", foto.string()}, {"usado", {{"maquina", "Tractor de 85 CV"}, {"importe", "18.500"}}}});
  Json r = e.cambios(e.original, limpio);
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(hay(r, "portada", "foto_nueva", "añadido", "Foto de portada")) << r.dump(1);
  EXPECT_TRUE(hay(r, "usados", "usado_nuevo", "añadido", "18.500 + iva")) << r.dump(1);
  // The valuation was asked for: an amount added on request, not one changed.
  EXPECT_EQ(r["importes"]["intactos"], true) << r["importes"].dump();
}

// A copy changed after the cleaning, by hand or by anything else: the figure check catches
// every kind of change, names the figure as the reader sees it, and tells it apart from what the
// cleaning itself took out.
TEST(Cambios, CopiasManipuladas) {
  Entorno e(con_cifras());
  con_cabecera_y_pie(e.original, con_cifras());
  const fs::path limpio = e.limpia();
  const fs::path estricto = e.tmp / "Estricto.docx";
  fixtures::escribe_docx(estricto, documento_estricto());
  Json r = e.api.limpiar(estricto.string(), Json::object());
  ASSERT_TRUE(r["ok"]) << r.dump();
  const fs::path estricto_limpio = r["salida"].get<std::string>();

  // Untouched, both copies pass: the cleaning's own changes raise no alarm, a cell's two
  // paragraphs are read apart and no glued text shows up anywhere.
  for (const auto& [a, b] : {std::pair{e.original, limpio}, std::pair{estricto, estricto_limpio}}) {
    Json sano = e.cambios(a, b);
    ASSERT_TRUE(sano["ok"]) << sano.dump();
    EXPECT_EQ(sano["importes"]["intactos"], true) << sano["importes"].dump(1);
    EXPECT_EQ(sano.dump().find("9.850,0021"), std::string::npos);
  }

  struct Cambio {
    std::string de, a;
  };
  struct Caso {
    const char* nombre;
    std::string parte;
    std::vector<Cambio> cambios;  // applied in order, each to its first occurrence
    const char* cambiado;         // shown by the copy; null: none
    const char* falta;            // missing from it; null: none
    const char* clase = nullptr;  // of the changed figure
    bool estricto = false;
  };
  const std::string doc = "word/document.xml";
  const std::vector<Caso> casos = {
      // Missed before.
      {"la moneda cambiada", doc, {{"2.469,12 €", "2.469,12 $"}}, "2.469,12 $", "2.469,12 €", "importe"},
      {"y de vuelta", doc, {{"310,00 $", "310,00 €"}}, "310,00 €", "310,00 $"},
      {"un porcentaje entero", doc, {{"IVA 21 %", "IVA 31 %"}}, "31 %", "21 %", "porcentaje"},
      {"un porcentaje entero pegado", doc, {{"13%", "23%"}}, "23%", "13%"},
      {"un importe entero", doc, {{"950 €", "990 €"}}, "990 €", "950 €", "importe"},
      {"miles separados por un espacio", doc, {{"921 700,00 €", "922 700,00 €"}}, "922 700,00 €", "921 700,00 €"},
      {"miles separados por un espacio duro", doc, {{"921" + NBSP + "700,00 €", "922" + NBSP + "700,00 €"}},
       "922\u00a0700,00 €", "921\u00a0700,00 €"},
      {"dos importes cambiados de celda", doc,
       {{"1.000,00 €", "@@"}, {"2.000,00 €", "1.000,00 €"}, {"@@", "2.000,00 €"}}, "2.000,00 €", "1.000,00 €"},
      {"el total cambiado por su precio unitario", doc, {{"2.469,12 €", "1.234,56 €"}}, "1.234,56 €", "2.469,12 €"},
      {"en un control de contenido de una celda", doc, {{"4.500,00 €", "4.600,00 €"}}, "4.600,00 €", "4.500,00 €"},
      {"en una nota al pie", "word/footnotes.xml", {{"1.200,00 €", "1.300,00 €"}}, "1.300,00 €", "1.200,00 €"},
      {"un importe añadido a un documento ISO Strict", doc,
       {{">Condiciones generales<", ">Condiciones generales: 1.000,00 €<"}}, "1.000,00 €", nullptr, "importe", true},
      {"un importe cambiado en un documento ISO Strict", doc, {{"64.300,00 €", "64.800,00 €"}}, "64.800,00 €",
       "64.300,00 €", "importe", true},
      {"un total borrado", doc, {{"2.469,12 €", ""}}, nullptr, "2.469,12 €"},
      {"un total escrito en letras", doc, {{"2.469,12 €", "dos mil cuatrocientos sesenta y nueve euros"}}, nullptr,
       "2.469,12 €"},
      {"una fecha", doc, {{"31/03/2025", "30/04/2025"}}, "30/04/2025", "31/03/2025", "fecha"},
      // Caught before, and still.
      {"un dígito", doc, {{"2.469,12 €", "2.469,13 €"}}, "2.469,13 €", "2.469,12 €"},
      {"la coma decimal movida", doc, {{"2.469,12 €", "246,912 €"}}, "246,912 €", "2.469,12 €"},
      {"sin el punto de los miles", doc, {{"2.469,12 €", "2469,12 €"}}, "2469,12 €", "2.469,12 €"},
      {"un importe añadido", doc, {{">Oferta económica<", ">Oferta económica 1.000,00 €<"}}, "1.000,00 €", nullptr},
      {"un importe llevado a otra fila", doc, {{"3.000,00 €", ""}, {">sin cargo<", ">sin cargo 3.000,00 €<"}},
       "3.000,00 €", "3.000,00 €"},
      {"un dígito de un importe partido en dos runs", doc, {{">32,10 €<", ">33,10 €<"}}, "5.433,10 €", "5.432,10 €"},
      {"en la cabecera", "word/header1.xml", {{"8.000,00 €", "8.800,00 €"}}, "8.800,00 €", "8.000,00 €"},
      {"en el pie", "word/footer1.xml", {{"1.250,00 €", "1.350,00 €"}}, "1.350,00 €", "1.250,00 €"},
      {"un porcentaje con decimales", doc, {{"5,20 %", "5,30 %"}}, "5,30 %", "5,20 %"},
      {"sin el signo menos", doc, {{"-500,00 €", "500,00 €"}}, "500,00 €", "-500,00 €"},
      {"en un cuadro de texto", doc, {{"6.600,00 €", "6.700,00 €"}}, "6.700,00 €", "6.600,00 €"},
      {"en el resultado de un campo", doc, {{"7.777,00 €", "7.778,00 €"}}, "7.778,00 €", "7.777,00 €"},
  };
  // Each case on its quote, then on the sample that ejemplos/ ships wherever the sample holds
  // what the case changes.
  const fs::path ejemplo = e.tmp / "muestra" / "Oferta 412.docx";
  fs::create_directories(ejemplo.parent_path());
  fs::copy_file(util::fuentes() / "ejemplos" / "Oferta 412.docx", ejemplo);
  r = e.api.limpiar(ejemplo.string(), Json::object());
  ASSERT_TRUE(r["ok"]) << r.dump();
  const fs::path ejemplo_limpio = r["salida"].get<std::string>();
  ASSERT_EQ(e.cambios(ejemplo, ejemplo_limpio)["importes"]["intactos"], true);
  size_t en_la_muestra = 0;
  auto prueba = [&](const Caso& c, const fs::path& original, const fs::path& base, bool si_esta) {
    if (si_esta && !nucleo::paquete::lee_entrada(base, c.parte)) return;
    std::string xml = util::parte(base, c.parte);
    for (const auto& m : c.cambios) {
      const size_t en = xml.find(m.de);
      if (si_esta && en == std::string::npos) return;
      ASSERT_NE(en, std::string::npos) << m.de;
      xml.replace(en, m.de.size(), m.a);
    }
    en_la_muestra += si_esta;
    const fs::path copia = e.tmp / (std::string(c.nombre) + (si_esta ? " (muestra)" : "") + ".docx");
    fs::copy_file(base, copia);
    nucleo::paquete::reescribe(copia, {{c.parte, xml}});
    Json r = e.cambios(original, copia);
    ASSERT_TRUE(r["ok"]) << r.dump();
    const Json& imp = r["importes"];
    EXPECT_EQ(imp["intactos"], false) << imp.dump(1);
    if (c.cambiado) {
      EXPECT_TRUE(contiene(imp["cambiados"], c.cambiado)) << imp.dump(1);
    }
    if (c.falta) {
      EXPECT_TRUE(contiene(imp["faltan"], c.falta)) << imp.dump(1);
      EXPECT_FALSE(contiene(imp["quitados_por_la_limpieza"], c.falta)) << imp.dump(1);
    }
    if (c.cambiado && c.clase) {
      const Json* d = detalle(imp, c.cambiado, "cambiado");
      ASSERT_TRUE(d) << imp.dump(1);
      EXPECT_EQ((*d)["clase"], c.clase);
    }
    // Nothing else is taken for a change: only the figures the case touched.
    EXPECT_LE(imp["cambiados"].size(), c.cambios.size()) << imp.dump(1);
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba(c, c.estricto ? estricto : e.original, c.estricto ? estricto_limpio : limpio, false);
    if (!c.estricto) {
      SCOPED_TRACE("en la muestra");
      prueba(c, ejemplo, ejemplo_limpio, true);
    }
  }
  EXPECT_GE(en_la_muestra, 8u);  // those on its total and its heading
}

TEST(Cambios, EntradasQueNoSonUnPar) {
  Entorno e;
  const fs::path limpio = e.limpia();
  const fs::path no_docx = e.tmp / "notas.docx";
  util::escribe_bytes(no_docx, "esto no es un zip");
  const fs::path otro = e.tmp / "Otro.docx";
  fixtures::escribe_docx(otro, fixtures::documento_con_cuerpo(
                                   "<w:p><w:r><w:t>Acta de la reunión de vecinos del martes, con los acuerdos sobre "
                                   "el ascensor, la fachada, el patio, la piscina y las cuotas de cada piso del "
                                   "edificio, que se pagarán en tres plazos.</w:t></w:r></w:p>"));
  auto listado = [&] {
    std::vector<std::string> v;
    for (const auto& f : fs::directory_iterator(e.tmp.ruta())) v.push_back(f.path().filename().string() + ":" + std::to_string(fs::file_size(f)));
    std::sort(v.begin(), v.end());
    return v;
  };
  const auto antes = listado();

  struct Caso {
    const char* nombre;
    fs::path a, b;
    const char* error;  // start of the message; null: an answer with no change
  };
  const std::vector<Caso> casos = {
      {"no es un paquete", no_docx, limpio, "No he podido comparar los dos presupuestos (el archivo no es un documento de Word"},
      {"la copia no es un paquete", e.original, no_docx, "No he podido comparar los dos presupuestos ("},
      {"no existe", e.tmp / "borrado.docx", limpio, "No encuentro el archivo. ¿Lo has movido o borrado?"},
      {"dos presupuestos distintos", otro, limpio, "No he podido comparar los dos presupuestos (los dos archivos no son el mismo"},
      {"el mismo archivo dos veces", limpio, limpio, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Json r = e.cambios(c.a, c.b);
    if (c.error) {
      ASSERT_FALSE(r["ok"]) << r.dump();
      EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << r.dump();
      EXPECT_TRUE(util::mensaje_espanol(r["error"].get<std::string>())) << r.dump();
    } else {
      ASSERT_TRUE(r["ok"]) << r.dump();
      EXPECT_EQ(r["cambios"], Json::array());
      EXPECT_EQ(r["importes"], Json({{"intactos", true},
                                     {"quitados", Json::array()},
                                     {"cambiados", Json::array()},
                                     {"quitados_por_la_limpieza", Json::array()},
                                     {"faltan", Json::array()},
                                     {"detalle", Json::array()}}));
    }
  }
  EXPECT_EQ(listado(), antes) << "nothing is written";
  EXPECT_EQ(e.api.cambios(nullptr, limpio.string())["error"], "No encuentro el archivo. ¿Lo has movido o borrado?");
}

// quillora-cli cambios: the same answer, in JSON or as a list by zone; the exit status says
// whether an amount changed.
TEST(Cambios, LineaDeOrdenes) {
  Entorno e;
  const fs::path limpio = e.limpia();
  const fs::path salida = e.tmp.ruta() / "salida.txt";
  const std::string cli = std::string(QUILLORA_BINARIOS) + "/quillora-cli";
  ASSERT_EQ(util::ejecuta({cli, "cambios", e.original.string(), limpio.string(), "--json"}, salida), 0);
  Json r = Json::parse(util::lee_bytes(salida));
  EXPECT_EQ(r, e.cambios(e.original, limpio));
  ASSERT_EQ(util::ejecuta({cli, "cambios", e.original.string(), limpio.string()}, salida), 0);
  const std::string texto = util::lee_bytes(salida);
  EXPECT_NE(texto.find("\nprecios:"), std::string::npos) << texto;
  EXPECT_NE(texto.find("[-Subtotal"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Ningún importe ha cambiado"), std::string::npos) << texto;

  const fs::path copia = e.tmp / "tocada.docx";
  fs::copy_file(limpio, copia);
  std::string xml = util::parte(copia, "word/document.xml");
  const std::string de = "2.469,12 €";
  xml.replace(xml.find(de), de.size(), "2.469,13 €");
  nucleo::paquete::reescribe(copia, {{"word/document.xml", xml}});
  EXPECT_EQ(util::ejecuta({cli, "cambios", e.original.string(), copia.string()}, salida), 1);
  EXPECT_NE(util::lee_bytes(salida).find("2.469,13 €"), std::string::npos);
  // A total deleted: not a figure added, still no intact copy.
  xml = util::parte(limpio, "word/document.xml");
  xml.replace(xml.find(de), de.size(), "");
  nucleo::paquete::reescribe(copia, {{"word/document.xml", xml}});
  EXPECT_EQ(util::ejecuta({cli, "cambios", e.original.string(), copia.string()}, salida), 1);
  const std::string aviso = util::lee_bytes(salida);
  EXPECT_EQ(aviso.find("Ningún importe ha cambiado"), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("faltan en la copia: 2.469,12 €"), std::string::npos) << aviso;
  EXPECT_EQ(util::ejecuta({cli, "cambios", e.original.string(), copia.string(), "--json"}, salida), 1);
  EXPECT_EQ(util::ejecuta({cli, "cambios", e.original.string()}, salida), 2);
}

// A copy where every one of many paragraphs changed: beyond the edits the exact alignment looks
// for, the greedy one still pairs each paragraph with its own, and no amount is taken as changed.
TEST(Cambios, MuchosParrafosCambiados) {
  util::CarpetaTemporal tmp;
  std::string antes, despues;
  const int n = 1700;
  for (int i = 0; i < n; ++i) {
    const std::string t = "Partida " + std::to_string(i) + " por " + std::to_string(i) + ",50 €";
    antes += "<w:p><w:r><w:t>" + t + "</w:t></w:r></w:p>";
    despues += "<w:p><w:r><w:t>" + t + " revisada</w:t></w:r></w:p>";
  }
  fixtures::escribe_docx(tmp / "a.docx", fixtures::documento_con_cuerpo(antes));
  fixtures::escribe_docx(tmp / "b.docx", fixtures::documento_con_cuerpo(despues));
  Json r = nucleo::cambios::compara(tmp / "a.docx", tmp / "b.docx");
  ASSERT_EQ(r["cambios"].size(), size_t(n));
  for (const auto& c : r["cambios"]) ASSERT_EQ(c["tipo"], "texto_cambiado") << c.dump();
  EXPECT_EQ(r["cambios"][7]["marcas"], Json::parse(R"([{"marca": "igual", "texto": "Partida 7 por 7,50 €"},
                                                        {"marca": "añadido", "texto": "revisada"}])"));
  EXPECT_EQ(r["importes"]["intactos"], true);
  EXPECT_EQ(r["importes"]["quitados"], Json::array());
  EXPECT_EQ(r["importes"]["cambiados"], Json::array());
}
