#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/tipos.hpp"

// The vendor's signing side: builds and signs the dictionary answer the server sends.
// Never linked into the programs that users run; the private key stays with the vendor.
namespace firmado {

namespace fs = std::filesystem;

// A new Ed25519 private key in PEM (what `openssl genpkey -algorithm ed25519` writes).
std::string genera_clave();
std::string lee_clave(const fs::path& pem);  // the PEM text of a key file

// The public half, 32 bytes in base64: the value of the build setting QUILLORA_CLAVE_PUBLICA.
std::string clave_publica(const std::string& pem);

// Base64 Ed25519 signature of the canonical bytes of `valor`.
std::string firma(const nucleo::Json& valor, const std::string& pem);

// The package {marca, version, [publicado], palabras}.
nucleo::Json paquete(const std::string& marca, long long version, const std::optional<std::string>& publicado,
                     const std::vector<std::string>& palabras);

// The answer body {paquete, firma}.
nucleo::Json respuesta(const nucleo::Json& paquete, const std::string& pem);

}  // namespace firmado
