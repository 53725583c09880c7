#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/plataforma/xml.hpp"
#include "nucleo/tipos.hpp"

// The cleaning module: one quote in, its cleaned copy out. No user interface, no console
// output, never reads a settings file, never recomputes an amount.
namespace nucleo::limpiar {

namespace fs = std::filesystem;
using xml::Nodo;

// ---- WordprocessingML helpers -------------------------------------------------------------

extern const char* const W;   // WordprocessingML main
extern const char* const XS;  // the XML namespace (xml:space)
extern const char* const WP;  // DrawingML wordprocessingDrawing
extern const char* const A;   // DrawingML main
extern const char* const V_;  // VML (v:shape, v:textpath)

xml::Nombre q(const char* local);  // qualified w name

std::string rt(Nodo r);           // run text: t, br/cr as "\n", tab as "\t"
std::string ptext(Nodo p);        // paragraph text: every w:r below, in order
std::string cell_text(Nodo tc);   // the texts of the cell's own paragraphs, joined
void set_text(Nodo t, std::string_view s);
void set_jc(Nodo p, std::string_view val);
std::optional<std::string> tbl_style(Nodo tbl);
std::vector<std::vector<std::string>> cells_text(Nodo tbl);
void clear_cell(Nodo tc);
void drop(Nodo el);

// Inserts `hijo` into a w:pPr or w:rPr at its place in the schema's sequence.
void inserta_en_orden(Nodo propiedades, Nodo hijo);

// Parses word/document.xml of the package at `docx`; fails with a message for the user when
// the file is not a Word package or the part is missing or malformed.
xml::Documento lee_documento(const fs::path& docx);

// The refusal of a package whose main part is missing.
inline constexpr const char* FALTA_PRINCIPAL = "el archivo no es un documento de Word: le falta word/document.xml";
// Fails with the words of a file that is not a Word document when the main part found through
// the package's relationships is something else (a theme, a web page): its root is not a
// w:document of WordprocessingML, in either of its dialects.
void comprueba_principal(const xml::Documento& principal);

// The name (wp:docPr) of the cover photo that the photo pass places. The cover-logo pass
// leaves a drawing of that name alone, so cleaning a cleaned copy again keeps the photo's size.
inline constexpr std::string_view NOMBRE_FOTO_PORTADA = "Foto de portada (Quillora)";

// ---- Quote analysis ---------------------------------------------------------------------------

extern const std::vector<std::string> MARCAS;

std::pair<std::optional<std::string>, std::optional<std::string>> marca_y_modelo(Nodo raiz);
std::string compon_titulo(const std::optional<std::string>& marca, const std::optional<std::string>& modelo,
                          std::string_view sufijo = "");
// {marca, modelo, titulo, comercial_corto, comercial_largo}; fails when the package cannot be read.
Json analiza(const fs::path& entrada, const Json& comerciales = Json(),
             const std::optional<std::string>& marca_forzada = std::nullopt, std::string_view sufijo = "");
// First configured salesperson whose short name occurs in the quote; never fails.
std::pair<std::optional<std::string>, std::optional<std::string>> detecta_comercial(const fs::path& entrada,
                                                                                    const Json& comerciales);

// ---- The cleaning run -------------------------------------------------------------------------

inline constexpr std::string_view SUFIJO = " - LIMPIO";

// Called with word/document.xml as the package holds it, once it is parsed and before any pass
// changes it (the harvest of unknown pieces reads it there instead of parsing it again).
using AlLeer = std::function<void(const xml::Documento& documento)>;

// The first free name beside the input; only looks.
fs::path ruta_salida(const fs::path& entrada, std::string_view sufijo = SUFIJO);
// Reserves the first free name (created empty, in one step), cleans into it and returns it;
// a failure removes the reservation.
std::pair<fs::path, Contadores> procesa(const fs::path& entrada, const Json& cfg_base, const Vocabulario& V,
                                        std::string_view sufijo = SUFIJO, const AlLeer& al_leer = {});
// The same with the cleaned copy at `destino` (a name the user chose), or at the first free
// name after it ("<nombre> (2).docx") when that is taken.
std::pair<fs::path, Contadores> procesa_hacia(const fs::path& entrada, const fs::path& destino, const Json& cfg_base,
                                              const Vocabulario& V, const AlLeer& al_leer = {});
// The run of `procesa` into an output already chosen: the per-run configuration, then `limpiar`.
Contadores procesa_en(const fs::path& entrada, const fs::path& salida, const Json& cfg_base, const Vocabulario& V,
                      const AlLeer& al_leer = {});
Contadores limpiar(const fs::path& src, const fs::path& dst, const Json& cfg, const Vocabulario& V,
                   const AlLeer& al_leer = {});

// A cleaning done before anybody asked for it: the cleaned package's bytes and its counters.
struct Adelantada {
  std::string paquete;
  Contadores contadores;
};
// The run of `procesa_en` into `borrador`, a scratch path of the caller's that nothing else uses,
// whose bytes are then taken into memory; the scratch file goes, whatever happens. nullopt when
// the cleaned copy is larger than `maximo` bytes. Fails as `procesa_en` does, and then leaves no
// working folder behind either: nobody asked for this run.
std::optional<Adelantada> adelanta(const fs::path& entrada, const fs::path& borrador, const Json& cfg_base,
                                   const Vocabulario& V, std::uintmax_t maximo, const AlLeer& al_leer = {});
// Reserves the first free output name beside `entrada` as `procesa` does and writes `paquete`
// there, by way of a temporary file renamed into place; a failure removes the reservation.
fs::path publica(const fs::path& entrada, std::string_view paquete, std::string_view sufijo = SUFIJO);

// ---- Glued-word splitter ----------------------------------------------------------------------

struct Tramo {
  size_t inicio = 0;
  size_t fin = 0;  // exclusive
  bool mayusculas = false;  // a CAMEL capitals segment
  size_t size() const { return fin - inicio; }
};

std::vector<Tramo> letter_runs(std::u32string_view txt);             // RUN, left to right
std::vector<Tramo> camel(std::u32string_view txt, const Tramo& run);  // CAMEL segments of one run
bool en_brands(std::u32string_view texto);                            // lower-cased membership

struct PuntoCorte {
  size_t pos = 0;
  std::string tipo;  // "space", "break" or "break2"
  bool operator==(const PuntoCorte&) const = default;
};
std::vector<PuntoCorte> split_points(std::u32string_view txt, const Vocabulario& V);

struct Pieza {
  std::string texto;
  std::optional<std::string> tipo;
  bool operator==(const Pieza&) const = default;
};
std::optional<std::vector<Pieza>> repair_run_text(Nodo t_el, const Vocabulario& V, Contadores& stats);

// Build data of the fixed brand: the camel-case trade names of its product features (BRANDS is
// the set of their lower-case forms) and the acronym, in capitals, taken from one of them.
extern const std::array<std::string_view, 41> NOMBRES_COMERCIALES;
extern const std::string_view SIGLA_COMERCIAL;

// ---- Capitals headings ------------------------------------------------------------------------

// With a vocabulary, an acronym glued in front of the first word is cut off only when that word
// is not a known word and what remains after the acronym is one (ALIMENTACIÓN stays whole).
std::vector<std::pair<size_t, size_t>> encabezados(std::u32string_view txt, const Vocabulario* V = nullptr);
void formatea_encabezados(Nodo p, Contadores& st, const Vocabulario* V = nullptr);

// ---- Price block and technical-sheet tables ---------------------------------------------------

// Whether the price-block pass acts on this table (by its markers, as the table stands).
bool es_tabla_precios(Nodo tbl);
// Told of every table and row that the price-block rules remove and of every cell they empty,
// just before it happens, with the name of the counter it bumps.
using AlQuitar = std::function<void(Nodo quitado, std::string_view contador)>;
// The price-block rules on `tablas` (the body's tables, in document order), as the cleaning
// applies them; the amount check runs them on the original to know what they take out.
void simplifica_precios(const std::vector<Nodo>& tablas, Contadores& c, const AlQuitar& al_quitar = {});

// The footer-date rule on one paragraph: each date field with a shown result becomes `fecha`
// as plain text. Whether anything changed.
bool congela_fecha(Nodo p, const std::string& fecha);
// Whether the footer-date rule works on the package entry `entrada` (the footer parts).
bool es_pie(std::string_view entrada);

// Whether a table is one of the technical sheet's (by its style).
bool es_ficha(Nodo tbl);

// The eight steps on every technical-sheet table of the body, outer tables first.
void repara_ficha(Nodo cuerpo, const Vocabulario& V, Contadores& c);

}  // namespace nucleo::limpiar
