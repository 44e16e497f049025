// standin_w46.cpp: TEMPORARY STAND-IN, so that the world lighting links and
// can be tested while the world loader is built beside it: the triangle
// index buffer of the back end's recording buffers, and the loader's lump
// access (no map is ever being loaded here). Deleted when the world loader
// arrives. Main thread only.
#include "tr_local.h"

// Three 32-bit indexes per triangle; null without triangles.
IBO_t *R_CreateIBO2(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage) {
  if (numTriangles <= 0) return nullptr;
  const int64_t bytes = (int64_t)numTriangles * 3 * (int64_t)sizeof(uint32_t);
  if (bytes > INT32_MAX) ri.Error(ERR_DROP, "R_CreateIBO2: \"%s\" is too big", name);
  IBO_t *ibo = R_CreateIBO(name, nullptr, (int)bytes, usage);
  ibo->indexesNum = (uint32_t)numTriangles * 3;
  uint32_t *out = (uint32_t *)ibo->data;
  for (int i = 0; i < numTriangles; i++)
    for (int j = 0; j < 3; j++) *out++ = (uint32_t)triangles[i].indexes[j];
  return ibo;
}

const byte *R_WorldLumpData(const lump_t *l) { return nullptr; }
