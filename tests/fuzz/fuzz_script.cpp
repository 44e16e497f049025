// fuzz_script.cpp: console text as scripts, key bindings and peers hand it
// over, run through the script language: variable commands, conditions,
// arithmetic, aliases, delays (frames and milliseconds) and script files
// with arguments (a few fixed files, one that runs itself). Each input runs
// for a few frames and then has its aliases and delays removed.
// Variable slots are never given back, so the names that commands create
// are folded into a small pool here (the setting commands and the script
// commands' own calls, see fuzz_script.cmake); "cvar_restart" is left out,
// and the script commands' insertions are bounded per input.
// Nothing here may raise an error, crash or run past a buffer.
#include "fuzz_engine.h"

static const size_t MAX_INPUT = 16384;
static const int FUZZ_FRAMES = 4;
#define POOL_SIZE 16

// ---- keeping variable names inside the pool

static bool PoolName(const char *name) {
  return Cvar_Flags(name) != -1 || !strncmp(name, "arg_", 4);
}

static bool folding;  // only while an input runs: bring-up makes its own names

static const char *Folded(const char *name) {
  if (!folding || !name || PoolName(name)) return name;
  static char folded[16];
  unsigned h = 0;
  for (const char *p = name; *p; p++) h = h * 31 + (unsigned char)*p;
  snprintf(folded, sizeof(folded), "fz%u", h % POOL_SIZE);
  return folded;
}

// The script commands' calls into the variable store, redirected here by the linker.
cvar_t *RealCvarGet(const char *name, const char *value, int flags) __asm__("__real__Z8Cvar_GetPKcS0_i");
cvar_t *FuzzCvarGet(const char *name, const char *value, int flags) __asm__("__wrap__Z8Cvar_GetPKcS0_i");
cvar_t *FuzzCvarGet(const char *name, const char *value, int flags) {
  return RealCvarGet(Folded(name), value, flags);
}
void RealCvarSet(const char *name, const char *value) __asm__("__real__Z8Cvar_SetPKcS0_");
void FuzzCvarSet(const char *name, const char *value) __asm__("__wrap__Z8Cvar_SetPKcS0_");
void FuzzCvarSet(const char *name, const char *value) { RealCvarSet(Folded(name), value); }
void RealCvarSetValueLatched(const char *name, float value) __asm__("__real__Z20Cvar_SetValueLatchedPKcf");
void FuzzCvarSetValueLatched(const char *name, float value) __asm__("__wrap__Z20Cvar_SetValueLatchedPKcf");
void FuzzCvarSetValueLatched(const char *name, float value) {
  RealCvarSetValueLatched(Folded(name), value);
}

// The script commands' insertions, redirected here by the linker. A loop
// that inserts itself would run to the buffer's own guard in every frame;
// past a few hundred insertions an input has shown what it can, and the
// buffer is emptied as the guard would empty it.
#define FUZZ_MAX_INSERTIONS 400
static int insertions;
void RealCbufInsertText(const char *text) __asm__("__real__Z15Cbuf_InsertTextPKc");
void FuzzCbufInsertText(const char *text) __asm__("__wrap__Z15Cbuf_InsertTextPKc");
void FuzzCbufInsertText(const char *text) {
  if (++insertions > FUZZ_MAX_INSERTIONS) {
    Cbuf_Init();
    return;
  }
  RealCbufInsertText(text);
}

// The setting commands run as they are, on the folded name.
static const char *const settingCommands[] = {"set", "sets", "setu", "seta", "toggle", "cycle", "reset"};
static xcommand_t settingFunctions[sizeof(settingCommands) / sizeof(settingCommands[0])];

static void FoldedSetting_f(void) {
  int which = -1;
  for (size_t i = 0; i < sizeof(settingCommands) / sizeof(settingCommands[0]); i++)
    if (!Br_stricmp(Cmd_Argv(0), settingCommands[i])) which = (int)i;
  if (which < 0) __builtin_trap();
  if (Cmd_Argc() >= 2 && !PoolName(Cmd_Argv(1))) {
    std::string line = settingCommands[which];
    line += " ";
    line += Folded(Cmd_Argv(1));
    for (int i = 2; i < Cmd_Argc(); i++) {
      line += " ";
      line += Cmd_QuoteString(Cmd_Argv(i));
    }
    Cmd_TokenizeString(line.c_str());
  }
  settingFunctions[which]();
}

// ---- bring-up

static void BringUp(void) {
  FuzzSilence();
  FuzzStartCore();
  const std::string main = FuzzMakeBase("script") + "/main/";
  FuzzWriteFile(main + "args.cfg", "echo $arg_count $arg_1 $arg_2\nset fz1 \"$arg_all\"\nmath fz2 + $arg_1\n");
  FuzzWriteFile(main + "self.cfg", "math fz3 ++; exec self $arg_1\n");
  FuzzWriteFile(main + "cut.cfg", "echo unterminated \"quote; alias cutz \"echo z\n/* open comment");
  FS_InitFilesystem();
  for (size_t i = 0; i < sizeof(settingCommands) / sizeof(settingCommands[0]); i++) {
    cmd_function_t *c = Cmd_FindCommand(settingCommands[i]);
    if (!c) abort();
    settingFunctions[i] = c->function;
    c->function = FoldedSetting_f;
  }
  Cmd_RemoveCommand("cvar_restart");
  Cvar_Get("fz0", "1", 0);
  Cvar_Get("fzbody", "echo body; math fz0 * 2", 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    BringUp();
  }
  if (size > MAX_INPUT) return 0;
  std::string text((const char *)data, size);
  text = text.c_str();  // the engine's texts end at the first NUL

  folding = true;
  insertions = 0;
  Cbuf_AddText(text.c_str());
  Cbuf_AddText("\n");
  for (int frame = 0; frame < FUZZ_FRAMES; frame++) {
    Cdelay_Frame();
    Cbuf_Execute();
  }
  // The next input starts clean: no text, waits, delays or aliases left.
  Cbuf_Init();
  cmd_wait = 0;
  Cmd_ExecuteString("undelayAll");
  Cmd_ExecuteString("clearaliases");
  folding = false;
  return 0;
}
