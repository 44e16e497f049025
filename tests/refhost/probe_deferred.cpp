// probe_deferred.cpp: the test build's probe of the deferred path (see
// probe_deferred.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_deferred.h"
#include "probe_stream.h"

namespace {

// Static storage, because the batch keeps pointing at these records after BindStreams has
// returned.
VBO_t streamVBO;
IBO_t streamIBO;

void BindStreams(void) { P_BindFakeStreamingBuffers(&streamVBO, &streamIBO); }

// Holds a function and not the pointer itself: the gl_ globals are set at run time, and a copy
// taken when the table is built would miss later changes.
struct NamedProgram {
  const char *name;
  GLShader *(*program)(void);
};

const NamedProgram kPrograms[] = {
    {"geometricFill", [] { return (GLShader *)gl_geometricFillShader; }},
    {"omni", [] { return (GLShader *)gl_deferredLightingShader_omniXYZ; }},
    {"proj", [] { return (GLShader *)gl_deferredLightingShader_projXYZ; }},
    {"sun", [] { return (GLShader *)gl_deferredLightingShader_directionalSun; }},
};

void AddFillProgram(void) {
  if (!gl_geometricFillShader) gl_geometricFillShader = (GLShader_geometricFill *)GLSL_BuildProgramByName("geometricFill");
}

// Null means either an unknown name or a program that is not built yet.
GLShader *Program(const char *name) {
  for (const NamedProgram &p : kPrograms)
    if (!strcmp(name, p.name)) return p.program();
  return nullptr;
}

// Returns a shared buffer that the next call overwrites. No macros set gives an empty text, two
// give "A B " in the order of _compileMacros.
const char *Macros(const char *name) {
  static char text[512];
  GLShader *program = Program(name);
  if (!program) return nullptr;
  // Br_strcat appends, so the text of the previous call must go first.
  text[0] = 0;
  for (GLCompileMacro *m : program->_compileMacros)
    if (program->IsMacroSet(m->GetBit())) {
      Br_strcat(text, sizeof(text), m->GetName());
      Br_strcat(text, sizeof(text), " ");
    }
  return text;
}

const char *BoundProgram(void) {
  for (const NamedProgram &p : kPrograms) {
    GLShader *program = p.program();
    // The test of currentProgram matters: a program without a chosen permutation returns null too,
    // and would otherwise match when nothing is bound.
    if (program && glState.currentProgram && program->GetProgram() == glState.currentProgram) return p.name;
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const deferredProbe_t *R_ProbeDeferred(void) {
  static deferredProbe_t p;
  p.geometricFill = Render_geometricFill;
  p.lights = RB_RenderInteractionsDeferred;
  p.shadowedLights = RB_RenderInteractionsDeferredShadowMapped;
  p.addFillProgram = AddFillProgram;
  p.bindStreams = BindStreams;
  p.macros = Macros;
  p.boundProgram = BoundProgram;
  return &p;
}
