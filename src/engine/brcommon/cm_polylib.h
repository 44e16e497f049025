// cm_polylib.h: windings, convex polygons on a plane, kept in the zone. The
// collision model cuts brush faces with them to find brush edges.
#pragma once

#include "br_shared.h"

#define MAX_POINTS_ON_WINDING 64
#define MAX_MAP_BOUNDS 65535
#define WINDING_FREED 0xdeaddead  // numpoints of a freed winding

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
