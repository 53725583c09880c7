#include "nucleo/plataforma/paquete.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"
#include "nucleo/plataforma/zip_escritura.hpp"

namespace nucleo::paquete {

namespace {

constexpr size_t BLOQUE = 64 * 1024;

struct Cierra {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct CierraFichero {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, Cierra>;
using ZipFichero = std::unique_ptr<zip_file_t, CierraFichero>;

[[noreturn]] void no_es_zip(const fs::path& ruta);

// Turns a libzip error into the words a salesperson can read, or into the OS error.
[[noreturn]] void falla(int ze, int se, const fs::path& ruta) {
  switch (ze) {
    case ZIP_ER_NOENT:
      throw fs::filesystem_error("no existe", ruta, std::error_code(ENOENT, std::generic_category()));
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_REMOVE:
      if (se != 0) throw fs::filesystem_error("no se pudo acceder", ruta, ficheros::error_de_biblioteca(se));
      ficheros::comprueba_espacio(ruta);
      throw Error("no se pudo leer o escribir el archivo");
    case ZIP_ER_NOZIP:
      no_es_zip(ruta);
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_EOF:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      throw Error("el documento de Word está dañado");
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      throw Error("el documento está protegido con contraseña");
    case ZIP_ER_COMPNOTSUPP:
      throw Error("el documento usa una compresión que no sé leer");
    case ZIP_ER_MEMORY:
      throw Error("no hay memoria suficiente para abrir el documento");
    default:
      throw Error("el documento de Word no se puede leer");
  }
}

// What a file that is no ZIP archive is, from its first bytes, told the way the user can mend it.
[[noreturn]] void no_es_zip(const fs::path& ruta) {
  std::string cabeza;
  {
    std::ifstream f(ficheros::para_sistema(ruta), std::ios::binary);
    cabeza.resize(8);
    f.read(cabeza.data(), 8);
    cabeza.resize(static_cast<size_t>(f.gcount()));
  }
  if (cabeza == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
    // A compound file: an encrypted package (what Word writes with a password) holds the
    // stream "EncryptedPackage"; anything else is an old binary document.
    std::ifstream f(ficheros::para_sistema(ruta), std::ios::binary);
    std::string buscado;
    for (char c : std::string_view("EncryptedPackage")) buscado += {c, '\0'};
    std::string bloque(1 << 20, '\0');
    std::string resto;
    for (int i = 0; i < 64 && f; ++i) {
      f.read(bloque.data(), static_cast<std::streamsize>(bloque.size()));
      std::string mira = resto + bloque.substr(0, static_cast<size_t>(f.gcount()));
      if (mira.find(buscado) != std::string::npos) throw Error(PROTEGIDO);
      resto = mira.size() > buscado.size() ? mira.substr(mira.size() - buscado.size()) : mira;
    }
    throw Error(DOC_ANTIGUO);
  }
  if (cabeza.rfind("PK\x03\x04", 0) == 0) throw Error(CORTADO);
  size_t i = cabeza.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (i < cabeza.size() && (cabeza[i] == ' ' || cabeza[i] == '\n' || cabeza[i] == '\r' || cabeza[i] == '\t')) ++i;
  if (i < cabeza.size() && cabeza[i] == '<') throw Error(ES_XML);
  if (cabeza.rfind("{\\rtf", 0) == 0) throw Error(ES_RTF);
  throw Error(NO_ES_WORD);
}

[[noreturn]] void falla(zip_error_t* e, const fs::path& ruta) {
  falla(zip_error_code_zip(e), zip_error_code_system(e), ruta);
}

// By way of a file source, so that a failure carries the system's own error.
Zip abre_con(const fs::path& ruta, int modo) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_file_create(ficheros::texto_de(ficheros::para_sistema(ruta)).c_str(), 0, 0, &e);
  if (src == nullptr) {
    int ze = zip_error_code_zip(&e), se = zip_error_code_system(&e);
    zip_error_fini(&e);
    falla(ze, se, ruta);
  }
  zip_t* z = zip_open_from_source(src, modo, &e);
  if (z == nullptr) {
    zip_source_free(src);
    int ze = zip_error_code_zip(&e), se = zip_error_code_system(&e);
    zip_error_fini(&e);
    falla(ze, se, ruta);
  }
  zip_error_fini(&e);
  return Zip(z);
}

Zip abre(const fs::path& ruta) {
  std::error_code ec;
  if (fs::is_directory(ruta, ec))
    throw fs::filesystem_error("es una carpeta", ruta, std::error_code(EISDIR, std::generic_category()));
  auto tam = fs::file_size(ruta, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) throw fs::filesystem_error("no existe", ruta, ec);
  } else if (tam == 0) {
    throw Error("el archivo está vacío");
  }
  Zip zip = abre_con(ruta, ZIP_RDONLY);
  if (zip_get_num_entries(zip.get(), 0) > static_cast<zip_int64_t>(MAXIMO_ENTRADAS)) throw Error(DEMASIADO_GRANDE);
  return zip;
}
bool es_parte_xml(std::string_view nombre) {
  auto termina = [&](std::string_view f) {
    if (nombre.size() < f.size()) return false;
    for (size_t i = 0; i < f.size(); ++i) {
      char c = nombre[nombre.size() - f.size() + i];
      if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != f[i]) return false;
    }
    return true;
  };
  return termina(".xml") || termina(".rels");
}

// The most one entry may inflate to: the XML parts are read whole into memory and parsed.
zip_uint64_t maximo_de(std::string_view nombre) { return es_parte_xml(nombre) ? MAXIMO_PARTE_XML : MAXIMO_PAQUETE; }

// Sizes as the central directory declares them: a package that owns up to being too big is
// refused before anything is inflated. What it hides is caught while inflating.
void comprueba_tamanos(zip_t* z) {
  zip_uint64_t total = 0;
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
    const char* nom = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (st.size > maximo_de(nom ? nom : "")) throw Error(DEMASIADO_GRANDE);
    total += st.size;
    if (total > MAXIMO_PAQUETE) throw Error(DEMASIADO_GRANDE);
  }
}

std::string nombre(zip_t* z, zip_uint64_t i) {
  const char* n = zip_get_name(z, i, ZIP_FL_ENC_RAW);
  return n ? std::string(n) : std::string();
}

// Streams one entry through a bounded buffer to `escribe`.
template <typename F>
void lee_por_bloques(zip_t* z, zip_uint64_t i, const fs::path& ruta, F&& escribe) {
  ZipFichero f(zip_fopen_index(z, i, 0));
  if (!f) falla(zip_get_error(z), ruta);
  std::array<char, BLOQUE> buf;
  while (true) {
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) falla(zip_file_get_error(f.get()), ruta);
    if (n == 0) break;
    escribe(buf.data(), static_cast<size_t>(n));
  }
}

// A package whose entries cannot each have a place, and a name, of their own breaks the
// packaging rules; that is said instead of an operating-system error or a guess.
[[noreturn]] void choca(const std::string& nombre) {
  throw Error("el documento está mal empaquetado: la entrada «" + nombre + "» choca con otra parte");
}

// Two entries of one package can claim the same place on disk: a part stored "inside" another
// part (word/document.xml/x), or a file where a folder entry stands.
void prepara_destino(const fs::path& destino, const std::string& nombre_entrada) {
  std::error_code ec;
  fs::create_directories(ficheros::para_sistema(destino.parent_path()), ec);
  if (ec == std::errc::not_a_directory || ec == std::errc::file_exists || fs::is_directory(ficheros::para_sistema(destino)))
    choca(nombre_entrada);
  if (ec) throw fs::filesystem_error("no se pudo crear la carpeta", destino.parent_path(), ec);
}

bool es_unidad(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Characters that no Windows file name may hold; '%' because it starts our escapes.
bool prohibido(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*' ||
         c == '\\' || c == '%';
}

void escapa(std::string& sal, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  sal += '%';
  sal += hex[c >> 4];
  sal += hex[c & 15];
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and the superscript digits Windows also takes), in any
// case, alone or before an extension, with spaces before it.
bool es_dispositivo(std::string_view seg) {
  std::string base(seg.substr(0, seg.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  std::string_view cifra = std::string_view(base).substr(3);
  return (cifra.size() == 1 && cifra[0] >= '1' && cifra[0] <= '9') || cifra == "\xC2\xB9" || cifra == "\xC2\xB2" ||
         cifra == "\xC2\xB3";
}

// One segment as a legal Windows file name, on every system alike: forbidden characters,
// bytes that are not UTF-8, the trailing dots and spaces that Windows would drop and the first
// letter of a device name become %XX. Distinct names stay distinct.
std::string segmento_legal(const std::string& seg) {
  std::string sal;
  size_t fin = seg.size();
  while (fin > 0 && (seg[fin - 1] == '.' || seg[fin - 1] == ' ')) --fin;
  for (size_t i = 0; i < seg.size();) {
    unsigned char c = static_cast<unsigned char>(seg[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n > 1 && i + n <= seg.size() && texto::es_utf8_valido(std::string_view(seg).substr(i, n))) {
      sal.append(seg, i, n);
      i += n;
      continue;
    }
    if (n != 1 || prohibido(c) || i >= fin || (i == 0 && es_dispositivo(seg)))
      escapa(sal, c);
    else
      sal += static_cast<char>(c);
    ++i;
  }
  return sal;
}

// The segments of an entry's name that make its place, before they are made legal names.
std::vector<std::string> segmentos(std::string_view nombre_entrada) {
  std::vector<std::string> segs;
  std::string nombre_s(nombre_entrada);
  size_t i = 0;
  bool primero = true;
  while (i <= nombre_s.size()) {
    size_t j = nombre_s.find('/', i);
    if (j == std::string::npos) j = nombre_s.size();
    std::string seg = nombre_s.substr(i, j - i);
    i = j + 1;
    if (primero && es_unidad(seg)) seg.erase(0, 2);  // a drive prefix such as "C:"
    primero = false;
    if (seg.empty() || seg == "." || seg == "..") continue;
    segs.push_back(seg);
  }
  return segs;
}

// One segment as a folder that ignores letter case sees it.
std::string pliega(const std::string& seg) {
  if (texto::es_utf8_valido(seg)) return texto::minusculas(seg);
  std::string s = seg;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// An entry's place, as a folder that ignores letter case sees it: one for every name that
// lands on the same file.
std::string lugar(std::string_view nombre_entrada) {
  std::string clave;
  for (const std::string& seg : segmentos(nombre_entrada)) {
    if (!clave.empty()) clave += '/';
    clave += pliega(seg);
  }
  return clave;
}

// Folders on Windows ignore letter case: two entries whose places differ only in case land on
// one file, and a file can stand where another entry needs a folder. Either is refused, on
// every system, before anything of the entry is written.
class Destinos {
 public:
  void anota(const std::string& nombre, const std::vector<std::string>& segs, bool carpeta) {
    std::string clave;
    for (size_t k = 0; k < segs.size(); ++k) {
      if (k) clave += '/';
      clave += pliega(segs[k]);
      bool ultimo = k + 1 == segs.size();
      auto f = ficheros_.find(clave);
      if (f != ficheros_.end() && (!ultimo || carpeta || f->second != nombre)) choca(nombre);
      if (ultimo && !carpeta) {
        if (carpetas_.count(clave)) choca(nombre);
        ficheros_.emplace(clave, nombre);
      } else {
        carpetas_.insert(clave);
      }
    }
  }

 private:
  std::map<std::string, std::string> ficheros_;  // folded place -> entry name
  std::set<std::string> carpetas_;
};

// Little-endian fields of a ZIP record; 0 past the end of `b`.
std::uint32_t l16(std::string_view b, size_t p) {
  return p + 2 <= b.size() ? std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8 : 0;
}
std::uint32_t l32(std::string_view b, size_t p) { return l16(b, p) | l16(b, p + 2) << 16; }
std::uint64_t l64(std::string_view b, size_t p) { return l32(b, p) | std::uint64_t(l32(b, p + 4)) << 32; }

std::string trozo(std::ifstream& f, std::uint64_t desde, std::uint64_t n) {
  std::string b(static_cast<size_t>(n), '\0');
  f.clear();
  f.seekg(static_cast<std::streamoff>(desde));
  f.read(b.data(), static_cast<std::streamsize>(n));
  b.resize(static_cast<size_t>(f.gcount()));
  return b;
}

// Whether the central directory `d` holds the `n` entries libzip lists, by the names libzip
// gives them; `dos_nombres` gets the first entry whose Unicode-path field names something else
// than its plain name.
bool mismo_directorio(std::string_view d, std::uint64_t n, zip_t* z, std::optional<std::string>& dos_nombres) {
  size_t p = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (p + 46 > d.size() || l32(d, p) != 0x02014b50) return false;
    const size_t largo_nombre = l16(d, p + 28), extra = l16(d, p + 30), comentario = l16(d, p + 32);
    if (p + 46 + largo_nombre + extra + comentario > d.size()) return false;
    const std::string_view plano = d.substr(p + 46, largo_nombre), campos = d.substr(p + 46 + largo_nombre, extra);
    std::optional<std::string_view> unicode;  // the field libzip takes
    bool otro_nombre = false;
    for (size_t k = 0; k + 4 <= campos.size();) {
      const size_t id = l16(campos, k), largo = l16(campos, k + 2);
      if (k + 4 + largo > campos.size()) break;
      const std::string_view c = campos.substr(k + 4, largo);
      k += 4 + largo;
      if (id != 0x7075 || largo < 5 || c[0] != 1) continue;  // a version no reader takes
      otro_nombre = otro_nombre || c.substr(5) != plano;
      const auto crc = crc32(0, reinterpret_cast<const Bytef*>(plano.data()), static_cast<uInt>(plano.size()));
      if (!unicode && l32(c, 1) == crc) unicode = c.substr(5);
    }
    // libzip reads a NUL in a plain name as a space, and gives names as C strings.
    std::string esperado(unicode.value_or(plano));
    if (unicode) esperado.resize(std::min(esperado.size(), esperado.find('\0')));
    std::replace(esperado.begin(), esperado.end(), '\0', ' ');
    const char* visto = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (!visto || visto != esperado) return false;
    if (otro_nombre && !dos_nombres) dos_nombres = esperado;
    p += 46 + largo_nombre + extra + comentario;
  }
  return true;
}

// The Unicode-path extra field (0x7075; version 1, the CRC-32 of the plain name, the name in
// UTF-8) gives an entry a second name. libzip takes it in place of the plain name when the CRC
// is the plain name's, and then shows neither the plain name nor the field; the word processors
// and most other readers take the plain name. An entry whose field names something else is read
// as different parts by different readers, so it is refused. The names are read here from the
// central directory itself, found as libzip finds it: the end record nearest the end of the file
// whose directory lists what libzip lists.
void comprueba_nombres_unicode(const fs::path& ruta, zip_t* z) {
  std::ifstream f(ficheros::para_sistema(ruta), std::ios::binary);
  f.seekg(0, std::ios::end);
  const auto tam = static_cast<std::uint64_t>(f.tellg());
  const std::uint64_t cola = std::min<std::uint64_t>(tam, 22 + 0xFFFF + 20);
  const std::string fin = trozo(f, tam - cola, cola);
  const auto n = static_cast<std::uint64_t>(zip_get_num_entries(z, 0));
  for (size_t p = fin.size() >= 22 ? fin.size() - 22 + 1 : 0; p-- > 0;) {
    if (l32(fin, p) != 0x06054b50) continue;
    std::uint64_t cuantas = l16(fin, p + 10), largo = l32(fin, p + 12), inicio = l32(fin, p + 16);
    const bool zip64 = cuantas == 0xFFFF || largo == 0xFFFFFFFFu || inicio == 0xFFFFFFFFu;
    if (zip64 && p >= 20 && l32(fin, p - 20) == 0x07064b50) {
      const std::string r = trozo(f, l64(fin, p - 20 + 8), 56);
      if (r.size() < 56 || l32(r, 0) != 0x06064b50) continue;
      cuantas = l64(r, 32), largo = l64(r, 40), inicio = l64(r, 48);
    }
    if (cuantas != n || largo > MAXIMO_PARTE_XML || inicio + largo > tam) continue;
    std::optional<std::string> dos_nombres;
    if (!mismo_directorio(trozo(f, inicio, largo), n, z, dos_nombres)) continue;
    if (dos_nombres) choca(*dos_nombres);
    return;
  }
  throw Error("el documento de Word está dañado");
}

}  // namespace

Lectura::Lectura(const fs::path& zip) : ruta_(zip), zip_(abre(zip).release()) {
  auto* z = static_cast<zip_t*>(zip_);
  zip_int64_t n = zip_get_num_entries(z, 0);
  lista_.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) lista_.push_back(nombre(z, static_cast<zip_uint64_t>(i)));
}

Lectura::~Lectura() { zip_discard(static_cast<zip_t*>(zip_)); }

std::string Lectura::lee(size_t indice) {
  auto* z = static_cast<zip_t*>(zip_);
  const std::string& n = lista_.at(indice);
  const zip_uint64_t maximo = maximo_de(n);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, indice, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > maximo)
    throw Error(DEMASIADO_GRANDE);
  std::string datos;
  lee_por_bloques(z, indice, ruta_, [&](const char* p, size_t k) {
    if (datos.size() + k > maximo) throw Error(DEMASIADO_GRANDE);
    datos.append(p, k);
  });
  return datos;
}

std::optional<std::string> Lectura::lee(std::string_view buscado) {
  for (size_t i = 0; i < lista_.size(); ++i)
    if (lista_[i] == buscado) return lee(i);
  return std::nullopt;
}

std::vector<std::string> entradas(const fs::path& zip) { return Lectura(zip).entradas(); }

std::optional<std::string> lee_entrada(const fs::path& zip, std::string_view buscado) { return Lectura(zip).lee(buscado); }

fs::path ruta_entrada(const fs::path& carpeta, std::string_view nombre_entrada) {
  fs::path ruta = carpeta;
  for (const std::string& seg : segmentos(nombre_entrada)) ruta /= ficheros::ruta_de(segmento_legal(seg));
  return ruta;
}

namespace {

std::string minusculas_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// A relationship target of the package's own relationships, as a part name: relative to the
// package root, "." and ".." resolved, no leading "/".
std::string nombre_de_destino(std::string_view destino) {
  std::vector<std::string> segmentos;
  size_t i = 0;
  while (i <= destino.size()) {
    size_t j = destino.find('/', i);
    if (j == std::string_view::npos) j = destino.size();
    std::string seg(destino.substr(i, j - i));
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segmentos.empty()) segmentos.pop_back();
      continue;
    }
    segmentos.push_back(std::move(seg));
  }
  std::string r;
  for (const auto& s : segmentos) r += (r.empty() ? "" : "/") + s;
  return r;
}

bool es_principal(std::string_view tipo) {
  constexpr std::string_view FIN = "/relationships/officeDocument";
  return tipo.size() >= FIN.size() && tipo.substr(tipo.size() - FIN.size()) == FIN;
}

}  // namespace

std::string parte_principal(const std::vector<std::string>& lista, const std::optional<std::string>& relaciones) {
  const std::string defecto(PRINCIPAL_POR_DEFECTO);
  if (!relaciones) return defecto;
  try {
    xml::Documento doc = xml::Documento::de_bytes(*relaciones, RELACIONES_PAQUETE);
    for (xml::Nodo r : xml::hijos(doc.raiz())) {
      if (xml::local(r) != "Relationship") continue;
      if (!es_principal(xml::atributo(r, {nullptr, "Type"}).value_or(""))) continue;
      if (minusculas_ascii(xml::atributo(r, {nullptr, "TargetMode"}).value_or("")) == "external") continue;
      std::string buscado = minusculas_ascii(nombre_de_destino(xml::atributo(r, {nullptr, "Target"}).value_or("")));
      if (buscado.empty()) continue;
      // Part names compare without regard to ASCII case.
      for (const std::string& n : lista)
        if (minusculas_ascii(n) == buscado) return n;
    }
  } catch (const Error&) {
    // relationships the parser refuses name nothing; the usual place is tried
  }
  return defecto;
}

std::string parte_principal(const std::vector<std::string>& lista,
                            const std::function<std::optional<std::string>(const std::string& entrada)>& lee) {
  for (const std::string& n : lista)
    if (minusculas_ascii(n) == RELACIONES_PAQUETE) return parte_principal(lista, lee(n));
  return std::string(PRINCIPAL_POR_DEFECTO);
}

std::string parte_principal(const fs::path& zip) {
  return parte_principal(entradas(zip), [&](const std::string& n) { return lee_entrada(zip, n); });
}

std::string relaciones_de(std::string_view parte) {
  size_t barra = parte.rfind('/');
  std::string carpeta(barra == std::string_view::npos ? std::string_view() : parte.substr(0, barra + 1));
  std::string nombre(barra == std::string_view::npos ? parte : parte.substr(barra + 1));
  return carpeta + "_rels/" + nombre + ".rels";
}

namespace {

// Extraction from an open archive, every entry in order; `extraida(indice, nombre)` hears of each
// file written.
template <typename F>
std::vector<std::string> extrae_de(zip_t* z, const fs::path& zip, const fs::path& carpeta, F&& extraida) {
  comprueba_tamanos(z);
  comprueba_nombres_unicode(zip, z);
  zip_int64_t n = zip_get_num_entries(z, 0);
  zip_uint64_t total = 0;
  std::vector<std::string> lista;
  Destinos destinos;
  for (zip_int64_t i = 0; i < n; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    std::string nom = nombre(z, idx);
    lista.push_back(nom);
    const bool es_carpeta = !nom.empty() && nom.back() == '/';
    destinos.anota(nom, segmentos(nom), es_carpeta);
    fs::path destino = ruta_entrada(carpeta, nom);
    if (es_carpeta) {
      fs::create_directories(ficheros::para_sistema(destino));
      continue;
    }
    if (destino == carpeta) continue;  // a name made only of separators and dots holds nothing to keep
    prepara_destino(destino, nom);
    const zip_uint64_t maximo = maximo_de(nom);
    zip_uint64_t esta = 0;
    ficheros::Escritor f(destino);
    lee_por_bloques(z, idx, zip, [&](const char* p, size_t k) {
      esta += k;
      total += k;
      if (esta > maximo || total > MAXIMO_PAQUETE) throw Error(DEMASIADO_GRANDE);
      f.escribe(std::string_view(p, k));
    });
    f.cierra();
    extraida(idx, nom);
  }
  return lista;
}

// The entry at `i` of `z` into `w` as `z` stores it, when its record is whole and it is
// compressed with DEFLATE (or, with `guardadas`, stored without compression); false (and nothing
// written) otherwise. The cleaning's packing compresses a stored entry anew, so that every file
// entry of a cleaned copy is DEFLATE whatever the input used; a rewrite in place keeps both.
bool copia_cruda(EscrituraZip& w, zip_t* z, zip_uint64_t i, const std::string& nom, const fs::path& ruta,
                 bool guardadas) {
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr zip_uint64_t TODO = ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
  if (zip_stat_index(z, i, 0, &st) != 0 || (st.valid & TODO) != TODO) return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  if (st.comp_method != ZIP_CM_DEFLATE && !(guardadas && st.comp_method == ZIP_CM_STORE)) return false;
  ZipFichero f(zip_fopen_index(z, i, ZIP_FL_COMPRESSED));
  if (!f) falla(zip_get_error(z), ruta);
  const EscrituraZip::Cruda c{static_cast<std::uint16_t>(st.comp_method), st.crc, st.size, st.comp_size};
  w.cruda(nom, c, [&](unsigned char* p, size_t cabe) {
    zip_int64_t n = zip_fread(f.get(), p, cabe);
    if (n < 0) falla(zip_file_get_error(f.get()), ruta);
    return static_cast<size_t>(n);
  });
  return true;
}

// Packing, the one way for both: each name of `lista` once, in order; a directory as a directory
// entry; a file copied by `copia` when it takes it, else compressed from its file in the folder.
void empaqueta_lista(const fs::path& zip, const fs::path& carpeta, const std::vector<std::string>& lista,
                     const std::function<bool(EscrituraZip&, const std::string&)>& copia) {
  EscrituraZip z(zip);
  for (const auto& nom : lista) {
    if (z.contiene(nom)) continue;
    if (!nom.empty() && nom.back() == '/') {
      z.carpeta(nom);
      continue;
    }
    fs::path origen = ruta_entrada(carpeta, nom);
    if (origen == carpeta) continue;
    if (copia && copia(z, nom)) continue;
    if (!fs::is_regular_file(ficheros::para_sistema(origen)))
      throw fs::filesystem_error("falta una parte del documento", origen,
                                 std::error_code(ENOENT, std::generic_category()));
    z.fichero(nom, origen, true);
  }
  z.termina();
}

}  // namespace

std::vector<std::string> extrae(const fs::path& zip, const fs::path& carpeta) {
  Zip z = abre(zip);
  return extrae_de(z.get(), zip, carpeta, [](zip_uint64_t, const std::string&) {});
}

void empaqueta(const fs::path& zip, const fs::path& carpeta, const std::vector<std::string>& lista) {
  empaqueta_lista(zip, carpeta, lista, nullptr);
}

Desempaquetado::Desempaquetado(const fs::path& zip, const fs::path& carpeta)
    : zip_ruta_(zip), carpeta_(carpeta), zip_(abre(zip).release()) {
  auto* z = static_cast<zip_t*>(zip_);
  try {
    lista_ = extrae_de(z, zip, carpeta, [&](zip_uint64_t i, const std::string& nom) { origen_[nom] = i; });
  } catch (...) {
    zip_discard(z);
    throw;
  }
}

Desempaquetado::~Desempaquetado() { zip_discard(static_cast<zip_t*>(zip_)); }

void Desempaquetado::escribe(std::string_view nombre_entrada, std::string_view bytes) {
  ficheros::escribe(ruta(nombre_entrada), bytes);
  escritas_.insert(lugar(nombre_entrada));
}

void Desempaquetado::empaqueta(const fs::path& destino) const {
  auto* z = static_cast<zip_t*>(zip_);
  empaqueta_lista(destino, carpeta_, lista_, [&](EscrituraZip& w, const std::string& nom) {
    auto o = origen_.find(nom);
    return o != origen_.end() && !escritas_.count(lugar(nom)) && copia_cruda(w, z, o->second, nom, zip_ruta_, false);
  });
}

void reescribe(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& cambios) {
  Zip origen = abre(zip);
  std::map<std::string, const std::string*> nuevo;
  for (const auto& [nom, bytes] : cambios) nuevo.emplace(nom, &bytes);
  EscrituraZip w(zip, true);
  const auto n = static_cast<zip_uint64_t>(zip_get_num_entries(origen.get(), 0));
  for (zip_uint64_t i = 0; i < n; ++i) {
    const std::string nom = nombre(origen.get(), i);
    if (w.contiene(nom)) continue;  // a repeated name is written once
    if (auto c = nuevo.find(nom); c != nuevo.end()) {
      w.bytes(nom, *c->second, true);
    } else if (!nom.empty() && nom.back() == '/') {
      w.carpeta(nom);
    } else if (!copia_cruda(w, origen.get(), i, nom, zip, true)) {
      w.bytes(nom, Lectura(zip).lee(i), true);  // a method other readers may not know: inflated and packed anew
    }
  }
  for (const auto& [nom, bytes] : cambios)
    if (!w.contiene(nom)) w.bytes(nom, bytes, true);
  origen.reset();  // Windows renames nothing over a file that is still open
  w.termina();
}

void escribe(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& lista, bool sin_comprimir) {
  EscrituraZip z(zip);
  for (const auto& [nom, datos] : lista) {
    if (!nom.empty() && nom.back() == '/')
      z.carpeta(nom);
    else
      z.bytes(nom, datos, !sin_comprimir);
  }
  z.termina();
}

}  // namespace nucleo::paquete
