#pragma once
// The figures of a text: every number the reader sees, with its sign, decimal mark, grouping
// and the unit or currency written next to it. A number and its unit are one figure.
#include <string>
#include <string_view>
#include <vector>

namespace nucleo::cambios {

// `clave` is what two figures must share to be the same: the number as written (grouping
// spaces of any kind taken as one), its sign, and the units before and after it. `texto` is
// what the reader sees ("1.234,56 €", "IVA 21 %" gives "21 %"). `clase` names it: "importe"
// (a currency next to it), "porcentaje", "fecha", "medida" (a unit of a technical sheet),
// "número" otherwise (part numbers, phone numbers, counts).
struct Importe {
  std::string clave;
  std::string texto;
  std::string clase;
  bool operator==(const Importe&) const = default;
};

std::vector<Importe> importes(std::string_view texto);

}  // namespace nucleo::cambios
