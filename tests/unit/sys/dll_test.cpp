// test_sys_dll.cpp: loading native module libraries built by the suite
// (tools/testlibs): the search order, the entry-point checks, the messages
// and the refusal of game folders that lead elsewhere.
#include "br_test.h"

#include <string>

namespace {

const std::string kLibRoot = std::string(BR_TEST_BINARY_DIR) + "/testlibs";
const int kTestModMark = 0x4B525601;

// SetUp sets this back to zero, so each test counts only the calls its own module makes.
int syscallCount;

// The module calls back through this function, whose address Sys_LoadDll receives from Load. It
// always reads exactly one further argument at the width of intptr_t, so a call that passes
// nothing after the number would be undefined behaviour.
intptr_t TestSyscall(intptr_t arg, ...) {
  va_list ap;
  va_start(ap, arg);
  intptr_t value = va_arg(ap, intptr_t);
  va_end(ap);
  syscallCount++;
  return arg == 255 ? value * 10 : value;  // tells the two calls apart
}

class SysDll : public testing::Test {
protected:
  void SetUp() override {
    com_developer = Cvar_Get("developer", "1", 0);
    Cvar_Set("developer", "1");
    Cvar_Set("fs_basepath", kLibRoot.c_str());
    // Console variables outlive the fixture object, so values left by an earlier test, such as a
    // game folder or a lib path, must be cleared here.
    Cvar_Set("fs_game", "");
    Cvar_Set("fs_libpath", "");
    syscallCount = 0;
  }
  // Runs one load with standard output captured. The text replaces *out, while the file name and
  // the entry point land in the fixture's fqpath and entry. A handle that is not null is the
  // caller's to pass to Sys_UnloadDll.
  void *Load(const char *name, std::string *out) {
    testing::internal::CaptureStdout();
    void *h = Sys_LoadDll(name, fqpath, &entry, TestSyscall);
    *out = testing::internal::GetCapturedStdout();
    return h;
  }
  char fqpath[MAX_DLL_FQPATH];
  sysVmMain_t entry = nullptr;
};

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(SysDll, LoadsFromBasePathAndHandsOverTheSystemCalls) {
  std::string out;
  void *h = Load("bragame", &out);
  ASSERT_NE(h, nullptr) << out;
  ASSERT_NE(entry, nullptr);
  // The caller gets the bare file name; the full path shows up only in the printed text.
  EXPECT_STREQ(fqpath, "bragame.mp.i386.so");
  std::string full = kLibRoot + "/main/bragame.mp.i386.so";
  EXPECT_TRUE(Has(out, "Sys_LoadDll(" + full + ")... \n")) << out;
  EXPECT_TRUE(Has(out, "Sys_LoadDll(" + full + "): succeeded ...\n")) << out;
  EXPECT_TRUE(Has(out, "Sys_LoadDll(bragame) found vmMain function at ")) << out;
  EXPECT_TRUE(Has(out, "Sys_LoadDll(bragame) succeeded!\n")) << out;

  EXPECT_EQ(entry(0), kTestModMark);
  EXPECT_EQ(entry(1, 3, 0, 0, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 44);  // echo of word 3
  // Call 255 turns 5 into 50 and call 224 returns 7, which makes 57; with the two values swapped
  // the result would be 75.
  EXPECT_EQ(entry(2, 5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 57);  // 255 then 224
  EXPECT_EQ(syscallCount, 2);
  // The numbers 1 to 16 add up to 136, so losing even one argument on the way changes the sum.
  EXPECT_EQ(entry(3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 136);
  Sys_UnloadDll(h);
}

TEST_F(SysDll, LibPathIsTriedFirstThenBasePath) {
  std::string out;
  Cvar_Set("fs_libpath", "/nonexistent-libpath");
  void *h = Load("cgame", &out);
  ASSERT_NE(h, nullptr) << out;
  size_t first = out.find("Sys_LoadDll(/nonexistent-libpath/main/cgame.mp.i386.so) failed:\n\"");
  size_t second = out.find("Sys_LoadDll(" + kLibRoot + "/main/cgame.mp.i386.so): succeeded ...\n");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  // Messages are printed as the attempts are made, so their positions in the text prove the search
  // order.
  EXPECT_LT(first, second);
  Sys_UnloadDll(h);

  // A working lib path is the only place tried.
  Cvar_Set("fs_libpath", kLibRoot.c_str());
  // With the base path leading nowhere, any attempt to use it would leave this name in the output.
  Cvar_Set("fs_basepath", "/nonexistent-basepath");
  h = Load("ui", &out);
  ASSERT_NE(h, nullptr) << out;
  EXPECT_FALSE(Has(out, "nonexistent-basepath")) << out;
  Sys_UnloadDll(h);
}

TEST_F(SysDll, GameFolderComesFromFsGame) {
  std::string out;
  Cvar_Set("fs_game", "othermod");
  EXPECT_EQ(Load("bragame", &out), nullptr);
  EXPECT_TRUE(Has(out, kLibRoot + "/othermod/bragame.mp.i386.so")) << out;
  EXPECT_TRUE(Has(out, "Sys_LoadDll(bragame.mp.i386.so) could not find it\n")) << out;
  EXPECT_STREQ(fqpath, "");
}

TEST_F(SysDll, MissingLibraryOrEntryPointGivesNull) {
  struct Case {
    const char *name;
    const char *message;
  } cases[] = {
      {"nothere", "Sys_LoadDll(nothere.mp.i386.so) could not find it\n"},
      {"noentry", "Sys_LoadDll(noentry) failed to find dllEntry:\n\""},
      {"novmmain", "Sys_LoadDll(novmmain) failed to find vmMain:\n\""},
  };
  for (const Case &c : cases) {
    std::string out;
    // A junk value that is not null shows that the loader itself clears the entry on failure.
    entry = (sysVmMain_t)1;
    EXPECT_EQ(Load(c.name, &out), nullptr) << c.name;
    EXPECT_EQ(entry, nullptr) << c.name;
    EXPECT_TRUE(Has(out, c.message)) << c.name << ": " << out;
    EXPECT_FALSE(Has(out, "found vmMain")) << c.name;
  }
}

TEST_F(SysDll, GameFoldersLeadingElsewhereAreRefused) {
  const char *folders[] = {"../main", "..", "a/b", "a\\b", "c:", ".hidden", "ma\x01in"};
  for (const char *game : folders) {
    std::string out;
    Cvar_Set("fs_game", game);
    EXPECT_EQ(Load("bragame", &out), nullptr) << game;
    // A folder that is merely absent still gets its full path printed, as othermod does above; a
    // refused one must never reach that step.
    EXPECT_FALSE(Has(out, "Sys_LoadDll(" + kLibRoot)) << game << ": " << out;
  }
}

TEST_F(SysDll, LongModuleNamesAreCutToTheFileNameBuffer) {
  std::string name(100, 'x');
  std::string out;
  EXPECT_EQ(Load(name.c_str(), &out), nullptr);
  // The cut falls inside the run of x, so the file ending is lost altogether.
  std::string cut = name.substr(0, 63);
  EXPECT_TRUE(Has(out, "Sys_LoadDll(" + cut + ") could not find it\n")) << out;
}

TEST_F(SysDll, UnloadingNothingOnlyPrints) {
  testing::internal::CaptureStdout();
  Sys_UnloadDll(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sys_UnloadDll(NULL)\n");
  EXPECT_STREQ(Sys_GetDLLName("cgame"), "cgame.mp.i386.so");
}
