// The engine extraction on a real file: the engine copied whole with its lead-in
// restored, and every refusal (short file, huge size, unwritable file, short write)
// leaving no engine behind and releasing what it took.
#include <windows.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "platform.h"
#include "setup_extractor.h"

namespace {

// The lead-in as a payload builder writes it, stated here on its own: the first
// 64 bytes of the engine XORed with 0xA5.
const unsigned kLeadIn = 64;
const unsigned char kKey = 0xA5;
const unsigned kJunkBefore = 777;   // stands for the launcher image, marker and header
const char kArchive[] = "ARCHIVE-BYTES-THAT-MUST-STAY-BEHIND";

struct Calls {
  long allocs, frees, seeks, reads, creates, writes, closes;
  LONG seekOffset;
  int seekOrigin;
  UINT readCount, writeCount;
  bool shortWrite, failAlloc;
  // An engine without its memory: the buffer is a small stand-in, and the read and
  // the write touch nothing and give readResult and writeResult.
  bool standIn;
  UINT readResult, writeResult;
};
Calls g;
unsigned char g_standIn[4096];

void* CountAlloc(SIZE_T n) {
  if (g.failAlloc) return nullptr;
  ++g.allocs;
  return g.standIn ? g_standIn : g_realApi.Alloc(n);
}
void CountFree(void* p) {
  ++g.frees;
  if (p != g_standIn) g_realApi.Free(p);
}
LONG WINAPI CountSeek(HFILE f, LONG o, int from) {
  ++g.seeks;
  g.seekOffset = o;
  g.seekOrigin = from;
  return g_realApi._llseek(f, o, from);
}
UINT WINAPI CountRead(HFILE f, LPVOID b, UINT n) {
  ++g.reads;
  g.readCount = n;
  return g.standIn ? g.readResult : g_realApi._lread(f, b, n);
}
HFILE WINAPI CountCreate(LPCSTR p, int a) {
  ++g.creates;
  return g_realApi._lcreat(p, a);
}
UINT WINAPI CountWrite(HFILE f, LPCCH b, UINT n) {
  ++g.writes;
  g.writeCount = n;
  if (g.standIn) return g.writeResult;
  // A disk that fills up: only the first half lands.
  return g_realApi._lwrite(f, b, g.shortWrite ? n / 2 : n);
}
HFILE WINAPI CountClose(HFILE f) {
  ++g.closes;
  return g_realApi._lclose(f);
}

std::string Folder() {
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  return std::string(tmp) + "zu_extract_test_" + std::to_string(GetCurrentProcessId()) + "\\";
}

std::vector<unsigned char> Engine(size_t n) {
  std::vector<unsigned char> e(n);
  for (size_t i = 0; i < n; ++i) e[i] = (unsigned char)(i * 7 + 3);
  if (n > 0) e[0] = 'M';
  if (n > 1) e[1] = 'Z';
  return e;
}

std::vector<unsigned char> Scrambled(std::vector<unsigned char> e) {
  for (size_t i = 0; i < e.size() && i < kLeadIn; ++i) e[i] ^= kKey;
  return e;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

bool ReadFile(const std::string& path, std::vector<unsigned char>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  int c;
  while ((c = fgetc(f)) != EOF) bytes->push_back((unsigned char)c);
  fclose(f);
  return true;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether another program can open the file with this access and sharing.
bool Opens(const std::string& path, DWORD access, DWORD sharing) {
  HANDLE h = CreateFileA(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

class ExtractEngine : public ::testing::Test {
protected:
  void SetUp() override {
    g = Calls();
    g_api.Alloc = CountAlloc;
    g_api.Free = CountFree;
    g_api._llseek = CountSeek;
    g_api._lread = CountRead;
    g_api._lcreat = CountCreate;
    g_api._lwrite = CountWrite;
    g_api._lclose = CountClose;
    folder_ = Folder();
    CreateDirectoryA(folder_.c_str(), nullptr);
    launcher_ = folder_ + "launcher.bin";
    engine_ = folder_ + "zusetup.exe";
  }
  void TearDown() override {
    g_api = g_realApi;
    SetFileAttributesA(engine_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(engine_.c_str());
    DeleteFileA(launcher_.c_str());
    RemoveDirectoryA(folder_.c_str());
  }

  // A launcher file: junk, the scrambled engine (cut to `stored` bytes), the archive.
  void WriteLauncher(const std::vector<unsigned char>& engine, size_t stored, bool archive) {
    std::vector<unsigned char> f(kJunkBefore, 0x5A);
    std::vector<unsigned char> s = Scrambled(engine);
    f.insert(f.end(), s.begin(), s.begin() + (ptrdiff_t)std::min(stored, s.size()));
    if (archive) f.insert(f.end(), kArchive, kArchive + sizeof kArchive - 1);
    WriteFile(launcher_, f);
  }

  // Opens the launcher file into a fresh extractor set up as the earlier steps leave it.
  void Prepare(CSetupExtractor& x, unsigned long long offset, unsigned long long size) {
    x.m_hArchive = g_realApi._lopen(launcher_.c_str(), OF_READ | OF_SHARE_DENY_NONE);
    ASSERT_NE(x.m_hArchive, HFILE_ERROR);
    x.m_nDataOffset = offset;
    x.m_nEngineSize = size;
    strcpy(x.m_szEnginePath, engine_.c_str());
    x.m_szError[0] = 0;
  }

  std::string folder_, launcher_, engine_;
};

TEST_F(ExtractEngine, EngineFileHoldsExactlyTheUnscrambledEngine) {
  const size_t sizes[] = {0, 1, 63, 64, 65, 100000};
  for (size_t n : sizes) {
    SCOPED_TRACE("engine size " + std::to_string(n));
    g = Calls();
    std::vector<unsigned char> engine = Engine(n);
    WriteLauncher(engine, n, true);
    {
      CSetupExtractor x;
      Prepare(x, kJunkBefore, n);
      EXPECT_EQ(x.ExtractSetupEngine(), 0);
      std::vector<unsigned char> got;
      ASSERT_TRUE(ReadFile(engine_, &got));
      EXPECT_TRUE(got == engine) << "got " << got.size() << " bytes";
      // One seek to the engine, one read and one write of exactly its size.
      EXPECT_EQ(g.seeks, 1);
      EXPECT_EQ(g.seekOffset, (LONG)kJunkBefore);
      EXPECT_EQ(g.seekOrigin, FILE_BEGIN);
      EXPECT_EQ(g.reads, 1);
      EXPECT_EQ(g.readCount, n);
      EXPECT_EQ(g.writes, n ? 1 : 0);
      if (n) EXPECT_EQ(g.writeCount, n);
      EXPECT_EQ(g.allocs, n ? 1 : 0);
      EXPECT_EQ(g.frees, g.allocs);
      EXPECT_EQ(g.creates, 1);
      EXPECT_EQ(g.closes, 1);
      EXPECT_EQ(x.m_hEngine, HFILE_ERROR);
      EXPECT_EQ(x.m_nDataOffset, kJunkBefore);
      EXPECT_NE(x.m_hArchive, HFILE_ERROR);
      DWORD attributes = GetFileAttributesA(engine_.c_str());
      EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
      // The written file stays held until the start: readers as the image loader opens
      // it come through; no other launcher can write or delete it.
      EXPECT_TRUE(Opens(engine_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
      EXPECT_FALSE(Opens(engine_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
      EXPECT_FALSE(DeleteFileA(engine_.c_str()));
      EXPECT_TRUE(Exists(engine_));
    }
    // The object lets go of it at the latest when it ends.
    EXPECT_TRUE(DeleteFileA(engine_.c_str()));
  }
}

TEST_F(ExtractEngine, OnlyTheLowHalfOfTheDataOffsetIsSought) {
  std::vector<unsigned char> engine = Engine(200);
  WriteLauncher(engine, 200, true);
  CSetupExtractor x;
  Prepare(x, (1ull << 32) + kJunkBefore, 200);
  EXPECT_EQ(x.ExtractSetupEngine(), 0);
  EXPECT_EQ(g.seekOffset, (LONG)kJunkBefore);
  std::vector<unsigned char> got;
  ASSERT_TRUE(ReadFile(engine_, &got));
  EXPECT_TRUE(got == engine);
  EXPECT_EQ(x.m_nDataOffset, (1ull << 32) + kJunkBefore);
}

TEST_F(ExtractEngine, UnreadableEngineGives54AndNoFile) {
  struct Case {
    const char* name;
    unsigned long long size;  // the header's engine size
    size_t stored;            // engine bytes really in the file
    bool archive;
  } cases[] = {
      {"size of exactly 2^32", 1ull << 32, 64, true},
      {"2^32 + 100 with 100 bytes there", (1ull << 32) + 100, 100, true},
      {"2^32 + 100 with nothing behind", (1ull << 32) + 100, 100, false},
      {"file ends inside the engine", 5000, 4999, false},
      {"file ends right behind the header", 64, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Calls();
    WriteLauncher(Engine(c.stored), c.stored, c.archive);
    CSetupExtractor x;
    Prepare(x, kJunkBefore, c.size);
    EXPECT_EQ(x.ExtractSetupEngine(), 54);
    EXPECT_STREQ(x.m_szError, "Failed to read setup engine");
    EXPECT_FALSE(Exists(engine_));
    EXPECT_EQ(g.reads, 1);  // the read comes before the size's high half is looked at
    EXPECT_EQ(g.creates, 0);
    EXPECT_EQ(g.closes, 0);
    EXPECT_EQ(g.frees, g.allocs);
    EXPECT_EQ(x.m_hEngine, HFILE_ERROR);
    EXPECT_EQ(x.m_nDataOffset, kJunkBefore);
  }
}

TEST_F(ExtractEngine, FailedReadOrWriteIsNeverTakenForWhole) {
  // HFILE_ERROR is 0xFFFFFFFF, the very count of a 4 GiB - 1 engine: such an engine
  // can never be told from a failed read, and is refused.
  struct Case {
    const char* name;
    unsigned long long size;
    UINT read, write;
    int code;
    const char* message;
    long creates;
  } cases[] = {
      {"a 4 GiB - 1 engine whose read fails", 0xFFFFFFFFull, (UINT)HFILE_ERROR, 0, 54,
       "Failed to read setup engine", 0},
      {"the write fails", 100, 100, (UINT)HFILE_ERROR, 55, "Unable to write setup file", 1},
  };
  WriteLauncher(Engine(100), 100, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Calls();
    g.standIn = true;
    g.readResult = c.read;
    g.writeResult = c.write;
    {
      CSetupExtractor x;
      Prepare(x, kJunkBefore, c.size);
      EXPECT_EQ(x.ExtractSetupEngine(), c.code);
      EXPECT_STREQ(x.m_szError, c.message);
      EXPECT_EQ(g.readCount, (UINT)c.size);
      EXPECT_EQ(g.creates, c.creates);
      EXPECT_EQ(g.closes, c.creates);
      EXPECT_EQ(g.frees, g.allocs);
      EXPECT_EQ(x.m_hEngine, HFILE_ERROR);
    }
    // A damaged engine file is not held: the clean-up can delete it.
    if (c.creates) EXPECT_TRUE(DeleteFileA(engine_.c_str()));
    EXPECT_FALSE(Exists(engine_));
  }
}

std::string g_tempPath;
// A guard of the test's own: the real one is shared by every launcher that the
// end-to-end tests run in this prefix at the same time, and some of them check it.
HANDLE WINAPI PrivateGuard(LPSECURITY_ATTRIBUTES a, BOOL owned, LPCSTR) {
  return g_realApi.CreateMutexA(a, owned, nullptr);
}

DWORD WINAPI TestTempPath(DWORD n, LPSTR b) {
  if (g_tempPath.size() >= n) return (DWORD)g_tempPath.size() + 1;
  strcpy(b, g_tempPath.c_str());
  return (DWORD)g_tempPath.size();
}

// Whether RemoveDirectoryA takes an empty folder while another handle, opened with this
// access and read and write sharing, is open on it; the error when it is refused.
bool RemovedDespite(const std::string& folder, DWORD access, DWORD* error) {
  HANDLE h = CreateFileA(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  BOOL removed = RemoveDirectoryA(folder.c_str());
  *error = removed ? 0 : GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return removed;
}

TEST_F(ExtractEngine, FreshFolderIsHeldUntilItsEngineFileIs) {
  // What the hold relies on: a handle with read access and without delete sharing keeps
  // an empty folder; one with attribute access alone counts in no sharing check.
  std::string probe = folder_ + "probe";
  DWORD error = 0;
  ASSERT_TRUE(CreateDirectoryA(probe.c_str(), nullptr));
  EXPECT_FALSE(RemovedDespite(probe, GENERIC_READ, &error));
  EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(RemovedDespite(probe, FILE_READ_ATTRIBUTES, &error));

  g_tempPath = folder_;
  g_api.GetTempPathA = TestTempPath;
  g_api.CreateMutexA = PrivateGuard;
  WriteLauncher(Engine(500), 500, true);
  std::string work = folder_ + "_zu_kp_temp_0", engine = work + "\\zusetup.exe";
  {
    CSetupExtractor x;
    ASSERT_EQ(x.PrepareTempFolder(), 0);
    ASSERT_EQ(std::string(x.m_szEnginePath), engine);
    EXPECT_NE(x.m_hFolderHold, INVALID_HANDLE_VALUE);
    // Another launcher's naming loop cannot take the empty folder away.
    EXPECT_FALSE(RemoveDirectoryA(work.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(Exists(work));

    Prepare(x, kJunkBefore, 500);
    strcpy(x.m_szEnginePath, engine.c_str());
    EXPECT_EQ(x.ExtractSetupEngine(), 0);
    // The held engine file keeps the folder now; the folder's own hold is gone.
    EXPECT_EQ(x.m_hFolderHold, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileA(engine.c_str()));
    EXPECT_FALSE(RemoveDirectoryA(work.c_str()));
  }
  EXPECT_TRUE(DeleteFileA(engine.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(work.c_str()));
}

TEST_F(ExtractEngine, NoBufferGives54WithoutRead) {
  WriteLauncher(Engine(300), 300, true);
  CSetupExtractor x;
  Prepare(x, kJunkBefore, 300);
  g.failAlloc = true;
  EXPECT_EQ(x.ExtractSetupEngine(), 54);
  EXPECT_STREQ(x.m_szError, "Failed to read setup engine");
  EXPECT_EQ(g.reads, 0);
  EXPECT_EQ(g.frees, 0);
  EXPECT_FALSE(Exists(engine_));
}

TEST_F(ExtractEngine, ExistingEngineFileIsTruncatedAndOverwritten) {
  WriteFile(engine_, std::vector<unsigned char>(50000, 0xEE));
  std::vector<unsigned char> engine = Engine(65);
  WriteLauncher(engine, 65, true);
  std::vector<unsigned char> got;
  {
    CSetupExtractor x;
    Prepare(x, kJunkBefore, 65);
    EXPECT_EQ(x.ExtractSetupEngine(), 0);
    ASSERT_TRUE(ReadFile(engine_, &got));
    EXPECT_TRUE(got == engine) << got.size();
  }

  // An empty engine still empties the old file.
  WriteFile(engine_, std::vector<unsigned char>(1000, 0xEE));
  CSetupExtractor y;
  Prepare(y, kJunkBefore, 0);
  EXPECT_EQ(y.ExtractSetupEngine(), 0);
  ASSERT_TRUE(ReadFile(engine_, &got));
  EXPECT_EQ(got.size(), 0u);
}

// True when the platform refuses a writer on a read-only file (Wine run as root,
// for one, lets it through).
bool ReadOnlyIsRefused(const std::string& path) { return !Opens(path, GENERIC_WRITE, 0); }

// Set by the run as an unprivileged user (tests/win/CMakeLists.txt): there the platform
// must refuse the writer, so the read-only case is checked or fails, never passed over.
const bool kReadOnlyMustBeRefused = getenv("ZU_EXPECT_READONLY_REFUSED") != nullptr;

TEST_F(ExtractEngine, EngineFileThatCannotBeWrittenGives55AndStaysAsItWas) {
  enum Kind { kReadOnly, kInUse, kFolder };
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {{"read-only file", kReadOnly}, {"file held open without sharing", kInUse},
               {"folder of that name", kFolder}};
  std::vector<unsigned char> old(1234, 0xEE);
  WriteLauncher(Engine(4096), 4096, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Calls();
    HANDLE held = INVALID_HANDLE_VALUE;
    bool refused = false;
    if (c.kind == kFolder) {
      ASSERT_TRUE(CreateDirectoryA(engine_.c_str(), nullptr));
    } else {
      WriteFile(engine_, old);
    }
    if (c.kind == kReadOnly) {
      ASSERT_TRUE(SetFileAttributesA(engine_.c_str(), FILE_ATTRIBUTE_READONLY));
      refused = ReadOnlyIsRefused(engine_);
      if (kReadOnlyMustBeRefused) {
        EXPECT_TRUE(refused) << "a writer got through a read-only file";
      } else if (!refused) {
        printf("[   NOTE   ] %s: this platform lets a writer through; case not checked\n", c.name);
        SetFileAttributesA(engine_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(engine_.c_str());
        continue;
      }
    }
    if (c.kind == kInUse) {
      held = CreateFileA(engine_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    CSetupExtractor x;
    Prepare(x, kJunkBefore, 4096);
    EXPECT_EQ(x.ExtractSetupEngine(), 55);
    EXPECT_STREQ(x.m_szError, "Unable to open setup file");
    EXPECT_EQ(g.creates, 1);
    EXPECT_EQ(g.writes, 0);
    EXPECT_EQ(g.closes, 0);
    EXPECT_EQ(g.allocs, 1);
    EXPECT_EQ(g.frees, 1);
    EXPECT_EQ(x.m_hEngine, HFILE_ERROR);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (c.kind == kFolder) {
      EXPECT_TRUE(RemoveDirectoryA(engine_.c_str()));
    } else {
      std::vector<unsigned char> got;
      ASSERT_TRUE(ReadFile(engine_, &got));
      EXPECT_TRUE(got == old);
      SetFileAttributesA(engine_.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(engine_.c_str());
    }
    if (refused) printf("[   NOTE   ] %s: the writer was refused; case checked\n", c.name);
  }
}

TEST_F(ExtractEngine, FolderThatCannotHoldTheFileGives55) {
  WriteLauncher(Engine(10), 10, true);
  CSetupExtractor x;
  Prepare(x, kJunkBefore, 10);
  strcpy(x.m_szEnginePath, (folder_ + "no such folder\\zusetup.exe").c_str());
  EXPECT_EQ(x.ExtractSetupEngine(), 55);
  EXPECT_STREQ(x.m_szError, "Unable to open setup file");
  EXPECT_EQ(g.closes, 0);
  EXPECT_EQ(g.frees, g.allocs);
}

TEST_F(ExtractEngine, ShortWriteGives55AndClosesTheFile) {
  WriteLauncher(Engine(10000), 10000, true);
  CSetupExtractor x;
  Prepare(x, kJunkBefore, 10000);
  g.shortWrite = true;
  EXPECT_EQ(x.ExtractSetupEngine(), 55);
  EXPECT_STREQ(x.m_szError, "Unable to write setup file");
  EXPECT_EQ(g.writes, 1);
  EXPECT_EQ(g.closes, 1);
  EXPECT_EQ(g.frees, g.allocs);
  EXPECT_EQ(x.m_hEngine, HFILE_ERROR);
  // The file is closed: the clean-up can delete it.
  EXPECT_TRUE(DeleteFileA(engine_.c_str()));
}

} // namespace
