// gl_shader_macros.cpp: the compile macro classes of the GLSL programs:
// registration of a macro with its program (its bit in the active-macro
// word) and making a macro object by its type for programs built from a
// table. The classes themselves are inline in gl_shader.h; their rules
// live with the program core in gl_shader.cpp.
// Owns no state: a macro's bit lives in its object, the word in the
// program. Never touches GL. Main thread only.
#include "gl_shader.h"

// ---- registration

// The bit is fixed before the limit check, so a refused tenth macro still
// reports where it would have sat; the drop error leaves the program's list
// as it was.
GLCompileMacro::GLCompileMacro(GLShader *shader) : _bit(0), _shader(shader) {
  const size_t registered = shader->GetNumOfCompiledMacros();
  _bit = 1 << registered;
  if (registered >= GLSL_MAX_COMPILE_MACROS)
    ri.Error(ERR_DROP, "Can't register more than %d compile macros for a single shader", GLSL_MAX_COMPILE_MACROS);
  shader->RegisterCompileMacro(this);
}

// ---- macro objects by type

template <class M>
static GLCompileMacro *GLSL_MakeMacro(GLShader *shader) {
  return new M(shader);
}

// Every type with a class; TWOSIDED and USE_GBUFFER have none.
static const struct {
  EGLCompileMacro type;
  GLCompileMacro *(*make)(GLShader *shader);
} glslMacroClasses[] = {
    {USE_ALPHA_TESTING, GLSL_MakeMacro<GLCompileMacro_USE_ALPHA_TESTING>},
    {USE_PORTAL_CLIPPING, GLSL_MakeMacro<GLCompileMacro_USE_PORTAL_CLIPPING>},
    {USE_FRUSTUM_CLIPPING, GLSL_MakeMacro<GLCompileMacro_USE_FRUSTUM_CLIPPING>},
    {USE_VERTEX_SKINNING, GLSL_MakeMacro<GLCompileMacro_USE_VERTEX_SKINNING>},
    {USE_VERTEX_ANIMATION, GLSL_MakeMacro<GLCompileMacro_USE_VERTEX_ANIMATION>},
    {USE_DEFORM_VERTEXES, GLSL_MakeMacro<GLCompileMacro_USE_DEFORM_VERTEXES>},
    {USE_TCGEN_ENVIRONMENT, GLSL_MakeMacro<GLCompileMacro_USE_TCGEN_ENVIRONMENT>},
    {USE_TCGEN_LIGHTMAP, GLSL_MakeMacro<GLCompileMacro_USE_TCGEN_LIGHTMAP>},
    {USE_NORMAL_MAPPING, GLSL_MakeMacro<GLCompileMacro_USE_NORMAL_MAPPING>},
    {USE_PARALLAX_MAPPING, GLSL_MakeMacro<GLCompileMacro_USE_PARALLAX_MAPPING>},
    {USE_REFLECTIVE_SPECULAR, GLSL_MakeMacro<GLCompileMacro_USE_REFLECTIVE_SPECULAR>},
    {USE_SHADOWING, GLSL_MakeMacro<GLCompileMacro_USE_SHADOWING>},
    {EYE_OUTSIDE, GLSL_MakeMacro<GLCompileMacro_EYE_OUTSIDE>},
    {BRIGHTPASS_FILTER, GLSL_MakeMacro<GLCompileMacro_BRIGHTPASS_FILTER>},
    {LIGHT_DIRECTIONAL, GLSL_MakeMacro<GLCompileMacro_LIGHT_DIRECTIONAL>},
};

GLCompileMacro *GLSL_NewCompileMacro(EGLCompileMacro type, GLShader *shader) {
  // the constructor's own check would raise after the allocation, leaving the block behind
  if (shader->GetNumOfCompiledMacros() >= GLSL_MAX_COMPILE_MACROS)
    ri.Error(ERR_DROP, "Can't register more than %d compile macros for a single shader", GLSL_MAX_COMPILE_MACROS);
  for (const auto &c : glslMacroClasses)
    if (c.type == type) return c.make(shader);
  return nullptr;
}
