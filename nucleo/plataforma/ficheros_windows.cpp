// The Windows side of the file layer: wide calls only, paths in their extended-length form
// when they are long.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/ficheros_sistema.hpp"

namespace nucleo::ficheros {

namespace {

// Keeps the raw Win32 code in std::system_category, unlike `falla`, which takes a C library
// number. `acceso_negado` and `error_para_biblioteca` tell the two kinds apart by that category,
// so a Win32 code put in another category would be misread there.
[[noreturn]] void falla_sistema(const char* que, const fs::path& ruta, DWORD err) {
  throw fs::filesystem_error(que, ruta, std::error_code(static_cast<int>(err), std::system_category()));
}

// An antivirus or the search indexer opens a new file for a moment without sharing it for
// deletion; a rename or an open in that moment fails with one of these.
bool ocupado(DWORD err) {
  // ERROR_ACCESS_DENIED also comes from a real lack of permission, which cannot be told apart
  // here: such a failure is reported after the full wait has gone by.
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

// Runs `intento` (true on success) again while the file is held, for at most espera_renombrar(),
// with growing pauses; returns the last error, 0 on success.
template <typename F>
DWORD con_reintentos(F&& intento) {
  // The limit is checked after a failed try, so `intento` runs at least once even with a wait of
  // zero, and the last pause may run past the limit.
  auto fin = std::chrono::steady_clock::now() + espera_renombrar();
  auto pausa = std::chrono::milliseconds(5);
  while (true) {
    if (intento()) return 0;
    // `intento` must leave the thread's last error as its failing call set it: any Win32 call made
    // after that one could replace the code read here.
    DWORD err = GetLastError();
    if (!ocupado(err) || std::chrono::steady_clock::now() >= fin) return err;
    std::this_thread::sleep_for(pausa);
    // The pauses go 5, 10, 20, 40, 80 and then 100 ms each.
    pausa = std::min(pausa * 2, std::chrono::milliseconds(100));
  }
}

bool prefijo_extendido(const std::wstring& w) { return w.rfind(L"\\\\?\\", 0) == 0; }

// GetFullPathNameW resolves "." and ".." and turns "/" into "\", UNC roots included; repeated
// separators after the root are folded here.
std::wstring completa_w(const fs::path& ruta) {
  std::wstring w = ruta.wstring();
  std::wstring buf(std::max<size_t>(w.size() + MAX_PATH, 512), L'\0');
  DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  // On success the result is the length without the final null; when the buffer is too small it is
  // the size needed with the null. So a result at or above the buffer size means a second call
  // with more room.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  }
  if (n == 0 || n >= buf.size()) falla_sistema("no se pudo completar la ruta", ruta, GetLastError());
  buf.resize(n);
  std::wstring sal;
  // The first two characters are exempt, so the double backslash that opens a UNC path survives:
  // "\\srv\c\\x" becomes "\\srv\c\x", and "C:\a\\b" becomes "C:\a\b".
  for (size_t i = 0; i < buf.size(); ++i)
    if (!(buf[i] == L'\\' && i >= 2 && !sal.empty() && sal.back() == L'\\')) sal += buf[i];
  return sal;
}

// Full path in the "\\?\" form, which the wide calls take up to 32767 characters (and
// which skips the normalisation they would otherwise do).
std::wstring extendida(const fs::path& ruta) {
  std::wstring w = ruta.wstring();
  // Already extended: completing it again would put a second prefix before the first.
  if (prefijo_extendido(w)) return w;
  w = completa_w(ruta);
  // A UNC path swaps its two leading backslashes for the UNC prefix: "\\srv\c\x" gives
  // "\\?\UNC\srv\c\x", while "C:\x" gives "\\?\C:\x".
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return L"\\\\?\\" + w;
}

// The path as given while its full form fits the ordinary limit, else its extended form.
std::wstring nativa(const fs::path& ruta) {
  std::wstring w = ruta.wstring();
  // MAX_PATH is 260, so paths of up to 247 characters pass as they are. A relative path has to be
  // completed first, since its real length depends on the current folder.
  if (prefijo_extendido(w) || (ruta.is_absolute() && w.size() < MAX_PATH - 12)) return w;
  std::wstring c = completa_w(ruta);
  if (c.size() < MAX_PATH - 12) return w;  // room for an 8.3 name inside a folder
  return extendida(ruta);
}

// Returns an open handle that the caller must close. Other programs may read the file meanwhile,
// but sharing leaves out writing and deletion, so a second writer gets a sharing violation and
// goes through the retries. With CREATE_ALWAYS the old content is gone as soon as this returns.
HANDLE abre_para_escribir(const fs::path& ruta, DWORD disposicion) {
  std::wstring w = nativa(ruta);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = con_reintentos([&] {
    h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposicion, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  if (err != 0) falla_sistema("no se pudo crear", ruta, err);
  return h;
}

// Writes all of `bytes` at the handle's current position. On failure it closes `h` before
// throwing, so a caller must not close it again; on success the handle stays open and is still the
// caller's.
void escribe_handle(HANDLE h, std::string_view bytes, const fs::path& ruta) {
  const char* p = bytes.data();
  size_t resto = bytes.size();
  while (resto > 0) {
    // WriteFile takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GiB.
    DWORD trozo = static_cast<DWORD>(std::min<size_t>(resto, 1u << 30));
    DWORD escritos = 0;
    if (!WriteFile(h, p, trozo, &escritos, nullptr)) {
      // Read before CloseHandle, which may replace the last error.
      DWORD err = GetLastError();
      CloseHandle(h);
      falla_sistema("no se pudo escribir", ruta, err);
    }
    p += escritos;
    resto -= escritos;
  }
}

}  // namespace

const std::string_view FIN_LINEA = "\r\n";

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
// which would not be a single step. The write-through flag is what lets `sincroniza_carpeta` do
// nothing.
void renombra_sistema(const fs::path& de, const fs::path& a) {
  std::wstring wde = nativa(de), wa = nativa(a);
  DWORD err = con_reintentos(
      [&] { return MoveFileExW(wde.c_str(), wa.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0; });
  if (err != 0)
    throw fs::filesystem_error("no se pudo renombrar", de, a,
                               std::error_code(static_cast<int>(err), std::system_category()));
}

// Builds "volume:index:size:last write" from the open file, so both another file under the same
// name and a change of size or write time give a different text. Empty when the file cannot be
// opened or queried, so two empty results do not prove the same file. A link is followed to its
// target.
std::string identidad(const fs::path& ruta) {
  // Zero access asks for attributes alone, which works while another program has the file open for
  // itself; the backup flag is needed to open a folder.
  HANDLE h = CreateFileW(nativa(ruta).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION i;
  BOOL ok = GetFileInformationByHandle(h, &i);
  CloseHandle(h);
  if (!ok) return {};
  // Joins the two halves of a 64-bit value: high 1 and low 5 give 4294967301.
  auto n64 = [](DWORD alto, DWORD bajo) { return std::to_string((static_cast<unsigned long long>(alto) << 32) | bajo); };
  return std::to_string(i.dwVolumeSerialNumber) + ":" + n64(i.nFileIndexHigh, i.nFileIndexLow) + ":" +
         n64(i.nFileSizeHigh, i.nFileSizeLow) + ":" + n64(i.ftLastWriteTime.dwHighDateTime, i.ftLastWriteTime.dwLowDateTime);
}

fs::path completa(const fs::path& ruta) {
  std::wstring w = ruta.wstring();
  // In an extended path "." and ".." are plain names to the system, so resolving them could lead
  // to a different file.
  if (prefijo_extendido(w)) return ruta;
  return fs::path(completa_w(ruta));
}

fs::path para_sistema(const fs::path& ruta) { return fs::path(nativa(ruta)); }

namespace {

// Deletes one file, empty folder or link, with retries. For a folder link the caller passes
// `carpeta` as true, and RemoveDirectoryW takes away the link while its target stays.
void borra_uno(const std::wstring& w, bool carpeta, const fs::path& ruta) {
  DWORD err = con_reintentos([&] {
    if (!carpeta) SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file is deleted too
    if (carpeta ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str())) return true;
    DWORD e = GetLastError();
    // Already gone counts as done, as when another program deletes the same entry first. Otherwise
    // the last error is still that of the delete, as `con_reintentos` needs.
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  });
  if (err != 0) falla_sistema("no se pudo borrar", ruta, err);
}

// Depth first, in the extended form, so that depth is no limit; links are removed, not followed.
void borra_arbol(const std::wstring& w, const fs::path& ruta) {
  WIN32_FIND_DATAW d;
  HANDLE b = FindFirstFileExW((w + L"\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (b == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A folder that vanished before it could be listed is no failure; the `borra_uno` that follows
    // in the caller accepts that too.
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) falla_sistema("no se pudo leer la carpeta", ruta, err);
  } else {
    do {
      std::wstring n = d.cFileName;
      if (n == L"." || n == L"..") continue;
      std::wstring hijo = w + L"\\" + n;
      bool es_carpeta = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool enlace = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // The content goes first because RemoveDirectoryW refuses a folder that still holds
      // something, and that error is not among those retried.
      if (es_carpeta && !enlace) borra_arbol(hijo, ruta);
      borra_uno(hijo, es_carpeta, ruta);
    } while (FindNextFileW(b, &d));
    // FindNextFileW returns false both at the end of the list and on a failure; the code tells
    // which, and must be read before FindClose can replace it.
    DWORD err = GetLastError();
    FindClose(b);
    if (err != ERROR_NO_MORE_FILES) falla_sistema("no se pudo leer la carpeta", ruta, err);
  }
}

}  // namespace

void borra_todo(const fs::path& ruta) {
  // Extended even when short: `borra_arbol` appends names to this text, and a child may pass the
  // ordinary limit although its root does not.
  std::wstring w = extendida(ruta);
  DWORD atributos = GetFileAttributesW(w.c_str());
  // A path that does not exist leaves nothing to do and is not an error.
  if (atributos == INVALID_FILE_ATTRIBUTES) return;
  bool carpeta = (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (carpeta && !(atributos & FILE_ATTRIBUTE_REPARSE_POINT)) borra_arbol(w, ruta);
  borra_uno(w, carpeta, ruta);
}

// Takes the portable conditions as well as the raw Win32 codes, the same three as `ocupado`: a
// file still held by another program when the retries run out counts as denied access.
bool acceso_negado(const std::error_code& ec) {
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return true;
  if (ec.category() != std::system_category()) return false;
  DWORD e = static_cast<DWORD>(ec.value());
  return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

// Packs an error into one int for an interface that carries no category: Win32 code 5 becomes
// 10005, while errno 13 stays 13. `error_de_biblioteca` undoes it, so the offset must be the same
// in both.
int error_para_biblioteca(const std::error_code& ec) {
  return ec.category() == std::system_category() ? 10000 + ec.value() : ec.value();
}

std::error_code error_de_biblioteca(int err) {
  // 10005 comes back as Win32 code 5; anything below 10000 is read as an errno value.
  if (err >= 10000) return std::error_code(err - 10000, std::system_category());
  return std::error_code(err, std::generic_category());
}

// Leaves an empty file and returns true when this call created it, false when the name was taken.
// The check and the creation are one system call, so of two processes racing for a name just one
// gets true. Other failures throw, without retries.
bool crea_nuevo(const fs::path& ruta) {
  // CREATE_NEW fails when anything holds the name, a folder or a link included.
  HANDLE h = CreateFileW(nativa(ruta).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
    falla_sistema("no se pudo crear", ruta, err);
  }
  if (!CloseHandle(h)) falla_sistema("no se pudo cerrar", ruta, GetLastError());
  return true;
}

Escritor::Escritor(const fs::path& ruta) : Escritor(ruta, ruta) {}

// The write check is made on `destino`, which may differ from the file really opened, and comes
// before the opening: if it throws, CREATE_ALWAYS has not yet emptied anything.
Escritor::Escritor(const fs::path& ruta, const fs::path& destino) : ruta_(ruta) {
  comprueba_escritura(destino);
  fd_ = reinterpret_cast<std::intptr_t>(abre_para_escribir(ruta, CREATE_ALWAYS));
}

Escritor::~Escritor() {
  // -1 marks that no handle is owned. A failure to close is lost here; call `cierra` to have it
  // reported.
  if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

void Escritor::escribe(std::string_view bytes) {
  HANDLE h = reinterpret_cast<HANDLE>(fd_);
  // With -1 in place during the write, the destructor does not close the handle a second time if
  // this throws.
  fd_ = -1;  // escribe_handle closes it when it fails
  escribe_handle(h, bytes, ruta_);
  fd_ = reinterpret_cast<std::intptr_t>(h);
}

// A write at an offset moves the file pointer of a synchronous handle to its end: the pointer is
// put back where the pieces written in order left it.
void Escritor::escribe_en(std::uint64_t posicion, std::string_view bytes) {
  HANDLE h = reinterpret_cast<HANDLE>(fd_);
  // The error code arrives as an argument, so it is read before CloseHandle can change it.
  // Clearing `fd_` keeps the destructor off the closed handle.
  auto falla_y_cierra = [&](DWORD err) {
    CloseHandle(h);
    fd_ = -1;
    falla_sistema("no se pudo escribir", ruta_, err);
  };
  LARGE_INTEGER cero{}, actual{};
  // Moving by zero from the current position changes nothing and reports where the pointer is.
  if (!SetFilePointerEx(h, cero, &actual, FILE_CURRENT)) falla_y_cierra(GetLastError());
  const char* p = bytes.data();
  size_t resto = bytes.size();
  while (resto > 0) {
    OVERLAPPED ov{};
    // The offset travels in two 32-bit halves: 5 GiB, 5368709120, is high 1 and low 1073741824.
    ov.Offset = static_cast<DWORD>(posicion & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(posicion >> 32);
    DWORD trozo = static_cast<DWORD>(std::min<size_t>(resto, 1u << 30));
    DWORD escritos = 0;
    if (!WriteFile(h, p, trozo, &escritos, &ov)) falla_y_cierra(GetLastError());
    p += escritos;
    posicion += escritos;
    resto -= escritos;
  }
  if (!SetFilePointerEx(h, actual, nullptr, FILE_BEGIN)) falla_y_cierra(GetLastError());
}

void Escritor::cierra() {
  if (fd_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(fd_);
  // Cleared before closing, so neither a second call nor the destructor closes it again, even when
  // CloseHandle fails.
  fd_ = -1;
  if (!CloseHandle(h)) falla_sistema("no se pudo cerrar", ruta_, GetLastError());
}

// Writes in place: the old content is dropped on opening, so a failure midway leaves a partial
// file. `escribe_atomico` keeps the old content until the new one is complete.
void escribe(const fs::path& ruta, std::string_view bytes) {
  comprueba_escritura(ruta);
  HANDLE h = abre_para_escribir(ruta, CREATE_ALWAYS);
  escribe_handle(h, bytes, ruta);
  if (!CloseHandle(h)) falla_sistema("no se pudo cerrar", ruta, GetLastError());
}

// Writes "x.txt.tmp" beside "x.txt" and renames it over the target. Being in the same folder keeps
// the rename within one volume, and until that step readers of `ruta` see the old content. A
// failure before the rename leaves the target untouched, though the .tmp file may remain.
void escribe_atomico(const fs::path& ruta, std::string_view bytes, Guardado guardado) {
  fs::path tmp = ruta;
  tmp += ".tmp";
  comprueba_escritura(tmp);
  HANDLE h = abre_para_escribir(tmp, CREATE_ALWAYS);
  escribe_handle(h, bytes, tmp);
  // The flush has to come before the rename; otherwise a power cut could leave the final name on
  // data that had not reached the disk.
  if (guardado == Guardado::disco && !FlushFileBuffers(h)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    falla_sistema("no se pudo guardar en disco", tmp, err);
  }
  // The handle does not share deletion, so the rename would meet a sharing violation while it is
  // open.
  if (!CloseHandle(h)) falla_sistema("no se pudo cerrar", tmp, GetLastError());
  renombra(tmp, ruta);
}

void sincroniza(const fs::path& ruta) {
  std::wstring w = nativa(ruta);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = con_reintentos([&] {
    // FlushFileBuffers needs write access, although nothing is written. Sharing everything lets
    // this open succeed beside other handles that allow writing.
    h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  if (err != 0) falla_sistema("no se pudo abrir", ruta, err);
  if (!FlushFileBuffers(h)) {
    err = GetLastError();
    CloseHandle(h);
    falla_sistema("no se pudo guardar en disco", ruta, err);
  }
  CloseHandle(h);
}

// NTFS journals its folder entries, and renames are made with MOVEFILE_WRITE_THROUGH.
void sincroniza_carpeta(const fs::path&) {}

// Reserves the name by really creating the file, empty and closed; the caller has to delete it. A
// taken name leads to another mark, up to 100 tries, and any other error throws at once.
fs::path temporal(std::string_view extension) {
  fs::path dir = fs::temp_directory_path();
  for (int intento = 0; intento < 100; ++intento) {
    fs::path p = dir / ruta_de("quillora-" + marca_unica() + std::string(extension));
    HANDLE h = CreateFileW(nativa(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return p;
    }
    DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) falla_sistema("no se pudo crear un fichero temporal", p, err);
  }
  falla_sistema("no se pudo crear un fichero temporal", dir, ERROR_FILE_EXISTS);
}

namespace {

// Access for the process's user alone, nothing inherited from the folder above; `heredable`:
// what the folder comes to hold gets the same.
class SoloElUsuario {
 public:
  explicit SoloElUsuario(bool heredable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) falla_sistema("OpenProcessToken", {}, GetLastError());
    DWORD n = 0;
    // The first call is meant to fail: it gives the size of the buffer that the second one fills.
    GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<BYTE> usuario(n);
    BOOL ok = GetTokenInformation(token, TokenUser, usuario.data(), n, &n);
    DWORD err = GetLastError();
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(usuario.data())->User.Sid, &sid))
      falla_sistema("GetTokenInformation", {}, ok ? GetLastError() : err);
    // "D:P" is an access list that inherits nothing, and its one entry allows full access (FA) to
    // the user's SID. OICI passes that entry on to files and subfolders.
    const std::wstring sddl = std::wstring(L"D:P(A;") + (heredable ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
      falla_sistema("ConvertStringSecurityDescriptorToSecurityDescriptorW", {}, GetLastError());
    // Holds a pointer to the descriptor, which the destructor frees, so the object must outlive
    // the call that uses `atributos()`. A temporary written inside the call's arguments lives long
    // enough.
    atributos_ = {sizeof atributos_, descriptor_, FALSE};
  }
  ~SoloElUsuario() { LocalFree(descriptor_); }
  SECURITY_ATTRIBUTES* atributos() { return &atributos_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES atributos_{};
};

}  // namespace

// Puts the file in a new folder of its own, both open to the user alone, and leaves it closed with
// its path in `ruta_`. Failures throw.
FicheroPrivado::FicheroPrivado(std::string_view nombre, std::string_view bytes) {
  PWSTR local = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  if (FAILED(hr)) {
    // The system asks for this buffer to be freed whether the call succeeded or not.
    CoTaskMemFree(local);
    falla_sistema("no se encuentra la carpeta local del usuario", {}, DWORD(hr));
  }
  const fs::path base = fs::path(local) / L"Quillora";
  CoTaskMemFree(local);
  fs::create_directories(base);
  fs::path carpeta;
  for (int intento = 0; carpeta.empty(); ++intento) {
    fs::path p = base / ruta_de("inicio-" + marca_unica());
    // The access list goes in with the creation itself, so there is no moment in which the folder
    // exists with wider access.
    if (CreateDirectoryW(nativa(p).c_str(), SoloElUsuario(true).atributos())) {
      carpeta = p;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS || intento == 100) {
      falla_sistema("no se pudo crear una carpeta privada", p, GetLastError());
    }
  }
  const fs::path ruta = carpeta / ruta_de(nombre);
  // CREATE_NEW: never a file or link that was there already.
  HANDLE h = CreateFileW(nativa(ruta).c_str(), GENERIC_WRITE, 0, SoloElUsuario(false).atributos(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  DWORD escritos = 0;
  bool ok = err == ERROR_SUCCESS && WriteFile(h, bytes.data(), DWORD(bytes.size()), &escritos, nullptr) &&
            escritos == bytes.size();
  if (!ok && err == ERROR_SUCCESS) err = GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) {
    // The destructor does not run when a constructor throws, so the cleanup is done here; the file
    // goes first because only an empty folder can be removed.
    DeleteFileW(nativa(ruta).c_str());
    RemoveDirectoryW(nativa(carpeta).c_str());
    falla_sistema("no se pudo crear", ruta, err);
  }
  ruta_ = ruta;
}

FicheroPrivado::~FicheroPrivado() {
  // The file goes before its folder, which must be empty to be removed. Errors are ignored, and
  // the shared base folder stays.
  DeleteFileW(nativa(ruta_).c_str());
  RemoveDirectoryW(nativa(ruta_.parent_path()).c_str());
}

Cerrojo::Cerrojo(const fs::path& ruta) {
  std::wstring w = nativa(ruta);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = con_reintentos([&] {
    // Everything is shared so that several processes can hold the file open at once: they compete
    // for the lock below, not for the opening. Only the opening has a time limit; the lock waits
    // as long as it takes.
    h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  if (err != 0) falla_sistema("no se pudo abrir el cerrojo", ruta, err);
  OVERLAPPED ov{};
  // The whole range, waiting until it is free.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
    err = GetLastError();
    CloseHandle(h);
    falla_sistema("no se pudo tomar el cerrojo", ruta, err);
  }
  fd_ = reinterpret_cast<std::intptr_t>(h);
}

Cerrojo::~Cerrojo() {
  if (fd_ != -1) {
    HANDLE h = reinterpret_cast<HANDLE>(fd_);
    OVERLAPPED ov{};
    // Unlocked by hand, over the same range as it was taken: after a bare CloseHandle the system
    // may release the lock somewhat later.
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov);
    CloseHandle(h);
  }
}

fs::path crea_trabajo(const fs::path& base, std::intptr_t& cerrojo) {
  for (int intento = 0; intento < 100; ++intento) {
    const fs::path carpeta = base / ruta_de(std::string(PREFIJO_TRABAJO) + marca_unica());
    if (!CreateDirectoryW(nativa(carpeta).c_str(), nullptr)) {
      DWORD err = GetLastError();
      // The name belongs to another run or to a leftover folder; a new mark is tried.
      if (err == ERROR_ALREADY_EXISTS) continue;
      falla_sistema("no se pudo crear la carpeta de trabajo", carpeta, err);
    }
    // Shared with nobody while it is open: a sweep can open it only once its holder is gone.
    const fs::path ruta = carpeta / CERROJO_TRABAJO;
    // The open handle is itself the lock. Windows closes it when the process ends, even in a
    // crash, so a dead run cannot keep its folder locked.
    HANDLE h = CreateFileW(nativa(ruta).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      // Without its lock file the folder would look abandoned, so it is not left behind.
      RemoveDirectoryW(nativa(carpeta).c_str());
      falla_sistema("no se pudo crear la carpeta de trabajo", carpeta, err);
    }
    cerrojo = reinterpret_cast<std::intptr_t>(h);
    return carpeta;
  }
  falla_sistema("no se pudo crear la carpeta de trabajo", base, ERROR_ALREADY_EXISTS);
}

void borra_trabajo(const fs::path& carpeta, std::intptr_t cerrojo) noexcept {
  // The lock file cannot go while it is open: let it go first.
  if (cerrojo != -1) CloseHandle(reinterpret_cast<HANDLE>(cerrojo));
  try {
    borra_todo(carpeta);
  } catch (...) {
    // Left for the next sweep.
  }
}

void si_muerta(const fs::path& carpeta, const std::function<void()>& borra) noexcept {
  try {
    const std::wstring w = nativa(carpeta);
    DWORD atributos = GetFileAttributesW(w.c_str());
    // A link is left alone, so a sweep does not reach into a folder elsewhere.
    if (atributos == INVALID_FILE_ATTRIBUTES || !(atributos & FILE_ATTRIBUTE_DIRECTORY) ||
        (atributos & FILE_ATTRIBUTE_REPARSE_POINT))
      return;
    // Asking for the file with no sharing fails while its holder has it open, so success means
    // that the run has ended.
    HANDLE h = CreateFileW(nativa(carpeta / CERROJO_TRABAJO).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err != ERROR_FILE_NOT_FOUND) return;  // held: the run goes on
      WIN32_FILE_ATTRIBUTE_DATA d;
      if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) return;
      FILETIME ahora;
      GetSystemTimeAsFileTime(&ahora);
      auto t = [](const FILETIME& f) { return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
      // FILETIME counts units of 100 ns, so a minute is 600000000. A younger folder may belong to
      // a run that is between the two creations in `crea_trabajo`.
      if (t(ahora) < t(d.ftLastWriteTime) + 60ull * 10000000ull) return;
    } else {
      // Closed before `borra`, since this handle shares nothing and would keep the lock file from
      // being deleted.
      CloseHandle(h);
    }
    borra();
  } catch (...) {
    // Tried again next time.
  }
}

}  // namespace nucleo::ficheros
