/*
 * Answers dictionary requests from a map in memory and replaces that map whole after each reading
 * of the store. The constructor, then the thread in bucle, call refresca, which builds the new map
 * without holding m_ and takes that mutex only to copy pointers and to swap. elige and versiones
 * read under the same mutex. Entries are const and held by shared pointer, so an answer being sent
 * keeps its entry alive after a swap drops it.
 */
#include "proveedor/diccionario.hpp"

#include <zlib.h>

#include <algorithm>

#include "nucleo/error.hpp"

namespace proveedor {

std::string comprime(const std::string& datos) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw nucleo::Error("zlib");
  // deflateBound is the upper limit for this input, so one deflate call with Z_FINISH is enough;
  // total_out then trims the excess.
  std::string sal(deflateBound(&z, datos.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(sal.data());
  z.avail_out = static_cast<uInt>(sal.size());
  int r = deflate(&z, Z_FINISH);
  sal.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw nucleo::Error("No se pudo comprimir el diccionario.");
  return sal;
}

Diccionario::Diccionario(Almacen& almacen, Metricas& metricas, registro::Registro& registro,
                         std::chrono::milliseconds intervalo)
    : almacen_(almacen), metricas_(metricas), registro_(registro), intervalo_(intervalo) {
  // Runs before the thread exists: if it throws, there is no thread to join.
  refresca();
  hilo_ = std::thread([this] { bucle(); });
}

Diccionario::~Diccionario() {
  {
    std::lock_guard<std::mutex> l(espera_m_);
    fin_ = true;
  }
  espera_.notify_all();
  hilo_.join();
}

Diccionario::Eleccion Diccionario::elige(const std::string& marca, std::optional<int> grupo, long long desde) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = marcas_.find(marca);
  if (it == marcas_.end()) return {};
  const Marca& m = it->second;
  Eleccion e{m.completa};
  if (grupo) {
    // The first share above the bucket wins. With version 9 at share 10 and version 8 at share 50,
    // bucket 5 gets 9 and bucket 30 gets 8.
    for (const auto& [parte, entrada] : m.escalonadas)
      if (*grupo < parte) {
        e.entrada = entrada;
        break;
      }
  }
  const long long servida = e.entrada ? e.entrada->version : 0;
  if (desde > servida)
    for (const auto& [parte, entrada] : m.escalonadas)
      if (entrada->version == desde) e.conserva = true;
  return e;
}

std::map<std::string, long long> Diccionario::versiones() const {
  std::lock_guard<std::mutex> l(m_);
  std::map<std::string, long long> v;
  for (const auto& [marca, m] : marcas_)
    if (m.completa) v[marca] = m.completa->version;
  return v;
}

void Diccionario::refresca() {
  // Without this, a slower, older reading could be swapped in over a newer one.
  std::lock_guard<std::mutex> uno(refresco_);
  auto en_servicio = almacen_.en_servicio();
  // The entries already held, by brand and version: a wider share reuses its entry.
  std::map<std::pair<std::string, long long>, std::shared_ptr<const Entrada>> tenidas;
  {
    std::lock_guard<std::mutex> l(m_);
    for (const auto& [marca, m] : marcas_) {
      if (m.completa) tenidas[{marca, m.completa->version}] = m.completa;
      for (const auto& [parte, e] : m.escalonadas) tenidas[{marca, e->version}] = e;
    }
  }
  auto entrada = [&](const std::string& marca, long long version) -> std::shared_ptr<const Entrada> {
    // Reuse goes by version number alone, so a package changed under a version already held would
    // not be noticed.
    if (auto it = tenidas.find({marca, version}); it != tenidas.end()) return it->second;
    auto p = almacen_.paquete(marca, version);
    if (!p) return nullptr;  // withdrawn in between: the next reading finds what replaced it
    auto e = std::make_shared<Entrada>();
    e->version = p->version;
    // Must come before the move below, which takes the text away.
    e->gzip = std::make_shared<const std::string>(comprime(p->respuesta));
    e->respuesta = std::make_shared<const std::string>(std::move(p->respuesta));
    // Weak: the plain and the compressed bytes are the same package.
    e->etiqueta = "W/\"" + marca + "-" + std::to_string(p->version) + "\"";
    metricas_.carga_diccionario();
    return e;
  };
  std::map<std::string, Marca> nuevas;
  for (const auto& [marca, versiones] : en_servicio) {
    // 0 means that no version is served to all, so real versions must be above it.
    long long completa = 0;
    for (const auto& v : versiones)
      if (v.parte >= PARTE_COMPLETA) completa = std::max(completa, v.version);
    Marca m;
    if (completa) m.completa = entrada(marca, completa);
    // The reverse walk gives the newest first, as elige needs, provided the store lists versions
    // in ascending order. With 5 and 7 complete and 6 and 8 partial, completa is 7 and only 8 is
    // kept here.
    for (auto v = versiones.rbegin(); v != versiones.rend(); ++v)
      if (v->version > completa && v->parte < PARTE_COMPLETA)
        if (auto e = entrada(marca, v->version)) m.escalonadas.emplace_back(v->parte, std::move(e));
    if (m.completa || !m.escalonadas.empty()) nuevas[marca] = std::move(m);
  }
  std::lock_guard<std::mutex> l(m_);
  // The lock is released before `nuevas`, now holding the old map, is destroyed, so readers don't
  // wait for that.
  marcas_.swap(nuevas);
}

void Diccionario::bucle() {
  bool fallando = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(espera_m_);
      // True means stop; false means the interval has passed.
      if (espera_.wait_for(l, intervalo_, [&] { return fin_; })) return;
    }
    try {
      refresca();
      if (fallando) registro_.info("el diccionario vuelve a leerse de la base");
      fallando = false;
    } catch (const std::exception& e) {
      // Once per outage: the dictionary keeps being served as it was.
      if (!fallando) registro_.error(std::string("no se pudo leer la base para el diccionario: ") + e.what());
      fallando = true;
    }
  }
}

}  // namespace proveedor
