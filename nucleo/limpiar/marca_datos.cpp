// Build data of the fixed brand "Brenvik": the trade names of its product features, as the
// quoting program writes them in the technical sheet. Two of them come in two spellings.
#include "nucleo/limpiar/limpiar.hpp"

namespace nucleo::limpiar {

constexpr std::array<std::string_view, 41> NOMBRES_COMERCIALES{
    // engine family
    "KelvraMotor", "KelvraEco", "KelvraPower",
    // satellite receiver and section control
    "OrvanSat", "OrvanSAT", "OrvanRTK", "OrvanSection",
    // guidance
    "VimbraGuide", "VimbraLine", "VimbraTurn", "VimbraSteer",
    // transmissions and cruise control
    "TarvoShift", "TarvoDuo", "TarvoFlex", "TarvoDrive", "TarvoCruise",
    // armrest controls
    "SolvekArm", "SolvekPilot", "SolvekJoy",
    // cab displays and implement control
    "QuendraView", "QuendraPanel", "QuendraTouch", "QuendraISO",
    // telematics
    "NirvelLink", "NirvelLINK", "NirvelData", "NirvelFlota", "NirvelSync", "NirvelCare",
    // hydraulics and tyre inflation
    "DraxoFlow", "DraxoLoad", "DraxoAir",
    // suspensions and seat
    "FalvikRide", "FalvikCab", "FalvikAxle", "FalvikSeat",
    // headland sequences, rear linkage and power take-off, wheel slip
    "MorvexSeq", "KaltorTDF", "KaltorHitch", "KaltorGrip",
    // cab climate
    "BrenClima",
};

// The receiver's name in capitals is an acronym to the headings rule, not a heading word.
constexpr std::string_view SIGLA_COMERCIAL = "ORVANSAT";

}  // namespace nucleo::limpiar
