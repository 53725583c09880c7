/*
 * Answers the operator's three GET routes and decides who may read them. atiende picks the route,
 * asks autorizado about the token when one is set, and then builds the reply from the probe or the
 * metrics. comprueba_direccion and lee_clave check the configuration: an address that es_local
 * does not take for loopback needs both explicit consent and a token.
 */
#include "proveedor/admin.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"

namespace proveedor::admin {

namespace {
const char* const TEXTO = "text/plain; charset=utf-8";
const char* const PROMETHEUS = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::size_t CLAVE_MINIMA = 16;

std::string_view recorta(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<Respuesta> atiende(std::string_view camino, std::string_view autorizacion, const Contexto& c) {
  // Other paths leave before the token is looked at, so they get no 401 from here and the caller
  // can go on with them.
  if (camino != "/salud" && camino != "/listo" && camino != "/metricas") return std::nullopt;
  if (!c.clave.empty() && !autorizado(autorizacion, c.clave))
    return Respuesta{401, TEXTO, "hace falta la clave de administración (Authorization: Bearer)\n",
                     {{"WWW-Authenticate", "Bearer realm=\"quillora-servidor\""}}};
  if (camino == "/salud") return Respuesta{200, TEXTO, "vivo\n", {}};
  if (camino == "/listo") {
    auto e = c.sonda.estado();
    if (e.listo) return Respuesta{200, TEXTO, "listo\n", {}};
    return Respuesta{503, TEXTO, "no se pueden guardar informes: " + e.motivo + "\n", {}};
  }
  return Respuesta{200, PROMETHEUS, c.metricas.texto(c.diccionario.versiones()), {}};
}

bool es_local(const std::string& anfitrion) {
  if (anfitrion.empty()) return false;  // every address
  addrinfo pista{}, *lista = nullptr;
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  pista.ai_flags = AI_PASSIVE;
  // A name that does not resolve counts as not local, so comprueba_direccion treats it like a
  // reachable address.
  if (getaddrinfo(anfitrion.c_str(), "0", &pista, &lista) != 0 || !lista) return false;
  bool local = false;
  if (lista->ai_family == AF_INET) {
    auto* d = reinterpret_cast<const sockaddr_in*>(lista->ai_addr);
    local = (ntohl(d->sin_addr.s_addr) >> 24) == 127;
  } else if (lista->ai_family == AF_INET6) {
    auto* d = reinterpret_cast<const sockaddr_in6*>(lista->ai_addr);
    local = IN6_IS_ADDR_LOOPBACK(&d->sin6_addr);
  }
  freeaddrinfo(lista);
  return local;
}

void comprueba_direccion(const std::string& anfitrion, bool publico, const std::string& clave) {
  if (es_local(anfitrion)) return;
  // Consent without a token is refused, and so is a token without consent.
  if (!publico || clave.empty())
    throw nucleo::Error("--admin " + (anfitrion.empty() ? std::string("(todas las direcciones)") : anfitrion) +
                        " se puede alcanzar desde otras máquinas: /salud, /listo y /metricas irían a cualquiera. "
                        "Use una dirección del bucle local (127.0.0.1) o, a sabiendas, --admin-publico con "
                        "--admin-clave-fichero FICHERO (la clave que se pedirá en Authorization: Bearer).");
}

std::string lee_clave(const std::filesystem::path& fichero) {
  std::string texto;
  try {
    texto = nucleo::ficheros::lee(fichero);
  } catch (const std::exception&) {
    throw nucleo::Error("No se pudo leer la clave de administración " + fichero.string() + ".");
  }
  std::string_view v(texto);
  // Without a newline find gives npos and the whole text is kept; recorta then drops the '\r' of a
  // CRLF line.
  v = v.substr(0, v.find('\n'));
  v = recorta(v);
  if (v.size() < CLAVE_MINIMA)
    throw nucleo::Error("La clave de administración de " + fichero.string() + " tiene que tener al menos " +
                        std::to_string(CLAVE_MINIMA) + " caracteres (por ejemplo: openssl rand -hex 32).");
  return std::string(v);
}

bool autorizado(std::string_view cabecera, const std::string& clave) {
  cabecera = recorta(cabecera);
  constexpr std::string_view esquema = "Bearer ";
  // Trimming has already cut a bare "Bearer " to six characters, one short of the scheme with its
  // space, so a header with no token stops here.
  if (cabecera.size() < esquema.size()) return false;
  // The scheme matches in any letter case, as HTTP has it: "bearer" works too.
  for (std::size_t i = 0; i < esquema.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(cabecera[i])) != std::tolower(static_cast<unsigned char>(esquema[i])))
      return false;
  std::string_view dada = recorta(cabecera.substr(esquema.size()));
  // Digests of the same length, compared whole: neither the length nor the first difference
  // of the token shows in the time taken.
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(dada.data()), dada.size(), a);
  SHA256(reinterpret_cast<const unsigned char*>(clave.data()), clave.size(), b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

}  // namespace proveedor::admin
