// The renderer library's pure rules and its headless start, through the
// probe build of the library (libzarnGL3probe.so) and the fake engine
// services: driver and hardware classes, skinning bones, gamma ramps, the
// mode table, the settings' range check, and a start whose window cannot
// be made (SDL's dummy video driver), which must refuse registration and
// leave no zone block behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "fake_engine.h"

namespace {

// Loads a fresh copy of the renderer library for one test, fetches its rule probe and hands it the
// fake engine imports. Tests call the pure rules through probe and the real interface through re;
// both are usable only while this object lives, since its destructor closes the library.
struct Renderer {
  void *lib = nullptr;
  GetRefAPI_t getRefAPI = nullptr;
  const refProbe_t *probe = nullptr;
  refimport_t imports;
  refexport_t *re = nullptr;

  Renderer() {
    const std::string path = std::string(BR_TEST_BINARY_DIR) + "/libzarnGL3probe.so";
    lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
    // A failed load leaves probe and re null, which the ASSERT_TRUE at the top of each test turns
    // into a failure instead of a crash.
    if (!lib) return;
    R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
    probe = probeFn ? probeFn() : nullptr;
    Fake_InitImports(&imports, "/nonexistent");
    re = getRefAPI(REF_API_VERSION, &imports);
  }
  // Also runs when an ASSERT leaves the test early, so a failing case still closes its library
  // handle.
  ~Renderer() {
    if (lib) dlclose(lib);
  }
};

// The word Mesa stands only in the vendor in the first row, only in the renderer in the second and
// in neither in the next two, so a match on one string alone cannot pass.
TEST(RendererRules, DriverClassComesFromVendorAndRenderer) {
  Renderer r;
  ASSERT_TRUE(r.probe);
  struct {
    const char *vendor, *renderer;
    glDriverType_t cls;
  } cases[] = {
      {"Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", GLDRV_MESA},
      {"Intel Open Source Technology Center", "Mesa DRI Intel(R) HD Graphics", GLDRV_MESA},
      {"X.Org", "Gallium 0.4 on AMD CYPRESS", GLDRV_MESA},
      {"nouveau", "NV50", GLDRV_MESA},
      {"NVIDIA Corporation", "GeForce GTX 460/PCI/SSE2", GLDRV_UNKNOWN},
  };
  for (const auto &c : cases) EXPECT_EQ(r.probe->driverClass(c.vendor, c.renderer), c.cls) << c.renderer;
}

// Near neighbours pin the borders: GeForce 8800 against 7800, Quadro FX 3600M against 1500.
// EAH4850 must be recognised without the words Radeon or AMD.
TEST(RendererRules, HardwareClassComesFromRenderer) {
  Renderer r;
  ASSERT_TRUE(r.probe);
  struct {
    const char *renderer;
    glHardwareType_t cls;
  } cases[] = {
      {"GeForce GTX 460/PCI/SSE2", GLHW_NV_DX10},  {"GeForce 8800 GT", GLHW_NV_DX10},
      {"GeForce 7800 GS", GLHW_GENERIC},           {"Quadro FX 3600M", GLHW_NV_DX10},
      {"Quadro FX 1500", GLHW_GENERIC},            {"AMD Radeon HD 6870", GLHW_ATI_DX10},
      {"Gallium 0.4 on AMD RV770", GLHW_ATI_DX10}, {"ASUS EAH4850", GLHW_ATI_DX10},
      {"Radeon 9800", GLHW_ATI},                   {"llvmpipe (LLVM 15.0.6, 256 bits)", GLHW_GENERIC},
  };
  for (const auto &c : cases) EXPECT_EQ(r.probe->hardwareClass(c.renderer), c.cls) << c.renderer;
}

TEST(RendererRules, SkinningBonesFromVertexUniforms) {
  Renderer r;
  ASSERT_TRUE(r.probe);
  // The expected counts fit (uniforms - 160) / 16, rounded down and held to 0..128: 1024 gives 864
  // / 16 = 54, 2207 gives 127, 4096 would give 246 but stops at 128, and 100 would go negative but
  // gives 0.
  const int cases[][2] = {{1024, 54}, {2208, 128}, {4096, 128}, {2207, 127}, {351, 11}, {160, 0}, {100, 0}, {0, 0}};
  for (const auto &c : cases) EXPECT_EQ(r.probe->skinningBones(c[0]), c[1]) << c[0];
}

TEST(RendererRules, GammaRampNeverFalls) {
  Renderer r;
  ASSERT_TRUE(r.probe);
  byte table[256];
  unsigned short ramp[256];
  for (int i = 0; i < 256; i++) table[i] = (byte)i;
  // Three dents in an identity table: entry 1 dips just below entry 0, and entry 200 drops to zero
  // in the middle of the ramp.
  table[0] = 10;
  table[1] = 9;
  table[200] = 0;
  r.probe->buildGammaRamp(table, ramp);
  EXPECT_EQ(ramp[0], 2570);
  EXPECT_EQ(ramp[1], 2570);
  EXPECT_EQ(ramp[2], 2570);  // 2 x 257 would fall below its predecessor
  // 2827 is the first value above the 2570 held since entry 0, so the ramp follows the table again
  // from here.
  EXPECT_EQ(ramp[11], 11 * 257);
  EXPECT_EQ(ramp[200], 199 * 257);
  EXPECT_EQ(ramp[255], 65535);
}

TEST(RendererRules, ModeTable) {
  Renderer r;
  ASSERT_TRUE(r.probe);
  // The row number is the mode number, so the order matters: 1680x1050 comes before 1600x1200.
  const int sizes[20][2] = {{320, 240},   {400, 300},   {512, 384},   {640, 480},   {800, 600},
                            {960, 720},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 768},
                            {1280, 800},  {1280, 1024}, {1360, 768},  {1440, 900},  {1680, 1050},
                            {1600, 1200}, {1920, 1080}, {1920, 1200}, {2048, 1536}, {2560, 1600}};
  for (int m = 0; m < 20; m++) {
    int w = 0, h = 0;
    float aspect = 0;
    ASSERT_TRUE(r.probe->modeInfo(&w, &h, &aspect, m));
    EXPECT_EQ(w, sizes[m][0]);
    EXPECT_EQ(h, sizes[m][1]);
    EXPECT_FLOAT_EQ(aspect, (float)w / h);
  }
  int w = 1234, h = 999;
  float aspect = 7;
  EXPECT_TRUE(r.probe->modeInfo(&w, &h, &aspect, -2));  // the desktop size is the caller's
  EXPECT_EQ(w, 1234);
  EXPECT_FLOAT_EQ(aspect, 1234.0f / 999);
  // 20 is one past the table and -3 one below the desktop mode; a refused mode must leave the
  // caller's values alone.
  for (int bad : {20, -3, 1000}) {
    w = h = 5;
    aspect = 5;
    EXPECT_FALSE(r.probe->modeInfo(&w, &h, &aspect, bad));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(aspect, 5);
  }
}

TEST(RendererRules, AssertCvarRangeCorrectsInPlace) {
  Renderer r;
  ASSERT_TRUE(r.probe && r.re);
  // Results are compared as text: a value moved to a limit gains six decimals, one in range keeps
  // its spelling. With integral set, "1e3" counts as 1, not 1000, so it becomes "1" or is raised
  // to 600, while "2.5" stays as typed.
  struct {
    const char *value;
    float minVal, maxVal;
    bool integral;
    const char *result;
  } cases[] = {
      {"100", 600, 30000, true, "600.000000"},  {"1e3", 600, 30000, true, "600.000000"},
      {"1e3", 0, 30000, true, "1"},             {"40000", 600, 30000, true, "30000.000000"},
      {"0.2", 0, 0.3f, false, "0.2"},           {"0.5", 0, 0.3f, false, "0.300000"},
      {"-1", 0, 5, false, "0.000000"},          {"2.5", 0, 3, true, "2.5"},
  };
  int n = 0;
  for (const auto &c : cases) {
    // A separate name per row keeps one row's corrected value out of the next.
    const std::string name = "test_range_" + std::to_string(n++);
    cvar_t *cv = r.imports.Cvar_Get(name.c_str(), c.value, 0);
    testing::internal::CaptureStdout();
    r.probe->assertCvarRange(cv, c.minVal, c.maxVal, (brboolean)c.integral);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(cv->string, c.result) << c.value << " in " << c.minVal << ".." << c.maxVal;
  }
}

TEST(RendererStart, WindowFailureRefusesRegistrationAndLeaksNothing) {
  // Must come before BeginRegistration, because SDL reads the variable when its video starts. It
  // stays set for the rest of the process.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  Renderer r;
  ASSERT_TRUE(r.re);
  glconfig_t config;
  glconfig2_t config2;
  // A known fill pattern lets the check below tell whether the failed start wrote to the caller's
  // config.
  memset(&config, 0x5A, sizeof(config));
  testing::internal::CaptureStdout();
  const brboolean ok = r.re->BeginRegistration(&config, &config2);
  // Shutdown must cope with a registration that failed; the block counts below are read only after
  // it.
  r.re->Shutdown(brtrue);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(((const byte *)&config)[100], 0x5A);  // untouched
  // The message shows that the start tried a second size before giving up: mode 6 is 1024x768 and
  // mode 3 is 640x480 in the mode table.
  EXPECT_NE(out.find("Setting r_mode 6 failed, falling back on r_mode 3\n"), std::string::npos) << out;
  EXPECT_EQ(fake.safeInit, 1);
  EXPECT_EQ(fake.inInit, 0);
  EXPECT_EQ(fake.zoneBlocks, 0);
  EXPECT_EQ(fake.tempBlocks, 0);
  EXPECT_FALSE(Fake_CommandExists("screenshot"));
  Fake_HunkClear();
}

}  // namespace
