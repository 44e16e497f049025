// fuzz_config.cpp: values from peers, modules and the console (split from
// the input at zero bytes) stored in archived variables, written to a
// configuration file and read back as the next start-up reads it. Every
// line of the file is one "seta" line, and running the file gives each
// written variable back its value (line ends turned into blanks, as the
// writer turns them). Only a fixed pool of variables is used, so the
// variable slots last. Owns the file system's folder.
#include <vector>

#include "fuzz_engine.h"

static const size_t FUZZ_MAX_INPUT = 8192;
#define POOL_SIZE 6

static const char *const pool[POOL_SIZE] = {"fzc0", "fzc1", "fzc2", "fzc3", "fzc4", "fzc5"};

static void BringUp(void) {
  FuzzSilence();  // refusals of long values are printed
  FuzzStartCore();
  FuzzMakeBase("config");
  FS_InitFilesystem();
  for (int i = 0; i < POOL_SIZE; i++) Cvar_Get(pool[i], "", CVF_ARCHIVED | (i & 1 ? CVF_UNSAFE : 0));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    BringUp();
  }
  if (size > FUZZ_MAX_INPUT) return 0;
  std::string in((const char *)data, size);
  std::vector<std::string> expected(POOL_SIZE);
  size_t start = 0;
  for (int i = 0; i < POOL_SIZE && start <= in.size(); i++) {
    size_t cut = in.find('\0', start);
    if (cut == std::string::npos) cut = in.size();
    Cvar_Set(pool[i], in.substr(start, cut - start).c_str());
    start = cut + 1;
  }
  for (int i = 0; i < POOL_SIZE; i++) {
    expected[i] = Cvar_VariableString(pool[i]);
    for (char &c : expected[i])
      if (c == '\n' || c == '\r') c = ' ';
  }

  fileHandle_t f = FS_FOpenFileWrite("fuzz.cfg");
  if (!f) abort();
  Cvar_WriteVariables(f);
  FS_FCloseFile(f);

  void *buffer;
  int len = FS_ReadFile("fuzz.cfg", &buffer);
  if (len < 0 || !buffer) abort();
  std::string text((const char *)buffer, (size_t)len);
  FS_FreeFile(buffer);
  std::vector<bool> written(POOL_SIZE, false);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) __builtin_trap();  // every line is ended
    std::string line = text.substr(at, end - at);
    if (line.compare(0, 5, "seta ") || line.find('\r') != std::string::npos) __builtin_trap();
    for (int i = 0; i < POOL_SIZE; i++)
      if (!line.compare(5, strlen(pool[i]) + 1, std::string(pool[i]) + " ")) written[i] = true;
    at = end + 1;
  }

  // The next start-up: the values are gone, then the file runs.
  for (int i = 0; i < POOL_SIZE; i++) Cvar_Set(pool[i], "");
  Cbuf_AddText(text.c_str());
  Cbuf_Execute();
  for (int i = 0; i < POOL_SIZE; i++)
    if (written[i] && expected[i] != Cvar_VariableString(pool[i])) __builtin_trap();
  Cbuf_Init();
  return 0;
}
