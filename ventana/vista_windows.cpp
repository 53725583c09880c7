// Windows has no web view of the program's own yet: the page always goes to the browser.
#include "ventana/ventana.hpp"

namespace ventana {

std::unique_ptr<VentanaWeb> VentanaWeb::crea(Opciones opciones) { return crea_en_navegador(std::move(opciones)); }

}  // namespace ventana
