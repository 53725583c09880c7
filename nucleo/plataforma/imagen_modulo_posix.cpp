/*
 * Forwards the photo functions to a table of function pointers taken from a shared library. Each
 * one fetches the table through `tabla` inside the lambda it gives to `modulo::llama`, and passes
 * on the `Fallo` it receives there as the table function's last argument.
 */
#include "nucleo/error.hpp"
#include "nucleo/plataforma/imagen.hpp"
#include "nucleo/plataforma/modulo.hpp"

// Photos go to the libvips backend, loaded the first time a photo is needed.
namespace nucleo::imagen {

namespace {

const modulo::TablaImagen& tabla() {
  modulo::Carga c =
      modulo::carga("quillora-imagen.so", modulo::SIMBOLO_IMAGEN, sizeof(modulo::TablaImagen), "módulo de imágenes");
  // A null table means the load failed; `motivo` adds the loader's reason to the message.
  if (!c.tabla) throw Error("no puedo preparar fotos: " + c.motivo);
  return *static_cast<const modulo::TablaImagen*>(c.tabla);
}

}  // namespace

Imagen abre(const fs::path& ruta) {
  return modulo::llama([&](modulo::Fallo* f) { return tabla().abre(ruta, f); });
}
Tamano tamano(const Imagen& img) {
  return modulo::llama([&](modulo::Fallo* f) { return tabla().tamano_de(img, f); });
}
Imagen prepara(const Imagen& img, Tamano destino) {
  return modulo::llama([&](modulo::Fallo* f) { return tabla().prepara(img, destino, f); });
}
void guarda_jpeg(const Imagen& img, const fs::path& ruta, int calidad) {
  modulo::llama([&](modulo::Fallo* f) { tabla().guarda_jpeg(img, ruta, calidad, f); });
}
std::string jpeg(const Imagen& img, int calidad) {
  return modulo::llama([&](modulo::Fallo* f) { return tabla().jpeg(img, calidad, f); });
}

}  // namespace nucleo::imagen
