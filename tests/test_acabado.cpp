// Title, cover logo, justification setting, footer date and DRAFT watermark.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/pasos.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace {

using namespace nucleo;
using namespace nucleo::limpiar;
namespace fs = std::filesystem;

// The helpers from here on build WordprocessingML by plain concatenation and escape nothing, so a
// literal & or < in a test text would break the XML.
std::string doc(const std::string& cuerpo) { return fixtures::documento_con_cuerpo(cuerpo); }
std::string hdr(const std::string& contenido) { return fixtures::cabecera_con(contenido); }
std::string ftr(const std::string& contenido) { return fixtures::pie_con(contenido); }
std::string p(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
// xml:space="preserve" keeps the outer spaces of texts such as "Fecha: " or " de "; the expected
// strings below count on them.
std::string r(const std::string& t, bool negrita = false) {
  return std::string("<w:r>") + (negrita ? "<w:rPr><w:b/></w:rPr>" : "") + R"(<w:t xml:space="preserve">)" + t +
         "</w:t></w:r>";
}
std::string fc(const std::string& tipo) { return R"(<w:r><w:fldChar w:fldCharType=")" + tipo + R"("/></w:r>)"; }
std::string ins(const std::string& i) { return R"(<w:r><w:instrText xml:space="preserve">)" + i + "</w:instrText></w:r>"; }
// A complex field is five sibling runs: begin, instruction, separate, cached result, end. The bold
// flag reaches the result run alone, so a test can tell whether the formatting of the result
// survives when the field is replaced.
std::string campo(const std::string& instruccion, const std::string& resultado, bool negrita = false) {
  return fc("begin") + ins(instruccion) + fc("separate") + r(resultado, negrita) + fc("end");
}
// A two-cell row, label then value, the shape in which the title tests supply the product and the
// brand.
std::string fila(const std::string& a, const std::string& b) {
  return "<w:tr><w:tc>" + p(r(a)) + "</w:tc><w:tc>" + p(r(b)) + "</w:tc></w:tr>";
}
std::string tabla(const std::string& filas) { return "<w:tbl>" + filas + "</w:tbl>"; }

// One token per direct run: {b} {s} {e} for field characters, [..] for an instruction, the run
// text otherwise, "<pict>" for a picture; "*" marks a bold run.
std::string linea(Nodo par) {
  std::string s;
  // Direct children only: runs wrapped in another element, such as those of w:fldSimple, do not
  // show up in the line.
  for (Nodo run : xml::hijos(par, q("r"))) {
    // The separator depends on the text so far, not on the run index. An emptied run at the end
    // leaves a trailing "|", while an empty first run leaves no trace.
    if (!s.empty()) s += "|";
    if (xml::primer_descendiente(run, q("b"))) s += "*";
    // A field character shows the first letter of its type: begin gives {b}, separate {s} and end
    // {e}. A run that holds both a picture and text prints "<pict>" followed by the text.
    if (Nodo f = xml::hijo(run, q("fldChar")))
      s += "{" + xml::atributo(f, q("fldCharType")).value_or("?").substr(0, 1) + "}";
    else if (Nodo i = xml::hijo(run, q("instrText")))
      s += "[" + xml::texto(i) + "]";
    else
      s += (xml::hijo(run, q("pict")) ? "<pict>" : "") + rt(run);
  }
  return s;
}

// The lines of the given paragraphs, joined by "¶".
std::string pinta(const std::vector<Nodo>& parrafos) {
  std::string s;
  // The mark goes between paragraphs, so an empty paragraph still counts: two empty ones print as
  // "¶", and a filled one followed by an empty one ends in "¶".
  for (size_t i = 0; i < parrafos.size(); ++i) s += (i ? "¶" : "") + linea(parrafos[i]);
  return s;
}
// Takes in paragraphs at any depth, table cells included. A test that wants the top level alone
// passes its own list to the other overload.
std::string pinta(Nodo raiz) { return pinta(xml::descendientes(raiz, q("p"))); }

// A document tree and a working folder, as the cleaning frame hands them to a pass.
struct Banco {
  explicit Banco(const std::string& documento, Json config = Json::object())
      : documento(xml::Documento::de_bytes(documento, "word/document.xml")), cfg(std::move(config)) {
    // emplace leaves a key that is already there, so the config given by a test wins over these
    // two defaults.
    cfg.emplace("fecha_larga", "15/03/2025");
    cfg.emplace("logo_cm", 3.5);
  }
  // A part of the package, before the first pass unpacks it.
  void parte(const std::string& nombre, const std::string& bytes) { entradas.emplace_back(nombre, bytes); }
  // Reads the part from the unpacked working folder, not from the .docx, so it shows what a pass
  // left on disk. It needs a corre() first.
  std::string bytes(const std::string& nombre) const { return util::lee_bytes(trabajo() / nombre); }
  template <class Paso>
  void corre(Paso paso) {
    // The package is written and unpacked once, on the first call. Later passes work on the same
    // folder and see the changes of earlier ones, and a part added after that first call would
    // never reach the disk.
    if (!extraido) {
      paquete::escribe(carpeta / "Oferta.docx", entradas);
      extraido.emplace(carpeta / "Oferta.docx", trabajo());
    }
    // The pass receives the body of the parsed document, the config and the unpacked package. What
    // it counts is read back afterwards through n().
    Contexto x{documento, xml::hijo(documento.raiz(), q("body")), cfg, V, c, {}, &*extraido};
    paso(x);
  }
  fs::path trabajo() const { return carpeta / "Oferta - LIMPIO.docx.parts"; }
  // A counter that no pass has touched reads as 0, so tests can check for "nothing done" without
  // knowing whether the key exists.
  long n(const std::string& contador) const { return c.count(contador) ? c.at(contador) : 0; }

  xml::Documento documento;
  Json cfg;
  Vocabulario V;
  Contadores c;
  util::CarpetaTemporal carpeta;
  std::vector<std::pair<std::string, std::string>> entradas;
  // Declared after carpeta, hence destroyed before it: the unpacked package goes away while its
  // temporary folder still exists.
  std::optional<paquete::Desempaquetado> extraido;
};

// ---- title ------------------------------------------------------------------------------------

TEST(Titulo, PrimerParrafoPresupuesto) {
  // The title takes the part of the product before the dash, "XT 210". The brand row matters only
  // in the case whose configured brand is empty.
  const std::string producto = tabla(fila("Marca", "Kubota") + fila("Producto:", "XT 210 – Tractor agrícola"));
  const std::string portada = p(r("Presupuesto nº 412")) + p(r("  Presu", true) + r("puesto ")) + p(r("Presupuesto"));
  struct Caso {
    const char* nombre;
    Json cfg;
    std::string cuerpo;
    // The new title goes whole into the first run, which keeps its bold, and the second run is
    // emptied, hence the "|" before "¶". The suffix " Oferta " is trimmed and joined with one
    // space. Without a product row the paragraph keeps its original runs.
    std::string esperado;
    long titulo;
  } casos[] = {
      {"marca configurada", {{"marca", "Brenvik"}}, portada + producto,
       "Presupuesto nº 412¶*Presupuesto Brenvik XT 210|¶Presupuesto", 1},
      {"con sufijo", {{"marca", "Brenvik"}, {"sufijo_titulo", " Oferta "}}, portada + producto,
       "Presupuesto nº 412¶*Presupuesto Brenvik XT 210 Oferta|¶Presupuesto", 1},
      {"marca del documento", {{"marca", ""}}, portada + producto,
       "Presupuesto nº 412¶*Presupuesto Kubota XT 210|¶Presupuesto", 1},
      {"sin fila Producto", {{"marca", "Brenvik"}}, portada + tabla(fila("Modelo", "XT 210")),
       "Presupuesto nº 412¶*  Presu|puesto ¶Presupuesto", 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Banco b(doc(caso.cuerpo), caso.cfg);
    b.corre(pasos::titulo);
    Nodo cuerpo = xml::hijo(b.documento.raiz(), q("body"));
    // Lists the direct paragraphs of the body, which leaves out those inside the cells of the
    // product table.
    std::string portada_final = pinta(xml::hijos(cuerpo, q("p")));
    EXPECT_EQ(portada_final, caso.esperado);
    EXPECT_EQ(b.n("titulo"), caso.titulo);
  }
}

// ---- cover logo ------------------------------------------------------------------------------

std::string dibujo(const std::string& extent, const std::string& ext) {
  return p("<w:r><w:drawing><wp:inline>" + extent +
           "<a:graphic><a:graphicData><pic:pic><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>" + ext +
           "</a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic>"
           R"(<a:extLst><a:ext uri="{28A0092B-C50C-407E-A947-70E740481C1C}"/></a:extLst>)"
           "</wp:inline></w:drawing></w:r>");
}
// Sizes are strings so that a case can give an empty, non-numeric one.
std::string tam(const char* el, const std::string& cx, const std::string& cy) {
  return std::string("<") + el + " cx=\"" + cx + "\" cy=\"" + cy + "\"/>";
}

// "cx×cy" of the extent and of every a:ext, "-" for a missing attribute.
std::string medidas(Nodo raiz) {
  std::string s;
  auto anota = [&](Nodo e) {
    // The size attributes have no namespace, hence the null one in the name. A missing attribute
    // prints "-", whereas an empty one prints nothing, as in "x1371600".
    s += (s.empty() ? "" : " ") + xml::atributo(e, {nullptr, "cx"}).value_or("-") + "x" +
         xml::atributo(e, {nullptr, "cy"}).value_or("-");
  };
  // All the extents come first and then all the a:ext, so with two drawings the output is not
  // grouped by drawing.
  for (Nodo e : xml::descendientes(raiz, {WP, "extent"})) anota(e);
  for (Nodo e : xml::descendientes(raiz, {A, "ext"})) anota(e);
  return s;
}

// Sizes are in EMU, 360000 to the centimetre, so 3.5 cm is 1260000. For a drawing 5486400 wide the
// factor is 1260000/5486400, and its height goes from 1371600 to 315000. A width of 3000000 is
// left alone and 3000001 is rescaled, so the limit itself does not count as wide.
TEST(Logo, FactorTruncadoYUmbral) {
  struct Caso {
    std::string dibujo;
    Json logo_cm;
    // With a target of 1 cm the factor is 360000/4000000 = 0.09, applied to the picture's own
    // 8000000x2000000 to give 720000x180000. A picture size with a non-numeric width is left
    // whole, height included, while the extent is still rescaled.
    std::string esperado;
    // Counts drawings, not sizes changed: a drawing whose extent and a:ext both shrink counts
    // once. Without an extent there is no factor, so nothing changes and the count stays 0.
    long reescalados;
  } casos[] = {
      {dibujo(tam("wp:extent", "5486400", "1371600"), tam("a:ext", "5486400", "1371600")), 3.5,
       "1260000x315000 1260000x315000 -x-", 1},
      {dibujo(tam("wp:extent", "3000000", "1000000"), tam("a:ext", "3000000", "1000000")), 3.5,
       "3000000x1000000 3000000x1000000 -x-", 0},
      // 419999.86 truncated, not rounded
      {dibujo(tam("wp:extent", "3000001", "1000000"), tam("a:ext", "3000001", "1000000")), 3.5,
       "1260000x419999 1260000x419999 -x-", 1},
      // the picture's own size follows the drawing's factor; 90000.63 truncated
      {dibujo(tam("wp:extent", "4000000", "1000007"), tam("a:ext", "8000000", "2000000")), 1,
       "360000x90000 720000x180000 -x-", 1},
      {dibujo(tam("wp:extent", "5486400", "1371600"), tam("a:ext", "", "1371600")), 3.5,
       "1260000x315000 x1371600 -x-", 1},
      {dibujo("", tam("a:ext", "5486400", "1371600")), 3.5, "5486400x1371600 -x-", 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.dibujo);
    Banco b(doc(caso.dibujo), {{"logo_cm", caso.logo_cm}});
    b.corre(pasos::logo);
    EXPECT_EQ(medidas(b.documento.raiz()), caso.esperado);
    EXPECT_EQ(b.n("logo_reescalado"), caso.reescalados);
  }
}

// The cover photo that the photo pass placed carries its own name; cleaning the cleaned copy
// again leaves it at its 15 cm, while any other wide drawing is still rescaled.
TEST(Logo, LaFotoDePortadaSeQuedaComoEsta) {
  // The name travels in a wp:docPr tacked on after the extent, so both drawings share one size and
  // differ in name alone.
  auto con_nombre = [](const std::string& nombre) {
    return dibujo(tam("wp:extent", "5400000", "4050000") + "<wp:docPr id=\"7\" name=\"" + nombre + "\"/>",
                  tam("a:ext", "5400000", "4050000"));
  };
  Banco b(doc(con_nombre(std::string(limpiar::NOMBRE_FOTO_PORTADA)) + con_nombre("Imagen 7")));
  b.corre(pasos::logo);
  // The named photo keeps 5400000x4050000. The other drawing, equally wide, shrinks to 1260000,
  // and its height becomes 4050000 x 1260000/5400000 = 945000.
  EXPECT_EQ(medidas(b.documento.raiz()), "5400000x4050000 1260000x945000 5400000x4050000 -x- 1260000x945000 -x-");
  EXPECT_EQ(b.n("logo_reescalado"), 1);
}

TEST(Logo, CadaDibujoGrandeYAnchoNoNumerico) {
  const std::string grande = dibujo(tam("wp:extent", "5486400", "1371600"), tam("a:ext", "5486400", "1371600"));
  const std::string pequeno = dibujo(tam("wp:extent", "2000000", "500000"), tam("a:ext", "2000000", "500000"));
  // One narrow drawing sits between two wide ones, to show that the pass neither stops at the
  // first wide drawing nor at one it leaves alone.
  Banco b(doc(grande + pequeno + grande));
  b.corre(pasos::logo);
  EXPECT_EQ(medidas(b.documento.raiz()),
            "1260000x315000 2000000x500000 1260000x315000 "
            "1260000x315000 -x- 2000000x500000 -x- 1260000x315000 -x-");
  EXPECT_EQ(b.n("logo_reescalado"), 2);

  // A width given as the text "3,5" is an error here; turning a comma into a decimal point is not
  // the job of this pass.
  Banco sin_ancho(doc(grande), {{"logo_cm", "3,5"}});
  EXPECT_THROW(sin_ancho.corre(pasos::logo), Error);
  // The same bad width does no harm when no drawing is wide enough to need it.
  Banco sin_grandes(doc(pequeno), {{"logo_cm", "3,5"}});
  EXPECT_NO_THROW(sin_grandes.corre(pasos::logo));
}

// ---- justification setting -------------------------------------------------------------------

std::string ajustes(const std::string& hijos) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
         R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math">)" +
         hijos + "</w:settings>";
}

// The children of w:settings and of w:compat have a fixed order in the schema, so the option
// cannot just be appended. It goes after noLeading and ulTrailSpace but before useFELayout and
// compatSetting. A new w:compat goes after defaultTabStop and before mathPr, rsids or
// themeFontLang.
TEST(Justificacion, OpcionEnSuSitio) {
  struct Caso {
    const char* nombre;
    std::string hijos;
    std::optional<std::string> esperado;  // local names of the root's and w:compat's children; none: bytes kept
  } casos[] = {
      {"ya está", R"(<w:zoom w:percent="100"/><w:compat><w:doNotExpandShiftReturn/></w:compat>)", std::nullopt},
      {"ya está, no primera",
       R"(<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/><w:doNotExpandShiftReturn/></w:compat>)",
       std::nullopt},
      {"compat sin la opción",
       R"(<w:zoom w:percent="100"/><w:compat><w:useFELayout/><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat><w:rsids/>)",
       "zoom compat rsids / doNotExpandShiftReturn useFELayout compatSetting"},
      {"opciones antiguas delante",
       R"(<w:compat><w:noLeading/><w:ulTrailSpace/><w:useFELayout/></w:compat>)",
       "compat / noLeading ulTrailSpace doNotExpandShiftReturn useFELayout"},
      {"sin compat", R"(<w:zoom w:percent="100"/><w:defaultTabStop w:val="708"/>)",
       "zoom defaultTabStop compat / doNotExpandShiftReturn"},
      {"sin compat, antes de rsids",
       R"(<w:zoom w:percent="100"/><w:rsids><w:rsidRoot w:val="00A1"/></w:rsids><w:themeFontLang w:val="es-ES"/><w:decimalSymbol w:val=","/>)",
       "zoom compat rsids themeFontLang decimalSymbol / doNotExpandShiftReturn"},
      {"sin compat, antes de las propiedades matemáticas",
       R"(<w:zoom w:percent="100"/><m:mathPr><m:mathFont m:val="Cambria Math"/></m:mathPr><w:themeFontLang w:val="es-ES"/>)",
       "zoom compat mathPr themeFontLang / doNotExpandShiftReturn"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Banco b(doc(""));
    b.parte("word/settings.xml", ajustes(caso.hijos));
    b.corre(pasos::justificacion);
    std::string despues = b.bytes("word/settings.xml");
    // When the option is already there, wherever it stands in w:compat, the part must keep its
    // exact bytes; a rewrite with equal content would fail here.
    if (!caso.esperado) {
      EXPECT_EQ(despues, ajustes(caso.hijos));
      EXPECT_EQ(b.n("justificacion_sin_estirar"), 0);
      continue;
    }
    auto leido = xml::Documento::de_bytes(despues);
    std::string nombres;
    // Builds a string such as "zoom compat rsids / doNotExpandShiftReturn useFELayout": the
    // children of the root, a slash, then those of w:compat. Local names drop the prefix, so
    // m:mathPr prints as mathPr.
    for (Nodo h : xml::hijos(leido.raiz())) nombres += xml::local(h) + " ";
    nombres += "/";
    for (Nodo h : xml::hijos(xml::hijo(leido.raiz(), q("compat")))) nombres += " " + xml::local(h);
    EXPECT_EQ(nombres, *caso.esperado);
    EXPECT_EQ(b.n("justificacion_sin_estirar"), 1);
  }
}

// A package without a settings part is valid input: the pass neither fails nor creates the part.
TEST(Justificacion, SinAjustesNoHaceNada) {
  Banco b(doc(""));
  b.corre(pasos::justificacion);
  EXPECT_FALSE(fs::exists(b.trabajo() / "word/settings.xml"));
  EXPECT_EQ(b.n("justificacion_sin_estirar"), 0);
}

// ---- footer date -----------------------------------------------------------------------------

TEST(FechaPie, CongelaSoloLosCamposDeFecha) {
  const std::string fecha = campo(R"( DATE \@ "dd/MM/yyyy" )", "01/01/2020", true);
  struct Caso {
    const char* nombre;
    std::string parrafo;
    // A lowercase "date", a w:fldSimple, a page number and a date field with no result run are all
    // left as they are. For a DATE nested in an IF, the inner field alone is frozen and the outer
    // one stays live.
    std::optional<std::string> esperado;  // none: the footer keeps its bytes
  } casos[] = {
      {"texto antes y después", r("Fecha: ") + fecha + r(" - Brenvik"), "Fecha: |*15/03/2025| - Brenvik"},
      {"CREATEDATE", campo(" CREATEDATE ", "01/01/2020"), "15/03/2025"},
      {"SAVEDATE", campo(" SAVEDATE \\@ \"d/M/yyyy\" ", "1/1/2020"), "15/03/2025"},
      {"PRINTDATE", campo(" PRINTDATE ", "01/01/2020"), "15/03/2025"},
      {"date en minúsculas", r("Fecha: ") + campo(" date ", "01/01/2020"), std::nullopt},
      {"campo simple", R"(<w:fldSimple w:instr=" DATE "><w:r><w:t>01/01/2020</w:t></w:r></w:fldSimple>)",
       std::nullopt},
      {"solo número de página", r("Página ") + campo(" PAGE ", "1"), std::nullopt},
      {"campo de fecha sin resultado", fc("begin") + ins(" DATE ") + fc("separate") + fc("end"), std::nullopt},
      {"página X de Y junto a la fecha",
       r("Página ") + campo(" PAGE ", "1") + r(" de ") + campo(" NUMPAGES ", "2") + r(" · ") + fecha,
       "Página |{b}|[ PAGE ]|{s}|1|{e}| de |{b}|[ NUMPAGES ]|{s}|2|{e}| · |*15/03/2025"},
      {"fecha antes de la página", fecha + r(" Pág. ") + campo(" PAGE ", "3"),
       "*15/03/2025| Pág. |{b}|[ PAGE ]|{s}|3|{e}"},
      {"resultado en varios runs",
       r("Fecha: ") + fc("begin") + ins(" DATE ") + fc("separate") + r("01/") + r("01/", true) + r("2020", true) +
           fc("end"),
       "Fecha: |*15/03/2025"},
      {"varios textos en el run del resultado",
       fc("begin") + ins(" DATE ") + fc("separate") + "<w:r><w:t>01/01</w:t><w:t>/2020</w:t></w:r>" + fc("end"),
       "15/03/2025"},
      {"dos fechas en un párrafo",
       r("Creado ") + campo(" CREATEDATE ", "01/01/2020") + r(" impreso ") + campo(" PRINTDATE ", "02/01/2020"),
       "Creado |15/03/2025| impreso |15/03/2025"},
      {"fecha anidada en un IF",
       fc("begin") + ins(" IF ") + campo(R"( DATE \@ "MM" )", "01") + ins(R"( = "12" "fin" "curso" )") +
           fc("separate") + r("curso") + fc("end"),
       R"({b}|[ IF ]|15/03/2025|[ = "12" "fin" "curso" ]|{s}|curso|{e})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Banco b(doc(""));
    // Kept so that the unchanged cases can be compared byte for byte with what went in.
    const std::string pie = ftr(p(caso.parrafo));
    b.parte("word/footer1.xml", pie);
    b.corre(pasos::fecha_pie);
    std::string despues = b.bytes("word/footer1.xml");
    if (!caso.esperado) {
      EXPECT_EQ(despues, pie);
      EXPECT_EQ(b.n("fecha_pie_congelada"), 0);
    } else {
      EXPECT_EQ(pinta(xml::Documento::de_bytes(despues).raiz()), *caso.esperado);
      // The count is 1 even for the paragraph with two dates, since it counts paragraphs and not
      // fields.
      EXPECT_EQ(b.n("fecha_pie_congelada"), 1);
    }
  }
}

TEST(FechaPie, SoloPartesDePieUnaVezPorParrafo) {
  Banco b(doc(""));
  // Two paragraphs with one date each, used in three parts. The total of 2 can come from
  // footer12.xml alone: footer.xml has no number in its name and header1.xml is not a footer, so
  // both keep their bytes.
  const std::string con_fecha = p(campo(" DATE ", "01/01/2020")) + p(r("Hoja ") + campo(" DATE ", "01/01/2020"));
  b.parte("word/footer12.xml", ftr(con_fecha));
  b.parte("word/footer.xml", ftr(con_fecha));
  b.parte("word/header1.xml", hdr(con_fecha));
  b.corre(pasos::fecha_pie);
  EXPECT_EQ(b.n("fecha_pie_congelada"), 2);
  EXPECT_EQ(pinta(xml::Documento::de_bytes(b.bytes("word/footer12.xml")).raiz()), "15/03/2025¶Hoja |15/03/2025");
  EXPECT_EQ(b.bytes("word/footer.xml"), ftr(con_fecha));
  EXPECT_EQ(b.bytes("word/header1.xml"), hdr(con_fecha));
}

// ---- DRAFT watermark -------------------------------------------------------------------------

std::string pict(const std::string& id, const std::string& texto) {
  return R"(<w:pict><v:shape id=")" + id + R"(" o:spid="_x0000_s2049" type="#_x0000_t136" style="position:absolute">)" +
         R"(<v:textpath style="font-family:&quot;Calibri&quot;" string=")" + texto + R"("/></v:shape></w:pict>)";
}
// An inline picture in the same w:pict element but with image data and no text path; it must
// survive next to a watermark.
const std::string LOGO =
    R"(<w:r><w:pict><v:shape id="_x0000_i1025" style="width:90pt;height:30pt"><v:imagedata r:id="rId1"/>)"
    R"(</v:shape></w:pict></w:r>)";
// A run that holds only properties and the watermark. Once the picture is gone nothing useful is
// left, so the run is expected to disappear with it.
std::string marca(const std::string& id, const std::string& texto) {
  return "<w:r><w:rPr><w:noProof/></w:rPr>" + pict(id, texto) + "</w:r>";
}

// The PowerPlusWaterMarkObject id is enough whatever the text says. With another id the shape text
// decides, trimmed and in either case, so " Draft " goes. Plain paragraph text must be exactly
// DRAFT once trimmed: "Draft" and "DRAFT copy" stay.
TEST(MarcaAgua, PorIdentificadorYPorTexto) {
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    std::optional<std::string> esperado;  // none: the part keeps its bytes
    // Counts removed shapes only. Plain DRAFT text is cleared while its paragraphs stay, which
    // prints "¶", and that adds nothing here.
    long quitadas;
  } casos[] = {
      {"por identificador", p(marca("PowerPlusWaterMarkObject357831064", "CONFIDENCIAL")) + p(r("Brenvik")),
       "¶Brenvik", 1},
      {"por texto", p(marca("_x0000_s2049", " Draft ")), "", 1},
      {"junto al logotipo", p(LOGO + marca("PowerPlusWaterMarkObject1", "DRAFT") + r(" Oferta")),
       "<pict>| Oferta", 1},
      {"run con más que propiedades", p("<w:r>" + pict("PowerPlusWaterMarkObject2", "DRAFT") + "<w:t>Hola</w:t></w:r>"),
       "Hola", 1},
      {"texto DRAFT", p(r("DRAFT")) + p(r(" DRAFT ")), "¶", 0},
      {"DRAFT copy", p(r("DRAFT copy")) + p(marca("_x0000_s2050", "DRAFT copy")), std::nullopt, 0},
      {"Draft en un texto", p(r("Draft")), std::nullopt, 0},
      {"solo el logotipo", p(LOGO), std::nullopt, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The same body is tried in a header and in a footer, each in a fresh bench so that the counts
    // do not add up.
    for (const char* nombre : {"word/header2.xml", "word/footer3.xml"}) {
      Banco b(doc(""));
      const std::string parte = std::string(nombre).find("header") != std::string::npos ? hdr(caso.cuerpo) : ftr(caso.cuerpo);
      b.parte(nombre, parte);
      b.corre(pasos::marca_agua);
      std::string despues = b.bytes(nombre);
      if (!caso.esperado)
        EXPECT_EQ(despues, parte);
      else
        EXPECT_EQ(pinta(xml::Documento::de_bytes(despues).raiz()), *caso.esperado);
      EXPECT_EQ(b.n("marca_agua_draft"), caso.quitadas);
    }
  }
}

// ---- the realistic quote -----------------------------------------------------------------------

// The sample quote with its footer as real footers often are: the date and "Página X de Y" in
// one paragraph, and a DRAFT line; its header holds the logo and the watermark side by side.
fixtures::Entradas con_pie_realista(fixtures::OpcionesPresupuesto o) {
  const std::string fecha = campo(R"( DATE \@ "dd/MM/yyyy" )", o.fecha_pie, true);
  const std::string pie = ftr(p(r("Fecha de la oferta: ") + fecha + r(" · Página ") + campo(" PAGE ", "1") +
                                r(" de ") + campo(" NUMPAGES ", "4")) +
                              p(r("DRAFT")));
  auto entradas = fixtures::entradas_presupuesto(o);
  // The binding is a reference, so the footer is replaced in place and the other entries keep
  // their order and content.
  for (auto& [nombre, datos] : entradas)
    if (nombre == "word/footer1.xml") datos = pie;
  return entradas;
}

TEST(Presupuesto, PieYCabeceraLimpiosEnLibreOffice) {
  util::CarpetaTemporal tmp;
  const fs::path entrada = tmp / "Oferta 412.docx", salida = tmp / "Oferta 412 - LIMPIO.docx";
  const auto entradas = con_pie_realista({});
  paquete::escribe(entrada, entradas);

  // Runs the whole cleaning rather than one pass, so the checks below also cover the passes
  // working one after another on the same package.
  Contadores c = limpiar::limpiar(entrada, salida, util::cfg_ejecucion({{"marca", "Brenvik"}}),
                                  fixtures::vocabulario_presupuesto());

  // The date is a plain bold run while both page fields keep their five runs. The final "¶" is the
  // former DRAFT paragraph, now empty.
  EXPECT_EQ(pinta(xml::Documento::de_bytes(util::parte(salida, "word/footer1.xml")).raiz()),
            "Fecha de la oferta: |*15/03/2025| · Página |{b}|[ PAGE ]|{s}|1|{e}| de |{b}|[ NUMPAGES ]|{s}|4|{e}¶");
  EXPECT_EQ(c["fecha_pie_congelada"], 1);
  auto cabecera = xml::Documento::de_bytes(util::parte(salida, "word/header1.xml"));
  // The header keeps its logo as a w:drawing and the watermark was its w:pict, so the two counts
  // tell them apart.
  EXPECT_EQ(xml::descendientes(cabecera.raiz(), q("pict")).size(), 0u);
  EXPECT_EQ(xml::descendientes(cabecera.raiz(), q("drawing")).size(), 1u) << "el logotipo de la cabecera se perdió";
  EXPECT_EQ(c["marca_agua_draft"], 1);
  EXPECT_EQ(c["titulo"], 1);
  EXPECT_EQ(c["logo_reescalado"], 1);
  const auto hallazgos = linter::revisa(salida);
  EXPECT_TRUE(hallazgos.empty()) << util::une(hallazgos);

  // The checks above need no LibreOffice, so they have already run when the rest is skipped.
  SALTA_SIN_SOFFICE();
  std::string pdf;  // the PDF's text, every run of whitespace made one space
  for (char ch : util::texto_pdf(salida, tmp / "pdf")) {
    // The cast matters because isspace is undefined for negative values, and the bytes of accented
    // UTF-8 letters are negative where char is signed.
    if (!std::isspace(static_cast<unsigned char>(ch)))
      pdf += ch;
    else if (!pdf.empty() && pdf.back() != ' ')
      pdf += ' ';
  }
  // LibreOffice would show today's date for a live field; the watermark is drawn, not text.
  EXPECT_NE(pdf.find("Fecha de la oferta: 15/03/2025"), std::string::npos) << pdf;
  // The cached result in the footer is "1", so a 2 on the page can come only from a field that is
  // still live.
  EXPECT_NE(pdf.find("Página 2 de "), std::string::npos) << "el número de página dejó de ser un campo: " << pdf;
  EXPECT_NE(pdf.find("Presupuesto Brenvik XT 210"), std::string::npos) << pdf;
  EXPECT_EQ(pdf.find("DRAFT"), std::string::npos) << pdf;
}

// The justification setting is written only when the technical sheet justified a paragraph.
TEST(Presupuesto, AjustesSoloSiSeJustificoAlgo) {
  for (bool ficha : {false, true}) {
    SCOPED_TRACE(ficha ? "con ficha" : "sin ficha");
    util::CarpetaTemporal tmp;
    fixtures::OpcionesPresupuesto o;
    o.ficha = ficha;
    const fs::path entrada = tmp / "Oferta.docx", salida = tmp / "salida.docx";
    fixtures::escribe_presupuesto(entrada, o);
    Contadores c = limpiar::limpiar(entrada, salida, util::cfg_ejecucion(), fixtures::vocabulario_presupuesto());
    const std::string antes = util::parte(entrada, "word/settings.xml"), despues = util::parte(salida, "word/settings.xml");
    // Without the sheet nothing may be justified. With it the count decides which branch below
    // applies, so the test holds whether or not the sheet needed justifying.
    if (!ficha) {
      EXPECT_EQ(c["ficha_justificada"], 0);
    }
    if (c["ficha_justificada"] > 0) {
      // The option must come right before the w:useFELayout that the sample's settings already
      // hold, which checks the position as well as the presence.
      EXPECT_NE(despues.find("<w:compat><w:doNotExpandShiftReturn/><w:useFELayout/>"), std::string::npos) << despues;
      EXPECT_EQ(c["justificacion_sin_estirar"], 1);
    } else {
      // With nothing justified, the settings part must come through the whole cleaning byte for
      // byte.
      EXPECT_EQ(despues, antes);
      EXPECT_EQ(c["justificacion_sin_estirar"], 0);
    }
  }
}

}  // namespace
