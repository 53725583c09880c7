#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "nucleo/tipos.hpp"

// The usage report: counted after every cleaning into `pendiente` of estado.json, uploaded at
// start-up by servidor::envia_telemetria. Its body holds the program's version, documents,
// minutes, unrecognised pieces, the installation identifier and the report's own identity: a
// random value made once per report (never derived from the installation), so that the server
// counts a report sent again, after an answer that never came, only once.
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

// The body that would be uploaded, or null when the report is off or nothing is pending: the
// body kept by `guarda_envio` when there is one, exactly as it went out, else one made from the
// pending counts. Creates the installation identifier and the report's identity when there are
// none yet. Throws nucleo::Error when the pending counts cannot be read.
Json lo_que_se_enviaria();

// Keeps the body about to be uploaded with the pending report, until the server answers 202 or
// 422: if the answer never comes, the next upload sends that same body, identity and all, which
// the server may already hold; cleanings recorded meanwhile wait for the upload after it.
void guarda_envio(const Json& cuerpo);

// Removes the pending report. Given the body that was sent, removes only what that body held
// (its documents, minutes and pieces, its identity), so that a cleaning recorded while it
// travelled stays, for a report of its own.
void limpia_pendiente(const Json& enviado = nullptr);

}  // namespace nucleo::telemetria
