// fuzz_cmd_tokenize.cpp: command text from peers and scripts through the
// tokenizer in all three modes, the raw-token walk, the quoting family and
// the command buffer's line cutting. Quoting any input and tokenizing the
// result must give back exactly that input as one token.
#include "brcommon.h"

#include <string>

static const size_t MAX_INPUT = 20000;

static void Noop_f(void) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    // the zones first, as start-up makes them: variables and commands live there
    Com_InitSmallZoneMemory();
    const int zoneSize = 16 * 1024 * 1024;
    mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
    if (!mainzone) __builtin_trap();
    Z_ClearZone(mainzone, zoneSize);
    Cvar_Init();
    Cbuf_Init();
    Cvar_Get("fz", "a\"b$c;d\\", 0);
    Cmd_AddCommand("noop", Noop_f);
  }
  if (size > MAX_INPUT) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // the engine's texts end at the first NUL

  Cmd_TokenizeStringIgnoreQuotes(text.c_str());
  Cmd_TokenizeString(text.c_str());
  for (int n = 0; n <= Cmd_Argc() && n < 4; n++) (void)Cmd_Cmd_FromNth(n);
  (void)Cmd_ArgsFrom(0);
  Cmd_TokenizeStringParseCvar(text.c_str());
  (void)Cmd_UnquoteString(text.c_str());
  (void)Cmd_DequoteString(text.c_str());
  (void)Cmd_UnescapeString(text.c_str());
  (void)Cmd_EscapeString(text.c_str());

  if (text.size() < 4000) {
    Cmd_TokenizeString(Cmd_QuoteString(text.c_str()));
    if (Cmd_Argc() != 1 || text != Cmd_Argv(0)) __builtin_trap();
  }

  // Every line of the buffer runs as the harmless command.
  std::string lines;
  for (char c : text) {
    lines += c;
    if (c == ';' || c == '\n' || c == '\r') lines += "noop ";
  }
  Cbuf_AddText(("noop " + lines + "\n").c_str());
  Cbuf_Execute();
  return 0;
}
