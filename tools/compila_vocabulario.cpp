// Build step: the compiled form of the factory vocabulary, which the program maps and looks up
// in place instead of reading the list at every use.
#include <exception>
#include <iostream>

#include "nucleo/vocabulario.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Uso: quillora-compila-vocabulario LISTA.txt DESTINO.compilado\n";
    return 2;
  }
  try {
    nucleo::vocabulario::compila_fichero(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "No he podido compilar " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
