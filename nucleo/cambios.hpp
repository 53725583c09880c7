#pragma once
#include <filesystem>

#include "nucleo/cambios/cifras.hpp"
#include "nucleo/tipos.hpp"

// What the cleaning changed, read from the two packages themselves: the quote and its cleaned
// copy are compared block by block (paragraphs, table rows, pictures, watermarks) in every
// story (the main part, headers, footers, footnotes, endnotes, comments, text boxes), then word
// by word where a block changed. The figures are checked on the output, whatever wrote it:
// in each block, in the order the reader reads them, the copy must show the original's figures
// but for those the cleaning's own rules take out (run on the original to know which).
namespace nucleo::cambios {

namespace fs = std::filesystem;

// {"cambios": [entrada...], "importes": {...}}.
//
// Each entrada: `zona` (portada, carta, datos, precios, ficha, usados, documento, cabecera, pie,
// notas, comentarios), `tipo` (texto_cambiado, parrafo_quitado, parrafo_nuevo, fila_quitada,
// fila_nueva, tabla_quitada, foto_nueva, imagen_quitada, imagen_nueva, usado_nuevo,
// marca_agua_quitada, marca_agua_nueva), `antes`, `despues` and `marcas`, the words in order,
// each {"marca": igual|quitado|añadido, "texto"}. Besides:
// - `celdas`, on the entries of a table row: per cell in order {"antes", "despues"}, a cell's
//   paragraphs separated by "\n" (an empty text where the row did not exist);
// - `regla`, when a rule of the cleaning explains the entry: "precios" (with `subtipo`
//   "precio_unitario", "tabla_descuentos" or "fila_precio"), "fecha_pie", "vendedor_fecha",
//   "titulo", "marca_agua", "foto", "usado", "separadas" (glued words separated), "vinetas"
//   (hyphens made bullets).
//
// importes: `intactos` is the verdict: true only when every figure of the original stands in
// its place in the copy, but for those the cleaning's rules take out, and the copy shows no
// other. `cambiados`: the figures of the copy that the original does not have there, as the
// reader sees them. `quitados`: every figure of the original that the copy no longer shows.
// `quitados_por_la_limpieza`: those of them that a rule of the cleaning takes out. `faltan`:
// the others, which make the copy not intact. `detalle`: each figure of those lists,
// {"texto", "clase" (importe, porcentaje, fecha, medida, número), "estado" (cambiado, falta,
// quitado_por_la_limpieza), "zona"} and, for one the cleaning took out, `regla` and `subtipo`.
//
// Fails with a message for the user when either file is not a Word package, or when the two
// are not one quote and a copy of it.
Json compara(const fs::path& original, const fs::path& limpio);

}  // namespace nucleo::cambios
