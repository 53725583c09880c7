#pragma once
#include <map>
#include <string>
#include <unordered_map>

#include "nucleo/plataforma/json.hpp"

namespace nucleo {

// Change counters of one cleaning; a counter never bumped reads 0.
using Contadores = std::map<std::string, long>;

// Word -> count, merged from the vocabulary layers. A word is known when its
// lower-case form has a count above 0.
using Vocabulario = std::unordered_map<std::string, long>;

using Json = json::Json;

inline bool conocida(const Vocabulario& v, const std::string& minuscula) {
  auto it = v.find(minuscula);
  return it != v.end() && it->second > 0;
}

inline void suma(Contadores& a, const Contadores& b) {
  for (const auto& [k, n] : b) a[k] += n;
}

}  // namespace nucleo
