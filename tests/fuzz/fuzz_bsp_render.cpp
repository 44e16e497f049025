// fuzz_bsp_render.cpp: mutated BSP maps through the renderer's world
// loader. An input that starts like a map file is loaded as it is (the
// seeds are the generator's room, fog and stitch maps); any other input
// starts with a byte that picks one of those maps (modulo 3) and what to
// change in it (divided by 3, modulo 3):
//   0  every five bytes write one byte at a 32-bit offset (modulo the file);
//   1  the same, with the offset taken inside the lightmap and light grid
//      lumps (the whole file when both are empty);
//   2  the text is entity keys: up to a '|' they join the worldspawn (its
//      "gridsize" among them), the rest is the body of one more light
//      entity, and the map is written again.
// A
// refused map must end in a drop error; nothing may crash, hang or read
// outside the file, and temporary memory must be a stack again after
// every load. Owns the renderer it started and one map file at a time.
#include <vector>

#include "probe_buffers.h"
#include "probe_world.h"
#include "renderer_fuzz.h"
#include "../../tools/bspwriter.h"

static FuzzRenderer R;
static const worldProbe_t *wld;
static const buffersProbe_t *buf;

// The hunk: the blocks of one load, kept until the restart after it (the
// fake's table has a fixed size), and given back at exit before the leak check.
struct FuzzHunk {
  std::vector<void *> blocks;
  void Clear() {
    for (void *p : blocks) free(p);
    blocks.clear();
  }
  ~FuzzHunk() { Clear(); }
};
static FuzzHunk hunk;
static void *FuzzHunkAlloc(int size, ha_pref pref) {
  void *p = calloc(1, size > 0 ? size : 1);
  if (!p) abort();
  hunk.blocks.push_back(p);
  return p;
}

static void Start(void) {
  R.Start("fuzzbsp", {"maps"}, [](refimport_t *imports) { imports->Hunk_Alloc = FuzzHunkAlloc; });
  wld = R.Probe<R_ProbeWorld_t>("R_ProbeWorld")();
  buf = R.Probe<R_ProbeBuffers_t>("R_ProbeBuffers")();
}

// The buffer lists the load made live in tr, which the bench wipes: they are given back first,
// while the buffer records they name are still on the hunk.
static void Restart(void) {
  if (buf->tr->vbos.elements || buf->tr->ibos.elements) buf->shutdownVBOs();  // none before the first bench
  hunk.Clear();
  R.Bench();
  wld->fakeQueries();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  static bspgen::Map maps[3];
  static std::vector<uint8_t> canonical[3];
  if (canonical[0].empty()) {
    maps[0] = bspgen::RoomMap();
    maps[1] = bspgen::FogMap();
    maps[2] = bspgen::StitchMap();
    for (int i = 0; i < 3; i++) canonical[i] = bspgen::Write(maps[i]);
  }
  std::vector<uint8_t> file;
  if (size >= 4 && !memcmp(data, "IBSP", 4)) {
    file.assign(data, data + size);
  } else if (size) {
    const int pick = data[0] % 3, mode = (data[0] / 3) % 3;
    if (mode == 2) {
      const std::string text((const char *)data + 1, size - 1);
      const size_t bar = text.find('|');
      const std::string world = text.substr(0, bar), light = bar == std::string::npos ? "" : text.substr(bar + 1);
      bspgen::Map m = maps[pick];
      const size_t brace = m.entities.find('{');
      if (brace != std::string::npos) m.entities.insert(brace + 1, "\n" + world + "\n");
      m.entities += "{\n\"classname\" \"light\"\n" + light + "\n}\n";
      file = bspgen::Write(m);
    } else {
      file = canonical[pick];
      // the window the offsets fall in: the whole file, or the two lighting lumps
      uint32_t base = 0, span = (uint32_t)file.size();
      if (mode == 1) {
        int32_t ofs[2], len[2];
        memcpy(&ofs[0], &file[8 + LUMP_LIGHTMAPS * 8], 4);
        memcpy(&len[0], &file[12 + LUMP_LIGHTMAPS * 8], 4);
        memcpy(&ofs[1], &file[8 + LUMP_LIGHTGRID * 8], 4);
        memcpy(&len[1], &file[12 + LUMP_LIGHTGRID * 8], 4);
        const int k = len[0] > 0 ? 0 : 1;
        if (len[k] > 0) {
          // both lumps, and the bytes between them, as the generator lays them out
          base = (uint32_t)ofs[k];
          const int32_t end = len[1] > 0 ? ofs[1] + len[1] : ofs[0] + len[0];
          span = (uint32_t)(end - ofs[k]);
        }
      }
      for (size_t i = 1; i + 5 <= size; i += 5) {
        uint32_t offset;
        memcpy(&offset, data + i, 4);
        file[base + offset % span] = data[i + 4];
      }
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
  // What the load made (its hunk blocks, buffer lists, materials and the GL calls recorded) is
  // given back before the next input, so that no input inherits another's world.
  if (setjmp(fakeDropJump) == 0) Restart();
  return 0;
}
