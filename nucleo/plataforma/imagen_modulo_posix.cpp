#include "nucleo/error.hpp"
#include "nucleo/plataforma/imagen.hpp"
#include "nucleo/plataforma/modulo.hpp"

// Photos go to the libvips backend, loaded the first time a photo is needed.
namespace nucleo::imagen {

namespace {

const modulo::TablaImagen& tabla() {
  modulo::Carga c =
      modulo::carga("quillora-imagen.so", modulo::SIMBOLO_IMAGEN, sizeof(modulo::TablaImagen), "módulo de imágenes");
  if (!c.tabla) throw Error("no puedo preparar fotos: " + c.motivo);
  return *static_cast<const modulo::TablaImagen*>(c.tabla);
}

}  // namespace

Imagen abre(const fs::path& ruta) { return tabla().abre(ruta); }
Tamano tamano(const Imagen& img) { return tabla().tamano_de(img); }
Imagen prepara(const Imagen& img, Tamano destino) { return tabla().prepara(img, destino); }
void guarda_jpeg(const Imagen& img, const fs::path& ruta, int calidad) { tabla().guarda_jpeg(img, ruta, calidad); }
std::string jpeg(const Imagen& img, int calidad) { return tabla().jpeg(img, calidad); }

}  // namespace nucleo::imagen
