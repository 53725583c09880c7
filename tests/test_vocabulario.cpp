#include "nucleo/vocabulario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <random>

#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/vocabulario_compilado.hpp"
#include "fixtures/util.hpp"

namespace fs = std::filesystem;
using nucleo::Palabras;
using nucleo::Vocabulario;
namespace vo = nucleo::vocabulario;
namespace aj = nucleo::ajustes;
namespace fi = nucleo::ficheros;

namespace {

std::string escapa(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '&')
      r += "&amp;";
    else if (c == '<')
      r += "&lt;";
    else
      r += c;
  }
  return r;
}

// A main part with one paragraph per text, the last one inside a table cell.
std::string documento(const std::vector<std::string>& textos) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (size_t i = 0; i < textos.size(); ++i) {
    std::string p = "<w:p><w:r><w:t xml:space=\"preserve\">" + escapa(textos[i]) + "</w:t></w:r></w:p>";
    x += i + 1 == textos.size() && i > 0 ? "<w:tbl><w:tr><w:tc>" + p + "</w:tc></w:tr></w:tbl>" : p;
  }
  return x + "</w:body></w:document>";
}

class Vocab : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  }
  void TearDown() override { fi::quita_fallos(); }
  fs::path fichero(const std::string& nombre, const std::string& bytes) {
    fs::path r = base / nombre;
    fs::create_directories(r.parent_path());
    fi::escribe(r, bytes);
    return r;
  }
  fs::path docx(const std::string& nombre, const std::vector<std::string>& textos) {
    fs::path r = base / nombre;
    fs::create_directories(r.parent_path());
    nucleo::paquete::escribe(r, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", documento(textos)}});
    return r;
  }
  util::CarpetaTemporal tmp;
  const fs::path base = tmp.ruta();
};

TEST_F(Vocab, FormatoDeUnaCapa) {
  struct Caso {
    const char* que;
    std::string contenido;
    Palabras esperado;
  };
  const Caso casos[] = {
      {"BOM then a comment", "\xEF\xBB\xBF# comentario\nmotor\t3\n", {{"motor", 3}}},
      {"count forms", "a\nb\t\nc\tx\nd\t7\ne\t3.5\nf\t7\tmas\ng\t-2\nh\t007\n",
       {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 7}, {"e", 1}, {"f", 7}, {"g", 1}, {"h", 7}}},
      {"capitals kept", "Cabina\t4\n", {{"Cabina", 4}}},
      {"space before #", " #no\t2\n#si\t3\n", {{" #no", 2}}},
      {"word as written", " motor \t2\n\t5\n", {{" motor ", 2}, {"", 5}}},
      {"line endings", "x\t2\r\ny\t3\rz\t4", {{"x", 2}, {"y", 3}, {"z", 4}}},
      {"blank lines", "  \n\t\n\u00A0\u2003\n\n\r\n", {}},
      {"last line wins", "w\t2\nw\t5\nw\t1\nv\t0\nv\t3\n", {{"w", 1}, {"v", 3}}},
      {"count 0", "cero\t0\n", {{"cero", 0}}},
      {"huge count", "ñandú\t99999999999999999999999\n", {{"ñandú", LONG_MAX}}},
      {"empty file", "", {}},
  };
  for (const Caso& c : casos) {
    Palabras v = vo::carga_vocabulario(fichero("capa.txt", c.contenido));
    EXPECT_EQ(v, c.esperado) << c.que;
  }
  Vocabulario v = vo::carga_vocabulario(fichero("capa.txt", "Cabina\t4\ncero\t0\n"));
  EXPECT_EQ(v.cuenta("Cabina"), 4);
  EXPECT_FALSE(nucleo::conocida(v, "cabina"));
  EXPECT_FALSE(nucleo::conocida(v, "cero"));
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(vo::carga_vocabulario(base / "no-existe.txt"), Palabras{});
  EXPECT_THROW(vo::carga_vocabulario(fichero("roto.txt", "motor\t2\ncami\xF3n\t1\n")), nucleo::Error);
}

TEST_F(Vocab, LasCapasSeSuman) {
  const Palabras fabrica = vo::carga_vocabulario(aj::ruta_vocabulario_fabrica());
  // A word the factory list may hold, and two it surely does not.
  std::string comun = fabrica.empty() ? "motor" : fabrica.begin()->first;
  long en_fabrica = fabrica.count(comun) ? fabrica.at(comun) : 0;
  fi::escribe(aj::ruta_vocabulario_descargado(), comun + "\t3\nzzdescargada\t0\nzzambas\t4\n");
  fi::escribe(aj::ruta_vocabulario_aprendido(), comun + "\t2\nzzambas\t0\nZzcapital\t1\n");
  Vocabulario v = vo::carga();
  EXPECT_EQ(v.cuenta(comun), en_fabrica + 5);
  EXPECT_EQ(v.cuenta("zzambas"), 4);  // a 0 in one layer does not cancel another
  EXPECT_EQ(v.cuenta("zzdescargada"), 0);
  EXPECT_FALSE(nucleo::conocida(v, "zzdescargada"));
  size_t nuevas = fabrica.count(comun) ? 3 : 4;
  EXPECT_EQ(v.size(), fabrica.size() + nuevas);

  // Many words, repeated within and across the two layers (and so sharing buckets): each file's
  // last line of a word, summed over the files.
  std::mt19937 azar(7);
  Palabras esperado = fabrica;
  for (const fs::path& capa : {aj::ruta_vocabulario_descargado(), aj::ruta_vocabulario_aprendido()}) {
    std::map<std::string, long> ultima;
    std::string bytes;
    for (int i = 0; i < 20000; ++i) {
      std::string w = "zz" + std::to_string(azar() % 3000);
      long n = static_cast<long>(azar() % 4);
      ultima[w] = n;
      bytes += w + "\t" + std::to_string(n) + (i % 3 ? "\n" : "\r\n");
    }
    fi::escribe(capa, bytes);
    for (const auto& [w, n] : ultima) esperado[w] += n;
  }
  EXPECT_EQ(vo::carga().entradas(), esperado);

  // A damaged layer makes the whole load fail.
  fi::escribe(aj::ruta_vocabulario_descargado(), "\xFF\n");
  EXPECT_THROW(vo::carga(), nucleo::Error);
}

// The merged map of text files, as the format reads them: what the compiled forms must answer.
Palabras suma_de_textos(std::initializer_list<fs::path> capas) {
  Palabras total;
  for (const fs::path& c : capas)
    for (const auto& [w, n] : vo::carga_vocabulario(c)) {
      long& t = total[w];
      t = t > LONG_MAX - n ? LONG_MAX : t + n;
    }
  return total;
}

TEST_F(Vocab, LaFormaCompiladaDiceLoMismoQueLosTextos) {
  // The factory list, compiled at build time, against the list read as text: every word.
  ASSERT_TRUE(fs::exists(aj::ruta_vocabulario_fabrica_compilada()));
  // What the build made checks out whole, checksum included.
  const std::string compilada = fi::lee(aj::ruta_vocabulario_fabrica_compilada());
  ASSERT_NE(vo::abre_tabla(nullptr, compilada), nullptr);
  const Palabras texto = vo::carga_vocabulario(aj::ruta_vocabulario_fabrica());
  const Vocabulario fabrica = vo::carga_fabrica();
  ASSERT_FALSE(texto.empty());
  EXPECT_EQ(fabrica.size(), texto.size());
  size_t distintas = 0;
  for (const auto& [w, n] : texto) distintas += fabrica.cuenta(w) != n;
  EXPECT_EQ(distintas, 0u);
  EXPECT_EQ(fabrica.entradas(), texto);

  // Tricky words over the three layers: accents, ñ, ü, capitals that count in the size and are
  // never found, 0 in one layer and more in another, words in one layer only, a count that
  // saturates, keys with spaces, and words the factory list holds.
  fi::escribe(aj::ruta_vocabulario_descargado(),
              "# cabecera\nmotor\t3\npingüino\t2\nñandú\t0\nZzcabina\t4\nsolo_descargada\t1\nzzcero\t0\n"
              "enorme\t9223372036854775807\n desde espacio \t2\nacción\t1\n");
  fi::escribe(aj::ruta_vocabulario_aprendido(),
              "motor\t2\nñandú\t5\nZzcabina\t1\nsolo_aprendida\t7\nzzcero\t0\nenorme\t9\npingüino\t0\nÁrbol\t1\n");
  const Palabras esperado = suma_de_textos(
      {aj::ruta_vocabulario_fabrica(), aj::ruta_vocabulario_descargado(), aj::ruta_vocabulario_aprendido()});
  const std::vector<std::string> dificiles = {"motor", "pingüino", "ñandú", "Zzcabina", "zzcabina", "solo_descargada",
                                              "solo_aprendida", "zzcero", "enorme", " desde espacio ", "desde espacio",
                                              "acción", "Árbol", "árbol", "ninguna", "", "a", "zzz"};
  // The first load builds the caches, the second one reads them in place.
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    const Vocabulario v = vo::carga();
    for (const std::string& w : dificiles) {
      long n = esperado.count(w) ? esperado.at(w) : 0;
      EXPECT_EQ(v.cuenta(w), n) << w;
      EXPECT_EQ(nucleo::conocida(v, w), n > 0) << w;
    }
    EXPECT_EQ(v.cuenta("enorme"), LONG_MAX);
    EXPECT_FALSE(nucleo::conocida(v, "zzcabina"));  // only «Zzcabina» is listed
    EXPECT_FALSE(nucleo::conocida(v, "zzcero"));
    EXPECT_TRUE(nucleo::conocida(v, "ñandú"));   // 0 in one layer, 5 in another
    EXPECT_EQ(v.size(), esperado.size());         // distinct entries, capitals and zeros included
    EXPECT_EQ(v.entradas(), esperado);
    EXPECT_TRUE(fs::exists(fs::path(aj::ruta_vocabulario_descargado()).replace_extension(".compilado")));
    EXPECT_TRUE(fs::exists(fs::path(aj::ruta_vocabulario_aprendido()).replace_extension(".compilado")));
  }
}

TEST_F(Vocab, UnaCacheDanadaSeRehace) {
  const fs::path descargado = aj::ruta_vocabulario_descargado(), aprendido = aj::ruta_vocabulario_aprendido();
  const fs::path cache_d = fs::path(descargado).replace_extension(".compilado");
  const fs::path cache_a = fs::path(aprendido).replace_extension(".compilado");
  fi::escribe_atomico(descargado, "zzuno\t2\nzzdos\t1\nmotor\t4\n");
  fi::escribe_atomico(aprendido, "zzdos\t3\nzztres\t1\n");
  auto esperado = [&] { return suma_de_textos({aj::ruta_vocabulario_fabrica(), descargado, aprendido}); };
  Palabras bien = esperado();
  ASSERT_EQ(vo::carga().entradas(), bien);
  const std::string buena_d = fi::lee(cache_d), buena_a = fi::lee(cache_a);

  auto cambia = [](std::string s, size_t i) {
    s[i] = static_cast<char>(s[i] ^ 0x5A);
    return s;
  };
  struct Caso {
    const char* que;
    std::string bytes;
  };
  const Caso casos[] = {
      {"truncated", buena_d.substr(0, buena_d.size() - 3)},
      {"header only", buena_d.substr(0, 112)},
      {"empty", ""},
      {"wrong version", cambia(buena_d, 4)},
      {"wrong checksum", cambia(buena_d, buena_d.size() / 2)},
      {"count changed", cambia(buena_d, buena_d.size() - 1)},
      {"another text file's cache", buena_a},
      {"not a cache", "zzuno\t2\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    fi::escribe(cache_d, c.bytes);
    Vocabulario v = vo::carga();
    EXPECT_EQ(v.size(), bien.size());
    for (const char* w : {"zzuno", "zzdos", "zztres", "motor", "zzcuatro"})
      EXPECT_EQ(v.cuenta(w), bien.count(w) ? bien.at(w) : 0) << w;
    EXPECT_EQ(fi::lee(cache_d), buena_d);  // rebuilt as it was, so every answer is as before
  }

  // A new text file: the cache follows it, and the learned layer's count of what it adds too.
  fi::escribe_atomico(descargado, "zztres\t1\nzzcuatro\t1\n");
  bien = esperado();
  Vocabulario v = vo::carga();
  EXPECT_EQ(v.entradas(), bien);
  EXPECT_EQ(v.size(), bien.size());
  EXPECT_EQ(v.cuenta("zzuno"), 0);
  EXPECT_EQ(v.cuenta("zztres"), 2);
  EXPECT_NE(fi::lee(cache_d), buena_d);
  // A text rewritten in place with the same size keeps no stale answer either.
  fi::escribe(descargado, "zztres\t1\nzzcinco\t1\n");
  bien = esperado();
  EXPECT_EQ(vo::carga().entradas(), bien);
  EXPECT_EQ(vo::carga().size(), bien.size());
  // Gone: the layer is empty, whatever its cache still says.
  fs::remove(descargado);
  bien = esperado();
  EXPECT_EQ(vo::carga().entradas(), bien);
  EXPECT_EQ(vo::carga().size(), bien.size());

  // A data folder that takes no cache still gives the right vocabulary.
  fs::remove(cache_a);
  fi::pon_fallos({nullptr, nullptr, [](const fs::path& r) { return r.string().ends_with(".tmp") ? EACCES : 0; }});
  EXPECT_EQ(vo::carga().entradas(), bien);
  fi::quita_fallos();
  EXPECT_FALSE(fs::exists(cache_a));
  for (const auto& e : fs::directory_iterator(aj::carpeta_datos()))
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST(TablaCompilada, CadaCambioSeNotaYNingunaTablaRotaSeSaleDeSusBytes) {
  nucleo::Palabras p;
  for (int i = 0; i < 300; ++i) p["palabra" + std::to_string(i) + (i % 3 ? "ñ" : "")] = i % 5;
  const std::string buenos = vo::compila(p, {});
  auto abre = [](const std::string& b) { return vo::abre_tabla(nullptr, b); };
  ASSERT_NE(abre(buenos), nullptr);
  std::mt19937 azar(11);
  for (int vez = 0; vez < 300; ++vez) {
    std::string b = buenos;
    const size_t i = 16 + azar() % (b.size() - 16);
    b[i] = static_cast<char>(b[i] ^ (1 + azar() % 255));
    // Any changed byte is seen by the checksum.
    EXPECT_EQ(abre(b), nullptr) << "byte " << i;
    // Sealed again (as a hostile file could be), the table may answer wrongly, but every
    // lookup and walk stays within its bytes and ends.
    auto t = vo::abre_tabla(nullptr, b, true);
    if (!t) continue;
    const std::string resellada = vo::con_origen(*t, {});
    auto r = abre(resellada);
    ASSERT_NE(r, nullptr);
    for (const auto& [w, n] : p) r->busca(w);
    size_t vistas = 0;
    r->recorre([&](std::string_view, long) { ++vistas; });
    EXPECT_LE(vistas, r->ranuras);
  }
}

TEST_F(Vocab, GuardarElVocabularioAprendido) {
  const Palabras v = {{"b", 2}, {"a", 5}, {"c", 2}, {"Á", 2}, {"Z", 2}, {"z", 0}};
  fs::path ruta = base / "aprendido.txt";
  vo::guarda_vocabulario(ruta, v);
  std::string bytes = fi::lee(ruta);
  const std::string cabecera =
      fi::con_fin_de_linea("# Vocabulario del Quillora.\n# Una palabra por linea: palabra\tveces_vista\n# ");
  ASSERT_EQ(bytes.substr(0, cabecera.size()), cabecera);
  size_t fin_tercera = bytes.find('\n', cabecera.size());
  std::string tercera = bytes.substr(cabecera.size() - 2, fin_tercera - cabecera.size() + 2);
  EXPECT_NE(tercera.find("quillora-cli aprender CARPETA"), std::string::npos) << tercera;
  EXPECT_EQ(bytes.substr(fin_tercera + 1), fi::con_fin_de_linea("a\t5\nZ\t2\nb\t2\nc\t2\nÁ\t2\nz\t0\n"));
  EXPECT_EQ(vo::carga_vocabulario(ruta), v);
  EXPECT_FALSE(fs::exists(base / "aprendido.txt.tmp"));
  // A failed rename leaves the previous list whole.
  fi::pon_fallos({nullptr, [](const fs::path&, const fs::path&) { return false; }});
  EXPECT_THROW(vo::guarda_vocabulario(ruta, {{"otra", 1}}), fs::filesystem_error);
  fi::quita_fallos();
  EXPECT_EQ(fi::lee(ruta), bytes);
}

TEST_F(Vocab, PalabrasDeDocumentos) {
  struct Caso {
    std::vector<std::string> textos;
    Palabras esperado;
  };
  const Caso casos[] = {
      {{"cosechadoraPotente 150CV Cabina CABINA"}, {{"cabina", 2}, {"cv", 1}}},
      {{"ÁRBOL Árbol árbol aRBOL camión-Grúa ÑU"}, {{"árbol", 3}, {"camión", 1}, {"grúa", 1}, {"ñu", 1}}},
      {{"cose", "chadora", ""}, {{"cose", 1}, {"chadora", 1}}},  // split over two w:t: two words
      {{"Città motor2motor A b"}, {{"citt", 1}, {"motor", 2}, {"a", 1}, {"b", 1}}},
      {{"MOTORes TRACTORCabina"}, {}},
  };
  for (const Caso& c : casos) {
    fs::path d = docx("uno.docx", c.textos);
    EXPECT_EQ(vo::vocab_de_docx({d}), c.esperado) << c.textos[0];
  }
  // Counts of several files add up; files that are not packages are skipped.
  fs::path a = docx("a.docx", {"motor Motor"});
  fs::path b = docx("b.docx", {"MOTOR cabina"});
  fs::path basura = fichero("basura.docx", "no es un zip");
  fs::path sin_documento = base / "sin.docx";
  nucleo::paquete::escribe(sin_documento, {{"word/otra.xml", "<x/>"}});
  EXPECT_EQ(vo::vocab_de_docx({a, basura, base / "falta.docx", sin_documento, b}),
            (Palabras{{"motor", 3}, {"cabina", 1}}));
  // A main part that is not XML stops everything.
  fs::path roto = base / "roto.docx";
  nucleo::paquete::escribe(roto, {{"word/document.xml", "<w:document><w:body>"}});
  EXPECT_THROW(vo::vocab_de_docx({a, roto}), nucleo::Error);
}

TEST_F(Vocab, DocxDeUnaCarpeta) {
  fs::path c = base / "carpeta";
  for (const char* n : {"~$oferta.docx", "Oferta.DOCX", "notas.txt", "b.docx", "A.docx", "x.docxx", "ó.docx"})
    fichero(std::string("carpeta/") + n, "");
  fs::create_directories(c / "sub.docx");
  fs::create_directories(c / "dentro");
  fichero("carpeta/dentro/c.docx", "");
  const std::vector<fs::path> esperado = {c / "A.docx", c / "Oferta.DOCX", c / "b.docx", c / "sub.docx",
                                          c / "ó.docx"};
  EXPECT_EQ(vo::docx_de_carpeta(c), esperado);
  EXPECT_THROW(vo::docx_de_carpeta(base / "no-existe"), fs::filesystem_error);
}

TEST_F(Vocab, Aprender) {
  fs::path c = base / "corregidos";
  docx("corregidos/~$oferta.docx", {"zzbloqueo"});
  docx("corregidos/Oferta.DOCX", {"tractor zzpalabranueva Tractor", "zzotra"});
  fichero("corregidos/notas.txt", "zzdeltexto");
  fichero("corregidos/roto.docx", "no es un zip");
  fs::path aprendido = aj::ruta_vocabulario_aprendido();
  fi::escribe(aprendido, "tractor\t2\nzzvieja\t1\n");
  const size_t antes = vo::carga().size();
  nucleo::Json r = vo::aprende(c);
  Palabras v = vo::carga_vocabulario(aprendido);
  EXPECT_EQ(v, (Palabras{{"tractor", 4}, {"zzvieja", 1}, {"zzpalabranueva", 1}, {"zzotra", 1}}));
  const size_t despues = vo::carga().size();
  EXPECT_EQ(r, nucleo::Json({{"documentos", 2}, {"palabras_nuevas", despues - antes}, {"total", despues}}));
  EXPECT_GE(despues - antes, 2u);  // zzpalabranueva and zzotra are in no other layer

  // With no .docx in the folder: nothing new, and the file rewritten in its written form.
  fs::path vacia = base / "vacia";
  fichero("vacia/notas.txt", "");
  fi::escribe(aprendido, "b\t1\na\t1\nc\t9\n");
  const size_t total = vo::carga().size();
  r = vo::aprende(vacia);
  EXPECT_EQ(r, nucleo::Json({{"documentos", 0}, {"palabras_nuevas", 0}, {"total", total}}));
  std::string bytes = fi::lee(aprendido);
  EXPECT_EQ(bytes.substr(0, 2), "# ");
  EXPECT_TRUE(bytes.ends_with("\nc\t9\na\t1\nb\t1\n")) << bytes;

  // A broken main part fails before the learned file is written.
  fs::create_directories(base / "mal");
  nucleo::paquete::escribe(base / "mal" / "x.docx", {{"word/document.xml", "<a>"}});
  EXPECT_THROW(vo::aprende(base / "mal"), nucleo::Error);
  EXPECT_EQ(fi::lee(aprendido), bytes);
  EXPECT_THROW(vo::aprende(base / "no-existe"), fs::filesystem_error);
}

TEST_F(Vocab, PiezasDesconocidas) {
  const Vocabulario V = {{"cosechadora", 1}, {"motor", 1}, {"confort", 1}, {"cabina", 0}};
  fs::path d = docx("cosecha.docx", {"La cosechadoraPotente y el tractorMotor con la cabinaConfort de serie",
                                     "corto tractorMotor",
                                     "Otra línea con tractorMotor y cosechadoraT480 y TransmisiónAutomática"});
  EXPECT_EQ(vo::tokens_desconocidos(d, V),
            (std::vector<std::string>{"tractor", "Automática", "Potente", "Transmisión", "cabina"}));

  struct Caso {
    const char* que;
    std::string texto;
    std::vector<std::string> esperado;
  };
  // Exactly 40 code points with the padding (accented, so bytes and code points differ).
  auto a_40 = [](std::string s, size_t largo = 40) {
    while (nucleo::texto::longitud(s) + 2 <= largo) s += " á";
    while (nucleo::texto::longitud(s) < largo) s += " ";
    return s;
  };
  const std::string frecuentes = a_40("motorZeta motorZeta motorZeta motorBeta motorAlfa motorBeta motorAlfa", 80);
  const std::string letras40 = "Xbcdefghijklmnopqrstuvwxyzbcdefghijklmno";
  const Caso casos[] = {
      {"40 characters are read", a_40("paneleFrontal"), {"Frontal", "panele"}},
      {"39 are not", a_40("paneleFrontal", 39), {}},
      {"all pieces known", a_40("motorConfort cosechadoraMOTOR"), {}},
      {"a lone unknown word", a_40("desconocidaa palabrejas"), {}},
      {"short pieces", a_40("solMar cabinaSol EJE"), {"cabina"}},
      {"40-letter piece", a_40("motor" + letras40 + " y"), {letras40}},
      {"41-letter piece", a_40("motor" + letras40 + "p y", 50), {}},
      {"capitals counted apart", a_40("motorMotores y motorMOTORES"), {"MOTORES", "Motores"}},
      {"a trade name as a whole run", a_40(std::string("el ") + std::string(nucleo::limpiar::NOMBRES_COMERCIALES[0]) + " y"), {}},
      {"a trade name as a piece", a_40("motor" + std::string(nucleo::limpiar::SIGLA_COMERCIAL) + "Cabina"), {"Cabina"}},
      {"more frequent first", frecuentes, {"Zeta", "Alfa", "Beta"}},
  };
  for (const Caso& c : casos) {
    fs::path f = docx("caso.docx", {c.texto});
    EXPECT_EQ(vo::tokens_desconocidos(f, V), c.esperado) << c.que << ": " << c.texto;
  }
  fs::path frec = docx("frec.docx", {frecuentes});
  EXPECT_EQ(vo::tokens_desconocidos(frec, V, 2), (std::vector<std::string>{"Zeta", "Alfa"}));
  EXPECT_EQ(vo::tokens_desconocidos(frec, V, 0), std::vector<std::string>{});

  // More than the limit: the first 50 of the order (all once: code-point order).
  std::vector<std::string> piezas, textos;
  for (char a = 'a'; a <= 'h'; ++a)
    for (char b = 'a'; b <= 'h'; ++b) piezas.push_back(std::string("Pie") + a + b);
  std::string t;
  for (const std::string& p : piezas) t += "motor" + p + " ";
  std::vector<std::string> primeras(piezas.begin(), piezas.begin() + 50);
  EXPECT_EQ(vo::tokens_desconocidos(docx("muchas.docx", {t}), V), primeras);

  // Anything that cannot be read gives nothing, and never an error.
  fs::path roto = base / "roto.docx";
  nucleo::paquete::escribe(roto, {{"word/document.xml", "<w:document>"}});
  for (const fs::path& f : {fichero("nozip.docx", "texto"), base / "falta.docx", roto, base})
    EXPECT_EQ(vo::tokens_desconocidos(f, V), std::vector<std::string>{}) << f;
}

}  // namespace
