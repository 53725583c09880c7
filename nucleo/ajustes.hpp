#pragma once
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/tipos.hpp"

// Where every file lives, the user's configuration (config.json) and the program's own
// state (estado.json).
namespace nucleo::ajustes {

namespace fs = std::filesystem;

inline constexpr const char* NOMBRE_APP = "Quillora";
inline constexpr const char* MARCA_FIJA = "Brenvik";
inline constexpr double LOGO_CM_MIN = 0.5;
inline constexpr double LOGO_CM_MAX = 20.0;
extern const char* const SERVIDOR_POR_DEFECTO;

const Json& CONFIG_POR_DEFECTO();

// ---- Locations ----
fs::path recurso(std::initializer_list<std::string_view> partes = {});
fs::path ruta_vocabulario_fabrica();
fs::path ruta_vocabulario_fabrica_compilada();  // made from it at build time, installed beside it
fs::path carpeta_datos();  // created when missing
fs::path ruta_config();
fs::path ruta_vocabulario_aprendido();
fs::path ruta_vocabulario_descargado();
fs::path ruta_estado();

// ---- Configuration ----
Json carga_config();
fs::path guarda_config(const Json& cfg);
std::pair<std::string, std::string> comercial(const Json& cfg);
Json para_pantalla(const Json& cfg);
// Throws nucleo::Error with the validation message for the user.
Json desde_pantalla(const Json& datos, const Json* cfg_actual = nullptr);

// ---- State ----
Json carga_estado();
bool guarda_estado(const Json& estado, ficheros::Guardado guardado = ficheros::Guardado::disco);
// Runs one load-change-save cycle of estado.json as a single serialized step (a process-wide
// mutex and an advisory file lock). Returns the result of the save.
bool cambia_estado(const std::function<void(Json& estado)>& cambio,
                   ficheros::Guardado guardado = ficheros::Guardado::disco);

std::string id_instalacion();
std::string clave_marca(std::string_view marca = "");
Json info_diccionario(std::string_view marca = "");  // {version, publicado, palabras}
std::string servidor();

}  // namespace nucleo::ajustes
