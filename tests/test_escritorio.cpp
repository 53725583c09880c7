// The desktop launcher: the path that the file manager is handed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nucleo/plataforma/ficheros.hpp"
#include "puente/escritorio.hpp"

namespace fs = std::filesystem;

namespace {

// Full, with the system's separators, no redundant separators and no up-level references:
// Explorer's "/select," finds nothing by any other form.
TEST(Escritorio, RutaNormalizada) {
  struct Caso {
    std::string ruta, esperada;
  } casos[] = {
#ifdef _WIN32
      {"C:/Ofertas//2025/../Oferta 412 - LIMPIO.docx", "C:\\Ofertas\\Oferta 412 - LIMPIO.docx"},
      {"C:\\Ofertas\\.\\Año ñ\\😀.docx", "C:\\Ofertas\\Año ñ\\😀.docx"},
      {"\\\\servidor\\ofertas\\a\\..\\b.docx", "\\\\servidor\\ofertas\\b.docx"},
#else
      {"/home/ana/Ofertas//2025/../Oferta 412 - LIMPIO.docx", "/home/ana/Ofertas/Oferta 412 - LIMPIO.docx"},
      {"/home/ana/./Año ñ/😀.docx", "/home/ana/Año ñ/😀.docx"},
#endif
  };
  for (const auto& c : casos)
    EXPECT_EQ(nucleo::ficheros::texto_de(puente::escritorio::normalizada(nucleo::ficheros::ruta_de(c.ruta))),
              c.esperada);
  const fs::path relativa = puente::escritorio::normalizada("a/../b.docx");
  EXPECT_TRUE(relativa.is_absolute());
  EXPECT_EQ(relativa, (fs::current_path() / "b.docx").make_preferred());
}

}  // namespace
