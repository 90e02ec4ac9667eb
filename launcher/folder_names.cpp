/*
 * Builds the working folder and engine file names from a parent folder and a number.
 * BuildCandidate writes to the caller's buffers only after both paths fit.
 */
#include "folder_names.h"
#include "text.h"

namespace zu {

const char kWorkFolderStem[] = "_zu_kp_temp";
const char kEngineFileName[] = "zusetup.exe";
const char kFallbackFolder[] = "c:\\temp";
const char kFolderGuardName[] = "Local\\zu_kp_temp_folder_guard";

bool BuildCandidate(const char* parent, int n, char* folder, char* engineFile) {
  char name[kPathCap] = {0};
  char file[kPathCap] = {0};
  char digits[21];
  // A negative n is formatted as 0.
  unsigned long long v = n < 0 ? 0 : (unsigned long long)n;
  FormatDecimal(digits, v);
  // For the parent "C:\T\" and n 3, this gives "C:\T\_zu_kp_temp_3" and
  // "C:\T\_zu_kp_temp_3\zusetup.exe".
  bool ok = TextCopy(name, kPathCap, parent) && TextAppend(name, kPathCap, kWorkFolderStem) &&
            TextAppend(name, kPathCap, "_") && TextAppend(name, kPathCap, digits) &&
            TextCopy(file, kPathCap, name) && TextAppend(file, kPathCap, "\\") &&
            TextAppend(file, kPathCap, kEngineFileName);
  if (!ok) return false;
  TextCopy(folder, kPathCap, name);
  TextCopy(engineFile, kPathCap, file);
  return true;
}

bool EnsureTrailingBackslash(char* path) {
  unsigned n = TextLength(path, kPathCap);
  // An empty path is left empty and counts as success.
  if (n == 0 || path[n - 1] == '\\') return true;
  return TextAppend(path, kPathCap, "\\");
}

} // namespace zu
