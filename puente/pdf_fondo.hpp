#pragma once
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The PDF of the copy last cleaned in the window, made in the background right after the
// cleaning has answered, so that "Ver cómo queda" finds it made. Saved beside the copy when the
// user asked for that; otherwise kept in a folder of the program's own under the system's
// temporary folder, which goes with the next cleaning's PDF or with the program.
namespace puente {

namespace fs = std::filesystem;

class PdfFondo {
 public:
  struct Hecho {
    fs::path pdf;               // the PDF made: beside the copy, or the private one
    bool junto = false;         // asked for beside the copy
    std::exception_ptr fallo;   // set when it could not be made; `pdf` then empty
  };

  PdfFondo() = default;
  ~PdfFondo();
  PdfFondo(const PdfFondo&) = delete;
  PdfFondo& operator=(const PdfFondo&) = delete;

  // Starts making the PDF of `salida`; `junto`: saved beside it as well. Replaces the one before.
  void empieza(const fs::path& salida, bool junto);

  // The PDF of `salida`, waiting while it is being made; nullopt when none was started for it.
  std::optional<Hecho> espera(const fs::path& salida);

  // Removes the private files (the program ends); one still being made gets two seconds.
  void cierra();

 private:
  struct Tarea {
    fs::path salida;
    fs::path carpeta;  // the private folder, when there is one
    std::shared_future<Hecho> hecho;
  };
  static void borra(const Tarea& t);

  std::mutex m_;
  std::shared_ptr<Tarea> actual_;
  std::vector<std::shared_ptr<Tarea>> viejas_;  // replaced: their folders go once they are done
};

}  // namespace puente
