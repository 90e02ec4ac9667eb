// Bounded text operations on fixed buffers: nothing is ever written past cap bytes,
// and a text that would not fit is refused whole (the destination keeps what it had).
#pragma once

namespace zu {

const unsigned kPathCap = 260;          // MAX_PATH: every path buffer
const unsigned kCommandLineCap = 2048;  // the engine command line
const unsigned kErrorCap = 2048;        // the failure text

// Length of s, looking at no more than cap bytes (cap when no terminator is found).
unsigned TextLength(const char* s, unsigned cap);
// dst = src when src and its terminator fit cap bytes.
bool TextCopy(char* dst, unsigned cap, const char* src);
// dst += src when the whole result and its terminator fit cap bytes.
bool TextAppend(char* dst, unsigned cap, const char* src);
// Plain decimal digits of v (no sign, no leading zeros) into out, which needs 21 bytes.
unsigned FormatDecimal(char* out, unsigned long long v);
// ASCII comparison that ignores case; true when equal.
bool TextEqualNoCase(const char* a, const char* b);

} // namespace zu
