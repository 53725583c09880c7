// The built-in public key, alone in its translation unit: a program that defines
// nucleo::firma::CLAVE_PUBLICA_B64 itself (the tests, with their own key pair) never pulls
// this object from the static library.
#include "nucleo/compilacion.hpp"
#include "nucleo/firma.hpp"

namespace nucleo::firma {
const char* const CLAVE_PUBLICA_B64 = compilacion::CLAVE_PUBLICA;
}
