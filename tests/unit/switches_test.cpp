/*
 * Tests how single command-line entries set the wait flag, the debug flag and the 260-byte folder
 * buffer through zu::ApplySwitch, and how zu::TakeTail copies the raw command tail. The table is
 * checked one entry at a time on a fresh Scan. The later tests feed sequences into one Scan, so
 * each entry sees the state the earlier ones left. Those sequences show that none of the entries
 * shown clears a flag, and that a later accepted /T: replaces the folder.
 */
#include <gtest/gtest.h>
#include <string>
#include "switches.h"
#include "text.h"

namespace {

struct Scan {
  int wait = 0;
  int debug = 0;
  char root[260];
  // Zeroed so that an entry that is ignored leaves an empty folder, and so that trailing bytes can
  // be checked.
  Scan() { memset(root, 0, sizeof root); }
  // Entries are applied in order to the same fields, as separate arguments would be.
  void Apply(std::initializer_list<std::string> entries) {
    for (const std::string& e : entries) zu::ApplySwitch(e.c_str(), &wait, &debug, root);
  }
};

struct SwitchCase {
  const char* entry;
  int wait;
  int debug;
  const char* root;
};

const SwitchCase kCases[] = {
    {"/T:C:\\x", 0, 0, "C:\\x"},
    {"/t:d:\\a b", 0, 0, "d:\\a b"},
    {"/T:x", 0, 0, "x"},          // any text after the colon; its use is decided later
    {"/T:", 0, 0, ""},            // nothing after the colon
    {"/T", 0, 0, ""},
    {"/TX:C:\\x", 0, 0, ""},      // byte 2 must be the colon
    {"-T:C:\\x", 0, 0, ""},       // only "/" introduces a switch
    {"/W", 1, 0, ""},
    {"/w", 1, 0, ""},
    {"/W ", 0, 0, ""},            // any further byte
    {"/Wait", 0, 0, ""},
    {"/~DBG", 0, 1, ""},
    {"/~dBg", 0, 1, ""},
    {"/~DBGX", 0, 0, ""},
    {"/~DB", 0, 0, ""},
    {"~DBG", 0, 0, ""},
    {"", 0, 0, ""},
    {"/", 0, 0, ""},
    {"setup.exe", 0, 0, ""},
};

TEST(Switches, EachFormAloneAcceptedOrIgnored) {
  for (const SwitchCase& c : kCases) {
    Scan s;
    s.Apply({c.entry});
    EXPECT_EQ(s.wait, c.wait) << c.entry;
    EXPECT_EQ(s.debug, c.debug) << c.entry;
    EXPECT_STREQ(s.root, c.root) << c.entry;
  }
}

TEST(Switches, LaterTempFolderWinsAndRefusedOnesKeepTheEarlier) {
  Scan s;
  s.Apply({"setup.exe", "/T:C:\\a\\long\\folder", "/T:D:\\b", "/W", "/W"});
  EXPECT_STREQ(s.root, "D:\\b");  // shorter than the earlier one: no bytes of it remain
  EXPECT_EQ(s.wait, 1);
  s.Apply({"/T:", "/T"});
  EXPECT_STREQ(s.root, "D:\\b");
  // The longer earlier folder must leave nothing behind its terminator, so all of the remaining
  // bytes up to 260 are checked.
  for (unsigned i = strlen("D:\\b"); i < sizeof s.root; ++i) ASSERT_EQ(s.root[i], 0) << i;
}

TEST(Switches, TempFolderLengthBound) {
  // 259 bytes plus the terminator exactly fill root[260]. At 260 bytes the terminator no longer
  // fits.
  std::string fits(259, 'a');
  std::string tooLong(260, 'b');
  Scan s;
  s.Apply({"/T:" + fits});
  EXPECT_EQ(std::string(s.root), fits);
  s.Apply({"/T:" + tooLong});  // refused whole; the earlier folder stays
  EXPECT_EQ(std::string(s.root), fits);
  Scan fresh;
  fresh.Apply({"/T:" + tooLong});
  EXPECT_STREQ(fresh.root, "");
}

TEST(Switches, NoSwitchClearsAFlag) {
  Scan s;
  s.Apply({"/W", "/~DBG", "/X", "plain", "/W1"});
  EXPECT_EQ(s.wait, 1);
  EXPECT_EQ(s.debug, 1);
}

TEST(Tail, TakenBelow2048BytesOtherwiseEmpty) {
  char cmd[2048];
  // 2047 bytes plus the terminator fill cmd[2048]. A 2048-byte tail is refused, and the buffer is
  // cleared instead of being left as the 'Z' fill.
  std::string t2047(2047, 'x'), t2048(2048, 'y');
  memset(cmd, 'Z', sizeof cmd);
  EXPECT_TRUE(zu::TakeTail(cmd, t2047.c_str()));
  EXPECT_EQ(std::string(cmd), t2047);
  memset(cmd, 'Z', sizeof cmd);
  EXPECT_FALSE(zu::TakeTail(cmd, t2048.c_str()));
  for (char c : cmd) ASSERT_EQ(c, 0);  // all 2048 bytes cleared
  EXPECT_TRUE(zu::TakeTail(cmd, ""));
  EXPECT_STREQ(cmd, "");
  EXPECT_TRUE(zu::TakeTail(cmd, "\"/T:C:\\a b\" /W  "));
  EXPECT_STREQ(cmd, "\"/T:C:\\a b\" /W  ");  // raw, quotes and blanks as typed
}

} // namespace
