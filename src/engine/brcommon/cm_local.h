// cm_local.h: the collision model's own records: the one loaded clip map
// `cm`, its brushes, nodes, leafs, models and areas, the trace work record,
// and the internal steps that the loader, the queries and the traces share.
// Only cm_*.cpp include this. Main thread only.
#pragma once

#include "brcommon.h"
#include "bspfile.h"
#include "cm_patch.h"
#include "cm_polylib.h"

// ---- constants and limits
#define SURFACE_CLIP_EPSILON 0.125f  // traces stop this far in front; bounds tests allow this slack
#define CM_SLOPED_EXTENT 2048.0f     // the extent used against sloped node planes
#define CM_POSITION_LEAFS 1024       // leaf list of one position test
#define CM_BOX_PLANES 12
#define CM_BOX_SIDES 6
#define CM_MAX_TREE_DEPTH 4096       // deeper trees are refused: every walk recurses
#define MAX_PATCH_VERTS 4096
#define MAX_PATCH_SIZE 129
#define SHADER_MAX_VERTEXES 10000
#define SHADER_MAX_INDEXES 60000
#define RADIUS_EPSILON 1.0f          // slack of sphere and cylinder hits

// ---- the clip map's records
typedef struct {
  cplane_t *plane;
  int planeNum;
  int surfaceFlags;
  int shaderNum;
  winding_t *winding;  // only while the brush edges are built
} cbrushside_t;

typedef struct cbrushedge_s {
  vec3_t p0, p1;
} cbrushedge_t;

typedef struct {
  int shaderNum;
  int contents;
  vec3_t bounds[2];
  int numsides;
  cbrushside_t *sides;
  int checkcount;
  brboolean collided;  // a trace crossed one of its planes (read by the lateral test)
  cbrushedge_t *edges;
  int numEdges;
} cbrush_t;

typedef struct {
  cplane_t *plane;
  int planeNum;  // not read
  int children[2];
  winding_t *winding;  // not read
} cNode_t;

typedef struct {
  int cluster;
  int area;
  int firstLeafBrush, numLeafBrushes;
  int firstLeafSurface, numLeafSurfaces;
} cLeaf_t;

typedef struct cmodel_s {
  vec3_t mins, maxs;
  cLeaf_t leaf;
} cmodel_t;

typedef struct {
  int floodnum;
  int floodvalid;
} cArea_t;

typedef struct {
  int checkcount;
  int surfaceFlags;
  int contents;
  cSurfaceCollide_t *sc;
  int type;  // MST_PATCH or MST_TRIANGLE_SOUP
} cSurface_t;

typedef struct {
  char name[MAX_BRPATH];
  int numShaders;
  dshader_t *shaders;
  int numBrushSides;
  cbrushside_t *brushsides;
  int numPlanes;
  cplane_t *planes;
  int numNodes;
  cNode_t *nodes;
  int numLeafs;
  cLeaf_t *leafs;
  int numLeafBrushes;
  int *leafbrushes;
  int numLeafSurfaces;
  int *leafsurfaces;
  int numSubModels;
  cmodel_t *cmodels;
  int numBrushes;
  cbrush_t *brushes;
  int numClusters;
  int clusterBytes;
  byte *visibility;
  brboolean vised;
  int numEntityChars;
  char *entityString;
  int numAreas;
  cArea_t *areas;
  int *areaPortals;
  int numSurfaces;
  cSurface_t **surfaces;
  int floodvalid;
  int checkcount;
  brboolean perPolyCollision;
} clipMap_t;

// ---- the trace work record
typedef struct {
  float radius;
  float halfheight;
  vec3_t offset;  // upper sphere centre from the capsule centre
} sphere_t;

typedef struct {
  float startRadius;
  float endRadius;
} biSphere_t;

typedef struct {
  traceType_t type;
  vec3_t start, end;
  vec3_t size[2];
  vec3_t offsets[8];
  float maxOffset;
  vec3_t extents;
  vec3_t bounds[2];
  vec3_t modelOrigin;
  int contents;
  brboolean isPoint;
  trace_t trace;
  sphere_t sphere;
  biSphere_t biSphere;
  brboolean testLateralCollision;
} traceWork_t;

typedef struct leafList_s {
  int count;
  int maxcount;
  brboolean overflowed;
  int *list;
  vec3_t bounds[2];
  int lastLeaf;
  void (*storeLeafs)(struct leafList_s *ll, int nodenum);
} leafList_t;

extern clipMap_t cm;
extern cvar_t *cm_noAreas, *cm_noCurves, *cm_forceTriangles;

// ---- shared steps
cmodel_t *CM_ClipHandleToModel(clipHandle_t handle);
void CM_InitBoxHull(void);
void CM_FloodAreaConnections(void);
int CM_PointLeafnum_r(const vec3_t p, int num);
void CM_BoxLeafnums_r(leafList_t *ll, int nodenum);
void CM_StoreLeafs(leafList_t *ll, int nodenum);
void CM_StoreBrushes(leafList_t *ll, int nodenum);
int CM_BoxBrushes(const vec3_t mins, const vec3_t maxs, cbrush_t **list, int listsize);
brboolean CM_BoundsIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t mins2, const vec3_t maxs2);
brboolean CM_BoundsIntersectPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point);
// Loads a map already held in memory (what CM_LoadMap does after reading
// the file); `name` only names it in messages.
void CM_LoadMapFromBuffer(const char *name, const byte *buf, int length, brboolean clientload, int *checksum);

// traces (cm_trace.cpp) and the capsule model (cm_capsule.cpp)
void CM_TestInLeaf(traceWork_t *tw, cLeaf_t *leaf);
void CM_TraceThroughLeaf(traceWork_t *tw, cLeaf_t *leaf);
void CM_TestCapsuleInCapsule(traceWork_t *tw, clipHandle_t model);
void CM_TestBoundingBoxInCapsule(traceWork_t *tw, clipHandle_t model);
void CM_TraceCapsuleThroughCapsule(traceWork_t *tw, clipHandle_t model);
void CM_TraceBoundingBoxThroughCapsule(traceWork_t *tw, clipHandle_t model);
float SquareRootFloat(float number);
