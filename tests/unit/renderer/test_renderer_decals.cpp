// The renderer's decals and mark fragments on hand-built records, through
// the probe build of the library: refused point counts, the projector's
// volume and texture rows, the per-frame projector ring, clipping onto the
// floor of a strip world, fading and expiry, slot reuse, surfaces that
// take no marks, and the mark fragment limits (fragments, points, the
// triangle-soup setting). No window and no GL.
#include "scene_fixture.h"

#include <algorithm>

namespace scene_test {
namespace {

class RendererDecals : public SceneTest {
 protected:
  StripWorld w;
  bspModel_t models[2];
  std::vector<decal_t> worldDecals, subDecals;
  const vec3_t floorPoint = {256, 0, 0};  // middle of room A's floor

  void SetUp() override {
    SceneTest::SetUp();
    w.Build(2, 512, 256, &opaque);
    memset(models, 0, sizeof(models));
    worldDecals.assign(MAX_WORLD_DECALS, decal_t());
    subDecals.assign(MAX_MODEL_DECALS, decal_t());
    memset(worldDecals.data(), 0, worldDecals.size() * sizeof(decal_t));
    memset(subDecals.data(), 0, subDecals.size() * sizeof(decal_t));
    models[0].decals = worldDecals.data();
    models[1].decals = subDecals.data();
    w.world.models = models;
    w.world.numModels = 2;
    TR.world = &w.world;
    *S->numDecalProjectors = 0;
    *S->numDecals = 0;
    // a view over room A looking down, so that projectors are not culled
    const vec3_t eye = {256, 0, 200}, down = {90, 0, 0};
    Enter(View(eye, down));
  }

  decalProjector_t *Projector(int i) { return &S->frame()->decalProjectors[i]; }

  void Omni(const vec3_t at, float r, int lifeTime = 1000, int fadeTime = 0) {
    vec3_t points[1];
    VectorCopy(at, points[0]);
    vec4_t projection = {0, 0, 0, r}, color = {1, 0.5f, 0.25f, 1};
    S->projectDecal(0, 1, points, projection, color, lifeTime, fadeTime);
  }

  // Clips projector 0 onto surface k of the world, as the world walk does.
  void Clip(int k) { S->projectDecalOntoSurface(Projector(0), &w.surfaces[k], &models[0]); }

  int UsedSlots() const {
    int n = 0;
    for (const decal_t &d : worldDecals) n += d.shader != nullptr;
    return n;
  }

  // Draws the world model's decals in a new view at time.
  void Draw(int time) {
    TR.refdef.time = time;
    TR.viewCountNoReset++;
    for (bspSurface_t &s : w.surfaces) s.viewCount = TR.viewCountNoReset;
    TR.currentEntity = &TR.worldEntity;
    TR.refdef.numDrawSurfs = 0;
    S->addDecalSurfaces(&models[0]);
  }
};

TEST_F(RendererDecals, PointCountsOtherThanOneThreeOrFourAreRefusedWithAWarning) {
  vec3_t points[8] = {{0, 0, 0}};
  vec4_t projection = {0, 0, -1, 16}, color = {1, 1, 1, 1};
  for (int n : {0, 2, 5, -1, 1000000}) {
    testing::internal::CaptureStdout();
    S->projectDecal(0, n, points, projection, color, 1000, 0);
    const std::string out = Captured();
    EXPECT_NE(out.find("WARNING: Invalid number of decal points (" + std::to_string(n) + ")"), std::string::npos)
        << n;
  }
  EXPECT_EQ(*S->numDecalProjectors, 0);
  // silent refusals: no life, no depth
  Omni(floorPoint, 16, 0);
  Omni(floorPoint, 0);
  Omni(floorPoint, -5);
  EXPECT_EQ(*S->numDecalProjectors, 0);
  Omni(floorPoint, 16);
  EXPECT_EQ(*S->numDecalProjectors, 1);
}

TEST_F(RendererDecals, AnOmnidirectionalProjectorIsACubeWithThreeTextureAxes) {
  TR.refdef.time = 10000;
  const vec3_t p = {100, 50, 20};
  Omni(p, 8, 1000, 300);
  const decalProjector_t *dp = Projector(0);
  ASSERT_TRUE(dp->shader);
  EXPECT_TRUE(dp->omnidirectional);
  EXPECT_EQ(dp->numPlanes, 6);
  EXPECT_EQ(dp->fadeStartTime, 10700);
  EXPECT_EQ(dp->fadeEndTime, 11000);
  EXPECT_EQ(dp->color[0], 255);
  EXPECT_EQ(dp->color[1], 127);
  EXPECT_EQ(dp->color[2], 63);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(dp->mins[i], p[i] - 8, 1e-4);
    EXPECT_NEAR(dp->maxs[i], p[i] + 8, 1e-4);
    EXPECT_NEAR(dp->center[i], p[i], 1e-4);
  }
  EXPECT_NEAR(dp->radius, sqrtf(3) * 8, 1e-3);
  // every plane keeps the cube's centre and drops points just outside each face
  for (int axis = 0; axis < 3; axis++)
    for (int sign = -1; sign <= 1; sign += 2) {
      vec3_t out;
      VectorCopy(p, out);
      out[axis] += sign * 8.5f;
      bool outside = false;
      for (int i = 0; i < dp->numPlanes; i++) {
        EXPECT_LE(DotProduct(p, dp->planes[i]) - dp->planes[i][3], 0) << i;
        if (DotProduct(out, dp->planes[i]) - dp->planes[i][3] > 0) outside = true;
      }
      EXPECT_TRUE(outside) << axis << " " << sign;
    }
  // the rows map the cube's faces onto 0..1
  const struct {
    int axis, row;
    vec3_t at;
    float expected;
  } rows[] = {{0, 0, {0, 42, 0}, 0}, {0, 0, {0, 58, 0}, 1}, {0, 1, {0, 0, 28}, 0}, {1, 0, {108, 0, 0}, 1},
              {2, 0, {92, 0, 0}, 0}, {2, 1, {0, 58, 0}, 1}};
  for (const auto &r : rows) {
    const float *t = dp->texMat[r.axis][r.row];
    EXPECT_NEAR(DotProduct(t, r.at) + t[3], r.expected, 1e-5) << r.axis << r.row;
  }

  // a negative life gives start and end at the current time
  Omni(p, 8, -1, 500);
  EXPECT_EQ(Projector(1)->fadeStartTime, 10000);
  EXPECT_EQ(Projector(1)->fadeEndTime, 10000);
}

TEST_F(RendererDecals, AFrameHoldsThirtyTwoProjectorsAndTheThirtyThirdReplacesTheFirst) {
  for (int i = 0; i < 33; i++) {
    const vec3_t at = {200 + (float)i, 0, 0};
    Omni(at, 4);
  }
  EXPECT_EQ(*S->numDecalProjectors, 33);
  EXPECT_NEAR(Projector(0)->center[0], 232, 1e-4);
  EXPECT_NEAR(Projector(1)->center[0], 201, 1e-4);

  // the view's cull keeps at most 32 and marks the survivors
  TR.refdef.decalProjectors = S->frame()->decalProjectors;
  TR.refdef.numDecalProjectors = 33;
  Projector(5)->center[0] = -100000;  // far outside the view
  S->cullDecalProjectors();
  EXPECT_EQ(TR.refdef.numDecalProjectors, 32);
  EXPECT_EQ((unsigned)TR.refdef.decalBits, ~(1u << 5));
  EXPECT_EQ(Projector(5)->shader, nullptr);
}

TEST_F(RendererDecals, AValidDecalIsClippedOntoTheFloorAndDrawn) {
  Omni(floorPoint, 32);
  ASSERT_EQ(*S->numDecalProjectors, 1);
  Clip(0);
  EXPECT_EQ(UsedSlots(), 2);  // one piece per floor triangle
  for (const decal_t &d : worldDecals) {
    if (!d.shader) continue;
    EXPECT_EQ(d.parent, &w.surfaces[0]);
    ASSERT_GE(d.numVerts, 3);
    ASSERT_LE(d.numVerts, MAX_DECAL_VERTS);
    for (int i = 0; i < d.numVerts; i++) {
      const polyVert_t &v = d.verts[i];
      EXPECT_GE(v.xyz[0], 256 - 32 - 1e-3);
      EXPECT_LE(v.xyz[0], 256 + 32 + 1e-3);
      EXPECT_GE(v.xyz[1], -32 - 1e-3);
      EXPECT_LE(v.xyz[1], 32 + 1e-3);
      // a floor takes the z axis: s from x, t from y, both 0 .. 1
      EXPECT_NEAR(v.st[0], (v.xyz[0] - 224) / 64, 1e-4);
      EXPECT_NEAR(v.st[1], (v.xyz[1] + 32) / 64, 1e-4);
      EXPECT_EQ(v.modulate[0], 255);  // the floor passes through the centre: fade 1
      EXPECT_EQ(v.modulate[3], 255);
    }
  }
  // the other room's floor is beyond the projector: nothing there
  Clip(1);
  EXPECT_EQ(UsedSlots(), 2);

  Draw(0);
  EXPECT_EQ(TR.refdef.numDrawSurfs, 2);
  EXPECT_EQ(TR.refdef.numDecals, 2);
  EXPECT_EQ(*TR.refdef.drawSurfs[0].surface, SF_DECAL);
  // not drawn when the surface under it is not in this view
  TR.refdef.numDrawSurfs = 0;
  TR.viewCountNoReset++;
  S->addDecalSurfaces(&models[0]);
  EXPECT_EQ(TR.refdef.numDrawSurfs, 0);
}

TEST_F(RendererDecals, DecalsFadeFromTheirFadeStartAndAreFreedAtTheirEnd) {
  TR.refdef.time = 10000;
  Omni(floorPoint, 32, 1000, 500);
  Clip(0);
  ASSERT_EQ(UsedSlots(), 2);
  const decal_t *d = &worldDecals[0];
  const struct {
    int time;
    int slots, drawn;
    bool full;
  } steps[] = {{10000, 2, 2, true}, {10500, 2, 2, true}, {10750, 2, 2, false}, {11000, 0, 2, false},
               {11100, 0, 0, false}};
  int last = 255;
  for (const auto &s : steps) {
    Draw(s.time);
    EXPECT_EQ(TR.refdef.numDrawSurfs, s.drawn) << s.time;
    EXPECT_EQ(UsedSlots(), s.slots) << s.time;
    const int alpha = d->verts[0].modulate[3];
    if (s.full) EXPECT_EQ(alpha, 255) << s.time;
    else if (s.time < 11000) EXPECT_LT(alpha, last) << s.time;
    last = alpha;
  }
  // the fade multiplies the stored colour: half way it is half, cut to a byte
  TR.refdef.time = 20000;
  Omni(floorPoint, 32, 1000, 1000);
  memset(worldDecals.data(), 0, worldDecals.size() * sizeof(decal_t));
  S->projectDecalOntoSurface(Projector(1), &w.surfaces[0], &models[0]);
  Draw(20500);
  EXPECT_EQ(worldDecals[0].verts[0].modulate[3], 127);
  EXPECT_EQ(S->frame()->decals[TR.refdef.numDecals - 1].verts[0].modulate[3], 255);  // the copy drawn
}

TEST_F(RendererDecals, TextureAxisFollowsTheSurfaceAndSlotsAreReusedByEndTime) {
  // a wall facing -x at x = 300 in room A
  const vec3_t a = {300, -100, 0}, b = {300, -100, 200}, c = {300, 100, 200}, d = {300, 100, 0};
  const vec3_t normal = {-1, 0, 0};
  bspSurface_t *wall = w.AddFace(0, a, b, c, d, normal, &opaque);
  const vec3_t nearWall = {290, 0, 50};
  Omni(nearWall, 32);
  S->projectDecalOntoSurface(Projector(0), wall, &models[0]);
  ASSERT_GE(UsedSlots(), 1);
  const decal_t &piece = worldDecals[0];
  // axis 0: s from y, t from z
  EXPECT_NEAR(piece.verts[0].st[0], (piece.verts[0].xyz[1] - (0 - 32)) / 64, 1e-4);
  EXPECT_NEAR(piece.verts[0].st[1], (piece.verts[0].xyz[2] - (50 + 32)) / 64, 1e-4);
  // 10 units away from the centre: fade 1 - 10 / radius
  const float fade = 1 - 10 / (sqrtf(3) * 32);
  EXPECT_EQ(piece.verts[0].modulate[3], (int)(255 * fade));

  // all 1024 slots taken: the next piece replaces the one that ends soonest
  for (int i = 0; i < MAX_WORLD_DECALS; i++) {
    worldDecals[i].shader = &opaque;
    worldDecals[i].fadeEndTime = 5000.f + (i == 700 ? -1000 : i);
  }
  Omni(floorPoint, 8, 100000);
  decalProjector_t *dp = Projector(1);
  S->projectDecalOntoSurface(dp, &w.surfaces[0], &models[0]);
  EXPECT_EQ(worldDecals[700].parent, &w.surfaces[0]);
  EXPECT_EQ(worldDecals[700].fadeEndTime, 100000.f);

  // a sub-model has 128 slots; clearing frees every slot of every model
  subDecals[127].shader = &opaque;
  S->clearDecals();
  EXPECT_EQ(UsedSlots(), 0);
  EXPECT_EQ(subDecals[127].shader, nullptr);
}

TEST_F(RendererDecals, SurfacesThatTakeNoMarksAreSkipped) {
  const struct {
    int surfaceFlags, contentFlags;
    int expected;
  } cases[] = {{0, 0, 2}, {SURF_NOIMPACT, 0, 0}, {SURF_NOMARKS, 0, 0}, {0, CONTENTS_FOG, 0}, {0x4, 0x1, 2}};
  for (const auto &c : cases) {
    memset(worldDecals.data(), 0, worldDecals.size() * sizeof(decal_t));
    opaque.surfaceFlags = c.surfaceFlags;
    opaque.contentFlags = c.contentFlags;
    *S->numDecalProjectors = 0;
    Omni(floorPoint, 32);
    Clip(0);
    EXPECT_EQ(UsedSlots(), c.expected) << c.surfaceFlags << " " << c.contentFlags;
  }
  // a spent projector does nothing
  opaque.surfaceFlags = opaque.contentFlags = 0;
  memset(worldDecals.data(), 0, worldDecals.size() * sizeof(decal_t));
  Projector(0)->shader = nullptr;
  Clip(0);
  EXPECT_EQ(UsedSlots(), 0);
}

TEST_F(RendererDecals, ADirectionalDecalFadesTowardsItsFarEnd) {
  // four corners 16 units above the floor, clockwise seen from above,
  // projected straight down over 32 units
  vec3_t points[4] = {{240, -16, 16}, {240, 16, 16}, {272, 16, 16}, {272, -16, 16}};
  vec4_t projection = {0, 0, -1, 32}, color = {1, 1, 1, 1};
  S->projectDecal(0, 4, points, projection, color, 1000, 0);
  ASSERT_EQ(*S->numDecalProjectors, 1);
  // the floor's own winding faces up in this test: clockwise from above
  const vec3_t a = {200, -50, 0}, b = {200, 50, 0}, c = {300, 50, 0}, d = {300, -50, 0}, up = {0, 0, 1};
  bspSurface_t *floor = w.AddFace(0, a, b, c, d, up, &opaque);
  S->projectDecalOntoSurface(Projector(0), floor, &models[0]);
  ASSERT_EQ(UsedSlots(), 2);
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < worldDecals[k].numVerts; i++) {
      const polyVert_t &v = worldDecals[k].verts[i];
      // 16 units into a depth of 32: a = -16, b = -16, fade 2b / (a + b) = 1
      EXPECT_EQ(v.modulate[3], 255);
      EXPECT_GE(v.st[0], -1e-4);
      EXPECT_LE(v.st[0], 1 + 1e-4);
    }
  // the same decal projected from 28 units up reaches the floor 4 units
  // before its far end: fade 2 x 4 / 32
  vec3_t high[4] = {{240, -16, 28}, {240, 16, 28}, {272, 16, 28}, {272, -16, 28}};
  memset(worldDecals.data(), 0, worldDecals.size() * sizeof(decal_t));
  S->projectDecal(0, 4, high, projection, color, 1000, 0);
  S->projectDecalOntoSurface(Projector(1), floor, &models[0]);
  ASSERT_EQ(UsedSlots(), 2);
  EXPECT_EQ(worldDecals[0].verts[0].modulate[3], (int)(255 * 0.25f));
}

// ---- mark fragments

class RendererMarks : public RendererDecals {
 protected:
  vec3_t pointBuffer[64];
  markFragment_t fragments[16];
  // a square of side 2h around (x, y) at height 10, clockwise from above
  int Mark(float x, float y, float h, int maxPoints = 64, int maxFragments = 16) {
    vec3_t points[4] = {{x - h, y - h, 10}, {x - h, y + h, 10}, {x + h, y + h, 10}, {x + h, y - h, 10}};
    const vec3_t projection = {0, 0, -30};
    return S->markFragments(4, points, projection, maxPoints, pointBuffer, maxFragments, fragments);
  }
};

TEST_F(RendererMarks, FragmentsAreTheFloorUnderThePolygonClippedToIt) {
  const int n = Mark(256, 0, 20);
  ASSERT_EQ(n, 2);  // both floor triangles
  int points = 0;
  for (int f = 0; f < n; f++) {
    EXPECT_EQ(fragments[f].firstPoint, points);
    points += fragments[f].numPoints;
    for (int i = 0; i < fragments[f].numPoints; i++) {
      const float *p = pointBuffer[fragments[f].firstPoint + i];
      EXPECT_GE(p[0], 236 - 0.6f);
      EXPECT_LE(p[0], 276 + 0.6f);
      EXPECT_NEAR(p[2], 0, 1e-4);
    }
  }
  // a mark across the two rooms reaches both floors (one triangle of each)
  ASSERT_EQ(Mark(512, 0, 20), 2);
  float lo = 1e9f, hi = -1e9f;
  for (int i = 0; i < fragments[0].numPoints + fragments[1].numPoints; i++)
    lo = std::min(lo, pointBuffer[i][0]), hi = std::max(hi, pointBuffer[i][0]);
  EXPECT_NEAR(lo, 492, 0.6f);
  EXPECT_NEAR(hi, 532, 0.6f);
  // marks never land on surfaces that refuse them
  opaque.surfaceFlags = SURF_NOMARKS;
  EXPECT_EQ(Mark(256, 0, 20), 0);
}

TEST_F(RendererMarks, TheCallersLimitsAreKept) {
  EXPECT_EQ(Mark(256, 0, 20, 64, 1), 1);     // stops at the first fragment
  EXPECT_EQ(Mark(256, 0, 20, 2, 16), 0);     // no clipped triangle fits two points
  EXPECT_EQ(Mark(256, 0, 20, 0, 16), 0);
  EXPECT_EQ(Mark(256, 0, 20, 64, 0), 0);
  EXPECT_EQ(Mark(256, 0, 20, 64, -3), 0);
  vec3_t points[70];
  for (int i = 0; i < 70; i++) VectorSet(points[i], 256 + 20 * cosf(-i * 0.09f), 20 * sinf(-i * 0.09f), 10);
  const vec3_t projection = {0, 0, -30};
  EXPECT_EQ(S->markFragments(-1, points, projection, 64, pointBuffer, 16, fragments), 0);
  // more than 64 points count as 64
  const int n = S->markFragments(70, points, projection, 64, pointBuffer, 16, fragments);
  EXPECT_GE(n, 1);
  for (int f = 0; f < n; f++) EXPECT_LE(fragments[f].firstPoint + fragments[f].numPoints, 64);
  // and without a world there is nothing
  TR.world = nullptr;
  EXPECT_EQ(Mark(256, 0, 20), 0);
}

TEST_F(RendererMarks, TriangleSoupsTakeMarksOnlyWhenTheSettingAllows) {
  // room A's floor becomes a triangle soup; decals still land on it
  ((srfSurfaceFace_t *)w.surfaces[0].data)->surfaceType = SF_TRIANGLES;
  EXPECT_EQ(Mark(256, 0, 20), 0);
  Fake_CvarUserSet("r_noMarksOnTrisurfs", "0");
  EXPECT_EQ(Mark(256, 0, 20), 2);
  Omni(floorPoint, 32);
  Clip(0);
  EXPECT_EQ(UsedSlots(), 2);
}

// A curved patch: a 3 x 3 grid one unit above room A's floor, rows along
// +y and columns along +x, so that both triangles of each quad face up.
TEST_F(RendererMarks, GridsTakeDecalsAndMarksQuadByQuad) {
  srfVert_t verts[9];
  memset(verts, 0, sizeof(verts));
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) VectorSet(verts[r * 3 + c].xyz, 200 + 32.f * c, -32 + 32.f * r, 1);
  srfGridMesh_t grid;
  memset(&grid, 0, sizeof(grid));
  grid.surfaceType = SF_GRID;
  grid.width = grid.height = 3;
  grid.numVerts = 9;
  grid.verts = verts;
  VectorSet(grid.bounds[0], 200, -32, 1);
  VectorSet(grid.bounds[1], 264, 32, 1);
  VectorSet(grid.origin, 232, 0, 1);
  grid.radius = sqrtf(2) * 32;
  bspSurface_t surf;
  memset(&surf, 0, sizeof(surf));
  surf.shader = &opaque;
  surf.viewCount = -1;
  surf.data = &grid.surfaceType;
  bspNode_t *leaf = w.Leaf(0);
  leaf->markSurfaces[leaf->numMarkSurfaces++] = &surf;

  // a square over the grid's centre: each quad is split from its (r + 1, c)
  // corner to its (r, c + 1) corner, so the two quads whose diagonal runs
  // through the centre give two triangles each and the other two one each;
  // one triangle of the floor lies below
  const int n = Mark(232, 0, 8);
  int onGrid = 0;
  for (int f = 0; f < n; f++) {
    const float z = pointBuffer[fragments[f].firstPoint][2];
    if (fabsf(z - 1) < 1e-4f) onGrid++;
    for (int i = 0; i < fragments[f].numPoints; i++) {
      const float *p = pointBuffer[fragments[f].firstPoint + i];
      EXPECT_GE(p[0], 224 - 0.6f);
      EXPECT_LE(p[0], 240 + 0.6f);
    }
  }
  EXPECT_EQ(onGrid, 6);
  EXPECT_EQ(n, 7);
  // a grid whose size does not match its vertexes is not read
  grid.height = 4;
  EXPECT_EQ(Mark(232, 0, 8), 1);
  grid.height = 3;

  Omni(grid.origin, 8);
  S->projectDecalOntoSurface(Projector(0), &surf, &models[0]);
  EXPECT_EQ(UsedSlots(), 6);
  for (int i = 0; i < 6; i++) EXPECT_EQ(worldDecals[i].parent, &surf);
}

}  // namespace
}  // namespace scene_test
