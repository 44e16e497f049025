// tr_local.h: the renderer library's inside: its globals (tr, backEnd,
// glState, glConfig, the frame records), the render command records, the
// scene records and the prototypes every renderer file shares.
// Library-only: never included by the engine. Everything here runs on the
// engine's main thread; errors unwind through ri.Error (a saved-context
// jump), so no code reachable from an error keeps an automatic object with
// a non-trivial destructor.
#pragma once

#include "tr_gl.h"
#include <math.h>

#include "br_shared.h"
#include "brcommon/cmd.h"  // EXEC_* of Cmd_ExecuteText
#include "rendererGL/tr_public.h"

// ---- limits
#define FUNCTABLE_SIZE 1024
#define FUNCTABLE_MASK (FUNCTABLE_SIZE - 1)
#define FOG_TABLE_SIZE 256
#define MAX_OCCLUSION_QUERIES 4096
#define MAX_DRAWSURFS 0x10000
#define MAX_INTERACTIONS (MAX_DRAWSURFS * 8)
#define MAX_REF_ENTITIES MAX_ENTITIES  // 1023 per frame
#define MAX_REF_LIGHTS 1024
#define MAX_DECAL_PROJECTORS 32
#define MAX_DECALS 1024
#define MAX_DECAL_VERTS 10
#define MAX_RENDER_COMMANDS 0x200000  // 2 MB per frame
#define RENDER_COMMANDS_SPARE 8       // swap-buffers record and the end marker
#define MAX_VIS_CLUSTERS 5
#define MAX_VIEWS 10
#define MAX_GLSTACK 5
#define MAX_TEXTURE_UNITS_GL3 32
#define MAX_POLY_VERTS_PER_POLY 32767 // srfPoly_t keeps the count in 16 bits
#define SCREENSHOT_NAME_CHARS 256
#define ATTR_INDEX_COLOR 6
#define MAX_SCRATCH_IMAGES 32
#define MAX_SHADOWMAPS 5
#define MAX_FBOS 64
#define MAX_FBO_COLOR_BUFFERS 16

// ---- the renderer's console variables (table in tr_cvars.h)
#define R_CVAR(var, name, def, flags) extern cvar_t *var;
#include "tr_cvars.h"
#undef R_CVAR
extern cvar_t *r_sdlDriver, *r_allowResize, *r_centerWindow, *r_minimize, *r_glForceDriver,
    *r_glForceHardware, *r_availableModes;

// ---- engine services
extern refimport_t ri;

void Com_DPrintf(const char *fmt, ...) BR_PRINTF(1, 2);

// ---- neighbouring records the front end carries (owned by other parts of
// the renderer; only the members this core touches matter here)
typedef struct image_s image_t;
typedef struct VBO_s VBO_t;
typedef struct IBO_s IBO_t;
typedef struct FBO_s FBO_t;
typedef struct world_s world_t;
typedef struct interactionCache_s interactionCache_t;
typedef struct interactionVBO_s interactionVBO_t;

typedef enum { CULL_IN, CULL_CLIP, CULL_OUT } cullResult_t;

// ---- materials (tr_shader.h: shader_t, stages, state bits, expressions)
#include "tr_shader.h"

typedef enum {
  SF_BAD,
  SF_SKIP,
  SF_FACE,
  SF_GRID,
  SF_TRIANGLES,
  SF_POLY,
  SF_POLYBUFFER,
  SF_DECAL,
  SF_MDV,
  SF_MDM,
  SF_MD5,
  SF_FLARE,
  SF_ENTITY,  // sprites, beams and models without a usable model
  SF_VBO_MESH,
  SF_VBO_MD5MESH,
  SF_VBO_MDVMESH,
  SF_VBO_SHADOW_VOLUME,
  SF_VBO_MDMMESH,
  SF_NUM_SURFACE_TYPES
} surfaceType_t;

typedef struct link_s {
  void *data;
  int numElements;
  struct link_s *prev, *next;
} link_t;

// GL fog slots: what the modules fill, and the three the frame works with
typedef enum {
  FOG_NONE,
  FOG_SKY,
  FOG_PORTALVIEW,
  FOG_HUD,
  FOG_MAP,
  FOG_WATER,
  FOG_SERVER,
  FOG_CURRENT,  // what the view uses
  FOG_LAST,     // the start of a cross-fade
  FOG_TARGET,   // its end
  FOG_CMD_SWITCHFOG,  // a command, not a slot
  NUM_FOGS
} glfogType_t;

typedef struct {
  int mode;
  int hint;
  int startTime, finishTime;
  vec4_t color;
  float start, end;
  brboolean useEndForClip;
  float density;
  brboolean registered, drawsky, clearscreen;
} glfog_t;

typedef struct {
  vec3_t origin;
  vec3_t axis[3];
  vec3_t viewOrigin;
  matrix_t transformMatrix;
  matrix_t viewMatrix;
  matrix_t viewMatrix2;
  matrix_t modelViewMatrix;
} orientationr_t;

typedef enum { FRUSTUM_LEFT, FRUSTUM_RIGHT, FRUSTUM_BOTTOM, FRUSTUM_TOP, FRUSTUM_NEAR, FRUSTUM_FAR, FRUSTUM_MAX } frustumBits_t;
typedef cplane_t frustum_t[FRUSTUM_MAX];

typedef struct trRefEntity_s {
  refEntity_t e;
  float axisLength;
  brboolean lightingCalculated;
  vec3_t lightDir;
  vec3_t ambientLight;
  vec3_t directedLight;
  cullResult_t cull;
  vec3_t localBounds[2];
  vec3_t worldBounds[2];
  vec3_t worldCorners[8];
  brboolean noOcclusionQueries;
  uint32_t occlusionQueryObject;
  uint32_t occlusionQuerySamples;
  link_t multiQuery;
} trRefEntity_t;

typedef struct screenRect_s {
  int coords[4];
  struct screenRect_s *next;
} screenRect_t;

typedef struct trRefLight_s {
  refLight_t l;
  brboolean isStatic;
  brboolean noRadiosity;
  brboolean additive;
  vec3_t origin;
  vec3_t transformed;
  vec3_t direction;
  matrix_t transformMatrix;
  matrix_t viewMatrix;
  matrix_t projectionMatrix;
  float falloffLength;
  matrix_t shadowMatrices[5];
  matrix_t shadowMatricesBiased[5];
  matrix_t attenuationMatrix;
  matrix_t attenuationMatrix2;
  cullResult_t cull;
  vec3_t localBounds[2];
  vec3_t worldBounds[2];
  float sphereRadius;
  int8_t shadowLOD;
  float depthNear, depthFar;
  brboolean noDepthBoundsTest;
  brboolean clipsNearPlane;
  brboolean noOcclusionQueries;
  uint32_t occlusionQueryObject;
  uint32_t occlusionQuerySamples;
  link_t multiQuery;
  frustum_t frustum;
  vec4_t localFrustum[6];
  VBO_t *frustumVBO;
  IBO_t *frustumIBO;
  uint16_t frustumIndexes;
  uint16_t frustumVerts;
  screenRect_t scissor;
  shader_t *shader;
  interactionCache_t *firstInteractionCache, *lastInteractionCache;
  interactionVBO_t *firstInteractionVBO, *lastInteractionVBO;
  // the light's interactions of the current view (tr_light.cpp)
  struct interaction_s *firstInteraction, *lastInteraction;
  uint16_t numInteractions, numShadowOnlyInteractions, numLightOnlyInteractions;
  brboolean noSort;
  link_t leafs;  // world leaves a static light touches (the world loader's list)
  int visCounts[MAX_VIS_CLUSTERS];
} trRefLight_t;

typedef enum { IA_DEFAULT, IA_SHADOWONLY, IA_LIGHTONLY } interactionType_t;

typedef struct interaction_s {
  interactionType_t type;
  trRefLight_t *light;
  trRefEntity_t *entity;
  surfaceType_t *surface;
  shader_t *surfaceShader;
  byte cubeSideBits;
  int16_t scissorX, scissorY, scissorWidth, scissorHeight;
  float depthNear, depthFar;
  brboolean noDepthBoundsTest;
  uint32_t occlusionQuerySamples;
  brboolean noOcclusionQueries;
  struct interaction_s *next;
} interaction_t;

typedef struct drawSurf_s {
  trRefEntity_t *entity;
  uint32_t shaderNum;
  int16_t lightmapNum;
  int16_t fogNum;
  surfaceType_t *surface;
} drawSurf_t;

typedef struct srfPoly_s {
  surfaceType_t surfaceType;
  brhandle_t hShader;
  int16_t numVerts;
  int16_t fogIndex;
  polyVert_t *verts;
} srfPoly_t;

typedef struct srfPolyBuffer_s {
  surfaceType_t surfaceType;
  int16_t fogIndex;
  polyBuffer_t *pPolyBuffer;
} srfPolyBuffer_t;

typedef struct srfDecal_s {
  surfaceType_t surfaceType;
  int numVerts;
  polyVert_t verts[MAX_DECAL_VERTS];
} srfDecal_t;

typedef struct decalProjector_s {
  shader_t *shader;
  byte color[4];
  int fadeStartTime, fadeEndTime;
  vec3_t mins, maxs;
  vec3_t center;
  float radius, radius2;
  brboolean omnidirectional;
  int numPlanes;
  vec4_t planes[6];
  vec4_t texMat[3][2];
} decalProjector_t;

// ---- the world's records: filled by the world loader, read by the view,
// visibility and light code. Tests build small worlds of them in memory.
#define MAX_WORLD_SKY_NODES 32
#define MAX_NODE_VIS_SLOTS MAX_VIS_CLUSTERS  // PVS cache slots a node keeps marks for
#define MAX_NODE_VIEWS MAX_VIEWS             // occlusion state: one slot per view of a scene
#define NODE_CONTENTS_INNER -1               // contents of a decision node
#define NODE_CONTENTS_SOLID 1                // never marked visible by the PVS
#define PLANE_NON_AXIAL 3
#define PLANE_NON_PLANAR 4

typedef enum { MOD_BAD, MOD_BSP, MOD_MESH, MOD_MDM, MOD_MDX, MOD_MD5 } modtype_t;

typedef struct {
  vec3_t xyz;
  vec2_t st;
  vec2_t lightmap;
  vec3_t tangent, binormal, normal;
  vec4_t paintColor;
  vec4_t lightColor;
  vec3_t lightDirection;
} srfVert_t;

typedef struct {
  int indexes[3];
  int neighbors[3];
  vec4_t plane;
  brboolean facingLight;
  brboolean degenerated;
} srfTriangle_t;

// the common head of faces, grids and triangle soups
typedef struct {
  surfaceType_t surfaceType;
  vec3_t bounds[2];
  vec3_t origin;
  float radius;
  cplane_t plane;
} srfGeneric_t;

// SF_FACE and SF_TRIANGLES share this layout
typedef struct {
  surfaceType_t surfaceType;
  vec3_t bounds[2];
  vec3_t origin;
  float radius;
  cplane_t plane;
  int numTriangles;
  srfTriangle_t *triangles;
  int numVerts;
  srfVert_t *verts;
  int firstVert, firstTriangle;
  VBO_t *vbo;
  IBO_t *ibo;
} srfSurfaceFace_t;
typedef srfSurfaceFace_t srfTriangles_t;

// SF_GRID: a subdivided curved patch (tr_curve.cpp). Grids whose lodOrigin
// and lodRadius are equal form one level-of-detail group.
#define MAX_PATCH_GRID_SIZE 65  // columns or rows of a grid, after every insertion
typedef struct {
  surfaceType_t surfaceType;
  vec3_t bounds[2];
  vec3_t origin;
  float radius;
  cplane_t plane;
  vec3_t lodOrigin;
  float lodRadius;
  int lodFixed;           // 2 once the shared-vertex error pass has handled it
  int lodStitched;        // 0 while the stitcher still has to offer it as first partner
  float *widthLodError;   // one per column
  float *heightLodError;  // one per row
  int numTriangles;
  srfTriangle_t *triangles;
  int numVerts;
  srfVert_t *verts;
  int firstVert, firstTriangle;
  VBO_t *vbo;
  IBO_t *ibo;
  int width, height;  // verts hold height rows of width points (decals, marks)
} srfGridMesh_t;

typedef struct {
  surfaceType_t surfaceType;
  vec3_t origin, normal, color;
} srfFlare_t;

typedef struct srfVBOMesh_s {
  surfaceType_t surfaceType;
  shader_t *shader;
  int lightmapNum;
  vec3_t bounds[2];
  int numIndexes;
  int numVerts;
  VBO_t *vbo;
  IBO_t *ibo;
} srfVBOMesh_t;

typedef struct bspSurface_s {
  int viewCount;   // tr.viewCountNoReset once added in the current view
  int lightCount;  // stamp of the last light walk
  shader_t *shader;
  int16_t lightmapNum;
  int16_t fogIndex;  // 0: no fog
  surfaceType_t *data;
} bspSurface_t;

typedef struct bspNode_s {
  int contents;  // NODE_CONTENTS_INNER for a decision node, else a leaf
  int visCounts[MAX_NODE_VIS_SLOTS];
  int lightCount;
  vec3_t mins, maxs;
  vec3_t surfMins, surfMaxs;
  vec3_t origin;
  struct bspNode_s *parent;
  // occlusion culling, one slot per view of a scene (tr.viewCount)
  brboolean visible[MAX_NODE_VIEWS];
  int lastVisited[MAX_NODE_VIEWS];
  int lastQueried[MAX_NODE_VIEWS];
  brboolean issueOcclusionQuery[MAX_NODE_VIEWS];
  link_t visChain;
  link_t occlusionQuery;
  link_t occlusionQuery2;
  link_t multiQuery;
  VBO_t *volumeVBO;
  IBO_t *volumeIBO;
  int volumeVerts;
  int volumeIndexes;
  uint32_t occlusionQueryObjects[MAX_NODE_VIEWS];
  int occlusionQuerySamples[MAX_NODE_VIEWS];
  int occlusionQueryNumbers[MAX_NODE_VIEWS];
  // decision nodes
  cplane_t *plane;
  struct bspNode_s *children[2];
  // leaves
  int cluster;
  int area;
  int numMarkSurfaces;
  bspSurface_t **markSurfaces;
} bspNode_t;

typedef struct decal_s decal_t;

typedef struct {
  vec3_t bounds[2];
  int numSurfaces;
  bspSurface_t *firstSurface;
  int numVBOSurfaces;
  srfVBOMesh_t **vboSurfaces;
  decal_t *decals;
} bspModel_t;

typedef struct {
  int originalBrushNumber;
  vec3_t bounds[2];
  vec4_t color;
  float tcScale;
  fogParms_t fogParms;
  brboolean hasSurface;
  float surface[4];
} fog_t;

typedef struct {
  vec3_t origin;
  vec4_t ambientColor;
  vec4_t directedColor;
  vec3_t direction;
} bspGridPoint_t;

typedef struct interactionCache_s {
  interactionType_t type;
  bspSurface_t *surface;
  byte cubeSideBits;
  brboolean redundant;
  brboolean mergedIntoVBO;
  struct interactionCache_s *next;
} interactionCache_t;

typedef struct interactionVBO_s {
  interactionType_t type;
  byte cubeSideBits;
  shader_t *shader;
  srfVBOMesh_t *vboLightMesh;
  srfVBOMesh_t *vboShadowMesh;
  struct interactionVBO_s *next;
} interactionVBO_t;

struct world_s {
  char name[MAX_BRPATH];
  char baseName[MAX_BRPATH];
  uint32_t dataSize;
  int numShaders;
  void *shaders;  // the material records of the map file
  int numModels;
  bspModel_t *models;
  int numplanes;
  cplane_t *planes;
  int numnodes;  // decision nodes plus leaves
  int numDecisionNodes;
  bspNode_t *nodes;  // the root first; leaves follow the decision nodes
  int numSkyNodes;
  bspNode_t **skyNodes;  // room for MAX_WORLD_SKY_NODES
  int numVerts;
  srfVert_t *verts;
  VBO_t *vbo;
  IBO_t *ibo;
  int numTriangles;
  srfTriangle_t *triangles;
  int numWorldSurfaces;
  int numSurfaces;
  bspSurface_t *surfaces;
  int numMarkSurfaces;
  bspSurface_t **markSurfaces;
  int numFogs;
  fog_t *fogs;  // entry 0 means no fog
  int globalFog;
  vec4_t globalOriginalFog;
  vec4_t globalTransStartFog, globalTransEndFog;
  int globalFogTransStartTime, globalFogTransEndTime;
  vec3_t lightGridOrigin;
  vec3_t lightGridSize;
  vec3_t lightGridInverseSize;
  int lightGridBounds[3];
  bspGridPoint_t *lightGridData;
  int numLightGridPoints;
  int numLights;
  trRefLight_t *lights;
  int numInteractions;
  interactionCache_t **interactions;
  int numClusters;
  int clusterBytes;
  const byte *vis;  // cluster rows, or null
  byte *novis;      // a row with every cluster visible
  char *entityString;
  char *entityParsePoint;
  brboolean hasSkyboxPortal;
};

// ---- models (tr_model.h: the formats' records)
#include "tr_model.h"

typedef struct model_s {
  char name[MAX_BRPATH];
  modtype_t type;
  int index;
  int dataSize;
  bspModel_t *bsp;
  mdvModel_t *mdv[MD3_MAX_LODS];  // level 0 the finest
  mdmModel_t *mdm;
  void *mdx;  // the file's bytes as read
  md5Model_t *md5;
  int numLods;
} model_t;

// the skeletal formats' file layouts, MDM models and animations
#include "tr_model_skel.h"

// ---- skins (tr_skin.cpp)
#define MAX_SKINS 1024
#define MAX_SKIN_SURFACES 32
#define MAX_SKIN_MODELS 5

typedef struct {
  char name[MAX_BRPATH];  // lower case
  shader_t *shader;
} skinSurface_t;

typedef struct {
  char type[MAX_BRPATH];  // as written in the file
  char model[MAX_BRPATH];
  int hash;
} skinModel_t;

typedef struct skin_s {
  char name[MAX_BRPATH];
  int numSurfaces;
  int numModels;
  skinSurface_t *surfaces[MAX_SKIN_SURFACES];
  skinModel_t *models[MAX_SKIN_MODELS];
} skin_t;

typedef struct {
  int x, y, width, height;
  float fov_x, fov_y;
  vec3_t vieworg;
  vec3_t viewaxis[3];
  stereoFrame_t stereoFrame;
  int time;
  int rdflags;
  byte areamask[REF_AREAMASK_BYTES];
  brboolean areamaskModified;
  float floatTime;
  char text[MAX_RENDER_STRINGS][MAX_RENDER_STRING_LENGTH];

  int numEntities;
  trRefEntity_t *entities;
  int numLights;
  trRefLight_t *lights;
  int numPolys;
  srfPoly_t *polys;
  int numPolybuffers;
  srfPolyBuffer_t *polybuffers;
  int decalBits;
  int numDecalProjectors;
  decalProjector_t *decalProjectors;
  int numDecals;
  srfDecal_t *decals;
  int numDrawSurfs;
  drawSurf_t *drawSurfs;
  int numInteractions;
  interaction_t *interactions;

  byte *pixelTarget;  // cube-map builder only
  int pixelTargetWidth;
  int pixelTargetHeight;

  glfog_t glFog;
} trRefdef_t;

typedef struct {
  orientationr_t orientation;
  orientationr_t world;
  vec3_t pvsOrigin;
  brboolean isPortal;
  brboolean isMirror;
  int frameSceneNum;
  int frameCount;
  int viewCount;
  cplane_t portalPlane;
  int viewportX, viewportY, viewportWidth, viewportHeight;
  vec4_t viewportVerts[4];
  float fovX, fovY;
  matrix_t projectionMatrix;
  matrix_t unprojectionMatrix;
  float parallelSplitDistances[6];
  frustum_t frustums[6];
  vec3_t visBounds[2];
  float zNear, zFar;
  int numDrawSurfs;
  drawSurf_t *drawSurfs;
  int numInteractions;
  interaction_t *interactions;
  stereoFrame_t stereoFrame;
} viewParms_t;

// ---- render commands
typedef enum {
  RC_END_OF_LIST,
  RC_SET_COLOR,
  RC_STRETCH_PIC,
  RC_2DPOLYS,
  RC_ROTATED_PIC,
  RC_STRETCH_PIC_GRADIENT,
  RC_DRAW_VIEW,
  RC_DRAW_BUFFER,
  RC_SWAP_BUFFERS,
  RC_SCREENSHOT,
  RC_VIDEOFRAME,
  RC_RENDERTOTEXTURE,
  RC_FINISH,
  RC_NUM_COMMANDS  // the back end stops at this id and above
} renderCommand_t;

typedef struct {
  int commandId;
  float color[4];
} setColorCommand_t;

typedef struct {
  int commandId;
  shader_t *shader;
  float x, y, w, h;
  float s1, t1, s2, t2;
  byte gradientColor[4];
  int gradientType;
  float angle;
} stretchPicCommand_t;

typedef struct {
  int commandId;
  polyVert_t *verts;
  int numverts;
  shader_t *shader;
} poly2dCommand_t;

typedef struct {
  int commandId;
  trRefdef_t refdef;
  viewParms_t viewParms;
} drawViewCommand_t;

typedef struct {
  int commandId;
  int buffer;
} drawBufferCommand_t;

typedef struct {
  int commandId;
} swapBuffersCommand_t;

typedef enum { SSF_TGA, SSF_JPEG, SSF_PNG } ssFormat_t;

typedef struct {
  int commandId;
  int x, y, width, height;
  char *fileName;  // points at name below: every record keeps its own
  ssFormat_t format;
  char name[SCREENSHOT_NAME_CHARS];
} screenshotCommand_t;

typedef struct {
  int commandId;
  int width, height;
  byte *captureBuffer;
  byte *encodeBuffer;
  brboolean motionJpeg;
} videoFrameCommand_t;

typedef struct {
  int commandId;
  image_t *image;
  int x, y, w, h;
} renderToTextureCommand_t;

typedef struct {
  int commandId;
} renderFinishCommand_t;

typedef struct {
  byte cmds[MAX_RENDER_COMMANDS];
  int used;
} renderCommandList_t;

typedef struct {
  drawSurf_t drawSurfs[MAX_DRAWSURFS];
  interaction_t interactions[MAX_INTERACTIONS];
  trRefLight_t lights[MAX_REF_LIGHTS];
  trRefEntity_t entities[MAX_REF_ENTITIES];
  srfPoly_t *polys;
  polyVert_t *polyVerts;
  srfPolyBuffer_t *polybuffers;
  decalProjector_t decalProjectors[MAX_DECAL_PROJECTORS];
  srfDecal_t decals[MAX_DECALS];
  renderCommandList_t commands;
} backEndData_t;

// ---- statistics
typedef struct {
  int c_sphere_cull_in, c_sphere_cull_out;
  int c_plane_cull_in, c_plane_cull_out;
  int c_sphere_cull_patch_in, c_sphere_cull_patch_clip, c_sphere_cull_patch_out;
  int c_box_cull_patch_in, c_box_cull_patch_clip, c_box_cull_patch_out;
  int c_sphere_cull_mdx_in, c_sphere_cull_mdx_clip, c_sphere_cull_mdx_out;
  int c_box_cull_mdx_in, c_box_cull_mdx_clip, c_box_cull_mdx_out;
  int c_box_cull_md5_in, c_box_cull_md5_clip, c_box_cull_md5_out;
  int c_box_cull_light_in, c_box_cull_light_clip, c_box_cull_light_out;
  int c_pvs_cull_light_out;
  int c_pyramidTests;
  int c_pyramid_cull_ent_in, c_pyramid_cull_ent_clip, c_pyramid_cull_ent_out;
  int c_nodes, c_leafs;
  int c_slights, c_slightSurfaces, c_slightInteractions;
  int c_dlights, c_dlightSurfaces, c_dlightSurfacesCulled, c_dlightInteractions;
  int c_depthBoundsTests, c_depthBoundsTestsRejected;
  int c_occlusionQueries, c_occlusionQueriesMulti, c_occlusionQueriesSaved;
  int c_CHCTime;
  int c_decalProjectors, c_decalTestSurfaces, c_decalClipSurfaces, c_decalSurfaces, c_decalSurfacesCreated;
} frontEndCounters_t;

typedef struct {
  int c_views, c_portals, c_batches, c_surfaces, c_vertexes, c_indexes;
  int c_drawElements;
  float c_overDraw;
  int c_vboVertexBuffers, c_vboIndexBuffers, c_vboVertexes, c_vboIndexes;
  int c_fogSurfaces, c_fogBatches;
  int c_flareAdds, c_flareTests, c_flareRenders;
  int c_occlusionQueries, c_occlusionQueriesMulti, c_occlusionQueriesSaved, c_occlusionQueriesAvailable;
  int c_occlusionQueriesLightsCulled, c_occlusionQueriesEntitiesCulled, c_occlusionQueriesLeafsCulled;
  int c_occlusionQueriesInteractionsCulled, c_occlusionQueriesResponseTime, c_occlusionQueriesFetchTime;
  int c_forwardAmbientTime, c_forwardLightingTime, c_forwardTranslucentTime;
  int c_deferredGBufferTime, c_deferredLightingTime;
  int c_multiDrawElements, c_multiDrawPrimitives, c_multiVboIndexes;
  int msec;
} backEndCounters_t;

// ---- the renderer's global state
typedef struct {
  brboolean registered;

  int visIndex;
  int visClusters[MAX_VIS_CLUSTERS];
  // views and world visibility
  int visCounts[MAX_VIS_CLUSTERS];  // marking generation of each PVS cache slot
  int viewCountNoReset;             // rises per view, never reset: stamps surfaces
  int lightCount;                   // rises per light walk: stamps nodes and surfaces
  link_t traversalStack;
  link_t occlusionQueryQueue;
  link_t occlusionQueryList;
  model_t *currentModel;

  int frameCount;
  int frameSceneNum;
  int viewCount;
  int sceneCount;
  int smpFrame;

  trRefEntity_t *currentEntity;
  trRefEntity_t worldEntity;
  world_t *world;

  // lights, fog settings and the light grid (tr_light.cpp, tr_fog.cpp,
  // tr_lightgrid.cpp)
  trRefLight_t *currentLight;
  shader_t *defaultPointLightShader;
  shader_t *defaultProjectedLightShader;
  shader_t *defaultDynamicLightShader;
  float lightGridMulAmbient, lightGridMulDirected;  // 0: none
  glfog_t glfogsettings[NUM_FOGS];
  int glfogNum;

  trRefdef_t refdef;
  viewParms_t viewParms;
  orientationr_t orientation;

  shader_t *defaultShader;
  shader_t *flareShader;
  // materials (tr_shader*.cpp)
  shader_t *sunShader;  // the light materials and the grid's scales sit with the lights above
  int numShaders;
  shader_t *shaders[MAX_SHADERS];
  shader_t *sortedShaders[MAX_SHADERS];  // by sort class, ties in registration order
  int numSkins;
  struct skin_s *skins[MAX_SKINS];
  model_t *models[MAX_MOD_KNOWN];  // the model registry, slot 0 the default
  int numModels;
  skelAnimation_t *animations[MAX_ANIMATIONFILES];  // the animation registry, slot 0 the default
  int numAnimations;
  int numTables;
  shaderTable_t *shaderTables[MAX_SHADER_TABLES];
  vec3_t sunLight, sunDirection;
  char *sunShaderName;
  image_t *whiteImage;
  float identityLight;
  int overbrightBits;
  int mapOverBrightBits;
  // the world loader (tr_bsp.cpp) and the lightmaps it reads
  brboolean worldMapLoaded;  // set by the first load, kept until the next start
  brboolean worldDeluxeMapping, worldHDR_RGBE;
  const byte *externalVisData;  // the engine's visibility rows (RE_SetWorldVisData)
  int fatLightmapSize, fatLightmapStep;  // the lightmap atlas: 0 without one
  vec4_t fogColor;
  float fogDensity;

  frontEndCounters_t pc;
  int frontEndMsec;
  float clipRegion[4];  // left, top, right, bottom

  float sinTable[FUNCTABLE_SIZE];
  float squareTable[FUNCTABLE_SIZE];
  float triangleTable[FUNCTABLE_SIZE];
  float sawToothTable[FUNCTABLE_SIZE];
  float inverseSawToothTable[FUNCTABLE_SIZE];
  float fogTable[FOG_TABLE_SIZE];

  GLuint occlusionQueryObjects[MAX_OCCLUSION_QUERIES];
  int numUsedOcclusionQueryObjects;
  GLuint vao;

  // buffer objects (tr_vbo.cpp) and frame buffers (tr_fbo.cpp); a frame
  // buffer this start did not make stays null
  growList_t vbos, ibos;
  VBO_t *unitCubeVBO;
  IBO_t *unitCubeIBO;
  FBO_t *fbos[MAX_FBOS];
  int numFBOs;
  FBO_t *geometricRenderFBO, *deferredRenderFBO, *occlusionRenderFBO, *contrastRenderFBO;
  FBO_t *bloomRenderFBO[2], *downScaleFBO_quarter, *downScaleFBO_64x64, *portalRenderFBO;
  FBO_t *shadowMapFBO[MAX_SHADOWMAPS], *sunShadowMapFBO[MAX_SHADOWMAPS];

  // images (tr_image.cpp, tr_image_builtin.cpp)
  growList_t images, lightmaps, deluxemaps, cubeProbes;
  // world lighting (tr_lightmaps.cpp, tr_cubemaps.cpp)
  image_t *fatLightmap;                 // the lightmap atlas, or null
  byte *cubeTemp[6];                    // the probe faces being drawn (zone)
  struct vertexHash_s **cubeHashTable;  // the probes' position table, null before the first build
  image_t *defaultImage, *blackImage, *redImage, *greenImage, *blueImage, *flatImage;
  image_t *scratchImage[MAX_SCRATCH_IMAGES];
  image_t *quadraticImage, *randomNormalsImage, *fogImage, *noFalloffImage, *attenuationXYImage;
  image_t *contrastRenderFBOImage, *bloomRenderFBOImage[2], *currentRenderImage, *depthRenderImage;
  image_t *portalRenderImage, *occlusionRenderFBOImage, *depthToColorBackFacesFBOImage;
  image_t *depthToColorFrontFacesFBOImage, *downScaleFBOImage_quarter, *downScaleFBOImage_64x64;
  image_t *deferredDiffuseFBOImage, *deferredNormalFBOImage, *deferredSpecularFBOImage;
  image_t *lightRenderFBOImage, *deferredRenderFBOImage;
  image_t *shadowMapFBOImage[MAX_SHADOWMAPS], *sunShadowMapFBOImage[MAX_SHADOWMAPS];
  image_t *shadowCubeFBOImage[MAX_SHADOWMAPS];
  image_t *blackCubeImage, *autoCubeImage, *whiteCubeImage;
  image_t *charsetImage, *grainImage, *vignetteImage;
} trGlobals_t;

// The back end's state (tr_backend.cpp), zeroed at every renderer start.
typedef struct {
  int smpFrame;  // 1 for a list of the second per-frame data set under r_smp (never: no render thread)
  trRefdef_t refdef;      // the scene of the view being drawn
  viewParms_t viewParms;  // the view being drawn
  orientationr_t orientation;  // model transform of the entity being batched
  backEndCounters_t pc;
  brboolean isHyperspace;
  trRefEntity_t *currentEntity;  // tr.worldEntity for world surfaces
  trRefLight_t *currentLight;    // null outside light passes
  brboolean skyRenderedThisView;
  float hdrAverageLuminance, hdrMaxLuminance, hdrTime, hdrKey;
  brboolean projection2D;
  vec4_t color2D;
  brboolean vertexes2D;  // not used
  trRefEntity_t entity2D;
} backEndState_t;

typedef struct shaderProgram_s shaderProgram_t;

// The mirror of the GL state the back end changes often (tr_backend_state.cpp):
// every change goes through a GL_* setter, which calls GL only on a difference.
typedef struct {
  int blendSrc, blendDst;
  float clearColorRed, clearColorGreen, clearColorBlue, clearColorAlpha;
  double clearDepth;
  int clearStencil;
  int colorMaskRed, colorMaskGreen, colorMaskBlue, colorMaskAlpha;
  int cullFace;
  int depthFunc;
  int depthMask;
  int drawBuffer;
  int frontFace;
  int polygonFace, polygonMode;
  int scissorX, scissorY, scissorWidth, scissorHeight;
  int viewportX, viewportY, viewportWidth, viewportHeight;
  float polygonOffsetFactor, polygonOffsetUnits;
  int currenttextures[MAX_TEXTURE_UNITS_GL3];  // the texture name bound on each unit
  int currenttmu;
  int stackIndex;  // 0 .. MAX_GLSTACK - 1
  matrix_t modelViewMatrix[MAX_GLSTACK];
  matrix_t projectionMatrix[MAX_GLSTACK];
  matrix_t modelViewProjectionMatrix[MAX_GLSTACK];  // derived, never loaded
  brboolean finishCalled;
  int faceCulling;  // cullType_t last applied; -1 forces the next GL_Cull
  uint32_t glStateBits;
  uint32_t vertexAttribsState;
  float vertexAttribsInterpolation;  // above 0: the second-frame attributes are in use
  uint32_t vertexAttribsNewFrame, vertexAttribsOldFrame;
  shaderProgram_t *currentProgram;
  FBO_t *currentFBO;
  VBO_t *currentVBO;
  IBO_t *currentIBO;
} glstate_t;

#define SHADER_MAX_VERTEXES 10000
#define SHADER_MAX_INDEXES (SHADER_MAX_VERTEXES * 6)
#define MAX_BONES 128

// What the stage being drawn uses: its colour and one texture matrix per bundle.
typedef struct {
  vec4_t color;
  brboolean texMatricesChanged[3];
  matrix_t texMatrices[3];
} stageVars_t;

#define MAX_MULTIDRAW_PRIMITIVES 1000

// The drawing batch; the vertex arrays must start 16-byte aligned. The last
// slot of xyz and of indexes is never written: Tess_End reads a non-zero
// value there as an overrun.
typedef struct {
  vec4_t xyz[SHADER_MAX_VERTEXES];
  vec4_t texCoords[SHADER_MAX_VERTEXES];
  vec4_t lightCoords[SHADER_MAX_VERTEXES];
  vec4_t tangents[SHADER_MAX_VERTEXES];
  vec4_t binormals[SHADER_MAX_VERTEXES];
  vec4_t normals[SHADER_MAX_VERTEXES];
  vec4_t colors[SHADER_MAX_VERTEXES];
  uint32_t indexes[SHADER_MAX_INDEXES];
  VBO_t *vbo;  // the streaming buffers the batch uploads into (R_InitVBOs)
  IBO_t *ibo;
  stageVars_t svars;
  shader_t *surfaceShader;  // after remapping; null for none
  shader_t *lightShader;    // the light's material in light passes
  brboolean skipTangentSpaces;
  brboolean skipVBO;
  int16_t lightmapNum;  // -1 for none
  int16_t fogNum;       // 0 for none
  uint32_t numIndexes;
  uint32_t numVertexes;
  int multiDrawPrimitives;  // index ranges of the bound buffers
  uint32_t *multiDrawIndexes[MAX_MULTIDRAW_PRIMITIVES];  // byte offsets into the bound index buffer
  int multiDrawCounts[MAX_MULTIDRAW_PRIMITIVES];
  brboolean vboVertexSkinning;
  matrix_t boneMatrices[MAX_BONES];
  void (*stageIteratorFunc)(void);
  void (*stageIteratorFunc2)(void);  // what the sky iterator hands on to
  int numSurfaceStages;
  shaderStage_t **surfaceStages;  // MAX_SHADER_STAGES entries, null after the last
} shaderCommands_t;

// ---- vertex and index buffers (tr_vbo.cpp): every stream 16 bytes per
// vertex; the bytes live in GL only
#define MAX_VBO_NAME 64

typedef enum { VBO_USAGE_STATIC, VBO_USAGE_DYNAMIC } vboUsage_t;

enum {
  ATTR_POSITION = 1 << 0,
  ATTR_TEXCOORD = 1 << 1,
  ATTR_LIGHTCOORD = 1 << 2,
  ATTR_TANGENT = 1 << 3,
  ATTR_BINORMAL = 1 << 4,
  ATTR_NORMAL = 1 << 5,
  ATTR_COLOR = 1 << 6,
  ATTR_BONE_INDEXES = 1 << 9,
  ATTR_BONE_WEIGHTS = 1 << 10,
  ATTR_POSITION2 = 1 << 11,
  ATTR_TANGENT2 = 1 << 12,
  ATTR_BINORMAL2 = 1 << 13,
  ATTR_NORMAL2 = 1 << 14,
  // the seven attributes the batch streams from its arrays
  ATTR_BITS = ATTR_POSITION | ATTR_TEXCOORD | ATTR_LIGHTCOORD | ATTR_TANGENT | ATTR_BINORMAL | ATTR_NORMAL | ATTR_COLOR,
};
#define ATTR_INDEX_MAX 13  // attribute indexes 0 (position) .. 12 (second normal)

struct VBO_s {
  char name[MAX_VBO_NAME];
  uint32_t vertexesVBO;
  uint32_t vertexesSize;
  uint32_t vertexesNum;
  uint32_t ofsXYZ, ofsTexCoords, ofsLightCoords, ofsTangents, ofsBinormals, ofsNormals, ofsColors;
  uint32_t ofsPaintColors, ofsLightDirections;  // no attribute of their own
  uint32_t ofsBoneIndexes, ofsBoneWeights;
  uint32_t sizeXYZ, sizeTangents, sizeBinormals, sizeNormals;
  uint32_t attribs;
};

struct IBO_s {
  char name[MAX_VBO_NAME];
  uint32_t indexesVBO;
  uint32_t indexesSize;
  uint32_t indexesNum;
};

struct FBO_s {
  char name[64];
  int index;  // in tr.fbos
  uint32_t frameBuffer;
  uint32_t colorBuffers[MAX_FBO_COLOR_BUFFERS];  // render buffer per colour point, 0 for none
  int colorFormat;
  uint32_t depthBuffer;
  int depthFormat;
  uint32_t stencilBuffer;
  int stencilFormat;
  uint32_t packedDepthStencilBuffer;
  int packedDepthStencilFormat;
  int width, height;
};

VBO_t *R_CreateVBO(const char *name, byte *data, int dataSize, vboUsage_t usage);
IBO_t *R_CreateIBO(const char *name, byte *indexes, int indexesSize, vboUsage_t usage);
// three indexes per triangle, indexesNum set; null for no triangles
IBO_t *R_CreateIBO2(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage);
void R_BindVBO(VBO_t *vbo);
void R_BindIBO(IBO_t *ibo);
void R_BindNullVBO(void);
void R_BindNullIBO(void);
void GL_VertexAttribsState(uint32_t stateBits);

extern trGlobals_t tr;
extern backEndState_t backEnd;
extern backEndData_t *backEndData[2];
extern glconfig_t glConfig;
extern glconfig2_t glConfig2;
extern glstate_t glState;
extern shaderCommands_t tess;
extern int shadowMapResolutions[5];
extern int sunShadowMapResolutions[5];

// scene counters (tr_scene.cpp)
extern int r_firstSceneDrawSurf, r_firstSceneInteraction;
extern int r_numEntities, r_firstSceneEntity;
extern int r_numLights, r_firstSceneLight;
extern int r_numPolys, r_firstScenePoly;
extern int r_numPolyVerts;
extern int r_numPolybuffers, r_firstScenePolybuffer;
extern int r_numDecalProjectors, r_firstSceneDecalProjector;
extern int r_numDecals, r_firstSceneDecal;
// pool capacities fixed when the frame records were allocated
extern int r_polyCapacity, r_polyVertCapacity;

// ---- tr_init.cpp
brboolean R_Init(void);
void R_Register(void);  // the settings and commands (also the image test bench)
void RE_Shutdown(brboolean destroyWindow);
void RE_EndRegistration(void);
void RE_PurgeCache(void);
void AssertCvarRange(cvar_t *cv, float minVal, float maxVal, brboolean shouldBeIntegral);
void GL_CheckErrors_(const char *fileName, int line);
#define GL_CheckErrors() GL_CheckErrors_(__FILE__, __LINE__)
const char *GL_ErrorName(GLenum err, char *buf, int size);
void GL_SetDefaultState(void);
bool R_DeferredShadingInEffect(void);  // deferred programs, frame buffers and pass order
bool R_HDRRenderingInEffect(void);     // float target, adaptation and tone-mapped copy
void GfxInfo_f(void);

// ---- tr_screenshot.cpp
void R_TakeScreenshot(const char *extension, ssFormat_t format);
void R_ScreenShot_f(void);
void R_ScreenShotJPEG_f(void);
void R_ScreenShotPNG_f(void);
const void *RB_TakeScreenshotCmd(const void *data);
const void *RB_TakeVideoFrameCmd(const void *data);

// ---- tr_cmds.cpp
void *R_GetCommandBuffer(int bytes);
void R_AddDrawViewCmd(void);
void R_IssueRenderCommands(brboolean runPerformanceCounters);
void R_SyncRenderThread(void);
void R_InitCommandBuffers(void);
void R_ShutdownCommandBuffers(void);
void R_ToggleSmpFrame(void);
void R_PerformanceCounters(void);
int R_CommandRecordSize(int commandId);
void RE_BeginFrame(stereoFrame_t stereoFrame);
void RE_EndFrame(int *frontEndMsec, int *backEndMsec);
void RE_SetColor(const float *rgba);
void RE_SetClipRegion(const float *region);
void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, brhandle_t hShader);
void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, brhandle_t hShader,
                   float angle);
void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           brhandle_t hShader, const float *gradientColor, int gradientType);
void RE_2DPolyies(polyVert_t *verts, int numverts, brhandle_t hShader);
void RE_RenderToTexture(int textureid, int x, int y, int w, int h);
void RE_Finish(void);
void RE_TakeVideoFrame(int width, int height, byte *captureBuffer, byte *encodeBuffer, brboolean motionJpeg);

// ---- tr_scene.cpp
void RE_ClearScene(void);
void RE_AddRefEntityToScene(const refEntity_t *ent);
void RE_AddPolyToSceneDorn(brhandle_t hShader, int numVerts, const polyVert_t *verts);
void RE_AddPolysToScene(brhandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys);
void RE_AddPolyToSceneBr3A(brhandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys);
void RE_AddPolyBufferToScene(polyBuffer_t *pPolyBuffer);
void RE_AddDynamicLightToSceneDorn(const vec3_t org, float radius, float intensity, float r, float g, float b,
                                   brhandle_t hShader, int flags);
void RE_AddDynamicLightToSceneBr3A(const vec3_t org, float radius, float r, float g, float b);
void RE_AddRefLightToScene(const refLight_t *l);
void RE_AddCoronaToScene(const vec3_t org, float r, float g, float b, float scale, int id, brboolean visible);
void RE_RenderScene(const refdef_t *fd);
void RE_SaveViewParms(void);
void RE_RestoreViewParms(void);
void R_AddPolygonSurfaces(void);
void R_AddPolygonBufferSurfaces(void);

// ---- sdl_glimp.cpp (the window and the GL context)
brboolean GLimp_Init(void);
void GLimp_Shutdown(void);
void GLimp_EndFrame(void);
void GLimp_SetGamma(const byte red[256], const byte green[256], const byte blue[256]);
void GLimp_LogComment(const char *comment);
int GLimp_ContextVersion(void);  // major x 100 + minor of the context in use, 0 without one
brboolean R_GetModeInfo(int *width, int *height, float *windowAspect, int mode);
void R_ModeList_f(void);
brboolean GLimp_SpawnRenderThread(void (*function)(void));
void *GLimp_RendererSleep(void);
void GLimp_FrontEndSleep(void);
void GLimp_WakeRenderer(void *data);
void GLimp_ShutdownRenderThread(void);
void GLimp_ReleaseGL(void);
void GLimp_AcquireGL(void);
// the pure rules of the window code, shared with its tests
glDriverType_t GLimp_DriverClass(const char *vendor, const char *renderer);
glHardwareType_t GLimp_HardwareClass(const char *renderer);
int GLimp_SkinningBones(int maxVertexUniforms);
void GLimp_BuildGammaRamp(const byte table[256], unsigned short ramp[256]);

// ---- images: the cache, the readers and writers, the built-ins
// (tr_image*.cpp). Every texture is an image_t in one cache; GL texture
// calls of these files go through rimgGL, so that the test bench can record
// them without a GL context.
#define MAX_IMAGE_NAME 1024        // image_t names: file names or whole image programs
#define IMAGE_FILE_HASH_SIZE 4096  // chains of the name hash
#define MAX_IMAGE_LEVELS 16        // DDS mip levels
#define MAX_RESAMPLE_WIDTH 2048    // ResampleTexture's column tables grow past this

typedef enum {
  IF_NONE = 0,
  IF_NOPICMIP = 1 << 0,
  IF_NOCOMPRESSION = 1 << 1,
  IF_ALPHA = 1 << 2,
  IF_NORMALMAP = 1 << 3,
  IF_RGBA16F = 1 << 4,
  IF_RGBA32F = 1 << 5,
  IF_LA16F = 1 << 6,
  IF_LA32F = 1 << 7,
  IF_ALPHA16F = 1 << 8,
  IF_ALPHA32F = 1 << 9,
  IF_DEPTH16 = 1 << 10,
  IF_DEPTH24 = 1 << 11,
  IF_DEPTH32 = 1 << 12,
  IF_PACKED_DEPTH24_STENCIL8 = 1 << 13,
  IF_LIGHTMAP = 1 << 14,
  IF_RGBA16 = 1 << 15,
  IF_RGBE = 1 << 16,
  IF_ALPHATEST = 1 << 17,
  IF_DISPLACEMAP = 1 << 18
} imageFlags_t;

// filterType_t and wrapType_t: tr_shader.h
struct image_s {
  char name[MAX_IMAGE_NAME];
  uint32_t type;
  uint32_t texnum;
  uint16_t width, height;
  uint16_t uploadWidth, uploadHeight;
  int32_t frameUsed;
  uint32_t internalFormat;
  uint32_t bits;
  filterType_t filterType;
  wrapType_t wrapType;
  struct image_s *next;
};

typedef void (*imageLoader_t)(const char *name, byte **pic, int *width, int *height, byte alphaByte);
typedef struct {
  const char *ext;
  imageLoader_t loader;
} imageExtToLoaderMap_t;
extern const imageExtToLoaderMap_t imageLoaders[4];

extern image_t *r_imageHashTable[IMAGE_FILE_HASH_SIZE];
extern byte s_gammatable[256], s_intensitytable[256];
extern int gl_filter_min, gl_filter_max;

// tr_image.cpp
long GenerateImageHashValue(const char *fname);
image_t *R_FindImageFile(const char *imageName, int bits, filterType_t filterType, wrapType_t wrapType,
                         const char *materialName);
void R_LoadImage(char **buffer, byte **pic, int *width, int *height, int *bits, const char *materialName);
image_t *R_AllocImage(const char *name, brboolean linkIntoHashTable);
image_t *R_CreateImage(const char *name, const byte *pic, int width, int height, int bits, filterType_t filterType,
                       wrapType_t wrapType);
void R_UploadImage(const byte **dataArray, int numData, image_t *image);
image_t *R_CreateGlyph(const char *name, const byte *pic, int width, int height);
void ResampleTexture(unsigned *in, int inwidth, int inheight, unsigned *out, int outwidth, int outheight,
                     brboolean normalMap);
void R_LightScaleTexture(unsigned *in, int inwidth, int inheight, brboolean onlyGamma);
void R_SetColorMappings(void);
void R_GammaCorrect(byte *buffer, int bufSize);
void GL_TextureMode(const char *string);
void R_ImageList_f(void);
int R_SumOfUsedImages(void);
int RE_GetTextureId(const char *name);
void R_ColorShiftLightingBytes(const byte in[4], byte out[4]);
void R_ProcessLightmap(byte *pic, int in_padding, int width, int height, byte *pic_out);
void R_ShutdownImages(void);
void R_InitFogTable(void);
float R_FogFactor(float s, float t);
void R_SubImageCpy(byte *dest, size_t destx, size_t desty, size_t destw, size_t desth, byte *src, size_t srcw,
                   size_t srch, size_t bytes, brboolean in);
void R_SetImageFilter(image_t *image, GLenum target);  // filter and wrap of the upload rules
// the pure rules of the upload, shared with the test bench
void R_UploadSize(const image_t *image, int *scaledWidth, int *scaledHeight);
GLenum R_UploadInternalFormat(const byte *data, int width, int height, int bits, GLenum *format);
void R_MipMap(byte *in, int width, int height);
void R_MipMap2(unsigned *in, int inWidth, int inHeight);
void R_MipNormalMap(byte *in, int width, int height);

// tr_image_builtin.cpp
void R_InitImages(void);
void R_CreateBuiltinImages(void);
void R_CreateShadowMapFBOImage(void);
image_t *R_CreateCubeImage(const char *name, const byte **pic, int width, int height, int bits,
                           filterType_t filterType, wrapType_t wrapType);
image_t *R_FindCubeImage(const char *imageName, int bits, filterType_t filterType, wrapType_t wrapType,
                         const char *materialName);
void R_Flip(byte *in, int width, int height);
void R_Flop(byte *in, int width, int height);
void R_Rotate(byte *in, int width, int height, int degrees);

// the readers and writers (tr_image_tga/jpg/png/dds/exr.cpp)
void LoadTGA(const char *name, byte **pic, int *width, int *height, byte alphaByte);
void LoadJPG(const char *name, byte **pic, int *width, int *height, byte alphaByte);
void LoadPNG(const char *name, byte **pic, int *width, int *height, byte alphaByte);
image_t *R_LoadDDSImage(const char *name, int bits, filterType_t filterType, wrapType_t wrapType);
image_t *R_LoadDDSImageData(void *pImageData, int size, const char *name, int bits, filterType_t filterType,
                            wrapType_t wrapType);
void R_UploadCompressedImage2D(image_t *img, GLenum target, int level, GLenum format, int width, int height,
                               int size, const void *data);
void R_DecodeS3TCBlock(byte out[4][4][4], int bx, int by, int format, int iw, int ih, const void *image_base);
void LoadRGBEToFloats(const char *name, float **pic, int *width, int *height, brboolean doGamma,
                      brboolean toneMap, brboolean compensate);
void LoadRGBEToHalfs(const char *name, unsigned short **halfImage, int *width, int *height);
void SaveJPG(const char *filename, int quality, int image_width, int image_height, byte *image_buffer);
int SaveJPGToBuffer(byte *buffer, size_t bufSize, int quality, int image_width, int image_height,
                    byte *image_buffer);
void SavePNG(const char *name, const byte *pic, int width, int height, int numBytes, brboolean flip);

// back-end texture binding the images use (tr_backend_state.cpp)
void GL_Bind(image_t *image);
void GL_Unbind(image_t *image);  // texture 0 on the image's target

// ---- the world loader (tr_bsp.cpp): the world being loaded, and the
// parts it calls that other files own
#include "brcommon/bspfile.h"
extern world_t s_worldData;
void R_LoadLightmaps(const lump_t *l, const char *bspName);
void R_LoadLightGrid(const lump_t *l);
void R_PrecacheInteractions(void);
// curved patches: see tr_curve.cpp's block below
// back-end buffers and batch shapes the loader builds with
VBO_t *R_CreateVBO2(const char *name, int numVertexes, srfVert_t *verts, unsigned int stateBits, vboUsage_t usage);
IBO_t *R_CreateIBO2(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage);
// quad stamps and small shapes appended to the open batch; entity geometry
void Tess_AddQuadStampExt(const vec3_t origin, const vec3_t left, const vec3_t up, const vec4_t color, float s1,
                          float t1, float s2, float t2);
void Tess_AddQuadStamp(const vec3_t origin, const vec3_t left, const vec3_t up, const vec4_t color);
void Tess_AddQuadStampExt2(vec4_t quadVerts[4], const vec4_t color, float s1, float t1, float s2, float t2,
                           brboolean calcNormals);
void Tess_AddQuadStamp2(vec4_t quadVerts[4], const vec4_t color);
void Tess_AddQuadStamp2WithNormals(vec4_t quadVerts[4], const vec4_t color);
void Tess_AddCube(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color);
void Tess_AddCubeWithNormals(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color);
void Tess_AddTetrahedron(vec4_t tetraVerts[4], const vec4_t color);

// ---- registration and material parsing services other files call
// world and models (tr_bsp.cpp, tr_model.cpp, tr_animation.cpp), material
// script parsing (tr_shader.cpp, tr_shader_stage.cpp)
brboolean RE_BeginRegistration(glconfig_t *glconfigOut, glconfig2_t *glconfig2Out);
brhandle_t RE_RegisterModel(const char *name);
void RE_LoadWorldMap(const char *name);
void RE_SetWorldVisData(const byte *vis);
int RE_LerpTagDorn(orientation_t *tag, const refEntity_t *refent, const char *tagName, int startIndex);
void R_ModelBounds(brhandle_t handle, vec3_t mins, vec3_t maxs);
brboolean R_GetEntityToken(char *buffer, int size);
brhandle_t RE_RegisterAnimation(const char *name);
int RE_CheckSkeleton(refSkeleton_t *skel, brhandle_t hModel, brhandle_t hAnim);
int RE_BuildSkeleton(refSkeleton_t *skel, brhandle_t hAnim, int startFrame, int endFrame, float frac,
                     brboolean clearOrigin);
int RE_BlendSkeleton(refSkeleton_t *skel, const refSkeleton_t *blend, float frac);
int RE_BoneIndex(brhandle_t hModel, const char *boneName);
int RE_AnimNumFrames(brhandle_t hAnim);
int RE_AnimFrameRate(brhandle_t hAnim);
void R_ModelInit(void);
model_t *R_AllocModel(void);  // null when the registry is full
// loaders, called by the registry with the file's bytes; false: not loaded
brboolean R_LoadMD3(model_t *mod, int lod, void *buffer, int bufferSize, const char *modName);
brboolean R_LoadMDC(model_t *mod, int lod, void *buffer, int bufferSize, const char *modName);
brboolean R_LoadMD5(model_t *mod, void *buffer, int bufferSize, const char *name);
brboolean R_LoadPSK(model_t *mod, void *buffer, int bufferSize, const char *name);
brboolean R_LoadMDM(model_t *mod, void *buffer, int bufferSize, const char *name);  // size: every offset is checked
// the "MDXW" files: version and layout checked, ofsEnd bytes kept as mdx
brboolean R_LoadMDX(model_t *mod, void *buffer, int bufferSize, const char *name);
// Prints the warning and answers false: how the loaders refuse a file.
brboolean R_ModelRefuse(const char *fmt, ...) BR_PRINTF(1, 2);
int R_MDM_GetBoneTag(orientation_t *outTag, mdmModel_t *mdm, int startTagIndex, const refEntity_t *refent,
                     const char *tagName);
void R_InitAnimations(void);
void R_Modellist_f(void);
void R_AnimationList_f(void);
void R_BuildCubeMaps(void);
void R_ClearFlares(void);
int R_WorldFogNum(const vec3_t bounds[2]);  // 0 without a world or a matching fog
int R_WorldStaticLights(trRefLight_t **lights);
brboolean R_WorldHasSkyNodes(void);
void R_WorldDeleteNodeQueries(void);
// images, materials, fonts
shader_t *R_GetShaderByHandle(brhandle_t hShader);
brhandle_t RE_RegisterSkin(const char *name);
brhandle_t RE_RegisterShader(const char *name);
brhandle_t RE_RegisterShaderNoMip(const char *name);
void RE_RegisterFont(const char *fontName, const char *fallbackName, int pointSize, fontInfo_t *font);
void RE_UnregisterFont(fontInfo_t *font);
void RE_RegisterFontVM(const char *fontName, const char *fallbackName, int pointSize, fontMetrics_t *metrics);
void RE_UnregisterFontVM(fontHandle_t handle);
void RE_Glyph(fontInfo_t *font, const char *str, glyphInfo_t *glyph);
void RE_GlyphChar(fontInfo_t *font, int ch, glyphInfo_t *glyph);
void RE_GlyphVM(fontHandle_t handle, const char *str, glyphInfo_t *glyph);
void RE_GlyphCharVM(fontHandle_t handle, int ch, glyphInfo_t *glyph);
brboolean RE_GetSkinModel(brhandle_t skinid, const char *type, char *name);
brhandle_t RE_GetShaderFromModel(brhandle_t modelid, int surfnum, int withlightmap);
void R_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset);
shader_t *R_FindShaderByName(const char *name);
brhandle_t RE_RegisterShaderLightAttenuation(const char *name);
brhandle_t RE_RegisterShaderFromImage(const char *name, image_t *image, brboolean mipRawImage);
brboolean RE_LoadDynamicShader(const char *shadername, const char *shadertext);
int RE_GetTextureId(const char *imagename);
void R_ShaderList_f(void);
void R_ShaderExp_f(void);
void R_SkinList_f(void);
void R_InitShaders(void);
void R_InitSkins(void);
skin_t *R_GetSkinByHandle(brhandle_t hSkin);
void R_InitFreeType(void);
void R_DoneFreeType(void);
// a scalable font's chunk of 256 code points, and one filled glyph page
void RE_RenderChunk(fontInfo_t *font, int chunk);
void RE_StoreImage(fontInfo_t *font, int chunk, int page, int from, int to, const unsigned char *bitmap, int yEnd);
// the font slots as they stand, for the test build's probes
typedef struct {
  fontInfo_t *fonts;
  unsigned *usage, *usageVM;
  const glyphInfo_t *nullGlyphs;
  int maxFonts;
  int (*fileCounts)(int i);  // users of font file cache entry i
  brboolean (*running)(void);  // the font library
} fontTables_t;
void R_FontTables(fontTables_t *out);
// GLSL programs
void GLSL_InitGPUShaders(void);
void GLSL_ShutdownGPUShaders(void);
// Rebuilds the programs when the deferred-shading choice no longer matches
// the lighting set that was built (a latched change applied at a map change).
void GLSL_FollowDeferredShading(void);
// back end
int RB_ExecuteRenderCommands(const void *data);  // the list's milliseconds
void RE_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty);
void RE_UploadCinematic(int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty);
// the GL state cache (tr_backend_state.cpp): each setter calls GL only
// when the request differs from the mirror in glState
void GL_BlendFunc(GLenum sfactor, GLenum dfactor);
void GL_ClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
void GL_ClearDepth(GLclampd depth);
void GL_ClearStencil(GLint s);
void GL_ColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
void GL_CullFace(GLenum mode);
void GL_DepthFunc(GLenum func);
void GL_DepthMask(GLboolean flag);
void GL_DrawBuffer(GLenum mode);
void GL_FrontFace(GLenum mode);
void GL_PolygonMode(GLenum face, GLenum mode);
void GL_PolygonOffset(float factor, float units);
void GL_Scissor(GLint x, GLint y, GLsizei width, GLsizei height);
void GL_Viewport(GLint x, GLint y, GLsizei width, GLsizei height);
void GL_State(uint32_t stateBits);
void GL_Cull(int cullType);
void GL_SelectTexture(int unit);
void GL_BindProgram(shaderProgram_t *program);
void GL_BindNullProgram(void);
void GL_VertexAttribPointers(uint32_t attribBits);
void GL_PushMatrix(void);
void GL_PopMatrix(void);
void GL_LoadModelViewMatrix(const matrix_t m);
void GL_LoadProjectionMatrix(const matrix_t m);
// marks every plain mirrored value unknown: the next setter call reaches GL
void GL_ForgetMirroredState(void);
// frame buffer objects (tr_fbo.cpp)
void R_InitFBOs(void);
void R_ShutdownFBOs(void);
FBO_t *R_CreateFBO(const char *name, int width, int height);
void R_CreateFBOColorBuffer(FBO_t *fbo, int format, int index);
void R_CreateFBODepthBuffer(FBO_t *fbo, int format);
void R_CreateFBOStencilBuffer(FBO_t *fbo, int format);
void R_CreateFBOPackedDepthStencilBuffer(FBO_t *fbo, int format);
void R_AttachFBOTexture1D(int texId, int index);
void R_AttachFBOTexture2D(int target, int texId, int index);
void R_AttachFBOTexture3D(int texId, int index, int zOffset);
void R_AttachFBOTextureDepth(int texId);
// Whether a shadow map was made as a depth texture (attached as depth, not colour).
bool R_ShadowMapIsDepth(const image_t *image);
void R_AttachFBOTexturePackedDepthStencil(int texId);
brboolean R_CheckFBO(const FBO_t *fbo);
void R_BindFBO(FBO_t *fbo);
void R_BindNullFBO(void);
void R_FBOList_f(void);
// vertex and index buffers (tr_vbo.cpp): declared with the records above
void R_InitVBOs(void);
void R_ShutdownVBOs(void);
void R_VBOList_f(void);
// the drawing batch: flush and restart, flush, make room (flushing when full)
void Tess_EndBegin(void);
void Tess_End(void);
void Tess_CheckOverflow(int verts, int indexes);
void Tess_UpdateVBOs(uint32_t attribBits);
void Tess_DrawElements(void);
// the stage iterators, the stage colour, animated images, stencil faces
void Tess_StageIteratorDebug(void);
void Tess_StageIteratorDepthFill(void);
void Tess_StageIteratorShadowFill(void);
void Tess_StageIteratorLighting(void);
void Tess_StageIteratorSky(void);
void RB_DrawSun(void);
// the sky's clipping and side grids (tr_sky.cpp): the visible s (0) and t (1)
// bounds of each box side, the cloud coordinates of each side's grid points
#define SKY_SIDES 6
#define SKY_GRID_POINTS 9  // -4 .. 4 quarter cells
extern float sky_mins[2][SKY_SIDES], sky_maxs[2][SKY_SIDES];
extern float s_cloudTexCoords[SKY_SIDES][SKY_GRID_POINTS][SKY_GRID_POINTS][2];
void Tess_ClipSkyPolygons(void);
void ClipSkyPolygon(int nump, const vec3_t *vecs, int stage);
void AddSkyPolygon(int nump, const vec3_t *vecs);
void MakeSkyVec(float s, float t, int axis, vec4_t outSt, vec4_t outXYZ);
void FillCloudySkySide(const int mins[2], const int maxs[2], brboolean addIndexes);
void Tess_ComputeColor(shaderStage_t *pStage);
void BindAnimatedImage(textureBundle_t *bundle);
void RB_SetStencil(GLenum side, stencil_t *stencil);
void R_ComputeFinalAttenuation(shaderStage_t *pStage, trRefLight_t *light);
// the stage renderers, by stage index into tess.surfaceStages
void Render_generic(int stage);
void Render_lightMapping(int stage, bool asColorMap, bool normalMapping);
void Render_vertexLighting_DBS_world(int stage);
void Render_vertexLighting_DBS_entity(int stage);
void Render_depthFill(int stage);
void Render_shadowFill(int stage);
void Render_geometricFill(int stage, bool cmap2black);
void Render_reflection_CB(int stage);
void Render_skybox(int stage);
void Render_screen(int stage);
void Render_portal(int stage);
void Render_heatHaze(int stage);
void Render_fog(void);
void Render_forwardLighting_DBS_omni(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage,
                                     shaderStage_t *attenuationZStage, trRefLight_t *light);
void Render_forwardLighting_DBS_proj(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage,
                                     shaderStage_t *attenuationZStage, trRefLight_t *light);
void Render_forwardLighting_DBS_directional(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage,
                                            shaderStage_t *attenuationZStage, trRefLight_t *light);
// vertex deforms on the processor; one bundle's texture matrix
void Tess_DeformGeometry(void);
void RB_CalcDeformVertexes(deformStage_t *ds);
void RB_CalcDeformNormals(deformStage_t *ds);
void RB_CalcBulgeVertexes(deformStage_t *ds);
void RB_CalcMoveVertexes(deformStage_t *ds);
void DeformText(const char *text);
// wave values over the function tables: as they are, and limited to 0..1
float RB_EvalWaveForm(const waveForm_t *wf);
float RB_EvalWaveFormClamped(const waveForm_t *wf);
void RB_CalcTexMatrix(const textureBundle_t *bundle, matrix_t matrix);
// views, lights, decals, fog, light grid
void R_RenderView(viewParms_t *parms);
void R_AddDrawSurf(surfaceType_t *surface, shader_t *shader, int lightmapNum, int fogNum);
void R_NoiseInit(void);
int R_LightForPoint(vec3_t point, vec3_t ambientLight, vec3_t directedLight, vec3_t lightDir);
int R_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                    vec3_t *pointBuffer, int maxFragments, markFragment_t *fragmentBuffer);
void RE_ProjectDecal(brhandle_t hShader, int numPoints, vec3_t *points, vec4_t projection, vec4_t color,
                     int lifeTime, int fadeTime);
void RE_ClearDecals(void);
void R_DebugPolygon(int color, int numPoints, float *points);
void R_DebugText(const vec3_t org, float r, float g, float b, const char *text, brboolean neverOcclude);
void RE_SetFog(int fogvar, int var1, int var2, float r, float g, float b, float density);
void RE_SetGlobalFog(brboolean restore, int duration, float r, float g, float b, float depthForOpaque);
brboolean R_inPVS(const vec3_t p1, const vec3_t p2);

// ---- materials: the text store, guides and expressions
// (tr_shader_text.cpp), the parser (tr_shader.cpp) and the stage keywords
// (tr_shader_stage.cpp)
extern shaderTable_t *shaderTableHashTable[SHADER_TABLE_HASH_SIZE];
extern shader_t *shaderHashTable[SHADER_HASH_SIZE];
extern shader_t shader;  // the parser's working material
extern shaderStage_t stages[MAX_SHADER_STAGES];
extern texModInfo_t texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];
extern dynamicshader_t *dshader;
// RE_SetFog as the global fog keywords reach it (a test bench records it)
extern void (*rshaderSetFog)(int fogvar, int var1, int var2, float r, float g, float b, float density);
// called with the parser's working material as parsed, before finishing changes it (test builds watch it)
extern void (*rshaderParsed)(void);
int generateHashValue(const char *fname, int size);
void ScanAndLoadShaderFiles(void);
void ScanAndLoadGuideFiles(void);
char *FindShaderInShaderText(const char *shaderName);
char *FindShaderInShaderTextLinear(const char *shaderName);  // the index's fallback
char *CreateShaderByGuide(const char *guideName, char *shaderText);
void ParseExpression(char **text, expression_t *exp);
const char *R_ExpressionOpName(int type);  // an opcode's word in the material texts; "?" outside the table
shader_t *R_FindShader(const char *name, shaderType_t type, brboolean mipRawImage);
brboolean ParseShader(char **text);
brboolean SurfaceParm(const char *token);
brboolean ParseVector(char **text, int count, float *v);
void ParseWaveForm(char **text, waveForm_t *wave);
genFunc_t NameToGenFunc(const char *funcname);
brboolean LoadMap(shaderStage_t *stage, char *buffer);
brboolean ParseStage(shaderStage_t *stage, char **text);
// material finishing, expressions and sky coordinates (tr_shader_finish.cpp,
// tr_shade_calc_exp.cpp, tr_sky.cpp)
shader_t *FinishShader(void);
float RB_EvalExpression(const expression_t *exp, float defaultValue);
void R_InitSkyTexCoords(float heightCloud);

// ---- views: frustum, projection, portals, culling, sorting (tr_main.cpp)
#define FRUSTUM_PLANES 5           // left, right, bottom, top, near: the far plane never culls
#define MAX_VIEW_INTERACTIONS MAX_INTERACTIONS
#define PORTAL_ENTITY_RANGE 64.0f  // a portal entity marks surfaces this close to its plane
#define PORTAL_MAX_TEST_VERTS 128  // bigger portal surfaces count as on screen untested
#define FACE_CULL_EPSILON 8.0f     // a face this far behind its plane is still drawn
#define NO_WORLD_ZFAR 2048.0f
#define MAX_PARALLEL_SHADOW_SPLITS 4
extern const matrix_t brenthToOpenGLMatrix;
extern surfaceType_t entitySurface;
void R_SetupProjection(brboolean infiniteFarClip);
void R_RotateForViewer(void);
void R_SetupFrustum(void);
void R_SetupSplitFrustums(void);
void R_SetupFrustum2(frustum_t frustum, const matrix_t mvp);
brboolean R_MirrorViewBySurface(drawSurf_t *drawSurf);
void R_PlaneForSurface(surfaceType_t *surfType, cplane_t *plane);
void R_MirrorPoint(const vec3_t in, const orientation_t *surface, const orientation_t *camera, vec3_t out);
void R_MirrorVector(const vec3_t in, const orientation_t *surface, const orientation_t *camera, vec3_t out);
int DrawSurfCompare(const void *a, const void *b);
void R_SortDrawSurfs(drawSurf_t *drawSurfs, int numDrawSurfs);
void R_AddEntitySurfaces(void);
void R_AddEntityInteractions(trRefLight_t *light);
void R_AddPolygonInteractions(trRefLight_t *light);
cullResult_t R_CullPointAndRadius(const vec3_t origin, float radius);
cullResult_t R_CullLocalPointAndRadius(const vec3_t origin, float radius);
cullResult_t R_CullLocalBox(vec3_t bounds[2]);
int R_FogPointAndRadius(const vec3_t pt, float radius);
int R_FogLocalPointAndRadius(const vec3_t pt, float radius);
int R_FogWorldBox(const vec3_t bounds[2]);
int R_SpriteFogNum(trRefEntity_t *ent);
void R_LocalPointToWorld(const vec3_t local, vec3_t world);
void R_LocalNormalToWorld(const vec3_t local, vec3_t world);
void R_SetupEntityWorldBounds(trRefEntity_t *ent);
void R_TransformModelToClip(const vec3_t src, const float *modelViewMatrix, const float *projectionMatrix, vec4_t eye,
                            vec4_t dst);
void R_TransformWorldToClip(const vec3_t src, const float *cameraViewMatrix, const float *projectionMatrix, vec4_t eye,
                            vec4_t dst);
void R_TransformClipToWindow(const vec4_t clip, const viewParms_t *view, vec4_t normalized, vec4_t window);
float R_ProjectRadius(float r, const vec3_t location);
void R_RotateEntityForViewParms(const trRefEntity_t *ent, const viewParms_t *viewParms, orientationr_t *orientation);
void R_RotateEntityForLight(const trRefEntity_t *ent, const trRefLight_t *light, orientationr_t *orientation);
void R_RotateLightForViewParms(const trRefLight_t *light, const viewParms_t *viewParms, orientationr_t *orientation);
void R_DebugAxis(const vec3_t origin, const matrix_t transformMatrix);
void R_DebugBoundingBox(const vec3_t origin, const vec3_t mins, const vec3_t maxs, const vec4_t color);

// ---- world visibility (tr_world.cpp)
bspNode_t *R_PointInLeaf(const vec3_t p);
void R_AddWorldSurfaces(void);
void R_AddBSPModelSurfaces(trRefEntity_t *ent);
void R_AddLeafSurfaces(bspNode_t *node, int decalBits);
void R_AddWorldInteractions(trRefLight_t *light);
void R_AddPrecachedWorldInteractions(trRefLight_t *light);
void R_ListInit(link_t *head);  // an empty list: both links at the head, no data
// first-in first-out queues of heap cells (the sentinel keeps the count);
// DeQueue answers null for an empty queue
void QueueInit(link_t *sentinel);
brboolean QueueEmpty(const link_t *sentinel);
link_t *QueueFront(const link_t *sentinel);  // the oldest cell
void EnQueue(link_t *sentinel, void *data);
void *DeQueue(link_t *sentinel);

// ---- occlusion culling with hardware queries (tr_occlusion.cpp)
// The GL side of the queries, one table so that the traversal's decisions
// can be checked against a fake: begin/end a samples-passed query of a
// node's slot, whether the slot's object is a query, whether its result is
// there, and the result.
typedef struct {
  void (*setup)(void);   // render target and state for drawing invisible boxes
  void (*finish)(void);  // back to the default target and state
  brboolean (*isQuery)(uint32_t object);
  void (*begin)(uint32_t object);
  void (*drawBox)(bspNode_t *node, const float *color);
  void (*end)(void);
  brboolean (*resultAvailable)(uint32_t object);
  int (*result)(uint32_t object);
} occlusionQueryLayer_t;
brboolean R_OcclusionCullingUsable(void);
void R_CoherentHierachicalCulling(void);
// null restores the GL layer
void R_SetOcclusionQueryLayer(const occlusionQueryLayer_t *layer);

// ---- what views and visibility call in models, materials, decals, lights,
// fog and the light grid (tr_model.cpp, tr_shader_finish.cpp, tr_decals.cpp,
// tr_light.cpp, tr_fog.cpp, tr_lightgrid.cpp, tr_mesh.cpp)
model_t *R_GetModelByHandle(brhandle_t index);
shader_t *R_GetShaderBySortedIndex(uint32_t sortedIndex);
void R_CullDecalProjectors(void);
brboolean R_TestDecalBoundingBox(decalProjector_t *dp, const vec3_t mins, const vec3_t maxs);
void R_ProjectDecalOntoSurface(decalProjector_t *dp, bspSurface_t *surf, bspModel_t *bmodel);
void R_AddDecalSurfaces(bspModel_t *bmodel);
void R_AddLightBoundsToVisBounds(void);
void R_AddLightInteractions(void);
brboolean R_AddLightInteraction(trRefLight_t *light, surfaceType_t *surface, shader_t *surfaceShader,
                                byte cubeSideBits, interactionType_t iaType);
cullResult_t R_CullLightWorldBounds(trRefLight_t *light, vec3_t worldBounds[2]);
byte R_CalcLightCubeSideBits(trRefLight_t *light, vec3_t worldBounds[2]);
void R_AddBrushModelInteractions(trRefEntity_t *ent, trRefLight_t *light);
void R_SetFrameFog(void);
void R_SetupEntityLighting(const trRefdef_t *refdef, trRefEntity_t *ent, vec3_t forcedOrigin);
int R_ComputeLOD(trRefEntity_t *ent);  // the detail level of tr.currentModel for the entity
cullResult_t R_CullModelFrames(trRefEntity_t *ent, const vec3_t origin, float radius, const vec3_t oldOrigin,
                               float oldRadius, brboolean sameFrame);
void R_AddMDVSurfaces(trRefEntity_t *ent);
void R_MDM_AddAnimSurfaces(trRefEntity_t *ent);
void R_AddMD5Surfaces(trRefEntity_t *ent);
void R_AddMDVInteractions(trRefEntity_t *ent, trRefLight_t *light);
void R_AddMDMInteractions(trRefEntity_t *ent, trRefLight_t *light);
void R_AddMD5Interactions(trRefEntity_t *ent, trRefLight_t *light);
brboolean ShaderRequiresCPUDeforms(const shader_t *shader);
void R_DrawNodeVolume(bspNode_t *node, const float *color);  // a node's box mesh inside a query
void R_DrawNodeMesh(const bspNode_t *node);  // the same mesh with the program and matrices as they are
// a static light's frustum mesh from its own buffers, positions only, with the
// program and matrices as they are; the batch counts stay set
void R_DrawLightFrustumMesh(const trRefLight_t *light);

// ---- tangent space and triangle helpers of the loaders (tr_tangent.cpp)
brboolean R_CalcTangentVectors(srfVert_t *dv[3]);
void R_CalcTangentSpace(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v0, const vec3_t v1,
                        const vec3_t v2, const vec2_t t0, const vec2_t t1, const vec2_t t2);
void R_CalcTangentSpaceFast(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v0, const vec3_t v1,
                            const vec3_t v2, const vec2_t t0, const vec2_t t1, const vec2_t t2);
void R_CalcTangentsForTriangle(vec3_t tangent, vec3_t binormal, const vec3_t v0, const vec3_t v1, const vec3_t v2,
                               const vec2_t t0, const vec2_t t1, const vec2_t t2);
void R_CalcTBN(vec3_t tangent, vec3_t bitangent, vec3_t normal, const vec3_t v1, const vec3_t v2, const vec3_t v3,
               const vec2_t w1, const vec2_t w2, const vec2_t w3);
void R_CalcTBN2(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v1, const vec3_t v2, const vec3_t v3,
                const vec2_t w1, const vec2_t w2, const vec2_t w3);
void R_CalcNormalForTriangle(vec3_t normal, const vec3_t v0, const vec3_t v1, const vec3_t v2);
void R_CalcSurfaceTrianglePlanes(int numTriangles, srfTriangle_t *triangles, srfVert_t *verts);
void R_CalcSurfaceTriangleNeighbors(int numTriangles, srfTriangle_t *triangles);
brboolean R_CompareVert(srfVert_t *v1, srfVert_t *v2, brboolean checkST);

// ---- curved patches (tr_curve.cpp): subdivision, crack stitching, shared
// level-of-detail errors. The passes walk s_worldData, the world being
// loaded (owned by the world loader). The world loader calls, in order:
// R_SubdividePatchToGrid per patch; once every surface is loaded,
// R_StitchAllPatches if r_stitchCurves; R_FixSharedVertexLodError always;
// R_MovePatchSurfacesToHunk if r_stitchCurves.
extern world_t s_worldData;
srfGridMesh_t *R_SubdividePatchToGrid(int width, int height, srfVert_t *points);  // odd sizes 3..63
srfGridMesh_t *R_CreateSurfaceGridMesh(int width, int height, srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE],
                                       float errorTable[2][MAX_PATCH_GRID_SIZE], int numTriangles,
                                       srfTriangle_t *triangles);
void R_FreeSurfaceGridMesh(srfGridMesh_t *grid);
srfGridMesh_t *R_GridInsertColumn(srfGridMesh_t *grid, int column, int row, vec3_t point, float loderror);
srfGridMesh_t *R_GridInsertRow(srfGridMesh_t *grid, int row, int column, vec3_t point, float loderror);
int R_MergedWidthPoints(srfGridMesh_t *grid, int offset);
int R_MergedHeightPoints(srfGridMesh_t *grid, int offset);
int R_StitchPatches(int grid1num, int grid2num);
int R_TryStitchingPatch(int grid1num);
void R_StitchAllPatches(void);
void R_FixSharedVertexLodError_r(int start, srfGridMesh_t *grid1);
void R_FixSharedVertexLodError(void);
void R_MovePatchSurfacesToHunk(void);

// ---- lights, decals, marks, fog, flares, noise, shadows, light grid
// (tr_light.cpp, tr_decals.cpp, tr_marks.cpp, tr_fog.cpp, tr_flares.cpp,
// tr_noise.cpp, tr_shadows.cpp, tr_lightgrid.cpp)
#define SURF_NOIMPACT 0x10  // material flags that keep decals and marks off a surface
#define SURF_NOMARKS 0x20
#define CONTENTS_FOG 0x40
#define MAX_WORLD_DECALS 1024  // decal slots of the world model
#define MAX_MODEL_DECALS 128   // decal slots of every other brush model
#define MAX_FLARES 128
#define CUBESIDES_ALL_FACES 63
#define RDF_NOFOGPASS_AMBIENT 0x40  // one flag, two effects: full ambient below entity 64, no per-surface fog pass

struct decal_s {
  bspSurface_t *parent;
  shader_t *shader;  // null: a free slot
  float fadeStartTime, fadeEndTime;
  int16_t fogIndex;
  int numVerts;
  polyVert_t verts[MAX_DECAL_VERTS];
};

void R_SetupLightOrigin(trRefLight_t *light);
void R_SetupLightView(trRefLight_t *light);
void R_SetupLightProjection(trRefLight_t *light);
void R_SetupLightLocalBounds(trRefLight_t *light);
void R_SetupLightWorldBounds(trRefLight_t *light);
void R_SetupLightFrustum(trRefLight_t *light);
void R_SetupLightScissor(trRefLight_t *light);
// Whether the light's world bounds straddle the view's near plane.
brboolean R_LightClipsNearPlane(const trRefLight_t *light, const viewParms_t *vp);
void R_SetupLightDepthBounds(trRefLight_t *light);
void R_SetupLightLOD(trRefLight_t *light);
void R_SetupLightShader(trRefLight_t *light);
void R_SortInteractions(trRefLight_t *light);
int InteractionCompare(const void *a, const void *b);
cullResult_t R_CullLightTriangle(trRefLight_t *light, vec3_t verts[3]);
cullResult_t R_CullLightPoint(trRefLight_t *light, const vec3_t p);
brboolean R_LightTakesPart(const trRefLight_t *light);
brboolean R_StaticLightVisible(trRefLight_t *light);

brboolean R_TestDecalBoundingSphere(decalProjector_t *dp, const vec3_t center, float radius2);
void R_AddDecalSurface(decal_t *decal);
void R_TransformDecalProjector(const decalProjector_t *in, const vec3_t axis[3], const vec3_t origin,
                               decalProjector_t *out);
int R_ModelDecalSlots(const bspModel_t *bmodel);

void RB_AddFlare(void *surface, int fogNum, const vec3_t point, const vec3_t color, const vec3_t normal);
void RB_AddLightFlares(void);
void RB_RenderFlares(void);
int R_NumActiveFlares(void);

float R_NoiseGet4f(float x, float y, float z, float t);
float R_NoiseTableValue(int i);
int R_NoisePermValue(int i);

void RB_ProjectionShadowDeform(void);

void R_SetupEntityLightingGrid(trRefEntity_t *ent, const vec3_t forcedOrigin);

// ---- world lighting: lightmaps and the light grid (tr_lightmaps.cpp),
// cube-map probes (tr_cubemaps.cpp), precached static light interactions
// (tr_interactions.cpp). The world loader calls, in order:
// R_ParseLightGridSize for the worldspawn key "gridsize"; R_LoadLightmaps
// right after the materials; R_LoadLightGrid after visibility;
// R_PrecacheInteractions after the sub-model meshes.
#include "brcommon/bspfile.h"
#define MAX_LIGHTMAPS 256
#define LIGHTMAP_SIZE 128                                   // pixels per side of a lump lightmap
#define LIGHTMAP_LUMP_BYTES (LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3)  // one lump lightmap
#define LIGHT_GRID_POINT_BYTES 8
#define LIGHT_GRID_MAX_BOUND 65536  // cells per axis
#define MAX_LIGHTMAP_FOLDER 64      // the external lightmap folder, terminator included
#define VERTEXHASH_SIZE 7919
#define CUBEMAP_PROBE_SIZE 32
#define MAX_CUBEMAP_PROBES 4000      // first size of the probe list
#define CUBEMAP_PROBE_SPACING 256.0f  // leaves closer than this to a probe share it

typedef struct {
  vec3_t origin;
  image_t *cubemap;
} cubemapProbe_t;

typedef struct vertexHash_s {
  vec3_t xyz;
  void *data;
  struct vertexHash_s *next;
} vertexHash_t;

// the bytes of a lump of the map being loaded, its directory entry already
// checked against the file (the world loader's)
const byte *R_WorldLumpData(const lump_t *l);
void R_LoadLightmaps(const lump_t *l, const char *bspName);
void R_LoadLightGrid(const lump_t *l);
void R_PrecacheInteractions(void);
// the same from bytes (tests and fuzz targets)
void R_LoadLightmapBytes(const byte *data, int length, const char *bspName);
void R_LoadLightGridBytes(const byte *data, int length);
// "gridsize": three sizes above 0 are taken; anything else keeps size and warns
brboolean R_ParseLightGridSize(const char *value, vec3_t size);
int LightmapNameCompare(const void *a, const void *b);
void LoadRGBEToBytes(const char *name, byte **ldrImage, int *width, int *height);
vertexHash_t **NewVertexHashTable(void);
vertexHash_t *AddVertexToHashTable(vertexHash_t **hashTable, const vec3_t xyz, void *data);
vertexHash_t *FindVertexInHashTable(vertexHash_t **hashTable, const vec3_t xyz, float distance);
void FreeVertexHashTable(vertexHash_t **hashTable);
void R_FreeCubeProbes(void);  // the probe list, position table and face buffers
unsigned int VertexCoordGenerateHash(const vec3_t xyz);
void R_FindTwoNearestCubeMaps(const vec3_t position, cubemapProbe_t **cubeProbeNearest,
                              cubemapProbe_t **cubeProbeSecondNearest);
void GL_BindNearestCubeMap(const vec3_t xyz);
int UpdateLightTriangles(const srfVert_t *verts, int numTriangles, srfTriangle_t *triangles, shader_t *surfaceShader,
                         trRefLight_t *light);
int InteractionCacheCompare(const void *a, const void *b);
IBO_t *R_CreateIBO2(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage);
// the probes' face renderer (a frame read back into tr.refdef.pixelTarget)
extern void (*rcubeRenderFace)(const refdef_t *fd);

// ---- the back end's command handlers and view passes (tr_backend.cpp),
// and what they call in the batch, the tessellators and the later passes
#define RDF_HYPERSPACE 0x4   // the view clears to a grey and draws nothing
#define RDF_SKYBOXDRAW 0x10  // read only by the clear rule of sky-box portal worlds
typedef enum { DRAWSURFACES_WORLD_ONLY, DRAWSURFACES_ENTITIES_ONLY, DRAWSURFACES_ALL } renderDrawSurfaces_e;
extern brboolean renderThreadActive;  // the front end's: a render thread is executing a list
void RB_RenderThread(void);
const void *RB_DrawView(const void *data);
const void *RB_DrawBuffer(const void *data);
const void *RB_SwapBuffers(const void *data);
const void *RB_Finish(const void *data);
const void *RB_RenderToTexture(const void *data);
void RB_RenderDrawSurfaces(bool opaque, bool depthFill, renderDrawSurfaces_e drawSurfFilter);
void RB_ShowImages(void);
const void *RB_SetColor(const void *data);
const void *RB_StretchPic(const void *data);
const void *RB_Draw2dPolys(const void *data);
const void *RB_RotatedPic(const void *data);
const void *RB_StretchPicGradient(const void *data);
void RB_SetGL2D(void);
void Tess_Begin(void (*stageIteratorFunc)(void), void (*stageIteratorFunc2)(void), shader_t *surfaceShader,
                shader_t *lightShader, brboolean skipTangentSpaces, brboolean skipVBO, int lightmapNum, int fogNum);
void Tess_StageIteratorGeneric(void);
void Tess_StageIteratorGBuffer(void);
void Tess_InstantQuad(vec4_t quadVerts[4]);
extern void (*rb_surfaceTable[SF_NUM_SURFACE_TYPES])(void *surface);
// the tessellators of the table (tr_surface.cpp; entity geometry comes with the quad stamps)
void Tess_SurfaceFace(srfSurfaceFace_t *srf);
void Tess_SurfaceGrid(srfGridMesh_t *srf);
void Tess_SurfaceTriangles(srfTriangles_t *srf);
void Tess_SurfacePolychain(srfPoly_t *p);
void Tess_SurfaceDecal(srfDecal_t *srf);
void Tess_SurfacePolybuffer(srfPolyBuffer_t *surf);
void Tess_SurfaceMDV(mdvSurface_t *srf);
void Tess_SurfaceMD5(md5Surface_t *srf);
void Tess_SurfaceVBOMesh(srfVBOMesh_t *srf);
void Tess_SurfaceVBOMD5Mesh(srfVBOMD5Mesh_t *srf);
void Tess_SurfaceVBOMDVMesh(srfVBOMDVMesh_t *srf);
void Tess_SurfaceFlare(srfFlare_t *surf);
void Tess_SurfaceEntity(surfaceType_t *surface);
void Tess_SurfaceSkip(void *surface);
void Tess_SurfaceBad(void *surface);
void RB_RenderInteractions(void);
void RB_RenderInteractionsShadowMapped(void);
void RB_RenderInteractionsDeferred(void);
void RB_RenderInteractionsDeferredShadowMapped(void);
void RB_RenderLightOcclusionQueries(void);
void RB_RenderEntityOcclusionQueries(void);
void RB_RenderGlobalFog(void);
void RB_RenderBloom(void);
void RB_RenderDeferredHDRResultToFrameBuffer(void);
void RB_RenderDeferredShadingResultToFrameBuffer(void);
void RB_CalculateAdaptation(void);
void RB_RenderDebugUtils(void);
void RB_CameraPostFX(void);
// a pass's time with r_speeds 10 (glFinish on both ends), else nothing
int RB_TimerStart(void);
void RB_TimerStop(int start, int *counter);

// ---- shadow passes: the set-ups the forward and the deferred shadow-mapped
// walks share. Each binds the light's target, clears it and loads the
// pass's projection; the caller draws the casters.
// first interaction of a light's shadow pass (face, map or split): the
// casters' state, the target and the pass's matrices; false when the light
// gets no map
bool RB_SetupShadowPass(trRefLight_t *light, interaction_t *iaFirst, int iaFirstIndex, int cubeSide, int split);
// whether this renderer start made the shadow-map targets (frame buffers and
// images of both kinds); a walk without them draws its plain version
bool R_ShadowTargetsMade(void);
// cube face 0..5 of an omni light: light->viewMatrix and projectionMatrix
// become the face's
void RB_SetupOmniShadowFace(trRefLight_t *light, int cubeSide);
// the projected light's single map, with its own view and projection
void RB_SetupProjShadowMap(trRefLight_t *light);
// split 0..r_parallelShadowSplits of a sun; iaFirst is the light's first
// interaction and iaFirstIndex its array index (the caster and receiver
// boxes are taken from there); the map is attached as depth when it was
// made a depth texture, else as colour
void RB_SetupSunShadowSplit(trRefLight_t *light, interaction_t *iaFirst, int iaFirstIndex, int split);
// at the end of split's pass: shadowMatrices[split] and shadowMatricesBiased[split]
void RB_StoreSunShadowMatrices(trRefLight_t *light, int split);
// the r_showShadowMaps overlay of a sun's maps and split frustums
void RB_ShowSunShadowMaps(trRefLight_t *light);
int MergeInteractionBounds(const matrix_t lightViewProjectionMatrix, interaction_t *ia, int iaCount,
                           vec3_t bounds[2], bool shadowCasters);
