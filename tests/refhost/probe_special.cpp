// probe_special.cpp: the test build's probe of the special stage renderers
// (see probe_special.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_special.h"

namespace {

// Holds a function instead of a program pointer, because the program globals may be filled in or
// change after this table is built.
struct NamedProgram {
  const char *name;
  GLShader *(*program)(void);
};

const NamedProgram kPrograms[] = {
    {"generic", [] { return (GLShader *)gl_genericShader; }},
    {"skybox", [] { return (GLShader *)gl_skyboxShader; }},
    {"reflection", [] { return (GLShader *)gl_reflectionShader; }},
    {"heatHaze", [] { return (GLShader *)gl_heatHazeShader; }},
    {"fogBrenth3", [] { return (GLShader *)gl_fogBrenth3Shader; }},
    {"screen", [] { return (GLShader *)gl_screenShader; }},
    {"portal", [] { return (GLShader *)gl_portalShader; }},
};

// Null means either an unknown name or a listed program that does not exist at the moment. The
// match is case-sensitive.
GLShader *Program(const char *name) {
  for (const NamedProgram &p : kPrograms)
    if (!strcmp(name, p.name)) return p.program();
  return nullptr;
}

// An existing program with no macro set gives an empty string, not null. The next call overwrites
// the text.
const char *Macros(const char *name) {
  static char text[512];
  GLShader *program = Program(name);
  if (!program) return nullptr;
  text[0] = 0;
  for (GLCompileMacro *m : program->_compileMacros)
    if (program->IsMacroSet(m->GetBit())) {
      Br_strcat(text, sizeof(text), m->GetName());
      Br_strcat(text, sizeof(text), " ");
    }
  return text;
}

// Finds the first listed program whose GL name equals the one glState holds; a program outside the
// table gives null.
const char *BoundProgram(void) {
  for (const NamedProgram &p : kPrograms) {
    GLShader *program = p.program();
    // The test of currentProgram keeps an unbound state (0) from matching an object whose own GL
    // name is 0.
    if (program && glState.currentProgram && program->GetProgram() == glState.currentProgram) return p.name;
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const specialProbe_t *R_ProbeSpecial(void) {
  static specialProbe_t p;
  p.skybox = Render_skybox;
  p.reflection = Render_reflection_CB;
  p.heatHaze = Render_heatHaze;
  p.fog = Render_fog;
  p.screen = Render_screen;
  p.portal = Render_portal;
  p.macros = Macros;
  p.boundProgram = BoundProgram;
  return &p;
}
