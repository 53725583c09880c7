/*
 * Finds a module on disk, loads it and checks the head of its table before handing the table out.
 * carga takes the lock and consults the cache, and abre does the work when there is no kept
 * result. A load that fails comes back as a sentence in Carga, while lanza turns a failure from a
 * later call into an exception on the program's side.
 */
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "nucleo/plataforma/modulo.hpp"

// Modules are opened with dlopen and never closed: the pictures and answers they hand out carry
// code of theirs (deleters), which must outlive every such value.
namespace nucleo::modulo {

namespace {

// Guards both cargados and solo_en, and stays held during a load, so two threads cannot load one
// module at once.
std::mutex mutex_modulos;
std::map<std::string, Carga> cargados;
fs::path solo_en;

// Empty when the link cannot be read; candidatos then offers no place to look.
fs::path carpeta_del_programa() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

std::vector<fs::path> candidatos(const std::string& archivo) {
  if (!solo_en.empty()) return {solo_en / archivo};
  fs::path aqui = carpeta_del_programa();
  if (aqui.empty()) return {};
  // Beside the program in the build tree; <prefijo>/lib/quillora once installed in <prefijo>/bin.
  return {aqui / archivo, aqui.parent_path() / QUILLORA_MODULOS_RELATIVOS / archivo};
}

// The library a failed dlopen missed, from its message ("libvips.so.42: cannot open ...").
std::string biblioteca_que_falta(const char* error) {
  // dlerror may return null. A message starting "/usr/lib/libvips.so.42: cannot open shared object
  // file" gives "libvips.so.42"; other messages give "".
  std::string e = error ? error : "";
  auto fin = e.find(": cannot open shared object file");
  if (fin == std::string::npos) return "";
  std::string nombre = e.substr(0, fin);
  auto barra = nombre.rfind('/');
  return barra == std::string::npos ? nombre : nombre.substr(barra + 1);
}

Carga abre(const std::string& archivo, const char* simbolo, uint32_t tamano, const char* que) {
  for (const fs::path& ruta : candidatos(archivo)) {
    std::error_code ec;
    // Only an absent file moves the search on: the first candidate that exists decides the result,
    // even when it fails to load.
    if (!fs::exists(ruta, ec)) continue;
    // RTLD_NOW resolves every function at load, so an unresolved one shows up here and not in the
    // middle of a later call.
    void* h = ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      std::string falta = biblioteca_que_falta(::dlerror());
      if (!falta.empty()) return {nullptr, std::string("al ") + que + " le falta la biblioteca del sistema " + falta};
      return {nullptr, std::string("el ") + que + " (" + archivo + ") está dañado"};
    }
    using Entrada = const void* (*)();
    auto entrada = reinterpret_cast<Entrada>(::dlsym(h, simbolo));
    const void* tabla = entrada ? entrada() : nullptr;
    // The two fields every table begins with, in the same order. Only these are read until version
    // and size match, as the rest may be laid out differently.
    struct Cabeza {
      uint32_t version;
      uint32_t tamano;
    };
    auto* cabeza = static_cast<const Cabeza*>(tabla);
    if (!cabeza || cabeza->version != VERSION_TABLAS || cabeza->tamano != tamano)
      return {nullptr, std::string("el ") + que + " (" + archivo + ") no es de esta versión del programa"};
    return {tabla, ""};
  }
  return {nullptr, std::string("no encuentro el ") + que + " (" + archivo + ")"};
}

}  // namespace

Carga carga(const std::string& archivo, const char* simbolo, uint32_t tamano, const char* que) {
  std::lock_guard<std::mutex> l(mutex_modulos);
  // With a test folder set, the cache is neither read nor filled, so results kept earlier come
  // back once it is unset.
  if (!solo_en.empty()) return abre(archivo, simbolo, tamano, que);
  auto it = cargados.find(archivo);
  // Failures are kept too: a module missing at the first call stays missing until the process
  // ends.
  if (it == cargados.end()) it = cargados.emplace(archivo, abre(archivo, simbolo, tamano, que)).first;
  return it->second;
}

void busca_solo_en(const fs::path& carpeta) {
  std::lock_guard<std::mutex> l(mutex_modulos);
  solo_en = carpeta;
}

void lanza(const Fallo& f) {
  // The category travels as a flag, and the code is rebuilt with this side's own category object.
  const std::error_code ec(f.codigo, f.generico ? std::generic_category() : std::system_category());
  switch (f.clase) {
    case Fallo::ninguno:
      return;
    case Fallo::fichero:
      throw fs::filesystem_error(f.mensaje, fs::path(f.ruta), ec);
    case Fallo::sistema:
      throw std::system_error(ec, f.mensaje);
    case Fallo::memoria:
      throw std::bad_alloc();
    // Both error and otro end up here, so an unknown exception in a module reaches the caller as
    // Error.
    default:
      throw Error(f.mensaje);
  }
}

}  // namespace nucleo::modulo
