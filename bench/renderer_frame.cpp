// renderer_frame.cpp: what a frame costs in GL draw calls and time, two
// ways each. First a generated map of planar faces, curved patches and
// triangle soups is loaded and one view over all of it is drawn through
// the real surface walk, sorting, back end, batch, stage iterators and
// stage renderers, with r_vboFaces 1 (faces drawn from the world's own
// buffers, one call per batch) against 0 (faces copied into the streaming
// batch). Then 2,000 pictures of one material are drawn through the 2D
// commands against 2,000 that alternate between two materials (every
// picture ends a batch). All on the probe build's recording GL in counting
// mode, without a window: the times are the renderer's own work with no
// driver behind it, printed as ratios, not times to compare across
// machines. Owns a temporary home folder it removes before it returns;
// never registered as a test (its figures vary with the machine).
//   bench_renderer_frame [frames]
#define BR_GL_NO_REDIRECT
#include <dlfcn.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bench_renderer.h"
#include "probe_2d.h"
#include "probe_backend.h"
#include "probe_materials.h"
#include "probe_surfaces.h"
#include "probe_views.h"
#include "probe_world.h"
#include "../tools/bspwriter.h"

#define DEFAULT_FRAMES 20
#define BENCH_ROUNDS 3
#define BENCH_FACE_SIDE 48      // 48 x 48 planar faces
#define BENCH_PATCH_SIDE 8      // 8 x 8 curved patches
#define BENCH_SOUP_SIDE 6       // 6 x 6 soups of 8 x 8 quads
#define BENCH_SOUP_CELLS 8
#define BENCH_MATERIALS 4
#define BENCH_PICTURES 2000
#define BENCH_2D_PASSES 20

static const char *const glslFiles[] = {
    "generic", "lightMapping", "vertexLighting_DBS_world", "vertexLighting_DBS_entity", "geometricFill",
    "deferredLighting", "forwardLighting", "shadowFill", "reflection_CB", "skybox", "fogBrenth3", "fogGlobal",
    "heatHaze", "screen", "portal", "toneMapping", "contrast", "cameraEffects", "blurX", "blurY", "debugShadowMap",
    "vertexSkinning", "vertexAnimation", "deformVertexes", "reliefMapping"};

// The map: a floor of faces in four materials, a field of bumped patches
// beside it and a field of soups beyond, all below a viewer high above the
// middle looking down, so that one view holds every surface.
static bspgen::Map FrameMap(void) {
  using namespace bspgen;
  Map m;
  m.materials.assign(BENCH_MATERIALS, Material{});
  for (int i = 0; i < BENCH_MATERIALS; i++) m.materials[i].name = "textures/bench/m" + std::to_string(i);
  for (int y = 0; y < BENCH_FACE_SIDE; y++)
    for (int x = 0; x < BENCH_FACE_SIDE; x++) {
      // lightmapped faces among unlit patches and soups: the faces of a
      // material make batches of their own, which either setting draws whole
      m.surfaces.push_back(FaceQuad(32.0f * x, 32.0f * y, 32.0f * x + 32, 32.0f * y + 32, 0, (x + y) % BENCH_MATERIALS));
    }
  const float patchY0 = 32.0f * BENCH_FACE_SIDE;
  for (int r = 0; r < BENCH_PATCH_SIDE; r++)
    for (int c = 0; c < BENCH_PATCH_SIDE; c++) {
      const float x0 = 128.0f * c, y0 = patchY0 + 128.0f * r, h = 16.0f + 16.0f * ((c * 7 + r * 3) % 4);
      Surface p = PatchSurface(5, 5, [&](int i, int j) {
        return Vec3{x0 + 32.0f * i, y0 + 32.0f * j, ((i & 1) || (j & 1)) ? h : 0.0f};
      });
      p.material = (r + c) % BENCH_MATERIALS;
      m.surfaces.push_back(p);
    }
  const float soupY0 = patchY0 + 128.0f * BENCH_PATCH_SIDE;
  const float step = 16;
  for (int by = 0; by < BENCH_SOUP_SIDE; by++)
    for (int bx = 0; bx < BENCH_SOUP_SIDE; bx++) {
      Surface s;
      s.type = MST_TRIANGLE_SOUP;
      s.material = (bx + by) % BENCH_MATERIALS;
      const float x0 = bx * BENCH_SOUP_CELLS * step, y0 = soupY0 + by * BENCH_SOUP_CELLS * step;
      for (int j = 0; j <= BENCH_SOUP_CELLS; j++)
        for (int i = 0; i <= BENCH_SOUP_CELLS; i++)
          s.verts.push_back(Vec3{x0 + step * i, y0 + step * j, 8.0f * ((i + j) & 1)});
      for (int j = 0; j < BENCH_SOUP_CELLS; j++)
        for (int i = 0; i < BENCH_SOUP_CELLS; i++) {
          const int a = j * (BENCH_SOUP_CELLS + 1) + i, b = a + 1, c = a + BENCH_SOUP_CELLS + 1, d = c + 1;
          s.indexes.insert(s.indexes.end(), {a, c, d, a, d, b});
        }
      m.surfaces.push_back(s);
    }
  m.splits = GridSplits(0, 32.0f * BENCH_FACE_SIDE, 256);
  return m;
}

// A home with the map, its materials (one plain stage each on the built-in
// white image) and placeholder GLSL texts for every program class.
static std::string MakeHome(void) {
  char tmpl[] = "/tmp/brframe.XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  const std::string home = tmpl;
  mkdir((home + "/maps").c_str(), 0750);
  mkdir((home + "/glsl").c_str(), 0750);
  mkdir((home + "/scripts").c_str(), 0750);
  std::string script;
  for (int i = 0; i < BENCH_MATERIALS; i++)
    script += "textures/bench/m" + std::to_string(i) + "\n{\n  {\n    map $whiteimage\n  }\n}\n";
  if (!Bench_WriteFile(home + "/scripts/frame.shader", script.data(), script.size())) return home;
  const std::vector<uint8_t> bytes = bspgen::Write(FrameMap());
  if (!Bench_WriteFile(home + "/maps/frame.bsp", bytes.data(), bytes.size())) return home;
  static const char text[] = "void main() {}\n";
  for (const char *f : glslFiles)
    for (const char *suffix : {"_vp.glsl", "_fp.glsl"})
      if (!Bench_WriteFile(home + "/glsl/" + f + suffix, text, sizeof(text) - 1)) return home;
  return home;
}

static void RemoveHome(const std::string &home) {
  if (home.empty()) return;
  const std::string cmd = "rm -rf '" + home + "'";
  if (system(cmd.c_str())) {
  }
}

static void SetCvar(const char *name, int value) {
  if (cvar_t *cv = Fake_CvarFind(name)) cv->integer = value, cv->value = (float)value;
}

static const glProbe_t *gl;
static const refViewProbe_t *V;
static const backendProbe_t *B;
static const surfacesProbe_t *S;
static const probe2D_t *P2;
static world_t *frameWorld;

static int DrawCalls(void) { return gl->count("glDrawElements") + gl->count("glMultiDrawElements"); }

// One frame: the view built by the front end, then its draw-view record
// run by the back end.
static std::vector<unsigned char> viewList;
static void OneFrame(void) {
  V->beginScene();
  V->tr->frameCount++;
  V->tr->world = frameWorld;
  V->tr->refdef.rdflags = 0;
  V->tr->refdef.fov_x = V->tr->refdef.fov_y = 90;
  V->tr->refdef.width = 640;
  V->tr->refdef.height = 480;
  viewParms_t v;
  memset(&v, 0, sizeof(v));
  const float middle = 16.0f * BENCH_FACE_SIDE;
  VectorSet(v.orientation.origin, middle, middle + 512, 3000);
  VectorCopy(v.orientation.origin, v.pvsOrigin);
  // looking straight down: forward -z, left +y, up +x
  VectorSet(v.orientation.axis[0], 0, 0, -1);
  VectorSet(v.orientation.axis[1], 0, 1, 0);
  VectorSet(v.orientation.axis[2], 1, 0, 0);
  v.viewportWidth = 640;
  v.viewportHeight = 480;
  v.fovX = v.fovY = 90;
  V->resetCommands();
  V->renderView(&v);
  const drawViewCommand_t *cmd = V->drawView(0);
  if (!cmd) return;
  viewList.resize(sizeof(*cmd) + sizeof(int));
  memcpy(viewList.data(), cmd, sizeof(*cmd));
  const int end = RC_END_OF_LIST;
  memcpy(viewList.data() + sizeof(*cmd), &end, sizeof(end));
  B->execute(viewList.data());
}

struct FrameFigures {
  double ms;
  int draws, batches, surfaces;
};

static FrameFigures TimeFrames(int vboFaces, int frames) {
  SetCvar("r_vboFaces", vboFaces);
  FrameFigures f = {1e9, 0, 0, 0};
  Bench_Quiet([&] {
    OneFrame();  // warm: the first view marks every node
    return 0;
  });
  gl->clear();
  const int batchesBefore = B->backEnd->pc.c_batches;
  Bench_Quiet([&] {
    OneFrame();
    return 0;
  });
  f.batches = B->backEnd->pc.c_batches - batchesBefore;
  f.draws = DrawCalls();
  f.surfaces = V->tr->refdef.numDrawSurfs;
  for (int round = 0; round < BENCH_ROUNDS; round++) {
    const double start = Bench_Now();
    Bench_Quiet([&] {
      for (int i = 0; i < frames; i++) OneFrame();
      return 0;
    });
    const double ms = (Bench_Now() - start) * 1000.0 / frames;
    if (ms < f.ms) f.ms = ms;
  }
  return f;
}

// 2,000 stretched pictures in one command list; alternate switches the
// material on every picture.
static std::vector<unsigned char> picList;
static void BuildPictures(bool alternate) {
  picList.assign(BENCH_PICTURES * sizeof(stretchPicCommand_t) + sizeof(int), 0);
  for (int i = 0; i < BENCH_PICTURES; i++) {
    stretchPicCommand_t c;
    memset(&c, 0, sizeof(c));
    c.commandId = RC_STRETCH_PIC;
    c.shader = P2->material(alternate ? (i & 1) : 0);
    c.x = (float)(i % 50) * 12, c.y = (float)(i / 50) * 12, c.w = c.h = 10;
    c.s2 = c.t2 = 1;
    c.gradientColor[0] = c.gradientColor[1] = c.gradientColor[2] = c.gradientColor[3] = 255;
    memcpy(picList.data() + i * sizeof(c), &c, sizeof(c));
  }
  const int end = RC_END_OF_LIST;
  memcpy(picList.data() + BENCH_PICTURES * sizeof(stretchPicCommand_t), &end, sizeof(end));
}

static void OnePicturePass(void) {
  P2->execute(picList.data());
  if (P2->tess->numIndexes) S->end();  // the last batch, as the next view or the swap would draw it
}

struct PictureFigures {
  double us;
  int draws, batches;
};

static PictureFigures TimePictures(bool alternate) {
  BuildPictures(alternate);
  PictureFigures f = {1e9, 0, 0};
  Bench_Quiet([&] {
    P2->init();
    OnePicturePass();
    return 0;
  });
  gl->clear();
  const int batchesBefore = P2->backEnd->pc.c_batches;
  Bench_Quiet([&] {
    OnePicturePass();
    return 0;
  });
  f.draws = DrawCalls();
  f.batches = P2->backEnd->pc.c_batches - batchesBefore;
  for (int round = 0; round < BENCH_ROUNDS; round++) {
    const double start = Bench_Now();
    Bench_Quiet([&] {
      for (int i = 0; i < BENCH_2D_PASSES; i++) OnePicturePass();
      return 0;
    });
    const double us = (Bench_Now() - start) * 1e6 / BENCH_2D_PASSES;
    if (us < f.us) f.us = us;
  }
  return f;
}

static double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

int main(int argc, char **argv) {
  const int frames = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_FRAMES;
  const std::string home = MakeHome();
  if (home.empty()) return 1;
  int status = 1;
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary((std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
  R_Probe_t probeFn = lib ? (R_Probe_t)dlsym(lib, "R_Probe") : nullptr;
  R_ProbeMaterials_t matFn = lib ? (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials") : nullptr;
  R_ProbeWorld_t worldFn = lib ? (R_ProbeWorld_t)dlsym(lib, "R_ProbeWorld") : nullptr;
  R_ProbeViews_t viewsFn = lib ? (R_ProbeViews_t)dlsym(lib, "R_ProbeViews") : nullptr;
  R_ProbeBackend_t backendFn = lib ? (R_ProbeBackend_t)dlsym(lib, "R_ProbeBackend") : nullptr;
  R_ProbeSurfaces_t surfacesFn = lib ? (R_ProbeSurfaces_t)dlsym(lib, "R_ProbeSurfaces") : nullptr;
  R_Probe2D_t p2Fn = lib ? (R_Probe2D_t)dlsym(lib, "R_Probe2D") : nullptr;
  static refimport_t imports;
  if (!probeFn || !matFn || !worldFn || !viewsFn || !backendFn || !surfacesFn || !p2Fn) {
    fprintf(stderr, "bench_renderer_frame: the probe build's probes are missing\n");
    RemoveHome(home);
    return 1;
  }
  Fake_InitImports(&imports, home.c_str());
  Fake_CvarUserSet("r_mode", "3");
  if (!getRefAPI(REF_API_VERSION, &imports)) {
    RemoveHome(home);
    return 1;
  }
  gl = probeFn()->gl;
  V = viewsFn();
  B = backendFn();
  S = surfacesFn();
  P2 = p2Fn();
  const worldProbe_t *W = worldFn();
  const materialProbe_t *M = matFn();
  glconfig_t c;
  glconfig2_t c2;
  Bench_WindowlessConfig(&c, &c2);
  c.vidWidth = 640;
  c.vidHeight = 480;
  bool loaded = false;
  Bench_Quiet([&] {
    probeFn()->images->bench(&c, &c2);
    gl->install(0);
    gl->setRecording(0);
    M->builtinImages();
    M->initShaders();
    V->init();
    W->forgetWorld();
    W->initVBOs();
    W->fakeQueries();
    if (setjmp(fakeDropJump) == 0) {
      W->loadWorld("maps/frame.bsp");
      loaded = true;
    }
    if (loaded && setjmp(fakeDropJump) == 0) P2->programs();
    else loaded = false;
    return 0;
  });
  if (!loaded) {
    fprintf(stderr, "bench_renderer_frame: the map or the programs did not load\n");
  } else {
    frameWorld = W->tr->world;
    // the back end finds each surface's material by its place in the sorted list
    if (B->setSortedShader)
      for (int i = 0; i < W->tr->numShaders; i++) B->setSortedShader((uint32_t)i, W->tr->sortedShaders[i]);
    B->init();
    S->init();  // the tessellators back in the surface table
    SetCvar("r_logFile", 0);
    const FrameFigures on = TimeFrames(1, frames), off = TimeFrames(0, frames);
    const PictureFigures one = TimePictures(false), two = TimePictures(true);

    printf("World frame: %d faces, %d patches, %d soups in %d materials; best of %d rounds of %d frames\n",
           BENCH_FACE_SIDE * BENCH_FACE_SIDE, BENCH_PATCH_SIDE * BENCH_PATCH_SIDE, BENCH_SOUP_SIDE * BENCH_SOUP_SIDE,
           BENCH_MATERIALS, BENCH_ROUNDS, frames);
    printf("  r_vboFaces 1: %.3f ms per frame, %d batches, %d draw calls, %d surfaces in view\n", on.ms, on.batches,
           on.draws, on.surfaces);
    printf("  r_vboFaces 0: %.3f ms per frame, %d batches, %d draw calls, %d surfaces in view\n", off.ms, off.batches,
           off.draws, off.surfaces);
    printf("  frame time 1 / 0: %.2f; draw calls 1 / 0: %.2f (recording GL, no driver)\n", Ratio(on.ms, off.ms),
           Ratio(on.draws, off.draws));
    printf("Pictures: %d stretched pictures per pass, best of %d rounds of %d passes\n", BENCH_PICTURES, BENCH_ROUNDS,
           BENCH_2D_PASSES);
    printf("  one material:  %.1f us per pass, %d batches, %d draw calls\n", one.us, one.batches, one.draws);
    printf("  two alternate: %.1f us per pass, %d batches, %d draw calls\n", two.us, two.batches, two.draws);
    printf("  time alternating / one: %.2f; draw calls alternating / one: %.0f\n", Ratio(two.us, one.us),
           Ratio(two.draws, one.draws));
    status = on.draws > 0 && off.draws > 0 && one.draws > 0 ? 0 : 1;
    if (status) printf("  NOTHING DRAWN: the figures above are not meaningful\n");
    Bench_Quiet([&] {
      P2->shutdown();
      return 0;
    });
  }
  V->tr->world = nullptr;
  Fake_HunkClear();
  // the library stays loaded: its start-up blocks stay reachable through its
  // globals until the process ends, as in the unit tests
  RemoveHome(home);
  return status;
}
