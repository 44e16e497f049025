// tr_gl.cpp: fills the renderer's GL entry table from libGL and GLEW. The
// only renderer file that names the real entry points.
#define BR_GL_NO_REDIRECT
#include "tr_gl.h"

// ---- state
rglTable_t rgl;

void R_LoadGLTable(void) {
#define BR_GL_LOAD_L(n) rgl.gl##n = &::gl##n;
#define BR_GL_LOAD_G(n, fallback) \
  rgl.gl##n = __glew##n ? __glew##n : reinterpret_cast<rglType_##n>(__glew##fallback);
  BR_GL_ENTRIES(BR_GL_LOAD_L, BR_GL_LOAD_G)
#undef BR_GL_LOAD_L
#undef BR_GL_LOAD_G
}
