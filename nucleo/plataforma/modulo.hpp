#pragma once
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/http.hpp"
#include "nucleo/plataforma/imagen.hpp"

// Where a system library is heavy and seldom needed (libcurl, libvips), its backend lives in a
// module of our own that is loaded the first time it is used: a cleaning or an analysis then
// starts without them. Each module hands over one table of entry points.
namespace nucleo::modulo {

namespace fs = std::filesystem;

// Bumped whenever a table changes shape, so an old module is refused instead of called.
inline constexpr uint32_t VERSION_TABLAS = 2;

// A failure inside a module, handed back as data: no exception ever leaves a module, since the
// program and the module may each carry a C++ runtime of their own and an exception cannot be
// unwound from one into the other. The program throws it again as what it was (`lanza`).
struct Fallo {
  enum Clase : uint32_t { ninguno = 0, error, fichero, sistema, memoria, otro };
  uint32_t clase = ninguno;
  std::string mensaje;  // nucleo::Error's text; a system error's own words
  std::string ruta;     // a file error's path
  int codigo = 0;
  bool generico = true;  // the code's category: errno's, or the system's own
};

// Each entry point takes the failure it may leave; what it returns then is empty.
struct TablaHttp {
  uint32_t version;
  uint32_t tamano;  // sizeof the table as the module was built
  http::Respuesta (*intercambia)(const std::string& url, const std::string_view* cuerpo_post, long espera, Fallo* fallo);
};

struct TablaImagen {
  uint32_t version;
  uint32_t tamano;
  imagen::Imagen (*abre)(const fs::path& ruta, Fallo* fallo);
  imagen::Tamano (*tamano_de)(const imagen::Imagen& img, Fallo* fallo);
  imagen::Imagen (*prepara)(const imagen::Imagen& img, imagen::Tamano destino, Fallo* fallo);
  void (*guarda_jpeg)(const imagen::Imagen& img, const fs::path& ruta, int calidad, Fallo* fallo);
  std::string (*jpeg)(const imagen::Imagen& img, int calidad, Fallo* fallo);
};

// Runs `f` and keeps whatever it throws in `fallo`.
template <class F>
void guarda_fallo(Fallo* fallo, F&& f) noexcept {
  auto codigo = [&](const std::error_code& ec) {
    fallo->codigo = ec.value();
    fallo->generico = ec.category() == std::generic_category();
  };
  try {
    f();
  } catch (const fs::filesystem_error& e) {
    fallo->clase = Fallo::fichero;
    // What was said, without the library's own frame around it ("filesystem error: … [ruta]").
    std::string dicho = e.what();
    const std::string marco = "filesystem error: ", cola = " [" + e.path1().string() + "]";
    if (dicho.rfind(marco, 0) == 0) dicho.erase(0, marco.size());
    if (dicho.size() >= cola.size() && dicho.compare(dicho.size() - cola.size(), cola.size(), cola) == 0)
      dicho.resize(dicho.size() - cola.size());
    fallo->mensaje = dicho;
    fallo->ruta = e.path1().string();
    codigo(e.code());
  } catch (const std::system_error& e) {
    fallo->clase = Fallo::sistema;
    fallo->mensaje = e.what();
    codigo(e.code());
  } catch (const Error& e) {
    fallo->clase = Fallo::error;
    fallo->mensaje = e.what();
  } catch (const std::bad_alloc&) {
    fallo->clase = Fallo::memoria;
  } catch (const std::exception& e) {
    fallo->clase = Fallo::otro;
    fallo->mensaje = e.what();
  } catch (...) {
    fallo->clase = Fallo::otro;
    fallo->mensaje = "fallo desconocido";
  }
}

// On the program's side: throws `fallo` again, when there is one.
void lanza(const Fallo& fallo);

// On the module's side, an entry point's body: what `f` returns, or, when it throws, an empty
// value and the failure in `fallo`.
template <class F>
auto sin_excepciones(Fallo* fallo, F&& f) noexcept {
  if constexpr (std::is_void_v<decltype(f())>) {
    guarda_fallo(fallo, f);
  } else {
    decltype(f()) r{};
    guarda_fallo(fallo, [&] { r = f(); });
    return r;
  }
}

// On the program's side, a call of an entry point `f(&fallo)`: its value, or its failure thrown
// here.
template <class F>
auto llama(F&& f) {
  Fallo fallo;
  if constexpr (std::is_void_v<decltype(f(&fallo))>) {
    f(&fallo);
    lanza(fallo);
  } else {
    auto r = f(&fallo);
    lanza(fallo);
    return r;
  }
}

// The names the modules export their table under.
inline constexpr const char* SIMBOLO_HTTP = "quillora_tabla_http";
inline constexpr const char* SIMBOLO_IMAGEN = "quillora_tabla_imagen";

// What a load gives: the table, or why there is none (a Spanish sentence without final stop).
struct Carga {
  const void* tabla = nullptr;
  std::string motivo;
};

// Loads `archivo` ("quillora-imagen.so") once per process, from beside the program or from the
// installed layout (<prefijo>/lib/quillora), and checks its table. `que` names the module for
// the messages ("módulo de imágenes"). Never throws.
Carga carga(const std::string& archivo, const char* simbolo, uint32_t tamano, const char* que);

// Test seam: look for modules only in `carpeta`, without keeping what is found; empty undoes it.
void busca_solo_en(const fs::path& carpeta);

}  // namespace nucleo::modulo
