// hsv_main.cpp: the command line of hostilesv, the scripted hostile test
// server:
//
//   hostilesv [--port N] [--timeout SECONDS] [--challenge N] [--feed N] [SCRIPT | -]
//
// It binds 127.0.0.1:N (0, the default, takes any free port) and a second
// port for packets "from another socket", prints both as its first log line
// ({"event":"listen","port":P,"otherPort":Q}), then reads the script (a file,
// or standard input when none or "-" is given) and runs it. Any time, it
// answers "getchallenge" with "challengeResponse N" and a "connect" with the
// right challenge and protocol with "connectResponse", setting up its end of
// the channel; every client message is decoded and logged. The verbs are
// listed in the usage text below. Exit status: 0 every expectation held,
// 1 one failed or the time ran out, 2 bad flags or script.
// Owns the process-wide watchdog: whatever blocks, the process ends by
// itself shortly after its deadline.
#include "hsv_local.h"
#include "sys/con_local.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>

static const char HSV_USAGE[] =
    "usage: hostilesv [--port N] [--timeout SECONDS] [--challenge N] [--feed N] [SCRIPT | -]\n"
    "verbs (one per line, '#' starts a comment; TEXT is bare or \"pieces\"*N joined by +):\n"
    "  accept | wait MS | expect-client [ack=N|ack=last] | expect-cmd REGEX | expect-move [field=N...]\n"
    "  expect-oob REGEX | expect-silence MS | log quiet|full | quit\n"
    "  oob|print|disconnect [via=other] TEXT | datagram [via=other] HEX\n"
    "  configstring INDEX TEXT | baseline N[-M] field=V... | entity N[-M] field=V... | remove N[-M]\n"
    "  ps field=V... | ack-client auto|N\n"
    "  gamestate [seq=] [clientnum=] [feed=] [inject=HEX] | servercmd [seq=N] TEXT\n"
    "  snapshot [time=] [delta=none|ack|N] [from=MSG] [flags=] [areabytes=] [area=HEX] [nop=] [inject=HEX]\n"
    "  download [block=] [total=] [size=] [data=HEX|fill=N] | download-redirect [block=] url= [size=] [flags=]\n"
    "  download-error text= | voip [sender=] [generation=] [sequence=] [frames=] [size=] [flags=]\n"
    "       [data=HEX|fill=N] [ext=1] | raw [eof=0] HEX | begin ... end [eof=0]\n"
    "  stream MS [interval=MS] [delta=] [flags=] [areabytes=] [area=HEX]\n";

// ---- watchdog

static void Watchdog(int sig) {
  static const char line[] = "{\"event\":\"watchdog\"}\n{\"event\":\"done\",\"ok\":false}\n";
  ssize_t ignored = write(STDOUT_FILENO, line, sizeof(line) - 1);
  (void)ignored;
  _exit(HSV_EXIT_FAILED);
}

static void StartWatchdog(long long msec) {
  signal(SIGALRM, Watchdog);
  struct itimerval t;
  memset(&t, 0, sizeof(t));
  t.it_value.tv_sec = (time_t)(msec / 1000);
  t.it_value.tv_usec = (suseconds_t)(msec % 1000 * 1000);
  setitimer(ITIMER_REAL, &t, nullptr);
}

// ---- flags

static bool ParseSeconds(const std::string &text, long long *msec) {
  char *end = nullptr;
  double v = strtod(text.c_str(), &end);
  if (!end || *end || text.empty() || !(v > 0) || v * 1000 > HSV_MAX_TIMEOUT_MSEC) return false;
  *msec = (long long)(v * 1000);
  return true;
}

static int Usage(const std::string &why) {
  hsvLog_t("error").Str("message", why).Emit();
  hsvLog_t("done").Bool("ok", false).Emit();
  fprintf(stderr, "hostilesv: %s\n%s", why.c_str(), HSV_USAGE);
  return HSV_EXIT_USAGE;
}

static bool ReadAll(std::istream &in, std::string *out) {
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// ---- entry

int main(int argc, char **argv) {
  CON_SetOutput(STDERR_FILENO);  // standard output is the log's alone

  long long port = 0, timeoutMsec = HSV_DEFAULT_TIMEOUT_MSEC, challenge = 0, feed = HSV_DEFAULT_FEED;
  bool challengeGiven = false;
  std::string scriptPath;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string *v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      fputs(HSV_USAGE, stdout);
      return HSV_EXIT_OK;
    } else if (a == "--port") {
      if (!value(&v) || !HSV_ParseInt(v, 0, 65535, &port)) return Usage("--port needs a number from 0 to 65535");
    } else if (a == "--timeout") {
      if (!value(&v) || !ParseSeconds(v, &timeoutMsec)) return Usage("--timeout needs seconds above 0, at most 3600");
    } else if (a == "--challenge") {
      if (!value(&v) || !HSV_ParseInt(v, INT32_MIN, INT32_MAX, &challenge)) return Usage("--challenge needs a 32-bit number");
      challengeGiven = true;
    } else if (a == "--feed") {
      if (!value(&v) || !HSV_ParseInt(v, INT32_MIN, INT32_MAX, &feed)) return Usage("--feed needs a 32-bit number");
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return Usage("unknown flag " + a);
    } else if (scriptPath.empty()) {
      scriptPath = a;
    } else {
      return Usage("more than one script given");
    }
  }
  // From here on nothing may outlive the time given, not even a script
  // reader left waiting on an open pipe.
  StartWatchdog(timeoutMsec + HSV_WATCHDOG_GRACE_MSEC);

  hsvSession_t session;
  session.deadline = HSV_Now() + timeoutMsec;
  session.feed = (int)feed;
  if (challengeGiven) {
    session.challenge = (int)challenge;
  } else {
    byte r[4];
    Com_RandomBytes(r, sizeof(r));
    session.challenge = (int)((uint32_t)r[0] | (uint32_t)r[1] << 8 | (uint32_t)r[2] << 16 | (uint32_t)r[3] << 24);
  }
  std::string err;
  if (!HSV_OpenSession(&session, (int)port, &err)) {
    hsvLog_t("error").Str("message", err).Emit();
    hsvLog_t("done").Bool("ok", false).Emit();
    return HSV_EXIT_FAILED;
  }
  // The port first: a test reads it before it starts the client.
  hsvLog_t("listen").Int("port", session.port).Int("otherPort", session.otherPort).Int("challenge", session.challenge)
      .Int("feed", session.feed).Emit();

  std::string script;
  if (scriptPath.empty() || scriptPath == "-") {
    if (!ReadAll(std::cin, &script)) return Usage("cannot read the script from standard input");
  } else {
    std::ifstream f(scriptPath, std::ios::binary);
    if (!f || !ReadAll(f, &script)) return Usage("cannot read the script " + scriptPath);
  }
  std::vector<hsvStep_t> steps;
  if (!HSV_ParseScript(script, &steps, &err)) {
    HSV_CloseSession(&session);
    return Usage(err);
  }
  int status = HSV_RunScript(&session, steps);
  HSV_CloseSession(&session);
  return status;
}
