// tr_lightgrid.cpp: lighting of models from the world's light grid: eight
// samples around an entity's position blended with trilinear weights,
// fixed fall-back values without a world or a grid, and the modules'
// LightForPoint query.
// Owns nothing; writes each entity's lighting once per scene. Never reads
// outside the grid: positions come from the modules (any value, also not
// finite) and are clamped into the grid, the far neighbour on an edge
// being the edge sample itself. Main thread only.
#include "tr_local.h"

// ---- constants

#define GRID_RENORMALISE_BELOW 0.99f  // total weight under which solid samples were skipped
#define HILIGHT_AMBIENT_SCALE 0.5f
#define MINLIGHT_AMBIENT 0.125f
#define FIRST_NON_CLIENT_ENTITY 64
#define FULL_AMBIENT 0.96f

// ---- the grid

// The grid's sample count, or 0 when the world has no usable grid.
static int R_GridPoints(const world_t *w) {
  if (!w || !w->lightGridData) return 0;
  int64_t n = 1;
  for (int i = 0; i < 3; i++) {
    if (w->lightGridBounds[i] < 1) return 0;
    n *= w->lightGridBounds[i];
  }
  if (n > INT32_MAX) return 0;
  if (w->numLightGridPoints > 0 && n > w->numLightGridPoints) return 0;
  return (int)n;
}

static brboolean R_FinitePoint(const vec3_t p) {
  return (brboolean)(isfinite(p[0]) && isfinite(p[1]) && isfinite(p[2]));
}

static void R_FallbackLighting(trRefEntity_t *ent) {
  VectorSet(ent->ambientLight, tr.identityLight * 64 / 255.0f, tr.identityLight * 64 / 255.0f,
            tr.identityLight * 96 / 255.0f);
  VectorSet(ent->directedLight, tr.identityLight, tr.identityLight * 232 / 255.0f, tr.identityLight * 224 / 255.0f);
  VectorSet(ent->lightDir, -1, 1, 1.25f);
  VectorNormalize(ent->lightDir);
}

static const float *R_LightingPosition(const trRefEntity_t *ent, const vec3_t forcedOrigin) {
  if (forcedOrigin) return forcedOrigin;
  if (ent->e.renderfx & RF_LIGHTING_ORIGIN) return ent->e.lightingOrigin;
  return ent->e.origin;
}

// Called only with a usable grid and a finite position.
void R_SetupEntityLightingGrid(trRefEntity_t *ent, const vec3_t forcedOrigin) {
  const world_t *w = tr.world;
  const float *origin = R_LightingPosition(ent, forcedOrigin);

  int pos[3], next[3];
  float frac[3];
  for (int i = 0; i < 3; i++) {
    const float v = (origin[i] - w->lightGridOrigin[i]) * w->lightGridInverseSize[i];
    const float whole = floorf(v);
    frac[i] = v - whole;
    // clamp as a float first: a huge position must not overflow the conversion
    const float last = (float)(w->lightGridBounds[i] - 1);
    const float clamped = whole < 0 ? 0 : (whole > last ? last : whole);
    pos[i] = (int)clamped;
    next[i] = pos[i] + 1 < w->lightGridBounds[i] ? pos[i] + 1 : pos[i];
    if (!isfinite(frac[i])) frac[i] = 0;
  }

  VectorClear(ent->ambientLight);
  VectorClear(ent->directedLight);
  vec3_t direction = {0, 0, 0};
  float totalFactor = 0;
  const int rowX = 1, rowY = w->lightGridBounds[0], rowZ = w->lightGridBounds[0] * w->lightGridBounds[1];
  for (int i = 0; i < 8; i++) {
    const int d[3] = {i & 1, (i >> 1) & 1, (i >> 2) & 1};
    float factor = 1;
    int index = 0;
    const int stride[3] = {rowX, rowY, rowZ};
    for (int k = 0; k < 3; k++) {
      factor *= d[k] ? frac[k] : 1 - frac[k];
      index += (d[k] ? next[k] : pos[k]) * stride[k];
    }
    const bspGridPoint_t *gp = &w->lightGridData[index];
    if (gp->ambientColor[0] + gp->ambientColor[1] + gp->ambientColor[2] == 0) continue;  // inside solid
    totalFactor += factor;
    VectorMA(ent->ambientLight, factor, gp->ambientColor, ent->ambientLight);
    VectorMA(ent->directedLight, factor, gp->directedColor, ent->directedLight);
    VectorMA(direction, factor, gp->direction, direction);
  }
  if (totalFactor > 0 && totalFactor < GRID_RENORMALISE_BELOW) {
    const float scale = 1.0f / totalFactor;
    VectorScale(ent->ambientLight, scale, ent->ambientLight);
    VectorScale(ent->directedLight, scale, ent->directedLight);
  }
  VectorNormalize2(direction, ent->lightDir);

  const float force = r_forceAmbient->value;
  if (VectorLength(ent->ambientLight) < force) VectorSet(ent->ambientLight, force, force, force);
  if (tr.lightGridMulDirected != 0) VectorScale(ent->directedLight, tr.lightGridMulDirected, ent->directedLight);
  if (tr.lightGridMulAmbient != 0) VectorScale(ent->ambientLight, tr.lightGridMulAmbient, ent->ambientLight);
}

// ---- entry points

void R_SetupEntityLighting(const trRefdef_t *refdef, trRefEntity_t *ent, vec3_t forcedOrigin) {
  if (ent->lightingCalculated) return;
  ent->lightingCalculated = brtrue;

  if ((refdef->rdflags & RDF_NOWORLDMODEL) || !R_GridPoints(tr.world) ||
      !R_FinitePoint(R_LightingPosition(ent, forcedOrigin)))
    R_FallbackLighting(ent);
  else
    R_SetupEntityLightingGrid(ent, forcedOrigin);

  if (ent->e.hilightIntensity != 0) {
    const float add = ent->e.hilightIntensity * tr.identityLight * HILIGHT_AMBIENT_SCALE;
    for (int i = 0; i < 3; i++) ent->ambientLight[i] += add;
  } else if (ent->e.renderfx & RF_MINLIGHT) {
    for (int i = 0; i < 3; i++) ent->ambientLight[i] += tr.identityLight * MINLIGHT_AMBIENT;
  }
  if (ent->e.entityNum < FIRST_NON_CLIENT_ENTITY && (refdef->rdflags & RDF_NOFOGPASS_AMBIENT))
    VectorSet(ent->ambientLight, FULL_AMBIENT, FULL_AMBIENT, FULL_AMBIENT);
}

int R_LightForPoint(vec3_t point, vec3_t ambientLight, vec3_t directedLight, vec3_t lightDir) {
  if (!R_GridPoints(tr.world) || !R_FinitePoint(point)) return brfalse;
  static trRefEntity_t probe;  // too big for the stack of a module call; main thread only
  memset(&probe, 0, sizeof(probe));
  VectorCopy(point, probe.e.origin);
  R_SetupEntityLightingGrid(&probe, nullptr);
  VectorCopy(probe.ambientLight, ambientLight);
  VectorCopy(probe.directedLight, directedLight);
  VectorCopy(probe.lightDir, lightDir);
  return brtrue;
}
