// tr_model_psk.cpp: PSK chunk files into skeletal models: points, vertexes,
// triangles, materials, the reference skeleton and the raw weights, then
// one run of GPU-skinning parts per material. Owns no state; its work
// arrays live on the general heap only while a file loads and are freed on
// every way out, drop errors included. Every chunk is checked to fit the
// bytes left before its records are read, and every index before it is
// used: the files come from downloaded packs. Main thread.
#include "tr_local.h"

// ---- limits
#define PSK_MAX_WEIGHTS MD5_MAX_WEIGHTS
#define PSK_PART_LIST_START 16
// Eight-character chunk names are compared over this length alone, so whatever a file holds in the
// rest of the ident field makes no difference.
#define PSK_IDENT_CHARS 8
#define PSK_WEIGHTS_IDENT_CHARS 10  // "RAWWEIGHTS"

// ---- file records as the loader keeps them
typedef struct {
  uint16_t pointIndex;
  vec2_t st;
  uint8_t materialIndex;
} pskVertex_t;

// Keeps the vertex indexes and material byte of a face record. The material is the key by which
// the triangles are later sorted and cut into runs.
typedef struct {
  uint16_t indexes[3];
  uint8_t materialIndex;
} pskTriangle_t;

// One bone's pull on a point, not on a vertex. Vertexes that share a point share its weights,
// which is why these are regrouped by point before the final vertexes are built.
typedef struct {
  float weight;
  uint32_t pointIndex;
  uint32_t boneIndex;
} pskWeight_t;

// R_LoadPSK zeroes this at entry, so FreeWork finds null for each array not yet allocated. What
// the finished model keeps goes on the hunk instead.
typedef struct {
  vec3_t *points;
  pskVertex_t *vertexes;
  pskTriangle_t *triangles;
  char (*materials)[MAX_BRPATH];
  axReferenceBone_t *bones;
  pskWeight_t *weights;
  // Has numPoints + 1 entries. The weights of point p lie in weightsByPoint from
  // firstWeightOfPoint[p] up to, but not including, firstWeightOfPoint[p + 1]; equal values mean
  // the point has none.
  int *firstWeightOfPoint;  // counting-sort buckets of the weights by point
  int *weightsByPoint;
  skelTriangle_t *skelTriangles;
  growList_t parts;
  growList_t accepted;
  memStream_t *stream;
} pskWork_t;

// Accepts a partly filled work record, since free ignores null. The closing memset wipes the list
// counts too, so anything still needed from the record must be copied out before the call.
static void FreeWork(pskWork_t *w) {
  free(w->points);
  free(w->vertexes);
  free(w->triangles);
  free(w->materials);
  free(w->bones);
  free(w->weights);
  free(w->firstWeightOfPoint);
  free(w->weightsByPoint);
  free(w->skelTriangles);
  Com_DestroyGrowList(&w->parts);
  Com_DestroyGrowList(&w->accepted);
  if (w->stream) FreeMemStream(w->stream);
  memset(w, 0, sizeof(*w));
}

// A count of zero still asks for one element, because calloc may return null for an empty request
// and null here has to mean failure. The zeroed memory matters: the weight tallies and the
// triangles' referenced flags start from it.
static void *WorkAlloc(int64_t count, size_t size) {
  void *p = calloc((size_t)(count > 0 ? count : 1), size);
  if (!p) ri.Error(ERR_DROP, "R_LoadPSK: out of memory");
  return p;
}

// ---- chunks

static int StreamLeft(const memStream_t *s) { return s->bufSize - (int)(s->curPos - s->buffer); }

// Does no length check of its own; R_NextChunk makes sure a whole header is left before calling
// it. The three numbers must be read in this order, as they follow the name in the stream.
void GetChunkHeader(memStream_t *s, axChunkHeader_t *chunkHeader) {
  for (int i = 0; i < (int)sizeof(chunkHeader->ident); i++) chunkHeader->ident[i] = (char)MemStreamGetC(s);
  chunkHeader->flags = MemStreamGetLong(s);
  chunkHeader->dataSize = MemStreamGetLong(s);
  chunkHeader->numData = MemStreamGetLong(s);
}

// Reads the next chunk header and checks its name, record size and that
// its records fit the bytes left (dataSize < 0: the records are not read
// and nothing past the header is checked). False after a warning.
brboolean R_NextChunk(const char *loader, memStream_t *s, const char *modName, const char *ident, int identChars,
                           int dataSize, axChunkHeader_t *h) {
  if (!s || StreamLeft(s) < AX_CHUNK_HEADER_SIZE) {
    ri.Printf(PRINT_WARNING, "WARNING: %s: '%s' ends before chunk '%s'\n", loader, modName, ident);
    return brfalse;
  }
  GetChunkHeader(s, h);
  // The ident field need not end in a zero byte, so it is copied into a buffer one byte longer and
  // terminated before being compared or printed.
  char found[sizeof(h->ident) + 1];
  memcpy(found, h->ident, sizeof(h->ident));
  found[sizeof(h->ident)] = 0;
  if (Br_stricmpn(found, ident, identChars)) {
    ri.Printf(PRINT_WARNING, "%s: '%s' has wrong chunk indent ('%s' should be '%s')\n", loader, modName, found, ident);
    return brfalse;
  }
  // With a negative dataSize the cursor stays just past the header, so the following call expects
  // the next header right there. The loader uses this for ACTRHEAD.
  if (dataSize < 0) return brtrue;
  // The read loops consume a fixed set of fields per record, so another record size would put each
  // later read out of step with the file.
  if (h->dataSize != dataSize) {
    ri.Printf(PRINT_WARNING, "%s: '%s' has wrong chunk dataSize ('%i' should be '%i')\n", loader, modName,
              h->dataSize, dataSize);
    return brfalse;
  }
  // The product is taken in 64 bits: 400,000,000 records of 12 bytes make 4,800,000,000, which
  // would wrap in 32 bits and could appear to fit. Passing this test also ties the loader's array
  // sizes to the size of the file.
  if (h->numData < 0 || (int64_t)h->numData * dataSize > StreamLeft(s)) {
    ri.Printf(PRINT_WARNING, "WARNING: %s: '%s' has chunk '%s' with %i records past the end of the file\n", loader,
              modName, ident, h->numData);
    return brfalse;
  }
  return brtrue;
}

static void ReadFloats(memStream_t *s, float *out, int n) {
  for (int i = 0; i < n; i++) out[i] = MemStreamGetFloat(s);
}

// Reads one reference-bone record (also the PSA bone names).
void R_ReadAxReferenceBone(memStream_t *s, axReferenceBone_t *b) {
  // The name is a fixed-width field, so its last byte is overwritten with a terminator. The reads
  // follow the record's field order without checking what is left; the caller must have checked
  // the whole chunk.
  MemStreamRead(s, b->name, sizeof(b->name));
  b->name[sizeof(b->name) - 1] = 0;
  b->flags = (uint32_t)MemStreamGetLong(s);
  b->numChildren = MemStreamGetLong(s);
  b->parentIndex = MemStreamGetLong(s);
  ReadFloats(s, b->bone.quat, 4);
  ReadFloats(s, b->bone.position, 3);
  b->bone.length = MemStreamGetFloat(s);
  b->bone.xSize = MemStreamGetFloat(s);
  b->bone.ySize = MemStreamGetFloat(s);
  b->bone.zSize = MemStreamGetFloat(s);
}

// Orders by material alone. Triangles of one material compare equal, and qsort is not stable, so
// their order within the material is not defined.
int CompareTrianglesByMaterialIndex(const void *a, const void *b) {
  const int ma = ((const pskTriangle_t *)a)->materialIndex, mb = ((const pskTriangle_t *)b)->materialIndex;
  return ma < mb ? -1 : ma > mb ? 1 : 0;
}

// ---- the model

static brboolean Fail(pskWork_t *w) {
  FreeWork(w);
  return brfalse;
}

brboolean R_LoadPSK(model_t *mod, void *buffer, int bufferSize, const char *modName) {
  pskWork_t w;
  memset(&w, 0, sizeof(w));
  axChunkHeader_t h;
  int dataSize = 0;
  w.stream = AllocMemStream((byte *)buffer, bufferSize);
  memStream_t *s = w.stream;

  if (!R_NextChunk("R_LoadPSK", s, modName, "ACTRHEAD", PSK_IDENT_CHARS, -1, &h)) return Fail(&w);
  mod->type = MOD_MD5;
  // The model goes on the hunk, outside the work record, so FreeWork does not touch it. The local
  // dataSize adds up such hunk bytes and reaches mod->dataSize only on success.
  md5Model_t *md5 = (md5Model_t *)ri.Hunk_Alloc(sizeof(*md5), h_low);
  memset(md5, 0, sizeof(*md5));
  dataSize += sizeof(*md5);
  mod->md5 = md5;

  if (!R_NextChunk("R_LoadPSK", s, modName, "PNTS0000", PSK_IDENT_CHARS, AX_POINT_SIZE, &h)) return Fail(&w);
  const int numPoints = h.numData;
  w.points = (vec3_t *)WorkAlloc(numPoints, sizeof(vec3_t));
  for (int i = 0; i < numPoints; i++) ReadFloats(s, w.points[i], 3);

  if (!R_NextChunk("R_LoadPSK", s, modName, "VTXW0000", PSK_IDENT_CHARS, AX_VERTEX_SIZE, &h)) return Fail(&w);
  const int numVertexes = h.numData;
  w.vertexes = (pskVertex_t *)WorkAlloc(numVertexes, sizeof(pskVertex_t));
  for (int i = 0; i < numVertexes; i++) {
    pskVertex_t *v = &w.vertexes[i];
    // The stream yields a signed short; the cast restores the upper half of the range. A stored
    // 40000 arrives as -25536 and becomes 40000 again.
    v->pointIndex = (uint16_t)MemStreamGetShort(s);
    // This value and the two reads after the material byte are dropped, but they must be consumed
    // to bring the cursor to the next record.
    MemStreamGetShort(s);
    ReadFloats(s, v->st, 2);
    v->materialIndex = (uint8_t)MemStreamGetC(s);
    MemStreamGetC(s);
    MemStreamGetShort(s);
    // Point indexes later select both a position and a weight bucket, so a bad one ends the load
    // here. With no points, the first vertex already fails.
    if (v->pointIndex >= numPoints) {
      ri.Printf(PRINT_WARNING, "R_LoadPSK: '%s' has vertex with point index out of range (%i while max %i)\n",
                modName, v->pointIndex, numPoints);
      return Fail(&w);
    }
  }

  if (!R_NextChunk("R_LoadPSK", s, modName, "FACE0000", PSK_IDENT_CHARS, AX_TRIANGLE_SIZE, &h)) return Fail(&w);
  const int numTriangles = h.numData;
  w.triangles = (pskTriangle_t *)WorkAlloc(numTriangles, sizeof(pskTriangle_t));
  for (int i = 0; i < numTriangles; i++) {
    pskTriangle_t *t = &w.triangles[i];
    for (int k = 0; k < 3; k++) {
      t->indexes[k] = (uint16_t)MemStreamGetShort(s);
      if (t->indexes[k] >= numVertexes) {
        ri.Printf(PRINT_WARNING, "R_LoadPSK: '%s' has triangle with vertex index out of range (%i while max %i)\n",
                  modName, t->indexes[k], numVertexes);
        return Fail(&w);
      }
    }
    t->materialIndex = (uint8_t)MemStreamGetC(s);
    MemStreamGetC(s);
    MemStreamGetLong(s);
  }

  if (!R_NextChunk("R_LoadPSK", s, modName, "MATT0000", PSK_IDENT_CHARS, AX_MATERIAL_SIZE, &h)) return Fail(&w);
  const int numMaterials = h.numData;
  w.materials = (char(*)[MAX_BRPATH])WorkAlloc(numMaterials, MAX_BRPATH);
  for (int i = 0; i < numMaterials; i++) {
    MemStreamRead(s, w.materials[i], MAX_BRPATH);
    w.materials[i][MAX_BRPATH - 1] = 0;
    // Six further numbers follow the name in each material record; they are stepped over so that
    // the next name is read from the right place.
    for (int k = 0; k < 6; k++) MemStreamGetLong(s);
    ri.Printf(PRINT_ALL, "R_LoadPSK: material name: '%s'\n", w.materials[i]);
  }
  // Vertexes and faces come before the material chunk in the file, so their material bytes can't
  // be checked until its count is known. A file without materials fails here if it has a vertex.
  for (int i = 0; i < numVertexes; i++)
    if (w.vertexes[i].materialIndex >= numMaterials) {
      ri.Printf(PRINT_WARNING, "R_LoadPSK: '%s' has vertex with material index out of range (%i while max %i)\n",
                modName, w.vertexes[i].materialIndex, numMaterials);
      return Fail(&w);
    }
  for (int i = 0; i < numTriangles; i++)
    if (w.triangles[i].materialIndex >= numMaterials) {
      ri.Printf(PRINT_WARNING, "R_LoadPSK: '%s' has triangle with material index out of range (%i while max %i)\n",
                modName, w.triangles[i].materialIndex, numMaterials);
      return Fail(&w);
    }

  if (!R_NextChunk("R_LoadPSK", s, modName, "REFSKELT", PSK_IDENT_CHARS, AX_REFERENCE_BONE_SIZE, &h)) return Fail(&w);
  const int numBones = h.numData;
  w.bones = (axReferenceBone_t *)WorkAlloc(numBones, sizeof(axReferenceBone_t));
  for (int i = 0; i < numBones; i++) R_ReadAxReferenceBone(s, &w.bones[i]);

  if (!R_NextChunk("R_LoadPSK", s, modName, "RAWWEIGHTS", PSK_WEIGHTS_IDENT_CHARS, AX_BONE_WEIGHT_SIZE, &h))
    return Fail(&w);
  const int numWeights = h.numData;
  w.weights = (pskWeight_t *)WorkAlloc(numWeights, sizeof(pskWeight_t));
  for (int i = 0; i < numWeights; i++) {
    w.weights[i].weight = MemStreamGetFloat(s);
    // Held as unsigned, so a negative index turns into a very large one and a single upper-bound
    // comparison rejects it.
    w.weights[i].pointIndex = (uint32_t)MemStreamGetLong(s);
    w.weights[i].boneIndex = (uint32_t)MemStreamGetLong(s);
  }

  // the skeleton
  if (numBones < 1) {
    ri.Printf(PRINT_WARNING, "R_LoadPSK: '%s' has no bones\n", modName);
    return Fail(&w);
  }
  // Must precede the hunk allocation and the part building, whose boneReferences arrays have
  // exactly MD5_MAX_BONES entries.
  if (numBones > MD5_MAX_BONES) {
    ri.Printf(PRINT_WARNING, "R_LoadPSK: '%s' has more than %i bones (%i)\n", modName, MD5_MAX_BONES, numBones);
    return Fail(&w);
  }
  // A bad bone index refuses the whole file, whereas a weight with a bad point index is merely
  // left out of the buckets below.
  for (int i = 0; i < numWeights; i++)
    if (w.weights[i].boneIndex >= (uint32_t)numBones) {
      ri.Printf(PRINT_WARNING, "WARNING: R_LoadPSK: '%s' has a weight of bone %u while numBones is %i\n", modName,
                w.weights[i].boneIndex, numBones);
      return Fail(&w);
    }
  md5->numBones = (uint16_t)numBones;
  md5->bones = (md5Bone_t *)ri.Hunk_Alloc(sizeof(md5Bone_t) * numBones, h_low);
  memset(md5->bones, 0, sizeof(md5Bone_t) * numBones);
  dataSize += sizeof(md5Bone_t) * numBones;
  for (int i = 0; i < numBones; i++) {
    const axReferenceBone_t *rb = &w.bones[i];
    md5Bone_t *bone = &md5->bones[i];
    Br_strncpyz(bone->name, rb->name, sizeof(bone->name));
    // The first bone's parent is stored one higher than the loader wants it: 0 in the file becomes
    // -1, meaning no parent. Other bones' indexes are taken as they stand.
    const int parent = i == 0 ? rb->parentIndex - 1 : rb->parentIndex;
    if (parent >= numBones) {
      // ri.Error does not come back, so the work memory has to go first. The bone name in the
      // message is on the hunk and survives that.
      FreeWork(&w);
      ri.Error(ERR_DROP, "R_LoadPSK: '%s' has bone '%s' with bad parent index %i while numBones is %i", modName,
               bone->name, parent, numBones);
    }
    if (parent < -1) {
      ri.Printf(PRINT_WARNING, "WARNING: R_LoadPSK: '%s' has bone '%s' with bad parent index %i\n", modName,
                bone->name, parent);
      return Fail(&w);
    }
    bone->parentIndex = (int8_t)parent;
    const float *q = rb->bone.quat;
    // The first bone has only its y component negated. The others have x, y and z negated with w
    // kept, which is the conjugate: for a unit quaternion, the inverse rotation.
    if (i == 0) {
      bone->rotation[0] = q[0], bone->rotation[1] = -q[1], bone->rotation[2] = q[2], bone->rotation[3] = q[3];
    } else {
      bone->rotation[0] = -q[0], bone->rotation[1] = -q[1], bone->rotation[2] = -q[2], bone->rotation[3] = q[3];
    }
    VectorCopy(rb->bone.position, bone->origin);
    // Turns a parent-relative bone into model space: its position is rotated by the parent and
    // added to the parent's origin. With an unrotated parent at (0,0,10), a child at (0,0,5) ends
    // at (0,0,15).
    if (parent >= 0) {
      const md5Bone_t *p = &md5->bones[parent];
      vec3_t rotated;
      QuatTransformVector(p->rotation, rb->bone.position, rotated);
      VectorAdd(p->origin, rotated, bone->origin);
      // The product is written to bone->rotation, which is also the right-hand factor, so that
      // factor is copied first.
      quat_t local;
      Vector4Copy(bone->rotation, local);
      QuatMultiply1(p->rotation, local, bone->rotation);
    }
    // Built as the bone's model-space transform, then inverted in place, so it ends up taking
    // model-space positions into the bone's own space. It needs the parent already applied above.
    MatrixSetupTransformFromQuat(bone->inverseTransform, bone->rotation, bone->origin);
    MatrixInverse(bone->inverseTransform);
  }

  // the weights of each point, in file order (weights of 0 or less never count)
  w.firstWeightOfPoint = (int *)WorkAlloc((int64_t)numPoints + 1, sizeof(int));
  w.weightsByPoint = (int *)WorkAlloc(numWeights, sizeof(int));
  for (int i = 0; i < numWeights; i++)
    if (w.weights[i].weight > 0 && w.weights[i].pointIndex < (uint32_t)numPoints)
      w.firstWeightOfPoint[w.weights[i].pointIndex + 1]++;
  // Running sums turn the counts, stored one place up, into start offsets. Points with 2, 0 and 3
  // weights give 0,2,0,3 and then 0,2,2,5, so the third point owns slots 2 to 4.
  for (int p = 0; p < numPoints; p++) w.firstWeightOfPoint[p + 1] += w.firstWeightOfPoint[p];
  {
    // Counts how many weights of each point are already placed, leaving the start offsets intact
    // for the lookups that follow. The filter must match the counting loop's, or the buckets would
    // overlap.
    int *fill = (int *)WorkAlloc(numPoints, sizeof(int));
    for (int i = 0; i < numWeights; i++) {
      const pskWeight_t *rw = &w.weights[i];
      if (rw->weight > 0 && rw->pointIndex < (uint32_t)numPoints)
        w.weightsByPoint[w.firstWeightOfPoint[rw->pointIndex] + fill[rw->pointIndex]++] = i;
    }
    free(fill);
  }
  // Counted per vertex, not per point: a point with 2 weights used by 3 vertexes adds 6, so the
  // total can exceed numWeights. It sizes the hunk arrays filled below.
  int totalWeights = 0;
  for (int i = 0; i < numVertexes; i++) {
    const int p = w.vertexes[i].pointIndex;
    const int count = w.firstWeightOfPoint[p + 1] - w.firstWeightOfPoint[p];
    if (count > PSK_MAX_WEIGHTS) {
      FreeWork(&w);
      ri.Error(ERR_DROP, "R_LoadPSK: vertex %i requires more weights %i than the maximum of %i in model '%s'", i,
               count, PSK_MAX_WEIGHTS, modName);
    }
    totalWeights += count;
  }

  // vertexes, their weights and the bounds
  md5Vertex_t *verts = (md5Vertex_t *)ri.Hunk_Alloc(sizeof(md5Vertex_t) * (numVertexes ? numVertexes : 1), h_low);
  memset(verts, 0, sizeof(md5Vertex_t) * (numVertexes ? numVertexes : 1));
  // One block of weights and one of pointers serve the whole model; the loop below hands each
  // vertex the next slice of both. A total of zero still allocates one element.
  md5Weight_t *weights = (md5Weight_t *)ri.Hunk_Alloc(sizeof(md5Weight_t) * (totalWeights ? totalWeights : 1), h_low);
  md5Weight_t **pointers =
      (md5Weight_t **)ri.Hunk_Alloc(sizeof(md5Weight_t *) * (totalWeights ? totalWeights : 1), h_low);
  dataSize += (int)(sizeof(md5Vertex_t) * numVertexes + (sizeof(md5Weight_t) + sizeof(md5Weight_t *)) * totalWeights);
  ClearBounds(md5->bounds[0], md5->bounds[1]);
  for (int i = 0; i < numVertexes; i++) {
    md5Vertex_t *v = &verts[i];
    const int p = w.vertexes[i].pointIndex;
    VectorCopy(w.points[p], v->position);
    v->texCoords[0] = w.vertexes[i].st[0];
    v->texCoords[1] = w.vertexes[i].st[1];
    v->numWeights = (uint32_t)(w.firstWeightOfPoint[p + 1] - w.firstWeightOfPoint[p]);
    // For a vertex without weights this is the place where the next slice begins, so numWeights
    // must be consulted before following it.
    v->weights = pointers;
    for (uint32_t k = 0; k < v->numWeights; k++) {
      const pskWeight_t *rw = &w.weights[w.weightsByPoint[w.firstWeightOfPoint[p] + k]];
      memset(weights, 0, sizeof(*weights));
      weights->boneIndex = (uint8_t)rw->boneIndex;
      weights->boneWeight = rw->weight;
      v->weights[k] = weights++;
    }
    pointers += v->numWeights;
    AddPointToBounds(v->position, md5->bounds[0], md5->bounds[1]);
  }

  // triangles by material, tangent frames, then the parts of each material
  qsort(w.triangles, numTriangles, sizeof(pskTriangle_t), CompareTrianglesByMaterialIndex);
  // The zeroed array leaves each triangle unreferenced, which R_SkelFillPart relies on to tell
  // what has not yet gone into a part.
  w.skelTriangles = (skelTriangle_t *)WorkAlloc(numTriangles, sizeof(skelTriangle_t));
  for (int i = 0; i < numTriangles; i++)
    for (int k = 0; k < 3; k++) {
      w.skelTriangles[i].indexes[k] = w.triangles[i].indexes[k];
      w.skelTriangles[i].vertexes[k] = &verts[w.triangles[i].indexes[k]];
    }
  R_SkelTangentFrames(verts, numVertexes, w.skelTriangles, numTriangles);

  Com_InitGrowList(&w.parts, PSK_PART_LIST_START);
  // Works only on sorted triangles: materials 0,0,1 give the runs [0,2) and [2,3). Unsorted, one
  // material would break up into several runs and needless parts.
  for (int start = 0; start < numTriangles;) {
    const int material = w.triangles[start].materialIndex;
    int end = start;
    while (end < numTriangles && w.triangles[end].materialIndex == material) end++;
    int remaining = end - start;
    while (remaining > 0) {
      int boneReferences[MD5_MAX_BONES];
      int numBoneReferences;
      Com_InitGrowList(&w.accepted, 1000);
      // Each pass offers the whole run again; triangles placed earlier are skipped by their
      // referenced flag. What exceeded the bone limit this time gets a fresh bone set on the next
      // pass.
      const int n = R_SkelFillPart(w.skelTriangles + start, end - start, &w.accepted, &numBoneReferences,
                                   boneReferences);
      for (int b = 0; b < MD5_MAX_BONES; b++)
        if (boneReferences[b]) ri.Printf(PRINT_ALL, "R_LoadPSK: referenced bone: '%s'\n", md5->bones[b].name);
      // An empty pass would repeat for ever, so the rest of this material's triangles are dropped
      // with a warning. The load goes on with the next material.
      if (n == 0) {
        Com_DestroyGrowList(&w.accepted);
        ri.Printf(PRINT_WARNING, "R_LoadPSK: could not add triangles to a remaining VBO surface for model '%s'\n",
                  modName);
        break;
      }
      // The part count is passed before the new part is appended, so the skin index of the first
      // part is 0. The accepted list points into skelTriangles, which must stay alive until this
      // returns.
      AddSurfaceToVBOSurfacesList2(&w.parts, &w.accepted, verts, numVertexes, md5, w.parts.currentElements,
                                   w.materials[material], numBoneReferences, boneReferences);
      Com_DestroyGrowList(&w.accepted);
      remaining -= n;
    }
    start = end;
  }

  md5->numVBOSurfaces = (uint16_t)w.parts.currentElements;
  md5->vboSurfaces = (srfVBOMD5Mesh_t **)ri.Hunk_Alloc(
      sizeof(srfVBOMD5Mesh_t *) * (w.parts.currentElements ? w.parts.currentElements : 1), h_low);
  dataSize += sizeof(srfVBOMD5Mesh_t *) * w.parts.currentElements;
  for (int i = 0; i < w.parts.currentElements; i++)
    md5->vboSurfaces[i] = (srfVBOMD5Mesh_t *)Com_GrowListElement(&w.parts, i);
  // Taken before FreeWork, which clears the list and its count. The parts themselves are on the
  // hunk and stay reachable through md5->vboSurfaces.
  const int numParts = w.parts.currentElements;
  FreeWork(&w);
  mod->dataSize += dataSize;
  ri.Printf(PRINT_DEVELOPER, "%i VBO surfaces created for PSK model '%s'\n", numParts, modName);
  return brtrue;
}
