#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// File operations that the rest of the core relies on. Every OS call that a test may want
// to make fail goes through the seam below.
namespace nucleo::ficheros {

namespace fs = std::filesystem;

// Our texts are UTF-8 everywhere; a path meets the system in its own form (UTF-16 on Windows).
// Every conversion between the two goes through this pair: std::filesystem's narrow
// constructor reads the system's code page on Windows, not UTF-8.
fs::path ruta_de(std::string_view utf8);
std::string texto_de(const fs::path& ruta);
// The file:// address of `ruta` made absolute (file:///C:/... on Windows), every byte but the
// unreserved ones, '/' and ':' percent-encoded.
std::string direccion_de(const fs::path& ruta);

// The form of `ruta` to hand to the system or to a library that opens files: `ruta` itself,
// or on Windows its extended-length form ("\\?\C:\...") when it is too long for the
// ordinary one. Only for the call; it is no path to keep, join or show.
fs::path para_sistema(const fs::path& ruta);

// The full path: the system's separators, no redundant separators, no "." or ".." segments.
// On Windows also for UNC paths (\\servidor\recurso\...), whose root std::filesystem
// does not recognise there.
fs::path completa(const fs::path& ruta);

// Removes `ruta` and everything under it, if it exists; a file that another program holds for
// a moment is waited for as a rename is.
void borra_todo(const fs::path& ruta);

// The line ending of the text files a user may open with an editor (CR LF on Windows).
// Readers accept LF and CR LF on every system.
extern const std::string_view FIN_LINEA;
// `texto` (lines ending in LF) with the platform's line ending.
std::string con_fin_de_linea(std::string_view texto);

// Whether the system refused access to a file: no permission, or another program holds it open
// (on Windows a sharing or lock violation, which is how a document open in Word shows).
bool acceso_negado(const std::error_code& ec);

// The error a library reports for a failed system call (libzip: errno, or 10000 plus the
// system's own error code on Windows).
std::error_code error_de_biblioteca(int err);
// The other way round: how a failure of ours is handed back to a library that reports it so.
int error_para_biblioteca(const std::error_code& ec);

// Flushes a file that was written and closed to disk, and a folder's entries where the
// system can (a no-op where renames are journalled).
void sincroniza(const fs::path& ruta);
void sincroniza_carpeta(const fs::path& carpeta);

// The identity of a file as it stands: which file it is, its size and its time of last
// change; "" when there is none. A file replaced by a rename gets a new identity.
std::string identidad(const fs::path& ruta);

// The whole file; throws std::filesystem::filesystem_error.
std::string lee(const fs::path& ruta);

// A fast 64-bit checksum of bytes (four lanes of xor-multiply, then a final mix): tells
// contents apart, guards nothing.
uint64_t suma_control(std::string_view bytes);
// The checksum of a whole file; throws as `lee` does.
uint64_t suma(const fs::path& ruta);
std::string sin_bom(std::string texto);

// How far a replacing write goes before it returns. `disco`: the new file is on the disk
// before it takes the old one's name. `sistema`: the system has it and writes it out in its
// own time; a crash soon after may lose the change, and on some file systems leave the file
// empty. Worth it only for what is cheap to lose and written often: on a journalled file
// system a flush waits for every change the program made to the disk just before.
enum class Guardado { disco, sistema };

// Writes `<ruta>.tmp` in the same folder, flushes it as `guardado` says and renames it over
// `ruta`. A failure leaves the previous file intact (and may leave the .tmp behind). A file
// that another program holds for a moment (an antivirus, the search indexer) is waited for
// briefly before the rename gives up.
void escribe_atomico(const fs::path& ruta, std::string_view bytes, Guardado guardado = Guardado::disco);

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
  // A temporary file that stands for `destino`: the test seam is asked about `destino`, the
  // name the caller knows, not about the temporary's own.
  Escritor(const fs::path& ruta, const fs::path& destino);
  ~Escritor();
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;
  void escribe(std::string_view bytes);
  // Writes over bytes already written, at `posicion` from the start; the next `escribe` still
  // goes to the end.
  void escribe_en(std::uint64_t posicion, std::string_view bytes);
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

// Sixteen hexadecimal digits, different at every call in the process: the distinct part of the
// names of temporary files.
std::string marca_unica();

// POSIX: a folder that only this user may enter, made when missing (0700). Throws
// filesystem_error when it is anything else: a link, someone else's, open to others.
void carpeta_propia(const fs::path& carpeta);

// POSIX: where this user's private files of the moment go (a start page, the single
// instance's socket), a folder of the user's own that nobody else may enter or write:
// quillora/ in the runtime folder ($XDG_RUNTIME_DIR) when that is the user's own and nobody
// else may write it (else another user could rename what is in it), otherwise the private
// fallback, quillora-UID in /tmp. Throws nucleo::Error when the runtime folder belongs to
// another user (a `su` that kept that user's session), filesystem_error when the fallback is
// not the user's.
fs::path carpeta_privada();

// A file only the user can read, for a secret handed to another program of the user's by the
// file's name rather than on a command line (which any local user can read): made with its
// bytes in a new folder of its own, in `carpeta_privada()` (mode 0700, the file 0600, created
// exclusively and never through a link), on Windows under the user's local application data
// with access for the user alone. File and folder go with the object. Failures throw
// std::filesystem::filesystem_error, or nucleo::Error as carpeta_privada.
class FicheroPrivado {
 public:
  FicheroPrivado(std::string_view nombre, std::string_view bytes);
  ~FicheroPrivado();
  FicheroPrivado(const FicheroPrivado&) = delete;
  FicheroPrivado& operator=(const FicheroPrivado&) = delete;
  const fs::path& ruta() const { return ruta_; }

 private:
  fs::path ruta_;
};

// A folder of its own for one run's working files, in the system's temporary folder
// ("quillora-trabajo-..."), so that nothing of a run sits beside the user's files. It goes,
// with all it holds, with the object. Each holds a lock on a file inside it while it lives; a
// run that was killed leaves its folder unlocked, and the next one made (by any process of
// the user) removes it first. The output a run reserves beside its original is noted with
// `anota_reserva`: when that run dies, the one that removes its folder also removes the
// reservation, if it is still the file the run made (not the finished copy), and the
// temporary files of the copy beside it ("<salida>.<marca>.tmp").
class CarpetaTrabajo {
 public:
  CarpetaTrabajo();
  ~CarpetaTrabajo();
  CarpetaTrabajo(const CarpetaTrabajo&) = delete;
  CarpetaTrabajo& operator=(const CarpetaTrabajo&) = delete;
  const fs::path& ruta() const { return ruta_; }
  void anota_reserva(const fs::path& salida);

 private:
  fs::path ruta_;
  std::intptr_t cerrojo_ = -1;  // the system's descriptor or handle
};
// What the constructor does first: removes the working folders (and reservations) of runs that
// no longer run. Never fails; what cannot be removed now is tried again next time.
void recoge_carpetas_trabajo();
inline constexpr std::string_view PREFIJO_TRABAJO = "quillora-trabajo-";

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

// How long a rename keeps trying while another program holds the file (tests shorten it).
void pon_espera_renombrar(std::chrono::milliseconds limite);

}  // namespace nucleo::ficheros
