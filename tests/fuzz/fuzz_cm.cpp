// fuzz_cm.cpp: loads mutated BSP maps into the collision model and, when a
// map is accepted, runs every kind of query and trace on it. A refused map
// must end in a drop error; nothing may crash, hang or read outside the
// input. Owns only the recovery point of one input.
#include "cm_local.h"
#include "../../tools/cm_host.h"

#include <setjmp.h>

static void Queries(void) {
  static const float points[][3] = {{0, 0, 0}, {0, 0, 64}, {-256, 0, 32}, {32, 0, 64}, {256, 8, -32}, {1e4f, -1e4f, 5}};
  const int n = ARRAY_LEN(points);
  vec3_t mins = {-15, -15, -24}, maxs = {15, 15, 32}, none = {0, 0, 0}, yaw = {10, 90, 5};
  trace_t t;
  for (int i = 0; i < n; i++) {
    const float *a = points[i], *b = points[(i + 1) % n];
    int leaf = CM_PointLeafnum(a);
    CM_LeafArea(leaf);
    CM_ClusterPVS(CM_LeafCluster(leaf));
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
  }
  int list[16], last;
  CM_BoxLeafnums(points[0], points[5], list, 16, &last);
  byte bits[MAX_MAP_AREA_BYTES] = {};
  for (int a = -1; a < cm.numAreas && a < 4; a++) {
    CM_AdjustAreaPortalState(a, cm.numAreas - 1, brtrue);
    CM_WriteAreaBits(bits, sizeof(bits), a);
    CM_AreasConnected(a, 0);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    started = true;
    if (!freopen("/dev/null", "w", stdout)) return 0;  // the engine's prints would drown the run
    CM_HostStart(brtrue, 16);
  }
  if (size > (1 << 20)) return 0;
  CM_ClearMap();
  Hunk_Clear();  // the last input's map: the process lives for every input
  if (setjmp(abortframe)) {
    Com_ResetErrorRate();  // refusals follow each other at full speed here
    return 0;              // a refused map: exactly what must happen to bad input
  }
  int checksum;
  CM_LoadMapFromBuffer("maps/fuzz.bsp", data, (int)size, brfalse, &checksum);
  Queries();
  return 0;
}
