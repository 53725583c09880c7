/*
 * Turns a public key into one base64 form, checks signed packages against it and hands the
 * accepted ones to the store. publica runs comprueba first, so what it stores has passed the
 * signature, brand, version and word checks. Refusals are thrown as nucleo::Error with the reason.
 * The text received is kept unchanged beside the parsed fields.
 */
#include "proveedor/paquetes.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/firma.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/servidor.hpp"

namespace proveedor::paquetes {

using nucleo::Error;
using nucleo::Json;

std::string clave_publica(const std::string& arg) {
  std::error_code ec;
  // With ec, a path that cannot be examined yields false instead of throwing, so a base64 argument
  // simply falls through to the decoding below.
  if (std::filesystem::is_regular_file(arg, ec)) {
    std::string pem;
    try {
      pem = nucleo::ficheros::lee(arg);
    } catch (const std::exception&) {
      throw Error("No se pudo leer el fichero de la clave pública " + arg + ".");
    }
    // Looked for before parsing, so that a private key gets its own message rather than the
    // general one about the PEM format.
    if (pem.find("PRIVATE KEY") != std::string::npos)
      throw Error("El fichero " + arg + " tiene una clave privada: el servidor solo necesita la pública.");
    // The BIO reads straight from pem without copying it, so pem must outlive it and stay
    // unmodified. Being declared earlier, pem is destroyed later.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    unsigned char crudo[32];
    size_t n = sizeof crudo;
    // n goes in as the size of crudo and comes back as the key's length. The type is checked first
    // because other key types can also be read from a PEM public key.
    if (!k || EVP_PKEY_get_id(k.get()) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_public_key(k.get(), crudo, &n) != 1 || n != 32)
      throw Error("El fichero " + arg + " no tiene una clave pública Ed25519 en PEM.");
    return nucleo::firma::a_base64(std::string_view(reinterpret_cast<char*>(crudo), n));
  }
  auto bytes = nucleo::firma::de_base64(arg);
  if (!bytes || bytes->size() != 32)
    throw Error("La clave pública no es un fichero PEM ni 32 bytes en base64 (44 caracteres).");
  // Encoding the decoded bytes again gives the same form as the PEM branch, whichever way the key
  // was supplied.
  return nucleo::firma::a_base64(*bytes);
}

Paquete comprueba(std::string_view texto, const std::string& clave_b64) {
  Json r;
  try {
    r = nucleo::firma::lee_respuesta(texto);
  } catch (const Error&) {
    throw Error("El paquete no es JSON.");
  }
  if (!r.is_object() || !r.contains("paquete") || !r.contains("firma"))
    throw Error("El paquete no tiene la forma que escribe quillora-firmar ({paquete, firma}).");
  const Json& p = r["paquete"];
  // The signature is checked over the parsed paquete value before any of its fields is used, so
  // the checks below only run on content signed with the matching key.
  if (!nucleo::firma::verifica(p, r["firma"], clave_b64))
    throw Error("La firma del paquete no es válida con esta clave pública: no se publica.");
  if (!p.is_object()) throw Error("El paquete firmado no es un objeto.");

  Paquete paquete;
  auto marca = p.find("marca");
  if (marca == p.end() || !marca->is_string() || marca->get<std::string>().empty())
    throw Error("El paquete no trae su marca.");
  paquete.marca = marca->get<std::string>();
  // A brand in another spelling is refused, not corrected: the signed text would still carry the
  // old spelling while the store used the new one.
  if (nucleo::ajustes::clave_marca(paquete.marca) != paquete.marca)
    throw Error("La marca «" + paquete.marca + "» no está escrita como la pide el programa (minúsculas, sin "
                "espacios ni guiones): sería «" + nucleo::ajustes::clave_marca(paquete.marca) + "».");
  auto version = p.find("version");
  // The order matters: the integer test comes before the conversions, and an unsigned value above
  // INT64_MAX is turned away before being read as long long, which cannot hold it.
  if (version == p.end() || !version->is_number_integer() ||
      (version->is_number_unsigned() && version->get<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX)) ||
      version->get<long long>() < 1)
    throw Error("La versión del paquete tiene que ser un número entero mayor que 0.");
  paquete.version = version->get<long long>();
  // The date is optional, but when present it must be text; its format is not checked.
  if (auto pub = p.find("publicado"); pub != p.end()) {
    if (!pub->is_string()) throw Error("La fecha de publicación del paquete no es un texto.");
    paquete.publicado = pub->get<std::string>();
  }
  auto palabras = p.find("palabras");
  if (palabras == p.end() || !palabras->is_array() || palabras->empty())
    throw Error("El paquete no trae palabras.");
  if (palabras->size() > nucleo::servidor::MAX_PALABRAS)
    throw Error("El paquete trae más de " + std::to_string(nucleo::servidor::MAX_PALABRAS) +
                " palabras: el programa lo rechazaría.");
  for (const auto& w : *palabras) {
    if (!w.is_string()) throw Error("El paquete trae una palabra que no es texto.");
    paquete.palabras.push_back(w.get<std::string>());
  }
  // What the clients get: the text as signed and checked, which they read as the server did.
  paquete.respuesta = std::string(texto);
  return paquete;
}

}  // namespace proveedor::paquetes

namespace proveedor::paquetes {

Paquete publica(Almacen& almacen, std::string_view respuesta, const std::string& clave_b64, int parte) {
  // Checked before the signature, so a bad share fails without any parsing or access to the store.
  if (parte < 1 || parte > PARTE_COMPLETA) throw nucleo::Error("La parte tiene que ser un número entre 1 y 100.");
  Paquete p = comprueba(respuesta, clave_b64);
  p.parte = parte;
  if (!almacen.publica(p)) {
    // Asked only to word the message, after the store has refused; the refusal itself does not
    // depend on this value.
    auto nueva = almacen.version_mas_nueva(p.marca);
    throw nucleo::Error("La versión " + std::to_string(p.version) + " no es mayor que la más nueva de " + p.marca +
                        " (" + (nueva ? std::to_string(*nueva) : "?") + "): no se publica.");
  }
  return p;
}

}  // namespace proveedor::paquetes
