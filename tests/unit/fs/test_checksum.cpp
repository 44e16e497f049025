// test_checksum.cpp: MD4, the block checksum and MD5 against published
// vectors and against an independent MD4 written here from RFC 1320.
#include "fs_test.h"

#include <cstring>

// ---- an independent standard MD4, for pack checksums computed by the test

namespace {

// The shift must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value. The
// tables below use 3 to 19.
uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Pads a copy of the message to whole 64-byte blocks, then mixes each block into four running
// words. Words are copied in host byte order, so the result is MD4 on a little-endian machine.
std::vector<uint8_t> RefMd4(const std::vector<uint8_t> &msg) {
  std::vector<uint8_t> m = msg;
  // The length is taken from the unpadded message, and it counts bits.
  uint64_t bits = (uint64_t)msg.size() * 8;
  // One 0x80 byte and then zeros up to 56 modulo 64 leave eight bytes for the length. A 55-byte
  // message ends as one block; a 56-byte one has no room left and grows to 128 bytes.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  // The bit length is stored lowest byte first.
  for (int i = 0; i < 8; i++) m.push_back((uint8_t)(bits >> (8 * i)));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  static const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (size_t blk = 0; blk < m.size(); blk += 64) {
    uint32_t x[16];
    // memcpy reads the words without any demand on the alignment of the byte buffer.
    for (int i = 0; i < 16; i++) memcpy(&x[i], &m[blk + 4 * i], 4);
    uint32_t v[4] = {h[0], h[1], h[2], h[3]};
    for (int i = 0; i < 48; i++) {
      // The roles of the four words rotate by one each step: step 0 writes v[0], step 1 v[3], step
      // 2 v[2], step 3 v[1]. Starting from 64 keeps the left side of the remainder positive for
      // all 48 steps.
      int a = (64 - i) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
      uint32_t f, k;
      int s;
      if (i < 16) {
        f = (v[b] & v[c]) | (~v[b] & v[d]), k = x[i], s = s1[i % 4];
      } else if (i < 32) {
        f = (v[b] & v[c]) | (v[b] & v[d]) | (v[c] & v[d]);
        // The second round reads the block by columns: steps 16 to 19 take words 0, 4, 8 and 12,
        // and step 20 takes word 1.
        k = x[(i % 4) * 4 + (i - 16) / 4] + 0x5a827999;
        s = s2[i % 4];
      } else {
        // The third round's order follows no such simple formula here and comes from the o3 table.
        f = v[b] ^ v[c] ^ v[d], k = x[o3[i - 32]] + 0x6ed9eba1, s = s3[i % 4];
      }
      v[a] = Rotl(v[a] + f + k, s);
    }
    // Adding the block's result to the earlier state chains the blocks together, so the order of
    // blocks matters.
    for (int i = 0; i < 4; i++) h[i] += v[i];
  }
  std::vector<uint8_t> out(16);
  memcpy(out.data(), h, 16);
  return out;
}

// Gives lower-case digits, two per byte. The buffer of three holds them and the terminating zero.
std::string Hex(const std::vector<uint8_t> &d) {
  std::string s;
  char b[3];
  for (uint8_t c : d) snprintf(b, sizeof(b), "%02x", c), s += b;
  return s;
}

// Reduces a 16-byte digest to 32 bits by xor of its four words, the form in which the block
// checksum is compared.
uint32_t FoldWords(const std::vector<uint8_t> &d) {
  uint32_t w[4];
  memcpy(w, d.data(), 16);
  return w[0] ^ w[1] ^ w[2] ^ w[3];
}

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

} // namespace

// The reference itself must be right before it judges the engine.
TEST(Md4, ReferenceMatchesRfc1320Suite) {
  static const struct {
    const char *in, *hex;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  // The 80-digit entry is the one that needs a second block, so it also checks the chaining.
  for (auto &c : cases) EXPECT_EQ(Hex(RefMd4(Bytes(c.in))), c.hex) << c.in;
}

TEST(Md4, EngineDigestAgreesWithStandardMd4ForNonEmptyInputs) {
  // The lengths sit on both sides of the padding limits: 55 fits one block and 56 needs two, 119
  // fits two and 120 needs three. 64 and 128 are whole blocks before padding.
  for (int n : {1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::vector<uint8_t> in(n);
    for (int i = 0; i < n; i++) in[i] = (uint8_t)(i * 37 + 11);
    byte out[16];
    mdfour(out, in.data(), n);
    // Room for 32 digits and a terminating zero.
    char hex[33] = {0};
    mdfour_hex(out, hex);
    EXPECT_EQ(std::string(hex), Hex(RefMd4(in))) << n << " bytes";
    EXPECT_EQ(Com_BlockChecksum(in.data(), n), FoldWords(RefMd4(in))) << n << " bytes";
  }
}

TEST(Md4, BlockChecksumVectors) {
  EXPECT_EQ(Com_BlockChecksum("abc", 3), 1570836014u);
  // The empty input is padded twice: not the standard digest of the empty message.
  EXPECT_EQ(Com_BlockChecksum("", 0), 2556995263u);
  // The same 32 bits read as a signed int: 2556995263 - 4294967296 = -1737972033. The pack tests
  // below compare against this signed form.
  EXPECT_EQ((int)Com_BlockChecksum("", 0), -1737972033);
  EXPECT_NE(Com_BlockChecksum("", 0), 3338027191u);
  EXPECT_EQ(FoldWords(RefMd4({})), 3338027191u);
}

TEST(Md5, BufferDigestsAppendUpperCaseHex) {
  char buf[64] = "key:";
  Com_MD5Buffer("abc", 3, buf, sizeof(buf));
  EXPECT_STREQ(buf, "key:900150983CD24FB0D6963F7D28E17F72");
  // The function appends, so the string has to be emptied before the next digest.
  buf[0] = 0;
  Com_MD5Buffer("", 0, buf, sizeof(buf));
  EXPECT_STREQ(buf, "D41D8CD98F00B204E9800998ECF8427E");
  // Never beyond the buffer, always terminated.
  char small[8] = "";
  // Eight bytes hold seven digits and the terminating zero, so the rest of the digest is cut off.
  Com_MD5Buffer("abc", 3, small, sizeof(small));
  EXPECT_STREQ(small, "9001509");
}

TEST(Md5, StreamedUpdatesEqualOneShot) {
  std::string msg = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  MD5Context ctx;
  unsigned char d1[16], d2[16];
  MD5Init(&ctx);
  MD5Update(&ctx, (const unsigned char *)msg.data(), (unsigned)msg.size());
  MD5Final(&ctx, d1);
  MD5Init(&ctx);
  // Slices of 7 bytes do not divide the 64-byte block: the slice at offset 63 crosses its border,
  // and the last one has 3 bytes.
  for (size_t i = 0; i < msg.size(); i += 7)
    MD5Update(&ctx, (const unsigned char *)msg.data() + i, (unsigned)std::min<size_t>(7, msg.size() - i));
  MD5Final(&ctx, d2);
  EXPECT_EQ(Hex(std::vector<uint8_t>(d1, d1 + 16)), "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_EQ(memcmp(d1, d2, 16), 0);
  // The context is wiped after the digest.
  MD5Context zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

class Md5File : public FsTest {};

TEST_F(Md5File, DigestsFilesOnTheSearchPathAndAnswersUnknownOtherwise) {
  Pack(base + "/main/a.pk3", {zipw::File("docs/abc.txt", "abc")});
  WriteText(base + "/main/empty.txt", "");
  WriteText(base + "/main/long.txt", std::string(5000, 'x'));
  Start();
  EXPECT_STREQ(Com_MD5File("docs/abc.txt", 0), "900150983CD24FB0D6963F7D28E17F72");
  // Limited to the first three bytes of "abcdef".
  WriteText(base + "/main/six.txt", "abcdef");
  // The file was written after the start, so this also shows that a loose file is found without a
  // restart.
  EXPECT_STREQ(Com_MD5File("six.txt", 3), "900150983CD24FB0D6963F7D28E17F72");
  char want[40] = "";
  std::string x(5000, 'x');
  Com_MD5Buffer(x.data(), 5000, want, sizeof(want));
  EXPECT_STREQ(Com_MD5File("long.txt", 0), want);
  EXPECT_STREQ(Com_MD5File("missing.txt", 0), "unknown");
  // An empty file gives the same answer as a missing one, not the digest of no data.
  EXPECT_STREQ(Com_MD5File("empty.txt", 0), "unknown");
  for (int i = 1; i < MAX_FILE_HANDLES; i++) EXPECT_FALSE(fsh[i].handleFiles.file.o) << "handle " << i << " left open";
}

// ---- pack checksums against the independent computation

namespace {

// Block checksum (engine rule) computed with the reference MD4.
uint32_t RefBlockChecksum(const std::vector<uint8_t> &in) {
  // The engine's value for no input differs from standard MD4, so the reference cannot compute it
  // and the constant stands in.
  if (in.empty()) return 2556995263u;
  return FoldWords(RefMd4(in));
}

// Writes each word lowest byte first, whatever the host's order: 7 becomes 07 00 00 00.
std::vector<uint8_t> LittleWords(const std::vector<uint32_t> &w) {
  std::vector<uint8_t> out;
  for (uint32_t v : w)
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
  return out;
}

uint32_t Crc(const std::string &s) { return (uint32_t)crc32(0L, (const Bytef *)s.data(), (uInt)s.size()); }

} // namespace

class PackChecksum : public FsTest {};

TEST_F(PackChecksum, ChecksumsAreBlockChecksumsOfTheDirectoryCrcs) {
  std::vector<zipw::Member> members = {zipw::File("a.txt", "alpha"), zipw::File("maps/x.bsp", "bsp data here"),
                                       zipw::File("empty.dat", "")};
  zipw::Member dir;
  dir.name = "maps/";
  dir.directory = true;
  members.push_back(dir);
  Pack(root + "/p.pk3", members);
  for (int feed : {0, 12345, -99}) {
    // The feed must be set before the load, because the pure checksum is computed from it while
    // the pack is read.
    fs_checksumFeed = feed;
    pack_t *pak = FS_LoadZipFile((root + "/p.pk3").c_str(), "p.pk3");
    ASSERT_TRUE(pak);
    // The count includes the empty member and the directory entry, although neither adds to the
    // checksums.
    EXPECT_EQ(pak->numfiles, 4);
    // Empty members and directory entries are left out of both checksums.
    std::vector<uint32_t> crcs = {Crc("alpha"), Crc("bsp data here")};
    EXPECT_EQ((uint32_t)pak->checksum, RefBlockChecksum(LittleWords(crcs)));
    // The pure checksum hashes the feed in front of the same list: 12 bytes here, against 8 for
    // the plain checksum.
    crcs.insert(crcs.begin(), (uint32_t)feed);
    EXPECT_EQ((uint32_t)pak->pure_checksum, RefBlockChecksum(LittleWords(crcs)));
    EXPECT_STREQ(pak->pakBasename, "p");
    FS_FreePack(pak);
  }
}

TEST_F(PackChecksum, EqualCrcListsGiveEqualChecksumsWhateverTheNames) {
  Pack(root + "/one.pk3", {zipw::File("a", "1"), zipw::File("b", "2")});
  Pack(root + "/two.pk3", {zipw::File("zz/q.txt", "1"), zipw::File("y", "2")});
  // The same two contents in the opposite order: the list of CRCs is hashed in sequence, so the
  // checksum must change.
  Pack(root + "/swapped.pk3", {zipw::File("a", "2"), zipw::File("b", "1")});
  pack_t *a = FS_LoadZipFile((root + "/one.pk3").c_str(), "one.pk3");
  pack_t *b = FS_LoadZipFile((root + "/two.pk3").c_str(), "two.pk3");
  pack_t *c = FS_LoadZipFile((root + "/swapped.pk3").c_str(), "swapped.pk3");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->checksum, b->checksum);
  EXPECT_EQ(a->pure_checksum, b->pure_checksum);
  EXPECT_NE(a->checksum, c->checksum);
  FS_FreePack(a);
  FS_FreePack(b);
  FS_FreePack(c);
}

TEST_F(PackChecksum, EmptyPackHasOneBucketAndTheChecksumOfNothing) {
  // minizip finds no end record at offset 0, so the empty archive carries one
  // byte in front of it, as archives with a stub do.
  std::vector<uint8_t> bytes = zipw::Build({});
  bytes.insert(bytes.begin(), 0);
  ASSERT_TRUE(zipw::WriteFile(root + "/empty.pk3", bytes));
  fs_checksumFeed = 7;
  pack_t *pak = FS_LoadZipFile((root + "/empty.pk3").c_str(), "empty.pk3");
  ASSERT_TRUE(pak);
  EXPECT_EQ(pak->numfiles, 0);
  EXPECT_EQ(pak->hashSize, 1);
  EXPECT_EQ(pak->checksum, -1737972033);
  // The feed alone is still four bytes of input, so the pure checksum of an empty pack is not the
  // checksum of nothing.
  EXPECT_EQ((uint32_t)pak->pure_checksum, RefBlockChecksum(LittleWords({7u})));
  FS_FreePack(pak);
  // Members without contents count for nothing either.
  zipw::Member dir;
  dir.name = "maps/";
  dir.directory = true;
  Pack(root + "/dirs.pk3", {dir, zipw::File("e", "")});
  pak = FS_LoadZipFile((root + "/dirs.pk3").c_str(), "dirs.pk3");
  ASSERT_TRUE(pak);
  EXPECT_EQ(pak->numfiles, 2);
  EXPECT_EQ(pak->checksum, -1737972033);
  FS_FreePack(pak);
}

TEST_F(PackChecksum, BucketCountIsTheNextPowerOfTwoUpTo2048) {
  static const struct {
    // The bucket count is the first power of two above the member count, not equal to it: 3 gives
    // 4, but 4 gives 8. From 1024 members on it stays at 2048.
    int members, buckets;
  } cases[] = {{1, 2}, {2, 4}, {3, 4}, {4, 8}, {511, 512}, {512, 1024}, {1023, 1024}, {1024, 2048}, {3000, 2048}};
  for (auto &c : cases) {
    std::vector<zipw::Member> m;
    // Empty members are enough, since the table size depends on their number and not on their
    // contents.
    for (int i = 0; i < c.members; i++) m.push_back(zipw::File("f" + std::to_string(i), ""));
    Pack(root + "/n.pk3", m);
    pack_t *pak = FS_LoadZipFile((root + "/n.pk3").c_str(), "n.pk3");
    ASSERT_TRUE(pak);
    EXPECT_EQ(pak->hashSize, c.buckets) << c.members << " members";
    EXPECT_EQ(pak->numfiles, c.members);
    FS_FreePack(pak);
  }
}

TEST_F(PackChecksum, FileChecksumOfAnOsPath) {
  WriteText(root + "/f.bin", "abc");
  // The value is the block checksum of "abc" from the vectors above; a file that cannot be opened
  // answers -1.
  EXPECT_EQ(FS_ChecksumOSPath((root + "/f.bin").c_str()), 1570836014);
  EXPECT_EQ(FS_ChecksumOSPath((root + "/none").c_str()), -1);
}
