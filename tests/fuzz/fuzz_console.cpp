// fuzz_console.cpp: what a user or a file hands the line editor: a typed
// line completed with Tab (commands, variables, an argument completer, ';'
// separators, slashes, quotes, UTF-8), and the same bytes as the history file
// read at start-up and browsed. The field always stays a terminated text of
// at most 255 bytes with its cursor inside it; history lines never pass 255.
#include "brcommon.h"
#include "sys/con_local.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const size_t MAX_INPUT = 20000;
static std::string fuzzDir, historyPath;

static void RemoveFuzzDir(void) {
  unlink(historyPath.c_str());
  unlink((fuzzDir + "/main/default.cfg").c_str());
  rmdir((fuzzDir + "/main").c_str());
  rmdir(fuzzDir.c_str());
}

static void Noop_f(void) {}

static void Setup(void) {
  Com_InitSmallZoneMemory();
  const int zoneSize = 16 * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
  if (!mainzone) __builtin_trap();
  Z_ClearZone(mainzone, zoneSize);
  CON_SetOutput(open("/dev/null", O_WRONLY));  // listings are many and long
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  for (const char *name : {"map", "mapname", "maplist", "\xc3\xa9t\xc3\xa9", "set_like", "a;b"})
    Cmd_AddCommand(name, Noop_f);
  Cmd_SetCommandCompletionFunc("set_like", Cvar_CompleteCvarName);
  Cvar_Get("map_var", "x", 0);
  Cvar_Get("mapname_password", "secret", 0);
  char tmpl[] = "/tmp/fuzz-console-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (!dir) __builtin_trap();
  std::string main = std::string(dir) + "/main";
  mkdir(main.c_str(), 0700);
  FILE *f = fopen((main + "/default.cfg").c_str(), "w");
  if (!f) __builtin_trap();
  fputs("\n", f);  // the file system refuses to start without a default.cfg that holds something
  fclose(f);
  Cvar_Set("fs_basepath", dir);
  Cvar_Set("fs_homepath", dir);
  FS_InitFilesystem();
  fuzzDir = dir;
  historyPath = fuzzDir + "/" HISTORY_FILE;
  atexit(RemoveFuzzDir);
}

static void CheckField(const field_t &f) {
  size_t len = strnlen(f.buffer, sizeof(f.buffer));
  if (len >= sizeof(f.buffer)) __builtin_trap();
  if (f.cursor < 0 || f.cursor > Br_UTF8Strlen(f.buffer)) __builtin_trap();
  if (f.widthInChars != 40) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    Setup();
  }
  if (size > MAX_INPUT) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);

  field_t field;
  memset(&field, 0, sizeof(field));
  field.widthInChars = 40;
  Field_Set(&field, text.c_str());
  CheckField(field);
  for (int i = 0; i < 3; i++) {  // again on its own result, as repeated Tabs do
    Field_AutoComplete(&field, "]");
    CheckField(field);
  }
  (void)Field_OffsetToCursor(&field, (int)(size % 300));

  FILE *f = fopen(historyPath.c_str(), "wb");
  if (!f) __builtin_trap();
  fwrite(data, 1, size, f);
  fclose(f);
  Hist_Load();
  for (int i = 0; i < 70; i++)
    if (strlen(Hist_Prev()) > MAX_EDIT_LINE - 1) __builtin_trap();
  for (const char *l; (l = Hist_Next()) != nullptr;)
    if (strlen(l) > MAX_EDIT_LINE - 1) __builtin_trap();
  return 0;
}
