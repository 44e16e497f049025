// The debug views on the recording GL: with every setting off nothing but
// the log comment; the light volumes' colours by shadow level or query
// result; culled entities left out of the boxes but not of the skeletons;
// bones of zero length named without tetrahedra; a module's oversized
// skeleton kept inside the arrays; the world views ending the function in
// views without a world; the light grid's distance limit; the BSP node
// variants and the overview square; the light scissors' query colours.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_debug.h"
#include "probe_stagerender.h"

namespace debug_test {
namespace {

typedef std::vector<std::string> Strings;
typedef std::vector<std::vector<double>> Colors;

const char *const kSettings[] = {"r_showLightTransforms", "r_showShadowLod",       "r_showLightInteractions",
                                 "r_showEntityTransforms", "r_showSkeleton",        "r_showLightScissors",
                                 "r_showCubeProbes",      "r_showLightGrid",       "r_showBspNodes",
                                 "r_showDecalProjectors", "r_dynamicLightOcclusionCulling",
                                 "r_dynamicEntityOcclusionCulling", "r_dynamicBspOcclusionCulling"};

class Debug : public ImageBench {
 public:
  const stageRenderProbe_t *S = nullptr;
  const debugProbe_t *D = nullptr;
  bool started = false;
  int colorLocation = -1;

  world_t world;
  trRefLight_t lights[2];
  interaction_t interactions[4];
  trRefEntity_t entities[2];
  srfGeneric_t face;

  void SetUp() override {}

  void Begin() {
    Caps caps;
    caps.c.driverType = GLDRV_OPENGL3;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    R_ProbeDebug_t fd = (R_ProbeDebug_t)dlsym(lib, "R_ProbeDebug");
    ASSERT_TRUE(fn && fd);
    S = fn();
    D = fd();
    gl->install(1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    colorLocation = S->location("u_Color");
    S->reset();
    D->bindStreams();
    SetInt("r_ignoreGLErrors", 0);
    S->tr->charsetImage = S->image("charset", false);
    for (const char *s : kSettings) SetInt(s, 0);
    SetInt("r_logFile", 1);
    Fixture();
    gl->clear();
  }

  void TearDown() override {
    if (started) {
      S->tr->world = nullptr;
      S->tr->traversalStack.next = S->tr->traversalStack.prev = &S->tr->traversalStack;
      Output([&] { S->shutdown(); });
      S->reset();
    }
    ImageBench::TearDown();
  }

  // Two lights, each with its interactions next to each other; two entities.
  void Fixture() {
    memset(&world, 0, sizeof(world));
    memset(lights, 0, sizeof(lights));
    memset(interactions, 0, sizeof(interactions));
    memset(entities, 0, sizeof(entities));
    memset(&face, 0, sizeof(face));
    face.surfaceType = SF_FACE;
    VectorSet(face.bounds[0], -4, -4, -4);
    VectorSet(face.bounds[1], 4, 4, 4);
    for (trRefLight_t &l : lights) {
      l.l.rlType = RL_OMNI;
      l.l.rotation[3] = 1;
      VectorSet(l.l.radius, 100, 100, 100);
      VectorSet(l.localBounds[0], -100, -100, -100);
      VectorSet(l.localBounds[1], 100, 100, 100);
      MatrixIdentity(l.transformMatrix);
    }
    trRefEntity_t *worldEntity = &S->tr->worldEntity;
    for (int i = 0; i < 4; i++) {
      interaction_t &ia = interactions[i];
      ia.light = &lights[i < 2 ? 0 : 1];
      ia.entity = worldEntity;
      ia.surface = &face.surfaceType;
      ia.occlusionQuerySamples = 1;
      ia.scissorWidth = ia.scissorHeight = 10;
    }
    interactions[0].next = &interactions[1];
    interactions[2].next = &interactions[3];
    backEnd().viewParms.interactions = interactions;
    backEnd().viewParms.numInteractions = 4;
    for (trRefEntity_t &e : entities) {
      e.e.axis[0][0] = e.e.axis[1][1] = e.e.axis[2][2] = 1;
      VectorSet(e.localBounds[0], -1, -1, -1);
      VectorSet(e.localBounds[1], 1, 1, 1);
      e.occlusionQuerySamples = 1;
    }
    backEnd().refdef.entities = entities;
    backEnd().refdef.numEntities = 2;
    backEnd().viewParms.world.axis[0][0] = backEnd().viewParms.world.axis[1][1] = 1;
    backEnd().viewParms.world.axis[2][2] = 1;
    MatrixIdentity(backEnd().viewParms.world.modelViewMatrix);
    MatrixIdentity(backEnd().viewParms.world.transformMatrix);
    backEnd().viewParms.viewportWidth = 640;
    backEnd().viewParms.viewportHeight = 480;
    VectorSet(backEnd().viewParms.orientation.axis[0], 1, 0, 0);
    VectorSet(backEnd().viewParms.orientation.axis[1], 0, 1, 0);
    VectorSet(backEnd().viewParms.orientation.axis[2], 0, 0, 1);
    S->tr->world = &world;
  }

  backEndState_t &backEnd() { return *S->backEnd; }

  std::string Run() {
    gl->clear();
    const std::string out = Output([&] { D->renderDebugUtils(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    return out;
  }

  Strings Markers() {
    Strings out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }

  // u_Color uploads, in order
  Colors ColorUploads() {
    Colors out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (strncmp(r->name, "glUniform4f", 11) || r->numArgs < 5 || (int)r->args[0] != colorLocation) continue;
      out.push_back({r->args[1], r->args[2], r->args[3], r->args[4]});
    }
    return out;
  }

  // vertices of each batch the debug iterator drew
  std::vector<int> DebugBatches() {
    std::vector<int> out;
    for (const std::string &m : Markers()) {
      int v = 0, t = 0;
      if (sscanf(m.c_str(), "--- Tess_StageIteratorDebug( %d vertices, %d triangles ) ---", &v, &t) == 2)
        out.push_back(v);
    }
    return out;
  }
};

bool Near(const std::vector<double> &c, double r, double g, double b, double a) {
  return fabs(c[0] - r) < 1e-4 && fabs(c[1] - g) < 1e-4 && fabs(c[2] - b) < 1e-4 && fabs(c[3] - a) < 1e-4;
}

TEST_F(Debug, EverySettingOffLeavesOnlyTheLogComment) {
  Begin();
  Run();
  EXPECT_EQ(Markers(), Strings{"--- RB_RenderDebugUtils ---\n"});
  EXPECT_EQ(gl->count("glDrawElements"), 0);
  EXPECT_EQ(gl->count("glGetError"), 1);  // the closing check
}

// The light volume's colour: by shadow level, else by the query verdict
// of its last interaction, else blue; always at alpha 0.2.
TEST_F(Debug, LightVolumesAreColouredByShadowLevelOrQueryResult) {
  struct Case {
    int showLod, culling, lod;
    unsigned samples;
    float r, g, b;
  } cases[] = {
      {1, 0, 0, 1, 1, 0, 0},      {1, 0, 9, 1, .5f, .5f, .5f}, {1, 0, 1, 1, 0, 1, 0},
      {1, 0, 4, 1, 1, 0, 1},      {1, 0, 5, 1, 0, 1, 1},       {1, 0, -1, 1, .5f, .5f, .5f},
      {1, 1, 2, 0, 0, 0, 1},  // the level wins over the query
      {0, 1, 0, 0, 1, 0, 0},      {0, 1, 0, 7, 0, 1, 0},     {0, 0, 3, 0, 0, 0, 1},
  };
  Begin();
  for (const Case &c : cases) {
    SetInt("r_showLightTransforms", 1);
    SetInt("r_showShadowLod", c.showLod);
    SetInt("r_dynamicLightOcclusionCulling", c.culling);
    for (trRefLight_t &l : lights) l.shadowLOD = (int8_t)c.lod;
    for (interaction_t &ia : interactions) ia.occlusionQuerySamples = c.samples;
    Run();
    const Colors colors = ColorUploads();
    ASSERT_GE(colors.size(), 1u) << c.lod;
    // one per light; the uniform cache may drop the second, equal one
    for (const auto &col : colors) EXPECT_TRUE(Near(col, c.r, c.g, c.b, 0.2)) << c.showLod << c.culling << c.lod;
    // each light's box and nothing for the chain's inner records
    EXPECT_EQ(gl->count("glDrawElements"), 2) << c.lod;
  }
}

// A scissor is red only when the light queries ran and found it hidden:
// without light occlusion culling no query runs and the samples stay 0,
// which is no verdict; without usable queries every scissor is white.
TEST_F(Debug, LightScissorsAreRedOnlyWhenTheirQueryFoundThemHidden) {
  struct Case {
    glDriverType_t driver;
    int queryBits, culling;
    unsigned samples;
    float r, g, b;
  } cases[] = {
      // in an order where each colour differs from the last (the uniform
      // cache sends a colour only when it changes)
      {GLDRV_ICD, 24, 0, 0, 0, 1, 0},  // never queried: drawn as visible
      {GLDRV_ICD, 24, 1, 0, 1, 0, 0},  {GLDRV_ICD, 0, 1, 0, 1, 1, 1},
      {GLDRV_ICD, 24, 1, 3, 0, 1, 0},  {GLDRV_MESA, 24, 1, 0, 1, 1, 1},
  };
  Begin();
  for (const Case &c : cases) {
    S->glConfig->driverType = c.driver;
    S->glConfig2->occlusionQueryBits = c.queryBits;
    SetInt("r_showLightScissors", 1);
    SetInt("r_dynamicLightOcclusionCulling", c.culling);
    for (interaction_t &ia : interactions) ia.occlusionQuerySamples = c.samples;
    Run();
    const Colors colors = ColorUploads();
    const std::string what = std::to_string(c.driver) + "/" + std::to_string(c.queryBits) + "/" +
                             std::to_string(c.culling) + "/" + std::to_string(c.samples);
    ASSERT_GE(colors.size(), 1u) << what;
    for (const auto &col : colors) EXPECT_TRUE(Near(col, c.r, c.g, c.b, 1)) << what;
    EXPECT_EQ(gl->count("glDrawElements"), 4) << what;  // one outline per interaction
  }
}

TEST_F(Debug, EntityBoxesSkipCulledEntitiesButSkeletonsDoNot) {
  Begin();
  for (trRefEntity_t &e : entities) {
    e.cull = CULL_OUT;
    e.e.skeleton.type = SK_ABSOLUTE;
    e.e.skeleton.numBones = 1;
    e.e.skeleton.bones[0].parentIndex = -1;
    VectorSet(e.e.skeleton.bones[0].origin, 0, 0, 10);
    Br_strncpyz(e.e.skeleton.bones[0].name, "b", sizeof(e.e.skeleton.bones[0].name));
  }
  SetInt("r_showEntityTransforms", 1);
  Run();
  EXPECT_EQ(gl->count("glDrawElements"), 0);

  entities[1].cull = CULL_IN;
  Run();
  EXPECT_EQ(gl->count("glDrawElements"), 1);

  SetInt("r_showEntityTransforms", 0);
  SetInt("r_showSkeleton", 1);
  Run();
  // per entity: its bones, then the one name
  EXPECT_EQ(gl->count("glDrawElements"), 4);
}

TEST_F(Debug, ABoneOfZeroLengthIsNamedWithoutTetrahedra) {
  Begin();
  backEnd().refdef.numEntities = 1;
  refSkeleton_t &s = entities[0].e.skeleton;
  s.type = SK_ABSOLUTE;
  s.numBones = 2;
  s.bones[0].parentIndex = -1;  // at the origin: no length
  Br_strncpyz(s.bones[0].name, "root bone", sizeof(s.bones[0].name));
  s.bones[1].parentIndex = 0;
  VectorSet(s.bones[1].origin, 0, 0, 8);
  Br_strncpyz(s.bones[1].name, "", sizeof(s.bones[1].name));
  SetInt("r_showSkeleton", 1);
  Run();
  // the bones' draw holds bone 1 alone (two tetrahedra of 12 indexes);
  // then "root" (cut at the space) as four quads; the empty name draws nothing
  const Strings draws = Calls("glDrawElements");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_NE(draws[0].find("(4, 24,"), std::string::npos) << draws[0];
  EXPECT_NE(draws[1].find("(4, 24,"), std::string::npos) << draws[1];
}

// A module's skeleton claims more bones than the record holds, a parent far
// past them and a name without its end: it stays inside the arrays (the
// sanitizer build watches the reads).
TEST_F(Debug, AnOversizedModuleSkeletonStaysInsideTheArrays) {
  Begin();
  backEnd().refdef.numEntities = 1;
  refSkeleton_t &s = entities[0].e.skeleton;
  s.type = SK_ABSOLUTE;
  s.numBones = 200;
  for (int i = 0; i < MAX_BONES; i++) {
    s.bones[i].parentIndex = (short)(i ? i - 1 : -1);
    VectorSet(s.bones[i].origin, 0, 0, (float)i);
    memset(s.bones[i].name, 'x', sizeof(s.bones[i].name));  // no terminator
  }
  s.bones[5].parentIndex = 500;
  SetInt("r_showSkeleton", 1);
  Run();
  const Strings draws = Calls("glDrawElements");
  // the bones' draw, then one name per bone the record holds, each cut to
  // the name's last byte
  ASSERT_EQ(draws.size(), 1u + MAX_BONES);
  EXPECT_NE(draws[1].find("(4, " + std::to_string(6 * (MAX_BONE_NAME - 1)) + ","), std::string::npos) << draws[1];
}

TEST_F(Debug, WorldViewsEndTheFunctionInViewsWithoutAWorld) {
  Begin();
  SetInt("r_showCubeProbes", 1);
  SetInt("r_showLightGrid", 1);
  for (int flags : {RDF_NOWORLDMODEL, 0x80}) {
    backEnd().refdef.rdflags = flags;
    Run();
    EXPECT_EQ(Markers(), Strings{"--- RB_RenderDebugUtils ---\n"}) << flags;
    EXPECT_EQ(gl->count("glGetError"), 0) << flags;  // not even the closing check
  }
  backEnd().refdef.rdflags = 0;
  Run();
  const Strings m = Markers();
  EXPECT_NE(std::find(m.begin(), m.end(), "--- r_showLightGrid > 0: Rendering light grid\n"), m.end());

  // the node view needs a loaded world as well
  SetInt("r_showCubeProbes", 0);
  SetInt("r_showLightGrid", 0);
  SetInt("r_showBspNodes", 1);
  SetInt("r_showDecalProjectors", 1);
  S->tr->world = nullptr;
  Run();
  EXPECT_EQ(gl->count("glGetError"), 0);
  EXPECT_EQ(gl->count("glDrawElements"), 0);
}

TEST_F(Debug, LightGridPointsAreDrawnUpTo1024UnitsAway) {
  Begin();
  bspGridPoint_t points[3];
  memset(points, 0, sizeof(points));
  VectorSet(points[0].origin, 1024, 0, 0);        // exactly at the limit
  VectorSet(points[1].origin, 0, 1024.01f, 0);    // just beyond
  VectorSet(points[2].origin, 0, 0, -3);
  for (bspGridPoint_t &p : points) {
    VectorSet(p.direction, 0, 0, 1);
    Vector4Copy(colorRed, p.directedColor);
  }
  world.lightGridData = points;
  world.numLightGridPoints = 3;
  SetInt("r_showLightGrid", 1);
  Run();
  // two arrows of two tetrahedra, twelve vertexes each
  EXPECT_EQ(DebugBatches(), std::vector<int>{48});
}

// Variants 2 and 3 keep leaves or decision nodes alone; leaves without
// surfaces never show without occlusion culling. Each node is drawn in the
// view and again in the overview square.
TEST_F(Debug, BspNodeVariantsChooseTheirNodes) {
  Begin();
  bspNode_t nodes[3];
  link_t cells[3];
  VBO_t vbo;
  IBO_t ibo;
  memset(nodes, 0, sizeof(nodes));
  memset(&vbo, 0, sizeof(vbo));
  memset(&ibo, 0, sizeof(ibo));
  vbo.vertexesVBO = 77;
  ibo.indexesVBO = 78;
  nodes[0].contents = NODE_CONTENTS_INNER;
  nodes[1].contents = 0;
  nodes[1].numMarkSurfaces = 2;
  nodes[2].contents = 0;  // a leaf without surfaces
  link_t &stack = S->tr->traversalStack;
  stack.next = &cells[0];
  for (int i = 0; i < 3; i++) {
    nodes[i].volumeVBO = &vbo;
    nodes[i].volumeIBO = &ibo;
    nodes[i].volumeVerts = 8;
    nodes[i].volumeIndexes = 30;
    cells[i].data = &nodes[i];
    cells[i].next = i < 2 ? &cells[i + 1] : &stack;
  }
  nodes[1].visCounts[0] = 5;  // the leaf is in the set, the decision node not
  S->tr->visIndex = 0;
  S->tr->visCounts[0] = 5;

  struct Case {
    int variant;
    int nodeDraws;
    bool yellowOrBlue, green;
  } cases[] = {{1, 4, true, true}, {2, 2, false, true}, {3, 2, true, false}};
  for (const Case &c : cases) {
    SetInt("r_showBspNodes", c.variant);
    Run();
    const Colors colors = ColorUploads();
    bool blue = false, green = false;
    for (const auto &col : colors) {
      blue = blue || Near(col, 0, 0, 1, 1);
      green = green || Near(col, 0, 1, 0, 1);
    }
    EXPECT_EQ(blue, c.yellowOrBlue) << c.variant;
    EXPECT_EQ(green, c.green) << c.variant;
    int nodeDraws = 0;
    for (const std::string &d : Calls("glDrawElements"))
      if (d.find("(4, 30,") != std::string::npos) nodeDraws++;
    EXPECT_EQ(nodeDraws, c.nodeDraws) << c.variant;
    // the overview square and the view's viewport back afterwards
    const Strings viewports = Calls("glViewport");
    ASSERT_GE(viewports.size(), 2u);
    EXPECT_EQ(viewports[0], "glViewport(20, 90, 300, 300)");
    EXPECT_EQ(viewports.back(), "glViewport(0, 0, 640, 480)");
    int offsetOn = 0, offsetOff = 0;
    for (const std::string &e : Calls("glEnable")) offsetOn += e == "glEnable(32823)";
    for (const std::string &e : Calls("glDisable")) offsetOff += e == "glDisable(32823)";
    EXPECT_EQ(offsetOn, c.green ? 2 : 0) << c.variant;
    EXPECT_EQ(offsetOn, offsetOff) << c.variant;
  }
  stack.next = stack.prev = &stack;
}

}  // namespace
}  // namespace debug_test
