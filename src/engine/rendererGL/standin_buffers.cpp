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
  if (strlen(name) >= MAX_VBO_NAME) ri.Error(ERR_DROP, "%s: \"%s\" is too long", function, name);
}

VBO_t *R_CreateVBO(const char *name, byte *data, int dataSize, vboUsage_t usage) {
  R_CheckBufferName("R_CreateVBO", name);
  VBO_t *vbo = (VBO_t *)ri.Hunk_Alloc(sizeof(*vbo), h_low);
  memset(vbo, 0, sizeof(*vbo));
  Br_strncpyz(vbo->name, name, sizeof(vbo->name));
  vbo->vertexesSize = dataSize > 0 ? (uint32_t)dataSize : 0;
  vbo->usage = usage;
  if (dataSize > 0) {
    vbo->data = (byte *)ri.Hunk_Alloc(dataSize, h_low);
    if (data) memcpy(vbo->data, data, dataSize);
  }
  Com_AddToGrowList(&vbos, vbo);
  return vbo;
}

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

// Three 32-bit indexes per triangle; no buffer for no triangles.
IBO_t *R_CreateIBO2(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage) {
  if (numTriangles <= 0) return nullptr;
  R_CheckBufferName("R_CreateIBO2", name);
  const int size = numTriangles * 3 * (int)sizeof(int);
  int *indexes = (int *)ri.Hunk_AllocateTempMemory(size);
  for (int i = 0; i < numTriangles; i++)
    for (int k = 0; k < 3; k++) indexes[i * 3 + k] = triangles[i].indexes[k];
  IBO_t *ibo = R_CreateIBO(name, (byte *)indexes, size, usage);
  ri.Hunk_FreeTempMemory(indexes);
  ibo->indexesNum = numTriangles * 3;
  return ibo;
}

void R_BindVBO(VBO_t *vbo) {
  if (!vbo) ri.Error(ERR_DROP, "R_BindVBO: NULL vbo");
  glState.currentVBO = vbo;
  glState.vertexAttribPointersSet = 0;
}

void R_BindIBO(IBO_t *ibo) {
  if (!ibo) ri.Error(ERR_DROP, "R_BindIBO: NULL ibo");
  glState.currentIBO = ibo;
}

void R_BindNullVBO(void) { glState.currentVBO = nullptr; }
void R_BindNullIBO(void) { glState.currentIBO = nullptr; }

void R_InitVBOs(void) {
  Com_InitGrowList(&vbos, 100);
  Com_InitGrowList(&ibos, 100);
}

// The records go with the hunk; only the lists are freed here.
void R_ShutdownVBOs(void) {
  Com_DestroyGrowList(&vbos);
  Com_DestroyGrowList(&ibos);
  glState.currentVBO = nullptr;
  glState.currentIBO = nullptr;
}

void R_VBOList_f(void) {
  int vertexBytes = 0, indexBytes = 0;
  for (int i = 0; i < vbos.currentElements; i++) {
    const VBO_t *v = (const VBO_t *)Com_GrowListElement(&vbos, i);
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

// ---- attribute state

// The attribute bits in the order of their indexes (bits 7 and 8 are unused).
static const uint32_t attributeBits[ATTR_INDEX_MAX] = {
    ATTR_POSITION,     ATTR_TEXCOORD,     ATTR_LIGHTCOORD, ATTR_TANGENT,   ATTR_BINORMAL,
    ATTR_NORMAL,       ATTR_COLOR,        ATTR_BONE_INDEXES, ATTR_BONE_WEIGHTS, ATTR_POSITION2,
    ATTR_TANGENT2,     ATTR_BINORMAL2,    ATTR_NORMAL2,
};

void GL_VertexAttribsState(uint32_t stateBits) {
  if (tess.vboVertexSkinning) stateBits |= ATTR_BONE_INDEXES | ATTR_BONE_WEIGHTS;
  const uint32_t changed = stateBits ^ glState.vertexAttribsState;
  // without a context (the test bench) the entry points are not loaded
  if (changed && glEnableVertexAttribArray && glDisableVertexAttribArray) {
    for (int i = 0; i < ATTR_INDEX_MAX; i++) {
      const uint32_t bit = attributeBits[i];
      if (!(changed & bit)) continue;
      if (stateBits & bit)
        glEnableVertexAttribArray(i);
      else
        glDisableVertexAttribArray(i);
    }
  }
  glState.vertexAttribsState = stateBits;
}
