/*
 * Gathers reports from many request threads into batches written by one thread. guarda queues a
 * report with a promise and blocks on its future; bucle moves up to lote_ requests out under m_
 * and calls escribe without the lock, so reports arriving during a commit queue up for the next
 * batch. escribe settles each promise with a value or an exception.
 */
#include "proveedor/escritor.hpp"

#include <chrono>
#include <vector>

#include "nucleo/error.hpp"

namespace proveedor {

// A batch size of 0 becomes 1, or bucle would take nothing and spin. hilo_ must stay the last
// member declared, because its thread uses the others at once.
Escritor::Escritor(Almacen& almacen, std::size_t lote, Metricas* metricas, Sonda* sonda)
    : almacen_(almacen), lote_(lote ? lote : 1), metricas_(metricas), sonda_(sonda), hilo_([this] { bucle(); }) {}

Escritor::~Escritor() {
  {
    std::lock_guard<std::mutex> l(m_);
    // From here guarda refuses new reports, so the queue only shrinks and the join ends once it is
    // empty.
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
    // Taken under the lock: once it is released, the writer may already have moved this request
    // out.
    f = cola_.back().respuesta.get_future();
    if (metricas_) metricas_->cola(static_cast<long long>(cola_.size()));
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
      if (metricas_) metricas_->cola(static_cast<long long>(cola_.size()));
    }
    escribe(lote);
  }
}

void Escritor::escribe(std::vector<Pedido>& lote) {
  auto guarda = [&](const std::vector<Recibido>& informes) {
    auto t0 = std::chrono::steady_clock::now();
    auto altas = almacen_.guarda(informes);
    if (sonda_) sonda_->bien();
    if (metricas_) {
      metricas_->commit(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      long long n = 0;
      // Counts only the newly stored reports: flags true, false, true add 2.
      for (bool a : altas) n += a;
      metricas_->informes_guardados(n);
    }
    return altas;
  };
  std::vector<Recibido> informes;
  informes.reserve(lote.size());
  for (auto& p : lote) informes.push_back(p.recibido);
  try {
    auto altas = guarda(informes);
    for (size_t i = 0; i < lote.size(); ++i) lote[i].respuesta.set_value(altas[i] ? Alta::guardado : Alta::repetido);
    return;
  } catch (const ErrorDeLote&) {
    // A lone report already has its final error; a larger batch goes on to the loop below. The
    // probe isn't told, since the content was refused.
    if (lote.size() == 1) {
      lote[0].respuesta.set_exception(std::current_exception());
      return;
    }
  } catch (const std::exception& e) {
    if (sonda_) sonda_->fallo(e.what());
    // The store is down or busy: trying each report would only wait as long again for each.
    for (auto& p : lote) p.respuesta.set_exception(std::current_exception());
    return;
  } catch (...) {
    for (auto& p : lote) p.respuesta.set_exception(std::current_exception());
    return;
  }
  // Each on its own: a report the store cannot take gets its error, the others their answer.
  for (size_t i = 0; i < lote.size(); ++i) {
    try {
      // If the second of three is refused, only its future throws; the first and third get their
      // values.
      auto altas = guarda({informes[i]});
      lote[i].respuesta.set_value(altas[0] ? Alta::guardado : Alta::repetido);
    } catch (...) {
      lote[i].respuesta.set_exception(std::current_exception());
    }
  }
}

}  // namespace proveedor
