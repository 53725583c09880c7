#pragma once
#include <filesystem>
#include <vector>

// Where a user keeps the files a browser may have had: one source file per system
// (lugares_posix.cpp, lugares_windows.cpp). Each list may be empty where the system keeps no
// such thing; none of them fails.
namespace puente::lugares {

namespace fs = std::filesystem;

// The folders shown in the file manager's open windows (Windows: the shell's window list).
std::vector<fs::path> ventanas();
// The user's Desktop, Downloads and Documents folders, as the system names them.
std::vector<fs::path> carpetas();
// Files the user opened or saved lately, as the system records them: `nombre` narrows the
// list to files of that name where the system can look up a name.
std::vector<fs::path> recientes(const fs::path& nombre);
// Where a dialog that saves a document starts.
fs::path documentos();

}  // namespace puente::lugares
