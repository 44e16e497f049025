// tr_vbo.cpp: the renderer's vertex and index buffer objects: creating
// them (raw, or packed from surface vertexes and triangles), binding them
// through the GL state mirror, the batch's two streaming buffers and the
// unit cube made at every start, the "vbolist" listing and shutdown.
// Owns tr.vbos and tr.ibos (hunk records, never freed one by one; only
// their GL names are deleted), tess.vbo/tess.ibo, tr.unitCubeVBO/IBO.
// Main thread only; creation first runs the queued render commands so its
// GL calls never interleave with theirs.
#include "tr_local.h"

// ---- constants

#define VBO_LIST_START 100
#define VBO_STREAM_BYTES 16  // one vertex of one stream: four floats or four ints
// room for nine streams per vertex, whatever the packing creator fills
#define VBO_PACKED_STREAMS 9
#define VBO_MB (1 << 20)

// the batch's streaming buffers are sized to its limits: room for eleven
// streams, of which the batch fills the first seven
#define TESS_STREAM_BYTES (SHADER_MAX_VERTEXES * VBO_STREAM_BYTES)
#define TESS_VBO_STREAMS 11
#define TESS_VBO_BYTES (TESS_STREAM_BYTES * TESS_VBO_STREAMS)
#define TESS_IBO_BYTES (SHADER_MAX_INDEXES * (int)sizeof(glIndex_t))

// ---- creation

static GLenum R_GLUsage(vboUsage_t usage) {
  if (usage != VBO_USAGE_STATIC && usage != VBO_USAGE_DYNAMIC) ri.Error(ERR_FATAL, "bad vboUsage_t given: %i", usage);
  return usage == VBO_USAGE_STATIC ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW;
}

static void R_CheckBufferName(const char *creator, const char *name) {
  if (strlen(name) >= MAX_VBO_NAME) ri.Error(ERR_DROP, "%s: \"%s\" is too long", creator, name);
}

static VBO_t *R_NewVBO(const char *name) {
  R_SyncRenderThread();
  VBO_t *vbo = (VBO_t *)ri.Hunk_Alloc(sizeof(*vbo), h_low);
  memset(vbo, 0, sizeof(*vbo));
  Com_AddToGrowList(&tr.vbos, vbo);
  Br_strncpyz(vbo->name, name, sizeof(vbo->name));
  return vbo;
}

static IBO_t *R_NewIBO(const char *name) {
  R_SyncRenderThread();
  IBO_t *ibo = (IBO_t *)ri.Hunk_Alloc(sizeof(*ibo), h_low);
  memset(ibo, 0, sizeof(*ibo));
  Com_AddToGrowList(&tr.ibos, ibo);
  Br_strncpyz(ibo->name, name, sizeof(ibo->name));
  return ibo;
}

// Leaves no buffer of the target bound; the mirror in glState is not
// touched (loaders bind null when they are done).
static void R_UploadBuffer(GLenum target, GLuint *name, GLsizeiptr size, const void *data, GLenum usage) {
  glGenBuffers(1, name);
  glBindBuffer(target, *name);
  glBufferData(target, size, data, usage);
  glBindBuffer(target, 0);
  GL_CheckErrors();
}

VBO_t *R_CreateVBO(const char *name, byte *data, int dataSize, vboUsage_t usage) {
  const GLenum glUsage = R_GLUsage(usage);
  R_CheckBufferName("R_CreateVBO", name);
  VBO_t *vbo = R_NewVBO(name);
  vbo->vertexesSize = (uint32_t)dataSize;
  R_UploadBuffer(GL_ARRAY_BUFFER, &vbo->vertexesVBO, dataSize, data, glUsage);
  return vbo;
}

// The packed streams in their fixed order; positions are always there.
typedef enum { PACK_XYZ, PACK_ST, PACK_LIGHTMAP, PACK_TANGENT, PACK_BINORMAL, PACK_NORMAL, PACK_COLOR } packSource_t;

static const struct {
  uint32_t bit;  // 0: always
  uint32_t VBO_t::*offset;
  packSource_t source;
} packedStreams[] = {
    {0, &VBO_t::ofsXYZ, PACK_XYZ},
    {ATTR_TEXCOORD, &VBO_t::ofsTexCoords, PACK_ST},
    {ATTR_LIGHTCOORD, &VBO_t::ofsLightCoords, PACK_LIGHTMAP},
    {ATTR_TANGENT, &VBO_t::ofsTangents, PACK_TANGENT},
    {ATTR_BINORMAL, &VBO_t::ofsBinormals, PACK_BINORMAL},
    {ATTR_NORMAL, &VBO_t::ofsNormals, PACK_NORMAL},
    {ATTR_COLOR, &VBO_t::ofsColors, PACK_COLOR},
};

static void R_PackVertex(packSource_t source, const srfVert_t *in, float out[4]) {
  switch (source) {
    case PACK_XYZ: VectorCopy(in->xyz, out), out[3] = 1; break;
    case PACK_ST: out[0] = in->st[0], out[1] = in->st[1], out[2] = 0, out[3] = 1; break;
    case PACK_LIGHTMAP: out[0] = in->lightmap[0], out[1] = in->lightmap[1], out[2] = 0, out[3] = 1; break;
    case PACK_TANGENT: VectorCopy(in->tangent, out), out[3] = 1; break;
    case PACK_BINORMAL: VectorCopy(in->binormal, out), out[3] = 1; break;
    case PACK_NORMAL: VectorCopy(in->normal, out), out[3] = 1; break;
    case PACK_COLOR: Vector4Copy(in->lightColor, out); break;
  }
}

VBO_t *R_CreateVBO2(const char *name, int numVertexes, srfVert_t *verts, unsigned int stateBits, vboUsage_t usage) {
  const GLenum glUsage = R_GLUsage(usage);
  if (numVertexes <= 0) return nullptr;
  R_CheckBufferName("R_CreateVBO2", name);
  VBO_t *vbo = R_NewVBO(name);

  const int streamBytes = numVertexes * VBO_STREAM_BYTES;
  const int bytes = streamBytes * VBO_PACKED_STREAMS;
  byte *data = (byte *)ri.Hunk_AllocateTempMemory(bytes);
  memset(data, 0, bytes);  // the unused streams go up too
  uint32_t ofs = 0;
  for (const auto &stream : packedStreams) {
    if (stream.bit && !(stateBits & stream.bit)) continue;
    vbo->*stream.offset = ofs;
    float *out = (float *)(data + ofs);
    for (int v = 0; v < numVertexes; v++, out += 4) R_PackVertex(stream.source, &verts[v], out);
    ofs += (uint32_t)streamBytes;
  }
  vbo->vertexesSize = (uint32_t)bytes;
  vbo->vertexesNum = (uint32_t)numVertexes;
  R_UploadBuffer(GL_ARRAY_BUFFER, &vbo->vertexesVBO, bytes, data, glUsage);
  ri.Hunk_FreeTempMemory(data);
  return vbo;
}

IBO_t *R_CreateIBO(const char *name, byte *indexes, int indexesSize, vboUsage_t usage) {
  const GLenum glUsage = R_GLUsage(usage);
  R_CheckBufferName("R_CreateIBO", name);
  IBO_t *ibo = R_NewIBO(name);
  ibo->indexesSize = (uint32_t)indexesSize;
  R_UploadBuffer(GL_ELEMENT_ARRAY_BUFFER, &ibo->indexesVBO, indexesSize, indexes, glUsage);
  return ibo;
}

IBO_t *R_CreateIBO2(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage) {
  const GLenum glUsage = R_GLUsage(usage);
  if (numTriangles <= 0) return nullptr;
  R_CheckBufferName("R_CreateIBO2", name);
  IBO_t *ibo = R_NewIBO(name);

  const int bytes = numTriangles * 3 * (int)sizeof(glIndex_t);
  glIndex_t *data = (glIndex_t *)ri.Hunk_AllocateTempMemory(bytes);
  for (int i = 0; i < numTriangles; i++)
    for (int j = 0; j < 3; j++) data[i * 3 + j] = (glIndex_t)triangles[i].indexes[j];
  ibo->indexesSize = (uint32_t)bytes;
  ibo->indexesNum = (uint32_t)numTriangles * 3;
  R_UploadBuffer(GL_ELEMENT_ARRAY_BUFFER, &ibo->indexesVBO, bytes, data, glUsage);
  ri.Hunk_FreeTempMemory(data);
  return ibo;
}

// ---- binding

// A different buffer starts without morph frames; binding the current one
// again keeps the frames a morphing surface set after its first bind.
void R_BindVBO(VBO_t *vbo) {
  if (!vbo) ri.Error(ERR_DROP, "R_BindVBO: NULL vbo");
  if (r_logFile->integer) GLimp_LogComment(va("--- R_BindVBO( %s ) ---\n", vbo->name));
  if (glState.currentVBO == vbo) return;
  glState.currentVBO = vbo;
  glState.vertexAttribsInterpolation = 0;
  glState.vertexAttribsNewFrame = 0;
  glState.vertexAttribsOldFrame = 0;
  glBindBuffer(GL_ARRAY_BUFFER, vbo->vertexesVBO);
  backEnd.pc.c_vboVertexBuffers++;
}

void R_BindNullVBO(void) {
  GLimp_LogComment("--- R_BindNullVBO ---\n");
  if (glState.currentVBO) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glState.currentVBO = nullptr;
  }
  GL_CheckErrors();
}

void R_BindIBO(IBO_t *ibo) {
  if (!ibo) ri.Error(ERR_DROP, "R_BindIBO: NULL ibo");
  if (r_logFile->integer) GLimp_LogComment(va("--- R_BindIBO( %s ) ---\n", ibo->name));
  if (glState.currentIBO == ibo) return;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo->indexesVBO);
  glState.currentIBO = ibo;
  backEnd.pc.c_vboIndexBuffers++;
}

void R_BindNullIBO(void) {
  GLimp_LogComment("--- R_BindNullIBO ---\n");
  if (glState.currentIBO) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glState.currentIBO = nullptr;
  }
}

// ---- start-up and shutdown

// The batch's arrays in their own order, each one stream of the buffer.
static void R_InitStreamingVBO(void) {
  tess.vbo = R_CreateVBO("tessVertexArray_VBO", nullptr, TESS_VBO_BYTES, VBO_USAGE_DYNAMIC);
  VBO_t *v = tess.vbo;
  v->ofsXYZ = 0;
  v->ofsTexCoords = v->ofsXYZ + TESS_STREAM_BYTES;
  v->ofsLightCoords = v->ofsTexCoords + TESS_STREAM_BYTES;
  v->ofsTangents = v->ofsLightCoords + TESS_STREAM_BYTES;
  v->ofsBinormals = v->ofsTangents + TESS_STREAM_BYTES;
  v->ofsNormals = v->ofsBinormals + TESS_STREAM_BYTES;
  v->ofsColors = v->ofsNormals + TESS_STREAM_BYTES;
  v->sizeXYZ = v->sizeTangents = v->sizeBinormals = v->sizeNormals = TESS_STREAM_BYTES;
  tess.ibo = R_CreateIBO("tessVertexArray_IBO", nullptr, TESS_IBO_BYTES, VBO_USAGE_DYNAMIC);
}

static void R_EmptyBatch(void) {
  tess.numVertexes = 0;
  tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;
}

// The cube from (-1, -1, -1) to (1, 1, 1) that light and occlusion volumes
// are drawn with, taken from the batch's own box shape.
static void R_InitUnitCube(void) {
  static const vec3_t origin = {0, 0, 0}, mins = {-1, -1, -1}, maxs = {1, 1, 1};
  static const vec4_t white = {1, 1, 1, 1};
  R_EmptyBatch();
  Tess_AddCube(origin, mins, maxs, white);

  const int numVerts = tess.numVertexes, numTriangles = tess.numIndexes / 3;
  srfVert_t *verts = (srfVert_t *)ri.Hunk_AllocateTempMemory(numVerts * (int)sizeof(srfVert_t));
  memset(verts, 0, numVerts * sizeof(srfVert_t));
  for (int i = 0; i < numVerts; i++) VectorCopy(tess.xyz[i], verts[i].xyz);
  srfTriangle_t *triangles = (srfTriangle_t *)ri.Hunk_AllocateTempMemory(numTriangles * (int)sizeof(srfTriangle_t));
  memset(triangles, 0, numTriangles * sizeof(srfTriangle_t));
  for (int i = 0; i < numTriangles; i++)
    for (int j = 0; j < 3; j++) triangles[i].indexes[j] = (int)tess.indexes[i * 3 + j];

  tr.unitCubeVBO = R_CreateVBO2("unitCube_VBO", numVerts, verts, ATTR_POSITION, VBO_USAGE_STATIC);
  tr.unitCubeIBO = R_CreateIBO2("unitCube_IBO", numTriangles, triangles, VBO_USAGE_STATIC);

  ri.Hunk_FreeTempMemory(triangles);
  ri.Hunk_FreeTempMemory(verts);
  R_EmptyBatch();
}

void R_InitVBOs(void) {
  ri.Printf(PRINT_DEVELOPER, "------- R_InitVBOs -------\n");
  Com_InitGrowList(&tr.vbos, VBO_LIST_START);
  Com_InitGrowList(&tr.ibos, VBO_LIST_START);
  R_InitStreamingVBO();
  R_InitUnitCube();
  R_BindNullVBO();
  R_BindNullIBO();
  GL_CheckErrors();
}

void R_ShutdownVBOs(void) {
  ri.Printf(PRINT_DEVELOPER, "------- R_ShutdownVBOs -------\n");
  R_BindNullVBO();
  R_BindNullIBO();
  for (int i = 0; i < tr.vbos.currentElements; i++) {
    VBO_t *vbo = (VBO_t *)Com_GrowListElement(&tr.vbos, i);
    if (vbo->vertexesVBO) glDeleteBuffers(1, &vbo->vertexesVBO);
  }
  for (int i = 0; i < tr.ibos.currentElements; i++) {
    IBO_t *ibo = (IBO_t *)Com_GrowListElement(&tr.ibos, i);
    if (ibo->indexesVBO) glDeleteBuffers(1, &ibo->indexesVBO);
  }
  Com_DestroyGrowList(&tr.vbos);
  Com_DestroyGrowList(&tr.ibos);
}

// ---- listing

static void R_PrintBufferLine(uint32_t size, const char *name) {
  ri.Printf(PRINT_ALL, "%d.%02d MB %s\n", (int)(size >> 20), (int)(((size & 0xFFFFF) * 100) >> 20), name);
}

static void R_PrintTotal(const char *format, int64_t bytes) {
  ri.Printf(PRINT_ALL, format, (int)(bytes / VBO_MB), (int)((bytes % VBO_MB) * 100 / VBO_MB));
}

void R_VBOList_f(void) {
  int64_t vertexBytes = 0, indexBytes = 0;
  ri.Printf(PRINT_ALL, " size          name\n");
  ri.Printf(PRINT_ALL, "----------------------------------------------------------\n");
  for (int i = 0; i < tr.vbos.currentElements; i++) {
    const VBO_t *vbo = (const VBO_t *)Com_GrowListElement(&tr.vbos, i);
    R_PrintBufferLine(vbo->vertexesSize, vbo->name);
    vertexBytes += vbo->vertexesSize;
  }
  for (int i = 0; i < tr.ibos.currentElements; i++) {
    const IBO_t *ibo = (const IBO_t *)Com_GrowListElement(&tr.ibos, i);
    R_PrintBufferLine(ibo->indexesSize, ibo->name);
    indexBytes += ibo->indexesSize;
  }
  ri.Printf(PRINT_ALL, " %i total VBOs\n", tr.vbos.currentElements);
  R_PrintTotal(" %d.%02d MB total vertices memory\n", vertexBytes);
  ri.Printf(PRINT_ALL, " %i total IBOs\n", tr.ibos.currentElements);
  R_PrintTotal(" %d.%02d MB total triangle indices memory\n", indexBytes);
}
