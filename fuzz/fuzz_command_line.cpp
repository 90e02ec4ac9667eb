// Builds the engine's command line from arbitrary tails, paths, header values and
// identifier texts, in a buffer of exactly 2048 bytes on the heap (the sanitizer
// traps any byte read or written past it), and checks the text against the wire
// format written out here on its own.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "command_line.h"
#include "switches.h"
#include "fuzz_check.h"

namespace {

const size_t kCap = 2048;

// A text of the wanted length made by repeating a piece of the input; stops at the
// first zero byte, as a C text does.
std::string Text(FuzzedDataProvider& in, size_t maxLength) {
  size_t length = in.ConsumeIntegralInRange<size_t>(0, maxLength);
  std::string piece = in.ConsumeRandomLengthString(64);
  if (piece.empty()) piece = "a";
  std::string s;
  while (s.size() < length) s += piece;
  s.resize(length);
  return std::string(s.c_str());
}

std::string Keywords(const zu::EngineArguments& a) {
  std::string s = "__ZUAOFF:" + std::to_string((a.dataOffset + a.engineSize) & 0xFFFFFFFFull) +
                  " \"__ZUAFN:" + a.modulePath + "\" \"__ZUCT:" +
                  std::to_string((int)a.compressionType) + "\" \"__ZUTSS:" +
                  std::to_string(a.totalSize) + "\"";
  if (!a.sid) return s;
  std::string sid = std::string(" \"__ZUSID:") + a.sid + "\"";
  // An identifier of the platform's form (at most 183 characters) always fits; a
  // longer one is left out whole when it would not.
  if (strlen(a.sid) <= 183) CHECK(s.size() + sid.size() < kCap);
  return s.size() + sid.size() < kCap ? s + sid : s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zu::EngineArguments a;
  a.dataOffset = in.ConsumeIntegral<uint64_t>();
  a.engineSize = in.ConsumeIntegral<uint64_t>();
  a.compressionType = in.ConsumeIntegral<uint8_t>();
  a.totalSize = in.ConsumeIntegral<uint64_t>();
  bool hasSid = in.ConsumeBool();
  bool unterminated = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  std::string path = Text(in, 259);
  std::string sid = Text(in, in.ConsumeBool() ? 200 : 2600);
  std::string tail = Text(in, 2600);
  a.modulePath = path.c_str();
  a.sid = hasSid ? sid.c_str() : nullptr;

  char* line = static_cast<char*>(malloc(kCap));
  bool taken = zu::TakeTail(line, tail.c_str());
  CHECK(taken == (tail.size() < kCap));
  std::string stored = taken ? tail : "";
  if (unterminated) {
    // A buffer with no terminator at all: the tail cannot be measured, so it is dropped.
    memset(line, 'x', kCap);
    stored = std::string(kCap, 'x');
  }
  bool kept = zu::BuildEngineCommandLine(line, a);

  CHECK(memchr(line, 0, kCap) != nullptr);
  std::string result(line);
  free(line);
  std::string kw = Keywords(a);
  CHECK(result.size() < kCap);
  bool fits = stored.size() < kCap && stored.size() + (stored.empty() ? 0 : 1) + kw.size() < kCap;
  CHECK(kept == fits);
  if (fits && !stored.empty())
    CHECK(result == stored + " " + kw);
  else
    CHECK(result == kw);
  return 0;
}
