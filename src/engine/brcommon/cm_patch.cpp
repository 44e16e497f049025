// cm_patch.cpp: collision of curved patches. A patch's grid of quadratic
// control points is subdivided once, at map load, into points on the curve;
// each grid square becomes one or two planar facets with border planes and
// bevels, which traces clip against. Also holds the facet steps that the
// triangle soups share. Owns the patch work space (planes, facets, grid),
// reset per patch, and nothing that outlives a load except hunk results.
// Main thread only; never writes past a work-space or facet limit.
#include "cm_local.h"

#include <math.h>

// ---- constants
#define POINT_EPSILON 0.1f
#define EDGE_BEVEL_MIN 0.5f  // edges and bevel normals shorter than this are skipped

// These index the borders and noAdjust arrays of one grid square. Top is the edge at row j, bottom
// the one at j + 1, left the one at column i, right the one at i + 1.
enum { EN_TOP, EN_RIGHT, EN_BOTTOM, EN_LEFT };

// ---- work space, reset for every patch
static int numPlanes;
// Facets name planes by index into this array, so an entry must keep its place once it is handed
// out.
static cPlane_t planes[MAX_PATCH_PLANES];
static int numFacets;
static cFacet_t facets[MAX_FACETS];
static cGrid_t grid;
// The plane index of each square's two triangles, or -1 for a triangle with no area. [0] covers
// the corner (i+1, j) and [1] the corner (i, j+1); both share the diagonal from (i, j) to (i+1,
// j+1).
static int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];

// A running sum over patches of grid squares after subdivision. Squares that later yield no facet
// are counted too.
int c_totalPatchBlocks;

// ---- shared facet steps
int CM_SignbitsForNormal(const vec3_t normal) {
  // Bit j is set when component j is below zero, so (-1, 0, -0.5) gives 1 + 4 = 5. Zero counts as
  // positive.
  int bits = 0;
  for (int j = 0; j < 3; j++)
    if (normal[j] < 0) bits |= 1 << j;
  return bits;
}

static bool PlaneValuesEqual(const float *a, const float *b) {
  return fabsf(a[0] - b[0]) < NORMAL_EPSILON && fabsf(a[1] - b[1]) < NORMAL_EPSILON &&
         fabsf(a[2] - b[2]) < NORMAL_EPSILON && fabsf(a[3] - b[3]) < DIST_EPSILON;
}

// Matches within the epsilons, in either facing. *flipped is written only on a match, so a caller
// must not read it after brfalse.
brboolean CM_PlaneEqual(const cPlane_t *p, const float plane[4], int *flipped) {
  if (PlaneValuesEqual(p->plane, plane)) {
    *flipped = 0;
    return brtrue;
  }
  float inverted[4] = {-plane[0], -plane[1], -plane[2], -plane[3]};
  if (PlaneValuesEqual(p->plane, inverted)) {
    *flipped = 1;
    return brtrue;
  }
  return brfalse;
}

// Turns a nearly axial unit vector into an exact axis, and leaves others untouched. The bevel code
// relies on this when it compares components with 1 and -1 by ==.
void CM_SnapVector(vec3_t normal) {
  for (int i = 0; i < 3; i++) {
    if (fabsf(normal[i] - 1) < NORMAL_EPSILON) {
      VectorClear(normal);
      normal[i] = 1;
      return;
    }
    if (fabsf(normal[i] + 1) < NORMAL_EPSILON) {
      VectorClear(normal);
      normal[i] = -1;
      return;
    }
  }
}

// Decides each border's facing from the facet's own corner points: all in front, or on the plane,
// means the border already faces inward. Points within PLANE_TRI_EPSILON count for neither side.
void CM_SetBorderInwardPoints(cFacet_t *facet, const cPlane_t *planes, const vec3_t *points, int numPoints) {
  for (int k = 0; k < facet->numBorders; k++) {
    if (facet->borderPlanes[k] == -1) continue;
    const float *plane = planes[facet->borderPlanes[k]].plane;
    int front = 0, back = 0;
    for (int l = 0; l < numPoints; l++) {
      float d = DotProduct(points[l], plane) - plane[3];
      if (d > PLANE_TRI_EPSILON)
        front++;
      else if (d < -PLANE_TRI_EPSILON)
        back++;
    }
    if (front && !back) {
      facet->borderInward[k] = brtrue;
    } else if (back && !front) {
      facet->borderInward[k] = brfalse;
    } else if (!front && !back) {
      // CM_ValidateFacet rejects a facet that holds a -1 border, so this drops the whole facet and
      // not just the one border.
      facet->borderPlanes[k] = -1;  // the points lie on it: it bounds nothing
    } else {
      Com_DPrintf("WARNING: CM_SetBorderInward: mixed plane sides\n");
      facet->borderInward[k] = brfalse;
    }
  }
}

// The plane of border k as it bounds the facet: its front faces inward.
static void BorderPlane(const cFacet_t *facet, const cPlane_t *planes, int k, float out[4]) {
  Vector4Copy(planes[facet->borderPlanes[k]].plane, out);
  if (!facet->borderInward[k]) {
    VectorNegate(out, out);
    out[3] = -out[3];
  }
}

brboolean CM_ValidateFacet(const cFacet_t *facet, const cPlane_t *planes) {
  if (facet->surfacePlane == -1) return brfalse;
  const float *surface = planes[facet->surfacePlane].plane;
  // Starts from a huge polygon on the surface plane and cuts it by each border in turn. What is
  // left is the facet's real outline, so a missing or misplaced border shows up as a result that
  // is empty or far too large.
  winding_t *w = BaseWindingForPlane(surface, surface[3]);
  for (int j = 0; j < facet->numBorders && w; j++) {
    if (facet->borderPlanes[j] == -1) {
      FreeWinding(w);
      return brfalse;
    }
    float plane[4];
    BorderPlane(facet, planes, j, plane);
    ChopWindingInPlace(&w, plane, plane[3], PLANE_TRI_EPSILON);
  }
  if (!w) return brfalse;  // nothing is inside all the borders

  vec3_t bounds[2];
  WindingBounds(w, bounds[0], bounds[1]);
  FreeWinding(w);
  for (int j = 0; j < 3; j++) {
    if (bounds[1][j] - bounds[0][j] > FACET_MAX_EXTENT) return brfalse;  // a border is missing
    // The outline has a sane size but lies wholly beyond the coordinate range on this axis.
    if (bounds[0][j] >= FACET_MAX_EXTENT || bounds[1][j] <= -FACET_MAX_EXTENT) return brfalse;
  }
  return brtrue;
}

// True when plane equals the facet's surface plane or one of its borders,
// either way round.
static bool FacetHasPlane(const cFacet_t *facet, const cPlane_t *planes, const float plane[4]) {
  // The flip result is discarded, as either facing counts as present. No border may be -1 here,
  // since each one is used as an index; CM_ValidateFacet has ruled that out for patches.
  int flipped;
  if (CM_PlaneEqual(&planes[facet->surfacePlane], plane, &flipped)) return true;
  for (int i = 0; i < facet->numBorders; i++)
    if (CM_PlaneEqual(&planes[facet->borderPlanes[i]], plane, &flipped)) return true;
  return false;
}

// One slot stays free for the opposite plane: a full facet takes no more
// bevels, and says so once.
static bool RoomForBevel(const cFacet_t *facet, bool *warned) {
  // With numBorders at MAX_FACET_BORDERS - 2 one more bevel still fits, and the last slot is then
  // left for the back plane.
  if (facet->numBorders < MAX_FACET_BORDERS - 1) return true;
  if (!*warned) Com_Printf("ERROR: too many bevels\n");
  *warned = true;
  return false;
}

// Extends a facet that has passed validation. It rebuilds the outline, then appends axial bevels,
// edge bevels and last the back plane. New planes go through fp->findPlane2, so patches and
// triangle soups can each use their own plane table.
void CM_AddFacetBevels(cFacet_t *facet, const facetPlanes_t *fp) {
  const float *surface = fp->planes[facet->surfacePlane].plane;
  winding_t *w = BaseWindingForPlane(surface, surface[3]);
  for (int j = 0; j < facet->numBorders && w; j++) {
    // The whole outline lies on this plane, so it cannot trim anything.
    if (facet->borderPlanes[j] == facet->surfacePlane) continue;
    float plane[4];
    BorderPlane(facet, fp->planes, j, plane);
    ChopWindingInPlace(&w, plane, plane[3], PLANE_TRI_EPSILON);
  }
  if (!w) return;

  bool warned = false;
  vec3_t mins, maxs;
  WindingBounds(w, mins, maxs);

  // axial bevels keep boxes from catching on the facet's extremes
  for (int axis = 0; axis < 3; axis++) {
    for (int dir = -1; dir <= 1; dir += 2) {
      float plane[4] = {0, 0, 0, 0};
      plane[axis] = (float)dir;
      // The bevel touches the outline's extreme and faces away from it. With maxs[0] = 64 the +x
      // plane is (1, 0, 0) at 64; with mins[0] = -32 the -x plane is (-1, 0, 0) at 32.
      plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
      if (FacetHasPlane(facet, fp->planes, plane)) continue;
      if (!RoomForBevel(facet, &warned)) continue;
      int flipped;
      int n = facet->numBorders;
      facet->borderPlanes[n] = fp->findPlane2(plane, &flipped);
      facet->borderNoAdjust[n] = brfalse;
      // The bevel was built facing outward. If the table holds it as built, flipped is 0 and the
      // border is not inward; if the table holds the opposite plane, flipped is 1 and that stored
      // plane does face inward.
      facet->borderInward[n] = flipped;
      facet->numBorders++;
    }
  }

  // edge bevels: planes through the non-axial edges that the facet lies behind
  for (int j = 0; j < w->numpoints; j++) {
    vec3_t vec;
    VectorSubtract(w->p[j], w->p[(j + 1) % w->numpoints], vec);
    // Very short edges give an unreliable direction, so they get no bevels.
    if (VectorNormalize(vec) < EDGE_BEVEL_MIN) continue;
    CM_SnapVector(vec);
    int k;
    for (k = 0; k < 3; k++)
      if (vec[k] == -1 || vec[k] == 1) break;
    if (k < 3) continue;  // an axial edge: the axial bevels cover it

    for (int axis = 0; axis < 3; axis++) {
      for (int dir = -1; dir <= 1; dir += 2) {
        vec3_t vec2 = {0, 0, 0};
        vec2[axis] = (float)dir;
        float plane[4];
        // The cross product gives a plane that contains the edge and runs parallel to the chosen
        // axis. If edge and axis are nearly parallel the product is almost zero and no plane can
        // be built from it.
        CrossProduct(vec, vec2, plane);
        if (VectorNormalize(plane) < EDGE_BEVEL_MIN) continue;
        plane[3] = DotProduct(w->p[j], plane);

        int l;
        // A bevel may only touch the outline. One point more than POINT_EPSILON in front means the
        // plane would cut into the facet, so it is refused.
        for (l = 0; l < w->numpoints; l++)
          if (DotProduct(w->p[l], plane) - plane[3] > POINT_EPSILON) break;
        if (l < w->numpoints) continue;
        if (FacetHasPlane(facet, fp->planes, plane)) continue;
        if (!RoomForBevel(facet, &warned)) continue;

        int flipped;
        int n = facet->numBorders;
        facet->borderPlanes[n] = fp->findPlane2(plane, &flipped);
        for (k = 0; k < n; k++)
          if (facet->borderPlanes[k] == facet->borderPlanes[n]) Com_Printf("WARNING: bevel plane already used\n");
        facet->borderNoAdjust[n] = brfalse;
        facet->borderInward[n] = flipped;

        float newplane[4];
        BorderPlane(facet, fp->planes, n, newplane);
        // The trial cut works on a copy because w is still needed for the remaining edges.
        winding_t *w2 = CopyWinding(w);
        ChopWindingInPlace(&w2, newplane, newplane[3], PLANE_TRI_EPSILON);
        if (!w2) {
          Com_DPrintf("%s", fp->invalidBevelMessage);
          // numBorders has not been raised yet, so the rejected bevel's slot is simply overwritten
          // by the next one. Its plane stays in the table.
          continue;
        }
        FreeWinding(w2);
        facet->numBorders++;
      }
    }
  }
  // The outline has served its purpose; the back plane below needs only the surface plane's index.
  FreeWinding(w);

  // the surface plane again, facing back: the facet has a back side
  int n = facet->numBorders;
  facet->borderPlanes[n] = facet->surfacePlane;
  facet->borderNoAdjust[n] = brfalse;
  facet->borderInward[n] = brtrue;
  facet->numBorders++;
}

// ---- grid
static bool PointsEqual(const float *a, const float *b) {
  return fabsf(a[0] - b[0]) <= POINT_EPSILON && fabsf(a[1] - b[1]) <= POINT_EPSILON &&
         fabsf(a[2] - b[2]) <= POINT_EPSILON;
}

// The grid wraps when its first and last columns coincide in every row, as on a closed cylinder.
// Border selection then treats the squares at the two ends as neighbours.
static void CM_SetGridWrapWidth(cGrid_t *g) {
  for (int j = 0; j < g->height; j++)
    if (!PointsEqual(g->points[0][j], g->points[g->width - 1][j])) {
      g->wrapWidth = brfalse;
      return;
    }
  g->wrapWidth = brtrue;
}

// Compares the curve's midpoint with the chord's midpoint. The gap is half the distance from the
// control point to the chord's middle: for heights 0, 16, 0 the curve reaches 8 and the chord 0,
// so the gap is 8.
static bool CM_NeedsSubdivision(const vec3_t a, const vec3_t b, const vec3_t c) {
  vec3_t cmid, lmid, delta;
  for (int i = 0; i < 3; i++) {
    cmid[i] = 0.5f * (0.5f * (a[i] + b[i]) + 0.5f * (b[i] + c[i]));
    lmid[i] = 0.5f * (a[i] + c[i]);
  }
  VectorSubtract(cmid, lmid, delta);
  return VectorLength(delta) >= SUBDIVIDE_DISTANCE;
}

static void CM_RemoveColumn(cGrid_t *g, int col) {
  for (int j = 0; j < g->height; j++)
    for (int k = col; k < g->width - 1; k++) VectorCopy(g->points[k + 1][j], g->points[k][j]);
  g->width--;
}

// Replaces curve columns by points on the curve, from left to right. Columns before i are
// finished; from i on they are still point, control, point. One row that bends too much splits the
// column for all rows, which keeps the grid rectangular.
static void CM_SubdivideGridColumns(cGrid_t *g) {
  for (int i = 0; i < g->width - 2;) {
    // columns i, i+1, i+2 are one quadratic curve per row, i+1 its control point
    int j;
    for (j = 0; j < g->height; j++)
      if (CM_NeedsSubdivision(g->points[i][j], g->points[i + 1][j], g->points[i + 2][j])) break;
    // a grid already at its limit takes the straight segment instead:
    // there is no room for two more columns
    if (j == g->height || g->width + 2 > MAX_GRID_SIZE) {
      // Dropping the control column joins the two end points by a straight segment. The old column
      // i + 2 is now i + 1, so one step moves to the start of the next curve.
      CM_RemoveColumn(g, i + 1);
      i++;
      continue;
    }
    for (j = 0; j < g->height; j++) {
      vec3_t prev, mid, next;
      VectorCopy(g->points[i][j], prev);
      VectorCopy(g->points[i + 1][j], mid);
      VectorCopy(g->points[i + 2][j], next);
      // Shifts the tail two columns right to open the gap. Going from the last column down keeps
      // each point from being overwritten before it is copied.
      for (int k = g->width - 1; k > i + 1; k--) VectorCopy(g->points[k][j], g->points[k + 2][j]);
      for (int l = 0; l < 3; l++) {
        // Halves the curve at its middle. mid must come last, as it averages the new prev and
        // next. Heights 0, 16, 0 become 0, 8, 8, 8, 0: two curves that share the middle point.
        prev[l] = 0.5f * (prev[l] + mid[l]);
        next[l] = 0.5f * (mid[l] + next[l]);
        mid[l] = 0.5f * (prev[l] + next[l]);
      }
      VectorCopy(prev, g->points[i + 1][j]);
      VectorCopy(mid, g->points[i + 2][j]);
      VectorCopy(next, g->points[i + 3][j]);
    }
    // Raised only after the last row, since each row's shift uses the old width.
    g->width += 2;
    // the new control column i+1 is examined again
  }
}

// Merges neighbouring columns that coincide in every row, which would give squares without area.
// After a removal i stays put, so a run of equal columns collapses into its first.
static void CM_RemoveDegenerateColumns(cGrid_t *g) {
  for (int i = 0; i < g->width - 1;) {
    int j;
    for (j = 0; j < g->height; j++)
      if (!PointsEqual(g->points[i][j], g->points[i + 1][j])) break;
    if (j != g->height) {
      i++;
      continue;
    }
    CM_RemoveColumn(g, i + 1);
  }
}

static void CM_TransposeGrid(cGrid_t *g) {
  // Swapping over the larger dimension covers every used cell of a grid that is not square. Cells
  // outside the grid are swapped as well, without effect on the result.
  int n = g->width > g->height ? g->width : g->height;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      vec3_t t;
      VectorCopy(g->points[i][j], t);
      VectorCopy(g->points[j][i], g->points[i][j]);
      VectorCopy(t, g->points[j][i]);
    }
  int w = g->width;
  g->width = g->height;
  g->height = w;
  brboolean wrap = g->wrapWidth;
  g->wrapWidth = g->wrapHeight;
  g->wrapHeight = wrap;
}

// ---- patch planes
static brboolean CM_PlaneFromPoints(float plane[4], const vec3_t a, const vec3_t b, const vec3_t c) {
  vec3_t d1, d2;
  VectorSubtract(b, a, d1);
  VectorSubtract(c, a, d2);
  CrossProduct(d2, d1, plane);
  if (VectorNormalize(plane) == 0) return brfalse;
  plane[3] = DotProduct(a, plane);
  return brtrue;
}

static int CM_AddPatchPlane(const float plane[4], const char *fullMessage) {
  // The limit is tested before the write, so a full table raises the error with its contents
  // intact.
  if (numPlanes == MAX_PATCH_PLANES) Com_Error(ERR_DROP, "%s", fullMessage);
  Vector4Copy(plane, planes[numPlanes].plane);
  planes[numPlanes].signbits = CM_SignbitsForNormal(plane);
  // Patch planes are found by walking the array, so they are in no hash chain.
  planes[numPlanes].hashChain = nullptr;
  return numPlanes++;
}

static bool PointOnPlane(const float plane[4], const vec3_t p) {
  float d = DotProduct(p, plane) - plane[3];
  return d >= -PLANE_TRI_EPSILON && d <= PLANE_TRI_EPSILON;
}

// Reuses the first plane that all three points lie on and that does not face the other way.
// Coplanar triangles thus share one index, which lets the facet code recognise them by comparing
// integers. Returns -1 when the points span no plane.
static int CM_FindPlane(const vec3_t p1, const vec3_t p2, const vec3_t p3) {
  float plane[4];
  if (!CM_PlaneFromPoints(plane, p1, p2, p3)) return -1;
  for (int i = 0; i < numPlanes; i++) {
    if (DotProduct(plane, planes[i].plane) < 0) continue;  // a plane facing away is another plane
    if (PointOnPlane(planes[i].plane, p1) && PointOnPlane(planes[i].plane, p2) && PointOnPlane(planes[i].plane, p3))
      return i;
  }
  return CM_AddPatchPlane(plane, "MAX_PATCH_PLANES");
}

// The bevel plane search of patches: a linear walk, patches have few planes.
static int CM_PatchFindPlane2(const float plane[4], int *flipped) {
  // Unlike CM_FindPlane this compares plane values, not points, and accepts the opposite facing,
  // which it reports in *flipped.
  for (int i = 0; i < numPlanes; i++)
    if (CM_PlaneEqual(&planes[i], plane, flipped)) return i;
  *flipped = 0;
  return CM_AddPatchPlane(plane, "CM_FindPlane2: MAX_PATCH_PLANES");
}

// Gives the shared bevel step access to this work space. The array's address is fixed, so the
// record stays valid while the planes change with each patch.
static const facetPlanes_t patchPlanes = {planes, CM_PatchFindPlane2, "WARNING: CM_AddFacetBevels\xe2\x80\xa6 invalid bevel\n"};

// The vertical plane through edge k of square (i, j).
static int CM_EdgePlaneNum(int i, int j, int k) {
  // Entries 0 to 3 follow the EN_ order: top, right, bottom, left. Entries 4 and 5 are both the
  // diagonal, seen from triangle 0 and from triangle 1.
  static const struct {
    int ai, aj, bi, bj;  // the edge's two points, offsets from (i, j)
    int triangle;        // whose plane gives the up direction
    bool reversed;       // the plane is built through b first
  } edges[6] = {
      {0, 0, 1, 0, 0, false}, {1, 0, 1, 1, 0, false}, {0, 1, 1, 1, 1, true},
      {0, 0, 0, 1, 1, true},  {1, 1, 0, 0, 0, false}, {0, 0, 1, 1, 1, false},
  };
  if (k < 0 || k > 5) Com_Error(ERR_DROP, "CM_EdgePlaneNum: bad k");
  int p = gridPlanes[i][j][edges[k].triangle];
  // A triangle without area has no normal, so the other triangle of the square supplies it.
  if (p == -1) p = gridPlanes[i][j][!edges[k].triangle];
  if (p == -1) {
    Com_Printf("WARNING: CM_GridPlane unresolvable\n");
    return -1;  // validation drops the facet
  }
  const float *a = grid.points[i + edges[k].ai][j + edges[k].aj];
  const float *b = grid.points[i + edges[k].bi][j + edges[k].bj];
  if (edges[k].reversed) {
    const float *t = a;
    a = b;
    b = t;
  }
  vec3_t up;
  // A third point 4 units along the surface normal makes the plane contain the edge and stand at
  // right angles to the surface. If both ends of the edge coincide, CM_FindPlane finds no plane
  // and returns -1.
  VectorMA(a, 4, planes[p].plane, up);
  return CM_FindPlane(a, b, up);
}

// Picks the corners that belong to the facet: all four for which = -1, or the three of triangle 0
// or 1. Using a corner outside the facet could put points on both sides of the diagonal border.
static void CM_SetBorderInward(cFacet_t *facet, int i, int j, int which) {
  vec3_t points[4];
  int n;
  switch (which) {
    case -1:
      VectorCopy(grid.points[i][j], points[0]);
      VectorCopy(grid.points[i + 1][j], points[1]);
      VectorCopy(grid.points[i + 1][j + 1], points[2]);
      VectorCopy(grid.points[i][j + 1], points[3]);
      n = 4;
      break;
    case 0:
      VectorCopy(grid.points[i][j], points[0]);
      VectorCopy(grid.points[i + 1][j], points[1]);
      VectorCopy(grid.points[i + 1][j + 1], points[2]);
      n = 3;
      break;
    case 1:
      VectorCopy(grid.points[i + 1][j + 1], points[0]);
      VectorCopy(grid.points[i][j + 1], points[1]);
      VectorCopy(grid.points[i][j], points[2]);
      n = 3;
      break;
    default: Com_Error(ERR_FATAL, "CM_SetBorderInward: bad parameter"); return;
  }
  CM_SetBorderInwardPoints(facet, planes, points, n);
}

// Hands out the next slot without claiming it; only CM_KeepFacetIfValid raises numFacets. Clearing
// it removes what a rejected facet left behind and leaves unset noAdjust flags false.
static cFacet_t *CM_NewFacet(void) {
  if (numFacets == MAX_FACETS) Com_Error(ERR_DROP, "MAX_FACETS");
  cFacet_t *f = &facets[numFacets];
  memset(f, 0, sizeof(*f));
  return f;
}

// Validation has to come first, because the bevel step uses every border as a plane index.
static void CM_KeepFacetIfValid(cFacet_t *facet) {
  if (!CM_ValidateFacet(facet, planes)) return;  // the slot is reused
  CM_AddFacetBevels(facet, &patchPlanes);
  numFacets++;
}

static void CM_PatchCollideFromGrid(cSurfaceCollide_t *sc) {
  numPlanes = 0;
  numFacets = 0;

  // All triangle planes are found before any facet is built, as a square also reads the planes of
  // its right and lower neighbours.
  for (int i = 0; i < grid.width - 1; i++)
    for (int j = 0; j < grid.height - 1; j++) {
      gridPlanes[i][j][0] = CM_FindPlane(grid.points[i][j], grid.points[i + 1][j], grid.points[i + 1][j + 1]);
      gridPlanes[i][j][1] = CM_FindPlane(grid.points[i + 1][j + 1], grid.points[i][j + 1], grid.points[i][j]);
    }

  for (int i = 0; i < grid.width - 1; i++)
    for (int j = 0; j < grid.height - 1; j++) {
      int borders[4];
      brboolean noAdjust[4];

      // The border is the plane of the triangle across the edge; above, that is triangle 1 of the
      // previous row. On a wrapped grid row 0 looks at the last row of squares: with height 5 that
      // is index 3. Without a neighbour it is -1.
      borders[EN_TOP] = j > 0 ? gridPlanes[i][j - 1][1] : grid.wrapHeight ? gridPlanes[i][grid.height - 2][1] : -1;
      noAdjust[EN_TOP] = borders[EN_TOP] == gridPlanes[i][j][0] ? brtrue : brfalse;
      // A coplanar neighbour has the facet's own surface plane, which bounds nothing, so an
      // upright plane through the edge takes its place. The flag must be set first, while borders
      // still holds the neighbour's plane.
      if (borders[EN_TOP] == -1 || noAdjust[EN_TOP]) borders[EN_TOP] = CM_EdgePlaneNum(i, j, 0);

      borders[EN_BOTTOM] =
          j < grid.height - 2 ? gridPlanes[i][j + 1][0] : grid.wrapHeight ? gridPlanes[i][0][0] : -1;
      noAdjust[EN_BOTTOM] = borders[EN_BOTTOM] == gridPlanes[i][j][1] ? brtrue : brfalse;
      if (borders[EN_BOTTOM] == -1 || noAdjust[EN_BOTTOM]) borders[EN_BOTTOM] = CM_EdgePlaneNum(i, j, 2);

      // Across the left edge lies triangle 0 of the previous column, while this square's own
      // triangle on that edge is 1, hence the comparison with [1].
      borders[EN_LEFT] = i > 0 ? gridPlanes[i - 1][j][0] : grid.wrapWidth ? gridPlanes[grid.width - 2][j][0] : -1;
      noAdjust[EN_LEFT] = borders[EN_LEFT] == gridPlanes[i][j][1] ? brtrue : brfalse;
      if (borders[EN_LEFT] == -1 || noAdjust[EN_LEFT]) borders[EN_LEFT] = CM_EdgePlaneNum(i, j, 3);

      borders[EN_RIGHT] = i < grid.width - 2 ? gridPlanes[i + 1][j][1] : grid.wrapWidth ? gridPlanes[0][j][1] : -1;
      noAdjust[EN_RIGHT] = borders[EN_RIGHT] == gridPlanes[i][j][0] ? brtrue : brfalse;
      if (borders[EN_RIGHT] == -1 || noAdjust[EN_RIGHT]) borders[EN_RIGHT] = CM_EdgePlaneNum(i, j, 1);

      cFacet_t *facet = CM_NewFacet();
      // Equal indices mean that the square is flat and one facet with four borders covers it.
      if (gridPlanes[i][j][0] == gridPlanes[i][j][1]) {
        // Leaving here costs no slot, as the facet was never counted.
        if (gridPlanes[i][j][0] == -1) continue;  // a degenerate square
        facet->surfacePlane = gridPlanes[i][j][0];
        facet->numBorders = 4;
        static const int order[4] = {EN_TOP, EN_RIGHT, EN_BOTTOM, EN_LEFT};
        for (int k = 0; k < 4; k++) {
          facet->borderPlanes[k] = borders[order[k]];
          facet->borderNoAdjust[k] = noAdjust[order[k]];
        }
        CM_SetBorderInward(facet, i, j, -1);
        CM_KeepFacetIfValid(facet);
        continue;
      }

      // two triangles, each bounded on the diagonal by the other's plane
      facet->surfacePlane = gridPlanes[i][j][0];
      facet->numBorders = 3;
      facet->borderPlanes[0] = borders[EN_TOP];
      facet->borderNoAdjust[0] = noAdjust[EN_TOP];
      facet->borderPlanes[1] = borders[EN_RIGHT];
      facet->borderNoAdjust[1] = noAdjust[EN_RIGHT];
      facet->borderPlanes[2] = gridPlanes[i][j][1];
      // Triangle 1 has collapsed, so this triangle reaches the square's bottom or left side. The
      // bottom neighbour's plane is tried first, then an upright plane along the diagonal.
      if (facet->borderPlanes[2] == -1) {
        facet->borderPlanes[2] = borders[EN_BOTTOM];
        if (facet->borderPlanes[2] == -1) facet->borderPlanes[2] = CM_EdgePlaneNum(i, j, 4);
      }
      CM_SetBorderInward(facet, i, j, 0);
      CM_KeepFacetIfValid(facet);

      // This is the same slot again if the first triangle was rejected.
      facet = CM_NewFacet();
      facet->surfacePlane = gridPlanes[i][j][1];
      facet->numBorders = 3;
      facet->borderPlanes[0] = borders[EN_BOTTOM];
      facet->borderNoAdjust[0] = noAdjust[EN_BOTTOM];
      facet->borderPlanes[1] = borders[EN_LEFT];
      facet->borderNoAdjust[1] = noAdjust[EN_LEFT];
      facet->borderPlanes[2] = gridPlanes[i][j][0];
      // The mirror case: triangle 0 has collapsed, so the top border closes this triangle, or
      // failing that an upright plane along the diagonal.
      if (facet->borderPlanes[2] == -1) {
        facet->borderPlanes[2] = borders[EN_TOP];
        if (facet->borderPlanes[2] == -1) facet->borderPlanes[2] = CM_EdgePlaneNum(i, j, 5);
      }
      CM_SetBorderInward(facet, i, j, 1);
      CM_KeepFacetIfValid(facet);
    }

  sc->numPlanes = numPlanes;
  sc->numFacets = numFacets;
  // Both arrays are copied in order, so the plane indices inside the facets stay valid. At least
  // one element is requested, so a patch that yields no facets never asks for zero bytes.
  sc->planes = (cPlane_t *)Hunk_Alloc((numPlanes ? numPlanes : 1) * (int)sizeof(cPlane_t), h_high);
  memcpy(sc->planes, planes, (size_t)numPlanes * sizeof(cPlane_t));
  sc->facets = (cFacet_t *)Hunk_Alloc((numFacets ? numFacets : 1) * (int)sizeof(cFacet_t), h_high);
  memcpy(sc->facets, facets, (size_t)numFacets * sizeof(cFacet_t));
}

// ---- public
cSurfaceCollide_t *CM_GeneratePatchCollide(int width, int height, vec3_t *points) {
  if (width <= 2 || height <= 2 || !points)
    Com_Error(ERR_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height, (void *)points);
  // Neighbouring curves share their end points, so n curves need 2n + 1 points: 3, 5, 7 and so on.
  if (!(width & 1) || !(height & 1)) Com_Error(ERR_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
  if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) Com_Error(ERR_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

  grid.width = width;
  grid.height = height;
  grid.wrapWidth = brfalse;
  grid.wrapHeight = brfalse;
  // The source is stored row by row: with width 3, column 2 of row 1 is points[5].
  for (int i = 0; i < width; i++)
    for (int j = 0; j < height; j++) VectorCopy(points[j * width + i], grid.points[i][j]);

  CM_SetGridWrapWidth(&grid);
  CM_SubdivideGridColumns(&grid);
  CM_RemoveDegenerateColumns(&grid);
  // The column steps now run again on what were the rows. The grid is not turned back, so from
  // here on width counts along the source's height. The wrap flag found above moves to wrapHeight,
  // and the next call fills wrapWidth.
  CM_TransposeGrid(&grid);
  CM_SetGridWrapWidth(&grid);
  CM_SubdivideGridColumns(&grid);
  CM_RemoveDegenerateColumns(&grid);

  cSurfaceCollide_t *sc = (cSurfaceCollide_t *)Hunk_Alloc(sizeof(*sc), h_high);
  ClearBounds(sc->bounds[0], sc->bounds[1]);
  // The bounds enclose the points left after subdivision, not the control points, which can lie
  // well off the curve.
  for (int i = 0; i < grid.width; i++)
    for (int j = 0; j < grid.height; j++) AddPointToBounds(grid.points[i][j], sc->bounds[0], sc->bounds[1]);
  c_totalPatchBlocks += (grid.width - 1) * (grid.height - 1);

  CM_PatchCollideFromGrid(sc);

  // One unit of slack on each side also gives a perfectly flat patch bounds with some thickness.
  for (int i = 0; i < 3; i++) {
    sc->bounds[0][i] -= 1;
    sc->bounds[1][i] += 1;
  }
  return sc;
}

// Only the debug pointers are reset. Generated patches live on the hunk and are not freed here.
void CM_ClearLevelPatches(void) {
  debugSurfaceCollide = nullptr;
  debugFacet = nullptr;
}
