// cm_polylib.h: windings, convex polygons on a plane, kept in the zone. The
// collision model cuts brush faces with them to find brush edges and cuts
// facets of patches and soups with them to check them and find bevels.
#pragma once

#include "br_shared.h"

#define MAX_POINTS_ON_WINDING 64
#define MAX_MAP_BOUNDS 65535
#define WINDING_FREED 0xdeaddead  // numpoints of a freed winding

// answers of WindingOnPlaneSide
#define SIDE_FRONT 0
#define SIDE_BACK 1
#define SIDE_ON 2
#define SIDE_CROSS 3

typedef struct {
  int numpoints;
  vec3_t p[];  // numpoints of them: the block is sized for its points
} winding_t;

winding_t *AllocWinding(int points);
void FreeWinding(winding_t *w);
winding_t *CopyWinding(const winding_t *w);
winding_t *BaseWindingForPlane(const vec3_t normal, vec_t dist);
// Keeps the part in front of the plane; *inout becomes null when nothing is.
void ChopWindingInPlace(winding_t **inout, const vec3_t normal, vec_t dist, vec_t epsilon);
void WindingBounds(const winding_t *w, vec3_t mins, vec3_t maxs);
winding_t *ReverseWinding(const winding_t *w);
// Splits in by the plane; a part that would be empty comes back null.
void ClipWindingEpsilon(const winding_t *in, const vec3_t normal, vec_t dist, vec_t epsilon, winding_t **front,
                        winding_t **back);
// The front part of in (null when none); in is freed.
winding_t *ChopWinding(winding_t *in, const vec3_t normal, vec_t dist);
void WindingCenter(const winding_t *w, vec3_t center);
vec_t WindingArea(const winding_t *w);
void WindingPlane(const winding_t *w, vec3_t normal, vec_t *dist);
// SIDE_FRONT, SIDE_BACK, SIDE_ON or SIDE_CROSS
int WindingOnPlaneSide(const winding_t *w, const vec3_t normal, vec_t dist);
void RemoveColinearPoints(winding_t *w);
// Raises a drop error naming the first fault found.
void CheckWinding(const winding_t *w);
// Grows *hull (a winding on the plane with that normal, or null) by w's points.
void AddWindingToConvexHull(const winding_t *w, winding_t **hull, const vec3_t normal);
void pw(const winding_t *w);

extern int c_active_windings, c_peak_windings, c_winding_allocs, c_winding_points, c_removed;
