// fuzz_journal.cpp: an event journal from disk replayed through the event
// loop. Whatever the bytes, the replay delivers or drops each record and
// ends at the journal's end without touching memory it does not own.
// Records of an unknown type are fatal by design, so inputs holding one
// are skipped before the replay. Packets reach sinks that use the sender
// as the client and server do: it must be an address of a known type.
#include "brcommon.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

static const size_t MAX_INPUT = 1 << 16;
static const int MAX_PASSES = 4096;

static std::string home;

static void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size && fwrite(data, 1, size, f) != size) __builtin_trap();
  fclose(f);
}

// Walks the records as the replay reads them; false when one has a type
// the event loop would reject as fatal.
static bool TypesKnown(const uint8_t *data, size_t size) {
  size_t pos = 0;
  while (pos + JOURNAL_HEADER_SIZE <= size) {
    int32_t f[JOURNAL_HEADER_SIZE / 4];
    memcpy(f, data + pos, sizeof(f));
    if (f[1] < SE_NONE || f[1] > SE_PACKET) return false;
    pos += JOURNAL_HEADER_SIZE;
    if (f[4] > 0) pos += (size_t)f[4];
  }
  return true;
}

static void KeySink(int key, brboolean down, unsigned time) {}
static void CharSink(const char *text) {}
static void MotionSink(int a, int b, int time) {}
static void PacketSink(netadr_t from, msg_t *msg) {
  int32_t type;
  memcpy(&type, &from, sizeof(type));
  if (type < NA_BOT || type > NA_UNSPEC) __builtin_trap();
  (void)NET_AdrToStringwPort(from);
  if (msg->readcount != 0 || msg->cursize < 0 || msg->cursize > msg->maxsize) __builtin_trap();
}
static const comEventSinks_t fuzzSinks = {KeySink, CharSink, MotionSink, MotionSink, PacketSink, PacketSink};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    Com_InitSmallZoneMemory();
    const int zoneSize = 16 * 1024 * 1024;
    mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
    if (!mainzone) __builtin_trap();
    Z_ClearZone(mainzone, zoneSize);
    Cvar_Init();
    Cbuf_Init();
    Cmd_Init();
    Com_InitPushEvent();
    char tmpl[] = "/tmp/brfuzzjournal.XXXXXX";
    if (!mkdtemp(tmpl)) __builtin_trap();
    std::string root = tmpl;
    home = root + "/home";
    mkdir((root + "/base").c_str(), 0750);
    mkdir((root + "/base/main").c_str(), 0750);
    mkdir(home.c_str(), 0750);
    mkdir((home + "/main").c_str(), 0750);
    WriteFile(root + "/base/main/default.cfg", (const uint8_t *)"// defaults\n", 12);
    Cvar_Set("fs_basepath", (root + "/base").c_str());
    Cvar_Set("fs_homepath", home.c_str());
    FS_InitFilesystem();
    com_sv_running = Cvar_Get("sv_running", "0", 0);
    com_dropsim = Cvar_Get("com_dropsim", "0", 0);
    com_speeds = Cvar_Get("com_speeds", "0", 0);
    Com_SetEventSinks(&fuzzSinks);
  }
  if (size > MAX_INPUT || !TypesKnown(data, size)) return 0;
  WriteFile(home + "/main/journal_fz.dat", data, size);
  WriteFile(home + "/main/journal_data_fz.dat", data, 0);

  Cvar_Set("journal", "0");
  Cvar_Set("journal", "_fz");
  Com_InitJournaling();
  if (!com_journalFile) __builtin_trap();
  int before = mainzone->used;
  for (int pass = 0; pass < MAX_PASSES && com_journal->integer == 2; pass++) {
    Com_EventLoop();
    Cbuf_Init();  // console records are kept, never run
  }
  if (com_journal->integer != 0) __builtin_trap();  // every record is at least a header
  if (mainzone->used != before) __builtin_trap();   // every payload freed
  Com_CloseJournal();
  FS_FCloseFile(com_journalDataFile);
  com_journalDataFile = 0;
  return 0;
}
