// fuzz_cmdline.cpp: the program's arguments (split from the input at zero
// bytes) joined into the start-up command line, cut into console lines and
// run through the command buffer with a recorder of "connect". A link from
// the desktop ("krv://...") is one argument: whatever it holds, it may only
// ever be the argument of a connect, never start a line or a command of
// its own. So each input runs twice, once with every accepted link
// replaced by a plain stand-in, and both runs must cut the same lines and
// make the same connects. The arguments around the links are held to
// words that quoting keeps as they are (see below). Owns the recorder's list.
#include "brcommon.h"
#include "sys/con_local.h"
#include "sys/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

static const size_t MAX_INPUT = 2048;
static const int MAX_ARGS = 24;
#define LINE_SIZE 1024  // the engine's own command line size

static std::vector<std::string> connects;

static void Connect_f(void) {
  std::string call;
  for (int i = 1; i < Cmd_Argc(); i++) call += std::string(i > 1 ? " " : "") + "[" + Cmd_Argv(i) + "]";
  connects.push_back(call);
}

static bool IsLink(const std::string &arg) { return !Br_stricmpn(arg.c_str(), "krv://", 6); }
static bool SafeLink(const std::string &arg) { return IsLink(arg) && arg.find_first_of("+\r\n") == std::string::npos; }

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> connects;
  bool cut = false;  // the command line filled its buffer
};

static Outcome Run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  static char program[] = "engine";
  argv.push_back(program);
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  static char line[LINE_SIZE];
  Sys_BuildCommandLine((int)argv.size(), argv.data(), line, sizeof(line));
  Outcome o;
  size_t len = strnlen(line, sizeof(line));
  if (len >= sizeof(line)) __builtin_trap();
  o.cut = len >= sizeof(line) - 2;

  char *lines[MAX_CONSOLE_LINES];
  int n = Com_SplitConsoleLines(line, lines, MAX_CONSOLE_LINES);
  if (n < 1 || n > MAX_CONSOLE_LINES) __builtin_trap();
  connects.clear();
  for (int i = 0; i < n; i++) {
    o.lines.push_back(lines[i]);
    Cbuf_AddText(lines[i]);
    Cbuf_AddText("\n");
  }
  Cbuf_Execute();
  o.connects = connects;
  return o;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    Com_InitSmallZoneMemory();
    const int zoneSize = 8 * 1024 * 1024;
    mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
    if (!mainzone) __builtin_trap();
    Z_ClearZone(mainzone, zoneSize);
    // No variable commands: "set" lines from the arguments would use up the
    // variable slots, and only the cutting into commands matters here.
    Cbuf_Init();
    Cmd_AddCommand("connect", Connect_f);
    int null = open("/dev/null", O_WRONLY);  // unknown commands are reported
    if (null >= 0) {
      dup2(null, 1);
      CON_SetOutput(null);
    }
  }
  if (size > MAX_INPUT) return 0;
  std::vector<std::string> args;
  std::string in((const char *)data, size);
  for (size_t start = 0; start <= in.size() && (int)args.size() < MAX_ARGS;) {
    size_t cut = in.find('\0', start);
    if (cut == std::string::npos) cut = in.size();
    args.push_back(in.substr(start, cut - start));
    start = cut + 1;
  }

  for (size_t i = 0; i < args.size(); i++) {
    if (args[i].find("zqxjstand") != std::string::npos) return 0;  // the stand-ins' own text
    // The other arguments come from whoever starts the program, and the
    // line split ignores quotes (by design): a quoted one can leave a link
    // after it outside any quotes. So they are held to what quoting keeps
    // as it is, as a desktop's "+connect" or a user's "+set name value" are.
    if (!IsLink(args[i]) && args[i] != Cmd_QuoteString(args[i].c_str())) return 0;
  }
  std::vector<std::string> plain = args;
  std::vector<std::string> linkText;
  for (std::string &a : plain)
    if (SafeLink(a)) {
      linkText.push_back(a);
      a = "krv://zqxjstand" + std::to_string(linkText.size() - 1) + "z";
    }
  Outcome real = Run(args);
  Outcome stand = Run(plain);
  if (real.cut || stand.cut || linkText.empty()) return 0;

  // The stand-in run, with each stand-in put back by the link it replaced.
  auto putBack = [&](std::string s) {
    for (size_t k = linkText.size(); k-- > 0;) {
      std::string mark = "krv://zqxjstand" + std::to_string(k) + "z";
      for (size_t at = 0; (at = s.find(mark, at)) != std::string::npos; at += linkText[k].size())
        s.replace(at, mark.size(), linkText[k]);
    }
    return s;
  };
  if (real.lines.size() != stand.lines.size()) __builtin_trap();
  if (real.connects.size() != stand.connects.size()) __builtin_trap();
  for (size_t i = 0; i < real.connects.size(); i++)
    if (real.connects[i] != putBack(stand.connects[i])) __builtin_trap();
  return 0;
}
