// OpenSSL's generator, seeded by the kernel.
#include <openssl/rand.h>

#include <climits>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/azar.hpp"

namespace nucleo::azar {

std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  if (n > INT_MAX || RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
    throw Error("el sistema no ha dado números al azar");
  return s;
}

}  // namespace nucleo::azar
