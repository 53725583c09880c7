#pragma once
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nucleo/plataforma/json.hpp"

namespace nucleo {

// Change counters of one cleaning; a counter never bumped reads 0.
using Contadores = std::map<std::string, long>;

// Word -> count as one list gives it: a layer file, or the words counted in documents.
using Palabras = std::unordered_map<std::string, long>;

namespace vocabulario {
struct Tabla;  // one layer in its compiled form (nucleo/vocabulario_compilado.hpp)
}

// The vocabulary: the layers merged by adding their counts. Each layer is looked up in place
// in its compiled form, so nothing is built at load. A word is known when its lower-case form
// has a count above 0; the size is the number of distinct entries over all layers.
class Vocabulario {
 public:
  using Capas = std::vector<std::shared_ptr<const vocabulario::Tabla>>;

  Vocabulario() = default;
  Vocabulario(const Palabras& palabras);  // a vocabulary of one layer
  Vocabulario(std::initializer_list<Palabras::value_type> palabras) : Vocabulario(Palabras(palabras)) {}
  // The layers, lowest first, and the number of distinct entries over them.
  Vocabulario(Capas capas, size_t tamano) : capas_(std::move(capas)), tamano_(tamano) {}

  // The summed count of `palabra` exactly as given; 0 when no layer holds it.
  long cuenta(std::string_view palabra) const;
  size_t size() const { return tamano_; }
  bool empty() const { return tamano_ == 0; }
  // Every entry with its summed count.
  Palabras entradas() const;
  const Capas& capas() const { return capas_; }

 private:
  Capas capas_;
  size_t tamano_ = 0;
};

using Json = json::Json;

inline bool conocida(const Vocabulario& v, std::string_view minuscula) { return v.cuenta(minuscula) > 0; }

inline void suma(Contadores& a, const Contadores& b) {
  for (const auto& [k, n] : b) a[k] += n;
}

}  // namespace nucleo
