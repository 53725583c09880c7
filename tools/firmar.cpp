// quillora-firmar: writes the signed dictionary answer that the vendor's server sends.
//
//   quillora-firmar --palabras LISTA.txt --marca CLAVE_MARCA --version N --clave PRIVADA.pem
//                   [--publicado FECHA] [--salida RESPUESTA.json]
//   quillora-firmar --publica PRIVADA.pem
//
// LISTA.txt is a vocabulary file: one word per line (UTF-8), kept as written up to a TAB (what
// follows it, a count, is dropped); lines starting with "#" and blank lines are skipped. So the
// list that `quillora-servidor informe --formato lista` writes can be signed once reviewed.
// The private key (openssl genpkey -algorithm ed25519 -out PRIVADA.pem) stays with the vendor;
// --publica prints the value for the build setting QUILLORA_CLAVE_PUBLICA.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "firmado.hpp"
#include "nucleo/firma.hpp"

namespace {

int uso() {
  std::cerr << "Uso: quillora-firmar --palabras LISTA --marca MARCA --version N --clave PRIVADA.pem\n"
               "                      [--publicado FECHA] [--salida FICHERO]\n"
               "     quillora-firmar --publica PRIVADA.pem\n";
  return 2;
}

std::vector<std::string> lee_palabras(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error("no se pudo abrir la lista de palabras " + ruta);
  std::vector<std::string> palabras;
  std::string linea;
  bool primera = true;
  while (std::getline(f, linea)) {
    if (primera && linea.rfind("\xEF\xBB\xBF", 0) == 0) linea.erase(0, 3);
    primera = false;
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    if (linea.empty() || linea[0] == '#' || linea.find_first_not_of(" \t") == std::string::npos) continue;
    linea.erase(std::min(linea.find('\t'), linea.size()));
    if (!linea.empty()) palabras.push_back(linea);
  }
  return palabras;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> op;
  for (int i = 1; i < argc; i += 2) {
    std::string nombre = argv[i];
    if (nombre.rfind("--", 0) != 0 || i + 1 >= argc) return uso();
    op[nombre.substr(2)] = argv[i + 1];
  }
  try {
    if (op.count("publica")) {
      if (op.size() != 1) return uso();
      std::cout << firmado::clave_publica(firmado::lee_clave(op["publica"])) << "\n";
      return 0;
    }
    for (const char* k : {"palabras", "marca", "version", "clave"})
      if (!op.count(k)) return uso();
    for (const auto& [k, v] : op)
      if (k != "palabras" && k != "marca" && k != "version" && k != "clave" && k != "publicado" && k != "salida")
        return uso();

    size_t fin = 0;
    long long version = std::stoll(op["version"], &fin);
    if (fin != op["version"].size()) throw std::runtime_error("la version tiene que ser un numero entero");
    auto palabras = lee_palabras(op["palabras"]);
    if (palabras.empty()) throw std::runtime_error("la lista de palabras esta vacia");

    std::optional<std::string> publicado;
    if (op.count("publicado")) publicado = op["publicado"];
    std::string pem = firmado::lee_clave(op["clave"]);
    auto paquete = firmado::paquete(op["marca"], version, publicado, palabras);
    auto respuesta = firmado::respuesta(paquete, pem);
    // What the program will check, checked before anything is published.
    if (!nucleo::firma::verifica(respuesta["paquete"], respuesta["firma"], firmado::clave_publica(pem)))
      throw std::runtime_error("la firma recien hecha no se verifica");

    std::string texto = respuesta.dump(-1, ' ', false);
    if (op.count("salida")) {
      std::ofstream f(op["salida"], std::ios::binary | std::ios::trunc);
      f << texto;
      if (!f.flush()) throw std::runtime_error("no se pudo escribir " + op["salida"]);
    } else {
      std::cout << texto;
    }
    std::cerr << palabras.size() << " palabras firmadas para " << op["marca"] << ", version " << version << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quillora-firmar: " << e.what() << "\n";
    return 1;
  }
}
