#include "text.h"

namespace zu {

unsigned TextLength(const char* s, unsigned cap) {
  unsigned n = 0;
  while (n < cap && s[n]) ++n;
  return n;
}

bool TextCopy(char* dst, unsigned cap, const char* src) {
  unsigned n = TextLength(src, cap);
  if (n >= cap) return false;
  for (unsigned i = 0; i <= n; ++i) dst[i] = src[i];
  return true;
}

bool TextAppend(char* dst, unsigned cap, const char* src) {
  unsigned at = TextLength(dst, cap);
  if (at >= cap) return false;
  unsigned n = TextLength(src, cap);
  if (n >= cap - at) return false;
  for (unsigned i = 0; i <= n; ++i) dst[at + i] = src[i];
  return true;
}

unsigned FormatDecimal(char* out, unsigned long long v) {
  char rev[20];
  unsigned n = 0;
  do {
    rev[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (unsigned i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  out[n] = 0;
  return n;
}

static char Fold(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

bool TextEqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
    if (!*a) return true;
  }
}

} // namespace zu
