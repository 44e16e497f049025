// crypto_test.cpp: GMP and nettle on the zone: the reallocation rules, an
// RSA key pair made and released through the glue (checked with the zone's
// counters) and the strict random source.
#include "br_test.h"

#include <gmp.h>
#include <nettle/buffer.h>
#include <nettle/rsa.h>

namespace {

// Blocks and bytes of one tag in the main zone.
struct TagUse {
  int blocks = 0;
  int bytes = 0;
};

TagUse CountTag(int tag) {
  TagUse use;
  for (memblock_t *b = mainzone->blocklist.next; b != &mainzone->blocklist; b = b->next)
    if (b->tag == tag) {
      use.blocks++;
      use.bytes += b->size;
    }
  return use;
}

brboolean NoSource(byte *, int) { return brfalse; }

class Crypto : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Crypto_Init()); }
  void TearDown() override { Com_SetRandomSource(nullptr); }
};

}  // namespace

TEST_F(Crypto, GmpReallocNeverShrinks) {
  void *p = gmp_alloc(64);
  memset(p, 0x5a, 64);
  int used = mainzone->used;
  EXPECT_EQ(gmp_realloc(p, 64, 64), p);
  EXPECT_EQ(gmp_realloc(p, 64, 16), p);
  EXPECT_EQ(mainzone->used, used);

  auto *q = static_cast<unsigned char *>(gmp_realloc(p, 64, 256));
  EXPECT_NE(q, p);
  for (int i = 0; i < 64; i++) ASSERT_EQ(q[i], 0x5a) << i;
  EXPECT_EQ(CountTag(TAG_CRYPTO).blocks, 1);
  gmp_free(q, 256);
  EXPECT_EQ(CountTag(TAG_CRYPTO).blocks, 0);
  Z_CheckHeap();
}

TEST_F(Crypto, NettleReallocTracksTheCapacity) {
  unsigned int capacity = 0;
  auto *p = static_cast<char *>(brnettle_realloc(&capacity, nullptr, 8));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(capacity, 8u);
  memcpy(p, "abcdefgh", 8);
  auto *q = static_cast<char *>(brnettle_realloc(&capacity, p, 32));
  EXPECT_EQ(memcmp(q, "abcdefgh", 8), 0);
  EXPECT_EQ(capacity, 32u);
  // Not growing keeps the block and lowers the recorded capacity.
  EXPECT_EQ(brnettle_realloc(&capacity, q, 16), q);
  EXPECT_EQ(capacity, 16u);
  // Size 0 frees: nettle forgets the pointer after this call.
  EXPECT_EQ(brnettle_realloc(&capacity, q, 0), nullptr);
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(CountTag(TAG_CRYPTO).blocks, 0);
  // The next growth copies nothing from a null block.
  void *r = brnettle_realloc(&capacity, nullptr, 4);
  EXPECT_EQ(capacity, 4u);
  brnettle_realloc(&capacity, r, 0);
  Z_CheckHeap();
}

TEST_F(Crypto, BufferClearLeavesNothingBehind) {
  unsigned int capacity = 0;
  struct nettle_buffer buffer;
  brnettle_buffer_init(&buffer, &capacity);
  for (int i = 0; i < 200; i++) ASSERT_TRUE(nettle_buffer_write(&buffer, 5, (const uint8_t *)"hello"));
  EXPECT_EQ(buffer.size, 1000u);
  EXPECT_GE(capacity, 1000u);
  EXPECT_EQ(CountTag(TAG_CRYPTO).blocks, 1);
  nettle_buffer_clear(&buffer);
  EXPECT_EQ(CountTag(TAG_CRYPTO).blocks, 0);
  Z_CheckHeap();
}

TEST_F(Crypto, RsaKeyPairLivesInTheZoneAndShutdownFreesIt) {
  int usedBefore = mainzone->used;
  ASSERT_EQ(CountTag(TAG_CRYPTO).blocks, 0);

  // A pair made, used and cleared gives every block back.
  {
    struct rsa_public_key pub;
    struct rsa_private_key key;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&key);
    mpz_set_ui(pub.e, 65537);
    ASSERT_TRUE(rsa_generate_keypair(&pub, &key, nullptr, brnettle_random, nullptr, nullptr, 1024, 0));
    EXPECT_GT(CountTag(TAG_CRYPTO).blocks, 4);

    uint8_t challenge[64], out[64];
    brnettle_random(nullptr, sizeof(challenge), challenge);
    mpz_t cipher;
    mpz_init(cipher);
    ASSERT_TRUE(rsa_encrypt(&pub, nullptr, brnettle_random, sizeof(challenge), challenge, cipher));
    size_t len = sizeof(out);
    ASSERT_TRUE(rsa_decrypt(&key, &len, out, cipher));
    EXPECT_EQ(len, sizeof(challenge));
    EXPECT_EQ(memcmp(out, challenge, len), 0);
    mpz_clear(cipher);
    rsa_private_key_clear(&key);
    rsa_public_key_clear(&pub);
  }
  EXPECT_EQ(CountTag(TAG_CRYPTO).blocks, 0);
  EXPECT_EQ(mainzone->used, usedBefore);

  // A pair left alive is released in one step by the shutdown.
  struct rsa_public_key pub;
  struct rsa_private_key key;
  rsa_public_key_init(&pub);
  rsa_private_key_init(&key);
  mpz_set_ui(pub.e, 65537);
  ASSERT_TRUE(rsa_generate_keypair(&pub, &key, nullptr, brnettle_random, nullptr, nullptr, 1024, 0));
  EXPECT_GT(mainzone->used, usedBefore);
  Crypto_Shutdown();
  EXPECT_EQ(CountTag(TAG_CRYPTO).blocks, 0);
  EXPECT_EQ(mainzone->used, usedBefore);
  Z_CheckHeap();
}

TEST_F(Crypto, RandomSourceFillsEverythingAndNeverFallsBack) {
  // Larger than one request to the system source.
  std::vector<uint8_t> buf(200000, 0);
  brnettle_random(nullptr, buf.size(), buf.data());
  size_t zeros = 0;
  for (uint8_t b : buf) zeros += b == 0;
  EXPECT_LT(zeros, buf.size() / 100);  // about 1/256 expected

  BR_EXPECT_FATAL(
      {
        Com_SetRandomSource(NoSource);
        uint8_t key[16];
        brnettle_random(nullptr, sizeof(key), key);
      },
      "no system random source");
}
