// The glued-word splitter and the capitals headings on arbitrary text: split points lie inside
// the text, strictly ascending (so unique), and the pieces join back to the text; heading spans
// lie inside the text, ascending and without overlap.
#include <cstddef>
#include <cstdint>

#include "comun.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/plataforma/xml.hpp"
#include "nucleo/vocabulario.hpp"

using namespace nucleo;

namespace {

const Vocabulario& vocabulario_fabrica() {
  static const Vocabulario V = vocabulario::carga_fabrica();
  return V;
}

void comprueba_encabezados(const std::u32string& s, const std::vector<std::pair<size_t, size_t>>& spans) {
  size_t fin_previo = 0;
  for (const auto& [a, b] : spans) {
    fuzz::exige(a < b && b <= s.size(), "un encabezado fuera del texto");
    fuzz::exige(a >= fin_previo, "encabezados solapados o desordenados");
    fin_previo = b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t tam) {
  static const bool iniciado = (xml::inicia(), true);
  (void)iniciado;
  const std::string_view bytes(reinterpret_cast<const char*>(d), tam);
  if (!texto::es_utf8_valido(bytes)) return 0;
  const std::u32string s = texto::a_u32(bytes);
  const Vocabulario& V = vocabulario_fabrica();

  std::vector<limpiar::PuntoCorte> puntos = limpiar::split_points(s, V);
  size_t previo = 0;
  for (const auto& p : puntos) {
    fuzz::exige(p.pos > previo && p.pos < s.size(), "un punto de corte fuera del texto o repetido");
    fuzz::exige(p.tipo == "space" || p.tipo == "break" || p.tipo == "break2", "un corte de tipo desconocido");
    previo = p.pos;
  }
  comprueba_encabezados(s, limpiar::encabezados(s, &V));
  comprueba_encabezados(s, limpiar::encabezados(s, nullptr));

  // The same text inside a w:t: the pieces of the repair join back to it.
  std::string parte =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
      "<w:t xml:space=\"preserve\"></w:t></w:r></w:p></w:body></w:document>";
  xml::Documento doc = xml::Documento::de_bytes(parte);
  xml::Nodo t = xml::primer_descendiente(doc.raiz(), limpiar::q("t"));
  if (!fuzz::intenta([&] { xml::pon_texto(t, bytes); })) return 0;
  if (xml::texto(t) != bytes) return 0;  // libxml2 keeps only what XML can hold
  Contadores c;
  auto piezas = limpiar::repair_run_text(t, V, c);
  if (piezas) {
    std::string unido;
    for (const auto& p : *piezas) unido += p.texto;
    fuzz::exige(unido == bytes, "las piezas no vuelven a dar el texto");
    fuzz::exige(piezas->size() == puntos.size() + 1, "las piezas no siguen los puntos de corte");
  }
  // And the heading pass on a paragraph of that text.
  xml::Nodo p = xml::primer_descendiente(doc.raiz(), limpiar::q("p"));
  limpiar::formatea_encabezados(p, c, &V);
  fuzz::exige(texto::es_utf8_valido(limpiar::ptext(p)), "el párrafo quedó con UTF-8 roto");
  return 0;
}
