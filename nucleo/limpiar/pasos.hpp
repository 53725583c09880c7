#pragma once
// Internal to the cleaning module: what a pass sees, and the passes of the pass table.
#include <filesystem>
#include <string>
#include <vector>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"

namespace nucleo::limpiar {

struct Contexto {
  xml::Documento& documento;          // word/document.xml
  Nodo cuerpo;                        // its w:body
  const Json& cfg;                    // the per-run configuration
  const Vocabulario& V;
  Contadores& c;
  std::vector<Nodo> tablas;           // the table list, collected once after pass 4
  // The working folder, with the entry list in stored order and the writing of parts; none for
  // passes 1 to 10, which run while the package is still being unpacked.
  paquete::Desempaquetado* paquete;
};

namespace pasos {
// On the tree of word/document.xml.
void carta(Contexto& x);
void espacios_borde(Contexto& x);
void nombre_parrafo(Contexto& x);
void nombre_partido(Contexto& x);
void dup_preparado_para(Contexto& x);
void vendedor_fecha(Contexto& x);
void precios(Contexto& x);
void ficha(Contexto& x);
void titulo(Contexto& x);
void logo(Contexto& x);
// On other parts, after word/document.xml has been written.
inline constexpr const char* AJUSTES = "word/settings.xml";  // the one part pass 11 writes
void justificacion(Contexto& x);
void fecha_pie(Contexto& x);
void marca_agua(Contexto& x);
}  // namespace pasos

}  // namespace nucleo::limpiar
