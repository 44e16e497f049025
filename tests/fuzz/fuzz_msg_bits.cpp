// fuzz_msg_bits.cpp: the message reader on hostile bytes. The input is a
// small program of reads followed by the message itself; every typed reader
// in both modes must stay inside the storage (exactly sized, so the address
// sanitizer sees any stray byte), answer within its range, and answer what
// the reference coder answers. The storage goes on past the received data
// with stale bytes, random per input: they must never change a result.
#include "brcommon.h"
#include "msg_reference.h"

#include <unistd.h>

#include <fcntl.h>
#include <random>
#include <vector>

#define FUZZ_MAX_TAIL 64

// The engine's reader and the reference's must stand at the same place.
static void same_state(const msg_t &a, const msg_t &b) {
  if (a.bit != b.bit || a.readcount != b.readcount || a.oob != b.oob) __builtin_trap();
}

static void same_int(int a, int b) {
  if (a != b) __builtin_trap();
}

static void same_float(float a, float b) {
  if (memcmp(&a, &b, sizeof a) != 0) __builtin_trap();
}

static void same_string(const char *a, const char *b) {
  if (strcmp(a, b) != 0) __builtin_trap();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // engine prints go to standard output; keep the fuzzer's own log readable
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t nops = data[0] % 24;
  if (size < 1 + nops) return 0;
  const uint8_t *ops = data + 1;
  const int received = (int)(size - 1 - nops);
  std::seed_seq seed(data, data + size);
  std::mt19937 rng(seed);
  const int tail = (int)(rng() % (FUZZ_MAX_TAIL + 1));
  std::vector<byte> storage(data + 1 + nops, data + size);
  for (int i = 0; i < tail; i++) storage.push_back((byte)rng());
  if (storage.empty()) storage.push_back(0); // keep data() a real object

  msg_t m;
  MSG_Init(&m, storage.data(), (int)storage.size());
  m.cursize = received;
  if (nops && (ops[0] & 0x80)) MSG_BeginReadingOOB(&m);
  msg_t r = m;

  for (size_t i = 0; i < nops; i++) {
    const int op = ops[i];
    switch (op % 13) {
    case 0: {
      // only the widths the mode allows: a bad width is a caller's error, not a peer's
      static const int plain[] = {8, 16, 32, -8, -16};
      int bits = op / 13 % 64 - 31;
      if (m.oob) bits = plain[op / 13 % 5];
      else if (bits == 0 || bits == 33) bits = 1;
      same_int(MSG_ReadBits(&m, bits), msgref::MSG_ReadBits(&r, bits));
      break;
    }
    case 1: {
      int c = MSG_ReadByte(&m);
      if (c < -1 || c > 255) __builtin_trap();
      same_int(c, msgref::MSG_ReadByte(&r));
      break;
    }
    case 2: {
      int c = MSG_ReadChar(&m);
      if (c < -128 || c > 127) __builtin_trap();
      same_int(c, msgref::MSG_ReadChar(&r));
      break;
    }
    case 3: {
      int c = MSG_ReadShort(&m);
      if (c < -32768 || c > 32767) __builtin_trap();
      same_int(c, msgref::MSG_ReadShort(&r));
      break;
    }
    case 4: same_int(MSG_ReadLong(&m), msgref::MSG_ReadLong(&r)); break;
    case 5: same_float(MSG_ReadFloat(&m), msgref::MSG_ReadFloat(&r)); break;
    case 6: {
      const char *a = MSG_ReadString(&m);
      if (strlen(a) > MAX_STRING_CHARS - 1) __builtin_trap();
      same_string(a, msgref::MSG_ReadString(&r));
      break;
    }
    case 7: {
      const char *a = MSG_ReadBigString(&m);
      if (strlen(a) > BIG_INFO_STRING - 1) __builtin_trap();
      same_string(a, msgref::MSG_ReadBigString(&r));
      break;
    }
    case 8: {
      const char *a = MSG_ReadStringLine(&m);
      if (strlen(a) > MAX_STRING_CHARS - 1) __builtin_trap();
      same_string(a, msgref::MSG_ReadStringLine(&r));
      break;
    }
    case 9: {
      byte out[32], ref[32];
      MSG_ReadData(&m, out, op / 13 % 32);
      msgref::MSG_ReadData(&r, ref, op / 13 % 32);
      if (memcmp(out, ref, op / 13 % 32) != 0) __builtin_trap();
      break;
    }
    case 10: {
      int before = m.readcount;
      int c = MSG_LookaheadByte(&m);
      if (m.readcount != before || c < -1 || c > 255) __builtin_trap();
      same_int(c, msgref::MSG_LookaheadByte(&r));
      break;
    }
    case 11: same_float(MSG_ReadAngle16(&m), msgref::MSG_ReadAngle16(&r)); break;
    case 12:
      if (m.oob) {
        MSG_Bitstream(&m);
        MSG_Bitstream(&r);
      } else {
        MSG_BeginReadingUncompressed(&m);
        MSG_BeginReadingUncompressed(&r);
      }
      break;
    }
    same_state(m, r);
  }
  return 0;
}
