// md4.cpp: MD4 (RFC 1320) and the block checksum built on it. Owns the
// digest state pointer of the digest in progress, so it is not re-entrant.
// The empty input's double padding is part of the checksum that other
// engines compute: it must never be "fixed".
#include "brcommon.h"
#include "checksum.h"

// ---- the MD4 rounds

#define MD4_F(X, Y, Z) (((X) & (Y)) | ((~(X)) & (Z)))
#define MD4_G(X, Y, Z) (((X) & (Y)) | ((X) & (Z)) | ((Y) & (Z)))
#define MD4_H(X, Y, Z) ((X) ^ (Y) ^ (Z))
#define ROTL(x, s) (((x) << (s)) | ((x) >> (32 - (s))))

#define ROUND1(a, b, c, d, k, s) a = ROTL(a + MD4_F(b, c, d) + X[k], s)
#define ROUND2(a, b, c, d, k, s) a = ROTL(a + MD4_G(b, c, d) + X[k] + 0x5A827999u, s)
#define ROUND3(a, b, c, d, k, s) a = ROTL(a + MD4_H(b, c, d) + X[k] + 0x6ED9EBA1u, s)

static struct mdfour *m;

static void mdfour64(const uint32_t *M) {
  uint32_t X[16];
  for (int j = 0; j < 16; j++) X[j] = M[j];
  uint32_t A = m->A, B = m->B, C = m->C, D = m->D;
  uint32_t AA = A, BB = B, CC = C, DD = D;

  ROUND1(A, B, C, D, 0, 3); ROUND1(D, A, B, C, 1, 7); ROUND1(C, D, A, B, 2, 11); ROUND1(B, C, D, A, 3, 19);
  ROUND1(A, B, C, D, 4, 3); ROUND1(D, A, B, C, 5, 7); ROUND1(C, D, A, B, 6, 11); ROUND1(B, C, D, A, 7, 19);
  ROUND1(A, B, C, D, 8, 3); ROUND1(D, A, B, C, 9, 7); ROUND1(C, D, A, B, 10, 11); ROUND1(B, C, D, A, 11, 19);
  ROUND1(A, B, C, D, 12, 3); ROUND1(D, A, B, C, 13, 7); ROUND1(C, D, A, B, 14, 11); ROUND1(B, C, D, A, 15, 19);

  ROUND2(A, B, C, D, 0, 3); ROUND2(D, A, B, C, 4, 5); ROUND2(C, D, A, B, 8, 9); ROUND2(B, C, D, A, 12, 13);
  ROUND2(A, B, C, D, 1, 3); ROUND2(D, A, B, C, 5, 5); ROUND2(C, D, A, B, 9, 9); ROUND2(B, C, D, A, 13, 13);
  ROUND2(A, B, C, D, 2, 3); ROUND2(D, A, B, C, 6, 5); ROUND2(C, D, A, B, 10, 9); ROUND2(B, C, D, A, 14, 13);
  ROUND2(A, B, C, D, 3, 3); ROUND2(D, A, B, C, 7, 5); ROUND2(C, D, A, B, 11, 9); ROUND2(B, C, D, A, 15, 13);

  ROUND3(A, B, C, D, 0, 3); ROUND3(D, A, B, C, 8, 9); ROUND3(C, D, A, B, 4, 11); ROUND3(B, C, D, A, 12, 15);
  ROUND3(A, B, C, D, 2, 3); ROUND3(D, A, B, C, 10, 9); ROUND3(C, D, A, B, 6, 11); ROUND3(B, C, D, A, 14, 15);
  ROUND3(A, B, C, D, 1, 3); ROUND3(D, A, B, C, 9, 9); ROUND3(C, D, A, B, 5, 11); ROUND3(B, C, D, A, 13, 15);
  ROUND3(A, B, C, D, 3, 3); ROUND3(D, A, B, C, 11, 9); ROUND3(C, D, A, B, 7, 11); ROUND3(B, C, D, A, 15, 15);

  m->A = A + AA;
  m->B = B + BB;
  m->C = C + CC;
  m->D = D + DD;
}

// Words of blocks are little-endian whatever the host.
static void copy64(uint32_t *M, const byte *in) {
  for (int i = 0; i < 16; i++)
    M[i] = (uint32_t)in[i * 4 + 3] << 24 | (uint32_t)in[i * 4 + 2] << 16 | (uint32_t)in[i * 4 + 1] << 8 |
           (uint32_t)in[i * 4];
}

static void copy4(byte *out, uint32_t x) {
  out[0] = x & 0xFF;
  out[1] = (x >> 8) & 0xFF;
  out[2] = (x >> 16) & 0xFF;
  out[3] = (x >> 24) & 0xFF;
}

// Pads the last 0 to 63 bytes and processes them (one or two blocks).
static void mdfour_tail(const byte *in, int n) {
  byte buf[128] = {0};
  uint32_t M[16];
  m->totalN += (uint32_t)n;
  uint32_t b = m->totalN * 8;
  if (n) memcpy(buf, in, (size_t)n);
  buf[n] = 0x80;
  if (n <= 55) {
    copy4(buf + 56, b);
    copy64(M, buf);
    mdfour64(M);
  } else {
    copy4(buf + 120, b);
    copy64(M, buf);
    mdfour64(M);
    copy64(M, buf + 64);
    mdfour64(M);
  }
}

// ---- public digest

void mdfour_begin(struct mdfour *md) {
  md->A = 0x67452301u;
  md->B = 0xefcdab89u;
  md->C = 0x98badcfeu;
  md->D = 0x10325476u;
  md->totalN = 0;
}

// One-shot: the input is padded at the end of every call. An empty input is
// padded twice, which the block checksums stored in packs and sent by peers depend on.
void mdfour_update(struct mdfour *md, const byte *in, int n) {
  uint32_t M[16];
  m = md;
  if (n <= 0) {
    mdfour_tail(in, 0);
    n = 0;
  }
  while (n >= 64) {
    copy64(M, in);
    mdfour64(M);
    in += 64;
    n -= 64;
    m->totalN += 64;
  }
  mdfour_tail(in, n);
}

void mdfour_result(struct mdfour *md, byte *out) {
  copy4(out, md->A);
  copy4(out + 4, md->B);
  copy4(out + 8, md->C);
  copy4(out + 12, md->D);
}

void mdfour(byte *out, const byte *in, int n) {
  struct mdfour md;
  mdfour_begin(&md);
  mdfour_update(&md, in, n);
  mdfour_result(&md, out);
}

void mdfour_hex(const byte md4[16], char hex[32]) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    hex[i * 2] = digits[md4[i] >> 4];
    hex[i * 2 + 1] = digits[md4[i] & 15];
  }
}

unsigned Com_BlockChecksum(const void *buffer, int length) {
  byte digest[16];
  mdfour(digest, (const byte *)buffer, length);
  unsigned sum = 0;
  for (int i = 0; i < 16; i += 4)
    sum ^= (uint32_t)digest[i + 3] << 24 | (uint32_t)digest[i + 2] << 16 | (uint32_t)digest[i + 1] << 8 |
           (uint32_t)digest[i];
  return sum;
}
