// The embedded backend: one SQLite file, written in WAL mode with a full sync at every commit,
// so a report acknowledged after its commit survives the process being killed.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "proveedor/almacen.hpp"

namespace proveedor {

namespace {

using nucleo::Error;

// Each migration takes the schema one version up; they run in order, each in its transaction.
const char* const MIGRACIONES[] = {
    R"(CREATE TABLE paquetes (
         marca TEXT NOT NULL,
         version INTEGER NOT NULL,
         publicado TEXT,
         palabras INTEGER NOT NULL,
         respuesta TEXT NOT NULL,
         PRIMARY KEY (marca, version));
       CREATE TABLE palabras_publicadas (palabra TEXT PRIMARY KEY);
       CREATE TABLE informes (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         id_instalacion TEXT NOT NULL,
         minuto INTEGER NOT NULL,
         recibido INTEGER NOT NULL,
         version_app TEXT NOT NULL,
         documentos INTEGER NOT NULL,
         minutos INTEGER NOT NULL,
         UNIQUE (id_instalacion, minuto));
       CREATE INDEX informes_recibido ON informes (recibido);
       CREATE TABLE piezas (
         informe INTEGER NOT NULL REFERENCES informes (id),
         pieza TEXT NOT NULL,
         PRIMARY KEY (informe, pieza));)",
    // Withdrawn versions, and what `poda` keeps of the reports it deletes.
    R"(ALTER TABLE paquetes ADD COLUMN retirado TEXT;
       CREATE TABLE totales_dia (
         dia INTEGER NOT NULL,
         version_app TEXT NOT NULL,
         informes INTEGER NOT NULL,
         documentos INTEGER NOT NULL,
         minutos INTEGER NOT NULL,
         PRIMARY KEY (dia, version_app));
       CREATE TABLE vistas (
         id_instalacion TEXT NOT NULL,
         version_app TEXT NOT NULL,
         ultimo_dia INTEGER NOT NULL,
         PRIMARY KEY (id_instalacion, version_app));
       CREATE TABLE piezas_dia (
         dia INTEGER NOT NULL,
         pieza TEXT NOT NULL,
         veces INTEGER NOT NULL,
         PRIMARY KEY (dia, pieza));
       CREATE TABLE piezas_vistas (
         pieza TEXT NOT NULL,
         id_instalacion TEXT NOT NULL,
         ultimo_dia INTEGER NOT NULL,
         PRIMARY KEY (pieza, id_instalacion));)",
    // The write that /listo makes every few seconds: one row, rewritten. And what `poda` keeps
    // stored once, in its key's order, instead of a table and a copy of its key beside it.
    R"(CREATE TABLE sonda (id INTEGER PRIMARY KEY CHECK (id = 1), instante INTEGER NOT NULL);
       CREATE TABLE totales_dia_n (
         dia INTEGER NOT NULL, version_app TEXT NOT NULL, informes INTEGER NOT NULL,
         documentos INTEGER NOT NULL, minutos INTEGER NOT NULL,
         PRIMARY KEY (dia, version_app)) WITHOUT ROWID;
       INSERT INTO totales_dia_n SELECT dia, version_app, informes, documentos, minutos FROM totales_dia;
       DROP TABLE totales_dia;
       ALTER TABLE totales_dia_n RENAME TO totales_dia;
       CREATE TABLE vistas_n (
         id_instalacion TEXT NOT NULL, version_app TEXT NOT NULL, ultimo_dia INTEGER NOT NULL,
         PRIMARY KEY (id_instalacion, version_app)) WITHOUT ROWID;
       INSERT INTO vistas_n SELECT id_instalacion, version_app, ultimo_dia FROM vistas;
       DROP TABLE vistas;
       ALTER TABLE vistas_n RENAME TO vistas;
       CREATE TABLE piezas_dia_n (
         dia INTEGER NOT NULL, pieza TEXT NOT NULL, veces INTEGER NOT NULL,
         PRIMARY KEY (dia, pieza)) WITHOUT ROWID;
       INSERT INTO piezas_dia_n SELECT dia, pieza, veces FROM piezas_dia;
       DROP TABLE piezas_dia;
       ALTER TABLE piezas_dia_n RENAME TO piezas_dia;
       CREATE TABLE piezas_vistas_n (
         pieza TEXT NOT NULL, id_instalacion TEXT NOT NULL, ultimo_dia INTEGER NOT NULL,
         PRIMARY KEY (pieza, id_instalacion)) WITHOUT ROWID;
       INSERT INTO piezas_vistas_n SELECT pieza, id_instalacion, ultimo_dia FROM piezas_vistas;
       DROP TABLE piezas_vistas;
       ALTER TABLE piezas_vistas_n RENAME TO piezas_vistas;)",
};
static_assert(std::size(MIGRACIONES) == VERSION_ESQUEMA);

class Sentencia {
 public:
  Sentencia(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) falla();
  }
  ~Sentencia() { sqlite3_finalize(st_); }
  Sentencia(const Sentencia&) = delete;
  Sentencia& operator=(const Sentencia&) = delete;

  Sentencia& texto(int i, const std::string& v) {
    if (sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) falla();
    return *this;
  }
  Sentencia& entero(int i, long long v) {
    if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) falla();
    return *this;
  }
  Sentencia& nulo(int i) {
    if (sqlite3_bind_null(st_, i) != SQLITE_OK) falla();
    return *this;
  }
  // True while there is a row.
  bool paso() {
    int r = sqlite3_step(st_);
    if (r == SQLITE_ROW) return true;
    if (r == SQLITE_DONE) return false;
    falla();
  }
  void ejecuta() {
    while (paso()) {
    }
  }
  void reinicia() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  long long col_entero(int i) { return sqlite3_column_int64(st_, i); }
  bool col_nula(int i) { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  std::string col_texto(int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, i))) : std::string();
  }

 private:
  [[noreturn]] void falla() { throw Error(std::string("Fallo de la base de datos SQLite: ") + sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Conexion {
 public:
  explicit Conexion(const std::filesystem::path& fichero) {
    if (sqlite3_open_v2(fichero.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string m = db_ ? sqlite3_errmsg(db_) : "sin memoria";
      sqlite3_close(db_);
      throw Error("No se pudo abrir la base de datos " + fichero.string() + ": " + m);
    }
    // Opened read-only when this user cannot write the file (a copy restored by root): not a
    // store that can take reports.
    if (sqlite3_db_readonly(db_, "main") == 1) {
      sqlite3_close(db_);
      throw Error("La base de datos " + fichero.string() +
                  " es de solo lectura para este usuario (¿la copió otro usuario, por ejemplo root?).");
    }
    sqlite3_busy_timeout(db_, 10000);
    // A new file gives back the pages `poda` frees (it takes only before the first table);
    // the write-ahead log is cut back to 64 MiB after each checkpoint instead of keeping its
    // largest size.
    ejecuta("PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
            "PRAGMA foreign_keys=ON; PRAGMA journal_size_limit=67108864;");
    // The vocabulary's lower case (Unicode), for `informe` to fold pieces inside the query.
    sqlite3_create_function_v2(db_, "minusculas", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &minusculas,
                               nullptr, nullptr, nullptr);
  }
  ~Conexion() { sqlite3_close(db_); }
  static void minusculas(sqlite3_context* c, int, sqlite3_value** v) {
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
    if (!p) {
      sqlite3_result_null(c);
      return;
    }
    std::string m = nucleo::texto::minusculas(std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v[0]))));
    sqlite3_result_text(c, m.data(), static_cast<int>(m.size()), SQLITE_TRANSIENT);
  }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  void ejecuta(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string m = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw Error("Fallo de la base de datos SQLite: " + m);
    }
  }
  sqlite3* db() { return db_; }
  std::mutex& mutex() { return m_; }

 private:
  sqlite3* db_ = nullptr;
  std::mutex m_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaccion {
 public:
  explicit Transaccion(Conexion& c) : c_(c) { c_.ejecuta("BEGIN IMMEDIATE"); }
  ~Transaccion() {
    if (!hecha_) sqlite3_exec(c_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void confirma() {
    c_.ejecuta("COMMIT");
    hecha_ = true;
  }

 private:
  Conexion& c_;
  bool hecha_ = false;
};

class AlmacenSqlite : public Almacen {
 public:
  // Readers and the writer have a connection each: in WAL mode a read never waits for a commit.
  explicit AlmacenSqlite(const std::filesystem::path& fichero)
      : fichero_(fichero), escritura_(fichero), lectura_(fichero) {
    migra();
    struct stat st {};
    if (::stat(fichero_.c_str(), &st) == 0) {
      dispositivo_ = st.st_dev;
      nodo_ = st.st_ino;
    }
  }

  std::optional<long long> version_mas_nueva(const std::string& marca) override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(), "SELECT max(version) FROM paquetes WHERE marca = ?1");
    s.texto(1, marca);
    if (!s.paso() || s.col_nula(0)) return std::nullopt;
    return s.col_entero(0);
  }

  std::map<std::string, long long> vigentes() override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(), "SELECT marca, max(version) FROM paquetes WHERE retirado IS NULL GROUP BY marca");
    std::map<std::string, long long> r;
    while (s.paso()) r[s.col_texto(0)] = s.col_entero(1);
    return r;
  }

  std::optional<Publicado> paquete(const std::string& marca, long long version) override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(), "SELECT respuesta FROM paquetes WHERE marca = ?1 AND version = ?2");
    s.texto(1, marca).entero(2, version);
    if (!s.paso()) return std::nullopt;
    return Publicado{version, s.col_texto(0)};
  }

  std::vector<Publicacion> historial(const std::string& marca) override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(),
                "SELECT marca, version, publicado, palabras, retirado FROM paquetes WHERE ?1 = '' OR marca = ?1 "
                "ORDER BY marca, version");
    s.texto(1, marca);
    std::vector<Publicacion> r;
    while (s.paso()) {
      Publicacion p{s.col_texto(0), s.col_entero(1), std::nullopt, s.col_entero(3), std::nullopt};
      if (!s.col_nula(2)) p.publicado = s.col_texto(2);
      if (!s.col_nula(4)) p.retirado = s.col_texto(4);
      r.push_back(std::move(p));
    }
    return r;
  }

  bool retira(const std::string& marca, long long version, const std::string& cuando) override {
    std::lock_guard<std::mutex> l(escritura_.mutex());
    Sentencia s(escritura_.db(),
                "UPDATE paquetes SET retirado = ?3 WHERE marca = ?1 AND version = ?2 AND retirado IS NULL");
    s.texto(1, marca).entero(2, version).texto(3, cuando).ejecuta();
    return sqlite3_changes(escritura_.db()) == 1;
  }

  bool publica(const Paquete& p) override {
    std::lock_guard<std::mutex> l(escritura_.mutex());
    Transaccion t(escritura_);
    {
      Sentencia s(escritura_.db(), "SELECT 1 FROM paquetes WHERE marca = ?1 AND version >= ?2");
      s.texto(1, p.marca).entero(2, p.version);
      if (s.paso()) return false;
    }
    Sentencia s(escritura_.db(),
                "INSERT INTO paquetes (marca, version, publicado, palabras, respuesta) VALUES (?1, ?2, ?3, ?4, ?5)");
    s.texto(1, p.marca).entero(2, p.version);
    if (p.publicado) s.texto(3, *p.publicado);
    else s.nulo(3);
    s.entero(4, static_cast<long long>(p.palabras.size())).texto(5, p.respuesta);
    s.ejecuta();
    Sentencia w(escritura_.db(), "INSERT INTO palabras_publicadas (palabra) VALUES (?1) ON CONFLICT DO NOTHING");
    for (const auto& palabra : p.palabras) {
      w.texto(1, palabra).ejecuta();
      w.reinicia();
    }
    t.confirma();
    return true;
  }

  std::vector<bool> guarda(const std::vector<Recibido>& lote) override {
    std::vector<bool> r;
    r.reserve(lote.size());
    std::lock_guard<std::mutex> l(escritura_.mutex());
    Transaccion t(escritura_);
    Sentencia alta(escritura_.db(),
                   "INSERT INTO informes (id_instalacion, minuto, recibido, version_app, documentos, minutos) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (id_instalacion, minuto) DO NOTHING RETURNING id");
    Sentencia pieza(escritura_.db(), "INSERT INTO piezas (informe, pieza) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
    try {
      for (const auto& [inf, recibido] : lote) {
        alta.texto(1, inf.id_instalacion)
            .entero(2, minuto_de(recibido))
            .entero(3, recibido)
            .texto(4, inf.version_app)
            .entero(5, inf.documentos)
            .entero(6, inf.minutos);
        bool nuevo = alta.paso();
        long long id = 0;
        if (nuevo) {
          id = alta.col_entero(0);
          alta.ejecuta();  // to the end of the statement; a finished one must not be stepped again
        }
        alta.reinicia();
        r.push_back(nuevo);
        if (!nuevo) continue;
        for (const auto& tk : inf.tokens) {
          pieza.entero(1, id).texto(2, tk).ejecuta();
          pieza.reinicia();
        }
      }
    } catch (const Error& e) {
      // A value or a rule of the store (a constraint, a trigger), not a busy or failing file.
      switch (sqlite3_errcode(escritura_.db())) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
          throw ErrorDeLote(e.what());
        default:
          throw;
      }
    }
    t.confirma();
    return r;
  }

  DatosInforme datos_informe(long long desde) override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    // One read transaction, so the totals and the pieces describe the same reports.
    lectura_.ejecuta("BEGIN");
    struct Fin {
      Conexion& c;
      ~Fin() { sqlite3_exec(c.db(), "COMMIT", nullptr, nullptr, nullptr); }
    } fin{lectura_};
    DatosInforme d;
    auto lee = [&](const char* sql, auto&& fila) {
      Sentencia s(lectura_.db(), sql);
      s.entero(1, desde).entero(2, primer_dia_desde(desde));
      while (s.paso()) fila(s);
    };
    lee("SELECT sum(n), sum(d), sum(m) FROM ("
        "  SELECT count(*) AS n, coalesce(sum(documentos), 0) AS d, coalesce(sum(minutos), 0) AS m "
        "  FROM informes WHERE recibido >= ?1 "
        "  UNION ALL SELECT coalesce(sum(informes), 0), coalesce(sum(documentos), 0), coalesce(sum(minutos), 0) "
        "  FROM totales_dia WHERE dia >= ?2)",
        [&](Sentencia& s) {
          d.informes = s.col_entero(0);
          d.documentos = s.col_entero(1);
          d.minutos = s.col_entero(2);
        });
    lee("SELECT count(DISTINCT id_instalacion) FROM ("
        "  SELECT id_instalacion FROM informes WHERE recibido >= ?1 "
        "  UNION ALL SELECT id_instalacion FROM vistas WHERE ultimo_dia >= ?2)",
        [&](Sentencia& s) { d.instalaciones = s.col_entero(0); });
    lee("SELECT version_app, count(DISTINCT id_instalacion) FROM ("
        "  SELECT version_app, id_instalacion FROM informes WHERE recibido >= ?1 "
        "  UNION ALL SELECT version_app, id_instalacion FROM vistas WHERE ultimo_dia >= ?2) GROUP BY version_app",
        [&](Sentencia& s) { d.versiones.push_back({s.col_texto(0), s.col_entero(1)}); });
    lee("SELECT pieza, sum(veces) FROM ("
        "  SELECT p.pieza, count(*) AS veces FROM piezas p JOIN informes i ON i.id = p.informe "
        "  WHERE i.recibido >= ?1 GROUP BY p.pieza "
        "  UNION ALL SELECT pieza, veces FROM piezas_dia WHERE dia >= ?2) GROUP BY pieza",
        [&](Sentencia& s) { d.piezas.push_back({s.col_texto(0), s.col_entero(1)}); });
    // Counted inside the query, one row per piece: the pairs of piece and installation never
    // come into memory, whatever the number of reports.
    lee("SELECT minusculas(pieza) AS m, count(DISTINCT id_instalacion) FROM ("
        "  SELECT p.pieza, i.id_instalacion FROM piezas p JOIN informes i ON i.id = p.informe WHERE i.recibido >= ?1 "
        "  UNION ALL SELECT pieza, id_instalacion FROM piezas_vistas WHERE ultimo_dia >= ?2) GROUP BY m",
        [&](Sentencia& s) { d.alcance.push_back({s.col_texto(0), s.col_entero(1)}); });
    return d;
  }

  // In batches of about LOTE_PODA reports, each its own short transaction, with a pause
  // between them so that the server's writer (which waits up to 10 s) always gets its turn;
  // then the freed pages go back to the file system a few at a time.
  long long poda(long long antes) override {
    long long n = 0;
    for (;;) {
      long long corte = antes, cuantos = 0;
      {
        std::lock_guard<std::mutex> l(escritura_.mutex());
        Transaccion t(escritura_);
        {
          // The batch ends after the LOTE_PODA-th oldest report (its whole second).
          Sentencia s(escritura_.db(),
                      "SELECT recibido FROM informes WHERE recibido < ?1 ORDER BY recibido LIMIT 1 OFFSET ?2");
          s.entero(1, antes).entero(2, LOTE_PODA - 1);
          if (s.paso()) corte = s.col_entero(0) + 1;
        }
        {
          Sentencia s(escritura_.db(), "SELECT count(*) FROM informes WHERE recibido < ?1");
          s.entero(1, corte);
          if (s.paso()) cuantos = s.col_entero(0);
        }
        if (cuantos == 0) break;
        // The WHERE before each ON CONFLICT is what SQLite needs to read an upsert after a SELECT.
        for (const char* sql : {
                 "INSERT INTO totales_dia (dia, version_app, informes, documentos, minutos) "
                 "SELECT recibido / 86400, version_app, count(*), sum(documentos), sum(minutos) FROM informes "
                 "WHERE recibido < ?1 GROUP BY 1, 2 ON CONFLICT (dia, version_app) DO UPDATE SET "
                 "informes = informes + excluded.informes, documentos = documentos + excluded.documentos, "
                 "minutos = minutos + excluded.minutos",
                 "INSERT INTO vistas (id_instalacion, version_app, ultimo_dia) "
                 "SELECT id_instalacion, version_app, max(recibido / 86400) FROM informes WHERE recibido < ?1 "
                 "GROUP BY 1, 2 ON CONFLICT (id_instalacion, version_app) DO UPDATE SET "
                 "ultimo_dia = max(ultimo_dia, excluded.ultimo_dia)",
                 "INSERT INTO piezas_dia (dia, pieza, veces) "
                 "SELECT i.recibido / 86400, p.pieza, count(*) FROM piezas p JOIN informes i ON i.id = p.informe "
                 "WHERE i.recibido < ?1 GROUP BY 1, 2 ON CONFLICT (dia, pieza) DO UPDATE SET veces = veces + "
                 "excluded.veces",
                 "INSERT INTO piezas_vistas (pieza, id_instalacion, ultimo_dia) "
                 "SELECT p.pieza, i.id_instalacion, max(i.recibido / 86400) FROM piezas p JOIN informes i "
                 "ON i.id = p.informe WHERE i.recibido < ?1 GROUP BY 1, 2 ON CONFLICT (pieza, id_instalacion) "
                 "DO UPDATE SET ultimo_dia = max(ultimo_dia, excluded.ultimo_dia)",
                 "DELETE FROM piezas WHERE informe IN (SELECT id FROM informes WHERE recibido < ?1)",
                 "DELETE FROM informes WHERE recibido < ?1"}) {
          Sentencia s(escritura_.db(), sql);
          s.entero(1, corte).ejecuta();
        }
        t.confirma();
      }
      n += cuantos;
      std::this_thread::sleep_for(PAUSA_PODA);
    }
    devuelve_paginas();
    return n;
  }

  bool devuelve_espacio() override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(), "PRAGMA auto_vacuum");
    return s.paso() && s.col_entero(0) == 2;
  }

  void compacta() override {
    std::lock_guard<std::mutex> l(escritura_.mutex());
    escritura_.ejecuta("PRAGMA auto_vacuum=INCREMENTAL");
    escritura_.ejecuta("VACUUM");
    sqlite3_exec(escritura_.db(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }

  void sonda(long long instante) override {
    struct stat st {};
    if (::stat(fichero_.c_str(), &st) != 0 || st.st_dev != dispositivo_ || st.st_ino != nodo_)
      throw Error("el fichero " + fichero_.string() +
                  " ya no es el que se abrió (se borró o se puso otro en su lugar): hay que reiniciar el servidor");
    struct statvfs fs {};
    if (::statvfs(fichero_.parent_path().c_str(), &fs) == 0) {
      const unsigned long long libres = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
      if (libres < ESPACIO_MINIMO)
        throw Error("el disco de la base está lleno: quedan " + std::to_string(libres / 1024) +
                    " KiB libres en " + fichero_.parent_path().string() + " y hacen falta " +
                    std::to_string(ESPACIO_MINIMO / 1024) + " KiB");
    }
    std::lock_guard<std::mutex> l(escritura_.mutex());
    Transaccion t(escritura_);
    Sentencia s(escritura_.db(),
                "INSERT INTO sonda (id, instante) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET instante = excluded.instante");
    s.entero(1, instante).ejecuta();
    t.confirma();
  }

  void copia(const std::filesystem::path& destino) override {
    // Into a file beside the destination, renamed when whole: a failed copy leaves no half file
    // under the name an operator would restore from.
    std::filesystem::path temporal = destino;
    temporal += ".parcial";
    std::error_code ec;
    std::filesystem::remove(temporal, ec);
    sqlite3* otra = nullptr;
    if (sqlite3_open_v2(temporal.c_str(), &otra, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      std::string m = otra ? sqlite3_errmsg(otra) : "sin memoria";
      sqlite3_close(otra);
      throw Error("No se pudo crear la copia " + temporal.string() + ": " + m);
    }
    std::string fallo;
    {
      // Its own connection: the backup reads one snapshot while the writer keeps committing.
      Conexion fuente(fichero_);
      sqlite3_backup* b = sqlite3_backup_init(otra, "main", fuente.db(), "main");
      if (!b) {
        fallo = sqlite3_errmsg(otra);
      } else {
        int r = sqlite3_backup_step(b, -1);
        if (r != SQLITE_DONE) fallo = sqlite3_errstr(r);
        sqlite3_backup_finish(b);
      }
    }
    if (fallo.empty() && sqlite3_exec(otra, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
      fallo = sqlite3_errmsg(otra);
    sqlite3_close(otra);
    if (fallo.empty()) {
      std::filesystem::rename(temporal, destino, ec);
      if (ec) fallo = ec.message();
    }
    if (!fallo.empty()) {
      std::filesystem::remove(temporal, ec);
      throw Error("No se pudo copiar la base de datos en " + destino.string() + ": " + fallo);
    }
  }

  std::vector<std::string> palabras_publicadas() override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(), "SELECT palabra FROM palabras_publicadas");
    std::vector<std::string> r;
    while (s.paso()) r.push_back(s.col_texto(0));
    return r;
  }

  long long informes_de(const std::string& id) override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(), "SELECT count(*) FROM informes WHERE id_instalacion = ?1");
    s.texto(1, id);
    return s.paso() ? s.col_entero(0) : 0;
  }

  int version_esquema() override {
    std::lock_guard<std::mutex> l(lectura_.mutex());
    Sentencia s(lectura_.db(), "SELECT version FROM esquema");
    return s.paso() ? static_cast<int>(s.col_entero(0)) : 0;
  }

 private:
  void migra() {
    std::lock_guard<std::mutex> l(escritura_.mutex());
    Transaccion t(escritura_);
    escritura_.ejecuta("CREATE TABLE IF NOT EXISTS esquema (version INTEGER NOT NULL)");
    int actual = 0;
    {
      Sentencia s(escritura_.db(), "SELECT version FROM esquema");
      if (s.paso()) actual = static_cast<int>(s.col_entero(0));
      else Sentencia(escritura_.db(), "INSERT INTO esquema (version) VALUES (0)").ejecuta();
    }
    if (actual > VERSION_ESQUEMA)
      throw Error("La base de datos es de una versión más nueva de quillora-servidor (esquema " +
                  std::to_string(actual) + ").");
    for (int v = actual; v < VERSION_ESQUEMA; ++v) {
      escritura_.ejecuta(MIGRACIONES[v]);
      Sentencia(escritura_.db(), "UPDATE esquema SET version = ?1").entero(1, v + 1).ejecuta();
    }
    t.confirma();
  }

  // The pages freed by the deletions, back to the file system in steps of PAGINAS_PASO (each
  // a short write), and the file cut to its size at a checkpoint. Only in a file made with
  // auto_vacuum=INCREMENTAL (every new one; an older one after `compacta`).
  void devuelve_paginas() {
    if (!devuelve_espacio()) return;
    for (;;) {
      long long libres = 0;
      {
        std::lock_guard<std::mutex> l(escritura_.mutex());
        {
          Sentencia s(escritura_.db(), "PRAGMA freelist_count");
          if (s.paso()) libres = s.col_entero(0);
        }
        if (libres == 0) break;
        const std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(PAGINAS_PASO) + ")";
        escritura_.ejecuta(sql.c_str());
      }
      std::this_thread::sleep_for(PAUSA_PODA);
    }
    std::lock_guard<std::mutex> l(escritura_.mutex());
    // With the server writing this may not reach the end of the log: the next checkpoint does.
    sqlite3_exec(escritura_.db(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }

  // A batch of 5 000 reports takes a few tenths of a second; the server's writer waits 10.
  static constexpr long long LOTE_PODA = 5000;
  static constexpr long long PAGINAS_PASO = 2048;  // 8 MiB of 4 KiB pages
  static constexpr std::chrono::milliseconds PAUSA_PODA{50};
  // Room for a write-ahead log up to its automatic checkpoint (1 000 pages of 4 KiB) and a
  // few batches: below it /listo says the store cannot take reports.
  static constexpr unsigned long long ESPACIO_MINIMO = 8ull << 20;

  std::filesystem::path fichero_;
  Conexion escritura_;
  Conexion lectura_;
  dev_t dispositivo_ = 0;
  ino_t nodo_ = 0;
};

}  // namespace

std::unique_ptr<Almacen> abre_sqlite(const std::filesystem::path& fichero) {
  return std::make_unique<AlmacenSqlite>(fichero);
}

}  // namespace proveedor
