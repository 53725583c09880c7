#include "resumen.hpp"

namespace resumen {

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

std::string _frase(const std::string& texto, long veces, bool si_o_no) {
  return si_o_no ? texto : std::to_string(veces) + " " + texto;
}

}  // namespace

std::vector<std::string> agrupa(const nucleo::Contadores& contadores, std::optional<bool> de_siempre) {
  std::vector<std::string> frases;
  for (const Grupo& g : GRUPOS) {
    if (de_siempre && *de_siempre != g.rutina) continue;
    long suma = 0;
    for (const std::string& c : g.contadores)
      if (auto it = contadores.find(c); it != contadores.end()) suma += it->second;
    if (suma != 0) frases.push_back(_frase(g.frase, suma, g.si_o_no));
  }
  return frases;
}

}  // namespace resumen
