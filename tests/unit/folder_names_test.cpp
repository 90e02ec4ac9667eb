/*
 * Tests zu::BuildCandidate, which forms the folder base + "_zu_kp_temp_" + n and the engine path
 * folder + "\\zusetup.exe" in 260-character buffers and refuses to go longer. It also tests
 * zu::EnsureTrailingBackslash, which adds a backslash only when one is missing and room remains.
 */
#include <gtest/gtest.h>
#include <string>
#include "folder_names.h"

namespace {

TEST(FolderNames, CandidateAndEngineFile) {
  char folder[260], engine[260];
  struct { int n; const char* folder; } cases[] = {
      {0, "C:\\Temp\\_zu_kp_temp_0"}, {10, "C:\\Temp\\_zu_kp_temp_10"}, {2147483647, "C:\\Temp\\_zu_kp_temp_2147483647"}};
  for (auto& c : cases) {
    ASSERT_TRUE(zu::BuildCandidate("C:\\Temp\\", c.n, folder, engine));
    EXPECT_STREQ(folder, c.folder);
    EXPECT_EQ(std::string(engine), std::string(c.folder) + "\\zusetup.exe");
  }
}

TEST(FolderNames, EngineFileMustFit259Characters) {
  char folder[260] = "untouched", engine[260] = "untouched";
  // 234 + 12 for "_zu_kp_temp_" + 1 digit + 12 for "\\zusetup.exe" gives 259; n = 10 adds a digit
  // and reaches 260, which is refused.
  std::string p234 = "C:\\" + std::string(230, 'a') + "\\";  // 234 characters
  ASSERT_EQ(p234.size(), 234u);
  EXPECT_TRUE(zu::BuildCandidate(p234.c_str(), 9, folder, engine));
  EXPECT_EQ(strlen(engine), 259u);
  EXPECT_FALSE(zu::BuildCandidate(p234.c_str(), 10, folder, engine));
  std::string p235 = "C:\\" + std::string(231, 'a') + "\\";
  strcpy(folder, "untouched");
  // A refused candidate leaves folder unchanged.
  EXPECT_FALSE(zu::BuildCandidate(p235.c_str(), 0, folder, engine));
  EXPECT_STREQ(folder, "untouched");
}

TEST(FolderNames, TrailingBackslash) {
  char p[260] = "C:\\x";
  EXPECT_TRUE(zu::EnsureTrailingBackslash(p));
  EXPECT_STREQ(p, "C:\\x\\");
  EXPECT_TRUE(zu::EnsureTrailingBackslash(p));
  EXPECT_STREQ(p, "C:\\x\\");
  char empty[260] = "";
  // An empty path gets no backslash, yet still reports success.
  EXPECT_TRUE(zu::EnsureTrailingBackslash(empty));
  EXPECT_STREQ(empty, "");
  char full[260];
  memset(full, 'a', 259);
  full[259] = 0;
  EXPECT_FALSE(zu::EnsureTrailingBackslash(full));  // no room: left as it was
  EXPECT_EQ(strlen(full), 259u);
}

} // namespace
