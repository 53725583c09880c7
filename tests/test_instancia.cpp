// One running window per user and data folder: a later start hands its file over and ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <vector>

#include "fixtures/util.hpp"
#include "puente/instancia.hpp"

namespace {

namespace fs = std::filesystem;
using puente::instancia::arranca;

// What the running instance has heard.
struct Oido {
  // Guards avisos, since a notice may arrive on a thread other than the test's.
  std::mutex m;
  std::vector<std::optional<std::string>> avisos;
  // The callback keeps a pointer to this object, so an Oido must outlive the channel it was given
  // to; the tests declare it before calling arranca.
  puente::instancia::AlLlegar al_llegar() {
    return [this](const std::optional<std::string>& r) {
      std::lock_guard l(m);
      avisos.push_back(r);
    };
  }
};

// A data folder of its own: XDG_CONFIG_HOME points into a fresh folder while it lives.
class Datos {
 public:
  Datos() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) antes_ = v;
    setenv("XDG_CONFIG_HOME", carpeta_.ruta().c_str(), 1);
    unsetenv("APPDATA");
  }
  // Puts back what was there before, so a second Datos inside a test returns to the first one's
  // folder when it goes.
  ~Datos() {
    if (antes_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", antes_.c_str(), 1);
  }

 private:
  util::CarpetaTemporal carpeta_;
  std::string antes_;
};

// Gives each test its own runtime and data folders, so it cannot meet a Quillora the user has
// open.
class Instancia : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) runtime_ = r;
    setenv("XDG_RUNTIME_DIR", run_.ruta().c_str(), 1);
    // The runtime folder is for its owner alone, as the XDG rules ask.
    chmod(run_.ruta().c_str(), 0700);
  }
  void TearDown() override {
    if (runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  Datos datos_;
  util::CarpetaTemporal run_;
  std::string runtime_;
};

TEST_F(Instancia, UnArranqueLuegoEntregaSuArchivoAlQueCorre) {
  Oido primero;
  // The result has to be kept: this process counts as the running instance only while the channel
  // lives.
  auto a = arranca(std::nullopt, primero.al_llegar());
  ASSERT_FALSE(a.entregado);
  ASSERT_TRUE(a.canal);

  Oido nadie;
  auto b = arranca(std::string("/ofertas/Año 2024.docx"), nadie.al_llegar());
  EXPECT_TRUE(b.entregado);
  EXPECT_FALSE(b.canal);
  auto c = arranca(std::nullopt, nadie.al_llegar());
  EXPECT_TRUE(c.entregado);
  std::lock_guard l(primero.m);
  // Nothing waits here, so arranca must not return in the later start before the notice has been
  // delivered. A start without a file arrives as nullopt.
  EXPECT_EQ(primero.avisos, (std::vector<std::optional<std::string>>{std::string("/ofertas/Año 2024.docx"), std::nullopt}));
  EXPECT_TRUE(nadie.avisos.empty());
}

TEST_F(Instancia, OtraCarpetaDeDatosEsOtraInstancia) {
  Oido uno, otro;
  auto a = arranca(std::nullopt, uno.al_llegar());
  ASSERT_TRUE(a.canal);
  Datos otra;  // another XDG_CONFIG_HOME from here on
  auto b = arranca(std::string("/x.docx"), otro.al_llegar());
  // The first instance is still alive and the runtime folder is the same, so only the data folder
  // keeps the two apart.
  EXPECT_FALSE(b.entregado);
  EXPECT_TRUE(b.canal);
}

TEST_F(Instancia, TrasTerminarLaPrimeraLaSiguienteEsLaUnica) {
  Oido uno;
  {
    auto a = arranca(std::nullopt, uno.al_llegar());
    ASSERT_TRUE(a.canal);
  }
  // It ended (and a crashed one would leave its socket behind: the lock tells).
  const fs::path carpeta = run_ / "quillora";
  // A plain file stands where the socket goes; the new start must replace it instead of taking it
  // for a live instance.
  util::escribe_bytes(carpeta / (puente::instancia::nombre() + ".socket"), "resto");
  Oido dos;
  auto b = arranca(std::string("/x.docx"), dos.al_llegar());
  EXPECT_FALSE(b.entregado);
  EXPECT_TRUE(b.canal);
  EXPECT_TRUE(dos.avisos.empty());
}

TEST_F(Instancia, UnaCarpetaAbiertaAOtrosNoSirveYElArranqueVaSolo) {
  fs::create_directories(run_ / "quillora");
  // With 0755 other users can enter the folder, so arranca must neither hand over nor listen, and
  // still let the program start.
  chmod((run_ / "quillora").c_str(), 0755);
  Oido uno;
  auto a = arranca(std::nullopt, uno.al_llegar());
  EXPECT_FALSE(a.entregado);
  EXPECT_FALSE(a.canal);
  EXPECT_FALSE(fs::exists(run_ / "quillora" / (puente::instancia::nombre() + ".socket")));
}

// The runtime folder holds the channel only when it is the user's and nobody else may write
// in it (else another user could rename the channel's folder away): open to others, the
// private fallback in /tmp takes it; another user's, the start runs alone and writes nothing.
TEST_F(Instancia, LaCarpetaDeEjecucionSoloSiEsDelUsuarioYNadieMasEscribe) {
  const fs::path privada = fs::path("/tmp") / ("quillora-" + std::to_string(geteuid()));
  const fs::path socket = privada / (puente::instancia::nombre() + ".socket");
  {
    chmod(run_.ruta().c_str(), 0777);
    Oido uno;
    auto a = arranca(std::nullopt, uno.al_llegar());
    ASSERT_TRUE(a.canal);
    EXPECT_FALSE(fs::exists(run_ / "quillora"));
    EXPECT_TRUE(fs::exists(socket)) << socket;
    struct stat st {};
    ASSERT_EQ(lstat(privada.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    Oido otro;
    EXPECT_TRUE(arranca(std::string("/x.docx"), otro.al_llegar()).entregado);
  }
  EXPECT_FALSE(fs::exists(socket));
  if (geteuid() != 0) {
    std::cout << "sin probar una carpeta de ejecución de otro usuario: hace falta ser root\n";
    return;
  }
  chmod(run_.ruta().c_str(), 0700);
  ASSERT_EQ(chown(run_.ruta().c_str(), 65534, 65534), 0);
  Oido solo;
  auto b = arranca(std::nullopt, solo.al_llegar());
  EXPECT_FALSE(b.entregado);
  EXPECT_FALSE(b.canal);
  EXPECT_TRUE(fs::is_empty(run_.ruta()));
}

TEST(MensajeInstancia, VaYVuelve) {
  using puente::instancia::lee_mensaje;
  using puente::instancia::mensaje;
  EXPECT_EQ(mensaje(std::string("C:\\Ofertas\\Año.docx")), "{\"ruta\":\"C:\\\\Ofertas\\\\Año.docx\"}\n");
  EXPECT_EQ(lee_mensaje(mensaje(std::string("/a b.docx"))), std::optional<std::optional<std::string>>(std::string("/a b.docx")));
  EXPECT_EQ(lee_mensaje(mensaje(std::nullopt)), std::optional<std::optional<std::string>>(std::optional<std::string>()));
  const std::string hondo = "{\"ruta\": \"/a\", \"b\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& malo : {std::string(), std::string("ruta"), std::string("[]"), std::string("{}"), std::string("{\"ruta\": 3}"),
                                  std::string("{\"ruta\": \"\"}"), std::string("{\"ruta\": \"/a\""), hondo})
    EXPECT_FALSE(lee_mensaje(malo)) << malo.substr(0, 40);
}

}  // namespace
