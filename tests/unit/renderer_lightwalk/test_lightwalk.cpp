// The forward light walks on the recording GL, over synthetic interaction
// lists whose surfaces go through a recording tessellator while the real
// batch and stage iterators run: the walk's markers for one omni light,
// what empty lists restore, lights without maps still lit, lights that
// darken, interaction kinds, cube faces, entities that never cast and the
// depth hack, shadow batching of opaque and alpha-tested materials, the
// scissor of each light, occlusion skips, the sun's passes, the attenuation
// and shadow matrices, the cube-face and projected set-ups, the light
// pass's target, missing shadow targets, and a list that ends at a guard
// page. Also the shadow-level contract the walks index their maps with.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_lightwalk.h"

namespace lightwalk_test {
namespace {

typedef std::vector<std::string> Strings;
typedef std::vector<int> Ids;

enum : unsigned {
  T_TEXTURE_2D = 0x0DE1,
  T_CUBE_POSITIVE_X = 0x8515,
  T_FRAMEBUFFER = 0x8D40,
  T_CLEAR_COLOR_DEPTH = 0x4100,
};

constexpr int kMaxItems = 64;
constexpr int kWorld = -1;  // the world entity in an interaction table

// An interaction array placed so that it ends exactly where a guard page
// begins: reading one element past the end faults.
class GuardedArray {
 public:
  explicit GuardedArray(int n) {
    page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t bytes = (size_t)n * sizeof(interaction_t);
    dataPages = (bytes + page - 1) / page;
    if (!dataPages) dataPages = 1;
    base = mmap(nullptr, (dataPages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      base = nullptr;
      return;
    }
    mprotect((char *)base + dataPages * page, page, PROT_NONE);
    items = (interaction_t *)((char *)base + dataPages * page - bytes);
  }
  ~GuardedArray() {
    if (base) munmap(base, (dataPages + 1) * page);
  }
  interaction_t *items = nullptr;

 private:
  void *base = nullptr;
  size_t page = 0, dataPages = 0;
};

// One interaction of a table: light, entity (kWorld or 0..3), material.
struct Ia {
  int light, entity, material;
  interactionType_t type = IA_DEFAULT;
  int cubeSideBits = 0x3f;
};

class LightWalk : public ImageBench {
 protected:
  const lightWalkProbe_t *S = nullptr;
  bool started = false;
  trRefLight_t lights[4];
  trRefEntity_t entities[4];
  probeWalkSurface_t surfaces[kMaxItems];
  interaction_t items[kMaxItems];

  void SetUp() override {
    Fake_CvarResetAll();
    Start(Caps());
    R_ProbeLightWalk_t fn = (R_ProbeLightWalk_t)dlsym(lib, "R_ProbeLightWalk");
    ASSERT_TRUE(fn);
    S = fn();
    gl->install(1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    S->reset();
    S->glConfig2->framebufferObjectAvailable = brtrue;
    S->glConfig2->textureFloatAvailable = brtrue;
    S->glConfig2->maxColorAttachments = 4;
    memset(lights, 0, sizeof(lights));
    memset(entities, 0, sizeof(entities));
    for (int i = 0; i < kMaxItems; i++) surfaces[i] = {SF_POLY, i};
    for (int i = 0; i < 4; i++) {
      Light(i, RL_OMNI);
      entities[i].e.reType = RT_MODEL;
      VectorSet(entities[i].e.origin, 0, 10.0f * (i + 1), 0);
      entities[i].e.axis[0][0] = entities[i].e.axis[1][1] = entities[i].e.axis[2][2] = 1;
      entities[i].occlusionQuerySamples = 1;
    }
    viewParms_t *vp = &S->backEnd->viewParms;
    vp->viewportX = 0, vp->viewportY = 0, vp->viewportWidth = 320, vp->viewportHeight = 240;
    MatrixSetupTranslation(vp->world.modelViewMatrix, 1, 2, 3);
    MatrixCopy(vp->world.modelViewMatrix, vp->world.viewMatrix);
    MatrixIdentity(vp->world.transformMatrix);
    MatrixIdentity(vp->projectionMatrix);
    SetInt("r_logFile", 1);
    gl->clear();
  }

  void TearDown() override {
    SetInt("r_logFile", 0);
    if (started) {
      S->restore();
      Output([&] { S->shutdown(); });
    }
    ImageBench::TearDown();
  }

  // A light of the type at (10, 0, 0) with radius 100, level 1, its own
  // matrices as the front end sets them up.
  trRefLight_t *Light(int i, refLightType_t type) {
    trRefLight_t *l = &lights[i];
    memset(l, 0, sizeof(*l));
    l->l.rlType = type;
    VectorSet(l->l.origin, 10, 0, 0);
    VectorCopy(l->l.origin, l->origin);
    VectorSet(l->l.radius, 100, 100, 100);
    l->sphereRadius = 100;
    l->falloffLength = 1;
    l->shadowLOD = 1;
    l->shader = S->lightMaterial;
    MatrixSetupTranslation(l->transformMatrix, 10, 0, 0);
    MatrixAffineInverse(l->transformMatrix, l->viewMatrix);
    if (type == RL_PROJ)
      MatrixIdentity(l->projectionMatrix);
    else
      MatrixSetupScale(l->projectionMatrix, 0.01f, 0.01f, 0.01f);
    return l;
  }

  trRefEntity_t *Entity(int e) { return e == kWorld ? &S->tr->worldEntity : &entities[e]; }

  // Fills the array from the table (surface i is interaction i), chains the
  // consecutive interactions of each light, and hands it to the view.
  void Build(const std::vector<Ia> &table, interaction_t *array) {
    const int n = (int)table.size();
    for (int i = 0; i < n; i++) {
      interaction_t *ia = &array[i];
      memset(ia, 0, sizeof(*ia));
      const Ia &t = table[i];
      ia->type = t.type;
      ia->light = &lights[t.light];
      ia->entity = Entity(t.entity);
      ia->surface = &surfaces[i].type;
      ia->surfaceShader = S->materials[t.material];
      ia->cubeSideBits = (byte)t.cubeSideBits;
      ia->scissorX = (int16_t)(10 * t.light), ia->scissorY = 5, ia->scissorWidth = 50, ia->scissorHeight = 60;
      ia->occlusionQuerySamples = 1;
      if (i > 0 && table[i - 1].light == t.light) array[i - 1].next = ia;
    }
    S->backEnd->viewParms.interactions = n ? array : nullptr;
    S->backEnd->viewParms.numInteractions = n;
  }
  void Build(const std::vector<Ia> &table) { Build(table, items); }

  std::string Run(bool shadowMapped) {
    gl->clear();
    S->clearRecords();
    return Output([&] { shadowMapped ? S->renderInteractionsShadowMapped() : S->renderInteractions(); });
  }

  Strings Markers() {
    Strings out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }

  // the walk's own markers and the surfaces, in order
  Strings WalkMarkers() {
    Strings out;
    for (const std::string &m : Markers())
      if (!m.compare(0, 6, "----- ") || !m.compare(0, 13, "--- RB_Render") || !m.compare(0, 13, "--- Rendering") ||
          m[0] == '=')
        out.push_back(m);
    return out;
  }

  int CountMarkers(const std::string &prefix) {
    int n = 0;
    for (const std::string &m : Markers()) n += !m.compare(0, prefix.size(), prefix);
    return n;
  }

  // the surfaces that went into shadow batches, or into light batches
  Ids Drawn(bool shadowFill) {
    Ids out;
    for (int i = 0; i < S->numRecords(); i++)
      if (S->record(i)->shadowFill == shadowFill) out.push_back(S->record(i)->id);
    return out;
  }

  // the surfaces drawn into each cube face: the face set-up's marker names
  // the face the following surfaces go to
  std::map<int, Ids> ByFace() {
    std::map<int, Ids> out;
    int face = -1;
    for (const std::string &m : Markers()) {
      int v = 0;
      if (sscanf(m.c_str(), "----- Rendering shadowCube side: %d", &v) == 1) face = v;
      else if (m == "--- Rendering lighting ---\n") face = -1;
      else if (face >= 0 && sscanf(m.c_str(), "=surface %d=", &v) == 1) out[face].push_back(v);
    }
    return out;
  }

  // the shadow batches as lists of surfaces, in drawing order
  std::vector<Ids> ShadowBatches() {
    std::vector<Ids> out;
    int last = -1;
    for (int i = 0; i < S->numRecords(); i++) {
      const probeWalkRecord_t *r = S->record(i);
      if (!r->shadowFill) continue;
      if (out.empty() || r->batch != last) out.push_back({});
      out.back().push_back(r->id);
      last = r->batch;
    }
    return out;
  }
};

// ---- the walk's markers

TEST_F(LightWalk, OmniLightWalksSixFacesThenItsLightPassWithEveryMarker) {
  Build({{0, kWorld, 0}, {0, kWorld, 1}});
  Run(true);
  Strings expected = {"--- RB_RenderInteractionsShadowMapped ---\n"};
  for (int side = 0; side < 6; side++) {
    const std::string s = std::to_string(side);
    Strings face = {"----- Rendering shadowCube side: " + s + " -----\n", "----- First Shadow Interaction: 0 -----\n",
                    "----- Beginning Shadow Interaction: 0 -----\n",   "=surface 0=\n",
                    "----- Batching Shadow Interaction: 1 -----\n",    "=surface 1=\n",
                    "----- Last Interaction: 1 -----\n"};
    expected.insert(expected.end(), face.begin(), face.end());
  }
  Strings lit = {"--- Rendering lighting ---\n",
                 "----- First Light Interaction: 0 -----\n",
                 "----- Beginning Light Interaction: 0 -----\n",
                 "=surface 0=\n",
                 "----- Beginning Light Interaction: 1 -----\n",
                 "=surface 1=\n",
                 "----- Last Interaction: 1 -----\n"};
  expected.insert(expected.end(), lit.begin(), lit.end());
  EXPECT_EQ(WalkMarkers(), expected);
  // each face's one batch and each material's light batch ran its iterator
  EXPECT_EQ(CountMarkers("--- Tess_StageIteratorShadowFill( m0, 6 vertices, 2 triangles ) ---"), 6);
  EXPECT_EQ(CountMarkers("--- Tess_StageIteratorLighting( m0, lights/test, 3 vertices, 1 triangles ) ---"), 1);
  EXPECT_EQ(CountMarkers("--- Tess_StageIteratorLighting( m1, lights/test, 3 vertices, 1 triangles ) ---"), 1);
  EXPECT_EQ(CountMarkers("--- Render_shadowFill ---"), 6);
}

TEST_F(LightWalk, PlainWalkScissorsEachLightAndBatchesByEntityAndMaterial) {
  Build({{0, kWorld, 0}, {0, kWorld, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}});
  Run(false);
  EXPECT_EQ(WalkMarkers(), (Strings{"--- RB_RenderInteractions ---\n", "----- Rendering new light -----\n",
                                    "=surface 0=\n", "=surface 1=\n", "=surface 2=\n", "=surface 3=\n",
                                    "----- Rendering new light -----\n", "=surface 4=\n"}));
  // batches: {0, 1}, {2}, {3} for the first light, {4} for the second
  std::vector<int> batchOf;
  for (int i = 0; i < S->numRecords(); i++) batchOf.push_back(S->record(i)->batch);
  ASSERT_EQ(batchOf.size(), 5u);
  EXPECT_EQ(batchOf[0], batchOf[1]);
  EXPECT_NE(batchOf[1], batchOf[2]);
  EXPECT_NE(batchOf[2], batchOf[3]);
  EXPECT_NE(batchOf[3], batchOf[4]);
  EXPECT_EQ(Drawn(true), Ids{});
  // each light's rectangle, then the view's viewport again
  EXPECT_EQ(Calls("glScissor"),
            (Strings{"glScissor(0, 5, 50, 60)", "glScissor(10, 5, 50, 60)", "glScissor(0, 0, 320, 240)"}));
}

// ---- what every walk leaves

TEST_F(LightWalk, EmptyListOpensNoBatchAndRestoresModelViewScissorAndClearColour) {
  for (bool shadowMapped : {false, true}) {
    SCOPED_TRACE(shadowMapped ? "shadow-mapped" : "plain");
    Build({});
    glstate_t *g = S->glState;
    MatrixSetupTranslation(g->modelViewMatrix[0], 7, 7, 7);
    g->scissorX = g->scissorY = 3, g->scissorWidth = g->scissorHeight = 9;
    g->clearColorRed = g->clearColorGreen = g->clearColorBlue = g->clearColorAlpha = 0.5f;
    Run(shadowMapped);
    EXPECT_EQ(S->numRecords(), 0);
    EXPECT_EQ(S->backEnd->pc.c_batches, 0);
    EXPECT_TRUE(MatrixCompare(g->modelViewMatrix[0], S->backEnd->viewParms.world.modelViewMatrix));
    EXPECT_EQ(Calls("glScissor"), Strings{"glScissor(0, 0, 320, 240)"});
    EXPECT_EQ(Calls("glDepthRange"), Strings{});
    const Strings clears = shadowMapped ? Strings{"glClearColor(1, 1, 1, 1)", "glClearColor(0, 0, 0, 1)"} : Strings{};
    EXPECT_EQ(Calls("glClearColor"), clears);
  }
}

// ---- lights, kinds and faces

TEST_F(LightWalk, LightsWithoutAMapAreLitAndTheirPassesWalkedEmpty) {
  struct Case {
    refLightType_t type;
    bool noShadows;
    int lod, splits;
    Strings skipped;
  } cases[] = {
      {RL_OMNI, true, 1, 0,
       {"----- Skipping shadowCube side: 0 -----\n", "----- Skipping shadowCube side: 1 -----\n",
        "----- Skipping shadowCube side: 2 -----\n", "----- Skipping shadowCube side: 3 -----\n",
        "----- Skipping shadowCube side: 4 -----\n", "----- Skipping shadowCube side: 5 -----\n"}},
      {RL_OMNI, false, -1, 0,
       {"----- Skipping shadowCube side: 0 -----\n", "----- Skipping shadowCube side: 1 -----\n",
        "----- Skipping shadowCube side: 2 -----\n", "----- Skipping shadowCube side: 3 -----\n",
        "----- Skipping shadowCube side: 4 -----\n", "----- Skipping shadowCube side: 5 -----\n"}},
      {RL_PROJ, true, 1, 0, {"----- Skipping shadowCube side: 0 -----\n"}},
      {RL_PROJ, false, -1, 0, {"----- Skipping shadowCube side: 0 -----\n"}},
      {RL_DIRECTIONAL, false, -1, 2,
       {"----- Skipping shadowCube side: 0 -----\n", "----- Skipping shadowCube side: 0 -----\n",
        "----- Skipping shadowCube side: 0 -----\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.noShadows ? " noShadows" : " lod -1"));
    SetInt("r_parallelShadowSplits", c.splits);
    Light(0, c.type);
    lights[0].l.noShadows = c.noShadows ? brtrue : brfalse;
    lights[0].shadowLOD = (int8_t)c.lod;
    Build({{0, kWorld, 0}, {0, 0, 1}});
    Run(true);
    Strings skipped;
    for (const std::string &m : Markers())
      if (!m.compare(0, 15, "----- Skipping ")) skipped.push_back(m);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(CountMarkers("----- Last Interaction: 1 -----"), (int)c.skipped.size() + 1);
    EXPECT_EQ(Drawn(true), Ids{});
    EXPECT_EQ(Drawn(false), (Ids{0, 1}));
    EXPECT_EQ(gl->count("glFramebufferTexture2D"), 0);
    EXPECT_EQ(gl->count("glClear"), 0);
  }
}

TEST_F(LightWalk, DarkeningLightsAreDrawnOnlyByThePlainWalk) {
  Light(1, RL_PROJ);
  lights[0].l.inverseShadows = brtrue;
  Build({{0, kWorld, 0}, {0, 0, 0}, {1, kWorld, 0}});
  Run(false);
  EXPECT_EQ(Drawn(false), (Ids{0, 1, 2}));
  Run(true);
  // the second light is walked as usual
  EXPECT_EQ(Drawn(true), Ids{2});
  EXPECT_EQ(Drawn(false), Ids{2});
  EXPECT_EQ(CountMarkers("--- Rendering lighting ---"), 1);
  EXPECT_EQ(CountMarkers("----- Rendering shadowCube side:"), 0);
}

TEST_F(LightWalk, ShadowOnlyInteractionsCastAndLightOnlyOnesAreLit) {
  Light(0, RL_PROJ);
  Build({{0, kWorld, 0, IA_DEFAULT}, {0, kWorld, 1, IA_SHADOWONLY}, {0, kWorld, 2, IA_LIGHTONLY}});
  Run(true);
  EXPECT_EQ(Drawn(true), (Ids{0, 1}));
  EXPECT_EQ(Drawn(false), (Ids{0, 2}));
  Run(false);
  EXPECT_EQ(Drawn(false), (Ids{0, 2}));
  // a light with only shadow-only interactions opens no light batch at all
  Build({{0, kWorld, 0, IA_SHADOWONLY}, {0, kWorld, 1, IA_SHADOWONLY}});
  Run(false);
  EXPECT_EQ(S->numRecords(), 0);
  EXPECT_EQ(CountMarkers("--- Tess_StageIteratorLighting("), 0);
  Run(true);
  EXPECT_EQ(Drawn(false), Ids{});
  EXPECT_EQ(CountMarkers("----- Beginning Light Interaction"), 0);
}

TEST_F(LightWalk, SurfacesGoOnlyIntoTheCubeFacesTheyLieIn) {
  Build({{0, kWorld, 0, IA_DEFAULT, 0}, {0, kWorld, 0, IA_DEFAULT, 0x05}, {0, 0, 0, IA_DEFAULT, 0x30},
         {0, 0, 0, IA_DEFAULT, 0x3f}});
  Run(true);
  std::map<int, Ids> expected = {{0, {1, 3}}, {1, {3}}, {2, {1, 3}}, {3, {3}}, {4, {2, 3}}, {5, {2, 3}}};
  EXPECT_EQ(ByFace(), expected);
  EXPECT_EQ(Drawn(false), (Ids{0, 1, 2, 3}));  // every one is lit
  // each face of the level's cube map is attached in turn
  Strings attached, wanted;
  for (int side = 0; side < 6; side++)
    wanted.push_back("glFramebufferTexture2D(36160, 36064, " + std::to_string(T_CUBE_POSITIVE_X + side) + ", 411, 0)");
  EXPECT_EQ(Calls("glFramebufferTexture2D"), wanted);
}

// ---- entities

TEST_F(LightWalk, EntitiesFlaggedNotToCastAreLitAndTheDepthHackIsReset) {
  Light(0, RL_PROJ);
  entities[0].e.renderfx = RF_NOSHADOW;
  entities[1].e.renderfx = RF_DEPTHHACK;
  Build({{0, 0, 0}, {0, 1, 0}, {0, kWorld, 0}});
  for (bool shadowMapped : {false, true}) {
    SCOPED_TRACE(shadowMapped ? "shadow-mapped" : "plain");
    Run(shadowMapped);
    EXPECT_EQ(Drawn(true), shadowMapped ? Ids{2} : Ids{});
    EXPECT_EQ(Drawn(false), (Ids{0, 1, 2}));
    // the hacked entity, the world after it, and nothing left at the end
    EXPECT_EQ(Calls("glDepthRange"), (Strings{"glDepthRange(0, 0.3)", "glDepthRange(0, 1)"}));
  }
  // the hack still set when the walk ends is undone there
  Build({{0, kWorld, 0}, {0, 1, 0}});
  Run(false);
  EXPECT_EQ(Calls("glDepthRange"), (Strings{"glDepthRange(0, 0.3)", "glDepthRange(0, 1)"}));
  EXPECT_TRUE(MatrixCompare(S->glState->modelViewMatrix[0], S->backEnd->viewParms.world.modelViewMatrix));
}

TEST_F(LightWalk, OpaqueMaterialsOfOneEntityShareAShadowBatchAndAlphaTestedOnesDoNot) {
  Light(0, RL_PROJ);
  for (int m : {2, 3}) S->materials[m]->alphaTest = brtrue;
  S->materials[5]->numDeforms = 1;  // deformed on the processor here
  S->materials[5]->deforms[0].deformation = DEFORM_WAVE;
  Build({{0, kWorld, 0},   // opaque
         {0, kWorld, 1},   // another opaque material: same batch
         {0, kWorld, 2},   // alpha-tested
         {0, kWorld, 3},   // another alpha-tested material
         {0, kWorld, 3},   // the same one again: same batch
         {0, kWorld, 0},   // opaque after alpha-tested
         {0, kWorld, 5},   // opaque but deformed
         {0, 0, 1},        // another entity
         {0, 0, 4}});      // its second opaque material
  Run(true);
  EXPECT_EQ(ShadowBatches(), (std::vector<Ids>{{0, 1}, {2}, {3, 4}, {5}, {6}, {7, 8}}));
  EXPECT_EQ(CountMarkers("----- Beginning Shadow Interaction"), 6);
  EXPECT_EQ(CountMarkers("----- Batching Shadow Interaction"), 3);
  // light batches follow the material
  EXPECT_EQ(CountMarkers("----- Beginning Light Interaction"), 8);
}

TEST_F(LightWalk, MaterialsThatCannotCastAreOnlyLit) {
  Light(0, RL_PROJ);
  S->materials[1]->isSky = brtrue;
  S->materials[2]->sort = SS_OPAQUE + 1;
  S->materials[3]->noShadows = brtrue;
  S->materials[4]->interactLight = brfalse;  // casts, never lit
  Build({{0, kWorld, 0}, {0, kWorld, 1}, {0, kWorld, 2}, {0, kWorld, 3}, {0, kWorld, 4}});
  Run(true);
  EXPECT_EQ(Drawn(true), (Ids{0, 4}));
  EXPECT_EQ(Drawn(false), (Ids{0, 1, 2, 3}));
}

// ---- occlusion

TEST_F(LightWalk, HiddenLightsAndEntitiesAreSkippedWhereQueriesRun) {
  struct Case {
    int bits;
    glDriverType_t driver;
    int lightCulling, entityCulling;
    uint32_t iaSamples, entitySamples;
    bool plainLit, cast, lit;
  } cases[] = {
      {24, GLDRV_OPENGL3, 1, 0, 0, 1, false, false, false},  // hidden light
      {24, GLDRV_OPENGL3, 0, 1, 1, 0, false, true, false},   // hidden entity: still casts
      {24, GLDRV_OPENGL3, 0, 0, 0, 0, true, true, true},     // culling off
      {0, GLDRV_OPENGL3, 1, 1, 0, 0, true, true, true},      // no query bits
      {24, GLDRV_MESA, 1, 1, 0, 0, true, true, true},        // the Mesa class runs no queries
      {24, GLDRV_OPENGL3, 1, 1, 1, 1, true, true, true},     // both seen
  };
  Light(0, RL_PROJ);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " " + std::to_string(c.driver) + " " + std::to_string(c.lightCulling) +
                 std::to_string(c.entityCulling) + " " + std::to_string(c.iaSamples) + std::to_string(c.entitySamples));
    S->glConfig2->occlusionQueryBits = c.bits;
    S->glConfig->driverType = c.driver;
    SetInt("r_dynamicLightOcclusionCulling", c.lightCulling);
    SetInt("r_dynamicEntityOcclusionCulling", c.entityCulling);
    entities[0].occlusionQuerySamples = c.entitySamples;
    Build({{0, 0, 0}});
    items[0].occlusionQuerySamples = c.iaSamples;
    Run(false);
    EXPECT_EQ(Drawn(false), c.plainLit ? Ids{0} : Ids{});
    Run(true);
    EXPECT_EQ(Drawn(true), c.cast ? Ids{0} : Ids{});
    EXPECT_EQ(Drawn(false), c.lit ? Ids{0} : Ids{});
  }
}

// ---- the sun

TEST_F(LightWalk, SunWalksOneShadowPassPerSplitThenItsLightPass) {
  for (int splits : {0, 2, 4}) {
    SCOPED_TRACE("splits " + std::to_string(splits));
    SetInt("r_parallelShadowSplits", splits);
    Light(0, RL_DIRECTIONAL);
    Light(1, RL_PROJ);
    Build({{0, kWorld, 0}, {0, kWorld, 1}, {1, kWorld, 0}});
    Run(true);
    EXPECT_EQ(CountMarkers("----- Last Interaction: 1 -----"), splits + 2);
    EXPECT_EQ(CountMarkers("----- First Shadow Interaction: 0 -----"), splits + 1);
    EXPECT_EQ(CountMarkers("----- Last Interaction: 2 -----"), 2);  // the next light's map and light pass
    Ids sunCast;
    for (int i = 0; i < S->numRecords(); i++)
      if (S->record(i)->shadowFill && S->record(i)->light == &lights[0]) sunCast.push_back(S->record(i)->id);
    EXPECT_EQ(sunCast.size(), 2u * (splits + 1));
    EXPECT_EQ(Drawn(false), (Ids{0, 1, 2}));
  }
}

// ---- matrices

// Points through the attenuation matrix: the entity at (0, 20, 0), the
// light at (10, 0, 0) with radius 100, so the entity's origin lies at
// (-10, 20, 0) in light space.
TEST_F(LightWalk, AttenuationMapsEachEntityIntoTheLightsTextureSpace) {
  Build({{0, 1, 0}, {0, kWorld, 0}});
  Run(false);
  ASSERT_EQ(S->numRecords(), 2);
  const vec4_t origin = {0, 0, 0, 1};
  vec4_t out;
  MatrixTransform4(S->record(0)->attenuationMatrix, origin, out);
  EXPECT_NEAR(out[0], 0.45f, 1e-5);  // 0.5 + 0.5 x -10 / 100
  EXPECT_NEAR(out[1], 0.6f, 1e-5);
  EXPECT_NEAR(out[2], 0.5f, 1e-5);
  MatrixTransform4(S->record(1)->attenuationMatrix, origin, out);  // the world: origin at (-10, 0, 0)
  EXPECT_NEAR(out[0], 0.45f, 1e-5);
  EXPECT_NEAR(out[1], 0.5f, 1e-5);

  // a projected light (identity projection): x and y as above but around
  // 0.5 without the depth offset, depth divided by min(falloff, 1)
  struct Case {
    float falloff, z;
  } cases[] = {{0.5f, 0.6f}, {1.0f, 0.3f}, {4.0f, 0.3f}};
  for (const Case &c : cases) {
    SCOPED_TRACE("falloff " + std::to_string(c.falloff));
    Light(0, RL_PROJ);
    lights[0].falloffLength = c.falloff;
    Build({{0, kWorld, 0}});
    for (bool shadowMapped : {false, true}) {
      Run(shadowMapped);
      const vec4_t p = {10, 0, 0.3f, 1};  // the light's own origin, 0.3 deep
      MatrixTransform4(lights[0].attenuationMatrix, p, out);
      EXPECT_NEAR(out[0], 0.5f, 1e-5);
      EXPECT_NEAR(out[2], c.z, 1e-5);
      // the shadow-mapped walk keeps it for the projected map's lookup
      EXPECT_EQ(MatrixCompare(lights[0].shadowMatrices[0], lights[0].attenuationMatrix), shadowMapped ? brtrue : brfalse);
      memset(lights[0].shadowMatrices, 0, sizeof(lights[0].shadowMatrices));
    }
  }
}

TEST_F(LightWalk, OmniLightPassUsesTheLightsOwnMatricesAfterItsFaces) {
  Build({{0, 1, 0}, {0, kWorld, 1}});
  Run(false);
  ASSERT_EQ(S->numRecords(), 2);
  const probeWalkRecord_t plain[2] = {*S->record(0), *S->record(1)};
  Run(true);
  const Ids lit = Drawn(false);
  ASSERT_EQ(lit, (Ids{0, 1}));
  int k = 0;
  for (int i = 0; i < S->numRecords(); i++) {
    const probeWalkRecord_t *r = S->record(i);
    if (r->shadowFill) continue;
    EXPECT_TRUE(MatrixCompare(r->attenuationMatrix, plain[k].attenuationMatrix)) << "surface " << r->id;
    EXPECT_TRUE(MatrixCompare(r->modelViewMatrix, plain[k].modelViewMatrix)) << "surface " << r->id;
    k++;
  }
  matrix_t view, scale;
  MatrixAffineInverse(lights[0].transformMatrix, view);
  MatrixSetupScale(scale, 0.01f, 0.01f, 0.01f);
  EXPECT_TRUE(MatrixCompare(lights[0].viewMatrix, view));
  EXPECT_TRUE(MatrixCompare(lights[0].projectionMatrix, scale));
  // the light pass is back on the view's viewport and projection
  const viewParms_t &vp = S->backEnd->viewParms;
  EXPECT_EQ(S->glState->viewportWidth, vp.viewportWidth);
  EXPECT_EQ(S->glState->viewportHeight, vp.viewportHeight);
  EXPECT_TRUE(MatrixCompare(S->glState->projectionMatrix[0], vp.projectionMatrix));
}

// GL's cube-map face selection: the face of the direction's major axis and
// the face coordinates sc / |ma|, tc / |ma| in -1..1.
int CubeLookup(const vec3_t r, float *sc, float *tc) {
  const float ax = std::fabs(r[0]), ay = std::fabs(r[1]), az = std::fabs(r[2]);
  int face;
  float s, t, ma;
  if (ax >= ay && ax >= az) {
    face = r[0] > 0 ? 0 : 1, ma = ax, s = r[0] > 0 ? -r[2] : r[2], t = -r[1];
  } else if (ay >= az) {
    face = r[1] > 0 ? 2 : 3, ma = ay, s = r[0], t = r[1] > 0 ? r[2] : -r[2];
  } else {
    face = r[2] > 0 ? 4 : 5, ma = az, s = r[2] > 0 ? r[0] : -r[0], t = -r[1];
  }
  *sc = s / ma;
  *tc = t / ma;
  return face;
}

// Casters are seen from the light, receivers from the view: the world
// with the light's (or the view's) own matrix, an entity placed by its
// transform on top of it.
TEST_F(LightWalk, CastersAreSeenFromTheLightAndReceiversFromTheView) {
  trRefLight_t *l = Light(0, RL_PROJ);
  MatrixSetupTranslation(l->viewMatrix, -10, 5, 0);
  Build({{0, kWorld, 0}, {0, 0, 1}});
  Run(true);
  matrix_t place, fromLight, fromView;
  MatrixSetupTranslation(place, 0, 10, 0);  // entity 0's origin
  MatrixMultiply(l->viewMatrix, place, fromLight);
  MatrixMultiply(S->backEnd->viewParms.world.viewMatrix, place, fromView);
  ASSERT_EQ(S->numRecords(), 4);
  const probeWalkRecord_t *r = S->record(0);
  EXPECT_TRUE(r->shadowFill && r->id == 0 && MatrixCompare(r->modelViewMatrix, l->viewMatrix));
  r = S->record(1);
  EXPECT_TRUE(r->shadowFill && r->id == 1 && MatrixCompare(r->modelViewMatrix, fromLight));
  r = S->record(2);
  EXPECT_TRUE(!r->shadowFill && r->id == 0 &&
              MatrixCompare(r->modelViewMatrix, S->backEnd->viewParms.world.modelViewMatrix));
  r = S->record(3);
  EXPECT_TRUE(!r->shadowFill && r->id == 1 && MatrixCompare(r->modelViewMatrix, fromView));
}

// Each face looks along its axis from the light: a point straight ahead
// lands in the middle of the face, in front, and the sphere's radius is
// the far plane; the face is laid out as a cube-map lookup expects it.
TEST_F(LightWalk, CubeFacesLookAlongTheirAxesOutToTheLightsRadius) {
  const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  trRefLight_t *l = Light(0, RL_OMNI);
  VectorSet(l->origin, 5, 6, 7);
  for (int lod : {1, 3}) {
    l->shadowLOD = (int8_t)lod;
    for (int side = 0; side < 6; side++) {
      SCOPED_TRACE("lod " + std::to_string(lod) + " side " + std::to_string(side));
      gl->clear();
      S->clearRecords();
      S->glState->viewportWidth = S->glState->scissorWidth = 0;  // every face sets them again
      Output([&] { S->setupOmniShadowFace(l, side); });
      matrix_t mvp;
      MatrixMultiply(l->projectionMatrix, l->viewMatrix, mvp);
      for (float d : {50.0f, 100.0f}) {
        const vec4_t p = {5 + d * dirs[side][0], 6 + d * dirs[side][1], 7 + d * dirs[side][2], 1};
        vec4_t clip;
        MatrixTransform4(mvp, p, clip);
        ASSERT_GT(clip[3], 0);
        EXPECT_NEAR(clip[0] / clip[3], 0, 1e-4);
        EXPECT_NEAR(clip[1] / clip[3], 0, 1e-4);
        if (d == 100.0f) {
          EXPECT_NEAR(clip[2] / clip[3], 1, 1e-4);
        } else {
          EXPECT_LT(std::fabs(clip[2] / clip[3]), 1);
        }
      }
      // directions around the axis land where GL's cube-map lookup of the
      // direction from the light reads them back
      for (int axis = 0; axis < 3; axis++)
        for (float off : {-20.0f, 15.0f}) {
          if (dirs[side][axis] != 0) continue;
          vec3_t d = {50 * dirs[side][0], 50 * dirs[side][1], 50 * dirs[side][2]};
          d[axis] += off;
          float sc, tc;
          ASSERT_EQ(CubeLookup(d, &sc, &tc), side);
          const vec4_t p = {5 + d[0], 6 + d[1], 7 + d[2], 1};
          vec4_t clip;
          MatrixTransform4(mvp, p, clip);
          EXPECT_NEAR(clip[0] / clip[3], sc, 1e-4) << "axis " << axis << " offset " << off;
          EXPECT_NEAR(clip[1] / clip[3], tc, 1e-4) << "axis " << axis << " offset " << off;
        }
      EXPECT_TRUE(MatrixCompare(S->glState->projectionMatrix[0], l->projectionMatrix));
      const int size = S->shadowMapResolutions[lod];
      const std::string sz = std::to_string(size);
      EXPECT_EQ(Calls("glBindFramebuffer").front(), "glBindFramebuffer(36160, " + std::to_string(300 + lod) + ")");
      EXPECT_EQ(Calls("glFramebufferTexture2D"),
                Strings{"glFramebufferTexture2D(36160, 36064, " + std::to_string(T_CUBE_POSITIVE_X + side) + ", " +
                        std::to_string(410 + lod) + ", 0)"});
      EXPECT_EQ(Calls("glViewport"), Strings{"glViewport(0, 0, " + sz + ", " + sz + ")"});
      EXPECT_EQ(Calls("glClear"), Strings{"glClear(" + std::to_string(T_CLEAR_COLOR_DEPTH) + ")"});
    }
  }
}

TEST_F(LightWalk, ProjectedMapKeepsTheLightsOwnViewAndProjection) {
  trRefLight_t *l = Light(0, RL_PROJ);
  l->shadowLOD = 2;
  for (int i = 0; i < 16; i++) l->projectionMatrix[i] = (float)(i + 1);
  matrix_t view, projection;
  MatrixCopy(l->viewMatrix, view);
  MatrixCopy(l->projectionMatrix, projection);
  S->glState->scissorWidth = 0;
  Output([&] { S->setupProjShadowMap(l); });
  EXPECT_TRUE(MatrixCompare(l->viewMatrix, view));
  EXPECT_TRUE(MatrixCompare(l->projectionMatrix, projection));
  EXPECT_TRUE(MatrixCompare(S->glState->projectionMatrix[0], projection));
  const std::string sz = std::to_string(S->shadowMapResolutions[2]);
  EXPECT_EQ(Calls("glFramebufferTexture2D"),
            Strings{"glFramebufferTexture2D(36160, 36064, " + std::to_string(T_TEXTURE_2D) + ", 402, 0)"});
  EXPECT_EQ(Calls("glScissor"), Strings{"glScissor(0, 0, " + sz + ", " + sz + ")"});
  EXPECT_EQ(Markers().front(), "--- Rendering projective shadowMap ---\n");
}

// ---- targets

// The light pass goes into the float target only when HDR rendering is in
// effect as a whole; otherwise into the window.
TEST_F(LightWalk, LightPassDrawsIntoTheFloatTargetOnlyWhenHDRIsInEffect) {
  struct Case {
    int hdr;
    glDriverType_t driver;
    bool blit;
    int frameBuffer;
  } cases[] = {
      {1, GLDRV_OPENGL3, true, 320}, {0, GLDRV_OPENGL3, true, 0}, {1, GLDRV_MESA, true, 0}, {1, GLDRV_OPENGL3, false, 0}};
  Light(0, RL_PROJ);
  Build({{0, kWorld, 0}});
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.hdr) + " " + std::to_string(c.driver) + " " + std::to_string(c.blit));
    SetInt("r_hdrRendering", c.hdr);
    S->glConfig->driverType = c.driver;
    S->glConfig2->framebufferBlitAvailable = c.blit ? brtrue : brfalse;
    Run(true);
    // the binds: the shadow map, then the light pass's target
    EXPECT_EQ(Calls("glBindFramebuffer").back(), "glBindFramebuffer(36160, " + std::to_string(c.frameBuffer) + ")");
    EXPECT_EQ(Drawn(false), Ids{0});
  }
}

TEST_F(LightWalk, WithoutTheShadowTargetsOfThisStartThePlainWalkRuns) {
  struct Case {
    const char *what;
    bool fbo, floats;
    int missing;  // 0 none, 1 a cube image, 2 a sun frame buffer
  } cases[] = {{"complete", true, true, 0},
               {"no frame buffers", false, true, 0},
               {"no float textures", true, false, 0},
               {"cube image missing", true, true, 1},
               {"sun frame buffer missing", true, true, 2}};
  Light(1, RL_PROJ);
  Build({{0, kWorld, 0}, {1, kWorld, 1}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gl->clear();
    S->clearRecords();
    S->glConfig2->framebufferObjectAvailable = c.fbo ? brtrue : brfalse;
    S->glConfig2->textureFloatAvailable = c.floats ? brtrue : brfalse;
    if (c.missing == 1) S->tr->shadowCubeFBOImage[3] = nullptr;
    if (c.missing == 2) S->tr->sunShadowMapFBO[4] = nullptr;
    const std::string out = Output([&] { S->renderInteractionsShadowMapped(); });
    const bool complete = c.missing == 0 && c.fbo && c.floats;
    EXPECT_EQ(CountMarkers("--- RB_RenderInteractions ---"), complete ? 0 : 1);
    EXPECT_EQ(CountMarkers("--- RB_RenderInteractionsShadowMapped ---"), complete ? 1 : 0);
    EXPECT_EQ(Drawn(true), complete ? (Ids{0, 0, 0, 0, 0, 0, 1}) : Ids{});
    EXPECT_EQ(Drawn(false), (Ids{0, 1}));
    if (!complete) {
      EXPECT_EQ(gl->count("glFramebufferTexture2D"), 0);
    }
    EXPECT_EQ(out.find("GL_Bind: NULL image"), std::string::npos) << out;
  }
}

// ---- bounds

TEST_F(LightWalk, NothingIsReadPastTheLastInteraction) {
  const std::vector<Ia> table = {{0, kWorld, 0}, {0, 0, 1}, {1, kWorld, 0}, {2, 1, 2}};
  GuardedArray guarded((int)table.size());
  ASSERT_TRUE(guarded.items);
  Light(1, RL_PROJ);
  Light(2, RL_DIRECTIONAL);
  SetInt("r_parallelShadowSplits", 1);
  Build(table, guarded.items);
  Run(false);
  EXPECT_EQ(Drawn(false), (Ids{0, 1, 2, 3}));
  Run(true);
  EXPECT_EQ(Drawn(false), (Ids{0, 1, 2, 3}));
  EXPECT_EQ(CountMarkers("----- Last Interaction: 3 -----"), 3);  // two splits and the light pass
  // a single interaction, alone at the page's end
  GuardedArray one(1);
  ASSERT_TRUE(one.items);
  Build({{0, kWorld, 0}}, one.items);
  Run(true);
  EXPECT_EQ(Drawn(false), Ids{0});
}

// ---- timing

TEST_F(LightWalk, OnlyTheTimingSpeedsSettingWaitsForTheGL) {
  Build({{0, kWorld, 0}});
  for (bool shadowMapped : {false, true})
    for (int speeds : {0, 10}) {
      SetInt("r_speeds", speeds);
      Run(shadowMapped);
      EXPECT_EQ(gl->count("glFinish"), speeds == 10 ? 2 : 0) << shadowMapped << " " << speeds;
    }
}

// ---- shadow levels

// The walks index the level's maps with shadowLOD: it is -1 or a level
// 0..4, and an omni light never gets level 0, whatever the size and bias.
TEST_F(LightWalk, ShadowLevelsStayInsideTheMapsAndOmniLightsNeverTakeLevelZero) {
  for (refLightType_t type : {RL_OMNI, RL_PROJ, RL_DIRECTIONAL})
    for (int bias = -6; bias <= 6; bias++) {
      SetInt("r_shadowLodBias", bias);
      for (float radius : {1.0f, 10.0f, 100.0f, 400.0f, 5000.0f}) {
        trRefLight_t l;
        memset(&l, 0, sizeof(l));
        l.l.rlType = type;
        VectorSet(l.l.origin, 200, 0, 0);
        l.sphereRadius = radius;
        S->setupLightLOD(&l);
        SCOPED_TRACE(std::to_string(type) + " bias " + std::to_string(bias) + " radius " + std::to_string(radius));
        EXPECT_GE(l.shadowLOD, -1);
        EXPECT_LE(l.shadowLOD, 4);
        if (type == RL_OMNI) {
          EXPECT_NE(l.shadowLOD, 0);
        }
        if (bias >= 5) {
          EXPECT_EQ(l.shadowLOD, -1);  // pushed above level 4: no map
        }
        if (bias <= -5) {
          EXPECT_EQ(l.shadowLOD, type == RL_OMNI ? 1 : 0);
        }
      }
    }
}

}  // namespace
}  // namespace lightwalk_test
