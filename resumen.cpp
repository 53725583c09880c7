/*
 * Turns the record of a document's changes into Spanish text for the user, in two independent
 * ways. agrupa adds up named counters and returns one phrase for each group that is not zero.
 * lista_de_cambios takes the changes one by one as JSON: apartado_de picks the section, celdas_de
 * and pares recover the table cells and the removed and added stretches, and a sentence is built
 * from them. The two ways share no changing state; each follows a constant table whose row order
 * is the order of its output. A string field that is missing or of another type reads as empty.
 */
#include "resumen.hpp"

#include <algorithm>

#include "nucleo/cambios.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace resumen {

using nucleo::Json;
namespace texto = nucleo::texto;

// The counters of one row are added together: sep_break at 2 and sep_break2 at 1 give "3 saltos de
// línea añadidos". A counter that no row names cannot bring up a phrase by itself.
const std::vector<Grupo> GRUPOS = {
    {"palabras separadas", {"sep_space"}, false, false},
    {"saltos de línea añadidos", {"sep_break", "sep_break2", "salto_antes_encabezado"}, false, false},
    {"encabezados puestos en negrita", {"encabezado_negrita"}, false, false},
    {"guiones convertidos en puntos", {"punto_grande"}, false, false},
    {"bloque de precios simplificado",
     {"tabla_descuentos", "tabla_total_intermedio", "fila_subtotal", "filas_totales_detalle", "filas_iva_detalle",
      "celdas_precio_unitario"},
     true, false},
    {"foto añadida en la portada", {"foto_insertada"}, true, false},
    {"valoración de usado añadida", {"bloque_usado"}, true, false},
    {"líneas en blanco de más quitadas", {"lineas_en_blanco"}, false, true},
    {"texto de la ficha agrandado a 9 pt", {"fuente_8a9"}, true, true},
    {"columna de descripción ensanchada", {"rejilla_opciones"}, true, true},
    {"título del presupuesto puesto", {"titulo"}, true, true},
    {"nombre del comercial completado", {"nombre_comercial", "nombre_partido"}, true, true},
    {"vendedor y fecha rellenados", {"vendedor_fecha"}, true, true},
    {"duplicado de «Preparado para» quitado", {"dup_preparado_para"}, true, true},
    {"marca de agua DRAFT quitada", {"marca_agua_draft"}, true, true},
    {"fecha del pie fijada", {"fecha_pie_congelada"}, true, true},
    {"logotipo de portada reescalado", {"logo_reescalado"}, true, true},
};

namespace {

// A counter absent from the map counts as zero, so callers may ask for any name without checking
// first.
long cuenta(const nucleo::Contadores& c, const std::string& nombre) {
  auto it = c.find(nombre);
  return it == c.end() ? 0 : it->second;
}

// A yes-or-no phrase stands without its figure, however high the counter; the others lead with it,
// as in "3 palabras separadas".
std::string _frase(const std::string& texto, long veces, bool si_o_no) {
  return si_o_no ? texto : std::to_string(veces) + " " + texto;
}

// The seller and date cells share one counter; the pass also says which of the two it filled,
// and the phrase names only what was filled (no seller name configured: only the date).
std::string texto_de(const Grupo& g, const nucleo::Contadores& c) {
  // The whole list is compared, so only a group whose single counter is vendedor_fecha has its
  // wording changed. Adding a second counter to that row would switch this off.
  if (g.contadores != std::vector<std::string>{"vendedor_fecha"}) return g.frase;
  const long vendedor = cuenta(c, "vendedor_rellenado"), fecha = cuenta(c, "fecha_rellenada");
  if (vendedor > 0 && fecha > 0) return "vendedor y fecha rellenados";
  if (vendedor > 0) return "vendedor rellenado";
  if (fecha > 0) return "fecha rellenada";
  // Reached when the shared counter is above zero but neither of the two detailed ones is: the
  // phrase then commits to neither cell.
  return "vendedor o fecha rellenados";
}

}  // namespace

// With de_siempre empty every group is considered; with a value, only the groups whose rutina
// equals it. Calling once with true and once with false therefore splits the full list in two with
// no phrase repeated.
std::vector<std::string> agrupa(const nucleo::Contadores& contadores, std::optional<bool> de_siempre) {
  std::vector<std::string> frases;
  for (const Grupo& g : GRUPOS) {
    if (de_siempre && *de_siempre != g.rutina) continue;
    long suma = 0;
    for (const std::string& c : g.contadores) suma += cuenta(contadores, c);
    if (suma != 0) frases.push_back(_frase(texto_de(g, contadores), suma, g.si_o_no));
  }
  return frases;
}

// ---- The checklist of changes -----------------------------------------------------------------

const std::vector<Apartado> APARTADOS = {
    {"separadas", "Palabras separadas y saltos de línea"},
    {"encabezados", "Encabezados"},
    {"vinetas", "Guiones convertidos en puntos"},
    {"precios", "Bloque de precios"},
    {"foto", "Foto de portada"},
    {"usado", "Valoración de usado"},
    {"titulo", "Título"},
    {"comercial", "Nombre del comercial"},
    {"vendedor_fecha", "Vendedor y fecha"},
    {"duplicado", "Líneas repetidas"},
    {"marca_agua", "Marca de agua"},
    {"fecha_pie", "Fecha del pie"},
    {"logo", "Logotipo"},
    {"otros", "Otros cambios"},
};

namespace {

// Gives an empty string when the key is missing, its value is not a string or e is not an object,
// so callers can compare the result directly.
std::string str(const Json& e, const char* clave) {
  auto it = e.find(clave);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool es_apartado(const std::string& clave) {
  return std::any_of(APARTADOS.begin(), APARTADOS.end(), [&](const Apartado& a) { return clave == a.clave; });
}

// Without spaces and line breaks: two stretches that differ only where words were parted.
std::string sin_blancos(const std::string& s) {
  // Only these three characters are dropped. A no-break space is kept, so stretches that differ in
  // one do not count as equal.
  std::string r;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\t') r += c;
  return r;
}

// Removed and added stretches side by side: (quitado, añadido), either may be empty.
struct Par {
  std::string quitado, anadido;
};
// A stretch marked "igual" closes the current pair; whatever lies between two of them is gathered
// into one pair, in whichever order it comes. Removed "x", added "y", equal "b", added "z" gives
// (x, y) and (empty, z). Any mark other than "igual" and "quitado" counts as added.
std::vector<Par> pares(const Json& marcas) {
  std::vector<Par> r;
  bool abierto = false;
  for (const Json& m : marcas) {
    const std::string marca = str(m, "marca"), t = str(m, "texto");
    if (marca == "igual") {
      abierto = false;
      continue;
    }
    if (!abierto) r.push_back({}), abierto = true;
    (marca == "quitado" ? r.back().quitado : r.back().anadido) += t;
  }
  return r;
}

// A heading of the technical sheet: a word in capitals ("CABINA:").
bool es_encabezado(const std::string& s) {
  // Only the first word is judged: one lower-case letter in it rejects the text, and at least two
  // capitals are required. "CABINA: doble" passes with six capitals, "Cabina" fails at its second
  // letter, and "A 20" fails with a single capital. Digits and punctuation are passed over.
  const std::u32string t = texto::a_u32(texto::recorta(s));
  size_t letras = 0;
  for (char32_t c : t) {
    if (c == U' ' || c == U'\n') break;
    if (texto::es_low(c)) return false;
    if (texto::es_up(c)) ++letras;
  }
  return letras >= 2;
}

// The text after the last line break of `s`.
std::string tras_salto(const std::string& s) {
  auto i = s.find_last_of('\n');
  return i == std::string::npos ? s : s.substr(i + 1);
}

// The kinds of repair that can be told from a pair of stretches alone; ninguno means the pair fits
// none of them and the caller must look elsewhere.
enum class Arreglo { ninguno, separada, salto, encabezado, vineta };

// A lone hyphen replaced by a dot is a bullet. Otherwise both sides must hold the same characters
// once the blanks are gone: "ab" to "a b" is separada, "doble" and "techo" parted by a line break
// is salto, and the same with "CABINA:" after the last break is encabezado. A pair with an empty
// side, or with any real change of wording, is ninguno.
Arreglo arreglo_de(const Par& p) {
  const std::string q = texto::recorta(p.quitado), a = texto::recorta(p.anadido);
  if (q == "-" && (a == "•" || a == "·")) return Arreglo::vineta;
  if (!p.quitado.empty() && !p.anadido.empty() && sin_blancos(p.quitado) == sin_blancos(p.anadido)) {
    if (p.anadido.find('\n') == std::string::npos) return Arreglo::separada;
    return es_encabezado(tras_salto(p.anadido)) ? Arreglo::encabezado : Arreglo::salto;
  }
  return Arreglo::ninguno;
}

// A table row's cells: the entry's own `celdas` when it has them, else its texts cut where the
// comparison joined the cells.
struct Celda {
  std::string antes, despues;
};
// Empty pieces are kept so that each cell holds its position: "a |  | b" gives "a", an empty cell
// and "b". An empty string gives one empty cell, not an empty list.
std::vector<std::string> corta(const std::string& s) {
  std::vector<std::string> r;
  size_t i = 0;
  for (;;) {
    auto j = s.find(" | ", i);
    if (j == std::string::npos) {
      r.push_back(texto::recorta(s.substr(i)));
      return r;
    }
    r.push_back(texto::recorta(s.substr(i, j - i)));
    i = j + 3;
  }
}
// An empty result means the entry cannot be told cell by cell, and callers then fall back on its
// whole texts. A celdas array wins whenever it is present, even an empty one; without it, the type
// decides whether the cut cells belong to the side before, the side after or both.
std::vector<Celda> celdas_de(const Json& e) {
  std::vector<Celda> r;
  if (auto it = e.find("celdas"); it != e.end() && it->is_array()) {
    for (const Json& c : *it) r.push_back({str(c, "antes"), str(c, "despues")});
    return r;
  }
  const std::string tipo = str(e, "tipo");
  const std::string antes = str(e, "antes"), despues = str(e, "despues");
  if (tipo == "fila_quitada" || tipo == "tabla_quitada") {
    for (auto& c : corta(antes)) r.push_back({c, ""});
    return r;
  }
  if (tipo == "fila_nueva") {
    for (auto& c : corta(despues)) r.push_back({"", c});
    return r;
  }
  if (tipo != "texto_cambiado" || (antes.find(" | ") == std::string::npos && despues.find(" | ") == std::string::npos))
    return r;
  auto a = corta(antes), d = corta(despues);
  // Cells are paired by position, so with different counts on the two sides there is no telling
  // which became which.
  if (a.size() != d.size()) return r;
  for (size_t i = 0; i < a.size(); ++i) r.push_back({a[i], d[i]});
  return r;
}

bool es_fila(const std::string& tipo) { return tipo == "fila_quitada" || tipo == "fila_nueva" || tipo == "tabla_quitada"; }

// An amount of money: a figure with its currency.
bool tiene_importe(const std::string& s) {
  for (const auto& i : nucleo::cambios::importes(s))
    if (i.clase == "importe") return true;
  return false;
}

// Callers use this cell as the row's label, since the leading cells of a row may be blank.
std::string primera_no_vacia(const std::vector<Celda>& cs, bool antes = true) {
  for (const auto& c : cs) {
    const std::string& t = antes ? c.antes : c.despues;
    if (!texto::solo_blancos(t)) return t;
  }
  return {};
}

// The label of a seller or date cell ("Fecha\t:" reads "Fecha").
std::string etiqueta(const std::string& s) {
  // The colon and the tab may follow each other in either order, so the end is stripped one
  // character at a time. Tabs left inside the label become spaces because the label is shown to
  // the user.
  std::string t = texto::recorta(s);
  while (!t.empty() && (t.back() == ':' || t.back() == '\t' || t.back() == ' ')) t.pop_back();
  for (auto& c : t)
    if (c == '\t') c = ' ';
  return texto::recorta(t);
}

std::string comillas(const std::string& s) { return "«" + s + "»"; }

// Joins as Spanish does, with "y" before the last item: a, b, c gives "a, b y c". One item comes
// back as it is, and none gives an empty string.
std::string une(const std::vector<std::string>& partes) {
  std::string r;
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i > 0) r += i + 1 == partes.size() ? " y " : ", ";
    r += partes[i];
  }
  return r;
}

}  // namespace

// The tests run from the surest sign to the weakest and the first match wins: the rule named in
// the entry, then its type and zone, then its cells, then its marks. Moving one changes the
// section of entries that satisfy several. The entry must be a JSON object, because value throws
// on anything else; lista_de_cambios skips the others beforehand.
std::string apartado_de(const Json& e) {
  const std::string regla = str(e, "regla");
  // A heading put on its own line is the splitter's work too; the checklist tells it apart.
  if (regla == "separadas") {
    // Only the first pair chooses between the two sections, so an entry that mixes repairs is
    // listed once, and lista_de_cambios words the rest of its pairs there.
    const auto ps = pares(e.value("marcas", Json::array()));
    return !ps.empty() && arreglo_de(ps.front()) == Arreglo::encabezado ? "encabezados" : "separadas";
  }
  // A rule that is itself a section key is taken at its word. Any other rule name is ignored, and
  // the entry is judged by its contents.
  if (!regla.empty() && es_apartado(regla)) return regla;
  const std::string zona = str(e, "zona"), tipo = str(e, "tipo");
  if (tipo == "marca_agua_quitada") return "marca_agua";
  if (tipo == "foto_nueva") return "foto";
  if (tipo == "usado_nuevo") return "usado";
  if (zona == "precios") return "precios";
  if (zona == "pie" && tipo == "texto_cambiado") return "fecha_pie";
  if (zona == "portada" && (tipo == "texto_cambiado" || tipo == "parrafo_nuevo")) return "titulo";
  const auto cs = celdas_de(e);
  if (zona == "datos" && tipo == "texto_cambiado" && !cs.empty()) {
    for (size_t i = 0; i < cs.size(); ++i) {
      // Looks for a cell that was empty and now has text; the label to its left says what was
      // filled in. The first cell has no left neighbour, so its label is empty and matches neither
      // word.
      if (!cs[i].antes.empty() || cs[i].despues.empty()) continue;
      const std::string et = i > 0 ? etiqueta(cs[i - 1].antes) : "";
      if (texto::empieza(et, "Vendedor") || texto::empieza(et, "Fecha")) return "vendedor_fecha";
    }
    // A cell emptied, nothing written: the line that repeated the one above it.
    const bool solo_quita = std::all_of(cs.begin(), cs.end(), [](const Celda& c) { return c.despues.empty() || c.antes == c.despues; });
    if (solo_quita) return "duplicado";
  }
  const auto ps = pares(e.value("marcas", Json::array()));
  if (!ps.empty()) {
    // A short name completed: the initial and the surname become the whole name.
    for (const Par& p : ps) {
      // "A." giving way to "Ana" matches: the second character is a full stop and the first a
      // capital. The length is tested first because a pair that only adds text has nothing removed
      // to index.
      const std::string q = texto::recorta(p.quitado);
      if (q.size() >= 2 && q[1] == '.' && !p.anadido.empty() && texto::es_up(texto::a_u32(q)[0])) return "comercial";
    }
    // As with the rule above, the first pair decides. A pair of kind ninguno goes on to the image
    // test and, failing that, to "otros".
    switch (arreglo_de(ps.front())) {
      case Arreglo::separada:
      case Arreglo::salto:
        return "separadas";
      case Arreglo::encabezado:
        return "encabezados";
      case Arreglo::vineta:
        return "vinetas";
      default:
        break;
    }
  }
  if ((tipo == "imagen_quitada" || tipo == "imagen_nueva") && zona == "portada") return "logo";
  return "otros";
}

namespace {

// What the page shows of a row: every cell, with whether an amount in it stays in place.
Json celdas_json(const std::vector<Celda>& cs) {
  // queda is set only for a cell that did not change and holds an amount; an unchanged description
  // does not get it.
  Json r = Json::array();
  for (const auto& c : cs)
    r.push_back({{"antes", c.antes}, {"despues", c.despues}, {"queda", c.antes == c.despues && tiene_importe(c.antes)}});
  return r;
}

// The entry of a row of the price block, told by the price rule's kind.
void frase_precios(const Json& e, const std::vector<Celda>& cs, Json& r) {
  // Writes frase, and detalle where there is more to say, into r. The cases narrow down: a whole
  // table gone, a whole row gone, no cells to go by, a row left empty, column titles gone, and
  // last a products line. Each one before the last returns, so those below can rely on its
  // condition being false.
  const std::string tipo = str(e, "tipo");
  const std::string subtipo = str(e, "subtipo");
  const std::string nombre = primera_no_vacia(cs);
  if (tipo == "tabla_quitada") {
    // Either sign is enough, so a discount table is still recognised by its first label when the
    // entry carries no subtipo.
    if (subtipo == "tabla_descuentos" || texto::empieza(nombre, "Descuento")) {
      r["frase"] = "Tabla de descuentos quitada";
    } else if (texto::empieza(nombre, "Total")) {
      r["frase"] = "Tabla del total intermedio quitada";
    } else {
      r["frase"] = "Tabla quitada";
    }
    return;
  }
  if (tipo == "fila_quitada") {
    r["frase"] = texto::empieza(nombre, "Subtotal") ? "Fila del subtotal quitada"
                 : texto::empieza(nombre, "Total")  ? "Fila de total de detalle quitada"
                                                    : "Fila quitada";
    return;
  }
  if (cs.empty()) {
    r["frase"] = "Texto cambiado";
    return;
  }
  // Gathers the cells that lost their whole text, whether an amount was among them, and whether
  // any cell still has text afterwards. A cell whose text was only altered is not counted as
  // removed.
  std::vector<std::string> quitadas;
  bool vaciada = true, con_importe = false;
  for (const auto& c : cs) {
    if (!c.despues.empty()) vaciada = false;
    if (!c.antes.empty() && c.despues.empty()) {
      quitadas.push_back(c.antes);
      con_importe |= tiene_importe(c.antes);
    }
  }
  if (vaciada) {
    r["frase"] = texto::empieza(nombre, "IVA") ? "Detalle del IVA quitado" : "Fila vaciada";
    r["detalle"] = "La fila se queda, vacía.";
    return;
  }
  // Text was removed but no amount, while some cell kept its text: these are headings. With
  // "Precio" and "IVA" emptied beside a remaining "Importe", the detail reads "Ya no salen
  // «Precio» y «IVA»."
  if (!con_importe && !quitadas.empty()) {
    std::vector<std::string> c;
    for (auto& q : quitadas) c.push_back(comillas(q));
    r["frase"] = "Títulos de columna quitados";
    r["detalle"] = "Ya no salen " + une(c) + ".";
    return;
  }
  // A products line: its unit price, quantity and VAT go; its amount stays.
  r["frase"] = "Precio unitario quitado";
  // The last cell is taken as the amount column. If it kept its amount, the detail says so; if it
  // was emptied too, the detail explains that its figure was a price per litre or per unit.
  const Celda& ultima = cs.back();
  std::string detalle;
  if (ultima.antes == ultima.despues && tiene_importe(ultima.antes)) {
    detalle = "El importe de la línea se queda: " + ultima.antes + ".";
  } else if (!ultima.antes.empty() && ultima.despues.empty()) {
    detalle = "También " + comillas(ultima.antes) + " de la columna del importe: " +
              (ultima.antes.find("l €") != std::string::npos || ultima.antes.find("l\u00a0€") != std::string::npos
                   ? "es un precio por litro, no el importe de la línea."
                   : "es un precio por unidad, no el importe de la línea.");
  }
  // Names the other cells that went. The second column is passed over and the last one is already
  // covered above. With "x3" and "21 %" emptied in the third and fourth columns, this gives "la
  // cantidad (x3)" and "el IVA (21 %)".
  std::vector<std::string> otras;
  for (size_t i = 0; i + 1 < cs.size(); ++i) {
    const auto& c = cs[i];
    if (c.antes.empty() || !c.despues.empty() || i == 1) continue;
    if (c.antes.find('%') != std::string::npos) otras.push_back("el IVA (" + c.antes + ")");
    else if (c.antes.size() > 1 && c.antes[0] == 'x') otras.push_back("la cantidad (" + c.antes + ")");
  }
  if (!otras.empty()) detalle = "También " + une(otras) + ". " + detalle;
  // The trim removes the space left at the end when there are other cells to name but nothing to
  // say about the last column.
  if (!detalle.empty()) r["detalle"] = texto::recorta(detalle);
}

}  // namespace

// Each entry goes into the bucket of its section. Entries keep their incoming order inside a
// section, and the sections follow APARTADOS. Input that is not an array gives an empty list, and
// elements that are not objects are skipped.
Json lista_de_cambios(const Json& cambios) {
  std::vector<Json> por_apartado(APARTADOS.size(), Json::array());
  if (!cambios.is_array()) return Json::array();
  for (const Json& e : cambios) {
    if (!e.is_object()) continue;
    const std::string clave = apartado_de(e);
    const std::string tipo = str(e, "tipo");
    const auto cs = celdas_de(e);
    Json r = Json::object();
    // What the reader sees: the row's cells, or for a row where only one cell changed (a cell of
    // the technical sheet), that cell's text before and after.
    size_t cambiadas = 0, cual = 0;
    // cual ends on the last changed cell, so it is meaningful only when cambiadas is exactly 1,
    // the one case that reads it.
    for (size_t i = 0; i < cs.size(); ++i)
      if (cs[i].antes != cs[i].despues) ++cambiadas, cual = i;
    if (!cs.empty() && (cambiadas > 1 || es_fila(tipo) || clave == "precios" || clave == "vendedor_fecha" || clave == "duplicado")) {
      r["celdas"] = celdas_json(cs);
    } else if (cambiadas == 1) {
      r["antes"] = cs[cual].antes;
      r["despues"] = cs[cual].despues;
    } else {
      // No cells, or none that differs: the entry's whole texts are shown instead.
      r["antes"] = str(e, "antes");
      r["despues"] = str(e, "despues");
    }
    const auto ps = pares(e.value("marcas", Json::array()));
    if (clave == "precios") {
      frase_precios(e, cs, r);
    } else if (clave == "separadas" || clave == "encabezados" || clave == "vinetas") {
      // Every pair is sorted here by its own kind, not only the first one that chose the section,
      // so one entry may fill several of these lists.
      std::vector<std::string> separadas, saltos, encabezados;
      size_t vinetas = 0;
      for (const Par& p : ps) {
        switch (arreglo_de(p)) {
          case Arreglo::separada: separadas.push_back(comillas(p.quitado) + " → " + comillas(p.anadido)); break;
          case Arreglo::salto: {
            std::string a = p.anadido;
            // A break is certain to be found, since arreglo_de answers salto only when the added
            // text has one.
            auto i = a.find('\n');
            saltos.push_back(comillas(texto::recorta(a.substr(0, i))) + " y " + comillas(texto::recorta(tras_salto(a))));
            break;
          }
          case Arreglo::encabezado: encabezados.push_back(comillas(texto::recorta(tras_salto(p.anadido)))); break;
          case Arreglo::vineta: ++vinetas; break;
          default: break;
        }
      }
      // The order of these tests settles which phrase becomes the headline; the remaining ones go
      // to detalle. One parted word and two bullets give "Palabras separadas: …" as frase and "2
      // guiones convertidos en puntos." as detalle.
      std::vector<std::string> frases;
      if (!separadas.empty()) frases.push_back("Palabras separadas: " + une(separadas));
      if (!saltos.empty()) frases.push_back("Salto de línea entre " + une(saltos));
      if (!encabezados.empty())
        frases.push_back((encabezados.size() == 1 ? "Encabezado " : "Encabezados ") + une(encabezados) +
                         (encabezados.size() == 1 ? " en su propia línea" : " en su propia línea cada uno"));
      if (vinetas > 0) frases.push_back(vinetas == 1 ? "Guion convertido en punto" : std::to_string(vinetas) + " guiones convertidos en puntos");
      // The list is empty when the entry's rule chose the section but none of its pairs fits a
      // known repair.
      r["frase"] = frases.empty() ? "Texto cambiado" : frases.front();
      if (frases.size() > 1) {
        std::string resto;
        for (size_t i = 1; i < frases.size(); ++i) resto += frases[i] + ". ";
        r["detalle"] = texto::recorta(resto);
      }
    } else if (clave == "vendedor_fecha") {
      std::vector<std::string> puestos;
      bool vendedor = false, fecha = false;
      // Starts at the second cell because the label is read from the one before. A row may fill
      // both fields, and each adds its own "label: value" to the detail.
      for (size_t i = 1; i < cs.size(); ++i)
        if (cs[i].antes.empty() && !cs[i].despues.empty()) {
          const std::string et = etiqueta(cs[i - 1].antes);
          vendedor |= texto::empieza(et, "Vendedor");
          fecha |= texto::empieza(et, "Fecha");
          puestos.push_back(et + ": " + cs[i].despues);
        }
      r["frase"] = vendedor && fecha ? "Vendedor y fecha rellenados" : vendedor ? "Vendedor rellenado" : "Fecha rellenada";
      if (!puestos.empty()) r["detalle"] = une(puestos) + ".";
    } else if (clave == "duplicado") {
      std::string linea;
      for (const auto& c : cs)
        if (!c.antes.empty() && c.despues.empty()) linea = c.antes;
      r["frase"] = "Línea repetida quitada";
      r["detalle"] = comillas(linea) + " salía dos veces seguidas: queda la primera.";
    } else if (clave == "comercial") {
      r["frase"] = "Nombre del comercial completado";
    } else if (clave == "titulo") {
      r["frase"] = "Título del presupuesto puesto";
    } else if (clave == "marca_agua") {
      r["frase"] = "Marca de agua quitada";
      std::string a = str(e, "antes");
      // These replace the texts chosen above, so the page shows the removed mark against nothing.
      r["antes"] = a;
      r["despues"] = "";
    } else if (clave == "fecha_pie") {
      r["frase"] = "Fecha del pie fijada";
      r["detalle"] = "Ya no cambia cada vez que se abre el documento.";
    } else if (clave == "foto") {
      r["frase"] = "Foto añadida en la portada";
    } else if (clave == "usado") {
      r["frase"] = "Valoración de usado añadida";
    } else if (clave == "logo") {
      r["frase"] = "Logotipo de portada cambiado";
    } else {
      r["frase"] = tipo == "parrafo_quitado" ? "Párrafo quitado"
                   : tipo == "parrafo_nuevo" ? "Párrafo añadido"
                   : tipo == "fila_quitada"  ? "Fila quitada"
                   : tipo == "fila_nueva"    ? "Fila añadida"
                   : tipo == "imagen_quitada" ? "Imagen quitada"
                   : tipo == "imagen_nueva"  ? "Imagen añadida"
                                             : "Texto cambiado";
    }
    r["zona"] = str(e, "zona");
    // Every key that apartado_de can return must have a row in APARTADOS, or the entry vanishes
    // here without notice. The keys must also be unique: r is moved into the first match, and a
    // second would receive what is left of it.
    for (size_t i = 0; i < APARTADOS.size(); ++i)
      if (clave == APARTADOS[i].clave) por_apartado[i].push_back(std::move(r));
  }
  Json lista = Json::array();
  // Sections without entries are left out, so the page receives only those with something to show.
  for (size_t i = 0; i < APARTADOS.size(); ++i)
    if (!por_apartado[i].empty())
      lista.push_back({{"clave", APARTADOS[i].clave}, {"titulo", APARTADOS[i].titulo}, {"entradas", std::move(por_apartado[i])}});
  return lista;
}

}  // namespace resumen
