#pragma once
#include <chrono>
#include <filesystem>
#include <string>

// The cleaned copy as a PDF, made by the word processor the system has (Word on Windows,
// LibreOffice elsewhere). Failures are nucleo::Error with a Spanish reason (no word processor,
// it did not finish in time, the name is taken) or the system's filesystem_error.
namespace nucleo::pdf {

namespace fs = std::filesystem;

// How long one conversion may take before the converter is stopped.
inline constexpr std::chrono::seconds LIMITE{90};

// The PDF's name beside the copy: the copy's name with .pdf ("Oferta 412 - LIMPIO (2).pdf").
fs::path nombre_pdf(const fs::path& docx);

// Writes the PDF of `docx` beside it, under `nombre_pdf`, by a temporary file renamed into
// place, and returns its path. Never replaces a file: a name already taken is a failure.
fs::path guarda_junto(const fs::path& docx);

// The PDF of `docx` as bytes, made in a temporary folder that is removed afterwards.
std::string bytes_de(const fs::path& docx);

// Test seam: the time limit of the conversions that follow (LIMITE when zero).
void pon_limite(std::chrono::milliseconds limite);

}  // namespace nucleo::pdf
