/*
 * Derives the channel's name from the data folder, and writes and reads the one-line message that
 * a later start sends through it.
 */
#include "puente/instancia.hpp"

#include <cstdint>

#include "nucleo/ajustes.hpp"
#include "nucleo/plataforma/json.hpp"

namespace puente::instancia {

using nucleo::Json;

std::string nombre() {
  // FNV-1a of the data folder: only tells folders apart, guards nothing.
  std::uint64_t h = 1469598103934665603ull;
  // Made absolute and normalised first, so that "a/./b" and "a/b" give one name.
  for (unsigned char c : std::filesystem::absolute(nucleo::ajustes::carpeta_datos()).lexically_normal().u8string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static const char* const digitos = "0123456789abcdef";
  std::string s = "quillora-";
  for (int i = 60; i >= 0; i -= 4) s += digitos[(h >> i) & 15];
  return s;
}

std::string mensaje(const std::optional<std::string>& ruta) {
  Json m = {{"ruta", ruta ? Json(*ruta) : Json(nullptr)}};
  // Bytes that are not UTF-8 are replaced instead of throwing; JSON escapes line breaks, so the
  // final one alone ends the message.
  return m.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The outer optional is empty for a bad message, the inner one for a start without a file.
std::optional<std::optional<std::string>> lee_mensaje(const std::string& linea) {
  try {
    Json m = nucleo::json::lee(linea);
    if (!m.is_object() || !m.contains("ruta")) return std::nullopt;
    const Json& r = m["ruta"];
    if (r.is_null()) return std::optional<std::string>();
    if (r.is_string() && !r.get_ref<const std::string&>().empty()) return std::optional<std::string>(r.get<std::string>());
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace puente::instancia
