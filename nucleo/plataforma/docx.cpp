/*
 * Opens a Word package, adds pictures, paragraphs and runs to its main part, and writes it back.
 * abre parses the main part, its relationships and the content types into a Paquete; later calls
 * change those trees in memory, and only guarda hands them on to be stored. A picture takes two
 * steps: anade_jpeg queues the bytes and returns a relationship id, which anade_imagen then refers
 * to from a run. Two flags in the Paquete record whether relationships and types must be written
 * as well.
 */
#include "nucleo/plataforma/docx.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace nucleo::docx {

namespace {

// w, wp and a are the cleaning module's own constants.
constexpr const char* NS_W = xml::uri::W;
constexpr const char* NS_WP = xml::uri::WP;
constexpr const char* NS_A = xml::uri::A;
constexpr const char* NS_R = xml::uri::R;
constexpr const char* NS_PIC = xml::uri::PIC;
constexpr const char* NS_TIPOS = xml::uri::TIPOS;
constexpr const char* NS_RELS = xml::uri::RELS;

xml::Nombre q(const char* local) { return {NS_W, local}; }

// A w:t's text, marked to keep its spaces when it begins or ends with one.
void pon_texto(Nodo t, std::string_view s) {
  // Used only on a w:t that has just been made, so there is no older xml:space mark to take off.
  xml::pon_texto(t, s);
  if (texto::tiene_borde_blanco(s)) xml::pon_atributo(t, {xml::uri::XS, "space"}, "preserve");
}
constexpr const char* TIPO_IMAGEN = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* TIPO_RELS = "application/vnd.openxmlformats-package.relationships+xml";
constexpr const char* JPEG = "image/jpeg";

constexpr const char* TIPOS = "[Content_Types].xml";

// Part names, extensions and content types compare without regard to ASCII case.
std::string minus(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The namespace in scope at `donde`, or a declaration of it on `n` itself, as Word writes
// xmlns:a and xmlns:pic on the picture's own elements.
xmlNs* espacio(Nodo donde, Nodo n, const char* href, const char* prefijo) {
  if (xmlNs* ns = xmlSearchNsByHref(donde->doc, donde, BAD_CAST href)) return ns;
  return xmlNewNs(n, BAD_CAST href, BAD_CAST prefijo);
}

// The new node becomes its parent's last child, so the order of the calls is the order of the
// elements in the part.
Nodo elemento(Nodo padre, const char* href, const char* prefijo, const char* local) {
  Nodo n = xmlNewDocNode(padre->doc, nullptr, BAD_CAST local, nullptr);
  xmlAddChild(padre, n);
  xmlSetNs(n, espacio(padre, n, href, prefijo));
  return n;
}

Nodo w(Nodo padre, const char* local) { return elemento(padre, NS_W, "w", local); }

void attr(Nodo n, const char* nombre, std::string_view valor) {
  // libxml2 wants a terminated C string, which a string_view does not promise; hence the temporary
  // std::string. xmlSetProp replaces an attribute already there.
  xmlSetProp(n, BAD_CAST nombre, BAD_CAST std::string(valor).c_str());
}

void attr_ns(Nodo n, const char* href, const char* prefijo, const char* nombre, std::string_view valor) {
  xmlSetNsProp(n, espacio(n, n, href, prefijo), BAD_CAST nombre, BAD_CAST std::string(valor).c_str());
}

// First direct child `local` (w namespace) of `padre`, made as its first child when missing.
Nodo primero_o_nuevo(Nodo padre, const char* local) {
  if (Nodo n = xml::hijo(padre, q(local))) return n;
  Nodo n = xml::crea(padre, q(local));
  xml::inserta_primero(padre, n);
  return n;
}

// Child `local` of a w:pPr or w:rPr, placed in schema order when it is new.
Nodo propiedad(Nodo propiedades, const char* local) {
  if (Nodo n = xml::hijo(propiedades, q(local))) return n;
  Nodo n = xml::crea(propiedades, q(local));
  xml::inserta_en_orden(propiedades, n);
  return n;
}

// For parts the document cannot do without: a missing entry becomes an error that names the file
// and the part.
std::string bytes_de(const fs::path& ruta, const std::string& nombre) {
  auto b = paquete::lee_entrada(ruta, nombre);
  if (!b)
    throw Error("el archivo «" + ficheros::texto_de(ruta.filename()) + "» no es un documento de Word (le falta " + nombre + ")");
  return *b;
}

// Looks at the stored entries and at those still waiting in nuevas, so two pictures added before
// one guarda cannot take the same name.
bool nombre_libre(const Paquete& p, const std::string& nombre) {
  std::string m = minus(nombre);
  auto igual = [&](const std::string& e) { return minus(e) == m; };
  return std::none_of(p.entradas.begin(), p.entradas.end(), igual) &&
         std::none_of(p.nuevas.begin(), p.nuevas.end(), [&](const auto& n) { return igual(n.first); });
}

// Registers `tipo` for the new part `nombre` (no leading slash): nothing when the default for
// its extension already is `tipo`, else a new default, or an override when the extension is
// taken by another type.
void registra_tipo(Paquete& p, const std::string& nombre, std::string_view tipo) {
  Nodo raiz = p.tipos.raiz();
  // "word/media/image3.jpeg" gives "jpeg", and "word/_rels/document.xml.rels" gives "rels".
  std::string ext = minus(nombre.substr(nombre.rfind('.') + 1));
  Nodo ultimo_default = nullptr;
  bool ext_ocupada = false;
  for (Nodo d : xml::hijos(raiz, {NS_TIPOS, "Default"})) {
    ultimo_default = d;
    if (minus(xml::atributo(d, {nullptr, "Extension"}).value_or("")) != ext) continue;
    if (minus(xml::atributo(d, {nullptr, "ContentType"}).value_or("")) == minus(tipo)) return;
    // The extension already stands for another type. Changing that default would retype every part
    // that relies on it, so the new part will get an override of its own.
    ext_ocupada = true;
  }
  std::string parte = "/" + nombre;
  for (Nodo o : xml::hijos(raiz, {NS_TIPOS, "Override"}))
    if (minus(xml::atributo(o, {nullptr, "PartName"}).value_or("")) == minus(parte)) {
      // A part may have only one override, so an existing one is changed instead of adding a
      // second.
      xml::pon_atributo(o, {nullptr, "ContentType"}, tipo);
      p.tipos_cambiados = true;
      return;
    }
  Nodo n = xml::crea(raiz, {NS_TIPOS, ext_ocupada ? "Override" : "Default"});
  if (ext_ocupada) {
    xml::pon_atributo(n, {nullptr, "PartName"}, parte);
  } else {
    xml::pon_atributo(n, {nullptr, "Extension"}, ext);
  }
  xml::pon_atributo(n, {nullptr, "ContentType"}, tipo);
  // A new default goes after the last one, or first of all when there is none, which keeps
  // defaults ahead of overrides; a new override goes at the end.
  if (!ext_ocupada && ultimo_default)
    xml::inserta_despues(ultimo_default, n);
  else if (!ext_ocupada)
    xml::inserta_primero(raiz, n);
  else
    xml::anade_hijo(raiz, n);
  p.tipos_cambiados = true;
}

// The extension a JPEG part gets: the one the package already maps to image/jpeg, if any.
std::string extension_jpeg(const Paquete& p) {
  for (Nodo d : xml::hijos(p.tipos.raiz(), {NS_TIPOS, "Default"}))
    if (minus(xml::atributo(d, {nullptr, "ContentType"}).value_or("")) == JPEG) {
      std::string e = xml::atributo(d, {nullptr, "Extension"}).value_or("");
      // The extension is joined to a part name after a dot, so one that is empty or holds a slash
      // or a dot is passed over and the search goes on.
      if (!e.empty() && e.find_first_of("/\\.") == std::string::npos) return e;
    }
  return "jpeg";
}

// Drawing-object ids (wp:docPr, and the pic:cNvPr of pictures) are unique across the
// stories of the document; Word reports duplicates as damage.
long mayor_id_dibujo(Nodo raiz) {
  long mayor = 0;
  for (Nodo n = raiz; n;) {
    if (n->type == XML_ELEMENT_NODE) {
      std::string l = xml::local(n);
      if (l == "docPr" || l == "cNvPr") {
        try {
          // A missing id counts as 0. One that is not a number, or does not fit a long, makes
          // std::stol throw, and the element is skipped.
          mayor = std::max(mayor, std::stol(xml::atributo(n, {nullptr, "id"}).value_or("0")));
        } catch (const std::exception&) {
        }
      }
    }
    // Document order without recursion: down, else next, else up until a next.
    if (n->children && n->type == XML_ELEMENT_NODE) {
      // Only elements are entered: in libxml2 the children of an entity reference lead to its
      // declaration, outside this tree.
      n = n->children;
      continue;
    }
    while (n && n != raiz && !n->next) n = n->parent;
    // The climb stops at raiz, so nodes beside it are not visited and the loop ends with null.
    n = (n && n != raiz) ? n->next : nullptr;
  }
  return mayor;
}

// Accepts .xml parts lying directly in word/: the search for a slash starts at 5, just past
// "word/". So "word/header1.xml" passes and "word/headers/a.xml" does not.
bool es_historia(const std::string& nombre) {
  for (const char* prefijo : {"word/header", "word/footer", "word/footnotes", "word/endnotes", "word/comments"})
    if (nombre.rfind(prefijo, 0) == 0 && nombre.size() > 4 && nombre.substr(nombre.size() - 4) == ".xml" &&
        nombre.find('/', 5) == std::string::npos)
      return true;
  return false;
}

}  // namespace

Paquete abre(const fs::path& ruta) {
  // Comes before the first parse below.
  xml::inicia();
  auto entradas = paquete::entradas(ruta);
  const std::string principal = paquete::parte_principal(ruta);
  const std::string rels_principal = paquete::relaciones_de(principal);
  auto documento = xml::Documento::de_bytes(bytes_de(ruta, principal), principal);
  auto tipos = xml::Documento::de_bytes(bytes_de(ruta, TIPOS), TIPOS);
  // A main part without relationships is valid. It gets an empty Relationships element in memory,
  // so that anade_jpeg has a root to add to.
  bool sin_rels = !paquete::lee_entrada(ruta, rels_principal).has_value();
  auto relaciones = sin_rels ? xml::Documento::de_bytes(std::string("<Relationships xmlns=\"") + NS_RELS + "\"/>",
                                                        rels_principal)
                             : xml::Documento::de_bytes(bytes_de(ruta, rels_principal), rels_principal);
  Paquete p{ruta, std::move(entradas), std::move(documento), std::move(relaciones), std::move(tipos), false, false, {}};
  p.principal = principal;
  p.relaciones_principal = rels_principal;
  // From here on the body is known to exist; hijos_cuerpo relies on that and does not test it
  // again.
  if (!cuerpo(p)) throw Error("el documento «" + ficheros::texto_de(ruta.filename()) + "» no tiene cuerpo");
  // The part made up above is not in the package yet: it has to be written by guarda, and its
  // extension needs a content type.
  if (sin_rels) {
    p.relaciones_cambiadas = true;
    registra_tipo(p, rels_principal, TIPO_RELS);
  }
  // The highest id over the main part and the other stories is kept, so that the next one up is
  // free in all of them. Those other parts are parsed only for this and then let go.
  p.ultimo_id_dibujo = mayor_id_dibujo(p.documento.raiz());
  for (const auto& e : p.entradas)
    if (es_historia(e))
      if (auto b = paquete::lee_entrada(ruta, e))
        p.ultimo_id_dibujo = std::max(p.ultimo_id_dibujo, mayor_id_dibujo(xml::Documento::de_bytes(*b, e).raiz()));
  return p;
}

Nodo cuerpo(const Paquete& p) { return xml::hijo(p.documento.raiz(), q("body")); }

std::vector<Nodo> hijos_cuerpo(const Paquete& p) { return xml::hijos(cuerpo(p)); }

// Each call makes a new part and a new relationship, even for bytes added before. The bytes are
// taken as JPEG without a look at them, and stay in memory until guarda.
std::string anade_jpeg(Paquete& p, std::string bytes) {
  const std::string ext = extension_jpeg(p);
  // Targets are relative to the main part's folder.
  const size_t barra = p.principal.rfind('/');
  // "word/document.xml" gives "word/"; a main part at the package root gives an empty folder.
  const std::string carpeta = barra == std::string::npos ? std::string() : p.principal.substr(0, barra + 1);
  std::string nombre;
  // The first free number wins. With image1.jpeg and image2.jpeg present the result is
  // image3.jpeg, while image1.png does not stand in the way of image1.jpeg.
  for (long n = 1;; ++n) {
    nombre = carpeta + "media/image" + std::to_string(n) + "." + ext;
    if (nombre_libre(p, nombre)) break;
  }
  std::set<std::string> ids;
  for (Nodo r : xml::hijos(p.relaciones.raiz(), {NS_RELS, "Relationship"}))
    ids.insert(xml::atributo(r, {nullptr, "Id"}).value_or(""));
  std::string rid;
  // Relationship ids must be unique within their part. Gaps are filled: with rId1 and rId3 taken,
  // the new one is rId2.
  for (size_t n = 1;; ++n) {
    rid = "rId" + std::to_string(n);
    if (!ids.count(rid)) break;
  }
  Nodo rel = xml::crea(p.relaciones.raiz(), {NS_RELS, "Relationship"});
  xml::pon_atributo(rel, {nullptr, "Id"}, rid);
  xml::pon_atributo(rel, {nullptr, "Type"}, TIPO_IMAGEN);
  // The folder is cut off again: "word/media/image3.jpeg" is stored as "media/image3.jpeg".
  xml::pon_atributo(rel, {nullptr, "Target"}, nombre.substr(carpeta.size()));
  xml::anade_hijo(p.relaciones.raiz(), rel);
  p.relaciones_cambiadas = true;
  registra_tipo(p, nombre, JPEG);
  p.nuevas.emplace_back(nombre, std::move(bytes));
  return rid;
}

// Builds an inline drawing at the end of the run. cx and cy are in EMU, 360000 to the centimetre,
// so a picture 5 cm wide has cx 1800000. rid should come from anade_jpeg on the same Paquete; it
// is not checked here.
Nodo anade_imagen(Paquete& p, Nodo r, std::string_view rid, long cx, long cy, std::string_view nombre) {
  const long id = ++p.ultimo_id_dibujo;
  const std::string sid = std::to_string(id), scx = std::to_string(cx), scy = std::to_string(cy);
  // Stays as the picture's name when no relationship has this id.
  std::string parte = "image";
  for (const auto& rel : xml::hijos(p.relaciones.raiz(), {NS_RELS, "Relationship"}))
    if (xml::atributo(rel, {nullptr, "Id"}) == std::string(rid)) {
      std::string t = xml::atributo(rel, {nullptr, "Target"}).value_or("");
      // Keeps what follows the last slash. Without a slash, npos + 1 wraps to 0 and the whole
      // target is kept.
      parte = t.substr(t.rfind('/') + 1);
    }

  Nodo dibujo = w(r, "drawing");
  // The order of the children below is fixed by the schema: extent, effectExtent, docPr,
  // cNvGraphicFramePr, graphic.
  Nodo inl = elemento(dibujo, NS_WP, "wp", "inline");
  for (const char* d : {"distT", "distB", "distL", "distR"}) attr(inl, d, "0");
  Nodo ext = elemento(inl, NS_WP, "wp", "extent");
  attr(ext, "cx", scx);
  attr(ext, "cy", scy);
  Nodo efecto = elemento(inl, NS_WP, "wp", "effectExtent");
  for (const char* d : {"l", "t", "r", "b"}) attr(efecto, d, "0");
  Nodo doc_pr = elemento(inl, NS_WP, "wp", "docPr");
  attr(doc_pr, "id", sid);
  attr(doc_pr, "name", nombre.empty() ? "Imagen " + sid : std::string(nombre));
  Nodo marco = elemento(inl, NS_WP, "wp", "cNvGraphicFramePr");
  attr(elemento(marco, NS_A, "a", "graphicFrameLocks"), "noChangeAspect", "1");
  Nodo grafico = elemento(inl, NS_A, "a", "graphic");
  Nodo datos = elemento(grafico, NS_A, "a", "graphicData");
  attr(datos, "uri", NS_PIC);
  Nodo pic = elemento(datos, NS_PIC, "pic", "pic");
  Nodo nv = elemento(pic, NS_PIC, "pic", "nvPicPr");
  Nodo c_nv = elemento(nv, NS_PIC, "pic", "cNvPr");
  attr(c_nv, "id", sid);
  attr(c_nv, "name", parte);
  elemento(nv, NS_PIC, "pic", "cNvPicPr");
  Nodo relleno = elemento(pic, NS_PIC, "pic", "blipFill");
  Nodo blip = elemento(relleno, NS_A, "a", "blip");
  // The link to the image bytes: r:embed names the relationship whose target is the media part.
  attr_ns(blip, NS_R, "r", "embed", rid);
  elemento(elemento(relleno, NS_A, "a", "stretch"), NS_A, "a", "fillRect");
  Nodo forma = elemento(pic, NS_PIC, "pic", "spPr");
  Nodo xfrm = elemento(forma, NS_A, "a", "xfrm");
  Nodo off = elemento(xfrm, NS_A, "a", "off");
  attr(off, "x", "0");
  attr(off, "y", "0");
  Nodo a_ext = elemento(xfrm, NS_A, "a", "ext");
  // The same size as in wp:extent, so the picture fills the room the line keeps for it.
  attr(a_ext, "cx", scx);
  attr(a_ext, "cy", scy);
  Nodo geom = elemento(forma, NS_A, "a", "prstGeom");
  attr(geom, "prst", "rect");
  elemento(geom, NS_A, "a", "avLst");
  return dibujo;
}

// To add several paragraphs in reading order, pass the paragraph returned last; passing the same
// element again puts the newer one in front.
Nodo parrafo_despues(Nodo elemento) {
  Nodo p = xml::crea(elemento, q("p"));
  xml::inserta_despues(elemento, p);
  return p;
}

Nodo anade_run(Nodo p, std::string_view texto) {
  Nodo r = w(p, "r");
  // An empty text leaves the run without a w:t, ready for a tab or a picture.
  if (!texto.empty()) pon_texto(w(r, "t"), texto);
  return r;
}

// May be called after the text is in: w:rPr is put first in the run, where the schema wants it.
// When w:b is already there nothing changes.
void negrita(Nodo r) { propiedad(primero_o_nuevo(r, "rPr"), "b"); }

void anade_tab(Nodo r) { w(r, "tab"); }

// pos is in twentieths of a point, 1440 to the inch. Each call adds one more stop after those
// already in w:tabs.
void tabulacion_derecha(Nodo p, long pos) {
  Nodo tabs = propiedad(primero_o_nuevo(p, "pPr"), "tabs");
  Nodo tab = w(tabs, "tab");
  attr_ns(tab, NS_W, "w", "val", "right");
  attr_ns(tab, NS_W, "w", "pos", std::to_string(pos));
}

void guarda(Paquete& p) {
  std::vector<std::pair<std::string, std::string>> cambios;
  // The main part is handed over each time, the relationships and the types only when their flag
  // is set.
  cambios.emplace_back(p.principal, p.documento.a_bytes());
  if (p.relaciones_cambiadas) cambios.emplace_back(p.relaciones_principal, p.relaciones.a_bytes());
  if (p.tipos_cambiados) cambios.emplace_back(TIPOS, p.tipos.a_bytes());
  for (const auto& n : p.nuevas) cambios.push_back(n);
  paquete::reescribe(p.ruta, cambios);
}

}  // namespace nucleo::docx
