// quillora-cli as a user runs it, whole processes, against the external floor of the same quote
// (unzip + xmllint --noout + zip), alternated in the same iterations of one run:
// - `limpiar` of the sample quote (process start, configuration, vocabulary, cleaning, harvest
//   and usage record, with its own data folder), with its peak memory;
// - `api info_vocabulario`, what the window asks first: process start and the three layers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "fixtures/util.hpp"
#include "procesos.hpp"

namespace fs = std::filesystem;

namespace {

const std::string CLI = std::string(QUILLORA_BINARIOS) + "/quillora-cli";

struct Banco {
  util::CarpetaTemporal tmp;
  fs::path entrada = tmp / "Oferta 412.docx";
  Banco() {
    fs::copy_file(util::fuentes() / "ejemplos/Oferta 412.docx", entrada);
    // The program reads and writes its own data folder, as on a user's computer.
    setenv("XDG_CONFIG_HOME", (tmp / "datos").c_str(), 1);
    unsetenv("APPDATA");
    limpia();  // creates config.json and estado.json once
  }
  banco::Medida limpia() const {
    fs::remove(tmp / "Oferta 412 - LIMPIO.docx");
    banco::Medida m = banco::lanza({CLI, "limpiar", entrada.string()});
    if (m.estado != 0) throw std::runtime_error("quillora-cli limpiar falló");
    return m;
  }
};

Banco& banco_() {
  static Banco b;
  return b;
}

void BM_LimpiarFrenteAlSuelo(benchmark::State& st) {
  Banco& b = banco_();
  std::vector<double> suelo, cli;
  long pico = 0;
  for (auto _ : st) {
    suelo.push_back(banco::suelo(b.entrada, b.tmp.ruta()));
    banco::Medida m = b.limpia();
    cli.push_back(m.ms);
    pico = std::max(pico, m.pico_kb);
  }
  const double s = banco::mediana(suelo), c = banco::mediana(cli);
  st.counters["suelo_ms"] = s;
  st.counters["limpiar_ms"] = c;
  st.counters["limpiar/suelo"] = c / s;
  st.counters["pico_MiB"] = pico / 1024.0;
}

void BM_InfoVocabularioFrenteAlSuelo(benchmark::State& st) {
  Banco& b = banco_();
  std::vector<double> suelo, info;
  for (auto _ : st) {
    suelo.push_back(banco::suelo(b.entrada, b.tmp.ruta()));
    banco::Medida m = banco::lanza({CLI, "api", "info_vocabulario"});
    if (m.estado != 0) throw std::runtime_error("quillora-cli api info_vocabulario falló");
    info.push_back(m.ms);
  }
  const double s = banco::mediana(suelo), i = banco::mediana(info);
  st.counters["suelo_ms"] = s;
  st.counters["info_ms"] = i;
  st.counters["info/suelo"] = i / s;
}

}  // namespace

// Medians of the iterations: the machine's noise moves both sides alike.
BENCHMARK(BM_LimpiarFrenteAlSuelo)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_InfoVocabularioFrenteAlSuelo)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK_MAIN();
