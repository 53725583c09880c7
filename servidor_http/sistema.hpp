#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

// What the HTTP layer needs from the system: one source file per system
// (sistema_posix.cpp, sistema_windows.cpp).
namespace servidor_http::sistema {

// Ends both directions of a socket another thread owns, without closing it: its owner sees
// the end and closes it.
void corta(std::uintptr_t socket);
// Closes a socket this program owns.
void cierra(std::uintptr_t socket);

// The address `anfitrion`:`puerto` as the bytes of a struct sockaddr (IPv4 or IPv6, numeric or
// a name of this machine); no bytes when it names nothing.
struct Direccion {
  std::vector<unsigned char> bytes;
  bool ipv6 = false;
};
Direccion direccion(const std::string& anfitrion, int puerto);

// A client's address in numbers, without the port.
std::string texto_de(const sockaddr* direccion);

// Lets the process hold at least `sockets` open sockets where the system counts them per
// process and allows more than it gives by default.
void admite_sockets(unsigned sockets);

}  // namespace servidor_http::sistema
