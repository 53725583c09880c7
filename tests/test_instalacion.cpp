// The installed program finds its read-only resources beside itself, not in the source tree.
#include <gtest/gtest.h>

#include "fixtures/fotos.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/plataforma/json.hpp"
#include "servidor_prueba.hpp"

namespace fs = std::filesystem;

TEST(Instalacion, ElProgramaInstaladoUsaSusRecursos) {
  util::CarpetaTemporal tmp;
  prueba::CarpetaDatos datos;
  const fs::path prefijo = tmp / "usr";
  ASSERT_EQ(util::ejecuta({QUILLORA_CMAKE, "--install", QUILLORA_BINARIOS, "--prefix", prefijo.string()},
                          tmp / "instalacion.txt"),
            0)
      << util::lee_bytes(tmp / "instalacion.txt");
  for (const char* p : {"bin/quillora-cli", "share/quillora/recursos/vocabulario.txt",
                        "share/quillora/recursos/vocabulario.compilado", "share/quillora/web/index.html",
                        "lib/quillora/quillora-http.so", "lib/quillora/quillora-imagen.so"})
    EXPECT_TRUE(fs::exists(prefijo / p)) << p;

  const std::string cli = (prefijo / "bin/quillora-cli").string();
  ASSERT_EQ(util::ejecuta({cli, "api", "info_vocabulario"}, tmp / "info.json"), 0);
  nucleo::Json info = nucleo::json::lee(util::lee_bytes(tmp / "info.json"));
  EXPECT_GT(info["palabras"].get<long>(), 100000) << info.dump();

  // Moved away from the build tree, the cleaning still splits the sheet's glued words: the
  // factory vocabulary came from the installed share folder.
  fixtures::escribe_presupuesto(tmp / "Oferta.docx");
  ASSERT_EQ(util::ejecuta({cli, "limpiar", (tmp / "Oferta.docx").string()}, tmp / "limpiar.txt"), 0);
  const std::string salida = util::lee_bytes(tmp / "limpiar.txt");
  EXPECT_NE(salida.find("palabras separadas"), std::string::npos) << salida;
  EXPECT_TRUE(fs::exists(tmp / "Oferta - LIMPIO.docx"));

  // The image module is found in the installed layout as well.
  fotos::escribe(tmp / "foto.jpg", {});
  ASSERT_EQ(util::ejecuta({cli, "limpiar", "--foto", (tmp / "foto.jpg").string(), (tmp / "Oferta.docx").string()},
                          tmp / "foto.txt"),
            0);
  const std::string con_foto = util::lee_bytes(tmp / "foto.txt");
  EXPECT_EQ(con_foto.find("no he podido poner la foto"), std::string::npos) << con_foto;
  EXPECT_TRUE(fs::exists(tmp / "Oferta - LIMPIO (2).docx"));
}
