#pragma once
#include <initializer_list>
#include <string_view>

#include "nucleo/plataforma/imagen.hpp"

// The photo formats both image backends accept, told by the file's first bytes, never by its
// extension, and only among photo formats: no loader for SVG, PDF or the like is ever picked
// for a file a user chose as a photo. Inline, so the late-loaded image module needs nothing else.
namespace nucleo::imagen {

enum class Formato { ninguno, jpeg, png, gif, webp, bmp, tiff, heif };

// `cabecera`: the file's first bytes (16 are enough).
inline Formato formato_de(std::string_view c) {
  auto es = [&](size_t desde, std::string_view s) { return c.size() >= desde + s.size() && c.substr(desde, s.size()) == s; };
  if (es(0, "\xFF\xD8\xFF")) return Formato::jpeg;
  if (es(0, "\x89PNG\r\n\x1a\n")) return Formato::png;
  if (es(0, "GIF87a") || es(0, "GIF89a")) return Formato::gif;
  if (es(0, "RIFF") && es(8, "WEBP")) return Formato::webp;
  if (es(0, "BM")) return Formato::bmp;
  if (es(0, std::string_view("II*\0", 4)) || es(0, std::string_view("MM\0*", 4))) return Formato::tiff;
  if (es(4, "ftyp")) {
    for (std::string_view marca : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif"})
      if (es(8, marca)) return Formato::heif;
  }
  return Formato::ninguno;
}

// The JPEG decoders scale down by 2, 4 or 8 while decoding, for a fraction of the work of decoding
// every pixel: the largest of those that still leaves at least `marco` pixels on each side of a
// picture stored `ancho` x `alto` (a scaled side is rounded up), 1 when none does.
inline int reduccion_jpeg(int ancho, int alto, Tamano marco) {
  for (int r : {8, 4, 2})
    if ((ancho + r - 1) / r >= marco.ancho && (alto + r - 1) / r >= marco.alto) return r;
  return 1;
}

}  // namespace nucleo::imagen
