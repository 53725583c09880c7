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

extern char** environ;

namespace puente::escritorio {

namespace fs = std::filesystem;

// The launcher takes files (%F) for the .docx type: the file manager lists it under "Abrir con".
const char* const COMO_ENTREGAR =
    "Pulsa «Elegir archivo…» o, en la carpeta, haz clic con el botón derecho en el presupuesto y elige «Abrir con» "
    "y luego Quillora.";

namespace {

pid_t lanza(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  // The launched program must not write into our standard streams.
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  if (err != 0) throw std::system_error(err, std::system_category(), "no se pudo lanzar " + args[0]);
  return pid;
}

// Starts a program and lets it run; a detached thread reaps it so no zombie remains.
void lanza_sin_esperar(const std::vector<std::string>& args) {
  pid_t pid = lanza(args);
  std::thread([pid] {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Runs a short program and tells whether it ended well within `limite`.
bool corre_y_espera(const std::vector<std::string>& args, std::chrono::milliseconds limite) {
  pid_t pid;
  try {
    pid = lanza(args);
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

void abre(const fs::path& ruta) { lanza_sin_esperar({"xdg-open", fs::absolute(ruta).string()}); }

void muestra_en_carpeta(const fs::path& ruta) {
  bool hecho = corre_y_espera({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                               "--type=method_call", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1.ShowItems", "array:string:" + nucleo::ficheros::direccion_de(ruta), "string:"},
                              std::chrono::seconds(3));
  if (!hecho) lanza_sin_esperar({"xdg-open", fs::absolute(ruta).parent_path().string()});
}

}  // namespace puente::escritorio
