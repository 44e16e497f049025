// The renderer's views and world visibility on hand-built records, through
// the probe build of the library and its views probe: frustum planes and
// culls, the projection's far distance, the sort order of draw surfaces,
// mirror and portal views, the PVS cache and the tree walk on strip worlds,
// the light walks, and the occlusion traversal's decisions against a fake
// query layer. No window and no GL.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "world_fixture.h"

namespace {

const refViewProbe_t *P;  // the probe of the library loaded by the fixture
#define TR (*P->tr)

shader_t MakeShader(const char *name, float sort, int sortedIndex, cullType_t cull = CT_FRONT_SIDED) {
  shader_t s;
  memset(&s, 0, sizeof(s));
  snprintf(s.name, sizeof(s.name), "%s", name);
  s.sort = sort;
  s.sortedIndex = sortedIndex;
  s.cullType = cull;
  s.interactLight = brtrue;
  return s;
}

class RendererViews : public ::testing::Test {
 protected:
  void *lib = nullptr;
  refimport_t imports;
  shader_t opaque = MakeShader("opaque", 3, 5);

  void SetUp() override {
    const std::string path = std::string(BR_TEST_BINARY_DIR) + "/libzarnGL3probe.so";
    GetRefAPI_t getRefAPI = nullptr;
    Fake_CvarResetAll();  // every case starts from the library's defaults, whatever the last one set
    lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
    ASSERT_TRUE(lib);
    R_ProbeViews_t probeFn = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
    ASSERT_TRUE(probeFn);
    P = probeFn();
    Fake_InitImports(&imports, "/nonexistent");
    ASSERT_TRUE(getRefAPI(REF_API_VERSION, &imports));
    P->init();
    P->beginScene();
  }
  void TearDown() override {
    if (lib) dlclose(lib);
  }

  // A view from origin with angles (pitch, yaw, roll), both fields of view fov.
  viewParms_t View(const vec3_t origin, const vec3_t angles, float fov = 90) {
    viewParms_t v;
    memset(&v, 0, sizeof(v));
    VectorCopy(origin, v.orientation.origin);
    VectorCopy(origin, v.pvsOrigin);
    AnglesToAxis(angles, v.orientation.axis);
    v.viewportWidth = 640;
    v.viewportHeight = 480;
    v.fovX = v.fovY = fov;
    TR.refdef.fov_x = TR.refdef.fov_y = fov;
    return v;
  }

  // Makes v the current view with its first frustum, as a view's start does.
  void Enter(const viewParms_t &v) {
    TR.viewParms = v;
    P->rotateForViewer();
    P->setupFrustum();
  }

  // The surfaces of the current frame, as indexes of world.surfaces.
  std::multiset<int> DrawnSurfaces(const StripWorld &w) {
    std::multiset<int> out;
    for (int i = 0; i < TR.refdef.numDrawSurfs; i++) {
      const surfaceType_t *s = TR.refdef.drawSurfs[i].surface;
      for (size_t j = 0; j < w.surfaces.size(); j++)
        if (w.surfaces[j].data == s) out.insert((int)j);
    }
    return out;
  }

  // One scene view of world w from origin looking along yaw.
  void RenderWorld(StripWorld &w, const vec3_t origin, float yaw, int rdflags = 0) {
    TR.world = &w.world;
    P->beginScene();
    TR.frameCount++;
    TR.refdef.rdflags = rdflags;
    const vec3_t angles = {0, yaw, 0};
    viewParms_t v = View(origin, angles);
    P->renderView(&v);
  }
};

std::string Captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// ---- frustum and culling

TEST_F(RendererViews, FrustumCullsSpheresAlongEveryAxisAndAtOddAngles) {
  struct {
    vec3_t angles;
  } views[] = {{{0, 0, 0}}, {{0, 90, 0}}, {{0, 180, 0}}, {{0, 270, 0}}, {{-90, 0, 0}}, {{90, 0, 0}}, {{-23, 37, 15}},
               {{61, -128, -40}}};
  const vec3_t origin = {100, -50, 20};
  for (const auto &c : views) {
    Enter(View(origin, c.angles, 90));
    const vec3_t *axis = TR.viewParms.orientation.axis;
    vec3_t ahead, behind, side, nearEdge;
    VectorMA(origin, 500, axis[0], ahead);
    VectorMA(origin, -500, axis[0], behind);
    VectorMA(origin, 100, axis[0], side);
    VectorMA(side, 300, axis[1], side);  // 71.6 degrees off the axis, outside a 90 degree view
    VectorMA(origin, 1.0f, axis[0], nearEdge);  // before the near plane at 3
    EXPECT_EQ(P->cullPointAndRadius(ahead, 10), CULL_IN) << c.angles[0] << " " << c.angles[1];
    EXPECT_EQ(P->cullPointAndRadius(behind, 10), CULL_OUT);
    EXPECT_EQ(P->cullPointAndRadius(side, 10), CULL_OUT);
    EXPECT_EQ(P->cullPointAndRadius(side, 400), CULL_CLIP);
    EXPECT_EQ(P->cullPointAndRadius(nearEdge, 1.5f), CULL_OUT);
    EXPECT_EQ(P->cullPointAndRadius(nearEdge, 2.5f), CULL_CLIP);

    // the box test: world space (the viewer's own orientation has no transform)
    TR.orientation = TR.viewParms.world;
    vec3_t box[2] = {{ahead[0] - 5, ahead[1] - 5, ahead[2] - 5}, {ahead[0] + 5, ahead[1] + 5, ahead[2] + 5}};
    EXPECT_EQ(P->cullLocalBox(box), CULL_IN);
    vec3_t far[2] = {{behind[0] - 5, behind[1] - 5, behind[2] - 5}, {behind[0] + 5, behind[1] + 5, behind[2] + 5}};
    EXPECT_EQ(P->cullLocalBox(far), CULL_OUT);
    vec3_t around[2] = {{origin[0] - 50, origin[1] - 50, origin[2] - 50}, {origin[0] + 50, origin[1] + 50, origin[2] + 50}};
    EXPECT_EQ(P->cullLocalBox(around), CULL_CLIP);
  }
  Fake_CvarUserSet("r_nocull", "1");
  const vec3_t behind = {-10000, 0, 0};
  EXPECT_EQ(P->cullPointAndRadius(behind, 1), CULL_CLIP);
}

// The planes taken from the projection matrix are the planes of the fields
// of view, for any orientation and any pair of fields of view.
TEST_F(RendererViews, MatrixPlanesMatchTheFieldOfViewPlanes) {
  const struct {
    vec3_t angles;
    float fovX, fovY;
  } cases[] = {{{0, 0, 0}, 90, 90}, {{10, 200, 5}, 100, 73.7f}, {{-45, 33, -70}, 60, 40}};
  const vec3_t origin = {-300, 12, 48};
  for (const auto &c : cases) {
    viewParms_t v = View(origin, c.angles, c.fovX);
    v.fovY = c.fovY;
    TR.refdef.fov_y = c.fovY;
    Enter(v);
    P->setupProjection(brfalse);
    frustum_t exact;
    matrix_t mvp;
    MatrixMultiply(TR.viewParms.projectionMatrix, TR.viewParms.world.modelViewMatrix, mvp);
    P->setupFrustum2(exact, mvp);
    // the two formulas name the side planes the other way round: the set is the same
    const int same[4] = {1, 0, 2, 3};
    for (int i = 0; i < 4; i++) {
      const cplane_t &a = TR.viewParms.frustums[0][i], &b = exact[same[i]];
      for (int j = 0; j < 3; j++) EXPECT_NEAR(a.normal[j], b.normal[j], 1e-4) << "plane " << i;
      EXPECT_NEAR(a.dist, b.dist, 2e-2) << "plane " << i;
      EXPECT_EQ(b.type, PLANE_NON_AXIAL);
      EXPECT_EQ(a.signbits, b.signbits);
    }
    for (int j = 0; j < 3; j++)
      EXPECT_NEAR(exact[FRUSTUM_NEAR].normal[j], TR.viewParms.orientation.axis[0][j], 1e-4);
  }
}

// ---- projection

TEST_F(RendererViews, FarDistanceFollowsTheVisibleBoundsAndTheSetting) {
  const vec3_t origin = {0, 0, 0}, angles = {0, 0, 0};
  viewParms_t v = View(origin, angles);
  VectorSet(v.visBounds[0], -100, -100, -100);
  VectorSet(v.visBounds[1], 1000, 200, 100);
  Enter(v);
  const float farthest = sqrtf(1000.f * 1000 + 200 * 200 + 100 * 100);

  // the first projection is infinite with no far distance
  P->setupProjection(brtrue);
  EXPECT_EQ(TR.viewParms.zFar, 0);
  EXPECT_FLOAT_EQ(TR.viewParms.zNear, 3);
  EXPECT_FLOAT_EQ(TR.viewParms.projectionMatrix[10], -1);
  EXPECT_FLOAT_EQ(TR.viewParms.projectionMatrix[14], -6);

  // the second reaches the farthest corner of the visible bounds
  P->setupProjection(brfalse);
  EXPECT_NEAR(TR.viewParms.zFar, farthest, 1e-2);
  const float n = 3, f = TR.viewParms.zFar;
  EXPECT_NEAR(TR.viewParms.projectionMatrix[10], f / (n - f), 1e-6);
  EXPECT_NEAR(TR.viewParms.projectionMatrix[14], n * f / (n - f), 1e-3);
  EXPECT_FLOAT_EQ(TR.viewParms.projectionMatrix[11], -1);
  EXPECT_FLOAT_EQ(TR.viewParms.projectionMatrix[0], 1);  // 90 degrees: cot(45)

  // a setting beyond the bounds wins; one inside them does not
  Fake_CvarUserSet("r_zfar", "5000");
  VectorSet(TR.viewParms.visBounds[0], 0, 0, 0);
  VectorSet(TR.viewParms.visBounds[1], 3000, 0, 0);
  P->setupProjection(brfalse);
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 5000);
  Fake_CvarUserSet("r_zfar", "100");
  P->setupProjection(brfalse);
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 3000);

  // a scene without a world
  Fake_CvarUserSet("r_zfar", "0");
  TR.refdef.rdflags = RDF_NOWORLDMODEL;
  P->setupProjection(brfalse);
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 2048);
}

TEST_F(RendererViews, ShadowSplitsFollowTheWeightedDistances) {
  const vec3_t origin = {10, 20, 30}, angles = {0, 90, 0};
  viewParms_t v = View(origin, angles);
  Enter(v);
  TR.viewParms.zNear = 3;
  TR.viewParms.zFar = 3000;
  frustum_t exact;
  memcpy(exact, TR.viewParms.frustums[0], sizeof(exact));
  memcpy(TR.viewParms.frustums[0], exact, sizeof(exact));
  P->setupSplitFrustums();
  auto d = [](float p) { return 0.1f * (3 + 2997 * p) + 0.9f * 1.005f * 3 * powf(1000, p); };
  EXPECT_NEAR(TR.viewParms.parallelSplitDistances[0], d(1 / 3.f), 1e-2);
  EXPECT_NEAR(TR.viewParms.parallelSplitDistances[1], d(2 / 3.f), 1e-2);
  const vec3_t *axis = TR.viewParms.orientation.axis;
  const float along = DotProduct(axis[0], origin);
  // slice 1 ends at d0, slice 2 starts at 0.995 d0 and ends at d1, slice 3 ends at p = 1
  EXPECT_NEAR(-TR.viewParms.frustums[1][FRUSTUM_FAR].dist, along + d(1 / 3.f), 1e-2);
  EXPECT_NEAR(TR.viewParms.frustums[2][FRUSTUM_NEAR].dist, along + 0.995f * d(1 / 3.f), 1e-2);
  EXPECT_NEAR(-TR.viewParms.frustums[2][FRUSTUM_FAR].dist, along + d(2 / 3.f), 1e-2);
  EXPECT_NEAR(-TR.viewParms.frustums[3][FRUSTUM_FAR].dist, along + d(1), 1e-1);
  for (int k = 1; k <= 3; k++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(TR.viewParms.frustums[k][j].dist, TR.viewParms.frustums[0][j].dist);
}

// ---- sorting

TEST_F(RendererViews, SortKeysOrderMaterialLightmapEntityFog) {
  trRefEntity_t *ents = TR.refdef.entities;
  trRefEntity_t *world = &TR.worldEntity;
  struct {
    uint32_t shader;
    int16_t lightmap;
    trRefEntity_t *entity;
    int16_t fog;
  } order[] = {
      {1, -1, world, 0}, {1, -1, world, 2}, {1, -1, &ents[0], 0}, {1, -1, &ents[3], 0}, {1, 0, world, 0},
      {1, 4, &ents[1], 1}, {2, -1, &ents[2], 0}, {0x80000000u, -1, world, 0},
  };
  const int n = sizeof(order) / sizeof(order[0]);
  std::vector<drawSurf_t> list;
  for (int i = 0; i < n; i++) {
    drawSurf_t ds = {order[i].entity, order[i].shader, order[i].lightmap, order[i].fog, (surfaceType_t *)(intptr_t)(i + 1)};
    list.push_back(ds);
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(P->drawSurfCompare(&list[i], &list[j]), expected) << i << " vs " << j;
    }
  std::vector<drawSurf_t> shuffled(list.rbegin(), list.rend());
  std::swap(shuffled[1], shuffled[5]);
  P->sortDrawSurfs(shuffled.data(), n);
  for (int i = 0; i < n; i++) EXPECT_EQ(shuffled[i].surface, list[i].surface) << i;
}

// A full frame array drops new surfaces instead of wrapping over queued ones.
TEST_F(RendererViews, FullDrawSurfaceArrayDropsAndWarnsOncePerFrame) {
  Fake_CvarUserSet("developer", "1");
  surfaceType_t s = SF_POLY;
  TR.currentEntity = &TR.worldEntity;
  TR.refdef.numDrawSurfs = MAX_DRAWSURFS - 1;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; i++) P->addDrawSurf(&s, &opaque, -1, 0);
  const std::string out = Captured();
  EXPECT_EQ(TR.refdef.numDrawSurfs, MAX_DRAWSURFS);
  EXPECT_EQ(TR.refdef.drawSurfs[MAX_DRAWSURFS - 1].surface, &s);
  size_t first = out.find("draw surface array full");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("draw surface array full", first + 1), std::string::npos);
}

// ---- views of a scene

TEST_F(RendererViews, TheEleventhViewOfASceneIsSkipped) {
  TR.refdef.rdflags = RDF_NOWORLDMODEL;
  const vec3_t origin = {0, 0, 0}, angles = {0, 0, 0};
  testing::internal::CaptureStdout();
  for (int i = 0; i < 11; i++) {
    viewParms_t v = View(origin, angles);
    P->renderView(&v);
  }
  const std::string out = Captured();
  EXPECT_EQ(TR.viewCount, 10);
  EXPECT_EQ(P->countDrawViews(), 10);
  EXPECT_NE(out.find("MAX_VIEWS (10) hit. Don't add more mirrors or portals. Skipping view ...\n"), std::string::npos);

  // an empty viewport is ignored without counting
  viewParms_t empty = View(origin, angles);
  empty.viewportWidth = 0;
  P->renderView(&empty);
  EXPECT_EQ(TR.viewCount, 10);
}

TEST_F(RendererViews, EntitySurfacesFollowTheirFlagsAndTypes) {
  TR.refdef.rdflags = RDF_NOWORLDMODEL;
  trRefEntity_t *ents = TR.refdef.entities;
  memset(ents, 0, 4 * sizeof(trRefEntity_t));
  for (int i = 0; i < 4; i++) AxisClear(ents[i].e.axis);
  ents[0].e.reType = RT_SPRITE;                              // drawn
  ents[1].e.reType = RT_SPRITE, ents[1].e.renderfx = RF_THIRD_PERSON;  // only in portal views
  ents[2].e.reType = RT_MODEL, ents[2].e.renderfx = RF_FIRST_PERSON;   // never in nested views
  ents[3].e.reType = RT_PORTALSURFACE;                       // never drawn
  TR.refdef.numEntities = 4;

  struct {
    brboolean isPortal, isMirror;
    int expected;  // bit per entity drawn
  } cases[] = {{brfalse, brfalse, 0x5}, {brtrue, brfalse, 0x3}, {brtrue, brtrue, 0x3}};
  for (const auto &c : cases) {
    TR.refdef.numDrawSurfs = 0;
    TR.viewParms.isPortal = c.isPortal;
    TR.viewParms.isMirror = c.isMirror;
    P->addEntitySurfaces();
    int drawn = 0;
    for (int i = 0; i < TR.refdef.numDrawSurfs; i++) drawn |= 1 << (TR.refdef.drawSurfs[i].entity - ents);
    EXPECT_EQ(drawn, c.expected) << c.isPortal << c.isMirror;
  }

  // a polygon entity is accepted by the scene but refused when drawn
  ents[0].e.reType = RT_POLY;
  if (setjmp(fakeDropJump) == 0) {
    testing::internal::CaptureStdout();
    P->addEntitySurfaces();
    Captured();
    FAIL() << "no drop error";
  }
  EXPECT_NE(Captured().find("DROP: R_AddEntitySurfaces: Bad reType"), std::string::npos);
}

TEST_F(RendererViews, PolygonsInteractWithLightsTheyTouch) {
  srfPoly_t polys[2];
  polyVert_t verts[2][3];
  memset(polys, 0, sizeof(polys));
  memset(verts, 0, sizeof(verts));
  for (int i = 0; i < 2; i++) {
    polys[i].surfaceType = SF_POLY;
    polys[i].numVerts = 3;
    polys[i].verts = verts[i];
    for (int j = 0; j < 3; j++) VectorSet(verts[i][j].xyz, i * 1000 + j * 10, j * 5, 0);
  }
  TR.refdef.polys = polys;
  TR.refdef.numPolys = 2;
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  VectorSet(light.worldBounds[0], -50, -50, -50);
  VectorSet(light.worldBounds[1], 50, 50, 50);
  P->addPolygonInteractions(&light);
  ASSERT_EQ(TR.refdef.numInteractions, 1);
  EXPECT_EQ(TR.refdef.interactions[0].surface, &polys[0].surfaceType);
  EXPECT_EQ(TR.refdef.interactions[0].type, IA_LIGHTONLY);
  EXPECT_EQ(TR.refdef.interactions[0].cubeSideBits, 63);
  light.l.inverseShadows = brtrue;
  TR.refdef.numInteractions = 0;
  P->addPolygonInteractions(&light);
  EXPECT_EQ(TR.refdef.numInteractions, 0);

  // entities: a polygon entity is refused when lights are added too
  trRefEntity_t *e = &TR.refdef.entities[0];
  memset(e, 0, sizeof(*e));
  e->e.reType = RT_POLY;
  TR.refdef.numEntities = 1;
  testing::internal::CaptureStdout();
  if (setjmp(fakeDropJump) == 0) {
    P->addEntityInteractions(&light);
    Captured();
    FAIL() << "no drop error";
  }
  EXPECT_NE(Captured().find("DROP: R_AddEntityInteractions: Bad reType"), std::string::npos);
}

// A model's box is culled where the model stands, not where its numbers are.
TEST_F(RendererViews, LocalBoxesAreCulledInTheirEntitysPlace) {
  const vec3_t origin = {0, 0, 0}, angles = {0, 0, 0};
  Enter(View(origin, angles));
  trRefEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.e.reType = RT_MODEL;
  VectorSet(ent.e.origin, 0, 0, 0);
  // turned half round: its local +x is the world's -x
  VectorSet(ent.e.axis[0], -1, 0, 0);
  VectorSet(ent.e.axis[1], 0, -1, 0);
  VectorSet(ent.e.axis[2], 0, 0, 1);
  vec3_t box[2] = {{90, -10, -10}, {110, 10, 10}};
  TR.orientation = TR.viewParms.world;
  EXPECT_EQ(P->cullLocalBox(box), CULL_IN);
  P->rotateEntityForViewParms(&ent, &TR.viewParms, &TR.orientation);
  EXPECT_EQ(P->cullLocalBox(box), CULL_OUT);
  VectorSet(ent.e.origin, 300, 0, 0);  // now the box lies at x 190..210
  P->rotateEntityForViewParms(&ent, &TR.viewParms, &TR.orientation);
  EXPECT_EQ(P->cullLocalBox(box), CULL_IN);
}

TEST_F(RendererViews, EntityOrientationScalesTheViewOriginBackForScaledAxes) {
  const vec3_t origin = {100, 0, 0}, angles = {0, 0, 0};
  Enter(View(origin, angles));
  trRefEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.e.reType = RT_MODEL;
  VectorSet(ent.e.origin, 10, 0, 0);
  VectorSet(ent.e.axis[0], 2, 0, 0);
  VectorSet(ent.e.axis[1], 0, 2, 0);
  VectorSet(ent.e.axis[2], 0, 0, 2);
  ent.e.nonNormalizedAxes = brtrue;
  orientationr_t o;
  P->rotateEntityForViewParms(&ent, &TR.viewParms, &o);
  EXPECT_FLOAT_EQ(o.viewOrigin[0], 90);  // (100 - 10) . 2 / 2
  VectorClear(ent.e.axis[0]);
  P->rotateEntityForViewParms(&ent, &TR.viewParms, &o);
  EXPECT_FLOAT_EQ(o.viewOrigin[0], 0);
  EXPECT_FLOAT_EQ(o.viewOrigin[1], 0);
  EXPECT_FLOAT_EQ(o.viewOrigin[2], 0);
}

// The unprojection takes window pixels (and depth 0..1) of what the view
// shows back to the world points they came from.
TEST_F(RendererViews, UnprojectionInvertsTheViewProjection) {
  P->glConfig->vidWidth = 800;
  P->glConfig->vidHeight = 600;
  TR.refdef.rdflags = RDF_NOWORLDMODEL;
  const vec3_t origin = {30, -40, 50}, angles = {-20, 130, 10};
  viewParms_t v = View(origin, angles);
  P->renderView(&v);
  const viewParms_t &view = P->drawView(0)->viewParms;
  matrix_t mvp;
  MatrixMultiply(view.projectionMatrix, view.world.modelViewMatrix, mvp);
  const float points[][3] = {{30, -40 + 100, 50}, {-200, 300, 20}, {10, 200, 120}};
  for (const auto &pt : points) {
    const vec4_t world = {pt[0], pt[1], pt[2], 1};
    vec4_t clip;
    MatrixTransform4(mvp, world, clip);
    ASSERT_GT(clip[3], 0) << "the point must lie in front of the view";
    const vec4_t window = {(clip[0] / clip[3] + 1) * 400, (clip[1] / clip[3] + 1) * 300,
                           (clip[2] / clip[3] + 1) * 0.5f, 1};
    vec4_t back;
    MatrixTransform4(view.unprojectionMatrix, window, back);
    for (int j = 0; j < 3; j++) EXPECT_NEAR(back[j] / back[3], pt[j], 1e-2) << pt[0];
  }
}

TEST_F(RendererViews, ClipToWindowAndProjectedRadius) {
  const vec3_t origin = {0, 0, 0}, angles = {0, 0, 0};
  viewParms_t v = View(origin, angles);
  v.viewportX = 10, v.viewportY = 20;
  Enter(v);
  const vec4_t clip = {0.5f, -0.25f, 0.0f, 1.0f};
  vec4_t normalized, window;
  P->transformClipToWindow(clip, &TR.viewParms, normalized, window);
  EXPECT_FLOAT_EQ(window[0], 10 + 640 * 0.75f);
  EXPECT_FLOAT_EQ(window[1], 20 + 180);
  EXPECT_FLOAT_EQ(window[2], 0.5f);

  P->setupProjection(brtrue);
  const vec3_t ahead = {100, 0, 0}, behindView = {-100, 0, 0}, close = {3, 0, 0};
  EXPECT_NEAR(P->projectRadius(10, ahead), 0.1f, 1e-5);  // cot(45) x 10 / 100
  EXPECT_EQ(P->projectRadius(10, behindView), 0);
  EXPECT_EQ(P->projectRadius(100, close), 1);
}

TEST_F(RendererViews, FogVolumesOverlapStrictly) {
  StripWorld w;
  w.Build(1, 512, 256, &opaque);
  fog_t fogs[3];
  memset(fogs, 0, sizeof(fogs));
  VectorSet(fogs[1].bounds[0], 0, 0, 0);
  VectorSet(fogs[1].bounds[1], 100, 100, 100);
  VectorSet(fogs[2].bounds[0], 50, 50, 50);
  VectorSet(fogs[2].bounds[1], 300, 300, 300);
  w.world.numFogs = 3;
  w.world.fogs = fogs;
  TR.world = &w.world;
  const struct {
    vec3_t p;
    float r;
    int fog;
  } spheres[] = {{{10, 10, 10}, 1, 1}, {{200, 200, 200}, 1, 2}, {{-10, 50, 50}, 10, 0}, {{-10, 50, 50}, 10.5f, 1},
                 {{500, 500, 500}, 5, 0}, {{75, 75, 75}, 1, 1}};
  for (const auto &c : spheres) EXPECT_EQ(P->fogPointAndRadius(c.p, c.r), c.fog) << c.p[0] << " " << c.r;
  const vec3_t touching[2] = {{100, 0, 0}, {120, 10, 10}};
  EXPECT_EQ(P->fogWorldBox(touching), 2 * 0 + 0);  // a shared face is not an overlap
  const vec3_t inside[2] = {{60, 60, 60}, {70, 70, 70}};
  EXPECT_EQ(P->fogWorldBox(inside), 1);
  TR.refdef.rdflags = RDF_NOWORLDMODEL;
  EXPECT_EQ(P->fogWorldBox(inside), 0);
}

// ---- mirrors and portals

TEST_F(RendererViews, MirrorTransformsReflectPointsAndVectors) {
  orientation_t surface, camera;
  memset(&surface, 0, sizeof(surface));
  VectorSet(surface.origin, 100, 0, 0);
  VectorSet(surface.axis[0], -1, 0, 0);
  PerpendicularVector(surface.axis[1], surface.axis[0]);
  CrossProduct(surface.axis[0], surface.axis[1], surface.axis[2]);
  camera = surface;
  VectorNegate(surface.axis[0], camera.axis[0]);
  const struct {
    vec3_t in, point, vector;
  } cases[] = {{{0, 0, 0}, {200, 0, 0}, {0, 0, 0}},
               {{1, 0, 0}, {199, 0, 0}, {-1, 0, 0}},
               {{50, 30, -20}, {150, 30, -20}, {-50, 30, -20}}};
  for (const auto &c : cases) {
    vec3_t p, v;
    P->mirrorPoint(c.in, &surface, &camera, p);
    P->mirrorVector(c.in, &surface, &camera, v);
    for (int j = 0; j < 3; j++) {
      EXPECT_NEAR(p[j], c.point[j], 1e-4) << c.in[0];
      EXPECT_NEAR(v[j], c.vector[j], 1e-4) << c.in[0];
    }
  }
}

class RendererMirrors : public RendererViews {
 protected:
  StripWorld w;
  shader_t mirror = MakeShader("mirror", SS_PORTAL, 1, CT_FRONT_SIDED);
  bspSurface_t *wall = nullptr;

  // One room 0..512 along x with a mirror wall at x = 400 facing -x, and a
  // portal entity on it; origin == oldorigin makes it a mirror.
  void BuildRoom(const vec3_t entityOrigin, const vec3_t cameraOrigin) {
    w.Build(1, 512, 256, &opaque);
    const vec3_t a = {400, -100, 0}, b = {400, 100, 0}, c = {400, 100, 200}, d = {400, -100, 200};
    const vec3_t facing = {-1, 0, 0};
    wall = w.AddFace(0, a, b, c, d, facing, &mirror);
    P->setSortedShader(1, &mirror);
    P->setSortedShader(5, &opaque);
    trRefEntity_t *e = &TR.refdef.entities[0];
    memset(e, 0, sizeof(*e));
    e->e.reType = RT_PORTALSURFACE;
    VectorCopy(entityOrigin, e->e.origin);
    VectorCopy(cameraOrigin, e->e.oldorigin);
    VectorSet(e->e.axis[0], 1, 0, 0);
    VectorSet(e->e.axis[1], 0, 1, 0);
    VectorSet(e->e.axis[2], 0, 0, 1);
  }
  void Render(const vec3_t origin) {
    TR.world = &w.world;
    P->beginScene();
    TR.refdef.numEntities = 1;
    TR.frameCount++;
    const vec3_t angles = {0, 0, 0};
    viewParms_t v = View(origin, angles);
    P->renderView(&v);
  }
};

TEST_F(RendererMirrors, AMirrorRendersTheReflectedViewFirst) {
  const vec3_t at = {400, 0, 100};
  BuildRoom(at, at);
  const vec3_t viewer = {100, 0, 100};
  Render(viewer);
  ASSERT_EQ(P->countDrawViews(), 2);
  const viewParms_t &nested = P->drawView(0)->viewParms;
  const viewParms_t &main = P->drawView(1)->viewParms;
  EXPECT_TRUE(nested.isMirror);
  EXPECT_TRUE(nested.isPortal);
  EXPECT_FALSE(main.isPortal);
  const float expectedOrigin[3] = {700, 0, 100}, expectedForward[3] = {-1, 0, 0}, expectedLeft[3] = {0, 1, 0};
  for (int j = 0; j < 3; j++) {
    EXPECT_NEAR(nested.orientation.origin[j], expectedOrigin[j], 1e-3);
    EXPECT_NEAR(nested.orientation.axis[0][j], expectedForward[j], 1e-5);
    EXPECT_NEAR(nested.orientation.axis[1][j], expectedLeft[j], 1e-5);
    EXPECT_NEAR(nested.pvsOrigin[j], at[j], 1e-5);
  }
  EXPECT_NEAR(nested.portalPlane.normal[0], -1, 1e-5);
  EXPECT_NEAR(nested.portalPlane.dist, -400, 1e-3);
  EXPECT_EQ(nested.viewCount, 1);
  EXPECT_EQ(main.viewCount, 0);
  // the main view keeps its own parameters after the nested one
  EXPECT_NEAR(main.orientation.origin[0], 100, 1e-5);
}

TEST_F(RendererMirrors, PortalOnlyQueuesJustTheMirrorView) {
  Fake_CvarUserSet("r_portalOnly", "1");
  const vec3_t at = {400, 0, 100};
  BuildRoom(at, at);
  const vec3_t viewer = {100, 0, 100};
  Render(viewer);
  ASSERT_EQ(P->countDrawViews(), 1);
  EXPECT_TRUE(P->drawView(0)->viewParms.isMirror);
}

TEST_F(RendererMirrors, NoPortalEntityNearThePlaneMeansNoNestedView) {
  const vec3_t away = {400 - 64.5f, 0, 100};
  BuildRoom(away, away);
  const vec3_t viewer = {100, 0, 100};
  Render(viewer);
  EXPECT_EQ(P->countDrawViews(), 1);
  EXPECT_EQ(DrawnSurfaces(w).count(1), 1u);  // the wall itself is drawn

  Fake_CvarUserSet("r_noportals", "1");
  const vec3_t at = {400, 0, 100};
  BuildRoom(at, at);
  P->resetCommands();
  Render(viewer);
  EXPECT_EQ(P->countDrawViews(), 1);
}

TEST_F(RendererMirrors, APortalLooksFromItsCameraAndNeverNests) {
  Fake_CvarUserSet("developer", "1");
  mirror.cullType = CT_TWO_SIDED;  // the portal view sees the wall again
  mirror.portalRange = 1000;
  const vec3_t at = {400, 0, 100}, cameraAt = {50, 0, 100};
  BuildRoom(at, cameraAt);
  const vec3_t viewer = {100, 0, 100};
  testing::internal::CaptureStdout();
  Render(viewer);
  const std::string out = Captured();
  ASSERT_EQ(P->countDrawViews(), 2);
  const viewParms_t nested = P->drawView(0)->viewParms;
  EXPECT_TRUE(nested.isPortal);
  EXPECT_FALSE(nested.isMirror);
  // 300 units in front of the portal means 300 units in front of its camera,
  // whose forward axis is the entity's, turned round
  const float expectedOrigin[3] = {-250, 0, 100}, expectedForward[3] = {1, 0, 0};
  for (int j = 0; j < 3; j++) {
    EXPECT_NEAR(nested.pvsOrigin[j], cameraAt[j], 1e-5);
    EXPECT_NEAR(nested.orientation.origin[j], expectedOrigin[j], 1e-3);
    EXPECT_NEAR(nested.orientation.axis[0][j], expectedForward[j], 1e-5);
  }
  EXPECT_NE(out.find("WARNING: recursive mirror/portal found\n"), std::string::npos);

  // a rotating portal turns its camera about the forward axis: skinNum degrees
  TR.refdef.entities[0].e.skinNum = 90;
  P->resetCommands();
  TR.world = &w.world;
  P->beginScene();
  TR.refdef.numEntities = 1;
  const vec3_t angles = {0, 0, 0};
  viewParms_t v = View(viewer, angles);
  P->renderView(&v);
  ASSERT_EQ(P->countDrawViews(), 2);
  const viewParms_t &turned = P->drawView(0)->viewParms;
  for (int j = 0; j < 3; j++) EXPECT_NEAR(turned.orientation.axis[0][j], expectedForward[j], 1e-5);
  EXPECT_NEAR(DotProduct(turned.orientation.axis[1], nested.orientation.axis[1]), 0, 1e-5);

  // beyond the material's range the portal is off screen
  mirror.portalRange = 100;
  P->resetCommands();
  Render(viewer);
  EXPECT_EQ(P->countDrawViews(), 1);
}

TEST_F(RendererMirrors, APortalSurfaceWithBadSortIsADropError) {
  const vec3_t at = {400, 0, 100};
  BuildRoom(at, at);
  mirror.sort = SS_BAD;
  const vec3_t viewer = {100, 0, 100};
  testing::internal::CaptureStdout();
  if (setjmp(fakeDropJump) == 0) {
    Render(viewer);
    Captured();
    FAIL() << "no drop error";
  }
  EXPECT_NE(Captured().find("DROP: Shader 'mirror'with sort == SS_BAD"), std::string::npos);
}

// ---- the PVS and the tree walk

class RendererPvs : public RendererViews {
 protected:
  StripWorld w;
  void SetUp() override {
    RendererViews::SetUp();
    // two rooms: A (cluster 0, area 0) x 0..512 and B (cluster 1, area 1)
    // x 512..1024; A sees B, B does not see A
    w.Build(2, 512, 256, &opaque);
    w.SetVisible(1, 0, false);
    P->setSortedShader(5, &opaque);
  }
  const vec3_t inA = {256, 0, 128}, inB = {768, 0, 128};
};

TEST_F(RendererPvs, TheOtherRoomIsCulledByTheVisibilityRows) {
  RenderWorld(w, inB, 180);  // from B looking at A
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{1}));
  RenderWorld(w, inA, 0);  // from A looking at B
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
}

// r_novis applies when a cluster is marked: a cluster still in the cache
// keeps its marks until it is marked again.
TEST_F(RendererPvs, NoVisDrawsEverythingFromTheNextMarking) {
  Fake_CvarUserSet("r_novis", "1");
  RenderWorld(w, inB, 180);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
  Fake_CvarUserSet("r_novis", "0");
  RenderWorld(w, inB, 180);  // cached: still everything
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
  TR.refdef.areamaskModified = brtrue;  // the cluster's slot is emptied and marked again
  RenderWorld(w, inB, 180);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{1}));
}

TEST_F(RendererPvs, AreaMaskHidesTheMaskedRoom) {
  TR.refdef.areamask[0] = 0x2;  // area 1 is closed
  TR.refdef.areamaskModified = brtrue;
  RenderWorld(w, inA, 0);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0}));
}

TEST_F(RendererPvs, LockedPvsKeepsTheSetWhereItWasLocked) {
  RenderWorld(w, inB, 180);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{1}));
  Fake_CvarUserSet("r_lockpvs", "1");
  RenderWorld(w, inA, 0);  // A's own row would draw both rooms
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{1}));
  Fake_CvarUserSet("r_lockpvs", "0");
  RenderWorld(w, inA, 0);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
}

TEST_F(RendererPvs, PointToPointVisibilityIncludingLeavesOutsideTheMap) {
  const struct {
    const float *a, *b;
    brboolean visible;
  } cases[] = {{inA, inB, brtrue}, {inB, inA, brfalse}, {inA, inA, brtrue}, {inB, inB, brtrue}};
  TR.world = &w.world;
  for (const auto &c : cases) EXPECT_EQ(P->inPVS(c.a, c.b), c.visible);
  w.Leaf(0)->cluster = -1;  // a leaf outside the map
  EXPECT_TRUE(P->inPVS(inB, inA));
  EXPECT_TRUE(P->inPVS(inA, inB));
  w.Leaf(0)->cluster = 7;  // past the rows: counts as visible, read nowhere
  EXPECT_TRUE(P->inPVS(inB, inA));

  TR.world = nullptr;
  testing::internal::CaptureStdout();
  if (setjmp(fakeDropJump) == 0) {
    P->inPVS(inA, inB);
    Captured();
    FAIL() << "no drop error";
  }
  EXPECT_NE(Captured().find("DROP: R_PointInLeaf: bad model"), std::string::npos);
}

TEST_F(RendererPvs, AreasOutsideTheMaskAreNeverMasked) {
  memset(TR.refdef.areamask, 0xFF, sizeof(TR.refdef.areamask));
  TR.refdef.areamaskModified = brtrue;
  w.Leaf(0)->area = -1;
  w.Leaf(1)->area = 300;
  RenderWorld(w, inA, 0);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
}

TEST_F(RendererViews, SixClustersInTurnReuseTheFirstSlot) {
  StripWorld w;
  w.Build(6, 256, 256, &opaque);
  P->setSortedShader(5, &opaque);
  auto at = [&](int k) {
    static vec3_t p;
    VectorSet(p, k * 256 + 128, 0, 128);
    return p;
  };
  int generations[MAX_VIS_CLUSTERS];
  for (int k = 0; k < 5; k++) RenderWorld(w, at(k), 0);
  const int slotOfFirst = (TR.visIndex + 1) % MAX_VIS_CLUSTERS;
  EXPECT_EQ(TR.visClusters[slotOfFirst], 0);
  memcpy(generations, TR.visCounts, sizeof(generations));
  const vec3_t sameCluster = {4 * 256 + 30, 10, 100};
  RenderWorld(w, sameCluster, 90);  // moving inside a cluster re-marks nothing
  EXPECT_EQ(memcmp(generations, TR.visCounts, sizeof(generations)), 0);

  RenderWorld(w, at(5), 0);  // the sixth takes the first cluster's slot
  EXPECT_EQ(TR.visIndex, slotOfFirst);
  for (int i = 0; i < MAX_VIS_CLUSTERS; i++) EXPECT_NE(TR.visClusters[i], 0);
  memcpy(generations, TR.visCounts, sizeof(generations));
  RenderWorld(w, at(0), 0);  // back to the first: marked again
  EXPECT_EQ(TR.visClusters[TR.visIndex], 0);
  EXPECT_EQ(TR.visCounts[TR.visIndex], generations[TR.visIndex] + 1);
}

TEST_F(RendererViews, ShowClusterPrintsUpdatesAndFinds) {
  StripWorld w;
  w.Build(2, 512, 256, &opaque);
  Fake_CvarUserSet("r_showcluster", "1");
  const vec3_t inA = {256, 0, 128}, inB = {768, 0, 128};
  testing::internal::CaptureStdout();
  RenderWorld(w, inA, 0);
  RenderWorld(w, inB, 0);
  RenderWorld(w, inA, 0);
  const std::string out = Captured();
  EXPECT_NE(out.find("update cluster:0  area:0  index:1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("update cluster:1  area:1  index:2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("found cluster:0  area:0  index:1\n"), std::string::npos) << out;
}

TEST_F(RendererViews, ViewerOutsideTheMapMarksEveryNodeButSolidOnes) {
  StripWorld w;
  w.Build(4, 256, 256, &opaque);
  w.Leaf(0)->cluster = -1;
  w.Leaf(3)->contents = NODE_CONTENTS_SOLID;
  const vec3_t outside = {128, 0, 128};
  RenderWorld(w, outside, 0);
  for (int i = 0; i < w.world.numnodes; i++) {
    const bool marked = w.nodes[i].visCounts[TR.visIndex] == TR.visCounts[TR.visIndex];
    EXPECT_EQ(marked, &w.nodes[i] != w.Leaf(3)) << i;
  }
}

TEST_F(RendererViews, FrontSidedFacesCullEightUnitsBehindTheirPlane) {
  StripWorld w;
  w.Build(2, 512, 256, &opaque);  // floors at z = 0 facing up
  const struct {
    float z;
    size_t drawn;
  } cases[] = {{-8.0f, 2}, {-8.01f, 0}, {50, 2}};
  for (const auto &c : cases) {
    const vec3_t viewer = {10, 0, c.z};
    RenderWorld(w, viewer, 0);
    EXPECT_EQ(DrawnSurfaces(w).size(), c.drawn) << c.z;
  }
  opaque.cullType = CT_TWO_SIDED;
  const vec3_t below = {10, 0, -100};
  RenderWorld(w, below, 0);
  EXPECT_EQ(DrawnSurfaces(w).size(), 2u);
}

TEST_F(RendererViews, SkyBoxViewsCollectTheirLeavesOnce) {
  StripWorld w;
  w.Build(3, 256, 256, &opaque);
  w.SetVisible(0, 2, false);
  const vec3_t first = {128, 0, 128}, elsewhere = {640, 0, 128};
  RenderWorld(w, first, 0, RDF_SKYBOXPORTAL);
  EXPECT_EQ(w.world.numSkyNodes, 2);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
  const int slot = TR.visIndex, generation = TR.visCounts[slot];
  RenderWorld(w, elsewhere, 180, RDF_SKYBOXPORTAL);  // only the collected leaves, no marking
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
  EXPECT_EQ(TR.visIndex, slot);
  EXPECT_EQ(TR.visCounts[slot], generation);
}

TEST_F(RendererViews, BrushModelsUseMergedMeshesOrTheirOwnSurfaces) {
  StripWorld w;
  w.Build(1, 512, 256, &opaque);
  const vec3_t a = {100, -10, 10}, b = {100, 10, 10}, c = {100, 10, 30}, d = {100, -10, 30}, n = {-1, 0, 0};
  w.AddFace(0, a, b, c, d, n, &opaque);
  w.Leaf(0)->numMarkSurfaces = 1;  // the model's face is not part of a leaf
  srfVBOMesh_t mesh;
  memset(&mesh, 0, sizeof(mesh));
  mesh.surfaceType = SF_VBO_MESH;
  mesh.shader = &opaque;
  srfVBOMesh_t *meshes[1] = {&mesh};
  bspModel_t bmodel;
  memset(&bmodel, 0, sizeof(bmodel));
  VectorSet(bmodel.bounds[0], 90, -20, 0);
  VectorSet(bmodel.bounds[1], 110, 20, 40);
  bmodel.numSurfaces = 1;
  bmodel.firstSurface = &w.surfaces[1];
  bmodel.numVBOSurfaces = 1;
  bmodel.vboSurfaces = meshes;
  model_t model;
  memset(&model, 0, sizeof(model));
  model.type = MOD_BSP;
  model.bsp = &bmodel;
  P->setModel(3, &model);

  trRefEntity_t *e = &TR.refdef.entities[0];
  memset(e, 0, sizeof(*e));
  e->e.reType = RT_MODEL;
  e->e.hModel = 3;
  AxisClear(e->e.axis);
  auto render = [&](float yaw) {
    TR.world = &w.world;
    P->beginScene();
    TR.refdef.numEntities = 1;
    TR.frameCount++;
    const vec3_t origin = {10, 0, 20}, angles = {0, yaw, 0};
    viewParms_t v = View(origin, angles);
    P->renderView(&v);
  };
  auto count = [&](const surfaceType_t *s) {
    int k = 0;
    for (int i = 0; i < TR.refdef.numDrawSurfs; i++) k += TR.refdef.drawSurfs[i].surface == s;
    return k;
  };
  render(0);
  EXPECT_EQ(count(&mesh.surfaceType), 1);
  EXPECT_EQ(count(w.surfaces[1].data), 0);
  Fake_CvarUserSet("r_vboModels", "0");
  render(0);
  EXPECT_EQ(count(&mesh.surfaceType), 0);
  EXPECT_EQ(count(w.surfaces[1].data), 1);
  render(180);  // behind the viewer: the box is culled
  EXPECT_EQ(count(w.surfaces[1].data), 0);
  EXPECT_EQ(e->cull, CULL_OUT);
}

// ---- tangent space

TEST_F(RendererViews, TangentsFollowTheTextureAxes) {
  // a triangle in the z = 5 plane whose s runs along y and t along -x
  srfVert_t v[3];
  memset(v, 0, sizeof(v));
  const float xyz[3][3] = {{0, 0, 5}, {0, 2, 5}, {-3, 0, 5}}, st[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; i++) {
    VectorCopy(xyz[i], v[i].xyz);
    v[i].st[0] = st[i][0], v[i].st[1] = st[i][1];
  }
  srfVert_t *dv[3] = {&v[0], &v[1], &v[2]};
  ASSERT_TRUE(P->calcTangentVectors(dv));
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(v[i].tangent[1], 1, 1e-5) << i;
    EXPECT_NEAR(v[i].binormal[0], -1, 1e-5) << i;
  }
  vec3_t tangent = {0, 0, 0}, binormal = {0, 0, 0}, normal;
  P->calcTangentSpace(tangent, binormal, normal, v[0].xyz, v[1].xyz, v[2].xyz, v[0].st, v[1].st, v[2].st);
  const float expectTangent[3] = {0, 1, 0}, expectBinormal[3] = {-1, 0, 0}, expectNormal[3] = {0, 0, -1};
  for (int j = 0; j < 3; j++) {
    EXPECT_NEAR(tangent[j], expectTangent[j], 1e-5);
    EXPECT_NEAR(binormal[j], expectBinormal[j], 1e-5);
    EXPECT_NEAR(normal[j], expectNormal[j], 1e-5);
  }

  // no texture area: nothing is written
  for (int i = 0; i < 3; i++) v[i].st[0] = v[i].st[1] = 0.5f, VectorSet(v[i].tangent, 7, 7, 7);
  EXPECT_FALSE(P->calcTangentVectors(dv));
  EXPECT_EQ(v[0].tangent[0], 7);
  P->calcTBN2(tangent, binormal, normal, v[0].xyz, v[1].xyz, v[2].xyz, v[0].st, v[1].st, v[2].st);
  EXPECT_EQ(tangent[0], 1);
  EXPECT_EQ(binormal[1], 1);
  EXPECT_EQ(normal[2], 1);
}

TEST_F(RendererViews, TriangleNeighboursAndPlanes) {
  // 0-1-2 and 2-1-3 share the edge 1-2; 1-2-4 shares it as well in the second case
  srfTriangle_t t[3];
  memset(t, 0, sizeof(t));
  const int idx[3][3] = {{0, 1, 2}, {2, 1, 3}, {1, 2, 4}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) t[i].indexes[j] = idx[i][j];
  P->calcSurfaceTriangleNeighbors(2, t);
  EXPECT_EQ(t[0].neighbors[1], 1);
  EXPECT_EQ(t[1].neighbors[0], 0);
  EXPECT_EQ(t[0].neighbors[0], -1);
  EXPECT_EQ(t[1].neighbors[2], -1);
  P->calcSurfaceTriangleNeighbors(3, t);
  EXPECT_EQ(t[0].neighbors[1], -1);
  EXPECT_EQ(t[1].neighbors[0], -1);
  EXPECT_EQ(t[2].neighbors[0], -1);

  srfVert_t v[3];
  memset(v, 0, sizeof(v));
  VectorSet(v[0].xyz, 0, 0, 2);
  VectorSet(v[1].xyz, 1, 0, 2);
  VectorSet(v[2].xyz, 0, 1, 2);
  srfTriangle_t one;
  memset(&one, 0, sizeof(one));
  one.indexes[1] = 1, one.indexes[2] = 2;
  P->calcSurfaceTrianglePlanes(1, &one, v);
  EXPECT_FLOAT_EQ(one.plane[2], -1);  // (v2 - v0) x (v1 - v0), not normalised
  EXPECT_FLOAT_EQ(one.plane[3], -2);

  srfVert_t a, b;
  memset(&a, 0, sizeof(a));
  memset(&b, 0, sizeof(b));
  VectorSet(a.xyz, 1.95f, 0, 0);
  VectorSet(b.xyz, 2.05f, 0, 0);
  EXPECT_TRUE(P->compareVert(&a, &b, brfalse));
  b.st[0] = 0.5f;
  EXPECT_FALSE(P->compareVert(&a, &b, brtrue));
  VectorSet(b.xyz, 2.95f, 0, 0);
  EXPECT_FALSE(P->compareVert(&a, &b, brfalse));
}

// ---- light walks

TEST_F(RendererPvs, WorldLightWalkAddsVisibleSurfacesAndShadowOnlyOnes) {
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  VectorSet(light.worldBounds[0], -100, -300, -10);
  VectorSet(light.worldBounds[1], 1100, 300, 300);
  Fake_CvarUserSet("r_novis", "1");  // both rooms marked, one of them not drawn
  RenderWorld(w, inB, 0);            // surface 1 drawn, surface 0 behind
  ASSERT_EQ(DrawnSurfaces(w), (std::multiset<int>{1}));

  const struct {
    const char *shadows;
    brboolean noShadows;
    std::map<int, int> expected;  // surface -> interaction type
  } cases[] = {{"1", brfalse, {{1, IA_DEFAULT}}},
               {"2", brfalse, {{0, IA_SHADOWONLY}, {1, IA_DEFAULT}}},
               {"2", brtrue, {{1, IA_DEFAULT}}}};
  for (const auto &c : cases) {
    Fake_CvarUserSet("cg_shadows", c.shadows);
    light.l.noShadows = c.noShadows;
    TR.refdef.numInteractions = 0;
    P->addWorldInteractions(&light);
    std::map<int, int> got;
    for (int i = 0; i < TR.refdef.numInteractions; i++)
      for (size_t j = 0; j < w.surfaces.size(); j++)
        if (TR.refdef.interactions[i].surface == w.surfaces[j].data) got[(int)j] = TR.refdef.interactions[i].type;
    EXPECT_EQ(got, c.expected) << c.shadows << c.noShadows;
    EXPECT_EQ((size_t)TR.refdef.numInteractions, c.expected.size());
  }
  // a light that reaches neither room adds nothing
  Fake_CvarUserSet("cg_shadows", "2");
  light.l.noShadows = brfalse;
  VectorSet(light.worldBounds[0], 5000, 5000, 5000);
  VectorSet(light.worldBounds[1], 5100, 5100, 5100);
  TR.refdef.numInteractions = 0;
  P->addWorldInteractions(&light);
  EXPECT_EQ(TR.refdef.numInteractions, 0);
}

TEST_F(RendererPvs, PrecachedInteractionsReplayMeshesThenUnmergedCaches) {
  Fake_CvarUserSet("r_novis", "1");
  RenderWorld(w, inB, 0);  // surface 1 drawn, 0 not
  srfVBOMesh_t lightMesh, shadowMesh;
  memset(&lightMesh, 0, sizeof(lightMesh));
  memset(&shadowMesh, 0, sizeof(shadowMesh));
  lightMesh.surfaceType = shadowMesh.surfaceType = SF_VBO_MESH;
  interactionVBO_t vbos[2];
  memset(vbos, 0, sizeof(vbos));
  vbos[0].vboShadowMesh = &shadowMesh, vbos[0].cubeSideBits = 4, vbos[0].next = &vbos[1];
  vbos[1].vboLightMesh = &lightMesh;
  interactionCache_t caches[3];
  memset(caches, 0, sizeof(caches));
  caches[0].surface = &w.surfaces[1], caches[0].cubeSideBits = 9, caches[0].next = &caches[1];
  caches[1].surface = &w.surfaces[0], caches[1].mergedIntoVBO = brtrue, caches[1].next = &caches[2];
  caches[2].surface = &w.surfaces[0], caches[2].redundant = brtrue;
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  light.isStatic = brtrue;
  light.firstInteractionCache = &caches[0];
  light.firstInteractionVBO = &vbos[0];

  struct Got {
    const surfaceType_t *surface;
    int type, bits;
    bool operator==(const Got &o) const { return surface == o.surface && type == o.type && bits == o.bits; }
  };
  auto run = [&]() {
    TR.refdef.numInteractions = 0;
    P->addPrecachedWorldInteractions(&light);
    std::vector<Got> got;
    for (int i = 0; i < TR.refdef.numInteractions; i++) {
      const interaction_t &ia = TR.refdef.interactions[i];
      got.push_back({ia.surface, ia.type, ia.cubeSideBits});
    }
    return got;
  };
  Fake_CvarUserSet("cg_shadows", "2");
  const std::vector<Got> merged = {{&lightMesh.surfaceType, IA_LIGHTONLY, 63},
                                   {&shadowMesh.surfaceType, IA_SHADOWONLY, 4},
                                   {w.surfaces[1].data, IA_DEFAULT, 9}};
  EXPECT_TRUE(run() == merged);
  Fake_CvarUserSet("r_vboShadows", "0");
  Fake_CvarUserSet("r_vboLighting", "0");
  const std::vector<Got> single = {{w.surfaces[1].data, IA_DEFAULT, 9}, {w.surfaces[0].data, IA_SHADOWONLY, 0}};
  EXPECT_TRUE(run() == single);
  Fake_CvarUserSet("cg_shadows", "1");
  EXPECT_EQ(run().size(), 1u);
}

// ---- occlusion culling against a fake query layer

struct FakeQueries {
  static FakeQueries *self;
  StripWorld *world = nullptr;
  std::vector<std::vector<int>> queries;  // the nodes drawn inside each query, in issue order
  std::vector<int> current;
  uint32_t currentObject = 0;
  std::map<uint32_t, std::vector<int>> drawnUnder;  // the nodes of each object's last query
  int pendingPolls = 0;  // polls answered "not yet" before every result

  static uint32_t Object(int node, int slot) { return (uint32_t)(1000 + node * MAX_NODE_VIEWS + slot); }
  void Assign(StripWorld &w) {
    world = &w;
    for (int i = 0; i < w.world.numnodes; i++)
      for (int s = 0; s < MAX_NODE_VIEWS; s++) w.nodes[i].occlusionQueryObjects[s] = Object(i, s);
  }
  std::map<int, int> nodeSamples;  // samples a node's box passes (default 100)
  void SetSamples(bspNode_t *node, int n) { nodeSamples[(int)(node - world->nodes.data())] = n; }
  std::vector<int> Owners() const {
    std::vector<int> out;
    for (const auto &q : queries) out.push_back(q.front());
    return out;
  }

  static void Setup(void) {}
  static void Finish(void) {}
  static brboolean IsQuery(uint32_t o) { return (brboolean)(o >= 1000); }
  static void Begin(uint32_t o) {
    self->current.clear();
    self->currentObject = o;
  }
  static void DrawBox(bspNode_t *node, const float *) {
    self->current.push_back((int)(node - self->world->nodes.data()));
  }
  static void End(void) {
    self->queries.push_back(self->current);
    self->drawnUnder[self->currentObject] = self->current;
  }
  static brboolean Available(uint32_t) {
    static int polls;
    if (polls++ < self->pendingPolls) return brfalse;
    polls = 0;
    return brtrue;
  }
  // a query counts the samples of every box drawn under it
  static int Result(uint32_t o) {
    int sum = 0;
    for (int node : self->drawnUnder[o]) {
      auto it = self->nodeSamples.find(node);
      sum += it == self->nodeSamples.end() ? 100 : it->second;
    }
    return sum;
  }
};
FakeQueries *FakeQueries::self;
const occlusionQueryLayer_t fakeLayer = {FakeQueries::Setup, FakeQueries::Finish, FakeQueries::IsQuery,
                                         FakeQueries::Begin, FakeQueries::DrawBox, FakeQueries::End,
                                         FakeQueries::Available, FakeQueries::Result};

class RendererOcclusion : public RendererViews {
 protected:
  StripWorld w;
  FakeQueries fq;
  void SetUp() override {
    RendererViews::SetUp();
    FakeQueries::self = &fq;
    P->setOcclusionQueryLayer(&fakeLayer);
    P->glConfig2->occlusionQueryBits = 64;
    P->glConfig->driverType = GLDRV_ICD;
    Fake_CvarUserSet("r_dynamicBspOcclusionCulling", "1");
    // four rooms along +x; the viewer stands in the first looking down the strip
    w.Build(4, 256, 256, &opaque);
    fq.Assign(w);
  }
  int Index(bspNode_t *n) { return (int)(n - w.nodes.data()); }
  void Frame() {
    fq.queries.clear();
    const vec3_t viewer = {128, 0, 128};
    RenderWorld(w, viewer, 0);
  }
};

TEST_F(RendererOcclusion, RunsOnlyWithQueriesOutsideTheMesaClassAndWhenAskedFor) {
  EXPECT_TRUE(P->occlusionCullingUsable());
  P->glConfig->driverType = GLDRV_MESA;
  EXPECT_FALSE(P->occlusionCullingUsable());
  P->glConfig->driverType = GLDRV_ICD;
  P->glConfig2->occlusionQueryBits = 0;
  EXPECT_FALSE(P->occlusionCullingUsable());
  P->glConfig2->occlusionQueryBits = 64;
  Fake_CvarUserSet("r_dynamicBspOcclusionCulling", "0");
  EXPECT_FALSE(P->occlusionCullingUsable());
}

// First frame: the nodes around the viewer are traversed unqueried; the
// others are batched; an invisible batch hides all its nodes.
TEST_F(RendererOcclusion, FirstFrameQueriesFromTheRootDown) {
  Fake_CvarUserSet("r_chcMaxPrevInvisNodesBatchSize", "1");
  fq.SetSamples(w.Leaf(2), 0);
  fq.SetSamples(w.Leaf(3), 0);
  fq.pendingPolls = 3;
  Frame();
  // the root and the first leaf straddle the near plane: never queried
  std::set<int> queried;
  for (const auto &q : fq.queries) queried.insert(q.begin(), q.end());
  EXPECT_EQ(queried.count(Index(w.Root())), 0u);
  EXPECT_EQ(queried.count(Index(w.Leaf(0))), 0u);
  EXPECT_EQ(queried.count(Index(w.Leaf(1))), 1u);
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1}));
  EXPECT_TRUE(w.Leaf(1)->visible[0]);
  EXPECT_FALSE(w.Leaf(3)->visible[0]);
}

// A batch whose answer is "visible" is asked again node by node.
TEST_F(RendererOcclusion, AVisibleBatchIsQueriedAgainNodeByNode) {
  Fake_CvarUserSet("r_chcMaxPrevInvisNodesBatchSize", "50");
  fq.SetSamples(w.Leaf(3), 0);
  Frame();
  bool sawBatch = false;
  for (const auto &q : fq.queries) sawBatch |= q.size() > 1;
  EXPECT_TRUE(sawBatch);
  // every node of a batch got a query of its own afterwards
  for (size_t i = 0; i < fq.queries.size(); i++) {
    if (fq.queries[i].size() < 2) continue;
    for (int node : fq.queries[i]) {
      bool alone = false;
      for (size_t j = i + 1; j < fq.queries.size(); j++) alone |= fq.queries[j] == std::vector<int>{node};
      EXPECT_TRUE(alone) << node;
    }
  }
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1, 2}));
}

// Coherence: what was visible last frame is drawn without waiting for a query.
TEST_F(RendererOcclusion, VisibleNodesStayDrawnWithoutNewQueries) {
  Frame();
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1, 2, 3}));
  Frame();
  EXPECT_TRUE(fq.queries.empty()) << fq.queries.size();
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1, 2, 3}));
  // a node outside the PVS is neither queried nor drawn
  w.SetVisible(0, 3, false);
  TR.refdef.areamaskModified = brtrue;
  Frame();
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1, 2}));
}

TEST_F(RendererOcclusion, IgnoringLeavesQueriesOnlyInnerNodes) {
  Fake_CvarUserSet("r_chcIgnoreLeaves", "1");
  Frame();
  for (const auto &q : fq.queries)
    for (int node : q) EXPECT_EQ(w.nodes[node].contents, NODE_CONTENTS_INNER) << node;
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1, 2, 3}));
}

// The simpler mode walks below a node only once it was visible in an
// earlier frame (or its query came back): it needs a few frames to fill in.
TEST_F(RendererOcclusion, TheSimplerModeFillsInOverFrames) {
  Fake_CvarUserSet("r_dynamicBspOcclusionCulling", "2");
  Frame();
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{}));
  Frame();
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{2, 3}));
  Frame();
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1, 2, 3}));
  fq.SetSamples(w.Leaf(3), 0);
  Frame();
  Frame();
  EXPECT_EQ(DrawnSurfaces(w), (std::multiset<int>{0, 1, 2}));
}

}  // namespace

