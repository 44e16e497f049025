// standin_buffers.cpp: STAND-IN for the back end's vertex and index
// buffers and vertex attribute state: named buffers are recorded (the
// bytes kept on the hunk, no GL buffer made) with the back end's name
// check, binding keeps the state cache, the attribute state switches the
// arrays whose bits changed. Replaced by the real buffers of the back end.
// Owns the two record lists; main thread.
#include "tr_local.h"

// ---- state
static growList_t vbos, ibos;

// ---- records

static void R_CheckBufferName(const char *function, const char *name) {
  // strlen leaves out the terminating zero, so a name of exactly MAX_VBO_NAME characters is
  // refused too.
  if (strlen(name) >= MAX_VBO_NAME) ri.Error(ERR_DROP, "%s: \"%s\" is too long", function, name);
}

// Records a named vertex buffer. The size is set even when data is null, which reserves the bytes
// for the caller to fill, as R_CreateVBO2 does.
VBO_t *R_CreateVBO(const char *name, byte *data, int dataSize, vboUsage_t usage) {
  R_CheckBufferName("R_CreateVBO", name);
  VBO_t *vbo = (VBO_t *)ri.Hunk_Alloc(sizeof(*vbo), h_low);
  memset(vbo, 0, sizeof(*vbo));
  Br_strncpyz(vbo->name, name, sizeof(vbo->name));
  // A negative size is recorded as 0, and data then stays null from the memset.
  vbo->vertexesSize = dataSize > 0 ? (uint32_t)dataSize : 0;
  vbo->usage = usage;
  if (dataSize > 0) {
    vbo->data = (byte *)ri.Hunk_Alloc(dataSize, h_low);
    if (data) memcpy(vbo->data, data, dataSize);
  }
  // Appending keeps creation order, which is the index that R_StandinVBO takes.
  Com_AddToGrowList(&vbos, vbo);
  return vbo;
}

// Works like R_CreateVBO for index bytes; indexesNum stays 0 here because the width of an index is
// not known, and R_CreateIBO2 sets it afterwards.
IBO_t *R_CreateIBO(const char *name, byte *indexes, int indexesSize, vboUsage_t usage) {
  R_CheckBufferName("R_CreateIBO", name);
  IBO_t *ibo = (IBO_t *)ri.Hunk_Alloc(sizeof(*ibo), h_low);
  memset(ibo, 0, sizeof(*ibo));
  Br_strncpyz(ibo->name, name, sizeof(ibo->name));
  ibo->indexesSize = indexesSize > 0 ? (uint32_t)indexesSize : 0;
  if (indexesSize > 0) {
    ibo->data = (byte *)ri.Hunk_Alloc(indexesSize, h_low);
    if (indexes) memcpy(ibo->data, indexes, indexesSize);
  }
  Com_AddToGrowList(&ibos, ibo);
  return ibo;
}

// The seven srfVert_t attributes as 16-byte records, one attribute array
// after another, in the order of their bits.
VBO_t *R_CreateVBO2(const char *name, int numVertexes, srfVert_t *verts, unsigned int stateBits, vboUsage_t usage) {
  // Checked here as well as in R_CreateVBO so that the error names the function that was called.
  R_CheckBufferName("R_CreateVBO2", name);
  if (numVertexes < 0) numVertexes = 0;
  static const uint32_t bits[7] = {ATTR_POSITION, ATTR_TEXCOORD, ATTR_LIGHTCOORD, ATTR_TANGENT,
                                   ATTR_BINORMAL, ATTR_NORMAL,   ATTR_COLOR};
  // Only the seven listed bits take up space; other bits in stateBits are still stored in attribs.
  int numArrays = 0;
  for (uint32_t bit : bits)
    if (stateBits & bit) numArrays++;
  // The product is formed in 64 bits so that the limit test sees the true size. Three attributes
  // for 100 vertices need 3 * 100 * 16 = 4800 bytes.
  const int64_t bytes = (int64_t)numArrays * numVertexes * (int64_t)sizeof(vec4_t);
  if (bytes > INT32_MAX) ri.Error(ERR_DROP, "R_CreateVBO2: \"%s\" is too big", name);
  VBO_t *vbo = R_CreateVBO(name, nullptr, (int)bytes, usage);
  vbo->vertexesNum = (uint32_t)numVertexes;
  vbo->attribs = stateBits;
  uint32_t ofs = 0;
  // The index a selects the bit, the switch case and the offset field alike, so the three orders
  // must be changed together.
  for (int a = 0; a < 7; a++) {
    // A skipped attribute keeps offset 0 from the memset, the same value as the first stored
    // array, so attribs has to tell whether it is present.
    if (!(stateBits & bits[a])) continue;
    float *out = (float *)(vbo->data + ofs);
    for (int v = 0; v < numVertexes; v++, out += 4) {
      const srfVert_t *in = &verts[v];
      switch (a) {
        case 0: VectorCopy(in->xyz, out), out[3] = 1; break;
        // Two-component coordinates are padded with 0 and 1 to fill the four floats.
        case 1: out[0] = in->st[0], out[1] = in->st[1], out[2] = 0, out[3] = 1; break;
        case 2: out[0] = in->lightmap[0], out[1] = in->lightmap[1], out[2] = 0, out[3] = 1; break;
        case 3: VectorCopy(in->tangent, out), out[3] = 1; break;
        case 4: VectorCopy(in->binormal, out), out[3] = 1; break;
        case 5: VectorCopy(in->normal, out), out[3] = 1; break;
        default: Vector4Copy(in->lightColor, out); break;
      }
    }
    uint32_t *field[7] = {&vbo->ofsXYZ,     &vbo->ofsTexCoords, &vbo->ofsLightCoords, &vbo->ofsTangents,
                          &vbo->ofsBinormals, &vbo->ofsNormals, &vbo->ofsColors};
    *field[a] = ofs;
    // The next stored attribute starts right after this array. With 100 vertices, position and
    // normal only, ofsXYZ is 0 and ofsNormals is 1600.
    ofs += (uint32_t)numVertexes * sizeof(vec4_t);
  }
  // These byte sizes are set whether or not the attribute was stored.
  vbo->sizeXYZ = vbo->sizeTangents = vbo->sizeBinormals = vbo->sizeNormals = (uint32_t)numVertexes * sizeof(vec4_t);
  return vbo;
}

// Three 32-bit indexes per triangle; null without triangles.
IBO_t *R_CreateIBO2(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage) {
  R_CheckBufferName("R_CreateIBO2", name);
  // This follows the name check, so a name that is too long is an error even without triangles.
  if (numTriangles <= 0) return nullptr;
  // Two triangles need 2 * 3 * 4 = 24 bytes.
  const int64_t bytes = (int64_t)numTriangles * 3 * (int64_t)sizeof(uint32_t);
  if (bytes > INT32_MAX) ri.Error(ERR_DROP, "R_CreateIBO2: \"%s\" is too big", name);
  IBO_t *ibo = R_CreateIBO(name, nullptr, (int)bytes, usage);
  ibo->indexesNum = (uint32_t)numTriangles * 3;
  uint32_t *out = (uint32_t *)ibo->data;
  for (int i = 0; i < numTriangles; i++)
    for (int j = 0; j < 3; j++) *out++ = (uint32_t)triangles[i].indexes[j];
  return ibo;
}

// Test hooks: the recorded buffers in the order they were made.
int R_StandinNumVBOs(void) { return vbos.currentElements; }
// An index outside the list gives null instead of reaching the list access.
VBO_t *R_StandinVBO(int i) { return i >= 0 && i < vbos.currentElements ? (VBO_t *)Com_GrowListElement(&vbos, i) : nullptr; }
int R_StandinNumIBOs(void) { return ibos.currentElements; }
IBO_t *R_StandinIBO(int i) { return i >= 0 && i < ibos.currentElements ? (IBO_t *)Com_GrowListElement(&ibos, i) : nullptr; }

// Changes only the cached pointer. Null is an error here; unbinding goes through R_BindNullVBO.
void R_BindVBO(VBO_t *vbo) {
  if (!vbo) ri.Error(ERR_DROP, "R_BindVBO: NULL vbo");
  glState.currentVBO = vbo;
}

void R_BindIBO(IBO_t *ibo) {
  if (!ibo) ri.Error(ERR_DROP, "R_BindIBO: NULL ibo");
  glState.currentIBO = ibo;
}

void R_BindNullVBO(void) { glState.currentVBO = nullptr; }
void R_BindNullIBO(void) { glState.currentIBO = nullptr; }

// Has to run before the first buffer is created, since creation appends to these lists.
void R_InitVBOs(void) {
  Com_InitGrowList(&vbos, 100);
  Com_InitGrowList(&ibos, 100);
}

// The records go with the hunk; only the lists are freed here.
void R_ShutdownVBOs(void) {
  Com_DestroyGrowList(&vbos);
  Com_DestroyGrowList(&ibos);
  // The cached bindings point at hunk records, so they are cleared to avoid outliving them.
  glState.currentVBO = nullptr;
  glState.currentIBO = nullptr;
}

void R_VBOList_f(void) {
  int vertexBytes = 0, indexBytes = 0;
  for (int i = 0; i < vbos.currentElements; i++) {
    const VBO_t *v = (const VBO_t *)Com_GrowListElement(&vbos, i);
    // Prints whole megabytes, then hundredths from the remainder: 1572864 bytes leave 524288, and
    // 524288 * 100 / 1048576 = 50, so the line shows 1.50 MB.
    ri.Printf(PRINT_ALL, "%d.%02d MB %s\n", v->vertexesSize / (1024 * 1024),
              (v->vertexesSize % (1024 * 1024)) * 100 / (1024 * 1024), v->name);
    vertexBytes += v->vertexesSize;
  }
  for (int i = 0; i < ibos.currentElements; i++) {
    const IBO_t *b = (const IBO_t *)Com_GrowListElement(&ibos, i);
    ri.Printf(PRINT_ALL, "%d.%02d MB %s\n", b->indexesSize / (1024 * 1024),
              (b->indexesSize % (1024 * 1024)) * 100 / (1024 * 1024), b->name);
    indexBytes += b->indexesSize;
  }
  ri.Printf(PRINT_ALL, " %i total VBOs\n %d.%02d MB total vertices memory\n", vbos.currentElements,
            vertexBytes / (1024 * 1024), (vertexBytes % (1024 * 1024)) * 100 / (1024 * 1024));
  ri.Printf(PRINT_ALL, " %i total IBOs\n %d.%02d MB total triangle indices memory\n", ibos.currentElements,
            indexBytes / (1024 * 1024), (indexBytes % (1024 * 1024)) * 100 / (1024 * 1024));
}
