// The engine is libmicrohttpd: one event loop for every socket (an idle or slow connection costs
// a socket and its memory pool, not a thread), a memory pool per connection that bounds a
// request head, limits on connections overall and per address that close a new one at once.
// Its time-out is an idle one, so a client that trickles a byte now and then is cut here, by a
// watchdog that ends every connection whose head or body is late. Handlers run on a pool of
// threads of their own while their connection waits suspended.
#include "servidor_http/servidor_http.hpp"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "servidor_http/sistema.hpp"

namespace servidor_http {

namespace {

using Reloj = std::chrono::steady_clock;

bool igual_sin_caso(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::vector<std::string> trozos(std::string_view s, char corte) {
  std::vector<std::string> r;
  size_t i = 0;
  for (;;) {
    size_t fin = s.find(corte, i);
    r.emplace_back(s.substr(i, fin == std::string_view::npos ? std::string_view::npos : fin - i));
    if (fin == std::string_view::npos) return r;
    i = fin + 1;
  }
}

const char* texto_de_estado(int estado) {
  switch (estado) {
    case 400: return "Petición no válida.";
    case 404: return "No existe.";
    case 405: return "Método no permitido.";
    case 411: return "La petición tiene que decir la longitud de su cuerpo.";
    case 413: return "Demasiados datos.";
    case 415: return "El cuerpo de la petición no puede venir codificado.";
    case 431: return "Cabeceras demasiado grandes.";
    case 503: return "Servidor ocupado; vuelve a intentarlo.";
    case 507: return "No queda sitio en el disco.";
    default: return "Fallo del servidor.";
  }
}

std::string lee_fichero(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error("No se pudo leer " + ruta + ".");
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A connection from its accept to its close: what it owes and by when.
struct Conexion {
  std::uintptr_t socket = 0;
  enum class Fase { cabeza, cuerpo, atendida, cortada } fase = Fase::cabeza;
  Reloj::time_point plazo;
};

class FlujoMHD;

// A request from its request line to its answer sent.
struct Pedido {
  std::string uri;
  bool nul_en_linea = false;          // the request line held a NUL the target's C string hides
  const char* tras_metodo = nullptr;  // where the method ends in the connection's buffer
  MHD_Connection* c = nullptr;
  Conexion* conexion = nullptr;
  enum class Etapa { nueva, cuerpo, en_cola, lista, enviada } etapa = Etapa::nueva;
  bool contado = false;  // counted among the requests taken
  bool descarta = false;  // a body over the cap, read and dropped so the client reads the refusal
  std::size_t tope = 0;   // the cap on this request's body: its route's or the server's
  bool filtrada = false;  // refused by the server's filter on its head: `r` is the answer
  // A route whose body goes to a file: its count of requests at once (held by this one when
  // `plaza`), the file while it is written and the failure that stopped the writing.
  std::shared_ptr<std::atomic<unsigned>> en_curso;
  bool plaza = false;
  std::intptr_t fichero = -1;
  std::filesystem::path ruta_fichero;
  int error_fichero = 0;
  Peticion q;
  Respuesta r;
  Reloj::time_point inicio;
  std::shared_ptr<FlujoMHD> flujo;
};
using PedidoPtr = std::shared_ptr<Pedido>;

class FlujoMHD final : public Flujo {
 public:
  explicit FlujoMHD(MHD_Connection* c) : c_(c) {}

  bool envia(std::string datos) override {
    std::lock_guard l(m_);
    if (fin_ || cerrado_) return false;
    datos_.append(datos);
    despierta();
    return true;
  }
  void termina() override {
    std::lock_guard l(m_);
    fin_ = true;
    despierta();
  }
  bool abierto() const override {
    std::lock_guard l(m_);
    return !fin_ && !cerrado_;
  }

  // On the event loop: what there is to send, the end, or a pause until there is more.
  ssize_t lee(char* buf, size_t max) {
    std::lock_guard l(m_);
    if (hecho_ < datos_.size()) {
      size_t n = std::min(max, datos_.size() - hecho_);
      std::memcpy(buf, datos_.data() + hecho_, n);
      hecho_ += n;
      if (hecho_ == datos_.size()) {
        datos_.clear();
        hecho_ = 0;
      }
      return ssize_t(n);
    }
    if (fin_ || cerrado_) return MHD_CONTENT_READER_END_OF_STREAM;
    suspendido_ = true;
    MHD_suspend_connection(c_);
    return 0;
  }

  // The connection is gone (or going): nothing may touch it from now on.
  void cierra() {
    std::function<void()> f;
    {
      std::lock_guard l(m_);
      cerrado_ = true;
      f = std::move(al_cerrar);
      al_cerrar = nullptr;
    }
    if (f) f();
  }

  std::function<void()> al_cerrar;

 private:
  void despierta() {
    if (suspendido_ && !cerrado_) {
      suspendido_ = false;
      MHD_resume_connection(c_);
    }
  }

  mutable std::mutex m_;
  MHD_Connection* c_;
  std::string datos_;
  size_t hecho_ = 0;
  bool fin_ = false, cerrado_ = false, suspendido_ = false;
};

}  // namespace

std::optional<std::string> Peticion::cabecera(std::string_view nombre) const {
  for (const auto& [n, v] : cabeceras)
    if (igual_sin_caso(n, nombre)) return v;
  return std::nullopt;
}

std::optional<std::string> Peticion::parametro(std::string_view nombre) const {
  if (consulta.empty()) return std::nullopt;
  for (const auto& par : trozos(consulta, '&')) {
    size_t igual = par.find('=');
    if (nucleo::texto::sin_escapes(std::string_view(par).substr(0, igual), true) != nombre) continue;
    return igual == std::string::npos ? std::string() : nucleo::texto::sin_escapes(std::string_view(par).substr(igual + 1), true);
  }
  return std::nullopt;
}

Respuesta::Respuesta(Respuesta&& o) noexcept
    : estado(o.estado), cabeceras(std::move(o.cabeceras)), cuerpo(std::move(o.cuerpo)), al_abrir(std::move(o.al_abrir)),
      al_cerrar(std::move(o.al_cerrar)), compartido(std::move(o.compartido)), descriptor(o.descriptor),
      tamano_fichero(o.tamano_fichero) {
  o.descriptor = -1;
}

Respuesta& Respuesta::operator=(Respuesta&& o) noexcept {
  if (this != &o) {
    sistema::cierra_fichero(descriptor);
    estado = o.estado;
    cabeceras = std::move(o.cabeceras);
    cuerpo = std::move(o.cuerpo);
    al_abrir = std::move(o.al_abrir);
    al_cerrar = std::move(o.al_cerrar);
    compartido = std::move(o.compartido);
    descriptor = o.descriptor;
    tamano_fichero = o.tamano_fichero;
    o.descriptor = -1;
  }
  return *this;
}

Respuesta::~Respuesta() { sistema::cierra_fichero(descriptor); }

bool Respuesta::envia_fichero(const std::filesystem::path& ruta) {
  std::uint64_t tamano = 0;
  const std::intptr_t fd = sistema::abre_para_leer(ruta, tamano);
  if (fd < 0) return false;
  sistema::cierra_fichero(descriptor);
  descriptor = fd;
  tamano_fichero = tamano;
  return true;
}

bool Respuesta::tiene(std::string_view nombre) const {
  for (const auto& [n, v] : cabeceras)
    if (igual_sin_caso(n, nombre)) return true;
  return false;
}

struct Servidor::Motor {
  struct Ruta {
    std::string metodo, camino;
    bool prefijo;
    Manejador m;
    std::size_t cuerpo_maximo = 0;  // 0: the server's
    std::optional<AFichero> a_fichero;
    std::shared_ptr<std::atomic<unsigned>> en_curso = std::make_shared<std::atomic<unsigned>>(0);
  };

  Opciones op;
  std::vector<Ruta> rutas;
  std::function<bool(const Peticion&, Respuesta&)> filtro;
  MHD_Daemon* d = nullptr;
  int puerto = 0;
  // The address listened on, its port once known: the peer of every client of the loopback.
  sistema::Direccion escuchada;
  std::atomic<int> puerto_escuchado{0};
  std::string certificado, clave;  // PEM text, alive as long as the daemon

  // Connections and open streams, for the watchdog and the stop.
  std::mutex mc;
  std::unordered_set<Conexion*> conexiones;
  std::list<std::weak_ptr<FlujoMHD>> flujos;

  // Whole requests waiting for a handler, and the handlers' threads.
  std::mutex mt;
  std::condition_variable cv_cola, cv_tomadas;
  std::deque<PedidoPtr> cola;
  std::vector<std::thread> hilos;
  size_t tomadas = 0;  // requests whose head is whole and whose answer has not gone yet
  bool fin = false;    // the handlers' threads end
  bool detenido = false;  // the daemon is gone: no connection may be resumed

  // The log is written on a thread of its own: a slow log never holds the event loop.
  std::mutex ml;
  std::condition_variable cv_log;
  std::deque<std::pair<PedidoPtr, Reloj::duration>> registro;
  bool fin_log = false;
  std::thread escribano;

  void anota(const PedidoPtr& p, Reloj::duration d) {
    std::lock_guard l(ml);
    // A log that does not drain loses lines rather than holding requests without end.
    if (registro.size() >= 65536) return;
    registro.emplace_back(p, d);
    cv_log.notify_one();
  }
  void termina_registro() {
    {
      std::lock_guard l(ml);
      fin_log = true;
    }
    cv_log.notify_all();
    if (escribano.joinable()) escribano.join();
  }
  void escribe() {
    std::unique_lock l(ml);
    for (;;) {
      cv_log.wait(l, [&] { return fin_log || !registro.empty(); });
      if (registro.empty()) return;
      auto [p, d] = std::move(registro.front());
      registro.pop_front();
      l.unlock();
      try {
        op.registro(p->q, p->r.estado, d);
      } catch (...) {
      }
      l.lock();
    }
  }

  std::mutex mp;  // one stop at a time
  std::thread vigia;
  std::condition_variable cv_vigia;
  bool parando = false;  // under mc

  explicit Motor(Opciones o) : op(std::move(o)) {}

  // --- the daemon's callbacks, on its event loop ---

  // Before a connection counts anywhere: another user's program gets no answer at all.
  static MHD_Result admite(void* cls, const sockaddr* cliente, socklen_t) {
    auto* m = static_cast<Motor*>(cls);
    if (!m->op.solo_del_usuario) return MHD_YES;
    const int puerto = m->puerto_escuchado.load();
    if (!puerto || m->escuchada.bytes.empty()) return MHD_NO;
    const sistema::Direccion nuestra = sistema::con_puerto(m->escuchada, puerto);
    const auto* sa = reinterpret_cast<const sockaddr*>(nuestra.bytes.data());
    return sistema::del_usuario(cliente, sa) ? MHD_YES : MHD_NO;
  }

  static void conexion(void* cls, MHD_Connection* c, void** contexto, MHD_ConnectionNotificationCode que) {
    auto* m = static_cast<Motor*>(cls);
    if (que == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* k = new Conexion;
      const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      k->socket = i ? std::uintptr_t(i->connect_fd) : 0;
      k->plazo = Reloj::now() + m->op.limites.plazo_cabeza;
      std::lock_guard l(m->mc);
      m->conexiones.insert(k);
      *contexto = k;
    } else {
      auto* k = static_cast<Conexion*>(*contexto);
      if (!k) return;
      std::lock_guard l(m->mc);
      // Before the library closes the socket: the watchdog never cuts a number reused.
      m->conexiones.erase(k);
      delete k;
      *contexto = nullptr;
    }
  }

  static void* linea(void* cls, const char* uri, MHD_Connection* c) {
    (void)cls;
    auto* pp = new PedidoPtr(std::make_shared<Pedido>());
    (*pp)->uri = uri ? uri : "";
    if (uri) linea_cruda(**pp, uri);
    (*pp)->c = c;
    const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    (*pp)->conexion = i ? static_cast<Conexion*>(i->socket_context) : nullptr;
    return pp;
  }

  // False once the watchdog has cut the connection: bytes it read before the cut are not a
  // request, since no answer can leave any more.
  bool fase(Pedido& p, Conexion::Fase f, std::chrono::milliseconds plazo) {
    if (!p.conexion) return true;
    std::lock_guard l(mc);
    if (p.conexion->fase == Conexion::Fase::cortada) return false;
    p.conexion->fase = f;
    p.conexion->plazo = Reloj::now() + plazo;
    return true;
  }

  static void completada(void* cls, MHD_Connection*, void** contexto, MHD_RequestTerminationCode) {
    auto* m = static_cast<Motor*>(cls);
    auto* pp = static_cast<PedidoPtr*>(*contexto);
    if (!pp) return;
    *contexto = nullptr;
    PedidoPtr p = std::move(*pp);
    delete pp;
    if (p->flujo) p->flujo->cierra();
    if (p->plaza) --*p->en_curso;
    if (!p->ruta_fichero.empty()) {
      // A body not taken by its handler (cut short, refused, or left where it was written).
      sistema::cierra_fichero(p->fichero);
      p->fichero = -1;
      std::error_code ec;
      std::filesystem::remove(p->ruta_fichero, ec);
    }
    if (p->etapa == Pedido::Etapa::enviada && m->op.registro) m->anota(p, Reloj::now() - p->inicio);
    // A kept-alive connection owes its next head within the idle time and the head's own.
    m->fase(*p, Conexion::Fase::cabeza,
            std::chrono::duration_cast<std::chrono::milliseconds>(m->op.limites.espera + m->op.limites.plazo_cabeza));
    if (p->contado) {
      std::lock_guard l(m->mt);
      --m->tomadas;
      m->cv_tomadas.notify_all();
    }
  }

  static MHD_Result acceso(void* cls, MHD_Connection* c, const char*, const char* metodo, const char*,
                           const char* datos, size_t* tamano, void** contexto) {
    auto* m = static_cast<Motor*>(cls);
    auto* pp = static_cast<PedidoPtr*>(*contexto);
    if (!pp) return MHD_NO;
    Pedido& p = **pp;
    switch (p.etapa) {
      case Pedido::Etapa::nueva: {
        p.inicio = Reloj::now();
        if (!m->fase(p, Conexion::Fase::cuerpo, m->op.limites.plazo_cuerpo)) return MHD_NO;
        {
          std::lock_guard l(m->mt);
          ++m->tomadas;
          p.contado = true;
        }
        p.q.metodo = metodo ? metodo : "";
        int estado = m->arma(p, c);
        // Who may send a body is known from the head: a refused client's body is never kept.
        if (!estado && m->filtro && !m->filtra(p)) {
          if (m->longitud(p.q) > m->descarte()) return m->responde(p);
          p.filtrada = p.descarta = true;
        }
        // A client that sends its whole body before reading would miss a refusal sent at once
        // (the close would reset the connection): a body not far over the cap is read and dropped.
        if (estado == 413 && m->longitud(p.q) <= m->descarte()) {
          p.descarta = true;
          estado = 0;
        }
        if (estado) {
          m->rechaza(p, estado);
          return m->responde(p);
        }
        if (p.en_curso && !p.descarta) {
          if (int e = m->abre_fichero(p)) {
            m->rechaza(p, e);
            if (e != 503) return m->responde(p);
            // Busy: the body (within the route's cap) is read and dropped, so that a client
            // that sends it all before reading hears that it may try again.
            p.r.cuerpo = "ocupado";
            p.r.pon("Retry-After", "1");
            p.filtrada = p.descarta = true;
          }
        }
        p.etapa = Pedido::Etapa::cuerpo;
        return MHD_YES;
      }
      case Pedido::Etapa::cuerpo:
        if (*tamano) {
          // The length was checked against the cap and the library reads no more than it says.
          if (p.fichero >= 0) {
            if (!sistema::escribe(p.fichero, datos, *tamano, p.error_fichero)) {
              // The rest is read and dropped, so that the client hears why.
              sistema::cierra_fichero(p.fichero);
              p.fichero = -1;
              p.descarta = true;
            }
          } else if (!p.descarta) {
            if (p.q.cuerpo.size() + *tamano > p.tope) return MHD_NO;
            p.q.cuerpo.append(datos, *tamano);
          }
          *tamano = 0;
          return MHD_YES;
        }
        if (!m->fase(p, Conexion::Fase::atendida, std::chrono::milliseconds(0))) return MHD_NO;
        if (p.descarta) {
          if (p.error_fichero) m->rechaza(p, sistema::sin_sitio(p.error_fichero) ? 507 : 500);
          else if (!p.filtrada) m->rechaza(p, 413);
          return m->responde(p);
        }
        if (p.fichero >= 0) {
          sistema::cierra_fichero(p.fichero);
          p.fichero = -1;
          p.q.fichero = p.ruta_fichero;
        }
        if (!m->encola(*pp)) {
          m->rechaza(p, 503);
          p.r.pon("Retry-After", "5");
          return m->responde(p);
        }
        return MHD_YES;
      case Pedido::Etapa::en_cola:
        return MHD_YES;
      case Pedido::Etapa::lista:
        return m->responde(p);
      case Pedido::Etapa::enviada:
        return MHD_YES;
    }
    return MHD_NO;
  }

  // --- the request ---

  // A header line as the library keeps it: in the connection's buffer, each name and value
  // ended by a NUL where the line had its ':' and its end.
  struct Linea {
    const char* clave;
    size_t n_clave;
    const char* valor;
    size_t n_valor;
  };
  struct Recogida {
    std::vector<std::pair<std::string, std::string>>* cabeceras;
    std::vector<Linea> lineas;
  };
  static MHD_Result recoge(void* cls, MHD_ValueKind, const char* clave, size_t n_clave, const char* valor, size_t n_valor) {
    auto* r = static_cast<Recogida*>(cls);
    r->cabeceras->emplace_back(clave ? std::string(clave, n_clave) : "", valor ? std::string(valor, n_valor) : "");
    r->lineas.push_back({clave, n_clave, valor, n_valor});
    return MHD_YES;
  }

  // The request line as the library has just cut it, before it decodes the target in place:
  // the method, a NUL, the target (up to a NUL), "HTTP/1.x" after another. A target cut short
  // by a NUL of its own shows another byte there. strncmp stops at the first byte that
  // differs, inside the line.
  static void linea_cruda(Pedido& p, const char* uri) {
    const char* version = uri + std::strlen(uri) + 1;
    p.nul_en_linea = std::strncmp(version, "HTTP/1.", 7) != 0 || (version[7] != '0' && version[7] != '1') ||
                     version[8] != '\0' || std::strncmp(version + 9, "HTTP/1.", 7) == 0;
    // Where the method ends: the NUL before the spaces ahead of the target. The head starts
    // the method's length before it.
    const char* c = uri - 1;
    for (int i = 0; i < 16 && *c == ' '; ++i) --c;
    if (*c == '\0') p.tras_metodo = c;
  }

  // True when the head held a NUL the library's C strings hide (it cuts a target or a value
  // there): between the end of one piece and the start of the next there is only the line's
  // end, one or two bytes it turned into NULs. Pieces laid out otherwise are not judged.
  static bool nul_escondido(const Pedido& p, const std::vector<Linea>& lineas, size_t cabeza) {
    const auto solo_fin = [](const char* desde, const char* hasta, std::ptrdiff_t minimo, std::ptrdiff_t maximo) {
      const std::ptrdiff_t d = hasta - desde;
      if (d < minimo || d > maximo) return false;
      for (const char* c = desde; c < hasta; ++c)
        if (*c != '\0') return false;
      return true;
    };
    if (lineas.empty() || !p.tras_metodo) return false;
    const char* comienzo = p.tras_metodo - p.q.metodo.size();
    if (std::memcmp(comienzo, p.q.metodo.data(), p.q.metodo.size()) != 0) return false;
    const char* tras = lineas.front().clave;
    const char* fin = comienzo + cabeza;
    constexpr std::ptrdiff_t LEJOS = 64 * 1024;
    for (const Linea& l : lineas) {
      if (l.clave != tras) {
        if (!l.clave || l.clave <= tras || l.clave - tras > LEJOS) return false;
        if (!solo_fin(tras, l.clave, 1, 2)) return true;
      }
      // An empty value may be kept elsewhere: the rest is not judged.
      if (!l.valor || l.valor < l.clave + l.n_clave || l.valor - l.clave > LEJOS) return false;
      tras = l.valor + l.n_valor;
    }
    // After the last: its line's end and the empty line's.
    if (!fin || fin <= tras || fin - tras > LEJOS) return false;
    return !solo_fin(tras, fin, 2, 4);
  }

  // A control byte (a tab aside, inside a value) has no place in a head.
  static bool con_control(std::string_view s, bool tabulador) {
    for (unsigned char c : s)
      if ((c < 0x20 && !(tabulador && c == '\t')) || c == 0x7f) return true;
    return false;
  }

  // The route that takes a body to a file, for this request; null when none.
  const Ruta* ruta_a_fichero(const Peticion& q) const {
    for (const auto& ruta : rutas)
      if (ruta.a_fichero && ruta.metodo == q.metodo && ruta.camino == q.camino) return &ruta;
    return nullptr;
  }

  // The file that takes this request's body, or the status that refuses it (503: its route
  // has all it may take at once).
  int abre_fichero(Pedido& p) {
    const Ruta* ruta = ruta_a_fichero(p.q);
    if (!ruta) return 0;
    if (++*p.en_curso > ruta->a_fichero->a_la_vez) {
      --*p.en_curso;
      return 503;
    }
    p.plaza = true;
    std::error_code ec;
    std::filesystem::create_directories(ruta->a_fichero->carpeta, ec);
    for (int intento = 0; intento < 8; ++intento) {
      const auto nombre = ruta->a_fichero->carpeta / ("cuerpo-" + nucleo::ficheros::marca_unica() + ".parte");
      int error = 0;
      p.fichero = sistema::crea_fichero(nombre, error);
      if (p.fichero >= 0) {
        p.ruta_fichero = nombre;
        return 0;
      }
      if (sistema::sin_sitio(error)) return 507;
    }
    return 500;
  }

  // The request as handlers see it, or the status that refuses it before any.
  int arma(Pedido& p, MHD_Connection* c) {
    Peticion& q = p.q;
    const Limites& lim = op.limites;
    q.objetivo = p.uri;
    const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    q.cliente = i ? sistema::texto_de(i->client_addr) : "";
    Recogida recogida{&q.cabeceras, {}};
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, &Motor::recoge, &recogida);
    const size_t interrogacion = q.objetivo.find('?');
    const std::string crudo = q.objetivo.substr(0, interrogacion);
    if (interrogacion != std::string::npos) {
      q.con_consulta = true;
      q.consulta = q.objetivo.substr(interrogacion + 1);
    }
    q.camino = nucleo::texto::sin_escapes(crudo, false);
    p.tope = lim.cuerpo_maximo;
    for (const auto& ruta : rutas)
      if (ruta.cuerpo_maximo && !ruta.prefijo && ruta.metodo == q.metodo && ruta.camino == q.camino) p.tope = ruta.cuerpo_maximo;
    if (const Ruta* ruta = ruta_a_fichero(q)) {
      p.tope = ruta->a_fichero->cuerpo_maximo;
      p.en_curso = ruta->en_curso;
    }

    size_t tamano = q.objetivo.size();
    for (const auto& [n, v] : q.cabeceras) tamano += n.size() + v.size() + 4;
    if (q.cabeceras.size() > lim.cabeceras_maximas || tamano > lim.cabeza_maxima) return 431;
    // A NUL or another control byte in the head, or two names for the one server: parties that
    // read it differently would see different requests.
    if (con_control(q.objetivo, false)) return 400;
    const MHD_ConnectionInfo* cabeza = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (p.nul_en_linea || nul_escondido(p, recogida.lineas, cabeza ? cabeza->header_size : 0)) return 400;
    size_t hosts = 0;
    for (const auto& [n, v] : q.cabeceras) {
      if (con_control(n, false) || con_control(v, true)) return 400;
      hosts += igual_sin_caso(n, "Host");
    }
    if (hosts > 1) return 400;

    size_t longitudes = 0, transferencias = 0;
    std::string longitud;
    for (const auto& [n, v] : q.cabeceras) {
      if (igual_sin_caso(n, "Content-Length")) {
        ++longitudes;
        longitud = v;
      } else if (igual_sin_caso(n, "Transfer-Encoding")) {
        ++transferencias;
      }
    }
    // Two lengths, or a length beside another framing: two parties could read two requests.
    if (longitudes > 1 || (longitudes && transferencias)) return 400;
    // A body must say its length: then the cap holds before a byte of it is read.
    if (transferencias) return 411;
    if (auto codificacion = q.cabecera("Content-Encoding"); codificacion && !igual_sin_caso(*codificacion, "identity"))
      return 415;
    if (longitudes) {
      if (longitud.empty() || longitud.size() > 19 || longitud.find_first_not_of("0123456789") != std::string::npos)
        return 400;
      if (std::stoull(longitud) > p.tope) return 413;
    }

    if (crudo.empty() || crudo[0] != '/') return 400;
    // A name that cannot be stored or shown names nothing, before any look-up.
    if (q.camino.find('\0') != std::string::npos || !nucleo::texto::es_utf8_valido(q.camino)) return 404;
    return 0;
  }

  static unsigned long long longitud(const Peticion& q) {
    auto l = q.cabecera("Content-Length");
    return l ? std::stoull(*l) : 0;
  }
  unsigned long long descarte() const {
    return std::clamp<unsigned long long>(8ull * op.limites.cuerpo_maximo, 1ull << 20, 16ull << 20);
  }

  // The server's filter on a whole head; false when it refused (its answer in `p.r`).
  bool filtra(Pedido& p) {
    try {
      return filtro(p.q, p.r);
    } catch (...) {
      rechaza(p, 500);
      return false;
    }
  }

  void rechaza(Pedido& p, int estado) {
    p.r = Respuesta{};
    p.r.estado = estado;
    p.r.contenido(texto_de_estado(estado), "text/plain; charset=utf-8");
    if (op.al_rechazar) {
      try {
        op.al_rechazar(p.q, p.r);
      } catch (...) {
      }
    }
  }

  bool encola(const PedidoPtr& p) {
    std::lock_guard l(mt);
    if (cola.size() >= op.limites.cola || fin) return false;
    p->etapa = Pedido::Etapa::en_cola;
    MHD_suspend_connection(p->c);
    cola.push_back(p);
    cv_cola.notify_one();
    return true;
  }

  // --- the handlers' threads ---

  void trabaja() {
    for (;;) {
      PedidoPtr p;
      {
        std::unique_lock l(mt);
        cv_cola.wait(l, [&] { return fin || !cola.empty(); });
        if (cola.empty()) return;
        p = std::move(cola.front());
        cola.pop_front();
      }
      atiende(*p);
      std::lock_guard l(mt);
      p->etapa = Pedido::Etapa::lista;
      if (!detenido) MHD_resume_connection(p->c);
    }
  }

  void atiende(Pedido& p) {
    Peticion& q = p.q;
    Respuesta& r = p.r;
    try {
      const std::string metodo = q.metodo == "HEAD" ? "GET" : q.metodo;
      bool otro_metodo = false;
      for (const auto& ruta : rutas) {
        const bool va = ruta.prefijo ? q.camino.rfind(ruta.camino, 0) == 0 : q.camino == ruta.camino;
        if (!va) continue;
        if (ruta.metodo != metodo) {
          otro_metodo = true;
          continue;
        }
        if (ruta.prefijo) {
          const std::string resto = q.camino.substr(ruta.camino.size());
          q.partes = resto.empty() ? std::vector<std::string>{} : trozos(resto, '/');
        }
        ruta.m(q, r);
        return;
      }
      rechaza(p, otro_metodo ? 405 : 404);
    } catch (...) {
      rechaza(p, 500);
    }
  }

  // --- the answer, on the event loop ---

  static ssize_t lee_flujo(void* cls, uint64_t, char* buf, size_t max) {
    return (*static_cast<std::shared_ptr<FlujoMHD>*>(cls))->lee(buf, max);
  }
  static void suelta_flujo(void* cls) { delete static_cast<std::shared_ptr<FlujoMHD>*>(cls); }
  static void suelta_texto(void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }

  MHD_Result responde(Pedido& p) {
    Respuesta& r = p.r;
    MHD_Response* respuesta = nullptr;
    if (r.descriptor >= 0) {
      // The library reads the file as it sends it, and closes it.
      respuesta = MHD_create_response_from_fd64(r.tamano_fichero, int(r.descriptor));
      if (respuesta) r.descriptor = -1;
    } else if (r.al_abrir) {
      p.flujo = std::make_shared<FlujoMHD>(p.c);
      p.flujo->al_cerrar = std::move(r.al_cerrar);
      respuesta = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &Motor::lee_flujo,
                                                    new std::shared_ptr<FlujoMHD>(p.flujo), &Motor::suelta_flujo);
    } else {
      auto* cuerpo = new std::shared_ptr<const std::string>(
          r.compartido ? std::move(r.compartido) : std::make_shared<const std::string>(std::move(r.cuerpo)));
      respuesta = MHD_create_response_from_buffer_with_free_callback_cls(
          (*cuerpo)->size(), const_cast<char*>((*cuerpo)->data()), &Motor::suelta_texto, cuerpo);
    }
    if (!respuesta) return MHD_NO;
    for (const auto& [n, v] : r.cabeceras) {
      // The library writes the framing itself.
      if (igual_sin_caso(n, "Content-Length") || igual_sin_caso(n, "Transfer-Encoding")) continue;
      MHD_add_response_header(respuesta, n.c_str(), v.c_str());
    }
    bool cerrar;
    {
      std::lock_guard l(mc);
      cerrar = parando;
    }
    if (cerrar && !r.tiene("Connection")) MHD_add_response_header(respuesta, "Connection", "close");
    const int estado = r.estado >= 100 && r.estado <= 999 ? r.estado : 500;
    r.estado = estado;
    MHD_Result hecho = MHD_queue_response(p.c, unsigned(estado), respuesta);
    MHD_destroy_response(respuesta);
    p.etapa = Pedido::Etapa::enviada;
    if (hecho == MHD_YES && p.flujo) {
      {
        std::lock_guard l(mc);
        flujos.push_back(p.flujo);
      }
      auto abre = std::move(r.al_abrir);
      try {
        abre(p.flujo);
      } catch (...) {
        p.flujo->termina();
      }
    }
    return hecho;
  }

  // --- the watchdog ---

  void vigila() {
    std::unique_lock l(mc);
    while (!fin_vigia) {
      cv_vigia.wait_for(l, std::chrono::milliseconds(100));
      const auto ahora = Reloj::now();
      for (Conexion* k : conexiones) {
        const bool debe = k->fase == Conexion::Fase::cabeza || k->fase == Conexion::Fase::cuerpo;
        if (debe && (ahora > k->plazo || (parando && k->fase == Conexion::Fase::cabeza))) {
          k->fase = Conexion::Fase::cortada;
          sistema::corta(k->socket);
        }
      }
      flujos.remove_if([](const std::weak_ptr<FlujoMHD>& f) { return f.expired(); });
    }
  }
  bool fin_vigia = false;  // under mc
};

Servidor::Servidor(Opciones opciones) : m_(std::make_unique<Motor>(std::move(opciones))) {}

Servidor::~Servidor() { para(); }

void Servidor::ruta(std::string metodo, std::string camino, Manejador m, std::size_t cuerpo_maximo) {
  m_->rutas.push_back({std::move(metodo), std::move(camino), false, std::move(m), cuerpo_maximo, std::nullopt});
}

void Servidor::ruta(std::string metodo, std::string camino, Manejador m, AFichero a_fichero) {
  m_->rutas.push_back({std::move(metodo), std::move(camino), false, std::move(m), 0, std::move(a_fichero)});
}

void Servidor::prefijo(std::string metodo, std::string prefijo, Manejador m) {
  m_->rutas.push_back({std::move(metodo), std::move(prefijo), true, std::move(m), 0, std::nullopt});
}

void Servidor::filtro(std::function<bool(const Peticion&, Respuesta&)> f) { m_->filtro = std::move(f); }

int Servidor::escucha() {
  Motor& m = *m_;
  if (m.d) return m.puerto;
  if (parado()) throw std::runtime_error("Este servidor ya se ha parado.");
  const Limites& lim = m.op.limites;
  const bool tls = !m.op.certificado.empty() || !m.op.clave_tls.empty();
  if (tls) {
    if (m.op.certificado.empty() || m.op.clave_tls.empty())
      throw std::runtime_error("Para servir HTTPS hacen falta el certificado y la clave a la vez.");
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
      throw std::runtime_error("Este servidor no sabe servir HTTPS en este sistema.");
    m.certificado = lee_fichero(m.op.certificado);
    m.clave = lee_fichero(m.op.clave_tls);
  }
  const sistema::Direccion direccion = sistema::direccion(m.op.anfitrion, m.op.puerto);
  if (direccion.bytes.empty()) throw std::runtime_error("No conozco la dirección " + m.op.anfitrion + ".");
  const auto* sa = reinterpret_cast<const sockaddr*>(direccion.bytes.data());
  if (m.op.solo_del_usuario) {
    // Whose the client is can be told for the loopback only, where both ends are this machine's.
    if (!sistema::es_local(direccion)) throw std::runtime_error("Un servidor solo para este usuario escucha en la dirección local, no en " + m.op.anfitrion + ".");
  }
  m.escuchada = direccion;
  sistema::admite_sockets(lim.conexiones);

  unsigned banderas = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (direccion.ipv6) banderas |= MHD_USE_IPv6;
  if (tls) banderas |= MHD_USE_TLS;
  const unsigned inactividad = unsigned(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(lim.espera + std::chrono::milliseconds(999)).count()));
  std::vector<MHD_OptionItem> opciones = {
      {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(sa)},
      // Request line and headers live in the pool, with room to read a body and write a head.
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(lim.cabeza_maxima + 16 * 1024), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, intptr_t(lim.conexiones), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(lim.conexiones_por_cliente), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(inactividad), nullptr},
      // The system caps it at its own most.
      {MHD_OPTION_LISTEN_BACKLOG_SIZE, intptr_t(INT_MAX), nullptr},
      {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Motor::conexion), &m},
      {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&Motor::linea), &m},
      {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Motor::completada), &m},
  };
  if (lim.bucles > 1) opciones.push_back({MHD_OPTION_THREAD_POOL_SIZE, intptr_t(lim.bucles), nullptr});
  if (tls) {
    opciones.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, m.certificado.data()});
    opciones.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, m.clave.data()});
  }
  opciones.push_back({MHD_OPTION_END, 0, nullptr});

  for (unsigned i = 0; i < std::max(1u, lim.hilos); ++i) m.hilos.emplace_back([&m] { m.trabaja(); });
  m.vigia = std::thread([&m] { m.vigila(); });
  m.escribano = std::thread([&m] { m.escribe(); });
  m.d = MHD_start_daemon(banderas, 0, &Motor::admite, &m, &Motor::acceso, &m, MHD_OPTION_ARRAY, opciones.data(),
                         MHD_OPTION_END);
  if (!m.d) {
    {
      std::lock_guard l(m.mt);
      m.fin = true;
      m.detenido = true;
    }
    m.cv_cola.notify_all();
    for (auto& h : m.hilos) h.join();
    m.hilos.clear();
    {
      std::lock_guard l(m.mc);
      m.fin_vigia = true;
    }
    m.cv_vigia.notify_all();
    m.vigia.join();
    m.termina_registro();
    throw std::runtime_error("No se pudo escuchar en " + m.op.anfitrion + ":" + std::to_string(m.op.puerto) +
                             (tls ? " (o el certificado o la clave no sirven)." : "."));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(m.d, MHD_DAEMON_INFO_BIND_PORT);
  m.puerto = info ? info->port : m.op.puerto;
  m.puerto_escuchado = m.puerto;
  return m.puerto;
}

void Servidor::para(std::chrono::milliseconds plazo) {
  Motor& m = *m_;
  std::lock_guard parada(m.mp);
  if (!m.d) return;
  const auto limite = Reloj::now() + plazo;
  // No new connection from now on: the listening socket is closed, so a client is refused at
  // once instead of waiting in the system's queue.
  MHD_socket escucha = MHD_quiesce_daemon(m.d);
  if (escucha != MHD_INVALID_SOCKET) sistema::cierra(std::uintptr_t(escucha));
  std::vector<std::shared_ptr<FlujoMHD>> abiertos;
  {
    std::lock_guard l(m.mc);
    m.parando = true;
    for (auto& f : m.flujos)
      if (auto s = f.lock()) abiertos.push_back(std::move(s));
  }
  m.cv_vigia.notify_all();
  for (auto& f : abiertos) f->termina();
  // Every request taken is answered; the watchdog meanwhile ends the connections that brought
  // none, and those whose body is late.
  {
    std::unique_lock l(m.mt);
    m.cv_tomadas.wait_until(l, limite, [&] { return m.tomadas == 0; });
    m.detenido = true;
    m.fin = true;
    m.cola.clear();
  }
  m.cv_cola.notify_all();
  for (auto& f : abiertos) f->cierra();
  MHD_stop_daemon(m.d);
  m.d = nullptr;
  for (auto& h : m.hilos) h.join();
  m.hilos.clear();
  {
    std::lock_guard l(m.mc);
    m.fin_vigia = true;
  }
  m.cv_vigia.notify_all();
  if (m.vigia.joinable()) m.vigia.join();
  // Every line of what was answered is written before the stop returns.
  m.termina_registro();
}

bool Servidor::parado() const {
  std::lock_guard l(m_->mt);
  return m_->detenido;
}
int Servidor::puerto() const { return m_->puerto; }
bool Servidor::tls() const { return !m_->certificado.empty(); }

}  // namespace servidor_http
