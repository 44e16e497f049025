// clipboard_test.cpp: text copied by another X client comes back through the
// engine's selection request, under an Xvfb server the test starts itself.
#include "br_test.h"

#include <SDL/SDL.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

namespace {

// Waits at most `msec` for the pipe to have something to read (or to close).
bool ReadableWithin(int fd, int msec) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, msec) > 0;
}

// Ends a child: SIGTERM, up to five seconds to go, then SIGKILL, so that a
// server stuck on a client never holds the test past its time.
void EndChild(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class Clipboard : public testing::Test {
 protected:
  pid_t xvfb = -1;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb = fork();
    if (xvfb == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", std::to_string(fds[1]).c_str(), "-nolisten", "tcp", "-screen", "0",
             "320x240x24", (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    // Read through the newline: the server dies if its pipe closes under it.
    char num[16] = {0};
    ssize_t n = 0;
    while (n < (ssize_t)sizeof(num) - 1 && !strchr(num, '\n')) {
      if (!ReadableWithin(fds[0], 20000)) break;
      ssize_t r = read(fds[0], num + n, sizeof(num) - 1 - (size_t)n);
      if (r <= 0) break;
      n += r;
    }
    close(fds[0]);
    ASSERT_GT(n, 0) << "Xvfb did not start";
    num[strcspn(num, "\n")] = 0;
    setenv("DISPLAY", (std::string(":") + num).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Under load the server may not accept clients the moment it names its display.
    int rc = -1;
    for (int i = 0; i < 100 && (rc = SDL_Init(SDL_INIT_VIDEO)) != 0; i++) usleep(20000);
    ASSERT_EQ(rc, 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(32, 32, 0, SDL_SWSURFACE), nullptr);
  }

  void TearDown() override {
    SDL_Quit();
    // The xclip owners end by themselves when their X server goes away.
    if (xvfb > 0) EndChild(xvfb);
  }

  void Copy(const char *selection, const char *text) {
    std::string cmd = std::string("printf '%s' '") + text + "' | xclip -i -selection " + selection;
    ASSERT_EQ(system(cmd.c_str()), 0);
    // xclip serves the selection from a child that may not own it yet: wait until it answers.
    std::string check = std::string("xclip -o -selection ") + selection + " >/dev/null 2>&1";
    for (int i = 0; i < 200 && system(check.c_str()) != 0; i++) usleep(10000);
  }
};

TEST_F(Clipboard, CopiedTextRoundTrips) {
  Copy("clipboard", "grüße from X");
  char *text = Sys_GetClipboardData(SELECTION_CLIPBOARD);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "grüße from X");
  Z_Free(text);
}

TEST_F(Clipboard, ClipboardFallsBackToPrimary) {
  Copy("primary", "primary text");
  char *text = Sys_GetClipboardData(SELECTION_CLIPBOARD);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "primary text");
  Z_Free(text);
}

// An X client that owns CLIPBOARD and either never answers a request or
// answers with `answerBytes` bytes of text. Runs in a child of its own.
class HostileOwner {
 public:
  pid_t pid = -1;
  void Start(size_t answerBytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      Serve(answerBytes, fds[1]);
      _exit(0);
    }
    close(fds[1]);
    char ready = 0;
    ASSERT_TRUE(ReadableWithin(fds[0], 20000)) << "the owner did not answer in 20 s";
    ASSERT_EQ(read(fds[0], &ready, 1), 1) << "the owner did not take the selection";
    close(fds[0]);
  }
  ~HostileOwner() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  static void Serve(size_t answerBytes, int readyFd) {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) _exit(1);
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
    XSync(dpy, False);
    if (write(readyFd, "r", 1) != 1) _exit(1);
    if (!answerBytes) {
      for (;;) pause();  // owns the selection and never answers
    }
    std::string text(answerBytes, 'h');
    for (;;) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != SelectionRequest) continue;
      XSelectionRequestEvent &req = ev.xselectionrequest;
      XChangeProperty(dpy, req.requestor, req.property, req.target, 8, PropModeReplace,
                      (const unsigned char *)text.data(), (int)text.size());
      XEvent reply = {};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.property = req.property;
      reply.xselection.time = req.time;
      XSendEvent(dpy, req.requestor, False, 0, &reply);
      XFlush(dpy);
    }
  }
};

TEST_F(Clipboard, AnOwnerThatNeverAnswersCostsAtMostASecond) {
  HostileOwner owner;
  owner.Start(0);
  Uint32 before = SDL_GetTicks();
  EXPECT_EQ(Sys_GetClipboardData(SELECTION_CLIPBOARD), nullptr);
  Uint32 took = SDL_GetTicks() - before;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 2000u);
}

TEST_F(Clipboard, AHugeAnswerIsReadOnlyToItsFirstMebibyte) {
  HostileOwner owner;
  owner.Start(3 << 20);
  char *text = Sys_GetClipboardData(SELECTION_CLIPBOARD);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(strlen(text), (size_t)1 << 20);
  EXPECT_EQ(text[0], 'h');
  Z_Free(text);
}

TEST(ClipboardNoX, WithoutAWindowThereIsNoClipboard) {
  unsetenv("DISPLAY");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Sys_GetClipboardData(SELECTION_CLIPBOARD), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Not on X11? ("), std::string::npos) << out;
  EXPECT_FALSE(Sys_IsNumLockDown());
}

}  // namespace
