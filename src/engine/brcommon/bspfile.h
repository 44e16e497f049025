// bspfile.h: the BSP map file as it lies on disk (versions 46 and 47): the
// header, the lump directory and the records of every lump the collision
// model and the renderer's world loader read. Shared by both loaders and
// the map generator in tools/. Declarations only. All fields are little-endian; a
// file is outside data, so every reader checks sizes before it trusts them.
#pragma once

#include <stdint.h>

#define BSP_VERSION 47       // the current version
#define BSP_VERSION_OLD 46   // read the same way
#define HEADER_LUMPS 17
#define BSP_HEADER_SIZE 144  // ident, version, 17 lump entries

enum {
  LUMP_ENTITIES = 0,
  LUMP_SHADERS = 1,
  LUMP_PLANES = 2,
  LUMP_NODES = 3,
  LUMP_LEAFS = 4,
  LUMP_LEAFSURFACES = 5,
  LUMP_LEAFBRUSHES = 6,
  LUMP_MODELS = 7,
  LUMP_BRUSHES = 8,
  LUMP_BRUSHSIDES = 9,
  LUMP_DRAWVERTS = 10,
  LUMP_DRAWINDEXES = 11,
  LUMP_FOGS = 12,
  LUMP_SURFACES = 13,
  LUMP_LIGHTMAPS = 14,
  LUMP_LIGHTGRID = 15,
  LUMP_VISIBILITY = 16
};

typedef enum { MST_BAD, MST_PLANAR, MST_PATCH, MST_TRIANGLE_SOUP, MST_FLARE, MST_FOLIAGE } mapSurfaceType_t;

typedef struct {
  int32_t fileofs, filelen;
} lump_t;

typedef struct {
  int32_t ident;
  int32_t version;
  lump_t lumps[HEADER_LUMPS];
} dheader_t;

typedef struct {
  char shader[64];
  int32_t surfaceFlags;
  int32_t contentFlags;
} dshader_t;

typedef struct {
  float normal[3];
  float dist;
} dplane_t;

typedef struct {
  int32_t planeNum;
  int32_t children[2];  // negative: leaf -1 - child
  int32_t mins[3], maxs[3];
} dnode_t;

typedef struct {
  int32_t cluster;  // -1: no cluster
  int32_t area;     // -1: outside the map
  int32_t mins[3], maxs[3];
  int32_t firstLeafSurface, numLeafSurfaces;
  int32_t firstLeafBrush, numLeafBrushes;
} dleaf_t;

typedef struct {
  float mins[3], maxs[3];
  int32_t firstSurface, numSurfaces;
  int32_t firstBrush, numBrushes;
} dmodel_t;

typedef struct {
  int32_t firstSide, numSides;
  int32_t shaderNum;
} dbrush_t;

typedef struct {
  int32_t planeNum;
  int32_t shaderNum;
} dbrushside_t;

typedef struct {
  float xyz[3];
  float st[2];
  float lightmap[2];
  float normal[3];
  uint8_t color[4];
} drawVert_t;

typedef struct {
  int32_t shaderNum;
  int32_t fogNum;
  int32_t surfaceType;
  int32_t firstVert, numVerts;
  int32_t firstIndex, numIndexes;
  int32_t lightmapNum;
  int32_t lightmapX, lightmapY;
  int32_t lightmapWidth, lightmapHeight;
  float lightmapOrigin[3];
  float lightmapVecs[3][3];
  int32_t patchWidth, patchHeight;
} dsurface_t;

// fog volumes (the renderer's)
typedef struct {
  char shader[64];
  int32_t brushNum;     // -1: a global fog
  int32_t visibleSide;  // the gradient side, counted from the brush's first; -1 none
} dfog_t;

static_assert(sizeof(dheader_t) == BSP_HEADER_SIZE, "BSP header layout");
static_assert(sizeof(dshader_t) == 72 && sizeof(dplane_t) == 16 && sizeof(dnode_t) == 36, "BSP record layout");
static_assert(sizeof(dleaf_t) == 48 && sizeof(dmodel_t) == 40 && sizeof(dbrush_t) == 12, "BSP record layout");
static_assert(sizeof(dbrushside_t) == 8 && sizeof(drawVert_t) == 44 && sizeof(dsurface_t) == 104, "BSP record layout");
static_assert(sizeof(dfog_t) == 72, "BSP record layout");
