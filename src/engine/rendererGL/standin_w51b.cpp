// standin_w51b.cpp: TEMPORARY stand-in for the vertex attribute switch of
// the GL state cache, until the real state cache lands: enables and
// disables the attribute arrays whose bits changed. Main thread.
#include "tr_local.h"

// The attribute bits in the order of their indexes.
static const uint32_t attributeBits[ATTR_INDEX_MAX] = {
    ATTR_POSITION, ATTR_TEXCOORD,     ATTR_LIGHTCOORD,   ATTR_TANGENT,   ATTR_BINORMAL,
    ATTR_NORMAL,   ATTR_COLOR,        ATTR_BONE_INDEXES, ATTR_BONE_WEIGHTS, ATTR_POSITION2,
    ATTR_TANGENT2, ATTR_BINORMAL2,    ATTR_NORMAL2,
};

void GL_VertexAttribsState(uint32_t stateBits) {
  if (tess.vboVertexSkinning) stateBits |= ATTR_BONE_INDEXES | ATTR_BONE_WEIGHTS;
  const uint32_t changed = stateBits ^ glState.vertexAttribsState;
  // without a context (the test bench) the entry points are not loaded
  if (changed && glEnableVertexAttribArray && glDisableVertexAttribArray) {
    for (int i = 0; i < ATTR_INDEX_MAX; i++) {
      if (!(changed & attributeBits[i])) continue;
      if (stateBits & attributeBits[i])
        glEnableVertexAttribArray(i);
      else
        glDisableVertexAttribArray(i);
    }
  }
  glState.vertexAttribsState = stateBits;
}
