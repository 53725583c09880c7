/*
 * Makes Ed25519 keys and signs JSON values with them through OpenSSL. Keys travel as PEM text, and
 * the functions that use one parse it again through `carga`, so nothing is kept between calls.
 * `respuesta` wraps a package with the signature that `firma` makes over its canonical bytes.
 * Failures that are detected leave as std::runtime_error through `falla`, while the unique_ptr
 * aliases release the OpenSSL objects.
 */
#include "firmado.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "nucleo/firma.hpp"

namespace firmado {

namespace {

using Clave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Contexto = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

[[noreturn]] void falla(const char* que) { throw std::runtime_error(que); }

Clave carga(const std::string& pem) {
  // The BIO reads the string's own memory without copying it, so `pem` must outlive it.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  Clave k(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  // A valid key of another type is refused here, because the fixed 32 and 64 byte buffers below
  // fit only Ed25519.
  if (!k || EVP_PKEY_get_id(k.get()) != EVP_PKEY_ED25519) falla("la clave privada no es una clave Ed25519 en PEM");
  return k;
}

}  // namespace

std::string genera_clave() {
  Clave k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher is given, so the PEM text comes out unencrypted.
  if (!k || !bio || PEM_write_bio_PrivateKey(bio.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    falla("no se pudo generar la clave");
  char* datos = nullptr;
  long n = BIO_get_mem_data(bio.get(), &datos);
  // `datos` points into the BIO's memory and has no terminating NUL, so it is copied by length
  // before the BIO is freed.
  return std::string(datos, static_cast<size_t>(n));
}

// The text is not checked here; a file that is not a key fails later, in `carga`.
std::string lee_clave(const fs::path& pem) {
  std::ifstream f(pem, std::ios::binary);
  if (!f) falla("no se pudo abrir el fichero de la clave privada");
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string clave_publica(const std::string& pem) {
  Clave k = carga(pem);
  unsigned char crudo[32];
  size_t n = sizeof crudo;
  if (EVP_PKEY_get_raw_public_key(k.get(), crudo, &n) != 1 || n != 32) falla("no se pudo leer la clave publica");
  return nucleo::firma::a_base64(std::string_view(reinterpret_cast<char*>(crudo), n));
}

std::string firma(const nucleo::Json& valor, const std::string& pem) {
  Clave k = carga(pem);
  std::string bytes = nucleo::firma::canonico(valor);
  Contexto ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t n = sizeof sig;
  // The digest is null because Ed25519 does its own hashing, and OpenSSL signs with it only in one
  // call over the whole message.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    falla("no se pudo firmar");
  return nucleo::firma::a_base64(std::string_view(reinterpret_cast<char*>(sig), n));
}

nucleo::Json paquete(const std::string& marca, long long version, const std::optional<std::string>& publicado,
                     const std::vector<std::string>& palabras) {
  nucleo::Json p = {{"marca", marca}, {"version", version}};
  // Without a value the member is left out, not written as null.
  if (publicado) p["publicado"] = *publicado;
  p["palabras"] = palabras;
  return p;
}

nucleo::Json respuesta(const nucleo::Json& paquete, const std::string& pem) {
  // The signature covers only `paquete`; changing the package afterwards means signing again.
  return {{"paquete", paquete}, {"firma", firma(paquete, pem)}};
}

}  // namespace firmado
