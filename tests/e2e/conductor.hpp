#pragma once
// Runs the real window program in a private X display and drives its page through
// WebKitWebDriver: the program opens WebKit's inspector server on a loopback port, and the
// driver attaches to it. Everything listens on 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/tipos.hpp"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using nucleo::Json;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

inline int puerto_libre() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("no hay puerto libre");
  close(s);
  return ntohs(a.sin_port);
}

// A child process of the test, in a process group of its own so that what it starts (the web
// view's helper processes) goes with it.
class Proceso {
 public:
  Proceso() = default;
  // `entorno`: "NOMBRE=valor" entries laid over the test's own environment.
  Proceso(const std::vector<std::string>& argv, const std::vector<std::string>& entorno = {},
          const fs::path& registro = "/dev/null", int fd_extra = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool tapada = false;
      for (const auto& n : entorno) tapada |= v.substr(0, v.find('=') + 1) == n.substr(0, n.find('=') + 1);
      if (!tapada) env.push_back(v);
    }
    env.insert(env.end(), entorno.begin(), entorno.end());
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 1, registro.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&acciones, 1, 2);
    if (fd_extra >= 0) posix_spawn_file_actions_adddup2(&acciones, fd_extra, 3);
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&atributos, 0);
    int r = posix_spawnp(&pid_, a[0], &acciones, &atributos, a.data(), e.data());
    posix_spawn_file_actions_destroy(&acciones);
    posix_spawnattr_destroy(&atributos);
    if (r != 0) throw std::runtime_error("no he podido lanzar " + argv[0]);
  }
  Proceso(Proceso&& o) noexcept { *this = std::move(o); }
  Proceso& operator=(Proceso&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(terminado_, o.terminado_);
    std::swap(estado_, o.estado_);
    return *this;
  }
  ~Proceso() { mata(); }

  pid_t pid() const { return pid_; }

  // True when the process has ended within `limite`.
  bool espera(std::chrono::milliseconds limite) {
    if (pid_ < 0 || terminado_) return terminado_;
    auto fin = Reloj::now() + limite;
    do {
      if (waitpid(pid_, &estado_, WNOHANG) == pid_) {
        terminado_ = true;
        kill(-pid_, SIGKILL);  // whatever it left behind in its group
        return true;
      }
      std::this_thread::sleep_for(5ms);
    } while (Reloj::now() < fin);
    return false;
  }
  bool vivo() { return pid_ >= 0 && !espera(0ms); }
  int estado() const { return estado_; }

  void mata() {
    if (pid_ < 0 || terminado_) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, &estado_, 0);
    terminado_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool terminado_ = false;
  int estado_ = 0;
};

// A private X display (Xvfb), chosen by the server itself.
class Pantalla {
 public:
  explicit Pantalla(const fs::path& registro = "/dev/null") {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    x_ = Proceso({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"}, {},
                 registro, fds[1]);
    close(fds[1]);
    std::string numero;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') numero += c;
    close(fds[0]);
    if (numero.empty()) throw std::runtime_error("Xvfb no ha arrancado");
    display_ = ":" + numero;
  }
  const std::string& display() const { return display_; }

 private:
  Proceso x_;
  std::string display_;
};

inline std::string lee(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Every process's command line, its arguments joined by spaces, by pid. Read with plain system
// calls: a process may end halfway through, which a stream reports by throwing.
inline std::map<std::string, std::string> lineas_de_orden() {
  std::map<std::string, std::string> lineas;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string linea;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) linea.append(buf, size_t(n));
    ::close(fd);
    std::replace(linea.begin(), linea.end(), '\0', ' ');
    if (!linea.empty()) lineas[pid] = linea;
  }
  return lineas;
}

inline void escribe(const fs::path& p, const std::string& texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

// Polls `condicion` every 20 ms until it holds; a generous limit only keeps a broken run
// from hanging.
template <class F>
bool hasta(F condicion, std::chrono::milliseconds limite = 60s) {
  auto fin = Reloj::now() + limite;
  while (!condicion()) {
    if (Reloj::now() > fin) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One HTTP/1.1 exchange with a server on 127.0.0.1; nullopt when it cannot be reached.
struct Respuesta {
  int estado = 0;
  std::string cuerpo;
  std::string cabecera;  // in lower case
};
// `cabeceras`: "Nombre: valor" lines added to the request; one for Host replaces the usual one.
inline std::optional<Respuesta> http(int puerto, const std::string& metodo, const std::string& camino,
                                     const std::string& cuerpo = "", const std::vector<std::string>& cabeceras = {}) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return std::nullopt;
  }
  // A server that never answers fails the exchange instead of hanging the run.
  timeval plazo{180, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &plazo, sizeof plazo);
  std::string host = "Host: 127.0.0.1:" + std::to_string(puerto);
  std::string extra;
  for (const auto& c : cabeceras) {
    if (c.rfind("Host:", 0) == 0)
      host = c;
    else
      extra += c + "\r\n";
  }
  std::string peticion = metodo + " " + camino + " HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n" + extra;
  if (metodo == "POST")
    peticion += "Content-Type: application/json\r\nContent-Length: " + std::to_string(cuerpo.size()) + "\r\n";
  peticion += "\r\n" + cuerpo;
  for (size_t hecho = 0; hecho < peticion.size();) {
    ssize_t n = send(s, peticion.data() + hecho, peticion.size() - hecho, MSG_NOSIGNAL);
    if (n <= 0) {
      close(s);
      return std::nullopt;
    }
    hecho += size_t(n);
  }
  // Read until the answer is whole: not every server closes the connection when asked to.
  std::string todo;
  char buf[65536];
  auto completa = [&] {
    auto fin = todo.find("\r\n\r\n");
    if (fin == std::string::npos) return false;
    std::string cab = todo.substr(0, fin);
    for (auto& c : cab) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (cab.find("transfer-encoding: chunked") != std::string::npos) return todo.find("\r\n0\r\n\r\n", fin) != std::string::npos;
    auto cl = cab.find("content-length:");
    if (cl == std::string::npos) return false;
    return todo.size() >= fin + 4 + std::stoul(cab.substr(cl + 15));
  };
  for (ssize_t n; !completa() && (n = recv(s, buf, sizeof buf, 0)) > 0;) todo.append(buf, size_t(n));
  close(s);
  auto fin_cabecera = todo.find("\r\n\r\n");
  if (todo.rfind("HTTP/1.", 0) != 0 || fin_cabecera == std::string::npos) return std::nullopt;
  Respuesta r;
  r.estado = std::stoi(todo.substr(9, 3));
  std::string cabecera = todo.substr(0, fin_cabecera);
  for (auto& c : cabecera) c = char(std::tolower(static_cast<unsigned char>(c)));
  r.cabecera = cabecera;
  std::string resto = todo.substr(fin_cabecera + 4);
  if (cabecera.find("transfer-encoding: chunked") == std::string::npos) {
    r.cuerpo = std::move(resto);
    return r;
  }
  for (size_t i = 0;;) {
    size_t eol = resto.find("\r\n", i);
    if (eol == std::string::npos) break;
    size_t n = std::stoul(resto.substr(i, eol - i), nullptr, 16);
    if (n == 0) break;
    r.cuerpo += resto.substr(eol + 2, n);
    i = eol + 2 + n + 2;
  }
  return r;
}

// One WebDriver session on the page of the program.
class Sesion {
 public:
  explicit Sesion(int puerto_driver, const Json& capacidades = Json::object()) : puerto_(puerto_driver) {
    Json r;
    const std::string pedido = Json{{"capabilities", {{"alwaysMatch", capacidades}}}}.dump();
    // The driver and the program's inspector take a moment to listen.
    bool hecho = hasta(
        [&] {
          auto res = http(puerto_, "POST", "/session", pedido);
          if (!res || res->estado != 200) return false;
          r = Json::parse(res->cuerpo);
          return true;
        },
        30s);
    if (!hecho) throw std::runtime_error("el WebDriver no ha abierto la sesión");
    id_ = r["value"]["sessionId"].get<std::string>();
  }
  ~Sesion() {
    if (!id_.empty()) http(puerto_, "DELETE", "/session/" + id_);
  }
  Sesion(const Sesion&) = delete;
  Sesion& operator=(const Sesion&) = delete;

  Json manda(const std::string& metodo, const std::string& camino, const Json& cuerpo = Json::object()) {
    auto res = http(puerto_, metodo, "/session/" + id_ + camino, metodo == "POST" ? cuerpo.dump() : "");
    if (!res) throw std::runtime_error("WebDriver sin respuesta en " + camino);
    Json j = Json::parse(res->cuerpo);
    if (res->estado != 200)
      throw std::runtime_error("WebDriver " + camino + ": " + j["value"].value("message", res->cuerpo));
    return j["value"];
  }

  // Runs `script` as a function body; `arguments` holds `args`.
  Json ejecuta(const std::string& script, const Json& args = Json::array()) {
    return manda("POST", "/execute/sync", {{"script", script}, {"args", args}});
  }
  // The same, for a script that answers through its last argument (a callback).
  Json ejecuta_async(const std::string& script, const Json& args = Json::array()) {
    return manda("POST", "/execute/async", {{"script", script}, {"args", args}});
  }
  // The value of the page expression once it is truthy.
  Json espera(const std::string& expresion, std::chrono::milliseconds limite = 60s) {
    Json v;
    if (!hasta(
            [&] {
              v = ejecuta("return (" + expresion + ");");
              return nucleo::json::verdad(v);
            },
            limite))
      throw std::runtime_error("la página no llega a cumplir: " + expresion);
    return v;
  }
  std::string texto(const std::string& id) {
    return ejecuta("return document.getElementById(arguments[0]).textContent.trim();", Json::array({id})).get<std::string>();
  }
  bool visible(const std::string& id) {
    return ejecuta("const e = document.getElementById(arguments[0]); return !!e && e.getClientRects().length > 0;",
                   Json::array({id}))
        .get<bool>();
  }

  std::string elemento(const std::string& css) {
    Json e = manda("POST", "/element", {{"using", "css selector"}, {"value", css}});
    return e.begin().value().get<std::string>();
  }
  // A real click, as the user makes it: the element must be visible and reachable.
  void pulsa(const std::string& css) { manda("POST", "/element/" + elemento(css) + "/click"); }
  void escribe(const std::string& css, const std::string& texto) {
    std::string e = elemento(css);
    manda("POST", "/element/" + e + "/clear");
    if (!texto.empty()) manda("POST", "/element/" + e + "/value", {{"text", texto}});
  }
  // Keys pressed one after another; WebDriver's special keys are code points such as
  // "\uE004" (Tab).
  void teclas(const std::string& texto) {
    Json acciones = Json::array();
    for (size_t i = 0; i < texto.size();) {
      size_t n = 1;
      while (i + n < texto.size() && (static_cast<unsigned char>(texto[i + n]) & 0xC0) == 0x80) ++n;
      std::string tecla = texto.substr(i, n);
      i += n;
      acciones.push_back({{"type", "keyDown"}, {"value", tecla}});
      acciones.push_back({{"type", "keyUp"}, {"value", tecla}});
    }
    manda("POST", "/actions", {{"actions", {{{"type", "key"}, {"id", "teclado"}, {"actions", acciones}}}}});
  }

  // The page's own size (innerWidth, innerHeight), whatever a browser puts around it.
  // `tecla` pressed while `modificador` is held ("\uE008": Shift).
  void acorde(const std::string& modificador, const std::string& tecla) {
    Json acciones = {{{"type", "keyDown"}, {"value", modificador}}, {{"type", "keyDown"}, {"value", tecla}},
                     {{"type", "keyUp"}, {"value", tecla}},         {{"type", "keyUp"}, {"value", modificador}}};
    manda("POST", "/actions", {{"actions", {{{"type", "key"}, {"id", "teclado"}, {"actions", acciones}}}}});
  }

  void tamano(int ancho, int alto) {
    manda("POST", "/window/rect", {{"width", ancho}, {"height", alto}});
    Json dentro = ejecuta("return [innerWidth, innerHeight];");
    int borde_x = ancho - dentro[0].get<int>(), borde_y = alto - dentro[1].get<int>();
    if (borde_x != 0 || borde_y != 0)
      manda("POST", "/window/rect", {{"width", ancho + borde_x}, {"height", alto + borde_y}});
    espera("innerWidth === " + std::to_string(ancho) + " && innerHeight === " + std::to_string(alto), 10s);
    // Two frames, so that the page has laid itself out again before a screenshot.
    ejecuta_async("const listo = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => listo(true)));");
  }
  void captura(const fs::path& png) {
    std::string b64 = manda("GET", "/screenshot").get<std::string>();
    std::string bytes(b64.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
    if (n < 0) throw std::runtime_error("captura ilegible");
    while (!b64.empty() && b64.back() == '=') {
      b64.pop_back();
      --n;
    }
    bytes.resize(size_t(n));
    e2e::escribe(png, bytes);
  }

 private:
  int puerto_;
  std::string id_;
};

// Which window the program shows its page in.
enum class Motor { ventana, navegador };

// What the program takes for the user's browser: a script that notes each address it is
// asked to open, in `casa`. xdg-open finds it either way it looks for a browser: as the
// user's handler of http addresses and HTML files (mimeapps.list in the configuration folder
// of `casa`, which comes before the machine's) and, with no display, as BROWSER.
class NavegadorFalso {
 public:
  explicit NavegadorFalso(const fs::path& casa) : casa_(casa) {
    const fs::path script = casa / "navegador-falso";
    // Every address so far, then the new one, replaced whole: a reader never sees half a line.
    const std::string d = direcciones().string();
    escribe(script, "#!/bin/sh\n{ cat '" + d + "' 2>/dev/null; printf '%s\\n' \"$1\"; } > '" + d + ".tmp'\nmv '" + d +
                        ".tmp' '" + d + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    escribe(casa / "datos" / "applications" / "navegador-falso.desktop",
            "[Desktop Entry]\nType=Application\nName=Navegador falso\nExec=" + script.string() +
                " %u\nMimeType=x-scheme-handler/http;text/html;\n");
    escribe(casa / "config" / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=navegador-falso.desktop\ntext/html=navegador-falso.desktop\n");
    script_ = script.string();
  }
  // For the program's environment: no desktop of the machine's gets a say.
  std::vector<std::string> entorno() const {
    return {"BROWSER=" + script_,
            "XDG_CURRENT_DESKTOP=",
            "DESKTOP_SESSION=",
            "KDE_FULL_SESSION=",
            "GNOME_DESKTOP_SESSION_ID=",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (casa_ / "sin-bus").string()};
  }
  // The last address it was asked to open, once there is one.
  std::string direccion(std::chrono::milliseconds limite = 30s) const {
    std::string d;
    if (!hasta(
            [&] {
              std::string todo = lee(direcciones());
              if (todo.empty()) return false;
              todo.pop_back();
              d = todo.substr(todo.rfind('\n') + 1);
              return true;
            },
            limite))
      throw std::runtime_error("el programa no ha abierto el navegador");
    return d;
  }
  size_t veces() const {
    std::string todo = lee(direcciones());
    return size_t(std::count(todo.begin(), todo.end(), '\n'));  // every address it was handed
  }

 private:
  fs::path direcciones() const { return casa_ / "direcciones"; }
  fs::path casa_;
  std::string script_;
};

// The file a browser was handed, as a file:// address or a path.
inline fs::path fichero_de(const std::string& direccion) {
  std::string camino = direccion.rfind("file://", 0) == 0 ? direccion.substr(7) : direccion;
  std::string r;
  for (size_t i = 0; i < camino.size(); ++i)
    if (camino[i] == '%' && i + 2 < camino.size()) {
      r += char(std::stoi(camino.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      r += camino[i];
    }
  return r;
}

// Where the start page the browser was handed sends it: the page's address.
inline std::string destino_de_inicio(const std::string& direccion) {
  const std::string pagina = lee(fichero_de(direccion));
  std::smatch m;
  if (!std::regex_search(pagina, m, std::regex(R"re(location\.replace\("([^"]*)"\))re")))
    throw std::runtime_error("página de inicio rara: " + direccion);
  return m[1];
}

// Port and secret of the page's address http://127.0.0.1:PORT/#CLAVE, given itself or the
// start page that leads to it.
struct Direccion {
  int puerto = 0;
  std::string clave;
  explicit Direccion(const std::string& dada) {
    const std::string url = dada.rfind("http", 0) == 0 ? dada : destino_de_inicio(dada);
    const std::string inicio = "http://127.0.0.1:";
    if (url.rfind(inicio, 0) != 0 || url.find("/#") == std::string::npos) throw std::runtime_error("dirección rara: " + url);
    puerto = std::stoi(url.substr(inicio.size()));
    clave = url.substr(url.find("/#") + 2);
  }
};

// The window program running in `display`, with its data folder in `casa` (a fresh HOME and
// XDG folders, so nothing of the machine's user is read or written). With Motor::navegador
// its page is opened by headless Chromium through ChromeDriver instead.
class Programa {
 public:
  // `entorno`: "NOMBRE=valor" entries laid over the program's environment besides its own.
  Programa(const fs::path& binario, const std::string& display, const fs::path& casa, Motor motor = Motor::ventana,
           const std::vector<std::string>& argumentos = {}, std::vector<std::string> entorno = {})
      : casa_(casa), motor_(motor), binario_(binario), display_(display), inspector_(puerto_libre()),
        entorno_(std::move(entorno)) {
    fs::create_directories(casa);
    arranque_ = std::chrono::system_clock::now();
    if (motor_ == Motor::navegador) navegador_ = std::make_unique<NavegadorFalso>(casa);
    proceso_ = lanza(argumentos, "programa.log");
  }

  // Another start of the program with the same user and data folder; it has ended when this
  // returns (true when it ended well).
  bool otro_arranque(const std::vector<std::string>& argumentos) {
    Proceso p = lanza(argumentos, "segundo.log");
    return p.espera(60s) && WIFEXITED(p.estado()) && WEXITSTATUS(p.estado()) == 0;
  }

  // The driver, attached to this program's page; the session itself is opened here.
  std::unique_ptr<Sesion> sesion() {
    if (motor_ == Motor::ventana) {
      if (!driver_.vivo()) {
        // A port just freed may be handed out again: never the inspector's own.
        do {
          puerto_driver_ = puerto_libre();
        } while (puerto_driver_ == inspector_);
        driver_ = Proceso({"WebKitWebDriver", "--port=" + std::to_string(puerto_driver_),
                           "--target=127.0.0.1:" + std::to_string(inspector_)},
                          {}, casa_ / "webdriver.log");
      }
      return std::make_unique<Sesion>(puerto_driver_);
    }
    if (!driver_.vivo()) {
      puerto_driver_ = puerto_libre();
      driver_ = Proceso({"chromedriver", "--port=" + std::to_string(puerto_driver_)}, {}, casa_ / "chromedriver.log");
    }
    Json opciones = {{"binary", "/usr/bin/chromium"},
                     {"args",
                      {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run", "--disable-extensions",
                       "--disable-background-networking", "--disable-sync", "--lang=es-ES", "--window-size=620,700",
                       "--user-data-dir=" + (casa_ / "chromium").string()}}};
    auto s = std::make_unique<Sesion>(puerto_driver_, Json{{"browserName", "chrome"}, {"goog:chromeOptions", opciones}});
    // The start page the program handed over, as a browser started by xdg-open gets it.
    s->manda("POST", "/url", {{"url", "file://" + fichero_de(navegador_->direccion()).string()}});
    return s;
  }

  Proceso& proceso() { return proceso_; }
  std::chrono::system_clock::time_point arranque() const { return arranque_; }
  fs::path datos() const { return casa_ / "config" / "Quillora"; }
  Motor motor() const { return motor_; }
  const NavegadorFalso& navegador() const { return *navegador_; }

 private:
  Proceso lanza(const std::vector<std::string>& argumentos, const char* registro) {
    std::vector<std::string> argv = {binario_.string()};
    if (motor_ == Motor::navegador) argv.push_back("--navegador");
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    std::vector<std::string> env = {"DISPLAY=" + display_,
                                    "HOME=" + casa_.string(),
                                    "XDG_CONFIG_HOME=" + (casa_ / "config").string(),
                                    "XDG_CACHE_HOME=" + (casa_ / "cache").string(),
                                    "XDG_DATA_HOME=" + (casa_ / "datos").string(),
                                    "APPDATA=",
                                    "NO_AT_BRIDGE=1",
                                    "GDK_BACKEND=x11"};
    if (motor_ == Motor::ventana) env.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector_));
    if (navegador_)
      for (const auto& e : navegador_->entorno()) env.push_back(e);
    env.insert(env.end(), entorno_.begin(), entorno_.end());
    return Proceso(argv, env, casa_ / registro);
  }

  fs::path casa_;
  Motor motor_;
  fs::path binario_;
  std::string display_;
  int inspector_;
  std::vector<std::string> entorno_;
  int puerto_driver_ = 0;
  std::chrono::system_clock::time_point arranque_;
  std::unique_ptr<NavegadorFalso> navegador_;
  Proceso proceso_;
  Proceso driver_;
};

}  // namespace e2e
