#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/error.hpp"
#include "proveedor/registro.hpp"

// What the vendor's server keeps: the published packages and the usage reports. One interface,
// two backends (an SQLite file, a PostgreSQL database); both migrate their schema when opened.
namespace proveedor {

// A usage report as it was accepted: the five members of the body.
struct Informe {
  std::string version_app;
  long long documentos = 0;
  long long minutos = 0;
  std::vector<std::string> tokens;
  std::string id_instalacion;
};

// A report and the moment it arrived (seconds since the epoch, UTC).
struct Recibido {
  Informe informe;
  long long recibido = 0;
};

// A signed package ready to be stored; `respuesta` is the body the clients get, {paquete, firma}.
struct Paquete {
  std::string marca;
  long long version = 0;
  std::optional<std::string> publicado;
  std::vector<std::string> palabras;
  std::string respuesta;
};

struct Publicado {
  long long version = 0;
  std::string respuesta;
};

// One published version as `historial` tells it.
struct Publicacion {
  std::string marca;
  long long version = 0;
  std::optional<std::string> publicado;  // the package's own date
  long long palabras = 0;
  std::optional<std::string> retirado;  // when it was withdrawn (UTC, ISO 8601)
};

// What `informe` adds up, for the reports received since a moment.
struct DatosInforme {
  long long informes = 0;
  long long instalaciones = 0;
  long long documentos = 0;
  long long minutos = 0;
  struct Version {
    std::string version_app;
    long long instalaciones = 0;
  };
  std::vector<Version> versiones;
  // Reports that held each piece as written (several rows of one piece add up).
  struct Pieza {
    std::string pieza;
    long long veces = 0;
  };
  std::vector<Pieza> piezas;
  // How many installations reported each piece, the piece in lower case (all its spellings
  // together), counted by the store: never a row per installation in memory.
  struct Alcance {
    std::string pieza;
    long long instalaciones = 0;
  };
  std::vector<Alcance> alcance;
};

// The store refused what a batch of reports holds (a value, a rule of its own) while it is up
// and answering: its reports may be tried one by one. Any other failure of `guarda` is the
// store's, and would fail them all alike.
struct ErrorDeLote : nucleo::Error {
  using nucleo::Error::Error;
};

// Every operation may be called from any thread. Failures of the database are nucleo::Error
// with a Spanish text for the operator.
class Almacen {
 public:
  virtual ~Almacen() = default;

  // The highest version a brand ever had, withdrawn or not: a new one must be above it.
  virtual std::optional<long long> version_mas_nueva(const std::string& marca) = 0;
  // The version served for each brand: its newest one not withdrawn.
  virtual std::map<std::string, long long> vigentes() = 0;
  virtual std::optional<Publicado> paquete(const std::string& marca, long long version) = 0;
  // The package served for a brand, if any.
  std::optional<Publicado> mas_nuevo(const std::string& marca);
  // Every published version (of one brand when `marca` is not empty), by brand and version.
  virtual std::vector<Publicacion> historial(const std::string& marca) = 0;

  // Stores a package unless its version is not above the brand's highest; false then, nothing
  // stored. Checked and stored in one transaction, also against other server instances.
  virtual bool publica(const Paquete& paquete) = 0;
  // Withdraws a version for good: false when the brand has no such version or it was already
  // withdrawn. `cuando` is stored as it is.
  virtual bool retira(const std::string& marca, long long version, const std::string& cuando) = 0;

  // Stores the reports in one transaction. For each: true when stored, false when that
  // installation already had a report in the same minute (the database's unique key decides).
  // Throws ErrorDeLote when the store refused something the batch holds.
  virtual std::vector<bool> guarda(const std::vector<Recibido>& lote) = 0;

  // From `desde` on, a day's first second (UTC): days folded by `poda` count whole.
  virtual DatosInforme datos_informe(long long desde) = 0;
  // Folds the reports received before `antes` (a day's first second) into totals per day,
  // version and piece, and the last day each installation was seen with each version and
  // piece, then deletes them: `datos_informe` from any day on gives what it gave before.
  // Returns how many reports were folded.
  virtual long long poda(long long antes) = 0;
  // Whether the space `poda` frees goes back to the file system (an SQLite file made before
  // this program's incremental vacuum does not until `compacta`).
  virtual bool devuelve_espacio() { return true; }
  // Rewrites the whole store so that `poda` gives space back from then on: once, with the
  // server stopped (it holds the store meanwhile). Only SQLite.
  virtual void compacta() { throw nucleo::Error("Solo una base SQLite se compacta con esta orden."); }
  // A consistent copy of the whole store into a new file, while others keep writing. Only the
  // SQLite store; PostgreSQL has pg_dump.
  virtual void copia(const std::filesystem::path& destino) = 0;
  // Every word of every published package.
  virtual std::vector<std::string> palabras_publicadas() = 0;
  // How many reports an installation has stored (for the checks of the operator and the tests).
  virtual long long informes_de(const std::string& id_instalacion) = 0;
  virtual int version_esquema() = 0;
  // Whether the store answers and its schema is the one this program writes.
  bool listo();
  // A small write in a table of its own, committed as a report would be: throws nucleo::Error
  // (with the reason) when reports could not be stored now.
  virtual void sonda(long long instante) = 0;
};

// Opens (creating it when missing) the SQLite database in `carpeta`, or the PostgreSQL database
// at `uri` when it is not empty, and brings its schema to the current version.
std::unique_ptr<Almacen> abre(const std::filesystem::path& carpeta, const std::string& uri = "");

std::unique_ptr<Almacen> abre_sqlite(const std::filesystem::path& fichero);

// For the server: a store that is there even when the database is not. `abridor` opens the
// real one; when it fails, a thread tries again with a growing wait (1 s to 30 s) until it
// opens, and meanwhile every operation fails at once with the reason, except the versions
// and packages to serve: those come from the copies kept in `cache` each time the real store
// gave them (nothing to serve when `cache` is empty or holds none). `registro` is told once
// when the database is missing and once when it answers.
std::unique_ptr<Almacen> abre_con_reintentos(std::function<std::unique_ptr<Almacen>()> abridor,
                                             const std::filesystem::path& cache, registro::Registro& registro);
std::unique_ptr<Almacen> abre_postgres(const std::string& uri);

// The database file inside the data folder.
inline constexpr const char* FICHERO_SQLITE = "quillora-servidor.sqlite";

// The schema version this program brings a database to.
inline constexpr int VERSION_ESQUEMA = 3;

// The minute of a report, for the limit of one per installation and minute.
inline long long minuto_de(long long recibido) { return recibido >= 0 ? recibido / 60 : (recibido - 59) / 60; }

// The day of a moment (days since the epoch, UTC), and the first day wholly from `desde` on.
inline long long dia_de(long long segundos) { return segundos >= 0 ? segundos / 86400 : (segundos - 86399) / 86400; }
inline long long primer_dia_desde(long long desde) { return dia_de(desde + 86399); }

}  // namespace proveedor
