// tr_sky.cpp: the sky. A batch of sky surfaces is never drawn as it is: its
// triangles are clipped onto the six sides of a box around the viewer to
// find the visible part of each side, that part of the material's box
// texture is drawn with the sky-box program at the far plane, and the
// material's stages are then drawn as a cloud layer over a curved dome by
// the iterator the batch was meant for. R_InitSkyTexCoords precomputes the
// cloud texture coordinates when a sky material is parsed.
// Owns the visible bounds of the six sides, one side's grid of points and
// texture coordinates (rebuilt by every sky batch) and the cloud texture
// coordinates (one set for all sky materials: the last cloud height parsed
// wins). Main thread only. Never draws the sky triangles themselves, and
// never writes the batch's guard slots.
#include "tr_local.h"
#include "gl_shader.h"
#include "tr_shade_render.h"

// ---- constants

#define MAX_CLIP_VERTS 64
#define SKY_ON_PLANE_EPSILON 0.1f
#define SKY_MIN_DEPTH 0.001f  // points nearer the side's plane than this widen nothing
#define SKY_CLOUD_SIDES 5     // the side below (5) gets no cloud layer
#define SKY_HALF_GRID 4       // a side's grid runs from -4 to 4 cells in s and t
static_assert(SKY_GRID_POINTS == 2 * SKY_HALF_GRID + 1, "a side's grid is 8 x 8 cells");
#define SKY_BOX_DIVISOR 1.75f  // box size = zFar / this
#define SKY_INIT_BOX_SIZE (1024.0f / SKY_BOX_DIVISOR)
#define SKY_WORLD_RADIUS 4096.0f  // radius of the cloud dome's sphere
#define SKY_BOUNDS_EMPTY 9999.0f
#define SKY_VERTEX_LIMIT (SHADER_MAX_VERTEXES - 1)  // the batch's last slot is its overrun guard
#define SKY_INDEX_LIMIT (SHADER_MAX_INDEXES - 1)
#define SKY_ALL_ATTRIBS 0  // Tess_UpdateVBOs: the attributes the entity needs

// The planes through the view origin that separate neighbouring sides, one
// per clipping stage.
static const float sky_clip[SKY_SIDES][3] = {
    {1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1},
};

// Per side, the vector components (1..3, negative for the negation) that
// give s, t and depth of a direction ...
static const int vec_to_st[SKY_SIDES][3] = {
    {-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3},
};

// ... and the components of (s, t, depth) that give x, y and z of a point.
static const int st_to_vec[SKY_SIDES][3] = {
    {3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3},
};

// ---- state

float sky_mins[2][SKY_SIDES], sky_maxs[2][SKY_SIDES];
static vec4_t s_skyPoints[SKY_GRID_POINTS][SKY_GRID_POINTS];
static vec4_t s_skyTexCoords[SKY_GRID_POINTS][SKY_GRID_POINTS];
float s_cloudTexCoords[SKY_SIDES][SKY_GRID_POINTS][SKY_GRID_POINTS][2];

// ---- helpers

// The component of v a table entry names (1..3, negative for the negation).
static inline float SkyComponent(const float *v, int entry) { return entry < 0 ? -v[-entry - 1] : v[entry - 1]; }

static void SkyVecAt(float s, float t, int axis, float boxSize, vec4_t outSt, vec4_t outXYZ) {
  const vec3_t b = {s * boxSize, t * boxSize, boxSize};
  for (int j = 0; j < 3; j++) outXYZ[j] = SkyComponent(b, st_to_vec[axis][j]);
  outXYZ[3] = 1;

  if (outSt) {
    const float sp = (s + 1) * 0.5f;
    const float tp = (t + 1) * 0.5f;
    outSt[0] = sp;
    outSt[1] = 1 - tp;
    outSt[2] = 0;
    outSt[3] = 1;
  }
}

void MakeSkyVec(float s, float t, int axis, vec4_t outSt, vec4_t outXYZ) {
  SkyVecAt(s, t, axis, backEnd.viewParms.zFar / SKY_BOX_DIVISOR, outSt, outXYZ);
}

// ---- clipping

void AddSkyPolygon(int nump, const vec3_t *vecs) {
  vec3_t sum = {0, 0, 0};
  for (int i = 0; i < nump; i++) VectorAdd(vecs[i], sum, sum);

  const float ax = fabsf(sum[0]), ay = fabsf(sum[1]), az = fabsf(sum[2]);
  int axis;
  if (ax > ay && ax > az)
    axis = sum[0] < 0 ? 1 : 0;
  else if (ay > az && ay > ax)
    axis = sum[1] < 0 ? 3 : 2;
  else
    axis = sum[2] < 0 ? 5 : 4;

  for (int i = 0; i < nump; i++) {
    const float depth = SkyComponent(vecs[i], vec_to_st[axis][2]);
    if (depth < SKY_MIN_DEPTH) continue;  // behind the side, or in the viewer's plane
    const float s = SkyComponent(vecs[i], vec_to_st[axis][0]) / depth;
    const float t = SkyComponent(vecs[i], vec_to_st[axis][1]) / depth;
    if (s < sky_mins[0][axis]) sky_mins[0][axis] = s;
    if (t < sky_mins[1][axis]) sky_mins[1][axis] = t;
    if (s > sky_maxs[0][axis]) sky_maxs[0][axis] = s;
    if (t > sky_maxs[1][axis]) sky_maxs[1][axis] = t;
  }
}

enum { SIDE_FRONT, SIDE_BACK, SIDE_ON };

void ClipSkyPolygon(int nump, const vec3_t *vecs, int stage) {
  if (nump > MAX_CLIP_VERTS - 2) ri.Error(ERR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");

  if (stage == SKY_SIDES) {
    AddSkyPolygon(nump, vecs);
    return;
  }

  const float *norm = sky_clip[stage];
  float dists[MAX_CLIP_VERTS];
  int sides[MAX_CLIP_VERTS];
  bool front = false, back = false;
  for (int i = 0; i < nump; i++) {
    const float d = DotProduct(vecs[i], norm);
    dists[i] = d;
    if (d > SKY_ON_PLANE_EPSILON) {
      front = true;
      sides[i] = SIDE_FRONT;
    } else if (d < -SKY_ON_PLANE_EPSILON) {
      back = true;
      sides[i] = SIDE_BACK;
    } else {
      sides[i] = SIDE_ON;
    }
  }

  if (!front || !back) {
    ClipSkyPolygon(nump, vecs, stage + 1);
    return;
  }

  // every point adds at most itself and one crossing to a list; a list
  // longer than the limit is refused by the next stage
  vec3_t newv[2][2 * MAX_CLIP_VERTS];
  int newc[2] = {0, 0};
  auto keep = [&](int list, const float *p) {
    VectorCopy(p, newv[list][newc[list]]);
    newc[list]++;
  };
  for (int i = 0; i < nump; i++) {
    const int next = (i + 1) % nump;
    if (sides[i] != SIDE_BACK) keep(0, vecs[i]);
    if (sides[i] != SIDE_FRONT) keep(1, vecs[i]);

    if (sides[i] == SIDE_ON || sides[next] == SIDE_ON || sides[next] == sides[i]) continue;

    const float d = dists[i] / (dists[i] - dists[next]);
    vec3_t cross;
    for (int j = 0; j < 3; j++) cross[j] = vecs[i][j] + d * (vecs[next][j] - vecs[i][j]);
    keep(0, cross);
    keep(1, cross);
  }

  ClipSkyPolygon(newc[0], newv[0], stage + 1);
  ClipSkyPolygon(newc[1], newv[1], stage + 1);
}

void Tess_ClipSkyPolygons(void) {
  for (int i = 0; i < SKY_SIDES; i++) {
    sky_mins[0][i] = sky_mins[1][i] = SKY_BOUNDS_EMPTY;
    sky_maxs[0][i] = sky_maxs[1][i] = -SKY_BOUNDS_EMPTY;
  }

  const float *origin = backEnd.viewParms.orientation.origin;
  for (uint32_t i = 0; i + 2 < tess.numIndexes; i += 3) {
    vec3_t p[3];
    for (int j = 0; j < 3; j++) {
      VectorSubtract(tess.xyz[tess.indexes[i + j]], origin, p[j]);
    }
    ClipSkyPolygon(3, p, 0);
  }
}

// ---- the visible grid

// Rounds the side's bounds out to quarter cells (stored back) and gives the
// grid bounds in cells; false when the side shows nothing.
static bool SkySideGrid(int side, int mins[2], int maxs[2]) {
  for (int k = 0; k < 2; k++) {
    sky_mins[k][side] = floorf(sky_mins[k][side] * SKY_HALF_GRID) / SKY_HALF_GRID;
    sky_maxs[k][side] = ceilf(sky_maxs[k][side] * SKY_HALF_GRID) / SKY_HALF_GRID;
  }
  if (sky_mins[0][side] >= sky_maxs[0][side] || sky_mins[1][side] >= sky_maxs[1][side]) return false;

  // limited before the conversion: a far point seen at a grazing angle has
  // bounds far outside the side
  auto cell = [](float v) {
    v *= SKY_HALF_GRID;
    if (v < -SKY_HALF_GRID) v = -SKY_HALF_GRID;
    if (v > SKY_HALF_GRID) v = SKY_HALF_GRID;
    return (int)v;
  };
  for (int k = 0; k < 2; k++) {
    mins[k] = cell(sky_mins[k][side]);
    maxs[k] = cell(sky_maxs[k][side]);
  }
  return true;
}

void FillCloudySkySide(const int mins[2], const int maxs[2], brboolean addIndexes) {
  const uint32_t base = tess.numVertexes;
  const float *origin = backEnd.viewParms.orientation.origin;

  for (int t = mins[1]; t <= maxs[1]; t++) {
    for (int s = mins[0]; s <= maxs[0]; s++) {
      if (tess.numVertexes >= SKY_VERTEX_LIMIT) ri.Error(ERR_DROP, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()");
      const float *point = s_skyPoints[t + SKY_HALF_GRID][s + SKY_HALF_GRID];
      const float *st = s_skyTexCoords[t + SKY_HALF_GRID][s + SKY_HALF_GRID];
      float *xyz = tess.xyz[tess.numVertexes];
      float *tc = tess.texCoords[tess.numVertexes];
      VectorAdd(point, origin, xyz);
      xyz[3] = 1;
      tc[0] = st[0];
      tc[1] = st[1];
      tc[2] = 0;
      tc[3] = 1;
      tess.numVertexes++;
    }
  }

  if (!addIndexes) return;

  const uint32_t w = (uint32_t)(maxs[0] - mins[0] + 1);
  const uint32_t h = (uint32_t)(maxs[1] - mins[1] + 1);
  for (uint32_t r = 0; r + 1 < h; r++) {
    for (uint32_t k = 0; k + 1 < w; k++) {
      if (tess.numIndexes + 6 > SKY_INDEX_LIMIT) ri.Error(ERR_DROP, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()");
      const uint32_t a = base + r * w + k;
      const uint32_t b = a + w;
      uint32_t *out = &tess.indexes[tess.numIndexes];
      out[0] = a, out[1] = b, out[2] = a + 1;
      out[3] = b, out[4] = b + 1, out[5] = a + 1;
      tess.numIndexes += 6;
    }
  }
}

// ---- the cloud layer

void R_InitSkyTexCoords(float heightCloud) {
  const float R = SKY_WORLD_RADIUS;
  const float h = heightCloud;

  for (int i = 0; i < SKY_SIDES; i++) {
    for (int t = -SKY_HALF_GRID; t <= SKY_HALF_GRID; t++) {
      for (int s = -SKY_HALF_GRID; s <= SKY_HALF_GRID; s++) {
        vec4_t v;
        SkyVecAt(s / (float)SKY_HALF_GRID, t / (float)SKY_HALF_GRID, i, SKY_INIT_BOX_SIZE, nullptr, v);

        // where the ray p * v from the viewer meets the sphere of radius
        // R + h about (0, 0, -R)
        const float len2 = DotProduct(v, v);
        const float p = (-2 * R * v[2] + 2 * sqrtf(h * h * len2 + R * R * v[2] * v[2] + 2 * R * h * len2)) * 0.5f / len2;

        vec3_t u;
        VectorScale(v, p, u);
        u[2] += R;
        VectorNormalize(u);

        float *out = s_cloudTexCoords[i][t + SKY_HALF_GRID][s + SKY_HALF_GRID];
        out[0] = Br_acos(u[0]);
        out[1] = Br_acos(u[1]);
      }
    }
  }
}

// Appends the cloud geometry of one stage: every stage appends the vertexes
// again, only stage 0 the indexes, which name the first copy.
static void FillCloudBox(const shader_t *shader, int stage) {
  (void)shader;
  for (int side = 0; side < SKY_CLOUD_SIDES; side++) {
    int mins[2], maxs[2];
    if (!SkySideGrid(side, mins, maxs)) continue;

    for (int t = mins[1]; t <= maxs[1]; t++) {
      for (int s = mins[0]; s <= maxs[0]; s++) {
        const int ti = t + SKY_HALF_GRID, si = s + SKY_HALF_GRID;
        MakeSkyVec(s / (float)SKY_HALF_GRID, t / (float)SKY_HALF_GRID, side, nullptr, s_skyPoints[ti][si]);
        s_skyTexCoords[ti][si][0] = s_cloudTexCoords[side][ti][si][0];
        s_skyTexCoords[ti][si][1] = s_cloudTexCoords[side][ti][si][1];
      }
    }
    FillCloudySkySide(mins, maxs, stage == 0 ? brtrue : brfalse);
  }
}

// ---- the iterator

static void Tess_EmptySkyBatch(void) {
  tess.numVertexes = 0;
  tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;
}

static void RB_DrawSkyBox(image_t *outerbox) {
  R_BindVBO(tess.vbo);
  R_BindIBO(tess.ibo);

  GLShader_skybox *program = gl_skyboxShader;
  program->SetPortalClipping(backEnd.viewParms.isPortal);
  program->BindProgram();
  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetPortalPlane(program);
  program->SetRequiredVertexPointers();

  RB_BindUnit(0, outerbox);

  Tess_EmptySkyBatch();
  GL_State(GLS_DEPTHMASK_TRUE);

  for (int side = 0; side < SKY_SIDES; side++) {
    int mins[2], maxs[2];
    if (!SkySideGrid(side, mins, maxs)) continue;

    for (int t = mins[1]; t <= maxs[1]; t++) {
      for (int s = mins[0]; s <= maxs[0]; s++) {
        const int ti = t + SKY_HALF_GRID, si = s + SKY_HALF_GRID;
        MakeSkyVec(s / (float)SKY_HALF_GRID, t / (float)SKY_HALF_GRID, side, s_skyTexCoords[ti][si],
                   s_skyPoints[ti][si]);
      }
    }
    FillCloudySkySide(mins, maxs, brtrue);
  }

  Tess_UpdateVBOs(SKY_ALL_ATTRIBS);
  Tess_DrawElements();
}

// The cloud layer handed to the iterator the batch was meant for.
static void RB_DrawClouds(void) {
  shader_t *shader = tess.surfaceShader;
  if (shader && shader->sky.cloudHeight != 0 && tess.numSurfaceStages > 0 && tess.surfaceStages) {
    for (int i = 0; i < MAX_SHADER_STAGES && tess.surfaceStages[i]; i++) FillCloudBox(shader, i);
  }

  Tess_UpdateVBOs(SKY_ALL_ATTRIBS);

  if (tess.numVertexes || tess.multiDrawPrimitives) tess.stageIteratorFunc2();
}

void Tess_StageIteratorSky(void) {
  if (r_logFile->integer)
    GLimp_LogComment(va("--- Tess_StageIteratorSky( %s, %i vertices, %i triangles ) ---\n",
                        tess.surfaceShader ? tess.surfaceShader->name : "NONE", tess.numVertexes,
                        tess.numIndexes / 3));

  if (r_fastsky->integer) return;

  if (!tess.stageIteratorFunc2) ri.Error(ERR_FATAL, "tess.stageIteratorFunc == NULL");

  if (tess.stageIteratorFunc2 == Tess_StageIteratorDepthFill) {
    Tess_ClipSkyPolygons();
    Tess_EmptySkyBatch();
    RB_DrawClouds();
    return;
  }

  const bool gbuffer = tess.stageIteratorFunc2 == Tess_StageIteratorGBuffer;
  if (gbuffer) R_BindFBO(tr.geometricRenderFBO);

  Tess_ClipSkyPolygons();

  if (r_showSky->integer)
    glDepthRange(0, 0);  // in front of everything
  else
    glDepthRange(1, 1);  // at the far plane

  image_t *outerbox = tess.surfaceShader ? tess.surfaceShader->sky.outerbox : nullptr;
  if (outerbox && outerbox != tr.blackCubeImage) RB_DrawSkyBox(outerbox);

  Tess_EmptySkyBatch();
  RB_DrawClouds();

  if (gbuffer) R_BindNullFBO();

  glDepthRange(0, 1);
  backEnd.skyRenderedThisView = brtrue;
}

void RB_DrawSun(void) {}
