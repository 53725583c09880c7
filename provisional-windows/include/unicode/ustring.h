/*
 * Declares case conversion of UTF-16 text into a caller's buffer, returning the length needed, or
 * 0 on failure.
 */
#pragma once
// PROVISIONAL (see provisional-windows/README.md).
#include "unicode/uchar.h"
int32_t u_strToLower(UChar* dest, int32_t capacidad, const UChar* src, int32_t n, const char* locale, UErrorCode* err);
int32_t u_strToUpper(UChar* dest, int32_t capacidad, const UChar* src, int32_t n, const char* locale, UErrorCode* err);
