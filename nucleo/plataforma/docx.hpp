#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/plataforma/xml.hpp"

// Additions to a Word package: a picture part with its relationship and content type, an
// inline DrawingML picture, paragraphs, runs and tab stops. Nothing reaches the file until
// `guarda`, which writes the whole package anew beside it and renames it into place.
namespace nucleo::docx {

namespace fs = std::filesystem;
using xml::Nodo;

inline constexpr long EMU_POR_CM = 360000;

struct Paquete {
  fs::path ruta;
  std::vector<std::string> entradas;  // as stored, before any addition
  xml::Documento documento;           // word/document.xml
  xml::Documento relaciones;          // word/_rels/document.xml.rels (made when missing)
  xml::Documento tipos;               // [Content_Types].xml
  bool relaciones_cambiadas = false;
  bool tipos_cambiados = false;
  std::vector<std::pair<std::string, std::string>> nuevas;  // parts to add: name, bytes
  long ultimo_id_dibujo = 0;  // highest drawing-object id of the main part, headers and notes
  std::string principal = "word/document.xml";  // the main part, as the package names it
  std::string relaciones_principal = "word/_rels/document.xml.rels";
};

// Fails with nucleo::Error when the file is not a Word package, and with
// std::filesystem::filesystem_error when it cannot be read.
Paquete abre(const fs::path& ruta);

Nodo cuerpo(const Paquete& p);                   // the w:body of the main part
std::vector<Nodo> hijos_cuerpo(const Paquete& p);  // its child elements, in order

// Adds the JPEG bytes as a new part under media/ beside the main part, with a name not in use, a relationship
// of the image type from the main part with a fresh id, and the content type image/jpeg
// unless the package registers it already. Returns the relationship id.
std::string anade_jpeg(Paquete& p, std::string bytes);

// Appends to the run `r` an inline picture `cx` by `cy` EMU showing the image part of
// relationship `rid`. Its drawing-object id is unique in the document, headers and notes included.
// `nombre` is the object's name (wp:docPr name); "Imagen <id>" when empty.
Nodo anade_imagen(Paquete& p, Nodo r, std::string_view rid, long cx, long cy, std::string_view nombre = {});

// A new paragraph with no properties and no content, the next sibling of `elemento`.
Nodo parrafo_despues(Nodo elemento);
// A new run at the end of paragraph `p`, holding `texto` when it is not empty.
Nodo anade_run(Nodo p, std::string_view texto = {});
void negrita(Nodo r);
void anade_tab(Nodo r);
// A right-aligned tab stop without leader at `pos` twentieths of a point.
void tabulacion_derecha(Nodo p, long pos);

// Writes the package: word/document.xml and whatever changed or was added; every other entry
// is copied raw. A failure leaves the file as it was.
void guarda(Paquete& p);

}  // namespace nucleo::docx
