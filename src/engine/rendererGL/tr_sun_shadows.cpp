// tr_sun_shadows.cpp: the sun's shadow maps. The view is cut along its
// direction into slices (the front end makes their frustums); each slice
// gets an orthographic map from the sun's side, cropped to where shadow
// casters, light receivers and the slice overlap. Without slices one map
// covers the light's whole box.
// Owns the set-up of one slice's pass (target, viewport, clear, the light's
// view and projection), the matrices stored when a slice's pass ends, the
// boxes of the world surfaces that cast or receive, and the on-screen
// overlay of the maps. No state of its own: everything lands in the light
// record and the GL state mirror. Back-end thread only.
// Never draws the casters (the light walks do), never looks at entity
// models for the fitting, and never lets an empty or flat crop box reach
// the projection.
#include "tr_local.h"
#include "gl_shader.h"

// ---- constants

#define SUN_SPLIT_COUNT (MAX_PARALLEL_SHADOW_SPLITS + 1)  // slices and maps at most
#define SUN_BOX_CORNERS 8
#define SUN_OVERLAY_SIZE 200     // pixels per map in the overlay
#define SUN_OVERLAY_STEP 205     // left edge of map k is k times this
#define SUN_OVERLAY_BOTTOM 70    // pixels above the viewport's bottom
#define SUN_OVERLAY_DEPTH 99999  // near and far of the overlay's projection

static_assert(SUN_SPLIT_COUNT <= MAX_SHADOWMAPS, "one sun map and matrix pair per slice");

// clip space to texture space: x, y and z halved and moved by a half
static const matrix_t sunShadowBias = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};

// ---- small helpers

static int RB_SunSplitCount(void) {
  int n = r_parallelShadowSplits->integer;
  if (n < 0) n = 0;
  if (n > MAX_PARALLEL_SHADOW_SPLITS) n = MAX_PARALLEL_SHADOW_SPLITS;
  return n;
}

static void RB_PlaneToVec4(const cplane_t *p, vec4_t out) {
  VectorCopy(p->normal, out);
  out[3] = p->dist;
}

// Corner j of a box: x from the maximum when bit 0 is set, y by bit 1, z
// by bit 2.
static void RB_BoxCorner(const vec3_t bounds[2], int j, vec3_t out) {
  out[0] = bounds[(j >> 0) & 1][0];
  out[1] = bounds[(j >> 1) & 1][1];
  out[2] = bounds[(j >> 2) & 1][2];
}

// Adds p, taken through m and divided by w, to the box.
static void RB_AddProjectedPoint(const matrix_t m, const vec3_t p, vec3_t mins, vec3_t maxs) {
  const vec4_t in = {p[0], p[1], p[2], 1};
  vec4_t out;
  MatrixTransform4(m, in, out);
  if (out[3] != 0 && out[3] != 1) {
    const float inv = 1.0f / out[3];
    out[0] *= inv;
    out[1] *= inv;
    out[2] *= inv;
  }
  AddPointToBounds(out, mins, maxs);
}

// The four near and four far corners of a slice's frustum, each the common
// point of two side planes and the near or far plane.
static void RB_SplitCorners(const frustum_t frustum, vec3_t nearCorners[4], vec3_t farCorners[4]) {
  vec4_t planes[FRUSTUM_MAX];
  for (int i = 0; i < FRUSTUM_MAX; i++) RB_PlaneToVec4(&frustum[i], planes[i]);
  static const int sides[4][2] = {{FRUSTUM_LEFT, FRUSTUM_TOP},
                                  {FRUSTUM_RIGHT, FRUSTUM_TOP},
                                  {FRUSTUM_RIGHT, FRUSTUM_BOTTOM},
                                  {FRUSTUM_LEFT, FRUSTUM_BOTTOM}};
  for (int i = 0; i < 4; i++) {
    PlanesGetIntersectionPoint(planes[sides[i][0]], planes[sides[i][1]], planes[FRUSTUM_NEAR], nearCorners[i]);
    PlanesGetIntersectionPoint(planes[sides[i][0]], planes[sides[i][1]], planes[FRUSTUM_FAR], farCorners[i]);
  }
}

static void RB_LogBox(const char *what, const vec3_t mins, const vec3_t maxs) {
  GLimp_LogComment(va("%s light space clip bounds (%5.3f, %5.3f, %5.3f) (%5.3f, %5.3f, %5.3f)\n", what, mins[0],
                      mins[1], mins[2], maxs[0], maxs[1], maxs[2]));
}

// A box the crop may use: every axis with a positive, finite extent.
static bool RB_CropBoxUsable(const vec3_t mins, const vec3_t maxs) {
  for (int i = 0; i < 3; i++) {
    const float extent = maxs[i] - mins[i];
    if (!(extent > 0) || !isfinite(extent)) return false;
  }
  return true;
}

// ---- the boxes of casters and receivers

int MergeInteractionBounds(const matrix_t lightViewProjectionMatrix, interaction_t *ia, int iaCount,
                           vec3_t bounds[2], bool shadowCasters) {
  ClearBounds(bounds[0], bounds[1]);
  frustum_t frustum;
  R_SetupFrustum2(frustum, lightViewProjectionMatrix);
  int count = 0;

  for (; ia && iaCount < backEnd.viewParms.numInteractions; ia = ia->next, iaCount++) {
    if (shadowCasters && ia->type == IA_LIGHTONLY) continue;
    if (!shadowCasters && ia->type == IA_SHADOWONLY) continue;
    if (!ia->surface) continue;

    // only world surfaces: their stored boxes are in world space already
    const vec3_t *box;
    switch (*ia->surface) {
      case SF_FACE:
      case SF_GRID:
      case SF_TRIANGLES:
        box = ((const srfGeneric_t *)ia->surface)->bounds;
        break;
      case SF_VBO_MESH:
        box = ((const srfVBOMesh_t *)ia->surface)->bounds;
        break;
      default:
        continue;
    }

    bool outside = false;
    for (int i = 0; i < FRUSTUM_MAX && !outside; i++)
      outside = BoxOnPlaneSide(box[0], box[1], &frustum[i]) == 2;
    if (outside) continue;

    if (shadowCasters) count++;
    for (int j = 0; j < SUN_BOX_CORNERS; j++) {
      vec3_t corner;
      RB_BoxCorner(box, j, corner);
      RB_AddProjectedPoint(lightViewProjectionMatrix, corner, bounds[0], bounds[1]);
    }
  }
  return count;
}

// ---- one slice's set-up

// The light looks along the opposite of the sun direction from the eye;
// the slice's corners fix the orthographic box, which is then cropped.
static void RB_SetupSunSplitMatrices(trRefLight_t *light, interaction_t *iaFirst, int iaFirstIndex, int split) {
  vec3_t lightDirection, viewOrigin, viewDirection, angles, up;
  VectorNegate(tr.sunDirection, lightDirection);
  VectorNormalize(lightDirection);
  VectorCopy(backEnd.viewParms.orientation.origin, viewOrigin);
  VectorCopy(backEnd.viewParms.orientation.axis[0], viewDirection);
  VectorNormalize(viewDirection);

  vectoangles(lightDirection, angles);
  AngleVectors(angles, nullptr, nullptr, up);
  MatrixLookAtRH(light->viewMatrix, viewOrigin, lightDirection, up);

  const cplane_t *frustum = backEnd.viewParms.frustums[split + 1];
  vec3_t nearCorners[4], farCorners[4];
  RB_SplitCorners(frustum, nearCorners, farCorners);

  if (r_logFile->integer) {
    vec4_t nearPlane, farPlane;
    vec3_t nearPoint, farPoint;
    RB_PlaneToVec4(&frustum[FRUSTUM_NEAR], nearPlane);
    RB_PlaneToVec4(&frustum[FRUSTUM_FAR], farPlane);
    PlaneIntersectRay(viewOrigin, viewDirection, nearPlane, nearPoint);
    PlaneIntersectRay(viewOrigin, viewDirection, farPlane, farPoint);
    GLimp_LogComment(va("split frustum %i: near = %5.3f, far = %5.3f\n", split, Distance(viewOrigin, nearPoint),
                        Distance(viewOrigin, farPoint)));
    GLimp_LogComment("pyramid nearCorners\n");
    for (int i = 0; i < 4; i++)
      GLimp_LogComment(va("(%5.3f, %5.3f, %5.3f)\n", nearCorners[i][0], nearCorners[i][1], nearCorners[i][2]));
    GLimp_LogComment("pyramid farCorners\n");
    for (int i = 0; i < 4; i++)
      GLimp_LogComment(va("(%5.3f, %5.3f, %5.3f)\n", farCorners[i][0], farCorners[i][1], farCorners[i][2]));
  }

  vec3_t mins, maxs;
  ClearBounds(mins, maxs);
  for (int i = 0; i < 4; i++) {
    RB_AddProjectedPoint(light->viewMatrix, nearCorners[i], mins, maxs);
    RB_AddProjectedPoint(light->viewMatrix, farCorners[i], mins, maxs);
  }

  matrix_t projectionMatrix, viewProjectionMatrix, cropMatrix;
  MatrixOrthogonalProjectionRH(projectionMatrix, mins[0], maxs[0], mins[1], maxs[1], -maxs[2], -mins[2]);
  MatrixMultiply(projectionMatrix, light->viewMatrix, viewProjectionMatrix);

  vec3_t casterBounds[2], receiverBounds[2], splitFrustumClipBounds[2], cropBounds[2];
  const int numCasters = MergeInteractionBounds(viewProjectionMatrix, iaFirst, iaFirstIndex, casterBounds, true);
  MergeInteractionBounds(viewProjectionMatrix, iaFirst, iaFirstIndex, receiverBounds, false);

  ClearBounds(splitFrustumClipBounds[0], splitFrustumClipBounds[1]);
  for (int i = 0; i < 4; i++) {
    RB_AddProjectedPoint(viewProjectionMatrix, nearCorners[i], splitFrustumClipBounds[0], splitFrustumClipBounds[1]);
    RB_AddProjectedPoint(viewProjectionMatrix, farCorners[i], splitFrustumClipBounds[0], splitFrustumClipBounds[1]);
  }

  if (r_logFile->integer) {
    GLimp_LogComment(va("shadow casters = %i\n", numCasters));
    RB_LogBox("split frustum", splitFrustumClipBounds[0], splitFrustumClipBounds[1]);
    RB_LogBox("shadow caster", casterBounds[0], casterBounds[1]);
    RB_LogBox("light receiver", receiverBounds[0], receiverBounds[1]);
  }

  // x and y: where all three overlap; near depth: the casters may lie
  // between the sun and the slice; far depth: nothing past the receivers
  for (int i = 0; i < 2; i++) {
    cropBounds[0][i] = fmaxf(fmaxf(casterBounds[0][i], receiverBounds[0][i]), splitFrustumClipBounds[0][i]);
    cropBounds[1][i] = fminf(fminf(casterBounds[1][i], receiverBounds[1][i]), splitFrustumClipBounds[1][i]);
  }
  cropBounds[0][2] = fminf(casterBounds[0][2], splitFrustumClipBounds[0][2]);
  cropBounds[1][2] = fminf(receiverBounds[1][2], splitFrustumClipBounds[1][2]);

  // no caster, casters without receivers, boxes apart or a flat box: an
  // inverted or empty crop would mirror the map or divide by zero
  if (numCasters == 0 || !RB_CropBoxUsable(cropBounds[0], cropBounds[1])) {
    VectorCopy(splitFrustumClipBounds[0], cropBounds[0]);
    VectorCopy(splitFrustumClipBounds[1], cropBounds[1]);
  }

  MatrixCrop(cropMatrix, cropBounds[0], cropBounds[1]);
  MatrixMultiply(cropMatrix, projectionMatrix, light->projectionMatrix);
}

// One map for the light's whole box, seen from the light placed at the eye.
static void RB_SetupSunWholeMatrices(trRefLight_t *light) {
  vec3_t lightDirection, angles;
  VectorNegate(tr.sunDirection, lightDirection);
  vectoangles(lightDirection, angles);

  matrix_t rotation, transform, inverse;
  MatrixFromAngles(rotation, angles[0], angles[1], angles[2]);
  MatrixSetupTransformFromRotation(transform, rotation, backEnd.viewParms.orientation.origin);
  MatrixAffineInverse(transform, inverse);
  MatrixMultiply(brenthToOpenGLMatrix, inverse, light->viewMatrix);

  vec3_t mins, maxs;
  ClearBounds(mins, maxs);
  for (int j = 0; j < SUN_BOX_CORNERS; j++) {
    vec3_t corner;
    RB_BoxCorner(light->worldBounds, j, corner);
    RB_AddProjectedPoint(light->viewMatrix, corner, mins, maxs);
  }
  MatrixOrthogonalProjectionRH(light->projectionMatrix, mins[0], maxs[0], mins[1], maxs[1], -maxs[2], -mins[2]);
}

void RB_SetupSunShadowSplit(trRefLight_t *light, interaction_t *iaFirst, int iaFirstIndex, int split) {
  if (split < 0 || split >= SUN_SPLIT_COUNT) {
    ri.Printf(PRINT_WARNING, "RB_SetupSunShadowSplit: bad split %i\n", split);
    return;
  }
  GLimp_LogComment("--- Rendering directional shadowMap ---\n");

  FBO_t *fbo = tr.sunShadowMapFBO[split];
  image_t *image = tr.sunShadowMapFBOImage[split];
  R_BindFBO(fbo);
  // the map is attached as what the image table made it: a depth texture
  // (post-processed maps on some classes) as depth, any other as colour;
  // the other way round the buffer is incomplete
  if (image) {
    if (R_ShadowMapIsDepth(image))
      R_AttachFBOTextureDepth(image->texnum);
    else
      R_AttachFBOTexture2D(GL_TEXTURE_2D, image->texnum, 0);
  }
  if (!r_ignoreGLErrors->integer && fbo) R_CheckFBO(fbo);
  const int size = sunShadowMapResolutions[split];
  GL_Viewport(0, 0, size, size);
  GL_Scissor(0, 0, size, size);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  if (RB_SunSplitCount())
    RB_SetupSunSplitMatrices(light, iaFirst, iaFirstIndex, split);
  else
    RB_SetupSunWholeMatrices(light);
  GL_LoadProjectionMatrix(light->projectionMatrix);
}

// ---- end of a slice's pass

void RB_StoreSunShadowMatrices(trRefLight_t *light, int split) {
  if (split < 0 || split >= SUN_SPLIT_COUNT) return;
  MatrixMultiply(light->projectionMatrix, light->viewMatrix, light->shadowMatrices[split]);
  MatrixMultiply(sunShadowBias, light->shadowMatrices[split], light->shadowMatricesBiased[split]);
}

// ---- the overlay

static void RB_ResetBatchCounts(void) {
  tess.multiDrawPrimitives = 0;
  tess.numIndexes = 0;
  tess.numVertexes = 0;
}

// Slice k's frustum as a wire frame: sides cyan, far face blue, near face
// green.
static void RB_AddSplitFrustumQuads(int split) {
  vec3_t nearCorners[4], farCorners[4];
  RB_SplitCorners(backEnd.viewParms.frustums[split + 1], nearCorners, farCorners);
  vec4_t quad[4];
  for (int i = 0; i < 4; i++) {
    const int n = (i + 1) & 3;
    VectorCopy(nearCorners[i], quad[0]);
    VectorCopy(farCorners[i], quad[1]);
    VectorCopy(farCorners[n], quad[2]);
    VectorCopy(nearCorners[n], quad[3]);
    for (int c = 0; c < 4; c++) quad[c][3] = 1;
    Tess_AddQuadStamp2(quad, colorCyan);
  }
  for (int c = 0; c < 4; c++) {
    VectorCopy(farCorners[3 - c], quad[c]);
    quad[c][3] = 1;
  }
  Tess_AddQuadStamp2(quad, colorBlue);
  for (int c = 0; c < 4; c++) {
    VectorCopy(nearCorners[c], quad[c]);
    quad[c][3] = 1;
  }
  Tess_AddQuadStamp2(quad, colorGreen);
}

void RB_ShowSunShadowMaps(trRefLight_t *light) {
  const viewParms_t *vp = &backEnd.viewParms;
  GL_PushMatrix();
  matrix_t ortho;
  MatrixOrthogonalProjection(ortho, (float)vp->viewportX, (float)(vp->viewportX + vp->viewportWidth),
                             (float)vp->viewportY, (float)(vp->viewportY + vp->viewportHeight),
                             -SUN_OVERLAY_DEPTH, SUN_OVERLAY_DEPTH);
  GL_LoadProjectionMatrix(ortho);
  GL_LoadModelViewMatrix(matrixIdentity);

  const int splits = RB_SunSplitCount();
  for (int k = 0; k <= splits; k++) {
    const float x = (float)(SUN_OVERLAY_STEP * k);
    const float y0 = SUN_OVERLAY_BOTTOM, y1 = SUN_OVERLAY_BOTTOM + SUN_OVERLAY_SIZE;

    GL_Cull(CT_TWO_SIDED);
    GL_State(GLS_DEPTHTEST_DISABLE);
    if (gl_debugShadowMapShader) {
      gl_debugShadowMapShader->BindProgram();
      gl_debugShadowMapShader->SetUniform_ModelViewProjectionMatrix(
          glState.modelViewProjectionMatrix[glState.stackIndex]);
    }
    GL_SelectTexture(0);
    GL_Bind(tr.sunShadowMapFBOImage[k]);
    vec4_t quad[4] = {{x, y0, 0, 1}, {x + SUN_OVERLAY_SIZE, y0, 0, 1}, {x + SUN_OVERLAY_SIZE, y1, 0, 1}, {x, y1, 0, 1}};
    Tess_InstantQuad(quad);

    GL_Viewport((int)x, SUN_OVERLAY_BOTTOM, SUN_OVERLAY_SIZE, SUN_OVERLAY_SIZE);
    GL_Scissor((int)x, SUN_OVERLAY_BOTTOM, SUN_OVERLAY_SIZE, SUN_OVERLAY_SIZE);
    GL_PushMatrix();

    GLShader_generic *generic = gl_genericShader;
    if (generic) {
      GLSL_BindPlainGeneric(generic);
      generic->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
      generic->SetUniform_Color(colorBlack);
    }
    GL_State(GLS_POLYMODE_LINE | GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    GL_SelectTexture(0);
    GL_Bind(tr.whiteImage);
    if (generic) {
      generic->SetUniform_ColorTextureMatrix(matrixIdentity);
      generic->SetUniform_ModelViewProjectionMatrix(light->shadowMatrices[k]);
    }

    RB_ResetBatchCounts();
    RB_AddSplitFrustumQuads(k);
    Tess_UpdateVBOs(ATTR_POSITION | ATTR_COLOR);
    Tess_DrawElements();

    if (light->isStatic && light->frustumVBO && light->frustumIBO) {
      if (generic) {
        generic->SetUniform_ColorModulate(CGEN_CUSTOM_RGB, AGEN_CUSTOM);
        generic->SetUniform_Color(colorYellow);
      }
      R_DrawLightFrustumMesh(light);
    }

    RB_ResetBatchCounts();
    GL_PopMatrix();
    GL_Viewport(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
    GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  }
  GL_PopMatrix();
}
