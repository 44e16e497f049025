// tr_decals.cpp: decals: a module projects a material along a direction
// (or all around a point); the projector lives for one frame and is
// clipped, while the world is walked for a view, against every visible
// world surface it touches, leaving decals stored with the world model
// that fade out and expire on their own.
// Owns the frame's projectors (written here, culled per view) and the
// decal slots of the brush models. Counts, points and colours come from
// the modules: they are checked here before anything is stored; clipping
// never writes past a decal's vertex capacity. Main thread only.
#include "tr_local.h"

// ---- constants

#define DECAL_PROJECTOR_MASK (MAX_DECAL_PROJECTORS - 1)
// Slightly below zero, so a surface edge-on to the projection still passes despite rounding in the
// dot product.
#define DECAL_FACING_EPSILON -0.0001f  // surfaces turned further away take no decal
// Four side planes plus a front and a back plane.
#define DECAL_MAX_PLANES 6
// Cutting a convex polygon by one plane adds at most one point, so a triangle cut by all six
// planes has nine points at most.
#define DECAL_CLIP_POINTS (MAX_DECAL_VERTS + 2)  // room for one chop's output before the check

// The mask wraps a running counter onto array indexes, which works only for a power of two.
static_assert((MAX_DECAL_PROJECTORS & DECAL_PROJECTOR_MASK) == 0, "projector count must be a power of two");

// ---- slots

int R_ModelDecalSlots(const bspModel_t *bmodel) {
  // Model 0 is the world itself and has its own slot count. Code that walks a model's decals takes
  // its bound from here, so the decals array must hold at least this many entries.
  if (tr.world && tr.world->models && bmodel == &tr.world->models[0]) return MAX_WORLD_DECALS;
  return MAX_MODEL_DECALS;
}

void RE_ClearDecals(void) {
  if (!tr.world || !tr.world->models) return;
  for (int i = 0; i < tr.world->numModels; i++) {
    bspModel_t *m = &tr.world->models[i];
    if (!m->decals) continue;
    // A zeroed slot has a null shader, which is what R_DecalSlot and R_AddDecalSurface take as
    // free.
    memset(m->decals, 0, R_ModelDecalSlots(m) * sizeof(decal_t));
  }
}

// ---- projectors

static byte R_ColorByte(float v) {
  // 0.5 gives 127.5, which truncates to 127. The range is checked before the cast because
  // converting an out-of-range float to a byte is undefined.
  const float b = v * 255.0f;
  if (!(b > 0)) return 0;  // also NaN
  return b >= 255.0f ? 255 : (byte)b;
}

static int R_SaturateTime(int64_t t) { return t > INT32_MAX ? INT32_MAX : (t < INT32_MIN ? INT32_MIN : (int)t); }

// A colour byte times a factor of 0 .. 1; a factor that is not a number
// (from a module's points) gives 0.
static byte R_ScaleByte(byte b, float f) {
  if (!(f > 0)) return 0;
  return f >= 1 ? b : (byte)(b * f);
}

// s and t rows of a directional projector: s runs from P1 to P2, t from P0
// to P1, both 0 at P0.
static void MakeTextureMatrix(vec4_t texMat[2], const vec4_t projection, const vec3_t points[3]) {
  vec3_t p[3];
  for (int i = 0; i < 3; i++) {
    const float d = projection[3] - DotProduct(projection, points[i]);
    // With a unit direction, this slides each point along it onto one common plane. The edges s
    // and t then have no part along the direction, so texture coordinates do not change with
    // depth.
    VectorMA(points[i], d, projection, p[i]);
  }
  vec3_t s, t;
  VectorSubtract(p[2], p[1], s);
  VectorSubtract(p[1], p[0], t);
  const float ls = DotProduct(s, s), lt = DotProduct(t, t);
  // Dividing an edge by its squared length makes the row grow by 1 over that edge: for an edge of
  // 64 units the row has length 1/64. A zero-length edge gives a zero row instead of a division by
  // zero.
  VectorScale(s, ls != 0 ? 1.0f / ls : 0.0f, texMat[0]);
  VectorScale(t, lt != 0 ? 1.0f / lt : 0.0f, texMat[1]);
  texMat[0][3] = -DotProduct(texMat[0], p[0]);
  texMat[1][3] = -DotProduct(texMat[1], p[0]);
}

static void R_SetRow(vec4_t row, float x, float y, float z, float w) {
  row[0] = x, row[1] = y, row[2] = z, row[3] = w;
}

void RE_ProjectDecal(brhandle_t hShader, int numPoints, vec3_t *points, vec4_t projection, vec4_t color,
                     int lifeTime, int fadeTime) {
  if (!tr.refdef.decalProjectors || !backEndData[tr.smpFrame]) return;
  if (numPoints != 1 && numPoints != 3 && numPoints != 4) {
    ri.Printf(PRINT_WARNING, "WARNING: Invalid number of decal points (%d)\n", numPoints);
    return;
  }
  if (!points || !projection || !color) return;
  // projection[3] is the depth for three or four points and the radius for one. The negated
  // comparison also turns away a value that is not a number.
  if (lifeTime == 0 || !(projection[3] > 0)) return;
  // A negative time makes both fade times equal to the current time, so the first draw at or after
  // it frees the decal's slot.
  if (lifeTime < 0 || fadeTime < 0) lifeTime = fadeTime = 0;

  static decalProjector_t temp;  // main thread only
  decalProjector_t *dp = &temp;
  // The static keeps its values between calls, so fields from the previous projector must be
  // cleared.
  memset(dp, 0, sizeof(*dp));
  dp->shader = R_GetShaderByHandle(hShader);
  for (int i = 0; i < 4; i++) dp->color[i] = R_ColorByte(color[i]);
  // module numbers: the sums saturate instead of overflowing
  dp->fadeStartTime = R_SaturateTime((int64_t)tr.refdef.time + lifeTime - fadeTime);
  // At time 10000 with lifeTime 5000 and fadeTime 1000, fading starts at 14000 and ends at 15000.
  dp->fadeEndTime = R_SaturateTime((int64_t)tr.refdef.time + lifeTime);

  vec3_t corners[4];
  vec3_t dir;  // the projection's direction
  float depth;
  // A single point becomes a cube of side 2r around it: the corners are its top face and the
  // projection runs straight down through it.
  if (numPoints == 1) {
    const float r = projection[3];
    const float *p = points[0];
    VectorSet(corners[0], p[0] - r, p[1] - r, p[2] + r);
    VectorSet(corners[1], p[0] - r, p[1] + r, p[2] + r);
    VectorSet(corners[2], p[0] + r, p[1] + r, p[2] + r);
    VectorSet(corners[3], p[0] + r, p[1] - r, p[2] + r);
    VectorSet(dir, 0, 0, -1);
    depth = 2 * r;
    // Scales the cube's side to one texture width. With r 16 and p[1] 100, k is 1/32, so y 84
    // gives 0 and y 116 gives 1. The z rows are offset from the top face and run from -1 to 0. The
    // first index of texMat is the axis that ProjectDecalOntoWinding picks from the surface
    // normal.
    const float k = 0.5f / r;
    R_SetRow(dp->texMat[0][0], 0, k, 0, -k * (p[1] - r));
    R_SetRow(dp->texMat[0][1], 0, 0, k, -k * (p[2] + r));
    R_SetRow(dp->texMat[1][0], k, 0, 0, -k * (p[0] - r));
    R_SetRow(dp->texMat[1][1], 0, 0, k, -k * (p[2] + r));
    R_SetRow(dp->texMat[2][0], k, 0, 0, -k * (p[0] - r));
    R_SetRow(dp->texMat[2][1], 0, k, 0, -k * (p[1] - r));
    dp->omnidirectional = brtrue;
    numPoints = 4;
  } else {
    for (int i = 0; i < numPoints; i++) VectorCopy(points[i], corners[i]);
    VectorCopy(projection, dir);
    depth = projection[3];
    // Only the first three corners define the texture mapping; a fourth one shapes the volume
    // alone.
    MakeTextureMatrix(dp->texMat[0], projection, corners);
  }
  // One side plane per corner plus front and back: five for a triangle, six for a quad.
  dp->numPlanes = numPoints + 2;

  ClearBounds(dp->mins, dp->maxs);
  vec3_t farCorners[4];
  for (int i = 0; i < numPoints; i++) {
    VectorMA(corners[i], depth, dir, farCorners[i]);
    AddPointToBounds(corners[i], dp->mins, dp->maxs);
    AddPointToBounds(farCorners[i], dp->mins, dp->maxs);
  }
  VectorAdd(dp->mins, dp->maxs, dp->center);
  VectorScale(dp->center, 0.5f, dp->center);
  vec3_t half;
  VectorSubtract(dp->maxs, dp->center, half);
  // Half the diagonal of the bounding box, so the sphere encloses the whole volume. The cube of a
  // point with r 16 gets a radius of about 27.7.
  dp->radius = VectorLength(half);
  dp->radius2 = dp->radius * dp->radius;
  // Stops coordinates so large that the squared radius overflows, before the sphere is used for
  // culling.
  if (!isfinite(dp->radius2)) return;

  if (R_CullPointAndRadius(dp->center, dp->radius) == CULL_OUT) return;

  // Fails when the corners lie on one line. The normals of all planes must point out of the
  // volume, since clipping keeps what is behind them; the corner order decides this, so the front
  // plane has to face against the projection.
  if (!PlaneFromPoints(dp->planes[0], corners[0], corners[1], corners[2])) return;
  VectorNegate(dp->planes[0], dp->planes[1]);
  // VectorNegate sets only the normal; the distance comes from a far corner so that the plane
  // closes the volume at full depth.
  dp->planes[1][3] = DotProduct(dp->planes[1], farCorners[0]);
  // Each side plane holds one edge of the front face and the matching far corner. The next corner
  // comes first so that the normal points outward.
  for (int i = 0; i < numPoints; i++)
    if (!PlaneFromPoints(dp->planes[2 + i], corners[(i + 1) % numPoints], corners[i], farCorners[i])) return;

  backEndData_t *frame = backEndData[tr.smpFrame];
  // The counter keeps growing while the index wraps, so once the array is full a new projector
  // replaces the oldest entry.
  frame->decalProjectors[r_numDecalProjectors & DECAL_PROJECTOR_MASK] = *dp;
  r_numDecalProjectors++;
}

void R_CullDecalProjectors(void) {
  int n = tr.refdef.numDecalProjectors;
  if (n > MAX_DECAL_PROJECTORS) n = MAX_DECAL_PROJECTORS;
  uint32_t bits = 0;
  int last = -1;
  for (int i = 0; i < n && tr.refdef.decalProjectors; i++) {
    decalProjector_t *dp = &tr.refdef.decalProjectors[i];
    if (!dp->shader) continue;
    if (R_CullPointAndRadius(dp->center, dp->radius) == CULL_OUT) {
      // Culled entries stay in place with a null shader, because the bit numbers must keep
      // matching the array indexes. R_ProjectDecalOntoSurface skips them.
      dp->shader = nullptr;
      continue;
    }
    // One bit per projector in a 32-bit mask, so MAX_DECAL_PROJECTORS must not exceed 32.
    bits |= 1u << i;
    last = i;
  }
  tr.refdef.decalBits = (int)bits;
  // The count reaches to the last visible entry and may include culled ones: if only 1 and 3 of
  // five remain, the bits are 10 and the count is 4.
  tr.refdef.numDecalProjectors = last + 1;
  tr.pc.c_decalProjectors = last + 1;
}

// Compares against the box around the projector's sphere, so it can accept bounds near a corner
// that the sphere misses. Bounds that merely touch are rejected.
brboolean R_TestDecalBoundingBox(decalProjector_t *dp, const vec3_t mins, const vec3_t maxs) {
  for (int i = 0; i < 3; i++) {
    if (mins[i] >= dp->center[i] + dp->radius) return brfalse;
    if (maxs[i] <= dp->center[i] - dp->radius) return brfalse;
  }
  return brtrue;
}

brboolean R_TestDecalBoundingSphere(decalProjector_t *dp, const vec3_t center, float radius2) {
  return (brboolean)(DistanceSquared(center, dp->center) < dp->radius2 + radius2);
}

// The result is in the space given by axis and origin, so that model surfaces can be clipped in
// their own coordinates. out must not be the same projector as in, because vectors are written one
// component at a time while the source is still read.
void R_TransformDecalProjector(const decalProjector_t *in, const vec3_t axis[3], const vec3_t origin,
                               decalProjector_t *out) {
  out->shader = in->shader;
  memcpy(out->color, in->color, sizeof(out->color));
  out->fadeStartTime = in->fadeStartTime;
  out->fadeEndTime = in->fadeEndTime;
  out->omnidirectional = in->omnidirectional;
  out->numPlanes = in->numPlanes;
  VectorSubtract(in->mins, origin, out->mins);
  VectorSubtract(in->maxs, origin, out->maxs);
  vec3_t center;
  VectorSubtract(in->center, origin, center);
  for (int k = 0; k < 3; k++) out->center[k] = DotProduct(axis[k], center);
  out->radius = in->radius;
  out->radius2 = in->radius2;
  const int planes = in->numPlanes < DECAL_MAX_PLANES ? in->numPlanes : DECAL_MAX_PLANES;
  for (int i = 0; i < planes; i++) {
    for (int k = 0; k < 3; k++) out->planes[i][k] = DotProduct(axis[k], in->planes[i]);
    // A rotation keeps dot products, so only the origin's share of the distance has to be removed.
    out->planes[i][3] = in->planes[i][3] - DotProduct(in->planes[i], origin);
  }
  for (int a = 0; a < 3; a++)
    for (int r = 0; r < 2; r++) {
      for (int k = 0; k < 3; k++) out->texMat[a][r][k] = DotProduct(axis[k], in->texMat[a][r]);
      // The offset gains what the origin contributed, so a point gets the same texture coordinate
      // in either space.
      out->texMat[a][r][3] = in->texMat[a][r][3] + DotProduct(in->texMat[a][r], origin);
    }
}

// ---- clipping onto surfaces

// Keeps the part of a polygon where dot(point, normal) - distance is 0 or
// less. Returns the new count: 0 when fewer than 3 points remain or when
// the result would not fit capacity.
static int ChopWindingBehindPlane(int numIn, const vec3_t *in, vec3_t *out, int capacity, const vec4_t plane) {
  // numIn must not exceed DECAL_CLIP_POINTS, and out must be a different buffer from in.
  float d[DECAL_CLIP_POINTS];
  brboolean anyKept = brfalse;
  for (int i = 0; i < numIn; i++) {
    d[i] = DotProduct(in[i], plane) - plane[3];
    if (d[i] <= 0) anyKept = brtrue;
  }
  if (!anyKept) return 0;
  int n = 0;
  for (int i = 0; i < numIn; i++) {
    const int j = (i + 1) % numIn;
    if (d[i] <= 0) {
      if (n >= capacity) return 0;
      VectorCopy(in[i], out[n]);
      n++;
    }
    // Strict comparisons: a point exactly on the plane was already kept above and must not be
    // added again as a crossing.
    if ((d[i] < 0 && d[j] > 0) || (d[i] > 0 && d[j] < 0)) {
      if (n >= capacity) return 0;
      // With distances -3 and 1, t is 0.75, three quarters of the way from point i to point j.
      const float t = d[i] / (d[i] - d[j]);
      for (int k = 0; k < 3; k++) out[n][k] = in[i][k] + t * (in[j][k] - in[i][k]);
      n++;
    }
  }
  return n >= 3 ? n : 0;
}

static decal_t *R_DecalSlot(bspModel_t *bmodel) {
  const int slots = R_ModelDecalSlots(bmodel);
  decal_t *oldest = nullptr;
  for (int i = 0; i < slots; i++) {
    decal_t *d = &bmodel->decals[i];
    if (!d->shader) return d;
    // With no free slot the decal that ends soonest is given up, even if it is still showing. The
    // caller overwrites it.
    if (!oldest || d->fadeEndTime < oldest->fadeEndTime) oldest = d;
  }
  return oldest;
}

static void ProjectDecalOntoWinding(decalProjector_t *dp, int numPoints, vec3_t points[3], bspSurface_t *surf,
                                    bspModel_t *bmodel) {
  vec4_t plane;
  if (!PlaneFromPoints(plane, points[0], points[1], points[2])) return;

  float fade = 1, colorFactor = 1;
  int axis = 0;
  if (!dp->omnidirectional) {
    const float d = DotProduct(plane, dp->planes[0]);
    if (d < DECAL_FACING_EPSILON) return;
    // The cosine of the angle between surface and front plane: a surface tilted by 60 degrees gets
    // half the colour.
    colorFactor = d;
  } else {
    // Fades with the distance of the centre from the triangle's plane: 8 units away with radius 32
    // gives 0.75.
    fade = 1.0f - fabsf(DotProduct(plane, dp->center) - plane[3]) / dp->radius;
    if (fade < 0) return;
    if (fade > 1) fade = 1;
    // The largest part of the normal selects the texture rows that look along that axis, which
    // stretches the image least. z wins ties, then x.
    const float ax = fabsf(plane[0]), ay = fabsf(plane[1]), az = fabsf(plane[2]);
    if (az >= ax && az >= ay) axis = 2;
    else if (ay > ax) axis = 1;
    else axis = 0;
  }

  // The two buffers swap roles after each plane; from names the one holding the latest polygon.
  vec3_t clip[2][DECAL_CLIP_POINTS];
  int n = numPoints, from = 0;
  for (int i = 0; i < numPoints; i++) VectorCopy(points[i], clip[0][i]);
  const int planes = dp->numPlanes < DECAL_MAX_PLANES ? dp->numPlanes : DECAL_MAX_PLANES;
  for (int i = 0; i < planes && n; i++) {
    n = ChopWindingBehindPlane(n, clip[from], clip[!from], DECAL_CLIP_POINTS, dp->planes[i]);
    from = !from;
  }
  // The clip buffers hold two points more than a decal, so an oversized result is dropped whole
  // here before a slot is taken.
  if (n < 3 || n > MAX_DECAL_VERTS || !bmodel->decals) return;

  decal_t *decal = R_DecalSlot(bmodel);
  if (!decal) return;
  tr.pc.c_decalSurfacesCreated++;
  memset(decal, 0, sizeof(*decal));
  decal->parent = surf;
  decal->shader = dp->shader;
  decal->fadeStartTime = (float)dp->fadeStartTime;
  decal->fadeEndTime = (float)dp->fadeEndTime;
  decal->fogIndex = surf->fogIndex;
  decal->numVerts = n;
  const vec4_t *tex = dp->texMat[axis];
  for (int i = 0; i < n; i++) {
    polyVert_t *v = &decal->verts[i];
    VectorCopy(clip[from][i], v->xyz);
    v->st[0] = DotProduct(v->xyz, tex[0]) + tex[0][3];
    v->st[1] = DotProduct(v->xyz, tex[1]) + tex[1][3];
    float vertexFade = fade;
    if (!dp->omnidirectional) {
      // Inside the volume a and b are zero or negative and add up to minus the depth. At depth 64,
      // a point 48 units in has a -48 and b -16, giving 0.5. The front half therefore clamps to 1
      // and the rest falls to 0 at the back plane.
      const float a = DotProduct(v->xyz, dp->planes[0]) - dp->planes[0][3];
      const float b = DotProduct(v->xyz, dp->planes[1]) - dp->planes[1][3];
      vertexFade = (a + b) != 0 ? 2 * b / (a + b) : 1;
      if (!(vertexFade > 0)) vertexFade = 0;
      if (vertexFade > 1) vertexFade = 1;
    }
    for (int k = 0; k < 3; k++) v->modulate[k] = R_ScaleByte(dp->color[k], vertexFade * colorFactor);
    // Alpha takes the depth fade but not the facing factor, which darkens only the colour.
    v->modulate[3] = R_ScaleByte(dp->color[3], vertexFade);
  }
}

static void ProjectDecalOntoTriangles(decalProjector_t *dp, bspSurface_t *surf, bspModel_t *bmodel) {
  // Faces and triangle surfaces both arrive here and are read through this one layout, so the two
  // must keep matching.
  const srfSurfaceFace_t *f = (const srfSurfaceFace_t *)surf->data;
  if (!f->triangles || !f->verts) return;
  for (int i = 0; i < f->numTriangles; i++) {
    const int *idx = f->triangles[i].indexes;
    vec3_t points[3];
    int k;
    for (k = 0; k < 3; k++) {
      if (idx[k] < 0 || idx[k] >= f->numVerts) break;
      VectorCopy(f->verts[idx[k]].xyz, points[k]);
    }
    // k reaches 3 only if every index was in range; otherwise just this triangle is skipped.
    if (k == 3) ProjectDecalOntoWinding(dp, 3, points, surf, bmodel);
  }
}

static void ProjectDecalOntoGrid(decalProjector_t *dp, bspSurface_t *surf, bspModel_t *bmodel) {
  const srfGridMesh_t *g = (const srfGridMesh_t *)surf->data;
  // The 64-bit product keeps a huge width and height from overflowing past the vertex check.
  if (!g->verts || g->width < 2 || g->height < 2 || (int64_t)g->width * g->height > g->numVerts) return;
  for (int r = 0; r < g->height - 1; r++)
    for (int c = 0; c < g->width - 1; c++) {
      // Each grid cell is split into two triangles with the same winding. Each one that survives
      // clipping takes its own decal slot.
      const srfVert_t *v00 = &g->verts[r * g->width + c], *v01 = v00 + 1;
      const srfVert_t *v10 = v00 + g->width, *v11 = v10 + 1;
      vec3_t tri[3];
      VectorCopy(v00->xyz, tri[0]), VectorCopy(v10->xyz, tri[1]), VectorCopy(v01->xyz, tri[2]);
      ProjectDecalOntoWinding(dp, 3, tri, surf, bmodel);
      VectorCopy(v01->xyz, tri[0]), VectorCopy(v10->xyz, tri[1]), VectorCopy(v11->xyz, tri[2]);
      ProjectDecalOntoWinding(dp, 3, tri, surf, bmodel);
    }
}

void R_ProjectDecalOntoSurface(decalProjector_t *dp, bspSurface_t *surf, bspModel_t *bmodel) {
  if (!dp->shader || !bmodel || !surf->shader) return;
  if ((surf->shader->surfaceFlags & (SURF_NOIMPACT | SURF_NOMARKS)) || (surf->shader->contentFlags & CONTENTS_FOG))
    return;
  tr.pc.c_decalTestSurfaces++;
  // Surface data starts with its type, which must be checked before the cast to srfGeneric_t.
  const surfaceType_t type = *surf->data;
  if (type != SF_FACE && type != SF_GRID && type != SF_TRIANGLES) return;
  const srfGeneric_t *gen = (const srfGeneric_t *)surf->data;
  if (!R_TestDecalBoundingSphere(dp, gen->origin, gen->radius * gen->radius)) return;
  // A surface with an all-zero plane normal skips the plane tests and relies on the checks made
  // per triangle.
  if (!VectorCompare(gen->plane.normal, vec3_origin)) {
    if (DotProduct(gen->plane.normal, dp->planes[0]) < DECAL_FACING_EPSILON) return;
    if (fabsf(DotProduct(dp->center, gen->plane.normal) - gen->plane.dist) >= dp->radius) return;
  }
  tr.pc.c_decalClipSurfaces++;
  if (type == SF_GRID)
    ProjectDecalOntoGrid(dp, surf, bmodel);
  else
    ProjectDecalOntoTriangles(dp, surf, bmodel);
}

// ---- drawing

void R_AddDecalSurface(decal_t *decal) {
  // The parent must already be marked for the current view, so this has to run after the world has
  // been walked.
  if (!decal->shader || !decal->parent || decal->parent->viewCount != tr.viewCountNoReset) return;
  if (!tr.refdef.decals || r_numDecals >= MAX_DECALS) return;

  // scenes of a frame share the decal array: each continues after the last
  srfDecal_t *srf = &backEndData[tr.smpFrame]->decals[r_numDecals++];
  tr.refdef.numDecals++;
  srf->surfaceType = SF_DECAL;
  srf->numVerts = decal->numVerts;
  // The slot may be cleared or reused later, so the draw surface carries its own vertices.
  memcpy(srf->verts, decal->verts, sizeof(srf->verts));

  const float time = (float)tr.refdef.time;
  if (time > decal->fadeStartTime && decal->fadeStartTime < decal->fadeEndTime) {
    float fade = (decal->fadeEndTime - time) / (decal->fadeEndTime - decal->fadeStartTime);
    if (!(fade > 0)) fade = 0;
    if (fade > 1) fade = 1;
    for (int i = 0; i < decal->numVerts; i++)
      for (int k = 0; k < 4; k++) decal->verts[i].modulate[k] = R_ScaleByte(decal->verts[i].modulate[k], fade);
  }
  R_AddDrawSurf(&srf->surfaceType, decal->shader, -1, decal->fogIndex);
  tr.pc.c_decalSurfaces++;
  // Freed only after the surface was added. An expired decal whose parent is out of view keeps its
  // slot until it is seen again or R_DecalSlot reuses it.
  if (time >= decal->fadeEndTime) decal->shader = nullptr;
}

void R_AddDecalSurfaces(bspModel_t *bmodel) {
  if (!bmodel || !bmodel->decals) return;
  const int slots = R_ModelDecalSlots(bmodel);
  for (int i = 0; i < slots; i++) R_AddDecalSurface(&bmodel->decals[i]);
}
