// quillora-cli: the command-line face of the program, for support, batch use and tests. Every
// order goes through the same bridge as the window.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "api.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/sistema.hpp"
#include "nucleo/version.hpp"

namespace fs = std::filesystem;
using nucleo::Json;

namespace {

// Shared by ayuda and uso, which differ in stream and exit status. The text is kept by hand, so an
// option added to orden_limpiar or orden_cambios has to be added here too.
const char* const USO =
    "Uso:\n"
    "  quillora-cli limpiar [--sin-simplificar] [--pdf] [--foto FOTO] [--usado-maquina TEXTO]\n"
    "                       [--usado-importe IMPORTE] FICHERO...\n"
    "  quillora-cli analizar FICHERO\n"
    "  quillora-cli cambios ORIGINAL LIMPIO [--json]\n"
    "  quillora-cli aprender CARPETA\n"
    "  quillora-cli actualizar\n"
    "  quillora-cli api METODO [ARGUMENTO_JSON ...]\n"
    "  quillora-cli --help | --version\n"
    "\n"
    "«--» termina las opciones: lo que le sigue es un fichero aunque empiece por «-».\n";

// Usage asked for: on standard output, and no failure.
int ayuda() {
  std::cout << USO;
  return 0;
}

// Exit status 2 marks a badly written command, apart from the 1 of an order that ran and failed.
// Everything goes to standard error, so a script reading standard output gets nothing from a usage
// error.
int uso(const std::string& motivo = "") {
  if (!motivo.empty()) std::cerr << motivo << "\n";
  std::cerr << USO;
  return 2;
}

// A copy in which no pass changed anything (a document in another dialect, or one already
// cleaned) says so, instead of an empty summary.
const char* const SIN_CAMBIOS = "No había nada que cambiar: el presupuesto ya estaba limpio.";

void imprime(const Json& j) { std::cout << nucleo::json::escribe(j) << "\n"; }

// Turns a bridge answer into an exit status. An answer with no "ok" counts as failed, and the
// error goes to standard error, apart from any JSON the caller has printed.
int resultado(const Json& r) {
  if (r.value("ok", false)) return 0;
  std::cerr << nucleo::json::texto_o_vacio(r.value("error", Json(""))) << "\n";
  return 1;
}

int orden_api(Api& api, const std::vector<std::string>& args) {
  if (args.empty()) return uso("Falta el nombre del método.");
  const std::string& metodo = args[0];
  // The prefix is refused before the bridge is called, so a dialog method ends as a usage error.
  if (metodo.rfind("elegir_", 0) == 0) return uso("Los diálogos de «" + metodo + "» solo existen en la ventana.");
  Json argumentos = Json::array();
  for (size_t i = 1; i < args.size(); ++i) {
    try {
      // Each argument must be JSON by itself: a path needs its double quotes to survive the shell,
      // and a bare a.docx ends in the catch. All are parsed before the call, so one bad argument
      // means the method never runs.
      argumentos.push_back(nucleo::json::lee(args[i]));
    } catch (const Json::exception&) {
      return uso("El argumento " + std::to_string(i) + " no es JSON: " + args[i]);
    }
  }
  // An empty result means the name is unknown and gives 2; a method that ran and answered without
  // a true "ok" is still printed, and gives 1.
  auto r = api.llama(metodo, argumentos);
  if (!r) return uso("No conozco el método «" + metodo + "».");
  imprime(*r);
  return r->value("ok", false) ? 0 : 1;
}

// The whole command line is read before the first file is touched, so a mistake in the last option
// leaves every quote uncleaned. Options apply to all the files, whatever their position among
// them.
int orden_limpiar(Api& api, const std::vector<std::string>& args) {
  Json opciones = Json::object();
  std::vector<std::string> ficheros;
  bool opciones_acabadas = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i on to the value, so the loop does not read it again as an option or a file. The
    // argument after --foto is its value whatever it looks like; null means the line ended there.
    auto valor = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (opciones_acabadas) {
      ficheros.push_back(a);
    } else if (a == "--") {
      opciones_acabadas = true;
    } else if (a == "--help") {
      return ayuda();
    } else if (a == "--sin-simplificar") {
      opciones["simplificar_numeros"] = false;
    } else if (a == "--pdf") {
      opciones["pdf"] = true;
    } else if (a == "--foto" || a == "--usado-maquina" || a == "--usado-importe") {
      const std::string* v = valor();
      if (!v) return uso("Falta el valor de " + a + ".");
      if (a == "--foto") opciones["foto"] = *v;
      // Indexing creates the "usado" object on first use, so either of its two options may come
      // alone, and without both the key is absent.
      if (a == "--usado-maquina") opciones["usado"]["maquina"] = *v;
      if (a == "--usado-importe") opciones["usado"]["importe"] = *v;
    } else if (a.rfind("--", 0) == 0) {
      return uso("Opción desconocida: " + a);
    } else {
      ficheros.push_back(a);
    }
  }
  if (ficheros.empty()) return uso("Falta el presupuesto que hay que limpiar.");
  int fallos = 0;
  // A failed quote is reported and counted, and the rest are still cleaned. With three files and
  // one failure the last line says 2 de 3 and the status is 1.
  for (size_t i = 0; i < ficheros.size(); ++i) {
    if (ficheros.size() > 1) std::cerr << "[" << i + 1 << "/" << ficheros.size() << "] " << ficheros[i] << "\n";
    Json r = api.limpiar(Json(ficheros[i]), opciones);
    if (!r.value("ok", false)) {
      std::cerr << ficheros[i] << ": " << nucleo::json::texto_o_vacio(r["error"]) << "\n";
      ++fallos;
      continue;
    }
    // Paths go out unindented and the summary lines below them indented, while progress and errors
    // use standard error.
    std::cout << r["salida"].get<std::string>() << "\n";
    if (r["pdf"].is_string()) std::cout << r["pdf"].get<std::string>() << "\n";
    // An empty or null list prints nothing, not even its title.
    auto lista = [](const char* titulo, const Json& frases) {
      if (frases.empty()) return;
      std::cout << "  " << titulo << "\n";
      for (const auto& f : frases) std::cout << "    " << f.get<std::string>() << "\n";
    };
    lista("Cambios:", r["resumen"]);
    lista("Arreglos de siempre:", r["resumen_mas"]);
    if (r["resumen"].empty() && r["resumen_mas"].empty()) std::cout << "  " << SIN_CAMBIOS << "\n";
    lista("Avisos:", r["avisos"]);
  }
  if (ficheros.size() > 1)
    std::cerr << ficheros.size() - fallos << " de " << ficheros.size() << " presupuestos limpios.\n";
  return fallos ? 1 : 0;
}

// The changes between a quote and its cleaned copy, by zone, and the amounts line.
int orden_cambios(Api& api, const std::vector<std::string>& args) {
  bool json = false, acabadas = false;
  std::vector<std::string> ficheros;
  for (const auto& a : args) {
    if (!acabadas && a == "--json") json = true;
    else if (!acabadas && a == "--") acabadas = true;
    else if (!acabadas && a.rfind("--", 0) == 0) return uso("Opción desconocida: " + a);
    else ficheros.push_back(a);
  }
  if (ficheros.size() != 2) return uso("Hacen falta dos ficheros: el presupuesto original y su copia limpia.");
  Json r = api.cambios(Json(ficheros[0]), Json(ficheros[1]));
  // The one verdict of the check: no figure changed, none missing but those the cleaning takes out.
  const bool intactos = r.value("ok", false) && r["importes"].value("intactos", false);
  // With --json the status still follows the amounts: 0 if intact, 1 if not. Only a failed
  // comparison reaches resultado, which adds the error text on standard error.
  if (json || !r.value("ok", false)) {
    if (json) imprime(r);
    return r.value("ok", false) ? (intactos ? 0 : 1) : resultado(r);
  }
  // Zones keep the order of their first appearance: changes in zones A, B, A print as A with two
  // changes, then B with one.
  std::vector<std::string> zonas;
  for (const auto& c : r["cambios"])
    if (std::find(zonas.begin(), zonas.end(), c["zona"].get<std::string>()) == zonas.end())
      zonas.push_back(c["zona"].get<std::string>());
  // Works on its own copy, and keeps each change on a single output line even when its text spans
  // paragraphs or tabs.
  auto una_linea = [](std::string s) {
    for (auto& ch : s)
      if (ch == '\n' || ch == '\t') ch = ' ';
    return s;
  };
  for (const auto& z : zonas) {
    std::cout << z << ":\n";
    for (const auto& c : r["cambios"]) {
      if (c["zona"] != z) continue;
      std::cout << "  " << c["tipo"].get<std::string>() << ": ";
      // Removed words in [-…-], added ones in {+…+}.
      for (const auto& m : c["marcas"]) {
        const std::string t = una_linea(m["texto"].get<std::string>());
        if (m["marca"] == "quitado") std::cout << "[-" << t << "-] ";
        else if (m["marca"] == "igual") std::cout << t << " ";
        else std::cout << "{+" << t << "+} ";
      }
      std::cout << "\n";
    }
  }
  if (r["cambios"].empty()) std::cout << "Ningún cambio.\n";
  // Read through a const reference, where indexing cannot create a missing key, so a successful
  // answer must carry all three lists used below.
  const Json& imp = r["importes"];
  auto junta = [](const Json& lista) {
    std::string s;
    for (const auto& i : lista) s += (s.empty() ? "" : ", ") + i.get<std::string>();
    return s;
  };
  if (intactos) std::cout << "Ningún importe ha cambiado\n";
  if (!imp["cambiados"].empty())
    std::cout << "¡Atención! Importes que el original no tiene: " << junta(imp["cambiados"]) << "\n";
  if (!imp["faltan"].empty())
    std::cout << "¡Atención! Importes del original que faltan en la copia: " << junta(imp["faltan"]) << "\n";
  if (!imp["quitados_por_la_limpieza"].empty())
    std::cout << "Importes quitados por la limpieza: " << junta(imp["quitados_por_la_limpieza"]) << "\n";
  // Only the amounts decide the status: a copy with many text changes and its figures intact still
  // returns 0.
  return intactos ? 0 : 1;
}

// The one argument of analizar and aprender, which may follow a "--".
const std::string* unico(const std::vector<std::string>& args) {
  // The pointer refers into args, so it is valid only while the caller's vector lives. A lone "--"
  // is refused, but "-- --" names a file called "--".
  if (args.size() == 1 && args[0] != "--") return &args[0];
  if (args.size() == 2 && args[0] == "--") return &args[1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  nucleo::sistema::prepara_consola();
  std::vector<std::string> todos = nucleo::sistema::argumentos(argc, argv);
  // Guarantees an order at index 1, which also keeps begin() + 2 within range below; with nothing
  // after the order, args is empty.
  if (todos.size() < 2) return uso();
  std::string orden = todos[1];
  std::vector<std::string> args(todos.begin() + 2, todos.end());
  if (orden == "--help") return ayuda();
  if (orden == "--version") {
    std::cout << "quillora-cli " << nucleo::VERSION << "\n";
    return 0;
  }
  // Answered before the Api is built. Only the first argument is looked at here; orden_limpiar
  // also accepts --help further along.
  if (!args.empty() && args[0] == "--help") return ayuda();
  Api api;
  if (orden == "api") return orden_api(api, args);
  if (orden == "limpiar") return orden_limpiar(api, args);
  if (orden == "cambios") return orden_cambios(api, args);
  if (orden == "analizar") {
    const std::string* fichero = unico(args);
    if (!fichero) return uso();
    Json r = api.analizar(Json(*fichero));
    // The answer is printed whether or not it succeeded, so standard output holds the JSON in both
    // cases.
    imprime(r);
    return resultado(r);
  }
  if (orden == "aprender") {
    const std::string* carpeta = unico(args);
    if (!carpeta) return uso();
    Json r = api.aprender(Json(*carpeta));
    imprime(r);
    return resultado(r);
  }
  if (orden == "actualizar") {
    if (!args.empty()) return uso();
    // Calls the server function directly, without api; the outcome is told by the printed JSON,
    // not by the exit status.
    imprime(habla_con_el_servidor());
    return 0;
  }
  return uso("Orden desconocida: " + orden);
}
