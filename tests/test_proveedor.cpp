// quillora-servidor, the vendor's side: storage on both backends, the HTTP endpoints as the
// program calls them, publishing, the report, load, and the real client end to end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <libpq-fe.h>
#include <openssl/pem.h>
#include <sqlite3.h>

#include <atomic>
#include <iostream>
#include <latch>
#include <set>
#include <sstream>

#include "firmado.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/servidor.hpp"
#include "nucleo/vocabulario.hpp"
#include "proveedor/almacen.hpp"
#include "proveedor/escritor.hpp"
#include "proveedor/frente.hpp"
#include "proveedor/informe.hpp"
#include "proveedor/paquetes.hpp"
#include "proveedor/validacion.hpp"
#include "proveedor_prueba.hpp"
#include "servidor_prueba.hpp"

namespace proveedor {
// Drives the server at three levels: the store and validation classes called directly, the HTTP
// front run in threads of this process, and the built programs run as child processes. ConMotor
// supplies the database, SQLite in a temporary folder or a PostgreSQL database of its own, and its
// derived fixtures build on it, so one test body runs on both backends. Data mostly goes one way:
// a helper signs a package or writes a report, the code under test stores it, and a second reader
// (another store, an HTTP client or the report order) says what was kept. A running server reads
// packages through a cache, so a test that publishes must refresh that cache or poll until the new
// version shows.
void PrintTo(Alta a, std::ostream* os) {
  *os << (a == Alta::guardado ? "guardado" : a == Alta::repetido ? "repetido" : "ya_estaba");
}
}  // namespace proveedor

using nucleo::Json;
using namespace proveedor;
namespace fs = std::filesystem;

namespace {

// The key file is read at the first call and kept for the life of the process. The local static is
// initialised once even when several threads arrive together, and the returned reference stays
// valid, which lets it be a default argument of firmada.
const std::string& pem() {
  static const std::string p = firmado::lee_clave(QUILLORA_CLAVE_PRUEBAS);
  return p;
}
const std::string& publica() {
  static const std::string c = firmado::clave_publica(pem());
  return c;
}

// Builds the complete signed answer for a word list, as the text that is both published and
// served. The date is fixed and the tests compare served bodies with a fresh call of this
// function, so the same brand, version, words and key must give the same bytes. Passing another
// key gives a well-formed package whose signature does not match publica().
std::string firmada(const std::string& marca, long long version, const std::vector<std::string>& palabras,
                    const std::string& clave = pem()) {
  return firmado::respuesta(firmado::paquete(marca, version, std::string("2026-12-01"), palabras), clave).dump();
}

using prueba::cluster;

// A new empty database of the private cluster for one test.
std::string base_nueva() { return prueba::base_nueva("prueba"); }

// Every report made here says 3 documents and 25 minutes, and the totals asserted further down
// depend on it: 5 reports add up to 15 documents and 125 minutes. Change these two numbers and
// those sums change with them. The result has no id_informe; the tests that need an identity add
// it afterwards.
std::string informe_json(const std::string& id, std::vector<std::string> tokens = {"Zorvalix", "quintrelo"},
                         std::string version = "1.2.0") {
  return Json({{"version_app", version},
               {"documentos", 3},
               {"minutos", 25},
               {"tokens_desconocidos", tokens},
               {"id_instalacion", id}})
      .dump();
}

// Gives 32 lower-case hexadecimal digits, the form an identifier must have to be accepted. The
// number is padded with zeros on the left, so id_de(7) is 31 zeros and a 7, and id_de(777) ends in
// 309. The buffer holds the 32 digits and the final null.
std::string id_de(int i) {
  char b[33];
  std::snprintf(b, sizeof b, "%032x", i);
  return b;
}

enum class Motor { sqlite, postgres };
// GoogleTest finds this overload by the type of its argument and uses it to print the parameter in
// failure messages, where it would otherwise show the raw value of the enum.
void PrintTo(Motor m, std::ostream* os) { *os << (m == Motor::sqlite ? "SQLite" : "PostgreSQL"); }

// Every storage case runs on both backends, each on a database of its own.
class ConMotor : public ::testing::TestWithParam<Motor> {
 protected:
  // GTEST_SKIP returns from this function only, with uri_ still empty, which the other members
  // read as SQLite. A derived SetUp that goes on to open a store must therefore look at
  // IsSkipped() first, as Endpoints does.
  void SetUp() override {
    if (GetParam() == Motor::postgres) {
      if (!cluster().listo()) GTEST_SKIP() << "PostgreSQL no está disponible: " << cluster().motivo();
      uri_ = base_nueva();
    }
  }
  // Each call opens one more store on the same database, which is how the tests get a second
  // server instance or look at the data behind a running program. The caller owns the result;
  // dropping it closes that store and leaves the data.
  std::unique_ptr<Almacen> almacen() { return abre(tmp_.ruta() / "datos", uri_); }
  // The storage options of the program's orders.
  std::vector<std::string> donde() const {
    if (uri_.empty()) return {"--datos", (tmp_.ruta() / "datos").string()};
    return {"--postgres", uri_};
  }
  // Runs SQL of its own on the database, as an operator with a console would.
  void sql(const std::string& orden) {
    // An empty uri_ means the SQLite file in the test's folder. That file has to exist with its
    // tables already, so a test opens a store once before it calls this.
    if (uri_.empty()) {
      sqlite3* db = nullptr;
      sqlite3_open((tmp_.ruta() / "datos" / FICHERO_SQLITE).c_str(), &db);
      ASSERT_EQ(sqlite3_exec(db, orden.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
    } else {
      PGconn* c = PQconnectdb(uri_.c_str());
      PGresult* r = PQexec(c, orden.c_str());
      // PGRES_COMMAND_OK is the status of a command that returns no rows. A SELECT sent through
      // here would end in PGRES_TUPLES_OK and be counted as a failure, so this is for updates and
      // definitions.
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
      PQclear(r);
      PQfinish(c);
    }
  }
  util::CarpetaTemporal tmp_;
  std::string uri_;
};

// The text becomes the last part of the test's full name, where GoogleTest takes only letters,
// digits and underscores and wants each name to be different.
std::string nombre_motor(const ::testing::TestParamInfo<Motor>& i) {
  return i.param == Motor::sqlite ? "SQLite" : "PostgreSQL";
}

// ---- Validation of an upload ----

TEST(Validacion, AceptaElInformeDelPrograma) {
  auto v = validacion::valida(informe_json(id_de(7), {"Zorvalix", "quintrelo", "Zorvalix"}));
  // The streamed std::get runs only when the assertion fails, that is when the variant holds the
  // reason of the refusal as a string. On success it is not evaluated, so it does not throw for
  // the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<Informe>(v)) << std::get<std::string>(v);
  const Informe& i = std::get<Informe>(v);
  EXPECT_EQ(i.version_app, "1.2.0");
  EXPECT_EQ(i.documentos, 3);
  EXPECT_EQ(i.minutos, 25);
  EXPECT_EQ(i.tokens, (std::vector<std::string>{"Zorvalix", "quintrelo"}));  // a repeated piece counts once
  EXPECT_EQ(i.id_instalacion, id_de(7));
  EXPECT_EQ(i.id_informe, "");  // an older client's report has no identity of its own
  Json con_identidad = Json::parse(informe_json(id_de(7)));
  con_identidad["id_informe"] = id_de(99);
  v = validacion::valida(con_identidad.dump());
  ASSERT_TRUE(std::holds_alternative<Informe>(v)) << std::get<std::string>(v);
  EXPECT_EQ(std::get<Informe>(v).id_informe, id_de(99));
}

// Bodies that are refused whole, each with the member that makes it wrong.
std::vector<std::pair<std::string, std::string>> cuerpos_rechazados() {
  // Each case starts from one good report and spoils a single thing, so a refusal can come from
  // nothing else. id_informe is not among the members removed here because a report without it is
  // valid. The same list is used twice, against the validation function and against the HTTP
  // endpoint, where each body must give 422.
  Json bueno = Json::parse(informe_json(id_de(1)));
  std::vector<std::pair<std::string, std::string>> r;
  for (const char* k : {"version_app", "documentos", "minutos", "tokens_desconocidos", "id_instalacion"}) {
    Json j = bueno;
    j.erase(k);
    r.push_back({std::string("sin ") + k, j.dump()});
  }
  // Assigning through the key replaces a member that exists and adds one that does not. That is
  // how "ruta" and "id_informe", which the good report lacks, get into the body.
  auto con = [&](const std::string& que, const char* k, Json v) {
    Json j = bueno;
    j[k] = std::move(v);
    r.push_back({que, j.dump()});
  };
  con("miembro de más", "ruta", "C:/presupuestos/cliente.docx");
  con("version número", "version_app", 120);
  con("version vacía", "version_app", "");
  // One character over what is accepted, as with the other edges of this list: 41 letters in a
  // token here against the 40 accepted further down, and 201 tokens against 200.
  con("version larga", "version_app", std::string(33, '1'));
  con("documentos texto", "documentos", "3");
  con("documentos fracción", "documentos", 2.5);
  con("documentos negativo", "documentos", -1);
  // 2 to the 40th is 1,099,511,627,776, a valid JSON integer that does not fit in 32 bits. It has
  // to be refused by its size and not cut down to some smaller number.
  con("documentos enorme", "documentos", 1LL << 40);
  con("minutos nulo", "minutos", nullptr);
  con("tokens texto", "tokens_desconocidos", "Zorvalix");
  con("token número", "tokens_desconocidos", Json::array({"Zorvalix", 5}));
  con("token vacío", "tokens_desconocidos", Json::array({""}));
  con("token largo", "tokens_desconocidos", Json::array({std::string(41, 'a')}));
  // The literal is in two parts because a hexadecimal escape takes every hexadecimal digit that
  // follows: written together, the c and the d would become part of the escape instead of letters
  // of the token.
  con("token con control", "tokens_desconocidos", Json::array({std::string("ab\x01") + "cd"}));
  // The length of 5 is given explicitly because the constructor from a plain literal would stop at
  // the null and leave "ab", a token with nothing wrong in it.
  con("token con nulo", "tokens_desconocidos", Json::array({std::string("ab\0cd", 5)}));
  std::vector<std::string> muchos;
  for (int i = 0; i < 201; ++i) muchos.push_back("pieza" + std::to_string(i));
  con("demasiados tokens", "tokens_desconocidos", muchos);
  // Dropping the first character leaves 31 digits, one short of the length required.
  con("id corto", "id_instalacion", id_de(1).substr(1));
  con("id en mayúsculas", "id_instalacion", "0123456789ABCDEF0123456789ABCDEF");
  con("id con forma de SQL", "id_instalacion", "'; DROP TABLE informes; --00000");
  con("id número", "id_instalacion", 12345);
  con("identidad corta", "id_informe", id_de(1).substr(1));
  con("identidad en mayúsculas", "id_informe", "0123456789ABCDEF0123456789ABCDEF");
  con("identidad nula", "id_informe", nullptr);
  con("identidad número", "id_informe", 12345);
  r.push_back({"no es JSON", "version_app=1.2.0&documentos=3"});
  r.push_back({"una lista", "[1, 2, 3]"});
  // Written as raw text so that the bad bytes reach the parser as they are. 0xC3 announces a
  // sequence of two bytes, and 0x28 is an opening parenthesis, not the continuation byte that has
  // to follow.
  r.push_back({"UTF-8 roto", R"({"version_app":"1.2.)" + std::string("\xC3\x28") + R"(","documentos":1,"minutos":0,"tokens_desconocidos":[],"id_instalacion":")" + id_de(1) + "\"}"});
  // In a raw literal the backslash stays, so the parser gets the escape itself. D800 is the first
  // half of a surrogate pair and no second half follows, so it stands for no character.
  r.push_back({"sustituto suelto", R"({"version_app":"1.2.0","documentos":1,"minutos":0,"tokens_desconocidos":["\ud800abc"],"id_instalacion":")" + id_de(1) + "\"}"});
  // As deep as a body under the size cap can nest.
  Json hondo = bueno;
  // The null only marks a place. It is the one null in the dumped body, and the replacement puts
  // 30,000 opening and 30,000 closing brackets there, 60,000 bytes in all. Working on the text
  // avoids building a Json value that deep in the test itself.
  hondo["tokens_desconocidos"] = nullptr;
  std::string cuerpo = hondo.dump();
  cuerpo.replace(cuerpo.find("null"), 4, std::string(30000, '[') + std::string(30000, ']'));
  r.push_back({"30 000 listas anidadas", cuerpo});
  return r;
}

TEST(Validacion, RechazaLoQueNoEsUnInforme) {
  for (const auto& [que, cuerpo] : cuerpos_rechazados())
    EXPECT_TRUE(std::holds_alternative<std::string>(validacion::valida(cuerpo))) << que;
  // The token is as long as the cap by itself, so the quotes and the other members around it take
  // the whole body over the cap.
  std::string enorme = informe_json(id_de(1), {std::string(validacion::MAX_CUERPO, 'a')});
  EXPECT_TRUE(std::holds_alternative<std::string>(validacion::valida(enorme)));
  // The edges that are still accepted.
  std::vector<std::string> doscientos;
  for (int i = 0; i < 200; ++i) doscientos.push_back("pieza" + std::to_string(i));
  EXPECT_TRUE(std::holds_alternative<Informe>(validacion::valida(informe_json(id_de(1), doscientos))));
  // The longest token accepted, and one whose letters outside ASCII, upper and lower case, must
  // pass the check that refuses control characters.
  EXPECT_TRUE(std::holds_alternative<Informe>(validacion::valida(informe_json(id_de(1), {std::string(40, 'a'), "ñandúÑandú"}))));
  EXPECT_TRUE(std::holds_alternative<Informe>(validacion::valida(informe_json(id_de(1), {}))));
}

// ---- The public key ----

TEST(Clave, Base64OPemPublicoPeroNuncaPrivado) {
  util::CarpetaTemporal tmp;
  // Given the key in Base64, the function returns it as it came. The PEM form below must give that
  // same text, so the rest of the program handles a single form of the key.
  EXPECT_EQ(paquetes::clave_publica(publica()), publica());
  // The PEM of the public half, as openssl pkey -pubout writes it.
  const auto pub = tmp / "publica.pem";
  // Needs the openssl program on the machine. The assertion stops the test here if it fails,
  // because the next check reads the file this command writes.
  ASSERT_EQ(util::ejecuta({"openssl", "pkey", "-in", QUILLORA_CLAVE_PRUEBAS, "-pubout", "-out", pub.string()}), 0);
  EXPECT_EQ(paquetes::clave_publica(pub.string()), publica());
  EXPECT_THROW(paquetes::clave_publica(QUILLORA_CLAVE_PRUEBAS), nucleo::Error);  // the private key
  // Four Base64 characters carry three bytes, so what is left is still made of whole groups but
  // decodes to a key three bytes short. The refusal has to come from the size of the key and not
  // from its encoding.
  EXPECT_THROW(paquetes::clave_publica(publica().substr(4)), nucleo::Error);
  EXPECT_THROW(paquetes::clave_publica((tmp / "no-existe.pem").string()), nucleo::Error);
}

// ---- Storage ----

class Almacenes : public ConMotor {};

// The inner block closes the first store before the second one opens, so the version read by the
// second comes from the database and not from an object still alive. The last part raises the
// stored schema number far above the program's own and expects the open to fail, not to go on with
// tables it does not know.
TEST_P(Almacenes, MigraAlAbrirUnaSolaVez) {
  {
    auto a = almacen();
    EXPECT_EQ(a->version_esquema(), VERSION_ESQUEMA);
    ASSERT_TRUE(a->publica(paquetes::comprueba(firmada("brenvik", 1, {"tractor"}), publica())));
  }
  auto b = almacen();  // opening again keeps what was stored
  EXPECT_EQ(b->version_esquema(), VERSION_ESQUEMA);
  EXPECT_EQ(b->version_mas_nueva("brenvik"), 1);
  b.reset();
  sql("UPDATE esquema SET version = 99");
  // A try block and not EXPECT_THROW because the message matters too: the operator must be told
  // that the database is newer, and any other nucleo::Error would pass a check of the type alone.
  try {
    almacen();
    ADD_FAILURE() << "una base de un esquema más nuevo no debe abrirse";
  } catch (const nucleo::Error& e) {
    EXPECT_NE(std::string(e.what()).find("más nueva"), std::string::npos) << e.what();
  }
}

TEST_P(Almacenes, UnInformePorInstalacionYMinuto) {
  auto a = almacen();
  auto b = almacen();  // a second server instance on the same database
  // Taking the remainder away puts t at the start of a minute, and the offsets below depend on
  // that: t + 59 falls in the same minute and is refused, t + 60 is the first second of the next
  // and is stored.
  const long long t = 1'800'000'000 - 1'800'000'000 % 60;
  auto rec = [](const std::string& id, long long cuando) {
    return Recibido{std::get<Informe>(validacion::valida(informe_json(id))), cuando};
  };
  using V = std::vector<Alta>;
  // The answers come back in the order of the batch. The second entry collides with the first one
  // of its own batch, not with a stored row, so the limit has to hold inside a batch as well as
  // between batches. With the one stored through b below, installation 1 ends with 2 reports and
  // the table with 3.
  EXPECT_EQ(a->guarda({rec(id_de(1), t), rec(id_de(1), t + 59), rec(id_de(2), t)}),
            (V{Alta::guardado, Alta::repetido, Alta::guardado}));
  EXPECT_EQ(b->guarda({rec(id_de(1), t + 30)}), V{Alta::repetido});
  EXPECT_EQ(b->guarda({rec(id_de(1), t + 60)}), V{Alta::guardado});
  EXPECT_EQ(a->informes_de(id_de(1)), 2);
  EXPECT_EQ(a->datos_informe(0).informes, 3);
}

// A report sent again with its identity is a resend whatever the minute, the instance or the
// batch: never counted twice and never taken for the limit of one per minute.
TEST_P(Almacenes, UnaVezCadaIdentidadDeInforme) {
  auto a = almacen();
  auto b = almacen();
  const long long t = 1'800'000'000 - 1'800'000'000 % 60;
  // validacion::valida gives a report without an identity, and this sets it afterwards. An empty
  // string is the form an older client's report has, as the validation test shows.
  auto rec = [](const std::string& id, long long cuando, const std::string& identidad) {
    Recibido r{std::get<Informe>(validacion::valida(informe_json(id))), cuando};
    r.informe.id_informe = identidad;
    return r;
  };
  const std::string x(32, 'a'), y(32, 'b'), z(32, 'c');
  using V = std::vector<Alta>;
  // The second entry breaks both rules at once, same identity and same minute, and the expected
  // answer is ya_estaba. The identity must be looked at before the limit per minute, or a harmless
  // resend would be reported as a client sending too often.
  EXPECT_EQ(a->guarda({rec(id_de(1), t, x), rec(id_de(1), t + 1, x), rec(id_de(2), t, y)}),
            (V{Alta::guardado, Alta::ya_estaba, Alta::guardado}));
  struct Caso {
    const char* que;
    Recibido r;
    Alta alta;
  };
  const Caso casos[] = {
      {"en el mismo minuto, otra instancia", rec(id_de(1), t + 30, x), Alta::ya_estaba},
      {"una hora después", rec(id_de(1), t + 3600, x), Alta::ya_estaba},
      {"otra instalación con la misma identidad", rec(id_de(3), t + 3600, x), Alta::ya_estaba},
      {"identidad nueva en el mismo minuto", rec(id_de(1), t + 40, z), Alta::repetido},
      {"sin identidad (programa anterior)", rec(id_de(4), t, ""), Alta::guardado},
      {"sin identidad, otra vez en el minuto", rec(id_de(4), t + 5, ""), Alta::repetido},
  };
  // Each case is a batch of its own, given to the other instance in the order of the table. The
  // order counts: the last case is refused because the case before it stored a report for
  // installation 4 in that minute.
  for (const auto& c : casos) EXPECT_EQ(b->guarda({c.r}), V{c.alta}) << c.que;
  // The identity refused now was not stored: it is new in the next minute.
  EXPECT_EQ(a->guarda({rec(id_de(1), t + 120, z)}), V{Alta::guardado});
  // The four stored are x, y, the one without an identity and z at its second attempt.
  // Installation 3 sent nothing but an identity already taken, so it has none.
  EXPECT_EQ(a->datos_informe(0).informes, 4);
  EXPECT_EQ(a->informes_de(id_de(1)), 2);
  EXPECT_EQ(a->informes_de(id_de(3)), 0);
}

TEST_P(Almacenes, PublicarRechazaLoQueElProgramaRechazariaYLasVersionesViejas) {
  auto a = almacen();
  // Version 5 is the floor for the cases below. Most of them carry version 9, which would be
  // accepted by its number, so the refusal must come from the defect that the case names.
  paquetes::publica(*a, firmada("brenvik", 5, {"tractor", "cabina"}), publica());
  const std::string otra_clave = firmado::genera_clave();
  Json cambiada = Json::parse(firmada("brenvik", 9, {"tractor"}));
  // Changes the content and keeps the old signature, so the package is still well formed and only
  // the verification can tell. Removing the signature, just below, is a different path: there is
  // nothing to verify.
  cambiada["paquete"]["palabras"][0] = "tractora";
  Json sin_firma = Json::parse(firmada("brenvik", 9, {"tractor"}));
  sin_firma.erase("firma");
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"otra clave", firmada("brenvik", 9, {"tractor"}, otra_clave)},
      {"palabra cambiada tras firmar", cambiada.dump()},
      {"sin firma", sin_firma.dump()},
      {"no es JSON", "paquete=brenvik"},
      {"misma versión", firmada("brenvik", 5, {"tractor"})},
      {"versión anterior", firmada("brenvik", 4, {"tractor"})},
      {"versión 0", firmada("otra", 0, {"tractor"})},
      {"marca que no es clave", firmada("Deutz-Fahr", 9, {"tractor"})},
      {"sin palabras", firmada("brenvik", 9, {})},
      {"demasiadas palabras", firmada("brenvik", 9, std::vector<std::string>(200001, "a"))},
  };
  for (const auto& [que, texto] : casos) {
    EXPECT_THROW(paquetes::publica(*a, texto, publica()), nucleo::Error) << que;
  }
  // After ten refusals the newest version must still be 5. This catches a publication that stores
  // first and throws afterwards, which the exception checks alone would let through.
  EXPECT_EQ(a->version_mas_nueva("brenvik"), 5);
  EXPECT_EQ(a->vigentes(), (std::map<std::string, long long>{{"brenvik", 5}}));
  EXPECT_NO_THROW(paquetes::publica(*a, firmada("brenvik", 6, {"tractor"}), publica()));
  // The stored answer is compared as text with a fresh signature of the same content. The store
  // has to keep the bytes as they came: writing the JSON again in another form would be seen here.
  EXPECT_EQ(a->mas_nuevo("brenvik")->respuesta, firmada("brenvik", 6, {"tractor"}));
}

TEST_P(Almacenes, InformeOrdenaPorInstalacionesYDejaFueraLoPublicado) {
  auto a = almacen();
  // The midnight that separates the two days of this test. The first report falls an hour before
  // it, and the second summary, which starts at dia, must leave that report out.
  const long long dia = informe::lee_fecha("2026-12-10");
  auto rec = [](int id, std::vector<std::string> tokens, long long cuando) {
    return Recibido{std::get<Informe>(validacion::valida(informe_json(id_de(id), std::move(tokens)))), cuando};
  };
  // Installation 2 reports twice, 10 and 70 seconds after midnight, which are different minutes,
  // so both are stored. This is what makes the count of installations and the count of reports
  // differ: Quintrelo comes from 2 installations and 3 reports.
  a->guarda({rec(1, {"Zorvalix", "Quintrelo", "Cabina"}, dia - 3600),  // the day before
             rec(2, {"Zorvalix", "Quintrelo"}, dia + 10), rec(2, {"Quintrelo", "Brumel"}, dia + 70),
             rec(3, {"ZORVALIX", "Brumel"}, dia + 10), rec(4, {"zorvalix", "Cabina", "Tolsen"}, dia + 20)});
  // Cabina was reported and "cabina" is now published, so it leaves the list. Tolsen is published
  // with a capital letter, and such an entry does not match a reported piece, so tolsen stays.
  paquetes::publica(*a, firmada("brenvik", 1, {"cabina", "Tolsen"}), publica());

  auto r = informe::resume(*a, 0, 0);
  EXPECT_EQ(r.informes, 5);
  EXPECT_EQ(r.instalaciones, 4);
  EXPECT_EQ(r.documentos, 15);
  EXPECT_EQ(r.minutos, 125);
  ASSERT_EQ(r.versiones.size(), 1u);
  EXPECT_EQ(r.versiones[0].instalaciones, 4);
  // Motor and MOTOR are one word; a published capitalised entry never matches, as in the program.
  auto lista = [](const informe::Resumen& r) {
    std::vector<std::tuple<std::string, long long, long long>> v;
    for (const auto& p : r.piezas) v.emplace_back(p.pieza, p.instalaciones, p.veces);
    return v;
  };
  using T = std::tuple<std::string, long long, long long>;
  EXPECT_EQ(lista(r), (std::vector<T>{{"zorvalix", 4, 4}, {"quintrelo", 2, 3}, {"brumel", 2, 2}, {"tolsen", 1, 1}}));
  // The minimum of 2 is applied to installations and not to appearances. From dia on quintrelo has
  // 2 appearances, both of installation 2, and is left out; brumel has 2 appearances from 2
  // installations and stays.
  EXPECT_EQ(lista(informe::resume(*a, dia, 2)), (std::vector<T>{{"zorvalix", 3, 3}, {"brumel", 2, 2}}));

  // The list reads back as a vocabulary file.
  util::CarpetaTemporal t;
  // The count that goes into the list is the number of appearances: quintrelo comes back with 3,
  // although it was seen in 2 installations.
  util::escribe_bytes(t / "lista.txt", informe::como_lista(r));
  auto v = nucleo::vocabulario::carga_vocabulario(t / "lista.txt");
  EXPECT_EQ(v, (nucleo::Palabras{{"zorvalix", 4}, {"quintrelo", 3}, {"brumel", 2}, {"tolsen", 1}}));
  EXPECT_THROW(informe::lee_fecha("2026-13-01"), nucleo::Error);
  EXPECT_THROW(informe::lee_fecha("10/12/2026"), nucleo::Error);
}

TEST_P(Almacenes, RetirarSirveLaMasNuevaSinRetirar) {
  auto a = almacen();
  // Each version has a word of its own, tractor1 to tractor3, so the comparison of the served text
  // after the withdrawal shows which version came back.
  for (int v = 1; v <= 3; ++v) paquetes::publica(*a, firmada("brenvik", v, {"tractor" + std::to_string(v)}), publica());
  paquetes::publica(*a, firmada("otra", 1, {"cabina"}), publica());
  using Vigentes = std::map<std::string, long long>;
  EXPECT_EQ(a->vigentes(), (Vigentes{{"brenvik", 3}, {"otra", 1}}));
  EXPECT_TRUE(a->retira("brenvik", 3, "2026-12-31T10:00:00Z"));
  EXPECT_FALSE(a->retira("brenvik", 3, "2026-12-31T11:00:00Z"));  // already withdrawn
  EXPECT_FALSE(a->retira("brenvik", 9, "2026-12-31T11:00:00Z"));
  // Only the entry of brenvik moves, down to 2. Further on, the brand "otra" loses its single
  // version and disappears from the map, so a brand with nothing to serve is absent and not
  // present with a 0.
  EXPECT_EQ(a->vigentes(), (Vigentes{{"brenvik", 2}, {"otra", 1}}));
  EXPECT_EQ(a->mas_nuevo("brenvik")->respuesta, firmada("brenvik", 2, {"tractor2"}));
  // A withdrawn version is never served again, nor published again under its number.
  EXPECT_THROW(paquetes::publica(*a, firmada("brenvik", 3, {"tractor"}), publica()), nucleo::Error);
  auto h = a->historial("brenvik");
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].version, 3);
  EXPECT_EQ(h[2].retirado, "2026-12-31T10:00:00Z");
  EXPECT_EQ(h[1].retirado, std::nullopt);
  EXPECT_EQ(h[0].publicado, "2026-12-01");
  EXPECT_EQ(h[0].palabras, 1);
  // An empty brand asks for the history of them all: three versions of brenvik and one of otra.
  // The refused attempt to publish version 3 again has left no row.
  EXPECT_EQ(a->historial("").size(), 4u);
  EXPECT_TRUE(a->retira("otra", 1, "2026-12-31T12:00:00Z"));
  EXPECT_EQ(a->vigentes(), (Vigentes{{"brenvik", 2}}));
  // The withdrawn 3 still counts for the numbering, so the next number accepted is 4. The clients
  // that got version 3 will see 4 as newer than what they hold.
  paquetes::publica(*a, firmada("brenvik", 4, {"tractor"}), publica());
  EXPECT_EQ(a->vigentes(), (Vigentes{{"brenvik", 4}, }));
}

// A version given to a share first, widened, withdrawn and restored: its share only grows, and
// a restored version comes back with the share it had.
TEST_P(Almacenes, PartesQueSoloCrecenYRetiradaEnLosDosSentidos) {
  auto a = almacen();
  paquetes::publica(*a, firmada("brenvik", 1, {"tractor"}), publica());
  // The last argument is the share in percent. Version 1 was published without it and appears
  // below with 100, so leaving it out means everybody. The limits are 1 and 100, and the two calls
  // after this one try the values just outside.
  paquetes::publica(*a, firmada("brenvik", 2, {"tractor", "cabina"}), publica(), 10);
  EXPECT_THROW(paquetes::publica(*a, firmada("brenvik", 3, {"tractor"}), publica(), 0), nucleo::Error);
  EXPECT_THROW(paquetes::publica(*a, firmada("brenvik", 3, {"tractor"}), publica(), 101), nucleo::Error);
  auto servicio = [&] {
    std::vector<std::pair<long long, int>> v;
    // The map is kept in a variable because en_servicio() returns it by value. A loop written
    // directly over the result of at() would hold a reference into a temporary that is gone before
    // the first step.
    const auto todas = a->en_servicio();
    for (const auto& e : todas.at("brenvik")) v.emplace_back(e.version, e.parte);
    return v;
  };
  using S = std::vector<std::pair<long long, int>>;
  EXPECT_EQ(servicio(), (S{{1, 100}, {2, 10}}));
  EXPECT_EQ(a->vigentes(), (std::map<std::string, long long>{{"brenvik", 1}}));  // what older clients get

  EXPECT_FALSE(a->amplia("brenvik", 2, 10));  // the same share
  EXPECT_FALSE(a->amplia("brenvik", 2, 5));   // never narrower
  EXPECT_FALSE(a->amplia("brenvik", 9, 50));
  // The one call of this group that succeeds. amplia returns false, without throwing, for the same
  // share, for a smaller one and for a version that does not exist, and the stored share stays as
  // it was.
  EXPECT_TRUE(a->amplia("brenvik", 2, 50));
  EXPECT_EQ(servicio(), (S{{1, 100}, {2, 50}}));

  EXPECT_TRUE(a->retira("brenvik", 2, "2026-12-31T10:00:00Z"));
  EXPECT_EQ(servicio(), (S{{1, 100}}));
  EXPECT_FALSE(a->amplia("brenvik", 2, 100));  // withdrawn: restored first
  EXPECT_FALSE(a->restituye("brenvik", 1));    // not withdrawn
  EXPECT_FALSE(a->restituye("brenvik", 9));
  // Restoring takes back the withdrawal and nothing else, so version 2 returns with the 50 it had
  // been widened to, not with the 10 of its publication. The second call returns false because
  // there is nothing left to undo.
  EXPECT_TRUE(a->restituye("brenvik", 2));
  EXPECT_FALSE(a->restituye("brenvik", 2));
  EXPECT_EQ(servicio(), (S{{1, 100}, {2, 50}}));
  auto h = a->historial("brenvik");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].parte, 50);
  EXPECT_EQ(h[1].retirado, std::nullopt);
  EXPECT_TRUE(a->amplia("brenvik", 2, 100));
  EXPECT_EQ(a->vigentes(), (std::map<std::string, long long>{{"brenvik", 2}}));
}

// What the server keeps on disk for an outage holds each version in service with its share: a
// start without the database serves the same rollout; a copy from before rollouts (one version
// per brand) is served to all.
TEST(SinLaBase, LaCopiaGuardaLasPartes) {
  util::CarpetaTemporal tmp;
  registro::Registro registro([](const std::string&) {});
  const auto cache = tmp / "diccionarios";
  {
    // Opens the real database through the wrapper that keeps the copy. The store goes out of scope
    // at the end of the block, and what the next start can use is the `cache` folder.
    auto a = abre_con_reintentos([&] { return abre_sqlite(tmp / FICHERO_SQLITE); }, cache, registro);
    paquetes::publica(*a, firmada("brenvik", 1, {"tractor"}), publica());
    paquetes::publica(*a, firmada("brenvik", 2, {"tractor", "cabina"}), publica(), 10);
    ASSERT_EQ(a->en_servicio().size(), 1u);
    for (long long v : {1, 2}) ASSERT_TRUE(a->paquete("brenvik", v));
  }
  // The function that opens the database throws, as it would with the database down. What comes
  // back can only have been built from the files in `cache`.
  auto sin_base = [&] {
    return abre_con_reintentos([]() -> std::unique_ptr<Almacen> { throw nucleo::Error("no hay base"); }, cache,
                               registro);
  };
  auto servicio = [](Almacen& a) {
    std::vector<std::pair<long long, int>> v;
    const auto todas = a.en_servicio();
    for (const auto& e : todas.at("brenvik")) v.emplace_back(e.version, e.parte);
    return v;
  };
  auto a = sin_base();
  EXPECT_EQ(servicio(*a), (std::vector<std::pair<long long, int>>{{1, 100}, {2, 10}}));
  EXPECT_EQ(a->paquete("brenvik", 2)->respuesta, firmada("brenvik", 2, {"tractor", "cabina"}));
  // The store is dropped before its file is changed by hand, so that the next start is what reads
  // the older form, where a brand has a plain number in place of a list with shares.
  a.reset();
  util::escribe_bytes(cache / "vigentes.json", R"({"brenvik": 1})");
  a = sin_base();
  EXPECT_EQ(servicio(*a), (std::vector<std::pair<long long, int>>{{1, 100}}));
}

// Reports over four days, folded up to one day and then up to a later one: the report from
// every day on is what it was before.
TEST_P(Almacenes, PodarDejaLosMismosTotalesDesdeCualquierDia) {
  auto a = almacen();
  const long long d0 = informe::lee_fecha("2026-12-10");
  auto rec = [](int id, std::vector<std::string> tokens, long long cuando, std::string version = "1.2.0") {
    return Recibido{std::get<Informe>(validacion::valida(informe_json(id_de(id), std::move(tokens), version))),
                    cuando};
  };
  // Three reports fall on day 0, two on day 1, two on day 2 and two on day 3. Versions,
  // installations and pieces repeat from one day to another, so folding has to keep enough detail
  // to count an installation once over several days and still answer for each day alone.
  a->guarda({rec(1, {"Zorvalix", "Quintrelo"}, d0 + 10), rec(1, {"Zorvalix"}, d0 + 3600, "1.1.0"),
             rec(2, {"Quintrelo", "Brumel"}, d0 + 70), rec(3, {"ZORVALIX"}, d0 + 86400 + 5),
             rec(1, {"Brumel", "Tolsen"}, d0 + 86400 + 100), rec(4, {"Tolsen"}, d0 + 2 * 86400 + 30, "1.1.0"),
             rec(2, {"Zorvalix"}, d0 + 2 * 86400 + 90), rec(5, {"Quintrelo"}, d0 + 3 * 86400 + 1),
             rec(3, {}, d0 + 3 * 86400 + 200)});
  paquetes::publica(*a, firmada("brenvik", 1, {"tolsen"}), publica());
  auto todo = [&] {
    std::vector<std::string> v;
    // One summary from the beginning of time, one from each of the four days and one from the day
    // after the last, which has no reports. The versions are added to the text so that their
    // counts of installations are compared as well.
    for (long long desde : {0LL, d0, d0 + 86400, d0 + 2 * 86400, d0 + 3 * 86400, d0 + 4 * 86400}) {
      auto r = informe::resume(*a, desde, 0);
      std::string versiones;
      for (const auto& x : r.versiones) versiones += x.version_app + "=" + std::to_string(x.instalaciones) + " ";
      v.push_back(informe::como_texto(r, std::to_string(desde)) + versiones);
    }
    return v;
  };
  const auto antes = todo();
  EXPECT_NE(antes[1], antes[2]);  // the days differ, so the comparison sees a wrong fold
  // poda takes the first moment to keep and returns how many reports it folded. Everything before
  // day 2 goes: the three of day 0 and the two of day 1. The next call adds the two of day 2, and
  // repeating it finds nothing.
  EXPECT_EQ(a->poda(d0 + 2 * 86400), 5);
  EXPECT_EQ(todo(), antes);
  EXPECT_EQ(a->poda(d0 + 3 * 86400), 2);  // onto the totals folded already
  EXPECT_EQ(todo(), antes);
  EXPECT_EQ(a->poda(d0 + 3 * 86400), 0);
  EXPECT_EQ(todo(), antes);
  EXPECT_EQ(a->informes_de(id_de(1)), 0);  // the reports themselves are gone
  // Installation 5 reported on day 3, which is not before the limit, so its report is still there
  // on its own.
  EXPECT_EQ(a->informes_de(id_de(5)), 1);
}

TEST_P(Almacenes, UnInformeQueLaBaseRechazaNoTumbaSuLote) {
  auto a = almacen();
  const std::string malo = id_de(777);
  // The trigger makes the database itself refuse one installation, after the report has passed
  // validation. SQLite takes the action inside the trigger, while PostgreSQL needs a function for
  // it. Both put the word "rechazado" in the error, which is how the threads below recognise it.
  if (GetParam() == Motor::sqlite)
    sql("CREATE TRIGGER veneno BEFORE INSERT ON informes WHEN NEW.id_instalacion = '" + malo +
        "' BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
  else
    sql("CREATE FUNCTION veneno() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.id_instalacion = '" + malo +
        "' THEN RAISE EXCEPTION 'rechazado'; END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER veneno BEFORE INSERT ON informes FOR EACH ROW EXECUTE FUNCTION veneno()");
  auto rec = [](const std::string& id) {
    return Recibido{std::get<Informe>(validacion::valida(informe_json(id))), 1'800'000'000};
  };
  // The store refuses the whole batch that holds it...
  EXPECT_THROW(a->guarda({rec(id_de(1)), rec(malo)}), nucleo::Error);
  // The good report came first in that batch and is not there either, so the batch is one
  // transaction: it goes in whole or not at all. The writer needs more work than this to keep the
  // good ones.
  EXPECT_EQ(a->informes_de(id_de(1)), 0);
  // ...and the writer stores the others of its batch all the same.
  Escritor escritor(*a, 256);
  constexpr int N = 64;
  std::vector<int> estado(N, -1);
  // The latch lets the 64 threads go at the same moment, which gives the writer the chance to
  // gather several reports, the bad one with good ones, into one batch.
  std::latch salida(N);
  std::vector<std::thread> hilos;
  for (int i = 0; i < N; ++i)
    hilos.emplace_back([&, i] {
      salida.arrive_and_wait();
      try {
        // The codes tell the outcomes apart: 1 stored, 0 some other answer, 2 refused with the
        // trigger's own message, 3 another error. The bad report must give 2, so its sender
        // receives the real reason, and the other 63 must give 1. Each thread writes its own
        // element, so the vector needs no lock.
        estado[i] = escritor.guarda(rec(i == N / 2 ? malo : id_de(100 + i))) == Escritor::Alta::guardado ? 1 : 0;
      } catch (const nucleo::Error& e) {
        estado[i] = std::string(e.what()).find("rechazado") != std::string::npos ? 2 : 3;
      }
    });
  for (auto& h : hilos) h.join();
  for (int i = 0; i < N; ++i) EXPECT_EQ(estado[i], i == N / 2 ? 2 : 1) << i;
  EXPECT_EQ(a->datos_informe(0).informes, N - 1);
}

INSTANTIATE_TEST_SUITE_P(Motores, Almacenes, ::testing::Values(Motor::sqlite, Motor::postgres), nombre_motor);

// ---- The HTTP endpoints ----

// The server in this process on a free port, its clock set by the test, its log kept.
class Endpoints : public ConMotor {
 protected:
  void SetUp() override {
    ConMotor::SetUp();
    // When PostgreSQL is missing, the base class has marked the test as skipped but control comes
    // back here. Without this return a SQLite store would be opened, because uri_ is empty.
    if (IsSkipped()) return;
    almacen_ = almacen();
    frente_ = arranca(*almacen_);
  }
  void TearDown() override {
    // All the servers are told to stop before the first thread is joined, so they wind down at the
    // same time. The joins are required: destroying a thread that can still be joined ends the
    // process. With a skipped test the vector is empty and both loops do nothing.
    for (auto& f : frentes_) f.first->para();
    for (auto& f : frentes_) f.second.join();
  }
  // Starts one more server on the given store and returns a pointer that the fixture owns. Port 0
  // leaves the choice to the system, and base() and base_admin() tell the result. Servers started
  // here share the test's clock and log, so moving reloj_ moves the time for them all.
  Frente* arranca(Almacen& a) {
    OpcionesFrente op;
    op.puerto = 0;
    op.hilos = 16;
    op.admin_puerto = 0;
    op.reloj = [this] { return reloj_.load(); };
    op.registro = [this](const std::string& l) { anota(l); };
    auto f = std::make_unique<Frente>(a, op);
    // Called before the thread exists, so when arranca returns the port is known and a client can
    // connect, even if sirve() has not begun to run.
    f->escucha();
    // The plain pointer stays good after the unique_ptr is moved into the vector, and also when
    // the vector grows, because the Frente itself does not move in memory.
    Frente* p = f.get();
    std::thread t([p] { p->sirve(); });
    frentes_.emplace_back(std::move(f), std::move(t));
    return p;
  }
  httplib::Client cliente(Frente* f = nullptr) {
    httplib::Client c((f ? f : frente_)->base());
    c.set_read_timeout(30);
    return c;
  }
  // Gives the HTTP status, or -1 when there was no answer, a value no status has. A lost
  // connection then fails the comparison instead of dereferencing an empty result.
  int envia(const std::string& cuerpo, Frente* f = nullptr) {
    auto r = cliente(f).Post("/api/v1/telemetria", cuerpo, "application/json");
    return r ? r->status : -1;
  }
  void anota(const std::string& linea) {
    std::lock_guard<std::mutex> l(m_);
    lineas_.push_back(linea);
    cv_.notify_all();
  }
  // The log once it holds `n` lines: each is written after its answer went out.
  std::vector<std::string> lineas(size_t n) {
    // Returns what there is after 30 seconds even if it is less than asked, so a test that depends
    // on the number has to check the size itself.
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return lineas_.size() >= n; });
    return lineas_;
  }

  // Starts at the beginning of a minute and moves only when a test adds to it. Reports sent in a
  // test share one minute however long the machine takes. It is atomic because the servers'
  // threads read it while the test writes.
  std::atomic<long long> reloj_{1'800'000'000 - 1'800'000'000 % 60};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lineas_;
  std::unique_ptr<Almacen> almacen_;
  Frente* frente_ = nullptr;
  std::vector<std::pair<std::unique_ptr<Frente>, std::thread>> frentes_;
};

TEST_P(Endpoints, DiccionarioComoLoPideElPrograma) {
  auto c = cliente();
  auto r = c.Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  paquetes::publica(*almacen_, firmada("brenvik", 3, {"tractor", "cabina"}), publica());
  // Publishing goes to the store, and the front answers from its cache. This reads the store at
  // once; without it the next request could still get the 404 of the moment before.
  frente_->refresca_diccionario();
  r = c.Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, firmada("brenvik", 3, {"tractor", "cabina"}));
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("ETag"), "W/\"brenvik-3\"");
  // A cache in front keeps it but asks before every reuse: a withdrawal is seen at once.
  EXPECT_EQ(r->get_header_value("Cache-Control"), "public, no-cache");
  EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
  // Compressed once per version, in the one coding the program's client and caches all take.
  for (const auto& [acepta, codificacion] : std::vector<std::pair<std::string, std::string>>{
           {"gzip, deflate, br", "gzip"}, {"br", ""}, {"gzip;q=0, br", ""}, {"identity", ""}}) {
    // The four cases: gzip offered among others, gzip not offered, gzip named but forbidden by its
    // weight of 0, and no compression. Only the first may come back compressed, so looking for the
    // word gzip in the header would not be enough.
    r = c.Get("/api/v1/diccionario/brenvik?desde=0", {{"Accept-Encoding", acepta}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), codificacion) << acepta;
    EXPECT_EQ(r->body, firmada("brenvik", 3, {"tractor", "cabina"})) << acepta;  // the client decompresses
  }

  r = c.Get("/api/v1/diccionario/brenvik?desde=3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);
  EXPECT_EQ(r->get_header_value("ETag"), "W/\"brenvik-3\"");
  // By its version 2 this client would get a 200. The tag decides: the header is a list, and one
  // of its entries is the current version.
  r = c.Get("/api/v1/diccionario/brenvik?desde=2", {{"If-None-Match", "\"otra\", W/\"brenvik-3\""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);  // what a cache in between already holds
  r = c.Get("/api/v1/diccionario/otra?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // A word, a decimal, a number of twenty digits that does not fit in 64 bits, and an empty value.
  // Each is an error of the request, 400, and not read as if it were 0.
  for (const char* desde : {"tres", "3.0", "99999999999999999999", ""}) {
    r = c.Get(std::string("/api/v1/diccionario/brenvik?desde=") + desde);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << desde;
  }

  // Published through another instance: seen at the cache's next reading of the store, which
  // its own thread does within the period.
  auto otra = almacen();
  paquetes::publica(*otra, firmada("brenvik", 4, {"tractor", "cabina", "zorvalix"}), publica());
  std::string etiqueta;
  // At most 100 rounds of 50 ms, some 5 seconds. Asking from version 3 gives a 304 with the old
  // tag until the cache has read the store, and then the 200 that is checked after the loop.
  for (int i = 0; i < 100 && etiqueta != "W/\"brenvik-4\""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = c.Get("/api/v1/diccionario/brenvik?desde=3");
    ASSERT_TRUE(r);
    etiqueta = r->get_header_value("ETag");
  }
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(etiqueta, "W/\"brenvik-4\"");
}

// What each client gets while versions roll out: the newest one whose share covers its bucket,
// never one older than it holds unless that one was withdrawn; older clients (no bucket) the
// one served to all. A cache's revalidation of one bucket's answer says nothing of another's.
TEST_P(Endpoints, CadaGrupoRecibeSuVersion) {
  // Three versions with shares of 100, 50 and 10. A bucket is covered when its number is below the
  // share: bucket 9 gets version 3, buckets 10 and 49 get 2, and bucket 50 gets 1. The pairs 9 and
  // 10, 49 and 50 in the table test both sides of each border.
  paquetes::publica(*almacen_, firmada("brenvik", 1, {"tractor"}), publica());
  paquetes::publica(*almacen_, firmada("brenvik", 2, {"tractor", "cabina"}), publica(), 50);
  paquetes::publica(*almacen_, firmada("brenvik", 3, {"tractor", "cabina", "zorvalix"}), publica(), 10);
  paquetes::publica(*almacen_, firmada("otra", 1, {"arado"}), publica(), 10);  // none served to all yet
  frente_->refresca_diccionario();
  auto c = cliente();
  struct Caso {
    std::string consulta;
    int estado;
    long long version;  // of the body (200) or of the ETag (304); 0 for none
    std::string si_no_coincide = "";
  };
  const Caso casos[] = {
      {"desde=0", 200, 1},
      {"desde=1", 304, 1},
      {"desde=0&grupo=0", 200, 3},
      {"desde=0&grupo=9", 200, 3},
      {"desde=0&grupo=10", 200, 2},
      {"desde=0&grupo=49", 200, 2},
      {"desde=0&grupo=50", 200, 1},
      {"desde=0&grupo=99", 200, 1},
      {"desde=2&grupo=5", 200, 3},   // moves up
      {"desde=3&grupo=5", 304, 3},
      {"desde=3&grupo=70", 304, 3},  // holds a version still served: keeps it
      {"desde=2&grupo=70", 304, 2},
      {"desde=3", 304, 3},
      {"desde=9&grupo=70", 200, 1},  // a version never published is replaced
      {"desde=0&grupo=5", 304, 3, "W/\"brenvik-3\""},
      {"desde=0&grupo=70", 200, 1, "W/\"brenvik-3\""},
  };
  auto pide = [&](const std::string& consulta, const std::string& si_no_coincide = "") {
    // The header is sent only when the case gives a tag, so the default of Caso means a request
    // without If-None-Match.
    httplib::Headers h;
    if (!si_no_coincide.empty()) h.emplace("If-None-Match", si_no_coincide);
    return c.Get("/api/v1/diccionario/brenvik?" + consulta, h);
  };
  auto comprueba = [&](const Caso& k) {
    auto r = pide(k.consulta, k.si_no_coincide);
    ASSERT_TRUE(r) << k.consulta;
    EXPECT_EQ(r->status, k.estado) << k.consulta;
    // The tag is checked on a 304 as well as on a 200. On a 304 there is no body, and the tag is
    // what shows which version the server believes the client to hold.
    EXPECT_EQ(r->get_header_value("ETag"), "W/\"brenvik-" + std::to_string(k.version) + "\"") << k.consulta;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "public, no-cache") << k.consulta;
    if (k.estado == 200) {
      EXPECT_NE(r->body.find("\"version\":" + std::to_string(k.version)), std::string::npos) << k.consulta;
    }
  };
  for (const auto& k : casos) comprueba(k);
  // The values just outside 0 to 99, then text, nothing, a decimal, and a number too long for an
  // integer that begins with a 0. None of them may be taken for a bucket.
  for (const char* grupo : {"100", "-1", "x", "", "5.0", "099999999999999999999"}) {
    auto r = pide(std::string("desde=0&grupo=") + grupo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << grupo;
  }
  for (const auto& [consulta, estado] : std::vector<std::pair<std::string, int>>{
           {"desde=0", 404}, {"desde=0&grupo=50", 404}, {"desde=0&grupo=3", 200}}) {
    auto r = c.Get("/api/v1/diccionario/otra?" + consulta);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, estado) << consulta;
  }

  // Withdrawn: who held it moves down to what its bucket gets now; restored: back up.
  ASSERT_TRUE(almacen_->retira("brenvik", 3, "2026-12-31T10:00:00Z"));
  frente_->refresca_diccionario();
  // The same clients that kept version 3 in the table now lose it: bucket 5 falls to 2, whose
  // share of 50 covers it, and bucket 70 and the client without a bucket fall to 1.
  comprueba({"desde=3&grupo=5", 200, 2});
  comprueba({"desde=3&grupo=70", 200, 1});
  comprueba({"desde=3", 200, 1});
  ASSERT_TRUE(almacen_->restituye("brenvik", 3));
  frente_->refresca_diccionario();
  comprueba({"desde=2&grupo=5", 200, 3});
  comprueba({"desde=1&grupo=70", 304, 1});
  // Widened to all: every bucket and every older client.
  ASSERT_TRUE(almacen_->amplia("brenvik", 3, 100));
  frente_->refresca_diccionario();
  for (const char* consulta : {"desde=1", "desde=2&grupo=70", "desde=0&grupo=99"}) comprueba({consulta, 200, 3});
}

TEST_P(Endpoints, InformesAceptadosRechazadosYLimitados) {
  EXPECT_EQ(envia(informe_json(id_de(1))), 202);
  // These bodies carry the installation that has just used up its minute, and the answer is still
  // 422 and not 429. A body is judged before the limit is looked at, and a refused one does not
  // count against it.
  for (const auto& [que, cuerpo] : cuerpos_rechazados()) EXPECT_EQ(envia(cuerpo), 422) << que;
  // A body over the cap is refused without being read.
  EXPECT_EQ(envia(informe_json(id_de(2), {std::string(200000, 'a')})), 422);
  EXPECT_EQ(almacen_->datos_informe(0).informes, 1);

  // One per installation and minute, whichever instance takes it.
  Frente* otro = arranca(*almacen_);
  auto r = cliente(otro).Post("/api/v1/telemetria", informe_json(id_de(1)), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->get_header_value("Retry-After"), "60");
  EXPECT_EQ(envia(informe_json(id_de(3))), 202);
  // Moves both fronts into the next minute, since they read the same clock.
  reloj_ += 60;
  EXPECT_EQ(envia(informe_json(id_de(1)), otro), 202);
  EXPECT_EQ(almacen_->informes_de(id_de(1)), 2);
}

TEST_P(Endpoints, TextosConFormaDeSqlSeGuardanComoTexto) {
  // The texts must stay within the limits of validation, 40 characters accepted for a piece and
  // fewer than 33 for the version, or they would be refused before reaching a database. The
  // longest piece and the version have 27.
  const std::vector<std::string> piezas = {"'); DROP TABLE informes; --", "\" OR 1=1 --", "x'; DELETE FROM piezas",
                                           "Robert\\'); --"};
  const std::string version = "1'; DROP TABLE paquetes; --";
  EXPECT_EQ(envia(informe_json(id_de(9), piezas, version)), 202);
  paquetes::publica(*almacen_, firmada("brenvik", 1, {"tractor"}), publica());
  auto d = almacen_->datos_informe(0);
  EXPECT_EQ(d.informes, 1);
  ASSERT_EQ(d.versiones.size(), 1u);
  EXPECT_EQ(d.versiones[0].version_app, version);
  std::set<std::string> guardadas;
  for (const auto& p : d.piezas) guardadas.insert(p.pieza);
  // The pieces are read back and compared whole, so neither a statement that ran nor an escape
  // left in the stored text would pass. The publication just before shows that the packages table
  // is still there.
  EXPECT_EQ(guardadas, std::set<std::string>(piezas.begin(), piezas.end()));
  EXPECT_EQ(almacen_->version_mas_nueva("brenvik"), 1);
  EXPECT_EQ(cliente().Get("/api/v1/diccionario/' OR '1'='1?desde=0")->status, 404);
}

TEST_P(Endpoints, UnaLineaPorPeticionSinCuerpoNiInstalacion) {
  paquetes::publica(*almacen_, firmada("brenvik", 3, {"tractor"}), publica());
  frente_->refresca_diccionario();
  // The identifier ends in "abcdef", a run of letters that should appear nowhere else in the log.
  // Searching for it afterwards shows whether an installation was written down.
  EXPECT_EQ(envia(informe_json(id_de(0xabcdef), {"Zorvalix"})), 202);
  EXPECT_EQ(envia(informe_json(id_de(0xabcdef), {"Zorvalix"})), 429);
  EXPECT_EQ(envia("no es json"), 422);
  EXPECT_EQ(cliente().Get("/api/v1/diccionario/brenvik?desde=1")->status, 200);
  // The this-> is needed: the new variable has the name of the method and already hides it inside
  // its own initialiser.
  const auto lineas = this->lineas(4);
  std::string log;
  for (const auto& l : lineas) log += l + "\n";
  ASSERT_EQ(lineas.size(), 4u) << log;
  // Each line is written once its answer is out, so their order may differ from the requests'.
  std::multiset<std::string> peticiones;
  for (const auto& l : lineas) {
    std::istringstream campos(l);
    std::string cuando, nivel, metodo, camino, estado;
    // The line is split at blanks, which fixes the order of its fields: time, level, method, path
    // and status. The path has to come without its query, or the multiset below would not match.
    campos >> cuando >> nivel >> metodo >> camino >> estado;
    EXPECT_EQ(nivel, "INFO") << l;
    peticiones.insert(metodo + " " + camino + " " + estado);
  }
  EXPECT_EQ(peticiones, (std::multiset<std::string>{"POST /api/v1/telemetria 202", "POST /api/v1/telemetria 429",
                                                    "POST /api/v1/telemetria 422",
                                                    "GET /api/v1/diccionario/brenvik 200"}))
      << log;
  for (const auto& l : lineas) EXPECT_NE(l.find(" ms"), std::string::npos) << l;
  EXPECT_EQ(log.find("abcdef"), std::string::npos);
  EXPECT_EQ(log.find("Zorvalix"), std::string::npos);
  EXPECT_EQ(log.find("desde"), std::string::npos);
}

// 1000 installations at once, each one report and one dictionary request.
TEST_P(Endpoints, MilInstalacionesALaVez) {
  paquetes::publica(*almacen_, firmada("brenvik", 7, {"tractor", "cabina"}), publica());
  frente_->refresca_diccionario();
  const std::string esperado = firmada("brenvik", 7, {"tractor", "cabina"});
  constexpr int N = 1000;
  std::vector<int> post(N, -1), get(N, -1);
  std::vector<std::string> cuerpos(N);
  // Each thread builds its client first and then waits here, so the thousand requests start
  // together and not at the pace at which the threads are created.
  std::latch salida(N);
  std::vector<std::thread> hilos;
  hilos.reserve(N);
  for (int i = 0; i < N; ++i)
    hilos.emplace_back([&, i] {
      httplib::Client c(frente_->base());
      c.set_connection_timeout(30);
      c.set_read_timeout(60);
      salida.arrive_and_wait();
      auto p = c.Post("/api/v1/telemetria", informe_json(id_de(1000 + i), {"Pieza" + std::to_string(i % 10)}),
                      "application/json");
      if (p) post[i] = p->status;
      // The version asked from goes from 0 to 6, below the 7 published, so the right answer is a
      // 200 with the body. A 304 here would be an error.
      auto g = c.Get("/api/v1/diccionario/brenvik?desde=" + std::to_string(i % 7));
      if (g) {
        get[i] = g->status;
        cuerpos[i] = g->body;
      }
    });
  for (auto& h : hilos) h.join();
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(post[i], 202) << i;
    ASSERT_EQ(get[i], 200) << i;
    ASSERT_EQ(cuerpos[i], esperado) << i;
    // Asserted for each installation, because a total of 1000 could also come from one report lost
    // and another stored twice. The pieces are shared out by i % 10, so each of the ten must show
    // 100 installations.
    ASSERT_EQ(almacen_->informes_de(id_de(1000 + i)), 1) << i;
  }
  auto d = almacen_->datos_informe(0);
  EXPECT_EQ(d.informes, N);
  EXPECT_EQ(d.instalaciones, N);
  EXPECT_EQ(d.documentos, 3 * N);
  auto r = informe::resume(*almacen_, 0, 0);
  ASSERT_EQ(r.piezas.size(), 10u);
  for (const auto& p : r.piezas) EXPECT_EQ(p.instalaciones, N / 10) << p.pieza;
}

// The self-signed certificate serves the server as its own and the client as the authority to
// check it with, so the connection is verified for real. The log goes to the fixture, but this
// front is created in the test and has to be stopped by it.
TEST_P(Endpoints, ConTls) {
  prueba::Autofirmado a;
  const auto cert = tmp_ / "cert.pem", clave = tmp_ / "clave.pem";
  {
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, a.cert);
    std::fclose(f);
    f = std::fopen(clave.c_str(), "w");
    PEM_write_PrivateKey(f, a.clave, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  OpcionesFrente op;
  op.puerto = 0;
  op.certificado = cert.string();
  op.clave_tls = clave.string();
  op.registro = [this](const std::string& l) { anota(l); };
  Frente tls(*almacen_, op);
  tls.escucha();
  std::thread t([&] { tls.sirve(); });
  ASSERT_EQ(tls.base().rfind("https://", 0), 0u);
  httplib::SSLClient c("127.0.0.1", std::stoi(tls.base().substr(tls.base().rfind(':') + 1)));
  c.set_ca_cert_path(cert.c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Post("/api/v1/telemetria", informe_json(id_de(5)), "application/json");
  // Stopped and joined before the answer is asserted. A failed ASSERT leaves the function, and
  // leaving it with the thread still running would end the whole process instead of reporting one
  // failure.
  tls.para();
  t.join();
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 202);
  // With a key file that does not exist the constructor itself has to throw, before anything
  // listens.
  op.clave_tls = (tmp_ / "no-existe.pem").string();
  EXPECT_THROW(Frente(*almacen_, op), nucleo::Error);
}

// The value of a series in the metrics text, -1 when absent.
double serie(const std::string& metricas, const std::string& nombre) {
  // The blank after the name is part of the match, so a name that is only the beginning of a
  // longer one does not count. Labels belong to the name: the caller writes them complete and in
  // the order in which the server prints them. No value tested here is negative, so -1 can only
  // mean absent.
  std::istringstream s(metricas);
  for (std::string l; std::getline(s, l);)
    if (l.rfind(nombre + " ", 0) == 0) return std::stod(l.substr(nombre.size() + 1));
  return -1;
}

TEST_P(Endpoints, SaludListoYMetricasEnSuPropiaDireccion) {
  paquetes::publica(*almacen_, firmada("brenvik", 3, {"tractor"}), publica());
  frente_->refresca_diccionario();
  httplib::Client admin(frente_->base_admin());
  auto r = admin.Get("/salud");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = admin.Get("/listo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(admin.Get("/api/v1/diccionario/brenvik")->status, 404);  // the public routes are not here
  EXPECT_EQ(cliente().Get("/metricas")->status, 404);                // nor these there

  // Many clients at once, and brands that do not exist: the package is loaded once, and no
  // entry is made for what a client asked.
  std::vector<std::thread> hilos;
  std::atomic<int> bien{0};
  for (int i = 0; i < 32; ++i)
    hilos.emplace_back([&, i] {
      auto c = cliente();
      for (int k = 0; k < 5; ++k) {
        // In its fifth request each thread asks for a brand of its own that does not exist, nada0
        // to nada31. That gives 128 answers of 200 and 32 of 404, the figures that the metrics
        // must repeat.
        auto g = c.Get("/api/v1/diccionario/" + std::string(k == 4 ? "nada" + std::to_string(i) : "brenvik") +
                       "?desde=0");
        if (g && g->status == (k == 4 ? 404 : 200)) ++bien;
      }
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(bien, 32 * 5);
  EXPECT_EQ(envia(informe_json(id_de(1))), 202);
  EXPECT_EQ(envia(informe_json(id_de(1))), 429);
  // 163 lines: the request for /metricas on the public side, the 160 of the threads and the two
  // reports. Reading the metrics without this wait could find counters that have not been raised
  // yet.
  lineas(1 + 32 * 5 + 2);  // each request (/metricas above too) is counted as its line is written

  r = admin.Get("/metricas");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& m = r->body;
  EXPECT_EQ(serie(m, "quillora_peticiones_total{ruta=\"diccionario\",estado=\"200\"}"), 32 * 4) << m;
  EXPECT_EQ(serie(m, "quillora_peticiones_total{ruta=\"diccionario\",estado=\"404\"}"), 32) << m;
  EXPECT_EQ(serie(m, "quillora_peticiones_total{ruta=\"telemetria\",estado=\"202\"}"), 1) << m;
  EXPECT_EQ(serie(m, "quillora_peticiones_total{ruta=\"telemetria\",estado=\"429\"}"), 1) << m;
  EXPECT_EQ(serie(m, "quillora_peticion_segundos_count{ruta=\"diccionario\"}"), 32 * 5) << m;
  EXPECT_EQ(serie(m, "quillora_peticion_segundos_bucket{ruta=\"diccionario\",le=\"+Inf\"}"), 32 * 5) << m;
  EXPECT_EQ(serie(m, "quillora_informes_guardados_total"), 1) << m;
  EXPECT_EQ(serie(m, "quillora_escritor_503_total"), 0) << m;
  EXPECT_EQ(serie(m, "quillora_escritor_cola"), 0) << m;
  // There are two commits for one stored report: the second report also went to the database,
  // which is where the limit per minute was found.
  EXPECT_EQ(serie(m, "quillora_escritor_commit_segundos_count"), 2) << m;
  EXPECT_EQ(serie(m, "quillora_diccionario_aciertos_total"), 32 * 4) << m;
  EXPECT_EQ(serie(m, "quillora_diccionario_fallos_total"), 32) << m;
  EXPECT_EQ(serie(m, "quillora_diccionario_cargas_total"), 1) << m;
  EXPECT_EQ(serie(m, "quillora_version_publicada{marca=\"brenvik\"}"), 3) << m;
  // The brands that clients made up must not appear as labels. Otherwise each invented name would
  // add a series and the metrics would grow as the clients liked.
  EXPECT_EQ(m.find("nada"), std::string::npos);
}

// PostgreSQL stopped under a running server and started again.
TEST_P(Endpoints, SinLaBaseSeSirveElDiccionarioYListoDa503) {
  if (GetParam() != Motor::postgres) GTEST_SKIP() << "solo PostgreSQL se para aparte del servidor";
  paquetes::publica(*almacen_, firmada("brenvik", 3, {"tractor"}), publica());
  frente_->refresca_diccionario();
  httplib::Client admin(frente_->base_admin());
  ASSERT_EQ(admin.Get("/listo")->status, 200);
  // This stops the cluster that the tests of the process share, so it has to be running again
  // before the test ends or those after it would find no database.
  ASSERT_TRUE(cluster().para());
  auto r = admin.Get("/listo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(admin.Get("/salud")->status, 200);
  r = cliente().Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, firmada("brenvik", 3, {"tractor"}));
  EXPECT_EQ(cliente().Get("/api/v1/diccionario/brenvik?desde=3")->status, 304);
  // The refresh reports the failure to its caller and must leave the cached package as it was,
  // which the next request checks. /salud stays at 200 because it speaks of the process, while
  // /listo speaks of the database.
  EXPECT_THROW(frente_->refresca_diccionario(), nucleo::Error);  // what the cache's thread meets
  EXPECT_EQ(cliente().Get("/api/v1/diccionario/brenvik?desde=0")->status, 200);
  EXPECT_EQ(envia(informe_json(id_de(1))), 503);
  ASSERT_TRUE(cluster().arranca());
  r = admin.Get("/listo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(envia(informe_json(id_de(1))), 202);
  // The failure is one line with its level, the database's message folded into it.
  std::string error;
  {
    // Waits on the log directly and not through lineas(n), because how many lines come before the
    // one with the 503 is not fixed. The condition looks for the line itself and keeps it.
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(30), [&] {
      for (const auto& linea : lineas_)
        if (linea.find(" 503 ") != std::string::npos) error = linea;
      return !error.empty();
    });
  }
  EXPECT_NE(error.find(" ERROR POST /api/v1/telemetria 503 "), std::string::npos) << error;
  EXPECT_NE(error.find("PostgreSQL"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  auto m = admin.Get("/metricas")->body;
  EXPECT_EQ(serie(m, "quillora_escritor_503_total"), 1) << m;
}

// Two instances on one PostgreSQL, the same installations posting to both at once, each
// instance in the opposite order within each block: batches that hold the same keys.
TEST_P(Endpoints, DosInstanciasLasMismasInstalacionesALaVez) {
  if (GetParam() != Motor::postgres) GTEST_SKIP() << "varias instancias comparten solo PostgreSQL";
  auto otro_almacen = almacen();
  Frente* otro = arranca(*otro_almacen);
  auto interbloqueos = [] {
    // Counts the deadlocks in PostgreSQL's own log, since one that the server resolved by trying
    // again would not show in the answers. The count is taken before and after because the log
    // belongs to the cluster and not to this test.
    const std::string log = cluster().registro();
    size_t n = 0;
    for (size_t p = 0; (p = log.find("deadlock detected", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  const size_t antes = interbloqueos();
  constexpr int N = 10000, BLOQUE = 200, HILOS = 48;
  // Since C++20 a default-constructed atomic starts at zero, so the vector needs no further
  // initialisation.
  std::vector<std::atomic<int>> aceptados(N);
  std::atomic<int> otros{0};
  std::atomic<int> siguiente[2] = {0, 0};
  std::vector<std::thread> hilos;
  for (int lado = 0; lado < 2; ++lado)
    for (int h = 0; h < HILOS; ++h)
      hilos.emplace_back([&, lado] {
        httplib::Client c((lado ? otro : frente_)->base());
        c.set_read_timeout(60);
        for (int k; (k = siguiente[lado]++) < N;) {
          // Turns the order around inside each block of 200 on one of the sides. For k = 205, j is
          // 5 and the block starts at 200: side 0 sends 205 and side 1 sends 200 + 199 - 5 = 394.
          // Each side still covers the numbers from 0 to N - 1 once, and both work in the same
          // block at about the same time.
          const int j = k % BLOQUE, i = k - j + (lado ? BLOQUE - 1 - j : j);
          auto r = c.Post("/api/v1/telemetria", informe_json(id_de(i)), "application/json");
          if (r && r->status == 202) ++aceptados[static_cast<size_t>(i)];
          else if (!r || r->status != 429) ++otros;
        }
      });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(otros, 0);  // no 503, nothing but 202 and 429
  EXPECT_EQ(interbloqueos(), antes);
  int mal = 0;
  // Each installation is sent twice, once per side, and the test's clock stands still. So exactly
  // one of the two must be a 202. A 0 would mean a lost report and a 2 one counted twice.
  for (int i = 0; i < N; ++i) mal += aceptados[static_cast<size_t>(i)] != 1;
  EXPECT_EQ(mal, 0);
  auto d = almacen_->datos_informe(0);
  EXPECT_EQ(d.informes, N);
  EXPECT_EQ(d.instalaciones, N);
}

// The same reports, each with its identity, sent to two instances on one PostgreSQL at once, as a
// client whose first answer was lost and a retry that went through the other instance: every
// answer 202, every report stored once.
TEST_P(Endpoints, DosInstanciasElMismoInformeALaVez) {
  if (GetParam() != Motor::postgres) GTEST_SKIP() << "varias instancias comparten solo PostgreSQL";
  auto otro_almacen = almacen();
  Frente* otro = arranca(*otro_almacen);
  constexpr int N = 3000, BLOQUE = 200, HILOS = 32;
  std::vector<std::string> cuerpos(N);
  for (int i = 0; i < N; ++i) {
    Json j = Json::parse(informe_json(id_de(i)));
    // The identity takes numbers from 1,000,000 up so that it does not coincide with an
    // installation's. The bodies are built once because both sides must send the same identity for
    // the second arrival to be a resend.
    j["id_informe"] = id_de(1'000'000 + i);
    cuerpos[i] = j.dump();
  }
  std::atomic<int> no_202{0};
  std::atomic<int> siguiente[2] = {0, 0};
  std::vector<std::thread> hilos;
  for (int lado = 0; lado < 2; ++lado)
    for (int h = 0; h < HILOS; ++h)
      hilos.emplace_back([&, lado] {
        httplib::Client c((lado ? otro : frente_)->base());
        c.set_read_timeout(60);
        for (int k; (k = siguiente[lado]++) < N;) {
          const int j = k % BLOQUE, i = k - j + (lado ? BLOQUE - 1 - j : j);
          auto r = c.Post("/api/v1/telemetria", cuerpos[i], "application/json");
          // Unlike the test before, a 429 counts as an error here. The second copy falls in the
          // same minute as the first, and it is the identity that has to turn the answer into a
          // 202.
          if (!r || r->status != 202) ++no_202;
        }
      });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(no_202, 0);
  auto d = almacen_->datos_informe(0);
  EXPECT_EQ(d.informes, N);
  EXPECT_EQ(d.documentos, 3 * N);
}

INSTANTIATE_TEST_SUITE_P(Motores, Endpoints, ::testing::Values(Motor::sqlite, Motor::postgres), nombre_motor);

// ---- The real programs ----

const char* const CABECERA_DESCARGADO =
    "# Vocabulario descargado del servidor. NO editar a mano:\n"
    "# se sobrescribe en cada actualizacion. Lo tuyo va en\n"
    "# vocabulario_aprendido.txt, que este fichero no toca.\n";

// Runs the built programs as separate processes against the fixture's database. What the tests
// know of them comes through the exit status, the standard output, HTTP and the database, which
// the test process may also open for itself with almacen().
class Programas : public ConMotor {
 protected:
  // Runs a program and returns its standard output; its exit status goes to `estado`.
  std::string corre(const std::vector<std::string>& args, int* estado = nullptr) {
    // One file serves for all the runs and is read straight after each. Only the standard output
    // gets there; a test that wants the errors has to join them to it first.
    const auto salida = tmp_ / "salida.txt";
    int st = util::ejecuta(args, salida);
    if (estado) *estado = st;
    return util::lee_bytes(salida);
  }
  std::vector<std::string> con_almacen(std::vector<std::string> a) {
    auto d = donde();
    // The options go in third place, after the program and its order: {program, "informe"} becomes
    // {program, "informe", "--datos", folder}. The list must therefore have at least those two
    // elements.
    a.insert(a.begin() + 2, d.begin(), d.end());
    return a;
  }
  // Signs a word list with quillora-firmar, as the vendor does offline.
  fs::path firma(const fs::path& lista, int version) {
    // Each version has a file of its own, so an earlier package can still be published or compared
    // later. The date is made by putting the version after "2026-12-0", which gives a valid day
    // for versions 1 to 9.
    const auto salida = tmp_ / ("paquete" + std::to_string(version) + ".json");
    EXPECT_EQ(util::ejecuta({QUILLORA_FIRMAR, "--palabras", lista.string(), "--marca", "brenvik", "--version",
                             std::to_string(version), "--publicado", "2026-12-0" + std::to_string(version),
                             "--clave", QUILLORA_CLAVE_PRUEBAS, "--salida", salida.string()}),
              0);
    return salida;
  }
  int publicar(const fs::path& paquete) {
    int st = -1;
    corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "publicar", "--publica", publica(), paquete.string()}), &st);
    return st;
  }
  std::unique_ptr<prueba::ServidorHijo> servidor() {
    auto a = donde();
    a.push_back("--publica");
    a.push_back(publica());
    return std::make_unique<prueba::ServidorHijo>(QUILLORA_SERVIDOR_PROGRAMA, a);
  }
  // Waits (at most 10 s) until the running server serves `version` of brenvik, which it reads
  // from the store within its cache's period.
  bool sirve_version(int puerto, int version) {
    httplib::Client c("127.0.0.1", puerto);
    const std::string etiqueta = "W/\"brenvik-" + std::to_string(version) + "\"";
    for (int i = 0; i < 100; ++i) {
      // Asks without a bucket, as an older client does, so it sees only what is served to all. A
      // version given to a part of the installations would not be found this way.
      auto g = c.Get("/api/v1/diccionario/brenvik?desde=0");
      if (g && g->get_header_value("ETag") == etiqueta) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  Json actualiza() {
    int st = -1;
    std::string s = corre({QUILLORA_CLI_PRUEBAS, "actualizar"}, &st);
    EXPECT_EQ(st, 0);
    return Json::parse(s);
  }
};

TEST_P(Programas, ElCicloEnteroConElClienteDeVerdad) {
  prueba::CarpetaDatos datos;  // the client's data folder, for this process and its children
  const auto lista = tmp_ / "lista.txt";
  util::escribe_bytes(lista, "tractor\nCabina\n");
  ASSERT_EQ(publicar(firma(lista, 1)), 0);
  // Same number and same content, and refused all the same: the number alone decides.
  EXPECT_NE(publicar(firma(lista, 1)), 0);  // the same version again

  auto srv = servidor();
  prueba::apunta_a("http://127.0.0.1:" + std::to_string(srv->puerto()));

  Json r = actualiza();
  EXPECT_EQ(r["diccionario"], Json({{"ok", true}, {"novedad", true}, {"version", 1}, {"publicado", "2026-12-01"},
                                    {"palabras", 2}}));
  EXPECT_EQ(util::lee_bytes(datos.datos() / "vocabulario_descargado.txt"),
            std::string(CABECERA_DESCARGADO) + "# marca brenvik  version 1\ntractor\nCabina\n");
  Json estado = Json::parse(util::lee_bytes(datos.datos() / "estado.json"));
  EXPECT_EQ(estado["diccionario"]["brenvik"], Json({{"version", 1}, {"publicado", "2026-12-01"}, {"palabras", 2}}));
  r = actualiza();
  // The second update finds nothing new and says so with ok true: no news is a normal result and
  // not a failure. There has been no cleaning yet, so there is no report to send either.
  EXPECT_EQ(r["diccionario"], Json({{"ok", true}, {"novedad", false}}));
  EXPECT_EQ(r["telemetria"]["motivo"], "Nada que enviar.");

  // Two cleanings of a quote with pieces the vocabulary does not know.
  fixtures::OpcionesPresupuesto op;
  // The sentence has two words stuck to a known one, tractorZorvalix and motorQuintrelo. The glued
  // parts are the unknown pieces that must travel in the report and come out of the vendor's list.
  op.cuerpo_extra =
      "<w:p><w:r><w:t>La cosechadora lleva el tractorZorvalix con el motorQuintrelo de serie</w:t></w:r></w:p>";
  const auto quote = tmp_ / "Oferta 77.docx";
  fixtures::escribe_presupuesto(quote, op);
  int st = -1;
  corre({QUILLORA_CLI_PRUEBAS, "limpiar", quote.string()}, &st);
  ASSERT_EQ(st, 0);
  corre({QUILLORA_CLI_PRUEBAS, "limpiar", quote.string()}, &st);
  ASSERT_EQ(st, 0);
  estado = Json::parse(util::lee_bytes(datos.datos() / "estado.json"));
  ASSERT_TRUE(estado.contains("pendiente")) << estado.dump();
  r = actualiza();
  EXPECT_EQ(r["telemetria"]["ok"], true) << r.dump();
  EXPECT_EQ(r["telemetria"]["enviado"], true);
  // Two cleanings are joined in one pending report, so the server sees 2 documents but counts each
  // piece once, as the "1\t1" of the lines below shows.
  EXPECT_EQ(r["telemetria"]["documentos"], 2);
  EXPECT_FALSE(Json::parse(util::lee_bytes(datos.datos() / "estado.json")).contains("pendiente"));

  std::string informe = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "informe"}), &st);
  ASSERT_EQ(st, 0);
  EXPECT_NE(informe.find("Instalaciones activas: 1\n"), std::string::npos) << informe;
  EXPECT_NE(informe.find("Documentos limpiados: 2\n"), std::string::npos) << informe;
  EXPECT_NE(informe.find("  1.2.0\t1\n"), std::string::npos) << informe;
  EXPECT_NE(informe.find("  zorvalix\t1\t1\n"), std::string::npos) << informe;
  EXPECT_NE(informe.find("  quintrelo\t1\t1\n"), std::string::npos) << informe;

  // The reviewed list, joined with the published one, becomes version 2.
  std::string nuevas = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "informe", "--formato", "lista"}), &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(nuevas.rfind("# Vocabulario del Quillora.\n", 0), 0u) << nuevas;
  EXPECT_NE(nuevas.find("\nzorvalix\t1\n"), std::string::npos) << nuevas;
  // The server's list goes to the signer as it was printed, with its comment and its tab-separated
  // counts, below the words already published. A version replaces the one before it, so leaving
  // out the old words would take them away from the clients.
  util::escribe_bytes(lista, "tractor\nCabina\n" + nuevas);
  ASSERT_EQ(publicar(firma(lista, 2)), 0);
  ASSERT_TRUE(sirve_version(srv->puerto(), 2));
  r = actualiza();
  EXPECT_EQ(r["diccionario"]["version"], 2) << r.dump();
  std::string descargado = util::lee_bytes(datos.datos() / "vocabulario_descargado.txt");
  EXPECT_NE(descargado.find("\nzorvalix\n"), std::string::npos) << descargado;
  EXPECT_NE(descargado.find("\nquintrelo\n"), std::string::npos) << descargado;
  // quillora-firmar took the words of the list, not its comments or counts.
  EXPECT_EQ(descargado.find("Quillora."), std::string::npos) << descargado;
  EXPECT_EQ(descargado.find('\t'), std::string::npos) << descargado;
  // Published now: the report leaves them out.
  informe = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "informe"}), &st);
  // zorvalix is in the published version now, in lower case, so the report no longer proposes it
  // although the stored reports still hold it.
  EXPECT_EQ(informe.find("zorvalix"), std::string::npos) << informe;

  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0) << srv->proceso().salida();
}

// Clients that keep sending reports, each with a new installation, and note every 202.
class Carga {
 public:
  Carga(int puerto, int hilos) {
    for (int h = 0; h < hilos; ++h)
      hilos_.emplace_back([this, puerto, h] {
        for (int n = 0; !fin_; ++n) {
          httplib::Client c("127.0.0.1", puerto);
          c.set_read_timeout(30);
          // Each thread has a range of a million numbers, so two of them do not produce the same
          // installation and the limit per minute does not come into play. The 16 threads used
          // here stay well inside an int.
          const std::string id = id_de(h * 1000000 + n);
          auto r = c.Post("/api/v1/telemetria", informe_json(id), "application/json");
          // Once the server has died the requests fail, and the thread goes on trying until para()
          // is called. A request without an answer is not noted: whether it was stored is not
          // known.
          if (!r) continue;
          std::lock_guard<std::mutex> l(m_);
          if (r->status == 202) aceptados_.push_back(id);
          cv_.notify_all();
        }
      });
  }
  ~Carga() { para(); }
  void espera_aceptados(size_t n) {
    // Gives up after 120 seconds without saying so. The tests that need the number check it
    // afterwards or find it out through a later wait.
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(120), [&] { return aceptados_.size() >= n; });
  }
  std::vector<std::string> aceptados() {
    std::lock_guard<std::mutex> l(m_);
    return aceptados_;
  }
  std::vector<std::string> para() {
    // The flag is read between requests, so each thread finishes the one it has in hand before the
    // join. Calling this again is harmless, since the joined threads are passed over, and the
    // destructor relies on that after a test has called it already.
    fin_ = true;
    for (auto& h : hilos_)
      if (h.joinable()) h.join();
    std::lock_guard<std::mutex> l(m_);
    return aceptados_;
  }

 private:
  std::atomic<bool> fin_{false};
  std::vector<std::thread> hilos_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> aceptados_;
};

TEST_P(Programas, MatarloEnMitadDeLaCargaNoPierdeNingunAceptado) {
  std::vector<std::string> aceptados;
  {
    auto srv = servidor();
    Carga carga(srv->puerto(), 16);
    carga.espera_aceptados(300);
    srv->proceso().senal(SIGKILL);
    // The helper gives the status as a shell does, 128 plus the signal, which makes 137 for
    // SIGKILL. It shows that the process died from the signal and did not leave by itself first.
    EXPECT_EQ(srv->proceso().espera(), 128 + SIGKILL);
    aceptados = carga.para();
  }
  ASSERT_GE(aceptados.size(), 300u);
  // It starts again on the same data, and holds every report it answered 202.
  auto srv = servidor();
  auto a = almacen();
  for (const auto& id : aceptados) ASSERT_EQ(a->informes_de(id), 1) << id;
  const long long guardados = a->datos_informe(0).informes;
  // At least as many, not exactly as many: a report can be committed when the process dies and its
  // answer never be sent. The opposite, an answer without the report stored, is what the loop
  // above rules out.
  EXPECT_GE(guardados, static_cast<long long>(aceptados.size()));
  // Stored but never answered: the ones committed when the process died.
  RecordProperty("aceptados", static_cast<int>(aceptados.size()));
  RecordProperty("guardados", static_cast<int>(guardados));
  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0);
}

// 1 000 reports with their identity, the server killed while it stores them, then every one sent
// again, as the clients do at their next start: each answered 202 and counted once, also those
// stored while their 202 never left and those whose 202 did.
TEST_P(Programas, CadaInformeUnaVezAunqueSeEnvieDosVeces) {
  constexpr int N = 1000;
  std::vector<std::string> cuerpos(N);
  for (int i = 0; i < N; ++i) {
    // Each body has its own installation, so the limit per minute does not take part and a refusal
    // could come only from the handling of identities.
    Json j = Json::parse(informe_json(id_de(5000 + i)));
    j["id_informe"] = id_de(900000 + i);
    cuerpos[i] = j.dump();
  }
  // Sends every body once from 32 threads; `tras` runs once `n` have been answered 202.
  auto envia_todos = [&](int puerto, size_t n, const std::function<void()>& tras) {
    std::vector<int> estados(N, -1);
    std::atomic<int> siguiente{0};
    std::atomic<size_t> aceptados{0};
    std::once_flag una;
    std::vector<std::thread> hilos;
    for (int h = 0; h < 32; ++h)
      hilos.emplace_back([&] {
        httplib::Client c("127.0.0.1", puerto);
        c.set_read_timeout(30);
        for (int i; (i = siguiente++) < N;) {
          auto r = c.Post("/api/v1/telemetria", cuerpos[i], "application/json");
          estados[i] = r ? r->status : -1;
          // The count goes on beyond n, so the condition is true many times and from several
          // threads; call_once leaves a single kill. With an empty `tras` the test of the function
          // itself is false and nothing is called.
          if (estados[i] == 202 && ++aceptados >= n && tras) std::call_once(una, tras);
        }
      });
    for (auto& h : hilos) h.join();
    return estados;
  };
  std::vector<int> primera;
  {
    auto srv = servidor();
    primera = envia_todos(srv->puerto(), 300, [&] { srv->proceso().senal(SIGKILL); });
    EXPECT_EQ(srv->proceso().espera(), 128 + SIGKILL);
  }
  const long long aceptados = std::count(primera.begin(), primera.end(), 202);
  // The store is a temporary and closes at the end of the statement, before the server is started
  // again on the same data.
  const long long guardados = almacen()->datos_informe(0).informes;
  ASSERT_GE(aceptados, 300);
  ASSERT_LT(guardados, N);  // killed with reports still to come
  RecordProperty("aceptados_antes_de_matarlo", static_cast<int>(aceptados));
  RecordProperty("guardados_sin_su_202", static_cast<int>(guardados - aceptados));

  auto srv = servidor();
  // N + 1 is more than can be accepted and no function is given, so the second round runs to its
  // end without interruption.
  const auto segunda = envia_todos(srv->puerto(), N + 1, nullptr);
  for (int i = 0; i < N; ++i) ASSERT_EQ(segunda[i], 202) << i << " " << primera[i];
  int st = -1;
  const std::string informe = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "informe"}), &st);
  ASSERT_EQ(st, 0);
  EXPECT_NE(informe.find("Informes recibidos: 1000\n"), std::string::npos) << informe;
  EXPECT_NE(informe.find("Instalaciones activas: 1000\n"), std::string::npos) << informe;
  EXPECT_NE(informe.find("Documentos limpiados: 3000\n"), std::string::npos) << informe;
  auto a = almacen();
  // The totals above could hide one report lost and another doubled. This looks at each
  // installation by itself.
  for (int i = 0; i < N; ++i) ASSERT_EQ(a->informes_de(id_de(5000 + i)), 1) << i;
  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0);
}

TEST_P(Programas, SigtermTerminaLoQueTieneYSaleConCero) {
  auto srv = servidor();
  std::vector<std::string> aceptados;
  {
    Carga carga(srv->puerto(), 16);
    carga.espera_aceptados(200);
    srv->proceso().senal(SIGTERM);
    EXPECT_EQ(srv->proceso().espera(), 0) << srv->proceso().salida();
    aceptados = carga.para();
  }
  auto a = almacen();
  for (const auto& id : aceptados) ASSERT_EQ(a->informes_de(id), 1) << id;
  // Exact equality here, where the test with SIGKILL accepts more stored than answered. After a
  // SIGTERM the server answers what it has stored before it ends, so the two counts must be the
  // same.
  EXPECT_EQ(a->datos_informe(0).informes, static_cast<long long>(aceptados.size()));
  EXPECT_NE(srv->proceso().salida().find("señal recibida"), std::string::npos);
}

// The vendor takes back a bad list: a client that holds it gets the one before, and says so.
TEST_P(Programas, RetirarDevuelveAlClienteLaVersionAnterior) {
  prueba::CarpetaDatos datos;
  const auto lista = tmp_ / "lista.txt";
  util::escribe_bytes(lista, "tractor\nCabina\n");
  ASSERT_EQ(publicar(firma(lista, 1)), 0);
  util::escribe_bytes(lista, "tractor\nCabina\nzorvalix\nquintrelo\n");
  ASSERT_EQ(publicar(firma(lista, 2)), 0);
  util::escribe_bytes(lista, "tractor\nzorvalix\nbrumel\n");
  ASSERT_EQ(publicar(firma(lista, 3)), 0);

  int st = -1;
  // The lists tell the expected text: version 2 has tractor, Cabina, zorvalix and quintrelo, and
  // version 3 has tractor, zorvalix and brumel. From 2 to 3 one word comes in and two go out, the
  // additions first and each group in order.
  std::string d = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "diferencia", "--marca", "brenvik", "2", "3"}), &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(d, "De la versión 2 a la 3 de brenvik: 1 añadidas, 2 quitadas.\n+ brumel\n- Cabina\n- quintrelo\n");
  d = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "diferencia", "--marca", "brenvik", "1", "2"}), &st);
  EXPECT_EQ(d, "De la versión 1 a la 2 de brenvik: 2 añadidas, 0 quitadas.\n+ quintrelo\n+ zorvalix\n");
  corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "diferencia", "--marca", "brenvik", "1", "9"}), &st);
  EXPECT_EQ(st, 1);

  auto srv = servidor();
  prueba::apunta_a("http://127.0.0.1:" + std::to_string(srv->puerto()));
  EXPECT_EQ(actualiza()["diccionario"]["version"], 3);

  std::string r = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "retirar", "--marca", "brenvik", "--version", "3"}), &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(r, "Retirada la versión 3 de brenvik: se sirve ahora la versión 2.\n");
  corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "retirar", "--marca", "brenvik", "--version", "3"}), &st);
  EXPECT_EQ(st, 1);  // already withdrawn

  // The running server sees it at its cache's next reading of the store.
  ASSERT_TRUE(sirve_version(srv->puerto(), 2));
  Json a = actualiza();
  EXPECT_EQ(a["diccionario"], Json({{"ok", true}, {"novedad", true}, {"version", 2}, {"publicado", "2026-12-02"},
                                    {"palabras", 4}}));
  EXPECT_EQ(util::lee_bytes(datos.datos() / "vocabulario_descargado.txt"),
            std::string(CABECERA_DESCARGADO) + "# marca brenvik  version 2\ntractor\nCabina\nzorvalix\nquintrelo\n");
  Json estado = Json::parse(util::lee_bytes(datos.datos() / "estado.json"));
  EXPECT_EQ(estado["diccionario"]["brenvik"], Json({{"version", 2}, {"publicado", "2026-12-02"}, {"palabras", 4}}));
  EXPECT_EQ(actualiza()["diccionario"], Json({{"ok", true}, {"novedad", false}}));
  // Never served again, whatever version a client asks from.
  httplib::Client c("127.0.0.1", srv->puerto());
  for (const char* desde : {"0", "1", "2", "3", "4"}) {
    auto g = c.Get(std::string("/api/v1/diccionario/brenvik?desde=") + desde);
    ASSERT_TRUE(g);
    // Asked from 2, the client is up to date and gets a 304. Asked from 3, withdrawn, or from 4,
    // never published, it gets version 2 although its own number is higher: a larger number is not
    // enough to be left alone.
    EXPECT_EQ(g->status, std::string(desde) == "2" ? 304 : 200) << desde;
    if (g->status == 200) {
      EXPECT_NE(g->body.find("\"version\":2"), std::string::npos) << desde;
    }
  }

  std::string h = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "historial", "--marca", "brenvik"}), &st);
  EXPECT_EQ(st, 0);
  std::istringstream filas(h);
  std::vector<std::string> v;
  for (std::string l; std::getline(filas, l);) v.push_back(l);
  ASSERT_EQ(v.size(), 4u) << h;
  EXPECT_EQ(v[0], "marca\tversión\tpublicado\tpalabras\tparte\testado");
  EXPECT_EQ(v[1], "brenvik\t1\t2026-12-01\t2\t100 %\tpublicada");
  // "servida" marks the version now given to all, and "publicada" an older one that is kept but
  // has been passed by. The dates of publication come from the packages. The withdrawal carries
  // the moment of the run, so only the beginning of its text is compared.
  EXPECT_EQ(v[2], "brenvik\t2\t2026-12-02\t4\t100 %\tservida");
  EXPECT_EQ(v[3].rfind("brenvik\t3\t2026-12-03\t3\t100 %\tretirada el 20", 0), 0u) << v[3];

  // Undone: the client that moved down to 2 gets 3 back.
  r = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "restituir", "--marca", "brenvik", "--version", "3"}), &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(r, "Restituida la versión 3 de brenvik: vuelve a servirse a todas las instalaciones.\n");
  ASSERT_TRUE(sirve_version(srv->puerto(), 3));
  EXPECT_EQ(actualiza()["diccionario"]["version"], 3);
  // Withdrawn and restored below a newer one: kept, not served.
  corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "retirar", "--marca", "brenvik", "--version", "1"}), &st);
  EXPECT_EQ(st, 0);
  r = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "restituir", "--marca", "brenvik", "--version", "1"}), &st);
  EXPECT_EQ(r, "Restituida la versión 1 de brenvik: no se sirve, porque la versión 3 es más nueva y se sirve a todas.\n");

  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0) << srv->proceso().salida();
}

// A release given to a tenth of 2 000 installations through the program's own client code, then
// to all, withdrawn and restored. Each installation is the client with its own identifier and
// the version it holds (its estado.json), asking the running server.
TEST_P(Programas, DespliegueEscalonadoConClientesDeVerdad) {
  prueba::CarpetaDatos datos;
  const auto lista = tmp_ / "lista.txt";
  util::escribe_bytes(lista, "tractor\nCabina\n");
  ASSERT_EQ(publicar(firma(lista, 1)), 0);
  auto srv = servidor();
  prueba::apunta_a("http://127.0.0.1:" + std::to_string(srv->puerto()));
  util::escribe_bytes(lista, "tractor\nCabina\nzorvalix\n");
  int st = -1;
  std::string salida = corre(
      con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "publicar", "--publica", publica(), "--parte", "10",
                   firma(lista, 2).string()}),
      &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(salida, "Publicada la versión 2 de brenvik (3 palabras): se sirve al 10 % de las instalaciones.\n");

  constexpr int N = 2000;
  std::vector<std::string> ids(N);
  // The fixed seed makes the same 2,000 identifiers in each run, so the share counted below is the
  // same from one run to the next and cannot fail by chance.
  std::mt19937_64 azar(32);
  for (auto& id : ids) id = prueba::identificador(azar);
  std::vector<long long> tiene(N, 0);
  // One round: every installation runs the program's update from what it holds (or from 0).
  auto ronda = [&](bool desde_cero) {
    std::vector<long long> versiones(N);
    for (int i = 0; i < N; ++i) {
      Json e = {{"id_instalacion", ids[i]}};
      const long long desde = desde_cero ? 0 : tiene[i];
      if (desde) e["diccionario"] = {{"brenvik", {{"version", desde}}}};
      EXPECT_TRUE(nucleo::ajustes::guarda_estado(e));
      Json r = nucleo::servidor::descarga_diccionario();
      EXPECT_EQ(r["ok"], true) << r.dump();
      versiones[i] = r.value("novedad", false) ? r["version"].get<long long>() : desde;
      tiene[i] = versiones[i];
    }
    return versiones;
  };
  auto cuantas = [](const std::vector<long long>& v, long long version) {
    return std::count(v.begin(), v.end(), version);
  };
  // The running server reads the store within its period; the first installation waits for it.
  httplib::Client c("127.0.0.1", srv->puerto());
  auto espera = [&](const std::string& consulta, long long version) {
    const std::string etiqueta = "W/\"brenvik-" + std::to_string(version) + "\"";
    for (int i = 0; i < 100; ++i) {
      auto g = c.Get("/api/v1/diccionario/brenvik?" + consulta);
      if (g && g->get_header_value("ETag") == etiqueta) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  // Bucket 0 is below a share of 10, so it is among the first to get version 2 and shows when the
  // server has seen it. Asking without a bucket would not do here, since that client stays at 1
  // until the share is 100.
  ASSERT_TRUE(espera("desde=0&grupo=0", 2));

  const auto primera = ronda(true);
  const auto nuevas = cuantas(primera, 2);
  EXPECT_EQ(nuevas + cuantas(primera, 1), N);
  // A tenth of 2,000 is 200. The margin, from 100 to 300, allows for identifiers that are not
  // spread perfectly over the buckets.
  EXPECT_GE(nuevas, N * 5 / 100);
  EXPECT_LE(nuevas, N * 15 / 100);
  RecordProperty("con_la_version_2_al_10", static_cast<int>(nuevas));
  EXPECT_EQ(ronda(true), primera);  // the same installations, asking afresh
  EXPECT_EQ(ronda(false), primera);  // and from what they hold: nothing changes
  // Ties the result to the rule: an installation has version 2 exactly when its bucket is below
  // 10. The count above could be right with the wrong installations chosen.
  for (int i = 0; i < N; ++i)
    EXPECT_EQ(primera[i] == 2, nucleo::servidor::grupo_de(ids[i]) < 10) << ids[i];

  salida = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "ampliar", "--marca", "brenvik", "--version", "2", "--parte",
                              "100"}),
                 &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(salida, "La versión 2 de brenvik se sirve ahora a todas las instalaciones.\n");
  ASSERT_TRUE(espera("desde=0", 2));
  EXPECT_EQ(cuantas(ronda(false), 2), N);

  salida = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "retirar", "--marca", "brenvik", "--version", "2"}), &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(espera("desde=0&grupo=0", 1));
  EXPECT_EQ(cuantas(ronda(false), 1), N);
  EXPECT_EQ(util::lee_bytes(datos.datos() / "vocabulario_descargado.txt"),
            std::string(CABECERA_DESCARGADO) + "# marca brenvik  version 1\ntractor\nCabina\n");

  salida = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "restituir", "--marca", "brenvik", "--version", "2"}), &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(salida, "Restituida la versión 2 de brenvik: vuelve a servirse a todas las instalaciones.\n");
  ASSERT_TRUE(espera("desde=0", 2));
  EXPECT_EQ(cuantas(ronda(false), 2), N);

  // Each order says what it cannot do.
  for (const auto& [orden, texto] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"ampliar", "--marca", "brenvik", "--version", "2", "--parte", "50"}, "la parte solo crece"},
           {{"ampliar", "--marca", "brenvik", "--version", "7", "--parte", "50"}, "No hay una versión 7"},
           {{"ampliar", "--marca", "brenvik", "--version", "2", "--parte", "101"}, "entre 1 y 100"},
           {{"restituir", "--marca", "brenvik", "--version", "2"}, "retirada: no se restituye nada"},
       }) {
    std::vector<std::string> a = {QUILLORA_SERVIDOR_PROGRAMA};
    a.insert(a.end(), orden.begin(), orden.end());
    a = con_almacen(a);
    // corre keeps only the standard output, so the shell joins the errors to it. The program
    // becomes $0 and its arguments $@, which avoids quoting them again, and exec makes the exit
    // status the program's own.
    a.insert(a.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    const std::string error = corre(a, &st);
    EXPECT_NE(st, 0) << orden[0];
    EXPECT_NE(error.find(texto), std::string::npos) << error;
  }

  std::string h = corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "historial"}), &st);
  EXPECT_EQ(h, "marca\tversión\tpublicado\tpalabras\tparte\testado\n"
               "brenvik\t1\t2026-12-01\t2\t100 %\tpublicada\n"
               "brenvik\t2\t2026-12-02\t3\t100 %\tservida\n");
  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0) << srv->proceso().salida();
}

// A copy taken while the server stores reports: whole, and with every report answered 202
// before it began.
TEST_P(Programas, CopiaDeLaBaseEnMarcha) {
  if (GetParam() != Motor::sqlite) GTEST_SKIP() << "PostgreSQL se copia con pg_dump";
  auto srv = servidor();
  const auto copia = tmp_ / "copia.sqlite";
  std::vector<std::string> antes;
  {
    Carga carga(srv->puerto(), 16);
    carga.espera_aceptados(300);
    // Taken before the copy starts, because these are the reports the copy has to contain. Those
    // accepted while it runs may be in it or not.
    antes = carga.aceptados();
    int st = -1;
    std::string s = corre(
        {QUILLORA_SERVIDOR_PROGRAMA, "copia", "--datos", (tmp_ / "datos").string(), "--destino", copia.string()}, &st);
    EXPECT_EQ(st, 0) << s;
    // Waiting for 300 more once the copy is done leaves the original with more reports than the
    // copy, which the strict comparison below relies on. It also shows that the copy did not stop
    // the server from storing.
    carga.espera_aceptados(antes.size() + 300);  // the load went on meanwhile
  }
  sqlite3* db = nullptr;
  // Opened for reading only, so that the check itself changes nothing. integrity_check answers
  // with a single row saying "ok" when the file is sound.
  ASSERT_EQ(sqlite3_open_v2(copia.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Looked at before a store opens the copy. The copy has to be one file, complete without a log
  // beside it, or taking just that file somewhere else would lose data.
  EXPECT_FALSE(fs::exists(fs::path(copia) += "-wal"));

  auto c = abre_sqlite(copia);
  for (const auto& id : antes) ASSERT_EQ(c->informes_de(id), 1) << id;
  const long long en_copia = c->datos_informe(0).informes;
  EXPECT_GE(en_copia, static_cast<long long>(antes.size()));
  EXPECT_LT(en_copia, almacen()->datos_informe(0).informes);
  // With nothing arriving, the copy tells what the original tells.
  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0);
  int estado = -1;
  // The destination exists from the first copy, and the order has to replace it and end with 0.
  corre({QUILLORA_SERVIDOR_PROGRAMA, "copia", "--datos", (tmp_ / "datos").string(), "--destino", copia.string()},
        &estado);
  ASSERT_EQ(estado, 0);
  fs::create_directories(tmp_ / "restaurada");
  // A restore is no more than putting the file in a data folder under the name the program looks
  // for. The report from it must be identical to the report from the original.
  fs::copy_file(copia, tmp_ / "restaurada" / FICHERO_SQLITE);
  EXPECT_EQ(corre({QUILLORA_SERVIDOR_PROGRAMA, "informe", "--datos", (tmp_ / "restaurada").string()}),
            corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "informe"})));
  // For a source that does not exist the order fails and must not create the folder: otherwise a
  // mistyped path would produce a copy of an empty database.
  corre({QUILLORA_SERVIDOR_PROGRAMA, "copia", "--datos", (tmp_ / "nada").string(), "--destino", copia.string()},
        &estado);
  EXPECT_EQ(estado, 1);
  EXPECT_FALSE(fs::exists(tmp_ / "nada"));
}

// A free port of 127.0.0.1 (the system's choice, released at once).
int puerto_libre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces set the structure to zero, so the port asked for is 0 and the system picks one.
  // getsockname then reads which it was, in network byte order, and ntohs turns it round.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Debian's nginx with the deployment's own configuration, on ports of the loopback, in front
// of a server on another; only the addresses, the certificate and the folders are changed.
class Nginx {
 public:
  Nginx(const fs::path& carpeta, int servidor, const fs::path& cert, const fs::path& clave)
      : carpeta_(carpeta), https_(puerto_libre()), http_(puerto_libre()) {
    std::string sitio = util::lee_bytes(fs::path(QUILLORA_DESPLIEGUE) / "nginx-quillora-servidor.conf");
    // Replaces the first appearance and throws when the text is not there. If somebody edits the
    // site's configuration, the test says so instead of starting nginx with an address or a path
    // that was meant to be changed.
    auto cambia = [&](const std::string& de, const std::string& a) {
      auto p = sitio.find(de);
      if (p == std::string::npos) throw std::runtime_error("la configuración ya no tiene «" + de + "»");
      sitio.replace(p, de.size(), a);
    };
    cambia("listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(https_) + " ssl http2;");
    cambia("listen [::]:443 ssl http2;", "");
    cambia("listen 80;", "listen 127.0.0.1:" + std::to_string(http_) + ";");
    cambia("listen [::]:80;", "");
    cambia("server 127.0.0.1:8080;", "server 127.0.0.1:" + std::to_string(servidor) + ";");
    cambia("/etc/ssl/quillora/cert.pem", cert.string());
    cambia("/etc/ssl/quillora/clave.pem", clave.string());
    cambia("/var/cache/nginx/quillora", (carpeta / "cache").string());
    util::escribe_bytes(carpeta / "sitio.conf", sitio);
    const std::string c = carpeta.string();
    // The configuration around the site. "daemon off" keeps nginx as the direct child, so that the
    // signals sent to it and the wait for its end work. The temporary folders are all moved into
    // the test's own, since the usual ones may not be writable, and the user line is written only
    // when running as root.
    util::escribe_bytes(carpeta / "nginx.conf",
                        std::string(::geteuid() == 0 ? "user nobody nogroup;\n" : "") +
                            "daemon off;\nworker_processes 1;\nworker_rlimit_nofile 8192;\npid " + c +
                            "/nginx.pid;\nerror_log " + c +
                            "/error.log info;\nevents { worker_connections 4096; }\nhttp {\n  access_log " + c +
                            "/access.log;\n  client_body_temp_path " + c + "/cuerpos;\n  proxy_temp_path " + c +
                            "/proxy;\n  fastcgi_temp_path " + c + "/fastcgi;\n  uwsgi_temp_path " + c +
                            "/uwsgi;\n  scgi_temp_path " + c + "/scgi;\n  include " + c + "/sitio.conf;\n}\n");
    // Its workers (nobody, as root) go through the test's folder to their cache.
    fs::permissions(carpeta, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(carpeta.parent_path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    const auto salida = carpeta / "prueba.txt";
    // Checks the configuration first, with the errors joined to the output, so a mistake in it is
    // reported with nginx's own words and not as a port that never answers.
    if (util::ejecuta({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/sbin/nginx", "-t", "-p", c, "-c",
                       c + "/nginx.conf"},
                      salida) != 0)
      throw std::runtime_error("nginx -t: " + util::lee_bytes(salida));
    p_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{"/usr/sbin/nginx", "-p", c, "-c", c + "/nginx.conf"});
    // The port accepts connections some time after the process starts. This waits for it at most
    // 100 times 50 ms, 5 seconds.
    for (int i = 0; i < 100 && !acepta(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Nginx() {
    p_->senal(SIGQUIT);  // the master ends its workers and then itself
    p_->espera();
  }
  int https() const { return https_; }
  int http() const { return http_; }
  std::string error() { return util::lee_bytes(carpeta_ / "error.log"); }
  // The certificate is both what nginx shows and what the client trusts, so verification stays on.
  // The timeout leaves room for a slow machine.
  std::unique_ptr<httplib::SSLClient> cliente(const fs::path& cert) const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", https_);
    c->set_ca_cert_path(cert.c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(30);
    return c;
  }

 private:
  bool acepta() const {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // A connection that is opened and closed at once, sending nothing: it is enough to know that
    // the port is being listened to.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(https_));
    bool bien = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return bien;
  }
  fs::path carpeta_;
  int https_, http_;
  std::unique_ptr<prueba::Proceso> p_;
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in `carpeta`.
std::pair<fs::path, fs::path> certificado(const fs::path& carpeta) {
  prueba::Autofirmado a;
  const auto cert = carpeta / "cert.pem", clave = carpeta / "clave.pem";
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, a.cert);
  std::fclose(f);
  f = std::fopen(clave.c_str(), "w");
  PEM_write_PrivateKey(f, a.clave, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  // Leaves the private key readable and writable by its owner alone.
  fs::permissions(clave, fs::perms::owner_read | fs::perms::owner_write);
  return {cert, clave};
}

TEST_P(Programas, DetrasDeNginx) {
  if (GetParam() != Motor::sqlite) GTEST_SKIP() << "el proxy no depende de la base";
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no está instalado nginx (paquete nginx de Debian)";
  const auto lista = tmp_ / "lista.txt";
  util::escribe_bytes(lista, "tractor\nCabina\n");
  ASSERT_EQ(publicar(firma(lista, 1)), 0);
  auto srv = servidor();
  const auto [cert, clave] = certificado(tmp_.ruta());
  fs::create_directories(tmp_ / "nginx");
  Nginx nginx(tmp_ / "nginx", srv->puerto(), cert, clave);
  auto cliente = nginx.cliente(cert);
  auto& c = *cliente;
  // The bytes that the signer wrote. Comparing the proxy's answers with them shows that neither
  // the server nor nginx has altered the package on its way, which its signature would not
  // forgive.
  const std::string paquete = util::lee_bytes(tmp_ / "paquete1.json");

  auto r = c.Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r) << httplib::to_string(r.error()) << nginx.error();
  EXPECT_EQ(r->status, 200) << nginx.error();
  EXPECT_EQ(r->body, paquete);
  EXPECT_EQ(r->get_header_value("X-Cache"), "MISS");
  r = c.Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, paquete);
  // Kept by the proxy: given as it is within its second, after that asked to the server first.
  EXPECT_TRUE(r->get_header_value("X-Cache") == "HIT" || r->get_header_value("X-Cache") == "REVALIDATED")
      << r->get_header_value("X-Cache");
  EXPECT_EQ(r->get_header_value("ETag"), "W/\"brenvik-1\"");
  r = c.Get("/api/v1/diccionario/brenvik?desde=1");  // the client already holds it
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);
  r = c.Get("/api/v1/diccionario/brenvik?desde=0", {{"If-None-Match", "W/\"brenvik-1\""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);
  // The client asks for the first ten bytes and must get a 200 with the whole text, not a 206.
  r = c.Get("/api/v1/diccionario/brenvik?desde=0", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, paquete);  // never a cut package

  r = c.Post("/api/v1/telemetria", informe_json(id_de(42)), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(almacen()->informes_de(id_de(42)), 1);
  // The same kind of report with a header that says it is compressed. It is refused for the
  // header, 415, while a body that is too large gives 422, as it does without the proxy.
  r = c.Post("/api/v1/telemetria", {{"Content-Encoding", "gzip"}}, informe_json(id_de(43)), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 415);
  r = c.Post("/api/v1/telemetria", informe_json(id_de(44), {std::string(100000, 'a')}), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  // The metrics and the health check live at the server's own administration address, and the
  // proxy must not open a way to them.
  for (const char* camino : {"/metricas", "/salud", "/"}) {
    r = c.Get(camino);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << camino;
  }
  httplib::Client plano("127.0.0.1", nginx.http());
  r = plano.Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  // HTTP/2 for the clients that offer it.
  if (util::hay_programa("curl")) {
    const auto salida = tmp_ / "curl.txt";
    EXPECT_EQ(util::ejecuta({"curl", "--http2", "-sk", "-o", "/dev/null", "-w", "%{http_version}",
                             "https://127.0.0.1:" + std::to_string(nginx.https()) + "/api/v1/diccionario/brenvik?desde=0"},
                            salida),
              0);
    EXPECT_EQ(util::lee_bytes(salida), "2");
  }
  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0);
}

// Through the project's nginx site, with its cache warm: a withdrawal, a publication and a version
// given to a share reach every kind of client within seconds (measured), and one bucket's answer
// is never handed to another.
TEST_P(Programas, DetrasDeNginxLaCacheSigueALaBase) {
  if (GetParam() != Motor::sqlite) GTEST_SKIP() << "el proxy no depende de la base";
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no está instalado nginx (paquete nginx de Debian)";
  const auto lista = tmp_ / "lista.txt";
  util::escribe_bytes(lista, "tractor\nCabina\n");
  ASSERT_EQ(publicar(firma(lista, 1)), 0);
  util::escribe_bytes(lista, "tractor\nCabina\nzorvalix\n");
  ASSERT_EQ(publicar(firma(lista, 2)), 0);
  auto srv = servidor();
  const auto [cert, clave] = certificado(tmp_.ruta());
  fs::create_directories(tmp_ / "nginx");
  Nginx nginx(tmp_ / "nginx", srv->puerto(), cert, clave);
  auto cliente = nginx.cliente(cert);
  // The version a request gets through the proxy: that of its body, or the one it holds on 304.
  auto version = [&](const std::string& consulta, long long tiene) -> long long {
    auto r = cliente->Get("/api/v1/diccionario/brenvik?" + consulta);
    if (!r) return -1;
    if (r->status == 304) return tiene;
    if (r->status != 200) return -r->status;
    return Json::parse(r->body)["paquete"]["version"].get<long long>();
  };
  struct Cliente {
    std::string que;
    std::string grupo;  // empty: an older program, which sends none
    long long tiene;
  };
  // Five kinds of client, since the proxy keeps answers by what was asked: with and without a
  // bucket, new and already holding version 2. A stale answer kept for one of them would not be
  // seen by asking as another.
  std::vector<Cliente> clientes = {
      {"nuevo", "grupo=5", 0}, {"con la versión", "grupo=5", 2}, {"otro grupo", "grupo=70", 0},
      {"programa anterior", "", 0}, {"programa anterior con la versión", "", 2}};
  auto consulta = [](const Cliente& c) {
    return "desde=" + std::to_string(c.tiene) + (c.grupo.empty() ? "" : "&" + c.grupo);
  };
  // Each asks a few times, as many installations would: the proxy holds the answers.
  for (int vuelta = 0; vuelta < 3; ++vuelta)
    for (const auto& c : clientes) ASSERT_EQ(version(consulta(c), c.tiene), 2) << c.que << nginx.error();

  // Milliseconds until every client gets `esperada`, each asking every 500 ms until it does (the
  // site's limit per address is shared by all of them here); -1 after 10 s.
  auto hasta = [&](long long esperada, const std::vector<Cliente>& quienes) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<bool> visto(quienes.size(), false);
    for (;;) {
      bool todos = true;
      for (size_t i = 0; i < quienes.size(); ++i) {
        // A client that has got the expected version once is not asked again, which keeps the
        // number of requests down. One that holds an old version gets a 304, which gives that old
        // version back, and it goes on asking until the answer changes.
        if (!visto[i]) visto[i] = version(consulta(quienes[i]), quienes[i].tiene) == esperada;
        todos = todos && visto[i];
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      if (todos) return static_cast<long long>(ms.count());
      if (ms > std::chrono::seconds(10)) return -1LL;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  };
  int st = -1;
  corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "retirar", "--marca", "brenvik", "--version", "2"}), &st);
  ASSERT_EQ(st, 0);
  const long long retirada = hasta(1, clientes);
  EXPECT_GE(retirada, 0) << "la retirada no llegó en 10 s" << nginx.error();
  RecordProperty("retirada_ms", static_cast<int>(retirada));
  // From here on they all hold version 1, as real clients would after the withdrawal, so the next
  // wait starts from requests the proxy has not seen from them before.
  for (auto& c : clientes) c.tiene = 1;

  util::escribe_bytes(lista, "tractor\nCabina\nbrumel\n");
  ASSERT_EQ(publicar(firma(lista, 3)), 0);
  const long long publicada = hasta(3, clientes);
  EXPECT_GE(publicada, 0) << "la versión nueva no llegó en 10 s" << nginx.error();
  RecordProperty("publicacion_ms", static_cast<int>(publicada));
  for (auto& c : clientes) c.tiene = 3;

  // A version for a tenth: bucket 5 gets it, bucket 70 and older programs keep theirs, whatever
  // the proxy holds for the others.
  util::escribe_bytes(lista, "tractor\nCabina\nbrumel\ntolsen\n");
  corre(con_almacen({QUILLORA_SERVIDOR_PROGRAMA, "publicar", "--publica", publica(), "--parte", "10",
                     firma(lista, 4).string()}),
        &st);
  ASSERT_EQ(st, 0);
  // Only the two clients of bucket 5 are waited for. The others are not supposed to change, and
  // the rounds after this ask them too, mixing their requests with those of bucket 5 so that an
  // answer kept for the wrong bucket would show.
  const long long escalonada = hasta(4, {{"nuevo", "grupo=5", 0}, {"con la versión", "grupo=5", 3}});
  EXPECT_GE(escalonada, 0) << nginx.error();
  RecordProperty("parte_ms", static_cast<int>(escalonada));
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    EXPECT_EQ(version("desde=0&grupo=70", 0), 3);
    EXPECT_EQ(version("desde=0", 0), 3);
    EXPECT_EQ(version("desde=0&grupo=5", 0), 4);
    EXPECT_EQ(version("desde=4&grupo=70", 4), 4);  // holds it: keeps it
  }
  srv->proceso().senal(SIGTERM);
  EXPECT_EQ(srv->proceso().espera(), 0);
}

// The hostile clients' table through the proxy: what nginx refuses itself never reaches the
// server, whose memory is the one measured; SIGTERM still ends the server with every report it
// answered 202 stored.
TEST_P(Programas, ClientesHostilesDetrasDeNginx) {
  if (GetParam() != Motor::sqlite) GTEST_SKIP() << "el proxy no depende de la base";
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no está instalado nginx (paquete nginx de Debian)";
  util::escribe_bytes(tmp_ / "lista.txt", "tractor\ncabina\nzorvalix\n");
  ASSERT_EQ(publicar(firma(tmp_ / "lista.txt", 1)), 0);
  auto srv = servidor();
  const auto [cert, clave] = certificado(tmp_.ruta());
  fs::create_directories(tmp_ / "nginx");
  Nginx nginx(tmp_ / "nginx", srv->puerto(), cert, clave);
  const auto aceptados = tmp_ / "aceptados.txt", tabla = tmp_ / "tabla.txt";
  const int st = util::ejecuta({"python3", std::string(QUILLORA_FUENTES) + "/tests/hostiles_http.py", "proveedor",
                                "--puerto", std::to_string(nginx.https()), "--pid", std::to_string(srv->proceso().pid()),
                                "--marca", "brenvik", "--tls", "--proxy", "--senales", "--aceptados", aceptados.string()},
                               tabla);
  const std::string salida = util::lee_bytes(tabla);
  EXPECT_EQ(st, 0) << salida << nginx.error();
  std::cout << salida;
  // The test sends no signal here: the script has the server's process number and ends it as its
  // last probe. Waiting for the end comes before the store is read, so nothing is still being
  // written.
  EXPECT_EQ(srv->proceso().espera(), 0) << srv->proceso().salida();
  auto a = almacen();
  std::istringstream ids(util::lee_bytes(aceptados));
  size_t n = 0;
  // One identifier in each line of the file. The count is asserted afterwards because an empty
  // file would go through this loop without checking anything.
  for (std::string id; std::getline(ids, id); ++n) ASSERT_EQ(a->informes_de(id), 1) << id;
  EXPECT_GT(n, 0u);
}

// The service unit as systemd reads it, the program where the package puts it replaced by the
// one just built.
TEST(Despliegue, LaUnidadPasaSystemdAnalyzeVerify) {
  if (!util::hay_programa("systemd-analyze")) GTEST_SKIP() << "no está systemd-analyze";
  util::CarpetaTemporal tmp;
  std::string unidad = util::lee_bytes(fs::path(QUILLORA_DESPLIEGUE) / "quillora-servidor.service");
  const std::string de = "ExecStart=/usr/bin/quillora-servidor ";
  auto p = unidad.find(de);
  ASSERT_NE(p, std::string::npos);
  // The verification looks for the program named in ExecStart, and on a development machine it is
  // not installed under /usr/bin. Only the path changes; the arguments after it are those of the
  // deployment.
  unidad.replace(p, de.size(), std::string("ExecStart=") + QUILLORA_SERVIDOR_PROGRAMA + " ");
  util::escribe_bytes(tmp / "quillora-servidor.service", unidad);
  const auto salida = tmp / "salida.txt";
  EXPECT_EQ(util::ejecuta({"sh", "-c", "exec systemd-analyze verify --man=no \"$0\" 2>&1",
                           (tmp / "quillora-servidor.service").string()},
                          salida),
            0);
  EXPECT_EQ(util::lee_bytes(salida), "");  // a setting systemd ignores is only a warning
}

// The server against hostile clients from outside (tests/hostiles_http.py, one line per
// probe): slow and idle sockets, bodies and heads meant to eat memory, framing that two parties
// could read two ways, names that are no names, Range, SIGHUP, and SIGTERM under trickling
// sockets. Every report it answered 202 before it ended is stored.
TEST_P(Programas, ClientesHostiles) {
  util::escribe_bytes(tmp_ / "lista.txt", "tractor\ncabina\nzorvalix\n");
  ASSERT_EQ(publicar(firma(tmp_ / "lista.txt", 1)), 0);
  auto srv = servidor();
  const auto aceptados = tmp_ / "aceptados.txt", tabla = tmp_ / "tabla.txt";
  // Without --tls and --proxy, as the script speaks to the server itself here. nginx is not there
  // to stop anything first, so the limits tested are the server's own, and they are tested on both
  // backends.
  const int st = util::ejecuta({"python3", std::string(QUILLORA_FUENTES) + "/tests/hostiles_http.py", "proveedor",
                                "--puerto", std::to_string(srv->puerto()), "--pid", std::to_string(srv->proceso().pid()),
                                "--marca", "brenvik", "--senales", "--aceptados", aceptados.string()},
                               tabla);
  const std::string salida = util::lee_bytes(tabla);
  EXPECT_EQ(st, 0) << salida;
  std::cout << salida;
  EXPECT_EQ(srv->proceso().espera(), 0) << srv->proceso().salida();
  auto a = almacen();
  std::istringstream ids(util::lee_bytes(aceptados));
  size_t n = 0;
  for (std::string id; std::getline(ids, id); ++n) ASSERT_EQ(a->informes_de(id), 1) << id;
  EXPECT_GT(n, 0u);
}

TEST(Programa, AyudaYErroresDeUso) {
  util::CarpetaTemporal tmp;
  const auto salida = tmp / "salida.txt";
  // The help has to name each order and the options listed below, so an order that is taken out or
  // renamed without its help is noticed.
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "--help"}, salida), 0);
  std::string ayuda = util::lee_bytes(salida);
  for (const char* orden : {"servir", "publicar", "informe", "--formato texto|lista", "--postgres URI", "historial",
                            "diferencia", "retirar", "copia", "podar", "--admin"})
    EXPECT_NE(ayuda.find(orden), std::string::npos) << orden;
  const std::string d = (tmp / "d").string();
  // Two kinds of failure are told apart by the exit status. 2 is for a command line that is
  // incomplete or not understood, such as a missing option or an unknown order, and 1 for one that
  // is complete but has a value that cannot be used.
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "servir", "--datos", d}), 2);  // no key
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "servir", "--datos", d, "--publica", "corta"}), 1);
  // The date is well written but February has no day 30, so the check must go beyond the form. The
  // format "csv" in the next line is a choice that does not exist, and that is an error of use.
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "informe", "--datos", d, "--desde", "2026-02-30"}), 1);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "informe", "--datos", d, "--formato", "csv"}), 2);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "limpiar"}), 2);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "podar", "--datos", d}), 2);  // no day
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "podar", "--datos", d, "--antes", "ayer"}), 1);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "retirar", "--datos", d, "--marca", "brenvik"}), 2);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "retirar", "--datos", d, "--marca", "brenvik", "--version",
                           "tres"}),
            1);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "diferencia", "--datos", d, "--marca", "brenvik", "1"}), 2);
  // The public address and the administration address may not be the same. The server has to end
  // with an error instead of starting with one of the two.
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "servir", "--datos", d, "--publica", publica(), "--escucha",
                           "127.0.0.1:18080", "--admin", "127.0.0.1:18080"}),
            1);
}

INSTANTIATE_TEST_SUITE_P(Motores, Programas, ::testing::Values(Motor::sqlite, Motor::postgres), nombre_motor);

}  // namespace
