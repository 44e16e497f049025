// buffer_bench.h: the fixture of the buffer-object tests: the image bench
// (the probe build through the fake engine, a recording GL, no context)
// with capabilities that offer frame buffer objects, the buffer probe, and
// readers of the recorded GL calls.
#pragma once

#include "../renderer_images/image_bench.h"
#include "probe_buffers.h"

#include <unistd.h>

#include <functional>
#include <vector>

// A driver with frame buffer objects, four colour points, blits, float
// textures and four draw buffers; no non-power-of-two textures.
struct BufferCaps : Caps {
  BufferCaps() {
    c.vidWidth = 800;
    c.vidHeight = 600;
    c2.framebufferObjectAvailable = brtrue;
    c2.maxRenderbufferSize = 4096;
    c2.maxColorAttachments = 4;
    c2.framebufferBlitAvailable = brtrue;
    c2.textureFloatAvailable = brtrue;
    c2.drawBuffersAvailable = brtrue;
    c2.maxDrawBuffers = 4;
  }
};

class BufferBench : public ImageBench {
 protected:
  const buffersProbe_t *B = nullptr;
  trGlobals_t *tr = nullptr;

  void SetUp() override { StartWith(BufferCaps()); }

  void StartWith(const BufferCaps &caps) {
    Fake_CvarResetAll();  // every test starts from the library's defaults, whatever the last one set
    Start(caps);
    R_ProbeBuffers_t fn = (R_ProbeBuffers_t)dlsym(lib, "R_ProbeBuffers");
    ASSERT_TRUE(fn);
    B = fn();
    tr = B->tr;
    B->fakeTargets();
    SetInt("cg_shadows", 1);
    gl->clear();
  }


  // Every recorded call since the last clear, as "glName(args)".
  using ImageBench::Calls;
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++) out.push_back(gl->describe(i));
    return out;
  }
  static std::string Describe(const char *entry, std::initializer_list<double> args) {
    std::string s = std::string(entry) + "(";
    bool first = true;
    for (double a : args) {
      char n[32];
      snprintf(n, sizeof(n), "%s%.9g", first ? "" : ", ", a);
      s += n;
      first = false;
    }
    return s + ")";
  }

  // The recorded calls with log markers as "marker <text>", after
  // switching the recording GL to one that offers markers and turning the
  // log on.
  void LogMarkers() {
    gl->install(1);
    SetInt("r_logFile", 1);
  }
  std::vector<std::string> Trace() {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      out.push_back(strcmp(r->name, "glStringMarkerGREMEDY") ? gl->describe(i) : std::string("marker ") + r->text);
    }
    return out;
  }

  // The frame buffer of the start-up set with this name, or null.
  FBO_t *Named(const std::string &name) {
    for (int i = 0; i < tr->numFBOs; i++)
      if (name == tr->fbos[i]->name) return tr->fbos[i];
    return nullptr;
  }

  std::string InitFBOs() {
    return Output([&] { B->initFBOs(); });
  }
};

// Runs a statement that must end the process with a fatal error, with the
// fake engine's report (printed on stdout) sent where the death test reads.
#define EXPECT_FATAL(statement, message)                                             \
  EXPECT_EXIT(                                                                       \
      {                                                                              \
        fflush(stdout);                                                              \
        dup2(2, 1);                                                                  \
        statement;                                                                   \
      },                                                                             \
      ::testing::ExitedWithCode(3), message)
