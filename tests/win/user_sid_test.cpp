// The user's identifier on the engine's command line: the conversion looked up per
// call and its library always freed; every failure of the identifier step releases
// what it took, leaves the SID argument out and does not touch the run.
#include <windows.h>
#include <sddl.h>
#include <gtest/gtest.h>
#include <string>
#include "platform.h"
#include "setup_extractor.h"

namespace {

// The module path the driver would report; RunEngine puts it in m_szModulePath and kUpToTotal
// expects it quoted after __ZUAFN:.
const char kOwnPath[] = "C:\\some dir\\setup.exe";
// ConvertFake hands out this text, so a test can tell its SID argument from the real user's.
const char kFakeSid[] = "S-1-5-21-111-222-333-1001";
// FakeExitCode reports this value, and the tests expect RunSetupEngine to return it unchanged.
const DWORD kEngineExit = 17;

// Which fake refuses its call; kConvertZero and kConvertNull instead swap the looked-up conversion
// for ConvertZero or ConvertNull.
enum Fault { kNone, kToken, kAlloc, kTokenInfo, kLoadLib, kGetProc, kConvertZero, kConvertNull };

// Every fake records into this one record, and each test or case clears it with s = State(), so
// all counters start at zero and the handles start null.
struct State {
  Fault fault;
  long tokensOpened, tokensClosed, otherCloses, allocs, frees, loads, libFrees, lookups, converts,
      localFrees, starts;
  HANDLE token;
  HMODULE library;
  void* buffer;
  SIZE_T allocSize;
  LPSTR text;            // what the fake conversion handed out
  HLOCAL freedText;
  std::string loadedName, lookedUpName;
  TOKEN_INFORMATION_CLASS infoClass;
  DWORD infoLength, tokenAccess;
  HANDLE tokenProcess;
  bool fakeConvert;      // the conversion replaced by one that hands out kFakeSid
};
State s;

// The process and access are recorded before the fault check, so they can be checked even on a
// path that fails; the opened token is kept so FakeClose can tell its close apart.
BOOL WINAPI FakeOpenToken(HANDLE p, DWORD access, PHANDLE t) {
  s.tokenProcess = p;
  s.tokenAccess = access;
  if (s.fault == kToken) return FALSE;
  BOOL ok = g_realApi.OpenProcessToken(p, access, t);
  if (ok) {
    ++s.tokensOpened;
    s.token = *t;
  }
  return ok;
}
HANDLE g_fakeProcess;
// The engine's handle is tested first and counted as another close; a token close is counted only
// once a token was opened, so a null handle never counts as one.
BOOL WINAPI FakeClose(HANDLE h) {
  if (h == g_fakeProcess) ++s.otherCloses;
  else if (s.token && h == s.token) ++s.tokensClosed;
  else ++s.otherCloses;
  return g_realApi.CloseHandle(h);
}
// The size is recorded before the fault check; the buffer is kept so FakeFree counts only frees of
// this buffer.
void* FakeAlloc(SIZE_T n) {
  s.allocSize = n;
  if (s.fault == kAlloc) return nullptr;
  ++s.allocs;
  return s.buffer = g_realApi.Alloc(n);
}
void FakeFree(void* p) {
  if (p == s.buffer) ++s.frees;
  g_realApi.Free(p);
}
BOOL WINAPI FakeTokenInfo(HANDLE t, TOKEN_INFORMATION_CLASS c, LPVOID b, DWORD n, PDWORD r) {
  s.infoClass = c;
  s.infoLength = n;
  if (s.fault == kTokenInfo) return FALSE;
  return g_realApi.GetTokenInformation(t, c, b, n, r);
}
HMODULE WINAPI FakeLoadLibrary(LPCSTR name) {
  s.loadedName = name;
  if (s.fault == kLoadLib) return nullptr;
  ++s.loads;
  return s.library = g_realApi.LoadLibraryA(name);
}
// Only frees of the library that FakeLoadLibrary returned are counted.
BOOL WINAPI FakeFreeLibrary(HMODULE m) {
  if (m == s.library) ++s.libFrees;
  return g_realApi.FreeLibrary(m);
}
BOOL WINAPI ConvertZero(PSID, LPSTR*) { ++s.converts; return FALSE; }
BOOL WINAPI ConvertNull(PSID, LPSTR* t) { ++s.converts; *t = nullptr; return TRUE; }
// The text comes from LocalAlloc, so the LocalFree in the code under test is the matching release.
BOOL WINAPI ConvertFake(PSID, LPSTR* t) {
  ++s.converts;
  s.text = (LPSTR)LocalAlloc(LMEM_FIXED, sizeof kFakeSid);
  strcpy(s.text, kFakeSid);
  *t = s.text;
  return TRUE;
}
// Every lookup is counted by name, including a failing one, before any fault decides what is
// returned.
FARPROC WINAPI FakeGetProc(HMODULE m, LPCSTR name) {
  ++s.lookups;
  s.lookedUpName = name;
  if (s.fault == kGetProc) return nullptr;
  if (s.fault == kConvertZero) return (FARPROC)(void*)ConvertZero;
  if (s.fault == kConvertNull) return (FARPROC)(void*)ConvertNull;
  if (s.fakeConvert) return (FARPROC)(void*)ConvertFake;
  // The real function's own call cannot be counted, so it is counted here when it is handed out.
  ++s.converts;  // the real conversion is about to run
  return g_realApi.GetProcAddress(m, name);
}
HLOCAL WINAPI FakeLocalFree(HLOCAL h) {
  ++s.localFrees;
  s.freedText = h;
  return g_realApi.LocalFree(h);
}

// The engine's start, stood in for: a real handle to close, an exit code of our own.
BOOL WINAPI FakeStart(SHELLEXECUTEINFOA* info) {
  // An event stands in for the engine's process: a live handle that closes without error.
  ++s.starts;
  info->hProcess = g_fakeProcess;
  return TRUE;
}
BOOL WINAPI FakeExitCode(HANDLE, LPDWORD code) {
  *code = kEngineExit;
  return TRUE;
}

class UserSid : public ::testing::Test {
protected:
  // Only these entries are faked; every other call of the code under test goes to the real
  // platform.
  void SetUp() override {
    s = State();
    g_api.OpenProcessToken = FakeOpenToken;
    g_api.CloseHandle = FakeClose;
    g_api.Alloc = FakeAlloc;
    g_api.Free = FakeFree;
    g_api.GetTokenInformation = FakeTokenInfo;
    g_api.LoadLibraryA = FakeLoadLibrary;
    g_api.FreeLibrary = FakeFreeLibrary;
    g_api.GetProcAddress = FakeGetProc;
    g_api.LocalFree = FakeLocalFree;
    g_api.ShellExecuteExA = FakeStart;
    g_api.GetExitCodeProcess = FakeExitCode;
  }
  // Putting the real table back keeps one test's fakes out of the next.
  void TearDown() override { g_api = g_realApi; }

  // RunSetupEngine as the driver calls it after a good extraction, without a wait.
  int RunEngine(CSetupExtractor& x) {
    // Clearing the whole buffer first leaves no bytes from an earlier case past the tail.
    memset(x.m_szCommandLine, 0, sizeof x.m_szCommandLine);
    strcpy(x.m_szCommandLine, "/W tail");
    strcpy(x.m_szModulePath, kOwnPath);
    strcpy(x.m_szEnginePath, "C:\\t\\_zu_kp_temp_1\\zusetup.exe");
    x.m_nDataOffset = 40000;
    x.m_nEngineSize = 2000;
    x.m_nCompressionType = 2;
    x.m_nTotalSize = 123456;
    // Made before the token is opened, so that the two never share a handle value.
    g_fakeProcess = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    int result = x.RunSetupEngine();
    // The token is counted apart, so the process handle is the only other close RunSetupEngine may
    // make.
    EXPECT_EQ(s.otherCloses, 1);  // the engine's process handle
    return result;
  }
};

// The data offset here is the engine's end: 40000 plus the engine size 2000 gives 42000.
const char kUpToTotal[] =
    "/W tail __ZUAOFF:42000 \"__ZUAFN:C:\\some dir\\setup.exe\" \"__ZUCT:2\" \"__ZUTSS:123456\"";

// The expected text comes straight from the real platform, not from g_api, so the code under test
// cannot shape it.
std::string OwnSidText() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buffer[16384];
  DWORD n = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n));
  LPSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidA(((TOKEN_USER*)buffer)->User.Sid, &text));
  std::string result = text ? text : "";
  LocalFree(text);
  CloseHandle(token);
  return result;
}

// Both arguments are checked after the library is loaded: each case expects one load and one free,
// but no conversion at all, and the text left as it was.
TEST_F(UserSid, NullIdentifierOrTextAddressConvertsNothingAndFreesTheLibrary) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &admins));
  // A marker value, so a write of null through the text address would show.
  LPSTR const untouched = (LPSTR)"untouched";
  struct Case {
    const char* name;
    PSID sid;
    bool withText;
  } cases[] = {{"null identifier", nullptr, true}, {"null text address", admins, false},
               {"both null", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = State();
    CSetupExtractor x;
    LPSTR text = untouched;
    EXPECT_FALSE(x.SidToString(c.sid, c.withText ? &text : nullptr));
    EXPECT_EQ(text, untouched);
    EXPECT_EQ(s.loads, 1);
    EXPECT_EQ(s.libFrees, 1);
    EXPECT_EQ(s.converts, 0);
  }
  FreeSid(admins);
}

// Two calls on one object show that nothing is kept between calls.
TEST_F(UserSid, TextIsMadeAndOutlivesTheLibrary) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &admins));
  CSetupExtractor x;
  for (int call = 1; call <= 2; ++call) {
    LPSTR text = nullptr;
    EXPECT_TRUE(x.SidToString(admins, &text));
    // Loaded and freed on each call, looked up by name each time.
    EXPECT_EQ(s.loads, call);
    EXPECT_EQ(s.libFrees, call);
    EXPECT_EQ(s.lookups, call);
    EXPECT_EQ(s.loadedName, "Advapi32.dll");
    EXPECT_EQ(s.lookedUpName, "ConvertSidToStringSidA");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "S-1-5-32-544");  // read after the library was freed
    EXPECT_EQ(LocalFree(text), nullptr);
  }
  FreeSid(admins);
}

// Each case stops one step later, and the counts show that a library is freed only when it was
// loaded.
TEST_F(UserSid, MissingLibraryOrFunctionGivesNoText) {
  struct Case {
    Fault fault;
    long loads, libFrees, lookups;
  } cases[] = {{kLoadLib, 0, 0, 0}, {kGetProc, 1, 1, 1}, {kConvertZero, 1, 1, 1}};
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &admins));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    s = State();
    s.fault = c.fault;
    CSetupExtractor x;
    LPSTR text = nullptr;
    EXPECT_FALSE(x.SidToString(admins, &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(s.loads, c.loads);
    EXPECT_EQ(s.libFrees, c.libFrees);
    EXPECT_EQ(s.lookups, c.lookups);
  }
  FreeSid(admins);
}

// On every path the engine still starts and returns its own exit code, and the command line ends
// at the total size argument.
TEST_F(UserSid, EveryFailureReleasesAllAndOnlyDropsTheSidArgument) {
  struct Case {
    const char* name;
    Fault fault;
    // The fault's position fixes these: the buffer is taken after the token is opened, and the
    // library is loaded only once the token information was read.
    bool buffer, library;  // taken (and so to be released) on this path
  } cases[] = {
      {"token not opened", kToken, false, false},
      {"no token buffer", kAlloc, false, false},
      {"token information fails", kTokenInfo, true, false},
      {"library not loaded", kLoadLib, true, false},
      {"no conversion function", kGetProc, true, true},
      {"conversion gives 0", kConvertZero, true, true},
      {"conversion gives no text", kConvertNull, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = State();
    s.fault = c.fault;
    CSetupExtractor x;
    int result = RunEngine(x);
    EXPECT_EQ(result, (int)kEngineExit);
    EXPECT_TRUE(x.m_bEngineRan);
    EXPECT_EQ(s.starts, 1);
    EXPECT_STREQ(x.m_szCommandLine, kUpToTotal);
    EXPECT_EQ(s.tokensClosed, s.tokensOpened);
    EXPECT_EQ(s.tokensOpened, c.fault == kToken ? 0 : 1);
    EXPECT_EQ(s.allocs, c.buffer ? 1 : 0);
    EXPECT_EQ(s.frees, s.allocs);
    EXPECT_EQ(s.loads, c.library ? 1 : 0);
    EXPECT_EQ(s.libFrees, s.loads);
    EXPECT_EQ(s.localFrees, 0);  // no text was made, so none is released
  }
}

// With the conversion faked, the text is known and its release can be matched to it.
TEST_F(UserSid, StepAsksForTheTokenUserRecordOnce) {
  s.fakeConvert = true;
  CSetupExtractor x;
  EXPECT_EQ(RunEngine(x), (int)kEngineExit);
  EXPECT_EQ(s.tokenProcess, GetCurrentProcess());
  EXPECT_EQ(s.tokenAccess, (DWORD)TOKEN_QUERY);
  // The whole buffer's size is passed as the information length, so the two must match.
  EXPECT_EQ(s.allocSize, 16384u);
  EXPECT_EQ(s.infoClass, TokenUser);
  EXPECT_EQ(s.infoLength, 16384u);
  EXPECT_EQ(std::string(x.m_szCommandLine), std::string(kUpToTotal) + " \"__ZUSID:" + kFakeSid + "\"");
  // The text is released once, after it was appended; the rest as on every path.
  EXPECT_EQ(s.localFrees, 1);
  EXPECT_EQ(s.freedText, (HLOCAL)s.text);
  EXPECT_EQ(s.tokensClosed, 1);
  EXPECT_EQ(s.frees, 1);
  EXPECT_EQ(s.libFrees, 1);
}

TEST_F(UserSid, RealIdentifierIsTheLastArgument) {
  std::string sid = OwnSidText();
  // A prefix check: rfind from position 0 finds only a match at the start.
  ASSERT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
  CSetupExtractor x;
  EXPECT_EQ(RunEngine(x), (int)kEngineExit);
  EXPECT_EQ(std::string(x.m_szCommandLine), std::string(kUpToTotal) + " \"__ZUSID:" + sid + "\"");
  EXPECT_EQ(s.localFrees, 1);
  EXPECT_EQ(s.tokensClosed, 1);
  EXPECT_EQ(s.frees, 1);
  EXPECT_EQ(s.libFrees, 1);
}

} // namespace
