// probe_registry.cpp: the program-registry probe of the test build: runs
// the registry's start, shutdown and rebuild entries and reports which
// program globals hold objects and the GL programs they own. Never part of
// the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_registry.h"

namespace {

struct probeGlobal_t {
  const char *name;
  GLShader *(*get)(void);
};

#define PROBE_GLOBAL(p, C) {#p, []() -> GLShader * { return p; }},
const probeGlobal_t probeGlobals[] = {GLSL_PROGRAM_LIST(PROBE_GLOBAL)};
#undef PROBE_GLOBAL
constexpr int kNumGlobals = (int)(sizeof(probeGlobals) / sizeof(probeGlobals[0]));
static_assert(kNumGlobals == PROBE_REGISTRY_GLOBALS, "the probe sees every program global");

const char *GlobalName(int index) { return index >= 0 && index < kNumGlobals ? probeGlobals[index].name : nullptr; }

unsigned Present(void) {
  unsigned bits = 0;
  for (int i = 0; i < kNumGlobals; i++)
    if (probeGlobals[i].get()) bits |= 1u << i;
  return bits;
}

const void *Object(int index) {
  return index >= 0 && index < kNumGlobals ? (const void *)probeGlobals[index].get() : nullptr;
}

int Programs(unsigned *out, int max) {
  int n = 0;
  for (const probeGlobal_t &g : probeGlobals) {
    GLShader *s = g.get();
    if (!s) continue;
    for (const shaderProgram_t &rec : s->_shaderPrograms) {
      if (!rec.program) continue;
      if (n < max) out[n] = rec.program;
      n++;
    }
  }
  return n;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const registryProbe_t *R_ProbeRegistry(void) {
  static registryProbe_t p;
  p.init = GLSL_InitGPUShaders;
  p.shutdown = GLSL_ShutdownGPUShaders;
  p.follow = GLSL_FollowDeferredShading;
  p.globalName = GlobalName;
  p.present = Present;
  p.object = Object;
  p.programs = Programs;
  return &p;
}
