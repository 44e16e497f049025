// probe_lightwalk.cpp: the test build's light-walk probe (see
// probe_lightwalk.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"
#include "probe_stream.h"

#include "probe_lightwalk.h"

namespace {

shaderStage_t diffuseStages[PROBE_LIGHTWALK_MATERIALS];
shaderStage_t *stageLists[PROBE_LIGHTWALK_MATERIALS][MAX_SHADER_STAGES];
shader_t materials[PROBE_LIGHTWALK_MATERIALS];
shaderStage_t lightStages[2];
shader_t lightMaterial;
// Slot 0 is the white image, followed by three blocks of MAX_SHADOWMAPS images: 2D maps, cube
// maps, then sun maps.
image_t images[MAX_SHADOWMAPS * 3 + 1];
// The six extra slots are the two attenuation maps and the four neutral images. Another call to
// fill in Reset needs another slot here.
image_t surfaceImages[PROBE_LIGHTWALK_MATERIALS + 6];  // stage maps and the neutral images
FBO_t fbos[MAX_SHADOWMAPS * 2 + 1];
VBO_t streamVBO;
IBO_t streamIBO;
probeWalkRecord_t records[PROBE_LIGHTWALK_RECORDS];
int numRecords;
// The table's own polygon tessellator, kept from the first ClearRecords on; null means the
// recorder was never installed.
void (*savedPolySlot)(void *) = nullptr;

// Takes the place of the polygon tessellator. It notes the state the walk has set up before it
// adds its own vertices to the batch.
void Recorder(void *surface) {
  const probeWalkSurface_t *s = (const probeWalkSurface_t *)surface;
  GLimp_LogComment(va("=surface %i=\n", s->id));
  // Surfaces past the limit are still logged and still add geometry, but leave no record.
  if (numRecords < PROBE_LIGHTWALK_RECORDS) {
    probeWalkRecord_t *r = &records[numRecords++];
    r->id = s->id;
    r->shadowFill = tess.stageIteratorFunc == Tess_StageIteratorShadowFill;
    r->surfaceShader = tess.surfaceShader;
    r->lightShader = tess.lightShader;
    r->light = backEnd.currentLight;
    r->entity = backEnd.currentEntity;
    // Both matrices are copied, not pointed to, because the walk can change them for a later
    // surface or light. Without a current light attenuationMatrix is not written, so read it only
    // when light is set.
    if (r->light) MatrixCopy(r->light->attenuationMatrix, r->attenuationMatrix);
    MatrixCopy(backEnd.orientation.modelViewMatrix, r->modelViewMatrix);
    r->batch = backEnd.pc.c_batches;
  }
  // Surface 7 adds the points (0,7,0), (1,7,0) and (2,7,0), so the y value tells which surface a
  // vertex came from. Adding stops before the last vertex and index slots, which ClearRecords sets
  // to zero.
  for (int i = 0; i < 3; i++) {
    if (tess.numVertexes >= SHADER_MAX_VERTEXES - 1 || tess.numIndexes >= SHADER_MAX_INDEXES - 1) return;
    VectorSet(tess.xyz[tess.numVertexes], (float)i, (float)s->id, 0);
    tess.xyz[tess.numVertexes][3] = 1;
    // The index takes the vertex number before it is raised, so the position has to be written
    // first. With 3 vertices in the batch, the new indexes are 3, 4 and 5.
    tess.indexes[tess.numIndexes++] = tess.numVertexes++;
  }
}

// Wipes and refills a fixed slot, so pointers to the image stay valid while anything a renderer
// stored in it is dropped.
image_t *Image(int slot, const char *name, unsigned texnum, unsigned type) {
  image_t *image = &images[slot];
  memset(image, 0, sizeof(*image));
  Br_strncpyz(image->name, name, sizeof(image->name));
  image->type = type;
  image->texnum = texnum;
  return image;
}

FBO_t *Fbo(int slot, const char *name, unsigned frameBuffer) {
  FBO_t *fbo = &fbos[slot];
  memset(fbo, 0, sizeof(*fbo));
  Br_strncpyz(fbo->name, name, sizeof(fbo->name));
  fbo->frameBuffer = frameBuffer;
  return fbo;
}

void ClearRecords(void);

// Puts the whole fixture back to its start, then leaves targets, batch and counters to
// ClearRecords. Changes a test made to materials or light stages are lost here, whereas
// ClearRecords alone keeps them.
void Reset(void) {
  memset(diffuseStages, 0, sizeof(diffuseStages));
  memset(stageLists, 0, sizeof(stageLists));
  memset(materials, 0, sizeof(materials));
  for (int i = 0; i < PROBE_LIGHTWALK_MATERIALS; i++) {
    diffuseStages[i].active = brtrue;
    diffuseStages[i].type = ST_DIFFUSEMAP;
    stageLists[i][0] = &diffuseStages[i];
    shader_t *m = &materials[i];
    Br_strncpyz(m->name, va("m%i", i), sizeof(m->name));
    m->stages[0] = &diffuseStages[i];
    m->numStages = 1;
    m->sort = SS_OPAQUE;
    m->interactLight = brtrue;
    m->cullType = CT_TWO_SIDED;
  }
  memset(lightStages, 0, sizeof(lightStages));
  memset(&lightMaterial, 0, sizeof(lightMaterial));
  Br_strncpyz(lightMaterial.name, "lights/test", sizeof(lightMaterial.name));
  // Stage 0 is the Z attenuation and stage 1 the XY one; the loop further down picks each map's
  // name by this type, so the types must be set before it.
  lightStages[0].active = lightStages[1].active = brtrue;
  lightStages[0].type = ST_ATTENUATIONMAP_Z;
  lightStages[1].type = ST_ATTENUATIONMAP_XY;
  lightMaterial.stages[0] = &lightStages[0];
  lightMaterial.stages[1] = &lightStages[1];
  lightMaterial.numStages = 2;

  // every map a light or fill renderer binds exists
  int k = 0;
  // Takes the next free slot and names its texture 500 plus the slot number. The order of the
  // calls therefore fixes the names: diffuse maps 500 to 507, attenuationZ 508, attenuationXY 509,
  // then _flat 510 to _default 513.
  auto fill = [&](const char *name) {
    image_t *image = &surfaceImages[k];
    memset(image, 0, sizeof(*image));
    Br_strncpyz(image->name, name, sizeof(image->name));
    image->type = GL_TEXTURE_2D;
    image->texnum = 500 + k++;
    return image;
  };
  for (int i = 0; i < PROBE_LIGHTWALK_MATERIALS; i++) {
    diffuseStages[i].bundle[0].numImages = 1;
    diffuseStages[i].bundle[0].image[0] = fill(va("diffuse%i", i));
  }
  for (shaderStage_t &st : lightStages) {
    st.bundle[0].numImages = 1;
    st.bundle[0].image[0] = fill(st.type == ST_ATTENUATIONMAP_Z ? "attenuationZ" : "attenuationXY");
  }
  tr.flatImage = fill("_flat");
  tr.blackImage = fill("_black");
  tr.randomNormalsImage = fill("_randomNormals");
  tr.defaultImage = fill("_default");

  memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
  memset(&backEnd.orientation, 0, sizeof(backEnd.orientation));
  backEnd.currentEntity = &tr.worldEntity;
  backEnd.currentLight = nullptr;
  glState.stackIndex = 0;
  ClearRecords();
}

// Run this between two walks in one test to start counting afresh. The shadow images and frame
// buffers are rebuilt in the same slots with the same names, so earlier pointers to them still
// hold.
void ClearRecords(void) {
  tr.whiteImage = Image(0, "_white", 399, GL_TEXTURE_2D);
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    // The name ranges are ten apart, so they stay distinct only while MAX_SHADOWMAPS is at most
    // 10.
    tr.shadowMapFBOImage[i] = Image(1 + i, va("_shadowMap%i", i), 400 + i, GL_TEXTURE_2D);
    tr.shadowCubeFBOImage[i] = Image(1 + MAX_SHADOWMAPS + i, va("_shadowCube%i", i), 410 + i, GL_TEXTURE_CUBE_MAP);
    tr.sunShadowMapFBOImage[i] = Image(1 + 2 * MAX_SHADOWMAPS + i, va("_sunShadowMap%i", i), 420 + i, GL_TEXTURE_2D);
    tr.shadowMapFBO[i] = Fbo(i, va("_shadowMap%i", i), 300 + i);
    tr.sunShadowMapFBO[i] = Fbo(MAX_SHADOWMAPS + i, va("_sunShadowMapFBO%i", i), 310 + i);
  }
  tr.deferredRenderFBO = Fbo(2 * MAX_SHADOWMAPS, "_deferredRender", 320);

  // Saved only once: on later calls the slot may already hold Recorder, and saving that would lose
  // the real tessellator for Restore.
  if (!savedPolySlot) savedPolySlot = rb_surfaceTable[SF_POLY];
  rb_surfaceTable[SF_POLY] = Recorder;
  P_BindFakeStreamingBuffers(&streamVBO, &streamIBO);
  // Vertices left from an earlier walk would otherwise be drawn with the first surface of the next
  // one.
  tess.numVertexes = tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;
  tess.vboVertexSkinning = brfalse;
  tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
  tess.indexes[SHADER_MAX_INDEXES - 1] = 0;

  // Zeroing the counters makes the batch numbers in the records start from 0 again.
  memset(&backEnd.pc, 0, sizeof(backEnd.pc));
  glState.currentFBO = nullptr;
  memset(glState.currenttextures, 0, sizeof(glState.currenttextures));  // the next binds reach GL
  glState.currenttmu = 0;
  numRecords = 0;
}

// The saved pointer is kept, so calling this twice does no harm and a later ClearRecords can
// install the recorder again. Before the first reset it does nothing.
void Restore(void) {
  if (savedPolySlot) rb_surfaceTable[SF_POLY] = savedPolySlot;
}

// Gives null outside the recorded range. The pointer leads into the shared array, so its contents
// change once new surfaces are recorded after ClearRecords.
const probeWalkRecord_t *Record(int i) { return i >= 0 && i < numRecords ? &records[i] : nullptr; }
int NumRecords(void) { return numRecords; }

}  // namespace

// Only fills in the table; nothing is set up until the caller runs init and reset.
extern "C" __attribute__((visibility("default"))) const lightWalkProbe_t *R_ProbeLightWalk(void) {
  static lightWalkProbe_t p;
  p.init = GLSL_InitGPUShaders;
  p.shutdown = GLSL_ShutdownGPUShaders;
  p.reset = Reset;
  p.clearRecords = ClearRecords;
  p.restore = Restore;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  for (int i = 0; i < PROBE_LIGHTWALK_MATERIALS; i++) p.materials[i] = &materials[i];
  p.lightMaterial = &lightMaterial;
  p.numRecords = NumRecords;
  p.record = Record;
  p.renderInteractions = RB_RenderInteractions;
  p.renderInteractionsShadowMapped = RB_RenderInteractionsShadowMapped;
  p.setupOmniShadowFace = RB_SetupOmniShadowFace;
  p.setupProjShadowMap = RB_SetupProjShadowMap;
  p.setupLightLOD = R_SetupLightLOD;
  p.shadowMapResolutions = shadowMapResolutions;
  return &p;
}
