#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures/fotos.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/imagen.hpp"
#include "nucleo/plataforma/imagen_formato.hpp"
#include "nucleo/plataforma/lanczos.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nucleo;
using imagen::Tamano;

// The name is both the trace label and the stem of the file, with foto.formato as its extension,
// so a row can also try a name that is awkward as a path.
struct CasoFormato {
  const char* nombre;
  fotos::Foto foto;
  // Only jpg_cmyk widens this, to 20; the other rows keep 14.
  int tolerancia = 14;  // of the red block's colour
};

// Every format the photo dialog offers, and the colour models that need converting.
TEST(Imagen, CadaFormatoSaleEnRgbDerechoYAlTamanoPedido) {
  const std::vector<CasoFormato> casos = {
      {"jpg", {.ancho = 400, .alto = 300}},
      {"foto [Q=1] de ñu", {.ancho = 400, .alto = 300}},  // libvips reads options from brackets
      {"png", {.ancho = 400, .alto = 300, .formato = "png"}},
      {"png_alfa", {.ancho = 400, .alto = 300, .formato = "png", .transparencia = true}},
      {"png_gris_16", {.ancho = 400, .alto = 300, .formato = "png", .gris = true, .dieciseis_bits = true}},
      {"png_rgb_16", {.ancho = 400, .alto = 300, .formato = "png", .dieciseis_bits = true}},
      {"gif", {.ancho = 400, .alto = 300, .formato = "gif"}},
      {"webp_alfa", {.ancho = 400, .alto = 300, .formato = "webp", .transparencia = true}},
      {"bmp", {.ancho = 400, .alto = 300, .formato = "bmp"}},
      {"tif", {.ancho = 400, .alto = 300, .formato = "tif"}},
      {"jpg_gris", {.ancho = 400, .alto = 300, .gris = true}},
      // Phones store Display P3 with its profile; the profile is stripped, so the pixels must
      // be turned into sRGB first or the colours shift.
      {"jpg_p3", {.ancho = 400, .alto = 300, .perfil = "p3"}},
      {"jpg_cmyk", {.ancho = 400, .alto = 300, .perfil = "cmyk"}, 20},  // that red is outside CMYK
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path origen = dir / (std::string(c.nombre) + "." + c.foto.formato);
    fotos::escribe(origen, c.foto);
    // Declared outside the try so that the checks after the catch can use it.
    imagen::Imagen img;
    try {
      img = imagen::abre(origen);
    } catch (const Error& e) {
      // Windows reads WebP only with the codec from Microsoft's store (Wine has none); then the
      // user is told so.
      if (c.foto.formato == "webp" && std::string(e.what()).find("no sabe abrir fotos WebP") != std::string::npos) {
        EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
        continue;
      }
      // A WebP failure with another message ends up here too: it leaves the test, which fails
      // without trying the remaining formats.
      throw;
    }
    EXPECT_EQ(imagen::tamano(img), (Tamano{400, 300}));
    fs::path salida = dir / (std::string(c.nombre) + "-salida.jpg");
    imagen::guarda_jpeg(imagen::prepara(img, {200, 150}), salida, 85);
    fotos::Leida l = fotos::lee(salida);
    EXPECT_EQ(l.ancho, 200);
    EXPECT_EQ(l.alto, 150);
    // Grey, CMYK and transparent sources must come out with three bands as well.
    EXPECT_EQ(l.bandas, 3);
    // A grey photo has no red to look for. In the others (20, 15) is a tenth of each side of the
    // 200x150 result, inside the red block.
    if (!c.foto.gris) {
      fotos::Rgb rgb = fotos::color(salida, 20, 15);
      EXPECT_TRUE(fotos::cerca(rgb, fotos::ROJO, c.tolerancia)) << rgb.r << " " << rgb.g << " " << rgb.b;
    }
    // Transparent parts show the page's white.
    if (c.foto.transparencia) {
      EXPECT_TRUE(fotos::blanco(fotos::color(salida, 180, 120)));
    }
  }
}

TEST(Imagen, LaOrientacionExifDejaLaFotoDerecha) {
  util::CarpetaTemporal dir;
  for (int o : {1, 3, 6, 8}) {
    SCOPED_TRACE(o);
    fs::path origen = dir / ("o" + std::to_string(o) + ".jpg");
    fotos::escribe(origen, {.ancho = 300, .alto = 400, .orientacion = o});
    ASSERT_EQ(fotos::lee(origen).orientacion, o);
    imagen::Imagen img = imagen::abre(origen);
    EXPECT_EQ(imagen::tamano(img), (Tamano{300, 400}));
    // Whole, halved by the JPEG decoder alone, and halved by it then resampled.
    for (Tamano t : {Tamano{300, 400}, Tamano{150, 200}, Tamano{100, 133}}) {
      fs::path salida = dir / ("s" + std::to_string(o) + "-" + std::to_string(t.ancho) + ".jpg");
      imagen::guarda_jpeg(imagen::prepara(img, t), salida, 85);
      fotos::Leida l = fotos::lee(salida);
      EXPECT_EQ(l.ancho, t.ancho);
      EXPECT_EQ(l.alto, t.alto);
      EXPECT_EQ(l.orientacion, 1);
      // The red block stands in the top-left quarter, as it was taken.
      EXPECT_TRUE(fotos::rojo(fotos::color(salida, t.ancho / 10, t.alto / 10)));
      EXPECT_FALSE(fotos::rojo(fotos::color(salida, t.ancho * 9 / 10, t.alto * 9 / 10)));
      EXPECT_FALSE(fotos::rojo(fotos::color(salida, t.ancho * 9 / 10, t.alto / 10)));
    }
  }
}

TEST(Imagen, ElTamanoPedidoSeCumpleAlPixel) {
  struct Caso {
    Tamano origen, destino;
  };
  // The second side follows the first one's scale, rounded to a whole pixel: 3000x4000 at 1600
  // wide gives 2133.3, so 2133, and 6000x4000 gives 1066.7, so 1067. The very flat photos test the
  // small end: 2000x3 gives 2.4, so 2 rows.
  const std::vector<Caso> casos = {
      {{4000, 3000}, {1600, 1200}}, {{3000, 4000}, {1600, 2133}}, {{6000, 4000}, {1600, 1067}},
      {{1601, 7}, {1600, 7}},       {{4000, 3000}, {260, 195}},   {{2000, 3}, {1600, 2}},
      {{1000, 1000}, {333, 333}},   {{200, 150}, {200, 150}},
  };
  util::CarpetaTemporal dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.origen.ancho) + "x" + std::to_string(c.origen.alto) + " -> " +
                 std::to_string(c.destino.ancho) + "x" + std::to_string(c.destino.alto));
    fs::path origen = dir / "o.jpg";
    fotos::escribe(origen, {.ancho = c.origen.ancho, .alto = c.origen.alto, .gps = false});
    fotos::Leida l = fotos::lee_bytes(imagen::jpeg(imagen::prepara(imagen::abre(origen), c.destino), 85));
    EXPECT_EQ(l.ancho, c.destino.ancho);
    EXPECT_EQ(l.alto, c.destino.alto);
  }
}

// The JPEG decoder's own reduction: as far as it goes without leaving fewer pixels than wanted on
// either side, a scaled side rounded up as the decoders round it.
TEST(Imagen, LaReduccionDelDecodificadorNoBajaDelTamanoPedido) {
  struct Caso {
    Tamano guardada, marco;
    int reduccion;
  };
  const std::vector<Caso> casos = {
      {{6000, 4000}, {1600, 1067}, 2}, {{6000, 4000}, {750, 500}, 8},  {{6000, 4000}, {751, 500}, 4},
      {{6001, 4001}, {751, 501}, 8},   {{6000, 4000}, {1500, 1001}, 2}, {{4000, 3000}, {260, 195}, 8},
      {{3000, 4000}, {1600, 2133}, 1}, {{1600, 1200}, {1600, 1200}, 1}, {{1601, 7}, {1600, 7}, 1},
      {{3200, 5}, {1600, 3}, 2},       {{3200, 5}, {1600, 4}, 1},       {{4000, 3000}, {1999, 1}, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.guardada.ancho) + "x" + std::to_string(c.guardada.alto) + " -> " +
                 std::to_string(c.marco.ancho) + "x" + std::to_string(c.marco.alto));
    EXPECT_EQ(imagen::reduccion_jpeg(c.guardada.ancho, c.guardada.alto, c.marco), c.reduccion);
  }
}

// A phone photo carries its GPS position; the customer must not receive it.
TEST(Imagen, ElJpegNoLlevaMetadatos) {
  util::CarpetaTemporal dir;
  fs::path origen = dir / "movil.jpg";
  fotos::escribe(origen, {.ancho = 640, .alto = 480, .orientacion = 6, .gps = true});
  fotos::Leida antes = fotos::lee(origen);
  // The source must really carry the metadata, or finding none in the result would prove nothing.
  ASSERT_TRUE(antes.exif);
  ASSERT_TRUE(antes.gps);

  imagen::Imagen lista = imagen::prepara(imagen::abre(origen), {480, 640});
  fs::path salida = dir / "salida.jpg";
  imagen::guarda_jpeg(lista, salida, 85);
  // The same prepared image is encoded a second time, so guarda_jpeg must leave it usable, and
  // both ways out must drop the metadata.
  const std::string en_memoria = imagen::jpeg(lista, 80);
  for (const std::string& bytes : {util::lee_bytes(salida), en_memoria}) {
    fotos::Leida l = fotos::lee_bytes(bytes);
    EXPECT_FALSE(l.exif);
    EXPECT_FALSE(l.gps);
    EXPECT_FALSE(l.xmp);
    EXPECT_FALSE(l.icc);
    // The raw bytes are searched too, so that remains the reader does not recognise as metadata
    // still show.
    EXPECT_EQ(bytes.find("Exif"), std::string::npos);
    EXPECT_EQ(bytes.find("Telefono"), std::string::npos);
  }
}

TEST(Imagen, LoQueNoEsUnaFotoFallaConUnMensaje) {
  util::CarpetaTemporal dir;
  fs::path buena = dir / "buena.jpg";
  // Noise compresses badly, so pixel data makes up nearly the whole file and cutting it in half
  // leaves the header intact.
  fotos::escribe(buena, {.ancho = 800, .alto = 600, .ruido = true});
  const std::string jpeg = util::lee_bytes(buena);
  util::escribe_bytes(dir / "cortada.jpg", jpeg.substr(0, jpeg.size() / 2));
  util::escribe_bytes(dir / "texto.jpg", "esto no es una foto\n");
  util::escribe_bytes(dir / "dibujo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
  util::escribe_bytes(dir / "vacia.png", "");
  fs::create_directory(dir / "carpeta.jpg");

  for (const char* nombre : {"texto.jpg", "dibujo.svg", "vacia.png", "carpeta.jpg"}) {
    SCOPED_TRACE(nombre);
    try {
      imagen::abre(dir / nombre);
      ADD_FAILURE() << "abrió lo que no es una foto";
    } catch (const Error& e) {
      // The user has to know which file was refused, so the message must name it.
      EXPECT_NE(std::string(e.what()).find(nombre), std::string::npos) << e.what();
      EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
    }
  }
  // A truncated JPEG opens (only its header is read) and fails when its pixels are needed.
  imagen::Imagen cortada = imagen::abre(dir / "cortada.jpg");
  EXPECT_THROW(imagen::prepara(cortada, {400, 300}), Error);
  // 800x600 is the photo's own size: the damage must come out even when no scaling is asked for.
  EXPECT_THROW(imagen::prepara(cortada, {800, 600}), Error);

  // A missing file is told apart from a bad one: it arrives as a filesystem_error with its code,
  // not as the Error of the cases above.
  try {
    imagen::abre(dir / "no-existe.jpg");
    ADD_FAILURE() << "abrió una foto que no existe";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
}

// The resampler of the backends without one of their own.
TEST(Imagen, Lanczos3ConservaLoPlanoYLasRampas) {
  struct Caso {
    int ancho, alto, nuevo_ancho, nuevo_alto;
  };
  // Shrinking, odd sizes, enlarging on both axes (97x61 to 300x200), a strip of three rows, and a
  // size that does not change.
  const Caso casos[] = {{400, 300, 160, 120}, {401, 7, 160, 2}, {97, 61, 300, 200}, {2000, 3, 1600, 2}, {5, 5, 5, 5}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.ancho) + "x" + std::to_string(c.alto) + " -> " + std::to_string(c.nuevo_ancho) + "x" +
                 std::to_string(c.nuevo_alto));
    // Flat colour stays exactly that colour, edges included.
    std::vector<uint8_t> plano(size_t(c.ancho) * c.alto * 3);
    // The three channels hold different values, so mixing them up would show in the counts.
    for (size_t i = 0; i < plano.size(); ++i) plano[i] = "\xDC\x1E\x64"[i % 3];
    const auto r = imagen::lanczos3(plano, c.ancho, c.alto, 3, c.nuevo_ancho, c.nuevo_alto);
    ASSERT_EQ(r.size(), size_t(c.nuevo_ancho) * c.nuevo_alto * 3);
    // The count demands exact values: at 160x120 it must be 19200, and a single pixel rounded to
    // 0xDB would break it.
    EXPECT_EQ(std::count(r.begin(), r.end(), 0xDC), c.nuevo_ancho * c.nuevo_alto);
    EXPECT_EQ(std::count(r.begin(), r.end(), 0x1E), c.nuevo_ancho * c.nuevo_alto);
    // A ramp across the width comes out as the same ramp sampled at the new pixel centres.
    std::vector<uint8_t> rampa(size_t(c.ancho) * c.alto);
    // The ramp runs from about 20 to 220, which leaves room within a byte. Storing it drops the
    // fraction, up to one level, which the 1.5 allowed below has to cover.
    for (int y = 0; y < c.alto; ++y)
      for (int x = 0; x < c.ancho; ++x) rampa[size_t(y) * c.ancho + x] = uint8_t(20 + 200.0 * (x + 0.5) / c.ancho);
    const auto g = imagen::lanczos3(rampa, c.ancho, c.alto, 1, c.nuevo_ancho, c.nuevo_alto);
    // The outer eighths are left out, since near an edge the filter lacks neighbours on one side
    // and bends the ramp. At 160 wide, columns 20 to 139 are compared.
    for (int x = c.nuevo_ancho / 8; x < c.nuevo_ancho * 7 / 8; ++x) {
      const double esperado = 20 + 200.0 * (x + 0.5) / c.nuevo_ancho;
      EXPECT_NEAR(g[size_t(c.nuevo_alto / 2) * c.nuevo_ancho + x], esperado, 1.5) << x;
    }
  }
}

// libvips is started once, whichever thread comes first.
TEST(Imagen, VariosHilosALaVez) {
  util::CarpetaTemporal dir;
  fs::path origen = dir / "o.jpg";
  fotos::escribe(origen, {.ancho = 900, .alto = 600, .orientacion = 6});
  std::vector<std::future<fotos::Leida>> hilos;
  // launch::async forces a thread for each task. The index is captured by value because the loop
  // goes on changing it while the tasks run.
  for (int i = 0; i < 8; ++i)
    hilos.push_back(std::async(std::launch::async, [&, i] {
      imagen::Imagen img = imagen::abre(origen);
      Tamano t = imagen::tamano(img);
      return fotos::lee_bytes(imagen::jpeg(imagen::prepara(img, {t.ancho / (i + 1), t.alto / (i + 1)}), 80));
    }));
  for (int i = 0; i < 8; ++i) {
    // get() rethrows what a task threw, so a failure in a thread fails the test here. The sizes
    // use the same integer division as the task: for i = 6, 128x85.
    fotos::Leida l = hilos[i].get();
    EXPECT_EQ(l.ancho, 900 / (i + 1));
    EXPECT_EQ(l.alto, 600 / (i + 1));
  }
}

}  // namespace
