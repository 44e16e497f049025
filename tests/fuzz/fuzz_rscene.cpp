// fuzz_rscene.cpp: the renderer's scene entry points that take counts,
// arrays and records from the modules, under fuzzing: decal projection and
// clipping, mark fragments into exact-size buffers, polygons, scene lights
// run through a view, fog settings and the light grid. The first byte
// picks the entry point; the rest fills its arguments. No input may crash,
// write past a buffer the caller sized, or read outside the world.
#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdint.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "fake_engine.h"
#include "probe_scene.h"
#include "world_fixture.h"

#define FUZZ_MAX_MARK_POINTS 256
#define FUZZ_MAX_MARK_FRAGMENTS 64
#define FUZZ_MAX_POLY_VERTS 64

static const refViewProbe_t *V;
static const refSceneProbe_t *S;
static StripWorld world;
static bspModel_t models[1];
static std::vector<decal_t> decals;
static std::vector<bspGridPoint_t> grid;
static shader_t floorShader;

// ---- reading the input

struct Input {
  const uint8_t *p;
  size_t left;
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | Byte();
    return v;
  }
  uint8_t Byte() {
    if (!left) return 0;
    left--;
    return *p++;
  }
  int Int() { return (int)U32(); }
  // mostly small numbers near the world, sometimes any bit pattern
  float Float() {
    const uint8_t kind = Byte();
    if (kind < 200) return (float)(int16_t)(U32() & 0xFFFF) / 16.0f;
    const uint32_t bits = U32();
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
  }
  void Vec(float *v, int n) {
    for (int i = 0; i < n; i++) v[i] = Float();
  }
};

// ---- set-up

static void FuzzInit(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so", &getRefAPI);
  if (!lib) abort();
  V = ((R_ProbeViews_t)dlsym(lib, "R_ProbeViews"))();
  S = ((R_ProbeScene_t)dlsym(lib, "R_ProbeScene"))();
  static refimport_t imports;
  Fake_InitImports(&imports, "/nonexistent");
  if (!getRefAPI(REF_API_VERSION, &imports)) abort();
  V->init();
  S->startScenePools(64, 512);

  memset(&floorShader, 0, sizeof(floorShader));
  floorShader.sort = 3;
  floorShader.sortedIndex = 5;
  floorShader.interactLight = brtrue;
  V->setSortedShader(5, &floorShader);
  world.Build(4, 256, 128, &floorShader);
  decals.assign(MAX_WORLD_DECALS, decal_t());
  memset(models, 0, sizeof(models));
  models[0].decals = decals.data();
  world.world.models = models;
  world.world.numModels = 1;
  grid.assign(4 * 2 * 2, bspGridPoint_t());
  for (size_t i = 0; i < grid.size(); i++) {
    memset(&grid[i], 0, sizeof(grid[i]));
    grid[i].ambientColor[0] = (i % 3) ? 0.5f : 0;  // some samples solid
    grid[i].direction[2] = 1;
  }
  VectorSet(world.world.lightGridInverseSize, 1 / 64.f, 1 / 64.f, 1 / 64.f);
  world.world.lightGridBounds[0] = 4, world.world.lightGridBounds[1] = 2, world.world.lightGridBounds[2] = 2;
  world.world.lightGridData = grid.data();
  world.world.numLightGridPoints = (int)grid.size();
}

// A view over the strip looking along it, as a scene gives one.
static void Render(Input *in) {
  V->beginScene();
  V->tr->world = &world.world;
  V->tr->frameCount++;
  V->tr->refdef.rdflags = 0;
  V->tr->refdef.time = in->Int() & 0xFFFFF;
  backEndData_t *frame = S->frame();
  V->tr->refdef.lights = frame->lights + 0;
  V->tr->refdef.numLights = *S->numLights;
  V->tr->refdef.polys = frame->polys;
  V->tr->refdef.numPolys = *S->numPolys;
  V->tr->refdef.decalProjectors = frame->decalProjectors;
  V->tr->refdef.numDecalProjectors = *S->numDecalProjectors;
  V->tr->refdef.decals = frame->decals;
  V->tr->refdef.numDecals = *S->numDecals;
  viewParms_t v;
  memset(&v, 0, sizeof(v));
  VectorSet(v.orientation.origin, 8 + (in->Byte() & 127), 0, 64);
  VectorCopy(v.orientation.origin, v.pvsOrigin);
  const vec3_t angles = {(float)(int8_t)in->Byte(), (float)in->Byte() * 1.5f, 0};
  AnglesToAxis(angles, v.orientation.axis);
  v.viewportWidth = 640, v.viewportHeight = 480;
  v.fovX = v.fovY = 90;
  V->tr->refdef.fov_x = V->tr->refdef.fov_y = 90;
  V->renderView(&v);
}

// ---- the entry points

static void FuzzDecal(Input *in) {
  const int numPoints = (in->Byte() & 1) ? (int)(in->Byte() % 6) : in->Int();
  vec3_t points[4];
  for (int i = 0; i < 4; i++) in->Vec(points[i], 3);
  vec4_t projection, color;
  in->Vec(projection, 4);
  in->Vec(color, 4);
  // the first scene gives the renderer its projector array
  V->tr->refdef.decalProjectors = S->frame()->decalProjectors;
  S->projectDecal(0, numPoints, points, projection, color, in->Int() % 100000, in->Int() % 100000);
  Render(in);
  Render(in);
}

static void FuzzMarks(Input *in) {
  const int numPoints = (in->Byte() & 1) ? (int)(in->Byte() % 80) : in->Int();
  static float points[3 * 64];
  for (float &f : points) f = in->Float();
  vec3_t projection;
  in->Vec(projection, 3);
  const int maxPoints = in->Byte() % (FUZZ_MAX_MARK_POINTS + 1);
  const int maxFragments = in->Byte() % (FUZZ_MAX_MARK_FRAGMENTS + 1);
  // exact sizes: any write past them is a finding (plain blocks: no error
  // unwinds through here, and nothing here needs a destructor)
  float *pointBuffer = (float *)malloc(3 * sizeof(float) * (size_t)maxPoints + 1);
  markFragment_t *fragments = (markFragment_t *)malloc(sizeof(markFragment_t) * (size_t)maxFragments + 1);
  V->tr->world = &world.world;
  // the caller's array holds 64 points; a bigger count is cut to that
  const int n = S->markFragments(numPoints > 64 ? 64 : numPoints, (const vec3_t *)points, projection, maxPoints,
                                 (vec3_t *)pointBuffer, maxFragments, fragments);
  if (n < 0 || n > maxFragments) abort();
  int total = 0;
  for (int i = 0; i < n; i++) {
    if (fragments[i].firstPoint != total || fragments[i].numPoints < 1) abort();
    total += fragments[i].numPoints;
  }
  if (total > maxPoints) abort();
  free(pointBuffer);
  free(fragments);
}

static void FuzzPolys(Input *in) {
  const uint8_t kind = in->Byte();
  int numVerts = (int)(in->Byte() % (FUZZ_MAX_POLY_VERTS + 1));
  if (kind & 1) numVerts = in->Int();  // anything: only 1 .. 32767 may be read
  const int numPolys = (int)(int8_t)in->Byte() % 8;
  const bool readable = numVerts >= 1 && numVerts <= FUZZ_MAX_POLY_VERTS && numPolys > 0;
  if (!readable && numVerts >= 1 && numVerts <= 32767 && numPolys > 0) return;  // a contract the caller breaks
  const size_t count = readable ? (size_t)numVerts * numPolys : 1;
  polyVert_t *verts = (polyVert_t *)malloc(count * sizeof(polyVert_t));  // exact size
  for (size_t i = 0; i < count; i++) {
    memset(&verts[i], 0, sizeof(verts[i]));
    in->Vec(verts[i].xyz, 3);
    verts[i].st[0] = in->Float(), verts[i].st[1] = in->Float();
  }
  S->addPolys(1, numVerts, verts, numPolys);
  free(verts);
  Render(in);
}

static void FuzzLight(Input *in) {
  refLight_t l;
  memset(&l, 0, sizeof(l));
  int type = in->Byte() % 4;
  if (type == 3) type = in->Int();
  memcpy(&l.rlType, &type, sizeof(type));
  in->Vec(l.origin, 3);
  in->Vec(l.rotation, 4);
  in->Vec(l.center, 3);
  in->Vec(l.color, 3);
  l.scale = in->Float();
  in->Vec(l.radius, 3);
  in->Vec(l.projTarget, 3);
  in->Vec(l.projRight, 3);
  in->Vec(l.projUp, 3);
  in->Vec(l.projStart, 3);
  in->Vec(l.projEnd, 3);
  l.noShadows = (brboolean)(in->Byte() & 1);
  S->addRefLight(&l);
  const char *shadows[] = {"0", "1", "2", "3"};
  Fake_CvarUserSet("cg_shadows", shadows[in->Byte() % 4]);
  Fake_CvarUserSet("r_dynamicBspOcclusionCulling", (in->Byte() & 1) ? "1" : "0");
  Render(in);
}

static void FuzzFogAndGrid(Input *in) {
  V->tr->world = &world.world;
  for (int i = 0; i < 4; i++) {
    const int fogvar = (in->Byte() & 1) ? (int)(in->Byte() % 12) : in->Int();
    const int var1 = (in->Byte() & 1) ? (int)(in->Byte() % 12) : in->Int();
    S->setFog(fogvar, var1, in->Int(), in->Float(), in->Float(), in->Float(), in->Float());
  }
  S->setGlobalFog((brboolean)(in->Byte() & 1), in->Int(), in->Float(), in->Float(), in->Float(), in->Float());
  V->tr->refdef.time = in->Int();
  V->tr->viewParms.zFar = in->Float();
  S->setFrameFog();
  vec3_t p, a, d, dir;
  in->Vec(p, 3);
  S->lightForPoint(p, a, d, dir);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up;
  if (!up) {
    FuzzInit();
    up = true;
  }
  if (size < 1) return 0;
  Input in = {data + 1, size - 1};
  S->clearFrameLists();
  memset(decals.data(), 0, decals.size() * sizeof(decal_t));
  world.world.globalFog = -1;
  if (setjmp(fakeDropJump)) return 0;  // a drop error is a refusal, not a finding
  switch (data[0] % 5) {
    case 0: FuzzDecal(&in); break;
    case 1: FuzzMarks(&in); break;
    case 2: FuzzPolys(&in); break;
    case 3: FuzzLight(&in); break;
    default: FuzzFogAndGrid(&in); break;
  }
  return 0;
}
