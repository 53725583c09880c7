#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nucleo/plataforma/http.hpp"
#include "nucleo/plataforma/imagen.hpp"

// Where a system library is heavy and seldom needed (libcurl, libvips), its backend lives in a
// module of our own that is loaded the first time it is used: a cleaning or an analysis then
// starts without them. Each module hands over one table of entry points.
namespace nucleo::modulo {

namespace fs = std::filesystem;

// Bumped whenever a table changes shape, so an old module is refused instead of called.
inline constexpr uint32_t VERSION_TABLAS = 1;

struct TablaHttp {
  uint32_t version;
  uint32_t tamano;  // sizeof the table as the module was built
  http::Respuesta (*intercambia)(const std::string& url, const std::string_view* cuerpo_post, long espera);
};

struct TablaImagen {
  uint32_t version;
  uint32_t tamano;
  imagen::Imagen (*abre)(const fs::path& ruta);
  imagen::Tamano (*tamano_de)(const imagen::Imagen& img);
  imagen::Imagen (*prepara)(const imagen::Imagen& img, imagen::Tamano destino);
  void (*guarda_jpeg)(const imagen::Imagen& img, const fs::path& ruta, int calidad);
  std::string (*jpeg)(const imagen::Imagen& img, int calidad);
};

// The names the modules export their table under.
inline constexpr const char* SIMBOLO_HTTP = "quillora_tabla_http";
inline constexpr const char* SIMBOLO_IMAGEN = "quillora_tabla_imagen";

// What a load gives: the table, or why there is none (a Spanish sentence without final stop).
struct Carga {
  const void* tabla = nullptr;
  std::string motivo;
};

// Loads `archivo` ("quillora-imagen.so") once per process, from beside the program or from the
// installed layout (<prefijo>/lib/quillora), and checks its table. `que` names the module for
// the messages ("módulo de imágenes"). Never throws.
Carga carga(const std::string& archivo, const char* simbolo, uint32_t tamano, const char* que);

// Test seam: look for modules only in `carpeta`, without keeping what is found; empty undoes it.
void busca_solo_en(const fs::path& carpeta);

}  // namespace nucleo::modulo
