#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The one native dialog the page's user may have open at a time. The page is told when one
// opens and when it closes (its function alDialogo, with the dialog's kind or null), so it can
// say where to look; a second one is refused while the first is open, and the first is brought
// to the front instead.
namespace ventana {

class Dialogos {
 public:
  // `avisa` evaluates a script call in the page.
  explicit Dialogos(std::function<void(const std::string&)> avisa) : avisa_(std::move(avisa)) {}

  // How the backend brings its open dialog forward and how it cancels it; both may be called
  // from any thread.
  struct Manejo {
    std::function<void()> al_frente;
    std::function<void()> cierra;
  };

  // While it lives, the dialog of `tipo` ("presupuesto", "foto", "carpeta", "destino") counts
  // as open.
  class Turno {
   public:
    ~Turno();
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    // The backend's ways to reach the dialog, once it exists.
    void pon(Manejo m);

   private:
    friend class Dialogos;
    explicit Turno(Dialogos& d) : d_(d) {}
    Dialogos& d_;
  };

  // A turn for a dialog of `tipo`; throws nucleo::Error (after bringing the open one forward)
  // when another dialog is open.
  std::unique_ptr<Turno> abre(const std::string& tipo);

  bool abierto();
  // Brings the open dialog to the front; false when none is open.
  bool al_frente();
  // Cancels the open dialog, as its Cancel button does (the page is gone).
  void cierra();

 private:
  std::function<void(const std::string&)> avisa_;
  std::mutex m_;
  bool abierto_ = false;
  Manejo manejo_;
};

// The kind of dialog a file filter opens, for the page: "presupuesto", "foto" or "archivo".
std::string tipo_de_filtro(const std::string& filtro);

}  // namespace ventana
