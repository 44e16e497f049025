// services_test.cpp: the platform's system services: the clock, sleeping,
// listings (plain, by extension, folders only, filtered, with a link loop and
// at the name limit), folders and pipes, the default paths, random bytes and
// the process and environment helpers. Each test works in a temporary folder.
#include "br_test.h"

#include <algorithm>
#include <cmath>
#include <fenv.h>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <utime.h>
#include <vector>

namespace {

// The monotonic clock is not moved by changes to the wall clock. The cast comes before the
// multiplication so that the product is 64 bits wide, and the result is cut to whole milliseconds,
// which is why the tests below allow a millisecond or more of slack.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class TempTree : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/br_sys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    // getcwd reports paths with links resolved. If /tmp were itself a link, comparing root with
    // the current folder would fail without this step.
    ASSERT_NE(realpath(tmpl, real), nullptr);
    root = real;
    ASSERT_NE(getcwd(oldCwd, sizeof(oldCwd)), nullptr);
  }
  void TearDown() override {
    // Tests may have moved into the tree. Going back first keeps the next test from starting in a
    // folder that no longer exists, where getcwd would fail.
    if (chdir(oldCwd) != 0) FAIL();
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) FAIL();
  }
  std::string Path(const std::string &rel) const { return root + "/" + rel; }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on with
  // the failure recorded. The same goes for Dir and Link.
  void File(const std::string &rel) {
    FILE *f = fopen(Path(rel).c_str(), "w");
    ASSERT_NE(f, nullptr) << rel;
    fclose(f);
  }
  void Dir(const std::string &rel) { ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel; }
  // The target is stored as written, and a relative one is resolved from the folder that holds the
  // link, not from root.
  void Link(const std::string &target, const std::string &rel) {
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
  }

  std::string root;
  char oldCwd[PATH_MAX];
};

// Takes a listing apart and frees it; the order is kept.
std::vector<std::string> Take(char **list, const int &count) {
  std::vector<std::string> names;
  for (int i = 0; list && list[i]; i++) names.push_back(list[i]);
  // The count comes in by reference for a reason: callers write the listing call and n as two
  // arguments of one call, and C++ does not fix which is evaluated first. A copy could hold n from
  // before the listing filled it in.
  EXPECT_EQ((int)names.size(), count);
  Sys_FreeFileList(list);
  return names;
}

// The file system decides the order of folder entries, so listings are compared as sets.
std::set<std::string> AsSet(const std::vector<std::string> &v) { return std::set<std::string>(v.begin(), v.end()); }

}  // namespace

// ---- time

TEST(SysClock, StartsBelowOneSecondAndFollowsElapsedTime) {
  int first = Sys_Milliseconds();
  EXPECT_GE(first, 0);
  // This holds only if the clock's zero lies less than a second back, so using the clock much
  // earlier in the same process could break the test.
  EXPECT_LT(first, 1000);
  int64_t before = NowMs();
  usleep(60 * 1000);
  int later = Sys_Milliseconds();
  int64_t elapsed = NowMs() - before;
  EXPECT_GE(later - first, 55);
  // The reference span starts just after the first reading, so the engine's difference may be
  // slightly larger than elapsed; the 5 ms cover that and the rounding.
  EXPECT_LE(later - first, elapsed + 5);
}

TEST(SysSleep, WaitsForTheTimeOrForTerminalInput) {
  // Set by hand so that the outcome does not depend on how the test program was started.
  stdinIsATTY = brfalse;
  int64_t t = NowMs();
  Sys_Sleep(0);
  EXPECT_LT(NowMs() - t, 5);
  t = NowMs();
  Sys_Sleep(30);
  EXPECT_GE(NowMs() - t, 29);
  t = NowMs();
  Sys_Sleep(-1);  // no terminal: the short default pause
  EXPECT_GE(NowMs() - t, 9);
  EXPECT_LT(NowMs() - t, 500);

  // On a terminal the wait ends as soon as standard input has something.
  int fds[2];
  // A pipe takes the place of the terminal, which lets the test decide when input arrives.
  ASSERT_EQ(pipe(fds), 0);
  // Keeps the real standard input open under another number, so that it can be put back at the
  // end.
  int savedStdin = dup(0);
  dup2(fds[0], 0);
  stdinIsATTY = brtrue;
  t = NowMs();
  // Nothing has been written yet, so the full time has to pass.
  Sys_Sleep(30);
  EXPECT_GE(NowMs() - t, 29);
  // Nobody reads this byte, so it stays in the pipe and ends both of the following waits at once.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  t = NowMs();
  Sys_Sleep(-1);
  EXPECT_LT(NowMs() - t, 100);
  t = NowMs();
  Sys_Sleep(5000);
  EXPECT_LT(NowMs() - t, 100);
  stdinIsATTY = brfalse;
  // Later tests in the same process share descriptor 0 and the terminal flag, so both are put
  // back.
  dup2(savedStdin, 0);
  close(savedStdin);
  close(fds[0]);
  close(fds[1]);
}

// ---- listings

class SysListing : public TempTree {
protected:
  void SetUp() override {
    // Must come first, since File and Dir build their paths from root.
    TempTree::SetUp();
    File("a.pk3");
    File("B.PK3");
    File("pk3");  // shorter than the extension
    File("notes.txt");
    File("x.pk3.txt");
    Dir("zz.pk3");  // a folder with the extension is not a file
    Dir("sub");
    File("sub/c.pk3");
  }
};

TEST_F(SysListing, ByExtensionAndFoldersOnly) {
  // Folders come back for the extension "/" or when wantsubs is set, and then "." and ".." are
  // among them. Otherwise only files are listed: extensions match without regard to case, and a
  // null extension takes every file.
  struct Case {
    const char *extension;
    brboolean wantsubs;
    std::set<std::string> expect;
  } cases[] = {
      {".pk3", brfalse, {"a.pk3", "B.PK3"}},
      {".PK3", brfalse, {"a.pk3", "B.PK3"}},
      {"/", brfalse, {".", "..", "zz.pk3", "sub"}},
      {"", brtrue, {".", "..", "zz.pk3", "sub"}},
      {nullptr, brfalse, {"a.pk3", "B.PK3", "pk3", "notes.txt", "x.pk3.txt"}},
      {".txt", brfalse, {"notes.txt", "x.pk3.txt"}},
  };
  for (const Case &c : cases) {
    // Starting from -1 reveals a listing that never writes its count.
    int n = -1;
    char **list = Sys_ListFiles(root.c_str(), c.extension, nullptr, &n, c.wantsubs);
    EXPECT_EQ(AsSet(Take(list, n)), c.expect) << (c.extension ? c.extension : "(null)");
  }
}

TEST_F(SysListing, NothingFoundGivesNullAndZero) {
  int n = -1;
  EXPECT_EQ(Sys_ListFiles(Path("missing").c_str(), ".pk3", nullptr, &n, brfalse), nullptr);
  EXPECT_EQ(n, 0);
  n = -1;
  EXPECT_EQ(Sys_ListFiles(root.c_str(), ".bsp", nullptr, &n, brfalse), nullptr);
  EXPECT_EQ(n, 0);
  n = -1;
  // The filtered listing takes another route than the plain one, so a missing folder is tried
  // there too.
  EXPECT_EQ(Sys_ListFiles(Path("missing").c_str(), nullptr, "*", &n, brfalse), nullptr);
  EXPECT_EQ(n, 0);
  // An empty result is a null list, so callers may free whatever they got without a check.
  Sys_FreeFileList(nullptr);
}

TEST_F(SysListing, FilteredListingNamesFilesByTheirPathFromTheTop) {
  int n = 0;
  std::vector<std::string> all = Take(Sys_ListFiles(root.c_str(), nullptr, "*", &n, brfalse), n);
  // Entries of the top folder carry a leading slash because the folder part before it is empty;
  // deeper names start with their folder and have none.
  std::set<std::string> expect = {"/.", "/..", "/a.pk3", "/B.PK3", "/pk3", "/notes.txt", "/x.pk3.txt",
                                  "/zz.pk3", "zz.pk3/.", "zz.pk3/..", "/sub", "sub/.", "sub/..", "sub/c.pk3"};
  EXPECT_EQ(AsSet(all), expect);
  // A folder's contents come before the folder itself.
  auto at = [&](const char *s) { return std::find(all.begin(), all.end(), s) - all.begin(); };
  // A name that is absent gets the position all.size(), so a missing sub/c.pk3 fails here as well.
  EXPECT_LT(at("sub/c.pk3"), at("/sub"));

  // A filter has to match only the start of a name, so "/B" finds "/B.PK3", and a backslash in it
  // counts as a slash. The extension passed along matches no file here, which shows that it is
  // ignored once a filter is given.
  struct Case {
    const char *filter;
    std::set<std::string> expect;
  } cases[] = {
      {"sub/*", {"sub/.", "sub/..", "sub/c.pk3"}},
      {"*c.pk3", {"sub/c.pk3"}},
      {"sub\\c", {"sub/c.pk3"}},
      {"/B", {"/B.PK3"}},
      {"/b.", {"/B.PK3"}},  // the filter ignores case
      {"nomatch*", {}},
  };
  for (const Case &c : cases) {
    n = 0;
    EXPECT_EQ(AsSet(Take(Sys_ListFiles(root.c_str(), ".ignored", c.filter, &n, brfalse), n)), c.expect)
        << c.filter;
  }
}

TEST_F(SysListing, LinkLoopsAreListedButNotEnteredAgain) {
  Link("..", "sub/up");     // back to the top
  Link(".", "sub/self");    // to itself
  Dir("other");
  File("other/o.txt");
  Link("../other", "sub/side");  // a folder elsewhere is followed
  int n = 0;
  std::set<std::string> got = AsSet(Take(Sys_ListFiles(root.c_str(), nullptr, "sub/", &n, brfalse), n));
  EXPECT_TRUE(got.count("sub/up"));
  EXPECT_TRUE(got.count("sub/self"));
  // The walk also reaches this folder directly as "other", so a rule that entered every folder
  // only once could lose this name, depending on the order of the entries.
  EXPECT_TRUE(got.count("sub/side/o.txt"));
  EXPECT_FALSE(got.count("sub/up/a.pk3"));
  EXPECT_FALSE(got.count("sub/self/c.pk3"));
}

TEST_F(SysListing, AListingHoldsAtMost4095Names) {
  Dir("many");
  // Four files more than MAX_FOUND_FILES, so the limit is passed for certain. One place fewer than
  // the maximum is filled, which leaves room for the null that ends the list.
  for (int i = 0; i < MAX_FOUND_FILES + 4; i++) File("many/f" + std::to_string(i) + ".dat");
  int n = 0;
  Take(Sys_ListFiles(Path("many").c_str(), ".dat", nullptr, &n, brfalse), n);
  EXPECT_EQ(n, MAX_FOUND_FILES - 1);
  n = 0;
  Take(Sys_ListFiles(Path("many").c_str(), nullptr, "*.dat", &n, brfalse), n);
  EXPECT_EQ(n, MAX_FOUND_FILES - 1);
}

// ---- folders, pipes and file facts

using SysFiles = TempTree;

TEST_F(SysFiles, MkdirCreatesOrAcceptsAnExistingFolder) {
  // With no mask the folder shows exactly the mode that was asked for; a mask of 027, for
  // instance, would make 0777 look like 0750. The mask belongs to the whole process, so it is
  // restored right after the call.
  mode_t old = umask(0);
  EXPECT_TRUE(Sys_Mkdir(Path("new").c_str()));
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_TRUE(Sys_Mkdir(Path("new").c_str()));
  // Only the last folder of a path is created, so a missing parent is a failure.
  EXPECT_FALSE(Sys_Mkdir(Path("missing/new").c_str()));
}

TEST_F(SysFiles, MkfifoReplacesOnlyAnOldPipe) {
  std::string pipePath = Path("pipe");
  FILE *f = Sys_Mkfifo(pipePath.c_str());
  ASSERT_NE(f, nullptr);
  struct stat st;
  ASSERT_EQ(stat(pipePath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fputs("status\n", f);
  // The same stream is written and then read, and C requires a flush between the two. The pipe
  // holds the line in the meantime.
  fflush(f);
  char line[32] = {0};
  EXPECT_NE(fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "status\n");
  fclose(f);

  f = Sys_Mkfifo(pipePath.c_str());  // the old pipe is replaced
  ASSERT_NE(f, nullptr);
  fclose(f);

  File("regular");
  FILE *r = fopen(Path("regular").c_str(), "w");
  fputs("keep", r);
  fclose(r);
  EXPECT_EQ(Sys_Mkfifo(Path("regular").c_str()), nullptr);
  ASSERT_EQ(stat(Path("regular").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The four bytes of "keep" are still there, so the file was neither removed nor emptied.
  EXPECT_EQ(st.st_size, 4);
}

TEST_F(SysFiles, CwdFileTimeDirnameBasename) {
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_STREQ(Sys_Cwd(), root.c_str());

  File("t");
  // The access time comes first and the modification time second; they differ so that returning
  // the wrong one is noticed.
  struct utimbuf times = {1000000000, 1234567890};
  ASSERT_EQ(utime(Path("t").c_str(), &times), 0);
  EXPECT_EQ(Sys_FileTime(Path("t").c_str()), 1234567890L);
  EXPECT_EQ(Sys_FileTime(Path("none").c_str()), -1L);

  struct Case {
    const char *path, *dir, *base;
  } cases[] = {
      {"/usr/lib/x.so", "/usr/lib", "x.so"},
      {"x.so", ".", "x.so"},
      {"/usr/lib/", "/usr", "lib"},
      {"/", "/", "/"},
  };
  for (const Case &c : cases) {
    // Such functions may change their argument and return a pointer into it, so each gets a copy
    // of its own that lives until the comparison is done.
    char a[64], b[64];
    Br_strncpyz(a, c.path, sizeof(a));
    Br_strncpyz(b, c.path, sizeof(b));
    EXPECT_STREQ(Sys_Dirname(a), c.dir) << c.path;
    EXPECT_STREQ(Sys_Basename(b), c.base) << c.path;
  }
}

// ---- default paths

using SysPaths = TempTree;

TEST_F(SysPaths, InstallPathDropsATrailingBuildFolder) {
  // The cut is made just before the build folder and keeps the slash, hence "game/", while an
  // untouched path gets none. The folder name has to match as a whole: "xbin32" stays, and so does
  // a build folder with something below it.
  struct Case {
    const char *start, *expect;
  } cases[] = {
      {"game/bin/linux-x86", "game/"},
      {"game/bin/linux-x86_64", "game/"},
      {"game/bin32", "game/"},
      {"game/bin64", "game/"},
      {"game/src/engine", "game/"},
      {"game/bin/macosx", "game/"},
      {"game", "game"},
      {"bin32stuff/game", "bin32stuff/game"},  // only the last part of the folder counts
      {"xbin32", "xbin32"},
      {"bin/linux-x86/data", "bin/linux-x86/data"},
  };
  for (const Case &c : cases) {
    std::string dir = Path(c.start);
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The install path is worked out from the current folder, so the folder has to exist and be
    // entered.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(std::string(Sys_DefaultInstallPath()), Path(c.expect)) << c.start;
  }
}

TEST_F(SysPaths, LibAndBinaryPaths) {
  ASSERT_EQ(chdir(root.c_str()), 0);
  // An empty lib path means none was set, and the current folder is used instead.
  Sys_SetDefaultLibPath("");
  EXPECT_STREQ(Sys_DefaultLibPath(), root.c_str());
  Sys_SetDefaultLibPath("/opt/korvath/lib");
  EXPECT_STREQ(Sys_DefaultLibPath(), "/opt/korvath/lib");
  // The setting outlives this test, so it is emptied again for the others.
  Sys_SetDefaultLibPath("");

  std::string longPath(300, 'p');
  Sys_SetBinaryPath(longPath.c_str());
  EXPECT_EQ(std::string(Sys_BinaryPath()), longPath.substr(0, 255));
  Sys_SetBinaryPath("/usr/games");
  EXPECT_STREQ(Sys_BinaryPath(), "/usr/games");
  EXPECT_STREQ(Sys_DefaultAppPath(), "/usr/games");
}

TEST(SysHomePath, ComputedOnceFromHome) {
  const char *home = getenv("HOME");
  std::string expect = (home && *home) ? std::string(home) + "/.Korvath" : "";
  EXPECT_EQ(std::string(Sys_DefaultHomePath()), expect);
  // A copy is needed because setenv may invalidate the text that getenv returned; from here on,
  // home serves only to tell whether the variable was set.
  std::string saved = home ? home : "";
  setenv("HOME", "/elsewhere", 1);
  EXPECT_EQ(std::string(Sys_DefaultHomePath()), expect);
  if (home) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

TEST(SysHomePath, EmptyWithoutHome) {
  // The home path is kept once computed, so this needs a process where nobody has asked for it
  // yet. The "threadsafe" style chosen in main starts the program afresh for the child, and the
  // exit code carries the answer back: 0 for an empty path.
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        exit(*Sys_DefaultHomePath() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// ---- process and environment

TEST(SysProcess, RandomBytesFillTheWholeBuffer) {
  std::vector<byte> a(1 << 20, 0), b(1 << 20, 0);
  EXPECT_TRUE(Sys_RandomBytes(a.data(), (int)a.size()));
  EXPECT_TRUE(Sys_RandomBytes(b.data(), (int)b.size()));
  EXPECT_NE(a, b);
  // Every byte was written: the last kilobyte of a zeroed buffer is no longer zero.
  EXPECT_NE(std::count(a.end() - 1024, a.end(), 0), 1024);
  // A request for zero bytes succeeds and must leave the target alone.
  byte none = 7;
  EXPECT_TRUE(Sys_RandomBytes(&none, 0));
  EXPECT_EQ(none, 7);
}

TEST(SysProcess, UserPidAndEnvironment) {
  struct passwd *p = getpwuid(getuid());
  EXPECT_STREQ(Sys_GetCurrentUser(), p ? p->pw_name : "player");
  EXPECT_EQ(Sys_PID(), (int)getpid());
  EXPECT_TRUE(Sys_PIDIsRunning(Sys_PID()));
  pid_t child = fork();
  // Leaves without running the exit handlers or flushing the output buffers inherited from the
  // parent, which would otherwise print their contents twice.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child still occupies its process number and could pass for
  // running.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(Sys_PIDIsRunning((int)child));
  EXPECT_FALSE(Sys_LowPhysicalMemory());

  Sys_SetEnv("BR_TEST_VAR", "one");
  EXPECT_STREQ(getenv("BR_TEST_VAR"), "one");
  Sys_SetEnv("BR_TEST_VAR", "two");
  EXPECT_STREQ(getenv("BR_TEST_VAR"), "two");
  Sys_SetEnv("BR_TEST_VAR", "");
  // An empty value removes the variable; had it been stored, getenv would return an empty string
  // and not null.
  EXPECT_EQ(getenv("BR_TEST_VAR"), nullptr);
  Sys_SetEnv("BR_TEST_VAR", "three");
  Sys_SetEnv("BR_TEST_VAR", nullptr);
  EXPECT_EQ(getenv("BR_TEST_VAR"), nullptr);
}

TEST(SysProcess, FloatEnvRoundsTowardZero) {
  int saved = fegetround();
  Sys_SetFloatEnv();
  EXPECT_EQ(fegetround(), FE_TOWARDZERO);
  // Being volatile, the value cannot be folded at compile time, where rounding to nearest would
  // give 3.
  volatile float x = 2.7f;
  EXPECT_EQ((int)std::nearbyint(x), 2);
  // The rounding mode stays in force for the thread, so later tests would inherit it.
  fesetround(saved);
}

TEST_F(SysFiles, ChmodAddsModeBitsAndReports) {
  com_developer = Cvar_Get("developer", "1", 0);
  Cvar_Set("developer", "1");
  File("script");
  ASSERT_EQ(chmod(Path("script").c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  Sys_Chmod(Path("script").c_str(), 0100);
  std::string out = testing::internal::GetCapturedStdout();
  struct stat st;
  ASSERT_EQ(stat(Path("script").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The message gives the added bits in decimal: octal 0100 is 64, and 0600 with it becomes 0700.
  EXPECT_EQ(out, "chmod +64 '" + Path("script") + "'\n");

  testing::internal::CaptureStdout();
  Sys_Chmod(Path("none").c_str(), 0100);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "stat('" + Path("none") + "')  failed: errno 2\n");
}
