// The browser through xdg-open; the dialogs of GTK, run on a thread of their own since the
// program has no window of its own to run them in.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/proceso_posix.hpp"
#include "ventana/dialogo_gtk.hpp"
#include "ventana/navegador.hpp"

extern char** environ;

namespace ventana::navegador {

namespace {

// GTK on one thread of its own, started at the first dialog. Every GTK call goes there.
class Gtk {
 public:
  static Gtk& una() {
    static Gtk g;
    return g;
  }

  // Runs `f` on GTK's thread and waits for it; throws when there is no display.
  template <class T>
  T en_su_hilo(std::function<void(std::shared_ptr<std::promise<T>>)> f) {
    if (!lista_) throw nucleo::Error("no hay pantalla donde abrirlo");
    auto promesa = std::make_shared<std::promise<T>>();
    auto futuro = promesa->get_future();
    auto* tarea = new std::function<void()>([f = std::move(f), promesa] { f(promesa); });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        tarea, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    return futuro.get();
  }

  // Runs `f` on GTK's thread without waiting; nothing when GTK never started.
  static void sin_esperar(std::function<void()> f) {
    Gtk& g = una();
    if (!g.lista_) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }

  std::string ultima_carpeta = g_get_home_dir();  // GTK's thread only
  GtkWidget* abierto = nullptr;                   // GTK's thread only: the dialog shown now

 private:
  Gtk() {
    std::promise<bool> arranque;
    auto hecho = arranque.get_future();
    std::thread([&arranque] {
      bool ok = gtk_init_check(nullptr, nullptr);
      arranque.set_value(ok);
      if (ok) gtk_main();
    }).detach();
    lista_ = hecho.get();
  }
  bool lista_ = false;
};

std::vector<std::string> elige(GtkFileChooserAction accion, const std::string& filtro) {
  Gtk& gtk = Gtk::una();
  return gtk.en_su_hilo<std::vector<std::string>>([accion, filtro, &gtk](auto promesa) {
    const char* titulo = accion == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Elige una carpeta" : "Elige un archivo";
    GtkWidget* d = gtk_file_chooser_dialog_new(titulo, nullptr, accion, "_Cancelar", GTK_RESPONSE_CANCEL,
                                               accion == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Elegir" : "_Abrir",
                                               GTK_RESPONSE_ACCEPT, nullptr);
    // No window of the program's own to sit on: above the browser, where the user looks.
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), gtk.ultima_carpeta.c_str());
    dialogo_gtk::pon_filtro(GTK_FILE_CHOOSER(d), filtro);
    std::vector<std::string> rutas;
    gtk_window_present(GTK_WINDOW(d));
    gtk.abierto = d;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT)
      rutas = dialogo_gtk::elegidos(GTK_FILE_CHOOSER(d), accion, gtk.ultima_carpeta);
    gtk.abierto = nullptr;
    gtk_widget_destroy(d);
    promesa->set_value(std::move(rutas));
  });
}

}  // namespace

std::string elige_destino(const std::string& nombre, const std::string& carpeta) {
  Gtk& gtk = Gtk::una();
  return gtk.en_su_hilo<std::string>([nombre, carpeta, &gtk](auto promesa) {
    GtkWidget* d = gtk_file_chooser_dialog_new("Guarda la copia limpia", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                               "_Cancelar", GTK_RESPONSE_CANCEL, "_Guardar", GTK_RESPONSE_ACCEPT,
                                               nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    // A name taken gets the next free one instead: there is nothing to confirm.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), FALSE);
    if (!carpeta.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), carpeta.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), nombre.c_str());
    dialogo_gtk::pon_filtro(GTK_FILE_CHOOSER(d), "Presupuestos de Word (*.docx)");
    std::string ruta;
    gtk_window_present(GTK_WINDOW(d));
    gtk.abierto = d;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      if (f) ruta = dialogo_gtk::a_utf8(f);
      g_free(f);
    }
    gtk.abierto = nullptr;
    gtk_widget_destroy(d);
    promesa->set_value(std::move(ruta));
  });
}

// xdg-open that finds no browser says so by its status; one that started a browser may wait
// for it to end.
void abre(const std::string& url, int, int, std::function<void(const std::string&)> si_falla) {
  const pid_t pid = nucleo::proceso::lanza({"xdg-open", url});
  std::thread([pid, si_falla = std::move(si_falla)] {
    int estado = 0;
    while (waitpid(pid, &estado, 0) < 0)
      if (errno != EINTR) return;
    if (!(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) && si_falla)
      si_falla("xdg-open no ha encontrado ningún navegador que la abra");
  }).detach();
}

void dialogo_al_frente() {
  Gtk::sin_esperar([] {
    if (GtkWidget* d = Gtk::una().abierto) gtk_window_present(GTK_WINDOW(d));
  });
}

void cierra_dialogo() {
  Gtk::sin_esperar([] {
    if (GtkWidget* d = Gtk::una().abierto) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  });
}


bool al_frente(const std::string&) {
  // A browser's windows are its own affair here: there is no portable way to raise one.
  return false;
}

std::vector<std::string> elige_ficheros(const std::string& filtro) {
  return elige(GTK_FILE_CHOOSER_ACTION_OPEN, filtro);
}

std::vector<std::string> elige_carpeta() { return elige(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, ""); }

void avisa(const std::string& titulo, const std::string& texto) {
  try {
    Gtk::una().en_su_hilo<bool>([titulo, texto](auto promesa) {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                            texto.c_str());
      gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      promesa->set_value(true);
    });
  } catch (...) {
    // No display either: nothing left to tell it with.
  }
}

namespace {
sem_t senal;
void al_recibir_senal(int) { sem_post(&senal); }  // async-signal-safe
}  // namespace

void al_terminar(std::function<void()> f) {
  sem_init(&senal, 0, 0);
  std::thread([f = std::move(f)] {
    while (sem_wait(&senal) != 0) {
    }
    f();
  }).detach();
  struct sigaction a {};
  a.sa_handler = al_recibir_senal;
  sigemptyset(&a.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &a, nullptr);
}

}  // namespace ventana::navegador
