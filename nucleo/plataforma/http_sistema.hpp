#pragma once
#include <string>
#include <string_view>

#include "nucleo/plataforma/http.hpp"

// The one exchange each system's backend provides: a GET when `cuerpo_post` is null, else a
// POST of that JSON body. Same failure kinds on every system.
namespace nucleo::http {

Respuesta intercambia(const std::string& url, const std::string_view* cuerpo_post, long espera);

}  // namespace nucleo::http
