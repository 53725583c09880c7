#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/tipos.hpp"

// What the program takes from the vendor's server is accepted only with a valid Ed25519
// signature over the canonical bytes of the value. The program verifies; it never signs.
namespace nucleo::firma {

// The vendor's public key: 32 bytes in standard base64 (a build setting). Defined in a
// translation unit of its own so that the test programs can link a test key instead.
extern const char* const CLAVE_PUBLICA_B64;

// The exact bytes that were signed: one line of JSON, members sorted by code point, no
// whitespace, integers exact, doubles in their shortest round-trip form. Throws nucleo::Error
// for a value without canonical bytes (a text with a lone surrogate or that is not UTF-8, a
// binary value that is not a big integer, a discarded value).
std::string canonico(const Json& objeto);

// True when `firma_b64` is a valid signature of canonico(objeto) under `clave_b64` (the
// built-in key when empty). Every failure, a non-text signature included, gives false.
bool verifica(const Json& objeto, const Json& firma_b64, std::string_view clave_b64 = {});

// Standard base64 with "=" padding. Decoding skips characters outside the alphabet and gives
// nothing when the padding is wrong.
std::optional<std::string> de_base64(std::string_view texto);
std::string a_base64(std::string_view bytes);

// Reads the server's JSON answer, carrying what a plain Json parse cannot: the tokens NaN,
// Infinity and -Infinity; integers beyond 64 bits (as `entero_grande`); and texts holding a lone
// surrogate escape (kept as its three-byte form, which `canonico` refuses). Throws nucleo::Error
// when the text is not JSON.
Json lee_respuesta(std::string_view texto);

// An integer beyond 64 bits, carried as its decimal digits (a binary value of its own subtype).
Json entero_grande(std::string_view digitos);
bool es_entero_grande(const Json& valor);
std::string digitos(const Json& entero);  // the digits of a big integer

}  // namespace nucleo::firma
