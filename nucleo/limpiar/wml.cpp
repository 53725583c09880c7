// Small operations on WordprocessingML through which every rule of the cleaning reads and
// changes a document.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

const char* const W = xml::uri::W;
const char* const XS = xml::uri::XS;
const char* const WP = xml::uri::WP;
const char* const A = xml::uri::A;
const char* const V_ = xml::uri::V;


xml::Nombre q(const char* local) { return {W, local}; }

void comprueba_principal(const xml::Documento& principal) {
  Nodo raiz = principal.raiz();
  // The namespace pointer is tested before strcmp, which may not be given null. An empty tree, a
  // root without a namespace and a root in a foreign one all reach the throw.
  if (raiz && xml::local(raiz) == "document" && xml::ns(raiz) &&
      (std::strcmp(xml::ns(raiz), W) == 0 || std::strcmp(xml::ns(raiz), xml::uri::W_ESTRICTO) == 0))
    return;
  throw Error(paquete::NO_ES_WORD);
}

void inserta_en_orden(Nodo propiedades, Nodo hijo) { xml::inserta_en_orden(propiedades, hijo); }

// Walks in document order without recursion, so deep nesting costs no stack; raiz itself is not
// passed to f. Links are read after f returns: f may change what is below its node, but must leave
// the node itself attached.
void por_elementos(Nodo raiz, const std::function<void(Nodo)>& f) {
  if (!raiz) return;
  Nodo n = raiz->children;
  while (n) {
    // The tree of a large part is far bigger than the caches: the next sibling is fetched
    // while the children are walked.
    if (n->next) __builtin_prefetch(n->next);
    if (xml::es_elemento(n)) {
      f(n);
      if (n->children) {
        n = n->children;
        continue;
      }
    }
    // Climbs from a last sibling until an ancestor has a next one. Reaching raiz ends the walk
    // before its own siblings are looked at.
    while (n && !n->next) {
      n = n->parent;
      if (n == raiz) return;
    }
    if (n) n = n->next;
  }
}

namespace {

// Reads direct children only and compares local names without their namespace. A run holding
// "IVA", a tab and "21" gives "IVA\t21".
void anade_rt(Nodo r, std::string& s) {
  for (Nodo h = r->children; h; h = h->next) {
    if (!xml::es_elemento(h) || !h->name) continue;
    const char* n = reinterpret_cast<const char*>(h->name);
    if (std::strcmp(n, "t") == 0)
      s += xml::texto(h);
    else if (std::strcmp(n, "br") == 0 || std::strcmp(n, "cr") == 0)
      s += '\n';
    else if (std::strcmp(n, "tab") == 0)
      s += '\t';
  }
}

// Takes runs at any depth, so those inside a hyperlink count too.
void anade_ptext(Nodo p, std::string& s) {
  const xml::Nombre r = q("r");
  por_elementos(p, [&](Nodo n) {
    if (xml::es(n, r)) anade_rt(n, s);
  });
}

}  // namespace

std::string rt(Nodo r) {
  std::string s;
  if (r) anade_rt(r, s);
  return s;
}

std::string ptext(Nodo p) {
  std::string s;
  anade_ptext(p, s);
  return s;
}

// Paragraphs are joined with nothing between them: "Precio" above "unitario" reads
// "Preciounitario". A null cell gives an empty string.
std::string cell_text(Nodo tc) {
  const xml::Nombre parrafo = q("p");
  std::string s;
  for (Nodo p = tc ? tc->children : nullptr; p; p = p->next)
    if (xml::es(p, parrafo)) anade_ptext(p, s);
  return s;
}

void set_text(Nodo t, std::string_view s) {
  xml::pon_texto(t, s);
  const xml::Nombre espacio{XS, "space"};
  if (texto::tiene_borde_blanco(s))
    xml::pon_atributo(t, espacio, "preserve");
  else
    xml::quita_atributo(t, espacio);
}

// Reuses an existing jc, so a paragraph never gets a second one from here. A new pPr goes in front
// because the schema wants it first.
void set_jc(Nodo p, std::string_view val) {
  Nodo ppr = xml::hijo(p, q("pPr"));
  if (!ppr) {
    ppr = xml::crea(p, q("pPr"));
    xml::inserta_primero(p, ppr);
  }
  Nodo jc = xml::hijo(ppr, q("jc"));
  if (!jc) {
    jc = xml::crea(p, q("jc"));
    inserta_en_orden(ppr, jc);
  }
  xml::pon_atributo(jc, q("val"), val);
}

std::optional<std::string> tbl_style(Nodo tbl) {
  Nodo pr = xml::hijo(tbl, q("tblPr"));
  Nodo st = pr ? xml::hijo(pr, q("tblStyle")) : nullptr;
  return st ? xml::atributo(st, q("val")) : std::nullopt;
}

// A row without cells still adds an empty entry, which keeps grid indexes equal to row indexes.
std::vector<std::vector<std::string>> cells_text(Nodo tbl) {
  std::vector<std::vector<std::string>> filas;
  for (Nodo tr : xml::hijos(tbl, q("tr"))) {
    auto& fila = filas.emplace_back();
    for (Nodo tc : xml::hijos(tr, q("tc"))) fila.push_back(cell_text(tc));
  }
  return filas;
}

// Only runs directly under the cell's own paragraphs go. The paragraphs stay, since Word needs at
// least one in each cell.
void clear_cell(Nodo tc) {
  for (Nodo p : xml::hijos(tc, q("p")))
    for (Nodo r : xml::hijos(p, q("r"))) drop(r);
}

void drop(Nodo el) { xml::desengancha(el); }

}  // namespace nucleo::limpiar
