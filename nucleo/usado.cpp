/*
 * Adds the valuation block below the used-equipment table of a document. inserta checks both texts
 * and finds its anchor before changing anything, then chains new paragraphs, each placed after the
 * previous one, and saves last.
 */
#include "nucleo/usado.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/docx.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::usado {

namespace {

using limpiar::q;
using xml::Nodo;

// Joins the text of all runs, so a table title split over several still matches.
std::string _texto(Nodo el) {
  std::string t;
  for (Nodo n : xml::descendientes(el, q("t"))) t += xml::texto(n);
  return t;
}

// Pictures do not count here: a paragraph with a drawing and no text is empty.
bool _es_vacio(Nodo el) { return xml::es(el, q("p")) && texto::solo_blancos(_texto(el)); }

// Passes over further tables and empty paragraphs until other content: for title table, blank,
// table, blank, text, the anchor is the second blank. Ending on a blank keeps a gap before the
// label.
std::optional<Nodo> _anclaje(const std::vector<Nodo>& hijos) {
  auto es_la_tabla = [](Nodo n) {
    return xml::es(n, q("tbl")) && texto::empieza(texto::recorta(_texto(n)), TABLA_USADOS);
  };
  size_t i = 0;
  while (i < hijos.size() && !es_la_tabla(hijos[i])) ++i;
  if (i == hijos.size()) return std::nullopt;
  size_t ultima = i;
  for (size_t j = i + 1; j < hijos.size(); ++j) {
    if (xml::es(hijos[j], q("tbl")))
      ultima = j;
    else if (!_es_vacio(hijos[j]))
      break;
  }
  if (ultima + 1 < hijos.size() && _es_vacio(hijos[ultima + 1])) return hijos[ultima + 1];
  return hijos[ultima];
}

Nodo _parrafo_despues(Nodo elemento) { return docx::parrafo_despues(elemento); }

}  // namespace

Contadores inserta(const fs::path& ruta_docx, std::string_view maquina, std::string_view importe,
                   std::string_view etiqueta) {
  const std::string descripcion = texto::recorta(maquina);
  const std::string cifra = texto::recorta(importe);
  if (descripcion.empty()) throw Validacion(std::string(FALTA_MAQUINA));
  if (cifra.empty()) throw Validacion(std::string(FALTA_IMPORTE));

  docx::Paquete pq = docx::abre(ruta_docx);
  auto ancla = _anclaje(docx::hijos_cuerpo(pq));
  if (!ancla) throw Validacion(std::string(SIN_TABLA));

  // "1.500" becomes "1.500 + iva", while "1.500 + IVA" stays as typed.
  const std::string con_iva =
      texto::termina(texto::minusculas(cifra), "iva") ? cifra : cifra + std::string(TEXTO_IVA);

  Nodo rotulo = _parrafo_despues(*ancla);
  docx::negrita(docx::anade_run(rotulo, etiqueta));
  Nodo vacio = _parrafo_despues(rotulo);
  Nodo linea = _parrafo_despues(vacio);
  // Centimetres to twentieths of a point, 1440 per inch: 15 cm gives 8504.
  docx::tabulacion_derecha(linea, std::lround(TABULACION_CM / 2.54 * 1440));
  docx::anade_run(linea, descripcion);
  docx::anade_tab(docx::anade_run(linea));
  docx::anade_run(linea, con_iva);

  docx::guarda(pq);
  Contadores c;
  ++c["bloque_usado"];
  return c;
}

}  // namespace nucleo::usado
