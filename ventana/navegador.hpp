#pragma once
#include <functional>
#include <string>
#include <vector>

// What the browser backend needs from the system: one source file per system
// (navegador_posix.cpp, navegador_windows.cpp).
namespace ventana::navegador {

// Opens `url` in the user's browser without waiting for it: on Windows an application window
// of Edge (no tabs, no address bar) of about `ancho` by `alto`, else the default browser;
// elsewhere whatever xdg-open chooses. Throws std::system_error when nothing could be started;
// `si_falla` hears later, from another thread, of an opener that found no browser.
void abre(const std::string& url, int ancho, int alto, std::function<void(const std::string&)> si_falla = {});

// Brings to the front the browser window that shows the page titled `titulo`; false when
// the system cannot find it.
bool al_frente(const std::string& titulo);

// The native dialogs, for a file (`filtro` as the bridge writes it) or a folder, shown in
// front of the browser. Callable from any thread; they block their caller until the user has
// chosen.
std::vector<std::string> elige_ficheros(const std::string& filtro);
std::vector<std::string> elige_carpeta();
// The system's dialog that saves a file: `nombre` suggested, starting in `carpeta`. The chosen
// path, empty when cancelled. It never asks about replacing a file: nothing is written over one.
std::string elige_destino(const std::string& nombre, const std::string& carpeta);

// The dialog of those open now, if any: brought to the front, or cancelled as its Cancel button
// does. Neither waits. (Windows' dialogs: not reached from here.)
void dialogo_al_frente();
void cierra_dialogo();

// Tells the user, without the page, why the program cannot show it.
void avisa(const std::string& titulo, const std::string& texto);

// Runs `f` once, on a thread of its own, when the system asks the program to end (SIGTERM,
// SIGINT, SIGHUP; on Windows the console's close, logoff and shutdown events): the program
// tidies up instead of dying with its files left behind. Called once.
void al_terminar(std::function<void()> f);

}  // namespace ventana::navegador
