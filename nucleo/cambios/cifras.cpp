#include "nucleo/cambios/cifras.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "nucleo/plataforma/texto.hpp"

namespace nucleo::cambios {

namespace {

bool digito(char32_t c) { return texto::es_digito(c); }
bool letra(char32_t c) {
  return texto::es_letra(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'µ' || c == U'Ω';
}
bool alfanumerico(char32_t c) { return letra(c) || digito(c); }
// The spaces that group thousands: plain, no-break, narrow no-break, thin.
bool espacio(char32_t c) { return c == U' ' || c == U'\u00a0' || c == U'\u202f' || c == U'\u2009'; }
bool marca_decimal(char32_t c) { return c == U'.' || c == U',' || c == U'\'' || c == U'\u2019'; }
bool signo(char32_t c) { return c == U'-' || c == U'\u2212' || c == U'+'; }
bool moneda(char32_t c) { return c == U'€' || c == U'$' || c == U'£' || c == U'¥'; }

// Units written after a number in quotes and technical sheets, as letters (case counts).
constexpr std::array<std::u32string_view, 62> UNIDADES = {
    U"EUR", U"USD", U"GBP", U"CHF", U"mm", U"cm", U"dm", U"m", U"km", U"m2", U"m3", U"m²", U"m³", U"cm3", U"cm³",
    U"cc", U"l", U"L", U"ml", U"dl", U"hl", U"kg", U"Kg", U"KG", U"g", U"t", U"Tm", U"tn", U"kW", U"KW", U"kw", U"W",
    U"V", U"A", U"Ah", U"mAh", U"kVA", U"CV", U"cv", U"HP", U"hp", U"rpm", U"RPM", U"bar", U"psi", U"Nm", U"N",
    U"kN", U"km/h", U"Km/h", U"l/h", U"L/h", U"l/min", U"kg/h", U"t/h", U"ha", U"h", U"min", U"s", U"Hz", U"MPa",
    U"dB"};
constexpr std::array<std::u32string_view, 4> CODIGOS_MONEDA = {U"EUR", U"USD", U"GBP", U"CHF"};

bool es_unidad(std::u32string_view u) { return std::find(UNIDADES.begin(), UNIDADES.end(), u) != UNIDADES.end(); }
bool es_codigo_moneda(std::u32string_view u) {
  return std::find(CODIGOS_MONEDA.begin(), CODIGOS_MONEDA.end(), u) != CODIGOS_MONEDA.end();
}

// The letters of a unit written after a number, from `k`: the longest known unit at the start
// of the word there ("kg" of "kg", of "kgPeso" and of "kgs"), so that a word glued to the unit
// and later split off leaves the same figure.
size_t unidad_de_letras(const std::u32string& t, size_t k) {
  size_t fin = k;
  while (fin < t.size() && (letra(t[fin]) || t[fin] == U'²' || t[fin] == U'³' || t[fin] == U'/' ||
                            (fin > k && digito(t[fin]) && (t[fin] == U'2' || t[fin] == U'3'))))
    ++fin;
  for (size_t l = std::min<size_t>(fin - k, 6); l > 0; --l)
    if (es_unidad(std::u32string_view(t).substr(k, l))) return l;
  return 0;
}

// d/m/y, d-m-y or d.m.y, with one kind of separator.
bool parece_fecha(std::u32string_view n) {
  size_t grupos[3] = {0, 0, 0};
  size_t g = 0;
  char32_t sep = 0;
  for (char32_t c : n) {
    if (digito(c)) {
      if (g > 2) return false;
      ++grupos[g];
    } else if (c == U'/' || c == U'-' || c == U'.') {
      if ((sep && c != sep) || ++g > 2) return false;
      sep = c;
    } else {
      return false;
    }
  }
  return g == 2 && grupos[0] >= 1 && grupos[0] <= 2 && grupos[1] >= 1 && grupos[1] <= 2 &&
         (grupos[2] == 2 || grupos[2] == 4);
}

}  // namespace

std::vector<Importe> importes(std::string_view utf8) {
  const std::u32string t = texto::a_u32(utf8);
  const size_t n = t.size();
  std::vector<Importe> res;
  size_t usado = 0;  // what an earlier figure took (a unit after it)
  size_t i = 0;
  while (i < n) {
    if (!digito(t[i]) || (i > 0 && digito(t[i - 1]))) {
      ++i;
      continue;
    }
    // The number: digits with single marks between them; a space groups thousands only before
    // a group of exactly three digits that ends there.
    size_t j = i, grupo = 0;
    bool por_espacios = false, otras_marcas = false;
    while (j < n) {
      const char32_t c = t[j];
      const bool sigue_digito = j + 1 < n && digito(t[j + 1]);
      if (digito(c)) {
        ++j, ++grupo;
      } else if (marca_decimal(c) && sigue_digito && !por_espacios) {
        ++j, grupo = 0, otras_marcas = true;
      } else if (marca_decimal(c) && sigue_digito && (c == U',' || c == U'.')) {
        ++j, grupo = 0;  // the decimals after "921 700"
        otras_marcas = true;
      } else if ((c == U'/' || c == U'-') && sigue_digito && !por_espacios) {
        ++j, grupo = 0, otras_marcas = true;
      } else if (espacio(c) && !otras_marcas && grupo >= 1 && grupo <= 3 && j + 3 < n && digito(t[j + 1]) && digito(t[j + 2]) && digito(t[j + 3]) && (j + 4 >= n || !digito(t[j + 4]))) {
        ++j, grupo = 0, por_espacios = true;
      } else {
        break;
      }
    }
    size_t inicio = i;
    // A sign that belongs to the number, not a hyphen inside a word ("XT-1,5").
    if (inicio > usado && inicio > 0 && signo(t[inicio - 1]) && (inicio == 1 || !alfanumerico(t[inicio - 2])))
      --inicio;
    std::u32string numero;
    for (size_t k = inicio; k < j; ++k) numero += espacio(t[k]) ? U' ' : t[k];

    // The unit before it: a currency sign or code, with at most one space between.
    std::u32string antes;
    size_t desde = inicio;
    {
      size_t k = inicio;
      if (k > usado && espacio(t[k - 1])) --k;
      if (k > usado && moneda(t[k - 1])) {
        antes = t[k - 1];
        desde = k - 1;
      } else if (k >= usado + 3 && k >= 3 && (k == 3 || !letra(t[k - 4])) &&
                 es_codigo_moneda(std::u32string_view(t).substr(k - 3, 3))) {
        antes = t.substr(k - 3, 3);
        desde = k - 3;
      }
    }
    // The unit after it.
    std::u32string despues;
    size_t hasta = j;
    bool es_moneda = !antes.empty(), es_porcentaje = false, es_medida = false;
    {
      size_t k = j;
      if (k < n && espacio(t[k])) ++k;
      if (k < n && (moneda(t[k]) || t[k] == U'%' || t[k] == U'‰')) {
        despues = t[k];
        hasta = k + 1;
        es_moneda = es_moneda || moneda(t[k]);
        es_porcentaje = !moneda(t[k]);
      } else if (k + 1 < n && (t[k] == U'°' || t[k] == U'º') && (t[k + 1] == U'C' || t[k + 1] == U'F')) {
        despues = t.substr(k, 2);
        hasta = k + 2;
        es_medida = true;
      } else if (size_t l = k < n ? unidad_de_letras(t, k) : 0; l > 0) {
        despues = t.substr(k, l);
        hasta = k + l;
        es_moneda = es_moneda || es_codigo_moneda(despues);
        es_medida = !es_moneda;
        // A price per unit: "1,50l €".
        size_t e = hasta;
        if (e < n && espacio(t[e])) ++e;
        if (e < n && moneda(t[e])) {
          despues += t[e];
          hasta = e + 1;
          es_moneda = true;
          es_medida = false;
        }
      }
    }
    Importe imp;
    imp.clave = texto::a_utf8(antes) + "|" + texto::a_utf8(numero) + "|" + texto::a_utf8(despues);
    imp.texto = texto::a_utf8(std::u32string_view(t).substr(desde, hasta - desde));
    imp.clase = es_moneda ? "importe" : es_porcentaje ? "porcentaje" : es_medida ? "medida"
                : parece_fecha(numero) ? "fecha" : "número";
    res.push_back(std::move(imp));
    usado = hasta;
    i = std::max(j, hasta);
  }
  return res;
}

}  // namespace nucleo::cambios
