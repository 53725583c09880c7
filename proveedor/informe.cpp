/*
 * Builds the vendor's summary of the usage reports and renders it as text. `resume` takes the raw
 * totals from the store, drops the pieces already published, merges the rest by lower-case form
 * and ranks them; `como_texto` and `como_lista` then format that result in the order they receive
 * it. `lee_fecha` turns a typed day into the seconds by which the store is asked. Nothing is kept
 * between calls.
 */
#include "proveedor/informe.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <unordered_set>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace proveedor::informe {

Resumen resume(Almacen& almacen, long long desde, std::size_t limite) {
  DatosInforme d = almacen.datos_informe(desde);
  auto lista = almacen.palabras_publicadas();
  std::unordered_set<std::string> publicadas(lista.begin(), lista.end());

  Resumen r{d.informes, d.instalaciones, d.documentos, d.minutos, std::move(d.versiones), {}};
  // Ties are broken by comparing the version as text, so 1.10 comes before 1.9.
  std::sort(r.versiones.begin(), r.versiones.end(), [](const auto& a, const auto& b) {
    return a.instalaciones != b.instalaciones ? a.instalaciones > b.instalaciones : a.version_app < b.version_app;
  });

  // Motor and motor are the same word to the vocabulary, reported apart by the program.
  struct Cuenta {
    long long instalaciones = 0;
    long long veces = 0;
  };
  // The two loops fill different halves of an entry: Motor seen 3 times and motor 2 give one entry
  // with `veces` 5, while `instalaciones` comes from `d.alcance`. A piece found in one list alone
  // keeps 0 for the other count.
  std::map<std::string, Cuenta> cuentas;
  for (const auto& p : d.piezas) {
    std::string minuscula = nucleo::texto::minusculas(p.pieza);
    if (!publicadas.count(minuscula)) cuentas[minuscula].veces += p.veces;
  }
  // Here `a.pieza` is used as it comes: it joins the entry made above only if the store gives it
  // in lower case.
  for (const auto& a : d.alcance)
    if (!publicadas.count(a.pieza)) cuentas[a.pieza].instalaciones += a.instalaciones;
  for (auto& [pieza, c] : cuentas) r.piezas.push_back({pieza, c.instalaciones, c.veces});
  // Byte order of UTF-8 is code-point order.
  std::sort(r.piezas.begin(), r.piezas.end(), [](const Pieza& a, const Pieza& b) {
    if (a.instalaciones != b.instalaciones) return a.instalaciones > b.instalaciones;
    if (a.veces != b.veces) return a.veces > b.veces;
    return a.pieza < b.pieza;
  });
  // Cut after the sort, so the pieces dropped are the lowest ranked.
  if (limite && r.piezas.size() > limite) r.piezas.resize(limite);
  return r;
}

long long lee_fecha(const std::string& fecha) {
  std::tm tm{};
  int a, m, d;
  char resto;
  // The final `%c` catches anything after the day: 3 conversions mean the text ended there, 4 that
  // something followed.
  if (fecha.size() != 10 || std::sscanf(fecha.c_str(), "%4d-%2d-%2d%c", &a, &m, &d, &resto) != 3 || m < 1 ||
      m > 12 || d < 1 || d > 31)
    throw nucleo::Error("La fecha «" + fecha + "» no tiene la forma AAAA-MM-DD.");
  tm.tm_year = a - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  std::time_t t = timegm(&tm);
  std::tm vuelta{};
  gmtime_r(&t, &vuelta);
  // `timegm` carries days that do not exist into the next month: 2023-02-30 comes back as 2 March,
  // and 2 is not 30.
  if (vuelta.tm_mday != d || vuelta.tm_mon != m - 1) throw nucleo::Error("La fecha «" + fecha + "» no existe.");
  return static_cast<long long>(t);
}

std::string como_texto(const Resumen& r, const std::string& desde) {
  std::string s = desde.empty() ? "Informes de uso: todos\n" : "Informes de uso desde el " + desde + "\n";
  s += "Informes recibidos: " + std::to_string(r.informes) + "\n";
  s += "Instalaciones activas: " + std::to_string(r.instalaciones) + "\n";
  s += "Documentos limpiados: " + std::to_string(r.documentos) + "\n";
  s += "Minutos de uso: " + std::to_string(r.minutos) + "\n";
  s += "Versiones del programa (instalaciones):\n";
  for (const auto& v : r.versiones) s += "  " + v.version_app + "\t" + std::to_string(v.instalaciones) + "\n";
  s += "Piezas no reconocidas (instalaciones, veces):\n";
  for (const auto& p : r.piezas)
    s += "  " + p.pieza + "\t" + std::to_string(p.instalaciones) + "\t" + std::to_string(p.veces) + "\n";
  return s;
}

// The rows keep the ranking by installations, but the number written is `veces`.
std::string como_lista(const Resumen& r) {
  std::string s =
      "# Vocabulario del Quillora.\n"
      "# Una palabra por linea: palabra<TAB>veces_vista\n"
      "# Piezas sin reconocer de los informes de uso: quita las que no sean palabras, junta el resto con la "
      "lista publicada y firmala con quillora-firmar.\n";
  for (const auto& p : r.piezas) s += p.pieza + "\t" + std::to_string(p.veces) + "\n";
  return s;
}

}  // namespace proveedor::informe
