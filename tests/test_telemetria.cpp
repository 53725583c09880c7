/*
 * Takes the usage report from the recording of a cleaning to its upload and checks each stage.
 * Recording adds to the `pendiente` object of the stored state, a body is built from that object,
 * and the upload posts the body to a server on 127.0.0.1. The tests plant and read `pendiente`
 * through the settings functions, so they see both what stays stored and what was sent. A 202 or a
 * 422 takes the sent part out of `pendiente`; after the other outcomes tried here it stays, with
 * the sent body under `envio`, so that the next upload repeats it unchanged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>

#include "fixtures/presupuesto.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/vocabulario.hpp"
#include "nucleo/servidor.hpp"
#include "nucleo/telemetria.hpp"
#include "servidor_prueba.hpp"

using nucleo::Json;
namespace ajustes = nucleo::ajustes;
namespace telemetria = nucleo::telemetria;
using namespace std::chrono;

namespace {

// The moment `atras` before now, in the stored form.
std::string hace(seconds atras) {
  // A negative `atras` gives a moment in the future, which the row with the clock set back needs.
  std::time_t t = system_clock::to_time_t(system_clock::now() - atras);
  std::tm tm{};
  // gmtime returns a pointer to storage that its next call may overwrite, so the value is copied
  // at once.
  tm = *std::gmtime(&t);  // one thread here
  char buf[40];
  // The offset can be a literal because gmtime yields UTC. The text has a fixed width of 25
  // characters, so comparing two of these strings compares their times.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// The ASSERT only leaves this helper when saving fails; the calling test goes on with the failure
// recorded.
void pon_pendiente(const Json& p) { ASSERT_TRUE(ajustes::guarda_estado({{"pendiente", p}})); }
// Gives null when the key is absent, which is why the tests compare with `Json()` to say that
// nothing is pending.
Json pendiente() { return ajustes::carga_estado().value("pendiente", Json()); }

// Loads the configuration first so that changing this one key keeps the others.
void activa(bool si) {
  Json cfg = ajustes::carga_config();
  cfg["telemetria"] = si;
  ajustes::guarda_config(cfg);
}

// The vendor's upload endpoint on 127.0.0.1: keeps every body and answers with `estado`.
class Recepcion {
 public:
  // The handler runs on the server's side while the test thread waits in the upload, so the
  // members both use are read and written under `m_`.
  Recepcion() {
    s_.http().Post("/api/v1/telemetria", [this](const httplib::Request& q, httplib::Response& r) {
      std::function<void()> durante;
      {
        std::lock_guard<std::mutex> l(m_);
        cuerpos_.push_back(q.body);
        tipos_.push_back(q.get_header_value("Content-Type"));
        r.status = estado_;
        durante = durante_;
      }
      // Called after the lock is released, since the mutex is not recursive and the hook may use
      // this object. The answer leaves only when the handler returns, so whatever the hook does is
      // finished before the uploader learns the result.
      if (durante) durante();
    });
    // Started last: the route is registered and the mutex and vectors the handler uses are already
    // constructed.
    s_.arranca();
  }
  void responde(int estado) {
    std::lock_guard<std::mutex> l(m_);
    estado_ = estado;
  }
  // The hook runs on each request until it is replaced; an empty function or nullptr turns it off.
  void durante(std::function<void()> f) {
    std::lock_guard<std::mutex> l(m_);
    durante_ = std::move(f);
  }
  // Returns a copy made under the lock, so the caller can go through it while requests still
  // arrive.
  std::vector<std::string> cuerpos() {
    std::lock_guard<std::mutex> l(m_);
    return cuerpos_;
  }
  std::vector<std::string> tipos() {
    std::lock_guard<std::mutex> l(m_);
    return tipos_;
  }
  std::string base() const { return s_.base(); }

 private:
  prueba::Servidor s_;
  std::mutex m_;
  // 202 is the answer the uploader takes as delivered; a plain 200 is not.
  int estado_ = 202;
  std::function<void()> durante_;
  // Both grow by one per request, so equal positions belong to the same upload.
  std::vector<std::string> cuerpos_, tipos_;
};

class Telemetria : public ::testing::Test {
 protected:
  // A test that points the program elsewhere has to point it back here before it expects bodies in
  // `recepcion`.
  void SetUp() override { prueba::apunta_a(recepcion.base()); }
  // gtest builds a new fixture object for each test, so no pending report passes from one to the
  // next.
  prueba::CarpetaDatos datos;
  Recepcion recepcion;
};

}  // namespace

TEST_F(Telemetria, PrimeraLimpiezaDeUnaInstalacionNueva) {
  telemetria::registra_limpieza();
  Json p = pendiente();
  ASSERT_TRUE(p.is_object());
  // Just `documentos` and `ultima_limpieza`: without an earlier cleaning there is no gap to
  // measure, and without pieces no `tokens` list is written.
  EXPECT_EQ(p.size(), 2u) << p.dump();
  EXPECT_EQ(p["documentos"], 1);
  const std::string t = p["ultima_limpieza"];
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)"))) << t;
  const std::string ahora = hace(0s), antes = hace(5s);
  EXPECT_TRUE(t >= antes && t <= ahora) << t;
}

// The gap since the last cleaning is added to `minutos` in whole minutes, rounded down and at most
// 30. Two hours on top of 12 give 12 + 30 = 42, and 45 minutes alone give 30. A last cleaning ten
// minutes in the future adds nothing, so 4 stays 4.
TEST_F(Telemetria, MinutosEntreLimpiezas) {
  struct Caso {
    const char* que;
    Json pendiente;
    long documentos;
    Json minutos;  // null: absent
  };
  // Numbers stored as text are still read: " 4 " becomes 5 documents, and "5" plus three minutes
  // gives 8. Unreadable minutes stay as they were while the document is counted, and an unreadable
  // or empty date neither changes nor creates `minutos`. The moments are fixed when the table is
  // built and the rows run a little later; 12 min 54 s leaves 6 s before the result would become
  // 13.
  const Caso casos[] = {
      {"12 min 40 s", {{"documentos", 1}, {"ultima_limpieza", hace(12min + 40s)}}, 2, 12},
      {"dos horas", {{"documentos", 2}, {"minutos", 12}, {"ultima_limpieza", hace(2h)}}, 3, 42},
      {"12.9 min", {{"documentos", 1}, {"ultima_limpieza", hace(12min + 54s)}}, 2, 12},
      {"45 min", {{"documentos", 1}, {"ultima_limpieza", hace(45min)}}, 2, 30},
      {"tres dias", {{"documentos", 1}, {"ultima_limpieza", hace(72h)}}, 2, 30},
      {"reloj atrasado", {{"documentos", 1}, {"minutos", 4}, {"ultima_limpieza", hace(-10min)}}, 2, 4},
      {"en otra zona horaria", {{"documentos", 1}, {"ultima_limpieza", [] {
                                  // the same moment, 20 min ago, written at +02:00
                                  std::time_t t = system_clock::to_time_t(system_clock::now() - 20min + 2h);
                                  // Adding two hours before gmtime gives the clock reading at
                                  // +02:00. If the offset were ignored, the moment would lie 100
                                  // minutes ahead and the row would not reach its 20.
                                  std::tm tm{};
                                  tm = *std::gmtime(&t);  // one thread here
                                  char b[40];
                                  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S+02:00", &tm);
                                  return std::string(b);
                                }()}},
       2, 20},
      {"minutos y documentos en texto", {{"documentos", " 4 "}, {"minutos", "5"}, {"ultima_limpieza", hace(3min)}},
       5, 8},
      {"minutos ilegibles", {{"documentos", 1}, {"minutos", "muchos"}, {"ultima_limpieza", hace(3min)}}, 2,
       "muchos"},
      {"fecha ilegible", {{"documentos", 1}, {"minutos", 6}, {"ultima_limpieza", "ayer"}}, 2, 6},
      {"fecha vacia", {{"documentos", 1}, {"ultima_limpieza", ""}}, 2, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    pon_pendiente(c.pendiente);
    telemetria::registra_limpieza();
    Json p = pendiente();
    EXPECT_EQ(p["documentos"], c.documentos);
    EXPECT_EQ(p.value("minutos", Json()), c.minutos);
    // The moment is renewed even where the old one was unreadable, so the next gap has a valid
    // start. Each row must carry `ultima_limpieza`, because `[]` on a const Json requires the key
    // to exist.
    EXPECT_NE(p["ultima_limpieza"], c.pendiente["ultima_limpieza"]);
  }
}

TEST_F(Telemetria, PiezasUnaVezEnOrdenYConTope) {
  // Pieces are compared exactly, so "Ghi" is kept beside "ghi", while the repeated "def" and "abc"
  // keep their first place.
  telemetria::registra_limpieza({"abc", "def"});
  telemetria::registra_limpieza({"def", "ghi", "Ghi", "abc"});
  EXPECT_EQ(pendiente()["tokens"], Json::array({"abc", "def", "ghi", "Ghi"}));
  telemetria::registra_limpieza();  // no pieces: the list stays
  EXPECT_EQ(pendiente()["tokens"].size(), 4u);

  Json llenas = Json::array();
  // One piece short of the limit: "p3" is already stored and takes no room, "nueva1" fills the
  // last place and "nueva2" is dropped.
  for (int i = 0; i < 199; ++i) llenas.push_back("p" + std::to_string(i));
  pon_pendiente({{"documentos", 7}, {"tokens", llenas}});
  telemetria::registra_limpieza({"p3", "nueva1", "nueva2"});
  Json t = pendiente()["tokens"];
  ASSERT_EQ(t.size(), telemetria::MAX_TOKENS_ACUMULADOS);
  EXPECT_EQ(t.back(), "nueva1");
  telemetria::registra_limpieza({"nueva3"});
  EXPECT_EQ(pendiente()["tokens"], t);  // stored pieces are never displaced
  // Two cleanings on top of 7: a full list does not stop the counting.
  EXPECT_EQ(pendiente()["documentos"], 9);
}

TEST_F(Telemetria, PendienteDanadoNoCambiaNada) {
  // A date with no offset, or one that is not text, stops the recording, unlike the "ayer" of the
  // minutes test, which is tolerated.
  const Json casos[] = {
      {{"documentos", "tres"}},
      {{"documentos", Json::array()}},
      {{"documentos", 1}, {"ultima_limpieza", "2024-01-01T10:00:00"}},  // no UTC offset
      {{"documentos", 1}, {"ultima_limpieza", 5}},
      {{"documentos", 1}, {"tokens", "abc"}},
  };
  for (const auto& p : casos) {
    SCOPED_TRACE(p.dump());
    pon_pendiente(p);
    const std::string antes = prueba::contenido(ajustes::ruta_estado());
    EXPECT_THROW(telemetria::registra_limpieza({"pieza"}), nucleo::Error);
    // Compares the raw file, so a count raised before the error was found would show here.
    EXPECT_EQ(prueba::contenido(ajustes::ruta_estado()), antes);
  }
  // Pieces that are not a list only matter when the cleaning yields pieces.
  pon_pendiente({{"documentos", 1}, {"tokens", "abc"}});
  telemetria::registra_limpieza();
  EXPECT_EQ(pendiente()["documentos"], 2);

  pon_pendiente({{"documentos", "x"}});
  EXPECT_THROW(telemetria::lo_que_se_enviaria(), nucleo::Error);
  EXPECT_THROW(nucleo::servidor::envia_telemetria(), nucleo::Error);
  pon_pendiente({{"documentos", 2}, {"minutos", "x"}});
  // Building the body is stricter than recording, which accepts unreadable minutes and leaves them
  // in place.
  EXPECT_THROW(telemetria::lo_que_se_enviaria(), nucleo::Error);
  EXPECT_TRUE(recepcion.cuerpos().empty());
}

TEST_F(Telemetria, ApagadaNoAcumulaNiEnvia) {
  activa(false);
  EXPECT_FALSE(telemetria::activa());
  telemetria::registra_limpieza({"abc"});
  // Recording while switched off must not even create the state file.
  EXPECT_EQ(prueba::contenido(ajustes::ruta_estado()), "<no existe>");

  // A report stored before the switch-off is frozen: it is neither extended, shown, sent nor
  // deleted.
  pon_pendiente({{"documentos", 3}, {"tokens", {"abc"}}});
  const std::string antes = prueba::contenido(ajustes::ruta_estado());
  telemetria::registra_limpieza({"def"});
  EXPECT_EQ(telemetria::lo_que_se_enviaria(), nullptr);
  EXPECT_EQ(nucleo::servidor::envia_telemetria(),
            Json({{"ok", true}, {"enviado", false}, {"motivo", "Nada que enviar."}}));
  EXPECT_EQ(prueba::contenido(ajustes::ruta_estado()), antes);
  EXPECT_TRUE(recepcion.cuerpos().empty());

  activa(true);  // switched on again: the stored report goes out with what follows
  telemetria::registra_limpieza();
  // 3 + 1: the cleaning made while off was never counted.
  EXPECT_EQ(telemetria::lo_que_se_enviaria()["documentos"], 4);
}

TEST_F(Telemetria, NadaPendienteNoHacePeticion) {
  for (const Json& p : {Json(), Json({{"documentos", 0}}), Json({{"documentos", 0}, {"tokens", Json::array()}})}) {
    SCOPED_TRACE(p.dump());
    // The null row means having no state file at all; remove does not throw when the file is
    // already missing.
    if (p.is_null()) std::filesystem::remove(ajustes::ruta_estado());
    else pon_pendiente(p);
    EXPECT_EQ(telemetria::lo_que_se_enviaria(), nullptr);
    EXPECT_EQ(nucleo::servidor::envia_telemetria(),
              Json({{"ok", true}, {"enviado", false}, {"motivo", "Nada que enviar."}}));
  }
  EXPECT_TRUE(recepcion.cuerpos().empty());
}

TEST_F(Telemetria, CuerpoYRespuestas) {
  const Json pend = {{"documentos", 3}, {"minutos", 25}, {"ultima_limpieza", hace(1h)}, {"tokens", {"xq", "zw"}}};
  const std::string id = ajustes::id_instalacion();
  ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  // Edits the loaded state instead of saving a new one, so that `id_instalacion` stays in it and
  // can be checked after each answer.
  auto prepara = [&] {
    Json e = ajustes::carga_estado();
    e["pendiente"] = pend;
    ASSERT_TRUE(ajustes::guarda_estado(e));
  };

  prepara();
  Json b = telemetria::lo_que_se_enviaria();
  ASSERT_TRUE(b.contains("id_informe"));
  const std::string identidad = b["id_informe"];
  EXPECT_TRUE(std::regex_match(identidad, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(identidad, id);  // nothing to do with the installation
  const Json cuerpo = {{"version_app", "1.2.0"},
                       {"documentos", 3},
                       {"minutos", 25},
                       {"tokens_desconocidos", {"xq", "zw"}},
                       {"id_instalacion", id},
                       {"id_informe", identidad}};
  EXPECT_EQ(b, cuerpo);
  EXPECT_EQ(telemetria::lo_que_se_enviaria(), cuerpo);  // shown twice, the same report
  // Sorted members would put `documentos` first, so this also requires Json to keep the order of
  // insertion.
  std::vector<std::string> orden;
  for (const auto& [k, v] : b.items()) orden.push_back(k);
  EXPECT_EQ(orden, (std::vector<std::string>{"version_app", "documentos", "minutos", "tokens_desconocidos",
                                             "id_instalacion", "id_informe"}));

  struct Caso {
    int estado;
    Json resultado;
    bool queda;
  };
  // A 422 discards the report just as a 202 does, but is told as a failure. Other codes keep it,
  // even 200 and 204.
  const Caso casos[] = {
      {202, {{"ok", true}, {"enviado", true}, {"documentos", 3}, {"tokens", 2}}, false},
      {422, {{"ok", false}, {"enviado", false}, {"motivo", "El servidor ha rechazado el contenido del envio."}}, false},
      {200, {{"ok", false}, {"enviado", false}, {"motivo", "El servidor respondio 200."}}, true},
      {500, {{"ok", false}, {"enviado", false}, {"motivo", "El servidor respondio 500."}}, true},
      {204, {{"ok", false}, {"enviado", false}, {"motivo", "El servidor respondio 204."}}, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.estado);
    // Replaces `pendiente` whole, so an `envio` left by the row before is gone and this row builds
    // its own body.
    prepara();
    recepcion.responde(c.estado);
    const Json este = telemetria::lo_que_se_enviaria();
    EXPECT_EQ(nucleo::servidor::envia_telemetria(), c.resultado);
    const Json enviado = Json::parse(recepcion.cuerpos().back());
    EXPECT_EQ(enviado, este);
    EXPECT_EQ(recepcion.tipos().back(), "application/json");
    if (c.queda) {
      // The counts stay, and with them the body as it went, for the next upload to repeat.
      Json p = pendiente();
      EXPECT_EQ(p["envio"], enviado);
      // Goes over the original members only, since `envio` has been added to them.
      for (const auto& [k, v] : pend.items()) EXPECT_EQ(p[k], v) << k;
    } else {
      EXPECT_EQ(pendiente(), Json());
    }
    EXPECT_EQ(ajustes::carga_estado()["id_instalacion"], id);
  }
}

// An upload whose answer never came is repeated as it was, identity and all, even after more
// cleanings; those go afterwards as a report of their own, with a new identity.
TEST_F(Telemetria, UnEnvioSinRespuestaSeRepiteIgual) {
  pon_pendiente({{"documentos", 2}, {"minutos", 10}, {"ultima_limpieza", hace(5min)}, {"tokens", {"aa"}}});
  recepcion.responde(503);
  EXPECT_EQ(nucleo::servidor::envia_telemetria()["ok"], false);
  const Json primero = Json::parse(recepcion.cuerpos().back());
  telemetria::registra_limpieza({"bb"});
  EXPECT_EQ(telemetria::lo_que_se_enviaria(), primero);  // what the settings screen shows too

  // Its 202 cut off on the way: the server holds it, the program cannot know.
  prueba::Socket cortado("HTTP/1.1 202 Accepted\r\nContent-Length: 100\r\n\r\n{");
  // The reply announces 100 bytes and gives one, so the upload counts as failed in spite of its
  // 202, and the stored body waits for another try.
  prueba::apunta_a(cortado.base());
  EXPECT_EQ(nucleo::servidor::envia_telemetria()["ok"], false);
  prueba::apunta_a(recepcion.base());
  recepcion.responde(202);
  Json r = nucleo::servidor::envia_telemetria();
  // The count comes from the body sent, not from the 3 documents pending by then.
  EXPECT_EQ(r["documentos"], 2);
  EXPECT_EQ(Json::parse(recepcion.cuerpos().back()), primero);

  // The cleaning recorded meanwhile is what remains, as a new report.
  Json p = pendiente();
  // What was sent is subtracted from what is stored: 3 - 2 documents, and "aa" leaves the list.
  EXPECT_EQ(p["documentos"], 1);
  EXPECT_EQ(p["tokens"], Json::array({"bb"}));
  EXPECT_FALSE(p.contains("envio"));
  r = nucleo::servidor::envia_telemetria();
  EXPECT_EQ(r["documentos"], 1);
  const Json segundo = Json::parse(recepcion.cuerpos().back());
  EXPECT_EQ(segundo["tokens_desconocidos"], Json::array({"bb"}));
  EXPECT_EQ(segundo["id_instalacion"], primero["id_instalacion"]);
  EXPECT_NE(segundo["id_informe"], primero["id_informe"]);
  EXPECT_EQ(pendiente(), Json());
  EXPECT_EQ(recepcion.cuerpos().size(), 3u);  // 503, 202, 202: the cut one went elsewhere
}

TEST_F(Telemetria, SinRespuestaElPendienteQueda) {
  const Json pend = {{"documentos", 2}, {"ultima_limpieza", hace(1h)}};
  prueba::Socket mudo;
  // Two ways of getting no answer: a socket given no reply text and a closed port.
  for (const std::string& base : {mudo.base(), "http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado())}) {
    SCOPED_TRACE(base);
    prueba::apunta_a(base);
    pon_pendiente(pend);
    Json r = nucleo::servidor::envia_telemetria();
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["enviado"], false);
    EXPECT_TRUE(r["motivo"].get<std::string>().starts_with("No se pudo contactar con el servidor: ")) << r;
    Json p = pendiente();
    for (const auto& [k, v] : pend.items()) EXPECT_EQ(p[k], v) << k;
    EXPECT_EQ(p["envio"]["documentos"], 2);  // kept for the next upload to repeat
  }
}

TEST_F(Telemetria, LimpiezaDuranteElEnvioNoSePierde) {
  pon_pendiente({{"documentos", 3}, {"minutos", 10}, {"ultima_limpieza", hace(2min)}, {"tokens", {"aa", "bb"}}});
  // While the body travels, another thread records one more cleaning with an old and a new piece.
  recepcion.durante([] { telemetria::registra_limpieza({"bb", "cc"}); });
  for (int estado : {202, 422}) {
    SCOPED_TRACE(estado);
    recepcion.responde(estado);
    // The hook records while this call is still waiting for its answer, so the upload cannot hold
    // over the request a lock that recording needs. Afterwards 3 + 1 - 3 documents and 10 + 2 - 10
    // minutes remain. "bb" came again but was already in the body, so only "cc" is left.
    nucleo::servidor::envia_telemetria();
    Json p = pendiente();
    EXPECT_EQ(p["documentos"], 1);
    EXPECT_EQ(p.value("minutos", 0), 2);
    EXPECT_EQ(p["tokens"], Json::array({"cc"}));
    EXPECT_TRUE(p["ultima_limpieza"].is_string());
    // Sets the same start for the next status and, after the last one, for the upload below.
    pon_pendiente({{"documentos", 3}, {"minutos", 10}, {"ultima_limpieza", hace(2min)}, {"tokens", {"aa", "bb"}}});
  }
  // Nothing recorded meanwhile: the pending report goes entirely.
  recepcion.durante(nullptr);
  recepcion.responde(202);
  nucleo::servidor::envia_telemetria();
  EXPECT_EQ(pendiente(), Json());
  // Removal without a body removes everything.
  pon_pendiente({{"documentos", 3}});
  telemetria::limpia_pendiente();
  EXPECT_EQ(pendiente(), Json());
}

TEST_F(Telemetria, ElCuerpoNoLlevaNadaDelPresupuesto) {
  // The road of one quote: cleaned, its unrecognised pieces harvested and recorded, the body
  // built and uploaded.
  const auto carpeta = datos.datos() / "Clientes" / "Agrícola Sol";
  std::filesystem::create_directories(carpeta);
  const auto entrada = carpeta / "Oferta 412 Agrícola Sol.docx";
  fixtures::escribe_presupuesto(entrada);
  const nucleo::Vocabulario V = nucleo::vocabulario::carga();
  auto [salida, contadores] = nucleo::limpiar::procesa(entrada, ajustes::carga_config(), V);
  ASSERT_TRUE(std::filesystem::exists(salida));
  // Harvested from the original quote, not from its cleaned copy, so the text with the customer's
  // data is what gets filtered.
  const auto tokens = nucleo::vocabulario::tokens_desconocidos(entrada, V);
  telemetria::registra_limpieza(tokens);

  const Json cuerpo = telemetria::lo_que_se_enviaria();
  std::vector<std::string> miembros;
  for (const auto& [k, v] : cuerpo.items()) miembros.push_back(k);
  EXPECT_EQ(miembros, (std::vector<std::string>{"version_app", "documentos", "minutos", "tokens_desconocidos",
                                                "id_instalacion", "id_informe"}));
  EXPECT_EQ(cuerpo["version_app"], "1.2.0");
  EXPECT_EQ(cuerpo["documentos"], 1);
  // The first cleaning stores no `minutos`; the body still carries the member, as 0.
  EXPECT_EQ(cuerpo["minutos"], 0);
  EXPECT_EQ(cuerpo["tokens_desconocidos"], Json(tokens));
  EXPECT_TRUE(std::regex_match(cuerpo["id_instalacion"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  for (const auto& t : tokens) {
    SCOPED_TRACE(t);
    // Checked by code point, since an accented letter takes several bytes in UTF-8.
    for (char32_t c : nucleo::texto::a_u32(t)) EXPECT_TRUE(nucleo::texto::es_letra(c));
  }

  ASSERT_EQ(nucleo::servidor::envia_telemetria()["enviado"], true);
  const std::string enviado = recepcion.cuerpos().back();
  EXPECT_EQ(Json::parse(enviado), cuerpo);

  // Nothing of the quote: its path, its name, amounts, the customer, the salesperson, a line.
  std::vector<std::string> prohibido = {entrada.string(), carpeta.string(), "Oferta 412", ".docx", "LIMPIO",
                                        "Agrícola Sol", "Pérez", "Rodanés", "58.400,00", "70.553,04",
                                        "1.234,56", "412", "Lleida", "C/ Mayor"};
  const auto documento = nucleo::paquete::lee_entrada(entrada, "word/document.xml");
  ASSERT_TRUE(documento);
  // The `[ >]` after `w:p` keeps `<w:pPr>` from opening a match, and the lazy body ends at the
  // nearest closing tag. The text pattern likewise passes over `<w:tab/>` and `<w:tbl>`.
  std::regex parrafo(R"(<w:p[ >][\s\S]*?</w:p>)"), texto(R"(<w:t(?: [^>]*)?>([^<]*)</w:t>)");
  for (std::sregex_iterator p(documento->begin(), documento->end(), parrafo), fin; p != fin; ++p) {
    std::string linea;
    // Needs a name of its own: the iterators below point into this string, and a temporary would
    // be gone before they read it.
    const std::string xml = p->str();
    for (std::sregex_iterator t(xml.begin(), xml.end(), texto); t != fin; ++t) linea += (*t)[1];
    linea = nucleo::texto::recorta(linea);
    // A line of several words, or a figure of some length, is never a piece of letters.
    bool cifras = linea.size() >= 3 && linea.find_first_of("0123456789") != std::string::npos;
    // A single word without digits is left out, because it may rightly be among the harvested
    // pieces.
    if (cifras || linea.find(' ') != std::string::npos) prohibido.push_back(linea);
  }
  // 14 entries are written by hand, so at least 27 must come from the document; patterns that
  // matched nothing would otherwise let the test pass.
  ASSERT_GT(prohibido.size(), 40u);
  Json sin_id = Json::parse(enviado);
  // Random hexadecimal could contain "412" by chance and fail the search below.
  sin_id.erase("id_instalacion");  // random hexadecimal, checked above
  EXPECT_TRUE(std::regex_match(sin_id["id_informe"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  sin_id.erase("id_informe");
  const std::string texto_enviado = sin_id.dump();
  for (const auto& p : prohibido) {
    SCOPED_TRACE(p);
    EXPECT_EQ(texto_enviado.find(p), std::string::npos);
  }
}
