/*
 * Reads the identity of files, maps them whole and replaces them, using plain descriptors and
 * errno. Identities from a path and from a mapping go through the same conversion, so a caller can
 * compare the two to learn whether a mapped file has since been replaced. Failures are handed to
 * ficheros::falla with the errno of the call that failed.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/ficheros_sistema.hpp"
#include "nucleo/plataforma/mapeo.hpp"

// The POSIX side: stat, mmap.
namespace nucleo::mapeo {

namespace {

// Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
Identidad de(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<Identidad> identidad(const fs::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a file, so nothing can exist there either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ficheros::falla("no se pudo consultar", ruta, errno);
  }
  return de(st);
}

Proyeccion::~Proyeccion() {
  if (datos) ::munmap(const_cast<char*>(datos), largo);
}

std::shared_ptr<const Proyeccion> proyecta(const fs::path& ruta, bool entera) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    ficheros::falla("no se pudo abrir", ruta, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    ficheros::falla("no se pudo consultar", ruta, e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    ficheros::falla("es una carpeta", ruta, EISDIR);
  }
  auto p = std::make_shared<Proyeccion>();
  // Taken from the open descriptor and not from the path, so a rename in the meantime cannot pair
  // these bytes with another file's identity.
  p->id = de(st);
  // mmap refuses a length of zero; an empty file keeps datos null and largo 0, and the destructor
  // then unmaps nothing.
  if (st.st_size > 0) {
    int opciones = MAP_PRIVATE;
#ifdef MAP_POPULATE
    // One call sets every page up instead of a fault for each few.
    if (entera) opciones |= MAP_POPULATE;
#endif
    void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, opciones, fd, 0);
    if (m == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      ficheros::falla("no se pudo leer", ruta, e);
    }
    p->datos = static_cast<const char*>(m);
    p->largo = static_cast<size_t>(st.st_size);
  }
  ::close(fd);  // the mapping stays valid without the descriptor
  return p;
}

void reemplaza(const fs::path& ruta, std::string_view bytes) {
  fs::path tmp = ruta;
  tmp += "." + ficheros::marca_unica() + ".tmp";
  ficheros::comprueba_escritura(tmp);
  // O_EXCL makes an existing file of that name an error instead of overwriting it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) ficheros::falla("no se pudo crear", tmp, errno);
  const char* p = bytes.data();
  size_t resto = bytes.size();
  int error = 0;
  while (resto > 0 && !error) {
    ssize_t k = ::write(fd, p, resto);
    if (k < 0) {
      // An interrupted write leaves error at 0, so the loop tries the same bytes again; a short
      // write only advances p.
      if (errno != EINTR) error = errno;
      continue;
    }
    p += k;
    resto -= static_cast<size_t>(k);
  }
  // close can report a late write error; an earlier error takes precedence.
  if (::close(fd) != 0 && !error) error = errno;
  try {
    if (error) ficheros::falla("no se pudo escribir", tmp, error);
    ficheros::renombra(tmp, ruta);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace nucleo::mapeo
