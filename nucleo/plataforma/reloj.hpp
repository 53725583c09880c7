#pragma once
#include <string>

namespace nucleo::reloj {

// The local date and time now, written with a strftime format ("%d-%m-%Y").
std::string local(const char* formato);

}  // namespace nucleo::reloj
