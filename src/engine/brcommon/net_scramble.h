// net_scramble.h: the keyless scrambling of sequenced channel payloads, one
// rule shared by server and client. It hides nothing from whoever knows the
// rule; it only makes a payload depend on its connection. Pure functions,
// any thread.
//
// The rule. Positions count from the first byte after the channel header
// (every channel header is 4, 6 or 10 bytes long, so the parity is also the
// datagram's). A key byte k starts as the low 8 bits of the start value.
// For every payload byte i from `start` to the end:
//   c = the next character of the reference string, read cyclically with
//       its terminating NUL (after the NUL it starts again, so an empty
//       string gives NUL bytes); the first byte scrambled takes the first
//       character;
//   c with its top bit set, or equal to NET_SCRAMBLE_RESERVED ('%'), becomes
//       NET_SCRAMBLE_SUBSTITUTE ('.');
//   on odd i, c is shifted left by NET_SCRAMBLE_SHIFT (1), none on even i;
//   k = (k ^ c) & 0xff;  payload[i] ^= k.
// The key stream does not depend on the payload, so the same call scrambles
// and unscrambles.
//
// Where scrambling starts: at the first whole byte after the last bit of the
// Huffman-coded header, never before NET_SCRAMBLE_MIN_START_TO_CLIENT (4) or
// NET_SCRAMBLE_MIN_START_TO_SERVER (12): NET_ScrambleStart below. Header
// values whose bytes take long codes make the header longer than 4 or 12
// bytes; scrambling from a fixed byte would then garble the reader's key.
//
// Server to client (the server scrambles before the channel adds its header):
//   header: one long, lastClientCommand (the client's command sequence);
//   start value = challenge ^ the channel sequence the message goes out with;
//   reference = the text of that client command (the server keeps it as
//     lastClientCommandString; the client finds it in its own ring slot
//     lastClientCommand & 255).
// Client to server:
//   header: three longs, serverId, messageAcknowledge, reliableAcknowledge;
//   start value = serverId ^ messageAcknowledge ^ challenge;
//   reference = the server command numbered reliableAcknowledge (the
//     client's copy of it; the server's ring slot reliableAcknowledge & 255).
#pragma once

#include "br_types.h"

#define NET_SCRAMBLE_RESERVED '%'
#define NET_SCRAMBLE_SUBSTITUTE '.'
#define NET_SCRAMBLE_SHIFT 1
#define NET_SCRAMBLE_MIN_START_TO_CLIENT 4
#define NET_SCRAMBLE_MIN_START_TO_SERVER 12
#define NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT 1
#define NET_SCRAMBLE_HEADER_LONGS_TO_SERVER 3

// Scrambles (or unscrambles) payload[start .. size) as above. A null
// reference counts as empty.
void NET_ScrambleBytes(byte *payload, int size, int start, int startValue, const char *reference);

// Reads `headerLongs` bit-packed longs from the start of the payload into
// `values` (may be null) without touching it, and answers where scrambling
// starts: max(minStart, whole bytes the header takes).
int NET_ScrambleStart(const byte *payload, int size, int headerLongs, int minStart, int *values);
