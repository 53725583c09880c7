#include "nucleo/cambios.hpp"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "nucleo/cambios/lectura.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/usado.hpp"

namespace nucleo::cambios {

namespace {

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

// ---- The figures of two blocks ----------------------------------------------------------------

struct Resultado {
  Json cambios = Json::array();
  Json quitados = Json::array();
  Json cambiados = Json::array();
  Json faltan = Json::array();
  Json limpieza = Json::array();
  Json detalle = Json::array();
};

// What the copy's block does with the original's figures, in their order.
struct Cotejo {
  std::vector<Cifra> faltan, limpieza;  // of the original, not shown by the copy
  std::vector<Importe> cambiados;       // of the copy, not in the original there
  bool limpio() const { return faltan.empty() && cambiados.empty(); }
};

bool casan(const Cifra& a, const Cifra& b) {
  if (a.importe.clave == b.importe.clave) return true;
  // A date the cleaning writes (the day's) stands for whatever date the copy shows there.
  return a.papel == Papel::nuevo && a.importe.clase == "fecha" && b.importe.clase == "fecha";
}

int peso(const Cifra& a) { return a.papel == Papel::fijo ? 3 : a.papel == Papel::quitable ? 2 : 1; }

void anota(Cotejo& r, const Cifra& a) {
  if (a.papel == Papel::fijo) r.faltan.push_back(a);
  else if (a.papel == Papel::quitable) r.limpieza.push_back(a);
}

// The best matching of two sequences, in order: figures that must stay weigh most.
void coteja_secuencia(const std::vector<const Cifra*>& a, const std::vector<const Cifra*>& b, Cotejo& r) {
  const size_t n = a.size(), m = b.size();
  if (n * m > 4000000) {
    const auto ops = alinea(a, b, [](const Cifra* x, const Cifra* y) { return casan(*x, *y); }, 1500);
    size_t i = 0, j = 0;
    for (Op op : ops) {
      if (op == Op::igual) ++i, ++j;
      else if (op == Op::quita) anota(r, *a[i++]);
      else r.cambiados.push_back(b[j++]->importe);
    }
    return;
  }
  std::vector<int> D((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> int& { return D[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;) {
      int v = std::max(at(i + 1, j), at(i, j + 1));
      if (casan(*a[i], *b[j])) v = std::max(v, peso(*a[i]) + at(i + 1, j + 1));
      at(i, j) = v;
    }
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && casan(*a[i], *b[j]) && at(i, j) == peso(*a[i]) + at(i + 1, j + 1)) {
      ++i, ++j;
    } else if (i < n && (j >= m || at(i, j) == at(i + 1, j))) {
      anota(r, *a[i++]);
    } else {
      r.cambiados.push_back(b[j++]->importe);
    }
  }
}

// Cell by cell when both rows have as many cells; else as one sequence each.
Cotejo coteja(const Bloque& bloque_a, const Bloque& bloque_b) {
  Cotejo r;
  const auto a = cifras_de(bloque_a);
  // The cover title: what follows the part the rule writes comes from the user's settings.
  std::vector<std::vector<Cifra>> b;
  if (!bloque_a.titulo.empty() && texto::empieza(bloque_b.texto, bloque_a.titulo)) {
    Bloque escrito;
    escrito.texto = bloque_a.titulo;
    escrito.cortes = {0};
    b = cifras_de(escrito);
  } else {
    b = cifras_de(bloque_b);
  }
  auto todas = [](const std::vector<std::vector<Cifra>>& x, size_t desde, size_t hasta) {
    std::vector<const Cifra*> v;
    for (size_t c = desde; c < hasta; ++c)
      for (const auto& f : x[c]) v.push_back(&f);
    return v;
  };
  if (a.size() == b.size()) {
    for (size_t c = 0; c < a.size(); ++c) coteja_secuencia(todas(a, c, c + 1), todas(b, c, c + 1), r);
  } else {
    coteja_secuencia(todas(a, 0, a.size()), todas(b, 0, b.size()), r);
  }
  return r;
}

Cotejo nada_en_la_copia(const Bloque& a) {
  Cotejo r;
  for (const auto& celda : cifras_de(a))
    for (const auto& f : celda) anota(r, f);
  return r;
}

Cotejo nada_en_el_original(const Bloque& b) {
  Cotejo r;
  for (const auto& celda : cifras_de(b))
    for (const auto& f : celda) r.cambiados.push_back(f.importe);
  return r;
}

void cuenta(Resultado& r, const Cotejo& c, const std::string& zona) {
  auto detalle = [&](const Importe& i, const char* estado) {
    Json d = {{"texto", i.texto}, {"clase", i.clase}, {"estado", estado}, {"zona", zona}};
    return d;
  };
  for (const Cifra& f : c.limpieza) {
    r.quitados.push_back(f.importe.texto);
    r.limpieza.push_back(f.importe.texto);
    Json d = detalle(f.importe, "quitado_por_la_limpieza");
    if (!f.regla.empty()) d["regla"] = f.regla;
    if (!f.subtipo.empty()) d["subtipo"] = f.subtipo;
    r.detalle.push_back(std::move(d));
  }
  for (const Cifra& f : c.faltan) {
    r.quitados.push_back(f.importe.texto);
    r.faltan.push_back(f.importe.texto);
    r.detalle.push_back(detalle(f.importe, "falta"));
  }
  for (const Importe& i : c.cambiados) {
    r.cambiados.push_back(i.texto);
    r.detalle.push_back(detalle(i, "cambiado"));
  }
}

// ---- Which rule explains an entry -------------------------------------------------------------

std::string sin_blancos(std::string_view s) {
  std::string r;
  for (char32_t c : texto::a_u32(s))
    if (!texto::es_espacio(c) && c != U'\t' && c != U'\n') r += texto::a_utf8(c);
  return r;
}

bool tiene_etiqueta(const Bloque& a, std::initializer_list<std::string_view> etiquetas) {
  for (size_t c = 0; c < a.n_celdas(); ++c)
    for (auto e : etiquetas)
      if (texto::empieza(a.celda(c), e)) return true;
  return false;
}

// The rule of a changed block that no price or footer rule took figures out of.
std::string regla_del_cambio(const Bloque& a, const Bloque& b) {
  if (a.texto == "Presupuesto") return "titulo";
  if (a.otra_regla && tiene_etiqueta(a, {"Vendedor", "Fecha"})) return "vendedor_fecha";
  const std::string sa = sin_blancos(a.texto), sb = sin_blancos(b.texto);
  if (sa == sb) return "separadas";
  std::string guiones = a.texto;
  texto::reemplaza_todo(guiones, "- ", "\u2022 ");
  if (guiones != a.texto && sin_blancos(guiones) == sb) return "vinetas";
  return "";
}

// ---- The comparison ---------------------------------------------------------------------------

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
    // A block whose words changed too much to be paired is still the same block to the figure
    // check when its figures all stand, in order, in one block of the copy left unpaired.
    std::set<size_t> emparejadas;
    for (const auto& p : pareja)
      if (p) emparejadas.insert(*p);
    std::vector<size_t> solas_a, solas_b;
    for (size_t x = i0; x < i1; ++x)
      if (!pareja[x - i0] && tiene_cifras(a_.bloques[x])) solas_a.push_back(x);
    for (size_t y = j0; y < j1; ++y)
      if (!emparejadas.count(y) && tiene_cifras(b_.bloques[y])) solas_b.push_back(y);
    if (solas_a.size() * solas_b.size() <= 10000)
      for (size_t y : solas_b)
        for (size_t x : solas_a) {
          if (rescatadas_a_.count(x) || a_.bloques[x].clase != b_.bloques[y].clase) continue;
          if (coteja(a_.bloques[x], b_.bloques[y]).limpio()) {
            rescatadas_a_.insert(x);
            rescatadas_b_.insert(y);
            break;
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

  static bool tiene_cifras(const Bloque& b) {
    if (!b.cifras.empty()) return true;  // kept only when a rule touches one
    return !importes(b.texto).empty();
  }

  Json& entrada(const std::string& zona, const char* tipo, const std::string& antes, const std::string& despues,
                Json marcas) {
    r_.cambios.push_back(
        {{"zona", zona}, {"tipo", tipo}, {"antes", antes}, {"despues", despues}, {"marcas", std::move(marcas)}});
    return r_.cambios.back();
  }

  static void celdas(Json& e, const Bloque* a, const Bloque* b) {
    const size_t n = std::max(a ? a->n_celdas() : 0, b ? b->n_celdas() : 0);
    Json cs = Json::array();
    for (size_t c = 0; c < n; ++c)
      cs.push_back({{"antes", std::string(a && c < a->n_celdas() ? a->celda(c) : "")},
                    {"despues", std::string(b && c < b->n_celdas() ? b->celda(c) : "")}});
    e["celdas"] = std::move(cs);
  }

  static void regla(Json& e, const std::string& regla, const std::string& subtipo = "") {
    if (regla.empty()) return;
    e["regla"] = regla;
    if (!subtipo.empty()) e["subtipo"] = subtipo;
  }

  void cambiado(size_t x, size_t y) {
    cierra_usado();
    const Bloque& a = a_.bloques[x];
    const Bloque& b = b_.bloques[y];
    cuenta(r_, coteja(a, b), b.zona);
    Json marcas = marcas_de(a.texto, b.texto);
    if (!cambia_algo(marcas)) return;  // only spacing
    Json& e = entrada(b.zona, "texto_cambiado", a.texto, b.texto, std::move(marcas));
    if (a.clase == Clase::fila) celdas(e, &a, &b);
    if (!a.regla.empty()) regla(e, a.regla, a.subtipo);
    else regla(e, regla_del_cambio(a, b));
  }

  void quitado(size_t x) {
    cierra_usado();
    const Bloque& a = a_.bloques[x];
    if (!rescatadas_a_.count(x)) cuenta(r_, nada_en_la_copia(a), a.zona);
    if (a.clase == Clase::fila && !quedan_.count(a.tabla)) {
      // The whole table went: one entry, at its first row.
      if (!tablas_dichas_.insert(a.tabla).second) return;
      const std::string& primeras = a_.tablas[size_t(a.tabla)].primeras;
      Json& e = entrada(a.zona, "tabla_quitada", primeras, "", Json::array({{{"marca", QUITADO}, {"texto", primeras}}}));
      regla(e, a.regla, a.subtipo);
      return;
    }
    const char* tipo = a.clase == Clase::fila         ? "fila_quitada"
                       : a.clase == Clase::imagen     ? "imagen_quitada"
                       : a.clase == Clase::marca_agua ? "marca_agua_quitada"
                                                      : "parrafo_quitado";
    const std::string antes = a.clase == Clase::fila ? primeras_palabras(a.texto, 12) : a.texto;
    Json& e = entrada(a.zona, tipo, antes, "", Json::array({{{"marca", QUITADO}, {"texto", a.texto}}}));
    if (a.clase == Clase::fila) celdas(e, &a, nullptr);
    regla(e, a.clase == Clase::marca_agua ? "marca_agua" : a.regla, a.subtipo);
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
    if (!rescatadas_b_.count(y)) cuenta(r_, nada_en_el_original(b), b.zona);
    const char* tipo = b.clase == Clase::fila         ? "fila_nueva"
                       : b.clase == Clase::imagen     ? (b.foto ? "foto_nueva" : "imagen_nueva")
                       : b.clase == Clase::marca_agua ? "marca_agua_nueva"
                                                      : "parrafo_nuevo";
    Json& e = entrada(b.zona, tipo, "", b.texto, Json::array({{{"marca", ANADIDO}, {"texto", b.texto}}}));
    if (b.clase == Clase::fila) celdas(e, nullptr, &b);
    if (b.foto) regla(e, "foto");
  }

  void cierra_usado() {
    if (!usado_) return;
    Json& e = entrada(zona_usado_, "usado_nuevo", "", *usado_, Json::array({{{"marca", ANADIDO}, {"texto", *usado_}}}));
    regla(e, "usado");
    usado_.reset();
  }

  const Parte& a_;
  const Parte& b_;
  Resultado& r_;
  std::vector<Suceso> sucesos_;
  std::set<int> quedan_;         // tables of the original with a row in the copy
  std::set<int> tablas_dichas_;  // whole tables already told
  std::set<size_t> rescatadas_a_, rescatadas_b_;  // unpaired blocks whose figures all stand
  std::optional<std::string> usado_;
  std::string zona_usado_;
};

// The pages freed by the original's tree go back to the system before the copy's tree is
// built: otherwise the copy's tree, placed around what the original's reading kept, takes
// pages of its own and the two trees together set the peak.
void devuelve_memoria() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

Json compara(const fs::path& original, const fs::path& limpio) {
  // One after the other: one part's tree at a time is held, never two.
  const Documento a = lee(original, true);
  devuelve_memoria();
  const Documento b = lee(limpio, false);

  // Two different quotes are no quote and its copy: their words hardly meet.
  std::map<std::string, long> cuenta_palabras;
  long total_a = 0, total_b = 0, comunes = 0;
  for (const auto& [n, p] : a.partes)
    for (const auto& bl : p.bloques)
      for (auto& w : palabras(bl.texto)) ++cuenta_palabras[w], ++total_a;
  for (const auto& [n, p] : b.partes)
    for (const auto& bl : p.bloques)
      for (auto& w : palabras(bl.texto)) {
        ++total_b;
        if (auto it = cuenta_palabras.find(w); it != cuenta_palabras.end() && it->second > 0) --it->second, ++comunes;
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
  const bool intactos = r.cambiados.empty() && r.faltan.empty();
  Json importes_ = {{"intactos", intactos},
                    {"quitados", std::move(r.quitados)},
                    {"cambiados", std::move(r.cambiados)},
                    {"quitados_por_la_limpieza", std::move(r.limpieza)},
                    {"faltan", std::move(r.faltan)},
                    {"detalle", std::move(r.detalle)}};
  return {{"cambios", std::move(r.cambios)}, {"importes", std::move(importes_)}};
}

}  // namespace nucleo::cambios
