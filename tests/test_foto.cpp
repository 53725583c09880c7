/*
 * Checks how a photo is put on the cover of a quotation, from shrinking the picture to the page
 * LibreOffice lays out. A body layout written as letters becomes a real .docx through
 * escribe_cuerpo, foto::inserta changes that file in place, and plano_de reads the body back as
 * letters to compare with expande of the expected layout. The Foto fixture points the temporary
 * folder at a private one, which lets temporales show what was left over. That setting holds for
 * the whole process, so tests in this fixture cannot share it across threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "fixtures/fotos.hpp"
#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/foto.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/usado.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nucleo;
using limpiar::q;
using xml::Nodo;

// ---- Body layouts written as letters ------------------------------------------------------
// T text paragraph, e empty paragraph, s paragraph of spaces and a tab, L logo paragraph (a
// drawing), B paragraph holding only a page break, Q a drawing and a page break in one
// paragraph, V a VML picture, X table, D table with a drawing in a cell, S the w:sectPr;
// "e14" repeats a letter. Read back, F is the new photo paragraph.

const std::string DIBUJO =
    "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"1260000\" cy=\"315000\"/>"
    "<wp:docPr id=\"1\" name=\"Logo\"/><a:graphic><a:graphicData "
    "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"1\" "
    "name=\"logo.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId9\"/><a:stretch><a:fillRect/>"
    "</a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1260000\" cy=\"315000\"/>"
    "</a:xfrm>"
    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline>"
    "</w:drawing>";

// Splits at white space and repeats each token's first letter, so "T e3" gives T, e, e, e. A lone
// letter counts once; anything after it must start with a number, or std::stoi throws.
std::vector<char> letras(const std::string& plano) {
  std::vector<char> r;
  std::istringstream in(plano);
  std::string tok;
  while (in >> tok) {
    int n = tok.size() > 1 ? std::stoi(tok.substr(1)) : 1;
    r.insert(r.end(), size_t(n), tok[0]);
  }
  return r;
}

// Writes out the repeats: "L e3 F" becomes "L e e e F". That is the form plano_de returns, so
// expected layouts must pass through here before they are compared.
std::string expande(const std::string& plano) {
  std::string s;
  for (char c : letras(plano)) s += std::string(s.empty() ? "" : " ") + c;
  return s;
}

// Adds one body element per letter. F has no case, so a layout holding it throws like any unknown
// letter.
std::string cuerpo_de(const std::string& plano) {
  std::string s;
  for (char c : letras(plano)) {
    switch (c) {
      case 'T': s += "<w:p><w:r><w:t>Texto</w:t></w:r></w:p>"; break;
      case 'e': s += "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>"; break;
      // Has to count as empty. plano_de gathers only w:t text, so the tab adds nothing there and
      // this paragraph is read back as e.
      case 's': s += "<w:p><w:r><w:t xml:space=\"preserve\">  \u00a0</w:t><w:tab/></w:r></w:p>"; break;
      case 'L': s += "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r>" + DIBUJO + "</w:r></w:p>"; break;
      case 'B': s += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"; break;
      case 'Q': s += "<w:p><w:r>" + DIBUJO + "<w:br w:type=\"page\"/></w:r></w:p>"; break;
      case 'V': s += "<w:p><w:r><w:pict><v:shape id=\"f\" style=\"width:9pt;height:9pt\"/></w:pict></w:r></w:p>"; break;
      case 'X': s += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"; break;
      case 'D': s += "<w:tbl><w:tr><w:tc><w:p><w:r>" + DIBUJO + "</w:r></w:p></w:tc></w:tr></w:tbl>"; break;
      case 'S': s += "<w:sectPr/>"; break;
      default: throw std::invalid_argument(std::string("letra ") + c);
    }
  }
  return s;
}

// Builds a whole package around the body: the rId9 used in DIBUJO needs a relationship, that needs
// the image part, and the png extension needs a content type.
void escribe_cuerpo(const fs::path& ruta, const std::string& plano) {
  fixtures::Entradas e = fixtures::paquete_minimo(fixtures::documento_con_cuerpo(cuerpo_de(plano)));
  // Relies on the first entry being the content types part. Replacing every match would declare
  // png once per Override, and a package may declare an extension only once.
  e[0].second = std::regex_replace(e[0].second, std::regex("<Override"),
                                   "<Default Extension=\"png\" ContentType=\"image/png\"/><Override", 
                                   std::regex_constants::format_first_only);
  e.emplace_back("word/_rels/document.xml.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId9\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                 "Target=\"media/image1.png\"/></Relationships>");
  e.emplace_back("word/media/image1.png", fixtures::logo_png());
  paquete::escribe(ruta, e);
}

bool tiene(Nodo n, const char* local) { return xml::contiene(n, q(local)) || xml::es(n, q(local)); }

bool salto(Nodo n) {
  for (Nodo br : xml::descendientes(n, q("br")))
    if (xml::atributo(br, q("type")) == "page") return true;
  return false;
}

// The body read back as letters.
std::string plano_de(const fs::path& docx) {
  xml::Documento d = limpiar::lee_documento(docx);
  std::string s;
  for (Nodo n : xml::hijos(xml::hijo(d.raiz(), q("body")))) {
    char c = '?';
    if (xml::es(n, q("sectPr"))) c = 'S';
    else if (xml::es(n, q("tbl"))) c = tiene(n, "drawing") ? 'D' : 'X';
    else if (xml::es(n, q("p"))) {
      std::string t;
      for (Nodo w : xml::descendientes(n, q("t"))) t += xml::texto(w);
      // The relationship id tells logo from photo: rId9, which escribe_cuerpo writes, and rId4
      // read as L, any other as F. This works only while inserta gives the photo a different id.
      std::string blip;
      if (Nodo b = xml::primer_descendiente(n, {"http://schemas.openxmlformats.org/drawingml/2006/main", "blip"}))
        blip = xml::atributo(b, {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "embed"})
                   .value_or("");
      bool dibujo = tiene(n, "drawing");
      // The order matters: a drawing with a break must be tested before a plain drawing, or Q
      // would read as L or F, and a break before the text, or B would read as e.
      if (dibujo && salto(n)) c = 'Q';
      else if (dibujo) c = blip == "rId9" || blip == "rId4" ? 'L' : 'F';
      else if (tiene(n, "pict")) c = 'V';
      else if (salto(n)) c = 'B';
      else c = texto::solo_blancos(t) ? 'e' : 'T';
    }
    s += std::string(s.empty() ? "" : " ") + c;
  }
  return s;
}

// A missing counter reads as 0, so a case can expect 0 whether the key is left out or stored as
// zero.
long cuenta(const Contadores& c, const std::string& k) {
  auto it = c.find(k);
  return it == c.end() ? 0 : it->second;
}

// Each test gets a temporary folder of its own, so that it can see that nothing is left there.
class Foto : public ::testing::Test {
 protected:
  // TMPDIR names the temporary folder on POSIX systems, TMP and TEMP on Windows.
  static constexpr const char* VARIABLES[] = {"TMPDIR", "TMP", "TEMP"};
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not hold it afterwards. The folder is created first since temporales throws if it does not
  // exist.
  void SetUp() override {
    fs::create_directory(tmp());
    for (size_t i = 0; i < std::size(VARIABLES); ++i) {
      if (const char* t = std::getenv(VARIABLES[i])) antes_[i] = t;
      setenv(VARIABLES[i], tmp().string().c_str(), 1);
    }
  }
  // Variables that had no value are unset again; setting them to an empty string would leave them
  // defined.
  void TearDown() override {
    for (size_t i = 0; i < std::size(VARIABLES); ++i) {
      if (antes_[i]) setenv(VARIABLES[i], antes_[i]->c_str(), 1);
      else unsetenv(VARIABLES[i]);
    }
  }
  fs::path tmp() const { return dir / "tmp"; }
  std::vector<fs::path> temporales() const {
    std::vector<fs::path> r;
    for (const auto& e : fs::directory_iterator(tmp())) r.push_back(e.path().filename());
    return r;
  }
  // Makes each picture once and reuses it, with size and orientation in the name, as in
  // f4000x3000-1.jpg. It lies in dir, outside tmp(), so temporales does not list it.
  fs::path foto(int ancho, int alto, int orientacion = 1) {
    const std::string n = std::to_string(ancho) + "x" + std::to_string(alto) + "-" + std::to_string(orientacion);
    fs::path p = dir / ("f" + n + ".jpg");
    if (!fs::exists(p)) fotos::escribe(p, {.ancho = ancho, .alto = alto, .orientacion = orientacion});
    return p;
  }

  util::CarpetaTemporal dir;
  std::optional<std::string> antes_[std::size(VARIABLES)];
};

// The width is capped at 1600 and the height follows the aspect: 3000 x 4000 gives 4000 * 1600 /
// 3000 = 2133.33, so 2133. Narrower pictures are not enlarged. Exact halves go to the even number,
// so rounding them upwards would fail for 3200 x 5.
TEST_F(Foto, PreparaFotoLimitaSoloElAnchoYQuitaLosMetadatos) {
  struct Caso {
    int ancho, alto, orientacion;
    int ancho_final, alto_final;
  };
  const std::vector<Caso> casos = {
      {4000, 3000, 1, 1600, 1200}, {3000, 4000, 1, 1600, 2133}, {1600, 1280, 1, 1600, 1280},
      {800, 600, 1, 800, 600},     {1601, 1, 1, 1600, 1},       {3000, 4000, 6, 1600, 2133},
      {1000, 300, 8, 1000, 300},   {3202, 5, 1, 1600, 2},  // 2.498 -> 2
      {3200, 5, 1, 1600, 2},  // 2.5 goes to the even 2
      {3200, 7, 1, 1600, 4},  // 3.5 goes to the even 4
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.ancho) + "x" + std::to_string(c.alto) + " o" + std::to_string(c.orientacion));
    foto::FotoPreparada p = foto::prepara_foto(foto(c.ancho, c.alto, c.orientacion));
    EXPECT_EQ(p.ancho, c.ancho_final);
    EXPECT_EQ(p.alto, c.alto_final);
    EXPECT_EQ(p.ruta.parent_path(), tmp());
    EXPECT_EQ(p.ruta.extension(), ".jpg");
    fotos::Leida l = fotos::lee(p.ruta);
    EXPECT_EQ(l.ancho, c.ancho_final);
    EXPECT_EQ(l.alto, c.alto_final);
    EXPECT_FALSE(l.exif || l.gps || l.xmp);
    // The point a tenth in from the left and the top must be red for orientations 1, 6 and 8
    // alike, so the turning of the pixels is checked and not just the sizes. Pictures only a few
    // rows high are left out.
    if (c.alto_final > 50) {
      EXPECT_TRUE(fotos::rojo(fotos::color(p.ruta, c.ancho_final / 10, c.alto_final / 10)));
    }
    // prepara_foto leaves its result in the temporary folder for the caller to delete.
    fs::remove(p.ruta);
  }
}

// The default width is 15 cm: 15 * 1200 / 1600 = 11.25. A third argument replaces it, so 10 cm
// gives 7.5. The reference height comes to 15 * 772 / 1000 = 11.58 cm.
TEST_F(Foto, AltoEnCentimetros) {
  EXPECT_DOUBLE_EQ(foto::alto_cm(1600, 1200), 11.25);
  EXPECT_DOUBLE_EQ(foto::alto_cm(1600, 2133), 19.996875);
  EXPECT_DOUBLE_EQ(foto::alto_cm(1600, 1200, 10.0), 7.5);
  // Exactly the reference height: no reduction applies.
  EXPECT_EQ(foto::alto_cm(1000, 772), foto::ALTO_REFERENCIA_CM);
}

// quitados counts the empty paragraphs removed. alto_mm is rounded to whole millimetres, 11.25 cm
// giving 112 and 11.58 cm giving 116. hueco is 1 in the cases where the photo is 15 cm or taller,
// or where the run of empty paragraphs is too short for the wanted air.
struct CasoPortada {
  const char* nombre;
  std::string cuerpo;
  int ancho, alto;
  std::string esperado;
  long quitados, alto_mm, hueco;
};

// Empty paragraphs before the logo go, and the run after it is cut down to some above the photo
// and some below. The landscape cover has 2 + 14 = 16; 3 stay above and 2 below, so 11 are
// removed. Taller photos keep fewer: 3 and 1 at 12 cm, 1 and 1 from 15 cm. A run too short for
// that loses nothing, and the place below is served first: three split into 2 and 1, a single one
// goes below.
TEST_F(Foto, AireAlrededorDeLaFoto) {
  const std::string portada = "T X e2 L e14 X B T S";
  const std::vector<CasoPortada> casos = {
      {"apaisada", portada, 4000, 3000, "T X L e3 F e2 X B T S", 11, 112, 0},
      {"un paso", portada, 1600, 1280, "T X L e3 F e1 X B T S", 12, 120, 0},
      {"cuadrada", portada, 1000, 1000, "T X L e1 F e1 X B T S", 14, 150, 1},
      {"vertical", portada, 3000, 4000, "T X L e1 F e1 X B T S", 14, 200, 1},
      {"alto de referencia exacto", portada, 1000, 772, "T X L e3 F e2 X B T S", 11, 116, 0},
      {"hueco corto", "L e3 T S", 4000, 3000, "L e2 F e1 T S", 0, 112, 1},
      {"un solo vacío", "L e1 T S", 4000, 3000, "L F e1 T S", 0, 112, 1},
      {"ningún vacío tras el logotipo", "e2 L T S", 4000, 3000, "L F T S", 2, 112, 1},
      {"logotipo primero", "L e14 T S", 4000, 3000, "L e3 F e2 T S", 9, 112, 0},
      {"sin salto de página", "T X e2 L e14 X T S", 4000, 3000, "T X L e3 F e2 X T S", 11, 112, 0},
      {"espacios y tabulaciones cuentan como vacíos", "s2 L s14 T", 4000, 3000, "L e3 F e2 T", 11, 112, 0},
      {"un dibujo VML corta la serie", "L e4 V e T S", 4000, 3000, "L e3 F e1 V e T S", 0, 112, 1},
      {"dibujo en tabla antes del logotipo", "D e2 L e6 T S", 4000, 3000, "D L e3 F e2 T S", 3, 112, 0},
      // The page-break paragraph belongs to the run; kept at its end it stays there...
      {"salto de página al final de la serie", "L e5 B e1 T S", 4000, 3000, "L e3 F B e1 T S", 2, 112, 0},
      // ...and in the removed middle it is still kept: it ends the cover.
      {"salto de página en medio de la serie", "L e5 B e5 T S", 4000, 3000, "L e3 F B e2 T S", 5, 112, 0},
      {"foto vertical y salto en la serie", "L e2 B e2 T S", 3000, 4000, "L e1 F B e1 T S", 2, 200, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path ruta = dir / "p.docx";
    escribe_cuerpo(ruta, c.cuerpo);
    Contadores k = foto::inserta(ruta, foto(c.ancho, c.alto));
    EXPECT_EQ(plano_de(ruta), expande(c.esperado));
    EXPECT_EQ(cuenta(k, "vacios_quitados"), c.quitados);
    EXPECT_EQ(cuenta(k, "foto_alto_mm"), c.alto_mm);
    EXPECT_EQ(cuenta(k, "hueco_insuficiente"), c.hueco);
    EXPECT_EQ(cuenta(k, "foto_insertada"), 1);
    EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
    EXPECT_EQ(temporales(), std::vector<fs::path>{});
  }
}

// The photo paragraph: centred, one run, 15 cm wide, as tall as the picture's aspect gives.
TEST_F(Foto, ElParrafoDeLaFoto) {
  struct Caso {
    int ancho, alto, orientacion;
    long cy;
    int px_ancho, px_alto;
  };
  // cy is in EMU, 360000 to the centimetre, so 11.25 cm gives 4050000. The upright photo is
  // measured by its rounded 2133 pixels, 19.996875 cm or 7198875; the unrounded 3 : 4 shape would
  // give 7200000.
  const std::vector<Caso> casos = {
      {4000, 3000, 1, 4050000, 1600, 1200},
      {3000, 4000, 1, 7198875, 1600, 2133},
      // Stored turned, standing upright by its EXIF tag: the upright size is what counts.
      {3000, 4000, 6, 7198875, 1600, 2133},
      {1000, 772, 1, 4168800, 1000, 772},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.ancho) + "x" + std::to_string(c.alto) + " o" + std::to_string(c.orientacion));
    fs::path ruta = dir / "p.docx";
    escribe_cuerpo(ruta, "L e5 T");
    foto::inserta(ruta, foto(c.ancho, c.alto, c.orientacion));
    const std::string doc = util::parte(ruta, "word/document.xml");
    // Compared as raw text, so attribute order and the lack of white space between elements count
    // too.
    const std::string esperado =
        "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" "
        "distR=\"0\"><wp:extent cx=\"5400000\" cy=\"" + std::to_string(c.cy) + "\"/>";
    EXPECT_NE(doc.find(esperado), std::string::npos) << doc;
    const std::string jpeg = util::parte(ruta, "word/media/image1.jpeg");
    fotos::Leida l = fotos::lee_bytes(jpeg);
    EXPECT_EQ(l.ancho, c.px_ancho);
    EXPECT_EQ(l.alto, c.px_alto);
    EXPECT_FALSE(l.exif || l.gps);
    util::escribe_bytes(dir / "media.jpg", jpeg);
    EXPECT_TRUE(fotos::rojo(fotos::color(dir / "media.jpg", c.px_ancho / 10, c.px_alto / 10)));
    EXPECT_NE(util::parte(ruta, "[Content_Types].xml").find("<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"),
              std::string::npos);
  }
}

// The dealer's cover as the quoting program writes it; everything past the cover untouched.
TEST_F(Foto, PortadaDelPresupuesto) {
  const std::vector<CasoPortada> casos = {
      {"apaisada", "", 4000, 3000, "T X L e3 F e2 X B", 11, 112, 0},
      {"un paso", "", 1600, 1280, "T X L e3 F e1 X B", 12, 120, 0},
      {"cuadrada", "", 1000, 1000, "T X L e1 F e1 X B", 14, 150, 1},
      {"vertical", "", 3000, 4000, "T X L e1 F e1 X B", 14, 200, 1},
  };
  fs::path original = dir / "original.docx";
  fixtures::escribe_presupuesto(original);
  const std::string plano_original = plano_de(original);
  // Starts with the space after the B, so it can be joined straight onto an expanded layout.
  const std::string resto = plano_original.substr(plano_original.find('B') + 1);
  // Makes sure the cover has the 2 + 14 empty paragraphs the cases count on. Without any B, npos +
  // 1 would wrap to 0, the left side would be empty and the test would stop here.
  ASSERT_EQ(plano_original.substr(0, plano_original.find('B') + 1), expande("T X e2 L e14 X B"));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path ruta = dir / "p.docx";
    // Removed first: the MinGW build of std::filesystem refuses to copy over an existing file.
    fs::remove(ruta);
    fs::copy_file(original, ruta);
    Contadores k = foto::inserta(ruta, foto(c.ancho, c.alto));
    EXPECT_EQ(plano_de(ruta), expande(c.esperado) + resto);
    EXPECT_EQ(cuenta(k, "vacios_quitados"), c.quitados);
    EXPECT_EQ(cuenta(k, "foto_alto_mm"), c.alto_mm);
    EXPECT_EQ(cuenta(k, "hueco_insuficiente"), c.hueco);
    EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
    // Every other part keeps its bytes.
    for (const auto& e : paquete::entradas(original)) {
      // These three have to change, for the new paragraph, its relationship and the jpeg content
      // type. The loop runs over the original's entries, so the added image part does not come up.
      if (e != "word/document.xml" && e != "word/_rels/document.xml.rels" && e != "[Content_Types].xml") {
        EXPECT_EQ(util::parte(ruta, e), util::parte(original, e)) << e;
      }
    }
  }
}

// Nothing is written before the save: a failure leaves the cleaned copy as it was, and no
// temporary file behind.
TEST_F(Foto, UnFalloNoTocaElDocumento) {
  const fs::path buena = foto(800, 600);
  const std::string jpeg = util::lee_bytes(buena);
  util::escribe_bytes(dir / "cortada.jpg", jpeg.substr(0, jpeg.size() / 3));
  util::escribe_bytes(dir / "texto.jpg", "esto no es una foto");
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    fs::path foto;
    std::string mensaje;  // empty: any message
  };
  // In the first three cases the photo cannot be read; in the others it is good but the layout has
  // no usable logo. That must be a drawing in a paragraph of the body itself, ahead of the first
  // page break and not in the same paragraph as it. Drawings in table cells and VML pictures do
  // not count.
  const std::vector<Caso> casos = {
      {"no es una imagen", "L e3 T", dir / "texto.jpg", ""},
      {"jpeg cortado", "L e3 T", dir / "cortada.jpg", ""},
      {"la foto no existe", "L e3 T", dir / "no-existe.jpg", ""},
      {"dibujo solo en una tabla", "T D e3 B T S", buena, "no encuentro el logotipo de la portada"},
      {"logotipo tras el salto de página", "T e2 B L e3 S", buena, "no encuentro el logotipo de la portada"},
      {"dibujo en el párrafo del salto", "T e2 Q e3 L S", buena, "no encuentro el logotipo de la portada"},
      {"solo un dibujo VML", "T V e3 B S", buena, "no encuentro el logotipo de la portada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path ruta = dir / "p.docx";
    escribe_cuerpo(ruta, c.cuerpo);
    const std::string antes = util::lee_bytes(ruta);
    try {
      foto::inserta(ruta, c.foto);
      // Records the failure without throwing, so no handler takes it for an expected error and the
      // checks after the handlers still run.
      ADD_FAILURE() << "no falló";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    } catch (const Error& e) {
      if (!c.mensaje.empty()) {
        EXPECT_EQ(std::string(e.what()), c.mensaje);
      }
      EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
    }
    EXPECT_EQ(util::lee_bytes(ruta), antes);
    EXPECT_EQ(temporales(), std::vector<fs::path>{});
    // A leftover beside the document would not show in temporales, which lists tmp() only.
    EXPECT_FALSE(fs::exists(dir / "p.docx.tmp"));
  }
  // A cleaned copy that is not a package.
  util::escribe_bytes(dir / "roto.docx", "no es un zip");
  EXPECT_THROW(foto::inserta(dir / "roto.docx", buena), Error);
  EXPECT_EQ(util::lee_bytes(dir / "roto.docx"), "no es un zip");
  EXPECT_EQ(temporales(), std::vector<fs::path>{});
}

// Same scaling with a cap of 260 pixels: an upright 300 x 400 gives 400 * 260 / 300 = 346.67, so
// 347, while the picture 200 wide keeps its size.
TEST_F(Foto, Miniatura) {
  struct Caso {
    int ancho, alto, orientacion;
    int ancho_final, alto_final;
  };
  const std::vector<Caso> casos = {
      {200, 150, 1, 200, 150}, {4000, 3000, 1, 260, 195}, {260, 100, 1, 260, 100}, {300, 400, 6, 260, 347},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.ancho) + "x" + std::to_string(c.alto));
    const std::string uri = foto::miniatura(foto(c.ancho, c.alto, c.orientacion));
    const std::string prefijo = "data:image/jpeg;base64,";
    ASSERT_EQ(uri.substr(0, prefijo.size()), prefijo);
    EXPECT_EQ(uri.find_first_of("\r\n"), std::string::npos);
    fotos::Leida l = fotos::lee_bytes(fotos::base64(uri.substr(prefijo.size())));
    EXPECT_EQ(l.ancho, c.ancho_final);
    EXPECT_EQ(l.alto, c.alto_final);
    EXPECT_FALSE(l.exif);
  }
  // Unlike prepara_foto, miniatura returns a string and has to remove any temporary file itself.
  EXPECT_EQ(temporales(), std::vector<fs::path>{});
}

// What the customer gets: the cleaned quote with photo and used block, as LibreOffice lays it out.
TEST_F(Foto, PresupuestoLimpioEnLibreOffice) {
  SALTA_SIN_SOFFICE();
  fs::path entrada = dir / "Oferta 412.docx";
  fixtures::escribe_presupuesto(entrada);
  // procesa returns the path of the cleaned document. Photo and used block both go into that one
  // file, so the checks below see the result of all three steps.
  auto [limpio, contadores] = limpiar::procesa(entrada, util::cfg_ejecucion(), fixtures::vocabulario_presupuesto());
  fs::path grande = dir / "grande.jpg";
  fotos::escribe(grande, {.ancho = 4000, .alto = 3000, .gps = true, .ruido = true});
  Contadores k = foto::inserta(limpio, grande);
  EXPECT_EQ(cuenta(k, "foto_insertada"), 1);
  const std::string maquina = "Tractor Brenvik 5080 usado (2014), 7.200 h";
  EXPECT_EQ(cuenta(usado::inserta(limpio, maquina, "45.000,00"), "bloque_usado"), 1);
  EXPECT_EQ(linter::revisa(limpio), std::vector<std::string>{});
  EXPECT_NE(util::parte(limpio, "[Content_Types].xml").find("ContentType=\"image/jpeg\""), std::string::npos);

  const fs::path pdfs = dir / "pdf";
  const std::string todo = util::texto_pdf(limpio, pdfs);
  const fs::path pdf = pdfs / (limpio.stem().string() + ".pdf");
  // Gets page n alone by passing it as both first and last page. It has to use EXPECT: a failing
  // ASSERT returns without a value, which does not compile in a lambda returning a string.
  auto pagina = [&](int n) {
    const fs::path txt = pdfs / ("p" + std::to_string(n) + ".txt");
    EXPECT_EQ(util::ejecuta({"pdftotext", "-layout", "-enc", "UTF-8", "-f", std::to_string(n), "-l",
                             std::to_string(n), pdf.string(), txt.string()}),
              0);
    return util::lee_bytes(txt);
  };
  // The cover is still one page: its last table is on page 1 and the letter opens page 2.
  EXPECT_NE(pagina(1).find("Transferencia"), std::string::npos) << pagina(1);
  EXPECT_EQ(pagina(1).find("Apreciat"), std::string::npos);
  EXPECT_NE(pagina(2).find("Apreciat"), std::string::npos) << pagina(2);

  // The photo is on page 1, at the prepared size.
  const fs::path lista = pdfs / "imagenes.txt";
  // Each row of the list starts with page, number, type, width and height. The pattern wants an
  // image of 1600 by 1200 on page 1, which is what the 4000 x 3000 photo is reduced to.
  ASSERT_EQ(util::ejecuta({"pdfimages", "-list", "-f", "1", "-l", "1", pdf.string()}, lista), 0);
  EXPECT_TRUE(std::regex_search(util::lee_bytes(lista), std::regex("\\n\\s*1\\s+\\d+\\s+image\\s+1600\\s+1200\\s")))
      << util::lee_bytes(lista);

  // The used block: the label, then description and amount on one line, the amount ending at
  // the right tab stop: left margin 1701 plus 8504 twentieths of a point.
  EXPECT_NE(todo.find("VALORACIÓ USAT:"), std::string::npos);
  const fs::path cajas = pdfs / "cajas.html";
  ASSERT_EQ(util::ejecuta({"pdftotext", "-bbox", "-enc", "UTF-8", pdf.string(), cajas.string()}), 0);
  struct Palabra {
    int pagina;
    double x0, y0, x1;
    std::string texto;
  };
  std::vector<Palabra> palabras;
  const std::string html = util::lee_bytes(cajas);
  // Matches a page start or a word. Only a word fills group 4, so that group decides whether to
  // store a word or count a page. The page tag precedes its words, so those of the first page get
  // number 1.
  std::regex re_pagina("<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" [^>]*>([^<]*)</word>");
  int n_pagina = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re_pagina); it != std::sregex_iterator(); ++it) {
    if ((*it)[4].matched) {
      palabras.push_back({n_pagina, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4]});
    } else {
      ++n_pagina;
    }
  }
  // Points into palabras, so the vector must not grow from here on.
  const Palabra* iva = nullptr;
  // Starts at 2 because each step looks back two words. If the amount occurs more than once, the
  // last one wins.
  for (size_t i = 2; i < palabras.size(); ++i)
    if (palabras[i].texto == "iva" && palabras[i - 1].texto == "+" && palabras[i - 2].texto == "45.000,00")
      iva = &palabras[i];
  ASSERT_NE(iva, nullptr) << html;
  // 10205 / 20 = 510.25 points from the left edge of the page.
  EXPECT_NEAR(iva->x1, (1701 + 8504) / 20.0, 1.5);
  std::string linea;
  double x_linea = 1e9;
  // Collects the rest of the line: same page, top within 1 point of that of iva, ending left of
  // 400 points, which leaves out the amount near 510. The joined words must equal the whole
  // description, so one that wrapped onto a second line would fail.
  for (const auto& w : palabras)
    if (w.pagina == iva->pagina && std::abs(w.y0 - iva->y0) < 1 && w.x1 < 400) {
      linea += (linea.empty() ? "" : " ") + w.texto;
      x_linea = std::min(x_linea, w.x0);
    }
  EXPECT_EQ(linea, maquina);
  EXPECT_NEAR(x_linea, 1701 / 20.0, 1.5);
}

}  // namespace
