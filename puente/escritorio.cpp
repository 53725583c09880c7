/*
 * Gives a path the form handed to the file manager, leaving the work to
 * nucleo::ficheros::completa.
 */
#include "puente/escritorio.hpp"

#include "nucleo/plataforma/ficheros.hpp"

namespace puente::escritorio {

namespace fs = std::filesystem;

fs::path normalizada(const fs::path& ruta) { return nucleo::ficheros::completa(ruta); }

}  // namespace puente::escritorio
