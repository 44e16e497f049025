// fuzz_roq.cpp: the RoQ decoder under fuzzing. The first input byte gives
// the handle's flags (looping, hold at the end, silent), the rest is the
// file, played through the real file system from the header application to
// its end or a bounded number of steps. No input may crash, read or write
// outside the decoder's buffers, or keep the decoder from ending.
#include "client/cl_cin.h"
#include "fuzz_video.h"

#define FUZZ_MAX_STEPS 4096
#define FUZZ_MAX_RESTARTS 4

static std::string base;

static void FuzzRaw(int, int samples, int, int, int channels, const byte *data, float, int) {
  // touch every sample handed over: a short buffer shows under the sanitizer
  volatile int sum = 0;
  const short *s = (const short *)data;
  if (samples < 0 || channels != 2) abort();
  for (int i = 0; i < samples * channels; i++) sum += s[i];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up;
  if (!up) {
    base = FuzzStartVideoFiles("roq", FuzzRaw);
    up = true;
  }
  if (size < 1) return 0;
  int flags = data[0];
  data++;
  size--;
  FuzzWriteFile(base + "/main/video/in.roq", data, size);

  memset(&cin, 0, sizeof(cin));
  memset(cinTable, 0, sizeof(cinTable));
  cin_cache *h = &cinTable[0];
  Br_strncpyz(h->fileName, "video/in.roq", sizeof(h->fileName));
  h->ROQSize = FS_FOpenFileRead(h->fileName, &h->iFile, brtrue);
  if (h->ROQSize <= 0) {
    if (h->iFile) FS_FCloseFile(h->iFile);
    return 0;
  }
  h->looping = (flags & CIN_LOOPING) ? brtrue : brfalse;
  h->holdAtEnd = (flags & CIN_HOLDATEND) ? brtrue : brfalse;
  h->silent = (flags & CIN_SILENT) ? brtrue : brfalse;
  h->CIN_WIDTH = h->CIN_HEIGHT = 512;
  RoQ_PrepareDecoder(h);
  currentHandle = cin.currentHandle = 0;
  FS_Read(cin.file, 16, h->iFile);
  if (RoQ_ApplyHeader()) {
    h->status = FMV_PLAY;
    int restarts = 0;
    for (int step = 0; step < FUZZ_MAX_STEPS; step++) {
      if (h->status == FMV_LOOPED) {
        if (++restarts > FUZZ_MAX_RESTARTS) break;
        h->status = FMV_PLAY;
      }
      if (h->status != FMV_PLAY) break;
      RoQInterrupt();
      if (h->buf && (h->buf < cin.linbuf || h->buf >= cin.linbuf + sizeof(cin.linbuf))) abort();
    }
  }
  if (h->iFile) FS_FCloseFile(h->iFile);
  h->iFile = 0;
  currentHandle = -1;
  return 0;
}
