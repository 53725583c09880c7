#include "nucleo/cambios.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"
#include "nucleo/usado.hpp"

namespace nucleo::cambios {

namespace {

using limpiar::q;
using xml::Nodo;

// ---- Amounts ----------------------------------------------------------------------------------

bool es_digito(char32_t c) { return texto::es_digito(c); }

}  // namespace

std::vector<Importe> importes(std::string_view utf8) {
  const std::u32string t = texto::a_u32(utf8);
  std::vector<Importe> res;
  size_t i = 0;
  while (i < t.size()) {
    if (!es_digito(t[i]) || (i > 0 && (es_digito(t[i - 1]) || t[i - 1] == U'.' || t[i - 1] == U','))) {
      ++i;
      continue;
    }
    // A run of digits with single separators between them.
    size_t fin = i;
    bool separado = false;
    while (fin < t.size()) {
      if (es_digito(t[fin])) {
        ++fin;
      } else if ((t[fin] == U'.' || t[fin] == U',') && fin + 1 < t.size() && es_digito(t[fin + 1])) {
        separado = true;
        ++fin;
      } else {
        break;
      }
    }
    if (!separado) {
      i = fin;
      continue;
    }
    size_t inicio = i;
    // A minus sign that belongs to the number, not a hyphen inside a word ("XT-1,5").
    if (inicio > 0 && (t[inicio - 1] == U'-' || t[inicio - 1] == U'\u2212') &&
        (inicio == 1 || !texto::es_letra(t[inicio - 2])) && (inicio == 1 || !es_digito(t[inicio - 2])))
      --inicio;
    Importe imp;
    imp.clave = texto::a_utf8(std::u32string_view(t).substr(inicio, fin - inicio));
    // The unit after it, with at most one space between.
    size_t u = fin;
    if (u < t.size() && (t[u] == U' ' || t[u] == U'\u00a0')) ++u;
    size_t fin_texto = fin;
    if (u < t.size() && (t[u] == U'€' || t[u] == U'%')) {
      fin_texto = u + 1;
    } else if (u < t.size() && t[u] == U'l') {
      size_t e = u + 1;
      if (e < t.size() && (t[e] == U' ' || t[e] == U'\u00a0')) ++e;
      if (e < t.size() && t[e] == U'€') fin_texto = e + 1;
    }
    imp.texto = texto::a_utf8(std::u32string_view(t).substr(inicio, fin_texto - inicio));
    res.push_back(std::move(imp));
    i = fin;
  }
  return res;
}

namespace {

// ---- The blocks of a part ---------------------------------------------------------------------

enum class Clase { parrafo, fila, imagen, marca_agua };

struct Bloque {
  Clase clase = Clase::parrafo;
  std::string texto;  // trimmed; for a row its cells' texts joined by " | "
  std::string zona;
  int tabla = -1;     // the table of a row, numbered in its part
  bool foto = false;  // the cover photo that the photo pass places
};

struct Tabla {
  size_t filas = 0;
  std::string primeras;  // its first words
};

struct Parte {
  std::vector<Bloque> bloques;
  std::vector<Tabla> tablas;
};

// Zones of the main part, by what the quoting program puts where.
enum class Tipo { ninguno, precios, ficha, datos, usados };

std::string nombre_tipo(Tipo t) {
  switch (t) {
    case Tipo::precios: return "precios";
    case Tipo::ficha: return "ficha";
    case Tipo::datos: return "datos";
    case Tipo::usados: return "usados";
    default: return "";
  }
}

Tipo tipo_de_tabla(Nodo tbl) {
  if (limpiar::es_tabla_precios(tbl)) return Tipo::precios;
  if (limpiar::es_ficha(tbl)) return Tipo::ficha;
  const auto grid = limpiar::cells_text(tbl);
  for (const auto& fila : grid)
    for (const auto& c : fila) {
      const std::string t = texto::recorta(c);
      if (texto::empieza(t, usado::TABLA_USADOS)) return Tipo::usados;
      if (texto::empieza(t, "Preparado para") || texto::empieza(t, "Vendedor")) return Tipo::datos;
    }
  return Tipo::ninguno;
}

std::string primeras_palabras(const std::string& s, size_t n = 8) {
  std::string res;
  size_t palabras = 0;
  bool dentro = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool blanco = c == ' ' || c == '\t' || c == '\n';
    if (!blanco && !dentro && ++palabras > n) return texto::recorta(res) + " …";
    dentro = !blanco;
    res += blanco ? ' ' : c;
  }
  return texto::recorta(res);
}


bool salto_de_pagina(Nodo p) {
  for (Nodo br : xml::descendientes(p, q("br")))
    if (xml::atributo(br, q("type")) == std::optional<std::string>("page")) return true;
  Nodo ppr = xml::hijo(p, q("pPr"));
  return ppr && xml::hijo(ppr, q("sectPr"));
}

bool salto_antes(Nodo p) {
  Nodo ppr = xml::hijo(p, q("pPr"));
  Nodo pb = ppr ? xml::hijo(ppr, q("pageBreakBefore")) : nullptr;
  if (!pb) return false;
  auto v = xml::atributo(pb, q("val"));
  return !v || (*v != "0" && *v != "false" && *v != "off");
}

class Lector {
 public:
  explicit Lector(Parte& parte) : parte_(parte) {}

  // The main part: zones from pages and tables.
  void cuerpo(Nodo body) {
    recorre(body);
    asigna_zonas();
  }
  // A header or footer: one zone.
  void otra(Nodo raiz, const std::string& zona) {
    recorre(raiz);
    for (auto& b : parte_.bloques) b.zona = zona;
  }

 private:
  struct Lugar {
    int pagina = 0;
    Tipo tipo = Tipo::ninguno;  // of its table, for a row
  };

  void anade(Bloque b, Tipo tipo = Tipo::ninguno) {
    parte_.bloques.push_back(std::move(b));
    lugares_.push_back({pagina_, tipo});
  }

  // Pictures and watermarks below `el`, as blocks of their own.
  void figuras(Nodo el) {
    for (Nodo pr : xml::descendientes(el, {xml::uri::WP, "docPr"})) {
      Bloque b;
      b.clase = Clase::imagen;
      std::string nombre = xml::atributo(pr, {nullptr, "name"}).value_or("");
      b.foto = nombre == limpiar::NOMBRE_FOTO_PORTADA;
      std::string descr = xml::atributo(pr, {nullptr, "descr"}).value_or("");
      b.texto = b.foto ? "Foto de portada" : "Imagen «" + (descr.empty() ? nombre : descr) + "»";
      anade(std::move(b));
    }
    for (Nodo tp : xml::descendientes(el, {xml::uri::V, "textpath"})) {
      auto s = xml::atributo(tp, {nullptr, "string"});
      if (!s || texto::solo_blancos(*s)) continue;
      Bloque b;
      b.clase = Clase::marca_agua;
      b.texto = "Marca de agua «" + texto::recorta(*s) + "»";
      anade(std::move(b));
    }
  }

  void parrafo(Nodo p) {
    if (salto_antes(p)) ++pagina_;
    std::string t = texto::recorta(limpiar::ptext(p));
    if (!t.empty()) {
      Bloque b;
      b.texto = std::move(t);
      anade(std::move(b));
    }
    figuras(p);
    if (salto_de_pagina(p)) ++pagina_;
  }

  void tabla(Nodo tbl) {
    const Tipo tipo = tipo_de_tabla(tbl);
    const int id = int(parte_.tablas.size());
    parte_.tablas.emplace_back();
    std::vector<Nodo> anidadas;
    for (Nodo tr : xml::hijos(tbl, q("tr"))) {
      std::string t;
      bool primera = true;
      std::vector<Nodo> celdas;
      for (Nodo h : xml::hijos(tr)) {
        if (xml::es(h, q("tc"))) celdas.push_back(h);
        else for (Nodo c : xml::descendientes(h, q("tc"))) celdas.push_back(c);  // inside a wrapper
      }
      for (Nodo tc : celdas) {
        if (!primera) t += " | ";
        primera = false;
        t += texto::recorta(limpiar::cell_text(tc));
      }
      Bloque b;
      b.clase = Clase::fila;
      b.texto = t;
      b.tabla = id;
      auto& tab = parte_.tablas[id];
      if (tab.filas++ == 0) tab.primeras = primeras_palabras(t);
      anade(std::move(b), tipo);
      for (Nodo tc : celdas)
        for (Nodo h : xml::hijos(tc)) {
          if (xml::es(h, q("p"))) figuras(h);
          else if (xml::es(h, q("tbl"))) anidadas.push_back(h);
        }
      for (Nodo n : anidadas) tabla(n);
      anidadas.clear();
    }
  }

  void recorre(Nodo contenedor) {
    for (Nodo h : xml::hijos(contenedor)) {
      if (xml::es(h, q("p"))) {
        parrafo(h);
      } else if (xml::es(h, q("tbl"))) {
        tabla(h);
      } else if (xml::es(h, q("sdt"))) {
        if (Nodo c = xml::hijo(h, q("sdtContent"))) recorre(c);
      } else if (xml::es(h, q("customXml")) || xml::es(h, q("ins")) || xml::es(h, q("moveTo"))) {
        recorre(h);
      }
    }
  }

  // A table's rows take the zone of its kind. Every other block takes the zone of the nearest
  // table of its page (the one before it, else the one after it); the first page is the cover,
  // a page with no such table the letter when it is the second, the document otherwise.
  void asigna_zonas() {
    auto& bs = parte_.bloques;
    const int paginas = lugares_.empty() ? 1 : lugares_.back().pagina + 1;
    for (size_t i = 0; i < bs.size(); ++i) {
      const Lugar& l = lugares_[i];
      std::string zona = nombre_tipo(l.tipo);
      if (zona.empty() && l.pagina == 0 && paginas > 1) zona = "portada";
      for (size_t k = i; zona.empty() && k-- > 0 && lugares_[k].pagina == l.pagina;)
        if (bs[k].clase == Clase::fila) zona = nombre_tipo(lugares_[k].tipo), k = zona.empty() ? k : 0;
      for (size_t k = i + 1; zona.empty() && k < bs.size() && lugares_[k].pagina == l.pagina; ++k)
        if (bs[k].clase == Clase::fila) zona = nombre_tipo(lugares_[k].tipo);
      if (zona.empty()) zona = l.pagina == 1 && paginas > 2 ? "carta" : "documento";
      bs[i].zona = zona;
    }
  }

  Parte& parte_;
  std::vector<Lugar> lugares_;
  int pagina_ = 0;
};

struct Documento {
  // (name of the part, its blocks), the main part first, then headers, then footers.
  std::vector<std::pair<std::string, Parte>> partes;
};

Documento lee(const fs::path& ruta) {
  paquete::Lectura lectura(ruta);
  const auto& lista = lectura.entradas();
  const std::string principal =
      paquete::parte_principal(lista, [&](const std::string& e) { return lectura.lee(e); });
  auto bytes = lectura.lee(principal);
  if (!bytes) throw Error("el archivo no es un documento de Word: le falta word/document.xml");
  Documento d;
  {
    xml::Documento x = xml::Documento::de_bytes(*bytes, principal);
    Parte p;
    Nodo body = xml::hijo(x.raiz(), q("body"));
    if (body) Lector(p).cuerpo(body);
    d.partes.emplace_back(principal, std::move(p));
  }
  for (const char* clase : {"header", "footer"}) {
    std::vector<std::string> nombres;
    for (const auto& e : lista)
      if (texto::empieza(e, std::string("word/") + clase) && texto::termina(e, ".xml") &&
          e.find('/', 5) == std::string::npos)
        nombres.push_back(e);
    std::sort(nombres.begin(), nombres.end());
    nombres.erase(std::unique(nombres.begin(), nombres.end()), nombres.end());
    for (const auto& n : nombres) {
      auto b = lectura.lee(n);
      if (!b) continue;
      xml::Documento x = xml::Documento::de_bytes(*b, n);
      Parte p;
      Lector(p).otra(x.raiz(), std::string(clase) == "header" ? "cabecera" : "pie");
      d.partes.emplace_back(n, std::move(p));
    }
  }
  return d;
}

// ---- Alignment --------------------------------------------------------------------------------

enum class Op { igual, quita, pone };

// The shortest edit script from a to b (Myers), as a list of operations; `limite` bounds the
// number of edits looked for (the memory grows with its square), beyond which a greedy script
// stands in.
template <class T, class Igual>
std::vector<Op> alinea(const std::vector<T>& a, const std::vector<T>& b, Igual igual, size_t limite) {
  const size_t n = a.size(), m = b.size();
  // The common start and end need no search.
  size_t ini = 0;
  while (ini < n && ini < m && igual(a[ini], b[ini])) ++ini;
  size_t fin = 0;
  while (fin < n - ini && fin < m - ini && igual(a[n - 1 - fin], b[m - 1 - fin])) ++fin;
  const long N = long(n - ini - fin), M = long(m - ini - fin);
  std::vector<Op> medio;
  auto A = [&](long i) -> const T& { return a[ini + i]; };
  auto B = [&](long j) -> const T& { return b[ini + j]; };
  if (N == 0 || M == 0) {
    medio.insert(medio.end(), size_t(N), Op::quita);
    medio.insert(medio.end(), size_t(M), Op::pone);
  } else {
    const long maximo = std::min<long>(N + M, long(limite));
    const long off = maximo + 1;
    std::vector<long> v(size_t(2 * maximo + 3), 0);
    std::vector<std::vector<long>> traza;
    long encontrado = -1;
    for (long d = 0; d <= maximo && encontrado < 0; ++d) {
      traza.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
      for (long k = -d; k <= d; k += 2) {
        long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
        long y = x - k;
        while (x < N && y < M && igual(A(x), B(y))) ++x, ++y;
        v[off + k] = x;
        if (x >= N && y >= M) {
          encontrado = d;
          break;
        }
      }
    }
    if (encontrado < 0) {
      // Too many edits for the exact script in bounded memory: a greedy one, each element
      // matched with the nearest equal one a short way ahead on the other side.
      constexpr long VENTANA = 64;
      long x = 0, y = 0;
      while (x < N || y < M) {
        if (x < N && y < M && igual(A(x), B(y))) {
          medio.push_back(Op::igual), ++x, ++y;
          continue;
        }
        long en_b = -1, en_a = -1;
        for (long k = 1; k <= VENTANA && x < N && y + k < M && en_b < 0; ++k)
          if (igual(A(x), B(y + k))) en_b = k;
        for (long k = 1; k <= VENTANA && y < M && x + k < N && en_a < 0; ++k)
          if (igual(A(x + k), B(y))) en_a = k;
        if (en_b > 0 && (en_a < 0 || en_b <= en_a)) {
          for (long k = 0; k < en_b; ++k) medio.push_back(Op::pone), ++y;
        } else if (en_a > 0) {
          for (long k = 0; k < en_a; ++k) medio.push_back(Op::quita), ++x;
        } else {
          if (x < N) medio.push_back(Op::quita), ++x;
          if (y < M) medio.push_back(Op::pone), ++y;
        }
      }
    } else {
      // Back from the end through the saved frontiers.
      long x = N, y = M;
      std::vector<Op> atras;
      for (long d = encontrado; d > 0; --d) {
        const auto& prev = traza[size_t(d)];  // the frontier before step d, indexed k + d + 1
        auto at = [&](long k) { return prev[size_t(k + d + 1)]; };
        long k = x - y;
        long pk = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        long px = at(pk), py = px - pk;
        while (x > px && y > py) atras.push_back(Op::igual), --x, --y;
        atras.push_back(pk == k + 1 ? Op::pone : Op::quita);
        x = px, y = py;
      }
      while (x > 0 && y > 0) atras.push_back(Op::igual), --x, --y;
      medio.assign(atras.rbegin(), atras.rend());
    }
  }
  std::vector<Op> ops(ini, Op::igual);
  ops.insert(ops.end(), medio.begin(), medio.end());
  ops.insert(ops.end(), fin, Op::igual);
  return ops;
}

// ---- Words ------------------------------------------------------------------------------------

// Words, and the line breaks and tabs between them, which are part of the layout the user sees.
std::vector<std::string> palabras(const std::string& s) {
  std::vector<std::string> res;
  std::string actual;
  auto corta = [&] {
    if (!actual.empty()) res.push_back(std::move(actual)), actual.clear();
  };
  for (char c : s) {
    if (c == ' ') {
      corta();
    } else if (c == '\n' || c == '\t') {
      corta();
      res.push_back(std::string(1, c));
    } else {
      actual += c;
    }
  }
  corta();
  return res;
}

double parecido(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 1;
  std::map<std::string_view, long> cuenta;
  for (const auto& w : a) ++cuenta[w];
  long comunes = 0;
  for (const auto& w : b)
    if (auto it = cuenta.find(w); it != cuenta.end() && it->second > 0) --it->second, ++comunes;
  return 2.0 * double(comunes) / double(a.size() + b.size());
}

const char* const IGUAL = "igual";
const char* const QUITADO = "quitado";
const char* const ANADIDO = "añadido";

void anade_marca(Json& marcas, const char* marca, const std::string& palabra) {
  if (!marcas.empty() && marcas.back()["marca"] == marca) {
    std::string& t = marcas.back()["texto"].get_ref<std::string&>();
    if (!(palabra == "\n" || palabra == "\t" || t.empty() || t.back() == '\n' || t.back() == '\t')) t += ' ';
    t += palabra;
    return;
  }
  marcas.push_back({{"marca", marca}, {"texto", palabra}});
}

Json marcas_de(const std::string& antes, const std::string& despues) {
  const auto a = palabras(antes), b = palabras(despues);
  const auto ops = alinea(a, b, [](const std::string& x, const std::string& y) { return x == y; }, 1500);
  Json marcas = Json::array();
  size_t i = 0, j = 0;
  for (Op op : ops) {
    if (op == Op::igual) anade_marca(marcas, IGUAL, a[i++]), ++j;
    else if (op == Op::quita) anade_marca(marcas, QUITADO, a[i++]);
    else anade_marca(marcas, ANADIDO, b[j++]);
  }
  return marcas;
}

bool cambia_algo(const Json& marcas) {
  return std::any_of(marcas.begin(), marcas.end(), [](const Json& m) { return m["marca"] != IGUAL; });
}

// ---- The comparison ---------------------------------------------------------------------------

// Multiset difference of amounts: those of `a` that `b` does not hold as many times.
std::vector<Importe> resta(const std::vector<Importe>& a, const std::vector<Importe>& b) {
  std::map<std::string, long> en_b;
  for (const auto& i : b) ++en_b[i.clave];
  std::vector<Importe> res;
  for (const auto& i : a)
    if (en_b[i.clave]-- <= 0) res.push_back(i);
  return res;
}

struct Resultado {
  Json cambios = Json::array();
  Json quitados = Json::array();
  Json cambiados = Json::array();
};

class Comparacion {
 public:
  Comparacion(const Parte& a, const Parte& b, Resultado& r) : a_(a), b_(b), r_(r) {}

  void corre() {
    auto clave = [](const Bloque& x) { return std::make_pair(x.clase, std::string_view(x.texto)); };
    const auto ops = alinea(a_.bloques, b_.bloques, [&](const Bloque& x, const Bloque& y) { return clave(x) == clave(y); },
                            1500);
    size_t i = 0, j = 0, k = 0;
    while (k < ops.size()) {
      if (ops[k] == Op::igual) {
        queda(i);
        ++i, ++j, ++k;
        continue;
      }
      // A gap between two blocks that stayed: what went, what came, and which of those are one
      // block changed.
      size_t i0 = i, j0 = j;
      while (k < ops.size() && ops[k] != Op::igual) (ops[k] == Op::quita ? ++i : ++j), ++k;
      hueco(i0, i, j0, j);
    }
    for (const Suceso& s : sucesos_) {
      if (s.x && s.y) cambiado(*s.x, *s.y);
      else if (s.x) quitado(*s.x);
      else puesto(*s.y);
    }
    cierra_usado();
  }

 private:
  // What happened to one block: removed (x), added (y), or changed (both).
  struct Suceso {
    std::optional<size_t> x, y;
  };

  // A row that stands in the copy, as it was or changed: its table did not go whole.
  void queda(size_t x) {
    if (a_.bloques[x].clase == Clase::fila) quedan_.insert(a_.bloques[x].tabla);
  }

  void hueco(size_t i0, size_t i1, size_t j0, size_t j1) {
    std::vector<std::optional<size_t>> pareja(i1 - i0);
    bool uno_a_uno = i1 - i0 == j1 - j0;
    for (size_t d = 0; uno_a_uno && d < i1 - i0; ++d)
      uno_a_uno = a_.bloques[i0 + d].clase == b_.bloques[j0 + d].clase;
    if (uno_a_uno) {
      // As many went as came, each of the same kind: one by one.
      for (size_t d = 0; d < i1 - i0; ++d) pareja[d] = j0 + d;
    } else {
      size_t desde = j0;
      for (size_t x = i0; x < i1; ++x) {
        const auto pa = palabras(a_.bloques[x].texto);
        for (size_t y = desde; y < j1; ++y) {
          if (b_.bloques[y].clase != a_.bloques[x].clase) continue;
          if (parecido(pa, palabras(b_.bloques[y].texto)) >= 0.4) {
            pareja[x - i0] = y;
            desde = y + 1;
            break;
          }
        }
      }
    }
    // In document order: what came before each pair, then the pair.
    size_t y = j0;
    for (size_t x = i0; x < i1; ++x) {
      if (!pareja[x - i0]) {
        sucesos_.push_back({x, std::nullopt});
        continue;
      }
      for (; y < *pareja[x - i0]; ++y) sucesos_.push_back({std::nullopt, y});
      queda(x);
      sucesos_.push_back({x, y++});
    }
    for (; y < j1; ++y) sucesos_.push_back({std::nullopt, y});
  }

  void entrada(const std::string& zona, const char* tipo, const std::string& antes, const std::string& despues,
               Json marcas) {
    r_.cambios.push_back(
        {{"zona", zona}, {"tipo", tipo}, {"antes", antes}, {"despues", despues}, {"marcas", std::move(marcas)}});
  }

  static void cuenta(Json& lista, const std::vector<Importe>& is) {
    for (const auto& i : is) lista.push_back(i.texto);
  }

  void cambiado(size_t x, size_t y) {
    cierra_usado();
    const Bloque& a = a_.bloques[x];
    const Bloque& b = b_.bloques[y];
    const auto ia = importes(a.texto), ib = importes(b.texto);
    cuenta(r_.quitados, resta(ia, ib));
    cuenta(r_.cambiados, resta(ib, ia));
    Json marcas = marcas_de(a.texto, b.texto);
    if (!cambia_algo(marcas)) return;  // only spacing
    entrada(b.zona, "texto_cambiado", a.texto, b.texto, std::move(marcas));
  }

  void quitado(size_t x) {
    cierra_usado();
    const Bloque& a = a_.bloques[x];
    cuenta(r_.quitados, importes(a.texto));
    if (a.clase == Clase::fila && !quedan_.count(a.tabla)) {
      // The whole table went: one entry, at its first row.
      if (!tablas_dichas_.insert(a.tabla).second) return;
      const std::string& primeras = a_.tablas[size_t(a.tabla)].primeras;
      entrada(a.zona, "tabla_quitada", primeras, "", Json::array({{{"marca", QUITADO}, {"texto", primeras}}}));
      return;
    }
    const char* tipo = a.clase == Clase::fila         ? "fila_quitada"
                       : a.clase == Clase::imagen     ? "imagen_quitada"
                       : a.clase == Clase::marca_agua ? "marca_agua_quitada"
                                                      : "parrafo_quitado";
    const std::string antes = a.clase == Clase::fila ? primeras_palabras(a.texto, 12) : a.texto;
    entrada(a.zona, tipo, antes, "", Json::array({{{"marca", QUITADO}, {"texto", a.texto}}}));
  }

  void puesto(size_t y) {
    const Bloque& b = b_.bloques[y];
    if (b.clase == Clase::parrafo && texto::empieza(b.texto, usado::ETIQUETA)) {
      cierra_usado();
      usado_ = b.texto;
      zona_usado_ = b.zona;
      return;
    }
    if (usado_ && b.clase == Clase::parrafo) {
      // The valuation the user typed in: an amount added on request, not one changed.
      *usado_ += "\n" + b.texto;
      return;
    }
    cierra_usado();
    cuenta(r_.cambiados, importes(b.texto));
    const char* tipo = b.clase == Clase::fila         ? "fila_nueva"
                       : b.clase == Clase::imagen     ? (b.foto ? "foto_nueva" : "imagen_nueva")
                       : b.clase == Clase::marca_agua ? "marca_agua_nueva"
                                                      : "parrafo_nuevo";
    entrada(b.zona, tipo, "", b.texto, Json::array({{{"marca", ANADIDO}, {"texto", b.texto}}}));
  }

  void cierra_usado() {
    if (!usado_) return;
    entrada(zona_usado_, "usado_nuevo", "", *usado_, Json::array({{{"marca", ANADIDO}, {"texto", *usado_}}}));
    usado_.reset();
  }

  const Parte& a_;
  const Parte& b_;
  Resultado& r_;
  std::vector<Suceso> sucesos_;
  std::set<int> quedan_;         // tables of the original with a row in the copy
  std::set<int> tablas_dichas_;  // whole tables already told
  std::optional<std::string> usado_;
  std::string zona_usado_;
};

}  // namespace

Json compara(const fs::path& original, const fs::path& limpio) {
  // The two packages are read at once: parsing a large main part is most of the work.
  auto copia = std::async(std::launch::async, [&] { return lee(limpio); });
  const Documento a = lee(original);
  const Documento b = copia.get();

  // Two different quotes are no quote and its copy: their words hardly meet.
  std::map<std::string, long> cuenta;
  long total_a = 0, total_b = 0, comunes = 0;
  for (const auto& [n, p] : a.partes)
    for (const auto& bl : p.bloques)
      for (auto& w : palabras(bl.texto)) ++cuenta[w], ++total_a;
  for (const auto& [n, p] : b.partes)
    for (const auto& bl : p.bloques)
      for (auto& w : palabras(bl.texto)) {
        ++total_b;
        if (auto it = cuenta.find(w); it != cuenta.end() && it->second > 0) --it->second, ++comunes;
      }
  if (std::max(total_a, total_b) >= 20 && double(comunes) < 0.3 * double(std::max(total_a, total_b)))
    throw Error("los dos archivos no son el mismo presupuesto: el segundo no es una copia del primero");

  Resultado r;
  static const Parte vacia;
  for (const auto& [nombre, parte] : a.partes) {
    auto it = std::find_if(b.partes.begin(), b.partes.end(), [&](const auto& x) { return x.first == nombre; });
    Comparacion(parte, it == b.partes.end() ? vacia : it->second, r).corre();
  }
  for (const auto& [nombre, parte] : b.partes) {
    if (std::any_of(a.partes.begin(), a.partes.end(), [&](const auto& x) { return x.first == nombre; })) continue;
    Comparacion(vacia, parte, r).corre();
  }
  Json importes_ = {{"intactos", r.cambiados.empty()}, {"quitados", r.quitados}, {"cambiados", r.cambiados}};
  return {{"cambios", std::move(r.cambios)}, {"importes", std::move(importes_)}};
}

}  // namespace nucleo::cambios
