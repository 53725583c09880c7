// Dialog filters as the bridge writes them, read by the window layer.
#include <gtest/gtest.h>

#include <vector>

#include "ventana/filtro.hpp"

namespace {

// The last group in parentheses holds the patterns, so "Fotos (2024) (*.jpg)" keeps "(2024)" in
// the description. Patterns are trimmed and empty ones dropped; with no group, the whole text is
// the description.
TEST(Filtro, SeparaDescripcionYPatrones) {
  struct Caso {
    const char* texto;
    const char* descripcion;
    std::vector<std::string> patrones;
  };
  const std::vector<Caso> casos = {
      {"Presupuestos de Word (*.docx)", "Presupuestos de Word", {"*.docx"}},
      {"Imagenes (*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.webp)",
       "Imagenes",
       {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif", "*.webp"}},
      {"Varios ( *.a ; ;*.b )", "Varios", {"*.a", "*.b"}},
      {"Fotos (2024) (*.jpg)", "Fotos (2024)", {"*.jpg"}},
      {"Todo", "Todo", {}},
      {"", "", {}},
  };
  for (const auto& c : casos) {
    auto f = ventana::lee_filtro(c.texto);
    EXPECT_EQ(f.descripcion, c.descripcion) << c.texto;
    EXPECT_EQ(f.patrones, c.patrones) << c.texto;
  }
}

// Each letter becomes a class with the small letter first, whatever the input had; digits and
// signs stay as they are.
TEST(Filtro, LosPatronesNoDistinguenMayusculas) {
  EXPECT_EQ(ventana::sin_mayusculas("*.docx"), "*.[dD][oO][cC][xX]");
  EXPECT_EQ(ventana::sin_mayusculas("*.JPG"), "*.[jJ][pP][gG]");
  EXPECT_EQ(ventana::sin_mayusculas("*.7z"), "*.7[zZ]");
}

}  // namespace
