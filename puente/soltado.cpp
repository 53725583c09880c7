#include "puente/soltado.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace puente::soltado {

using nucleo::Json;

namespace {

const char* const MAL_ENVIADO = "No me ha llegado bien el archivo que has soltado. Prueba a soltarlo otra vez.";

// A name the page may give: a file's own name, nothing that climbs or names a folder, and none
// that any system keeps for itself (characters Windows refuses, its device names: "CON.docx"
// would be the console there).
bool nombre_llano(const std::string& n) {
  if (n.empty() || n.size() > 255 || n == "." || n == ".." || n.back() == '.' || n.back() == ' ') return false;
  for (unsigned char c : n)
    if (c < 0x20 || std::string_view("/\\:*?\"<>|").find(char(c)) != std::string_view::npos) return false;
  std::string base = n.substr(0, n.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const char* reservado : {"CON", "PRN", "AUX", "NUL"})
    if (base == reservado) return false;
  return !((base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base.size() == 4 && std::isdigit(static_cast<unsigned char>(base[3])));
}

// The same file reached by two roads counts once.
fs::path clave_de(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(nucleo::ficheros::para_sistema(p), ec);
  return ec ? p.lexically_normal() : c;
}

}  // namespace

Recibido recibe(std::string_view descripcion, const fs::path& cuerpo, const fs::path& carpeta) {
  if (descripcion.size() > 64 * 1024) throw nucleo::Error(MAL_ENVIADO);
  Json d;
  try {
    d = nucleo::json::lee(nucleo::texto::sin_escapes(descripcion));
  } catch (const Json::exception&) {
    throw nucleo::Error(MAL_ENVIADO);
  }
  std::error_code ec;
  const std::uintmax_t tamano = fs::file_size(nucleo::ficheros::para_sistema(cuerpo), ec);
  if (ec || !d.is_object() || !d["nombre"].is_string() || !d["tamano"].is_number_unsigned() ||
      d["tamano"].get<std::uint64_t>() != tamano)
    throw nucleo::Error(MAL_ENVIADO);
  Recibido r;
  r.nombre = d["nombre"].get<std::string>();
  if (!nombre_llano(r.nombre)) throw nucleo::Error(MAL_ENVIADO);
  r.tamano = tamano;
  if (d.contains("modificado") && d["modificado"].is_number()) r.modificado = d["modificado"].get<std::int64_t>();
  // A folder per drop: two drops of files of one name never share a copy.
  r.copia = carpeta / nucleo::ficheros::marca_unica() / nucleo::ficheros::ruta_de(r.nombre);
  fs::create_directories(nucleo::ficheros::para_sistema(r.copia.parent_path()), ec);
  if (ec) throw fs::filesystem_error("create_directories", r.copia.parent_path(), ec);
  // The bytes are on disk already, beside it: they are renamed, never copied.
  fs::rename(nucleo::ficheros::para_sistema(cuerpo), nucleo::ficheros::para_sistema(r.copia), ec);
  if (ec) {
    std::error_code otro;
    fs::remove(nucleo::ficheros::para_sistema(r.copia.parent_path()), otro);
    throw fs::filesystem_error("rename", cuerpo, r.copia, ec);
  }
  return r;
}

Hallazgo busca(const Recibido& r, const Lugares& donde) {
  const fs::path nombre = nucleo::ficheros::ruta_de(r.nombre);
  std::vector<fs::path> candidatos;
  for (const auto* lista : {&donde.ventanas, &donde.carpetas})
    for (const auto& c : *lista) candidatos.push_back(c / nombre);
  for (const auto& f : donde.recientes)
    if (f.filename() == nombre) candidatos.push_back(f);

  std::vector<fs::path> ventanas;
  for (const auto& v : donde.ventanas) ventanas.push_back(clave_de(v));
  const fs::path propia = clave_de(r.copia);
  std::optional<std::uint64_t> suma;  // of the bytes received, read once there is a candidate
  std::vector<fs::path> vistos;
  Hallazgo h;
  for (const auto& c : candidatos) {
    const fs::path clave = clave_de(c);
    if (clave == propia || std::find(vistos.begin(), vistos.end(), clave) != vistos.end()) continue;
    vistos.push_back(clave);
    std::error_code ec;
    const fs::path sistema = nucleo::ficheros::para_sistema(c);
    if (!fs::is_regular_file(sistema, ec) || fs::file_size(sistema, ec) != r.tamano || ec) continue;
    try {
      if (!suma) suma = nucleo::ficheros::suma(r.copia);
      if (nucleo::ficheros::suma(c) != *suma) continue;
    } catch (const fs::filesystem_error&) {
      continue;  // unreadable: not one the program could clean anyway
    }
    h.iguales.push_back(c);
    if (std::find(ventanas.begin(), ventanas.end(), clave.parent_path()) != ventanas.end()) h.en_ventana.push_back(c);
  }
  return h;
}

fs::path original(const Hallazgo& h) {
  if (h.iguales.size() == 1) return h.iguales.front();
  if (h.en_ventana.size() == 1) return h.en_ventana.front();
  return {};
}

std::string nombre_limpio(const std::string& nombre) {
  const fs::path p = nucleo::ficheros::ruta_de(nombre);
  return nucleo::ficheros::texto_de(p.stem()) + std::string(nucleo::limpiar::SUFIJO) +
         nucleo::ficheros::texto_de(p.extension());
}

}  // namespace puente::soltado
