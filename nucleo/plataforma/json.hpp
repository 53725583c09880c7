#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nucleo::json {

using Json = nlohmann::ordered_json;

// The system's file format: two spaces per level, ": " between name and value,
// non-ASCII as itself, no line break after the closing brace.
std::string escribe(const Json& valor);

// How deep arrays and objects may nest in what is read. The parser itself keeps no stack, but
// copying, writing out and walking a value recurse once per level: a document of a few hundred
// kilobytes of brackets would exhaust a thread's stack there. Every document the system writes
// or accepts nests three or four levels.
constexpr int PROFUNDIDAD_MAX = 512;

// Parses JSON text; a UTF-8 byte-order mark at the start is skipped. Throws Json::parse_error
// on bad JSON, and on nesting deeper than PROFUNDIDAD_MAX before anything is built. Every
// reader of text from outside the program goes through here.
Json lee(std::string_view texto);

// A setting counts by its truth: false, 0, "", null, [] and {} are false.
bool verdad(const Json& valor);

// Text of a value if it is a string, else the empty text.
std::string texto_o_vacio(const Json& valor);

}  // namespace nucleo::json
