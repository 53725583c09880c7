#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "servidor_http/sistema.hpp"

namespace servidor_http::sistema {

void corta(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void cierra(std::uintptr_t socket) { ::close(static_cast<int>(socket)); }

Direccion direccion(const std::string& anfitrion, int puerto) {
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
  socklen_t largo = d->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(d, largo, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return buf;
}

void admite_sockets(unsigned sockets) {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  // Room for the program's own files besides the connections.
  const rlim_t quiere = rlim_t(sockets) + 256;
  if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < quiere) {
    l.rlim_cur = (l.rlim_max == RLIM_INFINITY || l.rlim_max > quiere) ? quiere : l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
}

}  // namespace servidor_http::sistema
