// quillora-cli as a user runs it, whole processes, against the external floor of the same quote
// (unzip + xmllint --noout + zip), alternated in the same iterations of one run:
// - `limpiar` of the sample quote (process start, configuration, vocabulary, cleaning, harvest
//   and usage record, with its own data folder), with its peak memory;
// - `limpiar` of a 35 MB quote, the sample with six 1600x1200 photos drawn here, with its peak
//   memory and how many of the copy's untouched entries are the original's bytes;
// - `api info_vocabulario`, what the window asks first: process start and the three layers.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <vips/vips.h>

#include <algorithm>
#include <string>

#include "fixtures/util.hpp"
#include "nucleo/plataforma/docx.hpp"
#include "procesos.hpp"

namespace fs = std::filesystem;

namespace {

const std::string CLI = std::string(QUILLORA_BINARIOS) + "/quillora-cli";

// A camera's photo as far as its weight goes: noise in every band, at full quality, about 5.8 MB.
std::string foto_pesada(int ancho, int alto) {
  if (VIPS_INIT("bench_cli") != 0) throw std::runtime_error("libvips no arranca");
  VipsImage* bandas[3] = {};
  for (auto& b : bandas)
    if (vips_gaussnoise(&b, ancho, alto, "sigma", 28.0, "mean", 128.0, nullptr) != 0) throw std::runtime_error("vips");
  VipsImage *rgb = nullptr, *u8 = nullptr;
  void* bytes = nullptr;
  size_t n = 0;
  if (vips_bandjoin(bandas, &rgb, 3, nullptr) != 0 || vips_cast_uchar(rgb, &u8, nullptr) != 0 ||
      vips_jpegsave_buffer(u8, &bytes, &n, "Q", 100, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  std::string jpeg(static_cast<const char*>(bytes), n);
  g_free(bytes);
  for (VipsImage* i : {bandas[0], bandas[1], bandas[2], rgb, u8}) g_object_unref(i);
  return jpeg;
}

// The sample with six photos, one paragraph each, after the last paragraph of its body.
void con_fotos(const fs::path& docx) {
  auto p = nucleo::docx::abre(docx);
  nucleo::xml::Nodo ultimo = nullptr;
  for (nucleo::xml::Nodo h : nucleo::docx::hijos_cuerpo(p))
    if (nucleo::xml::local(h) == "p") ultimo = h;
  for (int i = 0; i < 6; ++i) {
    const std::string rid = nucleo::docx::anade_jpeg(p, foto_pesada(1600, 1200));
    ultimo = nucleo::docx::parrafo_despues(ultimo);
    nucleo::docx::anade_imagen(p, nucleo::docx::anade_run(ultimo), rid, 16 * nucleo::docx::EMU_POR_CM,
                               12 * nucleo::docx::EMU_POR_CM);
  }
  nucleo::docx::guarda(p);
}

struct Banco {
  util::CarpetaTemporal tmp;
  fs::path entrada = tmp / "Oferta 412.docx";
  fs::path grande = tmp / "Oferta 413.docx";
  Banco() {
    fs::copy_file(util::fuentes() / "ejemplos/Oferta 412.docx", entrada);
    fs::copy_file(entrada, grande);
    con_fotos(grande);
    // The program reads and writes its own data folder, as on a user's computer.
    setenv("XDG_CONFIG_HOME", (tmp / "datos").c_str(), 1);
    unsetenv("APPDATA");
    limpia(entrada);  // creates config.json and estado.json once
  }
  static fs::path limpio(const fs::path& docx) {
    return docx.parent_path() / (docx.stem().string() + " - LIMPIO.docx");
  }
  banco::Medida limpia(const fs::path& docx) const {
    fs::remove(limpio(docx));
    banco::Medida m = banco::lanza({CLI, "limpiar", docx.string()});
    if (m.estado != 0) throw std::runtime_error("quillora-cli limpiar falló");
    return m;
  }
};

// Entries of the cleaned copy stored with the original's compressed bytes and CRC, and the others.
std::pair<int, int> iguales_y_distintas(const fs::path& original, const fs::path& copia) {
  const std::string a = util::lee_bytes(original), b = util::lee_bytes(copia);
  const auto da = util::directorio_zip(a), db = util::directorio_zip(b);
  int iguales = 0, distintas = 0;
  for (const auto& e : db) {
    if (e.nombre.back() == '/') continue;
    auto o = std::find_if(da.begin(), da.end(), [&](const util::EntradaZip& x) { return x.nombre == e.nombre; });
    bool igual = o != da.end() && o->crc == e.crc && o->metodo == e.metodo &&
                 util::datos_guardados(a, *o) == util::datos_guardados(b, e);
    ++(igual ? iguales : distintas);
  }
  return {iguales, distintas};
}

Banco& banco_() {
  static Banco b;
  return b;
}

void limpiar_frente_al_suelo(benchmark::State& st, const fs::path& docx) {
  Banco& b = banco_();
  std::vector<double> suelo, cli;
  long pico = 0;
  for (auto _ : st) {
    suelo.push_back(banco::suelo(docx, b.tmp.ruta()));
    banco::Medida m = b.limpia(docx);
    cli.push_back(m.ms);
    pico = std::max(pico, m.pico_kb);
  }
  const double s = banco::mediana(suelo), c = banco::mediana(cli);
  st.counters["MB"] = static_cast<double>(fs::file_size(docx)) / 1e6;
  st.counters["suelo_ms"] = s;
  st.counters["limpiar_ms"] = c;
  st.counters["limpiar/suelo"] = c / s;
  st.counters["pico_MiB"] = pico / 1024.0;
  auto [iguales, distintas] = iguales_y_distintas(docx, Banco::limpio(docx));
  st.counters["entradas_iguales"] = iguales;
  st.counters["entradas_reescritas"] = distintas;
}

void BM_LimpiarFrenteAlSuelo(benchmark::State& st) { limpiar_frente_al_suelo(st, banco_().entrada); }
void BM_Limpiar35MBFrenteAlSuelo(benchmark::State& st) { limpiar_frente_al_suelo(st, banco_().grande); }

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
BENCHMARK(BM_Limpiar35MBFrenteAlSuelo)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_InfoVocabularioFrenteAlSuelo)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK_MAIN();
