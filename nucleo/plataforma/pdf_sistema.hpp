#pragma once
#include <chrono>
#include <filesystem>

// What each system's backend of the PDF layer provides: one conversion at a time.
namespace nucleo::pdf {

// Converts `docx` into a PDF inside the empty folder `carpeta` and returns the file it wrote.
// `perfil` is a folder of the program's own for the converter's settings (LibreOffice's
// profile: with the user's own it would hand the work to a LibreOffice the user has open).
// A converter still running after `limite` is stopped, and the call fails.
std::filesystem::path convierte(const std::filesystem::path& docx, const std::filesystem::path& carpeta,
                                const std::filesystem::path& perfil, std::chrono::milliseconds limite);

}  // namespace nucleo::pdf
