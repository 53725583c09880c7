/*
 * Both entry points go through lanza, which builds the child's descriptors and process group and
 * hands back a pid that its caller has to reap; lanza_sin_esperar gives that duty to a detached
 * thread.
 */
#include "nucleo/plataforma/proceso_posix.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace nucleo::proceso {

pid_t lanza(const std::vector<std::string>& args, bool grupo_propio) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so 0, 1 and 2 are already open when everything
  // from 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  if (grupo_propio) {
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes the group id.
    posix_spawnattr_setpgroup(&atributos, 0);
  }
  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &acciones, &atributos, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  // posix_spawnp returns the error code itself instead of setting errno.
  if (err != 0) throw std::system_error(err, std::system_category(), "no se pudo lanzar " + args[0]);
  return pid;
}

void lanza_sin_esperar(const std::vector<std::string>& args) {
  pid_t pid = lanza(args);
  std::thread([pid] {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace nucleo::proceso
