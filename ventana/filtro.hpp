#pragma once
#include <string>
#include <string_view>
#include <vector>

// Dialog filters as the bridge writes them: a description followed, in parentheses, by name
// patterns separated by ";", as in "Imagenes (*.jpg;*.png)".
namespace ventana {

struct Filtro {
  std::string descripcion;
  std::vector<std::string> patrones;  // none: every file
};

inline Filtro lee_filtro(std::string_view texto) {
  Filtro f;
  auto abre = texto.rfind('(');
  auto cierra = texto.rfind(')');
  if (abre == std::string_view::npos || cierra == std::string_view::npos || cierra < abre) {
    f.descripcion = std::string(texto);
    return f;
  }
  auto desc = texto.substr(0, abre);
  while (!desc.empty() && desc.back() == ' ') desc.remove_suffix(1);
  f.descripcion = std::string(desc);
  auto lista = texto.substr(abre + 1, cierra - abre - 1);
  while (!lista.empty()) {
    auto corte = lista.find(';');
    auto p = lista.substr(0, corte);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    if (!p.empty()) f.patrones.emplace_back(p);
    if (corte == std::string_view::npos) break;
    lista.remove_prefix(corte + 1);
  }
  return f;
}

// A glob pattern that matches whatever the case of the letters: *.docx -> *.[dD][oO][cC][xX].
// Windows names ignore case, and a quote saved as OFERTA.DOCX must show in the dialog.
inline std::string sin_mayusculas(std::string_view patron) {
  std::string s;
  for (char c : patron) {
    bool minuscula = c >= 'a' && c <= 'z', mayuscula = c >= 'A' && c <= 'Z';
    if (!minuscula && !mayuscula) {
      s += c;
      continue;
    }
    char m = minuscula ? c : char(c - 'A' + 'a');
    s += '[';
    s += m;
    s += char(m - 'a' + 'A');
    s += ']';
  }
  return s;
}

}  // namespace ventana
