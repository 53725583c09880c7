#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <iphlpapi.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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

namespace {

// This program's user, read once.
const std::vector<unsigned char>& nuestro_usuario() {
  static const std::vector<unsigned char> sid = [] {
    std::vector<unsigned char> r;
    HANDLE t = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return r;
    DWORD n = 0;
    GetTokenInformation(t, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> b(n);
    if (n && GetTokenInformation(t, TokenUser, b.data(), n, &n)) {
      PSID s = reinterpret_cast<TOKEN_USER*>(b.data())->User.Sid;
      r.assign(static_cast<unsigned char*>(s), static_cast<unsigned char*>(s) + GetLengthSid(s));
    }
    CloseHandle(t);
    return r;
  }();
  return sid;
}

bool del_mismo_usuario(DWORD pid) {
  const auto& nuestro = nuestro_usuario();
  if (nuestro.empty() || pid == 0) return false;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return false;  // another user's process, mostly: ours may be opened
  bool igual = false;
  HANDLE t = nullptr;
  if (OpenProcessToken(p, TOKEN_QUERY, &t)) {
    DWORD n = 0;
    GetTokenInformation(t, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> b(n);
    if (n && GetTokenInformation(t, TokenUser, b.data(), n, &n))
      igual = EqualSid(reinterpret_cast<TOKEN_USER*>(b.data())->User.Sid, const_cast<unsigned char*>(nuestro.data())) != 0;
    CloseHandle(t);
  }
  CloseHandle(p);
  return igual;
}

// Wine shows no connection's process: every row of its table carries process 0, the
// program's own included, and making that table looks through every process's descriptors for
// each row (115 s for the 32 000 rows of a busy test machine).
bool bajo_wine() {
  static const bool si = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return si;
}

// The table of every TCP connection of one family with its process; empty when unreadable.
std::vector<unsigned char> tabla(ULONG familia) {
  std::vector<unsigned char> b(64 * 1024);
  for (int intento = 0; intento < 4; ++intento) {
    DWORD n = DWORD(b.size());
    DWORD r = GetExtendedTcpTable(b.data(), &n, FALSE, familia, TCP_TABLE_OWNER_PID_ALL, 0);
    if (r == NO_ERROR) return b;
    if (r != ERROR_INSUFFICIENT_BUFFER) break;
    b.resize(n + 16 * 1024);
  }
  return {};
}

}  // namespace

// The one row whose own end is the client's address and whose peer is ours names the
// client's process; its token names the user. Wine cannot tell whose a connection is (see
// bajo_wine): under Wine, and only there, every client is let in, the secret being the one
// lock left.
bool del_usuario(const sockaddr* cliente, const sockaddr* servidor) {
  if (!cliente || !servidor || cliente->sa_family != servidor->sa_family) return false;
  if (bajo_wine()) return true;
  DWORD pid = 0;
  bool hallada = false;
  if (cliente->sa_family == AF_INET) {
    const auto* c = reinterpret_cast<const sockaddr_in*>(cliente);
    const auto* s = reinterpret_cast<const sockaddr_in*>(servidor);
    const auto b = tabla(AF_INET);
    if (b.empty()) return false;
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(b.data());
    for (DWORD i = 0; i < t->dwNumEntries && !hallada; ++i) {
      const MIB_TCPROW_OWNER_PID& f = t->table[i];
      if (f.dwLocalAddr == c->sin_addr.s_addr && u_short(f.dwLocalPort) == c->sin_port &&
          f.dwRemoteAddr == s->sin_addr.s_addr && u_short(f.dwRemotePort) == s->sin_port && f.dwState != MIB_TCP_STATE_LISTEN) {
        pid = f.dwOwningPid;
        hallada = true;
      }
    }
  } else if (cliente->sa_family == AF_INET6) {
    const auto* c = reinterpret_cast<const sockaddr_in6*>(cliente);
    const auto* s = reinterpret_cast<const sockaddr_in6*>(servidor);
    const auto b = tabla(AF_INET6);
    if (b.empty()) return false;
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(b.data());
    for (DWORD i = 0; i < t->dwNumEntries && !hallada; ++i) {
      const MIB_TCP6ROW_OWNER_PID& f = t->table[i];
      if (std::memcmp(f.ucLocalAddr, &c->sin6_addr, 16) == 0 && u_short(f.dwLocalPort) == c->sin6_port &&
          std::memcmp(f.ucRemoteAddr, &s->sin6_addr, 16) == 0 && u_short(f.dwRemotePort) == s->sin6_port &&
          f.dwState != MIB_TCP_STATE_LISTEN) {
        pid = f.dwOwningPid;
        hallada = true;
      }
    }
  }
  return del_mismo_usuario(pid);
}

// C runtime descriptors: what the library's responses from a file read.
std::intptr_t crea_fichero(const std::filesystem::path& ruta, int& error) {
  int fd = -1;
  error = _wsopen_s(&fd, ruta.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                    _S_IREAD | _S_IWRITE);
  return error ? -1 : fd;
}

bool escribe(std::intptr_t fichero, const char* datos, std::size_t n, int& error) {
  while (n > 0) {
    const unsigned trozo = unsigned(std::min<std::size_t>(n, 1u << 30));
    const int k = _write(int(fichero), datos, trozo);
    if (k <= 0) {
      error = k < 0 ? errno : EIO;
      return false;
    }
    datos += k;
    n -= std::size_t(k);
  }
  return true;
}

std::intptr_t abre_para_leer(const std::filesystem::path& ruta, std::uint64_t& tamano) {
  int fd = -1;
  if (_wsopen_s(&fd, ruta.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0) return -1;
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) {
    _close(fd);
    return -1;
  }
  tamano = std::uint64_t(st.st_size);
  return fd;
}

void cierra_fichero(std::intptr_t fichero) {
  if (fichero >= 0) _close(int(fichero));
}

bool sin_sitio(int error) { return error == ENOSPC; }

// Sockets are handles here: no count per process to raise.
void admite_sockets(unsigned) {}

}  // namespace servidor_http::sistema
