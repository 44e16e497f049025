// probe_stamps.cpp: the test build's shape probe (see probe_stamps.h).
// Never part of the shipped library.
#include "probe_stamps.h"

extern "C" __attribute__((visibility("default"))) const stampsProbe_t *R_ProbeStamps(void) {
  static const stampsProbe_t p = {Tess_AddQuadStampExt, Tess_AddQuadStamp,      Tess_AddQuadStampExt2,
                                  Tess_AddQuadStamp2,   Tess_AddQuadStamp2WithNormals, Tess_AddCube,
                                  Tess_AddCubeWithNormals, Tess_AddTetrahedron, Tess_InstantQuad,
                                  Tess_SurfaceEntity};
  return &p;
}
