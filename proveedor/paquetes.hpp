#pragma once
#include <string>
#include <string_view>

#include "proveedor/almacen.hpp"

// Packages signed offline with quillora-firmar: the server checks them exactly as the program
// will, and never holds the private key.
namespace proveedor::paquetes {

// The vendor's public key as 32 bytes in base64, from the build setting's base64 text or a PEM
// file with the public key. Throws nucleo::Error, also for a private key.
std::string clave_publica(const std::string& texto_o_fichero);

// The package of an answer {paquete, firma} whose signature verifies under `clave_b64`, with
// a brand key, an integer version above 0 and a non-empty list of texts. Throws nucleo::Error
// saying what is wrong.
Paquete comprueba(std::string_view respuesta, const std::string& clave_b64);

}  // namespace proveedor::paquetes

namespace proveedor::paquetes {

// Checks the answer and stores it as the brand's newest package, served to `parte` hundredths
// of the installations (1-100). Throws nucleo::Error when the check fails or the version is not
// above the newest one stored; nothing is stored then.
Paquete publica(Almacen& almacen, std::string_view respuesta, const std::string& clave_b64,
                int parte = PARTE_COMPLETA);

}  // namespace proveedor::paquetes
