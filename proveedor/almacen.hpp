#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  std::string marca;  // as stored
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
  // One row per piece as written and installation that reported it, with its number of reports.
  struct Pieza {
    std::string pieza;
    std::string id_instalacion;
    long long veces = 0;
  };
  std::vector<Pieza> piezas;
};

// Every operation may be called from any thread. Failures of the database are nucleo::Error
// with a Spanish text for the operator.
class Almacen {
 public:
  virtual ~Almacen() = default;

  // The newest version of a brand, if it has any.
  virtual std::optional<long long> version_mas_nueva(const std::string& marca) = 0;
  virtual std::optional<Publicado> mas_nuevo(const std::string& marca) = 0;
  virtual std::vector<std::string> marcas() = 0;

  // Stores a package unless its version is not above the brand's newest; false then, nothing
  // stored. Checked and stored in one transaction, also against other server instances.
  virtual bool publica(const Paquete& paquete) = 0;

  // Stores the reports in one transaction. For each: true when stored, false when that
  // installation already had a report in the same minute (the database's unique key decides).
  virtual std::vector<bool> guarda(const std::vector<Recibido>& lote) = 0;

  virtual DatosInforme datos_informe(long long desde) = 0;
  // Every word of every published package.
  virtual std::vector<std::string> palabras_publicadas() = 0;
  // How many reports an installation has stored (for the checks of the operator and the tests).
  virtual long long informes_de(const std::string& id_instalacion) = 0;
  virtual int version_esquema() = 0;
};

// Opens (creating it when missing) the SQLite database in `carpeta`, or the PostgreSQL database
// at `uri` when it is not empty, and brings its schema to the current version.
std::unique_ptr<Almacen> abre(const std::filesystem::path& carpeta, const std::string& uri = "");

std::unique_ptr<Almacen> abre_sqlite(const std::filesystem::path& fichero);
std::unique_ptr<Almacen> abre_postgres(const std::string& uri);

// The database file inside the data folder.
inline constexpr const char* FICHERO_SQLITE = "quillora-servidor.sqlite";

// The schema version this program brings a database to.
inline constexpr int VERSION_ESQUEMA = 1;

// The minute of a report, for the limit of one per installation and minute.
inline long long minuto_de(long long recibido) { return recibido >= 0 ? recibido / 60 : (recibido - 59) / 60; }

}  // namespace proveedor
