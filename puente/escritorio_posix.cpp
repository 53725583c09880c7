// Linux and other freedesktop systems: xdg-open, and the file manager's ShowItems over D-Bus.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "puente/escritorio.hpp"

#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/proceso_posix.hpp"

// Passed on when launching, so the program inherits our environment, including the variables that
// locate the display and the session bus.
extern char** environ;

namespace puente::escritorio {

namespace fs = std::filesystem;

// The launcher takes files (%F) for the .docx type: the file manager lists it under "Abrir con".
const char* const COMO_ENTREGAR =
    "Pulsa «Elegir archivo…» o, en la carpeta, haz clic con el botón derecho en el presupuesto y elige «Abrir con» "
    "y luego Quillora.";

namespace {

// Runs a short program and tells whether it ended well within `limite`.
bool corre_y_espera(const std::vector<std::string>& args, std::chrono::milliseconds limite) {
  pid_t pid;
  try {
    pid = nucleo::proceso::lanza(args);
  } catch (const std::system_error&) {
    return false;
  }
  auto fin = std::chrono::steady_clock::now() + limite;
  while (true) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > fin) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void abre(const fs::path& ruta) { nucleo::proceso::lanza_sin_esperar({"xdg-open", fs::absolute(ruta).string()}); }

void muestra_en_carpeta(const fs::path& ruta) {
  bool hecho = corre_y_espera({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                               "--type=method_call", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1.ShowItems", "array:string:" + nucleo::ficheros::direccion_de(ruta), "string:"},
                              std::chrono::seconds(3));
  if (!hecho) nucleo::proceso::lanza_sin_esperar({"xdg-open", fs::absolute(ruta).parent_path().string()});
}

}  // namespace puente::escritorio
