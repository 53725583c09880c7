// Small operations on WordprocessingML through which every rule of the cleaning reads and
// changes a document.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

const char* const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* const XS = "http://www.w3.org/XML/1998/namespace";
const char* const WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
const char* const A = "http://schemas.openxmlformats.org/drawingml/2006/main";
const char* const V_ = "urn:schemas-microsoft-com:vml";

namespace {

// w:pPr children in the schema's sequence.
constexpr std::array<std::string_view, 36> ORDEN_PPR = {
    "pStyle",      "keepNext",        "keepLines",       "pageBreakBefore", "framePr",      "widowControl",
    "numPr",       "suppressLineNumbers", "pBdr",        "shd",             "tabs",         "suppressAutoHyphens",
    "kinsoku",     "wordWrap",        "overflowPunct",   "topLinePunct",    "autoSpaceDE",  "autoSpaceDN",
    "bidi",        "adjustRightInd",  "snapToGrid",      "spacing",         "ind",          "contextualSpacing",
    "mirrorIndents", "suppressOverlap", "jc",            "textDirection",   "textAlignment", "textboxTightWrap",
    "outlineLvl",  "divId",           "cnfStyle",        "rPr",             "sectPr",       "pPrChange"};

// w:rPr children in the schema's sequence (the paragraph mark's w:rPr begins with the
// revision marks).
constexpr std::array<std::string_view, 44> ORDEN_RPR = {
    "ins",       "del",       "moveFrom",  "moveTo",    "rStyle",    "rFonts",     "b",         "bCs",
    "i",         "iCs",       "caps",      "smallCaps", "strike",    "dstrike",    "outline",   "shadow",
    "emboss",    "imprint",   "noProof",   "snapToGrid", "vanish",   "webHidden",  "color",     "spacing",
    "w",         "kern",      "position",  "sz",        "szCs",      "highlight",  "u",         "effect",
    "bdr",       "shd",       "fitText",   "vertAlign", "rtl",       "cs",         "em",        "lang",
    "eastAsianLayout", "specVanish", "oMath", "rPrChange"};

template <size_t N>
int posicion(const std::array<std::string_view, N>& orden, std::string_view nombre) {
  auto it = std::find(orden.begin(), orden.end(), nombre);
  return it == orden.end() ? -1 : static_cast<int>(it - orden.begin());
}

template <size_t N>
void inserta_segun(const std::array<std::string_view, N>& orden, Nodo props, Nodo hijo) {
  int mio = posicion(orden, xml::local(hijo));
  if (mio >= 0) {
    for (Nodo h : xml::hijos(props)) {
      if (xml::ns(h) == nullptr || std::strcmp(xml::ns(h), W) != 0) continue;
      if (posicion(orden, xml::local(h)) > mio) {
        xml::inserta_antes(h, hijo);
        return;
      }
    }
  }
  xml::anade_hijo(props, hijo);
}

}  // namespace

xml::Nombre q(const char* local) { return {W, local}; }

void inserta_en_orden(Nodo propiedades, Nodo hijo) {
  std::string tipo = xml::local(propiedades);
  if (tipo == "pPr")
    inserta_segun(ORDEN_PPR, propiedades, hijo);
  else if (tipo == "rPr")
    inserta_segun(ORDEN_RPR, propiedades, hijo);
  else
    xml::anade_hijo(propiedades, hijo);
}

std::string rt(Nodo r) {
  std::string s;
  for (Nodo h : xml::hijos(r)) {
    std::string n = xml::local(h);
    if (n == "t")
      s += xml::texto(h);
    else if (n == "br" || n == "cr")
      s += '\n';
    else if (n == "tab")
      s += '\t';
  }
  return s;
}

std::string ptext(Nodo p) {
  std::string s;
  for (Nodo r : xml::descendientes(p, q("r"))) s += rt(r);
  return s;
}

std::string cell_text(Nodo tc) {
  std::string s;
  for (Nodo p : xml::hijos(tc, q("p"))) s += ptext(p);
  return s;
}

void set_text(Nodo t, std::string_view s) {
  xml::pon_texto(t, s);
  const xml::Nombre espacio{XS, "space"};
  if (texto::tiene_borde_blanco(s))
    xml::pon_atributo(t, espacio, "preserve");
  else
    xml::quita_atributo(t, espacio);
}

void set_jc(Nodo p, std::string_view val) {
  Nodo ppr = xml::hijo(p, q("pPr"));
  if (!ppr) {
    ppr = xml::crea(p, q("pPr"));
    xml::inserta_primero(p, ppr);
  }
  Nodo jc = xml::hijo(ppr, q("jc"));
  if (!jc) {
    jc = xml::crea(p, q("jc"));
    inserta_en_orden(ppr, jc);
  }
  xml::pon_atributo(jc, q("val"), val);
}

std::optional<std::string> tbl_style(Nodo tbl) {
  Nodo pr = xml::hijo(tbl, q("tblPr"));
  Nodo st = pr ? xml::hijo(pr, q("tblStyle")) : nullptr;
  return st ? xml::atributo(st, q("val")) : std::nullopt;
}

std::vector<std::vector<std::string>> cells_text(Nodo tbl) {
  std::vector<std::vector<std::string>> filas;
  for (Nodo tr : xml::hijos(tbl, q("tr"))) {
    auto& fila = filas.emplace_back();
    for (Nodo tc : xml::hijos(tr, q("tc"))) fila.push_back(cell_text(tc));
  }
  return filas;
}

void clear_cell(Nodo tc) {
  for (Nodo p : xml::hijos(tc, q("p")))
    for (Nodo r : xml::hijos(p, q("r"))) drop(r);
}

void drop(Nodo el) { xml::desengancha(el); }

}  // namespace nucleo::limpiar
