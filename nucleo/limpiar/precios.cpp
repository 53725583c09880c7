// The reduced price block: the dealer's discounts, intermediate totals, subtotals, unit
// prices, quantities, percentages and the VAT detail are not shown to the customer. Tables,
// rows and cells are removed or emptied; no amount is ever rewritten.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/limpiar/filas.hpp"
#include "nucleo/limpiar/pasos.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

namespace {

const patron::Patron& cantidad() {
  static const patron::Patron p("x\\d+");
  return p;
}
const patron::Patron& porcentaje() {
  static const patron::Patron p("\\d+,\\d\\d\\s?%");
  return p;
}
const patron::Patron& precio_unitario() {
  static const patron::Patron p("[\\d.]+,\\d\\d\\s?€");
  return p;
}
// A price per litre ("1,50l €"); a plain amount has no "l" and stays.
const patron::Patron& quinta_celda() {
  static const patron::Patron p("\\d,\\d\\dl\\s?€");
  return p;
}

// The markers that make a table part of the price block.
constexpr std::string_view DESCUENTOS = "Descuento de concesionario";
constexpr std::string_view PRODUCTOS = "Productos y Servicios";
constexpr std::string_view TOTALES_DETALLE = "Total productos y servicios ofertados";
constexpr std::string_view RESUMEN_IVA = "Resumen IVA";

struct Marcas {
  std::vector<std::vector<std::string>> grid;
  std::vector<std::string> plana;  // every cell text, trimmed, row after row
  explicit Marcas(Nodo tbl) : grid(cells_text(tbl)) {
    for (const auto& fila : grid)
      for (const auto& t : fila) plana.push_back(texto::recorta(t));
  }
  bool alguna_empieza(std::string_view marca) const {
    return std::any_of(plana.begin(), plana.end(), [&](const std::string& t) { return texto::empieza(t, marca); });
  }
  bool total_intermedio(Nodo tbl) const {
    const std::vector<Nodo> filas = xml::hijos(tbl, q("tr"));
    return grid.size() == 1 && grid[0].size() == 2 && celdas(filas[0]).size() == 2 && texto::recorta(grid[0][0]) == "Total";
  }
  bool productos() const { return !plana.empty() && texto::empieza(plana[0], PRODUCTOS); }
};

bool es_etiqueta(std::string_view t) { return t == "Precio unitario" || t == "Cantidad" || t == "IVA"; }

// Removes a table. A cell must keep a paragraph, so one that held only the table gets an
// empty one.
void quita_tabla(Nodo tbl) {
  Nodo padre = tbl->parent;
  drop(tbl);
  if (padre && xml::es(padre, q("tc")) && !xml::hijo(padre, q("p")))
    xml::anade_hijo(padre, xml::crea(padre, q("p")));
}

void avisa(const AlQuitar& al_quitar, Nodo n, std::string_view contador) {
  if (al_quitar) al_quitar(n, contador);
}

void productos(Nodo tbl, Contadores& c, const AlQuitar& aq) {
  for (Nodo tr : xml::hijos(tbl, q("tr"))) {
    const std::vector<Nodo> cs = celdas(tr);
    if (cs.empty()) continue;
    if (texto_celda(cs[0]) == "Subtotal") {
      avisa(aq, tr, "fila_subtotal");
      drop(tr);
      ++c["fila_subtotal"];
      continue;
    }
    for (Nodo tc : cs) {
      const std::string t = texto_celda(tc);
      const std::u32string u = texto::a_u32(t);
      if (es_etiqueta(t) || cantidad().entero(u) || porcentaje().entero(u)) {
        avisa(aq, tc, "celdas_precio_unitario");
        clear_cell(tc);
        ++c["celdas_precio_unitario"];
      }
    }
    if (cs.size() >= 5) {
      if (precio_unitario().entero(texto::a_u32(texto_celda(cs[1])))) {
        avisa(aq, cs[1], "celdas_precio_unitario");
        clear_cell(cs[1]);
        ++c["celdas_precio_unitario"];
      }
      if (quinta_celda().alguna(texto::a_u32(texto_celda(cs[4])))) {
        avisa(aq, cs[4], "celdas_precio_unitario");
        clear_cell(cs[4]);
        ++c["celdas_precio_unitario"];
      }
    }
  }
}

void totales_detalle(Nodo tbl, Contadores& c, const AlQuitar& aq) {
  for (Nodo tr : xml::hijos(tbl, q("tr"))) {
    const std::vector<Nodo> cs = celdas(tr);
    if (cs.empty()) continue;
    const std::string t = texto_celda(cs[0]);
    if (texto::empieza(t, "Total productos y servicios") || texto::empieza(t, "Total equipos usados")) {
      avisa(aq, tr, "filas_totales_detalle");
      drop(tr);
      ++c["filas_totales_detalle"];
    }
  }
}

void iva_detalle(Nodo tbl, Contadores& c, const AlQuitar& aq) {
  for (Nodo tr : xml::hijos(tbl, q("tr"))) {
    const std::vector<Nodo> cs = celdas(tr);
    if (cs.empty()) continue;
    const std::string t = texto_celda(cs[0]);
    if (texto::empieza(t, "IVA Productos") || texto::empieza(t, "IVA Equipos")) {
      for (Nodo tc : cs) avisa(aq, tc, "filas_iva_detalle"), clear_cell(tc);
      ++c["filas_iva_detalle"];
    }
  }
}

}  // namespace

bool es_tabla_precios(Nodo tbl) {
  const Marcas m(tbl);
  return m.alguna_empieza(DESCUENTOS) || m.total_intermedio(tbl) || m.productos() || m.alguna_empieza(TOTALES_DETALLE) ||
         m.alguna_empieza(RESUMEN_IVA);
}

void simplifica_precios(const std::vector<Nodo>& tablas, Contadores& c, const AlQuitar& aq) {
  for (Nodo tbl : tablas) {
    // Taken once, before the table changes: the later steps test the texts as they were.
    const Marcas m(tbl);
    if (m.alguna_empieza(DESCUENTOS)) {
      avisa(aq, tbl, "tabla_descuentos");
      quita_tabla(tbl);
      ++c["tabla_descuentos"];
      continue;
    }
    const std::vector<Nodo> filas = xml::hijos(tbl, q("tr"));
    if (m.total_intermedio(tbl)) {
      avisa(aq, tbl, "tabla_total_intermedio");
      quita_tabla(tbl);
      ++c["tabla_total_intermedio"];
      continue;
    }
    if (m.productos()) productos(tbl, c, aq);
    if (m.alguna_empieza(TOTALES_DETALLE)) totales_detalle(tbl, c, aq);
    if (m.alguna_empieza(RESUMEN_IVA)) iva_detalle(tbl, c, aq);

    // A table without rows is one Word refuses to open; nothing of it was left to show.
    if (!filas.empty() && !xml::hijo(tbl, q("tr"))) quita_tabla(tbl);
  }
}

void pasos::precios(Contexto& x) { simplifica_precios(x.tablas, x.c); }

}  // namespace nucleo::limpiar
