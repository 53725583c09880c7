/*
 * Turns the two public requests into the single `intercambia` call that the system's backend
 * provides: `get` builds the query into the address, and `post_json` hands over the body by
 * pointer. Transport failures come back in the answer's `fallo`, whose kind `explica` turns into
 * text for the user.
 */
#include "nucleo/plataforma/http.hpp"

#include "nucleo/plataforma/http_sistema.hpp"

namespace nucleo::http {

std::string escapa(std::string_view texto) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string sal;
  // Unsigned, so that bytes above 127 give a valid index into HEX. Each byte is encoded alone: a
  // space becomes %20, and a UTF-8 "ñ" becomes %C3%B1.
  for (unsigned char c : texto) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      sal.push_back(static_cast<char>(c));
    } else {
      sal.push_back('%');
      sal.push_back(HEX[c >> 4]);
      sal.push_back(HEX[c & 15]);
    }
  }
  return sal;
}

Respuesta get(const std::string& url, const Consulta& consulta, long espera) {
  std::string completa = url;
  // An address that already has a query is continued with "&": "/b?x=1" plus y=2 gives
  // "/b?x=1&y=2".
  char sep = completa.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [nombre, valor] : consulta) {
    completa.push_back(sep);
    completa += escapa(nombre);
    completa.push_back('=');
    completa += escapa(valor);
    sep = '&';
  }
  return intercambia(completa, nullptr, espera);
}

Respuesta post_json(const std::string& url, std::string_view cuerpo_json, long espera) {
  return intercambia(url, &cuerpo_json, espera);
}

std::string_view explica(std::string_view fallo) {
  static const std::pair<const char*, const char*> TABLA[] = {
      {RECHAZADA, "no responde o no hay conexión a internet"},
      {NOMBRE, "no encuentro su dirección; puede que no haya conexión a internet"},
      {TLS, "su conexión segura no se ha podido comprobar"},
      {TIEMPO, "ha tardado demasiado en contestar"},
      {DIRECCION, "la dirección del servidor en la configuración no es válida"},
      {REDIRECCIONES, "me manda de una dirección a otra sin llegar a ninguna"},
      {CORTADA, "la conexión se ha cortado a medias"},
      {DEMASIADO_GRANDE, "ha contestado con más datos de los que caben en una respuesta"},
      {SIN_MODULO, "falta una parte del programa; vuelve a instalar Quillora"},
      {OTRO, "ha fallado la red"},
  };
  for (auto [tipo, texto] : TABLA)
    if (fallo == tipo) return texto;
  // An unknown kind gets the same text as OTRO.
  return "ha fallado la red";
}

}  // namespace nucleo::http
