// bench_display.h: what the renderer benchmarks share: a monotonic clock and
// a display to draw on (a private Xvfb when none is set, on a display of its
// own choosing, ended by its PID), with Mesa's software GL forced so every
// machine measures the same path.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

static inline double Bench_Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

typedef struct {
  pid_t xvfb;  // ours to end, or -1
  char display[32];
} benchDisplay_t;

// Starts Xvfb on a display of its choosing; returns its PID, or -1.
static inline pid_t Bench_StartXvfb(char *display, int size) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // the X server goes with the benchmark, even when a fatal error ends it with exit()
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    char fd[16];
    snprintf(fd, sizeof(fd), "%d", fds[1]);
    if (!freopen("/dev/null", "w", stderr)) _exit(127);
    execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  char buf[16] = "";
  ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
  close(fds[0]);
  if (n <= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  buf[strcspn(buf, "\n")] = 0;
  snprintf(display, size, ":%s", buf);
  return pid;
}

// The display set, or a private one; false (with a line naming the benchmark) when there is none.
static inline bool Bench_OpenDisplay(benchDisplay_t *d, const char *who) {
  d->xvfb = -1;
  if (!getenv("DISPLAY")) {
    d->xvfb = Bench_StartXvfb(d->display, sizeof(d->display));
    if (d->xvfb < 0) {
      printf("%s: no display and no Xvfb\n", who);
      return false;
    }
    setenv("DISPLAY", d->display, 1);
    usleep(200 * 1000);
  }
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return true;
}

static inline void Bench_CloseDisplay(benchDisplay_t *d) {
  if (d->xvfb > 0) {
    kill(d->xvfb, SIGTERM);
    waitpid(d->xvfb, nullptr, 0);
    d->xvfb = -1;
  }
}

// A private home for the renderer: a copy of the shipped start-up images and
// GLSL files, so caches and screenshots never land in the build's base folder.
// Empty when it could not be made.
static inline std::string Bench_MakeHome(const char *who) {
  std::string tmpl = std::string("/tmp/") + who + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  const std::string base = std::string(BR_BENCH_BINARY_DIR) + "/base/main";
  const std::string copy = "cp -r '" + base + "/gfx' '" + base + "/glsl' '" + tmpl + "/'";
  if (system(copy.c_str()) != 0) return "";
  return tmpl;
}

static inline void Bench_RemoveHome(const std::string &home) {
  if (home.empty()) return;
  const std::string remove = "rm -rf '" + home + "'";
  if (system(remove.c_str()) != 0) printf("could not remove %s\n", home.c_str());
}
