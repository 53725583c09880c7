// The window program's own rules: which drops reach the page, and the script call that
// carries them there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "puente/escritorio.hpp"
#include "puente/pagina.hpp"

using nucleo::Json;

namespace {

// The tests compare both messages whole, so a change of wording in the program has to be made here
// too.
const char* const SIN_RUTA = "No he podido leer la ruta del archivo. Prueba a soltarlo otra vez.";
const char* const NO_ES_DOCX = "Eso no es un presupuesto. Tiene que ser un archivo .docx.";

// An empty vector still gives a "files" key holding an empty array, which is a different input
// from the null event of the "sin evento" row.
Json soltado(std::vector<Json> ficheros) { return {{"dataTransfer", {{"files", ficheros}}}}; }
// The path goes in as raw bytes with no UTF-8 check, which lets a later test build an unreadable
// one.
Json con_ruta(const char* ruta) { return {{"path", ruta}}; }

// In each row exactly one of ruta and error is null, matching the pair the page receives: a path
// to open or a message to show.
struct CasoSoltar {
  const char* que;
  Json evento;
  Json ruta;   // expected first argument of alSoltar
  Json error;  // expected second argument
};

// The first file with a non-empty text path decides alone. With "", "/n.txt" and "/c.docx", the
// first is passed over, "/n.txt" is chosen and refused, and the valid third is never considered.
// The "~$" mark counts only at the start of the last path component, with either slash as
// separator, and the extension matches in any case.
TEST(Soltar, AceptaSoloPresupuestosYDiceSiempreUnaCosa) {
  const std::vector<CasoSoltar> casos = {
      {"docx", soltado({con_ruta("/ofertas/Oferta 412.docx")}), "/ofertas/Oferta 412.docx", nullptr},
      {"extension en mayusculas", soltado({con_ruta("/ofertas/Oferta.DOCX")}), "/ofertas/Oferta.DOCX", nullptr},
      {"nombre con acentos en mayusculas", soltado({con_ruta("/ofertas/AÑO ÚLTIMO.DocX")}), "/ofertas/AÑO ÚLTIMO.DocX",
       nullptr},
      {"ruta de Windows", soltado({con_ruta("C:\\Ofertas\\Año 2024.docx")}), "C:\\Ofertas\\Año 2024.docx", nullptr},
      {"carpeta que se llama .docx", soltado({con_ruta("/ofertas/viejas.docx")}), "/ofertas/viejas.docx", nullptr},
      {"~$ en una carpeta, no en el nombre", soltado({con_ruta("/~$copia/Oferta.docx")}), "/~$copia/Oferta.docx",
       nullptr},
      {"fichero de bloqueo", soltado({con_ruta("/ofertas/~$Oferta.docx")}), nullptr, NO_ES_DOCX},
      {"fichero de bloqueo en Windows", soltado({con_ruta("C:\\Ofertas\\~$Oferta.docx")}), nullptr, NO_ES_DOCX},
      {"pdf", soltado({con_ruta("/ofertas/Oferta.pdf")}), nullptr, NO_ES_DOCX},
      {"doc antiguo", soltado({con_ruta("/ofertas/Oferta.doc")}), nullptr, NO_ES_DOCX},
      {"docx seguido de otra extension", soltado({con_ruta("/ofertas/Oferta.docx.bak")}), nullptr, NO_ES_DOCX},
      {"sin evento", Json(), nullptr, SIN_RUTA},
      {"sin ficheros", soltado({}), nullptr, SIN_RUTA},
      {"texto arrastrado: un fichero sin ruta", soltado({Json::object()}), nullptr, SIN_RUTA},
      {"ruta vacia", soltado({con_ruta("")}), nullptr, SIN_RUTA},
      {"ruta que no es texto", soltado({{{"path", 7}}}), nullptr, SIN_RUTA},
      {"el segundo tiene ruta", soltado({Json::object(), con_ruta("/ofertas/B.docx")}), "/ofertas/B.docx", nullptr},
      {"solo cuenta el primero con ruta", soltado({con_ruta(""), con_ruta("/n.txt"), con_ruta("/c.docx")}), nullptr,
       NO_ES_DOCX},
      {"domTransfer si dataTransfer falta",
       Json{{"domTransfer", {{"files", {con_ruta("/ofertas/D.docx")}}}}}, "/ofertas/D.docx", nullptr},
      {"domTransfer si dataTransfer esta vacio",
       Json{{"dataTransfer", Json::object()}, {"domTransfer", {{"files", {con_ruta("/ofertas/D.docx")}}}}},
       "/ofertas/D.docx", nullptr},
      {"un dataTransfer no vacio manda aunque no traiga ficheros",
       Json{{"dataTransfer", {{"types", {"Files"}}}}, {"domTransfer", {{"files", {con_ruta("/ofertas/D.docx")}}}}},
       nullptr, SIN_RUTA},
  };
  for (const auto& c : casos) {
    Json r = app::respuesta_a_soltar(c.evento);
    // The row's name is printed on failure because all rows share this line, and EXPECT lets the
    // remaining rows run.
    EXPECT_EQ(r, Json::array({c.ruta, c.error})) << c.que;
  }
}

// A file to open (the command line, a later start) passes the checks of a dropped one; a drop
// on a page that gets no paths says how to hand the file over.
TEST(Soltar, UnArchivoParaAbrirPasaLasMismasPruebas) {
  EXPECT_EQ(app::respuesta_a_abrir("C:\\Ofertas\\Año.DOCX"), Json::array({"C:\\Ofertas\\Año.DOCX", nullptr}));
  EXPECT_EQ(app::respuesta_a_abrir("/ofertas/~$Oferta.docx"), Json::array({nullptr, NO_ES_DOCX}));
  EXPECT_EQ(app::respuesta_a_abrir("/ofertas/Oferta.pdf"), Json::array({nullptr, NO_ES_DOCX}));
  // An empty path counts as a missing one, not as a file of the wrong kind.
  EXPECT_EQ(app::respuesta_a_abrir(""), Json::array({nullptr, SIN_RUTA}));
  Json r = app::respuesta_a_soltar_sin_rutas();
  ASSERT_TRUE(r[0].is_null());
  const std::string como = r[1].get<std::string>();
  // Only this label and the desktop's own text are looked for, so the rest of the sentence can be
  // reworded freely.
  EXPECT_NE(como.find("«Elegir archivo…»"), std::string::npos) << como;
  // What the desktop of this system offers, and nothing it does not.
  EXPECT_NE(como.find(puente::escritorio::COMO_ENTREGAR), std::string::npos) << como;
}

// The bytes FF and FE never occur in UTF-8. The failure has to come back as the usual pair with a
// null path, not as an exception leaving the call.
TEST(Soltar, UnaRutaIlegibleLlegaComoFalloDeCogerElArchivo) {
  Json r = app::respuesta_a_soltar(soltado({con_ruta("/ofertas/\xFF\xFE.docx")}));
  ASSERT_TRUE(r[0].is_null());
  const std::string error = r[1].get<std::string>();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // reason inside the parentheses is left unchecked.
  EXPECT_EQ(error.rfind("No he podido leer el archivo (", 0), 0u) << error;
  EXPECT_EQ(error.substr(error.size() - 2), ").") << error;
  // The message itself must be able to travel to the page.
  EXPECT_NO_THROW(app::llamada_script("alSoltar", r));
}

TEST(LlamadaScript, EscribeCadaArgumentoComoJsonEnAscii) {
  struct Caso {
    const char* que;
    // The outer array is the argument list, so a nested array such as ["x"] stays a single
    // argument.
    Json argumentos;
    std::string esperado;
  };
  // Expected values are raw strings, so their backslashes are the very characters of the script.
  // The NUL row gives its length explicitly, because a plain C string would end at the "a".
  const std::vector<Caso> casos = {
      {"ruta de Windows con ñ", {"C:\\Ofertas\\Año 2024.docx", nullptr},
       R"(alSoltar("C:\\Ofertas\\A\u00f1o 2024.docx", null))"},
      {"mensaje sin acentos: tal cual", {nullptr, NO_ES_DOCX},
       R"(alSoltar(null, "Eso no es un presupuesto. Tiene que ser un archivo .docx."))"},
      {"mensaje con acentos", {nullptr, "¿Qué?"}, R"(alSoltar(null, "\u00bfQu\u00e9?"))"},
      {"mas alla de U+FFFF: par subrogado", {"\U0001F69C.docx"}, R"(alSoltar("\ud83d\ude9c.docx"))"},
      {"comillas y barras", {"a\"b/c\\d"}, R"(alSoltar("a\"b/c\\d"))"},
      {"escapes cortos", {"\b\t\n\f\r"}, R"(alSoltar("\b\t\n\f\r"))"},
      {"resto de controles y DEL", {std::string("\x01\x1f\x7f", 3)}, R"(alSoltar("\u0001\u001f\u007f"))"},
      {"NUL", {std::string("a\0b", 3)}, R"(alSoltar("a\u0000b"))"},
      {"separadores de linea de JavaScript", {"\u2028\u2029"}, R"(alSoltar("\u2028\u2029"))"},
      {"sin argumentos", Json::array(), "alSoltar()"},
      {"otros valores", {1, true, Json::array({"x"})}, R"(alSoltar(1, true, ["x"]))"},
  };
  for (const auto& c : casos) EXPECT_EQ(app::llamada_script("alSoltar", c.argumentos), c.esperado) << c.que;
}

// C3 opens a two-byte sequence and its second byte is absent. The call must throw rather than send
// altered text; which exception it throws is left open.
TEST(LlamadaScript, NoDejaPasarTextoQueNoEsUtf8) {
  EXPECT_ANY_THROW(app::llamada_script("alSoltar", {"\xC3"}));
}

}  // namespace
