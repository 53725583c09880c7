#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "proveedor/almacen.hpp"
#include "proveedor/diccionario.hpp"
#include "proveedor/metricas.hpp"

// The operator's routes, served on their own address and never on the public one:
// GET /salud (the process answers), /listo (the store answers and its schema is current) and
// /metricas (Prometheus text format).
namespace proveedor::admin {

struct Respuesta {
  int estado = 200;
  std::string tipo;
  std::string cuerpo;
};

// The answer to a GET of `camino`, or nothing when it is not one of these routes.
std::optional<Respuesta> atiende(std::string_view camino, Almacen& almacen, const Metricas& metricas,
                                 const Diccionario& diccionario);

}  // namespace proveedor::admin
