#include "proveedor/admin.hpp"

namespace proveedor::admin {

namespace {
const char* const TEXTO = "text/plain; charset=utf-8";
const char* const PROMETHEUS = "text/plain; version=0.0.4; charset=utf-8";
}  // namespace

std::optional<Respuesta> atiende(std::string_view camino, Almacen& almacen, const Metricas& metricas,
                                 const Diccionario& diccionario) {
  if (camino == "/salud") return Respuesta{200, TEXTO, "vivo\n"};
  if (camino == "/listo") {
    if (almacen.listo()) return Respuesta{200, TEXTO, "listo\n"};
    return Respuesta{503, TEXTO, "la base de datos no responde o su esquema no es el de este programa\n"};
  }
  if (camino == "/metricas") return Respuesta{200, PROMETHEUS, metricas.texto(diccionario.versiones())};
  return std::nullopt;
}

}  // namespace proveedor::admin
