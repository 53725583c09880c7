#pragma once
#include <filesystem>
#include <string>
#include <thread>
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

// Keeps a thread just made off the processor of the thread that made it. Linux places a new
// thread by the recent load of each processor, and a program that has just started looks
// idle: the new thread then often waits on its maker's processor until the maker's time slice
// ends, milliseconds later, while others stand idle. Nothing to do where the system places
// threads by what is running now, or has a single processor.
void aparta(std::thread& hilo);

}  // namespace nucleo::sistema
