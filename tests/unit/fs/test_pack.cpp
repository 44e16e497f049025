// test_pack.cpp: reading pack members: seeking, CRC failures, directories
// that claim sizes their members do not hold, handles that outlive a
// restart, and the pure-server rules and answers built on pack checksums.
#include "fs_test.h"

using zipw::File;

namespace {

// The xor with a non-zero constant makes the recorded CRC differ from the true one for any data,
// while the contents stay intact.
zipw::Member BadCrc(const std::string &name, const std::string &data) {
  zipw::Member m = File(name, data);
  m.fakeCrc = true;
  m.crc = (uint32_t)crc32(0L, (const Bytef *)data.data(), (uInt)data.size()) ^ 0x1234u;
  return m;
}

// The directory claims `size` bytes while the data keeps its real length. `store` selects a member
// kept uncompressed, so both ways of reading can be tested.
zipw::Member ClaimedSize(const std::string &name, const std::string &data, uint32_t size, bool store) {
  zipw::Member m = File(name, data);
  m.fakeSize = true;
  m.size = size;
  m.store = store;
  return m;
}

// The step of 7 shares no factor with 26, so the text runs through all 26 letters (a, h, o, v, c
// ...) before it repeats. A read from a wrong offset shows up unless it is off by a multiple of
// 26.
std::string Pattern(int n) {
  std::string s(n, '\0');
  for (int i = 0; i < n; i++) s[i] = (char)('a' + (i * 7) % 26);
  return s;
}

// Walks the search path in order and answers the first pack of exactly that name, or null. The
// pack still belongs to the file system, so a restart makes the pointer stale.
pack_t *FindPack(const char *basename) {
  for (searchpath_t *s = fs_searchpaths; s; s = s->next)
    if (s->pack && !strcmp(s->pack->pakBasename, basename)) return s->pack;
  return nullptr;
}

} // namespace

class FsPack : public FsTest {};

TEST_F(FsPack, SeekingInAMemberRestartsOrSkipsForward) {
  std::string data = Pattern(200000);
  Pack(base + "/main/p.pk3", {File("big.bin", data)});
  Start();
  fileHandle_t f;
  ASSERT_EQ(FS_FOpenFileRead("big.bin", &f, brtrue), 200000);
  std::string first(100, 0), again(100, 0), later(100, 0);
  FS_Read(&first[0], 100, f);
  EXPECT_EQ(first, data.substr(0, 100));
  EXPECT_EQ(FS_FTell(f), 100);
  // Going back from position 100 means starting the member again, since compressed data can be
  // unpacked in the forward direction only.
  EXPECT_EQ(FS_Seek(f, 0, FS_SEEK_SET), 0);
  FS_Read(&again[0], 100, f);
  EXPECT_EQ(again, first);
  // The answer is the distance asked for, not the new position. The read before it ended at 100,
  // so the next one starts at 150100.
  EXPECT_EQ(FS_Seek(f, 150000, FS_SEEK_CUR), 150000);
  FS_Read(&later[0], 100, f);
  EXPECT_EQ(later, data.substr(150100, 100));
  // The position is now 150200, so this seek goes backward and then has to skip 70000 bytes from
  // the start.
  EXPECT_EQ(FS_Seek(f, 70000, FS_SEEK_SET), 70000);
  FS_Read(&later[0], 100, f);
  EXPECT_EQ(later, data.substr(70000, 100));
  EXPECT_EQ(FS_FCloseFile(f), 0);
}

TEST_F(FsPack, SeekToTheEndOfAMemberIsFatal) {
  Pack(base + "/main/p.pk3", {File("m.txt", "member")});
  Start();
  fileHandle_t f;
  FS_FOpenFileRead("m.txt", &f, brfalse);
  // An offset of 0 from the end is refused as well: it is the origin that is not supported,
  // whatever the distance.
  BR_EXPECT_FATAL(FS_Seek(f, 0, FS_SEEK_END), "Negative offsets and FS_SEEK_END not implemented for FS_Seek on pk3 file contents");
  BR_EXPECT_FATAL(FS_Seek(f, -1, FS_SEEK_CUR), "Negative offsets");
  BR_EXPECT_FATAL(FS_Seek(f, 0, 7), "Bad origin in FS_Seek");
}

TEST_F(FsPack, WrongMemberCrcIsReportedWhenReadToItsEnd) {
  Pack(base + "/main/p.pk3", {BadCrc("vm/cgame.brvm", "bytecode!"), File("good.txt", "fine")});
  Start();
  void *buf;
  // A failed CRC is answered as -2 minus the length, here -11. This keeps it apart from -1 for a
  // missing file, even for a length of 0, and still tells the size. The buffer is filled and must
  // be freed as after a good read.
  EXPECT_EQ(FS_ReadFileCheck("vm/cgame.brvm", &buf), -2 - 9);
  ASSERT_TRUE(buf);
  EXPECT_STREQ((char *)buf, "bytecode!");
  FS_FreeFile(buf);
  EXPECT_EQ(FS_ReadFile("vm/cgame.brvm", &buf), 9); // the plain read does not tell
  FS_FreeFile(buf);
  EXPECT_EQ(FS_ReadFileCheck("good.txt", &buf), 4);
  FS_FreeFile(buf);

  fileHandle_t f;
  char tmp[32];
  FS_FOpenFileRead("vm/cgame.brvm", &f, brfalse);
  FS_Read(tmp, 4, f);
  // Four of nine bytes were read, so the close has no complete CRC and reports no error.
  EXPECT_EQ(FS_FCloseFile(f), 0); // not read to its end: nothing to compare
  FS_FOpenFileRead("vm/cgame.brvm", &f, brtrue);
  // The request for 32 bytes yields the 9 there are and reaches the member's end, which lets the
  // close compare the CRC and answer 1.
  EXPECT_EQ(FS_Read(tmp, sizeof(tmp), f), 9);
  EXPECT_EQ(FS_FCloseFile(f), 1);
}

TEST_F(FsPack, ClaimedSizesThatTheMemberDoesNotHoldAreNotServed) {
  Pack(base + "/main/p.pk3",
       {ClaimedSize("longer.txt", Pattern(1000), 5000, false), ClaimedSize("stored.txt", Pattern(1000), 4000, true),
        ClaimedSize("shorter.txt", Pattern(1000), 10, false), ClaimedSize("huge.txt", "x", 0xfffffff0u, true)});
  WriteText(base + "/main/huge.txt", "loose");
  Start();
  // A pointer that is not null beforehand, so the check below proves that the failed read clears
  // it.
  void *buf = (void *)1;
  EXPECT_EQ(FS_ReadFile("longer.txt", &buf), -1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(FS_ReadFile("stored.txt", &buf), -1);
  // The failed reads must give back the buffers they had taken, or this count would stay above 0.
  EXPECT_EQ(FS_LoadStack(), 0);
  // A smaller claim is what the directory says the file is.
  ASSERT_EQ(FS_ReadFile("shorter.txt", &buf), 10);
  // Building the string without a length relies on the terminating zero that the read puts after
  // the 10 bytes.
  EXPECT_EQ(std::string((char *)buf), Pattern(10));
  FS_FreeFile(buf);
  // A size no int can hold is never found in the pack, yet still counts in its checksum.
  EXPECT_EQ(Read("huge.txt"), "loose");
  pack_t *p = FindPack("p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->numfiles, 4);
}

TEST_F(FsPack, OpenMemberHandlesSurviveARestart) {
  std::string data = Pattern(100000);
  Pack(base + "/main/p.pk3", {File("shared.bin", data), File("other.txt", "other")});
  WriteText(base + "/main/plain.txt", "plain file");
  Start();
  fileHandle_t shared, unique, plain;
  // Three kinds of handle cross the restart: one that shares the pack's archive, one with an
  // archive of its own, and a plain file.
  ASSERT_EQ(FS_FOpenFileRead("shared.bin", &shared, brfalse), 100000);
  ASSERT_EQ(FS_FOpenFileRead("other.txt", &unique, brtrue), 5);
  ASSERT_GT(FS_FOpenFileRead("plain.txt", &plain, brfalse), 0);
  std::string part(1000, 0);
  // Moves the shared handle off the start, so a handle merely reopened at 0 would fail the
  // comparison after the restart.
  ASSERT_EQ(FS_Read(&part[0], 1000, shared), 1000);
  testing::internal::CaptureStdout();
  FS_Restart(4321);
  testing::internal::GetCapturedStdout();
  // Reading goes on where it stopped, from an archive of the handle's own.
  EXPECT_TRUE(fsh[shared].handleFiles.unique);
  // The second thousand bytes are expected, which shows that the position was carried over along
  // with the handle.
  ASSERT_EQ(FS_Read(&part[0], 1000, shared), 1000);
  EXPECT_EQ(part, data.substr(1000, 1000));
  char buf[16] = {0};
  EXPECT_EQ(FS_Read(buf, 5, unique), 5);
  EXPECT_STREQ(buf, "other");
  EXPECT_EQ(FS_Read(buf, 5, plain), 5);
  EXPECT_EQ(FS_FCloseFile(shared), 0);
  EXPECT_EQ(FS_FCloseFile(unique), 0);
  EXPECT_EQ(FS_FCloseFile(plain), 0);
  // The restarted packs carry the new feed.
  EXPECT_EQ(fs_checksumFeed, 4321);
}

TEST_F(FsPack, PureListHidesUnlistedPacksExceptPak3Names) {
  Pack(base + "/main/listed.pk3", {File("a.txt", "listed")});
  Pack(base + "/main/unlisted.pk3", {File("b.txt", "unlisted"), File("a.txt", "unlisted a")});
  Pack(base + "/main/mypak3x.pk3", {File("c.txt", "exempt")});
  WriteText(base + "/main/loose.tga", "loose");
  WriteText(base + "/main/loose.cfg", "cfg");
  Start();
  pack_t *listed = FindPack("listed");
  ASSERT_TRUE(listed);
  // One checksum is listed, so the pack "unlisted" is shut out. Its a.txt would otherwise be found
  // first, because packs with later names are searched earlier.
  FS_PureServerSetLoadedPaks(va("%i", listed->checksum), "main/listed");
  EXPECT_TRUE(FS_IsPure());
  EXPECT_EQ(Read("a.txt"), "listed");
  EXPECT_EQ(Read("b.txt"), "<missing>");
  EXPECT_EQ(FS_FOpenFileRead("b.txt", nullptr, brfalse), 1); // the existence query still sees it
  EXPECT_EQ(Read("c.txt"), "exempt");
  EXPECT_EQ(Read("loose.tga"), "<missing>");
  // Pure mode hides the loose image but still serves the loose .cfg file.
  EXPECT_EQ(Read("loose.cfg"), "cfg");
  int sum = 0;
  // The answer is 1 with the pack's pure checksum when a permitted pack holds the file, and -1
  // when just a hidden one does.
  EXPECT_EQ(FS_FileIsInPAK("a.txt", &sum), 1);
  EXPECT_EQ(sum, listed->pure_checksum);
  EXPECT_EQ(FS_FileIsInPAK("b.txt", nullptr), -1);
  // Empty lists end pure mode. The packs were hidden but not unloaded, so b.txt can be read again
  // at once.
  FS_PureServerSetLoadedPaks("", "");
  EXPECT_FALSE(FS_IsPure());
  EXPECT_EQ(Read("b.txt"), "unlisted");
}

TEST_F(FsPack, PurePacksMoveToTheFrontInTheServersOrderUntilThePureListEnds) {
  Pack(base + "/main/a.pk3", {File("f.txt", "a")});
  Pack(base + "/main/b.pk3", {File("f.txt", "b"), File("g.txt", "b")});
  Start();
  // The checksums are copied out as numbers because the restart below replaces the packs they are
  // read from.
  int a = FindPack("a")->checksum, b = FindPack("b")->checksum;
  FS_PureServerSetLoadedPaks(va("%i %i", a, b), "main/a main/b");
  testing::internal::CaptureStdout();
  // The list alone does not move packs; the restart applies the server's order. Normally b, the
  // later name, comes first, so reading "a" proves the move.
  FS_Restart(0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs_reordered);
  EXPECT_EQ(Read("f.txt"), "a");
  ASSERT_TRUE(fs_searchpaths->pack);
  EXPECT_STREQ(fs_searchpaths->pack->pakBasename, "a");
  // Leaving the pure server restarts once and brings the normal order back.
  testing::internal::CaptureStdout();
  FS_PureServerSetLoadedPaks("", "");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs_reordered);
  EXPECT_EQ(Read("f.txt"), "b");
}

TEST_F(FsPack, PureAnswerListsCgameUiThenGeneralPacksAndTheirSum) {
  Pack(base + "/main/cg.pk3", {File("vm/cgame.brvm", "c")});
  Pack(base + "/main/ui.pk3", {File("vm/ui.brvm", "u")});
  Pack(base + "/main/ga.pk3", {File("ga.md3", "A")});
  Pack(base + "/main/gb.pk3", {File("gb.md3", "B")});
  Pack(base + "/main/xpak3.pk3", {File("x.md3", "X")});
  // Set before the start, since the pure checksums take in the feed as the packs are loaded.
  fs_checksumFeed = 1000;
  Start();
  fs_fakeChkSum = 0;
  // With no pack referenced the lists are empty, and the closing number is the feed xor a count of
  // 0, here 1000.
  EXPECT_STREQ(FS_ReferencedPakPureChecksums(), va("@ %i ", 1000 ^ 0));
  // Each read marks the pack that holds the file as referenced, which is what the answer is built
  // from.
  for (const char *n : {"vm/cgame.brvm", "vm/ui.brvm", "ga.md3", "gb.md3", "x.md3"}) Read(n);
  fs_fakeChkSum = 0;
  int c = FindPack("cg")->pure_checksum, u = FindPack("ui")->pure_checksum;
  int A = FindPack("ga")->pure_checksum, B = FindPack("gb")->pure_checksum;
  // Search order puts gb (later name) before ga; cg and ui are general packs too.
  std::string want = va("%i %i @ ", c, u);
  // Rebuilds the closing number independently: start from the feed, xor in each general pack's
  // pure checksum, then xor the number of those packs.
  int sum = 1000, n = 0;
  for (searchpath_t *s = fs_searchpaths; s; s = s->next) {
    // Packs with "pak3" in their name stay out of the answer, so xpak3 is skipped although x.md3
    // was read. That leaves four: cg, ui, ga and gb.
    if (!s->pack || strstr(s->pack->pakBasename, "pak3") || !(s->pack->referenced & PAKREF_GENERAL)) continue;
    want += va("%i ", s->pack->pure_checksum);
    sum ^= s->pack->pure_checksum;
    n++;
  }
  EXPECT_EQ(n, 4);
  want += va("%i ", sum ^ n);
  EXPECT_EQ(std::string(FS_ReferencedPakPureChecksums()), want);
  EXPECT_NE(want.find(va("%i %i ", B, A)), std::string::npos);
  // A non-zero fake checksum follows each module pack and the general list.
  fs_fakeChkSum = 1;
  std::string withFake = FS_ReferencedPakPureChecksums();
  // Just the beginning is compared: each module checksum is now followed by the fake value 1
  // before the "@".
  EXPECT_EQ(withFake.substr(0, strlen(va("%i 1 %i 1 @ ", c, u))), va("%i 1 %i 1 @ ", c, u));
  fs_fakeChkSum = 0;
}

TEST_F(FsPack, ServerListsAndOfficialPackChecks) {
  Pack(base + "/main/pak0.pk3", {File("a", "official")});
  Pack(base + "/main/extra.pk3", {File("b", "extra")});
  Pack(base + "/mod/modpak.pk3", {File("c", "mod")});
  Start({{"fs_game", "mod"}});
  pack_t *pak0 = FindPack("pak0"), *extra = FindPack("extra"), *mod = FindPack("modpak");
  ASSERT_TRUE(pak0 && extra && mod);
  // The game directory comes before main, and within main pak0 comes before extra because later
  // names are searched first.
  EXPECT_STREQ(FS_LoadedPakChecksums(), va("%i %i %i ", mod->checksum, pak0->checksum, extra->checksum));
  EXPECT_STREQ(FS_LoadedPakNames(), "mod/modpak main/pak0 main/extra");
  // Referenced: any bit, or a game directory other than main.
  EXPECT_STREQ(FS_ReferencedPakNames(), "mod/modpak");
  // The read marks extra as referenced. It then joins the mod pack in the list, while the
  // untouched pak0 stays out.
  Read("b");
  EXPECT_STREQ(FS_ReferencedPakChecksums(), va("%i %i ", mod->checksum, extra->checksum));
  // This check wants the name with its .pk3 ending, while the official-name check below takes
  // names without one.
  EXPECT_TRUE(FS_VerifyPak("main/extra.pk3"));
  EXPECT_FALSE(FS_VerifyPak("main/extra"));
  // The comparison ignores case, and the official numbers include 8 but not 9.
  EXPECT_TRUE(FS_OssaPak("MAIN/PAK8", "main"));
  EXPECT_TRUE(FS_OssaPak("main/mp_bin", "main"));
  EXPECT_FALSE(FS_OssaPak("main/pak9", "main"));

  FS_PureServerSetLoadedPaks(va("%i %i", pak0->checksum, extra->checksum), "main/pak0 main/extra");
  EXPECT_TRUE(FS_VerifyOfficialPaks());
  testing::internal::CaptureStdout();
  // The checksum 77 belongs to no loaded pack. main/pak1 is an official name, so its absence is an
  // error; extra is not official and plays no part in the result.
  FS_PureServerSetLoadedPaks(va("%i 77", extra->checksum), "main/extra main/pak1");
  EXPECT_FALSE(FS_VerifyOfficialPaks());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Missing/corrupt official pak file main/pak1\n");
  FS_PureServerSetLoadedPaks("", "");
}

TEST_F(FsPack, PacksToDownloadSkipOfficialAndPresentPacksAndKeepLocalFiles) {
  Pack(base + "/main/have.pk3", {File("a", "have")});
  // The mod folder is not part of this start's search path, so the file exists on disk without
  // being loaded as a pack.
  WriteText(home + "/mod/stale.pk3", "an older pack of that name");
  Start();
  int have = FindPack("have")->checksum;
  char need[1024];
  EXPECT_FALSE(FS_ComparePaks(need, sizeof(need), brtrue)); // no referenced list
  // One entry for each rule: a pack already present, an official name, a new pack, a pack whose
  // file name is taken, and a name that leaves the folder.
  FS_PureServerSetReferencedPaks(va("%i 11 -1 305419896 99", have),
                                 "main/have main/pak0 mod/new mod/stale ../escape");
  ASSERT_TRUE(FS_ComparePaks(need, sizeof(need), brtrue));
  // The text holds pairs of remote and local names. For mod/stale the local name gets the checksum
  // in hexadecimal, 305419896 = 0x12345678, so the download does not overwrite the existing file.
  EXPECT_STREQ(need, "@mod/new.pk3@mod/new.pk3@mod/stale.pk3@mod/stale.12345678.pk3");
  ASSERT_TRUE(FS_ComparePaks(need, sizeof(need), brfalse));
  // With the last argument false the same two packs come as lines for a person to read, with a
  // note about the name clash.
  EXPECT_STREQ(need, "mod/new.pk3\nmod/stale.pk3 (local file exists with wrong checksum)\n");
  // A name that is not "<folder>/<name>" with clean parts is kept as no name.
  EXPECT_EQ(fs_serverReferencedPakNames[4], nullptr);
  // The refused fifth name leaves the other entries at their own positions, so names and checksums
  // still pair by index.
  EXPECT_STREQ(fs_serverReferencedPakNames[2], "mod/new");
  FS_PureServerSetReferencedPaks("", "");
  EXPECT_FALSE(FS_ComparePaks(need, sizeof(need), brtrue));
}

TEST_F(FsPack, DirectoryCountsAndLongNamesFromTheArchiveAreBounded) {
  std::string longName(300, 'n');
  std::vector<uint8_t> bytes = zipw::Build({File("a.txt", "a"), File(longName + ".txt", "long")});
  // The end record claims five members where two exist.
  size_t eocd = bytes.size() - 22;
  // Offsets 8 and 10 hold the entry count for this disk and the total, each as two bytes with the
  // low one first. Setting the low byte turns 2 into 5.
  bytes[eocd + 8] = 5;
  bytes[eocd + 10] = 5;
  ASSERT_TRUE(zipw::WriteFile(base + "/main/odd.pk3", bytes));
  Start();
  pack_t *p = FindPack("odd");
  ASSERT_TRUE(p);
  // The count must come from the members really found, not from the number the end record claims.
  EXPECT_EQ(p->numfiles, 2);
  EXPECT_EQ(strlen(p->buildBuffer[1].name), (size_t)MAX_ZPATH - 1); // cut to the 255-byte window
  EXPECT_EQ(Read("a.txt"), "a");
}
