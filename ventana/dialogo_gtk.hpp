#pragma once
#include <gtk/gtk.h>

#include <string>
#include <vector>

// What the GTK window and the browser backend's Linux side share of their file dialogs.
namespace ventana::dialogo_gtk {

// A file name of the system in UTF-8; empty when it cannot be told in UTF-8.
std::string a_utf8(const char* nombre_fichero);

// The dialog's filter from "Descripción (*.a;*.b)"; nothing for a text without patterns.
void pon_filtro(GtkFileChooser* dialogo, const std::string& filtro);

// The chosen names in UTF-8 (one that cannot be told in UTF-8 is left out). `ultima_carpeta`
// becomes where the first one was chosen: its folder, or the folder itself when choosing one.
std::vector<std::string> elegidos(GtkFileChooser* dialogo, GtkFileChooserAction accion, std::string& ultima_carpeta);

}  // namespace ventana::dialogo_gtk
