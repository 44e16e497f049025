// standin_md4.cpp: STAND-IN for the block checksum of packs and maps (the
// XOR of the four words of an MD4 digest), until the file system's digests
// arrive. Owns no state beyond one digest's locals. Reads only the bytes it
// is given.
#include "brcommon.h"

namespace {

struct Md4 {
  uint32_t a, b, c, d;
};

inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void Md4Block(Md4 *m, const byte *block) {
  uint32_t X[16];
  for (int i = 0; i < 16; i++)
    X[i] = (uint32_t)block[i * 4] | (uint32_t)block[i * 4 + 1] << 8 | (uint32_t)block[i * 4 + 2] << 16 |
           (uint32_t)block[i * 4 + 3] << 24;
  uint32_t A = m->a, B = m->b, C = m->c, D = m->d;
#define F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define R1(a, b, c, d, k, s) a = Rol(a + F(b, c, d) + X[k], s)
#define R2(a, b, c, d, k, s) a = Rol(a + G(b, c, d) + X[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = Rol(a + H(b, c, d) + X[k] + 0x6ED9EBA1u, s)
  for (int i = 0; i < 16; i += 4) {
    R1(A, B, C, D, i, 3);
    R1(D, A, B, C, i + 1, 7);
    R1(C, D, A, B, i + 2, 11);
    R1(B, C, D, A, i + 3, 19);
  }
  for (int i = 0; i < 4; i++) {
    R2(A, B, C, D, i, 3);
    R2(D, A, B, C, i + 4, 5);
    R2(C, D, A, B, i + 8, 9);
    R2(B, C, D, A, i + 12, 13);
  }
  static const int order3[4] = {0, 2, 1, 3};
  for (int j = 0; j < 4; j++) {
    int i = order3[j];
    R3(A, B, C, D, i, 3);
    R3(D, A, B, C, i + 8, 9);
    R3(C, D, A, B, i + 4, 11);
    R3(B, C, D, A, i + 12, 15);
  }
#undef F
#undef G
#undef H
#undef R1
#undef R2
#undef R3
  m->a += A, m->b += B, m->c += C, m->d += D;
}

}  // namespace

unsigned Com_BlockChecksum(const void *buffer, int length) {
  Md4 m = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const byte *p = (const byte *)buffer;
  int n = length < 0 ? 0 : length;
  int left = n;
  while (left >= 64) {
    Md4Block(&m, p);
    p += 64;
    left -= 64;
  }
  byte tail[128];
  memset(tail, 0, sizeof(tail));
  memcpy(tail, p, (size_t)left);
  tail[left] = 0x80;
  int blocks = left > 55 ? 2 : 1;
  uint32_t bits = (uint32_t)n * 8u;
  byte *len = tail + blocks * 64 - 8;
  for (int i = 0; i < 4; i++) len[i] = (byte)(bits >> (8 * i));
  Md4Block(&m, tail);
  if (blocks == 2) Md4Block(&m, tail + 64);
  // an empty input runs its padding block twice: checksums of empty lumps
  // and packs depend on it
  if (n == 0) Md4Block(&m, tail);
  return m.a ^ m.b ^ m.c ^ m.d;
}
