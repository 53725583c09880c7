/*
 * Reads, queries, edits and writes XML trees on top of libxml2. Bytes go through a lexical check
 * of size, then through a parser that refuses a DOCTYPE, and come out as a Documento that owns the
 * tree. Nodes are plain libxml2 pointers into that tree, valid no longer than their document. New
 * or copied nodes start unattached and are placed by the insertion functions, which also tidy
 * repeated namespace declarations. Removed nodes are kept in a list hung from the document and
 * freed with it.
 */
#include "nucleo/plataforma/xml.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <cstring>
#include <map>
#include <mutex>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"

namespace nucleo::xml {

namespace {

// xmlChar is an unsigned char, so these two casts change only the pointer type: nothing is copied
// and ownership stays where it was.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Nothing outside the part is ever loaded: no external entity, no DTD, no network.
xmlParserInputPtr sin_entidades_externas(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void silencio(void*, const char*, ...) {}
void silencio_estructurado(void*, xmlErrorPtr) {}

// What the callbacks learn during one parse. It lives on the stack of de_bytes and they reach it
// through the context's _private pointer.
struct Parseo {
  bool doctype = false;
  bool limite = false;  // the parser met one of its own bounds
};

// Every error of a parse passes here; the parser's bounds (depth of nesting, length of one
// text, value or name) are a size problem, not a syntax error, even when later errors follow.
void al_error(void* datos, xmlErrorPtr e) {
  auto* c = static_cast<xmlParserCtxtPtr>(datos);
  if (!c || !c->_private || !e || !e->message) return;
  // The bounds are recognised by words in libxml2's message. The flag is only ever raised here, so
  // a later error cannot clear it.
  std::string_view m = e->message;
  for (std::string_view senal : {"Excessive depth", "XML_PARSE_HUGE", "huge", "too long"})
    if (m.find(senal) != std::string_view::npos) static_cast<Parseo*>(c->_private)->limite = true;
}

// Called at "<!DOCTYPE": the parse stops before any declaration of the subset is read.
void al_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* c = static_cast<xmlParserCtxtPtr>(ctx);
  // This flag makes de_bytes refuse the part and name the DOCTYPE as the reason; stopping the
  // parser alone would not tell it why.
  if (c->_private) static_cast<Parseo*>(c->_private)->doctype = true;
  xmlStopParser(c);
}

// Nodes detached by `desengancha` live here until their document goes.
struct Cementerio {
  // Keeping the nodes allocated lets a caller go on reading one it has just detached, for instance
  // to continue a loop over a list of nodes.
  std::vector<xmlNodePtr> nodos;
};

// Preferred prefix for each namespace, used only when ns_para has to declare it anew. An empty
// prefix asks for a default namespace.
const std::map<std::string, std::string>& prefijos() {
  static const std::map<std::string, std::string> p = {
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
      {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
      {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
      {"http://schemas.openxmlformats.org/drawingml/2006/picture", "pic"},
      {"urn:schemas-microsoft-com:vml", "v"},
      {"urn:schemas-microsoft-com:office:office", "o"},
      {"http://schemas.openxmlformats.org/package/2006/relationships", ""},
      {"http://schemas.openxmlformats.org/package/2006/content-types", ""},
  };
  return p;
}

// Returns a declaration of href usable at contexto, reusing one in scope or else adding one to the
// root, where the whole tree can see it. A null href means no namespace.
xmlNsPtr ns_para(xmlNodePtr contexto, const char* href) {
  if (href == nullptr) return nullptr;
  xmlDocPtr doc = contexto->doc;
  xmlNodePtr raiz = xmlDocGetRootElement(doc);
  xmlNsPtr ns = xmlSearchNsByHref(doc, contexto, X(href));
  // A contexto not yet linked into the tree has no path up to the root, so the root's declarations
  // are searched separately.
  if (ns == nullptr && raiz) ns = xmlSearchNsByHref(doc, raiz, X(href));
  if (ns != nullptr) return ns;
  xmlNodePtr donde = raiz ? raiz : contexto;
  auto it = prefijos().find(href);
  std::string pref = it != prefijos().end() ? it->second : "ns";
  if (!pref.empty()) {
    // Take a prefix that is free in this document.
    std::string base = pref;
    // If "w" is already bound to another namespace, the loop tries "w1", then "w2", until a prefix
    // is unbound at that element.
    for (int k = 1; xmlSearchNs(doc, donde, X(pref.c_str())) != nullptr; ++k) pref = base + std::to_string(k);
    return xmlNewNs(donde, X(href), X(pref.c_str()));
  }
  return xmlNewNs(donde, X(href), nullptr);
}

// Nodes and attributes point directly at a declaration, so it is compared by address, not by URI.
// All those pointers must move to the new one before the old one is freed.
void redirige(xmlNodePtr n, xmlNsPtr viejo, xmlNsPtr nuevo) {
  if (n->ns == viejo) n->ns = nuevo;
  // The attribute list belongs to element nodes only; other node types do not have that field.
  if (n->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = n->properties; a; a = a->next)
      if (a->ns == viejo) a->ns = nuevo;
  for (xmlNodePtr h = n->children; h; h = h->next)
    if (h->type == XML_ELEMENT_NODE) redirige(h, viejo, nuevo);
}

// A copied subtree declares the namespaces it uses on its root; once it is in the tree, the
// declarations that repeat what is already in scope are dropped.
void ajusta_ns(xmlNodePtr n) {
  if (n->type != XML_ELEMENT_NODE || n->parent == nullptr) return;
  // Points at the link that leads to the current declaration, so the first and the later ones are
  // unlinked in the same way. After a removal it already leads to the next.
  xmlNsPtr* enlace = &n->nsDef;
  while (*enlace) {
    xmlNsPtr d = *enlace;
    // The search starts at the parent because from n it would find n's own declaration. A prefix
    // bound to a different URI outside is kept, as the subtree still needs it.
    xmlNsPtr fuera = xmlSearchNs(n->doc, n->parent, d->prefix);
    if (fuera && fuera->href && d->href && xmlStrEqual(fuera->href, d->href)) {
      *enlace = d->next;
      redirige(n, d, fuera);
      d->next = nullptr;
      xmlFreeNs(d);
    } else {
      enlace = &d->next;
    }
  }
}

std::string nombre_legible(std::string_view nombre) {
  return nombre.empty() ? std::string("del documento") : std::string(nombre);
}

// A lexical pass over the bytes that counts tags and attributes without building anything:
// a part beyond the bounds would take the parser gigabytes or minutes. Comments, CDATA
// sections and processing instructions are skipped whole; quotes are followed inside tags.
bool dentro_de_los_limites(std::string_view b) {
  size_t nodos = 0;  // estimated bytes of the tree
  size_t i = 0;
  const size_t n = b.size();
  // Without an end mark the scan jumps to the end of the bytes and leaves the syntax error for the
  // parser to report.
  auto salta_hasta = [&](std::string_view fin) {
    size_t j = b.find(fin, i);
    i = j == std::string_view::npos ? n : j + fin.size();
  };
  while (i < n) {
    size_t j = b.find('<', i);
    // Measures the text between two tags, or from the last tag to the end of the bytes.
    if ((j == std::string_view::npos ? n : j) - i > MAXIMO_TEXTO) return false;
    if (j == std::string_view::npos) break;
    i = j + 1;
    if (b.compare(j, 4, "<!--") == 0) {
      salta_hasta("-->");
      continue;
    }
    if (b.compare(j, 9, "<![CDATA[") == 0) {
      salta_hasta("]]>");
      // The length includes the twelve bytes of the section's own marks.
      if (i - j > MAXIMO_TEXTO) return false;
      continue;
    }
    if (b.compare(j, 2, "<?") == 0) {
      salta_hasta("?>");
      continue;
    }
    // A closing tag creates no node, so it costs nothing, but it still runs through the loop to
    // find its end.
    const bool cierre = j + 1 < n && b[j + 1] == '/';
    if (!cierre) nodos += COSTE_ELEMENTO;
    size_t atributos = 0;
    char comilla = 0;
    size_t valor = 0;  // where the open value began
    for (; i < n; ++i) {
      char c = b[i];
      // Inside quotes, '>' does not end the tag and '=' does not count as an attribute: <a b="x>y"
      // c='1'> is one tag with two attributes.
      if (comilla) {
        if (c == comilla) {
          comilla = 0;
          if (i - valor > MAXIMO_TEXTO) return false;
        }
      } else if (c == '"' || c == '\'') {
        comilla = c;
        valor = i;
      } else if (c == '=') {
        ++atributos;
      } else if (c == '>') {
        ++i;
        break;
      }
    }
    if (atributos > MAXIMO_ATRIBUTOS) return false;
    nodos += atributos * COSTE_ATRIBUTO;
    // Checked after each tag, so the scan stops as soon as the estimate goes over the bound.
    if (nodos > MAXIMO_ARBOL) return false;
  }
  return true;
}

}  // namespace

void inicia() {
  static std::once_flag una;
  // Every parse calls inicia, perhaps from several threads, and call_once lets the setup run a
  // single time. The entity loader set here applies to the whole process.
  std::call_once(una, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(sin_entidades_externas);
    xmlSetGenericErrorFunc(nullptr, silencio);
    xmlSetStructuredErrorFunc(nullptr, silencio_estructurado);
  });
}

// Takes ownership of doc. The list of detached nodes hangs from the xmlDoc itself because
// desengancha receives only a node and reaches it through n->doc.
Documento::Documento(xmlDoc* doc) : doc_(doc) { doc_->_private = new Cementerio; }

// Only the pointer changes hands, so nodes obtained earlier stay valid. The source keeps null,
// which its destructor accepts.
Documento::Documento(Documento&& o) noexcept : doc_(o.doc_) { o.doc_ = nullptr; }

Documento& Documento::operator=(Documento&& o) noexcept {
  // Without this test, assigning a document to itself would free its own tree and leave it empty.
  if (this != &o) {
    this->~Documento();
    doc_ = o.doc_;
    o.doc_ = nullptr;
  }
  return *this;
}

Documento::~Documento() {
  if (!doc_) return;
  auto* c = static_cast<Cementerio*>(doc_->_private);
  if (c) {
    // Detached nodes are no longer reachable from the tree, so xmlFreeDoc would miss them. They go
    // first because freeing a node consults its document's string dictionary.
    for (xmlNodePtr n : c->nodos) xmlFreeNode(n);
    delete c;
  }
  xmlFreeDoc(doc_);
  doc_ = nullptr;
}

Documento Documento::de_fichero(const fs::path& ruta, std::string_view nombre) {
  std::string bytes = ficheros::lee(ruta);
  return de_bytes(bytes, nombre.empty() ? ficheros::texto_de(ruta.filename()) : std::string(nombre));
}

Documento Documento::de_bytes(std::string_view bytes, std::string_view nombre) {
  inicia();
  if (bytes.empty()) throw Error("la parte " + nombre_legible(nombre) + " está vacía");
  // The size is compared first, so the scan runs only over an acceptable length, and the parser
  // only over bytes that passed both.
  if (bytes.size() > MAXIMO_BYTES || !dentro_de_los_limites(bytes)) throw Error("el documento es demasiado grande");
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
  if (ctxt == nullptr) throw Error("no hay memoria suficiente para leer la parte " + nombre_legible(nombre));
  Parseo estado;
  // The callbacks write through this pointer, so estado must outlive the parse; the context is
  // freed before the function returns.
  ctxt->_private = &estado;
  ctxt->sax->internalSubset = al_doctype;
  ctxt->sax->serror = al_error;
  // XML_PARSE_HUGE is left out, which keeps libxml2's own bounds in force; al_error recognises the
  // errors they raise.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseDocument(ctxt);
  xmlDocPtr doc = ctxt->myDoc;
  // Everything needed from the context is copied before it is freed. The tree is not freed with it
  // and from here belongs to this function until a Documento takes it.
  bool bien = ctxt->wellFormed && !estado.doctype && doc != nullptr;
  int linea = ctxt->lastError.line;
  bool limite = estado.limite;
  xmlFreeParserCtxt(ctxt);
  if (!bien || xmlDocGetRootElement(doc) == nullptr) {
    // No Documento owns the tree yet, so a failed parse has to free what was built.
    if (doc) xmlFreeDoc(doc);
    if (estado.doctype)
      throw Error("la parte " + nombre_legible(nombre) +
                  " trae una declaración de tipo de documento (DOCTYPE), que un documento de Word no lleva");
    // Hitting a bound also leaves the part badly formed, so this test must come before the syntax
    // message or it would never be reached.
    if (limite) throw Error("el documento es demasiado grande");
    throw Error("la parte " + nombre_legible(nombre) + " no es XML válido" +
                (linea > 0 ? " (línea " + std::to_string(linea) + ")" : std::string()));
  }
  return Documento(doc);
}

Nodo Documento::raiz() const { return xmlDocGetRootElement(doc_); }

std::string Documento::a_bytes() const {
  // The output declares version 1.0 and standalone whatever the input said. libxml2 frees this
  // string with the document, so the new one must come from its own allocator. The method is const
  // but writes to the xmlDoc: do not run it on one document from two threads at once.
  if (doc_->version) xmlFree(const_cast<xmlChar*>(doc_->version));
  doc_->version = xmlStrdup(X("1.0"));
  doc_->standalone = 1;
  xmlChar* mem = nullptr;
  int tam = 0;
  // The final 0 turns indentation off; added white space would become part of the content.
  xmlDocDumpFormatMemoryEnc(doc_, &mem, &tam, "UTF-8", 0);
  if (mem == nullptr) throw Error("no hay memoria suficiente para escribir el documento");
  std::string out(C(mem), static_cast<size_t>(tam));
  xmlFree(mem);
  return out;
}

void Documento::guarda(const fs::path& ruta) const { ficheros::escribe(ruta, a_bytes()); }

bool es_elemento(Nodo n) { return n && n->type == XML_ELEMENT_NODE; }

// Compares the namespace by URI, so the prefix a document chooses does not matter. A Nombre with a
// null ns matches only elements without a namespace.
bool es(Nodo n, const Nombre& nombre) {
  if (!es_elemento(n) || std::strcmp(C(n->name), nombre.local) != 0) return false;
  if (nombre.ns == nullptr) return n->ns == nullptr || n->ns->href == nullptr;
  return n->ns && n->ns->href && std::strcmp(C(n->ns->href), nombre.ns) == 0;
}

std::string local(Nodo n) { return n && n->name ? std::string(C(n->name)) : std::string(); }

const char* ns(Nodo n) { return n && n->ns && n->ns->href ? C(n->ns->href) : nullptr; }

Nodo hijo(Nodo padre, const Nombre& nombre) {
  for (Nodo h = padre ? padre->children : nullptr; h; h = h->next)
    if (es(h, nombre)) return h;
  return nullptr;
}

std::vector<Nodo> hijos(Nodo padre, const Nombre& nombre) {
  std::vector<Nodo> v;
  for (Nodo h = padre ? padre->children : nullptr; h; h = h->next)
    if (es(h, nombre)) v.push_back(h);
  return v;
}

// The list is a snapshot: the children can be moved or detached while a caller goes through it.
std::vector<Nodo> hijos(Nodo padre) {
  std::vector<Nodo> v;
  for (Nodo h = padre ? padre->children : nullptr; h; h = h->next)
    if (es_elemento(h)) v.push_back(h);
  return v;
}

namespace {
// Pre-order walk of the elements below `raiz`; `f` returns false to stop.
template <typename F>
void recorre(Nodo raiz, F&& f) {
  if (!raiz) return;
  Nodo n = raiz->children;
  while (n) {
    if (es_elemento(n)) {
      // The node is visited before its children are read, so f must leave it linked in the tree.
      if (!f(n)) return;
      if (n->children) {
        n = n->children;
        continue;
      }
    }
    // From a last sibling, climb until some ancestor has a next one; coming back to raiz ends the
    // walk. Below a with children b and d, and c inside b, the order is b, c, then up to b and
    // across to d.
    while (n && !n->next) {
      n = n->parent;
      if (n == raiz) return;
    }
    if (n) n = n->next;
  }
}
}  // namespace

std::vector<Nodo> descendientes(Nodo raiz, const Nombre& nombre) {
  std::vector<Nodo> v;
  recorre(raiz, [&](Nodo n) {
    if (es(n, nombre)) v.push_back(n);
    return true;
  });
  return v;
}

Nodo primer_descendiente(Nodo raiz, const Nombre& nombre) {
  Nodo encontrado = nullptr;
  recorre(raiz, [&](Nodo n) {
    if (es(n, nombre)) {
      encontrado = n;
      // Stops the walk at the first match in document order, so the rest of the tree is not
      // visited.
      return false;
    }
    return true;
  });
  return encontrado;
}

bool contiene(Nodo raiz, const Nombre& nombre) { return primer_descendiente(raiz, nombre) != nullptr; }

std::optional<std::string> atributo(Nodo n, const Nombre& nombre) {
  if (!es_elemento(n)) return std::nullopt;
  // A missing attribute gives nullopt and an empty one gives "". libxml2 returns a copy, which
  // must be freed here.
  xmlChar* v = nombre.ns ? xmlGetNsProp(n, X(nombre.local), X(nombre.ns)) : xmlGetNoNsProp(n, X(nombre.local));
  if (!v) return std::nullopt;
  std::string s(C(v));
  xmlFree(v);
  return s;
}

void pon_atributo(Nodo n, const Nombre& nombre, std::string_view valor) {
  // libxml2 expects a terminated string, which a string_view does not promise.
  std::string v(valor);
  if (nombre.ns == nullptr) {
    xmlSetProp(n, X(nombre.local), X(v.c_str()));
    return;
  }
  xmlNsPtr ns = ns_para(n, nombre.ns);
  xmlSetNsProp(n, ns, X(nombre.local), X(v.c_str()));
}

void quita_atributo(Nodo n, const Nombre& nombre) {
  xmlAttrPtr a = nombre.ns ? xmlHasNsProp(n, X(nombre.local), X(nombre.ns)) : xmlHasNsProp(n, X(nombre.local), nullptr);
  if (a) xmlRemoveProp(a);
}

// Joins the text of all the descendants, not just the direct children.
std::string texto(Nodo n) {
  xmlChar* c = xmlNodeGetContent(n);
  if (!c) return {};
  std::string s(C(c));
  xmlFree(c);
  return s;
}

void pon_texto(Nodo n, std::string_view valor) {
  // Children are freed at once instead of going to the document's list, so no pointer to anything
  // below n may be used afterwards.
  while (n->children) {
    Nodo h = n->children;
    xmlUnlinkNode(h);
    xmlFreeNode(h);
  }
  // The length is passed because valor may not be terminated. The text is stored raw, and the
  // writer escapes it. An empty value leaves n with no children.
  if (!valor.empty()) xmlAddChild(n, xmlNewDocTextLen(n->doc, X(valor.data()), static_cast<int>(valor.size())));
}

// contexto provides the document and the namespace scope, not a position: the node comes back
// unattached and belongs to the caller until it is inserted.
Nodo crea(Nodo contexto, const Nombre& nombre) {
  xmlNsPtr ns = ns_para(contexto, nombre.ns);
  return xmlNewDocNode(contexto->doc, ns, X(nombre.local), nullptr);
}

// The 1 asks for a deep copy, with attributes and descendants. The copy has no parent until one of
// the insertion functions places it.
Nodo copia(Nodo n) { return xmlDocCopyNode(n, n->doc, 1); }

void inserta_antes(Nodo referencia, Nodo nuevo) {
  // Linking comes first because ajusta_ns looks for outer declarations from the parent, and
  // returns at once when there is none.
  xmlAddPrevSibling(referencia, nuevo);
  ajusta_ns(nuevo);
}

void inserta_despues(Nodo referencia, Nodo nuevo) {
  xmlAddNextSibling(referencia, nuevo);
  ajusta_ns(nuevo);
}

void anade_hijo(Nodo padre, Nodo nuevo) {
  xmlAddChild(padre, nuevo);
  ajusta_ns(nuevo);
}

void inserta_primero(Nodo padre, Nodo nuevo) {
  // Inserting before needs an existing sibling, so an empty parent takes the new node as its only
  // child.
  if (padre->children)
    inserta_antes(padre->children, nuevo);
  else
    anade_hijo(padre, nuevo);
}

void desengancha(Nodo n) {
  if (!n) return;
  xmlUnlinkNode(n);
  // Pointers to n stay readable, but n must not be detached twice or put back in the tree, since
  // the destructor frees every node on this list.
  auto* c = n->doc ? static_cast<Cementerio*>(n->doc->_private) : nullptr;
  if (c)
    c->nodos.push_back(n);
  else
    xmlFreeNode(n);
}

namespace {

// w:pPr children in the schema's sequence.
constexpr std::array<std::string_view, 36> ORDEN_PPR = {
    "pStyle",      "keepNext",        "keepLines",       "pageBreakBefore", "framePr",      "widowControl",
    "numPr",       "suppressLineNumbers", "pBdr",        "shd",             "tabs",         "suppressAutoHyphens",
    "kinsoku",     "wordWrap",        "overflowPunct",   "topLinePunct",    "autoSpaceDE",  "autoSpaceDN",
    "bidi",        "adjustRightInd",  "snapToGrid",      "spacing",         "ind",          "contextualSpacing",
    "mirrorIndents", "suppressOverlap", "jc",            "textDirection",   "textAlignment", "textboxTightWrap",
    "outlineLvl",  "divId",           "cnfStyle",        "rPr",             "sectPr",       "pPrChange"};

// w:rPr children in the schema's sequence (the paragraph mark's w:rPr begins with the
// revision marks).
constexpr std::array<std::string_view, 44> ORDEN_RPR = {
    "ins",       "del",       "moveFrom",  "moveTo",    "rStyle",    "rFonts",     "b",         "bCs",
    "i",         "iCs",       "caps",      "smallCaps", "strike",    "dstrike",    "outline",   "shadow",
    "emboss",    "imprint",   "noProof",   "snapToGrid", "vanish",   "webHidden",  "color",     "spacing",
    "w",         "kern",      "position",  "sz",        "szCs",      "highlight",  "u",         "effect",
    "bdr",       "shd",       "fitText",   "vertAlign", "rtl",       "cs",         "em",        "lang",
    "eastAsianLayout", "specVanish", "oMath", "rPrChange"};

// Rank of a name in the sequence, or -1 when it is not listed.
template <size_t N>
int posicion(const std::array<std::string_view, N>& orden, std::string_view nombre) {
  auto it = std::find(orden.begin(), orden.end(), nombre);
  return it == orden.end() ? -1 : static_cast<int>(it - orden.begin());
}

template <size_t N>
void inserta_segun(const std::array<std::string_view, N>& orden, Nodo props, Nodo hijo) {
  // Places hijo before the first child that ranks after it: with b (6) and sz (27) present, i (8)
  // goes before sz. An equal rank does not stop the search, so a repeated element lands after the
  // existing one. Unlisted names go to the end.
  int mio = posicion(orden, xml::local(hijo));
  if (mio >= 0) {
    for (Nodo h : xml::hijos(props)) {
      // Ranks go by local name alone, so a child from another namespace could match by accident
      // and is passed over.
      if (xml::ns(h) == nullptr || std::strcmp(xml::ns(h), uri::W) != 0) continue;
      // An unlisted child ranks -1 and so never counts as a later one.
      if (posicion(orden, xml::local(h)) > mio) {
        xml::inserta_antes(h, hijo);
        return;
      }
    }
  }
  xml::anade_hijo(props, hijo);
}

}  // namespace

// Chooses the sequence by the container's local name; any container other than pPr and rPr simply
// gets the child appended.
void inserta_en_orden(Nodo propiedades, Nodo hijo) {
  std::string tipo = local(propiedades);
  if (tipo == "pPr")
    inserta_segun(ORDEN_PPR, propiedades, hijo);
  else if (tipo == "rPr")
    inserta_segun(ORDEN_RPR, propiedades, hijo);
  else
    anade_hijo(propiedades, hijo);
}

}  // namespace nucleo::xml
