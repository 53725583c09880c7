// The bridge: translates between the page and the core. It holds no document logic, reads
// the configuration and the vocabulary at every call, and never lets a failure cross.
#include "api.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <system_error>

#include "nucleo/ajustes.hpp"
#include "nucleo/cambios.hpp"
#include "nucleo/error.hpp"
#include "nucleo/firma.hpp"
#include "nucleo/foto.hpp"
#include "nucleo/pdf.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/reloj.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/servidor.hpp"
#include "nucleo/telemetria.hpp"
#include "nucleo/usado.hpp"
#include "nucleo/vocabulario_compilado.hpp"
#include "nucleo/version.hpp"
#include "nucleo/vocabulario.hpp"
#include "puente/adelanto.hpp"
#include "puente/escritorio.hpp"
#include "puente/pdf_fondo.hpp"
#include "resumen.hpp"

namespace fs = std::filesystem;
using nucleo::Json;

namespace {

// A failure's text in the user's words: the core's own errors already are; the operating
// system's are described in Spanish.
std::string _texto(const std::exception& e) {
  // The pointer refers to the code held inside `e`, so it is good only while that exception lives.
  // It stays null for an exception that carries no system code.
  const std::error_code* ec = nullptr;
  std::string ruta;
  // filesystem_error derives from system_error, so it has to be tried first: the other order would
  // match it as the base class and lose the path.
  if (auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
    ec = &f->code();
    // Only the last component is shown, so a failure on C:/x/oferta.docx names «oferta.docx» and
    // not its folder.
    ruta = nucleo::ficheros::texto_de(f->path1().filename());
  } else if (auto* s = dynamic_cast<const std::system_error*>(&e)) {
    ec = &s->code();
  }
  if (ec) {
    // Holds its own leading space, so it can be appended as it is: "no existe" becomes "no existe
    // «oferta.docx»", and stays bare when no path is known.
    std::string donde = ruta.empty() ? std::string() : " («" + ruta + "»)";
    // Comparing with std::errc goes through the portable error conditions, so the platform's own
    // number for the same failure matches too.
    if (*ec == std::errc::no_such_file_or_directory) return "no existe" + donde;
    if (nucleo::ficheros::acceso_negado(*ec)) return "no tengo permiso" + donde;
    if (*ec == std::errc::no_space_on_device) return "no queda espacio en el disco";
    if (*ec == std::errc::read_only_file_system) return "el disco es de solo lectura";
    if (*ec == std::errc::file_exists) return "ya existe" + donde;
    if (*ec == std::errc::not_a_directory || *ec == std::errc::is_a_directory) return "una carpeta no es lo esperado" + donde;
    // A code with no wording above still reaches the user as its number, which is all there is to
    // tell one such failure from another.
    return "error del sistema " + std::to_string(ec->value()) + donde;
  }
  if (dynamic_cast<const nucleo::Error*>(&e)) return e.what();
  if (dynamic_cast<const Json::exception*>(&e)) return "datos con un formato inesperado";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "no hay memoria suficiente";
  return e.what();
}

// Rethrowing is the way to get the type back out of an exception_ptr, so that the overload above
// can examine it. The pointer must not be null: callers pass the exception being handled, or a
// stored one they have tested first.
std::string _texto(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return _texto(e);
  } catch (...) {
    return "error desconocido";
  }
}

// Merges the data beside `ok` at the top level: {"ruta": "a"} gives {"ok": true, "ruta": "a"}. The
// data is copied after `ok` is set, so a key of that name in `datos` would replace it.
Json exito(Json datos = Json::object()) {
  Json r = {{"ok", true}};
  for (auto& [k, v] : datos.items()) r[k] = v;
  return r;
}

Json fallo(const std::string& mensaje) { return {{"ok", false}, {"error", mensaje}}; }

// Fills in the first {error}, whose length is the 7. The inserted text is not searched again, and
// a template without the mark comes back unchanged.
std::string con_error(const std::string& plantilla, const std::string& error) {
  std::string s = plantilla;
  auto i = s.find("{error}");
  if (i != std::string::npos) s.replace(i, 7, error);
  return s;
}

// Path arguments from the page: a text, or nothing.
enum class Ruta { vacia, no_texto, ok };
// Null and "" both count as nothing given, while a number or a list is no_texto. Callers must rule
// out no_texto and null before ruta_de, whose get_ref throws on a value that is not a string.
Ruta clase_ruta(const Json& v) {
  if (v.is_null()) return Ruta::vacia;
  if (!v.is_string()) return Ruta::no_texto;
  return v.get_ref<const std::string&>().empty() ? Ruta::vacia : Ruta::ok;
}
// Paths come from the page and go back to it as UTF-8 text.
fs::path ruta_de(const Json& v) { return nucleo::ficheros::ruta_de(v.get_ref<const std::string&>()); }
std::string texto_de(const fs::path& ruta) { return nucleo::ficheros::texto_de(ruta); }

// With the error_code overload a path that cannot be examined counts as absent instead of
// throwing.
bool existe(const fs::path& ruta) {
  std::error_code ec;
  return fs::exists(nucleo::ficheros::para_sistema(ruta), ec);
}

const char* const NO_ENCUENTRO = "No encuentro el archivo. ¿Lo has movido o borrado?";
const char* const RUTA_NO_TEXTO = "La ruta del archivo tiene que ser un texto.";

// A number is accepted as well as a text and becomes its JSON form, so 12500 gives "12500". Null,
// booleans, lists and objects give nothing.
std::optional<std::string> texto_opcion(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

// The order of the tests matters: indexing a const Json by key requires an object that holds the
// key. Anything that is not an object simply has no values, so callers may pass what the page sent
// unchecked.
bool tiene_valor(const Json& mapa, const char* clave) {
  return mapa.is_object() && mapa.contains(clave) && nucleo::json::verdad(mapa[clave]);
}

// Loads the vocabulary anew at each call, so the count follows a dictionary that was just
// downloaded. A key missing from `info` reads as null.
Json diccionario_y_tamano() {
  Json info = nucleo::ajustes::info_diccionario();
  auto V = nucleo::vocabulario::carga();
  return {{"palabras", V.size()}, {"version", info["version"]}, {"publicado", info["publicado"]}};
}

}  // namespace

// The message of a failed cleaning.
static std::string _mensaje(std::exception_ptr p) {
  // Sorts the failure by type. filesystem_error is caught by the first handler too, as a
  // system_error; the rest get the general sentence with the text from _texto.
  try {
    std::rethrow_exception(p);
  } catch (const std::system_error& e) {
    if (nucleo::ficheros::acceso_negado(e.code()))
      return "No he podido escribir el archivo limpio. Puede que lo tengas abierto en Word: ciérralo y prueba otra vez.";
    // The file was there when limpiar checked it, so this covers one that disappears during the
    // work, with the same sentence as the check.
    if (e.code() == std::errc::no_such_file_or_directory) return NO_ENCUENTRO;
    return con_error("No he podido limpiar el presupuesto ({error}).", _texto(e));
  } catch (...) {
    return con_error("No he podido limpiar el presupuesto ({error}).", _texto(std::current_exception()));
  }
}

Json Api::elegir_docx() {
  try {
    // The pointer is loaded once, so the test and the call below see the same window.
    Ventana* v = _ventana.load();
    // Thrown rather than returned so that the handler below wraps it in the same sentence as a
    // dialog that fails.
    if (!v) throw nucleo::Error("la ventana todavía no está lista");
    auto rutas = v->elige_ficheros(FILTRO_DOCX);
    // Cancelling is not a failure: the answer is ok with a null `ruta`. Of several chosen files
    // the first is taken.
    return exito({{"ruta", rutas.empty() ? Json(nullptr) : Json(rutas.front())}});
  } catch (...) {
    return fallo(con_error("No he podido abrir la ventana para elegir el archivo ({error}).", _texto(std::current_exception())));
  }
}

Json Api::elegir_foto() {
  std::vector<std::string> rutas;
  // The dialog and the reading of the image have a try each, so the user is told which of the two
  // went wrong.
  try {
    Ventana* v = _ventana.load();
    if (!v) throw nucleo::Error("la ventana todavía no está lista");
    rutas = v->elige_ficheros(IMAGENES);
  } catch (...) {
    return fallo(con_error("No he podido abrir la ventana para elegir la foto ({error}).", _texto(std::current_exception())));
  }
  // Has to come before front(), which is undefined on an empty vector.
  if (rutas.empty()) return exito({{"ruta", nullptr}});
  try {
    const std::string& ruta = rutas.front();
    return exito({{"ruta", ruta},
                  {"nombre", texto_de(nucleo::ficheros::ruta_de(ruta).filename())},
                  {"miniatura", nucleo::foto::miniatura(nucleo::ficheros::ruta_de(ruta))}});
  } catch (...) {
    return fallo(con_error("No he podido leer esa imagen ({error}).", _texto(std::current_exception())));
  }
}

Json Api::elegir_carpeta() {
  Ventana* v = _ventana.load();
  if (!v) return fallo("La ventana todavía no está lista.");
  try {
    auto rutas = v->elige_carpeta();
    return exito({{"ruta", rutas.empty() ? Json(nullptr) : Json(rutas.front())}});
  } catch (...) {
    return fallo(con_error("No he podido abrir la ventana para elegir la carpeta ({error}).", _texto(std::current_exception())));
  }
}

Json Api::traer_dialogo() {
  try {
    Ventana* v = _ventana.load();
    // Without a window the && stops before the call and the answer is that no dialog is open.
    return exito({{"abierto", v && v->dialogo_al_frente()}});
  } catch (...) {
    // A failure here is answered as "no dialog open", still with ok true, so the page has no error
    // to show for it.
    return exito({{"abierto", false}});
  }
}

// ---- The exposed methods, continued -----------------------------------------------------------

Json Api::analizar(const Json& ruta) {
  try {
    Ruta clase = clase_ruta(ruta);
    if (clase == Ruta::no_texto) return fallo(RUTA_NO_TEXTO);
    // The || keeps ruta_de from running on a null path, where it would throw.
    if (clase == Ruta::vacia || !existe(ruta_de(ruta))) return fallo(NO_ENCUENTRO);
    const fs::path entrada = ruta_de(ruta);
    Json cfg = nucleo::ajustes::carga_config();
    // A configuration without salespeople passes null on, and a brand that is not a text is passed
    // as absent.
    Json comerciales = cfg.contains("comerciales") ? cfg["comerciales"] : Json();
    std::optional<std::string> marca;
    if (cfg.contains("marca") && cfg["marca"].is_string()) marca = cfg["marca"].get<std::string>();
    Json a = nucleo::limpiar::analiza(entrada, comerciales, marca);
    // These are the configured names; whether the quote holds one is told separately, by
    // `comercial_corto` in the analysis.
    auto [corto, largo] = nucleo::ajustes::comercial(cfg);
    // A quote received from a browser's drop is cleaned only when asked: its copy goes where the
    // user chose it, not beside the input.
    if (_ventana.load() && !_destino(ruta.get<std::string>())) _adelanto->empieza(ruta.get<std::string>(), cfg);
    // An absent simplificar_numeros counts as true and an absent guardar_pdf as false.
    return exito({{"nombre", texto_de(entrada.filename())},
                  {"marca", a["marca"]},
                  {"modelo", a["modelo"]},
                  {"titulo", a["titulo"]},
                  {"comercial_encontrado", !a["comercial_corto"].is_null()},
                  {"comercial_configurado", corto},
                  {"simplificar_numeros",
                   cfg.contains("simplificar_numeros") ? nucleo::json::verdad(cfg["simplificar_numeros"]) : true},
                  {"guardar_pdf", cfg.contains("guardar_pdf") && nucleo::json::verdad(cfg["guardar_pdf"])}});
  } catch (...) {
    return fallo(con_error("No he podido leer el presupuesto ({error}).", _texto(std::current_exception())));
  }
}

Json Api::limpiar(const Json& ruta, const Json& opciones_recibidas) {
  try {
    Ruta clase = clase_ruta(ruta);
    if (clase == Ruta::no_texto) return fallo(RUTA_NO_TEXTO);
    if (clase == Ruta::vacia) return fallo("Todavía no has soltado ningún presupuesto.");
    const fs::path entrada = ruta_de(ruta);
    if (!existe(entrada)) return fallo(NO_ENCUENTRO);
    // Null, the default argument, means no options. A value that counts as true but is not an
    // object, such as a non-empty text, is refused on the next line.
    Json opciones = nucleo::json::verdad(opciones_recibidas) ? opciones_recibidas : Json::object();
    if (!opciones.is_object()) return fallo("Las opciones de limpieza no son válidas.");

    // A local copy: the option below overrides the setting for this cleaning and is not saved. It
    // must be applied before `toma`, which receives the configuration the copy has to correspond
    // to.
    Json cfg = nucleo::ajustes::carga_config();
    if (opciones.contains("simplificar_numeros"))
      cfg["simplificar_numeros"] = nucleo::json::verdad(opciones["simplificar_numeros"]);

    // Taken before the vocabulary is loaded. Taken afterwards, a layer replaced between the two
    // steps would go unnoticed when the usage record compares fingerprints.
    const std::string huella = nucleo::vocabulario::huella();
    fs::path salida;
    nucleo::Contadores contadores;
    // The harvest of unknown pieces reads the quote's main part where the cleaning parsed it, before
    // any pass; its answer stands unless a layer of the vocabulary is replaced meanwhile.
    std::vector<std::string> piezas;
    // Null when there is no copy made ahead to use, and then the quote is cleaned below.
    std::shared_ptr<const puente::Adelanto::Hecho> hecho = _adelanto->toma(ruta.get<std::string>(), cfg, huella);
    const std::optional<std::string> destino = _destino(ruta.get<std::string>());
    // Three roads set the same three results, salida, contadores and piezas. A chosen destination
    // goes first, even if a copy made ahead was found.
    if (destino) {
      const nucleo::Vocabulario V = nucleo::vocabulario::carga();
      // The lambda holds V and piezas by reference, and V ends with this block, so it must run
      // during the call and not be kept.
      std::tie(salida, contadores) = nucleo::limpiar::procesa_hacia(
          entrada, ruta_de(*destino), cfg, V,
          [&](const nucleo::xml::Documento& d) { piezas = nucleo::vocabulario::tokens_desconocidos(d, V); });
    } else if (hecho) {
      // The cleaned package already exists in memory, so this road loads no vocabulary and only
      // has the file to publish.
      salida = nucleo::limpiar::publica(entrada, hecho->limpia.paquete);
      contadores = hecho->limpia.contadores;
      piezas = hecho->piezas;
    } else {
      const nucleo::Vocabulario V = nucleo::vocabulario::carga();
      std::tie(salida, contadores) =
          nucleo::limpiar::procesa(entrada, cfg, V, nucleo::limpiar::SUFIJO, [&](const nucleo::xml::Documento& d) {
            piezas = nucleo::vocabulario::tokens_desconocidos(d, V);
          });
    }

    // From here the cleaned copy is on disk, so a photo, valuation or PDF that fails adds a
    // warning and the answer stays ok. The PDF comes last because it is made from `salida`, which
    // the two insertions modify.
    Json avisos = Json::array();
    if (tiene_valor(opciones, "foto")) {
      try {
        // Without this test a `foto` such as 5 would fail inside ruta_de with a message about the
        // data format.
        if (!opciones["foto"].is_string()) throw nucleo::Error("la ruta de la foto no es un texto");
        nucleo::suma(contadores, nucleo::foto::inserta(salida, ruta_de(opciones["foto"])));
      } catch (...) {
        avisos.push_back(con_error("El presupuesto está limpio, pero no he podido poner la foto ({error}).",
                                   _texto(std::current_exception())));
      }
    }
    Json usado = tiene_valor(opciones, "usado") ? opciones["usado"] : Json::object();
    // Either field is enough, and the other goes in as an empty text: {"importe": 12500} inserts
    // "" and "12500". If `usado` is not an object, both tests are false and nothing is inserted.
    if (tiene_valor(usado, "maquina") || tiene_valor(usado, "importe")) {
      try {
        nucleo::suma(contadores,
                     nucleo::usado::inserta(salida, texto_opcion(usado.value("maquina", Json())).value_or(""),
                                            texto_opcion(usado.value("importe", Json())).value_or("")));
      } catch (const nucleo::usado::Validacion& e) {
        // A validation message is put after the colon as a sentence of its own, not in
        // parentheses. Its handler must stay ahead of the catch-all.
        avisos.push_back(std::string("El presupuesto está limpio, pero no he podido poner la valoración de usado: ") +
                         e.what() + ".");
      } catch (...) {
        avisos.push_back(
            con_error("El presupuesto está limpio, pero no he podido poner la valoración de usado ({error}).",
                      _texto(std::current_exception())));
      }
    }

    Json pdf = nullptr;
    // Read once, so that the way the PDF is made and the `pdf_pendiente` of the answer agree even
    // if the window is linked meanwhile.
    const bool en_ventana = _ventana.load() != nullptr;
    if (en_ventana) {
      // After the answer, on its own: the summary never waits for the word processor.
      _pdfs->empieza(salida, tiene_valor(opciones, "pdf"));
    } else if (tiene_valor(opciones, "pdf")) {
      // Without a window the conversion runs here and the answer waits for it. On failure `pdf`
      // stays null and the reason goes to `avisos`.
      try {
        pdf = texto_de(nucleo::pdf::guarda_junto(salida));
      } catch (...) {
        avisos.push_back(con_error("El presupuesto está limpio, pero no he podido guardar el PDF ({error}).",
                                   _texto(std::current_exception())));
      }
    }

    // Captures by value because with a window it may run on another thread after this method has
    // returned. `piezas` is moved from here, so nothing below may use it, and `mutable` lets the
    // record replace it.
    _registra([entrada, huella, cfg, piezas = std::move(piezas)]() mutable {
      try {
        // The harvest sees the vocabulary as it is now; reading the files again only pays when
        // one of them was replaced during the cleaning.
        if (nucleo::vocabulario::huella() != huella)
          piezas = nucleo::vocabulario::tokens_desconocidos(entrada, nucleo::vocabulario::carga());
        nucleo::telemetria::registra_limpieza(piezas, &cfg);
      } catch (...) {
        // The cleaning succeeded; only its count in the usage report is lost.
      }
    });

    // With a window and the option on, `pdf` is null and `pdf_pendiente` true; without a window,
    // `pdf` holds the path, or null on failure, and `pdf_pendiente` is false.
    return exito({{"salida", texto_de(salida)},
                  {"nombre", texto_de(salida.filename())},
                  {"junto_al_original", !destino},
                  {"resumen", resumen::agrupa(contadores, false)},
                  {"resumen_mas", resumen::agrupa(contadores, true)},
                  {"avisos", avisos},
                  {"pdf", pdf},
                  {"pdf_pendiente", en_ventana && tiene_valor(opciones, "pdf")}});
  } catch (...) {
    return fallo(_mensaje(std::current_exception()));
  }
}

Json Api::abrir(const Json& ruta) {
  try {
    // A path of the wrong type, an empty one and a missing file all get the same answer. Testing
    // the class first keeps ruta_de away from values that are not text.
    if (clase_ruta(ruta) != Ruta::ok || !existe(ruta_de(ruta))) return fallo("Ya no encuentro el archivo.");
    puente::escritorio::abre(ruta_de(ruta));
    return exito();
  } catch (...) {
    return fallo(con_error("No he podido abrirlo ({error}).", _texto(std::current_exception())));
  }
}

Json Api::abrir_carpeta(const Json& ruta) {
  try {
    if (clase_ruta(ruta) != Ruta::ok || !existe(ruta_de(ruta))) return fallo("Ya no encuentro el archivo.");
    puente::escritorio::muestra_en_carpeta(ruta_de(ruta));
    return exito();
  } catch (...) {
    return fallo(con_error("No he podido abrir la carpeta ({error}).", _texto(std::current_exception())));
  }
}

Json Api::info_vocabulario() {
  try {
    Json d = diccionario_y_tamano();
    return exito({{"version_app", nucleo::VERSION},
                  {"palabras", d["palabras"]},
                  {"version", d["version"]},
                  {"publicado", d["publicado"]}});
  } catch (...) {
    // Still ok when the vocabulary cannot be read: the program's version is known regardless, and
    // zeros stand for the rest.
    return exito({{"version_app", nucleo::VERSION}, {"palabras", 0}, {"version", 0}, {"publicado", nullptr}});
  }
}

Json Api::buscar_vocabulario() {
  try {
    // The download comes before the count, so the figures answered are those after any update.
    Json r = nucleo::servidor::descarga_diccionario();
    Json d = diccionario_y_tamano();
    // Failing to reach the server is an ok answer with `contactado` false and its `motivo`;
    // `fallo` is kept for exceptions.
    return exito({{"contactado", r.value("ok", false)},
                  {"novedad", nucleo::json::verdad(r.value("novedad", Json(false)))},
                  {"motivo", r.contains("motivo") ? r["motivo"] : Json("")},
                  {"palabras", d["palabras"]},
                  {"version", d["version"]},
                  {"publicado", d["publicado"]}});
  } catch (...) {
    return fallo(con_error("No he podido comprobarlo ({error}).", _texto(std::current_exception())));
  }
}

Json Api::ver_telemetria() {
  try {
    _espera_registros();  // the cleaning just answered is in the body shown
    // When reporting is off the body is not built at all, and `envio` is null.
    if (!nucleo::telemetria::activa()) return exito({{"activa", false}, {"envio", nullptr}});
    return exito({{"activa", true}, {"envio", nucleo::telemetria::lo_que_se_enviaria()}});
  } catch (...) {
    return fallo(con_error("No he podido leerlo ({error}).", _texto(std::current_exception())));
  }
}

Json Api::leer_ajustes() {
  try {
    Json cfg = nucleo::ajustes::carga_config();
    Json d = diccionario_y_tamano();
    return exito({{"ajustes", nucleo::ajustes::para_pantalla(cfg)},
                  {"version_app", nucleo::VERSION},
                  {"palabras", d["palabras"]},
                  {"version_vocabulario", d["version"]},
                  {"publicado_vocabulario", d["publicado"]}});
  } catch (...) {
    return fallo(con_error("No he podido leer la configuración ({error}).", _texto(std::current_exception())));
  }
}

Json Api::guardar_ajustes(const Json& datos) {
  Json nuevo;
  try {
    if (!datos.is_null() && !datos.is_object()) return fallo("Los ajustes recibidos no son válidos.");
    Json actual = nucleo::ajustes::carga_config();
    // The inner try covers the validation alone. An Error thrown by carga_config above is outside
    // it and gets the sentence about reading the configuration.
    try {
      nuevo = nucleo::ajustes::desde_pantalla(datos, &actual);
    } catch (const nucleo::Error& e) {
      return fallo(e.what());  // the validation message, for the user as it stands
    }
  } catch (...) {
    return fallo(con_error("No he podido leer la configuración ({error}).", _texto(std::current_exception())));
  }
  // A separate try, so that a failed write is not reported as a failed read.
  try {
    nucleo::ajustes::guarda_config(nuevo);
    // Answers with the settings as they were stored, which the page should show in place of what
    // it sent.
    return exito({{"ajustes", nucleo::ajustes::para_pantalla(nuevo)}});
  } catch (...) {
    return fallo(con_error("No he podido guardar la configuración ({error}).", _texto(std::current_exception())));
  }
}

Json Api::aprender(const Json& carpeta) {
  try {
    std::error_code ec;
    // is_directory with an error_code answers false for a folder that cannot be examined, and the
    // class test before it guards ruta_de.
    if (clase_ruta(carpeta) != Ruta::ok || !fs::is_directory(nucleo::ficheros::para_sistema(ruta_de(carpeta)), ec))
      return fallo("No encuentro esa carpeta.");
    Json r = nucleo::vocabulario::aprende(ruta_de(carpeta));
    // A folder without documents is answered as a failure, so the page does not show a success
    // with nothing learnt.
    if (r.value("documentos", 0) == 0) return fallo("En esa carpeta no hay ningún .docx.");
    return exito({{"documentos", r["documentos"]}, {"palabras_nuevas", r["palabras_nuevas"]}, {"total", r["total"]}});
  } catch (...) {
    return fallo(con_error("No he podido aprender de esa carpeta ({error}).", _texto(std::current_exception())));
  }
}

Json Api::cambios(const Json& original, const Json& limpio) {
  try {
    // Both paths are checked before the comparison starts, the original first, and the first bad
    // one decides the answer.
    for (const Json* r : {&original, &limpio}) {
      Ruta clase = clase_ruta(*r);
      if (clase == Ruta::no_texto) return fallo(RUTA_NO_TEXTO);
      if (clase == Ruta::vacia || !existe(ruta_de(*r))) return fallo(NO_ENCUENTRO);
    }
    Json r = nucleo::cambios::compara(ruta_de(original), ruta_de(limpio));
    // The readable list is added to the comparison's own result, and exito then passes every key
    // of that result on to the page.
    r["lista"] = resumen::lista_de_cambios(r["cambios"]);
    return exito(std::move(r));
  } catch (...) {
    return fallo(con_error("No he podido comparar los dos presupuestos ({error}).", _texto(std::current_exception())));
  }
}

Json Api::pdf(const Json& salida) {
  try {
    if (clase_ruta(salida) != Ruta::ok) return fallo("Ya no encuentro el archivo.");
    auto h = _pdfs->espera(ruta_de(salida));
    // No PDF was promised beside the copy: either none is known, or it was made just for the
    // preview. In the second case a failure is still told, but a finished PDF is not, since its
    // path is not one the user asked for.
    if (!h || !h->junto) {
      if (h && h->fallo)
        return exito({{"pdf", nullptr},
                      {"aviso", con_error("No he podido hacer el PDF ({error}).", _texto(h->fallo))}});
      return exito({{"pdf", nullptr}, {"aviso", nullptr}});
    }
    // Here the user did ask for the PDF, so the warning also says that the cleaned copy itself is
    // fine.
    if (h->fallo)
      return exito({{"pdf", nullptr},
                    {"aviso", con_error("El presupuesto está limpio, pero no he podido guardar el PDF ({error}).",
                                        _texto(h->fallo))}});
    return exito({{"pdf", texto_de(h->pdf)}, {"aviso", nullptr}});
  } catch (...) {
    return fallo(con_error("No he podido saber si el PDF está hecho ({error}).", _texto(std::current_exception())));
  }
}

// The page reads a PDF through here and nothing else: a file named .pdf that holds one.
constexpr std::uintmax_t MAXIMO_VISTA = 64u << 20;

Json Api::vista(const Json& salida, const Json& pdf) {
  try {
    std::string bytes;
    // A usable `pdf` decides alone and `salida` is not looked at. Anything else in `pdf`, even a
    // number, counts as none given.
    if (clase_ruta(pdf) == Ruta::ok) {
      const fs::path p = ruta_de(pdf);
      std::error_code ec;
      // Lowercased so that OFERTA.PDF is accepted as well.
      const bool es_pdf_nombre = nucleo::texto::minusculas(texto_de(p.extension())) == ".pdf";
      if (!es_pdf_nombre || !fs::is_regular_file(nucleo::ficheros::para_sistema(p), ec)) return fallo("Ya no encuentro el PDF.");
      // The limit is 67,108,864 bytes and a file of exactly that size passes. Without an
      // error_code file_size throws if the file has just gone, and the handler below answers.
      if (fs::file_size(nucleo::ficheros::para_sistema(p)) > MAXIMO_VISTA) return fallo("El PDF es demasiado grande para enseñarlo aquí.");
      if (_pdf_por_ruta) {
        // Its first bytes say whether it is one; the rest goes to the page from the file.
        std::ifstream f(nucleo::ficheros::para_sistema(p), std::ios::binary);
        char marca[5] = {};
        // A file shorter than five bytes fails the read and gets the same answer. The length is
        // given explicitly because `marca` has no terminating zero.
        if (!f.read(marca, sizeof marca) || std::string_view(marca, 5) != "%PDF-") return fallo("Ese archivo no es un PDF.");
        return exito({{"pdf", texto_de(p)}});
      }
      bytes = nucleo::ficheros::lee(p);
      // rfind from position 0 can match only at the start, so this is a prefix test that does not
      // search the whole file.
      if (bytes.rfind("%PDF-", 0) != 0) return fallo("Ese archivo no es un PDF.");
    } else {
      if (clase_ruta(salida) != Ruta::ok || !existe(ruta_de(salida))) return fallo("Ya no encuentro el archivo.");
      // Made in the background after the cleaning, as a rule by now.
      if (auto h = _pdfs->espera(ruta_de(salida))) {
        // Rethrown so that a failure from the background thread gets the same sentence as one that
        // happens here.
        if (h->fallo) std::rethrow_exception(h->fallo);
        // By the window's road too, like one saved beside the copy.
        if (_pdf_por_ruta) return vista(nullptr, texto_de(h->pdf));
        // Reached when the bytes travel inside the answer. On the other road the call above
        // re-enters with a `pdf` path, takes the first branch and so goes no deeper.
        bytes = nucleo::ficheros::lee(h->pdf);
      } else {
        // Nothing was made in the background for this copy, so the conversion runs now and the
        // page waits for it.
        bytes = nucleo::pdf::bytes_de(ruta_de(salida));
      }
    }
    // Base64 turns every 3 bytes into 4 characters, so a file at the 64 MiB limit becomes about 85
    // MiB of text.
    return exito({{"datos", nucleo::firma::a_base64(bytes)}});
  } catch (...) {
    return fallo(con_error("No puedo enseñarte cómo queda ({error}).", _texto(std::current_exception())));
  }
}

// The pointer is borrowed: Api does not delete the window, which must outlive the calls that use
// it.
void Api::_enlaza(Ventana* ventana) { _ventana.store(ventana); }

void Api::_espera_adelanto() { _adelanto->espera(); }

// The key is the exact text of the path, so limpiar must receive the same spelling to find it. A
// second destination for the same quote replaces the first.
void Api::_pon_destino(const std::string& entrada, const std::string& destino) {
  std::lock_guard l(_m_destinos);
  _destinos[entrada] = destino;
}

// Returns a copy made under the lock, so the caller holds no reference into the map. The entry
// stays, and a repeated cleaning finds the same destination.
std::optional<std::string> Api::_destino(const std::string& entrada) {
  std::lock_guard l(_m_destinos);
  auto it = _destinos.find(entrada);
  if (it == _destinos.end()) return std::nullopt;
  return it->second;
}

Api::Api() : _adelanto(std::make_unique<puente::Adelanto>()), _pdfs(std::make_unique<puente::PdfFondo>()) {}

void Api::_cierra() { _pdfs->cierra(); }
// Defaulted here and not in the header, where Adelanto and PdfFondo are only declared: unique_ptr
// needs the complete types to delete them.
Api::~Api() = default;

// The record (a locked rewrite of estado.json, up to a millisecond or two) is all a cleaning
// from the window still does after its copy is written; the page need not wait for it.
void Api::_registra(std::function<void()> registro) {
  if (!_ventana.load()) {
    registro();
    return;
  }
  std::lock_guard l(_m_registros);
  // Drops the records already finished, so the list does not grow with each cleaning. A zero wait
  // only asks for the state, and releasing a finished future does not block.
  std::erase_if(_registros, [](const std::shared_future<void>& r) {
    return r.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  try {
    // launch::async forces a thread of its own; a deferred task would not run until someone waited
    // for it. The future is shared so that _espera_registros can copy it.
    _registros.push_back(std::async(std::launch::async, registro).share());
  } catch (...) {
    // std::async received a copy of the function, so `registro` is still whole and can be called
    // here.
    registro();  // no thread to spare: written before the answer, as without a window
  }
}

void Api::_espera_registros() {
  // The futures are copied under the lock and awaited outside it, so a cleaning that registers
  // meanwhile is not held up. Records added after the copy are not waited for.
  std::vector<std::shared_future<void>> pendientes;
  {
    std::lock_guard l(_m_registros);
    pendientes = _registros;
  }
  for (const auto& r : pendientes) r.wait();
}

namespace {

struct Metodo {
  const char* nombre;
  size_t maximo;  // most arguments it takes
  std::function<Json(Api&, const Json&)> llama;  // receives the argument list, padded with nulls
};

// The one list behind both metodos() and llama(): a method absent from it cannot be called by
// name. The entries index x[0] and x[1] unchecked, relying on the padding in llama, so an entry
// with a third argument needs that padding raised too.
const std::vector<Metodo>& tabla() {
  static const std::vector<Metodo> t = {
      {"elegir_docx", 0, [](Api& a, const Json&) { return a.elegir_docx(); }},
      {"elegir_foto", 0, [](Api& a, const Json&) { return a.elegir_foto(); }},
      {"elegir_carpeta", 0, [](Api& a, const Json&) { return a.elegir_carpeta(); }},
      {"traer_dialogo", 0, [](Api& a, const Json&) { return a.traer_dialogo(); }},
      {"analizar", 1, [](Api& a, const Json& x) { return a.analizar(x[0]); }},
      {"limpiar", 2, [](Api& a, const Json& x) { return a.limpiar(x[0], x[1]); }},
      {"abrir", 1, [](Api& a, const Json& x) { return a.abrir(x[0]); }},
      {"abrir_carpeta", 1, [](Api& a, const Json& x) { return a.abrir_carpeta(x[0]); }},
      {"info_vocabulario", 0, [](Api& a, const Json&) { return a.info_vocabulario(); }},
      {"buscar_vocabulario", 0, [](Api& a, const Json&) { return a.buscar_vocabulario(); }},
      {"ver_telemetria", 0, [](Api& a, const Json&) { return a.ver_telemetria(); }},
      {"leer_ajustes", 0, [](Api& a, const Json&) { return a.leer_ajustes(); }},
      {"guardar_ajustes", 1, [](Api& a, const Json& x) { return a.guardar_ajustes(x[0]); }},
      {"aprender", 1, [](Api& a, const Json& x) { return a.aprender(x[0]); }},
      {"cambios", 2, [](Api& a, const Json& x) { return a.cambios(x[0], x[1]); }},
      {"pdf", 1, [](Api& a, const Json& x) { return a.pdf(x[0]); }},
      {"vista", 2, [](Api& a, const Json& x) { return a.vista(x[0], x[1]); }},
  };
  return t;
}

}  // namespace

// Built once from the table at the first call, in the table's order; the reference stays good for
// the rest of the program.
const std::vector<std::string>& Api::metodos() {
  static const std::vector<std::string> nombres = [] {
    std::vector<std::string> v;
    for (const auto& m : tabla()) v.push_back(m.nombre);
    return v;
  }();
  return nombres;
}

std::optional<Json> Api::llama(std::string_view metodo, const Json& argumentos) {
  for (const auto& m : tabla()) {
    if (metodo != m.nombre) continue;
    try {
      // Null arguments mean none, while an object or a bare text is refused on the next line.
      Json args = argumentos.is_array() ? argumentos : Json::array();
      if (!argumentos.is_array() && !argumentos.is_null()) return fallo("Los datos de la llamada no son válidos.");
      // Counted before the padding: afterwards the list has at least two elements, and a method
      // that takes none would always be refused. A call to limpiar with ["a.docx"] passes here and
      // becomes ["a.docx", null], which means no options.
      if (args.size() > m.maximo) return fallo("Sobran datos en la llamada a " + std::string(m.nombre) + ".");
      while (args.size() < 2) args.push_back(nullptr);
      return m.llama(*this, args);
    } catch (...) {
      // Catches what the methods' own handlers do not, such as an exception thrown while they
      // compose their error answer.
      return fallo("No he podido atender la llamada a " + std::string(m.nombre) + ".");
    }
  }
  // Reached only when no name matched, which lets the caller tell an unknown method from one that
  // failed.
  return std::nullopt;
}

Json habla_con_el_servidor() {
  // Both start as null, so an exception in the download leaves both null and skips the upload and
  // the note in the state.
  Json res = {{"diccionario", nullptr}, {"telemetria", nullptr}};
  try {
    res["diccionario"] = nucleo::servidor::descarga_diccionario();
    res["telemetria"] = nucleo::servidor::envia_telemetria();
    std::string fallos;
    // Joins the reasons of the exchanges that were not ok: two failures give "a | b", one gives
    // just its reason, and none leaves the text empty.
    for (const char* clave : {"diccionario", "telemetria"}) {
      const Json& r = res[clave];
      if (r.value("ok", false)) continue;
      if (!fallos.empty()) fallos += " | ";
      fallos += nucleo::json::texto_o_vacio(r.value("motivo", Json("")));
    }
    // Taken once both exchanges have ended, and noted whether or not they went well.
    std::string cuando = nucleo::reloj::local("%Y-%m-%dT%H:%M:%S");
    nucleo::ajustes::cambia_estado([&](Json& estado) {
      estado["ultima_comprobacion"] = cuando;
      // A refresh without failures removes the reason left by an earlier one, so `ultimo_fallo`
      // speaks of the latest recorded check.
      if (fallos.empty())
        estado.erase("ultimo_fallo");
      else
        estado["ultimo_fallo"] = fallos;
    });
  } catch (...) {
    // The refresh ends quietly: what was done stays done.
  }
  return res;
}
