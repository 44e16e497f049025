// test_write.cpp: writing and managing files under the home path: opening by
// mode, the refusal of names that would leave the home path (checked
// against a sentinel tree), deletion that never follows links, the command
// pipe, listings and the mod list, and restarts.
#include "fs_test.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>

using zipw::File;

namespace {

// FS_ListFilteredFiles's names, sorted.
std::vector<std::string> SortedListing(const char *path, const char *ext, const char *filter) {
  int n;
  char **l = FS_ListFilteredFiles(path, ext, filter, &n);
  std::vector<std::string> out;
  // The names are copied before the list is freed. Sorting does not merge equal names, so one that
  // was listed twice still shows up twice in a comparison.
  for (int i = 0; i < n; i++) out.push_back(l[i]);
  FS_FreeFileList(l);
  std::sort(out.begin(), out.end());
  return out;
}

// Every path below `dir` with its size (links as "->target").
void Snapshot(const std::string &dir, std::map<std::string, std::string> &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    struct stat st;
    // lstat describes a link itself, so the walk records links and never enters them; one that
    // pointed back up the tree would otherwise make it run without end.
    if (lstat(p.c_str(), &st)) continue;
    if (S_ISLNK(st.st_mode)) {
      // readlink writes no terminator. The zeroed buffer and the one byte held back supply it.
      char t[256] = {0};
      if (readlink(p.c_str(), t, sizeof(t) - 1) < 0) t[0] = 0;
      out[p] = std::string("->") + t;
    } else if (S_ISDIR(st.st_mode)) {
      // The folder gets an entry before its contents do, so an empty folder that some call created
      // still shows up as a difference.
      out[p] = "dir";
      Snapshot(p, out);
    } else {
      out[p] = std::to_string(st.st_size);
    }
  }
  closedir(d);
}

long SizeOf(const std::string &path) {
  struct stat st;
  // A missing file gives -1 and an empty one 0, so tests can tell "gone" from "emptied". stat
  // follows links, unlike the walk above.
  return stat(path.c_str(), &st) ? -1 : (long)st.st_size;
}

} // namespace

class FsWrite : public FsTest {};

TEST_F(FsWrite, UnsafeNamesAreRefusedByEveryWriterRenamerAndDeleter) {
  WriteText(home + "/main/save/keep.sav", "keep");
  WriteText(home + "/main/demos/keep.dm", "keep");
  WriteText(home + "/secret.txt", "secret");
  WriteText(root + "/outside/victim.txt", "victim");
  Start();
  // The list covers climbing out at the start, in the middle and at the end of a name, a double
  // colon, a backslash, an absolute path and control characters.
  static const char *const names[] = {"../secret.txt", "save/../../secret.txt", "demos/..", "a::b",
                                      "save\\keep.sav", "/etc/passwd", "save/bad\x01name", "demos/\ttab"};
  std::map<std::string, std::string> before, after;
  // Taken after Start, so anything start-up itself writes is not blamed on the calls below. It
  // covers the whole root, not just home, so a write that escaped would be seen too.
  Snapshot(root, before);
  testing::internal::CaptureStdout();
  for (const char *n : names) {
    EXPECT_EQ(FS_FOpenFileWrite(n), 0) << n;
    EXPECT_EQ(FS_FOpenFileAppend(n), 0) << n;
    int len;
    EXPECT_EQ(FS_FOpenFileUpdate(n, &len), 0) << n;
    EXPECT_EQ(FS_SV_FOpenFileWrite(n), 0) << n;
    fileHandle_t f;
    EXPECT_EQ(FS_FOpenFileByMode(n, &f, FS_WRITE), -1) << n;
    EXPECT_EQ(FS_FOpenFileByMode(n, &f, FS_APPEND_SYNC), -1) << n;
    EXPECT_EQ(FS_FOpenFileDirect(n, &f), 0) << n;
    EXPECT_EQ(FS_SV_FOpenFileRead(n, &f), 0) << n;
    // The results of this call, the renames and FS_HomeRemove are not looked at; the comparison of
    // the two snapshots judges them.
    FS_WriteFile(n, "x", 1);
    // The bad name is tried as source and as target, with keep.sav on the other side, so a rename
    // that went through would change the tree. The SV calls name files from the home root, hence
    // the added "main/".
    FS_Rename(n, "save/keep.sav");
    FS_Rename("save/keep.sav", n);
    FS_SV_Rename(n, "main/save/keep.sav");
    FS_SV_Rename("main/save/keep.sav", n);
    FS_HomeRemove(n);
    EXPECT_FALSE(FS_Delete(n)) << n;
    EXPECT_FALSE(FS_DeleteDir(n, brtrue, brtrue)) << n;
    EXPECT_FALSE(FS_FileExists(n)) << n;
    EXPECT_FALSE(FS_SV_FileExists(n)) << n;
    EXPECT_EQ(FS_FCreateOpenPipeFile(n), 0) << n;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING: refusing to create relative path \"../secret.txt\""), std::string::npos);
  Snapshot(root, after);
  EXPECT_EQ(before, after);
  // A refused open must not keep a slot of the handle table.
  for (int i = 1; i < MAX_FILE_HANDLES; i++) EXPECT_FALSE(fsh[i].handleFiles.file.o) << "handle " << i;
}

TEST_F(FsWrite, DeletionStaysInItsAreaAndNeverFollowsLinks) {
  WriteText(root + "/outside/victim.txt", "victim");
  WriteText(root + "/outside/sub/deep.txt", "deep");
  WriteText(home + "/main/demos/a/b/c.dm", "demo");
  WriteText(home + "/main/demos/top.dm", "demo");
  WriteText(home + "/main/other/x.txt", "other");
  // One link leads to a folder and lies inside the tree that is deleted as a whole; the other
  // leads to a file and is deleted by its own name.
  ASSERT_EQ(symlink((root + "/outside").c_str(), (home + "/main/demos/a/escape").c_str()), 0);
  ASSERT_EQ(symlink((root + "/outside/victim.txt").c_str(), (home + "/main/demos/link.dm").c_str()), 0);
  Start();
  // Deleting is confined to certain areas: demos is one of them, other is not, neither for a file
  // nor for the folder itself.
  EXPECT_FALSE(FS_Delete("other/x.txt"));
  EXPECT_FALSE(FS_Delete("other"));
  EXPECT_EQ(SizeOf(home + "/main/other/x.txt"), 5);
  // Removing the link succeeds, and the file it points to keeps its six bytes.
  EXPECT_TRUE(FS_Delete("demos/link.dm"));
  EXPECT_EQ(SizeOf(root + "/outside/victim.txt"), 6);
  // The folder goes with all its contents. On the way the deletion meets "escape", which must be
  // unlinked and not entered, or deep.txt outside would be lost.
  EXPECT_TRUE(FS_Delete("demos/a"));
  EXPECT_EQ(SizeOf(home + "/main/demos/a"), -1);
  EXPECT_EQ(SizeOf(home + "/main/demos/top.dm"), 4);
  EXPECT_EQ(SizeOf(root + "/outside/victim.txt"), 6);
  EXPECT_EQ(SizeOf(root + "/outside/sub/deep.txt"), 4);
  EXPECT_FALSE(FS_Delete("demos/none"));
}

TEST_F(FsWrite, OpeningByModeAnswersPerMode) {
  WriteText(base + "/main/r.txt", "readable");
  // The file has contents beforehand, so the size of 0 checked later can only come from the update
  // mode emptying it.
  WriteText(home + "/main/u.txt", "old contents");
  Start();
  fileHandle_t f;
  EXPECT_EQ(FS_FOpenFileByMode("r.txt", &f, FS_READ), 8);
  EXPECT_EQ(fsh[f].fileSize, 8);
  FS_FCloseFile(f);
  EXPECT_EQ(FS_FOpenFileByMode("missing.txt", &f, FS_READ), -1);
  // Write, append and update answer 0 on success where reading answers the length. The handle has
  // to be checked as well, and the missing folders sub/dir are created on the way.
  EXPECT_EQ(FS_FOpenFileByMode("sub/dir/w.txt", &f, FS_WRITE), 0);
  ASSERT_NE(f, 0);
  EXPECT_EQ(FS_Write("abc", 3, f), 3);
  FS_FCloseFile(f);
  EXPECT_EQ(SizeOf(home + "/main/sub/dir/w.txt"), 3);
  // Appending keeps the first three bytes, so three more make the 6 seen before the file is
  // closed.
  EXPECT_EQ(FS_FOpenFileByMode("sub/dir/w.txt", &f, FS_APPEND_SYNC), 0);
  FS_Write("def", 3, f);
  EXPECT_EQ(SizeOf(home + "/main/sub/dir/w.txt"), 6); // flushed at once
  FS_FCloseFile(f);
  EXPECT_EQ(FS_FOpenFileByMode("u.txt", &f, FS_UPDATE), 0);
  FS_FCloseFile(f);
  EXPECT_EQ(SizeOf(home + "/main/u.txt"), 0); // emptied, as specified
  EXPECT_EQ(FS_FOpenFileByMode("sub/dir/w.txt", &f, FS_READ_DIRECT), 6);
  FS_FCloseFile(f);
  // A value outside the known modes is a programming error and ends in a fatal error, not in -1.
  BR_EXPECT_FATAL(FS_FOpenFileByMode("r.txt", &f, (fsMode_t)9), "FSH_FOpenFile: bad mode");
}

TEST_F(FsWrite, AWriteThatTheDiskRefusesIsAFailureEvenWhenTheStreamBuffers) {
  // A file size limit stands in for a full disk: past it the kernel refuses,
  // and the stream goes on taking bytes into its buffer.
  Start();
  fileHandle_t f = FS_FOpenFileWrite("full.bin");
  ASSERT_NE(f, 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past the limit sends SIGXFSZ, which ends the process by default. Once it is ignored, the
  // write fails with an error instead.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
  // soft limit again afterwards.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<char> block(60000, 'x');
  std::vector<int> results;
  // The first block ends at 60000, below the limit of 100000. The second would end at 120000 and
  // is refused, and the handle goes on answering 0 after that.
  for (int i = 0; i < 4; i++) results.push_back(FS_Write(block.data(), (int)block.size(), f));
  // The limit is lifted before the file is closed, so bytes left in a buffer could still reach the
  // disk then. The size check at the end shows that the file has not grown past 100000.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  FS_FCloseFile(f);
  EXPECT_EQ(results, (std::vector<int>{60000, 0, 0, 0}));
  EXPECT_LE(SizeOf(home + "/main/full.bin"), 100000);
}

TEST_F(FsWrite, ModulesCannotWriteLoadableCode) {
  Start();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RaisesError([](void *) {
    fileHandle_t f;
    // The capital .SO shows that the extension is compared without regard to case.
    FS_FOpenFileByMode("bragame.mp.i386.SO", &f, FS_WRITE);
  }, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "FS_FOpenFileByMode: Not allowed to manipulate 'bragame.mp.i386.SO' due to .so extension"),
            std::string::npos);
  // The error is raised before the file is created, so not even an empty one is left behind.
  EXPECT_EQ(SizeOf(home + "/main/bragame.mp.i386.SO"), -1);
  BR_EXPECT_FATAL(FS_FCreateOpenPipeFile("pipe.so"), "FS_FCreateOpenPipeFile: Not allowed to manipulate");
}

TEST_F(FsWrite, CommandPipeDeliversWhatWritersAdd) {
  Start();
  fileHandle_t p = FS_FCreateOpenPipeFile("cmdpipe");
  ASSERT_NE(p, 0);
  std::string path = home + "/main/cmdpipe";
  char buf[64];
  for (const char *text : {"echo one\n", "echo two\n"}) {
    // Opening a named pipe for writing waits until somebody has it open for reading. The handle p
    // already does, in this same process, so fopen returns at once.
    FILE *w = fopen(path.c_str(), "w");
    ASSERT_TRUE(w);
    fputs(text, w);
    fclose(w);
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(FS_Read(buf, sizeof(buf) - 1, p), (int)strlen(text));
    EXPECT_STREQ(buf, text);
    // A drained pipe answers 0 instead of waiting; a read that blocked would hang here. The second
    // round shows that the handle still works after a writer has closed its end.
    EXPECT_EQ(FS_Read(buf, sizeof(buf) - 1, p), 0);
  }
  FS_FCloseFile(p);
}

TEST_F(FsWrite, ListingsByDepthExtensionAndFilter) {
  Pack(base + "/main/m.pk3", {File("models/players/x.md3", "x"), File("models/a/b/c.md3", "c"),
                              File("models/shared.md3", "pack"), File("models/skin.tga", "t")});
  WriteText(base + "/main/models/SHARED.md3", "loose");
  WriteText(base + "/main/models/loose.md3", "loose");
  Start();
  auto list = SortedListing;
  std::vector<std::string> m = list("models", ".md3", nullptr);
  // The packed shared.md3 and the loose SHARED.md3 merge into one name, since case is ignored.
  // players/x.md3 lies one folder down and is listed, a/b/c.md3 lies two down and is not.
  EXPECT_EQ(m, (std::vector<std::string>{"loose.md3", "players/x.md3", "shared.md3"}));
  // A trailing slash lets the listing reach one folder deeper, which brings in a/b/c.md3.
  std::vector<std::string> ms = list("models/", ".md3", nullptr);
  EXPECT_NE(std::find(ms.begin(), ms.end(), "a/b/c.md3"), ms.end());
  EXPECT_EQ(list("models", ".tga", nullptr), (std::vector<std::string>{"skin.tga"}));
  EXPECT_EQ(list("", "", "*players*"), (std::vector<std::string>{"models/players/x.md3"}));
  EXPECT_TRUE(list("../base", "", nullptr).empty());

  char buf[256];
  int n = FS_GetFileList("models", ".md3", buf, sizeof(buf));
  EXPECT_EQ(n, 3);
  // Names are stored with their terminators: loose.md3 takes 10 bytes, shared.md3 11 and
  // players/x.md3 14. The smallest pair needs 21, so 20 bytes hold just one name whichever comes
  // first.
  EXPECT_EQ(FS_GetFileList("models", ".md3", buf, 20), 1); // stops at the first name that does not fit

  // On a pure server, directory files never appear.
  FS_PureServerSetLoadedPaks("1", "main/other");
  // The pack's own names are gone too, because its checksum is not the one given to the pure list.
  EXPECT_EQ(list("models", ".md3", nullptr), (std::vector<std::string>{}));
  FS_PureServerSetLoadedPaks("", "");
}

TEST_F(FsWrite, NestedNamesInPacksAndFoldersAreListedOnce) {
  Pack(base + "/main/m.pk3", {File("models/players/x.md3", "p"), File("models/a/b/c.md3", "p")});
  // The first two names repeat pack members and must come out once; d.md3 exists only in the
  // folder, so its presence shows that the folder was really searched.
  for (const char *n : {"models/players/x.md3", "models/a/b/c.md3", "models/a/b/d.md3"})
    WriteText(base + "/main/" + n, "loose");
  Start();
  auto list = SortedListing;
  using V = std::vector<std::string>;
  static const struct {
    const char *path, *ext, *filter;
    V want;
  } cases[] = {
      {"", "", "*.md3", {"models/a/b/c.md3", "models/a/b/d.md3", "models/players/x.md3"}},
      {"", "", "models/a/*.md3", {"models/a/b/c.md3", "models/a/b/d.md3"}},
      {"models/players", ".md3", nullptr, {"x.md3"}},
      {"models/a/b", ".md3", nullptr, {"c.md3", "d.md3"}},
      {"models", ".md3", nullptr, {"players/x.md3"}}, // folders are not entered without a filter
  };
  // Streaming a null char pointer is undefined behaviour, so a missing filter is replaced by empty
  // text in the failure message.
  for (auto &c : cases) EXPECT_EQ(list(c.path, c.ext, c.filter), c.want) << c.path << " " << (c.filter ? c.filter : "");
}

TEST_F(FsWrite, ListingsStopAt4095NamesAcrossPacksAndFolders) {
  std::vector<zipw::Member> many;
  // The pack alone exceeds the limit with 4200 names, and the 20 loose files must not push the
  // total past it afterwards.
  for (int i = 0; i < 4200; i++) many.push_back(File("big/p" + std::to_string(i) + ".txt", ""));
  Pack(base + "/main/many.pk3", many);
  for (int i = 0; i < 20; i++) WriteText(base + "/main/big/loose" + std::to_string(i) + ".txt", "l");
  Start();
  static const struct {
    const char *path, *ext, *filter;
  } cases[] = {{"big", ".txt", nullptr}, {"", "", "big/*"}, {"big/", "", nullptr}};
  for (auto &c : cases) {
    // The count starts at -1, so a call that never set it could not pass.
    int n = -1;
    char **l = FS_ListFilteredFiles(c.path, c.ext, c.filter, &n);
    EXPECT_EQ(n, 4095) << c.path << " " << (c.filter ? c.filter : "");
    int counted = 0;
    // The array ends with a null pointer. Walking to it checks that the returned count and the
    // real end of the list agree.
    for (char **p = l; p && *p; p++) counted++;
    EXPECT_EQ(counted, n);
    FS_FreeFileList(l);
  }
}

TEST_F(FsWrite, ModListNamesModsOnceWithTheirDescriptions) {
  // mymod has a pack in both roots and must be listed once. folderonly has a pack folder but no
  // pack, and .hidden starts with a dot, so neither counts as a mod.
  Pack(home + "/mymod/x.pk3", {File("a", "a")});
  Pack(base + "/mymod/y.pk3", {File("a", "a")});
  WriteText(base + "/mymod/description.txt", std::string(60, 'D'));
  Pack(base + "/plain/z.pk3", {File("a", "a")});
  WriteText(base + "/folderonly/q.pk3dir/a.txt", "a");
  Pack(base + "/.hidden/h.pk3", {File("a", "a")});
  Start();
  char buf[512];
  memset(buf, 0, sizeof(buf));
  // This special path makes the call list mods instead of files. The result is 2 because it counts
  // mods, although each one puts two strings into the buffer.
  EXPECT_EQ(FS_GetFileList("$MODLIST", "", buf, sizeof(buf)), 2);
  std::vector<std::string> parts;
  // The strings lie end to end, each with its terminator. The buffer was zeroed, so an empty
  // string marks the end of the walk.
  for (const char *p = buf; *p; p += strlen(p) + 1) parts.push_back(p);
  // The description of 60 characters is cut to 48, and a mod without a description repeats its
  // folder name.
  std::vector<std::string> want = {"mymod", std::string(48, 'D'), "plain", "plain"};
  EXPECT_EQ(parts, want);
  // A mod is added whole or not at all: "plain" twice with terminators takes 12 bytes and mymod
  // takes more, so neither fits into 10.
  EXPECT_EQ(FS_GetModList(buf, 10), 0);
}

TEST_F(FsWrite, ModListFindsPacksAndDescriptionsInEitherRootHomeFirst) {
  Pack(home + "/homeonly/x.pk3", {File("a", "a")});
  Pack(base + "/both/y.pk3", {File("a", "a")});
  WriteText(home + "/both/description.txt", "from home");
  WriteText(base + "/both/description.txt", "from base");
  Pack(base + "/basedesc/z.pk3", {File("a", "a")});
  WriteText(base + "/basedesc/description.txt", "from base");
  Pack(base + "/emptydesc/z.pk3", {File("a", "a")});
  WriteText(base + "/emptydesc/description.txt", "");
  // A description without a pack in either root does not make a folder a mod, so nopacks is absent
  // below. The empty description of emptydesc counts as none, and the folder name is used.
  WriteText(home + "/nopacks/description.txt", "no packs anywhere");
  Start();
  char buf[1024];
  int n = FS_GetModList(buf, sizeof(buf));
  std::map<std::string, std::string> mods;
  const char *p = buf;
  // The walk goes by the returned count, because this buffer is not cleared and what follows the
  // last pair is undefined.
  for (int i = 0; i < n; i++) {
    std::string name = p;
    p += name.size() + 1;
    mods[name] = p;
    p += strlen(p) + 1;
  }
  std::map<std::string, std::string> want = {
      {"homeonly", "homeonly"}, {"both", "from home"}, {"basedesc", "from base"}, {"emptydesc", "emptydesc"}};
  EXPECT_EQ(mods, want);
  for (int i = 1; i < MAX_FILE_HANDLES; i++) EXPECT_FALSE(fsh[i].handleFiles.file.o) << "handle " << i << " left open";
}

TEST_F(FsWrite, RestartIntoAFolderWithoutDefaultsComesBack) {
  WriteText(base + "/good/default.cfg", "// good mod\n");
  WriteText(base + "/good/only-good.txt", "good");
  MakeDirs(base + "/broken");
  Start({{"fs_game", "good"}});
  // Neither the game folder nor the checksum feed has changed, so the call answers false and
  // restarts nothing.
  EXPECT_FALSE(FS_ConditionalRestart(fs_checksumFeed));
  EXPECT_EQ(Read("only-good.txt"), "good");
  // Move default.cfg away from every folder of the new game directory.
  unlink((base + "/main/default.cfg").c_str());
  // With the copy in main gone, good is the one folder that still has a default.cfg. The start in
  // broken must therefore fail, while the return to good can succeed.
  Cvar_Set("fs_game", "broken");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RaisesError([](void *) { FS_ConditionalRestart(fs_checksumFeed); }, nullptr));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid game folder"), std::string::npos);
  // The failed restart puts the cvar back as well as the search path; otherwise the setting would
  // name a folder that is not in use.
  EXPECT_STREQ(fs_game->string, "good");
  EXPECT_STREQ(FS_GetCurrentGameDir(), "good");
  EXPECT_EQ(Read("only-good.txt"), "good");
}

TEST_F(FsWrite, ConfigurationReadsAreJournaledAndReplayed) {
  WriteText(base + "/main/a.cfg", "set a 1");
  WriteText(base + "/main/image.tga", "not journaled");
  Start();
  cvar_t *saved = com_journal;
  com_journal = Cvar_Get("journal", "1", 0);
  Cvar_Set("journal", "1");
  // Recording needs this handle open before the first configuration read, since each such read
  // writes its record to it.
  com_journalDataFile = FS_FOpenFileWrite("jdata.dat");
  ASSERT_NE(com_journalDataFile, 0);
  EXPECT_EQ(Read("a.cfg"), "set a 1");
  EXPECT_EQ(Read("missing.cfg"), "<missing>");
  EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 7);
  EXPECT_EQ(Read("image.tga"), "not journaled");
  FS_FCloseFile(com_journalDataFile);
  // Each record is a four-byte length, followed by the contents if they were loaded: 4 + 7 for
  // a.cfg, 4 for the missing file and 4 for the length query, 19 in all. The image adds nothing.
  EXPECT_EQ(SizeOf(home + "/main/jdata.dat"), 4 + 7 + 4 + 4);

  // Playback answers from the journal, whatever the files say now.
  unlink((base + "/main/a.cfg").c_str());
  WriteText(base + "/main/missing.cfg", "exists now");
  Cvar_Set("journal", "2");
  ASSERT_EQ(FS_FOpenFileRead("jdata.dat", &com_journalDataFile, brtrue), 19);
  // The records hold no file names, so playback has to ask in the same order as the recording did.
  EXPECT_EQ(Read("a.cfg"), "set a 1");
  EXPECT_EQ(Read("missing.cfg"), "<missing>");
  EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 7);
  EXPECT_EQ(Read("more.cfg"), "<missing>"); // the journal has run out
  FS_FCloseFile(com_journalDataFile);
  com_journalDataFile = 0;
  Cvar_Set("journal", "0");
  com_journal = saved;
}

TEST_F(FsWrite, ReplayedLengthsThatTheJournalDoesNotHoldAreRefused) {
  // The number is copied in the machine's own byte order, the form in which the journal reader
  // takes its lengths.
  auto word = [](int32_t v) { return std::string((const char *)&v, 4); };
  // Each read below consumes one length in turn. After the fourth only the five bytes of "short"
  // are left, far fewer than the 1000 it announces.
  WriteText(home + "/main/jbad.dat",
            word(-5) + word(0x7fffffff) + word(1000) + word(1000) + "short");
  Start();
  cvar_t *saved = com_journal;
  com_journal = Cvar_Get("journal", "2", 0);
  Cvar_Set("journal", "2");
  ASSERT_GT(FS_FOpenFileRead("jbad.dat", &com_journalDataFile, brtrue), 0);
  void *buf = (void *)1;
  EXPECT_EQ(FS_ReadFile("a.cfg", &buf), -1); // a negative length
  EXPECT_EQ(buf, nullptr);
  buf = (void *)1;
  EXPECT_EQ(FS_ReadFile("a.cfg", &buf), -1); // more than any file can hold
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 1000); // an existence query reads no contents
  // A length that is refused must not leave a buffer counted as loaded.
  EXPECT_EQ(FS_LoadStack(), 0);
  BR_EXPECT_FATAL(FS_ReadFile("a.cfg", &buf), "Read from journalDataFile failed");
  FS_FCloseFile(com_journalDataFile);
  com_journalDataFile = 0;
  Cvar_Set("journal", "0");
  com_journal = saved;
}

namespace {
// The callback receives only the name and no context pointer, so the results have to go into a
// variable outside the test. Each use clears it first.
std::vector<std::string> completed;
void Collect(const char *s) { completed.push_back(s); }
} // namespace

TEST_F(FsWrite, CompletionListsSortedNamesWithoutExtensions) {
  Pack(base + "/main/m.pk3", {File("maps/zeta.bsp", "z"), File("maps/Alpha.bsp", "a")});
  WriteText(base + "/main/maps/beta.bsp", "b");
  Start();
  completed.clear();
  FS_FilenameCompletion("maps", "bsp", brtrue, Collect);
  // Names from the pack and the folder are sorted together, and Alpha comes back in lower case.
  EXPECT_EQ(completed, (std::vector<std::string>{"alpha", "beta", "zeta"}));
  completed.clear();
  FS_FilenameCompletion("maps", "bsp", brfalse, Collect);
  EXPECT_EQ(completed, (std::vector<std::string>{"alpha.bsp", "beta.bsp", "zeta.bsp"}));
}

TEST_F(FsWrite, CopyAndRenameMoveFilesButNotJournals) {
  WriteText(home + "/main/a.txt", "contents");
  WriteText(home + "/main/journal.dat", "journal");
  Start();
  testing::internal::CaptureStdout();
  // FS_CopyFile takes full paths, FS_Rename names within the game directory and FS_SV_Rename names
  // from the home root. The copy also creates the missing folders new/dir.
  FS_CopyFile((home + "/main/a.txt").c_str(), (home + "/main/new/dir/b.txt").c_str());
  FS_CopyFile((home + "/main/journal.dat").c_str(), (home + "/main/j2.dat").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(SizeOf(home + "/main/new/dir/b.txt"), 8);
  EXPECT_EQ(SizeOf(home + "/main/j2.dat"), -1);
  EXPECT_NE(out.find("Ignoring journal files\n"), std::string::npos);
  FS_Rename("new/dir/b.txt", "c.txt");
  EXPECT_EQ(SizeOf(home + "/main/c.txt"), 8);
  EXPECT_EQ(SizeOf(home + "/main/new/dir/b.txt"), -1);
  // Without "main/" on the target the file leaves the game directory and ends up directly under
  // home.
  FS_SV_Rename("main/c.txt", "d.txt");
  EXPECT_EQ(SizeOf(home + "/d.txt"), 8);
  EXPECT_TRUE(FS_SV_FileExists("d.txt"));
  fileHandle_t f;
  EXPECT_EQ(FS_SV_FOpenFileRead("d.txt", &f), 8);
  FS_FCloseFile(f);
}
