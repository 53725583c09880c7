#include "puente/escritorio.hpp"

namespace puente::escritorio {

namespace fs = std::filesystem;

fs::path normalizada(const fs::path& ruta) {
  fs::path p = fs::absolute(ruta).lexically_normal();
  p.make_preferred();
  return p;
}

}  // namespace puente::escritorio
