// quillora-servidor as an operator runs it: the admin address and its token, /listo from a
// write probe, a start without the database, pruning in batches that gives the space back,
// the log's level, and the server's Debian package.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>

#include "firmado.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "proveedor/admin.hpp"
#include "proveedor/almacen.hpp"
#include "proveedor/escritor.hpp"
#include "proveedor/frente.hpp"
#include "proveedor/informe.hpp"
#include "proveedor/paquetes.hpp"
#include "proveedor_prueba.hpp"

using namespace proveedor;
namespace fs = std::filesystem;

namespace {

// The key is read on the first call and kept for the whole run, so the reference stays valid.
// publica() derives from this same key, which is why packages signed by firmada() verify against
// the --publica that Servidor passes.
const std::string& pem() {
  static const std::string p = firmado::lee_clave(QUILLORA_CLAVE_PRUEBAS);
  return p;
}
const std::string& publica() {
  static const std::string c = firmado::clave_publica(pem());
  return c;
}
// Returns the signed answer as serialised text, which tests also compare byte for byte with what
// the server sends. The date is fixed; the version is what a client's desde is measured against.
std::string firmada(const std::string& marca, long long version, const std::vector<std::string>& palabras) {
  return firmado::respuesta(firmado::paquete(marca, version, std::string("2026-12-01"), palabras), pem()).dump();
}

using prueba::cluster;

// A new empty database of the private cluster for one test.
std::string base_nueva() { return prueba::base_nueva("operacion"); }

// Pads the number to 32 hexadecimal digits, so each non-negative i has its own id: 1 gives 31
// zeros and a 1, 1 000 000 ends in f4240. The buffer's 33rd byte is for the terminator.
std::string id_de(long long i) {
  char b[33];
  std::snprintf(b, sizeof b, "%032llx", i);
  return b;
}

// Only the id changes between reports. That matters because a second report with an id already
// accepted gets 429, so tests that expect 202 again need a new one.
std::string informe_json(const std::string& id) {
  return nucleo::Json({{"version_app", "1.2.0"},
                       {"documentos", 3},
                       {"minutos", 25},
                       {"tokens_desconocidos", {"Zorvalix"}},
                       {"id_instalacion", id}})
      .dump();
}

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" is
// found twice in "aaaa". `que` must not be empty, because p would then never advance.
size_t cuenta(const std::string& texto, const std::string& que) {
  size_t n = 0;
  for (size_t p = 0; (p = texto.find(que, p)) != std::string::npos; p += que.size()) ++n;
  return n;
}

// Waits up to `limite` for `hecho`, trying every 100 ms.
bool espera(const std::function<bool()>& hecho, std::chrono::seconds limite = std::chrono::seconds(30)) {
  // The limit is only looked at between tries, so a predicate that blocks, such as an HTTP
  // request, can stretch the wait beyond it.
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (hecho()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last try after the deadline: a condition that came true during the final sleep still
  // counts, and the predicate runs at least once even with a limit of zero.
  return hecho();
}

// quillora-servidor servir as a child, perhaps run as another user (`como`, a prefix of the
// command line), with its public and admin ports read from its log.
class Servidor {
 public:
  // Returns only once the server has logged its public address. It listens on port 0, so the log
  // is the only place where the port can be learnt; without that line the constructor throws with
  // the output so far.
  Servidor(const std::vector<std::string>& opciones, const std::vector<std::string>& como = {})
      : p_(argumentos(opciones, como)) {
    const std::string marca = "escucha en http://127.0.0.1:";
    if (!p_.espera_texto(marca)) throw std::runtime_error("quillora-servidor no arrancó: " + p_.salida());
    std::string s = p_.salida();
    // stoi stops at the first character that is not a digit, so whatever the log holds after the
    // port does no harm.
    puerto_ = std::stoi(s.substr(s.find(marca) + marca.size()));
    std::smatch m;
    // The admin line is awaited only if it was asked for, or every other start would spend the ten
    // seconds. The result is not checked here: without the line admin_ stays 0.
    if (std::find(opciones.begin(), opciones.end(), "--admin") != opciones.end())
      p_.espera_texto("/metricas en http://", std::chrono::seconds(10));
    s = p_.salida();
    if (std::regex_search(s, m, std::regex("/metricas en http://[^ ]*:([0-9]+)"))) admin_ = std::stoi(m[1]);
  }
  int puerto() const { return puerto_; }
  int admin() const { return admin_; }
  prueba::Proceso& proceso() { return p_; }
  httplib::Client cliente() const {
    httplib::Client c("127.0.0.1", puerto_);
    c.set_read_timeout(30);
    return c;
  }
  httplib::Client cliente_admin() const {
    httplib::Client c("127.0.0.1", admin_);
    c.set_read_timeout(30);
    return c;
  }
  // -1 means that no answer came at all, which no HTTP status can be confused with.
  int envia(const std::string& cuerpo) const {
    auto r = cliente().Post("/api/v1/telemetria", cuerpo, "application/json");
    return r ? r->status : -1;
  }
  int listo(std::string* cuerpo = nullptr) const {
    auto r = cliente_admin().Get("/listo");
    if (cuerpo) *cuerpo = r ? r->body : "";
    return r ? r->status : -1;
  }

 private:
  // The order matters: `como` is a command that runs the rest of the line, so it goes before the
  // program, and the test's own options go last. It is static because it runs while p_ is still
  // being built.
  static std::vector<std::string> argumentos(const std::vector<std::string>& opciones,
                                             const std::vector<std::string>& como) {
    std::vector<std::string> a = como;
    a.insert(a.end(), {QUILLORA_SERVIDOR_PROGRAMA, "servir", "--escucha", "127.0.0.1:0", "--publica", publica()});
    a.insert(a.end(), opciones.begin(), opciones.end());
    return a;
  }
  prueba::Proceso p_;
  int puerto_ = 0, admin_ = 0;
};

// Runs the program to its end; its standard error and output go to `salida`.
int corre(const std::vector<std::string>& args, std::string& salida) {
  util::CarpetaTemporal t;
  // args[0] becomes $0 and the rest "$@", so arguments with spaces arrive whole. Because of exec
  // the program takes the shell's place, and the status returned is its own.
  std::vector<std::string> a = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  a.insert(a.end(), args.begin(), args.end());
  int st = util::ejecuta(a, t / "salida.txt");
  salida = util::lee_bytes(t / "salida.txt");
  return st;
}

// ---- The admin address ----

TEST(Admin, SoloElBucleLocalCuentaComoLocal) {
  const std::vector<std::pair<std::string, bool>> casos = {
      {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true},       {"localhost", true},
      {"0.0.0.0", false},  {"::", false},        {"", false},         {"10.1.2.3", false},
      {"128.0.0.1", false}, {"::ffff:127.0.0.1", false}};
  for (const auto& [anfitrion, local] : casos) EXPECT_EQ(admin::es_local(anfitrion), local) << anfitrion;
}

// The scheme may be in any case and spaces around the parts are ignored, but the key must match
// whole. The near misses catch a comparison that stops at the shorter length or skips the last
// character.
TEST(Admin, LaClaveVaEnAuthorizationBearer) {
  const std::string clave = "0123456789abcdef0123";
  const std::vector<std::pair<std::string, bool>> casos = {
      {"Bearer 0123456789abcdef0123", true},
      {"bearer 0123456789abcdef0123", true},
      {"  Bearer   0123456789abcdef0123  ", true},
      {"Bearer 0123456789abcdef012", false},    // one short
      {"Bearer 0123456789abcdef01234", false},  // one more
      {"Bearer 0123456789abcdef0124", false},   // last differs
      {"Basic 0123456789abcdef0123", false},
      {"0123456789abcdef0123", false},
      {"Bearer", false},
      {"", false}};
  for (const auto& [cabecera, bien] : casos) EXPECT_EQ(admin::autorizado(cabecera, clave), bien) << cabecera;
}

TEST(Admin, FueraDelBucleLocalSoloConMarcaYClave) {
  util::CarpetaTemporal tmp;
  const std::string datos = (tmp / "datos").string();
  const std::string clave = "s3cr3t0-de-la-oficina-2027";
  // The file ends in a newline, while the requests below send the key without it: the server has
  // to drop the line end when it reads the key.
  util::escribe_bytes(tmp / "clave", clave + "\n");
  util::escribe_bytes(tmp / "corta", "corta\n");
  const std::string F = (tmp / "clave").string(), CORTA = (tmp / "corta").string();
  struct Caso {
    std::vector<std::string> opciones;
    std::string dice;
  };
  // Each case lacks or spoils one requirement, and the message must name it. A key alone does not
  // replace --admin-publico, nor the flag the key, and "corta" has 5 characters where 16 are
  // needed.
  const std::vector<Caso> rechazados = {
      {{"--admin", "0.0.0.0:0"}, "--admin-publico"},
      {{"--admin", "[::]:0"}, "--admin-publico"},
      {{"--admin", "0.0.0.0:0", "--admin-publico"}, "--admin-clave-fichero"},
      {{"--admin", "0.0.0.0:0", "--admin-clave-fichero", F}, "--admin-publico"},
      {{"--admin", "0.0.0.0:0", "--admin-publico", "--admin-clave-fichero", CORTA}, "al menos 16 caracteres"},
      {{"--admin", "0.0.0.0:0", "--admin-publico", "--admin-clave-fichero", (tmp / "no").string()},
       "No se pudo leer la clave"},
      {{"--admin-publico"}, "van con --admin"},
  };
  for (const auto& c : rechazados) {
    std::vector<std::string> a = {QUILLORA_SERVIDOR_PROGRAMA, "servir", "--escucha", "127.0.0.1:0", "--publica",
                                  publica(), "--datos", datos};
    a.insert(a.end(), c.opciones.begin(), c.opciones.end());
    std::string salida;
    const int st = corre(a, salida);
    EXPECT_NE(st, 0) << salida;
    EXPECT_NE(salida.find(c.dice), std::string::npos) << salida;
    EXPECT_EQ(salida.find("escucha en"), std::string::npos) << salida;  // refused before listening
  }

  Servidor srv({"--datos", datos, "--admin", "0.0.0.0:0", "--admin-publico", "--admin-clave-fichero", F});
  ASSERT_GT(srv.admin(), 0) << srv.proceso().salida();
  for (const std::string camino : {"/salud", "/listo", "/metricas"}) {
    // The three requests of a path share one client: no key, the key with one character too many,
    // and the right key. /salud is behind the key just like the other two.
    auto c = srv.cliente_admin();
    auto r = c.Get(camino);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << camino;
    EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Bearer", 0), 0u);
    EXPECT_EQ(r->body.find("vivo"), std::string::npos);
    r = c.Get(camino, {{"Authorization", "Bearer " + clave + "x"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << camino;
    r = c.Get(camino, {{"Authorization", "Bearer " + clave}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << camino << ": " << r->body;
  }
  EXPECT_EQ(srv.envia(informe_json(id_de(1))), 202);  // the public side asks for nothing
  srv.proceso().senal(SIGTERM);
  EXPECT_EQ(srv.proceso().espera(), 0);
}

// ---- /listo: whether a report can be stored now ----

// The server in this process on a store in `carpeta`, its log kept, probing every 100 ms.
class EnProceso {
 public:
  // The store must outlive this object, since Frente works on it throughout. escucha() comes
  // before the thread starts, so the ports chosen for 0 are known by the time a test calls base()
  // or base_admin().
  explicit EnProceso(Almacen& a) {
    OpcionesFrente op;
    op.puerto = 0;
    op.admin_puerto = 0;
    op.hilos = 4;
    op.sonda = std::chrono::milliseconds(100);
    // The server logs from its own threads while the test reads through log(), so both sides take
    // the mutex.
    op.registro = [this](const std::string& l) {
      std::lock_guard<std::mutex> g(m_);
      log_ += l + "\n";
    };
    f_ = std::make_unique<Frente>(a, op);
    f_->escucha();
    hilo_ = std::thread([this] { f_->sirve(); });
  }
  // para() has to come before join(), which waits for sirve() to return. Without the join,
  // destroying a thread still joinable would terminate the test program.
  ~EnProceso() {
    f_->para();
    hilo_.join();
  }
  int listo(std::string* cuerpo = nullptr) {
    httplib::Client c(f_->base_admin());
    auto r = c.Get("/listo");
    if (cuerpo) *cuerpo = r ? r->body : "";
    return r ? r->status : -1;
  }
  int envia(const std::string& cuerpo) {
    httplib::Client c(f_->base());
    c.set_read_timeout(30);
    auto r = c.Post("/api/v1/telemetria", cuerpo, "application/json");
    return r ? r->status : -1;
  }
  // Returns a copy made under the lock, because the probes may add lines while the test is still
  // counting.
  std::string log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }

 private:
  std::unique_ptr<Frente> f_;
  std::thread hilo_;
  std::mutex m_;
  std::string log_;
};

// A small tmpfs of the test's own, unmounted at the end.
class Tmpfs {
 public:
  // A failed mount is remembered instead of thrown, so the test can skip itself where mounting is
  // not allowed, and the destructor does not unmount what was never mounted.
  explicit Tmpfs(const fs::path& punto, const std::string& tamano) : punto_(punto) {
    fs::create_directories(punto_);
    montado_ = ::mount("tmpfs", punto_.c_str(), "tmpfs", 0, ("size=" + tamano).c_str()) == 0;
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount out of the tree even if some file on it is still open, where a
    // plain unmount would fail as busy.
    if (montado_) ::umount2(punto_.c_str(), MNT_DETACH);
  }
  bool montado() const { return montado_; }

 private:
  fs::path punto_;
  bool montado_ = false;
};

// Writes zeros into `fichero` until the file system refuses one more byte.
void llena(const fs::path& fichero) {
  std::FILE* f = std::fopen(fichero.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Without a buffer each fwrite goes straight to the file system and its refusal shows at once; a
  // buffered one could report as written bytes that are refused later.
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::vector<char> ceros(64 * 1024, 0);
  // Large blocks fill the disk quickly; the single bytes after them take up what is left once a
  // whole block no longer fits.
  while (std::fwrite(ceros.data(), 1, ceros.size(), f) == ceros.size()) {
  }
  while (std::fwrite(ceros.data(), 1, 1, f) == 1) {
  }
  std::fclose(f);
}

TEST(Listo, DiscoLlenoYFicheroPerdidoDan503ConElMotivoYUnaLinea) {
  if (::geteuid() != 0) GTEST_SKIP() << "montar un tmpfs pequeño necesita root";
  util::CarpetaTemporal tmp;
  Tmpfs disco(tmp / "disco", "16m");
  if (!disco.montado()) GTEST_SKIP() << "no se pudo montar un tmpfs: " << std::strerror(errno);
  auto almacen = abre(tmp / "disco" / "datos");
  EnProceso srv(*almacen);
  ASSERT_EQ(srv.listo(), 200);
  // A report stored while there is room shows that the 503 below comes from the full disk and not
  // from the setup.
  ASSERT_EQ(srv.envia(informe_json(id_de(1))), 202);

  llena(tmp / "disco" / "relleno");
  std::string cuerpo;
  EXPECT_EQ(srv.listo(&cuerpo), 503);
  EXPECT_NE(cuerpo.find("el disco de la base está lleno"), std::string::npos) << cuerpo;
  // At one probe every 100 ms this pause covers about eight failures, yet the log must hold a
  // single line: the change of state is logged, not each probe.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // several probes
  EXPECT_EQ(srv.listo(), 503);
  EXPECT_EQ(cuenta(srv.log(), " ERROR no se pueden guardar informes: el disco de la base está lleno"), 1u)
      << srv.log();

  fs::remove(tmp / "disco" / "relleno");
  // Asked straight after the space is freed, with no waiting loop, so the answer must already
  // reflect it. The log line further down is polled for instead.
  EXPECT_EQ(srv.listo(&cuerpo), 200) << cuerpo;
  EXPECT_EQ(srv.envia(informe_json(id_de(2))), 202);
  EXPECT_TRUE(espera([&] { return cuenta(srv.log(), " AVISO la base guarda informes") == 1; }, std::chrono::seconds(5)))
      << srv.log();

  // The file removed under the running server: its reports would go to a file no one sees.
  fs::remove(tmp / "disco" / "datos" / FICHERO_SQLITE);
  // On Linux an open file goes on accepting writes after its name is removed, so a write that
  // works proves nothing here; the store has to notice that the path no longer leads to the file
  // it opened.
  EXPECT_EQ(srv.listo(&cuerpo), 503);
  EXPECT_NE(cuerpo.find("ya no es el que se abrió"), std::string::npos) << cuerpo;
}

// A copy restored by root: the server's user can read the file but not write it. The server
// starts, says why it is not ready, and takes reports once the file is its user's again.
TEST(Listo, FicheroDeSoloLecturaHastaQueSeArregla) {
  util::CarpetaTemporal tmp;
  const fs::path datos = tmp / "datos";
  {
    // The inner block closes the store before the permissions change, so the server below is the
    // one that meets the file as read-only.
    auto a = abre(datos);
    paquetes::publica(*a, firmada("brenvik", 3, {"tractor"}), publica());
  }
  const fs::path fichero = datos / FICHERO_SQLITE;
  std::vector<std::string> como;
  if (::geteuid() == 0) {
    // Root writes any file: the server runs as nobody, the folder is its, the file root's.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "como root hace falta setpriv para correr como nobody";
    // The user nobody must be able to pass through the temporary folder to reach the data folder
    // inside it.
    fs::permissions(tmp.ruta(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    ASSERT_EQ(::chown(datos.c_str(), 65534, 65534), 0);
    fs::permissions(fichero, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    como = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  } else {
    // For an ordinary user, taking away the write permission of their own file is enough; no
    // change of user is needed.
    fs::permissions(fichero, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  Servidor srv({"--datos", datos.string(), "--admin", "127.0.0.1:0"}, como);
  std::string cuerpo;
  EXPECT_EQ(srv.listo(&cuerpo), 503);
  EXPECT_NE(cuerpo.find("solo lectura"), std::string::npos) << cuerpo;
  // A report that cannot be stored is refused with 503 rather than accepted and lost, and it does
  // not count against its id: the same one gets 202 once the file is repaired.
  EXPECT_EQ(srv.envia(informe_json(id_de(1))), 503);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a retry or two
  const std::string log = srv.proceso().salida();
  EXPECT_EQ(cuenta(log, "arranco sin la base de datos"), 1u) << log;
  EXPECT_NE(log.find("solo lectura"), std::string::npos) << log;

  // The file's mode already lets its owner write, so as root a change of owner alone repairs it.
  // The other branch gives back the write permission removed above.
  if (::geteuid() == 0) ASSERT_EQ(::chown(fichero.c_str(), 65534, 65534), 0);
  else fs::permissions(fichero, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(espera([&] { return srv.listo() == 200; }, std::chrono::seconds(40))) << srv.proceso().salida();
  EXPECT_EQ(srv.envia(informe_json(id_de(1))), 202);
  // The dictionary cache reads the store within its period (it had no copy to serve before).
  EXPECT_TRUE(espera([&] {
    auto r = srv.cliente().Get("/api/v1/diccionario/brenvik?desde=0");
    return r && r->status == 200;
  }, std::chrono::seconds(10)));
  EXPECT_EQ(cuenta(srv.proceso().salida(), "la base de datos ya responde"), 1u) << srv.proceso().salida();
  srv.proceso().senal(SIGTERM);
  EXPECT_EQ(srv.proceso().espera(), 0);
}

// ---- Start without the database ----

TEST(SinLaBase, ArrancaConPostgresParadoYLaAbreCuandoVuelve) {
  if (!cluster().listo()) GTEST_SKIP() << "PostgreSQL no está disponible: " << cluster().motivo();
  util::CarpetaTemporal tmp;
  const std::string uri = base_nueva();
  const std::string paquete = firmada("brenvik", 3, {"tractor", "cabina"});
  {
    auto a = abre("", uri);
    paquetes::publica(*a, paquete, publica());
  }
  // Both runs share these options, above all the --cache folder: the copy kept by the first run is
  // all the second has to serve while PostgreSQL is stopped.
  const std::vector<std::string> opciones = {"--postgres", uri, "--cache", (tmp / "cache").string(), "--admin",
                                             "127.0.0.1:0"};
  {
    // A first run serves the package once, and keeps a copy of it.
    Servidor srv(opciones);
    auto r = srv.cliente().Get("/api/v1/diccionario/brenvik?desde=0");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    srv.proceso().senal(SIGTERM);
    ASSERT_EQ(srv.proceso().espera(), 0);
  }
  ASSERT_TRUE(cluster().para());
  // A failed ASSERT returns from the test early, and the destructor still runs then. Being
  // declared before srv, it runs after that server has been ended.
  struct Arranca {
    ~Arranca() { cluster().arranca(); }  // for the tests after this one, whatever happens here
  } arranca;

  Servidor srv(opciones);
  auto r = srv.cliente().Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The cached copy has to be the package byte for byte as it was published, signature included.
  EXPECT_EQ(r->body, paquete);
  // The package is version 3, so a client that already has 3 gets 304 and one that asks from 0
  // gets it whole. A brand with no copy is a 404 even with the database down.
  EXPECT_EQ(srv.cliente().Get("/api/v1/diccionario/brenvik?desde=3")->status, 304);
  EXPECT_EQ(srv.cliente().Get("/api/v1/diccionario/otra?desde=0")->status, 404);
  std::string cuerpo;
  EXPECT_EQ(srv.listo(&cuerpo), 503);
  EXPECT_NE(cuerpo.find("PostgreSQL"), std::string::npos) << cuerpo;
  EXPECT_EQ(srv.envia(informe_json(id_de(1))), 503);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // tries at 1 s and 3 s
  // By now the server has tried to open the database more than once, but each of the two messages
  // must appear a single time: retries that fail add no lines.
  std::string log = srv.proceso().salida();
  EXPECT_EQ(cuenta(log, "arranco sin la base de datos"), 1u) << log;
  EXPECT_EQ(cuenta(log, "no se pueden guardar informes"), 1u) << log;

  ASSERT_TRUE(cluster().arranca());
  EXPECT_TRUE(espera([&] { return srv.listo() == 200; }, std::chrono::seconds(40))) << srv.proceso().salida();
  // The report refused with 503 left no trace, so the same id is accepted now, and only the one
  // after it meets the limit with 429. Of the three sent exactly one is stored, as the direct
  // count below confirms.
  EXPECT_EQ(srv.envia(informe_json(id_de(1))), 202);
  EXPECT_EQ(srv.envia(informe_json(id_de(1))), 429);
  r = srv.cliente().Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  log = srv.proceso().salida();
  EXPECT_EQ(cuenta(log, "la base de datos ya responde"), 1u) << log;
  EXPECT_EQ(cuenta(log, "arranco sin la base de datos"), 1u) << log;
  EXPECT_EQ(abre("", uri)->informes_de(id_de(1)), 1);
  srv.proceso().senal(SIGTERM);  // the same process all along
  EXPECT_EQ(srv.proceso().espera(), 0);
}

// ---- Pruning ----

// Reports over six days (1 000 installations, pieces in several spellings), stored in
// batches of 1 000.
void siembra(Almacen& a, long long dia0, int n) {
  const std::vector<std::string> piezas = {"Ñandú", "ñandú", "ÑANDÚ", "Zorvalix", "zorvalix", "Quintrelo"};
  std::vector<Recibido> lote;
  for (int i = 0; i < n; ++i) {
    // Report 0 carries "Ñandú" and "ñandú", two spellings of one piece that must count as a single
    // installation; report 2 carries "ÑANDÚ" and "Quintrelo", two different pieces. Ids repeat
    // every 1 000 reports.
    Informe inf{i % 3 ? "1.2.0" : "1.1.0", i % 5, i % 7, {piezas[i % 6], piezas[(i * 5 + 1) % 6]}, id_de(i % 1000)};
    if (inf.tokens[0] == inf.tokens[1]) inf.tokens.pop_back();
    // Report i falls on day dia0 + i % 6, at second i of that day. This holds while n stays below
    // 86 400, beyond which reports would spill into the next day and upset the counts the tests
    // expect.
    lote.push_back({inf, dia0 * 86400 + (i % 6) * 86400 + i});
    if (lote.size() == 1000) {
      a.guarda(lote);
      lote.clear();
    }
  }
  if (!lote.empty()) a.guarda(lote);
}

// Turns a summary into one string so that two can be compared whole. The installations of each
// piece are added after the text, so a difference there shows as well.
std::string resumen(Almacen& a, long long desde) {
  auto r = informe::resume(a, desde, 0);
  std::string s = informe::como_texto(r, "x");
  for (const auto& p : r.piezas) s += p.pieza + " " + std::to_string(p.instalaciones) + "\n";
  return s;
}

// The parameter chooses the engine: false for SQLite, true for PostgreSQL.
class Poda : public ::testing::TestWithParam<bool> {};

// Many batches: each folds its reports into the same totals, whatever day a report falls.
TEST_P(Poda, PorTandasDaLosMismosTotalesDesdeCualquierDia) {
  // An empty address leaves the store on SQLite in the temporary folder; with one, abre uses a new
  // database of the cluster.
  std::string uri;
  if (GetParam()) {
    if (!cluster().listo()) GTEST_SKIP() << "PostgreSQL no está disponible: " << cluster().motivo();
    uri = base_nueva();
  }
  util::CarpetaTemporal tmp;
  auto a = abre(tmp / "datos", uri);
  const long long dia0 = 20000;
  siembra(*a, dia0, 23000);
  std::vector<std::string> antes;
  // One summary from each seeded day, and a seventh from the day after the last, which covers no
  // reports. They are the reference for the same summaries after each pruning.
  for (int d = 0; d <= 6; ++d) antes.push_back(resumen(*a, (dia0 + d) * 86400));
  auto r = informe::resume(*a, 0, 0);
  // All spellings of a piece are one, with the installations that met any of them: counted
  // here the long way.
  const std::map<std::string, std::string> minuscula = {{"Ñandú", "ñandú"},       {"ñandú", "ñandú"},
                                                        {"ÑANDÚ", "ñandú"},       {"Zorvalix", "zorvalix"},
                                                        {"zorvalix", "zorvalix"}, {"Quintrelo", "quintrelo"}};
  const std::vector<std::string> piezas = {"Ñandú", "ñandú", "ÑANDÚ", "Zorvalix", "zorvalix", "Quintrelo"};
  // Sets of installation numbers, so one that met a piece several times, or in several spellings,
  // counts once.
  std::map<std::string, std::set<int>> quien;
  for (int i = 0; i < 23000; ++i)
    for (int k : {i % 6, (i * 5 + 1) % 6}) quien[minuscula.at(piezas[static_cast<size_t>(k)])].insert(i % 1000);
  std::map<std::string, long long> alcance, esperado;
  for (const auto& p : r.piezas) alcance[p.pieza] = p.instalaciones;
  for (const auto& [p, ids] : quien) esperado[p] = static_cast<long long>(ids.size());
  EXPECT_EQ(alcance, esperado);

  // The cut day itself is kept, so days 0 to 3 go. 23 000 is 3 833 rounds of six and 2 more, which
  // fall on days 0 and 1: 2 × 3 834 + 2 × 3 833 = 15 334, while 23 000 × 4 / 6 rounds down to 15
  // 333, hence the + 1.
  EXPECT_EQ(a->poda((dia0 + 4) * 86400), 23000 * 4 / 6 + 1);
  // Starting dates inside the pruned stretch must still give the same summary, so the totals have
  // to keep the day of each report and not just a grand total.
  for (int d = 0; d <= 6; ++d) EXPECT_EQ(resumen(*a, (dia0 + d) * 86400), antes[static_cast<size_t>(d)]) << d;
  // This cut lies past the last seeded day, so the 7 666 reports left go too. From here on the
  // summaries come from the folded totals alone, and the count of reports below must still be 23
  // 000.
  EXPECT_EQ(a->poda((dia0 + 7) * 86400), 23000 - (23000 * 4 / 6 + 1));
  for (int d = 0; d <= 6; ++d) EXPECT_EQ(resumen(*a, (dia0 + d) * 86400), antes[static_cast<size_t>(d)]) << d;
  EXPECT_EQ(a->datos_informe(0).informes, 23000);
}

INSTANTIATE_TEST_SUITE_P(Motores, Poda, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "PostgreSQL" : "SQLite"); });

// Pruning from another connection while the server's writer keeps storing: no report fails,
// and the file ends no larger than it was.
TEST(PodaSQLite, ConElEscritorEnMarchaNadaFallaYElFicheroNoCrece) {
  util::CarpetaTemporal tmp;
  auto servidor = abre(tmp / "datos");
  // The size check at the end only makes sense on a store that returns freed pages, as a new one
  // does.
  ASSERT_TRUE(servidor->devuelve_espacio());
  const long long dia0 = 20000;
  siembra(*servidor, dia0, 30000);
  const fs::path fichero = tmp / "datos" / FICHERO_SQLITE;
  servidor->sonda(0);  // a checkpoint's worth of writes, so that the size below is the file's
  const auto tamano = [&] {
    sqlite3* db = nullptr;
    // Moves what is in the write-ahead log into the main file and empties the log; otherwise
    // recent writes would be missing from the size measured.
    sqlite3_open(fichero.c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return fs::file_size(fichero);
  };
  const auto antes = tamano();

  std::atomic<bool> fin{false};
  std::atomic<int> guardados{0}, fallos{0};
  std::thread carga([&] {
    // The writer lives inside the thread, so it has been destroyed by the time join() returns,
    // before anything is counted.
    Escritor escritor(*servidor, 64);
    for (long long i = 0; !fin; ++i) {
      try {
        // Ids from 1 000 000 never meet the seeded 0 to 999, and day dia0 + 10 lies after the cut
        // at dia0 + 7. So none of these is refused as a repeat or pruned, and the prune must
        // remove exactly 30 000.
        escritor.guarda({{"1.2.0", 1, 1, {"Nuevo"}, id_de(1'000'000 + i)}, (dia0 + 10) * 86400 + i});
        ++guardados;
      } catch (const std::exception&) {
        ++fallos;
      }
    }
  });
  // A second store on the same folder has its own connection, as a podar run beside the server
  // would. The load stops only after this returns, so it covers the whole prune.
  const long long podados = abre(tmp / "datos")->poda((dia0 + 7) * 86400);
  fin = true;
  carga.join();
  EXPECT_EQ(podados, 30000);
  EXPECT_EQ(fallos, 0);
  EXPECT_GT(guardados, 0);
  // Pruned reports still count through their totals, so the sum is the seeded ones plus those
  // stored meanwhile.
  EXPECT_EQ(servidor->datos_informe(0).informes, 30000 + guardados);
  EXPECT_LE(tamano(), antes);
}

// A file made before the store gave space back: podar says what to do once, compactar does it.
TEST(PodaSQLite, UnaBaseAnteriorSeCompactaUnaVez) {
  util::CarpetaTemporal tmp;
  fs::create_directories(tmp / "datos");
  const fs::path fichero = tmp / "datos" / FICHERO_SQLITE;
  {
    sqlite3* db = nullptr;
    sqlite3_open(fichero.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA auto_vacuum=NONE; CREATE TABLE antigua (x INTEGER)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    auto a = abre(tmp / "datos");
    EXPECT_FALSE(a->devuelve_espacio());
    // Day 20 000 is 2024-10-04, so the 6 000 reports are 1 000 a day up to 2024-10-09. Pruning
    // before 2024-10-07 takes three days, the 3 000 expected below.
    siembra(*a, 20000, 6000);
  }
  std::string salida;
  ASSERT_EQ(corre({QUILLORA_SERVIDOR_PROGRAMA, "podar", "--datos", (tmp / "datos").string(), "--antes", "2024-10-07"},
                  salida),
            0)
      << salida;
  EXPECT_NE(salida.find("Podados 3000 informes"), std::string::npos) << salida;
  EXPECT_NE(salida.find("quillora-servidor compactar --datos"), std::string::npos) << salida;
  ASSERT_EQ(corre({QUILLORA_SERVIDOR_PROGRAMA, "compactar", "--datos", (tmp / "datos").string()}, salida), 0)
      << salida;
  EXPECT_NE(salida.find("Base compactada"), std::string::npos) << salida;
  auto a = abre(tmp / "datos");
  EXPECT_TRUE(a->devuelve_espacio());
  EXPECT_EQ(a->datos_informe(0).informes, 6000);
  // Prunes the remaining days after the compaction; the advice to compact must be gone, since the
  // file now gives its space back.
  ASSERT_EQ(corre({QUILLORA_SERVIDOR_PROGRAMA, "podar", "--datos", (tmp / "datos").string(), "--antes", "2024-10-10"},
                  salida),
            0);
  EXPECT_EQ(salida.find("compactar"), std::string::npos) << salida;
}

// ---- The log's level ----

TEST(Registro, AvisoQuitaLasLineasDeLasPeticionesQueVanBien) {
  util::CarpetaTemporal tmp;
  for (const std::string nivel : {"info", "aviso"}) {
    // Each level has its own data folder, so the report with id 1 is new both times.
    Servidor srv({"--datos", (tmp / nivel).string(), "--registro", nivel});
    EXPECT_EQ(srv.envia(informe_json(id_de(1))), 202);
    EXPECT_EQ(srv.envia("no"), 422);
    EXPECT_EQ(srv.cliente().Get("/api/v1/diccionario/brenvik")->status, 404);
    srv.proceso().senal(SIGTERM);
    EXPECT_EQ(srv.proceso().espera(), 0);
    // Read once the process has ended, so no line can still be on its way.
    const std::string log = srv.proceso().salida();
    const size_t peticiones = cuenta(log, " POST /api/v1/telemetria ") + cuenta(log, " GET /api/v1/diccionario/");
    // The three requests were answered 202, 422 and 404. At info each leaves its line; at aviso
    // none does, not even the two refusals, which are the client's mistakes and not the server's.
    EXPECT_EQ(peticiones, nivel == "info" ? 3u : 0u) << log;
    // The start line is an AVISO, so it survives at both levels; Servidor depends on it to learn
    // the port.
    EXPECT_EQ(cuenta(log, " AVISO quillora-servidor escucha en http://127.0.0.1:"), 1u) << log;
    // One event, one line, in the same form at every level.
    std::istringstream lineas(log);
    for (std::string l; std::getline(lineas, l);)
      EXPECT_TRUE(std::regex_match(l, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z (INFO|AVISO|ERROR) .+"))) << l;
  }
  std::string salida;
  // An unknown level ends the program with status 2 and the list of valid ones, instead of
  // starting at some default.
  EXPECT_EQ(corre({QUILLORA_SERVIDOR_PROGRAMA, "servir", "--publica", publica(), "--datos", (tmp / "x").string(),
                   "--registro", "todo"},
                  salida),
            2);
  EXPECT_NE(salida.find("--registro es info, aviso o error"), std::string::npos) << salida;
}

}  // namespace

namespace {

// ---- The server's Debian package ----

// The package as CPack makes it from the build folder: the options file root's only, the
// copyright beside the guide, and settings that name no folder of this build or checkout.
TEST(PaqueteServidor, OpcionesSoloDeRootCopyrightYAjustesSinRutasDeLaCompilacion) {
  if (!util::hay_programa("dpkg-deb")) GTEST_SKIP() << "no está dpkg-deb";
  const fs::path ajustes = fs::path(QUILLORA_BINARIOS) / "CPackConfigServidor.cmake";
  const std::string texto = util::lee_bytes(ajustes);
  // The settings must not contain the path of the build folder or of the deployment folder, which
  // exist only on the machine that built them.
  EXPECT_EQ(texto.find(QUILLORA_BINARIOS), std::string::npos) << texto;
  EXPECT_EQ(texto.find(QUILLORA_DESPLIEGUE), std::string::npos) << texto;
  util::CarpetaTemporal tmp;
  std::string salida;
  ASSERT_EQ(corre({QUILLORA_CPACK, "--config", ajustes.string(), "-B", tmp.ruta().string()}, salida), 0) << salida;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(tmp.ruta()))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << salida;
  ASSERT_EQ(corre({"dpkg-deb", "-c", deb.string()}, salida), 0) << salida;
  std::map<std::string, std::string> modo;
  std::istringstream lineas(salida);
  for (std::string l; std::getline(lineas, l);) {
    std::istringstream campos(l);
    std::string permisos, dueno, tam, dia, hora, nombre;
    // dpkg-deb -c lists entries as tar does: permissions, owner/group, size, date, time and name.
    // Only the first two are kept, by name, as in "-rw-r----- root/root".
    campos >> permisos >> dueno >> tam >> dia >> hora >> nombre;
    modo[nombre] = permisos + " " + dueno;
  }
  // A file missing from the package gives an empty string here, so these comparisons check its
  // presence as well as its mode and owner.
  EXPECT_EQ(modo["./etc/default/quillora-servidor"], "-rw-r----- root/root") << salida;
  EXPECT_EQ(modo["./usr/share/doc/quillora-servidor/copyright"], "-rw-r--r-- root/root") << salida;
  EXPECT_EQ(modo["./usr/bin/quillora-servidor"], "-rwxr-xr-x root/root") << salida;
  // The maintainer script puts an older, world-readable options file right on upgrade.
  ASSERT_EQ(corre({"dpkg-deb", "-I", deb.string(), "postinst"}, salida), 0);
  EXPECT_NE(salida.find("chmod 0640 /etc/default/quillora-servidor"), std::string::npos) << salida;
  // Nothing obsolete in the nginx site it ships, and a limit per address sized for an office.
  const std::string sitio = util::lee_bytes(fs::path(QUILLORA_DESPLIEGUE) / "nginx-quillora-servidor.conf");
  EXPECT_EQ(sitio.find("http2_max_field_size"), std::string::npos);
  EXPECT_EQ(sitio.find("http2_max_header_size"), std::string::npos);
}

}  // namespace
