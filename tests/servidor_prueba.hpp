#pragma once
// Loopback servers for the network tests: a real HTTP(S) server on 127.0.0.1 and raw sockets
// that misbehave on purpose. Nothing here listens on any other address.
#include <httplib.h>  // also the system's socket headers, and socket_t
#include <openssl/evp.h>
#include <openssl/x509.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "fixtures/util.hpp"
#include "nucleo/plataforma/ficheros.hpp"

namespace prueba {

namespace fs = std::filesystem;

#ifdef _WIN32
inline void cierra(socket_t s) { ::closesocket(s); }
inline void corta(socket_t s) { ::shutdown(s, SD_BOTH); }
inline constexpr int SIN_SENAL = 0;
#else
inline void cierra(socket_t s) { ::close(s); }
inline void corta(socket_t s) { ::shutdown(s, SHUT_RDWR); }
inline constexpr int SIN_SENAL = MSG_NOSIGNAL;
#endif

// A self-signed certificate for 127.0.0.1, made in memory.
struct Autofirmado {
  EVP_PKEY* clave = nullptr;
  X509* cert = nullptr;
  Autofirmado() {
    clave = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, clave);
    X509_NAME* nombre = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(nombre, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, nombre);
    X509_sign(cert, clave, EVP_sha256());
  }
  ~Autofirmado() {
    X509_free(cert);
    EVP_PKEY_free(clave);
  }
};

// httplib server on 127.0.0.1 and a free port; handlers are added to `http` before `arranca`.
class Servidor {
 public:
  Servidor() : http_(std::make_unique<httplib::Server>()) {}
  explicit Servidor(const Autofirmado& a) : http_(std::make_unique<httplib::SSLServer>(a.cert, a.clave)) {}
  ~Servidor() {
    http_->stop();
    if (hilo_.joinable()) hilo_.join();
  }
  httplib::Server& http() { return *http_; }
  // Starts serving; the socket already listens when this returns. It returns only once the
  // server's loop runs (or has already ended): before that, httplib's stop() does nothing and
  // the destructor's join would wait for ever.
  void arranca() {
    puerto_ = http_->bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] {
      http_->listen_after_bind();
      acabado_ = true;
    });
    while (!http_->is_running() && !acabado_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int puerto() const { return puerto_; }
  std::string base(const char* esquema = "http") const {
    return std::string(esquema) + "://127.0.0.1:" + std::to_string(puerto_);
  }

 private:
  std::unique_ptr<httplib::Server> http_;
  std::thread hilo_;
  std::atomic<bool> acabado_{false};
  int puerto_ = 0;
};

// A listening socket on 127.0.0.1. The kernel completes the handshake, so a client connects;
// with `respuesta` empty nobody ever answers, otherwise each connection gets those bytes and
// is closed.
class Socket {
 public:
  explicit Socket(std::string respuesta = {}) : respuesta_(std::move(respuesta)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    ::listen(fd_, 8);
    socklen_t n = sizeof dir;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &n);
    puerto_ = ntohs(dir.sin_port);
    if (!respuesta_.empty()) hilo_ = std::thread([this] { atiende(); });
  }
  ~Socket() {
    fin_ = true;
    corta(fd_);
#ifdef _WIN32
    cierra(fd_);  // Winsock wakes a blocked accept only by closing
    if (hilo_.joinable()) hilo_.join();
#else
    // shutdown makes accept fail now and from then on, even one not yet called; the number is
    // closed only after the thread is done with it, so it cannot be another file's by then.
    if (hilo_.joinable()) hilo_.join();
    cierra(fd_);
#endif
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  int puerto() const { return puerto_; }

 private:
  void atiende() {
    while (!fin_) {
      socket_t c = ::accept(fd_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      char buf[4096];
      std::string pedido;
      while (pedido.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        pedido.append(buf, static_cast<size_t>(n));
      }
      ::send(c, respuesta_.data(), static_cast<int>(respuesta_.size()), SIN_SENAL);
      cierra(c);
    }
  }
  socket_t fd_ = INVALID_SOCKET;
  int puerto_ = 0;
  std::string respuesta_;
  std::atomic<bool> fin_{false};
  std::thread hilo_;
};

// A port on 127.0.0.1 where nothing listens.
inline int puerto_cerrado() {
  socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
  socklen_t n = sizeof dir;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&dir), &n);
  cierra(fd);
  return ntohs(dir.sin_port);
}

// A fresh data folder for one test: XDG_CONFIG_HOME points at a new temporary folder and
// APPDATA is unset; both are put back and the folder removed at the end.
class CarpetaDatos {
 public:
  CarpetaDatos() {
    std::random_device rd;
    raiz_ = fs::temp_directory_path() / ("quillora-prueba-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(raiz_);
    guarda("XDG_CONFIG_HOME", xdg_);
    guarda("APPDATA", appdata_);
    util::pon_entorno("XDG_CONFIG_HOME", nucleo::ficheros::texto_de(raiz_));
    util::quita_entorno("APPDATA");
  }
  ~CarpetaDatos() {
    repone("XDG_CONFIG_HOME", xdg_);
    repone("APPDATA", appdata_);
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }
  fs::path datos() const { return raiz_ / "Quillora"; }

 private:
  static void guarda(const char* var, std::unique_ptr<std::string>& v) {
    if (const char* s = std::getenv(var)) v = std::make_unique<std::string>(s);
  }
  static void repone(const char* var, const std::unique_ptr<std::string>& v) {
    if (v) util::pon_entorno(var, *v);
    else util::quita_entorno(var);
  }
  fs::path raiz_;
  std::unique_ptr<std::string> xdg_, appdata_;
};

}  // namespace prueba

#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/ficheros.hpp"

namespace prueba {

// Points config.json's `servidor` at `base`.
inline void apunta_a(const std::string& base) {
  nucleo::Json cfg = nucleo::ajustes::carga_config();
  cfg["servidor"] = base;
  nucleo::ajustes::guarda_config(cfg);
}

// The bytes of a file, or "<no existe>".
inline std::string contenido(const fs::path& ruta) {
  std::error_code ec;
  if (!fs::exists(ruta, ec)) return "<no existe>";
  return nucleo::ficheros::lee(ruta);
}

}  // namespace prueba
