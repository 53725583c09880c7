#pragma once
#include <filesystem>
#include <optional>
#include <string>

// The files of the page's folder, as both backends hand them to the page: the browser's over
// the loopback, the program's own window through its own address scheme.
namespace ventana::web {

// The media type of a file of the page, by its extension.
std::string tipo_de(const std::filesystem::path& p);

// The regular file under `raiz` (a canonical folder) that `camino`, a request's path as it came
// ("/pdfjs/pdf.min.mjs"), names. Only plain names name one: letters, digits, '.', '-', '_',
// separated by single '/', none starting with '.'; %-escapes, backslashes, "..", empty segments
// name nothing. Nothing outside `raiz`, links included, and no folder.
std::optional<std::filesystem::path> fichero(const std::filesystem::path& raiz, const std::string& camino);

}  // namespace ventana::web
