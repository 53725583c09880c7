#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/tipos.hpp"

// The bridge between the page and the core. Every exposed method answers with a bridge
// result ({"ok": true, ...data} or {"ok": false, "error": message}) and never lets anything
// cross to its caller.

// What the bridge needs from the window: the native dialogs. The window program hands an
// implementation over once the page has loaded; until then the dialogs are not available.
class Ventana {
 public:
  virtual ~Ventana() = default;
  // `filtro` is a description followed by patterns in parentheses:
  // "Presupuestos de Word (*.docx)". Returns the chosen paths, empty when cancelled.
  virtual std::vector<std::string> elige_ficheros(const std::string& filtro) = 0;
  virtual std::vector<std::string> elige_carpeta() = 0;
  // Brings the native dialog open now, if any, to the front; false when none is open.
  virtual bool dialogo_al_frente() { return false; }
};

namespace puente {
class Adelanto;
class PdfFondo;
}

class Api {
 public:
  Api();
  ~Api();

  inline static const char* const IMAGENES = "Imagenes (*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.webp)";
  inline static const char* const FILTRO_DOCX = "Presupuestos de Word (*.docx)";

  // Exposed methods, in the order of the class.
  nucleo::Json elegir_docx();
  nucleo::Json elegir_foto();
  nucleo::Json elegir_carpeta();
  // Brings the dialog the page's user has open to the front: `abierto` says whether there was one.
  nucleo::Json traer_dialogo();
  nucleo::Json analizar(const nucleo::Json& ruta);
  // With the option `pdf` true, the PDF is saved beside the copy: its path is the answer's `pdf`
  // (null without one); a conversion that fails is one more of the `avisos`. With a window, the
  // answer does not wait for any PDF: the copy's PDF is made in the background whatever the
  // option (for "Ver cómo queda"), `pdf_pendiente` says one is on its way beside the copy, and
  // `pdf` (the method) gives it.
  nucleo::Json limpiar(const nucleo::Json& ruta, const nucleo::Json& opciones = nullptr);
  nucleo::Json abrir(const nucleo::Json& ruta);
  nucleo::Json abrir_carpeta(const nucleo::Json& ruta);
  nucleo::Json info_vocabulario();
  nucleo::Json buscar_vocabulario();
  nucleo::Json ver_telemetria();
  nucleo::Json leer_ajustes();
  nucleo::Json guardar_ajustes(const nucleo::Json& datos);
  nucleo::Json aprender(const nucleo::Json& carpeta);
  // What the cleaning changed between a quote and its cleaned copy, with the amounts checked.
  nucleo::Json cambios(const nucleo::Json& original, const nucleo::Json& limpio);
  // The PDF made in the background for the cleaned copy `salida` beside it: waits for it, and
  // answers `pdf` (its path, null when none was asked for) and `aviso` (why it could not be
  // made, or null).
  nucleo::Json pdf(const nucleo::Json& salida);
  // The pages of a cleaned copy as a PDF, in base64 (`datos`): the PDF saved beside it when
  // `pdf` names one, else the one made in the background after its cleaning, otherwise one made
  // now and not kept. With `_pdf_aparte`, a PDF saved beside it is only named (`pdf`, checked as
  // it would be read): the page fetches its bytes by a road of the window's own, without them
  // inside the answer.
  nucleo::Json vista(const nucleo::Json& salida, const nucleo::Json& pdf = nullptr);

  // Not exposed: stores the window (called once by the start-up). With a window, the quote last
  // analysed is cleaned ahead, while its user reads the analysis, and the press of "Limpiar"
  // publishes that copy when nothing it was made from has changed since; the cleaning's usage
  // record is written beside the answer's way back to the page instead of before it.
  void _enlaza(Ventana* ventana);
  // Not exposed: waits until the cleaning ahead of the quote last analysed, if any, is done (tests).
  void _espera_adelanto();
  // Not exposed: waits until the usage records of the cleanings answered so far are written.
  void _espera_registros();
  // Not exposed: the program ends: the private files of the previews go.
  void _cierra();
  // Not exposed: the quote at `entrada` came from a browser's drop with no original on disk,
  // and its cleaned copy goes to `destino`, the name the user chose (or the next free one).
  void _pon_destino(const std::string& entrada, const std::string& destino);
  // Not exposed: the window fetches a saved PDF's bytes itself (see `vista`).
  void _pdf_aparte(bool si) { _pdf_por_ruta = si; }

  // Names of the exposed methods, in order.
  static const std::vector<std::string>& metodos();
  // Calls an exposed method by name with its arguments (a JSON array). An unknown method
  // gives std::nullopt; anything else is a bridge result.
  std::optional<nucleo::Json> llama(std::string_view metodo, const nucleo::Json& argumentos);

 private:
  void _registra(std::function<void()> registro);
  std::optional<std::string> _destino(const std::string& entrada);

  std::atomic<Ventana*> _ventana{nullptr};
  std::atomic<bool> _pdf_por_ruta{false};
  std::unique_ptr<puente::Adelanto> _adelanto;  // the quote last analysed, cleaned ahead
  std::unique_ptr<puente::PdfFondo> _pdfs;      // the PDF of the copy last cleaned
  std::mutex _m_destinos;
  std::map<std::string, std::string> _destinos;
  std::mutex _m_registros;
  // Usage records that may still be being written; the last copy of each waits for its end
  // when destroyed, so none is cut short when the program ends.
  std::vector<std::shared_future<void>> _registros;
};

// The background refresh of every start-up: dictionary update, usage upload, and the time and
// reasons recorded in estado.json. Returns {"diccionario": result, "telemetria": result};
// a failure that ends it early leaves null where no result was obtained. Never throws.
nucleo::Json habla_con_el_servidor();
