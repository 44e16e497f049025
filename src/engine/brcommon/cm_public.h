// cm_public.h: the collision model's interface: loading one BSP map's
// collision data, handles of its models, point and box leafs, contents, PVS
// rows, area connectivity, and traces of points, boxes, capsules and
// bi-spheres. Everything runs on the main thread; the map is outside data
// and is validated where it is loaded.
#pragma once

#include "br_shared.h"

#define MAX_SUBMODELS 512         // inline models of one map
#define CAPSULE_CLIP_HANDLE 510   // the temporary capsule of CM_TempBoxModel
#define BOX_CLIP_HANDLE 511       // the temporary box of CM_TempBoxModel
#define MAX_MAP_AREAS 256         // areas of one map: the snapshot's area mask holds 32 bytes
#define MAX_MAP_AREA_BYTES (MAX_MAP_AREAS / 8)

#define CONTENTS_SOLID 0x1        // the only contents bits the engine itself reads
#define CONTENTS_BODY 0x2000000

typedef enum { TT_NONE, TT_AABB, TT_CAPSULE, TT_BISPHERE } traceType_t;

// The result of every trace, copied to game modules unchanged.
typedef struct {
  brboolean allsolid;    // the whole move (or the position) lies in solid
  brboolean startsolid;  // the start lies in solid
  float fraction;        // part of the move completed; 1 when nothing was hit
  vec3_t endpos;         // where the move stops, in the caller's frame
  cplane_t plane;        // the plane hit: valid when fraction < 1 and not allsolid
  int surfaceFlags;
  int contents;
  int entityNum;         // filled by the server's entity traces
  float lateralFraction; // bi-spheres: squared distance over squared radius of the nearest miss
} trace_t;

extern int c_traces, c_brush_traces, c_patch_traces, c_trisoup_traces, c_pointcontents;

// ---- the map and its models
void CM_LoadMap(const char *name, brboolean clientload, int *checksum);
void CM_ClearMap(void);
clipHandle_t CM_InlineModel(int index);
clipHandle_t CM_TempBoxModel(const vec3_t mins, const vec3_t maxs, int capsule);
void CM_ModelBounds(clipHandle_t model, vec3_t mins, vec3_t maxs);
int CM_NumClusters(void);
int CM_NumInlineModels(void);
char *CM_EntityString(void);
int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);
// The block checksums of one lump and of the eleven collision lumps of a
// file held in memory; the load's own checksum covers the whole file.
unsigned CM_LumpChecksum(const byte *file, int fileLength, int lump);
unsigned CM_Checksum(const byte *file, int fileLength);

// ---- spatial queries
int CM_PointLeafnum(const vec3_t p);
int CM_BoxLeafnums(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *lastLeaf);
int CM_PointContents(const vec3_t p, clipHandle_t model);
int CM_TransformedPointContents(const vec3_t p, clipHandle_t model, const vec3_t origin, const vec3_t angles);
byte *CM_ClusterPVS(int cluster);
brboolean CM_AreasConnected(int area1, int area2);
// Sets one bit per area connected to `area` into buffer (which the caller
// clears) and answers the bytes the set spans, never more than bufferSize.
int CM_WriteAreaBits(byte *buffer, int bufferSize, int area);
void CM_AdjustAreaPortalState(int area1, int area2, brboolean open);

// ---- traces
void CM_BoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 clipHandle_t model, int brushmask, traceType_t type);
void CM_TransformedBoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                            const vec3_t maxs, clipHandle_t model, int brushmask, const vec3_t origin,
                            const vec3_t angles, traceType_t type);
void CM_BiSphereTrace(trace_t *results, const vec3_t start, const vec3_t end, float startRad, float endRad,
                      clipHandle_t model, int mask);
void CM_TransformedBiSphereTrace(trace_t *results, const vec3_t start, const vec3_t end, float startRad,
                                 float endRad, clipHandle_t model, int mask, const vec3_t origin);
void CM_DrawDebugSurface(void (*drawPoly)(int color, int numPoints, float *points));
