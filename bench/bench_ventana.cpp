// The window as its user feels it: from the program's start to the page's first call of the
// bridge (and its answer), and from pressing "Limpiar presupuesto" to the summary on screen, set against
// quillora-cli cleaning the same quote. The real program runs in a private X display and its
// page is read through WebKitWebDriver (which only reads the times the page noted itself).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "e2e/conductor.hpp"
#include "fixtures/util.hpp"

namespace {

namespace fs = std::filesystem;
using nucleo::Json;
using namespace std::chrono_literals;

const fs::path PROGRAMA = fs::path(QUILLORA_BINARIOS) / "quillora";
const fs::path CLI = fs::path(QUILLORA_BINARIOS) / "quillora-cli";
const fs::path EJEMPLO = fs::path(QUILLORA_FUENTES) / "ejemplos" / "Oferta 412.docx";

e2e::Pantalla& pantalla() {
  static e2e::Pantalla p;
  return p;
}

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

void BM_ArranqueHastaLaPrimeraLlamada(benchmark::State& state) {
  if (falta_algo(state)) return;
  double llamada = 0, respuesta = 0;
  for (auto _ : state) {
    util::CarpetaTemporal casa;
    prepara(casa);
    e2e::Programa programa(PROGRAMA, pantalla().display(), casa.ruta());
    auto pagina = programa.sesion();
    Json marcas = pagina->espera(
        "(() => { const l = performance.getEntriesByName('primera-llamada')[0],"
        " r = performance.getEntriesByName('primera-respuesta')[0];"
        " return r && [performance.timeOrigin + l.startTime, performance.timeOrigin + r.startTime]; })()");
    double arranque_ms =
        std::chrono::duration<double, std::milli>(programa.arranque().time_since_epoch()).count();
    llamada += marcas[0].get<double>() - arranque_ms;
    respuesta += marcas[1].get<double>() - arranque_ms;
    state.SetIterationTime((marcas[0].get<double>() - arranque_ms) / 1000.0);
  }
  // The time of the benchmark is the call's; the answer (the vocabulary loaded to count it)
  // comes after.
  state.counters["llamada_ms"] = benchmark::Counter(llamada, benchmark::Counter::kAvgIterations);
  state.counters["respuesta_ms"] = benchmark::Counter(respuesta, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArranqueHastaLaPrimeraLlamada)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LimpiarEnLaVentanaFrenteALaLineaDeOrdenes(benchmark::State& state) {
  if (falta_algo(state)) return;
  util::CarpetaTemporal casa;
  prepara(casa);
  const fs::path ventana = casa / "ventana", cli = casa / "cli";
  fs::create_directories(ventana);
  fs::create_directories(cli);
  fs::copy_file(EJEMPLO, ventana / "Oferta 412.docx");
  fs::copy_file(EJEMPLO, cli / "Oferta 412.docx");
  e2e::Programa programa(PROGRAMA, pantalla().display(), casa.ruta());
  auto pagina = programa.sesion();
  pagina->espera("performance.getEntriesByName('primera-respuesta').length > 0");

  double total_ventana = 0, total_cli = 0, primera = -1;
  for (auto _ : state) {
    fs::remove(ventana / "Oferta 412 - LIMPIO.docx");
    fs::remove(cli / "Oferta 412 - LIMPIO.docx");
    pagina->ejecuta("alSoltar(arguments[0], null);", Json::array({(ventana / "Oferta 412.docx").string()}));
    pagina->espera("document.body.dataset.paso === 'opciones'");
    // The time its user takes to read the analysis before pressing (0: pressed at once).
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));

    // The page notes both moments itself: the press, and the summary put on screen.
    double ms = pagina
                    ->ejecuta_async(R"(
      const listo = arguments[0];
      const t0 = performance.now();
      new MutationObserver((_, o) => {
        if (document.body.dataset.paso === 'resultado') { o.disconnect(); listo(performance.now() - t0); }
      }).observe(document.body, {attributes: true, attributeFilter: ['data-paso']});
      document.getElementById('limpiar').click();)")
                    .get<double>();

    auto t0 = e2e::Reloj::now();
    e2e::Proceso p({CLI.string(), "limpiar", (cli / "Oferta 412.docx").string()},
                   {"XDG_CONFIG_HOME=" + (casa / "config").string(), "APPDATA="});
    if (!p.espera(120s) || !WIFEXITED(p.estado()) || WEXITSTATUS(p.estado()) != 0) {
      state.SkipWithError("quillora-cli limpiar ha fallado");
      return;
    }
    double ms_cli = std::chrono::duration<double, std::milli>(e2e::Reloj::now() - t0).count();

    if (!fs::exists(ventana / "Oferta 412 - LIMPIO.docx") || !fs::exists(cli / "Oferta 412 - LIMPIO.docx")) {
      state.SkipWithError("falta una de las copias limpias");
      return;
    }
    if (primera < 0) primera = ms;  // the window's first cleaning: nothing in it has run before
    total_ventana += ms;
    total_cli += ms_cli;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["ventana_ms"] = benchmark::Counter(total_ventana, benchmark::Counter::kAvgIterations);
  state.counters["cli_ms"] = benchmark::Counter(total_cli, benchmark::Counter::kAvgIterations);
  state.counters["primera_ms"] = primera;
  state.counters["ventana/cli"] = total_cli > 0 ? total_ventana / total_cli : 0;
}
BENCHMARK(BM_LimpiarEnLaVentanaFrenteALaLineaDeOrdenes)
    ->ArgName("pausa_ms")
    ->Arg(0)
    ->Arg(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
