/*
 * Turns filter text into a GTK filter and the dialog's choices into UTF-8 paths.
 */
#include "ventana/dialogo_gtk.hpp"

#include "ventana/filtro.hpp"

namespace ventana::dialogo_gtk {

std::string a_utf8(const char* nombre_fichero) {
  gchar* u = g_filename_to_utf8(nombre_fichero, -1, nullptr, nullptr, nullptr);
  std::string s = u ? u : "";
  g_free(u);
  return s;
}

void pon_filtro(GtkFileChooser* dialogo, const std::string& filtro) {
  Filtro f = lee_filtro(filtro);
  if (f.patrones.empty()) return;
  GtkFileFilter* ff = gtk_file_filter_new();
  gtk_file_filter_set_name(ff, f.descripcion.c_str());
  for (const auto& p : f.patrones) gtk_file_filter_add_pattern(ff, sin_mayusculas(p).c_str());
  // The dialog takes over the new filter's floating reference, so it is not released here.
  gtk_file_chooser_add_filter(dialogo, ff);
}

std::vector<std::string> elegidos(GtkFileChooser* dialogo, GtkFileChooserAction accion, std::string& ultima_carpeta) {
  std::vector<std::string> rutas;
  GSList* nombres = gtk_file_chooser_get_filenames(dialogo);
  for (GSList* n = nombres; n; n = n->next) {
    auto* nombre = static_cast<char*>(n->data);
    std::string ruta = a_utf8(nombre);
    // A skipped name does not count as the first, and with no usable name `ultima_carpeta` keeps
    // its value.
    if (ruta.empty()) continue;
    if (rutas.empty()) {
      gchar* carpeta = g_path_get_dirname(nombre);
      // Kept as GTK gave it, not in UTF-8, because it is a file system name: choosing /a/b.jpg
      // stores /a.
      ultima_carpeta = accion == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? nombre : carpeta;
      g_free(carpeta);
    }
    rutas.push_back(ruta);
  }
  g_slist_free_full(nombres, g_free);
  return rutas;
}

}  // namespace ventana::dialogo_gtk
