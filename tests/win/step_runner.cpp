// Runs the launcher's steps one by one on a real CSetupExtractor under Wine, with
// optional faults put into the platform table, and prints the object's state as
// key=value lines for the end-to-end tests.
//
// usage: step_runner [options] step...
// steps:   find | prepare | extract | run | all | chain=<path> | getmodule
//          (run in order; the first non-zero result stops the rest)
// options: --module=<path> --temp-root=<path> --tail=<text> --wait --debug
//          --engine-path=<path> --data-offset=<n> --engine-size=<n> --ctype=<n> --total=<n>
//          --tmp=<path>           GetTempPathA gives this text
//          --cwd-too-long         GetCurrentDirectoryA reports a directory past 259 characters
//          --disk=<spc>,<bps>,<free>  GetDiskFreeSpaceA succeeds with these outputs
//          --fail=<entry>[@<n>[-<m>]]  make that call fail (only its n-th call with @n,
//                                 its n-th to m-th calls with @n-m):
//              alloc lopen lread lcreat lwrite diskfree setcwd mutex token tokeninfo
//              loadlib getproc convert convertnull shell wait exitcode modulepath
//              holdfolder (the hold on a fresh working folder)
//          --hold-guard           take the folder guard before the steps, as another launcher would
//          --guard-wait-cap=<ms>  the wait for the folder guard lasts at most this long; the
//                                 timeout asked for, the wait's result and its length are printed
//          --settle               the engine's start returns only once the engine has ended
//                                 (at most 30 s): an engine that ends before its code is read
//          --gate=<dir>           a Windows folder through which a test orders this run against
//                                 another: every wait for the folder guard leaves a file
//                                 guard-wait-<n> there
//          --block=<entry>@<n>    with --gate: the n-th call of that entry (sleep lcreat) leaves
//                                 <entry>.waiting in the gate and goes on only once the test has
//                                 made <entry>.go there
//          --gate-timeout=<ms>    how long a blocked call waits for its .go (default 100 s); one
//                                 that waits in vain is named in gate_timeouts= and the run ends
//                                 with exit code 3, so that no test takes it for its race
//          --race-create          another session makes the first numbered candidate folder, with
//                                 an engine file in it, right before this run's creation of it
//          --race-remove          another launcher removes the first numbered folder this run
//                                 makes right after its creation, before the folder's hold
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "folder_names.h"
#include "platform.h"
#include "setup_extractor.h"

namespace {

struct Fault {
  const char* name;
  long at;     // 0: never; -1: every call; n: from the n-th call
  long until;  // the last call that fails when at > 0
  long calls;
};

Fault g_faults[] = {
    {"alloc", 0, 0, 0},    {"lopen", 0, 0, 0},    {"lread", 0, 0, 0},
    {"lcreat", 0, 0, 0},   {"lwrite", 0, 0, 0},   {"diskfree", 0, 0, 0},
    {"setcwd", 0, 0, 0},   {"mutex", 0, 0, 0},    {"token", 0, 0, 0},
    {"tokeninfo", 0, 0, 0}, {"loadlib", 0, 0, 0}, {"getproc", 0, 0, 0},
    {"convert", 0, 0, 0},  {"convertnull", 0, 0, 0}, {"shell", 0, 0, 0},
    {"wait", 0, 0, 0},     {"exitcode", 0, 0, 0}, {"modulepath", 0, 0, 0},
    {"holdfolder", 0, 0, 0},
};

Fault* FindFault(const char* name) {
  for (Fault& f : g_faults)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// True when this call of the named entry is to fail.
bool Fails(const char* name) {
  Fault* f = FindFault(name);
  ++f->calls;
  return f->at == -1 || (f->at > 0 && f->calls >= f->at && f->calls <= f->until);
}

// --gate and --block: calls that stop until the test lets them go on.
struct Block {
  const char* name;
  long at;
  long calls;
};
Block g_blocks[] = {{"sleep", 0, 0}, {"lcreat", 0, 0}};
std::string g_gate;
DWORD g_gateTimeoutMs = 100000;
const DWORD kGatePollMs = 20;
std::string g_gateTimeouts;  // the blocked calls whose gate was never opened
const int kGateTimedOut = 3;

std::string GatePath(const std::string& name) { return g_gate + "\\" + name; }

void Announce(const std::string& name) {
  HANDLE h = CreateFileA(GatePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

bool GateOpen(const std::string& name) {
  return GetFileAttributesA(GatePath(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void PassGate(const char* name) {
  Block* b = nullptr;
  for (Block& each : g_blocks)
    if (strcmp(each.name, name) == 0) b = &each;
  if (!b || g_gate.empty() || ++b->calls != b->at) return;
  Announce(std::string(name) + ".waiting");
  DWORD start = GetTickCount();
  while (!GateOpen(std::string(name) + ".go")) {
    if (GetTickCount() - start >= g_gateTimeoutMs) {
      g_gateTimeouts += g_gateTimeouts.empty() ? name : std::string(",") + name;
      return;
    }
    Sleep(kGatePollMs);
  }
}

long g_allocs, g_frees, g_tokensOpen, g_librariesLoaded, g_localFrees, g_filesCreated, g_filesClosed;
std::string g_tmp;
bool g_tmpSet, g_cwdTooLong, g_diskSet;
DWORD g_disk[3];
bool g_guardWaitCapped, g_guardWaited;
DWORD g_guardWaitCap, g_guardWaitAsked, g_guardWaitResult, g_guardWaitMs;

void* FakeAlloc(SIZE_T n) {
  if (Fails("alloc")) return nullptr;
  void* p = g_realApi.Alloc(n);
  if (p) ++g_allocs;
  return p;
}
void FakeFree(void* p) { ++g_frees; g_realApi.Free(p); }
HFILE WINAPI FakeLopen(LPCSTR path, int mode) {
  return Fails("lopen") ? HFILE_ERROR : g_realApi._lopen(path, mode);
}
UINT WINAPI FakeLread(HFILE f, LPVOID b, UINT n) {
  return Fails("lread") ? (UINT)HFILE_ERROR : g_realApi._lread(f, b, n);
}
HFILE WINAPI FakeLcreat(LPCSTR path, int attr) {
  PassGate("lcreat");
  if (Fails("lcreat")) return HFILE_ERROR;
  HFILE h = g_realApi._lcreat(path, attr);
  if (h != HFILE_ERROR) ++g_filesCreated;
  return h;
}
UINT WINAPI FakeLwrite(HFILE f, LPCCH b, UINT n) {
  // A short write, as on a disk that fills up: half of it lands.
  if (Fails("lwrite")) return g_realApi._lwrite(f, b, n / 2);
  return g_realApi._lwrite(f, b, n);
}
HFILE WINAPI FakeLclose(HFILE f) { ++g_filesClosed; return g_realApi._lclose(f); }
DWORD WINAPI FakeGetTempPath(DWORD n, LPSTR b) {
  if (!g_tmpSet) return g_realApi.GetTempPathA(n, b);
  if (g_tmp.size() >= n) return (DWORD)g_tmp.size() + 1;
  memcpy(b, g_tmp.c_str(), g_tmp.size() + 1);
  return (DWORD)g_tmp.size();
}
DWORD WINAPI FakeGetCwd(DWORD n, LPSTR b) {
  if (g_cwdTooLong) return 300;  // the buffer is left as it was
  return g_realApi.GetCurrentDirectoryA(n, b);
}
BOOL WINAPI FakeSetCwd(LPCSTR p) { return Fails("setcwd") ? FALSE : g_realApi.SetCurrentDirectoryA(p); }
BOOL WINAPI FakeDiskFree(LPCSTR root, LPDWORD spc, LPDWORD bps, LPDWORD fc, LPDWORD tc) {
  if (Fails("diskfree")) return FALSE;
  if (!g_diskSet) return g_realApi.GetDiskFreeSpaceA(root, spc, bps, fc, tc);
  *spc = g_disk[0]; *bps = g_disk[1]; *fc = g_disk[2]; *tc = g_disk[2];
  return TRUE;
}
HANDLE WINAPI FakeCreateMutex(LPSECURITY_ATTRIBUTES a, BOOL o, LPCSTR n) {
  return Fails("mutex") ? nullptr : g_realApi.CreateMutexA(a, o, n);
}
long g_guardWaits;
DWORD WINAPI FakeWaitForObject(HANDLE h, DWORD ms) {
  if (!g_gate.empty()) Announce("guard-wait-" + std::to_string(++g_guardWaits));
  g_guardWaited = true;
  g_guardWaitAsked = ms;
  DWORD wait = g_guardWaitCapped && ms > g_guardWaitCap ? g_guardWaitCap : ms;
  DWORD start = GetTickCount();
  g_guardWaitResult = g_realApi.WaitForSingleObject(h, wait);
  g_guardWaitMs = GetTickCount() - start;
  return g_guardWaitResult;
}
void WINAPI FakeSleep(DWORD ms) {
  PassGate("sleep");
  g_realApi.Sleep(ms);
}
// --race-create: another session takes the candidate between the test and the creation.
// --race-remove: another launcher's naming loop removes the fresh folder before its hold.
bool g_raceCreate, g_raceRemove;
std::string g_madeFolder;
const char kOtherEngine[] = "engine of a launcher in another session";
BOOL WINAPI FakeCreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES sa) {
  if (g_raceCreate && strstr(path, zu::kWorkFolderStem)) {
    g_raceCreate = false;
    g_realApi.CreateDirectoryA(path, nullptr);
    std::string engine = std::string(path) + "\\" + zu::kEngineFileName;
    HFILE f = g_realApi._lcreat(engine.c_str(), 0);
    g_realApi._lwrite(f, kOtherEngine, sizeof kOtherEngine - 1);
    g_realApi._lclose(f);
  }
  BOOL made = g_realApi.CreateDirectoryA(path, sa);
  if (made && strstr(path, zu::kWorkFolderStem)) g_madeFolder = path;
  return made;
}
HANDLE WINAPI FakeCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD how, DWORD flags, HANDLE model) {
  if (g_raceRemove && g_madeFolder == path) {
    g_raceRemove = false;
    g_realApi.RemoveDirectoryA(path);
  }
  if (Fails("holdfolder")) return INVALID_HANDLE_VALUE;
  return g_realApi.CreateFileA(path, access, share, sa, how, flags, model);
}
BOOL WINAPI FakeOpenToken(HANDLE p, DWORD a, PHANDLE t) {
  if (Fails("token")) return FALSE;
  BOOL ok = g_realApi.OpenProcessToken(p, a, t);
  if (ok) ++g_tokensOpen;
  return ok;
}
BOOL WINAPI FakeCloseHandle(HANDLE h) { return g_realApi.CloseHandle(h); }
BOOL WINAPI FakeTokenInfo(HANDLE t, TOKEN_INFORMATION_CLASS c, LPVOID b, DWORD n, PDWORD r) {
  return Fails("tokeninfo") ? FALSE : g_realApi.GetTokenInformation(t, c, b, n, r);
}
HMODULE WINAPI FakeLoadLibrary(LPCSTR n) {
  if (Fails("loadlib")) return nullptr;
  HMODULE m = g_realApi.LoadLibraryA(n);
  if (m) ++g_librariesLoaded;
  return m;
}
BOOL WINAPI FakeFreeLibrary(HMODULE m) { --g_librariesLoaded; return g_realApi.FreeLibrary(m); }
BOOL WINAPI ConvertFails(PSID, LPSTR*) { return FALSE; }
BOOL WINAPI ConvertGivesNull(PSID, LPSTR* t) { *t = nullptr; return TRUE; }
FARPROC WINAPI FakeGetProc(HMODULE m, LPCSTR name) {
  if (Fails("getproc")) return nullptr;
  if (FindFault("convert")->at) return (FARPROC)(void*)ConvertFails;
  if (FindFault("convertnull")->at) return (FARPROC)(void*)ConvertGivesNull;
  return g_realApi.GetProcAddress(m, name);
}
HLOCAL WINAPI FakeLocalFree(HLOCAL h) { ++g_localFrees; return g_realApi.LocalFree(h); }
bool g_settle;
const DWORD kSettleMs = 30000;
BOOL WINAPI FakeShell(SHELLEXECUTEINFOA* s) {
  if (Fails("shell")) return FALSE;
  BOOL ok = g_realApi.ShellExecuteExA(s);
  if (ok && g_settle && s->hProcess) WaitForSingleObject(s->hProcess, kSettleMs);
  return ok;
}
DWORD WINAPI FakeMsgWait(DWORD n, const HANDLE* h, BOOL all, DWORD ms, DWORD mask) {
  return Fails("wait") ? WAIT_FAILED : g_realApi.MsgWaitForMultipleObjects(n, h, all, ms, mask);
}
BOOL WINAPI FakeExitCode(HANDLE p, LPDWORD c) { return Fails("exitcode") ? FALSE : g_realApi.GetExitCodeProcess(p, c); }
DWORD WINAPI FakeModulePath(HMODULE m, LPSTR b, DWORD n) {
  if (!Fails("modulepath")) return g_realApi.GetModuleFileNameA(m, b, n);
  // A path query that cuts the path: n characters, no terminator, as older systems do.
  memset(b, 'x', n);
  return n;
}

void InstallFakes() {
  g_api.Alloc = FakeAlloc;
  g_api.Free = FakeFree;
  g_api._lopen = FakeLopen;
  g_api._lread = FakeLread;
  g_api._lcreat = FakeLcreat;
  g_api._lwrite = FakeLwrite;
  g_api._lclose = FakeLclose;
  g_api.GetTempPathA = FakeGetTempPath;
  g_api.GetCurrentDirectoryA = FakeGetCwd;
  g_api.SetCurrentDirectoryA = FakeSetCwd;
  g_api.GetDiskFreeSpaceA = FakeDiskFree;
  g_api.CreateMutexA = FakeCreateMutex;
  g_api.Sleep = FakeSleep;
  g_api.CreateDirectoryA = FakeCreateDirectory;
  g_api.CreateFileA = FakeCreateFile;
  g_api.WaitForSingleObject = FakeWaitForObject;
  g_api.OpenProcessToken = FakeOpenToken;
  g_api.CloseHandle = FakeCloseHandle;
  g_api.GetTokenInformation = FakeTokenInfo;
  g_api.LoadLibraryA = FakeLoadLibrary;
  g_api.FreeLibrary = FakeFreeLibrary;
  g_api.GetProcAddress = FakeGetProc;
  g_api.LocalFree = FakeLocalFree;
  g_api.ShellExecuteExA = FakeShell;
  g_api.MsgWaitForMultipleObjects = FakeMsgWait;
  g_api.GetExitCodeProcess = FakeExitCode;
  g_api.GetModuleFileNameA = FakeModulePath;
}

// The guard as another launcher finds it: free when a thread that never took it can
// take it at once (ownership belongs to threads, so this thread's own hold would hide).
DWORD WINAPI TryGuard(LPVOID) {
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, zu::kFolderGuardName);
  if (!m) return 1;  // no launcher holds a handle on it any more
  DWORD w = WaitForSingleObject(m, 0);
  bool taken = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
  if (taken) ReleaseMutex(m);
  CloseHandle(m);
  return taken;
}

bool GuardFree() {
  HANDLE t = CreateThread(nullptr, 0, TryGuard, nullptr, 0, nullptr);
  DWORD free = 0;
  WaitForSingleObject(t, INFINITE);
  GetExitCodeThread(t, &free);
  CloseHandle(t);
  return free != 0;
}

std::string Hex(const char* s) {
  std::string h;
  char b[3];
  for (; *s; ++s) {
    snprintf(b, sizeof b, "%02x", (unsigned char)*s);
    h += b;
  }
  return h;
}

bool Option(const char* arg, const char* name, const char** value) {
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0) return false;
  *value = arg + n;
  return true;
}

std::string Cwd() {
  char b[MAX_PATH] = {0};
  g_realApi.GetCurrentDirectoryA(sizeof b, b);
  return b;
}

int RunStep(CSetupExtractor& x, const char* step, std::string* chainPath) {
  const char* v;
  if (strcmp(step, "find") == 0) return x.FindDataSegment();
  if (strcmp(step, "prepare") == 0) return x.PrepareTempFolder();
  if (strcmp(step, "extract") == 0) return x.ExtractSetupEngine();
  if (strcmp(step, "run") == 0) return x.RunSetupEngine();
  if (strcmp(step, "all") == 0) return x.Run();
  if (strcmp(step, "getmodule") == 0) { x.GetModulePath(); return 0; }
  if (Option(step, "chain=", &v)) {
    char path[MAX_PATH] = {0};
    strncpy(path, v, sizeof path - 1);
    BOOL ok = x.CreateFolderPath(path);
    *chainPath = path;
    return ok ? 0 : 1;
  }
  fprintf(stderr, "unknown step %s\n", step);
  exit(2);
}

} // namespace

int main(int argc, char** argv) {
  InstallFakes();
  CSetupExtractor x;
  memset(x.m_szCommandLine, 0, sizeof x.m_szCommandLine);
  memset(x.m_szError, 0, sizeof x.m_szError);
  strcpy(x.m_szModulePath, "");
  HANDLE heldGuard = nullptr;
  int first = 1;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    const char* a = argv[first];
    const char* v;
    if (Option(a, "--module=", &v)) strncpy(x.m_szModulePath, v, sizeof x.m_szModulePath - 1);
    else if (Option(a, "--temp-root=", &v)) strncpy(x.m_szTempRoot, v, sizeof x.m_szTempRoot - 1);
    else if (Option(a, "--tail=", &v)) strncpy(x.m_szCommandLine, v, sizeof x.m_szCommandLine - 1);
    else if (strcmp(a, "--wait") == 0) x.m_bWait = TRUE;
    else if (strcmp(a, "--debug") == 0) g_bDebug = 1;
    else if (Option(a, "--engine-path=", &v)) strncpy(x.m_szEnginePath, v, sizeof x.m_szEnginePath - 1);
    else if (Option(a, "--data-offset=", &v)) x.m_nDataOffset = _strtoui64(v, nullptr, 0);
    else if (Option(a, "--engine-size=", &v)) x.m_nEngineSize = _strtoui64(v, nullptr, 0);
    else if (Option(a, "--ctype=", &v)) x.m_nCompressionType = (unsigned char)atoi(v);
    else if (Option(a, "--total=", &v)) x.m_nTotalSize = _strtoui64(v, nullptr, 0);
    else if (Option(a, "--tmp=", &v)) { g_tmp = v; g_tmpSet = true; }
    else if (strcmp(a, "--cwd-too-long") == 0) g_cwdTooLong = true;
    else if (Option(a, "--disk=", &v)) {
      g_diskSet = sscanf(v, "%lu,%lu,%lu", &g_disk[0], &g_disk[1], &g_disk[2]) == 3;
    } else if (Option(a, "--fail=", &v)) {
      std::string name = v;
      long at = -1, until = -1;
      size_t p = name.find('@');
      if (p != std::string::npos) {
        const char* range = name.c_str() + p + 1;
        const char* dash = strchr(range, '-');
        at = until = atol(range);
        if (dash) until = atol(dash + 1);
        name.resize(p);
      }
      Fault* f = FindFault(name.c_str());
      if (!f) { fprintf(stderr, "unknown fault %s\n", name.c_str()); return 2; }
      f->at = at;
      f->until = until;
    } else if (Option(a, "--guard-wait-cap=", &v)) {
      g_guardWaitCap = strtoul(v, nullptr, 0);
      g_guardWaitCapped = true;
    } else if (Option(a, "--gate=", &v)) {
      g_gate = v;
    } else if (Option(a, "--gate-timeout=", &v)) {
      g_gateTimeoutMs = strtoul(v, nullptr, 0);
    } else if (Option(a, "--block=", &v)) {
      std::string name = v;
      size_t p = name.find('@');
      long at = p == std::string::npos ? 1 : atol(name.c_str() + p + 1);
      if (p != std::string::npos) name.resize(p);
      bool known = false;
      for (Block& b : g_blocks)
        if (name == b.name) { b.at = at; known = true; }
      if (!known) { fprintf(stderr, "unknown block %s\n", name.c_str()); return 2; }
    } else if (strcmp(a, "--race-create") == 0) {
      g_raceCreate = true;
    } else if (strcmp(a, "--race-remove") == 0) {
      g_raceRemove = true;
    } else if (strcmp(a, "--settle") == 0) {
      g_settle = true;
    } else if (strcmp(a, "--hold-guard") == 0) {
      heldGuard = CreateMutexA(nullptr, TRUE, zu::kFolderGuardName);
    } else { fprintf(stderr, "unknown option %s\n", a); return 2; }
  }

  std::string cwdBefore = Cwd(), chainPath;
  int result = 0;
  const char* last = "";
  for (int i = first; i < argc && result == 0; ++i) {
    last = argv[i];
    result = RunStep(x, argv[i], &chainPath);
  }
  if (heldGuard) {
    ReleaseMutex(heldGuard);
    CloseHandle(heldGuard);
  }
  bool guardFree = GuardFree();

  printf("step=%s\nresult=%d\nerror=%s\n", last, result, result ? x.m_szError : "");
  printf("wait=%d\nengine_ran=%d\nexit_code=%lu\n", x.m_bWait, x.m_bEngineRan, x.m_dwExitCode);
  printf("data_offset=%llu\nengine_size=%llu\ntotal=%llu\nctype=%u\n", x.m_nDataOffset,
         x.m_nEngineSize, x.m_nTotalSize, x.m_nCompressionType);
  printf("module_path=%s\nmodule_path_terminated=%d\n", x.m_szModulePath,
         memchr(x.m_szModulePath, 0, sizeof x.m_szModulePath) != nullptr);
  printf("engine_path=%s\ntemp_folder=%s\ntemp_root=%s\nchain_path=%s\n", x.m_szEnginePath,
         x.m_szTempFolder, x.m_szTempRoot, chainPath.c_str());
  printf("keep_temp_folder=%d\narchive_open=%d\nengine_handle_open=%d\nguard_held=%d\n",
         x.m_bKeepTempFolder, x.m_hArchive != HFILE_ERROR, x.m_hEngine != HFILE_ERROR,
         x.m_hFolderGuard != nullptr);
  printf("guard_free=%d\nengine_hold_open=%d\nfolder_hold_open=%d\n", guardFree,
         x.m_hEngineHold != HFILE_ERROR, x.m_hFolderHold != INVALID_HANDLE_VALUE);
  printf("cwd_before=%s\ncwd_after=%s\n", cwdBefore.c_str(), Cwd().c_str());
  printf("commandline_hex=%s\n", Hex(x.m_szCommandLine).c_str());
  printf("alloc_balance=%ld\nlibrary_balance=%ld\nfiles_created=%ld\nfiles_closed=%ld\n",
         g_allocs - g_frees, g_librariesLoaded, g_filesCreated, g_filesClosed);
  printf("tokens_opened=%ld\nlocal_frees=%ld\n", g_tokensOpen, g_localFrees);
  if (g_guardWaited)
    printf("guard_wait_timeout=%lu\nguard_wait_result=%lu\nguard_wait_ms=%lu\n", g_guardWaitAsked,
           g_guardWaitResult, g_guardWaitMs);
  for (const Fault& f : g_faults)
    if (f.calls) printf("calls_%s=%ld\n", f.name, f.calls);
  printf("gate_timeouts=%s\n", g_gateTimeouts.c_str());
  fflush(stdout);
  return g_gateTimeouts.empty() ? 0 : kGateTimedOut;
}
