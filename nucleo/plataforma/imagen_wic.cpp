#include "nucleo/plataforma/imagen.hpp"

#include <windows.h>
#include <objidl.h>
#include <propidl.h>
#include <wincodec.h>

#define CMS_NO_REGISTER_KEYWORD 1  // C++17 has no `register`
#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <system_error>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/imagen_formato.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/lanczos.hpp"

// Photos on the Windows Imaging Component. WIC decodes and encodes; the colour conversion to
// sRGB is done here with lcms2 from the photo's own ICC profile (WIC's converters ignore the
// profile), and the resampling is our Lanczos3. The EXIF orientation is read from the file's
// bytes, which gives the same answer whatever codecs the system has.
namespace nucleo::imagen {

namespace {

// ---- COM --------------------------------------------------------------------------------

// Each thread that calls in joins the multithreaded apartment; a thread that already lives in
// another apartment keeps it (WIC works in both). It stays joined until it ends: a thread_local
// object whose destructor leaves the apartment ran, with the static threads library, after its
// thread's storage was freed, and crashed the program at a worker thread's end now and then.
void asegura_com() {
  thread_local bool unida = false;
  if (!unida) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    unida = true;
  }
}

// Owns one COM reference; `put` hands its slot to a function that returns one.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Lets go of the old reference first, since the called function overwrites the slot without
  // releasing it.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

Ref<IWICImagingFactory> fabrica() {
  asegura_com();
  Ref<IWICImagingFactory> f;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(f.put()))))
    throw Error("no se pudo iniciar la biblioteca de imágenes");
  return f;
}

// ---- the file ------------------------------------------------------------------------------

std::string utf8(const fs::path& p) { return ficheros::texto_de(p); }

std::string lee(const fs::path& ruta) {
  std::ifstream f(ficheros::para_sistema(ruta), std::ios::binary);
  if (!f) throw Error("no se pudo leer la foto «" + utf8(ruta.filename()) + "»");
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The file's bytes, once it is known to exist and to be a photo.
std::string contenido(const fs::path& ruta, Formato& fmt) {
  std::error_code ec;
  auto estado = fs::status(ficheros::para_sistema(ruta), ec);
  // A status that cannot be read counts as missing too and keeps its own error code; with `ec`
  // clear, no_such_file_or_directory is reported.
  if (!fs::exists(estado))
    throw fs::filesystem_error("no encuentro la foto", ruta,
                               ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  // A directory or device is not read: its empty bytes match no format and end in the same error
  // as an empty file.
  std::string bytes = fs::is_regular_file(estado) ? lee(ruta) : std::string();
  fmt = formato_de(bytes);
  if (fmt == Formato::ninguno)
    throw Error("el archivo «" + utf8(ruta.filename()) +
                "» no es una foto en un formato que conozca (JPEG, PNG, BMP, GIF o WebP)");
  return bytes;
}

[[noreturn]] void falla_lectura(const std::string& nombre) {
  throw Error("la imagen «" + nombre + "» está dañada o incompleta y no se puede leer");
}

// `be` means big-endian: bytes 01 12 give 0x0112 = 274, and a little-endian file stores the same
// number as 12 01. Bounds are the caller's to check.
uint32_t lee16(const unsigned char* p, bool be) { return be ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }
uint32_t lee32(const unsigned char* p, bool be) {
  return be ? (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
            : (uint32_t(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
}

// Orientation tag (274) of the first directory of a TIFF structure; 1 when absent or odd.
int orientacion_tiff(std::string_view t) {
  // The header takes 8 bytes: byte order and magic number, then the directory's offset. This check
  // also keeps `t.size() - 2` below from wrapping.
  if (t.size() < 8) return 1;
  const auto* u = reinterpret_cast<const unsigned char*>(t.data());
  bool be;
  if (t.compare(0, 4, std::string_view("MM\0*", 4)) == 0) be = true;
  else if (t.compare(0, 4, std::string_view("II*\0", 4)) == 0) be = false;
  else return 1;
  const uint32_t ifd = lee32(u + 4, be);
  if (ifd > t.size() - 2) return 1;
  const uint32_t n = lee16(u + ifd, be);
  for (uint32_t i = 0; i < n; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries: with `ifd` 8, entry 1 starts at 8
    // + 2 + 12 = 22. A count larger than the data holds ends the loop at the next line.
    const size_t e = ifd + 2 + size_t(i) * 12;
    if (e + 12 > t.size()) break;
    // An entry is tag, type, count and value at offsets 0, 2, 4 and 8. Type 3 is a 16-bit number,
    // held in the first two bytes of the value field in either byte order.
    if (lee16(u + e, be) == 274 && lee16(u + e + 2, be) == 3) {
      const int v = int(lee16(u + e + 8, be));
      return v >= 1 && v <= 8 ? v : 1;
    }
  }
  return 1;
}

// JPEG segments before the image data: {marker, body}.
struct Segmento {
  unsigned char marca;
  std::string_view cuerpo;
};
// Starts after the two-byte start-of-image marker and stops at the first malformed or cut segment,
// returning those found so far. The length counts its own two bytes but not the marker: 16 means a
// 14-byte body and a step of 18. The bodies are views into `j`, which must outlive them.
std::vector<Segmento> segmentos_jpeg(std::string_view j, size_t* inicio_datos = nullptr) {
  std::vector<Segmento> s;
  size_t i = 2;
  while (i + 4 <= j.size()) {
    if (static_cast<unsigned char>(j[i]) != 0xFF) break;
    const unsigned char m = static_cast<unsigned char>(j[i + 1]);
    if (m == 0xFF) { ++i; continue; }
    const size_t largo = (size_t(static_cast<unsigned char>(j[i + 2])) << 8) | static_cast<unsigned char>(j[i + 3]);
    if (largo < 2 || i + 2 + largo > j.size()) break;
    s.push_back({m, j.substr(i + 4, largo - 2)});
    i += 2 + largo;
    // Start of scan: compressed data follows, no longer split into segments. `inicio_datos` is
    // written here alone, so the caller's initial value tells that no scan was found.
    if (m == 0xDA) {
      if (inicio_datos) *inicio_datos = i;
      break;
    }
  }
  return s;
}

// Finds the EXIF block in each container and leaves its reading to `orientacion_tiff`. Formats
// without a branch here give 1, which leaves the stored picture as it is.
int orientacion(const std::string& bytes, Formato fmt) {
  if (fmt == Formato::tiff) return orientacion_tiff(bytes);
  if (fmt == Formato::jpeg) {
    for (const Segmento& s : segmentos_jpeg(bytes))
      if (s.marca == 0xE1 && s.cuerpo.substr(0, 6) == std::string_view("Exif\0\0", 6))
        return orientacion_tiff(s.cuerpo.substr(6));
    return 1;
  }
  if (fmt == Formato::png) {  // eXIf chunk
    size_t i = 8;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i + 8 <= bytes.size()) {
      const uint32_t n = lee32(u + i, true);
      // A chunk is length, name, data and checksum, 12 bytes besides the data: the 13-byte IHDR at
      // 8 leads to the next chunk at 33.
      if (i + 12 + size_t(n) > bytes.size()) break;
      if (bytes.compare(i + 4, 4, "eXIf") == 0) return orientacion_tiff(std::string_view(bytes).substr(i + 8, n));
      if (bytes.compare(i + 4, 4, "IDAT") == 0) break;
      i += 12 + size_t(n);
    }
    return 1;
  }
  if (fmt == Formato::webp) {  // EXIF chunk
    size_t i = 12;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i + 8 <= bytes.size()) {
      const uint32_t n = lee32(u + i + 4, false);
      if (i + 8 + size_t(n) > bytes.size()) break;
      if (bytes.compare(i, 4, "EXIF") == 0) {
        std::string_view t = std::string_view(bytes).substr(i + 8, n);
        // Some files keep the JPEG-style prefix here; the TIFF structure must begin at its
        // byte-order mark.
        if (t.substr(0, 6) == std::string_view("Exif\0\0", 6)) t.remove_prefix(6);
        return orientacion_tiff(t);
      }
      // RIFF chunks are padded to an even length: n = 5 advances 8 + 5 + 1 = 14.
      i += 8 + size_t(n) + (n & 1);
    }
  }
  return 1;
}

// A JPEG cut short has no end-of-image marker after its image data; some decoders would pad
// the missing rows with grey instead of failing.
bool jpeg_completo(std::string_view j) {
  size_t datos = 0;
  segmentos_jpeg(j, &datos);
  // The search begins after the scan header, so the end marker of a thumbnail inside the EXIF
  // segment does not count. With no scan found, `datos` stays 0 and the file is incomplete.
  return datos != 0 && j.find("\xFF\xD9", datos) != std::string_view::npos;
}

// The ICC profile a JPEG carries in its APP2 segments, joined in their order.
std::string icc_jpeg(std::string_view j) {
  // A segment's length field stops at 65535, so a larger profile is split. Each piece has a
  // 12-byte identifier, its sequence number, the number of pieces, and its data from byte 14.
  std::vector<std::pair<int, std::string_view>> trozos;
  for (const Segmento& s : segmentos_jpeg(j))
    if (s.marca == 0xE2 && s.cuerpo.size() > 14 && s.cuerpo.substr(0, 12) == std::string_view("ICC_PROFILE\0", 12))
      trozos.emplace_back(static_cast<unsigned char>(s.cuerpo[12]), s.cuerpo.substr(14));
  std::sort(trozos.begin(), trozos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string icc;
  for (const auto& t : trozos) icc.append(t.second);
  return icc;
}

struct Abierta {
  fs::path ruta;
  int ancho = 0, alto = 0;  // as stored
  int orientacion = 1;
};

struct Pixeles {
  int ancho = 0, alto = 0;
  // Three bytes per pixel, rows from top to bottom with no padding between them.
  std::vector<uint8_t> rgb;
};

// `abierta` decides the state: while it is set, `pixeles` is empty; `prepara` leaves it unset and
// fills `pixeles`.
struct Datos {
  std::optional<Abierta> abierta;
  Pixeles pixeles;
};

// Names the formats whose decoder may have to be installed; null for the others, which
// `decodifica` uses as its test.
const char* nombre_formato(Formato f) {
  switch (f) {
    case Formato::webp: return "WebP";
    case Formato::heif: return "HEIF";
    default: return nullptr;
  }
}

struct Decodificada {
  Ref<IWICImagingFactory> fabrica;
  Ref<IWICStream> flujo;
  Ref<IWICBitmapDecoder> decodificador;
  Ref<IWICBitmapFrameDecode> cuadro;
};

// `bytes` must outlive the result: the stream reads from them.
Decodificada decodifica(const std::string& bytes, Formato fmt, const std::string& nombre) {
  Decodificada d;
  d.fabrica = fabrica();
  if (FAILED(d.fabrica->CreateStream(d.flujo.put())) ||
      FAILED(d.flujo->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                           static_cast<DWORD>(bytes.size()))))
    throw Error("no se pudo iniciar la biblioteca de imágenes");
  HRESULT hr = d.fabrica->CreateDecoderFromStream(d.flujo.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                  d.decodificador.put());
  if (hr == WINCODEC_ERR_COMPONENTNOTFOUND && nombre_formato(fmt))
    throw Error(std::string("este Windows no sabe abrir fotos ") + nombre_formato(fmt) + " como «" + nombre +
                "»: instale la extensión de imágenes " + nombre_formato(fmt) +
                " de la tienda de Microsoft o guarde la foto como JPEG");
  // Frame 0 is the one used, so an animated GIF or a multi-page TIFF gives its first picture.
  if (FAILED(hr) || FAILED(d.decodificador->GetFrame(0, d.cuadro.put()))) falla_lectura(nombre);
  return d;
}

// ---- colour ---------------------------------------------------------------------------------

std::string icc_de(IWICImagingFactory* f, IWICBitmapFrameDecode* cuadro) {
  // WIC is asked twice: first for the number of contexts, then to fill objects that the caller has
  // created.
  UINT n = 0;
  if (FAILED(cuadro->GetColorContexts(0, nullptr, &n)) || n == 0) return {};
  std::vector<IWICColorContext*> cc(n, nullptr);
  for (auto& c : cc)
    if (FAILED(f->CreateColorContext(&c))) c = nullptr;
  std::string icc;
  if (SUCCEEDED(cuadro->GetColorContexts(n, cc.data(), &n))) {
    for (UINT i = 0; i < n && icc.empty(); ++i) {
      // A context may hold just an EXIF colour-space number instead of a profile; those are
      // skipped, and the first profile that can be read wins.
      WICColorContextType tipo;
      UINT largo = 0;
      if (cc[i] && SUCCEEDED(cc[i]->GetType(&tipo)) && tipo == WICColorContextProfile &&
          SUCCEEDED(cc[i]->GetProfileBytes(0, nullptr, &largo)) && largo > 0) {
        icc.resize(largo);
        if (FAILED(cc[i]->GetProfileBytes(largo, reinterpret_cast<BYTE*>(icc.data()), &largo))) icc.clear();
      }
    }
  }
  for (auto* c : cc)
    if (c) c->Release();
  return icc;
}

// Owns one lcms2 profile handle; null is allowed and stands for no usable profile.
struct Perfil {
  cmsHPROFILE h = nullptr;
  explicit Perfil(cmsHPROFILE p) : h(p) {}
  ~Perfil() {
    if (h) cmsCloseProfile(h);
  }
};

// Copies the frame's pixels in `formato` (after WIC's plain conversion, which leaves the
// colour values alone).
std::vector<uint8_t> copia(IWICImagingFactory* f, IWICBitmapSource* fuente, REFWICPixelFormatGUID formato, UINT ancho,
                           UINT alto, UINT bytes_por_pixel, const std::string& nombre) {
  Ref<IWICFormatConverter> conv;
  BOOL puede = FALSE;
  WICPixelFormatGUID actual;
  fuente->GetPixelFormat(&actual);
  IWICBitmapSource* origen = fuente;
  if (!IsEqualGUID(actual, formato)) {
    if (FAILED(f->CreateFormatConverter(conv.put())) || FAILED(conv->CanConvert(actual, formato, &puede)) || !puede ||
        FAILED(conv->Initialize(fuente, formato, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom)))
      throw Error("la imagen «" + nombre + "» no se puede convertir para el documento");
    origen = conv.get();
  }
  // Rows are packed: 4000 RGBA pixels take 16000 bytes.
  const UINT paso = ancho * bytes_por_pixel;
  std::vector<uint8_t> px(size_t(paso) * alto);
  // A decoder may put off its work until pixels are asked for, so failure here is reported as a
  // damaged file, not as a failed conversion.
  if (FAILED(origen->CopyPixels(nullptr, paso, static_cast<UINT>(px.size()), px.data()))) falla_lectura(nombre);
  return px;
}

// The picture `fuente` in 8-bit sRGB, transparent parts on white.
std::vector<uint8_t> a_srgb(IWICImagingFactory* f, IWICBitmapSource* fuente, const std::string& icc, UINT ancho,
                            UINT alto, const std::string& nombre) {
  Perfil entrada(icc.empty() ? nullptr : cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  Perfil srgb(cmsCreate_sRGBProfile());
  const size_t n = size_t(ancho) * alto;
  std::vector<uint8_t> rgb;
  WICPixelFormatGUID actual;
  fuente->GetPixelFormat(&actual);
  const cmsColorSpaceSignature espacio = entrada.h ? cmsGetColorSpace(entrada.h) : cmsSigRgbData;

  auto transforma = [&](cmsUInt32Number tipo_entrada, const void* px, cmsUInt32Number tipo_salida, void* sal) {
    cmsHTRANSFORM t = cmsCreateTransform(entrada.h, tipo_entrada, srgb.h, tipo_salida, INTENT_RELATIVE_COLORIMETRIC,
                                         tipo_entrada == TYPE_RGBA_8 ? cmsFLAGS_COPY_ALPHA : 0);
    if (!t) return false;
    cmsDoTransform(t, px, sal, static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
    return true;
  };

  if (IsEqualGUID(actual, GUID_WICPixelFormat32bppCMYK) || IsEqualGUID(actual, GUID_WICPixelFormat64bppCMYK) ||
      espacio == cmsSigCmykData) {
    std::vector<uint8_t> cmyk = copia(f, fuente, GUID_WICPixelFormat32bppCMYK, ancho, alto, 4, nombre);
    rgb.resize(n * 3);
    if (entrada.h && espacio == cmsSigCmykData && transforma(TYPE_CMYK_8, cmyk.data(), TYPE_RGB_8, rgb.data()))
      return rgb;
    // No usable profile: the plain formula.
    for (size_t i = 0; i < n; ++i) {
      const int k = 255 - cmyk[i * 4 + 3];
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<uint8_t>((255 - cmyk[i * 4 + c]) * k / 255);
    }
    return rgb;
  }
  if (entrada.h && espacio == cmsSigGrayData) {
    std::vector<uint8_t> gris = copia(f, fuente, GUID_WICPixelFormat8bppGray, ancho, alto, 1, nombre);
    rgb.resize(n * 3);
    if (transforma(TYPE_GRAY_8, gris.data(), TYPE_RGB_8, rgb.data())) return rgb;
    for (size_t i = 0; i < n; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = gris[i];
    return rgb;
  }
  std::vector<uint8_t> px = copia(f, fuente, GUID_WICPixelFormat32bppRGBA, ancho, alto, 4, nombre);
  if (entrada.h && espacio == cmsSigRgbData) transforma(TYPE_RGBA_8, px.data(), TYPE_RGBA_8, px.data());
  // Flattened in place, front to back (pixel i is read before pixel i is written): a phone
  // photo's pixels are held once, not twice.
  for (size_t i = 0; i < n; ++i) {
    const int a = px[i * 4 + 3];
    const int r = px[i * 4], g = px[i * 4 + 1], b = px[i * 4 + 2];
    px[i * 3] = static_cast<uint8_t>((r * a + 255 * (255 - a) + 127) / 255);
    px[i * 3 + 1] = static_cast<uint8_t>((g * a + 255 * (255 - a) + 127) / 255);
    px[i * 3 + 2] = static_cast<uint8_t>((b * a + 255 * (255 - a) + 127) / 255);
  }
  px.resize(n * 3);
  return px;
}

// ---- scaled decoding ------------------------------------------------------------------------

// The codec's own scaling, as the system's SDK declares it (MinGW's headers lack it). A JPEG
// decoder offers it for 1/2, 1/4 and 1/8 of the stored size.
struct IWICBitmapSourceTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT ancho, UINT alto, WICPixelFormatGUID* formato,
                                               WICBitmapTransformOptions giro, UINT paso, UINT tamano, BYTE* px) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* ancho, UINT* alto) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* formato) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions giro, BOOL* puede) = 0;
};
constexpr GUID IID_TRANSFORMACION = {0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

// The frame decoded by its codec at a reduced scale that leaves at least `marco` (the picture
// as stored is `ancho` x `alto`), in the codec's own pixel format; empty when the codec offers
// no such scale or fails at it, and the frame is then decoded whole.
Ref<IWICBitmap> reducida(IWICImagingFactory* f, IWICBitmapFrameDecode* cuadro, UINT ancho, UINT alto, Tamano marco) {
  Ref<IWICBitmapSourceTransform> tr;
  if (FAILED(cuadro->QueryInterface(IID_TRANSFORMACION, reinterpret_cast<void**>(tr.put())))) return {};
  for (int r = reduccion_jpeg(int(ancho), int(alto), marco); r > 1; r /= 2) {
    UINT w = (ancho + r - 1) / r, h = (alto + r - 1) / r;
    if (FAILED(tr->GetClosestSize(&w, &h)) || w < UINT(marco.ancho) || h < UINT(marco.alto)) continue;
    if (w >= ancho && h >= alto) return {};
    WICPixelFormatGUID formato;
    if (FAILED(cuadro->GetPixelFormat(&formato)) || FAILED(tr->GetClosestPixelFormat(&formato))) return {};
    Ref<IWICBitmap> mapa;
    if (FAILED(f->CreateBitmap(w, h, formato, WICBitmapCacheOnLoad, mapa.put()))) return {};
    {
      const WICRect todo{0, 0, int(w), int(h)};
      Ref<IWICBitmapLock> escritura;
      UINT paso = 0, tamano = 0;
      BYTE* px = nullptr;
      if (FAILED(mapa->Lock(&todo, WICBitmapLockWrite, escritura.put())) || FAILED(escritura->GetStride(&paso)) ||
          FAILED(escritura->GetDataPointer(&tamano, &px)) ||
          FAILED(tr->CopyPixels(nullptr, w, h, &formato, WICBitmapTransformRotate0, paso, tamano, px)))
        return {};
    }
    return mapa;
  }
  return {};
}

// ---- orientation --------------------------------------------------------------------------

// The size as stored of a picture `derecha` upright.
Tamano guardado(Tamano derecha, int orientacion) {
  return orientacion >= 5 ? Tamano{derecha.alto, derecha.ancho} : derecha;
}

// The stored picture turned and mirrored as its EXIF orientation says, so that it stands upright.
Pixeles endereza(Pixeles p, int o) {
  if (o <= 1 || o > 8) return p;
  // Orientations 5 to 8 include a quarter turn, so width and height change places.
  const bool gira = o >= 5;
  Pixeles r;
  r.ancho = gira ? p.alto : p.ancho;
  r.alto = gira ? p.ancho : p.alto;
  r.rgb.resize(p.rgb.size());
  for (int y = 0; y < r.alto; ++y)
    for (int x = 0; x < r.ancho; ++x) {
      int sx, sy;  // where the upright pixel (x, y) is stored
      switch (o) {
        case 2: sx = p.ancho - 1 - x; sy = y; break;
        case 3: sx = p.ancho - 1 - x; sy = p.alto - 1 - y; break;
        case 4: sx = x; sy = p.alto - 1 - y; break;
        case 5: sx = y; sy = x; break;
        // A quarter turn clockwise: for a stored 4x3 picture the upright one is 3x4, and its
        // top-left pixel (0, 0) comes from stored (0, 2), the bottom-left.
        case 6: sx = y; sy = p.alto - 1 - x; break;
        case 7: sx = p.ancho - 1 - y; sy = p.alto - 1 - x; break;
        default: sx = p.ancho - 1 - y; sy = x; break;  // 8
      }
      std::memcpy(&r.rgb[(size_t(y) * r.ancho + x) * 3], &p.rgb[(size_t(sy) * p.ancho + sx) * 3], 3);
    }
  return r;
}

// ---- JPEG ---------------------------------------------------------------------------------

std::string codifica(const Pixeles& p, int calidad) {
  Ref<IWICImagingFactory> f = fabrica();
  Ref<IStream> memoria;
  Ref<IWICBitmapEncoder> cod;
  Ref<IWICBitmapFrameEncode> cuadro;
  Ref<IPropertyBag2> opciones;
  // TRUE makes the stream own its memory block and free it on its last release.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, memoria.put())) ||
      FAILED(f->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, cod.put())) ||
      FAILED(cod->Initialize(memoria.get(), WICBitmapEncoderNoCache)) ||
      FAILED(cod->CreateNewFrame(cuadro.put(), opciones.put())))
    throw Error("no se pudo preparar la foto en JPEG");
  PROPBAG2 opcion{};
  opcion.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT valor;
  VariantInit(&valor);
  valor.vt = VT_R4;
  // WIC takes quality as a fraction: 80 becomes 0.8, and values outside 1 to 100 are clamped.
  valor.fltVal = static_cast<float>(std::clamp(calidad, 1, 100)) / 100.f;
  opciones->Write(1, &opcion, &valor);
  // SetPixelFormat may replace this with the nearest format the encoder supports; anything but BGR
  // is refused, since the buffer below is laid out for it.
  WICPixelFormatGUID formato = GUID_WICPixelFormat24bppBGR;
  if (FAILED(cuadro->Initialize(opciones.get())) || FAILED(cuadro->SetSize(p.ancho, p.alto)) ||
      FAILED(cuadro->SetPixelFormat(&formato)) || !IsEqualGUID(formato, GUID_WICPixelFormat24bppBGR))
    throw Error("no se pudo preparar la foto en JPEG");
  std::vector<uint8_t> bgr(p.rgb.size());
  for (size_t i = 0; i < bgr.size(); i += 3) {
    bgr[i] = p.rgb[i + 2];
    bgr[i + 1] = p.rgb[i + 1];
    bgr[i + 2] = p.rgb[i];
  }
  const UINT paso = static_cast<UINT>(p.ancho) * 3;
  // The frame must be committed before the encoder. Just pixels are handed over, no metadata or
  // colour profile.
  if (FAILED(cuadro->WritePixels(p.alto, paso, static_cast<UINT>(bgr.size()), bgr.data())) ||
      FAILED(cuadro->Commit()) || FAILED(cod->Commit()))
    throw Error("no se pudo preparar la foto en JPEG");
  HGLOBAL h = nullptr;
  // The length comes from the stream, because the memory block can be larger than the data written
  // to it.
  STATSTG info{};
  if (FAILED(GetHGlobalFromStream(memoria.get(), &h)) || FAILED(memoria->Stat(&info, STATFLAG_NONAME)))
    throw Error("no se pudo preparar la foto en JPEG");
  const void* datos = GlobalLock(h);
  std::string bytes(static_cast<const char*>(datos), static_cast<size_t>(info.cbSize.QuadPart));
  GlobalUnlock(h);
  return bytes;
}

// `img` must hold a `Datos` from this backend: the cast is unchecked and null is not handled.
const Datos& datos_de(const Imagen& img) { return *static_cast<const Datos*>(img.datos.get()); }

}  // namespace

Imagen abre(const fs::path& ruta) {
  Formato fmt;
  const std::string bytes = contenido(ruta, fmt);
  const std::string nombre = utf8(ruta.filename());
  UINT w = 0, h = 0;
  if (fmt == Formato::jpeg) {
    // From the frame header: some decoders read every row as soon as they open a JPEG.
    for (const Segmento& s : segmentos_jpeg(bytes)) {
      const auto* c = reinterpret_cast<const unsigned char*>(s.cuerpo.data());
      // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
      // coding). The body is precision, height, width: 08 0B D0 0F C0 gives height 3024 and width
      // 4032.
      if (s.marca >= 0xC0 && s.marca <= 0xCF && s.marca != 0xC4 && s.marca != 0xC8 && s.marca != 0xCC &&
          s.cuerpo.size() >= 6) {
        h = (UINT(c[1]) << 8) | c[2];
        w = (UINT(c[3]) << 8) | c[4];
        break;
      }
    }
  } else {
    Decodificada d = decodifica(bytes, fmt, nombre);
    if (FAILED(d.cuadro->GetSize(&w, &h))) w = h = 0;
  }
  // Also reached when a JPEG has no frame header before its scan.
  if (w == 0 || h == 0) falla_lectura(nombre);
  auto datos = std::make_shared<Datos>();
  datos->abierta = Abierta{ruta, int(w), int(h), orientacion(bytes, fmt)};
  return Imagen{datos, ruta};
}

Tamano tamano(const Imagen& img) {
  const Datos& d = datos_de(img);
  if (!d.abierta) return {d.pixeles.ancho, d.pixeles.alto};
  const Abierta& a = *d.abierta;
  // A photo stored as 4032x3024 with orientation 6 is reported as 3024x4032.
  return a.orientacion >= 5 ? Tamano{a.alto, a.ancho} : Tamano{a.ancho, a.alto};
}

Imagen prepara(const Imagen& img, Tamano destino) {
  if (destino.ancho < 1 || destino.alto < 1) throw Error("tamaño de imagen no válido");
  const Datos& origen = datos_de(img);
  Pixeles p;
  int orient = 1;
  if (origen.abierta) {
    // An opened file is read afresh.
    const fs::path& ruta = origen.abierta->ruta;
    const std::string nombre = utf8(ruta.filename());
    Formato fmt;
    const std::string bytes = contenido(ruta, fmt);
    if (fmt == Formato::jpeg && !jpeg_completo(bytes)) falla_lectura(nombre);
    orient = orientacion(bytes, fmt);
    Decodificada d = decodifica(bytes, fmt, nombre);
    UINT w = 0, h = 0;
    if (FAILED(d.cuadro->GetSize(&w, &h)) || w == 0 || h == 0) falla_lectura(nombre);
    std::string icc = fmt == Formato::jpeg ? icc_jpeg(bytes) : std::string();
    if (icc.empty()) icc = icc_de(d.fabrica.get(), d.cuadro.get());
    // A JPEG is scaled down by its decoder as far as the size wanted allows.
    Ref<IWICBitmap> menor;
    if (fmt == Formato::jpeg) menor = reducida(d.fabrica.get(), d.cuadro.get(), w, h, guardado(destino, orient));
    IWICBitmapSource* fuente = d.cuadro.get();
    if (UINT mw = 0, mh = 0; menor && SUCCEEDED(menor->GetSize(&mw, &mh))) {
      fuente = menor.get();
      w = mw;
      h = mh;
    }
    p.ancho = int(w);
    p.alto = int(h);
    p.rgb = a_srgb(d.fabrica.get(), fuente, icc, w, h, nombre);
  } else {
    p = origen.pixeles;
  }
  // Resizing comes before turning, on the stored frame.
  const Tamano marco = guardado(destino, orient);
  if (p.ancho != marco.ancho || p.alto != marco.alto) {
    p.rgb = lanczos3(p.rgb, p.ancho, p.alto, 3, marco.ancho, marco.alto);
    p.ancho = marco.ancho;
    p.alto = marco.alto;
  }
  auto datos = std::make_shared<Datos>();
  datos->pixeles = endereza(std::move(p), orient);
  return Imagen{datos, {}};
}

std::string jpeg(const Imagen& img, int calidad) {
  const Datos& d = datos_de(img);
  // Recurses once at most: what `prepara` returns has no `abierta`.
  if (d.abierta) return jpeg(prepara(img, tamano(img)), calidad);
  return codifica(d.pixeles, calidad);
}

void guarda_jpeg(const Imagen& img, const fs::path& ruta, int calidad) {
  // Encoded before the file is opened, so a failure in preparing or encoding leaves an existing
  // file untouched.
  const std::string bytes = jpeg(img, calidad);
  std::ofstream f(ficheros::para_sistema(ruta), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error that appears at that point is still seen by the
  // check below.
  f.close();
  if (!f) throw Error("no se pudo escribir la foto preparada en «" + utf8(ruta) + "»");
}

}  // namespace nucleo::imagen
