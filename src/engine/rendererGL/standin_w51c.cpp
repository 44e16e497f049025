// standin_w51c.cpp: STAND-IN for the GL state setters and frame-buffer
// binds the command executor and the view passes use before the state
// cache and the frame buffers exist: each compares with the mirror in
// glState and calls GL only on a change. Replaced by the state cache and
// the frame buffers.
#include "tr_local.h"

void GL_ClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) {
  if (glState.clearColorRed == red && glState.clearColorGreen == green && glState.clearColorBlue == blue &&
      glState.clearColorAlpha == alpha)
    return;
  glState.clearColorRed = red, glState.clearColorGreen = green;
  glState.clearColorBlue = blue, glState.clearColorAlpha = alpha;
  glClearColor(red, green, blue, alpha);
}

void GL_DrawBuffer(GLenum mode) {
  if (glState.drawBuffer == (int)mode) return;
  glState.drawBuffer = (int)mode;
  glDrawBuffer(mode);
}

void GL_Scissor(GLint x, GLint y, GLsizei width, GLsizei height) {
  if (glState.scissorX == x && glState.scissorY == y && glState.scissorWidth == width &&
      glState.scissorHeight == height)
    return;
  glState.scissorX = x, glState.scissorY = y, glState.scissorWidth = width, glState.scissorHeight = height;
  glScissor(x, y, width, height);
}

void GL_Viewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  if (glState.viewportX == x && glState.viewportY == y && glState.viewportWidth == width &&
      glState.viewportHeight == height)
    return;
  glState.viewportX = x, glState.viewportY = y, glState.viewportWidth = width, glState.viewportHeight = height;
  glViewport(x, y, width, height);
}

void GL_Cull(int cullType) { glState.faceCulling = cullType; }

static void GL_UpdateModelViewProjection(void) {
  const int i = glState.stackIndex;
  MatrixMultiply(glState.projectionMatrix[i], glState.modelViewMatrix[i], glState.modelViewProjectionMatrix[i]);
}

void GL_LoadModelViewMatrix(const matrix_t m) {
  MatrixCopy(m, glState.modelViewMatrix[glState.stackIndex]);
  GL_UpdateModelViewProjection();
}

void GL_LoadProjectionMatrix(const matrix_t m) {
  MatrixCopy(m, glState.projectionMatrix[glState.stackIndex]);
  GL_UpdateModelViewProjection();
}

void R_BindFBO(FBO_t *fbo) {
  if (!fbo) {
    R_BindNullFBO();
    return;
  }
  if (glState.currentFBO == fbo) return;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
  glState.currentFBO = fbo;
}

void R_BindNullFBO(void) {
  if (!glState.currentFBO) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glState.currentFBO = nullptr;
}
