#pragma once
// Table rows as the passes on tables read them.
#include <string>
#include <vector>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

// The row's own cells, in order. A row where some cell sits inside a wrapper (a content
// control, custom XML) gives none: the grid of cell texts does not see those cells, so the
// own cells would not be the row's columns, and a rule that reads or empties "the first" or
// "the fifth" cell could hit the wrong one. Such a row is left alone.
inline std::vector<Nodo> celdas(Nodo tr) {
  std::vector<Nodo> propias;
  for (Nodo h : xml::hijos(tr)) {
    if (xml::es(h, q("tc")))
      propias.push_back(h);
    else if (xml::contiene(h, q("tc")))
      return {};
  }
  return propias;
}

// Trimmed cell text.
inline std::string texto_celda(Nodo tc) { return texto::recorta(cell_text(tc)); }

}  // namespace nucleo::limpiar
