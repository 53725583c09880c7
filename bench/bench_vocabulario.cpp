// The vocabulary is loaded at every cleaning and at every window start: `carga` of the three
// layers (the factory list, a downloaded list of 200 000 words and a small learned list), each
// through its compiled form, against merely reading the same files' text bytes, and against a
// plain map of the same words built from them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/vocabulario.hpp"

namespace fs = std::filesystem;
namespace aj = nucleo::ajustes;

namespace {

constexpr int PALABRAS_DESCARGADAS = 200000;

// Spanish-looking words: letters of the splitter's classes, 3 to 14 of them.
std::string palabra(std::mt19937& azar) {
  static const char* const LETRAS[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "l", "m", "n", "o", "p", "q",
                                       "r", "s", "t", "u", "v", "x", "z", "á", "é", "í", "ó", "ú", "ñ", "a", "e", "o"};
  std::uniform_int_distribution<int> largo(3, 14), letra(0, 31);
  std::string w;
  for (int i = largo(azar); i > 0; --i) w += LETRAS[letra(azar)];
  return w;
}

std::vector<fs::path> capas;
bool fabrica_generada = false;

void prepara(const fs::path& base) {
  unsetenv("APPDATA");
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  std::mt19937 azar(2024);
  std::string descargado =
      "# Vocabulario descargado del servidor. NO editar a mano:\n# se sobrescribe en cada actualizacion. Lo tuyo va "
      "en\n# vocabulario_aprendido.txt, que este fichero no toca.\n# marca brenvik  version 12\n";
  for (int i = 0; i < PALABRAS_DESCARGADAS; ++i) descargado += palabra(azar) + "\n";
  nucleo::ficheros::escribe(aj::ruta_vocabulario_descargado(), descargado);

  // Without a factory list in the resource folder, a comparable one stands in as the learned layer.
  std::string aprendido = "# Vocabulario del Quillora.\n";
  fabrica_generada = !fs::exists(aj::ruta_vocabulario_fabrica());
  int n_aprendidas = fabrica_generada ? 260000 : 2000;
  for (int i = 0; i < n_aprendidas; ++i) aprendido += palabra(azar) + "\t" + std::to_string(1 + i % 7) + "\n";
  nucleo::ficheros::escribe(aj::ruta_vocabulario_aprendido(), aprendido);

  capas = {aj::ruta_vocabulario_descargado(), aj::ruta_vocabulario_aprendido()};
  if (!fabrica_generada) capas.push_back(aj::ruta_vocabulario_fabrica());
}

size_t bytes_de_las_capas() {
  size_t n = 0;
  for (const fs::path& c : capas) n += fs::file_size(c);
  return n;
}

void BM_carga(benchmark::State& state) {
  size_t palabras = 0;
  for (auto _ : state) {
    nucleo::Vocabulario v = nucleo::vocabulario::carga();
    palabras = v.size();
    benchmark::DoNotOptimize(v);
  }
  state.counters["palabras"] = static_cast<double>(palabras);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_de_las_capas()));
  state.SetLabel(fabrica_generada ? "fabrica generada" : "fabrica de recursos/");
}

void BM_lee_bytes(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& c : capas) {
      std::string b = nucleo::ficheros::lee(c);
      benchmark::DoNotOptimize(b);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_de_las_capas()));
}

// The floor set by the map itself: the same words put into a reserved map in file order, with
// no format, no validation and no merging rules.
void BM_mapa_en_orden_de_lectura(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> bytes;
    size_t lineas = 0;
    for (const fs::path& c : capas) {
      bytes.push_back(nucleo::ficheros::lee(c));
      lineas += static_cast<size_t>(std::count(bytes.back().begin(), bytes.back().end(), '\n'));
    }
    nucleo::Palabras v;
    v.reserve(lineas);
    for (const std::string& b : bytes) {
      std::string_view resto = b;
      while (!resto.empty()) {
        size_t nl = resto.find('\n');
        std::string_view l = resto.substr(0, nl);
        v.try_emplace(std::string(l.substr(0, l.find('\t'))), 1);
        resto.remove_prefix(nl == std::string_view::npos ? resto.size() : nl + 1);
      }
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_de_las_capas()));
}

// What the goal is measured by: `carga` of the factory list and the 200 000 downloaded words
// (with the learned list) against reading the same files' bytes, alternated in the same
// iterations. The first load, which builds the caches, is left out: it happens once per new list.
void BM_Proporcion(benchmark::State& state) {
  nucleo::vocabulario::carga();
  using reloj = std::chrono::steady_clock;
  std::vector<double> t_carga, t_bytes;
  size_t palabras = 0;
  for (auto _ : state) {
    auto t0 = reloj::now();
    for (const fs::path& c : capas) {
      std::string b = nucleo::ficheros::lee(c);
      benchmark::DoNotOptimize(b);
    }
    auto t1 = reloj::now();
    {
      nucleo::Vocabulario v = nucleo::vocabulario::carga();  // released (unmapped) inside the time
      palabras = v.size();
      benchmark::DoNotOptimize(v);
    }
    auto t2 = reloj::now();
    t_bytes.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    t_carga.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::sort(t_bytes.begin(), t_bytes.end());
  std::sort(t_carga.begin(), t_carga.end());
  const double b = t_bytes[t_bytes.size() / 2], c = t_carga[t_carga.size() / 2];
  state.counters["bytes_ms"] = b;
  state.counters["carga_ms"] = c;
  state.counters["carga/bytes"] = c / b;
  state.counters["palabras"] = static_cast<double>(palabras);
}

BENCHMARK(BM_lee_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mapa_en_orden_de_lectura)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_carga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proporcion)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string plantilla = (fs::temp_directory_path() / "quillora-bench-XXXXXX").string();
  if (!mkdtemp(plantilla.data())) return 1;
  prepara(plantilla);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(plantilla);
  return 0;
}
