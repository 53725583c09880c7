#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proveedor/almacen.hpp"
#include "proveedor/diccionario.hpp"
#include "proveedor/metricas.hpp"
#include "proveedor/sonda.hpp"

// The operator's routes, served on their own address and never on the public one:
// GET /salud (the process answers), /listo (reports can be stored now) and /metricas
// (Prometheus text format). On an address other machines can reach, only with a token.
namespace proveedor::admin {

struct Respuesta {
  int estado = 200;
  std::string tipo;
  std::string cuerpo;
  std::vector<std::pair<std::string, std::string>> cabeceras;
};

// What the routes read. `clave` empty: no token asked (a loopback address).
struct Contexto {
  Almacen& almacen;
  const Metricas& metricas;
  const Diccionario& diccionario;
  const Sonda& sonda;
  const std::string& clave;
};

// The answer to a GET of `camino` with that Authorization header, or nothing when it is not
// one of these routes.
std::optional<Respuesta> atiende(std::string_view camino, std::string_view autorizacion, const Contexto& c);

// Whether the server would listen on a loopback address only for `anfitrion` (the address
// it binds is the first one the name gives, as the HTTP layer takes it).
bool es_local(const std::string& anfitrion);

// Refuses (nucleo::Error, in Spanish) an admin address others can reach unless the operator
// asked for it with `publico` and set a token.
void comprueba_direccion(const std::string& anfitrion, bool publico, const std::string& clave);

// The token in a file the operator made: its first line, without surrounding blanks; at least
// 16 characters. Throws nucleo::Error.
std::string lee_clave(const std::filesystem::path& fichero);

// Whether an Authorization header carries this token as "Bearer <token>", compared in time
// that does not depend on where they differ.
bool autorizado(std::string_view cabecera, const std::string& clave);

}  // namespace proveedor::admin
