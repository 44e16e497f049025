// files_test.cpp: scripts read from files: #include in both forms with the
// include stack, recursion and errors inside included files, and the source
// handles modules use, with the global defines.
#include "precomp_test.h"

#include <sys/stat.h>

namespace {

// The temporary directory of the whole suite. SetUpTestSuite fills it in before the first
// WriteFile.
std::string root;

// Writes a file below root/main and replaces an older one of that name. A failed assertion leaves
// only this function, so the calling test still goes on.
void WriteFile(const std::string &qpath, const std::string &text) {
  std::string path = root + "/main/" + qpath;
  // Makes each parent directory in turn: for ui/main.menu first root/main, then root/main/ui. The
  // scan starts behind the root's own slash, and the error for a directory that already exists is
  // ignored.
  for (size_t i = root.size() + 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0750);
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

class PrecompFiles : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/brprecomp.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root = tmpl;
    // The order matters: the file system looks for default.cfg when it starts, and it takes its
    // paths from the variables set below.
    WriteFile("default.cfg", "// defaults\n");
    Cvar_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Set("fs_basepath", root.c_str());
    Cvar_Set("fs_homepath", root.c_str());
    Cvar_Set("fs_game", "");
    testing::internal::CaptureStdout();
    FS_InitFilesystem();
    testing::internal::GetCapturedStdout();
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf '" + root + "'";
    // The result is looked at only so that the compiler doesn't warn about ignoring it; a failed
    // cleanup doesn't fail the suite.
    if (system(cmd.c_str())) {
    }
  }
  void TearDown() override {
    // Freeing a handle that isn't open just returns 0, so the loop also cleans up after a test
    // that stopped halfway. The token count is meaningful only once both the sources and the
    // global defines are gone.
    for (int h = 1; h < MAX_SOURCEFILES; h++) Parse_FreeSourceHandle(h);
    Parse_RemoveAllGlobalDefines();
    EXPECT_EQ(Parse_TokensInUse(), 0);
  }

  // Every token read through a handle, up to the first failed read.
  static ReadResult ReadHandle(const char *file) {
    // A file that can't be opened gives no tokens, only the printed text. gtest allows one capture
    // of stdout at a time, so a caller must not have its own running.
    ReadResult r;
    testing::internal::CaptureStdout();
    int h = Parse_LoadSourceHandle(file);
    if (h) {
      pc_token_t pc;
      // The limit ends the loop even if a source never reports its end.
      while (r.reads < 10000 && Parse_ReadTokenHandle(h, &pc)) {
        r.tokens.push_back(pc.string);
        r.reads++;
      }
      Parse_FreeSourceHandle(h);
    }
    r.printed = testing::internal::GetCapturedStdout();
    return r;
  }
};

TEST_F(PrecompFiles, IncludesInBothForms) {
  WriteFile("ui/menudef.h", "#define WIDTH 640\n#define ITEM(n) item n\n");
  // The eight backslashes of the second include are four in the file, two after the lexer has read
  // the escapes, and one slash once the path is converted. The redefinition message proves that
  // the same header was reached again.
  WriteFile("ui/main.menu", "#include \"ui/menudef.h\"\nWIDTH ITEM(one)\n#include \"ui\\\\\\\\menudef.h\"\nend\n");
  ReadResult r = ReadHandle("ui/main.menu");
  EXPECT_EQ(Joined(r.tokens), "640 item one end");
  EXPECT_TRUE(Has(r.printed, "redefinition of WIDTH")) << r.printed;

  // The <> form joins its tokens after the include path.
  WriteFile("inc/sub/defs.h", "#define FROM_PATH 7\n");
  WriteFile("angle.txt", "#include <sub/defs.h>\nFROM_PATH\n");
  testing::internal::CaptureStdout();
  source_t *source = Parse_LoadSourceFile("angle.txt");
  ASSERT_NE(source, nullptr);
  // Set before the first read, because includes are carried out while tokens are read. The prefix
  // brings its own slash: "inc/" and "sub/defs.h" give inc/sub/defs.h.
  Br_strncpyz(source->includepath, "inc/", sizeof(source->includepath));
  token_t token;
  ASSERT_TRUE(Parse_ReadToken(source, &token));
  EXPECT_STREQ(token.string, "7");
  Parse_FreeSource(source);
  testing::internal::GetCapturedStdout();

  // Where the include fails outright, reading stops, so the x on the next line is never delivered.
  // In the row without the closing > the first WIDTH comes out unexpanded, since the header that
  // defines it hasn't been read yet; the second one becomes 640.
  struct {
    const char *script, *tokens, *printed;
  } errors[] = {
      {"#include\nx", "", "#include without file name\n"},
      {"#include 5\nx", "", "#include without file name"},
      {"#include <>\nx", "", "#include without file name between < >"},
      // The token that ended the line is read before the included file.
      {"#include <ui/menudef.h\nWIDTH\nWIDTH", "WIDTH 640", "#include missing trailing >"},
      {"#include \"nothere.h\"\nx", "", "file e.txt, line 1: file nothere.h not found\n"},
  };
  for (const auto &e : errors) {
    WriteFile("e.txt", e.script);
    ReadResult er = ReadHandle("e.txt");
    EXPECT_EQ(Joined(er.tokens), e.tokens) << e.script;
    EXPECT_TRUE(Has(er.printed, e.printed)) << e.script << "\n" << er.printed;
  }
}

TEST_F(PrecompFiles, IncludeLoopsEndWithAScriptError) {
  WriteFile("loop/a.h", "a1\n#include \"loop/b.h\"\na2\n");
  // Written with a backslash, this include still has to be recognised as loop/a.h, which is open.
  // Only the include is refused: b2 and a2 still follow.
  WriteFile("loop/b.h", "b1\n#include \"loop\\\\a.h\"\nb2\n");
  ReadResult r = ReadHandle("loop/a.h");
  EXPECT_EQ(Joined(r.tokens), "a1 b1 b2 a2");
  EXPECT_TRUE(Has(r.printed, "file loop/b.h, line 2: loop/a.h recursively included\n")) << r.printed;

  WriteFile("self.h", "s\n#include \"self.h\"\nt\n");
  EXPECT_EQ(Joined(ReadHandle("self.h").tokens), "s t");

  // A chain of distinct files stops at the include depth limit.
  for (int i = 0; i < MAX_INCLUDE_DEPTH + 4; i++)
    WriteFile("chain/" + std::to_string(i) + ".h", "c" + std::to_string(i) + "\n#include \"chain/" +
                                                       std::to_string(i + 1) + ".h\"\n");
  ReadResult chain = ReadHandle("chain/0.h");
  // Each file gives one token before its include, so the tokens are c0 to c31. The limit of 32
  // therefore counts the top file too.
  EXPECT_EQ((int)chain.tokens.size(), MAX_INCLUDE_DEPTH);
  EXPECT_TRUE(Has(chain.printed, "#include nested deeper than 32 files")) << chain.printed;
}

TEST_F(PrecompFiles, AnErrorInAnIncludedFileContinuesAfterTheIncludeLine) {
  // The @ stops the lexer inside an #if that is never closed. The rest of bad.h is dropped, and
  // "after" still has to come out of top.txt.
  WriteFile("bad.h", "#if 1\ngood @ never\n");
  WriteFile("top.txt", "before\n#include \"bad.h\"\nafter\n");
  ReadResult r = ReadHandle("top.txt");
  EXPECT_EQ(Joined(r.tokens), "before good after");
  EXPECT_TRUE(Has(r.printed, "file bad.h, line 2: can't read token\n")) << r.printed;
  EXPECT_TRUE(Has(r.printed, "missing #endif")) << "the included file's open conditional goes with it";
}

TEST_F(PrecompFiles, HandlesReadTokensForModules) {
  WriteFile("h.txt", "\"quoted\" 'c' 2.5 name {\n\"a\" \"b\"");
  int h = Parse_LoadSourceHandle("h.txt");
  ASSERT_GE(h, 1);
  pc_token_t pc;
  // Handles deliver strings without their double quotes, while literals keep their single ones.
  // The two strings on the second line arrive as one token.
  struct {
    const char *string;
    int type;
  } expected[] = {{"quoted", TT_STRING}, {"'c'", TT_LITERAL}, {"2.5", TT_NUMBER},
                  {"name", TT_NAME},     {"{", TT_PUNCTUATION}, {"ab", TT_STRING}};
  for (const auto &e : expected) {
    ASSERT_EQ(Parse_ReadTokenHandle(h, &pc), 1) << e.string;
    EXPECT_STREQ(pc.string, e.string);
    EXPECT_EQ(pc.type, e.type) << e.string;
    if (e.type == TT_NUMBER) {
      EXPECT_FLOAT_EQ(pc.floatvalue, 2.5f);
      EXPECT_EQ(pc.intvalue, 2);
      EXPECT_EQ(pc.subtype, TT_DECIMAL | TT_FLOAT);
    }
  }
  char name[MAX_PARSE_PATH];
  int line = -1;
  EXPECT_EQ(Parse_SourceFileAndLine(h, name, &line), 1);
  EXPECT_STREQ(name, "h.txt");
  // The joined string was the last token read, and it stands on the second line.
  EXPECT_EQ(line, 2);
  // Reaching the end doesn't close the source; the handle stays valid until it is freed, as the
  // next check shows.
  EXPECT_EQ(Parse_ReadTokenHandle(h, &pc), 0) << "end of input";
  EXPECT_EQ(Parse_FreeSourceHandle(h), 1);
  EXPECT_EQ(Parse_FreeSourceHandle(h), 0) << "already closed";
  EXPECT_EQ(Parse_LoadSourceHandle("missing.txt"), 0);
}

TEST_F(PrecompFiles, HandleTableRefusesZeroAndSixtyFourAndKeepsSixtyThreeOpen) {
  WriteFile("one.txt", "x");
  std::vector<int> handles;
  // Handle 0 means failure, so 64 table entries leave 1 to 63 for sources.
  for (int i = 0; i < MAX_SOURCEFILES - 1; i++) {
    int h = Parse_LoadSourceHandle("one.txt");
    ASSERT_GE(h, 1) << i;
    ASSERT_LT(h, MAX_SOURCEFILES);
    handles.push_back(h);
  }
  EXPECT_EQ(Parse_LoadSourceHandle("one.txt"), 0) << "a 64th source";
  pc_token_t pc;
  char name[MAX_PARSE_PATH];
  int line;
  for (int bad : {0, 64, -1, 1000}) {
    EXPECT_EQ(Parse_ReadTokenHandle(bad, &pc), 0) << bad;
    EXPECT_EQ(Parse_SourceFileAndLine(bad, name, &line), 0) << bad;
    EXPECT_EQ(Parse_FreeSourceHandle(bad), 0) << bad;
  }
  // All the handles read the same file, yet each has its own position and starts with the x.
  for (int h : handles) {
    ASSERT_EQ(Parse_ReadTokenHandle(h, &pc), 1) << h;
    EXPECT_STREQ(pc.string, "x");
  }
  // With the table full, this is the only free entry, so the next load has no other handle to
  // return.
  EXPECT_EQ(Parse_FreeSourceHandle(handles[10]), 1);
  EXPECT_EQ(Parse_LoadSourceHandle("one.txt"), handles[10]) << "a freed handle is given out again";
}

TEST_F(PrecompFiles, GlobalDefinesReachSourcesOpenedLater) {
  WriteFile("g.txt", "LEVEL SUM(1,2)");
  // Opened before there are any global defines but read only near the end, to show that defines
  // are taken over on opening and not on reading.
  int before = Parse_LoadSourceHandle("g.txt");
  EXPECT_EQ(Parse_AddGlobalDefine("LEVEL 3"), 1);
  EXPECT_EQ(Parse_AddGlobalDefine("SUM(a,b) a+b"), 1);
  EXPECT_EQ(Joined(ReadHandle("g.txt").tokens), "3 1 + 2");
  EXPECT_EQ(Parse_AddGlobalDefine("LEVEL 4"), 1) << "replaces the old one";
  EXPECT_EQ(Joined(ReadHandle("g.txt").tokens), "4 1 + 2");
  pc_token_t pc;
  ASSERT_EQ(Parse_ReadTokenHandle(before, &pc), 1);
  EXPECT_STREQ(pc.string, "LEVEL") << "a source opened before keeps its own defines";
  testing::internal::CaptureStdout();
  // Three texts that can't become defines: an empty one, one that starts with a number and one
  // whose parameter list is never closed.
  EXPECT_EQ(Parse_AddGlobalDefine(""), 0);
  EXPECT_EQ(Parse_AddGlobalDefine("3 x"), 0);
  EXPECT_EQ(Parse_AddGlobalDefine("F(a"), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Has(printed, "file *extern, line 1: #define without name\n")) << printed;
  // The refused texts left the working defines as they were.
  EXPECT_EQ(Joined(ReadHandle("g.txt").tokens), "4 1 + 2");
}

} // namespace
