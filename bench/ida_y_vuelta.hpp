#pragma once
// The bare package round trip that the cleaning is measured against: extract, parse
// word/document.xml, write it, pack, with no pass in between.
#include <filesystem>

#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace banco {

inline void ida_y_vuelta(const std::filesystem::path& src, const std::filesystem::path& dst) {
  namespace fs = std::filesystem;
  const fs::path carpeta = dst.string() + ".parts";
  fs::remove_all(carpeta);
  fs::create_directories(carpeta);
  const auto lista = nucleo::paquete::extrae(src, carpeta);
  {
    auto doc = nucleo::xml::Documento::de_fichero(carpeta / "word/document.xml");
    doc.guarda(carpeta / "word/document.xml");
  }
  fs::remove(dst);
  nucleo::paquete::empaqueta(dst, carpeta, lista);
  fs::remove_all(carpeta);
}

}  // namespace banco
