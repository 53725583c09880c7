#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.hpp"
#include "nucleo/tipos.hpp"
#include "ventana/dialogos.hpp"

// A window that shows a local page. Two backends live in this folder: the platform's own web
// view (gtk.cpp on Linux) and the user's browser, to which the program serves the page and the
// bridge on the loopback (navegador.cpp); nothing above this header sees either.
namespace ventana {

// Answers one call of the page: the method's name and its arguments (a JSON array).
// std::nullopt when there is no such method.
using Puente = std::function<std::optional<nucleo::Json>(std::string_view metodo, const nucleo::Json& argumentos)>;

// Handles one event of the page's document. For a drop the event is
// {"dataTransfer": {"files": [{"path": "/full/path"}, {}...]}}: the dropped files in order, each
// with the full path the toolkit knows for it, or without `path` when it has none.
using Manejador = std::function<void(const nucleo::Json& evento)>;

struct Opciones {
  std::string id;  // the program's name for the desktop: its launcher, its icon
  std::string titulo;
  std::filesystem::path pagina;
  int ancho = 0;
  int alto = 0;
  int ancho_minimo = 0;
  int alto_minimo = 0;
  // The page reaches them as window.quillora.<metodo>(...args), each returning a Promise of the
  // answer. Every call runs `puente` on a worker thread of its own, so several run at once.
  std::vector<std::string> metodos;
  Puente puente;
};

// Also the window the bridge gets for its native dialogs. Those may be asked for from any
// thread; they run on the UI thread while the caller waits.
class VentanaWeb : public ::Ventana {
 public:
  // The platform's own web view. Initialises the toolkit; the calling thread becomes the UI
  // thread. Where the platform has none, the page goes to the browser as below.
  static std::unique_ptr<VentanaWeb> crea(Opciones opciones);
  // The page in the user's browser (an application window where the system has one), served
  // with the bridge on 127.0.0.1. The thread that runs `ejecuta` counts as the UI thread.
  static std::unique_ptr<VentanaWeb> crea_en_navegador(Opciones opciones);

  // Runs the event loop. `al_cargar` runs once, on the UI thread, when the page has loaded.
  // Returns when the window has been closed (for the browser: once the page has been gone for
  // a few seconds, with no call of the bridge under way).
  virtual void ejecuta(std::function<void()> al_cargar) = 0;

  // Evaluates `script` in the page; callable from any thread. Its value is not used. In the
  // browser the page's own rules forbid evaluating text, so there `script` must be a script
  // call: a function's name and its arguments as JSON (app::llamada_script).
  virtual void evalua(std::string script) = 0;

  // Subscribes `manejador` to the event `evento` of the page's document (dragenter, dragover,
  // drop) with the event's default action prevented. Handlers run one after another on the
  // thread that delivers page events, never on the UI thread. In the browser the page
  // prevents the default of all three from the start and reports drops only: dragover fires
  // many times a second and its handler has nothing to do.
  virtual void suscribe(std::string evento, Manejador manejador) = 0;

  // Whether a drop carries the full paths of the files. A browser never gives them to a page.
  virtual bool da_rutas_soltadas() const = 0;

  // Where a cleaned copy goes when a dropped quote's original is nowhere to be found: the
  // system's save dialog, `nombre` suggested, starting in `carpeta`; empty when cancelled. Only
  // the browser asks, since only there a drop comes without paths.
  virtual std::string elige_destino(const std::string& /*nombre*/, const std::string& /*carpeta*/) { return {}; }

  // Brings the window to the front, as when the user starts the program again; callable
  // from any thread.
  virtual void al_frente() = 0;

  // Whether one of the native dialogs is open now; the page knows it too (alDialogo).
  bool dialogo_abierto() { return dialogos_.abierto(); }
  bool dialogo_al_frente() override { return dialogos_.al_frente(); }

 protected:
  // Every native dialog takes its turn here: one at a time, and the page is told.
  Dialogos dialogos_{[this](const std::string& script) { evalua(script); }};
};

}  // namespace ventana
