#include "nucleo/servidor.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/firma.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/http.hpp"
#include "nucleo/plataforma/mezcla.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/telemetria.hpp"

namespace nucleo::servidor {

namespace {

// One update at a time writes the downloaded file (and its .tmp) and records its entry.
std::mutex mutex_descarga;

Json falla(std::string motivo) { return {{"ok", false}, {"motivo", std::move(motivo)}}; }

Json fallo_envio(std::string motivo) { return {{"ok", false}, {"enviado", false}, {"motivo", std::move(motivo)}}; }

std::string sin_contacto(const std::string& tipo) {
  return "No se pudo contactar con el servidor: " + std::string(http::explica(tipo)) + ".";
}

std::string respondio(long codigo) { return "El servidor respondio " + std::to_string(codigo) + "."; }

std::string _url(std::string_view camino) {
  std::string base = ajustes::servidor();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(camino);
}

void _escribe_atomico(const std::filesystem::path& ruta, std::string_view texto) { ficheros::escribe_atomico(ruta, texto); }

// A value as the header shows it: texts as they are, numbers in their digits.
std::string texto_plano(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return firma::canonico(v);
}

// The package's version: an integer the state can hold and read back.
const Json& version_de(const Json& paquete) {
  auto it = paquete.find("version");
  if (it == paquete.end()) throw Error("El diccionario del servidor no trae su versión.");
  if (!it->is_number_integer() ||
      (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX)))
    throw Error("El diccionario del servidor trae una versión que no es un número entero.");
  return *it;
}

// Big integers become their digits, which estado.json can hold.
Json para_estado(const Json& v) {
  if (firma::es_entero_grande(v)) return firma::digitos(v);
  if (v.is_structured()) {
    Json r = v;
    for (auto& e : r) e = para_estado(e);
    return r;
  }
  return v;
}

// Builds the whole text before anything is opened, so a malformed package writes nothing.
void _guarda_descargado(const Json& paquete) {
  auto marca = paquete.find("marca");
  if (marca == paquete.end()) throw Error("El diccionario del servidor no trae su marca.");
  const Json& version = version_de(paquete);
  const Json& palabras = paquete.at("palabras");
  std::string texto;
  texto.reserve(256 + palabras.size() * 16);
  texto += "# Vocabulario descargado del servidor. NO editar a mano:";
  texto += ficheros::FIN_LINEA;
  texto += "# se sobrescribe en cada actualizacion. Lo tuyo va en";
  texto += ficheros::FIN_LINEA;
  texto += "# vocabulario_aprendido.txt, que este fichero no toca.";
  texto += ficheros::FIN_LINEA;
  texto += "# marca " + texto_plano(*marca) + "  version " + texto_plano(version);
  texto += ficheros::FIN_LINEA;
  for (const auto& p : palabras) {
    if (!p.is_string()) throw Error("El diccionario del servidor trae una palabra que no es texto.");
    texto += p.get_ref<const std::string&>();
    texto += ficheros::FIN_LINEA;
  }
  _escribe_atomico(ajustes::ruta_vocabulario_descargado(), texto);
}

// The installation's identifier as stored, read as `ajustes::id_instalacion` reads it, but never
// made here.
std::optional<std::string> id_guardado() {
  Json estado = ajustes::carga_estado();
  auto it = estado.find("id_instalacion");
  if (it == estado.end() || !it->is_string()) return std::nullopt;
  std::string id = texto::minusculas(texto::recorta(it->get<std::string>()));
  if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return id;
}

}  // namespace

int grupo_de(std::string_view id) {
  // FNV-1a over the bytes, then the final mix of our 64-bit hashes: the same on every platform.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : id) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return static_cast<int>(dispersion::mezcla(h) % 100);
}

Json descarga_diccionario(std::string_view marca) {
  const std::string clave = ajustes::clave_marca(marca);
  const long long desde = ajustes::info_diccionario(marca)["version"].get<long long>();

  http::Consulta consulta = {{"desde", std::to_string(desde)}};
  // The bucket comes from the installation's identifier, which belongs to the usage report: with
  // the report switched off, or before the first report made one, it is not sent, and the
  // server gives the list served to everyone. The update never creates it (a 304 writes nothing).
  if (telemetria::activa())
    if (auto id = id_guardado()) consulta.emplace_back("grupo", std::to_string(grupo_de(*id)));
  auto r = http::get(_url("/api/v1/diccionario/" + http::escapa(clave)), consulta, TIEMPO_ESPERA);
  if (!r.fallo.empty()) return falla(sin_contacto(r.fallo));
  if (r.estado == 304) return {{"ok", true}, {"novedad", false}};
  if (r.estado != 200) return falla(respondio(r.estado));

  Json respuesta;
  try {
    respuesta = firma::lee_respuesta(r.cuerpo);
  } catch (const Error&) {
    return falla("La respuesta del servidor no tiene el formato esperado.");
  }
  if (!respuesta.is_object() || !respuesta.contains("paquete") || !respuesta.contains("firma"))
    return falla("La respuesta del servidor no tiene el formato esperado.");
  const Json& paquete = respuesta["paquete"];

  if (!firma::verifica(paquete, respuesta["firma"])) return falla("La firma del diccionario no es valida: se descarta.");

  if (!paquete.is_object()) throw Error("El diccionario del servidor no es un objeto.");
  auto palabras = paquete.find("palabras");
  if (palabras == paquete.end() || !palabras->is_array() || palabras->empty())
    return falla("El diccionario venia vacio.");
  if (palabras->size() > MAX_PALABRAS) return falla("El diccionario es absurdamente grande: se descarta.");

  Json entrada = {{"version", version_de(paquete)},
                  {"publicado", para_estado(paquete.value("publicado", Json()))},
                  {"palabras", palabras->size()}};
  {
    // Held through the recording too, so that the file and its entry name the same list, also
    // when the window and the command-line program update at once.
    std::lock_guard<std::mutex> uno(mutex_descarga);
    std::optional<ficheros::Cerrojo> otro_proceso;
    try {
      otro_proceso.emplace(std::filesystem::path(ajustes::ruta_vocabulario_descargado()) += ".lock");
      _guarda_descargado(paquete);
    } catch (const std::system_error& e) {
      return falla("No se pudo guardar el diccionario (" + e.code().message() + ").");
    }
    // Applied to the state as it is now, not to a copy read before the request. A failed save
    // is not reported: the new list is in use and the next update asks from the old version.
    try {
      ajustes::cambia_estado([&](Json& estado) {
        auto d = estado.find("diccionario");
        if (d == estado.end() || !d->is_object()) estado["diccionario"] = Json::object();
        estado["diccionario"][clave] = entrada;
      });
    } catch (...) {
    }
  }
  return {{"ok", true},
          {"novedad", true},
          {"version", entrada["version"]},
          {"publicado", entrada["publicado"]},
          {"palabras", entrada["palabras"]}};
}

Json envia_telemetria() {
  Json cuerpo = telemetria::lo_que_se_enviaria();
  if (cuerpo.is_null()) return {{"ok", true}, {"enviado", false}, {"motivo", "Nada que enviar."}};
  // Kept before it goes: if no answer comes, the next upload repeats it, identity and all.
  telemetria::guarda_envio(cuerpo);

  auto r = http::post_json(_url("/api/v1/telemetria"), cuerpo.dump(), TIEMPO_ESPERA);
  if (!r.fallo.empty()) return fallo_envio(sin_contacto(r.fallo));
  if (r.estado == 202) {
    telemetria::limpia_pendiente(cuerpo);
    return {{"ok", true},
            {"enviado", true},
            {"documentos", cuerpo["documentos"]},
            {"tokens", cuerpo["tokens_desconocidos"].size()}};
  }
  if (r.estado == 422) {
    // The server will never take this body; sending it again at every start-up would not help.
    telemetria::limpia_pendiente(cuerpo);
    return fallo_envio("El servidor ha rechazado el contenido del envio.");
  }
  return fallo_envio(respondio(r.estado));
}

}  // namespace nucleo::servidor
