// Precached static light interactions on worlds built in memory: one cache
// per light and surface however many leaves hold it, which materials get
// caches, which triangles a light mesh keeps, the grouping of light meshes
// by material and of shadow meshes by alpha testing, per-side shadow meshes
// of omni lights, the shadow setting, the rule for one merging setting
// alone, and the skipping of lights under precomputed lighting.
#include "lighting_fixture.h"
#include "probe_buffers.h"

namespace lighting_test {
namespace {

std::vector<interactionCache_t *> Caches(const trRefLight_t &l) {
  std::vector<interactionCache_t *> out;
  for (interactionCache_t *c = l.firstInteractionCache; c && out.size() < 1000; c = c->next) out.push_back(c);
  return out;
}

std::vector<interactionVBO_t *> Records(const trRefLight_t &l) {
  std::vector<interactionVBO_t *> out;
  for (interactionVBO_t *v = l.firstInteractionVBO; v && out.size() < 1000; v = v->next) out.push_back(v);
  return out;
}

std::vector<int> Indexes(const glProbe_t *gl, const srfVBOMesh_t *m) {
  std::vector<int> out;
  if (!m || !m->ibo) return out;
  const uint32_t *p = (const uint32_t *)Probe_IBOBytes(gl, m->ibo);
  if (!p) return out;
  for (uint32_t i = 0; i < m->ibo->indexesNum; i++) out.push_back((int)p[i]);
  return out;
}

// the world indexes of a surface's triangles, in order
std::vector<int> SurfaceIndexes(const World &w, int surf) {
  std::vector<int> out;
  const srfSurfaceFace_t &f = w.faces[surf];
  for (int t = 0; t < f.numTriangles; t++)
    for (int j = 0; j < 3; j++) out.push_back(w.triangles[f.firstTriangle + t].indexes[j]);
  return out;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Precache : public LightingTest {};

TEST_F(Precache, ASurfaceInFiveLeavesGetsOneCacheAndTheLightFiveLeaves) {
  World w;
  const int floor = w.AddQuad({2, -32, -16, 16, +1, Material("floor")});
  for (int i = 0; i < 5; i++) w.AddLeaf({floor});
  w.AddLight(RL_OMNI, 0, 0, 0, 128);
  w.Publish(L->world);
  L->precache();
  const auto caches = Caches(w.lights[0]);
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(caches[0]->surface, &w.surfaces[floor]);
  EXPECT_EQ(caches[0]->type, IA_DEFAULT);
  EXPECT_FALSE(caches[0]->redundant);
  EXPECT_EQ(w.lights[0].lastInteractionCache, caches[0]);
  ASSERT_EQ(L->world->numInteractions, 1);
  EXPECT_EQ(L->world->interactions[0], caches[0]);
  // the leaf list: five links, each leaf once, the list closed at the head
  const link_t *head = &w.lights[0].leafs;
  EXPECT_EQ(head->numElements, 5);
  std::set<const void *> seen;
  int steps = 0;
  for (const link_t *l = head->next; l != head && steps < 10; l = l->next, steps++) seen.insert(l->data);
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(seen.size(), 5u);
}

// With shadows on, a directional light (one shadow set, no cube sides).
TEST_F(Precache, TheMaterialDecidesWhetherASurfaceGetsACacheAndMeshes) {
  struct Case {
    const char *name;
    bool sky, interactLight, noShadows;
    size_t caches;
    bool lightMesh, shadowMesh;
  };
  const Case cases[] = {
      {"lit and shadowing", false, true, false, 1, true, true},
      {"lit without shadows", false, true, true, 1, true, false},
      {"shadows only", false, false, false, 1, false, false},
      {"neither", false, false, true, 0, false, false},
      {"sky", true, true, false, 0, false, false},
  };
  SetInt("cg_shadows", 2);
  VectorSet(L->tr->sunDirection, 0, 0, 1);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    World w;
    shader_t *m = Material(k.name, k.interactLight);
    m->isSky = k.sky ? brtrue : brfalse;
    m->noShadows = k.noShadows ? brtrue : brfalse;
    w.AddLeaf({w.AddQuad({2, -32, -16, 16, +1, m})});
    w.AddLight(RL_DIRECTIONAL, 0, 0, 0, 128);
    w.Publish(L->world);
    L->precache();
    EXPECT_EQ(Caches(w.lights[0]).size(), k.caches);
    size_t light = 0, shadow = 0;
    for (interactionVBO_t *v : Records(w.lights[0])) (v->vboLightMesh ? light : shadow)++;
    EXPECT_EQ(light, k.lightMesh ? 1u : 0u);
    EXPECT_EQ(shadow, k.shadowMesh ? 1u : 0u);
  }
}

TEST_F(Precache, ALightMeshKeepsTheTrianglesTheMaterialLetsFaceTheLight) {
  struct Case {
    const char *name;
    int facing;  // +1 towards the light above
    cullType_t cull;
    size_t indexes;
  };
  const Case cases[] = {
      {"front-sided towards", +1, CT_FRONT_SIDED, 6},
      {"front-sided away", -1, CT_FRONT_SIDED, 0},
      {"two-sided away", -1, CT_TWO_SIDED, 6},
      {"back-sided towards", +1, CT_BACK_SIDED, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    World w;
    shader_t *m = Material(k.name);
    m->cullType = k.cull;
    const int s = w.AddQuad({2, -32, -16, 16, k.facing, m});
    w.AddLeaf({s});
    w.AddLight(RL_OMNI, 0, 0, 0, 128);
    w.Publish(L->world);
    L->precache();
    const auto caches = Caches(w.lights[0]);
    ASSERT_EQ(caches.size(), 1u);
    // taking part marks the cache even when no mesh came of it
    EXPECT_TRUE(caches[0]->mergedIntoVBO);
    const auto records = Records(w.lights[0]);
    if (!k.indexes) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Indexes(gl, records[0]->vboLightMesh), SurfaceIndexes(w, s));
  }
}

TEST_F(Precache, TrianglesOutsideTheLightVolumeAreDropped) {
  World w;
  shader_t *m = Material("floor");
  const int near = w.AddQuad({2, -32, -16, 16, +1, m});
  const int far = w.AddQuad({2, -32, 300, 340, +1, m});  // beyond the radius
  w.AddLeaf({near, far});
  w.AddLight(RL_OMNI, 0, 0, 0, 128);
  w.Publish(L->world);
  L->precache();
  // the far quad's box misses the light: no cache for it at all
  ASSERT_EQ(Caches(w.lights[0]).size(), 1u);
  const auto records = Records(w.lights[0]);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Indexes(gl, records[0]->vboLightMesh), SurfaceIndexes(w, near));
}

TEST_F(Precache, LightMeshesGroupEveryCacheOfOneMaterial) {
  World w;
  shader_t *a = Material("a"), *b = Material("b");
  const int s0 = w.AddQuad({2, -32, -16, 0, +1, a});
  const int s1 = w.AddQuad({2, -32, 0, 16, +1, b});
  const int s2 = w.AddQuad({2, -40, 4, 20, +1, a});
  w.AddLeaf({s0, s1, s2});
  w.AddLight(RL_OMNI, 0, 0, 0, 128);
  w.Publish(L->world);
  L->precache();
  const auto records = Records(w.lights[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(w.lights[0].lastInteractionVBO, records[1]);
  const srfVBOMesh_t *ma = records[0]->vboLightMesh, *mb = records[1]->vboLightMesh;
  ASSERT_TRUE(ma && mb);
  EXPECT_EQ(records[0]->shader, a);
  EXPECT_EQ(records[1]->shader, b);
  EXPECT_FALSE(records[0]->vboShadowMesh);
  EXPECT_EQ(records[0]->cubeSideBits, 0);
  EXPECT_STREQ(ma->ibo->name, "staticLightMesh_IBO 0");
  EXPECT_STREQ(mb->ibo->name, "staticLightMesh_IBO 1");
  // the order inside one material is not fixed: compare as sets
  const std::vector<int> gotList = Indexes(gl, ma);
  std::multiset<int> got(gotList.begin(), gotList.end());
  const std::vector<int> want = Concat(SurfaceIndexes(w, s0), SurfaceIndexes(w, s2));
  EXPECT_EQ(got, std::multiset<int>(want.begin(), want.end()));
  EXPECT_EQ(ma->numIndexes, 12);
  EXPECT_EQ(ma->numVerts, 8);
  EXPECT_EQ(ma->surfaceType, SF_VBO_MESH);
  EXPECT_EQ(ma->shader, nullptr);
  EXPECT_EQ(ma->lightmapNum, -1);
  EXPECT_EQ(ma->vbo, L->world->vbo);
  // the union of both surfaces' boxes
  EXPECT_FLOAT_EQ(ma->bounds[0][0], -16);
  EXPECT_FLOAT_EQ(ma->bounds[1][0], 20);
  EXPECT_FLOAT_EQ(ma->bounds[0][2], -40);
  EXPECT_FLOAT_EQ(ma->bounds[1][2], -32);
  EXPECT_EQ(Indexes(gl, mb), SurfaceIndexes(w, s1));
}

// A directional light shadows along the sun: quads facing up face it.
TEST_F(Precache, ShadowMeshesShareOpaqueMaterialsAndSplitAtAlphaTesting) {
  struct Case {
    const char *name;
    bool middleAlpha;  // a third, alpha-tested material between the two
    std::vector<int> meshMaterials;
  };
  const Case cases[] = {
      {"two opaque materials share", false, {0, 1}},
      {"alpha testing between splits", true, {0, 1, 2}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    shaders.clear();
    SetInt("cg_shadows", 2);
    VectorSet(L->tr->sunDirection, 0, 0, 1);
    World w;
    shader_t *m0 = Material("first");
    shader_t *mid = k.middleAlpha ? Material("alpha") : nullptr;
    if (mid) mid->alphaTest = brtrue;
    shader_t *m1 = Material("second");
    m1->cullType = CT_TWO_SIDED;
    const int s0 = w.AddQuad({2, -32, -16, 0, +1, m0});
    const int s1 = w.AddQuad({2, -32, 0, 16, -1, m1});  // faces away: kept as two-sided
    std::vector<int> leaf = {s0, s1};
    const int sm = mid ? w.AddQuad({2, -48, -8, 8, +1, mid}) : -1;
    if (mid) leaf.push_back(sm);
    w.AddLeaf(leaf);
    w.AddLight(RL_DIRECTIONAL, 0, 0, 0, 128);
    w.Publish(L->world);
    L->precache();
    std::vector<interactionVBO_t *> shadows;
    for (interactionVBO_t *v : Records(w.lights[0]))
      if (v->vboShadowMesh) shadows.push_back(v);
    if (!mid) {
      ASSERT_EQ(shadows.size(), 1u);
      EXPECT_EQ(shadows[0]->shader, m0);  // drawn with the first one's material
      EXPECT_STREQ(shadows[0]->vboShadowMesh->ibo->name, "staticShadowMesh_IBO 0");
      EXPECT_EQ(Indexes(gl, shadows[0]->vboShadowMesh), Concat(SurfaceIndexes(w, s0), SurfaceIndexes(w, s1)));
      EXPECT_FLOAT_EQ(shadows[0]->vboShadowMesh->bounds[0][1], -16);
      EXPECT_FLOAT_EQ(shadows[0]->vboShadowMesh->bounds[1][1], 16);
    } else {
      ASSERT_EQ(shadows.size(), 3u);
      EXPECT_EQ(shadows[0]->shader, m0);
      EXPECT_EQ(shadows[1]->shader, mid);
      EXPECT_EQ(shadows[2]->shader, m1);
      EXPECT_EQ(Indexes(gl, shadows[0]->vboShadowMesh), SurfaceIndexes(w, s0));
      EXPECT_EQ(Indexes(gl, shadows[1]->vboShadowMesh), SurfaceIndexes(w, sm));
      EXPECT_EQ(Indexes(gl, shadows[2]->vboShadowMesh), SurfaceIndexes(w, s1));
      EXPECT_STREQ(shadows[2]->vboShadowMesh->ibo->name, "staticShadowMesh_IBO 2");
    }
    for (interactionVBO_t *v : shadows) {
      EXPECT_FALSE(v->vboLightMesh);
      EXPECT_EQ(v->cubeSideBits, 0);
    }
    for (interactionCache_t *c : Caches(w.lights[0])) EXPECT_TRUE(c->mergedIntoVBO);
  }
}

TEST_F(Precache, AProjectedLightLightsAndShadowsWhatLiesInItsCone) {
  SetInt("cg_shadows", 2);
  World w;
  shader_t *m = Material("floor");
  const int inside = w.AddQuad({2, -64, -8, 8, +1, m});
  const int outside = w.AddQuad({2, -64, 200, 220, +1, m});  // far beside the cone
  w.AddLeaf({inside, outside});
  trRefLight_t &l = w.AddLight(RL_PROJ, 0, 0, 0, 0);
  VectorSet(l.l.projTarget, 0, 0, -256);
  VectorSet(l.l.projRight, 64, 0, 0);
  VectorSet(l.l.projUp, 0, 64, 0);
  w.Publish(L->world);
  L->precache();
  const auto caches = Caches(w.lights[0]);
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(caches[0]->surface, &w.surfaces[inside]);
  EXPECT_EQ(caches[0]->cubeSideBits, 0);  // side bits are for omni lights
  const auto records = Records(w.lights[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0]->vboLightMesh->ibo->name, "staticLightMesh_IBO 0");
  ASSERT_TRUE(records[1]->vboShadowMesh);
  EXPECT_STREQ(records[1]->vboShadowMesh->ibo->name, "staticShadowMesh_IBO 0");
  EXPECT_EQ(Indexes(gl, records[1]->vboShadowMesh), SurfaceIndexes(w, inside));
  EXPECT_FLOAT_EQ(records[1]->vboShadowMesh->bounds[1][0], 8);
}

class OmniShadows : public Precache {
 protected:
  World w;
  int floor = -1, wall = -1;
  // a floor straight below the light and a wall straight beside it: each
  // seen from one cube side only
  void Build() {
    shader_t *m = Material("stone");
    floor = w.AddQuad({2, -64, -8, 8, +1, m});
    wall = w.AddQuad({0, 64, -8, 8, -1, m});
    w.AddLeaf({floor, wall});
    w.AddLight(RL_OMNI, 0, 0, 0, 256);
    w.Publish(L->world);
  }
};

TEST_F(OmniShadows, SurfacesSeenFromTwoSidesGetPerSideMeshesForThoseSidesOnly) {
  SetInt("cg_shadows", 2);
  Build();
  L->precache();
  const auto caches = Caches(w.lights[0]);
  ASSERT_EQ(caches.size(), 2u);
  const int floorBits = caches[0]->cubeSideBits, wallBits = caches[1]->cubeSideBits;
  ASSERT_TRUE(floorBits && !(floorBits & (floorBits - 1))) << floorBits;
  ASSERT_TRUE(wallBits && !(wallBits & (wallBits - 1))) << wallBits;
  EXPECT_NE(floorBits, wallBits);

  std::vector<interactionVBO_t *> light, sides;
  for (interactionVBO_t *v : Records(w.lights[0])) (v->vboLightMesh ? light : sides).push_back(v);
  ASSERT_EQ(light.size(), 1u);
  EXPECT_STREQ(light[0]->vboLightMesh->ibo->name, "staticLightMesh_IBO 0");
  ASSERT_EQ(sides.size(), 2u);
  // in side order, each with only its own surface and no bounds
  const bool floorFirst = floorBits < wallBits;
  const int want[2] = {floorFirst ? floor : wall, floorFirst ? wall : floor};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const srfVBOMesh_t *m = sides[i]->vboShadowMesh;
    ASSERT_TRUE(m);
    EXPECT_EQ(sides[i]->cubeSideBits, i == 0 ? std::min(floorBits, wallBits) : std::max(floorBits, wallBits));
    EXPECT_EQ(Indexes(gl, m), SurfaceIndexes(w, want[i]));
    EXPECT_STREQ(m->ibo->name, (std::string("staticShadowPyramidMesh_IBO ") + std::to_string(i)).c_str());
    for (int j = 0; j < 3; j++) EXPECT_EQ(m->bounds[0][j] == 0 && m->bounds[1][j] == 0, true);
    // the surface lacking the side's bit is passed over: only its own vertexes count
    EXPECT_EQ(m->numVerts, 4);
  }
}

TEST_F(OmniShadows, ShadowsOffMakeNoShadowMeshesAndNoSideBits) {
  Build();  // cg_shadows 1
  L->precache();
  for (interactionCache_t *c : Caches(w.lights[0])) {
    EXPECT_EQ(c->cubeSideBits, 0);
    EXPECT_TRUE(c->mergedIntoVBO);
  }
  const auto records = Records(w.lights[0]);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]->vboLightMesh);
}

// With only one of the two merging settings, a light that casts shadows
// would lose its static light or its static shadow on marked caches: it gets
// no merged mesh and its caches stay unmarked.
TEST_F(OmniShadows, OneMergingSettingAloneMergesNothingForAShadowCaster) {
  struct Case {
    const char *name;
    int vboLighting, vboShadows;
    bool noShadows;
    size_t records;
    bool merged;
  };
  const Case cases[] = {
      {"lighting only", 1, 0, false, 0, false},
      {"shadows only", 0, 1, false, 0, false},
      {"both", 1, 1, false, 3, true},
      {"lighting only, light without shadows", 1, 0, true, 1, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetInt("cg_shadows", 2);
    SetInt("r_vboLighting", k.vboLighting);
    SetInt("r_vboShadows", k.vboShadows);
    w = World();
    Build();
    w.lights[0].l.noShadows = k.noShadows ? brtrue : brfalse;
    L->precache();
    EXPECT_EQ(Records(w.lights[0]).size(), k.records);
    for (interactionCache_t *c : Caches(w.lights[0])) {
      EXPECT_EQ((bool)c->mergedIntoVBO, k.merged);
      // the side bits do not depend on merging
      EXPECT_EQ(c->cubeSideBits != 0, !k.noShadows);
    }
  }
}

TEST_F(Precache, PrecomputedLightingKeepsOnlyLightsWithoutRadiosity) {
  SetInt("r_precomputedLighting", 1);
  World w;
  w.AddLeaf({w.AddQuad({2, -32, -16, 16, +1, Material("floor")})});
  w.AddLight(RL_OMNI, 0, 0, 0, 128);
  w.AddLight(RL_OMNI, 0, 0, 0, 128).noRadiosity = brtrue;
  w.Publish(L->world);
  L->precache();
  EXPECT_TRUE(Caches(w.lights[0]).empty());
  EXPECT_TRUE(Records(w.lights[0]).empty());
  EXPECT_EQ(w.lights[0].leafs.numElements, 0);
  EXPECT_EQ(Caches(w.lights[1]).size(), 1u);
  EXPECT_EQ(w.lights[1].leafs.numElements, 1);
  EXPECT_EQ(L->world->numInteractions, 1);
  // a skipped light gets no volume mesh either
  EXPECT_FALSE(w.lights[0].frustumVBO);
  EXPECT_FALSE(w.lights[0].frustumIBO);
  EXPECT_TRUE(w.lights[1].frustumVBO);
}

// The distinct world positions of a light's volume mesh, after checking
// that its buffers are named, hold what the light says and index only its
// own vertexes.
std::set<std::vector<float>> VolumeCorners(const glProbe_t *gl, const trRefLight_t &l) {
  std::set<std::vector<float>> out;
  if (!l.frustumVBO || !l.frustumIBO) {
    ADD_FAILURE() << "no volume mesh";
    return out;
  }
  EXPECT_STREQ(l.frustumVBO->name, "staticLightFrustum_VBO");
  EXPECT_STREQ(l.frustumIBO->name, "staticLightFrustum_IBO");
  EXPECT_EQ(l.frustumVBO->vertexesNum, l.frustumVerts);
  EXPECT_EQ(l.frustumIBO->indexesNum, l.frustumIndexes);
  const uint32_t *indexes = (const uint32_t *)Probe_IBOBytes(gl, l.frustumIBO);
  const float *xyz = (const float *)(Probe_VBOBytes(gl, l.frustumVBO) + l.frustumVBO->ofsXYZ);
  if (!indexes || !xyz) {
    ADD_FAILURE() << "buffers not uploaded";
    return out;
  }
  for (int i = 0; i < l.frustumIndexes; i++) EXPECT_LT(indexes[i], l.frustumVerts) << i;
  for (int v = 0; v < l.frustumVerts; v++)
    out.insert({roundf(xyz[v * 4] * 100) / 100, roundf(xyz[v * 4 + 1] * 100) / 100, roundf(xyz[v * 4 + 2] * 100) / 100});
  return out;
}

TEST_F(Precache, StaticLightsGetTheirVolumeInStaticBuffersInWorldSpace) {
  World w;
  w.AddLeaf({w.AddQuad({2, -32, -16, 16, +1, Material("floor")})});
  w.AddLight(RL_OMNI, 10, 20, 30, 100);
  w.AddLight(RL_DIRECTIONAL, -10, 0, 0, 50);
  for (int start = 0; start < 2; start++) {
    trRefLight_t &l = w.AddLight(RL_PROJ, 0, 0, 100, 0);
    VectorSet(l.l.projTarget, 0, 0, -256);
    VectorSet(l.l.projRight, 64, 0, 0);
    VectorSet(l.l.projUp, 0, 64, 0);
    if (start) VectorSet(l.l.projStart, 0, 0, -64);
  }
  w.Publish(L->world);
  L->precache();

  // boxes: six quads between the corners' world images
  const struct {
    int light;
    float lo[3], hi[3];
  } boxes[] = {{0, {-90, -80, -70}, {110, 120, 130}}, {1, {-60, -50, -50}, {40, 50, 50}}};
  for (const auto &b : boxes) {
    SCOPED_TRACE(b.light);
    const trRefLight_t &l = w.lights[b.light];
    EXPECT_EQ(l.frustumVerts, 24);
    EXPECT_EQ(l.frustumIndexes, 36);
    std::set<std::vector<float>> want;
    for (int i = 0; i < 8; i++)
      want.insert({(i & 1) ? b.hi[0] : b.lo[0], (i & 2) ? b.hi[1] : b.lo[1], (i & 4) ? b.hi[2] : b.lo[2]});
    EXPECT_EQ(VolumeCorners(gl, l), want);
  }

  // a pyramid from the light's origin: four side triangles and the far quad
  const trRefLight_t &pyramid = w.lights[2];
  EXPECT_EQ(pyramid.frustumVerts, 4 * 3 + 4);
  EXPECT_EQ(pyramid.frustumIndexes, 4 * 3 + 6);
  const auto apexAndFar = VolumeCorners(gl, pyramid);
  ASSERT_EQ(apexAndFar.size(), 5u);
  EXPECT_EQ(apexAndFar.count({0, 0, 100}), 1u);
  // a truncated pyramid from the start: four side quads, far and near quads
  const trRefLight_t &truncated = w.lights[3];
  EXPECT_EQ(truncated.frustumVerts, 6 * 4);
  EXPECT_EQ(truncated.frustumIndexes, 6 * 6);
  const auto nearAndFar = VolumeCorners(gl, truncated);
  ASSERT_EQ(nearAndFar.size(), 8u);
  int atFar = 0, atNear = 0;
  for (const auto &p : nearAndFar) {
    atFar += fabsf(p[2] - (100 - 256)) < 0.05f;
    atNear += fabsf(p[2] - (100 - 64)) < 0.05f;
    EXPECT_NEAR(fabsf(p[0]), fabsf(p[1]), 0.05f);  // square about the axis
  }
  EXPECT_EQ(atFar, 4);
  EXPECT_EQ(atNear, 4);
  for (const auto &p : apexAndFar) {
    if (p[2] != 100) EXPECT_EQ(nearAndFar.count(p), 1u);  // the same far corners
  }
}

TEST_F(Precache, AMapWithoutLightsPrecachesNothing) {
  World w;
  w.AddLeaf({w.AddQuad({2, -32, -16, 16, +1, Material("floor")})});
  w.Publish(L->world);
  testing::internal::CaptureStdout();
  L->precache();
  const std::string out = Captured();
  EXPECT_NE(out.find("...precaching 0 lights\n"), std::string::npos) << out;
  EXPECT_NE(out.find("0 interactions precached\n"), std::string::npos) << out;
  EXPECT_NE(out.find("lights precaching time = "), std::string::npos) << out;
  EXPECT_EQ(L->world->numInteractions, 0);
  EXPECT_TRUE(L->world->interactions);
}

TEST_F(Precache, ADegenerateTriangleCountsAsFacingTheLight) {
  World w;
  shader_t *m = Material("floor");
  const int s = w.AddQuad({2, -32, -16, 16, -1, m});  // facing away
  // squash the first triangle onto a line
  w.verts[w.triangles[w.faces[s].firstTriangle].indexes[1]].xyz[0] = 0;
  w.verts[w.triangles[w.faces[s].firstTriangle].indexes[1]].xyz[1] = 0;
  w.verts[w.triangles[w.faces[s].firstTriangle].indexes[0]].xyz[0] = 0;
  w.verts[w.triangles[w.faces[s].firstTriangle].indexes[0]].xyz[1] = 0;
  w.AddLeaf({s});
  w.AddLight(RL_OMNI, 0, 0, 0, 128);
  w.Publish(L->world);
  L->precache();
  const srfTriangle_t &t0 = w.triangles[w.faces[s].firstTriangle];
  EXPECT_TRUE(t0.degenerated);
  EXPECT_TRUE(t0.facingLight);
  const auto records = Records(w.lights[0]);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->vboLightMesh->numIndexes, 3);
}

}  // namespace
}  // namespace lighting_test
