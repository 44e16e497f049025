// Vertex-animated meshes in a view: the detail level, frame checks and
// wrapping, culling, lighting and the draw surfaces, personal models, the
// material by custom material or skin, and the interactions with a light.
#include <cmath>

#include "model_bench.h"
#include "probe_scene.h"
#include "probe_views.h"

namespace {

// Checks how vertex-animated meshes enter a view by driving the renderer through probe tables
// looked up in its library. A test registers a mesh, calls Entity() for a fresh scene with one
// model and a view, changes fields of that entity, then runs AddEntities() and reads the draw
// surfaces, cull result, bounds and lighting back from T and the entity. The light tests go one
// step further and call addMeshInteractions directly, handing it the model and entity through T as
// well. Cvars are shared state, so TearDown restores the ones changed here.
class MdvAdders : public ModelBench {
 protected:
  const refViewProbe_t *V = nullptr;
  const refSceneProbe_t *S = nullptr;

  void SetUp() override {
    ModelBench::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this test the
    // lookups below would go on after a failed start.
    if (HasFatalFailure()) return;
    R_ProbeViews_t views = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
    R_ProbeScene_t scene = (R_ProbeScene_t)dlsym(lib, "R_ProbeScene");
    ASSERT_TRUE(views && scene);
    V = views();
    S = scene();
    V->init();
    T->identityLight = 1;
    T->refdef.rdflags = RDF_NOWORLDMODEL;
  }
  // Puts back each cvar that a test in this file sets, so that a case's last value, such as
  // r_lodBias 1, does not leak into the next test. The base class goes last.
  void TearDown() override {
    static const char *const defaults[][2] = {{"cg_shadows", "1"}, {"r_lodBias", "0"}, {"r_lodScale", "5"},
                                              {"r_vboModels", "1"}, {"r_noLightFrustums", "0"}};
    for (const auto &d : defaults) Fake_CvarUserSet(d[0], d[1]);
    ModelBench::TearDown();
  }

  // The view from the origin along +x.
  void EnterView() {
    viewParms_t v;
    memset(&v, 0, sizeof(v));
    AxisClear(v.orientation.axis);
    v.viewportWidth = 640;
    v.viewportHeight = 480;
    v.fovX = v.fovY = 90;
    T->refdef.fov_x = T->refdef.fov_y = 90;
    // Replaces the whole structure, so nothing of an earlier view survives. The calls below work
    // on this copy, and visBounds has to be filled after it or it would be zeroed again.
    T->viewParms = v;
    V->rotateForViewer();
    V->setupFrustum();
    VectorSet(T->viewParms.visBounds[0], -4000, -4000, -4000);
    VectorSet(T->viewParms.visBounds[1], 4000, 4000, 4000);
    V->setupProjection(brfalse);
  }

  // A new scene holding one model entity at (x, 0, 0).
  trRefEntity_t *Entity(brhandle_t h, float x = 100) {
    V->beginScene();
    T->refdef.rdflags = RDF_NOWORLDMODEL;
    T->refdef.numEntities = 1;
    trRefEntity_t *e = &T->refdef.entities[0];
    memset(e, 0, sizeof(*e));
    e->e.reType = RT_MODEL;
    e->e.hModel = h;
    AxisClear(e->e.axis);
    VectorSet(e->e.origin, x, 0, 0);
    EnterView();
    return e;
  }

  // Runs the adder over the scene's entities and returns what it printed, so that a test can look
  // for warnings; the results themselves stay in T and in the entity.
  std::string AddEntities() {
    return Output([&] { V->addEntitySurfaces(); });
  }

  // Writes a one-surface box and registers it. Its half size grows with the frame, 16 at frame 0
  // and 24 at frame 1, which lets bounds tell which frames were used.
  brhandle_t Box(const std::string &name, int frames = 2) {
    md3w::Options o;
    o.numFrames = frames;
    Write(name, md3w::Md3(o));
    return Register(name);
  }
};

// The expected levels fit (1 - radius * scale) * numLods plus the bias, held within the mesh's
// levels. With radius 0.1, scale 5 and 4 levels that is 0.5 * 4 = 2; bias 1 gives 3, bias 5 stops
// at 3 and bias -5 at 0. Scale 30 goes negative and ends at 0, scale 0 gives 4 and ends at 3. A
// projected radius of 0 counts as level 0 before the bias.
TEST_F(MdvAdders, TheDetailLevelFollowsTheProjectedRadiusScaleAndBias) {
  // an identity projection: the projected radius is the radius itself
  memset(&T->viewParms, 0, sizeof(T->viewParms));
  AxisClear(T->viewParms.orientation.axis);
  // Indexes 0, 5, 10 and 15 are the diagonal of the 4x4 matrix.
  for (int i = 0; i < 16; i++) T->viewParms.projectionMatrix[i] = (i % 5 == 0) ? 1 : 0;
  model_t *m = P->allocModel();
  m->type = MOD_MESH;
  // All four slots get a mesh, so that the cases can change numLods freely.
  for (int l = 0; l < 4; l++) m->mdv[l] = Mesh(1, {}, {}, {});
  VectorSet(m->mdv[0]->frames[0].bounds[1], 0.1f, 0, 0);  // radius 0.1
  // computeLOD is given just the entity, whose hModel is 0 here, so the model is handed over this
  // way.
  T->currentModel = m;
  trRefEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  VectorSet(ent.e.origin, 100, 0, 0);

  const struct {
    const char *scale, *bias;
    int numLods;
    float x;  // behind the viewer: projected radius 0
    int frame;
    int expected;
  } cases[] = {{"5", "0", 4, 100, 0, 2},  {"5", "1", 4, 100, 0, 3},  {"5", "5", 4, 100, 0, 3},
               {"5", "-5", 4, 100, 0, 0}, {"30", "0", 4, 100, 0, 0}, {"0", "0", 4, 100, 0, 3},
               {"5", "0", 1, 100, 0, 0},  {"5", "1", 1, 100, 0, 0},  {"5", "0", 4, -100, 0, 0},
               {"5", "1", 4, -100, 0, 1}, {"5", "0", 4, 100, 99, 2}, {"5", "0", 4, 100, -1, 2}};
  for (const auto &c : cases) {
    Fake_CvarUserSet("r_lodScale", c.scale);
    Fake_CvarUserSet("r_lodBias", c.bias);
    m->numLods = c.numLods;
    ent.e.origin[0] = c.x;
    ent.e.frame = c.frame;  // outside the mesh: sized by frame 0, never read past it
    EXPECT_EQ(P->computeLOD(&ent), c.expected) << c.scale << " " << c.bias << " " << c.numLods << " " << c.x;
  }
}

// With 0x0080 set, frames wrap by the remainder: 65 and 31 in a 30-frame mesh become 5 and 1. The
// remainder of a negative number stays negative in C++, so -5 is still out of range and falls back
// to 0. One bad frame resets both: frame 3 with oldframe -1 draws 0 and 0.
TEST_F(MdvAdders, FramesOutsideTheMeshDrawFrameZeroAndWrappingTakesTheRemainder) {
  const brhandle_t h = Box("models/f.md3", 30);
  ASSERT_GT(h, 0);
  const struct {
    int renderfx, frame, oldframe;
    int drawnFrame, drawnOld;
    bool message;
  } cases[] = {{0, 40, 0, 0, 0, true},        {0x0080, 40, 0, 10, 0, false}, {0x0080, 65, 31, 5, 1, false},
               {0x0080, -5, 0, 0, 0, true},   {0, 29, 28, 29, 28, false},    {0, 3, -1, 0, 0, true}};
  for (const auto &c : cases) {
    trRefEntity_t *e = Entity(h);
    e->e.renderfx = c.renderfx;
    e->e.frame = c.frame;
    e->e.oldframe = c.oldframe;
    const std::string out = AddEntities();
    EXPECT_EQ(e->e.frame, c.drawnFrame) << c.frame;
    EXPECT_EQ(e->e.oldframe, c.drawnOld) << c.frame;
    // The message shows the numbers after wrapping but before the reset to 0, old frame first, so
    // the fourth case reads "0 to -5". Testing renderfx for non-zero is enough because the cases
    // use no other flag.
    const std::string message = "R_AddMDVSurfaces: no such frame " + std::to_string(c.renderfx ? c.oldframe % 30 : c.oldframe) +
                                " to " + std::to_string(c.renderfx ? c.frame % 30 : c.frame) + " for 'models/f.md3' (30)\n";
    EXPECT_EQ(out.find(message) != std::string::npos, c.message) << out;
    EXPECT_EQ(T->refdef.numDrawSurfs, 1) << c.frame;  // drawn all the same
  }
}

TEST_F(MdvAdders, VisibleMeshesAddTheirSurfacesWithBoundsAndLighting) {
  const brhandle_t h = Box("models/box.md3");
  const mdvModel_t *mdv = P->byHandle(h)->mdv[0];
  trRefEntity_t *e = Entity(h);
  // The old frame stays 0, so the bounds have to cover two different frames.
  e->e.frame = 1;
  AddEntities();
  ASSERT_EQ(T->refdef.numDrawSurfs, 1);
  EXPECT_EQ(T->refdef.drawSurfs[0].surface, &mdv->vboSurfaces[0]->surfaceType);
  EXPECT_EQ(T->refdef.drawSurfs[0].lightmapNum, -1);
  EXPECT_EQ(T->refdef.drawSurfs[0].shaderNum, (uint32_t)mdv->surfaces[0].shader->sortedIndex);
  EXPECT_EQ(e->cull, CULL_IN);
  EXPECT_TRUE(e->lightingCalculated);
  // the union of frames 0 (half size 16) and 1 (24), placed at x = 100
  EXPECT_FLOAT_EQ(e->localBounds[0][0], -24);
  EXPECT_FLOAT_EQ(e->localBounds[1][2], 24);
  EXPECT_NEAR(e->worldBounds[0][0], 76, 1e-3);
  EXPECT_NEAR(e->worldBounds[1][0], 124, 1e-3);
  EXPECT_GE(T->pc.c_sphere_cull_mdx_in, 1);

  Fake_CvarUserSet("r_vboModels", "0");
  e = Entity(h);
  AddEntities();
  ASSERT_EQ(T->refdef.numDrawSurfs, 1);
  EXPECT_EQ(T->refdef.drawSurfs[0].surface, &mdv->surfaces[0].surfaceType);

  // behind the viewer: culled out, nothing added, not lit
  const int out = T->pc.c_sphere_cull_mdx_out;
  e = Entity(h, -200);
  AddEntities();
  EXPECT_EQ(T->refdef.numDrawSurfs, 0);
  EXPECT_EQ(e->cull, CULL_OUT);
  EXPECT_FALSE(e->lightingCalculated);
  EXPECT_EQ(T->pc.c_sphere_cull_mdx_out, out + 1);
}

// The entity stands in plain view and the light is centred on it, so neither culling nor distance
// can explain the missing surfaces and interactions; RF_THIRD_PERSON is what keeps them out.
// Lighting is still calculated when cg_shadows is 2.
TEST_F(MdvAdders, PersonalModelsAreLitOnlyWithShadowMapsAndNeverDrawnOrLit) {
  const brhandle_t h = Box("models/me.md3");
  for (const char *shadows : {"1", "2"}) {
    Fake_CvarUserSet("cg_shadows", shadows);
    trRefEntity_t *e = Entity(h);
    e->e.renderfx = RF_THIRD_PERSON;
    AddEntities();
    EXPECT_EQ(T->refdef.numDrawSurfs, 0) << shadows;
    EXPECT_EQ(e->lightingCalculated, !strcmp(shadows, "2")) << shadows;
    EXPECT_NE(e->cull, CULL_OUT);

    const vec3_t at = {100, 0, 0};
    trRefLight_t light;
    memset(&light, 0, sizeof(light));
    light.l.rlType = RL_OMNI;
    VectorCopy(at, light.l.origin);
    // With the other three components zero this is the identity quaternion, a light that is not
    // turned.
    light.l.rotation[3] = 1;
    VectorSet(light.l.radius, 100, 100, 100);
    MatrixSetupTransformFromQuat(light.transformMatrix, light.l.rotation, light.l.origin);
    S->setupLightOrigin(&light);
    S->setupLightLocalBounds(&light);
    S->setupLightWorldBounds(&light);
    T->refdef.numInteractions = 0;
    // This light never goes through setupLightFrustum, so the frustum test is switched off for it.
    Fake_CvarUserSet("r_noLightFrustums", "1");
    T->currentModel = P->byHandle(h);
    T->currentEntity = e;
    P->addMeshInteractions(e, &light);
    EXPECT_EQ(T->refdef.numInteractions, 0) << shadows;
  }
}

// Adds an omni light at (100, 0, 40) with radius 100. Its box spans x 0 to 200 and z -60 to 140,
// so it reaches the mesh that Entity() places at x = 100 by default.
class MdvLights : public MdvAdders {
 protected:
  trRefLight_t light;
  void SetUp() override {
    MdvAdders::SetUp();
    // S is still null if the parent's SetUp failed, and the calls below would go through it.
    if (HasFatalFailure()) return;
    memset(&light, 0, sizeof(light));
    light.l.rlType = RL_OMNI;
    VectorSet(light.l.origin, 100, 0, 40);
    light.l.rotation[3] = 1;
    VectorSet(light.l.radius, 100, 100, 100);
    MatrixSetupTransformFromQuat(light.transformMatrix, light.l.rotation, light.l.origin);
    S->setupLightOrigin(&light);
    S->setupLightView(&light);
    S->setupLightProjection(&light);
    S->setupLightLocalBounds(&light);
    S->setupLightWorldBounds(&light);
    S->setupLightFrustum(&light);
  }
  // Counts the interactions of one pass. The scene's count and the light's own list are cleared
  // together, since the next pass fills the same slots from 0 and old links would point into them.
  // Run AddEntities() first: it leaves the cull result and world bounds in the entity.
  int Interactions(trRefEntity_t *e, brhandle_t h) {
    T->refdef.numInteractions = 0;
    light.numInteractions = 0;
    light.firstInteraction = light.lastInteraction = nullptr;
    T->currentModel = P->byHandle(h);
    T->currentEntity = e;
    P->addMeshInteractions(e, &light);
    return T->refdef.numInteractions;
  }
};

// Visible and clipped meshes get a default interaction whatever the shadow settings. A culled-out
// mesh gets a shadow-only one, and this takes both cg_shadows 2 and a light without noShadows.
TEST_F(MdvLights, CulledOutMeshesOnlyCastShadowsAndOnlyWithShadowMaps) {
  const brhandle_t h = Box("models/lit.md3");
  trRefEntity_t *e = Entity(h);
  AddEntities();
  ASSERT_EQ(e->cull, CULL_IN);
  const struct {
    cullResult_t cull;
    const char *shadows;
    brboolean noShadows;
    int expected;  // interaction type, -1 for none
  } cases[] = {{CULL_IN, "1", brfalse, IA_DEFAULT},  {CULL_CLIP, "2", brtrue, IA_DEFAULT},
               {CULL_OUT, "1", brfalse, -1},         {CULL_OUT, "2", brfalse, IA_SHADOWONLY},
               {CULL_OUT, "2", brtrue, -1}};
  for (const auto &c : cases) {
    Fake_CvarUserSet("cg_shadows", c.shadows);
    // Overwrites the view's result by hand, which tries each cull value without moving the entity
    // or its bounds.
    e->cull = c.cull;
    light.l.noShadows = c.noShadows;
    const int n = Interactions(e, h);
    if (c.expected < 0) {
      EXPECT_EQ(n, 0) << c.shadows << c.cull;
      continue;
    }
    ASSERT_EQ(n, 1) << c.shadows << c.cull;
    EXPECT_EQ((int)T->refdef.interactions[0].type, c.expected);
    EXPECT_EQ(T->refdef.interactions[0].surface, &P->byHandle(h)->mdv[0]->vboSurfaces[0]->surfaceType);
  }
  // a mesh the light's box does not reach counts its surfaces as culled
  light.l.noShadows = brfalse;
  e->cull = CULL_IN;
  // Far outside the light's box, whose x range ends at 200. The box model has one surface, hence
  // the count of one more below.
  VectorSet(e->worldBounds[0], 900, 900, 900);
  VectorSet(e->worldBounds[1], 910, 910, 910);
  const int culled = T->pc.c_dlightSurfacesCulled;
  EXPECT_EQ(Interactions(e, h), 0);
  EXPECT_EQ(T->pc.c_dlightSurfacesCulled, culled + 1);
}

TEST_F(MdvLights, InteractionsCheckTheFramesAgainstTheMeshTheyChoose) {
  // level 0 with 30 frames, level 1 with 2: a far entity at frame 20 is fine
  // for the finest mesh but not for the one its light pass picks
  md3w::Options o;
  o.numFrames = 30;
  Write("models/two.md3", md3w::Md3(o));
  o.numFrames = 2;
  Write("models/two_1.md3", md3w::Md3(o));
  const brhandle_t h = Register("models/two.md3");
  ASSERT_EQ(P->byHandle(h)->numLods, 2);
  // Moves the light pass from level 0 to level 1, the last of the two, where frame 20 does not
  // exist.
  Fake_CvarUserSet("r_lodBias", "1");
  trRefEntity_t *e = Entity(h);
  e->e.frame = e->e.oldframe = 20;
  e->e.renderfx = 0x0400;  // the view draws the finest level
  AddEntities();
  // Frame 20 survives the view's check, which shows that the view tested it against the 30-frame
  // level.
  EXPECT_EQ(e->e.frame, 20);
  const std::string out = Output([&] { Interactions(e, h); });
  // The reset is written back into the entity, so later users of it see frame 0 too.
  EXPECT_EQ(e->e.frame, 0);
  EXPECT_EQ(e->e.oldframe, 0);
  EXPECT_NE(out.find("no such frame 20 to 20 for 'models/two.md3' (2)"), std::string::npos) << out;
}

TEST_F(MdvAdders, SurfaceMaterialsComeFromTheCustomMaterialTheSkinOrTheSurface) {
  Write("scripts/mesh.shader", "mesh/custom\n{\n  {\n    map textures/img.tga\n  }\n}\n");
  Init();
  M->initSkins();
  const brhandle_t custom = M->registerShader("mesh/custom");
  ASSERT_GT(custom, 0);
  const brhandle_t h = Box("models/sk.md3");
  Write("models/good.skin", "torso,mesh/custom\n");
  // The box's surface is called torso, so this skin loads but has no entry for it.
  Write("models/other.skin", "legs,mesh/custom\n");
  Write("models/missing.skin", "torso,nothing/here\n");
  const brhandle_t good = M->registerSkin("models/good.skin"), other = M->registerSkin("models/other.skin"),
                   missing = M->registerSkin("models/missing.skin");
  ASSERT_TRUE(good > 0 && other > 0 && missing > 0);
  const shader_t *customShader = M->byHandle(custom);
  const shader_t *own = P->byHandle(h)->mdv[0]->surfaces[0].shader;
  const shader_t *notFound = M->skinByHandle(missing)->surfaces[0]->shader;
  const shader_t *fromSkin = M->skinByHandle(good)->surfaces[0]->shader;
  EXPECT_STREQ(fromSkin->name, "mesh/custom");

  // The custom material wins over a skin, even one that lacks the surface, and then no warning
  // appears. A skin without the surface gives the default shader. Skin handles 0, -3 and 1000 name
  // no skin, and the surface keeps its own material.
  const struct {
    brhandle_t shader, skin;
    const shader_t *expected;
    const char *warning;
  } cases[] = {{custom, 0, customShader, nullptr},
               {custom, other, customShader, nullptr},
               {0, good, fromSkin, nullptr},
               {0, other, T->defaultShader, "WARNING: no shader for surface torso in skin models/other.skin\n"},
               {0, missing, notFound, "WARNING: shader nothing/here in skin models/missing.skin not found\n"},
               {0, 0, own, nullptr},
               {0, -3, own, nullptr},
               {0, 1000, own, nullptr}};
  for (const auto &c : cases) {
    trRefEntity_t *e = Entity(h);
    e->e.customShader = c.shader;
    e->e.customSkin = c.skin;
    const std::string out = AddEntities();
    ASSERT_EQ(T->refdef.numDrawSurfs, 1);
    // The table holds shader pointers, not indexes, so sortedIndex is read at the moment of
    // comparison and stays right if shaders were renumbered meanwhile.
    EXPECT_EQ(T->refdef.drawSurfs[0].shaderNum, (uint32_t)c.expected->sortedIndex) << c.skin;
    if (c.warning) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
  }
}

}  // namespace
