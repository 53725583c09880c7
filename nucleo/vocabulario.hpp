#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "nucleo/plataforma/xml.hpp"
#include "nucleo/tipos.hpp"

// The vocabulary: factory, downloaded and learned layers, merged by adding their counts.
namespace nucleo::vocabulario {

namespace fs = std::filesystem;

// The three layers, each through its compiled form: the factory one made at build time, the
// downloaded and learned ones through a cache beside their text file.
Vocabulario carga();
// The factory layer alone.
Vocabulario carga_fabrica();
// The identity of the three layer files as they stand now (device, inode, size, time). Two
// loads made while it stays the same give the same vocabulary.
std::string huella();
Palabras carga_vocabulario(const fs::path& ruta);
void guarda_vocabulario(const fs::path& ruta, const Palabras& v);
Palabras vocab_de_docx(const std::vector<fs::path>& rutas);
std::vector<fs::path> docx_de_carpeta(const fs::path& carpeta);
Json aprende(const fs::path& carpeta);  // {documentos, palabras_nuevas, total}

// Writes the compiled form of the layer file `texto` to `destino` (the build makes the factory
// one with it).
void compila_fichero(const fs::path& texto, const fs::path& destino);

// Unrecognised pieces of glued letter runs of one quote; never fails.
std::vector<std::string> tokens_desconocidos(const fs::path& ruta, const Vocabulario& V, size_t maximo = 50);
// The same from the quote's main part already parsed, as the package holds it.
std::vector<std::string> tokens_desconocidos(const xml::Documento& documento, const Vocabulario& V, size_t maximo = 50);

}  // namespace nucleo::vocabulario
