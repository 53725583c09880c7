// The bridge as the page and the command line see it: every answer is a bridge result, every
// failure a message for the user, and nothing crosses as an error.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "api.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/fotos.hpp"
#include "fixtures/util.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/vocabulario.hpp"
#include "servidor_prueba.hpp"
#include "tools/firmado.hpp"

namespace fs = std::filesystem;
using nucleo::Json;

namespace {

// The text the user gets when the quote cannot be found: analysing with no path or with a deleted
// file, cleaning a deleted file, and a cleaning that meets ENOENT from the system. The failure
// tests compare it whole, so a change of wording in the bridge has to be made here too.
const std::string NO_ENCUENTRO = "No encuentro el archivo. ¿Lo has movido o borrado?";

// What each test works with: a data folder, a temporary folder and a bridge with no window until a
// test binds one. Members are built in this order and destroyed in reverse, so the bridge goes
// before the two folders it has been working with.
struct Entorno {
  prueba::CarpetaDatos datos;
  util::CarpetaTemporal tmp;
  Api api;
  // Writes the sample quote the first time and afterwards only returns its path. A test can
  // therefore put its own variant at "Oferta 412.docx" beforehand, or change the file between
  // calls, and later calls leave it as it is.
  fs::path presupuesto() {
    fs::path p = tmp / "Oferta 412.docx";
    if (!fs::exists(p)) fixtures::escribe_presupuesto(p);
    return p;
  }
};

// Checks that an answer is a failure and returns its message. A missing "ok" is read as true and
// so fails the check; a missing "error" comes back as an empty string, which then fails against
// the expected text.
std::string error_de(const Json& r) {
  EXPECT_FALSE(r.value("ok", true)) << r.dump();
  return r.value("error", std::string());
}

// quillora-cli as a black box: exit status and standard output.
struct Salida {
  int estado;
  std::string texto;
};
// Runs the program and returns its exit status with what it wrote to standard output. The output
// passes through "salida.txt" in the given folder, so calls running at the same time need a folder
// each or they would read one another's text.
Salida cli(const std::vector<std::string>& args, const fs::path& carpeta) {
  std::vector<std::string> argv = {std::string(QUILLORA_BINARIOS) + "/quillora-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  fs::path salida = carpeta / "salida.txt";
  int st = util::ejecuta(argv, salida);
  return {st, util::lee_bytes(salida)};
}

}  // namespace

TEST(Api, MensajesDeFallo) {
  Entorno e;
  fs::path carpeta_vacia = e.tmp / "vacia";
  fs::create_directory(carpeta_vacia);
  fs::path no_docx = e.tmp / "notas.docx";
  util::escribe_bytes(no_docx, "esto no es un zip");
  // This path is never created: it stands for a quote that was deleted after the page got to know
  // it.
  const std::string falta = (e.tmp / "borrado.docx").string();

  struct Caso {
    const char* nombre;
    std::function<Json()> llamada;
    std::string mensaje;  // exact, or the start when it ends in "("
  };
  // The lambdas run later, in the loop below, and hold the locals by reference, so these must
  // outlive the table. All cases share one bridge and one data folder. The last case shows that a
  // decimal comma is understood: "20,01" is read as a number and refused for its range, just over
  // the limit of 20, while "mucho" is refused for not being a number.
  const std::vector<Caso> casos = {
      {"limpiar sin ruta", [&] { return e.api.limpiar(nullptr); }, "Todavía no has soltado ningún presupuesto."},
      {"limpiar ruta vacía", [&] { return e.api.limpiar(""); }, "Todavía no has soltado ningún presupuesto."},
      {"limpiar archivo borrado", [&] { return e.api.limpiar(falta); }, NO_ENCUENTRO},
      {"analizar sin ruta", [&] { return e.api.analizar(nullptr); }, NO_ENCUENTRO},
      {"analizar archivo borrado", [&] { return e.api.analizar(falta); }, NO_ENCUENTRO},
      {"analizar algo que no es Word", [&] { return e.api.analizar(no_docx.string()); },
       "No he podido leer el presupuesto ("},
      {"limpiar algo que no es Word", [&] { return e.api.limpiar(no_docx.string()); },
       "No he podido limpiar el presupuesto ("},
      {"abrir sin archivo", [&] { return e.api.abrir(falta); }, "Ya no encuentro el archivo."},
      {"abrir_carpeta sin archivo", [&] { return e.api.abrir_carpeta(""); }, "Ya no encuentro el archivo."},
      {"aprender sin carpeta", [&] { return e.api.aprender(nullptr); }, "No encuentro esa carpeta."},
      {"aprender de un archivo", [&] { return e.api.aprender(no_docx.string()); }, "No encuentro esa carpeta."},
      {"aprender de una carpeta vacía", [&] { return e.api.aprender(carpeta_vacia.string()); },
       "En esa carpeta no hay ningún .docx."},
      {"elegir_carpeta sin ventana", [&] { return e.api.elegir_carpeta(); }, "La ventana todavía no está lista."},
      {"elegir_docx sin ventana", [&] { return e.api.elegir_docx(); }, "No he podido abrir la ventana para elegir el archivo ("},
      {"elegir_foto sin ventana", [&] { return e.api.elegir_foto(); }, "No he podido abrir la ventana para elegir la foto ("},
      {"guardar_ajustes sin nombre corto", [&] { return e.api.guardar_ajustes({{"nombre_largo", "Juan Pérez"}, {"logo_cm", 3.5}}); },
       "Falta el nombre tal como sale del programa: sin el no se puede saber a quien hay que cambiarle el nombre."},
      {"guardar_ajustes sin ancho", [&] { return e.api.guardar_ajustes({{"logo_cm", "mucho"}}); },
       "El ancho del logotipo tiene que ser un numero, por ejemplo 3,5."},
      {"guardar_ajustes fuera de rango", [&] { return e.api.guardar_ajustes({{"logo_cm", "20,01"}}); },
       "El ancho del logotipo tiene que estar entre 0,5 y 20 cm."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string m = error_de(c.llamada());
    // A message that ends in an open bracket goes on with the detail of the underlying error, so
    // only its start is fixed here. rfind with position 0 can match nowhere but at the beginning,
    // which makes it a "starts with" test.
    if (c.mensaje.back() == '(')
      EXPECT_EQ(m.rfind(c.mensaje, 0), 0u) << m;
    else
      EXPECT_EQ(m, c.mensaje);
    EXPECT_TRUE(util::mensaje_espanol(m)) << m;
  }
  // A validation failure writes nothing.
  EXPECT_EQ(nucleo::ajustes::para_pantalla(nucleo::ajustes::carga_config())["nombre_corto"], "");
  // Asking to clean a file that is not there must not create an output under its name either.
  EXPECT_FALSE(fs::exists(e.tmp / "borrado - LIMPIO.docx"));
}

// The option of a single call wins over the stored setting for that call alone. The test compares
// the bytes of config.json before and after, then cleans again without the option to see the
// setting still in force.
TEST(Api, LimpiarConSimplificarDesactivadoNoTocaLaConfiguracion) {
  Entorno e;
  nucleo::ajustes::carga_config();  // creates config.json with the defaults
  const std::string antes = util::lee_bytes(nucleo::ajustes::ruta_config());

  Json r = e.api.limpiar(e.presupuesto().string(), {{"simplificar_numeros", false}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(util::lee_bytes(nucleo::ajustes::ruta_config()), antes);
  std::string doc = util::parte(r["salida"].get<std::string>(), "word/document.xml");
  // This line of the price block goes when the numbers are simplified, so finding it here, and not
  // in the second copy below, tells the two modes apart.
  EXPECT_NE(doc.find("Descuento de concesionario"), std::string::npos);
  for (const auto& f : r["resumen"]) EXPECT_NE(f, "bloque de precios simplificado");

  // Without the member, the setting decides (on by default).
  Json r2 = e.api.limpiar(e.presupuesto().string(), Json::object());
  ASSERT_TRUE(r2["ok"]);
  EXPECT_EQ(util::parte(r2["salida"].get<std::string>(), "word/document.xml").find("Descuento de concesionario"),
            std::string::npos);
  // The first cleaning already holds "Oferta 412 - LIMPIO.docx", so the second takes the next free
  // name, with " (2)", instead of overwriting it.
  EXPECT_EQ(r2["salida"], (e.tmp / "Oferta 412 - LIMPIO (2).docx").string());
  EXPECT_EQ(r2["nombre"], "Oferta 412 - LIMPIO (2).docx");
}

// A photo or a trade-in valuation that cannot be added does not undo the cleaning: the answer
// stays ok, the copy exists and each failure becomes a warning. Here the photo is plain text and
// the valuation has no amount, so both fail in the same call.
TEST(Api, AdicionesQueFallanSonAvisos) {
  Entorno e;
  fs::path mala = e.tmp / "foto.jpg";
  util::escribe_bytes(mala, "no es una imagen");
  Json r = e.api.limpiar(e.presupuesto().string(), {{"foto", mala.string()}, {"usado", {{"maquina", "Tractor de 85 CV"}}}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  // An assertion that stops the test, because the next lines index both elements. The order is
  // fixed as well: the photo's warning comes before the valuation's.
  ASSERT_EQ(r["avisos"].size(), 2u) << r.dump();
  EXPECT_EQ(r["avisos"][0].get<std::string>().rfind("El presupuesto está limpio, pero no he podido poner la foto (", 0), 0u);
  EXPECT_EQ(r["avisos"][1],
            "El presupuesto está limpio, pero no he podido poner la valoración de usado: falta el importe de la valoración.");
  EXPECT_TRUE(fs::exists(r["salida"].get<std::string>()));
  // The summary must not claim an addition that ended as a warning.
  for (const auto& f : r["resumen"]) {
    EXPECT_NE(f, "foto añadida en la portada");
    EXPECT_NE(f, "valoración de usado añadida");
  }
}

TEST(Api, LimpiarConFotoYUsado) {
  Entorno e;
  fs::path foto = e.tmp / "foto.png";
  // A tiny real PNG is enough for the bridge's road; the photo pass has its own tests.
  util::escribe_bytes(foto, fixtures::logo_png());
  Json r = e.api.limpiar(e.presupuesto().string(),
                         {{"foto", foto.string()}, {"usado", {{"maquina", "Tractor de 85 CV"}, {"importe", "12.000,00"}}}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["avisos"].empty()) << r.dump();
  // The valuation closes the summary, so it is checked by position; the photo's phrase may stand
  // anywhere in the list and is searched for below.
  EXPECT_EQ(r["resumen"].back(), "valoración de usado añadida") << r.dump();
  bool foto_dicha = false;
  for (const auto& f : r["resumen"]) foto_dicha |= f == "foto añadida en la portada";
  EXPECT_TRUE(foto_dicha) << r.dump();
  // The amount is kept as the user typed it, thousands point and decimals included, with " + iva"
  // put after it.
  EXPECT_NE(util::parte(r["salida"].get<std::string>(), "word/document.xml").find("12.000,00 + iva"), std::string::npos);
}

// Turns system errors into the messages a user can act on. A refused write is explained as a file
// open in Word, and ENOENT gives the same text as a quote that was never there, even though the
// quote does exist in this test.
TEST(Api, FallosDelSistemaAlLimpiar) {
  struct Caso {
    int error;
    std::string mensaje;
  };
  const std::vector<Caso> casos = {
      {EACCES, "No he podido escribir el archivo limpio. Puede que lo tengas abierto en Word: ciérralo y prueba otra vez."},
      {ENOENT, NO_ENCUENTRO},
  };
  for (const auto& c : casos) {
    Entorno e;
    // The quote is written before the fault hook goes in, since the hook covers the folder it
    // lives in.
    fs::path entrada = e.presupuesto();
    const fs::path carpeta = e.tmp.ruta();
    nucleo::ficheros::Fallos f;
    // The hook answers with an errno to make an operation on that path fail, or with 0 to let it
    // through. Only paths under this test's folder are refused, so the settings in the data folder
    // still work.
    f.negar = [&](const fs::path& p) { return p.string().rfind(carpeta.string(), 0) == 0 ? c.error : 0; };
    nucleo::ficheros::pon_fallos(f);
    Json r = e.api.limpiar(entrada.string());
    // The hook stays in force until it is taken out, so it is removed right after the call and
    // before any check, or it would reach later file work as well.
    nucleo::ficheros::quita_fallos();
    EXPECT_EQ(error_de(r), c.mensaje);
    EXPECT_FALSE(fs::exists(e.tmp / "Oferta 412 - LIMPIO.docx"));
  }
}

// With reporting off, a cleaning must not even create the state file, and the settings screen gets
// a null body. With it on, the same cleaning is counted.
TEST(Api, InformeDeUsoApagadoNoTocaElEstado) {
  Entorno e;
  Json cfg = nucleo::ajustes::carga_config();
  cfg["telemetria"] = false;
  nucleo::ajustes::guarda_config(cfg);
  ASSERT_TRUE(e.api.limpiar(e.presupuesto().string())["ok"]);
  EXPECT_FALSE(fs::exists(nucleo::ajustes::ruta_estado()));
  Json v = e.api.ver_telemetria();
  EXPECT_EQ(v, Json({{"ok", true}, {"activa", false}, {"envio", nullptr}}));

  // Switched on, the cleaning is counted and the body shows it.
  cfg["telemetria"] = true;
  nucleo::ajustes::guarda_config(cfg);
  ASSERT_TRUE(e.api.limpiar(e.presupuesto().string())["ok"]);
  v = e.api.ver_telemetria();
  ASSERT_TRUE(v["activa"]);
  // Two cleanings have been made by now, but the count is 1: the one made while reporting was off
  // is not added afterwards.
  EXPECT_EQ(v["envio"]["documentos"], 1);
  std::vector<std::string> miembros;
  for (auto& [k, _] : v["envio"].items()) miembros.push_back(k);
  // Comparing the whole list fixes which members the body has and their order. The expected order
  // is not alphabetical, so it also depends on Json keeping members in the order they were
  // inserted. A new member in the report has to be added here on purpose.
  EXPECT_EQ(miembros, (std::vector<std::string>{"version_app", "documentos", "minutos", "tokens_desconocidos",
                                                "id_instalacion", "id_informe"}));
}

TEST(Api, InfoVocabularioNuncaFalla) {
  Entorno e;
  // A state file that is valid JSON but has a list under "diccionario". The call must still answer
  // ok, with zero words and no publication date, rather than pass the problem on to the page.
  nucleo::ficheros::escribe(nucleo::ajustes::ruta_estado(), R"({"diccionario": [1, 2]})");
  EXPECT_EQ(e.api.info_vocabulario(),
            Json({{"ok", true}, {"version_app", "1.2.0"}, {"palabras", 0}, {"version", 0}, {"publicado", nullptr}}));
  // With no state file at all, the answer falls back on the factory list, whose version is 0.
  fs::remove(nucleo::ajustes::ruta_estado());
  Json bien = e.api.info_vocabulario();
  EXPECT_TRUE(bien["ok"]);
  EXPECT_GT(bien["palabras"].get<long>(), 100000);  // the factory list
  EXPECT_EQ(bien["version"], 0);
}

TEST(Api, AjustesSeLeenYSeGuardan) {
  Entorno e;
  // The width arrives as the text "4", as a form field gives it, and comes back as the number 4.0.
  // The settings are then read through a separate call, which shows that they were stored and not
  // just echoed.
  Json r = e.api.guardar_ajustes({{"nombre_corto", "J. Pérez"}, {"nombre_largo", "Juan Pérez García"},
                                  {"logo_cm", "4"}, {"telemetria", false}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["ajustes"]["logo_cm"], 4.0);
  Json l = e.api.leer_ajustes();
  ASSERT_TRUE(l["ok"]);
  EXPECT_EQ(l["ajustes"]["nombre_largo"], "Juan Pérez García");
  EXPECT_EQ(l["ajustes"]["telemetria"], false);
  EXPECT_EQ(l["version_app"], "1.2.0");
  EXPECT_EQ(l["version_vocabulario"], 0);

  // The analysis now finds the configured salesperson in the sample quote.
  Json a = e.api.analizar(e.presupuesto().string());
  ASSERT_TRUE(a["ok"]) << a.dump();
  EXPECT_EQ(a["nombre"], "Oferta 412.docx");
  EXPECT_EQ(a["titulo"], "Presupuesto Brenvik XT 210");
  // This is true because "J. Pérez", saved above as the short name, is the name that appears in
  // the sample quote. The long name plays no part in the search checked here, as the next line
  // shows the short one being reported.
  EXPECT_EQ(a["comercial_encontrado"], true);
  EXPECT_EQ(a["comercial_configurado"], "J. Pérez");
  EXPECT_EQ(a["simplificar_numeros"], true);
}

TEST(Api, AprenderDeUnaCarpeta) {
  Entorno e;
  fs::path carpeta = e.tmp / "corregidos";
  fs::create_directory(carpeta);
  fixtures::escribe_presupuesto(carpeta / "Oferta.docx");
  Json r = e.api.aprender(carpeta.string());
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["documentos"], 1);
  // Zero is allowed: the sample quote may hold nothing that the list does not know already. The
  // total includes the factory list, which is why it passes 100000 after a single document.
  EXPECT_GE(r["palabras_nuevas"].get<long>(), 0);
  EXPECT_GT(r["total"].get<long>(), 100000);
}

// Being offline is not a failure of the call. The answer is ok with "contactado" false and a
// reason to show, and the vocabulary version stays at 0.
TEST(Api, BuscarVocabularioSinServidor) {
  Entorno e;
  prueba::apunta_a("http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()));
  Json r = e.api.buscar_vocabulario();
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["contactado"], false);
  EXPECT_EQ(r["novedad"], false);
  EXPECT_EQ(r["motivo"].get<std::string>().rfind("No se pudo contactar con el servidor: ", 0), 0u) << r.dump();
  EXPECT_EQ(r["version"], 0);
}

// Follows the start-up exchange with the server twice over the same state: first with nobody
// listening, then with a server that answers. The first round leaves a failure and a pending
// report, and the second must clear both.
TEST(Api, RefrescoDeArranque) {
  Entorno e;
  const std::regex hora(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
  // No server, and a cleaning waiting to be reported: both exchanges fail.
  prueba::apunta_a("http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()));
  ASSERT_TRUE(e.api.limpiar(e.presupuesto().string())["ok"]);
  Json res = habla_con_el_servidor();
  Json estado = nucleo::ajustes::carga_estado();
  EXPECT_TRUE(std::regex_match(estado["ultima_comprobacion"].get<std::string>(), hora));
  std::string motivo = "No se pudo contactar con el servidor: ";
  std::string fallo = estado["ultimo_fallo"].get<std::string>();
  // When both exchanges fail, their reasons are stored as one text joined by " | ", the
  // dictionary's first. The cut is at the separator, and corte + 3 skips its three characters to
  // reach the report's reason.
  size_t corte = fallo.find(" | ");
  ASSERT_NE(corte, std::string::npos) << fallo;
  EXPECT_EQ(fallo.substr(0, corte), res["diccionario"]["motivo"]);
  EXPECT_EQ(fallo.substr(corte + 3), res["telemetria"]["motivo"]);
  EXPECT_EQ(fallo.rfind(motivo, 0), 0u);

  // A server that has nothing new and takes the report: the earlier failure goes.
  prueba::Servidor s;
  // 304 is HTTP's "not modified", which counts as a successful check with nothing to download. 202
  // means that the report was accepted, so it is no longer pending. The routes are set up before
  // the server starts.
  s.http().Get(R"(/api/v1/diccionario/brenvik)", [](const httplib::Request&, httplib::Response& rs) { rs.status = 304; });
  s.http().Post("/api/v1/telemetria", [](const httplib::Request&, httplib::Response& rs) { rs.status = 202; });
  s.arranca();
  prueba::apunta_a(s.base());
  res = habla_con_el_servidor();
  EXPECT_TRUE(res["diccionario"]["ok"]) << res.dump();
  EXPECT_TRUE(res["telemetria"]["enviado"]) << res.dump();
  estado = nucleo::ajustes::carga_estado();
  EXPECT_FALSE(estado.contains("ultimo_fallo")) << estado.dump();
  EXPECT_FALSE(estado.contains("pendiente")) << estado.dump();
  EXPECT_TRUE(std::regex_match(estado["ultima_comprobacion"].get<std::string>(), hora));
}

// Fixes the contract of the "api" command. Status 0 is an ok result and 1 a result with ok false,
// both as JSON on standard output. Status 2 is a wrong use of the command itself, such as an
// unknown method or an argument that is not JSON, and leaves standard output empty.
TEST(Api, LlamadasPorNombreConArgumentosRaros) {
  Entorno e;
  const fs::path docx = e.presupuesto();
  struct Caso {
    std::vector<std::string> args;
    int estado;
    std::string contiene;  // in stdout (a bridge result) for 0/1
  };
  // Arguments of "api" are JSON, so the path has to be passed as a quoted and escaped JSON string;
  // the bare path would not parse and would end with status 2.
  const std::string d = Json(docx.string()).dump();
  const std::vector<Caso> casos = {
      {{"api", "analizar", "5"}, 1, "La ruta del archivo tiene que ser un texto."},
      {{"api", "analizar", "[\"a\"]"}, 1, "La ruta del archivo tiene que ser un texto."},
      {{"api", "limpiar", "{\"ruta\": 1}"}, 1, "La ruta del archivo tiene que ser un texto."},
      {{"api", "limpiar", d, "\"texto\""}, 1, "Las opciones de limpieza no son válidas."},
      {{"api", "limpiar", d, "[1, 2]"}, 1, "Las opciones de limpieza no son válidas."},
      {{"api", "guardar_ajustes", "\"texto\""}, 1, "Los ajustes recibidos no son válidos."},
      {{"api", "aprender", "3"}, 1, "No encuentro esa carpeta."},
      {{"api", "abrir", "null"}, 1, "Ya no encuentro el archivo."},
      {{"api", "analizar"}, 1, "No encuentro el archivo."},
      {{"api", "limpiar"}, 1, "Todavía no has soltado ningún presupuesto."},
      {{"api", "info_vocabulario", "1"}, 1, "Sobran datos en la llamada a info_vocabulario."},
      {{"api", "info_vocabulario"}, 0, "\"version_app\": \"1.2.0\""},
      {{"api", "analizar", d}, 0, "\"modelo\": \"XT 210\""},
      {{"api", "no_existe"}, 2, ""},
      {{"api", "analizar", "{no es json"}, 2, ""},
      {{"api", "elegir_docx"}, 2, ""},
      {{"api"}, 2, ""},
      {{"otra-orden"}, 2, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(util::une(c.args));
    Salida s = cli(c.args, e.tmp.ruta());
    EXPECT_EQ(s.estado, c.estado) << s.texto;
    if (c.estado != 2) {
      // The parse covers the whole output, so a stray line before or after the object would make
      // it throw and fail the test.
      Json r = Json::parse(s.texto);  // always one JSON object
      EXPECT_EQ(r["ok"], c.estado == 0);
      EXPECT_NE(s.texto.find(c.contiene), std::string::npos) << s.texto;
    } else {
      EXPECT_TRUE(s.texto.empty()) << s.texto;  // usage errors go to stderr
    }
  }
}

// Usage and version asked for are no failure and go to standard output; "--" ends the
// options, so a file whose name starts with a hyphen can be cleaned.
TEST(Api, AyudaVersionYFinDeOpciones) {
  Entorno e;
  struct Caso {
    std::vector<std::string> args;
    int estado;
    std::string contiene;
  } casos[] = {
      {{"--help"}, 0, "quillora-cli limpiar"},
      {{"limpiar", "--help"}, 0, "quillora-cli limpiar"},
      {{"api", "--help"}, 0, "quillora-cli api METODO"},
      {{"--version"}, 0, "1.2.0"},
      {{"--otra"}, 2, ""},
      {{"limpiar", "--"}, 2, ""},
      {{"limpiar", "--sin-nada", "x.docx"}, 2, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(util::une(c.args));
    Salida s = cli(c.args, e.tmp.ruta());
    EXPECT_EQ(s.estado, c.estado) << s.texto;
    // An empty expected text stands for a usage error: in that case nothing at all may appear on
    // standard output.
    if (c.contiene.empty())
      EXPECT_TRUE(s.texto.empty()) << s.texto;
    else
      EXPECT_NE(s.texto.find(c.contiene), std::string::npos) << s.texto;
  }
  // The version is a single line with its line end: the first newline must sit at the last index.
  // In a text of 6 characters, for example, that is position 5.
  EXPECT_EQ(cli({"--version"}, e.tmp.ruta()).texto.find('\n'), cli({"--version"}, e.tmp.ruta()).texto.size() - 1);

  const fs::path guion = e.tmp / "--borrador.docx";
  fs::copy_file(e.presupuesto(), guion);
  Salida s = cli({"limpiar", "--", guion.string()}, e.tmp.ruta());
  EXPECT_EQ(s.estado, 0) << s.texto;
  EXPECT_TRUE(fs::exists(e.tmp / "--borrador - LIMPIO.docx"));
  s = cli({"analizar", "--", guion.string()}, e.tmp.ruta());
  EXPECT_EQ(s.estado, 0) << s.texto;
  EXPECT_NE(s.texto.find("\"modelo\": \"XT 210\""), std::string::npos) << s.texto;
}

// With several files, one that is missing does not stop the rest. The existing quote is cleaned
// and reported, and the exit status still tells the caller that something failed.
TEST(Api, LimpiarVariosDesdeLaLineaDeOrdenes) {
  Entorno e;
  const fs::path docx = e.presupuesto();
  Salida s = cli({"limpiar", docx.string(), (e.tmp / "no-esta.docx").string()}, e.tmp.ruta());
  EXPECT_NE(s.estado, 0);
  EXPECT_NE(s.texto.find((e.tmp / "Oferta 412 - LIMPIO.docx").string()), std::string::npos) << s.texto;
  EXPECT_NE(s.texto.find("bloque de precios simplificado"), std::string::npos) << s.texto;
  EXPECT_TRUE(fs::exists(e.tmp / "Oferta 412 - LIMPIO.docx"));
}

// ---- robustness: the same quote twice at once, a cleaned copy again, a full disk ------------

namespace {

// The entries of a package and their bytes, for comparing copies whose archive dates differ.
std::map<std::string, std::string> contenido(const fs::path& docx) {
  nucleo::paquete::Lectura paquete(docx);
  std::map<std::string, std::string> m;
  // The map sorts the entries by name, so their order in the archive does not count in a
  // comparison. An entry that yields no value is stored as empty text.
  for (const auto& n : paquete.entradas()) m[n] = paquete.lee(n).value_or("");
  return m;
}

}  // namespace

TEST(Api, MuchasLimpiezasALaVezDelMismoPresupuesto) {
  Entorno e;
  // The date and the salesperson are pinned in the shared settings, so that the reference and the
  // twelve parallel runs fill in the same text and can be compared byte for byte.
  nucleo::ajustes::guarda_config([] {
    Json c = nucleo::ajustes::CONFIG_POR_DEFECTO();
    c["fecha"] = "15-03-2025";
    c["comerciales"] = {{"J. Pérez", "Juan Pérez García"}};
    return c;
  }());
  const fs::path entrada = e.presupuesto();
  const std::string antes = util::lee_bytes(entrada);
  // The reference: one cleaning alone, in a folder of its own.
  util::CarpetaTemporal sola;
  fs::copy_file(entrada, sola / entrada.filename());
  Json ref = e.api.limpiar((sola / entrada.filename()).string());
  ASSERT_TRUE(ref["ok"]) << ref.dump();
  const auto esperado = contenido(ref["salida"].get<std::string>());

  constexpr int N = 12;
  // Sized before the threads start: each one writes only its own element, and the vector never has
  // to move while they run.
  std::vector<Salida> salidas(N);
  std::vector<std::thread> hilos;
  for (int i = 0; i < N; ++i) {
    fs::path carpeta = e.tmp / ("registro" + std::to_string(i));
    fs::create_directory(carpeta);
    // The index and the folder are captured by value because both change or end with each turn of
    // the loop. Each run gets its own folder for its captured output, while all of them clean the
    // same quote in separate processes.
    hilos.emplace_back([&, i, carpeta] { salidas[i] = cli({"api", "limpiar", Json(entrada.string()).dump()}, carpeta); });
  }
  for (auto& h : hilos) h.join();
  std::set<std::string> nombres;
  for (const auto& s : salidas) {
    ASSERT_EQ(s.estado, 0) << s.texto;
    Json r = Json::parse(s.texto);
    ASSERT_TRUE(r["ok"]) << s.texto;
    nombres.insert(r["salida"].get<std::string>());
  }
  // The set drops repeated names, so a size of 12 means that no two processes were given the same
  // output file.
  EXPECT_EQ(nombres.size(), size_t(N));
  for (const auto& n : nombres) EXPECT_EQ(contenido(n), esperado) << n;
  EXPECT_EQ(util::lee_bytes(entrada), antes);
  // The ".parts" working folders made beside the quote must be gone once all the runs have ended.
  for (const auto& f : fs::directory_iterator(e.tmp.ruta()))
    EXPECT_NE(f.path().extension(), ".parts") << "quedó " << f.path();
}

TEST(Api, LimpiarUnaCopiaLimpiaNoCambiaSuDocumento) {
  Entorno e;
  fs::path foto = e.tmp / "foto.png";
  util::escribe_bytes(foto, fixtures::logo_png());
  Json r = e.api.limpiar(e.presupuesto().string(),
                         {{"foto", foto.string()}, {"usado", {{"maquina", "Tractor de 85 CV"}, {"importe", "12.000,00"}}}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  const std::string copia = r["salida"].get<std::string>();
  const std::string documento = util::parte(copia, "word/document.xml");
  ASSERT_NE(documento.find("cx=\"5400000\""), std::string::npos);
  // The finished copy now serves as the input, with no photo or valuation requested. Cleaning must
  // leave what the first run added, and give back document.xml unchanged to the byte.
  Json otra = e.api.limpiar(copia);
  ASSERT_TRUE(otra["ok"]) << otra.dump();
  EXPECT_EQ(util::parte(otra["salida"].get<std::string>(), "word/document.xml"), documento);
}

// A document in which no pass finds anything: the lists stay empty, and the command line says
// that nothing needed changing.
TEST(Api, NadaQueCambiarLoDiceLaLineaDeOrdenes) {
  Entorno e;
  const fs::path docx = e.tmp / "Estricto.docx";
  // The root uses the namespace of Strict OOXML, not the Transitional one that Word normally
  // writes, and the body is a single paragraph.
  fixtures::escribe_docx(docx, "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body>"
                               "<w:p><w:r><w:t>Hola</w:t></w:r></w:p></w:body></w:document>");
  Json r = e.api.limpiar(docx.string());
  ASSERT_TRUE(r["ok"]) << r.dump();
  // The summaries must be present as empty lists, not null or absent, so that the page can go
  // through them without a special case.
  EXPECT_EQ(r["resumen"], Json::array());
  EXPECT_EQ(r["resumen_mas"], Json::array());
  Salida s = cli({"limpiar", docx.string()}, e.tmp.ruta());
  EXPECT_EQ(s.estado, 0) << s.texto;
  EXPECT_NE(s.texto.find("No había nada que cambiar"), std::string::npos) << s.texto;
}

// Whichever write runs out of room, the message says so and no copy stays.
TEST(Api, DiscoLlenoEnCadaEscrituraLoDice) {
  // A write beside the quote, by its place there, or in the run's working folder (whose name
  // changes from run to run), by its place in it.
  auto donde = [](const fs::path& p, const fs::path& carpeta) -> std::string {
    // The quote's folder is tested first because it may itself lie under the system's temporary
    // folder, where the next test would treat its files as foreign and drop them.
    if (p.string().rfind(carpeta.string(), 0) == 0) return fs::relative(p, carpeta).string();
    const fs::path temporal = fs::temp_directory_path();
    if (p.string().rfind(temporal.string(), 0) != 0) return {};
    fs::path r = fs::relative(p, temporal);
    if (r.begin() == r.end() || r.begin()->string().rfind(nucleo::ficheros::PREFIJO_TRABAJO, 0) != 0) return {};
    fs::path resto = "<trabajo>";
    for (auto it = std::next(r.begin()); it != r.end(); ++it) resto /= *it;
    return resto.string();
  };
  std::vector<std::string> escritas;
  {
    Entorno e;
    // Creates config.json before the hook is on, so that its first write does not mix with those
    // of the cleaning.
    nucleo::ajustes::carga_config();
    const fs::path entrada = e.presupuesto();
    nucleo::ficheros::Fallos f;
    const fs::path carpeta = e.tmp.ruta();
    // First pass: nothing is refused, and returning true lets each write go on. It only collects
    // the labels of the writes that a successful cleaning makes.
    f.escribir = [&](const fs::path& p) {
      if (std::string d = donde(p, carpeta); !d.empty()) escritas.push_back(d);
      return true;
    };
    nucleo::ficheros::pon_fallos(f);
    Json r = e.api.limpiar(entrada.string());
    nucleo::ficheros::quita_fallos();
    ASSERT_TRUE(r["ok"]) << r.dump();
  }
  // Without this floor, a recorder that saw few or no writes would leave the loop below with
  // almost nothing to try, and the test would pass without proving much.
  ASSERT_GT(escritas.size(), 10u);
  for (const std::string& cual : escritas) {
    SCOPED_TRACE(cual);
    Entorno e;
    nucleo::ajustes::carga_config();
    const fs::path entrada = e.presupuesto();
    nucleo::ficheros::Fallos f;
    // Second pass: a fresh environment for each recorded label, where only the matching path meets
    // ENOSPC. The label matches although this run's folders are new, and the message must be the
    // same for an early write as for a late one.
    f.negar = [&](const fs::path& p) { return donde(p, e.tmp.ruta()) == cual ? ENOSPC : 0; };
    nucleo::ficheros::pon_fallos(f);
    Json r = e.api.limpiar(entrada.string());
    nucleo::ficheros::quita_fallos();
    EXPECT_EQ(error_de(r), "No he podido limpiar el presupuesto (no queda espacio en el disco).");
    EXPECT_FALSE(fs::exists(e.tmp / "Oferta 412 - LIMPIO.docx"));
  }
}

TEST(Api, DiscoLlenoEnLasAdicionesLosAjustesYElVocabulario) {
  Entorno e;
  nucleo::ajustes::carga_config();
  fs::path foto = e.tmp / "foto.png";
  util::escribe_bytes(foto, fixtures::logo_png());
  const fs::path carpeta = e.tmp.ruta();
  nucleo::ficheros::Fallos f;
  // The copy itself is written; what comes after it finds the disk full.
  f.negar = [&](const fs::path& p) { return p.extension() == ".tmp" ? ENOSPC : 0; };
  nucleo::ficheros::pon_fallos(f);
  Json r = e.api.limpiar(e.presupuesto().string(),
                         {{"foto", foto.string()}, {"usado", {{"maquina", "Tractor de 85 CV"}, {"importe", "12.000,00"}}}});
  Json ajustes = e.api.guardar_ajustes({{"nombre_corto", "J. Pérez"}, {"logo_cm", 3.5}});
  fs::path carpeta_docx = e.tmp / "aprender";
  fs::create_directory(carpeta_docx);
  fixtures::escribe_presupuesto(carpeta_docx / "a.docx");
  Json aprendido = e.api.aprender(carpeta_docx.string());
  nucleo::ficheros::quita_fallos();
  ASSERT_TRUE(r["ok"]) << r.dump();
  ASSERT_EQ(r["avisos"].size(), 2u) << r.dump();
  // The lack of space shows up in three ways: as two warnings for the additions, because the copy
  // exists, and as plain failures for the settings and the vocabulary, where nothing was achieved.
  for (const auto& a : r["avisos"]) EXPECT_NE(a.get<std::string>().find("no queda espacio en el disco"), std::string::npos) << a;
  EXPECT_EQ(error_de(ajustes), "No he podido guardar la configuración (no queda espacio en el disco).");
  EXPECT_EQ(error_de(aprendido), "No he podido aprender de esa carpeta (no queda espacio en el disco).");
  for (const auto& x : fs::recursive_directory_iterator(carpeta))
    EXPECT_NE(x.path().extension(), ".tmp") << "quedó " << x.path();
}
// The libraries that load on their own, as the dynamic loader reports them.
std::string bibliotecas_cargadas(const std::vector<std::string>& args, const fs::path& carpeta) {
  std::string orden = "LD_DEBUG=files '" + std::string(QUILLORA_BINARIOS) + "/quillora-cli'";
  for (const auto& a : args) orden += " '" + a + "'";
  // The order matters: standard error is first sent to the pipe, and only then is standard output
  // discarded. The other way round, both would end in /dev/null and the report would be lost.
  orden += " 2>&1 >/dev/null";
  std::string salida;
  if (FILE* f = popen(("cd '" + carpeta.string() + "' && " + orden).c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) salida.append(buf, n);
    pclose(f);
  }
  return salida;
}

TEST(Api, LimpiarYAnalizarNoCarganNiFotosNiRed) {
#ifdef _WIN32
  GTEST_SKIP() << "En Windows los programas llevan dentro todas sus bibliotecas: no hay módulos que cargar tarde.";
#endif
  Entorno e;
  const fs::path docx = e.presupuesto();
  const std::vector<std::vector<std::string>> ordenes = {
      {"limpiar", docx.string()}, {"analizar", docx.string()}, {"api", "info_vocabulario"}};
  for (const auto& orden : ordenes) {
    std::string cargadas = bibliotecas_cargadas(orden, e.tmp.ruta());
    ASSERT_NE(cargadas.find("libc.so"), std::string::npos) << cargadas;  // the report is there
    // Cleaning, analysing and asking for the vocabulary must start without the image and network
    // modules or the libraries behind them. A new direct link to either would show up here.
    for (const char* pesada : {"quillora-imagen", "quillora-http", "libvips", "libcurl"})
      EXPECT_EQ(cargadas.find(pesada), std::string::npos) << orden[0] << " carga " << pesada;
  }
  // A photo brings the image module, and with it libvips.
  const fs::path foto = e.tmp / "foto.jpg";
  fotos::escribe(foto, {});
  std::string cargadas = bibliotecas_cargadas({"limpiar", "--foto", foto.string(), docx.string()}, e.tmp.ruta());
  EXPECT_NE(cargadas.find("quillora-imagen.so"), std::string::npos);
  EXPECT_NE(cargadas.find("libvips"), std::string::npos);
  EXPECT_EQ(cargadas.find("quillora-http"), std::string::npos);

  // A failure inside the late-loaded module reaches the program as the warning it would give
  // in-process, whatever runtime each side carries (two C++ runtimes in one process made it abort).
  const fs::path falsa = e.tmp / "no-es-foto.jpg";
  util::escribe_bytes(falsa, "esto no es una foto\n");
  // Two ways for a photo to fail, a file that is not an image and a path that does not exist. Both
  // must end with status 0, since the quote itself is cleaned, and with the reason in the output.
  const struct {
    fs::path foto;
    const char* aviso;
  } casos[] = {{falsa, "no he podido poner la foto (el archivo «no-es-foto.jpg» no es una foto"},
               {e.tmp / "no-esta.jpg", "no he podido poner la foto (no existe («no-esta.jpg»))"}};
  for (const auto& c : casos) {
    const fs::path salida = e.tmp / "cli.txt";
    EXPECT_EQ(util::ejecuta({std::string(QUILLORA_BINARIOS) + "/quillora-cli", "limpiar", "--foto", c.foto.string(),
                             docx.string()},
                            salida),
              0);
    EXPECT_NE(util::lee_bytes(salida).find(c.aviso), std::string::npos) << util::lee_bytes(salida);
  }
}


namespace {

// A window whose dialogs choose nothing. Binding it is enough to switch the bridge to the way it
// works with a window, such as cleaning ahead and writing the usage record later, without showing
// anything.
struct VentanaMuda : Ventana {
  std::vector<std::string> elige_ficheros(const std::string&) override { return {}; }
  std::vector<std::string> elige_carpeta() override { return {}; }
};

}  // namespace

// With a window, the quote is cleaned while its user reads the analysis; the press publishes that
// copy only when what it was made from still holds, and otherwise cleans afresh. Either way the copy
// is the one a cleaning at the press makes.
TEST(Api, LaLimpiezaAdelantadaEsLaDeAhora) {
  struct Caso {
    const char* nombre;
    std::function<void(Api& api, const fs::path& presupuesto)> entre;  // between analysis and press
    Json opciones;
    bool adelantada;  // the copy made ahead is the one published
  };
  const std::vector<Caso> casos = {
      {"nada cambia", [](Api&, const fs::path&) {}, {{"simplificar_numeros", true}}, true},
      {"otro precio en la opción", [](Api&, const fs::path&) {}, {{"simplificar_numeros", false}}, false},
      {"otro presupuesto en su sitio, con la fecha del anterior",
       [](Api&, const fs::path& p) {
         // The replaced quote gets back the time of the first one, so a check based on the
         // modification time alone would take it for the same file and publish the wrong copy.
         auto hora = fs::last_write_time(p);
         fixtures::OpcionesPresupuesto o;
         o.producto_valor = "XT 310 – Tractor agrícola";
         o.comercial = "A. Gómez";
         fixtures::escribe_presupuesto(p, o);
         fs::last_write_time(p, hora);
       },
       {{"simplificar_numeros", true}}, false},
      {"ajustes guardados",
       [](Api& api, const fs::path&) {
         ASSERT_TRUE(api.guardar_ajustes(
             {{"nombre_corto", "J. Pérez"}, {"nombre_largo", "Juan Pérez García"}, {"logo_cm", "4"}})["ok"]);
       },
       {{"simplificar_numeros", true}}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Entorno e;
    VentanaMuda v;
    e.api._enlaza(&v);
    const fs::path presupuesto = e.presupuesto();
    // Only the first case gets this hook. Because a cleaning at the press is made to fail, an ok
    // answer proves that the copy made ahead was the one published.
    if (c.adelantada) {
      // A cleaning at the press would need its working folder beside the quote: it may not have one.
      nucleo::ficheros::Fallos f;
      f.escribir = [](const fs::path& p) { return p.filename().string() != "Oferta 412 - LIMPIO.docx.parts"; };
      nucleo::ficheros::pon_fallos(f);
    }
    ASSERT_TRUE(e.api.analizar(presupuesto.string())["ok"]);
    // Waits for the run ahead to end, so that the outcome depends on what changes in between and
    // not on which of the two is quicker.
    e.api._espera_adelanto();
    c.entre(e.api, presupuesto);

    Json r = e.api.limpiar(presupuesto.string(), c.opciones);
    nucleo::ficheros::quita_fallos();
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["salida"], (e.tmp / "Oferta 412 - LIMPIO.docx").string());

    // The same quote and settings cleaned with no window, at the press.
    fs::path aparte = e.tmp / "aparte";
    fs::create_directory(aparte);
    fs::copy_file(presupuesto, aparte / "Oferta 412.docx");
    // A second bridge over the same data folder, and so with the same settings, but with no
    // window: it cleans only when asked and gives the reference. The quote is copied to another
    // folder to get the plain output name there too.
    Api sin_ventana;
    Json ref = sin_ventana.limpiar((aparte / "Oferta 412.docx").string(), c.opciones);
    ASSERT_TRUE(ref["ok"]) << ref.dump();
    EXPECT_EQ(contenido(r["salida"].get<std::string>()), contenido(ref["salida"].get<std::string>()));
    EXPECT_EQ(r["resumen"], ref["resumen"]);
    EXPECT_EQ(r["resumen_mas"], ref["resumen_mas"]);

    // Taken once: the next press makes the next copy the usual way.
    Json otra = e.api.limpiar(presupuesto.string(), c.opciones);
    ASSERT_TRUE(otra["ok"]) << otra.dump();
    EXPECT_EQ(otra["nombre"], "Oferta 412 - LIMPIO (2).docx");
    EXPECT_EQ(contenido(otra["salida"].get<std::string>()), contenido(ref["salida"].get<std::string>()));

    // Nothing of the run ahead is left in the data folder or beside the quote.
    for (const auto& f : fs::directory_iterator(nucleo::ajustes::carpeta_datos()))
      EXPECT_EQ(f.path().filename().string().rfind("adelanto-", 0), std::string::npos) << f.path();
    // The full listing is compared, so any leftover beside the quote makes the test fail, whatever
    // its name.
    std::set<std::string> junto;
    for (const auto& f : fs::directory_iterator(e.tmp.ruta())) junto.insert(f.path().filename().string());
    EXPECT_EQ(junto, (std::set<std::string>{"Oferta 412.docx", "Oferta 412 - LIMPIO.docx",
                                            "Oferta 412 - LIMPIO (2).docx", "aparte"}));
  }
}

// With a window, the usage record is written after the answer: a cleaning answers while
// another writer holds estado.json, and the settings screen's body, which waits for the
// records, still counts every cleaning with the unknown pieces the harvest found.
TEST(Api, ConVentanaElRegistroDeUsoLlegaTrasLaRespuesta) {
  Entorno e;
  VentanaMuda v;
  e.api._enlaza(&v);
  fixtures::OpcionesPresupuesto o;
  // Adds a paragraph with an invented word that no list will know, so that the harvest has
  // something to report. It is written before the first call to presupuesto(), which then keeps
  // this version.
  o.cuerpo_extra = "<w:p><w:r><w:t>Equipada de serie con la cosechadoraZzqwxv y la cabina de lujo</w:t></w:r></w:p>";
  fixtures::escribe_presupuesto(e.tmp / "Oferta 412.docx", o);
  const auto piezas = nucleo::vocabulario::tokens_desconocidos(e.presupuesto(), nucleo::vocabulario::carga());
  ASSERT_FALSE(piezas.empty());

  std::future<Json> limpia, ver;  // before the lock: released first, so neither waits for ever
  // Plays the other writer by holding the lock file next to estado.json. While it is held, no
  // usage record can be completed.
  auto otro = std::make_unique<nucleo::ficheros::Cerrojo>(fs::path(nucleo::ajustes::ruta_estado()) += ".lock");
  limpia = std::async(std::launch::async, [&] {
    Json r;
    for (int i = 0; i < 2; ++i) r = e.api.limpiar(e.presupuesto().string());
    return r;
  });
  // If the answer waited for the record, it could not come while the lock is held. The 60 seconds
  // are only a limit that turns such a wait into a failure instead of a hang.
  ASSERT_EQ(limpia.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(limpia.get()["ok"]);
  ver = std::async(std::launch::async, [&] { return e.api.ver_telemetria(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to read too early, if it did
  // Releasing the lock lets the two delayed records through. The call to ver_telemetria began
  // earlier, so a count of 2 shows that it waited for them and did not read the state as it was.
  otro.reset();
  Json v1 = ver.get();
  ASSERT_TRUE(v1["ok"]) << v1.dump();
  EXPECT_EQ(v1["envio"]["documentos"], 2) << v1.dump();
  EXPECT_EQ(v1["envio"]["tokens_desconocidos"], Json(piezas)) << v1.dump();

  ASSERT_TRUE(e.api.limpiar(e.presupuesto().string())["ok"]);
  // Here the state file is read directly and not through the bridge, so the test itself has to
  // wait for the third record to be written.
  e.api._espera_registros();
  EXPECT_EQ(nucleo::ajustes::carga_estado()["pendiente"]["documentos"], 3);
}

// A quote that cannot be cleaned: the run ahead leaves nothing anywhere, and the press says why and
// leaves what a failed cleaning leaves.
TEST(Api, UnaLimpiezaAdelantadaQueFallaNoDejaNada) {
  Entorno e;
  VentanaMuda v;
  e.api._enlaza(&v);
  fixtures::OpcionesPresupuesto o;
  // The analysis reads word/document.xml only; the footer is read by the cleaning.
  auto entradas = fixtures::entradas_presupuesto(o);
  for (auto& [nombre, bytes] : entradas)
    if (nombre == "word/footer1.xml") bytes = "<w:ftr";
  fs::path presupuesto = e.tmp / "Oferta 412.docx";
  nucleo::paquete::escribe(presupuesto, entradas);
  ASSERT_TRUE(e.api.analizar(presupuesto.string())["ok"]);
  // No wait for the run ahead this time: the press may come while it is still working or after it
  // has failed, and the result must be the same.
  std::string error = error_de(e.api.limpiar(presupuesto.string(), {{"simplificar_numeros", true}}));
  EXPECT_NE(error.find("footer1.xml"), std::string::npos) << error;
  for (const auto& f : fs::directory_iterator(nucleo::ajustes::carpeta_datos()))
    EXPECT_EQ(f.path().filename().string().rfind("adelanto-", 0), std::string::npos) << f.path();
  EXPECT_FALSE(fs::exists(e.tmp / "Oferta 412 - LIMPIO.docx"));
}

// The routine summary names what the seller and date pass filled: with the salesperson's name
// configured, both cells; without one, only the date, and the phrase says no more than that.
TEST(Api, ElResumenDiceSiSeRellenaronVendedorYFecha) {
  struct Caso {
    const char* nombre;
    Json comerciales;
    const char* frase;
  } casos[] = {
      {"con el nombre del comercial", {{"J. Pérez", "Joan Pérez Soler"}}, "vendedor y fecha rellenados"},
      {"sin nombre configurado", Json::object(), "fecha rellenada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Entorno e;
    Json cfg = nucleo::ajustes::carga_config();
    cfg["comerciales"] = c.comerciales;
    nucleo::ajustes::guarda_config(cfg);
    Json r = e.api.limpiar(e.presupuesto().string());
    ASSERT_TRUE(r["ok"]) << r.dump();
    const Json& mas = r["resumen_mas"];
    EXPECT_NE(std::find(mas.begin(), mas.end(), c.frase), mas.end()) << mas.dump();
    // The three phrases exclude one another. std::find compares whole elements, so "fecha
    // rellenada" is not found inside a longer phrase, and the comparison with c.frase is by text
    // because one side is a std::string.
    for (const char* otra : {"vendedor y fecha rellenados", "fecha rellenada", "vendedor rellenado"})
      if (std::string(otra) != c.frase) {
        EXPECT_EQ(std::find(mas.begin(), mas.end(), otra), mas.end()) << mas.dump();
      }
  }
}

// With a window the answer does not wait for the word processor: the PDF is made afterwards,
// beside the copy only when asked for, and `pdf` and `vista` find it.
TEST(Api, ConVentanaElPdfSeHaceDespuesDeLaRespuesta) {
#ifdef _WIN32
  GTEST_SKIP() << "the temporary folder is set through TMPDIR";
#else
  if (!util::hay_programa("soffice")) GTEST_SKIP() << "sin LibreOffice";
  for (bool junto : {false, true}) {
    SCOPED_TRACE(junto ? "guardado junto a la copia" : "solo para la vista");
    Entorno e;
    // A temporary folder of this test's own: what the preview leaves there is seen.
    const fs::path temporal = e.tmp / "temporal";
    fs::create_directory(temporal);
    // TMPDIR belongs to the whole process, so its old value is kept and put back at the end of
    // each round. An empty text here means that it was not set, and the variable is then removed
    // again.
    const std::string tmpdir_antes = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", temporal.c_str(), 1);
    VentanaMuda v;
    e.api._enlaza(&v);
    Json r = e.api.limpiar(e.presupuesto().string(), junto ? Json{{"pdf", true}} : Json::object());
    ASSERT_TRUE(r["ok"]) << r.dump();
    // The answer comes without a PDF path in both rounds. "pdf_pendiente" is true only when the
    // user asked for the file beside the copy; a PDF made just for the preview is not announced.
    EXPECT_EQ(r["pdf"], nullptr);
    EXPECT_EQ(r["pdf_pendiente"], junto);
    const Json p = e.api.pdf(r["salida"]);
    ASSERT_TRUE(p["ok"]) << p.dump();
    EXPECT_EQ(p["aviso"], nullptr) << p.dump();
    const fs::path al_lado = e.tmp / "Oferta 412 - LIMPIO.pdf";
    // The call to pdf gives a path only when the PDF was requested. Otherwise it still succeeds,
    // with a null path and nothing beside the copy, and the preview works from a file in the
    // temporary folder.
    EXPECT_EQ(p["pdf"], junto ? Json(al_lado.string()) : Json(nullptr));
    EXPECT_EQ(fs::exists(al_lado), junto);
    const Json vista = e.api.vista(r["salida"]);
    ASSERT_TRUE(vista["ok"]) << vista.dump().substr(0, 300);
    EXPECT_EQ(vista["datos"].get<std::string>().rfind("JVBERi0", 0), 0u);  // "%PDF-" in base64
    if (!junto) {
      EXPECT_FALSE(fs::is_empty(temporal));
    }
    // Closing the bridge is what removes the preview's files, so the folder is checked for being
    // empty only after this call; in the round without a saved PDF it has just been seen to hold
    // something.
    e.api._cierra();
    // Nothing of the preview is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temporal));
    if (tmpdir_antes.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", tmpdir_antes.c_str(), 1);
  }
#endif
}
