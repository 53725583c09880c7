#pragma once
// PROVISIONAL (see provisional-windows/README.md): the few ICU names texto.cpp uses, on
// Windows' own case mapping. Not ICU's results in every case (no Final_Sigma, no one-to-many).
#include <cstdint>
using UChar = char16_t;
using UChar32 = int32_t;
enum UErrorCode { U_ZERO_ERROR = 0, U_BUFFER_OVERFLOW_ERROR = 15, U_INTERNAL_PROGRAM_ERROR = 5 };
inline bool U_FAILURE(UErrorCode e) { return e > U_ZERO_ERROR; }
enum UCharCategory { U_OTHER = 0, U_DECIMAL_DIGIT_NUMBER = 9 };
int8_t u_charType(UChar32 c);
