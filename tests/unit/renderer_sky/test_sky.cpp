// The sky on the recording GL: sky triangles clipped onto the six box
// sides (a triangle split by a clip plane widening both sides, points near
// a plane in both halves and splitting nothing, the side a polygon goes
// to, points behind a side widening nothing, the
// clipping limit), the box points and texture coordinates of each side,
// the cloud coordinates of one side against the dome's formula, and the
// sky iterator: the visible grid rounded to quarter cells, empty sides not
// drawn, the side below without clouds, the depth range, r_fastsky, boxes
// absent or black, the depth pre-pass and G-buffer passes, portal views, and cloud stages repeating their vertexes.
#include <cmath>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_sky.h"

namespace sky_test {
namespace {

constexpr float kEmpty = 9999.0f;  // a side no point reached

class Sky : public ImageBench {
 protected:
  const skyProbe_t *S = nullptr;
  bool started = false;

  void SetUp() override {
    Fake_CvarResetAll();
    Start(Caps());
    R_ProbeSky_t fn = (R_ProbeSky_t)dlsym(lib, "R_ProbeSky");
    ASSERT_TRUE(fn);
    S = fn();
    gl->install(1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    S->reset(0);
    SetInt("r_logFile", 1);
    gl->clear();
  }

  void TearDown() override {
    SetInt("r_logFile", 0);
    if (started) Output([&] { S->shutdown(); });
    ImageBench::TearDown();
  }

  void Tri(std::vector<float> a, std::vector<float> b, std::vector<float> c) {
    S->triangle(a.data(), b.data(), c.data());
  }

  float MinS(int side) { return S->mins[0][side]; }
  float MaxS(int side) { return S->maxs[0][side]; }
  float MinT(int side) { return S->mins[1][side]; }
  float MaxT(int side) { return S->maxs[1][side]; }
  bool Untouched(int side) {
    return MinS(side) == kEmpty && MinT(side) == kEmpty && MaxS(side) == -kEmpty && MaxT(side) == -kEmpty;
  }

  // the index counts of the draws since the last clear
  std::vector<int> DrawCounts() {
    std::vector<int> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glDrawElements")) out.push_back((int)gl->record(i)->args[1]);
    return out;
  }

  std::string RunIterator() {
    gl->clear();
    return Output([&] { S->iterator(); });
  }
};

// ---- clipping

TEST_F(Sky, TriangleInsideOneSideWidensOnlyThatSide) {
  Tri({100, -10, 5}, {100, 10, 5}, {100, 0, 20});
  S->clipSkyPolygons();
  // side 0 looks along +x: s is -y / x, t is z / x
  EXPECT_NEAR(MinS(0), -0.1f, 1e-5);
  EXPECT_NEAR(MaxS(0), 0.1f, 1e-5);
  EXPECT_NEAR(MinT(0), 0.05f, 1e-5);
  EXPECT_NEAR(MaxT(0), 0.2f, 1e-5);
  for (int side = 1; side < SKY_SIDES; side++) EXPECT_TRUE(Untouched(side)) << "side " << side;
}

// A triangle across the plane x = y is split: the half with x > y lands on
// side 0 (+x), the other on side 2 (+y). Its third corner lies on (or, by
// less than the plane epsilon, next to) the plane and belongs to both
// halves, so both reach its height t = 0.3.
TEST_F(Sky, StraddlingTriangleWidensBothSidesAndPlanePointsJoinBothHalves) {
  for (float offset : {0.0f, 0.05f, -0.05f}) {  // x - y of the third corner
    S->reset(0);
    Tri({100, 50, 10}, {50, 100, 10}, {100 + offset, 100, 30});
    S->clipSkyPolygons();
    SCOPED_TRACE("offset " + std::to_string(offset));
    // side 0: s = -y / x, t = z / x; side 2: s = x / y, t = z / y
    EXPECT_NEAR(MinS(0), -1.0f, 0.01f);
    EXPECT_NEAR(MaxS(0), -0.5f, 1e-4);
    EXPECT_NEAR(MinT(0), 0.1f, 1e-4);
    EXPECT_NEAR(MaxT(0), 0.3f, 1e-3);
    EXPECT_NEAR(MinS(2), 0.5f, 1e-4);
    EXPECT_NEAR(MaxS(2), 1.0f, 0.01f);
    EXPECT_NEAR(MinT(2), 0.1f, 1e-4);
    EXPECT_NEAR(MaxT(2), 0.3f, 1e-3);
    for (int side : {1, 3, 4, 5}) EXPECT_TRUE(Untouched(side)) << "side " << side;
  }
}

// Two corners within 0.1 of the plane x = y, on either side of it, and one
// well in front: nothing is behind, so the triangle is not split and only
// side 0 is reached. Farther off, the corner behind cuts a sliver that
// reaches side 2.
TEST_F(Sky, PointsNearAPlaneDoNotSplitTheTriangle) {
  struct Case {
    float off;
    bool sliver;
  } cases[] = {{0.05f, false}, {0.09f, false}, {0.5f, true}};
  for (const Case &c : cases) {
    S->reset(0);
    Tri({100, 100 - c.off, 10}, {100, 100 + c.off, 30}, {100, 50, 20});
    S->clipSkyPolygons();
    SCOPED_TRACE("off " + std::to_string(c.off));
    EXPECT_FALSE(Untouched(0));
    EXPECT_EQ(!Untouched(2), c.sliver);
    for (int side : {1, 3, 4, 5}) EXPECT_TRUE(Untouched(side)) << "side " << side;
  }
}

// Past every clip plane a polygon lands on one side; a point whose depth
// along that side is below 0.001 (or behind it) widens nothing, where its
// s would otherwise be huge.
TEST_F(Sky, PointsWithoutDepthWidenNothing) {
  struct Case {
    float depth;
    float minS;
  } cases[] = {{0.0005f, 0}, {0, 0}, {-5, 0}, {0.002f, -25000}};
  for (const Case &c : cases) {
    S->clipSkyPolygons();  // the bounds emptied
    const vec3_t pts[3] = {{100, 0, 0}, {c.depth, 50, 0}, {100, 0, 10}};
    S->clipSkyPolygon(3, pts, SKY_SIDES);
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    EXPECT_NEAR(MinS(0), c.minS, std::fabs(c.minS) * 1e-3 + 1e-5);
    EXPECT_NEAR(MaxS(0), 0, 1e-5);
    EXPECT_NEAR(MinT(0), 0, 1e-5);
    EXPECT_NEAR(MaxT(0), 0.1f, 1e-5);
  }
}

// Past every plane a polygon goes to the side of the largest component of
// its points' sum; x and y win only when strictly larger than both others,
// so ties go to the z sides.
TEST_F(Sky, PolygonsGoToTheSideOfTheirLargestComponent) {
  struct Case {
    float p[3];
    int side;
  } cases[] = {
      {{10, 1, 1}, 0},  {{-10, 1, 1}, 1},  {{1, 10, 1}, 2},  {{1, -10, 1}, 3},   {{1, 1, 10}, 4},
      {{1, 1, -10}, 5}, {{10, 10, 1}, 4},  {{10, 1, 10}, 4}, {{1, 10, 10}, 4},   {{10, -10, -1}, 5},
  };
  for (const Case &c : cases) {
    S->clipSkyPolygons();  // the bounds emptied
    const vec3_t pts[2] = {{c.p[0], c.p[1], c.p[2]}, {c.p[0], c.p[1], c.p[2]}};
    S->clipSkyPolygon(2, pts, SKY_SIDES);
    for (int side = 0; side < SKY_SIDES; side++)
      EXPECT_EQ(Untouched(side), side != c.side) << c.p[0] << " " << c.p[1] << " " << c.p[2] << " side " << side;
  }
}

TEST_F(Sky, ClippingRefusesPolygonsOfMoreThan62Points) {
  for (int n : {62, 63}) {
    std::vector<float> flat;
    for (int i = 0; i < n; i++) {
      const float a = 6.2831853f * i / n;
      flat.insert(flat.end(), {100, 20 * std::cos(a), 20 * std::sin(a)});
    }
    S->clipSkyPolygons();
    const std::string out = Output([&] { S->clipSkyPolygon(n, (const vec3_t *)flat.data(), 0); });
    SCOPED_TRACE("points " + std::to_string(n));
    if (n > 62) {
      EXPECT_NE(out.find("DROP: ClipSkyPolygon: MAX_CLIP_VERTS"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
      EXPECT_NEAR(MinS(0), -0.2f, 1e-4);
      EXPECT_NEAR(MaxT(0), 0.2f, 1e-3);
    }
  }
}

// A side's points go into the batch up to its last slot, which stays the
// untouched overrun guard: the point that would take it is refused.
TEST_F(Sky, SideFillStopsBeforeTheBatchGuard) {
  struct Case {
    uint32_t start;  // vertexes already in the batch
    bool refused;
  } cases[] = {{SHADER_MAX_VERTEXES - 3, false}, {SHADER_MAX_VERTEXES - 2, true}};
  const int mins[2] = {0, 0}, maxs[2] = {1, 0};  // two points
  for (const Case &c : cases) {
    S->reset(0);
    S->tess->numVertexes = c.start;
    VectorSet(S->backEnd->viewParms.orientation.origin, 5, 5, 5);  // every point written is non-zero
    const std::string out = Output([&] { S->fillCloudySkySide(mins, maxs, brtrue); });
    SCOPED_TRACE("start " + std::to_string(c.start));
    EXPECT_EQ(out.find("DROP: SHADER_MAX_VERTEXES hit in FillCloudySkySide()") != std::string::npos, c.refused) << out;
    EXPECT_EQ(S->tess->numVertexes, c.refused ? SHADER_MAX_VERTEXES - 1u : c.start + 2);
    EXPECT_EQ(S->tess->xyz[SHADER_MAX_VERTEXES - 1][0], 0);
    EXPECT_EQ(S->tess->numIndexes, 0u);  // one row: no cells
    S->tess->numVertexes = 0;
  }
}

// ---- box points

TEST_F(Sky, BoxPointsFaceTheirSidesAndMapTheirTextures) {
  const float box = 1750 / 1.75f;
  struct Case {
    int side;
    float centre[3];  // s = t = 0
    float sDir[3];    // the change for s = 1
    float tDir[3];    // the change for t = 1
  } cases[] = {
      {0, {box, 0, 0}, {0, -box, 0}, {0, 0, box}},  {1, {-box, 0, 0}, {0, box, 0}, {0, 0, box}},
      {2, {0, box, 0}, {box, 0, 0}, {0, 0, box}},   {3, {0, -box, 0}, {-box, 0, 0}, {0, 0, box}},
      {4, {0, 0, box}, {0, -box, 0}, {-box, 0, 0}}, {5, {0, 0, -box}, {0, -box, 0}, {box, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("side " + std::to_string(c.side));
    for (float s : {-1.0f, 0.0f, 0.5f}) {
      for (float t : {-0.25f, 1.0f}) {
        vec4_t st, xyz;
        S->makeSkyVec(s, t, c.side, st, xyz);
        for (int j = 0; j < 3; j++) EXPECT_NEAR(xyz[j], c.centre[j] + s * c.sDir[j] + t * c.tDir[j], 1e-2) << j;
        EXPECT_EQ(xyz[3], 1);
        EXPECT_NEAR(st[0], (s + 1) * 0.5f, 1e-6);
        EXPECT_NEAR(st[1], 1 - (t + 1) * 0.5f, 1e-6);
        EXPECT_EQ(st[2], 0);
        EXPECT_EQ(st[3], 1);
      }
    }
  }
}

// The ray from the viewer to each grid point of the +x side meets a sphere
// of radius 4096 + h about (0, 0, -4096); the coordinates are the arc
// cosines of the hit point's direction from that centre. All sky materials
// share one set: the last height wins.
TEST_F(Sky, CloudCoordinatesFollowTheDome) {
  for (float h : {512.0f, 128.0f}) S->initSkyTexCoords(h);
  const double R = 4096, h = 128;
  for (int t = -4; t <= 4; t++) {
    for (int s = -4; s <= 4; s++) {
      const double v[3] = {1, -s / 4.0, t / 4.0};  // any length: the hit point does not depend on it
      const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      const double b = R * v[2];
      const double p = (-b + std::sqrt(b * b + vv * (2 * R * h + h * h))) / vv;
      double u[3] = {p * v[0], p * v[1], p * v[2] + R};
      const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      EXPECT_NEAR(len, R + h, 1e-6 * R);  // on the sphere
      const float *got = S->cloudTexCoords[0][t + 4][s + 4];
      EXPECT_NEAR(got[0], std::acos(u[0] / len), 2e-4) << s << "," << t;
      EXPECT_NEAR(got[1], std::acos(u[1] / len), 2e-4) << s << "," << t;
    }
  }
}

// ---- the iterator

TEST_F(Sky, BoxDrawsTheRoundedVisibleGridOfTheSidesReached) {
  Tri({100, -10, 5}, {100, 10, 5}, {100, 0, 20});
  const std::string out = RunIterator();
  EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
  // s -0.1..0.1 rounds to -0.25..0.25 (3 points), t 0.05..0.2 to 0..0.25
  // (2 points): 2 cells of 2 triangles
  EXPECT_NEAR(MinS(0), -0.25f, 1e-6);
  EXPECT_NEAR(MaxS(0), 0.25f, 1e-6);
  EXPECT_NEAR(MinT(0), 0, 1e-6);
  EXPECT_NEAR(MaxT(0), 0.25f, 1e-6);
  EXPECT_EQ(DrawCounts(), std::vector<int>{12});
  EXPECT_EQ(Calls("glDepthRange"), (std::vector<std::string>{"glDepthRange(1, 1)", "glDepthRange(0, 1)"}));
  EXPECT_TRUE(S->backEnd->skyRenderedThisView);
  EXPECT_EQ(S->clouds->calls, 0);  // no cloud height, no stages
  bool marker = false;
  for (const std::string &m : Calls("glStringMarkerGREMEDY"))
    marker |= m.find("--- Tess_StageIteratorSky( sky/test, 3 vertices, 1 triangles ) ---") != std::string::npos;
  EXPECT_TRUE(marker);
}

// Bounds that round to no area draw nothing; a sliver rounds out to a
// full quarter cell.
TEST_F(Sky, SideWithEmptyRoundedBoundsIsNotDrawn) {
  struct Case {
    float z;
    std::vector<int> draws;
  } cases[] = {{0, {}}, {1, {12}}};
  for (const Case &c : cases) {
    S->reset(0);
    Tri({100, -10, c.z}, {100, 10, c.z}, {200, 0, 2 * c.z});  // t = z / x everywhere the same
    RunIterator();
    EXPECT_EQ(DrawCounts(), c.draws) << "z " << c.z;
  }
}

// With a cloud height and a stage, the sides above and around get a cloud
// layer; the side below gets only its box.
TEST_F(Sky, SideBelowGetsBoxButNoClouds) {
  struct Case {
    std::vector<float> a, b, c;
    int side;
    bool clouds;
  } cases[] = {
      {{-10, -10, -100}, {10, -10, -100}, {0, 10, -100}, 5, false},
      {{-10, -10, 100}, {10, -10, 100}, {0, 10, 100}, 4, true},
      {{100, -10, 5}, {100, 10, 5}, {100, 0, 20}, 0, true},
  };
  for (const Case &c : cases) {
    S->reset(1);
    S->material->sky.cloudHeight = 512;
    S->initSkyTexCoords(512);
    Tri(c.a, c.b, c.c);
    const std::string out = RunIterator();
    SCOPED_TRACE("side " + std::to_string(c.side));
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(DrawCounts().size(), 1u);  // the box
    EXPECT_EQ(S->clouds->calls, c.clouds ? 1 : 0);
    if (c.clouds) {
      EXPECT_GT(S->clouds->numIndexes, 0u);
    }
  }
}

// Every cloud stage appends the vertexes again, only the first its indexes
// (which name the first copy); the layer's points lie on the box around
// the viewer and carry the side's cloud coordinates.
TEST_F(Sky, CloudStagesRepeatVertexesButNotIndexes) {
  uint32_t oneStage[2] = {0, 0};
  for (int stages : {1, 2}) {
    S->reset(stages);
    S->material->sky.cloudHeight = 256;
    S->initSkyTexCoords(256);
    VectorSet(S->backEnd->viewParms.orientation.origin, 10, 20, 30);
    Tri({100, -10, 5}, {100, 10, 5}, {100, 0, 20});
    RunIterator();
    const probeSkyClouds_t *cl = S->clouds;
    ASSERT_EQ(cl->calls, 1);
    if (stages == 1) {
      // the same grid as the box: 3 x 2 points, 12 indexes
      EXPECT_EQ(cl->numVertexes, 6u);
      EXPECT_EQ(cl->numIndexes, 12u);
      oneStage[0] = cl->numVertexes;
      oneStage[1] = cl->numIndexes;
      // row by row from (s, t) = (-1, 0) cells: the first point is s = -0.25, t = 0
      const float box = 1750 / 1.75f;
      EXPECT_NEAR(cl->xyz[0][0], 10 + box, 1e-2);
      EXPECT_NEAR(cl->xyz[0][1], 20 + 0.25f * box, 1e-2);
      EXPECT_NEAR(cl->xyz[0][2], 30, 1e-2);
      EXPECT_EQ(cl->xyz[0][3], 1);
      EXPECT_FLOAT_EQ(cl->texCoords[0][0], S->cloudTexCoords[0][4][3][0]);
      EXPECT_FLOAT_EQ(cl->texCoords[0][1], S->cloudTexCoords[0][4][3][1]);
      EXPECT_FLOAT_EQ(cl->texCoords[5][0], S->cloudTexCoords[0][5][5][0]);
      // the first cell's triangles: (a, b, a + 1), (b, b + 1, a + 1), b the point below a
      const uint32_t want[6] = {0, 3, 1, 3, 4, 1};
      for (int i = 0; i < 6; i++) EXPECT_EQ(cl->indexes[i], want[i]) << i;
    } else {
      EXPECT_EQ(cl->numVertexes, 2 * oneStage[0]);
      EXPECT_EQ(cl->numIndexes, oneStage[1]);
      for (uint32_t i = 0; i < cl->numIndexes; i++) EXPECT_LT(cl->indexes[i], oneStage[0]) << i;
      for (uint32_t i = 0; i < oneStage[0]; i++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(cl->xyz[i][k], cl->xyz[i + oneStage[0]][k]);
    }
  }
}

// The settings and boxes that change what is drawn: r_fastsky draws
// nothing; r_showSky puts the sky in front; a box absent or black leaves
// only the clouds.
TEST_F(Sky, SettingsAndBoxesSelectWhatIsDrawn) {
  struct Case {
    const char *name;
    int fastsky, showSky;
    int box;  // 0 the material's, 1 none, 2 the black cube
    std::vector<std::string> depth;
    size_t draws;
    int clouds;
  } cases[] = {
      {"plain", 0, 0, 0, {"glDepthRange(1, 1)", "glDepthRange(0, 1)"}, 1, 1},
      {"fast sky", 1, 0, 0, {}, 0, 0},
      {"show sky", 0, 1, 0, {"glDepthRange(0, 0)", "glDepthRange(0, 1)"}, 1, 1},
      {"no box", 0, 0, 1, {"glDepthRange(1, 1)", "glDepthRange(0, 1)"}, 0, 1},
      {"black box", 0, 0, 2, {"glDepthRange(1, 1)", "glDepthRange(0, 1)"}, 0, 1},
  };
  image_t black;
  memset(&black, 0, sizeof(black));
  black.type = T_TEXTURE_CUBE_MAP;
  black.texnum = 777;
  image_t *savedBlack = S->tr->blackCubeImage;
  S->tr->blackCubeImage = &black;
  for (const Case &c : cases) {
    S->reset(1);
    S->material->sky.cloudHeight = 512;
    S->initSkyTexCoords(512);
    if (c.box == 1) S->material->sky.outerbox = nullptr;
    if (c.box == 2) S->material->sky.outerbox = &black;
    SetInt("r_fastsky", c.fastsky);
    SetInt("r_showSky", c.showSky);
    Tri({100, -10, 5}, {100, 10, 5}, {100, 0, 20});
    const std::string out = RunIterator();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(Calls("glDepthRange"), c.depth);
    EXPECT_EQ(DrawCounts().size(), c.draws);
    EXPECT_EQ(S->clouds->calls, c.clouds);
    EXPECT_EQ(S->backEnd->skyRenderedThisView != 0, c.fastsky == 0);
  }
  SetInt("r_fastsky", 0);
  SetInt("r_showSky", 0);
  S->tr->blackCubeImage = savedBlack;
}

// The pass decides the rest: the depth pre-pass gets no box and no depth
// range and leaves the view without a sky drawn; the G-buffer pass draws
// into the geometry frame buffer and returns to the default one.
TEST_F(Sky, PassesDecideBoxDepthRangeAndFrameBuffer) {
  enum { GENERIC, DEPTH_FILL, GBUFFER };
  struct Case {
    const char *name;
    int pass;
    size_t draws;
    size_t depthRanges;
    bool skyRendered;
    std::vector<std::string> fbos;  // frame buffer binds
  } cases[] = {
      {"generic", GENERIC, 1, 2, true, {}},
      {"depth fill", DEPTH_FILL, 0, 0, false, {}},
      {"G-buffer", GBUFFER, 1, 2, true, {"glBindFramebuffer(36160, 55)", "glBindFramebuffer(36160, 0)"}},
  };
  FBO_t *savedFBO = S->tr->geometricRenderFBO;
  for (const Case &c : cases) {
    S->reset(0);
    S->tr->geometricRenderFBO = S->fbo;
    S->glState->currentFBO = nullptr;
    if (c.pass == DEPTH_FILL) S->tess->stageIteratorFunc2 = S->depthFillIterator;
    if (c.pass == GBUFFER) S->tess->stageIteratorFunc2 = S->gbufferIterator;
    Tri({100, -10, 5}, {100, 10, 5}, {100, 0, 20});
    const std::string out = RunIterator();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(DrawCounts().size(), c.draws);
    EXPECT_EQ(Calls("glDepthRange").size(), c.depthRanges);
    EXPECT_EQ(S->backEnd->skyRenderedThisView != 0, c.skyRendered);
    EXPECT_EQ(Calls("glBindFramebuffer"), c.fbos);
    // the side's bounds are clipped in every pass (and rounded where a box was drawn)
    EXPECT_NEAR(MinS(0), c.draws ? -0.25f : -0.1f, 1e-5);
  }
  S->glState->currentFBO = nullptr;
  S->tr->geometricRenderFBO = savedFBO;
}

// The box binds the material's cube on unit 0 and draws with the sky-box
// program's own uniforms; a portal view also clips at its plane.
TEST_F(Sky, BoxUploadsViewAndPortalPlane) {
  for (bool portal : {false, true}) {
    S->reset(0);
    S->backEnd->viewParms.isPortal = portal ? brtrue : brfalse;
    VectorSet(S->backEnd->viewParms.portalPlane.normal, 0, 0, 1);
    S->backEnd->viewParms.portalPlane.dist = 7;
    Tri({100, -10, 5}, {100, 10, 5}, {100, 0, 20});
    RunIterator();
    SCOPED_TRACE(portal ? "portal" : "plain");
    bool boundBox = false;
    for (const std::string &b : Calls("glBindTexture")) boundBox |= b.find("1234") != std::string::npos;
    EXPECT_TRUE(boundBox);
    const int portalLoc = S->location("u_PortalPlane");
    bool portalUpload = false;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strncmp(gl->record(i)->name, "glUniform", 9) && (int)gl->record(i)->args[0] == portalLoc)
        portalUpload = true;
    EXPECT_EQ(portalUpload, portal);
    EXPECT_EQ(std::string(S->macros()), portal ? "USE_PORTAL_CLIPPING " : "");
  }
}

}  // namespace
}  // namespace sky_test
