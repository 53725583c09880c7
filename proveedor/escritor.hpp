#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "proveedor/almacen.hpp"
#include "proveedor/metricas.hpp"
#include "proveedor/sonda.hpp"

// The one thread that stores usage reports. Requests hand it their report and wait; it commits
// what has gathered in one transaction and only then answers them all, so many reports share
// one sync to disk and none is answered before it is stored. A batch whose content the store
// refuses is tried again report by report, so one bad report fails alone.
namespace proveedor {

class Escritor {
 public:
  enum class Alta { guardado, repetido };

  // `lote`: most reports per transaction (1 commits each on its own). `metricas` may be null;
  // `sonda`, when given, learns of each batch the store took or failed.
  Escritor(Almacen& almacen, std::size_t lote, Metricas* metricas = nullptr, Sonda* sonda = nullptr);
  ~Escritor();  // stores what is still waiting, then stops
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Blocks until the report is committed. Throws nucleo::Error when the database failed.
  Alta guarda(Recibido r);

 private:
  struct Pedido {
    Recibido recibido;
    std::promise<Alta> respuesta;
  };
  void bucle();
  // Stores the batch and answers each of its requests.
  void escribe(std::vector<Pedido>& lote);

  Almacen& almacen_;
  std::size_t lote_;
  Metricas* metricas_;
  Sonda* sonda_;
  std::mutex m_;
  std::condition_variable hay_;
  std::deque<Pedido> cola_;
  bool fin_ = false;
  std::thread hilo_;
};

}  // namespace proveedor
