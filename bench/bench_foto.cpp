// The cover photo: preparing a 24-megapixel phone photo against ImageMagick's convert doing the
// same job (1600 px wide, Lanczos, quality 85), timed in the same iterations; the peak memory
// of both, each in a fresh child process; and what the photo adds to the cleaned quote.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/fotos.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/foto.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/xml.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace nucleo;

namespace {

constexpr double MiB = 1024.0 * 1024.0;

long lanza(std::vector<std::string> args, bool por_ruta);
std::string yo() { return fs::read_symlink("/proc/self/exe").string(); }

// The photo is made by a child process: a child's peak memory counts the parent's as it was
// when the child started, so this process stays small until the memory has been measured.
struct Datos {
  util::CarpetaTemporal tmp;
  fs::path foto = tmp / "movil-24mpx.jpg";  // 6000 x 4000, noisy like a real photo
  Datos() {
    if (lanza({yo(), "--escribe-foto", foto.string()}, false) < 0) throw std::runtime_error("no se pudo hacer la foto");
  }
};

Datos& datos() {
  static Datos d;
  return d;
}

void prepara(const fs::path& foto) {
  foto::FotoPreparada p = foto::prepara_foto(foto);
  fs::remove(p.ruta);
}

std::vector<std::string> orden_convert(const fs::path& foto, const fs::path& salida) {
  return {"convert", foto.string(), "-filter", "Lanczos", "-resize", "1600x", "-quality", "85", salida.string()};
}

void convierte(const fs::path& foto, const fs::path& salida) {
  if (util::ejecuta(orden_convert(foto, salida)) != 0) throw std::runtime_error("convert falló");
}

void BM_PreparaFoto(benchmark::State& st) {
  for (auto _ : st) prepara(datos().foto);
}

void BM_Convert(benchmark::State& st) {
  const fs::path salida = datos().tmp / "convert.jpg";
  for (auto _ : st) convierte(datos().foto, salida);
}

double proporcion = 0;

// Both, alternating in the same iterations, so that the ratio does not depend on what the
// machine was doing between two separate benchmarks.
void BM_Proporcion(benchmark::State& st) {
  const fs::path salida = datos().tmp / "convert.jpg";
  double t_vips = 0, t_convert = 0;
  using reloj = std::chrono::steady_clock;
  for (auto _ : st) {
    auto t0 = reloj::now();
    prepara(datos().foto);
    auto t1 = reloj::now();
    convierte(datos().foto, salida);
    auto t2 = reloj::now();
    t_vips += std::chrono::duration<double, std::milli>(t1 - t0).count();
    t_convert += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["prepara_foto_ms"] = t_vips / n;
  st.counters["convert_ms"] = t_convert / n;
  st.counters["prepara_foto/convert"] = t_vips / t_convert;
  proporcion = t_vips / t_convert;
}

BENCHMARK(BM_PreparaFoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proporcion)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---- memory, in child processes ----------------------------------------------------------------

long espera_pico(pid_t pid) {
  int estado = 0;
  rusage uso{};
  if (wait4(pid, &estado, 0, &uso) < 0 || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return -1;
  return uso.ru_maxrss;
}

long lanza(std::vector<std::string> args, bool por_ruta) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int r = por_ruta ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                   : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  return r == 0 ? espera_pico(pid) : -1;
}

// Peak resident set in KiB of this program run again for one operation.
long pico_kib(const std::string& modo) { return lanza({yo(), "--medir", modo, datos().foto.string()}, false); }

int medir(const std::string& modo, const fs::path& foto) {
  try {
    if (modo == "prepara_foto") prepara(foto);
    else if (modo != "nada") return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", modo.c_str(), e.what());
    return 1;
  }
  return 0;
}

struct Memoria {
  long base = -1, vips = -1, im = -1;
};

// Measured before any benchmark has grown this process.
Memoria mide_memoria() {
  return {pico_kib("nada"), pico_kib("prepara_foto"),
          lanza(orden_convert(datos().foto, datos().tmp / "convert-memoria.jpg"), true)};
}

void informe_memoria(const Memoria& m) {
  std::printf("\nMemoria (pico de memoria residente de un proceso hijo, ru_maxrss), foto de %.1f MiB, 6000x4000:\n",
              fs::file_size(datos().foto) / MiB);
  std::printf("  proceso base sin hacer nada      %8.1f MiB\n", m.base / 1024.0);
  std::printf("  prepara_foto                     %8.1f MiB (%.1f sobre la base)\n", m.vips / 1024.0,
              (m.vips - m.base) / 1024.0);
  std::printf("  convert                          %8.1f MiB\n", m.im / 1024.0);
  if (m.vips > 0 && m.im > 0) std::printf("  prepara_foto/convert             %8.2f\n", double(m.vips) / double(m.im));
}

// The cleaned sample quote before and after the 24-megapixel photo goes on its cover.
void informe_tamano() {
  Datos& d = datos();
  const fs::path entrada = d.tmp / "Oferta 412.docx";
  fixtures::escribe_presupuesto(entrada);
  auto [limpio, c] = limpiar::procesa(entrada, util::cfg_ejecucion(), fixtures::vocabulario_presupuesto());
  const double antes = double(fs::file_size(limpio));
  foto::FotoPreparada p = foto::prepara_foto(d.foto);
  const double preparada = double(fs::file_size(p.ruta));
  fs::remove(p.ruta);
  foto::inserta(limpio, d.foto);
  const double despues = double(fs::file_size(limpio));
  std::printf("\nCopia limpia del presupuesto de muestra:\n");
  std::printf("  sin foto                         %8.1f KiB\n", antes / 1024);
  std::printf("  con la foto                      %8.1f KiB (crece %.1f KiB)\n", despues / 1024,
              (despues - antes) / 1024);
  std::printf("  la foto preparada, %dx%d      %8.1f KiB\n", p.ancho, p.alto, preparada / 1024);
  std::printf("  la foto original                 %8.1f KiB\n", fs::file_size(d.foto) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--medir") == 0) return medir(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--escribe-foto") == 0) {
    fotos::escribe(argv[2], {.ancho = 6000, .alto = 4000, .gps = true, .ruido = true});
    return 0;
  }
  xml::inicia();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Memoria memoria = mide_memoria();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nProporción prepara_foto / convert (mismas iteraciones): %.2f\n", proporcion);
  informe_memoria(memoria);
  informe_tamano();
  return 0;
}
