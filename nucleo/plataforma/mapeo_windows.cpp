/*
 * Does the same work through Win32 handles: identity, whole-file view and replacement by rename.
 * Both readers open the file with the same sharing mode and build the identity from the open
 * handle. GetLastError is read straight after the call it belongs to, since the clean-up calls
 * that follow may change it.
 */
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/ficheros_sistema.hpp"
#include "nucleo/plataforma/mapeo.hpp"

// The Windows side: file information by handle, file mappings.
namespace nucleo::mapeo {

namespace {

// The first code is a missing file, the second a missing folder on the way to it.
bool no_esta(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

// Windows gives 64-bit values as two halves: high 1 and low 5 make 4294967301.
Identidad de(const BY_HANDLE_FILE_INFORMATION& i) {
  return {i.dwVolumeSerialNumber, (uint64_t(i.nFileIndexHigh) << 32) | i.nFileIndexLow,
          (uint64_t(i.nFileSizeHigh) << 32) | i.nFileSizeLow,
          (uint64_t(i.ftLastWriteTime.dwHighDateTime) << 32) | i.ftLastWriteTime.dwLowDateTime};
}

// Opened for reading while others may still replace or delete the file.
HANDLE abre_lectura(const fs::path& ruta) {
  return ::CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<Identidad> identidad(const fs::path& ruta) {
  HANDLE h = abre_lectura(ruta);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (no_esta(e)) return std::nullopt;
    ficheros::falla("no se pudo consultar", ruta, static_cast<int>(e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  // Read before CloseHandle can replace it; it only matters when ok is false.
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) ficheros::falla("no se pudo consultar", ruta, static_cast<int>(e));
  return de(info);
}

Proyeccion::~Proyeccion() {
  // Unmapping takes the start address alone, so largo is not needed.
  if (datos) ::UnmapViewOfFile(datos);
}

// The second parameter has no name because the hint changes nothing here.
std::shared_ptr<const Proyeccion> proyecta(const fs::path& ruta, bool) {
  HANDLE h = abre_lectura(ruta);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (no_esta(e)) return nullptr;
    ficheros::falla("no se pudo abrir", ruta, static_cast<int>(e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    ficheros::falla("no se pudo consultar", ruta, static_cast<int>(e));
  }
  auto p = std::make_shared<Proyeccion>();
  p->id = de(info);
  // CreateFileMappingW fails on a file of zero bytes, so an empty one is returned without a view:
  // datos null, largo 0.
  if (p->id.tamano > 0) {
    // A maximum size of 0, 0 stands for the file's current size.
    HANDLE m = ::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!m) {
      DWORD e = ::GetLastError();
      ::CloseHandle(h);
      ficheros::falla("no se pudo leer", ruta, static_cast<int>(e));
    }
    // Offset 0 and length 0 map from the start to the end of the mapping.
    const void* vista = ::MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    DWORD e = ::GetLastError();
    ::CloseHandle(m);  // the view keeps the mapping alive
    if (!vista) {
      ::CloseHandle(h);
      ficheros::falla("no se pudo leer", ruta, static_cast<int>(e));
    }
    p->datos = static_cast<const char*>(vista);
    p->largo = static_cast<size_t>(p->id.tamano);
  }
  ::CloseHandle(h);
  return p;
}

void reemplaza(const fs::path& ruta, std::string_view bytes) {
  fs::path tmp = ruta;
  tmp += "." + ficheros::marca_unica() + ".tmp";
  ficheros::comprueba_escritura(tmp);
  // CREATE_NEW fails if the name is taken, and share mode 0 keeps others from opening the file
  // while it is written.
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ficheros::falla("no se pudo crear", tmp, static_cast<int>(::GetLastError()));
  DWORD error = 0;
  const char* p = bytes.data();
  size_t resto = bytes.size();
  while (resto > 0 && !error) {
    // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB is
    // written as 1, 1 and 0.5.
    DWORD trozo = resto > (1u << 30) ? (1u << 30) : static_cast<DWORD>(resto), escritos = 0;
    if (!::WriteFile(h, p, trozo, &escritos, nullptr)) error = ::GetLastError();
    p += escritos;
    resto -= escritos;
  }
  // Must come before the rename and the delete below: the handle shares nothing, so both would
  // fail while it is open.
  if (!::CloseHandle(h) && !error) error = ::GetLastError();
  // A failed write and a failed rename both pass through the catch, which deletes the temporary
  // file before the error goes on.
  try {
    if (error) ficheros::falla("no se pudo escribir", tmp, static_cast<int>(error));
    ficheros::renombra(tmp, ruta);
  } catch (...) {
    ::DeleteFileW(tmp.c_str());
    throw;
  }
}

}  // namespace nucleo::mapeo
