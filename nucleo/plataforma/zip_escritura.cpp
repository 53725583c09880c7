/*
 * Builds a ZIP archive in one forward pass: entry data, stored or deflated, goes through one
 * output buffer into a temporary file, while the central directory gathers in memory. An entry
 * registers its name, puts out a local header and its data, and is then closed, which fills in the
 * header where needed and adds the central record. Offsets come from posicion(), the bytes in the
 * file plus those in the buffer, so new output has to pass through that buffer. termina comes
 * last: it writes the directory and renames the file, and without it the destructor discards the
 * work.
 */
#include "nucleo/plataforma/zip_escritura.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/reloj.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::paquete {

namespace {

constexpr size_t SALIDA = 1 << 20;   // written to the file in pieces of this size
constexpr size_t LECTURA = 64 * 1024;

// 0xFFFFFFFF and 0xFFFF in a size, an offset or a count tell a reader to look for ZIP64
// records, which this writer does not write.
constexpr std::uint64_t LIMITE_32 = 0xFFFFFFFFu;
constexpr size_t MAXIMO_ENTRADAS_ZIP = 0xFFFF;

constexpr std::uint16_t VERSION_NECESARIA = 20;
// The high byte, 3, names Unix as the host system, which lets readers take the upper 16 bits of
// the attributes as a file mode.
constexpr std::uint16_t HECHO_EN_UNIX = (3 << 8) | 30;
constexpr std::uint32_t ATRIBUTOS_FICHERO = 0100644u << 16;
constexpr std::uint32_t ATRIBUTOS_CARPETA = (040755u << 16) | 0x10;  // and the MS-DOS directory bit
constexpr std::uint16_t NOMBRE_UTF8 = 1 << 11;
constexpr std::uint16_t STORE = 0, DEFLATE = 8;

// ZIP fields are little-endian, so the bytes are placed one by one whatever the machine's own
// order: 0x0014 becomes 14 00.
void pon16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void pon32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

[[noreturn]] void demasiado_grande() { throw Error(DEMASIADO_GRANDE); }

// An entry's data counted as it goes by: its size, within what the writer writes, and its CRC.
void cuenta(std::uint64_t& tamano, std::uint32_t& crc, const unsigned char* p, size_t n) {
  tamano += n;
  // The limit itself is refused as well, so the largest size accepted is 0xFFFFFFFE.
  if (tamano >= LIMITE_32) demasiado_grande();
  // The running CRC starts at 0, which is zlib's initial value, and the narrowing of `n` loses
  // nothing because callers pass at most LECTURA bytes.
  crc = static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

[[noreturn]] void falla(const char* que, const fs::path& ruta, int err) {
  throw fs::filesystem_error(que, ruta, std::error_code(err, std::generic_category()));
}

bool nombre_utf8(std::string_view nombre) {
  bool ascii = true;
  for (char c : nombre)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  // A plain ASCII name needs no flag, since it reads the same either way; a name with high bytes
  // that are not valid UTF-8 goes out unflagged too.
  return !ascii && texto::es_utf8_valido(nombre);
}

// The local time now in MS-DOS form, within the years the form can hold.
void fecha_dos(std::uint16_t& hora, std::uint16_t& fecha) {
  int an = 1980, me = 1, di = 1, h = 0, mi = 0, s = 0;
  // Fields that cannot be parsed keep the defaults above, which are the earliest moment the form
  // can express.
  std::sscanf(reloj::local("%Y %m %d %H %M %S").c_str(), "%d %d %d %d %d %d", &an, &me, &di, &h, &mi, &s);
  if (an < 1980) an = 1980, me = 1, di = 1, h = 0, mi = 0, s = 0;
  if (an > 2107) an = 2107, me = 12, di = 31, h = 23, mi = 59, s = 58;
  // Seconds are held in steps of two: 13:45:31 gives 13 << 11 | 45 << 5 | 15, which is 28079.
  hora = static_cast<std::uint16_t>((h << 11) | (mi << 5) | (s / 2));
  fecha = static_cast<std::uint16_t>(((an - 1980) << 9) | (me << 5) | di);
}

}  // namespace

Deflactor::~Deflactor() {
  if (listo_) deflateEnd(&z_);
}

void Deflactor::empieza() {
  if (listo_) {
    // Keeps the memory and settings of the first initialisation and forgets the previous entry's
    // data, even if its stream was never finished.
    deflateReset(&z_);
    return;
  }
  // Negative window bits ask zlib for raw deflate, without its own header and checksum, as ZIP
  // entries require.
  if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("no hay memoria suficiente para escribir el documento");
  listo_ = true;
}

EscrituraZip::EscrituraZip(const fs::path& destino, bool sustituye) : destino_(destino), sustituye_(sustituye) {
  // The temporary name extends the destination's, so both lie in the same folder and the final
  // rename does not cross file systems.
  tmp_ = destino;
  tmp_ += "." + ficheros::marca_unica() + ".tmp";
  // Taken once, so all entries carry the same time and the local and central records agree.
  fecha_dos(hora_, fecha_);
  salida_ = std::make_unique_for_overwrite<unsigned char[]>(SALIDA);
  if (sustituye_)
    f_.emplace(tmp_);
  else
    f_.emplace(tmp_, destino_);
}

EscrituraZip::~EscrituraZip() {
  if (terminada_) return;
  // The file has to be closed first, because Windows does not normally delete an open one; the
  // error code then keeps a failed removal from throwing out of the destructor.
  f_.reset();
  std::error_code ec;
  fs::remove(ficheros::para_sistema(tmp_), ec);
}

void EscrituraZip::vacia() {
  if (lleno_ == 0) return;
  f_->escribe(std::string_view(reinterpret_cast<const char*>(salida_.get()), lleno_));
  // What leaves the buffer is added to the file's count, so posicion() is the same before and
  // after.
  escrito_ += lleno_;
  lleno_ = 0;
}

void EscrituraZip::pon(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  while (n > 0) {
    // A full buffer is flushed only when more bytes arrive, which keeps recent headers in memory
    // longer, where patching them needs no file write.
    if (lleno_ == SALIDA) vacia();
    size_t k = std::min(n, SALIDA - lleno_);
    std::memcpy(salida_.get() + lleno_, b, k);
    lleno_ += k;
    b += k;
    n -= k;
  }
}

// Bytes already given: in the output buffer while they are still there, else in the file.
void EscrituraZip::parchea(std::uint64_t pos, const unsigned char* p, size_t n) {
  if (pos < escrito_) {
    // A range may straddle the two places: with `escrito_` at 1048576, 12 bytes at 1048570 put 6
    // in the file and the other 6 at the start of the buffer.
    size_t en_fichero = static_cast<size_t>(std::min<std::uint64_t>(n, escrito_ - pos));
    f_->escribe_en(pos, std::string_view(reinterpret_cast<const char*>(p), en_fichero));
    pos += en_fichero;
    p += en_fichero;
    n -= en_fichero;
  }
  if (n > 0) std::memcpy(salida_.get() + (pos - escrito_), p, n);
}

void EscrituraZip::comprime(const unsigned char* p, size_t n, int modo) {
  deflactor_.pasa(
      p, n, modo,
      [&](size_t& cabe) {
        // deflate writes directly into the free part of the output buffer; flushing a full one
        // first guarantees the room for at least one byte that `pasa` counts on.
        if (lleno_ == SALIDA) vacia();
        cabe = SALIDA - lleno_;
        return salida_.get() + lleno_;
      },
      [&](size_t k) { lleno_ += k; });
}

bool EscrituraZip::nueva(const std::string& nombre) {
  // Checked before the limits, so repeating a name in a full archive is skipped and does not fail.
  if (nombres_.count(nombre)) return false;
  if (nombres_.size() >= MAXIMO_ENTRADAS_ZIP || nombre.size() > 0xFFFF) demasiado_grande();
  nombres_.insert(nombre);
  return true;
}

// The local header, with the CRC and sizes `e` already holds (zero while they are not known).
void EscrituraZip::cabecera_local(const std::string& nombre, Entrada& e) {
  // Noted before any header byte goes out, because both the later patch and the central record
  // refer to this offset.
  e.cabecera = posicion();
  if (e.cabecera >= LIMITE_32) demasiado_grande();
  unsigned char c[30] = {};
  pon32(c, 0x04034b50);
  pon16(c + 4, VERSION_NECESARIA);
  pon16(c + 6, nombre_utf8(nombre) ? NOMBRE_UTF8 : 0);
  pon16(c + 8, e.metodo);
  pon16(c + 10, hora_);
  pon16(c + 12, fecha_);
  pon32(c + 14, e.crc);
  pon32(c + 18, static_cast<std::uint32_t>(e.comprimido));
  pon32(c + 22, static_cast<std::uint32_t>(e.tamano));
  pon16(c + 26, static_cast<std::uint16_t>(nombre.size()));
  pon(c, sizeof c);
  pon(nombre.data(), nombre.size());
  e.inicio = posicion();
}

EscrituraZip::Entrada EscrituraZip::empieza(const std::string& nombre, bool comprimir, bool es_carpeta) {
  Entrada e;
  // Folders are stored whatever the caller asks, so they never touch the deflate stream.
  e.metodo = comprimir && !es_carpeta ? DEFLATE : STORE;
  // CRC and sizes are written into the header once the data is done.
  cabecera_local(nombre, e);
  if (e.metodo == DEFLATE) deflactor_.empieza();
  return e;
}

void EscrituraZip::anade_datos(Entrada& e, const unsigned char* p, size_t n) {
  cuenta(e.tamano, e.crc, p, n);
  if (e.metodo == DEFLATE)
    comprime(p, n, Z_NO_FLUSH);
  else
    pon(p, n);
  // zlib may still hold back compressed bytes at this point, so `acaba` measures again after
  // ending the stream.
  if (posicion() - e.inicio >= LIMITE_32) demasiado_grande();
}

void EscrituraZip::acaba(Entrada& e, const std::string& nombre, bool es_carpeta) {
  // An entry copied raw already contains its finished stream; ending one here would append stray
  // bytes to it.
  if (e.metodo == DEFLATE && !e.cabecera_completa) comprime(nullptr, 0, Z_FINISH);
  const std::uint64_t comprimido = posicion() - e.inicio;
  if (comprimido >= LIMITE_32) demasiado_grande();
  unsigned char datos[12];
  pon32(datos, e.crc);
  pon32(datos + 4, static_cast<std::uint32_t>(comprimido));
  pon32(datos + 8, static_cast<std::uint32_t>(e.tamano));
  // Offset 14 holds the CRC, followed by the compressed and full sizes. An empty stored entry
  // needs no patch, as its zeros are already right, but an empty deflated one does: its stream
  // still takes two bytes.
  if (!e.cabecera_completa && (e.tamano > 0 || comprimido > 0)) parchea(e.cabecera + 14, datos, sizeof datos);

  unsigned char c[46] = {};
  pon32(c, 0x02014b50);
  pon16(c + 4, HECHO_EN_UNIX);
  pon16(c + 6, VERSION_NECESARIA);
  pon16(c + 8, nombre_utf8(nombre) ? NOMBRE_UTF8 : 0);
  pon16(c + 10, e.metodo);
  pon16(c + 12, hora_);
  pon16(c + 14, fecha_);
  // The central record has the same three fields in the same order, so the 12 bytes serve for
  // both.
  std::memcpy(c + 16, datos, sizeof datos);
  pon16(c + 28, static_cast<std::uint16_t>(nombre.size()));
  pon32(c + 38, es_carpeta ? ATRIBUTOS_CARPETA : ATRIBUTOS_FICHERO);
  pon32(c + 42, static_cast<std::uint32_t>(e.cabecera));
  central_.append(reinterpret_cast<const char*>(c), sizeof c);
  central_ += nombre;
}

void EscrituraZip::carpeta(const std::string& nombre) {
  if (!nueva(nombre)) return;
  Entrada e = empieza(nombre, false, true);
  acaba(e, nombre, true);
}

void EscrituraZip::bytes(const std::string& nombre, std::string_view datos, bool comprimir) {
  if (!nueva(nombre)) return;
  Entrada e = empieza(nombre, comprimir, false);
  auto* p = reinterpret_cast<const unsigned char*>(datos.data());
  // Pieces keep each length within zlib's `uInt`; empty data skips the loop and still produces an
  // entry.
  for (size_t i = 0; i < datos.size(); i += LECTURA) anade_datos(e, p + i, std::min(LECTURA, datos.size() - i));
  acaba(e, nombre, false);
}

void EscrituraZip::cruda(const std::string& nombre, const Cruda& c,
                         const std::function<size_t(unsigned char*, size_t)>& lee) {
  if (!nueva(nombre)) return;
  if (c.metodo != STORE && c.metodo != DEFLATE) throw Error("el documento usa una compresión que no sé leer");
  if (c.tamano >= LIMITE_32 || c.comprimido >= LIMITE_32) demasiado_grande();
  Entrada e;
  e.metodo = c.metodo;
  e.crc = c.crc;
  e.tamano = c.tamano;
  e.comprimido = c.comprimido;
  // Tells `acaba` neither to end a deflate stream nor to patch the header, which goes out complete
  // on the next line.
  e.cabecera_completa = true;
  cabecera_local(nombre, e);
  // Straight into the output buffer: the data is read once and copied nowhere else.
  for (std::uint64_t falta = c.comprimido; falta > 0;) {
    if (lleno_ == SALIDA) vacia();
    const size_t cabe = static_cast<size_t>(std::min<std::uint64_t>(falta, SALIDA - lleno_));
    const size_t n = lee(salida_.get() + lleno_, cabe);
    // A count of 0 would loop for ever, and one above `cabe` would push `lleno_` past the buffer.
    if (n == 0 || n > cabe) throw Error("el documento de Word está dañado");
    lleno_ += n;
    falta -= n;
  }
  acaba(e, nombre, false);
}

namespace {

// The file's size as the system gives it, if it can.
std::optional<std::uint64_t> tamano_de(const fs::path& ruta) {
  std::error_code ec;
  auto tam = fs::file_size(ruta, ec);
  if (ec) return std::nullopt;
  return tam;
}

// The file at `origen` opened for reading into a buffer of our own.
void abre(std::ifstream& in, const fs::path& origen) {
  // Has to precede the opening to take effect; the stream's own buffer would add nothing to reads
  // that are already large.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  // Cleared so that an old error is not reported as this one; EIO stands in when the opening sets
  // none.
  errno = 0;
  in.open(ficheros::para_sistema(origen), std::ios::binary);
  if (!in) falla("no se pudo abrir", origen, errno ? errno : EIO);
}

// Reads `in` to its end in pieces of `buffer`, each handed to `trozo`.
template <typename F>
void lee_a_trozos(std::ifstream& in, const fs::path& origen, unsigned char* buffer, F&& trozo) {
  while (true) {
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(LECTURA));
    auto n = static_cast<size_t>(in.gcount());
    // The last read is usually short and sets the end and fail flags together, so its bytes are
    // handed over before the state is tested: 70000 bytes arrive as 65536 and then 4464.
    if (n > 0) trozo(buffer, n);
    if (in.bad()) falla("no se pudo leer", origen, EIO);
    if (!in) break;
  }
}

}  // namespace

void EscrituraZip::fichero(const std::string& nombre, const fs::path& origen, bool comprimir) {
  if (!nueva(nombre)) return;
  // Refused before a byte of it is read.
  if (auto tam = tamano_de(ficheros::para_sistema(origen)); tam && *tam >= LIMITE_32) demasiado_grande();
  std::ifstream in;
  // Opened before the local header goes out, so a file that cannot be opened leaves no
  // half-written entry, though its name stays registered.
  abre(in, origen);
  if (!lectura_) lectura_ = std::make_unique_for_overwrite<unsigned char[]>(LECTURA);
  Entrada e = empieza(nombre, comprimir, false);
  lee_a_trozos(in, origen, lectura_.get(), [&](const unsigned char* p, size_t n) { anade_datos(e, p, n); });
  acaba(e, nombre, false);
}

void EscrituraZip::termina() {
  // The central directory begins where the last entry ends, and the end record must give this
  // offset.
  const std::uint64_t inicio = posicion();
  if (inicio >= LIMITE_32 || central_.size() >= LIMITE_32) demasiado_grande();
  pon(central_.data(), central_.size());
  unsigned char fin[22] = {};
  pon32(fin, 0x06054b50);
  // The entry count appears twice, for this disk and for the whole archive, which are the same in
  // a single-volume file.
  pon16(fin + 8, static_cast<std::uint16_t>(nombres_.size()));
  pon16(fin + 10, static_cast<std::uint16_t>(nombres_.size()));
  pon32(fin + 12, static_cast<std::uint32_t>(central_.size()));
  pon32(fin + 16, static_cast<std::uint32_t>(inicio));
  pon(fin, sizeof fin);
  vacia();
  f_->cierra();
  // Contents reach the disk before the rename makes them visible; otherwise a power cut could
  // leave the new name on incomplete data.
  if (sustituye_) ficheros::sincroniza(tmp_);
  ficheros::renombra(tmp_, destino_);
  // Set only after the rename, so an earlier failure still lets the destructor remove the
  // temporary file.
  terminada_ = true;
  // A bare file name has an empty parent path, which stands for the current folder.
  if (sustituye_) ficheros::sincroniza_carpeta(destino_.parent_path().empty() ? fs::path(".") : destino_.parent_path());
}

}  // namespace nucleo::paquete
