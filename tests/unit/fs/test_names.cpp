// test_names.cpp: the name rule, the path order, the member hash and OS path
// building: the rules every lookup, sort and pack table share.
#include "fs_test.h"

#include <clocale>

TEST(FsNames, FilenameCompareFoldsCaseAndSeparators) {
  static const struct {
    const char *a, *b;
    int result;
  } cases[] = {
      {"maps/x.bsp", "MAPS\\X.BSP", 0}, {"a:b", "a/b", 0},   {"a\\b", "A:B", 0},
      {"abc", "abd", -1},               {"abc", "abcd", -1}, {"", "", 0},
      {"\xc9", "\xe9", -1}, // only ASCII letters fold
  };
  for (auto &c : cases) EXPECT_EQ(FS_FilenameCompare(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(FsNames, PathOrderSortsSignedFoldedBytes) {
  static const struct {
    const char *a, *b;
    int result;
  } cases[] = {
      {"a.pk3", "B.pk3", -1}, {"Z.pk3", "_.pk3", -1}, // '_' after the letters
      {"\xe9.pk3", "a.pk3", -1},                      // bytes from 128 first
      {"pak0", "PAK0", 0},    {"a/b", "a\\b", 0},     {"ab", "a", 1},
  };
  for (auto &c : cases) {
    EXPECT_EQ(FS_PathCmp(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(FS_PathCmp(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
}

TEST(FsNames, MemberHashStopsAtTheFirstDotAndIgnoresCaseAndLocale) {
  static const struct {
    const char *name;
    int size, bucket;
  } cases[] = {
      {"", 1024, 0},         {"a", 1024, 284},          {"a", 2048, 1308},      {"maps/x.bsp", 1024, 209},
      {"MAPS\\X.TGA", 1024, 209}, {"vm/cgame.brvm", 2048, 1762}, {"\xc9t\xc9.txt", 1024, 720},
  };
  for (auto &c : cases) EXPECT_EQ(FS_HashFileName(c.name, c.size), c.bucket) << c.name;
  // The locale must not move a name to another bucket.
  const char *old = setlocale(LC_CTYPE, nullptr);
  std::string saved = old ? old : "C";
  if (setlocale(LC_CTYPE, "C.UTF-8")) {
    EXPECT_EQ(FS_HashFileName("\xc9t\xc9.txt", 1024), 720);
  }
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(FsNames, OsPathsAlternateBetweenTwoBuffers) {
  char *a = FS_BuildOSPath("/r", "mod", "x\\y.cfg");
  EXPECT_STREQ(a, "/r/mod/x/y.cfg");
  char *b = FS_BuildOSPath("/r", "", "z");
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "/r/mod/x/y.cfg"); // still valid after one more call
  char c[16] = "a:b\\c";
  FS_ConvertPath(c);
  EXPECT_STREQ(c, "a/b/c");
}
