// fuzz_netchan.cpp: hostile packet sequences through the network channel's
// checks and fragment reassembly, on either side, with the trace settings
// on or off. Each packet sits in storage of exactly its receive size so that
// the address sanitizer sees any read or write past it; a message the
// channel accepts must lie inside that storage and begin where its header
// ends.
#include "brcommon.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

static netchan_t chan;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);  // trace lines are not the fuzzer's business
  Com_InitSmallZoneMemory();
  const int zoneSize = 16 * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
  if (!mainzone) __builtin_trap();
  Z_ClearZone(mainzone, zoneSize);
  Cvar_Init();
  Netchan_Init(0x1234);
  return 0;
}

// Input: one byte of set-up (bit 0 the side, bit 1 the trace settings, bits
// 2-3 the receive size: the whole message or a little more or less), then
// packets, each a 16-bit little-endian length and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const netsrc_t side = (data[0] & 1) ? NS_SERVER : NS_CLIENT;
  Cvar_Set("showdrop", (data[0] & 2) ? "1" : "0");
  Cvar_Set("showpackets", (data[0] & 2) ? "1" : "0");
  static const int sizes[4] = {MAX_MSGLEN, MAX_MSGLEN + 4, MAX_MSGLEN - 4, 1400};
  const int maxsize = sizes[(data[0] >> 2) & 3];

  netadr_t adr;
  memset(&adr, 0, sizeof(adr));
  adr.type = NA_LOOPBACK;
  Netchan_Setup(side, &chan, adr, 0x1234);

  size_t pos = 1;
  while (pos + 2 <= size) {
    int len = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if ((size_t)len > size - pos) len = (int)(size - pos);
    if (len > maxsize) len = maxsize;
    std::vector<byte> storage((size_t)maxsize);
    memcpy(storage.data(), data + pos, (size_t)len);
    pos += (size_t)len;

    msg_t msg;
    MSG_Init(&msg, storage.data(), maxsize);
    msg.cursize = len;
    const int before = chan.incomingSequence;
    if (Netchan_Process(&chan, &msg)) {
      if (msg.cursize > msg.maxsize || msg.readcount > msg.cursize) __builtin_trap();
      if (chan.incomingSequence <= before) __builtin_trap();
      // the accepted message is read on as the server and client do
      MSG_Bitstream(&msg);
      for (int i = 0; i < 64 && msg.readcount <= msg.cursize; i++) (void)MSG_ReadLong(&msg);
    }
    if (chan.fragmentLength < 0 || chan.fragmentLength > MAX_MSGLEN) __builtin_trap();
  }
  return 0;
}
