// Capitals headings: which spans of a paragraph's text are headings, and how a paragraph is
// rebuilt around them.
#include <gtest/gtest.h>

#include "fixtures/util.hpp"

#include <fstream>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"

using namespace nucleo;
using namespace nucleo::limpiar;
using texto::a_u32;
using texto::a_utf8;

namespace {

const char* const DECL_W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::vector<std::string> titulos(std::string_view txt, const Vocabulario* V = nullptr) {
  const std::u32string s = a_u32(txt);
  std::vector<std::string> v;
  for (auto [a, b] : encabezados(s, V)) v.push_back(a_utf8(s.substr(a, b - a)));
  return v;
}

using util::vocabulario_de_fabrica;

// One paragraph parsed from `cuerpo` (the children of w:p).
struct Parrafo {
  xml::Documento doc;
  Nodo p;
  explicit Parrafo(const std::string& cuerpo)
      : doc(xml::Documento::de_bytes("<w:document " + std::string(DECL_W) +
                                     " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
                                     "<w:body><w:p>" +
                                     cuerpo + "</w:p></w:body></w:document>")),
        p(xml::primer_descendiente(doc.raiz(), q("p"))) {}
};

// Each direct run as "properties|content": properties by local name, content a text, <br> or <tab>;
// a text carrying xml:space="preserve" is marked with a leading "~".
std::vector<std::string> runs(Nodo p) {
  std::vector<std::string> v;
  for (Nodo r : xml::hijos(p, q("r"))) {
    std::string s;
    if (Nodo rpr = xml::hijo(r, q("rPr")))
      for (Nodo h : xml::hijos(rpr)) {
        s += (s.empty() ? "" : ",") + xml::local(h);
        if (auto val = xml::atributo(h, q("val"))) s += "=" + *val;
      }
    s += "|";
    for (Nodo h : xml::hijos(r)) {
      if (xml::es(h, q("rPr"))) continue;
      if (xml::es(h, q("t")))
        s += (xml::atributo(h, {XS, "space"}) == std::optional<std::string>("preserve") ? "~" : "") + xml::texto(h);
      else
        s += "<" + xml::local(h) + ">";
    }
    v.push_back(s);
  }
  return v;
}

}  // namespace

TEST(Encabezados, CuadroDeCasos) {
  struct Caso {
    const char* texto;
    std::vector<std::string> titulos;
  };
  const Caso casos[] = {
      {"MOTOR potencia", {"MOTOR"}},
      {"Texto previo MOTOR potencia", {}},
      {"Texto previo\nMOTOR potencia", {"MOTOR"}},
      {"Texto previo. MOTOR: potencia de 150 CV", {"MOTOR:"}},
      {"PTO TRASERA Y DELANTERA: opcional", {"TRASERA Y DELANTERA:"}},
      {"SISTEMA DE: algo", {"SISTEMA"}},
      {"CABINA DE LUJO", {"CABINA DE LUJO"}},
      {"DE MOTORES", {"DE MOTORES"}},
      {"LED PRO", {}},
      {"MOTOR V8", {}},
      {"ABC DEF: x", {}},
      {"NOTA IMPORTANTE", {}},
      {"ISOBUSCONTROL: de aperos", {"CONTROL:"}},
      {"aMOTOR: b", {"MOTOR:"}},
      {"MOTOR :x", {"MOTOR :"}},
      {"EQUIPAMIENTO, OPCIONES / EXTRAS: texto", {"EQUIPAMIENTO, OPCIONES / EXTRAS:"}},
      // a colon after a tab counts, but the span stops before the tab
      {"Texto previo MOTOR\t: x", {"MOTOR"}},
      // no heading after a capital or a digit, nor in a single short word
      {"4MOTOR: x", {}},
      {"MOTOR: y CABINA: z", {"MOTOR:", "CABINA:"}},
      {"  \tMOTOR diésel", {"MOTOR"}},
      {"Él MOTOR diésel", {}},
      {"CAB: x", {}},
      {"MOTOR Y: x", {"MOTOR"}},  // the dropped connector stands before the colon
      {"Y DE: x", {}},
      {"ORVANSAT RECEPTOR", {}},  // the brand's acronym drops in front like any other
  };
  for (const auto& c : casos) EXPECT_EQ(titulos(c.texto), c.titulos) << c.texto;
}

// An acronym glued in front of a heading word is cut off, a real word that merely begins like an
// acronym is not: with the vocabulary, cutting needs an unknown word whose rest is known.
TEST(Encabezados, SiglaPegadaDelanteYPalabrasReales) {
  struct Caso {
    const char* texto;
    const char* sin_vocabulario;
    const char* con_vocabulario;
  };
  const Caso casos[] = {
      {"ISOBUSCONTROL: de aperos", "CONTROL:", "CONTROL:"},
      {"GPSRECEPTOR: integrado", "RECEPTOR:", "RECEPTOR:"},
      {"PTOTRASERA: de serie", "TRASERA:", "TRASERA:"},
      {"ORVANSATRECEPTOR: en el techo", "RECEPTOR:", "RECEPTOR:"},
      {"texto\nLEDFAROS DE TRABAJO", "FAROS DE TRABAJO", "FAROS DE TRABAJO"},
      {"ALIMENTACIÓN: cadena", "IMENTACIÓN:", "ALIMENTACIÓN:"},
      {"ALIMENTACION: sin tilde", "IMENTACION:", "ALIMENTACION:"},
      {"PROTECCIÓN: antivuelco", "TECCIÓN:", "PROTECCIÓN:"},
      {"PROTECCION: antivuelco", "TECCION:", "PROTECCION:"},
      {"CONDICIONES: de venta", "DICIONES:", "CONDICIONES:"},
      {"CONTRAPESOS: delanteros", "TRAPESOS:", "CONTRAPESOS:"},
      {"ESPECIFICACIONES: técnicas", "PECIFICACIONES:", "ESPECIFICACIONES:"},
      {"ESTRUCTURA: reforzada", "TRUCTURA:", "ESTRUCTURA:"},
      {"PARACHOQUES: delantero", "CHOQUES:", "PARACHOQUES:"},
      {"AMORTIGUACIÓN: del eje", "ORTIGUACIÓN:", "AMORTIGUACIÓN:"},
      {"ALUMBRADO: de carretera", "UMBRADO:", "ALUMBRADO:"},
      {"Texto previo.\nCONTRAPESOS DELANTEROS Y TRASEROS", "TRAPESOS DELANTEROS Y TRASEROS",
       "CONTRAPESOS DELANTEROS Y TRASEROS"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(titulos(c.texto), std::vector<std::string>{c.sin_vocabulario}) << c.texto;
    EXPECT_EQ(titulos(c.texto, &vocabulario_de_fabrica()), std::vector<std::string>{c.con_vocabulario}) << c.texto;
  }
}

TEST(Encabezados, ReescribeElParrafo) {
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    std::vector<std::string> runs;
    long saltos, negritas;
  };
  const std::string SZ = "<w:rPr><w:sz w:val=\"16\"/></w:rPr>";
  const Caso casos[] = {
      {"five runs", "<w:r>" + SZ + "<w:t>Texto previo. MOTOR: seis cilindros</w:t></w:r>",
       {"sz=16|~Texto previo. ", "sz=16|<br>", "sz=16|<br>", "b,bCs,sz=16|MOTOR:", "sz=16|~ seis cilindros"}, 2, 1},
      {"a break already there",
       "<w:r>" + SZ + "<w:t>Texto previo.</w:t><w:br/><w:t>MOTOR: seis cilindros</w:t></w:r>",
       {"sz=16|Texto previo.", "sz=16|<br>", "sz=16|<br>", "b,bCs,sz=16|MOTOR:", "sz=16|~ seis cilindros"}, 1, 1},
      {"two breaks already there", "<w:r><w:t>Uno</w:t><w:br/><w:br/><w:t>MOTOR: seis</w:t></w:r>",
       {"|Uno", "|<br>", "|<br>", "b,bCs|MOTOR:", "|~ seis"}, 0, 1},
      {"heading first", "<w:r>" + SZ + "<w:t>MOTOR: seis cilindros</w:t></w:r>",
       {"b,bCs,sz=16|MOTOR:", "sz=16|~ seis cilindros"}, 0, 1},
      {"only whitespace before", "<w:r><w:t xml:space=\"preserve\">  </w:t><w:t>MOTOR: seis</w:t></w:r>",
       {"|~  ", "b,bCs|MOTOR:", "|~ seis"}, 0, 1},
      {"a break then a space counts as none",
       "<w:r><w:t>Uno</w:t><w:br/><w:t xml:space=\"preserve\"> MOTOR: seis</w:t></w:r>",
       {"|Uno", "|<br>", "|~ ", "|<br>", "|<br>", "b,bCs|MOTOR:", "|~ seis"}, 2, 1},
      // only the piece that begins the heading turns bold; later pieces keep their formatting
      {"heading over two runs", "<w:r><w:t>Texto y CABINA </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>DE LUJO: x</w:t></w:r>",
       {"|~Texto y ", "|<br>", "|<br>", "b,bCs|~CABINA ", "i|DE LUJO:", "i|~ x"}, 2, 1},
      // bold goes to its place in the schema's order, after the style and the fonts
      {"bold after style and fonts",
       "<w:r><w:rPr><w:rStyle w:val=\"Ficha\"/><w:rFonts w:ascii=\"Arial\"/><w:sz w:val=\"18\"/></w:rPr><w:t>MOTOR: x</w:t></w:r>",
       {"rStyle=Ficha,rFonts,b,bCs,sz=18|MOTOR:", "rStyle=Ficha,rFonts,sz=18|~ x"}, 0, 1},
      // a bold already there, whatever its value, is left as it is and gets no w:bCs
      {"existing bold kept", "<w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>MOTOR: x</w:t></w:r>",
       {"b=0|MOTOR:", "b=0|~ x"}, 0, 1},
      // tabs survive, other run content does not
      {"tabs and other content",
       "<w:r><w:t>Uno</w:t><w:tab/><w:cr/><w:sym w:char=\"F0B7\"/><w:t>MOTOR: x</w:t></w:r>",
       {"|Uno", "|<tab>", "|<br>", "|<br>", "b,bCs|MOTOR:", "|~ x"}, 2, 1},
      {"two headings", "<w:r><w:t>Uno MOTOR: seis CABINA: amplia</w:t></w:r>",
       {"|~Uno ", "|<br>", "|<br>", "b,bCs|MOTOR:", "|~ seis ", "|<br>", "|<br>", "b,bCs|CABINA:", "|~ amplia"}, 4, 2},
  };
  for (const auto& c : casos) {
    Parrafo par(c.cuerpo);
    Contadores st;
    formatea_encabezados(par.p, st, &vocabulario_de_fabrica());
    EXPECT_EQ(runs(par.p), c.runs) << c.nombre;
    EXPECT_EQ(st["salto_antes_encabezado"], c.saltos) << c.nombre;
    EXPECT_EQ(st["encabezado_negrita"], c.negritas) << c.nombre;
  }
}

TEST(Encabezados, ParrafosQueNoCambian) {
  const std::string casos[] = {
      "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t>Texto sin títulos de ninguna clase</w:t></w:r>",
      "<w:pPr/>",
      "<w:r><w:rPr><w:b/></w:rPr></w:r>",
      "<w:r><w:t>Texto MOTOR: x</w:t><w:drawing><wp:inline/></w:drawing></w:r>",
      "<w:r><w:t>Texto MOTOR: x</w:t></w:r><w:r><w:pict/></w:r>",
      "<w:hyperlink><w:r><w:t>MOTOR: en un enlace</w:t></w:r></w:hyperlink>",
  };
  for (const auto& c : casos) {
    Parrafo par(c);
    const std::string antes = par.doc.a_bytes();
    Contadores st;
    formatea_encabezados(par.p, st, &vocabulario_de_fabrica());
    EXPECT_EQ(par.doc.a_bytes(), antes) << c;
    EXPECT_TRUE(st.empty()) << c;
  }
}

// The new runs stand where the direct runs stood; the paragraph's other children stay.
TEST(Encabezados, OtrosHijosDelParrafoSeQuedan) {
  Parrafo par(
      "<w:pPr><w:jc w:val=\"both\"/></w:pPr><w:bookmarkStart w:id=\"1\" w:name=\"a\"/><w:r><w:t>Uno MOTOR: x</w:t></w:r>"
      "<w:hyperlink><w:r><w:t>enlace</w:t></w:r></w:hyperlink><w:bookmarkEnd w:id=\"1\"/>");
  Contadores st;
  formatea_encabezados(par.p, st);
  std::vector<std::string> orden;
  for (Nodo h : xml::hijos(par.p)) orden.push_back(xml::local(h));
  EXPECT_EQ(orden, (std::vector<std::string>{"pPr", "bookmarkStart", "r", "r", "r", "r", "r", "hyperlink",
                                             "bookmarkEnd"}));
  EXPECT_EQ(ptext(par.p), "Uno \n\nMOTOR: xenlace");
}
