#pragma once
// What a user does to the window from outside its page, done for real in the private X
// display: drag files onto it, type into its native dialogs, close it.
#include <string>
#include <vector>

namespace e2e {

// Drags `rutas` (full paths) from a window of the test onto the point (x, y) of the screen,
// with the real pointer, and drops them there.
void arrastra(const std::string& display, const std::vector<std::string>& rutas, int x, int y);

// Waits for the file dialog titled `titulo` and chooses `ruta` in it as a user can from the
// keyboard: Ctrl+L, the path, Enter. False when no such dialog shows.
bool elige_en_dialogo(const std::string& display, const std::string& titulo, const std::string& ruta);

// Gives the keyboard to the top-level window titled `titulo`, the pointer resting on it.
// False when there is no such window.
bool enfoca_ventana(const std::string& display, const std::string& titulo);

// Asks the top-level window titled `titulo` to close, as its close button does.
// False when there is no such window.
bool cierra_ventana(const std::string& display, const std::string& titulo);

}  // namespace e2e
