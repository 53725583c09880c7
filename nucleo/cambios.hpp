#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/tipos.hpp"

// What the cleaning changed, read from the two packages themselves: the quote and its cleaned
// copy are compared block by block (paragraphs, table rows, pictures, watermarks of the main
// part, the headers and the footers), then word by word where a block changed. The amounts are
// checked on the output, whatever wrote it: every amount of the copy must stand in the original.
namespace nucleo::cambios {

namespace fs = std::filesystem;

// An amount found in a text: `clave` is the number as written (sign, digits and separators),
// what two amounts must share to be the same; `texto` is what the user reads ("1.234,56 €").
struct Importe {
  std::string clave;
  std::string texto;
  bool operator==(const Importe&) const = default;
};

// The amounts of a text: every number with a decimal comma or with dots between its digits
// (1.234,56 · 21,00 · 5.200 · 58400,00), with the sign written before it and the unit after it
// (€, %, "l €"). A number without separators (412, 2025) is no amount.
std::vector<Importe> importes(std::string_view texto);

// {"cambios": [entrada...], "importes": {"intactos", "quitados", "cambiados"}}. Each entrada:
// `zona` (portada, carta, datos, precios, ficha, usados, documento, cabecera, pie), `tipo`
// (texto_cambiado, parrafo_quitado, parrafo_nuevo, fila_quitada, fila_nueva, tabla_quitada,
// foto_nueva, imagen_quitada, imagen_nueva, usado_nuevo, marca_agua_quitada), `antes`,
// `despues` and `marcas`, the words in order, each {"marca": igual|quitado|añadido, "texto"}.
// Fails with a message for the user when either file is not a Word package, or when the two
// are not one quote and a copy of it.
Json compara(const fs::path& original, const fs::path& limpio);

}  // namespace nucleo::cambios
