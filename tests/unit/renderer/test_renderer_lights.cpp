// The renderer's lights on hand-built records, through the probe build of
// the library: the set-up formulas (bounds, frusta, projective volumes,
// scissors, shadow levels), which lights take part in a view and which
// interactions they collect, shadow-only interactions under cg_shadows,
// the interaction sort, a full interaction array, and the cube faces of an
// omni light's shadow map. No window and no GL.
#include "scene_fixture.h"

#include <algorithm>
#include <map>
#include <set>

namespace scene_test {
namespace {

class RendererLights : public SceneTest {};

std::vector<const surfaceType_t *> Surfaces(int first = 0) {
  std::vector<const surfaceType_t *> out;
  for (int i = first; i < TR.refdef.numInteractions; i++) out.push_back(TR.refdef.interactions[i].surface);
  return out;
}

// ---- set-up formulas

TEST_F(RendererLights, OmniAndDirectionalLightsAreBoxesAroundTheirOrigin) {
  const vec3_t origin = {100, -20, 40};
  trRefLight_t light = OmniLight(origin, 50, 60, 70);
  SetUpLight(&light);
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(light.localBounds[0][i], -light.l.radius[i]);
    EXPECT_FLOAT_EQ(light.localBounds[1][i], light.l.radius[i]);
    EXPECT_NEAR(light.worldBounds[0][i], origin[i] - light.l.radius[i], 1e-3);
    EXPECT_NEAR(light.worldBounds[1][i], origin[i] + light.l.radius[i], 1e-3);
  }
  EXPECT_NEAR(light.sphereRadius, sqrtf(50 * 50 + 60 * 60 + 70 * 70), 1e-2);
  EXPECT_FLOAT_EQ(light.projectionMatrix[0], 1 / 50.f);
  EXPECT_FLOAT_EQ(light.projectionMatrix[5], 1 / 60.f);
  EXPECT_FLOAT_EQ(light.projectionMatrix[10], 1 / 70.f);
  EXPECT_NEAR(light.origin[0], 100, 1e-4);

  // the frustum: two opposite faces per axis, just inside and just outside
  struct {
    vec3_t p;
    cullResult_t expected;
  } points[] = {{{100, -20, 40}, CULL_IN},  {{149, -20, 40}, CULL_IN},  {{151, -20, 40}, CULL_OUT},
                {{49, -20, 40}, CULL_OUT},  {{100, 39, 40}, CULL_IN},   {{100, 41, 40}, CULL_OUT},
                {{100, -81, 40}, CULL_OUT}, {{100, -20, 109}, CULL_IN}, {{100, -20, -31}, CULL_OUT}};
  for (const auto &c : points) EXPECT_EQ(S->cullLightPoint(&light, c.p), c.expected) << c.p[0] << " " << c.p[1];
  vec3_t inside[2] = {{90, -30, 30}, {110, -10, 50}}, across[2] = {{140, -30, 30}, {160, -10, 50}};
  vec3_t outside[2] = {{200, -30, 30}, {210, -10, 50}};
  EXPECT_EQ(S->cullLightWorldBounds(&light, inside), CULL_IN);
  EXPECT_EQ(S->cullLightWorldBounds(&light, across), CULL_CLIP);
  EXPECT_EQ(S->cullLightWorldBounds(&light, outside), CULL_OUT);
  Fake_CvarUserSet("r_nocull", "1");
  EXPECT_EQ(S->cullLightWorldBounds(&light, outside), CULL_CLIP);
  Fake_CvarUserSet("r_nocull", "0");

  // a rotated light turns its faces: 90 degrees about z swaps x and y
  trRefLight_t turned = OmniLight(origin, 50, 10, 10);
  const float h = sqrtf(0.5f);
  turned.l.rotation[2] = h, turned.l.rotation[3] = h;
  SetUpLight(&turned);
  const vec3_t alongY = {100, 25, 40}, alongX = {130, -20, 40};
  EXPECT_EQ(S->cullLightPoint(&turned, alongY), CULL_IN);
  EXPECT_EQ(S->cullLightPoint(&turned, alongX), CULL_OUT);

  // directional: without a centre the direction is the light's z axis, with
  // one the light sits 10000 units out along it
  trRefLight_t sun = OmniLight(origin, 100, 100, 100);
  sun.l.rlType = RL_DIRECTIONAL;
  SetUpLight(&sun);
  EXPECT_NEAR(sun.direction[2], 1, 1e-5);
  EXPECT_NEAR(sun.origin[0], 100, 1e-3);
  VectorSet(sun.l.center, 3, 0, 4);
  SetUpLight(&sun);
  EXPECT_NEAR(sun.direction[0], 0.6f, 1e-5);
  EXPECT_NEAR(sun.direction[2], 0.8f, 1e-5);
  EXPECT_NEAR(sun.origin[0], 100 + 6000, 1e-1);
  EXPECT_NEAR(sun.origin[2], 40 + 8000, 1e-1);
}

TEST_F(RendererLights, ProjectiveLightsArePyramidsOrFrusta) {
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  light.l.rlType = RL_PROJ;
  light.l.rotation[3] = 1;
  VectorSet(light.l.projTarget, 0, 0, -200);
  VectorSet(light.l.projRight, 100, 0, 0);
  VectorSet(light.l.projUp, 0, 100, 0);
  SetUpLight(&light);
  EXPECT_NEAR(light.falloffLength, 200, 1e-3);
  // an apex at the origin and a far quad of 200 x 200 at the target: five corners
  for (int i = 0; i < 2; i++) {
    EXPECT_NEAR(light.localBounds[0][i], -100, 1e-2);
    EXPECT_NEAR(light.localBounds[1][i], 100, 1e-2);
  }
  EXPECT_NEAR(light.localBounds[0][2], -200, 1e-2);
  EXPECT_NEAR(light.localBounds[1][2], 0, 1e-2);
  const vec3_t axisPoint = {0, 0, -100}, apexSide = {60, 0, -100}, beyond = {0, 0, -210}, behind = {0, 0, 10};
  EXPECT_EQ(S->cullLightPoint(&light, axisPoint), CULL_IN);
  EXPECT_EQ(S->cullLightPoint(&light, apexSide), CULL_OUT);  // the pyramid is 100 wide halfway
  EXPECT_EQ(S->cullLightPoint(&light, beyond), CULL_OUT);
  EXPECT_EQ(S->cullLightPoint(&light, behind), CULL_OUT);

  // with a start the volume is cut there: eight corners, near quad 50 x 50 at 50
  VectorSet(light.l.projStart, 0, 0, -50);
  SetUpLight(&light);
  EXPECT_NEAR(light.falloffLength, 150, 1e-3);
  EXPECT_NEAR(light.localBounds[1][2], -50, 1e-2);
  EXPECT_NEAR(light.localBounds[0][2], -200, 1e-2);
  const vec3_t beforeStart = {0, 0, -40}, afterStart = {0, 0, -60};
  EXPECT_EQ(S->cullLightPoint(&light, beforeStart), CULL_OUT);
  EXPECT_EQ(S->cullLightPoint(&light, afterStart), CULL_IN);

  // a type outside the three is refused by the view and the projection
  const struct {
    void (*step)(trRefLight_t *);
    const char *message;
  } bad[] = {{S->setupLightView, "DROP: R_SetupLightView: Bad rlType"},
             {S->setupLightProjection, "DROP: R_SetupLightProjection: Bad rlType"}};
  for (const auto &c : bad) {
    const int badType = 7;
    memcpy(&light.l.rlType, &badType, sizeof(badType));
    testing::internal::CaptureStdout();
    if (setjmp(fakeDropJump) == 0) {
      c.step(&light);
      Captured();
      ADD_FAILURE() << "no drop error: " << c.message;
      continue;
    }
    EXPECT_NE(Captured().find(c.message), std::string::npos);
  }
}

TEST_F(RendererLights, ShadowLevelsFollowProjectedSizeTypeAndBias) {
  const vec3_t eye = {0, 0, 0}, angles = {0, 0, 0};
  Enter(View(eye, angles));
  const struct {
    refLightType_t type;
    float distance, radius;
    const char *bias;
    brboolean noShadows;
    int expected;
  } cases[] = {
      {RL_OMNI, 100, 400, "0", brfalse, 1},     // covers the screen: level 0 becomes 1
      {RL_PROJ, 100, 400, "0", brfalse, 0},     // other types keep level 0
      {RL_OMNI, 3000, 10, "0", brfalse, 4},     // tiny on screen
      {RL_OMNI, 3000, 10, "1", brfalse, -1},    // pushed past level 4: no shadow map
      {RL_OMNI, 100, 400, "0", brtrue, -1},     // no shadows at all
      {RL_OMNI, -500, 50, "0", brfalse, 1},     // behind the viewer: projected radius 0
  };
  for (const auto &c : cases) {
    Fake_CvarUserSet("r_shadowLodBias", c.bias);
    trRefLight_t light;
    memset(&light, 0, sizeof(light));
    light.l.rlType = c.type;
    light.l.noShadows = c.noShadows;
    VectorSet(light.l.origin, c.distance, 0, 0);
    light.sphereRadius = c.radius;
    S->setupLightLOD(&light);
    EXPECT_EQ(light.shadowLOD, c.expected) << c.type << " " << c.distance << " " << c.bias;
  }
  // a middle size by the formula: lod = (1 - r x 0.8) x 5
  Fake_CvarUserSet("r_shadowLodBias", "0");
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  VectorSet(light.l.origin, 1000, 0, 0);
  light.sphereRadius = 300;
  const float r = V->projectRadius(300, light.l.origin);
  S->setupLightLOD(&light);
  EXPECT_EQ(light.shadowLOD, (int)((1 - r * 0.8f) * 5));
}

TEST_F(RendererLights, ScissorsAreTheViewportUnlessOcclusionCullingAsksForTheLightsOwn) {
  const vec3_t eye = {0, 0, 0}, angles = {0, 0, 0};
  viewParms_t v = View(eye, angles);
  v.viewportX = 10, v.viewportY = 20;
  Enter(v);
  V->glConfig2->occlusionQueryAvailable = brtrue;
  const vec3_t ahead = {500, 0, 0};
  trRefLight_t light = OmniLight(ahead, 50, 50, 50);
  SetUpLight(&light);
  // the light's orientation is what the edges are taken in
  {
    orientationr_t o;
    memset(&o, 0, sizeof(o));
    VectorCopy(light.l.origin, o.origin);
    AxisClear(o.axis);
    MatrixSetupTransformFromVectorsFLU(o.transformMatrix, o.axis[0], o.axis[1], o.axis[2], o.origin);
    TR.orientation = o;
  }

  // the default: the whole viewport
  S->setupLightScissor(&light);
  EXPECT_EQ(light.scissor.coords[0], 10);
  EXPECT_EQ(light.scissor.coords[1], 20);
  EXPECT_EQ(light.scissor.coords[2], 650);
  EXPECT_EQ(light.scissor.coords[3], 500);
  EXPECT_FALSE(light.noOcclusionQueries);

  // with occlusion culling: the projected box, inside the viewport
  Fake_CvarUserSet("r_dynamicBspOcclusionCulling", "1");
  S->setupLightScissor(&light);
  int expected[4] = {1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
  for (int i = 0; i < 8; i++) {
    const vec3_t corner = {ahead[0] + ((i & 1) ? 50.f : -50.f), (i & 2) ? 50.f : -50.f, (i & 4) ? 50.f : -50.f};
    vec4_t eyeP, clip, norm, window;
    const vec4_t point = {corner[0], corner[1], corner[2], 1};
    MatrixTransform4(TR.viewParms.world.viewMatrix, point, eyeP);
    MatrixTransform4(TR.viewParms.projectionMatrix, eyeP, clip);
    V->transformClipToWindow(clip, &TR.viewParms, norm, window);
    expected[0] = std::min(expected[0], (int)window[0]), expected[2] = std::max(expected[2], (int)window[0]);
    expected[1] = std::min(expected[1], (int)window[1]), expected[3] = std::max(expected[3], (int)window[1]);
  }
  for (int i = 0; i < 4; i++) EXPECT_EQ(light.scissor.coords[i], expected[i]) << i;
  EXPECT_GT(light.scissor.coords[0], 10);
  EXPECT_LT(light.scissor.coords[2], 650);

  // a directional light keeps the viewport
  light.l.rlType = RL_DIRECTIONAL;
  S->setupLightScissor(&light);
  EXPECT_EQ(light.scissor.coords[0], 10);
  EXPECT_EQ(light.scissor.coords[2], 650);
  light.l.rlType = RL_OMNI;

  // a light around the viewer crosses the near plane: viewport, no query
  trRefLight_t around = OmniLight(eye, 50, 50, 50);
  SetUpLight(&around);
  S->setupLightScissor(&around);
  EXPECT_TRUE(around.clipsNearPlane);
  EXPECT_TRUE(around.noOcclusionQueries);
  EXPECT_EQ(around.scissor.coords[0], 10);
  EXPECT_EQ(around.scissor.coords[3], 500);
  V->glConfig2->occlusionQueryAvailable = brfalse;
}

TEST_F(RendererLights, AttenuationMaterialsByTypeAndOrigin) {
  shader_t point = MakeShader("point", 1), projected = MakeShader("projected", 2), dynamic = MakeShader("dyn", 3);
  TR.defaultPointLightShader = &point;
  TR.defaultProjectedLightShader = &projected;
  TR.defaultDynamicLightShader = &dynamic;
  const struct {
    refLightType_t type;
    brboolean isStatic;
    shader_t *expected;
  } cases[] = {{RL_PROJ, brfalse, &projected}, {RL_PROJ, brtrue, &projected}, {RL_OMNI, brtrue, &point},
               {RL_OMNI, brfalse, &dynamic}, {RL_DIRECTIONAL, brfalse, &dynamic}};
  for (const auto &c : cases) {
    trRefLight_t light;
    memset(&light, 0, sizeof(light));
    light.l.rlType = c.type;
    light.isStatic = c.isStatic;
    S->setupLightShader(&light);
    EXPECT_EQ(light.shader, c.expected);
  }
}

// ---- which lights a view keeps, and their interactions

class RendererLightPasses : public RendererLights {
 protected:
  StripWorld w;
  trRefLight_t lights[4];
  interactionCache_t caches[4];
  link_t leafCells[4], leafHeads[4];
  void SetUp() override {
    RendererLights::SetUp();
    // two rooms: A (x 0..512) sees B (x 512..1024), B does not see A
    w.Build(2, 512, 256, &opaque);
    w.SetVisible(1, 0, false);
    memset(lights, 0, sizeof(lights));
    memset(caches, 0, sizeof(caches));
    TR.refdef.lights = lights;
    TR.refdef.numLights = 0;
  }
  // A static light over room k with its precached interaction on that
  // room's floor and its leaf list holding that room's leaf.
  trRefLight_t *StaticLight(int slot, int k) {
    const vec3_t centre = {k * 512.f + 256, 0, 128};
    trRefLight_t *light = &lights[slot];
    *light = OmniLight(centre, 200, 200, 200);
    SetUpLight(light);
    light->isStatic = brtrue;
    light->noRadiosity = brtrue;  // lighting is precomputed by default
    caches[slot].surface = &w.surfaces[k];
    light->firstInteractionCache = &caches[slot];
    // the loader's list: a head and one cell
    leafHeads[slot].data = nullptr;
    leafHeads[slot].next = leafHeads[slot].prev = &leafCells[slot];
    leafCells[slot].data = w.Leaf(k);
    leafCells[slot].next = leafCells[slot].prev = &leafHeads[slot];
    light->leafs = leafHeads[slot];
    TR.refdef.numLights = slot + 1 > TR.refdef.numLights ? slot + 1 : TR.refdef.numLights;
    return light;
  }
  const vec3_t inA = {256, 0, 128}, inB = {768, 0, 128};
};

TEST_F(RendererLightPasses, StaticLightsOutsideThePvsOrNotTakingPartGiveNothing) {
  Fake_CvarUserSet("r_vboShadows", "0");
  Fake_CvarUserSet("r_vboLighting", "0");
  StaticLight(0, 0);  // over room A: its leaf is not in B's PVS
  StaticLight(1, 1);  // over room B
  RenderWorld(w, inB, 180);  // from B looking at A
  EXPECT_EQ(Surfaces(), (std::vector<const surfaceType_t *>{w.surfaces[1].data}));
  EXPECT_EQ(lights[0].cull, CULL_OUT);
  EXPECT_NE(lights[1].cull, CULL_OUT);
  EXPECT_EQ(lights[1].numInteractions, 1);
  EXPECT_EQ(TR.pc.c_pvs_cull_light_out, 1);

  // from A both rooms are in the PVS: both lights interact
  memset(&TR.pc, 0, sizeof(TR.pc));
  RenderWorld(w, inA, 0);
  EXPECT_EQ(Surfaces().size(), 2u);
  EXPECT_EQ(TR.pc.c_slights, 2);

  // a static light whose lighting is precomputed does not take part
  lights[0].noRadiosity = lights[1].noRadiosity = brfalse;
  RenderWorld(w, inA, 0);
  EXPECT_EQ(TR.refdef.numInteractions, 0);
  EXPECT_EQ(lights[0].cull, CULL_OUT);
  Fake_CvarUserSet("r_precomputedLighting", "0");
  RenderWorld(w, inA, 0);
  EXPECT_EQ(TR.refdef.numInteractions, 2);
  // and an empty leaf list is never visible
  memset(&lights[0].leafs, 0, sizeof(link_t));
  RenderWorld(w, inA, 0);
  EXPECT_EQ(TR.refdef.numInteractions, 1);
}

// With occlusion culling a static light needs one of its leaves seen in
// this view slot lately; the Mesa class and a plain start use the PVS.
TEST_F(RendererLightPasses, WithOcclusionCullingAStaticLightNeedsARecentlyVisibleLeaf) {
  trRefLight_t *light = StaticLight(0, 1);
  V->glConfig2->occlusionQueryBits = 64;
  V->glConfig->driverType = GLDRV_ICD;
  Fake_CvarUserSet("r_dynamicBspOcclusionCulling", "1");
  ASSERT_TRUE(V->occlusionCullingUsable());
  TR.viewCount = 1;
  TR.frameCount = 100;
  bspNode_t *leaf = w.Leaf(1);
  const struct {
    brboolean visible;
    int lastVisited;
    bool expected;
  } cases[] = {{brfalse, 100, false}, {brtrue, 95, true}, {brtrue, 90, true}, {brtrue, 89, false}};
  for (const auto &c : cases) {
    leaf->visible[1] = c.visible;
    leaf->lastVisited[1] = c.lastVisited;
    EXPECT_EQ(S->staticLightVisible(light) != 0, c.expected) << c.visible << " " << c.lastVisited;
  }
  leaf->visible[0] = brtrue, leaf->lastVisited[0] = 100;  // another view's slot does not count
  leaf->visible[1] = brfalse;
  EXPECT_FALSE(S->staticLightVisible(light));
  Fake_CvarUserSet("r_noLightVisCull", "1");
  EXPECT_TRUE(S->staticLightVisible(light));
  Fake_CvarUserSet("r_noLightVisCull", "0");
  // the Mesa class: back to the PVS marks, which this leaf does not have
  V->glConfig->driverType = GLDRV_MESA;
  TR.visCounts[TR.visIndex] = 8;  // a marking generation the leaf has not seen
  EXPECT_FALSE(S->staticLightVisible(light));
  leaf->visCounts[TR.visIndex] = TR.visCounts[TR.visIndex] = 9;
  EXPECT_TRUE(S->staticLightVisible(light));
  V->glConfig2->occlusionQueryBits = 0;
}

TEST_F(RendererLightPasses, DynamicLightsOutsideTheViewGiveNothing) {
  Fake_CvarUserSet("r_novis", "1");
  const vec3_t behindA = {-2000, 0, 128}, inFront = {900, 0, 128};
  trRefLight_t *gone = &lights[0];
  *gone = OmniLight(behindA, 100, 100, 100);
  trRefLight_t *seen = &lights[1];
  *seen = OmniLight(inFront, 200, 200, 200);
  TR.refdef.numLights = 2;
  RenderWorld(w, inA, 0);
  EXPECT_EQ(gone->cull, CULL_OUT);
  EXPECT_EQ(gone->numInteractions, 0);
  EXPECT_EQ(TR.pc.c_box_cull_light_out, 1);
  EXPECT_EQ(seen->numInteractions, 1);  // room B's floor
  EXPECT_EQ(TR.refdef.interactions[0].surface, w.surfaces[1].data);
  EXPECT_EQ(TR.refdef.interactions[0].light, seen);
  // the visible light grew the view's bounds to its own
  const drawViewCommand_t *cmd = V->drawView(V->countDrawViews() - 1);
  ASSERT_TRUE(cmd);
  EXPECT_GE(cmd->viewParms.visBounds[1][0], 1100 - 1e-3);

  // switched off: no light at all
  Fake_CvarUserSet("r_dynamicLight", "0");
  RenderWorld(w, inA, 0);
  EXPECT_EQ(TR.refdef.numInteractions, 0);
  EXPECT_EQ(seen->cull, CULL_OUT);
}

TEST_F(RendererLightPasses, DeferredShadingWithoutShadowMapsGivesOneInteractionPerLight) {
  Fake_CvarUserSet("r_novis", "1");
  Fake_CvarFind("r_deferredShading")->integer = 1;  // latched: as after a restart
  const vec3_t a = {300, 0, 128}, b = {800, 0, 128};
  lights[0] = OmniLight(a, 200, 200, 200);  // each reaches its own room's floor
  lights[1] = OmniLight(b, 200, 200, 200);
  TR.refdef.numLights = 2;
  for (const char *shadows : {"1", "2"}) {
    Fake_CvarUserSet("cg_shadows", shadows);
    RenderWorld(w, inA, 0);
    if (shadows[0] == '1') {
      ASSERT_EQ(TR.refdef.numInteractions, 2);
      for (int i = 0; i < 2; i++) {
        EXPECT_EQ(TR.refdef.interactions[i].surface, nullptr);
        EXPECT_EQ(TR.refdef.interactions[i].surfaceShader, nullptr);
        EXPECT_EQ(TR.refdef.interactions[i].cubeSideBits, 63);
        EXPECT_EQ(TR.refdef.interactions[i].light, &lights[i]);
      }
    } else {
      // shadow maps need the surfaces: the world walk runs
      EXPECT_EQ(Surfaces(), (std::vector<const surfaceType_t *>{w.surfaces[0].data, w.surfaces[1].data}));
    }
  }
}

// Brush models outside the view only cast shadows, and only into maps.
TEST_F(RendererLightPasses, ShadowOnlyInteractionsFollowCgShadows) {
  const vec3_t eye = {0, 0, 0}, angles = {0, 0, 0};
  Enter(View(eye, angles));
  shader_t doorShader = MakeShader("door", 6);
  bspSurface_t doorSurf;
  memset(&doorSurf, 0, sizeof(doorSurf));
  srfSurfaceFace_t doorFace;
  memset(&doorFace, 0, sizeof(doorFace));
  doorFace.surfaceType = SF_FACE;
  doorSurf.data = &doorFace.surfaceType;
  doorSurf.shader = &doorShader;
  bspModel_t door;
  memset(&door, 0, sizeof(door));
  VectorSet(door.bounds[0], -10, -10, -10);
  VectorSet(door.bounds[1], 10, 10, 10);
  door.numSurfaces = 1;
  door.firstSurface = &doorSurf;
  model_t model;
  memset(&model, 0, sizeof(model));
  model.type = MOD_BSP;
  model.bsp = &door;
  V->setModel(3, &model);

  trRefEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.e.reType = RT_MODEL;
  ent.e.hModel = 3;
  AxisClear(ent.e.axis);
  VectorSet(ent.e.origin, -300, 0, 0);  // behind the viewer
  const vec3_t lightAt = {-300, 0, 50};
  trRefLight_t light = OmniLight(lightAt, 100, 100, 100);
  SetUpLight(&light);

  const struct {
    cullResult_t cull;
    const char *shadows;
    brboolean noShadows;
    int expected;  // interaction type, -1 for none
  } cases[] = {{CULL_OUT, "1", brfalse, -1},          {CULL_OUT, "2", brfalse, IA_SHADOWONLY},
               {CULL_OUT, "2", brtrue, -1},           {CULL_IN, "1", brfalse, IA_DEFAULT},
               {CULL_CLIP, "2", brtrue, IA_DEFAULT}};
  for (const auto &c : cases) {
    Fake_CvarUserSet("cg_shadows", c.shadows);
    ent.cull = c.cull;
    light.l.noShadows = c.noShadows;
    TR.refdef.numInteractions = 0;
    light.numInteractions = 0;
    TR.currentEntity = &ent;
    S->addBrushModelInteractions(&ent, &light);
    if (c.expected < 0) {
      EXPECT_EQ(TR.refdef.numInteractions, 0) << c.shadows << c.cull;
      continue;
    }
    ASSERT_EQ(TR.refdef.numInteractions, 1) << c.shadows << c.cull;
    EXPECT_EQ((int)TR.refdef.interactions[0].type, c.expected);
    EXPECT_EQ(TR.refdef.interactions[0].entity, &ent);
  }
  // a model the light does not reach, even though culled ones never had
  // their bounds set by the view
  VectorSet(ent.e.origin, 900, 900, 0);
  ent.cull = CULL_IN;
  TR.refdef.numInteractions = 0;
  S->addBrushModelInteractions(&ent, &light);
  EXPECT_EQ(TR.refdef.numInteractions, 0);
  V->setModel(3, nullptr);
}

TEST_F(RendererLightPasses, ALightWithOnlyShadowOnlyInteractionsIsDroppedAndGivesItsRecordsBack) {
  Fake_CvarUserSet("r_novis", "1");
  Fake_CvarUserSet("cg_shadows", "2");
  // a light over room A seen from B looking away: A's floor only casts shadows
  const vec3_t overA = {256, 0, 128};
  lights[0] = OmniLight(overA, 150, 150, 150);
  TR.refdef.numLights = 1;
  RenderWorld(w, inB, 0);
  EXPECT_EQ(TR.refdef.numInteractions, 0);
  EXPECT_EQ(lights[0].cull, CULL_OUT);
  EXPECT_EQ(lights[0].numInteractions, 0);
}

TEST_F(RendererLights, InteractionsSortByMaterialThenEntityAndChainInOrder) {
  shader_t shaders[2] = {MakeShader("a", 1), MakeShader("b", 2)};
  trRefEntity_t *ents = TR.refdef.entities;
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  surfaceType_t surfs[6];
  // given out of order: (material, entity)
  const struct {
    int shader;
    trRefEntity_t *entity;
  } given[] = {{1, &ents[2]}, {0, &ents[1]}, {1, &TR.worldEntity}, {0, &TR.worldEntity}, {1, &ents[0]},
               {0, &ents[2]}};
  for (int i = 0; i < 6; i++) {
    TR.currentEntity = given[i].entity;
    ASSERT_TRUE(S->addLightInteraction(&light, &surfs[i], &shaders[given[i].shader], 63, IA_DEFAULT));
  }
  EXPECT_EQ(light.numInteractions, 6);
  S->sortInteractions(&light);
  const shader_t *low = &shaders[0] < &shaders[1] ? &shaders[0] : &shaders[1];
  std::vector<std::pair<const shader_t *, const trRefEntity_t *>> got;
  int n = 0;
  for (const interaction_t *ia = light.firstInteraction; ia && n < 10; ia = ia->next, n++)
    got.push_back({ia->surfaceShader, ia->entity});
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(light.lastInteraction, &TR.refdef.interactions[5]);
  for (int i = 0; i < 6; i++) EXPECT_EQ(got[i].first, i < 3 ? low : (low == &shaders[0] ? &shaders[1] : &shaders[0]));
  EXPECT_EQ(got[0].second, &TR.worldEntity);
  EXPECT_EQ(got[3].second, &TR.worldEntity);
  EXPECT_LT(got[4].second, got[5].second);
  EXPECT_LT(got[1].second, got[2].second);

  // sky materials and materials that neither light nor shadow are refused
  shader_t sky = MakeShader("sky", 1), inert = MakeShader("inert", 2);
  sky.isSky = brtrue;
  inert.interactLight = brfalse, inert.noShadows = brtrue;
  EXPECT_FALSE(S->addLightInteraction(&light, &surfs[0], &sky, 63, IA_DEFAULT));
  EXPECT_FALSE(S->addLightInteraction(&light, &surfs[0], &inert, 63, IA_DEFAULT));
  EXPECT_EQ(light.numInteractions, 6);
}

// The interaction array never wraps: a full array refuses, warns once a
// frame, and the light's records stay consecutive and sortable.
TEST_F(RendererLights, AFullInteractionArrayRefusesInsteadOfWrapping) {
  Fake_CvarUserSet("developer", "1");
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  surfaceType_t s = SF_FACE;
  TR.refdef.numInteractions = MAX_INTERACTIONS - 1;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(S->addLightInteraction(&light, &s, &opaque, 63, IA_DEFAULT));
  EXPECT_FALSE(S->addLightInteraction(&light, &s, &opaque, 63, IA_DEFAULT));
  EXPECT_FALSE(S->addLightInteraction(&light, &s, &opaque, 63, IA_SHADOWONLY));
  const std::string out = Captured();
  EXPECT_EQ(TR.refdef.numInteractions, MAX_INTERACTIONS);
  EXPECT_EQ(light.numInteractions, 1);
  EXPECT_EQ(light.numShadowOnlyInteractions, 0);
  EXPECT_FALSE(light.noSort);
  EXPECT_EQ(light.firstInteraction, &TR.refdef.interactions[MAX_INTERACTIONS - 1]);
  const size_t first = out.find("interaction array full");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("interaction array full", first + 1), std::string::npos);
}

TEST_F(RendererLights, OmniShadowMapsTestEachCubeFace) {
  const vec3_t origin = {0, 0, 0};
  trRefLight_t light = OmniLight(origin, 400, 400, 400);
  SetUpLight(&light);
  const struct {
    vec3_t centre;
    int bits;
  } boxes[] = {{{200, 0, 0}, 1 << 0}, {{-200, 0, 0}, 1 << 1}, {{0, 200, 0}, 1 << 2},
               {{0, -200, 0}, 1 << 3}, {{0, 0, 200}, 1 << 4}, {{0, 0, -200}, 1 << 5}};
  Fake_CvarUserSet("cg_shadows", "2");
  for (const auto &b : boxes) {
    vec3_t bounds[2];
    for (int i = 0; i < 3; i++) bounds[0][i] = b.centre[i] - 10, bounds[1][i] = b.centre[i] + 10;
    EXPECT_EQ(S->calcLightCubeSideBits(&light, bounds), b.bits) << b.centre[0] << b.centre[1] << b.centre[2];
  }
  vec3_t all[2] = {{-10, -10, -10}, {10, 10, 10}};
  EXPECT_EQ(S->calcLightCubeSideBits(&light, all), 63);
  vec3_t one[2] = {{190, -10, -10}, {210, 10, 10}};
  const struct {
    const char *shadows, *pyramids;
    refLightType_t type;
  } whole[] = {{"1", "0", RL_OMNI}, {"2", "1", RL_OMNI}, {"2", "0", RL_PROJ}};
  for (const auto &c : whole) {
    Fake_CvarUserSet("cg_shadows", c.shadows);
    Fake_CvarUserSet("r_noShadowPyramids", c.pyramids);
    light.l.rlType = c.type;
    EXPECT_EQ(S->calcLightCubeSideBits(&light, one), 63);
  }
}

}  // namespace
}  // namespace scene_test
