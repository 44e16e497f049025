// tr_model_mdm.cpp: MDX bone files and MDM skinned meshes: the MDX check
// and copy the registry asks for, the MDM loader (tags, surfaces, bind pose,
// tangent frames, GPU parts with their detail levels from the collapse map),
// the material choice of a surface and the per-view adders. Owns no state.
// Every count, offset and bone number of a file is checked (64-bit) before
// anything is built: the files come from downloaded packs. Main thread.
#include "tr_local.h"

// ---- limits
#define MDM_VBO_ARRAYS 7        // position, st, tangent, binormal, normal, bone indexes, bone weights
#define VBO_COMPONENT_BYTES 16  // four 32-bit components per vertex and array
#define MDM_PART_LIST_START 10
#define MDM_TRIANGLE_LIST_START 1000

// Shares of a surface's vertexes kept at each detail level: 1000 vertexes give 1000, 750, 500 and
// 350, before R_MDMBuildPart applies the surface's own minimum.
static const float mdmLODResolutions[MDM_MAX_LODS] = {1.0f, 0.75f, 0.5f, 0.35f};

// ---- reading little-endian fields at any offset

static int32_t RdInt(const byte *p) {
  // Copied rather than read through an int pointer, since a field may sit at an address not
  // aligned for one.
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;  // the host is little-endian, like the files
}

static float RdFloat(const byte *p) {
  float v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// [ofs, ofs + count * size) inside [0, limit), in 64-bit arithmetic.
static bool BlockInside(int64_t ofs, int64_t count, int64_t size, int64_t limit) {
  // Testing ofs <= limit first keeps limit - ofs from going negative. With limit 100 and ofs 90,
  // three 4-byte items need 12 bytes where 10 remain and fail; a count of zero passes even at ofs
  // 100.
  return ofs >= 0 && count >= 0 && ofs <= limit && count * size <= limit - ofs;
}

// ---- MDX

// Why an MDX file cannot be used, or null when it can.
static const char *R_MDXLayoutFault(const byte *buf, int bufferSize, mdxHeader_t *h) {
  // The size is tested before the header is copied out. The caller's h is filled as a side effect
  // and may be relied on only when null is returned.
  if (bufferSize < MDX_HEADER_SIZE) return "is shorter than its header";
  memcpy(h, buf, sizeof(*h));
  // From here on blocks are measured against ofsEnd, not the buffer size, because R_LoadMDX keeps
  // just the first ofsEnd bytes.
  if (h->ofsEnd < MDX_HEADER_SIZE || h->ofsEnd > bufferSize) return "has an end offset outside the file";
  if (h->numBones < 1 || h->numBones > MD5_MAX_BONES) return "has a bone count outside 1 .. 128";
  if (h->numFrames < 1) return "has no frames";
  if (!BlockInside(h->ofsBones, h->numBones, MDX_BONE_INFO_SIZE, h->ofsEnd)) return "has bone records past its end";
  // A frame is its head followed by one record per bone, so its size depends on the bone count;
  // R_MDMFrame steps through frames with the same sum.
  const int64_t frameSize = MDX_FRAME_SIZE + (int64_t)MDX_BONE_FRAME_SIZE * h->numBones;
  if (!BlockInside(h->ofsFrames, h->numFrames, frameSize, h->ofsEnd)) return "has frames past its end";
  for (int i = 0; i < h->numBones; i++) {
    // A parent of -1 is accepted next to the real bone numbers 0 .. numBones - 1.
    const int parent = RdInt(buf + h->ofsBones + (int64_t)i * MDX_BONE_INFO_SIZE + offsetof(mdxBoneInfo_t, parent));
    if (parent < -1 || parent >= h->numBones) return "has a bone whose parent is out of range";
  }
  return nullptr;
}

// Keeps the file as one raw block instead of converting it: offsets in the header count from the
// block's start, so they stay valid in the copy. The model is not changed until the layout has
// passed.
brboolean R_LoadMDX(model_t *mod, void *buffer, int bufferSize, const char *name) {
  const byte *buf = (const byte *)buffer;
  // A buffer too short to hold the version field gets -1 and is reported as a wrong version,
  // without reading past its end.
  const int version = bufferSize >= 8 ? RdInt(buf + 4) : -1;
  if (version != MDX_VERSION) {
    ri.Printf(PRINT_WARNING, "R_LoadMDX: %s has wrong version (%i should be %i)\n", name, version, MDX_VERSION);
    return brfalse;
  }
  mdxHeader_t h;
  const char *fault = R_MDXLayoutFault(buf, bufferSize, &h);
  if (fault) {
    ri.Printf(PRINT_WARNING, "WARNING: R_LoadMDX: '%s' %s\n", name, fault);
    return brfalse;
  }
  mod->type = MOD_MDX;
  mod->mdx = ri.Hunk_Alloc(h.ofsEnd, h_low);
  memcpy(mod->mdx, buf, h.ofsEnd);
  mod->dataSize += h.ofsEnd;
  return brtrue;
}

// ---- MDM: the layout check, before anything is built

// File offsets of the MDM header fields and the tag and surface heads.
enum {
  // MDMH values count from the start of the file, MDMT values from a tag's start and MDMS values
  // from a surface's. The offsets stored inside a tag or surface are relative to that same start.
  MDMH_VERSION = 4, MDMH_LODSCALE = 72, MDMH_LODBIAS = 76, MDMH_NUMSURFACES = 80, MDMH_OFSSURFACES = 84,
  MDMH_NUMTAGS = 88, MDMH_OFSTAGS = 92,
  MDMT_NAME = 0, MDMT_AXIS = 64, MDMT_BONEINDEX = 100, MDMT_OFFSET = 104, MDMT_NUMBONEREFS = 116,
  MDMT_OFSBONEREFS = 120, MDMT_OFSEND = 124,
  MDMS_NAME = 4, MDMS_SHADER = 68, MDMS_MINLOD = 136, MDMS_NUMVERTS = 144, MDMS_OFSVERTS = 148,
  MDMS_NUMTRIANGLES = 152, MDMS_OFSTRIANGLES = 156, MDMS_OFSCOLLAPSEMAP = 160, MDMS_NUMBONEREFS = 164,
  MDMS_OFSBONEREFS = 168, MDMS_OFSEND = 172,
};

// What the MDM layout check carries along: the file's bytes and length, the name for warnings, and
// the one result it gathers on the way.
typedef struct {
  const byte *buf;
  int64_t size;
  const char *name;
  // Highest bone number met in tags, weights and reference lists. It starts at -1, meaning none,
  // and ends up in mdm->maxBoneUsed.
  int maxBone;
} mdmCheck_t;

// Returns brfalse so that a check can warn and refuse in a single statement; value is the number
// or offset found at fault.
static brboolean MdmFault(const mdmCheck_t *c, const char *what, int64_t value) {
  ri.Printf(PRINT_WARNING, "WARNING: R_LoadMDM: '%s' %s (%lli)\n", c->name, what, (long long)value);
  return brfalse;
}

// count int32 bone numbers at ofs, each 0 .. 127.
static brboolean MdmBoneList(mdmCheck_t *c, int64_t ofs, int64_t count, const char *what) {
  // BlockInside also turns away a negative count, and has to pass before the loop reads an entry.
  if (!BlockInside(ofs, count, 4, c->size)) return MdmFault(c, what, ofs);
  for (int64_t i = 0; i < count; i++) {
    const int bone = RdInt(c->buf + ofs + i * 4);
    if (bone < 0 || bone >= MD5_MAX_BONES) return MdmFault(c, "has a bone number outside 0 .. 127", bone);
    if (bone > c->maxBone) c->maxBone = bone;
  }
  return brtrue;
}

// Follows the chain of tags, then of surfaces, the way R_LoadMDM will, and checks each offset
// before reading through it. The caller must have made sure that the header itself fits. Along the
// way it raises c->maxBone.
static brboolean R_MDMLayoutValid(mdmCheck_t *c) {
  const byte *buf = c->buf;
  const int numSurfaces = RdInt(buf + MDMH_NUMSURFACES), numTags = RdInt(buf + MDMH_NUMTAGS);
  // The loader stores both counts in 16-bit fields, so larger ones would be cut short there.
  if (numSurfaces < 0 || numSurfaces > UINT16_MAX) return MdmFault(c, "has a surface count out of range", numSurfaces);
  if (numTags < 0 || numTags > UINT16_MAX) return MdmFault(c, "has a tag count out of range", numTags);

  int64_t at = RdInt(buf + MDMH_OFSTAGS);
  for (int i = 0; i < numTags; i++) {
    if (!BlockInside(at, 1, MDM_TAG_SIZE, c->size)) return MdmFault(c, "has a tag past its end", at);
    const byte *tag = buf + at;
    const int bone = RdInt(tag + MDMT_BONEINDEX);
    if (bone < 0 || bone >= MD5_MAX_BONES) return MdmFault(c, "has a tag on a bone outside 0 .. 127", bone);
    if (bone > c->maxBone) c->maxBone = bone;
    const int numRefs = RdInt(tag + MDMT_NUMBONEREFS);
    if (numRefs < 0) return MdmFault(c, "has a tag with a negative bone count", numRefs);
    // The list's offset is relative to the tag, hence the sum with at, which is 64-bit.
    if (!MdmBoneList(c, at + RdInt(tag + MDMT_OFSBONEREFS), numRefs, "has tag bone references past its end"))
      return brfalse;
    const int size = RdInt(tag + MDMT_OFSEND);
    // A tag's size leads to the next tag. Requiring at least the head's size means the walk moves
    // forward and cannot loop on a zero or negative value.
    if (size < MDM_TAG_SIZE) return MdmFault(c, "has a tag shorter than its head", size);
    at += size;
  }

  at = RdInt(buf + MDMH_OFSSURFACES);
  for (int i = 0; i < numSurfaces; i++) {
    if (!BlockInside(at, 1, MDM_SURFACE_SIZE, c->size)) return MdmFault(c, "has a surface past its end", at);
    const byte *surf = buf + at;
    const int numVerts = RdInt(surf + MDMS_NUMVERTS), numTris = RdInt(surf + MDMS_NUMTRIANGLES);
    // Too many vertexes or triangles is raised through ri.Error; damaged counts and offsets get a
    // warning and brfalse instead.
    if (numVerts > MDM_MAX_VERTS)
      ri.Error(ERR_DROP, "R_LoadMDM: %s has more than %i verts on a surface (%i)", c->name, MDM_MAX_VERTS, numVerts);
    if (numTris > MDM_MAX_TRIANGLES)
      ri.Error(ERR_DROP, "R_LoadMDM: %s has more than %i triangles on a surface (%i)", c->name, MDM_MAX_TRIANGLES,
               numTris);
    if (numVerts < 0) return MdmFault(c, "has a negative vertex count", numVerts);
    if (numTris < 0) return MdmFault(c, "has a negative triangle count", numTris);
    int64_t v = at + RdInt(surf + MDMS_OFSVERTS);
    // the builder forms the block's address even for no vertexes
    if (!BlockInside(v, 0, MDM_VERTEX_SIZE, c->size)) return MdmFault(c, "has vertexes past its end", v);
    // Vertexes vary in length, because each is followed by its own weights, so their end can be
    // found only by visiting them in turn.
    for (int j = 0; j < numVerts; j++) {
      if (!BlockInside(v, 1, MDM_VERTEX_SIZE, c->size)) return MdmFault(c, "has vertexes past its end", v);
      // The weight count follows the normal (bytes 0 to 11) and the texture coordinates (12 to
      // 19).
      const int numWeights = RdInt(buf + v + 20);
      if (numWeights < 0) return MdmFault(c, "has a vertex with a negative weight count", numWeights);
      // The whole run of weights is checked before the bone number of the first one is read.
      if (!BlockInside(v + MDM_VERTEX_SIZE, numWeights, MDM_WEIGHT_SIZE, c->size))
        return MdmFault(c, "has weights past its end", v);
      for (int k = 0; k < numWeights; k++) {
        const int bone = RdInt(buf + v + MDM_VERTEX_SIZE + (int64_t)k * MDM_WEIGHT_SIZE);
        if (bone < 0 || bone >= MD5_MAX_BONES) return MdmFault(c, "has a weight on a bone outside 0 .. 127", bone);
        if (bone > c->maxBone) c->maxBone = bone;
      }
      v += MDM_VERTEX_SIZE + (int64_t)numWeights * MDM_WEIGHT_SIZE;
    }
    const int64_t tris = at + RdInt(surf + MDMS_OFSTRIANGLES);
    if (!BlockInside(tris, numTris, 12, c->size)) return MdmFault(c, "has triangles past its end", tris);
    for (int64_t k = 0; k < (int64_t)numTris * 3; k++) {
      const int index = RdInt(buf + tris + k * 4);
      // The builder uses these numbers to index surf->verts directly. A surface with triangles but
      // no vertexes fails here as well.
      if (index < 0 || index >= numVerts) return MdmFault(c, "has a triangle index out of range", index);
    }
    // Only the map's place in the file is checked. Its entries are judged in R_LoadMDM, where a
    // bad one costs the surface its reduced levels but not the model.
    if (!BlockInside(at + RdInt(surf + MDMS_OFSCOLLAPSEMAP), numVerts, 4, c->size))
      return MdmFault(c, "has a collapse map past its end", at);
    const int numRefs = RdInt(surf + MDMS_NUMBONEREFS);
    if (numRefs < 0) return MdmFault(c, "has a surface with a negative bone count", numRefs);
    if (!MdmBoneList(c, at + RdInt(surf + MDMS_OFSBONEREFS), numRefs, "has surface bone references past its end"))
      return brfalse;
    const int size = RdInt(surf + MDMS_OFSEND);
    // The same rule as for tags: the size must cover at least the head so that the walk moves
    // forward.
    if (size < MDM_SURFACE_SIZE) return MdmFault(c, "has a surface shorter than its head", size);
    at += size;
  }
  return brtrue;
}

// ---- MDM: building

static void *MdmHunk(int64_t count, size_t size) {
  // A count of zero still yields a valid one-byte block. The memory comes back zeroed, which
  // callers rely on: bind positions are summed up from zero, and detail levels not built stay
  // null.
  const int bytes = (int)(count > 0 ? count * (int64_t)size : 1);
  void *p = ri.Hunk_Alloc(bytes, h_low);
  memset(p, 0, bytes);
  return p;
}

// Does no checking of its own; the source range must have passed R_MDMLayoutValid.
static int *CopyInts(const byte *src, int count) {
  int *out = (int *)MdmHunk(count, sizeof(int));
  for (int i = 0; i < count; i++) out[i] = RdInt(src + i * 4);
  return out;
}

// Each corner's tangent and binormal point toward the texture's s and t
// directions on the triangle's plane; the last triangle to touch a vertex wins.
static void R_MDMTangentFrames(mdmSurfaceIntern_t *surf) {
  // Needs the bind positions in place. Each corner is moved a step along s or t in texture space,
  // the new spot is written as weights of the three corners, and the same weights applied to the
  // positions give the matching point on the triangle.
  for (int t = 0; t < surf->numTriangles; t++) {
    md5Vertex_t *v[3];
    for (int k = 0; k < 3; k++) v[k] = &surf->verts[surf->triangles[t].indexes[k]];
    const float *A = v[0]->texCoords, *B = v[1]->texCoords, *C = v[2]->texCoords;
    // Twice the signed area of the triangle in texture space, the divisor of the weights below.
    // For A (0,0), B (1,0) and C (0,1) it is 1.
    const float d = (C[0] - A[0]) * (A[1] - B[1]) + (B[0] - A[0]) * (C[1] - A[1]);
    // A triangle without texture area has no s or t direction. Vertexes touched by no other
    // triangle keep the zero vectors they were allocated with.
    if (fabsf(d) < 1e-8f) continue;
    for (int k = 0; k < 3; k++) {
      for (int axis = 0; axis < 2; axis++) {
        // The step of 10 sets only how far the point lies, and VectorNormalize removes that. In
        // the example above, corner A moved along s gives b = 10, c = 0, a = -9, which is the
        // direction from A to B.
        const float target[2] = {v[k]->texCoords[0] + (axis == 0 ? 10.0f : 0.0f),
                                 v[k]->texCoords[1] + (axis == 1 ? 10.0f : 0.0f)};
        const float ds = target[0] - A[0], dt = target[1] - A[1];
        const float b = (ds * (C[1] - A[1]) - (C[0] - A[0]) * dt) / d;
        const float c = ((B[0] - A[0]) * dt - ds * (B[1] - A[1])) / d;
        const float a = 1.0f - b - c;
        vec3_t point, dir;
        for (int j = 0; j < 3; j++)
          point[j] = a * v[0]->position[j] + b * v[1]->position[j] + c * v[2]->position[j];
        VectorSubtract(point, v[k]->position, dir);
        VectorNormalize(dir);
        VectorCopy(dir, axis == 0 ? v[k]->tangent : v[k]->binormal);
      }
    }
  }
}

// The index buffer of one detail level of a part: keep vertexes, the
// others collapsed through the map; triangles whose corners meet dropped.
static IBO_t *R_MDMLevelIBO(const mdmSurfaceIntern_t *surf, growList_t *tris, int keep, float fraction) {
  const int n = surf->numVerts;
  int *table = nullptr;
  if (keep < n) {
    table = (int *)ri.Hunk_AllocateTempMemory(n * (int)sizeof(int));
    // Filled in rising order, so the entry a vertex collapses to is already final. With keep = 2,
    // map[2] = 1 and map[3] = 2, the table becomes 0, 1, 1, 1. This depends on map entries lying
    // below their vertex and on keep being at least 1.
    for (int v = 0; v < n; v++) table[v] = v < keep ? v : table[surf->collapseMap[v]];
  }
  const int maxIndexes = tris->currentElements * 3;
  uint32_t *indexes = (uint32_t *)ri.Hunk_AllocateTempMemory(maxIndexes > 0 ? maxIndexes * 4 : 4);
  int numIndexes = 0;
  for (int t = 0; t < tris->currentElements; t++) {
    const skelTriangle_t *tri = (const skelTriangle_t *)Com_GrowListElement(tris, t);
    int c[3];
    for (int k = 0; k < 3; k++) c[k] = table ? table[tri->indexes[k]] : tri->indexes[k];
    // Collapsing can bring two corners onto one vertex, leaving nothing to draw. At full detail
    // there is no table, and triangles are kept as the file has them.
    if (table && (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])) continue;
    for (int k = 0; k < 3; k++) indexes[numIndexes++] = (uint32_t)c[k];
  }
  // The size and count come from the triangles that survived, which may be fewer than the list
  // holds.
  IBO_t *ibo = R_CreateIBO(va("staticMDMMesh_IBO_LOD_%f %i", fraction, numIndexes / 3), (byte *)indexes,
                           numIndexes * 4, VBO_USAGE_STATIC);
  ibo->indexesNum = numIndexes;
  ri.Hunk_FreeTempMemory(indexes);
  if (table) ri.Hunk_FreeTempMemory(table);
  return ibo;
}

// Turns one group of accepted triangles into a drawable part: a bone remap, a vertex buffer and up
// to MDM_MAX_LODS index buffers. The vertex buffer holds all vertexes of the surface, not just
// those the group uses, so triangle indexes and collapse map entries apply unchanged.
static void R_MDMBuildPart(growList_t *parts, growList_t *tris, mdmModel_t *mdm, mdmSurfaceIntern_t *surf,
                           int skinIndex, const int boneReferences[MD5_MAX_BONES], const char *modName) {
  srfVBOMDMMesh_t *part = (srfVBOMDMMesh_t *)MdmHunk(1, sizeof(*part));
  // Added before the vertex buffer is made, so the count in that buffer's name already includes
  // this part.
  Com_AddToGrowList(parts, part);
  part->surfaceType = SF_VBO_MDMMESH;
  part->mdmModel = mdm;
  part->mdmSurface = surf;
  part->shader = R_GetShaderByHandle(surf->shaderIndex);
  part->skinIndex = skinIndex;
  // Fills boneRemap, which the vertex loop below uses to turn the model's bone numbers into the
  // part's own.
  part->numBoneRemap = R_SkelBoneRemap(boneReferences, part->boneRemap, part->boneRemapInverse);
  part->numIndexes = tris->currentElements * 3;
  part->numVerts = surf->numVerts;

  const int n = surf->numVerts, stride = VBO_COMPONENT_BYTES;
  // Seven arrays of 16 bytes per vertex: 100 vertexes take 11200 bytes.
  const int dataSize = n * stride * MDM_VBO_ARRAYS;
  byte *data = (byte *)ri.Hunk_AllocateTempMemory(dataSize > 0 ? dataSize : 4);
  for (int i = 0; i < n; i++) {
    const md5Vertex_t *v = &surf->verts[i];
    const float arrays[5][4] = {{v->position[0], v->position[1], v->position[2], 1},
                                {v->texCoords[0], v->texCoords[1], 0, 1},
                                {v->tangent[0], v->tangent[1], v->tangent[2], 1},
                                {v->binormal[0], v->binormal[1], v->binormal[2], 1},
                                {v->normal[0], v->normal[1], v->normal[2], 1}};
    // The arrays lie one after another rather than interleaved. With 100 vertexes, the normal
    // (array 4) of vertex 3 starts at 4 * 1600 + 3 * 16 = 6448. The offsets set on the buffer
    // below must follow the same order.
    for (int a = 0; a < 5; a++) memcpy(data + a * stride * n + i * stride, arrays[a], stride);
    int32_t bones[MD5_MAX_WEIGHTS] = {0, 0, 0, 0};
    float weights[MD5_MAX_WEIGHTS] = {0, 0, 0, 0};
    // Weights beyond MD5_MAX_WEIGHTS are left out of the buffer and remain only in surf->verts.
    // Slots a vertex does not need stay at bone 0 with weight 0, which adds nothing.
    for (int j = 0; j < MD5_MAX_WEIGHTS && j < (int)v->numWeights; j++) {
      bones[j] = part->boneRemap[v->weights[j]->boneIndex];
      weights[j] = v->weights[j]->boneWeight;
    }
    memcpy(data + 5 * stride * n + i * stride, bones, stride);
    memcpy(data + 6 * stride * n + i * stride, weights, stride);
  }
  part->vbo = R_CreateVBO(va("staticMDMMesh_VBO %i", parts->currentElements), data, dataSize, VBO_USAGE_STATIC);
  part->vbo->vertexesNum = n;
  part->vbo->ofsXYZ = 0;
  part->vbo->ofsTexCoords = 1 * stride * n;
  part->vbo->ofsLightCoords = part->vbo->ofsLightDirections = 0;
  part->vbo->ofsTangents = 2 * stride * n;
  part->vbo->ofsBinormals = 3 * stride * n;
  // There is no colour array; its offset points at the normals so that it stays inside the buffer.
  part->vbo->ofsNormals = part->vbo->ofsColors = 4 * stride * n;
  part->vbo->ofsBoneIndexes = 5 * stride * n;
  part->vbo->ofsBoneWeights = 6 * stride * n;
  ri.Hunk_FreeTempMemory(data);

  // With 200 vertexes and a minLod of 120, the levels keep 200, 150, 120 and 120 vertexes: the
  // last two would be 100 and 70 but are raised to the minimum, and their fraction becomes 0.6.
  for (int k = 0; k < MDM_MAX_LODS; k++) {
    float f = mdmLODResolutions[k];
    int keep = (int)(f * n);
    if (keep > n) keep = n;
    if (keep < surf->minLod) {
      keep = surf->minLod;
      // n is not zero here, since a part is built only from triangles, whose indexes were checked
      // to lie below the vertex count.
      f = (float)surf->minLod / (float)n;
    }
    // At least vertex 0 must stay, as the collapse table in R_MDMLevelIBO ends its chains there.
    if (keep < 1) keep = 1;
    // Catches a minLod larger than the surface, and gives a surface with an unusable map its full
    // detail, so that the map is never followed.
    if (keep > n || !surf->collapseUsable) keep = n;
    part->ibo[k] = R_MDMLevelIBO(surf, tris, keep, f);
    // The triangle list covers the whole surface only if it was not split over several parts. A
    // split surface gets its first level alone, and the other ibo entries stay null.
    if (tris->currentElements != surf->numTriangles) {
      ri.Printf(PRINT_WARNING, "Can't calculate LOD IBOs\n");
      break;
    }
    if (!surf->collapseUsable) break;
  }
}

// Checks the whole layout first, then copies tags and surfaces into hunk memory, so the model
// keeps no pointer into buffer. Per surface the order matters: vertexes, then tangent frames, then
// GPU parts, each built from the step before.
brboolean R_LoadMDM(model_t *mod, void *buffer, int bufferSize, const char *name) {
  const byte *buf = (const byte *)buffer;
  const int version = bufferSize >= 8 ? RdInt(buf + MDMH_VERSION) : -1;
  if (version != MDM_VERSION) {
    ri.Printf(PRINT_WARNING, "R_LoadMDM: %s has wrong version (%i should be %i)\n", name, version, MDM_VERSION);
    return brfalse;
  }
  if (bufferSize < MDM_HEADER_SIZE) {
    ri.Printf(PRINT_WARNING, "WARNING: R_LoadMDM: '%s' is shorter than its header\n", name);
    return brfalse;
  }
  mdmCheck_t check = {buf, bufferSize, name, -1};
  // Nothing below tests an offset or count again, so this has to come before the first allocation
  // and before mod changes.
  if (!R_MDMLayoutValid(&check)) return brfalse;

  mod->type = MOD_MDM;
  mod->dataSize += sizeof(mdmModel_t);
  mdmModel_t *mdm = (mdmModel_t *)MdmHunk(1, sizeof(*mdm));
  mod->mdm = mdm;
  mdm->lodScale = RdFloat(buf + MDMH_LODSCALE);
  mdm->lodBias = RdFloat(buf + MDMH_LODBIAS);
  mdm->numTags = (uint16_t)RdInt(buf + MDMH_NUMTAGS);
  mdm->numSurfaces = (uint16_t)RdInt(buf + MDMH_NUMSURFACES);
  mdm->maxBoneUsed = check.maxBone;

  mdm->tags = (mdmTagIntern_t *)MdmHunk(mdm->numTags, sizeof(mdmTagIntern_t));
  int64_t at = RdInt(buf + MDMH_OFSTAGS);
  for (int i = 0; i < mdm->numTags; i++) {
    const byte *src = buf + at;
    mdmTagIntern_t *tag = &mdm->tags[i];
    Br_strncpyz(tag->name, (const char *)src + MDMT_NAME, sizeof(tag->name));
    // Nine floats in row order: j = 5 lands in axis[1][2].
    for (int j = 0; j < 9; j++) tag->axis[j / 3][j % 3] = RdFloat(src + MDMT_AXIS + j * 4);
    tag->boneIndex = RdInt(src + MDMT_BONEINDEX);
    for (int j = 0; j < 3; j++) tag->offset[j] = RdFloat(src + MDMT_OFFSET + j * 4);
    tag->numBoneReferences = RdInt(src + MDMT_NUMBONEREFS);
    tag->boneReferences = CopyInts(src + RdInt(src + MDMT_OFSBONEREFS), tag->numBoneReferences);
    at += RdInt(src + MDMT_OFSEND);
  }

  // Starts the box empty; each bind-pose vertex of all surfaces then widens it.
  ClearBounds(mdm->bounds[0], mdm->bounds[1]);
  mdm->surfaces = (mdmSurfaceIntern_t *)MdmHunk(mdm->numSurfaces, sizeof(mdmSurfaceIntern_t));
  growList_t parts;
  // One list gathers the parts of all surfaces, because the model holds them in a single array.
  Com_InitGrowList(&parts, MDM_PART_LIST_START);
  at = RdInt(buf + MDMH_OFSSURFACES);
  for (int i = 0; i < mdm->numSurfaces; i++) {
    const byte *src = buf + at;
    mdmSurfaceIntern_t *surf = &mdm->surfaces[i];
    surf->surfaceType = SF_MDM;
    surf->model = mdm;
    surf->minLod = RdInt(src + MDMS_MINLOD);
    Br_strncpyz(surf->name, (const char *)src + MDMS_NAME, sizeof(surf->name));
    Br_strncpyz(surf->shader, (const char *)src + MDMS_SHADER, sizeof(surf->shader));
    if (surf->shader[0]) {
      shader_t *sh = R_FindShader(surf->shader, SHADER_3D_DYNAMIC, brtrue);
      // A name that resolves to the default shader is stored as 0, the same value a surface with
      // an empty name keeps from its zeroed memory.
      surf->shaderIndex = sh->defaultShader ? 0 : sh->index;
    }
    surf->numTriangles = RdInt(src + MDMS_NUMTRIANGLES);
    surf->triangles = (srfTriangle_t *)MdmHunk(surf->numTriangles, sizeof(srfTriangle_t));
    const byte *tris = src + RdInt(src + MDMS_OFSTRIANGLES);
    for (int t = 0; t < surf->numTriangles; t++)
      for (int k = 0; k < 3; k++) {
        surf->triangles[t].indexes[k] = RdInt(tris + (t * 3 + k) * 4);
        surf->triangles[t].neighbors[k] = -1;
      }

    // vertexes: every weight kept, even past the four the GPU takes
    surf->numVerts = RdInt(src + MDMS_NUMVERTS);
    surf->verts = (md5Vertex_t *)MdmHunk(surf->numVerts, sizeof(md5Vertex_t));
    int64_t totalWeights = 0;
    const byte *v = src + RdInt(src + MDMS_OFSVERTS);
    // A first pass only adds up the weights, so that those of the whole surface fit in one block
    // and their pointers in another.
    for (int j = 0; j < surf->numVerts; j++) {
      const int numWeights = RdInt(v + 20);
      totalWeights += numWeights;
      v += MDM_VERTEX_SIZE + numWeights * MDM_WEIGHT_SIZE;
    }
    md5Weight_t *weights = (md5Weight_t *)MdmHunk(totalWeights, sizeof(md5Weight_t));
    md5Weight_t **pointers = (md5Weight_t **)MdmHunk(totalWeights, sizeof(md5Weight_t *));
    v = src + RdInt(src + MDMS_OFSVERTS);
    for (int j = 0; j < surf->numVerts; j++) {
      md5Vertex_t *vert = &surf->verts[j];
      for (int k = 0; k < 3; k++) vert->normal[k] = RdFloat(v + k * 4);
      vert->texCoords[0] = RdFloat(v + 12);
      vert->texCoords[1] = RdFloat(v + 16);
      vert->numWeights = (uint32_t)RdInt(v + 20);  // checked: 0 or more, inside the file
      if (vert->numWeights > MD5_MAX_WEIGHTS)
        ri.Printf(PRINT_WARNING,
                  "WARNING: R_LoadMDM: vertex %i requires %i instead of maximum %i weights on surface (%i) in model "
                  "'%s'\n",
                  j, vert->numWeights, MD5_MAX_WEIGHTS, i, name);
      // Each vertex owns a run of the shared pointer block: with weight counts 2 and 3, vertex 0
      // gets pointers 0 and 1, vertex 1 gets 2 to 4.
      vert->weights = pointers;
      const byte *w = v + MDM_VERTEX_SIZE;
      for (uint32_t k = 0; k < vert->numWeights; k++, w += MDM_WEIGHT_SIZE) {
        // The narrowing loses nothing, as the layout check has limited bone numbers to 0 .. 127.
        weights->boneIndex = (uint8_t)RdInt(w);
        weights->boneWeight = RdFloat(w + 4);
        for (int c = 0; c < 3; c++) weights->offset[c] = RdFloat(w + 8 + c * 4);
        // The bind position is the weighted sum of the offsets, added onto a zeroed vector:
        // weights 0.75 and 0.25 with x offsets 4 and 8 give 3 + 2 = 5. All weights count here,
        // also those the GPU does not get.
        VectorMA(vert->position, weights->boneWeight, weights->offset, vert->position);
        vert->weights[k] = weights++;
      }
      pointers += vert->numWeights;
      AddPointToBounds(vert->position, mdm->bounds[0], mdm->bounds[1]);
      // After the last weight, w stands at the next vertex.
      v = w;
    }

    surf->collapseMap = CopyInts(src + RdInt(src + MDMS_OFSCOLLAPSEMAP), surf->numVerts);
    // Entries must lie in 0 .. j - 1, because R_MDMLevelIBO looks up the target's table entry
    // before later ones are filled. One bad entry switches off reduction for the whole surface.
    surf->collapseUsable = brtrue;
    // vertex 0 is never removed (a level keeps at least one), so its entry is never read
    for (int j = 1; j < surf->numVerts; j++)
      if (surf->collapseMap[j] < 0 || surf->collapseMap[j] >= j) surf->collapseUsable = brfalse;
    if (!surf->collapseUsable)
      ri.Printf(PRINT_WARNING, "WARNING: R_LoadMDM: '%s' surface '%s' has a collapse map entry not below its vertex: "
                               "no reduced detail levels\n", name, surf->name);
    surf->numBoneReferences = RdInt(src + MDMS_NUMBONEREFS);
    surf->boneReferences = CopyInts(src + RdInt(src + MDMS_OFSBONEREFS), surf->numBoneReferences);

    // Must run after the positions are summed and before R_MDMBuildPart copies tangents and
    // binormals into its buffer.
    R_MDMTangentFrames(surf);

    // GPU parts of this surface
    skelTriangle_t *work = (skelTriangle_t *)ri.Hunk_AllocateTempMemory(
        (int)sizeof(skelTriangle_t) * (surf->numTriangles ? surf->numTriangles : 1));
    // A working copy in the form R_SkelFillPart takes; each triangle starts out as not yet placed
    // in a part.
    for (int t = 0; t < surf->numTriangles; t++) {
      for (int k = 0; k < 3; k++) {
        work[t].indexes[k] = surf->triangles[t].indexes[k];
        work[t].vertexes[k] = &surf->verts[work[t].indexes[k]];
      }
      work[t].referenced = brfalse;
    }
    int remaining = surf->numTriangles;
    // Each round moves some of the unplaced triangles into one part with its own set of bones,
    // until all are placed. A surface whose bones do not fit one part therefore ends up as
    // several.
    while (remaining > 0) {
      int boneReferences[MD5_MAX_BONES];
      int numBoneReferences;
      growList_t accepted;
      Com_InitGrowList(&accepted, MDM_TRIANGLE_LIST_START);
      const int n = R_SkelFillPart(work, surf->numTriangles, &accepted, &numBoneReferences, boneReferences);
      // Without this exit a round that places nothing would repeat forever. The triangles left
      // over are absent from the GPU parts but remain in surf->triangles.
      if (n == 0) {
        Com_DestroyGrowList(&accepted);
        ri.Printf(PRINT_WARNING, "R_LoadMDM: could not add triangles to a remaining VBO surface for model '%s'\n",
                  name);
        break;
      }
      R_MDMBuildPart(&parts, &accepted, mdm, surf, i, boneReferences, name);
      Com_DestroyGrowList(&accepted);
      remaining -= n;
    }
    ri.Hunk_FreeTempMemory(work);
    at += RdInt(src + MDMS_OFSEND);
  }

  mdm->numVBOSurfaces = (uint16_t)parts.currentElements;
  // The list is temporary, so its pointers move to a hunk array before it is destroyed; the parts
  // themselves are already on the hunk.
  mdm->vboSurfaces = (srfVBOMDMMesh_t **)MdmHunk(parts.currentElements, sizeof(srfVBOMDMMesh_t *));
  for (int i = 0; i < parts.currentElements; i++)
    mdm->vboSurfaces[i] = (srfVBOMDMMesh_t *)Com_GrowListElement(&parts, i);
  Com_DestroyGrowList(&parts);
  return brtrue;
}

// ---- per view

shader_t *GetMDMSurfaceShader(const trRefEntity_t *ent, const mdmSurfaceIntern_t *surface) {
  // A custom shader on the entity wins over a custom skin, and the skin over the shader named in
  // the file. Skin handle 0 or one out of range counts as no skin.
  if (ent->e.customShader) return R_GetShaderByHandle(ent->e.customShader);
  if (ent->e.customSkin > 0 && ent->e.customSkin < tr.numSkins) {
    const skin_t *skin = R_GetSkinByHandle(ent->e.customSkin);
    for (int i = 0; i < skin->numSurfaces && i < MAX_SKIN_SURFACES; i++) {
      const skinSurface_t *entry = skin->surfaces[i];
      // Names must match exactly, including case, and the first match decides.
      if (!entry || strcmp(entry->name, surface->name)) continue;
      if (entry->shader && entry->shader != tr.defaultShader) {
        // A shader that could not be found is still returned; the message is for developers only.
        if (entry->shader->defaultShader)
          ri.Printf(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", entry->shader->name, skin->name);
        return entry->shader;
      }
      break;
    }
    // Once a valid skin is set, a surface it does not cover gets the default shader and not the
    // one from the model file.
    ri.Printf(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surface->name, skin->name);
    return tr.defaultShader;
  }
  return R_GetShaderByHandle(surface->shaderIndex);
}

// True for an entity flagged RF_THIRD_PERSON outside a portal view. The adders then put none of
// its surfaces into the view.
static brboolean R_MDMPersonal(const trRefEntity_t *ent) {
  return (brboolean)((ent->e.renderfx & RF_THIRD_PERSON) && !tr.viewParms.isPortal);
}

// Both per-view adders ask this, so a model is drawn and lit through the same kind of surface. A
// model without any built part falls back to its plain surfaces.
static brboolean R_MDMUsesParts(const mdmModel_t *mdm) {
  return (brboolean)(r_vboModels->integer && mdm->numVBOSurfaces && glConfig2.vboVertexSkinningAvailable);
}

// Copies just the head of a frame (bounds, origin, radius), not its bones. A frame number out of
// range becomes 0, which exists because R_LoadMDX refuses files without frames.
static void R_MDMFrame(brhandle_t hModel, int n, mdxFrame_t *out) {
  mdxHeader_t h;
  R_MDX_Header(hModel, &h);
  if (n < 0 || n >= h.numFrames) n = 0;
  memcpy(out, (const byte *)R_GetModelByHandle(hModel)->mdx + h.ofsFrames +
                  (int64_t)n * (MDX_FRAME_SIZE + MDX_BONE_FRAME_SIZE * h.numBones),
         sizeof(*out));
}


// Works out the entity's boxes, culls it, sets up its light and fog, and then queues its surfaces.
// It leaves cull and worldBounds on the entity for R_AddMDMInteractions.
void R_MDM_AddAnimSurfaces(trRefEntity_t *ent) {
  mdmModel_t *mdm = tr.currentModel->mdm;
  if (!mdm) return;
  const brboolean personal = R_MDMPersonal(ent);
  // Asked before R_MDMFrame reads through the entity's two frame models.
  if (!R_MDMEntityUsable(&ent->e, mdm)) {
    ent->cull = CULL_OUT;
    return;
  }
  mdxFrame_t fr, old;
  R_MDMFrame(ent->e.frameModel, ent->e.frame, &fr);
  R_MDMFrame(ent->e.oldframeModel, ent->e.oldframe, &old);
  // The box covers both the current and the old frame, since the shown pose lies between them.
  for (int i = 0; i < 3; i++) {
    ent->localBounds[0][i] = fminf(fr.bounds[0][i], old.bounds[0][i]);
    ent->localBounds[1][i] = fmaxf(fr.bounds[1][i], old.bounds[1][i]);
  }
  ClearBounds(ent->worldBounds[0], ent->worldBounds[1]);
  // The bits of c choose minimum or maximum per axis: c = 5 takes maximum x, minimum y, maximum z.
  // All eight corners are needed because the entity may be rotated.
  for (int c = 0; c < 8; c++) {
    const vec3_t corner = {ent->localBounds[c & 1][0], ent->localBounds[(c >> 1) & 1][1],
                           ent->localBounds[(c >> 2) & 1][2]};
    vec3_t world;
    R_LocalPointToWorld(corner, world);
    AddPointToBounds(world, ent->worldBounds[0], ent->worldBounds[1]);
  }
  const bool sameFrame = ent->e.frame == ent->e.oldframe && ent->e.frameModel == ent->e.oldframeModel;
  ent->cull = R_CullModelFrames(ent, fr.localOrigin, fr.radius, old.localOrigin, old.radius, (brboolean)sameFrame);
  // The world box is already stored at this point on purpose: a culled entity may still cast a
  // shadow, and the light pass tests that box.
  if (ent->cull == CULL_OUT) return;
  // An entity not drawn in this view needs lighting only when shadows above the blob kind are on.
  if (!personal || r_shadows->integer > SHADOWING_BLOB) R_SetupEntityLighting(&tr.refdef, ent, NULL);
  const int fogNum = R_FogWorldBox(ent->worldBounds);

  if (R_MDMUsesParts(mdm)) {
    for (int i = 0; i < mdm->numVBOSurfaces; i++) {
      srfVBOMDMMesh_t *part = mdm->vboSurfaces[i];
      shader_t *shader = GetMDMSurfaceShader(ent, part->mdmSurface);
      if (!personal) R_AddDrawSurf((surfaceType_t *)part, shader, -1, fogNum);
    }
  } else {
    for (int i = 0; i < mdm->numSurfaces; i++) {
      mdmSurfaceIntern_t *surf = &mdm->surfaces[i];
      shader_t *shader = GetMDMSurfaceShader(ent, surf);
      if (!personal) R_AddDrawSurf((surfaceType_t *)surf, shader, -1, fogNum);
    }
  }
}

// Pairs the entity's surfaces with one light. Relies on cull and worldBounds as
// R_AddMDMInteractions finds them on the entity, so R_MDM_AddAnimSurfaces must have run for this
// view first.
void R_AddMDMInteractions(trRefEntity_t *ent, trRefLight_t *light) {
  mdmModel_t *mdm = tr.currentModel->mdm;
  if (!mdm) return;
  interactionType_t type = IA_DEFAULT;
  // An entity outside the view can still throw a shadow into it, so it is kept as shadow-only,
  // unless shadows are off or of the blob kind or the light casts none.
  if (ent->cull == CULL_OUT) {
    if (r_shadows->integer <= SHADOWING_BLOB || light->l.noShadows) return;
    type = IA_SHADOWONLY;
  }
  // an entity that evaluates nothing casts nothing either
  if (!R_MDMEntityUsable(&ent->e, mdm)) return;
  // The cheap box test comes first; the light's frustum is consulted only if the boxes meet and
  // r_noLightFrustums is off.
  if (!BoundsIntersect(light->worldBounds[0], light->worldBounds[1], ent->worldBounds[0], ent->worldBounds[1]) ||
      (!r_noLightFrustums->integer && R_CullLightWorldBounds(light, ent->worldBounds) == CULL_OUT)) {
    tr.pc.c_dlightSurfacesCulled += mdm->numSurfaces;
    return;
  }
  const byte cubeSideBits = R_CalcLightCubeSideBits(light, ent->worldBounds);
  const brboolean personal = R_MDMPersonal(ent);
  const brboolean parts = R_MDMUsesParts(mdm);
  const int count = parts ? mdm->numVBOSurfaces : mdm->numSurfaces;
  for (int i = 0; i < count; i++) {
    surfaceType_t *surface = parts ? (surfaceType_t *)mdm->vboSurfaces[i] : (surfaceType_t *)&mdm->surfaces[i];
    shader_t *shader = GetMDMSurfaceShader(ent, parts ? mdm->vboSurfaces[i]->mdmSurface : &mdm->surfaces[i]);
    // A shader that takes no light is still added if it casts shadows; it is skipped only when it
    // does neither. Sky surfaces and personal entities are left out entirely.
    if (personal || shader->isSky || (!shader->interactLight && shader->noShadows)) continue;
    R_AddLightInteraction(light, surface, shader, cubeSideBits, type);
    tr.pc.c_dlightSurfaces++;
  }
}
