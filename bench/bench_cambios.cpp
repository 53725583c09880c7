// The comparison of a quote with its cleaned copy (nucleo::cambios::compara), against the
// cleaning that made the copy, in one run: on the sample quote and on the largest document of
// ../shared/corpus/docx that cleans (skipped when the corpus is not beside the repository).
// Time in this process; peak memory as whole processes (quillora-cli cambios against
// quillora-cli limpiar of the same file), since a process's peak cannot be taken back.
// Goals: at most 50 ms for the sample and 1 s for the largest corpus document; the comparison's
// peak memory no higher than the cleaning's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include "fixtures/presupuesto.hpp"
#include "procesos.hpp"
#include "fixtures/util.hpp"
#include "nucleo/cambios.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"

namespace fs = std::filesystem;
using namespace nucleo;

namespace {

struct Par {
  fs::path original, limpio;
};

util::CarpetaTemporal& tmp() {
  static util::CarpetaTemporal t;
  return t;
}

void limpia(const fs::path& src, const fs::path& dst) {
  static const Json cfg = util::cfg_ejecucion();
  static const Vocabulario& V = util::vocabulario_de_fabrica();
  fs::remove(dst);
  limpiar::limpiar(src, dst, cfg, V);
}

const Par& muestra() {
  static const Par p = [] {
    Par x{tmp() / "Oferta 412.docx", tmp() / "Oferta 412 - LIMPIO.docx"};
    fixtures::escribe_presupuesto(x.original);
    limpia(x.original, x.limpio);
    return x;
  }();
  return p;
}

// The corpus file with the largest main part (the text compared, not its pictures) whose
// cleaning succeeds.
const std::optional<Par>& mayor_del_corpus() {
  static const std::optional<Par> p = []() -> std::optional<Par> {
    const fs::path corpus = util::corpus();
    std::error_code ec;
    if (corpus.empty() || !fs::is_directory(corpus, ec)) return std::nullopt;
    std::vector<std::pair<size_t, fs::path>> ficheros;
    for (const auto& f : util::docx_de(corpus)) {
      try {
        auto parte = paquete::lee_entrada(f, paquete::parte_principal(f));
        if (parte) ficheros.emplace_back(parte->size(), f);
      } catch (...) {
      }
    }
    std::sort(ficheros.begin(), ficheros.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [tamano, f] : ficheros) {
      Par x{f, tmp() / "corpus - LIMPIO.docx"};
      try {
        limpia(x.original, x.limpio);
        nucleo::cambios::compara(x.original, x.limpio);
        std::printf("Documento del corpus: %s (parte principal de %zu bytes)\n", f.filename().string().c_str(), tamano);
        return x;
      } catch (...) {
      }
    }
    return std::nullopt;
  }();
  return p;
}

const Par* par_de(int64_t n, benchmark::State& st) {
  if (n == 0) return &muestra();
  if (!mayor_del_corpus()) {
    st.SkipWithError("sin ../shared/corpus/docx: se salta el documento del corpus");
    return nullptr;
  }
  return &*mayor_del_corpus();
}

const char* const NOMBRES[] = {"muestra", "mayor_del_corpus"};
std::map<std::string, std::pair<double, double>> resultados;  // ms of the comparison, ratio to the cleaning

void BM_Cambios(benchmark::State& st) {
  const Par* p = par_de(st.range(0), st);
  if (!p) return;
  for (auto _ : st) benchmark::DoNotOptimize(nucleo::cambios::compara(p->original, p->limpio));
  st.SetLabel(NOMBRES[st.range(0)]);
}

// The comparison and the cleaning alternating in the same iterations: their ratio does not
// depend on what else the machine did between two separate benchmarks.
void BM_Proporcion(benchmark::State& st) {
  const Par* p = par_de(st.range(0), st);
  if (!p) return;
  using reloj = std::chrono::steady_clock;
  double t_limpia = 0, t_compara = 0;
  const fs::path otra = tmp() / "otra - LIMPIO.docx";
  for (auto _ : st) {
    auto t0 = reloj::now();
    limpia(p->original, otra);
    auto t1 = reloj::now();
    benchmark::DoNotOptimize(nucleo::cambios::compara(p->original, p->limpio));
    auto t2 = reloj::now();
    t_limpia += std::chrono::duration<double, std::milli>(t1 - t0).count();
    t_compara += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = double(st.iterations());
  st.counters["limpieza_ms"] = t_limpia / n;
  st.counters["cambios_ms"] = t_compara / n;
  st.counters["cambios/limpieza"] = t_compara / t_limpia;
  st.SetLabel(NOMBRES[st.range(0)]);
  resultados[NOMBRES[st.range(0)]] = {t_compara / n, t_compara / t_limpia};
}

std::map<std::string, std::pair<long, long>> picos;  // KiB: the comparison's, the cleaning's

// Peak resident memory of `quillora-cli cambios` and of `quillora-cli limpiar` on the same
// file, alternating; the highest of each.
void BM_Memoria(benchmark::State& st) {
  const Par* p = par_de(st.range(0), st);
  if (!p) return;
  const std::string cli = std::string(QUILLORA_BINARIOS) + "/quillora-cli";
  const fs::path carpeta = tmp() / "memoria";
  fs::create_directories(carpeta / "datos");
  util::pon_entorno("XDG_CONFIG_HOME", (carpeta / "datos").string());
  const fs::path entrada = carpeta / "entrada.docx";
  fs::copy_file(p->original, entrada, fs::copy_options::overwrite_existing);
  long cambios = 0, limpieza = 0;
  for (auto _ : st) {
    banco::Medida c = banco::lanza({cli, "cambios", p->original.string(), p->limpio.string(), "--json"});
    if (c.estado != 0) st.SkipWithError("quillora-cli cambios no da la copia por intacta");
    fs::remove(carpeta / "entrada - LIMPIO.docx");
    banco::Medida l = banco::lanza({cli, "limpiar", entrada.string()});
    if (l.estado != 0) st.SkipWithError("quillora-cli limpiar ha fallado");
    cambios = std::max(cambios, c.pico_kb);
    limpieza = std::max(limpieza, l.pico_kb);
  }
  st.counters["cambios_MiB"] = double(cambios) / 1024;
  st.counters["limpieza_MiB"] = double(limpieza) / 1024;
  st.counters["cambios/limpieza"] = limpieza ? double(cambios) / double(limpieza) : 0;
  st.SetLabel(NOMBRES[st.range(0)]);
  picos[NOMBRES[st.range(0)]] = {cambios, limpieza};
}

BENCHMARK(BM_Cambios)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memoria)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proporcion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::map<std::string, double> objetivo = {{"muestra", 50}, {"mayor_del_corpus", 1000}};
  std::printf("\n%-18s %12s %12s %18s\n", "documento", "cambios_ms", "objetivo_ms", "cambios/limpieza");
  for (const auto& [nombre, r] : resultados)
    std::printf("%-18s %12.2f %12.0f %18.3f\n", nombre.c_str(), r.first, objetivo.at(nombre), r.second);
  std::printf("\n%-18s %14s %14s %18s\n", "documento", "cambios_MiB", "limpieza_MiB", "cambios/limpieza");
  for (const auto& [nombre, r] : picos)
    std::printf("%-18s %14.1f %14.1f %18.3f\n", nombre.c_str(), double(r.first) / 1024, double(r.second) / 1024,
                r.second ? double(r.first) / double(r.second) : 0.0);
  return 0;
}
