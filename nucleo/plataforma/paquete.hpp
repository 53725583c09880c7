#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ZIP packages: read with libzip, written by a writer of our own on zlib. Entries are streamed
// through bounded buffers, never held whole in memory (except where a caller asks for one
// entry's bytes). Failures are nucleo::Error with a Spanish text, or
// std::filesystem::filesystem_error for the operating system's.
namespace nucleo::paquete {

namespace fs = std::filesystem;

// Bounds on what a package may hold, so that a crafted archive (a small entry that inflates
// to gigabytes, a million entries) is refused before it fills the disk or the memory. The
// dealer's quotes hold a few hundred KB; the biggest real documents a few MB.
inline constexpr std::uint64_t MAXIMO_PAQUETE = 128ull << 20;   // all entries, inflated
inline constexpr std::uint64_t MAXIMO_PARTE_XML = 32ull << 20;  // one .xml or .rels entry
inline constexpr std::size_t MAXIMO_ENTRADAS = 5000;

// The messages of a file that cannot be read as a package.
inline constexpr const char* DEMASIADO_GRANDE = "el documento es demasiado grande";
inline constexpr const char* NO_ES_WORD = "el archivo no es un documento de Word";
inline constexpr const char* PROTEGIDO =
    "el documento está protegido con contraseña: ábrelo en Word, quítale la contraseña y guárdalo antes de "
    "limpiarlo";
inline constexpr const char* DOC_ANTIGUO =
    "el archivo es un documento de Word antiguo (.doc) aunque se llame .docx: ábrelo en Word y guárdalo como "
    "«Documento de Word (.docx)»";
inline constexpr const char* CORTADO =
    "el documento de Word está cortado (le falta el final, quizá no se terminó de copiar o de descargar)";
inline constexpr const char* ES_XML =
    "el archivo es un XML, no un documento de Word: ábrelo en Word y guárdalo como «Documento de Word (.docx)»";
inline constexpr const char* ES_RTF =
    "el archivo es un documento RTF, no un .docx: ábrelo en Word y guárdalo como «Documento de Word (.docx)»";

// A package open for reading, for a caller that wants its list and a few of its entries with
// one opening. Fails as `entradas` does.
class Lectura {
 public:
  explicit Lectura(const fs::path& zip);
  ~Lectura();
  Lectura(const Lectura&) = delete;
  Lectura& operator=(const Lectura&) = delete;
  // Entry names in the order the archive stores them, directory entries ("x/") and repeated
  // names included.
  const std::vector<std::string>& entradas() const { return lista_; }
  // The bytes of the entry at `indice` of the list, within the bounds above.
  std::string lee(size_t indice);
  // The bytes of the first entry of that name; nullopt when the archive has none.
  std::optional<std::string> lee(std::string_view nombre);

 private:
  fs::path ruta_;
  void* zip_;  // zip_t
  std::vector<std::string> lista_;
};

// The same, each with an opening of its own.
std::vector<std::string> entradas(const fs::path& zip);

// The bytes of one entry; nullopt when the archive has no entry of that name.
std::optional<std::string> lee_entrada(const fs::path& zip, std::string_view nombre);

// Path of an entry inside `carpeta`: split at "/", drop empty, "." and ".." segments and
// any drive or root prefix, join the rest under `carpeta`. Never leaves `carpeta`. Each
// segment is made a legal Windows file name the same way on every system: the characters
// < > : " | ? * \ and control characters, bytes that are not UTF-8, trailing dots and spaces
// and the first letter of a device name (CON, NUL, COM1, LPT1...) are written as %XX, and
// '%' itself as %25, so that distinct names keep distinct paths.
fs::path ruta_entrada(const fs::path& carpeta, std::string_view nombre);

// The main document part: the target of the package's officeDocument relationship
// (_rels/.rels), as the word processor finds it, when the package holds such an entry;
// otherwise "word/document.xml". The name is given as the archive stores it.
std::string parte_principal(const fs::path& zip);
// The same from the entry list and the bytes of _rels/.rels (nullopt when there is none).
std::string parte_principal(const std::vector<std::string>& lista, const std::optional<std::string>& relaciones);
// The same from the entry list, reading _rels/.rels (whatever the letter case its name has in the
// list) with `lee`, which gives nullopt when the entry holds nothing to read.
std::string parte_principal(const std::vector<std::string>& lista,
                            const std::function<std::optional<std::string>(const std::string& entrada)>& lee);
inline constexpr std::string_view PRINCIPAL_POR_DEFECTO = "word/document.xml";
inline constexpr std::string_view RELACIONES_PAQUETE = "_rels/.rels";
// The relationships part of a part: word/document2.xml -> word/_rels/document2.xml.rels.
std::string relaciones_de(std::string_view parte);

// Extracts every entry under `carpeta` by the entry mapping and returns the entry list. Two
// entries whose paths differ only in letter case (one file in a Windows folder), a file where
// another entry needs a folder, or an entry whose Unicode-path field names something else than
// its plain name (readers disagree on what it is called) make it fail with a nucleo::Error on
// every system.
std::vector<std::string> extrae(const fs::path& zip, const fs::path& carpeta);

// Writes a new archive: for each name of `lista`, in order, the file at its mapped path
// (DEFLATE, default level), or a directory entry for a name ending in "/". A name that
// repeats an earlier one is written once.
void empaqueta(const fs::path& zip, const fs::path& carpeta, const std::vector<std::string>& lista);

// A package extracted into a working folder (as `extrae`), held open until it is packed again,
// with a record of the parts written meanwhile through `escribe`. Packing copies every entry
// that was not written as the package stores it (same compressed bytes, CRC and method, for
// STORE and DEFLATE) and compresses the written ones from their files, in the entry list's
// order as `empaqueta`. Parts are written from one thread at a time.
class Desempaquetado {
 public:
  Desempaquetado(const fs::path& zip, const fs::path& carpeta);
  ~Desempaquetado();
  Desempaquetado(const Desempaquetado&) = delete;
  Desempaquetado& operator=(const Desempaquetado&) = delete;

  const std::vector<std::string>& entradas() const { return lista_; }
  const fs::path& carpeta() const { return carpeta_; }
  // Where the entry `nombre` is in the working folder.
  fs::path ruta(std::string_view nombre) const { return ruta_entrada(carpeta_, nombre); }
  // Replaces the file of entry `nombre` with `bytes`; packing takes it from there.
  void escribe(std::string_view nombre, std::string_view bytes);
  void empaqueta(const fs::path& destino) const;

 private:
  fs::path zip_ruta_, carpeta_;
  void* zip_;  // zip_t
  std::vector<std::string> lista_;
  // Name -> index of the entry whose bytes the folder holds (the last of a repeated name).
  std::map<std::string, std::uint64_t> origen_;
  std::set<std::string> escritas_;  // places written, as the folder sees them (letter case folded)
};

// Writes a new archive from names and bytes, in order (tests and small tools).
// `sin_comprimir` stores every entry without compression.
void escribe(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& entradas,
             bool sin_comprimir = false);

// Rewrites the archive `zip` in place. An entry named in `cambios` gets its new bytes
// (DEFLATE) where it stands; names the archive lacks are added at the end, in order. Every
// other entry is copied as packing copies it: same compressed bytes, method and CRC. The new
// archive is written to a temporary file beside it, flushed to disk and renamed over `zip`, so
// a failure at any point leaves `zip` as it was and no temporary file behind.
void reescribe(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& cambios);

}  // namespace nucleo::paquete
