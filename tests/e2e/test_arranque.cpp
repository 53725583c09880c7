// Start-up of the real window with a server that accepts connections and never answers:
// the page is usable while the background refresh waits, the refresh then records its
// reasons in estado.json, and closing the window ends the program without waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "e2e/conductor.hpp"
#include "e2e/escritorio.hpp"
#include "fixtures/util.hpp"
#include "nucleo/version.hpp"

namespace {

namespace fs = std::filesystem;
using nucleo::Json;
using namespace std::chrono_literals;

// Accepts every connection on 127.0.0.1 and keeps it open without a word.
class Mudo {
 public:
  Mudo() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("no puedo escuchar en 127.0.0.1");
    puerto_ = ntohs(a.sin_port);
    hilo_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
        std::lock_guard l(m_);
        abiertas_.push_back(c);
        ++aceptadas_;
      }
    });
  }
  ~Mudo() {
    // accept fails once the socket is shut down, whether or not the thread reached it yet;
    // the number is closed after the join, so the thread never sees another file's.
    shutdown(fd_, SHUT_RDWR);
    hilo_.join();
    close(fd_);
    for (int c : abiertas_) close(c);
  }
  int puerto() const { return puerto_; }
  int aceptadas() const { return aceptadas_; }

 private:
  int fd_ = -1;
  int puerto_ = 0;
  std::thread hilo_;
  std::mutex m_;
  std::vector<int> abiertas_;
  std::atomic<int> aceptadas_{0};
};

std::string ahora_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char s[32];
  std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%S", &tm);
  return s;
}

class Arranque : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pantalla_ = new e2e::Pantalla(); }
  static void TearDownTestSuite() { delete pantalla_; }

  void SetUp() override {
    datos_ = casa_.ruta() / "config" / "Quillora";
    e2e::escribe(datos_ / "config.json", Json{{"servidor", "http://127.0.0.1:" + std::to_string(mudo_.puerto())}}.dump());
  }

  Json estado() {
    std::error_code ec;
    if (!fs::exists(datos_ / "estado.json", ec)) return Json::object();
    return Json::parse(util::lee_bytes(datos_ / "estado.json"));
  }

  // Starts the program and waits for its page's first answer from the bridge.
  std::unique_ptr<e2e::Sesion> arranca() {
    programa_ = std::make_unique<e2e::Programa>(QUILLORA_PROGRAMA, pantalla_->display(), casa_.ruta());
    auto pagina = programa_->sesion();
    pagina->espera("performance.getEntriesByName('primera-respuesta').length > 0");
    return pagina;
  }

  void cierra_y_espera_el_final() {
    ASSERT_TRUE(e2e::cierra_ventana(pantalla_->display(), "Quillora"));
    // A generous limit: it only keeps a program that never ends from hanging the run.
    ASSERT_TRUE(programa_->proceso().espera(60s));
    EXPECT_TRUE(WIFEXITED(programa_->proceso().estado()));
    EXPECT_EQ(WEXITSTATUS(programa_->proceso().estado()), 0);
  }

  static e2e::Pantalla* pantalla_;
  util::CarpetaTemporal casa_;
  fs::path datos_;
  Mudo mudo_;
  std::unique_ptr<e2e::Programa> programa_;
};

e2e::Pantalla* Arranque::pantalla_ = nullptr;

const std::regex MOTIVO(R"(No se pudo contactar con el servidor: [^|_]+\.)");

TEST_F(Arranque, LaPaginaRespondeMientrasElServidorCallaYDespuesQuedanLosMotivos) {
  e2e::escribe(datos_ / "estado.json",
               R"({"pendiente": {"documentos": 2, "ultima_limpieza": "2026-01-01T09:00:00+00:00"}})");
  const std::string antes = ahora_local();
  auto pagina = arranca();
  EXPECT_EQ(pagina->texto("pie-version"), std::string("Quillora ") + nucleo::VERSION);
  // Answered while the refresh still waits: it has recorded nothing yet.
  EXPECT_FALSE(estado().contains("ultima_comprobacion"));
  // Calls run side by side: one that waits for the server does not hold up a quick one.
  Json r = pagina->ejecuta_async(R"(
    const listo = arguments[0], orden = [];
    const lenta = window.quillora.buscar_vocabulario().then((r) => { orden.push('buscar'); return r; });
    window.quillora.leer_ajustes().then((r) => { orden.push('leer'); return r; })
      .then((leido) => lenta.then((buscado) => listo({orden, leido, buscado}))))");
  EXPECT_EQ(r["orden"], Json::array({"leer", "buscar"})) << r.dump();
  EXPECT_EQ(r["leido"]["ok"], true) << r.dump();
  EXPECT_EQ(r["buscado"]["ok"], true) << r.dump();
  EXPECT_EQ(r["buscado"]["contactado"], false) << r.dump();
  EXPECT_TRUE(std::regex_match(r["buscado"].value("motivo", ""), MOTIVO)) << r.dump();

  ASSERT_TRUE(e2e::hasta([&] { return estado().contains("ultima_comprobacion"); }, 120s));
  Json e = estado();
  const std::string cuando = e["ultima_comprobacion"].get<std::string>();
  EXPECT_TRUE(std::regex_match(cuando, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << cuando;
  EXPECT_LE(antes, cuando);
  EXPECT_LE(cuando, ahora_local());
  // The dictionary's reason, then the upload's, for the usage still pending.
  const std::string fallo = e.value("ultimo_fallo", "");
  auto corte = fallo.find(" | ");
  ASSERT_NE(corte, std::string::npos) << fallo;
  EXPECT_TRUE(std::regex_match(fallo.substr(0, corte), MOTIVO)) << fallo;
  EXPECT_TRUE(std::regex_match(fallo.substr(corte + 3), MOTIVO)) << fallo;
  EXPECT_EQ(e["pendiente"]["documentos"], 2);  // kept for the next start-up
  EXPECT_GE(mudo_.aceptadas(), 2);

  // Still usable after the refresh, and then closed.
  EXPECT_EQ(pagina->ejecuta_async("const listo = arguments[0]; window.quillora.info_vocabulario().then(listo);")["ok"],
            true);
  cierra_y_espera_el_final();
}

TEST_F(Arranque, ConNadaPendienteSoloQuedaElMotivoDelDiccionario) {
  e2e::escribe(datos_ / "estado.json", R"({"ultimo_fallo": "de un arranque anterior"})");
  auto pagina = arranca();
  ASSERT_TRUE(e2e::hasta([&] { return estado().contains("ultima_comprobacion"); }, 120s));
  const std::string fallo = estado().value("ultimo_fallo", "");
  EXPECT_TRUE(std::regex_match(fallo, MOTIVO)) << fallo;
  cierra_y_espera_el_final();
}

TEST_F(Arranque, CerrarLaVentanaTerminaSinEsperarAlServidor) {
  auto pagina = arranca();
  // The refresh is connected and waits for an answer that never comes.
  ASSERT_TRUE(e2e::hasta([&] { return mudo_.aceptadas() >= 1; }, 30s));
  cierra_y_espera_el_final();
  // Ended before the refresh gave up: the refresh recorded nothing.
  Json e = estado();
  EXPECT_FALSE(e.contains("ultima_comprobacion")) << e.dump();
  EXPECT_FALSE(e.contains("ultimo_fallo")) << e.dump();
}

}  // namespace
