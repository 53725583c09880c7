// PROVISIONAL (see provisional-windows/README.md): no photos yet; every call refuses.
#include "nucleo/error.hpp"
#include "nucleo/plataforma/imagen.hpp"

namespace nucleo::imagen {

namespace {
[[noreturn]] void no_disponible() { throw Error("Las fotos aún no funcionan en esta versión para Windows."); }
}  // namespace

Imagen abre(const fs::path&) { no_disponible(); }
Tamano tamano(const Imagen&) { no_disponible(); }
Imagen prepara(const Imagen&, Tamano) { no_disponible(); }
void guarda_jpeg(const Imagen&, const fs::path&, int) { no_disponible(); }
std::string jpeg(const Imagen&, int) { no_disponible(); }

}  // namespace nucleo::imagen
