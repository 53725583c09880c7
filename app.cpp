// quillora: the window program. The page does the talking; this file starts it, hands it
// the bridge, takes dropped files and files to open, and runs the background refresh.
//
//   quillora [--navegador] [FICHERO]
//
// --navegador shows the page in the user's browser instead of the system's own web view
// (where the system has none, it always goes there). FICHERO, a quote to open, is how
// Explorer's verb, a file dropped on the program's icon and a second start hand one over; a
// second start gives it to the running window and ends.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/sistema.hpp"
#include "nucleo/plataforma/xml.hpp"
#include "puente/instancia.hpp"
#include "puente/lugares.hpp"
#include "puente/pagina.hpp"
#include "puente/soltado.hpp"
#include "ventana/ventana.hpp"

namespace {

using nucleo::Json;
using ventana::VentanaWeb;

const char* const TITULO = "Quillora";

struct Argumentos {
  bool navegador = false;
  std::optional<std::string> fichero;
};

Argumentos lee_argumentos(int argc, char** argv) {
  Argumentos a;
  const std::vector<std::string> todos = nucleo::sistema::argumentos(argc, argv);
  for (size_t i = 1; i < todos.size(); ++i) {
    const std::string& s = todos[i];
    if (s == "--navegador") {
      a.navegador = true;
    } else if (!s.empty() && s.rfind("--", 0) != 0 && !a.fichero) {
      // Absolute: a later start hands it to a program that runs in another folder.
      std::error_code ec;
      auto absoluta = std::filesystem::absolute(nucleo::ficheros::ruta_de(s), ec);
      a.fichero = ec ? s : nucleo::ficheros::texto_de(absoluta);
    }
  }
  return a;
}

// Calls the page function `funcion` with the arguments; what it returns is not used.
template <class... Argumentos>
void _avisa(VentanaWeb& ventana, std::string_view funcion, const Argumentos&... argumentos) {
  ventana.evalua(app::llamada_script(funcion, Json::array({Json(argumentos)...})));
}

void _habla_con_el_servidor() {
  try {
    habla_con_el_servidor();
  } catch (...) {
    // The refresh ends silently: the program cleans just as well without the server.
  }
}

void _al_arrastrar(const Json&) {}

void responde(VentanaWeb& ventana, const Json& r) {
  try {
    _avisa(ventana, "alSoltar", r[0], r[1]);
  } catch (const std::exception& e) {
    _avisa(ventana, "alSoltar", nullptr, std::string("No he podido leer el archivo (") + e.what() + ").");
  }
}

std::vector<std::string> textos(const std::vector<std::filesystem::path>& rutas) {
  std::vector<std::string> t;
  for (const auto& r : rutas) t.push_back(nucleo::ficheros::texto_de(r));
  return t;
}

// The received copy a cleaning is using; the one before it goes when another comes, and all
// of them when the program ends. The page checks a copy's amounts against it after its
// cleaning, so it stays until then.
class Recibidos {
 public:
  void usa(const std::filesystem::path& copia) {
    std::filesystem::path antes;
    {
      std::lock_guard l(m_);
      antes = std::exchange(actual_, copia);
    }
    if (!antes.empty() && antes != copia) quita(antes);
  }
  static void quita(const std::filesystem::path& copia) {
    std::error_code ec;
    std::filesystem::remove_all(nucleo::ficheros::para_sistema(copia.parent_path()), ec);
  }

 private:
  std::mutex m_;
  std::filesystem::path actual_;
};

// A drop in a browser brings the file's name, size and bytes (kept in `copia`), never its path:
// the original is looked for where the user keeps files. Found beyond doubt, the quote goes on
// as if dropped with that path; several copies are the user's to choose among; none, and the
// received bytes are the quote, its cleaned copy going where the user says.
void al_recibir(VentanaWeb& ventana, Api& api, const Json& fichero) {
  namespace soltado = puente::soltado;
  static Recibidos en_uso;
  soltado::Recibido r;
  r.nombre = fichero.value("nombre", "");
  r.tamano = fichero.value("tamano", std::uint64_t(0));
  r.modificado = fichero.value("modificado", std::int64_t(0));
  r.copia = nucleo::ficheros::ruta_de(fichero.value("copia", ""));
  // Every way out but the one that hands the copy to a cleaning removes it, failures included.
  struct Descarte {
    const std::filesystem::path& copia;
    bool conservar = false;
    ~Descarte() {
      if (!conservar) Recibidos::quita(copia);
    }
  } descarte{r.copia};
  // The name passes the checks of a dropped path first.
  Json nombre = app::respuesta_a_abrir(r.nombre);
  if (!nombre[1].is_null()) {
    return responde(ventana, nombre);
  }
  const soltado::Lugares donde{puente::lugares::ventanas(), puente::lugares::carpetas(),
                               puente::lugares::recientes(nucleo::ficheros::ruta_de(r.nombre))};
  const soltado::Hallazgo h = soltado::busca(r, donde);
  if (auto original = soltado::original(h); !original.empty()) {
    return responde(ventana, Json::array({nucleo::ficheros::texto_de(original), nullptr}));
  }
  if (!h.iguales.empty()) {
    return _avisa(ventana, "eligeOriginal", textos(h.iguales));
  }
  const std::string destino =
      ventana.elige_destino(soltado::nombre_limpio(r.nombre), nucleo::ficheros::texto_de(puente::lugares::documentos()));
  if (destino.empty()) {
    return responde(ventana, Json::array({nullptr, app::SIN_ORIGINAL_NI_DESTINO}));
  }
  const std::string entrada = nucleo::ficheros::texto_de(r.copia);
  descarte.conservar = true;
  en_uso.usa(r.copia);
  api._pon_destino(entrada, destino);
  responde(ventana, Json::array({entrada, nullptr}));
}

void al_soltar(VentanaWeb& ventana, Api& api, const Json& evento) {
  // One dialog at a time: a quote dropped while one is open waits for the user to finish there.
  if (ventana.dialogo_abierto()) {
    ventana.dialogo_al_frente();
    return responde(ventana, Json::array({nullptr, app::DIALOGO_ABIERTO}));
  }
  if (ventana.da_rutas_soltadas()) return responde(ventana, app::respuesta_a_soltar(evento));
  const Json* ficheros = nullptr;
  if (evento.contains("dataTransfer") && evento["dataTransfer"].contains("files")) ficheros = &evento["dataTransfer"]["files"];
  if (!ficheros || !ficheros->is_array() || ficheros->empty() || !(*ficheros)[0].contains("copia"))
    return responde(ventana, app::respuesta_a_soltar_sin_rutas());
  try {
    al_recibir(ventana, api, (*ficheros)[0]);
  } catch (const std::exception& e) {
    responde(ventana, Json::array({nullptr, std::string("No he podido leer el archivo (") + e.what() + ")."}));
  }
}

// Files to open that arrive before the page can take them wait here.
class Recados {
 public:
  // The window exists (its page may not have loaded yet): a later start can bring it forward.
  void ventana_creada(VentanaWeb& ventana) {
    std::lock_guard l(m_);
    creada_ = &ventana;
  }

  void llega(const std::optional<std::string>& ruta) {
    std::unique_lock l(m_);
    if (!ventana_) {
      if (ruta) pendientes_.push_back(*ruta);
      VentanaWeb* creada = creada_;
      l.unlock();
      // A page that never showed is shown again; the file waits for it.
      if (creada) creada->al_frente();
      return;
    }
    VentanaWeb* v = ventana_;
    l.unlock();
    if (ruta) responde(*v, app::respuesta_a_abrir(*ruta));
    v->al_frente();
  }

  void pagina_lista(VentanaWeb& ventana) {
    std::vector<std::string> ahora;
    {
      std::lock_guard l(m_);
      ventana_ = &ventana;
      ahora.swap(pendientes_);
    }
    for (const auto& r : ahora) responde(ventana, app::respuesta_a_abrir(r));
  }

 private:
  std::mutex m_;
  VentanaWeb* creada_ = nullptr;
  VentanaWeb* ventana_ = nullptr;
  std::vector<std::string> pendientes_;
};

std::unique_ptr<VentanaWeb> crea_ventana(Api& api, bool en_navegador) {
  ventana::Opciones o;
  o.id = "quillora";
  o.titulo = TITULO;
  o.pagina = nucleo::ajustes::recurso({"web", "index.html"});
  o.ancho = 620;
  o.alto = 700;
  o.ancho_minimo = 520;
  o.alto_minimo = 560;
  o.metodos = Api::metodos();
  o.puente = [&api](std::string_view metodo, const Json& argumentos) { return api.llama(metodo, argumentos); };
  return en_navegador ? VentanaWeb::crea_en_navegador(std::move(o)) : VentanaWeb::crea(std::move(o));
}

void enlaza(VentanaWeb& ventana, Api& api, Recados& recados) {
  api._enlaza(&ventana);
  // A window that gets no paths of drops is the browser's: it fetches a PDF's bytes itself.
  api._pdf_aparte(!ventana.da_rutas_soltadas());
  // Detached: closing the window ends the program even while this waits for the server.
  std::thread(_habla_con_el_servidor).detach();
  ventana.suscribe("dragenter", _al_arrastrar);
  ventana.suscribe("dragover", _al_arrastrar);
  ventana.suscribe("drop", [&ventana, &api](const Json& evento) { al_soltar(ventana, api, evento); });
  recados.pagina_lista(ventana);
}

}  // namespace

int main(int argc, char** argv) {
  const Argumentos args = lee_argumentos(argc, argv);
  static Recados recados;
  if (args.fichero) recados.llega(args.fichero);
  auto instancia = puente::instancia::arranca(args.fichero, [](const std::optional<std::string>& ruta) { recados.llega(ruta); });
  if (instancia.entregado) return 0;

  // What browsers' drops left behind: the copies of quotes no original was found for.
  const std::filesystem::path recibidos = nucleo::ajustes::carpeta_datos() / "recibidos";
  auto vacia_recibidos = [&] {
    try {
      nucleo::ficheros::borra_todo(recibidos);
    } catch (...) {
    }
  };
  vacia_recibidos();
  nucleo::xml::inicia();
  Api api;
  auto ventana = crea_ventana(api, args.navegador);
  recados.ventana_creada(*ventana);
  try {
    ventana->ejecuta([&] { enlaza(*ventana, api, recados); });
  } catch (const std::exception& e) {
    // The page cannot be shown at all: said where whoever started the program can read it.
    vacia_recibidos();
    std::fprintf(stderr, "quillora: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
  api._espera_registros();  // the last cleaning is counted
  api._cierra();
  vacia_recibidos();
  // The window is closed. A refresh may still wait for the server, and worker threads may be
  // mid-call: end now rather than run static destructors under their feet. The files they
  // write are replaced by a rename, so an interrupted write leaves the old one whole.
  std::_Exit(0);
}
