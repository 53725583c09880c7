#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/paquete.hpp"

// The package layer's ZIP writer, on zlib: one deflate stream for the whole archive, data
// streamed through bounded buffers, the output written in large pieces. Internal to the
// package layer (paquete.cpp).
namespace nucleo::paquete {

namespace fs = std::filesystem;

// One raw DEFLATE stream at the default level, made once and reset for each entry (making a
// stream costs more than compressing a small part).
class Deflactor {
 public:
  Deflactor() = default;
  ~Deflactor();
  Deflactor(const Deflactor&) = delete;
  Deflactor& operator=(const Deflactor&) = delete;

  // A new entry's stream.
  void empieza();
  // Compresses `n` bytes at `p` (Z_NO_FLUSH) or ends the stream (Z_FINISH). `libre(cabe)` gives
  // where the next compressed bytes go and sets how many fit there (at least one); `usa(k)` then
  // says how many of them were written.
  template <class Libre, class Usa>
  void pasa(const unsigned char* p, size_t n, int modo, Libre&& libre, Usa&& usa) {
    z_.next_in = const_cast<unsigned char*>(p);
    z_.avail_in = static_cast<uInt>(n);
    while (true) {
      size_t cabe = 0;
      z_.next_out = libre(cabe);
      z_.avail_out = static_cast<uInt>(std::min<size_t>(cabe, 0xFFFFFFFFu));
      const uInt habia = z_.avail_out;
      int r = deflate(&z_, modo);
      usa(habia - z_.avail_out);
      if (r == Z_STREAM_ERROR) throw Error("no se pudo comprimir el documento");
      if (modo == Z_FINISH ? r == Z_STREAM_END : z_.avail_out != 0) break;
    }
  }

 private:
  z_stream z_{};
  bool listo_ = false;
};

// A new archive at `destino`, entry by entry, in a temporary file of its own beside it that
// `termina` renames over `destino`. Until then `destino` is not touched; a failure on the way
// (or an object dropped unfinished) removes the temporary file. A name already written is
// skipped. Nothing that would need ZIP64 is written: an entry or an archive of 4 GiB or more,
// or more than 65 535 entries, fails with nucleo::Error(DEMASIADO_GRANDE).
class EscrituraZip {
 public:
  // `sustituye`: `destino` is a file being replaced, by the temporary written beside it (the
  // file the test seam is asked about), flushed to disk before the rename and the rename after.
  explicit EscrituraZip(const fs::path& destino, bool sustituye = false);
  ~EscrituraZip();
  EscrituraZip(const EscrituraZip&) = delete;
  EscrituraZip& operator=(const EscrituraZip&) = delete;

  bool contiene(const std::string& nombre) const { return nombres_.count(nombre) != 0; }
  // A directory entry ("x/"): stored, no data.
  void carpeta(const std::string& nombre);
  // A file entry: the bytes of the file at `origen`, read in pieces.
  void fichero(const std::string& nombre, const fs::path& origen, bool comprimir);
  void bytes(const std::string& nombre, std::string_view datos, bool comprimir);
  // A file entry copied as another archive stores it: method (STORE or DEFLATE), CRC and both
  // sizes as recorded there, and `comprimido` bytes of data that `lee(p, cabe)` puts at `p`, at
  // most `cabe` at a time, returning how many (0 before the end fails as a damaged document).
  struct Cruda {
    std::uint16_t metodo = 0;
    std::uint32_t crc = 0;
    std::uint64_t tamano = 0, comprimido = 0;
  };
  void cruda(const std::string& nombre, const Cruda& c, const std::function<size_t(unsigned char*, size_t)>& lee);
  // The central directory and its end; the file closed and renamed over `destino`.
  void termina();

 private:
  struct Entrada {
    std::uint64_t cabecera = 0;  // offset of its local header
    std::uint64_t inicio = 0;    // offset of its data
    std::uint64_t tamano = 0;
    std::uint64_t comprimido = 0;
    std::uint32_t crc = 0;
    std::uint16_t metodo = 0;        // 0 STORE, 8 DEFLATE
    bool cabecera_completa = false;  // CRC and sizes known when the local header was written
  };
  bool nueva(const std::string& nombre);
  Entrada empieza(const std::string& nombre, bool comprimir, bool es_carpeta);
  void cabecera_local(const std::string& nombre, Entrada& e);
  void anade_datos(Entrada& e, const unsigned char* p, size_t n);
  void acaba(Entrada& e, const std::string& nombre, bool es_carpeta);
  void comprime(const unsigned char* p, size_t n, int modo);
  void pon(const void* p, size_t n);
  void vacia();
  void parchea(std::uint64_t posicion, const unsigned char* p, size_t n);
  std::uint64_t posicion() const { return escrito_ + lleno_; }

  fs::path destino_, tmp_;
  std::optional<ficheros::Escritor> f_;
  std::unique_ptr<unsigned char[]> salida_;  // what is not yet in the file
  size_t lleno_ = 0;
  std::uint64_t escrito_ = 0;  // bytes already in the file
  std::unique_ptr<unsigned char[]> lectura_;
  Deflactor deflactor_;
  std::string central_;
  std::set<std::string> nombres_;
  std::uint16_t hora_ = 0, fecha_ = 0;
  bool sustituye_ = false;
  bool terminada_ = false;
};

}  // namespace nucleo::paquete
