// The backend for several server instances: one PostgreSQL database shared by all of them. The
// limit of one report per installation and minute is the table's unique key, so it holds
// whichever instance takes the report.
#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "proveedor/almacen.hpp"

namespace proveedor {

namespace {

using nucleo::Error;

// Entry v takes a database from schema v to v + 1, and migra runs just the entries from the stored
// version on. A database that has passed an entry does not run it again, so a schema change goes
// in as a new entry at the end, with VERSION_ESQUEMA raised; the assertion below keeps the two in
// step.
const char* const MIGRACIONES[] = {
    R"(CREATE TABLE paquetes (
         marca TEXT NOT NULL,
         version BIGINT NOT NULL,
         publicado TEXT,
         palabras BIGINT NOT NULL,
         respuesta TEXT NOT NULL,
         PRIMARY KEY (marca, version));
       CREATE TABLE palabras_publicadas (palabra TEXT PRIMARY KEY);
       CREATE TABLE informes (
         id BIGSERIAL PRIMARY KEY,
         id_instalacion TEXT NOT NULL,
         minuto BIGINT NOT NULL,
         recibido BIGINT NOT NULL,
         version_app TEXT NOT NULL,
         documentos BIGINT NOT NULL,
         minutos BIGINT NOT NULL,
         UNIQUE (id_instalacion, minuto));
       CREATE INDEX informes_recibido ON informes (recibido);
       CREATE TABLE piezas (
         informe BIGINT NOT NULL REFERENCES informes (id),
         pieza TEXT NOT NULL,
         PRIMARY KEY (informe, pieza));)",
    // Withdrawn versions, and what `poda` keeps of the reports it deletes.
    R"(ALTER TABLE paquetes ADD COLUMN retirado TEXT;
       CREATE TABLE totales_dia (
         dia BIGINT NOT NULL,
         version_app TEXT NOT NULL,
         informes BIGINT NOT NULL,
         documentos BIGINT NOT NULL,
         minutos BIGINT NOT NULL,
         PRIMARY KEY (dia, version_app));
       CREATE TABLE vistas (
         id_instalacion TEXT NOT NULL,
         version_app TEXT NOT NULL,
         ultimo_dia BIGINT NOT NULL,
         PRIMARY KEY (id_instalacion, version_app));
       CREATE TABLE piezas_dia (
         dia BIGINT NOT NULL,
         pieza TEXT NOT NULL,
         veces BIGINT NOT NULL,
         PRIMARY KEY (dia, pieza));
       CREATE TABLE piezas_vistas (
         pieza TEXT NOT NULL,
         id_instalacion TEXT NOT NULL,
         ultimo_dia BIGINT NOT NULL,
         PRIMARY KEY (pieza, id_instalacion));)",
    // The write that /listo makes every few seconds: one row, rewritten by every instance.
    R"(CREATE TABLE sonda (id INTEGER PRIMARY KEY CHECK (id = 1), instante BIGINT NOT NULL);)",
};
static_assert(std::size(MIGRACIONES) == VERSION_ESQUEMA);

// Any fixed number: the advisory lock that serializes migrations between instances.
constexpr const char* CERROJO_MIGRACION = "727160";

using Resultado = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Owns one libpq connection and turns its failures into nucleo::Error. It has no lock of its own:
// the pool lends it to one operation at a time.
class Conexion {
 public:
  explicit Conexion(const std::string& uri) : c_(conecta(uri)) {
    // A constructor that throws gets no destructor call, so the connection is closed here; the
    // message is copied first because it belongs to the connection. PQfinish accepts null.
    if (!c_ || PQstatus(c_) != CONNECTION_OK) {
      std::string m = c_ ? PQerrorMessage(c_) : "sin memoria";
      PQfinish(c_);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      throw Error("No se pudo conectar con PostgreSQL: " + m);
    }
    ejecuta("SET client_min_messages = warning");
  }
  ~Conexion() { PQfinish(c_); }
  // A database that does not answer fails in 5 s unless the URI says otherwise: /listo and the
  // writer must not wait minutes for a host that is gone.
  static PGconn* conecta(const std::string& uri) {
    // libpq takes the last value given for a keyword, and the 1 in the call expands dbname as a
    // connection string, so a connect_timeout inside the URI overrides the 5 listed before it.
    const char* claves[] = {"connect_timeout", "dbname", nullptr};
    const char* valores[] = {"5", uri.c_str(), nullptr};
    return PQconnectdbParams(claves, valores, 1);
  }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  // Every value travels as a parameter, never inside the SQL text.
  Resultado ejecuta(const char* sql, std::initializer_list<const std::string*> params = {}) {
    std::vector<const char*> valores;
    std::vector<int> largos;
    for (const std::string* p : params) {
      // A null pointer travels as SQL NULL, as publica does for a package without a date. The
      // pointers are borrowed from the caller's strings, which have to last through the call.
      valores.push_back(p ? p->c_str() : nullptr);
      largos.push_back(p ? static_cast<int>(p->size()) : 0);
    }
    // No types are given, so the server infers them from the context or from casts in the SQL,
    // such as $2::bigint. The final 0 asks for results as text, which is what entero parses.
    Resultado r(PQexecParams(c_, sql, static_cast<int>(valores.size()), nullptr, valores.data(), largos.data(),
                             nullptr, 0),
                PQclear);
    auto estado = PQresultStatus(r.get());
    if (estado != PGRES_COMMAND_OK && estado != PGRES_TUPLES_OK) {
      const char* codigo = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
      // Changes on failures only, so it means something just after a caught Error; a success
      // leaves the old code in place.
      codigo_ = codigo ? codigo : "";
      std::string m = PQerrorMessage(c_);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      throw Error("Fallo de la base de datos PostgreSQL: " + m);
    }
    return r;
  }
  // A script of several statements without parameters (the migrations).
  void guion(const char* sql) {
    // PQexec takes several statements in one string, which PQexecParams refuses. migra has opened
    // a transaction, so they all stand or fall with it.
    Resultado r(PQexec(c_, sql), PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      std::string m = PQerrorMessage(c_);
      throw Error("Fallo de la base de datos PostgreSQL: " + m);
    }
  }
  // Gives the state libpq last noticed, without asking the server: a link that died while idle
  // looks healthy until it is used.
  bool sana() const { return PQstatus(c_) == CONNECTION_OK; }
  // The SQLSTATE of the last failed statement ("" when none came).
  const std::string& codigo() const { return codigo_; }
  void reinicia() { PQreset(c_); }
  bool en_transaccion() const { return PQtransactionStatus(c_) != PQTRANS_IDLE; }

 private:
  PGconn* c_;
  std::string codigo_;
};

std::string texto(const PGresult* r, int fila, int col) {
  return std::string(PQgetvalue(r, fila, col), static_cast<size_t>(PQgetlength(r, fila, col)));
}
// SQL NULL arrives as an empty string, on which stoll throws, so a column that can be NULL needs
// coalesce in the query or a PQgetisnull test first.
long long entero(const PGresult* r, int fila, int col) { return std::stoll(PQgetvalue(r, fila, col)); }

// A text[] literal holding `v`: quoted elements, quotes and backslashes escaped. It is sent as a
// parameter value.
std::string lista(const std::vector<std::string>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    // Quotes keep commas, braces, empty strings and the word NULL as plain text. The elements a"b
    // and c give {"a\"b","c"}.
    s += '"';
    for (char c : v[i]) {
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  s += '}';
  return s;
}

// A bigint[] literal.
std::string numeros(const std::vector<long long>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s + "}";
}

// Operations that touch the database borrow a connection with toma and give it back when the
// Prestada goes out of scope. A Transaccion is declared after the Prestada, so it is destroyed
// first and its rollback runs before the connection returns to the pool. An operation that called
// toma again while holding a connection could wait forever once all are lent.
class AlmacenPostgres : public Almacen {
 public:
  explicit AlmacenPostgres(std::string uri) : uri_(std::move(uri)) {
    auto c = toma();
    migra(*c.conexion);
  }

  std::optional<long long> version_mas_nueva(const std::string& marca) override {
    auto c = toma();
    auto r = c->ejecuta("SELECT max(version) FROM paquetes WHERE marca = $1", {&marca});
    if (PQgetisnull(r.get(), 0, 0)) return std::nullopt;
    return entero(r.get(), 0, 0);
  }

  std::map<std::string, long long> vigentes() override {
    auto c = toma();
    auto r = c->ejecuta("SELECT marca, max(version) FROM paquetes WHERE retirado IS NULL GROUP BY marca");
    std::map<std::string, long long> v;
    for (int i = 0; i < PQntuples(r.get()); ++i) v[texto(r.get(), i, 0)] = entero(r.get(), i, 1);
    return v;
  }

  std::optional<Publicado> paquete(const std::string& marca, long long version) override {
    auto c = toma();
    const std::string v = std::to_string(version);
    auto r = c->ejecuta("SELECT respuesta FROM paquetes WHERE marca = $1 AND version = $2::bigint", {&marca, &v});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return Publicado{version, texto(r.get(), 0, 0)};
  }

  std::vector<Publicacion> historial(const std::string& marca) override {
    auto c = toma();
    auto r = c->ejecuta("SELECT marca, version, publicado, palabras, retirado FROM paquetes "
                        "WHERE $1 = '' OR marca = $1 ORDER BY marca, version",
                        {&marca});
    std::vector<Publicacion> v;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      Publicacion p{texto(r.get(), i, 0), entero(r.get(), i, 1), std::nullopt, entero(r.get(), i, 3), std::nullopt};
      // PQgetvalue gives an empty string for NULL, so PQgetisnull is what tells a missing date
      // from an empty one.
      if (!PQgetisnull(r.get(), i, 2)) p.publicado = texto(r.get(), i, 2);
      if (!PQgetisnull(r.get(), i, 4)) p.retirado = texto(r.get(), i, 4);
      v.push_back(std::move(p));
    }
    return v;
  }

  bool retira(const std::string& marca, long long version, const std::string& cuando) override {
    auto c = toma();
    const std::string v = std::to_string(version);
    // The test for NULL is part of the update, so of two calls at once one changes the row and the
    // other changes none, and the first date stays.
    auto r = c->ejecuta("UPDATE paquetes SET retirado = $3 WHERE marca = $1 AND version = $2::bigint "
                        "AND retirado IS NULL",
                        {&marca, &v, &cuando});
    return std::string(PQcmdTuples(r.get())) == "1";
  }

  bool publica(const Paquete& p) override {
    auto c = toma();
    // LOCK TABLE lasts until the transaction ends, so check and insert have to share it. The mode
    // shuts out other writers while plain reads go on.
    Transaccion t(*c);
    // Publishing is rare: one at a time across every instance, so the check and the insert agree.
    c->ejecuta("LOCK TABLE paquetes IN SHARE ROW EXCLUSIVE MODE");
    const std::string version = std::to_string(p.version);
    auto r = c->ejecuta("SELECT 1 FROM paquetes WHERE marca = $1 AND version >= $2::bigint", {&p.marca, &version});
    // With 5 as the highest, 5 and 4 are refused and 6 goes in. Returning without confirma rolls
    // back, which frees the lock.
    if (PQntuples(r.get()) > 0) return false;
    const std::string palabras = std::to_string(p.palabras.size());
    c->ejecuta("INSERT INTO paquetes (marca, version, publicado, palabras, respuesta) "
               "VALUES ($1, $2::bigint, $3, $4::bigint, $5)",
               {&p.marca, &version, p.publicado ? &*p.publicado : nullptr, &palabras, &p.respuesta});
    const std::string todas = lista(p.palabras);
    c->ejecuta("INSERT INTO palabras_publicadas (palabra) SELECT DISTINCT unnest($1::text[]) ON CONFLICT DO NOTHING",
               {&todas});
    t.confirma();
    return true;
  }

  // The whole batch in one statement: one round trip whatever its size. The rows go in in the
  // order of their unique key, so two instances writing the same installations at once wait
  // for each other instead of deadlocking; a report repeated inside the batch keeps its first.
  std::vector<bool> guarda(const std::vector<Recibido>& lote) override {
    std::vector<std::string> ids, versiones;
    std::vector<long long> minutos_de, recibidos, documentos, minutos, piezas_de;
    std::vector<std::string> piezas;
    for (size_t n = 0; n < lote.size(); ++n) {
      const auto& [inf, recibido] = lote[n];
      ids.push_back(inf.id_instalacion);
      versiones.push_back(inf.version_app);
      minutos_de.push_back(minuto_de(recibido));
      recibidos.push_back(recibido);
      documentos.push_back(inf.documentos);
      minutos.push_back(inf.minutos);
      for (const auto& tk : inf.tokens) {
        // Numbered from 1 to match WITH ORDINALITY, which is how a piece finds its report.
        piezas_de.push_back(static_cast<long long>(n) + 1);
        piezas.push_back(tk);
      }
    }
    const std::string p1 = lista(ids), p2 = numeros(minutos_de), p3 = numeros(recibidos), p4 = lista(versiones),
                      p5 = numeros(documentos), p6 = numeros(minutos), p7 = numeros(piezas_de), p8 = lista(piezas);
    auto c = toma();
    Resultado r(nullptr, PQclear);
    // A deadlock or a serialization failure is the store's to retry: once more, whole.
    for (int intento = 0;; ++intento) {
      try {
        // datos keeps the lowest n for each installation and minute, altas inserts and returns
        // just the rows that did not conflict, and nuevos matches these to their n. con_piezas
        // therefore stores pieces only for reports that went in, and the final SELECT lists those
        // n. Outside an explicit transaction a single statement commits or fails as a whole.
        r = c->ejecuta(
            "WITH datos AS ("
            "  SELECT DISTINCT ON (i, m) n, i, m, r, v, d, mi"
            "  FROM unnest($1::text[], $2::bigint[], $3::bigint[], $4::text[], $5::bigint[], $6::bigint[])"
            "  WITH ORDINALITY AS t(i, m, r, v, d, mi, n) ORDER BY i, m, n),"
            " altas AS ("
            "  INSERT INTO informes (id_instalacion, minuto, recibido, version_app, documentos, minutos)"
            "  SELECT i, m, r, v, d, mi FROM datos ORDER BY i, m"
            "  ON CONFLICT (id_instalacion, minuto) DO NOTHING RETURNING id, id_instalacion, minuto),"
            " nuevos AS (SELECT a.id, d.n FROM altas a JOIN datos d ON d.i = a.id_instalacion AND d.m = a.minuto),"
            " con_piezas AS ("
            "  INSERT INTO piezas (informe, pieza)"
            "  SELECT nv.id, p.pieza FROM unnest($7::bigint[], $8::text[]) AS p(n, pieza) JOIN nuevos nv ON nv.n = p.n"
            "  ON CONFLICT DO NOTHING)"
            " SELECT n FROM nuevos",
            {&p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8});
        break;
      } catch (const Error& e) {
        const std::string& codigo = c->codigo();
        // Codes for a deadlock and a serialization failure. The failed statement left nothing
        // behind, so the same one can run again; a second such failure matches none of the classes
        // below and is rethrown as it is.
        if ((codigo == "40P01" || codigo == "40001") && intento == 0) continue;
        // Data (22), a constraint (23), a rule raised by the store (P0), a limit (54): this
        // batch's content, on a store that answers.
        if (c->sana() && (codigo.rfind("22", 0) == 0 || codigo.rfind("23", 0) == 0 || codigo.rfind("P0", 0) == 0 ||
                          codigo.rfind("54", 0) == 0))
          throw ErrorDeLote(e.what());
        throw;
      }
    }
    // Reports of A at seconds 120 and 150 and of B at 60 fall in minutes 2, 2 and 1; if none was
    // stored before, the query returns n = 1 and 3, and the result is true, false, true.
    std::vector<bool> res(lote.size(), false);
    for (int i = 0; i < PQntuples(r.get()); ++i) res[static_cast<size_t>(entero(r.get(), i, 0) - 1)] = true;
    return res;
  }

  DatosInforme datos_informe(long long desde) override {
    auto c = toma();
    // poda moves rows from the live tables to the folded ones. One snapshot for all the queries
    // keeps a report from being counted in both or in neither.
    Transaccion t(*c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // Folded days count only when whole: from second 86400 the first is day 1, from 86401 it is
    // day 2.
    const std::string d = std::to_string(desde), dia = std::to_string(primer_dia_desde(desde));
    DatosInforme datos;
    // Both parameters go with each query, so each one has to use $1 and $2; PostgreSQL rejects a
    // count that does not match.
    auto lee = [&](const char* sql) { return c->ejecuta(sql, {&d, &dia}); };
    auto r = lee("SELECT sum(n), sum(d), sum(m) FROM ("
                 "  SELECT count(*) AS n, coalesce(sum(documentos), 0) AS d, coalesce(sum(minutos), 0) AS m"
                 "  FROM informes WHERE recibido >= $1::bigint"
                 "  UNION ALL SELECT coalesce(sum(informes), 0), coalesce(sum(documentos), 0),"
                 "  coalesce(sum(minutos), 0) FROM totales_dia WHERE dia >= $2::bigint) AS t");
    datos.informes = entero(r.get(), 0, 0);
    datos.documentos = entero(r.get(), 0, 1);
    datos.minutos = entero(r.get(), 0, 2);
    // An installation can appear both among live reports and in vistas, so it is counted distinct
    // after the union. Adding two counts would take it twice.
    r = lee("SELECT count(DISTINCT id_instalacion) FROM ("
            "  SELECT id_instalacion FROM informes WHERE recibido >= $1::bigint"
            "  UNION ALL SELECT id_instalacion FROM vistas WHERE ultimo_dia >= $2::bigint) AS t");
    datos.instalaciones = entero(r.get(), 0, 0);
    r = lee("SELECT version_app, count(DISTINCT id_instalacion) FROM ("
            "  SELECT version_app, id_instalacion FROM informes WHERE recibido >= $1::bigint"
            "  UNION ALL SELECT version_app, id_instalacion FROM vistas WHERE ultimo_dia >= $2::bigint) AS t"
            " GROUP BY version_app");
    for (int i = 0; i < PQntuples(r.get()); ++i) datos.versiones.push_back({texto(r.get(), i, 0), entero(r.get(), i, 1)});
    r = lee("SELECT pieza, sum(veces) FROM ("
            "  SELECT p.pieza, count(*) AS veces FROM piezas p JOIN informes i ON i.id = p.informe"
            "  WHERE i.recibido >= $1::bigint GROUP BY p.pieza"
            "  UNION ALL SELECT pieza, veces FROM piezas_dia WHERE dia >= $2::bigint) AS t GROUP BY pieza");
    for (int i = 0; i < PQntuples(r.get()); ++i) datos.piezas.push_back({texto(r.get(), i, 0), entero(r.get(), i, 1)});
    r = lee("SELECT p.pieza, i.id_instalacion FROM piezas p JOIN informes i ON i.id = p.informe"
            " WHERE i.recibido >= $1::bigint"
            " UNION SELECT pieza, id_instalacion FROM piezas_vistas WHERE ultimo_dia >= $2::bigint");
    t.confirma();
    // The database's lower() follows its own locale, not the vocabulary's: folded here.
    std::map<std::string, std::set<std::string>> alcance;
    // The set counts an installation once across spellings: "Foo" from A and "foo" from A and B
    // give 2.
    for (int i = 0; i < PQntuples(r.get()); ++i)
      alcance[nucleo::texto::minusculas(texto(r.get(), i, 0))].insert(texto(r.get(), i, 1));
    r.reset();
    for (auto& [pieza, ids] : alcance) datos.alcance.push_back({pieza, static_cast<long long>(ids.size())});
    return datos;
  }

  long long poda(long long antes) override {
    auto c = toma();
    // Every statement reads the same snapshot: a report stored meanwhile is neither folded nor
    // deleted.
    Transaccion t(*c, "BEGIN ISOLATION LEVEL REPEATABLE READ");
    const std::string a = std::to_string(antes);
    auto r = c->ejecuta("SELECT count(*) FROM informes WHERE recibido < $1::bigint", {&a});
    const long long n = entero(r.get(), 0, 0);
    // The four folds come before the deletes that remove their source, and piezas goes before
    // informes because it refers to it. Conflicts add to the totals and keep the later day, so a
    // day can be folded in several passes: 10 reports and then 3 more give 13.
    for (const char* sql : {
             "INSERT INTO totales_dia (dia, version_app, informes, documentos, minutos) "
             "SELECT recibido / 86400, version_app, count(*), sum(documentos), sum(minutos) FROM informes "
             "WHERE recibido < $1::bigint GROUP BY 1, 2 ON CONFLICT (dia, version_app) DO UPDATE SET "
             "informes = totales_dia.informes + excluded.informes, "
             "documentos = totales_dia.documentos + excluded.documentos, "
             "minutos = totales_dia.minutos + excluded.minutos",
             "INSERT INTO vistas (id_instalacion, version_app, ultimo_dia) "
             "SELECT id_instalacion, version_app, max(recibido / 86400) FROM informes WHERE recibido < $1::bigint "
             "GROUP BY 1, 2 ON CONFLICT (id_instalacion, version_app) DO UPDATE SET "
             "ultimo_dia = greatest(vistas.ultimo_dia, excluded.ultimo_dia)",
             "INSERT INTO piezas_dia (dia, pieza, veces) "
             "SELECT i.recibido / 86400, p.pieza, count(*) FROM piezas p JOIN informes i ON i.id = p.informe "
             "WHERE i.recibido < $1::bigint GROUP BY 1, 2 ON CONFLICT (dia, pieza) DO UPDATE SET "
             "veces = piezas_dia.veces + excluded.veces",
             "INSERT INTO piezas_vistas (pieza, id_instalacion, ultimo_dia) "
             "SELECT p.pieza, i.id_instalacion, max(i.recibido / 86400) FROM piezas p JOIN informes i "
             "ON i.id = p.informe WHERE i.recibido < $1::bigint GROUP BY 1, 2 "
             "ON CONFLICT (pieza, id_instalacion) DO UPDATE SET "
             "ultimo_dia = greatest(piezas_vistas.ultimo_dia, excluded.ultimo_dia)",
             "DELETE FROM piezas WHERE informe IN (SELECT id FROM informes WHERE recibido < $1::bigint)",
             "DELETE FROM informes WHERE recibido < $1::bigint"})
      c->ejecuta(sql, {&a});
    t.confirma();
    return n;
  }

  void sonda(long long instante) override {
    auto c = toma();
    const std::string v = std::to_string(instante);
    // The fixed id makes each call rewrite the same row, so the table does not grow.
    c->ejecuta("INSERT INTO sonda (id, instante) VALUES (1, $1::bigint) "
               "ON CONFLICT (id) DO UPDATE SET instante = excluded.instante",
               {&v});
  }

  void copia(const std::filesystem::path&) override {
    throw Error("La copia de una base PostgreSQL se hace con pg_dump (ver el README del servidor).");
  }

  std::vector<std::string> palabras_publicadas() override {
    auto c = toma();
    auto r = c->ejecuta("SELECT palabra FROM palabras_publicadas");
    std::vector<std::string> v;
    for (int i = 0; i < PQntuples(r.get()); ++i) v.push_back(texto(r.get(), i, 0));
    return v;
  }

  long long informes_de(const std::string& id) override {
    auto c = toma();
    auto r = c->ejecuta("SELECT count(*) FROM informes WHERE id_instalacion = $1", {&id});
    return entero(r.get(), 0, 0);
  }

  int version_esquema() override {
    auto c = toma();
    auto r = c->ejecuta("SELECT version FROM esquema");
    return PQntuples(r.get()) ? static_cast<int>(entero(r.get(), 0, 0)) : 0;
  }

 private:
  // Rolls back when it is destroyed without confirma, so an early return or an exception stores
  // nothing. A rollback that fails is swallowed, since the destructor may be running because of
  // another exception; devuelve then finds the connection still in a transaction, or broken, and
  // drops it.
  class Transaccion {
   public:
    explicit Transaccion(Conexion& c, const char* inicio = "BEGIN") : c_(c) { c_.ejecuta(inicio); }
    ~Transaccion() {
      if (!hecha_) {
        try {
          c_.ejecuta("ROLLBACK");
        } catch (...) {
        }
      }
    }
    void confirma() {
      c_.ejecuta("COMMIT");
      hecha_ = true;
    }

   private:
    Conexion& c_;
    bool hecha_ = false;
  };

  // A connection lent from the pool for one operation; a broken one is reset on its return.
  struct Prestada {
    AlmacenPostgres* a;
    std::unique_ptr<Conexion> conexion;
    Prestada(AlmacenPostgres* a, std::unique_ptr<Conexion> c) : a(a), conexion(std::move(c)) {}
    Prestada(Prestada&&) = default;
    ~Prestada() {
      if (conexion) a->devuelve(std::move(conexion));
    }
    Conexion* operator->() { return conexion.get(); }
    Conexion& operator*() { return *conexion; }
  };

  // At most MAX_CONEXIONES per instance, so that several instances stay within the database's
  // limit; a request waits for a free one.
  Prestada toma() {
    std::unique_lock<std::mutex> l(m_);
    // abiertas_ counts lent, idle and still opening connections, so a caller goes on when one is
    // idle or there is room for another.
    libre_.wait(l, [&] { return !libres_.empty() || abiertas_ < MAX_CONEXIONES; });
    if (!libres_.empty()) {
      auto c = std::move(libres_.back());
      libres_.pop_back();
      l.unlock();
      // Done without the mutex, because a reset talks to the network and would hold up the other
      // threads.
      if (!c->sana()) c->reinicia();
      return Prestada(this, std::move(c));
    }
    // The place is taken before the mutex is released, so threads connecting at once cannot pass
    // the limit, and the slow connection is made unlocked.
    ++abiertas_;
    l.unlock();
    try {
      return Prestada(this, std::make_unique<Conexion>(uri_));
    } catch (...) {
      std::lock_guard<std::mutex> g(m_);
      // A failed opening gives its place back and wakes a waiter, which could otherwise go on
      // waiting with room free.
      --abiertas_;
      libre_.notify_one();
      throw;
    }
  }

  void devuelve(std::unique_ptr<Conexion> c) {
    std::lock_guard<std::mutex> l(m_);
    // Just a healthy connection outside a transaction is lent again. Dropping one also makes room,
    // so a waiter is woken in both cases.
    if (c->sana() && !c->en_transaccion()) libres_.push_back(std::move(c));
    else --abiertas_;  // dropped; a new one is opened when needed
    libre_.notify_one();
  }

  static void migra(Conexion& c) {
    // Several instances may start at once: one migrates, the others wait and find it done.
    const std::string clave = CERROJO_MIGRACION;
    // The lock belongs to the session and outlasts the transaction, so it has to be released by
    // hand before the connection goes to the pool.
    c.ejecuta("SELECT pg_advisory_lock($1::bigint)", {&clave});
    // Declared before the transaction and so destroyed after it: the lock opens once the commit or
    // rollback is done, and the next instance reads the final version.
    struct Suelta {
      Conexion& c;
      ~Suelta() {
        try {
          const std::string k = CERROJO_MIGRACION;
          c.ejecuta("SELECT pg_advisory_unlock($1::bigint)", {&k});
        } catch (...) {
        }
      }
    } suelta{c};
    Transaccion t(c);
    c.ejecuta("CREATE TABLE IF NOT EXISTS esquema (version INTEGER NOT NULL)");
    auto r = c.ejecuta("SELECT version FROM esquema");
    int actual = 0;
    // A new database starts at 0 and runs every entry; one at 1 runs the second and third.
    if (PQntuples(r.get())) actual = static_cast<int>(entero(r.get(), 0, 0));
    else c.ejecuta("INSERT INTO esquema (version) VALUES (0)");
    if (actual > VERSION_ESQUEMA)
      throw Error("La base de datos es de una versión más nueva de quillora-servidor (esquema " +
                  std::to_string(actual) + ").");
    // PostgreSQL can roll back schema changes, so a failing step undoes the earlier ones and the
    // version number with them.
    for (int v = actual; v < VERSION_ESQUEMA; ++v) {
      c.guion(MIGRACIONES[v]);
      const std::string nueva = std::to_string(v + 1);
      c.ejecuta("UPDATE esquema SET version = $1::integer", {&nueva});
    }
    t.confirma();
  }

  static constexpr size_t MAX_CONEXIONES = 16;
  std::string uri_;
  // Guards libres_ and abiertas_; libre_ is signalled when either changes in a waiter's favour.
  std::mutex m_;
  std::condition_variable libre_;
  std::vector<std::unique_ptr<Conexion>> libres_;
  size_t abiertas_ = 0;
};

}  // namespace

std::unique_ptr<Almacen> abre_postgres(const std::string& uri) { return std::make_unique<AlmacenPostgres>(uri); }

}  // namespace proveedor
