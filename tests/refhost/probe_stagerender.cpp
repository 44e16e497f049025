// probe_stagerender.cpp: the test build's stage-renderer probe (see
// probe_stagerender.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_stagerender.h"

namespace {

// These records back the batch that Reset builds, and the image and probe arrays are fixed pools
// that only Reset empties.
shaderStage_t stage;
shaderStage_t *stages[MAX_SHADER_STAGES];
shader_t material;
trRefEntity_t entity;
VBO_t surfaceVBO;
VBO_t streamVBO;  // the batch's streaming buffer when none was made
image_t images[PROBE_STAGERENDER_MAX_IMAGES];
int numImages;
cubemapProbe_t probes[PROBE_STAGERENDER_MAX_PROBES];
int numProbes;

// Takes the next slot of the pool, or returns null once all 32 are used. Reset itself takes five,
// which leaves 27 for the test. A reset hands the same slots out again, so image pointers from
// before it then describe other images.
image_t *Image(const char *name, bool cube) {
  if (numImages >= PROBE_STAGERENDER_MAX_IMAGES) return nullptr;
  image_t *image = &images[numImages++];
  memset(image, 0, sizeof(*image));
  Br_strncpyz(image->name, name, sizeof(image->name));
  image->type = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  // The count has already been raised here, so the first image gets 1001. After Reset, the diffuse
  // image is 1001, the white cube 1005 and the test's first own image 1006.
  image->texnum = 1000u + (unsigned)numImages;  // apart from the names the recording GL hands out
  return image;
}

// The table was filled with addresses inside the probes array, so it goes before the slots are
// given out again.
void FreeProbes(void) {
  if (tr.cubeHashTable) FreeVertexHashTable(tr.cubeHashTable);
  tr.cubeHashTable = nullptr;
  numProbes = 0;
}

// Calls past the fourth probe are ignored. Until the first one, tr.cubeHashTable stays null, so a
// test can also cover a scene without probes.
void AddProbe(const vec3_t origin, image_t *cubemap) {
  if (numProbes >= PROBE_STAGERENDER_MAX_PROBES) return;
  cubemapProbe_t *p = &probes[numProbes++];
  VectorCopy(origin, p->origin);
  p->cubemap = cubemap;
  if (!tr.cubeHashTable) tr.cubeHashTable = NewVertexHashTable();
  AddVertexToHashTable(tr.cubeHashTable, origin, p);
}

void Reset(void) {
  numImages = 0;
  FreeProbes();
  memset(&stage, 0, sizeof(stage));
  memset(stages, 0, sizeof(stages));
  memset(&material, 0, sizeof(material));
  memset(&entity, 0, sizeof(entity));
  memset(&surfaceVBO, 0, sizeof(surfaceVBO));
  stage.active = brtrue;
  stage.bundle[0].numImages = 1;
  stage.bundle[0].image[0] = Image("diffuse", false);
  stages[0] = &stage;
  tess.surfaceStages = stages;
  tess.numSurfaceStages = 1;
  tess.surfaceShader = &material;
  tess.vboVertexSkinning = brfalse;
  tess.lightmapNum = -1;
  memset(&tess.svars, 0, sizeof(tess.svars));
  memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
  memset(&backEnd.orientation, 0, sizeof(backEnd.orientation));
  memset(&backEnd.refdef, 0, sizeof(backEnd.refdef));
  // The world is current after a reset; a test that wants the separate entity record must set it
  // here itself.
  backEnd.currentEntity = &tr.worldEntity;
  glState.vertexAttribsInterpolation = 0;
  glState.stackIndex = 0;
  // A streaming buffer that already exists is kept; the zeroed record only stands in when there is
  // none.
  if (!tess.vbo) tess.vbo = &streamVBO;
  glState.currentVBO = tess.vbo;
  glState.currentIBO = tess.ibo;
  tr.whiteImage = Image("_white", false);
  tr.blackImage = Image("_black", false);
  tr.flatImage = Image("_flat", false);
  tr.whiteCubeImage = Image("_whiteCube", true);
  tr.fatLightmap = nullptr;
  tr.worldDeluxeMapping = brfalse;
  // Only the counts are cleared, so the lists keep the storage they have.
  tr.lightmaps.currentElements = 0;
  tr.deluxemaps.currentElements = 0;
  // Texture names start again at 1001 after a reset, so a stale entry could equal a new image's
  // name and make its bind look redundant.
  memset(glState.currenttextures, 0, sizeof(glState.currenttextures));
  glState.currenttmu = 0;
}

GLShader *Program(const char *name) {
  if (!strcmp(name, "generic")) return gl_genericShader;
  if (!strcmp(name, "lightMapping")) return gl_lightMappingShader;
  if (!strcmp(name, "vertexLighting_DBS_world")) return gl_vertexLightingShader_DBS_world;
  if (!strcmp(name, "vertexLighting_DBS_entity")) return gl_vertexLightingShader_DBS_entity;
  return nullptr;
}

// Null means no such program; an empty string means the program has no macro set. The static text
// lasts until the next call.
const char *Macros(const char *name) {
  static char text[512];
  GLShader *program = Program(name);
  if (!program) return nullptr;
  text[0] = 0;
  for (GLCompileMacro *m : program->_compileMacros)
    if (program->IsMacroSet(m->GetBit())) {
      Br_strcat(text, sizeof(text), m->GetName());
      Br_strcat(text, sizeof(text), " ");
    }
  return text;
}

int Location(const char *name) { return glGetUniformLocation(0, name); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const stageRenderProbe_t *R_ProbeStageRender(void) {
  static stageRenderProbe_t p;
  p.init = GLSL_InitGPUShaders;
  p.shutdown = GLSL_ShutdownGPUShaders;
  p.reset = Reset;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.tess = &tess;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  p.stage = &stage;
  p.material = &material;
  p.entity = &entity;
  p.surfaceVBO = &surfaceVBO;
  p.image = Image;
  p.addProbe = AddProbe;
  p.generic = Render_generic;
  p.lightMapping = Render_lightMapping;
  p.world = Render_vertexLighting_DBS_world;
  p.entityLit = Render_vertexLighting_DBS_entity;
  p.depthFill = Render_depthFill;
  p.macros = Macros;
  p.location = Location;
  return &p;
}
