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
  const auto* tabla = static_cast<const modulo::TablaHttp*>(c.tabla);
  return modulo::llama([&](modulo::Fallo* f) { return tabla->intercambia(url, cuerpo_post, espera, f); });
}

}  // namespace nucleo::http
