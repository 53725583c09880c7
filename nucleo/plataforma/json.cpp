/*
 * Converts between JSON text and nlohmann trees, with lenient helpers for single values; reading
 * scans the raw bytes for depth before it parses them.
 */
#include "nucleo/plataforma/json.hpp"

namespace nucleo::json {

// With `strict`, a string that is not valid UTF-8 makes dump throw Json::type_error instead of
// being altered.
std::string escribe(const Json& valor) {
  // nlohmann writes every double with a fractional part or an exponent, members in their order.
  return valor.dump(2, ' ', false, Json::error_handler_t::strict);
}

namespace {

// Counts brackets outside texts; the parser that follows judges everything else.
void comprueba_profundidad(std::string_view t) {
  int profundidad = 0;
  bool en_texto = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (en_texto) {
      // Skips the escaped byte, so in "a\"]" the inner quote does not end the text and the bracket
      // stays uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        en_texto = false;
    } else if (c == '"') {
      en_texto = true;
    } else if (c == '[' || c == '{') {
      // The 512th open level passes, the 513th throws.
      if (++profundidad > PROFUNDIDAD_MAX)
        throw Json::parse_error::create(101, i + 1, "anida más de " + std::to_string(PROFUNDIDAD_MAX) + " niveles",
                                        nullptr);
    } else if ((c == ']' || c == '}') && profundidad > 0) {
      // Stray closers at depth 0 are ignored; a negative count would let later openers exceed the
      // limit.
      --profundidad;
    }
  }
}

}  // namespace

Json lee(std::string_view texto) {
  if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
  comprueba_profundidad(texto);
  return Json::parse(texto.begin(), texto.end());
}

bool verdad(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<long long>() != 0;
    case Json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    // Only length counts: "0" and "false" are true.
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
  }
}

std::string texto_o_vacio(const Json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace nucleo::json
