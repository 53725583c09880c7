#include "resumen.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

using Frases = std::vector<std::string>;

TEST(Resumen, TablaDeGrupos) {
  ASSERT_EQ(resumen::GRUPOS.size(), 17u);
  std::set<std::string> vistos;
  for (size_t i = 0; i < resumen::GRUPOS.size(); ++i) {
    const auto& g = resumen::GRUPOS[i];
    EXPECT_EQ(g.rutina, i >= 7) << g.frase;
    for (const auto& c : g.contadores) EXPECT_TRUE(vistos.insert(c).second) << c << " in two rows";
  }
}

TEST(Resumen, Frases) {
  struct Caso {
    nucleo::Contadores contadores;
    std::optional<bool> de_siempre;
    Frases esperado;
  };
  const nucleo::Contadores foto_y_marca = {{"foto_insertada", 1}, {"marca_agua_draft", 1}};
  const nucleo::Contadores varios = {{"logo_reescalado", 1}, {"sep_space", 12},  {"lineas_en_blanco", 3},
                                     {"fuente_8a9", 2},      {"nombre_partido", 1}, {"titulo", 1},
                                     {"nombre_comercial", 1}, {"bloque_usado", 1}};
  const Caso casos[] = {
      {{}, std::nullopt, {}},
      {{}, false, {}},
      {{}, true, {}},
      {{{"sep_break", 2}, {"sep_break2", 1}}, false, {"3 saltos de línea añadidos"}},
      {{{"sep_break", 2}, {"sep_break2", 1}, {"salto_antes_encabezado", 4}}, std::nullopt,
       {"7 saltos de línea añadidos"}},
      {{{"sep_break", 2}}, true, {}},
      {{{"sep_space", 1}}, std::nullopt, {"1 palabras separadas"}},
      {{{"celdas_precio_unitario", 4}, {"fila_subtotal", 1}}, false, {"bloque de precios simplificado"}},
      {foto_y_marca, false, {"foto añadida en la portada"}},
      {foto_y_marca, true, {"marca de agua DRAFT quitada"}},
      {foto_y_marca, std::nullopt, {"foto añadida en la portada", "marca de agua DRAFT quitada"}},
      {{{"vacios_quitados", 11}, {"foto_alto_mm", 113}, {"carta_erratas", 2}, {"ficha_justificada", 1}},
       std::nullopt,
       {}},
      {{{"titulo", 0}, {"sep_space", 0}}, std::nullopt, {}},
      {{{"dup_preparado_para", 1}, {"rejilla_opciones", 3}}, true,
       {"columna de descripción ensanchada", "duplicado de «Preparado para» quitado"}},
      {varios, std::nullopt,
       {"12 palabras separadas", "valoración de usado añadida", "3 líneas en blanco de más quitadas",
        "texto de la ficha agrandado a 9 pt", "título del presupuesto puesto", "nombre del comercial completado",
        "logotipo de portada reescalado"}},
      {varios, false, {"12 palabras separadas", "valoración de usado añadida"}},
  };
  for (const Caso& c : casos) {
    std::string modo = c.de_siempre ? (*c.de_siempre ? "true" : "false") : "all";
    EXPECT_EQ(resumen::agrupa(c.contadores, c.de_siempre), c.esperado) << modo;
  }
  EXPECT_EQ(resumen::agrupa({{"fecha_pie_congelada", 1}}), Frases{"fecha del pie fijada"});
}

}  // namespace
