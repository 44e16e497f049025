// test_search.cpp: building the search path and finding files through it:
// the order of roots, game directories, packs and pack folders, the name
// forms a lookup accepts, restriction, the pure rule, references, the
// handle table and what the file system does before start-up.
#include "fs_test.h"

using zipw::File;

// The derivation adds nothing of its own; it gives these tests their own suite name on top of the
// shared fixture.
class FsSearch : public FsTest {};

// Each name shows one step of the order: shared.txt is in both packs and loose, and b.pk3 wins
// over a.pk3 by its later name; two.txt is in b.pk3, loose and in a pack folder, and the folder
// wins.
TEST_F(FsSearch, PackFoldersBeatPacksWhichBeatLooseFilesAndLaterNamesWin) {
  Pack(base + "/main/a.pk3", {File("shared.txt", "from a"), File("onlya.txt", "a")});
  Pack(base + "/main/b.pk3", {File("shared.txt", "from b"), File("two.txt", "b")});
  WriteText(base + "/main/shared.txt", "loose");
  WriteText(base + "/main/two.txt", "loose two");
  WriteText(base + "/main/z.pk3dir/two.txt", "from folder");
  // The suffix is matched with its case, so this folder appears neither in the count of 1 .pk3dir
  // nor in the expected order below.
  WriteText(base + "/main/q.PK3DIR/two.txt", "not a pack folder");
  WriteText(base + "/main/junk.pk3", "this is not a zip archive");
  Start();
  EXPECT_EQ(Read("shared.txt"), "from b");
  EXPECT_EQ(Read("two.txt"), "from folder");
  EXPECT_EQ(Read("onlya.txt"), "a");
  // The message counts the names found, not the packs loaded: a.pk3, b.pk3 and junk.pk3 make 3,
  // although junk.pk3 never reaches the search path.
  EXPECT_NE(startOutput.find("FS_AddGameDirectory(\"" + base + "\", \"main\") found 3 .pk3 and 1 .pk3dir\n"),
            std::string::npos)
      << startOutput;
  EXPECT_NE(startOutput.find("    pk3: " + base + "/main/a.pk3\n"), std::string::npos);
  EXPECT_NE(startOutput.find(" pk3dir: " + base + "/main/z.pk3dir\n"), std::string::npos);

  // The order from first searched to last; the junk pack is left out.
  std::vector<std::string> order;
  // A node holds either a pack or a directory. A pack gives its file name, a directory its path
  // and game directory joined by a bar, so a pack folder shows up as its full path with "." for
  // the game directory.
  for (searchpath_t *s = fs_searchpaths; s; s = s->next)
    order.push_back(s->pack ? s->pack->pakFilename : std::string(s->dir->path) + "|" + s->dir->gamedir);
  // The home directory heads the list although this test writes nothing there: a directory joins
  // the path whether or not it holds files.
  std::vector<std::string> want = {home + "|main", base + "/main/z.pk3dir|.", base + "/main/b.pk3",
                                   base + "/main/a.pk3", base + "|main"};
  EXPECT_EQ(order, want);
  EXPECT_STREQ(FS_GetCurrentGameDir(), "main");
}

// f.txt tells the mod from main, and g.txt tells the home copy of the mod from the base copy. In
// the second start g.txt is absent from extra, so the lookup falls through to the main folder.
TEST_F(FsSearch, ModDirectoriesComeFirstHomeBeforeBase) {
  WriteText(base + "/main/f.txt", "base main");
  WriteText(home + "/main/g.txt", "home main");
  WriteText(base + "/mod/f.txt", "base mod");
  WriteText(base + "/mod/g.txt", "base mod g");
  WriteText(home + "/mod/g.txt", "home mod");
  WriteText(base + "/extra/f.txt", "base extra");
  Start({{"fs_game", "mod"}});
  EXPECT_EQ(Read("f.txt"), "base mod");
  EXPECT_EQ(Read("g.txt"), "home mod");
  EXPECT_STREQ(FS_GetCurrentGameDir(), "mod");
  // The second start sees only fs_basegame. g.txt then reads "home main" and not "home mod", which
  // shows that the earlier mod left nothing in the search path.
  FS_Shutdown(brtrue);
  Start({{"fs_basegame", "extra"}});
  EXPECT_EQ(Read("f.txt"), "base extra");
  EXPECT_EQ(Read("g.txt"), "home main");
}

// A refused value is not fatal: the cvar is emptied, a warning is printed and the game goes on in
// main.
TEST_F(FsSearch, GameFolderSettingsMustBePlainFolderNames) {
  WriteText(root + "/outside/main/f.txt", "escaped");
  // Each value breaks the rule in its own way: a path upwards, a subfolder, a bare "..", a leading
  // dot, a colon, a backslash and a control character.
  for (const char *bad : {"../outside", "a/b", "..", ".hidden", "x:y", "a\\b", "bad\x01"}) {
    Start({{"fs_game", bad}});
    EXPECT_STREQ(fs_game->string, "") << bad;
    EXPECT_NE(startOutput.find("WARNING: fs_game"), std::string::npos) << bad;
    EXPECT_STREQ(FS_GetCurrentGameDir(), "main") << bad;
    FS_Shutdown(brtrue);
  }
}

TEST_F(FsSearch, LookupNameForms) {
  Pack(base + "/main/p.pk3", {File("maps/x.bsp", "map"), File("Upper/Case.TXT", "upper")});
  WriteText(base + "/main/loose.cfg", "cfg");
  WriteText(root + "/secret.txt", "secret");
  Start();
  // Letter case, backslashes and one leading separator make no difference. The name
  // "maps/../maps/x.bsp" would end at a real member, yet it is missing, so the refusal goes by the
  // ".." itself and not by where the path leads.
  static const struct {
    const char *name, *want;
  } cases[] = {
      {"MAPS\\X.BSP", "map"},  {"/maps/x.bsp", "map"},        {"\\maps/x.bsp", "map"},
      {"upper/case.txt", "upper"}, {"loose.cfg", "cfg"},       {"../../secret.txt", "<missing>"},
      {"maps/../maps/x.bsp", "<missing>"}, {"a::b", "<missing>"}, {"maps", "<missing>"}, // a folder is no file
  };
  for (auto &c : cases) EXPECT_EQ(Read(c.name), c.want) << c.name;
  // Refused names are not found and say nothing, even with debugging on.
  Cvar_Set("fs_debug", "1");
  testing::internal::CaptureStdout();
  fileHandle_t f;
  EXPECT_EQ(FS_FOpenFileRead("../secret.txt", &f, brfalse), -1);
  // f was never initialised, so the zero has to come from the refused open itself. Callers can
  // rely on it to tell that they hold no file.
  EXPECT_EQ(f, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The existence query answers 1 or 0.
  EXPECT_EQ(FS_FOpenFileRead("maps/x.bsp", nullptr, brfalse), 1);
  // loose.cfg holds three bytes, so an answer of 1 shows that a null handle pointer turns the
  // length into a plain yes.
  EXPECT_EQ(FS_FOpenFileRead("loose.cfg", nullptr, brfalse), 1);
  EXPECT_EQ(FS_FOpenFileRead("nothere", nullptr, brfalse), 0);
  EXPECT_EQ(FS_FOpenFileRead("../secret.txt", nullptr, brfalse), 0);
}

TEST_F(FsSearch, StoredMemberNamesFoldOnlyAsciiCaseAndSeparators) {
  // These members are stored with backslashes and capitals, so a lookup has to fold the stored
  // name as well as the requested one.
  Pack(base + "/main/p.pk3", {File("Maps\\Mixed.BSP", "mixed map"), File("Scripts\\Sub\\Deep.TXT", "deep"),
                              File("Skins\\\xc9T\xc9.TGA", "accented")});
  Start();
  // In Latin-1 the byte 0xE9 is the small form of 0xC9. A fold that followed such a character set
  // would wrongly match the last case.
  static const struct {
    const char *name, *want;
  } cases[] = {
      {"maps/mixed.bsp", "mixed map"},         {"MAPS\\MIXED.BSP", "mixed map"}, {"Maps/Mixed.bsp", "mixed map"},
      {"scripts/sub/deep.txt", "deep"},         {"SCRIPTS\\sub/DEEP.txt", "deep"}, {"maps/mixed", "<missing>"},
      // Only ASCII letters fold: other bytes must match as stored.
      {"skins/\xc9t\xc9.tga", "accented"},    {"SKINS\\\xc9T\xc9.tga", "accented"}, {"skins/\xe9t\xe9.tga", "<missing>"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(Read(c.name), c.want) << c.name;
    // The existence query must agree with the read: strcmp gives 0 for "<missing>", which makes
    // the wanted answer 0, and 1 for other contents.
    EXPECT_EQ(FS_FOpenFileRead(c.name, nullptr, brfalse), strcmp(c.want, "<missing>") ? 1 : 0) << c.name;
  }
  int n;
  // Listing by folder also has to see the stored backslash as a separator, or "Maps\Mixed.BSP"
  // would not count as lying in maps.
  char **l = FS_ListFiles("maps", ".bsp", &n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(l[0], "mixed.bsp");
  FS_FreeFileList(l);
  // With a filter the whole member name comes back, not the part below a folder. Lookups treat
  // both separators alike, but the listing keeps the stored one.
  l = FS_ListFilteredFiles("", "", "*deep*", &n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(l[0], "scripts\\sub\\deep.txt"); // the stored name, lower-cased
  FS_FreeFileList(l);
}

TEST_F(FsSearch, AGameDirectoryContributesAtMost1024Packs) {
  // This writes six packs more than the limit, 1030 in all. They all hold f.txt, so the last read
  // works whichever six are dropped.
  for (int i = 0; i < MAX_PAKFILES + 6; i++) Pack(base + "/main/p" + std::to_string(i) + ".pk3", {File("f.txt", "x")});
  Start();
  int packs = 0;
  for (searchpath_t *s = fs_searchpaths; s; s = s->next)
    if (s->pack) packs++;
  EXPECT_EQ(packs, MAX_PAKFILES);
  // The cap already applies to the printed count: it says 1024, not the 1030 packs that lie in the
  // folder.
  EXPECT_NE(startOutput.find("FS_AddGameDirectory(\"" + base + "\", \"main\") found 1024 .pk3 and 0 .pk3dir\n"),
            std::string::npos);
  EXPECT_EQ(Read("f.txt"), "x");
}

TEST_F(FsSearch, FiltersSkipDirectoriesOrPacks) {
  Pack(base + "/main/p.pk3", {File("both.txt", "pack")});
  WriteText(base + "/main/both.txt", "dir");
  Start();
  fileHandle_t f;
  // Without the filter the pack would win, as packs are searched before loose files. Reading "dir"
  // back shows that it was passed over.
  ASSERT_GT(FS_FOpenFileRead_Filtered("both.txt", &f, brfalse, FS_EXCLUDE_PK3), 0);
  // Only three of the eight zeroed bytes are filled, so the text stays terminated for the
  // comparison.
  char buf[8] = {0};
  FS_Read(buf, 3, f);
  EXPECT_STREQ(buf, "dir");
  FS_FCloseFile(f);
  // The flags combine: with packs and directories both left out there is nowhere to look, and the
  // query answers 0 although two copies exist.
  EXPECT_EQ(FS_FOpenFileRead_Filtered("both.txt", nullptr, brfalse, FS_EXCLUDE_PK3 | FS_EXCLUDE_DIR), 0);
}

// The restriction bears on directories, not on packs: the loose .tga disappears while the packed
// one is still read. Loose .cfg and .txt files stay readable.
TEST_F(FsSearch, RestrictedDirectoriesServeOnlyConfigurationKinds) {
  WriteText(base + "/main/pic.tga", "image");
  WriteText(base + "/main/autoexec.cfg", "exec");
  WriteText(base + "/main/bots.txt", "bots");
  Pack(base + "/main/p.pk3", {File("packed.tga", "packed")});
  Start({{"fs_restrict", "1"}});
  EXPECT_EQ(Read("pic.tga"), "<missing>");
  EXPECT_EQ(Read("autoexec.cfg"), "exec");
  EXPECT_EQ(Read("bots.txt"), "bots");
  EXPECT_EQ(Read("packed.tga"), "packed");
}

// The rule goes by the last part of the name, in either case and in any folder: AUTOEXEC.CFG and
// profiles/bob/autogen.cfg are refused as well.
TEST_F(FsSearch, UserConfigurationIsNeverTakenFromAPack) {
  Pack(home + "/main/downloaded.pk3",
       {File("autogen.cfg", "set evil 1"), File("AUTOEXEC.CFG", "set evil 2"),
        File("profiles/bob/autogen.cfg", "set evil 3"), File("default.cfg", "packed default")});
  // Packs come before loose files of the same game directory, so without the rule the read would
  // return "set evil 1" instead of this text.
  WriteText(home + "/main/autogen.cfg", "set mine 1");
  Start();
  EXPECT_EQ(Read("autogen.cfg"), "set mine 1");
  EXPECT_EQ(Read("autoexec.cfg"), "<missing>");
  EXPECT_EQ(Read("profiles/bob/autogen.cfg"), "<missing>");
  EXPECT_EQ(FS_FOpenFileRead("autoexec.cfg", nullptr, brfalse), 0);
  EXPECT_EQ(Read("default.cfg"), "packed default"); // every other name is unchanged
}

// The refusal needs both conditions, a pack under the home path and one of the protected names;
// gfx/2d/other.png from the same pack is served.
TEST_F(FsSearch, HomePacksServeNoRendererProgramsNorStartUpImages) {
  Pack(home + "/main/downloaded.pk3",
       {File("glsl/x_vp.glsl", "home pack"), File("gfx/2d/camera/grain.png", "home pack"),
        File("gfx/2d/consolechars.tga", "home pack"), File("gfx/2d/other.png", "home pack")});
  Start();
  EXPECT_EQ(Read("glsl/x_vp.glsl"), "<missing>");
  EXPECT_EQ(Read("gfx/2d/camera/grain.png"), "<missing>");
  // Asking in capitals must not get round the rule, since the lookup itself ignores case.
  EXPECT_EQ(Read("GFX/2D/CONSOLECHARS.TGA"), "<missing>");
  EXPECT_EQ(FS_FOpenFileRead("glsl/x_vp.glsl", nullptr, brfalse), 0);
  EXPECT_EQ(Read("gfx/2d/other.png"), "home pack");  // every other name is unchanged
}

// This is the counterpart of the test above: the same kinds of name are served once either
// condition fails, by a pack under base or by a loose file under home.
TEST_F(FsSearch, BasePacksAndPlainHomeFilesStillServeThem) {
  Pack(base + "/main/shipped.pk3", {File("glsl/x_vp.glsl", "base pack"), File("gfx/2d/camera/grain.png", "base pack")});
  WriteText(home + "/main/gfx/2d/camera/vignette.png", "home file");
  WriteText(home + "/main/glsl/y_fp.glsl", "home file");
  Start();
  EXPECT_EQ(Read("glsl/x_vp.glsl"), "base pack");
  EXPECT_EQ(Read("gfx/2d/camera/grain.png"), "base pack");
  EXPECT_EQ(Read("gfx/2d/camera/vignette.png"), "home file");
  EXPECT_EQ(Read("glsl/y_fp.glsl"), "home file");
}

// Program binaries are compiled code handed to the driver: no pack of any
// path serves them, only the plain home folder the renderer wrote them to.
TEST_F(FsSearch, ProgramBinariesComeOnlyFromPlainFiles) {
  Pack(base + "/main/shipped.pk3",
       {File("glsl/x_0.bin", "base pack"), File("glsl/y_1.bin", "base pack"), File("glsl/x_0.key", "base pack"),
        File("glsl/z_vp.glsl", "base pack")});
  // The second member is stored in capitals, so the rule has to hold for a stored name that
  // matches only after folding.
  Pack(home + "/main/downloaded.pk3", {File("glsl/x_0.bin", "home pack"), File("GLSL/Y_1.BIN", "home pack")});
  WriteText(home + "/main/glsl/x_0.bin", "home file");
  Start();
  EXPECT_EQ(Read("glsl/x_0.bin"), "home file");
  EXPECT_EQ(Read("glsl/y_1.bin"), "<missing>");
  // The .key next to a binary falls under the same rule: its one copy is in a base pack, and it is
  // not found.
  EXPECT_EQ(Read("glsl/x_0.key"), "<missing>");
  EXPECT_EQ(FS_FOpenFileRead("glsl/y_1.bin", nullptr, brfalse), 0);
  EXPECT_EQ(Read("glsl/z_vp.glsl"), "base pack");  // sources from base packs are unchanged
}

// "which" names the file a read of the name opens: the names that no pack,
// or no pack of the home path, may serve are looked up the same way.
TEST_F(FsSearch, WhichNamesTheFileAReadOpens) {
  Pack(base + "/main/shipped.pk3", {File("glsl/skybox_0.bin", "base pack"), File("glsl/x_vp.glsl", "base pack")});
  Pack(home + "/main/downloaded.pk3",
       {File("glsl/x_vp.glsl", "home pack"), File("gfx/2d/camera/vignette.png", "home pack"),
        File("profiles/bob/autogen.cfg", "home pack"), File("glsl/y_1.bin", "home pack"), File("m.bsp", "home pack")});
  WriteText(home + "/main/glsl/skybox_0.bin", "home file");
  Start();
  const std::string homePack = "found in \"" + home + "/main/downloaded.pk3\"";
  const struct {
    // An empty "where" stands for a name that must not be found. The read column is checked beside
    // it, so the command and the real open cannot drift apart.
    std::string name, where, read;
  } cases[] = {
      {"glsl/skybox_0.bin", "found at \"" + home + "/main\"", "home file"},
      {"glsl/x_vp.glsl", "found in \"" + base + "/main/shipped.pk3\"", "base pack"},
      {"gfx/2d/camera/vignette.png", "", "<missing>"},
      {"profiles/bob/autogen.cfg", "", "<missing>"},
      {"glsl/y_1.bin", "", "<missing>"},
      {"m.bsp", homePack, "home pack"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    Cmd_ExecuteString(("which " + c.name).c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // The wording tells the kinds of source apart: "found in" is followed by a pack file, "found
    // at" by a directory.
    EXPECT_EQ(out, c.where.empty() ? "File not found: \"" + c.name + "\"\n" : "File \"" + c.name + "\" " + c.where + "\n");
    EXPECT_EQ(Read(c.name.c_str()), c.read) << c.name;
  }
}

TEST_F(FsSearch, OpeningMarksPackReferencesByKind) {
  Pack(base + "/main/c.pk3", {File("vm/cgame.brvm", "c"), File("x.shader", "s"), File("levelshots/y.jpg", "l")});
  Pack(base + "/main/u.pk3", {File("vm/ui.brvm", "u"), File("bragame.brvm", "g"), File("a.CFG", "c")});
  Pack(base + "/main/g.pk3", {File("models/m.md3", "m")});
  Start();
  pack_t *c = nullptr, *u = nullptr, *g = nullptr;
  // The nested conditional yields the pointer variable itself, so the assignment goes to c, u or
  // g. A pack with another name would land in g, so the loop relies on these three being the only
  // packs.
  for (searchpath_t *s = fs_searchpaths; s; s = s->next) {
    if (!s->pack) continue;
    std::string n = s->pack->pakBasename;
    (n == "c" ? c : n == "u" ? u : g) = s->pack;
  }
  ASSERT_TRUE(c && u && g);
  // Reading these four kinds leaves no mark: a shader, a level shot, the bragame module and a
  // configuration file, the last one stored with a capital extension.
  for (const char *n : {"x.shader", "levelshots/y.jpg", "bragame.brvm", "a.cfg"}) {
    Read(n);
  }
  EXPECT_EQ(c->referenced, 0);
  EXPECT_EQ(u->referenced, 0);
  Read("vm/cgame.brvm");
  Read("vm/ui.brvm");
  // The command marks the pack just by opening the file, and a model counts as general use.
  Cmd_ExecuteString("touchFile models/m.md3");
  EXPECT_EQ(c->referenced, PAKREF_GENERAL | PAKREF_CGAME);
  EXPECT_EQ(u->referenced, PAKREF_GENERAL | PAKREF_UI);
  EXPECT_EQ(g->referenced, PAKREF_GENERAL);
  // Only the named bits are cleared: c goes from general plus cgame back to general.
  FS_ClearPakReferences(PAKREF_UI | PAKREF_CGAME);
  EXPECT_EQ(c->referenced, PAKREF_GENERAL);
  // Zero does not mean "clear nothing" here. It drops all marks, as g losing its general one
  // shows.
  FS_ClearPakReferences(0);
  EXPECT_EQ(g->referenced, 0);
}

TEST_F(FsSearch, HandlesAreTheLowestFreeSlotUntilNoneIsLeft) {
  WriteText(base + "/main/f.txt", "x");
  Start();
  fileHandle_t f[MAX_FILE_HANDLES];
  // Handle 0 means "no file", so slots start at 1 and the loop fills the table completely, leaving
  // MAX_FILE_HANDLES - 1 files open.
  for (int i = 1; i < MAX_FILE_HANDLES; i++) {
    ASSERT_EQ(FS_FOpenFileRead("f.txt", &f[i], brfalse), 1);
    EXPECT_EQ(f[i], i);
  }
  // With the table full, slot 5 becomes the single free one. Opening again takes it and fills the
  // table once more, which the error check below depends on.
  FS_FCloseFile(f[5]);
  fileHandle_t again;
  FS_FOpenFileRead("f.txt", &again, brfalse);
  EXPECT_EQ(again, 5);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RaisesError([](void *) {
    fileHandle_t h;
    FS_FOpenFileRead("f.txt", &h, brfalse);
  }, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("FS_HandleForFile: none free"), std::string::npos);
}

TEST_F(FsSearch, HandlesFromCallersAreRangeChecked) {
  WriteText(base + "/main/f.txt", "x");
  Start();
  // One value below the range, the first one past its end, and one far beyond it.
  static const int bad[] = {-1, MAX_FILE_HANDLES, 100000};
  for (int h : bad) {
    testing::internal::CaptureStdout();
    // The lambda captures nothing and gets the handle through the void pointer, so h has to
    // outlive the call.
    EXPECT_TRUE(RaisesError([](void *p) {
      char buf[4];
      FS_Read(buf, 4, *(int *)p);
    }, (void *)&h)) << h;
    EXPECT_NE(testing::internal::GetCapturedStdout().find(va("FS_FileForHandle: %d out of range", h)),
              std::string::npos);
    // The capture has ended by now, so for these three calls only the raised error is checked, not
    // its text.
    EXPECT_TRUE(RaisesError([](void *p) { FS_FCloseFile(*(int *)p); }, (void *)&h));
    EXPECT_TRUE(RaisesError([](void *p) { FS_Seek(*(int *)p, 0, FS_SEEK_SET); }, (void *)&h));
    EXPECT_TRUE(RaisesError([](void *p) { FS_FTell(*(int *)p); }, (void *)&h));
  }
  // A free slot in range reads nothing and closes quietly.
  char buf[4];
  EXPECT_EQ(FS_Read(buf, 4, 7), 0);
  EXPECT_EQ(FS_FCloseFile(7), 0);
  // Read and close answer 0 for a free slot, but a seek reports failure with -1.
  EXPECT_EQ(FS_Seek(7, 0, FS_SEEK_SET), -1);
  // A failed open leaves 0 in the handle, so a read through it must return nothing instead of
  // raising the range error.
  EXPECT_EQ(FS_Read(buf, 4, 0), 0);
}

TEST_F(FsSearch, WholeFileReadsAddATerminatorAndCountBuffers) {
  WriteText(base + "/main/empty.txt", "");
  WriteText(base + "/main/a.txt", "abc");
  Start();
  void *e, *a;
  // An empty file is not a miss: the length is 0, but a buffer holding just the terminator is
  // handed out and has to be freed like others.
  EXPECT_EQ(FS_ReadFile("empty.txt", &e), 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(((char *)e)[0], 0);
  EXPECT_EQ(FS_ReadFile("a.txt", &a), 3);
  EXPECT_EQ(((char *)a)[3], 0);
  EXPECT_EQ(FS_LoadStack(), 2);
  FS_FreeFile(e);
  EXPECT_EQ(FS_LoadStack(), 1);
  FS_FreeFile(a);
  EXPECT_EQ(FS_LoadStack(), 0);
  EXPECT_EQ(FS_ReadFile("a.txt", nullptr), 3);
  // The pointer starts as a non-null marker, so the null found afterwards shows that a miss writes
  // through it.
  void *m = (void *)1;
  EXPECT_EQ(FS_ReadFile("missing.txt", &m), -1);
  EXPECT_EQ(m, nullptr);
  // The reads above, the miss and the length query included, must each have closed the handle they
  // used.
  for (int i = 1; i < MAX_FILE_HANDLES; i++) EXPECT_FALSE(fsh[i].handleFiles.file.o);
}

TEST_F(FsSearch, PathCommandListsTheSearchPathAndHandles) {
  Pack(base + "/main/p.pk3", {File("a", "1"), File("b", "2")});
  WriteText(base + "/main/f.txt", "x");
  Start();
  Cvar_Set("developer", "1");
  extern cvar_t *com_developer;
  // The global is pointed at the cvar by hand and set back to null at the end, so tests that run
  // later do not see developer mode through it.
  com_developer = Cvar_Get("developer", "1", 0);
  fileHandle_t f;
  // The file stays open while the command runs; that is what gives the listing its "handle 1"
  // line.
  FS_FOpenFileRead("f.txt", &f, brfalse);
  testing::internal::CaptureStdout();
  Cmd_ExecuteString("path");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Current search path:\n" + home + "/main\n" + base + "/main/p.pk3 (2 files)\n" + base +
                     "/main\n\nhandle 1: f.txt\n");
  testing::internal::CaptureStdout();
  // The leading slash is dropped before the name is printed, so the answer speaks of "a". The
  // refused "../f.txt" is echoed as it was typed and reported like an ordinary miss.
  Cmd_ExecuteString("which /a");
  Cmd_ExecuteString("which f.txt");
  Cmd_ExecuteString("which nothing");
  Cmd_ExecuteString("which ../f.txt");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "File \"a\" found in \"" + base + "/main/p.pk3\"\nFile \"f.txt\" found at \"" + base +
                     "/main\"\nFile not found: \"nothing\"\nFile not found: \"../f.txt\"\n");
  com_developer = nullptr;
}

// This test uses no fixture, since the fixture's Start would bring up the very thing that has to
// be down.
TEST(FsBeforeStartUp, EveryAccessIsFatal) {
  EngineCoreUp();
  static void (*const calls[])() = {
      [] { FS_ReadFile("x", nullptr); },
      [] {
        fileHandle_t f;
        FS_FOpenFileRead("x", &f, brfalse);
      },
      [] {
        char b[4];
        FS_Read(b, 4, 1);
      },
      [] { FS_FCloseFile(1); },
      [] { FS_Seek(1, 0, FS_SEEK_SET); },
  };
  for (auto call : calls)
    BR_EXPECT_FATAL(call(), "Filesystem call made without initialization");
  // Path building needs no file system.
  EXPECT_STREQ(FS_BuildOSPath("/b", "g", "f"), "/b/g/f");
  // None of the calls above may have started the file system as a side effect.
  EXPECT_FALSE(FS_Initialized());
}

class FsStartUp : public FsTest {};

TEST_F(FsStartUp, MissingDefaultCfgIsFatal) {
  unlink((base + "/main/default.cfg").c_str());
  // The roots are set without starting, because the start itself is the call that has to fail
  // inside the check.
  SetRoots({});
  BR_EXPECT_FATAL(FS_InitFilesystem(), "Couldn't load default.cfg - I am missing essential files – verify your installation\\?");
}

TEST_F(FsStartUp, DefaultCfgWithoutContentsIsAsFatalAsAMissingOne) {
  // The file exists and can be opened, so start-up has to look at its length and not merely at
  // whether it is there.
  WriteText(base + "/main/default.cfg", "");
  SetRoots({});
  BR_EXPECT_FATAL(FS_InitFilesystem(), "Couldn't load default.cfg - I am missing essential files");
}
