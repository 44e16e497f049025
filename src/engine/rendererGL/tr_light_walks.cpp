// tr_light_walks.cpp: the forward path's light walks over the view's
// interaction list. RB_RenderInteractions draws one additive pass per light
// over the surfaces it touches; RB_RenderInteractionsShadowMapped first
// renders each light's casters into its shadow map (six cube faces for an
// omni light, one map for a projected light, one per split for a sun) and
// then lights the receivers with those maps. Also owns the omni and
// projected shadow-pass set-ups that the deferred walk shares.
// Owns no state between calls: everything lives in the walk. Never changes
// the interaction list and never reads past numInteractions; the sun's split
// fitting belongs to the sun's shadow module.
#include <algorithm>

#include "tr_local.h"

// ---- constants
#define LW_DEPTHHACK_FAR 0.3  // depth range of weapon-style entities
#define LW_CUBE_SIDES 6
#define LW_NO_CASTING (RF_DEPTHHACK | RF_NOSHADOW)  // entities that never cast
#define LW_OMNI_NEAR 1.0f                           // near plane of a cube face

typedef enum { DEFORM_TYPE_NONE, DEFORM_TYPE_CPU, DEFORM_TYPE_GPU } lwDeformType_t;

// The view of each cube face from the light: pitch, yaw, roll, and the field
// of view (negative mirrors the face in x and y, as cube-map faces are laid
// out).
static const struct {
  float pitch, yaw, roll, fov;
} kCubeFaces[LW_CUBE_SIDES] = {
    {0, 0, 90, 90}, {0, 180, 90, -90}, {0, 90, 0, 90}, {0, -90, 0, -90}, {-90, 90, 0, 90}, {90, 90, 0, -90},
};

// ---- rules


static void LW_Log(const char *format, int value) {
  if (r_logFile->integer) GLimp_LogComment(va(format, value));
}

// Occlusion results exist only where queries run (never on the Mesa class).
static bool LW_QueriesUsable(void) { return glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA; }

static bool LW_LightHidden(const interaction_t *ia) {
  return LW_QueriesUsable() && r_dynamicLightOcclusionCulling->integer && !ia->occlusionQuerySamples;
}

static bool LW_EntityHidden(const interaction_t *ia) {
  return LW_QueriesUsable() && r_dynamicEntityOcclusionCulling->integer && !ia->entity->occlusionQuerySamples;
}

static int LW_DeformType(const shader_t *shader) {
  if (!shader->numDeforms) return DEFORM_TYPE_NONE;
  return ShaderRequiresCPUDeforms(shader) ? DEFORM_TYPE_CPU : DEFORM_TYPE_GPU;
}

// Light space to the attenuation textures: x and y to 0..1; a projected
// light's depth is scaled by its falloff, the others' mapped to 0..1 too.
static void LW_SetupAttenuation(trRefLight_t *light, bool shadowMapped) {
  matrix_t modelToLight;
  MatrixMultiply(light->viewMatrix, backEnd.orientation.transformMatrix, modelToLight);
  if (light->l.rlType == RL_PROJ) {
    MatrixSetupTranslation(light->attenuationMatrix, 0.5f, 0.5f, 0.0f);
    MatrixMultiplyScale(light->attenuationMatrix, 0.5f, 0.5f, 1.0f / std::min(light->falloffLength, 1.0f));
  } else {
    MatrixSetupTranslation(light->attenuationMatrix, 0.5f, 0.5f, 0.5f);
    MatrixMultiplyScale(light->attenuationMatrix, 0.5f, 0.5f, 0.5f);
  }
  MatrixMultiply2(light->attenuationMatrix, light->projectionMatrix);
  MatrixMultiply2(light->attenuationMatrix, modelToLight);
  // the projected light renderer looks its shadow map up with this matrix
  if (shadowMapped && light->l.rlType == RL_PROJ) MatrixCopy(light->attenuationMatrix, light->shadowMatrices[0]);
}

// The batch's entity as seen from the view (light pass) or from the light
// (shadow pass); answers whether it uses the depth hack.
static bool LW_SetupEntity(trRefEntity_t *entity, trRefLight_t *light, bool shadowPass) {
  bool depthHack = false;
  if (entity == &tr.worldEntity) {
    if (shadowPass) {
      orientationr_t *o = &backEnd.orientation;
      memset(o, 0, sizeof(*o));
      o->axis[0][0] = o->axis[1][1] = o->axis[2][2] = 1;
      VectorCopy(light->l.origin, o->viewOrigin);
      MatrixIdentity(o->transformMatrix);
      MatrixMultiply(light->viewMatrix, o->transformMatrix, o->viewMatrix);
      MatrixCopy(o->viewMatrix, o->modelViewMatrix);
    } else {
      backEnd.orientation = backEnd.viewParms.world;
    }
  } else {
    if (shadowPass)
      R_RotateEntityForLight(entity, light, &backEnd.orientation);
    else
      R_RotateEntityForViewParms(entity, &backEnd.viewParms, &backEnd.orientation);
    depthHack = (entity->e.renderfx & RF_DEPTHHACK) != 0;
  }
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
  return depthHack;
}

static void LW_DepthRange(bool depthRange, bool *oldDepthRange) {
  if (depthRange == *oldDepthRange) return;
  glDepthRange(0, depthRange ? LW_DEPTHHACK_FAR : 1);
  *oldDepthRange = depthRange;
}

static void LW_AddSurface(const interaction_t *ia) {
  const int type = (int)*ia->surface;
  if (type >= 0 && type < SF_NUM_SURFACE_TYPES && rb_surfaceTable[type]) rb_surfaceTable[type](ia->surface);
}

// What both walks leave behind.
static void LW_Restore(bool depthRange) {
  const viewParms_t *vp = &backEnd.viewParms;
  GL_LoadModelViewMatrix(vp->world.modelViewMatrix);
  if (depthRange) glDepthRange(0, 1);
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
}

// ---- shadow-pass set-ups (shared with the deferred walk)

// Binds the map's frame buffer with the given texture attached, and clears
// a size x size area of it.
static void LW_BindShadowTarget(FBO_t *fbo, int target, image_t *image, int size) {
  R_BindFBO(fbo);
  R_AttachFBOTexture2D(target, image->texnum, 0);
  if (!r_ignoreGLErrors->integer) R_CheckFBO(fbo);
  GL_Viewport(0, 0, size, size);
  GL_Scissor(0, 0, size, size);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void RB_SetupOmniShadowFace(trRefLight_t *light, int cubeSide) {
  const int lod = light->shadowLOD;
  if (lod < 0 || lod >= MAX_SHADOWMAPS || cubeSide < 0 || cubeSide >= LW_CUBE_SIDES) return;
  LW_Log("----- Rendering shadowCube side: %i -----\n", cubeSide);
  LW_BindShadowTarget(tr.shadowMapFBO[lod], GL_TEXTURE_CUBE_MAP_POSITIVE_X + cubeSide, tr.shadowCubeFBOImage[lod],
                      shadowMapResolutions[lod]);

  // engine axes (x forward, z up) to GL's (looking down -z), from the face
  matrix_t rotation, transform, inverse;
  MatrixFromAngles(rotation, kCubeFaces[cubeSide].pitch, kCubeFaces[cubeSide].yaw, kCubeFaces[cubeSide].roll);
  MatrixSetupTransformFromRotation(transform, rotation, light->origin);
  MatrixAffineInverse(transform, inverse);
  MatrixMultiply(brenthToOpenGLMatrix, inverse, light->viewMatrix);

  const float fov = kCubeFaces[cubeSide].fov;
  MatrixPerspectiveProjectionFovXYRH(light->projectionMatrix, fov, fov, LW_OMNI_NEAR, light->sphereRadius);
  GL_LoadProjectionMatrix(light->projectionMatrix);
}

void RB_SetupProjShadowMap(trRefLight_t *light) {
  const int lod = light->shadowLOD;
  if (lod < 0 || lod >= MAX_SHADOWMAPS) return;
  GLimp_LogComment("--- Rendering projective shadowMap ---\n");
  LW_BindShadowTarget(tr.shadowMapFBO[lod], GL_TEXTURE_2D, tr.shadowMapFBOImage[lod], shadowMapResolutions[lod]);
  // The front end's view and projection of the light are the map's, but
  // that projection's depth falls from 0.5 at the light's start to -0.5 at
  // its end: the depth test would keep each texel's farthest caster, and a
  // wall would shadow nothing behind it. With the depth row turned round the
  // nearest caster wins; the light passes read the map through the x, y and
  // w rows only.
  matrix_t projection;
  MatrixCopy(light->projectionMatrix, projection);
  for (int column = 0; column < 4; column++) projection[column * 4 + 2] = -projection[column * 4 + 2];
  GL_LoadProjectionMatrix(projection);
}

// ---- the walk without shadows

void RB_RenderInteractions(void) {
  GLimp_LogComment("--- RB_RenderInteractions ---\n");
  const int startTime = RB_TimerStart();

  viewParms_t *vp = &backEnd.viewParms;
  trRefLight_t *oldLight = nullptr;
  trRefEntity_t *oldEntity = nullptr;
  shader_t *oldShader = nullptr;
  bool depthRange = false, oldDepthRange = false;

  interaction_t *ia = vp->numInteractions > 0 ? vp->interactions : nullptr;
  for (int iaCount = 0; ia && iaCount < vp->numInteractions;) {
    trRefLight_t *light = ia->light;
    trRefEntity_t *entity = ia->entity;
    shader_t *shader = ia->surfaceShader;
    backEnd.currentLight = light;
    backEnd.currentEntity = entity;

    if (LW_LightHidden(ia) || LW_EntityHidden(ia)) goto nextInteraction;
    if (!shader->interactLight || ia->type == IA_SHADOWONLY) goto nextInteraction;

    if (light != oldLight) {
      GLimp_LogComment("----- Rendering new light -----\n");
      GL_Scissor(ia->scissorX, ia->scissorY, ia->scissorWidth, ia->scissorHeight);
    } else if (entity == oldEntity && shader == oldShader) {
      LW_AddSurface(ia);
      goto nextInteraction;
    }

    Tess_End();
    Tess_Begin(Tess_StageIteratorLighting, nullptr, shader, light->shader, brfalse, brfalse, -1, 0);

    if (entity != oldEntity) {
      backEnd.currentEntity = entity;
      depthRange = LW_SetupEntity(entity, light, false);
      LW_DepthRange(depthRange, &oldDepthRange);
    }
    if (light != oldLight || entity != oldEntity) LW_SetupAttenuation(light, false);

    LW_AddSurface(ia);
    oldLight = light;
    oldEntity = entity;
    oldShader = shader;

  nextInteraction:
    if (ia->next) {
      ia = ia->next;
      iaCount++;
      continue;
    }
    Tess_End();
    ia = iaCount < vp->numInteractions - 1 ? &vp->interactions[iaCount + 1] : nullptr;
    iaCount++;
    oldLight = nullptr;
    oldEntity = nullptr;
    oldShader = nullptr;
  }

  Tess_End();  // a chain that ran past the list leaves nothing open
  LW_Restore(depthRange);
  GL_CheckErrors();
  RB_TimerStop(startTime, &backEnd.pc.c_forwardLightingTime);
}

// ---- the walk with shadow maps

// First interaction of a light's shadow pass, in either shadow-mapped walk:
// the state every caster pass starts from, and the target of this face, map
// or split. Answers false when the light gets no map (its passes are walked
// but draw nothing).
bool RB_SetupShadowPass(trRefLight_t *light, interaction_t *iaFirst, int iaFirstIndex, int cubeSide, int split) {
  GL_BindNullProgram();
  GL_State(GLS_DEPTHMASK_TRUE);
  GL_SelectTexture(0);
  GL_Bind(tr.whiteImage);

  if (light->l.noShadows || light->shadowLOD < 0 || light->shadowLOD >= MAX_SHADOWMAPS) {
    LW_Log("----- Skipping shadowCube side: %i -----\n", cubeSide);
    return false;
  }
  switch (light->l.rlType) {
    case RL_OMNI:
      RB_SetupOmniShadowFace(light, cubeSide);
      break;
    case RL_PROJ:
      RB_SetupProjShadowMap(light);
      break;
    case RL_DIRECTIONAL:
      RB_SetupSunShadowSplit(light, iaFirst, iaFirstIndex, split);
      break;
    default:
      break;
  }
  LW_Log("----- First Shadow Interaction: %i -----\n", iaFirstIndex);
  return true;
}

// First interaction of a light's light pass: back to the view's target,
// viewport and projection.
static void LW_SetupLightPass(trRefLight_t *light, int iaCount) {
  GLimp_LogComment("--- Rendering lighting ---\n");
  LW_Log("----- First Light Interaction: %i -----\n", iaCount);

  if (R_HDRRenderingInEffect() && tr.deferredRenderFBO)
    R_BindFBO(tr.deferredRenderFBO);
  else
    R_BindNullFBO();

  const viewParms_t *vp = &backEnd.viewParms;
  GL_Viewport(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_LoadProjectionMatrix(vp->projectionMatrix);
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);

  if (light->l.rlType == RL_OMNI) {
    // the cube faces left their own view and projection behind
    MatrixAffineInverse(light->transformMatrix, light->viewMatrix);
    MatrixSetupScale(light->projectionMatrix, 1.0f / light->l.radius[0], 1.0f / light->l.radius[1],
                     1.0f / light->l.radius[2]);
  }
}

// The sun's shadow-map overlay once its light pass is drawn: drawn at the
// pass's start, the sun's own additive batches (depth-equal onto the
// scene, which the overlay leaves in the depth buffer) would land on the
// squares and show the lit scene through them. The deferred walk draws it
// after the sun's light in the same way.
static void LW_EndLightPass(trRefLight_t *light) {
  if (light->l.rlType == RL_DIRECTIONAL && r_showShadowMaps->integer) RB_ShowSunShadowMaps(light);
}

static bool LW_Casts(const interaction_t *ia, const shader_t *shader, const trRefLight_t *light, int cubeSide) {
  if (ia->entity->e.renderfx & LW_NO_CASTING) return false;
  if (shader->isSky || shader->sort > SS_OPAQUE || shader->noShadows) return false;
  if (light->l.noShadows || light->shadowLOD < 0 || ia->type == IA_LIGHTONLY) return false;
  if (light->l.rlType == RL_OMNI && !(ia->cubeSideBits & (1 << cubeSide))) return false;
  return true;
}

void RB_RenderInteractionsShadowMapped(void) {
  // without the shadow targets of this renderer start (or the capabilities
  // they need) casters would go to the window and attach missing images
  if (!glConfig2.framebufferObjectAvailable || !glConfig2.textureFloatAvailable || !R_ShadowTargetsMade()) {
    RB_RenderInteractions();
    return;
  }

  GLimp_LogComment("--- RB_RenderInteractionsShadowMapped ---\n");
  const int startTime = RB_TimerStart();
  GL_ClearColor(1, 1, 1, 1);  // cleared maps hold the farthest value

  viewParms_t *vp = &backEnd.viewParms;
  trRefLight_t *oldLight = nullptr;
  trRefEntity_t *oldEntity = nullptr;
  shader_t *oldShader = nullptr;
  bool oldAlphaTest = false;
  int oldDeformType = DEFORM_TYPE_NONE;
  bool depthRange = false, oldDepthRange = false;
  bool drawShadows = true;
  bool lightPassDrawn = false;  // the current light's light pass was set up
  int cubeSide = 0, splitFrustumIndex = 0, iaFirst = 0;

  interaction_t *ia = vp->numInteractions > 0 ? vp->interactions : nullptr;
  for (int iaCount = 0; ia && iaCount < vp->numInteractions;) {
    trRefLight_t *light = ia->light;
    trRefEntity_t *entity = ia->entity;
    shader_t *shader = ia->surfaceShader;
    backEnd.currentLight = light;
    backEnd.currentEntity = entity;
    const bool alphaTest = shader->alphaTest != 0;
    const int deformType = LW_DeformType(shader);
    bool newBatch = false;

    if (LW_LightHidden(ia)) goto nextInteraction;
    if (light->l.inverseShadows) goto nextInteraction;  // drawn by the plain walk only

    if (iaCount == iaFirst) {
      if (drawShadows) {
        if (!RB_SetupShadowPass(light, ia, iaCount, cubeSide, splitFrustumIndex))
          goto nextInteraction;
      } else {
        LW_SetupLightPass(light, iaCount);
        lightPassDrawn = true;
      }
    }

    if (drawShadows) {
      if (!LW_Casts(ia, shader, light, cubeSide)) goto nextInteraction;
      // opaque materials draw the same depth: one batch for all of them
      const bool sameKind = alphaTest ? shader == oldShader : !oldAlphaTest;
      if (light == oldLight && entity == oldEntity && deformType == oldDeformType && sameKind) {
        LW_Log("----- Batching Shadow Interaction: %i -----\n", iaCount);
      } else {
        if (oldLight) Tess_End();
        LW_Log("----- Beginning Shadow Interaction: %i -----\n", iaCount);
        Tess_Begin(Tess_StageIteratorShadowFill, nullptr, shader, light->shader, brtrue, brfalse, -1, 0);
        newBatch = true;
      }
    } else {
      if (!shader->interactLight || ia->type == IA_SHADOWONLY || LW_EntityHidden(ia)) goto nextInteraction;
      if (light == oldLight && entity == oldEntity && shader == oldShader) {
        LW_Log("----- Batching Light Interaction: %i -----\n", iaCount);
      } else {
        if (oldLight) Tess_End();
        LW_Log("----- Beginning Light Interaction: %i -----\n", iaCount);
        Tess_Begin(Tess_StageIteratorLighting, nullptr, shader, light->shader, brfalse, brfalse, -1, 0);
        newBatch = true;
      }
    }

    if (newBatch) {
      if (entity != oldEntity) {
        backEnd.currentEntity = entity;
        depthRange = LW_SetupEntity(entity, light, drawShadows);
        LW_DepthRange(depthRange, &oldDepthRange);
      }
      if (light != oldLight || entity != oldEntity) LW_SetupAttenuation(light, true);
    }

    LW_AddSurface(ia);
    oldLight = light;
    oldEntity = entity;
    oldShader = shader;
    oldAlphaTest = alphaTest;
    oldDeformType = deformType;

  nextInteraction:
    if (ia->next) {
      ia = ia->next;
      iaCount++;
      continue;
    }

    // the light's last interaction in this pass
    LW_Log("----- Last Interaction: %i -----\n", iaCount);
    Tess_End();
    if (!drawShadows && lightPassDrawn) {
      LW_EndLightPass(light);
      lightPassDrawn = false;
    }
    if (drawShadows) {
      switch (light->l.rlType) {
        case RL_OMNI:
          if (cubeSide == LW_CUBE_SIDES - 1) {
            cubeSide = 0;
            drawShadows = false;
          } else {
            cubeSide++;
          }
          break;
        case RL_DIRECTIONAL:
          RB_StoreSunShadowMatrices(light, splitFrustumIndex);
          if (!r_parallelShadowSplits->integer || splitFrustumIndex >= r_parallelShadowSplits->integer) {
            splitFrustumIndex = 0;
            drawShadows = false;
          } else {
            splitFrustumIndex++;
          }
          break;
        default:  // projected: one map
          drawShadows = false;
          break;
      }
      ia = &vp->interactions[iaFirst];
      iaCount = iaFirst;
    } else if (iaCount < vp->numInteractions - 1) {
      ia = &vp->interactions[iaCount + 1];
      iaCount++;
      iaFirst = iaCount;
      drawShadows = true;
    } else {
      iaCount++;
    }
    oldLight = nullptr;
    oldEntity = nullptr;
    oldShader = nullptr;
  }

  Tess_End();  // a chain that ran past the list leaves nothing open
  LW_Restore(depthRange);
  GL_ClearColor(0, 0, 0, 1);
  GL_CheckErrors();
  RB_TimerStop(startTime, &backEnd.pc.c_forwardLightingTime);
}
