// The list of changes between a quote and its cleaned copy, and the check of its amounts: the
// sample's own changes, copies tampered with by hand, and inputs that are no pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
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
  Entorno() {
    fixtures::escribe_presupuesto(original);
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

}  // namespace

TEST(Cambios, ImportesDeUnTexto) {
  struct Caso {
    const char* texto;
    std::vector<nucleo::cambios::Importe> esperado;
  };
  const std::vector<Caso> casos = {
      {"Total 1.234,56 € y 21,00%", {{"1.234,56", "1.234,56 €"}, {"21,00", "21,00%"}}},
      {"Descuento | -3.000,00 €", {{"-3.000,00", "-3.000,00 €"}}},
      {"Aceite 1,50l €", {{"1,50", "1,50l €"}}},
      {"PESO: 5.200 kg, 58400,00 y 2,5", {{"5.200", "5.200"}, {"58400,00", "58400,00"}, {"2,5", "2,5"}}},
      {"Oferta 412 del 31-12-2026, 540/540E/1000, 150CV", {}},
      {"XT-1,5 ya no es negativo", {{"1,5", "1,5"}}},
      {"Fin de frase 12,50.", {{"12,50", "12,50"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(nucleo::cambios::importes(c.texto), c.esperado);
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

  const Json& imp = r["importes"];
  EXPECT_EQ(imp["intactos"], true) << dump;
  EXPECT_EQ(imp["cambiados"], Json::array()) << dump;
  for (const char* unitario : {"58.400,00 €", "1.234,56 €", "90,00 €", "350,00 €", "1,50l €", "-3.000,00 €"})
    EXPECT_TRUE(contiene(imp["quitados"], unitario)) << unitario << "\n" << imp.dump();
  // The amounts that stay are not among those removed: the row's total stays.
  EXPECT_FALSE(contiene(imp["quitados"], "2.469,12 €")) << imp.dump();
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

// A copy changed after the cleaning, by hand or by anything else: the amount check catches it.
TEST(Cambios, CopiasManipuladas) {
  Entorno e;
  const fs::path limpio = e.limpia();
  const std::string documento = util::parte(limpio, "word/document.xml");
  ASSERT_NE(documento.find("2.469,12 €"), std::string::npos);
  ASSERT_NE(documento.find(">Oferta económica<"), std::string::npos);
  struct Caso {
    const char* nombre;
    const char* de;
    const char* a;
    const char* cambiado;  // null: no amount changed
    const char* quitado;   // null: none removed besides the cleaning's
  };
  const std::vector<Caso> casos = {
      {"un dígito", "2.469,12 €", "2.469,13 €", "2.469,13 €", "2.469,12 €"},
      {"la coma decimal movida", "2.469,12 €", "246,912 €", "246,912 €", "2.469,12 €"},
      {"sin el punto de los miles", "2.469,12 €", "2469,12 €", "2469,12 €", "2.469,12 €"},
      {"un importe añadido", ">Oferta económica<", ">Oferta económica 1.000,00 €<", "1.000,00 €", nullptr},
      {"un importe quitado a mano", "2.469,12 €", "", nullptr, "2.469,12 €"},
  };
  Json limpio_de_verdad = e.cambios(e.original, limpio);
  ASSERT_FALSE(contiene(limpio_de_verdad["importes"]["quitados"], "2.469,12 €"));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path copia = e.tmp / (std::string(c.nombre) + ".docx");
    fs::copy_file(limpio, copia);
    std::string xml = documento;
    xml.replace(xml.find(c.de), std::string(c.de).size(), c.a);
    nucleo::paquete::reescribe(copia, {{"word/document.xml", xml}});
    Json r = e.cambios(e.original, copia);
    ASSERT_TRUE(r["ok"]) << r.dump();
    const Json& imp = r["importes"];
    EXPECT_EQ(imp["intactos"], c.cambiado == nullptr) << imp.dump();
    if (c.cambiado) EXPECT_EQ(imp["cambiados"], Json::array({c.cambiado})) << imp.dump();
    if (c.quitado) EXPECT_TRUE(contiene(imp["quitados"], c.quitado)) << imp.dump();
  }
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
      EXPECT_EQ(r["importes"], Json({{"intactos", true}, {"quitados", Json::array()}, {"cambiados", Json::array()}}));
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
  EXPECT_EQ(r["importes"], Json({{"intactos", true}, {"quitados", Json::array()}, {"cambiados", Json::array()}}));
}
