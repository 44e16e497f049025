// The special stage renderers on the recording GL: the uniforms each
// uploads, the compile macros of the bound permutation, the texture units
// and their fall-back images; the fog pass's vectors, eye value, state and
// the rules that skip it; the heat haze's mask pass (only where frame
// buffer blits exist and the fix is asked for), the scene picture on unit
// 1 copied before every forward draw; screen and portal stages drawn from
// positions alone with the stage colour as a constant attribute.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_special.h"
#include "probe_stagerender.h"

namespace special_test {
namespace {

// Runs the special stage renderers one at a time and checks the GL calls they record, the program
// and macros they leave bound, and the renderer's own mirror of GL state. A test walks a table of
// cases. Each case calls Begin for a fresh renderer with known fixture values, changes a few of
// them, calls Draw, and then searches the record log by call name, marker text or uniform
// location. The log, the uniform names by location and the image names by texture number are
// shared by the helpers, so Begin has to come first and indexes into the log hold only until it is
// next cleared.
typedef std::vector<std::string> Strings;

// GL's own numeric values, since the log keeps raw call arguments. T_TEXTURE0 is also the base for
// unit numbers: glActiveTexture(0x84C1) minus 0x84C0 is unit 1.
enum : unsigned {
  T_TEXTURE0 = 0x84C0,
  T_READ_FRAMEBUFFER = 0x8CA8,
  T_DRAW_FRAMEBUFFER = 0x8CA9,
  T_FRAMEBUFFER = 0x8D40,
  T_COLOR_ATTACHMENT0 = 0x8CE0,
  T_DEPTH_BUFFER_BIT = 0x100,
  T_COLOR_BUFFER_BIT = 0x4000,
  T_NEAREST = 0x2600,
};
// The attribute index expected as the first argument of glVertexAttrib4f when a stage colour is
// sent as a constant.
const int kColorAttribute = 6;

// Begin asks for the location of each of these names. An upload to a location that matches none of
// them is reported as "?", so a uniform newly used by a renderer must be added here before an
// expected string can name it.
const char *const kUniformNames[] = {
    "u_ColorMap", "u_NormalMap", "u_ColorTextureMatrix", "u_NormalTextureMatrix", "u_AlphaTest", "u_ViewOrigin",
    "u_Color", "u_ModelMatrix", "u_ModelViewProjectionMatrix", "u_ModelViewMatrix", "u_ModelViewMatrixTranspose",
    "u_ProjectionMatrixTranspose", "u_BoneMatrix", "u_VertexInterpolation", "u_PortalPlane", "u_PortalRange",
    "u_DeformParms", "u_Time", "u_ColorModulate", "u_DeformMagnitude", "u_FogDistanceVector", "u_FogDepthVector",
    "u_FogEyeT"};

// One recorded glUniform call. With the location removed, args[0] of a scalar upload is its value,
// while a matrix upload starts with its count and its transpose flag.
struct Upload {
  std::string name;
  std::vector<double> args;  // after the location
};

// Selects the probe call that Draw makes; it lets one test loop over several renderers.
enum Renderer { SKYBOX, REFLECTION, HEATHAZE, FOG, SCREEN, PORTAL };

// Bench for one renderer at a time, restarted by Begin for each table row so that cached uniforms
// and macros of one row cannot hide a missing upload in the next. The members are public because
// the tables hold plain functions that reach the bench through a Special pointer, and a derived
// test class may not touch protected members through a pointer to its base.
class Special : public ImageBench {
 public:
  const stageRenderProbe_t *S = nullptr;
  const specialProbe_t *X = nullptr;
  // Uniform location to name, rebuilt by Begin because locations belong to the programs of the
  // current start.
  std::map<int, std::string> uniformAt;
  // Texture number to image name. Begin enters the built-in images and Img the ones it makes; a
  // bind of another texture reads as "?" in Units.
  std::map<unsigned, std::string> named;
  // True only between a successful init in Begin and the next End, which is how End knows whether
  // there is a renderer to shut down.
  bool started = false;

  // Storage that the renderer's globals point into while a case runs. It belongs to the bench, so
  // End must clear those pointers before the bench goes away.
  world_t world;
  fog_t fogs[3];
  FBO_t occlusionFBO, deferredFBO, geometricFBO, otherFBO;

  // Left empty in place of the base class's start: tests call Begin themselves, once for each
  // case, often after a SCOPED_TRACE that names the case.
  void SetUp() override {}

  // Ends the previous case, then starts anew with default cvars. The capabilities are set before
  // Start, the recording GL is installed before init makes its calls, and the fixture is filled
  // after reset, which would otherwise come on top of its values. Cases change cvars and state
  // after this call, since it sets its own.
  void Begin() {
    End();
    Fake_CvarResetAll();
    Caps caps;
    caps.c.driverType = GLDRV_OPENGL3;
    caps.c2.vboVertexSkinningAvailable = brtrue;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    R_ProbeSpecial_t fx = (R_ProbeSpecial_t)dlsym(lib, "R_ProbeSpecial");
    ASSERT_TRUE(fn && fx);
    S = fn();
    X = fx();
    gl->install(1);
    SetInt("r_vboDeformVertexes", 1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    uniformAt.clear();
    for (const char *name : kUniformNames) uniformAt[S->location(name)] = name;
    S->reset();
    named.clear();
    // Fall-back images are not made through Img, so they are named here; without this the white
    // cube of a reflection without probes would show as "0:?" and not "0:_whiteCube".
    for (image_t *i : {S->tr->whiteImage, S->tr->blackImage, S->tr->flatImage, S->tr->whiteCubeImage})
      named[i->texnum] = i->name;
    Fixture();
    SetInt("r_logFile", 1);
    // Drops the calls of init and the fixture, so record 0 is the first call after Begin.
    gl->clear();
  }

  // Detaches the bench's world, frame buffers and images from the globals before shutdown, so that
  // shutdown and the next start do not meet them. The flag falls first, which makes a second call,
  // or a call before any start, do nothing.
  void End() {
    if (!started) return;
    started = false;
    trGlobals_t *tr = S->tr;
    tr->world = nullptr;
    tr->occlusionRenderFBO = tr->deferredRenderFBO = tr->geometricRenderFBO = nullptr;
    tr->occlusionRenderFBOImage = tr->deferredRenderFBOImage = tr->currentRenderImage = tr->fogImage = nullptr;
    S->glState->currentFBO = nullptr;
    Output([&] { S->shutdown(); });
    S->reset();
  }

  void TearDown() override {
    // End works through S, which was looked up in lib, so it has to run before the base class
    // takes its bench down.
    End();
    ImageBench::TearDown();
  }

  // Non-zero values everywhere, so that no upload meets an equal cache; a
  // world of two fog volumes past the empty entry 0.
  void Fixture() {
    shaderStage_t *st = S->stage;
    // The depth mask and alpha test bits are there to be dropped: the heat haze state test expects
    // just the two blend bits to survive from this set.
    st->stateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128 | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
    st->bundle[0].image[0] = Img("stageImage", false);
    shaderCommands_t *t = S->tess;
    // Gives 0.25, 0.5, 0.75, 1: four different values, so a swapped channel shows in the constant
    // colour attribute of screen and portal stages.
    for (int i = 0; i < 4; i++) t->svars.color[i] = 0.25f * (float)(i + 1);
    // The three matrices differ from one another: the first runs from 1 to 16, the second from 2
    // to 17, the third from 3 to 18.
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 16; i++) t->svars.texMatrices[k][i] = (float)(k + 1 + i);
    for (int i = 0; i < 16; i++) {
      S->glState->modelViewProjectionMatrix[0][i] = (float)(i + 2);
      S->glState->modelViewMatrix[0][i] = (float)(i + 4);
      S->glState->projectionMatrix[0][i] = (float)(i + 5);
      S->backEnd->orientation.transformMatrix[i] = (float)(i + 3);
      t->boneMatrices[0][i] = 1;
    }
    // Two different eyes on purpose: (1, 2, 3) in entity space and (4, 5, 6) for the view. An
    // upload of u_ViewOrigin thus tells which one the renderer read.
    VectorSet(S->backEnd->orientation.viewOrigin, 1, 2, 3);
    VectorSet(S->backEnd->viewParms.orientation.origin, 4, 5, 6);
    S->backEnd->refdef.floatTime = 2.5f;
    VectorSet(S->backEnd->viewParms.portalPlane.normal, 0, 0, 1);
    S->backEnd->viewParms.portalPlane.dist = 7;
    // Far from the view's eye at (4, 5, 6), so the probe nearest the entity and the probe nearest
    // the eye cannot be the same one.
    VectorSet(S->entity->e.origin, 100, 0, 0);
    S->material->portalRange = 256;
    S->material->sort = SS_OPAQUE;
    S->material->fogPass = FP_LE;

    trGlobals_t *tr = S->tr;
    tr->fogImage = Img("_fog", false);
    tr->currentRenderImage = Img("_currentRender", false);
    // This size comes back as the last two arguments of the copy of the scene picture, 1024 by
    // 512.
    tr->currentRenderImage->uploadWidth = 1024;
    tr->currentRenderImage->uploadHeight = 512;
    tr->occlusionRenderFBOImage = Img("_occlusionFBORender", false);
    tr->deferredRenderFBOImage = Img("_deferredRender", false);
    // Each frame buffer has its own number, by which the expected binds know it. The geometric one
    // is also smaller, 640 by 360, so the source rectangle of a blit shows whether its size was
    // taken from the buffer being read.
    Probe_MakeFBO(&occlusionFBO, "_occlusionRender", 31, 1280, 720);
    Probe_MakeFBO(&deferredFBO, "_deferredRender", 32, 1280, 720);
    Probe_MakeFBO(&geometricFBO, "_geometricRender", 33, 640, 360);
    Probe_MakeFBO(&otherFBO, "_other", 34, 64, 64);
    tr->occlusionRenderFBO = &occlusionFBO;
    tr->deferredRenderFBO = &deferredFBO;
    // Null by default; the deferred mask case puts geometricFBO here itself.
    tr->geometricRenderFBO = nullptr;

    memset(&world, 0, sizeof(world));
    memset(fogs, 0, sizeof(fogs));
    // Entry 0 stays zeroed and the two volumes take entries 1 and 2, which makes numFogs 3 and 2
    // the highest valid fog number.
    for (int i = 1; i < 3; i++) {
      fogs[i].originalBrushNumber = 4;
      const vec4_t color = {0.5f, 0.25f, 0.125f, 1};
      memcpy(fogs[i].color, color, sizeof(color));
      fogs[i].tcScale = 0.5f;
    }
    world.fogs = fogs;
    world.numFogs = 3;
    tr->world = &world;
    // Selects fogs[1], the entry that the fog tests modify.
    t->fogNum = 1;
  }

  // Makes an image and enters its texture number in named, so that Units can report the bind by
  // name.
  image_t *Img(const char *name, bool cube) {
    image_t *image = S->image(name, cube);
    named[image->texnum] = name;
    return image;
  }

  // Runs one renderer, on stage 0 where it takes a stage; the fog pass takes none. Output catches
  // the printed text, and a "DROP" in it fails the case, so an error raised by the renderer is not
  // mistaken for a draw that was merely skipped.
  void Draw(Renderer r) {
    const std::string out = Output([&] {
      switch (r) {
        case SKYBOX: X->skybox(0); break;
        case REFLECTION: X->reflection(0); break;
        case HEATHAZE: X->heatHaze(0); break;
        case FOG: X->fog(); break;
        case SCREEN: X->screen(0); break;
        case PORTAL: X->portal(0); break;
      }
    });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
  }

  // Collects the uniform calls among records from up to, but not including, to; a negative to
  // means the end of the log. Calls are recognised by the prefix "glUniform", which covers the
  // scalar, vector and matrix forms alike.
  std::vector<Upload> Uploads(int from = 0, int to = -1) {
    std::vector<Upload> out;
    if (to < 0) to = gl->numRecords();
    for (int i = from; i < to; i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (strncmp(r->name, "glUniform", 9) || r->numArgs < 1) continue;
      auto it = uniformAt.find((int)r->args[0]);
      Upload u;
      u.name = it == uniformAt.end() ? "?" : it->second;
      for (int a = 1; a < r->numArgs; a++) u.args.push_back(r->args[a]);
      out.push_back(u);
    }
    return out;
  }
  // Names in call order, each followed by a space, which is why the expected strings end in one.
  // Comparing the whole string catches a missing, an extra and a reordered upload.
  std::string UploadNames(int from = 0, int to = -1) {
    std::string out;
    for (const Upload &u : Uploads(from, to)) out += u.name + " ";
    return out;
  }
  // The first upload of that name in the whole log. An empty result means no call was made, which
  // also happens when the value equals the one already cached.
  std::optional<Upload> Find(const char *name) {
    for (const Upload &u : Uploads())
      if (u.name == name) return u;
    return std::nullopt;
  }
  // The first record of that name at or after from, or -1. Passing an earlier result as from is
  // how tests assert that one call follows another.
  int Index(const char *name, int from = 0) {
    for (int i = from; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, name)) return i;
    return -1;
  }
  // Matches the whole marker text, including its closing newline, and gives -1 when the marker was
  // not logged.
  int MarkerIndex(const char *text) {
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY") && !strcmp(gl->record(i)->text, text)) return i;
    return -1;
  }

  // the image bound on each unit from record from on ("?" for a texture
  // not made here)
  std::map<int, std::string> Units(int from = 0) {
    std::map<int, std::string> out;
    int unit = 0;  // the bench starts on unit 0
    // Replays only the unit switches before from. If record 3 selects unit 1 and from is 5, a bind
    // at record 6 still belongs to unit 1.
    for (int i = 0; i < from; i++)
      if (!strcmp(gl->record(i)->name, "glActiveTexture")) unit = (int)gl->record(i)->args[0] - (int)T_TEXTURE0;
    for (int i = from; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (!strcmp(r->name, "glActiveTexture")) unit = (int)r->args[0] - (int)T_TEXTURE0;
      if (!strcmp(r->name, "glBindTexture")) {
        // Argument 0 is the target and argument 1 the texture. A later bind on the same unit
        // replaces the earlier one, so the result is what each unit holds at the end of the log.
        const unsigned tex = (unsigned)r->args[1];
        out[unit] = named.count(tex) ? named[tex] : "?";
      }
    }
    return out;
  }
  // The map is ordered by unit, so the text does not depend on the order of the binds: unit 1
  // bound before unit 0 still gives "0:stageImage 1:_currentRender ".
  static std::string Join(const std::map<int, std::string> &m) {
    std::string out;
    for (const auto &kv : m) out += std::to_string(kv.first) + ":" + kv.second + " ";
    return out;
  }

  void Deform(deform_t kind) {
    S->material->numDeforms = 1;
    S->material->deforms[0].deformation = kind;
  }
  // Puts an image in bundle 1 of the stage, where the reflection renderer looks for its normal
  // map.
  void NormalMap() {
    S->stage->bundle[1].numImages = 1;
    S->stage->bundle[1].image[0] = Img("normal", false);
  }
  void Portal() { S->backEnd->viewParms.isPortal = brtrue; }
  void Skinned() { S->tess->vboVertexSkinning = brtrue; }
  // Halfway between two frames; a non-zero interpolation is what the animated cases rely on to get
  // USE_VERTEX_ANIMATION and u_VertexInterpolation.
  void Animated() { S->glState->vertexAttribsInterpolation = 0.5f; }
  // the class of a desktop driver with frame buffer blits
  void BlitDriver() {
    // Sets the colour attachments to 1, so a deferred case must call this first and raise the
    // limit to 4 afterwards.
    S->glConfig->driverType = GLDRV_ICD;
    S->glConfig2->framebufferBlitAvailable = brtrue;
    S->glConfig2->framebufferObjectAvailable = brtrue;
    S->glConfig2->maxColorAttachments = 1;
  }
};

// ---- uploads, macros and units per renderer

TEST_F(Special, EachRendererUploadsWhatItsMacrosReadAndBindsItsUnits) {
  // Each row prepares the bench through setup and then states the full outcome: program, uniforms
  // in order, macros and units. The setup is a plain function pointer, so its lambda can capture
  // nothing and gets the bench as its argument.
  struct Case {
    const char *what;
    Renderer renderer;
    void (*setup)(Special *);
    const char *program, *uniforms, *macros, *units;
  } cases[] = {
      {"sky box", SKYBOX, [](Special *) {}, "skybox", "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix ", "",
       "0:stageImage "},
      // the sky box program clips at portals but neither skins nor deforms
      {"sky box in a portal view, skinned, deformed", SKYBOX,
       [](Special *t) {
         t->Portal();
         t->Skinned();
         t->Deform(DEFORM_WAVE);
       },
       "skybox", "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_PortalPlane ", "USE_PORTAL_CLIPPING ",
       "0:stageImage "},
      {"reflection without probes", REFLECTION, [](Special *) {}, "reflection",
       "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix ", "", "0:_whiteCube "},
      {"reflection in a portal view, skinned, deformed, normal-mapped", REFLECTION,
       [](Special *t) {
         t->Portal();
         t->Skinned();
         t->Deform(DEFORM_BULGE);
         t->NormalMap();
       },
       "reflection",
       "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix u_DeformParms u_Time u_PortalPlane "
       "u_NormalTextureMatrix ",
       "USE_PORTAL_CLIPPING USE_VERTEX_SKINNING USE_DEFORM_VERTEXES USE_NORMAL_MAPPING ",
       "0:_whiteCube 1:normal "},
      {"reflection, animated, normal map but normal mapping off", REFLECTION,
       [](Special *t) {
         // The stage keeps its normal map here, yet the cvar wins: no USE_NORMAL_MAPPING, no
         // normal texture matrix and nothing bound on unit 1.
         t->Animated();
         t->NormalMap();
         t->SetInt("r_normalMapping", 0);
       },
       "reflection", "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_VertexInterpolation ",
       "USE_VERTEX_ANIMATION ", "0:_whiteCube "},
      {"heat haze, forward", HEATHAZE, [](Special *) {}, "heatHaze",
       "u_DeformMagnitude u_ModelViewMatrixTranspose u_ProjectionMatrixTranspose u_ModelViewProjectionMatrix "
       "u_NormalTextureMatrix ",
       "", "0:stageImage 1:_currentRender "},
      {"heat haze in a portal view, skinned, deformed", HEATHAZE,
       [](Special *t) {
         t->Portal();
         t->Skinned();
         t->Deform(DEFORM_MOVE);
       },
       "heatHaze",
       "u_DeformMagnitude u_ModelViewMatrixTranspose u_ProjectionMatrixTranspose u_ModelViewProjectionMatrix "
       "u_BoneMatrix u_DeformParms u_Time u_PortalPlane u_NormalTextureMatrix ",
       "USE_PORTAL_CLIPPING USE_VERTEX_SKINNING USE_DEFORM_VERTEXES ", "0:stageImage 1:_currentRender "},
      {"heat haze, animated", HEATHAZE, [](Special *t) { t->Animated(); }, "heatHaze",
       "u_DeformMagnitude u_ModelViewMatrixTranspose u_ProjectionMatrixTranspose u_ModelViewProjectionMatrix "
       "u_VertexInterpolation u_NormalTextureMatrix ",
       "USE_VERTEX_ANIMATION ", "0:stageImage 1:_currentRender "},
      {"fog", FOG, [](Special *) {}, "fogBrenth3",
       "u_FogDistanceVector u_FogDepthVector u_FogEyeT u_Color u_ModelMatrix u_ModelViewProjectionMatrix ", "",
       "0:_fog "},
      {"fog in a portal view, skinned, deformed", FOG,
       [](Special *t) {
         t->Portal();
         t->Skinned();
         t->Deform(DEFORM_WAVE);
       },
       "fogBrenth3",
       "u_FogDistanceVector u_FogDepthVector u_FogEyeT u_Color u_ModelMatrix u_ModelViewProjectionMatrix "
       "u_BoneMatrix u_DeformParms u_Time u_PortalPlane ",
       "USE_PORTAL_CLIPPING USE_VERTEX_SKINNING USE_DEFORM_VERTEXES ", "0:_fog "},
      {"screen", SCREEN, [](Special *) {}, "screen", "u_ModelViewProjectionMatrix ", "", "0:stageImage "},
      {"portal", PORTAL, [](Special *) {}, "portal",
       "u_PortalRange u_ModelViewMatrix u_ModelViewProjectionMatrix ", "", "0:stageImage "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    // Setup may itself make GL calls, for instance when NormalMap creates an image; clearing again
    // leaves only the calls of Draw to be compared.
    gl->clear();
    Draw(c.renderer);
    EXPECT_STREQ(X->boundProgram(), c.program);
    EXPECT_EQ(UploadNames(), c.uniforms);
    EXPECT_STREQ(X->macros(c.program), c.macros);
    EXPECT_EQ(Join(Units()), c.units);
  }
}

// the eye of the view, not the eye in entity space (1, 2, 3)
TEST_F(Special, SkyBoxAndReflectionSeeFromTheViewOrigin) {
  for (Renderer r : {SKYBOX, REFLECTION}) {
    SCOPED_TRACE(r);
    Begin();
    Draw(r);
    const std::optional<Upload> eye = Find("u_ViewOrigin");
    ASSERT_TRUE(eye);
    EXPECT_EQ(eye->args, std::vector<double>({4, 5, 6}));
  }
}

TEST_F(Special, DeformsAreLeftToTheProcessorWhenItAlreadyAppliedThem) {
  struct Case {
    bool gpu;  // programs may deform
    const char *macros;
  } cases[] = {{true, "USE_DEFORM_VERTEXES "}, {false, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gpu);
    Begin();
    // Has to follow Begin, which turns the cvar on. With it off the material still has its deform,
    // but no program may get the macro, or the vertexes would be deformed twice.
    SetInt("r_vboDeformVertexes", c.gpu ? 1 : 0);
    Deform(DEFORM_WAVE);
    for (Renderer r : {REFLECTION, HEATHAZE, FOG}) {
      Draw(r);
      const char *program = r == REFLECTION ? "reflection" : r == HEATHAZE ? "heatHaze" : "fogBrenth3";
      EXPECT_STREQ(X->macros(program), c.macros) << program;
    }
  }
}

TEST_F(Special, ReflectionTakesTheProbeNearestTheEntityOrTheEye) {
  struct Case {
    const char *what;
    bool entity;
    const char *unit0;
  } cases[] = {{"an entity", true, "nearEntity"}, {"a world surface", false, "nearEye"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    SetInt("r_reflectionMapping", 1);
    // Each probe lies one unit from its own target: (101, 0, 0) from the entity at (100, 0, 0),
    // and (4, 5, 7) from the eye at (4, 5, 6). The other probe is more than 90 units away in both
    // cases.
    const vec3_t nearEntity = {101, 0, 0}, nearEye = {4, 5, 7};
    S->addProbe(nearEntity, Img("nearEntity", true));
    S->addProbe(nearEye, Img("nearEye", true));
    // Without this the draw has no entity of its own to measure from, and the eye of the view
    // decides.
    if (c.entity) S->backEnd->currentEntity = S->entity;
    gl->clear();
    Draw(REFLECTION);
    EXPECT_EQ(Units()[0], c.unit0);
  }
}

// ---- the fog pass

TEST_F(Special, FogIsDrawnOnlyWhereItsRulesAllow) {
  // The fixture satisfies the rules, and each row changes what it names. A volume without a brush
  // is drawn only over a surface sorted above opaque, while one with a brush also covers opaque
  // surfaces and those sorted SS_PORTAL. The world has 3 entries, numbered 0 to 2, so 3 is the
  // first number out of range.
  struct Case {
    const char *what;
    void (*setup)(Special *);
    bool drawn;
  } cases[] = {
      {"a brush volume over an opaque surface", [](Special *) {}, true},
      {"a volume without a brush over an opaque surface",
       [](Special *t) { t->fogs[1].originalBrushNumber = -1; }, false},
      {"a volume without a brush over a surface above the opaque",
       [](Special *t) {
         t->fogs[1].originalBrushNumber = -1;
         t->S->material->sort = SS_OPAQUE + 1;
       },
       true},
      {"a brush volume over a sky-sorted surface", [](Special *t) { t->S->material->sort = SS_PORTAL; }, true},
      {"fog switched off", [](Special *t) { t->SetInt("r_grellFog", 0); }, false},
      {"a scene without world", [](Special *t) { t->S->backEnd->refdef.rdflags = RDF_NOWORLDMODEL; }, false},
      {"the scene's no-fog flag", [](Special *t) { t->S->tr->refdef.rdflags = 0x40; }, false},
      {"a material without fog", [](Special *t) { t->S->material->noFog = brtrue; }, false},
      {"no world loaded", [](Special *t) { t->S->tr->world = nullptr; }, false},
      {"a fog number past the world's volumes", [](Special *t) { t->S->tess->fogNum = 3; }, false},
      {"a negative fog number", [](Special *t) { t->S->tess->fogNum = -2; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    gl->clear();
    Draw(FOG);
    // A drawn pass has to show in three places, the upload, the bind on unit 0 and the marker, and
    // a skipped one in none. Two marker texts are accepted because one of the drawn rows has brush
    // number -1.
    EXPECT_EQ(Find("u_FogDistanceVector").has_value(), c.drawn);
    EXPECT_EQ(Units().count(0) == 1, c.drawn);
    EXPECT_EQ(MarkerIndex("--- Render_fog( fogNum = 1, originalBrushNumber = 4 ) ---\n") >= 0 ||
                  MarkerIndex("--- Render_fog( fogNum = 1, originalBrushNumber = -1 ) ---\n") >= 0,
              c.drawn);
  }
}

TEST_F(Special, FogVectorsFollowTheVolumeTheEntityAndTheEye) {
  // The depth vector is the plane in entity space: its normal against each entity axis, then the
  // normal against the entity origin minus the plane distance. For z = 10 that gives (0, 1, 0) and
  // 2 - 10 = -8. The eye value is the eye measured with it: (0, 20, 0) gives 20 - 8 = 12. Only a
  // negative value sets EYE_OUTSIDE; zero does not. Without a surface the vector is (0, 0, 0, 1)
  // and the eye value 1.
  struct Case {
    const char *what;
    bool surface;
    float plane[4];
    vec3_t viewOrigin;  // the eye in entity space
    std::vector<double> depth;
    double eyeT;
    const char *macros;
  } cases[] = {
      {"no surface plane", false, {0, 0, 1, 10}, {1, 2, 3}, {0, 0, 0, 1}, 1, ""},
      // plane z = 10 seen through the entity's axes; entity origin (8, 0, 2)
      {"eye below the surface", true, {0, 0, 1, 10}, {0, 0, 3}, {0, 1, 0, -8}, -8, "EYE_OUTSIDE "},
      {"eye above the surface", true, {0, 0, 1, 10}, {0, 20, 0}, {0, 1, 0, -8}, 12, ""},
      {"eye on the surface", true, {0, 0, 1, 10}, {0, 8, 0}, {0, 1, 0, -8}, 0, ""},
      {"slanted plane", true, {0.6f, 0, 0.8f, 2}, {1, 1, 1}, {0.6, 0.8, 0, 4.4}, 5.8, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    orientationr_t *o = &S->backEnd->orientation;
    // the entity's x axis is the world's x, its y the world's z, its z the
    // world's -y
    VectorSet(o->axis[0], 1, 0, 0);
    // The turned axes make the entity's y the world's height. A plane left in world space would
    // give (0, 0, 1) for the depth vector instead of the expected (0, 1, 0).
    VectorSet(o->axis[1], 0, 0, 1);
    VectorSet(o->axis[2], 0, -1, 0);
    VectorSet(o->origin, 8, 0, 2);
    VectorCopy(c.viewOrigin, o->viewOrigin);
    // Entries count up from 1, so elements 2, 6 and 10 are 3, 7 and 11; negated and scaled by the
    // volume's 0.5 they become -1.5, -3.5 and -5.5.
    for (int i = 0; i < 16; i++) o->modelViewMatrix[i] = (float)(i + 1);
    viewParms_t *v = &S->backEnd->viewParms;
    // The eye stands at x = 2 and looks along x, so the entity at x = 8 is 6 ahead. Scaled by 0.5
    // this is the 3 in the fourth component.
    VectorSet(v->orientation.origin, 2, 0, 0);
    VectorSet(v->orientation.axis[0], 1, 0, 0);
    fogs[1].hasSurface = c.surface ? brtrue : brfalse;
    memcpy(fogs[1].surface, c.plane, sizeof(c.plane));
    fogs[1].tcScale = 0.5f;
    Draw(FOG);
    const std::optional<Upload> dist = Find("u_FogDistanceVector"), depth = Find("u_FogDepthVector"),
                                eye = Find("u_FogEyeT"), color = Find("u_Color");
    ASSERT_TRUE(dist && depth && color);
    // -mv[2], -mv[6], -mv[10] scaled, then the entity's distance ahead of
    // the eye (6) scaled plus the bias
    const double want[] = {-1.5, -3.5, -5.5, 3 + 1.0 / 512};
    ASSERT_EQ(dist->args.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(dist->args[i], want[i], 1e-5) << i;
    ASSERT_EQ(depth->args.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(depth->args[i], c.depth[i], 1e-5) << i;
    // a zero equals a fresh cache and is not sent
    ASSERT_TRUE(eye || c.eyeT == 0);
    if (eye) {
      ASSERT_EQ(eye->args.size(), 1u);
      EXPECT_NEAR(eye->args[0], c.eyeT, 1e-5);
    }
    EXPECT_EQ(color->args, std::vector<double>({0.5, 0.25, 0.125, 1}));
    EXPECT_STREQ(X->macros("fogBrenth3"), c.macros);
  }
}

TEST_F(Special, FogBlendsWithoutDepthWritesAndTestsEqualOnlyWhenAsked) {
  // The two expected states differ only by 0x200000, the part that FP_EQUAL adds; the rest is the
  // same for both passes although the stage asks for depth writes.
  struct Case {
    fogPass_t pass;
    uint32_t state;
  } cases[] = {{FP_EQUAL, 0x204010}, {FP_LE, 0x4010}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pass);
    Begin();
    S->material->fogPass = c.pass;
    Draw(FOG);
    EXPECT_EQ(S->glState->glStateBits, c.state);
  }
}

// ---- heat haze

TEST_F(Special, HeatHazeMasksOnlyWithBlitsOutsideMesaAndWhenAsked) {
  // The first row meets the conditions for the mask and each later row takes one away, so a row
  // that fails points at the check that was lost.
  struct Case {
    const char *what;
    int fix;
    int driver;
    bool blit, occlusionTarget;
    bool masked;
  } cases[] = {
      {"desktop driver with blits, fix on", 1, GLDRV_ICD, true, true, true},
      {"fix off", 0, GLDRV_ICD, true, true, false},
      {"no frame buffer blit", 1, GLDRV_ICD, false, true, false},
      {"Mesa class", 1, GLDRV_MESA, true, true, false},
      {"no mask frame buffer made", 1, GLDRV_ICD, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    SetInt("r_heatHazeFix", c.fix);
    S->glConfig->driverType = (glDriverType_t)c.driver;
    S->glConfig2->framebufferBlitAvailable = c.blit ? brtrue : brfalse;
    if (!c.occlusionTarget) S->tr->occlusionRenderFBO = nullptr;
    Draw(HEATHAZE);
    EXPECT_EQ(MarkerIndex("--- HEATHAZE FIX BEGIN ---\n") >= 0, c.masked);
    EXPECT_EQ(MarkerIndex("--- HEATHAZE FIX END ---\n") >= 0, c.masked);
    EXPECT_EQ(gl->count("glBlitFramebuffer"), c.masked ? 1 : 0);
    // With a mask the first glUseProgram belongs to the mask pass, so the search starts again one
    // record later to find the haze program. Only binds from there on count, which keeps the mask
    // pass's own textures out of the map.
    std::map<int, std::string> units = Units(Index("glUseProgram", c.masked ? Index("glUseProgram") + 1 : 0));
    EXPECT_EQ(units.count(2), c.masked ? 1u : 0u);
    if (c.masked) {
      EXPECT_EQ(units[2], "_occlusionFBORender");
    }
    EXPECT_STREQ(X->boundProgram(), "heatHaze");
  }
}

TEST_F(Special, HeatHazeMaskPaintsRedIntoItsTargetAndRebindsTheFrameBufferItFound) {
  // The blit row lists the source rectangle, the target rectangle, the buffer mask and the filter.
  // Depth comes from the window (0), from frame buffer 32 or from 33, the last stretched from 640
  // by 360 to 1280 by 720. The filter is nearest because GL accepts no other for depth.
  struct Case {
    const char *what;
    bool deferred, hdr, previousOther;
    unsigned readFrameBuffer;
    std::vector<double> blit;
  } cases[] = {
      {"window", false, false, false, 0, {0, 0, 1280, 720, 0, 0, 1280, 720, T_DEPTH_BUFFER_BIT, T_NEAREST}},
      {"HDR", false, true, true, 32, {0, 0, 1280, 720, 0, 0, 1280, 720, T_DEPTH_BUFFER_BIT, T_NEAREST}},
      {"deferred", true, false, true, 33, {0, 0, 640, 360, 0, 0, 1280, 720, T_DEPTH_BUFFER_BIT, T_NEAREST}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    BlitDriver();
    SetInt("r_heatHazeFix", 1);
    if (c.deferred) {
      SetInt("r_deferredShading", 1);
      S->glConfig2->maxColorAttachments = 4;
      S->glConfig2->drawBuffersAvailable = brtrue;
      S->glConfig2->maxDrawBuffers = 4;
      S->tr->geometricRenderFBO = &geometricFBO;
      S->tr->deferredRenderFBO = nullptr;  // the deferred path makes none
    }
    if (c.hdr) {
      SetInt("r_hdrRendering", 1);
      S->glConfig2->textureFloatAvailable = brtrue;
    }
    // Written straight into the renderer's mirror, without a GL call. It stands for the frame
    // buffer in use before the haze, which the mask pass must put back; null means the window.
    S->glState->currentFBO = c.previousOther ? &otherFBO : nullptr;
    // a lightmap-coordinate stage drawn before leaves its macro set
    S->stage->tcGen_Lightmap = brtrue;
    // Both flags are on for one generic draw and off again before the haze, so the mask pass has
    // to clear their macros itself to end up with USE_PORTAL_CLIPPING alone.
    S->stage->tcGen_Environment = brtrue;
    Output([&] { S->generic(0); });
    S->stage->tcGen_Lightmap = brfalse;
    S->stage->tcGen_Environment = brfalse;
    Portal();
    gl->clear();
    Draw(HEATHAZE);

    const int begin = MarkerIndex("--- HEATHAZE FIX BEGIN ---\n"), end = MarkerIndex("--- HEATHAZE FIX END ---\n");
    ASSERT_GE(begin, 0);
    ASSERT_GT(end, begin);
    const int blit = Index("glBlitFramebuffer");
    ASSERT_GT(blit, begin);
    // The two records just before the blit must be its read and draw binds, in this order. The
    // draw side is 31, the occlusion frame buffer.
    EXPECT_EQ(std::string(gl->describe(blit - 2)),
              "glBindFramebuffer(" + std::to_string(T_READ_FRAMEBUFFER) + ", " + std::to_string(c.readFrameBuffer) +
                  ")");
    EXPECT_EQ(std::string(gl->describe(blit - 1)),
              "glBindFramebuffer(" + std::to_string(T_DRAW_FRAMEBUFFER) + ", 31)");
    const probeGLRecord_t *b = gl->record(blit);
    EXPECT_EQ(std::vector<double>(b->args, b->args + b->numArgs), c.blit);
    // the mask target bound, its image attached, its colour cleared
    const int bind = Index("glBindFramebuffer", blit);
    ASSERT_GT(bind, 0);
    EXPECT_EQ(std::string(gl->describe(bind)), "glBindFramebuffer(" + std::to_string(T_FRAMEBUFFER) + ", 31)");
    const int attach = Index("glFramebufferTexture2D", bind);
    ASSERT_GT(attach, 0);
    const probeGLRecord_t *a = gl->record(attach);
    EXPECT_EQ(a->args[1], T_COLOR_ATTACHMENT0);
    EXPECT_EQ(a->args[2], T_TEXTURE_2D);
    EXPECT_EQ((unsigned)a->args[3], S->tr->occlusionRenderFBOImage->texnum);
    // Searched from the attachment onwards: clearing before the image is attached would leave the
    // red of an earlier mask in it.
    const int clear = Index("glClear", attach);
    ASSERT_GT(clear, 0);
    EXPECT_EQ(gl->record(clear)->args[0], T_COLOR_BUFFER_BIT);

    // the mask: red through the generic program, no alpha test, no
    // generated coordinates, white on unit 0
    const int use = Index("glUseProgram", begin);
    ASSERT_GT(use, clear);
    // (the constant colour-modulate vector equals a fresh cache)
    EXPECT_EQ(UploadNames(use, end), "u_Color u_ModelMatrix u_ModelViewProjectionMatrix u_PortalPlane ");
    std::optional<Upload> red;
    // Keeps the last match, since the colour in force at the draw is the final one uploaded.
    for (const Upload &u : Uploads(use, end))
      if (u.name == "u_Color") red = u;
    ASSERT_TRUE(red);
    EXPECT_EQ(red->args, std::vector<double>({1, 0, 0, 1}));
    EXPECT_STREQ(S->macros("generic"), "USE_PORTAL_CLIPPING ");
    int whiteAt = -1;
    for (int i = use; i < end; i++)
      if (!strcmp(gl->record(i)->name, "glBindTexture") &&
          (unsigned)gl->record(i)->args[1] == S->tr->whiteImage->texnum)
        whiteAt = i;
    EXPECT_GT(whiteAt, use);

    // the frame buffer found bound is bound again before the end marker
    EXPECT_EQ(S->glState->currentFBO, c.previousOther ? &otherFBO : nullptr);
    int rebind = -1;
    // Takes the last bind between the clear and the end marker, so other binds in between do not
    // matter.
    for (int i = clear; i < end; i++)
      if (!strcmp(gl->record(i)->name, "glBindFramebuffer")) rebind = i;
    ASSERT_GT(rebind, clear);
    EXPECT_EQ(gl->record(rebind)->args[1], c.previousOther ? 34 : 0);
  }
}

TEST_F(Special, HeatHazeStateDropsDepthWritesAndAlphaTestKeepingTheBlend) {
  // From the fixture's bits the depth write and the alpha test must go and the blend must stay.
  // The masked row adds an equal depth test to the stage and expects it to be kept.
  struct Case {
    bool masked;
    uint32_t hazeState;
  } cases[] = {
      {false, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE},
      {true, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.masked);
    Begin();
    if (c.masked) {
      BlitDriver();
      SetInt("r_heatHazeFix", 1);
      S->stage->stateBits |= GLS_DEPTHFUNC_EQUAL;
    }
    Draw(HEATHAZE);
    EXPECT_EQ(S->glState->glStateBits, c.hazeState);
    if (c.masked) {
      // the mask pass never blends (the mirror shows only the last state)
      const int end = MarkerIndex("--- HEATHAZE FIX END ---\n");
      int blendOn = -1;
      // 0x0BE2 is GL_BLEND. The search stops at the end marker because the haze itself does blend
      // afterwards.
      for (int i = 0; i < end; i++)
        if (!strcmp(gl->record(i)->name, "glEnable") && gl->record(i)->args[0] == 0x0BE2) blendOn = i;
      EXPECT_EQ(blendOn, -1);
    }
  }
}

TEST_F(Special, HeatHazeReadsTheScenePictureCopiedBeforeEveryForwardDraw) {
  // Plain forward drawing copies the screen into _currentRender, once for each draw, so a second
  // haze sees the first. The HDR and deferred paths read the _deferredRender image directly and
  // copy nothing.
  struct Case {
    const char *what;
    bool deferred, hdr;
    const char *unit1;
    int copies;  // over two draws
  } cases[] = {
      {"forward", false, false, "_currentRender", 2},
      {"forward HDR", false, true, "_deferredRender", 0},
      {"deferred", true, false, "_deferredRender", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    BlitDriver();
    if (c.deferred) {
      SetInt("r_deferredShading", 1);
      S->glConfig2->maxColorAttachments = 4;
      S->glConfig2->drawBuffersAvailable = brtrue;
      S->glConfig2->maxDrawBuffers = 4;
    }
    if (c.hdr) {
      SetInt("r_hdrRendering", 1);
      S->glConfig2->textureFloatAvailable = brtrue;
    }
    Draw(HEATHAZE);
    // The index at which the second draw's records will begin; it separates the copies of the two
    // draws.
    const int second = gl->numRecords();
    Draw(HEATHAZE);
    EXPECT_EQ(gl->count("glCopyTexSubImage2D"), c.copies);
    EXPECT_EQ(Units()[1], c.unit1);
    // each copy lands in the picture: unit 1 active, the picture bound
    for (int from : {0, second}) {
      const int copy = Index("glCopyTexSubImage2D", from);
      if (!c.copies) break;
      ASSERT_GE(copy, from);
      if (from == 0) EXPECT_LT(copy, second);
      const probeGLRecord_t *r = gl->record(copy);
      // Target, level, offset in the texture, corner on the screen, then the size, which is the
      // upload size the fixture gave the picture.
      EXPECT_EQ(std::vector<double>(r->args, r->args + r->numArgs),
                std::vector<double>({T_TEXTURE_2D, 0, 0, 0, 0, 0, 1024, 512}));
      EXPECT_EQ(S->glState->currenttextures[1], (int)S->tr->currentRenderImage->texnum);
    }
  }
}

TEST_F(Special, HeatHazeMagnitudeComesFromTheStageOrDefaultsToOne) {
  struct Case {
    bool expression;
    double magnitude;
  } cases[] = {{false, 1.0}, {true, 0.75}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    Begin();
    if (c.expression) {
      // An active expression with a single number evaluates to that number, 0.75. Left inactive,
      // the renderer falls back to a magnitude of 1.
      expression_t *e = &S->stage->deformMagnitudeExp;
      e->active = brtrue;
      e->numOps = 1;
      e->ops[0].type = OP_NUM;
      e->ops[0].value = 0.75f;
    }
    Draw(HEATHAZE);
    const std::optional<Upload> m = Find("u_DeformMagnitude");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->args, std::vector<double>({c.magnitude}));
    // both matrices go up transposed
    for (const char *name : {"u_ModelViewMatrixTranspose", "u_ProjectionMatrixTranspose"}) {
      const std::optional<Upload> u = Find(name);
      ASSERT_TRUE(u) << name;
      // After the location a matrix upload carries its count and then its transpose flag, so index
      // 1 is the flag; the size check guards that access.
      ASSERT_GE(u->args.size(), 2u);
      EXPECT_EQ(u->args[1], 1) << name;
    }
  }
}

// ---- screen and portal stages

TEST_F(Special, ScreenAndPortalDrawFromPositionsWithTheStageColour) {
  for (Renderer r : {SCREEN, PORTAL}) {
    SCOPED_TRACE(r == SCREEN ? "screen" : "portal");
    Begin();
    // Marks four attributes as enabled in the mirror. Going down to position alone then takes
    // exactly three disables and no enable.
    S->glState->vertexAttribsState = ATTR_POSITION | ATTR_TEXCOORD | ATTR_NORMAL | ATTR_COLOR;
    Draw(r);
    EXPECT_EQ(S->glState->vertexAttribsState, (uint32_t)ATTR_POSITION);
    EXPECT_EQ(gl->count("glEnableVertexAttribArray"), 0);  // position was on already
    EXPECT_EQ(gl->count("glDisableVertexAttribArray"), 3);
    // With the colour array off, the stage colour must reach the shader as a constant attribute;
    // the four values are those the fixture put in svars.color.
    const int c = Index("glVertexAttrib4f");
    ASSERT_GE(c, 0);
    EXPECT_EQ(std::string(gl->describe(c)),
              "glVertexAttrib4f(" + std::to_string(kColorAttribute) + ", 0.25, 0.5, 0.75, 1)");
    EXPECT_EQ(MarkerIndex(r == SCREEN ? "--- Render_screen ---\n" : "--- Render_portal ---\n") >= 0, true);
    if (r == PORTAL) {
      // Only the portal stage has a range; 256 is the fixture's portalRange, passed on unchanged.
      const std::optional<Upload> range = Find("u_PortalRange");
      ASSERT_TRUE(range);
      EXPECT_EQ(range->args, std::vector<double>({256}));
    }
  }
}

}  // namespace
}  // namespace special_test
