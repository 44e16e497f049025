// renderer_occlusion.cpp: what the entity and light occlusion queries cost
// and save in a frame whose 200 box models stand behind a wall that hides
// them all, with entity and light culling on against off, on Mesa's
// software GL under a non-Mesa driver class (r_glForceDriver icd, where the
// queries are made), through the shipped renderer library and the host's
// fake engine services; also the queries made per candidate, read from the
// renderer's own "r_speeds 8" line. Prints ratios, not times to compare
// across machines. Starts its own Xvfb when no display is set and ends it
// by its PID; owns a temporary home folder it removes.
//   bench_renderer_occlusion [frames]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_renderer.h"
#include "../tools/bspwriter.h"
#include "../tools/md3writer.h"

#define DEFAULT_FRAMES 30
#define BENCH_ROUNDS 4
#define ROOM_HALF 512.0f  // the room spans -512..512 on every axis
#define NUM_BOXES 200
#define BOX_COLUMNS 20
#define EYE_X -384.0f
#define SPEEDS_OCCLUSION "8"

// The room's six inward faces and the wall across it at x = 0.
static bspgen::Map WalledRoom(void) {
  using namespace bspgen;
  Map m;
  m.materials[0].name = "bench/room";
  m.materials.push_back(Material{});
  m.materials[1].name = "bench/wall";
  const float a = ROOM_HALF;
  const Vec3 corners[7][4] = {{{a, -a, -a}, {a, a, -a}, {a, a, a}, {a, -a, a}},
                              {{-a, -a, -a}, {-a, a, -a}, {-a, a, a}, {-a, -a, a}},
                              {{-a, a, -a}, {a, a, -a}, {a, a, a}, {-a, a, a}},
                              {{-a, -a, -a}, {a, -a, -a}, {a, -a, a}, {-a, -a, a}},
                              {{-a, -a, a}, {a, -a, a}, {a, a, a}, {-a, a, a}},
                              {{-a, -a, -a}, {a, -a, -a}, {a, a, -a}, {-a, a, -a}},
                              {{0, -a, -a}, {0, a, -a}, {0, a, a}, {0, -a, a}}};
  for (int k = 0; k < 7; k++) {
    Surface s;
    s.type = MST_PLANAR;
    s.material = k == 6 ? 1 : 0;
    s.verts.assign(corners[k], corners[k] + 4);
    s.indexes = {0, 1, 2, 0, 2, 3};
    m.surfaces.push_back(s);
  }
  return m;
}

static bool PrepareHome(const std::string &home) {
  mkdir((home + "/maps").c_str(), 0750);
  mkdir((home + "/models").c_str(), 0750);
  mkdir((home + "/scripts").c_str(), 0750);
  static const char script[] =
      "bench/room\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.2 0.2 0.2 )\n\t}\n}\n"
      "bench/wall\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.4 0.4 0.4 )\n\t}\n}\n"
      "models/box\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.8 0.6 0.2 )\n\t}\n}\n";
  if (!Bench_WriteFile(home + "/scripts/occlusion.shader", script, sizeof(script) - 1)) return false;
  const std::string box = md3w::Md3();
  if (!Bench_WriteFile(home + "/models/box.md3", box.data(), box.size())) return false;
  const std::vector<uint8_t> bytes = bspgen::Write(WalledRoom());
  return Bench_WriteFile(home + "/maps/occluder.bsp", bytes.data(), bytes.size());
}

// One frame: the boxes in rows behind the wall, one light among them, the
// eye in front of the wall looking at it.
static void Frame(benchRenderer_t *ren, brhandle_t model) {
  refexport_t *re = ren->re;
  re->BeginFrame(STEREO_CENTER);
  re->ClearScene();
  for (int i = 0; i < NUM_BOXES; i++) {
    refEntity_t e;
    memset(&e, 0, sizeof(e));
    e.reType = RT_MODEL;
    e.hModel = model;
    e.origin[0] = 64.0f + 40.0f * (float)(i / BOX_COLUMNS);
    e.origin[1] = -380.0f + 40.0f * (float)(i % BOX_COLUMNS);
    e.origin[2] = -100.0f + 10.0f * (float)(i % 7);
    memcpy(e.lightingOrigin, e.origin, sizeof(e.origin));
    memcpy(e.oldorigin, e.origin, sizeof(e.origin));
    e.axis[0][0] = e.axis[1][1] = e.axis[2][2] = 1;
    e.skeleton.type = SK_INVALID;
    re->AddRefEntityToScene(&e);
  }
  const vec3_t lightOrigin = {200, 0, -60};
  re->AddLightToScene(lightOrigin, 100, 1, 1, 1, 1, 0, 0);
  refdef_t fd;
  memset(&fd, 0, sizeof(fd));
  fd.width = ren->config.vidWidth;
  fd.height = ren->config.vidHeight;
  fd.fov_x = fd.fov_y = 90;
  fd.vieworg[0] = EYE_X;
  fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1;
  re->RenderScene(&fd);
  re->EndFrame(nullptr, nullptr);
  re->Finish();  // the software GL's work counted in the frame it belongs to
  Fake_PumpEvents();
}

// Seconds per frame, with the library's printing out of the way.
static double TimeFrames(benchRenderer_t *ren, brhandle_t model, int frames) {
  return Bench_Quiet([&] {
    const double start = Bench_Now();
    for (int f = 0; f < frames; f++) Frame(ren, model);
    return (Bench_Now() - start) / frames;
  });
}

// The counts of the renderer's occlusion line for one frame; false when it
// printed none.
static bool OcclusionCounts(benchRenderer_t *ren, brhandle_t model, int *queries, int *multi, int *culled) {
  char path[] = "/tmp/benchocc.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);
  close(fd);
  Fake_CvarUserSet("r_speeds", SPEEDS_OCCLUSION);
  Frame(ren, model);
  Frame(ren, model);  // each line reports the frame before it
  Fake_CvarUserSet("r_speeds", "0");
  Frame(ren, model);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  FILE *f = fopen(path, "r");
  bool found = false;
  char line[512];
  while (f && fgets(line, sizeof(line), f)) {
    int saves, lights;
    if (sscanf(line, "occlusion queries:%d multi:%d saved:%d culled lights:%d culled entities:%d", queries, multi,
               &saves, &lights, culled) == 5)
      found = true;
  }
  if (f) fclose(f);
  unlink(path);
  return found;
}

int main(int argc, char **argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : DEFAULT_FRAMES;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_occlusion")) return 1;
  const std::string home = Bench_MakeHome("benchocc");
  int status = 1;
  benchRenderer_t ren = {};
  if (!home.empty() && PrepareHome(home) &&
      Bench_StartRenderer(&ren, "libzarnGL3i386.so", home,
                          {{"r_mode", "-1"}, {"r_customwidth", "640"}, {"r_customheight", "480"},
                           {"r_glForceDriver", "icd"}})) {
    brhandle_t model = 0;
    Bench_Quiet([&] {
      ren.re->LoadWorld("maps/occluder.bsp");
      model = ren.re->RegisterModel("models/box.md3");
      ren.re->EndRegistration();
      return true;
    });
    if (model > 0) {
      // rounds of each setting in turn, the best of each: a shared machine's
      // other work lands in some rounds, not in the figures
      double on = 1e9, off = 1e9;
      TimeFrames(&ren, model, 8);  // warm-up: programs bound, caches filled
      for (int round = 0; round < BENCH_ROUNDS; round++) {
        Fake_CvarUserSet("r_dynamicEntityOcclusionCulling", "1");
        Fake_CvarUserSet("r_dynamicLightOcclusionCulling", "1");
        on = std::min(on, TimeFrames(&ren, model, frames));
        Fake_CvarUserSet("r_dynamicEntityOcclusionCulling", "0");
        Fake_CvarUserSet("r_dynamicLightOcclusionCulling", "0");
        off = std::min(off, TimeFrames(&ren, model, frames));
      }
      Fake_CvarUserSet("r_dynamicEntityOcclusionCulling", "1");
      Fake_CvarUserSet("r_dynamicLightOcclusionCulling", "1");
      int queries = 0, multi = 0, culled = 0;
      const bool counted = OcclusionCounts(&ren, model, &queries, &multi, &culled);
      printf("renderer_occlusion: %d frames of a %dx%d view, %d boxes and a light behind a wall, on %s\n", frames,
             ren.config.vidWidth, ren.config.vidHeight, NUM_BOXES, ren.config.renderer_string);
      printf("renderer_occlusion: frame with occlusion culling / without = %.2f (ms: on %.3f, off %.3f)\n", on / off,
             on * 1e3, off * 1e3);
      if (counted)
        printf("renderer_occlusion: queries per candidate = %.3f (%d boxes and a light: %d queries, %d batches, %d boxes "
               "culled)\n",
               (double)queries / (NUM_BOXES + 1), NUM_BOXES, queries, multi, culled);
      else
        printf("renderer_occlusion: no occlusion line was printed\n");
      status = counted ? 0 : 1;
    } else {
      printf("renderer_occlusion: the world or the model did not load\n");
    }
  } else {
    printf("renderer_occlusion: the renderer did not start\n");
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
