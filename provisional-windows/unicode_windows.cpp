// PROVISIONAL (see provisional-windows/README.md).
#include <windows.h>

#include "unicode/uchar.h"
#include "unicode/ustring.h"

namespace {

// Asks for the needed length first and writes only if it fits. On overflow dest stays untouched
// and the length is returned, so the caller can retry with a larger buffer.
int32_t mapea(DWORD que, UChar* dest, int32_t capacidad, const UChar* src, int32_t n, UErrorCode* err) {
  auto* s = reinterpret_cast<const wchar_t*>(src);
  int necesita = LCMapStringEx(LOCALE_NAME_INVARIANT, que, s, n, nullptr, 0, nullptr, nullptr, 0);
  if (necesita <= 0) {
    *err = U_INTERNAL_PROGRAM_ERROR;
    return 0;
  }
  if (necesita > capacidad) {
    *err = U_BUFFER_OVERFLOW_ERROR;
    return necesita;
  }
  LCMapStringEx(LOCALE_NAME_INVARIANT, que, s, n, reinterpret_cast<wchar_t*>(dest), capacidad, nullptr,
                nullptr, 0);
  return necesita;
}

}  // namespace

// The locale argument is ignored: mapea uses the invariant locale, so results do not depend on the
// user's settings.
int32_t u_strToLower(UChar* dest, int32_t capacidad, const UChar* src, int32_t n, const char*, UErrorCode* err) {
  return mapea(LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING, dest, capacidad, src, n, err);
}

int32_t u_strToUpper(UChar* dest, int32_t capacidad, const UChar* src, int32_t n, const char*, UErrorCode* err) {
  return mapea(LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, dest, capacidad, src, n, err);
}

int8_t u_charType(UChar32 c) {
  // A code point above FFFF does not fit in one wchar_t, so digits outside the basic plane count
  // as U_OTHER.
  if (c > 0xFFFF) return U_OTHER;
  wchar_t w = static_cast<wchar_t>(c);
  WORD tipo = 0;
  if (!GetStringTypeW(CT_CTYPE1, &w, 1, &tipo)) return U_OTHER;
  return (tipo & C1_DIGIT) ? U_DECIMAL_DIGIT_NUMBER : U_OTHER;
}
