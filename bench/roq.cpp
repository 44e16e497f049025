// roq.cpp (bench_roq): decoding one 512 x 512 RoQ frame, the largest the
// decoder takes, as a share of the 33 ms a frame lasts at 30 frames a
// second; for frames of 8x8 cells only, of motion copies only, of the four
// codes mixed, and of 2x2 cells everywhere (the most work a frame can ask).
// Median of five samples of at least 0.2 s. Prints figures; asserts nothing.
#include "client/cl_cin.h"
#include "sys/con_local.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#define BENCH_SIZE 512
#define BENCH_PERIOD_MS (1000.0 / 30.0)

static double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- a frame's codes, packed the way the decoder reads them

namespace {
// Two-bit codes share 16-bit words, while their argument bytes follow in the same stream. A word's
// place is therefore reserved when its first code arrives, and its value is written back only once
// the word is full or the frame ends.
struct Codes {
  std::string out;
  // Offset of the reserved word in out; npos until the first code, which makes the first Flush a
  // no-op.
  size_t at = std::string::npos;
  int left = 0, word = 0;
  void Flush() {
    if (at != std::string::npos) {
      out[at] = (char)(word & 0xFF);
      out[at + 1] = (char)(word >> 8);
    }
  }
  void Code(int c) {
    // The new word is reserved after the argument bytes of the eighth code, so those bytes stay
    // ahead of it.
    if (!left) {
      Flush();
      at = out.size();
      out += std::string(2, '\0');
      left = 8;
      word = 0;
    }
    left--;
    // The first code takes the top bits: code 2 in a new word gives 2 << 14 = 0x8000.
    word |= (c & 3) << (2 * left);
  }
  void Byte(int b) { out += (char)b; }
};
}  // namespace

static std::string U16(int v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }

// The eight-byte header holds the id, a 24-bit payload length, a zero byte and the argument, low
// bytes first. A 2560-byte codebook has length bytes 00 0A 00.
static std::string Chunk(int id, const std::string &payload, int arg = 0) {
  unsigned n = (unsigned)payload.size();
  return U16(id) + U16((int)(n & 0xFFFF)) + std::string(1, (char)(n >> 16)) + std::string(1, '\0') + U16(arg) +
         payload;
}

// 8x8 entries of a 512 x 512 table walked as the decoder walks it
static std::string Frame(int kind) {
  Codes c;
  // 512 * 512 / 64 = 4096 blocks; with one code and one byte each, kind 0 comes to 1024 + 4096 =
  // 5120 bytes.
  int blocks = BENCH_SIZE * BENCH_SIZE / 64;
  for (int i = 0; i < blocks; i++) {
    int k = kind == 3 ? i % 4 : kind;
    if (k == 0) {
      c.Code(2);
      c.Byte(i & 0xFF);
    } else if (k == 1) {
      c.Code(1);
      c.Byte((i * 7) & 0xFF);
    } else if (k == 2) {
      // Five codes and sixteen bytes a block: 5120 + 65536 = 70656 bytes for a whole frame.
      c.Code(3);
      for (int s = 0; s < 4; s++) {
        c.Code(3);
        for (int b = 0; b < 4; b++) c.Byte((i + s + b) & 0xFF);
      }
    } else {
      // Only the mix gets here: the block is split and each quarter uses a different code, with 1,
      // 1, 0 and 4 argument bytes.
      c.Code(3);
      c.Code(2);
      c.Byte(i & 0xFF);
      c.Code(1);
      c.Byte(0x88);
      c.Code(0);
      c.Code(3);
      for (int b = 0; b < 4; b++) c.Byte((i + b) & 0xFF);
    }
  }
  // The last word is still only in memory; without this its slot would keep zeros.
  c.Flush();
  return c.out;
}

static double Share(const std::string &frame) {
  roqPayload_t p = {(const byte *)frame.data(), (int)frame.size()};
  cin_cache *h = &cinTable[0];
  std::vector<double> samples;
  for (int round = 0; round < 5; round++) {
    auto t0 = std::chrono::steady_clock::now();
    long frames = 0;
    do {
      // Frames alternate between the two quad tables, and the buffer offset has to switch with
      // them.
      int odd = (int)(frames & 1);
      h->normalBuffer0 = h->t[odd];
      // Motion offsets build on normalBuffer0, so they are refilled for each frame, inside the
      // timed loop. The high nibble moves across and the low one down, both biased by 8: 0x88 adds
      // no shift.
      for (int k = 0; k < 256; k++)
        cin.mcomp[k] = h->normalBuffer0 - ((k >> 4) - 8) * 4 - ((k & 15) - 8) * h->samplesPerLine;
      blitVQQuad32fs(cin.qStatus[odd], &p);
      frames++;
    } while (seconds_since(t0) < 0.2);
    // For example, 400 frames in 0.2 s are 0.5 ms each, a share of 0.015.
    samples.push_back(seconds_since(t0) * 1000.0 / frames / BENCH_PERIOD_MS);
  }
  std::sort(samples.begin(), samples.end());
  return samples[2];
}

int main(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) CON_SetOutput(null);
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  // mkdtemp writes the final name into this array, so it must be writable.
  char tmpl[] = "/tmp/brbenchroq.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  mkdir((root + "/main").c_str(), 0750);
  mkdir((root + "/main/video").c_str(), 0750);
  FILE *cfg = fopen((root + "/main/default.cfg").c_str(), "wb");
  if (!cfg) return 1;
  fputs("//\n", cfg);
  fclose(cfg);
  std::string book;
  // 256 cells of six bytes, then 256 entries of four cell indices, 2560 bytes in all. The indices
  // wrap at 255, so each names an existing cell.
  for (int i = 0; i < 256; i++) book += std::string{(char)i, (char)(255 - i), (char)i, (char)(i / 2), (char)i, (char)(255 - i)};
  for (int i = 0; i < 256; i++) book += std::string{(char)i, (char)(i + 1), (char)(i + 2), (char)(i + 3)};
  // The file only sets up the decoder: its two picture chunks are empty, and the timed frames go
  // straight from memory to the blitter in Share.
  std::string file = U16(ROQ_SIGNATURE) + std::string(4, '\xff') + U16(30) +
                     Chunk(ROQ_QUAD_INFO, U16(BENCH_SIZE) + U16(BENCH_SIZE) + U16(8) + U16(0)) +
                     Chunk(ROQ_CODEBOOK, book, 0) + Chunk(ROQ_QUAD_JPEG, "") + Chunk(ROQ_QUAD_JPEG, "");
  FILE *f = fopen((root + "/main/video/bench.roq").c_str(), "wb");
  if (!f) return 1;
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();

  cin_cache *h = &cinTable[0];
  Br_strncpyz(h->fileName, "video/bench.roq", sizeof(h->fileName));
  h->ROQSize = FS_FOpenFileRead(h->fileName, &h->iFile, brtrue);
  h->CIN_WIDTH = h->CIN_HEIGHT = 512;
  RoQ_PrepareDecoder(h);
  currentHandle = cin.currentHandle = 0;
  // Sixteen bytes cover the eight-byte file header and the header of the first chunk.
  FS_Read(cin.file, 16, h->iFile);
  if (!RoQ_ApplyHeader()) return 1;
  h->status = FMV_PLAY;
  RoQInterrupt();  // the size: quad tables
  RoQInterrupt();  // the codebook
  if (h->xsize != BENCH_SIZE || h->screenDelta <= 0) {
    fprintf(stderr, "bench_roq: the frame size was not taken\n");
    return 1;
  }
  const char *names[4] = {"8x8 cells", "motion copies", "2x2 cells", "mixed codes"};
  // Mixed codes run before 2x2 cells, so the heaviest frame is printed last.
  int order[4] = {0, 1, 3, 2};
  printf("RoQ frame decoding, %d x %d, share of the %.1f ms frame period:\n", BENCH_SIZE, BENCH_SIZE,
         BENCH_PERIOD_MS);
  for (int k : order) {
    std::string frame = Frame(k);
    printf("  %-14s %6zu bytes  %.4f\n", names[k], frame.size(), Share(frame));
  }
  FS_FCloseFile(h->iFile);
  std::string cmd = "rm -rf '" + root + "'";
  // A failed removal is ignored, since the figures are already printed.
  if (system(cmd.c_str())) {
  }
  return 0;
}
