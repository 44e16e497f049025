// The deferred path on the recording GL: the G-buffer fill's state,
// macros and units; the light pass over synthetic interactions (the skip
// setting, occlusion culling with and without usable queries, each light
// kind's geometry and program inputs, the near-plane quad, empty
// materials); the shadow-mapped pass (how often each light kind is
// walked, which interactions cast, the shadow maps and uniforms of its
// light pass, the projected light's two z scales, the sun without a
// shadow level, and the plain pass when this start made no shadow
// targets).
#include <map>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_deferred.h"
#include "probe_stagerender.h"

namespace deferred_test {
namespace {

// This is the number of texture unit 0 in OpenGL, and the units follow it in sequence, so
// subtracting it from the argument of glActiveTexture gives the unit: 0x84C4 becomes unit 4.
enum : unsigned { T_TEXTURE0 = 0x84C0 };

// Begin looks up these names once to turn a recorded location back into a name. An upload of a
// uniform that is not listed here shows up as "?" in UploadNames, so a test that asserts on
// another uniform, present or absent, has to add its name here first.
const char *const kUniformNames[] = {
    "u_DiffuseTextureMatrix", "u_NormalTextureMatrix", "u_SpecularTextureMatrix", "u_AlphaTest", "u_ViewOrigin",
    "u_ModelMatrix", "u_ModelViewProjectionMatrix", "u_BoneMatrix", "u_VertexInterpolation", "u_PortalPlane",
    "u_DepthScale", "u_DeformParms", "u_Time", "u_LightOrigin", "u_LightDir", "u_LightColor", "u_LightRadius",
    "u_LightScale", "u_LightAttenuationMatrix", "u_LightFrustum", "u_ShadowTexelSize", "u_ShadowBlur",
    "u_ShadowMatrix", "u_ShadowParallelSplitDistances", "u_ViewMatrix", "u_UnprojectMatrix"};

// what the draw hook saw at each draw
struct DrawSeen {
  // The state is sampled at the moment of the draw because the passes put matrices back before
  // they return, and a check after the pass would see the restored values.
  int cull;
  int stackIndex;
  // One matrix element is enough to tell the projections apart: the fixture's view projection
  // gives 3, and the ortho matrix of its 300 wide viewport gives 2/300.
  float mvp0;
  std::vector<float> frustum;  // the last u_LightFrustum upload, read while its planes are alive
};
// The draw hook is a plain function without a context argument, so what it reads and fills lives
// outside the fixture. Begin sets the pointers again at each start and empties the list.
std::vector<DrawSeen> drawsSeen;
const glProbe_t *hookGL;
glstate_t *hookState;
// OpenGL locations are -1 or higher, so no recorded upload can match this value before Begin
// stores the real location.
int hookFrustumLocation = -100;

// The recording GL calls this on a draw. It copies the state mirror's values for that draw into
// drawsSeen, so entry 0 belongs to the first draw since the list was last cleared.
void OnDraw() {
  DrawSeen seen;
  seen.cull = hookState->faceCulling;
  seen.stackIndex = hookState->stackIndex;
  seen.mvp0 = hookState->modelViewProjectionMatrix[hookState->stackIndex][0];
  // Searching from the newest record backwards finds the upload that is in force for this draw;
  // older ones have been overwritten by it. With no such upload the frustum stays empty.
  for (int i = hookGL->numRecords() - 1; i >= 0; i--) {
    const probeGLRecord_t *r = hookGL->record(i);
    if (strcmp(r->name, "glUniform4fv") || (int)r->args[0] != hookFrustumLocation) continue;
    // The record keeps the call's arguments as numbers, so the third one is the address of the
    // caller's array and not its contents. It has to be followed now, while that array still
    // exists.
    const float *planes = (const float *)(uintptr_t)r->args[2];
    // Six planes of four floats each make 24 values.
    seen.frustum.assign(planes, planes + 24);
    break;
  }
  drawsSeen.push_back(seen);
}

// The fixture owns the storage of the targets, materials, lights and interactions, and the
// renderer's globals merely point into it. A test calls Begin, adjusts these objects, runs a pass
// and reads the log; End takes the pointers out again before the renderer shuts down.
class Deferred : public ImageBench {
 public:
  const stageRenderProbe_t *S = nullptr;
  const deferredProbe_t *D = nullptr;
  std::map<int, std::string> uniformAt;
  // Maps texture numbers to image names, so that the tests can compare bindings as readable text.
  std::map<unsigned, std::string> named;
  bool started = false;

  FBO_t geometricFBO, shadowFBOs[MAX_SHADOWMAPS], sunFBOs[MAX_SHADOWMAPS];
  shader_t lightShader, casterShader;
  shaderStage_t zStage, xyStage, casterStage;
  trRefLight_t lights[2];
  // Entry n is paired with polys[n]. The tests refer to the indexes of this array through the
  // numbers in the log markers.
  interaction_t ia[8];
  srfPoly_t polys[8];
  polyVert_t verts[3];

  // Nothing starts here, because many tests loop over cases and call Begin for each of them
  // themselves.
  void SetUp() override {}

  // Gives a test, or one case of it, a fresh renderer with default settings. Settings and fixture
  // changes must come after this call, since it resets both. A failed ASSERT in here leaves this
  // function alone and does not by itself stop the calling test.
  void Begin() {
    // Ends the previous case's renderer first; on the first call this returns at once.
    End();
    Fake_CvarResetAll();
    Caps caps;
    caps.c.driverType = GLDRV_ICD;
    caps.c2.vboVertexSkinningAvailable = brtrue;
    caps.c2.framebufferObjectAvailable = brtrue;
    caps.c2.drawBuffersAvailable = brtrue;
    caps.c2.maxDrawBuffers = 8;
    caps.c2.maxColorAttachments = 8;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    R_ProbeDeferred_t fd = (R_ProbeDeferred_t)dlsym(lib, "R_ProbeDeferred");
    ASSERT_TRUE(fn && fd);
    S = fn();
    D = fd();
    gl->install(1);
    // This has to be set before init, which builds the deferred programs that the assertion on the
    // macros below looks for.
    SetInt("r_deferredShading", 1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    ASSERT_TRUE(D->macros("omni") && D->macros("geometricFill")) << "the deferred set was not built";
    // From here on End has something to shut down. When an assertion above fails, the flag stays
    // false and End leaves the half-started renderer alone.
    started = true;
    uniformAt.clear();
    for (const char *name : kUniformNames) uniformAt[S->location(name)] = name;
    hookFrustumLocation = S->location("u_LightFrustum");
    S->reset();
    D->bindStreams();
    named.clear();
    // These images are made by the renderer and not by Img, so they are entered here by hand; the
    // fill tests see one of them as "_black".
    for (image_t *i : {S->tr->whiteImage, S->tr->blackImage, S->tr->flatImage, S->tr->whiteCubeImage})
      named[i->texnum] = i->name;
    Fixture();
    SetInt("r_logFile", 1);
    hookGL = gl;
    hookState = S->glState;
    drawsSeen.clear();
    // The hook and the cleared log come last, so that the uploads and binds made by init and the
    // fixture do not count in the tests.
    gl->setDrawHook(OnDraw);
    gl->clear();
  }

  // Can be called repeatedly: Begin calls it before a restart and TearDown once more at the end.
  // It first detaches everything that points into the fixture or at its images, so that the
  // shutdown does not meet the hand-made targets.
  void End() {
    if (!started) return;
    started = false;
    // Off before the shutdown, so that no later draw reaches the hook.
    gl->setDrawHook(nullptr);
    trGlobals_t *tr = S->tr;
    tr->geometricRenderFBO = nullptr;
    for (int i = 0; i < MAX_SHADOWMAPS; i++) {
      tr->shadowMapFBO[i] = tr->sunShadowMapFBO[i] = nullptr;
      tr->shadowMapFBOImage[i] = tr->shadowCubeFBOImage[i] = tr->sunShadowMapFBOImage[i] = nullptr;
    }
    tr->deferredDiffuseFBOImage = tr->deferredNormalFBOImage = tr->deferredSpecularFBOImage = nullptr;
    tr->depthRenderImage = nullptr;
    // After a light pass this still points at geometricFBO, which is a member of the fixture.
    S->glState->currentFBO = nullptr;
    S->backEnd->viewParms.interactions = nullptr;
    S->backEnd->viewParms.numInteractions = 0;
    Output([&] { S->shutdown(); });
    S->reset();
  }

  void TearDown() override {
    End();
    ImageBench::TearDown();
  }

  // Images that a test wants to see by name in Units must be made through here; one made directly
  // would print as "?". Making an image may itself reach the GL, so tests clear the log after
  // their setup.
  image_t *Img(const char *name, bool cube) {
    image_t *image = S->image(name, cube);
    named[image->texnum] = name;
    return image;
  }

  // Fills in what a view setup would have left behind for the passes: G-buffer images, view, one
  // light material, one caster material and a single omni interaction. The numbers are chosen to
  // be recognisable when they come back in the log.
  void Fixture() {
    trGlobals_t *tr = S->tr;
    backEndState_t *be = S->backEnd;
    tr->deferredDiffuseFBOImage = Img("_diffuse", false);
    tr->deferredNormalFBOImage = Img("_normal", false);
    tr->deferredSpecularFBOImage = Img("_specular", false);
    tr->depthRenderImage = Img("_depth", false);
    Probe_MakeFBO(&geometricFBO, "_geometricRender", 33, 640, 360);
    tr->geometricRenderFBO = &geometricFBO;
    // Already of unit length (0.36 + 0.64 = 1), so the sun test can expect the same numbers back
    // in u_LightDir.
    VectorSet(tr->sunDirection, 0, 0.6f, 0.8f);

    // the fill's stage (surface stage 0): diffuse only, blending
    shaderStage_t *st = S->stage;
    // Additive blending is requested on purpose, so that the fill test can show that the pass
    // drops these bits and keeps the depth mask.
    st->stateBits = GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
    st->bundle[TB_DIFFUSEMAP].image[0] = Img("stageDiffuse", false);
    S->material->sort = SS_OPAQUE;

    viewParms_t *vp = &be->viewParms;
    vp->viewportX = 10;
    vp->viewportY = 20;
    vp->viewportWidth = 300;
    vp->viewportHeight = 200;
    // The corners follow from the viewport: x runs from 10 to 10 + 300 = 310 and y from 20 to 20 +
    // 200 = 220. Change both together.
    const vec4_t corners[4] = {{10, 20, 0, 1}, {310, 20, 0, 1}, {310, 220, 0, 1}, {10, 220, 0, 1}};
    memcpy(vp->viewportVerts, corners, sizeof(corners));
    MatrixIdentity(vp->projectionMatrix);
    vp->projectionMatrix[0] = 3;  // told apart from the ortho matrix at the draw
    MatrixIdentity(vp->world.modelViewMatrix);
    MatrixIdentity(vp->world.viewMatrix);
    MatrixIdentity(vp->unprojectionMatrix);
    VectorSet(vp->orientation.origin, 4, 5, 6);
    VectorSet(vp->portalPlane.normal, 0, 0, 1);
    vp->portalPlane.dist = 7;
    AxisClear(vp->orientation.axis);
    // Gives 100, 200 and so on up to 600; the sun's upload test expects the first four.
    for (int i = 0; i < 6; i++) vp->parallelSplitDistances[i] = 100.0f * (float)(i + 1);

    // a light material: the Z stage, then one XY stage of a constant colour
    memset(&lightShader, 0, sizeof(lightShader));
    memset(&zStage, 0, sizeof(zStage));
    memset(&xyStage, 0, sizeof(xyStage));
    Br_strncpyz(lightShader.name, "lights/test", sizeof(lightShader.name));
    // The Z stage draws nothing by itself. Its image ends up on unit 5 and the image of the XY
    // stage on unit 4.
    zStage.type = ST_ATTENUATIONMAP_Z;
    zStage.bundle[0].numImages = 1;
    zStage.bundle[0].image[0] = Img("attenZ", false);
    xyStage.type = ST_ATTENUATIONMAP_XY;
    xyStage.bundle[0].numImages = 1;
    xyStage.bundle[0].image[0] = Img("attenXY", false);
    xyStage.rgbGen = CGEN_CONST;
    xyStage.alphaGen = AGEN_CONST;
    // As floats these are 1, 128/255 and 64/255, the three numbers expected in u_LightColor.
    const byte color[4] = {255, 128, 64, 255};
    memcpy(xyStage.constantColor, color, sizeof(color));
    lightShader.stages[0] = &zStage;
    lightShader.stages[1] = &xyStage;

    // casters: an opaque colour-map material on a one-triangle polygon
    memset(&casterShader, 0, sizeof(casterShader));
    memset(&casterStage, 0, sizeof(casterStage));
    Br_strncpyz(casterShader.name, "caster", sizeof(casterShader.name));
    casterShader.sort = SS_OPAQUE;
    casterStage.active = brtrue;
    casterStage.type = ST_COLORMAP;
    casterStage.bundle[0].numImages = 1;
    casterStage.bundle[0].image[0] = S->tr->whiteImage;
    casterShader.stages[0] = &casterStage;
    casterShader.numStages = 1;
    memset(verts, 0, sizeof(verts));
    // Puts one vertex on each axis, (1,0,0), (0,1,0) and (0,0,1), so the triangle has an area.
    for (int i = 0; i < 3; i++) verts[i].xyz[i] = 1;
    // The polygons share the three vertexes but are separate surfaces, so each interaction has its
    // own.
    for (srfPoly_t &p : polys) {
      memset(&p, 0, sizeof(p));
      p.surfaceType = SF_POLY;
      p.numVerts = 3;
      p.verts = verts;
    }

    for (int i = 0; i < 2; i++) Light(&lights[i], RL_OMNI);
    memset(ia, 0, sizeof(ia));
    Interactions({1});
  }

  // Wipes the light before filling it, so a test must call this first and change single fields
  // afterwards. Interactions point at the light's slot in the array and stay valid when its type
  // is changed. The cleared projStart makes a projected light a full pyramid.
  void Light(trRefLight_t *light, int type) {
    memset(light, 0, sizeof(*light));
    light->l.rlType = (refLightType_t)type;
    light->l.scale = 2;
    VectorSet(light->l.radius, 100, 200, 400);
    VectorSet(light->origin, 7, 8, 9);
    VectorCopy(light->origin, light->l.origin);
    light->sphereRadius = 300;
    light->falloffLength = 1;
    VectorSet(light->localBounds[0], -100, -200, -400);
    VectorSet(light->localBounds[1], 100, 200, 400);
    MatrixIdentity(light->transformMatrix);
    MatrixIdentity(light->viewMatrix);
    MatrixIdentity(light->projectionMatrix);
    // Level 0 means the light has a shadow map, namely the first; a test uses -1 for a sun without
    // one.
    light->shadowLOD = 0;
    light->l.rotation[3] = 1;
    light->shader = &lightShader;
    // a box of planes facing inwards: x, y in -1..1, z 1..10 (near and far)
    const vec4_t planes[6] = {{1, 0, 0, -1}, {-1, 0, 0, -1}, {0, 1, 0, -1}, {0, -1, 0, -1}, {0, 0, 1, 1},
                              {0, 0, -1, -10}};
    // Two sets of planes are filled: localFrustum is real geometry, where for example (0, 0, -1,
    // -10) keeps z up to 10. The world frustum is not a usable volume but a row of distinct
    // numbers, from (1, 2, 3, 10) to (6, 7, 8, 60), so that a swapped plane or component shows in
    // the upload.
    for (int i = 0; i < 6; i++) {
      Vector4Copy(planes[i], light->localFrustum[i]);
      VectorSet(light->frustum[i].normal, (float)i + 1, (float)i + 2, (float)i + 3);
      light->frustum[i].dist = 10.0f * (float)(i + 1);
    }
  }

  // Interactions of lights 0, 1 ... with the counts given, chained light by
  // light; every one is a caster of the world on the caster material,
  // touching cube face 0, not hidden.
  void Interactions(std::initializer_list<int> counts) {
    // With {2, 1}, records 0 and 1 belong to light 0 and record 2 to light 1. The counts may sum
    // to 8 at most, and there may be two of them, because the arrays are no longer than that. Each
    // call rewrites its records, so changes to single interactions come after it.
    int n = 0, lightIndex = 0;
    for (int count : counts) {
      for (int k = 0; k < count; k++, n++) {
        interaction_t *x = &ia[n];
        memset(x, 0, sizeof(*x));
        x->light = &lights[lightIndex];
        x->entity = &S->tr->worldEntity;
        x->surface = &polys[n].surfaceType;
        x->surfaceShader = &casterShader;
        // Bit i stands for cube face i, so 1 is face 0 alone.
        x->cubeSideBits = 1;
        x->occlusionQuerySamples = 1;
        // The chain links the records of one light and ends in null at its last one, even though
        // the next light's records follow directly in the array.
        x->next = k + 1 < count ? &ia[n + 1] : nullptr;
      }
      lightIndex++;
    }
    S->backEnd->viewParms.interactions = ia;
    S->backEnd->viewParms.numInteractions = n;
  }

  // The shadow targets a start with shadow maps makes.
  void ShadowTargets() {
    // The targets are put in by hand after Begin, whose start ran without shadows. Call this
    // before gl->clear(), because it makes images. End removes the pointers again.
    trGlobals_t *tr = S->tr;
    for (int i = 0; i < MAX_SHADOWMAPS; i++) {
      Probe_MakeFBO(&shadowFBOs[i], "_shadowMap", 40 + i, 64, 64);
      Probe_MakeFBO(&sunFBOs[i], "_sunShadowMap", 50 + i, 64, 64);
      tr->shadowMapFBO[i] = &shadowFBOs[i];
      tr->sunShadowMapFBO[i] = &sunFBOs[i];
      const std::string n = std::to_string(i);
      tr->shadowMapFBOImage[i] = Img(("_shadowMap" + n).c_str(), false);
      tr->shadowCubeFBOImage[i] = Img(("_shadowCube" + n).c_str(), true);
      tr->sunShadowMapFBOImage[i] = Img(("_sunShadowMap" + n).c_str(), false);
    }
    // Both are needed for the shadow-mapped pass: with this setting but without the targets it
    // draws the plain pass, as the last test shows.
    SetInt("cg_shadows", 2);
  }

  // Does not clear the log, so a test that changes images or targets after Begin clears it itself
  // before counting.
  void Run(void (*pass)(void)) {
    const std::string out = Output(pass);
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
  }
  void Lights() { Run(D->lights); }
  void ShadowedLights() { Run(D->shadowedLights); }

  // The whole text must match, including the line break at the end of a marker.
  int Markers(const char *text) {
    int n = 0;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY") && !strcmp(gl->record(i)->text, text)) n++;
    return n;
  }
  // Joins the matching markers in log order, so one comparison checks their number, their order
  // and the indexes in them.
  std::string MarkerList(const char *prefix) {
    std::string out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY") && !strncmp(gl->record(i)->text, prefix, strlen(prefix)))
        out += gl->record(i)->text;
    return out;
  }
  int Draws() { return gl->count("glDrawElements"); }
  // the index counts of the draws, in order
  std::string DrawnIndexes() {
    // The second argument of glDrawElements is the index count. Each number is followed by a
    // space, so a single box reads "36 ".
    std::string out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glDrawElements")) out += std::to_string((int)gl->record(i)->args[1]) + " ";
    return out;
  }
  // Lists uploads in order with repeats. The tests search this text for parts, so "u_Shadow"
  // matches any of the listed names that begin that way.
  std::string UploadNames() {
    std::string out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (strncmp(r->name, "glUniform", 9) || r->numArgs < 1) continue;
      auto it = uniformAt.find((int)r->args[0]);
      out += (it == uniformAt.end() ? std::string("?") : it->second) + " ";
    }
    return out;
  }
  // the numbers of the last upload of a uniform (after the location)
  std::vector<double> Upload(const char *name) {
    // Searches from the newest record, so a later upload hides earlier ones, and the result is
    // empty when there was none. It suits calls that pass plain numbers; for the array forms the
    // result would be a count and an address.
    std::vector<double> out;
    for (int i = gl->numRecords() - 1; i >= 0; i--) {
      const probeGLRecord_t *r = gl->record(i);
      if (strncmp(r->name, "glUniform", 9) || r->numArgs < 1) continue;
      auto it = uniformAt.find((int)r->args[0]);
      if (it == uniformAt.end() || it->second != name) continue;
      for (int a = 1; a < r->numArgs; a++) out.push_back(r->args[a]);
      break;
    }
    return out;
  }
  // the image bound on each unit
  std::string Units() {
    // Replays the unit selection and keeps the last bind on each unit, starting from unit 0. Units
    // without a bind in the log are left out, and the map sorts the rest, so the text does not
    // depend on the order of binding.
    std::map<int, std::string> out;
    int unit = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (!strcmp(r->name, "glActiveTexture")) unit = (int)r->args[0] - (int)T_TEXTURE0;
      if (!strcmp(r->name, "glBindTexture")) {
        const unsigned tex = (unsigned)r->args[1];
        out[unit] = named.count(tex) ? named[tex] : "?";
      }
    }
    std::string s;
    for (const auto &kv : out) s += std::to_string(kv.first) + ":" + kv.second + " ";
    return s;
  }
  bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
};

// ---- the G-buffer fill

TEST_F(Deferred, TheFillNeverBlendsAndBindsItsMapsByTheirConditions) {
  // Lambdas without captures convert to plain function pointers, which is why each setup receives
  // the fixture as an argument. The expected macros and units end in a space, as the built strings
  // do.
  struct Case {
    const char *what;
    void (*setup)(Deferred *);
    bool cmap2black;
    const char *macros, *units;
  } cases[] = {
      {"diffuse only", [](Deferred *) {}, false, "", "0:stageDiffuse "},
      {"black instead of the colour map", [](Deferred *) {}, true, "", "0:_black "},
      {"normal map without a specular map",
       [](Deferred *t) { t->S->stage->bundle[TB_NORMALMAP].image[0] = t->Img("bump", false); }, false,
       "USE_NORMAL_MAPPING ", "0:stageDiffuse 1:bump 2:_black "},
      {"normal and specular maps",
       [](Deferred *t) {
         t->S->stage->bundle[TB_NORMALMAP].image[0] = t->Img("bump", false);
         t->S->stage->bundle[TB_SPECULARMAP].image[0] = t->Img("shine", false);
       },
       false, "USE_NORMAL_MAPPING ", "0:stageDiffuse 1:bump 2:shine "},
      {"forced specular takes the diffuse map",
       [](Deferred *t) {
         t->S->stage->bundle[TB_NORMALMAP].image[0] = t->Img("bump", false);
         t->S->stage->bundle[TB_SPECULARMAP].image[0] = t->Img("shine", false);
         // A specular map is set as well, so finding stageDiffuse on unit 2 proves that the
         // setting wins over the material's own map.
         t->SetInt("r_forceSpecular", 1);
       },
       false, "USE_NORMAL_MAPPING ", "0:stageDiffuse 1:bump 2:stageDiffuse "},
      {"normal mapping off: nothing on units 1 and 2, no parallax",
       [](Deferred *t) {
         t->S->stage->bundle[TB_NORMALMAP].image[0] = t->Img("bump", false);
         t->S->stage->bundle[TB_SPECULARMAP].image[0] = t->Img("shine", false);
         t->S->material->parallax = brtrue;
         t->SetInt("r_parallaxMapping", 1);
         // Maps and parallax are all present here, so the empty macro list can come from this
         // setting alone.
         t->SetInt("r_normalMapping", 0);
       },
       false, "", "0:stageDiffuse "},
      {"parallax with normal mapping",
       [](Deferred *t) {
         t->S->stage->bundle[TB_NORMALMAP].image[0] = t->Img("bump", false);
         t->S->material->parallax = brtrue;
         t->SetInt("r_parallaxMapping", 1);
       },
       false, "USE_NORMAL_MAPPING USE_PARALLAX_MAPPING ", "0:stageDiffuse 1:bump 2:_black "},
      {"portal view, alpha-tested",
       [](Deferred *t) {
         t->S->backEnd->viewParms.isPortal = brtrue;
         // Added to the blend bits and not put in their place, so this case checks that blending
         // is dropped too.
         t->S->stage->stateBits |= GLS_ATEST_GE_128;
       },
       false, "USE_PORTAL_CLIPPING USE_ALPHA_TESTING ", "0:stageDiffuse "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    // The fill draws what the tessellator holds, and no surface was run through it here, so the
    // counts are set directly.
    S->tess->numVertexes = S->tess->numIndexes = 3;  // one triangle
    gl->clear();
    const std::string out = Output([&] { D->geometricFill(0, c.cmap2black); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_STREQ(D->boundProgram(), "geometricFill");
    EXPECT_EQ(std::string(D->macros("geometricFill")), c.macros);
    EXPECT_EQ(Units(), c.units);
    // The stage asked for ONE and ONE; with blending left on, a surface would be added to what the
    // G-buffer already held instead of replacing it.
    EXPECT_EQ(S->glState->glStateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS), 0u);
    EXPECT_TRUE(S->glState->glStateBits & GLS_DEPTHMASK_TRUE);
    EXPECT_EQ(Draws(), 1);
    const std::string uploads = UploadNames();
    // The upload follows the material's flag and not the macro: with normal mapping off the
    // parallax macro is gone, yet the depth scale is still sent.
    EXPECT_EQ(Has(uploads, "u_DepthScale"), !!S->material->parallax) << uploads;
    EXPECT_EQ(Has(uploads, "u_PortalPlane"), !!S->backEnd->viewParms.isPortal) << uploads;
  }
}

// ---- the light pass without shadows

TEST_F(Deferred, SkippingTheLightBufferChangesNoStateInEitherPass) {
  for (bool shadowed : {false, true}) {
    SCOPED_TRACE(shadowed ? "shadow-mapped" : "plain");
    Begin();
    if (shadowed) ShadowTargets();
    SetInt("r_skipLightBuffer", 1);
    // A copy of the whole state mirror, so the comparison below also catches a change in a field
    // that no test names.
    const glstate_t before = *S->glState;
    gl->clear();
    shadowed ? ShadowedLights() : Lights();
    // Log markers are the one kind of call allowed; anything else makes the difference positive.
    EXPECT_EQ(gl->total() - gl->count("glStringMarkerGREMEDY"), 0);
    EXPECT_EQ(memcmp(&before, S->glState, sizeof(before)), 0) << "the mirror changed";
  }
}

// The expected index counts follow from the shapes: 12 x 3 = 36 for the box, 4 x 3 + 2 x 3 = 18
// for the pyramid, 6 x 2 x 3 = 36 for the truncated frustum and 2 x 3 = 6 for the quad.
TEST_F(Deferred, EachLightKindDrawsItsVolumeOrTheNearPlaneQuadOncePerStage) {
  // the box has 12 triangles, the pyramid 4 sides and a quad cap, the
  // truncated frustum 6 quads, the quad two triangles
  struct Case {
    const char *what;
    int type;
    bool clipsNear, withStart;
    const char *indexes, *program, *macros, *units;
    int cull;
  } cases[] = {
      {"omni box", RL_OMNI, false, false, "36 ", "omni", "USE_NORMAL_MAPPING ",
       "0:_diffuse 1:_normal 2:_specular 3:_depth 4:attenXY 5:attenZ ", CT_FRONT_SIDED},
      {"projected pyramid", RL_PROJ, false, false, "18 ", "proj", "USE_NORMAL_MAPPING ",
       "0:_diffuse 1:_normal 2:_specular 3:_depth 4:attenXY 5:attenZ ", CT_FRONT_SIDED},
      {"projected truncated frustum", RL_PROJ, false, true, "36 ", "proj", "USE_NORMAL_MAPPING ",
       "0:_diffuse 1:_normal 2:_specular 3:_depth 4:attenXY 5:attenZ ", CT_FRONT_SIDED},
      {"sun box without attenuation maps", RL_DIRECTIONAL, false, false, "36 ", "sun", "USE_NORMAL_MAPPING ",
       "0:_diffuse 1:_normal 2:_specular 3:_depth ", CT_FRONT_SIDED},
      {"omni light cutting the near plane", RL_OMNI, true, false, "6 ", "omni",
       "USE_FRUSTUM_CLIPPING USE_NORMAL_MAPPING ", "0:_diffuse 1:_normal 2:_specular 3:_depth 4:attenXY 5:attenZ ",
       CT_TWO_SIDED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    Light(&lights[0], c.type);
    // the pass takes the near-plane test of the view it draws: the bounds
    // straddle the view's near plane x = 0, or lie wholly in front of it
    cplane_t *nearPlane = &S->backEnd->viewParms.frustums[0][FRUSTUM_NEAR];
    VectorSet(nearPlane->normal, 1, 0, 0);
    nearPlane->dist = 0;
    nearPlane->type = PLANE_X;
    SetPlaneSignbits(nearPlane);
    // Along x the bounds are -10 to 20, cut by the plane at 0, or 10 to 20, clear of it.
    VectorSet(lights[0].worldBounds[0], c.clipsNear ? -10.0f : 10.0f, -10, -10);
    VectorSet(lights[0].worldBounds[1], 20, 10, 10);
    // a stale flag, as the last view set up left it, is not what decides
    lights[0].clipsNearPlane = c.clipsNear ? brfalse : brtrue;
    // A start point other than zero cuts off the pyramid's tip, which raises the index count from
    // 18 to 36.
    if (c.withStart) VectorSet(lights[0].l.projStart, 0, 0, 1);
    gl->clear();
    drawsSeen.clear();
    Lights();
    EXPECT_EQ(DrawnIndexes(), c.indexes);
    EXPECT_STREQ(D->boundProgram(), c.program);
    EXPECT_EQ(std::string(D->macros(c.program)), c.macros);
    EXPECT_EQ(Units(), c.units);
    ASSERT_EQ(drawsSeen.size(), 1u);
    EXPECT_EQ(drawsSeen[0].cull, c.cull);
    // An exact match: light is added to what is there, and the depth mask bit is absent, so the
    // volumes leave depth as it was.
    EXPECT_EQ(S->glState->glStateBits, (uint32_t)(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE));
    const std::string uploads = UploadNames();
    const bool sun = c.type == RL_DIRECTIONAL;
    EXPECT_EQ(Has(uploads, "u_LightDir"), sun) << uploads;
    EXPECT_EQ(Has(uploads, "u_LightOrigin"), !sun) << uploads;
    EXPECT_FALSE(Has(uploads, "u_Shadow")) << uploads;
    const std::vector<double> colour = Upload("u_LightColor");
    // The light's scale of 2 is not multiplied into the colour. The divisors are floats so that
    // the values equal the uploaded ones bit for bit.
    EXPECT_EQ(colour, (std::vector<double>{1.0, 128 / 255.0f, 64 / 255.0f}));
    if (sun) {
      // The f suffixes matter: the recorded values began as floats, and the double 0.6 would not
      // compare equal to them.
      EXPECT_EQ(Upload("u_LightDir"), (std::vector<double>{0.0, 0.6f, 0.8f}));
    }
    if (c.clipsNear) {
      // drawn with the ortho matrix of the viewport, stacks restored after
      EXPECT_EQ(drawsSeen[0].stackIndex, 1);
      // An orthographic matrix scales x by 2 / width, here 2 / 300 for the fixture's viewport.
      EXPECT_FLOAT_EQ(drawsSeen[0].mvp0, 2.0f / 300.0f);
      std::vector<float> want;
      for (int i = 0; i < 6; i++) want.insert(want.end(), {(float)i + 1, (float)i + 2, (float)i + 3, 10.0f * (i + 1)});
      EXPECT_EQ(drawsSeen[0].frustum, want);
    } else {
      EXPECT_EQ(drawsSeen[0].stackIndex, 0);
      EXPECT_FLOAT_EQ(drawsSeen[0].mvp0, 3.0f);
    }
    // A push without its pop would leave 1 here and shift the matrices of whatever is drawn next.
    EXPECT_EQ(S->glState->stackIndex, 0);
    // the view's matrices, the viewport's scissor, no buffers bound after
    EXPECT_FLOAT_EQ(S->glState->projectionMatrix[0][0], 3.0f);
    EXPECT_EQ(S->glState->currentVBO, nullptr);
    EXPECT_EQ(S->glState->currentIBO, nullptr);
    // The light is added into the G-buffer's own framebuffer, which stays bound afterwards.
    EXPECT_EQ(S->glState->currentFBO, &geometricFBO);
  }
}

TEST_F(Deferred, NormalMappingOffLeavesTheSpecularUnitEmpty) {
  Begin();
  SetInt("r_normalMapping", 0);
  Lights();
  // Unit 2 is skipped while the normal image on unit 1 is still bound; the later units keep their
  // numbers.
  EXPECT_EQ(Units(), "0:_diffuse 1:_normal 3:_depth 4:attenXY 5:attenZ ");
  EXPECT_EQ(std::string(D->macros("omni")), "");
}

TEST_F(Deferred, ALightMaterialDrawsOnlyItsEnabledXYStagesUpToTheFirstEmptySlot) {
  struct Case {
    const char *what;
    void (*setup)(Deferred *);
    int draws;
  } cases[] = {
      {"one XY stage", [](Deferred *) {}, 1},
      {"two XY stages", [](Deferred *t) { t->lightShader.stages[2] = &t->xyStage; }, 2},
      {"a Z stage among them is passed over",
       [](Deferred *t) {
         // The order becomes Z, XY, Z, XY, which must give two draws: a Z stage is stepped over
         // and does not end the walk.
         t->lightShader.stages[2] = &t->zStage;
         t->lightShader.stages[3] = &t->xyStage;
       },
       2},
      {"second slot empty, later slots filled",
       [](Deferred *t) {
         // Slot 0 still holds the Z stage, so the walk reaches the gap in slot 1 and ends there;
         // the XY stage in slot 2 is not drawn.
         t->lightShader.stages[1] = nullptr;
         t->lightShader.stages[2] = &t->xyStage;
       },
       0},
  };
  // The first case sets the reference count and the others are compared with it, including the one
  // that draws nothing but still builds its volume.
  int volumeUploads = -1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    gl->clear();
    Lights();
    EXPECT_EQ(Draws(), c.draws);
    // the volume is built once, whatever the number of stages drawn
    if (volumeUploads < 0) volumeUploads = gl->count("glBufferSubData");
    EXPECT_EQ(gl->count("glBufferSubData"), volumeUploads);
  }
}

TEST_F(Deferred, HiddenLightsArePassedOverOnlyWithUsableQueries) {
  struct Case {
    const char *what;
    int queryBits;
    glDriverType_t driver;
    int culling;
    unsigned samples;
    int drawn;
  } cases[] = {
      {"no query bits: every light", 0, GLDRV_ICD, 1, 0, 2},
      {"the Mesa class: every light", 64, GLDRV_MESA, 1, 0, 2},
      {"usable queries, hidden", 64, GLDRV_ICD, 1, 0, 0},
      {"usable queries, seen", 64, GLDRV_ICD, 1, 5, 2},
      {"culling off", 64, GLDRV_ICD, 0, 0, 2},
  };
  for (bool shadowed : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (shadowed ? ", shadow-mapped" : ""));
      Begin();
      if (shadowed) ShadowTargets();
      Light(&lights[1], RL_PROJ);
      // Light 0 gets two interactions and light 1 one, so the counts below show that work is done
      // per light and not per interaction.
      Interactions({2, 1});
      for (int i = 0; i < 3; i++) ia[i].occlusionQuerySamples = c.samples;
      // Driver and query bits are changed after Begin, which starts again from its own caps for
      // each case. Queries count as usable when there are bits and the driver is not of the Mesa
      // class.
      S->glConfig2->occlusionQueryBits = c.queryBits;
      S->glConfig->driverType = c.driver;
      SetInt("r_dynamicLightOcclusionCulling", c.culling);
      gl->clear();
      shadowed ? ShadowedLights() : Lights();
      // The shadow-mapped pass writes this marker twice for a drawn light, so two lights give 4
      // there and 2 in the plain pass.
      EXPECT_EQ(Markers("--- Rendering lighting ---\n"), c.drawn * (shadowed ? 2 : 1));
      // a hidden light casts no shadow either
      if (shadowed)
        EXPECT_EQ(Markers("----- First Shadow Interaction: 2 -----\n"), c.drawn ? 1 : 0);
      else
        EXPECT_EQ(Draws(), c.drawn);
    }
  }
}

TEST_F(Deferred, TheProjectedLightsZScaleShrinksWithoutShadowsAndStretchesWithThem) {
  struct Case {
    // Both columns follow from the falloff limited to 1: the plain scale is that value and the
    // shadow-mapped one its inverse. A falloff of 0.25 gives 0.25 and 4, while 3 is limited to 1
    // and gives 1 in both.
    float falloff, plain, shadowed;
  } cases[] = {{0.25f, 0.25f, 4.0f}, {3.0f, 1.0f, 1.0f}};
  for (const Case &c : cases) {
    for (bool shadowed : {false, true}) {
      SCOPED_TRACE(std::to_string(c.falloff) + (shadowed ? " shadow-mapped" : " plain"));
      Begin();
      if (shadowed) ShadowTargets();
      Light(&lights[0], RL_PROJ);
      lights[0].falloffLength = c.falloff;
      shadowed ? ShadowedLights() : Lights();
      // T(0.5, 0.5, 0) x S(0.5, 0.5, z) with identity view and projection
      const float *m = lights[0].attenuationMatrix;
      // The matrix is stored by columns, so element 10 is the z scale, 0 the x scale, and 12 and
      // 14 the x and z translation.
      EXPECT_FLOAT_EQ(m[10], shadowed ? c.shadowed : c.plain);
      EXPECT_FLOAT_EQ(m[0], 0.5f);
      EXPECT_FLOAT_EQ(m[12], 0.5f);
      EXPECT_FLOAT_EQ(m[14], 0.0f);
      // The shadow lookup uses the same matrix as the attenuation, so the two must agree byte for
      // byte.
      if (shadowed) EXPECT_EQ(memcmp(lights[0].shadowMatrices[0], m, sizeof(matrix_t)), 0);
    }
  }
}

// ---- the light pass with shadow maps

TEST_F(Deferred, EachLightKindIsWalkedOncePerShadowPassThenLit) {
  struct Case {
    const char *what;
    // The walks are the shadow passes plus the final light pass. The sun has one map more than it
    // has splits, so four splits give 5 + 1 = 6 walks and no splits give 1 + 1 = 2.
    int type, splits, walks;
  } cases[] = {
      {"omni: six faces and the light", RL_OMNI, 2, 7},
      {"projected: one map and the light", RL_PROJ, 2, 2},
      {"sun without splits", RL_DIRECTIONAL, 0, 2},
      {"sun with two splits", RL_DIRECTIONAL, 2, 4},
      {"sun with four splits", RL_DIRECTIONAL, 4, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    ShadowTargets();
    SetInt("r_parallelShadowSplits", c.splits);
    Light(&lights[0], c.type);
    // A second light of a fixed kind shows that the pass goes on properly after the first, however
    // many times that one was walked.
    Light(&lights[1], RL_PROJ);
    Interactions({2, 1});
    gl->clear();
    ShadowedLights();
    // each walk of the first light ends at its last interaction (1); the
    // second light follows with its two walks
    EXPECT_EQ(Markers("----- Last Interaction: 1 -----\n"), c.walks);
    EXPECT_EQ(Markers("----- Last Interaction: 2 -----\n"), 2);
    EXPECT_EQ(Markers("----- First Shadow Interaction: 0 -----\n"), c.walks - 1);
    EXPECT_EQ(MarkerList("----- First Light Interaction"),
              "----- First Light Interaction: 0 -----\n----- First Light Interaction: 2 -----\n");
    // each pass opens one caster batch, which the second world surface
    // joins; of the omni light's faces only face 0 has casters
    const int casterPasses = c.type == RL_OMNI ? 1 : c.walks - 1;
    EXPECT_EQ(Markers("----- Beginning Shadow Interaction: 0 -----\n"), casterPasses);
    EXPECT_EQ(Markers("----- Batching Shadow Interaction: 1 -----\n"), casterPasses);
    // shadow maps clear to white; the pass leaves black
    const std::vector<std::string> clearColors = Calls("glClearColor");
    ASSERT_FALSE(clearColors.empty());
    EXPECT_EQ(clearColors.front(), "glClearColor(1, 1, 1, 1)");
    EXPECT_EQ(clearColors.back(), "glClearColor(0, 0, 0, 1)");
    // the first light's shadow passes and the second's one
    EXPECT_EQ(gl->count("glClear"), (c.walks - 1) + 1);
  }
}

TEST_F(Deferred, OmniFacesWithoutCastersAreStillPreparedButDrawNothing) {
  Begin();
  ShadowTargets();
  Interactions({2});
  // Bit 2 puts this caster into cube face 2 alone.
  ia[0].cubeSideBits = 1 << 2;
  ia[1].cubeSideBits = 0;  // lit only
  gl->clear();
  ShadowedLights();
  EXPECT_EQ(Markers("----- First Shadow Interaction: 0 -----\n"), 6);
  EXPECT_EQ(MarkerList("----- Beginning Shadow"), "----- Beginning Shadow Interaction: 0 -----\n");
  EXPECT_EQ(Markers("----- Skipping shadowCube side: 0 -----\n"), 0);
  // every face is attached and cleared, in order; the caster goes into face 2 only
  std::vector<int> faces, clears;
  int casterAt = -1;
  for (int i = 0; i < gl->numRecords(); i++) {
    const probeGLRecord_t *r = gl->record(i);
    if (!strcmp(r->name, "glFramebufferTexture2D")) {
      // The six face targets are consecutive numbers starting at positive x, so the difference is
      // the face index from 0 to 5.
      faces.push_back((int)r->args[2] - (int)T_CUBE_POSITIVE_X);
      EXPECT_EQ(named[(unsigned)r->args[3]], "_shadowCube0");
    }
    // Files the clear under the face attached last. A clear before any attachment would be entered
    // as -1 and fail the comparison below.
    if (!strcmp(r->name, "glClear")) clears.push_back((int)faces.size() - 1);
    if (!strcmp(r->name, "glStringMarkerGREMEDY") && !strcmp(r->text, "----- Beginning Shadow Interaction: 0 -----\n"))
      casterAt = (int)faces.size() - 1;
  }
  EXPECT_EQ(faces, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(clears, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(casterAt, 2);
}

TEST_F(Deferred, TheSunsMapsAreColourTexturesWhateverThePostProcessAsks) {
  for (int evsm : {0, 1}) {
    SCOPED_TRACE(evsm);
    Begin();
    ShadowTargets();
    SetInt("r_evsmPostProcess", evsm);
    SetInt("r_parallelShadowSplits", 2);
    Light(&lights[0], RL_DIRECTIONAL);
    gl->clear();
    ShadowedLights();
    std::vector<std::string> attached;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (strcmp(r->name, "glFramebufferTexture2D")) continue;
      EXPECT_EQ((unsigned)r->args[1], 0x8CE0u) << "colour attachment 0";
      attached.push_back(named[(unsigned)r->args[3]]);
    }
    // Two splits need three maps, attached in order from the first. The fixture's single
    // interaction belongs to the sun, so no other light adds attachments.
    EXPECT_EQ(attached, (std::vector<std::string>{"_sunShadowMap0", "_sunShadowMap1", "_sunShadowMap2"}));
  }
}

TEST_F(Deferred, WithInverseShadowsEntitiesCastAndTheWorldDoesNot) {
  for (bool inverse : {false, true}) {
    SCOPED_TRACE(inverse ? "inverse" : "plain");
    Begin();
    ShadowTargets();
    Light(&lights[0], RL_PROJ);
    lights[0].l.inverseShadows = inverse ? brtrue : brfalse;
    Interactions({2});
    // Interaction 0 stays with the world entity and this one moves to another, so the two can be
    // told apart by who casts.
    ia[1].entity = S->entity;
    gl->clear();
    ShadowedLights();
    // Without inverse shadows both cast, and the change of entity begins a second batch, where two
    // surfaces of the world would have shared one.
    EXPECT_EQ(MarkerList("----- Beginning Shadow"), inverse ? "----- Beginning Shadow Interaction: 1 -----\n"
                                                           : "----- Beginning Shadow Interaction: 0 -----\n"
                                                             "----- Beginning Shadow Interaction: 1 -----\n");
    // still lit
    EXPECT_EQ(Markers("----- First Light Interaction: 0 -----\n"), 1);
  }
}

TEST_F(Deferred, TheShadowedLightPassBindsEachKindsMapsAndUploadsItsShadowUniforms) {
  struct Case {
    const char *what;
    // For omni and projected lights the level picks the map, so level 2 means _shadowMap2. The
    // sun's maps are numbered by split instead, and its level matters here as being negative or
    // not.
    int type, splits, lod;
    bool noShadows;
    const char *shadowUnits;  // units 6 and on
    bool shadowing, shadowMatrix, splitDistances;
  } cases[] = {
      {"omni: the cube map, no shadow uniforms", RL_OMNI, 2, 1, false, "6:_shadowCube1 ", true, false, false},
      {"projected: its map", RL_PROJ, 2, 2, false, "6:_shadowMap2 ", true, true, false},
      {"sun without splits: one map", RL_DIRECTIONAL, 0, 0, false, "6:_sunShadowMap0 ", true, true, true},
      {"sun with four splits: five maps", RL_DIRECTIONAL, 4, 0, false,
       "6:_sunShadowMap0 7:_sunShadowMap1 8:_sunShadowMap2 9:_sunShadowMap3 10:_sunShadowMap4 ", true, true, true},
      {"sun without a shadow level: unshadowed", RL_DIRECTIONAL, 2, -1, false, "", false, false, false},
      {"omni without shadows", RL_OMNI, 2, 1, true, "", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    ShadowTargets();
    SetInt("r_parallelShadowSplits", c.splits);
    Light(&lights[0], c.type);
    lights[0].shadowLOD = (int8_t)c.lod;
    lights[0].l.noShadows = c.noShadows ? brtrue : brfalse;
    Interactions({1});
    casterShader.noShadows = brtrue;  // no caster binds: only the light's own
    int from = 0;
    gl->clear();
    ShadowedLights();
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY") &&
          !strcmp(gl->record(i)->text, "----- First Light Interaction: 0 -----\n"))
        from = i;
    // the units of the light pass only
    std::map<int, std::string> units;
    // The replay starts at the first record, because a unit selected before the marker stays
    // selected after it. Binds are taken only from behind the marker.
    int unit = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (!strcmp(r->name, "glActiveTexture")) unit = (int)r->args[0] - (int)T_TEXTURE0;
      if (i > from && !strcmp(r->name, "glBindTexture") && unit >= 6)
        units[unit] = named.count((unsigned)r->args[1]) ? named[(unsigned)r->args[1]] : "?";
    }
    std::string shadowUnits;
    for (const auto &kv : units) shadowUnits += std::to_string(kv.first) + ":" + kv.second + " ";
    EXPECT_EQ(shadowUnits, c.shadowUnits);
    const char *program = c.type == RL_OMNI ? "omni" : c.type == RL_PROJ ? "proj" : "sun";
    EXPECT_EQ(Has(D->macros(program), "USE_SHADOWING"), c.shadowing);
    const std::string uploads = UploadNames();
    EXPECT_EQ(Has(uploads, "u_ShadowMatrix"), c.shadowMatrix) << uploads;
    EXPECT_EQ(Has(uploads, "u_ShadowTexelSize"), c.shadowMatrix) << uploads;
    EXPECT_EQ(Has(uploads, "u_ShadowBlur"), c.shadowMatrix) << uploads;
    EXPECT_EQ(Has(uploads, "u_ShadowParallelSplitDistances"), c.splitDistances) << uploads;
    // The sun's program gets the view matrix even when it is unshadowed, unlike the other shadow
    // inputs checked here.
    EXPECT_EQ(Has(uploads, "u_ViewMatrix"), c.type == RL_DIRECTIONAL) << uploads;
    if (c.splitDistances)
      EXPECT_EQ(Upload("u_ShadowParallelSplitDistances"), (std::vector<double>{100, 200, 300, 400}));
  }
}

TEST_F(Deferred, WithoutShadowTargetsTheShadowMappedPassDrawsThePlainOne) {
  Begin();
  SetInt("cg_shadows", 2);  // raised after a start that made no targets
  Light(&lights[0], RL_PROJ);
  gl->clear();
  ShadowedLights();
  // The plain pass writes this marker itself, so finding it once shows that the shadow-mapped pass
  // handed over to it.
  EXPECT_EQ(Markers("--- RB_RenderInteractionsDeferred ---\n"), 1);
  EXPECT_EQ(MarkerList("----- First Shadow"), "");
  EXPECT_EQ(Draws(), 1);
  EXPECT_FALSE(Has(D->macros("proj"), "USE_SHADOWING"));
  EXPECT_EQ(gl->count("glBindFramebuffer"), 1);  // the G-buffer, nothing else
}

}  // namespace
}  // namespace deferred_test
