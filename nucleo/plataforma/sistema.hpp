#pragma once
#include <filesystem>
#include <string>
#include <vector>

// What the running program learns from its system: where it is, its environment, its
// arguments, all as UTF-8. One source file per system implements this.
namespace nucleo::sistema {

// The file of the running program; empty when the system does not say.
std::filesystem::path ejecutable();

// The value of an environment variable, "" when it is not set.
std::string entorno(const char* nombre);

// The user's home folder; throws nucleo::Error when there is none.
std::filesystem::path carpeta_personal();

// The program's arguments, argv[0] included. On Windows they are read anew from the wide
// command line, since argv holds them in the system's code page.
std::vector<std::string> argumentos(int argc, char** argv);

// Makes the console show the UTF-8 that a command-line program prints (Windows' console
// otherwise reads it in its own code page). Nothing to do elsewhere.
void prepara_consola();

}  // namespace nucleo::sistema
