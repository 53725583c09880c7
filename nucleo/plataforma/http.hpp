#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP(S) on libcurl. Certificates are always verified; only http and https addresses are
// followed; no proxy from the environment. A transport failure is told apart by its kind.
namespace nucleo::http {

// Kinds of transport failure: the short names shown to the user inside the server messages.
inline constexpr const char* RECHAZADA = "conexion_rechazada";        // refused, unreachable, lost
inline constexpr const char* NOMBRE = "nombre_no_resuelto";           // the host name does not resolve
inline constexpr const char* TLS = "tls";                             // handshake or certificate
inline constexpr const char* TIEMPO = "tiempo_agotado";               // no data within the wait
inline constexpr const char* DIRECCION = "direccion_mal_formada";     // malformed or non-http address
inline constexpr const char* REDIRECCIONES = "demasiadas_redirecciones";
inline constexpr const char* CORTADA = "transferencia_cortada";       // broken off mid-way
inline constexpr const char* DEMASIADO_GRANDE = "respuesta_demasiado_grande";
inline constexpr const char* SIN_MODULO = "modulo_de_red_ausente";    // the program's network module cannot load
inline constexpr const char* OTRO = "fallo_de_red";

// What a kind of failure means, in the user's words ("no responde o no hay conexión"): the one
// table from which every message about it is made, for the window and the command line alike.
std::string_view explica(std::string_view fallo);

// Largest answer body accepted; a longer one is cut off as DEMASIADO_GRANDE.
inline constexpr size_t MAX_CUERPO = 64u << 20;

struct Respuesta {
  std::string fallo;  // kind of transport failure; empty when the server answered
  long estado = 0;    // HTTP status code of the answer
  std::string cuerpo;
};

using Consulta = std::vector<std::pair<std::string, std::string>>;

// `espera`: seconds allowed for connecting and for each wait for data.
Respuesta get(const std::string& url, const Consulta& consulta, long espera);
Respuesta post_json(const std::string& url, std::string_view cuerpo_json, long espera);

// Percent-encodes one path segment or query value.
std::string escapa(std::string_view texto);

}  // namespace nucleo::http
