// The technical-sheet tables: the quoting program writes them in 8 pt with a narrow description
// column, glued words, hyphen bullets and runs of empty lines. Eight steps repair each table.
#include <array>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/limpiar/pasos.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

namespace {

constexpr std::array<std::string_view, 2> ESTILOS_FICHA{"TableGridLight", "Tablaconcuadrculaclara"};
// Compared as attribute text, in column order. Both sets add up to 8400, and the third column
// gains the 2146 that the other three give up.
constexpr std::array<std::string_view, 4> REJILLA_ANTES{"794", "397", "5367", "1842"};
constexpr std::array<std::string_view, 4> REJILLA_DESPUES{"236", "368", "7513", "283"};  // same total
constexpr size_t UMBRAL_JUSTIFICAR = 40;

// A text that starts with capitals; only whether it matches at the start counts.
const patron::Patron& caphead() {
  // Everything after the first two capitals is optional, so those two decide the answer: "MOTOR
  // diésel" and "  ABS de serie" match, "Motor" and "A medida" do not.
  static const patron::Patron p(
      "^\\s*[A-ZÁÉÍÓÚÜÏÑÇ]{2,}([\\s/]+(?:[A-ZÁÉÍÓÚÜÏÑÇ]|Y|E|DE|DEL|LA|EL)[A-ZÁÉÍÓÚÜÏÑÇ]*)*\\s*:?");
  return p;
}

bool empieza_en_mayusculas(const std::string& s) { return caphead().en(texto::a_u32(s), 0).has_value(); }


// Acts only on a grid of exactly four columns that holds the old widths. Once rewritten, the grid
// no longer matches, so a second run leaves it alone.
void rejilla(Nodo tbl, Contadores& c) {
  Nodo grid = xml::hijo(tbl, q("tblGrid"));
  if (!grid) return;
  const std::vector<Nodo> cols = xml::hijos(grid);
  if (cols.size() != REJILLA_ANTES.size()) return;
  for (size_t i = 0; i < cols.size(); ++i)
    if (xml::atributo(cols[i], q("w")) != std::optional<std::string>(REJILLA_ANTES[i])) return;
  // Writing starts only after all four widths have matched, so a grid is never left half
  // converted.
  for (size_t i = 0; i < cols.size(); ++i) xml::pon_atributo(cols[i], q("w"), REJILLA_DESPUES[i]);
  c["rejilla_opciones"] += 1;
  for (Nodo tr : xml::hijos(tbl, q("tr"))) {
    const std::vector<Nodo> celdas = xml::hijos(tr, q("tc"));
    // Cells take the width of their position in the row; a shorter row stops early and cells past
    // the fourth keep theirs.
    for (size_t i = 0; i < celdas.size() && i < REJILLA_DESPUES.size(); ++i)
      if (Nodo tcw = xml::hijo(xml::hijo(celdas[i], q("tcPr")), q("tcW")))
        xml::pon_atributo(tcw, q("w"), REJILLA_DESPUES[i]);
  }
}

// Word stores sizes in half-points: 16 is 8 pt and 18 is 9 pt. Runs that state no size of their
// own are left alone, and a run with both sz and szCs counts twice.
void fuente(Nodo tbl, Contadores& c) {
  for (Nodo r : xml::descendientes(tbl, q("r"))) {
    Nodo rpr = xml::hijo(r, q("rPr"));
    if (!rpr) continue;
    for (const char* nombre : {"sz", "szCs"}) {
      Nodo sz = xml::hijo(rpr, q(nombre));
      if (sz && xml::atributo(sz, q("val")) == std::optional<std::string>("16")) {
        xml::pon_atributo(sz, q("val"), "18");
        c["fuente_8a9"] += 1;
      }
    }
  }
}

// The first piece stays in the original w:t and the others become new siblings after it. Two
// pieces with "break2" on the first give text, break, break, text.
void separadores(const std::vector<Nodo>& parrafos, const Vocabulario& V, Contadores& c) {
  for (Nodo p : parrafos)
    for (Nodo r : xml::hijos(p, q("r")))
      for (Nodo t : xml::hijos(r, q("t"))) {
        const auto piezas = repair_run_text(t, V, c);
        if (!piezas) continue;
        // Each new node goes after the last one placed; inserting always after t would reverse
        // their order.
        Nodo ultimo = t;
        auto sigue = [&](Nodo nuevo) {
          xml::inserta_despues(ultimo, nuevo);
          ultimo = nuevo;
        };
        for (size_t i = 0; i < piezas->size(); ++i) {
          const Pieza& pz = (*piezas)[i];
          // A "space" cut adds no node: the blank is appended to the piece on its left.
          const std::string s = pz.tipo == "space" ? pz.texto + " " : pz.texto;
          if (i == 0) {
            set_text(t, s);
          } else {
            Nodo nuevo = xml::crea(t, q("t"));
            sigue(nuevo);
            set_text(nuevo, s);
          }
          const int saltos = pz.tipo == "break" ? 1 : pz.tipo == "break2" ? 2 : 0;
          for (int k = 0; k < saltos; ++k) sigue(xml::crea(t, q("br")));
        }
      }
}

// The line-start flag lives across the runs of a paragraph, so a break in one run makes the first
// text of the next run a line start. Other elements, such as tabs, leave it unchanged.
void vinetas(const std::vector<Nodo>& parrafos, Contadores& c) {
  for (Nodo p : parrafos) {
    bool inicio_linea = true;
    for (Nodo r : xml::hijos(p, q("r")))
      for (Nodo h : xml::hijos(r)) {
        if (xml::es(h, q("br"))) {
          inicio_linea = true;
          continue;
        }
        if (!xml::es(h, q("t"))) continue;
        if (inicio_linea) {
          std::u32string s = texto::a_u32(xml::texto(h));
          size_t i = 0;
          while (i < s.size() && texto::es_espacio(s[i])) ++i;
          // The blank after the hyphen is required, so "-5" stays, while "  - Aire" becomes "  •
          // Aire" with its indent kept. With i at the end of the text the comparison simply fails.
          if (s.compare(i, 2, U"- ") == 0) {
            s.replace(i, 2, U"\u2022 ");
            set_text(h, texto::a_utf8(s));
            c["punto_grande"] += 1;
          }
        }
        // Even a blank text ends the line start.
        inicio_linea = false;
      }
  }
}

// Looks only at neighbours inside one run: a single break right before a text in capitals gets a
// second one, which makes the blank line.
void blanco_antes_mayusculas(const std::vector<Nodo>& parrafos, Contadores& c) {
  for (Nodo p : parrafos)
    for (Nodo r : xml::hijos(p, q("r"))) {
      const std::vector<Nodo> h = xml::hijos(r);
      for (size_t i = 1; i < h.size(); ++i) {
        if (!xml::es(h[i], q("t")) || !xml::es(h[i - 1], q("br"))) continue;
        if (i >= 2 && xml::es(h[i - 2], q("br"))) continue;
        if (!empieza_en_mayusculas(xml::texto(h[i]))) continue;
        xml::inserta_antes(h[i], xml::crea(p, q("br")));
        c["blanco_antes_encabezado"] += 1;
        break;  // one blank line per run at most
      }
    }
}

// The length is taken without surrounding blanks: 40 qualifies, 39 does not. Paragraphs already
// justified are not counted.
void justifica(const std::vector<Nodo>& parrafos, Contadores& c) {
  for (Nodo p : parrafos) {
    if (texto::longitud(texto::recorta(ptext(p))) < UMBRAL_JUSTIFICAR) continue;
    Nodo jc = xml::hijo(xml::hijo(p, q("pPr")), q("jc"));
    if (jc && xml::atributo(jc, q("val")) == std::optional<std::string>("both")) continue;
    set_jc(p, "both");
    c["ficha_justificada"] += 1;
  }
}

// Reduces each group of breaks in a run to one, or to two before capitals, which keeps the blank
// line set by blanco_antes_mayusculas. Four breaks lose three before "Motor" and two before
// "MOTOR".
void colapsa(const std::vector<Nodo>& parrafos, Contadores& c) {
  for (Nodo p : parrafos)
    for (Nodo r : xml::hijos(p, q("r"))) {
      const std::vector<Nodo> h = xml::hijos(r);
      for (size_t i = 0; i < h.size();) {
        if (!xml::es(h[i], q("br"))) {
          ++i;
          continue;
        }
        // The empty line: breaks and blank texts, up to anything else.
        std::vector<Nodo> saltos;
        size_t j = i;
        for (; j < h.size(); ++j) {
          if (xml::es(h[j], q("br")))
            saltos.push_back(h[j]);
          else if (!xml::es(h[j], q("t")) || !texto::solo_blancos(xml::texto(h[j])))
            break;
        }
        if (saltos.size() >= 2) {
          std::string sigue;
          // Two children are read because the first one after the group may not be text, such as a
          // tab before the heading.
          for (size_t k = j; k < h.size() && k < j + 2; ++k)
            if (xml::es(h[k], q("t"))) sigue += xml::texto(h[k]);
          const size_t quedan = empieza_en_mayusculas(sigue) ? 2 : 1;
          // The first breaks stay and the surplus ones go; blank texts between them are kept.
          for (size_t k = quedan; k < saltos.size(); ++k) {
            drop(saltos[k]);
            c["lineas_en_blanco"] += 1;
          }
        }
        // j is past i here, since h[i] was a break, so the loop always advances.
        i = j;
      }
    }
}

}  // namespace

// A table without a style is not a sheet table; the style must equal one of the two exactly.
bool es_ficha(Nodo tbl) {
  const auto estilo = tbl_style(tbl);
  return estilo && (*estilo == ESTILOS_FICHA[0] || *estilo == ESTILOS_FICHA[1]);
}

void repara_ficha(Nodo cuerpo, const Vocabulario& V, Contadores& c) {
  for (Nodo tbl : xml::descendientes(cuerpo, q("tbl"))) {
    if (!es_ficha(tbl)) continue;
    // Each step finishes for the whole table before the next begins.
    rejilla(tbl, c);
    fuente(tbl, c);
    // Goes before the bullets and headings, because the breaks it inserts create the line starts
    // those steps look for.
    separadores(xml::descendientes(tbl, q("p")), V, c);
    vinetas(xml::descendientes(tbl, q("p")), c);
    // This step can replace a paragraph's runs with new ones, so run nodes must not be held across
    // it.
    for (Nodo p : xml::descendientes(tbl, q("p"))) formatea_encabezados(p, c, &V);
    blanco_antes_mayusculas(xml::descendientes(tbl, q("p")), c);
    justifica(xml::descendientes(tbl, q("p")), c);
    // Last, so that it also trims the breaks added by the earlier steps.
    colapsa(xml::descendientes(tbl, q("p")), c);
  }
}

void pasos::ficha(Contexto& x) { repara_ficha(x.cuerpo, x.V, x.c); }

}  // namespace nucleo::limpiar
