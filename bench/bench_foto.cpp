// The cover photo: preparing a 24-megapixel phone photo against ImageMagick's convert and libvips'
// own command line doing the same job (1600 px wide, Lanczos, quality 85, no metadata), timed in
// the same iterations; the peak memory of the three, each in a fresh child process; and what the
// photo adds to the cleaned quote.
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

constexpr int ANCHO_FOTO = 6000, ANCHO = foto::LADO_MAXIMO;

std::vector<std::string> orden_convert(const fs::path& foto, const fs::path& salida) {
  return {"convert", foto.string(), "-auto-orient", "-filter", "Lanczos", "-resize", std::to_string(ANCHO) + "x",
          "-quality", std::to_string(foto::CALIDAD), "-strip", salida.string()};
}

// libvips' resize alone, on every decoded pixel: the command line neither turns the photo nor
// decodes it at a reduced scale.
std::vector<std::string> orden_vips(const fs::path& foto, const fs::path& salida) {
  char escala[32];
  std::snprintf(escala, sizeof escala, "%.10g", double(ANCHO) / ANCHO_FOTO);
  return {"vips", "resize", foto.string(), salida.string() + "[Q=" + std::to_string(foto::CALIDAD) + ",strip]", escala, "--kernel", "lanczos3"};
}

void convierte(const fs::path& foto, const fs::path& salida) {
  if (util::ejecuta(orden_convert(foto, salida)) != 0) throw std::runtime_error("convert falló");
}

void redimensiona(const fs::path& foto, const fs::path& salida) {
  if (util::ejecuta(orden_vips(foto, salida)) != 0) throw std::runtime_error("vips resize falló");
}

void BM_PreparaFoto(benchmark::State& st) {
  for (auto _ : st) prepara(datos().foto);
}

void BM_Convert(benchmark::State& st) {
  const fs::path salida = datos().tmp / "convert.jpg";
  for (auto _ : st) convierte(datos().foto, salida);
}

void BM_VipsResize(benchmark::State& st) {
  const fs::path salida = datos().tmp / "vips.jpg";
  for (auto _ : st) redimensiona(datos().foto, salida);
}

struct Tiempos {
  double prepara = 0, convert = 0, vips = 0;  // ms per photo
} tiempos;

// The three, alternating in the same iterations, so that the ratios do not depend on what the
// machine was doing between separate benchmarks.
void BM_Proporcion(benchmark::State& st) {
  const fs::path salida_convert = datos().tmp / "convert.jpg", salida_vips = datos().tmp / "vips.jpg";
  Tiempos t;
  using reloj = std::chrono::steady_clock;
  auto ms = [](reloj::time_point a, reloj::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  for (auto _ : st) {
    auto t0 = reloj::now();
    prepara(datos().foto);
    auto t1 = reloj::now();
    convierte(datos().foto, salida_convert);
    auto t2 = reloj::now();
    redimensiona(datos().foto, salida_vips);
    auto t3 = reloj::now();
    t.prepara += ms(t0, t1);
    t.convert += ms(t1, t2);
    t.vips += ms(t2, t3);
  }
  const double n = static_cast<double>(st.iterations());
  tiempos = {t.prepara / n, t.convert / n, t.vips / n};
  st.counters["prepara_foto_ms"] = tiempos.prepara;
  st.counters["convert_ms"] = tiempos.convert;
  st.counters["vips_ms"] = tiempos.vips;
  st.counters["prepara_foto/convert"] = tiempos.prepara / tiempos.convert;
  st.counters["vips/convert"] = tiempos.vips / tiempos.convert;
}

// Wall-clock time: the decoding runs on libvips' own threads and the other two in child processes,
// none of which this process's CPU time counts.
BENCHMARK(BM_PreparaFoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsResize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Proporcion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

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
  long base = -1, prepara = -1, im = -1, vips = -1;
};

// Measured before any benchmark has grown this process.
Memoria mide_memoria() {
  return {pico_kib("nada"), pico_kib("prepara_foto"),
          lanza(orden_convert(datos().foto, datos().tmp / "convert-memoria.jpg"), true),
          lanza(orden_vips(datos().foto, datos().tmp / "vips-memoria.jpg"), true)};
}

void informe_memoria(const Memoria& m) {
  std::printf("\nMemoria (pico de memoria residente de un proceso hijo, ru_maxrss), foto de %.1f MiB, 6000x4000:\n",
              fs::file_size(datos().foto) / MiB);
  std::printf("  proceso base sin hacer nada      %8.1f MiB\n", m.base / 1024.0);
  std::printf("  prepara_foto                     %8.1f MiB (%.1f sobre la base)\n", m.prepara / 1024.0,
              (m.prepara - m.base) / 1024.0);
  std::printf("  convert                          %8.1f MiB\n", m.im / 1024.0);
  std::printf("  vips resize                      %8.1f MiB\n", m.vips / 1024.0);
  if (m.prepara > 0 && m.im > 0)
    std::printf("  prepara_foto/convert             %8.2f\n", double(m.prepara) / double(m.im));
}

void informe_tiempos(const Tiempos& t) {
  std::printf("\nTiempo por foto (6000x4000 a %d de ancho, mismas iteraciones de BM_Proporcion):\n", ANCHO);
  std::printf("  prepara_foto                     %8.1f ms  %5.2f x convert  %5.2f x vips\n", t.prepara,
              t.prepara / t.convert, t.prepara / t.vips);
  std::printf("  convert                          %8.1f ms  %5.2f x convert\n", t.convert, 1.0);
  std::printf("  vips resize                      %8.1f ms  %5.2f x convert\n", t.vips, t.vips / t.convert);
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
    fotos::escribe(argv[2], {.ancho = ANCHO_FOTO, .alto = 4000, .gps = true, .ruido = true});
    return 0;
  }
  xml::inicia();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Memoria memoria = mide_memoria();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  informe_tiempos(tiempos);
  informe_memoria(memoria);
  informe_tamano();
  return 0;
}
