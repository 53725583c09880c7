// Verifying a signed dictionary of 200 000 words against parsing the same answer: canonical
// bytes, Ed25519 verification, and our answer reader against a plain Json parse. Ratios to the
// plain parse and the peak of C++ heap memory of each step are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "firmado.hpp"
#include "nucleo/firma.hpp"

// ---- Heap accounting: current and peak bytes held through operator new ----
namespace {
std::atomic<long long> en_uso{0}, pico{0};
void anota(long long n) {
  long long ahora = en_uso.fetch_add(n) + n;
  long long p = pico.load();
  while (ahora > p && !pico.compare_exchange_weak(p, ahora)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  anota(static_cast<long long>(n));
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  anota(-static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using nucleo::Json;

struct Datos {
  std::string pem, clave, cuerpo;
  Json paquete, respuesta;
  Datos() {
    static const char* const RAICES[] = {"tractor", "cabina", "empacadora", "sembradora", "pulverizador",
                                         "remolque", "cosechadora", "neumático", "tracción", "hidráulico"};
    std::vector<std::string> palabras;
    for (int i = 0; i < 200000; ++i) palabras.push_back(std::string(RAICES[i % 10]) + std::to_string(i));
    pem = firmado::genera_clave();
    clave = firmado::clave_publica(pem);
    paquete = firmado::paquete("brenvik", 12, "2024-05-01", palabras);
    respuesta = firmado::respuesta(paquete, pem);
    cuerpo = respuesta.dump();
  }
};

const Datos& datos() {
  static const Datos d;
  return d;
}

// Peak heap bytes above what was held when the step began, over the whole benchmark.
void mide_pico(benchmark::State& estado, long long base) {
  estado.counters["pico_MB"] = static_cast<double>(pico.load() - base) / (1 << 20);
  estado.counters["bytes_cuerpo"] = static_cast<double>(datos().cuerpo.size());
}

long long empieza() {
  long long base = en_uso.load();
  pico.store(base);
  return base;
}

void BM_ParseJson(benchmark::State& estado) {
  const auto& d = datos();
  long long base = empieza();
  for (auto _ : estado) benchmark::DoNotOptimize(Json::parse(d.cuerpo));
  mide_pico(estado, base);
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

void BM_LeeRespuesta(benchmark::State& estado) {
  const auto& d = datos();
  long long base = empieza();
  for (auto _ : estado) benchmark::DoNotOptimize(nucleo::firma::lee_respuesta(d.cuerpo));
  mide_pico(estado, base);
}
BENCHMARK(BM_LeeRespuesta)->Unit(benchmark::kMillisecond);

void BM_Canonico(benchmark::State& estado) {
  const auto& d = datos();
  long long base = empieza();
  for (auto _ : estado) benchmark::DoNotOptimize(nucleo::firma::canonico(d.paquete));
  mide_pico(estado, base);
}
BENCHMARK(BM_Canonico)->Unit(benchmark::kMillisecond);

void BM_Verifica(benchmark::State& estado) {
  const auto& d = datos();
  long long base = empieza();
  for (auto _ : estado) {
    bool ok = nucleo::firma::verifica(d.paquete, d.respuesta["firma"], d.clave);
    if (!ok) estado.SkipWithError("la firma no se verifica");
    benchmark::DoNotOptimize(ok);
  }
  mide_pico(estado, base);
}
BENCHMARK(BM_Verifica)->Unit(benchmark::kMillisecond);

// What the update does with an answer: read it and verify its package.
void BM_LeeYVerifica(benchmark::State& estado) {
  const auto& d = datos();
  long long base = empieza();
  for (auto _ : estado) {
    Json r = nucleo::firma::lee_respuesta(d.cuerpo);
    bool ok = nucleo::firma::verifica(r["paquete"], r["firma"], d.clave);
    if (!ok) estado.SkipWithError("la firma no se verifica");
    benchmark::DoNotOptimize(ok);
  }
  mide_pico(estado, base);
}
BENCHMARK(BM_LeeYVerifica)->Unit(benchmark::kMillisecond);

// Prints, after the usual table, each step's time as a ratio of the plain parse.
class Proporciones : public benchmark::ConsoleReporter {
 public:
  Proporciones() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        tiempos_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = tiempos_.find("BM_ParseJson");
    if (base == tiempos_.end()) return;
    std::printf("\nProporcion frente a BM_ParseJson (%.2f ms):\n", base->second);
    for (const auto& [nombre, t] : tiempos_) std::printf("  %-18s %6.2f\n", nombre.c_str(), t / base->second);
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    std::printf("Memoria residente maxima del proceso: %.1f MB\n", uso.ru_maxrss / 1024.0);
  }

 private:
  std::map<std::string, double> tiempos_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  datos();
  Proporciones informe;
  benchmark::RunSpecifiedBenchmarks(&informe);
  benchmark::Shutdown();
}
