// quillora-servidor under the load of many installations at once: each one report (with its
// identity) and one dictionary request (with its share bucket), as the program sends them, the server a child process on 127.0.0.1, against SQLite and PostgreSQL,
// with reports committed one by one and in groups. Counters: requests per second, p99 and
// worst latency, and the server's peak resident memory.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <memory>

#include "firmado.hpp"
#include "nucleo/plataforma/json.hpp"
#include "proveedor/almacen.hpp"
#include "proveedor/escritor.hpp"
#include "proveedor/paquetes.hpp"
#include "proveedor_prueba.hpp"

namespace {

using nucleo::json::Json;
using reloj = std::chrono::steady_clock;

// Each installation is one thread sending two requests, so an iteration makes 2000 requests and
// the result vectors hold two slots per installation.
constexpr int INSTALACIONES = 1000;

// Generated at the first call and kept for the whole process: the package `carga` signs and the
// public key it hands to the server have to come from the same key.
const std::string& clave() {
  static const std::string c = firmado::genera_clave();
  return c;
}

using prueba::cluster;

// The server's peak resident memory in kB (VmHWM).
long pico_kb(pid_t pid) {
  // The process must still be running, since the line is missing once it has ended; `carga`
  // therefore reads it before sending SIGTERM. `stol` skips the blanks after the label and stops
  // at the unit. -1 means the file or the line wasn't there.
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(f, l);)
    if (l.rfind("VmHWM:", 0) == 0) return std::stol(l.substr(6));
  return -1;
}

// Pads to 32 hexadecimal digits, so 255 gives thirty zeros and "ff"; the buffer's 33rd byte is for
// the terminator.
std::string id_de(long long i) {
  char b[33];
  std::snprintf(b, sizeof b, "%032llx", i);
  return b;
}

// Publishes a signed dictionary of 5000 words in a fresh store, starts the server on that store
// and releases all the clients at once in each iteration. `lote` goes to the server as its
// `--lote` option.
void carga(benchmark::State& st, bool postgres, int lote) {
  util::CarpetaTemporal tmp;
  std::vector<std::string> donde = {"--datos", (tmp / "datos").string()};
  std::string uri;
  if (postgres) {
    if (!cluster().listo()) {
      st.SkipWithError(("PostgreSQL no está disponible: " + cluster().motivo()).c_str());
      return;
    }
    uri = prueba::base_nueva("banco");
    donde = {"--postgres", uri};
  }
  const std::string publica = firmado::clave_publica(clave());
  std::vector<std::string> palabras;
  for (int i = 0; i < 5000; ++i) palabras.push_back("palabra" + std::to_string(i));
  {
    // The inner block closes this handle on the store before the child server opens the same data.
    // `uri` is still empty in the SQLite case.
    auto a = proveedor::abre(tmp / "datos", uri);
    proveedor::paquetes::publica(*a, firmado::respuesta(firmado::paquete("brenvik", 1, std::nullopt, palabras), clave()).dump(),
                                 publica);
  }
  donde.insert(donde.end(), {"--publica", publica, "--lote", std::to_string(lote)});
  prueba::ServidorHijo srv(QUILLORA_BINARIOS "/quillora-servidor", donde);

  // Runs on across iterations, so no installation or report identifier repeats within a run; a
  // repeated one would no longer be a new report.
  long long siguiente = 0;
  std::vector<double> latencias;
  double total_s = 0;
  int fallos = 0;
  for (auto _ : st) {
    std::vector<double> ms(2 * INSTALACIONES, -1);
    std::vector<int> estado(2 * INSTALACIONES, 0);
    // One place more than there are clients: the last is for the main thread, which opens the
    // latch once every thread exists.
    std::latch salida(INSTALACIONES + 1);
    std::vector<std::thread> hilos;
    hilos.reserve(INSTALACIONES);
    // The identifiers are computed here, in the main thread, and captured by value, because
    // `siguiente` moves on while the threads run. The offset of 1'000'000'000 keeps the two series
    // apart.
    for (int i = 0; i < INSTALACIONES; ++i, ++siguiente)
      hilos.emplace_back([&, i, id = id_de(siguiente), identidad = id_de(siguiente + 1'000'000'000)] {
        httplib::Client c("127.0.0.1", srv.puerto());
        c.set_connection_timeout(30);
        c.set_read_timeout(60);
        const std::string cuerpo = Json({{"version_app", "1.2.0"},
                                         {"documentos", 4},
                                         {"minutos", 40},
                                         {"tokens_desconocidos", {"Zorvalix", "Quintrelo", "Pieza" + std::to_string(i % 50)}},
                                         {"id_instalacion", id},
                                         {"id_informe", identidad}})
                                       .dump();
        // As the program asks: with its share bucket.
        const std::string diccionario = "/api/v1/diccionario/brenvik?desde=0&grupo=" + std::to_string(i % 100);
        salida.arrive_and_wait();
        auto t0 = reloj::now();
        auto p = c.Post("/api/v1/telemetria", cuerpo, "application/json");
        auto t1 = reloj::now();
        auto g = c.Get(diccionario);
        auto t2 = reloj::now();
        // Even slots hold the report and odd ones the dictionary. Each thread writes only its own
        // two, so no lock is needed. -1 marks a request that got no response.
        estado[2 * i] = p ? p->status : -1;
        estado[2 * i + 1] = g ? g->status : -1;
        ms[2 * i] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        ms[2 * i + 1] = std::chrono::duration<double, std::milli>(t2 - t1).count();
      });
    // Taken before the main thread arrives at the latch, so no request can begin ahead of the
    // clock.
    auto t0 = reloj::now();
    salida.arrive_and_wait();
    for (auto& h : hilos) h.join();
    total_s += std::chrono::duration<double>(reloj::now() - t0).count();
    for (int i = 0; i < INSTALACIONES; ++i) {
      fallos += estado[2 * i] != 202;
      fallos += estado[2 * i + 1] != 200;
    }
    latencias.insert(latencias.end(), ms.begin(), ms.end());
  }
  std::sort(latencias.begin(), latencias.end());
  st.counters["peticiones_por_s"] = static_cast<double>(latencias.size()) / total_s;
  // Three iterations leave 6000 sorted latencies, so this reads index 5940, with 59 values above
  // it. Failed requests are among them too.
  st.counters["p99_ms"] = latencias[latencias.size() * 99 / 100];
  st.counters["max_ms"] = latencias.back();
  st.counters["pico_servidor_MB"] = static_cast<double>(pico_kb(srv.proceso().pid())) / 1024.0;
  st.counters["fallos"] = fallos;
  srv.proceso().senal(SIGTERM);
  srv.proceso().espera();
}

// The writer alone, in this process: enough requests waiting at once to fill a batch of 256,
// each with three pieces. Counter: reports stored per second.
void escritor(benchmark::State& st, bool postgres) {
  // `guarda` is called straight from the threads, with no HTTP or child process, so the figure is
  // that of the writer and its store.
  const int lote = static_cast<int>(st.range(0));
  util::CarpetaTemporal tmp;
  std::string uri;
  if (postgres) {
    if (!cluster().listo()) {
      st.SkipWithError(("PostgreSQL no está disponible: " + cluster().motivo()).c_str());
      return;
    }
    uri = prueba::base_nueva("escritor");
  }
  auto almacen = proveedor::abre(tmp / "datos", uri);
  // 512 threads with 16 reports each make 8192 per iteration, which is at least 32 commits with
  // batches of 256.
  constexpr int HILOS = 512, POR_HILO = 16;
  long long siguiente = 0, guardados = 0;
  double total_s = 0;
  for (auto _ : st) {
    // Built anew in each iteration and destroyed at its end, always before the store it refers to.
    proveedor::Escritor escritor(*almacen, static_cast<std::size_t>(lote));
    std::atomic<long long> bien{0};
    std::latch salida(HILOS + 1);
    std::vector<std::thread> hilos;
    for (int h = 0; h < HILOS; ++h)
      hilos.emplace_back([&, primero = siguiente + h * POR_HILO] {
        salida.arrive_and_wait();
        for (int i = 0; i < POR_HILO; ++i) {
          proveedor::Recibido r{{"1.2.0", 4, 40, {"Zorvalix", "Quintrelo", "Pieza" + std::to_string(i)}, id_de(primero + i),
                                 id_de(primero + i + 1'000'000'000)},
                                1'800'000'000};
          // An exception leaving the thread would end the whole process. Swallowed here, it shows
          // up as a report not counted in `bien`, and so in `fallos`.
          try {
            if (escritor.guarda(std::move(r)) == proveedor::Escritor::Alta::guardado) ++bien;
          } catch (...) {
          }
        }
      });
    siguiente += HILOS * POR_HILO;
    auto t0 = reloj::now();
    salida.arrive_and_wait();
    for (auto& h : hilos) h.join();
    total_s += std::chrono::duration<double>(reloj::now() - t0).count();
    guardados += bien;
  }
  st.counters["informes_por_s"] = static_cast<double>(guardados) / total_s;
  st.counters["fallos"] = static_cast<double>(siguiente - guardados);
}

void BM_SQLite(benchmark::State& st) { carga(st, false, static_cast<int>(st.range(0))); }
void BM_PostgreSQL(benchmark::State& st) { carga(st, true, static_cast<int>(st.range(0))); }

}  // namespace

// The argument is the most reports per commit: 1 commits each on its own.
BENCHMARK(BM_SQLite)->Arg(1)->Arg(256)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// The work happens in other threads and in the server, so wall time is what counts; the main
// thread's CPU time would miss nearly all of it.
BENCHMARK(BM_PostgreSQL)->Arg(1)->Arg(256)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(escritor, SQLite, false)->Arg(1)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(escritor, PostgreSQL, true)->Arg(1)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
