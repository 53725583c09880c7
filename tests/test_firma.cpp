/*
 * Pins down, byte for byte, how a JSON answer is turned into the text that gets signed, and when a
 * signature over that text is accepted. An answer goes through `lee_respuesta` to a `Json` value,
 * `canonico` gives its one byte form, and `verifica` checks the decoded signature against those
 * bytes. The tests take the stages in that order: canonical form, reader, base64, verification.
 * The `firmado` helpers play the signer with a test key whose public half must equal the key built
 * into the program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "firmado.hpp"
#include "nucleo/error.hpp"
#include "nucleo/firma.hpp"
#include "nucleo/plataforma/json.hpp"

using nucleo::Json;
namespace firma = nucleo::firma;

namespace {

// The key is read on the first call and kept in a function-local static, so the returned reference
// stays good for the tests that hold it.
const std::string& pem_pruebas() {
  static const std::string pem = firmado::lee_clave(QUILLORA_CLAVE_PRUEBAS);
  return pem;
}

// Goes through both the reader and the writer, so a failing row may come from either half.
std::string canonico_de(std::string_view respuesta) { return firma::canonico(firma::lee_respuesta(respuesta)); }

}  // namespace

TEST(Canonico, FormaExactaDeRespuestasLeidas) {
  struct Caso {
    const char* respuesta;
    const char* canonico;
  };
  // Code point order differs from UTF-16 order: U+FF5E comes before U+1F600, although the latter's
  // first surrogate, D83D, is the smaller unit. Integers and doubles must also stay apart, so 3
  // gives "3" while 3.0 and 3e0 both give "3.0".
  const Caso casos[] = {
      // members by code point, no whitespace; é as C3 A9
      {R"({"b": 1, "a": [1, 2.0, "é"]})", "{\"a\":[1,2.0,\"\xC3\xA9\"],\"b\":1}"},
      {R"({"b":0,"Z":0,"a":0,"é":0})", "{\"Z\":0,\"a\":0,\"b\":0,\"\xC3\xA9\":0}"},
      {R"({"ab":0,"a":0})", R"({"a":0,"ab":0})"},
      {R"({"\ud83d\ude00":0,"\uff5e":0})", "{\"\xEF\xBD\x9E\":0,\"\xF0\x9F\x98\x80\":0}"},
      {"{\n  \"x\" : { } ,\t\"y\":[ ]\r\n}", R"({"x":{},"y":[]})"},
      // integers exact, whatever their size
      {"3", "3"},
      {"-0", "0"},
      {"-42", "-42"},
      {"18446744073709551615", "18446744073709551615"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-98765432109876543210", "-98765432109876543210"},
      // doubles: shortest round trip, positional for exponents -4..15
      {"3.0", "3.0"},
      {"3e0", "3.0"},
      {"0.10", "0.1"},
      {"100", "100"},
      {"1E2", "100.0"},
      {"2.5", "2.5"},
      {"0.0001", "0.0001"},
      {"0.00012", "0.00012"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"123456789012345678.0", "1.2345678901234568e+17"},
      {"0.00001", "1e-05"},
      {"1.5e300", "1.5e+300"},
      {"-0.0", "-0.0"},
      {"-2.5e-7", "-2.5e-07"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"5e-324", "5e-324"},
      {"1e400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"1e-400", "0.0"},
      {"NaN", "NaN"},
      {"[Infinity,-Infinity]", "[Infinity,-Infinity]"},
      // texts: only the quote, the backslash and controls are escaped
      {R"("\u0001\u001F\b\t\n\f\r")", R"("\u0001\u001f\b\t\n\f\r")"},
      {R"("a\"b\\c\/d")", R"("a\"b\\c/d")"},
      {R"("\u007f\u2028\u2029")", "\"\x7F\xE2\x80\xA8\xE2\x80\xA9\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\u0000")", R"("\u0000")"},
      {"[true,false,null]", "[true,false,null]"},
      {"\xEF\xBB\xBF{}", "{}"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.respuesta);
    EXPECT_EQ(canonico_de(c.respuesta), c.canonico);
  }
}

// These values skip `lee_respuesta`, showing that `canonico` depends on the value alone: numbers
// parsed by the JSON library itself must give the same bytes as those from our reader.
TEST(Canonico, ValoresConstruidosEnElPrograma) {
  EXPECT_EQ(firma::canonico(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(firma::canonico(-std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(firma::canonico(firma::entero_grande("-123456789012345678901")), "-123456789012345678901");
  EXPECT_EQ(firma::canonico(Json::parse(R"({"v":3})")), R"({"v":3})");
  EXPECT_EQ(firma::canonico(Json::parse(R"({"v":3.0})")), R"({"v":3.0})");
}

TEST(Canonico, SinFormaCanonicaEsError) {
  const char* respuestas[] = {R"("\ud800")", R"("\udc00")", R"(["x\ud800\u0041"])", R"({"\udfff":1})"};
  for (const char* r : respuestas) {
    SCOPED_TRACE(r);
    Json v = firma::lee_respuesta(r);  // the reader carries the lone surrogate...
    EXPECT_THROW(firma::canonico(v), nucleo::Error);  // ...which has no canonical bytes
  }
  // The `Json` constructor takes any bytes without checking them, so bad UTF-8 comes to light only
  // when the text is written: here a byte that is never valid, then a lead byte with nothing after
  // it.
  EXPECT_THROW(firma::canonico(Json(std::string("\xFF"))), nucleo::Error);
  EXPECT_THROW(firma::canonico(Json(std::string("\xC3"))), nucleo::Error);
  EXPECT_THROW(firma::canonico(Json(std::string("\xC0\x80"))), nucleo::Error);  // overlong
  // Neither a binary value nor the marker of a discarded parse can be expressed as JSON text.
  EXPECT_THROW(firma::canonico(Json::binary({1, 2, 3})), nucleo::Error);
  EXPECT_THROW(firma::canonico(Json(Json::value_t::discarded)), nucleo::Error);
}

// Builds `n` nested containers. With `n` = 2, "[" gives [[]], and an object opener gives
// {"a":{"a":1}}.
std::string hondo(int n, const std::string& abre, const std::string& cierra) {
  std::string t;
  for (int i = 0; i < n; ++i) t += abre;
  // An innermost object member needs a value to be valid JSON, while an innermost array may stay
  // empty.
  t += abre == "[" ? "" : "1";
  for (int i = 0; i < n; ++i) t += cierra;
  return t;
}

// The very deep inputs must end in an exception, not in an exhausted stack. The bytes ED A0 80 are
// a surrogate written raw and fail here, whereas the escaped form is let through by the reader.
TEST(LeeRespuesta, RechazaLoQueNoEsJson) {
  const std::string casos[] = {"", " ", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "1e", "-", "nan",
                               "infinity", "tru", "{'a':1}", "{\"a\" 1}", "[1 2]", "{} x", "\"\x01\"",
                               "\"\xFF\"", "\"\xED\xA0\x80\"", "\"\\x\"", "\"\\u12\"", "\"abc",
                               std::string(2000, '[') + std::string(2000, ']'),
                               hondo(100000, "{\"a\":", "}"), hondo(100000, "[", "]"),
                               hondo(nucleo::json::PROFUNDIDAD_MAX + 1, "[", "]")};
  for (const auto& c : casos) {
    // Some inputs run to hundreds of thousands of bytes, so the trace shows only the start.
    SCOPED_TRACE(c.substr(0, 40));
    EXPECT_THROW(firma::lee_respuesta(c), nucleo::Error);
  }
}

// Together with the rejected depth of one more, this fixes the limit at exactly `PROFUNDIDAD_MAX`,
// for arrays and objects alike.
TEST(LeeRespuesta, AnidaComoLosDemasLectores) {
  const int max = nucleo::json::PROFUNDIDAD_MAX;
  for (const std::string& t : {hondo(max, "[", "]"), hondo(max, "{\"a\":", "}")}) {
    EXPECT_NO_THROW(firma::lee_respuesta(t));
    EXPECT_NO_THROW(nucleo::json::lee(t));
  }
}

TEST(LeeRespuesta, TiposComoElFirmante) {
  // "u" is 2^64 - 1, the last value that fits 64 unsigned bits; "g" is one more and must keep its
  // digits instead of becoming a rounded double.
  Json v = firma::lee_respuesta(R"({"i":3,"f":3.0,"u":18446744073709551615,"g":18446744073709551616})");
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_EQ(v["u"].get<std::uint64_t>(), 18446744073709551615u);
  ASSERT_TRUE(firma::es_entero_grande(v["g"]));
  EXPECT_EQ(firma::digitos(v["g"]), "18446744073709551616");
  Json w = firma::lee_respuesta(R"({"a":1,"a":2})");  // a repeated member: the last one holds
  EXPECT_EQ(firma::canonico(w), R"({"a":2})");
}

// Padding must complete the last group exactly, but foreign characters may stand even between the
// "=" signs. Failure is `nullopt`, distinct from the empty string that empty input decodes to.
TEST(Base64, DecodificaSaltandoLoAjenoYExigeRelleno) {
  struct Caso {
    const char* texto;
    std::optional<std::string> bytes;
  };
  const Caso casos[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {" Q\r\nQ =\t=\n", std::string("A")},
      {"QU*J!D", std::string("ABC")},
      {"QQ", std::nullopt},
      {"QUI", std::nullopt},
      {"Q", std::nullopt},
      {"QQ=", std::nullopt},
      {"QQ===", std::nullopt},
      {"QQ==QQ==", std::nullopt},
      {"=QQ=", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(firma::de_base64(c.texto), c.bytes);
  }
  std::string bytes;
  // At step `n` the string holds `n` bytes, so lengths 0 to 69 pass through all three padding
  // cases. The bytes start 200, 237, then 274 wrapped to 18, which brings in values on both sides
  // of 128.
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(firma::de_base64(firma::a_base64(bytes)), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
}

// The cases below that pass an empty key rely on this match.
TEST(Verifica, ClaveIncorporadaEsLaDePruebas) {
  EXPECT_EQ(std::string(firma::CLAVE_PUBLICA_B64), firmado::clave_publica(pem_pruebas()));
}

TEST(Verifica, FirmaSobreLosBytesCanonicos) {
  const std::string& pem = pem_pruebas();
  const std::string otra = firmado::genera_clave();
  Json paquete = firmado::paquete("brenvik", 3, "2024-05-01", {"tractor", "Cabina", "empacadora"});
  const std::string f = firmado::firma(paquete, pem);
  // 64 signature bytes make 88 base64 characters, the last two being "=". The cuts at 44 and 86
  // below depend on it, hence the assertion that stops the test.
  ASSERT_EQ(f.size(), 88u);
  const std::string clave = firmado::clave_publica(pem);

  Json otro_orden = firma::lee_respuesta(
      "{ \"palabras\" : [\"tractor\",\n \"Cabina\", \"empacadora\"],\n \"version\":3,"
      " \"publicado\":\"2024-05-01\", \"marca\":\"brenvik\" }");
  Json palabra_cambiada = paquete;
  palabra_cambiada["palabras"][1] = "cabina";
  Json version_real = paquete;
  version_real["version"] = 3.0;
  Json sin_fecha = paquete;
  sin_fecha.erase("publicado");

  const std::string dos_lineas = f.substr(0, 44) + "\r\n" + f.substr(44);
  const std::string sin_relleno = f.substr(0, 86);
  // Shortened after decoding and then encoded again, so the base64 is well formed and only the
  // length is wrong.
  const std::string corta = firma::a_base64(firma::de_base64(f)->substr(0, 63));
  const std::string larga = firma::a_base64(*firma::de_base64(f) + "x");
  const std::string clave_bytes = *firma::de_base64(clave);

  struct Caso {
    const char* que;
    Json objeto;
    // Held as `Json` because it comes from the answer and may be of any type; a number or null
    // must yield false, not an exception.
    Json firma;
    // Empty selects the key built into the program.
    std::string clave;
    bool valida;
  };
  const Caso casos[] = {
      {"genuina, clave incorporada", paquete, f, "", true},
      {"genuina, clave dada", paquete, f, clave, true},
      {"otro orden y espacios", otro_orden, f, "", true},
      {"firma partida en dos lineas", paquete, dos_lineas, "", true},
      {"firma sin su relleno", paquete, sin_relleno, "", false},
      {"una palabra cambiada", palabra_cambiada, f, "", false},
      {"3.0 en lugar de 3", version_real, f, "", false},
      {"falta un miembro", sin_fecha, f, "", false},
      {"firma de 63 bytes", paquete, corta, "", false},
      {"firma de 65 bytes", paquete, larga, "", false},
      {"firma numerica", paquete, 12345, "", false},
      {"firma nula", paquete, nullptr, "", false},
      {"firma vacia", paquete, "", "", false},
      {"clave de otro par", paquete, f, firmado::clave_publica(otra), false},
      {"clave de 31 bytes", paquete, f, firma::a_base64(clave_bytes.substr(0, 31)), false},
      {"clave de 33 bytes", paquete, f, firma::a_base64(clave_bytes + "x"), false},
      {"clave con relleno roto", paquete, f, clave.substr(0, 43), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    EXPECT_EQ(firma::verifica(c.objeto, c.firma, c.clave), c.valida);
  }
}

TEST(Verifica, LoQueElLectorDebeConservar) {
  // A signer whose reader accepts NaN and exact big integers signs their canonical bytes; the
  // answer must still verify after our reading. A lone surrogate never verifies.
  const std::string& pem = pem_pruebas();
  // The version exceeds 64 bits, and NaN never equals itself, so this works only because the
  // comparison rests on canonical text.
  Json p = {{"marca", "brenvik"}, {"version", firma::entero_grande("98765432109876543210")},
            {"x", std::numeric_limits<double>::quiet_NaN()}, {"palabras", {"a"}}};
  const std::string f = firmado::firma(p, pem);
  Json leido = firma::lee_respuesta(
      R"({"paquete":{"palabras":["a"],"x":NaN,"version":98765432109876543210,"marca":"brenvik"},"firma":")" + f +
      "\"}");
  EXPECT_TRUE(firma::verifica(leido["paquete"], leido["firma"]));

  // `canonico` throws on such a text, and `verifica` has to answer false without letting that
  // exception out.
  Json sustituto = firma::lee_respuesta(R"({"palabras":["a\ud800"]})");
  EXPECT_FALSE(firma::verifica(sustituto, f));
}
