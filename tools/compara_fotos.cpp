// compara-fotos A.jpg B.jpg
//     Size, mean absolute error, PSNR and largest difference of two pictures of one photo,
//     and the sharpness of each (mean gradient magnitude, the length of the step to the next
//     pixel right and down, over the three channels).
// compara-fotos --remuestreo FOTO ANCHO ALTO
//     The same figures for our Lanczos3 against libvips' on the same decoded pixels.
//
// Linux only (libvips reads the files).
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nucleo/plataforma/lanczos.hpp"

namespace {

// Pixels are packed by rows without padding, three bytes each: with ancho 10, pixel (2, 1) starts
// at byte (1 * 10 + 2) * 3 = 36.
struct Foto {
  int ancho = 0, alto = 0;
  std::vector<uint8_t> rgb;
};

// Converts to sRGB first, then keeps the first three bands, which drops any alpha, and casts to 8
// bits. The caller still owns `im`. A failure in these steps ends the program with status 2.
Foto de(VipsImage* im) {
  VipsImage *srgb = nullptr, *tres = nullptr, *u = nullptr;
  if (vips_colourspace(im, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) ||
      vips_extract_band(srgb, &tres, 0, "n", 3, nullptr) || vips_cast_uchar(tres, &u, nullptr)) {
    std::fprintf(stderr, "%s\n", vips_error_buffer());
    std::exit(2);
  }
  size_t n = 0;
  // The libvips operations are lazy, so the pixels are computed here, into a buffer that is ours
  // to free.
  auto* m = static_cast<uint8_t*>(vips_image_write_to_memory(u, &n));
  Foto f{u->Xsize, u->Ysize, std::vector<uint8_t>(m, m + n)};
  g_free(m);
  g_object_unref(u);
  g_object_unref(tres);
  g_object_unref(srgb);
  return f;
}

Foto carga(const char* ruta) {
  VipsImage* im = vips_image_new_from_file(ruta, nullptr);
  if (!im) {
    std::fprintf(stderr, "%s\n", vips_error_buffer());
    std::exit(2);
  }
  Foto f = de(im);
  g_object_unref(im);
  return f;
}

double nitidez(const Foto& f) {
  double s = 0;
  long n = 0;
  // The last row and column have no neighbour below or to the right, so they are not measured; a
  // picture one pixel wide or high leaves n at 0 and scores 0.
  for (int y = 0; y + 1 < f.alto; ++y)
    for (int x = 0; x + 1 < f.ancho; ++x)
      for (int c = 0; c < 3; ++c) {
        const double v = f.rgb[(size_t(y) * f.ancho + x) * 3 + c];
        const double gx = f.rgb[(size_t(y) * f.ancho + x + 1) * 3 + c] - v;
        const double gy = f.rgb[(size_t(y + 1) * f.ancho + x) * 3 + c] - v;
        // A step of 3 to the right and 4 down adds 5.
        s += std::sqrt(gx * gx + gy * gy);
        ++n;
      }
  return n ? s / n : 0;
}

int compara(const Foto& a, const Foto& b) {
  // The loop below walks both buffers with one index, so it needs equal sizes.
  if (a.ancho != b.ancho || a.alto != b.alto) {
    std::printf("tamaño distinto: %dx%d y %dx%d\n", a.ancho, a.alto, b.ancho, b.alto);
    return 1;
  }
  double mae = 0, mse = 0;
  int maximo = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    mae += d;
    mse += double(d) * d;
    maximo = std::max(maximo, d);
  }
  mae /= double(a.rgb.size());
  mse /= double(a.rgb.size());
  const double na = nitidez(a), nb = nitidez(b);
  // Equal pictures would divide by zero, so 99.0 stands in for an infinite PSNR. A difference of 5
  // in every byte gives mse 25 and 34.2 dB. The percentage is relative to the first picture: 4.0
  // against 5.0 prints +25.0.
  std::printf("%dx%d  error medio %.2f  PSNR %.1f dB  máximo %d  nitidez %.3f / %.3f (%+.1f %%)\n", a.ancho, a.alto, mae,
              mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), maximo, na, nb, 100 * (nb / na - 1));
  return 0;
}

}  // namespace

// Exit status: 0 when the figures were printed, however large the differences; 1 when the sizes
// differ; 2 for wrong usage or a libvips failure.
int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 2;
  if (argc == 5 && std::string(argv[1]) == "--remuestreo") {
    const int ancho = std::atoi(argv[3]), alto = std::atoi(argv[4]);
    VipsImage* im = vips_image_new_from_file(argv[2], nullptr);
    if (!im) {
      std::fprintf(stderr, "%s\n", vips_error_buffer());
      return 2;
    }
    Foto origen = de(im);
    g_object_unref(im);
    // Both resamplers start from these same 8-bit sRGB pixels, so decoding and colour conversion
    // cannot add to the difference.
    VipsImage* u = vips_image_new_from_memory_copy(origen.rgb.data(), origen.rgb.size(), origen.ancho, origen.alto, 3,
                                                   VIPS_FORMAT_UCHAR);
    VipsImage *r = nullptr, *e = nullptr;
    // Each axis has its own scale, so the proportions may change. The embed then fixes the size at
    // exactly ancho x alto, repeating edge pixels if the resize comes out short.
    if (!u ||
        vips_resize(u, &r, double(ancho) / origen.ancho, "vscale", double(alto) / origen.alto, "kernel",
                    VIPS_KERNEL_LANCZOS3, nullptr) ||
        vips_embed(r, &e, 0, 0, ancho, alto, "extend", VIPS_EXTEND_COPY, nullptr)) {
      std::fprintf(stderr, "%s\n", vips_error_buffer());
      return 2;
    }
    size_t n = 0;
    auto* m = static_cast<uint8_t*>(vips_image_write_to_memory(e, &n));
    Foto suya{ancho, alto, std::vector<uint8_t>(m, m + n)};
    g_free(m);
    g_object_unref(e);
    g_object_unref(r);
    g_object_unref(u);
    Foto nuestra{ancho, alto, nucleo::imagen::lanczos3(origen.rgb, origen.ancho, origen.alto, 3, ancho, alto)};
    // libvips goes first, so a positive percentage means that our result is the sharper one.
    return compara(suya, nuestra);
  }
  if (argc != 3) {
    std::fprintf(stderr, "Uso: compara-fotos A.jpg B.jpg\n     compara-fotos --remuestreo FOTO ANCHO ALTO\n");
    return 2;
  }
  return compara(carga(argv[1]), carga(argv[2]));
}
