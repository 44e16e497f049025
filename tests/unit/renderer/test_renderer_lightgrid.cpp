// Entity lighting from the light grid on a hand-built grid, through the
// probe build of the library: each sample exactly at its point, blends
// between samples, renormalisation next to solid samples, positions at and
// beyond the grid's edges and positions that are not finite (which never
// read outside the grid), the ambient minimum, highlights, the fall-back
// values and the modules' LightForPoint. No window and no GL.
#include "scene_fixture.h"

namespace scene_test {
namespace {

constexpr int NX = 3, NY = 2, NZ = 2;
constexpr float CELL = 64;

class RendererLightGrid : public SceneTest {
 protected:
  world_t world;
  std::vector<bspGridPoint_t> grid;

  void SetUp() override {
    SceneTest::SetUp();
    memset(&world, 0, sizeof(world));
    grid.assign(NX * NY * NZ, bspGridPoint_t());
    for (int z = 0; z < NZ; z++)
      for (int y = 0; y < NY; y++)
        for (int x = 0; x < NX; x++) {
          bspGridPoint_t &g = At(x, y, z);
          memset(&g, 0, sizeof(g));
          const float v = 0.2f + 0.1f * (x + NX * (y + NY * z));
          Vector4Set(g.ambientColor, v, v / 2, v / 4, 0);
          Vector4Set(g.directedColor, 1 - v / 2, v, 0.5f, 0);
          VectorSet(g.direction, (float)x - 1, (float)y, 1);
          VectorNormalize(g.direction);
        }
    VectorSet(world.lightGridOrigin, 100, 200, 300);
    VectorSet(world.lightGridSize, CELL, CELL, CELL);
    VectorSet(world.lightGridInverseSize, 1 / CELL, 1 / CELL, 1 / CELL);
    world.lightGridBounds[0] = NX, world.lightGridBounds[1] = NY, world.lightGridBounds[2] = NZ;
    world.lightGridData = grid.data();
    world.numLightGridPoints = (int)grid.size();
    TR.world = &world;
    TR.refdef.rdflags = 0;
  }
  bspGridPoint_t &At(int x, int y, int z) { return grid[x + NX * (y + NY * z)]; }
  void Point(int x, int y, int z, vec3_t out, float dx = 0, float dy = 0, float dz = 0) {
    VectorSet(out, 100 + (x + dx) * CELL, 200 + (y + dy) * CELL, 300 + (z + dz) * CELL);
  }
  trRefEntity_t Lit(const vec3_t origin, int renderfx = 0, float hilight = 0) {
    trRefEntity_t ent;
    memset(&ent, 0, sizeof(ent));
    VectorCopy(origin, ent.e.origin);
    ent.e.renderfx = renderfx;
    ent.e.hilightIntensity = hilight;
    ent.e.entityNum = 100;
    S->setupEntityLighting(&TR.refdef, &ent, nullptr);
    return ent;
  }
};

void ExpectVec(const float *got, const float *want, float tolerance, const char *what) {
  for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], tolerance) << what << " " << i;
}

TEST_F(RendererLightGrid, EverySampleIsReturnedExactlyAtItsPoint) {
  for (int z = 0; z < NZ; z++)
    for (int y = 0; y < NY; y++)
      for (int x = 0; x < NX; x++) {
        vec3_t p;
        Point(x, y, z, p);
        const trRefEntity_t e = Lit(p);
        EXPECT_TRUE(e.lightingCalculated);
        ExpectVec(e.ambientLight, At(x, y, z).ambientColor, 1e-6f, "ambient");
        ExpectVec(e.directedLight, At(x, y, z).directedColor, 1e-6f, "directed");
        ExpectVec(e.lightDir, At(x, y, z).direction, 1e-6f, "direction");
        vec3_t a, d, dir;
        EXPECT_TRUE(S->lightForPoint(p, a, d, dir));
        ExpectVec(a, At(x, y, z).ambientColor, 1e-6f, "query");
      }
  // a quarter of the way along x blends the two neighbours
  vec3_t p;
  Point(0, 1, 1, p, 0.25f);
  const trRefEntity_t e = Lit(p);
  for (int i = 0; i < 3; i++)
    EXPECT_NEAR(e.ambientLight[i], 0.75f * At(0, 1, 1).ambientColor[i] + 0.25f * At(1, 1, 1).ambientColor[i], 1e-6f);
}

TEST_F(RendererLightGrid, SolidSamplesAreSkippedAndTheRestRenormalised) {
  // the sample at (1, 0, 0) is inside a wall
  Vector4Set(At(1, 0, 0).ambientColor, 0, 0, 0, 0);
  vec3_t p;
  Point(0, 0, 0, p, 0.5f);  // half way between a lit sample and the solid one
  const trRefEntity_t e = Lit(p);
  ExpectVec(e.ambientLight, At(0, 0, 0).ambientColor, 1e-6f, "renormalised");
  ExpectVec(e.directedLight, At(0, 0, 0).directedColor, 1e-6f, "renormalised");
  // all eight solid: nothing to blend, the ambient minimum applies
  for (bspGridPoint_t &g : grid) Vector4Set(g.ambientColor, 0, 0, 0, 0);
  const trRefEntity_t dark = Lit(p);
  const vec3_t minimum = {0.125f, 0.125f, 0.125f};
  ExpectVec(dark.ambientLight, minimum, 0, "minimum");
}

TEST_F(RendererLightGrid, PositionsAtAndBeyondTheEdgesStayInsideTheGrid) {
  const struct {
    vec3_t offset;  // in cells from the grid origin
    int x, y, z;    // the sample expected alone
  } cases[] = {{{2, 1, 1}, 2, 1, 1},          // the last sample: its far neighbours are itself
               {{2.5f, 1, 1}, 2, 1, 1},       // half a cell beyond
               {{1000, 1000, 1000}, 2, 1, 1}, // far beyond
               {{2, 0, 1e9f}, 2, 0, 1}};
  for (const auto &c : cases) {
    vec3_t p;
    Point(0, 0, 0, p, c.offset[0], c.offset[1], c.offset[2]);
    const trRefEntity_t e = Lit(p);
    ExpectVec(e.ambientLight, At(c.x, c.y, c.z).ambientColor, 1e-5f, "edge");
  }
  // before the first sample the position is clamped and its fraction kept
  vec3_t p;
  Point(0, 0, 0, p, -1.25f);
  const trRefEntity_t before = Lit(p);
  for (int i = 0; i < 3; i++)
    EXPECT_NEAR(before.ambientLight[i], 0.25f * At(0, 0, 0).ambientColor[i] + 0.75f * At(1, 0, 0).ambientColor[i], 1e-5f);

  // positions that are not finite take the fall-back values; the query says no
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (float b : bad) {
    const vec3_t q = {100, b, 300};
    const trRefEntity_t e = Lit(q);
    EXPECT_NEAR(e.ambientLight[2], 96 / 255.f, 1e-6f);
    vec3_t a, d, dir;
    EXPECT_FALSE(S->lightForPoint((float *)q, a, d, dir));
  }
  // a grid whose sizes do not match its data is not read at all
  world.lightGridBounds[2] = 3;
  vec3_t a, d, dir;
  Point(0, 0, 0, p);
  EXPECT_FALSE(S->lightForPoint(p, a, d, dir));
  world.lightGridBounds[2] = 0;
  EXPECT_FALSE(S->lightForPoint(p, a, d, dir));
}

TEST_F(RendererLightGrid, AmbientMinimumHighlightsAndMultipliers) {
  for (bspGridPoint_t &g : grid) Vector4Set(g.ambientColor, 0.05f, 0.05f, 0.05f, 0);
  vec3_t p;
  Point(1, 1, 1, p);
  const vec3_t minimum = {0.125f, 0.125f, 0.125f};
  ExpectVec(Lit(p).ambientLight, minimum, 1e-6f, "minimum");
  const vec3_t lifted = {0.625f, 0.625f, 0.625f}, minlit = {0.25f, 0.25f, 0.25f};
  ExpectVec(Lit(p, 0, 1).ambientLight, lifted, 1e-6f, "hilight");
  ExpectVec(Lit(p, RF_MINLIGHT, 1).ambientLight, lifted, 1e-6f, "hilight wins over minlight");
  ExpectVec(Lit(p, RF_MINLIGHT).ambientLight, minlit, 1e-6f, "minlight");

  // the map's multipliers scale after the minimum
  TR.lightGridMulAmbient = 2;
  TR.lightGridMulDirected = 0.5f;
  const trRefEntity_t e = Lit(p);
  const vec3_t doubled = {0.25f, 0.25f, 0.25f};
  ExpectVec(e.ambientLight, doubled, 1e-6f, "multiplied");
  EXPECT_NEAR(e.directedLight[2], 0.25f, 1e-6f);

  // the lighting origin replaces the origin when asked for
  trRefEntity_t moved;
  memset(&moved, 0, sizeof(moved));
  moved.e.renderfx = RF_LIGHTING_ORIGIN;
  Point(2, 0, 0, moved.e.lightingOrigin);
  S->setupEntityLighting(&TR.refdef, &moved, nullptr);
  EXPECT_NEAR(moved.directedLight[1], At(2, 0, 0).directedColor[1] * 0.5f, 1e-6f);
}

TEST_F(RendererLightGrid, FallBackValuesFullAmbientAndOncePerScene) {
  vec3_t p;
  Point(1, 1, 1, p);
  TR.identityLight = 0.5f;
  TR.refdef.rdflags = RDF_NOWORLDMODEL;
  const trRefEntity_t e = Lit(p);
  const vec3_t ambient = {0.5f * 64 / 255, 0.5f * 64 / 255, 0.5f * 96 / 255};
  const vec3_t directed = {0.5f, 0.5f * 232 / 255, 0.5f * 224 / 255};
  vec3_t dir = {-1, 1, 1.25f};
  VectorNormalize(dir);
  ExpectVec(e.ambientLight, ambient, 1e-6f, "ambient");
  ExpectVec(e.directedLight, directed, 1e-6f, "directed");
  ExpectVec(e.lightDir, dir, 1e-6f, "direction");
  TR.refdef.rdflags = 0;
  world.lightGridData = nullptr;
  ExpectVec(Lit(p).ambientLight, ambient, 1e-6f, "no grid");
  vec3_t a, d, l;
  EXPECT_FALSE(S->lightForPoint(p, a, d, l));
  TR.world = nullptr;
  ExpectVec(Lit(p).ambientLight, ambient, 1e-6f, "no world");

  // the full-ambient flag lifts the first 64 entities only
  TR.refdef.rdflags = RDF_NOWORLDMODEL | RDF_NOFOGPASS_AMBIENT;
  trRefEntity_t player;
  memset(&player, 0, sizeof(player));
  player.e.entityNum = 63;
  S->setupEntityLighting(&TR.refdef, &player, nullptr);
  const vec3_t full = {0.96f, 0.96f, 0.96f};
  ExpectVec(player.ambientLight, full, 1e-6f, "full");
  ExpectVec(Lit(p).ambientLight, ambient, 1e-6f, "entity 100");

  // lit once per scene: a second call changes nothing
  player.ambientLight[0] = 7;
  S->setupEntityLighting(&TR.refdef, &player, nullptr);
  EXPECT_EQ(player.ambientLight[0], 7);
}

}  // namespace
}  // namespace scene_test
