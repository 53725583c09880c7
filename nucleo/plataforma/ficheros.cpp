#include "nucleo/plataforma/ficheros.hpp"

#include <atomic>
#include <bit>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "nucleo/plataforma/ficheros_sistema.hpp"
#include "nucleo/plataforma/mezcla.hpp"

namespace nucleo::ficheros {

namespace {

std::mutex mutex_fallos;
Fallos fallos_activos;
// Atomic, so it is read and set without taking mutex_fallos.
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
  // The tail is mixed in even when nothing is left over. Of 70 bytes the loop takes 64 and the
  // last 6 land here, followed by 26 zeros; of 64, this block is all zeros.
  char resto[32] = {};
  std::memcpy(resto, p + i, b.size() - i);
  for (int k = 0; k < 4; ++k) ronda(a[k], carga64(resto + 8 * k));
  uint64_t h = mezcla(a[0]) + std::rotl(mezcla(a[1]), 7) + std::rotl(mezcla(a[2]), 12) + std::rotl(mezcla(a[3]) * P2, 18);
  // Without the length, "a" and "a\0" would give the same sum, since both pad to the same block.
  return mezcla(h ^ (b.size() * P1));
}

uint64_t suma(const fs::path& ruta) { return suma_control(lee(ruta)); }

// `err` has to be an errno value: generic_category is what lets callers compare it with std::errc.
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
    // Expects bare LF: where FIN_LINEA is CR LF, an input "a\r\n" would come out as "a\r\r\n".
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
  // Sixteen digits and the final NUL. The zero padding keeps the length fixed, which
  // borra_reserva_de counts on to recognise these names.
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
    // The hooks run outside the lock, so one may itself call pon_fallos or write a file without
    // deadlocking.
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
  // A bare file name has an empty parent, which fs::space cannot query.
  fs::path carpeta = ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
  fs::space_info s = fs::space(para_sistema(carpeta), ec);
  if (!ec && s.available < MINIMO) falla("no queda espacio", ruta, ENOSPC);
}

std::string lee(const fs::path& ruta) {
  std::error_code ec;
  // On POSIX a folder can be opened for reading, so the open below would not reliably refuse it.
  if (fs::is_directory(ruta, ec)) falla("es una carpeta", ruta, EISDIR);
  std::ifstream f(para_sistema(ruta), std::ios::binary);
  if (!f) {
    // The stream gives no reason for failing, so one is inferred: a file that exists counts as
    // access denied.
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
    // A file that shrank after its size was taken gives a short read, which fails here instead of
    // returning text padded with zeros.
    if (!f) falla("no se pudo leer", ruta, EIO);
  }
  return datos;
}

std::string sin_bom(std::string t) {
  if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
  return t;
}

}  // namespace nucleo::ficheros

namespace nucleo::ficheros {

namespace {

constexpr const char* RESERVA = "reserva";

// What a dead run reserved beside its original, if it is still as the run left it.
void borra_reserva_de(const fs::path& carpeta) {
  std::error_code ec;
  const fs::path nota = carpeta / RESERVA;
  if (!fs::is_regular_file(para_sistema(nota), ec)) return;
  std::string texto;
  try {
    texto = lee(nota);
  } catch (...) {
    return;
  }
  const size_t salto = texto.find('\n');
  if (salto == std::string::npos) return;
  const fs::path salida = ruta_de(texto.substr(0, salto));
  // The note is the path, a line feed and the identity. An empty identity must not match, because
  // identidad also returns "" for a missing file.
  const std::string cual = texto.substr(salto + 1);
  // A finished copy was renamed over the reservation: another file now, which stays.
  if (cual.empty() || identidad(salida) != cual) return;
  const std::string nombre = texto_de(salida.filename()) + ".";
  for (const auto& e : fs::directory_iterator(para_sistema(salida.parent_path()), ec)) {
    const std::string n = texto_de(e.path().filename());
    // For "a.docx" the prefix "a.docx." has 7 characters, so a match has 7 + 16 + 4 = 27; a user's
    // own "a.docx.tmp" stays.
    if (n.size() != nombre.size() + 16 + 4 || n.compare(0, nombre.size(), nombre) != 0 ||
        n.compare(n.size() - 4, 4, ".tmp") != 0)
      continue;
    bool marca = true;
    for (size_t i = nombre.size(); i < nombre.size() + 16; ++i)
      marca = marca && std::isxdigit(static_cast<unsigned char>(n[i]));
    if (marca) fs::remove(e.path(), ec);
  }
  // Goes last: if the sweep is cut short earlier, the identity still matches next time and the
  // remaining temporaries are found again.
  fs::remove(para_sistema(salida), ec);
}

}  // namespace

void recoge_carpetas_trabajo() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  // Collected first, so that nothing is deleted from the folder while it is being iterated.
  std::vector<fs::path> candidatas;
  for (fs::directory_iterator it(para_sistema(base), ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string n = texto_de(it->path().filename());
    // Rebuilt from `base` because the iterator's path is in the system's form, which is not for
    // keeping.
    if (n.compare(0, PREFIJO_TRABAJO.size(), PREFIJO_TRABAJO) == 0) candidatas.push_back(base / it->path().filename());
  }
  for (const fs::path& c : candidatas)
    si_muerta(c, [&] {
      // Must precede borra_todo, since the note it reads lies inside the folder.
      borra_reserva_de(c);
      borra_todo(c);
    });
}

CarpetaTrabajo::CarpetaTrabajo() {
  recoge_carpetas_trabajo();
  ruta_ = crea_trabajo(fs::temp_directory_path(), cerrojo_);
}

CarpetaTrabajo::~CarpetaTrabajo() { borra_trabajo(ruta_, cerrojo_); }

// Call it once `salida` exists, as its identity is taken now. The path is stored in full because
// the sweeping process may have another current folder. A second call replaces the first note.
void CarpetaTrabajo::anota_reserva(const fs::path& salida) {
  escribe(ruta_ / RESERVA, texto_de(completa(salida)) + "\n" + identidad(salida));
}

}  // namespace nucleo::ficheros
