// cvar_cmd.cpp: throughput of console-variable lookups (Cvar_Get of known
// names, by-name reads of unknown ones) and of tokenizing typical console
// lines, plain and with $variable$ expansion. Prints rates and ratios, never
// pass/fail.
#include "brcommon.h"

#include <chrono>
#include <string>
#include <vector>

static const int NUM_VARS = 1500;
// Rounds multiply the names: 400 x 1500 gives 600,000 lookups in each of the two lookup loops.
static const int LOOKUP_ROUNDS = 400;
static const int TOKENIZE_ROUNDS = 200000;

static double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int main(void) {
  Cvar_Init();
  Cbuf_Init();
  std::vector<std::string> names;
  for (int i = 0; i < NUM_VARS; i++) {
    // The multiplied index keeps every name distinct. Multiples of 3 take the cl_ prefix, so i = 0
    // registers bench_cl_0, the variable that the last console line below expands.
    names.push_back("bench_" + std::string(i % 3 ? "r_" : "cl_") + std::to_string(i * 7919));
    Cvar_Get(names.back().c_str(), "1", CVF_ARCHIVED);
  }

  int sink = 0;  // consumed at the end, so no loop is optimised away
  auto t = std::chrono::steady_clock::now();
  for (int r = 0; r < LOOKUP_ROUNDS; r++)
    for (const auto &n : names) sink += Cvar_Get(n.c_str(), "1", 0)->integer;
  double known = Seconds(t);
  long knownOps = (long)LOOKUP_ROUNDS * NUM_VARS;

  std::vector<std::string> unknownNames;
  // Registered names end in a digit, so the added x makes each of these a miss while sharing its
  // whole prefix with a known name.
  for (const auto &n : names) unknownNames.push_back(n + "x");
  t = std::chrono::steady_clock::now();
  for (int r = 0; r < LOOKUP_ROUNDS; r++)
    for (const auto &n : unknownNames) sink += Cvar_Flags(n.c_str());
  double unknown = Seconds(t);

  // Only the last line holds a $name$, so one in five of the expanding passes, 40,000 of 200,000,
  // has a variable to substitute.
  const char *lines[] = {
      "bind MOUSE1 \"+attack; wait; -attack\"",
      "seta cl_maxpackets 125",
      "say \"hello there, how are you?\" // greeting",
      "set name \"^1Red^7Player\"",
      "vstr nextmap; echo $bench_cl_0$ done",
  };
  const int numLines = (int)(sizeof(lines) / sizeof(lines[0]));
  t = std::chrono::steady_clock::now();
  for (int r = 0; r < TOKENIZE_ROUNDS; r++) {
    Cmd_TokenizeString(lines[r % numLines]);
    sink += Cmd_Argc();
  }
  double plain = Seconds(t);
  t = std::chrono::steady_clock::now();
  for (int r = 0; r < TOKENIZE_ROUNDS; r++) {
    Cmd_TokenizeStringParseCvar(lines[r % numLines]);
    sink += Cmd_Argc();
  }
  double expanded = Seconds(t);

  printf("variables registered:          %d\n", NUM_VARS);
  // Seconds over operations, scaled to nanoseconds: 0.06 s for 600,000 lookups would print 100.0
  // ns and 10.00 M/s.
  printf("Cvar_Get of a known name:      %.1f ns  (%.2f M/s)\n", known / knownOps * 1e9, knownOps / known / 1e6);
  printf("lookup of an unknown name:     %.1f ns  (%.2f M/s)\n", unknown / knownOps * 1e9, knownOps / unknown / 1e6);
  printf("tokenize a console line:       %.1f ns  (%.2f M lines/s)\n", plain / TOKENIZE_ROUNDS * 1e9,
         TOKENIZE_ROUNDS / plain / 1e6);
  printf("tokenize with $var$ expansion: %.1f ns  (%.2f M lines/s)\n", expanded / TOKENIZE_ROUNDS * 1e9,
         TOKENIZE_ROUNDS / expanded / 1e6);
  printf("expansion cost ratio:          %.2fx\n", expanded / plain);
  // Divides per-operation times, since the two loops run different numbers of operations.
  printf("tokenize line / Cvar_Get:      %.2fx\n", (plain / TOKENIZE_ROUNDS) / (known / knownOps));
  printf("(checksum %d)\n", sink);
  return 0;
}
