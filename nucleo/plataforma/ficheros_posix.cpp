#include <fcntl.h>
#include <sys/types.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/ficheros_sistema.hpp"

// The POSIX side of the file layer.
namespace nucleo::ficheros {

namespace {

void escribe_fd(int fd, std::string_view bytes, const fs::path& ruta) {
  const char* p = bytes.data();
  size_t resto = bytes.size();
  while (resto > 0) {
    ssize_t n = ::write(fd, p, resto);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      falla("no se pudo escribir", ruta, e);
    }
    // write may take fewer bytes than asked: if 4 of 10 go out, the next turn starts at the fifth
    // with 6 left.
    p += n;
    resto -= static_cast<size_t>(n);
  }
}

}  // namespace

const std::string_view FIN_LINEA = "\n";

void renombra_sistema(const fs::path& de, const fs::path& a) { fs::rename(de, a); }

std::string identidad(const fs::path& ruta) {
  struct stat st {};
  // Any failure of stat, not only a missing file, gives the empty identity.
  if (::stat(ruta.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Works on the text alone and follows no links: "a/../b" in /x becomes "/x/b" even if a is a link
// elsewhere.
fs::path completa(const fs::path& ruta) { return fs::absolute(ruta).lexically_normal(); }

fs::path para_sistema(const fs::path& ruta) { return ruta; }

void borra_todo(const fs::path& ruta) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and is removed.
  if (fs::exists(fs::symlink_status(ruta, ec))) fs::remove_all(ruta);
}

bool acceso_negado(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

std::error_code error_de_biblioteca(int err) { return std::error_code(err, std::generic_category()); }
int error_para_biblioteca(const std::error_code& ec) { return ec.value(); }

void sincroniza(const fs::path& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) falla("no se pudo abrir", ruta, errno);
  int r = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (r != 0) falla("no se pudo guardar en disco", ruta, e);
}

void sincroniza_carpeta(const fs::path& carpeta) {
  // Some file systems cannot open a folder; the rename stands anyway.
  int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The old bytes are written over and the rest cut off afterwards, not truncated first: on ext4 a
// file truncated to nothing and written again is pushed to the disk at its close, and removing it
// then waits for that write (half a millisecond per part rewritten in a working folder).
void escribe(const fs::path& ruta, std::string_view bytes) {
  comprueba_escritura(ruta);
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) falla("no se pudo crear", ruta, errno);
  escribe_fd(fd, bytes, ruta);
  // With 10 old bytes and 4 new ones, the first 4 were overwritten and the last 6 are cut off
  // here.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    int e = errno;
    ::close(fd);
    falla("no se pudo escribir", ruta, e);
  }
  if (::close(fd) != 0) falla("no se pudo cerrar", ruta, errno);
}

void escribe_atomico(const fs::path& ruta, std::string_view bytes, Guardado guardado) {
  fs::path tmp = ruta;
  tmp += ".tmp";
  // The seam is asked about the .tmp name here; the final name only reaches it in renombra.
  comprueba_escritura(tmp);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) falla("no se pudo crear", tmp, errno);
  try {
    escribe_fd(fd, bytes, tmp);
    // The flush comes before the rename, so that the final name does not come to point at data
    // still waiting to be written.
    if (guardado == Guardado::disco && ::fsync(fd) != 0) {
      int e = errno;
      ::close(fd);
      falla("no se pudo guardar en disco", tmp, e);
    }
    // Each throw inside this block comes after a close, so the handler only has to remove the
    // file.
    if (::close(fd) != 0) falla("no se pudo cerrar", tmp, errno);
  } catch (...) {
    // A half-written copy helps nobody and takes room on a disk that may be full.
    ::unlink(tmp.c_str());
    throw;
  }
  renombra(tmp, ruta);
}

bool crea_nuevo(const fs::path& ruta) {
  comprueba_escritura(ruta);
  // O_EXCL makes the check and the creation one step in the kernel, and a dangling link counts as
  // a taken name.
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    falla("no se pudo crear", ruta, errno);
  }
  if (::close(fd) != 0) falla("no se pudo cerrar", ruta, errno);
  return true;
}

Escritor::Escritor(const fs::path& ruta) : Escritor(ruta, ruta) {}

Escritor::Escritor(const fs::path& ruta, const fs::path& destino) : ruta_(ruta) {
  comprueba_escritura(destino);
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, instead of truncating
  // its target.
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) falla("no se pudo crear", ruta, errno);
  fd_ = fd;
}

Escritor::~Escritor() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

void Escritor::escribe(std::string_view bytes) {
  int fd = static_cast<int>(fd_);
  fd_ = -1;  // escribe_fd closes it when it fails
  escribe_fd(fd, bytes, ruta_);
  // Reached only on success; after a throw fd_ stays -1 and the destructor does not close the
  // descriptor twice.
  fd_ = fd;
}

void Escritor::escribe_en(std::uint64_t posicion, std::string_view bytes) {
  int fd = static_cast<int>(fd_);
  const char* p = bytes.data();
  size_t resto = bytes.size();
  while (resto > 0) {
    // pwrite leaves the descriptor's own offset alone, so the next escribe continues where the
    // last one ended.
    ssize_t n = ::pwrite(fd, p, resto, static_cast<off_t>(posicion));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      fd_ = -1;
      falla("no se pudo escribir", ruta_, e);
    }
    p += n;
    posicion += static_cast<std::uint64_t>(n);
    resto -= static_cast<size_t>(n);
  }
}

void Escritor::cierra() {
  if (fd_ < 0) return;
  int fd = static_cast<int>(fd_);
  // Cleared before the close, so a failed close is not repeated by the destructor; a second cierra
  // returns at once.
  fd_ = -1;
  if (::close(fd) != 0) falla("no se pudo cerrar", ruta_, errno);
}

fs::path temporal(std::string_view extension) {
  fs::path dir = fs::temp_directory_path();
  for (int intento = 0; intento < 100; ++intento) {
    fs::path p = dir / ("quillora-" + marca_unica() + std::string(extension));
    // The empty file is left in place to hold the name, readable and writable by its owner only. A
    // name already taken leads to another draw; other errors end the search.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) falla("no se pudo crear un fichero temporal", p, errno);
  }
  falla("no se pudo crear un fichero temporal", dir, EEXIST);
}

void carpeta_propia(const fs::path& c) {
  if (::mkdir(c.c_str(), 0700) != 0 && errno != EEXIST) falla("no se pudo crear la carpeta", c, errno);
  struct stat st {};
  if (::lstat(c.c_str(), &st) != 0) falla("no se pudo ver la carpeta", c, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    falla("la carpeta no es solo de este usuario", c, EPERM);
}

fs::path carpeta_privada() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (st.st_uid != ::geteuid())
      throw Error(std::string("La carpeta de ejecución (XDG_RUNTIME_DIR=") + runtime +
                  ") es de otro usuario. Si has cambiado de usuario con su, hazlo con «su -».");
    if ((st.st_mode & 022) == 0) {
      const fs::path c = fs::path(runtime) / "quillora";
      carpeta_propia(c);
      return c;
    }
  }
  const fs::path c = fs::path("/tmp") / ("quillora-" + std::to_string(::geteuid()));
  carpeta_propia(c);
  return c;
}

FicheroPrivado::FicheroPrivado(std::string_view nombre, std::string_view bytes) {
  const fs::path base = carpeta_privada();
  // mkdtemp makes a folder of a new name, mode 0700, or fails: nobody else's folder or link.
  std::string plantilla = (base / "quillora-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) falla("no se pudo crear una carpeta privada", base, errno);
  const fs::path carpeta = plantilla;
  const fs::path ruta = carpeta / std::string(nombre);
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    ::rmdir(carpeta.c_str());
    falla("no se pudo crear", ruta, e);
  }
  try {
    escribe_fd(fd, bytes, ruta);  // closes fd when it fails
  } catch (...) {
    ::unlink(ruta.c_str());
    ::rmdir(carpeta.c_str());
    throw;
  }
  ::close(fd);
  ruta_ = ruta;
}

FicheroPrivado::~FicheroPrivado() {
  ::unlink(ruta_.c_str());
  ::rmdir(ruta_.parent_path().c_str());
}

Cerrojo::Cerrojo(const fs::path& ruta) {
  int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) falla("no se pudo abrir el cerrojo", ruta, errno);
  // flock waits until the lock is free; a signal can interrupt that wait, which is then resumed.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    falla("no se pudo tomar el cerrojo", ruta, e);
  }
  // The descriptor stays open for the object's lifetime, because closing it would release the
  // lock.
  fd_ = fd;
}

Cerrojo::~Cerrojo() {
  if (fd_ >= 0) {
    int fd = static_cast<int>(fd_);
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
}

fs::path crea_trabajo(const fs::path& base, std::intptr_t& cerrojo) {
  for (int intento = 0;; ++intento) {
    // mkdtemp: a folder of a new name, mode 0700, never someone else's or a link.
    std::string plantilla = (base / (std::string(PREFIJO_TRABAJO) + "XXXXXX")).string();
    if (!::mkdtemp(plantilla.data())) falla("no se pudo crear la carpeta de trabajo", base, errno);
    const fs::path carpeta = plantilla;
    const fs::path ruta = carpeta / CERROJO_TRABAJO;
    int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      int e = errno;
      ::rmdir(carpeta.c_str());
      falla("no se pudo crear la carpeta de trabajo", carpeta, e);
    }
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      std::error_code ec;
      fs::remove_all(carpeta, ec);
      falla("no se pudo tomar el cerrojo", ruta, e);
    }
    // Another process's sweep may have locked the file in the moment before us and removed the
    // folder: then the lock is on a file that is gone, and we start again.
    struct stat abierto {}, visto {};
    if (::fstat(fd, &abierto) == 0 && ::lstat(ruta.c_str(), &visto) == 0 && abierto.st_ino == visto.st_ino &&
        abierto.st_dev == visto.st_dev) {
      cerrojo = fd;
      return carpeta;
    }
    ::close(fd);
    if (intento == 100) falla("no se pudo crear la carpeta de trabajo", carpeta, EAGAIN);
  }
}

void borra_trabajo(const fs::path& carpeta, std::intptr_t cerrojo) noexcept {
  // Removed while the lock is held (a removed open file is no problem here): no sweep of
  // another process meets it half removed.
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  if (cerrojo >= 0) ::close(static_cast<int>(cerrojo));
}

void si_muerta(const fs::path& carpeta, const std::function<void()>& borra) noexcept {
  struct stat st {};
  // Only a real folder of this user's: the temporary folder is everyone's.
  if (::lstat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  const fs::path ruta = carpeta / CERROJO_TRABAJO;
  int fd = ::open(ruta.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && std::time(nullptr) - st.st_mtime > 60) {
      try {
        borra();
      } catch (...) {
      }
    }
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    try {
      borra();
    } catch (...) {
      // Tried again next time.
    }
  }
  ::close(fd);
}

}  // namespace nucleo::ficheros
