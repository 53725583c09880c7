/*
 * Tests the module that keeps the user's configuration and the program's state as two JSON files
 * in a per-user data folder. Most tests put raw bytes or a saved object on disk, call the module,
 * and then check both the returned value and the bytes left behind. The environment variables and
 * the file failure hooks are shared by the whole process, so the fixture sets the former before
 * each test and clears the latter after it. The last tests run threads and a second process
 * against the same files.
 */
#include "nucleo/ajustes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/sistema.hpp"
#include "fixtures/util.hpp"

namespace fs = std::filesystem;
using nucleo::Json;
namespace aj = nucleo::ajustes;
namespace fi = nucleo::ficheros;

namespace {

// The keys in the order in which they must appear in the file; the tests compare the sequence, not
// just the set. A key added to the defaults has to be added here in the same position. The
// concurrent readers also use the size to spot an incomplete configuration.
const std::vector<std::string> CLAVES = {"_ayuda",  "comerciales",         "fecha",          "marca",     "logo_cm",
                                         "simplificar_numeros", "corregir_carta", "guardar_pdf", "telemetria", "servidor"};

// These three messages are compared in full with what() of the error, so a change of wording in
// the module has to be repeated here.
const char* const FALTA_NOMBRE =
    "Falta el nombre tal como sale del programa: sin el no se puede saber a quien hay que cambiarle el nombre.";
const char* const NO_NUMERO = "El ancho del logotipo tiene que ser un numero, por ejemplo 3,5.";
const char* const FUERA = "El ancho del logotipo tiene que estar entre 0,5 y 20 cm.";

// Returns the keys in iteration order. Json keeps insertion order, so this is also the order in
// the file.
std::vector<std::string> claves(const Json& j) {
  std::vector<std::string> v;
  for (const auto& [k, _] : j.items()) v.push_back(k);
  return v;
}

// Every test works in a data folder of its own: XDG_CONFIG_HOME points at a fresh temporary
// folder and APPDATA is unset.
class Ajustes : public ::testing::Test {
 protected:
  void SetUp() override {
    // APPDATA goes first in the search for the data folder, so a value inherited from the real
    // environment would send the tests to the user's own files.
    util::quita_entorno("APPDATA");
    util::pon_entorno("XDG_CONFIG_HOME", fi::texto_de(base));
  }
  // Runs also after a failed assertion and for tests that end with failures still switched on, so
  // no hook leaks into the next test.
  void TearDown() override { fi::quita_fallos(); }
  void escribe(const fs::path& ruta, const std::string& bytes) {
    // Tests write files before the module has been called, when the data folder may not exist yet.
    fs::create_directories(ruta.parent_path());
    fi::escribe(ruta, bytes);
  }
  util::CarpetaTemporal tmp;
  // Initialised from tmp, so it has to stay declared after it; datos in turn depends on base.
  const fs::path base = tmp.ruta();
  const fs::path datos = base / "Quillora";
};

TEST_F(Ajustes, CarpetaDeDatosSegunElEntorno) {
  // The order is APPDATA, then XDG_CONFIG_HOME, then .config under the home folder. A variable
  // that is set but empty counts as missing, as the cases with "" show.
  struct Caso {
    const char* appdata;  // nullptr: unset
    const char* xdg;
    const char* home;
    const char* esperado;  // relative to the temporary base
  };
  const Caso casos[] = {
      {"win", "xdg", "casa", "win/Quillora"},
      {"", "xdg1", "casa", "xdg1/Quillora"},
      {nullptr, "xdg2", "casa", "xdg2/Quillora"},
      {nullptr, "", "casa1", "casa1/.config/Quillora"},
      {nullptr, nullptr, "casa2", "casa2/.config/Quillora"},
  };
  // The home folder is HOME on POSIX systems and USERPROFILE on Windows: both are set.
  const char* home_antes = std::getenv("HOME");
  const char* perfil_antes = std::getenv("USERPROFILE");
  // Copied at once, because the pointer from getenv may stop being valid when the variable is
  // changed below.
  std::string home_guardado = home_antes ? home_antes : "";
  std::string perfil_guardado = perfil_antes ? perfil_antes : "";
  for (const Caso& c : casos) {
    // Tells three states apart: null removes the variable, "" sets it empty, and other values
    // become a folder under the temporary base.
    auto pon = [&](const char* var, const char* valor) {
      if (!valor)
        util::quita_entorno(var);
      else if (!*valor)
        util::pon_entorno(var, "");
      else
        util::pon_entorno(var, fi::texto_de(base / valor));
    };
    pon("APPDATA", c.appdata);
    pon("XDG_CONFIG_HOME", c.xdg);
    pon("HOME", c.home);
    pon("USERPROFILE", c.home);
    fs::path esperado = base / c.esperado;
    // Every case leads to a folder of its own, so it must not exist yet; that proves that
    // carpeta_datos() creates it, missing parents included.
    EXPECT_FALSE(fs::exists(esperado));
    EXPECT_EQ(aj::carpeta_datos(), esperado) << c.esperado;
    EXPECT_TRUE(fs::is_directory(esperado));
    EXPECT_EQ(aj::ruta_estado(), esperado / "estado.json");
  }
  util::pon_entorno("HOME", home_guardado);
  util::pon_entorno("USERPROFILE", perfil_guardado);
  util::quita_entorno("APPDATA");
  // Back to the fixture's environment, since the three paths below are expected under datos.
  util::pon_entorno("XDG_CONFIG_HOME", fi::texto_de(base));
  EXPECT_EQ(aj::ruta_config(), datos / "config.json");
  EXPECT_EQ(aj::ruta_vocabulario_aprendido(), datos / "vocabulario_aprendido.txt");
  EXPECT_EQ(aj::ruta_vocabulario_descargado(), datos / "vocabulario_descargado.txt");
}

TEST_F(Ajustes, RecursosDesdeElArbolDeFuentes) {
  // The tests run from the build tree, so the resource folder is the source root.
  fs::path raiz = fs::path(QUILLORA_FUENTES);
  // Both sides are normalised, as the same folder may be reached through a different spelling or a
  // link.
  EXPECT_EQ(fs::weakly_canonical(aj::recurso({"web", "index.html"})), fs::weakly_canonical(raiz / "web" / "index.html"));
  EXPECT_EQ(fs::weakly_canonical(aj::ruta_vocabulario_fabrica()),
            fs::weakly_canonical(raiz / "recursos" / "vocabulario.txt"));
  EXPECT_TRUE(fs::exists(aj::recurso({"nucleo", "ajustes.hpp"})));
  EXPECT_FALSE(fs::exists(datos));  // resources never touch the data folder
}

TEST_F(Ajustes, PrimeraCargaCreaElFicheroConTodasLasClaves) {
  // With no file on disk, the load returns the defaults and also writes them.
  Json cfg = aj::carga_config();
  EXPECT_EQ(cfg, aj::CONFIG_POR_DEFECTO());
  EXPECT_EQ(claves(cfg), CLAVES);
  std::string bytes = fi::lee(datos / "config.json");
  EXPECT_EQ(claves(nucleo::json::lee(bytes)), CLAVES);
  auto lineas = [](const char* t) { return fi::con_fin_de_linea(t); };  // CR LF on Windows
  // Pins the layout of the file: two-space indent, "_ayuda" first, "servidor" last and no line
  // break after the closing brace.
  EXPECT_TRUE(bytes.starts_with(lineas("{\n  \"_ayuda\":"))) << bytes;
  EXPECT_NE(bytes.find(lineas("\n  \"comerciales\": {},\n")), std::string::npos);
  EXPECT_NE(bytes.find(lineas("\n  \"logo_cm\": 3.5,\n")), std::string::npos);
  EXPECT_TRUE(bytes.ends_with(lineas(",\n  \"servidor\": \"\"\n}"))) << bytes;
  // The save goes through a temporary file that is renamed over the real one, so none may be left
  // behind.
  EXPECT_FALSE(fs::exists(datos / "config.json.tmp"));
  // A second load reads it back without rewriting it.
  auto hora = fs::last_write_time(datos / "config.json");
  EXPECT_EQ(aj::carga_config(), aj::CONFIG_POR_DEFECTO());
  EXPECT_EQ(fs::last_write_time(datos / "config.json"), hora);
}

// Loading is tolerant: text that is not a JSON object gives the plain defaults, a leading byte
// order mark is skipped, and a value of the wrong type falls back to its default. In "comerciales"
// only the entry that is not text is dropped.
TEST_F(Ajustes, CargaDeFicherosEscritosAMano) {
  struct Caso {
    std::string contenido;
    Json parche;  // over the defaults; new keys go at the end
  };
  const Caso casos[] = {
      {R"({"logo_cm": 5})", {{"logo_cm", 5}}},
      {R"({"marca": "Otra", "fecha": "01-02-2024"})", {{"fecha", "01-02-2024"}}},
      {"\xEF\xBB\xBF{\"corregir_carta\": true}", {{"corregir_carta", true}}},
      {"[1, 2]", Json::object()},
      {"\"texto\"", Json::object()},
      {"esto no es JSON", Json::object()},
      {"{\"telemetria\": false,", Json::object()},
      {"", Json::object()},
      {R"({"zz": [1], "sufijo_titulo": "Edición", "telemetria": false})",
       {{"telemetria", false}, {"zz", {1}}, {"sufijo_titulo", "Edición"}}},
      // Wrong types take the default of their key; the switches count by truth and stay.
      {R"({"comerciales": ["A"], "servidor": 5, "fecha": null, "logo_cm": "4", "_ayuda": 1, "telemetria": "no"})",
       {{"telemetria", "no"}}},
      {R"({"comerciales": {"J. Pla": "Jordi Pla", "X": 3}, "logo_cm": 2.25})",
       {{"comerciales", {{"J. Pla", "Jordi Pla"}}}, {"logo_cm", 2.25}}},
      // Nested past any document: unreadable as a whole, like bad JSON.
      {"{\"logo_cm\": 5, \"zz\": " + std::string(100000, '[') + std::string(100000, ']') + "}", Json::object()},
  };
  for (const Caso& c : casos) {
    escribe(datos / "config.json", c.contenido);
    Json esperado = aj::CONFIG_POR_DEFECTO();
    // Assigning to a known key replaces the value in place, and an unknown one is appended, which
    // gives the order the loader must produce.
    for (const auto& [k, v] : c.parche.items()) esperado[k] = v;
    Json cfg = aj::carga_config();
    // Compares the serialised text, so a difference in key order or between 5 and 5.0 shows up
    // too.
    EXPECT_EQ(cfg.dump(), esperado.dump()) << c.contenido.substr(0, 80);
    // The brand is not read from the file: even the case that sets another one ends with the
    // built-in value.
    EXPECT_EQ(cfg["marca"], "Brenvik");
    // Even an unreadable file is left as it is, so what the user typed by hand is not lost by
    // loading it.
    EXPECT_EQ(fi::lee(datos / "config.json"), c.contenido) << "la carga no reescribe: " << c.contenido.substr(0, 80);
  }
}

// A file written on one system and copied to the other loads there: either line ending is
// read on both, and what is written ends its lines the platform's way (CR LF on Windows).
TEST_F(Ajustes, FicherosConCualquierFinDeLinea) {
  for (std::string fin : {"\n", "\r\n"}) {
    const std::string caso = fin == "\n" ? "LF" : "CR LF";
    escribe(datos / "config.json", "{" + fin + "  \"logo_cm\": 5," + fin + "  \"comerciales\": {" + fin +
                                       "    \"JPEREZ\": \"Juan Pérez\"" + fin + "  }" + fin + "}");
    Json cfg = aj::carga_config();
    EXPECT_EQ(cfg["logo_cm"], 5) << caso;
    EXPECT_EQ(aj::comercial(cfg), std::make_pair(std::string("JPEREZ"), std::string("Juan Pérez"))) << caso;
    escribe(datos / "estado.json", "{" + fin + "  \"id_instalacion\": \"abc\"" + fin + "}");
    EXPECT_EQ(aj::carga_estado(), Json({{"id_instalacion", "abc"}})) << caso;
  }
  aj::guarda_config(aj::carga_config());
  // The nested object makes the file several lines long, which gives the line-ending counts below
  // something to check.
  ASSERT_TRUE(aj::guarda_estado({{"a", 1}, {"b", {{"c", 2}}}}));
  for (const char* f : {"config.json", "estado.json"}) {
    const std::string bytes = fi::lee(datos / f);
    // Each LF is counted, including those inside CR LF. Where the platform ends lines with CR LF
    // both counts must match, elsewhere there must be no CR LF. The last check rules out a CR on
    // its own.
    size_t lf = std::count(bytes.begin(), bytes.end(), '\n');
    size_t crlf = 0;
    for (size_t i = bytes.find("\r\n"); i != std::string::npos; i = bytes.find("\r\n", i + 2)) ++crlf;
    EXPECT_GT(lf, 2u) << f;
    EXPECT_EQ(crlf, fi::FIN_LINEA == "\r\n" ? lf : 0u) << f << ": " << bytes;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), static_cast<long>(crlf)) << f;
  }
}

TEST_F(Ajustes, GuardarDesdePantallaConservaLoAnadidoAMano) {
  escribe(datos / "config.json",
          R"({"comerciales": {"JP": "Joan Pla", "MR": "Maria Roig"}, "sufijo_titulo": "4RM", "marca": "X",)"
          R"( "fecha": "03-04-2025", "servidor": "https://a.example", "extra": {"n": 1}})");
  Json actual = aj::carga_config();
  EXPECT_EQ(aj::comercial(actual), std::make_pair(std::string("JP"), std::string("Joan Pla")));
  // The screen holds one name pair, so its pair replaces the whole "comerciales" map: JP
  // disappears and MR gets the longer name. Keys the screen does not know are taken from actual.
  Json nueva = aj::desde_pantalla(
      {{"nombre_corto", "MR"}, {"nombre_largo", "Maria Roig Martí"}, {"logo_cm", "4"}, {"telemetria", false}}, &actual);
  fs::path ruta = aj::guarda_config(nueva);
  EXPECT_EQ(ruta, datos / "config.json");
  std::string bytes = fi::lee(ruta);
  std::vector<std::string> orden = CLAVES;
  // Keys outside the known set follow the known ones, in the order in which the hand-written file
  // had them.
  orden.insert(orden.end(), {"sufijo_titulo", "extra"});
  EXPECT_EQ(claves(nucleo::json::lee(bytes)), orden);
  // The text "4" from the screen is stored as a floating-point number, so the file shows 4.0 and a
  // later load gives a float again.
  EXPECT_NE(bytes.find("\"logo_cm\": 4.0,"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Martí"), std::string::npos) << "non-ASCII as itself";
  EXPECT_FALSE(fs::exists(datos / "config.json.tmp"));
  Json leida = aj::carga_config();
  EXPECT_EQ(leida["comerciales"], Json({{"MR", "Maria Roig Martí"}}));
  EXPECT_EQ(leida["sufijo_titulo"], "4RM");
  EXPECT_EQ(leida["fecha"], "03-04-2025");
  EXPECT_EQ(leida["servidor"], "https://a.example");
  EXPECT_EQ(leida["extra"], Json({{"n", 1}}));
  EXPECT_EQ(leida["telemetria"], false);
  EXPECT_TRUE(leida["logo_cm"].is_number_float());
  // An integer width handed straight to the save is written with its fraction too.
  Json entero = leida;
  entero["logo_cm"] = 7;
  aj::guarda_config(entero);
  EXPECT_NE(fi::lee(ruta).find("\"logo_cm\": 7.0,"), std::string::npos);
}

TEST_F(Ajustes, UnGuardadoFallidoDejaElFicheroAnterior) {
  aj::guarda_config(aj::CONFIG_POR_DEFECTO());
  std::string antes = fi::lee(datos / "config.json");
  // The first hook governs writes and the second the rename; null leaves that step working. Here
  // the new content is written but cannot take the place of the old file.
  fi::pon_fallos({nullptr, [](const fs::path&, const fs::path&) { return false; }});
  Json otra = aj::CONFIG_POR_DEFECTO();
  otra["telemetria"] = false;
  // A failed configuration save throws, unlike guarda_estado, which reports failure by returning
  // false.
  EXPECT_THROW(aj::guarda_config(otra), fs::filesystem_error);
  fi::quita_fallos();
  EXPECT_EQ(fi::lee(datos / "config.json"), antes);
  EXPECT_EQ(aj::carga_config()["telemetria"], true);
}

// A width may use a comma or a point, a sign, an exponent and outer spaces, but not units,
// hexadecimal or thousands separators. Both limits, 0.5 and 20, are accepted. Texts such as "inf",
// "nan" and "1e999" do read as numbers, so they get the range message and not the one about the
// format.
TEST_F(Ajustes, DesdePantalla) {
  struct Caso {
    Json datos;
    const char* error;  // nullptr: accepted
    // A short name without a long one is stored with an empty long name, and two blank names give
    // an empty map. Names are trimmed, non-breaking space included. In the failing cases this
    // field and logo are not looked at.
    Json comerciales;
    double logo;
  };
  const Json vacio = Json::object();
  const Caso casos[] = {
      {{{"nombre_corto", "  J. Pérez "}, {"nombre_largo", " Juan Pérez\u00A0"}, {"logo_cm", "3,5"}},
       nullptr,
       {{"J. Pérez", "Juan Pérez"}},
       3.5},
      {{{"nombre_corto", "JP"}, {"logo_cm", "3.5"}}, nullptr, {{"JP", ""}}, 3.5},
      {{{"nombre_corto", " "}, {"nombre_largo", ""}, {"logo_cm", 3.5}}, nullptr, vacio, 3.5},
      {{{"logo_cm", " 4 "}}, nullptr, vacio, 4.0},
      {{{"logo_cm", "0,5"}}, nullptr, vacio, 0.5},
      {{{"logo_cm", 20}}, nullptr, vacio, 20.0},
      {{{"logo_cm", "+2.5e0"}}, nullptr, vacio, 2.5},
      {{{"logo_cm", "5."}}, nullptr, vacio, 5.0},
      {{{"logo_cm", ".5e1"}}, nullptr, vacio, 5.0},
      // The first failing check decides: the name comes before the width.
      {{{"nombre_largo", "Juan Pérez"}, {"logo_cm", "x"}}, FALTA_NOMBRE, nullptr, 0},
      {{{"nombre_corto", ""}, {"nombre_largo", "Juan"}, {"logo_cm", 3}}, FALTA_NOMBRE, nullptr, 0},
      {{{"nombre_corto", "JP"}, {"logo_cm", "abc"}}, NO_NUMERO, nullptr, 0},
      {{{"nombre_corto", "JP"}}, NO_NUMERO, nullptr, 0},
      {{{"logo_cm", ""}}, NO_NUMERO, nullptr, 0},
      {{{"logo_cm", "1.234,5"}}, NO_NUMERO, nullptr, 0},
      {{{"logo_cm", "0x10"}}, NO_NUMERO, nullptr, 0},
      {{{"logo_cm", "3 cm"}}, NO_NUMERO, nullptr, 0},
      {{{"logo_cm", true}}, NO_NUMERO, nullptr, 0},
      {{{"logo_cm", nullptr}}, NO_NUMERO, nullptr, 0},
      {{{"logo_cm", "20,01"}}, FUERA, nullptr, 0},
      {{{"logo_cm", 0.49}}, FUERA, nullptr, 0},
      {{{"logo_cm", "-3"}}, FUERA, nullptr, 0},
      {{{"logo_cm", "inf"}}, FUERA, nullptr, 0},
      {{{"logo_cm", "nan"}}, FUERA, nullptr, 0},
      {{{"logo_cm", "1e999"}}, FUERA, nullptr, 0},
  };
  for (const Caso& c : casos) {
    if (c.error) {
      try {
        aj::desde_pantalla(c.datos);
        // Reached only if nothing was thrown; an exception of another type would escape the catch
        // and fail the test as well.
        ADD_FAILURE() << c.datos.dump() << " debía fallar";
      } catch (const nucleo::Error& e) {
        EXPECT_STREQ(e.what(), c.error) << c.datos.dump();
      }
      continue;
    }
    Json cfg = aj::desde_pantalla(c.datos);
    EXPECT_EQ(cfg["comerciales"], c.comerciales) << c.datos.dump();
    // Holds for the integer input 20 too, so later code can rely on a floating-point width.
    EXPECT_TRUE(cfg["logo_cm"].is_number_float());
    EXPECT_DOUBLE_EQ(cfg["logo_cm"].get<double>(), c.logo) << c.datos.dump();
    // Called without a current configuration, the function fills the keys that the screen does not
    // send from the defaults.
    EXPECT_EQ(claves(cfg), CLAVES);
  }
  EXPECT_FALSE(fs::exists(datos / "config.json")) << "desde_pantalla writes nothing";
}

TEST_F(Ajustes, DesdePantallaInterruptoresYClavesQueNoToca) {
  // The switches start at the opposite of their defaults, so that each check below can tell a kept
  // value from a reset one.
  Json actual = aj::CONFIG_POR_DEFECTO();
  actual["marca"] = "Otra";
  actual["fecha"] = "01-01-2025";
  actual["_ayuda"] = "propia";
  actual["sufijo_titulo"] = "S";
  actual["simplificar_numeros"] = false;
  actual["corregir_carta"] = true;
  actual["telemetria"] = false;
  actual["guardar_pdf"] = true;
  // With only the width sent, the three other switches go back to their defaults instead of
  // keeping the current value, and so does the brand. The date, the help text and the hand-added
  // key are kept.
  Json sin = aj::desde_pantalla({{"logo_cm", 3}}, &actual);
  // The PDF switch is also remembered from the options screen: a map without it keeps it.
  EXPECT_EQ(sin["guardar_pdf"], true);
  EXPECT_EQ(aj::desde_pantalla({{"logo_cm", 3}, {"guardar_pdf", false}}, &actual)["guardar_pdf"], false);
  EXPECT_EQ(sin["simplificar_numeros"], true);
  EXPECT_EQ(sin["corregir_carta"], false);
  EXPECT_EQ(sin["telemetria"], true);
  EXPECT_EQ(sin["marca"], "Brenvik");
  EXPECT_EQ(sin["fecha"], "01-01-2025");
  EXPECT_EQ(sin["_ayuda"], "propia");
  EXPECT_EQ(sin["sufijo_titulo"], "S");
  // Switches go by truth: 0 and null turn them off and non-empty text turns them on. A null
  // therefore differs from a missing key, which would give telemetry its default of true.
  Json con = aj::desde_pantalla(
      {{"logo_cm", 3}, {"simplificar_numeros", 0}, {"corregir_carta", "sí"}, {"telemetria", nullptr}}, &actual);
  EXPECT_EQ(con["simplificar_numeros"], false);
  EXPECT_EQ(con["corregir_carta"], true);
  EXPECT_EQ(con["telemetria"], false);
  // No screen map at all: the width is missing.
  EXPECT_THROW(aj::desde_pantalla(Json()), nucleo::Error);
}

TEST_F(Ajustes, ComercialYPantalla) {
  Json cfg = {{"comerciales", {{"JP", "Joan Pla"}, {"MR", "Maria Roig"}}}, {"logo_cm", "4"}, {"simplificar_numeros", 0}};
  // With several pairs in the map the first one, in file order, is the one in use.
  EXPECT_EQ(aj::comercial(cfg), std::make_pair(std::string("JP"), std::string("Joan Pla")));
  // The result has a fixed set and order of keys, whatever the configuration holds. Present
  // switches are turned into booleans and missing ones get their default.
  Json p = aj::para_pantalla(cfg);
  EXPECT_EQ(claves(p), (std::vector<std::string>{"nombre_corto", "nombre_largo", "simplificar_numeros",
                                                  "corregir_carta", "guardar_pdf", "logo_cm", "telemetria"}));
  EXPECT_EQ(p["nombre_corto"], "JP");
  EXPECT_EQ(p["nombre_largo"], "Joan Pla");
  EXPECT_EQ(p["logo_cm"], "4");  // handed on unchanged
  EXPECT_EQ(p["simplificar_numeros"], false);
  EXPECT_EQ(p["corregir_carta"], false);
  EXPECT_EQ(p["telemetria"], true);
  Json vacia = aj::para_pantalla(Json::object());
  EXPECT_EQ(vacia, Json({{"nombre_corto", ""}, {"nombre_largo", ""}, {"simplificar_numeros", true},
                         {"corregir_carta", false}, {"guardar_pdf", false}, {"logo_cm", 3.5}, {"telemetria", true}}));
  // A missing map, an empty one and a null all mean that no name has been set, and none of them is
  // an error.
  for (const Json& c : {Json::object(), Json({{"comerciales", Json::object()}}), Json({{"comerciales", nullptr}})})
    EXPECT_EQ(aj::comercial(c), std::make_pair(std::string(), std::string())) << c.dump();
}

// ---- State ----

TEST_F(Ajustes, EstadoDanadoSeLeeVacioYElSiguienteGuardadoLoSustituye) {
  // No state file exists yet at this point; that reads as an empty object, and the dictionary then
  // has version 0.
  EXPECT_EQ(aj::carga_estado(), Json::object());
  EXPECT_EQ(aj::info_diccionario(), Json({{"version", 0}, {"publicado", nullptr}, {"palabras", nullptr}}));
  // Brackets nested 100000 deep: the reader has to give up on them as on other bad JSON instead of
  // exhausting the stack.
  const std::string hondo = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string danados[] = {"[1, 2]", "{\"a\": ", "nada", "", "null", "\"x\"", hondo};
  for (const std::string& d : danados) {
    escribe(datos / "estado.json", d);
    EXPECT_EQ(aj::carga_estado(), Json::object()) << d.substr(0, 40);
    // The damaged text itself is stored as a value, so quotes and brackets also go through
    // escaping and back.
    EXPECT_TRUE(aj::guarda_estado({{"b", d}}));
    EXPECT_EQ(nucleo::json::lee(fi::lee(datos / "estado.json")), Json({{"b", d}}));
  }
  escribe(datos / "estado.json", "\xEF\xBB\xBF{\"ñ\": 1}");
  EXPECT_EQ(aj::carga_estado(), Json({{"ñ", 1}}));
  EXPECT_TRUE(aj::guarda_estado({{"ñ", 1}, {"otra", "é"}}));
  EXPECT_EQ(fi::lee(datos / "estado.json"), fi::con_fin_de_linea("{\n  \"ñ\": 1,\n  \"otra\": \"é\"\n}"));
}

TEST_F(Ajustes, GuardadoFallidoDevuelveFalsoYDejaElEstadoAnterior) {
  ASSERT_TRUE(aj::guarda_estado({{"v", 1}}));
  const std::string antes = fi::lee(datos / "estado.json");
  struct Caso {
    const char* que;
    fi::Fallos fallos;
    Json estado;
  };
  // Three ways to fail: the rename onto estado.json, the write of the temporary file, and a value
  // that is not valid UTF-8, which fails while it is being turned into text and needs no hook.
  const Caso casos[] = {
      {"renombrar", {nullptr, [](const fs::path&, const fs::path& a) { return a.filename() != "estado.json"; }},
       {{"v", 2}}},
      {"escribir", {[](const fs::path& r) { return r.filename() != "estado.json.tmp"; }, nullptr}, {{"v", 3}}},
      {"UTF-8 roto", {}, {{"v", "\xFF\xFE"}}},
  };
  for (const Caso& c : casos) {
    fi::pon_fallos(c.fallos);
    EXPECT_FALSE(aj::guarda_estado(c.estado)) << c.que;
    // cambia_estado must report the same failure through its return value, and it is checked under
    // the same hooks.
    EXPECT_FALSE(aj::cambia_estado([&](Json& e) { e = c.estado; })) << c.que;
    fi::quita_fallos();
    EXPECT_EQ(fi::lee(datos / "estado.json"), antes) << c.que;
  }
  // The temporary file left behind is overwritten by the next save.
  EXPECT_TRUE(aj::guarda_estado({{"v", 4}}));
  EXPECT_EQ(aj::carga_estado(), Json({{"v", 4}}));
}

TEST_F(Ajustes, CambiaEstadoConservaLoDemasYNoEscribeSiNadaCambia) {
  ASSERT_TRUE(aj::guarda_estado({{"id_instalacion", "x"}, {"pendiente", {{"documentos", 1}}}}));
  // The change receives the current state and edits it in place, so keys it does not mention, such
  // as id_instalacion, are written back unchanged.
  EXPECT_TRUE(aj::cambia_estado([](Json& e) {
    e["pendiente"]["documentos"] = e["pendiente"]["documentos"].get<int>() + 1;
    e["ultima_comprobacion"] = "2025-01-02T03:04:05";
  }));
  // Compared as text to check the order as well: the existing keys stay where they were and the
  // new one goes last.
  EXPECT_EQ(aj::carga_estado().dump(),
            Json({{"id_instalacion", "x"}, {"pendiente", {{"documentos", 2}}}, {"ultima_comprobacion", "2025-01-02T03:04:05"}})
                .dump());
  // A change that changes nothing does not write: with every write failing it still succeeds.
  fi::pon_fallos({[](const fs::path&) { return false; }, nullptr});
  // Success with every write blocked is possible only if the state is compared before saving and
  // an equal one is not written.
  EXPECT_TRUE(aj::cambia_estado([](Json&) {}));
  fi::quita_fallos();
  // An exception from the change leaves the file and the lock as they were.
  EXPECT_THROW(aj::cambia_estado([](Json& e) {
    e["a"] = 1;
    throw std::runtime_error("x");
  }),
               std::runtime_error);
  EXPECT_FALSE(aj::carga_estado().contains("a"));
  // Would not get through if the exception above had left the lock held.
  EXPECT_TRUE(aj::cambia_estado([](Json& e) { e["a"] = 2; }));
}

TEST_F(Ajustes, IdentificadorDeInstalacion) {
  const std::regex forma("^[0-9a-f]{32}$");
  struct Caso {
    // Null stands for a state without the key, not for a stored null; the loop adds the key only
    // for other values.
    Json guardado;  // null: no key
    const char* devuelto;  // nullptr: a fresh one, which is saved
  };
  const Caso casos[] = {
      {" ABCDEF0123456789ABCDEF0123456789\t", "abcdef0123456789abcdef0123456789"},
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"0123456789abcdef0123456789abcde", nullptr},   // 31 digits
      {"0123456789abcdef0123456789abcdeg", nullptr},  // a letter after f
      {12345678, nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Caso& c : casos) {
    Json estado = {{"otra", 1}};
    if (!c.guardado.is_null()) estado["id_instalacion"] = c.guardado;
    ASSERT_TRUE(aj::guarda_estado(estado));
    const std::string antes = fi::lee(datos / "estado.json");
    std::string id = aj::id_instalacion();
    EXPECT_TRUE(std::regex_match(id, forma)) << id;
    // A usable stored value is returned trimmed and in lower case, but the file keeps it as it was
    // written. Otherwise a new identifier is made and added to the state without touching "otra".
    if (c.devuelto) {
      EXPECT_EQ(id, c.devuelto);
      EXPECT_EQ(fi::lee(datos / "estado.json"), antes) << "not rewritten";
    } else {
      Json ahora = aj::carga_estado();
      EXPECT_EQ(ahora["id_instalacion"], id) << c.guardado.dump();
      EXPECT_EQ(ahora["otra"], 1);
      EXPECT_EQ(aj::id_instalacion(), id) << "stored, so stable";
    }
  }
  // When the state cannot be saved, every call gives a new identifier.
  fs::remove(datos / "estado.json");
  // With the rename failing, an identifier cannot be stored, so each call makes its own and the
  // five must all differ. TearDown removes the hook.
  fi::pon_fallos({nullptr, [](const fs::path&, const fs::path&) { return false; }});
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.insert(aj::id_instalacion());
  EXPECT_EQ(ids.size(), 5u);
}

// The key is the brand in lower case, accented capitals included, without plain spaces and
// hyphens. Tabs and non-breaking spaces are kept. An empty brand and an omitted one both give the
// default key.
TEST_F(Ajustes, ClaveDeMarca) {
  const std::pair<const char*, const char*> casos[] = {
      {"", "brenvik"},          {"Brenvik", "brenvik"},         {"Deutz-Fahr", "deutzfahr"},
      {"Case IH", "caseih"},    {"ÉLITE - Pro", "élitepro"},    {"Massey\tFerguson", "massey\tferguson"},
      {"New\u00A0Holland", "new\u00A0holland"},
  };
  for (auto [marca, clave] : casos) EXPECT_EQ(aj::clave_marca(marca), clave) << marca;
  EXPECT_EQ(aj::clave_marca(), "brenvik");
}

// An entry is either a bare version or an object with version, date and word count. Numbers are
// truncated, so 4.9 gives 4, and whole numbers in text are accepted with spaces around them, but
// the text "1.5" fails. A null or empty entry means version 0, whereas an object whose version is
// null is an error.
TEST_F(Ajustes, InformacionDelDiccionario) {
  struct Caso {
    Json diccionario;
    const char* marca;
    Json esperado;  // null: fails
  };
  // Missing details are expected as explicit nulls, so the result has the same three keys in every
  // successful case.
  auto info = [](Json v, Json p, Json n) { return Json({{"version", v}, {"publicado", p}, {"palabras", n}}); };
  const Caso casos[] = {
      {{{"brenvik", 7}}, "", info(7, nullptr, nullptr)},
      {{{"brenvik", {{"version", 12}, {"publicado", "2025-03-01"}, {"palabras", 900}}}}, "",
       info(12, "2025-03-01", 900)},
      {{{"brenvik", {{"publicado", "2025-03-01"}}}}, "Brenvik", info(0, "2025-03-01", nullptr)},
      {{{"brenvik", {{"version", 4.9}}}}, "", info(4, nullptr, nullptr)},
      {{{"brenvik", {{"version", " -3 "}}}}, "", info(-3, nullptr, nullptr)},
      {{{"brenvik", " 8\n"}}, "", info(8, nullptr, nullptr)},
      {{{"brenvik", true}}, "", info(1, nullptr, nullptr)},
      {{{"brenvik", 0}}, "", info(0, nullptr, nullptr)},
      {{{"brenvik", ""}}, "", info(0, nullptr, nullptr)},
      {{{"brenvik", nullptr}}, "", info(0, nullptr, nullptr)},
      {{{"deutzfahr", 3}, {"brenvik", 9}}, "Deutz-Fahr", info(3, nullptr, nullptr)},
      {{{"otra", 5}}, "", info(0, nullptr, nullptr)},
      {Json::array({1}), "", nullptr},
      {"brenvik", "", nullptr},
      {{{"brenvik", "siete"}}, "", nullptr},
      {{{"brenvik", {{"version", "1.5"}}}}, "", nullptr},
      {{{"brenvik", {{"version", nullptr}}}}, "", nullptr},
      {{{"brenvik", {1, 2}}}, "", nullptr},
  };
  for (const Caso& c : casos) {
    ASSERT_TRUE(aj::guarda_estado({{"diccionario", c.diccionario}}));
    if (c.esperado.is_null())
      EXPECT_THROW(aj::info_diccionario(c.marca), nucleo::Error) << c.diccionario.dump();
    else
      EXPECT_EQ(aj::info_diccionario(c.marca), c.esperado) << c.diccionario.dump();
  }
}

TEST_F(Ajustes, Servidor) {
  EXPECT_EQ(aj::servidor(), aj::SERVIDOR_POR_DEFECTO);
  EXPECT_TRUE(fs::exists(datos / "config.json")) << "the load creates the configuration";
  EXPECT_EQ(std::string(aj::SERVIDOR_POR_DEFECTO).substr(0, 8), "https://");
  // A blank, null or numeric setting falls back to the default address. Otherwise the outer spaces
  // and line breaks go, and the final slash stays.
  const std::pair<const char*, std::string> casos[] = {
      {R"({"servidor": "   "})", aj::SERVIDOR_POR_DEFECTO},
      {R"({"servidor": null})", aj::SERVIDOR_POR_DEFECTO},
      {R"({"servidor": 443})", aj::SERVIDOR_POR_DEFECTO},
      {R"({"servidor": "  https://srv.example/ \n"})", "https://srv.example/"},
  };
  for (const auto& [contenido, esperado] : casos) {
    escribe(datos / "config.json", contenido);
    EXPECT_EQ(aj::servidor(), esperado) << contenido;
  }
}

// Shared by the child's loop and by the totals that the parent checks at the end, so both must
// come from the same build.
constexpr int VUELTAS_HIJO = 150;

// Each change adds one to the common total and one to the writer's own counter. If two changes
// overlapped and one was lost, the total would fall short, and the own counters tell whose it was.
void suma(Json& e, const std::string& propio) {
  e["total"] = e.value("total", 0) + 1;
  e[propio] = e.value(propio, 0) + 1;
}

// The second process of CambiosConcurrentesDelEstado, which starts this program again for this
// case alone; it works in the data folder it inherits.
TEST(AjustesOtroProceso, DISABLED_CambiaElEstado) {
  // The first failed change ends the test, which gives the process a non-zero exit code for the
  // parent to see.
  for (int i = 0; i < VUELTAS_HIJO; ++i) ASSERT_TRUE(aj::cambia_estado([&](Json& e) { suma(e, "hijo"); }));
}

// Eight threads (and a second process) record state changes while others read estado.json and
// config.json, and a ninth keeps saving the configuration: no change may be lost and no reader
// may ever meet a partial or invalid file.
TEST_F(Ajustes, CambiosConcurrentesDelEstado) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows no sustituye un fichero mientras otro hilo lo tiene abierto, y aquí los lectores no "
                  "lo sueltan nunca: el que guarda se rinde al acabar sus reintentos.";
#endif
  constexpr int HILOS = 8, VUELTAS = 150;
  // Both files must exist before the readers start, and the state must already hold "total", since
  // a reader counts its absence as a bad read.
  ASSERT_TRUE(aj::guarda_estado({{"total", 0}}));
  aj::guarda_config(aj::CONFIG_POR_DEFECTO());

  const std::string programa = fi::texto_de(nucleo::sistema::ejecutable());
  ASSERT_FALSE(programa.empty());
  // Starts at -1 so that a child that never ran does not pass for success. It needs no atomic, as
  // it is read only after the thread that sets it has been joined.
  int estado_hijo = -1;
  std::thread hijo([&] {
    // Blocks until the child ends, hence the separate thread: the child's changes have to overlap
    // with those of the threads below.
    estado_hijo = util::ejecuta({programa, "--gtest_filter=AjustesOtroProceso.DISABLED_CambiaElEstado",
                                 "--gtest_also_run_disabled_tests"});
  });

  std::atomic<bool> fin{false};
  std::atomic<int> malos{0}, lecturas{0};
  // Reads the raw file instead of using the module's loader, which would turn a damaged file into
  // an empty object and hide the problem. A half-written file fails to parse and lands in the
  // catch.
  auto lector = [&](fs::path ruta, bool es_config) {
    while (!fin) {
      try {
        Json j = nucleo::json::lee(fi::lee(ruta));
        bool bien = j.is_object() && (es_config ? j.size() == CLAVES.size() : j.contains("total"));
        if (!bien) ++malos;
      } catch (...) {
        ++malos;
      }
      ++lecturas;
    }
  };
  std::vector<std::thread> hilos;
  hilos.emplace_back(lector, datos / "estado.json", false);
  hilos.emplace_back(lector, datos / "estado.json", false);
  hilos.emplace_back(lector, datos / "config.json", true);
  hilos.emplace_back([&] {
    Json cfg = aj::CONFIG_POR_DEFECTO();
    for (int i = 0; !fin; ++i) {
      // Cycles through widths from 1.0 to 10.0, so that successive saves write different content,
      // sometimes of a different length.
      cfg["logo_cm"] = 1.0 + i % 10;
      aj::guarda_config(cfg);
      Json leida = aj::carga_config();
      if (leida.size() != CLAVES.size()) ++malos;
    }
  });
  std::atomic<int> fallidos{0};
  std::mutex mutex_ids;
  std::set<std::string> ids;
  std::vector<std::thread> escritores;
  // Each writer takes its own copy of h, because the loop variable changes while the threads are
  // starting.
  for (int h = 0; h < HILOS; ++h)
    escritores.emplace_back([&, h] {
      std::string propio = "hilo" + std::to_string(h);
      for (int i = 0; i < VUELTAS; ++i) {
        if (!aj::cambia_estado([&](Json& e) { suma(e, propio); })) ++fallidos;
        // Six times per thread, at 0, 25 and so on up to 125. The first round makes all the
        // threads ask for an identifier that does not exist yet, at nearly the same moment.
        if (i % 25 == 0) {
          std::string id = aj::id_instalacion();
          // The set is shared by the eight writers; the identifier itself is fetched before the
          // lock is taken, so the file access is not serialised by it.
          std::lock_guard<std::mutex> l(mutex_ids);
          ids.insert(id);
        }
      }
    });
  // Order matters: the readers run until fin is set, so it is set once the writers and the child
  // have finished, which keeps reads going throughout the writing. Joining the readers before that
  // would never end.
  for (auto& t : escritores) t.join();
  hijo.join();
  fin = true;
  for (auto& t : hilos) t.join();

  EXPECT_EQ(estado_hijo, 0);
  EXPECT_EQ(fallidos, 0);
  EXPECT_EQ(malos, 0) << "of " << lecturas << " reads";
  // Guards against a run in which the readers never got going and so had nothing to complain
  // about.
  EXPECT_GT(lecturas, 0);
  Json e = aj::carga_estado();
  // 8 threads of 150 changes plus 150 from the child make 1350; a lower total means that a change
  // was overwritten.
  EXPECT_EQ(e["total"], HILOS * VUELTAS + VUELTAS_HIJO);
  EXPECT_EQ(e["hijo"], VUELTAS_HIJO);
  for (int h = 0; h < HILOS; ++h) EXPECT_EQ(e["hilo" + std::to_string(h)], VUELTAS);
  // Every thread got the same identifier: it was created once.
  EXPECT_EQ(ids, std::set<std::string>{e["id_instalacion"].get<std::string>()});
}

}  // namespace
