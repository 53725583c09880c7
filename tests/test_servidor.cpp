/*
 * Exercises descarga_diccionario against a local HTTP server: what it asks for, which answers it
 * accepts and what is left on disk after each outcome. Every test gets its own data folder and
 * Vendedor, and SetUp points the configuration at that server. A typical test sets an answer with
 * responde, calls the download, and then compares the returned Json, the raw text of the
 * vocabulary and state files, and the last request recorded. Disk failures are injected through
 * hooks in ficheros, which TearDown removes. Handlers run on the server's threads, so Vendedor
 * guards its fields with a mutex.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "firmado.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/servidor.hpp"
#include "nucleo/telemetria.hpp"
#include "servidor_prueba.hpp"

using nucleo::Json;
namespace ajustes = nucleo::ajustes;
namespace ficheros = nucleo::ficheros;
namespace servidor = nucleo::servidor;

namespace {

// The signing key is read on the first call and kept, because many answers are signed with it.
const std::string& pem() {
  static const std::string p = firmado::lee_clave(QUILLORA_CLAVE_PRUEBAS);
  return p;
}

// The body of a good answer: an object with the package under "paquete" and its signature under
// "firma", as text.
std::string firmada(const Json& paquete) { return firmado::respuesta(paquete, pem()).dump(); }

// Distinct words numbered from 0, so the last of n is palabra followed by n - 1. The tests on long
// lists look for that last word to see that the file was not cut short.
std::vector<std::string> palabras(size_t n) {
  std::vector<std::string> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) v.push_back("palabra" + std::to_string(i));
  return v;
}

// Must match the head of the written file byte for byte. These three lines and the brand line
// after them are the 4 added to the word count when line ends are counted.
const char* const CABECERA =
    "# Vocabulario descargado del servidor. NO editar a mano:\n"
    "# se sobrescribe en cada actualizacion. Lo tuyo va en\n"
    "# vocabulario_aprendido.txt, que este fichero no toca.\n";

// The vendor's dictionary endpoint on 127.0.0.1: records each request and answers as told.
class Vendedor {
 public:
  // The route takes one path segment of any text, so a wrongly formed brand is still recorded and
  // shows up in the comparison instead of as a 404. The server starts last, once the handler is in
  // place.
  Vendedor() {
    s_.http().Get(R"(/api/v1/diccionario/([^/]*))", [this](const httplib::Request& q, httplib::Response& r) {
      // The callback is copied under the lock but called after it is released, so it may take its
      // time or use this object without a deadlock.
      std::function<void()> durante;
      {
        std::lock_guard<std::mutex> l(m_);
        caminos_.push_back(q.path);
        // A marker stands for a missing parameter, which would otherwise look the same as an empty
        // one.
        desde_.push_back(q.has_param("desde") ? q.get_param_value("desde") : "<sin desde>");
        grupos_.push_back(q.has_param("grupo") ? q.get_param_value("grupo") : "<sin grupo>");
        r.status = estado_;
        // With the charset named, the library does not brotli-compress the answer again at every
        // request (seconds for the longest list); the vendor's server answers the same way.
        if (!cuerpo_.empty()) r.set_content(cuerpo_, "application/json; charset=utf-8");
        durante = durante_;
      }
      // The answer goes out after the handler returns, so the client is still waiting while this
      // runs.
      if (durante) durante();
    });
    s_.arranca();
  }
  // Sets the answer for the requests that follow, until the next call. With an empty body no
  // content is set.
  void responde(int estado, std::string cuerpo = {}) {
    std::lock_guard<std::mutex> l(m_);
    estado_ = estado;
    cuerpo_ = std::move(cuerpo);
  }
  void durante(std::function<void()> f) {
    std::lock_guard<std::mutex> l(m_);
    durante_ = std::move(f);
  }
  std::string base() const { return s_.base(); }
  // Returns a copy taken under the lock, because a handler may be appending from another thread.
  std::vector<std::string> caminos() {
    std::lock_guard<std::mutex> l(m_);
    return caminos_;
  }
  std::vector<std::string> desde() {
    std::lock_guard<std::mutex> l(m_);
    return desde_;
  }
  std::vector<std::string> grupos() {
    std::lock_guard<std::mutex> l(m_);
    return grupos_;
  }

 private:
  prueba::Servidor s_;
  std::mutex m_;
  // A test that never calls responde gets "not modified", which the download reports as success
  // without news.
  int estado_ = 304;
  std::string cuerpo_;
  std::function<void()> durante_;
  std::vector<std::string> caminos_, desde_, grupos_;
};

// datos and vendedor are members, so both exist before SetUp needs the server's address.
class Diccionario : public ::testing::Test {
 protected:
  void SetUp() override { prueba::apunta_a(vendedor.base()); }
  // The hooks are not tied to a test object, so they are removed here too, even when an assertion
  // ended the test early. Otherwise the next test would inherit the failures.
  void TearDown() override { ficheros::quita_fallos(); }

  // A previous download and its entry, to show what a failure leaves untouched.
  void descarga_previa() {
    // Version 5 is what later requests must send as "desde" for as long as this entry stands.
    ficheros::escribe(ajustes::ruta_vocabulario_descargado(), "# previo\nanterior\n");
    ASSERT_TRUE(ajustes::guarda_estado(
        {{"id_instalacion", "0123456789abcdef0123456789abcdef"},
         {"diccionario", {{"brenvik", {{"version", 5}, {"publicado", "2024-01-01"}, {"palabras", 1}}}}}}));
  }
  // Raw file text, so a rewrite that changes a single byte is noticed. A missing file reads as
  // "<no existe>".
  std::string vocabulario() { return prueba::contenido(ajustes::ruta_vocabulario_descargado()); }
  std::string estado() { return prueba::contenido(ajustes::ruta_estado()); }

  prueba::CarpetaDatos datos;
  Vendedor vendedor;
};

}  // namespace

TEST_F(Diccionario, DireccionYVersionPedida) {
  struct Caso {
    std::string base;
    Json guardado;  // the stored brenvik entry; null for none
    const char* marca;
    const char* camino;
    const char* desde;
  };
  // The base address loses outer blanks and trailing slashes before the path is added. The stored
  // entry may be a bare number, as 7 here, or an object with a version, and no entry asks from
  // "0". An empty brand means the default one, and in the other rows capitals and the hyphen
  // disappear from the path.
  const Caso casos[] = {
      {vendedor.base(), nullptr, "", "/api/v1/diccionario/brenvik", "0"},
      {vendedor.base() + "/", nullptr, "", "/api/v1/diccionario/brenvik", "0"},
      {"  " + vendedor.base() + "///  ", nullptr, "", "/api/v1/diccionario/brenvik", "0"},
      {vendedor.base(), 7, "", "/api/v1/diccionario/brenvik", "7"},
      {vendedor.base(), {{"version", 12}, {"palabras", 900}}, "Brenvik", "/api/v1/diccionario/brenvik", "12"},
      {vendedor.base(), nullptr, "Deutz-Fahr", "/api/v1/diccionario/deutzfahr", "0"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.base + " " + c.marca);
    prueba::apunta_a(c.base);
    // The state is saved anew in each round, so an entry from the row before cannot leak into the
    // next.
    Json e = Json::object();
    if (!c.guardado.is_null()) e["diccionario"] = {{"brenvik", c.guardado}};
    ASSERT_TRUE(ajustes::guarda_estado(e));
    const std::string antes = estado();
    EXPECT_EQ(servidor::descarga_diccionario(c.marca), Json({{"ok", true}, {"novedad", false}}));
    EXPECT_EQ(vendedor.caminos().back(), c.camino);
    EXPECT_EQ(vendedor.desde().back(), c.desde);
    EXPECT_EQ(vocabulario(), "<no existe>");  // a 304 writes nothing
    EXPECT_EQ(estado(), antes);
  }
}

// The share bucket: from the installation's identifier, the same on every platform and every
// version of the program, spread over 0-99, and sent only while the usage report is on.
TEST_F(Diccionario, GrupoDeLaInstalacion) {
  // Fixed values: a change here would move installations between the versions being rolled out.
  EXPECT_EQ(servidor::grupo_de("0123456789abcdef0123456789abcdef"), 47);
  EXPECT_EQ(servidor::grupo_de("ffffffffffffffffffffffffffffffff"), 54);
  std::vector<int> por_grupo(100, 0);
  // A fixed seed gives the same identifiers on each run, so the limits below cannot fail by
  // chance.
  std::mt19937_64 azar(7);
  constexpr int N = 100000;
  for (int i = 0; i < N; ++i) {
    // Two groups of 16 hex digits and the closing null.
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(azar()),
                  static_cast<unsigned long long>(azar()));
    const int g = servidor::grupo_de(id);
    // Stops the test on failure, because g is used as an index right after.
    ASSERT_GE(g, 0);
    ASSERT_LT(g, 100);
    ++por_grupo[g];
  }
  // 1 000 expected in each; a hash that used a few hex digits or a weak mix would leave holes.
  for (int g = 0; g < 100; ++g) {
    // With 100 000 draws and a chance of 1 in 100, the standard deviation is about 31, so a margin
    // of 150 is close to five deviations.
    EXPECT_GT(por_grupo[g], 850) << g;
    EXPECT_LT(por_grupo[g], 1150) << g;
  }
  // Consecutive identifiers (as a test or a bad generator makes them) spread as well.
  int bajos = 0;
  for (int i = 0; i < 2000; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    bajos += servidor::grupo_de(id) < 10;
  }
  // About 200 of the 2 000 should land in the ten lowest groups. The deviation is about 13, so 80
  // either way leaves ample room while still catching identifiers that clump.
  EXPECT_GT(bajos, 120);
  EXPECT_LT(bajos, 280);

  ASSERT_TRUE(ajustes::guarda_estado({{"id_instalacion", "0123456789abcdef0123456789abcdef"}}));
  servidor::descarga_diccionario();
  EXPECT_EQ(vendedor.grupos().back(), std::to_string(47));
  Json cfg = ajustes::carga_config();
  // With the report off the "grupo" parameter must be absent from the request, not empty or zero.
  cfg["telemetria"] = false;
  ajustes::guarda_config(cfg);
  servidor::descarga_diccionario();
  EXPECT_EQ(vendedor.grupos().back(), "<sin grupo>");
  // Still "0": the two requests were answered with 304, which stores no version.
  EXPECT_EQ(vendedor.desde().back(), "0");
}

TEST_F(Diccionario, GuardaLaListaFirmadaYSuEntrada) {
  descarga_previa();
  // The words must reach the file as signed: outer spaces, a leading # and a repeated word are
  // kept. The count of 6 includes the repeat.
  Json p = firmado::paquete("brenvik", 12, "2024-05-01", {"tractor", "Cabina", " con espacios ", "#almohadilla",
                                                          "tractor", "ñandú"});
  vendedor.responde(200, firmada(p));
  Json r = servidor::descarga_diccionario();
  EXPECT_EQ(r, Json({{"ok", true}, {"novedad", true}, {"version", 12}, {"publicado", "2024-05-01"}, {"palabras", 6}}));
  // The request was made from the version stored before this answer arrived.
  EXPECT_EQ(vendedor.desde().back(), "5");
  EXPECT_EQ(vocabulario(), ficheros::con_fin_de_linea(std::string(CABECERA) +
                                                     "# marca brenvik  version 12\n"
                                                     "tractor\nCabina\n con espacios \n#almohadilla\ntractor\nñandú\n"));
  Json e = ajustes::carga_estado();
  EXPECT_EQ(e["diccionario"]["brenvik"], Json({{"version", 12}, {"publicado", "2024-05-01"}, {"palabras", 6}}));
  EXPECT_EQ(e["id_instalacion"], "0123456789abcdef0123456789abcdef");  // the rest of the state stays
  EXPECT_EQ(ajustes::info_diccionario()["version"], 12);
  // The list is written to a temporary file and renamed over the real one, so nothing may be left
  // under the temporary name.
  EXPECT_FALSE(std::filesystem::exists(ajustes::ruta_vocabulario_descargado() += ".tmp"));

  // Without a publication date: stored as null. The server's decision stands, even an older list.
  vendedor.responde(200, firmada(firmado::paquete("brenvik", 3, std::nullopt, {"arado"})));
  // Version 3 replaces version 12, so the client must not compare versions by itself.
  r = servidor::descarga_diccionario();
  EXPECT_EQ(r, Json({{"ok", true}, {"novedad", true}, {"version", 3}, {"publicado", nullptr}, {"palabras", 1}}));
  EXPECT_EQ(ajustes::carga_estado()["diccionario"]["brenvik"],
            Json({{"version", 3}, {"publicado", nullptr}, {"palabras", 1}}));
  EXPECT_EQ(vocabulario(), ficheros::con_fin_de_linea(std::string(CABECERA) + "# marca brenvik  version 3\narado\n"));
}

// The limit is inclusive: exactly 200 000 words pass, and one more is refused in the next test.
TEST_F(Diccionario, ListaDeExactamenteElMaximo) {
  auto lista = palabras(servidor::MAX_PALABRAS);
  vendedor.responde(200, firmada(firmado::paquete("brenvik", 40, std::nullopt, lista)));
  Json r = servidor::descarga_diccionario();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["palabras"], 200000);
  std::string texto = vocabulario();
  // One line end for each word and 4 for the header lines.
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 200004);
  // The leading line break makes the match cover the whole last line, not just the end of a longer
  // word.
  EXPECT_TRUE(texto.ends_with(ficheros::con_fin_de_linea("\npalabra199999\n")));
  EXPECT_EQ(ajustes::carga_estado()["diccionario"]["brenvik"]["palabras"], 200000);
}

TEST_F(Diccionario, RechazosQueNoEscribenNada) {
  descarga_previa();
  const std::string previo_vocab = vocabulario();
  const std::string previo_estado = estado();

  Json bueno = firmado::paquete("brenvik", 6, std::nullopt, {"tractor", "cabina"});
  // Starts from a correctly signed answer and changes one word, so the signature is well formed
  // but belongs to other content.
  Json cambiado = Json::parse(firmada(bueno));
  cambiado["paquete"]["palabras"][1] = "cabinas";
  Json solo_paquete = {{"paquete", bueno}};
  Json solo_firma = {{"firma", firmado::firma(bueno, pem())}};
  Json otra_clave = firmado::respuesta(bueno, firmado::genera_clave());
  // These three are signed with the right key later on, so they get past the signature check and
  // are refused for their content.
  Json vacio = bueno, texto = bueno, sin_lista = bueno;
  vacio["palabras"] = Json::array();
  texto["palabras"] = "tractor";
  sin_lista.erase("palabras");
  // The signer's reader carries a lone surrogate; it has no canonical bytes, so nothing verifies.
  const std::string sustituto = R"({"paquete":{"marca":"brenvik","version":6,"palabras":["a\ud800"]},"firma":")" +
                                firmado::firma(bueno, pem()) + "\"}";

  const char* FORMATO = "La respuesta del servidor no tiene el formato esperado.";
  const char* FIRMA = "La firma del diccionario no es valida: se descarta.";
  const char* VACIO = "El diccionario venia vacio.";
  struct Caso {
    const char* que;
    int estado;
    std::string cuerpo;
    const char* motivo;
  };
  // The rows also fix the order of the checks: status, then format, then signature, then content.
  // A 500 or a 201 with a properly signed list is refused by its status, and an empty list with a
  // wrong signature is reported as a signature failure, not as empty. Very deep nesting has to end
  // as an ordinary format failure, both at the top of the answer and inside the word list.
  const Caso casos[] = {
      {"404", 404, "", "El servidor respondio 404."},
      {"500 con una lista firmada", 500, firmada(bueno), "El servidor respondio 500."},
      {"204", 204, "", "El servidor respondio 204."},
      {"201", 201, firmada(bueno), "El servidor respondio 201."},
      {"no es JSON", 200, "<html>hola</html>", FORMATO},
      {"JSON cortado", 200, firmada(bueno).substr(0, 40), FORMATO},
      {"una lista", 200, "[" + firmada(bueno) + "]", FORMATO},
      {"100 000 listas anidadas", 200, std::string(100000, '[') + std::string(100000, ']'), FORMATO},
      {"palabras 100 000 niveles abajo", 200,
       R"({"paquete":{"marca":"brenvik","version":6,"palabras":)" + std::string(100000, '[') + std::string(100000, ']') +
           R"(},"firma":"")" + "}",
       FORMATO},
      {"sin firma", 200, solo_paquete.dump(), FORMATO},
      {"sin paquete", 200, solo_firma.dump(), FORMATO},
      {"una palabra cambiada", 200, cambiado.dump(), FIRMA},
      {"firmada con otra clave", 200, otra_clave.dump(), FIRMA},
      {"sustituto suelto", 200, sustituto, FIRMA},
      {"lista vacia mal firmada", 200, firmado::respuesta(vacio, firmado::genera_clave()).dump(), FIRMA},
      {"lista vacia", 200, firmada(vacio), VACIO},
      {"texto en lugar de lista", 200, firmada(texto), VACIO},
      {"sin palabras", 200, firmada(sin_lista), VACIO},
      {"una de mas", 200, firmada(firmado::paquete("brenvik", 6, std::nullopt, palabras(servidor::MAX_PALABRAS + 1))),
       "El diccionario es absurdamente grande: se descarta."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    vendedor.responde(c.estado, c.cuerpo);
    // The refusal is an ordinary result with a reason to show, not an exception. As nothing is
    // written, each row starts from the same files.
    EXPECT_EQ(servidor::descarga_diccionario(), Json({{"ok", false}, {"motivo", c.motivo}}));
    EXPECT_EQ(vocabulario(), previo_vocab);
    EXPECT_EQ(estado(), previo_estado);
  }
}

// Here the signature is valid but the signed package lacks a field or has one of the wrong type.
// Unlike the refusals above this throws nucleo::Error, and the files must be just as untouched, so
// the package has to be read in full before anything is written.
TEST_F(Diccionario, PaqueteFirmadoMalFormadoEsError) {
  descarga_previa();
  const std::string previo_vocab = vocabulario();
  const std::string previo_estado = estado();
  Json bueno = firmado::paquete("brenvik", 6, std::nullopt, {"tractor", "cabina"});
  Json sin_marca = bueno, sin_version = bueno, version_texto = bueno, palabra_numero = bueno;
  sin_marca.erase("marca");
  sin_version.erase("version");
  version_texto["version"] = "seis";
  // One bad element is enough, even when the words before it are good.
  palabra_numero["palabras"][1] = 7;
  for (const Json& p : {sin_marca, sin_version, version_texto, palabra_numero, Json::array({bueno})}) {
    SCOPED_TRACE(p.dump());
    vendedor.responde(200, firmada(p));
    EXPECT_THROW(servidor::descarga_diccionario(), nucleo::Error);
    EXPECT_EQ(vocabulario(), previo_vocab);
    EXPECT_EQ(estado(), previo_estado);
  }
}

TEST_F(Diccionario, SinContactoConElServidor) {
  prueba::Autofirmado cert;
  // Its certificate is signed by itself, so the client's verification fails and the download must
  // stop there.
  prueba::Servidor tls(cert);
  tls.arranca();
  prueba::Socket mudo;  // accepts and never answers: cut after TIEMPO_ESPERA
  struct Caso {
    std::string base;
    const char* motivo;
  };
  // Four ways of failing before an answer arrives, each with its own wording: a port where nobody
  // listens, a certificate that cannot be verified, a server that stays silent, and an address
  // whose bracket is never closed.
  const Caso casos[] = {
      {"http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()),
       "No se pudo contactar con el servidor: no responde o no hay conexión a internet."},
      {tls.base("https"), "No se pudo contactar con el servidor: su conexión segura no se ha podido comprobar."},
      {mudo.base(), "No se pudo contactar con el servidor: ha tardado demasiado en contestar."},
      {"http://[::1", "No se pudo contactar con el servidor: la dirección del servidor en la configuración no es válida."},
  };
  descarga_previa();
  const std::string previo_estado = estado();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.base);
    prueba::apunta_a(c.base);
    EXPECT_EQ(servidor::descarga_diccionario(), Json({{"ok", false}, {"motivo", c.motivo}}));
    EXPECT_EQ(estado(), previo_estado);
  }
}

TEST_F(Diccionario, FalloAlGuardarDejaLoAnterior) {
  descarga_previa();
  const std::string previo_vocab = vocabulario();
  const std::string previo_estado = estado();
  const auto ruta = ajustes::ruta_vocabulario_descargado();
  // The += works on a copy of the path, so ruta itself keeps the real name.
  const auto tmp = std::filesystem::path(ruta) += ".tmp";
  vendedor.responde(200, firmada(firmado::paquete("brenvik", 9, std::nullopt, {"nueva"})));

  // The temporary file cannot be written; then, with a half-written one left by an earlier
  // crash, the rename fails.
  ficheros::pon_fallos({[&](const std::filesystem::path& p) { return p != tmp; }, nullptr});
  // The first hook judges writes by their path, the second judges renames by source and target.
  // Returning false makes the operation fail, and a null hook leaves that kind of operation alone.
  EXPECT_EQ(servidor::descarga_diccionario(),
            Json({{"ok", false}, {"motivo", "No se pudo guardar el diccionario (Input/output error)."}}));
  EXPECT_EQ(vocabulario(), previo_vocab);
  EXPECT_EQ(estado(), previo_estado);

  // The hooks go first, as the test itself now has to write the temporary file that they block.
  ficheros::quita_fallos();
  ficheros::escribe(tmp, "# Vocabulario desc");
  ficheros::pon_fallos({nullptr, [&](const std::filesystem::path& de, const std::filesystem::path&) { return de != tmp; }});
  EXPECT_EQ(servidor::descarga_diccionario(),
            Json({{"ok", false}, {"motivo", "No se pudo guardar el diccionario (Input/output error)."}}));
  EXPECT_EQ(vocabulario(), previo_vocab);
  EXPECT_EQ(estado(), previo_estado);

  // The list is replaced but the state cannot be saved: not reported, the old entry stays and
  // the next update asks again from the old version.
  const auto tmp_estado = std::filesystem::path(ajustes::ruta_estado()) += ".tmp";
  ficheros::pon_fallos(
      {nullptr, [&](const std::filesystem::path& de, const std::filesystem::path&) { return de != tmp_estado; }});
  // Only the rename of the state file fails, and it comes after the new list is in place, so the
  // call still reports success.
  EXPECT_EQ(servidor::descarga_diccionario()["ok"], true);
  EXPECT_EQ(vocabulario(), ficheros::con_fin_de_linea(std::string(CABECERA) + "# marca brenvik  version 9\nnueva\n"));
  EXPECT_EQ(estado(), previo_estado);
  ficheros::quita_fallos();
  servidor::descarga_diccionario();
  // The request says 5 and not 9: the version comes from the saved entry, not from the vocabulary
  // file. The cost of the lost save is one repeated download.
  EXPECT_EQ(vendedor.desde().back(), "5");
}

TEST_F(Diccionario, LaEntradaSeAplicaAlEstadoDeAhora) {
  // A cleaning recorded on another thread while the request is under way survives the recording.
  vendedor.durante([] { nucleo::telemetria::registra_limpieza({"zzpieza"}); });
  vendedor.responde(200, firmada(firmado::paquete("brenvik", 2, std::nullopt, {"tractor"})));
  ASSERT_EQ(servidor::descarga_diccionario()["ok"], true);
  // If the download wrote back a state it had read before the request, the cleaning counted
  // meanwhile would be gone. The entry therefore has to be merged into the state as it stands
  // after the answer.
  Json e = ajustes::carga_estado();
  EXPECT_EQ(e["diccionario"]["brenvik"]["version"], 2);
  EXPECT_EQ(e["pendiente"]["documentos"], 1);
  EXPECT_EQ(e["pendiente"]["tokens"], Json::array({"zzpieza"}));
}

TEST_F(Diccionario, ActualizacionesSimultaneas) {
  // Two updates at once, each with a different whole list: the file is always one of them,
  // whole, and the recorded entry names the version the file holds.
  std::atomic<int> n{0};
  // The two lists differ greatly in length, so a mix of both, or a short list written over a long
  // one, would show in the line count or the text.
  const std::string a = firmada(firmado::paquete("brenvik", 21, std::nullopt, palabras(20000)));
  const std::string b = firmada(firmado::paquete("brenvik", 22, std::nullopt, {"otra", "lista"}));
  prueba::Servidor s;
  s.http().Get(R"(/api/v1/diccionario/brenvik)", [&](const httplib::Request&, httplib::Response& r) {
    // Answers alternate, and each round makes two requests, so each round serves one of each list.
    // The counter is atomic because the requests may be handled on different threads.
    r.set_content(n++ % 2 ? b : a, "application/json");
  });
  s.arranca();
  prueba::apunta_a(s.base());
  for (int ronda = 0; ronda < 5; ++ronda) {
    std::thread t1([] { servidor::descarga_diccionario(); });
    std::thread t2([] { servidor::descarga_diccionario(); });
    // Both must be finished before the files are read, or the check would see an update half done.
    t1.join();
    t2.join();
    std::string texto = vocabulario();
    // Either version may win the race. What matters is that the recorded one describes the file.
    long version = ajustes::info_diccionario()["version"];
    if (version == 21) {
      // 20 000 words and the 4 header lines.
      EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 20004);
      EXPECT_TRUE(texto.ends_with(ficheros::con_fin_de_linea("\npalabra19999\n")));
    } else {
      EXPECT_EQ(version, 22);
      EXPECT_EQ(texto, ficheros::con_fin_de_linea(std::string(CABECERA) + "# marca brenvik  version 22\notra\nlista\n"));
    }
  }
}

TEST_F(Diccionario, LaRespuestaDelFirmadorSeAcepta) {
  // The vendor's companion, as the team runs it to publish a list.
  const auto lista = datos.datos() / "lista.txt";
  const auto salida = datos.datos() / "respuesta.json";
  // Input as a Windows editor may save it: a UTF-8 byte order mark, CRLF line ends and a blank
  // line. Three words must come out, with none of these attached to them.
  ficheros::escribe(lista, "\xEF\xBB\xBFtractor\r\n\r\nCabina\r\nñandú\n");
  // Stops the test if the tool fails, since its output file is read next.
  ASSERT_EQ(util::ejecuta({QUILLORA_FIRMAR, "--palabras", ficheros::texto_de(lista), "--marca", "brenvik", "--version",
                           "31", "--publicado", "2025-02-03", "--clave", QUILLORA_CLAVE_PRUEBAS, "--salida",
                           ficheros::texto_de(salida)}),
            0);
  // Served exactly as the tool wrote it, so the signature is checked against the tool's own output
  // and not the test helper's.
  vendedor.responde(200, ficheros::lee(salida));
  EXPECT_EQ(servidor::descarga_diccionario(),
            Json({{"ok", true}, {"novedad", true}, {"version", 31}, {"publicado", "2025-02-03"}, {"palabras", 3}}));
  EXPECT_EQ(vocabulario(), ficheros::con_fin_de_linea(std::string(CABECERA) + "# marca brenvik  version 31\ntractor\nCabina\nñandú\n"));
}
