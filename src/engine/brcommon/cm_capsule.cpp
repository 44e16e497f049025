// cm_capsule.cpp: traces and position tests against the temporary capsule
// model (handle 510): capsule against capsule by spheres and a vertical
// cylinder, box against capsule by swapping the two shapes and reusing the
// brush clip on the temporary box. Owns no state; the box-against-capsule
// paths overwrite the shared temporary box model. Main thread only.
#include "cm_local.h"

#include <math.h>

// ---- small vector routines
float SquareRootFloat(float number) {
  // Estimates 1/sqrt(number) from the float's bits, sharpens the estimate with two Newton steps
  // and multiplies by number to get the root. The result is close, not exact. Zero gives 0,
  // because the finite estimate is multiplied by it. Negative input has no meaning here, which is
  // why the sweeps below return on disc <= 0 first.
  uint32_t i;
  memcpy(&i, &number, sizeof(i));
  i = 0x5f3759dfu - (i >> 1);
  float y;
  memcpy(&y, &i, sizeof(y));
  const float x = number * 0.5f;
  y = y * (1.5f - x * y * y);
  y = y * (1.5f - x * y * y);
  return number * y;
}

// vDir must be of unit length, or the projected point lands at the wrong distance. The result lies
// on the endless line and may fall outside the segment; CM_DistanceFromLineSquared deals with
// that.
static void CM_ProjectPointOntoVector(const vec3_t point, const vec3_t vStart, const vec3_t vDir, vec3_t vProj) {
  vec3_t pVec;
  VectorSubtract(point, vStart, pVec);
  VectorMA(vStart, DotProduct(pVec, vDir), vDir, vProj);
}

// Measures to the segment, not the endless line: when the projection passes both ends on some
// axis, the nearer end is used. With p = (5,3,0), a segment from (0,0,0) to (4,0,0) and dir =
// (1,0,0), the projection is (5,0,0), past the second end, so the answer is 1 + 9 = 10.
static float CM_DistanceFromLineSquared(const vec3_t p, const vec3_t lp1, const vec3_t lp2, const vec3_t dir) {
  vec3_t proj, t;
  CM_ProjectPointOntoVector(p, lp1, dir, proj);
  for (int j = 0; j < 3; j++) {
    if ((proj[j] > lp1[j] && proj[j] > lp2[j]) || (proj[j] < lp1[j] && proj[j] < lp2[j])) {
      if (fabsf(proj[j] - lp1[j]) < fabsf(proj[j] - lp2[j]))
        VectorSubtract(p, lp1, t);
      else
        VectorSubtract(p, lp2, t);
      return VectorLengthSquared(t);
    }
  }
  VectorSubtract(p, proj, t);
  return VectorLengthSquared(t);
}

float CM_VectorDistanceSquared(const vec3_t p1, const vec3_t p2) {
  vec3_t dir;
  VectorSubtract(p2, p1, dir);
  return VectorLengthSquared(dir);
}

// The model capsule of the temporary model's bounds.
typedef struct {
  vec3_t centre;
  // halfheight runs from the centre to the tip, radius included; offs runs from the centre to the
  // centre of either end sphere, so halfheight = offs + radius.
  float radius, halfheight, offs;
} modelCapsule_t;

// The width comes from the x extent alone. Bounds (-15,-15,-24) to (15,15,32) give centre z 4,
// halfheight 28, radius 15 and offs 13. A model wider than tall takes halfheight as its radius,
// which makes offs 0 and the capsule a single sphere.
static void CM_ModelCapsule(clipHandle_t model, modelCapsule_t *c) {
  vec3_t mins, maxs;
  CM_ModelBounds(model, mins, maxs);
  for (int i = 0; i < 3; i++) c->centre[i] = (mins[i] + maxs[i]) * 0.5f;
  float halfwidth = maxs[0] - c->centre[0];
  c->halfheight = maxs[2] - c->centre[2];
  c->radius = halfwidth > c->halfheight ? c->halfheight : halfwidth;
  c->offs = c->halfheight - c->radius;
}

// ---- position tests
void CM_TestCapsuleInCapsule(traceWork_t *tw, clipHandle_t model) {
  modelCapsule_t c;
  CM_ModelCapsule(model, &c);
  vec3_t p1, p2, top, bottom, tmp;
  VectorCopy(c.centre, p1);
  p1[2] += c.offs;
  VectorCopy(c.centre, p2);
  p2[2] -= c.offs;
  VectorAdd(tw->start, tw->sphere.offset, top);
  VectorSubtract(tw->start, tw->sphere.offset, bottom);

  // The squared sum of both radii, so distances can be compared without a root. The comparisons
  // are strict: capsules that just touch are not solid.
  float r = (tw->sphere.radius + c.radius) * (tw->sphere.radius + c.radius);
  const float *pairs[4][2] = {{p1, top}, {p1, bottom}, {p2, top}, {p2, bottom}};
  for (auto &pair : pairs) {
    VectorSubtract(pair[0], pair[1], tmp);
    if (VectorLengthSquared(tmp) < r) {
      tw->trace.startsolid = tw->trace.allsolid = brtrue;
      tw->trace.fraction = 0;
    }
  }
  if ((top[2] >= p2[2] && top[2] <= p1[2]) || (bottom[2] >= p2[2] && bottom[2] <= p1[2])) {
    // level with the model's cylinder: compare horizontally
    VectorSubtract(top, p1, tmp);
    tmp[2] = 0;
    if (VectorLengthSquared(tmp) < r) {
      tw->trace.startsolid = tw->trace.allsolid = brtrue;
      tw->trace.fraction = 0;
    }
  }
}

// Turns the trace into a capsule trace against a box made of its own box,
// with the model capsule at the origin.
static cLeaf_t *CM_SwapBoxAndCapsule(traceWork_t *tw, clipHandle_t model) {
  // Start and end become relative to the capsule's centre, then the shapes change roles. This
  // equals the real move only when both shapes are symmetric about their centres.
  modelCapsule_t c;
  CM_ModelCapsule(model, &c);
  VectorSubtract(tw->start, c.centre, tw->start);
  VectorSubtract(tw->end, c.centre, tw->end);
  tw->type = TT_CAPSULE;
  tw->sphere.radius = c.radius;
  tw->sphere.halfheight = c.halfheight;
  VectorSet(tw->sphere.offset, 0, 0, c.offs);
  // The bounds move with the points: left in the caller's frame they would
  // miss the box at the origin whenever the capsule stands anywhere else.
  for (int i = 0; i < 3; i++) {
    float lo = tw->start[i] < tw->end[i] ? tw->start[i] : tw->end[i];
    float hi = tw->start[i] < tw->end[i] ? tw->end[i] : tw->start[i];
    float grow = fabsf(tw->sphere.offset[i]) + tw->sphere.radius;
    // Grows the path by the capsule's reach on each axis. With radius 15 and offs 13 that is 15 on
    // x and y, and 28 on z.
    tw->bounds[0][i] = lo - grow;
    tw->bounds[1][i] = hi + grow;
  }
  // Must come after CM_ModelCapsule: box and capsule handles share one model, so this call
  // overwrites the bounds the capsule was derived from.
  clipHandle_t h = CM_TempBoxModel(tw->size[0], tw->size[1], brfalse);
  return &CM_ClipHandleToModel(h)->leaf;
}

void CM_TestBoundingBoxInCapsule(traceWork_t *tw, clipHandle_t model) {
  // The swap runs first, as an argument, and the leaf test then sees the changed trace. Start,
  // end, type, sphere and bounds are not put back afterwards.
  CM_TestInLeaf(tw, CM_SwapBoxAndCapsule(tw, model));
}

void CM_TraceBoundingBoxThroughCapsule(traceWork_t *tw, clipHandle_t model) {
  CM_TraceThroughLeaf(tw, CM_SwapBoxAndCapsule(tw, model));
}

// ---- sweeps
static void CM_TraceThroughSphere(traceWork_t *tw, const vec3_t origin, float radius, const vec3_t start,
                                  const vec3_t end) {
  // Treats the mover as a point against a sphere grown by the mover's radius, and solves a
  // quadratic for where the path enters it. Model-relative coordinates go in; only the resulting
  // plane has modelOrigin added.
  vec3_t v1, dir;
  VectorSubtract(start, origin, v1);
  if (VectorLengthSquared(v1) < radius * radius) {
    tw->trace.fraction = 0;
    tw->trace.startsolid = brtrue;
    VectorSubtract(end, origin, v1);
    if (VectorLengthSquared(v1) < radius * radius) tw->trace.allsolid = brtrue;
    return;
  }
  VectorSubtract(end, start, dir);
  float l1 = VectorNormalize(dir);
  VectorSubtract(end, origin, v1);
  // Gives up only if the path stays outside the radius and the end is also clear of the surface by
  // more than SURFACE_CLIP_EPSILON. A move that ends just off the surface still counts as a
  // contact.
  if (CM_DistanceFromLineSquared(origin, start, end, dir) >= radius * radius &&
      VectorLengthSquared(v1) > (radius + SURFACE_CLIP_EPSILON) * (radius + SURFACE_CLIP_EPSILON))
    return;

  VectorSubtract(start, origin, v1);
  float R = radius + RADIUS_EPSILON;
  // dir has unit length, so the quadratic's leading factor is 1 and its roots are distances along
  // the path. Ignoring the epsilon, radius 30, start x -100 and end x 0 around the origin give b =
  // -200, k = 9100, disc = 3600 and f = (200 - 60) / 2 = 70, which is fraction 0.7 of l1 = 100.
  float b = 2.0f * DotProduct(dir, v1);
  float k = DotProduct(v1, v1) - R * R;
  float disc = b * b - 4.0f * k;
  if (disc <= 0) return;
  float f = (-b - SquareRootFloat(disc)) / 2;
  // A negative root means the start is already past the entry point of the slightly larger sphere,
  // so the move is stopped at once.
  if (f < 0)
    f = 0;
  else
    f /= l1;
  if (f >= tw->trace.fraction) return;
  tw->trace.fraction = f;
  vec3_t hit;
  for (int i = 0; i < 3; i++) hit[i] = start[i] + f * (end[i] - start[i]);
  VectorSubtract(hit, origin, dir);
  // The hit point lies about R from the origin, so dividing by R yields a near-unit normal without
  // another root.
  VectorScale(dir, 1.0f / R, tw->trace.plane.normal);
  VectorAdd(tw->modelOrigin, hit, dir);
  tw->trace.plane.dist = DotProduct(tw->trace.plane.normal, dir);
  tw->trace.contents = CONTENTS_BODY;
}

static void CM_TraceThroughVerticalCylinder(traceWork_t *tw, const vec3_t origin, float radius, float halfheight,
                                            const vec3_t start, const vec3_t end) {
  // Drops z and solves the same quadratic against a circle. The fraction found along the flat path
  // is also the fraction of the full move, since both advance linearly. The caller must ensure
  // some horizontal motion, as f is divided by the flat length.
  vec3_t start2d = {start[0], start[1], 0}, end2d = {end[0], end[1], 0}, org2d = {origin[0], origin[1], 0};
  vec3_t v1, dir;
  if (start[2] <= origin[2] + halfheight && start[2] >= origin[2] - halfheight) {
    VectorSubtract(start2d, org2d, v1);
    if (VectorLengthSquared(v1) < radius * radius) {
      tw->trace.fraction = 0;
      tw->trace.startsolid = brtrue;
      VectorSubtract(end2d, org2d, v1);
      if (VectorLengthSquared(v1) < radius * radius) tw->trace.allsolid = brtrue;
      return;
    }
  }
  VectorSubtract(end2d, start2d, dir);
  float l1 = VectorNormalize(dir);
  VectorSubtract(end2d, org2d, v1);
  if (CM_DistanceFromLineSquared(org2d, start2d, end2d, dir) >= radius * radius &&
      VectorLengthSquared(v1) > (radius + SURFACE_CLIP_EPSILON) * (radius + SURFACE_CLIP_EPSILON))
    return;

  VectorSubtract(start2d, org2d, v1);
  float R = radius + RADIUS_EPSILON;
  float b = 2.0f * DotProduct(dir, v1);
  float k = DotProduct(v1, v1) - R * R;
  float disc = b * b - 4.0f * k;
  if (disc <= 0) return;
  float f = (-b - SquareRootFloat(disc)) / 2;
  if (f < 0)
    f = 0;
  else
    f /= l1;
  if (f >= tw->trace.fraction) return;
  vec3_t hit;
  for (int i = 0; i < 3; i++) hit[i] = start[i] + f * (end[i] - start[i]);
  if (hit[2] > origin[2] + halfheight || hit[2] < origin[2] - halfheight) return;  // above or below: the spheres decide
  tw->trace.fraction = f;
  VectorSet(tw->trace.plane.normal, (hit[0] - origin[0]) / R, (hit[1] - origin[1]) / R, 0);
  VectorAdd(tw->modelOrigin, hit, dir);
  tw->trace.plane.dist = DotProduct(tw->trace.plane.normal, dir);
  tw->trace.contents = CONTENTS_BODY;
}

void CM_TraceCapsuleThroughCapsule(traceWork_t *tw, clipHandle_t model) {
  vec3_t mins, maxs;
  CM_ModelBounds(model, mins, maxs);
  for (int i = 0; i < 3; i++)
    if (tw->bounds[0][i] > maxs[i] + RADIUS_EPSILON || tw->bounds[1][i] < mins[i] - RADIUS_EPSILON) return;

  vec3_t starttop, startbottom, endtop, endbottom, top, bottom;
  VectorAdd(tw->start, tw->sphere.offset, starttop);
  VectorSubtract(tw->start, tw->sphere.offset, startbottom);
  VectorAdd(tw->end, tw->sphere.offset, endtop);
  VectorSubtract(tw->end, tw->sphere.offset, endbottom);

  modelCapsule_t c;
  CM_ModelCapsule(model, &c);
  VectorCopy(c.centre, top);
  top[2] += c.offs;
  VectorCopy(c.centre, bottom);
  bottom[2] -= c.offs;
  float radius = c.radius + tw->sphere.radius;

  if (tw->start[0] != tw->end[0] || tw->start[1] != tw->end[1]) {
    // With the radii taken out, this leaves the sum of both offs: halfheights 28 and 28 with
    // combined radius 30 give 26 = 13 + 13. That is how far apart the centres may be in height
    // while the straight sides still meet. At 0 there is no side to hit.
    float h = c.halfheight + tw->sphere.halfheight - radius;
    if (h > 0) CM_TraceThroughVerticalCylinder(tw, c.centre, radius, h, tw->start, tw->end);
  }
  // The mover's lower sphere meets the model's upper one when it comes from above, and the reverse
  // from below. These two pairs close the ends of the cylinder tested before; each sweep keeps its
  // hit only if it is nearer than the fraction so far.
  CM_TraceThroughSphere(tw, top, radius, startbottom, endbottom);
  CM_TraceThroughSphere(tw, bottom, radius, starttop, endtop);
}
