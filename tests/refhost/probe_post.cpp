// probe_post.cpp: the test build's probe of the post-processing passes (see
// probe_post.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include <vector>

#include "probe_gl.h"
#include "probe_post.h"

// Records what the renderer's cached GL state holds at each draw. StartLog empties the log and
// installs OnDraw as the GL probe's draw hook; the test then runs a pass, and each hooked draw
// appends one record. The records live in a vector, so a pointer from Draw is good only until the
// next draw or StartLog.
const glProbe_t *R_GLProbe(void);  // probe_gl.cpp

namespace {

struct NamedProgram {
  const char *name;
  GLShader *(*program)(void);
};

// Each entry reads its global when called, not when the table is built, so programs created or
// replaced later are still found.
const NamedProgram kPrograms[] = {
    {"fogGlobal", [] { return (GLShader *)gl_fogGlobalShader; }},
    {"toneMapping", [] { return (GLShader *)gl_toneMappingShader; }},
    {"contrast", [] { return (GLShader *)gl_contrastShader; }},
    {"blurX", [] { return (GLShader *)gl_blurXShader; }},
    {"blurY", [] { return (GLShader *)gl_blurYShader; }},
    {"screen", [] { return (GLShader *)gl_screenShader; }},
    {"cameraEffects", [] { return (GLShader *)gl_cameraEffectsShader; }},
};

std::vector<postDraw_t> draws;
IBO_t streamIBO;  // the batch's index buffer when none was made

void OnDraw(void) {
  postDraw_t d;
  memset(&d, 0, sizeof(d));
  Br_strncpyz(d.program, "?", sizeof(d.program));
  for (const NamedProgram &p : kPrograms) {
    GLShader *program = p.program();
    // Both the object and a non-zero bound program are required, so a draw with nothing bound
    // keeps the name "?" even if some object's program is still 0.
    if (program && glState.currentProgram && program->GetProgram() == glState.currentProgram)
      Br_strncpyz(d.program, p.name, sizeof(d.program));
  }
  for (int u = 0; u < 3; u++) d.textures[u] = (unsigned)glState.currenttextures[u];
  Br_strncpyz(d.target, glState.currentFBO ? glState.currentFBO->name : "window", sizeof(d.target));
  GLShader_toneMapping *tone = gl_toneMappingShader;
  if (tone && glState.currentProgram == tone->GetProgram()) {
    // The macro is found by its type and its bit is then tested in the shader's current set. The
    // check around the loop leaves brightPass false for draws by other programs.
    for (GLCompileMacro *m : tone->_compileMacros)
      if (m->GetType() == GLCompileMacro::BRIGHTPASS_FILTER && tone->IsMacroSet(m->GetBit())) d.brightPass = brtrue;
  }
  d.viewportWidth = glState.viewportWidth;
  d.viewportHeight = glState.viewportHeight;
  draws.push_back(d);
}

void StartLog(void) {
  // An index buffer the batch already has is left in place.
  if (!tess.ibo) {
    Br_strncpyz(streamIBO.name, "_probeStreamIBO", sizeof(streamIBO.name));
    streamIBO.indexesVBO = 999;
    tess.ibo = &streamIBO;
  }
  draws.clear();
  R_GLProbe()->setDrawHook(OnDraw);
}
int NumDraws(void) { return (int)draws.size(); }
const postDraw_t *Draw(int i) { return i >= 0 && i < (int)draws.size() ? &draws[i] : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const postProbe_t *R_ProbePost(void) {
  static postProbe_t p;
  p.globalFog = RB_RenderGlobalFog;
  p.adaptation = RB_CalculateAdaptation;
  p.bloom = RB_RenderBloom;
  p.hdrResult = RB_RenderDeferredHDRResultToFrameBuffer;
  p.deferredResult = RB_RenderDeferredShadingResultToFrameBuffer;
  p.camera = RB_CameraPostFX;
  p.startLog = StartLog;
  p.numDraws = NumDraws;
  p.draw = Draw;
  return &p;
}
