// net_scramble.cpp: the payload scrambling rule of net_scramble.h. Owns no
// state. Pure functions, any thread.
#include "net_scramble.h"

#include "msg.h"

#include <string.h>

void NET_ScrambleBytes(byte *payload, int size, int start, int startValue, const char *reference) {
  if (!payload || start < 0) return;
  if (!reference) reference = "";
  int key = startValue & 0xff;
  int r = 0;
  for (int i = start; i < size; i++) {
    int c = (unsigned char)reference[r];
    r = c ? r + 1 : 0;  // the NUL is a character of the cycle too
    if ((c & 0x80) || c == NET_SCRAMBLE_RESERVED) c = NET_SCRAMBLE_SUBSTITUTE;
    if (i & 1) c <<= NET_SCRAMBLE_SHIFT;
    key = (key ^ c) & 0xff;
    payload[i] ^= (byte)key;
  }
}

int NET_ScrambleStart(const byte *payload, int size, int headerLongs, int minStart, int *values) {
  msg_t msg;
  MSG_Init(&msg, (byte *)payload, size > 0 ? size : 0);  // read only
  msg.cursize = size > 0 ? size : 0;
  MSG_BeginReading(&msg);
  for (int i = 0; i < headerLongs; i++) {
    int v = MSG_ReadLong(&msg);
    if (values) values[i] = v;
  }
  int used = (msg.bit + 7) >> 3;
  return used > minStart ? used : minStart;
}
