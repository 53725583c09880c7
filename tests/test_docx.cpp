/*
 * Opens small packages, adds pictures, runs, tab stops and paragraphs to the main part, saves over
 * the same file and reads the result back from disk. The edits work on nodes of the opened
 * package, and the tests see them in the file after the save. A picture takes two steps: the JPEG
 * is added first and yields a relationship id, which the drawing in a run then refers to. Most
 * results are compared as literal XML, so element order and attribute order count, and many also
 * go through the linter. The save itself is tested for what it copies unchanged and for what it
 * leaves behind when it fails.
 */
#include <gtest/gtest.h>

#include <regex>

#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/docx.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/paquete.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nucleo;
using fixtures::Entradas;
using xml::Nodo;

constexpr const char* DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The explicit length keeps the four bytes as they are before the text is joined. This is no whole
// picture: the part must come back byte for byte, and the size on the page is given by the caller.
const std::string JPEG_FALSO = std::string("\xFF\xD8\xFF\xE0", 4) + "bytes de una foto";

// `defaults` lands between the fixed Default elements and the main part's Override. It is inserted
// as raw XML, so the header test can pass an Override through it too.
std::string tipos_con(const std::string& defaults) {
  return std::string(DECL) + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" +
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>" +
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" + defaults +
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
}

// With an empty argument the part exists but holds no relationship, which is a different case from
// a package that lacks the part.
std::string rels_con(const std::string& relaciones) {
  return std::string(DECL) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         relaciones + "</Relationships>";
}

std::string rel_imagen(const std::string& id, const std::string& destino) {
  return "<Relationship Id=\"" + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" + destino +
         "\"/>";
}

// A main part with one paragraph, plus what `extra` adds; `tipos` replaces the content types.
void escribe(const fs::path& ruta, const std::string& tipos, const Entradas& extra,
             const std::string& cuerpo = "<w:p><w:r><w:t>Hola</w:t></w:r></w:p>") {
  Entradas e = fixtures::paquete_minimo(fixtures::documento_con_cuerpo(cuerpo));
  // Replaces by position: this relies on paquete_minimo putting [Content_Types].xml first.
  e[0].second = tipos;
  e.insert(e.end(), extra.begin(), extra.end());
  paquete::escribe(ruta, e);
}

// Returns the value in the first matching tag, or an empty text when there is none. [^>]* keeps
// the search inside one tag, and \b stops an attribute such as "cid" from passing for "id". The
// names are pasted into the pattern, so they must not hold regex characters.
std::string atributo(const std::string& xml, const std::string& elemento_con_attr, const std::string& attr) {
  std::smatch m;
  std::regex re("<" + elemento_con_attr + "[^>]*\\b" + attr + "=\"([^\"]*)\"");
  return std::regex_search(xml, m, re) ? m[1].str() : "";
}

// Where the JPEG goes and how its type is registered, for the content types a package can hold.
TEST(Docx, ParteRelacionYTipoDeLaImagen) {
  struct Caso {
    const char* nombre;
    std::string defaults;
    Entradas extra;
    std::string parte;    // the new part's name
    std::string rid;      // its relationship id
    bool tipos_cambian;   // [Content_Types].xml must be rewritten
  };
  // Ids 1, 2 and 4 are taken, so the expected rId3 shows that the lowest free number is used and
  // not the highest plus one.
  const std::string rels3 = rels_con(rel_imagen("rId1", "media/image1.jpeg") + rel_imagen("rId2", "media/image2.png") +
                                     rel_imagen("rId4", "media/x.png"));
  // An extension already registered for JPEG is reused in its own spelling, hence image1.jpg and
  // image1.JPEG, and the content types stay as they were. In the case of the taken names, 1
  // belongs to image1.jpeg and 2 to IMAGE2.jpeg and image2.png, so the part becomes image3.jpeg.
  // When jpeg stands for another type, the name is still image1.jpeg but the types have to change.
  const std::vector<Caso> casos = {
      {"sin jpeg ni relaciones", "<Default Extension=\"png\" ContentType=\"image/png\"/>", {},
       "word/media/image1.jpeg", "rId1", true},
      {"jpg ya registrado", "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>",
       {{"word/_rels/document.xml.rels", rels_con("")}}, "word/media/image1.jpg", "rId1", false},
      {"JPEG en mayúsculas", "<Default Extension=\"JPEG\" ContentType=\"IMAGE/JPEG\"/>",
       {{"word/_rels/document.xml.rels", rels_con("")}}, "word/media/image1.JPEG", "rId1", false},
      {"nombres e ids ocupados",
       "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/><Default Extension=\"png\" ContentType=\"image/png\"/>",
       {{"word/_rels/document.xml.rels", rels3},
        {"word/media/image1.jpeg", "x"},
        {"word/media/IMAGE2.jpeg", "y"},
        {"word/media/image2.png", "z"},
        {"word/media/x.png", "w"}},
       "word/media/image3.jpeg", "rId3", false},
      {"extensión tomada por otro tipo", "<Default Extension=\"jpeg\" ContentType=\"application/octet-stream\"/>",
       {{"word/_rels/document.xml.rels", rels_con("")}}, "word/media/image1.jpeg", "rId1", true},
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path ruta = dir / "d.docx";
    escribe(ruta, tipos_con(c.defaults), c.extra);
    const std::string tipos_antes = util::parte(ruta, "[Content_Types].xml");

    docx::Paquete p = docx::abre(ruta);
    // The id returned here is what the drawing refers to, so the JPEG has to be added before the
    // picture.
    const std::string rid = docx::anade_jpeg(p, JPEG_FALSO);
    Nodo par = xml::hijos(docx::cuerpo(p))[0];
    docx::anade_imagen(p, docx::anade_run(par), rid, 5400000, 4050000);
    docx::guarda(p);

    EXPECT_EQ(rid, c.rid);
    EXPECT_EQ(util::parte(ruta, c.parte), JPEG_FALSO);
    const std::string rels = util::parte(ruta, "word/_rels/document.xml.rels");
    // Targets are relative to the folder of the main part: substr(5) drops "word/" and leaves
    // "media/image1.jpeg".
    EXPECT_NE(rels.find("Id=\"" + c.rid + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/image\" Target=\"" + c.parte.substr(5) + "\""),
              std::string::npos)
        << rels;
    // Compares two yes-or-no values, so a needless rewrite of the content types fails as much as a
    // missing one.
    EXPECT_EQ(util::parte(ruta, "[Content_Types].xml") != tipos_antes, c.tipos_cambian);
    // Closes the chain: the drawing names the same id that the relationships tie to the new part.
    EXPECT_EQ(atributo(util::parte(ruta, "word/document.xml"), "a:blip", "r:embed"), c.rid);
    EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
  }
}

TEST(Docx, ImagenEnLineaConIdsUnicos) {
  util::CarpetaTemporal dir;
  fs::path ruta = dir / "d.docx";
  // Ids 7 in the body and 12 in a header: the new pictures take 13 and 14.
  const std::string dibujo7 = "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><wp:docPr id=\"7\" "
                              "name=\"x\"/></wp:inline></w:drawing></w:r></w:p>";
  // The highest id sits in a header, not in the body, so numbering from the main part alone would
  // give 8 instead of 13.
  Entradas extra = {{"word/header1.xml", fixtures::cabecera_con("<w:p><w:r><w:drawing><wp:anchor><wp:docPr id=\"12\" "
                                                                "name=\"y\"/></wp:anchor></w:drawing></w:r></w:p>")}};
  escribe(ruta, tipos_con("<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd.openxmlformats-"
                          "officedocument.wordprocessingml.header+xml\"/>"),
          extra, dibujo7 + "<w:p/>");
  docx::Paquete p = docx::abre(ruta);
  // Child 1 is the empty paragraph after the one that already holds a drawing.
  Nodo par = xml::hijos(docx::cuerpo(p))[1];
  // Each turn adds its own JPEG part and its own run, both in the same paragraph.
  for (int i = 0; i < 2; ++i)
    docx::anade_imagen(p, docx::anade_run(par), docx::anade_jpeg(p, JPEG_FALSO), 5400000, 7198875);
  docx::guarda(p);

  const std::string doc = util::parte(ruta, "word/document.xml");
  // Collects the ids and names in document order, so the existing picture comes first and must
  // still have its 7 and its "x".
  std::regex re("<wp:docPr id=\"(\\d+)\" name=\"([^\"]*)\"");
  std::vector<std::string> ids, nombres;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
    nombres.push_back((*it)[2]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"7", "13", "14"}));
  EXPECT_EQ(nombres, (std::vector<std::string>{"x", "Imagen 13", "Imagen 14"}));
  // The inline picture as ECMA-376 has it, with the properties Word writes.
  const std::string esperado =
      "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"5400000\" "
      "cy=\"7198875\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"13\" name=\"Imagen 13\"/>"
      "<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr><a:graphic><a:"
      "graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:"
      "cNvPr id=\"13\" name=\"image1.jpeg\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId1\"/>"
      "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext "
      "cx=\"5400000\" cy=\"7198875\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
      "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
  // The run is searched as one piece of text. No xmlns may appear in it, because this main part
  // already declares the prefixes; the next test covers a main part that does not. The extent
  // appears twice with the same numbers, in the inline frame and in the shape. It is in EMU,
  // 360000 to the centimetre, so 5400000 is 15 cm.
  EXPECT_NE(doc.find(esperado), std::string::npos) << doc;
  EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
}

// Namespaces the main part does not declare are declared on the picture's own elements.
TEST(Docx, DeclaraLosEspaciosQueFaltan) {
  util::CarpetaTemporal dir;
  fs::path ruta = dir / "d.docx";
  // The root declares w alone, so the prefixes wp, a, pic and r must arrive together with the
  // picture.
  Entradas e = fixtures::paquete_minimo(
      std::string(DECL) +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p/></w:body>"
      "</w:document>");
  paquete::escribe(ruta, e);
  docx::Paquete p = docx::abre(ruta);
  Nodo par = xml::hijos(docx::cuerpo(p))[0];
  docx::anade_imagen(p, docx::anade_run(par), docx::anade_jpeg(p, JPEG_FALSO), 100, 100);
  docx::guarda(p);
  const std::string doc = util::parte(ruta, "word/document.xml");
  for (const char* ns : {"xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"",
                         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"",
                         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"",
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""})
    EXPECT_NE(doc.find(ns), std::string::npos) << ns;
  // A prefix left undeclared would make this parse fail, even if the four declarations above are
  // found.
  EXPECT_NO_THROW(xml::Documento::de_bytes(doc));
  EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
}

// Paragraph and run properties go where the schema puts them.
TEST(Docx, ParrafosRunsNegritaYTabulacion) {
  struct Caso {
    const char* nombre;
    std::string parrafo;
    std::string esperado;
  };
  // The schema fixes the order inside w:pPr: the tab stops go after the style and before the
  // alignment, and the paragraph mark's w:rPr stays last. An existing w:tabs gets the new stop
  // after its own instead of a second w:tabs. The text starts with a space, so
  // xml:space="preserve" is needed to keep it.
  const std::vector<Caso> casos = {
      {"sin propiedades", "<w:p/>",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"right\" w:pos=\"8504\"/></w:tabs></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t "
       "xml:space=\"preserve\"> Tractor</w:t></w:r><w:r><w:tab/></w:r></w:p>"},
      {"estilo, alineación y marca de párrafo",
       "<w:p><w:pPr><w:pStyle w:val=\"X\"/><w:jc w:val=\"left\"/><w:rPr><w:sz w:val=\"20\"/></w:rPr></w:pPr></w:p>",
       "<w:p><w:pPr><w:pStyle w:val=\"X\"/><w:tabs><w:tab w:val=\"right\" w:pos=\"8504\"/></w:tabs><w:jc "
       "w:val=\"left\"/><w:rPr><w:sz w:val=\"20\"/></w:rPr></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t "
       "xml:space=\"preserve\"> Tractor</w:t></w:r><w:r><w:tab/></w:r></w:p>"},
      {"tabulación existente",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"100\"/></w:tabs></w:pPr></w:p>",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"100\"/><w:tab w:val=\"right\" w:pos=\"8504\"/></w:tabs>"
       "</w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"> Tractor</w:t></w:r><w:r><w:tab/></w:r></w:p>"},
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path ruta = dir / "d.docx";
    fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo(c.parrafo));
    docx::Paquete p = docx::abre(ruta);
    Nodo par = xml::hijos(docx::cuerpo(p))[0];
    // 8504 is in twentieths of a point, about 15 cm. The stop is a paragraph property; the two
    // runs that follow are added at the end of the paragraph in the order of the calls.
    docx::tabulacion_derecha(par, 8504);
    docx::negrita(docx::anade_run(par, " Tractor"));
    docx::anade_tab(docx::anade_run(par));
    docx::guarda(p);
    const std::string doc = util::parte(ruta, "word/document.xml");
    EXPECT_NE(doc.find(c.esperado), std::string::npos) << doc;
    EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
  }
}

TEST(Docx, ParrafoDespuesEsElHermanoSiguiente) {
  util::CarpetaTemporal dir;
  fs::path ruta = dir / "d.docx";
  fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo("<w:p><w:r><w:t>A</w:t></w:r></w:p><w:tbl/>"
                                                              "<w:p><w:r><w:t>B</w:t></w:r></w:p>"));
  docx::Paquete p = docx::abre(ruta);
  auto hijos = docx::hijos_cuerpo(p);
  // hijos[1] is the table, so the new paragraph must come between it and B. The search below joins
  // the three in one text, which shows that nothing else slipped in between.
  Nodo nuevo = docx::parrafo_despues(hijos[1]);
  docx::anade_run(nuevo, "C");
  docx::guarda(p);
  const std::string doc = util::parte(ruta, "word/document.xml");
  EXPECT_NE(doc.find("<w:tbl/><w:p><w:r><w:t>C</w:t></w:r></w:p><w:p><w:r><w:t>B</w:t>"), std::string::npos) << doc;
}

// Untouched entries keep their compressed bytes: a stored entry stays stored, a deflated one
// keeps its size and CRC; only the rewritten and the new parts are compressed anew.
TEST(Docx, GuardarCopiaEnCrudoLoQueNoCambia) {
  util::CarpetaTemporal dir;
  // Runs once with a package of stored entries and once with a deflated one, since a save that
  // compressed everything again could go unnoticed with the second alone.
  for (bool sin_comprimir : {true, false}) {
    SCOPED_TRACE(sin_comprimir);
    fs::path ruta = dir / "q.docx";
    fixtures::escribe_presupuesto(ruta, {}, sin_comprimir);
    const auto antes = util::directorio_zip(util::lee_bytes(ruta));

    docx::Paquete p = docx::abre(ruta);
    // Needs a new paragraph, a run, a JPEG and a relationship, so this single edit touches the
    // three parts listed below as rewritten and adds one.
    docx::anade_imagen(p, docx::anade_run(docx::parrafo_despues(docx::hijos_cuerpo(p)[0])),
                       docx::anade_jpeg(p, JPEG_FALSO), 100, 100);
    docx::guarda(p);

    const auto despues = util::directorio_zip(util::lee_bytes(ruta));
    // Stops the test on a wrong count, because the loop reads both directories with the same
    // index.
    ASSERT_EQ(despues.size(), antes.size() + 1);
    for (size_t i = 0; i < antes.size(); ++i) {
      SCOPED_TRACE(antes[i].nombre);
      EXPECT_EQ(despues[i].nombre, antes[i].nombre);
      const bool reescrita = antes[i].nombre == "word/document.xml" ||
                             antes[i].nombre == "word/_rels/document.xml.rels" ||
                             antes[i].nombre == "[Content_Types].xml";
      if (reescrita) {
        // Method 8 is DEFLATE: a rewritten part is compressed even when the package came with
        // stored entries.
        EXPECT_EQ(despues[i].metodo, 8);
      } else {
        EXPECT_EQ(despues[i].metodo, antes[i].metodo);
        EXPECT_EQ(despues[i].comprimido, antes[i].comprimido);
        EXPECT_EQ(despues[i].crc, antes[i].crc);
      }
    }
    // The new part goes after the old entries, which keep their order and position.
    EXPECT_EQ(despues.back().nombre, "word/media/image1.jpeg");
    EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
  }
}

// The package is replaced only once the new one is whole: a failure while writing or while
// renaming leaves the old bytes and no temporary file.
TEST(Docx, UnFalloAlGuardarNoTocaElFichero) {
  struct Caso {
    const char* nombre;
    ficheros::Fallos fallos;
  };
  // A hook that returns false makes that operation fail. The first case refuses writes to .tmp
  // files, so the new package cannot be written; the second lets it be written and refuses the
  // rename that would put it in place.
  const std::vector<Caso> casos = {
      {"escritura", {.escribir = [](const fs::path& r) { return r.extension() != ".tmp"; }, .renombrar = {}}},
      {"renombrado", {.escribir = {}, .renombrar = [](const fs::path&, const fs::path&) { return false; }}},
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path ruta = dir / "q.docx";
    fixtures::escribe_presupuesto(ruta);
    const std::string antes = util::lee_bytes(ruta);
    docx::Paquete p = docx::abre(ruta);
    docx::anade_run(docx::parrafo_despues(docx::hijos_cuerpo(p)[0]), "nuevo");
    // Set after the package was written, opened and edited, so that guarda alone meets the
    // failure.
    ficheros::pon_fallos(c.fallos);
    EXPECT_THROW(docx::guarda(p), std::exception);
    // EXPECT_THROW does not leave the test, so the hooks come off before the next case, whatever
    // guarda did.
    ficheros::quita_fallos();
    EXPECT_EQ(util::lee_bytes(ruta), antes);
    std::vector<fs::path> quedan;
    for (const auto& e : fs::directory_iterator(dir.ruta())) quedan.push_back(e.path().filename());
    // One name left means that the temporary file is gone too.
    EXPECT_EQ(quedan, std::vector<fs::path>{"q.docx"});
  }
}

TEST(Docx, SinRelacionesDelDocumentoLasCrea) {
  util::CarpetaTemporal dir;
  fs::path ruta = dir / "d.docx";
  fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo("<w:p/>"));
  // Makes sure that the fixture really lacks the part, or the test would prove nothing.
  ASSERT_FALSE(paquete::lee_entrada(ruta, "word/_rels/document.xml.rels"));
  docx::Paquete p = docx::abre(ruta);
  docx::anade_imagen(p, docx::anade_run(docx::hijos_cuerpo(p)[0]), docx::anade_jpeg(p, JPEG_FALSO), 100, 100);
  docx::guarda(p);
  EXPECT_NE(util::parte(ruta, "word/_rels/document.xml.rels").find("Target=\"media/image1.jpeg\""), std::string::npos);
  EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
}

// A file that is no zip and a zip without a main part are reported as Error, with a message for
// the user. A path that does not exist stays a filesystem_error, so callers can tell the two kinds
// apart.
TEST(Docx, AbrirLoQueNoEsUnDocumento) {
  util::CarpetaTemporal dir;
  util::escribe_bytes(dir / "texto.docx", "no es un zip");
  paquete::escribe(dir / "sin_documento.docx", {{"[Content_Types].xml", tipos_con("")}});
  for (const char* n : {"texto.docx", "sin_documento.docx"}) {
    SCOPED_TRACE(n);
    try {
      docx::abre(dir / n);
      // Reached only if abre returned, which is the failure here.
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
    }
  }
  EXPECT_THROW(docx::abre(dir / "no-existe.docx"), fs::filesystem_error);
}

}  // namespace
