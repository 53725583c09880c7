/*
 * Decides where the program's files live and reads, checks and writes the two JSON files in the
 * data folder. Configuration loads over a full set of defaults, so a missing, unreadable or
 * mistyped file still gives usable settings; the screen functions turn it into a flat form and
 * back, with the strict checks on the way back. State goes through load, change and save under one
 * lock, and the installation identifier is created that way. Both files are replaced whole under a
 * process mutex plus a lock file, always taken in that order. Loading state yields an empty object
 * on failure, whereas a damaged dictionary entry raises an error.
 */
#include "nucleo/ajustes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include "nucleo/compilacion.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/azar.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/sistema.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::ajustes {

const char* const SERVIDOR_POR_DEFECTO = compilacion::SERVIDOR;

const Json& CONFIG_POR_DEFECTO() {
  // Built once, on first use, and then shared by reference. Its keys also decide which loaded
  // settings get a type check, so a setting added here should get its rule in de_su_tipo, where
  // the fallback expects text.
  static const Json defecto = [] {
    Json d = Json::object();
    d["_ayuda"] =
        "Rellena tu nombre tal y como quieres que salga. La izquierda es como lo escribe el programa; "
        "la derecha, como debe quedar.";
    d["comerciales"] = Json::object();
    d["fecha"] = "";
    d["marca"] = MARCA_FIJA;
    d["logo_cm"] = 3.5;
    d["simplificar_numeros"] = true;
    d["corregir_carta"] = false;
    d["guardar_pdf"] = false;
    d["telemetria"] = true;
    d["servidor"] = "";
    return d;
  }();
  return defecto;
}

namespace {

const char* const FALTA_NOMBRE =
    "Falta el nombre tal como sale del programa: sin el no se puede saber a quien hay que cambiarle el nombre.";
const char* const LOGO_NO_NUMERO = "El ancho del logotipo tiene que ser un numero, por ejemplo 3,5.";
const char* const LOGO_FUERA = "El ancho del logotipo tiene que estar entre 0,5 y 20 cm.";

// ---- Locations ----

bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
  std::error_code ec;
  // Both paths are resolved first, so links and ".." do not hide that one lies inside the other. A
  // path that cannot be resolved counts as outside.
  fs::path r = fs::weakly_canonical(ruta, ec);
  if (ec) return false;
  fs::path c = fs::weakly_canonical(carpeta, ec);
  if (ec) return false;
  // Compares whole path components, not characters: /a/bc is not inside /a/b, though the text of
  // one begins with the other. A folder counts as inside itself.
  auto [fin_c, fin_r] = std::mismatch(c.begin(), c.end(), r.begin(), r.end());
  return fin_c == c.end();
}

// The source root when the program runs from its build tree; otherwise the installed share
// folder, found from the executable's place (<prefijo>/bin/quillora -> <prefijo>/share/quillora).
fs::path _raiz() {
  static const fs::path raiz = [] {
    fs::path exe = sistema::ejecutable();
    // An unknown executable path is treated like a run from the build tree.
    if (exe.empty() || dentro_de(exe, ficheros::ruta_de(QUILLORA_RAIZ_COMPILACION)))
      return ficheros::ruta_de(QUILLORA_RAIZ_FUENTES);
    fs::path bin = ficheros::ruta_de(QUILLORA_BIN_RELATIVO);
    fs::path datos = ficheros::ruta_de(QUILLORA_DATOS_RELATIVOS);
    if (datos.is_absolute()) return datos;
    fs::path prefijo = exe.parent_path();
    if (bin.is_relative()) {
      // Climbs one level per real component of the relative bin folder. With /usr/bin/quillora and
      // "bin", the start is /usr/bin, one step gives /usr, and "share/quillora" is then joined to
      // it. A bin folder of "lib/app" would climb two levels.
      for (auto it = bin.begin(); it != bin.end(); ++it)
        if (!it->empty() && *it != ".") prefijo = prefijo.parent_path();
    } else {
      // An absolute bin folder says nothing about depth, so one level is assumed.
      prefijo = prefijo.parent_path();
    }
    return prefijo / datos;
  }();
  return raiz;
}

// Where the build puts what it makes from the resources (the compiled factory vocabulary): the
// build folder when running from the build tree, the resource folder once installed.
fs::path _raiz_generados() {
  static const fs::path raiz = [] {
    fs::path exe = sistema::ejecutable();
    if (exe.empty() || dentro_de(exe, ficheros::ruta_de(QUILLORA_RAIZ_COMPILACION)))
      return ficheros::ruta_de(QUILLORA_RAIZ_COMPILACION);
    return _raiz();
  }();
  return raiz;
}

// ---- Configuration ----

// A wrong type in a hand-edited file gives the default for that key. The switches are
// read by their truth, so any value stays; `marca` is forced anyway.
Json de_su_tipo(const std::string& clave, const Json& valor) {
  // The key must be one of the defaults: looking up a missing key in a constant JSON object is not
  // allowed. carga_config checks that before calling.
  const Json& defecto = CONFIG_POR_DEFECTO()[clave];
  if (clave == "simplificar_numeros" || clave == "corregir_carta" || clave == "guardar_pdf" || clave == "telemetria")
    return valor;
  // Only the type matters here; the range of the width is checked in desde_pantalla.
  if (clave == "logo_cm") return valor.is_number() ? valor : defecto;
  if (clave == "comerciales") {
    if (!valor.is_object()) return defecto;
    Json limpio = Json::object();
    // Drops just the pairs whose long name is not text, keeping the rest of a partly wrong list.
    for (const auto& [corto, largo] : valor.items())
      if (largo.is_string()) limpio[corto] = largo;
    return limpio;
  }
  return valor.is_string() ? valor : defecto;
}

std::mutex mutex_config;

// Writers of config.json (the first load and the settings screen) share its temporary file,
// and may be in two programs at once.
class CerrojoConfig {
 public:
  // The mutex is declared before the file lock, so it is taken first and released last. It is not
  // recursive: a thread holding this must not create a second one, which is why escribe_config
  // leaves the locking to its callers.
  explicit CerrojoConfig(const fs::path& ruta) : mutex_(mutex_config), fichero_(fs::path(ruta) += ".lock") {}

 private:
  std::lock_guard<std::mutex> mutex_;
  ficheros::Cerrojo fichero_;
};

// By temporary file and rename: a reader never meets a half-written configuration.
void escribe_config(const fs::path& ruta, const Json& cfg) {
  Json salida = cfg;
  if (salida.is_object() && salida.contains("logo_cm") && salida["logo_cm"].is_number())
    salida["logo_cm"] = salida["logo_cm"].get<double>();  // always with a fractional part: 4 -> 4.0
  ficheros::escribe_atomico(ruta, ficheros::con_fin_de_linea(json::escribe(salida)));
}

// Numbers become their JSON text, so a name typed as 12 reads as "12". Booleans, null, lists and
// objects become empty text.
std::string como_texto(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return {};
}

bool es_digito_ascii(char c) { return c >= '0' && c <= '9'; }

// A decimal number: sign, digits, a fractional part and an exponent; also inf and nan, which
// the range check then refuses.
std::optional<double> lee_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negativo = false;
  // The sign is taken off here and put back at the end, because from_chars does not accept a
  // leading plus.
  if (s[0] == '+' || s[0] == '-') negativo = s[i++] == '-';
  std::string resto(s.substr(i));
  for (char& c : resto) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (resto == "inf" || resto == "infinity")
    return negativo ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (resto == "nan") return std::numeric_limits<double>::quiet_NaN();
  // The shape is checked by hand before converting. Digits on either side of the point are enough,
  // so "3." and ".5" pass, while "." has none and is refused, as is "1e" for its empty exponent.
  size_t j = i, enteros = 0, decimales = 0;
  while (j < s.size() && es_digito_ascii(s[j])) ++j, ++enteros;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && es_digito_ascii(s[j])) ++j, ++decimales;
  }
  if (enteros + decimales == 0) return std::nullopt;
  bool exponente_negativo = false;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponente_negativo = s[j++] == '-';
    size_t cifras = 0;
    while (j < s.size() && es_digito_ascii(s[j])) ++j, ++cifras;
    if (cifras == 0) return std::nullopt;
  }
  if (j != s.size()) return std::nullopt;
  double valor = 0;
  auto [fin, ec] = std::from_chars(s.data() + i, s.data() + s.size(), valor);
  // from_chars reports too large and too small with the same code and leaves the value untouched,
  // so the text has to tell them apart. With an exponent its sign decides: 1e-400 gives 0 and
  // 1e400 gives infinity. Without one, a whole part of only zeros means the number was tiny.
  if (ec == std::errc::result_out_of_range) {
    bool sin_enteros = s.find_first_not_of('0', i) >= i + enteros;
    bool diminuto = s.find_first_of("eE") != std::string_view::npos ? exponente_negativo : sin_enteros;
    valor = diminuto ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || fin != s.data() + s.size()) {
    return std::nullopt;
  }
  return negativo ? -valor : valor;
}

// Accepts a decimal comma: " 3,5 " is trimmed, becomes "3.5" and gives 3.5. Since every comma
// turns into a point, "1.000,5" has two points and is refused. Missing values and booleans give no
// number.
std::optional<double> _a_numero(const Json* valor) {
  if (!valor || !(valor->is_string() || valor->is_number())) return std::nullopt;
  std::string t = texto::recorta(como_texto(*valor));
  texto::reemplaza_todo(t, ",", ".");
  return lee_decimal(t);
}

// The pointer refers into the given object, so it is good only while that object lives and is not
// changed.
const Json* miembro(const Json& mapa, const char* clave) {
  if (!mapa.is_object()) return nullptr;
  auto it = mapa.find(clave);
  return it == mapa.end() ? nullptr : &*it;
}

// The fallback applies only to a missing key; a key that is present with null or 0 goes by its own
// truth value.
bool verdad_o(const Json& mapa, const char* clave, bool si_falta) {
  const Json* v = miembro(mapa, clave);
  return v ? json::verdad(*v) : si_falta;
}

// ---- State ----

// Every load-change-save of estado.json, and every save, holds this: a process-wide mutex and
// an advisory lock on a file beside estado.json (not on estado.json itself, whose inode the
// rename replaces), so the window and the command-line program exclude each other too.
// A thread that already holds it (a save inside a change) does not take it again.
std::mutex mutex_estado;
// Counts the nested locks of this thread. Only the outermost one holds the mutex and the file
// lock, which lets guarda_estado run inside cambia_estado without blocking on itself.
thread_local int profundidad_estado = 0;

class CerrojoEstado {
 public:
  CerrojoEstado() {
    if (profundidad_estado == 0) {
      // Held in a local until the file lock succeeds. If opening that lock throws, the mutex is
      // released and the depth stays at 0, so a later attempt starts afresh.
      std::unique_lock<std::mutex> l(mutex_estado);
      fichero_.emplace(fs::path(ruta_estado()) += ".lock");
      mutex_ = std::move(l);
    }
    ++profundidad_estado;
  }
  ~CerrojoEstado() {
    // Lets go of the file lock while the mutex is still held; the mutex follows when the members
    // are destroyed.
    if (--profundidad_estado == 0) fichero_.reset();
  }
  CerrojoEstado(const CerrojoEstado&) = delete;
  CerrojoEstado& operator=(const CerrojoEstado&) = delete;

 private:
  std::unique_lock<std::mutex> mutex_;
  std::optional<ficheros::Cerrojo> fichero_;
};

// The stored form is exactly 32 lowercase hexadecimal digits, which is what 16 random bytes give.
bool es_identificador(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!(es_digito_ascii(c) || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string identificador_nuevo() {
  try {
    return azar::hex(azar::bytes(16));
  } catch (const Error&) {
    throw Error("No se ha podido crear el identificador de la instalación.");
  }
}

[[noreturn]] void diccionario_danado() {
  throw Error("La información guardada del diccionario está dañada.");
}

// A whole number: integers as they are, fractions cut toward zero, texts of decimal digits with
// an optional sign and surrounding whitespace, true and false as 1 and 0.
long long entero(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // The library also counts unsigned values as integers, so they are left for the next branch,
  // which checks that they fit.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) diccionario_danado();
    return static_cast<long long>(u);
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // The bounds sit just under the limit of long long, about 9.22e18, so the cast is always
    // defined. Written as a negated test, it also refuses NaN.
    if (!(d >= -9.2e18 && d <= 9.2e18)) diccionario_danado();
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    std::string t = texto::recorta(v.get<std::string>());
    const char* ini = t.data();
    const char* fin = t.data() + t.size();
    // Skips a plus sign, which from_chars would refuse, but not before a minus: "+5" gives 5 and
    // "+-5" is an error. Text must be used up entirely, so "3.7" is damaged although the number
    // 3.7 gives 3.
    if (ini != fin && *ini == '+' && fin - ini > 1 && ini[1] != '-') ++ini;
    long long n = 0;
    auto [p, ec] = std::from_chars(ini, fin, n);
    if (ec == std::errc() && p == fin && ini != fin) return n;
  }
  diccionario_danado();
}

}  // namespace

// ---- Locations ----

fs::path recurso(std::initializer_list<std::string_view> partes) {
  fs::path r = _raiz();
  for (std::string_view p : partes) r /= ficheros::ruta_de(p);
  return r;
}

fs::path ruta_vocabulario_fabrica() { return recurso({"recursos", "vocabulario.txt"}); }
fs::path ruta_vocabulario_fabrica_compilada() { return _raiz_generados() / "recursos" / "vocabulario.compilado"; }

// Looked up on each call, so a change of environment takes effect at once. The folder is created
// too, which means that asking for any of the data file paths below has that side effect and can
// throw.
fs::path carpeta_datos() {
  std::string base = sistema::entorno("APPDATA");
  if (base.empty()) base = sistema::entorno("XDG_CONFIG_HOME");
  fs::path carpeta = base.empty() ? sistema::carpeta_personal() / ".config" : ficheros::ruta_de(base);
  carpeta /= NOMBRE_APP;
  fs::create_directories(carpeta);
  return carpeta;
}

fs::path ruta_config() { return carpeta_datos() / "config.json"; }
fs::path ruta_vocabulario_aprendido() { return carpeta_datos() / "vocabulario_aprendido.txt"; }
fs::path ruta_vocabulario_descargado() { return carpeta_datos() / "vocabulario_descargado.txt"; }
fs::path ruta_estado() { return carpeta_datos() / "estado.json"; }

// ---- Configuration ----

Json carga_config() {
  fs::path ruta = ruta_config();
  Json cfg = CONFIG_POR_DEFECTO();
  // The first check avoids the lock in the usual case where the file exists.
  if (!fs::exists(ruta)) {
    CerrojoConfig cerrojo(ruta);
    // Another writer may have created it meanwhile; never overwrite what it wrote.
    if (!fs::exists(ruta)) {
      escribe_config(ruta, cfg);
      return cfg;
    }
  }
  Json leido;
  try {
    leido = json::lee(ficheros::lee(ruta));
  } catch (...) {
    // The unreadable file is left as it is on disk; only this load falls back to the defaults.
    return cfg;
  }
  // Keys without a default are kept untouched, so saving the loaded configuration does not lose
  // them.
  if (leido.is_object())
    for (const auto& [clave, valor] : leido.items())
      cfg[clave] = CONFIG_POR_DEFECTO().contains(clave) ? de_su_tipo(clave, valor) : valor;
  cfg["marca"] = MARCA_FIJA;
  return cfg;
}

fs::path guarda_config(const Json& cfg) {
  fs::path ruta = ruta_config();
  CerrojoConfig cerrojo(ruta);
  escribe_config(ruta, cfg);
  return ruta;
}

// Only the first pair counts; an empty or missing list gives two empty names.
std::pair<std::string, std::string> comercial(const Json& cfg) {
  const Json* c = miembro(cfg, "comerciales");
  if (!c || !c->is_object() || c->empty()) return {"", ""};
  auto it = c->begin();
  return {it.key(), json::texto_o_vacio(it.value())};
}

Json para_pantalla(const Json& cfg) {
  auto [corto, largo] = comercial(cfg);
  const Json* logo = miembro(cfg, "logo_cm");
  Json p = Json::object();
  p["nombre_corto"] = corto;
  p["nombre_largo"] = largo;
  p["simplificar_numeros"] = verdad_o(cfg, "simplificar_numeros", true);
  p["corregir_carta"] = verdad_o(cfg, "corregir_carta", false);
  p["guardar_pdf"] = verdad_o(cfg, "guardar_pdf", false);
  p["logo_cm"] = logo ? *logo : Json(3.5);
  p["telemetria"] = verdad_o(cfg, "telemetria", true);
  return p;
}

Json desde_pantalla(const Json& datos, const Json* cfg_actual) {
  // Works on a copy, so an error thrown below leaves the caller's configuration as it was.
  // Settings the screen does not show, such as the server, come through from it.
  Json cfg = cfg_actual && cfg_actual->is_object() ? *cfg_actual : CONFIG_POR_DEFECTO();
  auto nombre = [&](const char* clave) {
    const Json* v = miembro(datos, clave);
    return v ? texto::recorta(como_texto(*v)) : std::string();
  };
  std::string corto = nombre("nombre_corto");
  std::string largo = nombre("nombre_largo");
  // A short name without a long one is accepted; the reverse is not, since the short name is the
  // key.
  if (!largo.empty() && corto.empty()) throw Error(FALTA_NOMBRE);
  Json comerciales = Json::object();
  if (!corto.empty()) comerciales[corto] = largo;
  cfg["comerciales"] = comerciales;

  std::optional<double> logo = _a_numero(miembro(datos, "logo_cm"));
  if (!logo) throw Error(LOGO_NO_NUMERO);
  // Negated so that NaN, which fails every comparison, is refused as well.
  if (!(*logo >= LOGO_CM_MIN && *logo <= LOGO_CM_MAX)) throw Error(LOGO_FUERA);
  cfg["logo_cm"] = *logo;
  cfg["marca"] = MARCA_FIJA;
  cfg["simplificar_numeros"] = verdad_o(datos, "simplificar_numeros", true);
  cfg["corregir_carta"] = verdad_o(datos, "corregir_carta", false);
  // A screen without the switch (the options screen remembers it on its own) keeps it as it was.
  cfg["guardar_pdf"] = verdad_o(datos, "guardar_pdf", verdad_o(cfg, "guardar_pdf", false));
  cfg["telemetria"] = verdad_o(datos, "telemetria", true);
  return cfg;
}

// ---- State ----

Json carga_estado() {
  try {
    Json e = json::lee(ficheros::lee(ruta_estado()));
    if (e.is_object()) return e;
  } catch (...) {
  }
  return Json::object();
}

// Failures are reported by the result, never by an exception. The text is made before locking, so
// a state that cannot be written as JSON does not touch the file.
bool guarda_estado(const Json& estado, ficheros::Guardado guardado) {
  try {
    std::string bytes = ficheros::con_fin_de_linea(json::escribe(estado));
    CerrojoEstado cerrojo;
    ficheros::escribe_atomico(ruta_estado(), bytes, guardado);
    return true;
  } catch (...) {
    return false;
  }
}

// The lock spans load, change and save, so no update by another holder is lost in between. When it
// cannot be taken, the change is not run and the result is false. An exception from the change
// itself reaches the caller, with the lock released and nothing saved.
bool cambia_estado(const std::function<void(Json& estado)>& cambio, ficheros::Guardado guardado) {
  std::optional<CerrojoEstado> cerrojo;
  try {
    cerrojo.emplace();
  } catch (...) {
    return false;
  }
  Json estado = carga_estado();
  Json antes = estado;
  cambio(estado);
  if (estado == antes) return true;  // nothing to write
  return guarda_estado(estado, guardado);
}

// A valid identifier is returned without locking. Otherwise the check is repeated under the lock
// and a new one is stored if still needed. The result is returned even when saving fails, but then
// it is not remembered.
std::string id_instalacion() {
  auto guardado = [](const Json& estado) {
    const Json* v = miembro(estado, "id_instalacion");
    std::string t = !v || v->is_null() ? std::string() : v->is_string() ? v->get<std::string>() : v->dump();
    return texto::minusculas(texto::recorta(t));
  };
  std::string id = guardado(carga_estado());
  if (es_identificador(id)) return id;
  std::string nuevo;
  cambia_estado([&](Json& estado) {
    // Another writer may have stored one since the first look.
    std::string otro = guardado(estado);
    if (es_identificador(otro)) {
      nuevo = otro;
      return;
    }
    nuevo = identificador_nuevo();
    estado["id_instalacion"] = nuevo;
  });
  if (nuevo.empty()) nuevo = identificador_nuevo();  // the lock could not be taken
  return nuevo;
}

// Makes spellings of one brand share a key: "Una Marca-2" becomes "unamarca2". An empty brand
// stands for the fixed one.
std::string clave_marca(std::string_view marca) {
  std::string clave = texto::minusculas(marca.empty() ? std::string_view(MARCA_FIJA) : marca);
  std::erase_if(clave, [](char c) { return c == ' ' || c == '-'; });
  return clave;
}

// An entry may be an object or a bare version: 7 alone gives version 7 with the other two fields
// null. No entry gives version 0. An unreadable state file also gives 0, because carga_estado
// returns an empty object, while a "diccionario" of the wrong type throws.
Json info_diccionario(std::string_view marca) {
  Json estado = carga_estado();
  Json diccionario = estado.contains("diccionario") ? estado["diccionario"] : Json::object();
  if (!diccionario.is_object()) diccionario_danado();
  const Json* entrada = miembro(diccionario, clave_marca(marca).c_str());
  Json info = Json::object();
  if (entrada && entrada->is_object()) {
    const Json* version = miembro(*entrada, "version");
    const Json* publicado = miembro(*entrada, "publicado");
    const Json* palabras = miembro(*entrada, "palabras");
    info["version"] = version ? entero(*version) : 0;
    info["publicado"] = publicado ? *publicado : Json(nullptr);
    info["palabras"] = palabras ? *palabras : Json(nullptr);
  } else {
    info["version"] = entrada && json::verdad(*entrada) ? entero(*entrada) : 0;
    info["publicado"] = nullptr;
    info["palabras"] = nullptr;
  }
  return info;
}

// A blank setting counts as unset, so the built-in server is used.
std::string servidor() {
  Json cfg = carga_config();
  const Json* v = miembro(cfg, "servidor");
  std::string s = v ? texto::recorta(json::texto_o_vacio(*v)) : std::string();
  return s.empty() ? std::string(SERVIDOR_POR_DEFECTO) : s;
}

}  // namespace nucleo::ajustes
