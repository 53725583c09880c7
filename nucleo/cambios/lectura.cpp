#include "nucleo/cambios/lectura.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/limpiar/pasos.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"
#include "nucleo/usado.hpp"

namespace nucleo::cambios {

namespace {

using xml::Nodo;

constexpr const char* MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// WordprocessingML in either dialect: Transitional or ISO Strict.
bool es_w(Nodo n, const char* local) {
  if (!n || n->type != XML_ELEMENT_NODE || !n->ns || !n->ns->href) return false;
  const char* ns = reinterpret_cast<const char*>(n->ns->href);
  return std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0 &&
         (std::strcmp(ns, xml::uri::W) == 0 || std::strcmp(ns, xml::uri::W_ESTRICTO) == 0);
}
bool es_mc(Nodo n, const char* local) {
  return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), MC) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}
Nodo primer_w(Nodo padre, const char* local) {
  for (Nodo h = padre ? padre->children : nullptr; h; h = h->next)
    if (es_w(h, local)) return h;
  return nullptr;
}
// Of an alternative, the one that is shown: the first choice (a reader that knows the
// alternatives shows it; the fallback is there for those that do not).
Nodo elegida(Nodo alternativa) {
  for (Nodo h = alternativa->children; h; h = h->next)
    if (es_mc(h, "Choice")) return h;
  for (Nodo h = alternativa->children; h; h = h->next)
    if (es_mc(h, "Fallback")) return h;
  return nullptr;
}

bool activo(Nodo prop) {
  if (!prop) return false;
  for (xmlAttr* a = prop->properties; a; a = a->next)
    if (std::strcmp(reinterpret_cast<const char*>(a->name), "val") == 0 && a->children && a->children->content) {
      const std::string v = reinterpret_cast<const char*>(a->children->content);
      return v != "0" && v != "false" && v != "off";
    }
  return true;
}

// Text boxes below `n` that belong to the paragraph holding it.
void busca_cajas(Nodo n, std::vector<Nodo>& cajas) {
  for (Nodo h = n->children; h; h = h->next) {
    if (h->type != XML_ELEMENT_NODE) continue;
    if (es_mc(h, "AlternateContent")) {
      if (Nodo e = elegida(h)) busca_cajas(e, cajas);
    } else if (es_w(h, "txbxContent")) {
      cajas.push_back(h);
    } else {
      busca_cajas(h, cajas);
    }
  }
}

void texto_run(Nodo r, std::string& s, std::vector<Nodo>& cajas) {
  Nodo rpr = primer_w(r, "rPr");
  if (rpr && activo(primer_w(rpr, "vanish"))) return;  // hidden text
  for (Nodo h = r->children; h; h = h->next) {
    if (h->type != XML_ELEMENT_NODE) continue;
    if (es_w(h, "t")) s += xml::texto(h);
    else if (es_w(h, "br") || es_w(h, "cr")) s += '\n';
    else if (es_w(h, "tab") || es_w(h, "ptab")) s += '\t';
    else if (es_w(h, "noBreakHyphen")) s += "\u2011";
    else if (!es_w(h, "rPr") && !es_w(h, "instrText") && !es_w(h, "delText")) busca_cajas(h, cajas);
  }
}

// The text of a paragraph as shown: its runs at any depth (links, fields' results, content
// controls, insertions), not deleted or moved-away text, not the text of its text boxes,
// which are told apart in `cajas`.
void texto_parrafo(Nodo n, std::string& s, std::vector<Nodo>& cajas) {
  for (Nodo h = n->children; h; h = h->next) {
    if (h->type != XML_ELEMENT_NODE) continue;
    if (es_w(h, "r")) texto_run(h, s, cajas);
    else if (es_w(h, "pPr") || es_w(h, "del") || es_w(h, "moveFrom") || es_w(h, "sdtPr") || es_w(h, "sdtEndPr")) continue;
    else if (es_mc(h, "AlternateContent")) {
      if (Nodo e = elegida(h)) texto_parrafo(e, s, cajas);
    } else if (es_w(h, "txbxContent")) cajas.push_back(h);
    else texto_parrafo(h, s, cajas);
  }
}

bool seccion(Nodo p) {
  Nodo ppr = primer_w(p, "pPr");
  return ppr && primer_w(ppr, "sectPr");
}

bool salto_antes(Nodo p) {
  Nodo ppr = primer_w(p, "pPr");
  Nodo pb = ppr ? primer_w(ppr, "pageBreakBefore") : nullptr;
  return pb && activo(pb);
}

// Zones of the main part, by what the quoting program puts where.
enum class Tipo { ninguno, precios, ficha, datos, usados };

std::string nombre_tipo(Tipo t) {
  switch (t) {
    case Tipo::precios: return "precios";
    case Tipo::ficha: return "ficha";
    case Tipo::datos: return "datos";
    case Tipo::usados: return "usados";
    default: return "";
  }
}

Tipo tipo_de_tabla(Nodo tbl, const std::vector<std::string>& celdas_de_la_tabla) {
  if (limpiar::es_tabla_precios(tbl)) return Tipo::precios;
  if (limpiar::es_ficha(tbl)) return Tipo::ficha;
  for (const auto& c : celdas_de_la_tabla) {
    const std::string t = texto::recorta(c);
    if (texto::empieza(t, usado::TABLA_USADOS)) return Tipo::usados;
    if (texto::empieza(t, "Preparado para") || texto::empieza(t, "Vendedor")) return Tipo::datos;
  }
  return Tipo::ninguno;
}

// A block's node, while its tree lives: the row or the paragraph, and a row's cells.
struct Nodos {
  Nodo nodo = nullptr;
  std::vector<Nodo> celdas;
};

class Lector {
 public:
  // `guarda`, when given, says which blocks to keep.
  using Guarda = std::function<bool(const Bloque&, Nodo)>;
  // With `guarda`, the text alone is read: no pictures, no zones.
  Lector(Parte& parte, std::vector<Nodos>* nodos, Guarda guarda = {})
      : parte_(parte), nodos_(nodos), guarda_(std::move(guarda)), solo_texto_(bool(guarda_)) {}

  void cuerpo(Nodo body) {
    recorre(body);
    asigna_zonas();
  }
  void otra(Nodo raiz, const std::string& zona) {
    recorre(raiz);
    for (auto& b : parte_.bloques) b.zona = zona;
  }

 private:
  struct Lugar {
    int pagina = 0;
    Tipo tipo = Tipo::ninguno;
  };

  void anade(Bloque b, Nodos n = {}, Tipo tipo = Tipo::ninguno) {
    if (guarda_ && !guarda_(b, n.nodo)) return;
    parte_.bloques.push_back(std::move(b));
    lugares_.push_back({pagina_, tipo});
    if (nodos_) nodos_->push_back(std::move(n));
  }

  // Pictures and watermarks below `el`, as blocks of their own; and whether a page break is
  // there. One walk of the paragraph, but for its text boxes, which are read as paragraphs of
  // their own, and the fallback of an alternative that has a choice.
  bool figuras(Nodo el) {
    bool salto = false;
    for (Nodo n = el->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE || es_w(n, "txbxContent")) continue;
      if (es_mc(n, "AlternateContent")) {
        if (Nodo e = elegida(n)) salto = figuras(e) || salto;
        continue;
      }
      const char* ns = n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : "";
      const char* nombre = reinterpret_cast<const char*>(n->name);
      if (std::strcmp(nombre, "docPr") == 0 && std::strcmp(ns, xml::uri::WP) == 0) {
        Bloque b;
        b.clase = Clase::imagen;
        std::string nom = xml::atributo(n, {nullptr, "name"}).value_or("");
        b.foto = nom == limpiar::NOMBRE_FOTO_PORTADA;
        std::string descr = xml::atributo(n, {nullptr, "descr"}).value_or("");
        b.texto = b.foto ? "Foto de portada" : "Imagen «" + (descr.empty() ? nom : descr) + "»";
        anade(std::move(b));
      } else if (std::strcmp(nombre, "textpath") == 0 && std::strcmp(ns, xml::uri::V) == 0) {
        auto s = xml::atributo(n, {nullptr, "string"});
        if (s && !texto::solo_blancos(*s)) {
          Bloque b;
          b.clase = Clase::marca_agua;
          b.texto = "Marca de agua «" + texto::recorta(*s) + "»";
          anade(std::move(b));
        }
      } else if (es_w(n, "br")) {
        salto = salto || xml::atributo(n, limpiar::q("type")) == std::optional<std::string>("page");
      }
      if (n->children) salto = figuras(n) || salto;
    }
    return salto;
  }

  void parrafo(Nodo p) {
    if (salto_antes(p)) ++pagina_;
    std::string s;
    std::vector<Nodo> cajas;
    texto_parrafo(p, s, cajas);
    std::string t = texto::recorta(s);
    if (!t.empty()) {
      Bloque b;
      b.cortes = {0};
      b.texto = std::move(t);
      anade(std::move(b), {p, {}});
    }
    bool salto = solo_texto_ ? false : figuras(p);
    for (Nodo c : cajas) recorre(c);
    if (salto || seccion(p)) ++pagina_;
  }

  // The cells of a row as the reader sees them, content controls and custom XML included.
  static void celdas_de(Nodo n, std::vector<Nodo>& celdas) {
    for (Nodo h = n->children; h; h = h->next) {
      if (es_w(h, "tc")) celdas.push_back(h);
      else if (es_w(h, "sdt")) { if (Nodo c = primer_w(h, "sdtContent")) celdas_de(c, celdas); }
      else if (es_w(h, "customXml") || es_w(h, "ins") || es_w(h, "moveTo")) celdas_de(h, celdas);
    }
  }
  static void filas_de(Nodo n, std::vector<Nodo>& filas) {
    for (Nodo h = n->children; h; h = h->next) {
      if (es_w(h, "tr")) filas.push_back(h);
      else if (es_w(h, "sdt")) { if (Nodo c = primer_w(h, "sdtContent")) filas_de(c, filas); }
      else if (es_w(h, "customXml") || es_w(h, "ins") || es_w(h, "moveTo")) filas_de(h, filas);
    }
  }
  // A cell's paragraphs, each as shown, and what stands apart in it (nested tables, text boxes).
  static void contenido(Nodo n, std::vector<std::string>& parrafos, std::vector<Nodo>& aparte) {
    for (Nodo h = n->children; h; h = h->next) {
      if (es_w(h, "p")) {
        std::string s;
        texto_parrafo(h, s, aparte);
        parrafos.push_back(std::move(s));
      } else if (es_w(h, "tbl")) {
        aparte.push_back(h);
      } else if (es_w(h, "sdt")) {
        if (Nodo c = primer_w(h, "sdtContent")) contenido(c, parrafos, aparte);
      } else if (es_w(h, "customXml") || es_w(h, "ins") || es_w(h, "moveTo")) {
        contenido(h, parrafos, aparte);
      }
    }
  }

  void tabla(Nodo tbl) {
    std::vector<Nodo> filas;
    filas_de(tbl, filas);
    struct Fila {
      Nodos nodos;
      std::vector<std::string> celdas;
      std::vector<Nodo> aparte;
      std::vector<Nodo> parrafos;  // for the pictures
    };
    std::vector<Fila> leidas;
    std::vector<std::string> todas;
    for (Nodo tr : filas) {
      Fila f;
      f.nodos.nodo = tr;
      celdas_de(tr, f.nodos.celdas);
      for (Nodo tc : f.nodos.celdas) {
        std::vector<std::string> ps;
        contenido(tc, ps, f.aparte);
        std::string c;
        for (size_t i = 0; i < ps.size(); ++i) c += (i ? "\n" : "") + ps[i];
        f.celdas.push_back(texto::recorta(c));
        todas.push_back(f.celdas.back());
        for (Nodo p : xml::hijos(tc, limpiar::q("p"))) f.parrafos.push_back(p);
      }
      leidas.push_back(std::move(f));
    }
    const Tipo tipo = solo_texto_ ? Tipo::ninguno : tipo_de_tabla(tbl, todas);
    const int id = int(parte_.tablas.size());
    parte_.tablas.emplace_back();
    for (Fila& f : leidas) {
      Bloque b;
      b.clase = Clase::fila;
      for (size_t i = 0; i < f.celdas.size(); ++i) {
        if (i) b.texto += " | ";
        b.cortes.push_back(uint32_t(b.texto.size()));
        b.texto += f.celdas[i];
      }
      b.tabla = id;
      auto& tab = parte_.tablas[size_t(id)];
      if (tab.filas++ == 0) tab.primeras = primeras_palabras(b.texto);
      anade(std::move(b), std::move(f.nodos), tipo);
      if (!solo_texto_)
        for (Nodo p : f.parrafos) figuras(p);
      for (Nodo n : f.aparte) {
        if (es_w(n, "tbl")) tabla(n);
        else recorre(n);
      }
    }
  }

  void recorre(Nodo contenedor) {
    for (Nodo h = contenedor->children; h; h = h->next) {
      if (h->type != XML_ELEMENT_NODE) continue;
      if (es_w(h, "p")) parrafo(h);
      else if (es_w(h, "tbl")) tabla(h);
      else if (es_w(h, "sdt")) { if (Nodo c = primer_w(h, "sdtContent")) recorre(c); }
      else if (es_w(h, "customXml") || es_w(h, "ins") || es_w(h, "moveTo") || es_w(h, "footnote") ||
               es_w(h, "endnote") || es_w(h, "comment"))
        recorre(h);
      else if (es_mc(h, "AlternateContent")) { if (Nodo e = elegida(h)) recorre(e); }
    }
  }

  // A table's rows take the zone of its kind. Every other block takes the zone of the nearest
  // table of its page (the one before it, else the one after it); the first page is the cover,
  // a page with no such table the letter when it is the second, the document otherwise.
  void asigna_zonas() {
    auto& bs = parte_.bloques;
    const int paginas = lugares_.empty() ? 1 : lugares_.back().pagina + 1;
    for (size_t i = 0; i < bs.size(); ++i) {
      const Lugar& l = lugares_[i];
      std::string zona = nombre_tipo(l.tipo);
      if (zona.empty() && l.pagina == 0 && paginas > 1) zona = "portada";
      for (size_t k = i; zona.empty() && k-- > 0 && lugares_[k].pagina == l.pagina;)
        if (bs[k].clase == Clase::fila) zona = nombre_tipo(lugares_[k].tipo), k = zona.empty() ? k : 0;
      for (size_t k = i + 1; zona.empty() && k < bs.size() && lugares_[k].pagina == l.pagina; ++k)
        if (bs[k].clase == Clase::fila) zona = nombre_tipo(lugares_[k].tipo);
      if (zona.empty()) zona = l.pagina == 1 && paginas > 2 ? "carta" : "documento";
      bs[i].zona = zona;
    }
  }

  Parte& parte_;
  std::vector<Nodos>* nodos_;
  Guarda guarda_;
  bool solo_texto_;
  std::vector<Lugar> lugares_;
  int pagina_ = 0;
};

// ---- What the cleaning's rules do to a part ---------------------------------------------------

using Avisos = std::unordered_map<Nodo, std::string>;  // node taken out or emptied: the counter

std::string subtipo_de(const std::string& contador) {
  if (contador == "celdas_precio_unitario") return "precio_unitario";
  if (contador == "tabla_descuentos") return "tabla_descuentos";
  return "fila_precio";
}

// The rule that took `n` out or emptied it, or took out a row or table it stands in (a cell
// emptied around a nested table leaves that table as it was).
const std::string* aviso_de(const Avisos& avisos, Nodo n) {
  for (Nodo m = n; m; m = m->parent)
    if (m == n || es_w(m, "tr") || es_w(m, "tbl"))
      if (auto it = avisos.find(m); it != avisos.end()) return &it->second;
  return nullptr;
}

void pon_regla(const std::string& contador, std::string& regla, std::string& subtipo) {
  if (contador == "fecha_pie") {
    regla = "fecha_pie";
  } else {
    regla = "precios";
    subtipo = subtipo_de(contador);
  }
}

// The rules that take figures out of the main part or write some in, run on its tree in the
// cleaning's order: the repeated "Preparado para" line, the seller and date cells, the price
// block and the title. The day's date is the placeholder; no salesperson is filled in.
// Whether any of them changed something.
bool reglas_principal(xml::Documento& x, Avisos& avisos) {
  Nodo cuerpo = xml::hijo(x.raiz(), limpiar::q("body"));
  if (!cuerpo) cuerpo = x.raiz();
  const Json cfg = {{"fecha", FECHA_COMODIN},
                    {"fecha_larga", FECHA_LARGA_COMODIN},
                    {"comercial_corto", std::string(1, '\0')},
                    {"comercial_largo", ""}};
  const Vocabulario V;
  Contadores c;
  limpiar::Contexto ctx{x, cuerpo, cfg, V, c, xml::descendientes(cuerpo, limpiar::q("tbl")), nullptr};
  limpiar::pasos::dup_preparado_para(ctx);
  limpiar::pasos::vendedor_fecha(ctx);
  limpiar::simplifica_precios(ctx.tablas, c, [&](Nodo n, std::string_view contador) {
    avisos.emplace(n, std::string(contador));
  });
  limpiar::pasos::titulo(ctx);
  return std::any_of(c.begin(), c.end(), [](const auto& k) { return k.second > 0; });
}

void reglas_pie(xml::Documento& x, Avisos& avisos) {
  for (Nodo p : xml::descendientes(x.raiz(), limpiar::q("p")))
    if (limpiar::congela_fecha(p, FECHA_LARGA_COMODIN)) avisos.emplace(p, "fecha_pie");
}

// The figures of `antes` in the order read, each told by what `despues` (the same text after
// the rules) keeps of it.
std::vector<Cifra> plantilla(std::string_view antes, std::string_view despues, const std::string& regla,
                             const std::string& subtipo) {
  std::vector<Cifra> res;
  const auto a = importes(antes);
  if (antes == despues) {
    for (auto& i : importes(antes)) res.push_back({std::move(i), Papel::fijo, "", ""});
    return res;
  }
  const auto b = importes(despues);
  // Longest common subsequence: the lists are a cell's or a paragraph's.
  const size_t n = a.size(), m = b.size();
  if (n * m > 250000) {  // too long to align in little memory: nothing taken for granted
    for (const auto& i : a) res.push_back({i, Papel::fijo, "", ""});
    return res;
  }
  std::vector<uint32_t> L((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return L[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      at(i, j) = a[i].clave == b[j].clave ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i].clave == b[j].clave) {
      res.push_back({a[i++], Papel::fijo, "", ""}), ++j;
    } else if (i < n && (j >= m || at(i + 1, j) >= at(i, j + 1))) {
      res.push_back({a[i++], Papel::quitable, regla, subtipo});
    } else {
      res.push_back({b[j++], Papel::nuevo, "", ""});
    }
  }
  return res;
}

// What the rules left of each block of `o`: `despues` holds the blocks whose text they changed,
// by their index in `o`; `visto`, those still there.
void tras_las_reglas(Parte& o, const std::vector<Nodos>& nodos_o, const std::unordered_map<size_t, Bloque>& despues_de,
                     const std::vector<char>& visto, const Avisos& avisos) {
  for (size_t k = 0; k < o.bloques.size(); ++k) {
    Bloque& b = o.bloques[k];
    const Nodos& n = nodos_o[k];
    b.cifras.assign(b.n_celdas(), {});
    if (!n.nodo) continue;
    std::string regla, subtipo;
    if (const std::string* a = aviso_de(avisos, n.nodo)) pon_regla(*a, regla, subtipo);
    const Bloque* d = nullptr;
    if (auto it = despues_de.find(k); it != despues_de.end()) d = &it->second;
    const bool sigue = visto[k];
    for (size_t c = 0; c < b.n_celdas(); ++c) {
      std::string rc = regla, sc = subtipo;
      if (c < n.celdas.size())
        if (const std::string* a = aviso_de(avisos, n.celdas[c])) rc.clear(), sc.clear(), pon_regla(*a, rc, sc);
      std::string_view despues;  // a block the rules took out leaves nothing
      if (d) despues = c < d->n_celdas() ? d->celda(c) : std::string_view();
      else if (sigue) despues = b.celda(c);
      b.cifras[c] = plantilla(b.celda(c), despues, rc, sc);
      if (!rc.empty() && despues != b.celda(c)) b.regla = rc, b.subtipo = sc;
    }
    if (!regla.empty() && (d || !sigue)) b.regla = regla, b.subtipo = subtipo;
    if (b.regla.empty() && d) b.otra_regla = true;
    if (d && b.texto == "Presupuesto" && texto::empieza(d->texto, "Presupuesto ")) b.titulo = d->texto;
    const bool todas_fijas = std::all_of(b.cifras.begin(), b.cifras.end(), [](const auto& c) {
      return std::all_of(c.begin(), c.end(), [](const Cifra& f) { return f.papel == Papel::fijo; });
    });
    if (todas_fijas) std::vector<std::vector<Cifra>>().swap(b.cifras);
  }
}

// Figures all to stay are not kept: they are read again from the text where needed.
void sin_reglas(Parte& p) {
  for (Bloque& b : p.bloques) b.cifras.clear();
}

Parte lee_parte(xml::Documento& x, const std::string& zona, bool reglas, bool es_pie) {
  Parte p;
  std::vector<Nodos> nodos;
  Nodo raiz = x.raiz();
  Nodo body = zona.empty() ? primer_w(raiz, "body") : raiz;
  if (!body) return p;
  auto lee_en = [&](Parte& destino, std::vector<Nodos>* n, Lector::Guarda guarda) {
    Lector l(destino, n, std::move(guarda));
    if (zona.empty()) l.cuerpo(body);
    else l.otra(body, zona);
  };
  lee_en(p, reglas ? &nodos : nullptr, {});
  Avisos avisos;
  bool cambio = false;
  if (reglas && zona.empty()) cambio = reglas_principal(x, avisos);
  else if (reglas && es_pie) reglas_pie(x, avisos);
  if (!reglas || (avisos.empty() && !cambio)) {
    // No rule touched it: its figures are all to stay.
    sin_reglas(p);
    return p;
  }
  // The part again, after the rules: only what they changed is kept.
  std::unordered_map<Nodo, size_t> en_o;
  for (size_t k = 0; k < nodos.size(); ++k)
    if (nodos[k].nodo) en_o.emplace(nodos[k].nodo, k);
  std::vector<char> visto(p.bloques.size(), 0);
  std::unordered_map<size_t, Bloque> despues_de;
  Parte e;
  lee_en(e, nullptr, [&](const Bloque& b, Nodo n) {
    auto it = n ? en_o.find(n) : en_o.end();
    if (it == en_o.end()) return false;
    visto[it->second] = 1;
    if (b.texto != p.bloques[it->second].texto) despues_de.emplace(it->second, b);
    return false;
  });
  tras_las_reglas(p, nodos, despues_de, visto, avisos);
  return p;
}

}  // namespace

std::vector<std::vector<Cifra>> cifras_de(const Bloque& b) {
  if (!b.cifras.empty()) return b.cifras;
  std::vector<std::vector<Cifra>> res(b.n_celdas());
  for (size_t c = 0; c < b.n_celdas(); ++c)
    for (auto& i : importes(b.celda(c))) res[c].push_back({std::move(i), Papel::fijo, "", ""});
  return res;
}

std::string primeras_palabras(const std::string& s, size_t n) {
  std::string res;
  size_t palabras = 0;
  bool dentro = false;
  for (char c : s) {
    bool blanco = c == ' ' || c == '\t' || c == '\n';
    if (!blanco && !dentro && ++palabras > n) return texto::recorta(res) + " …";
    dentro = !blanco;
    res += blanco ? ' ' : c;
  }
  return texto::recorta(res);
}

Documento lee(const fs::path& ruta, bool reglas) {
  paquete::Lectura lectura(ruta);
  const auto& lista = lectura.entradas();
  const std::string principal =
      paquete::parte_principal(lista, [&](const std::string& e) { return lectura.lee(e); });
  Documento d;
  {
    auto bytes = lectura.lee(principal);
    if (!bytes) throw Error(limpiar::FALTA_PRINCIPAL);
    xml::Documento x = xml::Documento::de_bytes(*bytes, principal);
    bytes.reset();
    d.partes.emplace_back(principal, lee_parte(x, "", reglas, false));
  }
  // The other stories, each once, in a fixed order.
  std::vector<std::pair<std::string, std::string>> otras;  // (entry, zone)
  for (const char* clase : {"header", "footer"}) {
    std::vector<std::string> nombres;
    for (const auto& e : lista)
      if (texto::empieza(e, std::string("word/") + clase) && texto::termina(e, ".xml") &&
          e.find('/', 5) == std::string::npos)
        nombres.push_back(e);
    std::sort(nombres.begin(), nombres.end());
    nombres.erase(std::unique(nombres.begin(), nombres.end()), nombres.end());
    for (auto& n : nombres) otras.emplace_back(std::move(n), std::string(clase) == "header" ? "cabecera" : "pie");
  }
  for (const auto& [entrada, zona] : {std::pair<const char*, const char*>{"word/footnotes.xml", "notas"},
                                      {"word/endnotes.xml", "notas"},
                                      {"word/comments.xml", "comentarios"}})
    if (std::find(lista.begin(), lista.end(), entrada) != lista.end()) otras.emplace_back(entrada, zona);
  for (const auto& [n, zona] : otras) {
    auto b = lectura.lee(n);
    if (!b) continue;
    xml::Documento x = xml::Documento::de_bytes(*b, n);
    b.reset();
    d.partes.emplace_back(n, lee_parte(x, zona, reglas, limpiar::es_pie(n)));
  }
  return d;
}

}  // namespace nucleo::cambios
