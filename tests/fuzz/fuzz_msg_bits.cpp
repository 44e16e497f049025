// fuzz_msg_bits.cpp: the message reader on hostile bytes. The input is a
// small program of reads followed by the message itself; every typed reader
// in both modes must stay inside the storage (exactly sized, so the address
// sanitizer sees any stray byte) and answer within its range.
#include "brcommon.h"

#include <unistd.h>

#include <fcntl.h>
#include <vector>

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
  std::vector<byte> storage(data + 1 + nops, data + size);
  if (storage.empty()) storage.push_back(0); // keep data() a real object

  msg_t m;
  MSG_Init(&m, storage.data(), (int)storage.size());
  m.cursize = (int)(size - 1 - nops);
  if (nops && (ops[0] & 0x80)) MSG_BeginReadingOOB(&m);

  for (size_t i = 0; i < nops; i++) {
    const int op = ops[i];
    switch (op % 13) {
    case 0: {
      // only the widths the mode allows: a bad width is a caller's error, not a peer's
      static const int plain[] = {8, 16, 32, -8, -16};
      int bits = op / 13 % 64 - 31;
      if (m.oob) bits = plain[op / 13 % 5];
      else if (bits == 0 || bits == 33) bits = 1;
      MSG_ReadBits(&m, bits);
      break;
    }
    case 1: {
      int c = MSG_ReadByte(&m);
      if (c < -1 || c > 255) __builtin_trap();
      break;
    }
    case 2: {
      int c = MSG_ReadChar(&m);
      if (c < -128 || c > 127) __builtin_trap();
      break;
    }
    case 3: {
      int c = MSG_ReadShort(&m);
      if (c < -32768 || c > 32767) __builtin_trap();
      break;
    }
    case 4: MSG_ReadLong(&m); break;
    case 5: MSG_ReadFloat(&m); break;
    case 6: if (strlen(MSG_ReadString(&m)) > MAX_STRING_CHARS - 1) __builtin_trap(); break;
    case 7: if (strlen(MSG_ReadBigString(&m)) > BIG_INFO_STRING - 1) __builtin_trap(); break;
    case 8: if (strlen(MSG_ReadStringLine(&m)) > MAX_STRING_CHARS - 1) __builtin_trap(); break;
    case 9: {
      byte out[32];
      MSG_ReadData(&m, out, op / 13 % 32);
      break;
    }
    case 10: {
      int before = m.readcount;
      int c = MSG_LookaheadByte(&m);
      if (m.readcount != before || c < -1 || c > 255) __builtin_trap();
      break;
    }
    case 11: MSG_ReadAngle16(&m); break;
    case 12:
      if (m.oob) MSG_Bitstream(&m);
      else MSG_BeginReadingUncompressed(&m);
      break;
    }
  }
  return 0;
}
