#include "proveedor/diccionario.hpp"

#include <zlib.h>

#include "nucleo/error.hpp"

namespace proveedor {

std::string comprime(const std::string& datos) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw nucleo::Error("zlib");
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

std::shared_ptr<const Diccionario::Entrada> Diccionario::de(const std::string& marca) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = marcas_.find(marca);
  return it == marcas_.end() ? nullptr : it->second;
}

std::map<std::string, long long> Diccionario::versiones() const {
  std::lock_guard<std::mutex> l(m_);
  std::map<std::string, long long> v;
  for (const auto& [marca, e] : marcas_) v[marca] = e->version;
  return v;
}

void Diccionario::refresca() {
  std::lock_guard<std::mutex> uno(refresco_);
  auto vigentes = almacen_.vigentes();
  std::map<std::string, std::shared_ptr<const Entrada>> nuevas;
  {
    std::lock_guard<std::mutex> l(m_);
    for (const auto& [marca, version] : vigentes) {
      auto it = marcas_.find(marca);
      if (it != marcas_.end() && it->second->version == version) nuevas[marca] = it->second;
    }
  }
  for (const auto& [marca, version] : vigentes) {
    if (nuevas.count(marca)) continue;
    auto p = almacen_.paquete(marca, version);
    if (!p) continue;  // withdrawn in between: the next reading finds the one that replaced it
    auto e = std::make_shared<Entrada>();
    e->version = p->version;
    e->gzip = std::make_shared<const std::string>(comprime(p->respuesta));
    e->respuesta = std::make_shared<const std::string>(std::move(p->respuesta));
    // Weak: the plain and the compressed bytes are the same package.
    e->etiqueta = "W/\"" + marca + "-" + std::to_string(p->version) + "\"";
    metricas_.carga_diccionario();
    nuevas[marca] = std::move(e);
  }
  std::lock_guard<std::mutex> l(m_);
  marcas_.swap(nuevas);
}

void Diccionario::bucle() {
  bool fallando = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(espera_m_);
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
