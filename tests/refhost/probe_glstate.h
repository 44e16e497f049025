// probe_glstate.h: the GL state cache probe that the test build of the
// renderer library exports as R_ProbeGLState: the mirror record, the
// capability and batch records the cache reads, and every setter, so that
// the unit tests and the benchmark can drive the cache on the recording GL
// without a window. Test builds only.
#pragma once

#define PROBE_GLSTATE_PROGRAMS 8  // program records the probe keeps for its callers

#include "rendererGL/tr_local.h"

typedef struct {
  glstate_t *mirror;  // glState
  glconfig_t *config;
  glconfig2_t *config2;
  shaderCommands_t *tess;
  backEndState_t *backEnd;
  trGlobals_t *tr;
  rglTable_t *table;  // the GL entry table the setters call through

  void (*blendFunc)(GLenum sfactor, GLenum dfactor);
  void (*clearColor)(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
  void (*clearDepth)(GLclampd depth);
  void (*clearStencil)(GLint s);
  void (*colorMask)(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
  void (*cullFace)(GLenum mode);
  void (*depthFunc)(GLenum func);
  void (*depthMask)(GLboolean flag);
  void (*drawBuffer)(GLenum mode);
  void (*frontFace)(GLenum mode);
  void (*polygonMode)(GLenum face, GLenum mode);
  void (*polygonOffset)(float factor, float units);
  void (*scissor)(GLint x, GLint y, GLsizei width, GLsizei height);
  void (*viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
  void (*state)(uint32_t stateBits);
  void (*cull)(int cullType);
  void (*selectTexture)(int unit);
  void (*bind)(image_t *image);
  void (*unbind)(image_t *image);
  void (*bindProgram)(shaderProgram_t *program);
  void (*bindNullProgram)(void);
  void (*vertexAttribsState)(uint32_t attribBits);
  void (*vertexAttribPointers)(uint32_t attribBits);
  void (*pushMatrix)(void);
  void (*popMatrix)(void);
  void (*loadModelViewMatrix)(const matrix_t m);
  void (*loadProjectionMatrix)(const matrix_t m);
  // fills program record slot (0 .. PROBE_GLSTATE_PROGRAMS - 1) with a
  // name, a macro string and a GL program name; null for another slot
  shaderProgram_t *(*program)(int slot, const char *name, const char *macros, unsigned glProgram);
  void (*setDefaultState)(void);
  void (*forgetMirroredState)(void);
  // "" when the mirror agrees with what GL answers (glIsEnabled,
  // glGetIntegerv) for the state it knows; else each disagreement as
  // "<state> mirror <value> GL <value>; ". The stencil test is left out:
  // the frame start switches it behind the mirror on purpose
  const char *(*mirrorMismatch)(void);
  // on: every GL string marker the renderer sends (one at each step of a
  // pass, with r_logFile set) first goes through mirrorMismatch, and each
  // disagreement is kept with the marker's text (and printed when print is
  // set); the marker then goes on to GL as before. Off: the markers as before
  void (*checkMirrorAtMarkers)(int on, int print);
  int (*mirrorFailures)(void);             // kept since the check was switched on
  const char *(*mirrorFailure)(int i);     // "<marker>: <mismatch>"
} glStateProbe_t;

typedef const glStateProbe_t *(*R_ProbeGLState_t)(void);
