#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

// Files read in place: a read-only mapping of a whole file, and the identity of a file (what
// changes whenever it is replaced or rewritten), one backend per system.
namespace nucleo::mapeo {

namespace fs = std::filesystem;

// Device (volume), file number, size in bytes and last write time (nanoseconds; 100 ns ticks
// on Windows). Every writer of our files replaces them through a rename, which changes the
// file number as well.
struct Identidad {
  uint64_t dispositivo = 0;
  uint64_t nodo = 0;
  uint64_t tamano = 0;
  uint64_t tiempo = 0;
  bool operator==(const Identidad&) const = default;
};

// The identity of the file at `ruta`; nothing when no file is there.
std::optional<Identidad> identidad(const fs::path& ruta);

// A whole file mapped read-only, with the identity of the very file mapped.
struct Proyeccion {
  const char* datos = nullptr;
  size_t largo = 0;
  Identidad id;
  std::string_view bytes() const { return {datos, largo}; }
  Proyeccion() = default;
  Proyeccion(const Proyeccion&) = delete;
  Proyeccion& operator=(const Proyeccion&) = delete;
  ~Proyeccion();
};

// Maps the file at `ruta`; nothing when no file is there. Any other failure is a
// std::filesystem::filesystem_error. `entera`: every page will be read soon, so the system
// may set them all up at once.
std::shared_ptr<const Proyeccion> proyecta(const fs::path& ruta, bool entera = true);

// Writes `bytes` to a new file of a name of its own beside `ruta` and renames it over `ruta`
// (through the file layer's test seam), so that several writers at once never share a
// temporary file. A failure leaves `ruta` as it was and removes the temporary file.
void reemplaza(const fs::path& ruta, std::string_view bytes);

}  // namespace nucleo::mapeo
