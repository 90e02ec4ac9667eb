// The engine's command line: the user's tail, then the argument keywords.
#pragma once

namespace zu {

struct EngineArguments {
  unsigned long long dataOffset;  // first engine byte in the launcher's file
  unsigned long long engineSize;
  const char* modulePath;         // the launcher's own path, at most 259 characters
  unsigned char compressionType;
  unsigned long long totalSize;
  const char* sid;                // the user's identifier text, or null
};

// Formats the argument keywords (the SID argument only when it fits), then appends
// them to the tail in commandLine (2048 bytes). When tail, blank and keywords would
// not fit 2047 characters, the tail is left out: the keywords are never cut.
// Returns whether the tail was kept.
bool BuildEngineCommandLine(char* commandLine, const EngineArguments& args);

// The archive's offset as the engine receives it: the low 32 bits of the sum.
unsigned ArchiveOffset(unsigned long long dataOffset, unsigned long long engineSize);

} // namespace zu
