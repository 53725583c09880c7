// The PDF beside the cleaned copy: made by LibreOffice as a real consumer, never over another
// file, and every way the converter can fail ends as a warning beside a successful cleaning.
#include <gtest/gtest.h>

#include <regex>
#ifndef _WIN32
#include <signal.h>
#endif

#include "api.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/firma.hpp"
#include "nucleo/pdf.hpp"
#include "nucleo/plataforma/sistema.hpp"
#include "servidor_prueba.hpp"

namespace fs = std::filesystem;
using nucleo::Json;
using namespace std::chrono_literals;

namespace {

struct Entorno {
  prueba::CarpetaDatos datos;
  util::CarpetaTemporal tmp;
  Api api;
  fs::path original = tmp / "Oferta 412.docx";
  Entorno() { fixtures::escribe_presupuesto(original); }
  Json limpia() { return api.limpiar(original.string(), {{"pdf", true}}); }
  std::vector<std::string> ficheros() {
    std::vector<std::string> v;
    for (const auto& f : fs::directory_iterator(tmp.ruta())) v.push_back(f.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

const char* const AVISO = "El presupuesto está limpio, pero no he podido guardar el PDF (";

#ifndef _WIN32
// PATH pointing at a folder of fake converters only, for one test.
class RutaFalsa {
 public:
  explicit RutaFalsa(const fs::path& carpeta) : antes_(nucleo::sistema::entorno("PATH")) {
    util::pon_entorno("PATH", carpeta.string());
  }
  ~RutaFalsa() {
    util::pon_entorno("PATH", antes_);
    nucleo::pdf::pon_limite(0ms);
  }

 private:
  std::string antes_;
};

void guion(const fs::path& ruta, const std::string& cuerpo) {
  util::escribe_bytes(ruta, "#!/bin/sh\n" + cuerpo + "\n");
  fs::permissions(ruta, fs::perms::owner_all);
}

int paginas(const fs::path& pdf, const fs::path& carpeta) {
  const fs::path info = carpeta / "pdfinfo.txt";
  if (util::ejecuta({"pdfinfo", pdf.string()}, info) != 0) return -1;
  std::smatch m;
  const std::string texto = util::lee_bytes(info);
  return std::regex_search(texto, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

#endif

}  // namespace

#ifndef _WIN32
TEST(Pdf, ConLibreOfficeJuntoALaCopia) {
  if (!util::hay_programa("soffice") || !util::hay_programa("pdfinfo"))
    GTEST_SKIP() << "sin LibreOffice o sin poppler-utils";
  Entorno e;
  Json r = e.limpia();
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["avisos"].empty()) << r.dump();
  const fs::path salida = r["salida"].get<std::string>();
  ASSERT_TRUE(r["pdf"].is_string()) << r.dump();
  const fs::path pdf = r["pdf"].get<std::string>();
  EXPECT_EQ(pdf, e.tmp / "Oferta 412 - LIMPIO.pdf");

  // The same pages as LibreOffice's own conversion of the copy; the title in it, and none of the
  // unit prices the price block removed.
  const int n = paginas(pdf, e.tmp.ruta());
  EXPECT_GT(n, 1);
  const fs::path propia = e.tmp / "propia";
  const std::string texto_propio = util::texto_pdf(salida, propia);
  EXPECT_EQ(n, paginas(propia / "Oferta 412 - LIMPIO.pdf", e.tmp.ruta()));
  ASSERT_EQ(util::ejecuta({"pdftotext", "-enc", "UTF-8", pdf.string(), (e.tmp / "texto.txt").string()}), 0);
  const std::string texto = util::lee_bytes(e.tmp / "texto.txt");
  // The title may wrap: words as words.
  const std::string plano = std::regex_replace(texto, std::regex("\\s+"), " ");
  EXPECT_NE(plano.find("Presupuesto Brenvik XT 210"), std::string::npos) << texto;
  for (const char* unitario : {"1.234,56", "90,00", "1,50l", "-3.000,00", "61.309,12"})
    EXPECT_EQ(texto.find(unitario), std::string::npos) << unitario;
  EXPECT_EQ(texto, texto_propio);

  // Numbered with its copy; what the page shows is that PDF, byte for byte.
  Json otra = e.limpia();
  ASSERT_TRUE(otra["ok"]) << otra.dump();
  EXPECT_EQ(fs::path(otra["pdf"].get<std::string>()), e.tmp / "Oferta 412 - LIMPIO (2).pdf");
  Json v = e.api.vista(r["salida"], r["pdf"]);
  ASSERT_TRUE(v["ok"]) << v.dump().substr(0, 300);
  EXPECT_EQ(nucleo::firma::de_base64(v["datos"].get<std::string>()), util::lee_bytes(pdf));
  // Without a saved PDF one is made for the look and not kept.
  const auto antes = e.ficheros();
  Json hecha = e.api.vista(r["salida"]);
  ASSERT_TRUE(hecha["ok"]) << hecha.dump().substr(0, 300);
  EXPECT_EQ(nucleo::firma::de_base64(hecha["datos"].get<std::string>())->rfind("%PDF-", 0), 0u);
  EXPECT_EQ(e.ficheros(), antes);
}

// A handful of real documents (the whole corpus is scripts/pdf-corpus): the PDF beside the copy
// has the pages of LibreOffice's own conversion of it, and no amount changed.
TEST(Pdf, DocumentosDelCorpus) {
  if (!util::hay_programa("soffice") || !util::hay_programa("pdfinfo")) GTEST_SKIP() << "sin LibreOffice o sin poppler-utils";
  const fs::path corpus = util::corpus();
  if (corpus.empty() || !fs::is_directory(corpus)) GTEST_SKIP() << "sin ../shared/corpus/docx";
  Entorno e;
  for (const char* nombre : {"d2py__example.docx", "d2py__has_pict.docx", "docling__docx_rich_tables_01.docx"}) {
    SCOPED_TRACE(nombre);
    const fs::path entrada = e.tmp / nombre;
    fs::copy_file(corpus / nombre, entrada);
    Json r = e.api.limpiar(entrada.string(), {{"pdf", true}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    ASSERT_TRUE(r["pdf"].is_string()) << r.dump();
    const fs::path propia = e.tmp / (std::string("propia-") + nombre);
    util::texto_pdf(r["salida"].get<std::string>(), propia);
    const fs::path pdf_propio = propia / (fs::path(r["salida"].get<std::string>()).stem().string() + ".pdf");
    EXPECT_EQ(paginas(r["pdf"].get<std::string>(), e.tmp.ruta()), paginas(pdf_propio, e.tmp.ruta()));
    Json c = e.api.cambios(entrada.string(), r["salida"]);
    ASSERT_TRUE(c["ok"]) << c.dump();
    EXPECT_EQ(c["importes"]["intactos"], true) << c["importes"].dump();
  }
}

// Whatever the converter does, the cleaning stands, its copy is whole, nothing else is left
// behind, and the warning says why.
TEST(Pdf, FallosSonAvisos) {
  Entorno e;
  const fs::path falsos = e.tmp / "falsos";
  fs::create_directory(falsos);
  const fs::path pid = falsos / "pid";
  struct Caso {
    const char* nombre;
    std::string guion;  // empty: no converter at all
    const char* motivo;
  };
  const std::vector<Caso> casos = {
      {"sin LibreOffice", "", "hace falta LibreOffice para hacer el PDF, y no está instalado"},
      {"se cuelga", "echo $$ > '" + pid.string() + "'\nexec /bin/sleep 60", "LibreOffice no ha terminado el PDF a tiempo y lo he parado"},
      {"termina sin PDF", "exit 0", "LibreOffice no ha podido convertir el documento"},
      {"falla", "exit 3", "LibreOffice no ha podido convertir el documento"},
      // The last argument is the copy; --outdir's value the one before it.
      {"deja otra cosa", "for a; do d=\"$o\"; o=\"$a\"; done\nb=$(/usr/bin/basename \"$o\" .docx)\necho hola > \"$d/$b.pdf\"",
       "el programa que hace el PDF no ha dejado un PDF"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove(falsos / "soffice");
    if (!c.guion.empty()) guion(falsos / "soffice", c.guion);
    RutaFalsa ruta(falsos);
    nucleo::pdf::pon_limite(400ms);
    const auto antes = e.ficheros();
    Json r = e.limpia();
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_TRUE(r["pdf"].is_null()) << r.dump();
    ASSERT_EQ(r["avisos"].size(), 1u) << r.dump();
    EXPECT_EQ(r["avisos"][0], AVISO + std::string(c.motivo) + ").");
    const fs::path salida = r["salida"].get<std::string>();
    EXPECT_EQ(util::parte(salida, "word/document.xml").empty(), false);
    auto despues = e.ficheros();
    despues.erase(std::find(despues.begin(), despues.end(), salida.filename().string()));
    EXPECT_EQ(despues, antes) << "only the copy is new";
    fs::remove(salida);
    Json v = e.api.vista(e.original.string());
    EXPECT_EQ(v["error"], "No puedo enseñarte cómo queda (" + std::string(c.motivo) + ").") << v.dump();
  }
  // The hung converter is gone, not left running.
  ASSERT_TRUE(fs::exists(pid));
  const int proceso = std::stoi(util::lee_bytes(pid));
  EXPECT_NE(::kill(proceso, 0), 0);
}

#else
// Under Wine there is neither Word nor LibreOffice: the warning says what is needed.
TEST(Pdf, SinWordNiLibreOfficeEsUnAviso) {
  Entorno e;
  const auto antes = e.ficheros();
  Json r = e.limpia();
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["pdf"].is_null()) << r.dump();
  EXPECT_EQ(r["avisos"], Json::array({AVISO + std::string("hace falta Word o LibreOffice para hacer el PDF, y no hay ninguno "
                                                          "instalado).")}));
  auto despues = e.ficheros();
  EXPECT_EQ(despues.size(), antes.size() + 1) << "only the copy is new";
  EXPECT_EQ(e.api.vista(r["salida"])["error"],
            "No puedo enseñarte cómo queda (hace falta Word o LibreOffice para hacer el PDF, y no hay ninguno instalado).");
}
#endif

TEST(Pdf, NuncaSobreOtroArchivo) {
  Entorno e;
  const fs::path suyo = e.tmp / "Oferta 412 - LIMPIO.pdf";
  util::escribe_bytes(suyo, "el PDF que el usuario ya tenía");
  Json r = e.limpia();
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(fs::path(r["salida"].get<std::string>()).filename(), "Oferta 412 - LIMPIO.docx");
  EXPECT_TRUE(r["pdf"].is_null());
  EXPECT_EQ(r["avisos"], Json::array({AVISO + std::string("ya hay un archivo «Oferta 412 - LIMPIO.pdf» y no lo sobrescribo).")}));
  EXPECT_EQ(util::lee_bytes(suyo), "el PDF que el usuario ya tenía");
}

// The page reads PDFs through the bridge, and nothing but PDFs.
TEST(Pdf, LaVistaSoloLeePdf) {
  Entorno e;
  const fs::path texto = e.tmp / "secreto.txt";
  util::escribe_bytes(texto, "%PDF- no por llamarse así");
  const fs::path falso = e.tmp / "falso.pdf";
  util::escribe_bytes(falso, "no es un PDF");
  const fs::path bueno = e.tmp / "bueno.PDF";
  util::escribe_bytes(bueno, "%PDF-1.7\n%%EOF\n");
  struct Caso {
    Json pdf;
    const char* error;
  };
  const std::vector<Caso> casos = {
      {texto.string(), "Ya no encuentro el PDF."},
      {(e.tmp / "no-esta.pdf").string(), "Ya no encuentro el PDF."},
      {e.tmp.ruta().string(), "Ya no encuentro el PDF."},
      {falso.string(), "Ese archivo no es un PDF."},
      {bueno.string(), nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pdf.dump());
    Json r = e.api.vista(e.original.string(), c.pdf);
    if (c.error) {
      EXPECT_EQ(r["error"], c.error) << r.dump();
    } else {
      ASSERT_TRUE(r["ok"]) << r.dump();
      EXPECT_EQ(nucleo::firma::de_base64(r["datos"].get<std::string>()), util::lee_bytes(bueno));
    }
  }
  EXPECT_EQ(e.api.vista(nullptr)["error"], "Ya no encuentro el archivo.");
}
