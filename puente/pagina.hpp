#pragma once
#include <string>
#include <string_view>

#include "nucleo/tipos.hpp"

// What the window program says to the page, kept free of the toolkit so it can be tested
// without a display.
namespace app {

// The text that calls the page function `funcion` with `argumentos` (a JSON array): the name,
// "(", the arguments as ASCII-only JSON separated by ", ", and ")". Throws on invalid UTF-8.
std::string llamada_script(std::string_view funcion, const nucleo::Json& argumentos);

// The full path of the first dropped file that carries one, or null. `evento` holds the
// transfer in `dataTransfer` (or `domTransfer` when that is absent or empty) with its `files`.
nucleo::Json ruta_soltada(const nucleo::Json& evento);

// The two arguments [ruta, error] with which the page's `alSoltar` answers a drop: exactly one
// of them is not null. Never throws.
nucleo::Json respuesta_a_soltar(const nucleo::Json& evento);

// The same for a drop on a page that gets no paths (a browser's): how to hand the file over.
nucleo::Json respuesta_a_soltar_sin_rutas();

// The answer to a browser's drop whose original is nowhere and whose user chose no place for
// the cleaned copy.
extern const char* const SIN_ORIGINAL_NI_DESTINO;

// The answer to a drop while one of the native dialogs is open.
extern const char* const DIALOGO_ABIERTO;

// The same for a file the program was given to open (its command line, a later start): it
// passes the checks of a dropped one.
nucleo::Json respuesta_a_abrir(const std::string& ruta);

}  // namespace app
