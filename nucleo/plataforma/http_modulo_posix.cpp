#include "nucleo/plataforma/http_sistema.hpp"
#include "nucleo/plataforma/modulo.hpp"

// The exchange goes to the libcurl backend, loaded the first time the server is called.
namespace nucleo::http {

Respuesta intercambia(const std::string& url, const std::string_view* cuerpo_post, long espera) {
  modulo::Carga c = modulo::carga("quillora-http.so", modulo::SIMBOLO_HTTP, sizeof(modulo::TablaHttp), "módulo de red");
  if (!c.tabla) {
    Respuesta r;
    r.fallo = SIN_MODULO;
    return r;
  }
  modulo::Fallo fallo;
  Respuesta r = static_cast<const modulo::TablaHttp*>(c.tabla)->intercambia(url, cuerpo_post, espera, &fallo);
  modulo::lanza(fallo);
  return r;
}

}  // namespace nucleo::http
