#pragma once
#include <cstddef>

// Tables of the text layer (texto_datos.cpp is generated; see tools/genera_texto_datos.cpp).
namespace nucleo::texto::datos {

struct Tramo {  // inclusive
  char32_t desde, hasta;
};

// Every code point from `desde` to `hasta` at a multiple of `paso` from `desde` maps to itself
// plus `delta`; the ones in between map to themselves.
struct Corrida {
  char32_t desde, hasta;
  int delta;
  int paso;
};

// A code point that maps to two or three (the rest are zero).
struct Multiple {
  char32_t de;
  char32_t a[3];
};

extern const char* const VERSION_UNICODE;

extern const Corrida MINUSCULAS[];
extern const size_t MINUSCULAS_N;
extern const Multiple MINUSCULAS_MULTIPLES[];
extern const size_t MINUSCULAS_MULTIPLES_N;
extern const Corrida MAYUSCULAS[];
extern const size_t MAYUSCULAS_N;
extern const Multiple MAYUSCULAS_MULTIPLES[];
extern const size_t MAYUSCULAS_MULTIPLES_N;

extern const Tramo CON_CAJA[];  // Cased
extern const size_t CON_CAJA_N;
extern const Tramo IGNORADOS[];  // Case_Ignorable
extern const size_t IGNORADOS_N;
extern const Tramo DIGITOS[];  // Nd
extern const size_t DIGITOS_N;

}  // namespace nucleo::texto::datos
