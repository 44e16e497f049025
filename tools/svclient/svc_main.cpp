// svc_main.cpp: the command line of svclient, the scripted protocol-86 test
// client:
//
//   svclient --server 127.0.0.1:PORT [--timeout SECONDS] [--pubkey HEX] [--bind ADDRESS]
//            [--brport N] [SCRIPT | -]
//
// The script (a file, or standard input when none or "-" is given) holds one
// verb per line; '#' starts a comment. The verbs are the table in
// svc_script.cpp, which --help prints; the channel's verbs (wait-gamestate
// and those after it in the table) work once "connectResponse" has come.
// The log is one JSON object per line on standard output; engine messages
// go to standard error. Exit status: 0 every expectation held, 1 one failed
// or the time ran out, 2 bad flags or script.
// Owns the process-wide watchdog: whatever blocks, the process ends by
// itself shortly after its deadline.
#include "svc_local.h"
#include "sys/con_local.h"

#include <arpa/inet.h>
#include <unistd.h>

static const char SVC_USAGE[] =
    "usage: svclient --server 127.0.0.1:PORT [--timeout SECONDS] [--pubkey HEX] [--brport N]\n"
    "                [--bind ADDRESS] [SCRIPT | -]\n"
    "  --bind: the local IPv4 address to send from (127.0.0.1; tests in network namespaces of their own)\n";

// ---- flags

static bool ParseServer(const std::string &text, struct sockaddr_in *out) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  long long port;
  if (!SVC_ParseInt(text.substr(colon + 1), 1, 65535, &port)) return false;
  memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons((unsigned short)port);
  // Numeric IPv4 only: the tool never resolves a name.
  return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out->sin_addr) == 1;
}

static int Usage(const std::string &why) {
  svcLogLine_t("error").Str("message", why).Emit();
  fprintf(stderr, "svclient: %s\n%s", why.c_str(), SVC_USAGE);
  return SVC_EXIT_USAGE;
}

// ---- entry

int main(int argc, char **argv) {
  CON_SetOutput(STDERR_FILENO);  // standard output is the log's alone

  struct sockaddr_in server;
  bool haveServer = false;
  long long timeoutMsec = SVC_DEFAULT_TIMEOUT_MSEC;
  std::string pubkey;
  long long brport = -1;
  uint32_t bindAddress = 0x7f000001;
  const scriptkit::Flag flags[] = {
      {"--server", [&](const std::string &v) { return haveServer = ParseServer(v, &server); },
       "--server needs a numeric IPv4 address and port"},
      {"--timeout",
       [&](const std::string &v) { return scriptkit::ParseSeconds(v, SVC_MAX_TIMEOUT_MSEC, &timeoutMsec); },
       "--timeout needs seconds above 0, at most 3600"},
      {"--pubkey", [&](const std::string &v) { return SVC_ValidPubkey(pubkey = v); },
       "--pubkey needs 1 to 512 lower-case hexadecimal digits"},
      {"--brport", [&](const std::string &v) { return SVC_ParseInt(v, 0, 65535, &brport); },
       "--brport needs a number from 0 to 65535"},
      {"--bind",
       [&](const std::string &v) {
         struct in_addr in;
         if (inet_pton(AF_INET, v.c_str(), &in) != 1) return false;
         bindAddress = ntohl(in.s_addr);
         return true;
       },
       "--bind needs a numeric IPv4 address"},
  };
  std::string scriptPath, err;
  switch (scriptkit::ParseFlags(argc, argv, flags, &scriptPath, &err)) {
    case scriptkit::FLAGS_HELP:
      fputs(SVC_USAGE, stdout);
      fputs(SVC_VerbHelp().c_str(), stdout);
      return SVC_EXIT_OK;
    case scriptkit::FLAGS_BAD: return Usage(err);
    case scriptkit::FLAGS_RUN: break;
  }
  if (!haveServer) return Usage("--server is required");
  // From here on nothing may outlive the time given, not even a script
  // reader left waiting on an open pipe.
  scriptkit::StartWatchdog(timeoutMsec + SVC_WATCHDOG_GRACE_MSEC, SVC_EXIT_FAILED);

  std::string script;
  if (!scriptkit::ReadScript(scriptPath, &script, &err)) return Usage(err);
  std::vector<svcStep_t> steps;
  if (!SVC_ParseScript(script, &steps, &err)) return Usage(err);

  svcSession_t session;
  if (brport < 0) {
    byte r[2];
    Com_RandomBytes(r, sizeof(r));
    brport = r[0] | r[1] << 8;
  }
  session.brport = (int)brport;
  session.bindAddress = bindAddress;
  session.pubkey = pubkey;
  session.deadline = SVC_Now() + timeoutMsec;
  if (!SVC_OpenSession(&session, server, &err)) {
    svcLogLine_t("error").Str("message", err).Emit();
    svcLogLine_t("done").Bool("ok", false).Emit();
    return SVC_EXIT_FAILED;
  }
  int status = SVC_RunScript(&session, steps);
  SVC_CloseSession(&session);
  return status;
}
