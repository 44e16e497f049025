// fuzz_tessellate.cpp: the tessellators under what modules hand them. The
// first byte of an input picks the surface: even, a polygon buffer whose
// counts and indexes come from the input; odd, a skeletal mesh (at most the
// bone count the loaders allow) posed by a skeleton from the input, with
// weights naming any bone number, skinned on the processor and, for its
// buffer variant, into the batch's bone matrices. Every surface goes
// through the surface table into a batch that is then ended; no input may
// read or write outside a record or the batch.
#include <memory>

#include "probe_surfaces.h"
#include "renderer_fuzz.h"

#define FUZZ_MAX_MD5_VERTS 16  // vertexes of the fuzzed skeletal mesh
#define FUZZ_MAX_MD5_TRIS 8

static FuzzRenderer R;
static const surfacesProbe_t *S;
static const glProbe_t *gl;
static shader_t material;

// Reads the input in order; past its end every read is zero.
struct FuzzBytes {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)Byte() << (8 * i);
    return v;
  }
  // a small float, never infinite or NaN
  float Small() { return ((int)Byte() - 128) / 16.0f; }
};

static void Polybuffer(FuzzBytes &in) {
  static polyBuffer_t pb;
  memset(&pb, 0, sizeof(pb));
  pb.numVerts = (int32_t)in.U32();
  pb.numIndicies = (int32_t)in.U32();
  for (int v = 0; v < MAX_PB_VERTS && in.at < in.size; v++) pb.xyz[v][0] = in.Small();
  for (int i = 0; i < MAX_PB_INDICIES && in.at < in.size; i++) {
    // mostly small indexes, so that whole buffers get through
    const uint8_t b = in.Byte();
    pb.indicies[i] = b < 0xF0 ? b % 8 : in.U32();
  }
  srfPolyBuffer_t surf = {SF_POLYBUFFER, 0, &pb};
  S->table[SF_POLYBUFFER](&surf);
}

static void Skeletal(FuzzBytes &in) {
  static md5Bone_t bones[MD5_MAX_BONES];
  static md5Model_t model;
  static md5Vertex_t verts[FUZZ_MAX_MD5_VERTS];
  static md5Weight_t weights[FUZZ_MAX_MD5_VERTS][MD5_MAX_WEIGHTS];
  static md5Weight_t *weightPtrs[FUZZ_MAX_MD5_VERTS][MD5_MAX_WEIGHTS];
  static srfTriangle_t tris[FUZZ_MAX_MD5_TRIS];
  static md5Surface_t surf;
  static srfVBOMD5Mesh_t vboSurf;
  static VBO_t vbo;
  static IBO_t ibo;

  memset(&model, 0, sizeof(model));
  model.numBones = in.Byte() % (MD5_MAX_BONES + 1);  // the loaders refuse more
  model.bones = bones;
  for (int b = 0; b < MD5_MAX_BONES; b++) {
    memset(&bones[b], 0, sizeof(bones[b]));
    bones[b].rotation[3] = 1;
    MatrixIdentity(bones[b].inverseTransform);
  }
  for (int b = 0; b < model.numBones && in.at < in.size; b++) {
    for (int k = 0; k < 3; k++) bones[b].origin[k] = in.Small();
    bones[b].inverseTransform[12] = in.Small();
  }

  refSkeleton_t *skel = &S->entity->e.skeleton;
  skel->type = (refSkeletonType_t)(in.Byte() % 3);
  skel->numBones = (short)in.U32();  // the tessellators must not trust it
  for (int k = 0; k < 3; k++) skel->scale[k] = in.Small();
  for (int b = 0; b < MAX_BONES; b++) {
    for (int k = 0; k < 3; k++) skel->bones[b].origin[k] = in.Small();
    for (int k = 0; k < 4; k++) skel->bones[b].rotation[k] = in.Small() / 8.0f;
  }

  const int numVerts = in.Byte() % (FUZZ_MAX_MD5_VERTS + 1);
  for (int v = 0; v < numVerts; v++) {
    md5Vertex_t *vert = &verts[v];
    memset(vert, 0, sizeof(*vert));
    for (int k = 0; k < 3; k++) vert->position[k] = in.Small();
    vert->numWeights = in.Byte() % (MD5_MAX_WEIGHTS + 1);
    vert->weights = weightPtrs[v];
    for (uint32_t w = 0; w < MD5_MAX_WEIGHTS; w++) {
      weights[v][w] = {in.Byte(), in.Small(), {in.Small(), in.Small(), in.Small()}};
      weightPtrs[v][w] = &weights[v][w];
    }
  }
  const int numTris = numVerts ? in.Byte() % (FUZZ_MAX_MD5_TRIS + 1) : 0;
  for (int t = 0; t < numTris; t++)
    for (int k = 0; k < 3; k++) tris[t].indexes[k] = in.Byte() % numVerts;  // the loaders check these

  memset(&surf, 0, sizeof(surf));
  surf.surfaceType = SF_MD5;
  surf.numVerts = numVerts;
  surf.verts = verts;
  surf.numTriangles = numTris;
  surf.triangles = tris;
  surf.model = &model;
  S->table[SF_MD5](&surf);

  memset(&vboSurf, 0, sizeof(vboSurf));
  vboSurf.surfaceType = SF_VBO_MD5MESH;
  vboSurf.md5Model = &model;
  vboSurf.numBoneRemap = (int)in.U32();
  for (int i = 0; i < MD5_MAX_BONES; i++) vboSurf.boneRemapInverse[i] = (int8_t)in.Byte();
  vboSurf.numIndexes = 3;
  vboSurf.numVerts = numVerts;
  vboSurf.vbo = &vbo;
  vboSurf.ibo = &ibo;
  S->table[SF_VBO_MD5MESH](&vboSurf);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    R.Start("fuzztess");
    S = R.Probe<R_ProbeSurfaces_t>("R_ProbeSurfaces")();
    gl = R.Probe<R_Probe_t>("R_Probe")()->gl;
    if (setjmp(fakeDropJump) == 0) R.Bench();
    Br_strncpyz(material.name, "fuzz", sizeof(material.name));
    material.sort = SS_OPAQUE;
    started = true;
  }
  if (size < 1) return 0;
  FuzzBytes in{data, size};
  const uint8_t kind = in.Byte();
  if (setjmp(fakeDropJump) == 0) {
    S->init();
    S->begin(S->recordIterator, nullptr, &material, (kind & 2) ? brtrue : brfalse, brfalse);
    if (kind & 1)
      Skeletal(in);
    else
      Polybuffer(in);
    S->end();
  }
  gl->clear();  // the recording GL keeps every call
  return 0;
}
