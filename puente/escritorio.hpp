#pragma once
#include <filesystem>

// The desktop's own launcher: open a file with its application, show a file in the file
// manager. Paths are handed over as single arguments, never through a shell. One source file
// per platform implements this.
namespace puente::escritorio {

// How else a quote reaches the program on this system, for a drop that brought none: what the
// desktop here offers (Explorer's verb and the icon on Windows, "Abrir con" elsewhere).
extern const char* const COMO_ENTREGAR;

// Opens `ruta` with the application associated with its type; does not wait for it.
void abre(const std::filesystem::path& ruta);

// The full path with the system's separators, redundant separators and up-level references
// removed: the form the file manager is handed.
std::filesystem::path normalizada(const std::filesystem::path& ruta);

// Shows the folder that holds `ruta`, with the file selected where the desktop can do it.
void muestra_en_carpeta(const std::filesystem::path& ruta);

}  // namespace puente::escritorio
