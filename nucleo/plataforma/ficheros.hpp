#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// File operations that the rest of the core relies on. Every OS call that a test may want
// to make fail goes through the seam below.
namespace nucleo::ficheros {

namespace fs = std::filesystem;

// The whole file; throws std::filesystem::filesystem_error.
std::string lee(const fs::path& ruta);
std::string sin_bom(std::string texto);

// Writes `<ruta>.tmp` in the same folder, flushes it to disk and renames it over `ruta`.
// A failure leaves the previous file intact (and may leave the .tmp behind).
void escribe_atomico(const fs::path& ruta, std::string_view bytes);

// Writes the file in place, truncating it.
void escribe(const fs::path& ruta, std::string_view bytes);

// Creates an empty file at `ruta` in one step, only when nothing (file, folder or link) is
// there yet: true when it made it, false when the name was taken. Other failures throw
// std::filesystem::filesystem_error. Two processes racing for one name never both win.
bool crea_nuevo(const fs::path& ruta);

// A file written in pieces: created (or truncated) when opened, each piece written whole,
// checked on `cierra`. Failures throw std::filesystem::filesystem_error with the system's
// error, so a full disk reads as ENOSPC.
class Escritor {
 public:
  explicit Escritor(const fs::path& ruta);
  ~Escritor();
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;
  void escribe(std::string_view bytes);
  void cierra();

 private:
  fs::path ruta_;
  std::intptr_t fd_ = -1;  // the system's descriptor or handle
};

// When a library reports a failed write without the system's reason: throws the full-disk
// error (ENOSPC) when the folder of `ruta` has no room left, and returns otherwise.
void comprueba_espacio(const fs::path& ruta);

// A unique new path in the system's temporary folder ending in `extension` (".jpg").
fs::path temporal(std::string_view extension);

// Advisory lock on a file (flock, LockFileEx), held for the object's lifetime. Blocks until taken.
class Cerrojo {
 public:
  explicit Cerrojo(const fs::path& ruta);
  ~Cerrojo();
  Cerrojo(const Cerrojo&) = delete;
  Cerrojo& operator=(const Cerrojo&) = delete;

 private:
  std::intptr_t fd_ = -1;  // the system's descriptor or handle
};

// Test seam: when set, called before each write and rename; returning false makes that call
// fail as the operating system would (EIO). `negar` makes a write fail with the errno it
// returns (0: let it pass), e.g. EACCES for a folder the user may not write to.
struct Fallos {
  std::function<bool(const fs::path&)> escribir;
  std::function<bool(const fs::path& de, const fs::path& a)> renombrar;
  std::function<int(const fs::path&)> negar;
};
void pon_fallos(Fallos fallos);
void quita_fallos();

// The seam itself, for code that writes files in other ways.
void comprueba_escritura(const fs::path& ruta);
void renombra(const fs::path& de, const fs::path& a);

}  // namespace nucleo::ficheros
