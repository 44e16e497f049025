// bspwriter.h: builds BSP map files (versions 46 and 47) from a small
// description: materials, axial brushes with optional sloped sides, an axial
// BSP tree, leafs with clusters and areas, inline models, entities,
// visibility rows, patches and soups. Each corruption switch writes one kind
// of malformed file, so every loader check can be shown to hold.
// Header-only: the bspgen tool, the unit tests, the fuzz target and the
// benchmark all build maps with it. Owns no global state.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bspfile.h"

namespace bspgen {

typedef std::array<float, 3> Vec3;

struct Material {
  std::string name = "test/solid";
  int surfaceFlags = 0;
  int contentFlags = 1;
};

struct Brush {
  Vec3 mins{}, maxs{};
  int material = 0;
  int model = 0;                              // 0 the world, k the inline model "*k"
  std::vector<std::array<float, 4>> slopes;   // extra sides: normal x y z, dist
};

typedef std::array<float, 2> Vec2;
typedef std::array<uint8_t, 4> Rgba;

struct Surface {
  int type = MST_PATCH;
  int material = 0;
  int model = 0;
  int width = 3, height = 3;  // patches
  std::vector<Vec3> verts;    // patches: row by row
  std::vector<int> indexes;   // soups and planar surfaces
  // what only the renderer reads; per-vertex lists may be left empty
  int fogNum = -1, lightmapNum = -1;
  Vec3 lightmapOrigin{};                // flares: the origin
  std::array<Vec3, 3> lightmapVecs{};   // [2] the plane normal (flares too); patches: [0], [1] the LOD box
  bool lodBoxFromPoints = true;         // patches: [0], [1] from the control points' bounds
  std::vector<Vec2> st, lightmap;
  std::vector<Rgba> colors;             // default opaque white
  std::vector<Vec3> normals;            // default +z
};

// A fog volume of the renderer: the brush (an index into Map::brushes, -1
// for a global fog) and the side, counted from its first, whose plane is
// the fog's surface.
struct Fog {
  std::string name = "test/fog";
  int brush = -1;
  int visibleSide = -1;
};

struct Split {
  int axis;  // 0 x, 1 y, 2 z: the node plane's normal is +axis
  float dist;
};

struct Region {
  Vec3 mins{}, maxs{};
  int cluster = 0, area = 0;  // -1, -1 marks a region outside the map
};

// One kind of malformed file per loader check.
enum Corruption {
  C_NONE,
  C_SHORT_FILE,        // shorter than the header
  C_LEAF_LUMP_47,      // a leaf lump of 47 bytes
  C_EMPTY_MODELS,
  C_MODELS_513,
  C_NO_SHADERS,
  C_NO_LEAFS,
  C_NO_PLANES,
  C_NO_NODES,
  C_BAD_SIDE_SHADER,
  C_BAD_BRUSH_SHADER,
  C_SURFACE_LUMP_SIZE,
  C_PATCH_4X3,
  C_PATCH_3X131,
  C_PATCH_65X65,
  C_PATCH_FEW_VERTS,   // width x height above numVerts
  C_PATCH_NEGATIVE,
  C_PATCH_PAST_VERTS,  // firstVert + size beyond the vertex lump
  C_SOUP_VERTS,        // more than 10000 vertexes
  C_SOUP_INDEXES,      // more than 60000 indexes
  C_SOUP_BAD_INDEX,
  C_LUMP_PAST_END,
  C_NEGATIVE_LEN,
  C_BAD_SIDE_PLANE,
  C_BAD_NODE_PLANE,
  C_BAD_NODE_CHILD,
  C_BAD_LEAF_CHILD,
  C_NODE_CYCLE,
  C_SHARED_NODE,
  C_BRUSH_FEW_SIDES,   // ignored, not refused
  C_BAD_SIDE_RANGE,
  C_BAD_LEAF_BRUSH,
  C_BAD_LEAF_BRUSH_RANGE,
  C_BAD_LEAF_SURFACE,
  C_BAD_MODEL_BRUSHES,
  C_AREA_300,
  C_AREA_MINUS_5,      // normalised to -1, not refused
  C_VIS_SHORT,
  C_VIS_CLUSTER,       // a leaf cluster beyond the visibility rows
  C_NAN_PLANE,
  C_NAN_VERTEX,
  C_NAN_MODEL,
  C_ODD_PLANES,        // the last plane has no pair
  C_ENTITY_NO_NUL,     // a truncated entity text without its terminator
  C_NOT_WORLDSPAWN,    // warned about, not refused
  C_CLUSTER_HUGE,      // a cluster number far beyond the leafs
  // the world loader's checks (the collision loader reads some of these lumps too)
  C_RENDER_FIRST,
  C_SURFACE_TYPE_0 = C_RENDER_FIRST,
  C_SURFACE_TYPE_6,
  C_SHADERNUM_COUNT,   // a face naming the material after the last
  C_FACE_BAD_INDEX,    // a face index equal to numVerts
  C_FACE_PAST_VERTS,   // firstVert + numVerts past the vertex lump
  C_FACE_PAST_INDEXES, // firstIndex + numIndexes past the index lump
  C_SURFACE_NEGATIVE,  // numVerts -1
  C_PATCH_0X3,
  C_LEAF_SURFACE_RANGE, // a leaf's surfaces past lump 5
  C_DEEP_CHAIN,        // 2000 nodes, each the first child of the one before
  C_MODEL_SURFACES,    // a model's surfaces past the surface lump
  C_FOG_BRUSH_RANGE,   // a fog naming the brush after the last
  C_FOG_FEW_SIDES,     // a side lump of 5 sides
  C_FOG_VISIBLE_PAST,  // a visible side past the side lump: no surface plane
  C_FOG_NAME_NO_NUL,   // cut at 63 characters
  C_SHADER_NAME_NO_NUL, // cut at 63 characters
  C_VIS_5_BYTES,
  C_VIS_ROW_BYTES,     // clusterBytes smaller than the clusters need
  C_SURFACE_FOG,       // a fog number past the fog lump
  C_FUNNY_SHADERS,     // each lump's length not a multiple of its record
  C_FUNNY_PLANES,
  C_FUNNY_NODES,
  C_FUNNY_LEAFSURFACES,
  C_FUNNY_MODELS,
  C_FUNNY_VERTS,
  C_FUNNY_INDEXES,
  C_FUNNY_FOGS,
  C_FUNNY_BRUSHES,
  C_FUNNY_SIDES,
  // the lighting lumps and the worldspawn's "gridsize"
  C_GRIDSIZE_ZERO,     // "0 0 0": the default cells stay, the grid still matches
  C_GRIDSIZE_NEGATIVE, // "64 -64 128": likewise
  C_GRIDSIZE_TINY,     // "0.001 64 64": taken, its bounds are far too many
  C_GRID_SHORT,        // one point (8 bytes) too few
  C_GRID_EMPTY,        // no grid lump at all
  C_LIGHTMAP_PARTIAL,  // a lightmap lump with a cut-off record after the whole ones
  C_COUNT
};

static const char *const kCorruptionNames[C_COUNT] = {
    "none",           "short-file",        "leaf-lump-47",     "empty-models",     "models-513",
    "no-shaders",     "no-leafs",          "no-planes",        "no-nodes",         "bad-side-shader",
    "bad-brush-shader", "surface-lump-size", "patch-4x3",      "patch-3x131",      "patch-65x65",
    "patch-few-verts", "patch-negative",   "patch-past-verts", "soup-verts",       "soup-indexes",
    "soup-bad-index", "lump-past-end",     "negative-len",     "bad-side-plane",   "bad-node-plane",
    "bad-node-child", "bad-leaf-child",    "node-cycle",       "shared-node",      "brush-few-sides",
    "bad-side-range", "bad-leaf-brush",    "bad-leaf-brush-range", "bad-leaf-surface", "bad-model-brushes",
    "area-300",       "area-minus-5",      "vis-short",        "vis-cluster",      "nan-plane",
    "nan-vertex",     "nan-model",         "odd-planes",       "entity-no-nul",    "not-worldspawn",
    "cluster-huge",
    "surface-type-0", "surface-type-6",   "shadernum-count",  "face-bad-index",   "face-past-verts",
    "face-past-indexes", "surface-negative", "patch-0x3",     "leaf-surface-range", "deep-chain",
    "model-surfaces", "fog-brush-range",   "fog-few-sides",    "fog-visible-past", "fog-name-no-nul",
    "shader-name-no-nul", "vis-5-bytes",   "vis-row-bytes",    "surface-fog",      "funny-shaders",
    "funny-planes",   "funny-nodes",       "funny-leafsurfaces", "funny-models",   "funny-verts",
    "funny-indexes",  "funny-fogs",        "funny-brushes",    "funny-sides",
    "gridsize-zero",  "gridsize-negative", "gridsize-tiny",    "grid-short",       "grid-empty",
    "lightmap-partial",
};

inline int CorruptionByName(const std::string &name) {
  for (int i = 0; i < C_COUNT; i++)
    if (name == kCorruptionNames[i]) return i;
  return -1;
}

struct Map {
  int version = BSP_VERSION;
  std::vector<Material> materials{Material{}};
  std::vector<Brush> brushes;
  std::vector<Surface> surfaces;
  std::vector<Split> splits;    // empty: split at brush faces
  std::vector<Region> regions;  // cluster and area of the leafs whose centre they hold
  int numInlineModels = 0;      // models 1..n; brushes and surfaces name theirs
  int padModels = 0;            // empty models added after the inline ones
  std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  bool vis = false;             // write a visibility lump
  int visClusters = 0;
  std::vector<std::vector<int>> visRows;  // per cluster: the clusters it sees
  float margin = 16;            // the root region: world bounds grown by this
  bool shuffleLumps = false;    // write the lumps in a scrambled order
  int corruption = C_NONE;
  // the renderer's lumps
  std::vector<Fog> fogs;
  int numLightmaps = 0;         // 128 x 128 RGB each
  bool lightGrid = false;       // one 8-byte point per cell of model 0's bounds
  Vec3 gridSize{64, 64, 128};   // the cells (the map's "gridsize" key should say the same)
  int lightGridShort = 0;       // points left out
  // one colour for every lightmap texel and every grid point instead of the
  // default patterns (a grid point: ambient rgb, directed rgb, latitude, longitude)
  bool lightmapFill = false;
  std::array<uint8_t, 3> lightmapColor{};
  bool gridFill = false;
  std::array<uint8_t, 8> gridPoint{};
};

// The entity text with the first entity's key set to value: an existing
// pair is replaced, else the pair goes after the entity's opening brace.
inline std::string WithWorldspawnKey(const std::string &ents, const std::string &key, const std::string &value) {
  const std::string quoted = "\"" + key + "\"";
  const size_t end = ents.find('}');
  size_t at = ents.find(quoted);
  if (at != std::string::npos && (end == std::string::npos || at < end)) {
    const size_t open = ents.find('"', at + quoted.size());
    const size_t close = open == std::string::npos ? open : ents.find('"', open + 1);
    if (close != std::string::npos) return ents.substr(0, open + 1) + value + ents.substr(close);
  }
  const size_t brace = ents.find('{');
  if (brace == std::string::npos) return "{\n" + quoted + " \"" + value + "\"\n}\n" + ents;
  return ents.substr(0, brace + 1) + "\n" + quoted + " \"" + value + "\"" + ents.substr(brace + 1);
}

// ---- the writer
namespace detail {

struct Planes {
  std::vector<dplane_t> list;
  // Planes come in pairs: 2k+1 is 2k negated. Answers the index for (n, d).
  int Find(const float n[3], float d) {
    for (size_t i = 0; i < list.size(); i++)
      if (list[i].normal[0] == n[0] && list[i].normal[1] == n[1] && list[i].normal[2] == n[2] && list[i].dist == d)
        return (int)i;
    dplane_t p = {{n[0], n[1], n[2]}, d};
    dplane_t q = {{-n[0], -n[1], -n[2]}, -d};
    // avoid -0 so that axial planes keep an exact +-1 normal and 0 elsewhere
    for (int i = 0; i < 3; i++) {
      if (p.normal[i] == 0) p.normal[i] = 0;
      if (q.normal[i] == 0) q.normal[i] = 0;
    }
    list.push_back(p);
    list.push_back(q);
    return (int)list.size() - 2;
  }
};

struct Box {
  Vec3 mins, maxs;
};

inline bool Touch(const Box &a, const Box &b) {
  for (int i = 0; i < 3; i++)
    if (a.maxs[i] < b.mins[i] || a.mins[i] > b.maxs[i]) return false;
  return true;
}

struct TreeBuilder {
  const Map &map;
  const std::vector<int> &worldBrushes;    // indexes into the sorted brush list
  const std::vector<Box> &brushBoxes;
  const std::vector<int> &worldSurfaces;
  const std::vector<Box> &surfaceBoxes;
  Planes &planes;
  std::vector<dnode_t> nodes;
  std::vector<dleaf_t> leafs;
  std::vector<int32_t> leafBrushes, leafSurfaces;

  static void IntBounds(const Box &b, int32_t mins[3], int32_t maxs[3]) {
    for (int i = 0; i < 3; i++) {
      mins[i] = (int32_t)std::floor(std::max(-65536.0f, b.mins[i]));
      maxs[i] = (int32_t)std::ceil(std::min(65536.0f, b.maxs[i]));
    }
  }

  // the split to use in this region, or false when the region is a leaf
  bool ChooseSplit(const Box &region, const std::vector<int> &brushes, Split *out) {
    auto crosses = [&](int axis, float d) { return d > region.mins[axis] && d < region.maxs[axis]; };
    if (!map.splits.empty()) {
      for (const Split &s : map.splits)
        if (crosses(s.axis, s.dist)) {
          *out = s;
          return true;
        }
      return false;
    }
    bool found = false;
    float bestScore = 0;
    for (int b : brushes) {
      for (int axis = 0; axis < 3; axis++) {
        float ds[2] = {brushBoxes[b].mins[axis], brushBoxes[b].maxs[axis]};
        for (float d : ds) {
          if (!crosses(axis, d)) continue;
          // prefer wide axes and planes near the middle: a balanced tree
          float extent = region.maxs[axis] - region.mins[axis];
          float mid = (region.mins[axis] + region.maxs[axis]) * 0.5f;
          float score = extent - 2 * std::fabs(d - mid);
          if (!found || score > bestScore) {
            found = true;
            bestScore = score;
            *out = Split{axis, d};
          }
        }
      }
    }
    return found;
  }

  // Writes the subtree of a region; answers its child number.
  int Build(const Box &region, const std::vector<int> &brushes, const std::vector<int> &surfaces) {
    Split s{0, 0};
    if (!ChooseSplit(region, brushes, &s)) return MakeLeaf(region, brushes, surfaces);
    int num = (int)nodes.size();
    nodes.push_back(dnode_t{});
    float n[3] = {0, 0, 0};
    n[s.axis] = 1;
    nodes[num].planeNum = planes.Find(n, s.dist);
    IntBounds(region, nodes[num].mins, nodes[num].maxs);
    Box front = region, back = region;
    front.mins[s.axis] = s.dist;
    back.maxs[s.axis] = s.dist;
    for (int side = 0; side < 2; side++) {
      const Box &r = side ? back : front;
      std::vector<int> bs, ss;
      for (int b : brushes)
        if (Touch(brushBoxes[b], r)) bs.push_back(b);
      for (int f : surfaces)
        if (Touch(surfaceBoxes[f], r)) ss.push_back(f);
      int child = Build(r, bs, ss);
      nodes[num].children[side] = child;
    }
    return num;
  }

  int MakeLeaf(const Box &region, const std::vector<int> &brushes, const std::vector<int> &surfaces) {
    dleaf_t l = {};
    Vec3 c;
    for (int i = 0; i < 3; i++) c[i] = (region.mins[i] + region.maxs[i]) * 0.5f;
    for (const Region &r : map.regions) {
      if (c[0] >= r.mins[0] && c[0] <= r.maxs[0] && c[1] >= r.mins[1] && c[1] <= r.maxs[1] && c[2] >= r.mins[2] &&
          c[2] <= r.maxs[2]) {
        l.cluster = r.cluster;
        l.area = r.area;
        break;
      }
    }
    IntBounds(region, l.mins, l.maxs);
    l.firstLeafBrush = (int32_t)leafBrushes.size();
    l.numLeafBrushes = (int32_t)brushes.size();
    for (int b : brushes) leafBrushes.push_back(b);
    l.firstLeafSurface = (int32_t)leafSurfaces.size();
    l.numLeafSurfaces = (int32_t)surfaces.size();
    for (int f : surfaces) leafSurfaces.push_back(f);
    leafs.push_back(l);
    return -1 - ((int)leafs.size() - 1);
  }
};

template <typename T>
inline std::vector<uint8_t> Bytes(const std::vector<T> &v) {
  std::vector<uint8_t> out(v.size() * sizeof(T));
  if (!v.empty()) memcpy(out.data(), v.data(), out.size());
  return out;
}

}  // namespace detail

// Builds the file. Never fails: a description that makes no sense still
// gives a file, which the loader then judges.
inline std::vector<uint8_t> Write(const Map &map) {
  using namespace detail;
  const int corrupt = map.corruption;

  // brushes and surfaces ordered by model, so each model owns one range
  std::vector<int> brushOrder(map.brushes.size());  // written position -> the description's index
  for (size_t i = 0; i < brushOrder.size(); i++) brushOrder[i] = (int)i;
  std::stable_sort(brushOrder.begin(), brushOrder.end(),
                   [&](int a, int b) { return map.brushes[a].model < map.brushes[b].model; });
  std::vector<Brush> brushes;
  std::vector<int> brushWritten(map.brushes.size());
  for (size_t i = 0; i < brushOrder.size(); i++) {
    brushes.push_back(map.brushes[brushOrder[i]]);
    brushWritten[brushOrder[i]] = (int)i;
  }
  std::vector<Surface> surfaces = map.surfaces;
  std::stable_sort(surfaces.begin(), surfaces.end(),
                   [](const Surface &a, const Surface &b) { return a.model < b.model; });

  std::vector<dshader_t> shaders;
  for (const Material &m : map.materials) {
    dshader_t s = {};
    strncpy(s.shader, m.name.c_str(), sizeof(s.shader) - 1);
    s.surfaceFlags = m.surfaceFlags;
    s.contentFlags = m.contentFlags;
    shaders.push_back(s);
  }

  Planes planes;
  std::vector<dbrush_t> dbrushes;
  std::vector<dbrushside_t> sides;
  std::vector<Box> brushBoxes;
  for (const Brush &b : brushes) {
    dbrush_t d = {(int32_t)sides.size(), 0, b.material};
    for (int axis = 0; axis < 3; axis++) {
      // -axis then +axis: the loader reads the bounds from these six
      float n[3] = {0, 0, 0};
      n[axis] = -1;
      sides.push_back({planes.Find(n, -b.mins[axis]), b.material});
      n[axis] = 1;
      sides.push_back({planes.Find(n, b.maxs[axis]), b.material});
    }
    for (const auto &s : b.slopes) {
      float n[3] = {s[0], s[1], s[2]};
      sides.push_back({planes.Find(n, s[3]), b.material});
    }
    d.numSides = (int32_t)sides.size() - d.firstSide;
    dbrushes.push_back(d);
    brushBoxes.push_back(Box{b.mins, b.maxs});
  }

  std::vector<drawVert_t> verts;
  std::vector<int32_t> indexes;
  std::vector<dsurface_t> dsurfaces;
  std::vector<Box> surfaceBoxes;
  for (const Surface &s : surfaces) {
    dsurface_t d = {};
    d.shaderNum = s.material;
    d.fogNum = s.fogNum;
    d.surfaceType = s.type;
    d.firstVert = (int32_t)verts.size();
    d.numVerts = (int32_t)s.verts.size();
    d.firstIndex = (int32_t)indexes.size();
    d.numIndexes = (int32_t)s.indexes.size();
    d.lightmapNum = s.lightmapNum;
    for (int i = 0; i < 3; i++) {
      d.lightmapOrigin[i] = s.lightmapOrigin[i];
      for (int k = 0; k < 3; k++) d.lightmapVecs[k][i] = s.lightmapVecs[k][i];
    }
    if (s.type == MST_PATCH) {
      d.patchWidth = s.width;
      d.patchHeight = s.height;
    }
    Box box = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (size_t n = 0; n < s.verts.size(); n++) {
      const Vec3 &v = s.verts[n];
      drawVert_t dv = {};
      for (int i = 0; i < 3; i++) {
        dv.xyz[i] = v[i];
        box.mins[i] = std::min(box.mins[i], v[i]);
        box.maxs[i] = std::max(box.maxs[i], v[i]);
      }
      dv.normal[2] = 1;
      if (n < s.normals.size())
        for (int i = 0; i < 3; i++) dv.normal[i] = s.normals[n][i];
      memset(dv.color, 255, 4);
      if (n < s.st.size()) dv.st[0] = s.st[n][0], dv.st[1] = s.st[n][1];
      if (n < s.lightmap.size()) dv.lightmap[0] = s.lightmap[n][0], dv.lightmap[1] = s.lightmap[n][1];
      if (n < s.colors.size()) memcpy(dv.color, s.colors[n].data(), 4);
      verts.push_back(dv);
    }
    if (s.type == MST_PATCH && s.lodBoxFromPoints && !s.verts.empty())
      for (int i = 0; i < 3; i++) d.lightmapVecs[0][i] = box.mins[i], d.lightmapVecs[1][i] = box.maxs[i];
    for (int i : s.indexes) indexes.push_back(i);
    dsurfaces.push_back(d);
    surfaceBoxes.push_back(box);
  }

  // the world's bounds and tree
  std::vector<int> worldBrushes, worldSurfaces;
  Box world = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
  auto grow = [&](const Box &b) {
    for (int i = 0; i < 3; i++) {
      world.mins[i] = std::min(world.mins[i], b.mins[i]);
      world.maxs[i] = std::max(world.maxs[i], b.maxs[i]);
    }
  };
  for (size_t i = 0; i < brushes.size(); i++)
    if (brushes[i].model == 0) worldBrushes.push_back((int)i), grow(brushBoxes[i]);
  for (size_t i = 0; i < surfaces.size(); i++)
    if (surfaces[i].model == 0 && !surfaces[i].verts.empty()) worldSurfaces.push_back((int)i), grow(surfaceBoxes[i]);
  if (world.mins[0] > world.maxs[0]) world = {{-64, -64, -64}, {64, 64, 64}};
  Box root = world;
  for (int i = 0; i < 3; i++) root.mins[i] -= map.margin, root.maxs[i] += map.margin;

  TreeBuilder tb{map, worldBrushes, brushBoxes, worldSurfaces, surfaceBoxes, planes, {}, {}, {}, {}};
  int top = tb.Build(root, worldBrushes, worldSurfaces);
  if (top < 0) {
    // a single leaf: the loader needs a node, so split off an empty outside half
    tb.nodes.clear();
    tb.leafs.clear();
    tb.leafBrushes.clear();
    tb.leafSurfaces.clear();
    tb.nodes.push_back(dnode_t{});
    float n[3] = {0, 0, 1};
    tb.nodes[0].planeNum = planes.Find(n, root.maxs[2]);
    Box inside = root;
    tb.nodes[0].children[1] = tb.MakeLeaf(inside, worldBrushes, worldSurfaces);
    Box above = root;
    above.mins[2] = root.maxs[2];
    above.maxs[2] = root.maxs[2] + 1;
    tb.nodes[0].children[0] = tb.MakeLeaf(above, {}, {});
  }

  // models: 0 the world, then the inline ones, then padding
  std::vector<dmodel_t> models;
  int numModels = 1 + map.numInlineModels + map.padModels;
  if (corrupt == C_MODELS_513) numModels = 513;
  for (int m = 0; m < numModels; m++) {
    dmodel_t d = {};
    Box b = m == 0 ? world : Box{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    d.firstBrush = (int32_t)dbrushes.size();
    d.firstSurface = (int32_t)dsurfaces.size();
    bool first = true;
    for (size_t i = 0; i < brushes.size(); i++) {
      if (brushes[i].model != m) continue;
      if (first) d.firstBrush = (int32_t)i, first = false;
      d.numBrushes++;
      if (m) {
        for (int k = 0; k < 3; k++) {
          b.mins[k] = std::min(b.mins[k], brushBoxes[i].mins[k]);
          b.maxs[k] = std::max(b.maxs[k], brushBoxes[i].maxs[k]);
        }
      }
    }
    first = true;
    for (size_t i = 0; i < surfaces.size(); i++) {
      if (surfaces[i].model != m) continue;
      if (first) d.firstSurface = (int32_t)i, first = false;
      d.numSurfaces++;
      if (m) {
        for (int k = 0; k < 3; k++) {
          b.mins[k] = std::min(b.mins[k], surfaceBoxes[i].mins[k]);
          b.maxs[k] = std::max(b.maxs[k], surfaceBoxes[i].maxs[k]);
        }
      }
    }
    if (b.mins[0] > b.maxs[0]) b = {{0, 0, 0}, {0, 0, 0}};
    for (int k = 0; k < 3; k++) d.mins[k] = b.mins[k], d.maxs[k] = b.maxs[k];
    models.push_back(d);
  }

  std::string ents = map.entities;
  if (corrupt == C_NOT_WORLDSPAWN) ents = "{\n\"classname\" \"info_player_start\"\n}\n" + ents;
  if (corrupt == C_GRIDSIZE_ZERO || corrupt == C_GRIDSIZE_NEGATIVE || corrupt == C_GRIDSIZE_TINY) {
    const char *value = corrupt == C_GRIDSIZE_ZERO ? "0 0 0" : corrupt == C_GRIDSIZE_NEGATIVE ? "64 -64 128" : "0.001 64 64";
    ents = WithWorldspawnKey(ents, "gridsize", value);
  }
  std::vector<uint8_t> entityBytes(ents.begin(), ents.end());
  entityBytes.push_back(0);
  if (corrupt == C_ENTITY_NO_NUL) entityBytes.resize(entityBytes.size() / 2);

  std::vector<uint8_t> visBytes;
  if (map.vis) {
    int nc = map.visClusters, cb = (nc + 7) / 8;
    visBytes.resize(8 + (size_t)nc * cb);
    memcpy(&visBytes[0], &nc, 4);
    memcpy(&visBytes[4], &cb, 4);
    for (int r = 0; r < nc && r < (int)map.visRows.size(); r++)
      for (int c : map.visRows[r])
        if (c >= 0 && c < nc) visBytes[8 + (size_t)r * cb + (c >> 3)] |= (uint8_t)(1 << (c & 7));
    if (corrupt == C_VIS_SHORT) visBytes.resize(visBytes.size() - 1);
    if (corrupt == C_VIS_CLUSTER && !tb.leafs.empty()) tb.leafs[0].cluster = nc;
  }

  // ---- structural corruptions, applied to the records
  auto anyPatch = [&]() -> dsurface_t * {
    for (dsurface_t &s : dsurfaces)
      if (s.surfaceType == MST_PATCH) return &s;
    return nullptr;
  };
  auto anySoup = [&]() -> dsurface_t * {
    for (dsurface_t &s : dsurfaces)
      if (s.surfaceType == MST_TRIANGLE_SOUP) return &s;
    return nullptr;
  };
  switch (corrupt) {
    case C_NO_SHADERS: shaders.clear(); break;
    case C_NO_LEAFS: tb.leafs.clear(); break;
    case C_NO_PLANES: planes.list.clear(); break;
    case C_NO_NODES: tb.nodes.clear(); break;
    case C_EMPTY_MODELS: models.clear(); break;
    case C_BAD_SIDE_SHADER: if (!sides.empty()) sides[0].shaderNum = (int32_t)shaders.size(); break;
    case C_BAD_BRUSH_SHADER: if (!dbrushes.empty()) dbrushes[0].shaderNum = -1; break;
    case C_BAD_SIDE_PLANE: if (!sides.empty()) sides[0].planeNum = (int32_t)planes.list.size(); break;
    case C_BAD_NODE_PLANE: if (!tb.nodes.empty()) tb.nodes[0].planeNum = -3; break;
    case C_BAD_NODE_CHILD: if (!tb.nodes.empty()) tb.nodes[0].children[0] = (int32_t)tb.nodes.size(); break;
    case C_BAD_LEAF_CHILD: if (!tb.nodes.empty()) tb.nodes[0].children[0] = -1 - (int32_t)tb.leafs.size(); break;
    case C_NODE_CYCLE:
      if (tb.nodes.size() > 1) tb.nodes[1].children[0] = 0;
      else if (!tb.nodes.empty()) tb.nodes[0].children[0] = 0;
      break;
    case C_SHARED_NODE:
      if (tb.nodes.size() > 1) tb.nodes[0].children[0] = tb.nodes[0].children[1] = 1;
      break;
    case C_BRUSH_FEW_SIDES: if (!dbrushes.empty()) dbrushes[0].numSides = 3; break;
    case C_BAD_SIDE_RANGE: if (!dbrushes.empty()) dbrushes.back().numSides = (int32_t)sides.size(); break;
    case C_BAD_LEAF_BRUSH: if (!tb.leafBrushes.empty()) tb.leafBrushes[0] = (int32_t)dbrushes.size(); else tb.leafBrushes.push_back(9999); break;
    case C_BAD_LEAF_BRUSH_RANGE: if (!tb.leafs.empty()) tb.leafs[0].numLeafBrushes = 1 << 28; break;
    case C_BAD_LEAF_SURFACE: tb.leafSurfaces.push_back((int32_t)dsurfaces.size()); break;
    case C_BAD_MODEL_BRUSHES: if (models.size() > 1) models[1].numBrushes = (int32_t)dbrushes.size() + 1; else models[0].numBrushes = -1, models.push_back(models[0]); break;
    case C_CLUSTER_HUGE: if (!tb.leafs.empty()) tb.leafs[0].cluster = 0x7fffffff; break;
    case C_AREA_300: if (!tb.leafs.empty()) tb.leafs[0].area = 300; break;
    case C_AREA_MINUS_5: if (!tb.leafs.empty()) tb.leafs[0].area = -5, tb.leafs[0].cluster = -7; break;
    case C_NAN_PLANE: if (!planes.list.empty()) planes.list[0].dist = NAN; break;
    case C_NAN_MODEL: if (!models.empty()) models[0].mins[1] = INFINITY; break;
    case C_ODD_PLANES: planes.list.pop_back(); break;
    case C_PATCH_4X3: if (dsurface_t *s = anyPatch()) s->patchWidth = 4, s->patchHeight = 3; break;
    case C_PATCH_3X131: if (dsurface_t *s = anyPatch()) s->patchWidth = 3, s->patchHeight = 131; break;
    case C_PATCH_65X65:
      if (dsurface_t *s = anyPatch()) {
        s->patchWidth = s->patchHeight = 65;
        s->firstVert = (int32_t)verts.size();
        s->numVerts = 65 * 65;
        verts.resize(verts.size() + 65 * 65);
      }
      break;
    case C_PATCH_FEW_VERTS: if (dsurface_t *s = anyPatch()) s->numVerts = s->patchWidth * s->patchHeight - 1; break;
    case C_PATCH_NEGATIVE: if (dsurface_t *s = anyPatch()) s->patchWidth = s->patchHeight = -65537; break;
    case C_PATCH_PAST_VERTS: if (dsurface_t *s = anyPatch()) s->firstVert = (int32_t)verts.size() - 1; break;
    case C_NAN_VERTEX: if (!verts.empty()) verts[0].xyz[2] = NAN; break;
    case C_SOUP_VERTS:
      if (dsurface_t *s = anySoup()) {
        s->firstVert = (int32_t)verts.size();
        s->numVerts = 10001;
        verts.resize(verts.size() + 10001);
      }
      break;
    case C_SOUP_INDEXES:
      if (dsurface_t *s = anySoup()) {
        s->firstIndex = (int32_t)indexes.size();
        s->numIndexes = 60003;
        indexes.resize(indexes.size() + 60003, 0);
      }
      break;
    case C_SOUP_BAD_INDEX: if (dsurface_t *s = anySoup()) if (s->numIndexes > 0) indexes[s->firstIndex] = s->numVerts; break;
    default: break;
  }

  // ---- the renderer's lumps and their corruptions
  std::vector<dfog_t> dfogs;
  for (const Fog &f : map.fogs) {
    dfog_t d = {};
    strncpy(d.shader, f.name.c_str(), sizeof(d.shader) - 1);
    d.brushNum = f.brush >= 0 && f.brush < (int)brushWritten.size() ? brushWritten[f.brush] : f.brush;
    d.visibleSide = f.visibleSide;
    dfogs.push_back(d);
  }
  auto anyFace = [&]() -> dsurface_t * {
    for (dsurface_t &s : dsurfaces)
      if (s.surfaceType == MST_PLANAR && s.numIndexes > 0) return &s;
    return nullptr;
  };
  auto brushFog = [&]() -> dfog_t * {
    for (dfog_t &f : dfogs)
      if (f.brushNum >= 0) return &f;
    return dfogs.empty() ? nullptr : &dfogs[0];
  };
  switch (corrupt) {
    case C_SURFACE_TYPE_0: if (!dsurfaces.empty()) dsurfaces[0].surfaceType = MST_BAD; break;
    case C_SURFACE_TYPE_6: if (!dsurfaces.empty()) dsurfaces.back().surfaceType = 6; break;
    case C_SHADERNUM_COUNT: if (dsurface_t *s = anyFace()) s->shaderNum = (int32_t)shaders.size(); break;
    case C_FACE_BAD_INDEX: if (dsurface_t *s = anyFace()) indexes[s->firstIndex] = s->numVerts; break;
    case C_FACE_PAST_VERTS: if (dsurface_t *s = anyFace()) s->firstVert = (int32_t)verts.size() - 1; break;
    case C_FACE_PAST_INDEXES: if (dsurface_t *s = anyFace()) s->firstIndex = (int32_t)indexes.size() - 2; break;
    case C_SURFACE_NEGATIVE: if (dsurface_t *s = anyFace()) s->numVerts = -1; break;
    case C_PATCH_0X3: if (dsurface_t *s = anyPatch()) s->patchWidth = 0, s->patchHeight = 3; break;
    case C_LEAF_SURFACE_RANGE:
      for (dleaf_t &l : tb.leafs)
        if (l.numLeafSurfaces > 0) {
          l.numLeafSurfaces = (int32_t)tb.leafSurfaces.size() + 1;
          break;
        }
      break;
    case C_DEEP_CHAIN: {
      // node k's front child is node k + 1, its back child a leaf; the last node ends in two leaves
      // (every node and leaf reached once: only the depth is wrong)
      const int deep = 2000;
      dnode_t first = tb.nodes.empty() ? dnode_t{} : tb.nodes[0];
      dleaf_t leaf = tb.leafs.empty() ? dleaf_t{} : tb.leafs[0];
      tb.nodes.assign(deep, first);
      tb.leafs.assign(deep + 1, leaf);
      for (int k = 0; k < deep; k++) {
        tb.nodes[k].children[0] = k + 1 < deep ? k + 1 : -1 - deep;
        tb.nodes[k].children[1] = -1 - k;
      }
      break;
    }
    case C_MODEL_SURFACES: if (!models.empty()) models.back().numSurfaces = (int32_t)dsurfaces.size() + 1; break;
    case C_FOG_BRUSH_RANGE: if (dfog_t *f = brushFog()) f->brushNum = (int32_t)dbrushes.size(); break;
    case C_FOG_FEW_SIDES: sides.resize(std::min<size_t>(sides.size(), 5)); break;
    case C_FOG_VISIBLE_PAST: if (dfog_t *f = brushFog()) f->visibleSide = (int32_t)sides.size(); break;
    case C_FOG_NAME_NO_NUL: if (!dfogs.empty()) memset(dfogs[0].shader, 'f', sizeof(dfogs[0].shader)); break;
    case C_SHADER_NAME_NO_NUL: if (!shaders.empty()) memset(shaders[0].shader, 's', sizeof(shaders[0].shader)); break;
    case C_VIS_5_BYTES: visBytes.resize(5); break;
    case C_VIS_ROW_BYTES:
      if (visBytes.size() >= 8) {
        int32_t nc = 16, cb = 1;  // 16 clusters need 2 bytes a row
        memcpy(&visBytes[0], &nc, 4);
        memcpy(&visBytes[4], &cb, 4);
        visBytes.resize(8 + 16 * 2, 0xff);
      }
      break;
    case C_SURFACE_FOG: if (!dsurfaces.empty()) dsurfaces[0].fogNum = (int32_t)dfogs.size(); break;
    default: break;
  }
  std::vector<uint8_t> lightmapBytes((size_t)map.numLightmaps * 128 * 128 * 3);
  for (size_t i = 0; i < lightmapBytes.size(); i++)
    lightmapBytes[i] = map.lightmapFill ? map.lightmapColor[i % 3] : (uint8_t)(64 + (i % 3) * 32);
  std::vector<uint8_t> gridBytes;
  if (map.lightGrid && !models.empty()) {
    int64_t points = 1;
    for (int j = 0; j < 3; j++) {
      const double size = map.gridSize[j];
      const double origin = size * std::ceil(models[0].mins[j] / size), top = size * std::floor(models[0].maxs[j] / size);
      const double cells = (top - origin) / size + 1;
      points *= std::isfinite(cells) && cells >= 1 && cells < 65536 ? (int64_t)cells : 0;  // corrupted bounds: no grid
    }
    points = std::max<int64_t>(0, points - map.lightGridShort - (corrupt == C_GRID_SHORT));
    gridBytes.assign((size_t)points * 8, 0x40);
    if (map.gridFill)
      for (size_t i = 0; i < gridBytes.size(); i++) gridBytes[i] = map.gridPoint[i % 8];
  }
  if (corrupt == C_GRID_EMPTY) gridBytes.clear();
  if (corrupt == C_LIGHTMAP_PARTIAL) lightmapBytes.resize(lightmapBytes.size() + 128 * 3, 0x20);

  // ---- layout
  std::vector<uint8_t> lumps[HEADER_LUMPS];
  lumps[LUMP_ENTITIES] = entityBytes;
  lumps[LUMP_SHADERS] = Bytes(shaders);
  lumps[LUMP_PLANES] = Bytes(planes.list);
  lumps[LUMP_NODES] = Bytes(tb.nodes);
  lumps[LUMP_LEAFS] = Bytes(tb.leafs);
  lumps[LUMP_LEAFSURFACES] = Bytes(tb.leafSurfaces);
  lumps[LUMP_LEAFBRUSHES] = Bytes(tb.leafBrushes);
  lumps[LUMP_MODELS] = Bytes(models);
  lumps[LUMP_BRUSHES] = Bytes(dbrushes);
  lumps[LUMP_BRUSHSIDES] = Bytes(sides);
  lumps[LUMP_DRAWVERTS] = Bytes(verts);
  lumps[LUMP_DRAWINDEXES] = Bytes(indexes);
  lumps[LUMP_SURFACES] = Bytes(dsurfaces);
  lumps[LUMP_VISIBILITY] = visBytes;
  lumps[LUMP_FOGS] = Bytes(dfogs);
  lumps[LUMP_LIGHTMAPS] = lightmapBytes;
  lumps[LUMP_LIGHTGRID] = gridBytes;
  const struct {
    int corruption, lump;
  } funny[] = {{C_FUNNY_SHADERS, LUMP_SHADERS},   {C_FUNNY_PLANES, LUMP_PLANES},   {C_FUNNY_NODES, LUMP_NODES},
               {C_FUNNY_LEAFSURFACES, LUMP_LEAFSURFACES}, {C_FUNNY_MODELS, LUMP_MODELS}, {C_FUNNY_VERTS, LUMP_DRAWVERTS},
               {C_FUNNY_INDEXES, LUMP_DRAWINDEXES}, {C_FUNNY_FOGS, LUMP_FOGS}, {C_FUNNY_BRUSHES, LUMP_BRUSHES},
               {C_FUNNY_SIDES, LUMP_BRUSHSIDES}};
  for (const auto &f : funny)
    if (corrupt == f.corruption) lumps[f.lump].push_back(0);
  if (corrupt == C_LEAF_LUMP_47) lumps[LUMP_LEAFS].resize(47);
  if (corrupt == C_SURFACE_LUMP_SIZE) lumps[LUMP_SURFACES].resize(lumps[LUMP_SURFACES].size() + 3);

  int order[HEADER_LUMPS];
  for (int i = 0; i < HEADER_LUMPS; i++) order[i] = i;
  if (map.shuffleLumps)
    for (int i = 0; i < HEADER_LUMPS; i++) order[i] = (i * 7 + 5) % HEADER_LUMPS;  // 7 is prime to 17

  dheader_t h = {};
  memcpy(&h.ident, "IBSP", 4);
  h.version = map.version;
  std::vector<uint8_t> file(BSP_HEADER_SIZE);
  for (int k = 0; k < HEADER_LUMPS; k++) {
    int i = order[k];
    while (file.size() & 3) file.push_back(0);
    h.lumps[i].fileofs = (int32_t)file.size();
    h.lumps[i].filelen = (int32_t)lumps[i].size();
    file.insert(file.end(), lumps[i].begin(), lumps[i].end());
  }
  if (corrupt == C_LUMP_PAST_END) h.lumps[LUMP_PLANES].filelen = (int32_t)file.size();
  if (corrupt == C_NEGATIVE_LEN) h.lumps[LUMP_NODES].filelen = -36;
  memcpy(file.data(), &h, sizeof(h));
  if (corrupt == C_SHORT_FILE) file.resize(100);
  return file;
}

// ---- canned fixtures
// A 1024 x 1024 floor with its top face at z = 0, split once at z = 0.
inline Map FloorMap() {
  Map m;
  m.brushes.push_back(Brush{{-512, -512, -64}, {512, 512, 0}});
  m.splits.push_back(Split{2, 0});
  return m;
}

// The floor inside four walls and a ceiling: a closed room of 1024 x 1024 x 512.
inline Map BoxMap() {
  Map m;
  m.brushes.push_back(Brush{{-512, -512, -64}, {512, 512, 0}});     // floor
  m.brushes.push_back(Brush{{-512, -512, 512}, {512, 512, 576}});   // ceiling
  m.brushes.push_back(Brush{{-576, -512, -64}, {-512, 512, 576}});  // -x wall
  m.brushes.push_back(Brush{{512, -512, -64}, {576, 512, 576}});    // +x wall
  m.brushes.push_back(Brush{{-576, -576, -64}, {576, -512, 576}});  // -y wall
  m.brushes.push_back(Brush{{-576, 512, -64}, {576, 576, 576}});    // +y wall
  m.splits = {{2, 0}, {2, 512}, {0, -512}, {0, 512}, {1, -512}, {1, 512}};
  m.regions.push_back(Region{{-512, -512, 0}, {512, 512, 512}, 0, 0});
  m.regions.push_back(Region{{-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}, -1, -1});  // the rest is outside
  return m;
}

// Two rooms side by side along x (area 0: x < 0, area 1: x > 64) joined by a
// doorway closed by the door model *1; three clusters: room 0, the doorway,
// room 1, where the rooms cannot see each other but both see the doorway.
inline Map TwoRoomsMap() {
  Map m;
  m.brushes.push_back(Brush{{-512, -256, -64}, {576, 256, 0}});  // one floor under everything
  m.brushes.push_back(Brush{{0, -256, 0}, {64, -32, 256}});       // the dividing wall, both sides of the door
  m.brushes.push_back(Brush{{0, 32, 0}, {64, 256, 256}});
  m.brushes.push_back(Brush{{0, -32, 128}, {64, 32, 256}});       // the lintel
  Brush door{{16, -32, 0}, {48, 32, 128}};
  door.model = 1;
  m.brushes.push_back(door);
  m.numInlineModels = 1;
  m.splits = {{2, 0}, {0, 0}, {0, 64}};
  m.regions.push_back(Region{{-1e6f, -1e6f, -1e6f}, {0, 1e6f, 1e6f}, 0, 0});
  m.regions.push_back(Region{{0, -1e6f, -1e6f}, {64, 1e6f, 1e6f}, 1, 0});
  m.regions.push_back(Region{{64, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}, 2, 1});
  m.vis = true;
  m.visClusters = 3;
  m.visRows = {{0, 1}, {0, 1, 2}, {1, 2}};
  m.entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-256 0 32\"\n}\n"
      "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n";
  return m;
}

// The two rooms with the doorway split at x = 32, its far half in area 1,
// so that the door model *1 stands in both areas and its portal can close.
inline Map DoorRoomsMap() {
  Map m = TwoRoomsMap();
  m.splits.push_back(Split{0, 32});
  m.regions.insert(m.regions.begin(), Region{{32, -1e6f, -1e6f}, {64, 1e6f, 1e6f}, 1, 1});
  return m;
}

// The same rooms without visibility.
inline Map NoVisMap() {
  Map m = TwoRoomsMap();
  m.vis = false;
  return m;
}

// Exactly one cube brush.
inline Map CubeMap() {
  Map m;
  m.brushes.push_back(Brush{{0, 0, 0}, {64, 64, 64}});
  m.splits = {{2, 64}};
  return m;
}

// A flat 3 x 3 patch on z = 0 with spacing 64, and a small soup beside it.
inline Map SurfacesMap(bool perPoly) {
  Map m = FloorMap();
  Surface p;
  p.type = MST_PATCH;
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) p.verts.push_back(Vec3{(float)i * 64, (float)j * 64, 0});
  m.surfaces.push_back(p);
  Surface s;
  s.type = MST_TRIANGLE_SOUP;
  s.verts = {Vec3{-128, -128, 8}, Vec3{-64, -128, 8}, Vec3{-64, -64, 8}};
  s.indexes = {0, 1, 2};
  m.surfaces.push_back(s);
  if (perPoly) m.entities = "{\n\"classname\" \"worldspawn\"\n\"perPolyCollision\" \"1\"\n}\n";
  return m;
}

// ---- patches and soups
// One patch of width x height control points, point (i, j) given by f.
template <typename F>
inline Surface PatchSurface(int width, int height, F f) {
  Surface p;
  p.type = MST_PATCH;
  p.width = width;
  p.height = height;
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++) p.verts.push_back(f(i, j));
  return p;
}

// A flat 3 x 3 patch on z = 0 from (0, 0) to (128, 128), spacing 64, alone.
inline Map PatchFlatMap() {
  Map m;
  m.surfaces.push_back(PatchSurface(3, 3, [](int i, int j) { return Vec3{64.0f * i, 64.0f * j, 0}; }));
  return m;
}

// A 5 x 3 patch of two arches along x (0..128 and 128..256), control
// heights 0, 128, 0, 128, 0: each arch is z = 256 t (1 - t), peak 64; flat
// along y (0..128).
inline Map PatchCurveMap() {
  Map m;
  m.surfaces.push_back(
      PatchSurface(5, 3, [](int i, int j) { return Vec3{64.0f * i, 64.0f * j, (i & 1) ? 128.0f : 0.0f}; }));
  return m;
}

// A pillar of radius about 64 around the z axis, 128 high: four quarter
// arcs whose first and last columns coincide, so the patch wraps.
inline Map PatchCylMap() {
  static const float ring[9][2] = {{64, 0},   {64, 64},   {0, 64},  {-64, 64}, {-64, 0},
                                   {-64, -64}, {0, -64}, {64, -64}, {64, 0}};
  Map m;
  m.surfaces.push_back(
      PatchSurface(9, 3, [](int i, int j) { return Vec3{ring[i][0], ring[i][1], 64.0f * j}; }));
  return m;
}

// A flat quad at z = 32 over (0, 0)..(128, 128) made of two triangles that
// face up, with or without the worldspawn key asking for their collision.
inline Map SoupMap(bool perPoly) {
  Map m;
  Surface s;
  s.type = MST_TRIANGLE_SOUP;
  s.verts = {Vec3{0, 0, 32}, Vec3{0, 128, 32}, Vec3{128, 128, 32}, Vec3{128, 0, 32}};
  s.indexes = {0, 1, 2, 0, 2, 3};
  m.surfaces.push_back(s);
  if (perPoly) m.entities = "{\n\"classname\" \"worldspawn\"\n\"perPolyCollision\" \"1\"\n}\n";
  return m;
}

// Splits along x and y over [lo, hi] down to cells of `cell`, coarsest first,
// so that every region takes its middle split: a balanced tree.
inline std::vector<Split> GridSplits(float lo, float hi, float cell) {
  std::vector<Split> out;
  for (float g = (hi - lo) / 2; g >= cell; g /= 2)
    for (float d = lo + g; d < hi; d += 2 * g) {
      out.push_back(Split{0, d});
      out.push_back(Split{1, d});
    }
  return out;
}

// A floor under n x n curved 5 x 5 patches (bumps), for timing.
inline Map PatchHeavyMap(int n) {
  Map m;
  float size = 64 * (float)n;
  m.brushes.push_back(Brush{{-size, -size, -64}, {size, size, 0}});
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      float x0 = -size + 128 * (float)x, y0 = -size + 128 * (float)y;
      float h = 16 + (float)((x * 7 + y * 13) % 4) * 16;
      m.surfaces.push_back(PatchSurface(5, 5, [&](int i, int j) {
        float z = (i == 2 && j == 2) ? h * 2 : ((i & 1) || (j & 1)) ? h : 0;
        return Vec3{x0 + 32.0f * i, y0 + 32.0f * j, z};
      }));
    }
  m.splits = {{2, 0}};
  for (const Split &s : GridSplits(-size, size, 128)) m.splits.push_back(s);
  return m;
}

// Rolling terrain: one soup per 16 x 16 block of quads, n x n blocks, with
// per-polygon collision, for timing.
inline Map SoupHeavyMap(int n) {
  Map m;
  const int cells = 16;
  const float step = 32;
  auto height = [](float x, float y) { return 48 * sinf(x * 0.013f) * cosf(y * 0.011f); };
  for (int by = 0; by < n; by++)
    for (int bx = 0; bx < n; bx++) {
      Surface s;
      s.type = MST_TRIANGLE_SOUP;
      float x0 = (float)(bx - n / 2) * cells * step, y0 = (float)(by - n / 2) * cells * step;
      for (int j = 0; j <= cells; j++)
        for (int i = 0; i <= cells; i++) {
          float x = x0 + step * i, y = y0 + step * j;
          s.verts.push_back(Vec3{x, y, height(x, y)});
        }
      for (int j = 0; j < cells; j++)
        for (int i = 0; i < cells; i++) {
          int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
          // clockwise seen from above: the triangles face up
          s.indexes.insert(s.indexes.end(), {a, c, d, a, d, b});
        }
      m.surfaces.push_back(s);
    }
  float half = (float)(n / 2) * cells * step;
  m.splits = GridSplits(-half, half, 128);
  m.entities = "{\n\"classname\" \"worldspawn\"\n\"perPolyCollision\" \"1\"\n}\n";
  return m;
}

// n x n pillars on a floor, for timing.
inline Map PillarsMap(int n) {
  Map m;
  float size = 64 * (float)n;
  m.brushes.push_back(Brush{{-size, -size, -64}, {size, size, 0}});
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      float x0 = -size + 128 * (float)x + 32, y0 = -size + 128 * (float)y + 32;
      float h = 64 + (float)((x * 7 + y * 13) % 5) * 32;
      Brush b{{x0, y0, 0}, {x0 + 48, y0 + 48, h}};
      if ((x + y) % 3 == 0) b.slopes.push_back({0.70710678f, 0, 0.70710678f, (x0 + 48 + h) * 0.70710678f - 8});
      m.brushes.push_back(b);
    }
  return m;
}

// ---- the renderer's canonical maps
// A quad of two triangles facing +z (lightmapVecs[2]) at height z over
// (x0, y0)..(x1, y1), with texture and lightmap coordinates 0..1.
inline Surface FaceQuad(float x0, float y0, float x1, float y1, float z, int material, int model = 0) {
  Surface f;
  f.type = MST_PLANAR;
  f.material = material;
  f.model = model;
  f.verts = {Vec3{x0, y0, z}, Vec3{x1, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y1, z}};
  f.st = {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}};
  f.lightmap = f.st;
  f.indexes = {0, 2, 1, 0, 3, 2};
  f.lightmapVecs[2] = Vec3{0, 0, 1};
  f.lightmapNum = 0;
  return f;
}

enum RoomMaterial { RM_FLOOR, RM_WALL, RM_SKY, RM_NODRAW, RM_FOG, RM_GLOBALFOG, RM_COUNT };

// The box room split at x = 0 into two clusters that see each other, with
// one surface of each kind in the world: a planar face, a flat 3 x 3 patch,
// a triangle soup, foliage and a flare, and a patch and a soup of a no-draw
// material; inline model *1 holds faces of two materials, *2 only a sky
// face. One lightmap, a light grid matching model 0's bounds, and an
// omni, a projected and a directional light, the projected one after a
// non-light entity carrying "_color".
inline Map RoomMap() {
  Map m = BoxMap();
  m.materials.assign(RM_COUNT, Material{});
  m.materials[RM_FLOOR].name = "textures/room/floor";
  m.materials[RM_WALL].name = "textures/room/wall";
  m.materials[RM_SKY].name = "textures/room/sky";
  m.materials[RM_SKY].surfaceFlags = 0x4;
  m.materials[RM_NODRAW].name = "textures/room/nodraw";
  m.materials[RM_NODRAW].surfaceFlags = 0x80;
  m.materials[RM_FOG].name = "textures/room/fog";
  m.materials[RM_FOG].contentFlags = 0x40;
  m.materials[RM_GLOBALFOG].name = "textures/room/globalfog";
  m.materials[RM_GLOBALFOG].contentFlags = 0x40;
  for (size_t i = 1; i < m.brushes.size(); i++) m.brushes[i].material = RM_WALL;
  m.splits.push_back(Split{0, 0});
  m.regions.clear();
  m.regions.push_back(Region{{-512, -512, 0}, {0, 512, 512}, 0, 0});
  m.regions.push_back(Region{{0, -512, 0}, {512, 512, 512}, 1, 0});
  m.regions.push_back(Region{{-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}, -1, -1});
  m.vis = true;
  m.visClusters = 2;
  m.visRows = {{0, 1}, {0, 1}};
  m.numLightmaps = 1;
  m.lightGrid = true;

  m.surfaces.push_back(FaceQuad(-256, -256, 0, 0, 0, RM_FLOOR));
  Surface patch = PatchSurface(3, 3, [](int i, int j) { return Vec3{64.0f * i, 64.0f * j, 1}; });
  patch.material = RM_FLOOR;
  patch.lightmapNum = 0;
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) patch.st.push_back(Vec2{0.5f * i, 0.5f * j});
  patch.lightmap = patch.st;
  m.surfaces.push_back(patch);
  Surface soup;
  soup.type = MST_TRIANGLE_SOUP;
  soup.material = RM_WALL;
  soup.verts = {Vec3{-128, 128, 8}, Vec3{-64, 128, 8}, Vec3{-64, 192, 8}, Vec3{400, 400, 400}};  // the last unused
  soup.indexes = {0, 1, 2};
  soup.colors = {Rgba{255, 128, 0, 255}, Rgba{255, 128, 0, 255}, Rgba{255, 128, 0, 255}, Rgba{0, 0, 0, 0}};
  m.surfaces.push_back(soup);
  Surface foliage = soup;
  foliage.type = MST_FOLIAGE;
  foliage.verts = {Vec3{128, -128, 4}, Vec3{192, -128, 4}, Vec3{192, -64, 4}};
  foliage.colors.clear();
  m.surfaces.push_back(foliage);
  Surface flare;
  flare.type = MST_FLARE;
  flare.material = RM_FLOOR;
  flare.lightmapOrigin = Vec3{0, 0, 256};
  flare.lightmapVecs[0] = Vec3{1, 0.5f, 0.25f};
  flare.lightmapVecs[2] = Vec3{0, 0, -1};
  m.surfaces.push_back(flare);
  Surface hiddenPatch = PatchSurface(3, 3, [](int i, int j) { return Vec3{-300 + 32.0f * i, 300 + 32.0f * j, 2}; });
  hiddenPatch.material = RM_NODRAW;
  m.surfaces.push_back(hiddenPatch);
  Surface hiddenSoup = soup;
  hiddenSoup.material = RM_NODRAW;
  hiddenSoup.verts = {Vec3{300, 300, 8}, Vec3{364, 300, 8}, Vec3{364, 364, 8}};
  hiddenSoup.colors.clear();
  m.surfaces.push_back(hiddenSoup);

  m.numInlineModels = 2;
  m.surfaces.push_back(FaceQuad(-64, -400, 0, -336, 64, RM_FLOOR, 1));
  m.surfaces.push_back(FaceQuad(0, -400, 64, -336, 64, RM_WALL, 1));
  m.surfaces.push_back(FaceQuad(-64, -400, 64, -336, 96, RM_FLOOR, 1));  // joins the first mesh
  m.surfaces.push_back(FaceQuad(-64, 336, 64, 400, 480, RM_SKY, 2));

  m.entities =
      "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"64 64 128\"\n\"message\" \"room\"\n}\n"
      "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-256 0 32\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"0 0 256\"\n\"light\" \"400\"\n\"_color\" \"1 0.5 0.25\"\n}\n"
      "{\n\"classname\" \"info_null\"\n\"_color\" \"0 1 0\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"128 128 128\"\n\"light_target\" \"0 0 -256\"\n"
      "\"light_right\" \"128 0 0\"\n\"light_up\" \"0 128 0\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"0 0 480\"\n\"parallel\" \"1\"\n\"light_radius\" \"64 64 64\"\n}\n"
      "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n"
      "{\n\"classname\" \"func_static\"\n\"model\" \"*2\"\n}\n";
  return m;
}

// The room with a fog brush in its +x +y corner (its top side the fog's
// surface) and a global fog.
inline Map FogMap() {
  Map m = RoomMap();
  Brush fog{{256, 256, 0}, {512, 512, 128}};
  fog.material = RM_FOG;
  m.brushes.push_back(fog);
  m.fogs.push_back(Fog{"textures/room/fog", (int)m.brushes.size() - 1, 3});
  m.fogs.push_back(Fog{"textures/room/globalfog", -1, -1});
  m.surfaces[0].fogNum = 0;
  return m;
}

// Two 3 x 3 patches of one LOD group meeting along x = 128: the first is
// flat, the second has a bump in its middle column, so that it is
// subdivided more finely along y, and the shared edge has 3 vertexes in the
// first and 5 in the second.
inline Map StitchMap() {
  Map m;
  // a gently curved patch beside a steeper one: 3 against 5 points along the shared edge
  Surface a = PatchSurface(3, 3, [](int i, int j) {
    return Vec3{64.0f * i, 64.0f * j, (i == 1 && j == 1) ? 8.0f : 0.0f};
  });
  Surface b = PatchSurface(3, 3, [](int i, int j) {
    return Vec3{128 + 64.0f * i, 64.0f * j, (i == 1 && j == 1) ? 32.0f : 0.0f};
  });
  for (Surface *p : {&a, &b}) {
    p->lodBoxFromPoints = false;
    p->lightmapVecs[0] = Vec3{0, 0, 0};
    p->lightmapVecs[1] = Vec3{256, 128, 64};
  }
  m.surfaces = {a, b};
  return m;
}

// One lightmap file of a map's external folder (maps/<name>/ beside
// maps/<name>.bsp): its file name there and its bytes.
struct LightmapFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// An uncompressed 24-bit TGA of size x size pixels, all of one colour.
inline std::vector<uint8_t> FlatTga(int size, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> t(18, 0);
  t[2] = 2;  // uncompressed colour
  t[12] = (uint8_t)(size & 0xff), t[13] = (uint8_t)(size >> 8);
  t[14] = (uint8_t)(size & 0xff), t[15] = (uint8_t)(size >> 8);
  t[16] = 24;
  for (int i = 0; i < size * size; i++) t.insert(t.end(), {b, g, r});
  return t;
}

// The external-lightmap map's folder: "lm_<k>.tga" for k = 1..count, so that
// a name ending in 10 sorts before one ending in 2. File k is grey 20 * k,
// which tells the order in which they were read.
inline std::vector<LightmapFile> ExternalLightmapFiles(int count = 10) {
  std::vector<LightmapFile> files;
  for (int k = 1; k <= count; k++) {
    const uint8_t v = (uint8_t)(20 * k);
    files.push_back(LightmapFile{"lm_" + std::to_string(k) + ".tga", FlatTga(8, v, v, v)});
  }
  return files;
}

// The room with an empty lightmap lump: its lightmaps are the files of
// ExternalLightmapFiles in the folder named like the map.
inline Map ExternalLightmapMap() {
  Map m = RoomMap();
  m.numLightmaps = 0;
  return m;
}

}  // namespace bspgen
