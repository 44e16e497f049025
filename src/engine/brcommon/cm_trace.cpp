// cm_trace.cpp: sweeps of points, boxes, capsules and bi-spheres through the
// world tree or one model of the clip map, position tests, the lateral
// proximity of bi-sphere traces, and the debug drawing of the surface hit.
// Owns the trace counters, the point-through-facet scratch arrays and the
// surface under debug. Not re-entrant: main thread only.
#include "cm_local.h"

#include <math.h>

// ---- constants and state
#define MAX_FACET_SCRATCH_PLANES 20000

int c_traces, c_brush_traces, c_patch_traces, c_trisoup_traces, c_pointcontents;

// CM_MarkDebug sets this pair when a facet shortens a move, and CM_DrawDebugSurface reads it to
// pick the surface to draw and the facet to highlight.
const cSurfaceCollide_t *debugSurfaceCollide;
const cFacet_t *debugFacet;
static cvar_t *r_debugSurfaceUpdate;

// Both arrays are indexed by the plane number within one surface. They are filled for all its
// planes before the first facet is looked at, because facets share planes.
static brboolean frontFacing[MAX_FACET_SCRATCH_PLANES];
static float intersection[MAX_FACET_SCRATCH_PLANES];

static brboolean SoupsOn(void) {
  return cm.perPolyCollision || (cm_forceTriangles && cm_forceTriangles->integer) ? brtrue : brfalse;
}
static brboolean CurvesOn(void) { return cm_noCurves && cm_noCurves->integer ? brfalse : brtrue; }

// ---- rotation of transformed traces
static void CreateRotationMatrix(const vec3_t angles, vec3_t matrix[3]) {
  // The rows become forward, left and up: AngleVectors answers right, so the second row is
  // inverted. RotatePoint with this matrix takes a vector from the world's axes to the model's.
  AngleVectors(angles, matrix[0], matrix[1], matrix[2]);
  VectorInverse(matrix[1]);
}

static void TransposeMatrix(vec3_t matrix[3], vec3_t transpose[3]) {
  // The transpose of a rotation is its inverse, so it turns a vector in the model's axes back to
  // the world's.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) transpose[i][j] = matrix[j][i];
}

static void RotatePoint(vec3_t point, vec3_t matrix[3]) {
  vec3_t tvec;
  // The copy is needed because point is overwritten one coordinate at a time while all three old
  // values are still in use.
  VectorCopy(point, tvec);
  point[0] = DotProduct(matrix[0], tvec);
  point[1] = DotProduct(matrix[1], tvec);
  point[2] = DotProduct(matrix[2], tvec);
}

// ---- debug marks
static void CM_MarkDebug(const cSurfaceCollide_t *sc, const cFacet_t *facet) {
  if (!r_debugSurfaceUpdate) r_debugSurfaceUpdate = Cvar_Get("r_debugSurfaceUpdate", "1", 0);
  // Setting the cvar to 0 freezes the marks, so the drawing stays on the surface hit last before
  // that.
  if (r_debugSurfaceUpdate->integer) {
    debugSurfaceCollide = sc;
    debugFacet = facet;
  }
}

// ---- facets
// Clips one plane of a facet; false when the move stays in front of it.
static brboolean CM_CheckFacetPlane(const float *plane, const vec3_t start, const vec3_t end, float *enterFrac,
                                    float *leaveFrac, brboolean *hit) {
  *hit = brfalse;
  // The distances are positive in front of the plane, which is the outside. The plane must already
  // be grown by the moving shape, as CM_FacetPlaneForTrace does.
  float d1 = DotProduct(start, plane) - plane[3];
  float d2 = DotProduct(end, plane) - plane[3];
  if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) return brfalse;
  // Both ends lie behind the plane, so it limits neither the entry nor the exit and the next plane
  // decides.
  if (d1 <= 0 && d2 <= 0) return brtrue;
  if (d1 > d2) {
    // The entry is placed SURFACE_CLIP_EPSILON in front of the plane. From 10 in front to 10
    // behind, the true crossing is at 0.5 and f comes out slightly smaller.
    float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (f < 0) f = 0;
    // The latest entry counts, since the move is inside only after passing every plane. hit is set
    // only when this plane becomes that latest entry, which tells the caller to remember it as the
    // plane struck.
    if (f > *enterFrac) {
      *enterFrac = f;
      *hit = brtrue;
    }
  } else {
    float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (f > 1) f = 1;
    if (f < *leaveFrac) *leaveFrac = f;
  }
  return brtrue;
}

static void CM_TracePointThroughSurfaceCollide(traceWork_t *tw, const cSurfaceCollide_t *sc) {
  // A surface with more planes than the scratch arrays hold is skipped before anything is written,
  // so it doesn't stop a point.
  if (sc->numPlanes > MAX_FACET_SCRATCH_PLANES) return;
  for (int i = 0; i < sc->numPlanes; i++) {
    const cPlane_t *p = &sc->planes[i];
    float offset = DotProduct(tw->offsets[p->signbits], p->plane);
    float d1 = DotProduct(tw->start, p->plane) - p->plane[3] + offset;
    float d2 = DotProduct(tw->end, p->plane) - p->plane[3] + offset;
    frontFacing[i] = d1 > 0 ? brtrue : brfalse;
    if (d1 == d2)
      intersection[i] = 99999;
    else {
      // This is the fraction of the move at which the plane is crossed: from 30 in front to 10
      // behind gives 30 / 40 = 0.75. Crossings at or before the start get 99999, as parallel
      // planes do, which puts them beyond any move.
      intersection[i] = d1 / (d1 - d2);
      if (intersection[i] <= 0) intersection[i] = 99999;
    }
  }
  for (int i = 0; i < sc->numFacets; i++) {
    const cFacet_t *facet = &sc->facets[i];
    // Facets stop a point from the front only; a point that starts on or behind the surface plane
    // passes through.
    if (!frontFacing[facet->surfacePlane]) continue;
    float x = intersection[facet->surfacePlane];
    if (x < 0 || x > tw->trace.fraction) continue;
    int j;
    for (j = 0; j < facet->numBorders; j++) {
      int k = facet->borderPlanes[j];
      // The point where the surface plane is crossed must be inside every border. If the start is
      // outside a border, that border has to be crossed by x; if it is inside, the border must not
      // be crossed before x. With x at 0.6, a start outside a border crossed at 0.3 is fine, but
      // one crossed at 0.8 means a miss.
      if (frontFacing[k] ^ (facet->borderInward[j] ? 1 : 0)) {
        if (intersection[k] > x) break;
      } else {
        if (intersection[k] < x) break;
      }
    }
    if (j != facet->numBorders) continue;
    CM_MarkDebug(sc, facet);
    const cPlane_t *p = &sc->planes[facet->surfacePlane];
    float offset = DotProduct(tw->offsets[p->signbits], p->plane);
    float d1 = DotProduct(tw->start, p->plane) - p->plane[3] + offset;
    float d2 = DotProduct(tw->end, p->plane) - p->plane[3] + offset;
    // x was the exact crossing; the stored fraction stops the move SURFACE_CLIP_EPSILON short of
    // the plane. The divisor is positive here, because the start is in front and x lies within the
    // move.
    tw->trace.fraction = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (tw->trace.fraction < 0) tw->trace.fraction = 0;
    VectorCopy(p->plane, tw->trace.plane.normal);
    tw->trace.plane.dist = p->plane[3];
  }
}

// The plane of a facet as the moving shape meets it: capsules shift the
// points to the sphere that meets the plane first and grow the distance.
static void CM_FacetPlaneForTrace(const traceWork_t *tw, float plane[4], vec3_t startp, vec3_t endp,
                                  float boxOffset) {
  if (tw->type == TT_CAPSULE) {
    plane[3] += tw->sphere.radius;
    // The offset leads from the capsule's centre to one of its end spheres. For a floor with
    // normal (0, 0, 1) and offset (0, 0, 13) the dot product is positive, so the sphere 13 below
    // the centre is the one to test.
    if (DotProduct(plane, tw->sphere.offset) > 0) {
      VectorSubtract(tw->start, tw->sphere.offset, startp);
      VectorSubtract(tw->end, tw->sphere.offset, endp);
    } else {
      VectorAdd(tw->start, tw->sphere.offset, startp);
      VectorAdd(tw->end, tw->sphere.offset, endp);
    }
  } else {
    plane[3] += boxOffset;
    VectorCopy(tw->start, startp);
    VectorCopy(tw->end, endp);
  }
}

static void CM_TraceThroughSurfaceCollide(traceWork_t *tw, const cSurfaceCollide_t *sc) {
  if (!CM_BoundsIntersect(tw->bounds[0], tw->bounds[1], sc->bounds[0], sc->bounds[1])) return;
  if (tw->isPoint) {
    CM_TracePointThroughSurfaceCollide(tw, sc);
    return;
  }
  // Each facet is clipped like a small convex brush of its surface plane and borders. The move
  // hits it when the latest entry comes before the earliest exit.
  for (int i = 0; i < sc->numFacets; i++) {
    const cFacet_t *facet = &sc->facets[i];
    float enterFrac = -1, leaveFrac = 1, plane[4], bestplane[4] = {0, 0, 0, 0};
    int hitnum = -1;
    brboolean hit;
    vec3_t startp, endp;
    const cPlane_t *planes = &sc->planes[facet->surfacePlane];
    Vector4Copy(planes->plane, plane);
    // signbits selects the box corner that reaches farthest against the normal. For normal (0, 0,
    // 1) and a half height of 24 that corner is at z = -24, and the plane moves out by 24.
    CM_FacetPlaneForTrace(tw, plane, startp, endp, -DotProduct(tw->offsets[planes->signbits], plane));
    if (!CM_CheckFacetPlane(plane, startp, endp, &enterFrac, &leaveFrac, &hit)) continue;
    if (hit) Vector4Copy(plane, bestplane);

    int j;
    for (j = 0; j < facet->numBorders; j++) {
      planes = &sc->planes[facet->borderPlanes[j]];
      // An inward border has the facet on its front side, so it is flipped to make "in front" mean
      // outside for CM_CheckFacetPlane.
      if (facet->borderInward[j]) {
        VectorNegate(planes->plane, plane);
        plane[3] = -planes->plane[3];
      } else {
        Vector4Copy(planes->plane, plane);
      }
      // signbits belongs to the plane as stored, not to the flipped copy, so the dot product
      // changes sign with the flip. fabsf gives the reach of the box in both cases.
      CM_FacetPlaneForTrace(tw, plane, startp, endp, fabsf(DotProduct(tw->offsets[planes->signbits], plane)));
      // A move that stays outside one border misses the whole facet; the early break leaves j
      // below numBorders, which is tested below.
      if (!CM_CheckFacetPlane(plane, startp, endp, &enterFrac, &leaveFrac, &hit)) break;
      if (hit) {
        hitnum = j;
        Vector4Copy(plane, bestplane);
      }
    }
    if (j < facet->numBorders) continue;
    if (hitnum == facet->numBorders - 1) continue;  // only the back side was entered
    // enterFrac still at -1 means that no plane was entered, as when the start is already inside,
    // and such a facet doesn't stop the move. An equal fraction keeps the earlier hit.
    if (enterFrac < leaveFrac && enterFrac >= 0 && enterFrac < tw->trace.fraction) {
      CM_MarkDebug(sc, facet);
      tw->trace.fraction = enterFrac;
      VectorCopy(bestplane, tw->trace.plane.normal);
      tw->trace.plane.dist = bestplane[3];
    }
  }
}

static void CM_TraceThroughSurface(traceWork_t *tw, cSurface_t *surface) {
  float oldFrac = tw->trace.fraction;
  if (surface->type == MST_PATCH && surface->sc && CurvesOn()) {
    CM_TraceThroughSurfaceCollide(tw, surface->sc);
    c_patch_traces++;
  }
  if (surface->type == MST_TRIANGLE_SOUP && surface->sc && SoupsOn()) {
    CM_TraceThroughSurfaceCollide(tw, surface->sc);
    c_trisoup_traces++;
  }
  // Flags and contents are taken only when this surface shortened the move; otherwise they still
  // belong to the nearer hit found before.
  if (tw->trace.fraction < oldFrac) {
    tw->trace.surfaceFlags = surface->surfaceFlags;
    tw->trace.contents = surface->contents;
  }
}

// ---- brushes
static void CM_TraceThroughBrush(traceWork_t *tw, cbrush_t *brush) {
  // Without sides nothing could set startout, and the brush would be reported as solid everywhere.
  if (!brush->numsides) return;
  c_brush_traces++;
  float enterFrac = -1, leaveFrac = 1;
  brboolean startout = brfalse, getout = brfalse;
  const cbrushside_t *leadside = nullptr;

  for (int i = 0; i < brush->numsides; i++) {
    const cbrushside_t *side = &brush->sides[i];
    const cplane_t *plane = side->plane;
    float d1, d2;
    if (tw->type == TT_BISPHERE) {
      // Each end uses its own radius, so the sphere grows or shrinks evenly along the move. With
      // plane distances 40 and 10 and radii 8 and 16, d1 is 32 and d2 is -6.
      d1 = DotProduct(tw->start, plane->normal) - plane->dist - tw->biSphere.startRadius;
      d2 = DotProduct(tw->end, plane->normal) - plane->dist - tw->biSphere.endRadius;
    } else if (tw->type == TT_CAPSULE) {
      float dist = plane->dist + tw->sphere.radius;
      vec3_t startp, endp;
      if (DotProduct(plane->normal, tw->sphere.offset) > 0) {
        VectorSubtract(tw->start, tw->sphere.offset, startp);
        VectorSubtract(tw->end, tw->sphere.offset, endp);
      } else {
        VectorAdd(tw->start, tw->sphere.offset, startp);
        VectorAdd(tw->end, tw->sphere.offset, endp);
      }
      d1 = DotProduct(startp, plane->normal) - dist;
      d2 = DotProduct(endp, plane->normal) - dist;
    } else {
      // The plane is moved out by the reach of the box, after which the box can be treated as its
      // centre point.
      float dist = plane->dist - DotProduct(tw->offsets[plane->signbits], plane->normal);
      d1 = DotProduct(tw->start, plane->normal) - dist;
      d2 = DotProduct(tw->end, plane->normal) - dist;
    }

    // One side with an end in front of it is enough to put that end outside the brush. These flags
    // must be set before the return and continue below.
    if (d2 > 0) getout = brtrue;
    if (d1 > 0) startout = brtrue;
    if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) return;  // stays in front of this side
    if (d1 <= 0 && d2 <= 0) continue;

    // This records that the move crossed some side's plane, even if the brush turns out to be
    // missed. CM_TraceThroughLeaf uses it to choose the brushes for the lateral test.
    brush->collided = brtrue;
    if (d1 > d2) {
      float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
      if (f < 0) f = 0;
      // The side entered last is the one struck, so it supplies the plane and the surface flags.
      if (f > enterFrac) {
        enterFrac = f;
        leadside = side;
      }
    } else {
      float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
      if (f > 1) f = 1;
      if (f < leaveFrac) leaveFrac = f;
    }
  }

  if (!startout) {
    tw->trace.startsolid = brtrue;
    // A start inside always sets startsolid. If the end is outside, the fraction is left alone, so
    // this brush doesn't keep the mover from getting out.
    if (!getout) {
      tw->trace.allsolid = brtrue;
      tw->trace.fraction = 0;
      tw->trace.contents = brush->contents;
    }
    return;
  }
  // With entries at 0.2 and 0.4 and an exit at 0.7 the brush is hit at 0.4; with an exit at 0.3
  // the move has left one side before entering another and misses.
  if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < tw->trace.fraction && leadside) {
    tw->trace.fraction = enterFrac < 0 ? 0 : enterFrac;
    tw->trace.plane = *leadside->plane;
    tw->trace.surfaceFlags = leadside->surfaceFlags;
    tw->trace.contents = brush->contents;
  }
}

// ---- lateral proximity of bi-sphere traces
static void CM_StraightTrace(const traceWork_t *tw, traceWork_t *line) {
  memset(line, 0, sizeof(*line));
  line->type = TT_CAPSULE;  // with zero radius and offset: the bare centre line
  VectorCopy(tw->start, line->start);
  VectorCopy(tw->end, line->end);
  line->contents = tw->contents;
  // The memset leaves 0 here, and a fraction of 0 would reject every hit, since hits must come
  // before it.
  line->trace.fraction = 1;
}

static void CM_ProximityToBrush(traceWork_t *tw, cbrush_t *brush) {
  traceWork_t line;
  CM_StraightTrace(tw, &line);
  // The line trace goes through the same brush and may set collided, so the value from the real
  // trace is put back afterwards.
  brboolean keep = brush->collided;
  CM_TraceThroughBrush(&line, brush);
  brush->collided = keep;
  // If the centre line itself meets the brush there is no distance to measure, and 0 is the
  // smallest answer possible.
  if (line.trace.fraction < 1 || line.trace.startsolid || line.trace.allsolid) {
    tw->trace.lateralFraction = 0;
    return;
  }
  float best = 1e10f, bestS = 0;
  for (int i = 0; i < brush->numEdges; i++) {
    float s, t;
    // s is used as the part of the move where it passes nearest to this edge; it is kept with the
    // best distance because the radius depends on it.
    float d = DistanceBetweenLineSegmentsSquared(tw->start, tw->end, brush->edges[i].p0, brush->edges[i].p1, &s, &t);
    if (d < best) {
      best = d;
      bestS = s;
    }
  }
  float radius;
  if (tw->type == TT_BISPHERE)
    radius = tw->biSphere.startRadius + bestS * (tw->biSphere.endRadius - tw->biSphere.startRadius);
  else if (tw->type == TT_CAPSULE)
    radius = tw->sphere.radius;
  else
    return;
  if (radius <= 0) return;
  // Both values are squared, so no root is needed. With radii 10 and 20 and the nearest point
  // halfway, the radius is 15; a squared distance of 36 then gives 36 / 225 = 0.16.
  float frac = best / (radius * radius);
  if (frac < tw->trace.lateralFraction) tw->trace.lateralFraction = frac;
}

static void CM_ProximityToSurface(traceWork_t *tw, cSurface_t *surface) {
  traceWork_t line;
  CM_StraightTrace(tw, &line);
  for (int i = 0; i < 3; i++) {
    // The line needs real bounds, because CM_TraceThroughSurfaceCollide rejects by them first and
    // the zeroed ones would stand for the origin.
    line.bounds[0][i] = tw->start[i] < tw->end[i] ? tw->start[i] : tw->end[i];
    line.bounds[1][i] = tw->start[i] < tw->end[i] ? tw->end[i] : tw->start[i];
  }
  CM_TraceThroughSurface(&line, surface);
  // Surfaces give no graded distance: the centre line either hits and makes the result 0, or
  // leaves it unchanged.
  if (line.trace.fraction < 1 || line.trace.startsolid || line.trace.allsolid) tw->trace.lateralFraction = 0;
}

// ---- leafs and the tree
void CM_TraceThroughLeaf(traceWork_t *tw, cLeaf_t *leaf) {
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    cbrush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
    // A brush reached through several leafs is tested once per trace. The entry points raise
    // cm.checkcount, so stamps of earlier traces don't match.
    if (b->checkcount == cm.checkcount) continue;
    b->checkcount = cm.checkcount;
    if (!(b->contents & tw->contents)) continue;
    // This must come before the bounds test: a brush rejected there would otherwise keep the mark
    // of an earlier trace and be picked up by the lateral pass.
    b->collided = brfalse;
    if (!CM_BoundsIntersect(tw->bounds[0], tw->bounds[1], b->bounds[0], b->bounds[1])) continue;
    CM_TraceThroughBrush(tw, b);
    // Nothing can be nearer than a fraction of 0, so the remaining brushes and surfaces are
    // skipped.
    if (!tw->trace.fraction) {
      tw->trace.lateralFraction = 0;
      return;
    }
  }
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    cSurface_t *surface = cm.surfaces[cm.leafsurfaces[leaf->firstLeafSurface + k]];
    if (!surface || surface->checkcount == cm.checkcount) continue;
    surface->checkcount = cm.checkcount;
    if (!(surface->contents & tw->contents) || !surface->sc) continue;
    if (!CM_BoundsIntersect(tw->bounds[0], tw->bounds[1], surface->sc->bounds[0], surface->sc->bounds[1])) continue;
    CM_TraceThroughSurface(tw, surface);
    if (!tw->trace.fraction) {
      tw->trace.lateralFraction = 0;
      return;
    }
  }
  // Only a trace that asks for it and has already hit something measures near misses;
  // CM_BiSphereTrace sets the request.
  if (!tw->testLateralCollision || tw->trace.fraction >= 1) return;
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    cbrush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
    // checkcount can't be used as a filter here, because the first pass has just stamped these
    // brushes.
    if (!b->collided || !(b->contents & tw->contents)) continue;
    CM_ProximityToBrush(tw, b);
    if (!tw->trace.lateralFraction) return;
  }
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    cSurface_t *surface = cm.surfaces[cm.leafsurfaces[leaf->firstLeafSurface + k]];
    if (!surface || !(surface->contents & tw->contents)) continue;
    CM_ProximityToSurface(tw, surface);
    if (!tw->trace.lateralFraction) return;
  }
}

static void CM_TraceThroughTree(traceWork_t *tw, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2) {
  if (tw->trace.fraction <= p1f) return;  // something nearer was hit already
  if (num < 0) {
    CM_TraceThroughLeaf(tw, &cm.leafs[-1 - num]);
    return;
  }
  const cNode_t *node = &cm.nodes[num];
  const cplane_t *plane = node->plane;
  float t1, t2, offset;
  if (plane->type < 3) {
    t1 = p1[plane->type] - plane->dist;
    t2 = p2[plane->type] - plane->dist;
    // offset is how far the shape reaches to either side of the plane: the exact half size for
    // axial planes, one fixed allowance for sloped ones unless a point is traced.
    offset = tw->extents[plane->type];
  } else {
    t1 = DotProduct(plane->normal, p1) - plane->dist;
    t2 = DotProduct(plane->normal, p2) - plane->dist;
    offset = tw->isPoint ? 0 : CM_SLOPED_EXTENT;
  }
  // When both ends clear the plane by the offset and one more unit, the other child can't matter.
  // Everything closer is sent down both sides.
  if (t1 >= offset + 1 && t2 >= offset + 1) {
    CM_TraceThroughTree(tw, node->children[0], p1f, p2f, p1, p2);
    return;
  }
  if (t1 < -offset - 1 && t2 < -offset - 1) {
    CM_TraceThroughTree(tw, node->children[1], p1f, p2f, p1, p2);
    return;
  }

  int side;
  float frac, frac2;
  // side is the child on the start's side. frac is where the near part ends and frac2 where the
  // far part begins, and the two overlap by the width of the shape. With t1 = 50, t2 = -50 and
  // offset 10, the near part runs to about 0.6 and the far part starts at about 0.4.
  if (t1 < t2) {
    float idist = 1.0f / (t1 - t2);
    side = 1;
    frac2 = (t1 + offset + SURFACE_CLIP_EPSILON) * idist;
    frac = (t1 - offset + SURFACE_CLIP_EPSILON) * idist;
  } else if (t1 > t2) {
    float idist = 1.0f / (t1 - t2);
    side = 0;
    frac2 = (t1 - offset - SURFACE_CLIP_EPSILON) * idist;
    frac = (t1 + offset + SURFACE_CLIP_EPSILON) * idist;
  } else {
    // The move runs parallel to the plane, so both children get all of it; this also avoids a
    // division by zero.
    side = 0;
    frac = 1;
    frac2 = 0;
  }
  frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
  frac2 = frac2 < 0 ? 0 : frac2 > 1 ? 1 : frac2;

  vec3_t mid;
  // frac is relative to this piece of the move, midf to the whole. For a piece from 0.5 to 1 and a
  // frac of 0.6, midf is 0.8.
  float midf = p1f + (p2f - p1f) * frac;
  for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
  // The near child goes first, so a hit there lowers the fraction and the check at the top can
  // drop the far child.
  CM_TraceThroughTree(tw, node->children[side], p1f, midf, p1, mid);

  midf = p1f + (p2f - p1f) * frac2;
  for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac2 * (p2[i] - p1[i]);
  CM_TraceThroughTree(tw, node->children[side ^ 1], midf, p2f, mid, p2);
}

// ---- position tests
static brboolean CM_FacetHoldsStart(const traceWork_t *tw, const cSurfaceCollide_t *sc, const cFacet_t *facet) {
  // The planes are grown exactly as in CM_TraceThroughSurfaceCollide, but only the start is
  // tested, and it must be on or behind every plane. endp is filled as a by-product and not read.
  float plane[4];
  vec3_t startp, endp;
  const cPlane_t *planes = &sc->planes[facet->surfacePlane];
  Vector4Copy(planes->plane, plane);
  CM_FacetPlaneForTrace(tw, plane, startp, endp, -DotProduct(tw->offsets[planes->signbits], plane));
  if (DotProduct(startp, plane) - plane[3] > 0) return brfalse;
  for (int j = 0; j < facet->numBorders; j++) {
    planes = &sc->planes[facet->borderPlanes[j]];
    if (facet->borderInward[j]) {
      VectorNegate(planes->plane, plane);
      plane[3] = -planes->plane[3];
    } else {
      Vector4Copy(planes->plane, plane);
    }
    CM_FacetPlaneForTrace(tw, plane, startp, endp, fabsf(DotProduct(tw->offsets[planes->signbits], plane)));
    if (DotProduct(startp, plane) - plane[3] > 0) return brfalse;
  }
  return brtrue;
}

void CM_TestInLeaf(traceWork_t *tw, cLeaf_t *leaf) {
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    cbrush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
    if (b->checkcount == cm.checkcount) continue;
    b->checkcount = cm.checkcount;
    // A brush without sides would pass the loop below with nothing tested, so it is excluded here.
    if (!(b->contents & tw->contents) || !b->numsides) continue;
    int i;
    for (i = 0; i < 3; i++)
      if (tw->bounds[0][i] > b->bounds[1][i] || tw->bounds[1][i] < b->bounds[0][i]) break;
    if (i != 3) continue;
    // the first six sides are the bounds just tested
    for (i = 6; i < b->numsides; i++) {
      const cplane_t *plane = b->sides[i].plane;
      float d;
      if (tw->type == TT_CAPSULE) {
        vec3_t startp;
        if (DotProduct(plane->normal, tw->sphere.offset) > 0)
          VectorSubtract(tw->start, tw->sphere.offset, startp);
        else
          VectorAdd(tw->start, tw->sphere.offset, startp);
        d = DotProduct(startp, plane->normal) - (plane->dist + tw->sphere.radius);
      } else {
        // As in CM_TraceThroughBrush, the plane is moved out by the box corner that reaches
        // farthest against its normal.
        d = DotProduct(tw->start, plane->normal) -
            (plane->dist - DotProduct(tw->offsets[plane->signbits], plane->normal));
      }
      if (d > 0) break;
    }
    if (i != b->numsides) continue;
    tw->trace.startsolid = tw->trace.allsolid = brtrue;
    tw->trace.fraction = 0;
    tw->trace.contents = b->contents;
    return;
  }
  if (tw->isPoint) return;
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    cSurface_t *surface = cm.surfaces[cm.leafsurfaces[leaf->firstLeafSurface + k]];
    if (!surface || surface->checkcount == cm.checkcount) continue;
    surface->checkcount = cm.checkcount;
    if (!(surface->contents & tw->contents) || !surface->sc) continue;
    // Surfaces obey the same switches as in CM_TraceThroughSurface, so sweeps and position tests
    // agree on what is there.
    if (surface->type == MST_PATCH && !CurvesOn()) continue;
    if (surface->type == MST_TRIANGLE_SOUP && !SoupsOn()) continue;
    const cSurfaceCollide_t *sc = surface->sc;
    for (int f = 0; f < sc->numFacets; f++) {
      if (!CM_FacetHoldsStart(tw, sc, &sc->facets[f])) continue;
      tw->trace.startsolid = tw->trace.allsolid = brtrue;
      tw->trace.fraction = 0;
      tw->trace.contents = surface->contents;
      return;
    }
  }
}

static void CM_PositionTest(traceWork_t *tw) {
  int leafs[CM_POSITION_LEAFS];
  leafList_t ll;
  for (int i = 0; i < 3; i++) {
    // The box is one unit larger on each side than the shape, so leafs that it barely touches are
    // searched too.
    ll.bounds[0][i] = tw->start[i] + tw->size[0][i] - 1;
    ll.bounds[1][i] = tw->start[i] + tw->size[1][i] + 1;
  }
  ll.count = 0;
  ll.maxcount = CM_POSITION_LEAFS;
  ll.list = leafs;
  ll.storeLeafs = CM_StoreLeafs;
  ll.lastLeaf = 0;
  ll.overflowed = brfalse;
  cm.checkcount++;
  CM_BoxLeafnums_r(&ll, 0);
  // Brush and surface stamps must be stale before the tests, because CM_TestInLeaf skips whatever
  // carries the current count.
  cm.checkcount++;
  for (int i = 0; i < ll.count && !tw->trace.allsolid; i++) CM_TestInLeaf(tw, &cm.leafs[leafs[i]]);
}

// ---- the common set-up
static void CM_Trace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                     clipHandle_t model, const vec3_t origin, int brushmask, traceType_t type,
                     const sphere_t *sphere) {
  // With no map even the world has no model record: the empty answer comes
  // before the handle is resolved.
  cmodel_t *cmod = cm.numNodes ? CM_ClipHandleToModel(model) : nullptr;
  cm.checkcount++;
  c_traces++;

  traceWork_t tw;
  memset(&tw, 0, sizeof(tw));
  tw.trace.fraction = 1;
  VectorCopy(origin, tw.modelOrigin);
  tw.type = type;

  if (!cm.numNodes) {
    // no map: nothing stops the move, and it ends where it was asked to
    *results = tw.trace;
    VectorCopy(end, results->endpos);
    return;
  }

  tw.contents = brushmask;
  // Null mins or maxs stand for a zero vector, so passing both as null traces a point.
  const float *mn = mins ? mins : vec3_origin, *mx = maxs ? maxs : vec3_origin;
  vec3_t offset;
  for (int i = 0; i < 3; i++) {
    // The box is made symmetric and its centre is moved into the start and end. Mins z of -24 and
    // maxs z of 32 give an offset of 4 and a size of -28 to 28, with the move raised by 4.
    offset[i] = (mn[i] + mx[i]) * 0.5f;
    tw.size[0][i] = mn[i] - offset[i];
    tw.size[1][i] = mx[i] - offset[i];
    tw.start[i] = start[i] + offset[i];
    tw.end[i] = end[i] + offset[i];
  }

  if (sphere) {
    tw.sphere = *sphere;
  } else {
    // The default capsule stands upright, with the smaller of half width x and half height as
    // radius. Half sizes of 15 and 28 give radius 15 and end spheres 13 above and below the
    // centre.
    tw.sphere.radius = tw.size[1][0] > tw.size[1][2] ? tw.size[1][2] : tw.size[1][0];
    tw.sphere.halfheight = tw.size[1][2];
    VectorSet(tw.sphere.offset, 0, 0, tw.size[1][2] - tw.sphere.radius);
  }

  tw.maxOffset = tw.size[1][0] + tw.size[1][1] + tw.size[1][2];
  // Entry s holds the box corner for planes with those signbits: a set bit means a negative normal
  // on that axis and takes the maximum. Entry 5 is maximum x, minimum y, maximum z.
  for (int s = 0; s < 8; s++)
    for (int i = 0; i < 3; i++) tw.offsets[s][i] = (s & (1 << i)) ? tw.size[1][i] : tw.size[0][i];

  for (int i = 0; i < 3; i++) {
    float lo = tw.start[i] < tw.end[i] ? tw.start[i] : tw.end[i];
    float hi = tw.start[i] < tw.end[i] ? tw.end[i] : tw.start[i];
    if (type == TT_CAPSULE) {
      // The offset may be tilted by CM_TransformedBoxTrace, so every axis allows for its absolute
      // part plus the radius.
      float grow = fabsf(tw.sphere.offset[i]) + tw.sphere.radius;
      tw.bounds[0][i] = lo - grow;
      tw.bounds[1][i] = hi + grow;
    } else {
      tw.bounds[0][i] = lo + tw.size[0][i];
      tw.bounds[1][i] = hi + tw.size[1][i];
    }
  }

  // Only exactly equal ends make a position test, which fills the solid flags and a fraction of 0
  // but no plane.
  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
    if (model == CAPSULE_CLIP_HANDLE) {
      if (type == TT_CAPSULE)
        CM_TestCapsuleInCapsule(&tw, model);
      else
        CM_TestBoundingBoxInCapsule(&tw, model);
    } else if (model) {
      // An inline or temporary model has a single leaf of its own, so no tree is walked for it.
      CM_TestInLeaf(&tw, &cmod->leaf);
    } else {
      CM_PositionTest(&tw);
    }
  } else {
    tw.isPoint = tw.size[0][0] == 0 && tw.size[0][1] == 0 && tw.size[0][2] == 0 ? brtrue : brfalse;
    if (tw.isPoint)
      VectorClear(tw.extents);
    else
      VectorCopy(tw.size[1], tw.extents);
    if (model == CAPSULE_CLIP_HANDLE) {
      if (type == TT_CAPSULE)
        CM_TraceCapsuleThroughCapsule(&tw, model);
      else
        CM_TraceBoundingBoxThroughCapsule(&tw, model);
    } else if (model) {
      CM_TraceThroughLeaf(&tw, &cmod->leaf);
    } else {
      CM_TraceThroughTree(&tw, 0, 0, 1, tw.start, tw.end);
    }
  }

  if (tw.trace.fraction == 1) {
    VectorCopy(end, tw.trace.endpos);
  } else {
    // The caller's start and end are used, not the centred ones in tw, so the offset of the box
    // doesn't show up in endpos.
    for (int i = 0; i < 3; i++) tw.trace.endpos[i] = start[i] + tw.trace.fraction * (end[i] - start[i]);
  }
  *results = tw.trace;
}

// ---- the entry points
void CM_BoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 clipHandle_t model, int brushmask, traceType_t type) {
  CM_Trace(results, start, end, mins, maxs, model, vec3_origin, brushmask, type, nullptr);
}

void CM_TransformedBoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                            const vec3_t maxs, clipHandle_t model, int brushmask, const vec3_t origin,
                            const vec3_t angles, traceType_t type) {
  const float *mn = mins ? mins : vec3_origin, *mx = maxs ? maxs : vec3_origin;
  vec3_t symMins, symMaxs, startL, endL, offset;
  for (int i = 0; i < 3; i++) {
    offset[i] = (mn[i] + mx[i]) * 0.5f;
    symMins[i] = mn[i] - offset[i];
    symMaxs[i] = mx[i] - offset[i];
    // The box centre and the model's origin are applied before any rotation, because the turn has
    // to be about that origin. Only the move is rotated; the box sizes stay as they are, along the
    // model's axes.
    startL[i] = start[i] + offset[i] - origin[i];
    endL[i] = end[i] + offset[i] - origin[i];
  }
  brboolean rotated = model != BOX_CLIP_HANDLE && (angles[0] || angles[1] || angles[2]) ? brtrue : brfalse;

  sphere_t sphere;
  float halfwidth = symMaxs[0], halfheight = symMaxs[2];
  sphere.radius = halfwidth > halfheight ? halfheight : halfwidth;
  sphere.halfheight = halfheight;
  float t = halfheight - sphere.radius;

  vec3_t matrix[3], transpose[3];
  if (rotated) {
    CreateRotationMatrix(angles, matrix);
    RotatePoint(startL, matrix);
    RotatePoint(endL, matrix);
    sphere.offset[0] = matrix[0][2] * t;
    sphere.offset[1] = -matrix[1][2] * t;
    sphere.offset[2] = matrix[2][2] * t;
  } else {
    VectorSet(sphere.offset, 0, 0, t);
  }

  trace_t trace;
  CM_Trace(&trace, startL, endL, symMins, symMaxs, model, origin, brushmask, type, &sphere);

  // Without a hit there is no normal to turn back to the world's axes.
  if (rotated && trace.fraction != 1.0f) {
    TransposeMatrix(matrix, transpose);
    RotatePoint(trace.plane.normal, transpose);
  }
  // CM_Trace worked out endpos in the model's frame; the fraction holds in both frames, so the end
  // is computed again from the caller's points.
  for (int i = 0; i < 3; i++) trace.endpos[i] = start[i] + trace.fraction * (end[i] - start[i]);
  *results = trace;
}

void CM_BiSphereTrace(trace_t *results, const vec3_t start, const vec3_t end, float startRad, float endRad,
                      clipHandle_t model, int mask) {
  cmodel_t *cmod = cm.numNodes ? CM_ClipHandleToModel(model) : nullptr;
  cm.checkcount++;
  c_traces++;

  traceWork_t tw;
  memset(&tw, 0, sizeof(tw));
  tw.trace.fraction = 1;
  // 1 means that no near miss within the radius was found; CM_ProximityToBrush and
  // CM_ProximityToSurface only lower it.
  tw.trace.lateralFraction = 1;
  tw.type = TT_BISPHERE;
  tw.testLateralCollision = brtrue;
  if (!cm.numNodes) {
    *results = tw.trace;
    VectorCopy(end, results->endpos);
    return;
  }
  tw.contents = mask;
  VectorCopy(start, tw.start);
  VectorCopy(end, tw.end);
  // tw.offsets stays zero from the memset, so facets are clipped against the bare centre line; the
  // radii are applied to the planes of brushes.
  tw.biSphere.startRadius = startRad;
  tw.biSphere.endRadius = endRad;
  for (int i = 0; i < 3; i++) {
    if (start[i] < end[i]) {
      tw.bounds[0][i] = start[i] - startRad;
      tw.bounds[1][i] = end[i] + endRad;
    } else {
      tw.bounds[0][i] = end[i] - endRad;
      tw.bounds[1][i] = start[i] + startRad;
    }
  }
  tw.isPoint = brfalse;
  // The tree walk knows one extent per axis for the whole move, so the larger radius is used.
  float r = startRad > endRad ? startRad : endRad;
  VectorSet(tw.extents, r, r, r);

  if (model)
    CM_TraceThroughLeaf(&tw, &cmod->leaf);
  else
    CM_TraceThroughTree(&tw, 0, 0, 1, tw.start, tw.end);

  if (tw.trace.fraction == 1) {
    VectorCopy(end, tw.trace.endpos);
  } else {
    for (int i = 0; i < 3; i++) tw.trace.endpos[i] = start[i] + tw.trace.fraction * (end[i] - start[i]);
  }
  *results = tw.trace;
}

void CM_TransformedBiSphereTrace(trace_t *results, const vec3_t start, const vec3_t end, float startRad,
                                 float endRad, clipHandle_t model, int mask, const vec3_t origin) {
  vec3_t startL, endL;
  VectorSubtract(start, origin, startL);
  VectorSubtract(end, origin, endL);
  // Models are only shifted here, never rotated, so the normal needs no change and endpos alone is
  // computed again in the caller's frame.
  CM_BiSphereTrace(results, startL, endL, startRad, endRad, model, mask);
  for (int i = 0; i < 3; i++) results->endpos[i] = start[i] + results->fraction * (end[i] - start[i]);
}

// ---- debug drawing
void CM_DrawDebugSurface(void (*drawPoly)(int color, int numPoints, float *points)) {
  static cvar_t *r_debugSurface, *cm_debugSize;
  if (!r_debugSurface) {
    r_debugSurface = Cvar_Get("r_debugSurface", "0", 0);
    cm_debugSize = Cvar_Get("cm_debugSize", "2", 0);
    (void)cm_debugSize;  // registered for the renderer's debug view; the drawing ignores it
  }
  const cSurfaceCollide_t *sc = debugSurfaceCollide;
  if (!sc) return;
  for (int i = 0; i < sc->numFacets; i++) {
    const cFacet_t *facet = &sc->facets[i];
    // The extra round, with k equal to numBorders, draws the surface plane itself after the
    // borders.
    for (int k = 0; k <= facet->numBorders; k++) {
      int planeNum;
      brboolean inward;
      if (k < facet->numBorders) {
        planeNum = facet->borderPlanes[k];
        inward = facet->borderInward[k] ? brtrue : brfalse;
      } else {
        planeNum = facet->surfacePlane;
        inward = brfalse;
      }
      vec4_t plane;
      Vector4Copy(sc->planes[planeNum].plane, plane);
      if (inward) {
        VectorNegate(plane, plane);
        plane[3] = -plane[3];
      }
      // Each face starts as a large polygon on its plane and is cut down by all the other planes
      // of the facet; w becomes null if nothing remains, which ends the loop.
      winding_t *w = BaseWindingForPlane(plane, plane[3]);
      for (int j = 0; j <= facet->numBorders && w; j++) {
        int otherNum;
        brboolean otherInward;
        if (j < facet->numBorders) {
          otherNum = facet->borderPlanes[j];
          otherInward = facet->borderInward[j] ? brtrue : brfalse;
        } else {
          otherNum = facet->surfacePlane;
          otherInward = brfalse;
        }
        // The face's own plane is skipped, since its polygon lies on it and has nothing to be cut
        // by it.
        if (otherNum == planeNum) continue;
        vec4_t other;
        Vector4Copy(sc->planes[otherNum].plane, other);
        // ChopWindingInPlace keeps the front part, but the facet lies behind its outward planes,
        // so those are flipped and inward ones are used as stored.
        if (!otherInward) {
          VectorNegate(other, other);
          other[3] = -other[3];
        }
        ChopWindingInPlace(&w, other, other[3], 0.1f);
      }
      if (w) {
        // The callback gets the points as one flat run of floats and must be done with them on
        // return, because the winding is freed next.
        drawPoly(facet == debugFacet ? 4 : 1, w->numpoints, w->p[0]);
        FreeWinding(w);
      }
    }
  }
}
