// md5.cpp: MD5 (RFC 1321) of buffers and of files on the search path, for
// the game module and the file system. Owns the static result of
// Com_MD5File. Reads files only through the file system's handles.
#include "brcommon.h"
#include "checksum.h"

#define MD5_FILE_PIECE 2048 // bytes read per step of a file digest

// ---- the MD5 steps

#define F1(x, y, z) (z ^ (x & (y ^ z)))
// Picks bits by z: x where z is set, y where it is clear. This is F1 with its arguments rotated.
#define F2(x, y, z) F1(z, x, y)
#define F3(x, y, z) (x ^ y ^ z)
#define F4(x, y, z) (y ^ (x | ~z))
// Arguments are pasted unparenthesized and evaluated more than once, so pass plain variables for
// w, x, y and z. The rotation relies on w being an unsigned 32-bit value and s lying strictly
// between 0 and 32.
#define MD5STEP(f, w, x, y, z, data, s) (w += f(x, y, z) + data, w = w << s | w >> (32 - s), w += x)

// Assembles each word low byte first by shifting, so the digest is the same on any host byte order
// and the input needs no alignment.
static void LoadWords(uint32_t *out, const unsigned char *in) {
  for (int i = 0; i < 16; i++)
    out[i] = (uint32_t)in[i * 4] | (uint32_t)in[i * 4 + 1] << 8 | (uint32_t)in[i * 4 + 2] << 16 |
             (uint32_t)in[i * 4 + 3] << 24;
}

void MD5Init(MD5Context *ctx) {
  ctx->buf[0] = 0x67452301u;
  ctx->buf[1] = 0xefcdab89u;
  ctx->buf[2] = 0x98badcfeu;
  ctx->buf[3] = 0x10325476u;
  ctx->bits[0] = 0;
  ctx->bits[1] = 0;
}

// Mixes one 64-byte block, given as 16 words, into the state. buf stays untouched until the end,
// so it doubles as the saved state for the final additions.
void MD5Transform(uint32_t buf[4], const uint32_t in[16]) {
  uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];

  MD5STEP(F1, a, b, c, d, in[0] + 0xd76aa478u, 7);
  MD5STEP(F1, d, a, b, c, in[1] + 0xe8c7b756u, 12);
  MD5STEP(F1, c, d, a, b, in[2] + 0x242070dbu, 17);
  MD5STEP(F1, b, c, d, a, in[3] + 0xc1bdceeeu, 22);
  MD5STEP(F1, a, b, c, d, in[4] + 0xf57c0fafu, 7);
  MD5STEP(F1, d, a, b, c, in[5] + 0x4787c62au, 12);
  MD5STEP(F1, c, d, a, b, in[6] + 0xa8304613u, 17);
  MD5STEP(F1, b, c, d, a, in[7] + 0xfd469501u, 22);
  MD5STEP(F1, a, b, c, d, in[8] + 0x698098d8u, 7);
  MD5STEP(F1, d, a, b, c, in[9] + 0x8b44f7afu, 12);
  MD5STEP(F1, c, d, a, b, in[10] + 0xffff5bb1u, 17);
  MD5STEP(F1, b, c, d, a, in[11] + 0x895cd7beu, 22);
  MD5STEP(F1, a, b, c, d, in[12] + 0x6b901122u, 7);
  MD5STEP(F1, d, a, b, c, in[13] + 0xfd987193u, 12);
  MD5STEP(F1, c, d, a, b, in[14] + 0xa679438eu, 17);
  MD5STEP(F1, b, c, d, a, in[15] + 0x49b40821u, 22);

  // The second round visits the words from 1 in steps of 5, modulo 16: 1, 6, 11, 0 and so on.
  MD5STEP(F2, a, b, c, d, in[1] + 0xf61e2562u, 5);
  MD5STEP(F2, d, a, b, c, in[6] + 0xc040b340u, 9);
  MD5STEP(F2, c, d, a, b, in[11] + 0x265e5a51u, 14);
  MD5STEP(F2, b, c, d, a, in[0] + 0xe9b6c7aau, 20);
  MD5STEP(F2, a, b, c, d, in[5] + 0xd62f105du, 5);
  MD5STEP(F2, d, a, b, c, in[10] + 0x02441453u, 9);
  MD5STEP(F2, c, d, a, b, in[15] + 0xd8a1e681u, 14);
  MD5STEP(F2, b, c, d, a, in[4] + 0xe7d3fbc8u, 20);
  MD5STEP(F2, a, b, c, d, in[9] + 0x21e1cde6u, 5);
  MD5STEP(F2, d, a, b, c, in[14] + 0xc33707d6u, 9);
  MD5STEP(F2, c, d, a, b, in[3] + 0xf4d50d87u, 14);
  MD5STEP(F2, b, c, d, a, in[8] + 0x455a14edu, 20);
  MD5STEP(F2, a, b, c, d, in[13] + 0xa9e3e905u, 5);
  MD5STEP(F2, d, a, b, c, in[2] + 0xfcefa3f8u, 9);
  MD5STEP(F2, c, d, a, b, in[7] + 0x676f02d9u, 14);
  MD5STEP(F2, b, c, d, a, in[12] + 0x8d2a4c8au, 20);

  // The third round starts at word 5 and steps by 3.
  MD5STEP(F3, a, b, c, d, in[5] + 0xfffa3942u, 4);
  MD5STEP(F3, d, a, b, c, in[8] + 0x8771f681u, 11);
  MD5STEP(F3, c, d, a, b, in[11] + 0x6d9d6122u, 16);
  MD5STEP(F3, b, c, d, a, in[14] + 0xfde5380cu, 23);
  MD5STEP(F3, a, b, c, d, in[1] + 0xa4beea44u, 4);
  MD5STEP(F3, d, a, b, c, in[4] + 0x4bdecfa9u, 11);
  MD5STEP(F3, c, d, a, b, in[7] + 0xf6bb4b60u, 16);
  MD5STEP(F3, b, c, d, a, in[10] + 0xbebfbc70u, 23);
  MD5STEP(F3, a, b, c, d, in[13] + 0x289b7ec6u, 4);
  MD5STEP(F3, d, a, b, c, in[0] + 0xeaa127fau, 11);
  MD5STEP(F3, c, d, a, b, in[3] + 0xd4ef3085u, 16);
  MD5STEP(F3, b, c, d, a, in[6] + 0x04881d05u, 23);
  MD5STEP(F3, a, b, c, d, in[9] + 0xd9d4d039u, 4);
  MD5STEP(F3, d, a, b, c, in[12] + 0xe6db99e5u, 11);
  MD5STEP(F3, c, d, a, b, in[15] + 0x1fa27cf8u, 16);
  MD5STEP(F3, b, c, d, a, in[2] + 0xc4ac5665u, 23);

  // The fourth round starts at word 0 and steps by 7.
  MD5STEP(F4, a, b, c, d, in[0] + 0xf4292244u, 6);
  MD5STEP(F4, d, a, b, c, in[7] + 0x432aff97u, 10);
  MD5STEP(F4, c, d, a, b, in[14] + 0xab9423a7u, 15);
  MD5STEP(F4, b, c, d, a, in[5] + 0xfc93a039u, 21);
  MD5STEP(F4, a, b, c, d, in[12] + 0x655b59c3u, 6);
  MD5STEP(F4, d, a, b, c, in[3] + 0x8f0ccc92u, 10);
  MD5STEP(F4, c, d, a, b, in[10] + 0xffeff47du, 15);
  MD5STEP(F4, b, c, d, a, in[1] + 0x85845dd1u, 21);
  MD5STEP(F4, a, b, c, d, in[8] + 0x6fa87e4fu, 6);
  MD5STEP(F4, d, a, b, c, in[15] + 0xfe2ce6e0u, 10);
  MD5STEP(F4, c, d, a, b, in[6] + 0xa3014314u, 15);
  MD5STEP(F4, b, c, d, a, in[13] + 0x4e0811a1u, 21);
  MD5STEP(F4, a, b, c, d, in[4] + 0xf7537e82u, 6);
  MD5STEP(F4, d, a, b, c, in[11] + 0xbd3af235u, 10);
  MD5STEP(F4, c, d, a, b, in[2] + 0x2ad7d2bbu, 15);
  MD5STEP(F4, b, c, d, a, in[9] + 0xeb86d391u, 21);

  buf[0] += a;
  buf[1] += b;
  buf[2] += c;
  buf[3] += d;
}

// Accepts input in pieces of any size: full blocks are transformed at once, and a remainder under
// 64 bytes waits in ctx->in for the next call or MD5Final.
void MD5Update(MD5Context *ctx, const unsigned char *buf, unsigned len) {
  uint32_t t = ctx->bits[0];
  // A sum smaller than the old value means the low word wrapped: 0xFFFFFFF8 plus 8 bits gives 0,
  // so one is carried into the high word.
  if ((ctx->bits[0] = t + (len << 3)) < t) ctx->bits[1]++;
  // These are the three top bits of len that the shift by 3 pushed out of the low word.
  ctx->bits[1] += len >> 29;
  t = (t >> 3) & 0x3f; // bytes already pending in ctx->in
  uint32_t words[16];

  if (t) {
    unsigned char *p = ctx->in + t;
    // From here t is the space left in the block: with 10 bytes pending it is 54, so 20 new bytes
    // are only stored, while 60 complete the block and leave 6.
    t = 64 - t;
    if (len < t) {
      memcpy(p, buf, len);
      return;
    }
    memcpy(p, buf, t);
    LoadWords(words, ctx->in);
    MD5Transform(ctx->buf, words);
    buf += t;
    len -= t;
  }
  while (len >= 64) {
    LoadWords(words, buf);
    MD5Transform(ctx->buf, words);
    buf += 64;
    len -= 64;
  }
  if (len) memcpy(ctx->in, buf, len);
}

// Ends the digest and wipes the context, so MD5Init must run before it is used again. A null
// digest skips only the output.
void MD5Final(MD5Context *ctx, unsigned char *digest) {
  unsigned count = (ctx->bits[0] >> 3) & 0x3F;
  unsigned char *p = ctx->in + count;
  uint32_t words[16];
  *p++ = 0x80;
  count = 64 - 1 - count;
  // The bit length needs the block's last 8 bytes. With 55 bytes pending exactly 8 remain after
  // the 0x80 marker; with 56 only 7 do, so this block is flushed and the length goes into another
  // one.
  if (count < 8) {
    memset(p, 0, count);
    LoadWords(words, ctx->in);
    MD5Transform(ctx->buf, words);
    memset(ctx->in, 0, 56);
  } else {
    memset(p, 0, count - 8);
  }
  LoadWords(words, ctx->in);
  // The length goes straight into the words, low half first, replacing whatever LoadWords took
  // from bytes 56 to 63.
  words[14] = ctx->bits[0];
  words[15] = ctx->bits[1];
  MD5Transform(ctx->buf, words);
  if (digest) {
    for (int i = 0; i < 4; i++) {
      digest[i * 4] = ctx->buf[i] & 0xff;
      digest[i * 4 + 1] = (ctx->buf[i] >> 8) & 0xff;
      digest[i * 4 + 2] = (ctx->buf[i] >> 16) & 0xff;
      digest[i * 4 + 3] = (ctx->buf[i] >> 24) & 0xff;
    }
  }
  memset(ctx, 0, sizeof(*ctx));
}

// ---- digests for the engine

void Com_MD5Buffer(const char *pubkey, int size, char *buffer, int bufsize) {
  MD5Context md5;
  unsigned char digest[16];
  MD5Init(&md5);
  if (size > 0) MD5Update(&md5, (const unsigned char *)pubkey, (unsigned)size);
  MD5Final(&md5, digest);
  // Digits are appended, so buffer must already hold a terminated string; an empty one needs a
  // bufsize of 33 for the full digest.
  for (int i = 0; i < 16; i++) Br_strcat(buffer, bufsize, va("%02X", digest[i]));
}

// Returns a static string that the next call overwrites. It reads "unknown" when the file cannot
// be opened or is empty.
const char *Com_MD5File(const char *fn, int length) {
  static char final[33];
  Br_strncpyz(final, "unknown", sizeof(final));
  fileHandle_t f;
  int filelen = FS_FOpenFileRead(fn, &f, brtrue);
  if (!f) return final;
  if (filelen < 1) {
    FS_FCloseFile(f);
    return final;
  }
  // A length of zero, or one beyond the end of the file, digests the whole file.
  if (length && length <= filelen) filelen = length;

  MD5Context md5;
  unsigned char buffer[MD5_FILE_PIECE];
  MD5Init(&md5);
  int total = 0;
  for (;;) {
    int r = FS_Read2(buffer, sizeof(buffer), f);
    if (r < 1) break;
    // Cuts the last piece to the limit: with a limit of 3000, the second full read of 2048 counts
    // for only 952 bytes.
    if (r + total > filelen) r = filelen - total;
    total += r;
    MD5Update(&md5, buffer, (unsigned)r);
    if (r < (int)sizeof(buffer) || total >= filelen) break;
  }
  FS_FCloseFile(f);
  unsigned char digest[16];
  MD5Final(&md5, digest);
  // Drops "unknown" so that the digits start from an empty string.
  final[0] = 0;
  for (int i = 0; i < 16; i++) Br_strcat(final, sizeof(final), va("%02X", digest[i]));
  return final;
}
