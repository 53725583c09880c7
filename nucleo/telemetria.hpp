#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "nucleo/tipos.hpp"

// The usage report: counted after every cleaning into `pendiente` of estado.json, uploaded at
// start-up by servidor::envia_telemetria. Its body holds exactly five members: the program's
// version, documents, minutes, unrecognised pieces and the installation identifier.
namespace nucleo::telemetria {

inline constexpr long MAX_MINUTOS_ENTRE_USOS = 30;
inline constexpr std::size_t MAX_TOKENS_ACUMULADOS = 200;

// Whether the report is switched on (the setting `telemetria`, true when absent), in the saved
// settings or in `cfg`.
bool activa();
bool activa(const Json& cfg);

// Records one cleaning with the pieces harvested from its quote. Does nothing while the report
// is switched off, by the settings the cleaning ran with (`cfg`) or, without them, the saved
// ones. A malformed hand-edited pending report makes it throw and leaves estado.json as it was.
void registra_limpieza(const std::vector<std::string>& tokens = {}, const Json* cfg = nullptr);

// The body that would be uploaded, or null when the report is off or nothing is pending. Creates
// the installation identifier when there is none yet. Throws nucleo::Error when the pending
// counts cannot be read.
Json lo_que_se_enviaria();

// Removes the pending report. Given the body that was sent, removes only what that body held
// (its documents, minutes and pieces), so that a cleaning recorded while it travelled stays.
void limpia_pendiente(const Json& enviado = nullptr);

}  // namespace nucleo::telemetria
