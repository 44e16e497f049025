// cm_polylib.cpp: windings, convex polygons lying on a plane, in the zone:
// allocation, clipping, measures, checks and convex hulls. Owns only
// statistics counters. A winding never holds more than
// MAX_POINTS_ON_WINDING points: clipping raises a drop error first.
#include "cm_polylib.h"

#include "brcommon.h"

#include <math.h>

// ---- constants

#define WINDING_EPSILON 0.1f    // side tests of points against a plane
// Cosine of about 2.6 degrees: a corner that turns by less than that counts as straight.
#define COLINEAR_DOT 0.999f      // edges this nearly parallel make a point redundant
#define MAX_HULL_POINTS 128

// FreeWinding lowers only c_active_windings; c_winding_allocs and c_winding_points are running
// totals, and c_peak_windings keeps the highest active count.
int c_active_windings, c_peak_windings, c_winding_allocs, c_winding_points, c_removed;

// A block holds the count and just the points asked for, so a winding must be copied by this size
// and not by sizeof(winding_t).
static int WindingBytes(int points) { return (int)(sizeof(int) + sizeof(vec3_t) * (size_t)points); }

// ---- allocation
winding_t *AllocWinding(int points) {
  // The four spare points are headroom for the clippers, which ask for the input's count plus 4
  // and check the tighter limit once they are done.
  if (points < 0 || points > MAX_POINTS_ON_WINDING + 4)
    Com_Error(ERR_DROP, "AllocWinding: bad point count %i", points);
  c_winding_allocs++;
  c_winding_points += points;
  if (++c_active_windings > c_peak_windings) c_peak_windings = c_active_windings;
  // The clippers append at numpoints without setting it first, so they depend on the zone handing
  // out zeroed memory.
  return (winding_t *)Z_Malloc(WindingBytes(points));
}

// Every winding from AllocWinding must end here. The marker is written before the block goes back
// to the zone, so a second call that still finds it stops with a fatal error instead of releasing
// the block twice.
void FreeWinding(winding_t *w) {
  if ((unsigned)w->numpoints == WINDING_FREED) Com_Error(ERR_FATAL, "FreeWinding: freed a freed winding");
  w->numpoints = (int)WINDING_FREED;
  c_active_windings--;
  Z_Free(w);
}

// The caller owns the copy, which has room for exactly the points of w and none to grow. The
// memcpy brings numpoints along with the points.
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
  // A zero normal leaves max at 0, and one made of NaNs leaves x at -1, since no comparison with
  // NaN succeeds.
  if (x == -1 || max <= 0) Com_Error(ERR_DROP, "BaseWindingForPlane: no axis found");

  vec3_t vup = {0, 0, 0};
  // The up vector starts on an axis other than the normal's largest one, so it cannot be parallel
  // to the normal and vanish in the projection below.
  if (x == 2)
    vup[0] = 1;
  else
    vup[2] = 1;
  // Taking out the part of vup along the normal lays it in the plane; it needs a new unit length
  // before it is scaled.
  float v = DotProduct(vup, normal);
  VectorMA(vup, -v, normal, vup);
  VectorNormalize2(vup, vup);

  vec3_t org, vright;
  // The point of the plane nearest the origin, given a unit normal, becomes the centre of the
  // square.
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

// Keeps the part of *inout in front of the plane. The function takes over the winding: it may free
// it and store a new one or null, so callers must drop other pointers to it and test the result.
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
  // The first point's side and distance are repeated at the end so that sides[i + 1] also works
  // for the closing edge; this is the extra element in both arrays.
  sides[in->numpoints] = sides[0];
  dists[in->numpoints] = dists[0];

  // A winding lying wholly on the plane has no front points either, so it is removed like one
  // behind.
  if (!counts[SIDE_FRONT]) {
    FreeWinding(in);
    *inout = nullptr;
    return;
  }
  // Nothing to cut: the caller keeps the same winding, untouched and not reallocated.
  if (!counts[SIDE_BACK]) return;

  // A plane crosses a convex outline at most twice, so four spare points are ample; the checks in
  // the loop catch input that is not convex.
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
    // Only an edge running from front to back or from back to front needs a new point. If either
    // end is on the plane, that end itself serves as the cut.
    if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;

    // the edge crosses the plane: add the crossing point
    const float *p2 = in->p[(i + 1) % in->numpoints];
    // The fraction of the edge at which the distance reaches zero: with distances 3 and -1 it is 3
    // / (3 + 1) = 0.75. The two signs differ here, so the divisor cannot be zero.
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
  // The input is released only now, because p1 and p2 point into it throughout the loop.
  FreeWinding(in);
  *inout = f;
}

void WindingBounds(const winding_t *w, vec3_t mins, vec3_t maxs) {
  // The bounds start inside out, so the first point sets both; an empty winding leaves mins above
  // maxs.
  mins[0] = mins[1] = mins[2] = MAX_MAP_BOUNDS;
  maxs[0] = maxs[1] = maxs[2] = -MAX_MAP_BOUNDS;
  for (int i = 0; i < w->numpoints; i++) AddPointToBounds(w->p[i], mins, maxs);
}

// Running the points backwards turns the winding over, so WindingPlane gives the opposite normal.
// The caller owns the result and w stays as it was.
winding_t *ReverseWinding(const winding_t *w) {
  winding_t *c = AllocWinding(w->numpoints);
  for (int i = 0; i < w->numpoints; i++) VectorCopy(w->p[w->numpoints - 1 - i], c->p[i]);
  c->numpoints = w->numpoints;
  return c;
}

// Splits in into the part in front of the plane and the part behind it;
// either may come back null. Points on the plane go to both parts.
void ClipWindingEpsilon(const winding_t *in, const vec3_t normal, vec_t dist, vec_t epsilon, winding_t **front,
                        winding_t **back) {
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
  *front = *back = nullptr;

  // A winding wholly on the plane ends up here too and is handed out as the back part alone.
  if (!counts[SIDE_FRONT]) {
    *back = CopyWinding(in);
    return;
  }
  if (!counts[SIDE_BACK]) {
    *front = CopyWinding(in);
    return;
  }

  // Unlike ChopWindingInPlace, this leaves the input alone. Both parts are new windings for the
  // caller to free.
  int maxpts = in->numpoints + 4;
  winding_t *f = AllocWinding(maxpts), *b = AllocWinding(maxpts);
  for (int i = 0; i < in->numpoints; i++) {
    const float *p1 = in->p[i];
    if (f->numpoints >= maxpts || b->numpoints >= maxpts) Com_Error(ERR_DROP, "ClipWinding: points exceeded estimate");
    if (sides[i] == SIDE_ON) {
      VectorCopy(p1, f->p[f->numpoints]);
      f->numpoints++;
      VectorCopy(p1, b->p[b->numpoints]);
      b->numpoints++;
      continue;
    }
    if (sides[i] == SIDE_FRONT) {
      VectorCopy(p1, f->p[f->numpoints]);
      f->numpoints++;
    }
    if (sides[i] == SIDE_BACK) {
      VectorCopy(p1, b->p[b->numpoints]);
      b->numpoints++;
    }
    if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;

    const float *p2 = in->p[(i + 1) % in->numpoints];
    float dot = dists[i] / (dists[i] - dists[i + 1]);
    vec3_t mid;
    for (int j = 0; j < 3; j++) {
      if (normal[j] == 1)
        mid[j] = dist;
      else if (normal[j] == -1)
        mid[j] = -dist;
      else
        mid[j] = p1[j] + dot * (p2[j] - p1[j]);
    }
    if (f->numpoints >= maxpts || b->numpoints >= maxpts) Com_Error(ERR_DROP, "ClipWinding: points exceeded estimate");
    // Both parts receive the identical crossing point, so they meet without a gap along the cut.
    VectorCopy(mid, f->p[f->numpoints]);
      f->numpoints++;
    VectorCopy(mid, b->p[b->numpoints]);
      b->numpoints++;
  }
  if (f->numpoints > MAX_POINTS_ON_WINDING || b->numpoints > MAX_POINTS_ON_WINDING)
    Com_Error(ERR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
  *front = f;
  *back = b;
}

// Consumes in and returns the front part, or null when nothing lies in front, which includes a
// winding on the plane.
winding_t *ChopWinding(winding_t *in, const vec3_t normal, vec_t dist) {
  winding_t *f, *b;
  ClipWindingEpsilon(in, normal, dist, WINDING_EPSILON, &f, &b);
  FreeWinding(in);
  if (b) FreeWinding(b);
  return f;
}

// ---- measures
void WindingCenter(const winding_t *w, vec3_t center) {
  VectorClear(center);
  for (int i = 0; i < w->numpoints; i++) VectorAdd(w->p[i], center, center);
  VectorScale(center, w->numpoints ? 1.0f / (float)w->numpoints : 0, center);
}

// Sums a fan of triangles around the first point, which is right only for convex windings. A 4 by
// 2 rectangle gives 4 + 4 = 8; fewer than three points give 0.
vec_t WindingArea(const winding_t *w) {
  float total = 0;
  for (int i = 2; i < w->numpoints; i++) {
    vec3_t d1, d2, cross;
    VectorSubtract(w->p[i - 1], w->p[0], d1);
    VectorSubtract(w->p[i], w->p[0], d2);
    CrossProduct(d1, d2, cross);
    total += 0.5f * VectorLength(cross);
  }
  return total;
}

// Uses the first three points only, so there must be at least three and they must not lie on one
// line. The product is v2 x v1 because points run clockwise seen from the front.
void WindingPlane(const winding_t *w, vec3_t normal, vec_t *dist) {
  vec3_t v1, v2;
  VectorSubtract(w->p[1], w->p[0], v1);
  VectorSubtract(w->p[2], w->p[0], v2);
  CrossProduct(v2, v1, normal);
  VectorNormalize2(normal, normal);
  *dist = DotProduct(w->p[0], normal);
}

// Points within WINDING_EPSILON of the plane don't count for either side, so a winding that merely
// touches it is still front or back. The search ends as soon as both sides are seen.
int WindingOnPlaneSide(const winding_t *w, const vec3_t normal, vec_t dist) {
  bool front = false, back = false;
  for (int i = 0; i < w->numpoints; i++) {
    float d = DotProduct(w->p[i], normal) - dist;
    if (d < -WINDING_EPSILON) {
      if (front) return SIDE_CROSS;
      back = true;
    } else if (d > WINDING_EPSILON) {
      if (back) return SIDE_CROSS;
      front = true;
    }
  }
  return back ? SIDE_BACK : front ? SIDE_FRONT : SIDE_ON;
}

// ---- clean-up and checks
void RemoveColinearPoints(winding_t *w) {
  vec3_t p[MAX_POINTS_ON_WINDING + 4];
  int nump = 0;
  for (int i = 0; i < w->numpoints; i++) {
    int j = (i + 1) % w->numpoints, k = (i + w->numpoints - 1) % w->numpoints;
    vec3_t v1, v2;
    VectorSubtract(w->p[j], w->p[i], v1);
    VectorSubtract(w->p[i], w->p[k], v2);
    VectorNormalize2(v1, v1);
    VectorNormalize2(v2, v2);
    // Both directions follow the outline, so a straight run gives a dot near 1, while an edge that
    // doubles back gives about -1 and its point stays.
    if (DotProduct(v1, v2) < COLINEAR_DOT) {
      VectorCopy(w->p[i], p[nump]);
      nump++;
    }
  }
  if (nump == w->numpoints) return;
  c_removed += w->numpoints - nump;
  w->numpoints = nump;
  memcpy(w->p, p, (size_t)nump * sizeof(p[0]));
}

void CheckWinding(const winding_t *w) {
  // This test comes first because WindingPlane reads three points without checking the count.
  if (w->numpoints < 3) Com_Error(ERR_DROP, "CheckWinding: %i points", w->numpoints);
  float area = WindingArea(w);
  if (area < 1) Com_Error(ERR_DROP, "CheckWinding: %f area", area);

  vec3_t facenormal;
  float facedist;
  WindingPlane(w, facenormal, &facedist);
  for (int i = 0; i < w->numpoints; i++) {
    const float *p1 = w->p[i];
    for (int j = 0; j < 3; j++)
      if (p1[j] > MAX_MAP_BOUNDS || p1[j] < -MAX_MAP_BOUNDS) Com_Error(ERR_DROP, "CheckFace: MAX_MAP_BOUNDS: %f", p1[j]);
    float d = DotProduct(p1, facenormal) - facedist;
    if (d < -WINDING_EPSILON || d > WINDING_EPSILON) Com_Error(ERR_DROP, "CheckWinding: point off plane");

    const float *p2 = w->p[(i + 1) % w->numpoints];
    vec3_t dir, edgenormal;
    VectorSubtract(p2, p1, dir);
    if (VectorLength(dir) < WINDING_EPSILON) Com_Error(ERR_DROP, "CheckWinding: degenerate edge");
    // With clockwise points this direction lies in the plane and points out of the winding, so in
    // a convex one no other point may be further along it than the edge, give or take the epsilon.
    CrossProduct(facenormal, dir, edgenormal);
    VectorNormalize2(edgenormal, edgenormal);
    float edgedist = DotProduct(p1, edgenormal) + WINDING_EPSILON;
    for (int j = 0; j < w->numpoints; j++) {
      if (j == i) continue;
      if (DotProduct(w->p[j], edgenormal) > edgedist) Com_Error(ERR_DROP, "CheckWinding: non-convex");
    }
  }
}

// ---- convex hull
void AddWindingToConvexHull(const winding_t *w, winding_t **hull, const vec3_t normal) {
  if (!*hull) {
    *hull = CopyWinding(w);
    return;
  }
  vec3_t hullPoints[MAX_HULL_POINTS], newHullPoints[MAX_HULL_POINTS], hullDirs[MAX_HULL_POINTS];
  bool hullSide[MAX_HULL_POINTS];
  int numHullPoints = (*hull)->numpoints;
  memcpy(hullPoints, (*hull)->p, (size_t)numHullPoints * sizeof(vec3_t));

  // Points are added one at a time, and the side directions are worked out afresh for each because
  // the previous point may have changed the hull.
  for (int i = 0; i < w->numpoints; i++) {
    const float *p = w->p[i];
    // outward directions of the hull's sides
    for (int j = 0; j < numHullPoints; j++) {
      vec3_t dir;
      VectorSubtract(hullPoints[(j + 1) % numHullPoints], hullPoints[j], dir);
      VectorNormalize2(dir, dir);
      CrossProduct(normal, dir, hullDirs[j]);
    }
    bool outside = false;
    for (int j = 0; j < numHullPoints; j++) {
      vec3_t dir;
      VectorSubtract(p, hullPoints[j], dir);
      float d = DotProduct(dir, hullDirs[j]);
      if (d >= WINDING_EPSILON) outside = true;
      // A side counts as seen even when the point is level with it, so the corner between it and
      // another seen side is dropped instead of leaving a nearly straight joint.
      hullSide[j] = d >= -WINDING_EPSILON;
    }
    if (!outside) continue;

    // the point replaces the run of sides it sees, between the last side
    // it is behind and the first it is in front of again
    int j;
    for (j = 0; j < numHullPoints; j++)
      if (!hullSide[j] && hullSide[(j + 1) % numHullPoints]) break;
    // No change from unseen to seen means that the point sees every side, so there is no run to
    // replace and the point is skipped.
    if (j == numHullPoints) continue;

    VectorCopy(p, newHullPoints[0]);
    int numNew = 1;
    j = (j + 1) % numHullPoints;
    for (int k = 0; k < numHullPoints; k++) {
      // The corner between two seen sides is now inside the hull, so it goes. If a square's point
      // sees only side 0, j becomes 0 and the new hull is p, 1, 2, 3, 0.
      if (hullSide[(j + k) % numHullPoints] && hullSide[(j + k + 1) % numHullPoints]) continue;
      if (numNew >= MAX_POINTS_ON_WINDING) Com_Error(ERR_DROP, "AddWindingToConvexHull: MAX_POINTS_ON_WINDING");
      VectorCopy(hullPoints[(j + k + 1) % numHullPoints], newHullPoints[numNew]);
      numNew++;
    }
    numHullPoints = numNew;
    memcpy(hullPoints, newHullPoints, (size_t)numHullPoints * sizeof(vec3_t));
  }

  // The hull is reallocated even if no point was added, so callers must read *hull again after
  // each call.
  FreeWinding(*hull);
  winding_t *h = AllocWinding(numHullPoints);
  h->numpoints = numHullPoints;
  memcpy(h->p, hullPoints, (size_t)numHullPoints * sizeof(vec3_t));
  *hull = h;
}

void pw(const winding_t *w) {
  for (int i = 0; i < w->numpoints; i++) printf("(%5.1f, %5.1f, %5.1f)\n", w->p[i][0], w->p[i][1], w->p[i][2]);
}
