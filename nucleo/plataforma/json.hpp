#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nucleo::json {

using Json = nlohmann::ordered_json;

// The system's file format: two spaces per level, ": " between name and value,
// non-ASCII as itself, no line break after the closing brace.
std::string escribe(const Json& valor);

// Parses JSON text; a UTF-8 byte-order mark at the start is skipped. Throws on bad JSON.
Json lee(std::string_view texto);

// A setting counts by its truth: false, 0, "", null, [] and {} are false.
bool verdad(const Json& valor);

// Text of a value if it is a string, else the empty text.
std::string texto_o_vacio(const Json& valor);

}  // namespace nucleo::json
