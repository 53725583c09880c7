#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/tipos.hpp"

// A quote dropped on the page in a browser: the browser gives the page the file's name, size,
// time and bytes, never its path. The program takes the bytes and looks for the file they came
// from, so the cleaned copy can go beside it as after any other drop.
namespace puente::soltado {

namespace fs = std::filesystem;

// The most a drop may send: the largest quote the cleaning reads, and its description.
inline constexpr std::size_t MAXIMO = nucleo::paquete::MAXIMO_PAQUETE + 64 * 1024;

struct Recibido {
  std::string nombre;       // the file's name, no folder
  std::uint64_t tamano = 0;
  std::int64_t modificado = 0;  // ms since 1970, as the browser says; 0 when unknown
  fs::path copia;           // the bytes, in a folder of the program's own
};

// What the page sends: its description, {"nombre", "tamano", "modificado"} as JSON in
// %-escapes (the header it travels in carries ASCII only), and the bytes, which the server has
// written to the file `cuerpo` as they came. Moves that file into a folder of its own under
// `carpeta`, named as the file. Throws nucleo::Error with a message for the user when the
// description is not that, the name is not a plain file name or the bytes are not as many as
// it says (the file then stays where it was).
Recibido recibe(std::string_view descripcion, const fs::path& cuerpo, const fs::path& carpeta);

// Where to look: the folders of the open file-manager windows, the usual folders and the recent
// files (puente::lugares on the system at hand).
struct Lugares {
  std::vector<fs::path> ventanas;
  std::vector<fs::path> carpetas;
  std::vector<fs::path> recientes;
};

// The files of `r`'s name and size whose bytes are `r`'s, each once, in the order of the
// places; `en_ventana` those in a folder of an open window.
struct Hallazgo {
  std::vector<fs::path> iguales;
  std::vector<fs::path> en_ventana;
};
Hallazgo busca(const Recibido& r, const Lugares& donde);

// The original, when there is no doubt: the one copy found, or among several the one in an
// open window. Empty otherwise (none, or several to ask the user about).
fs::path original(const Hallazgo& h);

// The name suggested for the cleaned copy when there is no original: "<nombre> - LIMPIO.docx".
std::string nombre_limpio(const std::string& nombre);

}  // namespace puente::soltado
