// Verifying a signed dictionary of 200 000 words against parsing the same answer: canonical
// bytes, Ed25519 verification, and our answer reader against a plain Json parse. Each step
// reports the peak of C++ heap memory it needed beyond what it started with (pico_MB).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

// The ratios that matter, measured in the same iterations so that nothing the machine does
// between two benchmarks changes them: verifying (canonical bytes + Ed25519) and the whole
// handling of an answer (our reader + verifying), each against a plain Json parse of the body.
void BM_Proporcion(benchmark::State& estado) {
  using reloj = std::chrono::steady_clock;
  const auto& d = datos();
  reloj::duration parse{}, verifica{}, todo{};
  for (auto _ : estado) {
    auto t0 = reloj::now();
    benchmark::DoNotOptimize(Json::parse(d.cuerpo));
    auto t1 = reloj::now();
    benchmark::DoNotOptimize(nucleo::firma::verifica(d.paquete, d.respuesta["firma"], d.clave));
    auto t2 = reloj::now();
    Json r = nucleo::firma::lee_respuesta(d.cuerpo);
    benchmark::DoNotOptimize(nucleo::firma::verifica(r["paquete"], r["firma"], d.clave));
    auto t3 = reloj::now();
    parse += t1 - t0;
    verifica += t2 - t1;
    todo += t3 - t2;
  }
  estado.counters["verifica/parse"] = std::chrono::duration<double>(verifica) / parse;
  estado.counters["lee_y_verifica/parse"] = std::chrono::duration<double>(todo) / parse;
}
BENCHMARK(BM_Proporcion)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
