#pragma once
#include <stdexcept>
#include <string>

namespace nucleo {

// The one error type of the core. Its text is plain Spanish that a salesperson can read;
// operating-system failures travel as std::system_error / std::filesystem::filesystem_error.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace nucleo
