// The page in the user's browser. The program serves web/ and the bridge on 127.0.0.1, on a
// port the system picks, and opens http://127.0.0.1:PORT/#CLAVE: a secret made at every start
// that travels after the '#', so no request line ever carries it, and reaches the browser
// through a start page only the user can read, so no command line carries it either. Every
// call of the bridge brings it in a header; pushes to the page go through one stream guarded
// by it as well.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/azar.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/json.hpp"
#include "puente/soltado.hpp"
#include "servidor_http/servidor_http.hpp"
#include "ventana/archivos_web.hpp"
#include "ventana/inicio.hpp"
#include "ventana/navegador.hpp"
#include "ventana/ventana.hpp"

namespace ventana {

using nucleo::Json;
using servidor_http::Peticion;
using servidor_http::Respuesta;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

namespace {

namespace fs = std::filesystem;

const char* const CABECERA_CLAVE = "X-Quillora-Clave";
// The program's own paths: no file of web/ can be called so.
const char* const PUENTE_JS = "/_quillora/puente.js";
const char* const EVENTOS = "/_quillora/eventos";
const char* const EVENTO = "/_quillora/evento";
// A quote dropped on the page: the one request whose body may be as large as a quote. Its
// bytes go to a file as they arrive; at most two drops are taken at once, and the page tries
// again later when told "ocupado".
const char* const SOLTADO = "/_quillora/soltado";
const char* const CABECERA_SOLTADO = "X-Quillora-Soltado";
constexpr unsigned SOLTADOS_A_LA_VEZ = 2;
// A PDF for the preview, sent from its file as it is read.
const char* const PDF = "/_quillora/pdf";
constexpr size_t CUERPO_MAXIMO = 1 << 20;
// The page is gone once there has been no stream and no call for this long: a reload
// reconnects well within it.
constexpr auto AUSENCIA = 4s;
// How long the browser may take to show the page at all, from when it was asked to. A later
// start of the program asks again when no page is open.
constexpr auto PRIMERA_VISITA = 30s;
// A stream that carries nothing says so now and then; that is also how a closed one is noticed.
constexpr auto LATIDO = 1s;
constexpr size_t PENDIENTES_MAXIMOS = 100;
const char* const DIALOGO_ABIERTO =
    "Tienes abierta una ventana para elegir un archivo: termina con ella antes de soltar otro presupuesto.";

std::string minusculas(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string sin_consulta(const std::string& objetivo) { return objetivo.substr(0, objetivo.find('?')); }

bool nombre_de_metodo(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

std::string texto_json(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The page's side of the bridge: window.quillora.<metodo>(...) answers a Promise, as in the
// program's own window, and the pushes of the program reach the page's functions.
std::string script_puente(const std::vector<std::string>& metodos) {
  return R"js((function () {
  'use strict';
  if (window.quillora) return;
  const clave = decodeURIComponent(location.hash.slice(1));
  const cabeceras = {'Content-Type': 'application/json', 'X-Quillora-Clave': clave};
  async function pide(camino, cuerpo) {
    const r = await fetch(camino, {method: 'POST', headers: cabeceras, body: JSON.stringify(cuerpo),
                                   cache: 'no-store', credentials: 'omit', redirect: 'error'});
    const texto = await r.text();
    if (!r.ok) throw new Error(texto.trim() || 'HTTP ' + r.status);
    return texto;
  }
  const api = {};
  for (const m of )js" +
         texto_json(metodos) + R"js()
    api[m] = (...argumentos) => pide('/api/' + m, argumentos).then((t) => JSON.parse(t));
  Object.defineProperty(window, 'quillora', {value: Object.freeze(api)});

  // A script call, name(arguments as JSON): the page's rules allow no evaluation of text.
  function ejecuta(script) {
    const m = /^([A-Za-z_$][\w$]*)\(([\s\S]*)\)$/.exec(script);
    const f = m && window[m[1]];
    if (typeof f !== 'function') {
      console.error('Quillora: no sé ejecutar', script);
      return;
    }
    f(...JSON.parse('[' + m[2] + ']'));
  }

  // The program's pushes, in the format of server-sent events, over a stream that carries
  // the secret. Opened once the page has loaded: that is when the program takes charge of it.
  async function escucha() {
    let sinRespuesta = 0;
    for (;;) {
      try {
        const r = await fetch(')js" + std::string(EVENTOS) + R"js(', {method: 'POST', headers: cabeceras, body: '[]', cache: 'no-store'});
        if (r.status === 403) return;
        if (!r.ok || !r.body) throw new Error('HTTP ' + r.status);
        sinRespuesta = 0;
        const lector = r.body.pipeThrough(new TextDecoderStream()).getReader();
        let resto = '';
        for (;;) {
          const {value, done} = await lector.read();
          if (done) break;
          resto += value;
          let corte;
          while ((corte = resto.indexOf('\n\n')) >= 0) {
            const datos = resto.slice(0, corte).split('\n').filter((l) => l.startsWith('data:'))
              .map((l) => l.slice(5).replace(/^ /, '')).join('\n');
            resto = resto.slice(corte + 2);
            if (datos) {
              try { ejecuta(JSON.parse(datos)); } catch (e) { console.error(e); }
            }
          }
        }
      } catch (e) {
        // Nothing listens on the program's port any more (a failed fetch, twice): it has
        // ended, and a new start has another port. Anything else: try again in a moment.
        if (e instanceof TypeError && ++sinRespuesta === 2 && typeof window.alCerrarse === 'function') window.alCerrarse();
      }
      await new Promise((listo) => setTimeout(listo, 500));
    }
  }
  if (document.readyState === 'complete') escucha();
  else window.addEventListener('load', escucha);

  // A browser gives a page no path of a dropped file: the page reads the file and hands its
  // name, size, time and bytes over in one request, and the program looks for the original.
  // The drop must never open the file in place of the page.
  for (const tipo of ['dragenter', 'dragover', 'drop']) {
    document.addEventListener(tipo, (e) => {
      e.preventDefault();
      if (e.dataTransfer && tipo !== 'drop') e.dataTransfer.dropEffect = 'copy';
    });
  }
  // The file itself is the body: the browser sends it from disk as it reads it. The answer
  // "ocupado" (two drops already under way) means: try again in a moment.
  Object.defineProperty(window, 'quilloraSoltado', {value: async (datos, fichero) => {
    for (;;) {
      const r = await fetch(')js" + std::string(SOLTADO) + R"js(', {method: 'POST', cache: 'no-store', credentials: 'omit',
        redirect: 'error', headers: {'Content-Type': 'application/octet-stream', 'X-Quillora-Clave': clave,
                                     ')js" + std::string(CABECERA_SOLTADO) + R"js(': encodeURIComponent(JSON.stringify(datos))},
        body: fichero});
      const texto = (await r.text()).trim();
      if (r.status === 503 && texto === 'ocupado') {
        await new Promise((listo) => setTimeout(listo, 500 + Math.random() * 500));
        continue;
      }
      if (!r.ok) throw new Error(texto || 'HTTP ' + r.status);
      return;
    }
  }});
  // The bytes of a PDF the bridge named for the preview.
  Object.defineProperty(window, 'quilloraPdf', {value: async (ruta) => {
    const r = await fetch(')js" + std::string(PDF) + R"js(', {method: 'POST', headers: cabeceras, body: JSON.stringify([ruta]),
                                     cache: 'no-store', credentials: 'omit', redirect: 'error'});
    if (!r.ok) throw new Error((await r.text()).trim() || 'HTTP ' + r.status);
    return new Uint8Array(await r.arrayBuffer());
  }});
})();
)js";
}

// A stream open to a page, and when it last carried anything.
struct Flujo {
  std::shared_ptr<servidor_http::Flujo> salida;
  Reloj::time_point ultimo = Reloj::now();
};

class VentanaNavegador final : public VentanaWeb {
 public:
  explicit VentanaNavegador(Opciones op) : op_(std::move(op)) {
    raiz_ = fs::weakly_canonical(fs::absolute(op_.pagina).parent_path());
    pagina_ = op_.pagina.filename().string();
    clave_ = nucleo::azar::hex(nucleo::azar::bytes(32));
    shim_ = script_puente(op_.metodos);

    servidor_http::Opciones h;
    h.anfitrion = "127.0.0.1";
    h.puerto = 0;
    h.limites.cuerpo_maximo = CUERPO_MAXIMO;
    h.limites.hilos = 16;
    // Only this user's programs are let in (another user's connection is closed as it is
    // accepted), so the limits are those of one browser: a handful of connections per page,
    // its stream, a reload's overlap. Every client comes from 127.0.0.1: per address is overall.
    h.solo_del_usuario = true;
    h.limites.conexiones = 48;
    h.limites.conexiones_por_cliente = 48;
    h.limites.cola = 64;
    h.limites.espera = 10s;
    h.al_rechazar = [](const Peticion&, Respuesta& r) {
      cabeceras_comunes(r);
      r.pon("Connection", "close");
    };
    servidor_ = std::make_unique<servidor_http::Servidor>(std::move(h));
    servidor_->filtro([this](const Peticion& q, Respuesta& r) { return filtra(q, r); });
    servidor_->prefijo("GET", "/", [this](const Peticion& q, Respuesta& r) { sirve(q, r); });
    servidor_->ruta("POST", EVENTOS, [this](const Peticion& q, Respuesta& r) { flujo(q, r); });
    servidor_->ruta("POST", EVENTO, [this](const Peticion& q, Respuesta& r) { evento(q, r); });
    servidor_->prefijo("POST", "/api/", [this](const Peticion& q, Respuesta& r) { llamada(q, r); });
    // Only a drop may bring a quote's worth of bytes, written to a file as they come; every
    // other request stays under CUERPO_MAXIMO.
    servidor_->ruta("POST", SOLTADO, [this](const Peticion& q, Respuesta& r) { soltado(q, r); },
                    servidor_http::AFichero{puente::soltado::MAXIMO, recibidos(), SOLTADOS_A_LA_VEZ});
    servidor_->ruta("POST", PDF, [this](const Peticion& q, Respuesta& r) { pdf(q, r); });

    try {
      puerto_ = servidor_->escucha();
    } catch (const std::exception& e) {
      throw std::system_error(errno, std::generic_category(), std::string("no puedo escuchar en 127.0.0.1: ") + e.what());
    }
    origenes_ = {"http://127.0.0.1:" + std::to_string(puerto_), "http://localhost:" + std::to_string(puerto_)};
    hosts_ = {"127.0.0.1:" + std::to_string(puerto_), "localhost:" + std::to_string(puerto_)};
  }

  // The server goes first: its handlers use everything else.
  ~VentanaNavegador() override { servidor_->para(); }

  void ejecuta(std::function<void()> al_cargar) override {
    // Asked to end: the loop below returns, and the program tidies up as at any end.
    navegador::al_terminar([this] {
      {
        std::lock_guard l(m_);
        terminar_ = true;
      }
      cv_.notify_all();
    });
    std::string direccion;
    try {
      {
        std::lock_guard l(m_);
        inicio_ = std::make_unique<PaginaInicio>(direccion_pagina());
        direccion = inicio_->direccion();
      }
      navegador::abre(direccion, op_.ancho, op_.alto, [this](const std::string& por_que) { falla(por_que); });
    } catch (const fs::filesystem_error& e) {
      no_se_ve("no he podido dejar la página de inicio en " + nucleo::ficheros::texto_de(e.path1()) + " (" +
               e.code().message() + ")");
    } catch (const std::exception& e) {
      no_se_ve(e.what());
    }
    // The program ends without destructors when this returns: a start page left goes here.
    struct AlSalir {
      VentanaNavegador& v;
      ~AlSalir() { v.sin_inicio(); }
    } al_salir{*this};
    std::unique_lock l(m_);
    pedida_ = Reloj::now();
    for (;;) {
      cv_.wait_for(l, 250ms, [&] { return (visita_ && !cargada_) || terminar_ || !fallo_.empty(); });
      if (terminar_) return;
      // The browser could not be started and no page ever came.
      if (!fallo_.empty() && !visita_) {
        const std::string por_que = fallo_;
        l.unlock();
        no_se_ve(por_que);
      }
      // A page is here: the browser has read the start page, which needs to be nowhere now.
      if (!flujos_.empty()) inicio_.reset();
      if (visita_ && !cargada_) {
        cargada_ = true;
        l.unlock();
        if (al_cargar) al_cargar();
        l.lock();
        continue;
      }
      const auto ahora = Reloj::now();
      if (!flujos_.empty()) {
        l.unlock();
        late();
        l.lock();
      }
      // The page has gone while a dialog of it is open: the dialog goes too, and the call that
      // waited for it ends, as everything else does without a page.
      if (flujos_.empty() && visita_ && ahora - ultima_actividad_ > AUSENCIA && dialogos_.abierto()) {
        l.unlock();
        dialogos_.cierra();
        l.lock();
      }
      if (!flujos_.empty() || llamadas_ > 0) continue;
      if (!visita_ && ahora - pedida_ > PRIMERA_VISITA && !cargada_) {
        l.unlock();
        no_se_ve("el navegador no ha abierto la página en " + std::to_string(PRIMERA_VISITA.count()) + " s");
      }
      if (!visita_ ? ahora - pedida_ > PRIMERA_VISITA : ahora - ultima_actividad_ > AUSENCIA) return;
    }
  }

  void evalua(std::string script) override {
    const std::string trozo = "data: " + texto_json(script) + "\n\n";
    std::unique_lock l(m_);
    bool llego = false;
    for (auto& f : flujos_) {
      if (f->salida->envia(trozo)) {
        f->ultimo = Reloj::now();
        llego = true;
      }
    }
    // Nobody listens right now (a reload): the next page to connect gets it.
    if (!llego && pendientes_.size() < PENDIENTES_MAXIMOS) pendientes_.push_back(std::move(script));
  }

  void suscribe(std::string evento, Manejador manejador) override {
    std::lock_guard l(m_);
    manejadores_[evento] = manejador;
    // Queued before the lock goes, so that an event arriving now comes after those that waited.
    if (auto it = sin_manejador_.find(evento); it != sin_manejador_.end()) {
      for (auto& e : it->second) cola_eventos(std::move(e), manejador);
      sin_manejador_.erase(it);
    }
  }

  bool da_rutas_soltadas() const override { return false; }

  void al_frente() override {
    if (navegador::al_frente(op_.titulo)) return;
    try {
      std::string direccion;
      {
        std::lock_guard l(m_);
        if (acabado_) return;
        if (flujos_.empty()) {
          // No page listening (closed, or never shown): show it again, through a start page
          // again, and wait for it as for the first one.
          if (!inicio_) inicio_ = std::make_unique<PaginaInicio>(direccion_pagina());
          direccion = inicio_->direccion();
          pedida_ = Reloj::now();
          visita_ = false;
        }
      }
      if (direccion.empty()) {
        // No window the system can raise: the page asks its browser for the focus itself.
        evalua("alFrente()");
        return;
      }
      navegador::abre(direccion, op_.ancho, op_.alto);
    } catch (...) {
    }
  }

  std::vector<std::string> elige_ficheros(const std::string& filtro) override {
    auto turno = turno_de_dialogo(tipo_de_filtro(filtro));
    return navegador::elige_ficheros(filtro);
  }
  std::vector<std::string> elige_carpeta() override {
    auto turno = turno_de_dialogo("carpeta");
    return navegador::elige_carpeta();
  }
  std::string elige_destino(const std::string& nombre, const std::string& carpeta) override {
    auto turno = turno_de_dialogo("destino");
    return navegador::elige_destino(nombre, carpeta);
  }

 private:
  std::unique_ptr<Dialogos::Turno> turno_de_dialogo(const std::string& tipo) {
    auto t = dialogos_.abre(tipo);
    t->pon({navegador::dialogo_al_frente, navegador::cierra_dialogo});
    return t;
  }

  std::string direccion_pagina() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/#" + clave_; }

  // Where drops are written: removed whole when the program ends.
  static fs::path recibidos() { return nucleo::ajustes::carpeta_datos() / "recibidos"; }

  // The page cannot be shown: the user is told (on a dialog where there is a display, and on
  // standard error) and the program ends with an error.
  [[noreturn]] void no_se_ve(const std::string& por_que) {
    sin_inicio();
    const bool punto = !por_que.empty() && por_que.back() == '.';
    const std::string texto = "No puedo enseñarte la página de Quillora: " + por_que + (punto ? "" : ".");
    navegador::avisa(op_.titulo, texto);
    throw nucleo::Error(texto);
  }

  void falla(const std::string& por_que) {
    {
      std::lock_guard l(m_);
      fallo_ = por_que;
    }
    cv_.notify_all();
  }

  // The program is ending: its start page goes, and none is made again.
  void sin_inicio() {
    std::lock_guard l(m_);
    inicio_.reset();
    acabado_ = true;
  }

  static void rechaza(Respuesta& r, int estado, const char* texto) {
    r.estado = estado;
    if (!r.tiene("Connection")) r.pon("Connection", "close");
    r.contenido(texto, "text/plain; charset=utf-8");
  }

  static void cabeceras_comunes(Respuesta& r) {
    r.pon("Cache-Control", "no-store");
    r.pon("X-Content-Type-Options", "nosniff");
    r.pon("Referrer-Policy", "no-referrer");
    r.pon("Cross-Origin-Resource-Policy", "same-origin");
    r.pon("X-Frame-Options", "DENY");
    r.pon("Content-Security-Policy", "frame-ancestors 'none'");
  }

  // A stream that carries nothing says so now and then: that is also how a closed one is
  // noticed.
  void late() {
    const auto ahora = Reloj::now();
    std::lock_guard l(m_);
    for (auto& f : flujos_) {
      if (ahora - f->ultimo < LATIDO) continue;
      f->salida->envia(":\n\n");
      f->ultimo = ahora;
    }
  }

  // Every request: only to this port on the loopback by its own name (a foreign name means a
  // rebound DNS entry), only from this page when a browser says where it comes from, and,
  // for anything that does something, with the secret.
  bool filtra(const Peticion& q, Respuesta& r) {
    cabeceras_comunes(r);
    {
      std::lock_guard l(m_);
      // Ending: nothing more is taken in (no drop may land after its folder is gone).
      if (terminar_) {
        rechaza(r, 503, "Quillora se está cerrando.");
        return false;
      }
    }
    const std::string host = minusculas(q.valor("Host"));
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
      rechaza(r, 403, "Dirección no permitida.");
      return false;
    }
    if (auto origen = q.cabecera("Origin"); origen && std::find(origenes_.begin(), origenes_.end(), *origen) == origenes_.end()) {
      rechaza(r, 403, "Origen no permitido.");
      return false;
    }
    if (q.metodo == "GET" || q.metodo == "HEAD") return true;
    if (q.metodo != "POST") {
      rechaza(r, 405, "Método no permitido.");
      return false;
    }
    if (!nucleo::azar::iguales(q.valor(CABECERA_CLAVE), clave_)) {
      rechaza(r, 403, "Falta la clave.");
      return false;
    }
    // The secret goes in its header and nowhere else: a request line may end up in a log.
    if (q.con_consulta) {
      rechaza(r, 400, "La petición no lleva consulta.");
      return false;
    }
    return true;
  }

  // A dropped quote's bytes, in the file the server wrote them to: kept in a folder of the
  // program's own and handed to the drop's handler, which looks for the original and answers
  // the page through alSoltar.
  void soltado(const Peticion& q, Respuesta& r) {
    EnCurso en_curso(*this);
    // One dialog at a time: a second quote waits for the user to finish with the first.
    if (dialogos_.abierto()) {
      dialogos_.al_frente();
      return rechaza(r, 409, DIALOGO_ABIERTO);
    }
    Json fichero;
    try {
      auto recibido = puente::soltado::recibe(q.valor(CABECERA_SOLTADO), q.fichero, recibidos());
      fichero = {{"nombre", recibido.nombre},
                 {"tamano", recibido.tamano},
                 {"modificado", recibido.modificado},
                 {"copia", nucleo::ficheros::texto_de(recibido.copia)}};
    } catch (const nucleo::Error& e) {
      return rechaza(r, 400, e.what());
    } catch (...) {
      return rechaza(r, 500, "No he podido guardar el archivo que has soltado.");
    }
    r.contenido("{}\n", "application/json; charset=utf-8");
    entrega("drop", {{"dataTransfer", {{"files", Json::array({fichero})}}}});
  }

  // A PDF for the preview: the bridge's `vista` checks the path as for any other call, and the
  // file goes out as it is read.
  void pdf(const Peticion& q, Respuesta& r) {
    EnCurso en_curso(*this);
    Json argumentos;
    try {
      argumentos = nucleo::json::lee(q.cuerpo);
    } catch (const Json::exception&) {
      return rechaza(r, 400, "Los datos de la llamada no son JSON.");
    }
    if (!argumentos.is_array() || argumentos.size() != 1 || !argumentos[0].is_string())
      return rechaza(r, 400, "Falta el PDF.");
    std::optional<Json> visto;
    try {
      visto = op_.puente("vista", Json::array({nullptr, argumentos[0]}));
    } catch (...) {
    }
    if (!visto || !visto->value("ok", false) || !(*visto).contains("pdf") || !(*visto)["pdf"].is_string()) {
      const std::string error = visto && visto->contains("error") && (*visto)["error"].is_string()
                                    ? (*visto)["error"].get<std::string>()
                                    : "Ya no encuentro el PDF.";
      r.estado = 404;
      r.contenido(error, "text/plain; charset=utf-8");
      return;
    }
    if (!r.envia_fichero(nucleo::ficheros::para_sistema(nucleo::ficheros::ruta_de((*visto)["pdf"].get<std::string>()))))
      return rechaza(r, 404, "Ya no encuentro el PDF.");
    r.pon("Content-Type", "application/pdf");
  }

  void sirve(const Peticion& q, Respuesta& r) {
    // The path as it came: only plain names name a file.
    const std::string camino = sin_consulta(q.objetivo);
    if (camino == PUENTE_JS) {
      r.contenido(shim_, "text/javascript; charset=utf-8");
      return;
    }
    const auto p = web::fichero(raiz_, camino == "/" ? "/" + pagina_ : camino);
    if (!p) return rechaza(r, 404, "No existe.");
    std::ifstream f(*p, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(f), {}};
    if (!f.good() && !f.eof()) return rechaza(r, 500, "No he podido leerlo.");
    r.contenido(std::move(bytes), web::tipo_de(*p));
  }

  // Counts a call under way: the page is not gone while it waits for an answer.
  struct EnCurso {
    VentanaNavegador& v;
    explicit EnCurso(VentanaNavegador& x) : v(x) {
      std::lock_guard l(v.m_);
      ++v.llamadas_;
    }
    ~EnCurso() {
      std::lock_guard l(v.m_);
      --v.llamadas_;
      v.ultima_actividad_ = Reloj::now();
    }
  };

  void llamada(const Peticion& q, Respuesta& r) {
    EnCurso en_curso(*this);
    if (q.partes.size() != 1 || !nombre_de_metodo(q.partes[0])) return rechaza(r, 404, "No existe.");
    const std::string& metodo = q.partes[0];
    if (std::find(op_.metodos.begin(), op_.metodos.end(), metodo) == op_.metodos.end())
      return rechaza(r, 404, "No existe esa operación.");
    Json argumentos;
    try {
      argumentos = nucleo::json::lee(q.cuerpo);
    } catch (const Json::exception&) {
      return rechaza(r, 400, "Los datos de la llamada no son JSON.");
    }
    if (!argumentos.is_array()) return rechaza(r, 400, "Los datos de la llamada tienen que ser una lista.");
    std::optional<Json> respuesta;
    try {
      respuesta = op_.puente(metodo, argumentos);
    } catch (...) {
      return rechaza(r, 500, "La operación ha fallado.");
    }
    if (!respuesta) return rechaza(r, 404, "No existe esa operación.");
    std::string texto;
    try {
      // Exactly what quillora-cli api prints.
      texto = nucleo::json::escribe(*respuesta) + "\n";
    } catch (const Json::exception&) {
      texto = texto_json(*respuesta) + "\n";
    }
    r.contenido(std::move(texto), "application/json; charset=utf-8");
  }

  void evento(const Peticion& q, Respuesta& r) {
    EnCurso en_curso(*this);
    Json datos;
    try {
      datos = nucleo::json::lee(q.cuerpo);
    } catch (const Json::exception&) {
      return rechaza(r, 400, "Los datos del evento no son JSON.");
    }
    if (!datos.is_object() || datos.value("evento", "") != "drop") return rechaza(r, 400, "No conozco ese evento.");
    const Json& cuantos = datos["ficheros"];
    const size_t n = cuantos.is_number_unsigned() ? std::min<size_t>(cuantos.get<size_t>(), 100) : 0;
    Json ficheros = Json::array();
    for (size_t i = 0; i < n; ++i) ficheros.push_back(Json::object());
    Json e = {{"dataTransfer", {{"files", ficheros}}}};
    r.contenido("{}\n", "application/json; charset=utf-8");
    entrega("drop", std::move(e));
  }

  void entrega(const std::string& tipo, Json e) {
    Manejador m;
    {
      std::lock_guard l(m_);
      auto it = manejadores_.find(tipo);
      if (it != manejadores_.end()) {
        m = it->second;
      } else {
        // The page can speak before the program has subscribed (its first visit is what starts
        // that): the event waits for its handler.
        auto& esperan = sin_manejador_[tipo];
        if (esperan.size() < PENDIENTES_MAXIMOS) esperan.push_back(std::move(e));
      }
    }
    if (m) cola_eventos(std::move(e), std::move(m));
  }

  // Page events go to their handlers in order, on one thread of their own.
  void cola_eventos(Json evento, Manejador m) {
    std::lock_guard l(m_eventos_);
    eventos_.emplace_back(std::move(m), std::move(evento));
    if (!hilo_eventos_) {
      hilo_eventos_ = true;
      std::thread([this] {
        for (;;) {
          std::unique_lock l(m_eventos_);
          cv_eventos_.wait(l, [this] { return !eventos_.empty(); });
          auto [m, e] = std::move(eventos_.front());
          eventos_.pop_front();
          l.unlock();
          try {
            m(e);
          } catch (...) {
            // A failing handler must not stop the others.
          }
        }
      }).detach();
    }
    cv_eventos_.notify_one();
  }

  void flujo(const Peticion&, Respuesta& r) {
    auto f = std::make_shared<Flujo>();
    r.pon("X-Accel-Buffering", "no");
    r.pon("Content-Type", "text/event-stream");
    r.al_abrir = [this, f](std::shared_ptr<servidor_http::Flujo> salida) {
      f->salida = std::move(salida);
      {
        std::lock_guard l(m_);
        // The head goes at once; then what waited for a page.
        std::string trozo = ":\n\n";
        for (const auto& s : pendientes_) trozo += "data: " + texto_json(s) + "\n\n";
        pendientes_.clear();
        f->salida->envia(std::move(trozo));
        flujos_.push_back(f);
        visita_ = true;
      }
      cv_.notify_all();
    };
    r.al_cerrar = [this, f] {
      {
        std::lock_guard l(m_);
        flujos_.remove(f);
        ultima_actividad_ = Reloj::now();
      }
      cv_.notify_all();
    };
  }

  Opciones op_;
  fs::path raiz_;
  std::string pagina_;
  std::string clave_;
  std::string shim_;
  std::unique_ptr<servidor_http::Servidor> servidor_;
  int puerto_ = 0;
  std::vector<std::string> hosts_, origenes_;

  std::mutex m_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Flujo>> flujos_;
  std::deque<std::string> pendientes_;
  std::map<std::string, Manejador> manejadores_;
  std::map<std::string, std::vector<Json>> sin_manejador_;  // events come before their handler
  int llamadas_ = 0;
  bool visita_ = false;   // a page has opened its stream
  bool cargada_ = false;  // and the start-up callback has run
  std::unique_ptr<PaginaInicio> inicio_;  // until a page is here
  bool acabado_ = false;                  // the program is ending
  bool terminar_ = false;                 // the system asked the program to end
  std::string fallo_;                     // why the browser could not show the page
  Reloj::time_point ultima_actividad_ = Reloj::now();
  Reloj::time_point pedida_ = Reloj::now();  // when the browser was last asked to show the page

  std::mutex m_eventos_;
  std::condition_variable cv_eventos_;
  std::deque<std::pair<Manejador, Json>> eventos_;
  bool hilo_eventos_ = false;
};

}  // namespace

std::unique_ptr<VentanaWeb> VentanaWeb::crea_en_navegador(Opciones opciones) {
  return std::make_unique<VentanaNavegador>(std::move(opciones));
}

}  // namespace ventana
