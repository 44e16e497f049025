// test_stubrenderer.cpp: the stub renderer library the client's tests load
// in place of the GL renderer: its binding point, the screen it describes,
// its handles and glyphs, the call log (one line per entry, flushed at the
// end of a frame) and each faulty build variant.
#include "br_test.h"
#include "rendererGL/tr_public.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Variants share one file name and differ by folder: the default build lies directly in the test
// binary directory, the others in stubrenderer/<variant> below it.
std::string LibraryPath(const std::string &variant) {
  std::string dir = BR_TEST_BINARY_DIR;
  if (variant != "default") dir += "/stubrenderer/" + variant;
  return dir + "/libzarnNULLi386.so";
}

struct Printed {
  int level;
  std::string text;
};
// The log is shared by all tests in the process, so SetUp clears it, and a test that counts
// messages after several loads has to clear it again itself.
std::vector<Printed> &PrintLog() {
  static std::vector<Printed> log;
  return log;
}

// Handed to the library as its Printf import. The message is formatted here, while its arguments
// are still valid, and stored with its level; text beyond 1023 characters is cut.
void FakePrintf(int level, const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  PrintLog().push_back({level, text});
}

// A file that cannot be opened gives an empty list rather than an error, which the test without a
// log file relies on.
std::vector<std::string> ReadLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, so a missing or additional field in a log entry counts as a mismatch.
bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
  for (const auto &l : lines)
    if (l == line) return true;
  return false;
}

// Gives each test its own temporary directory and log path, and owns the one library handle loaded
// at a time. Function pointers and export tables obtained from the library are valid until the
// next Load or the end of the test.
class StubRenderer : public ::testing::Test {
protected:
  void *lib = nullptr;
  refimport_t imports{};
  std::string logPath;

  void SetUp() override {
    PrintLog().clear();
    imports.Printf = FakePrintf;
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/brstubXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    logPath = std::string(dir) + "/calls.log";
    // The environment is how a test talks to the library, so the log path is set before anything
    // is loaded. The screen size is unset to keep a value inherited from the shell or an earlier
    // case from changing the defaults.
    setenv("BR_STUB_LOG", logPath.c_str(), 1);
    unsetenv("BR_STUB_VIDSIZE");
  }
  void TearDown() override {
    // The library goes first, while its log file still exists; then the file, because rmdir
    // removes nothing but an empty directory.
    if (lib) dlclose(lib);
    unlink(logPath.c_str());
    rmdir(logPath.substr(0, logPath.rfind('/')).c_str());
  }
  // Loads a fresh copy of the variant: the previous one is closed, so its
  // handles and log start again.
  GetRefAPI_t Load(const std::string &variant = "default") {
    // Opening a library that is still loaded would just return the same copy with its state, so
    // the old one has to be closed before dlopen.
    if (lib) dlclose(lib);
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call, and RTLD_LOCAL
    // keeps the names of one variant from serving another.
    lib = dlopen(LibraryPath(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib ? (GetRefAPI_t)dlsym(lib, GETREFAPI_NAME) : nullptr;
  }
  refexport_t *Bind(const std::string &variant = "default") {
    // Failures are noted with EXPECT because ASSERT cannot be used in a function that returns a
    // value. Callers get null and must assert on it before using the table.
    GetRefAPI_t get = Load(variant);
    EXPECT_NE(get, nullptr);
    return get ? get(REF_API_VERSION, &imports) : nullptr;
  }
};

TEST_F(StubRenderer, BindsOnlyVersionTenWithEveryEntrySet) {
  GetRefAPI_t get = Load();
  ASSERT_NE(get, nullptr);
  // A wrong version must give null and exactly one message. The count is asserted before the log
  // is indexed, so an empty log ends the test instead of reading out of range.
  EXPECT_EQ(get(9, &imports), nullptr);
  ASSERT_EQ(PrintLog().size(), 1u);
  EXPECT_EQ(PrintLog()[0].level, PRINT_ALL);
  EXPECT_EQ(PrintLog()[0].text, "Mismatched REF_API_VERSION: expected 10, got 9\n");
  refexport_t *re = get(REF_API_VERSION, &imports);
  ASSERT_NE(re, nullptr);
  // Reads the export table as a plain run of REF_EXPORT_COUNT pointers, so that an entry left
  // unset is reported by its index without naming each one.
  void *const *slots = (void *const *)re;
  for (int i = 0; i < REF_EXPORT_COUNT; i++) EXPECT_NE(slots[i], nullptr) << "entry " << i;
}

TEST_F(StubRenderer, BeginRegistrationDescribesTheScreenOfTheEnvironment) {
  // Unreadable text and a zero size both fall back to 640x480. The library is bound once for all
  // rows, so the variable has to be read again at each BeginRegistration.
  const struct {
    const char *size; // null: unset
    int width, height;
  } cases[] = {{nullptr, 640, 480}, {"1280x720", 1280, 720}, {"junk", 640, 480}, {"0x0", 640, 480}};
  refexport_t *re = Bind();
  ASSERT_NE(re, nullptr);
  for (const auto &c : cases) {
    if (c.size)
      setenv("BR_STUB_VIDSIZE", c.size, 1);
    else
      unsetenv("BR_STUB_VIDSIZE");
    glconfig_t config;
    glconfig2_t config2;
    // Filling both structures with 0xff first means that a field the call leaves alone cannot pass
    // for a cleared one.
    memset(&config, 0xff, sizeof(config));
    memset(&config2, 0xff, sizeof(config2));
    ASSERT_TRUE(re->BeginRegistration(&config, &config2));
    EXPECT_EQ(config.vidWidth, c.width) << (c.size ? c.size : "unset");
    EXPECT_EQ(config.vidHeight, c.height);
    // The cast comes before the division; with integers 640 / 480 would be 1 instead of 1.333.
    EXPECT_FLOAT_EQ(config.windowAspect, (float)c.width / c.height);
    EXPECT_STRNE(config.renderer_string, "");
    EXPECT_EQ(config.stereoEnabled, brfalse);
    EXPECT_EQ(config2.occlusionQueryAvailable, brfalse) << "the second description is cleared";
  }
}

TEST_F(StubRenderer, HandlesIncreaseRepeatPerNameAndRestartAfterShutdown) {
  refexport_t *re = Bind();
  ASSERT_NE(re, nullptr);
  // Models, shaders, no-mip shaders and fonts draw on one rising number sequence, which is why
  // each new handle is greater than the one before even across kinds. An empty name gets 0 and no
  // handle.
  brhandle_t white = re->RegisterShader("white");
  brhandle_t model = re->RegisterModel("models/box.md3");
  brhandle_t whiteNoMip = re->RegisterShaderNoMip("white");
  EXPECT_GT(white, 0);
  EXPECT_GT(model, white);
  EXPECT_GT(whiteNoMip, model) << "the same name under another kind is another handle";
  EXPECT_EQ(re->RegisterShader("white"), white);
  EXPECT_EQ(re->RegisterShader(""), 0);
  fontMetrics_t metrics;
  re->RegisterFontVM("fonts/a", "", 12, &metrics);
  EXPECT_GT(metrics.handle, whiteNoMip);
  EXPECT_EQ(metrics.pointSize, 12);
  // After a shutdown the numbering starts again, so a different name receives the number "white"
  // had. Handles kept across a shutdown would then point at something else.
  re->Shutdown(brfalse);
  EXPECT_EQ(re->RegisterShader("console"), white) << "a new registration starts over";
}

TEST_F(StubRenderer, EveryGlyphCallAnswersTheSameGlyph) {
  refexport_t *re = Bind();
  ASSERT_NE(re, nullptr);
  fontInfo_t *font = (fontInfo_t *)calloc(1, sizeof(fontInfo_t));
  re->RegisterFont("fonts/b", "", 16, font);
  glyphInfo_t g[4];
  // Bytes that no call writes, such as padding, hold the same value in all four structures, so the
  // memcmp over whole structures below compares what the calls stored.
  memset(g, 0x55, sizeof(g));
  re->GlyphChar(font, 'A', &g[0]);
  re->Glyph(font, "A", &g[1]);
  re->GlyphVM(1, "A", &g[2]);
  // A code outside ASCII, reached through a handle instead of a font structure, must still give
  // the glyph that 'A' gave.
  re->GlyphCharVM(1, 0x263a, &g[3]);
  free(font);
  EXPECT_EQ(g[0].xSkip, 8);
  EXPECT_EQ(g[0].height, 16);
  EXPECT_EQ(g[0].imageWidth, 8);
  EXPECT_EQ(g[0].s2, 1.0f);
  EXPECT_STREQ(g[0].shaderName, "stubfont");
  for (int i = 1; i < 4; i++) EXPECT_EQ(memcmp(&g[0], &g[i], sizeof(g[0])), 0) << "call " << i;
}

// Every entry writes one line that starts with its name; the frame's end
// puts everything on disk.
TEST_F(StubRenderer, EveryEntryIsLoggedByNameAndTheFrameEndFlushes) {
  refexport_t *re = Bind();
  ASSERT_NE(re, nullptr);
  // Static objects start zeroed, and the expected lines depend on it: RenderScene is checked for
  // fov=0,0 time=0 flags=0, with just the width and height set by hand.
  static glconfig_t config;
  static glconfig2_t config2;
  static fontInfo_t font;
  static refEntity_t ent;
  static refdef_t view;
  static polyVert_t verts[4];
  static polyBuffer_t polyBuffer;
  static refSkeleton_t skel;
  fontMetrics_t metrics;
  glyphInfo_t glyph;
  orientation_t tag;
  vec3_t a = {1, 2, 3}, b, c, d;
  vec3_t points[4] = {};
  vec4_t projection = {}, color = {};
  markFragment_t fragments[4];
  char buffer[16], name[64];
  const float red[4] = {1, 0, 0, 1};
  // Starting from -1 proves that EndFrame itself stores the zeros checked later.
  int front = -1, back = -1;
  view.width = 640;
  view.height = 480;

  re->BeginRegistration(&config, &config2);
  re->RegisterModel("m");
  re->RegisterSkin("s");
  // This is the third name registered, after a model and a skin, hence the handle=3 expected in
  // the log. A registration added before it would change that line.
  re->RegisterShader("white");
  re->RegisterShaderNoMip("n");
  re->RegisterFont("f", "", 10, &font);
  re->UnregisterFont(nullptr);
  re->RegisterFontVM("f", "", 10, &metrics);
  re->UnregisterFontVM(1);
  re->Glyph(&font, "x", &glyph);
  re->GlyphChar(&font, 'x', &glyph);
  re->GlyphVM(1, "x", &glyph);
  re->GlyphCharVM(1, 'x', &glyph);
  re->LoadWorld("maps/box.bsp");
  re->GetSkinModel(1, "t", name);
  re->GetShaderFromModel(1, 0, 0);
  re->SetWorldVisData(nullptr);
  re->EndRegistration();
  re->ClearScene();
  re->AddRefEntityToScene(&ent);
  re->LightForPoint(a, b, c, d);
  re->AddPolyToScene(1, 4, verts);
  re->AddPolysToScene(1, 4, verts, 1);
  re->AddLightToScene(a, 100, 1, 1, 1, 1, 0, 0);
  re->AddAdditiveLightToScene(a, 100, 1, 1, 1);
  re->AddCoronaToScene(a, 1, 1, 1, 1, 0, brtrue);
  re->SetFog(0, 0, 0, 1, 1, 1, 0.5f);
  re->RenderScene(&view);
  re->SaveViewParms();
  re->RestoreViewParms();
  re->SetColor(red);
  // A null colour is a valid call with its own log form, rgba=null.
  re->SetColor(nullptr);
  re->SetClipRegion(nullptr);
  re->DrawStretchPic(10, 20, 100, 50, 0, 0, 1, 1, 3);
  re->DrawRotatedPic(10, 20, 100, 50, 0, 0, 1, 1, 3, 90);
  re->DrawStretchPicGradient(10, 20, 100, 50, 0, 0, 1, 1, 3, red, 1);
  re->Add2dPolys(verts, 4, 3);
  re->DrawStretchRaw(0, 0, 64, 64, 8, 8, nullptr, 0, brfalse);
  re->UploadCinematic(64, 64, 8, 8, nullptr, 0, brfalse);
  re->BeginFrame(STEREO_CENTER);
  re->MarkFragments(4, points, a, 16, points, 4, fragments);
  re->ProjectDecal(1, 4, points, projection, color, 100, 10);
  re->ClearDecals();
  re->LerpTag(&tag, &ent, "tag_head", 0);
  re->ModelBounds(1, b, c);
  re->RemapShader("a", "b", "0");
  re->DrawDebugPolygon(0, 4, (float *)points);
  re->DrawDebugText(a, 1, 1, 1, "t", brfalse);
  re->GetEntityToken(buffer, sizeof(buffer));
  re->AddPolyBufferToScene(&polyBuffer);
  re->SetGlobalFog(brfalse, 0, 1, 1, 1, 100);
  re->inPVS(a, a);
  re->purgeCache();
  re->LoadDynamicShader("d", "{}");
  re->RenderToTexture(0, 0, 0, 8, 8);
  re->GetTextureId("i");
  re->Finish();
  re->TakeVideoFrame(640, 480, nullptr, nullptr, brfalse);
  re->RegisterAnimation("anim");
  re->CheckSkeleton(&skel, 1, 1);
  re->BuildSkeleton(&skel, 1, 0, 1, 0.5f, brfalse);
  re->BlendSkeleton(&skel, &skel, 0.5f);
  re->BoneIndex(1, "bone");
  re->AnimNumFrames(1);
  re->AnimFrameRate(1);
  // EndFrame has to be the last of these calls: it puts the log on disk, and the file is read
  // while the library is still loaded.
  re->EndFrame(&front, &back);
  EXPECT_EQ(front, 0);
  EXPECT_EQ(back, 0);

  std::vector<std::string> lines = ReadLines(logPath);
  // back() on an empty list is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "EndFrame") << "flushed up to the frame's end";
  // the 66 entries in table order (Shutdown is called last below)
  static const char *const names[REF_EXPORT_COUNT] = {
      "Shutdown", "BeginRegistration", "RegisterModel", "RegisterSkin", "RegisterShader", "RegisterShaderNoMip",
      "RegisterFont", "UnregisterFont", "RegisterFontVM", "UnregisterFontVM", "Glyph", "GlyphChar", "GlyphVM",
      "GlyphCharVM", "LoadWorld", "GetSkinModel", "GetShaderFromModel", "SetWorldVisData", "EndRegistration",
      "ClearScene", "AddRefEntityToScene", "LightForPoint", "AddPolyToScene", "AddPolysToScene", "AddLightToScene",
      "AddAdditiveLightToScene", "AddCoronaToScene", "SetFog", "RenderScene", "SaveViewParms", "RestoreViewParms",
      "SetColor", "SetClipRegion", "DrawStretchPic", "DrawRotatedPic", "DrawStretchPicGradient", "Add2dPolys",
      "DrawStretchRaw", "UploadCinematic", "BeginFrame", "EndFrame", "MarkFragments", "ProjectDecal", "ClearDecals",
      "LerpTag", "ModelBounds", "RemapShader", "DrawDebugPolygon", "DrawDebugText", "GetEntityToken",
      "AddPolyBufferToScene", "SetGlobalFog", "inPVS", "purgeCache", "LoadDynamicShader", "RenderToTexture",
      "GetTextureId", "Finish", "TakeVideoFrame", "RegisterAnimation", "CheckSkeleton", "BuildSkeleton",
      "BlendSkeleton", "BoneIndex", "AnimNumFrames", "AnimFrameRate"};
  // Shutdown is left until now so that EndFrame could be checked as the last line. The log is then
  // read again without another frame, so the shutdown line must reach the disk by itself.
  re->Shutdown(brtrue);
  lines = ReadLines(logPath);
  for (const char *n : names) {
    // A line counts if it is the bare name or the name followed by a space. Without the space,
    // "Glyph" would be satisfied by a "GlyphChar" line and a missing entry would go unnoticed.
    bool found = false;
    for (const auto &l : lines)
      if (l == n || !l.compare(0, strlen(n) + 1, std::string(n) + " ")) found = true;
    EXPECT_TRUE(found) << n;
  }
  // Complete lines pin the field order and number format. The GetRefAPI line comes from Bind,
  // before any entry was called.
  for (const char *line : {"GetRefAPI version=10 variant=default",
                           "BeginRegistration ok=1 width=640 height=480 stereo=0",
                           "RegisterShader name=\"white\" handle=3", "SetColor rgba=1,0,0,1", "SetColor rgba=null",
                           "DrawStretchPic x=10 y=20 w=100 h=50 s1=0 t1=0 s2=1 t2=1 shader=3",
                           "RenderScene x=0 y=0 w=640 h=480 fov=0,0 time=0 flags=0", "BeginFrame stereo=0",
                           "LoadWorld name=\"maps/box.bsp\"", "Shutdown destroyWindow=1"})
    EXPECT_TRUE(HasLine(lines, line)) << line;
}

// Raw frames are logged with their first pixel and the CRC-32 of exactly
// cols x rows x 4 bytes (the expected sums are the zip CRC of the pattern).
TEST_F(StubRenderer, RawFramesAreLoggedByFirstPixelAndChecksum) {
  std::vector<byte> frame(8 * 4 * 4);
  // A pattern that changes from byte to byte makes the checksum depend on position; the first
  // pixel is 3, 10, 17, 24.
  for (size_t i = 0; i < frame.size(); i++) frame[i] = (byte)(i * 7 + 3);
  refexport_t *re = Bind();
  ASSERT_NE(re, nullptr);
  // The upload flag picks the function. The 2 x 1 rows cover just the first 8 of the 128 bytes, so
  // their sum differs while the pixel stays the same. Null data, a zero or negative side, and a
  // size of 2 to the 42nd bytes, far beyond 32 bits and the buffer, must be logged as none without
  // reading pixels.
  const struct {
    bool upload;
    int cols, rows;
    const byte *data;
    const char *line;
  } cases[] = {
      {false, 8, 4, frame.data(),
       "DrawStretchRaw x=1 y=2 w=3 h=4 cols=8 rows=4 client=5 dirty=1 pixel=3,10,17,24 crc=bd5d2e01"},
      {true, 8, 4, frame.data(),
       "UploadCinematic w=7 h=6 cols=8 rows=4 client=5 dirty=1 pixel=3,10,17,24 crc=bd5d2e01"},
      {false, 2, 1, frame.data(),
       "DrawStretchRaw x=1 y=2 w=3 h=4 cols=2 rows=1 client=5 dirty=1 pixel=3,10,17,24 crc=e2e35978"},
      {true, 2, 1, frame.data(), "UploadCinematic w=7 h=6 cols=2 rows=1 client=5 dirty=1 pixel=3,10,17,24 crc=e2e35978"},
      {false, 8, 4, nullptr, "DrawStretchRaw x=1 y=2 w=3 h=4 cols=8 rows=4 client=5 dirty=1 pixel=none crc=none"},
      {true, 0, 4, frame.data(), "UploadCinematic w=7 h=6 cols=0 rows=4 client=5 dirty=1 pixel=none crc=none"},
      {false, 8, -4, frame.data(), "DrawStretchRaw x=1 y=2 w=3 h=4 cols=8 rows=-4 client=5 dirty=1 pixel=none crc=none"},
      {true, 1 << 20, 1 << 20, frame.data(),
       "UploadCinematic w=7 h=6 cols=1048576 rows=1048576 client=5 dirty=1 pixel=none crc=none"},
  };
  for (const auto &c : cases) {
    if (c.upload)
      re->UploadCinematic(7, 6, c.cols, c.rows, c.data, 5, brtrue);
    else
      re->DrawStretchRaw(1, 2, 3, 4, c.cols, c.rows, c.data, 5, brtrue);
  }
  // Needed before reading, since the frame's end flushes the log; both time pointers may be null.
  re->EndFrame(nullptr, nullptr);
  std::vector<std::string> lines = ReadLines(logPath);
  std::vector<std::string> raw;
  for (const auto &l : lines)
    if (!l.compare(0, 15, "DrawStretchRaw ") || !l.compare(0, 16, "UploadCinematic ")) raw.push_back(l);
  // Equal counts are required first, because the loop uses one index for both lists.
  ASSERT_EQ(raw.size(), std::size(cases));
  for (size_t i = 0; i < raw.size(); i++) EXPECT_EQ(raw[i], cases[i].line);
}

TEST_F(StubRenderer, WithoutALogFileNothingIsWritten) {
  // Has to come before Bind, so that the library never sees the path SetUp put there. logPath
  // still names the place where a file would appear.
  unsetenv("BR_STUB_LOG");
  refexport_t *re = Bind();
  ASSERT_NE(re, nullptr);
  re->BeginFrame(STEREO_CENTER);
  re->EndFrame(nullptr, nullptr);
  EXPECT_TRUE(ReadLines(logPath).empty());
}

// Each faulty build fails in exactly its one way.
TEST_F(StubRenderer, EachVariantFailsItsOwnWay) {
  // The library itself must load, which Load checks; what is absent is the symbol, so dlsym gives
  // null.
  GetRefAPI_t get = Load("nosymbol");
  EXPECT_EQ(get, nullptr) << "no GetRefAPI symbol";

  // Here the symbol exists, but asking for the right version still yields no table.
  get = Load("noapi");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get(REF_API_VERSION, &imports), nullptr);

  glconfig_t config;
  glconfig2_t config2;
  // Each Bind closes the previous variant, so tables obtained before it must not be used
  // afterwards.
  refexport_t *re = Bind("noregister");
  ASSERT_NE(re, nullptr);
  EXPECT_FALSE(re->BeginRegistration(&config, &config2));

  re = Bind("stereo");
  ASSERT_NE(re, nullptr);
  ASSERT_TRUE(re->BeginRegistration(&config, &config2));
  EXPECT_EQ(config.stereoEnabled, brtrue);

  // Messages from the variants loaded above would spoil the exact count of four below.
  PrintLog().clear();
  re = Bind("printlevels");
  ASSERT_NE(re, nullptr);
  ASSERT_TRUE(re->BeginRegistration(&config, &config2));
  ASSERT_EQ(PrintLog().size(), 4u);
  // One message for each level from 0 to 3, in rising order, so the position in the log equals the
  // level.
  for (int level = 0; level < 4; level++) {
    EXPECT_EQ(PrintLog()[level].level, level);
    EXPECT_EQ(PrintLog()[level].text, "stub_print level=" + std::to_string(level) + "\n");
  }
}

} // namespace
