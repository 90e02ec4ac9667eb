// Chooses, makes and enters the numbered working folder and tests its drive's free space.
#include "folder_names.h"
#include "messages.h"
#include "platform.h"
#include "setup_extractor.h"
#include "text.h"

namespace {

const long long kMinFreeBytes = 2000000;
// Launchers in one session take turns (zu::kFolderGuardName) while they choose a folder
// and write their engine, and while they clean up; a stuck launcher holds the others a
// minute at most.
const DWORD kFolderGuardWaitMs = 60000;
const unsigned kDriveRootLength = 3;
// Numbers are signed 32-bit; the last one is never tried, so the count cannot overflow.
const int kFolderNumberLimit = 0x7FFFFFFF;

// The parent of the working folder: the /T: folder when its chain exists or could be
// made and leaves room for the names, else the temporary path. Empty when neither does.
void ChooseParent(CSetupExtractor& x, char* parent) {
  for (unsigned i = 0; i < zu::kPathCap; ++i) parent[i] = 0;
  g_api.GetTempPathA(zu::kPathCap, parent);
  if (zu::TextLength(parent, zu::kPathCap) >= zu::kPathCap) parent[0] = 0;
  char folder[zu::kPathCap], engine[zu::kPathCap];
  if (zu::TextLength(x.m_szTempRoot, zu::kPathCap) > 2 && x.CreateFolderPath(x.m_szTempRoot) &&
      zu::BuildCandidate(x.m_szTempRoot, 0, folder, engine))
    zu::TextCopy(parent, zu::kPathCap, x.m_szTempRoot);
  if (!zu::EnsureTrailingBackslash(parent) || !zu::BuildCandidate(parent, 0, folder, engine))
    parent[0] = 0;
}

// Open for reading without delete sharing: nobody can remove the folder while this is
// open. A handle without read, write or delete access would count in no sharing check.
HANDLE OpenFolderHold(const char* folder) {
  return g_api.CreateFileA(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// The naming loop: collects what earlier runs left at each number and stops at the
// first name that is free. A folder this run made is held (*hold) from right after its
// creation, so that a launcher that does not share the guard (another session's, or
// one past the guard's minute) cannot empty the name and make it again as its own.
// False when the names no longer fit.
bool FindFreeFolder(const char* parent, char* folder, HANDLE* hold) {
  char engine[zu::kPathCap];
  for (int n = 0; n < kFolderNumberLimit; ++n) {
    if (!zu::BuildCandidate(parent, n, folder, engine)) return false;
    g_api.DeleteFileA(engine);
    g_api.RemoveDirectoryA(folder);
    if (g_api.GetFileAttributesA(folder) != INVALID_FILE_ATTRIBUTES) continue;
    if (!g_api.CreateDirectoryA(folder, NULL)) {
      // Another launcher made the name between the test and here: it is taken.
      if (g_api.GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return true;  // not made: entering it fails and leads to the fallback
    }
    *hold = OpenFolderHold(folder);
    // Removed again before the hold: the name is another launcher's now.
    if (*hold == INVALID_HANDLE_VALUE &&
        g_api.GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES)
      continue;
    return true;  // held, or there but not to be held: used as before
  }
  return false;
}

bool HasEnoughFreeSpace(const char* folder) {
  char root[kDriveRootLength + 1] = {0};
  for (unsigned i = 0; i < kDriveRootLength && folder[i]; ++i) root[i] = folder[i];
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!g_api.GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &totalClusters))
    return false;
  DWORD clusterSize = sectorsPerCluster * bytesPerSector;
  long long freeBytes = (long long)((unsigned long long)clusterSize * freeClusters);
  return freeBytes >= kMinFreeBytes;
}

} // namespace

// Keeps a guard that is already held.
void CSetupExtractor::AcquireFolderGuard() {
  if (m_hFolderGuard) return;
  m_hFolderGuard = g_api.CreateMutexA(NULL, FALSE, zu::kFolderGuardName);
  if (!m_hFolderGuard) return;
  DWORD w = g_api.WaitForSingleObject(m_hFolderGuard, kFolderGuardWaitMs);
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return;
  // Not ours after all: go on unguarded.
  g_api.CloseHandle(m_hFolderGuard);
  m_hFolderGuard = NULL;
}

void CSetupExtractor::ReleaseFolder() {
  if (m_hFolderHold == INVALID_HANDLE_VALUE) return;
  g_api.CloseHandle(m_hFolderHold);
  m_hFolderHold = INVALID_HANDLE_VALUE;
}

void CSetupExtractor::ReleaseFolderGuard() {
  if (!m_hFolderGuard) return;
  g_api.ReleaseMutex(m_hFolderGuard);
  g_api.CloseHandle(m_hFolderGuard);
  m_hFolderGuard = NULL;
}

int CSetupExtractor::PrepareTempFolder() {
  int result = kResultOk;
  AcquireFolderGuard();

  char saved[zu::kPathCap] = {0};
  DWORD savedLength = g_api.GetCurrentDirectoryA(sizeof saved, saved);
  bool canRestore = savedLength > 0 && savedLength < sizeof saved;

  char parent[zu::kPathCap];
  ChooseParent(*this, parent);

  char folder[zu::kPathCap] = {0};
  bool numbered = parent[0] && FindFreeFolder(parent, folder, &m_hFolderHold);
  if (!numbered || !g_api.SetCurrentDirectoryA(folder)) {
    // A numbered folder given up stays for a later run's naming loop to collect.
    ReleaseFolder();
    zu::TextCopy(folder, sizeof folder, zu::kFallbackFolder);
    // A "c:\temp" that was there before the run belongs to the user: keep it.
    m_bKeepTempFolder = !g_api.CreateDirectoryA(folder, NULL);
    // One folder for every launcher that falls back: held too, so that another one's
    // clean-up cannot remove it before the engine file is in it.
    m_hFolderHold = OpenFolderHold(folder);
  }
  if (!g_api.SetCurrentDirectoryA(folder)) result = Fail(kResultNoTempFolder, zu::kMsgNoTempFolder);

  zu::EnsureTrailingBackslash(folder);
  zu::TextCopy(m_szTempFolder, sizeof m_szTempFolder, folder);
  zu::TextCopy(m_szEnginePath, sizeof m_szEnginePath, folder);
  zu::TextAppend(m_szEnginePath, sizeof m_szEnginePath, zu::kEngineFileName);

  if (!HasEnoughFreeSpace(folder)) result = Fail(kResultNoFreeSpace, zu::kMsgNoFreeSpace);

  if (canRestore) g_api.SetCurrentDirectoryA(saved);
  return result;
}
