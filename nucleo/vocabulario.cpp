#include "nucleo/vocabulario.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <cstring>
#include <map>
#include <optional>

#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/vocabulario_compilado.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/mapeo.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace nucleo::vocabulario {

namespace {

constexpr size_t LARGO_MINIMO_TEXTO = 40;  // shorter w:t texts are never read by the harvest
constexpr size_t SEGMENTO_MINIMO = 4;
constexpr size_t SEGMENTO_MAXIMO = 40;

long suma_acotada(long a, long b) { return a > LONG_MAX - b ? LONG_MAX : a + b; }

// The second field: digits 0 to 9 only give the count, anything else (or nothing) gives 1.
long cuenta_de(std::string_view campo) {
  if (campo.empty()) return 1;
  long n = 0;
  for (char c : campo) {
    if (c < '0' || c > '9') return 1;
    n = n > (LONG_MAX - (c - '0')) / 10 ? LONG_MAX : n * 10 + (c - '0');
  }
  return n;
}

// A line of whitespace only. Most lines begin with a letter, so the first character decides.
bool linea_en_blanco(std::string_view linea) {
  unsigned char c = static_cast<unsigned char>(linea[0]);
  if (c > 0x20 && c < 0x7F) return false;
  size_t largo = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;  // valid UTF-8 already
  if (!texto::es_espacio(texto::a_u32(linea.substr(0, largo))[0])) return false;
  return texto::solo_blancos(linea);
}

bool utf8_valido(std::string_view s) {
  // Only the stretches of non-ASCII bytes need decoding; a multi-byte sequence never holds an
  // ASCII byte, so each stretch starts and ends on a character boundary.
  size_t i = 0;
  while (i < s.size()) {
    while (i + 8 <= s.size()) {
      uint64_t ocho;
      std::memcpy(&ocho, s.data() + i, 8);
      if (ocho & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) ++j;
    if (j > i && !texto::es_utf8_valido(s.substr(i, j - i))) return false;
    i = j;
  }
  return true;
}

// One word line of a layer file.
struct Linea {
  std::string_view palabra;
  long cuenta;
  unsigned capa;  // which file, in reading order
};

// Appends the word lines of one layer file, in file order.
void lee_lineas(std::string_view bytes, const fs::path& ruta, unsigned capa, std::vector<Linea>& lineas) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!utf8_valido(bytes)) throw Error("la lista de palabras " + ficheros::texto_de(ruta.filename()) + " no es texto UTF-8");
  auto linea = [&](std::string_view l) {
    if (l.empty() || l[0] == '#' || linea_en_blanco(l)) return;
    size_t tab = l.find('\t');
    long n = 1;
    if (tab != std::string_view::npos) {
      std::string_view resto = l.substr(tab + 1);
      n = cuenta_de(resto.substr(0, resto.find('\t')));
    }
    lineas.push_back({l.substr(0, tab), n, capa});
  };
  // Lines end in LF, CR LF or a lone CR.
  const char* p = bytes.data();
  const char* fin = p + bytes.size();
  while (p < fin) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(fin - p)));
    std::string_view trozo(p, static_cast<size_t>((nl ? nl : fin) - p));
    for (size_t cr; (cr = trozo.find('\r')) != std::string_view::npos; trozo.remove_prefix(cr + 1))
      linea(trozo.substr(0, cr));
    linea(trozo);
    p = nl ? nl + 1 : fin;
  }
}

// The map of the lines: within one file the last line of a word wins, across files the counts
// add up. Loading is bound by cache misses, so the words go into the map in the order of its
// buckets (a stable counting sort by bucket): the bucket array and the new nodes are then
// walked in order, and the lines of one word meet, in file and line order, within their
// bucket's group.
Palabras funde(const std::vector<Linea>& lineas) {
  Palabras v;
  const size_t n = lineas.size();
  if (n == 0) return v;
  v.reserve(n);
  const size_t cubetas = v.bucket_count();
  std::vector<uint32_t> cubeta(n);
  std::vector<uint32_t> fin(cubetas + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    cubeta[i] = static_cast<uint32_t>(std::hash<std::string_view>{}(lineas[i].palabra) % cubetas);
    ++fin[cubeta[i] + 1];
  }
  for (size_t b = 0; b < cubetas; ++b) fin[b + 1] += fin[b];
  std::vector<Linea> ordenadas(n);
  for (size_t i = 0; i < n; ++i) ordenadas[fin[cubeta[i]]++] = lineas[i];  // fin[b]: end of bucket b
  struct Entrada {
    std::string_view palabra;
    long antes;   // sum of the earlier files
    long ultima;  // last count in the current file
    unsigned capa;
  };
  std::vector<Entrada> grupo;
  size_t k = 0;
  for (size_t b = 0; b < cubetas; ++b) {
    if (k == fin[b]) continue;
    grupo.clear();
    for (; k < fin[b]; ++k) {
      if (k + 16 < n) __builtin_prefetch(ordenadas[k + 16].palabra.data());
      const Linea& l = ordenadas[k];
      auto e = std::find_if(grupo.begin(), grupo.end(), [&](const Entrada& x) { return x.palabra == l.palabra; });
      if (e == grupo.end()) {
        grupo.push_back({l.palabra, 0, l.cuenta, l.capa});
      } else {
        if (e->capa != l.capa) e->antes = suma_acotada(e->antes, e->ultima);
        e->ultima = l.cuenta;
        e->capa = l.capa;
      }
    }
    for (const Entrada& e : grupo) v.try_emplace(std::string(e.palabra), suma_acotada(e.antes, e.ultima));
  }
  return v;
}

// One layer file's map, read from bytes.
Palabras lee_capa(std::string_view bytes, const fs::path& ruta) {
  std::vector<Linea> lineas;
  lineas.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  lee_lineas(bytes, ruta, 0, lineas);
  return funde(lineas);
}

// ---- Loading the layers through their compiled form ----

constexpr uint64_t CAPA_AUSENTE = 0x5155494C4C4F5241ull;  // stands for a missing layer in a fingerprint

struct Capa {
  std::shared_ptr<const Tabla> tabla;  // nothing: the layer file does not exist
  uint64_t huella = CAPA_AUSENTE;      // the checksum of its text
};

uint64_t huella_de(const std::vector<Capa>& abajo) {
  uint64_t h = 0x51564F43u;
  for (const Capa& c : abajo) h = suma_control(std::string_view(reinterpret_cast<const char*>(&h), 8)) ^ c.huella;
  return h;
}

// Entries of `t` that no layer of `abajo` holds.
uint64_t cuenta_nuevas(const Tabla& t, const std::vector<Capa>& abajo) {
  uint64_t nuevas = 0;
  t.recorre([&](std::string_view w, long) {
    for (const Capa& c : abajo)
      if (c.tabla && c.tabla->busca(w) >= 0) return;
    ++nuevas;
  });
  return nuevas;
}

std::shared_ptr<const Tabla> en_memoria(std::string bytes) {
  auto b = std::make_shared<const std::string>(std::move(bytes));
  return abre_tabla(b, *b, true);
}

// A compiled file in place; nothing when it is missing, unreadable or not sound. `entero`:
// its checksum is checked as well, which reads every byte of it.
std::shared_ptr<const Tabla> abre_compilado(const fs::path& ruta, bool entero) {
  try {
    auto p = mapeo::proyecta(ruta, entero);
    return p ? abre_tabla(p, p->bytes(), !entero) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The factory layer: its compiled form, made at build time, when it matches the list beside
// it; otherwise the list itself (the resource folder is never written). The compiled form is
// installed with the program, read-only like the program itself, so a load checks its
// header, format, length, table bounds and the size of its list, and only touches the pages
// that lookups need (every lookup stays within its bytes); the caches below, which this
// program writes, are checked whole.
Capa capa_fabrica() {
  const fs::path texto = ajustes::ruta_vocabulario_fabrica();
  std::optional<mapeo::Identidad> id = mapeo::identidad(texto);
  if (!id) return {};
  if (auto t = abre_compilado(ajustes::ruta_vocabulario_fabrica_compilada(), false);
      t && t->origen.texto_tamano == id->tamano)
    return {t, t->origen.texto_suma};
  auto p = mapeo::proyecta(texto);
  if (!p) return {};
  Origen o{p->largo, suma_control(p->bytes()), p->id, 0, 0};
  Palabras palabras = lee_capa(p->bytes(), texto);
  return {en_memoria(compila(palabras, o)), o.texto_suma};
}

// A layer of the data folder through its cache beside it, which is rebuilt (by a new file and
// a rename) when its text file was replaced or changed, or when it is not sound; what it adds
// to the layers below is counted again when those changed.
Capa carga_con_cache(const fs::path& texto, const std::vector<Capa>& abajo) {
  std::optional<mapeo::Identidad> id = mapeo::identidad(texto);
  if (!id) return {};
  const fs::path cache = fs::path(texto).replace_extension(".compilado");
  const uint64_t huella_abajo = huella_de(abajo);
  std::shared_ptr<const Tabla> t = abre_compilado(cache, true);
  std::optional<Origen> nuevo;  // set when the cache must be written again
  if (!t || !(t->origen.texto == *id)) {
    auto p = mapeo::proyecta(texto);
    if (!p) return {};
    Origen o{p->largo, suma_control(p->bytes()), p->id, 0, 0};
    if (t && t->origen.texto_tamano == o.texto_tamano && t->origen.texto_suma == o.texto_suma) {
      // The same text under another identity (copied back, touched): the table stands.
      o.abajo = t->origen.abajo;
      o.nuevas = t->origen.nuevas;
    } else {
      Palabras palabras = lee_capa(p->bytes(), texto);
      t = en_memoria(compila(palabras, o));
      o.abajo = ~huella_abajo;  // counted just below
    }
    nuevo = o;
  }
  if ((nuevo ? nuevo->abajo : t->origen.abajo) != huella_abajo) {
    if (!nuevo) nuevo = t->origen;
    nuevo->abajo = huella_abajo;
    nuevo->nuevas = cuenta_nuevas(*t, abajo);
  }
  if (nuevo) {
    std::string bytes = con_origen(*t, *nuevo);
    try {
      mapeo::reemplaza(cache, bytes);
    } catch (const std::exception&) {
      // A folder that cannot take the cache only costs the next load the same work.
    }
    t = en_memoria(std::move(bytes));
  }
  return {t, t->origen.texto_suma};
}

// The letter runs that learning keeps, lower-cased: lower-case only, one capital then lower
// case, or capitals only. Mixed shapes (a word glued to a capitalised one) are left out.
std::vector<std::string> _tokens(std::string_view txt) {
  std::vector<std::string> palabras;
  const std::u32string t = texto::a_u32(txt);
  for (const limpiar::Tramo& run : limpiar::letter_runs(t)) {
    std::u32string_view r = std::u32string_view(t).substr(run.inicio, run.size());
    bool bajas = std::all_of(r.begin() + 1, r.end(), texto::es_low);
    bool altas = std::all_of(r.begin(), r.end(), texto::es_up);
    if (!bajas && !altas) continue;
    palabras.push_back(texto::a_utf8(texto::minusculas(r)));
  }
  return palabras;
}

// The main part of a package (word/document.xml unless its relationships name another), or
// nothing when the file cannot be read as one.
std::optional<std::string> documento_principal(const fs::path& ruta) {
  try {
    return paquete::lee_entrada(ruta, paquete::parte_principal(ruta));
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> textos_t(const xml::Documento& doc) {
  std::vector<std::string> textos;
  for (xml::Nodo t : xml::descendientes(doc.raiz(), limpiar::q("t"))) textos.push_back(xml::texto(t));
  return textos;
}

}  // namespace

Vocabulario carga() {
  std::vector<Capa> capas;
  capas.push_back(capa_fabrica());
  capas.push_back(carga_con_cache(ajustes::ruta_vocabulario_descargado(), capas));
  capas.push_back(carga_con_cache(ajustes::ruta_vocabulario_aprendido(), capas));
  Vocabulario::Capas tablas;
  size_t tamano = 0;
  for (size_t i = 0; i < capas.size(); ++i) {
    if (!capas[i].tabla) continue;
    tamano += i == 0 ? capas[i].tabla->entradas : capas[i].tabla->origen.nuevas;
    tablas.push_back(capas[i].tabla);
  }
  return Vocabulario(std::move(tablas), tamano);
}

Vocabulario carga_fabrica() {
  Capa c = capa_fabrica();
  if (!c.tabla) return {};
  const size_t n = c.tabla->entradas;
  return Vocabulario({std::move(c.tabla)}, n);
}

std::string huella() {
  std::string h;
  for (const fs::path& ruta : {ajustes::ruta_vocabulario_fabrica(), ajustes::ruta_vocabulario_descargado(),
                               ajustes::ruta_vocabulario_aprendido()}) {
    // Every writer replaces a layer through a rename, so a rewrite changes the file's identity too.
    std::string f = ficheros::identidad(ruta);
    h += f.empty() ? std::string("-") : f;
    h += ';';
  }
  return h;
}

Palabras carga_vocabulario(const fs::path& ruta) {
  auto p = mapeo::proyecta(ruta);
  return p ? lee_capa(p->bytes(), ruta) : Palabras{};
}

void compila_fichero(const fs::path& texto, const fs::path& destino) {
  auto p = mapeo::proyecta(texto);
  if (!p) throw fs::filesystem_error("no existe", texto, std::make_error_code(std::errc::no_such_file_or_directory));
  Origen o{p->largo, suma_control(p->bytes()), {}, 0, 0};
  ficheros::escribe_atomico(destino, compila(lee_capa(p->bytes(), texto), o));
}

void guarda_vocabulario(const fs::path& ruta, const Palabras& v) {
  std::vector<const Palabras::value_type*> orden;
  orden.reserve(v.size());
  size_t largo = 0;
  for (const auto& e : v) {
    orden.push_back(&e);
    largo += e.first.size() + 24;
  }
  // Highest count first; equal counts by word in code-point order (byte order of UTF-8).
  std::sort(orden.begin(), orden.end(), [](auto* a, auto* b) {
    return a->second != b->second ? a->second > b->second : a->first < b->first;
  });
  std::string s;
  s.reserve(largo + 200);
  for (std::string_view cabecera : {"# Vocabulario del Quillora.", "# Una palabra por linea: palabra\tveces_vista",
                                    "# Se amplia con una carpeta de presupuestos corregidos: quillora-cli aprender CARPETA"}) {
    s += cabecera;
    s += ficheros::FIN_LINEA;
  }
  char cifras[24];
  for (const auto* e : orden) {
    s += e->first;
    s += '\t';
    s.append(cifras, std::to_chars(cifras, cifras + sizeof cifras, e->second).ptr);
    s += ficheros::FIN_LINEA;
  }
  ficheros::escribe_atomico(ruta, s);
}

Palabras vocab_de_docx(const std::vector<fs::path>& rutas) {
  Palabras cuentas;
  for (const fs::path& ruta : rutas) {
    std::optional<std::string> bytes = documento_principal(ruta);
    if (!bytes) continue;
    // A main part that is not XML stops the whole learning with the parser's message.
    xml::Documento doc = xml::Documento::de_bytes(*bytes, "word/document.xml");
    // One space between consecutive texts, so a word split over two w:t counts as two.
    std::string unido;
    bool primero = true;
    for (const std::string& t : textos_t(doc)) {
      if (!primero) unido += ' ';
      unido += t;
      primero = false;
    }
    for (std::string& w : _tokens(unido)) {
      long& n = cuentas[std::move(w)];
      n = suma_acotada(n, 1);
    }
  }
  return cuentas;
}

std::vector<fs::path> docx_de_carpeta(const fs::path& carpeta) {
  std::vector<std::string> nombres;
  for (const fs::directory_entry& e : fs::directory_iterator(carpeta)) nombres.push_back(ficheros::texto_de(e.path().filename()));
  std::sort(nombres.begin(), nombres.end());
  std::vector<fs::path> rutas;
  for (const std::string& n : nombres) {
    // Lower-casing cannot turn anything but ASCII letters into ".docx", so an ASCII comparison
    // decides, also for names that are not UTF-8. "~$" marks the word processor's lock files.
    std::string_view fin = n.size() >= 5 ? std::string_view(n).substr(n.size() - 5) : std::string_view();
    bool docx = fin.size() == 5 && std::equal(fin.begin(), fin.end(), ".docx", [](char a, char b) {
                  return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
                });
    if (docx && !texto::empieza(n, "~$")) rutas.push_back(carpeta / ficheros::ruta_de(n));
  }
  return rutas;
}

Json aprende(const fs::path& carpeta) {
  std::vector<fs::path> docx = docx_de_carpeta(carpeta);
  const size_t antes = carga().size();
  const fs::path ruta = ajustes::ruta_vocabulario_aprendido();
  Palabras aprendido = carga_vocabulario(ruta);
  for (const auto& [w, n] : vocab_de_docx(docx)) {
    long& c = aprendido[w];
    c = suma_acotada(c, n);
  }
  guarda_vocabulario(ruta, aprendido);
  const size_t despues = carga().size();
  return {{"documentos", docx.size()},
          {"palabras_nuevas", static_cast<long long>(despues) - static_cast<long long>(antes)},
          {"total", despues}};
}

std::vector<std::string> tokens_desconocidos(const fs::path& ruta, const Vocabulario& V, size_t maximo) {
  try {
    std::optional<std::string> bytes = documento_principal(ruta);
    if (!bytes) return {};
    return tokens_desconocidos(xml::Documento::de_bytes(*bytes, "word/document.xml"), V, maximo);
  } catch (...) {
    return {};
  }
}

std::vector<std::string> tokens_desconocidos(const xml::Documento& doc, const Vocabulario& V, size_t maximo) {
  try {
    std::map<std::string, long> cuentas;
    for (const std::string& s : textos_t(doc)) {
      if (texto::longitud(s) < LARGO_MINIMO_TEXTO) continue;
      const std::u32string t = texto::a_u32(s);
      const std::u32string_view tv = t;
      for (const limpiar::Tramo& run : limpiar::letter_runs(tv)) {
        if (limpiar::en_brands(tv.substr(run.inicio, run.size()))) continue;
        const std::vector<limpiar::Tramo> segmentos = limpiar::camel(tv, run);
        if (segmentos.size() < 2) continue;  // a single word is never reported
        for (const limpiar::Tramo& seg : segmentos) {
          if (seg.size() < SEGMENTO_MINIMO || seg.size() > SEGMENTO_MAXIMO) continue;
          std::u32string_view pieza = tv.substr(seg.inicio, seg.size());
          if (limpiar::en_brands(pieza)) continue;
          if (conocida(V, texto::a_utf8(texto::minusculas(pieza)))) continue;
          ++cuentas[texto::a_utf8(pieza)];
        }
      }
    }
    std::vector<std::pair<std::string, long>> orden(cuentas.begin(), cuentas.end());
    // Most frequent first; equal counts by the piece, in code-point order (already so in the map).
    std::stable_sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> piezas;
    for (size_t i = 0; i < orden.size() && i < maximo; ++i) piezas.push_back(std::move(orden[i].first));
    return piezas;
  } catch (...) {
    return {};
  }
}

}  // namespace nucleo::vocabulario
