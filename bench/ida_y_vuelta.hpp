#pragma once
// The bare package round trip that the cleaning is measured against: extract, parse
// word/document.xml, write it, pack (the rest copied as stored), with no pass in between.
#include <filesystem>

#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/xml.hpp"

namespace banco {

inline void ida_y_vuelta(const std::filesystem::path& src, const std::filesystem::path& dst) {
  namespace fs = std::filesystem;
  const fs::path carpeta = dst.string() + ".parts";
  fs::remove_all(carpeta);
  fs::create_directories(carpeta);
  {
    nucleo::paquete::Desempaquetado paquete(src, carpeta);
    auto doc = nucleo::xml::Documento::de_fichero(paquete.ruta("word/document.xml"));
    paquete.escribe("word/document.xml", doc.a_bytes());
    fs::remove(dst);
    paquete.empaqueta(dst);
  }
  fs::remove_all(carpeta);
}

}  // namespace banco
