// The back end's command list, view pass order and surface batching, on the
// recording GL with markers: the ids that end a list, every clear rule of
// the forward view and the deferred clears, hyperspace, the passes of both
// orders (read from the GL log), the opaque and translucent walks, batch
// changes, the depth hack, the entity occlusion skip, the finish policy,
// the swap's overdraw read-back and the render-to-texture copy.
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_backend.h"
#include "probe_occlusion.h"

namespace backend_test {
namespace {

// Feeds hand-built command lists to the back end and checks the order and arguments of the GL
// calls it records. Tests set cvars, capabilities and renderer fields first; RunView or Run then
// clears the recording and executes the list, so the calls read afterwards belong to that run.
// Surfaces also calls the surface walk directly and asks the probe which surfaces were added and
// in which batch. Several cases put the cached GL state at a value the view will not choose,
// because setting a state to what the cache already holds may record no call.
enum : unsigned {
  T_COLOR_BIT = 0x4000,
  T_DEPTH_BIT = 0x100,
  T_STENCIL_BIT = 0x400,
  T_FULL = T_COLOR_BIT | T_DEPTH_BIT | T_STENCIL_BIT,
  T_DEPTHONLY = T_DEPTH_BIT | T_STENCIL_BIT,
  T_FRAMEBUFFER = 0x8D40,
  T_READ_FRAMEBUFFER = 0x8CA8,
  T_NEAREST = 0x2600,
  T_LINEAR = 0x2601,
  T_LINEAR_FOG = 0x2601,
  T_EXP_FOG = 0x0800,
  T_WRAP_S = 0x2802,
  T_WRAP_T = 0x2803,
  T_MAG_FILTER = 0x2800,
  T_CLAMP_TO_EDGE = 0x812F,
  T_GENERATE_MIPMAP = 0x8191,
  T_RGB = 0x1907,
  T_STENCIL_INDEX = 0x1901,
};

constexpr int kWidth = 640, kHeight = 480;

class Backend : public ImageBench {
 protected:
  const backendProbe_t *B = nullptr;
  const glProbe_t *gl = nullptr;
  // Records packed back to back as raw bytes, each starting with its command id. It has to end
  // with RC_END_OF_LIST or another id that stops the walk, or execute would read past the end.
  std::vector<unsigned char> list;
  std::vector<shader_t> shaders;
  world_t world;
  fog_t fogs[3];

  void SetUp() override {
    Caps caps;
    caps.c.driverType = GLDRV_ICD;
    caps.c.vidWidth = kWidth;
    caps.c.vidHeight = kHeight;
    caps.c.stencilBits = 8;
    caps.c2.framebufferObjectAvailable = brtrue;
    Fake_CvarResetAll();  // every case starts from the defaults, whatever the last one set
    Start(caps);
    R_ProbeBackend_t fn = (R_ProbeBackend_t)dlsym(lib, "R_ProbeBackend");
    ASSERT_TRUE(fn);
    B = fn();
    B->init();
    gl = ((R_Probe_t)dlsym(lib, "R_Probe"))()->gl;
    gl->install(1);
    SetInt("r_logFile", 1);
    SetInt("r_finish", 0);
    Set("r_drawBuffer", "GL_FRONT");  // the swap leaves the (absent) window alone
    if (cvar_t *cv = Fake_CvarFind("r_fullscreen")) cv->modified = brfalse;
    // Material hands out pointers into this vector and Index subtracts from its start, so it must
    // not grow past 16 elements in a test and move.
    shaders.reserve(16);
    memset(&world, 0, sizeof(world));
    memset(fogs, 0, sizeof(fogs));
    // -1 stands for no global fog. The 0 left by memset would be an index into the fogs.
    world.globalFog = -1;
  }

  void TearDown() override {
    // tr->world may point at the fixture's own world member, so it is cleared before the base
    // class takes the renderer down.
    B->tr->world = nullptr;
    ImageBench::TearDown();
  }


  // Stand-ins for the shadow-map targets that a renderer start with shadow
  // maps makes, and the float textures they need; without them the
  // shadow-mapped walks draw their plain walk. The views here have no
  // lights, so nothing reaches them.
  void ShadowTargets(bool made) {
    // Static because their addresses stay in the renderer's tables after this function returns.
    static FBO_t fbo;
    static image_t image;
    B->glConfig2->textureFloatAvailable = made ? brtrue : brfalse;
    for (int i = 0; i < MAX_SHADOWMAPS; i++) {
      B->tr->shadowMapFBO[i] = B->tr->sunShadowMapFBO[i] = made ? &fbo : nullptr;
      B->tr->shadowMapFBOImage[i] = B->tr->shadowCubeFBOImage[i] = B->tr->sunShadowMapFBOImage[i] =
          made ? &image : nullptr;
    }
  }

  void Deferred() {
    // Setting r_deferredShading back to 0 is enough to return to the forward order; the
    // capabilities set here can stay. Tests that mix both orders rely on that.
    SetInt("r_deferredShading", 1);
    B->glConfig2->maxColorAttachments = 4;
    B->glConfig2->maxDrawBuffers = 4;
    B->glConfig2->drawBuffersAvailable = brtrue;
  }

  shader_t *Material(const char *name, int sort, bool mergable = false) {
    shaders.emplace_back();
    shader_t *s = &shaders.back();
    memset(s, 0, sizeof(*s));
    snprintf(s->name, sizeof(s->name), "%s", name);
    s->sort = (float)sort;
    s->entityMergable = mergable ? brtrue : brfalse;
    // The sorted table is filled from 1: after emplace_back the size is 1 for the first material.
    // Index has to give the same number, hence its + 1, since a surface finds its material through
    // it.
    B->setSortedShader((uint32_t)shaders.size(), s);
    return s;
  }
  uint32_t Index(const shader_t *s) { return (uint32_t)(s - shaders.data()) + 1; }

  template <class T> void Add(const T &record) {
    const size_t at = list.size();
    // Growing the vector may move the records added before, so pointers into the list do not
    // survive another Add. The copy goes through memcpy because a record can start at an offset
    // that does not suit its alignment.
    list.resize(at + sizeof(T));
    memcpy(list.data() + at, &record, sizeof(T));
  }
  void AddId(int id) { Add(id); }

  // A view record with the viewport of the whole window.
  static drawViewCommand_t *NewView(int rdflags = 0, int time = 0) {
    // Zeroed, so what a test does not set is off or empty. The caller owns the record: RunView
    // frees it, and a test that adds it to the list itself has to free it.
    drawViewCommand_t *v = (drawViewCommand_t *)calloc(1, sizeof(drawViewCommand_t));
    v->commandId = RC_DRAW_VIEW;
    v->refdef.rdflags = rdflags;
    v->refdef.time = time;
    v->viewParms.viewportWidth = kWidth;
    v->viewParms.viewportHeight = kHeight;
    MatrixIdentity(v->viewParms.world.modelViewMatrix);
    return v;
  }
  // Runs one view then the end of the list.
  int RunView(drawViewCommand_t *v) {
    list.clear();
    Add(*v);
    AddId(RC_END_OF_LIST);
    // The list already holds a copy, so the record can go before execution, and v must not be used
    // after this call. The surface array that the copy points to still belongs to the test.
    free(v);
    gl->clear();
    return B->execute(list.data());
  }
  int Run() {
    gl->clear();
    return B->execute(list.data());
  }

  std::vector<std::string> Markers(const char *prefix = "--- RB_") {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (strcmp(r->name, "glStringMarkerGREMEDY") || strncmp(r->text, prefix, strlen(prefix))) continue;
      std::string t = r->text;
      if (t == "--- RB_ExecuteRenderCommands ---\n" || t.rfind("--- RB_RenderView(", 0) == 0) continue;
      // Drops the 4 characters before the name and the 5 after it, line end included: "---
      // RB_DrawView ---\n" has 20 characters, and the 11 from position 4 on are RB_DrawView. The
      // two markers skipped above are those of the list and of the view, not of a pass.
      out.push_back(t.substr(4, t.size() - 9));  // the name between the dashes
    }
    return out;
  }
  // The search includes the position from, so passing the index of one call finds a later call of
  // another entry. A result of -1 means none was recorded.
  int IndexOf(const char *entry, int from = 0) {
    for (int i = from; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, entry)) return i;
    return -1;
  }
};

// ---- the command list

TEST_F(Backend, AListEndsAtItsEndIdAndAtAnyIdNothingHandles) {
  // The finish records after the stopping id are bait: if the walk went on, they would raise the
  // count. In the third row one finish runs, RC_NUM_COMMANDS stops the walk, and the finish behind
  // it must stay silent.
  struct Case {
    std::vector<int> ids;
    int finishes;
  } cases[] = {
      {{RC_END_OF_LIST, RC_FINISH}, 0},
      {{RC_FINISH, RC_FINISH, RC_END_OF_LIST}, 2},
      {{RC_FINISH, RC_NUM_COMMANDS, RC_FINISH, RC_END_OF_LIST}, 1},
      {{RC_FINISH, 1000, RC_FINISH, RC_END_OF_LIST}, 1},
      {{RC_FINISH, -1, RC_FINISH, RC_END_OF_LIST}, 1},
  };
  for (const Case &c : cases) {
    list.clear();
    for (int id : c.ids) AddId(id);  // a finish record is its id alone
    B->backEnd->pc.msec = 100000;
    const int msec = Run();
    EXPECT_EQ(gl->count("glFinish"), c.finishes) << c.ids.size();
    // assigned, not added to what an earlier list left
    EXPECT_EQ(B->backEnd->pc.msec, msec);
    EXPECT_LT(msec, 100000);
  }
}

// The records differ in size and the finish comes last, so its single glFinish shows that the
// steps before it were right. The empty polygon and the picture without a material must pass
// through as well.
TEST_F(Backend, RecordsAreSteppedOverByTheirOwnSizes) {
  setColorCommand_t color = {RC_SET_COLOR, {0.25f, 0.5f, 0.75f, 1}};
  stretchPicCommand_t pic;
  memset(&pic, 0, sizeof(pic));
  pic.commandId = RC_ROTATED_PIC;
  poly2dCommand_t polys = {RC_2DPOLYS, nullptr, 0, nullptr};
  // 0x405 is the 1029 expected in the recorded glDrawBuffer call.
  drawBufferCommand_t buffer = {RC_DRAW_BUFFER, 0x405};
  Add(color), Add(pic), Add(polys), Add(buffer), AddId(RC_FINISH), AddId(RC_END_OF_LIST);
  Run();
  EXPECT_EQ(B->backEnd->color2D[2], 0.75f);
  EXPECT_EQ(Calls("glDrawBuffer"), std::vector<std::string>{"glDrawBuffer(1029)"});
  EXPECT_EQ(gl->count("glFinish"), 1);
  // r_clear: the draw buffer starts black
  EXPECT_EQ(Calls("glClear"), std::vector<std::string>{"glClear(16640)"});
}

// ---- clears

struct FogSlot {
  // Index into tr->glfogsettings; the test registers the listed slots and unregisters the others.
  int slot;
  float grey;
  bool clearscreen;
  unsigned mode;
};

// One row of the clear rules. World, view flags, sky cvars and registered fogs go in; the mask of
// the first glClear and the grey set before it come out.
struct ClearCase {
  const char *what;
  bool world, skyboxPortal, globalFog;
  int rdflags;
  int fastsky, skybox;
  int fogNum;
  std::vector<FogSlot> fogs;
  unsigned bits;
  float grey;  // expected clear colour (grey level), below 0 for none set
};

// Neighbouring rows differ in little, to show which input decides. In a fast-sky portal view a
// registered current fog of 0.2 is used with fog number 1, while fog number 0 gives the plain 0.5.
// A plain world with fast sky uses the same fog even though its fog number is 0.
TEST_F(Backend, TheForwardViewClearsByTheFirstRuleThatApplies) {
  const int P = FOG_PORTALVIEW, C = FOG_CURRENT, N = RDF_NOWORLDMODEL, S = RDF_SKYBOXPORTAL, D = RDF_SKYBOXDRAW;
  // The first row also registers a portal fog of 0.3, yet expects the global fog's 0.7, so global
  // fog wins. Clear colour and mask are separate results: some rows set a fog colour and still
  // clear depth and stencil alone.
  const ClearCase cases[] = {
      {"global fog", true, true, true, S, 1, 1, 1, {{P, 0.3f, true, T_LINEAR_FOG}}, T_FULL, 0.7f},
      {"global fog, model view", true, false, true, N, 0, 1, 0, {}, T_DEPTHONLY, -1},
      {"portal view, fast sky, portal fog", true, true, false, S, 1, 1, 1, {{P, 0.3f, false, T_EXP_FOG}, {C, 0.2f, false, T_EXP_FOG}}, T_FULL, 0.3f},
      {"portal view, fast sky, current fog", true, true, false, S, 1, 1, 1, {{C, 0.2f, false, T_EXP_FOG}}, T_FULL, 0.2f},
      {"portal view, fast sky, fog number 0", true, true, false, S, 1, 1, 0, {{C, 0.2f, false, T_EXP_FOG}}, T_FULL, 0.5f},
      {"portal view without world, no fog", true, true, false, S | N, 0, 1, 0, {}, T_FULL, 0.5f},
      {"portal view, clearing portal fog", true, true, false, S, 0, 1, 0, {{P, 0.3f, true, T_LINEAR_FOG}}, T_FULL, 0.3f},
      {"portal view, portal fog", true, true, false, S, 0, 1, 0, {{P, 0.3f, false, T_EXP_FOG}}, T_DEPTHONLY, 0.3f},
      {"portal view, no portal fog", true, true, false, S, 0, 1, 1, {{C, 0.2f, true, T_LINEAR_FOG}}, T_DEPTHONLY, -1},
      {"sky-box world, drawn sky, linear fog", true, true, false, D, 0, 1, 1, {{C, 0.2f, false, T_LINEAR_FOG}}, T_FULL, 0.2f},
      {"sky-box world, drawn sky, exp fog", true, true, false, D, 0, 0, 1, {{C, 0.2f, true, T_EXP_FOG}}, T_DEPTHONLY, 0.2f},
      {"sky-box world, fog, sky-box off", true, true, false, 0, 0, 0, 1, {{C, 0.2f, false, T_EXP_FOG}}, T_FULL, 0.2f},
      {"sky-box world, fog, sky-box on", true, true, false, 0, 0, 1, 1, {{C, 0.2f, true, T_LINEAR_FOG}}, T_DEPTHONLY, 0.2f},
      {"sky-box world, no fog, sky-box on", true, true, false, 0, 0, 1, 0, {}, T_DEPTHONLY, -1},
      {"sky-box world, no fog, sky-box off", true, true, false, 0, 0, 0, 0, {}, T_FULL, 0.5f},
      {"plain world, fast sky", true, false, false, 0, 1, 1, 0, {}, T_FULL, 0.05f},
      {"plain world, fast sky, current fog", true, false, false, 0, 1, 1, 0, {{C, 0.2f, false, T_EXP_FOG}}, T_FULL, 0.2f},
      {"plain world, clearing fog", true, false, false, 0, 0, 1, 0, {{C, 0.2f, true, T_LINEAR_FOG}}, T_FULL, 0.2f},
      {"plain world, fog", true, false, false, 0, 0, 1, 0, {{C, 0.2f, false, T_EXP_FOG}}, T_DEPTHONLY, 0.2f},
      {"plain world, nothing", true, false, false, 0, 0, 1, 0, {{P, 0.3f, true, T_LINEAR_FOG}}, T_DEPTHONLY, -1},
      {"no world, fast sky, model view", false, false, false, N, 1, 1, 0, {}, T_DEPTHONLY, -1},
      {"no world, fast sky", false, false, false, 0, 1, 1, 0, {}, T_FULL, 0.05f},
  };
  for (const ClearCase &c : cases) {
    world.hasSkyboxPortal = c.skyboxPortal ? brtrue : brfalse;
    world.numFogs = 2;
    world.fogs = fogs;
    // Index 1 selects the fog whose colour is set to 0.7 on the next line, which no other source
    // in the table uses.
    world.globalFog = c.globalFog ? 1 : -1;
    for (int k = 0; k < 4; k++) fogs[1].color[k] = 0.7f;
    B->tr->world = c.world ? &world : nullptr;
    // Fogs registered by the preceding row would otherwise take part in this one.
    for (auto &f : B->tr->glfogsettings) f.registered = brfalse;
    for (const FogSlot &f : c.fogs) {
      glfog_t *g = &B->tr->glfogsettings[f.slot];
      g->registered = brtrue;
      g->color[0] = g->color[1] = g->color[2] = f.grey, g->color[3] = 1;
      g->clearscreen = f.clearscreen ? brtrue : brfalse;
      g->mode = (int)f.mode;
    }
    B->tr->glfogNum = c.fogNum;
    SetInt("r_fastsky", c.fastsky);
    SetInt("cg_skybox", c.skybox);
    B->glState->clearColorRed = -1;  // any colour chosen is a change
    RunView(NewView(c.rdflags));
    const std::vector<std::string> clears = Calls("glClear");
    ASSERT_GE(clears.size(), 1u) << c.what;
    EXPECT_EQ(clears[0], "glClear(" + std::to_string(c.bits) + ")") << c.what;
    // A colour recorded after the first clear cannot have affected it, so rows that expect none
    // accept a later glClearColor, and rows that expect one need it before the clear.
    const int firstClear = IndexOf("glClear");
    const int colour = IndexOf("glClearColor");
    if (c.grey < 0) {
      EXPECT_TRUE(colour < 0 || colour > firstClear) << c.what << ": " << gl->describe(colour);
    } else {
      ASSERT_TRUE(colour >= 0 && colour < firstClear) << c.what;
      const probeGLRecord_t *r = gl->record(colour);
      for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(r->args[k], c.grey) << c.what;
      EXPECT_FLOAT_EQ(r->args[3], 1) << c.what;
    }
  }
}

// A model view is drawn over what the window already shows. Under HDR it goes to another
// framebuffer, so the window's colour has to be copied there first. HDR switched off, the Mesa
// driver or a missing blit each send the view straight to the window.
TEST_F(Backend, AModelViewUnderHDRIsDrawnOverACopyOfTheWindow) {
  FBO_t hdrTarget;
  memset(&hdrTarget, 0, sizeof(hdrTarget));
  hdrTarget.frameBuffer = 7;
  B->tr->deferredRenderFBO = &hdrTarget;
  B->glConfig2->textureFloatAvailable = brtrue;
  B->glConfig2->framebufferBlitAvailable = brtrue;
  struct Case {
    int hdr;
    glDriverType_t driver;
    bool blits;
    bool copied;
  } cases[] = {{1, GLDRV_ICD, true, true}, {0, GLDRV_ICD, true, false}, {1, GLDRV_MESA, true, false},
               {1, GLDRV_ICD, false, false}};
  for (const Case &c : cases) {
    SetInt("r_hdrRendering", c.hdr);
    B->glConfig->driverType = c.driver;
    B->glConfig2->framebufferBlitAvailable = c.blits ? brtrue : brfalse;
    B->glState->currentFBO = nullptr;
    RunView(NewView(RDF_NOWORLDMODEL));
    const std::vector<std::string> blits = Calls("glBlitFramebuffer");
    const int clear = IndexOf("glClear");
    // 1280 is 256 + 1024, depth and stencil. Without the colour bit the copied picture survives
    // the clear.
    EXPECT_EQ(Calls("glClear")[0], "glClear(1280)");
    if (!c.copied) {
      // without HDR in effect the view goes to the window
      EXPECT_TRUE(blits.empty()) << c.hdr << " " << c.driver;
      EXPECT_EQ(B->glState->currentFBO, nullptr);
      continue;
    }
    ASSERT_GE(blits.size(), 1u);
    // The blit covers the whole window one to one, with 16384 for the colour bit and 9728 for
    // nearest filtering.
    EXPECT_EQ(blits[0], "glBlitFramebuffer(0, 0, 640, 480, 0, 0, 640, 480, 16384, 9728)");
    EXPECT_LT(IndexOf("glBlitFramebuffer"), clear);
    EXPECT_EQ(Calls("glBindFramebuffer")[0], "glBindFramebuffer(36160, 7)");
    // The window becomes the read framebuffer (36008) after target 7 has been bound, so the copy
    // runs from the window into the target.
    EXPECT_EQ(Calls("glBindFramebuffer")[1], "glBindFramebuffer(36008, 0)");
    EXPECT_EQ(B->glState->currentFBO, &hdrTarget);
  }
}

TEST_F(Backend, TheDeferredViewClearsTheWindowThenTheGBuffer) {
  Deferred();
  FBO_t gbuffer;
  memset(&gbuffer, 0, sizeof(gbuffer));
  gbuffer.frameBuffer = 9;
  B->tr->geometricRenderFBO = &gbuffer;
  for (int rdflags : {0, RDF_NOWORLDMODEL}) {
    // Starts with the G-buffer bound, so that switching to the window is a real change and shows
    // up in the recording.
    B->glState->currentFBO = &gbuffer;
    B->glState->clearColorRed = -1;
    RunView(NewView(rdflags));
    const unsigned bits = rdflags ? T_DEPTHONLY : T_FULL;
    const std::string clear = "glClear(" + std::to_string(bits) + ")";
    const int first = IndexOf("glClear"), toWindow = IndexOf("glBindFramebuffer");
    ASSERT_GE(first, 0);
    EXPECT_EQ(gl->describe(toWindow), std::string("glBindFramebuffer(36160, 0)"));
    EXPECT_LT(toWindow, first);
    EXPECT_EQ(gl->describe(first), clear);
    // Searching from the first clear finds the switch that follows it, and the next search finds
    // the clear made on the G-buffer. Both clears have to use the same mask.
    const int toGBuffer = IndexOf("glBindFramebuffer", first);
    EXPECT_EQ(gl->describe(toGBuffer), std::string("glBindFramebuffer(36160, 9)"));
    EXPECT_EQ(gl->describe(IndexOf("glClear", toGBuffer)), clear);
    const int colour = IndexOf("glClearColor");
    if (rdflags) EXPECT_TRUE(colour < 0 || colour > first);
    else EXPECT_EQ(gl->describe(colour), std::string("glClearColor(0, 0, 0, 1)"));
  }
}

TEST_F(Backend, HyperspaceClearsToTheGreyOfTheSceneTimeAndIsNotCounted) {
  FBO_t gbuffer;
  memset(&gbuffer, 0, sizeof(gbuffer));
  gbuffer.frameBuffer = 9;
  for (bool deferred : {false, true}) {
    if (deferred) Deferred(), B->tr->geometricRenderFBO = &gbuffer;
    // The low 8 bits of the time select the grey: 300 gives 44 / 255, 255 gives 1, 256 wraps to 0
    // and 70000 gives 112 / 255.
    for (int time : {300, 255, 256, 70000}) {
      B->backEnd->pc.c_views = 0;
      B->glState->clearColorRed = -1;
      RunView(NewView(RDF_HYPERSPACE, time));
      const float grey = (float)(time & 255) / 255.0f;
      const std::vector<std::string> clears = Calls("glClear");
      ASSERT_GE(clears.size(), 1u);
      EXPECT_EQ(clears.back(), "glClear(16384)");
      // Calls returns text, while the check needs the arguments as numbers, so the loop below
      // counts glClearColor records until it stands on the last one. That one belongs to the
      // hyperspace clear, which comes after the ordinary start of the view.
      const int last = (int)Calls("glClearColor").size() - 1;
      ASSERT_GE(last, 0);
      int at = -1;
      for (int i = 0, n = 0; i < gl->numRecords(); i++)
        if (!strcmp(gl->record(i)->name, "glClearColor") && n++ == last) at = i;
      const probeGLRecord_t *r = gl->record(at);
      for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(r->args[k], grey) << time;
      EXPECT_FLOAT_EQ(r->args[3], 1);
      EXPECT_TRUE(B->backEnd->isHyperspace);
      EXPECT_EQ(B->backEnd->pc.c_views, 0);
      // the grey reaches the window, not a target nothing copies out
      EXPECT_EQ(B->glState->currentFBO, nullptr) << deferred;
      // nothing drawn, no post-processing
      const std::vector<std::string> passes = Markers();
      // RB_DrawView alone means that the view returned before its surface and post-processing
      // passes.
      EXPECT_EQ(passes, std::vector<std::string>{"RB_DrawView"}) << deferred << " " << time;
    }
  }
  // An ordinary view has to reset the flag left by the hyperspace views and count itself again.
  RunView(NewView(0, 300));
  EXPECT_FALSE(B->backEnd->isHyperspace);
  EXPECT_EQ(B->backEnd->pc.c_views, 1);
}

// ---- pass order

TEST_F(Backend, EachPathRunsItsPassesInOrder) {
  const std::string V = "RB_DrawView", S = "RB_RenderDrawSurfaces", L = "RB_RenderLightOcclusionQueries",
                    F = "RB_RenderGlobalFog", D = "RB_RenderDebugUtils", P = "RB_CameraPostFX";
  // RB_RenderDrawSurfaces appears twice for the opaque and the translucent walk. Entity occlusion
  // adds its query pass and one more walk in the forward order and changes nothing in the deferred
  // one. r_showDeferredRender takes out the interaction pass.
  struct Case {
    bool deferred;
    int occlusion, shadows, hdr, showDeferred;
    std::vector<std::string> passes;
  } cases[] = {
      {false, 0, 1, 0, 0, {V, S, L, "RB_RenderInteractions", F, S, "RB_RenderBloom", "RB_RenderDeferredHDRResultToFrameBuffer", D, P}},
      {false, 1, 1, 0, 0, {V, S, "RB_RenderEntityOcclusionQueries", S, L, "RB_RenderInteractions", F, S, "RB_RenderBloom", "RB_RenderDeferredHDRResultToFrameBuffer", D, P}},
      {false, 0, 2, 0, 0, {V, S, L, "RB_RenderInteractionsShadowMapped", F, S, "RB_RenderBloom", "RB_RenderDeferredHDRResultToFrameBuffer", D, P}},
      {true, 0, 1, 0, 0, {V, S, L, "RB_RenderInteractionsDeferred", F, S, D, "RB_RenderDeferredShadingResultToFrameBuffer", P}},
      {true, 1, 2, 0, 0, {V, S, L, "RB_RenderInteractionsDeferredShadowMapped", "RB_RenderInteractionsDeferred", F, S, D, "RB_RenderDeferredShadingResultToFrameBuffer", P}},
      {true, 0, 6, 1, 0, {V, S, L, "RB_RenderInteractionsDeferredShadowMapped", "RB_RenderInteractionsDeferred", F, S, D, "RB_CalculateAdaptation", "RB_RenderDeferredShadingResultToFrameBuffer", P}},
      {true, 0, 1, 0, 1, {V, S, L, F, S, D, "RB_RenderDeferredShadingResultToFrameBuffer", P}},
  };
  for (const Case &c : cases) {
    SetInt("r_deferredShading", 0);
    if (c.deferred) Deferred();
    SetInt("r_dynamicEntityOcclusionCulling", c.occlusion);
    SetInt("cg_shadows", c.shadows);
    SetInt("r_hdrRendering", c.hdr);
    SetInt("r_showDeferredRender", c.showDeferred);
    // Targets exist for the forward rows with cg_shadows above 1. The deferred shadow rows run
    // without them, which is why they list the shadow-mapped walk followed by the plain deferred
    // walk it falls back to.
    ShadowTargets(!c.deferred && c.shadows > 1);
    RunView(NewView());
    EXPECT_EQ(Markers(), c.passes) << c.deferred << c.occlusion << c.shadows << c.hdr << c.showDeferred;
  }
  ShadowTargets(false);
}

TEST_F(Backend, AViewNamesItsSurfaceAndInteractionCounts) {
  drawSurf_t surfs[3];
  memset(surfs, 0, sizeof(surfs));
  drawViewCommand_t *v = NewView();
  v->viewParms.numDrawSurfs = 3;
  v->viewParms.drawSurfs = surfs;  // no entities: the walk passes over them
  v->viewParms.numInteractions = 2;
  // Starting from 4 shows that the view adds its 3 surfaces to the counter and does not overwrite
  // it.
  B->backEnd->pc.c_surfaces = 4;
  RunView(v);
  const std::vector<std::string> header = Markers("--- RB_RenderView(");
  (void)header;
  bool found = false;
  for (int i = 0; i < gl->numRecords(); i++)
    found |= !strcmp(gl->record(i)->text, "--- RB_RenderView( 3 surfaces, 2 interactions ) ---\n");
  EXPECT_TRUE(found);
  EXPECT_EQ(B->backEnd->pc.c_surfaces, 7);
}

// Both orders copy the finished portal view: the deferred one once left the image unwritten.
TEST_F(Backend, APortalViewIsCountedAndCopiesItsImageInBothOrders) {
  image_t portal;
  memset(&portal, 0, sizeof(portal));
  portal.type = 0x0DE1;
  portal.texnum = 33;
  // The upload size differs from the 640 x 480 window, so the expected copy of 512 x 256 can come
  // from the image alone.
  portal.uploadWidth = 512;
  portal.uploadHeight = 256;
  B->tr->portalRenderImage = &portal;
  for (bool deferred : {false, true}) {
    if (deferred) Deferred();
    B->backEnd->pc.c_portals = 0;
    // Marks the texture unit as holding no texture. Otherwise the second round would find 33
    // already bound and might record no bind.
    B->glState->currenttextures[0] = 0;
    drawViewCommand_t *v = NewView();
    v->viewParms.isPortal = brtrue;
    RunView(v);
    EXPECT_EQ(B->backEnd->pc.c_portals, 1) << deferred;
    const std::vector<std::string> copies = Calls("glCopyTexSubImage2D");
    EXPECT_EQ(copies, std::vector<std::string>{"glCopyTexSubImage2D(3553, 0, 0, 0, 0, 0, 512, 256)"}) << deferred;
    EXPECT_EQ(Calls("glBindTexture"), std::vector<std::string>{"glBindTexture(3553, 33)"}) << deferred;
  }
  RunView(NewView());
  EXPECT_EQ(B->backEnd->pc.c_portals, 1);  // not a portal view
}

// ---- the surface walk

class Surfaces : public Backend {
 protected:
  std::vector<drawSurf_t> surfs;
  // Surface i of surfs points at element i here, so an address reported by the probe converts back
  // to a position. A test can hold 32 surfaces at most.
  surfaceType_t surfaceRecords[32];
  trRefEntity_t entities[4];

  void SetUp() override {
    Backend::SetUp();
    memset(entities, 0, sizeof(entities));
    for (auto &e : entities) {
      e.e.reType = RT_MODEL;
      AxisClear(e.e.axis);
      // A count of 0 would mark the entity as hidden, so the zeroed entities are made visible
      // here.
      e.occlusionQuerySamples = 1;
    }
    for (auto &s : surfaceRecords) s = SF_FACE;
  }
  trRefEntity_t *World() { return &B->tr->worldEntity; }
  void Surf(trRefEntity_t *entity, const shader_t *shader, int fog = 0, int lightmap = -1) {
    drawSurf_t d;
    memset(&d, 0, sizeof(d));
    d.entity = entity;
    d.shaderNum = Index(shader);
    d.fogNum = (int16_t)fog;
    d.lightmapNum = (int16_t)lightmap;
    // Has to be read before push_back, while the size is still the index of the new surface.
    d.surface = &surfaceRecords[surfs.size()];
    surfs.push_back(d);
  }
  void Publish() {
    B->backEnd->viewParms.numDrawSurfs = (int)surfs.size();
    // The view refers to the vector's storage, so surfaces added later need another Publish. Walk
    // publishes again by itself.
    B->backEnd->viewParms.drawSurfs = surfs.data();
    MatrixIdentity(B->backEnd->viewParms.world.modelViewMatrix);
  }
  void Walk(bool opaque, bool depthFill = false, renderDrawSurfaces_e filter = DRAWSURFACES_ALL) {
    // Resets what the probe has collected, so two walks in one test are counted apart.
    B->init();
    Publish();
    gl->clear();
    B->renderDrawSurfaces(opaque, depthFill, filter);
  }
  // positions in surfs of the surfaces added, in order
  std::vector<int> Added() {
    std::vector<int> out;
    for (int i = 0; i < B->numAdded(); i++) {
      const void *s;
      int batch;
      trRefEntity_t *e;
      B->added(i, &s, &batch, &e);
      out.push_back((int)((const surfaceType_t *)s - surfaceRecords));
    }
    return out;
  }
  // Gives a batch number per added surface in the order of Added; equal numbers mean that the
  // surfaces were drawn together.
  std::vector<int> Batches() {
    std::vector<int> out;
    for (int i = 0; i < B->numAdded(); i++) {
      const void *s;
      int batch;
      trRefEntity_t *e;
      B->added(i, &s, &batch, &e);
      out.push_back(batch);
    }
    return out;
  }
};

// Both walks rely on the list being sorted by material. The opaque walk adds surface 0 and stops
// at the glass, so the wall behind it is missed although it is opaque. The translucent walk passes
// over the walls and adds surface 1.
TEST_F(Surfaces, TheOpaqueWalkStopsAtTheFirstTranslucentSurface) {
  shader_t *wall = Material("wall", SS_OPAQUE), *glass = Material("glass", SS_OPAQUE + 3);
  Surf(World(), wall);
  Surf(World(), glass);
  Surf(World(), wall);  // out of order: never reached by the opaque walk
  Walk(true);
  EXPECT_EQ(Added(), std::vector<int>{0});
  Walk(false);
  EXPECT_EQ(Added(), std::vector<int>{1});
  EXPECT_EQ(B->numBatches(), 1);
}

// The second surface differs from the first in one respect per row. An entity change splits the
// batch when the material is not mergeable; a change of fog, lightmap or material splits it even
// when it is.
TEST_F(Surfaces, BatchesChangeWithMaterialFogLightmapAndUnmergeableEntity) {
  struct Case {
    const char *what;
    bool mergable;
    int entity2, fog2, lightmap2;
    bool otherMaterial;
    std::vector<int> batches;
  } cases[] = {
      {"same everything", false, 0, 0, -1, false, {0, 0}},
      {"mergeable, other entity", true, 1, 0, -1, false, {0, 0}},
      {"not mergeable, other entity", false, 1, 0, -1, false, {0, 1}},
      {"other fog", true, 0, 1, -1, false, {0, 1}},
      {"other lightmap", true, 0, 0, 2, false, {0, 1}},
      {"other material", true, 0, 0, -1, true, {0, 1}},
  };
  for (const Case &c : cases) {
    // Clearing keeps the reserved storage, so pointers stay valid within the row and the first
    // material is number 1 again.
    shaders.clear();
    surfs.clear();
    shader_t *a = Material("a", SS_OPAQUE, c.mergable);
    shader_t *b = Material("b", SS_OPAQUE, c.mergable);
    Surf(&entities[0], a);
    Surf(&entities[c.entity2], c.otherMaterial ? b : a, c.fog2, c.lightmap2);
    Walk(true);
    EXPECT_EQ(Batches(), c.batches) << c.what;
    // the entity still switches inside a merged batch
    const void *s;
    int batch;
    trRefEntity_t *e;
    ASSERT_TRUE(B->added(1, &s, &batch, &e));
    EXPECT_EQ(e, &entities[c.entity2]) << c.what;
  }
}

TEST_F(Surfaces, BatchesBeginWithTheIteratorOfTheWalkAndTangentFrames) {
  shader_t *wall = Material("wall", SS_OPAQUE);
  // Fog 3 and lightmap 5 differ, so swapped arguments at the batch start would show. The depth
  // fill changes the iterator and must leave the material, the skip flag and both numbers as they
  // are.
  Surf(World(), wall, 3, 5);
  for (bool depthFill : {false, true}) {
    Walk(true, depthFill);
    ASSERT_EQ(B->numBatches(), 1);
    void (*iterator)(void);
    shader_t *shader;
    brboolean skip;
    int lightmap, fog;
    ASSERT_TRUE(B->batch(0, &iterator, &shader, &skip, &lightmap, &fog));
    EXPECT_EQ(iterator, depthFill ? B->gbufferIterator : B->genericIterator);
    EXPECT_EQ(shader, wall);
    EXPECT_FALSE(skip) << depthFill;
    EXPECT_EQ(lightmap, 5);
    EXPECT_EQ(fog, 3);
  }
}

// The surfaces share one material, so the entity alone decides: a surface belongs to the world
// when it points at tr->worldEntity.
TEST_F(Surfaces, FiltersKeepWorldOrEntitySurfaces) {
  shader_t *wall = Material("wall", SS_OPAQUE);
  Surf(World(), wall);
  Surf(&entities[0], wall);
  Surf(World(), wall);
  Walk(true, false, DRAWSURFACES_WORLD_ONLY);
  EXPECT_EQ(Added(), (std::vector<int>{0, 2}));
  Walk(true, false, DRAWSURFACES_ENTITIES_ONLY);
  EXPECT_EQ(Added(), std::vector<int>{1});
}

// The near range 0 to 0.3 is set at the first depth-hack entity and not repeated for a second one
// right after it. It is put back at the next surface whose entity lacks the flag, or at the end of
// the walk as in the second row. The mergeable material shows that a shared batch does not hide
// the switch.
TEST_F(Surfaces, DepthHackEntitiesDrawInTheNearRangeUntilTheNextWorldSurface) {
  shader_t *wall = Material("wall", SS_OPAQUE, true);
  entities[1].e.renderfx = RF_DEPTHHACK;
  entities[2].e.renderfx = RF_DEPTHHACK;
  struct Case {
    std::vector<int> order;  // -1 world, else entity
    std::vector<std::string> ranges;
  } cases[] = {
      {{-1, 1, 2, -1, 0}, {"glDepthRange(0, 0.3)", "glDepthRange(0, 1)"}},
      {{0, 1}, {"glDepthRange(0, 0.3)", "glDepthRange(0, 1)"}},
      {{1, 0, 2}, {"glDepthRange(0, 0.3)", "glDepthRange(0, 1)", "glDepthRange(0, 0.3)", "glDepthRange(0, 1)"}},
      {{-1, 0}, {}},
  };
  for (const Case &c : cases) {
    surfs.clear();
    for (int e : c.order) Surf(e < 0 ? World() : &entities[e], wall);
    Walk(true);
    std::vector<std::string> ranges;
    for (const std::string &call : Calls("glDepthRange")) ranges.push_back(call);
    EXPECT_EQ(ranges, c.ranges) << c.order.size();
  }
}

// A sample count of 0 hides entity 1 when the query pass can run: forward order, query bits
// present and not the Mesa driver. In the other rows no query would refresh the count, so a stale
// 0 must not make the entity vanish.
TEST_F(Surfaces, HiddenEntitiesAreSkippedOnlyWhereTheirQueriesRan) {
  shader_t *wall = Material("wall", SS_OPAQUE);
  entities[1].occlusionQuerySamples = 0;
  Surf(World(), wall);
  Surf(&entities[0], wall);
  Surf(&entities[1], wall);
  B->glConfig2->occlusionQueryBits = 24;
  SetInt("r_dynamicEntityOcclusionCulling", 1);
  // the entity query pass between the world and the entity surfaces draws
  // with the generic program; the view lists no entities, so it tests none
  WriteBlankPrograms();
  R_ProbeOcclusion_t occlusion = (R_ProbeOcclusion_t)dlsym(lib, "R_ProbeOcclusion");
  ASSERT_TRUE(occlusion);
  ASSERT_EQ(Output([&] { occlusion()->init(); }).find("DROP"), std::string::npos);
  struct Case {
    bool deferred;
    int queryBits;
    glDriverType_t driver;
    std::vector<int> added;
  } cases[] = {
      {false, 24, GLDRV_ICD, {0, 1}},
      {false, 0, GLDRV_ICD, {0, 1, 2}},
      {false, 24, GLDRV_MESA, {0, 1, 2}},
      {true, 24, GLDRV_ICD, {0, 1, 2}},  // no entity queries run in that order
  };
  for (const Case &c : cases) {
    SetInt("r_deferredShading", 0);
    if (c.deferred) Deferred();
    B->glConfig2->occlusionQueryBits = c.queryBits;
    B->glConfig->driverType = c.driver;
    drawViewCommand_t *v = NewView();
    v->viewParms.numDrawSurfs = (int)surfs.size();
    v->viewParms.drawSurfs = surfs.data();
    // Forgets the surfaces added in the preceding row; RunView does not do this itself.
    B->init();
    RunView(v);
    EXPECT_EQ(Added(), c.added) << c.deferred << c.queryBits << c.driver;
  }
  Output([&] { occlusion()->shutdown(); });
}

TEST_F(Surfaces, AnEmptyViewLoadsTheWorldMatrixAndBeginsNoBatch) {
  // No surface was added, so the published count is 0 and the surface pointer must not be
  // followed. The pass still records its marker.
  Walk(true);
  EXPECT_EQ(B->numBatches(), 0);
  EXPECT_EQ(Markers(), std::vector<std::string>{"RB_RenderDrawSurfaces"});
}

// ---- frame end

TEST_F(Backend, FinishFollowsRFinishAcrossTheViewAndTheSwap) {
  // The finishCalled mark joins the view and the swap. With r_finish 1 the view finishes once and
  // the swap does not repeat it; a mark set beforehand suppresses that finish too. With r_finish 0
  // the view sets the mark without finishing, so the swap stays silent.
  struct Case {
    int finish, speeds;
    bool finishedBefore;
    int finishes;
  } cases[] = {{0, 0, false, 0}, {1, 0, false, 1}, {1, 0, true, 0}, {0, 10, false, 4}};
  for (const Case &c : cases) {
    SetInt("r_finish", c.finish);
    SetInt("r_speeds", c.speeds);
    B->glState->finishCalled = c.finishedBefore ? brtrue : brfalse;
    list.clear();
    drawViewCommand_t *v = NewView();
    Add(*v);
    free(v);
    AddId(RC_SWAP_BUFFERS);
    AddId(RC_END_OF_LIST);
    Run();
    // r_speeds 10 brackets the timed opaque walk and the light walk of the
    // forward order
    EXPECT_EQ(gl->count("glFinish"), c.finishes) << c.finish << " " << c.speeds;
  }
}

// Filling the read-back with 3 makes the sum predictable: 3 * 640 * 480 = 921600, added to the 1
// already in the counter. The unchanged number of temporary blocks shows that the read buffer was
// given back.
TEST_F(Backend, TheSwapSumsTheStencilAndEndsTwoDimensionalMode) {
  B->fillReadPixels(3);
  SetInt("r_measureOverdraw", 1);
  B->backEnd->projection2D = brtrue;
  B->backEnd->pc.c_overDraw = 1;
  const int tempBefore = fake.tempBlocks;
  list.clear();
  AddId(RC_SWAP_BUFFERS);
  AddId(RC_END_OF_LIST);
  Run();
  // 6401 is the stencil index format and 5121 unsigned bytes, so one byte per pixel is read.
  EXPECT_EQ(Calls("glReadPixels"), std::vector<std::string>{"glReadPixels(0, 0, 640, 480, 6401, 5121)"});
  EXPECT_FLOAT_EQ(B->backEnd->pc.c_overDraw, 1 + 3.0f * kWidth * kHeight);
  EXPECT_EQ(fake.tempBlocks, tempBefore);
  EXPECT_FALSE(B->backEnd->projection2D);
  EXPECT_EQ(gl->count("glFinish"), 1);  // no view set the finish mark this frame
  bool marker = false;
  for (int i = 0; i < gl->numRecords(); i++)
    marker |= !strcmp(gl->record(i)->text, "***************** RB_SwapBuffers *****************\n\n\n");
  EXPECT_TRUE(marker);
}

TEST_F(Backend, TheImageOverviewPlacesEveryImageInItsCell) {
  // 22 images fill the first row of 20 cells and put two into the second, which tests the wrap to
  // a new row.
  std::vector<image_t> images(22);
  for (size_t i = 0; i < images.size(); i++) {
    memset(&images[i], 0, sizeof(image_t));
    images[i].type = 0x0DE1;
    images[i].texnum = 100 + (unsigned)i;
    images[i].uploadWidth = i == 21 ? 1024 : 256;
    images[i].uploadHeight = 128;
    B->listImage(&images[i]);
  }
  // Mode 1 fills the 32 x 32 cell. Mode 2 scales it by the upload size over 512: a 256 x 128 image
  // gets 16 x 8, and the 1024 x 128 one gets 64 x 8, wider than its cell.
  struct Case {
    int mode;
    float w21, h21;  // size of the last quad
  } cases[] = {{1, 32, 32}, {2, 64, 8}};
  for (const Case &c : cases) {
    SetInt("r_showImages", c.mode);
    B->init();
    list.clear();
    AddId(RC_SWAP_BUFFERS);
    AddId(RC_END_OF_LIST);
    Run();
    ASSERT_EQ(B->numQuads(), 22);
    // cells of 640 / 20 by 480 / 15: image i at column i mod 20, row i / 20
    const int cells[][3] = {{0, 0, 0}, {19, 608, 0}, {20, 0, 32}, {21, 32, 32}};
    for (const auto &cell : cells) {
      vec4_t v[4];
      int texture;
      ASSERT_TRUE(B->quad(cell[0], v, &texture));
      EXPECT_EQ(texture, 100 + cell[0]);
      EXPECT_FLOAT_EQ(v[0][0], (float)cell[1]) << cell[0];
      EXPECT_FLOAT_EQ(v[0][1], (float)cell[2]) << cell[0];
      const float w = cell[0] == 21 ? c.w21 : 32 * (c.mode == 2 ? 0.5f : 1);
      const float h = cell[0] == 21 ? c.h21 : 32 * (c.mode == 2 ? 0.25f : 1);
      // Corners 0 and 2 lie opposite each other, so their difference is the width and height of
      // the quad.
      EXPECT_FLOAT_EQ(v[2][0] - v[0][0], w) << c.mode << " " << cell[0];
      EXPECT_FLOAT_EQ(v[2][1] - v[0][1], h) << c.mode << " " << cell[0];
    }
    EXPECT_EQ(gl->describe(IndexOf("glClear")), std::string("glClear(16384)"));
  }
  SetInt("r_showImages", 0);
}

// The read starts at (640 / 2, 480 / 2) and extends 4 pixels from there. Its filler value 7 stays
// in the colour, while alpha has to become 255 whatever was read.
TEST_F(Backend, APixelTargetReceivesTheWindowCentreOpaque) {
  B->fillReadPixels(7);
  unsigned char target[4 * 4 * 4];
  memset(target, 0, sizeof(target));
  B->tr->refdef.pixelTarget = target;
  B->tr->refdef.pixelTargetWidth = B->tr->refdef.pixelTargetHeight = 4;
  RunView(NewView());
  // The target is a local array, so the renderer must not keep its address after this view.
  B->tr->refdef.pixelTarget = nullptr;
  EXPECT_EQ(Calls("glReadPixels"), std::vector<std::string>{"glReadPixels(320, 240, 4, 4, 6408, 5121)"});
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(target[i * 4], 7);
    EXPECT_EQ(target[i * 4 + 3], 255);
  }
}

TEST_F(Backend, RenderToTextureCopiesIntoAClampedLinearTexture) {
  image_t image;
  memset(&image, 0, sizeof(image));
  image.type = 0x0DE1;
  image.texnum = 12;
  // Position (8, 16) and size 64 x 32 are four different numbers, so an exchanged pair would show
  // in the glCopyTexImage2D call.
  renderToTextureCommand_t cmd = {RC_RENDERTOTEXTURE, &image, 8, 16, 64, 32};
  list.clear();
  Add(cmd);
  AddId(RC_END_OF_LIST);
  Run();
  EXPECT_EQ(Calls("glBindTexture"), std::vector<std::string>{"glBindTexture(3553, 12)"});
  const std::vector<std::string> parameters = Calls("glTexParameteri");
  // Looks for a parameter anywhere among the recorded calls, because their order does not matter
  // here.
  auto has = [&](unsigned pname, unsigned value) {
    const std::string s = "glTexParameteri(3553, " + std::to_string(pname) + ", " + std::to_string(value) + ")";
    return std::find(parameters.begin(), parameters.end(), s) != parameters.end();
  };
  EXPECT_TRUE(has(T_WRAP_S, T_CLAMP_TO_EDGE));
  EXPECT_TRUE(has(T_WRAP_T, T_CLAMP_TO_EDGE));
  EXPECT_TRUE(has(T_MIN_FILTER, T_LINEAR));
  EXPECT_TRUE(has(T_MAG_FILTER, T_LINEAR));
  EXPECT_TRUE(has(T_GENERATE_MIPMAP, 1));
  EXPECT_EQ(Calls("glCopyTexImage2D"), std::vector<std::string>{"glCopyTexImage2D(3553, 0, 6407, 8, 16, 64, 32, 0)"});
}

}  // namespace
}  // namespace backend_test
