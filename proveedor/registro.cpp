/*
 * Formats events as single UTC lines and writes them one at a time. anota drops what is below the
 * process-wide minimum, takes the time from reloj_ or the system clock, builds the line and passes
 * it to destino_ or standard error. The minimum and the output mutex are shared by every Registro.
 */
#include "proveedor/registro.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>

namespace proveedor::registro {

namespace {

std::mutex salida;
std::atomic<int> menor{static_cast<int>(Nivel::info)};

const char* nombre(Nivel n) {
  switch (n) {
    case Nivel::info: return "INFO";
    case Nivel::aviso: return "AVISO";
    case Nivel::error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

void pon_minimo(Nivel nivel) { menor = static_cast<int>(nivel); }
Nivel minimo() { return static_cast<Nivel>(menor.load()); }

std::optional<Nivel> nivel_de(std::string_view texto) {
  if (texto == "info") return Nivel::info;
  if (texto == "aviso") return Nivel::aviso;
  if (texto == "error") return Nivel::error;
  return std::nullopt;
}

std::string linea(Nivel nivel, long long segundos, std::string_view texto) {
  std::time_t t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::string l(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm));
  l += ' ';
  l += nombre(nivel);
  l += ' ';
  // Line breaks and other control characters become one space: a reader of the log splits
  // on line breaks only.
  bool espacio = false;
  // A run of control characters is only remembered, and written as one space when other text
  // follows: "a\r\n\tb" gives "a b". Breaks at the start or end therefore add nothing.
  for (unsigned char c : texto) {
    if (c < 0x20 || c == 0x7f) {
      espacio = true;
      continue;
    }
    if (espacio && l.back() != ' ') l += ' ';
    espacio = false;
    l += static_cast<char>(c);
  }
  while (l.back() == ' ') l.pop_back();
  return l;
}

Registro::Registro(std::function<void(const std::string&)> destino, std::function<long long()> reloj)
    : destino_(std::move(destino)), reloj_(std::move(reloj)) {}

void Registro::anota(Nivel nivel, std::string_view texto) {
  if (static_cast<int>(nivel) < menor.load(std::memory_order_relaxed)) return;
  long long ahora = reloj_ ? reloj_()
                           : std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  std::string l = linea(nivel, ahora, texto);
  // Taken after formatting, to keep the wait short, and held while destino_ runs: a destino that
  // logs again from the same thread would lock this mutex twice.
  std::lock_guard<std::mutex> g(salida);
  if (destino_) {
    destino_(l);
    return;
  }
  l += '\n';
  std::cerr << l;
  std::cerr.flush();
}

}  // namespace proveedor::registro
