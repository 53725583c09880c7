// The address helpers of the system layer that read the same on both systems: only the socket
// headers differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "servidor_http/sistema.hpp"

namespace servidor_http::sistema {

// Works on a copy, so `escuchada` keeps its own port while `admite` builds the address to compare;
// bytes too short for their family come back unchanged.
Direccion con_puerto(const Direccion& d, int puerto) {
  Direccion r = d;
  // Socket addresses hold the port in network byte order.
  const auto p = htons(static_cast<unsigned short>(puerto));
  if (r.ipv6 && r.bytes.size() >= sizeof(sockaddr_in6))
    reinterpret_cast<sockaddr_in6*>(r.bytes.data())->sin6_port = p;
  else if (!r.ipv6 && r.bytes.size() >= sizeof(sockaddr_in))
    reinterpret_cast<sockaddr_in*>(r.bytes.data())->sin_port = p;
  return r;
}

bool es_local(const Direccion& d) {
  // Only ::1 passes; an IPv4 loopback mapped into IPv6 does not.
  if (d.ipv6 && d.bytes.size() >= sizeof(sockaddr_in6))
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(d.bytes.data())->sin6_addr);
  if (!d.ipv6 && d.bytes.size() >= sizeof(sockaddr_in))
    return (ntohl(reinterpret_cast<const sockaddr_in*>(d.bytes.data())->sin_addr.s_addr) >> 24) == 127;
  return false;
}

std::string texto_de(const sockaddr* d) {
  if (!d) return "";
  char buf[NI_MAXHOST];
  socklen_t largo = d->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // Numeric form only: `arma` calls this on the event loop, which a name look-up would hold up.
  if (getnameinfo(d, largo, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return buf;
}

}  // namespace servidor_http::sistema
