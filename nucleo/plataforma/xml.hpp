#pragma once
#include <libxml/tree.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// XML parts on libxml2. Parsing keeps whitespace-only text, comments and processing
// instructions; it never loads external entities, DTDs or anything from the network, and a
// part with a DOCTYPE is refused. Writing gives the declaration version 1.0, UTF-8,
// standalone yes.
namespace nucleo::xml {

namespace fs = std::filesystem;
using Nodo = xmlNode*;

// The namespace URIs of a Word package's parts.
namespace uri {
inline constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* W_ESTRICTO = "http://purl.oclc.org/ooxml/wordprocessingml/main";  // ISO Strict
inline constexpr const char* XS = "http://www.w3.org/XML/1998/namespace";  // xml:space
inline constexpr const char* WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr const char* A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* V = "urn:schemas-microsoft-com:vml";
inline constexpr const char* R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr const char* TIPOS = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
}  // namespace uri

// A qualified name: namespace (URI) and local name. A null `ns` means no namespace.
struct Nombre {
  const char* ns;
  const char* local;
};

// Bounds on one part, checked before it is parsed: its bytes; the memory its tree would take,
// estimated from its elements and attributes at what libxml2 spends on each (measured: about
// 140 and 240 bytes); the attributes of one element (which libxml2 compares pairwise); and one
// text or attribute value (which the passes walk code point by code point). The biggest real
// documents (12 MB of WordprocessingML) stay below.
inline constexpr size_t MAXIMO_BYTES = 32u << 20;
inline constexpr size_t COSTE_ELEMENTO = 160;
inline constexpr size_t COSTE_ATRIBUTO = 260;
inline constexpr size_t MAXIMO_ARBOL = 200000000;
inline constexpr size_t MAXIMO_ATRIBUTOS = 128;
inline constexpr size_t MAXIMO_TEXTO = 10000000;

// Initialises libxml2 once per process (safe to call many times, from any thread).
void inicia();

class Documento {
 public:
  static Documento de_fichero(const fs::path& ruta, std::string_view nombre = "");
  // `nombre` names the part in error messages.
  static Documento de_bytes(std::string_view bytes, std::string_view nombre = "");

  Documento(Documento&& otro) noexcept;
  Documento& operator=(Documento&& otro) noexcept;
  Documento(const Documento&) = delete;
  Documento& operator=(const Documento&) = delete;
  ~Documento();

  xmlDoc* doc() const { return doc_; }
  Nodo raiz() const;
  void guarda(const fs::path& ruta) const;
  std::string a_bytes() const;

 private:
  explicit Documento(xmlDoc* doc);
  xmlDoc* doc_ = nullptr;
};

bool es(Nodo n, const Nombre& nombre);
bool es_elemento(Nodo n);
std::string local(Nodo n);
const char* ns(Nodo n);  // namespace URI or null

Nodo hijo(Nodo padre, const Nombre& nombre);                      // first direct child element
std::vector<Nodo> hijos(Nodo padre, const Nombre& nombre);        // direct child elements
std::vector<Nodo> hijos(Nodo padre);                              // every direct child element
std::vector<Nodo> descendientes(Nodo raiz, const Nombre& nombre);  // any depth, document order
Nodo primer_descendiente(Nodo raiz, const Nombre& nombre);
bool contiene(Nodo raiz, const Nombre& nombre);

// Attributes: `nombre.ns` null means an attribute without a namespace.
std::optional<std::string> atributo(Nodo n, const Nombre& nombre);
void pon_atributo(Nodo n, const Nombre& nombre, std::string_view valor);
void quita_atributo(Nodo n, const Nombre& nombre);

// Text content of an element (its descendant text, as libxml2 gives it).
std::string texto(Nodo n);
// Replaces the element's children by one text node holding `valor`.
void pon_texto(Nodo n, std::string_view valor);

// A new element in namespace `nombre.ns` for the document of `contexto`; the prefix is the
// one declared in the document (declared on the root element when it is missing).
Nodo crea(Nodo contexto, const Nombre& nombre);
// Deep copy of `n`, not attached to any tree.
Nodo copia(Nodo n);

void inserta_antes(Nodo referencia, Nodo nuevo);
void inserta_despues(Nodo referencia, Nodo nuevo);
void anade_hijo(Nodo padre, Nodo nuevo);
void inserta_primero(Nodo padre, Nodo nuevo);

// Inserts `hijo` into a WordprocessingML w:pPr or w:rPr at its place in the schema's
// sequence (at the end of any other parent).
void inserta_en_orden(Nodo propiedades, Nodo hijo);

// Detaches the element from its parent. The node stays alive, owned by its document,
// until the document is destroyed, so earlier references to it (or to nodes below it)
// remain valid.
void desengancha(Nodo n);

}  // namespace nucleo::xml
