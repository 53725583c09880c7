// prepara-foto ORIGEN SALIDA ANCHO ALTO [ORIGEN SALIDA ANCHO ALTO ...]
//
// Prepares photos through this system's image backend as the cover photo is prepared
// (upright, sRGB, white under transparency, Lanczos3 to exactly ANCHO x ALTO, JPEG of quality
// QUILLORA_CALIDAD or 85, no metadata). ANCHO 0 keeps the upright size. With compara-fotos it
// shows that the backends of the two systems give the same picture.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/imagen.hpp"
#include "nucleo/plataforma/sistema.hpp"

int main(int argc, char** argv) {
  using namespace nucleo;
  const std::vector<std::string> args = sistema::argumentos(argc, argv);
  const std::string calidad = sistema::entorno("QUILLORA_CALIDAD");
  int fallos = 0;
  for (size_t i = 1; i + 3 < args.size(); i += 4) {
    try {
      const auto t0 = std::chrono::steady_clock::now();
      imagen::Imagen img = imagen::abre(ficheros::ruta_de(args[i]));
      imagen::Tamano t = imagen::tamano(img);
      imagen::Tamano d{std::stoi(args[i + 2]), std::stoi(args[i + 3])};
      if (d.ancho == 0) d = t;
      imagen::guarda_jpeg(imagen::prepara(img, d), ficheros::ruta_de(args[i + 1]),
                          calidad.empty() ? 85 : std::stoi(calidad));
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%s: %dx%d -> %dx%d, %.0f ms\n", args[i].c_str(), t.ancho, t.alto, d.ancho, d.alto, ms);
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", args[i].c_str(), e.what());
      ++fallos;
    }
  }
  return fallos ? 1 : 0;
}
