#include "proveedor/escritor.hpp"

#include <vector>

#include "nucleo/error.hpp"

namespace proveedor {

Escritor::Escritor(Almacen& almacen, std::size_t lote)
    : almacen_(almacen), lote_(lote ? lote : 1), hilo_([this] { bucle(); }) {}

Escritor::~Escritor() {
  {
    std::lock_guard<std::mutex> l(m_);
    fin_ = true;
  }
  hay_.notify_all();
  hilo_.join();
}

Escritor::Alta Escritor::guarda(Recibido r) {
  std::future<Alta> f;
  {
    std::lock_guard<std::mutex> l(m_);
    if (fin_) throw nucleo::Error("El servidor se está cerrando.");
    cola_.push_back({std::move(r), {}});
    f = cola_.back().respuesta.get_future();
  }
  hay_.notify_one();
  return f.get();
}

void Escritor::bucle() {
  for (;;) {
    std::vector<Pedido> lote;
    {
      std::unique_lock<std::mutex> l(m_);
      hay_.wait(l, [&] { return fin_ || !cola_.empty(); });
      if (cola_.empty()) return;  // only when fin_: nothing is left waiting
      while (!cola_.empty() && lote.size() < lote_) {
        lote.push_back(std::move(cola_.front()));
        cola_.pop_front();
      }
    }
    std::vector<Recibido> informes;
    informes.reserve(lote.size());
    for (auto& p : lote) informes.push_back(p.recibido);
    try {
      auto altas = almacen_.guarda(informes);
      for (size_t i = 0; i < lote.size(); ++i)
        lote[i].respuesta.set_value(altas[i] ? Alta::guardado : Alta::repetido);
    } catch (...) {
      for (auto& p : lote) p.respuesta.set_exception(std::current_exception());
    }
  }
}

}  // namespace proveedor
