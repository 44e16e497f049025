// checksum.h: the MD4 digest behind the 32-bit block checksum that
// identifies packs and maps between engines, and MD5 digests of buffers and
// files. The block checksum must agree bit for bit with every other engine.
#pragma once

#include "br_types.h"

typedef struct mdfour {
  uint32_t A, B, C, D;
  uint32_t totalN; // bytes processed so far
} mdfour_t;

typedef struct MD5Context {
  uint32_t buf[4];
  uint32_t bits[2]; // message length in bits, low word first
  unsigned char in[64];
} MD5Context;

// The block checksum of `length` bytes: the XOR of the four little-endian
// words of their MD4 digest (an empty input has a digest of its own).
unsigned Com_BlockChecksum(const void *buffer, int length);

void mdfour_begin(struct mdfour *md);
void mdfour_update(struct mdfour *md, const byte *in, int n);
void mdfour_result(struct mdfour *md, byte *out);
void mdfour(byte *out, const byte *in, int n);
// 32 lower-case hexadecimal digits, no terminator.
void mdfour_hex(const byte md4[16], char hex[32]);

void MD5Init(MD5Context *ctx);
void MD5Update(MD5Context *ctx, const unsigned char *buf, unsigned len);
void MD5Final(MD5Context *ctx, unsigned char *digest);
void MD5Transform(uint32_t buf[4], const uint32_t in[16]);
// Appends 32 upper-case hexadecimal digits to the text in `buffer`.
void Com_MD5Buffer(const char *pubkey, int size, char *buffer, int bufsize);
// A static result: 32 upper-case digits, or "unknown" for a missing or empty file.
const char *Com_MD5File(const char *fn, int length);
