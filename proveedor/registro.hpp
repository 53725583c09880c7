#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The server's log: one line per event, "FECHA NIVEL texto", the text folded onto that line
// (a database error may span several), to standard error or to whoever takes the lines.
namespace proveedor::registro {

enum class Nivel { info, aviso, error };

// The least level written, for the whole process (`info` unless set): below it, nothing is
// formatted or written. From any thread.
void pon_minimo(Nivel nivel);
Nivel minimo();
// "info", "aviso" or "error"; nothing for any other text.
std::optional<Nivel> nivel_de(std::string_view texto);

// The line without its line break: "2026-12-31T23:59:59Z ERROR ...".
std::string linea(Nivel nivel, long long segundos, std::string_view texto);

// Writes lines for the whole process; `destino` takes each one (standard error when empty).
// One line at a time, from any thread.
class Registro {
 public:
  explicit Registro(std::function<void(const std::string&)> destino = {}, std::function<long long()> reloj = {});
  void anota(Nivel nivel, std::string_view texto);
  void info(std::string_view texto) { anota(Nivel::info, texto); }
  void aviso(std::string_view texto) { anota(Nivel::aviso, texto); }
  void error(std::string_view texto) { anota(Nivel::error, texto); }

 private:
  std::function<void(const std::string&)> destino_;
  std::function<long long()> reloj_;
};

}  // namespace proveedor::registro
