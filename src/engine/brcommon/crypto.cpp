// crypto.cpp: GMP and nettle on the zone (see crypto.h). Owns no state of
// its own: every block it hands out is a TAG_CRYPTO zone block. Main thread
// only. Failures inside GMP or nettle must not unwind through them, so
// errors here are fatal, never drops.
#include "brcommon.h"
#include "crypto.h"

#include <gmp.h>
#include <nettle/buffer.h>

// ---- constants

#define CRYPTO_MAX_BLOCK 0x40000000  // beyond this a request cannot be a sane big number
#define CRYPTO_RANDOM_CHUNK 65536    // bytes asked of the system source at once

// ---- memory

void *gmp_alloc(size_t size) {
  if (size > CRYPTO_MAX_BLOCK) Com_Error(ERR_FATAL, "gmp_alloc: %u bytes requested", (unsigned)size);
  return Z_TagMalloc((int)size, TAG_CRYPTO);
}

void *gmp_realloc(void *ptr, size_t old_size, size_t new_size) {
  if (new_size <= old_size) return ptr;
  void *block = gmp_alloc(new_size);
  if (ptr) {
    memcpy(block, ptr, old_size);
    Z_Free(ptr);
  }
  return block;
}

void gmp_free(void *ptr, size_t size) {
  if (ptr) Z_Free(ptr);
}

void *brnettle_realloc(void *ctx, void *ptr, size_t size) {
  unsigned int *capacity = (unsigned int *)ctx;
  if (size == 0) {
    // nettle clears a buffer this way and forgets the pointer: free it here.
    if (ptr) Z_Free(ptr);
    *capacity = 0;
    return nullptr;
  }
  if (size > *capacity) {
    void *block = gmp_alloc(size);
    if (ptr) {
      memcpy(block, ptr, *capacity);
      Z_Free(ptr);
    }
    ptr = block;
  }
  *capacity = (unsigned int)size;
  return ptr;
}

void brnettle_buffer_init(struct nettle_buffer *buffer, unsigned int *size) {
  nettle_buffer_init_realloc(buffer, size, brnettle_realloc);
}

// ---- random source

void brnettle_random(void *ctx, size_t length, uint8_t *dst) {
  while (length > 0) {
    int n = length > CRYPTO_RANDOM_CHUNK ? CRYPTO_RANDOM_CHUNK : (int)length;
    if (!Com_RandomBytesStrict(dst, n)) Com_Error(ERR_FATAL, "no system random source");
    dst += n;
    length -= (size_t)n;
  }
}

// ---- set-up

brboolean Crypto_Init(void) {
  mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free);
  return brtrue;
}

void Crypto_Shutdown(void) { Z_FreeTags(TAG_CRYPTO); }
