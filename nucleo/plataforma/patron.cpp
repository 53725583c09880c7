// Compiles a regular expression once and runs it over UTF-32 text, so the offsets in a result
// count code points, not bytes. The constructor leaves the compiled code in `codigo_`, which the
// searches only read and the destructor frees. The public searches all go through `ejecuta` and
// differ in the anchoring options and the start they give it. The width must be defined before
// pcre2.h is included, as it selects the 32-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 32
#include "nucleo/plataforma/patron.hpp"

#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "nucleo/plataforma/texto.hpp"

namespace nucleo::patron {

namespace {

pcre2_code* codigo(void* p) { return static_cast<pcre2_code*>(p); }

struct LiberaDatos {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

Patron::Patron(std::string_view patron) {
  std::u32string p = texto::a_u32(patron);
  int err = 0;
  PCRE2_SIZE pos = 0;
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), PCRE2_UTF | PCRE2_UCP, &err,
                                &pos, nullptr);
  if (c == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, 256);
    std::u32string msg;
    for (PCRE2_UCHAR* q = buf; *q; ++q) msg.push_back(static_cast<char32_t>(*q));
    throw std::logic_error("patrón no válido en " + std::to_string(pos) + ": " + texto::a_utf8(msg));
  }
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // without JIT the interpreter still works
  codigo_ = c;
}

Patron::~Patron() { pcre2_code_free(codigo(codigo_)); }

// The whole text is passed along with `desde`, so a lookbehind sees what precedes the start and
// `^` does not match there merely because the search begins there.
std::optional<Coincidencia> Patron::ejecuta(std::u32string_view texto, size_t desde, unsigned opciones) const {
  if (desde > texto.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, LiberaDatos> datos(pcre2_match_data_create_from_pattern(codigo(codigo_), nullptr));
  // Texts come from valid UTF-8, so the subject never needs checking again.
  int rc = pcre2_match(codigo(codigo_), reinterpret_cast<PCRE2_SPTR>(texto.data()), texto.size(), desde,
                       opciones | PCRE2_NO_UTF_CHECK, datos.get(), nullptr);
  // A matching error, such as a limit reached, ends here too and looks like no match.
  if (rc < 0) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(datos.get());
  uint32_t pares = pcre2_get_ovector_count(datos.get());
  Coincidencia m;
  m.inicio = ov[0];
  m.fin = ov[1];
  // A group that took no part keeps its place as an npos pair, so group g is always at `grupos[g -
  // 1]`.
  for (uint32_t g = 1; g < pares; ++g) {
    if (ov[2 * g] == PCRE2_UNSET)
      m.grupos.emplace_back(std::u32string::npos, std::u32string::npos);
    else
      m.grupos.emplace_back(ov[2 * g], ov[2 * g + 1]);
  }
  return m;
}

std::optional<Coincidencia> Patron::busca(std::u32string_view texto, size_t desde) const {
  return ejecuta(texto, desde, 0);
}

std::optional<Coincidencia> Patron::en(std::u32string_view texto, size_t pos) const {
  return ejecuta(texto, pos, PCRE2_ANCHORED);
}

// Anchoring the end makes the matcher backtrack for a full match: `a|ab` accepts "ab", though a
// plain search stops at "a".
bool Patron::entero(std::u32string_view texto) const {
  auto m = ejecuta(texto, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m.has_value();
}

std::vector<Coincidencia> Patron::todas(std::u32string_view texto) const {
  std::vector<Coincidencia> res;
  size_t desde = 0;
  while (desde <= texto.size()) {
    auto m = ejecuta(texto, desde, 0);
    if (!m) break;
    // An empty match moves on by one, or the loop would never end: `a*` on "baa" gives 0-0, 1-3
    // and 3-3, then `desde` is 4 and passes the size.
    desde = m->fin > m->inicio ? m->fin : m->fin + 1;
    res.push_back(std::move(*m));
  }
  return res;
}

}  // namespace nucleo::patron
