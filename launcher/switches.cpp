#include "switches.h"
#include "text.h"

namespace zu {

static const char kDebugSwitch[] = "/~DBG";
const unsigned kTempSwitchPrefix = 3; // "/T:"

static bool IsLetter(char c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

void ApplySwitch(const char* entry, int* wait, int* debug, char* tempRoot) {
  if (entry[0] == '/') {
    if (IsLetter(entry[1], 'T')) {
      // Only the first bytes and the length matter; a folder that would not fit
      // 259 bytes is refused like an empty one.
      const char* folder = entry + kTempSwitchPrefix;
      if (entry[2] == ':' && folder[0] != 0 && TextLength(folder, kPathCap) < kPathCap) {
        for (unsigned i = 0; i < kPathCap; ++i) tempRoot[i] = 0;
        TextCopy(tempRoot, kPathCap, folder);
      }
    } else if (IsLetter(entry[1], 'W')) {
      if (entry[2] == 0) *wait = 1;
    }
  }
  if (TextEqualNoCase(entry, kDebugSwitch)) *debug = 1;
}

bool TakeTail(char* commandLine, const char* tail) {
  for (unsigned i = 0; i < kCommandLineCap; ++i) commandLine[i] = 0;
  return TextCopy(commandLine, kCommandLineCap, tail);
}

} // namespace zu
