/*
 * Carries out the HTTP layer's socket, address, file and limit operations with POSIX calls, plus a
 * Linux netlink query that finds which user owns a loopback connection. The functions share no
 * state: descriptors travel as plain integers, and failure comes back as an empty result, false or
 * -1. A body goes through crea_fichero, then escribe as often as needed, then cierra_fichero; a
 * failed write leaves the descriptor open, so the caller still has to close it.
 */
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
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
  // An empty host becomes a null node, which together with AI_PASSIVE yields the wildcard address
  // rather than loopback.
  if (getaddrinfo(anfitrion.empty() ? nullptr : anfitrion.c_str(), servicio.c_str(), &pista, &lista) != 0 || !lista)
    return {};
  // Only the first result is used, and its bytes are copied before freeaddrinfo releases the list
  // they live in.
  auto* p = reinterpret_cast<const unsigned char*>(lista->ai_addr);
  Direccion r{std::vector<unsigned char>(p, p + lista->ai_addrlen), lista->ai_family == AF_INET6};
  freeaddrinfo(lista);
  return r;
}

// One question to the kernel's socket diagnostics for the exact connection: the socket whose
// own end is the client's address and whose peer is ours. A few microseconds whatever the
// number of sockets on the machine, where reading /proc/net/tcp costs a line per socket.
bool del_usuario(const sockaddr* cliente, const sockaddr* servidor) {
  // Both addresses are cast below according to the client's family, so differing families must
  // stop here.
  if (!cliente || !servidor || cliente->sa_family != servidor->sa_family) return false;
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } q{};
  q.h.nlmsg_len = sizeof q;
  q.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.h.nlmsg_flags = NLM_F_REQUEST;
  q.h.nlmsg_seq = 1;
  q.r.sdiag_family = static_cast<__u8>(cliente->sa_family);
  q.r.sdiag_protocol = IPPROTO_TCP;
  // One bit per TCP state, all set, so the state does not narrow the query; listeners are ruled
  // out on the reply.
  q.r.idiag_states = ~0u;
  // No cookie is known for the socket, so the kernel is told to match on addresses and ports
  // alone.
  q.r.id.idiag_cookie[0] = q.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (cliente->sa_family == AF_INET) {
    const auto* c = reinterpret_cast<const sockaddr_in*>(cliente);
    const auto* s = reinterpret_cast<const sockaddr_in*>(servidor);
    // The client's port is the source because the socket sought is the client's end. Ports stay in
    // network order on both sides, so no conversion is needed.
    q.r.id.idiag_sport = c->sin_port;
    q.r.id.idiag_dport = s->sin_port;
    std::memcpy(q.r.id.idiag_src, &c->sin_addr, 4);
    std::memcpy(q.r.id.idiag_dst, &s->sin_addr, 4);
  } else if (cliente->sa_family == AF_INET6) {
    const auto* c = reinterpret_cast<const sockaddr_in6*>(cliente);
    const auto* s = reinterpret_cast<const sockaddr_in6*>(servidor);
    q.r.id.idiag_sport = c->sin6_port;
    q.r.id.idiag_dport = s->sin6_port;
    std::memcpy(q.r.id.idiag_src, &c->sin6_addr, 16);
    std::memcpy(q.r.id.idiag_dst, &s->sin6_addr, 16);
  } else {
    return false;
  }
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  // The kernel answers at once; the bound only keeps a stuck table from holding the loop.
  timeval tv{0, 200 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool suyo = false;
  if (::sendto(fd, &q, sizeof q, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof q)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    // A signal restarts the wait, but a timeout leaves n at -1: the loop below is skipped and the
    // answer stays false.
    do n = ::recv(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, unsigned(n)); h = NLMSG_NEXT(h, n)) {
      // When no socket matches, the kernel replies with an error message of another type, which
      // also ends as false.
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The connection itself, not a listening socket that happens to hold the client's port.
      suyo = m->idiag_state != TCP_LISTEN && m->id.idiag_sport == q.r.id.idiag_sport &&
             m->id.idiag_dport == q.r.id.idiag_dport && m->idiag_uid == geteuid();
      break;
    }
  }
  ::close(fd);
  return suyo;
}

std::intptr_t crea_fichero(const std::filesystem::path& ruta, int& error) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // errno means something only after a failed call, so success reports 0.
  error = fd < 0 ? errno : 0;
  return fd;
}

bool escribe(std::intptr_t fichero, const char* datos, std::size_t n, int& error) {
  // write may take only part of the data: of 10 bytes, if 6 go out, the pointer advances 6 and the
  // next turn writes 4.
  while (n > 0) {
    const ssize_t k = ::write(int(fichero), datos, n);
    if (k < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as an I/O error; retrying it could loop forever.
    if (k <= 0) {
      error = k < 0 ? errno : EIO;
      return false;
    }
    datos += k;
    n -= size_t(k);
  }
  return true;
}

std::intptr_t abre_para_leer(const std::filesystem::path& ruta, std::uint64_t& tamano) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Opening a directory for reading succeeds, so the type is checked on the descriptor itself;
  // tamano is set only for a regular file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  tamano = std::uint64_t(st.st_size);
  return fd;
}

void cierra_fichero(std::intptr_t fichero) {
  if (fichero >= 0) ::close(int(fichero));
}

// An exhausted user quota counts as a full disk too.
bool sin_sitio(int error) { return error == ENOSPC || error == EDQUOT; }

void admite_sockets(unsigned sockets) {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  // Room for the program's own files besides the connections.
  const rlim_t quiere = rlim_t(sockets) + 256;
  if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < quiere) {
    // Only the soft limit moves, never past the hard one. For 1000 sockets the goal is 1256: from
    // a soft limit of 1024, a hard limit of 4096 gives 1256, and one of 1100 gives 1100.
    l.rlim_cur = (l.rlim_max == RLIM_INFINITY || l.rlim_max > quiere) ? quiere : l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
}

}  // namespace servidor_http::sistema
