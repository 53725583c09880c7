// LibreOffice without a window, with a profile folder of its own: it then works while the user
// has LibreOffice open, and never hands the work to that one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/pdf_sistema.hpp"
#include "nucleo/plataforma/proceso_posix.hpp"
#include "nucleo/plataforma/sistema.hpp"

extern char** environ;

namespace nucleo::pdf {

namespace fs = std::filesystem;

namespace {

// The program on the PATH, as the desktop finds it.
fs::path busca_libreoffice() {
  std::string camino = sistema::entorno("PATH");
  size_t i = 0;
  while (i <= camino.size()) {
    size_t fin = camino.find(':', i);
    if (fin == std::string::npos) fin = camino.size();
    if (fin > i) {
      for (const char* nombre : {"soffice", "libreoffice"}) {
        fs::path p = fs::path(camino.substr(i, fin - i)) / nombre;
        if (::access(p.c_str(), X_OK) == 0) return p;
      }
    }
    i = fin + 1;
  }
  return {};
}

}  // namespace

fs::path convierte(const fs::path& docx, const fs::path& carpeta, const fs::path& perfil,
                   std::chrono::milliseconds limite) {
  const fs::path programa = busca_libreoffice();
  if (programa.empty()) throw Error("hace falta LibreOffice para hacer el PDF, y no está instalado");
  const std::vector<std::string> args = {programa.string(),
                                         "-env:UserInstallation=" + ficheros::direccion_de(perfil),
                                         "--headless",
                                         "--norestore",
                                         "--nologo",
                                         "--convert-to",
                                         "pdf",
                                         "--outdir",
                                         carpeta.string(),
                                         fs::absolute(docx).string()};
  // A group of its own: LibreOffice starts helpers, and a hung one goes with the rest.
  const pid_t pid = proceso::lanza(args, true);

  const auto fin = std::chrono::steady_clock::now() + limite;
  int estado = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &estado, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) throw std::system_error(errno, std::system_category(), "LibreOffice");
    if (std::chrono::steady_clock::now() > fin) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
      }
      throw Error("LibreOffice no ha terminado el PDF a tiempo y lo he parado");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(-pid, SIGKILL);  // whatever it left running
  fs::path hecho = carpeta / docx.filename();
  hecho.replace_extension(".pdf");
  std::error_code ec;
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0 || !fs::is_regular_file(hecho, ec))
    throw Error("LibreOffice no ha podido convertir el documento");
  return hecho;
}

}  // namespace nucleo::pdf
