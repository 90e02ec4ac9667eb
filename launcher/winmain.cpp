// The launcher's entry: switches, one extractor, the failure box, the exit code.
#include <stdlib.h>
#include "messages.h"
#include "platform.h"
#include "setup_extractor.h"
#include "switches.h"

namespace {

const int kFirstBoxCode = 50;
const int kLastBoxCode = 99;
const DWORD kSearchSystem32 = 0x00000800; // LOAD_LIBRARY_SEARCH_SYSTEM32
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);

// An elevated stub is started from download folders, where a library planted beside
// it would otherwise be loaded into an administrator's process: take system
// libraries from the system folder only. Older systems lack the call and keep theirs.
void LimitLibrarySearch() {
  HMODULE kernel = g_api.GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  SetDefaultDllDirectoriesFn limit =
      (SetDefaultDllDirectoriesFn)(void*)g_api.GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (limit) limit(kSearchSystem32);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR tail, int) {
  LimitLibrarySearch();
  g_bDebug = 0;
  g_api.SetCursor(g_api.LoadCursorA(NULL, IDC_WAIT));

  CSetupExtractor extractor;
  zu::TakeTail(extractor.m_szCommandLine, tail ? tail : "");
  extractor.m_bWait = FALSE;
  extractor.m_szTempRoot[0] = 0;
  for (int i = 0; i < __argc; ++i)
    if (__argv[i]) zu::ApplySwitch(__argv[i], &extractor.m_bWait, &g_bDebug, extractor.m_szTempRoot);

  int result = extractor.Run();
  if (result >= kFirstBoxCode && result <= kLastBoxCode && !extractor.m_bEngineRan)
    g_api.MessageBoxA(NULL, extractor.m_szError, zu::kErrorCaption, MB_OK | MB_ICONHAND);
  return result;
}

// The one object lives on the stack, but its virtual destructor still names the
// deleting form: keep the C++ runtime's allocator out of the stub.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
