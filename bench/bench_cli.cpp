// `quillora-cli limpiar` of the sample quote as a user runs it (process start, configuration,
// vocabulary, cleaning, harvest and usage record) against the bare package round trip, in the
// same iterations of one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "fixtures/util.hpp"
#include "ida_y_vuelta.hpp"

namespace fs = std::filesystem;

namespace {

struct Banco {
  util::CarpetaTemporal tmp;
  fs::path entrada = tmp / "Oferta 412.docx";
  Banco() {
    fs::copy_file(util::fuentes() / "ejemplos/Oferta 412.docx", entrada);
    // The program reads and writes its own data folder, as on a user's computer.
    setenv("XDG_CONFIG_HOME", (tmp / "datos").c_str(), 1);
    unsetenv("APPDATA");
  }
};

void limpia_con_el_programa(const Banco& b) {
  fs::remove(b.tmp / "Oferta 412 - LIMPIO.docx");
  int st = util::ejecuta({std::string(QUILLORA_BINARIOS) + "/quillora-cli", "limpiar", b.entrada.string()});
  if (st != 0) throw std::runtime_error("quillora-cli limpiar falló");
}

void BM_ProgramaFrenteAIdaYVuelta(benchmark::State& st) {
  static Banco b;
  limpia_con_el_programa(b);  // creates config.json and estado.json once
  using reloj = std::chrono::steady_clock;
  double t_ida = 0, t_cli = 0;
  for (auto _ : st) {
    auto t0 = reloj::now();
    banco::ida_y_vuelta(b.entrada, b.tmp / "ida.docx");
    auto t1 = reloj::now();
    limpia_con_el_programa(b);
    auto t2 = reloj::now();
    t_ida += std::chrono::duration<double, std::milli>(t1 - t0).count();
    t_cli += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ida_vuelta_ms"] = t_ida / n;
  st.counters["programa_ms"] = t_cli / n;
  st.counters["programa/ida_vuelta"] = t_cli / t_ida;
}

}  // namespace

BENCHMARK(BM_ProgramaFrenteAIdaYVuelta)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
