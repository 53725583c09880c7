// PROVISIONAL (see provisional-windows/README.md): no HTTP yet; every exchange fails.
#include "nucleo/plataforma/http_sistema.hpp"

namespace nucleo::http {

Respuesta intercambia(const std::string&, const std::string_view*, long) {
  Respuesta r;
  r.fallo = OTRO;
  return r;
}

}  // namespace nucleo::http
