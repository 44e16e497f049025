// fuzz_cm.cpp: loads mutated BSP maps into the collision model and runs
// every kind of query and trace on what it holds afterwards. An input that
// starts like a map file ("IBSP") is loaded as it is (the corpus seeds);
// any other input starts with a byte that picks one of the generator's
// maps (two rooms with visibility, the same with a door area, patches and
// a soup; modulo 3) and what to change in it (divided by 3, modulo 3):
//   0  every five bytes write one byte at a 32-bit offset (modulo the file);
//   1  every six bytes set one number of the areas and clusters: the first
//      byte picks a leaf's cluster, a leaf's area, the visibility lump's
//      cluster count or its row size (modulo 4), the second the leaf
//      (modulo the leafs), the last four the 32-bit value;
//   2  as 0, with the offsets inside the leaf and visibility lumps.
// A refused map must end in a drop error that leaves no map behind: every
// count and array of `cm` empty, and every query then answers as with no
// map. Nothing may crash, hang or read outside the input. Owns only the
// recovery point of one input and the generated maps.
#include "cm_local.h"
#include "../../tools/bspwriter.h"
#include "../../tools/cm_host.h"

#include <setjmp.h>

#include <vector>

#define FUZZ_SEED_MAPS 3
#define FUZZ_MUTATION_KINDS 3
#define FUZZ_MAX_INPUT (1 << 20)

// Runs one query; a drop error it raises (a bad number with no map) ends
// only that query.
template <typename F>
static void Guarded(F f) {
  if (setjmp(abortframe)) {
    Com_ResetErrorRate();
    return;
  }
  f();
}

static void Queries(void) {
  static const float points[][3] = {{0, 0, 0}, {0, 0, 64}, {-256, 0, 32}, {32, 0, 64}, {256, 8, -32}, {1e4f, -1e4f, 5}};
  const int n = ARRAY_LEN(points);
  vec3_t mins = {-15, -15, -24}, maxs = {15, 15, 32}, none = {0, 0, 0}, yaw = {10, 90, 5};
  for (int i = 0; i < n; i++) {
    const float *a = points[i], *b = points[(i + 1) % n];
    Guarded([&] {
      int leaf = CM_PointLeafnum(a);
      CM_LeafArea(leaf);
      CM_ClusterPVS(CM_LeafCluster(leaf));
    });
    Guarded([&] {
      trace_t t;
      CM_PointContents(a, 0);
      CM_BoxTrace(&t, a, b, nullptr, nullptr, 0, -1, TT_AABB);
      CM_BoxTrace(&t, a, b, mins, maxs, 0, -1, TT_AABB);
      CM_BoxTrace(&t, a, b, mins, maxs, 0, -1, TT_CAPSULE);
      CM_BoxTrace(&t, a, a, mins, maxs, 0, -1, TT_AABB);
      CM_BiSphereTrace(&t, a, b, 4, 12, 0, -1);
      for (int m = 1; m < CM_NumInlineModels() && m < 4; m++) {
        CM_TransformedBoxTrace(&t, a, b, mins, maxs, m, -1, b, yaw, TT_CAPSULE);
        CM_TransformedPointContents(a, m, none, yaw);
      }
      clipHandle_t h = CM_TempBoxModel(mins, maxs, i & 1);
      CM_TransformedBoxTrace(&t, a, b, mins, maxs, h, -1, none, yaw, (i & 2) ? TT_CAPSULE : TT_AABB);
    });
  }
  Guarded([&] {
    int list[16], last;
    CM_BoxLeafnums(points[0], points[5], list, 16, &last);
  });
  for (int c = -1; c < 4; c++) Guarded([&] { CM_ClusterPVS(c); });
  for (int a = -1; a < 4; a++) {
    byte bits[MAX_MAP_AREA_BYTES] = {};
    Guarded([&] { CM_WriteAreaBits(bits, sizeof(bits), a); });
    Guarded([&] { CM_AreasConnected(a, 0); });
    Guarded([&] { CM_AdjustAreaPortalState(a, cm.numAreas - 1, brtrue); });
  }
}

// ---- mutations of the generated maps

static bool LumpOf(const std::vector<uint8_t> &file, int lump, int32_t *ofs, int32_t *len) {
  memcpy(ofs, &file[8 + lump * 8], 4);
  memcpy(len, &file[12 + lump * 8], 4);
  return *len > 0;
}

// Every five bytes: a 32-bit offset into the window (the two spans laid end
// to end, modulo their sum) and the byte written there.
static void WriteBytes(std::vector<uint8_t> &file, const uint8_t *data, size_t size, uint32_t base1, uint32_t span1,
                       uint32_t base2 = 0, uint32_t span2 = 0) {
  const uint32_t span = span1 + span2;
  if (!span) return;
  for (size_t i = 1; i + 5 <= size; i += 5) {
    uint32_t offset;
    memcpy(&offset, data + i, 4);
    offset %= span;
    file[offset < span1 ? base1 + offset : base2 + (offset - span1)] = data[i + 4];
  }
}

static void SetAreaAndClusterNumbers(std::vector<uint8_t> &file, const uint8_t *data, size_t size) {
  int32_t leafOfs, leafLen, visOfs, visLen;
  LumpOf(file, LUMP_LEAFS, &leafOfs, &leafLen);
  bool vis = LumpOf(file, LUMP_VISIBILITY, &visOfs, &visLen) && visLen >= 8;
  const int leafs = leafLen / (int)sizeof(dleaf_t);
  for (size_t i = 1; i + 6 <= size; i += 6) {
    const int what = data[i] % 4;
    int32_t value;
    memcpy(&value, data + i + 2, 4);
    size_t at;
    if (what < 2) {
      if (leafs < 1) continue;
      // dleaf_t: cluster at 0, area at 4
      at = (size_t)leafOfs + (size_t)(data[i + 1] % leafs) * sizeof(dleaf_t) + (size_t)what * 4;
    } else {
      if (!vis) continue;
      at = (size_t)visOfs + (size_t)(what - 2) * 4;  // cluster count, then row size
    }
    memcpy(&file[at], &value, 4);
  }
}

static std::vector<uint8_t> Mutated(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> canonical[FUZZ_SEED_MAPS];
  if (canonical[0].empty()) {
    bspgen::Map surfaces = bspgen::SurfacesMap(true);
    const bspgen::Map maps[FUZZ_SEED_MAPS] = {bspgen::TwoRoomsMap(), bspgen::DoorRoomsMap(), surfaces};
    for (int i = 0; i < FUZZ_SEED_MAPS; i++) canonical[i] = bspgen::Write(maps[i]);
  }
  std::vector<uint8_t> file = canonical[data[0] % FUZZ_SEED_MAPS];
  const int kind = (data[0] / FUZZ_SEED_MAPS) % FUZZ_MUTATION_KINDS;
  if (kind == 1) {
    SetAreaAndClusterNumbers(file, data, size);
  } else if (kind == 2) {
    int32_t leafOfs, leafLen, visOfs, visLen;
    LumpOf(file, LUMP_LEAFS, &leafOfs, &leafLen);
    if (!LumpOf(file, LUMP_VISIBILITY, &visOfs, &visLen)) visOfs = visLen = 0;
    WriteBytes(file, data, size, (uint32_t)leafOfs, (uint32_t)leafLen, (uint32_t)visOfs, (uint32_t)visLen);
  } else {
    WriteBytes(file, data, size, 0, (uint32_t)file.size());
  }
  return file;
}

// ---- the target

static bool NoMapLeft(void) {
  return !cm.numLeafs && !cm.leafs && !cm.numAreas && !cm.areas && !cm.areaPortals && !cm.numClusters &&
         !cm.visibility && !cm.numNodes && !cm.nodes && !cm.numSubModels && !cm.cmodels && !cm.numBrushes &&
         !cm.brushes && !cm.numSurfaces && !cm.surfaces && !cm.numPlanes && !cm.planes && !cm.entityString;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    started = true;
    if (!freopen("/dev/null", "w", stdout)) return 0;  // the engine's prints would drown the run
    CM_HostStart(brtrue, 16);
  }
  if (size == 0 || size > FUZZ_MAX_INPUT) return 0;
  static std::vector<uint8_t> file;
  if (size >= 4 && !memcmp(data, "IBSP", 4)) file.assign(data, data + size);
  else file = Mutated(data, size);

  CM_ClearMap();
  Hunk_Clear();  // the last input's map: the process lives for every input
  bool refused = false;
  if (setjmp(abortframe)) {
    Com_ResetErrorRate();  // refusals follow each other at full speed here
    refused = true;        // a refused map: exactly what must happen to bad input
  } else {
    int checksum;
    CM_LoadMapFromBuffer("maps/fuzz.bsp", file.data(), (int)file.size(), brfalse, &checksum);
  }
  if (refused && !NoMapLeft()) abort();  // a half-filled map after a refusal
  Queries();
  return 0;
}
