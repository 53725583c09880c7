#pragma once
#include <optional>
#include <string>
#include <vector>

#include "nucleo/tipos.hpp"

// The change counters of a cleaning turned into short phrases for the salesperson.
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

}  // namespace resumen
