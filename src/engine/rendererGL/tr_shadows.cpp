// tr_shadows.cpp: the projection-shadow deform: the vertexes of the batch
// being built are flattened onto the current entity's shadow plane along
// its light direction, never at a slope flatter than the limit below.
// Owns nothing; works on the back end's batch (tess) in place. Main thread
// only.
#include "tr_local.h"

#define SHADOW_MIN_SLOPE 0.5f  // shadows are never longer than this slope allows

void RB_ProjectionShadowDeform(void) {
  const trRefEntity_t *ent = backEnd.currentEntity;
  if (!ent) return;
  const orientationr_t *o = &backEnd.orientation;
  // world up in model space
  const vec3_t ground = {o->axis[0][2], o->axis[1][2], o->axis[2][2]};
  const float groundDist = o->origin[2] - ent->e.shadowPlane;

  vec3_t lightDir;
  VectorCopy(ent->lightDir, lightDir);
  float d = DotProduct(lightDir, ground);
  if (d < SHADOW_MIN_SLOPE) {
    VectorMA(lightDir, SHADOW_MIN_SLOPE - d, ground, lightDir);
    d = DotProduct(lightDir, ground);
  }
  if (d == 0) return;
  vec3_t light;
  VectorScale(lightDir, 1.0f / d, light);

  for (int i = 0; i < (int)tess.numVertexes; i++) {
    float *xyz = tess.xyz[i];
    const float h = DotProduct(xyz, ground) + groundDist;
    VectorMA(xyz, -h, light, xyz);
  }
}
