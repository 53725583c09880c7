#pragma once
// Starting other programs on POSIX systems: the file manager, the browser, LibreOffice.
#include <sys/types.h>

#include <string>
#include <vector>

namespace nucleo::proceso {

// Starts `args` (the first looked up in PATH when it has no '/') with its standard streams on
// /dev/null and none of our other descriptors (the listening socket, the instance's lock: the
// program may outlive us). With `grupo_propio`, in a process group of its own, so that it and
// the helpers it starts can be ended together (kill(-pid)). Throws std::system_error.
pid_t lanza(const std::vector<std::string>& args, bool grupo_propio = false);

// Starts it and lets it run; a detached thread reaps it so that no zombie remains.
void lanza_sin_esperar(const std::vector<std::string>& args);

}  // namespace nucleo::proceso
