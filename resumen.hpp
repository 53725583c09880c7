#pragma once
#include <optional>
#include <string>
#include <vector>

#include "nucleo/tipos.hpp"

// The change counters of a cleaning turned into short phrases for the salesperson, and the
// changes read from the copy turned into the salesperson's checklist.
namespace resumen {

struct Grupo {
  std::string frase;
  std::vector<std::string> contadores;  // added up
  bool si_o_no;                         // a fact, shown without a number
  bool rutina;                          // a fix made every time: the second group
};

// 17 rows: the first 7 vary from quote to quote, the other 10 are made every time.
extern const std::vector<Grupo> GRUPOS;

// Phrases in the order of GRUPOS for the rows whose sum is not 0. `de_siempre` false gives only
// the first group, true only the second, absent every row.
std::vector<std::string> agrupa(const nucleo::Contadores& contadores, std::optional<bool> de_siempre = std::nullopt);

// ---- The checklist of changes -----------------------------------------------------------------

// The groups of the checklist, in the order of the summary: {clave, titulo}.
struct Apartado {
  const char* clave;
  const char* titulo;
};
extern const std::vector<Apartado> APARTADOS;

// The group of one change entry (as nucleo::cambios::compara lists them): its `regla` when it
// has one, else what its zone, its kind and its words show. One of APARTADOS' keys.
std::string apartado_de(const nucleo::Json& entrada);

// The change entries as a checklist: the groups that have entries, in APARTADOS' order, each
// {"clave", "titulo", "entradas"}. Each entry is one plain sentence (`frase`, and `detalle` when
// there is more to say) with what the reader sees: `antes` and `despues` as texts (line breaks
// as "\n"), or, for a table row, `celdas` [{"antes", "despues", "queda"}] (`queda`: a cell with
// an amount that stays as it was).
nucleo::Json lista_de_cambios(const nucleo::Json& cambios);

}  // namespace resumen
