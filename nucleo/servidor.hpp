#pragma once
#include <cstddef>
#include <string_view>

#include "nucleo/tipos.hpp"

// The one module that talks to the vendor's server: the dictionary update and the upload of
// the usage report. Nothing here may stop the program from cleaning: network and answer
// failures become a server result {"ok": false, "motivo": "..."}.
namespace nucleo::servidor {

inline constexpr long TIEMPO_ESPERA = 8;  // seconds, for connecting and for each wait for data
inline constexpr std::size_t MAX_PALABRAS = 200000;

// The share bucket of an installation, 0 to 99: what the dictionary request tells the server so
// that a version given to part of the installations first reaches always the same ones. A
// stable hash of the identifier, so the server learns no more than a hundredth of it; it must
// never change between versions of the program, or installations would flip between lists.
int grupo_de(std::string_view id_instalacion);

// One update of the downloaded vocabulary for `marca` (the fixed brand when empty):
// {ok, novedad: false} | {ok, novedad: true, version, publicado, palabras} | {ok: false, motivo}.
// Failures to read the configuration or the state, and a signed package that is not an object,
// lacks `marca` or `version` or holds a word that is not text, reach the caller as errors;
// nothing has been written then.
Json descarga_diccionario(std::string_view marca = "");

// Uploads the pending usage report: {ok, enviado: false, motivo: "Nada que enviar."} |
// {ok, enviado: true, documentos, tokens} | {ok: false, enviado: false, motivo}. A pending report
// that cannot be read reaches the caller as an error.
Json envia_telemetria();

}  // namespace nucleo::servidor
