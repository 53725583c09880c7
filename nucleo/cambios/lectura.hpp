#pragma once
// A quote read as the reader sees it: the blocks (paragraphs, table rows, pictures, watermarks)
// of every story of the package, in reading order, each with its figures. Read with the
// cleaning's rules, the original also tells which of its figures those rules take out.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "nucleo/cambios/cifras.hpp"

namespace nucleo::cambios {

namespace fs = std::filesystem;

enum class Clase { parrafo, fila, imagen, marca_agua };

// What a figure of the original is to the check: it must stand in the copy (`fijo`), a rule of
// the cleaning takes it out (`quitable`), or a rule writes it in (`nuevo`: the date written in
// an empty date cell or in place of the footer's date field, the model in the title).
enum class Papel { fijo, quitable, nuevo };

struct Cifra {
  Importe importe;
  Papel papel = Papel::fijo;
  std::string regla;    // of a `quitable` one: "precios", "fecha_pie", or empty when unknown
  std::string subtipo;  // of a price rule's: "precio_unitario", "tabla_descuentos", "fila_precio"
};

struct Bloque {
  Clase clase = Clase::parrafo;
  std::string texto;  // trimmed; for a row its cells' texts joined by " | "
  // Where each cell starts in `texto`: a row's cells, their paragraphs separated by "\n"; a
  // paragraph is one cell. Kept as offsets: the text of a large document is held once.
  std::vector<uint32_t> cortes;
  // Per cell, when a rule of the cleaning takes out or writes in one of them; empty when they
  // are all to stay (`cifras_de` reads them from the text).
  std::vector<std::vector<Cifra>> cifras;
  std::string zona;
  int tabla = -1;     // the table of a row, numbered in its part
  bool foto = false;  // the cover photo that the photo pass places
  std::string regla, subtipo;  // the cleaning's rule that took something out of it
  bool otra_regla = false;     // another rule of the cleaning wrote into it (seller, date, title)
  // Of the cover title, what the title rule writes before the words the user's settings add
  // after the model (the check does not know them).
  std::string titulo;

  size_t n_celdas() const { return cortes.size(); }
  std::string_view celda(size_t k) const {
    const size_t fin = k + 1 < cortes.size() ? cortes[k + 1] - 3 : texto.size();
    return std::string_view(texto).substr(cortes[k], fin - cortes[k]);
  }
};

struct Tabla {
  size_t filas = 0;
  std::string primeras;  // its first words
};

struct Parte {
  std::vector<Bloque> bloques;
  std::vector<Tabla> tablas;
};

struct Documento {
  // (name of the part, its blocks): the main part, headers, footers, footnotes, endnotes, comments.
  std::vector<std::pair<std::string, Parte>> partes;
};

// The date the check writes where the cleaning writes the day's date: a date figure of the copy
// stands for it.
inline constexpr const char* FECHA_COMODIN = "00-00-0000";
inline constexpr const char* FECHA_LARGA_COMODIN = "00/00/0000";

// The figures of a block, per cell.
std::vector<std::vector<Cifra>> cifras_de(const Bloque& b);

// Reads the package at `ruta`; one part at a time is held as a tree. With `reglas`, the
// cleaning's rules are run on each tree after it is read and its figures are told apart by
// what they did; without, every figure is `fijo`.
Documento lee(const fs::path& ruta, bool reglas);

std::string primeras_palabras(const std::string& s, size_t n = 8);

}  // namespace nucleo::cambios
