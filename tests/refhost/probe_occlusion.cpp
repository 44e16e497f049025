// probe_occlusion.cpp: the test build's occlusion-query probe (see
// probe_occlusion.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"
#include "probe_stream.h"

#include "probe_occlusion.h"

namespace {

// Builds a small scene in static arrays and points the renderer's globals at it, so that the two
// query passes can run on it. Reset comes first, because it zeroes the arrays and both list
// counts; the test then fills in records, sets the counts and runs a pass. The arrays keep their
// addresses, so pointers taken from the table stay good across resets.
trRefEntity_t entities[PROBE_OCCLUSION_MAX_ENTITIES];
trRefLight_t lights[PROBE_OCCLUSION_MAX_LIGHTS];
interaction_t interactions[PROBE_OCCLUSION_MAX_INTERACTIONS];
world_t world;
image_t white;
VBO_t cubeVBO, streamVBO;
IBO_t cubeIBO, streamIBO;

// Six faces with 4 corners each make 24 vertexes; two triangles per face make 6 * 2 * 3 = 36
// indexes.
constexpr int kCubeVertexes = 24, kCubeIndexes = 36;
constexpr float kNearDistance = 4;

void Reset(bool worldless) {
  memset(entities, 0, sizeof(entities));
  memset(lights, 0, sizeof(lights));
  memset(interactions, 0, sizeof(interactions));
  memset(&world, 0, sizeof(world));
  world.lights = lights;
  world.numLights = PROBE_OCCLUSION_WORLD_LIGHTS;
  tr.world = worldless ? nullptr : &world;

  glConfig.driverType = GLDRV_ICD;
  glConfig2.occlusionQueryAvailable = brtrue;
  glConfig2.occlusionQueryBits = 64;
  glGenQueries(MAX_OCCLUSION_QUERIES, tr.occlusionQueryObjects);
  // Goes back to zero together with the new names, so that use of the pool starts at its first
  // query object.
  tr.numUsedOcclusionQueryObjects = 0;

  memset(&white, 0, sizeof(white));
  Br_strncpyz(white.name, "_white", sizeof(white.name));
  white.type = GL_TEXTURE_2D;
  white.texnum = 1001;
  tr.whiteImage = &white;
  // With the cached bindings zeroed, no unit still claims to hold the white image's texture from
  // an earlier test.
  memset(glState.currenttextures, 0, sizeof(glState.currenttextures));
  glState.currenttmu = 0;

  memset(&cubeVBO, 0, sizeof(cubeVBO));
  memset(&cubeIBO, 0, sizeof(cubeIBO));
  Br_strncpyz(cubeVBO.name, "unitCube_VBO", sizeof(cubeVBO.name));
  Br_strncpyz(cubeIBO.name, "unitCube_IBO", sizeof(cubeIBO.name));
  cubeVBO.vertexesVBO = 910;
  cubeVBO.vertexesNum = kCubeVertexes;
  cubeVBO.attribs = ATTR_POSITION;
  cubeIBO.indexesVBO = 911;
  cubeIBO.indexesNum = kCubeIndexes;
  tr.unitCubeVBO = &cubeVBO;
  tr.unitCubeIBO = &cubeIBO;
  P_BindFakeStreamingBuffers(&streamVBO, &streamIBO);
  // Vertexes or indexes left in the batch by an earlier test would otherwise mix with the geometry
  // of the next pass.
  tess.numVertexes = tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;

  memset(&backEnd.refdef, 0, sizeof(backEnd.refdef));
  memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
  memset(&backEnd.pc, 0, sizeof(backEnd.pc));
  backEnd.refdef.entities = entities;
  viewParms_t *vp = &backEnd.viewParms;
  for (orientationr_t *o : {&vp->orientation, &vp->world}) {
    AxisClear(o->axis);
    MatrixIdentity(o->transformMatrix);
    MatrixIdentity(o->viewMatrix);
    MatrixIdentity(o->modelViewMatrix);
  }
  MatrixIdentity(vp->projectionMatrix);
  cplane_t *nearPlane = &vp->frustums[0][FRUSTUM_NEAR];
  VectorSet(nearPlane->normal, 1, 0, 0);
  // A point's signed distance is its dot product with the normal minus dist: x = 10 gives 6, in
  // front of the plane, and x = 1 gives -3, behind it.
  nearPlane->dist = kNearDistance;
  nearPlane->type = 3;  // the general test, not the axial shortcut
  // Must follow the setting of the normal, since the sign bits are derived from its components.
  SetPlaneSignbits(nearPlane);
  vp->interactions = interactions;
  vp->viewCount = 0;
  memset(&backEnd.orientation, 0, sizeof(backEnd.orientation));
  backEnd.currentEntity = &tr.worldEntity;
  backEnd.currentLight = nullptr;
  glState.stackIndex = 0;
  GL_State(GLS_DEPTHMASK_TRUE);
  GL_ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The count is stored as given, so n must lie between 0 and PROBE_OCCLUSION_MAX_ENTITIES. Reset
// puts it back to zero, so set it after each reset.
void SetNumEntities(int n) { backEnd.refdef.numEntities = n; }
void SetNumInteractions(int n) { backEnd.viewParms.numInteractions = n; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const occlusionProbe_t *R_ProbeOcclusion(void) {
  static occlusionProbe_t p;
  p.init = GLSL_InitGPUShaders;
  p.shutdown = GLSL_ShutdownGPUShaders;
  p.reset = Reset;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  p.tess = &tess;
  p.glState = &glState;
  p.entities = entities;
  p.setNumEntities = SetNumEntities;
  p.lights = lights;
  p.interactions = interactions;
  p.setNumInteractions = SetNumInteractions;
  p.entityPass = RB_RenderEntityOcclusionQueries;
  p.lightPass = RB_RenderLightOcclusionQueries;
  p.unitCubeVBO = &cubeVBO;
  p.unitCubeIBO = &cubeIBO;
  return &p;
}
