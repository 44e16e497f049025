// cm_polylib.cpp: windings, convex polygons lying on a plane, in the zone.
// Owns only statistics counters. A winding never holds more than
// MAX_POINTS_ON_WINDING points: clipping raises a drop error first.
#include "cm_polylib.h"

#include "brcommon.h"

#include <math.h>

// ---- constants
#define SIDE_FRONT 0
#define SIDE_BACK 1
#define SIDE_ON 2

int c_active_windings, c_peak_windings, c_winding_allocs, c_winding_points;

static int WindingBytes(int points) { return (int)(sizeof(int) + sizeof(vec3_t) * (size_t)points); }

// ---- allocation
winding_t *AllocWinding(int points) {
  if (points < 0 || points > MAX_POINTS_ON_WINDING + 4)
    Com_Error(ERR_DROP, "AllocWinding: bad point count %i", points);
  c_winding_allocs++;
  c_winding_points += points;
  if (++c_active_windings > c_peak_windings) c_peak_windings = c_active_windings;
  return (winding_t *)Z_Malloc(WindingBytes(points));
}

void FreeWinding(winding_t *w) {
  if ((unsigned)w->numpoints == WINDING_FREED) Com_Error(ERR_FATAL, "FreeWinding: freed a freed winding");
  w->numpoints = (int)WINDING_FREED;
  c_active_windings--;
  Z_Free(w);
}

winding_t *CopyWinding(const winding_t *w) {
  winding_t *c = AllocWinding(w->numpoints);
  memcpy(c, w, WindingBytes(w->numpoints));
  return c;
}

// ---- construction and clipping
winding_t *BaseWindingForPlane(const vec3_t normal, vec_t dist) {
  int x = -1;
  float max = -MAX_MAP_BOUNDS;
  for (int i = 0; i < 3; i++) {
    float v = fabsf(normal[i]);
    if (v > max) {
      x = i;
      max = v;
    }
  }
  if (x == -1 || max <= 0) Com_Error(ERR_DROP, "BaseWindingForPlane: no axis found");

  vec3_t vup = {0, 0, 0};
  if (x == 2)
    vup[0] = 1;
  else
    vup[2] = 1;
  float v = DotProduct(vup, normal);
  VectorMA(vup, -v, normal, vup);
  VectorNormalize2(vup, vup);

  vec3_t org, vright;
  VectorScale(normal, dist, org);
  CrossProduct(vup, normal, vright);
  VectorScale(vup, MAX_MAP_BOUNDS, vup);
  VectorScale(vright, MAX_MAP_BOUNDS, vright);

  winding_t *w = AllocWinding(4);
  VectorSubtract(org, vright, w->p[0]);
  VectorAdd(w->p[0], vup, w->p[0]);
  VectorAdd(org, vright, w->p[1]);
  VectorAdd(w->p[1], vup, w->p[1]);
  VectorAdd(org, vright, w->p[2]);
  VectorSubtract(w->p[2], vup, w->p[2]);
  VectorSubtract(org, vright, w->p[3]);
  VectorSubtract(w->p[3], vup, w->p[3]);
  w->numpoints = 4;
  return w;
}

void ChopWindingInPlace(winding_t **inout, const vec3_t normal, vec_t dist, vec_t epsilon) {
  winding_t *in = *inout;
  float dists[MAX_POINTS_ON_WINDING + 4 + 1];
  int sides[MAX_POINTS_ON_WINDING + 4 + 1];
  int counts[3] = {0, 0, 0};
  if (in->numpoints > MAX_POINTS_ON_WINDING + 4) Com_Error(ERR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");

  for (int i = 0; i < in->numpoints; i++) {
    float d = DotProduct(in->p[i], normal) - dist;
    dists[i] = d;
    sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
    counts[sides[i]]++;
  }
  sides[in->numpoints] = sides[0];
  dists[in->numpoints] = dists[0];

  if (!counts[SIDE_FRONT]) {
    FreeWinding(in);
    *inout = nullptr;
    return;
  }
  if (!counts[SIDE_BACK]) return;

  int maxpts = in->numpoints + 4;
  winding_t *f = AllocWinding(maxpts);
  for (int i = 0; i < in->numpoints; i++) {
    const float *p1 = in->p[i];
    if (f->numpoints >= maxpts) Com_Error(ERR_DROP, "ClipWinding: points exceeded estimate");
    if (sides[i] == SIDE_ON) {
      VectorCopy(p1, f->p[f->numpoints]);
      f->numpoints++;
      continue;
    }
    if (sides[i] == SIDE_FRONT) {
      VectorCopy(p1, f->p[f->numpoints]);
      f->numpoints++;
    }
    if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;

    // the edge crosses the plane: add the crossing point
    const float *p2 = in->p[(i + 1) % in->numpoints];
    float dot = dists[i] / (dists[i] - dists[i + 1]);
    vec3_t mid;
    for (int j = 0; j < 3; j++) {
      // axial planes get the exact coordinate, so faces of boxes stay exact
      if (normal[j] == 1)
        mid[j] = dist;
      else if (normal[j] == -1)
        mid[j] = -dist;
      else
        mid[j] = p1[j] + dot * (p2[j] - p1[j]);
    }
    if (f->numpoints >= maxpts) Com_Error(ERR_DROP, "ClipWinding: points exceeded estimate");
    VectorCopy(mid, f->p[f->numpoints]);
    f->numpoints++;
  }
  if (f->numpoints > maxpts) Com_Error(ERR_DROP, "ClipWinding: points exceeded estimate");
  if (f->numpoints > MAX_POINTS_ON_WINDING) Com_Error(ERR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
  FreeWinding(in);
  *inout = f;
}

void WindingBounds(const winding_t *w, vec3_t mins, vec3_t maxs) {
  mins[0] = mins[1] = mins[2] = MAX_MAP_BOUNDS;
  maxs[0] = maxs[1] = maxs[2] = -MAX_MAP_BOUNDS;
  for (int i = 0; i < w->numpoints; i++) AddPointToBounds(w->p[i], mins, maxs);
}
