#include <winsock2.h>
#include <ws2tcpip.h>

#include "servidor_http/sistema.hpp"

namespace servidor_http::sistema {

void corta(std::uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void cierra(std::uintptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

Direccion direccion(const std::string& anfitrion, int puerto) {
  // The engine starts the socket library too, later; names need it now.
  static const bool listo = [] {
    WSADATA w;
    return WSAStartup(MAKEWORD(2, 2), &w) == 0;
  }();
  if (!listo) return {};
  addrinfo pista{}, *lista = nullptr;
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  pista.ai_flags = AI_PASSIVE;
  const std::string servicio = std::to_string(puerto);
  if (getaddrinfo(anfitrion.empty() ? nullptr : anfitrion.c_str(), servicio.c_str(), &pista, &lista) != 0 || !lista)
    return {};
  auto* p = reinterpret_cast<const unsigned char*>(lista->ai_addr);
  Direccion r{std::vector<unsigned char>(p, p + lista->ai_addrlen), lista->ai_family == AF_INET6};
  freeaddrinfo(lista);
  return r;
}

std::string texto_de(const sockaddr* d) {
  if (!d) return "";
  char buf[NI_MAXHOST];
  int largo = d->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(d, largo, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return buf;
}

// Sockets are handles here: no count per process to raise.
void admite_sockets(unsigned) {}

}  // namespace servidor_http::sistema
