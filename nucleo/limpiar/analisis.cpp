// What a quote is about: brand, model, title and salesperson. Nothing here changes a file.
#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/paquete.hpp"
#include "nucleo/plataforma/patron.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::limpiar {

// Works out what a quote is about from its main XML part: the brand, the model, the title built
// from both, and the salesperson. The brand and model come from a single walk that gathers the
// text and the tables together; the brand is the name from this list that occurs most often, and
// the model is read from a table row labelled "Producto". The salesperson search opens the file
// again by itself and turns its own failures into an empty result, while the rest lets errors
// reach the caller. The order of this list matters, because it settles ties between brands.
const std::vector<std::string> MARCAS = {
    "Brenvik",    "New Holland", "Deutz-Fahr", "Deutz Fahr", "Massey Ferguson", "Case IH",   "McCormick",
    "Claas",      "Fendt",       "Kubota",     "Valtra",     "Landini",         "Lamborghini", "Steyr",
    "Zetor",      "JCB",         "Manitou",    "Merlo",      "Kuhn",            "Krone",     "Pottinger",
    "Poettinger", "Kverneland",  "Amazone",    "Maschio",    "Geringhoff",      "Horsch",    "Vaderstad",
    "Grimme",     "Lely",        "Vicon",      "Trioliet",   "Strautmann",      "Sulky",     "Monosem",
    "Hardi",      "Berthoud",    "Goldoni",    "Antonio Carraro", "Iseki",      "Solis",     "Same",
    "Capello",    "Olimac",      "Ziegler",    "Arcusin",    "Fantini"};

namespace {

// Counts matches that don't overlap, case-sensitively. `buscado` must not be empty: the search
// would then never advance and the loop would not end.
size_t cuenta(const std::string& texto, const std::string& buscado) {
  size_t n = 0;
  for (size_t i = texto.find(buscado); i != std::string::npos; i = texto.find(buscado, i + buscado.size())) ++n;
  return n;
}

// The texts of every w:t below `raiz`, joined by `union_`; with `tablas`, the tables below it
// too, in the same walk.
std::string textos_unidos(Nodo raiz, std::string_view union_, std::vector<Nodo>* tablas = nullptr) {
  const xml::Nombre t = q("t"), tbl = q("tbl");
  std::string s;
  bool primero = true;
  por_elementos(raiz, [&](Nodo n) {
    if (xml::es(n, t)) {
      // A flag rather than a test for an empty `s`, since the first w:t may itself be empty and
      // still needs a separator after it.
      if (!primero) s += union_;
      primero = false;
      s += xml::texto(n);
    } else if (tablas && xml::es(n, tbl)) {
      tablas->push_back(n);
    }
  });
  return s;
}

// Returns nullopt when the row is not a "Producto" row, which the caller treats differently from
// an empty model. Cells "Producto:" and "T7-210 - usado" give "T7-210": only a dash with space on
// both sides cuts the value.
std::optional<std::string> modelo_de_fila(Nodo tr) {
  static const patron::Patron GUION(R"(\s+[-–]\s+)");
  std::vector<Nodo> celdas = xml::hijos(tr, q("tc"));
  if (celdas.size() < 2) return std::nullopt;
  std::string etiqueta = texto::recorta(cell_text(celdas[0]));
  while (!etiqueta.empty() && etiqueta.back() == ':') etiqueta.pop_back();
  // Trimmed a second time because removing the colon from "Producto :" leaves a space at the end.
  if (texto::minusculas(texto::recorta(etiqueta)) != "producto") return std::nullopt;
  std::u32string valor(texto::recorta(std::u32string_view(texto::a_u32(cell_text(celdas[1])))));
  if (auto m = GUION.busca(valor)) valor = std::u32string(texto::recorta(std::u32string_view(valor).substr(0, m->inicio)));
  return texto::a_utf8(valor);  // may be empty: the row was found but holds no model
}

}  // namespace

xml::Documento lee_documento(const fs::path& docx) {
  const std::string principal = paquete::parte_principal(docx);
  auto bytes = paquete::lee_entrada(docx, principal);
  if (!bytes) throw Error(FALTA_PRINCIPAL);
  xml::Documento doc = xml::Documento::de_bytes(*bytes, principal);
  comprueba_principal(doc);
  return doc;
}

std::pair<std::optional<std::string>, std::optional<std::string>> marca_y_modelo(Nodo raiz) {
  std::optional<std::string> marca;
  std::vector<Nodo> tablas;
  std::string texto_doc = textos_unidos(raiz, " ", &tablas);
  size_t mejor = 0;
  for (const auto& m : MARCAS) {
    size_t n = cuenta(texto_doc, m);
    // Strictly greater, so a tie keeps the brand listed first (Claas 3, Fendt 3 gives Claas) and a
    // brand never found is never chosen.
    if (n > mejor) {
      mejor = n;
      marca = m;
    }
  }

  std::optional<std::string> modelo;
  for (Nodo tbl : tablas) {
    for (Nodo tr : xml::hijos(tbl, q("tr"))) {
      auto m = modelo_de_fila(tr);
      if (!m) continue;
      if (!m->empty()) modelo = *m;
      break;  // a "Producto" row ends this table's rows, empty or not
    }
    // An empty "Producto" row lets the search go on to the next table; the first model that isn't
    // empty ends it.
    if (modelo) break;
  }
  return {marca, modelo};
}

std::string compon_titulo(const std::optional<std::string>& marca, const std::optional<std::string>& modelo,
                          std::string_view sufijo) {
  std::string titulo = "Presupuesto";
  // Empty parts add no space: "Fendt", "724" and an empty suffix give "Presupuesto Fendt 724".
  for (const std::string& parte : {marca.value_or(""), modelo.value_or(""), texto::recorta(sufijo)})
    if (!parte.empty()) titulo += " " + parte;
  return titulo;
}

std::pair<std::optional<std::string>, std::optional<std::string>> detecta_comercial(const fs::path& entrada,
                                                                                    const Json& comerciales) {
  try {
    if (!comerciales.is_object() || comerciales.empty()) return {};
    xml::Documento doc = lee_documento(entrada);
    // Joined without a separator, so a name split over several runs is still found whole.
    std::u32string bruto = texto::a_u32(textos_unidos(doc.raiz(), ""));
    std::u32string plano;
    plano.reserve(bruto.size());
    for (char32_t c : bruto) {
      if (texto::es_espacio(c)) {
        // Each stretch of whitespace becomes one plain space, so line breaks or double spaces in
        // the document don't hide a name.
        if (plano.empty() || plano.back() != U' ') plano.push_back(U' ');
      } else {
        plano.push_back(c);
      }
    }
    std::string texto_doc = texto::a_utf8(plano);
    for (const auto& [corto, largo] : comerciales.items()) {
      // An empty short name names nobody; it would otherwise match every text.
      if (corto.empty()) continue;
      // The first short name found wins, in the iteration order of `comerciales`.
      if (texto_doc.find(corto) != std::string::npos) return {corto, json::texto_o_vacio(largo)};
    }
  } catch (...) {
    // Detection never fails: whatever goes wrong means that nobody was detected.
  }
  return {};
}

Json analiza(const fs::path& entrada, const Json& comerciales, const std::optional<std::string>& marca_forzada,
             std::string_view sufijo) {
  xml::Documento doc = lee_documento(entrada);
  auto [marca, modelo] = marca_y_modelo(doc.raiz());
  if (marca_forzada && !marca_forzada->empty()) marca = marca_forzada;
  auto [corto, largo] = detecta_comercial(entrada, comerciales);
  auto opcional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json r = Json::object();
  r["marca"] = opcional(marca);
  r["modelo"] = opcional(modelo);
  // Without a model the title is null, in line with the title pass, which then leaves the cover
  // alone.
  r["titulo"] = modelo ? Json(compon_titulo(marca, modelo, sufijo)) : Json(nullptr);
  r["comercial_corto"] = opcional(corto);
  r["comercial_largo"] = opcional(largo);
  return r;
}

}  // namespace nucleo::limpiar
