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

#include <unistd.h>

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

// ---- flags

static int Usage(const std::string &why) {
  hsvLog_t("error").Str("message", why).Emit();
  hsvLog_t("done").Bool("ok", false).Emit();
  fprintf(stderr, "hostilesv: %s\n%s", why.c_str(), HSV_USAGE);
  return HSV_EXIT_USAGE;
}

// ---- entry

int main(int argc, char **argv) {
  CON_SetOutput(STDERR_FILENO);  // standard output is the log's alone

  long long port = 0, timeoutMsec = HSV_DEFAULT_TIMEOUT_MSEC, challenge = 0, feed = HSV_DEFAULT_FEED;
  bool challengeGiven = false;
  const scriptkit::Flag flags[] = {
      {"--port", [&](const std::string &v) { return HSV_ParseInt(v, 0, 65535, &port); },
       "--port needs a number from 0 to 65535"},
      {"--timeout",
       [&](const std::string &v) { return scriptkit::ParseSeconds(v, HSV_MAX_TIMEOUT_MSEC, &timeoutMsec); },
       "--timeout needs seconds above 0, at most 3600"},
      {"--challenge",
       [&](const std::string &v) { return challengeGiven = HSV_ParseInt(v, INT32_MIN, INT32_MAX, &challenge); },
       "--challenge needs a 32-bit number"},
      {"--feed", [&](const std::string &v) { return HSV_ParseInt(v, INT32_MIN, INT32_MAX, &feed); },
       "--feed needs a 32-bit number"},
  };
  std::string scriptPath, err;
  switch (scriptkit::ParseFlags(argc, argv, flags, &scriptPath, &err)) {
    case scriptkit::FLAGS_HELP: fputs(HSV_USAGE, stdout); return HSV_EXIT_OK;
    case scriptkit::FLAGS_BAD: return Usage(err);
    case scriptkit::FLAGS_RUN: break;
  }
  // From here on nothing may outlive the time given, not even a script
  // reader left waiting on an open pipe.
  scriptkit::StartWatchdog(timeoutMsec + HSV_WATCHDOG_GRACE_MSEC, HSV_EXIT_FAILED);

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
  if (!HSV_OpenSession(&session, (int)port, &err)) {
    hsvLog_t("error").Str("message", err).Emit();
    hsvLog_t("done").Bool("ok", false).Emit();
    return HSV_EXIT_FAILED;
  }
  // The port first: a test reads it before it starts the client.
  hsvLog_t("listen").Int("port", session.port).Int("otherPort", session.otherPort).Int("challenge", session.challenge)
      .Int("feed", session.feed).Emit();

  std::string script;
  if (!scriptkit::ReadScript(scriptPath, &script, &err)) return Usage(err);
  std::vector<hsvStep_t> steps;
  if (!HSV_ParseScript(script, &steps, &err)) {
    HSV_CloseSession(&session);
    return Usage(err);
  }
  int status = HSV_RunScript(&session, steps);
  HSV_CloseSession(&session);
  return status;
}
