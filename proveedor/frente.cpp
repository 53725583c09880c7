#include "proveedor/frente.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "nucleo/error.hpp"
#include "proveedor/escritor.hpp"
#include "proveedor/validacion.hpp"

namespace proveedor {

namespace {

constexpr int COLA_CONEXIONES = 4096;  // connections the kernel holds until a thread takes them
const char* const CACHE_DICCIONARIO = "public, max-age=300";
const char* const CACHE_NINGUNA = "no-store";
const char* const TIPO_JSON = "application/json; charset=utf-8";

// When the request was taken, for the log line.
thread_local std::chrono::steady_clock::time_point inicio_peticion{};

std::string hora_utc(long long segundos) {
  std::time_t t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm));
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

// The gzip form of a package, made once per version.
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

}  // namespace

// The newest package of each brand, kept while the database names the same version: a request
// then costs one indexed look-up, and a package published by another instance is seen at once.
struct Frente::Diccionario {
  struct Entrada {
    long long version = 0;
    std::string respuesta, gzip, etiqueta;
  };
  std::mutex m;
  std::map<std::string, std::shared_ptr<const Entrada>> marcas;

  std::shared_ptr<const Entrada> de(Almacen& almacen, const std::string& marca) {
    auto version = almacen.version_mas_nueva(marca);
    if (!version) return nullptr;
    {
      std::lock_guard<std::mutex> l(m);
      auto it = marcas.find(marca);
      if (it != marcas.end() && it->second->version == *version) return it->second;
    }
    auto p = almacen.mas_nuevo(marca);
    if (!p) return nullptr;
    auto e = std::make_shared<Entrada>();
    e->version = p->version;
    e->respuesta = std::move(p->respuesta);
    e->gzip = comprime(e->respuesta);
    // Weak: the plain and the compressed bytes are the same package.
    e->etiqueta = "W/\"" + marca + "-" + std::to_string(p->version) + "\"";
    std::lock_guard<std::mutex> l(m);
    auto& sitio = marcas[marca];
    if (!sitio || sitio->version < e->version) sitio = e;
    return sitio;
  }
};

Frente::Frente(Almacen& almacen, OpcionesFrente opciones)
    : almacen_(almacen),
      op_(std::move(opciones)),
      escritor_(std::make_unique<Escritor>(almacen, op_.lote)),
      diccionario_(std::make_unique<Diccionario>()) {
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
}

Frente::~Frente() {
  para();
  // The HTTP server goes first: its requests may still be waiting for the writer.
  http_.reset();
  escritor_.reset();
}

long long Frente::ahora() const {
  if (op_.reloj) return op_.reloj();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Frente::anota(const std::string& linea) {
  std::lock_guard<std::mutex> l(registro_m_);
  if (op_.registro) {
    op_.registro(linea);
    return;
  }
  std::cerr << linea << '\n';
  std::cerr.flush();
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
    auto e = diccionario_->de(almacen_, q.matches[1]);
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
      anota(std::string("quillora-servidor: no se pudo guardar un informe: ") + e.what());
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
      anota(std::string("quillora-servidor: fallo al atender una petición: ") + e.what());
    } catch (...) {
    }
    r.status = 500;
    r.set_header("Cache-Control", CACHE_NINGUNA);
  });

  // One line per request: no body, no query, nothing that tells an installation apart.
  s.set_logger([this](const httplib::Request& q, const httplib::Response& r) {
    std::ostringstream l;
    l << hora_utc(ahora()) << ' ' << q.method << ' ' << q.path << ' ' << r.status << ' ';
    if (inicio_peticion.time_since_epoch().count() != 0) {
      auto d = std::chrono::steady_clock::now() - inicio_peticion;
      l.setf(std::ios::fixed);
      l.precision(1);
      l << std::chrono::duration<double, std::milli>(d).count() << " ms";
    } else {
      l << "- ms";
    }
    inicio_peticion = {};
    anota(l.str());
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
  return puerto_;
}

void Frente::sirve() {
  sirviendo_ = true;
  if (!parar_) http_->listen_after_bind();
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

std::string Frente::base() const {
  return std::string(op_.certificado.empty() ? "http" : "https") + "://" + op_.anfitrion + ":" +
         std::to_string(puerto_);
}

}  // namespace proveedor
