// The entity and light occlusion query passes on the recording GL, whose
// query answers (sample counts, availability and glIsQuery per query name)
// are scripted by the test: candidates sorted near to far and batched by
// 50 then 10, hidden batches sparing their members' queries, visible ones
// split into single queries, the visibility threshold, entities across the
// near plane left untested, pool exhaustion leaving objects visible, the
// light verdict passed to every interaction, the test volumes, the state
// each pass restores, and the gates that reduce a pass to an error check.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_occlusion.h"

namespace occlusion_test {
namespace {

enum : unsigned { T_SAMPLES_PASSED = 0x8914, T_QUERY_RESULT_AVAILABLE = 0x8867, T_INVALID_OPERATION = 0x0502 };
constexpr int kThreshold = 20;  // r_chcVisibilityThreshold's default
constexpr int kPoolSize = 4096;

const occlusionProbe_t *probe;  // for the draw hooks, which take no state

// What one pass did with its queries, read back from the records.
struct Query {
  unsigned name;
  int draws;                // volumes drawn inside it
  std::vector<int> indexes;  // index count of each of those draws
};

class Occlusion : public ImageBench {
 protected:
  const occlusionProbe_t *O = nullptr;
  bool started = false;

  void SetUp() override {
    Fake_CvarResetAll();
    Start(Caps());
    R_ProbeOcclusion_t fn = (R_ProbeOcclusion_t)dlsym(lib, "R_ProbeOcclusion");
    ASSERT_TRUE(fn);
    O = probe = fn();
    gl->install(1);
    WriteBlankPrograms();
    const std::string out = Output([&] { O->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    SetInt("r_logFile", 1);
    SetInt("r_ignoreGLErrors", 0);
    O->reset(false);
    gl->clear();
  }

  void TearDown() override {
    SetInt("r_logFile", 0);
    if (started) Output([&] { O->shutdown(); });
    ImageBench::TearDown();
  }

  unsigned Pool(int slot) { return O->tr->occlusionQueryObjects[slot]; }
  backEndCounters_t &Pc() { return O->backEnd->pc; }

  // An entity n units ahead of the view (well past the near plane), a box
  // of half-size 1 around its origin.
  trRefEntity_t *Entity(int i, float distance) {
    trRefEntity_t *e = &O->entities[i];
    AxisClear(e->e.axis);
    VectorSet(e->e.origin, distance, 0, 0);
    VectorSet(e->localBounds[0], -1, -1, -1);
    VectorSet(e->localBounds[1], 1, 1, 1);
    VectorSet(e->worldBounds[0], distance - 1, -1, -1);
    VectorSet(e->worldBounds[1], distance + 1, 1, 1);
    e->cull = CULL_IN;
    return e;
  }

  // n entities at the distances 10, 20, ... handed to the pass in a
  // scrambled order; answers them sorted near to far
  std::vector<trRefEntity_t *> Entities(int n) {
    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[i] = (i * 37 + 11) % n;  // 37 is prime to every n used here
    std::vector<trRefEntity_t *> sorted(n);
    for (int i = 0; i < n; i++) sorted[order[i]] = Entity(i, 10.0f * (order[i] + 1));
    O->setNumEntities(n);
    return sorted;
  }

  std::string Run(void (*pass)(void)) {
    gl->clear();
    return Output([&] { pass(); });
  }

  std::vector<Query> Queries() {
    std::vector<Query> out;
    bool open = false;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (!strcmp(r->name, "glBeginQuery")) {
        EXPECT_EQ((unsigned)r->args[0], T_SAMPLES_PASSED);
        out.push_back({(unsigned)r->args[1], 0, {}});
        open = true;
      } else if (!strcmp(r->name, "glEndQuery")) {
        open = false;
      } else if (!strcmp(r->name, "glDrawElements") && open) {
        out.back().draws++;
        out.back().indexes.push_back((int)r->args[1]);
      }
    }
    return out;
  }

  std::vector<int> BatchSizes() {
    std::vector<int> sizes;
    for (const Query &q : Queries()) sizes.push_back(q.draws);
    return sizes;
  }

  // the arguments of the last call of an entry before record `before` (all records when -1)
  std::vector<double> LastArgs(const char *entry, int before = -1) {
    const int end = before < 0 ? gl->numRecords() : before;
    for (int i = end - 1; i >= 0; i--)
      if (!strcmp(gl->record(i)->name, entry))
        return std::vector<double>(gl->record(i)->args, gl->record(i)->args + gl->record(i)->numArgs);
    return {};
  }

  int FirstRecord(const char *entry) {
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, entry)) return i;
    return -1;
  }

  // A light with `count` interactions taking the next records of the
  // view's list; the last one carries noOcclusionQueries.
  int numInteractions = 0;
  trRefLight_t *Light(int index, float distance, int count, bool untested = false) {
    trRefLight_t *l = &O->lights[index];
    l->l.rlType = RL_OMNI;
    VectorSet(l->l.origin, distance, 0, 0);
    l->l.rotation[3] = 1;
    VectorSet(l->localBounds[0], -8, -8, -8);
    VectorSet(l->localBounds[1], 8, 8, 8);
    for (int i = 0; i < count; i++) {
      interaction_t *ia = &O->interactions[numInteractions++];
      ia->light = l;
      ia->occlusionQuerySamples = 77;  // the pass sets 1 before testing
      ia->next = i + 1 < count ? ia + 1 : nullptr;
      ia->noOcclusionQueries = untested && i + 1 == count ? brtrue : brfalse;
    }
    O->setNumInteractions(numInteractions);
    return l;
  }
  std::vector<uint32_t> InteractionSamples(const trRefLight_t *l) {
    std::vector<uint32_t> out;
    for (int i = 0; i < numInteractions; i++)
      if (O->interactions[i].light == l) out.push_back(O->interactions[i].occlusionQuerySamples);
    return out;
  }
};

// ---- batching

// n candidates, every batch hidden: the batch sizes, in issue order; each
// member keeps the sample count of its own batch (all at or below the
// threshold), so membership is read back from the records.
TEST_F(Occlusion, CandidatesAreBatchedNearToFarBy50ThenBy10) {
  struct Case {
    int n;
    std::vector<int> sizes;
  };
  auto tens = [](int k) { return std::vector<int>(k, 10); };
  auto join = [](std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {1, {1}},
      {11, {10, 1}},
      {101, join(tens(10), {1})},
      // 20 join the first batch while more than 100 remain; the 21st finds
      // 100 left, and the batch, holding 10 or more, goes at once
      {120, join(join({21}, tens(9)), {9})},
      {200, join({50, 50}, tens(10))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n));
    O->reset(false);
    std::vector<trRefEntity_t *> sorted = Entities(c.n);
    for (size_t b = 0; b < c.sizes.size(); b++) gl->setQueryResult(Pool((int)b), (unsigned)(b % kThreshold) + 1);
    const std::string out = Run(O->entityPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(BatchSizes(), c.sizes);
    int j = 0;
    for (size_t b = 0; b < c.sizes.size(); b++) {
      EXPECT_EQ(sorted[j]->occlusionQueryObject, Pool((int)b)) << "the nearest member leads batch " << b;
      for (int m = 0; m < c.sizes[b]; m++, j++)
        ASSERT_EQ(sorted[j]->occlusionQuerySamples, (b % kThreshold) + 1) << "entity " << j << " batch " << b;
    }
    const int batches = (int)c.sizes.size();
    EXPECT_EQ(Pc().c_occlusionQueries, batches);
    EXPECT_EQ(Pc().c_occlusionQueriesMulti, batches);
    EXPECT_EQ(Pc().c_occlusionQueriesAvailable, batches);
    EXPECT_EQ(Pc().c_occlusionQueriesEntitiesCulled, c.n);
    EXPECT_EQ(Pc().c_occlusionQueriesSaved, c.n - batches);
  }
}

// A hidden multi-query of k members (k + 1 objects) culls k + 1 and saves
// k queries; a visible one is split into k + 1 single queries, whose own
// counts decide (a count above 0 but not above the threshold is hidden);
// a visible batch of one is not queried again.
TEST_F(Occlusion, HiddenBatchesSpareQueriesAndVisibleOnesAreSplit) {
  struct Case {
    const char *what;
    int n;              // one batch: at most 10
    unsigned multi;     // the batch's count
    std::vector<unsigned> singles;  // the split queries' counts, nearest first
    int queries, culled, saved;
  };
  const Case cases[] = {
      {"one object hidden", 1, 0, {}, 1, 1, 0},
      {"one object visible: not queried again", 1, 500, {}, 1, 0, 0},
      {"k = 4 hidden", 5, 0, {}, 1, 5, 4},
      {"k = 9 hidden at the threshold", 10, kThreshold, {}, 1, 10, 9},
      {"k = 4 just visible, split", 5, kThreshold + 1, {0, 21, 20, 1000, 3}, 6, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    O->reset(false);
    std::vector<trRefEntity_t *> sorted = Entities(c.n);
    gl->setQueryResult(Pool(0), c.multi);
    for (size_t i = 0; i < c.singles.size(); i++) gl->setQueryResult(Pool(1 + (int)i), c.singles[i]);
    const std::string out = Run(O->entityPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    std::vector<Query> q = Queries();
    ASSERT_EQ((int)q.size(), c.queries);
    EXPECT_EQ(q[0].draws, c.n);
    for (size_t i = 1; i < q.size(); i++) EXPECT_EQ(q[i].draws, 1) << "single " << i;
    EXPECT_EQ(Pc().c_occlusionQueries, c.queries);
    EXPECT_EQ(Pc().c_occlusionQueriesMulti, 1);
    EXPECT_EQ(Pc().c_occlusionQueriesEntitiesCulled, c.culled);
    EXPECT_EQ(Pc().c_occlusionQueriesSaved, c.saved);
    for (int i = 0; i < c.n; i++) {
      // a hidden batch's members keep its (possibly non-zero) count
      const unsigned want = c.singles.empty() ? c.multi : c.singles[i];
      EXPECT_EQ(sorted[i]->occlusionQuerySamples, want) << "entity " << i;
      if (!c.singles.empty()) EXPECT_EQ(sorted[i]->occlusionQueryObject, Pool(1 + i)) << "nearest first";
      EXPECT_EQ(sorted[i]->multiQuery.numElements, 0) << "every list drained";
    }
  }
}

// A result that is not there yet is waited for (glFinish, then polling),
// and read once it is.
TEST_F(Occlusion, ResultsNotYetAvailableAreWaitedFor) {
  std::vector<trRefEntity_t *> sorted = Entities(2);
  gl->setQueryResult(Pool(0), 100);
  gl->setQueryPending(Pool(0), 3);
  gl->setQueryResult(Pool(1), 0);
  gl->setQueryResult(Pool(2), 40);
  gl->setQueryPending(Pool(2), 5);
  const std::string out = Run(O->entityPass);
  ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(sorted[0]->occlusionQuerySamples, 0u);
  EXPECT_EQ(sorted[1]->occlusionQuerySamples, 40u);
  EXPECT_EQ(Pc().c_occlusionQueriesAvailable, 3);
  int availabilityReads = 0;
  for (int i = 0; i < gl->numRecords(); i++)
    if (!strcmp(gl->record(i)->name, "glGetQueryObjectiv") && (unsigned)gl->record(i)->args[1] == T_QUERY_RESULT_AVAILABLE)
      availabilityReads++;
  // each result: one read to see it is there, one before reading it; the
  // pending ones add their unanswered reads
  EXPECT_EQ(availabilityReads, 3 * 2 + 3 + 5);
  EXPECT_GE(gl->count("glFinish"), 6);
}

// ---- which entities are tested

TEST_F(Occlusion, EntitySkipRules) {
  struct Case {
    const char *what;
    int renderfx;
    bool portal;
    cullResult_t cull;
    float nearX;  // where the box starts along the view
    bool tested;
    uint32_t samples;  // after the pass (77 untouched)
    bool noQueries;
  };
  const Case cases[] = {
      {"in front", 0, false, CULL_IN, 9, true, 0, false},
      {"clipped by the view, still tested", 0, false, CULL_CLIP, 9, true, 0, false},
      {"culled: untouched", 0, false, CULL_OUT, 9, false, 77, false},
      {"third person outside a portal view: untouched", RF_THIRD_PERSON, false, CULL_IN, 9, false, 77, false},
      {"third person in a portal view: tested", RF_THIRD_PERSON, true, CULL_IN, 9, true, 0, false},
      {"across the near plane: 1 sample, untested", 0, false, CULL_IN, 3, false, 1, true},
      {"wholly behind the near plane: tested", 0, false, CULL_IN, -6, true, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    O->reset(false);
    trRefEntity_t *e = Entity(0, 10);
    e->e.renderfx = c.renderfx;
    e->cull = c.cull;
    e->worldBounds[0][0] = c.nearX;
    e->worldBounds[1][0] = c.nearX < 0 ? 2 : 11;
    e->occlusionQuerySamples = 77;
    O->backEnd->viewParms.isPortal = c.portal ? brtrue : brfalse;
    O->setNumEntities(1);
    gl->setQueryResult(Pool(0), 0);
    const std::string out = Run(O->entityPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(Queries().size(), c.tested ? 1u : 0u);
    EXPECT_EQ(e->occlusionQuerySamples, c.samples);
    EXPECT_EQ(e->noOcclusionQueries, c.noQueries ? brtrue : brfalse);
  }
}

// Without candidates nothing is queried, yet the pass still puts back the
// world orientation and depth writes.
TEST_F(Occlusion, WithoutCandidatesNoQueryYetStateIsRestored) {
  struct Case {
    const char *what;
    int entities;
    cullResult_t cull;
  };
  const Case cases[] = {{"no entities", 0, CULL_IN}, {"all culled", 3, CULL_OUT}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    O->reset(false);
    for (int i = 0; i < c.entities; i++) Entity(i, 10.0f * (i + 1))->cull = c.cull;
    O->setNumEntities(c.entities);
    viewParms_t *vp = &O->backEnd->viewParms;
    VectorSet(vp->world.origin, 1, 2, 3);
    vp->world.modelViewMatrix[12] = 5;
    memset(&O->backEnd->orientation, 0, sizeof(O->backEnd->orientation));
    const std::string out = Run(O->entityPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(gl->count("glBeginQuery"), 0);
    EXPECT_EQ(gl->count("glDrawElements"), 0);
    EXPECT_EQ(O->backEnd->orientation.origin[2], 3);
    EXPECT_EQ(O->backEnd->orientation.modelViewMatrix[12], 5);
    EXPECT_EQ(LastArgs("glDepthMask"), std::vector<double>{1});
    EXPECT_EQ(LastArgs("glColorMask"), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(Pc().c_occlusionQueries, 0);
  }
}

// The volumes go in with depth writes off, and colour writes off unless
// they are to be seen (then added onto the picture); the constant colour
// applies where no colour array is enabled.
TEST_F(Occlusion, VolumesAreDrawnWithoutDepthWritesAndShownOnlyWhenAsked) {
  for (int show : {0, 1}) {
    SCOPED_TRACE("r_showOcclusionQueries " + std::to_string(show));
    O->reset(false);
    SetInt("r_showOcclusionQueries", show);
    Entities(1);
    const std::string out = Run(O->entityPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    const int draw = FirstRecord("glDrawElements");
    ASSERT_GE(draw, 0);
    EXPECT_EQ(LastArgs("glDepthMask", draw), std::vector<double>{0});
    if (show) {
      EXPECT_EQ(LastArgs("glBlendFunc", draw), (std::vector<double>{1, 1}));
    } else {
      EXPECT_EQ(LastArgs("glColorMask", draw), (std::vector<double>{0, 0, 0, 0}));
    }
    const std::vector<double> colour = LastArgs("glVertexAttrib4f", draw);
    ASSERT_EQ(colour.size(), 5u);
    EXPECT_EQ(colour[0], 6);
    EXPECT_FLOAT_EQ((float)colour[4], 0.05f);
  }
  SetInt("r_showOcclusionQueries", 0);
}

// The entity's box: the unit cube scaled by half of |min| + |max| per axis
// along the entity's axes, centred on its rotated bounds' middle.
TEST_F(Occlusion, EntityBoxFollowsTheEntitysAxesAndBounds) {
  static matrix_t drawn;
  gl->setDrawHook([] { memcpy(drawn, probe->backEnd->orientation.transformMatrix, sizeof(drawn)); });
  struct Case {
    const char *what;
    vec3_t mins, maxs;
    vec3_t corner;  // where the cube's (1, 1, 1) lands
  };
  // the entity at (100, 0, 0), turned 90 degrees about z: forward +y, left -x
  const Case cases[] = {
      {"symmetric", {-2, -4, -6}, {2, 4, 6}, {100 - 4, 2, 6}},
      // sizes 10, 2, 2 around the middle (5, 1, 1), which turns to (-1, 5, 1)
      {"off-centre", {0, 0, 0}, {10, 2, 2}, {100 - 1 - 1, 5 + 5, 1 + 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    O->reset(false);
    trRefEntity_t *e = Entity(0, 100);
    VectorSet(e->e.axis[0], 0, 1, 0);
    VectorSet(e->e.axis[1], -1, 0, 0);
    VectorSet(e->e.axis[2], 0, 0, 1);
    VectorCopy(c.mins, e->localBounds[0]);
    VectorCopy(c.maxs, e->localBounds[1]);
    O->setNumEntities(1);
    const std::string out = Run(O->entityPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    ASSERT_EQ(Queries().size(), 1u);
    EXPECT_EQ(Queries()[0].indexes, std::vector<int>{36}) << "the unit cube's buffers";
    vec3_t one = {1, 1, 1}, out3;
    MatrixTransformPoint(drawn, one, out3);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(out3[k], c.corner[k], 1e-4) << "axis " << k;
  }
  gl->setDrawHook(nullptr);
}

// ---- the pool

// One pass hands out at most 4095 names; past them an object gets none, no
// query is begun for it, and it counts as just visible (the threshold plus
// one) with all its members, so neither the surface walk nor the light
// passes drop what could not be tested.
TEST_F(Occlusion, PastTheLastNameObjectsStayVisible) {
  static int draws;
  draws = 0;
  // a busy pass: after the first volume, all but two names are gone
  gl->setDrawHook([] {
    if (++draws == 1) probe->tr->numUsedOcclusionQueryObjects = kPoolSize - 3;
  });
  std::vector<trRefEntity_t *> sorted = Entities(40);  // four batches of 10
  const std::string out = Run(O->entityPass);
  gl->setDrawHook(nullptr);
  ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
  std::vector<Query> q = Queries();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].name, Pool(0));
  EXPECT_EQ(q[1].name, Pool(kPoolSize - 3));
  EXPECT_EQ(q[2].name, Pool(kPoolSize - 2)) << "the last name is never handed out";
  for (int i = 0; i < 30; i++) EXPECT_EQ(sorted[i]->occlusionQuerySamples, 0u) << i;
  for (int i = 30; i < 40; i++) {
    EXPECT_EQ(sorted[i]->occlusionQuerySamples, (uint32_t)kThreshold + 1) << i;
    EXPECT_EQ(sorted[i]->occlusionQueryObject, 0u) << i;
  }
  EXPECT_EQ(Pc().c_occlusionQueries, 3);
  EXPECT_EQ(Pc().c_occlusionQueriesEntitiesCulled, 30);
}

TEST_F(Occlusion, LightsWithoutANameKeepTheirInteractions) {
  static int draws;
  draws = 0;
  gl->setDrawHook([] {
    if (++draws == 1) probe->tr->numUsedOcclusionQueryObjects = kPoolSize - 1;
  });
  SetInt("r_dynamicLightOcclusionCulling", 1);
  trRefLight_t *a = Light(0, 10, 2), *b = Light(1, 20, 3);
  gl->setQueryResult(Pool(0), 100);  // visible: the split finds no names left
  const std::string out = Run(O->lightPass);
  gl->setDrawHook(nullptr);
  SetInt("r_dynamicLightOcclusionCulling", 0);
  ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(Queries().size(), 1u);
  EXPECT_EQ(a->occlusionQuerySamples, (uint32_t)kThreshold + 1);
  EXPECT_EQ(b->occlusionQuerySamples, (uint32_t)kThreshold + 1);
  EXPECT_EQ(InteractionSamples(a), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(InteractionSamples(b), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(Pc().c_occlusionQueriesInteractionsCulled, 0);
}

// ---- lights

// The light's verdict goes to all its interactions: hidden (even with a
// count above 0 at or below the threshold) sets them to 0, visible to 1;
// a light whose last interaction asks for no queries is not tested and
// stays visible.
TEST_F(Occlusion, LightVerdictsReachEveryInteraction) {
  SetInt("r_dynamicLightOcclusionCulling", 1);
  trRefLight_t *a = Light(0, 10, 3), *b = Light(1, 20, 2), *c = Light(2, 5, 2, true);
  gl->setQueryResult(Pool(0), 50);  // a and b together: visible, split
  gl->setQueryResult(Pool(1), 15);  // a
  gl->setQueryResult(Pool(2), 100);  // b
  const std::string out = Run(O->lightPass);
  SetInt("r_dynamicLightOcclusionCulling", 0);
  ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(BatchSizes(), (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(a->occlusionQuerySamples, 15u);
  EXPECT_EQ(InteractionSamples(a), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(InteractionSamples(b), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(InteractionSamples(c), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(c->occlusionQueryObject, 0u) << "never tested";
  EXPECT_EQ(Pc().c_occlusionQueriesLightsCulled, 1);
  EXPECT_EQ(Pc().c_occlusionQueriesInteractionsCulled, 3);
  EXPECT_EQ(Pc().c_occlusionQueriesEntitiesCulled, 0);
}

// The light volumes: an omni light's box, a projected light's pyramid
// (four triangles and the far quad) or truncated pyramid (six quads), a
// static light's own mesh, nothing for a directional light.
TEST_F(Occlusion, LightVolumesByKind) {
  struct Case {
    const char *what;
    int type;
    bool projStart, staticMesh;
    std::vector<int> indexes;
  };
  const Case cases[] = {
      {"omni", RL_OMNI, false, false, {36}},
      {"projected from its origin", RL_PROJ, false, false, {12 + 6}},
      {"projected from a start", RL_PROJ, true, false, {36}},
      {"static with a mesh", RL_OMNI, false, true, {30}},
      {"directional", RL_DIRECTIONAL, false, false, {}},
  };
  VBO_t meshVBO;
  IBO_t meshIBO;
  memset(&meshVBO, 0, sizeof(meshVBO));
  memset(&meshIBO, 0, sizeof(meshIBO));
  meshVBO.vertexesVBO = 920;
  meshIBO.indexesVBO = 921;
  SetInt("r_dynamicLightOcclusionCulling", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    O->reset(false);
    numInteractions = 0;
    trRefLight_t *l = Light(0, 10, 1);
    l->l.rlType = (refLightType_t)c.type;
    // a frustum along +x in light space: left/right, bottom/top at 45 degrees, far at 64
    const vec4_t planes[6] = {{-0.7071f, 0.7071f, 0, 0}, {-0.7071f, -0.7071f, 0, 0}, {-0.7071f, 0, -0.7071f, 0},
                              {-0.7071f, 0, 0.7071f, 0}, {1, 0, 0, 2},               {-1, 0, 0, -64}};
    memcpy(l->localFrustum, planes, sizeof(planes));
    if (c.projStart) VectorSet(l->l.projStart, 2, 0, 0);
    if (c.staticMesh) {
      l->isStatic = brtrue;
      l->frustumVBO = &meshVBO;
      l->frustumIBO = &meshIBO;
      l->frustumVerts = 20;
      l->frustumIndexes = 30;
    }
    const std::string out = Run(O->lightPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    std::vector<Query> q = Queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].indexes, c.indexes);
    EXPECT_EQ(O->tess->numVertexes, 0u);
    EXPECT_EQ(O->tess->numIndexes, 0u);
  }
  SetInt("r_dynamicLightOcclusionCulling", 0);
}

// A single light query whose name is no query object is fatal; the light
// is named by its place in the world's array, and -1 when it is not in
// that array or there is no world.
TEST_F(Occlusion, LightQueryWithoutAQueryObjectIsFatalNamingTheLight) {
  struct Case {
    const char *what;
    int index;
    bool worldless;
    const char *light;
  };
  const Case cases[] = {
      {"a world light", 3, false, "3"},
      {"a dynamic light", PROBE_OCCLUSION_WORLD_LIGHTS + 2, false, "-1"},
      {"no world", 3, true, "-1"},
  };
  SetInt("r_dynamicLightOcclusionCulling", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    O->reset(c.worldless);
    numInteractions = 0;
    Light(c.index, 10, 1);
    Light(c.index + 1, 20, 1);
    O->backEnd->viewParms.viewCount = 7;
    gl->setQueryResult(Pool(0), 100);  // visible: the nearer light gets a single query next
    gl->setIsQuery(Pool(1), 0);
    const std::string message = std::string("IssueLightOcclusionQuery: light ") + c.light +
                                " has no occlusion query object in slot 7: " + std::to_string(Pool(1));
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          O->lightPass();
          _exit(0);
        },
        testing::ExitedWithCode(3), message);
  }
  SetInt("r_dynamicLightOcclusionCulling", 0);
}

// ---- gates

// Without usable queries (the Mesa class, no counter bits as with
// r_ext_occlusion_query 0, a view without a world, or light culling off
// for the light pass) a pass only checks for GL errors.
TEST_F(Occlusion, WithoutUsableQueriesAPassOnlyChecksErrors) {
  struct Case {
    const char *what;
    bool mesa, noBits, noWorld, lightCullingOff, lightPass;
  };
  const Case cases[] = {
      {"entities, Mesa class", true, false, false, false, false},
      {"entities, no counter bits", false, true, false, false, false},
      {"entities, no world in the view", false, false, true, false, false},
      {"lights, Mesa class", true, false, false, false, true},
      {"lights, no counter bits", false, true, false, false, true},
      {"lights, light culling off", false, false, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    O->reset(false);
    numInteractions = 0;
    trRefEntity_t *e = Entity(0, 10);
    e->occlusionQuerySamples = 77;
    O->setNumEntities(1);
    trRefLight_t *l = Light(0, 10, 2);
    if (c.mesa) O->glConfig->driverType = GLDRV_MESA;
    if (c.noBits) O->glConfig2->occlusionQueryBits = 0;
    if (c.noWorld) O->backEnd->refdef.rdflags |= RDF_NOWORLDMODEL;
    SetInt("r_dynamicLightOcclusionCulling", c.lightCullingOff ? 0 : 1);
    const std::string out = Run(c.lightPass ? O->lightPass : O->entityPass);
    ASSERT_EQ(out.find("FATAL"), std::string::npos) << out;
    int other = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      const char *name = gl->record(i)->name;
      if (strcmp(name, "glGetError") && strcmp(name, "glStringMarkerGREMEDY")) other++;
    }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(gl->count("glGetError"), 1);
    EXPECT_EQ(e->occlusionQuerySamples, 77u);
    EXPECT_EQ(InteractionSamples(l), (std::vector<uint32_t>{77, 77}));
  }
  SetInt("r_dynamicLightOcclusionCulling", 0);
}

// A GL error around a query is fatal while errors are not ignored.
TEST_F(Occlusion, GLErrorsInAPassAreFatal) {
  Entities(1);
  gl->pushError(T_INVALID_OPERATION);
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        O->entityPass();
        _exit(0);
      },
      testing::ExitedWithCode(3), "caught OpenGL error");
}

}  // namespace
}  // namespace occlusion_test
