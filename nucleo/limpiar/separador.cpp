// Glued-word splitter: where the quoting program lost a separator inside the technical sheet,
// and which one. Conservative on purpose: inside a letter run it cuts only next to a known word
// or in front of a protected trade name, after a figure only in front of capitals.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

namespace {

using texto::es_low;
using texto::es_up;

const std::unordered_set<std::u32string>& brands() {
  static const std::unordered_set<std::u32string> conjunto = [] {
    std::unordered_set<std::u32string> s;
    for (auto nombre : NOMBRES_COMERCIALES) s.insert(texto::minusculas(texto::a_u32(nombre)));
    return s;
  }();
  return conjunto;
}

// Never split off after a figure: they are part of a model name ("4Plus").
const std::unordered_set<std::u32string> NOSPLIT_AFTER_CODE{U"lte", U"pro", U"plus", U"ready", U"plusmas"};

const patron::Patron& cifra_unidad() {
  static const patron::Patron p("\\d[\\d.,/]*\\s?[A-Za-z]{0,3}$");
  return p;
}
const patron::Patron& codigo_producto() {
  static const patron::Patron p("[A-ZÁÉÍÓÚÑ]\\d+\\s?$");
  return p;
}
// What follows a capitals segment that makes it a heading: a colon, or more capitals.
const patron::Patron& sigue_encabezado() {
  static const patron::Patron p("\\s*:|\\s+[A-ZÁÉÍÓÚÜÏÑÇ]{2}");
  return p;
}

constexpr size_t VENTANA_CIFRA = 12;
constexpr size_t MIRA_TRAS_LIMITE = 45;
constexpr size_t MIRA_TRAS_CIFRA = 40;
constexpr size_t MINIMO_REPARAR = 40;

bool conocida_u32(std::u32string_view s, const Vocabulario& V) {
  return conocida(V, texto::a_utf8(texto::minusculas(s)));
}

bool palabra_capitalizada(std::u32string_view txt, const Tramo& s) {
  return !s.mayusculas && es_up(txt[s.inicio]);
}

bool sigue_cabecera(std::u32string_view txt, size_t pos, size_t limite) {
  return sigue_encabezado().en(txt.substr(pos, limite), 0).has_value();
}

}  // namespace

std::vector<Tramo> letter_runs(std::u32string_view txt) {
  std::vector<Tramo> runs;
  for (size_t i = 0; i < txt.size();) {
    if (!texto::es_letra(txt[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < txt.size() && texto::es_letra(txt[j])) ++j;
    runs.push_back({i, j, false});
    i = j;
  }
  return runs;
}

std::vector<Tramo> camel(std::u32string_view txt, const Tramo& run) {
  std::vector<Tramo> segs;
  for (size_t i = run.inicio; i < run.fin;) {
    // The longest stretch of capitals not followed by a lower-case letter.
    size_t j = i;
    while (j < run.fin && es_up(txt[j])) ++j;
    size_t k = (j < run.fin && es_low(txt[j])) ? j - i - (j > i ? 1 : 0) : j - i;
    if (k > 0) {
      segs.push_back({i, i + k, true});
      i += k;
      continue;
    }
    // Otherwise one optional capital and the lower-case letters after it.
    size_t f = i;
    if (es_up(txt[f])) ++f;
    while (f < run.fin && es_low(txt[f])) ++f;
    segs.push_back({i, f, false});
    i = f;
  }
  return segs;
}

bool en_brands(std::u32string_view t) { return brands().count(texto::minusculas(t)) > 0; }

std::vector<PuntoCorte> split_points(std::u32string_view txt, const Vocabulario& V) {
  std::vector<PuntoCorte> puntos;
  for (const Tramo& run : letter_runs(txt)) {
    if (en_brands(txt.substr(run.inicio, run.size()))) continue;
    const std::vector<Tramo> segs = camel(txt, run);
    const size_t n = segs.size();
    auto texto_de = [&](const Tramo& s) { return txt.substr(s.inicio, s.size()); };
    auto resto_es_marca = [&](size_t k) { return en_brands(txt.substr(segs[k].inicio, run.fin - segs[k].inicio)); };
    auto palabra_conocida = [&](const Tramo& s) { return s.size() >= 4 && conocida_u32(texto_de(s), V); };

    std::map<size_t, const char*> tipos;  // this run's points, by position

    // Boundary rule: between neighbouring segments.
    for (size_t k = 0; k + 1 < n; ++k) {
      const Tramo& L = segs[k];
      const Tramo& R = segs[k + 1];
      const size_t P = R.inicio;
      if (en_brands(txt.substr(L.inicio, R.fin - L.inicio))) continue;
      const char* tipo = nullptr;
      if (L.mayusculas && L.size() >= 3) {
        if (resto_es_marca(k + 1))
          tipo = "space";
        else if (palabra_conocida(R))
          tipo = "break";
      } else if (palabra_conocida(L)) {
        if (resto_es_marca(k + 1))
          tipo = "space";
        else if (palabra_conocida(R))
          tipo = (R.mayusculas && sigue_cabecera(txt, R.fin, MIRA_TRAS_LIMITE)) ? "break2" : "space";
      }
      if (tipo) tipos.emplace(P, tipo);  // keeps a kind already recorded
    }

    // Figure-and-unit rule: a figure, maybe its unit, then the segment.
    for (size_t k = 0; k < n; ++k) {
      const Tramo& S = segs[k];
      const size_t Q = S.inicio;
      const size_t desde = Q > VENTANA_CIFRA ? Q - VENTANA_CIFRA : 0;
      const std::u32string_view W = txt.substr(desde, Q - desde);
      if (std::none_of(W.begin(), W.end(), texto::es_digito)) continue;  // no figure, no match
      if (!cifra_unidad().alguna(W) || codigo_producto().alguna(W)) continue;
      const std::u32string bajo = texto::minusculas(texto_de(S));
      if (brands().count(bajo) || NOSPLIT_AFTER_CODE.count(bajo)) continue;
      const char* tipo = nullptr;
      // Capitals right after a figure and a space begin with the figure's own unit: in
      // "150 CVTRANSMISIÓN:" a cut before "CV" would part the unit from its figure, and the
      // headings step takes the acronym off the heading there anyway.
      const bool unidad_en_mayusculas = S.mayusculas && texto::es_espacio(txt[Q - 1]);
      if (S.mayusculas && S.size() >= 3 && !unidad_en_mayusculas &&
          (S.size() >= 5 || sigue_cabecera(txt, S.fin, MIRA_TRAS_CIFRA)))
        tipo = "break2";
      else if (palabra_capitalizada(txt, S) && S.size() >= 4)
        tipo = "break";
      if (tipo) tipos[Q] = tipo;  // replaces the boundary rule's kind
    }

    for (const auto& [pos, tipo] : tipos) puntos.push_back({pos, tipo});
  }
  return puntos;
}

std::optional<std::vector<Pieza>> repair_run_text(Nodo t_el, const Vocabulario& V, Contadores& stats) {
  const std::u32string s = texto::a_u32(xml::texto(t_el));
  if (s.size() < MINIMO_REPARAR) return std::nullopt;
  const std::vector<PuntoCorte> puntos = split_points(s, V);
  if (puntos.empty()) return std::nullopt;
  std::vector<Pieza> piezas;
  size_t previo = 0;
  for (const PuntoCorte& p : puntos) {
    piezas.push_back({texto::a_utf8(std::u32string_view(s).substr(previo, p.pos - previo)), p.tipo});
    stats["sep_" + p.tipo] += 1;
    previo = p.pos;
  }
  piezas.push_back({texto::a_utf8(std::u32string_view(s).substr(previo)), std::nullopt});
  return piezas;
}

}  // namespace nucleo::limpiar
