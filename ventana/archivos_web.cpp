/*
 * Turns a request path into a regular file of the page's folder, and tells a file's media type.
 * The path's text is checked before the disk is touched; then links are resolved and the result is
 * compared with the root. No state is kept between calls.
 */
#include "ventana/archivos_web.hpp"

#include <algorithm>
#include <cctype>

namespace ventana::web {

namespace fs = std::filesystem;

namespace {

bool camino_llano(const std::string& camino) {
  if (camino.empty() || camino[0] != '/') return false;
  size_t i = 1;
  // The <= gives a trailing slash one more round: for "/a/", i reaches 3, the size, so the segment
  // is empty and the path is refused, as "/" alone is.
  while (i <= camino.size()) {
    size_t fin = camino.find('/', i);
    if (fin == std::string::npos) fin = camino.size();
    if (fin == i || camino[i] == '.') return false;
    for (size_t k = i; k < fin; ++k) {
      char c = camino[k];
      bool bien = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
      if (!bien) return false;
    }
    i = fin + 1;
  }
  return true;
}

}  // namespace

std::string tipo_de(const fs::path& p) {
  std::string e = p.extension().string();
  for (auto& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (e == ".html" || e == ".htm") return "text/html; charset=utf-8";
  if (e == ".js" || e == ".mjs") return "text/javascript; charset=utf-8";
  if (e == ".css") return "text/css; charset=utf-8";
  if (e == ".json") return "application/json; charset=utf-8";
  if (e == ".svg") return "image/svg+xml";
  if (e == ".png") return "image/png";
  if (e == ".jpg" || e == ".jpeg") return "image/jpeg";
  if (e == ".gif") return "image/gif";
  if (e == ".webp") return "image/webp";
  if (e == ".ico") return "image/x-icon";
  if (e == ".woff2") return "font/woff2";
  if (e == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<fs::path> fichero(const fs::path& raiz, const std::string& camino) {
  if (!camino_llano(camino)) return std::nullopt;
  std::error_code ec;
  // Without its leading slash the path is relative; an absolute one would replace raiz when
  // joined.
  fs::path p = fs::weakly_canonical(raiz / camino.substr(1), ec);
  // Whole components are compared, after links are resolved, so /web2 does not pass as inside
  // /web.
  auto [fin_raiz, _] = std::mismatch(raiz.begin(), raiz.end(), p.begin(), p.end());
  if (ec || fin_raiz != raiz.end() || !fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

}  // namespace ventana::web
