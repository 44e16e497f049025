// dialog_test.cpp: the dialog chooser, the URL openers and their refusals,
// run against stub programs on a temporary PATH that record their arguments.
#include "br_test.h"
#include "../cmd/cmd_fixture.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace {

class Desktop : public testing::Test {
 protected:
  std::string dir, log;
  std::string savedPath;

  void SetUp() override {
    char tmpl[] = "/tmp/br-desktop-XXXXXX";
    dir = mkdtemp(tmpl);
    log = dir + "/calls.log";
    savedPath = getenv("PATH");
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    unsetenv("DESKTOP_SESSION");
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // A stub that records its name and arguments (one per line) and exits with `status`.
  void Stub(const std::string &name, int status, const std::string &where = "") {
    std::string path = (where.empty() ? dir : where) + "/" + name;
    std::ofstream f(path);
    f << "#!/bin/sh\n{ echo \"" << name << "\"; for a in \"$@\"; do echo \"$a\"; done; echo ---; } >> " << log
      << "\nexit " << status << "\n";
    f.close();
    chmod(path.c_str(), 0755);
  }

  std::string Calls() {
    std::ifstream f(log);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::string WaitForCalls() {
    for (int i = 0; i < 200 && Calls().empty(); i++) usleep(10000);
    return Calls();
  }
};

TEST_F(Desktop, ChooserMovesOnWhenAProgramIsMissing) {
  Stub("kdialog", 0);
  EXPECT_EQ(Sys_Dialog(DT_ERROR, "boom", "Error"), DR_OK);
  EXPECT_EQ(Calls(), "kdialog\n--error\n--title\nError\nboom\n---\n");
}

TEST_F(Desktop, ChooserTriesEveryProgramInOrder) {
  Stub("xmessage", 0);
  EXPECT_EQ(Sys_Dialog(DT_YES_NO, "sure?", "Q"), DR_YES);
  EXPECT_EQ(Calls(), "xmessage\n-center\n-buttons\nYes:0,No:1\nsure?\n---\n");
}

TEST_F(Desktop, PreferredProgramRunsAlone) {
  setenv("DESKTOP_SESSION", "GNOME", 1);
  Stub("kdialog", 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Sys_Dialog(DT_INFO, "hi", "T"), DR_OK);  // zenity missing: warning, still OK
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Calls(), "");
  unsetenv("DESKTOP_SESSION");
}

TEST_F(Desktop, AnswersFollowTheDialogKind) {
  struct {
    dialogType_t type;
    int status;
    dialogResult_t expected;
  } cases[] = {
      {DT_YES_NO, 0, DR_YES},     {DT_YES_NO, 1, DR_NO},     {DT_OK_CANCEL, 0, DR_OK},
      {DT_OK_CANCEL, 5, DR_CANCEL}, {DT_ERROR, 1, DR_OK},    {DT_WARNING, 7, DR_OK},
  };
  for (auto &c : cases) {
    Stub("zenity", c.status);
    EXPECT_EQ(Sys_Dialog(c.type, "m", "t"), c.expected) << c.type << " " << c.status;
  }
}

TEST_F(Desktop, ZenityGetsItsKindLabelsAndCutText) {
  Stub("zenity", 0);
  std::string message(600, 'm');
  Sys_Dialog(DT_OK_CANCEL, message.c_str(), "Title");
  std::string expected = "zenity\n--question\n--text=" + std::string(511 - 7, 'm') +
                         "\n--title=Title\n--ok-label=OK\n--cancel-label=Cancel\n---\n";
  EXPECT_EQ(Calls(), expected);
}

TEST_F(Desktop, SystemReportsExitStatusOrFailureToRun) {
  Stub("answer", 42);
  EXPECT_EQ(Sys_System("answer", "a", "b", nullptr), 42);
  EXPECT_EQ(Calls(), "answer\na\nb\n---\n");
  EXPECT_EQ(Sys_System("no-such-program-here", nullptr), -1);
}

TEST_F(Desktop, OnlyPlainWebAddressesAreOpened) {
  struct {
    const char *url;
    brboolean ok;
  } cases[] = {
      {"http://example.test/a", brtrue}, {"HTTPS://example.test", brtrue}, {"file:///etc/passwd", brfalse},
      {"-http://x", brfalse},           {"http://a b", brfalse},         {"http://a\x7f", brfalse},
      {"javascript:alert(1)", brfalse}, {"", brfalse},
  };
  for (auto &c : cases) EXPECT_EQ(Sys_IsSafeURL(c.url), c.ok) << c.url;
}

TEST_F(Desktop, BrowserChoiceFollowsTheEnvironment) {
  unsetenv("BROWSER");
  unsetenv("GNOME_DESKTOP_SESSION_ID");
  setenv("KDE_FULL_SESSION", "TRUE", 1);
  Stub("konqueror", 0);
  EXPECT_TRUE(Sys_OpenUrl("http://example.test/page"));
  EXPECT_EQ(WaitForCalls(), "konqueror\nhttp://example.test/page\n---\n");
  unsetenv("KDE_FULL_SESSION");

  // A browser that is not executable is run as it is: nothing changes its permissions.
  std::string browser = dir + "/not-executable";
  { std::ofstream(browser) << "#!/bin/sh\necho ran >> " << log << "\n"; }
  chmod(browser.c_str(), 0644);
  setenv("BROWSER", browser.c_str(), 1);
  testing::internal::CaptureStderr();
  Sys_OpenUrl("http://example.test/");
  usleep(200000);
  testing::internal::GetCapturedStderr();
  struct stat st;
  ASSERT_EQ(stat(browser.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  unsetenv("BROWSER");
}

}  // namespace

// ---- the browser choice and the URL script

namespace {

class Browser : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    for (const char *v : {"BROWSER", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) unsetenv(v);
  }
  void TearDown() override {
    for (const char *v : {"BROWSER", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) unsetenv(v);
    Desktop::TearDown();
  }
  std::string Finished();
};

int quitRequests;
void CountQuit_f(void) { quitRequests++; }

}  // namespace

// What the stubs recorded, once the first of them has finished its record.
std::string Browser::Finished() {
  for (int i = 0; i < 200; i++) {
    std::string c = Calls();
    if (c.size() >= 4 && c.compare(c.size() - 4, 4, "---\n") == 0) return c;
    usleep(10000);
  }
  return Calls();
}

TEST_F(Browser, ProgramFollowsTheDesktopVariables) {
  Stub("mybrowser", 0);
  Stub("konqueror", 0);
  Stub("gnome-open", 0);
  const struct {
    const char *browser, *kde, *gnome;
    const char *runs;
  } cases[] = {
      {"mybrowser", "true", "1", "mybrowser"},  // BROWSER wins over both desktops
      {nullptr, "TRUE", "1", "konqueror"},      // then KDE, in any letter case
      {nullptr, "yes", "1", "gnome-open"},      // a KDE value other than "true" does not count
      {nullptr, nullptr, "", "gnome-open"},     // set, even empty, is GNOME
  };
  for (const auto &c : cases) {
    for (const auto &[name, value] : {std::pair{"BROWSER", c.browser}, std::pair{"KDE_FULL_SESSION", c.kde},
                                      std::pair{"GNOME_DESKTOP_SESSION_ID", c.gnome}}) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    unlink(log.c_str());
    EXPECT_TRUE(Sys_OpenUrl("http://example.test/x"));
    EXPECT_EQ(Finished(), std::string(c.runs) + "\nhttp://example.test/x\n---\n") << c.runs;
  }
}

TEST_F(Browser, WithoutADesktopTheFixedBrowserPathIsTried) {
  if (access("/usr/bin/firefox", F_OK) == 0) GTEST_SKIP() << "a real browser is installed here";
  std::string err;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Sys_OpenUrl("http://example.test/"));
  // until every child of this process has ended (the browser's among them)
  for (int i = 0; i < 200; i++) {
    int status;
    if (waitpid(-1, &status, WNOHANG) < 0) break;
    usleep(10000);
  }
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Exec Failed for: /usr/bin/firefox\n"), std::string::npos) << err;
}

// openurl.sh is looked for in the home path, then the base path; a request
// that quits starts it only at the exit and is made once.
TEST_F(Browser, UrlScriptSearchAndTheQuittingRequest) {
  CmdTestInit();
  Cmd_AddCommand("quit", CountQuit_f);
  const std::string home = dir + "/home", base = dir + "/base";
  mkdir(home.c_str(), 0755);
  mkdir(base.c_str(), 0755);
  Cvar_Set("fs_homepath", home.c_str());
  Cvar_Set("fs_basepath", base.c_str());

  auto open = [&](const char *url, brboolean doexit) {
    testing::internal::CaptureStdout();
    Sys_OpenURL(url, doexit);
    return testing::internal::GetCapturedStdout();
  };
  std::string out = open("http://example.test/a", brfalse);
  EXPECT_EQ(out, "Open URL: http://example.test/a\nCan't find script 'openurl.sh' to open requested URL (use +set "
                 "developer 1 for more verbosity)\n");

  Stub("openurl.sh", 0, base);
  out = open("http://example.test/b", brfalse);
  EXPECT_EQ(Finished(), "openurl.sh\nhttp://example.test/b\n---\n") << out;

  Stub("openurl.sh", 0, home);  // the home path comes first
  unlink(log.c_str());
  open("http://example.test/c", brfalse);
  EXPECT_EQ(Finished(), "openurl.sh\nhttp://example.test/c\n---\n");

  // not a plain web address: refused before any script is looked for
  unlink(log.c_str());
  out = open("-http://x", brfalse);
  EXPECT_EQ(out.find("Open URL"), std::string::npos) << out;

  // a quitting request: "quit" is queued once, the script waits for the exit
  quitRequests = 0;
  unlink(log.c_str());
  open("http://example.test/d", brtrue);
  open("http://example.test/e", brtrue);
  Cbuf_Execute();
  EXPECT_EQ(quitRequests, 1);
  usleep(200000);
  EXPECT_EQ(Calls(), "") << "started before the exit";
  out = open("http://example.test/f", brfalse);
  EXPECT_EQ(out, "") << "every request after a quitting one is refused";
  Cmd_RemoveCommand("quit");
}

// ---- where the URL script may come from, and what reaches it

namespace {

// The opener with a script in place; answers what it printed.
class UrlScript : public Browser {
 protected:
  std::string home, base, cwd;
  char oldCwd[PATH_MAX];

  void SetUp() override {
    Browser::SetUp();
    CmdTestInit();
    home = dir + "/home";
    base = dir + "/base";
    cwd = dir + "/cwd";
    for (const std::string &d : {home, base, cwd}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    Cvar_Set("fs_homepath", home.c_str());
    Cvar_Set("fs_basepath", base.c_str());
    ASSERT_NE(getcwd(oldCwd, sizeof(oldCwd)), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldCwd), 0);
    Browser::TearDown();
  }
  std::string Open(const char *url) {
    testing::internal::CaptureStdout();
    Sys_OpenURL(url, brfalse);
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace

TEST_F(UrlScript, HostileAddressesNeverReachTheScript) {
  Stub("openurl.sh", 0, home);
  const char *const hostile[] = {
      "file:///etc/passwd", "-http://x", "--help", "ftp://host/file", "http://a b", "http://x\n+quit",
      "http://x\t", "https://x\x7f", "http:/x", "", "krv://host+quit",
  };
  for (const char *url : hostile) {
    std::string out = Open(url);
    EXPECT_NE(out.find("Refusing to open a URL that is not a plain http or https address"), std::string::npos)
        << url << ": " << out;
  }
  usleep(200000);
  EXPECT_EQ(Calls(), "");
}

TEST_F(UrlScript, NeverTakenFromTheCurrentFolderAndGivenTheAddressAsOneArgument) {
  // A script in the current folder is somebody else's: it is not run.
  Stub("openurl.sh", 0, cwd);
  std::string out = Open("http://example.test/");
  EXPECT_NE(out.find("Can't find script 'openurl.sh' to open requested URL"), std::string::npos) << out;
  usleep(200000);
  EXPECT_EQ(Calls(), "");

  // The address reaches the script untouched by any shell.
  Stub("openurl.sh", 0, base);
  const char *url = "http://example.test/a;b$(touch${IFS}pwned)&c=`id`|d";
  Open(url);
  EXPECT_EQ(Finished(), std::string("openurl.sh\n") + url + "\n---\n");
  struct stat st;
  EXPECT_NE(stat((cwd + "/pwned").c_str(), &st), 0);
}
