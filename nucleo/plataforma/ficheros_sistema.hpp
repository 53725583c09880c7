#pragma once
#include <chrono>
#include <filesystem>

// What each system's backend of the file layer provides to the shared part, and the shared
// part to the backends.
namespace nucleo::ficheros {

// Throws std::filesystem::filesystem_error with the C library's error number `err`.
[[noreturn]] void falla(const char* que, const std::filesystem::path& ruta, int err);

// Replaces `a` with `de` in one step (after the test seam has let it pass).
void renombra_sistema(const std::filesystem::path& de, const std::filesystem::path& a);

// The time a rename keeps trying while another program holds one of its files.
std::chrono::milliseconds espera_renombrar();

}  // namespace nucleo::ficheros
