/*
 * Formats the current local time with strftime in a 64-byte buffer; a result that does not fit
 * comes back empty.
 */
#include <ctime>

#include "nucleo/plataforma/reloj.hpp"

namespace nucleo::reloj {

std::string local(const char* formato) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, formato, &tm));
}

}  // namespace nucleo::reloj
