// probe_glstate.cpp: the test build's GL state cache probe (see
// probe_glstate.h). Never part of the shipped library. Calls GL through the
// entry table by name (the mirror check reads what the table's GL answers).
#define BR_GL_NO_REDIRECT
#include "probe_glstate.h"
#include "rendererGL/gl_shader.h"

// Gives tests direct access to the renderer's GL state cache and compares the cached values with
// what GL itself answers. R_ProbeGLState hands out one table of pointers to the live renderer
// records and setters, along with the functions defined here. The comparison builds its result in
// one shared text buffer, so a result lasts only until the next comparison. When checking is
// switched on, P_CheckingMarker takes the place of the string marker entry in rgl, compares at the
// markers that pass through and stores what differs in mirrorCheck. Switching it off puts the
// earlier entry back and leaves the stored failures readable.
static shaderProgram_t programs[PROBE_GLSTATE_PROGRAMS];
static char programMacros[PROBE_GLSTATE_PROGRAMS][GLSL_MACRO_STRING_SIZE];

// Refills the slot's record in place, so a pointer returned earlier for the same slot sees the new
// values. Fields other than the name, macros and program keep what they held.
static shaderProgram_t *P_Program(int slot, const char *name, const char *macros, unsigned glProgram) {
  if (slot < 0 || slot >= PROBE_GLSTATE_PROGRAMS) return nullptr;
  shaderProgram_t *p = &programs[slot];
  Br_strncpyz(p->name, name ? name : "", sizeof(p->name));
  Br_strncpyz(programMacros[slot], macros ? macros : "", sizeof(programMacros[slot]));
  // The record holds only a pointer to the macros, so it is aimed at the slot's own static copy;
  // the caller's string may go away after the call.
  p->compileMacros = programMacros[slot];
  p->program = glProgram;
  return p;
}

// ---- the mirror against GL

#define MIRROR_MAX_FAILURES 64
#define MIRROR_TEXT 512

static char mismatch[MIRROR_TEXT];

// Adds to the mismatch text only when the values differ, so an empty buffer at the end means
// agreement. With 513 in the mirror and 515 in GL, GL_DEPTH_FUNC adds "GL_DEPTH_FUNC mirror 513 GL
// 515; ".
static void P_Differ(const char *what, int mirror, int gl) {
  if (mirror == gl) return;
  Br_strcat(mismatch, sizeof(mismatch), va("%s mirror %d GL %d; ", what, mirror, gl));
}

static int P_Integer(GLenum pname, int index = 0) {
  // Four elements because GL writes four values for the viewport and the scissor box, even when
  // the caller wants only one of them.
  GLint v[4] = {0, 0, 0, 0};
  rgl.glGetIntegerv(pname, v);
  return v[index];
}

static const char *P_MirrorMismatch(void) {
  mismatch[0] = 0;
  const glstate_t &m = glState;
  const uint32_t bits = m.glStateBits;
  // The cache bit means "disabled", so it is inverted before it is compared with GL's enabled
  // flag.
  P_Differ("GL_DEPTH_TEST", !(bits & GLS_DEPTHTEST_DISABLE), rgl.glIsEnabled(GL_DEPTH_TEST) ? 1 : 0);
  // Blending has no bit of its own here: it counts as on as soon as either factor field is
  // non-zero. The factors are compared only in that case.
  const bool blending = (bits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) != 0;
  P_Differ("GL_BLEND", blending, rgl.glIsEnabled(GL_BLEND) ? 1 : 0);
  // -1 in the mirror: not known yet (the next setter call sends it)
  if (m.depthMask >= 0) P_Differ("GL_DEPTH_WRITEMASK", m.depthMask, P_Integer(GL_DEPTH_WRITEMASK) ? 1 : 0);
  if (m.depthFunc >= 0) P_Differ("GL_DEPTH_FUNC", m.depthFunc, P_Integer(GL_DEPTH_FUNC));
  if (blending && m.blendSrc >= 0) {
    P_Differ("GL_BLEND_SRC", m.blendSrc, P_Integer(GL_BLEND_SRC));
    P_Differ("GL_BLEND_DST", m.blendDst, P_Integer(GL_BLEND_DST));
  }
  // A cull type outside this range tells nothing about GL, so the culling state is then skipped
  // altogether. For two-sided faces only the disabled flag is compared, not the mode or the
  // winding.
  if (m.faceCulling >= CT_FRONT_SIDED && m.faceCulling <= CT_TWO_SIDED) {
    const bool culling = m.faceCulling != CT_TWO_SIDED;
    P_Differ("GL_CULL_FACE", culling, rgl.glIsEnabled(GL_CULL_FACE) ? 1 : 0);
    if (culling && m.cullFace >= 0) P_Differ("GL_CULL_FACE_MODE", m.cullFace, P_Integer(GL_CULL_FACE_MODE));
    if (culling && m.frontFace >= 0) P_Differ("GL_FRONT_FACE", m.frontFace, P_Integer(GL_FRONT_FACE));
  }
  if (m.polygonMode >= 0) P_Differ("GL_POLYGON_MODE", m.polygonMode, P_Integer(GL_POLYGON_MODE));
  if (m.colorMaskRed >= 0) {
    GLint mask[4] = {0, 0, 0, 0};
    rgl.glGetIntegerv(GL_COLOR_WRITEMASK, mask);
    const int mirror[4] = {m.colorMaskRed, m.colorMaskGreen, m.colorMaskBlue, m.colorMaskAlpha};
    for (int i = 0; i < 4; i++) P_Differ(va("GL_COLOR_WRITEMASK[%d]", i), mirror[i] ? 1 : 0, mask[i] ? 1 : 0);
  }
  // The width stands for the whole rectangle: while it is negative, none of the four values is
  // compared. The viewport below follows the same rule.
  if (m.scissorWidth >= 0) {
    const int mirror[4] = {m.scissorX, m.scissorY, m.scissorWidth, m.scissorHeight};
    for (int i = 0; i < 4; i++) P_Differ(va("GL_SCISSOR_BOX[%d]", i), mirror[i], P_Integer(GL_SCISSOR_BOX, i));
  }
  if (m.viewportWidth >= 0) {
    const int mirror[4] = {m.viewportX, m.viewportY, m.viewportWidth, m.viewportHeight};
    for (int i = 0; i < 4; i++) P_Differ(va("GL_VIEWPORT[%d]", i), mirror[i], P_Integer(GL_VIEWPORT, i));
  }
  // A null program pointer in the cache stands for GL program 0, and a null FBO below likewise for
  // framebuffer 0.
  P_Differ("GL_CURRENT_PROGRAM", m.currentProgram ? (int)m.currentProgram->program : 0,
           P_Integer(GL_CURRENT_PROGRAM));
  P_Differ("GL_FRAMEBUFFER_BINDING", m.currentFBO ? (int)m.currentFBO->frameBuffer : 0,
           P_Integer(GL_FRAMEBUFFER_BINDING));
  // The cache counts texture units from 0 while GL answers with an enum, so unit 2 is compared as
  // GL_TEXTURE0 + 2.
  P_Differ("GL_ACTIVE_TEXTURE", GL_TEXTURE0 + m.currenttmu, P_Integer(GL_ACTIVE_TEXTURE));
  return mismatch;
}

static struct {
  bool on, print;
  rglType_StringMarkerGREMEDY forward;  // the entry the markers went to before
  GLboolean hadMarkers;
  // Stops at MIRROR_MAX_FAILURES. Later disagreements can still be printed but are no longer
  // stored or counted.
  int count;
  char failures[MIRROR_MAX_FAILURES][MIRROR_TEXT];
} mirrorCheck;

static void GLAPIENTRY P_CheckingMarker(GLsizei length, const void *text) {
  // Forwarding comes first, so the marker reaches its former receiver even when the check below is
  // skipped.
  if (mirrorCheck.forward) mirrorCheck.forward(length, text);
  // a marker that names a GL call is sent by a setter between its call and
  // its mirror update: no step has ended there
  if (text && !strncmp((const char *)text, "gl", 2)) return;
  const char *found = P_MirrorMismatch();
  if (!found[0]) return;
  // A copy, because the marker text is const and its newlines become spaces to keep each report on
  // one line. Text beyond 127 characters is cut.
  char marker[128];
  Br_strncpyz(marker, text ? (const char *)text : "", sizeof(marker));
  for (char *c = marker; *c; c++)
    if (*c == '\n') *c = ' ';
  if (mirrorCheck.print) ri.Printf(PRINT_ALL, "mirror out of step at %s: %s\n", marker, found);
  if (mirrorCheck.count < MIRROR_MAX_FAILURES)
    Com_sprintf(mirrorCheck.failures[mirrorCheck.count++], MIRROR_TEXT, "%s: %s", marker, found);
}

static void P_CheckMirrorAtMarkers(int on, int print) {
  // Acts only on a change from off to on. Saving the entry a second time would store
  // P_CheckingMarker as its own forward target, and the next marker would recurse without end.
  if (on && !mirrorCheck.on) {
    mirrorCheck.forward = rgl.glStringMarkerGREMEDY;
    mirrorCheck.hadMarkers = __GLEW_GREMEDY_string_marker;
    rgl.glStringMarkerGREMEDY = P_CheckingMarker;
    // the renderer sends markers only to a GL that offers them
    __GLEW_GREMEDY_string_marker = GL_TRUE;
    // Reset only here, so failures survive switching off and a repeated "on", which changes
    // nothing but the print flag.
    mirrorCheck.count = 0;
  } else if (!on && mirrorCheck.on) {
    rgl.glStringMarkerGREMEDY = mirrorCheck.forward;
    __GLEW_GREMEDY_string_marker = mirrorCheck.hadMarkers;
  }
  mirrorCheck.on = on != 0;
  mirrorCheck.print = print != 0;
}

static int P_MirrorFailures(void) { return mirrorCheck.count; }
static const char *P_MirrorFailure(int i) {
  return i >= 0 && i < mirrorCheck.count ? mirrorCheck.failures[i] : "";
}

// The host's "mirror on|off|report" step: the check at every marker on
// the real context, each disagreement printed as it is found; report
// prints how many there were.
extern "C" __attribute__((visibility("default"))) void R_ProbeMirrorStep(int argc, const char **argv) {
  if (argc < 2) return;
  if (!strcmp(argv[1], "on")) P_CheckMirrorAtMarkers(1, 1);
  else if (!strcmp(argv[1], "off")) P_CheckMirrorAtMarkers(0, 0);
  else if (!strcmp(argv[1], "report")) ri.Printf(PRINT_ALL, "mirror checks failed: %d\n", mirrorCheck.count);
}

// The table is static and filled again with the same pointers on each call. The record pointers
// lead to the renderer's own globals, so a write through them changes what the setters see.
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
  p.mirrorMismatch = P_MirrorMismatch;
  p.checkMirrorAtMarkers = P_CheckMirrorAtMarkers;
  p.mirrorFailures = P_MirrorFailures;
  p.mirrorFailure = P_MirrorFailure;
  return &p;
}
