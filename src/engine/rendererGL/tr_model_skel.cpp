// tr_model_skel.cpp: what the skeletal loaders share: the quaternion w of
// the text formats, tangent frames over skeletal vertexes, and the
// splitting of triangles into GPU-skinning parts that stay within the
// skinning limit (glConfig2.maxVertexSkinningBones), with the part's bone
// remapping and its vertex and index buffers. Owns no state. Main thread;
// the loaders have checked every index before they call in here.
#include "tr_local.h"

// ---- limits and layout of a skeletal part's vertex buffer
#define MD5_VBO_ARRAYS 8  // position, st, tangent, binormal, normal, colour, bone indexes, bone weights
// Also the size of one array's entry for one vertex; the four bone indexes and four bone weights
// have to fit it exactly.
#define VBO_COMPONENT_BYTES 16  // four 32-bit components per vertex and array

// Rebuilds w of a unit quaternion and takes the negative root: (0.6, 0, 0) leaves 0.64 and gives
// -0.8. If rounding pushes x, y and z past unit length, w becomes 0 rather than the root of a
// negative number.
void QuatCalcW(quat_t q) {
  const float term = 1.0f - (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  q[3] = term < 0.0f ? 0.0f : -sqrtf(term);
}

// ---- tangent frames

void R_SkelTangentFrames(md5Vertex_t *verts, int numVerts, const skelTriangle_t *tris, int numTris) {
  // The vectors are sums until the last loop, so they must start from zero whatever the caller
  // left in them.
  for (int i = 0; i < numVerts; i++) {
    VectorClear(verts[i].tangent);
    VectorClear(verts[i].binormal);
    VectorClear(verts[i].normal);
  }
  for (int t = 0; t < numTris; t++) {
    md5Vertex_t *const *v = tris[t].vertexes;
    vec3_t tangent, binormal, normal;
    R_CalcTangentSpace(tangent, binormal, normal, v[0]->position, v[1]->position, v[2]->position, v[0]->texCoords,
                       v[1]->texCoords, v[2]->texCoords);
    // A vertex shared by several triangles gathers the frame of each, which smooths across their
    // edges. Vertexes at the same position but with separate entries are not joined, so a seam
    // stays between them.
    for (int k = 0; k < 3; k++) {
      VectorAdd(v[k]->tangent, tangent, v[k]->tangent);
      VectorAdd(v[k]->binormal, binormal, v[k]->binormal);
      VectorAdd(v[k]->normal, normal, v[k]->normal);
    }
  }
  for (int i = 0; i < numVerts; i++) {
    VectorNormalize(verts[i].tangent);
    VectorNormalize(verts[i].binormal);
    VectorNormalize(verts[i].normal);
  }
}

// ---- splitting into parts

brboolean AddTriangleToVBOTriangleList(growList_t *vboTriangles, skelTriangle_t *tri, int *numBoneReferences,
                                       int boneReferences[MD5_MAX_BONES]) {
  // New bones wait here until the triangle is known to fit, so a refusal leaves boneReferences and
  // the count as they were. Room is needed for three vertexes' worth of MD5_MAX_WEIGHTS different
  // bones.
  int newBones[SKEL_MAX_NEW_BONES];
  int numNew = 0;
  brboolean hasWeights = brfalse;
  const int limit = glConfig2.maxVertexSkinningBones;

  for (int i = 0; i < 3; i++) {
    const md5Vertex_t *v = tri->vertexes[i];
    const int numWeights = v->numWeights < MD5_MAX_WEIGHTS ? (int)v->numWeights : MD5_MAX_WEIGHTS;
    if (numWeights > 0) hasWeights = brtrue;
    for (int j = 0; j < numWeights; j++) {
      const int bone = v->weights[j]->boneIndex;
      if (bone >= MD5_MAX_BONES) return brfalse;  // never a loaded model's: the loaders refuse such bones
      if (boneReferences[bone]) continue;
      // With a limit of 4 and three bones referenced, a triangle bringing new bones 7 and 9 gets 7
      // into the waiting list (3 + 0), then is refused at 9 (3 + 1).
      if (*numBoneReferences + numNew >= limit) return brfalse;
      int k = 0;
      while (k < numNew && newBones[k] != bone) k++;
      if (k == numNew) newBones[numNew++] = bone;
    }
  }
  for (int k = 0; k < numNew; k++) boneReferences[newBones[k]] = 1;
  *numBoneReferences += numNew;
  // A triangle whose vertexes have no weights is never accepted. It has added no bones by this
  // point, so the part is unchanged.
  if (!hasWeights) return brfalse;
  Com_AddToGrowList(vboTriangles, tri);
  return brtrue;
}

int R_SkelFillPart(skelTriangle_t *tris, int count, growList_t *vboTriangles, int *numBoneReferences,
                   int boneReferences[MD5_MAX_BONES]) {
  // Each part starts with an empty bone set. The triangle list is not cleared here, so the caller
  // must pass a fresh one.
  memset(boneReferences, 0, sizeof(int) * MD5_MAX_BONES);
  *numBoneReferences = 0;
  int accepted = 0;
  // A refusal does not end the pass: a later triangle that uses bones already in the set can still
  // join. The list receives pointers into tris, so the array must not move before the part is
  // built.
  for (int i = 0; i < count; i++) {
    if (tris[i].referenced) continue;
    if (AddTriangleToVBOTriangleList(vboTriangles, &tris[i], numBoneReferences, boneReferences)) {
      tris[i].referenced = brtrue;
      accepted++;
    }
  }
  return accepted;
}

// Packs the referenced bones into consecutive numbers in ascending order. References to bones 2, 5
// and 9 give remap 2->0, 5->1, 9->2 and the inverse 0->2, 1->5, 2->9. An unreferenced bone also
// maps to 0, so the remap means something only for the part's own bones.
int R_SkelBoneRemap(const int boneReferences[MD5_MAX_BONES], int boneRemap[MD5_MAX_BONES],
                    int boneRemapInverse[MD5_MAX_BONES]) {
  memset(boneRemap, 0, sizeof(int) * MD5_MAX_BONES);
  memset(boneRemapInverse, 0, sizeof(int) * MD5_MAX_BONES);
  int n = 0;
  for (int j = 0; j < MD5_MAX_BONES; j++) {
    if (boneReferences[j] > 0) {
      boneRemap[j] = n;
      boneRemapInverse[n] = j;
      n++;
    }
  }
  return n;
}

// ---- one part

static void PutVec4(byte *dst, float a, float b, float c, float d) {
  const float v[4] = {a, b, c, d};
  memcpy(dst, v, sizeof(v));
}

// Builds one drawable part from the whole vertex array and the listed triangles, then appends it
// to vboSurfaces. Vertexes are not trimmed to those the part uses, so triangle indexes can go to
// the GPU unchanged.
srfVBOMD5Mesh_t *R_SkelBuildMD5Part(growList_t *vboSurfaces, growList_t *vboTriangles, md5Model_t *md5,
                                    md5Vertex_t *verts, int numVerts, int skinIndex, shader_t *shader,
                                    const int boneReferences[MD5_MAX_BONES]) {
  srfVBOMD5Mesh_t *part = (srfVBOMD5Mesh_t *)ri.Hunk_Alloc(sizeof(*part), h_low);
  memset(part, 0, sizeof(*part));
  Com_AddToGrowList(vboSurfaces, part);
  // Read after the append, so the buffer names count from 1.
  const int partNumber = vboSurfaces->currentElements;
  part->surfaceType = SF_VBO_MD5MESH;
  part->md5Model = md5;
  part->skinIndex = skinIndex;
  part->numVerts = numVerts;
  part->numIndexes = vboTriangles->currentElements * 3;
  part->shader = shader;
  // Must come before the vertex loop, which writes bone indexes in the part's own numbering.
  part->numBoneRemap = R_SkelBoneRemap(boneReferences, part->boneRemap, part->boneRemapInverse);

  const int n = numVerts;
  // The arrays lie one after another, not interleaved. With 100 vertexes each takes 1600 bytes, so
  // normals start at 6400 and the buffer is 12800 bytes. The offsets set on the VBO below must
  // follow the same order.
  const int dataSize = n * VBO_COMPONENT_BYTES * MD5_VBO_ARRAYS;
  byte *data = (byte *)ri.Hunk_AllocateTempMemory(dataSize);
  const int stride = VBO_COMPONENT_BYTES;
  for (int i = 0; i < n; i++) {
    const md5Vertex_t *v = &verts[i];
    PutVec4(data + 0 * stride * n + i * stride, v->position[0], v->position[1], v->position[2], 1.0f);
    PutVec4(data + 1 * stride * n + i * stride, v->texCoords[0], v->texCoords[1], 0.0f, 1.0f);
    PutVec4(data + 2 * stride * n + i * stride, v->tangent[0], v->tangent[1], v->tangent[2], 1.0f);
    PutVec4(data + 3 * stride * n + i * stride, v->binormal[0], v->binormal[1], v->binormal[2], 1.0f);
    PutVec4(data + 4 * stride * n + i * stride, v->normal[0], v->normal[1], v->normal[2], 1.0f);
    PutVec4(data + 5 * stride * n + i * stride, 1.0f, 1.0f, 1.0f, 1.0f);
    int32_t boneIndexes[MD5_MAX_WEIGHTS] = {0, 0, 0, 0};
    float boneWeights[MD5_MAX_WEIGHTS] = {0, 0, 0, 0};
    // Weights beyond MD5_MAX_WEIGHTS are left out, and unused slots keep weight 0, so their bone
    // index 0 has no effect.
    for (int j = 0; j < MD5_MAX_WEIGHTS && j < (int)v->numWeights; j++) {
      // A vertex used by other parts may name a bone this part lacks and get 0 here. No triangle
      // of this part refers to such a vertex, because accepting a triangle references the bones of
      // its corners.
      boneIndexes[j] = part->boneRemap[v->weights[j]->boneIndex];
      boneWeights[j] = v->weights[j]->boneWeight;
    }
    memcpy(data + 6 * stride * n + i * stride, boneIndexes, sizeof(boneIndexes));
    memcpy(data + 7 * stride * n + i * stride, boneWeights, sizeof(boneWeights));
  }
  part->vbo = R_CreateVBO(va("staticMD5Mesh_VBO %i", partNumber), data, dataSize, VBO_USAGE_STATIC);
  part->vbo->vertexesNum = n;
  part->vbo->ofsXYZ = 0;
  part->vbo->ofsTexCoords = part->vbo->ofsLightCoords = 1 * stride * n;
  part->vbo->ofsTangents = 2 * stride * n;
  part->vbo->ofsBinormals = 3 * stride * n;
  part->vbo->ofsNormals = 4 * stride * n;
  // paint colours and light directions have no stream of their own
  part->vbo->ofsColors = part->vbo->ofsPaintColors = part->vbo->ofsLightDirections = 5 * stride * n;
  part->vbo->ofsBoneIndexes = 6 * stride * n;
  part->vbo->ofsBoneWeights = 7 * stride * n;
  ri.Hunk_FreeTempMemory(data);

  const int indexesSize = part->numIndexes * (int)sizeof(uint32_t);
  // A part without triangles still asks for one byte, so the request is never for zero.
  uint32_t *indexes = (uint32_t *)ri.Hunk_AllocateTempMemory(indexesSize > 0 ? indexesSize : 1);
  for (int t = 0; t < vboTriangles->currentElements; t++) {
    const skelTriangle_t *tri = (const skelTriangle_t *)Com_GrowListElement(vboTriangles, t);
    for (int k = 0; k < 3; k++) indexes[t * 3 + k] = (uint32_t)tri->indexes[k];
  }
  part->ibo = R_CreateIBO(va("staticMD5Mesh_IBO %i", partNumber), (byte *)indexes, indexesSize, VBO_USAGE_STATIC);
  part->ibo->indexesNum = part->numIndexes;
  ri.Hunk_FreeTempMemory(indexes);
  return part;
}

// One part of an MD5 surface: its vertexes, its material, the surface's index as the skin entry.
srfVBOMD5Mesh_t *AddSurfaceToVBOSurfacesList(growList_t *vboSurfaces, growList_t *vboTriangles, md5Model_t *md5,
                                             md5Surface_t *surf, int skinIndex, int numBoneReferences,
                                             int boneReferences[MD5_MAX_BONES]) {
  // The surface stores its material as a shader handle, so no lookup by name is needed here.
  return R_SkelBuildMD5Part(vboSurfaces, vboTriangles, md5, surf->verts, surf->numVerts, skinIndex,
                            R_GetShaderByHandle(surf->shaderIndex), boneReferences);
}

// One part of a PSK model over all of its vertexes, with the material of that name.
srfVBOMD5Mesh_t *AddSurfaceToVBOSurfacesList2(growList_t *vboSurfaces, growList_t *vboTriangles,
                                              md5Vertex_t *verts, int numVerts, md5Model_t *md5, int skinIndex,
                                              const char *materialName, int numBoneReferences,
                                              int boneReferences[MD5_MAX_BONES]) {
  ri.Printf(PRINT_ALL, "AddSurfaceToVBOSurfacesList2: loading shader '%s'", materialName);
  // If the lookup yields a default shader, the part is given handle 0 instead of that shader's own
  // index.
  shader_t *sh = R_FindShader(materialName, SHADER_3D_DYNAMIC, brtrue);
  srfVBOMD5Mesh_t *part = R_SkelBuildMD5Part(vboSurfaces, vboTriangles, md5, verts, numVerts, skinIndex,
                                             R_GetShaderByHandle(sh->defaultShader ? 0 : sh->index), boneReferences);
  ri.Printf(PRINT_ALL, "created VBO surface %i with %i vertices and %i triangles\n", vboSurfaces->currentElements,
            part->numVerts, part->numIndexes / 3);
  return part;
}
