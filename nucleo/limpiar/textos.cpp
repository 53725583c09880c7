// Text fixes that every quote needs: the cover letter's wrong words, spaces at line ends,
// the salesperson's name, the repeated "Preparado para" line, the seller and date cells.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/limpiar/filas.hpp"
#include "nucleo/limpiar/pasos.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

namespace {

// Wrong form as the quoting program writes it, right form; applied in this order, each on
// the text the ones before it left.
const std::pair<std::string_view, std::string_view> CARTA_FIX[] = {
    {"adecuada", "adequada"},
    {"asessorar-lo", "assessorar-lo"},
    {"amplia cobertura", "\u00e0mplia cobertura"},
    {"ampliament", "\u00e0mpliament"},
    {"Rodan\u00e9s", "Rodan\u00e8s"},
    {"confii", "confi\u00ef"},
    {"Apreciat  ", "Apreciat "},
};

std::string valor(const Json& cfg, const char* clave) {
  if (!cfg.is_object()) return {};
  auto it = cfg.find(clave);
  return it == cfg.end() ? std::string() : json::texto_o_vacio(*it);
}

// The text goes into the first element; the others are emptied.
void escribe_en_primero(const std::vector<Nodo>& ts, std::string_view s) {
  for (size_t i = 0; i < ts.size(); ++i) set_text(ts[i], i == 0 ? s : std::string_view());
}

}  // namespace

void pasos::carta(Contexto& x) {
  for (Nodo t : xml::descendientes(x.documento.raiz(), q("t"))) {
    const std::string antes = xml::texto(t);
    if (antes.empty()) continue;
    std::string s = antes;
    for (const auto& [mal, bien] : CARTA_FIX)
      if (texto::reemplaza_todo(s, mal, bien) > 0) ++x.c["carta_erratas"];
    if (s != antes) set_text(t, s);
  }
}

void pasos::espacios_borde(Contexto& x) {
  enum class Tipo { texto, salto, tab };
  struct Item {
    Nodo n;
    Tipo tipo;
    bool propio;  // in one of the paragraph's own runs: only those are trimmed
  };
  for (Nodo p : xml::descendientes(x.documento.raiz(), q("p"))) {
    // Runs in a hyperlink, a field or a content control stand on the same line: they are
    // looked ahead to, so that the space before a link is kept. Runs of a text box inside
    // the paragraph belong to the text box's own paragraphs.
    std::vector<Item> items;
    for (Nodo r : xml::descendientes(p, q("r"))) {
      Nodo dueno = r->parent;
      while (dueno && dueno != p && !xml::es(dueno, q("p"))) dueno = dueno->parent;
      if (dueno != p) continue;
      for (Nodo h : xml::hijos(r)) {
        const std::string n = xml::local(h);
        const bool propio = r->parent == p;
        if (n == "t") items.push_back({h, Tipo::texto, propio});
        else if (n == "br") items.push_back({h, Tipo::salto, propio});
        else if (n == "tab") items.push_back({h, Tipo::tab, propio});
      }
    }
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].tipo != Tipo::texto || !items[i].propio) continue;
      const std::string s = xml::texto(items[i].n);
      if (s.empty()) continue;
      // The next item is read as the sequence stands now: later texts are not trimmed yet.
      const Item* siguiente = nullptr;
      for (size_t j = i + 1; j < items.size() && !siguiente; ++j)
        if (items[j].tipo != Tipo::texto || !xml::texto(items[j].n).empty()) siguiente = &items[j];
      const bool fin_de_linea = !siguiente || siguiente->tipo == Tipo::salto;
      const std::string sin_final = texto::recorta_final(s);
      if (fin_de_linea && sin_final.size() != s.size()) {
        set_text(items[i].n, sin_final);
        ++x.c["espacios_borde"];
      } else if (texto::tiene_borde_blanco(s)) {
        set_text(items[i].n, s);  // so that Word keeps the spaces
      }
    }
  }
}

void pasos::nombre_parrafo(Contexto& x) {
  const std::string corto = valor(x.cfg, "comercial_corto");
  const std::string largo = valor(x.cfg, "comercial_largo");
  // An empty short name would equal every empty paragraph.
  if (corto.empty() || largo.empty()) return;
  for (Nodo p : xml::descendientes(x.cuerpo, q("p"))) {
    if (texto::recorta(ptext(p)) != corto) continue;
    const std::vector<Nodo> runs = xml::hijos(p, q("r"));
    if (runs.empty()) continue;
    const std::vector<Nodo> ts = xml::descendientes(runs[0], q("t"));
    if (ts.empty()) continue;
    escribe_en_primero(ts, largo);
    for (size_t i = 1; i < runs.size(); ++i) drop(runs[i]);
    ++x.c["nombre_comercial"];
  }
}

void pasos::nombre_partido(Contexto& x) {
  const std::string corto = valor(x.cfg, "comercial_corto");
  const std::string largo = valor(x.cfg, "comercial_largo");
  if (corto.empty() || largo.empty()) return;
  for (Nodo tc : xml::descendientes(x.cuerpo, q("tc"))) {
    const std::vector<Nodo> ps = xml::hijos(tc, q("p"));
    for (size_t i = 0; i + 1 < ps.size(); ++i) {
      const std::string a = texto::recorta(ptext(ps[i]));
      if (a.empty()) continue;
      const std::string b = texto::recorta(ptext(ps[i + 1]));
      if (b.empty() || a + " " + b != corto) continue;
      const std::vector<Nodo> ts = xml::descendientes(ps[i], q("t"));
      if (ts.empty()) continue;
      escribe_en_primero(ts, largo);
      for (Nodo r : xml::hijos(ps[i + 1], q("r"))) drop(r);
      ++x.c["nombre_partido"];
    }
  }
}

void pasos::dup_preparado_para(Contexto& x) {
  for (Nodo tbl : x.tablas) {
    // Only the first cell tells: the other cells' texts are not read.
    Nodo tr = xml::hijo(tbl, q("tr"));
    Nodo tc = tr ? xml::hijo(tr, q("tc")) : nullptr;
    if (!tc || !texto::empieza(texto_celda(tc), "Preparado para")) continue;
    const std::vector<Nodo> filas = xml::hijos(tbl, q("tr"));
    for (size_t i = 1; i + 1 < filas.size(); ++i) {
      const std::vector<Nodo> arriba = celdas(filas[i]), abajo = celdas(filas[i + 1]);
      if (arriba.empty() || abajo.empty()) continue;
      const std::string a = texto_celda(arriba[0]);
      if (!a.empty() && a == texto_celda(abajo[0])) {
        clear_cell(abajo[0]);
        ++x.c["dup_preparado_para"];
      }
    }
  }
}

void pasos::vendedor_fecha(Contexto& x) {
  const std::string largo = valor(x.cfg, "comercial_largo");
  const std::string fecha = valor(x.cfg, "fecha");
  for (Nodo tbl : x.tablas)
    for (Nodo tr : xml::hijos(tbl, q("tr"))) {
      const std::vector<Nodo> cs = celdas(tr);
      // Each cell is read once, as the label of the next and the value of the one before;
      // a cell that gets a value is read again.
      std::vector<std::optional<std::string>> leidas(cs.size());
      auto texto_de = [&](size_t k) -> const std::string& {
        if (!leidas[k]) leidas[k] = texto_celda(cs[k]);
        return *leidas[k];
      };
      for (size_t i = 0; i + 1 < cs.size(); ++i) {
        Nodo etiqueta = cs[i], celda = cs[i + 1];
        if (!texto_de(i + 1).empty()) continue;
        const std::string e = texto_de(i);
        const bool vendedor = texto::empieza(e, "Vendedor");
        const std::string v = vendedor ? largo
                              : texto::empieza(e, "Fecha")  ? fecha
                                                            : std::string();
        if (v.empty()) continue;
        Nodo destino = xml::hijo(celda, q("p"));
        if (!destino) continue;
        Nodo fuente = nullptr;
        for (Nodo p : xml::hijos(etiqueta, q("p")))
          if (Nodo r = xml::hijo(p, q("r"))) fuente = r;
        if (!fuente) continue;

        // The value takes the label's own formatting, without the label's tabs.
        Nodo run = xml::copia(fuente);
        for (Nodo tab : xml::descendientes(run, q("tab"))) drop(tab);
        std::vector<Nodo> ts = xml::descendientes(run, q("t"));
        if (ts.empty()) {  // a label run without text still has to show the value
          Nodo t = xml::crea(celda, q("t"));
          xml::anade_hijo(run, t);
          ts.push_back(t);
        }
        escribe_en_primero(ts, v);
        xml::anade_hijo(destino, run);
        leidas[i + 1].reset();
        ++x.c["vendedor_fecha"];
        // Which of the two: the summary says what was filled.
        ++x.c[vendedor ? "vendedor_rellenado" : "fecha_rellenada"];
      }
    }
}

}  // namespace nucleo::limpiar
