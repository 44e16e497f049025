// crypto.h: the glue that makes GMP and nettle allocate from the zone under
// TAG_CRYPTO (so one call releases everything), and nettle's random source
// for key generation and challenges. Main thread only: the memory functions
// are process-wide and the zone is unlocked.
#pragma once

#include "br_types.h"

struct nettle_buffer;

// Installs the zone allocators as GMP's memory functions; always brtrue.
brboolean Crypto_Init(void);
// Frees every TAG_CRYPTO block: every big number and buffer becomes invalid.
void Crypto_Shutdown(void);

void *gmp_alloc(size_t size);
// Grows into a new block keeping the first old_size bytes; never shrinks.
void *gmp_realloc(void *ptr, size_t old_size, size_t new_size);
void gmp_free(void *ptr, size_t size);

// A nettle growable buffer on the zone; *size is its capacity in bytes.
void brnettle_buffer_init(struct nettle_buffer *buffer, unsigned int *size);
// The buffer's reallocation function. ctx points at the capacity. Size 0
// frees the block and answers null (nettle's way of clearing a buffer).
void *brnettle_realloc(void *ctx, void *ptr, size_t size);
// nettle's random function: system random bytes only. A system that cannot
// deliver them is a fatal error, never a weak fallback.
void brnettle_random(void *ctx, size_t length, uint8_t *dst);
