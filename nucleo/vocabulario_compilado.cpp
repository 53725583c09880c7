/*
 * Turns a word list into one block of bytes and answers lookups straight from that block. compila
 * lays out header, tags, offsets and pool, and sella closes it with length and checksum;
 * abre_tabla checks such a block and wraps it, uncopied, in a Tabla that busca and recorre read.
 * Vocabulario stacks tables as layers and adds their counts. Writer and reader share dispersa,
 * primera and etiqueta, so changing one of them calls for a new FORMATO, or lookups in blocks
 * already written would miss.
 */
#include "nucleo/vocabulario_compilado.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/mezcla.hpp"

namespace nucleo::vocabulario {

static_assert(std::endian::native == std::endian::little, "the compiled vocabulary is little-endian");

namespace {

constexpr char MAGIA[4] = {'Q', 'V', 'O', 'C'};
constexpr size_t CUBIERTO_DESDE = 16;  // the checksum covers every byte after magic, version and itself

// Copied to and from the bytes with memcpy, so the order and width of the members are the file
// format. Each one falls on its natural alignment, which leaves no padding.
struct Cabecera {
  char magia[4];
  uint32_t formato;
  uint64_t suma;
  uint64_t largo;
  uint64_t texto_tamano, texto_suma;
  uint64_t texto_dispositivo, texto_nodo, texto_bytes, texto_tiempo;
  uint64_t entradas, ranuras, pool;
  uint64_t abajo, nuevas;
};
constexpr size_t CABECERA = sizeof(Cabecera);
static_assert(CABECERA == 112);
// Slots: one tag byte each (0: empty), then, 4-aligned, one 4-byte pool offset each. A probe
// reads tags only, usually within one cache line, until a tag matches or a slot is empty.
uint64_t largo_etiquetas(uint64_t ranuras) { return (ranuras + 3) / 4 * 4; }
uint64_t largo_ranuras(uint64_t ranuras) { return largo_etiquetas(ranuras) + 4 * ranuras; }
// Gives 1 to 255, since 0 marks an empty slot: top bytes 0 and 255 both become 1. It uses the high
// bits and primera the low 32, so keys that meet in one slot still tend to differ in tag.
unsigned char etiqueta(uint64_t h) { return static_cast<unsigned char>(1 + (h >> 56) % 255); }

using dispersion::carga64;
using dispersion::mezcla;

// The hash of a key: 8 bytes at a time, which is what keeps lookups cheap.
uint64_t dispersa(std::string_view s) {
  constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * K;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    h = (h ^ carga64(s.data() + i)) * K;
    h ^= h >> 29;
  }
  if (i < s.size()) {
    uint64_t v = 0;
    // The last 1 to 7 bytes are padded with zeros; the length mixed in at the start is what sets
    // "a" apart from "a" followed by a zero byte.
    std::memcpy(&v, s.data() + i, s.size() - i);
    h = (h ^ v) * K;
  }
  return mezcla(h);
}

// Scales the low 32 bits of the hash to 0..ranuras-1 without a division: 0x80000000 with 10 slots
// gives 5.
uint64_t primera(uint64_t h, uint64_t ranuras) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(h & 0xffffffffu) * ranuras) >> 32);
}

// Lowest seven bits first, the high bit meaning that more follow: 300 is written as 0xAC 0x02.
void pon_varint(std::string& s, uint64_t v) {
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
}

// Reads a varint at `p` within [p, fin); false when it runs past the end or past 64 bits.
bool lee_varint(const unsigned char*& p, const unsigned char* fin, uint64_t& v) {
  v = 0;
  for (int desplaza = 0; desplaza < 64; desplaza += 7) {
    if (p == fin) return false;
    unsigned char b = *p++;
    v |= static_cast<uint64_t>(b & 0x7f) << desplaza;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The entry at pool offset `o`: key and count. False when the bytes do not hold one.
bool entrada(const Tabla& t, uint64_t o, std::string_view& clave, long& cuenta) {
  const auto* pool = reinterpret_cast<const unsigned char*>(t.bytes.data()) + CABECERA + largo_ranuras(t.ranuras);
  const auto* fin = reinterpret_cast<const unsigned char*>(t.bytes.data()) + t.bytes.size();
  if (o >= static_cast<uint64_t>(fin - pool)) return false;
  const unsigned char* p = pool + o;
  uint64_t largo, n;
  // The length is compared with the bytes left rather than added to the pointer, so a huge one
  // cannot wrap past the end.
  if (!lee_varint(p, fin, largo) || largo > static_cast<uint64_t>(fin - p)) return false;
  clave = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(largo));
  p += largo;
  if (!lee_varint(p, fin, n)) return false;
  cuenta = n > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(n);
  return true;
}

unsigned char etiqueta_de(const Tabla& t, uint64_t i) {
  return static_cast<unsigned char>(t.bytes[CABECERA + i]);
}

uint32_t desplazamiento_de(const Tabla& t, uint64_t i) {
  uint32_t d;
  std::memcpy(&d, t.bytes.data() + CABECERA + largo_etiquetas(t.ranuras) + 4 * i, 4);
  return d;
}

void escribe_origen(Cabecera& c, const Origen& o) {
  c.texto_tamano = o.texto_tamano;
  c.texto_suma = o.texto_suma;
  c.texto_dispositivo = o.texto.dispositivo;
  c.texto_nodo = o.texto.nodo;
  c.texto_bytes = o.texto.tamano;
  c.texto_tiempo = o.texto.tiempo;
  c.abajo = o.abajo;
  c.nuevas = o.nuevas;
}

// The length goes in first because it lies in the range the checksum covers; the checksum lies
// before that range, so storing it last does not change what it covers. Any later edit of the
// bytes needs another call.
void sella(std::string& s) {
  Cabecera c;
  std::memcpy(&c, s.data(), CABECERA);
  c.largo = s.size();
  std::memcpy(s.data(), &c, CABECERA);
  c.suma = suma_control(std::string_view(s).substr(CUBIERTO_DESDE));
  std::memcpy(s.data(), &c, CABECERA);
}

}  // namespace

std::string compila(const Palabras& palabras, const Origen& origen) {
  // Sorted keys give the same bytes for the same list, whatever the map's order.
  std::vector<const Palabras::value_type*> orden;
  orden.reserve(palabras.size());
  size_t largo_pool = 0;
  for (const auto& e : palabras) {
    orden.push_back(&e);
    largo_pool += e.first.size() + 12;
  }
  std::sort(orden.begin(), orden.end(), [](auto* a, auto* b) { return a->first < b->first; });

  const uint64_t n = palabras.size();
  // Six words give 9 slots, and an empty list gives 1, which stays empty.
  const uint64_t ranuras = n + n / 3 + 1;  // at least one empty slot ends every probe
  std::string pool;
  pool.reserve(largo_pool);
  std::string etiquetas(largo_etiquetas(ranuras), '\0');
  std::vector<uint32_t> desplazamientos(ranuras, 0);
  for (const auto* e : orden) {
    // Offsets are stored plus one in 32 bits, with 0 left for none, so the start of each entry has
    // to stay below this limit.
    if (pool.size() >= 0xFFFFFFFEull) throw Error("la lista de palabras es demasiado grande");
    const uint64_t h = dispersa(e->first);
    uint64_t i = primera(h, ranuras);
    while (etiquetas[i] != 0) i = i + 1 == ranuras ? 0 : i + 1;
    etiquetas[i] = static_cast<char>(etiqueta(h));
    desplazamientos[i] = static_cast<uint32_t>(pool.size() + 1);
    pon_varint(pool, e->first.size());
    pool += e->first;
    // A negative count would turn into a huge unsigned one, so it is stored as 0.
    pon_varint(pool, static_cast<uint64_t>(std::max(e->second, 0L)));
  }

  Cabecera c{};
  std::memcpy(c.magia, MAGIA, 4);
  c.formato = FORMATO;
  c.entradas = n;
  c.ranuras = ranuras;
  c.pool = pool.size();
  escribe_origen(c, origen);
  std::string s(CABECERA, '\0');
  std::memcpy(s.data(), &c, CABECERA);
  s += etiquetas;
  s.append(reinterpret_cast<const char*>(desplazamientos.data()), 4 * ranuras);
  s += pool;
  sella(s);
  return s;
}

// Copies the bytes and replaces only the origin fields, so slots and pool need no rehash; the
// header changed, hence the new seal.
std::string con_origen(const Tabla& t, const Origen& origen) {
  std::string s(t.bytes);
  Cabecera c;
  std::memcpy(&c, s.data(), CABECERA);
  escribe_origen(c, origen);
  std::memcpy(s.data(), &c, CABECERA);
  sella(s);
  return s;
}

std::shared_ptr<const Tabla> abre_tabla(std::shared_ptr<const void> dueno, std::string_view bytes, bool confiada) {
  if (bytes.size() < CABECERA) return nullptr;
  Cabecera c;
  std::memcpy(&c, bytes.data(), CABECERA);
  if (std::memcmp(c.magia, MAGIA, 4) != 0 || c.formato != FORMATO || c.largo != bytes.size()) return nullptr;
  const uint64_t espacio = bytes.size() - CABECERA;
  // A slot takes at least 5 bytes, so the division bounds the count before largo_ranuras
  // multiplies it.
  if (c.ranuras == 0 || c.ranuras > espacio / 5 || c.entradas >= c.ranuras ||
      c.pool != espacio - largo_ranuras(c.ranuras))
    return nullptr;
  if (!confiada && suma_control(bytes.substr(CUBIERTO_DESDE)) != c.suma) return nullptr;
  auto t = std::make_shared<Tabla>();
  t->dueno = std::move(dueno);
  t->bytes = bytes;
  t->entradas = c.entradas;
  t->ranuras = c.ranuras;
  t->origen = {c.texto_tamano, c.texto_suma, {c.texto_dispositivo, c.texto_nodo, c.texto_bytes, c.texto_tiempo},
               c.abajo, c.nuevas};
  return t;
}

long Tabla::busca(std::string_view palabra) const {
  const uint64_t h = dispersa(palabra);
  const unsigned char buscada = etiqueta(h);
  uint64_t i = primera(h, ranuras);
  // Bounded by the number of slots, so even a table without an empty slot ends.
  for (uint64_t vistas = 0; vistas < ranuras; ++vistas) {
    const unsigned char e = etiqueta_de(*this, i);
    // compila would have put the word in this slot at the latest, so an empty one proves it
    // absent.
    if (e == 0) return -1;
    if (e == buscada) {
      std::string_view clave;
      long cuenta;
      const uint32_t d = desplazamiento_de(*this, i);
      if (d != 0 && entrada(*this, d - 1u, clave, cuenta) && clave == palabra) return cuenta;
    }
    i = i + 1 == ranuras ? 0 : i + 1;
  }
  return -1;
}

// The key handed to `f` points into the table's bytes and has to be copied to outlive them.
void Tabla::recorre(const std::function<void(std::string_view, long)>& f) const {
  for (uint64_t i = 0; i < ranuras; ++i) {
    if (etiqueta_de(*this, i) == 0) continue;
    const uint32_t d = desplazamiento_de(*this, i);
    std::string_view clave;
    long cuenta;
    if (d != 0 && entrada(*this, d - 1u, clave, cuenta)) f(clave, cuenta);
  }
}

}  // namespace nucleo::vocabulario

namespace nucleo {

namespace {
// Needs b >= 0, or the subtraction itself overflows; cuenta skips the -1 of a miss, and entrada
// yields no negative count.
long suma_acotada(long a, long b) { return a > LONG_MAX - b ? LONG_MAX : a + b; }
}  // namespace

Vocabulario::Vocabulario(const Palabras& palabras)
    : tamano_(palabras.size()) {
  // The shared string is both the owner and the bytes viewed, so the view lasts as long as the
  // layer. The checksum is skipped because the bytes were made here.
  auto bytes = std::make_shared<const std::string>(vocabulario::compila(palabras, {}));
  capas_.push_back(vocabulario::abre_tabla(bytes, *bytes, true));
}

long Vocabulario::cuenta(std::string_view palabra) const {
  long total = 0;
  for (const auto& c : capas_) {
    long n = c->busca(palabra);
    if (n > 0) total = suma_acotada(total, n);
  }
  return total;
}

Palabras Vocabulario::entradas() const {
  Palabras p;
  p.reserve(tamano_);
  for (const auto& c : capas_)
    c->recorre([&](std::string_view w, long n) {
      long& t = p[std::string(w)];
      t = suma_acotada(t, n);
    });
  return p;
}

}  // namespace nucleo
