// probe_sky.cpp: the test build's sky probe (see probe_sky.h). Never part
// of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"
#include "probe_stream.h"

#include "probe_sky.h"

namespace {

// The probe has one set of records, shared by the calls made through its table. Reset wires them
// into tess and backEnd, Triangle fills the batch, and the sky iterator hands it to CloudIterator.
// Pointers a test took earlier stay valid across a reset, but what they point to starts over.
shaderStage_t stageRecords[PROBE_SKY_MAX_STAGES];
shaderStage_t *stages[MAX_SHADER_STAGES];
shader_t material;
image_t box;
VBO_t streamVBO;
IBO_t streamIBO;
probeSkyClouds_t clouds;
FBO_t fbo;

// Copies the batch, so the record outlives later changes to tess. The call count adds up until
// Reset, while the other fields show the last call only. The counts are stored unclipped and only
// the copies are limited: a batch of 3000 vertexes records 3000 but keeps the first 2048
// positions.
void CloudIterator(void) {
  clouds.calls++;
  clouds.numVertexes = tess.numVertexes;
  clouds.numIndexes = tess.numIndexes;
  const uint32_t nv = tess.numVertexes < PROBE_SKY_MAX_KEPT ? tess.numVertexes : PROBE_SKY_MAX_KEPT;
  const uint32_t ni = tess.numIndexes < PROBE_SKY_MAX_KEPT ? tess.numIndexes : PROBE_SKY_MAX_KEPT;
  memcpy(clouds.xyz, tess.xyz, nv * sizeof(vec4_t));
  memcpy(clouds.texCoords, tess.texCoords, nv * sizeof(vec4_t));
  memcpy(clouds.indexes, tess.indexes, ni * sizeof(uint32_t));
}

// The stage count is clamped to the record array: -1 gives 0 stages and 9 gives 4. Slots past the
// count stay null.
void Reset(int numStages) {
  if (numStages < 0) numStages = 0;
  if (numStages > PROBE_SKY_MAX_STAGES) numStages = PROBE_SKY_MAX_STAGES;
  memset(stageRecords, 0, sizeof(stageRecords));
  memset(stages, 0, sizeof(stages));
  for (int i = 0; i < numStages; i++) {
    stageRecords[i].active = brtrue;
    stages[i] = &stageRecords[i];
  }
  memset(&material, 0, sizeof(material));
  Br_strncpyz(material.name, "sky/test", sizeof(material.name));
  material.isSky = brtrue;
  for (int i = 0; i < numStages; i++) material.stages[i] = stages[i];
  material.numStages = numStages;
  memset(&box, 0, sizeof(box));
  Br_strncpyz(box.name, "env/test", sizeof(box.name));
  box.type = GL_TEXTURE_CUBE_MAP;
  box.texnum = 1234;
  material.sky.outerbox = &box;

  P_BindFakeStreamingBuffers(&streamVBO, &streamIBO);
  tess.numVertexes = tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;
  tess.vboVertexSkinning = brfalse;
  // Triangle stops one short of the end of both arrays, so it leaves these last slots at zero.
  tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
  tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
  tess.surfaceShader = &material;
  tess.surfaceStages = stages;
  tess.numSurfaceStages = numStages;
  tess.stageIteratorFunc = Tess_StageIteratorSky;
  tess.stageIteratorFunc2 = CloudIterator;

  memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
  memset(&backEnd.orientation, 0, sizeof(backEnd.orientation));
  backEnd.viewParms.zFar = 1750;
  backEnd.currentEntity = &tr.worldEntity;
  backEnd.skyRenderedThisView = brfalse;
  memset(glState.currenttextures, 0, sizeof(glState.currenttextures));  // the next binds reach GL
  glState.currenttmu = 0;
  memset(&clouds, 0, sizeof(clouds));
  memset(&fbo, 0, sizeof(fbo));
  Br_strncpyz(fbo.name, "geometricRender", sizeof(fbo.name));
  fbo.frameBuffer = 55;
}

// Corners are relative to the view: with the view origin at (10, 0, 0), the corner (1, 0, 0) is
// stored as (11, 0, 0, 1). After Reset the origin is zero, so they go in unchanged.
void Triangle(const vec3_t a, const vec3_t b, const vec3_t c) {
  const float *origin = backEnd.viewParms.orientation.origin;
  for (const float *p : {a, b, c}) {
    if (tess.numVertexes >= SHADER_MAX_VERTEXES - 1 || tess.numIndexes >= SHADER_MAX_INDEXES - 1) return;
    VectorAdd(p, origin, tess.xyz[tess.numVertexes]);
    tess.xyz[tess.numVertexes][3] = 1;
    // Vertexes are not shared, so the new index is the vertex count before the increment: the
    // fourth vertex gets index 3.
    tess.indexes[tess.numIndexes++] = tess.numVertexes++;
  }
}

// The text lives in a static buffer that the next call overwrites. It is empty when the program
// has not been built, or has no macro set.
const char *Macros(void) {
  static char text[256];
  text[0] = 0;
  if (!gl_skyboxShader) return text;
  for (GLCompileMacro *m : gl_skyboxShader->_compileMacros)
    if (gl_skyboxShader->IsMacroSet(m->GetBit())) {
      Br_strcat(text, sizeof(text), m->GetName());
      Br_strcat(text, sizeof(text), " ");
    }
  return text;
}

// Passes program 0 whatever is bound, so it relies on the recording GL answering by name.
int Location(const char *name) { return glGetUniformLocation(0, name); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const skyProbe_t *R_ProbeSky(void) {
  static skyProbe_t p;
  p.init = GLSL_InitGPUShaders;
  p.shutdown = GLSL_ShutdownGPUShaders;
  p.reset = Reset;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.tess = &tess;
  p.material = &material;
  p.mins = sky_mins;
  p.maxs = sky_maxs;
  p.cloudTexCoords = s_cloudTexCoords;
  p.triangle = Triangle;
  p.clipSkyPolygons = Tess_ClipSkyPolygons;
  p.clipSkyPolygon = ClipSkyPolygon;
  p.makeSkyVec = MakeSkyVec;
  p.initSkyTexCoords = R_InitSkyTexCoords;
  p.fillCloudySkySide = FillCloudySkySide;
  p.iterator = Tess_StageIteratorSky;
  p.cloudIterator = CloudIterator;
  p.depthFillIterator = Tess_StageIteratorDepthFill;
  p.gbufferIterator = Tess_StageIteratorGBuffer;
  p.fbo = &fbo;
  p.glState = &glState;
  p.clouds = &clouds;
  p.box = &box;
  p.location = Location;
  p.macros = Macros;
  return &p;
}
