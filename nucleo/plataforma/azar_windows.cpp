// The system's preferred generator (CNG).
#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/azar.hpp"

namespace nucleo::azar {

std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  // The size is tested first because the cast to ULONG would cut a larger n; zero is the call's
  // success status.
  if (n > ULONG_MAX ||
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(s.data()), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw Error("el sistema no ha dado números al azar");
  return s;
}

}  // namespace nucleo::azar
