// The browser backend's server, from outside, as a browser or anyone else on the machine
// meets it: the real program (quillora --navegador, no display, a stand-in browser that only
// notes the address it is given) and raw HTTP requests on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/conductor.hpp"
#include "fixtures/util.hpp"
#include "nucleo/plataforma/json.hpp"

namespace {

namespace fs = std::filesystem;
using nucleo::Json;
using namespace std::chrono_literals;

const fs::path PROGRAMA = QUILLORA_PROGRAMA;
const fs::path CLI = fs::path(QUILLORA_BINARIOS) / "quillora-cli";
const fs::path EJEMPLO = fs::path(QUILLORA_FUENTES) / "ejemplos" / "Oferta 412.docx";

// Everything in a data folder of its own; the files' bytes by name.
std::map<std::string, std::string> foto(const fs::path& carpeta) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    if (e.is_regular_file()) m[fs::relative(e.path(), carpeta).string()] = util::lee_bytes(e.path());
  return m;
}

class Navegador : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (casa_ / "config").c_str(), 1);
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
    unsetenv("APPDATA");
    e2e::escribe(datos() / "config.json", Json{{"servidor", "http://127.0.0.1:" + std::to_string(e2e::puerto_libre())}}.dump(2));
    fs::create_directories(casa_ / "Ofertas");
    fs::copy_file(EJEMPLO, casa_ / "Ofertas" / "Oferta ñ 412.docx");
    programa_ = std::make_unique<e2e::Programa>(PROGRAMA, "", casa_.ruta(), e2e::Motor::navegador);
    e2e::Direccion d(programa_->navegador().direccion());
    puerto_ = d.puerto;
    clave_ = d.clave;
  }

  fs::path datos() const { return casa_ / "config" / "Quillora"; }
  fs::path runtime() const { return casa_ / "runtime"; }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(puerto_); }
  std::string origen() const { return "Origin: http://127.0.0.1:" + std::to_string(puerto_); }
  std::string con_clave() const { return "X-Quillora-Clave: " + clave_; }

  e2e::Respuesta pide(const std::string& metodo, const std::string& camino, const std::string& cuerpo,
                      const std::vector<std::string>& cabeceras) {
    auto r = e2e::http(puerto_, metodo, camino, cuerpo, cabeceras);
    if (!r) throw std::runtime_error("el programa no contesta en " + camino);
    return *r;
  }
  e2e::Respuesta llama(const std::string& metodo, const Json& argumentos) {
    return pide("POST", "/api/" + metodo, argumentos.dump(), {host(), origen(), con_clave()});
  }

  util::CarpetaTemporal casa_;
  std::unique_ptr<e2e::Programa> programa_;
  int puerto_ = 0;
  std::string clave_;
};

TEST_F(Navegador, LaClaveEsNuevaEnCadaArranqueYSoloViajaTrasLaAlmohadilla) {
  EXPECT_TRUE(std::regex_match(clave_, std::regex("[0-9a-f]{64}"))) << clave_;
  EXPECT_EQ(e2e::destino_de_inicio(programa_->navegador().direccion()), "http://127.0.0.1:" + std::to_string(puerto_) + "/#" + clave_);
  // Nothing of it lands in the data folder.
  for (const auto& [nombre, bytes] : foto(datos())) EXPECT_EQ(bytes.find(clave_), std::string::npos) << nombre;

  util::CarpetaTemporal otra;
  e2e::Programa segundo(PROGRAMA, "", otra.ruta(), e2e::Motor::navegador);
  EXPECT_NE(e2e::Direccion(segundo.navegador().direccion()).clave, clave_);
}

// Each request that must be refused, with what would happen if it went through: it would
// save settings that change config.json.
TEST_F(Navegador, LoQueNoVieneDeLaPaginaSeRechazaSinHacerNada) {
  const Json ajustes = Json::array({{{"nombre_corto", "I. Ntruso"}, {"nombre_largo", "Intruso"}, {"logo_cm", "9"}}});
  const std::string cuerpo = ajustes.dump();
  const std::string puerto = std::to_string(puerto_);
  std::string otra_clave = clave_;
  otra_clave.back() = otra_clave.back() == '0' ? '1' : '0';
  struct Caso {
    const char* que;
    std::string metodo, camino, cuerpo;
    std::vector<std::string> cabeceras;
    int estado;
  };
  const std::vector<Caso> casos = {
      {"sin clave", "POST", "/api/guardar_ajustes", cuerpo, {host(), origen()}, 403},
      {"clave equivocada en un caracter", "POST", "/api/guardar_ajustes", cuerpo, {host(), origen(), "X-Quillora-Clave: " + otra_clave}, 403},
      {"clave vacia", "POST", "/api/guardar_ajustes", cuerpo, {host(), origen(), "X-Quillora-Clave: "}, 403},
      {"clave en la consulta en vez de la cabecera", "POST", "/api/guardar_ajustes?clave=" + clave_, cuerpo, {host(), origen()}, 403},
      {"clave en la consulta y en la cabecera", "POST", "/api/guardar_ajustes?clave=" + clave_, cuerpo,
       {host(), origen(), con_clave()}, 400},
      {"Host de otro sitio (DNS que apunta aqui)", "POST", "/api/guardar_ajustes", cuerpo,
       {"Host: quillora.invalid:" + puerto, origen(), con_clave()}, 403},
      {"Host sin puerto", "POST", "/api/guardar_ajustes", cuerpo, {"Host: 127.0.0.1", origen(), con_clave()}, 403},
      {"Host de otro puerto", "POST", "/api/guardar_ajustes", cuerpo, {"Host: 127.0.0.1:1", origen(), con_clave()}, 403},
      {"Origin de otro sitio", "POST", "/api/guardar_ajustes", cuerpo, {host(), "Origin: http://quillora.invalid", con_clave()}, 403},
      {"Origin de otro puerto", "POST", "/api/guardar_ajustes", cuerpo, {host(), "Origin: http://127.0.0.1:1", con_clave()}, 403},
      {"Origin nulo", "POST", "/api/guardar_ajustes", cuerpo, {host(), "Origin: null", con_clave()}, 403},
      {"metodo que no existe", "POST", "/api/borrar_todo", cuerpo, {host(), origen(), con_clave()}, 404},
      {"metodo privado", "POST", "/api/_enlaza", cuerpo, {host(), origen(), con_clave()}, 404},
      {"cuerpo que no es JSON", "POST", "/api/guardar_ajustes", "nombre_corto=I. Ntruso", {host(), origen(), con_clave()}, 400},
      {"argumentos que no son una lista", "POST", "/api/guardar_ajustes", ajustes[0].dump(), {host(), origen(), con_clave()}, 400},
      {"PUT", "PUT", "/api/guardar_ajustes", cuerpo, {host(), origen(), con_clave()}, 405},
      {"OPTIONS de otro sitio", "OPTIONS", "/api/guardar_ajustes", "",
       {host(), "Origin: http://quillora.invalid", "Access-Control-Request-Method: POST"}, 403},
      {"el flujo sin clave", "POST", "/_quillora/eventos", "[]", {host(), origen()}, 403},
  };
  const auto antes = foto(datos());
  for (const auto& c : casos) {
    auto r = pide(c.metodo, c.camino, c.cuerpo, c.cabeceras);
    EXPECT_EQ(r.estado, c.estado) << c.que << ": " << r.cuerpo;
    EXPECT_EQ(r.cuerpo.find("\"ok\""), std::string::npos) << c.que << ": " << r.cuerpo;
  }
  EXPECT_EQ(foto(datos()), antes);

  // The same call with the secret, from the page, goes through.
  auto r = llama("guardar_ajustes", ajustes);
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(Json::parse(util::lee_bytes(datos() / "config.json"))["comerciales"], Json({{"I. Ntruso", "Intruso"}}));
}

TEST_F(Navegador, SirveLosArchivosDeLaPaginaTalCualYNadaMas) {
  const fs::path web = fs::path(QUILLORA_FUENTES) / "web";
  struct Bien {
    const char* camino;
    fs::path fichero;
    const char* tipo;
  };
  std::vector<Bien> bien = {Bien{"/", web / "index.html", "text/html"}, Bien{"/index.html", web / "index.html", "text/html"},
                            Bien{"/app.js", web / "app.js", "text/javascript"}, Bien{"/estilos.css", web / "estilos.css", "text/css"},
                            Bien{"/vista.js", web / "vista.js", "text/javascript"}};
  // pdf.js, as modules (the build installs it from npm; a bare checkout has none).
  if (fs::exists(web / "pdfjs" / "pdf.min.mjs"))
    for (const char* f : {"/pdfjs/pdf.min.mjs", "/pdfjs/pdf.worker.min.mjs"})
      bien.push_back(Bien{f, web / fs::path(f).relative_path(), "text/javascript"});
  else
    ADD_FAILURE() << "web/pdfjs/ missing: the build puts pdf.js there";
  for (const Bien& b : bien) {
    // As they are, whatever the browser would accept: nothing is compressed on the loopback.
    auto r = pide("GET", b.camino, "", {host(), "Accept-Encoding: gzip, deflate, br"});
    EXPECT_EQ(r.estado, 200) << b.camino;
    EXPECT_EQ(r.cabecera.find("content-encoding"), std::string::npos) << b.camino << "\n" << r.cabecera;
    EXPECT_EQ(r.cuerpo, util::lee_bytes(b.fichero)) << b.camino;
    EXPECT_NE(r.cabecera.find(std::string("content-type: ") + b.tipo), std::string::npos) << b.camino << "\n" << r.cabecera;
    EXPECT_NE(r.cabecera.find("x-content-type-options: nosniff"), std::string::npos) << b.camino;
  }
  // The bridge's script of the page is the program's own, at a name no file of web/ can have.
  auto puente = pide("GET", "/_quillora/puente.js", "", {host()});
  EXPECT_EQ(puente.estado, 200);
  EXPECT_NE(puente.cuerpo.find("X-Quillora-Clave"), std::string::npos);
  EXPECT_EQ(puente.cuerpo.find(clave_), std::string::npos);

  // Beside web/ lies the rest of the source tree: none of it is reachable.
  const std::string fuera = util::lee_bytes(fs::path(QUILLORA_FUENTES) / "CMakeLists.txt").substr(0, 40);
  for (const char* camino : {"/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/%2E%2E%2FCMakeLists.txt", "/..%2fCMakeLists.txt",
                             "/..\\CMakeLists.txt", "/\\..\\CMakeLists.txt", "/web/../../CMakeLists.txt",
                             "/./index.html", "//index.html", "/index.html/", "/%69ndex.html", "/.git/config",
                             "/app.js%00.png", "/nada.html", "/_quillora/", "/_quillora/../CMakeLists.txt"}) {
    auto r = e2e::http(puerto_, "GET", camino, "", {host()});
    ASSERT_TRUE(r) << camino;
    EXPECT_TRUE(r->estado == 404 || r->estado == 400) << camino << ": " << r->estado;
    EXPECT_EQ(r->cuerpo.find(fuera), std::string::npos) << camino;
  }
  // A page of another site that has its name point here reads nothing.
  auto rebote = pide("GET", "/", "", {"Host: quillora.invalid:" + std::to_string(puerto_)});
  EXPECT_EQ(rebote.estado, 403);
  EXPECT_EQ(rebote.cuerpo.find("<html"), std::string::npos);
}

// The page gets exactly what quillora-cli api prints, byte for byte, errors included.
TEST_F(Navegador, LasRespuestasSonLasDeLaLineaDeOrdenes) {
  const std::string quote = (casa_ / "Ofertas" / "Oferta ñ 412.docx").string();
  const std::vector<std::pair<std::string, Json>> llamadas = {
      {"info_vocabulario", Json::array()},
      {"leer_ajustes", Json::array()},
      {"analizar", Json::array({quote})},
      {"analizar", Json::array({(casa_ / "no-esta.docx").string()})},
      {"guardar_ajustes", Json::array({{{"nombre_largo", "Sin corto"}}})},
      {"ver_telemetria", Json::array()},
  };
  for (const auto& [metodo, argumentos] : llamadas) {
    auto r = llama(metodo, argumentos);
    std::vector<std::string> orden = {CLI.string(), "api", metodo};
    for (const auto& a : argumentos) orden.push_back(a.dump());
    util::ejecuta(orden, casa_ / "cli.json");
    EXPECT_EQ(r.estado, 200) << metodo;
    EXPECT_EQ(r.cuerpo, util::lee_bytes(casa_ / "cli.json")) << metodo << " " << argumentos.dump();
  }
}

// The status of the answer to a POST to `camino` whose headers announce `largo` bytes of body,
// none of which is sent.
int estado_sin_cuerpo(int puerto, const std::string& camino, size_t largo, const std::vector<std::string>& cabeceras) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string pedido = "POST " + camino + " HTTP/1.1\r\n";
  for (const auto& c : cabeceras) pedido += c + "\r\n";
  pedido += "Content-Type: application/json\r\nContent-Length: " + std::to_string(largo) + "\r\n\r\n";
  send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
  char buf[512];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  if (n < 12 || std::string(buf, 9) != "HTTP/1.1 ") return -1;
  return std::stoi(std::string(buf + 9, 3));
}

// Only a drop may bring a quote's worth of bytes: the same 2 MiB are too many for any other
// call, and a drop needs the secret like every call.
TEST_F(Navegador, SoloUnArchivoSoltadoPuedeTraerUnCuerpoGrande) {
  const std::string grande(2u << 20, 'x');
  e2e::Respuesta r;
  // Over the cap of every other request; a body not far over it is read and dropped, so that
  // a client that sends it all before reading still hears the refusal.
  r = pide("POST", "/api/guardar_ajustes", grande, {host(), origen(), con_clave()});
  EXPECT_EQ(r.estado, 413) << r.cuerpo;
  // Without the secret, refused on the head: a quote's worth is never read, and a body within
  // reach only so that the answer is heard.
  EXPECT_EQ(estado_sin_cuerpo(puerto_, "/_quillora/soltado", 64u << 20, {host(), origen()}), 403);
  r = pide("POST", "/_quillora/soltado", grande, {host(), origen()});
  EXPECT_EQ(r.estado, 403) << r.cuerpo;
  const std::string descripcion = "X-Quillora-Soltado: %7B%22nombre%22%3A%22Oferta.pdf%22%2C%22tamano%22%3A" +
                                  std::to_string(grande.size()) + "%7D";
  r = pide("POST", "/_quillora/soltado", grande, {host(), origen(), con_clave(), descripcion});
  EXPECT_EQ(r.estado, 200) << r.cuerpo;
  r = pide("POST", "/_quillora/soltado", "x", {host(), origen(), con_clave(), R"(X-Quillora-Soltado: {"nombre": "../Oferta.docx", "tamano": 1})"});
  EXPECT_EQ(r.estado, 400) << r.cuerpo;
  EXPECT_EQ(r.cuerpo, "No me ha llegado bien el archivo que has soltado. Prueba a soltarlo otra vez.");
  // A drop cut short: what had come of it goes with the connection.
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(puerto_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string cabeza = "POST /_quillora/soltado HTTP/1.1\r\n" + host() + "\r\n" + origen() + "\r\n" + con_clave() +
                               "\r\n" + descripcion + "\r\nContent-Length: " + std::to_string(grande.size()) + "\r\n\r\n";
    send(fd, cabeza.data(), cabeza.size(), MSG_NOSIGNAL);
    send(fd, grande.data(), grande.size() / 2, MSG_NOSIGNAL);
    auto partes = [&] {
      size_t n = 0;
      for (const auto& e : fs::recursive_directory_iterator(datos() / "recibidos"))
        n += e.path().extension() == ".parte";
      return n;
    };
    EXPECT_TRUE(e2e::hasta([&] { return partes() == 1; }, 10s));  // being written
    close(fd);
    // Gone with the connection: at the latest when the body's 10 s deadline ends it.
    EXPECT_TRUE(e2e::hasta([&] { return partes() == 0; }, 25s));
  }
  // The refused drop's bytes went with its answer; the accepted one waits, under its name, for
  // the page's drop handler (no page has come here).
  std::vector<std::string> quedan;
  for (const auto& e : fs::recursive_directory_iterator(datos() / "recibidos"))
    if (e.is_regular_file()) quedan.push_back(e.path().filename().string());
  EXPECT_EQ(quedan, std::vector<std::string>{"Oferta.pdf"});
}

// Reads a stream of the page until `buscado` shows in it; what it read.
std::string lee_flujo_hasta(int puerto, const std::vector<std::string>& cabeceras, int& fd, const std::string& buscado) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string pedido = "POST /_quillora/eventos HTTP/1.1\r\n";
  for (const auto& c : cabeceras) pedido += c + "\r\n";
  pedido += "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";
  send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
  std::string leido;
  char buf[4096];
  while (leido.find(buscado) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    leido.append(buf, size_t(n));
  }
  return leido;
}

// What the program pushes reaches the page through its stream: a drop on the page is answered
// with alSoltar and how to hand the file over. Once the page is gone (its stream closed, no
// call under way) the program ends by itself.
TEST_F(Navegador, ElFlujoLlevaLosAvisosYAlCerrarseTerminaElPrograma) {
  int fd = -1;
  std::string hola = lee_flujo_hasta(puerto_, {host(), origen(), con_clave()}, fd, "\r\n\r\n");
  ASSERT_EQ(hola.rfind("HTTP/1.1 200", 0), 0u) << hola;
  EXPECT_NE(e2e::lee(casa_ / "direcciones").size(), 0u);

  auto r = pide("POST", "/_quillora/evento", R"({"evento": "drop", "ficheros": 1})", {host(), origen(), con_clave()});
  EXPECT_EQ(r.estado, 200) << r.cuerpo;
  std::string leido;
  char buf[4096];
  // The stream's heartbeats never let recv time out: the wait has a limit of its own.
  const auto limite = std::chrono::steady_clock::now() + 30s;
  while ((leido.find("alSoltar") == std::string::npos || leido.find("\n\n", leido.find("alSoltar")) == std::string::npos) &&
         std::chrono::steady_clock::now() < limite) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    leido.append(buf, size_t(n));
  }
  auto i = leido.find("data: ");
  ASSERT_NE(i, std::string::npos) << leido;
  Json script = Json::parse(leido.substr(i + 6, leido.find('\n', i) - i - 6));
  EXPECT_EQ(script.get<std::string>().rfind("alSoltar(null, \"No he podido leer el archivo que has soltado. ", 0), 0u) << script;

  EXPECT_TRUE(programa_->proceso().vivo());
  close(fd);
  // A generous limit: it only keeps a program that never ends from hanging the run.
  ASSERT_TRUE(programa_->proceso().espera(60s));
  EXPECT_TRUE(WIFEXITED(programa_->proceso().estado()));
  EXPECT_EQ(WEXITSTATUS(programa_->proceso().estado()), 0);
}

// A saved PDF reaches the page from its file, by a route of its own that wants the secret and
// takes only what the bridge's `vista` would read: the answer of `vista` names it instead of
// carrying its bytes. (Once a page is here: that is when the bridge knows its window.)
TEST_F(Navegador, UnPdfGuardadoVaDeSuFicheroALaPagina) {
  int fd = -1;
  ASSERT_EQ(lee_flujo_hasta(puerto_, {host(), origen(), con_clave()}, fd, "\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
  std::string pdf = "%PDF-1.7\n";
  for (int i = 0; pdf.size() < (3u << 20); ++i) pdf += "linea " + std::to_string(i) + "\n";
  util::escribe_bytes(casa_ / "Ofertas" / "Oferta.pdf", pdf);
  util::escribe_bytes(casa_ / "Ofertas" / "Falso.pdf", "no soy un PDF");
  util::escribe_bytes(casa_ / "Ofertas" / "Notas.txt", "%PDF-1.7 pero con otro nombre");
  const std::string bueno = (casa_ / "Ofertas" / "Oferta.pdf").string();

  Json vista;
  ASSERT_TRUE(e2e::hasta([&] {
    vista = Json::parse(llama("vista", Json::array({nullptr, bueno})).cuerpo);
    return vista.contains("pdf");
  }, 10s)) << vista.dump();
  EXPECT_EQ(vista["pdf"], bueno);
  EXPECT_FALSE(vista.contains("datos"));

  struct Caso {
    const char* que;
    std::string ruta;
    std::vector<std::string> cabeceras;
    int estado;
    std::string cuerpo;
  };
  const std::vector<Caso> casos = {
      {"el PDF", bueno, {host(), origen(), con_clave()}, 200, pdf},
      {"sin la clave", bueno, {host(), origen()}, 403, "Falta la clave."},
      {"un .pdf que no lo es", (casa_ / "Ofertas" / "Falso.pdf").string(), {host(), origen(), con_clave()}, 404, "Ese archivo no es un PDF."},
      {"otro nombre", (casa_ / "Ofertas" / "Notas.txt").string(), {host(), origen(), con_clave()}, 404, "Ya no encuentro el PDF."},
      {"uno que no está", (casa_ / "Ofertas" / "No.pdf").string(), {host(), origen(), con_clave()}, 404, "Ya no encuentro el PDF."},
  };
  for (const auto& c : casos) {
    auto r = pide("POST", "/_quillora/pdf", Json::array({c.ruta}).dump(), c.cabeceras);
    EXPECT_EQ(r.estado, c.estado) << c.que;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << c.que;
    if (c.estado == 200) EXPECT_NE(r.cabecera.find("content-type: application/pdf"), std::string::npos) << r.cabecera;
  }
  close(fd);
}

// The page's server against hostile clients from outside (tests/hostiles_http.py): slow and
// idle sockets, bodies and heads meant to eat memory, framing that two parties could read two
// ways, names that are no names, and 500 calls of the page at once.
TEST_F(Navegador, ClientesHostiles) {
  const auto tabla = casa_ / "tabla.txt";
  const int st = util::ejecuta({"python3", std::string(QUILLORA_FUENTES) + "/tests/hostiles_http.py", "pagina", "--puerto",
                                std::to_string(puerto_), "--pid", std::to_string(programa_->proceso().pid()), "--clave",
                                clave_},
                               tabla);
  const std::string salida = util::lee_bytes(tabla);
  EXPECT_EQ(st, 0) << salida;
  std::cout << salida;
}

// The secret reaches the browser through a start page that only the user can read: xdg-open
// and the browser it starts get the page's file, which carries the address. /proc is read all
// through a start, xdg-open's own life included. The start page goes once the page is here; a
// second start that finds no page listening makes another, and the program's end takes that.
TEST_F(Navegador, LaClaveNoSaleEnNingunaLineaDeOrdenes) {
  util::CarpetaTemporal otra;
  std::atomic<bool> leyendo = true;
  std::vector<std::string> vistas;
  std::thread espia([&] {
    std::set<std::string> distintas;
    for (int i = 0; leyendo && i < 20000; ++i)
      for (auto& [pid, linea] : e2e::lineas_de_orden()) distintas.insert(std::move(linea));
    vistas.assign(distintas.begin(), distintas.end());
  });
  auto programa = std::make_unique<e2e::Programa>(PROGRAMA, "", otra.ruta(), e2e::Motor::navegador);
  std::string dada;
  try {
    dada = programa->navegador().direccion();
  } catch (...) {
  }
  std::this_thread::sleep_for(500ms);
  leyendo = false;
  espia.join();
  ASSERT_FALSE(dada.empty()) << "el programa no ha abierto el navegador";
  const e2e::Direccion d(dada);
  ASSERT_EQ(d.clave.size(), 64u);
  EXPECT_EQ(dada.find(d.clave), std::string::npos) << dada;
  EXPECT_GT(vistas.size(), 1u);
  bool vio_xdg_open = false;
  for (const auto& linea : vistas) {
    EXPECT_EQ(linea.find(d.clave), std::string::npos) << linea;
    vio_xdg_open |= linea.find("xdg-open") != std::string::npos;
  }
  // Not a condition (xdg-open may come and go between two readings): how far the reading reached.
  std::cout << (vio_xdg_open ? "xdg-open visto en /proc\n" : "xdg-open no llegó a verse en /proc\n");
  for (const auto& [pid, linea] : e2e::lineas_de_orden()) EXPECT_EQ(linea.find(d.clave), std::string::npos) << pid << ": " << linea;

  // A folder of its own in the program's folder of the user's runtime folder, for the user alone.
  const fs::path inicio = e2e::fichero_de(dada);
  EXPECT_EQ(inicio.parent_path().parent_path(), runtime() / "quillora");
  struct stat st{};
  ASSERT_EQ(lstat(inicio.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  ASSERT_EQ(lstat(inicio.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, getuid());

  // The page comes: the start page goes. Then the page goes, and a second start, finding no
  // page listening, shows another start page to the same address.
  int fd = -1;
  const std::string p = std::to_string(d.puerto);
  std::string hola = lee_flujo_hasta(d.puerto, {"Host: 127.0.0.1:" + p, "Origin: http://127.0.0.1:" + p, "X-Quillora-Clave: " + d.clave},
                                     fd, "\r\n\r\n");
  ASSERT_EQ(hola.rfind("HTTP/1.1 200", 0), 0u) << hola;
  EXPECT_TRUE(e2e::hasta([&] { return !fs::exists(inicio.parent_path()); }, 10s));
  std::this_thread::sleep_for(1s);  // the program takes in the page
  close(fd);
  // The program sees the stream gone at its next heartbeat (1 s), and ends 4 s later.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(programa->otro_arranque({(casa_ / "Ofertas" / "Oferta ñ 412.docx").string()}));
  ASSERT_TRUE(e2e::hasta([&] { return programa->navegador().veces() == 2; }, 30s));
  const std::string otra_dada = programa->navegador().direccion();
  EXPECT_EQ(otra_dada.find(d.clave), std::string::npos) << otra_dada;
  const fs::path otro_inicio = e2e::fichero_de(otra_dada);
  EXPECT_NE(otro_inicio, inicio);
  ASSERT_TRUE(fs::exists(otro_inicio));
  const e2e::Direccion de_nuevo(otra_dada);
  EXPECT_EQ(de_nuevo.puerto, d.puerto);
  EXPECT_EQ(de_nuevo.clave, d.clave);
  ASSERT_TRUE(programa->proceso().espera(60s));
  EXPECT_FALSE(fs::exists(otro_inicio.parent_path()));
  EXPECT_FALSE(fs::exists(inicio.parent_path()));
}

// Where the start page may go, and what the user hears when the page cannot be shown: the
// program's own folder in a runtime folder that is the user's and nobody else may write, else
// the private fallback; someone else's runtime folder, no opener, or an opener that finds no
// browser: a Spanish line on standard error and an error status. SIGTERM takes what was
// received and the start page with it.
TEST(Arranque, LaPaginaDeInicioSoloEnCarpetaPropiaYSiNoSeVeLoDice) {
  struct Caso {
    const char* que;
    std::function<void(const fs::path& casa, std::vector<std::string>& entorno)> prepara;
    const char* dice;  // null: the page is shown
  };
  const std::vector<Caso> casos = {
      {"carpeta de ejecución que otros pueden escribir",
       [](const fs::path& casa, std::vector<std::string>&) { fs::permissions(casa / "runtime", fs::perms::all); }, nullptr},
      {"carpeta de ejecución de otro usuario",
       [](const fs::path& casa, std::vector<std::string>&) {
         if (chown((casa / "runtime").c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       },
       "es de otro usuario"},
      {"sin xdg-open",
       [](const fs::path& casa, std::vector<std::string>& entorno) {
         fs::create_directories(casa / "vacio");
         entorno.push_back("PATH=" + (casa / "vacio").string());
       },
       "No puedo enseñarte la página de Quillora"},
      {"xdg-open que no encuentra navegador",
       [](const fs::path& casa, std::vector<std::string>& entorno) {
         e2e::escribe(casa / "bin" / "xdg-open", "#!/bin/sh\nexit 3\n");
         fs::permissions(casa / "bin" / "xdg-open", fs::perms::owner_all);
         entorno.push_back("PATH=" + (casa / "bin").string() + ":/usr/bin:/bin");
       },
       "No puedo enseñarte la página de Quillora: xdg-open no ha encontrado ningún navegador"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    if (std::string(c.que) == "carpeta de ejecución de otro usuario" && geteuid() != 0) {
      std::cout << "sin probar «" << c.que << "»: hace falta ser root para dar una carpeta a otro usuario\n";
      continue;
    }
    util::CarpetaTemporal casa;
    fs::create_directories(casa / "runtime");
    fs::permissions(casa / "runtime", fs::perms::owner_all);
    std::vector<std::string> entorno = {"XDG_RUNTIME_DIR=" + (casa / "runtime").string()};
    c.prepara(casa.ruta(), entorno);
    e2e::Programa programa(PROGRAMA, "", casa.ruta(), e2e::Motor::navegador, {}, entorno);
    if (c.dice) {
      ASSERT_TRUE(programa.proceso().espera(60s));
      EXPECT_TRUE(WIFEXITED(programa.proceso().estado()) && WEXITSTATUS(programa.proceso().estado()) != 0)
          << programa.proceso().estado();
      const std::string registro = e2e::lee(casa / "programa.log");
      EXPECT_NE(registro.find(c.dice), std::string::npos) << registro;
      // Whatever start page it made went with it (the single instance's lock stays, by design).
      if (fs::exists(casa / "runtime" / "quillora"))
        for (const auto& e : fs::directory_iterator(casa / "runtime" / "quillora"))
          EXPECT_FALSE(e.is_directory()) << e.path();
      continue;
    }
    const std::string dada = programa.navegador().direccion();
    const fs::path inicio = e2e::fichero_de(dada);
    EXPECT_EQ(inicio.parent_path().parent_path(), fs::path("/tmp") / ("quillora-" + std::to_string(geteuid()))) << inicio;
    struct stat st {};
    ASSERT_EQ(lstat(inicio.parent_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_FALSE(fs::exists(casa / "runtime" / "quillora"));

    // A drop no page has taken yet, then SIGTERM: nothing received and no start page stays.
    const e2e::Direccion d(dada);
    const std::string p = std::to_string(d.puerto);
    auto r = e2e::http(d.puerto, "POST", "/_quillora/soltado", "PK",
                       {"Host: 127.0.0.1:" + p, "Origin: http://127.0.0.1:" + p, "X-Quillora-Clave: " + d.clave,
                        R"(X-Quillora-Soltado: {"nombre": "Oferta.docx", "tamano": 2})"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->estado, 200) << r->cuerpo;
    const fs::path recibidos = casa / "config" / "Quillora" / "recibidos";
    EXPECT_FALSE(fs::is_empty(recibidos));
    kill(programa.proceso().pid(), SIGTERM);
    ASSERT_TRUE(programa.proceso().espera(20s));
    EXPECT_TRUE(!fs::exists(recibidos) || fs::is_empty(recibidos));
    EXPECT_FALSE(fs::exists(inicio));
    EXPECT_FALSE(fs::exists(inicio.parent_path()));
  }
}

// Input nested far deeper than any document is refused with the usual answer to bad JSON, by
// the page's server and by quillora-cli api alike, and neither falls over. (65 000 levels for
// the command line: one argument holds at most 128 KiB.)
TEST_F(Navegador, UnaEntradaDemasiadoHondaSeRechazaSinCaerse) {
  auto hondo = [](size_t n, const std::string& abre, const std::string& cierra) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += abre;
    for (size_t i = 0; i < n; ++i) t += cierra;
    return t;
  };
  struct Caso {
    const char* que;
    std::string camino, cuerpo;
    int estado;
    const char* texto;
  };
  const std::vector<Caso> casos = {
      {"listas", "/api/guardar_ajustes", hondo(100000, "[", "]"), 400, "Los datos de la llamada no son JSON."},
      {"objetos", "/api/guardar_ajustes", "[" + hondo(100000, "{\"a\":", "}") + "]", 400, "Los datos de la llamada no son JSON."},
      {"evento", "/_quillora/evento", hondo(100000, "[", "]"), 400, "Los datos del evento no son JSON."},
  };
  for (const auto& c : casos) {
    auto r = pide("POST", c.camino, c.cuerpo, {host(), origen(), con_clave()});
    EXPECT_EQ(r.estado, c.estado) << c.que;
    EXPECT_EQ(r.cuerpo, c.texto) << c.que;
    EXPECT_TRUE(programa_->proceso().vivo()) << c.que;
  }
  // Nesting as deep as the limit still goes through to the bridge, which answers it.
  auto r = llama("guardar_ajustes", Json::parse(hondo(nucleo::json::PROFUNDIDAD_MAX, "[", "]")));
  EXPECT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(llama("leer_ajustes", Json::array()).estado, 200);

  const fs::path salida = casa_ / "cli.json";
  EXPECT_EQ(util::ejecuta({CLI.string(), "api", "guardar_ajustes", hondo(65000, "[", "]")}, salida), 2);
  EXPECT_EQ(util::ejecuta({CLI.string(), "api", "guardar_ajustes", hondo(nucleo::json::PROFUNDIDAD_MAX - 1, "[", "]")}, salida), 1);
  EXPECT_NE(util::lee_bytes(salida).find("\"ok\": false"), std::string::npos) << util::lee_bytes(salida);
}

}  // namespace
