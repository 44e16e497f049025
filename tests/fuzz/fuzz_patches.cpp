// fuzz_patches.cpp: curved patches under fuzzing. Each input describes up to
// three odd control grids (3 to 63 a side, finite coordinates near a
// lattice so that edges are often shared), a subdivision tolerance and
// whether stitching is on; the grids are subdivided, stitched, given shared
// errors and moved to the hunk as a world load does. Every grid must stay
// within 65 x 65 with consistent counts, indexes and neighbours, and no
// heap block may be left behind; ASan watches every read and write. One
// flag takes the coordinates as raw float bits instead (infinities and
// NaNs, as a map file may hold) under the same checks.
#include <stdint.h>

#include <vector>

#include "probe_patches.h"
#include "renderer_fuzz.h"

#define FUZZ_MAX_PATCHES 3
#define FUZZ_MAX_CONTROL 63

static const patchProbe_t *P;
static FuzzRenderer R;

static void Start(void) {
  R.Load(nullptr);
  P = R.Probe<R_ProbePatches_t>("R_ProbePatches")();
  P->init();
}

static void SetValue(const char *name, float value) {
  cvar_t *cv = Fake_CvarFind(name);
  if (!cv) abort();
  cv->value = value;
  cv->integer = (int)value;
}

// Reads the input byte by byte; past its end every byte is 0.
struct Reader {
  const uint8_t *data;
  size_t size, pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  float Raw() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; i++) bits = bits << 8 | Byte();
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
  }
};

static void CheckGrid(const srfGridMesh_t *g) {
  if (g->surfaceType != SF_GRID) abort();
  if (g->width < 2 || g->width > MAX_PATCH_GRID_SIZE || g->height < 2 || g->height > MAX_PATCH_GRID_SIZE) abort();
  if (g->numVerts != g->width * g->height) abort();
  if (g->numTriangles != (g->width - 1) * (g->height - 1) * 2) abort();
  for (int i = 0; i < g->numTriangles; i++)
    for (int e = 0; e < 3; e++) {
      if (g->triangles[i].indexes[e] < 0 || g->triangles[i].indexes[e] >= g->numVerts) abort();
      if (g->triangles[i].neighbors[e] < -1 || g->triangles[i].neighbors[e] >= g->numTriangles) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    Start();
    started = true;
  }
  static const float tolerances[8] = {0.25f, 1, 2, 4, 8, 16, 64, 1000};
  Reader in{data, size};
  const uint8_t flags = in.Byte();
  const int stitching = flags & 1;
  SetValue("r_stitchCurves", (float)stitching);
  SetValue("r_subdivisions", tolerances[(flags >> 1) & 7]);
  const int numPatches = 1 + ((flags >> 4) & 3) % FUZZ_MAX_PATCHES;
  const bool raw = (flags & 0x40) != 0;
  const int zoneBefore = fake.zoneBlocks;

  std::vector<srfVert_t> first;  // patch 0's control points, for shared edges
  int firstWidth = 0, firstHeight = 0;
  srfGridMesh_t *grids[FUZZ_MAX_PATCHES];
  for (int p = 0; p < numPatches; p++) {
    int width = 3 + 2 * (in.Byte() % ((FUZZ_MAX_CONTROL - 1) / 2));
    int height = 3 + 2 * (in.Byte() % ((FUZZ_MAX_CONTROL - 1) / 2));
    const uint8_t share = in.Byte();
    if (p > 0 && (share & 1)) width = firstWidth;
    std::vector<srfVert_t> points(width * height);
    for (int r = 0; r < height; r++)
      for (int c = 0; c < width; c++) {
        srfVert_t &v = points[r * width + c];
        memset(&v, 0, sizeof(v));
        if (raw) {
          for (int k = 0; k < 3; k++) v.xyz[k] = in.Raw();
        } else {
          v.xyz[0] = c * 8.0f + (int8_t)in.Byte() / 16.0f;
          v.xyz[1] = r * 8.0f + (int8_t)in.Byte() / 16.0f;
          v.xyz[2] = (int8_t)in.Byte() * 0.5f;
        }
        v.st[0] = (float)c / (width - 1);
        v.st[1] = (float)r / (height - 1);
      }
    // the first row copies one of patch 0's outer rows: a shared edge
    if (p > 0 && (share & 1)) {
      const int row = (share & 2) ? firstHeight - 1 : 0;
      for (int c = 0; c < width; c++) points[c] = first[row * width + c];
    }
    if (p == 0) {
      first = points;
      firstWidth = width;
      firstHeight = height;
    }
    grids[p] = P->subdivide(width, height, points.data());
    CheckGrid(grids[p]);
    if (grids[p]->height > grids[p]->width) abort();
    // most patches share one group, as the pieces of one map patch do
    grids[p]->lodOrigin[0] = grids[p]->lodOrigin[1] = grids[p]->lodOrigin[2] = 0;
    grids[p]->lodRadius = (share & 4) ? 2.0f : 1.0f;
  }

  std::vector<bspSurface_t> surfaces(numPatches);
  memset(surfaces.data(), 0, surfaces.size() * sizeof(bspSurface_t));
  for (int p = 0; p < numPatches; p++) surfaces[p].data = &grids[p]->surfaceType;
  P->world->surfaces = surfaces.data();
  P->world->numSurfaces = numPatches;
  if (stitching) P->stitchAll();
  for (int p = 0; p < numPatches; p++) CheckGrid((const srfGridMesh_t *)surfaces[p].data);
  P->fixSharedVertexLodError();
  if (stitching) P->moveToHunk();
  for (int p = 0; p < numPatches; p++) {
    const srfGridMesh_t *g = (const srfGridMesh_t *)surfaces[p].data;
    CheckGrid(g);
    if (g->lodFixed != 2) abort();
  }
  if (fake.zoneBlocks != zoneBefore) abort();
  P->world->surfaces = nullptr;
  P->world->numSurfaces = 0;
  Fake_HunkClear();
  return 0;
}
