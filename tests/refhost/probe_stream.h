// probe_stream.h: fake streaming buffers for probes that run the batch on
// the recording GL without the buffer module: named as the real ones, with
// fixed GL names, bound as the batch's own. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

inline void P_BindFakeStreamingBuffers(VBO_t *vbo, IBO_t *ibo) {
  memset(vbo, 0, sizeof(*vbo));
  memset(ibo, 0, sizeof(*ibo));
  Br_strncpyz(vbo->name, "tessVertexArray_VBO", sizeof(vbo->name));
  Br_strncpyz(ibo->name, "tessVertexArray_IBO", sizeof(ibo->name));
  vbo->vertexesVBO = 900;
  ibo->indexesVBO = 901;
  tess.vbo = vbo;
  tess.ibo = ibo;
  glState.currentVBO = tess.vbo;
  glState.currentIBO = tess.ibo;
}
