// quillora-servidor, the vendor's side: storage on both backends, the HTTP endpoints as the
// program calls them, publishing, the report, load, and the real client end to end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <openssl/pem.h>
#include <sqlite3.h>

#include <atomic>
#include <latch>
#include <set>
#include <sstream>

#include "firmado.hpp"
#include "fixtures/presupuesto.hpp"
#include "fixtures/util.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/vocabulario.hpp"
#include "proveedor/almacen.hpp"
#include "proveedor/frente.hpp"
#include "proveedor/informe.hpp"
#include "proveedor/paquetes.hpp"
#include "proveedor/validacion.hpp"
#include "proveedor_prueba.hpp"
#include "servidor_prueba.hpp"

using nucleo::Json;
using namespace proveedor;
namespace fs = std::filesystem;

namespace {

const std::string& pem() {
  static const std::string p = firmado::lee_clave(QUILLORA_CLAVE_PRUEBAS);
  return p;
}
const std::string& publica() {
  static const std::string c = firmado::clave_publica(pem());
  return c;
}

std::string firmada(const std::string& marca, long long version, const std::vector<std::string>& palabras,
                    const std::string& clave = pem()) {
  return firmado::respuesta(firmado::paquete(marca, version, std::string("2026-12-01"), palabras), clave).dump();
}

prueba::Postgres& cluster() {
  static prueba::Postgres pg;
  return pg;
}

// A new empty database of the private cluster for one test.
std::string base_nueva() {
  static std::atomic<int> n{0};
  std::string nombre = "prueba" + std::to_string(::getpid()) + "_" + std::to_string(++n);
  PGconn* c = PQconnectdb(cluster().uri().c_str());
  PGresult* r = PQexec(c, ("CREATE DATABASE " + nombre).c_str());
  bool bien = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string error = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!bien) throw std::runtime_error("CREATE DATABASE: " + error);
  return cluster().uri(nombre);
}

std::string informe_json(const std::string& id, std::vector<std::string> tokens = {"Zorvalix", "quintrelo"},
                         std::string version = "1.2.0") {
  return Json({{"version_app", version},
               {"documentos", 3},
               {"minutos", 25},
               {"tokens_desconocidos", tokens},
               {"id_instalacion", id}})
      .dump();
}

std::string id_de(int i) {
  char b[33];
  std::snprintf(b, sizeof b, "%032x", i);
  return b;
}

enum class Motor { sqlite, postgres };
void PrintTo(Motor m, std::ostream* os) { *os << (m == Motor::sqlite ? "SQLite" : "PostgreSQL"); }

// Every storage case runs on both backends, each on a database of its own.
class ConMotor : public ::testing::TestWithParam<Motor> {
 protected:
  void SetUp() override {
    if (GetParam() == Motor::postgres) {
      if (!cluster().listo()) GTEST_SKIP() << "PostgreSQL no está disponible: " << cluster().motivo();
      uri_ = base_nueva();
    }
  }
  std::unique_ptr<Almacen> almacen() { return abre(tmp_.ruta() / "datos", uri_); }
  // The storage options of the program's orders.
  std::vector<std::string> donde() const {
    if (uri_.empty()) return {"--datos", (tmp_.ruta() / "datos").string()};
    return {"--postgres", uri_};
  }
  // Runs SQL of its own on the database, as an operator with a console would.
  void sql(const std::string& orden) {
    if (uri_.empty()) {
      sqlite3* db = nullptr;
      sqlite3_open((tmp_.ruta() / "datos" / FICHERO_SQLITE).c_str(), &db);
      ASSERT_EQ(sqlite3_exec(db, orden.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
    } else {
      PGconn* c = PQconnectdb(uri_.c_str());
      PGresult* r = PQexec(c, orden.c_str());
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
      PQclear(r);
      PQfinish(c);
    }
  }
  util::CarpetaTemporal tmp_;
  std::string uri_;
};

std::string nombre_motor(const ::testing::TestParamInfo<Motor>& i) {
  return i.param == Motor::sqlite ? "SQLite" : "PostgreSQL";
}

// ---- Validation of an upload ----

TEST(Validacion, AceptaElInformeDelPrograma) {
  auto v = validacion::valida(informe_json(id_de(7), {"Zorvalix", "quintrelo", "Zorvalix"}));
  ASSERT_TRUE(std::holds_alternative<Informe>(v)) << std::get<std::string>(v);
  const Informe& i = std::get<Informe>(v);
  EXPECT_EQ(i.version_app, "1.2.0");
  EXPECT_EQ(i.documentos, 3);
  EXPECT_EQ(i.minutos, 25);
  EXPECT_EQ(i.tokens, (std::vector<std::string>{"Zorvalix", "quintrelo"}));  // a repeated piece counts once
  EXPECT_EQ(i.id_instalacion, id_de(7));
}

// Bodies that are refused whole, each with the member that makes it wrong.
std::vector<std::pair<std::string, std::string>> cuerpos_rechazados() {
  Json bueno = Json::parse(informe_json(id_de(1)));
  std::vector<std::pair<std::string, std::string>> r;
  for (const char* k : {"version_app", "documentos", "minutos", "tokens_desconocidos", "id_instalacion"}) {
    Json j = bueno;
    j.erase(k);
    r.push_back({std::string("sin ") + k, j.dump()});
  }
  auto con = [&](const std::string& que, const char* k, Json v) {
    Json j = bueno;
    j[k] = std::move(v);
    r.push_back({que, j.dump()});
  };
  con("miembro de más", "ruta", "C:/presupuestos/cliente.docx");
  con("version número", "version_app", 120);
  con("version vacía", "version_app", "");
  con("version larga", "version_app", std::string(33, '1'));
  con("documentos texto", "documentos", "3");
  con("documentos fracción", "documentos", 2.5);
  con("documentos negativo", "documentos", -1);
  con("documentos enorme", "documentos", 1LL << 40);
  con("minutos nulo", "minutos", nullptr);
  con("tokens texto", "tokens_desconocidos", "Zorvalix");
  con("token número", "tokens_desconocidos", Json::array({"Zorvalix", 5}));
  con("token vacío", "tokens_desconocidos", Json::array({""}));
  con("token largo", "tokens_desconocidos", Json::array({std::string(41, 'a')}));
  con("token con control", "tokens_desconocidos", Json::array({std::string("ab\x01") + "cd"}));
  con("token con nulo", "tokens_desconocidos", Json::array({std::string("ab\0cd", 5)}));
  std::vector<std::string> muchos;
  for (int i = 0; i < 201; ++i) muchos.push_back("pieza" + std::to_string(i));
  con("demasiados tokens", "tokens_desconocidos", muchos);
  con("id corto", "id_instalacion", id_de(1).substr(1));
  con("id en mayúsculas", "id_instalacion", "0123456789ABCDEF0123456789ABCDEF");
  con("id con forma de SQL", "id_instalacion", "'; DROP TABLE informes; --00000");
  con("id número", "id_instalacion", 12345);
  r.push_back({"no es JSON", "version_app=1.2.0&documentos=3"});
  r.push_back({"una lista", "[1, 2, 3]"});
  r.push_back({"UTF-8 roto", R"({"version_app":"1.2.)" + std::string("\xC3\x28") + R"(","documentos":1,"minutos":0,"tokens_desconocidos":[],"id_instalacion":")" + id_de(1) + "\"}"});
  r.push_back({"sustituto suelto", R"({"version_app":"1.2.0","documentos":1,"minutos":0,"tokens_desconocidos":["\ud800abc"],"id_instalacion":")" + id_de(1) + "\"}"});
  // As deep as a body under the size cap can nest.
  Json hondo = bueno;
  hondo["tokens_desconocidos"] = nullptr;
  std::string cuerpo = hondo.dump();
  cuerpo.replace(cuerpo.find("null"), 4, std::string(30000, '[') + std::string(30000, ']'));
  r.push_back({"30 000 listas anidadas", cuerpo});
  return r;
}

TEST(Validacion, RechazaLoQueNoEsUnInforme) {
  for (const auto& [que, cuerpo] : cuerpos_rechazados())
    EXPECT_TRUE(std::holds_alternative<std::string>(validacion::valida(cuerpo))) << que;
  std::string enorme = informe_json(id_de(1), {std::string(validacion::MAX_CUERPO, 'a')});
  EXPECT_TRUE(std::holds_alternative<std::string>(validacion::valida(enorme)));
  // The edges that are still accepted.
  std::vector<std::string> doscientos;
  for (int i = 0; i < 200; ++i) doscientos.push_back("pieza" + std::to_string(i));
  EXPECT_TRUE(std::holds_alternative<Informe>(validacion::valida(informe_json(id_de(1), doscientos))));
  EXPECT_TRUE(std::holds_alternative<Informe>(validacion::valida(informe_json(id_de(1), {std::string(40, 'a'), "ñandúÑandú"}))));
  EXPECT_TRUE(std::holds_alternative<Informe>(validacion::valida(informe_json(id_de(1), {}))));
}

// ---- The public key ----

TEST(Clave, Base64OPemPublicoPeroNuncaPrivado) {
  util::CarpetaTemporal tmp;
  EXPECT_EQ(paquetes::clave_publica(publica()), publica());
  // The PEM of the public half, as openssl pkey -pubout writes it.
  const auto pub = tmp / "publica.pem";
  ASSERT_EQ(util::ejecuta({"openssl", "pkey", "-in", QUILLORA_CLAVE_PRUEBAS, "-pubout", "-out", pub.string()}), 0);
  EXPECT_EQ(paquetes::clave_publica(pub.string()), publica());
  EXPECT_THROW(paquetes::clave_publica(QUILLORA_CLAVE_PRUEBAS), nucleo::Error);  // the private key
  EXPECT_THROW(paquetes::clave_publica(publica().substr(4)), nucleo::Error);
  EXPECT_THROW(paquetes::clave_publica((tmp / "no-existe.pem").string()), nucleo::Error);
}

// ---- Storage ----

class Almacenes : public ConMotor {};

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
  const long long t = 1'800'000'000 - 1'800'000'000 % 60;
  auto rec = [](const std::string& id, long long cuando) {
    return Recibido{std::get<Informe>(validacion::valida(informe_json(id))), cuando};
  };
  EXPECT_EQ(a->guarda({rec(id_de(1), t), rec(id_de(1), t + 59), rec(id_de(2), t)}),
            (std::vector<bool>{true, false, true}));
  EXPECT_EQ(b->guarda({rec(id_de(1), t + 30)}), std::vector<bool>{false});
  EXPECT_EQ(b->guarda({rec(id_de(1), t + 60)}), std::vector<bool>{true});
  EXPECT_EQ(a->informes_de(id_de(1)), 2);
  EXPECT_EQ(a->datos_informe(0).informes, 3);
}

TEST_P(Almacenes, PublicarRechazaLoQueElProgramaRechazariaYLasVersionesViejas) {
  auto a = almacen();
  paquetes::publica(*a, firmada("brenvik", 5, {"tractor", "cabina"}), publica());
  const std::string otra_clave = firmado::genera_clave();
  Json cambiada = Json::parse(firmada("brenvik", 9, {"tractor"}));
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
  EXPECT_EQ(a->version_mas_nueva("brenvik"), 5);
  EXPECT_EQ(a->marcas(), std::vector<std::string>{"brenvik"});
  EXPECT_NO_THROW(paquetes::publica(*a, firmada("brenvik", 6, {"tractor"}), publica()));
  EXPECT_EQ(a->mas_nuevo("brenvik")->respuesta, firmada("brenvik", 6, {"tractor"}));
}

TEST_P(Almacenes, InformeOrdenaPorInstalacionesYDejaFueraLoPublicado) {
  auto a = almacen();
  const long long dia = informe::lee_fecha("2026-12-10");
  auto rec = [](int id, std::vector<std::string> tokens, long long cuando) {
    return Recibido{std::get<Informe>(validacion::valida(informe_json(id_de(id), std::move(tokens)))), cuando};
  };
  a->guarda({rec(1, {"Zorvalix", "Quintrelo", "Cabina"}, dia - 3600),  // the day before
             rec(2, {"Zorvalix", "Quintrelo"}, dia + 10), rec(2, {"Quintrelo", "Brumel"}, dia + 70),
             rec(3, {"ZORVALIX", "Brumel"}, dia + 10), rec(4, {"zorvalix", "Cabina", "Tolsen"}, dia + 20)});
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
  EXPECT_EQ(lista(informe::resume(*a, dia, 2)), (std::vector<T>{{"zorvalix", 3, 3}, {"brumel", 2, 2}}));

  // The list reads back as a vocabulary file.
  util::CarpetaTemporal t;
  util::escribe_bytes(t / "lista.txt", informe::como_lista(r));
  auto v = nucleo::vocabulario::carga_vocabulario(t / "lista.txt");
  EXPECT_EQ(v, (nucleo::Palabras{{"zorvalix", 4}, {"quintrelo", 3}, {"brumel", 2}, {"tolsen", 1}}));
  EXPECT_THROW(informe::lee_fecha("2026-13-01"), nucleo::Error);
  EXPECT_THROW(informe::lee_fecha("10/12/2026"), nucleo::Error);
}

INSTANTIATE_TEST_SUITE_P(Motores, Almacenes, ::testing::Values(Motor::sqlite, Motor::postgres), nombre_motor);

// ---- The HTTP endpoints ----

// The server in this process on a free port, its clock set by the test, its log kept.
class Endpoints : public ConMotor {
 protected:
  void SetUp() override {
    ConMotor::SetUp();
    if (IsSkipped()) return;
    almacen_ = almacen();
    frente_ = arranca(*almacen_);
  }
  void TearDown() override {
    for (auto& f : frentes_) f.first->para();
    for (auto& f : frentes_) f.second.join();
  }
  Frente* arranca(Almacen& a) {
    OpcionesFrente op;
    op.puerto = 0;
    op.hilos = 16;
    op.reloj = [this] { return reloj_.load(); };
    op.registro = [this](const std::string& l) { anota(l); };
    auto f = std::make_unique<Frente>(a, op);
    f->escucha();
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
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return lineas_.size() >= n; });
    return lineas_;
  }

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
  r = c.Get("/api/v1/diccionario/brenvik?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, firmada("brenvik", 3, {"tractor", "cabina"}));
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("ETag"), "W/\"brenvik-3\"");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=300");
  EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
  // Compressed once per version, in the one coding the program's client and caches all take.
  for (const auto& [acepta, codificacion] : std::vector<std::pair<std::string, std::string>>{
           {"gzip, deflate, br", "gzip"}, {"br", ""}, {"gzip;q=0, br", ""}, {"identity", ""}}) {
    r = c.Get("/api/v1/diccionario/brenvik?desde=0", {{"Accept-Encoding", acepta}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), codificacion) << acepta;
    EXPECT_EQ(r->body, firmada("brenvik", 3, {"tractor", "cabina"})) << acepta;  // the client decompresses
  }

  r = c.Get("/api/v1/diccionario/brenvik?desde=3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);
  EXPECT_EQ(r->get_header_value("ETag"), "W/\"brenvik-3\"");
  r = c.Get("/api/v1/diccionario/brenvik?desde=2", {{"If-None-Match", "\"otra\", W/\"brenvik-3\""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);  // what a cache in between already holds
  r = c.Get("/api/v1/diccionario/otra?desde=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  for (const char* desde : {"tres", "3.0", "99999999999999999999", ""}) {
    r = c.Get(std::string("/api/v1/diccionario/brenvik?desde=") + desde);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << desde;
  }

  // Published through another instance: seen at the next request.
  auto otra = almacen();
  paquetes::publica(*otra, firmada("brenvik", 4, {"tractor", "cabina", "zorvalix"}), publica());
  r = c.Get("/api/v1/diccionario/brenvik?desde=3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("ETag"), "W/\"brenvik-4\"");
}

TEST_P(Endpoints, InformesAceptadosRechazadosYLimitados) {
  EXPECT_EQ(envia(informe_json(id_de(1))), 202);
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
  reloj_ += 60;
  EXPECT_EQ(envia(informe_json(id_de(1)), otro), 202);
  EXPECT_EQ(almacen_->informes_de(id_de(1)), 2);
}

TEST_P(Endpoints, TextosConFormaDeSqlSeGuardanComoTexto) {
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
  EXPECT_EQ(guardadas, std::set<std::string>(piezas.begin(), piezas.end()));
  EXPECT_EQ(almacen_->version_mas_nueva("brenvik"), 1);
  EXPECT_EQ(cliente().Get("/api/v1/diccionario/' OR '1'='1?desde=0")->status, 404);
}

TEST_P(Endpoints, UnaLineaPorPeticionSinCuerpoNiInstalacion) {
  paquetes::publica(*almacen_, firmada("brenvik", 3, {"tractor"}), publica());
  EXPECT_EQ(envia(informe_json(id_de(0xabcdef), {"Zorvalix"})), 202);
  EXPECT_EQ(envia(informe_json(id_de(0xabcdef), {"Zorvalix"})), 429);
  EXPECT_EQ(envia("no es json"), 422);
  EXPECT_EQ(cliente().Get("/api/v1/diccionario/brenvik?desde=1")->status, 200);
  const auto lineas = this->lineas(4);
  std::string log;
  for (const auto& l : lineas) log += l + "\n";
  ASSERT_EQ(lineas.size(), 4u) << log;
  // Each line is written once its answer is out, so their order may differ from the requests'.
  std::multiset<std::string> peticiones;
  for (const auto& l : lineas) {
    std::istringstream campos(l);
    std::string cuando, metodo, camino, estado;
    campos >> cuando >> metodo >> camino >> estado;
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
  const std::string esperado = firmada("brenvik", 7, {"tractor", "cabina"});
  constexpr int N = 1000;
  std::vector<int> post(N, -1), get(N, -1);
  std::vector<std::string> cuerpos(N);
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
  tls.para();
  t.join();
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 202);
  op.clave_tls = (tmp_ / "no-existe.pem").string();
  EXPECT_THROW(Frente(*almacen_, op), nucleo::Error);
}

INSTANTIATE_TEST_SUITE_P(Motores, Endpoints, ::testing::Values(Motor::sqlite, Motor::postgres), nombre_motor);

// ---- The real programs ----

const char* const CABECERA_DESCARGADO =
    "# Vocabulario descargado del servidor. NO editar a mano:\n"
    "# se sobrescribe en cada actualizacion. Lo tuyo va en\n"
    "# vocabulario_aprendido.txt, que este fichero no toca.\n";

class Programas : public ConMotor {
 protected:
  // Runs a program and returns its standard output; its exit status goes to `estado`.
  std::string corre(const std::vector<std::string>& args, int* estado = nullptr) {
    const auto salida = tmp_ / "salida.txt";
    int st = util::ejecuta(args, salida);
    if (estado) *estado = st;
    return util::lee_bytes(salida);
  }
  std::vector<std::string> con_almacen(std::vector<std::string> a) {
    auto d = donde();
    a.insert(a.begin() + 2, d.begin(), d.end());
    return a;
  }
  // Signs a word list with quillora-firmar, as the vendor does offline.
  fs::path firma(const fs::path& lista, int version) {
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
  EXPECT_EQ(r["diccionario"], Json({{"ok", true}, {"novedad", false}}));
  EXPECT_EQ(r["telemetria"]["motivo"], "Nada que enviar.");

  // Two cleanings of a quote with pieces the vocabulary does not know.
  fixtures::OpcionesPresupuesto op;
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
  util::escribe_bytes(lista, "tractor\nCabina\n" + nuevas);
  ASSERT_EQ(publicar(firma(lista, 2)), 0);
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
          const std::string id = id_de(h * 1000000 + n);
          auto r = c.Post("/api/v1/telemetria", informe_json(id), "application/json");
          if (!r) continue;
          std::lock_guard<std::mutex> l(m_);
          if (r->status == 202) aceptados_.push_back(id);
          cv_.notify_all();
        }
      });
  }
  ~Carga() { para(); }
  void espera_aceptados(size_t n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(120), [&] { return aceptados_.size() >= n; });
  }
  std::vector<std::string> para() {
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
    EXPECT_EQ(srv->proceso().espera(), 128 + SIGKILL);
    aceptados = carga.para();
  }
  ASSERT_GE(aceptados.size(), 300u);
  // It starts again on the same data, and holds every report it answered 202.
  auto srv = servidor();
  auto a = almacen();
  for (const auto& id : aceptados) ASSERT_EQ(a->informes_de(id), 1) << id;
  const long long guardados = a->datos_informe(0).informes;
  EXPECT_GE(guardados, static_cast<long long>(aceptados.size()));
  // Stored but never answered: the ones committed when the process died.
  RecordProperty("aceptados", static_cast<int>(aceptados.size()));
  RecordProperty("guardados", static_cast<int>(guardados));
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
  EXPECT_EQ(a->datos_informe(0).informes, static_cast<long long>(aceptados.size()));
  EXPECT_NE(srv->proceso().salida().find("señal recibida"), std::string::npos);
}

TEST(Programa, AyudaYErroresDeUso) {
  util::CarpetaTemporal tmp;
  const auto salida = tmp / "salida.txt";
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "--help"}, salida), 0);
  std::string ayuda = util::lee_bytes(salida);
  for (const char* orden : {"servir", "publicar", "informe", "--formato texto|lista", "--postgres URI"})
    EXPECT_NE(ayuda.find(orden), std::string::npos) << orden;
  const std::string d = (tmp / "d").string();
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "servir", "--datos", d}), 2);  // no key
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "servir", "--datos", d, "--publica", "corta"}), 1);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "informe", "--datos", d, "--desde", "2026-02-30"}), 1);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "informe", "--datos", d, "--formato", "csv"}), 2);
  EXPECT_EQ(util::ejecuta({QUILLORA_SERVIDOR_PROGRAMA, "limpiar"}), 2);
}

INSTANTIATE_TEST_SUITE_P(Motores, Programas, ::testing::Values(Motor::sqlite, Motor::postgres), nombre_motor);

}  // namespace
