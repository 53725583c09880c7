#pragma once
// Support for the tests and the benchmark of quillora-servidor: the server as a child process,
// a private PostgreSQL cluster, and simulated installations. Everything on 127.0.0.1 or on a
// Unix socket inside a private folder.
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/util.hpp"

extern char** environ;

namespace prueba {

namespace fs = std::filesystem;

// A program run as a child, its standard error collected as it comes (so that it never blocks
// on a full pipe) and searchable.
class Proceso {
 public:
  explicit Proceso(const std::vector<std::string>& args) {
    int tubo[2];
    if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acc;
    posix_spawn_file_actions_init(&acc);
    posix_spawn_file_actions_addopen(&acc, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acc, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&acc, tubo[1], 2);
    posix_spawn_file_actions_addclose(&acc, tubo[0]);
    int r = posix_spawn(&pid_, argv[0], &acc, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acc);
    ::close(tubo[1]);
    if (r != 0) {
      ::close(tubo[0]);
      throw std::runtime_error("no se pudo lanzar " + args[0]);
    }
    lector_ = std::thread([this, fd = tubo[0]] {
      char buf[4096];
      for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> l(m_);
        salida_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
      std::lock_guard<std::mutex> l(m_);
      cerrada_ = true;
      cv_.notify_all();
    });
  }
  ~Proceso() {
    if (pid_ > 0 && !esperado_) {
      ::kill(pid_, SIGKILL);
      espera();
    }
    if (lector_.joinable()) lector_.join();
  }
  Proceso(const Proceso&) = delete;
  Proceso& operator=(const Proceso&) = delete;

  // Waits until standard error holds `texto` (true) or closes without it or the time runs out.
  bool espera_texto(const std::string& texto, std::chrono::seconds limite = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, limite, [&] { return salida_.find(texto) != std::string::npos || cerrada_; }) &&
           salida_.find(texto) != std::string::npos;
  }
  std::string salida() {
    std::lock_guard<std::mutex> l(m_);
    return salida_;
  }
  void senal(int s) { ::kill(pid_, s); }
  pid_t pid() const { return pid_; }
  // The exit status: the code, or 128 + the signal that ended it.
  int espera() {
    if (!esperado_) {
      int st = 0;
      ::waitpid(pid_, &st, 0);
      estado_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      esperado_ = true;
    }
    if (lector_.joinable()) lector_.join();
    return estado_;
  }

 private:
  pid_t pid_ = -1;
  bool esperado_ = false;
  int estado_ = -1;
  std::thread lector_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string salida_;
  bool cerrada_ = false;
};

// quillora-servidor servir on a free port of 127.0.0.1.
class ServidorHijo {
 public:
  ServidorHijo(const std::string& programa, const std::vector<std::string>& extra)
      : p_(argumentos(programa, extra)) {
    const std::string marca = "escucha en http://127.0.0.1:";
    if (!p_.espera_texto(marca)) throw std::runtime_error("quillora-servidor no arrancó: " + p_.salida());
    std::string s = p_.salida();
    puerto_ = std::stoi(s.substr(s.find(marca) + marca.size()));
  }
  int puerto() const { return puerto_; }
  Proceso& proceso() { return p_; }

 private:
  static std::vector<std::string> argumentos(const std::string& programa, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {programa, "servir", "--escucha", "127.0.0.1:0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  Proceso p_;
  int puerto_ = 0;
};

// A PostgreSQL cluster of its own in a temporary folder, listening only on a Unix socket in
// that folder, stopped and removed at the end. PostgreSQL refuses to run as root, so as root
// it runs as the user nobody, who owns the folder.
class Postgres {
 public:
  Postgres() {
    const fs::path bin = "/usr/lib/postgresql/15/bin";
    if (!fs::exists(bin / "initdb") || !fs::exists(bin / "pg_ctl")) {
      motivo_ = "no está instalado PostgreSQL 15 (" + bin.string() + ")";
      return;
    }
    char plantilla[] = "/tmp/quillora-pg-XXXXXX";
    if (!::mkdtemp(plantilla)) {
      motivo_ = "no se pudo crear la carpeta temporal";
      return;
    }
    raiz_ = plantilla;
    std::vector<std::string> como;
    if (::geteuid() == 0) {
      if (!util::hay_programa("runuser")) {
        motivo_ = "se corre como root y no hay runuser para arrancar PostgreSQL como otro usuario";
        return;
      }
      if (::chown(raiz_.c_str(), 65534, 65534) != 0) {
        motivo_ = "no se pudo dar la carpeta temporal al usuario nobody";
        return;
      }
      como = {"runuser", "-u", "nobody", "--"};
    }
    // Its messages go to the log as well, to say why when it fails.
    auto orden = [&](std::vector<std::string> a) {
      a.insert(a.begin(), como.begin(), como.end());
      a.insert(a.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
      return util::ejecuta(a, raiz_ / "orden.log");
    };
    if (orden({(bin / "initdb").string(), "-D", (raiz_ / "datos").string(), "-U", "postgres", "-A", "trust",
               "-E", "UTF8", "--locale=C", "--no-sync"}) != 0) {
      motivo_ = "initdb falló: " + util::lee_bytes(raiz_ / "orden.log");
      return;
    }
    como_ = como;
    bin_ = bin;
    if (!arranca()) {
      std::string log;
      try {
        log = util::lee_bytes(raiz_ / "servidor.log");
      } catch (...) {
      }
      motivo_ = "PostgreSQL no arrancó: " + log;
      return;
    }
    en_marcha_ = true;
  }
  ~Postgres() {
    if (en_marcha_) para();
    std::error_code ec;
    if (!raiz_.empty()) fs::remove_all(raiz_, ec);
  }
  // Stops the cluster at once, as a crash would; true when done.
  bool para() { return pg_ctl({"-m", "immediate", "-w", "stop"}) == 0; }
  // -w: pg_ctl returns once the server accepts connections.
  bool arranca() {
    return pg_ctl({"-l", (raiz_ / "servidor.log").string(), "-w", "-t", "60", "-o",
                   "-k " + raiz_.string() + " -c listen_addresses= -p 5432 -c max_connections=200", "start"}) == 0;
  }
  bool listo() const { return en_marcha_; }
  const std::string& motivo() const { return motivo_; }
  // What the cluster has logged so far.
  std::string registro() const {
    try {
      return util::lee_bytes(raiz_ / "servidor.log");
    } catch (...) {
      return {};
    }
  }
  // Connection text for a database of the cluster.
  std::string uri(const std::string& base = "postgres") const {
    return "host=" + raiz_.string() + " port=5432 user=postgres dbname=" + base;
  }

 private:
  int pg_ctl(const std::vector<std::string>& opciones) {
    std::vector<std::string> a = como_;
    a.push_back((bin_ / "pg_ctl").string());
    a.push_back("-D");
    a.push_back((raiz_ / "datos").string());
    a.insert(a.end(), opciones.begin(), opciones.end());
    return util::ejecuta(a);
  }

  fs::path raiz_, bin_;
  std::vector<std::string> como_;
  std::string motivo_;
  bool en_marcha_ = false;
};

// The private cluster of a test program, started on first use.
inline Postgres& cluster() {
  static Postgres pg;
  return pg;
}

// A new empty database of that cluster, named from `prefijo`; its connection text.
inline std::string base_nueva(const std::string& prefijo) {
  static std::atomic<int> n{0};
  const std::string nombre = prefijo + std::to_string(::getpid()) + "_" + std::to_string(++n);
  PGconn* c = PQconnectdb(cluster().uri().c_str());
  PGresult* r = PQexec(c, ("CREATE DATABASE " + nombre).c_str());
  const bool bien = PQresultStatus(r) == PGRES_COMMAND_OK;
  const std::string error = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!bien) throw std::runtime_error("CREATE DATABASE: " + error);
  return cluster().uri(nombre);
}

// A random installation identifier, as the program makes them.
inline std::string identificador(std::mt19937_64& azar) {
  static const char* HEX = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s.push_back(HEX[azar() & 15]);
  return s;
}

}  // namespace prueba
