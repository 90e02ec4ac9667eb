/*
 * Tests zu::BuildEngineCommandLine, which appends a keyword block to the tail already in a
 * 2048-byte buffer and reports whether the tail was kept. Each expected string is built
 * independently by Keywords. The cases cover the archive offset wrapping at 2^32, the compression
 * type printed as an unsigned value, a tail left out whole when it lacks room, and an identifier
 * dropped when it cannot fit.
 */
#include <gtest/gtest.h>
#include <string>
#include "command_line.h"

namespace {

// The expectation, built the plain way from the wire format.
std::string Keywords(unsigned long long offset, const std::string& path, int ctype,
                     unsigned long long total, const char* sid) {
  // The printed offset is the low 32 bits of data offset plus size: 10528018 + 0xFFFFFFFF =
  // 4305495313, which prints as 10528017.
  std::string s = "__ZUAOFF:" + std::to_string(offset & 0xFFFFFFFFull) + " \"__ZUAFN:" + path +
                  "\" \"__ZUCT:" + std::to_string(ctype) + "\" \"__ZUTSS:" + std::to_string(total) + "\"";
  if (sid) s += std::string(" \"__ZUSID:") + sid + "\"";
  return s;
}

// The buffer is zeroed first, so the copied tail is NUL-terminated; the tail must be shorter than
// 2048. The EXPECT_LT confirms that a terminator stays inside the buffer.
std::string Build(const std::string& tail, const zu::EngineArguments& a, bool* kept = nullptr) {
  char cmd[2048];
  memset(cmd, 0, sizeof cmd);
  memcpy(cmd, tail.data(), tail.size());
  bool k = zu::BuildEngineCommandLine(cmd, a);
  if (kept) *kept = k;
  EXPECT_LT(strnlen(cmd, sizeof cmd), sizeof cmd);
  return std::string(cmd);
}

const char kPath[] = "C:\\Program Files\\My Setup\\setup.exe";
const char kSid[] = "S-1-5-21-1004336348-1177238915-682003330-512";

TEST(CommandLine, WorkedExampleWithAndWithoutTail) {
  // The data offset 94242 plus the size 580608 gives the printed offset 674850.
  zu::EngineArguments a = {94242, 580608, kPath, 2, 0, nullptr};
  std::string kw = Keywords(674850, kPath, 2, 0, nullptr);
  EXPECT_EQ(Build("/W", a), "/W " + kw);
  EXPECT_EQ(Build("", a), kw);
  EXPECT_EQ(Build("", a).rfind("__ZUAOFF:674850 \"__ZUAFN:C:\\Program Files", 0), 0u);
}

TEST(CommandLine, ValuesPrintedWhole) {
  struct {
    unsigned long long offset, size;
    unsigned char ctype;
    unsigned long long total;
  } cases[] = {
      {34, 0, 0, 0},
      {32034, 1000, 200, 4294967296ull},                       // 200, not -56; all 64 bits
      {10528018, 0xFFFFFFFFull, 255, 0xFFFFFFFFFFFFFFFFull},   // offset wraps at 2^32
      {4294967296ull, 0, 1, 1},
  };
  for (auto& c : cases) {
    zu::EngineArguments a = {c.offset, c.size, kPath, c.ctype, c.total, kSid};
    EXPECT_EQ(Build("x", a), "x " + Keywords(c.offset + c.size, kPath, c.ctype, c.total, kSid));
  }
  EXPECT_EQ(zu::ArchiveOffset(10528018, 0xFFFFFFFFull), 10528017u);
}

TEST(CommandLine, TailKeptAsTypedAheadOfKeywords) {
  zu::EngineArguments a = {100, 5, kPath, 3, 7, kSid};
  // The tail is kept exactly, including its double trailing space and its own __ZUAOFF text, with
  // one space before the keywords.
  std::string tail = "\"/T:C:\\a b\" /W __ZUAOFF:1 \"quoted\"  ";
  EXPECT_EQ(Build(tail, a), tail + " " + Keywords(105, kPath, 3, 7, kSid));
}

TEST(CommandLine, LongestTailThatFitsAndOneMore) {
  zu::EngineArguments a = {32034, 4096, kPath, 9, 123456789, kSid};
  std::string kw = Keywords(32034 + 4096, kPath, 9, 123456789, kSid);
  // Room for 2047 characters, minus one separating space, minus the keywords; a tail of this
  // length leaves only the NUL in the last byte.
  size_t longest = 2047 - 1 - kw.size();
  bool kept = false;
  std::string fits(longest, 't');
  EXPECT_EQ(Build(fits, a, &kept), fits + " " + kw);
  EXPECT_TRUE(kept);
  // One character more does not fit, so the tail is dropped whole and the keywords alone remain.
  EXPECT_EQ(Build(fits + "t", a, &kept), kw);  // left out whole, keywords never cut
  EXPECT_FALSE(kept);
  EXPECT_EQ(Build(std::string(2047, 'u'), a, &kept), kw);
}

TEST(CommandLine, LongestPathAndIdentifierStillFitWithTheLargestTailTheyAllow) {
  std::string path = "C:\\" + std::string(256, 'p');  // 259 characters
  std::string sid = "S-1-5-21";
  while (sid.size() < 183) sid += "-1";
  sid.resize(183);
  // The sum 0xFFFFFFF0 + 0xFFFFFFFF wraps to 0xFFFFFFEF, which prints as 4294967279.
  zu::EngineArguments a = {0xFFFFFFF0ull, 0xFFFFFFFFull, path.c_str(), 255, ~0ull, sid.c_str()};
  std::string kw = Keywords(0xFFFFFFF0ull + 0xFFFFFFFFull, path, 255, ~0ull, sid.c_str());
  // The keywords come to 527 characters here, so 1519 + 1 + 527 = 2047 fills the buffer exactly.
  EXPECT_LE(kw.size(), 528u);
  std::string tail(1519, 'q');
  EXPECT_EQ(Build(tail, a), tail + " " + kw);
}

TEST(CommandLine, IdentifierThatCannotFitIsLeftOutNotCut) {
  std::string sid(3000, '1');
  zu::EngineArguments a = {1, 2, kPath, 0, 0, sid.c_str()};
  // A 3000-character identifier can never fit, so the expected keywords are built with no
  // identifier at all.
  EXPECT_EQ(Build("", a), Keywords(3, kPath, 0, 0, nullptr));
}

} // namespace
