#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

// One running window per user and data folder. A later start hands the file of its command
// line (if any) to the running one and ends. The channel between the two is reachable only by
// the same user: a Unix socket in a folder only the user may enter, a named pipe only the user
// may open. Nothing secret goes through it, and nothing of it is written to disk.
namespace puente::instancia {

// Runs on a thread of the channel for each later start, with the file it brought.
using AlLlegar = std::function<void(const std::optional<std::string>& ruta)>;

// Listens for later starts while it lives.
class Canal {
 public:
  virtual ~Canal() = default;
};

struct Arranque {
  bool entregado = false;          // another instance took the file: this start is done
  std::unique_ptr<Canal> canal;    // otherwise: this start is the one instance (null when it runs alone)
};

// Becomes the one instance, or hands `ruta` over to the one that runs. When the channel
// cannot be made (a folder someone else owns, a stuck first instance), the start runs alone,
// as if no other instance existed; it never fails.
Arranque arranca(const std::optional<std::string>& ruta, AlLlegar al_llegar);

// ---- shared by the systems' backends ----

// The name of the channel for this data folder: the same for every start of one user with
// one data folder, different for another folder.
std::string nombre();

// What a later start says: one line of JSON, {"ruta": text or null}.
std::string mensaje(const std::optional<std::string>& ruta);
// Reads it back; std::nullopt when it is no such message.
std::optional<std::optional<std::string>> lee_mensaje(const std::string& linea);

inline constexpr std::size_t MENSAJE_MAXIMO = 64 * 1024;
inline constexpr const char* RECIBIDO = "ok\n";

}  // namespace puente::instancia
