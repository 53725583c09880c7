// The finishing passes: the cover title, the cover logo, the justification setting, the
// footer date and the DRAFT watermark.
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/pasos.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {
namespace {

constexpr long long UMBRAL_LOGO = 3000000;  // EMU, about 8.33 cm
constexpr double EMU_POR_CM = 360000.0;

std::string texto_cfg(const Json& cfg, const char* clave) {
  auto it = cfg.find(clave);
  return it == cfg.end() ? std::string() : json::texto_o_vacio(*it);
}

bool en_arbol(Nodo n) {
  while (n && n->type != XML_DOCUMENT_NODE) n = n->parent;
  return n != nullptr;
}

// ---- logo ---------------------------------------------------------------------------------

std::optional<long long> entero(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  long long v = 0;
  const char* fin = s->data() + s->size();
  auto [p, ec] = std::from_chars(s->data(), fin, v);
  if (ec != std::errc() || p != fin) return std::nullopt;
  return v;
}

// v times k, truncated toward zero; nothing when the product does not fit.
std::optional<std::string> escala(long long v, double k) {
  double r = std::trunc(static_cast<double>(v) * k);
  if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) return std::nullopt;
  return std::to_string(static_cast<long long>(r));
}

void escala_atributos(Nodo el, double k) {
  for (const char* nombre : {"cx", "cy"}) {
    xml::Nombre atr{nullptr, nombre};
    if (auto v = entero(xml::atributo(el, atr)))
      if (auto s = escala(*v, k)) xml::pon_atributo(el, atr, *s);
  }
}

double logo_cm(const Json& cfg) {
  auto it = cfg.find("logo_cm");
  if (it == cfg.end() || !it->is_number())
    throw Error("El ancho del logotipo tiene que ser un numero, por ejemplo 3,5.");
  return it->get<double>();
}

// ---- settings -----------------------------------------------------------------------------

// w:settings children that the schema places after w:compat; elements of other namespaces
// (math properties, the later extensions) come after it as well.
const std::set<std::string, std::less<>> TRAS_COMPAT = {
    "docVars", "rsids", "attachedSchema", "themeFontLang", "clrSchemeMapping",
    "doNotIncludeSubdocsInStats", "doNotAutoCompressPictures", "forceUpgrade", "captions",
    "readModeInkLockDown", "smartTagType", "shapeDefaults", "doNotEmbedSmartTags", "decimalSymbol",
    "listSeparator"};

// w:compat children that the schema places before w:doNotExpandShiftReturn.
const std::set<std::string, std::less<>> ANTES_SHIFT_RETURN = {
    "useSingleBorderforContiguousCells", "wpJustification", "noTabHangInd", "noLeading", "spaceForUL",
    "noColumnBalance", "balanceSingleByteDoubleByteWidth", "noExtraLineSpacing",
    "doNotLeaveBackslashAlone", "ulTrailSpace"};

bool tras_compat(Nodo n) {
  const char* espacio = xml::ns(n);
  return !espacio || std::string_view(espacio) != W || TRAS_COMPAT.count(xml::local(n));
}

// Inserts `nuevo` before the first child for which `va_despues` holds, else last.
template <class F>
void coloca(Nodo padre, Nodo nuevo, F va_despues) {
  for (Nodo h : xml::hijos(padre))
    if (va_despues(h)) return xml::inserta_antes(h, nuevo);
  xml::anade_hijo(padre, nuevo);
}

// ---- header and footer parts ----------------------------------------------------------------

// The entries whose names match `patron` from their start, each once, in entry-list order.
std::vector<std::string_view> partes(const Contexto& x, const patron::Patron& patron) {
  std::vector<std::string_view> nombres;
  std::set<std::string_view> vistas;
  for (const std::string& e : x.paquete->entradas()) {
    if (e.empty() || e.back() == '/' || !texto::es_utf8_valido(e)) continue;
    if (patron.en(texto::a_u32(e), 0) && vistas.insert(e).second) nombres.push_back(e);
  }
  return nombres;
}

const patron::Patron& pies() {
  static const patron::Patron p(R"(word/footer\d+\.xml)");
  return p;
}

const patron::Patron& cabeceras_y_pies() {
  static const patron::Patron p(R"(word/(header|footer)\d+\.xml)");
  return p;
}

// ---- footer date --------------------------------------------------------------------------

// One complex field of a paragraph, from its begin run to its end run.
struct Campo {
  std::vector<Nodo> runs;        // its own runs, but for the result runs of a date field
  std::vector<Nodo> portadores;  // runs with text shown while it is a date field
  std::vector<size_t> anidados;  // fields nested in its instruction or result
  bool fecha = false;            // some instruction of it names DATE
};

void quita_campo(const std::vector<Campo>& campos, size_t n, Nodo portador) {
  const Campo& c = campos[n];
  for (const auto* lista : {&c.runs, &c.portadores})
    for (Nodo r : *lista)
      if (r != portador && r->parent) drop(r);
  for (size_t h : c.anidados) quita_campo(campos, h, portador);
}

// A date field with a shown result becomes plain text in the formatting of its last result
// run; the other runs of that field go, so no part of the old date stays visible. Other
// fields (a page number beside the date) are kept as they are.
bool congela_campo(const std::vector<Campo>& campos, size_t n, const std::string& fecha) {
  const Campo& c = campos[n];
  if (c.fecha && !c.portadores.empty()) {
    Nodo portador = c.portadores.back();
    auto ts = xml::descendientes(portador, q("t"));
    for (size_t i = 0; i < ts.size(); ++i) set_text(ts[i], i == 0 ? fecha : "");
    quita_campo(campos, n, portador);
    return true;
  }
  bool alguno = false;
  for (size_t h : c.anidados) alguno = congela_campo(campos, h, fecha) || alguno;
  return alguno;
}

bool congela_parrafo(Nodo p, const std::string& fecha) {
  std::vector<Campo> campos;
  std::vector<size_t> raices, abiertos;
  for (Nodo r : xml::hijos(p, q("r"))) {
    Nodo f = xml::hijo(r, q("fldChar"));
    Nodo i = xml::hijo(r, q("instrText"));
    std::string tipo = f ? xml::atributo(f, q("fldCharType")).value_or("") : "";
    if (tipo == "begin") {
      size_t n = campos.size();
      (abiertos.empty() ? raices : campos[abiertos.back()].anidados).push_back(n);
      campos.push_back({});
      campos[n].runs.push_back(r);
      abiertos.push_back(n);
      continue;
    }
    if (abiertos.empty()) continue;  // text outside any field
    Campo& c = campos[abiertos.back()];
    if (i) {
      c.runs.push_back(r);
      if (xml::texto(i).find("DATE") != std::string::npos) c.fecha = true;
    } else if (tipo == "separate") {
      c.runs.push_back(r);
    } else if (tipo == "end") {
      c.runs.push_back(r);
      abiertos.pop_back();
    } else if (c.fecha && xml::hijo(r, q("t"))) {
      c.portadores.push_back(r);
    } else {
      c.runs.push_back(r);
    }
  }
  bool alguno = false;
  for (size_t n : raices) alguno = congela_campo(campos, n, fecha) || alguno;
  return alguno;
}

// ---- watermark ----------------------------------------------------------------------------

bool es_marca_agua(Nodo pict) {
  for (Nodo s : xml::descendientes(pict, {V_, "shape"}))
    if (texto::empieza(xml::atributo(s, {nullptr, "id"}).value_or(""), "PowerPlusWaterMark")) return true;
  for (Nodo t : xml::descendientes(pict, {V_, "textpath"}))
    if (texto::mayusculas(texto::recorta(xml::atributo(t, {nullptr, "string"}).value_or(""))) == "DRAFT")
      return true;
  return false;
}

// A run left with nothing but its properties would only be an empty shell.
bool solo_propiedades(Nodo r) {
  for (Nodo h : xml::hijos(r))
    if (!xml::es(h, q("rPr"))) return false;
  return true;
}

}  // namespace

bool congela_fecha(Nodo p, const std::string& fecha) { return congela_parrafo(p, fecha); }

bool es_pie(std::string_view entrada) {
  return !entrada.empty() && texto::es_utf8_valido(entrada) && pies().en(texto::a_u32(entrada), 0).has_value();
}

void pasos::titulo(Contexto& x) {
  auto [marca, modelo] = marca_y_modelo(x.documento.raiz());
  if (std::string m = texto_cfg(x.cfg, "marca"); !m.empty()) marca = m;
  if (!modelo) return;
  std::string titulo = compon_titulo(marca, modelo, texto_cfg(x.cfg, "sufijo_titulo"));
  for (Nodo p : xml::descendientes(x.cuerpo, q("p"))) {
    if (texto::recorta(ptext(p)) != "Presupuesto") continue;
    auto ts = xml::descendientes(p, q("t"));
    if (ts.empty()) return;
    for (size_t i = 0; i < ts.size(); ++i) set_text(ts[i], i == 0 ? titulo : "");
    ++x.c["titulo"];
    return;
  }
}

void pasos::logo(Contexto& x) {
  for (Nodo d : xml::descendientes(x.documento.raiz(), q("drawing"))) {
    Nodo extent = xml::primer_descendiente(d, {WP, "extent"});
    if (!extent) continue;
    Nodo doc_pr = xml::primer_descendiente(d, {WP, "docPr"});
    if (doc_pr && xml::atributo(doc_pr, {nullptr, "name"}) == std::string(NOMBRE_FOTO_PORTADA)) continue;
    auto cx = entero(xml::atributo(extent, {nullptr, "cx"}));
    if (!cx || *cx <= UMBRAL_LOGO) continue;
    double k = logo_cm(x.cfg) * EMU_POR_CM / static_cast<double>(*cx);
    escala_atributos(extent, k);
    for (Nodo e : xml::descendientes(d, {A, "ext"}))
      if (!xml::atributo(e, {nullptr, "cx"}).value_or("").empty()) escala_atributos(e, k);
    ++x.c["logo_reescalado"];
  }
}

void pasos::justificacion(Contexto& x) {
  fs::path ruta = x.paquete->ruta(AJUSTES);
  if (!fs::is_regular_file(ruta)) return;
  auto ajustes = xml::Documento::de_fichero(ruta, AJUSTES);
  Nodo raiz = ajustes.raiz();
  Nodo compat = xml::hijo(raiz, q("compat"));
  if (!compat) {
    compat = xml::crea(raiz, q("compat"));
    coloca(raiz, compat, tras_compat);
  }
  if (xml::hijo(compat, q("doNotExpandShiftReturn"))) return;
  coloca(compat, xml::crea(raiz, q("doNotExpandShiftReturn")),
         [](Nodo h) { return !ANTES_SHIFT_RETURN.count(xml::local(h)); });
  x.paquete->escribe(AJUSTES, ajustes.a_bytes());
  ++x.c["justificacion_sin_estirar"];
}

void pasos::fecha_pie(Contexto& x) {
  const std::string fecha = texto_cfg(x.cfg, "fecha_larga");
  for (std::string_view nombre : partes(x, pies())) {
    auto pie = xml::Documento::de_fichero(x.paquete->ruta(nombre), nombre);
    bool cambiado = false;
    for (Nodo p : xml::descendientes(pie.raiz(), q("p"))) {
      if (!en_arbol(p) || !congela_parrafo(p, fecha)) continue;
      cambiado = true;
      ++x.c["fecha_pie_congelada"];
    }
    if (cambiado) x.paquete->escribe(nombre, pie.a_bytes());
  }
}

void pasos::marca_agua(Contexto& x) {
  for (std::string_view nombre : partes(x, cabeceras_y_pies())) {
    auto parte = xml::Documento::de_fichero(x.paquete->ruta(nombre), nombre);
    bool cambiado = false;
    for (Nodo pict : xml::descendientes(parte.raiz(), q("pict"))) {
      if (!en_arbol(pict) || !es_marca_agua(pict)) continue;
      Nodo padre = pict->parent;
      drop(pict);
      if (xml::local(padre) == "r" && solo_propiedades(padre) && padre->parent) drop(padre);
      cambiado = true;
      ++x.c["marca_agua_draft"];
    }
    for (Nodo t : xml::descendientes(parte.raiz(), q("t"))) {
      if (texto::recorta(xml::texto(t)) != "DRAFT") continue;
      set_text(t, "");
      cambiado = true;
    }
    if (cambiado) x.paquete->escribe(nombre, parte.a_bytes());
  }
}

}  // namespace nucleo::limpiar
