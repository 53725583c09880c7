/*
 * Holds the program version that the usage report sends as `version_app`.
 */
#pragma once

namespace nucleo {
inline constexpr const char* VERSION = "1.2.0";
}
