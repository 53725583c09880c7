#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/mapeo.hpp"
#include "nucleo/tipos.hpp"

// The compiled form of one vocabulary layer: a hash table of its keys with their counts, looked
// up in place in a mapped file. Little-endian, the same bytes on every system:
//
//   header (112 bytes)  magic "QVOC", format version, checksum of every byte after the first
//                       16, total length, size, checksum and identity of the text file it was
//                       made from, entries, slots, pool length, and the union count (below)
//   slots               a tag byte each (from the key's hash; 0: empty), padded to 4 bytes,
//                       then a 4-byte pool offset + 1 each
//   pool                per entry: key length (LEB128), key bytes, count (LEB128)
//
// A file is used only when all of it checks out; anything else is a file to rebuild.
namespace nucleo::vocabulario {

inline constexpr uint32_t FORMATO = 2;

// Where a compiled layer comes from, and what it adds to the layers below it.
struct Origen {
  uint64_t texto_tamano = 0;
  uint64_t texto_suma = 0;
  mapeo::Identidad texto;  // of the text file as read; all zeros when not recorded
  uint64_t abajo = 0;      // fingerprint of the layers below when `nuevas` was counted
  uint64_t nuevas = 0;     // entries that none of those layers holds
};

struct Tabla {
  std::shared_ptr<const void> dueno;  // keeps the bytes alive: a mapping or a buffer
  std::string_view bytes;
  Origen origen;
  uint64_t entradas = 0;
  uint64_t ranuras = 0;

  // The count of `palabra`, or -1 when this layer does not hold it.
  long busca(std::string_view palabra) const;
  // Every entry, in slot order.
  void recorre(const std::function<void(std::string_view, long)>& f) const;
};

// The file layer's checksum of bytes.
using ficheros::suma_control;

// The compiled file of a layer; throws nucleo::Error when the layer is too large for it.
std::string compila(const Palabras& palabras, const Origen& origen);

// The same table under another origin.
std::string con_origen(const Tabla& t, const Origen& origen);

// Reads a compiled file in place. Nothing when it is not one, not of this format, cut short
// or damaged (its checksum is checked unless `confiada`: bytes this process has just built).
std::shared_ptr<const Tabla> abre_tabla(std::shared_ptr<const void> dueno, std::string_view bytes,
                                        bool confiada = false);

}  // namespace nucleo::vocabulario
