// The post-processing passes on the recording GL: the adaptation's
// measurement of a fake 64 x 64 float read-back (logarithmic average,
// maximum, the frame-rate-independent factor, the clamps, the key and the
// debug line), the bloom's blur ping-pong and composites, the rules that
// skip fog, bloom and camera effects, which program and image each result
// copy draws with, and when the fog pass copies the window's depth.
#include <math.h>

#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_post.h"
#include "probe_stagerender.h"

namespace post_test {
namespace {

enum : unsigned { T_RGBA_ = 0x1908, T_FLOAT = 0x1406 };
const int kSide = 64;

class Post : public ImageBench {
 public:
  const stageRenderProbe_t *S = nullptr;
  const postProbe_t *P = nullptr;
  bool started = false;
  std::map<unsigned, std::string> named;
  std::map<int, std::string> uniformAt;

  world_t world;
  fog_t fogs[2];
  FBO_t deferredFBO, geometricFBO, contrastFBO, bloomFBO[2], quarterFBO, adaptFBO;

  void SetUp() override {}

  void Begin() {
    End();
    Fake_CvarResetAll();
    Caps caps;
    caps.c.driverType = GLDRV_OPENGL3;
    caps.c.vidWidth = 320;
    caps.c.vidHeight = 240;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    R_ProbePost_t fp = (R_ProbePost_t)dlsym(lib, "R_ProbePost");
    ASSERT_TRUE(fn && fp);
    S = fn();
    P = fp();
    gl->install(1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    S->reset();
    for (const char *name : {"u_FogDistanceVector", "u_Color", "u_HDRKey", "u_HDRAverageLuminance",
                             "u_HDRMaxLuminance", "u_DeformMagnitude"})
      uniformAt[S->location(name)] = name;
    named.clear();
    for (image_t *i : {S->tr->whiteImage, S->tr->blackImage}) named[i->texnum] = i->name;
    Fixture();
    SetInt("r_logFile", 1);
    gl->clear();
    P->startLog();
  }

  void End() {
    if (!started) return;
    started = false;
    trGlobals_t *tr = S->tr;
    tr->world = nullptr;
    tr->deferredRenderFBO = tr->geometricRenderFBO = tr->contrastRenderFBO = nullptr;
    tr->bloomRenderFBO[0] = tr->bloomRenderFBO[1] = tr->downScaleFBO_quarter = tr->downScaleFBO_64x64 = nullptr;
    image_t **images[] = {&tr->fogImage, &tr->depthRenderImage, &tr->currentRenderImage,
                          &tr->occlusionRenderFBOImage, &tr->deferredRenderFBOImage, &tr->deferredDiffuseFBOImage,
                          &tr->deferredNormalFBOImage, &tr->deferredSpecularFBOImage, &tr->lightRenderFBOImage,
                          &tr->contrastRenderFBOImage, &tr->bloomRenderFBOImage[0], &tr->bloomRenderFBOImage[1],
                          &tr->downScaleFBOImage_quarter, &tr->grainImage, &tr->vignetteImage};
    for (image_t **i : images) *i = nullptr;
    S->glState->currentFBO = nullptr;
    Output([&] { S->shutdown(); });
    S->reset();
    fakeClockFixed = brfalse;
  }

  void TearDown() override {
    End();
    ImageBench::TearDown();
  }

  image_t *Img(const char *name) {
    image_t *image = S->image(name, false);
    image->uploadWidth = 320;
    image->uploadHeight = 240;
    named[image->texnum] = name;
    return image;
  }

  // A world with a global fog, every target and image, a forward view of
  // the whole window on a desktop driver with frame buffers and blits, but
  // r_hdrRendering 0.
  void Fixture() {
    trGlobals_t *tr = S->tr;
    tr->fogImage = Img("fog");
    tr->depthRenderImage = Img("depth");
    tr->currentRenderImage = Img("current");
    tr->occlusionRenderFBOImage = Img("occlusion");
    tr->deferredRenderFBOImage = Img("lit");
    tr->deferredDiffuseFBOImage = Img("diffuse");
    tr->deferredNormalFBOImage = Img("normal");
    tr->deferredSpecularFBOImage = Img("specular");
    tr->lightRenderFBOImage = Img("light");
    tr->contrastRenderFBOImage = Img("contrast");
    tr->bloomRenderFBOImage[0] = Img("bloom0");
    tr->bloomRenderFBOImage[1] = Img("bloom1");
    tr->downScaleFBOImage_quarter = Img("quarter");
    tr->grainImage = Img("grain");
    tr->vignetteImage = Img("vignette");
    Probe_MakeFBO(&deferredFBO, "_deferredRender", 31, 320, 240);
    Probe_MakeFBO(&geometricFBO, "_geometricRender", 32, 320, 240);
    Probe_MakeFBO(&contrastFBO, "_contrastRender", 33, 80, 60);
    Probe_MakeFBO(&bloomFBO[0], "_bloomRender0", 34, 80, 60);
    Probe_MakeFBO(&bloomFBO[1], "_bloomRender1", 35, 80, 60);
    Probe_MakeFBO(&quarterFBO, "_downScale_quarter", 36, 80, 60);
    Probe_MakeFBO(&adaptFBO, "_downScale_64x64", 37, 64, 64);
    tr->deferredRenderFBO = &deferredFBO;
    tr->contrastRenderFBO = &contrastFBO;
    tr->bloomRenderFBO[0] = &bloomFBO[0];
    tr->bloomRenderFBO[1] = &bloomFBO[1];
    tr->downScaleFBO_quarter = &quarterFBO;
    tr->downScaleFBO_64x64 = &adaptFBO;

    memset(&world, 0, sizeof(world));
    memset(fogs, 0, sizeof(fogs));
    fogs[1].originalBrushNumber = 5;
    const vec4_t color = {0.5f, 0.25f, 0.125f, 1};
    memcpy(fogs[1].color, color, sizeof(color));
    fogs[1].tcScale = 0.5f;
    world.fogs = fogs;
    world.numFogs = 2;
    world.globalFog = 1;
    tr->world = &world;

    glconfig2_t *c2 = S->glConfig2;
    c2->framebufferObjectAvailable = brtrue;
    c2->framebufferBlitAvailable = brtrue;
    c2->textureFloatAvailable = brtrue;
    viewParms_t *v = &S->backEnd->viewParms;
    v->viewportWidth = 320;
    v->viewportHeight = 240;
    const float corners[4][2] = {{0, 0}, {320, 0}, {320, 240}, {0, 240}};
    for (int i = 0; i < 4; i++) {
      v->viewportVerts[i][0] = corners[i][0];
      v->viewportVerts[i][1] = corners[i][1];
      v->viewportVerts[i][3] = 1;
    }
    S->backEnd->refdef.rdflags = 0;
    S->backEnd->hdrAverageLuminance = S->backEnd->hdrMaxLuminance = S->backEnd->hdrTime = S->backEnd->hdrKey = 0;
  }

  void HDR() { SetInt("r_hdrRendering", 1); }
  void Mesa() { S->glConfig->driverType = GLDRV_MESA; }
  void Deferred() {
    SetInt("r_deferredShading", 1);
    S->glConfig2->maxColorAttachments = 4;
    S->glConfig2->maxDrawBuffers = 4;
    S->glConfig2->drawBuffersAvailable = brtrue;
    S->tr->geometricRenderFBO = &geometricFBO;
    S->tr->deferredRenderFBO = nullptr;
  }

  std::string Run(void (*pass)(void)) {
    const std::string out = Output([&] { pass(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    return out;
  }

  std::string Name(unsigned texnum) { return named.count(texnum) ? named[texnum] : "?"; }

  // each draw as "program:unit0>target"
  std::string Draws() {
    std::string out;
    for (int i = 0; i < P->numDraws(); i++) {
      const postDraw_t *d = P->draw(i);
      out += std::string(d->program) + (d->brightPass ? "+bright" : "") + ":" + Name(d->textures[0]) + ">" +
             d->target + " ";
    }
    return out;
  }

  // the arguments after the location of the last upload of a uniform
  std::vector<double> Uploaded(const char *name) {
    std::vector<double> out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (strncmp(r->name, "glUniform", 9) || r->numArgs < 1) continue;
      auto it = uniformAt.find((int)r->args[0]);
      if (it == uniformAt.end() || it->second != name) continue;
      out.assign(r->args + 1, r->args + r->numArgs);
    }
    return out;
  }

  void FillPixels(float r, float g, float b) {
    std::vector<float> px(kSide * kSide * 4);
    for (int i = 0; i < kSide * kSide; i++) {
      px[i * 4 + 0] = r, px[i * 4 + 1] = g, px[i * 4 + 2] = b, px[i * 4 + 3] = 1;
    }
    gl->setFloatPixels(px.data(), kSide, kSide);
  }
  void Clock(int msec) {
    fakeClockFixed = brtrue;
    fakeClockMsec = msec;
  }
};

// ---- adaptation

const double kKeep = 0.98;  // share of the difference kept per thirtieth of a second

TEST_F(Post, AdaptationFollowsTheMeasuredLuminance) {
  const double nan = NAN;
  struct Case {
    const char *what;
    double pixel;           // every pixel's grey level (luminance = grey + 0.0001)
    double avg, max, time;  // the stored values before
    int clockMsec;
    const char *minLum, *maxLum, *key;
    double wantAvg, wantMax, wantTime, wantKey;
  } cases[] = {
      // black measures 0.0001, clamped up to the minimum; the automatic key of 0.18
      {"black scene, automatic key", 0, 0, 0, 0, 1000, "0.18", "3000", "0", 0.18, 0.18, 1,
       1.03 - 2 / (2 + log10(1.18))},
      {"the first adapted frame takes the measurement over", 2, 0, 0, 0, 100000, "0.18", "3000", "0.28", 2.0001,
       2.0001, 100, 0.28},
      // one second: 1 - 0.98^30 of the difference
      {"one second later", 2, 1, 1.5, 9, 10000, "0.18", "3000", "0.28",
       1 + 1.0001 * (1 - pow(kKeep, 30)), 1.5 + 0.5001 * (1 - pow(kKeep, 30)), 10, 0.28},
      {"a clock going back keeps the values and re-bases", 2, 1, 1.5, 50, 5000, "0.18", "3000", "0.28", 1, 1.5, 5,
       0.28},
      {"minimum not below maximum pins both to the minimum", 100, 7, 9, 0, 100000, "5", "2", "0.28", 5, 5, 100,
       0.28},
      {"bright scene capped at the maximum", 5000, 0, 0, 0, 100000, "0.18", "3000", "0.28", 3000, 3000, 100, 0.28},
      // the old values below the minimum are clamped, then kept
      {"a NaN pixel keeps the clamped values", nan, 0.01, 2, 1, 2000, "0.18", "3000", "0.28", 0.18, 2, 2, 0.28},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    Set("r_hdrMinLuminance", c.minLum);
    Set("r_hdrMaxLuminance", c.maxLum);
    Set("r_hdrKey", c.key);
    if (isnan(c.pixel)) {
      std::vector<float> px(kSide * kSide * 4, 1.0f);
      px[123 * 4 + 1] = NAN;
      gl->setFloatPixels(px.data(), kSide, kSide);
    } else {
      FillPixels((float)c.pixel, (float)c.pixel, (float)c.pixel);
    }
    backEndState_t *b = S->backEnd;
    b->hdrAverageLuminance = (float)c.avg;
    b->hdrMaxLuminance = (float)c.max;
    b->hdrTime = (float)c.time;
    Clock(c.clockMsec);
    Run(P->adaptation);
    const double tol = 1e-3 * (1 + c.wantMax);
    EXPECT_NEAR(b->hdrAverageLuminance, c.wantAvg, tol);
    EXPECT_NEAR(b->hdrMaxLuminance, c.wantMax, tol);
    EXPECT_NEAR(b->hdrTime, c.wantTime, 1e-4);
    EXPECT_NEAR(b->hdrKey, c.wantKey, 1e-4);
  }
}

TEST_F(Post, AdaptationReadsTheSmallTargetAsFloats) {
  Begin();
  Clock(1000);
  Run(P->adaptation);
  EXPECT_EQ(Calls("glReadPixels"), std::vector<std::string>({"glReadPixels(0, 0, 64, 64, 6408, 5126)"}));
  EXPECT_EQ(S->glState->currentFBO, &adaptFBO);
}

// The average is logarithmic: half the pixels at 0.5 and half at 2 give 1.
TEST_F(Post, AdaptationAveragesLogarithmically) {
  Begin();
  std::vector<float> px(kSide * kSide * 4, 0);
  for (int i = 0; i < kSide * kSide; i++)
    for (int k = 0; k < 3; k++) px[i * 4 + k] = (i % 2 ? 2.0f : 0.5f) - 0.0001f;
  gl->setFloatPixels(px.data(), kSide, kSide);
  Clock(100000);
  Run(P->adaptation);
  EXPECT_NEAR(S->backEnd->hdrAverageLuminance, 1.0, 1e-3);
  EXPECT_NEAR(S->backEnd->hdrMaxLuminance, 2.0, 1e-3);
}

TEST_F(Post, AdaptationDebugLinePrintsTheValues) {
  Begin();
  SetInt("r_hdrDebug", 1);
  FillPixels(2, 2, 2);
  Clock(100000);
  const std::string out = Run(P->adaptation);
  EXPECT_NE(out.find("HDR luminance avg = 2.000100, max = 2.000100, key = 0.280000\n"), std::string::npos) << out;
  SetInt("r_hdrDebug", 0);
  EXPECT_EQ(Run(P->adaptation).find("HDR luminance"), std::string::npos);
}

// ---- bloom

TEST_F(Post, BloomBlursInPingPongAndCompositesTheLastTarget) {
  struct Case {
    int passes;
    bool hdr;
    const char *draws;
  } cases[] = {
      {0, false,
       "contrast:current>_contrastRender screen:bloom0>window screen:bloom0>window "},
      {1, false,
       "contrast:current>_contrastRender blurX:contrast>_bloomRender1 screen:bloom1>window "
       "blurY:contrast>_bloomRender1 screen:bloom1>window "},
      {2, false,
       "contrast:current>_contrastRender blurX:contrast>_bloomRender1 blurX:bloom1>_bloomRender0 "
       "screen:bloom0>window blurY:contrast>_bloomRender1 blurY:bloom1>_bloomRender0 screen:bloom0>window "},
      // with HDR: the bright pass of the down-scaled image, composites into the float target
      {1, true,
       "toneMapping+bright:quarter>_contrastRender blurX:contrast>_bloomRender1 screen:bloom1>_deferredRender "
       "blurY:contrast>_bloomRender1 screen:bloom1>_deferredRender "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.passes);
    SCOPED_TRACE(c.hdr);
    Begin();
    SetInt("r_bloom", 1);
    SetInt("r_bloomPasses", c.passes);
    if (c.hdr) HDR();
    Run(P->bloom);
    EXPECT_EQ(Draws(), c.draws);
    // the window copy only without HDR
    EXPECT_EQ(Calls("glCopyTexSubImage2D").size(), c.hdr ? 0u : 1u);
    // the small targets are drawn whole (a viewport of their own), the
    // composites over the view
    for (int i = 0; i < P->numDraws(); i++) {
      const postDraw_t *d = P->draw(i);
      const bool small = strcmp(d->target, "window") && strcmp(d->target, "_deferredRender");
      EXPECT_EQ(d->viewportWidth, small ? 80 : 320) << i;
      EXPECT_EQ(d->viewportHeight, small ? 60 : 240) << i;
    }
    // the blur width reaches the blur programs; the view's viewport is back
    if (c.passes) EXPECT_EQ(Uploaded("u_DeformMagnitude"), std::vector<double>({5}));
    EXPECT_EQ(S->glState->viewportWidth, 320);
    EXPECT_EQ(S->glState->stackIndex, 0);
  }
}

TEST_F(Post, FogBloomAndCameraEffectsAreSkippedWhereTheirRulesSay) {
  struct Case {
    const char *what;
    void (*setup)(Post *);
    bool fog, bloom, camera;
  } cases[] = {
      {"a view of the world", [](Post *) {}, true, true, true},
      {"a scene without world", [](Post *t) { t->S->backEnd->refdef.rdflags = RDF_NOWORLDMODEL; }, false, false,
       false},
      {"the scene's no-bloom flag", [](Post *t) { t->S->backEnd->refdef.rdflags = 0x100; }, true, false, true},
      {"a portal view", [](Post *t) { t->S->backEnd->viewParms.isPortal = brtrue; }, true, false, false},
      {"fog switched off", [](Post *t) { t->SetInt("r_noFog", 1); }, false, true, true},
      {"a map without global fog", [](Post *t) { t->world.globalFog = -1; }, false, true, true},
      {"a global fog past the map's fogs", [](Post *t) { t->world.globalFog = 2; }, false, true, true},
      {"no world loaded", [](Post *t) { t->S->tr->world = nullptr; }, false, true, true},
      {"no frame buffers", [](Post *t) { t->S->glConfig2->framebufferObjectAvailable = brfalse; }, true, false,
       true},
      {"no vignette image", [](Post *t) { t->S->tr->vignetteImage = nullptr; }, true, true, false},
      {"no grain image", [](Post *t) { t->S->tr->grainImage = nullptr; }, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    SetInt("r_bloom", 1);
    SetInt("r_cameraPostFX", 1);
    c.setup(this);
    const struct {
      void (*pass)(void);
      bool drawn;
    } passes[] = {{P->globalFog, c.fog}, {P->bloom, c.bloom}, {P->camera, c.camera}};
    for (const auto &p : passes) {
      P->startLog();
      Run(p.pass);
      EXPECT_EQ(P->numDraws() > 0, p.drawn) << Draws();
    }
  }
}

TEST_F(Post, BloomAndCameraEffectsWaitForTheirSettings) {
  Begin();
  Run(P->bloom);
  Run(P->camera);
  EXPECT_EQ(P->numDraws(), 0);
}

// ---- the global fog

TEST_F(Post, FogCopiesTheWindowDepthOnlyWithoutAnOffscreenPath) {
  struct Case {
    const char *what;
    void (*setup)(Post *);
    size_t copies;
  } cases[] = {
      {"forward without HDR", [](Post *) {}, 1},
      {"forward with HDR", [](Post *t) { t->HDR(); }, 0},
      // HDR asked for where it is not in effect: the view is in the window
      {"HDR asked for on the Mesa class", [](Post *t) {
         t->HDR();
         t->Mesa();
       }, 1},
      {"HDR asked for without blits", [](Post *t) {
         t->HDR();
         t->S->glConfig2->framebufferBlitAvailable = brfalse;
       }, 1},
      {"deferred", [](Post *t) { t->Deferred(); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    Run(P->globalFog);
    ASSERT_EQ(P->numDraws(), 1);
    const postDraw_t *d = P->draw(0);
    EXPECT_STREQ(d->program, "fogGlobal");
    EXPECT_EQ(Name(d->textures[0]), "fog");
    EXPECT_EQ(Name(d->textures[1]), "depth");
    const std::vector<std::string> copies = Calls("glCopyTexSubImage2D");
    EXPECT_EQ(copies.size(), c.copies);
    if (!copies.empty()) EXPECT_EQ(copies[0], "glCopyTexSubImage2D(3553, 0, 0, 0, 0, 0, 320, 240)");
  }
}

// Looking along +x from (10, 0, 0): the fog depth of a point is its x
// minus 10, times the density 0.5.
TEST_F(Post, FogDistanceIsTheDepthAlongTheViewTimesTheDensity) {
  Begin();
  viewParms_t *v = &S->backEnd->viewParms;
  memset(&v->world, 0, sizeof(v->world));
  // the eye space of this engine looks down -z: row 2 of the model-view is -forward
  v->world.modelViewMatrix[2] = -1;
  v->world.modelViewMatrix[6] = 0;
  v->world.modelViewMatrix[10] = 0;
  VectorSet(v->orientation.origin, 10, 0, 0);
  VectorSet(v->orientation.axis[0], 1, 0, 0);
  Run(P->globalFog);
  EXPECT_EQ(Uploaded("u_FogDistanceVector"), std::vector<double>({0.5, 0, 0, -5}));
  EXPECT_EQ(Uploaded("u_Color"), std::vector<double>({0.5, 0.25, 0.125, 1}));
  // the log names the fog
  bool marker = false;
  for (int i = 0; i < gl->numRecords(); i++)
    if (!strcmp(gl->record(i)->text, "--- RB_RenderGlobalFog( fogNum = 1, originalBrushNumber = 5 ) ---\n"))
      marker = true;
  EXPECT_TRUE(marker);
}

// ---- the result copies

TEST_F(Post, HDRResultIsToneMappedOnlyWhereHDRIsInEffect) {
  struct Case {
    const char *what;
    void (*setup)(Post *);
    const char *draws;
  } cases[] = {
      {"HDR off", [](Post *) {}, ""},
      {"HDR in effect", [](Post *t) { t->HDR(); }, "toneMapping:lit>window "},
      {"a view without world is copied plain", [](Post *t) {
         t->HDR();
         t->S->backEnd->refdef.rdflags = RDF_NOWORLDMODEL;
       }, "screen:lit>window "},
      // the scene went to the window: a copy would cover it with an image never drawn
      {"HDR asked for on the Mesa class", [](Post *t) {
         t->HDR();
         t->Mesa();
       }, ""},
      {"HDR asked for without blits", [](Post *t) {
         t->HDR();
         t->S->glConfig2->framebufferBlitAvailable = brfalse;
       }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    S->backEnd->hdrKey = 0.25f;
    S->backEnd->hdrAverageLuminance = 0.5f;
    S->backEnd->hdrMaxLuminance = 4;
    Run(P->hdrResult);
    EXPECT_EQ(Draws(), c.draws);
    if (strstr(c.draws, "toneMapping")) {
      EXPECT_EQ(Uploaded("u_HDRKey"), std::vector<double>({0.25}));
      EXPECT_EQ(Uploaded("u_HDRAverageLuminance"), std::vector<double>({0.5}));
      EXPECT_EQ(Uploaded("u_HDRMaxLuminance"), std::vector<double>({4}));
    }
  }
}

TEST_F(Post, DeferredResultShowsTheFirstInspectionAskedFor) {
  struct Case {
    const char *what;
    std::vector<const char *> settings;
    bool hdr;
    const char *draws;
  } cases[] = {
      {"the lit image", {}, false, "screen:lit>window "},
      {"diffuse", {"r_showDeferredDiffuse"}, false, "screen:diffuse>window "},
      {"normal over specular", {"r_showDeferredSpecular", "r_showDeferredNormal"}, false, "screen:normal>window "},
      {"position over light", {"r_showDeferredLight", "r_showDeferredPosition"}, false, "screen:depth>window "},
      {"light", {"r_showDeferredLight"}, false, "screen:light>window "},
      {"diffuse over all", {"r_showDeferredLight", "r_showDeferredNormal", "r_showDeferredDiffuse"}, false,
       "screen:diffuse>window "},
      // tone mapping ignores the inspection settings
      {"HDR", {"r_showDeferredNormal"}, true, "toneMapping:lit>window "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    Deferred();
    for (const char *s : c.settings) SetInt(s, 1);
    if (c.hdr) HDR();
    Run(P->deferredResult);
    EXPECT_EQ(Draws(), c.draws);
  }
}

// ---- camera effects

TEST_F(Post, CameraEffectsCopyTheFrameAndTakeTheVignetteWhenAsked) {
  struct Case {
    int vignette;
    const char *unit2;
  } cases[] = {{1, "vignette"}, {0, "_white"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vignette);
    Begin();
    SetInt("r_cameraPostFX", 1);
    SetInt("r_cameraVignette", c.vignette);
    Run(P->camera);
    ASSERT_EQ(P->numDraws(), 1);
    const postDraw_t *d = P->draw(0);
    EXPECT_STREQ(d->program, "cameraEffects");
    EXPECT_EQ(Name(d->textures[0]), "occlusion");
    EXPECT_EQ(Name(d->textures[1]), "grain");
    EXPECT_EQ(Name(d->textures[2]), c.unit2);
    EXPECT_EQ(Calls("glCopyTexSubImage2D"),
              std::vector<std::string>({"glCopyTexSubImage2D(3553, 0, 0, 0, 0, 0, 320, 240)"}));
    EXPECT_EQ(S->glState->stackIndex, 0);
  }
}

}  // namespace
}  // namespace post_test
