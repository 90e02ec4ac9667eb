// The engine's start and wait in the launcher's own process: the start record, the
// debug box before the start, the wait loop that drains the queue and lets only
// paint and mouse-move through, and the exit-code rules.
#include <windows.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include "platform.h"
#include "setup_extractor.h"

namespace {

const char kEnginePath[] = "C:\\work\\_zu_kp_temp_3\\zusetup.exe";
const char kOwnPath[] = "C:\\dl\\setup.exe";
const DWORD kWakeMask = 0xFF;

// ---- a window of the test's own, counting what reaches it -------------------------

std::map<UINT, int> g_received;
volatile LONG g_paints;  // read by the posting thread too

LRESULT CALLBACK CountingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ++g_received[m];
  if (m == WM_PAINT) {
    InterlockedIncrement(&g_paints);
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);  // validates, or the paint would come back for ever
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

HWND MakeWindow() {
  static ATOM cls;
  if (!cls) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZuWaitTestWindow";
    cls = RegisterClassA(&wc);
  }
  // A message-only window: it needs no display, and posted input reaches it alike.
  HWND w = CreateWindowExA(0, "ZuWaitTestWindow", "zu wait test", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
  return w;
}

// Removes whatever the test left in the thread's queue.
void EmptyQueue() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

bool QueueEmpty() {
  MSG m;
  return !PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
}

// ---- the table entries stood in for ------------------------------------------------

struct Record {
  long starts, boxes, waits, translates, dispatches, exitReads, closes;
  std::vector<std::string> order;       // "box", "start", "wait", "exit", "close"
  SHELLEXECUTEINFOA start;
  std::string startFile, startParameters, startVerb;
  std::string boxText, boxCaption;
  UINT boxStyle;
  HWND boxOwner;
  HANDLE process;                       // what the fake start hands out
  bool startFails;
  DWORD exitCode;
  bool exitReadFails;
  std::vector<DWORD> waitResults;       // scripted results; empty: the real wait
  std::vector<bool> queueEmptyAtWait;   // seen at each wait after the first
  DWORD waitCount, waitMs, waitMask;
  BOOL waitAll;
  HANDLE waitHandle;
  void (*atWait)(long call);            // posts the input of this call
  std::vector<UINT> translated, dispatched;
  std::vector<UINT> removed;            // every message the loop took from the queue
  long quitTakenAtWait;                 // the wait call after which WM_QUIT was taken
};
Record r;

int WINAPI FakeBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  ++r.boxes;
  r.order.push_back("box");
  r.boxOwner = owner;
  r.boxText = text;
  r.boxCaption = caption;
  r.boxStyle = style;
  return IDOK;
}
BOOL WINAPI FakeStart(SHELLEXECUTEINFOA* info) {
  ++r.starts;
  r.order.push_back("start");
  r.start = *info;
  r.startFile = info->lpFile ? info->lpFile : "<null>";
  r.startParameters = info->lpParameters ? info->lpParameters : "<null>";
  r.startVerb = info->lpVerb ? info->lpVerb : "<null>";
  if (r.startFails) return FALSE;
  info->hProcess = r.process;
  return TRUE;
}
BOOL WINAPI RealStart(SHELLEXECUTEINFOA* info) {
  ++r.starts;
  BOOL ok = g_realApi.ShellExecuteExA(info);
  r.process = info->hProcess;
  return ok;
}
DWORD WINAPI FakeWait(DWORD n, const HANDLE* h, BOOL all, DWORD ms, DWORD mask) {
  ++r.waits;
  r.order.push_back("wait");
  r.waitCount = n;
  r.waitHandle = h ? h[0] : nullptr;
  r.waitAll = all;
  r.waitMs = ms;
  r.waitMask = mask;
  if (r.waits > 1 && !r.waitResults.empty()) r.queueEmptyAtWait.push_back(QueueEmpty());
  if (r.atWait) r.atWait(r.waits);
  if (r.waitResults.empty()) return g_realApi.MsgWaitForMultipleObjects(n, h, all, ms, mask);
  // Past the script: report the end, so that a loop that would spin stops and is seen.
  if ((size_t)r.waits > r.waitResults.size()) return WAIT_OBJECT_0;
  return r.waitResults[r.waits - 1];
}
BOOL WINAPI CountPeek(LPMSG m, HWND w, UINT from, UINT to, UINT flags) {
  BOOL got = g_realApi.PeekMessageA(m, w, from, to, flags);
  if (got > 0 && (flags & PM_REMOVE)) {
    r.removed.push_back(m->message);
    if (m->message == WM_QUIT) r.quitTakenAtWait = r.waits;
  }
  return got;
}
BOOL WINAPI CountTranslate(const MSG* m) {
  ++r.translates;
  r.translated.push_back(m->message);
  return g_realApi.TranslateMessage(m);
}
LRESULT WINAPI CountDispatch(const MSG* m) {
  ++r.dispatches;
  r.dispatched.push_back(m->message);
  return g_realApi.DispatchMessageA(m);
}
BOOL WINAPI FakeExitCode(HANDLE p, LPDWORD code) {
  ++r.exitReads;
  r.order.push_back("exit");
  if (r.exitReadFails) return FALSE;
  if (r.process && p != r.process) return FALSE;
  *code = r.exitCode;
  return TRUE;
}
BOOL WINAPI RealExitCode(HANDLE p, LPDWORD code) {
  ++r.exitReads;
  return g_realApi.GetExitCodeProcess(p, code);
}
BOOL WINAPI CountClose(HANDLE h) {
  if (h && h == r.process) {
    ++r.closes;
    r.order.push_back("close");
  }
  return g_realApi.CloseHandle(h);
}

class RunEngine : public ::testing::Test {
protected:
  void SetUp() override {
    r = Record();
    g_received.clear();
    g_bDebug = 0;
    g_api.MessageBoxA = FakeBox;
    g_api.ShellExecuteExA = FakeStart;
    g_api.MsgWaitForMultipleObjects = FakeWait;
    g_api.PeekMessageA = CountPeek;
    g_api.TranslateMessage = CountTranslate;
    g_api.DispatchMessageA = CountDispatch;
    g_api.GetExitCodeProcess = FakeExitCode;
    g_api.CloseHandle = CountClose;
    // A real handle for the fake start, so that its close can be seen.
    r.process = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EmptyQueue();
  }
  void TearDown() override {
    g_api = g_realApi;
    g_bDebug = 0;
    EmptyQueue();
  }

  void Fill(CSetupExtractor& x, const char* tail, BOOL wait) {
    memset(x.m_szCommandLine, 0, sizeof x.m_szCommandLine);
    strcpy(x.m_szCommandLine, tail);
    strcpy(x.m_szModulePath, kOwnPath);
    strcpy(x.m_szEnginePath, kEnginePath);
    x.m_nDataOffset = 1000;
    x.m_nEngineSize = 24;
    x.m_nCompressionType = 200;
    x.m_nTotalSize = 4294967296ull;
    x.m_bWait = wait;
  }
};

TEST_F(RunEngine, StartRecordAsTheShellExpectsIt) {
  CSetupExtractor x;
  Fill(x, "a \"b c\" ", TRUE);
  r.waitResults = {WAIT_OBJECT_0};
  EXPECT_EQ(x.RunSetupEngine(), 0);
  ASSERT_EQ(r.starts, 1);
  const SHELLEXECUTEINFOA& s = r.start;
  EXPECT_EQ(s.cbSize, sizeof(SHELLEXECUTEINFOA));
  EXPECT_EQ(s.fMask, (ULONG)SEE_MASK_NOCLOSEPROCESS);
  EXPECT_EQ(s.hwnd, nullptr);
  EXPECT_EQ(r.startVerb, "open");
  EXPECT_EQ(r.startFile, kEnginePath);
  EXPECT_EQ(s.lpParameters, x.m_szCommandLine);
  EXPECT_EQ(s.lpDirectory, nullptr);
  EXPECT_EQ(s.nShow, SW_SHOWNORMAL);
  EXPECT_EQ(s.lpIDList, nullptr);
  EXPECT_EQ(s.lpClass, nullptr);
  EXPECT_EQ(s.hkeyClass, nullptr);
  EXPECT_EQ(s.dwHotKey, 0u);
  EXPECT_EQ(s.hIcon, nullptr);
  EXPECT_EQ(s.hProcess, nullptr);  // filled by the shell, not by the launcher
  EXPECT_EQ(s.hInstApp, nullptr);
  EXPECT_EQ(r.startParameters.rfind("a \"b c\"  __ZUAOFF:1024 \"__ZUAFN:C:\\dl\\setup.exe\" "
                                    "\"__ZUCT:200\" \"__ZUTSS:4294967296\"",
                                    0),
            0u)
      << r.startParameters;
  EXPECT_EQ(r.boxes, 0);  // no debug box without the switch
}

TEST_F(RunEngine, DebugBoxShowsTheWholeCommandLineBeforeTheStart) {
  g_bDebug = 1;
  CSetupExtractor x;
  Fill(x, "", TRUE);
  r.waitResults = {WAIT_OBJECT_0};
  EXPECT_EQ(x.RunSetupEngine(), 0);
  ASSERT_EQ(r.boxes, 1);
  EXPECT_EQ(r.boxOwner, nullptr);
  EXPECT_EQ(r.boxText, x.m_szCommandLine);
  EXPECT_EQ(r.boxText, r.startParameters);
  EXPECT_EQ(r.boxCaption, kEnginePath);
  EXPECT_EQ(r.boxStyle, 0u);
  std::vector<std::string> order = {"box", "start", "wait", "exit", "close"};
  EXPECT_EQ(r.order, order);
}

TEST_F(RunEngine, FailedStartGives55AndNothingElse) {
  r.startFails = true;
  for (BOOL wait : {FALSE, TRUE}) {
    SCOPED_TRACE(wait);
    r.order.clear();
    CSetupExtractor x;
    Fill(x, "", wait);
    EXPECT_EQ(x.RunSetupEngine(), 55);
    EXPECT_STREQ(x.m_szError, "Could not start the setup");
    EXPECT_FALSE(x.m_bEngineRan);
    EXPECT_EQ(x.m_dwExitCode, 0u);
    std::vector<std::string> order = {"start"};  // no wait, no exit code, nothing to close
    EXPECT_EQ(r.order, order);
  }
}

TEST_F(RunEngine, ExitCodeRules) {
  struct Case {
    const char* name;
    BOOL wait;
    DWORD waitResult;  // when waiting
    DWORD exitCode;
    bool readFails;
    int result;
  } cases[] = {
      {"waited, 0", TRUE, WAIT_OBJECT_0, 0, false, 0},
      {"waited, 3", TRUE, WAIT_OBJECT_0, 3, false, 3},
      {"waited, 52 passes through", TRUE, WAIT_OBJECT_0, 52, false, 52},
      {"waited, 259 passes through", TRUE, WAIT_OBJECT_0, STILL_ACTIVE, false, 259},
      {"waited, large code", TRUE, WAIT_OBJECT_0, 0xC0000005, false, (int)0xC0000005},
      {"wait failed while it runs", TRUE, WAIT_FAILED, STILL_ACTIVE, false, 259},
      {"waited, exit code unreadable", TRUE, WAIT_OBJECT_0, 9, true, 0},
      {"not waited, still running", FALSE, 0, STILL_ACTIVE, false, 0},
      {"not waited, already ended with 3", FALSE, 0, 3, false, 3},
      {"not waited, already ended with 55", FALSE, 0, 55, false, 55},
      {"not waited, exit code unreadable", FALSE, 0, 9, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE process = r.process;
    r = Record();
    r.process = process;
    r.waitResults = {c.waitResult};
    r.exitCode = c.exitCode;
    r.exitReadFails = c.readFails;
    CSetupExtractor x;
    Fill(x, "probe", c.wait);
    EXPECT_EQ(x.RunSetupEngine(), c.result);
    EXPECT_TRUE(x.m_bEngineRan);
    EXPECT_EQ(x.m_dwExitCode, c.readFails ? 0u : c.exitCode);
    EXPECT_EQ(r.waits, c.wait ? 1 : 0);
    EXPECT_EQ(r.exitReads, 1);
    EXPECT_EQ(r.closes, 1);
    process = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // the last one was closed
    r.process = process;
  }
}

TEST_F(RunEngine, WaitOnTheProcessAloneWithTheClassicWakeMask) {
  CSetupExtractor x;
  Fill(x, "", TRUE);
  r.waitResults = {WAIT_OBJECT_0};
  x.RunSetupEngine();
  EXPECT_EQ(r.waitCount, 1u);
  EXPECT_EQ(r.waitHandle, r.process);
  EXPECT_FALSE(r.waitAll);
  EXPECT_EQ(r.waitMs, INFINITE);
  EXPECT_EQ(r.waitMask, kWakeMask);
}

TEST_F(RunEngine, AnyWaitResultButInputEndsTheLoopAtOnce) {
  const DWORD results[] = {WAIT_OBJECT_0, WAIT_FAILED, WAIT_TIMEOUT, WAIT_ABANDONED_0, 2};
  for (DWORD w : results) {
    SCOPED_TRACE(w);
    HANDLE process = r.process;
    r = Record();
    r.process = process;
    r.waitResults = {w};
    r.exitCode = 5;
    CSetupExtractor x;
    Fill(x, "", TRUE);
    EXPECT_EQ(x.RunSetupEngine(), 5);
    EXPECT_EQ(r.waits, 1);  // never a second call, never a spin
    r.process = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
}

// ---- the wait loop's message handling, scripted --------------------------------------

HWND g_window;

void PostInput(long call) {
  if (call == 1) {
    PostQuitMessage(0);
    PostMessageA(g_window, WM_KEYDOWN, 'A', 0);
    PostMessageA(g_window, WM_CHAR, 'a', 0);
    PostMessageA(g_window, WM_TIMER, 1, 0);
    PostMessageA(g_window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    PostMessageA(g_window, WM_LBUTTONDOWN, 0, 0);
    PostMessageA(g_window, WM_USER + 1, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0);
  } else if (call == 2) {
    PostMessageA(g_window, WM_PAINT, 0, 0);
    PostMessageA(g_window, WM_MOUSEMOVE, 0, MAKELPARAM(6, 6));
    PostQuitMessage(1);
  }
}

TEST_F(RunEngine, DrainedQueuePassesOnlyPaintAndMouseMove) {
  g_window = MakeWindow();
  ASSERT_NE(g_window, nullptr);
  EmptyQueue();
  g_received.clear();
  r.waitResults = {WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 1, WAIT_OBJECT_0};
  r.atWait = PostInput;
  r.exitCode = 8;
  CSetupExtractor x;
  Fill(x, "", TRUE);
  EXPECT_EQ(x.RunSetupEngine(), 8);
  EXPECT_EQ(r.waits, 3);  // WM_QUIT ended nothing
  EXPECT_EQ(std::count(r.removed.begin(), r.removed.end(), (UINT)WM_QUIT), 2);
  std::vector<bool> drained = {true, true};
  EXPECT_EQ(r.queueEmptyAtWait, drained);
  std::vector<UINT> passed = {WM_MOUSEMOVE, WM_PAINT, WM_MOUSEMOVE};
  EXPECT_EQ(r.translated, passed);
  EXPECT_EQ(r.dispatched, passed);
  EXPECT_EQ(g_received[WM_MOUSEMOVE], 2);
  EXPECT_EQ(g_received[WM_PAINT], 1);
  for (UINT dropped : {(UINT)WM_KEYDOWN, (UINT)WM_CHAR, (UINT)WM_TIMER, (UINT)WM_LBUTTONDOWN,
                       (UINT)(WM_USER + 1)})
    EXPECT_EQ(g_received[dropped], 0) << dropped;
  DestroyWindow(g_window);
}

// ---- the wait loop on a real process, with input arriving from another thread --------

struct Poster {
  DWORD thread;
  HWND window;
  HANDLE release;  // the child ends when this is set
  bool paintSeen;
};

DWORD WINAPI PostWhileWaiting(void* p) {
  Poster* q = (Poster*)p;
  // Wait until the launcher's thread is inside its wait.
  for (int i = 0; i < 1000 && *(volatile long*)&r.waits == 0; ++i) Sleep(10);
  PostThreadMessageA(q->thread, WM_QUIT, 0, 0);
  PostMessageA(q->window, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageA(q->window, WM_TIMER, 7, 0);
  PostMessageA(q->window, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  PostMessageA(q->window, WM_PAINT, 0, 0);
  // Paint is the last thing posted: once it has arrived, everything before it was taken.
  for (int i = 0; i < 1000 && g_paints == 0; ++i) Sleep(10);
  q->paintSeen = g_paints > 0;
  Sleep(100);  // the launcher is waiting again, a WM_QUIT behind it
  SetEvent(q->release);
  return 0;
}

std::string ChildPath() {
  char own[MAX_PATH];
  GetModuleFileNameA(nullptr, own, sizeof own);
  std::string path = own;
  return path.substr(0, path.find_last_of('\\') + 1) + "wait_child.exe";
}

TEST_F(RunEngine, RealWaitEndsWithTheProcessNotWithQuit) {
  g_api.ShellExecuteExA = RealStart;
  g_api.GetExitCodeProcess = RealExitCode;
  CloseHandle(r.process);
  r.process = nullptr;
  g_window = MakeWindow();
  ASSERT_NE(g_window, nullptr);
  EmptyQueue();
  g_received.clear();
  g_paints = 0;

  std::string event = "zu_wait_test_" + std::to_string(GetCurrentProcessId());
  Poster q = {GetCurrentThreadId(), g_window, CreateEventA(nullptr, TRUE, FALSE, event.c_str()), false};
  // A real timer as well: its messages keep coming and are all dropped.
  SetTimer(g_window, 1, 20, nullptr);
  HANDLE poster = CreateThread(nullptr, 0, PostWhileWaiting, &q, 0, nullptr);

  CSetupExtractor x;
  Fill(x, ("child:exit=7 child:event=" + event).c_str(), TRUE);
  strcpy(x.m_szEnginePath, ChildPath().c_str());
  DWORD started = GetTickCount();
  int result = x.RunSetupEngine();
  DWORD took = GetTickCount() - started;

  WaitForSingleObject(poster, 20000);
  CloseHandle(poster);
  KillTimer(g_window, 1);
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(x.m_bEngineRan);
  EXPECT_TRUE(q.paintSeen);
  // WM_QUIT was taken from the queue, and the loop waited again after it.
  ASSERT_GT(r.quitTakenAtWait, 0);
  EXPECT_GT(r.waits, r.quitTakenAtWait);
  for (UINT m : {(UINT)WM_KEYDOWN, (UINT)WM_TIMER, (UINT)WM_MOUSEMOVE, (UINT)WM_PAINT})
    EXPECT_NE(std::find(r.removed.begin(), r.removed.end(), m), r.removed.end()) << m;
  EXPECT_EQ(g_received[WM_MOUSEMOVE], 1);
  EXPECT_EQ(g_received[WM_PAINT], 1);
  EXPECT_EQ(g_received[WM_KEYDOWN], 0);
  EXPECT_EQ(g_received[WM_TIMER], 0);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));  // taken and dropped
  EXPECT_LT(took, 25000u);
  CloseHandle(q.release);
  DestroyWindow(g_window);
}

} // namespace
