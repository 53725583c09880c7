#include "proveedor/frente.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "nucleo/error.hpp"
#include "proveedor/admin.hpp"
#include "proveedor/escritor.hpp"
#include "proveedor/validacion.hpp"
#include "servidor_http/servidor_http.hpp"

namespace proveedor {

namespace {

const char* const CACHE_DICCIONARIO = "public, max-age=300";
const char* const CACHE_NINGUNA = "no-store";
const char* const TIPO_JSON = "application/json; charset=utf-8";

// The route of a path for the metrics: a fixed set, never the client's text.
const char* ruta_de(const std::string& camino) {
  if (camino.rfind("/api/v1/diccionario/", 0) == 0) return "diccionario";
  if (camino == "/api/v1/telemetria") return "telemetria";
  return "otra";
}

bool lee_entero(const std::string& s, long long& n) {
  auto [fin, error] = std::from_chars(s.data(), s.data() + s.size(), n);
  return error == std::errc() && fin == s.data() + s.size();
}

// The members of a comma-separated header, trimmed.
std::vector<std::string> partes(const std::string& cabecera) {
  std::vector<std::string> r;
  std::stringstream s(cabecera);
  for (std::string una; std::getline(s, una, ',');) {
    size_t a = una.find_first_not_of(" \t"), b = una.find_last_not_of(" \t");
    if (a != std::string::npos) r.push_back(una.substr(a, b - a + 1));
  }
  return r;
}

std::string sin_debil(std::string etiqueta) {
  if (etiqueta.rfind("W/", 0) == 0) etiqueta.erase(0, 2);
  return etiqueta;
}

// Whether an If-None-Match header names this ETag (weak comparison).
bool coincide(const std::string& cabecera, const std::string& etiqueta) {
  for (const auto& una : partes(cabecera))
    if (una == "*" || sin_debil(una) == sin_debil(etiqueta)) return true;
  return false;
}

// Whether Accept-Encoding takes gzip (not with q=0).
bool acepta_gzip(const std::string& cabecera) {
  for (auto una : partes(cabecera)) {
    std::string nombre = una.substr(0, una.find(';'));
    while (!nombre.empty() && nombre.back() == ' ') nombre.pop_back();
    if (nombre != "gzip" && nombre != "x-gzip") continue;
    auto q = una.find("q=");
    return q == std::string::npos || std::strtod(una.c_str() + q + 2, nullptr) > 0;
  }
  return false;
}

}  // namespace

Frente::Frente(Almacen& almacen, OpcionesFrente opciones)
    : almacen_(almacen),
      op_(std::move(opciones)),
      registro_(op_.registro, op_.reloj),
      sonda_(std::make_unique<Sonda>(almacen, registro_, op_.sonda)),
      escritor_(std::make_unique<Escritor>(almacen, op_.lote, &metricas_, sonda_.get())),
      diccionario_(std::make_unique<Diccionario>(almacen, metricas_, registro_, op_.refresco)) {
  if (!op_.certificado.empty() || !op_.clave_tls.empty()) {
    if (op_.certificado.empty() || op_.clave_tls.empty())
      throw nucleo::Error("Para servir TLS hacen falta --certificado y --clave-tls a la vez.");
    if (!std::ifstream(op_.certificado) || !std::ifstream(op_.clave_tls))
      throw nucleo::Error("No se pudo cargar el certificado " + op_.certificado + " o la clave " + op_.clave_tls + ".");
  }
  servidor_http::Opciones h;
  h.anfitrion = op_.anfitrion;
  h.puerto = op_.puerto;
  h.certificado = op_.certificado;
  h.clave_tls = op_.clave_tls;
  h.limites.hilos = unsigned(op_.hilos ? op_.hilos : 1);
  // A few event loops share the sockets: one alone falls behind a thousand clients at once.
  h.limites.bucles = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  h.limites.cuerpo_maximo = validacion::MAX_CUERPO;
  h.limites.conexiones = op_.conexiones;
  h.limites.conexiones_por_cliente = op_.conexiones_por_cliente;
  h.limites.espera = std::chrono::seconds(2);
  h.limites.cola = 4 * op_.conexiones;
  // One line per request: no body, no query, nothing that tells an installation apart; what
  // went wrong in it, on the same line.
  h.registro = [this](const servidor_http::Peticion& q, int estado, std::chrono::steady_clock::duration d) {
    const double segundos = std::chrono::duration<double>(d).count();
    const auto nivel = estado >= 500 ? registro::Nivel::error : registro::Nivel::info;
    if (nivel < registro::minimo()) {  // not written at this level: nothing to format
      metricas_.peticion(ruta_de(q.camino), estado, segundos);
      fallo_de(q, std::chrono::steady_clock::now() - d);
      return;
    }
    std::ostringstream l;
    l << q.metodo << ' ' << q.camino << ' ' << estado << ' ';
    l.setf(std::ios::fixed);
    l.precision(1);
    l << segundos * 1000 << " ms";
    const std::string error = fallo_de(q, std::chrono::steady_clock::now() - d);
    if (!error.empty()) l << ": " << error;
    metricas_.peticion(ruta_de(q.camino), estado, segundos);
    registro_.anota(nivel, l.str());
  };
  h.al_rechazar = [](const servidor_http::Peticion& q, servidor_http::Respuesta& r) {
    // A body over the cap is not read at all; for the program it is a report that will never
    // be accepted, which is what 422 tells it.
    if (r.estado == 413 && q.camino == "/api/v1/telemetria") r.estado = 422;
    if (!r.tiene("Cache-Control")) r.pon("Cache-Control", CACHE_NINGUNA);
  };
  http_ = std::make_unique<servidor_http::Servidor>(std::move(h));
  rutas();

  if (op_.admin_puerto >= 0) {
    if (op_.admin_anfitrion == op_.anfitrion && op_.admin_puerto == op_.puerto && op_.puerto != 0)
      throw nucleo::Error("La dirección de --admin no puede ser la misma que la de --escucha.");
    admin::comprueba_direccion(op_.admin_anfitrion, op_.admin_publico, op_.admin_clave);
    servidor_http::Opciones a;
    a.anfitrion = op_.admin_anfitrion;
    a.puerto = op_.admin_puerto;
    a.limites.hilos = 2;
    a.limites.conexiones = 64;
    a.limites.cuerpo_maximo = 1024;
    a.al_rechazar = [](const servidor_http::Peticion&, servidor_http::Respuesta& r) {
      if (!r.tiene("Cache-Control")) r.pon("Cache-Control", CACHE_NINGUNA);
    };
    admin_ = std::make_unique<servidor_http::Servidor>(std::move(a));
    for (const char* camino : {"/salud", "/listo", "/metricas"})
      admin_->ruta("GET", camino, [this](const servidor_http::Peticion& q, servidor_http::Respuesta& r) {
        auto a = admin::atiende(q.camino, q.valor("Authorization"),
                                {almacen_, metricas_, *diccionario_, *sonda_, op_.admin_clave});
        r.pon("Cache-Control", CACHE_NINGUNA);
        for (auto& [nombre, valor] : a->cabeceras) r.pon(nombre, valor);
        r.estado = a->estado;
        r.contenido(a->cuerpo, a->tipo);
      });
  }
}

Frente::~Frente() {
  para();
  // The HTTP server goes first: its requests may still be waiting for the writer.
  http_.reset();
  admin_.reset();
  escritor_.reset();
}

long long Frente::ahora() const {
  if (op_.reloj) return op_.reloj();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Frente::fallo(const servidor_http::Peticion& q, std::string texto) {
  const auto ahora = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> l(fallos_m_);
  // Those of requests whose client left before the answer are never looked up: dropped after a
  // while.
  if (fallos_.size() > 1024)
    std::erase_if(fallos_, [&](const auto& f) { return ahora - f.second.first > std::chrono::minutes(1); });
  fallos_[&q] = {ahora, std::move(texto)};
}

// The failure noted for this request: one noted by a request that had the same address before,
// and whose line was never written, is older than this one's start.
std::string Frente::fallo_de(const servidor_http::Peticion& q, std::chrono::steady_clock::time_point inicio) {
  std::lock_guard<std::mutex> l(fallos_m_);
  auto it = fallos_.find(&q);
  if (it == fallos_.end()) return {};
  std::string texto = it->second.first >= inicio ? std::move(it->second.second) : std::string();
  fallos_.erase(it);
  return texto;
}

void Frente::rutas() {
  // A failure inside a request is told in the log and answered with 500.
  auto con_registro = [this](void (Frente::*m)(const servidor_http::Peticion&, servidor_http::Respuesta&)) {
    return [this, m](const servidor_http::Peticion& q, servidor_http::Respuesta& r) {
      try {
        (this->*m)(q, r);
      } catch (const std::exception& e) {
        fallo(q, e.what());
        r = servidor_http::Respuesta{};
        r.estado = 500;
        r.pon("Cache-Control", CACHE_NINGUNA);
      }
    };
  };
  http_->prefijo("GET", "/api/v1/diccionario/", con_registro(&Frente::diccionario));
  http_->ruta("POST", "/api/v1/telemetria", con_registro(&Frente::telemetria));
}

void Frente::diccionario(const servidor_http::Peticion& q, servidor_http::Respuesta& r) {
  r.pon("Cache-Control", CACHE_NINGUNA);
  if (q.partes.size() != 1 || q.partes[0].empty()) {
    r.estado = 404;
    return;
  }
  long long desde = 0;
  if (auto d = q.parametro("desde"); d && !lee_entero(*d, desde)) {
    r.estado = 400;
    return;
  }
  r.cabeceras.clear();
  auto e = diccionario_->de(q.partes[0]);
  metricas_.cache(e != nullptr);
  if (!e) {
    r.estado = 404;
    r.pon("Cache-Control", "public, max-age=60");
    return;
  }
  r.pon("ETag", e->etiqueta);
  r.pon("Cache-Control", CACHE_DICCIONARIO);
  r.pon("Vary", "Accept-Encoding");
  // A Range is not served: the whole package or nothing, so a cache never keeps a piece.
  if (desde == e->version || coincide(q.valor("If-None-Match"), e->etiqueta)) {
    r.estado = 304;
    return;
  }
  r.estado = 200;
  if (acepta_gzip(q.valor("Accept-Encoding"))) {
    r.pon("Content-Encoding", "gzip");
    r.contenido(e->gzip, TIPO_JSON);
  } else {
    r.contenido(e->respuesta, TIPO_JSON);
  }
}

void Frente::telemetria(const servidor_http::Peticion& q, servidor_http::Respuesta& r) {
  r.pon("Cache-Control", CACHE_NINGUNA);
  auto v = validacion::valida(q.cuerpo);
  if (!std::holds_alternative<Informe>(v)) {
    r.estado = 422;
    return;
  }
  Recibido recibido{std::move(std::get<Informe>(v)), ahora()};
  Escritor::Alta alta;
  try {
    alta = escritor_->guarda(std::move(recibido));
  } catch (const std::exception& e) {
    fallo(q, std::string("no se pudo guardar el informe: ") + e.what());
    metricas_.informe_rechazado_por_el_escritor();
    r.estado = 503;
    r.pon("Retry-After", "60");
    return;
  }
  if (alta == Escritor::Alta::repetido) {
    r.estado = 429;
    r.pon("Retry-After", "60");
    return;
  }
  r.estado = 202;
}

int Frente::escucha() {
  try {
    puerto_ = http_->escucha();
    if (admin_) puerto_admin_ = admin_->escucha();
  } catch (const std::exception& e) {
    throw nucleo::Error(e.what());
  }
  return puerto_;
}

void Frente::sirve() {
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [this] { return parado_; });
  terminado_ = true;
}

void Frente::para() {
  http_->para();
  if (admin_) admin_->para();
  {
    std::lock_guard<std::mutex> l(m_);
    parado_ = true;
  }
  cv_.notify_all();
}

std::string Frente::base_admin() const {
  return "http://" + op_.admin_anfitrion + ":" + std::to_string(puerto_admin_);
}

std::string Frente::base() const {
  return std::string(op_.certificado.empty() ? "http" : "https") + "://" + op_.anfitrion + ":" +
         std::to_string(puerto_);
}

}  // namespace proveedor
