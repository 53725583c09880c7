// The window on GTK 3 and WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/sistema.hpp"
#include "ventana/archivos_web.hpp"
#include "ventana/dialogo_gtk.hpp"
#include "ventana/ventana.hpp"

namespace ventana {

using nucleo::Json;

namespace {

const char* const MANEJADOR_LLAMADAS = "quillora";
const char* const MANEJADOR_EVENTOS = "quillora_evento";
// The page comes from an address scheme of the program's own, quillora://app/, which answers
// the files of the page's folder and nothing else: the page is one origin with its modules and
// workers, and no script of it can read any other local file.
const char* const ESQUEMA = "quillora";
const char* const ANFITRION = "app";

std::thread::id hilo_ui;

bool en_hilo_ui_ahora() { return std::this_thread::get_id() == hilo_ui; }

// Runs `f` on the UI thread: at once when already there, else at the loop's next turn.
// (Always queued from other threads, even before the loop runs: GLib would otherwise run it
// right there on the caller's thread.)
void en_hilo_ui(std::function<void()> f) {
  if (en_hilo_ui_ahora()) {
    f();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

std::string texto_json(const Json& v) {
  // A path that is not valid UTF-8 must not cost the page its answer.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// window.quillora.<metodo>(...args): a Promise of the bridge's answer.
std::string script_puente(const std::vector<std::string>& metodos) {
  return "(function () {\n"
         "  const h = window.webkit.messageHandlers." +
         std::string(MANEJADOR_LLAMADAS) +
         ";\n"
         "  const api = {};\n"
         "  for (const m of " +
         texto_json(metodos) +
         ")\n"
         "    api[m] = (...argumentos) =>\n"
         "      h.postMessage(JSON.stringify({metodo: m, argumentos: argumentos})).then((t) => JSON.parse(t));\n"
         "  Object.defineProperty(window, 'quillora', {value: Object.freeze(api)});\n"
         "})();";
}

// Listens to one event of the document, prevents its default action and tells the program.
std::string script_suscripcion(const std::string& evento) {
  std::string nombre = texto_json(evento);
  return "(function () {\n"
         "  const vistos = window.__suscritos || (window.__suscritos = {});\n"
         "  if (vistos[" +
         nombre +
         "]) return;\n"
         "  vistos[" +
         nombre +
         "] = true;\n"
         "  document.addEventListener(" +
         nombre +
         ", function (e) {\n"
         "    e.preventDefault();\n"
         "    if (e.dataTransfer && e.type !== 'drop') e.dataTransfer.dropEffect = 'copy';\n"
         "    window.webkit.messageHandlers." +
         MANEJADOR_EVENTOS + ".postMessage(" + nombre +
         ");\n"
         "  }, false);\n"
         "})();";
}

std::string sin_fragmento(const char* uri) {
  std::string s = uri ? uri : "";
  auto corte = s.find('#');
  return corte == std::string::npos ? s : s.substr(0, corte);
}

using dialogo_gtk::a_utf8;

// Page events go to their handlers in order on one thread of their own, so a handler may
// take its time (and call back into the page) without holding up the window.
class Cola {
 public:
  void pon(Manejador m, Json evento) {
    std::lock_guard l(m_);
    if (!hilo_) {
      hilo_ = true;
      std::thread([this] { atiende(); }).detach();
    }
    pendientes_.emplace_back(std::move(m), std::move(evento));
    cv_.notify_one();
  }

 private:
  void atiende() {
    for (;;) {
      std::unique_lock l(m_);
      cv_.wait(l, [this] { return !pendientes_.empty(); });
      auto [m, e] = std::move(pendientes_.front());
      pendientes_.pop_front();
      l.unlock();
      try {
        m(e);
      } catch (...) {
        // A failing handler must not take the window down with it.
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<Manejador, Json>> pendientes_;
  bool hilo_ = false;
};

class VentanaGtk final : public VentanaWeb {
 public:
  explicit VentanaGtk(Opciones op) : op_(std::move(op)) {
    if (!op_.id.empty()) g_set_prgname(op_.id.c_str());  // the window's class, as the launcher names it
    gtk_init(nullptr, nullptr);
    hilo_ui = std::this_thread::get_id();

    raiz_ = std::filesystem::weakly_canonical(std::filesystem::absolute(op_.pagina).parent_path());
    uri_pagina_ = std::string(ESQUEMA) + "://" + ANFITRION + "/" + op_.pagina.filename().string();

    WebKitWebContext* contexto = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(contexto, ESQUEMA, archivo_pagina, this, nullptr);
    // The scheme counts as https does: its page is a secure context, and requests made with CORS
    // may reach it. (The page's own modules and pdf.js's module worker are same-origin loads,
    // which WebKitGTK 2.50 makes either way; these keep it so where a version asks for more.)
    WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(contexto);
    webkit_security_manager_register_uri_scheme_as_secure(seguridad, ESQUEMA);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, ESQUEMA);
    // WebKit opens its inspector server only when asked for one by this variable, which is
    // what the WebDriver does when it starts the program; only then may it take control.
    automatizada_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automatizada_) {
      webkit_web_context_set_automation_allowed(contexto, TRUE);
      g_signal_connect(contexto, "automation-started", G_CALLBACK(automatizacion), this);
    }

    WebKitUserContentManager* contenido = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(contenido, MANEJADOR_LLAMADAS, nullptr);
    webkit_user_content_manager_register_script_message_handler(contenido, MANEJADOR_EVENTOS);
    g_signal_connect(contenido, "script-message-with-reply-received::quillora", G_CALLBACK(llamada), this);
    g_signal_connect(contenido, "script-message-received::quillora_evento", G_CALLBACK(evento_pagina), this);
    WebKitUserScript* puente =
        webkit_user_script_new(script_puente(op_.metodos).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenido, puente);
    webkit_user_script_unref(puente);

    vista_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager",
                                          contenido, "is-controlled-by-automation", automatizada_, nullptr));
    g_object_unref(contenido);

    WebKitSettings* ajustes = webkit_web_view_get_settings(vista_);
    webkit_settings_set_enable_developer_extras(ajustes, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(ajustes, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ajustes, FALSE);
    // A form and a few canvases need no compositor of their own. With one, and no GPU to give it
    // buffers, the first frame after the page had been still for a moment held the page's
    // thread for half a second or more: the press of "Limpiar" that followed the reading of
    // the analysis waited for it before its answer could be shown.
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(vista_, "decide-policy", G_CALLBACK(decide), this);
    g_signal_connect(vista_, "load-changed", G_CALLBACK(carga), this);
    g_signal_connect(vista_, "load-failed", G_CALLBACK(fallo_carga), this);
    g_signal_connect(vista_, "web-process-terminated", G_CALLBACK(proceso_terminado), this);
    g_signal_connect(vista_, "context-menu", G_CALLBACK(menu_contextual), nullptr);
    g_signal_connect(vista_, "close", G_CALLBACK(cierra_vista), this);
    g_signal_connect(vista_, "drag-motion", G_CALLBACK(arrastre_movimiento), this);
    g_signal_connect(vista_, "drag-data-received", G_CALLBACK(arrastre_datos), this);

    ventana_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(ventana_), op_.titulo.c_str());
    if (!op_.id.empty()) gtk_window_set_icon_name(GTK_WINDOW(ventana_), op_.id.c_str());
    gtk_window_set_default_size(GTK_WINDOW(ventana_), op_.ancho, op_.alto);
    GdkGeometry minimo{};
    minimo.min_width = op_.ancho_minimo;
    minimo.min_height = op_.alto_minimo;
    gtk_window_set_geometry_hints(GTK_WINDOW(ventana_), nullptr, &minimo, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(ventana_), GTK_WIDGET(vista_));
    // The page goes with the window, and so does a dialog still open on it: the program ends.
    g_signal_connect(ventana_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer yo) {
                       static_cast<VentanaGtk*>(yo)->dialogos_.cierra();
                       gtk_main_quit();
                     }),
                     this);
  }

  void ejecuta(std::function<void()> al_cargar) override {
    al_cargar_ = std::move(al_cargar);
    webkit_web_view_load_uri(vista_, uri_pagina_.c_str());
    gtk_widget_show_all(ventana_);
    gtk_widget_grab_focus(GTK_WIDGET(vista_));
    gtk_main();
  }

  void evalua(std::string script) override {
    en_hilo_ui([this, s = std::move(script)] {
      webkit_web_view_evaluate_javascript(vista_, s.c_str(), gssize(s.size()), nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  }

  void suscribe(std::string evento, Manejador manejador) override {
    en_hilo_ui([this, evento = std::move(evento), m = std::move(manejador)]() mutable {
      manejadores_[evento] = std::move(m);
      if (cargada_) instala(evento);
    });
  }

  std::vector<std::string> elige_ficheros(const std::string& filtro) override {
    return elige(GTK_FILE_CHOOSER_ACTION_OPEN, filtro);
  }

  std::vector<std::string> elige_carpeta() override { return elige(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, ""); }

  bool da_rutas_soltadas() const override { return true; }

  void al_frente() override {
    en_hilo_ui([this] { gtk_window_present(GTK_WINDOW(ventana_)); });
  }

 private:
  void instala(const std::string& evento) {
    std::string s = script_suscripcion(evento);
    webkit_web_view_evaluate_javascript(vista_, s.c_str(), gssize(s.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  // ---- the page's files ----

  // quillora://app/<camino>: the file of the page's folder `camino` names, as the browser
  // backend serves it; anything else is not found.
  static void archivo_pagina(WebKitURISchemeRequest* pedido, gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    std::optional<std::filesystem::path> p;
    // The path as it came, %-escapes and all: only plain names name a file.
    if (GUri* u = g_uri_parse(webkit_uri_scheme_request_get_uri(pedido), G_URI_FLAGS_ENCODED, nullptr)) {
      const char* anfitrion = g_uri_get_host(u);
      if (anfitrion && std::string(anfitrion) == ANFITRION && !g_uri_get_userinfo(u) && g_uri_get_port(u) == -1)
        p = web::fichero(v->raiz_, g_uri_get_path(u));
      g_uri_unref(u);
    }
    GError* fallo = nullptr;
    GFileInputStream* flujo = nullptr;
    std::error_code ec;
    const auto tamano = p ? std::filesystem::file_size(*p, ec) : 0;
    if (p && !ec) {
      GFile* f = g_file_new_for_path(p->c_str());
      flujo = g_file_read(f, nullptr, &fallo);
      g_object_unref(f);
    } else {
      fallo = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No existe.");
    }
    if (!flujo) {
      webkit_uri_scheme_request_finish_error(pedido, fallo);
      g_error_free(fallo);
      return;
    }
    webkit_uri_scheme_request_finish(pedido, G_INPUT_STREAM(flujo), gint64(tamano), web::tipo_de(*p).c_str());
    g_object_unref(flujo);
  }

  // ---- calls of the page ----

  static gboolean llamada(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* respuesta,
                          gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    std::string metodo;
    Json argumentos = Json::array();
    try {
      // Both ways as JSON text, so values arrive exactly as written, members in their order.
      gchar* texto = jsc_value_to_string(valor);
      Json mensaje = nucleo::json::lee(texto ? texto : "null");
      g_free(texto);
      metodo = mensaje.at("metodo").get<std::string>();
      if (mensaje.contains("argumentos")) argumentos = mensaje["argumentos"];
      if (!argumentos.is_array()) argumentos = Json::array();
    } catch (const std::exception&) {
      webkit_script_message_reply_return_error_message(respuesta, "Llamada mal formada.");
      return TRUE;
    }
    // The answer is built in this context, on the UI thread, when the worker is done.
    auto* contexto = JSC_CONTEXT(g_object_ref(jsc_value_get_context(valor)));
    webkit_script_message_reply_ref(respuesta);
    std::thread trabajo([puente = v->op_.puente, metodo = std::move(metodo), argumentos = std::move(argumentos),
                         contexto, respuesta] {
      std::optional<Json> r;
      std::string fallo;
      try {
        r = puente(metodo, argumentos);
        if (!r) fallo = "No existe la operación " + metodo + ".";
      } catch (const std::exception& e) {
        fallo = e.what();
      } catch (...) {
        fallo = "Error desconocido.";
      }
      std::string texto = r ? texto_json(*r) : std::string();
      en_hilo_ui([contexto, respuesta, texto = std::move(texto), fallo = std::move(fallo)] {
        if (fallo.empty()) {
          // As JSON text: a structured reply would lose the order of the members on its way.
          JSCValue* valor = jsc_value_new_string(contexto, texto.c_str());
          webkit_script_message_reply_return_value(respuesta, valor);
          g_object_unref(valor);
        } else {
          webkit_script_message_reply_return_error_message(respuesta, fallo.c_str());
        }
        webkit_script_message_reply_unref(respuesta);
        g_object_unref(contexto);
      });
    });
    nucleo::sistema::aparta(trabajo);  // the UI thread goes on with the page's messages
    trabajo.detach();
    return TRUE;
  }

  // ---- events of the document ----

  static void evento_pagina(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    gchar* nombre = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
    std::string evento = nombre ? nombre : "";
    g_free(nombre);
    auto it = v->manejadores_.find(evento);
    if (it == v->manejadores_.end()) return;
    Json datos = Json::object();
    if (evento == "drop") {
      datos["dataTransfer"] = {{"files", std::move(v->soltados_)}};
      v->soltados_ = Json::array();
    }
    v->cola_.pon(it->second, std::move(datos));
  }

  // The page's script only ever sees the browser's file objects, which carry no path; the
  // paths come from the drag's own data, which WebKit fetches while the drag moves over it.
  static void nuevo_arrastre(VentanaGtk* v, GdkDragContext* arrastre) {
    static const char marca = 0;
    if (g_object_get_data(G_OBJECT(arrastre), "quillora-visto") == &marca) return;
    g_object_set_data(G_OBJECT(arrastre), "quillora-visto", const_cast<char*>(&marca));
    v->soltados_ = Json::array();
  }

  static gboolean arrastre_movimiento(GtkWidget*, GdkDragContext* arrastre, gint, gint, guint, gpointer yo) {
    nuevo_arrastre(static_cast<VentanaGtk*>(yo), arrastre);
    return FALSE;
  }

  static void arrastre_datos(GtkWidget*, GdkDragContext* arrastre, gint, gint, GtkSelectionData* datos, guint, guint,
                             gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    nuevo_arrastre(v, arrastre);
    if (gtk_selection_data_get_target(datos) != gdk_atom_intern_static_string("text/uri-list")) return;
    gchar** uris = gtk_selection_data_get_uris(datos);
    if (!uris) return;
    Json ficheros = Json::array();
    for (gchar** u = uris; *u; ++u) {
      Json f = Json::object();
      if (gchar* nombre = g_filename_from_uri(*u, nullptr, nullptr)) {
        std::string ruta = a_utf8(nombre);
        if (!ruta.empty()) f["path"] = ruta;
        g_free(nombre);
      }
      ficheros.push_back(std::move(f));
    }
    g_strfreev(uris);
    v->soltados_ = std::move(ficheros);
  }

  // ---- the page's life ----

  static void carga(WebKitWebView*, WebKitLoadEvent suceso, gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    if (suceso != WEBKIT_LOAD_FINISHED) return;
    // Every load (a page reloaded after its process died too) gets the listeners subscribed
    // so far; the start-up callback runs only after the first.
    for (const auto& [evento, m] : v->manejadores_) v->instala(evento);
    if (!v->cargada_) {
      v->cargada_ = true;
      if (v->al_cargar_) v->al_cargar_();
    }
  }

  static gboolean fallo_carga(WebKitWebView* vista, WebKitLoadEvent, gchar* uri, GError* error, gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    if (sin_fragmento(uri) != v->uri_pagina_ || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
      return FALSE;
    gchar* ruta = g_markup_escape_text(v->op_.pagina.string().c_str(), -1);
    std::string html = std::string("<!doctype html><meta charset=utf-8><body style=\"font:15px sans-serif;margin:2em\">"
                                   "<h1 style=\"font-size:18px\">No encuentro la p\xC3\xA1gina de la ventana</h1>"
                                   "<p>Falta el archivo <code>") +
                       ruta + "</code>. Vuelve a instalar el programa.</p>";
    g_free(ruta);
    webkit_web_view_load_alternate_html(vista, html.c_str(), uri, nullptr);
    return TRUE;
  }

  static void proceso_terminado(WebKitWebView* vista, WebKitWebProcessTerminationReason motivo, gpointer) {
    if (motivo != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(vista);
  }

  // The window shows one page: it never follows a link or a dropped file, nor opens others.
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* accion = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
    if (sin_fragmento(uri) == v->uri_pagina_) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean menu_contextual(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Copy and paste stay; going back, reloading and inspecting have no place in a tool.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i; i = i->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
          webkit_context_menu_remove(menu, item);
          break;
        default:
          break;
      }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  static void cierra_vista(WebKitWebView*, gpointer yo) { gtk_widget_destroy(static_cast<VentanaGtk*>(yo)->ventana_); }

  // The WebDriver drives this very window.
  static void automatizacion(WebKitWebContext*, WebKitAutomationSession* sesion, gpointer yo) {
    auto* v = static_cast<VentanaGtk*>(yo);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, v->op_.titulo.c_str());
    webkit_automation_session_set_application_info(sesion, info);
    webkit_application_info_unref(info);
    g_signal_connect(sesion, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer yo) {
                       return static_cast<VentanaGtk*>(yo)->vista_;
                     }),
                     v);
  }

  // ---- native dialogs ----

  struct Espera {
    VentanaGtk* ventana;
    GtkFileChooserAction accion;
    std::shared_ptr<std::promise<std::vector<std::string>>> promesa;
  };

  // The file chooser shown now, if any (the native dialog's own window where it has one here).
  static GtkWindow* dialogo_visible() {
    GtkWindow* visto = nullptr;
    GList* todas = gtk_window_list_toplevels();
    for (GList* i = todas; i && !visto; i = i->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(i->data) && gtk_widget_get_visible(GTK_WIDGET(i->data))) visto = GTK_WINDOW(i->data);
    g_list_free(todas);
    return visto;
  }

  std::vector<std::string> elige(GtkFileChooserAction accion, const std::string& filtro) {
    auto turno = dialogos_.abre(accion == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "carpeta" : tipo_de_filtro(filtro));
    turno->pon({[] { en_hilo_ui([] { if (GtkWindow* d = dialogo_visible()) gtk_window_present(d); }); },
                [] {
                  en_hilo_ui([] {
                    if (GtkWindow* d = dialogo_visible()) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
                  });
                }});
    auto promesa = std::make_shared<std::promise<std::vector<std::string>>>();
    auto futuro = promesa->get_future();
    auto abre = [this, accion, filtro, promesa] {
      const char* titulo = accion == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Elige una carpeta" : "Elige un archivo";
      GtkFileChooserNative* d = gtk_file_chooser_native_new(titulo, GTK_WINDOW(ventana_), accion, nullptr, nullptr);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
      // Where the last choice was made (the quotes of a morning tend to share a folder), else
      // the home folder: an empty list of recent files helps nobody.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), ultima_carpeta_.c_str());
      dialogo_gtk::pon_filtro(GTK_FILE_CHOOSER(d), filtro);
      auto* espera = new Espera{this, accion, promesa};
      g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint r, gpointer datos) {
                         auto* e = static_cast<Espera*>(datos);
                         std::vector<std::string> rutas;
                         if (r == GTK_RESPONSE_ACCEPT)
                           rutas = dialogo_gtk::elegidos(GTK_FILE_CHOOSER(d), e->accion, e->ventana->ultima_carpeta_);
                         e->promesa->set_value(std::move(rutas));
                         delete e;
                         g_object_unref(d);
                       }),
                       espera);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    };
    if (en_hilo_ui_ahora()) {
      // Asked from the UI thread itself: wait in a nested loop instead of blocking it.
      abre();
      while (futuro.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
      return futuro.get();
    }
    en_hilo_ui(std::move(abre));
    return futuro.get();
  }

  Opciones op_;
  GtkWidget* ventana_ = nullptr;
  WebKitWebView* vista_ = nullptr;
  std::filesystem::path raiz_;  // the page's folder, all the scheme answers
  std::string uri_pagina_;
  bool automatizada_ = false;
  bool cargada_ = false;
  std::function<void()> al_cargar_;
  std::map<std::string, Manejador> manejadores_;  // UI thread only
  Json soltados_ = Json::array();                 // UI thread only: files of the drag under way
  std::string ultima_carpeta_ = g_get_home_dir();  // UI thread only, in the file system's encoding
  Cola cola_;
};

}  // namespace

std::unique_ptr<VentanaWeb> VentanaWeb::crea(Opciones opciones) { return std::make_unique<VentanaGtk>(std::move(opciones)); }

}  // namespace ventana
