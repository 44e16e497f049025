// probe_2d.cpp: the test build's 2D probe (see probe_2d.h). Never part of
// the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_2d.h"

namespace {

// Image i of the scratch set gets texture number 2000 + i and material i's image 2100 + i, so a
// recorded bind shows which picture was used: 2103 is material 3. The buffer numbers 900 and 901
// lie outside both ranges.
enum { kScratchSize = 64, kTextureBase = 2000, kStreamVBO = 900, kStreamIBO = 901 };

backEndData_t *frame;  // the frame record made here, if any
VBO_t streamVBO;
IBO_t streamIBO;
image_t scratch[MAX_SCRATCH_IMAGES];
image_t stageImages[PROBE_2D_MAX_MATERIALS];
shaderStage_t stages[PROBE_2D_MAX_MATERIALS];
shader_t materials[PROBE_2D_MAX_MATERIALS];

// Runs when the library is unloaded or the process exits. The slot is cleared only while it still
// points to the record made here, and a second run would free null, which does nothing.
__attribute__((destructor)) void FreeFrame(void) {
  if (frame && backEndData[0] == frame) backEndData[0] = nullptr;
  free(frame);
  frame = nullptr;
}

// Fills in only the record: no GL texture is created and no pixels are uploaded for texnum.
void StandinImage(image_t *image, const char *name, unsigned texnum, int size) {
  memset(image, 0, sizeof(*image));
  Br_strncpyz(image->name, name, sizeof(image->name));
  image->type = GL_TEXTURE_2D;
  image->texnum = texnum;
  image->width = image->height = image->uploadWidth = image->uploadHeight = size;
}

void Init(void) {
  // A record that already exists is reused, so repeated calls allocate at most once and frame
  // marks only what this code must free.
  if (!backEndData[0]) backEndData[0] = frame = (backEndData_t *)calloc(1, sizeof(backEndData_t));
  tr.smpFrame = 0;
  tr.registered = brtrue;
  backEndData[0]->commands.used = 0;
  memset(&backEnd, 0, sizeof(backEnd));
  tess.numIndexes = tess.numVertexes = 0;
  tess.multiDrawPrimitives = 0;
  // With no shader set, the emptied batch matches none of the materials below.
  tess.surfaceShader = nullptr;
  memset(&streamVBO, 0, sizeof(streamVBO));
  memset(&streamIBO, 0, sizeof(streamIBO));
  Br_strncpyz(streamVBO.name, "tessVertexArray_VBO", sizeof(streamVBO.name));
  Br_strncpyz(streamIBO.name, "tessVertexArray_IBO", sizeof(streamIBO.name));
  streamVBO.vertexesVBO = kStreamVBO;
  streamIBO.indexesVBO = kStreamIBO;
  // The attribute arrays lie end to end, each with room for SHADER_MAX_VERTEXES vectors. With
  // 16-byte vectors and 1000 vertices, array would be 16000, normals would start at 80000 and
  // colours at 96000.
  const uint32_t array = SHADER_MAX_VERTEXES * sizeof(vec4_t);
  streamVBO.ofsXYZ = 0, streamVBO.ofsTexCoords = array, streamVBO.ofsLightCoords = 2 * array;
  streamVBO.ofsTangents = 3 * array, streamVBO.ofsBinormals = 4 * array, streamVBO.ofsNormals = 5 * array;
  streamVBO.ofsColors = 6 * array;
  tess.vbo = &streamVBO;
  tess.ibo = &streamIBO;
  glState.currentVBO = nullptr;
  glState.currentIBO = nullptr;
  for (int i = 0; i < MAX_SCRATCH_IMAGES; i++) {
    StandinImage(&scratch[i], "_scratch", kTextureBase + (unsigned)i, kScratchSize);
    tr.scratchImage[i] = &scratch[i];
  }
  for (int i = 0; i < PROBE_2D_MAX_MATERIALS; i++) {
    StandinImage(&stageImages[i], va("picture%d", i), kTextureBase + 100 + (unsigned)i, kScratchSize);
    memset(&stages[i], 0, sizeof(stages[i]));
    stages[i].active = brtrue;
    stages[i].type = ST_COLORMAP;
    stages[i].rgbGen = CGEN_VERTEX;
    stages[i].alphaGen = AGEN_VERTEX;
    stages[i].stateBits = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    stages[i].bundle[0].numImages = 1;
    stages[i].bundle[0].image[0] = &stageImages[i];
    memset(&materials[i], 0, sizeof(materials[i]));
    Br_strncpyz(materials[i].name, va("picture%d", i), sizeof(materials[i].name));
    materials[i].numStages = 1;
    materials[i].stages[0] = &stages[i];
    materials[i].sort = SS_OPAQUE;
  }
  memset(glState.currenttextures, 0, sizeof(glState.currenttextures));
  glState.currenttmu = 0;
}

// The pointers stay the same across Init calls, but the materials are blank until the first one.
shader_t *Material(int i) { return i >= 0 && i < PROBE_2D_MAX_MATERIALS ? &materials[i] : nullptr; }

// If the command list gives no space, the picture is dropped without a report. The cleared s1 and
// t1 with s2 = t2 = 1 span the whole image.
void QueuePic(shader_t *shader, float x, float y, float w, float h) {
  stretchPicCommand_t *cmd = (stretchPicCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return;
  memset(cmd, 0, sizeof(*cmd));
  cmd->commandId = RC_STRETCH_PIC;
  cmd->shader = shader;
  cmd->x = x, cmd->y = y, cmd->w = w, cmd->h = h;
  cmd->s2 = cmd->t2 = 1;
}

}  // namespace

// C linkage keeps the exported name unmangled for a look-up by name. The state pointers refer to
// the renderer's live globals, so a caller's writes take effect directly.
extern "C" __attribute__((visibility("default"))) const probe2D_t *R_Probe2D(void) {
  static probe2D_t p;
  p.init = Init;
  p.programs = GLSL_InitGPUShaders;
  p.shutdown = GLSL_ShutdownGPUShaders;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.tess = &tess;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  p.material = Material;
  p.setColor = RB_SetColor;
  p.stretchPic = RB_StretchPic;
  p.rotatedPic = RB_RotatedPic;
  p.gradientPic = RB_StretchPicGradient;
  p.polys = RB_Draw2dPolys;
  p.execute = RB_ExecuteRenderCommands;
  p.queuePic = QueuePic;
  p.stretchRaw = RE_StretchRaw;
  p.uploadCinematic = RE_UploadCinematic;
  return &p;
}
