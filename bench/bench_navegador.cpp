// The page served to the browser, as its user feels it: from the program's start to the first
// answer of the bridge, and a cleaning through the loopback against the same cleaning by
// quillora-cli api limpiar. The real program runs with a stand-in browser that only notes
// the address; a client on 127.0.0.1 plays the page (and, for the start-up, headless
// Chromium as well, which reads the times the page noted itself).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/conductor.hpp"
#include "fixtures/util.hpp"
#include "servidor_http/sistema.hpp"

namespace {

namespace fs = std::filesystem;
using nucleo::Json;
using namespace std::chrono_literals;

const fs::path PROGRAMA = fs::path(QUILLORA_BINARIOS) / "quillora";
const fs::path CLI = fs::path(QUILLORA_BINARIOS) / "quillora-cli";
const fs::path EJEMPLO = fs::path(QUILLORA_FUENTES) / "ejemplos" / "Oferta 412.docx";

// A data folder whose server is a closed loopback port: the refresh ends at once.
void prepara(const util::CarpetaTemporal& casa) {
  e2e::escribe(casa / "config" / "Quillora" / "config.json",
               Json{{"servidor", "http://127.0.0.1:" + std::to_string(e2e::puerto_libre())}}.dump());
}

bool falta_algo(benchmark::State& state) {
  for (const auto& p : {PROGRAMA, CLI, EJEMPLO})
    if (!fs::exists(p)) {
      state.SkipWithError(("falta " + p.string()).c_str());
      return true;
    }
  return false;
}

double ms_desde(e2e::Reloj::time_point t0) {
  return std::chrono::duration<double, std::milli>(e2e::Reloj::now() - t0).count();
}

// The address the program gave its browser, looked for every millisecond.
std::string direccion(const fs::path& casa) {
  for (auto fin = e2e::Reloj::now() + 30s; e2e::Reloj::now() < fin; std::this_thread::sleep_for(1ms)) {
    std::string d = e2e::lee(casa / "direcciones");
    if (!d.empty()) return d.substr(0, d.find('\n'));
  }
  throw std::runtime_error("el programa no ha abierto el navegador");
}

std::optional<e2e::Respuesta> llama(const e2e::Direccion& d, const std::string& metodo, const Json& argumentos) {
  return e2e::http(d.puerto, "POST", "/api/" + metodo, argumentos.dump(), {"X-Quillora-Clave: " + d.clave});
}

void BM_ArranqueHastaLaPrimeraRespuesta(benchmark::State& state) {
  if (falta_algo(state)) return;
  double total_direccion = 0, total_respuesta = 0;
  for (auto _ : state) {
    util::CarpetaTemporal casa;
    prepara(casa);
    const auto t0 = e2e::Reloj::now();
    e2e::Programa programa(PROGRAMA, "", casa.ruta(), e2e::Motor::navegador);
    e2e::Direccion d(direccion(casa.ruta()));
    const double ms_direccion = ms_desde(t0);
    auto r = llama(d, "info_vocabulario", Json::array());
    const double ms = ms_desde(t0);
    if (!r || r->estado != 200) {
      state.SkipWithError("el puente no ha contestado");
      return;
    }
    total_direccion += ms_direccion;
    total_respuesta += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["direccion_ms"] = benchmark::Counter(total_direccion, benchmark::Counter::kAvgIterations);
  state.counters["respuesta_ms"] = benchmark::Counter(total_respuesta, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArranqueHastaLaPrimeraRespuesta)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same with the page in a browser: Chromium is started (by its driver) once the program
// has given the address, as Edge is on Windows, and the page notes its own first call and
// answer.
void BM_ArranqueConLaPaginaEnChromium(benchmark::State& state) {
  if (falta_algo(state)) return;
  double llamada = 0, respuesta = 0;
  for (auto _ : state) {
    util::CarpetaTemporal casa;
    prepara(casa);
    e2e::Programa programa(PROGRAMA, "", casa.ruta(), e2e::Motor::navegador);
    auto pagina = programa.sesion();
    Json marcas = pagina->espera(
        "(() => { const l = performance.getEntriesByName('primera-llamada')[0],"
        " r = performance.getEntriesByName('primera-respuesta')[0];"
        " return r && [performance.timeOrigin + l.startTime, performance.timeOrigin + r.startTime]; })()");
    const double arranque_ms = std::chrono::duration<double, std::milli>(programa.arranque().time_since_epoch()).count();
    llamada += marcas[0].get<double>() - arranque_ms;
    respuesta += marcas[1].get<double>() - arranque_ms;
    state.SetIterationTime((marcas[1].get<double>() - arranque_ms) / 1000.0);
  }
  state.counters["llamada_ms"] = benchmark::Counter(llamada, benchmark::Counter::kAvgIterations);
  state.counters["respuesta_ms"] = benchmark::Counter(respuesta, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArranqueConLaPaginaEnChromium)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LimpiarPorElPuenteFrenteALaLineaDeOrdenes(benchmark::State& state) {
  if (falta_algo(state)) return;
  util::CarpetaTemporal casa;
  prepara(casa);
  const fs::path puente = casa / "puente", cli = casa / "cli";
  fs::create_directories(puente);
  fs::create_directories(cli);
  fs::copy_file(EJEMPLO, puente / "Oferta 412.docx");
  fs::copy_file(EJEMPLO, cli / "Oferta 412.docx");
  e2e::Programa programa(PROGRAMA, "", casa.ruta(), e2e::Motor::navegador);
  e2e::Direccion d(direccion(casa.ruta()));

  double total_puente = 0, total_cli = 0;
  for (auto _ : state) {
    fs::remove(puente / "Oferta 412 - LIMPIO.docx");
    fs::remove(cli / "Oferta 412 - LIMPIO.docx");
    auto t0 = e2e::Reloj::now();
    auto r = llama(d, "limpiar", Json::array({(puente / "Oferta 412.docx").string(), Json::object()}));
    const double ms = ms_desde(t0);

    t0 = e2e::Reloj::now();
    e2e::Proceso p({CLI.string(), "api", "limpiar", Json((cli / "Oferta 412.docx").string()).dump(), "{}"},
                   {"XDG_CONFIG_HOME=" + (casa / "config").string(), "APPDATA="});
    if (!p.espera(120s) || !WIFEXITED(p.estado()) || WEXITSTATUS(p.estado()) != 0) {
      state.SkipWithError("quillora-cli api limpiar ha fallado");
      return;
    }
    const double ms_cli = ms_desde(t0);
    if (!r || r->estado != 200 || !fs::exists(puente / "Oferta 412 - LIMPIO.docx") ||
        !fs::exists(cli / "Oferta 412 - LIMPIO.docx")) {
      state.SkipWithError("falta una de las copias limpias");
      return;
    }
    total_puente += ms;
    total_cli += ms_cli;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["puente_ms"] = benchmark::Counter(total_puente, benchmark::Counter::kAvgIterations);
  state.counters["cli_ms"] = benchmark::Counter(total_cli, benchmark::Counter::kAvgIterations);
  state.counters["puente/cli"] = total_cli > 0 ? total_puente / total_cli : 0;
}
BENCHMARK(BM_LimpiarPorElPuenteFrenteALaLineaDeOrdenes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Who owns the client's end of a loopback connection, as the page's server asks at every
// connection it accepts, with `otras` other connections open on the machine (another user's
// flood): the kernel's socket diagnostics for the one connection (what the server uses),
// against reading /proc/net/tcp to the line of that connection.
struct Conexiones {
  int escucha = -1;
  std::vector<int> abiertas;
  sockaddr_in servidor{}, cliente{};
  explicit Conexiones(int otras) {
    escucha = socket(AF_INET, SOCK_STREAM, 0);
    servidor.sin_family = AF_INET;
    servidor.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof servidor;
    if (bind(escucha, reinterpret_cast<sockaddr*>(&servidor), sizeof servidor) != 0 || listen(escucha, 4096) != 0 ||
        getsockname(escucha, reinterpret_cast<sockaddr*>(&servidor), &n) != 0)
      throw std::runtime_error("no puedo escuchar");
    for (int i = 0; i <= otras; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&servidor), sizeof servidor) != 0) throw std::runtime_error("connect");
      const int a = accept(escucha, nullptr, nullptr);
      abiertas.push_back(c);
      abiertas.push_back(a);
      if (i == otras) {
        n = sizeof cliente;
        getsockname(c, reinterpret_cast<sockaddr*>(&cliente), &n);
      }
    }
  }
  ~Conexiones() {
    for (int f : abiertas) close(f);
    close(escucha);
  }
};

std::string hex_de(const sockaddr_in& a) {
  char b[32];
  std::snprintf(b, sizeof b, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
  return b;
}

// The uid column of the line whose local end is `cliente` and remote end `servidor`; -1 when none.
long uid_en_proc(const sockaddr_in& cliente, const sockaddr_in& servidor) {
  const std::string buscada = hex_de(cliente) + " " + hex_de(servidor);
  std::ifstream f("/proc/net/tcp");
  std::string l;
  while (std::getline(f, l)) {
    const auto i = l.find(buscada);
    if (i == std::string::npos) continue;
    std::istringstream campos(l.substr(i + buscada.size()));
    std::string estado, colas, temporizador, reintentos;
    long uid = -1;
    campos >> estado >> colas >> temporizador >> reintentos >> uid;
    return uid;
  }
  return -1;
}

void BM_DuenoDeLaConexionPorDiagnostico(benchmark::State& state) {
  Conexiones c(int(state.range(0)));
  for (auto _ : state)
    if (!servidor_http::sistema::del_usuario(reinterpret_cast<const sockaddr*>(&c.cliente),
                                             reinterpret_cast<const sockaddr*>(&c.servidor))) {
      state.SkipWithError("la conexión no sale como nuestra");
      return;
    }
}
BENCHMARK(BM_DuenoDeLaConexionPorDiagnostico)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_DuenoDeLaConexionPorProcNetTcp(benchmark::State& state) {
  Conexiones c(int(state.range(0)));
  for (auto _ : state)
    if (uid_en_proc(c.cliente, c.servidor) != long(geteuid())) {
      state.SkipWithError("la conexión no sale en /proc/net/tcp");
      return;
    }
}
BENCHMARK(BM_DuenoDeLaConexionPorProcNetTcp)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

// "Ver cómo queda" from the press to the pages drawn, with the page in Chromium, after the user
// has read the summary for `pausa_ms` (0: pressed as soon as the summary shows, when the PDF is
// still being made). The cleaning's own time, from its press to its summary, in the same run.
void BM_VerComoQueda(benchmark::State& state) {
  if (falta_algo(state)) return;
  if (!util::hay_programa("soffice") || !fs::exists(fs::path(QUILLORA_FUENTES) / "web" / "pdfjs" / "pdf.min.mjs")) {
    state.SkipWithError("sin LibreOffice o sin pdf.js");
    return;
  }
  double total_vista = 0, total_limpiar = 0;
  for (auto _ : state) {
    util::CarpetaTemporal casa;
    prepara(casa);
    fs::create_directories(casa / "Ofertas");
    fs::copy_file(EJEMPLO, casa / "Ofertas" / "Oferta 412.docx");
    e2e::Programa programa(PROGRAMA, "", casa.ruta(), e2e::Motor::navegador);
    auto pagina = programa.sesion();
    pagina->espera("performance.getEntriesByName('primera-respuesta').length > 0");
    pagina->ejecuta("alSoltar(arguments[0], null);", Json::array({(casa / "Ofertas" / "Oferta 412.docx").string()}));
    pagina->espera("document.body.dataset.paso === 'opciones'");
    const double limpiar = pagina->ejecuta_async(R"(
      const listo = arguments[0];
      const t0 = performance.now();
      new MutationObserver((_, o) => {
        if (document.body.dataset.paso === 'resultado') { o.disconnect(); listo(performance.now() - t0); }
      }).observe(document.body, {attributes: true, attributeFilter: ['data-paso']});
      document.getElementById('limpiar').click();)").get<double>();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    const double vista = pagina->ejecuta_async(R"(
      const listo = arguments[0];
      const t0 = performance.now();
      const caja = document.getElementById('vista-paginas');
      new MutationObserver((_, o) => {
        if (caja.dataset.paginas) { o.disconnect(); listo(performance.now() - t0); }
      }).observe(caja, {attributes: true, attributeFilter: ['data-paginas']});
      document.getElementById('ver-vista').click();)").get<double>();
    total_vista += vista;
    total_limpiar += limpiar;
    state.SetIterationTime(vista / 1000.0);
  }
  state.counters["vista_ms"] = benchmark::Counter(total_vista, benchmark::Counter::kAvgIterations);
  state.counters["limpiar_ms"] = benchmark::Counter(total_limpiar, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VerComoQueda)->ArgName("pausa_ms")->Arg(0)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
