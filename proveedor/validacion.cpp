/*
 * Turns the raw bytes of an upload into an Informe, or into the first reason found for refusing
 * it. The checks go from the whole to the parts: size, JSON syntax, member names, then the type
 * and range of each value. Names are settled before any value is looked up, so the later lookups
 * of required members always find one. Nothing is kept from one call to the next.
 */
#include "proveedor/validacion.hpp"

#include <set>

#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace proveedor::validacion {

namespace {

using nucleo::json::Json;

// Printable text: valid UTF-8 without control characters (which no harvested piece holds and
// which some databases cannot store).
bool texto_limpio(const std::string& s, std::size_t max) {
  // UTF-8 is checked first because the limit and the loop below work on decoded code points: "ñ"
  // counts as one, though it takes two bytes.
  if (s.empty() || !nucleo::texto::es_utf8_valido(s)) return false;
  std::u32string t = nucleo::texto::a_u32(s);
  if (t.size() > max) return false;
  for (char32_t c : t)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  return true;
}

bool entero_entre(const Json& v, long long max) {
  if (!v.is_number_integer()) return false;
  // Compared as unsigned, so a number above the range of long long is not wrapped into a negative
  // one; max itself must not be negative. A float such as 3.0 was already refused above.
  if (v.is_number_unsigned()) return v.get<unsigned long long>() <= static_cast<unsigned long long>(max);
  long long n = v.get<long long>();
  return n >= 0 && n <= max;
}

bool es_identificador(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::variant<Informe, std::string> valida(std::string_view cuerpo) {
  if (cuerpo.size() > MAX_CUERPO) return std::string("el cuerpo es demasiado grande");
  Json j;
  try {
    j = nucleo::json::lee(cuerpo);
  } catch (const Json::exception&) {
    return std::string("el cuerpo no es JSON");
  }
  if (!j.is_object()) return std::string("el cuerpo no es un objeto");
  static const std::set<std::string> MIEMBROS = {"version_app", "documentos", "minutos", "tokens_desconocidos",
                                                 "id_instalacion"};
  // The report's own identity, which newer clients add: random, never tied to the installation.
  static const std::string IDENTIDAD = "id_informe";
  // Together the two loops demand the exact set of names, with only the identity free to be
  // absent.
  for (const auto& [k, v] : j.items())
    if (!MIEMBROS.count(k) && k != IDENTIDAD) return "miembro inesperado: " + k;
  for (const auto& k : MIEMBROS)
    if (!j.contains(k)) return "falta el miembro " + k;

  Informe inf;
  const Json& version = j["version_app"];
  if (!version.is_string() || !texto_limpio(version.get<std::string>(), MAX_LARGO_VERSION))
    return std::string("version_app no es un texto válido");
  inf.version_app = version.get<std::string>();
  if (!entero_entre(j["documentos"], MAX_DOCUMENTOS)) return std::string("documentos no es un entero válido");
  inf.documentos = j["documentos"].get<long long>();
  if (!entero_entre(j["minutos"], MAX_MINUTOS)) return std::string("minutos no es un entero válido");
  inf.minutos = j["minutos"].get<long long>();
  const Json& id = j["id_instalacion"];
  if (!id.is_string() || !es_identificador(id.get<std::string>()))
    return std::string("id_instalacion no es un identificador válido");
  inf.id_instalacion = id.get<std::string>();
  // Looked up with find because operator[] would insert a null member when the identity is absent.
  if (auto k = j.find(IDENTIDAD); k != j.end()) {
    if (!k->is_string() || !es_identificador(k->get<std::string>()))
      return std::string("id_informe no es un identificador válido");
    inf.id_informe = k->get<std::string>();
  }

  const Json& tokens = j["tokens_desconocidos"];
  if (!tokens.is_array()) return std::string("tokens_desconocidos no es una lista");
  // Counts repeats too: 201 copies of one token are refused, though they would be stored as one.
  if (tokens.size() > MAX_TOKENS) return std::string("demasiados tokens");
  std::set<std::string> vistos;
  for (const auto& t : tokens) {
    if (!t.is_string() || !texto_limpio(t.get<std::string>(), MAX_LARGO_TOKEN))
      return std::string("un token no es un texto válido");
    // The program sends each piece once; a repeated one counts once.
    if (vistos.insert(t.get<std::string>()).second) inf.tokens.push_back(t.get<std::string>());
  }
  return inf;
}

}  // namespace proveedor::validacion
