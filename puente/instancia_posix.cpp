// A Unix socket in the user's private folder (in the runtime folder, or the fallback under /tmp), and
// an advisory lock beside it that the running instance holds until it ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "nucleo/plataforma/ficheros.hpp"
#include "puente/instancia.hpp"

namespace puente::instancia {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void falla(const char* que) { throw std::system_error(errno, std::generic_category(), que); }

sockaddr_un direccion(const fs::path& ruta) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string s = ruta.string();
  if (s.size() >= sizeof a.sun_path) {
    errno = ENAMETOOLONG;
    falla("socket");
  }
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descriptor& operator=(Descriptor&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void pon_plazo(int fd, std::chrono::milliseconds plazo) {
  timeval tv{};
  tv.tv_sec = plazo.count() / 1000;
  tv.tv_usec = (plazo.count() % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool envia_todo(int fd, const std::string& s) {
  for (size_t hecho = 0; hecho < s.size();) {
    ssize_t n = send(fd, s.data() + hecho, s.size() - hecho, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += size_t(n);
  }
  return true;
}

// One line, at most MENSAJE_MAXIMO bytes; empty when the peer sends nothing sound.
std::string lee_linea(int fd) {
  std::string s;
  char buf[4096];
  while (s.size() <= MENSAJE_MAXIMO) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, size_t(n));
    auto fin = s.find('\n');
    if (fin != std::string::npos) return s.substr(0, fin + 1);
  }
  return {};
}

class CanalPosix final : public Canal {
 public:
  CanalPosix(Descriptor cerrojo, fs::path socket, Descriptor escucha, AlLlegar al_llegar)
      : cerrojo_(std::move(cerrojo)), socket_(std::move(socket)), escucha_(std::move(escucha)),
        al_llegar_(std::move(al_llegar)) {
    hilo_ = std::thread([this] { atiende(); });
  }
  ~CanalPosix() override {
    shutdown(escucha_.get(), SHUT_RDWR);
    hilo_.join();
    unlink(socket_.c_str());
  }

 private:
  void atiende() {
    for (;;) {
      int c = accept4(escucha_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      Descriptor conexion(c);
      // The folder already keeps others out; the peer's own word confirms it.
      ucred quien{};
      socklen_t n = sizeof quien;
      if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &quien, &n) != 0 || quien.uid != geteuid()) continue;
      pon_plazo(c, 5s);
      auto aviso = lee_mensaje(lee_linea(c));
      if (!aviso) continue;
      try {
        al_llegar_(*aviso);
      } catch (...) {
        // A start that could not be answered must not end the channel.
      }
      envia_todo(c, RECIBIDO);
    }
  }

  Descriptor cerrojo_;
  fs::path socket_;
  Descriptor escucha_;
  AlLlegar al_llegar_;
  std::thread hilo_;
};

// Hands the message to the instance that holds the lock; it may still be starting, so a
// refused connection is tried again for a while.
bool entrega(const fs::path& socket, const std::string& m) {
  const sockaddr_un a = direccion(socket);
  const auto fin = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return false;
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      pon_plazo(s.get(), 10s);
      if (!envia_todo(s.get(), m)) return false;
      return lee_linea(s.get()) == RECIBIDO;
    }
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

Arranque arranca(const std::optional<std::string>& ruta, AlLlegar al_llegar) {
  Arranque r;
  try {
    // The folder checks of the start page's too: only this user may enter it or rename it.
    const fs::path c = nucleo::ficheros::carpeta_privada();
    const std::string n = nombre();
    const fs::path socket = c / (n + ".socket");
    direccion(socket);  // refuses a name too long before anything is taken
    Descriptor cerrojo(open((c / (n + ".cerrojo")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (cerrojo.get() < 0) falla("open");
    if (flock(cerrojo.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) falla("flock");
      // Another instance lives. When it does not answer, this start runs alone.
      r.entregado = entrega(socket, mensaje(ruta));
      return r;
    }
    // The lock is ours: whatever socket is there was left by an instance that ended.
    if (unlink(socket.c_str()) != 0 && errno != ENOENT) falla("unlink");
    Descriptor escucha(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (escucha.get() < 0) falla("socket");
    const sockaddr_un a = direccion(socket);
    if (bind(escucha.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) falla("bind");
    if (listen(escucha.get(), 16) != 0) falla("listen");
    r.canal = std::make_unique<CanalPosix>(std::move(cerrojo), socket, std::move(escucha), std::move(al_llegar));
  } catch (...) {
    // No channel: this start runs alone.
  }
  return r;
}

}  // namespace puente::instancia
