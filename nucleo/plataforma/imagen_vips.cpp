#include "nucleo/plataforma/imagen.hpp"

#include <vips/vips.h>

#include <fstream>
#include <mutex>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/imagen_formato.hpp"
#include "nucleo/plataforma/modulo.hpp"

namespace nucleo::imagen {

namespace {

void inicia() {
  static std::once_flag hecho;
  std::call_once(hecho, [] {
    if (VIPS_INIT("quillora") != 0) throw Error("no se pudo iniciar la biblioteca de imágenes");
    // Each photo is opened once; a cache would keep decoded pixels alive and could hand back
    // a stale picture when a file is replaced under the same name.
    vips_cache_set_max(0);
    // The pipeline is bound by the decoder, which reads one line after another: more workers
    // than two only add their buffers (a 24-megapixel photo took twice the memory with 15
    // and was no faster).
    vips_concurrency_set(2);
    // The core prints nothing: the decoders' warnings would otherwise reach stderr.
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

// The resize compiles vector code for its vertical pass when it is built and frees it when the
// pipeline is released. liborc hands out and takes back that code's memory without a lock of its
// own, so two photos prepared at once could corrupt its free list (a crash every few hundred
// to thousand runs of eight threads). Both steps are short and happen on the calling thread: the
// building of the resize and the release of a pipeline take turns; the pixels do not.
std::mutex codigo_vectorial;

// libvips' own words are English and technical; the user gets ours. Its buffer is cleared so
// that the next failure does not carry this one's text.
void olvida_error() { vips_error_clear(); }

Imagen envuelve(VipsImage* im) {
  return Imagen{std::shared_ptr<void>(im, [](void* p) { g_object_unref(p); }), {}};
}

[[noreturn]] void falla_lectura(const std::string& nombre) {
  olvida_error();
  throw Error("la imagen «" + nombre + "» está dañada o incompleta y no se puede leer");
}

// One step of the pipeline: `op` fills `out` or fails with libvips' message.
template <class Op>
VipsImage* paso(VipsImage* in, Op op) {
  VipsImage* out = nullptr;
  if (op(in, &out) != 0) {
    olvida_error();
    throw Error("la imagen no se puede convertir para el documento");
  }
  return out;
}

// The first bytes of the file decide its loader.
Formato formato(const fs::path& ruta) {
  char c[16];
  std::ifstream f(ruta, std::ios::binary);
  f.read(c, sizeof c);
  return formato_de(std::string_view(c, static_cast<size_t>(f.gcount())));
}

// Opens the file with the loader of its format; nothing is decoded yet. A JPEG is decoded at
// 1/`reduccion` of its size.
VipsImage* carga(const fs::path& ruta, int reduccion = 1) {
  std::error_code ec;
  auto estado = fs::status(ruta, ec);
  if (!fs::exists(estado))
    throw fs::filesystem_error("no encuentro la foto", ruta,
                               ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  const std::string nombre = ruta.filename().string();
  Formato fmt = fs::is_regular_file(estado) ? formato(ruta) : Formato::ninguno;
  if (fmt == Formato::ninguno)
    throw Error("el archivo «" + nombre + "» no es una foto en un formato que conozca (JPEG, PNG, BMP, GIF o WebP)");

  const std::string f = ruta.string();
  VipsImage* im = nullptr;
  int r = -1;
  // Sequential access lets a large JPEG stream through the pipeline instead of being decoded
  // whole; a truncated file fails instead of coming out padded with grey.
  auto acc = VIPS_ACCESS_SEQUENTIAL;
  auto fallo = VIPS_FAIL_ON_TRUNCATED;
  switch (fmt) {
    case Formato::jpeg:
      r = vips_jpegload(f.c_str(), &im, "access", acc, "fail_on", fallo, "shrink", reduccion, nullptr);
      break;
    case Formato::png: r = vips_pngload(f.c_str(), &im, "access", acc, "fail_on", fallo, nullptr); break;
    case Formato::gif: r = vips_gifload(f.c_str(), &im, "access", acc, "fail_on", fallo, nullptr); break;
    case Formato::webp: r = vips_webpload(f.c_str(), &im, "access", acc, "fail_on", fallo, nullptr); break;
    case Formato::tiff: r = vips_tiffload(f.c_str(), &im, "access", acc, "fail_on", fallo, nullptr); break;
    case Formato::heif: r = vips_heifload(f.c_str(), &im, "access", acc, "fail_on", fallo, nullptr); break;
    case Formato::bmp: r = vips_magickload(f.c_str(), &im, "fail_on", fallo, nullptr); break;
    case Formato::ninguno: break;
  }
  if (r != 0 || !im) falla_lectura(nombre);
  return im;
}

}  // namespace

Imagen abre(const fs::path& ruta) {
  inicia();
  Imagen img = envuelve(carga(ruta));
  img.ruta = ruta;
  return img;
}

Tamano tamano(const Imagen& img) {
  VipsImage* im = static_cast<VipsImage*>(img.datos.get());
  int w = vips_image_get_width(im), h = vips_image_get_height(im);
  if (vips_image_get_orientation_swap(im)) std::swap(w, h);
  return {w, h};
}

Imagen prepara(const Imagen& img, Tamano destino) {
  if (destino.ancho < 1 || destino.alto < 1) throw Error("tamaño de imagen no válido");
  auto* abierta = static_cast<VipsImage*>(img.datos.get());
  const int orientacion = vips_image_get_orientation(abierta);
  const bool gira = vips_image_get_orientation_swap(abierta);
  // The size wanted of the picture as stored, before it is turned.
  const Tamano marco = gira ? Tamano{destino.alto, destino.ancho} : destino;
  // An opened file is read afresh: its loader streams the pixels once, top to bottom, a JPEG
  // scaled down by its decoder as far as the size wanted allows.
  std::shared_ptr<void> fuente =
      img.ruta.empty() ? img.datos
                       : envuelve(carga(img.ruta, reduccion_jpeg(abierta->Xsize, abierta->Ysize, marco))).datos;
  auto* origen = static_cast<VipsImage*>(fuente.get());
  const std::string nombre = img.ruta.empty() ? std::string("la imagen") : img.ruta.filename().string();

  // Every intermediate image is owned by `local` and released with it.
  VipsObject* local = VIPS_OBJECT(vips_image_new());
  struct Libera {
    VipsObject* o;
    ~Libera() {
      std::lock_guard turno(codigo_vectorial);
      g_object_unref(o);
    }
  } libera{local};
  auto guarda = [&](VipsImage* im) {
    vips_object_local(local, im);
    return im;
  };

  VipsImage* im = origen;

  // Colour: an embedded profile (a phone's Display P3, Adobe RGB, CMYK) is turned into sRGB,
  // since the profile itself is stripped on saving; without one, the usual conversion.
  VipsImage* srgb = nullptr;
  if (vips_image_get_typeof(im, VIPS_META_ICC_NAME) &&
      vips_icc_transform(im, &srgb, "srgb", "embedded", TRUE, "depth", 8, nullptr) == 0) {
    im = guarda(srgb);
  } else {
    vips_error_clear();
    if (vips_image_get_interpretation(im) != VIPS_INTERPRETATION_sRGB || im->BandFmt != VIPS_FORMAT_UCHAR)
      im = guarda(paso(im, [](VipsImage* i, VipsImage** o) {
        return vips_colourspace(i, o, VIPS_INTERPRETATION_sRGB, nullptr);
      }));
  }
  if (im->BandFmt != VIPS_FORMAT_UCHAR)
    im = guarda(paso(im, [](VipsImage* i, VipsImage** o) { return vips_cast_uchar(i, o, nullptr); }));

  // Transparency goes: transparent parts show the page's white, not whatever colour they hide.
  if (vips_image_hasalpha(im)) {
    im = guarda(paso(im, [](VipsImage* i, VipsImage** o) {
      VipsArrayDouble* blanco = vips_array_double_newv(3, 255.0, 255.0, 255.0);
      int r = vips_flatten(i, o, "background", blanco, nullptr);
      vips_area_unref(VIPS_AREA(blanco));
      return r;
    }));
    if (im->BandFmt != VIPS_FORMAT_UCHAR)
      im = guarda(paso(im, [](VipsImage* i, VipsImage** o) { return vips_cast_uchar(i, o, nullptr); }));
  }
  if (im->Bands > 3)
    im = guarda(paso(im, [](VipsImage* i, VipsImage** o) { return vips_extract_band(i, o, 0, "n", 3, nullptr); }));
  else if (im->Bands < 3)
    im = guarda(paso(im, [](VipsImage* i, VipsImage** o) {
      VipsImage* tres[3] = {i, i, i};
      return vips_bandjoin(tres, o, 3, nullptr);
    }));

  // Resizing comes before turning: a turn needs the whole picture in memory, and after the
  // resize that is a few megabytes instead of a phone photo's hundred.
  if (im->Xsize != marco.ancho || im->Ysize != marco.alto) {
    double hs = double(marco.ancho) / im->Xsize, vs = double(marco.alto) / im->Ysize;
    im = guarda(paso(im, [&](VipsImage* i, VipsImage** o) {
      std::lock_guard turno(codigo_vectorial);
      return vips_resize(i, o, hs, "vscale", vs, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    }));
    // libvips rounds each axis on its own; a one-pixel difference is trimmed or padded.
    if (im->Xsize != marco.ancho || im->Ysize != marco.alto)
      im = guarda(paso(im, [&](VipsImage* i, VipsImage** o) {
        return vips_embed(i, o, 0, 0, marco.ancho, marco.alto, "extend", VIPS_EXTEND_COPY, nullptr);
      }));
  }
  // Decoding happens here, so a damaged file fails here and names itself.
  auto en_memoria = [&](VipsImage* i) {
    VipsImage* m = vips_image_copy_memory(i);
    if (!m) falla_lectura(nombre);
    return guarda(m);
  };
  im = en_memoria(im);
  if (orientacion > 1) {
    vips_image_set_int(im, VIPS_META_ORIENTATION, orientacion);
    im = en_memoria(paso(im, [](VipsImage* i, VipsImage** o) { return vips_autorot(i, o, nullptr); }));
  }
  g_object_ref(im);
  return envuelve(im);
}

void guarda_jpeg(const Imagen& img, const fs::path& ruta, int calidad) {
  VipsImage* im = static_cast<VipsImage*>(img.datos.get());
  if (vips_jpegsave(im, ruta.string().c_str(), "Q", calidad, "strip", TRUE, "optimize_coding", TRUE, nullptr) != 0)
  {
    olvida_error();
    throw Error("no se pudo escribir la foto preparada en «" + ruta.string() + "»");
  }
}

std::string jpeg(const Imagen& img, int calidad) {
  VipsImage* im = static_cast<VipsImage*>(img.datos.get());
  void* buf = nullptr;
  size_t n = 0;
  if (vips_jpegsave_buffer(im, &buf, &n, "Q", calidad, "strip", TRUE, "optimize_coding", TRUE, nullptr) != 0)
  {
    olvida_error();
    throw Error("no se pudo preparar la vista previa de la foto");
  }
  std::string bytes(static_cast<const char*>(buf), n);
  g_free(buf);
  return bytes;
}

}  // namespace nucleo::imagen

// The module's one entry point: the table the program loads it for.
// It returns the table untyped: the program calls it through a pointer of exactly this type.
extern "C" __attribute__((visibility("default"))) const void* quillora_tabla_imagen() {
  namespace im = nucleo::imagen;
  using nucleo::modulo::Fallo;
  using nucleo::modulo::sin_excepciones;
  static const nucleo::modulo::TablaImagen tabla{
      nucleo::modulo::VERSION_TABLAS,
      sizeof(nucleo::modulo::TablaImagen),
      [](const std::filesystem::path& ruta, Fallo* f) { return sin_excepciones(f, [&] { return im::abre(ruta); }); },
      [](const im::Imagen& img, Fallo* f) { return sin_excepciones(f, [&] { return im::tamano(img); }); },
      [](const im::Imagen& img, im::Tamano destino, Fallo* f) {
        return sin_excepciones(f, [&] { return im::prepara(img, destino); });
      },
      [](const im::Imagen& img, const std::filesystem::path& ruta, int calidad, Fallo* f) {
        sin_excepciones(f, [&] { im::guarda_jpeg(img, ruta, calidad); });
      },
      [](const im::Imagen& img, int calidad, Fallo* f) {
        return sin_excepciones(f, [&] { return im::jpeg(img, calidad); });
      }};
  return &tabla;
}
