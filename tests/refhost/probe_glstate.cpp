// probe_glstate.cpp: the test build's GL state cache probe (see
// probe_glstate.h). Never part of the shipped library.
#include "probe_glstate.h"
#include "rendererGL/gl_shader.h"

static shaderProgram_t programs[PROBE_GLSTATE_PROGRAMS];
static char programMacros[PROBE_GLSTATE_PROGRAMS][GLSL_MACRO_STRING_SIZE];

static shaderProgram_t *P_Program(int slot, const char *name, const char *macros, unsigned glProgram) {
  if (slot < 0 || slot >= PROBE_GLSTATE_PROGRAMS) return nullptr;
  shaderProgram_t *p = &programs[slot];
  Br_strncpyz(p->name, name ? name : "", sizeof(p->name));
  Br_strncpyz(programMacros[slot], macros ? macros : "", sizeof(programMacros[slot]));
  p->compileMacros = programMacros[slot];
  p->program = glProgram;
  return p;
}

extern "C" __attribute__((visibility("default"))) const glStateProbe_t *R_ProbeGLState(void) {
  static glStateProbe_t p;
  p.mirror = &glState;
  p.config = &glConfig;
  p.config2 = &glConfig2;
  p.tess = &tess;
  p.backEnd = &backEnd;
  p.tr = &tr;
  p.table = &rgl;
  p.blendFunc = GL_BlendFunc;
  p.clearColor = GL_ClearColor;
  p.clearDepth = GL_ClearDepth;
  p.clearStencil = GL_ClearStencil;
  p.colorMask = GL_ColorMask;
  p.cullFace = GL_CullFace;
  p.depthFunc = GL_DepthFunc;
  p.depthMask = GL_DepthMask;
  p.drawBuffer = GL_DrawBuffer;
  p.frontFace = GL_FrontFace;
  p.polygonMode = GL_PolygonMode;
  p.polygonOffset = GL_PolygonOffset;
  p.scissor = GL_Scissor;
  p.viewport = GL_Viewport;
  p.state = GL_State;
  p.cull = GL_Cull;
  p.selectTexture = GL_SelectTexture;
  p.bind = GL_Bind;
  p.unbind = GL_Unbind;
  p.bindProgram = GL_BindProgram;
  p.bindNullProgram = GL_BindNullProgram;
  p.vertexAttribsState = GL_VertexAttribsState;
  p.vertexAttribPointers = GL_VertexAttribPointers;
  p.pushMatrix = GL_PushMatrix;
  p.popMatrix = GL_PopMatrix;
  p.loadModelViewMatrix = GL_LoadModelViewMatrix;
  p.loadProjectionMatrix = GL_LoadProjectionMatrix;
  p.program = P_Program;
  p.setDefaultState = GL_SetDefaultState;
  p.forgetMirroredState = GL_ForgetMirroredState;
  return &p;
}
