#pragma once
#include <filesystem>
#include <memory>
#include <string>

// Photos, on the system's image library (one backend file per system). An opened Imagen
// holds only the file's header: its pixels are decoded by `prepara`, each time it is called,
// so a truncated file fails there. A prepared Imagen holds its pixels in memory. The library
// is started once per process; every function may be called from any thread.
namespace nucleo::imagen {

namespace fs = std::filesystem;

struct Tamano {
  int ancho = 0;
  int alto = 0;
  bool operator==(const Tamano&) const = default;
};

struct Imagen {
  std::shared_ptr<void> datos;  // the backend's own picture
  fs::path ruta;  // the file an opened image comes from; empty once prepared
};

// Opens a photo: JPEG, PNG, GIF, WebP, BMP, TIFF or HEIF. A missing file is a
// std::filesystem::filesystem_error; anything else that cannot be opened is nucleo::Error.
Imagen abre(const fs::path& ruta);

// Size of the picture as it stands once turned by its EXIF orientation.
Tamano tamano(const Imagen& img);

// The picture upright, in 8-bit RGB with transparent parts on white, resized with Lanczos3
// to exactly `destino` (the upright size means no resampling).
Imagen prepara(const Imagen& img, Tamano destino);

// JPEG at `calidad` (1 to 100) with no metadata at all: no EXIF (a phone's GPS position), no
// XMP, no ICC profile, no orientation tag.
void guarda_jpeg(const Imagen& img, const fs::path& ruta, int calidad);
std::string jpeg(const Imagen& img, int calidad);

}  // namespace nucleo::imagen
