#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "nucleo/tipos.hpp"

// The product photo on the cover of a cleaned quote, and the small preview the window shows.
namespace nucleo::foto {

namespace fs = std::filesystem;

inline constexpr double ANCHO_CM = 15.0;            // width of the photo in the document
inline constexpr int LADO_MAXIMO = 1600;            // largest width of the prepared photo, px
inline constexpr int CALIDAD = 85;                  // JPEG quality of the prepared photo
inline constexpr int AIRE_ANTES = 3;                // empty paragraphs between logo and photo
inline constexpr int AIRE_DESPUES = 2;              // empty paragraphs after the photo
inline constexpr int AIRE_MINIMO = 1;               // fewest kept on either side when reducing
inline constexpr double ALTO_REFERENCIA_CM = 11.58;  // photo height that fits with 3 and 2
inline constexpr double ALTO_VACIO_CM = 0.8;        // height of one empty paragraph
inline constexpr std::string_view SIN_LOGOTIPO = "no encuentro el logotipo de la portada";
inline constexpr int ANCHO_MINIATURA = 260;
inline constexpr int CALIDAD_MINIATURA = 80;

struct FotoPreparada {
  fs::path ruta;  // a new temporary JPEG; the caller deletes it
  int ancho = 0;
  int alto = 0;
};

// The photo upright, in RGB, at most LADO_MAXIMO wide, as a JPEG of quality CALIDAD without
// metadata. Nothing is left on disk when it fails.
FotoPreparada prepara_foto(const fs::path& ruta_foto);

// Height in cm of a picture of ancho_px by alto_px shown ancho_cm wide.
double alto_cm(long ancho_px, long alto_px, double ancho_cm = ANCHO_CM);

// Puts the photo on the cover of the cleaned copy and rewrites it. Counters: vacios_quitados,
// hueco_insuficiente, foto_insertada, foto_alto_mm. On failure the cleaned copy is untouched.
Contadores inserta(const fs::path& ruta_docx, const fs::path& ruta_foto);

// "data:image/jpeg;base64,..." of the photo upright, at most `ancho` wide, quality 80.
std::string miniatura(const fs::path& ruta_foto, int ancho = ANCHO_MINIATURA);

}  // namespace nucleo::foto
