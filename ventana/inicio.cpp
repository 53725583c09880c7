#include "ventana/inicio.hpp"

#include <algorithm>
#include <cstdio>

#include "nucleo/plataforma/json.hpp"

namespace ventana {

namespace {

// location.replace: the start page leaves no step in the history to go back to.
std::string contenido(const std::string& url) {
  return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<script>location.replace(" +
         nucleo::json::Json(url).dump() + ");</script>\n";
}

// file:///... of a full path, every byte but the unreserved ones, '/' and ':' percent-encoded.
std::string url_de_fichero(const std::filesystem::path& ruta) {
  std::string camino = nucleo::ficheros::texto_de(ruta);
  std::replace(camino.begin(), camino.end(), '\\', '/');
  auto llano = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':';
  };
  std::string url = camino.rfind('/', 0) == 0 ? "file://" : "file:///";
  for (unsigned char c : camino) {
    if (llano(c)) {
      url += char(c);
    } else {
      char trozo[4];
      std::snprintf(trozo, sizeof trozo, "%%%02X", c);
      url += trozo;
    }
  }
  return url;
}

}  // namespace

PaginaInicio::PaginaInicio(const std::string& url)
    : fichero_("quillora.html", contenido(url)), direccion_(url_de_fichero(fichero_.ruta())) {}

}  // namespace ventana
