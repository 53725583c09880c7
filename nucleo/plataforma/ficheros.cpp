#include "nucleo/plataforma/ficheros.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>

namespace nucleo::ficheros {

namespace {

std::mutex mutex_fallos;
Fallos fallos_activos;

[[noreturn]] void falla(const char* que, const fs::path& ruta, int err) {
  throw fs::filesystem_error(que, ruta, std::error_code(err, std::system_category()));
}

void escribe_fd(int fd, std::string_view bytes, const fs::path& ruta) {
  const char* p = bytes.data();
  size_t resto = bytes.size();
  while (resto > 0) {
    ssize_t n = ::write(fd, p, resto);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      falla("no se pudo escribir", ruta, e);
    }
    p += n;
    resto -= static_cast<size_t>(n);
  }
}

}  // namespace

void pon_fallos(Fallos f) {
  std::lock_guard<std::mutex> l(mutex_fallos);
  fallos_activos = std::move(f);
}

void quita_fallos() { pon_fallos({}); }

void comprueba_escritura(const fs::path& ruta) {
  std::function<bool(const fs::path&)> f;
  std::function<int(const fs::path&)> negar;
  {
    std::lock_guard<std::mutex> l(mutex_fallos);
    f = fallos_activos.escribir;
    negar = fallos_activos.negar;
  }
  if (f && !f(ruta)) falla("no se pudo escribir", ruta, EIO);
  if (negar)
    if (int err = negar(ruta)) falla("no se pudo escribir", ruta, err);
}

void renombra(const fs::path& de, const fs::path& a) {
  std::function<bool(const fs::path&, const fs::path&)> f;
  {
    std::lock_guard<std::mutex> l(mutex_fallos);
    f = fallos_activos.renombrar;
  }
  if (f && !f(de, a)) falla("no se pudo renombrar", de, EIO);
  fs::rename(de, a);
}

std::string lee(const fs::path& ruta) {
  std::error_code ec;
  if (fs::is_directory(ruta, ec)) falla("es una carpeta", ruta, EISDIR);
  std::ifstream f(ruta, std::ios::binary);
  if (!f) {
    int err = fs::exists(ruta, ec) ? EACCES : ENOENT;
    falla("no se pudo abrir", ruta, err);
  }
  std::string datos;
  f.seekg(0, std::ios::end);
  auto tam = f.tellg();
  if (tam > 0) {
    datos.resize(static_cast<size_t>(tam));
    f.seekg(0);
    f.read(datos.data(), tam);
    if (!f) falla("no se pudo leer", ruta, EIO);
  }
  return datos;
}

std::string sin_bom(std::string t) {
  if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
  return t;
}

void escribe(const fs::path& ruta, std::string_view bytes) {
  comprueba_escritura(ruta);
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) falla("no se pudo crear", ruta, errno);
  escribe_fd(fd, bytes, ruta);
  if (::close(fd) != 0) falla("no se pudo cerrar", ruta, errno);
}

void escribe_atomico(const fs::path& ruta, std::string_view bytes) {
  fs::path tmp = ruta;
  tmp += ".tmp";
  comprueba_escritura(tmp);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) falla("no se pudo crear", tmp, errno);
  escribe_fd(fd, bytes, tmp);
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    falla("no se pudo guardar en disco", tmp, e);
  }
  if (::close(fd) != 0) falla("no se pudo cerrar", tmp, errno);
  renombra(tmp, ruta);
}

fs::path temporal(std::string_view extension) {
  static std::mutex m;
  static std::mt19937_64 azar{std::random_device{}()};
  fs::path dir = fs::temp_directory_path();
  for (int intento = 0; intento < 100; ++intento) {
    unsigned long long n;
    {
      std::lock_guard<std::mutex> l(m);
      n = azar();
    }
    char nombre[64];
    snprintf(nombre, sizeof nombre, "quillora-%016llx", n);
    fs::path p = dir / (std::string(nombre) + std::string(extension));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) falla("no se pudo crear un fichero temporal", p, errno);
  }
  falla("no se pudo crear un fichero temporal", dir, EEXIST);
}

Cerrojo::Cerrojo(const fs::path& ruta) {
  fd_ = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) falla("no se pudo abrir el cerrojo", ruta, errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    falla("no se pudo tomar el cerrojo", ruta, e);
  }
}

Cerrojo::~Cerrojo() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace nucleo::ficheros
