#pragma once
// The two pieces of our 64-bit hashes (the file layer's checksum, the compiled vocabulary's
// keys): eight bytes read as a word, and the final mix that spreads every input bit.
#include <cstdint>
#include <cstring>

namespace nucleo::dispersion {

inline uint64_t carga64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint64_t mezcla(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

}  // namespace nucleo::dispersion
