#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// The same address with another port.
Direccion con_puerto(const Direccion& d, int puerto);
// Whether it is a loopback address (127.0.0.0/8, ::1).
bool es_local(const Direccion& d);

// A client's address in numbers, without the port.
std::string texto_de(const sockaddr* direccion);

// Whether the client's end of the loopback connection from `cliente` to `servidor` (the
// address this program listens on) belongs to this program's user: the kernel's socket table
// on Linux, the TCP table that names each connection's process on Windows. False when it
// cannot tell (the client has already gone, the table cannot be read).
bool del_usuario(const sockaddr* cliente, const sockaddr* servidor);

// A body's file: made new for this user alone (never over a file or link that is there),
// written, closed. -1 / false on failure, with the system's errno-like code in `error`.
std::intptr_t crea_fichero(const std::filesystem::path& ruta, int& error);
bool escribe(std::intptr_t fichero, const char* datos, std::size_t n, int& error);
// A file to send: opened to read, its size in `tamano`; -1 when it cannot be.
std::intptr_t abre_para_leer(const std::filesystem::path& ruta, std::uint64_t& tamano);
void cierra_fichero(std::intptr_t fichero);
// Whether `error` says the disk is full.
bool sin_sitio(int error);

// Lets the process hold at least `sockets` open sockets where the system counts them per
// process and allows more than it gives by default.
void admite_sockets(unsigned sockets);

}  // namespace servidor_http::sistema
