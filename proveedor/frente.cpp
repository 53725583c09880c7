#include "proveedor/frente.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "nucleo/error.hpp"
#include "proveedor/admin.hpp"
#include "proveedor/escritor.hpp"
#include "proveedor/validacion.hpp"

namespace proveedor {

namespace {

constexpr int COLA_CONEXIONES = 4096;  // connections the kernel holds until a thread takes them
const char* const CACHE_DICCIONARIO = "public, max-age=300";
const char* const CACHE_NINGUNA = "no-store";
const char* const TIPO_JSON = "application/json; charset=utf-8";

// When the request was taken, and what went wrong in it, for its log line.
thread_local std::chrono::steady_clock::time_point inicio_peticion{};
thread_local std::string fallo_peticion;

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
      escritor_(std::make_unique<Escritor>(almacen, op_.lote, &metricas_)),
      diccionario_(std::make_unique<Diccionario>(almacen, metricas_, registro_, op_.refresco)) {
  if (!op_.certificado.empty() || !op_.clave_tls.empty()) {
    if (op_.certificado.empty() || op_.clave_tls.empty())
      throw nucleo::Error("Para servir TLS hacen falta --certificado y --clave-tls a la vez.");
    auto tls = std::make_unique<httplib::SSLServer>(op_.certificado.c_str(), op_.clave_tls.c_str());
    if (!tls->is_valid())
      throw nucleo::Error("No se pudo cargar el certificado " + op_.certificado + " o la clave " + op_.clave_tls + ".");
    http_ = std::move(tls);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  const size_t hilos = op_.hilos ? op_.hilos : 1;
  http_->new_task_queue = [hilos] { return new httplib::ThreadPool(hilos); };
  http_->set_socket_options([this](int fd) {
    httplib::default_socket_options(fd);
    socket_ = fd;
  });
  http_->set_read_timeout(5);
  http_->set_write_timeout(5);
  http_->set_keep_alive_timeout(2);
  http_->set_payload_max_length(validacion::MAX_CUERPO);
  rutas();
  if (op_.admin_puerto >= 0) {
    if (op_.admin_anfitrion == op_.anfitrion && op_.admin_puerto == op_.puerto && op_.puerto != 0)
      throw nucleo::Error("La dirección de --admin no puede ser la misma que la de --escucha.");
    admin_ = std::make_unique<httplib::Server>();
    admin_->new_task_queue = [] { return new httplib::ThreadPool(2); };
    admin_->set_read_timeout(5);
    admin_->set_write_timeout(5);
    admin_->set_keep_alive_timeout(2);
    rutas_admin();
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

void Frente::rutas() {
  auto& s = *http_;
  s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    inicio_peticion = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get(R"(/api/v1/diccionario/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) {
    long long desde = 0;
    if (q.has_param("desde") && !lee_entero(q.get_param_value("desde"), desde)) {
      r.status = 400;
      r.set_header("Cache-Control", CACHE_NINGUNA);
      return;
    }
    auto e = diccionario_->de(q.matches[1]);
    metricas_.cache(e != nullptr);
    if (!e) {
      r.status = 404;
      r.set_header("Cache-Control", "public, max-age=60");
      return;
    }
    r.set_header("ETag", e->etiqueta);
    r.set_header("Cache-Control", CACHE_DICCIONARIO);
    r.set_header("Vary", "Accept-Encoding");
    if (desde == e->version || (q.has_header("If-None-Match") && coincide(q.get_header_value("If-None-Match"), e->etiqueta))) {
      r.status = 304;
      return;
    }
    r.status = 200;
    // The type is written with its charset so that the library leaves the body as it is: it
    // would compress a big list anew at every request, and slowly.
    if (acepta_gzip(q.get_header_value("Accept-Encoding"))) {
      r.set_header("Content-Encoding", "gzip");
      r.set_content(e->gzip, TIPO_JSON);
    } else {
      r.set_content(e->respuesta, TIPO_JSON);
    }
  });

  s.Post("/api/v1/telemetria", [this](const httplib::Request& q, httplib::Response& r) {
    r.set_header("Cache-Control", CACHE_NINGUNA);
    auto v = validacion::valida(q.body);
    if (!std::holds_alternative<Informe>(v)) {
      r.status = 422;
      return;
    }
    Recibido recibido{std::move(std::get<Informe>(v)), ahora()};
    Escritor::Alta alta;
    try {
      alta = escritor_->guarda(std::move(recibido));
    } catch (const std::exception& e) {
      fallo_peticion = std::string("no se pudo guardar el informe: ") + e.what();
      metricas_.informe_rechazado_por_el_escritor();
      r.status = 503;
      r.set_header("Retry-After", "60");
      return;
    }
    if (alta == Escritor::Alta::repetido) {
      r.status = 429;
      r.set_header("Retry-After", "60");
      return;
    }
    r.status = 202;
  });

  // A body over the cap is not read at all; for the program it is a report that will never be
  // accepted, which is what 422 tells it.
  s.set_error_handler([](const httplib::Request& q, httplib::Response& r) {
    if (r.status == 413 && q.path == "/api/v1/telemetria") r.status = 422;
    if (!r.has_header("Cache-Control")) r.set_header("Cache-Control", CACHE_NINGUNA);
  });

  s.set_exception_handler([this](const httplib::Request&, httplib::Response& r, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      fallo_peticion = e.what();
    } catch (...) {
    }
    r.status = 500;
    r.set_header("Cache-Control", CACHE_NINGUNA);
  });

  // One line per request: no body, no query, nothing that tells an installation apart; what
  // went wrong in it, on the same line.
  s.set_logger([this](const httplib::Request& q, const httplib::Response& r) {
    std::ostringstream l;
    l << q.method << ' ' << q.path << ' ' << r.status << ' ';
    double segundos = 0;
    if (inicio_peticion.time_since_epoch().count() != 0) {
      segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio_peticion).count();
      l.setf(std::ios::fixed);
      l.precision(1);
      l << segundos * 1000 << " ms";
    } else {
      l << "- ms";
    }
    if (!fallo_peticion.empty()) l << ": " << fallo_peticion;
    metricas_.peticion(ruta_de(q.path), r.status, segundos);
    registro_.anota(r.status >= 500 ? registro::Nivel::error : registro::Nivel::info, l.str());
    inicio_peticion = {};
    fallo_peticion.clear();
  });
}

void Frente::rutas_admin() {
  admin_->Get(R"(/.*)", [this](const httplib::Request& q, httplib::Response& r) {
    auto a = admin::atiende(q.path, almacen_, metricas_, *diccionario_);
    r.set_header("Cache-Control", CACHE_NINGUNA);
    if (!a) {
      r.status = 404;
      return;
    }
    r.status = a->estado;
    r.set_content(a->cuerpo, a->tipo);
  });
}

int Frente::escucha() {
  if (op_.puerto == 0) {
    puerto_ = http_->bind_to_any_port(op_.anfitrion);
    if (puerto_ <= 0) puerto_ = 0;
  } else if (http_->bind_to_port(op_.anfitrion, op_.puerto)) {
    puerto_ = op_.puerto;
  }
  if (puerto_ == 0)
    throw nucleo::Error("No se pudo escuchar en " + op_.anfitrion + ":" + std::to_string(op_.puerto) + ".");
  // The library listens with a tiny queue; a burst of clients must wait in the kernel, not be
  // refused and retried a second later.
  if (socket_ >= 0) ::listen(socket_, COLA_CONEXIONES);
  if (admin_) {
    puerto_admin_ = op_.admin_puerto == 0 ? admin_->bind_to_any_port(op_.admin_anfitrion)
                    : admin_->bind_to_port(op_.admin_anfitrion, op_.admin_puerto) ? op_.admin_puerto
                                                                                    : 0;
    if (puerto_admin_ <= 0)
      throw nucleo::Error("No se pudo escuchar en " + op_.admin_anfitrion + ":" + std::to_string(op_.admin_puerto) +
                          " (--admin).");
  }
  return puerto_;
}

void Frente::sirve() {
  sirviendo_ = true;
  std::atomic<bool> admin_fin{false};
  if (admin_ && !parar_)
    hilo_admin_ = std::thread([this, &admin_fin] {
      admin_->listen_after_bind();
      admin_fin = true;
    });
  if (!parar_) http_->listen_after_bind();
  // The operator's routes answer until the public ones are done. The library ignores a stop
  // that comes before its loop runs: repeated until it has ended.
  if (hilo_admin_.joinable()) {
    while (!admin_fin) {
      admin_->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    hilo_admin_.join();
  }
  terminado_ = true;
}

void Frente::para() {
  parar_ = true;
  // The library ignores a stop that comes before its loop runs: repeated until `sirve` is done.
  while (sirviendo_ && !terminado_) {
    http_->stop();
    if (!terminado_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Frente::base_admin() const {
  return "http://" + op_.admin_anfitrion + ":" + std::to_string(puerto_admin_);
}

std::string Frente::base() const {
  return std::string(op_.certificado.empty() ? "http" : "https") + "://" + op_.anfitrion + ":" +
         std::to_string(puerto_);
}

}  // namespace proveedor
