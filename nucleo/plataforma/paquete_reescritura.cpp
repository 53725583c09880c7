// Rewriting a package in place: the changed entries anew, the others copied raw, and the old
// file replaced only once the new one is whole on disk.
#include <zip.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/paquete.hpp"

namespace nucleo::paquete {

namespace {

struct Descarta {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, Descarta>;

[[noreturn]] void falla_zip(zip_t* z, const fs::path& ruta) {
  zip_error_t* e = zip_get_error(z);
  int sys = zip_error_code_system(e);
  if (zip_error_system_type(e) == ZIP_ET_SYS && sys != 0)
    throw fs::filesystem_error("no se pudo escribir el documento", ruta, ficheros::error_de_biblioteca(sys));
  ficheros::comprueba_espacio(ruta);  // a write that failed without the system's reason
  throw Error("no se pudo escribir el documento de Word");
}

}  // namespace

void reescribe(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& cambios) {
  int err = 0;
  Zip origen(zip_open(ficheros::texto_de(ficheros::para_sistema(zip)).c_str(), ZIP_RDONLY, &err));
  if (!origen) {
    entradas(zip);  // fails the same way, with the words every other read of a package uses
    throw Error("el documento de Word no se puede leer");
  }

  std::map<std::string, const std::string*> nuevo;
  for (const auto& [nombre, bytes] : cambios) nuevo[nombre] = &bytes;

  fs::path tmp = zip;
  tmp += ".tmp";
  std::error_code ec;
  auto limpia = [&] { fs::remove(ficheros::para_sistema(tmp), ec); };
  try {
    ficheros::comprueba_escritura(tmp);
    fs::remove(ficheros::para_sistema(tmp), ec);
    Zip destino(zip_open(ficheros::texto_de(ficheros::para_sistema(tmp)).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!destino)
      throw fs::filesystem_error("no se pudo escribir el documento", tmp,
                                 std::error_code(errno, std::generic_category()));
    zip_t* d = destino.get();

    auto anade_bytes = [&](const std::string& nombre, const std::string& bytes) {
      zip_source_t* s = zip_source_buffer(d, bytes.data(), bytes.size(), 0);
      if (!s) falla_zip(d, zip);
      zip_int64_t i = zip_file_add(d, nombre.c_str(), s, ZIP_FL_ENC_GUESS);
      if (i < 0) {
        zip_source_free(s);
        falla_zip(d, zip);
      }
      if (zip_set_file_compression(d, zip_uint64_t(i), ZIP_CM_DEFLATE, 0) != 0) falla_zip(d, zip);
    };

    std::set<std::string> hechos;
    zip_int64_t total = zip_get_num_entries(origen.get(), 0);
    for (zip_int64_t i = 0; i < total; ++i) {
      const char* c = zip_get_name(origen.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
      if (!c) falla_zip(origen.get(), zip);
      std::string nombre = c;
      if (!hechos.insert(nombre).second) continue;  // a repeated name is written once
      if (auto it = nuevo.find(nombre); it != nuevo.end()) {
        anade_bytes(nombre, *it->second);
        continue;
      }
      if (!nombre.empty() && nombre.back() == '/') {
        if (zip_dir_add(d, nombre.c_str(), ZIP_FL_ENC_GUESS) < 0) falla_zip(d, zip);
        continue;
      }
      zip_stat_t st;
      if (zip_stat_index(origen.get(), zip_uint64_t(i), 0, &st) != 0) falla_zip(origen.get(), zip);
      // The whole entry taken from the source archive is its compressed data, written back
      // as it is: no recompression, same method, CRC and date.
      zip_source_t* s = zip_source_zip(d, origen.get(), zip_uint64_t(i), 0, 0, -1);
      if (!s) falla_zip(d, zip);
      zip_int64_t j = zip_file_add(d, nombre.c_str(), s, ZIP_FL_ENC_GUESS);
      if (j < 0) {
        zip_source_free(s);
        falla_zip(d, zip);
      }
      if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
          zip_set_file_compression(d, zip_uint64_t(j), ZIP_CM_STORE, 0) != 0)
        falla_zip(d, zip);
    }
    for (const auto& [nombre, bytes] : cambios)
      if (hechos.insert(nombre).second) anade_bytes(nombre, bytes);

    if (zip_close(d) != 0) falla_zip(d, zip);
    destino.release();  // closed
    origen.reset();     // Windows renames nothing over a file that is still open
    ficheros::sincroniza(tmp);
    ficheros::renombra(tmp, zip);
  } catch (...) {
    limpia();
    throw;
  }
  ficheros::sincroniza_carpeta(zip.parent_path().empty() ? fs::path(".") : zip.parent_path());
}

}  // namespace nucleo::paquete
