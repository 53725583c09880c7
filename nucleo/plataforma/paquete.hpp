#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ZIP packages on libzip. Entries are streamed through bounded buffers, never held whole
// in memory (except where a caller asks for one entry's bytes). Failures are nucleo::Error
// with a Spanish text, or std::filesystem::filesystem_error for the operating system's.
namespace nucleo::paquete {

namespace fs = std::filesystem;

// Entry names in the order the archive stores them, directory entries ("x/") and repeated
// names included.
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

// Extracts every entry under `carpeta` by the entry mapping and returns the entry list. Two
// entries whose paths differ only in letter case (one file in a Windows folder), or a file
// where another entry needs a folder, make it fail with a nucleo::Error on every system.
std::vector<std::string> extrae(const fs::path& zip, const fs::path& carpeta);

// Writes a new archive: for each name of `lista`, in order, the file at its mapped path
// (DEFLATE, default level), or a directory entry for a name ending in "/". A name that
// repeats an earlier one is written once.
void empaqueta(const fs::path& zip, const fs::path& carpeta, const std::vector<std::string>& lista);

// Writes a new archive from names and bytes, in order (tests and small tools).
// `sin_comprimir` stores every entry without compression.
void escribe(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& entradas,
             bool sin_comprimir = false);

// Rewrites the archive `zip` in place. An entry named in `cambios` gets its new bytes
// (DEFLATE) where it stands; names the archive lacks are added at the end, in order. Every
// other entry is copied raw: same compressed bytes, method, CRC and date. The new archive is
// written to `<zip>.tmp` beside it, flushed to disk and renamed over `zip`, so a failure at
// any point leaves `zip` as it was and no .tmp behind.
void reescribe(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& cambios);

}  // namespace nucleo::paquete
