/*
 * Tests the insertion of a valuation block for a used machine into a .docx. Most tests write a
 * body from a short string of layout letters, call usado::inserta on the file and read the result
 * back, either as letters again or as raw XML when the exact markup matters. The failure tests
 * compare the bytes of the file before and after the call. The two letter codes are not mirror
 * images, so a layout such as "U Z" reads back as "U X".
 */
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/usado.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nucleo;
using limpiar::q;
using xml::Nodo;

// ---- Body layouts written as letters ------------------------------------------------------
// U the used-equipment table, u the same title in other capitals, W the title with spaces
// before it, Y the title after other text, X another table, Z a table with no rows, e empty
// paragraph, P a paragraph holding only a picture, T text paragraph, S the w:sectPr. Read
// back, the block is L (bold label), e, D (description, tab, amount).

std::string tabla(const std::string& titulo) {
  // The title goes in unescaped, so it must already be valid XML text. The preserve attribute
  // keeps the leading spaces that the W layout depends on.
  return "<w:tbl><w:tr><w:tc><w:p><w:r><w:t xml:space=\"preserve\">" + titulo +
         "</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>";
}

std::string cuerpo_de(const std::string& plano) {
  std::string s;
  std::istringstream in(plano);
  for (std::string tok; in >> tok;) {
    // Only the first character of a token counts, so the letters need spaces between them: "UT"
    // would give a table and no text.
    switch (tok[0]) {
      case 'U': s += tabla("Equipos Usados a entregar"); break;
      case 'u': s += tabla("EQUIPOS USADOS A ENTREGAR"); break;
      case 'W': s += tabla(" \u00a0 Equipos Usados a entregar:"); break;
      case 'Y': s += tabla("Otros: Equipos Usados a entregar"); break;
      case 'X': s += tabla("Observaciones"); break;
      case 'Z': s += "<w:tbl><w:tblPr/><w:tblGrid/></w:tbl>"; break;
      case 'e': s += "<w:p/>"; break;
      case 'P':
        s += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><wp:docPr id=\"1\" name=\"x\"/>"
             "</wp:inline></w:drawing></w:r></w:p>";
        break;
      case 'T': s += "<w:p><w:r><w:t>Texto</w:t></w:r></w:p>"; break;
      case 'S': s += "<w:sectPr/>"; break;
      // A mistyped letter stops the test instead of quietly testing a shorter body.
      default: throw std::invalid_argument(tok);
    }
  }
  return s;
}

std::string plano_de(const fs::path& docx) {
  xml::Documento d = limpiar::lee_documento(docx);
  std::string s;
  // Only direct children of the body get a letter, so a table is one letter whatever its cells
  // hold.
  for (Nodo n : xml::hijos(xml::hijo(d.raiz(), q("body")))) {
    std::string t;
    for (Nodo w : xml::descendientes(n, q("t"))) t += xml::texto(w);
    std::string c = "?";
    // The order of these checks matters. A picture paragraph has no text, so it must be recognised
    // before the empty test or it would read as e. The search for "Usados" respects capitals, so a
    // table in all capitals reads as X, as does one with no rows.
    if (xml::es(n, q("sectPr"))) c = "S";
    else if (xml::es(n, q("tbl"))) c = t.find("Usados") != std::string::npos ? "U" : "X";
    else if (t == std::string(usado::ETIQUETA)) c = "L";
    else if (xml::contiene(n, q("tabs"))) c = "D";
    else if (xml::contiene(n, q("drawing"))) c = "P";
    else c = t.empty() ? "e" : "T";
    s += (s.empty() ? "" : " ") + c;
  }
  return s;
}

TEST(Usado, DondeVaElBloque) {
  struct Caso {
    const char* nombre;
    std::string cuerpo, esperado;
  };
  // The expected layouts fix one rule: starting at the first used-equipment table, later tables,
  // empty paragraphs and pictures are passed over until something else comes. The block goes after
  // the last table of that run, and after one empty paragraph if one follows it. In "U Z e e e T
  // S" the first e stays above the block and the other two end up below it.
  const std::vector<Caso> casos = {
      {"tabla vacía y tres párrafos vacíos", "U Z e e e T S", "U X e L e D e e T S"},
      {"texto justo detrás", "U T S", "U L e D T S"},
      {"vacío y otra tabla", "U e X T S", "U e X L e D T S"},
      {"última antes del sectPr", "U S", "U L e D S"},
      {"al final del cuerpo", "U", "U L e D"},
      {"un párrafo con solo una imagen cuenta como vacío", "U X P T S", "U X P L e D T S"},
      {"la imagen se salta entre tablas", "U P X T S", "U P X L e D T S"},
      {"título con espacios delante", "T W e T S", "T U e L e D T S"},
      {"la primera tabla de usados", "U T U e S", "U L e D T U e S"},
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path ruta = dir / "u.docx";
    fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo(cuerpo_de(c.cuerpo)));
    Contadores k = usado::inserta(ruta, "Tractor", "1.000");
    EXPECT_EQ(plano_de(ruta), c.esperado);
    // The whole counter map is compared, so an extra counter would fail too.
    EXPECT_EQ(k, (Contadores{{"bloque_usado", 1}}));
    EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
  }
}

TEST(Usado, ElImporteTalComoSeEscribio) {
  struct Caso {
    std::string maquina, importe, descripcion, cifra;
  };
  // " + iva" is added unless the amount already ends in iva, in whatever capitals; "45.000 IVA
  // incl." has it in the middle and still gets the suffix. Outer blanks go, the no-break space
  // included. Descriptions are expected in escaped form because they are matched against raw XML.
  const std::vector<Caso> casos = {
      {"Tractor usado", "45.000,00", "Tractor usado", "45.000,00 + iva"},
      {"Tractor", "45.000,00 + IVA", "Tractor", "45.000,00 + IVA"},
      {"Tractor", "45.000 iva", "Tractor", "45.000 iva"},
      {"Tractor", "45.000 Iva", "Tractor", "45.000 Iva"},
      {"Tractor", "45.000 IVA incl.", "Tractor", "45.000 IVA incl. + iva"},
      {"  Empacadora <B&K>\u00a0", " \t1.234,5  ", "Empacadora &lt;B&amp;K&gt;", "1.234,5 + iva"},
      {"Tractor", "12.000 €", "Tractor", "12.000 € + iva"},
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.importe);
    fs::path ruta = dir / "u.docx";
    fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo(cuerpo_de("U T S")));
    usado::inserta(ruta, c.maquina, c.importe);
    // Label in bold, an empty paragraph, description and amount at a right tab stop of
    // 15 cm; nothing else, no style.
    const std::string bloque =
        "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>VALORACIÓ USAT:</w:t></w:r></w:p><w:p/><w:p><w:pPr><w:tabs><w:tab "
        "w:val=\"right\" w:pos=\"8504\"/></w:tabs></w:pPr><w:r><w:t>" + c.descripcion +
        "</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>" + c.cifra + "</w:t></w:r></w:p>";
    const std::string doc = util::parte(ruta, "word/document.xml");
    // The neighbours are part of the searched text, which proves that nothing else was put between
    // the table, the block and the next paragraph.
    EXPECT_NE(doc.find("</w:tbl>" + bloque + "<w:p><w:r><w:t>Texto"), std::string::npos) << doc;
  }
}

TEST(Usado, LaEtiquetaSePuedeCambiar) {
  util::CarpetaTemporal dir;
  fs::path ruta = dir / "u.docx";
  fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo(cuerpo_de("U S")));
  usado::inserta(ruta, "Tractor", "1", "VALORACIÓN:");
  // Checked in the raw XML because plano_de only recognises the default label.
  EXPECT_NE(util::parte(ruta, "word/document.xml").find("<w:b/></w:rPr><w:t>VALORACIÓN:</w:t>"), std::string::npos);
}

// The messages, in their order; the cleaned copy stays as it was, with no temporary file.
TEST(Usado, MensajesYDocumentoIntacto) {
  struct Caso {
    std::string cuerpo, maquina, importe, mensaje;
  };
  const std::string sin_desc = "falta la descripcion de la maquina usada";
  const std::string sin_importe = "falta el importe de la valoración";
  const std::string sin_tabla = "no encuentro la tabla «Equipos Usados a entregar» en el documento";
  // Cases with several faults at once fix the order of the checks: description, amount, then
  // table. The last rows show that the title must match in its capitals and stand at the start of
  // the table's text.
  const std::vector<Caso> casos = {
      {"U T S", "", "", sin_desc},
      {"U T S", "   \u00a0", "100", sin_desc},
      {"U T S", "Tractor", " \t", sin_importe},
      {"T S", "", "", sin_desc},
      {"T S", "Tractor", "", sin_importe},
      {"T X e S", "Tractor", "100", sin_tabla},
      {"u e S", "Tractor", "100", sin_tabla},
      {"Y e S", "Tractor", "100", sin_tabla},
      {"e T S", "Tractor", "100", sin_tabla},
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cuerpo + " / " + c.maquina + " / " + c.importe);
    fs::path ruta = dir / "u.docx";
    fixtures::escribe_docx(ruta, fixtures::documento_con_cuerpo(cuerpo_de(c.cuerpo)));
    const std::string antes = util::lee_bytes(ruta);
    try {
      usado::inserta(ruta, c.maquina, c.importe);
      ADD_FAILURE() << "no falló";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.mensaje);
    }
    EXPECT_EQ(util::lee_bytes(ruta), antes);
    EXPECT_FALSE(fs::exists(dir / "u.docx.tmp"));
  }
  // The description is checked before the document is opened.
  try {
    // The amount is blank and the file is absent as well, so only a description check that runs
    // first can give this message.
    usado::inserta(dir / "no-existe.docx", " ", "");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), sin_desc);
  }
}

TEST(Usado, UnFalloAlGuardarDejaElDocumento) {
  util::CarpetaTemporal dir;
  fs::path ruta = dir / "u.docx";
  fixtures::escribe_presupuesto(ruta);
  const std::string antes = util::lee_bytes(ruta);
  // Only the rename is made to fail, so the error comes at the step that would replace the
  // document. The hook outlives the call and has to be removed before other tests save files.
  ficheros::pon_fallos({.escribir = {}, .renombrar = [](const fs::path&, const fs::path&) { return false; }});
  EXPECT_THROW(usado::inserta(ruta, "Tractor", "100"), std::exception);
  ficheros::quita_fallos();
  EXPECT_EQ(util::lee_bytes(ruta), antes);
  EXPECT_FALSE(fs::exists(dir / "u.docx.tmp"));
}

// On the dealer's quote: used-equipment table, its empty table, three empty paragraphs.
TEST(Usado, EnElPresupuesto) {
  util::CarpetaTemporal dir;
  fs::path ruta = dir / "u.docx";
  fixtures::escribe_presupuesto(ruta);
  const std::string antes = plano_de(ruta);
  // Six letters and five spaces make 11 characters. This is an ASSERT because the expectation
  // below cuts the string at the same place.
  ASSERT_EQ(antes.substr(antes.size() - 11), "U X e e e S");
  usado::inserta(ruta, "New Holland TD5.85", "12.000,00");
  EXPECT_EQ(plano_de(ruta), antes.substr(0, antes.size() - 11) + "U X e L e D e e S");
  EXPECT_EQ(linter::revisa(ruta), std::vector<std::string>{});
}

}  // namespace
