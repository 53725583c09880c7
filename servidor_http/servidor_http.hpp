#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The HTTP server of both servers (the vendor's and the page's on the loopback). Handlers see
// whole requests that have already passed every cap and deadline, and give back a whole
// response, a stream or a file. A body is never held whole beyond its cap: a route that takes
// large ones has it written to a file as it arrives. One Servidor is one listening address; a
// process may run several.
//
// What reaches no handler: a request head slower than `plazo_cabeza` or larger than the caps
// (431/414), a NUL or another control byte in it, or two Host headers (400), a body over
// `cuerpo_maximo` (413), a body without Content-Length (411), two Content-Length headers or
// one beside Transfer-Encoding (400), an encoded body (415), a path whose decoded segments hold
// a NUL or bytes that are not UTF-8 (404). Past the connection limits a new connection is
// closed at once.
namespace servidor_http {

using namespace std::chrono_literals;

struct Peticion {
  std::string metodo;    // as sent: "GET", "POST", ...
  std::string objetivo;  // the request target as sent, query included, nothing decoded
  std::string camino;    // the path, %-escapes decoded (valid UTF-8, no NUL)
  std::string consulta;  // what follows '?' as sent; empty when none
  bool con_consulta = false;  // the target had a '?', even an empty query
  std::vector<std::pair<std::string, std::string>> cabeceras;  // in order, names as sent
  std::string cuerpo;    // empty for a route whose body goes to a file
  // For such a route: the file that holds the body, whole. It goes when the request ends
  // unless the handler has moved it elsewhere.
  std::filesystem::path fichero;
  std::string cliente;   // the client's address, without port
  std::vector<std::string> partes;  // for a prefix route: the rest of the path, split at '/'

  // The value of a header (names compared without case); nullopt when absent.
  std::optional<std::string> cabecera(std::string_view nombre) const;
  std::string valor(std::string_view nombre) const { return cabecera(nombre).value_or(""); }
  // A query parameter, decoded (%-escapes and '+'); nullopt when absent.
  std::optional<std::string> parametro(std::string_view nombre) const;
};

// The sending side of a streamed response: the handler keeps it and writes when it has news.
// Thread-safe; writes after the client has gone are dropped.
class Flujo {
 public:
  virtual ~Flujo() = default;
  // Queues bytes to send; false once the client is gone or the stream ended.
  virtual bool envia(std::string datos) = 0;
  // Ends the response once what was queued has gone.
  virtual void termina() = 0;
  virtual bool abierto() const = 0;
};

struct Respuesta {
  int estado = 200;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::string cuerpo;
  // Streamed (chunked) instead of `cuerpo` when `al_abrir` is set: the server calls it with the
  // stream as it takes the response (any thread may write to it from then on), and `al_cerrar`
  // once the client is gone or the stream has ended. A stream has no idle deadline.
  std::function<void(std::shared_ptr<Flujo>)> al_abrir;
  std::function<void()> al_cerrar;

  // A body kept elsewhere and sent as it is, without a copy per request (a cache's entry);
  // it wins over `cuerpo`.
  std::shared_ptr<const std::string> compartido;

  // A file sent as it is, read as it goes out (never whole in memory); it wins over both.
  // False when it cannot be opened.
  bool envia_fichero(const std::filesystem::path& ruta);
  std::intptr_t descriptor = -1;  // the file opened by envia_fichero; the server closes it
  std::uint64_t tamano_fichero = 0;
  Respuesta() = default;
  Respuesta(Respuesta&& o) noexcept;
  Respuesta& operator=(Respuesta&& o) noexcept;
  ~Respuesta();

  void pon(std::string nombre, std::string valor) { cabeceras.emplace_back(std::move(nombre), std::move(valor)); }
  void contenido(std::string datos, std::string tipo) {
    cuerpo = std::move(datos);
    pon("Content-Type", std::move(tipo));
  }
  void contenido(std::shared_ptr<const std::string> datos, std::string tipo) {
    compartido = std::move(datos);
    pon("Content-Type", std::move(tipo));
  }
  bool tiene(std::string_view nombre) const;
};

using Manejador = std::function<void(const Peticion&, Respuesta&)>;

struct Limites {
  std::size_t cabeza_maxima = 16 * 1024;     // request line and headers together
  std::size_t cabeceras_maximas = 100;       // header lines
  std::size_t cuerpo_maximo = 64 * 1024;     // bytes of a body
  std::chrono::milliseconds plazo_cabeza = 5s;  // from connection (or previous answer) to whole head
  std::chrono::milliseconds plazo_cuerpo = 10s;  // from whole head to whole body
  std::chrono::milliseconds espera = 5s;     // a kept-alive connection idle between requests
  unsigned conexiones = 1000;                // at once, overall
  unsigned conexiones_por_cliente = 64;      // at once, from one address
  unsigned hilos = 16;                       // handlers running at once
  unsigned bucles = 1;                       // event loops sharing the connections
  std::size_t cola = 1024;                   // whole requests waiting for a handler (then 503)
};

// A route whose body goes to a file as it arrives.
struct AFichero {
  std::size_t cuerpo_maximo = 0;   // its cap on a body
  std::filesystem::path carpeta;   // where the files go; made when missing
  unsigned a_la_vez = 1;           // requests of the route taken at once; past it 503 "ocupado"
};

struct Opciones {
  std::string anfitrion = "127.0.0.1";
  int puerto = 0;  // 0: one the system picks
  std::string certificado, clave_tls;  // PEM files; both given: HTTPS
  Limites limites;
  // Only programs of this program's user are answered: a connection whose client end is
  // another user's is closed as it is accepted, before it counts against any limit. For a
  // server of one user on the loopback (`anfitrion` a loopback address).
  bool solo_del_usuario = false;
  // Called for every answered request, once it has been sent: what was asked, what was
  // answered (no body for a stream) and how long it took from whole head to sent.
  std::function<void(const Peticion&, int estado, std::chrono::steady_clock::duration)> registro;
  // Called with the answer the server gives by itself (4xx/5xx of the caps, 404 of no route)
  // before it goes out: a server adds its headers or words it its own way.
  std::function<void(const Peticion&, Respuesta&)> al_rechazar;
};

class Servidor {
 public:
  explicit Servidor(Opciones opciones);
  ~Servidor();  // para()
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  // Routes, before `escucha`. An exact path (decoded), or a prefix: any path that starts with
  // it, the rest split at '/' into Peticion::partes. The first route that matches method and
  // path wins; no route: 404 (405 when the path exists with another method). HEAD goes to GET.
  // `cuerpo_maximo`, when not 0, is that exact route's own cap on a body instead of the
  // server's: the one way for a request to bring more (a dropped quote to the page's server).
  void ruta(std::string metodo, std::string camino, Manejador m, std::size_t cuerpo_maximo = 0);
  void prefijo(std::string metodo, std::string prefijo, Manejador m);
  // An exact path whose body is written to a file as it arrives (Peticion::fichero), up to
  // its own cap, and at most `a_la_vez` of them at once.
  void ruta(std::string metodo, std::string camino, Manejador m, AFichero a_fichero);
  // Runs for every request as soon as its head is whole, before any of its body is read (on
  // the event loop: it must be quick and look at the head only); returning false answers with
  // `r` as it is, and what it put in `r` otherwise stays in the handler's response.
  void filtro(std::function<bool(const Peticion&, Respuesta&)> f);

  // Binds and listens (backlog: the system's most) and serves from then on, on threads of its
  // own. Returns the port. Throws std::runtime_error (Spanish text) when it cannot.
  int escucha();
  // Stops accepting, closes connections that have not brought a whole request, answers every
  // request already taken (queued ones too) and returns, within `plazo` at most. Repeatable.
  void para(std::chrono::milliseconds plazo = 8s);
  bool parado() const;

  int puerto() const;
  bool tls() const;

 private:
  struct Motor;
  std::unique_ptr<Motor> m_;
};

}  // namespace servidor_http
