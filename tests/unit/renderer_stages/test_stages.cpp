// The stage iterators and the stage colour, on the recording GL with log
// markers: every colour and alpha generator with its light, entity and
// identity-light cases, animated and video bundles, stencil faces, when a
// batch is uploaded, the stage walk (conditions, the end of the list, the
// lightmap view, fog), the lit choice, the G-buffer targets, the lighting
// iterator's blend and light types, and polygon offset per iterator. The
// stage renderers are seen through their log markers.
#include <math.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_buffers.h"
#include "probe_deferred.h"
#include "probe_glstate.h"
#include "probe_stages.h"

namespace stages_test {
namespace {

// The recorder prints GL enums in decimal, so the expected strings below hold these values in
// decimal: 0x0B90 is 2960, 0x8037 is 32823, 0x0404 and 0x0405 are 1028 and 1029. A call is matched
// by its whole text, so a new expectation needs the decimal form too.
enum : unsigned {
  T_FRONT = 0x0404,
  T_BACK = 0x0405,
  T_STENCIL_TEST = 0x0B90,
  T_POLYGON_OFFSET_FILL = 0x8037,
  T_NEVER = 0x0200,
  T_EQUAL = 0x0202,
  T_NOTEQUAL = 0x0205,
  T_GEQUAL = 0x0206,
  T_KEEP = 0x1E00,
  T_ZERO = 0,
  T_REPLACE = 0x1E01,
  T_INVERT = 0x150A,
  T_INCR_WRAP = 0x8507,
  T_DECR_WRAP = 0x8508,
  T_COLOR_ATTACHMENT0 = 0x8CE0,
};

// NaN marks the gap because 0 and negative numbers are real expression values in the tables; one
// row passes -2 to see it clamped.
constexpr float kNone = NAN;  // an expression that is not given

// Builds an expression that is one constant. NaN leaves the struct zeroed, with no operations and
// not active, which counts as not given. Num(0) is different: it is an active expression whose
// value is 0, and as a stage condition it switches the stage off.
expression_t Num(float v) {
  expression_t e;
  memset(&e, 0, sizeof(e));
  if (isnan(v)) return e;
  e.ops[0].type = OP_NUM;
  e.ops[0].value = v;
  e.numOps = 1;
  e.active = brtrue;
  return e;
}

// Fixture shared by the tests: it loads the probe tables, puts one surface material and one light
// material into the batch, and hands out zeroed stages. A test fills the stages, clears the GL
// log, calls one iterator through S and reads what was recorded. Renderer globals point into this
// object while a test runs, so TearDown has to unhook them.
class Stages : public ImageBench {
 protected:
  const stagesProbe_t *S = nullptr;
  const glStateProbe_t *G = nullptr;
  const buffersProbe_t *B = nullptr;
  // A deque keeps the address of its elements when it grows at the end. Tests hold pointers from
  // several Stage() calls and the materials store them too; a vector would move the stages and
  // leave those pointers dangling.
  std::deque<shaderStage_t> stageStore;
  shader_t material, lightMaterial;
  trRefEntity_t entity;
  trRefLight_t light;
  FBO_t gbuffer;
  // The renderer's own values, put back in TearDown, because the tests replace them with objects
  // and counts of their own.
  FBO_t *savedGBuffer = nullptr;
  int savedLightmaps = 0;
  // Set only once the programs were built without a drop, so TearDown does not shut down programs
  // that failed to start.
  bool programs = false;

  // Order matters here. The console variables are reset before the renderer bench starts, the GL
  // recorder is installed before any program is built, and the mirror check is switched on only
  // after the default state has been sent. The last step clears the log, so a test counts from
  // zero.
  void SetUp() override {
    Caps caps;
    caps.c.driverType = GLDRV_ICD;
    caps.c.stencilBits = 8;
    Fake_CvarResetAll();
    Start(caps);
    R_ProbeStages_t fn = (R_ProbeStages_t)dlsym(lib, "R_ProbeStages");
    ASSERT_TRUE(fn);
    S = fn();
    gl->install(1);
    S->init();
    // the stage renderers draw with the programs: build them from empty texts
    WriteBlankPrograms();
    // A renderer error shows up as the text DROP in the captured output, not as a return value, so
    // the output is searched and shown when the check fails.
    const std::string out = Output([&] { S->initPrograms(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    programs = true;
    // the G-buffer iterator's fill draws with the deferred set's program
    R_ProbeDeferred_t fd = (R_ProbeDeferred_t)dlsym(lib, "R_ProbeDeferred");
    ASSERT_TRUE(fd);
    const std::string fill = Output([&] { fd()->addFillProgram(); });
    ASSERT_EQ(fill.find("DROP"), std::string::npos) << fill;
    // Logging goes on before anything is drawn, since Markers() and the helpers built on it can
    // see a stage renderer only through its log marker.
    SetInt("r_logFile", 1);
    memset(&material, 0, sizeof(material));
    memset(&lightMaterial, 0, sizeof(lightMaterial));
    memset(&entity, 0, sizeof(entity));
    memset(&light, 0, sizeof(light));
    memset(&gbuffer, 0, sizeof(gbuffer));
    strcpy(material.name, "textures/probe/stages");
    strcpy(lightMaterial.name, "lights/probe");
    material.sort = SS_OPAQUE;
    material.cullType = CT_FRONT_SIDED;
    // The batch points at the material's own stage array, not at a copy. SetStages() and direct
    // writes to material.stages therefore take effect at the next iterator call without touching
    // the batch again.
    S->tess->surfaceShader = &material;
    S->tess->surfaceStages = material.stages;
    S->tess->lightShader = &lightMaterial;
    // Neutral values: a factor of 1 leaves colours and lightmap coordinates unscaled. Tests that
    // look at the scaling set their own, such as 0.5 for the identity light or 4 for the atlas
    // step.
    S->tr->identityLight = 1.0f;
    S->tr->fatLightmapStep = 1;
    savedGBuffer = S->tr->geometricRenderFBO;
    savedLightmaps = S->tr->lightmaps.currentElements;
    strcpy(gbuffer.name, "_geometricRender");
    gbuffer.frameBuffer = 7;
    S->tr->geometricRenderFBO = &gbuffer;
    // The world is the default entity, which makes vertex lit stages pick the world renderer
    // unless a test puts its own entity here.
    S->backEnd->currentEntity = &S->tr->worldEntity;
    // every step of every iterator and renderer (each sends a marker) must
    // leave the mirror as GL has it: both start in step, as a renderer start
    // leaves them
    R_ProbeGLState_t fg = (R_ProbeGLState_t)dlsym(lib, "R_ProbeGLState");
    ASSERT_TRUE(fg);
    G = fg();
    R_ProbeBuffers_t fb = (R_ProbeBuffers_t)dlsym(lib, "R_ProbeBuffers");
    ASSERT_TRUE(fb);
    B = fb();
    G->setDefaultState();
    gl->answerTrackedState(1);
    G->checkMirrorAtMarkers(1, 0);
    // the renderers draw from the streaming buffers, as after an upload
    S->glState->currentVBO = S->tess->vbo;
    S->glState->currentIBO = S->tess->ibo;
    gl->clear();
  }

  // GoogleTest runs this even after a failed assertion in SetUp, so each block first checks
  // whether its table or flag was reached. The base class comes last because everything before it
  // still calls through the probe tables or writes renderer globals.
  void TearDown() override {
    if (G) {
      // Mirror mismatches are collected while the test runs and reported here, each with the
      // marker where it was noticed. They are read before the checking is switched off.
      for (int i = 0; i < G->mirrorFailures(); i++) ADD_FAILURE() << "mirror out of step at " << G->mirrorFailure(i);
      G->checkMirrorAtMarkers(0, 0);
      gl->answerTrackedState(0);
    }
    if (programs) Output([&] { S->shutdownPrograms(); });
    if (S) {
      // From here on the renderer's globals lose their pointers to this fixture's materials,
      // light, entity and frame buffer, which are destroyed with it.
      S->tr->geometricRenderFBO = savedGBuffer;
      S->tr->lightmaps.currentElements = savedLightmaps;
      S->glState->currentFBO = nullptr;
      S->backEnd->currentEntity = nullptr;
      S->backEnd->currentLight = nullptr;
      S->tess->surfaceShader = S->tess->lightShader = nullptr;
      S->tess->surfaceStages = nullptr;
    }
    ImageBench::TearDown();
  }

  // Returns a zeroed, active stage with identity colour. Its condition is not active, so the walk
  // draws it, and its state bits and stencil flags are 0. The fixture owns the stage, and the
  // pointer stays good until the test ends.
  shaderStage_t *Stage(stageType_t type) {
    stageStore.emplace_back();
    shaderStage_t *s = &stageStore.back();
    memset(s, 0, sizeof(*s));
    s->type = type;
    s->active = brtrue;
    s->rgbGen = CGEN_IDENTITY;
    return s;
  }

  // Replaces the whole list. The array is cleared first, so the slot behind the last given stage
  // is null and ends the walk. A test that wants a stage beyond a gap must write it after this
  // call, or it is wiped. The caller keeps the list within the array.
  void SetStages(std::vector<shaderStage_t *> list) {
    memset(material.stages, 0, sizeof(material.stages));
    for (size_t i = 0; i < list.size(); i++) material.stages[i] = list[i];
  }

  // Texts of the log markers recorded since the last gl->clear(), in the order sent. Other GL
  // calls are left out.
  std::vector<std::string> Markers() {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }

  // Compares whole texts, so the dashes, spaces and closing newline have to match exactly. The
  // count covers the time since the last gl->clear(), which may be several iterator calls.
  int CountMarkers(const std::string &text) {
    int n = 0;
    for (const std::string &m : Markers()) n += m == text;
    return n;
  }

  // The stage renderers reached, in order, by the name in their markers.
  std::vector<std::string> Renderers() {
    std::vector<std::string> out;
    for (const std::string &m : Markers()) {
      // Eleven characters cover "--- Render_", so markers of iterators and of the colour and
      // matrix steps fall out here.
      if (m.compare(0, 11, "--- Render_")) continue;
      // The name runs from after the dashes to the next space or bracket: "--- Render_generic ---"
      // gives Render_generic. Without either character the length is huge and substr stops at the
      // end of the text.
      std::string name = m.substr(4, m.find_first_of(" (", 4) - 4);
      // The projected renderer may spell its marker this way. Both spellings become one name, so
      // the tables can use the regular one.
      if (name == "Render_fowardLighting_DBS_proj") name = "Render_forwardLighting_DBS_proj";
      out.push_back(name);
    }
    return out;
  }

  // Whether the batch upload leaves a trace: the batch's stand-in uploads nothing.
  bool UploadsVisible() {
    // Calls the upload directly and looks for its marker by the first 22 characters, which leaves
    // the attribute bits open. The log is cleared before and after, so the caller's own counts
    // neither affect the answer nor see this probe call.
    gl->clear();
    S->updateVBOs(0);
    bool seen = false;
    for (const std::string &m : Markers()) seen |= m.compare(0, 22, "--- Tess_UpdateVBOs( a") == 0;
    gl->clear();
    return seen;
  }
};

// ---- stage colour

struct ColorCase {
  // One row of the colour table: what the stage asks for, what the back end currently holds, and
  // the four components that must come out. An empty {} in a row zeroes that field. The constant
  // bytes serve both the colour and the alpha generator, and kNone in an expression field means it
  // is not given.
  const char *what;
  colorGen_t rgbGen;
  alphaGen_t alphaGen;
  bool withLight, withEntity;
  float identityLight;
  float lightColor[3];
  byte entityRGBA[4];
  byte constant[4];
  waveForm_t rgbWave, alphaWave;
  float rgbExp, redExp, alphaExp;
  float expect[4];
};

// Each row gets a fresh stage, sets the light, entity and identity light around it, and checks all
// four components after one call. Where a row offers both a light and an entity, the light is
// expected to win.
TEST_F(Stages, ColorAndAlphaGeneratorsFollowTheirTables) {
  // A wave here is function, base, amplitude, phase, frequency. The table waves have frequency 0,
  // so the phase alone picks the table entry and the time does not matter. sinPeak gives 0.5 +
  // 0.25 * 1 = 0.75, which an identity light of 0.5 turns into 0.375.
  const waveForm_t none = {GF_NONE, 0, 0, 0, 0};
  const waveForm_t sinPeak = {GF_SIN, 0.5f, 0.25f, 0.25f, 0};      // sin at a quarter: base + amplitude
  const waveForm_t noiseFlat = {GF_NOISE, 0.3f, 0.0f, 0.0f, 1.0f};  // base only, whatever the noise
  const waveForm_t squareLow = {GF_SQUARE, -0.5f, 0.25f, 0.0f, 0};  // below 0: clamped
  const waveForm_t sawHigh = {GF_SAWTOOTH, 0.0f, 2.0f, 0.75f, 0};   // 1.5: clamped
  const waveForm_t sawQuarter = {GF_SAWTOOTH, 0.0f, 1.0f, 0.25f, 0};
  // Byte colours are divided by 255, so 51 gives 0.2 and 102 gives 0.4. Results are clamped to
  // 0..1: a light of (2, 0.5, -1) becomes (1, 0.5, 0), and one minus a light component of 2
  // becomes 0. Vertex generators are expected to leave the colour at 0, with alpha 0 or 1
  // depending on the case.
  const ColorCase cases[] = {
      {"entity colour with a light and an entity takes the light's, alpha 1", CGEN_ENTITY, AGEN_IDENTITY, true, true,
       1, {2.0f, 0.5f, -1.0f}, {10, 20, 30, 40}, {}, none, none, kNone, kNone, kNone, {1, 0.5f, 0, 1}},
      {"entity colour and alpha from the entity", CGEN_ENTITY, AGEN_ENTITY, false, true, 1, {}, {255, 51, 0, 102}, {},
       none, none, kNone, kNone, kNone, {1, 0.2f, 0, 0.4f}},
      {"entity colour with neither is white", CGEN_ENTITY, AGEN_ENTITY, false, false, 1, {}, {}, {}, none, none, kNone,
       kNone, kNone, {1, 1, 1, 1}},
      {"one minus entity with a light: alpha 0", CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, true, true, 1,
       {0.25f, 2.0f, 0.5f}, {0, 0, 0, 0}, {}, none, none, kNone, kNone, kNone, {0.75f, 0, 0.5f, 0}},
      {"one minus entity from the entity", CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, false, true, 1, {},
       {51, 0, 255, 102}, {}, none, none, kNone, kNone, kNone, {0.8f, 1, 0, 0.6f}},
      {"one minus entity with neither is the vertex colour, identity alpha 1", CGEN_ONE_MINUS_ENTITY, AGEN_IDENTITY,
       false, false, 1, {}, {}, {}, none, none, kNone, kNone, kNone, {0, 0, 0, 1}},
      {"vertex colour keeps alpha 0 at identity light 1", CGEN_VERTEX, AGEN_IDENTITY, false, true, 1, {}, {}, {}, none,
       none, kNone, kNone, kNone, {0, 0, 0, 0}},
      {"vertex colour gets alpha 1 under over-brightness", CGEN_VERTEX, AGEN_IDENTITY, false, true, 0.5f, {}, {}, {},
       none, none, kNone, kNone, kNone, {0, 0, 0, 1}},
      {"one minus vertex never keeps the alpha", CGEN_ONE_MINUS_VERTEX, AGEN_IDENTITY, false, true, 1, {}, {}, {},
       none, none, kNone, kNone, kNone, {0, 0, 0, 1}},
      {"constant colour and alpha take all four bytes", CGEN_CONST, AGEN_CONST, false, true, 1, {}, {},
       {255, 51, 102, 204}, none, none, kNone, kNone, kNone, {1, 0.2f, 0.4f, 0.8f}},
      {"constant alpha after another colour", CGEN_IDENTITY, AGEN_CONST, false, true, 1, {}, {}, {1, 2, 3, 51}, none,
       none, kNone, kNone, kNone, {1, 1, 1, 0.2f}},
      {"wave colour times the identity light", CGEN_WAVEFORM, AGEN_IDENTITY, false, true, 0.5f, {}, {}, {}, sinPeak,
       none, kNone, kNone, kNone, {0.375f, 0.375f, 0.375f, 1}},
      {"noise colour is not scaled by the identity light", CGEN_WAVEFORM, AGEN_IDENTITY, false, true, 0.5f, {}, {}, {},
       noiseFlat, none, kNone, kNone, kNone, {0.3f, 0.3f, 0.3f, 1}},
      {"wave colour is clamped", CGEN_WAVEFORM, AGEN_IDENTITY, false, true, 1, {}, {}, {}, squareLow, none, kNone,
       kNone, kNone, {0, 0, 0, 1}},
      {"wave alpha is clamped", CGEN_IDENTITY, AGEN_WAVEFORM, false, true, 1, {}, {}, {}, none, sawHigh, kNone, kNone,
       kNone, {1, 1, 1, 1}},
      {"wave alpha", CGEN_IDENTITY, AGEN_WAVEFORM, false, true, 1, {}, {}, {}, none, sawQuarter, kNone, kNone, kNone,
       {1, 1, 1, 0.25f}},
      {"custom colour and alpha, clamped", CGEN_CUSTOM_RGB, AGEN_CUSTOM, false, true, 1, {}, {}, {}, none, none, 0.6f,
       kNone, 1.7f, {0.6f, 0.6f, 0.6f, 1}},
      {"custom colour without an expression is 1; vertex alpha 0", CGEN_CUSTOM_RGB, AGEN_VERTEX, false, true, 1, {}, {},
       {}, none, none, kNone, kNone, kNone, {1, 1, 1, 0}},
      {"custom components default to the light's colour", CGEN_CUSTOM_RGBs, AGEN_ENTITY, true, true, 1,
       {0.2f, 0.4f, 1.5f}, {}, {}, none, none, kNone, 0.9f, kNone, {0.9f, 0.4f, 1, 1}},
      {"custom components default to the entity's colour", CGEN_CUSTOM_RGBs, AGEN_ONE_MINUS_ENTITY, false, true, 1, {},
       {51, 102, 153, 51}, {}, none, none, kNone, kNone, kNone, {0.2f, 0.4f, 0.6f, 0.8f}},
      {"custom components default to 1 with neither", CGEN_CUSTOM_RGBs, AGEN_ONE_MINUS_ENTITY, false, false, 1, {}, {},
       {}, none, none, kNone, -2.0f, kNone, {0, 1, 1, 0}},
      {"identity lighting is the identity light in all four", CGEN_IDENTITY_LIGHTING, AGEN_CONST, false, true, 0.5f,
       {}, {}, {0, 0, 0, 255}, none, none, kNone, kNone, kNone, {0.5f, 0.5f, 0.5f, 1}},
      {"a bad generator is the identity light; identity alpha 1", CGEN_BAD, AGEN_IDENTITY, false, true, 0.5f, {}, {},
       {}, none, none, kNone, kNone, kNone, {0.5f, 0.5f, 0.5f, 1}},
  };
  // the entries of the function tables the waves above read (the bench starts no renderer)
  S->tr->sinTable[256] = 1.0f;
  // The phase times 1024 is the entry: 0.25 reads entry 256 and 0.75 reads entry 768. squareLow
  // therefore gives -0.5 + 0.25 * 1 = -0.25, clamped to 0, and sawHigh gives 2 * 0.75 = 1.5,
  // clamped to 1.
  S->tr->squareTable[0] = 1.0f;
  S->tr->sawToothTable[256] = 0.25f;
  S->tr->sawToothTable[768] = 0.75f;
  for (const ColorCase &c : cases) {
    SCOPED_TRACE(c.what);
    shaderStage_t *st = Stage(ST_COLORMAP);
    st->rgbGen = c.rgbGen;
    st->alphaGen = c.alphaGen;
    memcpy(st->constantColor, c.constant, 4);
    st->rgbWave = c.rgbWave;
    st->alphaWave = c.alphaWave;
    st->rgbExp = Num(c.rgbExp);
    st->redExp = Num(c.redExp);
    st->alphaExp = Num(c.alphaExp);
    VectorCopy(c.lightColor, light.l.color);
    memcpy(entity.e.shaderRGBA, c.entityRGBA, 4);
    // The light and entity structs are filled in every row; the pointers alone decide whether the
    // code under test sees them. A null pointer is how a row says there is no light or no entity.
    S->backEnd->currentLight = c.withLight ? &light : nullptr;
    S->backEnd->currentEntity = c.withEntity ? &entity : nullptr;
    // A time other than 0 is harmless to the expected values: the table waves have frequency 0,
    // and the noise wave, which does have a frequency, has amplitude 0.
    S->backEnd->refdef.floatTime = 3.0f;
    S->tr->identityLight = c.identityLight;
    float *color = S->tess->svars.color;
    color[0] = color[1] = color[2] = color[3] = -7.0f;  // nothing of an earlier colour may show through
    S->computeColor(st);
    // The tolerance is about half of one byte step (1/255 is near 0.004), so a colour that is off
    // by a whole step still fails.
    for (int i = 0; i < 4; i++) EXPECT_NEAR(color[i], c.expect[i], 2e-3) << "component " << i;
  }
  // The log is not cleared between rows, so the markers add up to one for each row of the table.
  EXPECT_EQ(CountMarkers("--- Tess_ComputeColor ---\n"), (int)(sizeof(cases) / sizeof(cases[0])));
}

// ---- animated images and videos

std::vector<int> cinematicCalls;  // handle, then +1000 for an upload
// The renderer import takes plain function pointers, which cannot capture a test's locals; that is
// why the calls are recorded in a list at namespace level.
e_status RecordRun(int handle) {
  cinematicCalls.push_back(handle);
  return FMV_PLAY;
}
// Adding 1000 keeps both kinds of call in one list, so a single comparison checks the handle, the
// kind and the order.
void RecordUpload(int handle) { cinematicCalls.push_back(handle + 1000); }

// First part: the bound image is recognised by its name in the bind marker. Second part: with the
// video flag set, the bundle must run and then upload its video instead of binding an image.
TEST_F(Stages, AnimatedBundleShowsTheFrameOfItsTimeAndVideosUploadTheirFrame) {
  image_t images[4];
  memset(images, 0, sizeof(images));
  textureBundle_t bundle;
  memset(&bundle, 0, sizeof(bundle));
  for (int i = 0; i < 4; i++) {
    snprintf(images[i].name, sizeof(images[i].name), "anim%d", i);
    images[i].texnum = 20 + i;
    images[i].type = T_TEXTURE_2D;
    bundle.image[i] = &images[i];
  }
  // The expected frame is the whole part of time * speed, wrapped by the number of images: 0.6 * 2
  // = 1.2 shows frame 1, 1.9 * 2 = 3.8 shows frame 3, and 2.0 * 2 = 4 wraps to frame 0. Negative
  // products show frame 0, and so does the last row, whose product of 1e39 is beyond the range of
  // a float.
  struct {
    int numImages;
    float speed, time;
    const char *expect;
  } cases[] = {
      {4, 2.0f, 0.6f, "anim1"}, {4, 2.0f, 2.0f, "anim0"}, {4, 2.0f, 1.9f, "anim3"},
      {4, 2.0f, -0.6f, "anim0"},  // before the start: the first frame
      {4, -2.0f, 0.6f, "anim0"}, {1, 2.0f, 0.6f, "anim0"}, {4, 1e30f, 1e9f, "anim0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.numImages) + " images at " + std::to_string(c.speed) + " at " +
                 std::to_string(c.time));
    bundle.numImages = (uint8_t)c.numImages;
    bundle.imageAnimationSpeed = c.speed;
    S->backEnd->refdef.floatTime = c.time;
    // The record of bound textures is emptied so that no row depends on the one before. Several
    // rows in a row expect anim0, and each must show its own bind.
    memset(S->glState->currenttextures, 0, sizeof(S->glState->currenttextures));
    gl->clear();
    S->bindAnimatedImage(&bundle);
    EXPECT_EQ(CountMarkers(std::string("--- GL_Bind( ") + c.expect + " ) ---\n"), 1);
  }

  // The whole import table is copied and put back before the expectations, so the two recording
  // hooks do not stay behind for other code.
  refimport_t saved = *S->ri;
  S->ri->CIN_RunCinematic = RecordRun;
  S->ri->CIN_UploadCinematic = RecordUpload;
  cinematicCalls.clear();
  // The bundle still carries the four images and the speed of the last row, so this also shows
  // that the video flag takes precedence over the animation.
  bundle.isVideoMap = brtrue;
  bundle.videoMapHandle = 5;
  gl->clear();
  S->bindAnimatedImage(&bundle);
  *S->ri = saved;
  EXPECT_EQ(cinematicCalls, (std::vector<int>{5, 1005}));
  EXPECT_EQ(gl->count("glBindTexture"), 0) << "the upload binds the video frame itself";
}

// ---- stencil faces

TEST_F(Stages, StencilFacesMapFunctionsAndOperations) {
  // The flags pack a compare function and three operation codes, each shifted to its own place;
  // the shift binds tighter than the |, so no brackets are needed. The operations are expected in
  // GL's order: stencil fail, depth fail, depth pass. An operation that is not given comes out as
  // keep, 7680.
  struct {
    unsigned side;
    uint16_t flags;
    std::vector<std::string> expect;
  } cases[] = {
      {T_FRONT, STF_EQUAL | STO_REPLACE << STS_SFAIL | STO_INCR << STS_ZFAIL | STO_DECR << STS_ZPASS,
       {"glEnable(2960)", "glStencilFuncSeparate(1028, 514, 3, 15)", "glStencilOpSeparate(1028, 7681, 34055, 34056)",
        "glStencilMaskSeparate(1028, 240)"}},
      // the unassigned operation codes keep the value
      {T_BACK, STF_NEQUAL | 6 << STS_SFAIL | 7 << STS_ZFAIL | STO_INVERT << STS_ZPASS,
       {"glEnable(2960)", "glStencilFuncSeparate(1029, 517, 3, 15)", "glStencilOpSeparate(1029, 7680, 7680, 5386)",
        "glStencilMaskSeparate(1029, 240)"}},
      {T_FRONT, STF_NEVER | STO_ZERO << STS_ZPASS | STO_KEEP << STS_SFAIL,
       {"glEnable(2960)", "glStencilFuncSeparate(1028, 512, 3, 15)", "glStencilOpSeparate(1028, 7680, 7680, 0)",
        "glStencilMaskSeparate(1028, 240)"}},
      {T_FRONT, STF_GEQUAL,
       {"glEnable(2960)", "glStencilFuncSeparate(1028, 518, 3, 15)", "glStencilOpSeparate(1028, 7680, 7680, 7680)",
        "glStencilMaskSeparate(1028, 240)"}},
      {T_BACK, 0, {}},  // no stencil on this face: its GL state stays
      {0, STF_EQUAL, {"glDisable(2960)"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    // Reference 3, compare mask 15 and write mask 240 are all different, so a mix-up between them
    // would show in the recorded arguments. Side 0 switches the test off whatever the flags say.
    stencil_t st = {c.flags, 3, 15, 240};
    gl->clear();
    S->setStencil(c.side, &st);
    std::vector<std::string> got;
    // Log markers are left out because only the GL calls themselves, with their arguments, are
    // compared.
    for (int i = 0; i < gl->numRecords(); i++)
      if (strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) got.push_back(gl->describe(i));
    EXPECT_EQ(got, c.expect);
  }
}

// ---- the stage walk

TEST_F(Stages, WalkSkipsZeroConditionsAndStopsAtTheFirstEmptySlot) {
  // Four stages for three rules: one without a condition, one whose condition is 0, one whose
  // condition is 0.5, and one behind the end of the list. The value 0.5 must count as true, so a
  // condition cut down to an integer would fail here.
  shaderStage_t *a = Stage(ST_COLORMAP), *skipped = Stage(ST_COLORMAP), *b = Stage(ST_COLORMAP),
                *after = Stage(ST_DIFFUSEMAP);
  skipped->ifExp = Num(0.0f);
  b->ifExp = Num(0.5f);
  b->tcGen_Lightmap = brtrue;
  SetStages({a, skipped, b});
  // Written after SetStages(), which clears the whole array. Slot 3 stays null between the drawn
  // stages and this one.
  material.stages[4] = after;  // past the empty slot 3: never reached
  S->tr->fatLightmapStep = 4;
  S->tess->numVertexes = 6;
  S->tess->numIndexes = 9;
  S->generic();
  EXPECT_EQ(Renderers(), (std::vector<std::string>{"Render_generic", "Render_generic"}));
  // Two colours and two sets of matrices for two draws: a stage whose condition is 0 is dropped
  // before any of its values are computed.
  EXPECT_EQ(CountMarkers("--- Tess_ComputeColor ---\n"), 2);
  EXPECT_EQ(CountMarkers("--- Tess_ComputeTexMatrices ---\n"), 2);
  EXPECT_EQ(CountMarkers("--- Tess_StageIteratorGeneric( textures/probe/stages, 6 vertices, 3 triangles ) ---\n"),
            1);
  // the last stage drawn has lightmap coordinates: its first matrix is scaled by the atlas step
  const float *m = S->tess->svars.texMatrices[0];
  // All three scale entries of the matrix take the step of 4 while the last diagonal entry stays
  // 1. The second matrix, checked below, must not be scaled.
  EXPECT_FLOAT_EQ(m[0], 4.0f);
  EXPECT_FLOAT_EQ(m[5], 4.0f);
  EXPECT_FLOAT_EQ(m[10], 4.0f);
  EXPECT_FLOAT_EQ(m[15], 1.0f);
  EXPECT_FLOAT_EQ(S->tess->svars.texMatrices[1][0], 1.0f);

  // a stencilled stage sets its faces before its draw and switches the test off after it
  shaderStage_t *st = Stage(ST_COLORMAP);
  // Only the front face has flags; the back face stays 0 from Stage() and must add no calls, so
  // each stencil call is expected once.
  st->frontStencil = {STF_EQUAL, 1, 255, 255};
  SetStages({st});
  gl->clear();
  S->generic();
  std::vector<std::string> order;
  for (int i = 0; i < gl->numRecords(); i++) {
    const std::string d = gl->describe(i);
    // Keeps the stencil calls, the switch-off of the stencil test (2960) and the draw's marker.
    // The matching glEnable does not contain the word Stencil and passes by unlisted, so its place
    // in the order is not checked here.
    if (d.find("Stencil") != std::string::npos || d == "glDisable(2960)" || d.find("Render_generic") != std::string::npos)
      order.push_back(d.substr(0, d.find('(')) + (d.find("Render_generic") != std::string::npos ? " generic" : ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"glStencilFuncSeparate", "glStencilOpSeparate", "glStencilMaskSeparate",
                                             "glStringMarkerGREMEDY generic", "glDisable"}));
}

// A lightmap stage and a colour stage are drawn under different settings. Fog comes after the walk
// and needs three things: fog not switched off, a fog number other than 0, and a material with a
// fog pass. Ending the walk early for the lightmap view does not cancel it.
TEST_F(Stages, LightmapViewEndsTheWalkAndFogFollowsItsRules) {
  struct {
    const char *what;
    int showLightMaps, noFog, fogNum;
    fogPass_t fogPass;
    std::vector<std::string> expect;
  } cases[] = {
      {"all stages, then fog", 0, 0, 1, FP_EQUAL, {"Render_lightMapping", "Render_generic", "Render_fog"}},
      {"lightmap view stops after the lightmap, fog still drawn", 1, 0, 1, FP_EQUAL,
       {"Render_lightMapping", "Render_fog"}},
      {"fog switched off", 0, 1, 1, FP_EQUAL, {"Render_lightMapping", "Render_generic"}},
      {"no fog volume", 0, 0, 0, FP_EQUAL, {"Render_lightMapping", "Render_generic"}},
      {"material without a fog pass", 1, 0, 2, FP_NONE, {"Render_lightMapping"}},
  };
  shaderStage_t *lightmap = Stage(ST_LIGHTMAP), *color = Stage(ST_COLORMAP);
  SetStages({lightmap, color});
  // a world with fog volumes of their own brushes, so the fog renderer draws
  // whenever the iterator hands it the batch
  static world_t world;
  static fog_t fogs[3];
  // Three entries cover the fog numbers 0 to 2 used in the rows. Each has a brush number that is
  // not negative and a scale that is not 0.
  for (int i = 0; i < 3; i++) fogs[i].originalBrushNumber = i, fogs[i].tcScale = 1.0f / 256;
  world.fogs = fogs;
  world.numFogs = 3;
  world_t *const oldWorld = S->tr->world;
  S->tr->world = &world;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetInt("r_showLightMaps", c.showLightMaps);
    SetInt("r_noFog", c.noFog);
    S->tess->fogNum = (int16_t)c.fogNum;
    material.fogPass = c.fogPass;
    gl->clear();
    S->generic();
    EXPECT_EQ(Renderers(), c.expect);
  }
  S->tr->world = oldWorld;
}

// The lightmap is used when precomputed lighting is on, vertex lighting is not forced and the
// lightmap number is within the loaded ones. Otherwise either setting leads to vertex lighting,
// split by world or entity. With both settings off, the forward path only fills depth and the
// deferred path fills the G-buffer.
TEST_F(Stages, LitStagesChooseByLightingSettingsLightmapAndEntity) {
  struct {
    const char *what;
    // The number is an index and the last column a count: with one lightmap loaded, 0 is good
    // while 1 and -1 fall back to vertex lighting.
    int precomputed, vertexLighting, lightmapNum, numLightmaps;
    bool world;
    const char *forward, *deferred;
  } cases[] = {
      {"a loaded lightmap", 1, 0, 0, 1, true, "Render_lightMapping", "Render_lightMapping"},
      {"no lightmap: vertex lit world", 1, 0, -1, 1, true, "Render_vertexLighting_DBS_world",
       "Render_vertexLighting_DBS_world"},
      {"no lightmap: vertex lit entity", 1, 0, -1, 1, false, "Render_vertexLighting_DBS_entity",
       "Render_vertexLighting_DBS_entity"},
      {"a lightmap number past the loaded ones", 1, 0, 1, 1, true, "Render_vertexLighting_DBS_world",
       "Render_vertexLighting_DBS_world"},
      {"vertex lighting forced", 1, 1, 0, 1, false, "Render_vertexLighting_DBS_entity",
       "Render_vertexLighting_DBS_entity"},
      {"vertex lighting without precomputed lighting", 0, 1, 0, 1, true, "Render_vertexLighting_DBS_world",
       "Render_vertexLighting_DBS_world"},
      {"no precomputed lighting at all", 0, 0, 0, 1, true, "Render_depthFill", "Render_geometricFill"},
  };
  // the lightmapped renderer binds the lightmap: the list holds a real image
  image_t lightmap;
  memset(&lightmap, 0, sizeof(lightmap));
  strcpy(lightmap.name, "_lightmap0");
  lightmap.type = GL_TEXTURE_2D;
  lightmap.texnum = 77;
  void *lightmapList[1] = {&lightmap};
  void **savedElements = S->tr->lightmaps.elements;
  // The list now points at locals of this test, so it has to be restored before the function
  // returns. The element count is restored by TearDown.
  S->tr->lightmaps.elements = lightmapList;
  // All three lit stage types must make the same choice, so the full table runs for each of them.
  for (stageType_t type : {ST_DIFFUSEMAP, ST_COLLAPSE_lighting_DB, ST_COLLAPSE_lighting_DBS}) {
    SetStages({Stage(type)});
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + " (stage type " + std::to_string(type) + ")");
      SetInt("r_precomputedLighting", c.precomputed);
      SetInt("r_vertexLighting", c.vertexLighting);
      S->tess->lightmapNum = (int16_t)c.lightmapNum;
      S->tr->lightmaps.currentElements = c.numLightmaps;
      S->backEnd->currentEntity = c.world ? &S->tr->worldEntity : &entity;
      gl->clear();
      S->generic();
      EXPECT_EQ(Renderers(), (std::vector<std::string>{c.forward}));
      // Cleared between the two iterators, so the second expectation sees only what the G-buffer
      // iterator drew.
      gl->clear();
      S->gbuffer();
      EXPECT_EQ(Renderers(), (std::vector<std::string>{c.deferred}));
    }
  }
  S->tr->lightmaps.elements = savedElements;
}

// For each list of stages this checks three things: which renderers run, how many draw buffers
// each step selects, and which frame buffer is bound at the end. A colour stage of an opaque
// material is followed by a G-buffer fill only if it does not blend and no lit stage came before
// it.
TEST_F(Stages, GBufferStagesSelectTheirTargets) {
  struct {
    const char *what;
    std::vector<stageType_t> types;
    // These bits are given to every stage of the row, not just to the first.
    uint32_t colorBits;
    float sort;
    std::vector<std::string> renderers;
    std::vector<int> targets;  // glDrawBuffers counts, in order
    // the glDrawBuffers call whose first target is none: the fill behind a
    // colour stage keeps the lit image the colour stage drew
    int keepsLitImage = -1;
  } cases[] = {
      {"opaque colour stage also fills the G-buffer", {ST_COLORMAP}, 0, SS_OPAQUE,
       {"Render_generic", "Render_geometricFill"}, {1, 4}, 1},
      {"a blended colour stage does not", {ST_COLORMAP}, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, SS_OPAQUE,
       {"Render_generic"}, {1}},
      {"nor a translucent material's", {ST_COLORMAP}, 0, SS_DECAL, {"Render_generic"}, {1}},
      {"after a lit stage no second fill", {ST_DIFFUSEMAP, ST_COLORMAP}, 0, SS_OPAQUE,
       {"Render_vertexLighting_DBS_world", "Render_generic"}, {4, 1}},
      {"depth-mask bit is not a blend bit", {ST_COLORMAP}, GLS_DEPTHMASK_TRUE, SS_OPAQUE,
       {"Render_generic", "Render_geometricFill"}, {1, 4}, 1},
      {"reflection without its setting", {ST_REFLECTIONMAP, ST_COLLAPSE_reflection_CB}, 0, SS_OPAQUE,
       {"Render_reflection_CB", "Render_reflection_CB"}, {1, 1}},
      {"sky box on all targets", {ST_SKYBOXMAP}, 0, SS_OPAQUE, {"Render_skybox"}, {4}},
      {"screen, portal, heat haze on one", {ST_SCREENMAP, ST_PORTALMAP, ST_HEATHAZEMAP}, 0, SS_OPAQUE,
       {"Render_screen", "Render_portal", "Render_heatHaze"}, {1, 1, 1}},
      {"dispersion and liquid draw nothing", {ST_DISPERSIONMAP, ST_LIQUIDMAP}, 0, SS_OPAQUE, {}, {1, 1}},
      {"other stages bind nothing", {ST_NORMALMAP, ST_LIGHTMAP, ST_ATTENUATIONMAP_XY}, 0, SS_OPAQUE, {}, {}},
  };
  // With precomputed lighting on, the diffuse stage in the table takes the vertex lit renderer;
  // with both settings off it would become a plain G-buffer fill and the expected names would
  // differ.
  SetInt("r_precomputedLighting", 1);
  SetInt("r_vertexLighting", 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<shaderStage_t *> list;
    for (stageType_t t : c.types) {
      list.push_back(Stage(t));
      list.back()->stateBits = c.colorBits;
    }
    SetStages(list);
    material.sort = c.sort;
    B->bindNullFBO();  // GL unbound with the mirror
    gl->clear();
    S->gbuffer();
    EXPECT_EQ(Renderers(), c.renderers);
    std::vector<int> targets;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (strcmp(r->name, "glDrawBuffers")) continue;
      // The size before the push is the index of this call. In the opaque colour row, index 0 is
      // the colour stage with one target and index 1 is the fill with four.
      const bool keeps = (int)targets.size() == c.keepsLitImage;
      targets.push_back((int)r->args[0]);
      // The recorder keeps the pointer as an argument, and it is read only after the iterator has
      // returned, so the array passed to GL must outlive the call.
      const unsigned *list = (const unsigned *)(uintptr_t)r->args[1];
      for (int k = 0; k < (int)r->args[0]; k++)
        EXPECT_EQ(list[k], k == 0 && keeps ? 0u : T_COLOR_ATTACHMENT0 + k) << k;
    }
    EXPECT_EQ(targets, c.targets);
    // Each row starts with no frame buffer bound, so null here means that the stages of that row
    // did not bind the G-buffer at all.
    EXPECT_EQ(S->glState->currentFBO, c.targets.empty() ? nullptr : &gbuffer);
  }
  // the generic iterator draws reflections only with the setting
  SetStages({Stage(ST_REFLECTIONMAP)});
  gl->clear();
  S->generic();
  // The setting is still at its reset value here. The G-buffer rows above drew both reflection
  // stages in that same state, so the setting holds back the generic iterator only.
  EXPECT_TRUE(Renderers().empty());
  SetInt("r_reflectionMapping", 1);
  gl->clear();
  S->generic();
  EXPECT_EQ(Renderers(), (std::vector<std::string>{"Render_reflection_CB"}));
}

// Lit and lightmap stages cast; the lightmap row does so even with a translucent sort. A colour
// stage casts only for an opaque material. Sky box and normal map stages do not cast.
TEST_F(Stages, ShadowFillDrawsCastingStagesOnly) {
  struct {
    stageType_t type;
    float sort;
    bool casts;
  } cases[] = {
      {ST_DIFFUSEMAP, SS_OPAQUE, true},          {ST_LIGHTMAP, SS_DECAL, true},
      {ST_COLLAPSE_lighting_DB, SS_OPAQUE, true}, {ST_COLLAPSE_lighting_DBS, SS_OPAQUE, true},
      {ST_COLORMAP, SS_OPAQUE, true},            {ST_COLORMAP, SS_DECAL, false},
      {ST_SKYBOXMAP, SS_OPAQUE, false},          {ST_NORMALMAP, SS_OPAQUE, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    SetStages({Stage(c.type)});
    material.sort = c.sort;
    gl->clear();
    S->shadowFill();
    EXPECT_EQ(Renderers(), c.casts ? std::vector<std::string>{"Render_shadowFill"} : std::vector<std::string>{});
    // The shadow fill computes no stage colour, not even for the stages it draws.
    EXPECT_EQ(CountMarkers("--- Tess_ComputeColor ---\n"), 0);
  }
}

// ---- lighting

TEST_F(Stages, LightingBlendsByLightAndDrawsByLightType) {
  struct {
    const char *what;
    refLightType_t type;
    bool inverse;
    float sort;
    uint32_t bits;
    const char *renderer;  // null: nothing drawn
  } cases[] = {
      {"omni adds onto the depth", RL_OMNI, false, SS_OPAQUE, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL,
       "Render_forwardLighting_DBS_omni"},
      {"omni on a translucent material", RL_OMNI, false, SS_DECAL, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE,
       "Render_forwardLighting_DBS_omni"},
      {"darkening omni", RL_OMNI, true, SS_OPAQUE, GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR,
       "Render_forwardLighting_DBS_omni"},
      {"projected", RL_PROJ, false, SS_OPAQUE, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL,
       "Render_forwardLighting_DBS_proj"},
      {"darkening projected draws nothing", RL_PROJ, true, SS_OPAQUE,
       GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR, nullptr},
      {"darkening directional", RL_DIRECTIONAL, true, SS_OPAQUE, GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR,
       "Render_forwardLighting_DBS_directional"},
  };
  // The light material needs both kinds: the Z stage in slot 0 and an XY stage behind it, which is
  // the one that leads to a draw.
  shaderStage_t *z = Stage(ST_ATTENUATIONMAP_Z), *xy = Stage(ST_ATTENUATIONMAP_XY);
  xy->rgbGen = CGEN_ENTITY;  // the light's colour becomes the batch colour
  lightMaterial.stages[0] = z;
  lightMaterial.stages[1] = xy;
  SetStages({Stage(ST_DIFFUSEMAP)});
  S->backEnd->currentLight = &light;
  VectorSet(light.l.color, 0.25f, 0.5f, 0.75f);
  MatrixIdentity(light.attenuationMatrix);
  // The 3 in the translation part is a tracer. It has to arrive unchanged in the final attenuation
  // matrix, which is set to zero before each row.
  light.attenuationMatrix[12] = 3.0f;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    light.l.rlType = c.type;
    light.l.inverseShadows = c.inverse ? brtrue : brfalse;
    material.sort = c.sort;
    G->state(GLS_DEFAULT);  // through the setter: GL and the mirror in step
    // The results of the previous row are wiped, so the values checked below must come from this
    // call.
    memset(light.attenuationMatrix2, 0, sizeof(matrix_t));
    memset(S->tess->svars.color, 0, sizeof(vec4_t));
    gl->clear();
    S->lighting();
    EXPECT_EQ(S->glState->glStateBits, c.bits);
    EXPECT_EQ(Renderers(), c.renderer ? std::vector<std::string>{c.renderer} : std::vector<std::string>{});
    // This and the two checks below hold for every row, including the darkening projected light:
    // its attenuation, colour and blend state are still set up although nothing is drawn.
    EXPECT_EQ(CountMarkers("--- R_ComputeFinalAttenuation ---\n"), 1);
    EXPECT_FLOAT_EQ(light.attenuationMatrix2[12], 3.0f);
    EXPECT_FLOAT_EQ(S->tess->svars.color[2], 0.75f);
  }
  // The loop clears the log in each row, so only the last row's marker is left to count. The batch
  // holds no geometry in this test, hence the zeros.
  EXPECT_EQ(CountMarkers("--- Tess_StageIteratorLighting( textures/probe/stages, lights/probe, 0 vertices, 0 "
                         "triangles ) ---\n"),
            1);
}

// The inner walk over the light's stages follows the same rules as the surface walk: a condition
// of 0 skips a stage and the first empty slot ends it. Of the light's stages, only those in slots
// 1 and 4 take part as XY stages.
TEST_F(Stages, LightingWalksEveryActiveAttenuationStageForEachSurfaceStage) {
  shaderStage_t *xySkipped = Stage(ST_ATTENUATIONMAP_XY), *other = Stage(ST_COLORMAP), *late = Stage(ST_ATTENUATIONMAP_XY);
  xySkipped->ifExp = Num(0.0f);
  lightMaterial.stages[0] = Stage(ST_ATTENUATIONMAP_Z);
  lightMaterial.stages[1] = Stage(ST_ATTENUATIONMAP_XY);
  lightMaterial.stages[2] = xySkipped;
  // A stage of another type in the middle of the light's list is passed over, and the walk goes on
  // to the XY stage in slot 4.
  lightMaterial.stages[3] = other;
  lightMaterial.stages[4] = Stage(ST_ATTENUATIONMAP_XY);
  lightMaterial.stages[6] = late;  // past the empty slot
  SetStages({Stage(ST_COLORMAP), Stage(ST_DIFFUSEMAP), Stage(ST_COLLAPSE_lighting_DBS)});
  S->backEnd->currentLight = &light;
  light.l.rlType = RL_OMNI;
  S->lighting();
  // colour stages only compute the attenuation; both lit stages draw with each of the two active XY stages
  EXPECT_EQ(CountMarkers("--- R_ComputeFinalAttenuation ---\n"), 6);
  EXPECT_EQ(Renderers(), std::vector<std::string>(4, "Render_forwardLighting_DBS_omni"));
}

// ---- uploads and polygon offset

TEST_F(Stages, OnlyBatchesInTheStreamingBuffersAreUploaded) {
  // the streaming upload marks the GL log; a build whose upload leaves no trace cannot be judged here
  ASSERT_TRUE(UploadsVisible()) << "the batch upload left no marker";
  VBO_t staticVBO;
  IBO_t staticIBO;
  // Their contents play no part; they only need addresses that differ from the streaming buffers.
  memset(&staticVBO, 0, sizeof(staticVBO));
  memset(&staticIBO, 0, sizeof(staticIBO));
  VBO_t *stream = S->tess->vbo;
  IBO_t *streamI = S->tess->ibo;
  struct {
    const char *what;
    VBO_t *vbo;
    IBO_t *ibo;
    bool uploaded;
  } cases[] = {
      {"nothing bound", nullptr, nullptr, true},          {"surface buffers", &staticVBO, &staticIBO, false},
      {"streaming vertexes", stream, &staticIBO, true},  {"streaming indexes", &staticVBO, streamI, true},
      {"no index buffer", &staticVBO, nullptr, true},    {"both streaming", stream, streamI, true},
  };
  SetStages({Stage(ST_COLORMAP)});
  // a batch with one triangle: only batches with geometry reach an iterator
  S->tess->numVertexes = S->tess->numIndexes = 3;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (int which = 0; which < 3; which++) {
      // Bound again before each iterator, so that buffers bound by the one before cannot decide
      // the outcome.
      S->glState->currentVBO = c.vbo;
      S->glState->currentIBO = c.ibo;
      gl->clear();
      if (which == 0) S->generic();
      if (which == 1) S->shadowFill();
      if (which == 2) S->debug();
      // The shadow fill asks for positions and texture coordinates only. The other two pass 0, and
      // that number is part of the marker text.
      const int bits = which == 1 ? (ATTR_POSITION | ATTR_TEXCOORD) : 0;
      EXPECT_EQ(CountMarkers("--- Tess_UpdateVBOs( attribBits = " + std::to_string(bits) + " ) ---\n"),
                c.uploaded ? 1 : 0)
          << "iterator " << which;
    }
  }
  // Two of these buffers are locals of this test and TearDown does not reset the bindings, so they
  // are dropped here.
  S->glState->currentVBO = nullptr;
  S->glState->currentIBO = nullptr;
  S->tess->numVertexes = S->tess->numIndexes = 0;
}

// Offset must be switched on and off again within one iterator call, so that it does not leak into
// the next batch. The shadow fill is the exception without an offset: it still sends one disable.
TEST_F(Stages, PolygonOffsetPerIterator) {
  struct {
    const char *what;
    int iterator;  // 0 generic, 1 G-buffer, 2 shadow fill, 3 lighting
    bool offset;
    int enables, disables;
  } cases[] = {
      {"generic with offset", 0, true, 1, 1},   {"generic without", 0, false, 0, 0},
      {"G-buffer with offset", 1, true, 1, 1},  {"G-buffer without", 1, false, 0, 0},
      {"shadow fill with offset", 2, true, 1, 1}, {"shadow fill always switches it off", 2, false, 0, 1},
      {"lighting with offset", 3, true, 1, 1},  {"lighting without", 3, false, 0, 0},
  };
  // With a Z stage alone the lighting iterator has nothing to draw, so its row shows that the
  // offset follows the material and not the draws.
  lightMaterial.stages[0] = Stage(ST_ATTENUATIONMAP_Z);
  S->backEnd->currentLight = &light;
  SetStages({Stage(ST_COLORMAP)});
  SetInt("r_offsetFactor", -3);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    material.polygonOffset = c.offset ? brtrue : brfalse;
    // Back to 0 before each row, so the values -3 and -2 have to be set anew and cannot be left
    // over from an earlier row with offset.
    S->glState->polygonOffsetFactor = S->glState->polygonOffsetUnits = 0;
    gl->clear();
    if (c.iterator == 0) S->generic();
    if (c.iterator == 1) S->gbuffer();
    if (c.iterator == 2) S->shadowFill();
    if (c.iterator == 3) S->lighting();
    int enables = 0, disables = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      // 32823 is the polygon offset fill switch. Whole texts are compared, so other enables and
      // disables are not counted.
      const std::string d = gl->describe(i);
      enables += d == "glEnable(32823)";
      disables += d == "glDisable(32823)";
    }
    EXPECT_EQ(enables, c.enables);
    EXPECT_EQ(disables, c.disables);
    EXPECT_EQ(gl->count("glPolygonOffset"), c.offset ? 1 : 0);
    if (c.offset) {
      EXPECT_EQ(S->glState->polygonOffsetFactor, -3.0f);
      // The test sets the factor only; the units of -2 come from their setting's default.
      EXPECT_EQ(S->glState->polygonOffsetUnits, -2.0f);
    }
  }
}

// The material has a stage that the generic iterator would draw, so an empty renderer list shows
// that the debug iterator does not walk the stages. It also leaves culling and the GL switches
// alone.
TEST_F(Stages, DebugIteratorDrawsWithoutStagesAndDepthFillIsOnlyAnIdentity) {
  SetStages({Stage(ST_COLORMAP)});
  S->tess->numVertexes = 4;
  S->tess->numIndexes = 6;
  S->debug();
  EXPECT_EQ(CountMarkers("--- Tess_StageIteratorDebug( 4 vertices, 2 triangles ) ---\n"), 1);
  EXPECT_TRUE(Renderers().empty());
  EXPECT_EQ(CountMarkers("--- Tess_ComputeColor ---\n"), 0);
  EXPECT_EQ(gl->count("glCullFace") + gl->count("glEnable") + gl->count("glDisable"), 0);

  gl->clear();
  S->depthFill();
  // The total covers every recorded call, markers included, so this iterator does not even
  // announce itself in the log.
  EXPECT_EQ(gl->total(), 0);
  // Since it sends nothing, its address is what sets it apart. The addresses must differ from
  // those of the generic and G-buffer iterators for a comparison of iterator pointers to tell them
  // apart.
  EXPECT_NE((void *)S->depthFill, (void *)S->generic);
  EXPECT_NE((void *)S->depthFill, (void *)S->gbuffer);
}

}  // namespace
}  // namespace stages_test
