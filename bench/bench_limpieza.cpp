// The cleaning against the bare package round trip (extract, parse word/document.xml, write
// it, pack), on the sample quote and on a large one, in one run; and the peak memory of both
// on packages of 20 and 50 MB, each measured in a fresh child process.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ida_y_vuelta.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/xml.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace nucleo;

namespace {

constexpr size_t MB = 1024 * 1024;

std::string aleatorio(size_t n, uint64_t semilla) {
  std::mt19937_64 g(semilla);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = g();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// A quote with `imagenes` media entries of `tamano` random bytes each and a main part grown
// to about `documento` bytes with more technical-sheet tables.
void escribe_grande(const fs::path& ruta, int imagenes, size_t tamano, size_t documento) {
  fixtures::OpcionesPresupuesto o;
  const std::string ficha = fixtures::tablas_ficha();
  const size_t base = fixtures::documento_xml(o).size();
  while (base + o.cuerpo_extra.size() < documento) o.cuerpo_extra += ficha;
  for (int i = 0; i < imagenes; ++i)
    o.entradas_extra.emplace_back("word/media/foto" + std::to_string(i + 2) + (i % 2 ? ".png" : ".jpeg"),
                                  aleatorio(tamano, static_cast<uint64_t>(i) + 1));
  fixtures::escribe_presupuesto(ruta, o);
}

struct Paquetes {
  util::CarpetaTemporal tmp;
  fs::path muestra = tmp / "Oferta 412.docx";
  fs::path grande = tmp / "Oferta grande.docx";    // 20 MB of images, 1 MB document.xml
  fs::path enorme = tmp / "Oferta enorme.docx";    // 50 MB of images
  Paquetes() {
    fixtures::escribe_presupuesto(muestra);
    escribe_grande(grande, 10, 2 * MB, 1 * MB);
    escribe_grande(enorme, 5, 10 * MB, 200 * 1024);
  }
};

Paquetes& paquetes() {
  static Paquetes p;
  return p;
}

const fs::path& paquete_de(int64_t n) {
  auto& p = paquetes();
  return n == 0 ? p.muestra : n == 1 ? p.grande : p.enorme;
}

using banco::ida_y_vuelta;

void limpieza(const fs::path& src, const fs::path& dst) {
  static const Json cfg = util::cfg_ejecucion();
  static const Vocabulario V = fixtures::vocabulario_presupuesto();
  fs::remove(dst);
  limpiar::limpiar(src, dst, cfg, V);
}

const char* const NOMBRES[] = {"muestra", "grande_20MB", "enorme_50MB"};

void BM_IdaYVuelta(benchmark::State& st) {
  const auto& src = paquete_de(st.range(0));
  const auto dst = paquetes().tmp / "salida.docx";
  for (auto _ : st) ida_y_vuelta(src, dst);
  st.SetLabel(NOMBRES[st.range(0)]);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * fs::file_size(src)));
}

void BM_Limpieza(benchmark::State& st) {
  const auto& src = paquete_de(st.range(0));
  const auto dst = paquetes().tmp / "salida.docx";
  for (auto _ : st) limpieza(src, dst);
  st.SetLabel(NOMBRES[st.range(0)]);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * fs::file_size(src)));
}

std::map<std::string, double> proporciones;

// Both operations, alternating, in the same iterations: the ratio does not depend on what
// else the machine was doing between two separate benchmarks.
void BM_Proporcion(benchmark::State& st) {
  const auto& src = paquete_de(st.range(0));
  const auto dst = paquetes().tmp / "salida.docx";
  double t_ida = 0, t_limpia = 0;
  using reloj = std::chrono::steady_clock;
  for (auto _ : st) {
    auto t0 = reloj::now();
    ida_y_vuelta(src, dst);
    auto t1 = reloj::now();
    limpieza(src, dst);
    auto t2 = reloj::now();
    t_ida += std::chrono::duration<double, std::milli>(t1 - t0).count();
    t_limpia += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ida_vuelta_ms"] = t_ida / n;
  st.counters["limpieza_ms"] = t_limpia / n;
  st.counters["limpieza/ida_vuelta"] = t_limpia / t_ida;
  st.SetLabel(NOMBRES[st.range(0)]);
  proporciones[NOMBRES[st.range(0)]] = t_limpia / t_ida;
}

BENCHMARK(BM_IdaYVuelta)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Limpieza)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proporcion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- memory, in child processes ----------------------------------------------------------------

// Peak resident set of this process since its last exec, in KiB (VmHWM). ru_maxrss of a child
// also carries the parent's size at the time of the spawn, which is why both are reported.
long pico_propio_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char linea[256];
  long kib = -1;
  while (std::fgets(linea, sizeof linea, f))
    if (std::sscanf(linea, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

struct Pico {
  long vmhwm = -1, maxrss = -1;  // KiB
};

// Runs this program again to do one operation and returns the child's peak memory.
Pico pico_de(const std::string& modo, const fs::path& src) {
  const std::string yo = fs::read_symlink("/proc/self/exe").string();
  const std::string dst = (paquetes().tmp / ("memoria-" + modo + ".docx")).string();
  const std::string informe = (paquetes().tmp / "memoria.txt").string();
  std::vector<std::string> args = {yo, "--medir", modo, src.string(), dst, informe};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Pico p;
  if (posix_spawn(&pid, yo.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return p;
  int estado = 0;
  rusage uso{};
  if (wait4(pid, &estado, 0, &uso) < 0 || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return p;
  p.maxrss = uso.ru_maxrss;
  if (std::FILE* f = std::fopen(informe.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &p.vmhwm) != 1) p.vmhwm = -1;
    std::fclose(f);
  }
  return p;
}

int medir(const std::string& modo, const fs::path& src, const fs::path& dst, const char* informe) {
  try {
    xml::inicia();
    if (modo == "ida_vuelta") ida_y_vuelta(src, dst);
    else if (modo == "limpieza") limpieza(src, dst);
    else if (modo != "nada") return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", modo.c_str(), e.what());
    return 1;
  }
  std::FILE* f = std::fopen(informe, "w");
  if (!f) return 1;
  std::fprintf(f, "%ld\n", pico_propio_kib());
  std::fclose(f);
  return 0;
}

void informe_memoria() {
  auto& p = paquetes();
  const Pico base = pico_de("nada", p.muestra);
  std::printf("\nMemoria de un proceso hijo por operación (MiB). pico: VmHWM del hijo; ru_maxrss: la de wait4,\n"
              "que arrastra el tamaño del padre al lanzarlo. Base (el hijo sin hacer nada): pico %.1f, ru_maxrss %.1f\n",
              base.vmhwm / 1024.0, base.maxrss / 1024.0);
  std::printf("%-14s %8s %-11s %8s %10s %11s %15s\n", "paquete", "tamaño", "operación", "pico", "ru_maxrss",
              "pico-base", "(pico-base)/tam");
  for (int i = 0; i < 3; ++i) {
    const auto& src = paquete_de(i);
    const double tam = static_cast<double>(fs::file_size(src)) / MB;
    for (const char* modo : {"ida_vuelta", "limpieza"}) {
      const Pico m = pico_de(modo, src);
      if (m.vmhwm < 0) {
        std::printf("%-14s %8.1f %-11s %8s\n", NOMBRES[i], tam, modo, "falló");
        continue;
      }
      const double extra = (m.vmhwm - base.vmhwm) / 1024.0;
      std::printf("%-14s %8.1f %-11s %8.1f %10.1f %11.1f %15.2f\n", NOMBRES[i], tam, modo, m.vmhwm / 1024.0,
                  m.maxrss / 1024.0, extra, extra / tam);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--medir") == 0) return medir(argv[2], argv[3], argv[4], argv[5]);
  xml::inicia();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  paquetes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nProporción limpieza / ida y vuelta (mismas iteraciones):\n");
  for (const auto& [nombre, r] : proporciones) std::printf("  %-14s %.2f\n", nombre.c_str(), r);
  informe_memoria();
  return 0;
}
