/*
 * Turns a GET with query pairs or a JSON POST into one call to intercambia, whose answer or
 * failure kind goes back to the caller as it came.
 */
#include "nucleo/plataforma/http.hpp"

#include "nucleo/plataforma/http_sistema.hpp"

namespace nucleo::http {

std::string escapa(std::string_view texto) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string sal;
  // Bytes are read as unsigned so that the shift stays within 0 to 15: 0xC3 becomes %C3.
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
  // An address that already has a query is extended with '&': "/a?x=1" with the pair y, "b c"
  // gives "/a?x=1&y=b%20c".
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

}  // namespace nucleo::http
