// Reading a quote without changing it: brand, model, title and salesperson.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"

namespace fs = std::filesystem;
using namespace nucleo;
using namespace nucleo::limpiar;
using util::CarpetaTemporal;

namespace {

using Opcional = std::optional<std::string>;

// The text goes in unescaped, so a case must not hold "<" or "&". xml:space="preserve" makes
// blanks at either end part of the text, which cases such as "  XT 210  " depend on.
std::string parrafo(std::string_view texto) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(texto) + "</w:t></w:r></w:p>"; }

// Takes finished paragraphs, not plain text, so that a cell can hold two paragraphs or a whole
// nested table.
std::string celda(std::string_view parrafos) { return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>" + std::string(parrafos) + "</w:tc>"; }

// One inner vector is a row and one string a cell with a single paragraph. The empty paragraph
// after the table keeps two tables in a row apart and, inside a cell, gives that cell the closing
// paragraph WordprocessingML asks for.
std::string tabla(const std::vector<std::vector<std::string>>& filas) {
  std::string s = "<w:tbl><w:tblPr/>";
  for (const auto& f : filas) {
    s += "<w:tr>";
    for (const auto& c : f) s += celda(parrafo(c));
    s += "</w:tr>";
  }
  return s + "</w:tbl><w:p/>";
}

// Parses the body in memory, with no file in between; brand comes first and model second.
std::pair<Opcional, Opcional> de_cuerpo(const std::string& cuerpo) {
  auto doc = xml::Documento::de_bytes(fixtures::documento_con_cuerpo(cuerpo), "word/document.xml");
  return marca_y_modelo(doc.raiz());
}

std::string repite(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += parrafo(s);
  return r;
}

// The order of the list is part of the behaviour, since it settles ties. The two spellings of
// Deutz-Fahr are separate entries, so their mentions are not added together.
TEST(Analisis, ListaDeMarcas) {
  ASSERT_EQ(MARCAS.size(), 47u);
  EXPECT_EQ(MARCAS.front(), "Brenvik");
  EXPECT_EQ(MARCAS[2], "Deutz-Fahr");
  EXPECT_EQ(MARCAS[3], "Deutz Fahr");
  EXPECT_EQ(MARCAS.back(), "Fantini");
}

// Mentions are counted as exact substrings, and the highest count wins. "SameSameSame" gives Same
// 3 against 2 for Claas. "Kubota y Claas" twice gives 2 and 2, and Claas wins by its place in
// MARCAS. Runs are joined with a space: "New" and "Holland" make a brand, while "Bren" and "vik"
// make "Bren vik", which is none.
TEST(Analisis, MarcaMasNombrada) {
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    Opcional marca;
  } casos[] = {
      {"empate: gana la primera de la lista", repite("Brenvik", 3) + repite("New Holland", 3), "Brenvik"},
      {"más apariciones", repite("Brenvik", 3) + repite("New Holland", 4), "New Holland"},
      {"empate entre otras dos", repite("Kubota y Claas", 2), "Claas"},
      {"partida en dos runs", "<w:p><w:r><w:t>Bren</w:t></w:r><w:r><w:t>vik</w:t></w:r></w:p>", std::nullopt},
      {"textos unidos con un espacio",
       "<w:p><w:r><w:t>New</w:t></w:r><w:r><w:t>Holland</w:t></w:r></w:p>", "New Holland"},
      {"mayúsculas distintas no cuentan", repite("BRENVIK brenvik", 2) + parrafo("Fendt"), "Fendt"},
      {"sin ninguna marca", parrafo("Tractor de segunda mano"), std::nullopt},
      {"dos grafías se cuentan aparte", repite("Deutz-Fahr", 2) + repite("Deutz Fahr", 3), "Deutz Fahr"},
      {"subcadenas dentro de palabras", parrafo("SameSameSame") + repite("Claas", 2), "Same"},
      {"dentro de una tabla anidada",
       "<w:tbl><w:tr>" + celda("<w:tbl><w:tr>" + celda(parrafo("Krone Krone")) + "</w:tr></w:tbl><w:p/>") +
           "</w:tr></w:tbl><w:p/>",
       "Krone"},
  };
  for (const auto& c : casos) EXPECT_EQ(de_cuerpo(c.cuerpo).first, c.marca) << c.nombre;
}

// The first cell must read "producto" once case, outer blanks and final colons are set aside; the
// model is the next cell up to the first dash with blanks around it. So "XT–210 – Tractor" gives
// "XT–210", and "XT 210 - Brenvik - Tractor" gives "XT 210". An empty value ends the search in its
// own table, but a later table is still read.
TEST(Analisis, ModeloDeLaFilaProducto) {
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    Opcional modelo;
  } casos[] = {
      {"con dos puntos", tabla({{"Producto:", "XT 210 – Tractor agrícola"}}), "XT 210"},
      {"en mayúsculas", tabla({{"PRODUCTO", "XT 210 - Tractor"}}), "XT 210"},
      {"espacio antes de los dos puntos", tabla({{"producto :", "XT 210"}}), "XT 210"},
      {"varios dos puntos y blancos", tabla({{"\u00a0Producto::\u00a0", "  XT 210  "}}), "XT 210"},
      {"plural no vale", tabla({{"Productos", "XT 210"}}), std::nullopt},
      {"guion sin blancos", tabla({{"Producto:", "XT-210"}}), "XT-210"},
      {"raya sin blancos", tabla({{"Producto:", "XT–210 – Tractor"}}), "XT–210"},
      {"blancos Unicode alrededor de la raya", tabla({{"Producto:", "XT 210\u00a0–\u00a0Tractor"}}), "XT 210"},
      {"solo lo de antes del primer corte", tabla({{"Producto:", "XT 210 - Brenvik - Tractor"}}), "XT 210"},
      {"valor vacío: sigue en otra tabla",
       tabla({{"Producto:", "  "}}) + tabla({{"Marca", "Brenvik"}, {"Producto", "XT 185"}}), "XT 185"},
      {"valor vacío: acaba las filas de su tabla", tabla({{"Producto:", ""}, {"Producto:", "XT 185"}}), std::nullopt},
      {"solo una celda", tabla({{"Producto:"}}), std::nullopt},
      {"la primera tabla con modelo gana",
       tabla({{"Producto:", "XT 210"}, {"Producto:", "XT 999"}}) + tabla({{"Producto:", "XT 185"}}), "XT 210"},
      {"etiqueta en dos párrafos de la celda",
       "<w:tbl><w:tr>" + celda(parrafo("Pro") + parrafo("ducto:")) + celda(parrafo("XT 210")) + "</w:tr></w:tbl><w:p/>",
       "XT 210"},
      {"en una tabla anidada",
       "<w:tbl><w:tr>" + celda(tabla({{"Producto:", "XT 160"}})) + "</w:tr></w:tbl><w:p/>", "XT 160"},
      {"sin fila producto", tabla({{"Marca:", "Brenvik"}}), std::nullopt},
      {"fuera de una tabla no cuenta", parrafo("Producto:") + parrafo("XT 210"), std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(de_cuerpo(c.cuerpo).second, c.modelo) << c.nombre;
}

// Parts that are missing or empty are left out along with their space, and the suffix loses the
// blanks at its ends, no-break spaces included. With no brand, "XT 210" and " Oferta " give
// "Presupuesto XT 210 Oferta".
TEST(Analisis, Titulo) {
  struct Caso {
    Opcional marca, modelo;
    std::string sufijo, titulo;
  } casos[] = {
      {"Brenvik", "XT 210", "", "Presupuesto Brenvik XT 210"},
      {std::nullopt, "XT 210", " Oferta ", "Presupuesto XT 210 Oferta"},
      {"Brenvik", "XT 210", "   ", "Presupuesto Brenvik XT 210"},
      {"Brenvik", "XT 210", "\u00a0Oferta especial\u00a0", "Presupuesto Brenvik XT 210 Oferta especial"},
      {"", "XT 210", "", "Presupuesto XT 210"},
      {"Brenvik", std::nullopt, "", "Presupuesto Brenvik"},
      {std::nullopt, std::nullopt, "", "Presupuesto"},
  };
  for (const auto& c : casos) EXPECT_EQ(compon_titulo(c.marca, c.modelo, c.sufijo), c.titulo) << c.titulo;
  EXPECT_EQ(compon_titulo("Brenvik", "XT 210"), "Presupuesto Brenvik XT 210");
}

// GoogleTest builds a new fixture object for each test, so the folder and the counter start afresh
// and file names cannot clash between tests.
class AnalisisPresupuesto : public testing::Test {
 protected:
  fs::path escribe(const fixtures::OpcionesPresupuesto& o = {}) {
    const auto ruta = tmp / ("p" + std::to_string(++n) + ".docx");
    fixtures::escribe_presupuesto(ruta, o);
    return ruta;
  }
  CarpetaTemporal tmp;
  int n = 0;
  const Json comerciales = {{"J. Pérez", "Juan Pérez García"}};
};

TEST_F(AnalisisPresupuesto, ElPresupuestoDeEjemplo) {
  const auto ruta = escribe();
  // Taken before the analysis and compared at the end, because reading a quote must leave its
  // bytes as they were.
  const auto antes = util::lee_bytes(ruta);
  const Json r = analiza(ruta, comerciales);
  const Json esperado = {{"marca", "Brenvik"},
                         {"modelo", "XT 210"},
                         {"titulo", "Presupuesto Brenvik XT 210"},
                         {"comercial_corto", "J. Pérez"},
                         {"comercial_largo", "Juan Pérez García"}};
  EXPECT_EQ(r, esperado) << r.dump(2);
  EXPECT_EQ(r.dump(), esperado.dump());  // members in this order
  EXPECT_EQ(util::lee_bytes(ruta), antes);
}

TEST_F(AnalisisPresupuesto, MarcaForzadaSufijoYSinComerciales) {
  const auto ruta = escribe();
  // A forced brand replaces the counted one in the title too. An empty one counts as not given, so
  // the call after it falls back to Brenvik.
  const Json forzada = analiza(ruta, comerciales, "Kubota", " Oferta ");
  EXPECT_EQ(forzada["marca"], "Kubota");
  EXPECT_EQ(forzada["titulo"], "Presupuesto Kubota XT 210 Oferta");
  EXPECT_EQ(analiza(ruta, comerciales, "")["marca"], "Brenvik");

  const Json sin = analiza(ruta);
  EXPECT_TRUE(sin["comercial_corto"].is_null());
  EXPECT_TRUE(sin["comercial_largo"].is_null());
  EXPECT_EQ(sin["titulo"], "Presupuesto Brenvik XT 210");
}

TEST_F(AnalisisPresupuesto, SinFilaProducto) {
  fixtures::OpcionesPresupuesto o;
  // analiza gives no title at all when the model is missing, although compon_titulo on its own
  // would make "Presupuesto Brenvik" from the brand.
  o.producto = false;
  const Json r = analiza(escribe(o), comerciales);
  EXPECT_TRUE(r["modelo"].is_null());
  EXPECT_TRUE(r["titulo"].is_null());
  EXPECT_EQ(r["marca"], "Brenvik");
  EXPECT_EQ(r["comercial_corto"], "J. Pérez");
}

TEST_F(AnalisisPresupuesto, UnArchivoQueNoEsDeWordHaceFallarElAnalisis) {
  util::escribe_bytes(tmp / "nota.docx", "no soy un documento");
  // The message has to be looked at as well as the type. An exception of another type passes this
  // catch by and fails the test.
  try {
    analiza(tmp / "nota.docx", comerciales);
    ADD_FAILURE() << "no falló";
  } catch (const nucleo::Error& e) {
    EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
  }
  EXPECT_ANY_THROW(analiza(tmp / "no-existe.docx"));
  EXPECT_EQ(detecta_comercial(tmp / "nota.docx", comerciales), std::make_pair(Opcional(), Opcional()));
}

// Blanks in the document text, line breaks, tabs and no-break spaces included, shrink to one space
// before the search, but the short name is used as written, so a key with two spaces finds
// nothing. Paragraphs are joined with nothing between them: "J." and "Pérez" become "J.Pérez".
// Case has to match.
TEST_F(AnalisisPresupuesto, DeteccionDelComercial) {
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    // Names are tried in the order of the map, so Z. Zapata wins although A. Alba comes first in
    // the text.
    Json comerciales;
    // An empty long name comes back as "", which is not the same as the empty pair of no match.
    std::pair<Opcional, Opcional> esperado;
  } casos[] = {
      {"dos espacios seguidos", parrafo("Atentamente, J.  Pérez"), {{"J. Pérez", "Juan"}}, {"J. Pérez", "Juan"}},
      {"salto de línea dentro del texto", parrafo("J.\nPérez"), {{"J. Pérez", "Juan"}}, {"J. Pérez", "Juan"}},
      {"espacio duro y tabulador", parrafo("J.\u00a0\tPérez"), {{"J. Pérez", "Juan"}}, {"J. Pérez", "Juan"}},
      {"dos párrafos se juntan sin espacio", parrafo("J.") + parrafo("Pérez"), {{"J. Pérez", "Juan"}}, {}},
      {"dos runs forman el nombre", "<w:p><w:r><w:t xml:space=\"preserve\">J. </w:t></w:r><w:r><w:t>Pérez</w:t></w:r></w:p>",
       {{"J. Pérez", "Juan"}}, {"J. Pérez", "Juan"}},
      {"el primero del mapa gana", parrafo("A. Alba y Z. Zapata"), {{"Z. Zapata", "Zoe"}, {"A. Alba", "Ana"}},
       {"Z. Zapata", "Zoe"}},
      {"un nombre corto con dos espacios no casa", parrafo("J.  Pérez"), {{"J.  Pérez", "Juan"}}, {}},
      {"mapa vacío", parrafo("J. Pérez"), Json::object(), {}},
      {"sin mapa", parrafo("J. Pérez"), nullptr, {}},
      {"nombre largo vacío", parrafo("J. Pérez"), {{"J. Pérez", ""}}, {"J. Pérez", ""}},
      {"mayúsculas distintas", parrafo("j. pérez"), {{"J. Pérez", "Juan"}}, {}},
  };
  for (const auto& c : casos) {
    const auto ruta = tmp / ("c" + std::to_string(++n) + ".docx");
    fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo(c.cuerpo));
    EXPECT_EQ(detecta_comercial(ruta, c.comerciales), c.esperado) << c.nombre;
  }
}

TEST_F(AnalisisPresupuesto, LaDeteccionNuncaFalla) {
  // Whatever is wrong with the path, the answer is the empty pair: a package without
  // word/document.xml, broken XML, an empty file, a folder with a .docx name, and a path where
  // nothing exists.
  const auto sin_documento = tmp / "sin_documento.docx";
  nucleo::paquete::escribe(sin_documento, {{"[Content_Types].xml", "<Types/>"}, {"word/otra.xml", "<a/>"}});
  const auto mal_formado = tmp / "mal.docx";
  fixtures::escribe_docx(mal_formado, "<w:document><w:body><w:p>J. Pérez</w:body>");
  const auto vacio = tmp / "vacio.docx";
  util::escribe_bytes(vacio, "");
  const auto carpeta = tmp / "carpeta.docx";
  fs::create_directories(carpeta);
  for (const auto& ruta : {sin_documento, mal_formado, vacio, carpeta, tmp / "no-existe.docx"})
    EXPECT_EQ(detecta_comercial(ruta, comerciales), std::make_pair(Opcional(), Opcional())) << ruta;
}

}  // namespace
