// fuzz_huffman.cpp: adaptive Huffman decoding of hostile connect data, and
// the round trip of any byte string through the adaptive coder. Storage is
// exactly sized so that the address sanitizer sees any read or write past it.
#include "brcommon.h"

#include <unistd.h>

#include <fcntl.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // the coder's refusals print on standard output; keep the fuzzer's log readable
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > HUFF_SCRATCH_SIZE) return 0;
  // byte 0: where the coded part starts and how much spare room follows it
  const int offset = data[0] % 16;
  const int spare = data[1];
  const uint8_t *body = data + 2;
  const int n = (int)size - 2;

  // decoding the input as it came from the network
  {
    std::vector<byte> storage(offset + n + spare + 1, 0xee);
    memcpy(storage.data() + offset, body, n);
    msg_t m;
    MSG_InitOOB(&m, storage.data(), (int)storage.size());
    m.cursize = offset + n;
    Huff_Decompress(&m, offset);
    if (m.cursize > m.maxsize) __builtin_trap();
  }

  // coding it and decoding it again gives it back, or the coder refuses
  {
    std::vector<byte> storage(offset + n + spare + 1);
    memcpy(storage.data() + offset, body, n);
    msg_t m;
    MSG_InitOOB(&m, storage.data(), (int)storage.size());
    m.cursize = offset + n;
    if (Huff_Compress(&m, offset) && n > 0) {
      if (n > 0xffff) __builtin_trap();
      Huff_Decompress(&m, offset);
      if (m.cursize != offset + n || memcmp(storage.data() + offset, body, n) != 0) __builtin_trap();
    }
  }
  return 0;
}
