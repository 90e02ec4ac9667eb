// Builds the engine's command line, starts the engine, waits when asked and reads its
// exit code.
#include "command_line.h"
#include "messages.h"
#include "platform.h"
#include "setup_extractor.h"

namespace {

// Key, mouse-move, mouse-button, posted, timer, paint, sent and hot-key input: the
// eight classic queue flags, without the raw-input flags of later QS_ALLINPUT.
const DWORD kWakeMask = 0xFF;
const char kOpenVerb[] = "open";

} // namespace

void CSetupExtractor::WaitForEngine(HANDLE process) {
  for (;;) {
    DWORD w = g_api.MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, kWakeMask);
    // The engine's end and a failed wait both end the loop: never spin on a failure.
    if (w != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    while (g_api.PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE) > 0) {
      // No window of ours: only paint and mouse-move go on, WM_QUIT included is dropped.
      if (msg.message != WM_PAINT && msg.message != WM_MOUSEMOVE) continue;
      g_api.TranslateMessage(&msg);
      g_api.DispatchMessageA(&msg);
    }
  }
}

int CSetupExtractor::RunSetupEngine() {
  LPSTR sid = ReadUserSidText();
  zu::EngineArguments args = {m_nDataOffset, m_nEngineSize, m_szModulePath,
                              m_nCompressionType, m_nTotalSize, sid};
  zu::BuildEngineCommandLine(m_szCommandLine, args);
  if (sid) g_api.LocalFree(sid);

  if (g_bDebug) g_api.MessageBoxA(NULL, m_szCommandLine, m_szEnginePath, MB_OK);

  SHELLEXECUTEINFOA start;
  ZeroMemory(&start, sizeof start);
  start.cbSize = sizeof start;
  start.fMask = SEE_MASK_NOCLOSEPROCESS;
  start.lpVerb = kOpenVerb;
  start.lpFile = m_szEnginePath;
  start.lpParameters = m_szCommandLine;
  start.nShow = SW_SHOWNORMAL;
  BOOL started = g_api.ShellExecuteExA(&start);
  ReleaseEngineFile();
  // Still held only when the engine file could not be held.
  ReleaseFolder();
  ReleaseFolderGuard();
  if (!started) return Fail(kResultCannotStartEngine, zu::kMsgCannotStartEngine);

  if (m_bWait) WaitForEngine(start.hProcess);
  g_api.GetExitCodeProcess(start.hProcess, &m_dwExitCode);
  int result = (int)m_dwExitCode;
  m_bEngineRan = TRUE;
  if (m_dwExitCode == STILL_ACTIVE && !m_bWait) result = 0;
  g_api.CloseHandle(start.hProcess);
  return result;
}
