// fuzz_bsp_render.cpp: mutated BSP maps through the renderer's world
// loader. An input that starts like a map file is loaded as it is (the
// seeds are the generator's room, fog and stitch maps); any other input is
// a list of edits to one of those maps as the generator writes them: the
// first byte picks the map, then every five bytes write one byte at a
// 32-bit offset (taken modulo the file's length). A
// refused map must end in a drop error; nothing may crash, hang or read
// outside the file, and temporary memory must be a stack again after
// every load. Owns the renderer it started and one map file at a time.
#include <vector>

#include "probe_world.h"
#include "renderer_fuzz.h"
#include "../../tools/bspwriter.h"

#define FUZZ_LOADS_BEFORE_CLEAR 128  // maps loaded before the hunk is cleared and the renderer restarted

static FuzzRenderer R;
static const worldProbe_t *wld;

// The hunk: blocks kept until the next restart (the fake's table is too
// small for many loads).
static std::vector<void *> hunk;
static void *FuzzHunkAlloc(int size, ha_pref pref) {
  void *p = calloc(1, size > 0 ? size : 1);
  if (!p) abort();
  hunk.push_back(p);
  return p;
}

static void Start(void) {
  R.Start("fuzzbsp", {"maps"}, [](refimport_t *imports) { imports->Hunk_Alloc = FuzzHunkAlloc; });
  wld = R.Probe<R_ProbeWorld_t>("R_ProbeWorld")();
}

static void Restart(void) {
  for (void *p : hunk) free(p);
  hunk.clear();
  R.Bench();
  wld->fakeQueries();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int loads;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  static std::vector<uint8_t> canonical[3];
  if (canonical[0].empty()) {
    canonical[0] = bspgen::Write(bspgen::RoomMap());
    canonical[1] = bspgen::Write(bspgen::FogMap());
    canonical[2] = bspgen::Write(bspgen::StitchMap());
  }
  std::vector<uint8_t> file;
  if (size >= 4 && !memcmp(data, "IBSP", 4)) {
    file.assign(data, data + size);
  } else if (size) {
    file = canonical[data[0] % 3];
    for (size_t i = 1; i + 5 <= size; i += 5) {
      uint32_t offset;
      memcpy(&offset, data + i, 4);
      file[offset % file.size()] = data[i + 4];
    }
  }
  R.Write("maps/f.bsp", file.data(), file.size());
  wld->forgetWorld();
  wld->initVBOs();
  if (setjmp(fakeDropJump) == 0) {
    wld->loadWorld("maps/f.bsp");
    // a loaded world's entity string can be walked to its end and again
    char token[64];
    for (int i = 0; i < 4096 && wld->getEntityToken(token, sizeof(token)); i++) {
    }
  }
  if (fake.tempBlocks != 0) abort();  // the loader released its file and work buffers
  if (++loads >= FUZZ_LOADS_BEFORE_CLEAR) {
    loads = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
