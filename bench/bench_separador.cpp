// The splitter on the texts of the sample quote's technical sheet, and the technical-sheet pass
// against the whole cleaning of that quote, in one run, with the factory vocabulary.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace fs = std::filesystem;
using namespace nucleo;
using xml::Nodo;

namespace {

using util::vocabulario_de_fabrica;

struct Muestra {
  util::CarpetaTemporal tmp;
  fs::path docx = tmp / "Oferta 412.docx";
  fs::path salida = tmp / "Oferta 412 - LIMPIO.docx";
  std::string documento;                // word/document.xml as the package holds it
  std::vector<std::u32string> textos;  // every w:t of the technical-sheet tables
  size_t caracteres = 0;
  Muestra() {
    xml::inicia();
    fixtures::escribe_presupuesto(docx);
    documento = util::parte(docx, "word/document.xml");
    auto doc = xml::Documento::de_bytes(documento);
    for (Nodo tbl : xml::descendientes(doc.raiz(), limpiar::q("tbl")))
      if (limpiar::tbl_style(tbl) == std::optional<std::string>("TableGridLight"))
        for (Nodo t : xml::descendientes(tbl, limpiar::q("t"))) {
          textos.push_back(texto::a_u32(xml::texto(t)));
          caracteres += textos.back().size();
        }
  }
};

Muestra& muestra() {
  static Muestra m;
  return m;
}

void BM_SplitPoints(benchmark::State& st) {
  auto& m = muestra();
  const Vocabulario& V = vocabulario_de_fabrica();
  for (auto _ : st)
    for (const auto& t : m.textos) benchmark::DoNotOptimize(limpiar::split_points(t, V));
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * m.textos.size()));
  st.counters["caracteres/s"] =
      benchmark::Counter(static_cast<double>(st.iterations() * m.caracteres), benchmark::Counter::kIsRate);
}

// Parsing word/document.xml alone, and parsing it then running the pass: the pass costs the difference.
void analiza(const std::string& bytes) { benchmark::DoNotOptimize(xml::Documento::de_bytes(bytes)); }

void analiza_y_ficha(const std::string& bytes) {
  auto doc = xml::Documento::de_bytes(bytes);
  Contadores c;
  limpiar::repara_ficha(xml::hijo(doc.raiz(), limpiar::q("body")), vocabulario_de_fabrica(), c);
  benchmark::DoNotOptimize(c);
}

void limpieza() {
  static const Json cfg = util::cfg_ejecucion();
  fs::remove(muestra().salida);
  limpiar::limpiar(muestra().docx, muestra().salida, cfg, vocabulario_de_fabrica());
}

void BM_AnalizaYFicha(benchmark::State& st) {
  for (auto _ : st) analiza_y_ficha(muestra().documento);
}

void BM_Limpieza(benchmark::State& st) {
  for (auto _ : st) limpieza();
}

// The three, alternating in the same iterations, so the share does not depend on what else the
// machine did between separate benchmarks.
void BM_CuotaDeLaFicha(benchmark::State& st) {
  using reloj = std::chrono::steady_clock;
  double t_analiza = 0, t_ficha = 0, t_limpieza = 0;
  for (auto _ : st) {
    const auto t0 = reloj::now();
    analiza(muestra().documento);
    const auto t1 = reloj::now();
    analiza_y_ficha(muestra().documento);
    const auto t2 = reloj::now();
    limpieza();
    const auto t3 = reloj::now();
    t_analiza += std::chrono::duration<double, std::milli>(t1 - t0).count();
    t_ficha += std::chrono::duration<double, std::milli>(t2 - t1).count();
    t_limpieza += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(st.iterations());
  const double paso8 = (t_ficha - t_analiza) / n;
  st.counters["paso8_ms"] = paso8;
  st.counters["limpieza_ms"] = t_limpieza / n;
  st.counters["paso8/limpieza"] = paso8 / (t_limpieza / n);
}

BENCHMARK(BM_SplitPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalizaYFicha)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limpieza)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CuotaDeLaFicha)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
