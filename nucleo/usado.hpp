#pragma once
#include <filesystem>
#include <string_view>

#include "nucleo/error.hpp"
#include "nucleo/tipos.hpp"

// The valuation of a used machine taken in part exchange, written after the used-equipment
// table of a cleaned quote. The amount is written as typed, never reformatted.
namespace nucleo::usado {

namespace fs = std::filesystem;

inline constexpr std::string_view ETIQUETA = "VALORACIÓ USAT:";
inline constexpr std::string_view TEXTO_IVA = " + iva";
inline constexpr std::string_view TABLA_USADOS = "Equipos Usados a entregar";
inline constexpr double TABULACION_CM = 15.0;

// The three messages for the user, in the order they are checked.
inline constexpr std::string_view FALTA_MAQUINA = "falta la descripcion de la maquina usada";
inline constexpr std::string_view FALTA_IMPORTE = "falta el importe de la valoración";
inline constexpr std::string_view SIN_TABLA = "no encuentro la tabla «Equipos Usados a entregar» en el documento";

// A failure that is one of the three messages above: the bridge shows it after a colon.
struct Validacion : Error {
  using Error::Error;
};

// Writes label, empty paragraph, and description + tab + amount at a right tab stop, then
// rewrites the file. Counter: bloque_usado. On failure the cleaned copy is untouched.
Contadores inserta(const fs::path& ruta_docx, std::string_view maquina, std::string_view importe,
                   std::string_view etiqueta = ETIQUETA);

}  // namespace nucleo::usado
