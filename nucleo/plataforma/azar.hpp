#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The system's cryptographically secure random source, and what secrets made from it need.
namespace nucleo::azar {

// `n` bytes from the system's random source; throws nucleo::Error when it fails.
std::string bytes(std::size_t n);

// The bytes as lower-case hexadecimal digits.
std::string hex(std::string_view bytes);

// True when both texts are equal; the time taken depends on their lengths only, never on
// where they first differ.
bool iguales(std::string_view a, std::string_view b);

}  // namespace nucleo::azar
