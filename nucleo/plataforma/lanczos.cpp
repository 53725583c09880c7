#include "nucleo/plataforma/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "nucleo/error.hpp"

// Separable: the rows are resampled into a float buffer, then its columns into the result.
// Pixel centres sit at i + 0.5 on both grids, so the picture neither shifts nor loses its edges.
// When shrinking, the kernel is widened by the scale factor (every source pixel is weighed, no
// aliasing); when enlarging it keeps its natural width of three pixels each side. Pixels past an
// edge repeat the edge.
namespace nucleo::imagen {

namespace {

constexpr double LOBULOS = 3.0;

double lanczos(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= LOBULOS) return 0.0;
  const double px = std::numbers::pi * x;
  return LOBULOS * std::sin(px) * std::sin(px / LOBULOS) / (px * px);
}

// For each destination index: the first source index it reads and its weights, summing to 1.
struct Pesos {
  std::vector<int> primero;
  std::vector<int> cuantos;
  std::vector<float> peso;  // `ancho_ventana` per destination index
  int ancho_ventana = 0;
};

Pesos calcula(int origen, int destino) {
  const double escala = double(origen) / destino;
  const double estira = std::max(escala, 1.0);
  const double alcance = LOBULOS * estira;
  Pesos p;
  p.ancho_ventana = static_cast<int>(std::ceil(2 * alcance)) + 3;
  p.primero.resize(destino);
  p.cuantos.resize(destino);
  p.peso.assign(size_t(destino) * p.ancho_ventana, 0.f);
  std::vector<double> w;
  for (int i = 0; i < destino; ++i) {
    const double centro = (i + 0.5) * escala;
    const int desde = static_cast<int>(std::floor(centro - alcance));
    const int hasta = static_cast<int>(std::ceil(centro + alcance));
    const int lo = std::clamp(desde, 0, origen - 1), hi = std::clamp(hasta, 0, origen - 1);
    w.assign(size_t(hi - lo + 1), 0.0);
    double suma = 0;
    for (int j = desde; j <= hasta; ++j) {
      const double v = lanczos((j + 0.5 - centro) / estira);
      if (v == 0.0) continue;
      w[size_t(std::clamp(j, 0, origen - 1) - lo)] += v;
      suma += v;
    }
    // Trim zero weights at both ends so that the window fits.
    int a = 0, b = hi - lo;
    while (a < b && w[size_t(a)] == 0.0) ++a;
    while (b > a && w[size_t(b)] == 0.0) --b;
    p.primero[i] = lo + a;
    p.cuantos[i] = b - a + 1;
    for (int k = a; k <= b; ++k) p.peso[size_t(i) * p.ancho_ventana + (k - a)] = float(w[size_t(k)] / suma);
  }
  return p;
}

}  // namespace

std::vector<uint8_t> lanczos3(const std::vector<uint8_t>& pixeles, int ancho, int alto, int canales, int nuevo_ancho,
                              int nuevo_alto) {
  if (ancho < 1 || alto < 1 || nuevo_ancho < 1 || nuevo_alto < 1 || canales < 1 ||
      pixeles.size() != size_t(ancho) * alto * canales)
    throw Error("tamaño de imagen no válido");
  const Pesos ph = calcula(ancho, nuevo_ancho), pv = calcula(alto, nuevo_alto);
  const size_t c = size_t(canales);

  std::vector<float> filas(size_t(nuevo_ancho) * alto * c);
  for (int y = 0; y < alto; ++y) {
    const uint8_t* fila = pixeles.data() + size_t(y) * ancho * c;
    float* sal = filas.data() + size_t(y) * nuevo_ancho * c;
    for (int x = 0; x < nuevo_ancho; ++x) {
      const float* w = ph.peso.data() + size_t(x) * ph.ancho_ventana;
      const uint8_t* s = fila + size_t(ph.primero[x]) * c;
      for (size_t k = 0; k < c; ++k) {
        float v = 0;
        for (int t = 0; t < ph.cuantos[x]; ++t) v += w[t] * s[size_t(t) * c + k];
        sal[size_t(x) * c + k] = v;
      }
    }
  }

  std::vector<uint8_t> res(size_t(nuevo_ancho) * nuevo_alto * c);
  const size_t paso = size_t(nuevo_ancho) * c;
  std::vector<float> acum(paso);
  for (int y = 0; y < nuevo_alto; ++y) {
    std::fill(acum.begin(), acum.end(), 0.f);
    const float* w = pv.peso.data() + size_t(y) * pv.ancho_ventana;
    for (int t = 0; t < pv.cuantos[y]; ++t) {
      const float* fila = filas.data() + size_t(pv.primero[y] + t) * paso;
      const float wt = w[t];
      for (size_t i = 0; i < paso; ++i) acum[i] += wt * fila[i];
    }
    uint8_t* sal = res.data() + size_t(y) * paso;
    for (size_t i = 0; i < paso; ++i) sal[i] = static_cast<uint8_t>(std::clamp(std::lround(acum[i]), 0L, 255L));
  }
  return res;
}

}  // namespace nucleo::imagen
