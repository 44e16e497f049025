// tr_marks.cpp: mark fragments for the modules: the world surface pieces
// under a polygon projected along a direction, clipped to the polygon's
// prism, so that the caller can build its own mark polygons.
// Owns nothing; stamps visited surfaces with a fresh tr.viewCountNoReset.
// The point count, the projection and both output buffers come from a
// module: the count is cut to the prism's limit, and nothing is written
// past maxPoints points or maxFragments fragments. Main thread only.
#include "tr_local.h"

// ---- constants

#define MAX_VERTS_ON_POLY 64
// Caps how many surfaces one call collects; the walk through the tree stops once the list is full,
// so further candidates get no marks.
#define MAX_MARK_SURFACES 64
// At 62 or more input points the chop returns zero points, which drops the whole fragment instead
// of passing it on unclipped.
#define MARK_CHOP_LIMIT (MAX_VERTS_ON_POLY - 2)  // a polygon this big is not chopped further
// Points within half a unit of a plane count as lying on it and are kept unmoved, which avoids
// sliver edges.
#define MARK_ON_EPSILON 0.5f
#define MARK_FACE_FACING -0.5f
#define MARK_GRID_FACING_FIRST -0.1f
#define MARK_GRID_FACING_SECOND -0.05f
#define MARK_BACK_DEPTH 20.0f   // how far behind the points the prism reaches
#define MARK_FRONT_DEPTH 32.0f  // how far before them

// ---- clipping

static void R_ChopPolyBehindPlane(int numInPoints, vec3_t inPoints[MAX_VERTS_ON_POLY], int *numOutPoints,
                                  vec3_t outPoints[MAX_VERTS_ON_POLY], const vec3_t normal, float dist,
                                  float epsilon) {
  // Keeps the part of the polygon on the front side of the plane. Zero output points means nothing
  // survived.
  enum { SIDE_FRONT, SIDE_BACK, SIDE_ON };
  float dists[MAX_VERTS_ON_POLY + 4];
  int sides[MAX_VERTS_ON_POLY + 4];
  int counts[3] = {0, 0, 0};
  *numOutPoints = 0;
  if (numInPoints >= MARK_CHOP_LIMIT || numInPoints <= 0) return;

  for (int i = 0; i < numInPoints; i++) {
    const float d = DotProduct(inPoints[i], normal) - dist;
    dists[i] = d;
    sides[i] = d > epsilon ? SIDE_FRONT : (d < -epsilon ? SIDE_BACK : SIDE_ON);
    counts[sides[i]]++;
  }
  // Repeats the first point's entry at the end, so sides[i + 1] also works for the closing edge.
  sides[numInPoints] = sides[0];
  dists[numInPoints] = dists[0];

  // A polygon lying wholly in the plane has no front points either, so it is dropped too.
  if (!counts[SIDE_FRONT]) return;
  if (!counts[SIDE_BACK]) {
    *numOutPoints = numInPoints;
    memcpy(outPoints, inPoints, numInPoints * sizeof(vec3_t));
    return;
  }
  int n = 0;
  for (int i = 0; i < numInPoints; i++) {
    const float *p1 = inPoints[i];
    // each point adds at most two: stop before the buffer could overflow
    if (n + 2 > MAX_VERTS_ON_POLY) {
      *numOutPoints = 0;
      return;
    }
    if (sides[i] == SIDE_ON) {
      VectorCopy(p1, outPoints[n]);
      n++;
      continue;
    }
    if (sides[i] == SIDE_FRONT) {
      VectorCopy(p1, outPoints[n]);
      n++;
    }
    // If the next point is on the plane, its own turn copies it; adding a crossing here would
    // duplicate it.
    if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;
    // an edge from front to back or back to front: add the crossing
    const float *p2 = inPoints[(i + 1) % numInPoints];
    const float d = dists[i] - dists[i + 1];
    // Fraction of the way from p1 to p2 at which the distance reaches zero. Distances 3 and -1
    // give 3 / 4 = 0.75; going back to front, -1 and 3 give -1 / -4 = 0.25.
    const float t = d == 0 ? 0 : dists[i] / d;
    for (int k = 0; k < 3; k++) outPoints[n][k] = p1[k] + t * (p2[k] - p1[k]);
    n++;
  }
  *numOutPoints = n;
}

static void R_AddMarkFragments(int numClipPoints, vec3_t clipPoints[2][MAX_VERTS_ON_POLY], int numPlanes,
                               const vec3_t *normals, const float *dists, int maxPoints, vec3_t *pointBuffer,
                               int maxFragments, markFragment_t *fragmentBuffer, int *returnedPoints,
                               int *returnedFragments) {
  // The two halves of clipPoints take turns as input and output, so the caller's triangle in half
  // 0 gets overwritten. After each chop pingPong names the half just written, which is the one
  // copied out at the end.
  int pingPong = 0;
  for (int i = 0; i < numPlanes; i++) {
    R_ChopPolyBehindPlane(numClipPoints, clipPoints[pingPong], &numClipPoints, clipPoints[!pingPong], normals[i],
                          dists[i], MARK_ON_EPSILON);
    pingPong ^= 1;
    if (numClipPoints == 0) break;
  }
  if (numClipPoints == 0) return;
  if (*returnedFragments >= maxFragments) return;
  // A fragment that does not fit is dropped whole, never cut short. With maxPoints 10 and 7
  // stored, a 4-point fragment is lost, but a later 3-point one still fits.
  if (numClipPoints + *returnedPoints > maxPoints) return;

  markFragment_t *mf = &fragmentBuffer[*returnedFragments];
  mf->firstPoint = *returnedPoints;
  mf->numPoints = numClipPoints;
  memcpy(pointBuffer + *returnedPoints, clipPoints[pingPong], numClipPoints * sizeof(vec3_t));
  *returnedPoints += numClipPoints;
  (*returnedFragments)++;
}

// ---- candidate surfaces

static brboolean R_MarkMaterialRefuses(const shader_t *shader) {
  return (brboolean)(!shader || (shader->surfaceFlags & (SURF_NOIMPACT | SURF_NOMARKS)) ||
                     (shader->contentFlags & CONTENTS_FOG));
}

static void R_BoxSurfaces_r(bspNode_t *node, const vec3_t mins, const vec3_t maxs, bspSurface_t **list,
                            int listsize, int *listlength, const vec3_t dir) {
  // Descends in a loop while the box is on one side of the node's plane, and recurses only for the
  // front child when the box straddles it.
  while (node->contents == NODE_CONTENTS_INNER) {
    const int s = BoxOnPlaneSide(mins, maxs, node->plane);
    if (s == 1) {
      node = node->children[0];
    } else if (s == 2) {
      node = node->children[1];
    } else {
      R_BoxSurfaces_r(node->children[0], mins, maxs, list, listsize, listlength, dir);
      node = node->children[1];
    }
  }
  for (int i = 0; i < node->numMarkSurfaces && *listlength < listsize; i++) {
    bspSurface_t *surf = node->markSurfaces[i];
    const surfaceType_t type = *surf->data;
    brboolean skip = R_MarkMaterialRefuses(surf->shader);
    if (!skip && type == SF_FACE) {
      const srfSurfaceFace_t *face = (const srfSurfaceFace_t *)surf->data;
      // The box must straddle the face's plane, and the face must look back against dir within 60
      // degrees. For dir (0,0,-1), a floor with normal (0,0,1) gives -1 and stays; a wall gives 0
      // and is skipped.
      skip = (brboolean)(BoxOnPlaneSide(mins, maxs, &face->plane) != 3 ||
                         DotProduct(dir, face->plane.normal) > MARK_FACE_FACING);
    } else if (!skip && type != SF_GRID && type != SF_TRIANGLES) {
      skip = brtrue;
    }
    if (skip) {
      surf->viewCount = tr.viewCountNoReset;
      continue;
    }
    // A surface can be listed in several leaves; the stamp keeps it from entering the list twice
    // and yielding double marks.
    if (surf->viewCount == tr.viewCountNoReset) continue;
    surf->viewCount = tr.viewCountNoReset;
    list[(*listlength)++] = surf;
  }
}

// ---- the entry point

typedef struct {
  int numPlanes;
  // One side plane per polygon point plus two caps along the projection. Normals point into the
  // prism, because the chop keeps the front side.
  vec3_t normals[MAX_VERTS_ON_POLY + 2];
  float dists[MAX_VERTS_ON_POLY + 2];
  int maxPoints, maxFragments;
  vec3_t *pointBuffer;
  markFragment_t *fragmentBuffer;
  int returnedPoints, returnedFragments;
} markJob_t;

static void R_MarkTriangle(markJob_t *job, const vec3_t a, const vec3_t b, const vec3_t c) {
  // Scratch space refilled for each triangle; surviving points are copied to the caller's buffer
  // before the next one starts.
  static vec3_t clipPoints[2][MAX_VERTS_ON_POLY];  // main thread only
  VectorCopy(a, clipPoints[0][0]);
  VectorCopy(b, clipPoints[0][1]);
  VectorCopy(c, clipPoints[0][2]);
  R_AddMarkFragments(3, clipPoints, job->numPlanes, job->normals, job->dists, job->maxPoints, job->pointBuffer,
                     job->maxFragments, job->fragmentBuffer, &job->returnedPoints, &job->returnedFragments);
}

// Looks at fragments only. A full point buffer does not stop the scan.
static brboolean R_MarkJobFull(const markJob_t *job) { return (brboolean)(job->returnedFragments >= job->maxFragments); }

static void R_MarkGrid(markJob_t *job, const srfGridMesh_t *g, const vec3_t dir) {
  // The product is taken in 64 bits so that a huge width and height cannot overflow and slip past
  // the vertex count check.
  if (!g->verts || g->width < 2 || g->height < 2 || (int64_t)g->width * g->height > g->numVerts) return;
  for (int r = 0; r < g->height - 1 && !R_MarkJobFull(job); r++)
    for (int c = 0; c < g->width - 1 && !R_MarkJobFull(job); c++) {
      const float *v00 = g->verts[r * g->width + c].xyz, *v01 = g->verts[r * g->width + c + 1].xyz;
      const float *v10 = g->verts[(r + 1) * g->width + c].xyz, *v11 = g->verts[(r + 1) * g->width + c + 1].xyz;
      // Both halves of the cell share the v10-v01 diagonal and wind the same way, so their normals
      // agree on a flat cell.
      const float *tris[2][3] = {{v00, v10, v01}, {v01, v10, v11}};
      const float limits[2] = {MARK_GRID_FACING_FIRST, MARK_GRID_FACING_SECOND};
      for (int t = 0; t < 2 && !R_MarkJobFull(job); t++) {
        vec3_t ab, cb, normal;
        VectorSubtract(tris[t][0], tris[t][1], ab);
        VectorSubtract(tris[t][2], tris[t][1], cb);
        CrossProduct(ab, cb, normal);
        VectorNormalizeFast(normal);
        // The halves have different limits: at a dot product of -0.07 the second triangle is
        // marked and the first is not.
        if (DotProduct(normal, dir) < limits[t]) R_MarkTriangle(job, tris[t][0], tris[t][1], tris[t][2]);
      }
    }
}

static void R_MarkTriangles(markJob_t *job, const srfSurfaceFace_t *f) {
  if (!f->triangles || !f->verts) return;
  for (int i = 0; i < f->numTriangles && !R_MarkJobFull(job); i++) {
    const int *idx = f->triangles[i].indexes;
    // A triangle with an index out of range is skipped alone; the rest of the surface is still
    // marked.
    if (idx[0] < 0 || idx[1] < 0 || idx[2] < 0 || idx[0] >= f->numVerts || idx[1] >= f->numVerts ||
        idx[2] >= f->numVerts)
      continue;
    R_MarkTriangle(job, f->verts[idx[0]].xyz, f->verts[idx[1]].xyz, f->verts[idx[2]].xyz);
  }
}

int R_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                    vec3_t *pointBuffer, int maxFragments, markFragment_t *fragmentBuffer) {
  if (numPoints < 1 || !points || !projection || maxPoints < 1 || maxFragments < 1 || !pointBuffer ||
      !fragmentBuffer)
    return 0;
  if (!tr.world || !tr.world->nodes) return 0;
  // The cut must come before the planes are built: 64 points plus two caps exactly fill the 66
  // plane slots.
  if (numPoints > MAX_VERTS_ON_POLY) numPoints = MAX_VERTS_ON_POLY;

  // Must be raised before the walk, or surfaces stamped by the previous call would be taken as
  // already visited.
  tr.viewCountNoReset++;
  vec3_t dir;
  VectorNormalize2(projection, dir);

  vec3_t mins, maxs;
  ClearBounds(mins, maxs);
  // The box only selects candidates. It spans the points, the points moved by the full projection,
  // and the points moved back by 20 units, so the length of projection sets how far ahead surfaces
  // are found.
  for (int i = 0; i < numPoints; i++) {
    vec3_t p;
    AddPointToBounds(points[i], mins, maxs);
    VectorAdd(points[i], projection, p);
    AddPointToBounds(p, mins, maxs);
    VectorMA(points[i], -MARK_BACK_DEPTH, dir, p);
    AddPointToBounds(p, mins, maxs);
  }

  static markJob_t job;  // main thread only
  memset(&job, 0, sizeof(job));
  for (int i = 0; i < numPoints; i++) {
    vec3_t edge, back;
    VectorSubtract(points[(i + 1) % numPoints], points[i], edge);
    VectorNegate(projection, back);
    // Points inward only if the points run clockwise as seen looking along the projection. With
    // projection (0,0,-1), an edge along +x gives (0,-1,0), so the inside lies towards -y.
    CrossProduct(edge, back, job.normals[i]);
    VectorNormalizeFast(job.normals[i]);
    job.dists[i] = DotProduct(points[i], job.normals[i]);
  }
  // The caps are measured from points[0] alone. With dir (0,0,-1) and points[0] at height 100,
  // this one keeps heights below 132 and the next keeps those above 80.
  VectorCopy(dir, job.normals[numPoints]);
  job.dists[numPoints] = DotProduct(dir, points[0]) - MARK_FRONT_DEPTH;
  VectorNegate(dir, job.normals[numPoints + 1]);
  job.dists[numPoints + 1] = DotProduct(job.normals[numPoints + 1], points[0]) - MARK_BACK_DEPTH;
  job.numPlanes = numPoints + 2;
  job.maxPoints = maxPoints;
  job.maxFragments = maxFragments;
  job.pointBuffer = pointBuffer;
  job.fragmentBuffer = fragmentBuffer;

  bspSurface_t *surfaces[MAX_MARK_SURFACES];
  int numSurfaces = 0;
  R_BoxSurfaces_r(tr.world->nodes, mins, maxs, surfaces, MAX_MARK_SURFACES, &numSurfaces, dir);

  for (int i = 0; i < numSurfaces && !R_MarkJobFull(&job); i++) {
    const surfaceType_t *data = surfaces[i]->data;
    switch (*data) {
      case SF_GRID: R_MarkGrid(&job, (const srfGridMesh_t *)data, dir); break;
      case SF_FACE: {
        const srfSurfaceFace_t *f = (const srfSurfaceFace_t *)data;
        if (DotProduct(dir, f->plane.normal) <= MARK_FACE_FACING) R_MarkTriangles(&job, f);
        break;
      }
      case SF_TRIANGLES:
        // The cvar turns marks off for triangle surfaces only; faces and grids are unaffected.
        if (!r_noMarksOnTrisurfs->integer) R_MarkTriangles(&job, (const srfSurfaceFace_t *)data);
        break;
      default: break;
    }
  }
  return job.returnedFragments;
}
