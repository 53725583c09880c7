// A quote dropped in a browser: the bytes the page sends, and the search for their original.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "puente/lugares.hpp"
#include "puente/soltado.hpp"

namespace {

namespace fs = std::filesystem;
using puente::soltado::Recibido;

// The bytes as the server leaves them: a file of their own beside the drops' folder.
fs::path cuerpo(const fs::path& donde, const std::string& bytes) {
  static int n = 0;
  const fs::path f = donde / ("cuerpo-" + std::to_string(++n) + ".parte");
  util::escribe_bytes(f, bytes);
  return f;
}

TEST(Soltado, LoQueEnviaLaPaginaSeGuardaConSuNombreSinCopiarlo) {
  util::CarpetaTemporal t;
  const fs::path bytes = cuerpo(t.ruta(), std::string("PK\0\n", 4));
  // As encodeURIComponent sends it: the header carries ASCII only.
  Recibido r = puente::soltado::recibe(
      "%7B%22nombre%22%3A%22Oferta%20%C3%B1.docx%22%2C%22tamano%22%3A4%2C%22modificado%22%3A1767225600000%7D", bytes,
      t.ruta() / "recibidos");
  EXPECT_EQ(r.nombre, "Oferta ñ.docx");
  EXPECT_EQ(r.tamano, 4u);
  EXPECT_EQ(r.modificado, 1767225600000);
  EXPECT_EQ(r.copia.filename(), fs::path(u8"Oferta ñ.docx"));
  EXPECT_EQ(r.copia.parent_path().parent_path(), t.ruta() / "recibidos");
  EXPECT_EQ(util::lee_bytes(r.copia), std::string("PK\0\n", 4));
  EXPECT_FALSE(fs::exists(bytes));  // moved, not copied
  // Two drops of one name never share a copy.
  Recibido otro = puente::soltado::recibe(R"({"nombre": "Oferta ñ.docx", "tamano": 1})", cuerpo(t.ruta(), "x"), t.ruta() / "recibidos");
  EXPECT_NE(otro.copia, r.copia);
  EXPECT_EQ(util::lee_bytes(r.copia), std::string("PK\0\n", 4));
}

TEST(Soltado, UnEnvioMalFormadoSeRechazaSinGuardarNada) {
  util::CarpetaTemporal t;
  const char* const malos[] = {
      "",
      "no es json",
      R"([1, 2])",
      R"({"nombre": "a.docx", "tamano": 3})",        // more bytes than there are
      R"({"nombre": "a.docx", "tamano": 1})",        // fewer
      R"({"nombre": "a.docx", "tamano": -2})",
      R"({"nombre": "../a.docx", "tamano": 2})",     // climbs out
      R"({"nombre": "sub/a.docx", "tamano": 2})",
      R"({"nombre": "sub\\a.docx", "tamano": 2})",
      R"({"nombre": "..", "tamano": 2})",
      R"({"nombre": "", "tamano": 2})",
      R"({"nombre": "CON.docx", "tamano": 2})",    // a device on Windows
      R"({"nombre": "com1.docx", "tamano": 2})",
      R"({"nombre": "a?.docx", "tamano": 2})",
      R"({"nombre": "a\u0001.docx", "tamano": 2})",
      "%7B%22nombre%22%3A%22..%2Fa.docx%22%2C%22tamano%22%3A2%7D",  // climbs out, escaped
      R"({"tamano": 2})",
  };
  const fs::path bytes = cuerpo(t.ruta(), "PK");
  for (const char* m : malos) {
    try {
      puente::soltado::recibe(m, bytes, t.ruta() / "recibidos");
      ADD_FAILURE() << "aceptado: " << m;
    } catch (const nucleo::Error& e) {
      EXPECT_STREQ(e.what(), "No me ha llegado bien el archivo que has soltado. Prueba a soltarlo otra vez.") << m;
    }
  }
  EXPECT_FALSE(fs::exists(t.ruta() / "recibidos"));
  EXPECT_EQ(util::lee_bytes(bytes), "PK");  // left for the server, which removes it
  // A body that is not there any more (the server already took it away) is no drop either.
  EXPECT_THROW(puente::soltado::recibe(R"({"nombre": "a.docx", "tamano": 2})", t.ruta() / "no-esta", t.ruta() / "recibidos"),
               nucleo::Error);
}

class Busqueda : public ::testing::Test {
 protected:
  Recibido recibe(const std::string& nombre, const std::string& bytes) {
    return puente::soltado::recibe(R"({"nombre": ")" + nombre + R"(", "tamano": )" + std::to_string(bytes.size()) + "}",
                                   cuerpo(t_.ruta(), bytes), t_.ruta() / "recibidos");
  }
  fs::path pon(const std::string& carpeta, const std::string& nombre, const std::string& bytes) {
    fs::create_directories(t_.ruta() / carpeta);
    util::escribe_bytes(t_.ruta() / carpeta / nombre, bytes);
    return t_.ruta() / carpeta / nombre;
  }
  fs::path dir(const std::string& c) { return t_.ruta() / c; }
  util::CarpetaTemporal t_;
};

TEST_F(Busqueda, ElOriginalEsElDeMismoNombreTamanoYContenido) {
  const std::string bytes = "PK contenido del presupuesto";
  Recibido r = recibe("Oferta.docx", bytes);
  pon("Escritorio", "Oferta.docx", std::string(bytes.size(), 'x'));  // same size, other bytes
  pon("Documentos", "Oferta.docx", bytes + "!");                      // other size
  const fs::path bueno = pon("Descargas", "Oferta.docx", bytes);
  pon("Descargas", "Otra.docx", bytes);                                // other name
  puente::soltado::Lugares donde{{}, {dir("Escritorio"), dir("Documentos"), dir("Descargas"), dir("no existe")}, {}};
  auto h = puente::soltado::busca(r, donde);
  EXPECT_EQ(h.iguales, std::vector<fs::path>{bueno});
  EXPECT_EQ(puente::soltado::original(h), bueno);
}

TEST_F(Busqueda, VariasCopiasIgualesDecideLaVentanaAbiertaOElUsuario) {
  const std::string bytes = "PK igual";
  Recibido r = recibe("Oferta.docx", bytes);
  const fs::path a = pon("A", "Oferta.docx", bytes), b = pon("B", "Oferta.docx", bytes);
  // The same file by two roads (a folder listed twice, a recent file) counts once.
  puente::soltado::Lugares dos{{}, {dir("A"), dir("B"), dir("A")}, {a, dir("C") / "Oferta.docx"}};
  auto h = puente::soltado::busca(r, dos);
  EXPECT_EQ(h.iguales, (std::vector<fs::path>{a, b}));
  EXPECT_TRUE(puente::soltado::original(h).empty());  // the user chooses

  puente::soltado::Lugares con_ventana{{dir("B")}, {dir("A")}, {}};
  h = puente::soltado::busca(r, con_ventana);
  EXPECT_EQ(h.iguales.size(), 2u);
  EXPECT_EQ(puente::soltado::original(h), b);

  // Only a recent file of that name: found through the list.
  const fs::path lejos = pon("Clientes/2026", "Oferta.docx", bytes);
  fs::remove(a);
  fs::remove(b);
  h = puente::soltado::busca(r, {{}, {}, {dir("Clientes") / "Otra.docx", lejos}});
  EXPECT_EQ(puente::soltado::original(h), lejos);
  // Nothing anywhere: the received copy itself is no original.
  h = puente::soltado::busca(r, {{}, {r.copia.parent_path()}, {r.copia}});
  EXPECT_TRUE(h.iguales.empty());
}

TEST(Soltado, ElNombreSugeridoEsElDeLaCopiaLimpia) {
  EXPECT_EQ(puente::soltado::nombre_limpio("Oferta 412.docx"), "Oferta 412 - LIMPIO.docx");
  EXPECT_EQ(puente::soltado::nombre_limpio("Año.DOCX"), "Año - LIMPIO.DOCX");
}

#ifdef _WIN32
// As far as the system provides them: the known folders exist; the shell's window list may be
// empty (no Explorer window is open here) but never fails.
TEST(Lugares, LasCarpetasConocidasYLaListaDeVentanas) {
  auto c = puente::lugares::carpetas();
  ASSERT_EQ(c.size(), 3u);
  for (const auto& p : c) {
    EXPECT_TRUE(p.is_absolute()) << p;
    std::cout << "carpeta conocida: " << p.string() << "\n";
  }
  EXPECT_EQ(puente::lugares::documentos(), c[2]);
  auto v = puente::lugares::ventanas();
  for (const auto& p : v) EXPECT_TRUE(p.is_absolute()) << p;
  std::cout << "ventanas abiertas: " << v.size() << "\n";
  EXPECT_TRUE(puente::lugares::recientes("no-existe-nunca.docx").empty());
}
#else
TEST(Lugares, LasCarpetasDelUsuarioYLosRecientesDeGtk) {
  util::CarpetaTemporal t;
  setenv("HOME", t.ruta().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (t.ruta() / "cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", (t.ruta() / "datos").c_str(), 1);
  // Without user-dirs.dirs: the English defaults under HOME.
  EXPECT_EQ(puente::lugares::carpetas(),
            (std::vector<fs::path>{t.ruta() / "Desktop", t.ruta() / "Downloads", t.ruta() / "Documents"}));
  util::escribe_bytes(t.ruta() / "cfg" / "user-dirs.dirs",
                      "# comentario\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n"
                      "XDG_DOCUMENTS_DIR=\"/srv/documentos\"\n");
  EXPECT_EQ(puente::lugares::carpetas(),
            (std::vector<fs::path>{t.ruta() / "Escritorio", t.ruta() / "Descargas", "/srv/documentos"}));
  EXPECT_EQ(puente::lugares::documentos(), fs::path("/srv/documentos"));
  EXPECT_TRUE(puente::lugares::ventanas().empty());

  util::escribe_bytes(t.ruta() / "datos" / "recently-used.xbel",
                      "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n"
                      "  <bookmark href=\"file:///a/Oferta%20%C3%B1.docx\" added=\"x\"/>\n"
                      "  <bookmark href=\"file:///b/Otra.docx\"/>\n"
                      "  <bookmark href=\"https://ejemplo.invalid/Oferta%20%C3%B1.docx\"/>\n"
                      "  <bookmark href=\"file:///c/R&amp;D/Oferta%20%C3%B1.docx\"/>\n</xbel>\n");
  EXPECT_EQ(puente::lugares::recientes(u8"Oferta ñ.docx"),
            (std::vector<fs::path>{u8"/a/Oferta ñ.docx", u8"/c/R&D/Oferta ñ.docx"}));
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}
#endif

}  // namespace
