// The store as the server holds it: opened again and again, with a growing wait, until the
// database answers, and meanwhile serving the dictionary from copies kept on disk.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/json.hpp"
#include "proveedor/almacen.hpp"

namespace proveedor {

namespace {

using nucleo::Error;
namespace fs = std::filesystem;

// Writes two lowercase hex digits per byte, high half first, so "az" gives "617a". Whatever bytes
// a marca holds, even a slash or dots, the result is plain characters for a file name, and
// different inputs give different names.
std::string hex(const std::string& s) {
  static const char* H = "0123456789abcdef";
  std::string r;
  // Unsigned, because a byte such as 0xC3 would be negative where char is signed, and the shift
  // would index before the table.
  for (unsigned char c : s) {
    r += H[c >> 4];
    r += H[c & 15];
  }
  return r;
}

// dentro_ is filled at most once, by the constructor or by the retry thread, and is not replaced
// until destruction. That is why abierto() and real() can hand out a bare pointer or reference
// that outlives the lock.
class AlmacenConReintentos : public Almacen {
 public:
  AlmacenConReintentos(std::function<std::unique_ptr<Almacen>()> abridor, fs::path cache, registro::Registro& registro)
      : abridor_(std::move(abridor)), cache_(std::move(cache)), registro_(registro) {
    if (!cache_.empty()) {
      std::error_code ec;
      // With the error code a directory that cannot be created does not stop the start; the later
      // writes fail and are swallowed.
      fs::create_directories(cache_, ec);
    }
    try {
      // No lock yet: the retry thread does not exist, and if this succeeds it is never started.
      dentro_ = abridor_();
      return;
    } catch (const std::exception& e) {
      motivo_ = e.what();
    }
    registro_.error("arranco sin la base de datos (" + motivo_ +
                    "): sirvo los diccionarios guardados, contesto 503 a los informes y la vuelvo a abrir "
                    "cada poco");
    hilo_ = std::thread([this] { reintenta(); });
  }
  ~AlmacenConReintentos() override {
    {
      // Set under the mutex so that the thread cannot check fin_, miss the notification and sleep
      // out its whole wait.
      std::lock_guard<std::mutex> l(m_);
      fin_ = true;
    }
    cv_.notify_all();
    // An attempt to open already under way has to end before this returns.
    if (hilo_.joinable()) hilo_.join();
  }

  std::optional<long long> version_mas_nueva(const std::string& marca) override {
    return real().version_mas_nueva(marca);
  }
  std::map<std::string, long long> vigentes() override {
    // The query runs with m_ released. If the open store throws, the error goes to the caller: the
    // copy on disk replaces only a store not yet opened.
    if (Almacen* a = abierto()) {
      auto v = a->vigentes();
      guarda_vigentes(v);
      return v;
    }
    // Without the store, what was served last; nothing when no copy was kept.
    std::map<std::string, long long> v;
    if (cache_.empty()) return v;
    try {
      const auto j = nucleo::json::lee(nucleo::ficheros::lee(cache_ / "vigentes.json"));
      for (auto it = j.begin(); it != j.end(); ++it) v[it.key()] = it.value().get<long long>();
    } catch (const std::exception&) {
      // A bad value halfway through would leave part of the map; the answer is the whole copy or
      // nothing.
      v.clear();
    }
    return v;
  }
  std::optional<Publicado> paquete(const std::string& marca, long long version) override {
    if (Almacen* a = abierto()) {
      auto p = a->paquete(marca, version);
      if (p && !cache_.empty()) {
        const fs::path f = fichero(marca, version);
        std::error_code ec;
        // A copy already there is kept, not compared or rewritten. Only versions requested while
        // the store is open get one, so vigentes() may list a version that has no copy.
        if (!fs::exists(f, ec)) {
          try {
            nucleo::ficheros::escribe_atomico(f, p->respuesta);
          } catch (const std::exception&) {
            // A copy for an outage: not having it only means less to serve then.
          }
        }
      }
      return p;
    }
    if (cache_.empty()) return std::nullopt;
    try {
      return Publicado{version, nucleo::ficheros::lee(fichero(marca, version))};
    } catch (const std::exception&) {
      // During an outage, a missing copy looks the same to the caller as a version that does not
      // exist.
      return std::nullopt;
    }
  }
  // From here on nothing has a copy to fall back on: each call throws Error until the store opens.
  std::vector<Publicacion> historial(const std::string& marca) override { return real().historial(marca); }
  bool publica(const Paquete& p) override { return real().publica(p); }
  bool retira(const std::string& marca, long long version, const std::string& cuando) override {
    return real().retira(marca, version, cuando);
  }
  std::vector<bool> guarda(const std::vector<Recibido>& lote) override { return real().guarda(lote); }
  DatosInforme datos_informe(long long desde) override { return real().datos_informe(desde); }
  long long poda(long long antes) override { return real().poda(antes); }
  void copia(const fs::path& destino) override { real().copia(destino); }
  std::vector<std::string> palabras_publicadas() override { return real().palabras_publicadas(); }
  long long informes_de(const std::string& id) override { return real().informes_de(id); }
  int version_esquema() override { return real().version_esquema(); }
  void sonda(long long instante) override { real().sonda(instante); }
  bool devuelve_espacio() override { return real().devuelve_espacio(); }
  void compacta() override { real().compacta(); }

 private:
  Almacen* abierto() {
    std::lock_guard<std::mutex> l(m_);
    return dentro_.get();
  }
  // The real store, or the reason it is not there yet.
  Almacen& real() {
    std::lock_guard<std::mutex> l(m_);
    if (!dentro_) throw Error("la base de datos no responde todavía: " + motivo_);
    return *dentro_;
  }
  // Marca "ab" with version 3 gives "paquete-6162-3.json".
  fs::path fichero(const std::string& marca, long long version) const {
    return cache_ / ("paquete-" + hex(marca) + "-" + std::to_string(version) + ".json");
  }
  void guarda_vigentes(const std::map<std::string, long long>& v) {
    if (cache_.empty()) return;
    {
      std::lock_guard<std::mutex> l(m_);
      // Skips the disk write while the map equals the last one this object saved.
      if (v == escritos_) return;
    }
    nucleo::json::Json j = nucleo::json::Json::object();
    for (const auto& [marca, version] : v) j[marca] = version;
    try {
      nucleo::ficheros::escribe_atomico(cache_ / "vigentes.json", nucleo::json::escribe(j));
      std::lock_guard<std::mutex> l(m_);
      // Recorded only after the write succeeds, so a failed one is tried again at the next call.
      escritos_ = v;
    } catch (const std::exception&) {
    }
  }
  void reintenta() {
    auto espera = std::chrono::seconds(1);
    for (;;) {
      {
        std::unique_lock<std::mutex> l(m_);
        // Waits before the first attempt, since the constructor has just failed. The mutex is free
        // during the wait, and the predicate ignores spurious wakeups.
        if (cv_.wait_for(l, espera, [&] { return fin_; })) return;
      }
      try {
        // Opened outside the lock, so a slow attempt does not hold up requests.
        auto a = abridor_();
        {
          std::lock_guard<std::mutex> l(m_);
          dentro_ = std::move(a);
        }
        registro_.aviso("la base de datos ya responde");
        return;
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> l(m_);
        motivo_ = e.what();
      }
      // The waits run 1, 2, 4, 8, 16 and then 30 seconds, as 32 is capped.
      espera = std::min(espera * 2, std::chrono::seconds(30));
    }
  }

  std::function<std::unique_ptr<Almacen>()> abridor_;
  fs::path cache_;
  registro::Registro& registro_;
  // Guards fin_, dentro_, motivo_ and escritos_ once the thread is running.
  std::mutex m_;
  std::condition_variable cv_;
  bool fin_ = false;
  std::unique_ptr<Almacen> dentro_;
  std::string motivo_;
  std::map<std::string, long long> escritos_;
  std::thread hilo_;
};

}  // namespace

// A failed first open does not reach the caller as an exception. An empty cache path turns the
// copies off.
std::unique_ptr<Almacen> abre_con_reintentos(std::function<std::unique_ptr<Almacen>()> abridor,
                                             const std::filesystem::path& cache, registro::Registro& registro) {
  return std::make_unique<AlmacenConReintentos>(std::move(abridor), cache, registro);
}

}  // namespace proveedor
