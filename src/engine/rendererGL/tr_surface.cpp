// tr_surface.cpp: the surface tessellators and the table rb_surfaceTable
// that the surface walks, the light passes and the debug views call with
// every surface they draw. Each tessellator adds one surface record to the
// open batch (tess): it copies the vertexes and indexes into the batch
// arrays, or binds the surface's own buffers and records an index range,
// or draws the surface from its own buffers as a batch of its own.
// Owns no state between calls (the skeletal tessellator's bone matrices
// are rebuilt on every call). Main thread only. Polygon buffers and
// skeletons come from the game modules: their counts and bone numbers are
// clamped here before anything is read through them.
#include "tr_local.h"

// ---- limits
#define TESS_RANGE_BYTES_PER_TRIANGLE (3 * (int)sizeof(glIndex_t))  // a range's start is a byte offset

// ---- shared helpers

// Tangent frames are written unless the batch asks to skip them; a batch
// of the G-buffer iterator always gets them, since the G-buffer stores
// normals whatever the batch's beginner asked for.
static bool Tess_WantsTangentFrames(void) {
  if (!tess.skipTangentSpaces) return true;
  return tess.stageIteratorFunc == Tess_StageIteratorGBuffer || tess.stageIteratorFunc2 == Tess_StageIteratorGBuffer;
}

static bool Tess_StreamingBuffersBound(void) {
  return glState.currentVBO == tess.vbo && glState.currentIBO == tess.ibo;
}

static void Tess_BindStreamingBuffers(void) {
  if (Tess_StreamingBuffersBound()) return;
  Tess_EndBegin();
  if (tess.vbo) R_BindVBO(tess.vbo);
  if (tess.ibo) R_BindIBO(tess.ibo);
}

static void Tess_PolyVert(int n, const float xyz[3], const float st[2], const byte modulate[4]) {
  VectorCopy(xyz, tess.xyz[n]);
  tess.xyz[n][3] = 1;
  tess.texCoords[n][0] = st[0];
  tess.texCoords[n][1] = st[1];
  tess.texCoords[n][2] = 0;
  tess.texCoords[n][3] = 1;
  for (int k = 0; k < 4; k++) tess.colors[n][k] = modulate[k] * (1.0f / 255.0f);
}

// ---- world faces, grids and triangle soups

typedef struct {
  int numTriangles;
  const srfTriangle_t *triangles;
  int numVerts;
  const srfVert_t *verts;
  int firstTriangle;
  VBO_t *vbo;
  IBO_t *ibo;
} worldSurface_t;

static void Tess_WorldSurface(const worldSurface_t *s, bool bufferPathAllowed) {
  if (bufferPathAllowed && s->vbo && s->ibo &&
      !(tess.surfaceShader && ShaderRequiresCPUDeforms(tess.surfaceShader))) {
    // a batch holding copied triangles draws them first: once ranges are
    // recorded only the ranges are drawn, and the copies would be lost
    if (tess.numIndexes > 0 && tess.multiDrawPrimitives == 0) Tess_EndBegin();
    if (tess.multiDrawPrimitives >= MAX_MULTIDRAW_PRIMITIVES) Tess_EndBegin();
    // a batch that could not be emptied keeps its ranges: never write past them
    if (tess.multiDrawPrimitives >= MAX_MULTIDRAW_PRIMITIVES) return;
    R_BindVBO(s->vbo);
    R_BindIBO(s->ibo);
    const int i = tess.multiDrawPrimitives++;
    tess.multiDrawIndexes[i] = (glIndex_t *)(uintptr_t)(s->firstTriangle * TESS_RANGE_BYTES_PER_TRIANGLE);
    tess.multiDrawCounts[i] = s->numTriangles * 3;
    return;
  }

  Tess_CheckOverflow(s->numVerts, s->numTriangles * 3);
  const uint32_t base = tess.numVertexes;
  uint32_t *out = &tess.indexes[tess.numIndexes];
  for (int t = 0; t < s->numTriangles; t++)
    for (int k = 0; k < 3; k++) *out++ = base + (uint32_t)s->triangles[t].indexes[k];
  for (int v = 0; v < s->numVerts; v++) {
    const srfVert_t *sv = &s->verts[v];
    const int n = (int)base + v;
    VectorCopy(sv->xyz, tess.xyz[n]);
    tess.xyz[n][3] = 1;
    tess.texCoords[n][0] = sv->st[0];
    tess.texCoords[n][1] = sv->st[1];
    tess.texCoords[n][2] = 0;
    tess.texCoords[n][3] = 1;
    tess.lightCoords[n][0] = sv->lightmap[0];
    tess.lightCoords[n][1] = sv->lightmap[1];
    tess.lightCoords[n][2] = 0;
    tess.lightCoords[n][3] = 1;
    VectorCopy(sv->tangent, tess.tangents[n]);
    VectorCopy(sv->binormal, tess.binormals[n]);
    VectorCopy(sv->normal, tess.normals[n]);
    Vector4Copy(sv->lightColor, tess.colors[n]);
  }
  tess.numIndexes += (uint32_t)s->numTriangles * 3;
  tess.numVertexes += (uint32_t)s->numVerts;
}

template <class T> static worldSurface_t Tess_WorldView(const T *srf) {
  return {srf->numTriangles, srf->triangles, srf->numVerts, srf->verts, srf->firstTriangle, srf->vbo, srf->ibo};
}

// Faces copy under a sky material (the sky clip reads the copied
// triangles) and in batches that ask for copies.
void Tess_SurfaceFace(srfSurfaceFace_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceFace ---\n");
  const worldSurface_t s = Tess_WorldView(srf);
  Tess_WorldSurface(&s, r_vboFaces->integer && !tess.skipVBO && tess.stageIteratorFunc != Tess_StageIteratorSky);
}

void Tess_SurfaceGrid(srfGridMesh_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceGrid ---\n");
  const worldSurface_t s = Tess_WorldView(srf);
  Tess_WorldSurface(&s, r_vboCurves->integer != 0);
}

void Tess_SurfaceTriangles(srfTriangles_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceTriangles ---\n");
  const worldSurface_t s = Tess_WorldView(srf);
  Tess_WorldSurface(&s, r_vboTriangles->integer != 0);
}

// ---- scene polygons, decals and polygon buffers

static void Tess_Fan(const polyVert_t *verts, int n) {
  if (n <= 0) return;
  const int numIndexes = n >= 3 ? 3 * (n - 2) : 0;
  Tess_CheckOverflow(n, numIndexes);
  const uint32_t base = tess.numVertexes;
  for (int i = 0; i < n; i++) Tess_PolyVert((int)base + i, verts[i].xyz, verts[i].st, verts[i].modulate);
  uint32_t *out = &tess.indexes[tess.numIndexes];
  for (int j = 1; j + 1 < n; j++) {
    *out++ = base;
    *out++ = base + (uint32_t)j;
    *out++ = base + (uint32_t)j + 1;
  }
  tess.numVertexes += (uint32_t)n;
  tess.numIndexes += (uint32_t)numIndexes;
}

void Tess_SurfacePolychain(srfPoly_t *p) {
  GLimp_LogComment("--- Tess_SurfacePolychain ---\n");
  Tess_Fan(p->verts, p->numVerts);
}

void Tess_SurfaceDecal(srfDecal_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceDecal ---\n");
  Tess_Fan(srf->verts, srf->numVerts < MAX_DECAL_VERTS ? srf->numVerts : MAX_DECAL_VERTS);
}

// The buffer is the module's and is read now, at draw time: its counts are
// clamped to the record, the index count cut to whole triangles, and a
// buffer with an index outside its vertexes is not drawn at all.
void Tess_SurfacePolybuffer(srfPolyBuffer_t *surf) {
  GLimp_LogComment("--- Tess_SurfacePolybuffer ---\n");
  const polyBuffer_t *pb = surf->pPolyBuffer;
  if (!pb) return;
  const int numVerts = pb->numVerts < 0 ? 0 : pb->numVerts > MAX_PB_VERTS ? MAX_PB_VERTS : pb->numVerts;
  int numIndexes = pb->numIndicies < 0 ? 0 : pb->numIndicies > MAX_PB_INDICIES ? MAX_PB_INDICIES : pb->numIndicies;
  numIndexes -= numIndexes % 3;
  for (int i = 0; i < numIndexes; i++) {
    if (pb->indicies[i] >= (glIndex_t)numVerts) {
      ri.Printf(PRINT_DEVELOPER, "WARNING: Tess_SurfacePolybuffer: index %u outside the buffer's %d vertexes\n",
                pb->indicies[i], numVerts);
      return;
    }
  }
  Tess_CheckOverflow(numVerts, numIndexes);
  const uint32_t base = tess.numVertexes;
  for (int i = 0; i < numIndexes; i++) tess.indexes[tess.numIndexes + i] = base + pb->indicies[i];
  for (int v = 0; v < numVerts; v++) Tess_PolyVert((int)base + v, pb->xyz[v], pb->st[v], pb->color[v]);
  tess.numIndexes += (uint32_t)numIndexes;
  tess.numVertexes += (uint32_t)numVerts;
}

// ---- vertex-animated meshes, blended on the processor

// Frames outside the mesh draw frame 0 (the mesh adders say so to the developer).
static int Tess_MDVFrame(const mdvModel_t *model, int frame) {
  if (frame < 0 || (model && frame >= model->numFrames)) return 0;
  return frame;
}

// Accumulates each triangle's frame into its corners and normalises, over
// the numVerts batch vertexes from base.
static void Tess_TangentFramesFromTriangles(uint32_t base, int numVerts, const srfTriangle_t *triangles,
                                            int numTriangles) {
  for (int v = 0; v < numVerts; v++) {
    VectorClear(tess.tangents[base + v]);
    VectorClear(tess.binormals[base + v]);
    VectorClear(tess.normals[base + v]);
  }
  for (int t = 0; t < numTriangles; t++) {
    const int *c = triangles[t].indexes;
    const uint32_t i0 = base + (uint32_t)c[0], i1 = base + (uint32_t)c[1], i2 = base + (uint32_t)c[2];
    vec3_t tangent, binormal, normal;
    R_CalcTangentSpaceFast(tangent, binormal, normal, tess.xyz[i0], tess.xyz[i1], tess.xyz[i2], tess.texCoords[i0],
                           tess.texCoords[i1], tess.texCoords[i2]);
    const uint32_t corners[3] = {i0, i1, i2};
    for (uint32_t i : corners) {
      VectorAdd(tess.tangents[i], tangent, tess.tangents[i]);
      VectorAdd(tess.binormals[i], binormal, tess.binormals[i]);
      VectorAdd(tess.normals[i], normal, tess.normals[i]);
    }
  }
  for (int v = 0; v < numVerts; v++) {
    VectorNormalizeFast(tess.tangents[base + v]);
    VectorNormalizeFast(tess.binormals[base + v]);
    VectorNormalizeFast(tess.normals[base + v]);
  }
}

void Tess_SurfaceMDV(mdvSurface_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceMDV ---\n");
  const refEntity_t *e = &backEnd.currentEntity->e;
  const int frame = Tess_MDVFrame(srf->model, e->frame), oldframe = Tess_MDVFrame(srf->model, e->oldframe);
  const float back = e->oldframe == e->frame ? 0.0f : e->backlerp;
  const float front = 1.0f - back;

  Tess_CheckOverflow(srf->numVerts, srf->numTriangles * 3);
  const uint32_t base = tess.numVertexes;
  uint32_t *out = &tess.indexes[tess.numIndexes];
  for (int t = 0; t < srf->numTriangles; t++)
    for (int k = 0; k < 3; k++) *out++ = base + (uint32_t)srf->triangles[t].indexes[k];

  const mdvVertex_t *newVerts = srf->verts + (size_t)srf->numVerts * frame;
  const mdvVertex_t *oldVerts = srf->verts + (size_t)srf->numVerts * oldframe;
  for (int v = 0; v < srf->numVerts; v++) {
    const int n = (int)base + v;
    if (back != 0) {
      for (int k = 0; k < 3; k++) tess.xyz[n][k] = newVerts[v].xyz[k] * front + oldVerts[v].xyz[k] * back;
    } else {
      VectorScale(newVerts[v].xyz, front, tess.xyz[n]);
    }
    tess.xyz[n][3] = 1;
    tess.texCoords[n][0] = srf->st[v].st[0];
    tess.texCoords[n][1] = srf->st[v].st[1];
    tess.texCoords[n][2] = 0;
    tess.texCoords[n][3] = 1;
  }
  if (Tess_WantsTangentFrames()) Tess_TangentFramesFromTriangles(base, srf->numVerts, srf->triangles, srf->numTriangles);
  tess.numIndexes += (uint32_t)srf->numTriangles * 3;
  tess.numVertexes += (uint32_t)srf->numVerts;
}

// ---- skeletal meshes, skinned on the processor

// The transform of a module skeleton's bone followed by the skeleton's scale.
static void Tess_SkeletonBone(const refSkeleton_t *skel, int b, matrix_t out) {
  MatrixSetupTransformFromQuat(out, skel->bones[b].rotation, skel->bones[b].origin);
  MatrixMultiplyScale(out, skel->scale[0], skel->scale[1], skel->scale[2]);
}

void Tess_SurfaceMD5(md5Surface_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceMD5 ---\n");
  static matrix_t boneMatrices[MAX_BONES];
  const md5Model_t *model = srf->model;
  const refSkeleton_t *skel = &backEnd.currentEntity->e.skeleton;
  const bool absolute = skel->type == SK_ABSOLUTE;
  const bool full = Tess_WantsTangentFrames();
  const int numBones = model->numBones < MAX_BONES ? model->numBones : MAX_BONES;

  Tess_CheckOverflow(srf->numVerts, srf->numTriangles * 3);
  const uint32_t base = tess.numVertexes;
  uint32_t *out = &tess.indexes[tess.numIndexes];
  for (int t = 0; t < srf->numTriangles; t++)
    for (int k = 0; k < 3; k++) *out++ = base + (uint32_t)srf->triangles[t].indexes[k];

  for (int b = 0; b < numBones; b++) {
    const md5Bone_t *bone = &model->bones[b];
    if (!full) {
      if (absolute)
        Tess_SkeletonBone(skel, b, boneMatrices[b]);
      else
        MatrixSetupTransformFromQuat(boneMatrices[b], bone->rotation, bone->origin);
    } else if (absolute) {
      matrix_t m;
      Tess_SkeletonBone(skel, b, m);
      MatrixMultiply(m, bone->inverseTransform, boneMatrices[b]);
    } else {
      MatrixIdentity(boneMatrices[b]);
    }
  }

  for (int v = 0; v < srf->numVerts; v++) {
    const md5Vertex_t *vert = &srf->verts[v];
    vec3_t pos = {0, 0, 0}, tan = {0, 0, 0}, bin = {0, 0, 0}, nor = {0, 0, 0};
    const uint32_t numWeights = vert->numWeights < MD5_MAX_WEIGHTS ? vert->numWeights : MD5_MAX_WEIGHTS;
    for (uint32_t k = 0; k < numWeights; k++) {
      const md5Weight_t *w = vert->weights[k];
      // a weight naming a bone the model lacks has no matrix: it adds nothing
      if (!w || w->boneIndex >= numBones) continue;
      const float *m = boneMatrices[w->boneIndex];
      vec3_t p;
      MatrixTransformPoint(m, full ? vert->position : w->offset, p);
      VectorMA(pos, w->boneWeight, p, pos);
      if (!full) continue;
      MatrixTransformNormal(m, vert->tangent, p);
      VectorMA(tan, w->boneWeight, p, tan);
      MatrixTransformNormal(m, vert->binormal, p);
      VectorMA(bin, w->boneWeight, p, bin);
      MatrixTransformNormal(m, vert->normal, p);
      VectorMA(nor, w->boneWeight, p, nor);
    }
    const int n = (int)base + v;
    VectorCopy(pos, tess.xyz[n]);
    tess.xyz[n][3] = 1;
    if (full) {
      VectorCopy(tan, tess.tangents[n]);
      tess.tangents[n][3] = 1;
      VectorCopy(bin, tess.binormals[n]);
      tess.binormals[n][3] = 1;
      VectorCopy(nor, tess.normals[n]);
      tess.normals[n][3] = 1;
    }
    tess.texCoords[n][0] = vert->texCoords[0];
    tess.texCoords[n][1] = vert->texCoords[1];
    tess.texCoords[n][2] = 0;
    tess.texCoords[n][3] = 1;
  }
  tess.numIndexes += (uint32_t)srf->numTriangles * 3;
  tess.numVertexes += (uint32_t)srf->numVerts;
}

// ---- meshes drawn from their own buffers, each a batch of its own

static bool Tess_BeginOwnBuffers(VBO_t *vbo, IBO_t *ibo, int numIndexes, int numVerts) {
  if (!vbo || !ibo) return false;
  Tess_EndBegin();
  R_BindVBO(vbo);
  R_BindIBO(ibo);
  tess.numIndexes = (uint32_t)numIndexes;
  tess.numVertexes = (uint32_t)numVerts;
  return true;
}

void Tess_SurfaceVBOMesh(srfVBOMesh_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceVBOMesh ---\n");
  if (!Tess_BeginOwnBuffers(srf->vbo, srf->ibo, srf->numIndexes, srf->numVerts)) return;
  Tess_End();
}

void Tess_SurfaceVBOMD5Mesh(srfVBOMD5Mesh_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceVBOMD5Mesh ---\n");
  if (!Tess_BeginOwnBuffers(srf->vbo, srf->ibo, srf->numIndexes, srf->numVerts)) return;
  const refSkeleton_t *skel = &backEnd.currentEntity->e.skeleton;
  if (skel->type == SK_ABSOLUTE) {
    tess.vboVertexSkinning = brtrue;
    const md5Model_t *model = srf->md5Model;
    const int numBones = srf->numBoneRemap < MAX_BONES ? srf->numBoneRemap : MAX_BONES;
    for (int i = 0; i < numBones; i++) {
      const int b = srf->boneRemapInverse[i];
      if (b < 0 || b >= model->numBones || b >= MAX_BONES) {
        MatrixIdentity(tess.boneMatrices[i]);
        continue;
      }
      matrix_t m;
      Tess_SkeletonBone(skel, b, m);
      MatrixMultiply(m, model->bones[b].inverseTransform, tess.boneMatrices[i]);
    }
  } else {
    tess.vboVertexSkinning = brfalse;
  }
  Tess_End();
}

void Tess_SurfaceVBOMDVMesh(srfVBOMDVMesh_t *srf) {
  GLimp_LogComment("--- Tess_SurfaceVBOMDVMesh ---\n");
  if (!Tess_BeginOwnBuffers(srf->vbo, srf->ibo, srf->numIndexes, srf->numVerts)) return;
  const refEntity_t *e = &backEnd.currentEntity->e;
  glState.vertexAttribsInterpolation = e->oldframe == e->frame ? 0.0f : 1.0f - e->backlerp;
  glState.vertexAttribsOldFrame = (uint32_t)Tess_MDVFrame(srf->mdvModel, e->oldframe);
  glState.vertexAttribsNewFrame = (uint32_t)Tess_MDVFrame(srf->mdvModel, e->frame);
  Tess_End();
}

// ---- flares, and the kinds that add nothing

void Tess_SurfaceFlare(srfFlare_t *surf) {
  GLimp_LogComment("--- Tess_SurfaceFlare ---\n");
  Tess_BindStreamingBuffers();
  vec3_t p, d;
  VectorMA(surf->origin, 2, surf->normal, p);
  VectorSubtract(p, backEnd.viewParms.orientation.origin, d);
  VectorNormalize(d);
  // a flare is seen only from the side its surface faces
  if (DotProduct(d, surf->normal) > 0) return;
  VectorMA(p, r_ignore->value, d, p);
  RB_AddFlare(surf, tess.fogNum, p, surf->color, surf->normal);
}

void Tess_SurfaceSkip(void *surface) {}

void Tess_SurfaceBad(void *surface) {
  GLimp_LogComment("--- Tess_SurfaceBad ---\n");
  ri.Printf(PRINT_ALL, "Bad surface tesselated.\n");
}

// ---- the table, in the order of surfaceType_t

// Each slot takes the record as void * and hands it on with its own type:
// calling a tessellator through a pointer of another type is undefined.
template <class T, void (*F)(T *)> static void Tess_Slot(void *surface) { F((T *)surface); }
#define TESS_SLOT(T, fn) Tess_Slot<T, fn>

void (*rb_surfaceTable[SF_NUM_SURFACE_TYPES])(void *surface) = {
    Tess_SurfaceBad,                                         // SF_BAD
    Tess_SurfaceSkip,                                        // SF_SKIP
    TESS_SLOT(srfSurfaceFace_t, Tess_SurfaceFace),           // SF_FACE
    TESS_SLOT(srfGridMesh_t, Tess_SurfaceGrid),              // SF_GRID
    TESS_SLOT(srfTriangles_t, Tess_SurfaceTriangles),        // SF_TRIANGLES
    TESS_SLOT(srfPoly_t, Tess_SurfacePolychain),             // SF_POLY
    TESS_SLOT(srfPolyBuffer_t, Tess_SurfacePolybuffer),      // SF_POLYBUFFER
    TESS_SLOT(srfDecal_t, Tess_SurfaceDecal),                // SF_DECAL
    TESS_SLOT(mdvSurface_t, Tess_SurfaceMDV),                // SF_MDV
    TESS_SLOT(mdmSurfaceIntern_t, Tess_MDM_SurfaceAnim),     // SF_MDM
    TESS_SLOT(md5Surface_t, Tess_SurfaceMD5),                // SF_MD5
    TESS_SLOT(srfFlare_t, Tess_SurfaceFlare),                // SF_FLARE
    TESS_SLOT(surfaceType_t, Tess_SurfaceEntity),            // SF_ENTITY
    TESS_SLOT(srfVBOMesh_t, Tess_SurfaceVBOMesh),            // SF_VBO_MESH
    TESS_SLOT(srfVBOMD5Mesh_t, Tess_SurfaceVBOMD5Mesh),      // SF_VBO_MD5MESH
    TESS_SLOT(srfVBOMDVMesh_t, Tess_SurfaceVBOMDVMesh),      // SF_VBO_MDVMESH
    Tess_SurfaceBad,  // SF_VBO_SHADOW_VOLUME: no such surfaces are drawn
    TESS_SLOT(srfVBOMDMMesh_t, Tess_SurfaceVBOMDMMesh),      // SF_VBO_MDMMESH
};
static_assert(SF_NUM_SURFACE_TYPES == 18, "one tessellator per surface type");
static_assert(SF_VBO_MDMMESH == 17 && SF_VBO_MDVMESH == 15, "the table follows surfaceType_t");
