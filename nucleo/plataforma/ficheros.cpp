#include "nucleo/plataforma/ficheros.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#include "nucleo/plataforma/ficheros_sistema.hpp"
#include "nucleo/plataforma/mezcla.hpp"

namespace nucleo::ficheros {

namespace {

std::mutex mutex_fallos;
Fallos fallos_activos;
std::atomic<long long> espera_renombrar_ms{2000};

using dispersion::carga64;
using dispersion::mezcla;

}  // namespace

uint64_t suma_control(std::string_view b) {
  constexpr uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full;
  uint64_t a[4] = {P1 + P2, P2, 0, 0 - P1};
  // One multiply per word and four independent lanes: it runs at the speed of reading memory,
  // and a changed word always changes its lane (xor and an odd multiply are invertible).
  auto ronda = [&](uint64_t& x, uint64_t v) { x = (x ^ v) * P1; };
  size_t i = 0;
  const char* p = b.data();
  for (; i + 32 <= b.size(); i += 32) {
    ronda(a[0], carga64(p + i));
    ronda(a[1], carga64(p + i + 8));
    ronda(a[2], carga64(p + i + 16));
    ronda(a[3], carga64(p + i + 24));
  }
  char resto[32] = {};
  std::memcpy(resto, p + i, b.size() - i);
  for (int k = 0; k < 4; ++k) ronda(a[k], carga64(resto + 8 * k));
  uint64_t h = mezcla(a[0]) + std::rotl(mezcla(a[1]), 7) + std::rotl(mezcla(a[2]), 12) + std::rotl(mezcla(a[3]) * P2, 18);
  return mezcla(h ^ (b.size() * P1));
}

uint64_t suma(const fs::path& ruta) { return suma_control(lee(ruta)); }

[[noreturn]] void falla(const char* que, const fs::path& ruta, int err) {
  throw fs::filesystem_error(que, ruta, std::error_code(err, std::generic_category()));
}

fs::path ruta_de(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string texto_de(const fs::path& ruta) {
  std::u8string u = ruta.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::string direccion_de(const fs::path& ruta) {
  std::string camino = texto_de(fs::absolute(ruta).lexically_normal());
  static const char* hex = "0123456789ABCDEF";
  std::string url = camino.rfind('/', 0) == 0 || camino.rfind('\\', 0) == 0 ? "file://" : "file:///";
  for (unsigned char c : camino) {
    if (c == '\\') c = '/';
    const bool llano = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    if (llano) {
      url += char(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::string con_fin_de_linea(std::string_view texto) {
  if (FIN_LINEA == "\n") return std::string(texto);
  std::string sal;
  sal.reserve(texto.size() + texto.size() / 16);
  for (char c : texto) {
    if (c == '\n') sal += FIN_LINEA;
    else sal += c;
  }
  return sal;
}

void pon_espera_renombrar(std::chrono::milliseconds limite) { espera_renombrar_ms = limite.count(); }
std::chrono::milliseconds espera_renombrar() { return std::chrono::milliseconds(espera_renombrar_ms.load()); }

std::string marca_unica() {
  static std::mutex m;
  static std::mt19937_64 azar{std::random_device{}()};
  unsigned long long n;
  {
    std::lock_guard<std::mutex> l(m);
    n = azar();
  }
  char texto[17];
  std::snprintf(texto, sizeof texto, "%016llx", n);
  return texto;
}

void pon_fallos(Fallos f) {
  std::lock_guard<std::mutex> l(mutex_fallos);
  fallos_activos = std::move(f);
}

void quita_fallos() { pon_fallos({}); }

void comprueba_escritura(const fs::path& ruta) {
  std::function<bool(const fs::path&)> f;
  std::function<int(const fs::path&)> negar;
  {
    std::lock_guard<std::mutex> l(mutex_fallos);
    f = fallos_activos.escribir;
    negar = fallos_activos.negar;
  }
  if (f && !f(ruta)) falla("no se pudo escribir", ruta, EIO);
  if (negar)
    if (int err = negar(ruta)) falla("no se pudo escribir", ruta, err);
}

void renombra(const fs::path& de, const fs::path& a) {
  std::function<bool(const fs::path&, const fs::path&)> f;
  {
    std::lock_guard<std::mutex> l(mutex_fallos);
    f = fallos_activos.renombrar;
  }
  if (f && !f(de, a)) falla("no se pudo renombrar", de, EIO);
  renombra_sistema(de, a);
}

void comprueba_espacio(const fs::path& ruta) {
  // Below a few blocks a write fails for want of room whatever the library says about it.
  constexpr std::uintmax_t MINIMO = 64 * 1024;
  std::error_code ec;
  fs::path carpeta = ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
  fs::space_info s = fs::space(para_sistema(carpeta), ec);
  if (!ec && s.available < MINIMO) falla("no queda espacio", ruta, ENOSPC);
}

std::string lee(const fs::path& ruta) {
  std::error_code ec;
  if (fs::is_directory(ruta, ec)) falla("es una carpeta", ruta, EISDIR);
  std::ifstream f(para_sistema(ruta), std::ios::binary);
  if (!f) {
    int err = fs::exists(ruta, ec) ? EACCES : ENOENT;
    falla("no se pudo abrir", ruta, err);
  }
  std::string datos;
  f.seekg(0, std::ios::end);
  auto tam = f.tellg();
  if (tam > 0) {
    datos.resize(static_cast<size_t>(tam));
    f.seekg(0);
    f.read(datos.data(), tam);
    if (!f) falla("no se pudo leer", ruta, EIO);
  }
  return datos;
}

std::string sin_bom(std::string t) {
  if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
  return t;
}

}  // namespace nucleo::ficheros
