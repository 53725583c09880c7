#include "ventana/inicio.hpp"

#include "nucleo/plataforma/json.hpp"

namespace ventana {

namespace {

// location.replace: the start page leaves no step in the history to go back to.
std::string contenido(const std::string& url) {
  return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<script>location.replace(" +
         nucleo::json::Json(url).dump() + ");</script>\n";
}

}  // namespace

PaginaInicio::PaginaInicio(const std::string& url)
    : fichero_("quillora.html", contenido(url)), direccion_(nucleo::ficheros::direccion_de(fichero_.ruta())) {}

}  // namespace ventana
