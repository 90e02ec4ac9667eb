/*
 * Implements the bounded text helpers and a decimal formatter whose 64-bit division is split into
 * 32-bit steps.
 */
#include "text.h"

namespace zu {

unsigned TextLength(const char* s, unsigned cap) {
  unsigned n = 0;
  while (n < cap && s[n]) ++n;
  return n;
}

bool TextCopy(char* dst, unsigned cap, const char* src) {
  unsigned n = TextLength(src, cap);
  // n == cap means no terminator lies within reach, so src is refused and dst is left untouched.
  if (n >= cap) return false;
  for (unsigned i = 0; i <= n; ++i) dst[i] = src[i];
  return true;
}

bool TextAppend(char* dst, unsigned cap, const char* src) {
  unsigned at = TextLength(dst, cap);
  if (at >= cap) return false;
  unsigned n = TextLength(src, cap);
  // The appended text plus its terminator needs n + 1 of the cap - at bytes left. With cap 10 and
  // at 6, up to 3 more characters fit.
  if (n >= cap - at) return false;
  for (unsigned i = 0; i <= n; ++i) dst[at + i] = src[i];
  return true;
}

// v / 10 with its remainder, in 32-bit steps: a 64-bit division would pull the
// compiler's division helpers into the 32-bit stub.
static unsigned long long DivideBy10(unsigned long long v, unsigned* remainder) {
  unsigned high = (unsigned)(v >> 32), low = (unsigned)v;
  unsigned qHigh = high / 10, r = high % 10;
  // This is long division in 16-bit digits. Each remainder is below 10, so shifting it up 16 bits
  // and adding the next 16 bits stays within 32 bits, and qMid stays below 65536.
  unsigned mid = (r << 16) | (low >> 16);
  unsigned qMid = mid / 10;
  r = mid % 10;
  unsigned bottom = (r << 16) | (low & 0xFFFF);
  *remainder = bottom % 10;
  return ((unsigned long long)qHigh << 32) | ((unsigned long long)qMid << 16) | (bottom / 10);
}

unsigned FormatDecimal(char* out, unsigned long long v) {
  char rev[20];
  unsigned n = 0;
  // The do-while makes 0 yield the single digit "0". rev holds 20 digits, the length of 2^64 - 1.
  do {
    unsigned digit;
    v = DivideBy10(v, &digit);
    rev[n++] = (char)('0' + digit);
  } while (v);
  for (unsigned i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  out[n] = 0;
  return n;
}

static char Fold(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

bool TextEqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
    // This is reached only when both characters matched, so a terminator in a means b has ended
    // too.
    if (!*a) return true;
  }
}

} // namespace zu
