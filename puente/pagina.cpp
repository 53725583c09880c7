#include "puente/pagina.hpp"

#include <exception>

#include "nucleo/plataforma/texto.hpp"
#include "puente/escritorio.hpp"

namespace app {

using nucleo::Json;

namespace {

const char* const SIN_RUTA = "No he podido leer la ruta del archivo. Prueba a soltarlo otra vez.";
const char* const NO_ES_DOCX = "Eso no es un presupuesto. Tiene que ser un archivo .docx.";

// The last component of a path written with either separator: a dropped path may come from
// a Windows machine.
std::string_view ultimo_componente(std::string_view ruta) {
  auto corte = ruta.find_last_of("/\\");
  return corte == std::string_view::npos ? ruta : ruta.substr(corte + 1);
}

const Json* no_vacio(const Json& mapa, const char* miembro) {
  if (!mapa.is_object()) return nullptr;
  auto it = mapa.find(miembro);
  if (it == mapa.end() || !nucleo::json::verdad(*it)) return nullptr;
  return &*it;
}

}  // namespace

const char* const DIALOGO_ABIERTO =
    "Tienes abierta una ventana para elegir un archivo: termina con ella antes de soltar otro presupuesto.";

const char* const SIN_ORIGINAL_NI_DESTINO =
    "No encuentro el original en este equipo y no has elegido dónde guardar la copia limpia: no he hecho nada.";

std::string llamada_script(std::string_view funcion, const Json& argumentos) {
  std::string s(funcion);
  s += '(';
  bool primero = true;
  for (const auto& a : argumentos) {
    if (!primero) s += ", ";
    primero = false;
    // ensure_ascii: \u and four lower-case digits, surrogate pairs beyond U+FFFF, the short
    // escapes for \b \t \n \f \r, \u for the rest below U+0020 and for U+007F.
    s += a.dump(-1, ' ', true, Json::error_handler_t::strict);
  }
  s += ')';
  return s;
}

Json ruta_soltada(const Json& evento) {
  const Json* transferencia = no_vacio(evento, "dataTransfer");
  if (!transferencia) transferencia = no_vacio(evento, "domTransfer");
  if (!transferencia) return nullptr;
  const Json* ficheros = no_vacio(*transferencia, "files");
  if (!ficheros || !ficheros->is_array()) return nullptr;
  for (const auto& f : *ficheros) {
    const Json* ruta = no_vacio(f, "path");
    if (ruta && ruta->is_string()) return *ruta;
  }
  return nullptr;
}

Json respuesta_a_soltar(const Json& evento) {
  try {
    Json ruta = ruta_soltada(evento);
    if (ruta.is_null()) return Json::array({nullptr, SIN_RUTA});
    const auto& texto = ruta.get_ref<const std::string&>();
    bool es_docx = nucleo::texto::termina(nucleo::texto::minusculas(texto), ".docx");
    // "~$" names the lock file the word processor keeps beside an open document.
    if (!es_docx || nucleo::texto::empieza(ultimo_componente(texto), "~$"))
      return Json::array({nullptr, NO_ES_DOCX});
    return Json::array({ruta, nullptr});
  } catch (const std::exception& e) {
    return Json::array({nullptr, std::string("No he podido leer el archivo (") + e.what() + ")."});
  } catch (...) {
    return Json::array({nullptr, "No he podido leer el archivo (error desconocido)."});
  }
}

Json respuesta_a_soltar_sin_rutas() {
  return Json::array({nullptr, std::string("No he podido leer el archivo que has soltado. ") +
                                   puente::escritorio::COMO_ENTREGAR});
}

Json respuesta_a_abrir(const std::string& ruta) {
  return respuesta_a_soltar({{"dataTransfer", {{"files", {{{"path", ruta}}}}}}});
}

}  // namespace app
