// standin_glstate.cpp: STAND-IN for the back end's GL state cache: texture
// units and binding, the state word kept without GL calls, program binding.
// Replaced by the real state cache.
#include "tr_local.h"
#include "gl_shader.h"

// ---- state
glstate_t glState;

// ---- GL state cache

void GL_SelectTexture(int unit) {
  if (glState.currenttmu == unit) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  glState.currenttmu = unit;
}

// Binds unless the active unit has the texture already; the frame number
// marks the image as used (R_SumOfUsedImages).
void GL_Bind(image_t *image) {
  if (!image) {
    ri.Printf(PRINT_WARNING, "GL_Bind: NULL image\n");
    image = tr.defaultImage;
    if (!image) return;
  }
  if (r_nobind->integer && tr.blackImage) image = tr.blackImage;
  int *current = &glState.currenttextures[glState.currenttmu];
  if (*current == (int)image->texnum) return;
  image->frameUsed = tr.frameCount;
  *current = (int)image->texnum;
  glBindTexture(image->type, image->texnum);
}

void GL_Unbind(image_t *image) {
  glState.currenttextures[glState.currenttmu] = 0;
  glBindTexture(image->type, 0);
}

void GL_State(uint32_t stateBits) { glState.glStateBits = stateBits; }
void GL_ClearStencil(int s) { glClearStencil(s); }
// Makes a permutation (a shaderProgram_t) the GL program unless it is already.
void GL_BindProgram(shaderProgram_t *program) {
  if (glState.currentProgram == program) return;
  glUseProgram(program ? program->program : 0);
  glState.currentProgram = program;
}
