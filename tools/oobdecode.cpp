// oobdecode.cpp: prints the text of connectionless datagrams, for test
// peers that catch what a client sends. Each file argument (or stdin) holds
// one raw datagram; a "connect" packet's tail is Huffman-coded from byte 12
// and is decoded with the engine's own coder, any other is printed as sent.
// Output: one line per datagram, the text after the four 0xFF bytes; bad
// input prints "error: ..." and the tool goes on with the next datagram.
#include "brcommon.h"

#include <cstdio>
#include <vector>

static void DecodeOne(FILE *in, const char *label) {
  std::vector<byte> data(MAX_MSGLEN);
  size_t n = fread(data.data(), 1, data.size() - 1, in);
  if (n < 4 || data[0] != 0xff || data[1] != 0xff || data[2] != 0xff || data[3] != 0xff) {
    printf("error: %s is not a connectionless datagram\n", label);
    return;
  }
  msg_t msg;
  MSG_InitOOB(&msg, data.data(), (int)data.size());
  msg.cursize = (int)n;
  if (n > 12 && !memcmp(data.data() + 4, "connect", 7)) Huff_Decompress(&msg, 12);
  if (msg.cursize < 4 || msg.cursize >= (int)data.size()) {
    printf("error: %s does not decode\n", label);
    return;
  }
  data[(size_t)msg.cursize] = 0;
  fwrite(data.data() + 4, 1, (size_t)msg.cursize - 4, stdout);
  putchar('\n');
}

int main(int argc, char **argv) {
  if (argc < 2) {
    DecodeOne(stdin, "stdin");
    return 0;
  }
  for (int i = 1; i < argc; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (!f) {
      printf("error: cannot open %s\n", argv[i]);
      continue;
    }
    DecodeOne(f, argv[i]);
    fclose(f);
  }
  return 0;
}
