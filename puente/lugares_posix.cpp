// freedesktop systems: the XDG user folders (user-dirs.dirs) and GTK's list of recent files
// (recently-used.xbel). No file manager here publishes its open windows.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "puente/lugares.hpp"

namespace puente::lugares {

namespace {

fs::path casa() {
  const char* h = std::getenv("HOME");
  return h && *h == '/' ? fs::path(h) : fs::path();
}

// An XDG base folder: the variable when it holds an absolute path, else its default under HOME.
fs::path base(const char* variable, const char* defecto) {
  const char* v = std::getenv(variable);
  if (v && *v == '/') return v;
  return casa().empty() ? fs::path() : casa() / defecto;
}

std::string lee(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// XDG_<CLAVE>_DIR="$HOME/Descargas" in user-dirs.dirs, else ~/<defecto>.
fs::path carpeta_xdg(const std::string& clave, const char* defecto) {
  const std::string dirs = lee(base("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  std::smatch m;
  const std::regex linea("(^|\\n)XDG_" + clave + "_DIR=\"([^\"\\n]*)\"");
  if (std::regex_search(dirs, m, linea)) {
    std::string v = m[2];
    if (v.rfind("$HOME", 0) == 0) return casa().empty() ? fs::path() : fs::path(casa().string() + v.substr(5));
    if (!v.empty() && v[0] == '/') return v;
  }
  return casa().empty() ? fs::path() : casa() / defecto;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// file:///a%20b → /a b; anything else (another host, another scheme) → empty.
fs::path de_uri(const std::string& uri) {
  const std::string inicio = "file://";
  if (uri.rfind(inicio, 0) != 0 || uri.size() <= inicio.size() || uri[inicio.size()] != '/') return {};
  std::string s;
  for (size_t i = inicio.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      s += char(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      s += uri[i];
    }
  }
  return s;
}

}  // namespace

std::vector<fs::path> ventanas() { return {}; }

std::vector<fs::path> carpetas() {
  std::vector<fs::path> r;
  for (auto [clave, defecto] : {std::pair{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}, {"DOCUMENTS", "Documents"}}) {
    fs::path c = carpeta_xdg(clave, defecto);
    if (!c.empty()) r.push_back(c);
  }
  return r;
}

std::vector<fs::path> recientes(const fs::path& nombre) {
  // <bookmark href="file:///..." ...>: the one attribute read; the list is GTK's own.
  const std::string xbel = lee(base("XDG_DATA_HOME", ".local/share") / "recently-used.xbel");
  std::vector<fs::path> r;
  const std::string marca = "<bookmark href=\"";
  for (size_t i = xbel.find(marca); i != std::string::npos; i = xbel.find(marca, i)) {
    i += marca.size();
    size_t fin = xbel.find('"', i);
    if (fin == std::string::npos) break;
    std::string uri = xbel.substr(i, fin - i);
    // The attribute as XML writes it: only &amp; and friends can stand in a URI.
    for (auto [e, c] : {std::pair{"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}})
      for (size_t k; (k = uri.find(e)) != std::string::npos;) uri.replace(k, std::string(e).size(), c);
    fs::path p = de_uri(uri);
    if (!p.empty() && (nombre.empty() || p.filename() == nombre)) r.push_back(p);
  }
  return r;
}

fs::path documentos() { return carpeta_xdg("DOCUMENTS", "Documents"); }

}  // namespace puente::lugares
