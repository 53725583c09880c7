#pragma once
#include <cstdint>
#include <vector>

// Lanczos3 resampling of 8-bit pictures, for the image backends that have none of their own.
namespace nucleo::imagen {

// `pixeles` holds alto rows of ancho pixels of `canales` interleaved samples each; the result
// is exactly nuevo_ancho x nuevo_alto in the same layout.
std::vector<uint8_t> lanczos3(const std::vector<uint8_t>& pixeles, int ancho, int alto, int canales, int nuevo_ancho,
                              int nuevo_alto);

}  // namespace nucleo::imagen
