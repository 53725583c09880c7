/*
 * Counts requests, commits and dictionary traffic, and renders the totals as Prometheus text on
 * demand. Requests and commits go through Metricas into maps and Histograma objects guarded by m_,
 * since Histograma has no lock of its own; the plain counters are atomics and bypass that lock.
 * texto writes the guarded state first, then the atomics, then the versions its caller passes in.
 * A reading resets nothing.
 */
#include "proveedor/metricas.hpp"

#include <cstdio>

namespace proveedor {

namespace {

std::string numero(double v) {
  char b[32];
  // 17 significant digits let a finite double be read back exactly, so 0.1 is written
  // 0.10000000000000001. The longest such text is 24 characters, which fits in b.
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// A label value with \, " and line breaks escaped as the format asks.
std::string etiqueta(const std::string& v) {
  std::string r;
  for (char c : v) {
    if (c == '\\' || c == '"') r += '\\';
    // A raw line break would end the sample in the middle of its label, so it becomes a backslash
    // and an n.
    if (c == '\n') {
      r += "\\n";
      continue;
    }
    r += c;
  }
  return r;
}

void cabecera(std::string& s, const char* nombre, const char* tipo, const char* ayuda) {
  s += std::string("# HELP ") + nombre + " " + ayuda + "\n# TYPE " + nombre + " " + tipo + "\n";
}

void valor(std::string& s, const char* nombre, const char* tipo, const char* ayuda, long long v) {
  cabecera(s, nombre, tipo, ayuda);
  s += std::string(nombre) + " " + std::to_string(v) + "\n";
}

}  // namespace

void Histograma::observa(double segundos) {
  // Buckets are cumulative: 0.003 s adds one to the 0.005 bucket and to the ten above it. A 20 s
  // observation enters none of them and shows up only in cuenta_, which escribe prints as the +Inf
  // bucket.
  for (size_t i = 0; i < LIMITES.size(); ++i)
    if (segundos <= LIMITES[i]) ++cubos_[i];
  ++cuenta_;
  suma_ += segundos;
}

void Histograma::escribe(std::string& s, const std::string& nombre, const std::string& etiquetas) const {
  // The le label follows the caller's labels, so the comma is needed only when there are some.
  // They must arrive already escaped.
  const std::string antes = etiquetas.empty() ? "{" : "{" + etiquetas + ",";
  for (size_t i = 0; i < LIMITES.size(); ++i)
    s += nombre + "_bucket" + antes + "le=\"" + numero(LIMITES[i]) + "\"} " + std::to_string(cubos_[i]) + "\n";
  s += nombre + "_bucket" + antes + "le=\"+Inf\"} " + std::to_string(cuenta_) + "\n";
  const std::string llaves = etiquetas.empty() ? "" : "{" + etiquetas + "}";
  s += nombre + "_sum" + llaves + " " + numero(suma_) + "\n";
  s += nombre + "_count" + llaves + " " + std::to_string(cuenta_) + "\n";
}

void Metricas::peticion(const std::string& ruta, int estado, double segundos) {
  std::lock_guard<std::mutex> l(m_);
  // A pair or route seen for the first time starts from zero here, so its series is absent from
  // the text until its first request.
  ++peticiones_[{ruta, estado}];
  duraciones_[ruta].observa(segundos);
}

void Metricas::commit(double segundos) {
  std::lock_guard<std::mutex> l(m_);
  commits_.observa(segundos);
}

std::string Metricas::texto(const std::map<std::string, long long>& versiones) const {
  std::string s;
  {
    // Holds back peticion and commit while the maps are walked. The atomics are read after it is
    // released, so they may be slightly newer than the histograms.
    std::lock_guard<std::mutex> l(m_);
    cabecera(s, "quillora_peticiones_total", "counter", "Peticiones atendidas, por ruta y estado.");
    for (const auto& [clave, n] : peticiones_)
      s += "quillora_peticiones_total{ruta=\"" + etiqueta(clave.first) + "\",estado=\"" +
           std::to_string(clave.second) + "\"} " + std::to_string(n) + "\n";
    cabecera(s, "quillora_peticion_segundos", "histogram", "Tiempo de cada petición, por ruta.");
    for (const auto& [ruta, h] : duraciones_)
      h.escribe(s, "quillora_peticion_segundos", "ruta=\"" + etiqueta(ruta) + "\"");
    cabecera(s, "quillora_escritor_commit_segundos", "histogram", "Tiempo de cada transacción del escritor.");
    commits_.escribe(s, "quillora_escritor_commit_segundos", "");
  }
  valor(s, "quillora_informes_guardados_total", "counter", "Informes de uso guardados.", guardados_);
  valor(s, "quillora_escritor_503_total", "counter", "Informes contestados con 503 porque la base falló.",
        escritor_503_);
  valor(s, "quillora_escritor_cola", "gauge", "Informes que esperan al escritor.", cola_);
  valor(s, "quillora_diccionario_aciertos_total", "counter", "Peticiones del diccionario servidas de la caché.",
        aciertos_);
  valor(s, "quillora_diccionario_fallos_total", "counter",
        "Peticiones del diccionario de una marca que no está en la caché (404).", fallos_);
  valor(s, "quillora_diccionario_cargas_total", "counter", "Paquetes leídos de la base y comprimidos.", cargas_);
  cabecera(s, "quillora_version_publicada", "gauge", "Versión que se sirve de cada marca.");
  for (const auto& [marca, v] : versiones)
    s += "quillora_version_publicada{marca=\"" + etiqueta(marca) + "\"} " + std::to_string(v) + "\n";
  return s;
}

}  // namespace proveedor
