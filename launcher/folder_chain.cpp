// Makes sure that every folder along a drive-letter path exists, from the top down.
#include "folder_names.h"
#include "platform.h"
#include "setup_extractor.h"
#include "text.h"

// The root's backslash right after "X:" is never entered or created.
static const unsigned kRootBackslashIndex = 2;

BOOL CSetupExtractor::CreateFolderPath(char* path) {
  // A folder with no room left for its trailing backslash is refused untouched.
  if (!zu::EnsureTrailingBackslash(path)) return FALSE;
  unsigned length = zu::TextLength(path, zu::kPathCap);
  if (length <= 2 || path[1] != ':') return FALSE;

  char prefix[zu::kPathCap] = {0};
  BOOL ok = TRUE;
  for (unsigned i = 0; i < length && ok; ++i) {
    prefix[i] = path[i];
    if (path[i] != '\\' || i == kRootBackslashIndex) continue;
    if (g_api.SetCurrentDirectoryA(prefix)) continue;
    ok = g_api.CreateDirectoryA(prefix, NULL);
  }
  return ok;
}
