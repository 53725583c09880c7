// The cleaning run: output name, per-run keys, working folder, which parts are rewritten,
// packing, and what happens when the input is bad.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <utime.h>
// posix_spawn takes the child's environment as an argument. Passing this process's own lets the
// launched program see the variables a test has just set, such as the temporary folder and
// XDG_CONFIG_HOME.
extern char** environ;
#endif

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <optional>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/linter.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/reloj.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/foto.hpp"
#include "nucleo/usado.hpp"
#include "nucleo/vocabulario.hpp"

namespace fs = std::filesystem;
using namespace nucleo;
using util::CarpetaTemporal;

namespace {

const Vocabulario V = fixtures::vocabulario_presupuesto();
// Has no "fecha" and no "comerciales", so a run with it takes today's date. Tests that need a
// fixed date pass a configuration of their own.
const Json CFG = {{"logo_cm", 3.5}};

// Keeps the order of the entries and gives them the defaults of EntradaCruda beyond name and data,
// so a test can then spoil a single field (CRC, declared size, compression) of an otherwise good
// package.
std::vector<util::EntradaCruda> crudas(const fixtures::Entradas& e) {
  std::vector<util::EntradaCruda> v;
  for (const auto& [nombre, datos] : e) v.push_back({nombre, datos});
  return v;
}

// The system's temporary folder, where the runs' working folders go, set to a folder of the
// test's own for its lifetime.
class TemporalPropio {
 public:
  // carpeta_ is a member, so it already exists when this body runs: it was placed with the
  // variables still as they were. What is created afterwards in the temporary folder lands inside
  // it.
  TemporalPropio() {
    for (const char* v : VARIABLES) {
      const char* s = std::getenv(v);
      // The value is copied into a string at once, because the pointer from getenv may stop being
      // valid when the variable is set on the next line. An unset variable is kept as nullopt,
      // which is not the same as one set to nothing.
      antes_.emplace_back(s ? std::optional<std::string>(s) : std::nullopt);
      util::pon_entorno(v, ficheros::texto_de(carpeta_.ruta()));
    }
  }
  // antes_ was filled in the order of VARIABLES, so index i pairs a name with its old value. A
  // variable that was unset is removed again instead of being set to an empty text. This body runs
  // before carpeta_ is destroyed, so the variables no longer name the folder when it goes.
  ~TemporalPropio() {
    for (size_t i = 0; i < std::size(VARIABLES); ++i) {
      if (antes_[i]) util::pon_entorno(VARIABLES[i], *antes_[i]);
      else util::quita_entorno(VARIABLES[i]);
    }
  }
  const fs::path& ruta() const { return carpeta_.ruta(); }
  // The names of the working folders in it.
  std::vector<std::string> trabajos() const {
    std::vector<std::string> v;
    // rfind with position 0 can only match at the start, so this is a "begins with" test that does
    // not search the rest of the name.
    for (const auto& e : fs::directory_iterator(carpeta_.ruta()))
      if (e.path().filename().string().rfind(ficheros::PREFIJO_TRABAJO, 0) == 0) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  // POSIX systems look at TMPDIR and Windows at TMP and TEMP, so setting the three together moves
  // the temporary folder on either.
  static constexpr const char* VARIABLES[] = {"TMPDIR", "TMP", "TEMP"};
  CarpetaTemporal carpeta_;
  std::vector<std::optional<std::string>> antes_;
};

// Sets a folder's time of last change minutes back (std::filesystem cannot on Windows).
void envejece(const fs::path& carpeta) {
#ifdef _WIN32
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and SetFileTime needs no more
  // than FILE_WRITE_ATTRIBUTES on the handle.
  HANDLE h = CreateFileW(carpeta.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A fatal assertion here returns from this function, not from the test that called it; it also
  // requires the function to return void.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME ahora;
  GetSystemTimeAsFileTime(&ahora);
  // FILETIME is two 32-bit halves of one count of 100 ns units. Joining them in a 64-bit number
  // lets the subtraction borrow from the high half.
  ULARGE_INTEGER t{{ahora.dwLowDateTime, ahora.dwHighDateTime}};
  // 5 * 60 * 10,000,000 = 3,000,000,000 units, which is more than a 32-bit int holds
  // (2,147,483,647); the ull suffix makes the whole product 64 bits wide.
  t.QuadPart -= 5ull * 60 * 10000000;
  FILETIME antes{t.LowPart, t.HighPart};
  // The null arguments leave the times of creation and last access alone; the last argument is the
  // time of last change.
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &antes));
  CloseHandle(h);
#else
  // The same five minutes as on Windows, well over the minute after which a working folder without
  // a lock file is taken for dead.
  fs::last_write_time(carpeta, fs::file_time_type::clock::now() - std::chrono::minutes(5));
#endif
}

// What a folder holds, by name.
std::vector<std::string> nombres_en(const fs::path& carpeta) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(carpeta)) v.push_back(e.path().filename().string());
  // directory_iterator gives names in no fixed order, so they are sorted to compare with a written
  // list. A space sorts before a dot, which is why "Oferta 412 - LIMPIO.docx" comes before "Oferta
  // 412.docx" in the expected lists.
  std::sort(v.begin(), v.end());
  return v;
}

std::string hoy(const char* formato) { return nucleo::reloj::local(formato); }

// ---- output name ------------------------------------------------------------------------------

TEST(RutaSalida, PrimerNombreLibre) {
  // A folder takes a name just as a file does, and the first gap wins: with the plain name and (3)
  // taken the answer is (2), and with only (2) taken it is the plain name. ".docx" counts as a
  // name without extension, so the suffix goes at its end; "copia.final.docx" loses only its last
  // piece as extension.
  struct Caso {
    const char* entrada;
    std::vector<std::string> ficheros, carpetas;  // already beside the input
    const char* sufijo;
    const char* salida;
  } casos[] = {
      {"Oferta.docx", {}, {}, nullptr, "Oferta - LIMPIO.docx"},
      {"Oferta.docx", {"Oferta - LIMPIO.docx"}, {}, nullptr, "Oferta - LIMPIO (2).docx"},
      {"Oferta.docx", {"Oferta - LIMPIO.docx", "Oferta - LIMPIO (2).docx"}, {}, nullptr, "Oferta - LIMPIO (3).docx"},
      {"Oferta.docx", {}, {"Oferta - LIMPIO.docx"}, nullptr, "Oferta - LIMPIO (2).docx"},
      {"Oferta.docx", {"Oferta - LIMPIO.docx"}, {"Oferta - LIMPIO (2).docx"}, nullptr, "Oferta - LIMPIO (3).docx"},
      {"Oferta.docx", {"Oferta - LIMPIO (2).docx"}, {}, nullptr, "Oferta - LIMPIO.docx"},
      {"Oferta.docx", {"Oferta - LIMPIO.docx", "Oferta - LIMPIO (3).docx"}, {}, nullptr, "Oferta - LIMPIO (2).docx"},
      {"Oferta", {}, {}, nullptr, "Oferta - LIMPIO"},
      {"Oferta 412.DOCX", {}, {}, nullptr, "Oferta 412 - LIMPIO.DOCX"},
      {"copia.final.docx", {}, {}, nullptr, "copia.final - LIMPIO.docx"},
      {".docx", {}, {}, nullptr, ".docx - LIMPIO"},
      {"Oferta.docx", {"Oferta-X.docx"}, {}, "-X", "Oferta-X (2).docx"},
  };
  for (const auto& c : casos) {
    CarpetaTemporal tmp;
    const auto dir = tmp / "ofertas.2025";  // a dot in the folder does not start an extension
    fs::create_directories(dir);
    util::escribe_bytes(dir / c.entrada, "x");
    for (const auto& f : c.ficheros) util::escribe_bytes(dir / f, "y");
    for (const auto& d : c.carpetas) fs::create_directories(dir / d);
    // A null suffix in the table means calling without the argument, which tests the default " -
    // LIMPIO" as callers get it.
    const auto r = c.sufijo ? limpiar::ruta_salida(dir / c.entrada, c.sufijo) : limpiar::ruta_salida(dir / c.entrada);
    EXPECT_EQ(r, dir / c.salida) << c.entrada;
  }
}

TEST(RutaSalida, SinLimiteDeNumeros) {
  CarpetaTemporal tmp;
  util::escribe_bytes(tmp / "O.docx", "x");
  util::escribe_bytes(tmp / "O - LIMPIO.docx", "y");
  // The plain name and the numbers 2 to 120 are taken, 120 names in all, so the first free one is
  // 121. A search that gave up at 100 would fail here.
  for (int n = 2; n <= 120; ++n) util::escribe_bytes(tmp / ("O - LIMPIO (" + std::to_string(n) + ").docx"), "y");
  EXPECT_EQ(limpiar::ruta_salida(tmp / "O.docx"), tmp / "O - LIMPIO (121).docx");
}

// ---- the run ----------------------------------------------------------------------------------

class Ejecucion : public testing::Test {
 protected:
  fs::path presupuesto(const fixtures::OpcionesPresupuesto& o = {}, const char* nombre = "Oferta 412.docx") {
    const auto ruta = tmp / nombre;
    fixtures::escribe_presupuesto(ruta, o);
    return ruta;
  }
  // For packages the quote fixture cannot produce: the entries go into the ZIP as given, with
  // repeated names, odd names or wrong fields.
  fs::path crudo(const std::vector<util::EntradaCruda>& e, const char* nombre = "Oferta.docx") {
    const auto ruta = tmp / nombre;
    util::escribe_bytes(ruta, util::zip_crudo(e));
    return ruta;
  }
  // Declared before sistema on purpose of order: it is created while the temporary folder is still
  // the real one, and destroyed after sistema has put the variables back. Swapping the two would
  // place the test's documents inside the folder whose contents are being checked.
  CarpetaTemporal tmp;
  TemporalPropio sistema;
};

TEST_F(Ejecucion, ProcesaEscribeAlLadoNumeraYNoTocaLaEntrada) {
  const auto entrada = presupuesto();
  const auto antes = util::lee_bytes(entrada);
  const auto [s1, c1] = limpiar::procesa(entrada, CFG, V);
  // The same input again: the first copy now exists, so this run has to take the number (2)
  // instead of replacing it.
  const auto [s2, c2] = limpiar::procesa(entrada, CFG, V);
  EXPECT_EQ(s1, tmp / "Oferta 412 - LIMPIO.docx");
  EXPECT_EQ(s2, tmp / "Oferta 412 - LIMPIO (2).docx");
  EXPECT_EQ(util::lee_bytes(entrada), antes);
  for (const auto& s : {s1, s2}) {
    EXPECT_TRUE(fs::is_regular_file(s));
    const auto h = linter::revisa(s);
    EXPECT_TRUE(h.empty()) << util::une(h);
  }
  for (const auto& [k, n] : c1) EXPECT_GE(n, 0) << k;
  // Numbering goes by the full name with its suffix, so the two LIMPIO copies do not count and
  // this one gets no number.
  const auto otra = limpiar::procesa(entrada, CFG, V, " - COPIA");
  EXPECT_EQ(otra.first, tmp / "Oferta 412 - COPIA.docx");
  // Only the two inputs' neighbours were written.
  std::vector<fs::path> en_carpeta;
  for (const auto& e : fs::directory_iterator(tmp.ruta())) en_carpeta.push_back(e.path().filename());
  std::sort(en_carpeta.begin(), en_carpeta.end());
  EXPECT_EQ(en_carpeta, (std::vector<fs::path>{"Oferta 412 - COPIA.docx", "Oferta 412 - LIMPIO (2).docx",
                                               "Oferta 412 - LIMPIO.docx", "Oferta 412.docx"}));
}

// Every compressed entry that no pass wrote is copied as the input stores it (compressed bytes
// and CRC); what a pass wrote, and whatever the input stored without compression, is compressed
// anew with DEFLATE.
TEST_F(Ejecucion, MismasEntradasEnElMismoOrdenTodasConDeflateYLoNoEscritoTalCual) {
  // An input with stored and compressed entries, directory entries, and a main part that has
  // comments, instructions, indentation and no standalone in its declaration.
  fixtures::OpcionesPresupuesto o;
  o.ficha = false;  // nothing justified: settings stay as they are
  o.marca_agua = false;
  // Comment, processing instruction and indentation must come out byte for byte. A parser that
  // dropped comments or text made only of blanks would be caught by the search for these pieces at
  // the end of the loop.
  o.cuerpo_extra = "\n  <!-- nota del gestor -->\n  <?gestor version=\"3\"?>\n  <w:p><w:r><w:t>fin</w:t></w:r></w:p>\n  ";
  auto entradas = fixtures::entradas_presupuesto(o);
  for (auto& [nombre, datos] : entradas)
    if (nombre == "word/document.xml")
      texto::reemplaza_todo(datos, "standalone=\"yes\"", "");
  entradas.insert(entradas.begin() + 2, {"word/", ""});
  // Position 9 is counted with "word/" already inserted at 2. Folder entries have a name ending in
  // a slash and no data, and must keep their place among the others.
  entradas.insert(entradas.begin() + 9, {"word/media/", ""});
  entradas.emplace_back("docProps/", "");
  auto brutas = crudas(entradas);
  // Odd positions are compressed and even ones stored, so both kinds go through the run. Folder
  // entries stay stored whatever their position: "word/media/" sits at 9, an odd one, and is still
  // not compressed.
  for (size_t i = 0; i < brutas.size(); ++i) brutas[i].deflate = i % 2 == 1 && brutas[i].nombre.back() != '/';
  const auto entrada = crudo(brutas);
  const auto antes = util::lee_bytes(entrada);
  const auto salida = tmp / "salida.docx";

  // limpiar::limpiar writes to the path it is handed, whereas procesa chooses a free name beside
  // the input and then cleans.
  const auto c = limpiar::limpiar(entrada, salida, util::cfg_ejecucion(), V);

  ASSERT_GT(c.at("fecha_pie_congelada"), 0);  // the footer is written too
  const std::vector<std::string> escritas = {"word/document.xml", "word/footer1.xml"};
  EXPECT_EQ(util::lee_bytes(entrada), antes);
  const auto copia = util::lee_bytes(salida);
  const auto original = util::directorio_zip(antes);
  const auto dir = util::directorio_zip(copia);
  // Fatal because the loop reads the output's directory, the input's directory and the list of
  // entries with the same index; with different sizes it would compare unrelated entries or read
  // past the end.
  ASSERT_EQ(dir.size(), entradas.size());
  for (size_t i = 0; i < dir.size(); ++i) {
    const auto& nombre = entradas[i].first;
    SCOPED_TRACE(nombre);
    EXPECT_EQ(dir[i].nombre, nombre);
    if (nombre.back() == '/') {
      EXPECT_EQ(dir[i].tamano, 0u);
      continue;
    }
    const auto datos = util::parte(salida, nombre);
    if (std::find(escritas.begin(), escritas.end(), nombre) != escritas.end()) {
      EXPECT_EQ(dir[i].metodo, 8) << "escrita y no comprimida con DEFLATE";
      // Shows that the part really changed, so the check that it was compressed anew is not met by
      // a plain copy.
      EXPECT_NE(datos, entradas[i].second);
      EXPECT_EQ(dir[i].crc, util::crc32(datos));
    } else {
      EXPECT_EQ(dir[i].metodo, 8) << "no está comprimida con DEFLATE";
      EXPECT_EQ(dir[i].crc, original[i].crc);
      // Compressed bytes can only be compared when the input had them. For an entry the input
      // stored uncompressed, the CRC and the unpacked content are what must agree.
      if (original[i].metodo == 8) {
        EXPECT_EQ(util::datos_guardados(copia, dir[i]), util::datos_guardados(antes, original[i]))
            << "cambió sin que nadie la reescribiera";
      }
      EXPECT_EQ(datos, entradas[i].second);
    }
    if (nombre == "word/document.xml") {
      // The input's declaration had its standalone removed above, so finding it here means the run
      // wrote a declaration of its own when it saved the part.
      EXPECT_EQ(datos.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u)
          << datos.substr(0, 100);
      for (const char* trozo : {"<!-- nota del gestor -->", "<?gestor version=\"3\"?>",
                                "\n  <w:p><w:r><w:t>fin</w:t></w:r></w:p>\n  "})
        EXPECT_NE(datos.find(trozo), std::string::npos) << trozo;
    }
  }
}

TEST_F(Ejecucion, LaMismaEntradaDaElMismoContenido) {
  const auto entrada = presupuesto();
  limpiar::limpiar(entrada, tmp / "a.docx", util::cfg_ejecucion(), V);
  limpiar::limpiar(entrada, tmp / "b.docx", util::cfg_ejecucion(), V);
  // Compares entry names and unpacked contents, not the two files byte by byte, so what the
  // container itself records about each entry is left out of the promise.
  const auto nombres = nucleo::paquete::entradas(tmp / "a.docx");
  ASSERT_EQ(nombres, nucleo::paquete::entradas(tmp / "b.docx"));
  for (const auto& n : nombres)
    if (n.back() != '/') {
      EXPECT_EQ(util::parte(tmp / "a.docx", n), util::parte(tmp / "b.docx", n)) << n;
    }
}

// The working folders of runs that no longer run go at the next run, with the output a killed
// run had reserved (while it is still the empty reservation); a running one's stays.
TEST_F(Ejecucion, LasCarpetasDeTrabajoDeEjecucionesMuertasSeRecogen) {
  const auto entrada = presupuesto();
  // Writes the note a run leaves in its working folder: the path of the reserved output on one
  // line, then the identity of that file. The identity is taken at the moment of the call, so the
  // reservation has to exist by then, and what is done to the file afterwards is what tells a
  // finished copy from a bare reservation.
  const auto nota = [](const fs::path& carpeta, const fs::path& reserva) {
    util::escribe_bytes(carpeta / "reserva", reserva.string() + "\n" + ficheros::identidad(reserva));
  };
  // Killed while unpacking: its lock file there, nobody holding it.
  const auto muerta = sistema.ruta() / (std::string(ficheros::PREFIJO_TRABAJO) + "muerta");
  util::escribe_bytes(muerta / ".cerrojo", "");
  util::escribe_bytes(muerta / "Oferta 412 - LIMPIO.docx.parts/word/document.xml", "<roto");
  const auto reservada = tmp / "Oferta 412 - LIMPIO.docx";
  util::escribe_bytes(reservada, "");
  // A half-written copy beside the output, named after it with sixteen hex digits and .tmp. The
  // list of names checked after the run has no place for it, so it has to be collected along with
  // the reservation.
  util::escribe_bytes(tmp / "Oferta 412 - LIMPIO.docx.0123456789abcdef.tmp", "PK a medias");
  nota(muerta, reservada);
  // Killed after its copy was in place: the copy stays.
  const auto acabada = sistema.ruta() / (std::string(ficheros::PREFIJO_TRABAJO) + "acabada");
  util::escribe_bytes(acabada / ".cerrojo", "");
  const auto copia = tmp / "Otra - LIMPIO.docx";
  util::escribe_bytes(copia, "");
  nota(acabada, copia);
  // Written after the note, so the file no longer is the empty reservation the note describes.
  // Deleting it would destroy a finished document.
  util::escribe_bytes(copia, "una copia terminada");
  // Killed before its lock file: taken for dead only once it is a minute old.
  const auto nueva = sistema.ruta() / (std::string(ficheros::PREFIJO_TRABAJO) + "nueva");
  const auto vieja = sistema.ruta() / (std::string(ficheros::PREFIJO_TRABAJO) + "vieja");
  // Neither of these two folders has a lock file; they differ only in age. The new one may belong
  // to a run that has just started and not yet locked it, so it has to stay, while the one set
  // five minutes back has to go.
  fs::create_directories(nueva);
  fs::create_directories(vieja);
  envejece(vieja);
  {
    // Lives until the end of the block and holds its lock meanwhile, as a second run at work
    // would. Its folder must survive the collection with its content, and disappears when the
    // object is destroyed.
    ficheros::CarpetaTrabajo viva;  // a run going on meanwhile
    util::escribe_bytes(viva.ruta() / "parte.xml", "<a/>");

    const auto [r, c] = limpiar::procesa(entrada, CFG, V);
    // The dead run's reservation went first: the first name is free again.
    EXPECT_EQ(r, reservada);
    EXPECT_NE(util::parte(r, "word/document.xml").find("Productos y Servicios"), std::string::npos);
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::vector<std::string>{"Oferta 412 - LIMPIO.docx", "Oferta 412.docx",
                                                                   "Otra - LIMPIO.docx"}));
    EXPECT_EQ(util::lee_bytes(copia), "una copia terminada");
    // The name of the live folder is not known beforehand and may sort before or after "nueva", so
    // the expected list is sorted just as trabajos() sorts its own.
    std::vector<std::string> quedan = {viva.ruta().filename().string(), nueva.filename().string()};
    std::sort(quedan.begin(), quedan.end());
    EXPECT_EQ(sistema.trabajos(), quedan);
    EXPECT_TRUE(fs::exists(viva.ruta() / "parte.xml"));
  }
  // The live folder went with its object. The new one is still less than a minute old, so it
  // remains.
  EXPECT_EQ(sistema.trabajos(), std::vector<std::string>{nueva.filename().string()});
}

// The main part is the one the working folder ends up holding, however the package names it.
TEST_F(Ejecucion, LaParteQueSeLimpiaEsLaQueQuedaEnLaCarpeta) {
  const std::string doc = fixtures::documento_xml();
  auto marcado = [&](const char* marca) {
    std::string d = doc;
    // "<w:body>" has 8 characters, so the marked paragraph becomes the first one of the body. The
    // rest of the quote stays, including the price block that shows whether a part was cleaned.
    d.insert(d.find("<w:body>") + 8, std::string("<w:p><w:r><w:t>") + marca + "</w:t></w:r></w:p>");
    return d;
  };
  std::string rels_otra = fixtures::relaciones_paquete_xml();
  // 17 is the length of "word/document.xml". This makes a second set of package relationships that
  // names another main part.
  rels_otra.replace(rels_otra.find("word/document.xml"), 17, "word/principal.xml");
  const std::string limpiado = "Descuento de concesionario";  // the price block the run takes out
  struct Caso {
    const char* nombre;
    std::vector<util::EntradaCruda> extra;  // after the quote's own entries, its main part left out
    std::string limpia;                     // the entry the run cleaned, marked "SEGUNDA"
    std::string intacta;                    // an entry it left as it was, if any
  };
  // Unpacking a repeated name leaves the last one on disk, and the cleaning must follow that. In
  // the third case the second _rels/.rels replaces the first and names word/principal.xml, so that
  // part loses its price block while word/document.xml, still in the package, keeps it.
  const std::vector<Caso> casos = {
      {"repetida: la última pisa a la primera",
       {{"word/document.xml", marcado("PRIMERA")}, {"word/document.xml", marcado("SEGUNDA")}},
       "word/document.xml", ""},
      {"con una barra delante", {{"/word/document.xml", marcado("SEGUNDA")}}, "/word/document.xml", ""},
      {"relaciones repetidas: las últimas nombran otra",
       {{"word/document.xml", marcado("PRIMERA")}, {"word/principal.xml", marcado("SEGUNDA")}, {"_rels/.rels", rels_otra}},
       "word/principal.xml", "word/document.xml"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    std::vector<util::EntradaCruda> entradas;
    for (auto& e : crudas(fixtures::entradas_presupuesto()))
      if (e.nombre != "word/document.xml") entradas.push_back(e);
    entradas.insert(entradas.end(), caso.extra.begin(), caso.extra.end());
    // A folder for each case, because the inputs share a name and the copy of an earlier case
    // would push the next one to a number.
    util::CarpetaTemporal dir;
    const auto entrada = dir / "Oferta.docx";
    util::escribe_bytes(entrada, util::zip_crudo(entradas));
    const auto [salida, c] = limpiar::procesa(entrada, CFG, V);
    const std::string limpio = util::parte(salida, caso.limpia);
    EXPECT_NE(limpio.find("SEGUNDA"), std::string::npos);
    EXPECT_EQ(limpio.find("PRIMERA"), std::string::npos);
    EXPECT_EQ(limpio.find(limpiado), std::string::npos);
    if (!caso.intacta.empty()) {
      EXPECT_NE(util::parte(salida, caso.intacta).find(limpiado), std::string::npos);
    }
  }
}

TEST_F(Ejecucion, LasEntradasQueSubenConPuntosSeQuedanDentro) {
  auto entradas = crudas(fixtures::entradas_presupuesto());
  entradas.push_back({"../../fuera.xml", "<fuera/>"});
  entradas.push_back({"word/../../../lejos.bin", "lejos"});
  entradas.push_back({"/absoluta.xml", "<abs/>"});
  // Two levels deep so that a name climbing two levels from the input's folder would still land
  // under tmp, where the walk below finds it. "word/../../../lejos.bin" goes down one and up
  // three, so it also climbs two.
  const auto dir = tmp / "a" / "b";
  fs::create_directories(dir);
  const auto entrada = dir / "Oferta.docx";
  util::escribe_bytes(entrada, util::zip_crudo(entradas));

  const auto [salida, c] = limpiar::procesa(entrada, CFG, V);

  for (const auto& e : fs::recursive_directory_iterator(tmp.ruta()))
    EXPECT_TRUE(e.path() == entrada || e.path() == salida || fs::is_directory(e.path()))
        << "escrito fuera de la carpeta de trabajo: " << e.path();
  // The names go into the copy as the input wrote them, dots and leading slash included, although
  // the files were kept inside the working folder while unpacked. The contents are then read back
  // by those same names.
  EXPECT_EQ(nucleo::paquete::entradas(salida), nucleo::paquete::entradas(entrada));
  EXPECT_EQ(util::parte(salida, "../../fuera.xml"), "<fuera/>");
  EXPECT_EQ(util::parte(salida, "word/../../../lejos.bin"), "lejos");
  EXPECT_EQ(util::parte(salida, "/absoluta.xml"), "<abs/>");
}

TEST_F(Ejecucion, SinAjustesNiCabeceraNiPie) {
  fixtures::OpcionesPresupuesto o;
  o.ajustes = o.cabecera = o.pie = false;
  const auto entrada = presupuesto(o);
  const auto [salida, c] = limpiar::procesa(entrada, CFG, V);
  // Equal lists mean that the run does not add the settings, header or footer that the input
  // lacks.
  EXPECT_EQ(nucleo::paquete::entradas(salida), nucleo::paquete::entradas(entrada));
  const auto h = linter::revisa(salida);
  EXPECT_TRUE(h.empty()) << util::une(h);
}

// Only word/document.xml, word/settings.xml and the header and footer parts are ever parsed;
// the part patterns are matched from the start of the entry name.
TEST_F(Ejecucion, QuePartesSeAnalizan) {
  // A part name needs digits right after "footer" or "header": "word/footer.xml" and
  // "word/footerA.xml" are left alone. Nothing is asked of what follows, so "word/footer1.xml.bak"
  // is analysed too, and a folder in front of "word/" rules the name out.
  struct Caso {
    std::string nombre;
    bool se_analiza;
  } casos[] = {
      {"word/footer.xml", false},           {"word/footerA.xml", false},       {"customXml/word/footer1.xml", false},
      {"word/media/footer1.xml", false},    {"word/glossary/document.xml", false}, {"word/header.xml", false},
      {"word/footer2.xml", true},           {"word/footer12.xml", true},       {"word/header3.xml", true},
      {"word/footer1.xml.bak", true},
  };
  fixtures::OpcionesPresupuesto o;
  o.pie = false;
  for (const auto& c : casos) {
    CarpetaTemporal aqui;
    // The broken XML is the probe: a part that gets parsed makes the run fail, and one that does
    // not is copied through unchanged.
    o.entradas_extra = {{c.nombre, "<w:ftr><w:p>roto"}};
    const auto entrada = aqui / "Oferta.docx";
    fixtures::escribe_presupuesto(entrada, o);
    const auto salida = aqui / "salida.docx";
    if (c.se_analiza) {
      try {
        limpiar::limpiar(entrada, salida, util::cfg_ejecucion(), V);
        // ADD_FAILURE records the failure and goes on, so reaching this line means the run
        // accepted a part it should have parsed and refused.
        ADD_FAILURE() << c.nombre << " mal formado y no falló";
      } catch (const nucleo::Error& e) {
        EXPECT_TRUE(util::mensaje_espanol(e.what())) << c.nombre << ": " << e.what();
      }
      EXPECT_FALSE(fs::exists(salida)) << c.nombre;
    } else {
      limpiar::limpiar(entrada, salida, util::cfg_ejecucion(), V);
      EXPECT_EQ(util::parte(salida, c.nombre), "<w:ftr><w:p>roto") << c.nombre;
    }
  }
}

// ---- per-run keys (seen through the cells, names and footer they end up in) -----------------

class ClavesPorEjecucion : public Ejecucion {
 protected:
  struct Salida {
    std::vector<std::vector<std::string>> vendedor_fecha;  // the seller and date table
    std::string documento, pie;
  };
  Salida limpia(const Json& cfg) {
    const auto entrada = presupuesto();
    // A copy taken before the run, to compare afterwards. The keys worked out for a run, such as
    // the date, must not end up in the configuration of the caller, who may use it for the next
    // document.
    const Json copia = cfg;
    const auto [salida, c] = limpiar::procesa(entrada, cfg, V);
    EXPECT_EQ(cfg, copia) << "procesa cambió la configuración del llamador";
    // Both parts are read now because the output is deleted before returning; s keeps their text,
    // not the file.
    Salida s{{}, util::parte(salida, "word/document.xml"), util::parte(salida, "word/footer1.xml")};
    auto doc = xml::Documento::de_bytes(s.documento);
    for (auto tbl : xml::descendientes(doc.raiz(), limpiar::q("tbl"))) {
      auto celdas = limpiar::cells_text(tbl);
      // The table is found by its content and not by its position: its first cell begins with
      // "Vendedor". If the document had none, vendedor_fecha would stay empty, which is why the
      // tests assert its three rows before indexing.
      if (!celdas.empty() && texto::empieza(celdas[0][0], "Vendedor")) s.vendedor_fecha = celdas;
    }
    // Frees the first output name, so a test that calls this several times gets the same name in
    // each round instead of (2), (3) and so on.
    fs::remove(salida);
    return s;
  }
};

TEST_F(ClavesPorEjecucion, FechaDadaYComercialDetectado) {
  const auto s = limpia({{"logo_cm", 3.5}, {"fecha", "15-03-2025"}, {"comerciales", {{"J. Pérez", "Juan Pérez García"}}}});
  ASSERT_EQ(s.vendedor_fecha.size(), 3u);
  EXPECT_EQ(s.vendedor_fecha[0][1], "Juan Pérez García");
  EXPECT_EQ(s.vendedor_fecha[1][1], "15-03-2025");
  // One date in two forms: the table keeps the hyphens as given, 15-03-2025, and the footer gets
  // slashes, 15/03/2025.
  EXPECT_NE(s.pie.find("15/03/2025"), std::string::npos);
  EXPECT_NE(s.documento.find("Juan Pérez García"), std::string::npos);
}

TEST_F(ClavesPorEjecucion, FechaVaciaEsHoy) {
  for (const Json& fecha : {Json(""), Json()}) {
    Json cfg = {{"logo_cm", 3.5}};
    // A null Json in the list stands for leaving the key out of the configuration altogether, not
    // for a key with a null value.
    if (!fecha.is_null()) cfg["fecha"] = fecha;
    const auto s = limpia(cfg);
    ASSERT_EQ(s.vendedor_fecha.size(), 3u);
    EXPECT_EQ(s.vendedor_fecha[1][1], hoy("%d-%m-%Y")) << fecha.dump();
    EXPECT_NE(s.pie.find(hoy("%d/%m/%Y")), std::string::npos) << fecha.dump();
  }
}

TEST_F(ClavesPorEjecucion, FechaSinGuionesSeUsaTalCual) {
  const auto s = limpia({{"logo_cm", 3.5}, {"fecha", "15.03.2025"}});
  ASSERT_EQ(s.vendedor_fecha.size(), 3u);
  EXPECT_EQ(s.vendedor_fecha[1][1], "15.03.2025");
  // With no hyphens there is nothing to turn into slashes, so the footer carries the same text as
  // the table.
  EXPECT_NE(s.pie.find("15.03.2025"), std::string::npos);
}

TEST_F(ClavesPorEjecucion, SinComercialONombreLargoVacio) {
  for (const Json& comerciales : {Json(), Json::object(), Json{{"M. Soler", "Marta Soler"}}, Json{{"J. Pérez", ""}}}) {
    Json cfg = {{"logo_cm", 3.5}, {"fecha", "15-03-2025"}};
    if (!comerciales.is_null()) cfg["comerciales"] = comerciales;
    const auto s = limpia(cfg);
    ASSERT_EQ(s.vendedor_fecha.size(), 3u) << comerciales.dump();
    EXPECT_EQ(s.vendedor_fecha[0][1], "") << comerciales.dump();
    EXPECT_EQ(s.vendedor_fecha[1][1], "15-03-2025") << comerciales.dump();
    // The list knows "M. Soler", who is not the seller in this quote, so her long name must not
    // appear just because it is there.
    EXPECT_EQ(s.documento.find("Marta Soler"), std::string::npos);
    EXPECT_NE(s.documento.find("Pérez"), std::string::npos);
  }
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(Ejecucion, EntradasMalasDanUnErrorEnEspanolYNingunaSalida) {
  const auto bueno = fixtures::entradas_presupuesto();
  // Rebuilds the good package without one entry. cambia, below, hands the matching entries to f
  // instead; a name that matches none gives back the good package as it was, so a mistyped name
  // would make a case fail for not being refused.
  auto sin = [&](const std::string& fuera) {
    std::vector<util::EntradaCruda> v;
    for (const auto& [n, d] : bueno)
      if (n != fuera) v.push_back({n, d});
    return util::zip_crudo(v);
  };
  auto cambia = [&](const std::string& nombre, std::function<void(util::EntradaCruda&)> f) {
    auto v = crudas(bueno);
    for (auto& e : v)
      if (e.nombre == nombre) f(e);
    return util::zip_crudo(v);
  };
  // A ZIP keeps its directory at the end, so the case that keeps the first two thirds of these
  // bytes loses it even though the first entries are whole.
  const std::string zip_bueno = util::zip_crudo(crudas(bueno));
  // Besides packages that cannot be opened there are sound ones with a bad main part. For the
  // invalid UTF-8 a single byte E9 replaces the two of "é": it announces a sequence of three
  // bytes, and the "r" after it cannot continue one.
  struct Caso {
    const char* nombre;
    std::string bytes;
  } casos[] = {
      {"vacío", ""},
      {"no es un ZIP", "PK esto no es un paquete de Word, es texto.\n"},
      {"truncado", zip_bueno.substr(0, zip_bueno.size() * 2 / 3)},
      {"sin word/document.xml", sin("word/document.xml")},
      {"XML mal formado", cambia("word/document.xml", [](auto& e) { e.datos = e.datos.substr(0, e.datos.size() - 40); })},
      {"UTF-8 inválido", cambia("word/document.xml", [](auto& e) { texto::reemplaza_todo(e.datos, "Pérez", "P\xe9rez"); })},
      {"DOCTYPE", cambia("word/document.xml",
                         [](auto& e) {
                           texto::reemplaza_todo(e.datos, "<w:document", "<!DOCTYPE w:document [<!ENTITY x \"y\">]><w:document");
                         })},
      {"entrada cifrada", cambia("word/media/image1.png", [](auto& e) { e.cifrada = true; })},
      {"CRC erróneo", cambia("word/document.xml", [](auto& e) { e.crc_erroneo = true; })},
  };
  for (const auto& c : casos) {
    // Each input in a folder of its own: whatever the refusal leaves beside it shows.
    CarpetaTemporal aqui;
    const auto entrada = aqui / "Oferta.docx";
    util::escribe_bytes(entrada, c.bytes);
    const auto salida = aqui / "Oferta - LIMPIO.docx";
    // Bad input has to end in nucleo::Error with a Spanish message, which is what a user gets to
    // read. Another exception type counts as a failure of the test even though it also stops the
    // run.
    try {
      limpiar::procesa(entrada, CFG, V);
      ADD_FAILURE() << c.nombre << ": no falló";
    } catch (const nucleo::Error& e) {
      EXPECT_TRUE(util::mensaje_espanol(e.what())) << c.nombre << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.nombre << ": falló con otra excepción: " << e.what();
    }
    EXPECT_EQ(util::lee_bytes(entrada), c.bytes) << c.nombre;
    // Also proves that a refused run takes back the name it had reserved for the output: an empty
    // file left behind would show in this list.
    EXPECT_EQ(nombres_en(aqui.ruta()), std::vector<std::string>{"Oferta.docx"}) << c.nombre << ": sobra algo al lado";
    EXPECT_EQ(sistema.trabajos(), std::vector<std::string>{}) << c.nombre << ": queda la carpeta de trabajo";
  }
}

#ifndef _WIN32
// quillora-cli killed in the middle of a cleaning leaves its working folder and its reservation;
// the next start removes both, and its copy takes the first name.
TEST_F(Ejecucion, UnaLimpiezaMatadaAMitadNoDejaNadaTrasElSiguienteArranque) {
  // A quote with 64 MB of photo that nothing compresses: unpacking it takes a while.
  auto e = fixtures::entradas_presupuesto();
  std::string foto(64u << 20, '\0');
  // A fixed seed gives the same bytes in each run of the test. Random data does not shrink under
  // DEFLATE, so the photo stays large in the package as well.
  std::mt19937_64 azar(7);
  // Fills eight bytes at a time: 64 MB is 67,108,864 bytes, a multiple of 8, so 8,388,608 steps
  // cover it with no tail left.
  for (size_t i = 0; i + 8 <= foto.size(); i += 8) {
    const auto n = azar();
    std::memcpy(&foto[i], &n, 8);
  }
  std::vector<util::EntradaCruda> v = crudas(e);
  v.push_back({"word/media/image9.jpeg", std::move(foto)});
  const auto entrada = crudo(v, "Oferta grande.docx");
  CarpetaTemporal datos;
  util::pon_entorno("XDG_CONFIG_HOME", datos.ruta().string());
  const std::string cli = std::string(QUILLORA_BINARIOS) + "/quillora-cli";
  auto lanza = [&] {
    std::vector<std::string> args = {cli, "limpiar", entrada.string()};
    // These pointers lead into the strings of args, so args has to live and stay unchanged until
    // posix_spawn returns. The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acc;
    posix_spawn_file_actions_init(&acc);
    posix_spawn_file_actions_addopen(&acc, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acc, 2, "/dev/null", O_WRONLY, 0);
    // Stays at -1 if the launch fails, so the caller can tell. The check on posix_spawn below is
    // not a fatal one because a fatal assertion cannot return from a lambda that gives back a
    // value.
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &acc, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&acc);
    return pid;
  };
  auto espera = [](pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return st;
  };

  // Killed once the photo is being unpacked.
  const pid_t pid = lanza();
  // Has to come before the kill: with a pid of -1, kill would send SIGKILL to every process this
  // user may signal.
  ASSERT_GT(pid, 0);
  bool a_mitad = false;
  // Looks every 200 microseconds, because the photo's file exists only for a short while before
  // the run moves on, and gives up after 60 seconds so that a run that never unpacks does not hang
  // the test.
  for (auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !a_mitad && std::chrono::steady_clock::now() < fin;) {
    for (const auto& t : sistema.trabajos())
      if (fs::exists(sistema.ruta() / t / "Oferta grande - LIMPIO.docx.parts/word/media/image9.jpeg")) a_mitad = true;
    if (!a_mitad) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so no cleanup of the program runs. Waiting for the process makes
  // sure that it has ended, and its lock with it, before looking at what it left.
  const int st = espera(pid);
  // Removed before the fatal checks below, which would leave the test with the variable still set.
  util::quita_entorno("XDG_CONFIG_HOME");
  ASSERT_TRUE(a_mitad) << "la limpieza no llegó a desempaquetar";
  ASSERT_TRUE(WIFSIGNALED(st)) << "terminó antes de matarla";
  EXPECT_EQ(sistema.trabajos().size(), 1u);
  EXPECT_EQ(nombres_en(tmp.ruta()), (std::vector<std::string>{"Oferta grande - LIMPIO.docx", "Oferta grande.docx"}));
  EXPECT_EQ(fs::file_size(tmp / "Oferta grande - LIMPIO.docx"), 0u);  // the reservation alone

  util::pon_entorno("XDG_CONFIG_HOME", datos.ruta().string());
  // A single launch has to do both things: collect what the killed run left and complete the
  // cleaning of the same input.
  const int st2 = espera(lanza());
  util::quita_entorno("XDG_CONFIG_HOME");
  ASSERT_TRUE(WIFEXITED(st2) && WEXITSTATUS(st2) == 0);
  EXPECT_EQ(sistema.trabajos(), std::vector<std::string>{});
  // The copy has no number, so the empty reservation was removed before the name was chosen. The
  // comparison of entries that follows shows that the file is now a whole package.
  EXPECT_EQ(nombres_en(tmp.ruta()), (std::vector<std::string>{"Oferta grande - LIMPIO.docx", "Oferta grande.docx"}));
  EXPECT_EQ(paquete::entradas(tmp / "Oferta grande - LIMPIO.docx"), paquete::entradas(entrada));
}
#endif

// A file that cannot be written ends the run with the operating system's error.
TEST_F(Ejecucion, UnFalloAlEscribirCortaLaEjecucion) {
  // The failure hooks belong to the whole process, so one left in place would break the writes of
  // later tests. Each round removes them itself; this guard covers leaving the test by another
  // way.
  struct SinFallos {
    ~SinFallos() { ficheros::quita_fallos(); }
  } limpia;
  struct Caso {
    const char* nombre;
    // Returns true to let a write go ahead and false to make it fail.  In the second case
    // document.xml is refused only when it already exists, so unpacking it works and rewriting it
    // fails.
    std::function<bool(const fs::path&)> escribir;
  } casos[] = {
      {"al extraer", [](const fs::path& p) { return p.filename() != "styles.xml"; }},
      {"al reescribir word/document.xml",
       [](const fs::path& p) { return !(p.filename() == "document.xml" && fs::exists(p)); }},
      {"al crear la salida", [](const fs::path& p) { return p.extension() != ".docx" || p.filename() == "Oferta.docx"; }},
  };
  for (const auto& c : casos) {
    CarpetaTemporal aqui;
    const auto entrada = aqui / "Oferta.docx";
    fixtures::escribe_presupuesto(entrada);
    const auto antes = util::lee_bytes(entrada);
    const auto salida = aqui / "salida.docx";
    // Set after the fixture has written the input and removed before the checks, so only the run
    // itself meets the failure.
    ficheros::pon_fallos({c.escribir, nullptr});
    EXPECT_THROW(limpiar::limpiar(entrada, salida, util::cfg_ejecucion(), V), std::system_error) << c.nombre;
    ficheros::quita_fallos();
    EXPECT_EQ(util::lee_bytes(entrada), antes) << c.nombre;
    EXPECT_FALSE(fs::exists(salida)) << c.nombre;
  }
}

TEST_F(Ejecucion, UnaEntradaQueNoExisteNoDejaSalida) {
  EXPECT_ANY_THROW(limpiar::procesa(tmp / "no-existe.docx", CFG, V));
  EXPECT_FALSE(fs::exists(tmp / "no-existe - LIMPIO.docx"));
}

// A cleaned copy that Word holds open (it shares reading only) cannot be replaced: the run
// fails with an error that says access was refused, which the bridge turns into its Word
// message, and the copy Word shows stays as it was. Only Windows stops a write for an open file.
TEST_F(Ejecucion, UnaCopiaAbiertaEnWordNoSeSustituye) {
#ifndef _WIN32
  GTEST_SKIP() << "solo Windows: aquí un fichero abierto no impide sustituirlo";
#else
  const auto entrada = presupuesto();
  // The output path is fixed and already taken, and is given to limpiar::limpiar directly: procesa
  // would avoid the open copy by choosing the next number.
  const auto salida = tmp / "Oferta 412 - LIMPIO.docx";
  util::escribe_bytes(salida, "la copia que Word tiene abierta");
  HANDLE word = CreateFileW(salida.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(word, INVALID_HANDLE_VALUE);
  try {
    limpiar::limpiar(entrada, salida, util::cfg_ejecucion(), V);
    ADD_FAILURE() << "no falló";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(ficheros::acceso_negado(e.code())) << e.what();
  }
  // The handle does not share deletion, so while it is open Windows would not let the test's
  // folder be removed at the end.
  CloseHandle(word);
  EXPECT_EQ(util::lee_bytes(salida), "la copia que Word tiene abierta");
#endif
}

}  // namespace

// ---- hostile packages -------------------------------------------------------------------------

namespace hostiles {

struct Caso {
  const char* nombre;
  std::string bytes;
  std::string mensaje;  // the refusal; empty: a sound cleaning
};

// Whatever a name asks for, only these may hold: a refusal in Spanish or a copy with the same
// entries, each with its bytes unless a pass rewrote it; nothing written outside the run's own
// folders, no link, the input untouched, and when it ends nothing beside the input but the
// copy, nor any working folder. The analysis, learning and the harvest read the same bytes.
void comprueba(const Caso& c) {
  SCOPED_TRACE(c.nombre);
  // Created before aqui, so aqui lands inside this temporary folder. That is why the check for
  // leftovers there has to allow names beginning with "quillora-prueba".
  TemporalPropio sistema;
  CarpetaTemporal aqui;
  // One level below aqui, so that something written beside or above the input's folder still falls
  // within the walk and is reported as being outside.
  const fs::path carpeta = aqui / "ofertas";
  fs::create_directories(carpeta);
  const fs::path entrada = carpeta / "Oferta.docx";
  util::escribe_bytes(entrada, c.bytes);
  const fs::path salida = carpeta / "Oferta - LIMPIO.docx";

  std::string error;
  try {
    limpiar::procesa(entrada, CFG, V);
  } catch (const nucleo::Error& e) {
    error = e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "otra excepción: " << e.what();
    // Marks the run as failed, so that the comparison of the copy further down is skipped when
    // there may be no copy to read.
    error = "?";
  }
  if (c.mensaje.empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.mensaje), std::string::npos) << error;
    EXPECT_TRUE(util::mensaje_espanol(error)) << error;
  }
  EXPECT_EQ(util::lee_bytes(entrada), c.bytes);
  // The walk does not follow symbolic links by default, so a link would be listed as itself and
  // caught by the first check.
  for (const auto& e : fs::recursive_directory_iterator(aqui.ruta())) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
    EXPECT_EQ(e.path().string().rfind(carpeta.string(), 0), 0u) << "fuera: " << e.path();
  }
  for (const auto& e : fs::directory_iterator(carpeta)) {
    const std::string n = e.path().filename().string();
    // The copy is allowed only when the run succeeded; after a refusal the input has to be alone.
    const bool esperado = n == "Oferta.docx" || (error.empty() && n == salida.filename().string());
    EXPECT_TRUE(esperado) << "sobra " << n;
  }
  for (const auto& e : fs::directory_iterator(sistema.ruta())) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(n.rfind("quillora-prueba", 0), 0u) << "sobra en la carpeta temporal: " << n;  // CarpetaTemporal's
  }
  if (error.empty()) {
    std::vector<std::string> nombres;
    for (const auto& n : paquete::entradas(entrada))
      if (std::find(nombres.begin(), nombres.end(), n) == nombres.end()) nombres.push_back(n);
    ASSERT_EQ(paquete::entradas(salida), nombres);
    // Names containing ".xml" are left out because a pass may have rewritten them. The search is
    // anywhere in the name, so relationship files such as document.xml.rels are left out too.
    for (const auto& n : nombres)
      if (n.find(".xml") == std::string::npos && n.back() != '/')
        EXPECT_EQ(paquete::lee_entrada(salida, n), paquete::lee_entrada(entrada, n)) << n;
  }

  // The same bytes through the analysis (a message or a result), learning and the harvest.
  try {
    limpiar::analiza(entrada);
  } catch (const nucleo::Error& e) {
    EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "análisis: otra excepción: " << e.what();
  }
  try {
    vocabulario::vocab_de_docx({entrada});
  } catch (const nucleo::Error& e) {
    EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "aprender: otra excepción: " << e.what();
  }
  // Stricter than the calls above: looking for unknown words must not throw even on a package the
  // cleaning refuses.
  EXPECT_NO_THROW(vocabulario::tokens_desconocidos(entrada, V));
  // Learning from the folder that holds it, with a data folder of its own.
  util::pon_entorno("XDG_CONFIG_HOME", ficheros::texto_de(aqui / "datos"));
  try {
    // The folder may hold the cleaned copy as well as the input, hence at least one and not
    // exactly one. This comes after the walk over aqui, which would report the data folder created
    // here as being outside "ofertas".
    EXPECT_GE(vocabulario::aprende(carpeta)["documentos"].get<long>(), 1);
  } catch (const nucleo::Error& e) {
    EXPECT_TRUE(util::mensaje_espanol(e.what())) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "aprender de la carpeta: otra excepción: " << e.what();
  }
  EXPECT_EQ(util::lee_bytes(entrada), c.bytes);
}

// The data folder of the learning above, put back as it was.
struct EntornoDatos {
  // comprueba sets XDG_CONFIG_HOME for each case and does not restore it, so one of these has to
  // outlive the whole loop. APPDATA is removed for the same time.
  EntornoDatos() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) antes = v;
    if (const char* v = std::getenv("APPDATA")) appdata = v;
    util::quita_entorno("APPDATA");
  }
  ~EntornoDatos() {
    if (antes) util::pon_entorno("XDG_CONFIG_HOME", *antes);
    else util::quita_entorno("XDG_CONFIG_HOME");
    // Needs no else: the constructor removed APPDATA, so if it was unset before it already is now.
    if (appdata) util::pon_entorno("APPDATA", *appdata);
  }
  std::optional<std::string> antes, appdata;
};

std::string con(const std::string& documento, const std::string& antes_de, const std::string& relleno) {
  std::string d = documento;
  // Searches from the end, so the filling goes before the last occurrence, just inside the closing
  // tag. The text has to be there: insert throws std::out_of_range if nothing is found.
  d.insert(d.rfind(antes_de), relleno);
  return d;
}

std::string repite(std::string_view s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// A compound file (the container of old .doc files and of password-protected packages) whose
// directory names `flujo`.
std::string compuesto(std::u16string_view flujo) {
  std::string b("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // The name of the stream begins at byte 1536 (512 + 1024), with zeros between it and the eight
  // bytes of signature.
  b.resize(512 + 1024, '\0');
  // Writes UTF-16 with the low byte first: u'E' (0x45) becomes the bytes 45 00.
  for (char16_t c : flujo) b += {char(c & 0xFF), char(c >> 8)};
  b.resize(4096, '\0');
  return b;
}

}  // namespace hostiles

TEST_F(Ejecucion, PaquetesHostiles) {
  hostiles::EntornoDatos entorno;
  const auto bueno = fixtures::entradas_presupuesto();
  const std::string doc = fixtures::documento_xml();
  auto cambia = [&](const std::string& nombre, std::function<void(util::EntradaCruda&)> f) {
    auto v = crudas(bueno);
    for (auto& e : v)
      if (e.nombre == nombre) f(e);
    return util::zip_crudo(v);
  };
  auto con_entrada = [&](util::EntradaCruda extra) {
    auto v = crudas(bueno);
    v.push_back(std::move(extra));
    return util::zip_crudo(v);
  };
  // Takes the text by value and moves it into the entry, so tens of megabytes are not copied
  // again. Compressing it makes the package small on disk, so the limit must act on the unpacked
  // size and not on that of the file.
  auto documento = [&](std::string nuevo) {
    return cambia("word/document.xml", [&](auto& e) {
      e.datos = std::move(nuevo);
      e.deflate = true;
    });
  };
  const std::string zip_bueno = util::zip_crudo(crudas(bueno));
  const std::string GRANDE = "el documento es demasiado grande";
  const std::string NO_ES_WORD = paquete::NO_ES_WORD, CHOCA = "choca con otra parte";
  std::vector<util::EntradaCruda> muchas = crudas(bueno);
  // The added entries are empty, so the number of entries is the only thing about them that can be
  // too large.
  for (int i = 0; i < 6000; ++i) muchas.push_back({"word/media/x" + std::to_string(i) + ".bin", ""});
  // 100,000 opening tags followed by as many closing ones: well-formed and only 1,100,000 bytes,
  // so it is the depth that has to be refused, before a recursive walk runs out of stack.
  std::string anidado = hostiles::repite("<w:p>", 100000) + hostiles::repite("</w:p>", 100000);

  const hostiles::Caso casos[] = {
      // bombs
      {"una entrada que dice inflarse a 300 MB",
       cambia("word/document.xml", [](auto& e) { e.tamano_declarado = 300u << 20; }), GRANDE},
      {"document.xml de 40 MB", documento(hostiles::con(doc, "</w:body>", std::string(40u << 20, ' '))), GRANDE},
      {"una entrada que infla más de lo que declara",
       cambia("word/document.xml",
              [&](auto& e) {
                e.datos = hostiles::con(doc, "</w:body>", std::string(40u << 20, ' '));
                e.deflate = true;
                // Small next to the 41,943,040 spaces that really come out. A limit that went by
                // the declared size alone would let this one through.
                e.tamano_declarado = 100000;
              }),
       "el documento"},
      {"un medio que dice inflarse a 300 MB", [&] {
         util::EntradaCruda e{"word/media/relleno.bin", "x"};
         // The entry holds one byte and declares 314,572,800. No pass rewrites a media file, yet
         // it has to count towards the limit.
         e.tamano_declarado = 300u << 20;
         return con_entrada(e);
       }(), GRANDE},
      {"6 000 entradas", util::zip_crudo(muchas), GRANDE},
      // XML
      {"XML anidado 100 000 niveles", documento(hostiles::con(doc, "</w:body>", anidado)), GRANDE},
      {"un atributo de 20 MB",
       documento(hostiles::con(doc, "</w:body>", "<w:p w:rsidR=\"" + std::string(20u << 20, 'A') + "\"/>")), GRANDE},
      {"un texto de 20 MB",
       documento(hostiles::con(doc, "</w:body>", "<w:p><w:r><w:t>" + std::string(20u << 20, 'a') + "</w:t></w:r></w:p>")),
       GRANDE},
      {"un texto de 20 MB en CDATA",
       documento(hostiles::con(doc, "</w:body>", "<w:p><w:r><w:t><![CDATA[" + std::string(20u << 20, 'a') + "]]></w:t></w:r></w:p>")),
       GRANDE},
      {"dos millones de elementos vacíos", documento(hostiles::con(doc, "</w:body>", hostiles::repite("<w:p/>", 2000000))),
       GRANDE},
      {"mil atributos en un elemento",
       documento(hostiles::con(doc, "</w:body>", [] {
         std::string p = "<w:p";
         // The names a0 to a999 are all different, because a repeated attribute would make the XML
         // malformed and the refusal would be for another reason.
         for (int i = 0; i < 1000; ++i) p += " a" + std::to_string(i) + "=\"\"";
         return p + "/>";
       }())),
       GRANDE},
      // not a package, or not a whole one
      {"protegido con contraseña", hostiles::compuesto(u"EncryptedPackage"), "protegido con contraseña"},
      {".doc antiguo con otro nombre", hostiles::compuesto(u"WordDocument"), "guárdalo como"},
      {"vacío", "", "el archivo está vacío"},
      {"cortado a la mitad", zip_bueno.substr(0, zip_bueno.size() / 2), "está cortado"},
      {"un XML suelto", doc, "el archivo es un XML"},
      {"directorio central y cabecera local en desacuerdo",
       cambia("word/styles.xml", [](auto& e) { e.nombre_local = "word/otro.xml"; }), ""},
      // entry names
      {"nombre absoluto", con_entrada({"/etc/quillora-prueba", "x"}), ""},
      {"letra de unidad", con_entrada({"C:/Windows/quillora-prueba.txt", "x"}), ""},
      {"prefijo UNC", con_entrada({"\\\\servidor\\recurso\\quillora.txt", "x"}), ""},
      {"subir con ..", con_entrada({"../../quillora-fuera.txt", "x"}), ""},
      {"subir con .. en medio", con_entrada({"word/../../../quillora-fuera.txt", "x"}), ""},
      {"un NUL en el nombre", con_entrada({std::string("word/a\0b.xml", 12), "x"}), ""},
      {"enlace simbólico", con_entrada({"word/enlace", "/etc/passwd", false, false, false, 0120777}), ""},
      {"enlace simbólico a una carpeta", con_entrada({"word/dentro/", "", false, false, false, 0120777}), ""},
      {"flujo alternativo de NTFS", con_entrada({"word/document.xml:oculto", "x"}), ""},
      {"a:b", con_entrada({"a:b", "x"}), ""},
      // a main part that is no WordprocessingML document, wherever the relationships point
      {"parte principal de otra clase",
       documento("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Presupuesto</p></body></html>"), NO_ES_WORD},
      {"parte principal que es un tema", [&] {
         auto v = crudas(bueno);
         for (auto& e : v)
           if (e.nombre == "_rels/.rels")
             texto::reemplaza_todo(e.datos, "Target=\"word/document.xml\"", "Target=\"theme/theme/themeManager.xml\"");
         // The part the relationships name does exist, so there is no falling back to
         // word/document.xml, which is still in the package. A target that is missing is a
         // different case, tested in LaPartePrincipalSeBuscaEnLasRelaciones.
         v.push_back({"theme/theme/themeManager.xml",
                      "<a:themeManager xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/>"});
         return util::zip_crudo(v);
       }(), NO_ES_WORD},
      {"w:document de otro espacio de nombres",
       documento("<w:document xmlns:w=\"urn:otro\"><w:body><w:p><w:r><w:t>Presupuesto</w:t></w:r></w:p></w:body></w:document>"),
       NO_ES_WORD},
      // one entry, two names: the plain one and its Unicode-path field
      {"nombres cruzados en campos de ruta Unicode", [&] {
         auto v = crudas(bueno);
         v.push_back({"zip-test-additional-file", "1"});
         for (auto& e : v) {
           const std::string otro = e.nombre == "word/document.xml" ? "zip-test-additional-file"
                                    : e.nombre == "zip-test-additional-file" ? "word/document.xml" : "";
           // The field carries a Unicode name and the CRC of the plain name it belongs to; a
           // reader that honours it uses the Unicode name when that CRC agrees. Here the two
           // entries name each other, so one reader would take for the main part what another
           // takes for the extra file.
           if (!otro.empty()) e.extra = util::campo_ruta_unicode(otro, util::crc32(e.nombre));
         }
         return util::zip_crudo(v);
       }(), CHOCA},
      {"un campo de ruta Unicode con otro nombre", cambia("word/styles.xml", [](auto& e) {
         e.extra = util::campo_ruta_unicode("word/estilos.xml", util::crc32(e.nombre));
       }), CHOCA},
      {"un campo de ruta Unicode viejo con otro nombre", cambia("word/styles.xml", [](auto& e) {
         // The CRC is not that of the entry's plain name, so by the field's own rule it is out of
         // date and could be ignored. A different name is refused all the same.
         e.extra = util::campo_ruta_unicode("word/estilos.xml", util::crc32("word/estilos.xml"));
       }), CHOCA},
      {"un campo de ruta Unicode con el mismo nombre", cambia("word/styles.xml", [](auto& e) {
         // The field repeats the plain name, so both kinds of reader agree and the package is
         // cleaned normally.
         e.extra = util::campo_ruta_unicode(e.nombre, util::crc32(e.nombre));
       }), ""},
      // another dialect, cleaned as it comes
      {"ISO Strict", documento("<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p>"
                               "<w:r><w:t>Presupuesto</w:t></w:r></w:p></w:body></w:document>"),
       ""},
  };
  for (const auto& c : casos) hostiles::comprueba(c);
}

// Word Online names its main part word/document2.xml in the package's relationships.
TEST_F(Ejecucion, LaPartePrincipalSeBuscaEnLasRelaciones) {
  // nombre is what the main part is really called and destino what the relationships say, kept
  // apart so that they can differ in form or disagree. The part's own relationships and its
  // content type are renamed along with it: word/document2.xml goes with
  // word/_rels/document2.xml.rels.
  auto con_principal = [](const std::string& nombre, const std::string& destino) {
    fixtures::Entradas e;
    for (auto [n, d] : fixtures::entradas_presupuesto()) {
      if (n == "word/document.xml") n = nombre;
      if (n == "word/_rels/document.xml.rels") n = paquete::relaciones_de(nombre);
      if (n == "_rels/.rels") texto::reemplaza_todo(d, "Target=\"word/document.xml\"", "Target=\"" + destino + "\"");
      if (n == "[Content_Types].xml") texto::reemplaza_todo(d, "/word/document.xml", "/" + nombre);
      e.emplace_back(n, d);
    }
    return e;
  };
  struct Caso {
    const char* nombre;
    fixtures::Entradas entradas;
    std::string principal;  // empty: refused
  } casos[] = {
      {"document2.xml", con_principal("word/document2.xml", "word/document2.xml"), "word/document2.xml"},
      {"destino con barra inicial", con_principal("word/document2.xml", "/word/document2.xml"), "word/document2.xml"},
      {"destino con ./", con_principal("word/main.xml", "./word/main.xml"), "word/main.xml"},
      {"relación a una parte que falta, con word/document.xml",
       [] {
         // The relationships point to a part that is not there while word/document.xml is, so the
         // fallback to the usual name has to find it.
         auto e = fixtures::entradas_presupuesto();
         for (auto& [n, d] : e)
           if (n == "_rels/.rels") texto::reemplaza_todo(d, "Target=\"word/document.xml\"", "Target=\"word/nada.xml\"");
         return e;
       }(),
       "word/document.xml"},
      {"ni relación ni word/document.xml", con_principal("word/otro.xml", "word/nada.xml"), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal aqui;
    const fs::path entrada = aqui / "Oferta.docx";
    paquete::escribe(entrada, c.entradas);
    if (c.principal.empty()) {
      try {
        limpiar::procesa(entrada, CFG, V);
        ADD_FAILURE() << "no falló";
      } catch (const nucleo::Error& e) {
        EXPECT_STREQ(e.what(), "el archivo no es un documento de Word: le falta word/document.xml");
      }
      EXPECT_THROW(limpiar::analiza(entrada), nucleo::Error);
      // Learning takes a list of documents, so one it cannot read adds no words instead of
      // throwing as the analysis does.
      EXPECT_TRUE(vocabulario::vocab_de_docx({entrada}).empty());
      continue;
    }
    EXPECT_EQ(paquete::parte_principal(entrada), c.principal);
    auto [salida, contadores] = limpiar::procesa(entrada, CFG, V);
    EXPECT_EQ(contadores["titulo"], 1);
    EXPECT_NE(util::parte(salida, c.principal).find("Presupuesto Brenvik XT 210"), std::string::npos);
    EXPECT_EQ(limpiar::analiza(entrada)["modelo"], "XT 210");
    EXPECT_GT(vocabulario::vocab_de_docx({entrada}).count("tractor"), 0u);
    // With a single known word, the quote is bound to have others. An empty answer would mean that
    // its text was not found under the unusual part name.
    Vocabulario poco = {{"tractor", 1}};
    EXPECT_FALSE(vocabulario::tokens_desconocidos(entrada, poco).empty());
    // The additions write into the same part and its own relationships.
    const fs::path foto = aqui / "foto.png";
    util::escribe_bytes(foto, fixtures::logo_png());
    // Both additions change the copy in place, one after the other, so the part read afterwards
    // has to show the photo and the used-machine block together.
    EXPECT_EQ(foto::inserta(salida, foto)["foto_insertada"], 1);
    EXPECT_EQ(usado::inserta(salida, "Tractor de 85 CV", "12.000,00")["bloque_usado"], 1);
    const std::string parte = util::parte(salida, c.principal);
    EXPECT_NE(parte.find(std::string(limpiar::NOMBRE_FOTO_PORTADA)), std::string::npos);
    EXPECT_NE(parte.find("12.000,00"), std::string::npos);
    EXPECT_NE(util::parte(salida, paquete::relaciones_de(c.principal)).find("media/image"), std::string::npos);
    // Compared with the input's own findings and not with an empty list, so that what the linter
    // may say about these unusual packages to begin with is not blamed on the run.
    EXPECT_EQ(linter::revisa(salida), linter::revisa(entrada));  // no fault of its own
  }
}
