// fuzz_world_lighting.cpp: the world's lighting data under fuzzing. The
// first byte picks the input's kind: a light grid lump (with the world's
// bounds and cell size as raw float bits, or the size as the text of the
// "gridsize" key), a lightmap lump (the input repeated into up to four
// whole lightmaps and a tail), or a floating-point lightmap file in the
// map's folder, loaded on the half-float or the 8-bit path. A grid that is
// kept must match its lump and its bounds, every point finite with a unit
// direction; an atlas must have one of its two sizes; no zone block may be
// left behind. ASan watches every read and write.
#include <math.h>
#include <sys/stat.h>

#include <vector>

#include "fuzz_image_bench.h"
#include "probe_lighting.h"

#define FUZZ_MAX_LIGHTMAPS 4
#define FUZZ_GRIDSIZE_CHARS 48

static FuzzImageBench bench;
static const lightingProbe_t *L;
static bspModel_t model;

static void Start(void) {
  bench.Start(false);
  // driver mipmaps: the software chain of every 1024 atlas would dominate the run
  bench.config2.generateMipmapAvailable = brtrue;
  bench.img->bench(&bench.config, &bench.config2);
  mkdir((bench.home + "/maps").c_str(), 0750);
  mkdir((bench.home + "/maps/f").c_str(), 0750);
  L = bench.Probe<R_ProbeLighting_t>("R_ProbeLighting")();
}

static void SetValue(const char *name, int value) {
  cvar_t *cv = Fake_CvarFind(name);
  if (!cv) abort();
  cv->value = (float)value;
  cv->integer = value;
}

static float Raw(const uint8_t *p) {
  float f;
  memcpy(&f, p, sizeof(f));
  return f;
}

static void CheckGrid(const world_t *w, size_t length) {
  if (!w->lightGridData) return;
  int64_t points = 1;
  for (int j = 0; j < 3; j++) {
    if (w->lightGridBounds[j] < 1 || w->lightGridBounds[j] > LIGHT_GRID_MAX_BOUND) abort();
    if (!(w->lightGridSize[j] > 0) || !isfinite(w->lightGridSize[j])) abort();
    points *= w->lightGridBounds[j];
  }
  if (points != w->numLightGridPoints || (size_t)points * LIGHT_GRID_POINT_BYTES != length) abort();
  for (int i = 0; i < w->numLightGridPoints; i++) {
    const bspGridPoint_t &p = w->lightGridData[i];
    const float len = sqrtf(DotProduct(p.direction, p.direction));
    if (!(fabsf(len - 1) < 1e-3f)) abort();
    for (int j = 0; j < 3; j++)
      if (!(p.ambientColor[j] >= 0 && p.ambientColor[j] <= 1 && p.directedColor[j] >= 0 && p.directedColor[j] <= 1))
        abort();
  }
}

static void Grid(const uint8_t *data, size_t size, bool text) {
  world_t *w = L->world;
  memset(&model, 0, sizeof(model));
  w->models = &model;
  w->numModels = 1;
  VectorSet(w->lightGridSize, 64, 64, 128);
  if (size < 24) return;
  for (int j = 0; j < 3; j++) {
    model.bounds[0][j] = Raw(data + j * 4);
    model.bounds[1][j] = Raw(data + 12 + j * 4);
  }
  data += 24, size -= 24;
  if (text) {
    char value[FUZZ_GRIDSIZE_CHARS + 1];
    size_t n = size < FUZZ_GRIDSIZE_CHARS ? size : FUZZ_GRIDSIZE_CHARS;
    memcpy(value, data, n);
    value[n] = 0;
    L->parseGridSize(value, w->lightGridSize);
    data += n, size -= n;
  } else if (size >= 12) {
    for (int j = 0; j < 3; j++) w->lightGridSize[j] = Raw(data + j * 4);
    data += 12, size -= 12;
  }
  L->loadLightGrid(size ? data : nullptr, (int)size);
  CheckGrid(w, size);
  w->lightGridData = nullptr;
  w->models = nullptr;
  w->numModels = 0;
}

static bool Atlas(const uint8_t *data, size_t size) {
  if (!size) return false;
  const int count = data[0] % (FUZZ_MAX_LIGHTMAPS + 1);
  const size_t tail = size > 1 ? data[1] : 0;
  std::vector<byte> lump((size_t)count * LIGHTMAP_LUMP_BYTES + tail);
  for (size_t i = 0; i < lump.size(); i++) lump[i] = data[i % size];
  L->loadLightmaps(lump.empty() ? nullptr : lump.data(), (int)lump.size(), "maps/f.bsp");
  if (lump.empty()) return false;
  if (L->tr->fatLightmapSize != 1024 || L->tr->fatLightmapStep != 8) abort();
  return true;
}

static bool HdrFile(const uint8_t *data, size_t size, bool halfFloats) {
  bench.config2.textureHalfFloatAvailable = bench.config2.textureFloatAvailable = halfFloats ? brtrue : brfalse;
  bench.config2.framebufferObjectAvailable = bench.config2.framebufferBlitAvailable = halfFloats ? brtrue : brfalse;
  bench.img->forceCaps(&bench.config, &bench.config2);
  SetValue("r_hdrRendering", halfFloats ? 1 : 0);
  bench.Write("maps/f/lm_0.hdr", data, size);
  L->tr->worldHDR_RGBE = brtrue;
  L->loadLightmaps(nullptr, 0, "maps/f.bsp");
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    Start();
    started = true;
  }
  if (size < 1) return 0;
  // 0-1 raw grid sizes, 2-3 "gridsize" texts, 4 an atlas, 5 half floats, 6 bytes
  const uint8_t kind = data[0] % 7;
  const int zoneBefore = fake.zoneBlocks;
  static volatile bool madeRecord;
  madeRecord = false;
  L->tr->worldHDR_RGBE = L->tr->worldDeluxeMapping = brfalse;
  if (setjmp(fakeDropJump) == 0) {
    if (kind < 4)
      Grid(data + 1, size - 1, kind >= 2);
    else if (kind == 4)
      madeRecord = Atlas(data + 1, size - 1);
    else
      madeRecord = HdrFile(data + 1, size - 1, kind == 5);
  }
  // the lists point at images of the hunk the bench clears now and then
  Com_DestroyGrowList(&L->tr->lightmaps);
  Com_DestroyGrowList(&L->tr->deluxemaps);
  Com_InitGrowList(&L->tr->lightmaps, 16);
  Com_InitGrowList(&L->tr->deluxemaps, 16);
  if (fake.zoneBlocks != zoneBefore && kind < 4) abort();
  bench.EndInput(madeRecord || kind < 4);  // a grid is hunk memory too
  return 0;
}
