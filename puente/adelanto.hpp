#pragma once
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nucleo/limpiar/limpiar.hpp"
#include "nucleo/tipos.hpp"

// The quote last analysed in the window, cleaned ahead while its user reads the analysis: the
// press of "Limpiar" publishes that copy when nothing it was made from has changed since.
namespace puente {

class Adelanto {
 public:
  // What the press can publish: the cleaned package, its counters, the harvest of the input.
  struct Hecho {
    std::string identidad;  // of the input, unchanged from before the run to after it
    uint64_t suma = 0;      // of the input's bytes
    nucleo::limpiar::Adelantada limpia;
    std::vector<std::string> piezas;
  };

  // Starts cleaning `ruta` (as the page names it) with the configuration of its analysis, in
  // the background; replaces the one before. Quotes too large to hold in memory are left for
  // the press.
  void empieza(const std::string& ruta, const nucleo::Json& cfg_analisis);

  // The copy made ahead for `ruta`, when it was made with `cfg` and the vocabulary `huella` the
  // press would use, on this day, from the input as it still is; null otherwise. Waits while it
  // still runs. Taken once: cleaning the same quote again makes a new copy the usual way.
  std::shared_ptr<const Hecho> toma(const std::string& ruta, const nucleo::Json& cfg, const std::string& huella);

  // Waits until the run ahead of the quote last analysed, if any, is done (tests).
  void espera();

 private:
  struct Tarea;
  std::mutex m_;
  std::shared_ptr<Tarea> actual_;                // the quote last analysed
  std::vector<std::shared_ptr<Tarea>> retiradas_;  // replaced while still running
};

}  // namespace puente
