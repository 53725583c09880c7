#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "proveedor/almacen.hpp"

// What the usage reports say, for the vendor: activity, program versions and the pieces the
// vocabulary does not know yet, ranked by how many installations met them.
namespace proveedor::informe {

struct Pieza {
  std::string pieza;  // lower case: the form the vocabulary looks up
  long long instalaciones = 0;
  long long veces = 0;  // reports that held it
};

struct Resumen {
  long long informes = 0, instalaciones = 0, documentos = 0, minutos = 0;
  std::vector<DatosInforme::Version> versiones;  // most installations first
  std::vector<Pieza> piezas;
};

// Reports received from `desde` on (seconds since the epoch); at most `limite` pieces (0: all).
// Pieces whose lower-case form is a word of a published list are left out.
Resumen resume(Almacen& almacen, long long desde, std::size_t limite);

// A date YYYY-MM-DD as the first second of that day in UTC. Throws nucleo::Error.
long long lee_fecha(const std::string& fecha);

std::string como_texto(const Resumen& r, const std::string& desde);
// The pieces as a vocabulary file (word, TAB, times seen), for review and quillora-firmar.
std::string como_lista(const Resumen& r);

}  // namespace proveedor::informe
