// The cleaning run: output name, per-run configuration, working folder, the pass table and the
// repacking.
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/pasos.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/reloj.hpp"
#include "nucleo/plataforma/sistema.hpp"

namespace nucleo::limpiar {

namespace {

// ---- The pass table: the one place where a pass is plugged in ------------------------------

using Condicion = bool (*)(const Contexto&);

struct Paso {
  int numero;
  Condicion cuando;
  void (*aplica)(Contexto&);
  bool usa_tablas;  // works on the table list of the body
  bool aparte = false;  // touches only parts that no pass before it reads or writes: runs beside them
};

bool siempre(const Contexto&) { return true; }

// Settings count by their truth; an absent one takes the default the run gives it.
bool activo(const Contexto& x, const char* clave, bool si_falta) {
  return x.cfg.contains(clave) ? json::verdad(x.cfg.at(clave)) : si_falta;
}
bool corregir_carta(const Contexto& x) { return activo(x, "corregir_carta", false); }
bool simplificar_numeros(const Contexto& x) { return activo(x, "simplificar_numeros", true); }
bool algo_justificado(const Contexto& x) {
  auto it = x.c.find("ficha_justificada");
  return it != x.c.end() && it->second > 0;
}

const std::vector<Paso> PASOS = {
    // passes 1-10: on the tree of word/document.xml
    {1, corregir_carta, pasos::carta, false},
    {2, siempre, pasos::espacios_borde, false},
    {3, siempre, pasos::nombre_parrafo, false},
    {4, siempre, pasos::nombre_partido, false},
    {5, siempre, pasos::dup_preparado_para, true},  // the table list is collected here, after pass 4
    {6, siempre, pasos::vendedor_fecha, true},
    {7, simplificar_numeros, pasos::precios, true},
    {8, siempre, pasos::ficha, false},  // collects its tables afresh, after the removals
    {9, siempre, pasos::titulo, false},  // does nothing when no model is found
    {10, siempre, pasos::logo, false},
    // passes 11-13: on other parts, after word/document.xml has been written
    {11, algo_justificado, pasos::justificacion, false},
    {12, siempre, pasos::fecha_pie, false, true},
    {13, siempre, pasos::marca_agua, false, true},
};

constexpr int ULTIMO_SOBRE_DOCUMENTO = 10;

// ---- The frame ------------------------------------------------------------------------------

std::pair<std::string, std::string> base_y_extension(const fs::path& entrada) {
  std::string nombre = ficheros::texto_de(entrada.filename());
  size_t punto = nombre.rfind('.');
  size_t inicio = nombre.find_first_not_of('.');
  std::string completo = ficheros::texto_de(entrada);
  if (punto == std::string::npos || inicio == std::string::npos || punto < inicio) return {completo, ""};
  size_t corte = completo.size() - (nombre.size() - punto);
  return {completo.substr(0, corte), completo.substr(corte)};
}

bool ocupado(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(ficheros::para_sistema(p), ec));
}

std::vector<Nodo> tablas_del_cuerpo(Nodo cuerpo) { return xml::descendientes(cuerpo, q("tbl")); }

void corre(Contexto& x, const Paso& paso, bool& tablas_hechas) {
  if (!paso.cuando(x)) return;
  if (paso.usa_tablas && !tablas_hechas) {
    x.tablas = tablas_del_cuerpo(x.cuerpo);
    tablas_hechas = true;
  }
  paso.aplica(x);
}

}  // namespace

namespace {

fs::path candidato(const std::pair<std::string, std::string>& partes, std::string_view sufijo, long n) {
  std::string nombre = partes.first + std::string(sufijo);
  if (n > 1) nombre += " (" + std::to_string(n) + ")";
  return ficheros::ruta_de(nombre + partes.second);
}

// The first free name, taken in one step: an empty file made only if nothing is there, so two
// runs on one quote at once (two windows, a batch) never share an output or a working folder.
// A name taken meanwhile moves the run on to the next.
fs::path reserva_salida(const fs::path& entrada, std::string_view sufijo) {
  auto partes = base_y_extension(entrada);
  for (long n = 1;; ++n) {
    fs::path c = candidato(partes, sufijo, n);
    if (!ocupado(c) && ficheros::crea_nuevo(c)) return c;
  }
}

}  // namespace

fs::path ruta_salida(const fs::path& entrada, std::string_view sufijo) {
  auto partes = base_y_extension(entrada);
  fs::path c = candidato(partes, sufijo, 1);
  for (long n = 2; ocupado(c); ++n) c = candidato(partes, sufijo, n);
  return c;
}

std::pair<fs::path, Contadores> procesa(const fs::path& entrada, const Json& cfg_base, const Vocabulario& V,
                                        std::string_view sufijo, const AlLeer& al_leer) {
  ficheros::CarpetaTrabajo trabajo;
  const fs::path salida = reserva_salida(entrada, sufijo);
  try {
    trabajo.anota_reserva(salida);
    return {salida, procesa_en(entrada, salida, cfg_base, V, al_leer, &trabajo)};
  } catch (...) {
    // The reservation goes with the failure: no copy, whole or broken, stays behind.
    std::error_code ec;
    fs::remove(salida, ec);
    throw;
  }
}

std::pair<fs::path, Contadores> procesa_hacia(const fs::path& entrada, const fs::path& destino, const Json& cfg_base,
                                              const Vocabulario& V, const AlLeer& al_leer) {
  // The name asked for when it is free, else the next free one: nothing is written over.
  ficheros::CarpetaTrabajo trabajo;
  const fs::path salida = reserva_salida(destino, "");
  try {
    trabajo.anota_reserva(salida);
    return {salida, procesa_en(entrada, salida, cfg_base, V, al_leer, &trabajo)};
  } catch (...) {
    std::error_code ec;
    fs::remove(salida, ec);
    throw;
  }
}

std::optional<Adelantada> adelanta(const fs::path& entrada, const fs::path& borrador, const Json& cfg_base,
                                   const Vocabulario& V, std::uintmax_t maximo, const AlLeer& al_leer) {
  // The scratch file is reserved like an output, so a run killed meanwhile leaves nothing there.
  ficheros::CarpetaTrabajo trabajo;
  auto recoge = [&] {
    std::error_code ec;
    fs::remove(ficheros::para_sistema(borrador), ec);
  };
  try {
    if (ficheros::crea_nuevo(borrador)) trabajo.anota_reserva(borrador);
    Adelantada a;
    a.contadores = procesa_en(entrada, borrador, cfg_base, V, al_leer, &trabajo);
    std::optional<Adelantada> r;
    if (fs::file_size(ficheros::para_sistema(borrador)) <= maximo) {
      a.paquete = ficheros::lee(borrador);
      r = std::move(a);
    }
    recoge();
    return r;
  } catch (...) {
    recoge();
    throw;
  }
}

fs::path publica(const fs::path& entrada, std::string_view paquete, std::string_view sufijo) {
  ficheros::CarpetaTrabajo trabajo;  // no working files: the note of the reservation
  const fs::path salida = reserva_salida(entrada, sufijo);
  fs::path tmp = salida;
  tmp += "." + ficheros::marca_unica() + ".tmp";
  try {
    trabajo.anota_reserva(salida);
    ficheros::escribe(tmp, paquete);
    ficheros::renombra(tmp, salida);
    return salida;
  } catch (...) {
    std::error_code ec;
    fs::remove(ficheros::para_sistema(tmp), ec);
    fs::remove(ficheros::para_sistema(salida), ec);
    throw;
  }
}

Contadores procesa_en(const fs::path& entrada, const fs::path& salida, const Json& cfg_base, const Vocabulario& V,
                      const AlLeer& al_leer, const ficheros::CarpetaTrabajo* trabajo) {
  Json cfg = cfg_base.is_object() ? cfg_base : Json::object();
  std::string fecha = cfg.contains("fecha") ? json::texto_o_vacio(cfg["fecha"]) : std::string();
  if (fecha.empty()) fecha = reloj::local("%d-%m-%Y");
  std::string larga = fecha;
  for (char& c : larga)
    if (c == '-') c = '/';
  cfg["fecha"] = fecha;
  cfg["fecha_larga"] = larga;
  auto [corto, largo] = detecta_comercial(entrada, cfg.contains("comerciales") ? cfg["comerciales"] : Json());
  cfg["comercial_corto"] = corto ? *corto : std::string(1, '\0');
  cfg["comercial_largo"] = corto ? largo.value_or("") : std::string();
  return limpiar(entrada, salida, cfg, V, al_leer, trabajo);
}

namespace {

// The index in `lista` of the entry that extraction writes to the place of `nombre` in the
// working folder, when exactly one entry lands there; nullopt otherwise (then only the extracted
// folder says what is there).
std::optional<size_t> unica_en_su_sitio(const std::vector<std::string>& lista, const std::string& nombre,
                                        const fs::path& carpeta) {
  const fs::path sitio = paquete::ruta_entrada(carpeta, nombre);
  if (sitio == carpeta) return std::nullopt;
  std::optional<size_t> unica;
  for (size_t i = 0; i < lista.size(); ++i) {
    if (paquete::ruta_entrada(carpeta, lista[i]) != sitio) continue;
    if (unica || lista[i].back() == '/') return std::nullopt;
    unica = i;
  }
  return unica;
}

// Unpacking into the working folder, on a thread of its own, followed there by the footer and
// header passes (they read and write only their own parts, in their order, with counters of
// their own).
struct Aparte {
  std::optional<paquete::Desempaquetado> paquete;
  Contadores c;
  std::exception_ptr fallo_extraccion, fallo_pasos;
  std::thread hilo;

  void trabaja(const fs::path& src, const fs::path& carpeta, const Json& cfg, const Vocabulario& V) {
    try {
      paquete.emplace(src, carpeta);
    } catch (...) {
      fallo_extraccion = std::current_exception();
      return;
    }
    try {
      // These passes never look at the main part: their context holds an empty one.
      xml::Documento nada = xml::Documento::de_bytes("<nada/>", "");
      Contexto x{nada, nada.raiz(), cfg, V, c, {}, &*paquete};
      bool sin_tablas = false;
      for (const Paso& p : PASOS)
        if (p.aparte) corre(x, p, sin_tablas);
    } catch (...) {
      fallo_pasos = std::current_exception();
    }
  }
  // Waits for the unpacking and what follows it; its failure is thrown, the passes' is kept.
  void espera_extraccion() {
    if (hilo.joinable()) hilo.join();
    if (fallo_extraccion) std::rethrow_exception(fallo_extraccion);
  }
  ~Aparte() {
    if (hilo.joinable()) hilo.join();
  }
};

}  // namespace

Contadores limpiar(const fs::path& src, const fs::path& dst, const Json& cfg, const Vocabulario& V,
                   const AlLeer& al_leer, const ficheros::CarpetaTrabajo* trabajo) {
  Contadores c;
  // The working folder is in a folder of the run's own, never beside the original: whatever
  // way the run ends, it goes (with a killed run's, at the next run).
  std::optional<ficheros::CarpetaTrabajo> propia;
  if (!trabajo) trabajo = &propia.emplace();
  fs::path carpeta = trabajo->ruta() / dst.filename();
  carpeta += ".parts";
  ficheros::comprueba_escritura(carpeta);
  ficheros::borra_todo(carpeta);
  fs::create_directory(ficheros::para_sistema(carpeta));

  // The main part is parsed and worked on while the package is unpacked beside it. Failures are
  // told in the order of the run: unpacking, the main part, then the footers and headers.
  Aparte aparte;
  try {
    aparte.hilo = std::thread([&] { aparte.trabaja(src, carpeta, cfg, V); });
    sistema::aparta(aparte.hilo);
  } catch (const std::system_error&) {
    // No thread to spare: it all runs here, first.
    aparte.trabaja(src, carpeta, cfg, V);
  }

  std::optional<xml::Documento> doc;
  std::string principal;
  try {
    // Read from the package itself when that is sure to be what unpacking writes; otherwise
    // from the working folder once it is unpacked.
    paquete::Lectura paquete(src);
    const std::vector<std::string>& lista = paquete.entradas();
    bool seguro = true;
    auto lee = [&](const std::string& n) -> std::optional<std::string> {
      if (auto i = unica_en_su_sitio(lista, n, carpeta)) return paquete.lee(*i);
      seguro = false;
      return std::nullopt;
    };
    principal = paquete::parte_principal(lista, lee);
    if (auto bytes = lee(principal); bytes && seguro) doc = xml::Documento::de_bytes(*bytes, principal);
  } catch (...) {
    aparte.espera_extraccion();
    throw;
  }
  if (!doc) {
    aparte.espera_extraccion();
    // The package's own relationships, as extracted, name its main part.
    const paquete::Desempaquetado& extraido = *aparte.paquete;
    principal = paquete::parte_principal(extraido.entradas(), [&](const std::string& n) -> std::optional<std::string> {
      fs::path ruta = extraido.ruta(n);
      if (!fs::is_regular_file(ficheros::para_sistema(ruta))) return std::nullopt;
      return ficheros::lee(ruta);
    });
    fs::path ruta = extraido.ruta(principal);
    if (!fs::is_regular_file(ficheros::para_sistema(ruta))) throw Error(FALTA_PRINCIPAL);
    doc = xml::Documento::de_fichero(ruta, principal);
  }

  try {
    comprueba_principal(*doc);
    if (al_leer) al_leer(*doc);
    // A document in another dialect of the format (ISO Strict) has no w:body; the passes then
    // find nothing to change and the copy is repacked as it came.
    Nodo cuerpo = xml::hijo(doc->raiz(), q("body"));
    if (!cuerpo) cuerpo = doc->raiz();
    Contexto x{*doc, cuerpo, cfg, V, c, {}, nullptr};  // passes 1 to 10 work on the tree alone
    bool tablas_hechas = false;
    for (const Paso& p : PASOS)
      if (p.numero <= ULTIMO_SOBRE_DOCUMENTO && !p.aparte) corre(x, p, tablas_hechas);
  } catch (...) {
    aparte.espera_extraccion();
    throw;
  }
  aparte.espera_extraccion();
  paquete::Desempaquetado& extraido = *aparte.paquete;
  extraido.escribe(principal, doc->a_bytes());
  if (aparte.fallo_pasos) std::rethrow_exception(aparte.fallo_pasos);
  suma(c, aparte.c);

  Contexto x{*doc, doc->raiz(), cfg, V, c, {}, &extraido};
  bool tablas_hechas = true;  // no pass from here on works on the table list
  for (const Paso& p : PASOS)
    if (p.numero > ULTIMO_SOBRE_DOCUMENTO && !p.aparte) corre(x, p, tablas_hechas);

  extraido.empaqueta(dst);
  ficheros::borra_todo(carpeta);
  return c;
}

}  // namespace nucleo::limpiar
