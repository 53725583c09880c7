// Writes the sample quote that ejemplos/ ships: genera-ejemplo "ejemplos/Oferta 412.docx"
#include <exception>
#include <iostream>

#include "fixtures/presupuesto.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Uso: genera-ejemplo RUTA.docx\n";
    return 2;
  }
  try {
    fixtures::escribe_presupuesto(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "No se pudo escribir " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << argv[1] << "\n";
  return 0;
}
