// bench_2d.h: the fixture of the 2D drawing tests: the image bench with
// the generic program built (placeholder GLSL), the 2D probe, the
// recording GL with markers on, a 640 x 480 window, r_logFile set.
#pragma once

#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_2d.h"

namespace bench2d {

enum : unsigned {
  T_LINEAR = 0x2601,
  T_MAG_FILTER = 0x2800,
  T_WRAP_S = 0x2802,
  T_WRAP_T = 0x2803,
  T_CLAMP_TO_EDGE = 0x812F,
  T_CLAMP_TO_BORDER = 0x812D,
  T_BORDER_COLOR = 0x1004,
  T_TRIANGLES = 0x0004,
  T_UNSIGNED_INT = 0x1405,
};

class Bench2D : public ImageBench {
 public:
  const probe2D_t *P = nullptr;
  bool built = false;
  static constexpr int kWidth = 640, kHeight = 480;

  void SetUp() override {
    Caps caps;
    caps.c.vidWidth = kWidth;
    caps.c.vidHeight = kHeight;
    Start(caps);
    R_Probe2D_t fn = (R_Probe2D_t)dlsym(lib, "R_Probe2D");
    ASSERT_TRUE(fn);
    P = fn();
    gl->install(1);
    WriteBlankPrograms();
    const std::string out = Output([&] { P->programs(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    built = true;
    P->init();
    SetInt("r_logFile", 1);
    gl->clear();
  }

  void TearDown() override {
    if (built) Output([&] { P->shutdown(); });
    built = false;
    if (P) P->tr->registered = brfalse;
    ImageBench::TearDown();
  }

  // Runs f; the drop error it raised ("" for none).
  template <class F> std::string Drop(F f) {
    const std::string out = Output(f);
    const size_t at = out.find("DROP: ");
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    return out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
  }

  std::vector<std::string> Markers() {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }
  int CountMarkersStarting(const std::string &prefix) {
    int n = 0;
    for (const std::string &m : Markers()) n += m.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  // the records of one entry since the clear
  std::vector<const probeGLRecord_t *> Records(const char *entry) {
    std::vector<const probeGLRecord_t *> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, entry)) out.push_back(gl->record(i));
    return out;
  }
};

}  // namespace bench2d
