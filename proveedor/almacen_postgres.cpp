// The backend for several server instances: one PostgreSQL database shared by all of them. The
// limit of one report per installation and minute is the table's unique key, so it holds
// whichever instance takes the report.
#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "nucleo/error.hpp"
#include "proveedor/almacen.hpp"

namespace proveedor {

namespace {

using nucleo::Error;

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
};
static_assert(std::size(MIGRACIONES) == VERSION_ESQUEMA);

// Any fixed number: the advisory lock that serializes migrations between instances.
constexpr const char* CERROJO_MIGRACION = "727160";

using Resultado = std::unique_ptr<PGresult, decltype(&PQclear)>;

class Conexion {
 public:
  explicit Conexion(const std::string& uri) : c_(PQconnectdb(uri.c_str())) {
    if (!c_ || PQstatus(c_) != CONNECTION_OK) {
      std::string m = c_ ? PQerrorMessage(c_) : "sin memoria";
      PQfinish(c_);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      throw Error("No se pudo conectar con PostgreSQL: " + m);
    }
    ejecuta("SET client_min_messages = warning");
  }
  ~Conexion() { PQfinish(c_); }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  // Every value travels as a parameter, never inside the SQL text.
  Resultado ejecuta(const char* sql, std::initializer_list<const std::string*> params = {}) {
    std::vector<const char*> valores;
    std::vector<int> largos;
    for (const std::string* p : params) {
      valores.push_back(p ? p->c_str() : nullptr);
      largos.push_back(p ? static_cast<int>(p->size()) : 0);
    }
    Resultado r(PQexecParams(c_, sql, static_cast<int>(valores.size()), nullptr, valores.data(), largos.data(),
                             nullptr, 0),
                PQclear);
    auto estado = PQresultStatus(r.get());
    if (estado != PGRES_COMMAND_OK && estado != PGRES_TUPLES_OK) {
      std::string m = PQerrorMessage(c_);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      throw Error("Fallo de la base de datos PostgreSQL: " + m);
    }
    return r;
  }
  // A script of several statements without parameters (the migrations).
  void guion(const char* sql) {
    Resultado r(PQexec(c_, sql), PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      std::string m = PQerrorMessage(c_);
      throw Error("Fallo de la base de datos PostgreSQL: " + m);
    }
  }
  bool sana() const { return PQstatus(c_) == CONNECTION_OK; }
  void reinicia() { PQreset(c_); }
  bool en_transaccion() const { return PQtransactionStatus(c_) != PQTRANS_IDLE; }

 private:
  PGconn* c_;
};

std::string texto(const PGresult* r, int fila, int col) {
  return std::string(PQgetvalue(r, fila, col), static_cast<size_t>(PQgetlength(r, fila, col)));
}
long long entero(const PGresult* r, int fila, int col) { return std::stoll(PQgetvalue(r, fila, col)); }

// A text[] literal holding `v`: quoted elements, quotes and backslashes escaped. It is sent as a
// parameter value.
std::string lista(const std::vector<std::string>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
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

  std::optional<Publicado> mas_nuevo(const std::string& marca) override {
    auto c = toma();
    auto r = c->ejecuta("SELECT version, respuesta, marca FROM paquetes WHERE marca = $1 ORDER BY version DESC LIMIT 1",
                        {&marca});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return Publicado{entero(r.get(), 0, 0), texto(r.get(), 0, 1), texto(r.get(), 0, 2)};
  }

  std::vector<std::string> marcas() override {
    auto c = toma();
    auto r = c->ejecuta("SELECT DISTINCT marca FROM paquetes ORDER BY marca");
    std::vector<std::string> v;
    for (int i = 0; i < PQntuples(r.get()); ++i) v.push_back(texto(r.get(), i, 0));
    return v;
  }

  bool publica(const Paquete& p) override {
    auto c = toma();
    Transaccion t(*c);
    // Publishing is rare: one at a time across every instance, so the check and the insert agree.
    c->ejecuta("LOCK TABLE paquetes IN SHARE ROW EXCLUSIVE MODE");
    const std::string version = std::to_string(p.version);
    auto r = c->ejecuta("SELECT 1 FROM paquetes WHERE marca = $1 AND version >= $2::bigint", {&p.marca, &version});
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

  std::vector<bool> guarda(const std::vector<Recibido>& lote) override {
    std::vector<bool> res;
    res.reserve(lote.size());
    auto c = toma();
    Transaccion t(*c);
    for (const auto& [inf, recibido] : lote) {
      const std::string minuto = std::to_string(minuto_de(recibido)), cuando = std::to_string(recibido),
                        documentos = std::to_string(inf.documentos), minutos = std::to_string(inf.minutos);
      auto r = c->ejecuta(
          "INSERT INTO informes (id_instalacion, minuto, recibido, version_app, documentos, minutos) "
          "VALUES ($1, $2::bigint, $3::bigint, $4, $5::bigint, $6::bigint) "
          "ON CONFLICT (id_instalacion, minuto) DO NOTHING RETURNING id",
          {&inf.id_instalacion, &minuto, &cuando, &inf.version_app, &documentos, &minutos});
      bool nuevo = PQntuples(r.get()) == 1;
      res.push_back(nuevo);
      if (!nuevo || inf.tokens.empty()) continue;
      const std::string id = texto(r.get(), 0, 0), piezas = lista(inf.tokens);
      c->ejecuta("INSERT INTO piezas (informe, pieza) SELECT $1::bigint, p FROM unnest($2::text[]) AS p "
                 "ON CONFLICT DO NOTHING",
                 {&id, &piezas});
    }
    t.confirma();
    return res;
  }

  DatosInforme datos_informe(long long desde) override {
    auto c = toma();
    Transaccion t(*c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const std::string d = std::to_string(desde);
    DatosInforme datos;
    auto r = c->ejecuta("SELECT count(*), count(DISTINCT id_instalacion), coalesce(sum(documentos), 0), "
                        "coalesce(sum(minutos), 0) FROM informes WHERE recibido >= $1::bigint",
                        {&d});
    datos.informes = entero(r.get(), 0, 0);
    datos.instalaciones = entero(r.get(), 0, 1);
    datos.documentos = entero(r.get(), 0, 2);
    datos.minutos = entero(r.get(), 0, 3);
    r = c->ejecuta("SELECT version_app, count(DISTINCT id_instalacion) FROM informes WHERE recibido >= $1::bigint "
                   "GROUP BY version_app",
                   {&d});
    for (int i = 0; i < PQntuples(r.get()); ++i) datos.versiones.push_back({texto(r.get(), i, 0), entero(r.get(), i, 1)});
    r = c->ejecuta("SELECT p.pieza, i.id_instalacion, count(*) FROM piezas p JOIN informes i ON i.id = p.informe "
                   "WHERE i.recibido >= $1::bigint GROUP BY p.pieza, i.id_instalacion",
                   {&d});
    for (int i = 0; i < PQntuples(r.get()); ++i)
      datos.piezas.push_back({texto(r.get(), i, 0), texto(r.get(), i, 1), entero(r.get(), i, 2)});
    t.confirma();
    return datos;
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
    libre_.wait(l, [&] { return !libres_.empty() || abiertas_ < MAX_CONEXIONES; });
    if (!libres_.empty()) {
      auto c = std::move(libres_.back());
      libres_.pop_back();
      l.unlock();
      if (!c->sana()) c->reinicia();
      return Prestada(this, std::move(c));
    }
    ++abiertas_;
    l.unlock();
    try {
      return Prestada(this, std::make_unique<Conexion>(uri_));
    } catch (...) {
      std::lock_guard<std::mutex> g(m_);
      --abiertas_;
      libre_.notify_one();
      throw;
    }
  }

  void devuelve(std::unique_ptr<Conexion> c) {
    std::lock_guard<std::mutex> l(m_);
    if (c->sana() && !c->en_transaccion()) libres_.push_back(std::move(c));
    else --abiertas_;  // dropped; a new one is opened when needed
    libre_.notify_one();
  }

  static void migra(Conexion& c) {
    // Several instances may start at once: one migrates, the others wait and find it done.
    const std::string clave = CERROJO_MIGRACION;
    c.ejecuta("SELECT pg_advisory_lock($1::bigint)", {&clave});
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
    if (PQntuples(r.get())) actual = static_cast<int>(entero(r.get(), 0, 0));
    else c.ejecuta("INSERT INTO esquema (version) VALUES (0)");
    if (actual > VERSION_ESQUEMA)
      throw Error("La base de datos es de una versión más nueva de quillora-servidor (esquema " +
                  std::to_string(actual) + ").");
    for (int v = actual; v < VERSION_ESQUEMA; ++v) {
      c.guion(MIGRACIONES[v]);
      const std::string nueva = std::to_string(v + 1);
      c.ejecuta("UPDATE esquema SET version = $1::integer", {&nueva});
    }
    t.confirma();
  }

  static constexpr size_t MAX_CONEXIONES = 16;
  std::string uri_;
  std::mutex m_;
  std::condition_variable libre_;
  std::vector<std::unique_ptr<Conexion>> libres_;
  size_t abiertas_ = 0;
};

}  // namespace

std::unique_ptr<Almacen> abre_postgres(const std::string& uri) { return std::make_unique<AlmacenPostgres>(uri); }

}  // namespace proveedor
