#pragma once
#include <string>

#include "nucleo/plataforma/ficheros.hpp"

namespace ventana {

// What the browser is handed instead of the page's address, whose secret would otherwise sit
// on the command line of xdg-open and of a browser it starts, where any local user can read
// it: a start page in a file only the user can read, that sends the browser on to the address.
// The file goes with the object.
class PaginaInicio {
 public:
  explicit PaginaInicio(const std::string& url);
  // The start page's file:// address, carrying nothing secret.
  const std::string& direccion() const { return direccion_; }

 private:
  nucleo::ficheros::FicheroPrivado fichero_;
  std::string direccion_;
};

}  // namespace ventana
