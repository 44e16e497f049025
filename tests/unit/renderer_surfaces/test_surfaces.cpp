// The surface tessellators on the recording GL: which world surfaces are
// recorded as ranges of their own buffers and which are copied (settings,
// sky batches, copy batches, processor deforms), the copied vertex, fans
// of polygons and decals, module polygon buffers with counts and indexes
// outside their record, frame blending of vertex-animated meshes on the
// processor and in buffers, skinning on the processor against a pose
// computed here (with weights naming bones the model lacks), tangent
// frames in G-buffer and shadow batches, skinning in the programs, meshes
// drawn from their own buffers as batches of their own, the thousand-range
// limit of a draw, flares facing away, and the kinds that add nothing.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_surfaces.h"

namespace surfaces_test {
namespace {

constexpr int kTriangleBytes = 12;  // a range starts at a byte offset: three 4-byte indexes per triangle

void Vector4Set(float *v, float a, float b, float c, float d) { v[0] = a, v[1] = b, v[2] = c, v[3] = d; }

class Surfaces : public ImageBench {
 protected:
  const surfacesProbe_t *S = nullptr;
  shaderCommands_t *tess = nullptr;
  shader_t plain, deformed;
  VBO_t surfaceVBO;
  IBO_t surfaceIBO;

  void SetUp() override {
    Fake_CvarResetAll();
    Start(Caps());  // the Mesa class: no deforms in the programs
    R_ProbeSurfaces_t fn = (R_ProbeSurfaces_t)dlsym(lib, "R_ProbeSurfaces");
    ASSERT_TRUE(fn);
    S = fn();
    tess = S->tess;
    gl->install(0);
    memset(&plain, 0, sizeof(plain));
    Br_strncpyz(plain.name, "plain", sizeof(plain.name));
    plain.sort = SS_OPAQUE;
    deformed = plain;
    Br_strncpyz(deformed.name, "deformed", sizeof(deformed.name));
    deformed.numDeforms = 1;
    deformed.deforms[0].deformation = DEFORM_WAVE;
    memset(&surfaceVBO, 0, sizeof(surfaceVBO));
    memset(&surfaceIBO, 0, sizeof(surfaceIBO));
    Br_strncpyz(surfaceVBO.name, "surfaceVBO", sizeof(surfaceVBO.name));
    Br_strncpyz(surfaceIBO.name, "surfaceIBO", sizeof(surfaceIBO.name));
    surfaceVBO.vertexesVBO = 77;
    surfaceIBO.indexesVBO = 78;
  }

  // A fresh batch of the recording iterator (or the one given).
  void Begin(shader_t *shader = nullptr, void (*iterator)(void) = nullptr, bool skipTangents = false,
             bool skipVBO = false) {
    S->init();
    S->begin(iterator ? iterator : S->recordIterator, nullptr, shader ? shader : &plain, skipTangents ? brtrue : brfalse,
             skipVBO ? brtrue : brfalse);
  }
  void Tessellate(void *surface) { S->table[*(surfaceType_t *)surface](surface); }

  static std::vector<uint32_t> Indexes(const shaderCommands_t *t) {
    return std::vector<uint32_t>(t->indexes, t->indexes + t->numIndexes);
  }
};

// ---- world faces, grids and triangle soups

struct WorldSurface {
  srfVert_t verts[3];
  srfTriangle_t triangle;
  srfSurfaceFace_t face;  // also the layout of triangle soups
  srfGridMesh_t grid;

  WorldSurface(surfaceType_t type, VBO_t *vbo, IBO_t *ibo) {
    memset(this, 0, sizeof(*this));
    for (int v = 0; v < 3; v++) {
      VectorSet(verts[v].xyz, (float)v, 2.0f * v, 3.0f);
      verts[v].st[0] = 0.25f * v;
      verts[v].st[1] = 0.5f;
      verts[v].lightmap[0] = 0.125f;
      verts[v].lightmap[1] = 0.75f * v;
      VectorSet(verts[v].tangent, 1, 0, 0);
      VectorSet(verts[v].binormal, 0, 1, 0);
      VectorSet(verts[v].normal, 0, 0, 1);
      Vector4Set(verts[v].lightColor, 0.1f, 0.2f, 0.3f, 0.4f);
    }
    triangle.indexes[0] = 0, triangle.indexes[1] = 2, triangle.indexes[2] = 1;
    face.surfaceType = type;
    face.numTriangles = grid.numTriangles = 1;
    face.triangles = grid.triangles = &triangle;
    face.numVerts = grid.numVerts = 3;
    face.verts = grid.verts = verts;
    face.firstTriangle = grid.firstTriangle = 5;
    face.vbo = grid.vbo = vbo;
    face.ibo = grid.ibo = ibo;
    grid.surfaceType = SF_GRID;
  }
  void *Record() { return face.surfaceType == SF_GRID ? (void *)&grid : (void *)&face; }
};

TEST_F(Surfaces, WorldSurfacesAreRangesOfTheirBuffersUnlessTheBatchMustCopy) {
  enum Iter { RECORD, SKY };
  struct Case {
    const char *what;
    surfaceType_t type;
    const char *setting;
    int settingValue;
    bool buffers;
    Iter iterator;
    bool skipVBO, deform, range;
    bool programDeforms = false;  // a GL 3 driver deforming in the programs
  } cases[] = {
      {"face", SF_FACE, "r_vboFaces", 1, true, RECORD, false, false, true},
      {"face, setting off", SF_FACE, "r_vboFaces", 0, true, RECORD, false, false, false},
      {"face without buffers", SF_FACE, "r_vboFaces", 1, false, RECORD, false, false, false},
      {"face under the sky", SF_FACE, "r_vboFaces", 1, true, SKY, false, false, false},
      {"face in a copy batch", SF_FACE, "r_vboFaces", 1, true, RECORD, true, false, false},
      {"face with a processor deform", SF_FACE, "r_vboFaces", 1, true, RECORD, false, true, false},
      {"grid under the sky", SF_GRID, "r_vboCurves", 1, true, SKY, false, false, true},
      {"grid in a copy batch", SF_GRID, "r_vboCurves", 1, true, RECORD, true, false, true},
      {"grid, setting off", SF_GRID, "r_vboCurves", 0, true, RECORD, false, false, false},
      {"grid with a processor deform", SF_GRID, "r_vboCurves", 1, true, RECORD, false, true, false},
      {"soup under the sky", SF_TRIANGLES, "r_vboTriangles", 1, true, SKY, false, false, true},
      {"soup, setting off", SF_TRIANGLES, "r_vboTriangles", 0, true, RECORD, false, false, false},
      {"soup with a processor deform", SF_TRIANGLES, "r_vboTriangles", 1, true, RECORD, false, true, false},
      {"face deformed in the programs", SF_FACE, "r_vboFaces", 1, true, RECORD, false, true, true, true},
      {"grid deformed in the programs", SF_GRID, "r_vboCurves", 1, true, RECORD, false, true, true, true},
  };
  for (const Case &c : cases) {
    SetInt("r_vboFaces", 1);
    SetInt("r_vboCurves", 1);
    SetInt("r_vboTriangles", 1);
    SetInt(c.setting, c.settingValue);
    SetInt("r_vboDeformVertexes", c.programDeforms ? 1 : 0);
    S->glConfig->driverType = c.programDeforms ? GLDRV_OPENGL3 : GLDRV_MESA;
    WorldSurface w(c.type, c.buffers ? &surfaceVBO : nullptr, c.buffers ? &surfaceIBO : nullptr);
    Begin(c.deform ? &deformed : &plain, c.iterator == SKY ? S->skyIterator : nullptr, false, c.skipVBO);
    Tessellate(w.Record());
    Tessellate(w.Record());
    if (c.range) {
      EXPECT_EQ(tess->multiDrawPrimitives, 2) << c.what;
      EXPECT_EQ(tess->multiDrawCounts[1], 3) << c.what;
      EXPECT_EQ((uintptr_t)tess->multiDrawIndexes[1], (uintptr_t)(5 * kTriangleBytes)) << c.what;
      EXPECT_EQ(tess->numVertexes, 0u) << c.what;
      EXPECT_EQ(S->glState->currentVBO, &surfaceVBO) << c.what;
      EXPECT_EQ(S->glState->currentIBO, &surfaceIBO) << c.what;
    } else {
      EXPECT_EQ(tess->multiDrawPrimitives, 0) << c.what;
      EXPECT_EQ(tess->numVertexes, 6u) << c.what;
      EXPECT_EQ(Indexes(tess), (std::vector<uint32_t>{0, 2, 1, 3, 5, 4})) << c.what;
      EXPECT_EQ(S->glState->currentVBO, tess->vbo) << c.what;
    }
  }
}

TEST_F(Surfaces, TheRangeAfterAThousandDrawsTheThousandFirst) {
  WorldSurface w(SF_FACE, &surfaceVBO, &surfaceIBO);
  Begin();
  for (int i = 0; i < MAX_MULTIDRAW_PRIMITIVES; i++) {
    w.face.firstTriangle = i;
    Tessellate(w.Record());
  }
  EXPECT_EQ(S->numDrawn(), 0);
  w.face.firstTriangle = 4321;
  Tessellate(w.Record());
  ASSERT_EQ(S->numDrawn(), 1);
  EXPECT_EQ(S->drawn(0)->multiDrawPrimitives, MAX_MULTIDRAW_PRIMITIVES);
  EXPECT_EQ(S->drawn(0)->lastStart, (uintptr_t)((MAX_MULTIDRAW_PRIMITIVES - 1) * kTriangleBytes));
  EXPECT_EQ(S->drawn(0)->vbo, &surfaceVBO);
  EXPECT_EQ(tess->multiDrawPrimitives, 1);
  EXPECT_EQ((uintptr_t)tess->multiDrawIndexes[0], (uintptr_t)(4321 * kTriangleBytes));
}

TEST_F(Surfaces, CopiedFacesAreDrawnBeforeARangeJoinsTheirBatch) {
  // faces copied (their setting off) then a grid of the world's buffers in
  // one batch: the copies are drawn first, the grid starts a range batch
  SetInt("r_vboFaces", 0);
  SetInt("r_vboCurves", 1);
  WorldSurface face(SF_FACE, &surfaceVBO, &surfaceIBO);
  WorldSurface grid(SF_GRID, &surfaceVBO, &surfaceIBO);
  Begin();
  Tessellate(face.Record());
  Tessellate(face.Record());
  EXPECT_EQ(S->numDrawn(), 0);
  Tessellate(grid.Record());
  ASSERT_EQ(S->numDrawn(), 1);
  EXPECT_EQ(S->drawn(0)->numIndexes, 6u);
  EXPECT_EQ(S->drawn(0)->multiDrawPrimitives, 0);
  EXPECT_EQ(S->drawn(0)->vbo, tess->vbo);
  EXPECT_EQ(tess->numIndexes, 0u);
  EXPECT_EQ(tess->multiDrawPrimitives, 1);
  // further ranges join the range batch without another draw
  Tessellate(grid.Record());
  EXPECT_EQ(S->numDrawn(), 1);
  EXPECT_EQ(tess->multiDrawPrimitives, 2);
}

TEST_F(Surfaces, AFaceInASkyBatchIsCopiedWhicheverPassBeganIt) {
  shader_t sky = plain;
  sky.isSky = brtrue;
  WorldSurface w(SF_FACE, &surfaceVBO, &surfaceIBO);
  for (void (*iterator)(void) : {S->genericIterator, S->gbufferIterator}) {
    Begin(&sky, iterator);
    ASSERT_EQ(tess->stageIteratorFunc, S->skyIterator);
    Tessellate(w.Record());
    EXPECT_EQ(tess->multiDrawPrimitives, 0);
    EXPECT_EQ(tess->numVertexes, 3u);
    S->init();  // the sky iterator stands in elsewhere: the batch is dropped, not drawn
  }
}

TEST_F(Surfaces, OwnBufferMeshesAreBatchesOfTheirOwnAfterThePendingOne) {
  srfVBOMesh_t mesh;
  memset(&mesh, 0, sizeof(mesh));
  mesh.surfaceType = SF_VBO_MESH;
  mesh.numIndexes = 36;
  mesh.numVerts = 24;
  mesh.vbo = &surfaceVBO;
  mesh.ibo = &surfaceIBO;
  polyVert_t verts[3];
  memset(verts, 0, sizeof(verts));
  srfPoly_t poly = {SF_POLY, 0, 3, 0, verts};
  Begin();
  Tessellate(&poly);
  Tessellate(&mesh);
  Tessellate(&poly);
  ASSERT_EQ(S->numDrawn(), 2);
  EXPECT_EQ(S->drawn(0)->numVertexes, 3u);  // the polygon, from the streaming buffers
  EXPECT_EQ(S->drawn(0)->vbo, tess->vbo);
  EXPECT_EQ(S->drawn(1)->numIndexes, 36u);
  EXPECT_EQ(S->drawn(1)->numVertexes, 24u);
  EXPECT_EQ(S->drawn(1)->vbo, &surfaceVBO);
  EXPECT_EQ(tess->numVertexes, 3u);  // the second polygon, back on the streaming buffers
  EXPECT_EQ(S->glState->currentVBO, tess->vbo);
}

TEST_F(Surfaces, ACopiedWorldVertexKeepsItsCoordinatesFrameAndLightColour) {
  SetInt("r_vboFaces", 0);
  WorldSurface w(SF_FACE, nullptr, nullptr);
  Begin();
  Tessellate(w.Record());
  const int n = 2;
  EXPECT_EQ(std::vector<float>(tess->xyz[n], tess->xyz[n] + 4), (std::vector<float>{2, 4, 3, 1}));
  EXPECT_EQ(std::vector<float>(tess->texCoords[n], tess->texCoords[n] + 4), (std::vector<float>{0.5f, 0.5f, 0, 1}));
  EXPECT_EQ(std::vector<float>(tess->lightCoords[n], tess->lightCoords[n] + 4),
            (std::vector<float>{0.125f, 1.5f, 0, 1}));
  EXPECT_EQ(std::vector<float>(tess->normals[n], tess->normals[n] + 3), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(std::vector<float>(tess->tangents[n], tess->tangents[n] + 3), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(std::vector<float>(tess->colors[n], tess->colors[n] + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

// ---- polygons, decals and polygon buffers

TEST_F(Surfaces, PolygonsAndDecalsAreFansAndTooFewCornersAddNoIndex) {
  struct Case {
    surfaceType_t type;
    int numVerts;
    uint32_t expectVerts;
    std::vector<uint32_t> indexes;  // after one vertex already in the batch
  } cases[] = {
      {SF_POLY, 1, 1, {}},
      {SF_POLY, 2, 2, {}},
      {SF_POLY, 3, 3, {1, 2, 3}},
      {SF_POLY, 5, 5, {1, 2, 3, 1, 3, 4, 1, 4, 5}},
      {SF_DECAL, 4, 4, {1, 2, 3, 1, 3, 4}},
      {SF_DECAL, 12, MAX_DECAL_VERTS, {}},  // more than the record holds: its ten corners
  };
  for (const Case &c : cases) {
    polyVert_t verts[MAX_DECAL_VERTS + 2];
    memset(verts, 0, sizeof(verts));
    for (int i = 0; i < MAX_DECAL_VERTS + 2; i++) {
      VectorSet(verts[i].xyz, (float)i, 0, 0);
      verts[i].st[0] = 0.5f;
      verts[i].modulate[0] = 255;
      verts[i].modulate[3] = 51;
    }
    srfPoly_t seed = {SF_POLY, 0, 1, 0, verts};
    srfPoly_t poly = {SF_POLY, 0, (int16_t)c.numVerts, 0, verts};
    srfDecal_t decal;
    memset(&decal, 0, sizeof(decal));
    decal.surfaceType = SF_DECAL;
    decal.numVerts = c.numVerts;
    memcpy(decal.verts, verts, sizeof(decal.verts));
    Begin();
    Tessellate(&seed);
    Tessellate(c.type == SF_POLY ? (void *)&poly : (void *)&decal);
    EXPECT_EQ(tess->numVertexes, 1 + c.expectVerts) << c.numVerts;
    std::vector<uint32_t> want = c.indexes;
    if (c.type == SF_DECAL && c.numVerts > MAX_DECAL_VERTS)
      for (uint32_t j = 1; j + 1 < MAX_DECAL_VERTS; j++) want.insert(want.end(), {1, 1 + j, 2 + j});
    EXPECT_EQ(Indexes(tess), want) << c.numVerts;
    EXPECT_FLOAT_EQ(tess->colors[1][0], 1.0f);
    EXPECT_FLOAT_EQ(tess->colors[1][3], 0.2f);
    EXPECT_FLOAT_EQ(tess->texCoords[1][3], 1.0f);
    EXPECT_FLOAT_EQ(tess->xyz[c.expectVerts][3], 1.0f);
  }
}

TEST_F(Surfaces, PolygonBuffersStayInsideTheirRecordWhateverTheModuleWrote) {
  struct Case {
    const char *what;
    int numVerts, numIndicies;
    int badIndexAt;  // an index equal to the vertex count there, -1 for none
    uint32_t expectVerts, expectIndexes;
    bool warns;
  } cases[] = {
      {"plain", 4, 6, -1, 4, 6, false},
      {"negative counts", -1, -1, -1, 0, 0, false},
      {"one vertex too many", MAX_PB_VERTS + 1, 6, -1, MAX_PB_VERTS, 6, false},
      {"one index too many", MAX_PB_VERTS, MAX_PB_INDICIES + 1, -1, MAX_PB_VERTS, MAX_PB_INDICIES, false},
      {"a broken triangle", 4, 7, -1, 4, 6, false},
      {"an index at the vertex count", 4, 6, 2, 0, 0, true},
      {"a bad index in the cut triangle", 4, 7, 6, 4, 6, false},
  };
  for (const Case &c : cases) {
    std::unique_ptr<polyBuffer_t> pb(new polyBuffer_t());
    memset(pb.get(), 0, sizeof(*pb));
    const int nv = c.numVerts < 0 ? 0 : c.numVerts > MAX_PB_VERTS ? MAX_PB_VERTS : c.numVerts;
    for (int i = 0; i < MAX_PB_INDICIES; i++) pb->indicies[i] = nv ? (glIndex_t)(i % (nv < 3 ? nv : 3)) : 0;
    if (c.badIndexAt >= 0) pb->indicies[c.badIndexAt] = (glIndex_t)c.numVerts;
    pb->numVerts = c.numVerts;
    pb->numIndicies = c.numIndicies;
    for (int v = 0; v < MAX_PB_VERTS; v++) {
      Vector4Set(pb->xyz[v], (float)v, 1, 2, 9);
      pb->color[v][1] = 255;
    }
    srfPolyBuffer_t surf = {SF_POLYBUFFER, 0, pb.get()};
    polyVert_t one;
    memset(&one, 0, sizeof(one));
    srfPoly_t seed = {SF_POLY, 0, 1, 0, &one};
    Begin();
    Tessellate(&seed);
    const std::string out = Output([&] { Tessellate(&surf); });
    EXPECT_EQ(tess->numVertexes, 1 + c.expectVerts) << c.what;
    EXPECT_EQ(tess->numIndexes, c.expectIndexes) << c.what;
    EXPECT_EQ(out.find("Tess_SurfacePolybuffer") != std::string::npos, c.warns) << c.what << out;
    if (c.expectIndexes) {
      EXPECT_EQ(tess->indexes[0], 1u) << c.what;  // behind the vertex already there
      EXPECT_EQ(tess->indexes[c.expectIndexes - 1], 1u + pb->indicies[c.expectIndexes - 1]) << c.what;
    }
    if (c.expectVerts) {
      EXPECT_FLOAT_EQ(tess->xyz[c.expectVerts][3], 1.0f) << c.what;  // not the buffer's own fourth component
      EXPECT_FLOAT_EQ(tess->colors[1][1], 1.0f) << c.what;
    }
  }
}

// ---- vertex-animated meshes

struct MdvMesh {
  mdvModel_t model;
  mdvSurface_t surf;
  mdvVertex_t verts[2 * 3];  // two frames of three
  mdvSt_t st[3];
  srfTriangle_t triangle;
  srfVBOMDVMesh_t vboSurf;

  MdvMesh(VBO_t *vbo, IBO_t *ibo) {
    memset(this, 0, sizeof(*this));
    model.numFrames = 2;
    for (int f = 0; f < 2; f++)
      for (int v = 0; v < 3; v++) VectorSet(verts[f * 3 + v].xyz, (v == 1) + 10.0f * f, (v == 2) * 1.0f, 4.0f * f);
    st[1].st[0] = 1;
    st[2].st[1] = 1;
    triangle.indexes[0] = 0, triangle.indexes[1] = 1, triangle.indexes[2] = 2;
    surf.surfaceType = SF_MDV;
    surf.numVerts = 3;
    surf.verts = verts;
    surf.st = st;
    surf.numTriangles = 1;
    surf.triangles = &triangle;
    surf.model = &model;
    vboSurf.surfaceType = SF_VBO_MDVMESH;
    vboSurf.mdvModel = &model;
    vboSurf.mdvSurface = &surf;
    vboSurf.numIndexes = 3;
    vboSurf.numVerts = 3;
    vboSurf.vbo = vbo;
    vboSurf.ibo = ibo;
  }
};

TEST_F(Surfaces, MeshFramesBlendOnlyBetweenTwoDifferentFrames) {
  struct Case {
    int frame, oldframe;
    float backlerp;
    float x1;             // x of vertex 1 (frame 0: 1, frame 1: 11)
    float interpolation;  // what the buffer variant hands the programs
  } cases[] = {
      {1, 1, 0.5f, 11, 0},      // the same frame: unblended whatever backlerp says
      {1, 0, 0.25f, 8.5f, 0.75f},
      {0, 1, 0, 1, 1},
      {7, 1, 0.5f, 6, 0.5f},    // a frame the mesh lacks draws frame 0
  };
  MdvMesh m(&surfaceVBO, &surfaceIBO);
  for (const Case &c : cases) {
    Begin();
    S->entity->e.frame = c.frame;
    S->entity->e.oldframe = c.oldframe;
    S->entity->e.backlerp = c.backlerp;
    Tessellate(&m.surf);
    ASSERT_EQ(tess->numVertexes, 3u);
    EXPECT_FLOAT_EQ(tess->xyz[1][0], c.x1) << c.frame << c.oldframe;
    EXPECT_FLOAT_EQ(tess->xyz[1][3], 1.0f);
    EXPECT_EQ(Indexes(tess), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_FLOAT_EQ(tess->texCoords[2][1], 1.0f);
    Tessellate(&m.vboSurf);
    EXPECT_FLOAT_EQ(S->glState->vertexAttribsInterpolation, c.interpolation) << c.frame << c.oldframe;
    EXPECT_EQ(S->glState->vertexAttribsNewFrame, (uint32_t)(c.frame < 2 ? c.frame : 0));
    EXPECT_EQ(S->glState->vertexAttribsOldFrame, (uint32_t)c.oldframe);
  }
}

// ---- skeletal meshes on the processor

constexpr float kHalf = 0.70710678f;  // sin and cos of 45 degrees

struct Md5Mesh {
  md5Bone_t bones[3];  // the third only while a test widens the model
  md5Model_t model;
  md5Weight_t weights[5];
  md5Weight_t *vertWeights[3][3];
  md5Vertex_t verts[3];
  srfTriangle_t triangle;
  md5Surface_t surf;

  Md5Mesh() {
    memset(this, 0, sizeof(*this));
    // bind pose: bone 0 at the origin, bone 1 at (0, 0, 5), neither turned
    for (int b = 0; b < 3; b++) {
      bones[b].rotation[3] = 1;
      VectorSet(bones[b].origin, 0, 0, 5.0f * b);
      MatrixIdentity(bones[b].inverseTransform);
      bones[b].inverseTransform[14] = -5.0f * b;
    }
    model.numBones = 2;
    model.bones = bones;
    weights[0] = {0, 0.75f, {1, 0, 0}};
    weights[1] = {1, 0.25f, {0, 1, 0}};
    weights[2] = {1, 1.0f, {0, 0, 2}};
    weights[3] = {200, 0.5f, {9, 9, 9}};  // bones the model lacks
    weights[4] = {2, 0.5f, {3, 3, 3}};
    vertWeights[0][0] = &weights[0], vertWeights[0][1] = &weights[1], vertWeights[0][2] = &weights[4];
    vertWeights[1][0] = &weights[2], vertWeights[1][1] = &weights[3];
    VectorSet(verts[0].position, 1, 2, 3);
    VectorSet(verts[1].position, 0, 1, 7);
    VectorSet(verts[2].position, 4, 4, 4);
    for (int v = 0; v < 3; v++) {
      verts[v].weights = vertWeights[v];
      verts[v].numWeights = v == 0 ? 3 : v == 1 ? 2 : 0;
      VectorSet(verts[v].tangent, 1, 0, 0);
      VectorSet(verts[v].binormal, 0, 1, 0);
      VectorSet(verts[v].normal, 0, 0, 1);
      verts[v].texCoords[0] = 0.5f * v;
    }
    triangle.indexes[0] = 0, triangle.indexes[1] = 1, triangle.indexes[2] = 2;
    surf.surfaceType = SF_MD5;
    surf.numVerts = 3;
    surf.verts = verts;
    surf.numTriangles = 1;
    surf.triangles = &triangle;
    surf.model = &model;
  }
};

// The posed skeleton: bone 0 turned 90 degrees about z and moved to
// (10, 0, 0); bone 1 at (0, 0, 5) turned 90 degrees about x; scale 2.
void PoseSkeleton(refSkeleton_t *skel, refSkeletonType_t type) {
  memset(skel, 0, sizeof(*skel));
  skel->type = type;
  skel->numBones = 2;
  Vector4Set(skel->bones[0].rotation, 0, 0, kHalf, kHalf);
  VectorSet(skel->bones[0].origin, 10, 0, 0);
  Vector4Set(skel->bones[1].rotation, kHalf, 0, 0, kHalf);
  VectorSet(skel->bones[1].origin, 0, 0, 5);
  VectorSet(skel->scale, 2, 2, 2);
}

// The pose by hand: each bone as its turn, scale and origin.
void PosedPoint(int bone, const float p[3], float out[3]) {
  const float s[3] = {2 * p[0], 2 * p[1], 2 * p[2]};
  if (bone == 0) {  // about z: x -> y, y -> -x
    out[0] = -s[1] + 10, out[1] = s[0], out[2] = s[2];
  } else {  // about x: y -> z, z -> -y
    out[0] = s[0], out[1] = -s[2], out[2] = s[1] + 5;
  }
}

TEST_F(Surfaces, ProcessorSkinningMatchesThePoseAndSkipsBonesTheModelLacks) {
  enum Mode { FULL, POSITIONS };
  struct Case {
    const char *what;
    refSkeletonType_t type;
    Mode mode;
  } cases[] = {
      {"absolute, full", SK_ABSOLUTE, FULL},
      {"absolute, positions only", SK_ABSOLUTE, POSITIONS},
      {"relative, full", SK_RELATIVE, FULL},
      {"relative, positions only", SK_RELATIVE, POSITIONS},
  };
  Md5Mesh m;
  for (const Case &c : cases) {
    // the shadow-fill iterator is the one batch that may skip tangent frames
    // a wider model first, so that a bone past the narrow model's count has a matrix from before
    for (int numBones : {3, 2}) {
      Begin(nullptr, c.mode == POSITIONS ? S->shadowFillIterator : nullptr, c.mode == POSITIONS);
      PoseSkeleton(&S->entity->e.skeleton, c.type);
      m.model.numBones = (uint16_t)numBones;
      Tessellate(&m.surf);
    }
    ASSERT_EQ(tess->numVertexes, 3u) << c.what;
    EXPECT_EQ(Indexes(tess), (std::vector<uint32_t>{0, 1, 2})) << c.what;
    float want[3][3] = {};
    for (int v = 0; v < 2; v++) {
      const md5Vertex_t &vert = m.verts[v];
      for (uint32_t k = 0; k < vert.numWeights; k++) {
        const md5Weight_t *w = vert.weights[k];
        if (w->boneIndex >= 2) continue;
        float p[3];
        if (c.type == SK_ABSOLUTE && c.mode == FULL) {  // posed from the bind pose
          const float local[3] = {vert.position[0], vert.position[1], vert.position[2] - 5.0f * w->boneIndex};
          PosedPoint(w->boneIndex, local, p);
        } else if (c.type == SK_ABSOLUTE) {  // posed from the weight's own offset
          PosedPoint(w->boneIndex, w->offset, p);
        } else if (c.mode == FULL) {  // unposed
          VectorCopy(vert.position, p);
        } else {  // the bind pose from the offsets
          VectorSet(p, w->offset[0], w->offset[1], w->offset[2] + 5.0f * w->boneIndex);
        }
        for (int i = 0; i < 3; i++) want[v][i] += w->boneWeight * p[i];
      }
    }
    for (int v = 0; v < 3; v++) {
      for (int i = 0; i < 3; i++) EXPECT_NEAR(tess->xyz[v][i], want[v][i], 1e-4) << c.what << " vertex " << v;
      EXPECT_FLOAT_EQ(tess->xyz[v][3], 1.0f);
      EXPECT_FLOAT_EQ(tess->texCoords[v][0], 0.5f * v);
    }
    if (c.mode == FULL && c.type == SK_ABSOLUTE) {
      // vertex 0's normal: 0.75 of bone 0's turn (z stays), 0.25 of bone 1's (z -> -y), scaled by 2
      EXPECT_NEAR(tess->normals[0][1], -0.5f, 1e-4) << c.what;
      EXPECT_NEAR(tess->normals[0][2], 1.5f, 1e-4) << c.what;
      // vertex 1's only known bone is bone 1: its tangent stays x, scaled
      EXPECT_NEAR(tess->tangents[1][0], 2.0f, 1e-4) << c.what;
    }
  }
}

TEST_F(Surfaces, SkeletalBufferMeshesSkinInTheProgramsOnlyWithAnAbsoluteSkeleton) {
  Md5Mesh m;
  srfVBOMD5Mesh_t mesh;
  memset(&mesh, 0, sizeof(mesh));
  mesh.surfaceType = SF_VBO_MD5MESH;
  mesh.md5Model = &m.model;
  mesh.numBoneRemap = 1;
  mesh.boneRemapInverse[0] = 1;  // the mesh's bone 0 is the model's bone 1
  mesh.numIndexes = 3;
  mesh.numVerts = 3;
  mesh.vbo = &surfaceVBO;
  mesh.ibo = &surfaceIBO;
  for (refSkeletonType_t type : {SK_ABSOLUTE, SK_RELATIVE}) {
    Begin();
    PoseSkeleton(&S->entity->e.skeleton, type);
    Tessellate(&mesh);
    ASSERT_EQ(S->numDrawn(), 1) << type;
    const probeDrawnBatch_t *d = S->drawn(0);
    EXPECT_EQ(d->vboVertexSkinning, type == SK_ABSOLUTE ? brtrue : brfalse) << type;
    EXPECT_FALSE(tess->vboVertexSkinning);  // the next batch starts without
    if (type != SK_ABSOLUTE) continue;
    // bone 1's matrix carries a bind-pose point to where the pose puts it
    const float bind[3] = {1, 2, 8}, local[3] = {1, 2, 3};
    float want[3], got[3];
    PosedPoint(1, local, want);
    for (int r = 0; r < 3; r++)
      got[r] = d->bone0[r] * bind[0] + d->bone0[4 + r] * bind[1] + d->bone0[8 + r] * bind[2] + d->bone0[12 + r];
    for (int r = 0; r < 3; r++) EXPECT_NEAR(got[r], want[r], 1e-4) << r;
  }
}

TEST_F(Surfaces, GBufferBatchesGetTangentFramesEvenWhenAskedToSkipThem) {
  struct Case {
    const char *what;
    bool gbuffer, shadowFill, skip, frames;
  } cases[] = {
      {"lit batch", false, false, false, true},
      {"G-buffer batch asked to skip", true, false, true, true},
      {"shadow batch", false, true, true, false},
  };
  MdvMesh mdv(nullptr, nullptr);
  Md5Mesh md5;
  for (const Case &c : cases) {
    for (void *surface : {(void *)&mdv.surf, (void *)&md5.surf}) {
      Begin(nullptr, c.gbuffer ? S->gbufferIterator : c.shadowFill ? S->shadowFillIterator : nullptr, c.skip);
      PoseSkeleton(&S->entity->e.skeleton, SK_ABSOLUTE);
      for (int v = 0; v < 3; v++) {
        Vector4Set(tess->normals[v], 7, 7, 7, 7);
        Vector4Set(tess->tangents[v], 7, 7, 7, 7);
      }
      Tessellate(surface);
      const bool isMdv = surface == &mdv.surf;
      if (!c.frames) {
        for (int v = 0; v < 3; v++) EXPECT_EQ(tess->normals[v][0], 7.0f) << c.what << isMdv << v;
      } else if (isMdv) {
        // the triangle lies in the xy-plane: its own frame, not the file's
        for (int v = 0; v < 3; v++) {
          EXPECT_NEAR(std::fabs(tess->normals[v][2]), 1.0f, 0.01f) << c.what << v;
          EXPECT_NEAR(VectorLength(tess->tangents[v]), 1.0f, 0.01f) << c.what << v;
        }
      } else {
        // vertex 1 hangs on bone 1 alone: its frame turned about x and scaled
        EXPECT_NEAR(tess->normals[1][1], -2.0f, 1e-4) << c.what;
        EXPECT_NEAR(tess->tangents[1][0], 2.0f, 1e-4) << c.what;
        EXPECT_NEAR(tess->binormals[1][2], 2.0f, 1e-4) << c.what;
      }
    }
  }
}

// ---- flares and the kinds that add nothing

TEST_F(Surfaces, AFlareIsAddedOnlyFromTheSideItsSurfaceFaces) {
  struct Case {
    float normalX;
    int adds;
  } cases[] = {{-1, 1}, {1, 0}};
  for (const Case &c : cases) {
    Begin();
    VectorSet(S->backEnd->viewParms.orientation.origin, 0, 0, 0);
    srfFlare_t flare;
    memset(&flare, 0, sizeof(flare));
    flare.surfaceType = SF_FLARE;
    VectorSet(flare.origin, 100, 0, 0);
    VectorSet(flare.normal, c.normalX, 0, 0);
    VectorSet(flare.color, 1, 1, 1);
    Tessellate(&flare);
    EXPECT_EQ(S->backEnd->pc.c_flareAdds, c.adds) << c.normalX;
    EXPECT_EQ(tess->numVertexes, 0u);
    EXPECT_EQ(tess->numIndexes, 0u);
  }
}

TEST_F(Surfaces, UnknownKindsAndSurfacesWithoutTheirBuffersAddNothing) {
  surfaceType_t bad = SF_BAD, shadowVolume = SF_VBO_SHADOW_VOLUME, skip = SF_SKIP;
  std::string out;
  Begin();
  out = Output([&] {
    Tessellate(&bad);
    Tessellate(&shadowVolume);
    Tessellate(&skip);
  });
  EXPECT_EQ(out, "Bad surface tesselated.\nBad surface tesselated.\n");
  srfVBOMesh_t mesh;
  memset(&mesh, 0, sizeof(mesh));
  mesh.surfaceType = SF_VBO_MESH;
  mesh.numIndexes = 6;
  mesh.vbo = &surfaceVBO;  // no index buffer
  Tessellate(&mesh);
  EXPECT_EQ(tess->numVertexes, 0u);
  EXPECT_EQ(tess->numIndexes, 0u);
  EXPECT_EQ(tess->multiDrawPrimitives, 0);
  EXPECT_EQ(S->glState->currentVBO, tess->vbo);
}

}  // namespace
}  // namespace surfaces_test
