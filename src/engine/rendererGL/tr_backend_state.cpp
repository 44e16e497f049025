// tr_backend_state.cpp: the back end's GL state cache. Every piece of GL
// state the back end changes often is mirrored in glState and changed only
// through the GL_* setters here, which call GL only when the request differs
// from the mirror: the packed GLS_* word of a material stage, face culling,
// texture units and binds, the program in use, the vertex attribute arrays,
// and the renderer's own model-view / projection matrix stacks.
// Owns glState. Main thread only: the mirror assumes nobody else drives GL,
// and code that changes mirrored state behind a setter's back leaves it wrong.
// Log markers are formatted only while r_logFile is set.
#include "tr_local.h"
#include "gl_shader.h"

#include <math.h>

// ---- constants

#define GL_STATE_BLEND_BITS (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)
#define GL_MAX_TEXTURE_UNIT (MAX_TEXTURE_UNITS_GL3 - 1)
#define GL_STREAM_STRIDE 16  // every per-vertex stream holds four floats

// ---- types

typedef struct {
  uint32_t bit;
  GLenum factor;
} glBlendFactor_t;

// Which frame of a multi-frame buffer an attribute reads.
typedef enum { ATTR_FRAME_NONE, ATTR_FRAME_OLD, ATTR_FRAME_NEW } attrFrame_t;

typedef struct {
  uint32_t bit;
  GLint components;
  GLenum type;
  GLsizei stride;                   // 0: tightly packed
  uint32_t VBO_t::*offset;          // the stream's start in the buffer
  uint32_t VBO_t::*frameSize;       // bytes per frame, null for single-frame streams
  attrFrame_t frame;
  const char *logName;
} glAttribute_t;

// ---- tables

static const glBlendFactor_t srcBlendFactors[] = {
    {GLS_SRCBLEND_ZERO, GL_ZERO},
    {GLS_SRCBLEND_ONE, GL_ONE},
    {GLS_SRCBLEND_DST_COLOR, GL_DST_COLOR},
    {GLS_SRCBLEND_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_DST_COLOR},
    {GLS_SRCBLEND_SRC_ALPHA, GL_SRC_ALPHA},
    {GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GLS_SRCBLEND_DST_ALPHA, GL_DST_ALPHA},
    {GLS_SRCBLEND_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
    {GLS_SRCBLEND_ALPHA_SATURATE, GL_SRC_ALPHA_SATURATE},
};

static const glBlendFactor_t dstBlendFactors[] = {
    {GLS_DSTBLEND_ZERO, GL_ZERO},
    {GLS_DSTBLEND_ONE, GL_ONE},
    {GLS_DSTBLEND_SRC_COLOR, GL_SRC_COLOR},
    {GLS_DSTBLEND_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
    {GLS_DSTBLEND_SRC_ALPHA, GL_SRC_ALPHA},
    {GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GLS_DSTBLEND_DST_ALPHA, GL_DST_ALPHA},
    {GLS_DSTBLEND_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
};

// Indexed by attribute location; the GLSL programs bind their inputs to these.
static const glAttribute_t glAttributes[ATTR_INDEX_MAX] = {
    {ATTR_POSITION, 4, GL_FLOAT, 0, &VBO_t::ofsXYZ, &VBO_t::sizeXYZ, ATTR_FRAME_OLD, "ATTR_INDEX_POSITION"},
    {ATTR_TEXCOORD, 4, GL_FLOAT, 0, &VBO_t::ofsTexCoords, nullptr, ATTR_FRAME_NONE, "ATTR_INDEX_TEXCOORD"},
    {ATTR_LIGHTCOORD, 4, GL_FLOAT, 0, &VBO_t::ofsLightCoords, nullptr, ATTR_FRAME_NONE, "ATTR_INDEX_LIGHTCOORD"},
    {ATTR_TANGENT, 3, GL_FLOAT, GL_STREAM_STRIDE, &VBO_t::ofsTangents, &VBO_t::sizeTangents, ATTR_FRAME_OLD,
     "ATTR_INDEX_TANGENT"},
    {ATTR_BINORMAL, 3, GL_FLOAT, GL_STREAM_STRIDE, &VBO_t::ofsBinormals, &VBO_t::sizeBinormals, ATTR_FRAME_OLD,
     "ATTR_INDEX_BINORMAL"},
    {ATTR_NORMAL, 3, GL_FLOAT, GL_STREAM_STRIDE, &VBO_t::ofsNormals, &VBO_t::sizeNormals, ATTR_FRAME_OLD,
     "ATTR_INDEX_NORMAL"},
    {ATTR_COLOR, 4, GL_FLOAT, 0, &VBO_t::ofsColors, nullptr, ATTR_FRAME_NONE, "ATTR_INDEX_COLOR"},
    {ATTR_BONE_INDEXES, 4, GL_INT, 0, &VBO_t::ofsBoneIndexes, nullptr, ATTR_FRAME_NONE, "ATTR_INDEX_BONE_INDEXES"},
    {ATTR_BONE_WEIGHTS, 4, GL_FLOAT, 0, &VBO_t::ofsBoneWeights, nullptr, ATTR_FRAME_NONE, "ATTR_INDEX_BONE_WEIGHTS"},
    {ATTR_POSITION2, 4, GL_FLOAT, 0, &VBO_t::ofsXYZ, &VBO_t::sizeXYZ, ATTR_FRAME_NEW, "ATTR_INDEX_POSITION2"},
    {ATTR_TANGENT2, 3, GL_FLOAT, GL_STREAM_STRIDE, &VBO_t::ofsTangents, &VBO_t::sizeTangents, ATTR_FRAME_NEW,
     "ATTR_INDEX_TANGENT2"},
    {ATTR_BINORMAL2, 3, GL_FLOAT, GL_STREAM_STRIDE, &VBO_t::ofsBinormals, &VBO_t::sizeBinormals, ATTR_FRAME_NEW,
     "ATTR_INDEX_BINORMAL2"},
    {ATTR_NORMAL2, 3, GL_FLOAT, GL_STREAM_STRIDE, &VBO_t::ofsNormals, &VBO_t::sizeNormals, ATTR_FRAME_NEW,
     "ATTR_INDEX_NORMAL2"},
};

// ---- state

glstate_t glState;

// ---- log markers

static inline bool GL_Logging(void) { return r_logFile && r_logFile->integer; }

// The marker text is built only when someone reads it: one integer test otherwise.
#define GL_LOG(...)                                          \
  do {                                                       \
    if (GL_Logging()) GLimp_LogComment(va(__VA_ARGS__));     \
  } while (0)

// ---- plain state setters

void GL_BlendFunc(GLenum sfactor, GLenum dfactor) {
  if (glState.blendSrc == (int)sfactor && glState.blendDst == (int)dfactor) return;
  glState.blendSrc = (int)sfactor;
  glState.blendDst = (int)dfactor;
  glBlendFunc(sfactor, dfactor);
}

void GL_ClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) {
  if (glState.clearColorRed == red && glState.clearColorGreen == green && glState.clearColorBlue == blue &&
      glState.clearColorAlpha == alpha)
    return;
  glState.clearColorRed = red;
  glState.clearColorGreen = green;
  glState.clearColorBlue = blue;
  glState.clearColorAlpha = alpha;
  glClearColor(red, green, blue, alpha);
}

void GL_ClearDepth(GLclampd depth) {
  if (glState.clearDepth == depth) return;
  glState.clearDepth = depth;
  glClearDepth(depth);
}

void GL_ClearStencil(GLint s) {
  if (glState.clearStencil == s) return;
  glState.clearStencil = s;
  glClearStencil(s);
}

void GL_ColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
  if (glState.colorMaskRed == red && glState.colorMaskGreen == green && glState.colorMaskBlue == blue &&
      glState.colorMaskAlpha == alpha)
    return;
  glState.colorMaskRed = red;
  glState.colorMaskGreen = green;
  glState.colorMaskBlue = blue;
  glState.colorMaskAlpha = alpha;
  glColorMask(red, green, blue, alpha);
}

void GL_CullFace(GLenum mode) {
  if (glState.cullFace == (int)mode) return;
  glState.cullFace = (int)mode;
  glCullFace(mode);
}

void GL_DepthFunc(GLenum func) {
  if (glState.depthFunc == (int)func) return;
  glState.depthFunc = (int)func;
  glDepthFunc(func);
}

void GL_DepthMask(GLboolean flag) {
  if (glState.depthMask == flag) return;
  glState.depthMask = flag;
  glDepthMask(flag);
}

void GL_DrawBuffer(GLenum mode) {
  if (glState.drawBuffer == (int)mode) return;
  glState.drawBuffer = (int)mode;
  glDrawBuffer(mode);
}

void GL_FrontFace(GLenum mode) {
  if (glState.frontFace == (int)mode) return;
  glState.frontFace = (int)mode;
  glFrontFace(mode);
}

void GL_PolygonMode(GLenum face, GLenum mode) {
  if (glState.polygonFace == (int)face && glState.polygonMode == (int)mode) return;
  glState.polygonFace = (int)face;
  glState.polygonMode = (int)mode;
  glPolygonMode(face, mode);
}

void GL_PolygonOffset(float factor, float units) {
  if (glState.polygonOffsetFactor == factor && glState.polygonOffsetUnits == units) return;
  glState.polygonOffsetFactor = factor;
  glState.polygonOffsetUnits = units;
  glPolygonOffset(factor, units);
}

void GL_Scissor(GLint x, GLint y, GLsizei width, GLsizei height) {
  if (glState.scissorX == x && glState.scissorY == y && glState.scissorWidth == width &&
      glState.scissorHeight == height)
    return;
  glState.scissorX = x;
  glState.scissorY = y;
  glState.scissorWidth = width;
  glState.scissorHeight = height;
  glScissor(x, y, width, height);
}

void GL_Viewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  if (glState.viewportX == x && glState.viewportY == y && glState.viewportWidth == width &&
      glState.viewportHeight == height)
    return;
  glState.viewportX = x;
  glState.viewportY = y;
  glState.viewportWidth = width;
  glState.viewportHeight = height;
  glViewport(x, y, width, height);
}

// No request equals these (no GL enum or flag is -1; NaN equals nothing).
void GL_ForgetMirroredState(void) {
  const float unknownF = NAN;
  glState.blendSrc = glState.blendDst = -1;
  glState.clearColorRed = glState.clearColorGreen = glState.clearColorBlue = glState.clearColorAlpha = unknownF;
  glState.clearDepth = (double)unknownF;
  glState.clearStencil = -1;
  glState.colorMaskRed = glState.colorMaskGreen = glState.colorMaskBlue = glState.colorMaskAlpha = -1;
  glState.cullFace = glState.depthFunc = glState.depthMask = -1;
  glState.drawBuffer = glState.frontFace = -1;
  glState.polygonFace = glState.polygonMode = -1;
  glState.scissorX = glState.scissorY = glState.scissorWidth = glState.scissorHeight = -1;
  glState.viewportX = glState.viewportY = glState.viewportWidth = glState.viewportHeight = -1;
  glState.polygonOffsetFactor = glState.polygonOffsetUnits = unknownF;
}

// ---- the state word

// The GL factor of a blend field, or -1 when the field is not exactly one bit.
template <size_t N> static int GL_BlendFactor(uint32_t field, const glBlendFactor_t (&table)[N]) {
  for (const glBlendFactor_t &f : table)
    if (field == f.bit) return (int)f.factor;
  return -1;
}

void GL_State(uint32_t stateBits) {
  const uint32_t diff = glState.glStateBits ^ stateBits;
  if (!diff) return;

  // a bad word is refused before it changes anything, so GL, the mirror
  // and the stored word still agree after the drop
  int srcFactor = -1, dstFactor = -1;
  const bool blending = (stateBits & GL_STATE_BLEND_BITS) != 0;
  if ((diff & GL_STATE_BLEND_BITS) && blending) {
    srcFactor = GL_BlendFactor(stateBits & GLS_SRCBLEND_BITS, srcBlendFactors);
    if (srcFactor < 0) ri.Error(ERR_DROP, "GL_State: invalid src blend state bits");
    dstFactor = GL_BlendFactor(stateBits & GLS_DSTBLEND_BITS, dstBlendFactors);
    if (dstFactor < 0) ri.Error(ERR_DROP, "GL_State: invalid dst blend state bits");
  }

  if (diff & GLS_DEPTHFUNC_BITS) {
    const uint32_t func = stateBits & GLS_DEPTHFUNC_BITS;
    if (func == GLS_DEPTHFUNC_LESS)
      GL_DepthFunc(GL_LESS);
    else if (func == GLS_DEPTHFUNC_EQUAL)
      GL_DepthFunc(GL_EQUAL);
    else
      GL_DepthFunc(GL_LEQUAL);
  }

  if (diff & GL_STATE_BLEND_BITS) {
    if (blending) {
      glEnable(GL_BLEND);
      GL_BlendFunc((GLenum)srcFactor, (GLenum)dstFactor);
    } else {
      glDisable(GL_BLEND);
    }
  }

  if (diff & GLS_COLORMASK_BITS)
    GL_ColorMask((stateBits & GLS_REDMASK_FALSE) ? GL_FALSE : GL_TRUE,
                 (stateBits & GLS_GREENMASK_FALSE) ? GL_FALSE : GL_TRUE,
                 (stateBits & GLS_BLUEMASK_FALSE) ? GL_FALSE : GL_TRUE,
                 (stateBits & GLS_ALPHAMASK_FALSE) ? GL_FALSE : GL_TRUE);

  if (diff & GLS_DEPTHMASK_TRUE) GL_DepthMask((stateBits & GLS_DEPTHMASK_TRUE) ? GL_TRUE : GL_FALSE);

  if (diff & GLS_POLYMODE_LINE) GL_PolygonMode(GL_FRONT_AND_BACK, (stateBits & GLS_POLYMODE_LINE) ? GL_LINE : GL_FILL);

  if (diff & GLS_DEPTHTEST_DISABLE) {
    if (stateBits & GLS_DEPTHTEST_DISABLE)
      glDisable(GL_DEPTH_TEST);
    else
      glEnable(GL_DEPTH_TEST);
  }

  if (diff & GLS_STENCILTEST_ENABLE) {
    if (stateBits & GLS_STENCILTEST_ENABLE)
      glEnable(GL_STENCIL_TEST);
    else
      glDisable(GL_STENCIL_TEST);
  }

  // the alpha-test bits have no GL effect but are kept: the stage
  // renderers read them back for their programs
  glState.glStateBits = stateBits;
}

// ---- face culling

void GL_Cull(int cullType) {
  if (glState.faceCulling == cullType) return;

  if (cullType == CT_TWO_SIDED) {
    glDisable(GL_CULL_FACE);
  } else {
    // after two-sided drawing, and after the view set-up's "unknown" mark
    // (whatever the previous view left), culling must be switched back on
    if (glState.faceCulling != CT_FRONT_SIDED && glState.faceCulling != CT_BACK_SIDED) glEnable(GL_CULL_FACE);
    GL_CullFace(cullType == CT_BACK_SIDED ? GL_BACK : GL_FRONT);
    // a mirror reverses the winding, not the culled face
    GL_FrontFace(backEnd.viewParms.isMirror ? GL_CW : GL_CCW);
  }
  glState.faceCulling = cullType;
}

// ---- texture units and binds

void GL_SelectTexture(int unit) {
  if (glState.currenttmu == unit) return;
  if (unit < 0 || unit > GL_MAX_TEXTURE_UNIT) ri.Error(ERR_DROP, "GL_SelectTexture: unit = %i", unit);
  glActiveTexture(GL_TEXTURE0 + unit);
  GL_LOG("glActiveTextureARB( GL_TEXTURE%i_ARB )\n", unit);
  glState.currenttmu = unit;
}

// Binds unless the active unit holds the texture already; the frame number
// marks the image as used (R_SumOfUsedImages) only when it really binds.
void GL_Bind(image_t *image) {
  if (!image) {
    ri.Printf(PRINT_WARNING, "GL_Bind: NULL image\n");
    image = tr.defaultImage;
    if (!image) return;
  } else {
    GL_LOG("--- GL_Bind( %s ) ---\n", image->name);
  }

  GLuint texnum = image->texnum;
  if (r_nobind->integer && tr.blackImage) texnum = tr.blackImage->texnum;

  int *current = &glState.currenttextures[glState.currenttmu];
  if (*current == (int)texnum) return;
  image->frameUsed = tr.frameCount;
  *current = (int)texnum;
  glBindTexture(image->type, texnum);
}

// The image code's counterpart of GL_Bind after an upload: texture 0 on the
// image's target, so that the mirror and GL agree on an empty unit.
void GL_Unbind(image_t *image) {
  glState.currenttextures[glState.currenttmu] = 0;
  glBindTexture(image->type, 0);
}

// ---- programs

void GL_BindProgram(shaderProgram_t *program) {
  if (!program) {
    GL_BindNullProgram();
    return;
  }
  GL_LOG("--- GL_BindProgram( name = '%s', macros = '%s' ) ---\n", program->name,
         program->compileMacros ? program->compileMacros : "");
  if (glState.currentProgram == program) return;
  glUseProgram(program->program);
  glState.currentProgram = program;
}

void GL_BindNullProgram(void) {
  GL_LOG("--- GL_BindNullProgram ---\n");
  if (!glState.currentProgram) return;
  glUseProgram(0);
  glState.currentProgram = nullptr;
}

// ---- vertex attribute arrays

static uint32_t GL_WithSkinning(uint32_t attribBits) {
  if (glConfig2.vboVertexSkinningAvailable && tess.vboVertexSkinning)
    attribBits |= ATTR_BONE_INDEXES | ATTR_BONE_WEIGHTS;
  return attribBits;
}

static void GL_AttribPointer(int index, const VBO_t *vbo) {
  const glAttribute_t &a = glAttributes[index];
  uint32_t offset = vbo->*a.offset;
  if (a.frame == ATTR_FRAME_OLD) offset += vbo->*a.frameSize * glState.vertexAttribsOldFrame;
  if (a.frame == ATTR_FRAME_NEW) offset += vbo->*a.frameSize * glState.vertexAttribsNewFrame;
  glVertexAttribPointer((GLuint)index, a.components, a.type, GL_FALSE, a.stride, (const void *)(uintptr_t)offset);
  GL_LOG("glVertexAttribPointerARB( %s )\n", a.logName);
}

// Re-specified on every call: the bound buffer or its frames may have
// changed since the arrays were last pointed.
void GL_VertexAttribPointers(uint32_t attribBits) {
  const VBO_t *vbo = glState.currentVBO;
  if (!vbo) ri.Error(ERR_FATAL, "GL_VertexAttribPointers: no VBO bound");
  GL_LOG("--- GL_VertexAttribPointers( %s ) ---\n", vbo->name);
  attribBits = GL_WithSkinning(attribBits);

  // without interpolation the second-frame arrays keep whatever they pointed at
  const bool morphing = glState.vertexAttribsInterpolation > 0;
  for (int i = 0; i < ATTR_INDEX_MAX; i++) {
    if (!(attribBits & glAttributes[i].bit)) continue;
    if (glAttributes[i].frame == ATTR_FRAME_NEW && !morphing) continue;
    GL_AttribPointer(i, vbo);
  }
}

void GL_VertexAttribsState(uint32_t attribBits) {
  attribBits = GL_WithSkinning(attribBits);
  GL_VertexAttribPointers(attribBits);
  if (attribBits == glState.vertexAttribsState) return;

  const uint32_t diff = attribBits ^ glState.vertexAttribsState;
  for (int i = 0; i < ATTR_INDEX_MAX; i++) {
    const glAttribute_t &a = glAttributes[i];
    if (!(diff & a.bit)) continue;
    if (attribBits & a.bit) {
      glEnableVertexAttribArray((GLuint)i);
      GL_LOG("glEnableVertexAttribArrayARB( %s )\n", a.logName);
    } else {
      glDisableVertexAttribArray((GLuint)i);
      GL_LOG("glDisableVertexAttribArrayARB( %s )\n", a.logName);
    }
  }
  glState.vertexAttribsState = attribBits;
}

// ---- matrix stacks

// The new level keeps what it last held: the caller loads what it needs.
void GL_PushMatrix(void) {
  glState.stackIndex++;
  if (glState.stackIndex >= MAX_GLSTACK) {
    glState.stackIndex = MAX_GLSTACK - 1;
    ri.Error(ERR_DROP, "GL_PushMatrix: stack overflow = %i", glState.stackIndex);
  }
}

void GL_PopMatrix(void) {
  glState.stackIndex--;
  if (glState.stackIndex < 0) {
    glState.stackIndex = 0;
    ri.Error(ERR_DROP, "GL_PopMatrix: stack underflow");
  }
}

static void GL_UpdateModelViewProjection(void) {
  const int i = glState.stackIndex;
  MatrixMultiply(glState.projectionMatrix[i], glState.modelViewMatrix[i], glState.modelViewProjectionMatrix[i]);
}

void GL_LoadModelViewMatrix(const matrix_t m) {
  matrix_t &current = glState.modelViewMatrix[glState.stackIndex];
  if (MatrixCompare(current, m)) return;
  MatrixCopy(m, current);
  GL_UpdateModelViewProjection();
}

void GL_LoadProjectionMatrix(const matrix_t m) {
  matrix_t &current = glState.projectionMatrix[glState.stackIndex];
  if (MatrixCompare(current, m)) return;
  MatrixCopy(m, current);
  GL_UpdateModelViewProjection();
}
