#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "proveedor/almacen.hpp"

// Whether an upload is a well-formed usage report: exactly the five members (and the report's
// optional identity), their types, sane sizes. Anything else is refused whole.
namespace proveedor::validacion {

inline constexpr std::size_t MAX_CUERPO = 64 * 1024;  // bytes of a request body
inline constexpr std::size_t MAX_TOKENS = 200;        // what a pending report can hold
inline constexpr std::size_t MAX_LARGO_TOKEN = 40;    // code points; the harvest never sends longer
inline constexpr std::size_t MAX_LARGO_VERSION = 32;
inline constexpr long long MAX_DOCUMENTOS = 1000000;
inline constexpr long long MAX_MINUTOS = 30 * MAX_DOCUMENTOS;

// The report, or the reason for refusing it (Spanish, for the log of a test, never the body).
std::variant<Informe, std::string> valida(std::string_view cuerpo);

}  // namespace proveedor::validacion
