// tr_surface_stamps.cpp: small shapes appended to the open batch (tess):
// quads from a centre and two half-axes or from four corners, boxes,
// tetrahedra, the one quad drawn at once for full-screen passes, and the
// camera-facing geometry of the entities that are not models (sprites,
// splashes, rail cores, rail rings, lightning bolts) behind the SF_ENTITY
// slot of the surface table.
// Owns no state. Main thread only. Every shape makes room first with
// Tess_CheckOverflow, so a full batch is drawn and restarted, never
// overrun. Entity positions and the rail settings come from modules and
// the console: a rail whose length cannot be counted is not drawn.
#include <math.h>

#include "tr_local.h"

// ---- limits and constants

#define STAMP_QUAD_VERTEXES 4
#define STAMP_QUAD_INDEXES 6
#define STAMP_TETRA_VERTEXES 12  // four triangles of three vertexes of their own
#define STAMP_TETRA_INDEXES 12
#define STAMP_CUBE_FACES 6
#define STAMP_BOLT_STRIPS 4          // a lightning bolt: four strips crossed at 45 degrees
#define STAMP_BOLT_STEP_DEGREES 45.0f
#define STAMP_BOLT_WIDTH 8.0f
#define STAMP_RAIL_TEXTURE_LENGTH 256.0f  // world units per repeat of a rail core's texture
#define STAMP_RAIL_CORE_DIM 0.25f         // the start edge of a core is this much darker
#define STAMP_RING_SPAN 0.25f             // ring corners lie this part of r_railWidth from the axis
#define STAMP_RING_DIAGONAL 0.70710677f   // cos and sin of 45 degrees
#define STAMP_MIN_SEGMENT 1.0f            // a shorter ring spacing would divide by (nearly) zero
#define STAMP_MAX_LENGTH 2147483647.0     // lengths are counted in int

// ---- shared pieces

static const float stampWhite[4] = {1, 1, 1, 1};

// Triangles (k, k + 1, k + 3) and (k + 3, k + 1, k + 2) of a quad.
static void Stamp_QuadIndexes(uint32_t k) {
  uint32_t *out = &tess.indexes[tess.numIndexes];
  out[0] = k;
  out[1] = k + 1;
  out[2] = k + 3;
  out[3] = k + 3;
  out[4] = k + 1;
  out[5] = k + 2;
  tess.numIndexes += STAMP_QUAD_INDEXES;
}

static void Stamp_TexCoord(uint32_t n, float s, float t) {
  tess.texCoords[n][0] = s;
  tess.texCoords[n][1] = t;
  tess.texCoords[n][2] = 0;
  tess.texCoords[n][3] = 1;
}

// The texture rectangle over the corners k .. k + 3, in corner order.
static void Stamp_QuadTexCoords(uint32_t k, float s1, float t1, float s2, float t2) {
  Stamp_TexCoord(k, s1, t1);
  Stamp_TexCoord(k + 1, s2, t1);
  Stamp_TexCoord(k + 2, s2, t2);
  Stamp_TexCoord(k + 3, s1, t2);
}

static void Stamp_FacingViewer(vec3_t normal) { VectorNegate(backEnd.viewParms.orientation.axis[0], normal); }

// The entity colour as red, green and blue scaled by scale, and its alpha.
static void Stamp_EntityColor(const refEntity_t *e, float scale, vec4_t out) {
  for (int i = 0; i < 3; i++) out[i] = e->shaderRGBA[i] * (1.0f / 255.0f) * scale;
  out[3] = e->shaderRGBA[3] * (1.0f / 255.0f);
}

// The distance from a to b cut to a whole number; false when it is not
// finite or past the int range (origins from a module can be anything).
static bool Stamp_RailLength(const vec3_t a, const vec3_t b, int *length) {
  vec3_t d;
  VectorSubtract(b, a, d);
  const double len = VectorLength(d);
  if (!(len >= 0 && len <= STAMP_MAX_LENGTH)) return false;  // NaN fails both
  *length = (int)len;
  return true;
}

// ---- quads, boxes and tetrahedra

void Tess_AddQuadStampExt(const vec3_t origin, const vec3_t left, const vec3_t up, const vec4_t color, float s1,
                          float t1, float s2, float t2) {
  GLimp_LogComment("--- Tess_AddQuadStampExt ---\n");
  Tess_CheckOverflow(STAMP_QUAD_VERTEXES, STAMP_QUAD_INDEXES);

  const uint32_t k = tess.numVertexes;
  Stamp_QuadIndexes(k);
  // origin + left + up, origin - left + up, origin - left - up, origin + left - up
  static const float signs[STAMP_QUAD_VERTEXES][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  vec3_t normal;
  Stamp_FacingViewer(normal);
  for (uint32_t c = 0; c < STAMP_QUAD_VERTEXES; c++) {
    float *xyz = tess.xyz[k + c];
    for (int i = 0; i < 3; i++) xyz[i] = origin[i] + signs[c][0] * left[i] + signs[c][1] * up[i];
    xyz[3] = 1;
    VectorCopy(normal, tess.normals[k + c]);
    Vector4Copy(color, tess.colors[k + c]);
  }
  Stamp_QuadTexCoords(k, s1, t1, s2, t2);
  tess.numVertexes += STAMP_QUAD_VERTEXES;
}

void Tess_AddQuadStamp(const vec3_t origin, const vec3_t left, const vec3_t up, const vec4_t color) {
  Tess_AddQuadStampExt(origin, left, up, color, 0, 0, 1, 1);
}

void Tess_AddQuadStampExt2(vec4_t quadVerts[4], const vec4_t color, float s1, float t1, float s2, float t2,
                           brboolean calcNormals) {
  GLimp_LogComment("--- Tess_AddQuadStampExt2 ---\n");
  Tess_CheckOverflow(STAMP_QUAD_VERTEXES, STAMP_QUAD_INDEXES);

  const uint32_t k = tess.numVertexes;
  Stamp_QuadIndexes(k);
  vec3_t normal;
  if (calcNormals) {
    vec4_t plane;
    // a degenerate quad gets a zero normal
    if (!PlaneFromPoints(plane, quadVerts[0], quadVerts[1], quadVerts[2])) VectorClear(plane);
    VectorCopy(plane, normal);
  } else {
    Stamp_FacingViewer(normal);
  }
  for (uint32_t c = 0; c < STAMP_QUAD_VERTEXES; c++) {
    Vector4Copy(quadVerts[c], tess.xyz[k + c]);
    VectorCopy(normal, tess.normals[k + c]);
    Vector4Copy(color, tess.colors[k + c]);
  }
  Stamp_QuadTexCoords(k, s1, t1, s2, t2);
  tess.numVertexes += STAMP_QUAD_VERTEXES;
}

void Tess_AddQuadStamp2(vec4_t quadVerts[4], const vec4_t color) {
  Tess_AddQuadStampExt2(quadVerts, color, 0, 0, 1, 1, brfalse);
}

void Tess_AddQuadStamp2WithNormals(vec4_t quadVerts[4], const vec4_t color) {
  Tess_AddQuadStampExt2(quadVerts, color, 0, 0, 1, 1, brtrue);
}

// Six faces, each wound so its plane normal points out of the box.
static void Stamp_Cube(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color,
                       void (*addQuad)(vec4_t quadVerts[4], const vec4_t color)) {
  vec3_t lo, hi;
  VectorAdd(position, minSize, lo);
  VectorAdd(position, maxSize, hi);
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  vec4_t faces[STAMP_CUBE_FACES][4] = {
      {{x0, y0, z0, 1}, {x0, y1, z0, 1}, {x0, y1, z1, 1}, {x0, y0, z1, 1}},  // x = x0
      {{x1, y0, z1, 1}, {x1, y1, z1, 1}, {x1, y1, z0, 1}, {x1, y0, z0, 1}},  // x = x1
      {{x0, y0, z1, 1}, {x0, y1, z1, 1}, {x1, y1, z1, 1}, {x1, y0, z1, 1}},  // z = z1
      {{x1, y0, z0, 1}, {x1, y1, z0, 1}, {x0, y1, z0, 1}, {x0, y0, z0, 1}},  // z = z0
      {{x0, y0, z0, 1}, {x0, y0, z1, 1}, {x1, y0, z1, 1}, {x1, y0, z0, 1}},  // y = y0
      {{x1, y1, z0, 1}, {x1, y1, z1, 1}, {x0, y1, z1, 1}, {x0, y1, z0, 1}},  // y = y1
  };
  for (auto &face : faces) addQuad(face, color);
}

void Tess_AddCube(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color) {
  Stamp_Cube(position, minSize, maxSize, color, Tess_AddQuadStamp2);
}

void Tess_AddCubeWithNormals(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color) {
  Stamp_Cube(position, minSize, maxSize, color, Tess_AddQuadStamp2WithNormals);
}

// Every triangle has vertexes of its own; no texture coordinates or normals.
void Tess_AddTetrahedron(vec4_t tetraVerts[4], const vec4_t color) {
  static const int triangles[4][3] = {{0, 1, 2}, {3, 0, 1}, {3, 1, 2}, {3, 2, 0}};
  Tess_CheckOverflow(STAMP_TETRA_VERTEXES, STAMP_TETRA_INDEXES);
  for (const auto &tri : triangles) {
    for (int corner : tri) {
      const uint32_t n = tess.numVertexes++;
      Vector4Copy(tetraVerts[corner], tess.xyz[n]);
      Vector4Copy(color, tess.colors[n]);
      tess.indexes[tess.numIndexes++] = n;
    }
  }
}

// ---- the quad drawn at once

// Whatever the batch held is dropped: full-screen passes draw outside any
// batch, with the program and state the caller has set.
void Tess_InstantQuad(vec4_t quadVerts[4]) {
  GLimp_LogComment("--- Tess_InstantQuad ---\n");
  tess.numVertexes = 0;
  tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;

  static const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
  Stamp_QuadTexCoords(0, 0, 0, 1, 1);
  for (int c = 0; c < STAMP_QUAD_VERTEXES; c++) {
    Vector4Copy(quadVerts[c], tess.xyz[c]);
    Vector4Copy(stampWhite, tess.colors[c]);
  }
  memcpy(tess.indexes, indexes, sizeof(indexes));
  tess.numVertexes = STAMP_QUAD_VERTEXES;
  tess.numIndexes = STAMP_QUAD_INDEXES;

  Tess_UpdateVBOs(ATTR_POSITION | ATTR_TEXCOORD | ATTR_COLOR);
  Tess_DrawElements();

  tess.numVertexes = 0;
  tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;
  GL_CheckErrors();
}

// ---- entity geometry

static void Stamp_Sprite(const trRefEntity_t *ent) {
  GLimp_LogComment("--- Tess_SurfaceSprite ---\n");
  const refEntity_t *e = &ent->e;
  const float r = e->radius;
  const float *a1 = backEnd.viewParms.orientation.axis[1], *a2 = backEnd.viewParms.orientation.axis[2];
  vec3_t left, up;
  if (e->rotation != 0) {
    const float a = DEG2RAD(e->rotation);
    const float c = r * cosf(a), s = r * sinf(a);
    for (int i = 0; i < 3; i++) {
      left[i] = c * a1[i] - s * a2[i];
      up[i] = s * a1[i] + c * a2[i];
    }
  } else {
    VectorScale(a1, r, left);
    VectorScale(a2, r, up);
  }
  if (backEnd.viewParms.isMirror) VectorNegate(left, left);
  vec4_t color;
  Stamp_EntityColor(e, 1, color);
  Tess_AddQuadStamp(e->origin, left, up, color);
}

// A quad lying flat, not turned towards the viewer.
static void Stamp_Splash(const trRefEntity_t *ent) {
  GLimp_LogComment("--- Tess_SurfaceSplash ---\n");
  const refEntity_t *e = &ent->e;
  const float r = e->radius;
  const vec3_t left = {backEnd.viewParms.isMirror ? r : -r, 0, 0};
  const vec3_t up = {0, r, 0};
  vec4_t color;
  Stamp_EntityColor(e, 1, color);
  Tess_AddQuadStamp(e->origin, left, up, color);
}

// One strip from start to end, spanWidth to each side along up; room for
// it is the caller's to make.
static void Tess_DoRailCore(const vec3_t start, const vec3_t end, const vec3_t up, float len, float spanWidth) {
  const refEntity_t *e = &backEnd.currentEntity->e;
  const uint32_t k = tess.numVertexes;
  const float s = len / STAMP_RAIL_TEXTURE_LENGTH;
  const struct {
    const float *at;
    float side, s, t, dim;
  } corners[STAMP_QUAD_VERTEXES] = {
      {start, 1, 0, 0, STAMP_RAIL_CORE_DIM},
      {start, -1, 0, 1, 1},
      {end, 1, s, 0, 1},
      {end, -1, s, 1, 1},
  };
  for (uint32_t c = 0; c < STAMP_QUAD_VERTEXES; c++) {
    VectorMA(corners[c].at, corners[c].side * spanWidth, up, tess.xyz[k + c]);
    tess.xyz[k + c][3] = 1;
    Stamp_TexCoord(k + c, corners[c].s, corners[c].t);
    Stamp_EntityColor(e, corners[c].dim, tess.colors[k + c]);
  }
  uint32_t *out = &tess.indexes[tess.numIndexes];
  out[0] = k;
  out[1] = k + 1;
  out[2] = k + 2;
  out[3] = k + 2;
  out[4] = k + 1;
  out[5] = k + 3;
  tess.numVertexes += STAMP_QUAD_VERTEXES;
  tess.numIndexes += STAMP_QUAD_INDEXES;
}

// The side direction of a strip from a to b seen from the view origin.
static void Stamp_StripSide(const vec3_t a, const vec3_t b, vec3_t right) {
  vec3_t toA, toB;
  VectorSubtract(a, backEnd.viewParms.orientation.origin, toA);
  VectorSubtract(b, backEnd.viewParms.orientation.origin, toB);
  VectorNormalize(toA);
  VectorNormalize(toB);
  CrossProduct(toA, toB, right);
  VectorNormalize(right);
}

static void Stamp_RailCore(const trRefEntity_t *ent) {
  GLimp_LogComment("--- Tess_SurfaceRailCore ---\n");
  const refEntity_t *e = &ent->e;
  int len;
  if (!Stamp_RailLength(e->oldorigin, e->origin, &len)) return;
  vec3_t right;
  Stamp_StripSide(e->oldorigin, e->origin, right);
  Tess_CheckOverflow(STAMP_QUAD_VERTEXES, STAMP_QUAD_INDEXES);
  Tess_DoRailCore(e->oldorigin, e->origin, right, (float)len, r_railCoreWidth->value);
}

static void Stamp_LightningBolt(const trRefEntity_t *ent) {
  GLimp_LogComment("--- Tess_SurfaceLightningBolt ---\n");
  const refEntity_t *e = &ent->e;
  int len;
  if (!Stamp_RailLength(e->oldorigin, e->origin, &len)) return;
  vec3_t dir, right;
  VectorSubtract(e->origin, e->oldorigin, dir);
  VectorNormalize(dir);
  Stamp_StripSide(e->origin, e->oldorigin, right);
  for (int i = 0; i < STAMP_BOLT_STRIPS; i++) {
    Tess_CheckOverflow(STAMP_QUAD_VERTEXES, STAMP_QUAD_INDEXES);
    Tess_DoRailCore(e->origin, e->oldorigin, right, (float)len, STAMP_BOLT_WIDTH);
    vec3_t turned;
    RotatePointAroundVector(turned, dir, right, STAMP_BOLT_STEP_DEGREES);
    VectorCopy(turned, right);
  }
}

static void Stamp_RailRings(const trRefEntity_t *ent) {
  GLimp_LogComment("--- Tess_SurfaceRailRings ---\n");
  const refEntity_t *e = &ent->e;
  int len;
  if (!Stamp_RailLength(e->oldorigin, e->origin, &len)) return;
  vec3_t vec, right, up;
  VectorSubtract(e->origin, e->oldorigin, vec);
  VectorNormalize(vec);
  MakeNormalVectors(vec, right, up);

  // the spacing is a console setting: below 1 (0, negative, NaN) it counts as 1
  float segmentLength = r_railSegmentLength->value;
  if (!(segmentLength >= STAMP_MIN_SEGMENT)) segmentLength = STAMP_MIN_SEGMENT;
  int segments = (int)(len / segmentLength);
  if (segments < 1) segments = 1;
  VectorScale(vec, segmentLength, vec);

  // corners at 45, 135, 225 and 315 degrees around the axis
  static const float around[STAMP_QUAD_VERTEXES][2] = {
      {STAMP_RING_DIAGONAL, STAMP_RING_DIAGONAL},
      {-STAMP_RING_DIAGONAL, STAMP_RING_DIAGONAL},
      {-STAMP_RING_DIAGONAL, -STAMP_RING_DIAGONAL},
      {STAMP_RING_DIAGONAL, -STAMP_RING_DIAGONAL},
  };
  static const float ringST[STAMP_QUAD_VERTEXES][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  const float spanWidth = r_railWidth->value * STAMP_RING_SPAN;
  vec3_t corners[STAMP_QUAD_VERTEXES];
  for (int c = 0; c < STAMP_QUAD_VERTEXES; c++)
    for (int i = 0; i < 3; i++)
      corners[c][i] = e->oldorigin[i] + spanWidth * (around[c][0] * right[i] + around[c][1] * up[i]);

  // the last segment gets no ring, nor does the first while others remain
  if (segments > 1) segments--;
  if (segments > 1)
    for (auto &corner : corners) VectorAdd(corner, vec, corner);

  vec4_t color;
  Stamp_EntityColor(e, 1, color);
  for (int n = 0; n < segments; n++) {
    Tess_CheckOverflow(STAMP_QUAD_VERTEXES, STAMP_QUAD_INDEXES);
    const uint32_t k = tess.numVertexes;
    for (uint32_t c = 0; c < STAMP_QUAD_VERTEXES; c++) {
      VectorCopy(corners[c], tess.xyz[k + c]);
      tess.xyz[k + c][3] = 1;
      Stamp_TexCoord(k + c, ringST[c][0], ringST[c][1]);
      Vector4Copy(color, tess.colors[k + c]);
      VectorAdd(corners[c], vec, corners[c]);
    }
    Stamp_QuadIndexes(k);
    tess.numVertexes += STAMP_QUAD_VERTEXES;
  }
}

void Tess_SurfaceEntity(surfaceType_t *surface) {
  GLimp_LogComment("--- Tess_SurfaceEntity ---\n");
  if (glState.currentVBO != tess.vbo || glState.currentIBO != tess.ibo) {
    Tess_EndBegin();
    if (tess.vbo) R_BindVBO(tess.vbo);
    if (tess.ibo) R_BindIBO(tess.ibo);
  }

  const trRefEntity_t *ent = backEnd.currentEntity;
  switch (ent->e.reType) {
    case RT_SPRITE: Stamp_Sprite(ent); break;
    case RT_SPLASH: Stamp_Splash(ent); break;
    case RT_BEAM: GLimp_LogComment("--- Tess_SurfaceBeam ---\n"); break;
    case RT_RAIL_CORE: Stamp_RailCore(ent); break;
    case RT_RAIL_RINGS: Stamp_RailRings(ent); break;
    case RT_LIGHTNING: Stamp_LightningBolt(ent); break;
    default: GLimp_LogComment("--- Tess_SurfaceAxis ---\n"); break;
  }
}
