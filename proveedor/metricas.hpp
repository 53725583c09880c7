#pragma once
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// What the server counts for its operator, read in the Prometheus text format. Every call is
// cheap and may come from any thread.
namespace proveedor {

// Counts of observations at or below each bound, their sum and their number (seconds).
class Histograma {
 public:
  static constexpr std::array<double, 14> LIMITES = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,   5,     10};
  void observa(double segundos);
  // The lines of this histogram: `nombre`_bucket{`etiquetas`,le=...}, _sum and _count.
  void escribe(std::string& s, const std::string& nombre, const std::string& etiquetas) const;

 private:
  std::array<long long, LIMITES.size()> cubos_{};
  long long cuenta_ = 0;
  double suma_ = 0;
};

class Metricas {
 public:
  // `ruta` is one of a fixed set named by the server, never the path the client sent.
  void peticion(const std::string& ruta, int estado, double segundos);
  void informes_guardados(long long n) { guardados_ += n; }
  void informe_rechazado_por_el_escritor() { escritor_503_ += 1; }
  void cola(long long n) { cola_ = n; }
  void commit(double segundos);
  void cache(bool acierto) { (acierto ? aciertos_ : fallos_) += 1; }
  void carga_diccionario() { cargas_ += 1; }

  // Everything, with the version served for each brand.
  std::string texto(const std::map<std::string, long long>& versiones) const;

 private:
  mutable std::mutex m_;
  std::map<std::pair<std::string, int>, long long> peticiones_;
  std::map<std::string, Histograma> duraciones_;
  Histograma commits_;
  std::atomic<long long> guardados_{0}, escritor_503_{0}, cola_{0}, aciertos_{0}, fallos_{0}, cargas_{0};
};

}  // namespace proveedor
