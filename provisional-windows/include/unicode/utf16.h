/*
 * Converts between code points and UTF-16 surrogate pairs with macros that may evaluate their
 * arguments several times.
 */
#pragma once
// PROVISIONAL (see provisional-windows/README.md).
#define U16_LEAD(c) static_cast<UChar>(((c) >> 10) + 0xD7C0)
// U+1F600 splits into D83D and DE00.
#define U16_TRAIL(c) static_cast<UChar>(((c) & 0x3FF) | 0xDC00)
// Advances i by one unit, or two for a pair; a lone surrogate comes out unchanged. Requires i < n.
#define U16_NEXT(s, i, n, c)                                                               \
  do {                                                                                     \
    (c) = (s)[(i)++];                                                                      \
    if ((c) >= 0xD800 && (c) < 0xDC00 && (i) < (n) && (s)[(i)] >= 0xDC00 && (s)[(i)] < 0xE000) \
      (c) = (((c) - 0xD800) << 10) + ((s)[(i)++] - 0xDC00) + 0x10000;                      \
  } while (0)
