/*
 * Chooses and opens the backend, and builds on the operations of Almacen the answers that are the
 * same for both backends, such as the package to serve and the readiness check.
 */
#include <algorithm>
#include <system_error>

#include "nucleo/error.hpp"
#include "proveedor/almacen.hpp"

namespace proveedor {

std::unique_ptr<Almacen> abre(const std::filesystem::path& carpeta, const std::string& uri) {
  // A URI wins over a folder: with both given, PostgreSQL is opened and no folder is created.
  if (!uri.empty()) return abre_postgres(uri);
  if (carpeta.empty()) throw nucleo::Error("Falta la carpeta de datos (--datos) o la base PostgreSQL (--postgres).");
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec) throw nucleo::Error("No se pudo crear la carpeta de datos " + carpeta.string() + ": " + ec.message());
  return abre_sqlite(carpeta / FICHERO_SQLITE);
}

std::map<std::string, long long> Almacen::vigentes() {
  std::map<std::string, long long> r;
  for (const auto& [marca, versiones] : en_servicio())
    for (const auto& v : versiones)
      if (v.parte >= PARTE_COMPLETA) r[marca] = std::max(r[marca], v.version);
  return r;
}

std::optional<Publicado> Almacen::mas_nuevo(const std::string& marca) {
  auto v = vigentes();
  auto it = v.find(marca);
  if (it == v.end()) return std::nullopt;
  return paquete(marca, it->second);
}

bool Almacen::listo() {
  try {
    // An older and a newer schema both count as not ready.
    return version_esquema() == VERSION_ESQUEMA;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace proveedor
