// probe_debug.cpp: the test build's probe of the debug views (see
// probe_debug.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_debug.h"
#include "probe_stream.h"

namespace {

VBO_t streamVBO;
IBO_t streamIBO;

void BindStreams(void) { P_BindFakeStreamingBuffers(&streamVBO, &streamIBO); }

const char *BoundProgram(void) {
  if (!glState.currentProgram) return nullptr;
  if (gl_genericShader && gl_genericShader->GetProgram() == glState.currentProgram) return "generic";
  if (gl_reflectionShader && gl_reflectionShader->GetProgram() == glState.currentProgram) return "reflection";
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const debugProbe_t *R_ProbeDebug(void) {
  static debugProbe_t p;
  p.renderDebugUtils = RB_RenderDebugUtils;
  p.boundProgram = BoundProgram;
  p.bindStreams = BindStreams;
  return &p;
}
