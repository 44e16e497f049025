// fuzz_pack.cpp: pack loading under fuzzing: the input is a zip archive that
// goes through minizip's directory parsing into the engine's member table,
// then every member is looked up, read, rewound and closed through the
// file system's handles. No input may crash or read outside its buffers.
#include "fs_local.h"

#include <sys/stat.h>
#include <unistd.h>

#define FUZZ_MAX_MEMBERS 64          // members opened per input
#define FUZZ_MAX_READ (1 << 20)      // bytes read per member
#define FUZZ_WHOLE_FILE_LIMIT 65536  // claimed sizes read as whole files

static char packPath[MAX_OSPATH];

static void FuzzInit(void) {
  char tmpl[] = "/tmp/brfuzzpack.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  char main[MAX_OSPATH];
  snprintf(main, sizeof(main), "%s/main", tmpl);
  mkdir(main, 0750);
  FILE *f = fopen(va("%s/default.cfg", main), "wb");
  fputs("// defaults\n", f);
  fclose(f);
  snprintf(packPath, sizeof(packPath), "%s/input.pk3", tmpl);

  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  Cvar_Set("fs_basepath", tmpl);
  Cvar_Set("fs_homepath", tmpl);
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();
}

static void ReadMember(const char *name, brboolean unique) {
  static byte buf[65536];
  fileHandle_t f;
  int len = FS_FOpenFileRead(name, &f, unique);
  if (!f) return;
  int total = 0;
  for (;;) {
    int r = FS_Read(buf, sizeof(buf), f);
    if (r <= 0 || r > (int)sizeof(buf)) break;
    total += r;
    if (total >= FUZZ_MAX_READ) break;
  }
  FS_Seek(f, 0, FS_SEEK_SET);
  FS_Read(buf, 16, f);
  FS_FTell(f);
  FS_FCloseFile(f);
  // An empty name is the caller's fault (fatal by contract), not the pack's.
  if (name[0] && len >= 0 && len <= FUZZ_WHOLE_FILE_LIMIT) {
    void *whole;
    int got = FS_ReadFileCheck(name, &whole);
    if (whole) FS_FreeFile(whole);
    (void)got;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up;
  if (!up) {
    FuzzInit();
    up = true;
  }
  FILE *f = fopen(packPath, "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  pack_t *pack = FS_LoadZipFile(packPath, "input.pk3");
  if (!pack) return 0;
  searchpath_t element = {fs_searchpaths, pack, nullptr};
  fs_searchpaths = &element;
  for (int i = 0; i < pack->numfiles && i < FUZZ_MAX_MEMBERS; i++) {
    fileInPack_t *m = &pack->buildBuffer[i];
    ReadMember(m->name, (i & 1) ? brtrue : brfalse);
  }
  FS_FileIsInPAK(pack->numfiles ? pack->buildBuffer[0].name : "x", nullptr);
  fs_searchpaths = element.next;
  FS_FreePack(pack);
  return 0;
}
