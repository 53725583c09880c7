#include "nucleo/foto.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/plataforma/docx.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/imagen.hpp"
#include "nucleo/plataforma/texto.hpp"

namespace nucleo::foto {

namespace {

using limpiar::q;
using xml::Nodo;

// num / den to the nearest whole number, ties to the even one (num >= 0, den > 0).
long long redondea_par(long long num, long long den) {
  long long c = num / den, r = num % den;
  if (2 * r > den || (2 * r == den && c % 2 != 0)) ++c;
  return c;
}

// Size of the picture once at most `maximo` wide; never enlarged.
imagen::Tamano limitado(imagen::Tamano t, int maximo) {
  if (t.ancho <= maximo) return t;
  return {maximo, int(std::max(1LL, redondea_par(1LL * t.alto * maximo, t.ancho)))};
}

std::string base64(const std::string& bytes) {
  std::string s(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  s.resize(size_t(n));
  return s;
}

// A paragraph with no visible text and no picture; a page break alone leaves it empty.
bool _es_vacio(Nodo el) {
  if (!xml::es(el, q("p")) || xml::contiene(el, q("drawing")) || xml::contiene(el, q("pict"))) return false;
  std::string t;
  for (Nodo n : xml::descendientes(el, q("t"))) t += xml::texto(n);
  return texto::solo_blancos(t);
}

bool salto_de_pagina(Nodo el) {
  for (Nodo br : xml::descendientes(el, q("br")))
    if (xml::atributo(br, q("type")) == "page") return true;
  return false;
}

size_t _fin_portada(const std::vector<Nodo>& cuerpo) {
  for (size_t i = 0; i < cuerpo.size(); ++i)
    if (salto_de_pagina(cuerpo[i])) return i;
  return cuerpo.size();
}

std::optional<size_t> _parrafo_logotipo(const std::vector<Nodo>& cuerpo, size_t fin) {
  for (size_t i = 0; i < fin; ++i)
    if (xml::es(cuerpo[i], q("p")) && xml::contiene(cuerpo[i], q("drawing"))) return i;
  return std::nullopt;
}

std::vector<Nodo> _vacios_seguidos(const std::vector<Nodo>& cuerpo, long desde, long paso) {
  std::vector<Nodo> r;
  for (long i = desde; i >= 0 && i < long(cuerpo.size()) && _es_vacio(cuerpo[i]); i += paso) r.push_back(cuerpo[i]);
  return r;
}

Nodo _parrafo_despues(Nodo elemento) { return docx::parrafo_despues(elemento); }

struct BorraAlSalir {
  fs::path ruta;
  ~BorraAlSalir() {
    std::error_code ec;
    fs::remove(ruta, ec);
  }
};

}  // namespace

double alto_cm(long ancho_px, long alto_px, double ancho_cm) { return ancho_cm * alto_px / ancho_px; }

FotoPreparada prepara_foto(const fs::path& ruta_foto) {
  imagen::Imagen img = imagen::abre(ruta_foto);
  imagen::Tamano t = limitado(imagen::tamano(img), LADO_MAXIMO);
  imagen::Imagen lista = imagen::prepara(img, t);
  fs::path tmp = ficheros::temporal(".jpg");
  try {
    imagen::guarda_jpeg(lista, tmp, CALIDAD);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    ficheros::comprueba_espacio(tmp);  // the image library does not say why a write failed
    throw;
  }
  return {tmp, t.ancho, t.alto};
}

Contadores inserta(const fs::path& ruta_docx, const fs::path& ruta_foto) {
  Contadores c;
  FotoPreparada foto = prepara_foto(ruta_foto);
  BorraAlSalir borra{foto.ruta};
  const double h = alto_cm(foto.ancho, foto.alto);

  docx::Paquete pq = docx::abre(ruta_docx);
  // Positions refer to this list; removing elements from the body does not change it.
  const std::vector<Nodo> cuerpo = docx::hijos_cuerpo(pq);
  const size_t fin = _fin_portada(cuerpo);
  const auto logo = _parrafo_logotipo(cuerpo, fin);
  if (!logo) throw Error(std::string(SIN_LOGOTIPO));
  const long L = long(*logo);

  for (Nodo e : _vacios_seguidos(cuerpo, L - 1, -1)) {
    limpiar::drop(e);
    ++c["vacios_quitados"];
  }

  const std::vector<Nodo> tras = _vacios_seguidos(cuerpo, L + 1, 1);
  const long n = long(tras.size());
  long antes = AIRE_ANTES, despues = AIRE_DESPUES;
  if (h > ALTO_REFERENCIA_CM) {
    long pasos = long(std::ceil((h - ALTO_REFERENCIA_CM) / ALTO_VACIO_CM));
    for (long i = 0; i < pasos; ++i) {
      if (despues > AIRE_MINIMO) {
        --despues;
      } else if (antes > AIRE_MINIMO) {
        --antes;
      } else {
        c["hueco_insuficiente"] = 1;
        break;
      }
    }
  }
  if (n < antes + despues) {
    antes = std::min(antes, std::max(0L, n - 1));
    despues = n - antes;
    c["hueco_insuficiente"] = 1;
  }
  for (long i = antes; i < n - despues; ++i) {
    // A page break is what ends the cover: removing it would pull the next page up under
    // the photo, so a paragraph holding one stays where it is.
    if (salto_de_pagina(tras[i])) continue;
    limpiar::drop(tras[i]);
    ++c["vacios_quitados"];
  }

  Nodo ancla = antes ? tras[antes - 1] : cuerpo[L];
  Nodo p = _parrafo_despues(ancla);
  limpiar::set_jc(p, "center");
  Nodo r = docx::anade_run(p);
  const std::string rid = docx::anade_jpeg(pq, ficheros::lee(foto.ruta));
  const long long cx = std::llround(ANCHO_CM * docx::EMU_POR_CM);
  docx::anade_imagen(pq, r, rid, long(cx), long(redondea_par(cx * foto.alto, foto.ancho)),
                     limpiar::NOMBRE_FOTO_PORTADA);

  ++c["foto_insertada"];
  c["foto_alto_mm"] = long(std::nearbyint(h * 10));  // the default rounding sends ties to even
  docx::guarda(pq);
  return c;
}

std::string miniatura(const fs::path& ruta_foto, int ancho) {
  imagen::Imagen img = imagen::abre(ruta_foto);
  imagen::Imagen vista = imagen::prepara(img, limitado(imagen::tamano(img), ancho));
  return "data:image/jpeg;base64," + base64(imagen::jpeg(vista, CALIDAD_MINIATURA));
}

}  // namespace nucleo::foto
