// test_registry.cpp: the GLSL program registry on the recording GL: which
// lighting set a start builds under each deferred-shading condition, what
// a restart deletes and keeps, the one-shot forced rebuild flag, the
// rebuild when a renderer start finds the choice changed, and failures
// while building ending the engine with the failing step's text.
#include "../renderer_images/image_bench.h"
#include "probe_registry.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const char *const kDeferredSet[] = {"gl_geometricFillShader", "gl_deferredLightingShader_omniXYZ",
                                    "gl_deferredLightingShader_projXYZ", "gl_deferredLightingShader_directionalSun"};
const char *const kForwardSet[] = {"gl_forwardLightingShader_omniXYZ", "gl_forwardLightingShader_projXYZ",
                                   "gl_forwardLightingShader_directionalSun"};

// A bed on which the deferred test holds.
Caps DeferredCaps() {
  Caps c;
  c.c.driverType = GLDRV_OPENGL3;
  c.c2.maxColorAttachments = 4;
  c.c2.drawBuffersAvailable = brtrue;
  c.c2.maxDrawBuffers = 4;
  return c;
}

class Registry : public ImageBench {
 protected:
  const registryProbe_t *R = nullptr;

  void SetUp() override {
    Fake_CvarResetAll();
    Start(DeferredCaps());
    R_ProbeRegistry_t fn = (R_ProbeRegistry_t)dlsym(lib, "R_ProbeRegistry");
    ASSERT_TRUE(fn);
    R = fn();
    gl->install(0);
    WriteBlankPrograms();
  }
  void TearDown() override {
    if (R) Output([&] { R->shutdown(); });
    ImageBench::TearDown();
  }

  unsigned Bit(const char *global) {
    for (int i = 0; R->globalName(i); i++)
      if (!strcmp(R->globalName(i), global)) return 1u << i;
    ADD_FAILURE() << "no global " << global;
    return 0;
  }
  template <size_t N> unsigned Bits(const char *const (&globals)[N]) {
    unsigned b = 0;
    for (const char *g : globals) b |= Bit(g);
    return b;
  }
  unsigned All() { return (1u << PROBE_REGISTRY_GLOBALS) - 1; }

  std::string Init() {
    std::string out = Output([&] { R->init(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    return out;
  }
  std::vector<unsigned> Programs() {
    std::vector<unsigned> names(4096);
    const int n = R->programs(names.data(), (int)names.size());
    EXPECT_LE(n, (int)names.size());
    names.resize((size_t)std::min(n, (int)names.size()));
    return names;
  }
  std::set<unsigned> Deleted() {
    std::set<unsigned> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glDeleteProgram")) out.insert((unsigned)gl->record(i)->args[0]);
    return out;
  }
};

size_t CountLines(const std::string &text, const std::string &prefix) {
  size_t n = 0, at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) n++;
    at = end + 1;
  }
  return n;
}

TEST_F(Registry, OneLightingSetFollowsTheDeferredTest) {
  struct Case {
    const char *what;
    const char *setting;
    void (*spoil)(Caps *c);
    bool deferred;
  } cases[] = {
      {"every condition holds", "1", [](Caps *) {}, true},
      {"setting 0", "0", [](Caps *) {}, false},
      {"setting 2", "2", [](Caps *) {}, false},
      {"Mesa driver", "1", [](Caps *c) { c->c.driverType = GLDRV_MESA; }, false},
      {"three colour attachments", "1", [](Caps *c) { c->c2.maxColorAttachments = 3; }, false},
      {"no draw buffers", "1", [](Caps *c) { c->c2.drawBuffersAvailable = brfalse; }, false},
      {"three draw buffers", "1", [](Caps *c) { c->c2.maxDrawBuffers = 3; }, false},
  };
  const unsigned deferredBits = Bits(kDeferredSet), forwardBits = Bits(kForwardSet);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Caps caps = DeferredCaps();
    c.spoil(&caps);
    img->forceCaps(&caps.c, &caps.c2);
    Set("r_deferredShading", c.setting);
    ASSERT_EQ(R->present(), 0u);
    const std::string out = Init();
    EXPECT_EQ(R->present(), All() & ~(c.deferred ? forwardBits : deferredBits));
    // one summary line per object built, then the total
    EXPECT_EQ(CountLines(out, "...compiled "), c.deferred ? 22u : 21u) << out;
    EXPECT_EQ(CountLines(out, "GLSL shaders load time = "), 1u);
    Output([&] { R->shutdown(); });
    EXPECT_EQ(R->present(), 0u);
  }
}

TEST_F(Registry, RestartReplacesEveryObjectAndDeletesTheOldPrograms) {
  ASSERT_TRUE(Fake_CommandExists("glsl_restart"));
  Set("r_deferredShading", "0");
  Set("r_recompileShaders", "1");
  Init();
  EXPECT_STREQ(Fake_CvarFind("r_recompileShaders")->string, "0");
  const unsigned built = R->present();
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    const std::vector<unsigned> before = Programs();
    ASSERT_FALSE(before.empty());
    gl->clear();
    Output([&] { Fake_ExecuteCommand("glsl_restart"); });
    EXPECT_EQ(R->present(), built);
    // every program of the previous build is gone, and only those
    const std::set<unsigned> deleted = Deleted();
    EXPECT_EQ(deleted, std::set<unsigned>(before.begin(), before.end()));
    EXPECT_EQ(gl->count("glDeleteProgram"), (int)before.size());
    // the new build's programs are all fresh
    const std::vector<unsigned> after = Programs();
    EXPECT_EQ(gl->count("glCreateProgram"), (int)after.size());
    for (unsigned p : after) EXPECT_EQ(deleted.count(p), 0u) << p;
    // a build without the forced-rebuild flag leaves it alone
    EXPECT_STREQ(Fake_CvarFind("r_recompileShaders")->string, "0");
  }
  gl->clear();
  const size_t last = Programs().size();
  Output([&] { R->shutdown(); });
  EXPECT_EQ(R->present(), 0u);
  EXPECT_EQ(gl->count("glDeleteProgram"), (int)last);
}

TEST_F(Registry, ARendererStartRebuildsOnlyWhenTheDeferredChoiceChanged) {
  const unsigned deferredBits = Bits(kDeferredSet), forwardBits = Bits(kForwardSet);
  // nothing built: nothing to follow
  Set("r_deferredShading", "1");
  Output([&] { R->follow(); });
  EXPECT_EQ(R->present(), 0u);
  EXPECT_EQ(gl->count("glCreateProgram"), 0);

  Set("r_deferredShading", "0");
  Init();
  EXPECT_EQ(R->present(), All() & ~deferredBits);
  // same outcome (2 and 0 both mean forward): the programs stay
  Set("r_deferredShading", "2");
  gl->clear();
  Output([&] { R->follow(); });
  EXPECT_EQ(gl->count("glCreateProgram"), 0);
  EXPECT_EQ(gl->count("glDeleteProgram"), 0);
  // changed: the other set replaces the built one
  Set("r_deferredShading", "1");
  Output([&] { R->follow(); });
  EXPECT_EQ(R->present(), All() & ~forwardBits);
  EXPECT_GT(gl->count("glDeleteProgram"), 0);
  // and back when the bed can no longer do deferred shading
  Caps mesa = DeferredCaps();
  mesa.c.driverType = GLDRV_MESA;
  img->forceCaps(&mesa.c, &mesa.c2);
  Output([&] { R->follow(); });
  EXPECT_EQ(R->present(), All() & ~deferredBits);
}

// A failure while programs are built ends the engine with the text of the
// failing step, whatever kind of error the step raised.
TEST_F(Registry, FailuresWhileBuildingAreFatal) {
  struct Case {
    const char *what;
    const char *missing;
    const char *fatal;
  } cases[] = {
      {"a main file", "glsl/skybox_fp.glsl", "FATAL: Couldn't load glsl/skybox_fp.glsl"},
      {"a library file", "glsl/reliefMapping_fp.glsl", "FATAL: Couldn't load glsl/reliefMapping_fp.glsl"},
  };
  // built once with every file present; the file goes before the rebuild
  Init();
  ASSERT_NE(R->present(), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(unlink((home + "/" + c.missing).c_str()), 0);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          Fake_ExecuteCommand("glsl_restart");
          _exit(0);
        },
        testing::ExitedWithCode(3), c.fatal);
    Write(c.missing, "void main() {}\n");
  }
}

}  // namespace
