#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

// What each system's backend of the file layer provides to the shared part, and the shared
// part to the backends.
namespace nucleo::ficheros {

// Throws std::filesystem::filesystem_error with the C library's error number `err`.
[[noreturn]] void falla(const char* que, const std::filesystem::path& ruta, int err);

// Replaces `a` with `de` in one step (after the test seam has let it pass).
void renombra_sistema(const std::filesystem::path& de, const std::filesystem::path& a);

// The time a rename keeps trying while another program holds one of its files.
std::chrono::milliseconds espera_renombrar();

// Working folders (CarpetaTrabajo). `crea_trabajo` makes a new folder under `base`, with
// PREFIJO_TRABAJO, holding the lock of its file CERROJO_TRABAJO (in `cerrojo`), and returns it.
// `borra_trabajo` removes a live one of ours and lets its lock go. `si_muerta` calls `borra` when
// the folder `carpeta` belongs to a run that no longer runs (its lock free; or, made just
// before its lock file and so never locked, older than a minute), with the lock held meanwhile
// where that matters; it never throws, and leaves folders that are not the user's own alone.
inline constexpr const char* CERROJO_TRABAJO = ".cerrojo";
std::filesystem::path crea_trabajo(const std::filesystem::path& base, std::intptr_t& cerrojo);
void borra_trabajo(const std::filesystem::path& carpeta, std::intptr_t cerrojo) noexcept;
void si_muerta(const std::filesystem::path& carpeta, const std::function<void()>& borra) noexcept;

}  // namespace nucleo::ficheros
