// The object's life and the driver that runs the four steps of a run.
#include "setup_extractor.h"
#include "platform.h"
#include "text.h"

int g_bDebug = 0;

// Pause before the clean-up, so that an engine that has just ended lets go of its file.
static const DWORD kCleanUpPauseMs = 10;

CSetupExtractor::CSetupExtractor()
    : m_bWait(FALSE), m_bEngineRan(FALSE), m_nTotalSize(0), m_hArchive(HFILE_ERROR),
      m_nDataOffset(0), m_nEngineSize(0), m_hEngine(HFILE_ERROR), m_dwExitCode(0),
      m_bKeepTempFolder(FALSE), m_hFolderGuard(NULL), m_hEngineHold(HFILE_ERROR),
      m_hFolderHold(INVALID_HANDLE_VALUE) {
  for (unsigned i = 0; i < sizeof m_szTempRoot; ++i) m_szTempRoot[i] = 0;
  m_szEnginePath[0] = 0;
  m_szTempFolder[0] = 0;
}

CSetupExtractor::~CSetupExtractor() {
  ReleaseEngineFile();
  ReleaseFolder();
  if (m_hArchive != HFILE_ERROR) g_api._lclose(m_hArchive);
}

DWORD CSetupExtractor::GetModulePath() {
  DWORD n = g_api.GetModuleFileNameA(NULL, m_szModulePath, sizeof m_szModulePath);
  // A path that failed or was cut names no file of ours: leave it empty, so that
  // the open fails rather than reading whatever file the cut path names.
  if (n == 0 || n >= sizeof m_szModulePath) m_szModulePath[0] = 0;
  return n;
}

int CSetupExtractor::Fail(int code, const char* message) {
  zu::TextCopy(m_szError, sizeof m_szError, message);
  return code;
}

int CSetupExtractor::Run() {
  GetModulePath();
  int r = FindDataSegment();
  if (r == kResultOk) r = PrepareTempFolder();
  if (r == kResultOk) r = ExtractSetupEngine();
  if (r == kResultOk) r = RunSetupEngine();
  if (!g_bDebug) CleanUp();
  ReleaseFolder();
  ReleaseFolderGuard();
  return r;
}

// Runs under the guard (taken after the pause, or still held after an early failure):
// another launcher may have collected this number since the engine ran and be
// writing its own engine there.
void CSetupExtractor::CleanUp() {
  g_api.Sleep(kCleanUpPauseMs);
  if (!m_szEnginePath[0] && !m_szTempFolder[0]) return;
  AcquireFolderGuard();
  ReleaseFolder();  // still held when the run ended before its engine file was held
  if (m_szEnginePath[0]) g_api.DeleteFileA(m_szEnginePath);
  if (m_szTempFolder[0] && !m_bKeepTempFolder) g_api.RemoveDirectoryA(m_szTempFolder);
}
