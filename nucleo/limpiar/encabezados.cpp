// Capitals headings of the technical sheet: found in a paragraph's text, then put in bold and,
// when text precedes them, after a blank line.
#include <algorithm>
#include <unordered_set>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

namespace {

// PAL: a capital, then capitals or ASCII digits. CAB: words joined by spaces, commas and
// slashes, not preceded by a capital or a digit, then whitespace and an optional colon.
#define PAL "[A-ZÁÉÍÓÚÜÏÑÇ][A-ZÁÉÍÓÚÜÏÑÇ0-9]*"
const patron::Patron& cab() {
  static const patron::Patron p("(?<![A-ZÁÉÍÓÚÜÏÑÇ0-9])" PAL "(?:[ ,/]+" PAL ")*\\s*:?");
  return p;
}
#undef PAL

// Acronyms and short words in capitals that are not headings by themselves.
const std::vector<std::u32string>& siglas() {
  static const std::vector<std::u32string> lista = [] {
    std::vector<std::u32string> v;
    for (const char* s :
         {"ABS",   "ADVISOR", "AL",     "ALLIANCE", "AM",     "AMS",      "ARM",     "AU",         "BRIDGESTONE",
          "BV",    "CE",      "CHO",    "COMO",     "CON",    "CONTINENTAL", "CV",   "DAB",        "DEF",
          "DIN",   "DPF",     "EBS",    "EGR",      "EPA",    "ES",       "ESTA",    "ESTE",       "EU",
          "EVT",   "FIRESTONE", "FM",   "FT",       "FT4",    "G5",       "GOODYEAR", "GPS",       "GRAMMER",
          "HD",    "HMS",     "HP",     "HPS",      "ILS",    "IMP",      "IPM",     "ISO",        "ISOBUS",
          "IVA",   "IVT",     "KW",     "LED",      "LTE",    "MAS",      "MENOS",   "MICHELIN",   "MITAS",
          "MSG",   "MTG",     "NOKIAN", "NOTA",     "NZ",     "PARA",     "PRO",     "PS",         "PSS",
          "PTO",   "PVS",     "RDS",    "ROPS",     "RTK",    "SAE",      "SCR",     "SF1",        "SFT",
          "SIN",   "SST",     "TANTO",  "TDF",      "TDM",    "TECU",     "TIA",     "TLS",        "TODOS",
          "TRELLEBORG", "UE", "US",     "USB",      "VF",     "VMD",      "VREDESTEIN"})
      v.push_back(texto::a_u32(s));
    v.push_back(texto::a_u32(SIGLA_COMERCIAL));
    // Longest first, for the acronym glued in front of a word.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return v;
  }();
  return lista;
}

bool es_sigla(std::u32string_view w) {
  const auto& s = siglas();
  return std::find(s.begin(), s.end(), w) != s.end();
}

const std::unordered_set<std::u32string> CONECTORES{U"A",  U"E",  U"O",   U"U",   U"Y",   U"DE",  U"EL",
                                                    U"EN", U"LA", U"CON", U"DEL", U"POR", U"PARA"};

bool es_conector(std::u32string_view w) { return CONECTORES.count(std::u32string(w)) > 0; }

bool separa_palabras(char32_t c) { return c == U' ' || c == U',' || c == U'/'; }

bool tiene_digito(std::u32string_view w) {
  return std::any_of(w.begin(), w.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

bool conocida_u32(const Vocabulario& V, std::u32string_view w) {
  return conocida(V, texto::a_utf8(texto::minusculas(w)));
}

struct Palabra {
  size_t inicio;
  size_t fin;
};

// The heading inside one match of CAB, if there is one.
std::optional<std::pair<size_t, size_t>> encabezado_de(std::u32string_view txt, const patron::Coincidencia& m,
                                                        const Vocabulario* V) {
  // The words: the match without its trailing whitespace, colon and whitespace again.
  size_t fin = m.fin;
  while (fin > m.inicio && texto::es_espacio(txt[fin - 1])) --fin;
  const bool dos_puntos = fin > m.inicio && txt[fin - 1] == U':';
  if (dos_puntos) --fin;
  while (fin > m.inicio && texto::es_espacio(txt[fin - 1])) --fin;
  std::vector<Palabra> pal;
  for (size_t i = m.inicio; i < fin;) {
    if (separa_palabras(txt[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < fin && !separa_palabras(txt[j])) ++j;
    pal.push_back({i, j});
    i = j;
  }
  if (pal.empty()) return std::nullopt;
  auto texto_de = [&](const Palabra& p) { return txt.substr(p.inicio, p.fin - p.inicio); };

  // An acronym glued in front of the first word. A known word is never cut, nor is a word whose
  // remainder would not be one: ALIMENTACIÓN, PARACHOQUES and CONDICIONES are not acronyms.
  const std::u32string_view primera = texto_de(pal[0]);
  for (const std::u32string& s : siglas()) {
    if (primera.size() < s.size() + 5 || !texto::empieza(primera, s)) continue;
    if (V && (conocida_u32(*V, primera) || !conocida_u32(*V, primera.substr(s.size())))) break;
    pal[0].inicio += s.size();
    break;
  }

  while (pal.size() >= 2 && es_sigla(texto_de(pal[0]))) pal.erase(pal.begin());
  while (!pal.empty() && es_conector(texto_de(pal.back()))) pal.pop_back();
  if (pal.empty()) return std::nullopt;
  const size_t inicio = pal[0].inicio;

  std::vector<std::u32string_view> reales;
  for (const Palabra& p : pal)
    if (!es_conector(texto_de(p))) reales.push_back(texto_de(p));

  if (reales.size() == 1) {
    const std::u32string_view w = reales[0];
    if (es_sigla(w) || w.size() < 5 || tiene_digito(w)) return std::nullopt;
    if (!dos_puntos) {
      size_t linea = inicio;
      while (linea > 0 && txt[linea - 1] != U'\n') --linea;
      for (size_t i = linea; i < inicio; ++i)
        if (!texto::es_espacio(txt[i])) return std::nullopt;
    }
  } else {
    const bool debiles = std::all_of(reales.begin(), reales.end(),
                                     [](std::u32string_view w) { return es_sigla(w) || w.size() <= 3; });
    size_t letras = 0;
    for (auto w : reales) letras += w.size();
    if (debiles || letras < 7 || std::any_of(reales.begin(), reales.end(), tiene_digito)) return std::nullopt;
  }

  size_t final = pal.back().fin;
  size_t i = final;
  while (i < txt.size() && txt[i] == U' ') ++i;
  if (i < txt.size() && txt[i] == U':') final = i + 1;
  return std::pair{inicio, final};
}

// Deep copy of a run's properties (or new empty ones), with bold added at its schema place.
Nodo clona_rpr(Nodo contexto, Nodo rpr, bool negrita = false) {
  Nodo copia = rpr ? xml::copia(rpr) : xml::crea(contexto, q("rPr"));
  if (negrita && !xml::hijo(copia, q("b"))) {
    inserta_en_orden(copia, xml::crea(contexto, q("b")));
    inserta_en_orden(copia, xml::crea(contexto, q("bCs")));
  }
  return copia;
}

enum class Clase { texto, salto, tab };

struct Item {
  Clase clase;
  std::u32string texto;
  Nodo rpr;
  size_t desde = 0;  // offset in the paragraph text
  bool negrita = false;
  size_t size() const { return clase == Clase::texto ? texto.size() : 1; }
};

char32_t como_caracter(const Item& it) { return it.clase == Clase::salto ? U'\n' : U'\t'; }

}  // namespace

std::vector<std::pair<size_t, size_t>> encabezados(std::u32string_view txt, const Vocabulario* V) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (const patron::Coincidencia& m : cab().todas(txt))
    if (auto s = encabezado_de(txt, m, V)) spans.push_back(*s);
  return spans;
}

void formatea_encabezados(Nodo p, Contadores& st, const Vocabulario* V) {
  if (xml::contiene(p, q("drawing")) || xml::contiene(p, q("pict"))) return;

  const std::vector<Nodo> runs = xml::hijos(p, q("r"));
  std::vector<Item> items;
  std::u32string texto_p;
  for (Nodo r : runs) {
    Nodo rpr = xml::hijo(r, q("rPr"));
    for (Nodo h : xml::hijos(r)) {
      Item it{Clase::texto, {}, rpr, texto_p.size()};
      if (xml::es(h, q("t")))
        it.texto = texto::a_u32(xml::texto(h));
      else if (xml::es(h, q("br")))
        it.clase = Clase::salto;
      else if (xml::es(h, q("tab")))
        it.clase = Clase::tab;
      else
        continue;
      if (it.clase == Clase::texto)
        texto_p += it.texto;
      else
        texto_p += como_caracter(it);
      items.push_back(std::move(it));
    }
  }
  if (items.empty()) return;
  const auto spans = encabezados(texto_p, V);
  if (spans.empty()) return;

  std::vector<size_t> cortes;
  std::vector<size_t> inicios;
  for (auto [a, b] : spans) {
    cortes.push_back(a);
    cortes.push_back(b);
    inicios.push_back(a);
  }
  std::sort(cortes.begin(), cortes.end());

  // Text items cut at every span start and end that falls strictly inside them.
  std::vector<Item> trozos;
  for (const Item& it : items) {
    if (it.clase != Clase::texto || it.texto.empty()) {
      trozos.push_back(it);
      continue;
    }
    size_t desde = it.desde;
    const size_t hasta = it.desde + it.texto.size();
    for (size_t c : cortes) {
      if (c <= desde || c >= hasta) continue;
      trozos.push_back({Clase::texto, it.texto.substr(desde - it.desde, c - desde), it.rpr, desde});
      desde = c;
    }
    trozos.push_back({Clase::texto, it.texto.substr(desde - it.desde), it.rpr, desde});
  }

  std::vector<Item> salida;
  std::u32string antes;
  for (Item& it : trozos) {
    if (it.clase == Clase::texto && std::binary_search(inicios.begin(), inicios.end(), it.desde)) {
      if (!texto::recorta(antes).empty()) {
        size_t n = 0;
        while (n < antes.size() && antes[antes.size() - 1 - n] == U'\n') ++n;
        for (size_t k = n; k < 2; ++k) {
          salida.push_back({Clase::salto, {}, it.rpr, 0});
          antes += U'\n';
          st["salto_antes_encabezado"] += 1;
        }
      }
      it.negrita = true;
      st["encabezado_negrita"] += 1;
    }
    if (it.clase == Clase::texto)
      antes += it.texto;
    else
      antes += como_caracter(it);
    salida.push_back(std::move(it));
  }

  // One new run per item, where the first direct run stood.
  for (const Item& it : salida) {
    Nodo r = xml::crea(p, q("r"));
    // Properties only when the copy would hold something.
    if (it.negrita || (it.rpr && !xml::hijos(it.rpr).empty())) xml::anade_hijo(r, clona_rpr(p, it.rpr, it.negrita));
    if (it.clase == Clase::salto) {
      xml::anade_hijo(r, xml::crea(p, q("br")));
    } else if (it.clase == Clase::tab) {
      xml::anade_hijo(r, xml::crea(p, q("tab")));
    } else {
      Nodo t = xml::crea(p, q("t"));
      xml::anade_hijo(r, t);
      set_text(t, texto::a_utf8(it.texto));
    }
    xml::inserta_antes(runs.front(), r);
  }
  for (Nodo r : runs) drop(r);
}

}  // namespace nucleo::limpiar
