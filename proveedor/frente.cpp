#include "proveedor/frente.hpp"

#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>
#include <thread>
#include <sstream>

#include "nucleo/error.hpp"
#include "proveedor/escritor.hpp"
#include "proveedor/validacion.hpp"
#include "servidor_http/servidor_http.hpp"

namespace proveedor {

namespace {

const char* const CACHE_DICCIONARIO = "public, max-age=300";
const char* const CACHE_NINGUNA = "no-store";
const char* const TIPO_JSON = "application/json; charset=utf-8";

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
    // Shared with the answers being sent, never copied for one.
    std::shared_ptr<const std::string> respuesta, gzip;
    std::string etiqueta;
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
    e->gzip = std::make_shared<const std::string>(comprime(p->respuesta));
    e->respuesta = std::make_shared<const std::string>(std::move(p->respuesta));
    // Weak: the plain and the compressed bytes are the same package.
    e->etiqueta = "W/\"" + p->marca + "-" + std::to_string(p->version) + "\"";
    // Kept under the brand the database holds, never under what a client wrote: the cache
    // holds one entry per published brand, whatever clients ask.
    std::lock_guard<std::mutex> l(m);
    auto& sitio = marcas[p->marca];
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
  // One line per request: no body, no query, nothing that tells an installation apart.
  h.registro = [this](const servidor_http::Peticion& q, int estado, std::chrono::steady_clock::duration d) {
    std::ostringstream l;
    l << hora_utc(ahora()) << ' ' << q.metodo << ' ' << q.camino << ' ' << estado << ' ';
    l.setf(std::ios::fixed);
    l.precision(1);
    l << std::chrono::duration<double, std::milli>(d).count() << " ms";
    anota(l.str());
  };
  h.al_rechazar = [](const servidor_http::Peticion& q, servidor_http::Respuesta& r) {
    // A body over the cap is not read at all; for the program it is a report that will never
    // be accepted, which is what 422 tells it.
    if (r.estado == 413 && q.camino == "/api/v1/telemetria") r.estado = 422;
    if (!r.tiene("Cache-Control")) r.pon("Cache-Control", CACHE_NINGUNA);
  };
  http_ = std::make_unique<servidor_http::Servidor>(std::move(h));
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
  // A failure inside a request is told in the log and answered with 500.
  auto con_registro = [this](void (Frente::*m)(const servidor_http::Peticion&, servidor_http::Respuesta&)) {
    return [this, m](const servidor_http::Peticion& q, servidor_http::Respuesta& r) {
      try {
        (this->*m)(q, r);
      } catch (const std::exception& e) {
        anota(std::string("quillora-servidor: fallo al atender una petición: ") + e.what());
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
  auto e = diccionario_->de(almacen_, q.partes[0]);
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
    anota(std::string("quillora-servidor: no se pudo guardar un informe: ") + e.what());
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
  {
    std::lock_guard<std::mutex> l(m_);
    parado_ = true;
  }
  cv_.notify_all();
}

std::string Frente::base() const {
  return std::string(op_.certificado.empty() ? "http" : "https") + "://" + op_.anfitrion + ":" +
         std::to_string(puerto_);
}

}  // namespace proveedor
