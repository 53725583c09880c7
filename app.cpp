// quillora: the window program. The page does the talking; this file starts it, hands it
// the bridge, takes dropped files and runs the background refresh.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "api.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/xml.hpp"
#include "puente/pagina.hpp"
#include "ventana/ventana.hpp"

namespace {

using nucleo::Json;
using ventana::VentanaWeb;

const char* const TITULO = "Quillora";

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

void al_soltar(VentanaWeb& ventana, const Json& evento) {
  Json r = app::respuesta_a_soltar(evento);
  try {
    _avisa(ventana, "alSoltar", r[0], r[1]);
  } catch (const std::exception& e) {
    _avisa(ventana, "alSoltar", nullptr, std::string("No he podido coger el archivo (") + e.what() + ").");
  }
}

std::unique_ptr<VentanaWeb> crea_ventana(Api& api) {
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
  return VentanaWeb::crea(std::move(o));
}

void enlaza(VentanaWeb& ventana, Api& api) {
  api._enlaza(&ventana);
  // Detached: closing the window ends the program even while this waits for the server.
  std::thread(_habla_con_el_servidor).detach();
  ventana.suscribe("dragenter", _al_arrastrar);
  ventana.suscribe("dragover", _al_arrastrar);
  ventana.suscribe("drop", [&ventana](const Json& evento) { al_soltar(ventana, evento); });
}

}  // namespace

int main() {
  nucleo::xml::inicia();
  Api api;
  auto ventana = crea_ventana(api);
  ventana->ejecuta([&] { enlaza(*ventana, api); });
  // The window is closed. A refresh may still wait for the server, and worker threads may be
  // mid-call: end now rather than run static destructors under their feet. The files they
  // write are replaced by a rename, so an interrupted write leaves the old one whole.
  std::_Exit(0);
}
