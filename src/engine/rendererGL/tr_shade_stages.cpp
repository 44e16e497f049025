// tr_shade_stages.cpp: the stage iterators of the drawing batch and the
// stage colour. When a batch is flushed its iterator deforms and uploads the
// batch's own vertexes, sets culling and polygon offset, walks the
// material's stages and hands each active stage to the stage renderer that
// draws it; Tess_ComputeColor turns a stage's colour and alpha generators
// into tess.svars.color, BindAnimatedImage binds a bundle's current frame,
// RB_SetStencil sets up one stencil face.
// Owns nothing between batches (the G-buffer iterator's lit-stage flag lives
// for one batch). Main thread only. Never draws by itself: every draw goes
// through a stage renderer (or Tess_DrawElements in the debug iterator).
// Log markers are formatted only while r_logFile is set.
#include "tr_local.h"

// ---- constants

// a G-buffer colour stage with any of these bits blends and gets no G-buffer fill
#define STAGE_BLEND_BITS (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)
#define GBUFFER_ONE_TARGET 1
#define GBUFFER_ALL_TARGETS 4  // lit image, diffuse, normal, specular
#define SHADOWFILL_ATTRIBS (ATTR_POSITION | ATTR_TEXCOORD)
#define ALL_ATTRIBS 0  // Tess_UpdateVBOs: every attribute

// ---- helpers

static inline float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
static inline float AtMostOne(float v) { return v > 1.0f ? 1.0f : v; }
static inline void SetColor(float *c, float r, float g, float b, float a) {
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

static bool StageIsLit(stageType_t type) {
  return type == ST_DIFFUSEMAP || type == ST_COLLAPSE_lighting_DB || type == ST_COLLAPSE_lighting_DBS;
}

static bool StageSkipped(const shaderStage_t *pStage) { return RB_EvalExpression(&pStage->ifExp, 1.0f) == 0.0f; }

static void Tess_LogBatch(const char *iterator) {
  if (r_logFile->integer)
    GLimp_LogComment(va("--- %s( %s, %i vertices, %i triangles ) ---\n", iterator, tess.surfaceShader->name,
                        (int)tess.numVertexes, (int)(tess.numIndexes / 3)));
}

// A batch drawn from a surface's own static buffers is already in GL; only
// the streaming buffers (or no buffer at all) need the batch's vertexes.
static void Tess_UploadIfStreaming(uint32_t attribBits) {
  if (!glState.currentVBO || !glState.currentIBO || glState.currentVBO == tess.vbo || glState.currentIBO == tess.ibo)
    Tess_UpdateVBOs(attribBits);
}

static void Tess_CullAndOffset(void) {
  GL_Cull(tess.surfaceShader->cullType);
  if (tess.surfaceShader->polygonOffset) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    GL_PolygonOffset(r_offsetFactor->value, r_offsetUnits->value);
  }
}

// What every stage-walking iterator but the lighting one does first.
static void Tess_Prologue(const char *iterator, uint32_t attribBits) {
  Tess_LogBatch(iterator);
  GL_CheckErrors();
  Tess_DeformGeometry();
  Tess_UploadIfStreaming(attribBits);
  Tess_CullAndOffset();
}

static void Tess_OffsetOff(bool always) {
  if (always || tess.surfaceShader->polygonOffset) glDisable(GL_POLYGON_OFFSET_FILL);
}

static void Tess_ComputeTexMatrices(shaderStage_t *pStage) {
  GLimp_LogComment("--- Tess_ComputeTexMatrices ---\n");
  RB_CalcTexMatrix(&pStage->bundle[0], tess.svars.texMatrices[0]);
  if (pStage->tcGen_Lightmap) {
    const float step = (float)tr.fatLightmapStep;
    MatrixMultiplyScale(tess.svars.texMatrices[0], step, step, step);
  }
  RB_CalcTexMatrix(&pStage->bundle[1], tess.svars.texMatrices[1]);
  RB_CalcTexMatrix(&pStage->bundle[2], tess.svars.texMatrices[2]);
}

static void Tess_FogPass(void) {
  if (!r_noFog->integer && tess.fogNum > 0 && tess.surfaceShader->fogPass != FP_NONE) Render_fog();
}

// Diffuse and collapsed lighting stages: lightmapped when the batch has a
// loaded lightmap, else vertex lit; with no precomputed lighting at all,
// depth only (forward) or the bare G-buffer fill (deferred).
static void Tess_DrawLitStage(int stage, bool gbuffer) {
  if (!r_precomputedLighting->integer && !r_vertexLighting->integer) {
    if (gbuffer)
      Render_geometricFill(stage, false);
    else
      Render_depthFill(stage);
  } else if (!r_vertexLighting->integer && tess.lightmapNum >= 0 && tess.lightmapNum < tr.lightmaps.currentElements) {
    Render_lightMapping(stage, false, tr.worldDeluxeMapping && r_normalMapping->integer);
  } else if (backEnd.currentEntity == &tr.worldEntity) {
    Render_vertexLighting_DBS_world(stage);
  } else {
    Render_vertexLighting_DBS_entity(stage);
  }
}

static void GBuffer_Targets(int count) {
  static const GLenum targets[GBUFFER_ALL_TARGETS] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                                       GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
  R_BindFBO(tr.geometricRenderFBO);
  glDrawBuffers(count, targets);
}

// The G-buffer behind a colour stage: its fill writes the material (black
// diffuse) but leaves the lit image as the colour stage drew it, as the
// forward path shows it; the fill's first output goes nowhere.
static void GBuffer_MaterialTargets(void) {
  static const GLenum targets[GBUFFER_ALL_TARGETS] = {GL_NONE, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                                       GL_COLOR_ATTACHMENT3};
  R_BindFBO(tr.geometricRenderFBO);
  glDrawBuffers(GBUFFER_ALL_TARGETS, targets);
}

// ---- iterators

void Tess_StageIteratorGeneric(void) {
  Tess_Prologue("Tess_StageIteratorGeneric", ALL_ATTRIBS);

  for (int stage = 0; stage < MAX_SHADER_STAGES; stage++) {
    shaderStage_t *pStage = tess.surfaceStages[stage];
    if (!pStage) break;
    if (StageSkipped(pStage)) continue;

    Tess_ComputeColor(pStage);
    Tess_ComputeTexMatrices(pStage);

    const bool stenciled = pStage->frontStencil.flags || pStage->backStencil.flags;
    if (stenciled) {
      RB_SetStencil(GL_FRONT, &pStage->frontStencil);
      RB_SetStencil(GL_BACK, &pStage->backStencil);
    }

    switch (pStage->type) {
      case ST_COLORMAP:
        Render_generic(stage);
        break;
      case ST_DIFFUSEMAP:
      case ST_COLLAPSE_lighting_DB:
      case ST_COLLAPSE_lighting_DBS:
        Tess_DrawLitStage(stage, false);
        break;
      case ST_REFLECTIONMAP:
      case ST_COLLAPSE_reflection_CB:
        if (r_reflectionMapping->integer) Render_reflection_CB(stage);
        break;
      case ST_SKYBOXMAP:
        Render_skybox(stage);
        break;
      case ST_SCREENMAP:
        Render_screen(stage);
        break;
      case ST_PORTALMAP:
        Render_portal(stage);
        break;
      case ST_HEATHAZEMAP:
        Render_heatHaze(stage);
        break;
      case ST_LIGHTMAP:
        Render_lightMapping(stage, true, false);
        break;
      default:
        break;
    }

    if (stenciled) RB_SetStencil(0, nullptr);
    if (r_showLightMaps->integer && pStage->type == ST_LIGHTMAP) break;
  }

  Tess_FogPass();
  Tess_OffsetOff(false);
}

void Tess_StageIteratorGBuffer(void) {
  Tess_Prologue("Tess_StageIteratorGBuffer", ALL_ATTRIBS);

  bool litDrawn = false;
  for (int stage = 0; stage < MAX_SHADER_STAGES; stage++) {
    shaderStage_t *pStage = tess.surfaceStages[stage];
    if (!pStage) break;
    if (StageSkipped(pStage)) continue;

    Tess_ComputeColor(pStage);
    Tess_ComputeTexMatrices(pStage);

    switch (pStage->type) {
      case ST_COLORMAP:
        GBuffer_Targets(GBUFFER_ONE_TARGET);
        Render_generic(stage);
        // an opaque unblended colour stage also fills the G-buffer, unless a
        // lit stage of this batch has done so already
        if (tess.surfaceShader->sort <= SS_OPAQUE && !(pStage->stateBits & STAGE_BLEND_BITS) && !litDrawn) {
          GBuffer_MaterialTargets();
          Render_geometricFill(stage, true);
        }
        break;
      case ST_DIFFUSEMAP:
      case ST_COLLAPSE_lighting_DB:
      case ST_COLLAPSE_lighting_DBS:
        GBuffer_Targets(GBUFFER_ALL_TARGETS);
        Tess_DrawLitStage(stage, true);
        litDrawn = true;
        break;
      case ST_REFLECTIONMAP:
      case ST_COLLAPSE_reflection_CB:
        GBuffer_Targets(GBUFFER_ONE_TARGET);
        Render_reflection_CB(stage);
        break;
      case ST_DISPERSIONMAP:
      case ST_LIQUIDMAP:
        GBuffer_Targets(GBUFFER_ONE_TARGET);
        break;
      case ST_SKYBOXMAP:
        GBuffer_Targets(GBUFFER_ALL_TARGETS);
        Render_skybox(stage);
        break;
      case ST_SCREENMAP:
        GBuffer_Targets(GBUFFER_ONE_TARGET);
        Render_screen(stage);
        break;
      case ST_PORTALMAP:
        GBuffer_Targets(GBUFFER_ONE_TARGET);
        Render_portal(stage);
        break;
      case ST_HEATHAZEMAP:
        GBuffer_Targets(GBUFFER_ONE_TARGET);
        Render_heatHaze(stage);
        break;
      default:
        break;
    }
  }

  Tess_FogPass();
  Tess_OffsetOff(false);
}

void Tess_StageIteratorShadowFill(void) {
  Tess_Prologue("Tess_StageIteratorShadowFill", SHADOWFILL_ATTRIBS);

  for (int stage = 0; stage < MAX_SHADER_STAGES; stage++) {
    shaderStage_t *pStage = tess.surfaceStages[stage];
    if (!pStage) break;
    if (StageSkipped(pStage)) continue;

    Tess_ComputeTexMatrices(pStage);

    const bool casts = StageIsLit(pStage->type) || pStage->type == ST_LIGHTMAP ||
                       (pStage->type == ST_COLORMAP && tess.surfaceShader->sort <= SS_OPAQUE);
    if (casts) Render_shadowFill(stage);
  }

  Tess_OffsetOff(true);
}

// No pass installs it: the batch start compares iterators with it when it
// redirects sky materials, so only its identity matters.
void Tess_StageIteratorDepthFill(void) {}

void Tess_StageIteratorLighting(void) {
  trRefLight_t *light = backEnd.currentLight;
  shader_t *lightShader = tess.lightShader;

  if (r_logFile->integer)
    GLimp_LogComment(va("--- Tess_StageIteratorLighting( %s, %s, %i vertices, %i triangles ) ---\n",
                        tess.surfaceShader->name, lightShader->name, (int)tess.numVertexes,
                        (int)(tess.numIndexes / 3)));
  GL_CheckErrors();
  Tess_DeformGeometry();
  Tess_UploadIfStreaming(ALL_ATTRIBS);

  if (light->l.inverseShadows)
    GL_State(GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR);  // the light darkens
  else if (tess.surfaceShader->sort <= SS_OPAQUE)
    GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL);  // onto the ambient pass's depth
  else
    GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);

  Tess_CullAndOffset();

  shaderStage_t *attenuationZStage = lightShader->stages[0];

  for (int stage = 0; stage < MAX_SHADER_STAGES; stage++) {
    shaderStage_t *pStage = tess.surfaceStages[stage];
    if (!pStage) break;
    if (StageSkipped(pStage)) continue;

    Tess_ComputeTexMatrices(pStage);

    for (int j = 1; j < MAX_SHADER_STAGES; j++) {
      shaderStage_t *attenuationXYStage = lightShader->stages[j];
      if (!attenuationXYStage) break;
      if (attenuationXYStage->type != ST_ATTENUATIONMAP_XY) continue;
      if (StageSkipped(attenuationXYStage)) continue;

      Tess_ComputeColor(attenuationXYStage);
      R_ComputeFinalAttenuation(attenuationXYStage, light);

      if (!StageIsLit(pStage->type)) continue;
      switch (light->l.rlType) {
        case RL_OMNI:
          Render_forwardLighting_DBS_omni(pStage, attenuationXYStage, attenuationZStage, light);
          break;
        case RL_PROJ:
          if (!light->l.inverseShadows)
            Render_forwardLighting_DBS_proj(pStage, attenuationXYStage, attenuationZStage, light);
          break;
        case RL_DIRECTIONAL:
          Render_forwardLighting_DBS_directional(pStage, attenuationXYStage, attenuationZStage, light);
          break;
        default:
          break;
      }
    }
  }

  Tess_OffsetOff(false);
}

void Tess_StageIteratorDebug(void) {
  if (r_logFile->integer)
    GLimp_LogComment(va("--- Tess_StageIteratorDebug( %i vertices, %i triangles ) ---\n", (int)tess.numVertexes,
                        (int)(tess.numIndexes / 3)));
  GL_CheckErrors();
  Tess_UploadIfStreaming(ALL_ATTRIBS);
  Tess_DrawElements();
}

// ---- stage colour

void Tess_ComputeColor(shaderStage_t *pStage) {
  GLimp_LogComment("--- Tess_ComputeColor ---\n");

  const trRefLight_t *light = backEnd.currentLight;
  const trRefEntity_t *entity = backEnd.currentEntity;
  float *color = tess.svars.color;

  switch (pStage->rgbGen) {
    case CGEN_IDENTITY:
      SetColor(color, 1.0f, 1.0f, 1.0f, 1.0f);
      break;
    case CGEN_ENTITY:
      if (light) {
        SetColor(color, Clamp01(light->l.color[0]), Clamp01(light->l.color[1]), Clamp01(light->l.color[2]), 1.0f);
      } else if (entity) {
        for (int i = 0; i < 4; i++) color[i] = AtMostOne(entity->e.shaderRGBA[i] / 255.0f);
      } else {
        SetColor(color, 1.0f, 1.0f, 1.0f, 1.0f);
      }
      break;
    case CGEN_ONE_MINUS_ENTITY:
      if (light) {
        SetColor(color, 1.0f - Clamp01(light->l.color[0]), 1.0f - Clamp01(light->l.color[1]),
                   1.0f - Clamp01(light->l.color[2]), 0.0f);
      } else if (entity) {
        for (int i = 0; i < 4; i++) color[i] = 1.0f - AtMostOne(entity->e.shaderRGBA[i] / 255.0f);
      } else {
        SetColor(color, 0.0f, 0.0f, 0.0f, 0.0f);
      }
      break;
    case CGEN_VERTEX:
    case CGEN_ONE_MINUS_VERTEX:
      // the programs take the vertex colour themselves
      SetColor(color, 0.0f, 0.0f, 0.0f, 0.0f);
      break;
    case CGEN_WAVEFORM: {
      const waveForm_t *wf = &pStage->rgbWave;
      float v;
      if (wf->func == GF_NOISE)
        v = wf->base +
            R_NoiseGet4f(0, 0, 0, (wf->phase + backEnd.refdef.floatTime) * wf->frequency) * wf->amplitude;
      else
        v = RB_EvalWaveForm(wf) * tr.identityLight;
      v = Clamp01(v);
      SetColor(color, v, v, v, 1.0f);
      break;
    }
    case CGEN_CONST:
      for (int i = 0; i < 4; i++) color[i] = pStage->constantColor[i] / 255.0f;
      break;
    case CGEN_CUSTOM_RGB: {
      const float v = Clamp01(RB_EvalExpression(&pStage->rgbExp, 1.0f));
      color[0] = color[1] = color[2] = v;
      break;
    }
    case CGEN_CUSTOM_RGBs: {
      vec3_t base = {1.0f, 1.0f, 1.0f};
      if (light)
        VectorCopy(light->l.color, base);
      else if (entity)
        for (int i = 0; i < 3; i++) base[i] = entity->e.shaderRGBA[i] / 255.0f;
      color[0] = Clamp01(RB_EvalExpression(&pStage->redExp, base[0]));
      color[1] = Clamp01(RB_EvalExpression(&pStage->greenExp, base[1]));
      color[2] = Clamp01(RB_EvalExpression(&pStage->blueExp, base[2]));
      break;
    }
    default:
      SetColor(color, tr.identityLight, tr.identityLight, tr.identityLight, tr.identityLight);
      break;
  }

  switch (pStage->alphaGen) {
    case AGEN_ENTITY:
      if (light)
        color[3] = 1.0f;
      else if (entity)
        color[3] = AtMostOne(entity->e.shaderRGBA[3] / 255.0f);
      else
        color[3] = 1.0f;
      break;
    case AGEN_ONE_MINUS_ENTITY:
      if (light)
        color[3] = 0.0f;
      else if (entity)
        color[3] = 1.0f - AtMostOne(entity->e.shaderRGBA[3] / 255.0f);
      else
        color[3] = 0.0f;
      break;
    case AGEN_VERTEX:
    case AGEN_ONE_MINUS_VERTEX:
      color[3] = 0.0f;
      break;
    case AGEN_WAVEFORM:
      color[3] = RB_EvalWaveFormClamped(&pStage->alphaWave);
      break;
    case AGEN_CONST:
      if (pStage->rgbGen != CGEN_CONST) color[3] = pStage->constantColor[3] / 255.0f;
      break;
    case AGEN_CUSTOM:
      color[3] = Clamp01(RB_EvalExpression(&pStage->alphaExp, 1.0f));
      break;
    case AGEN_IDENTITY:
    default:
      if (pStage->rgbGen == CGEN_IDENTITY) break;
      if (pStage->rgbGen == CGEN_VERTEX && tr.identityLight == 1.0f) break;
      color[3] = 1.0f;
      break;
  }
}

// ---- animated images, stencil faces, light attenuation

void BindAnimatedImage(textureBundle_t *bundle) {
  if (bundle->isVideoMap) {
    // uploading the new frame binds it
    ri.CIN_RunCinematic(bundle->videoMapHandle);
    ri.CIN_UploadCinematic(bundle->videoMapHandle);
    return;
  }
  if (bundle->numImages <= 1) {
    GL_Bind(bundle->image[0]);
    return;
  }

  // frames in 1/1024ths; a time or speed far out of range shows frame 0
  // rather than overflowing the conversion
  const float scaled = backEnd.refdef.floatTime * bundle->imageAnimationSpeed * 1024.0f;
  int64_t index = 0;
  if (scaled > 0.0f && scaled < 9.0e18f) index = (int64_t)scaled >> 10;
  GL_Bind(bundle->image[index % bundle->numImages]);
}

void RB_SetStencil(GLenum side, stencil_t *stencil) {
  static const GLenum functions[STF_MASK + 1] = {GL_ALWAYS,  GL_NEVER,  GL_LESS,  GL_LEQUAL,
                                                 GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL};
  // the two unassigned operation codes keep the stencil value
  static const GLenum operations[STO_MASK + 1] = {GL_KEEP, GL_ZERO,      GL_REPLACE,   GL_INVERT,
                                                  GL_INCR_WRAP, GL_DECR_WRAP, GL_KEEP, GL_KEEP};

  if (!side) {
    glDisable(GL_STENCIL_TEST);
    return;
  }
  if (!stencil->flags) return;

  const unsigned flags = stencil->flags;
  glEnable(GL_STENCIL_TEST);
  glStencilFuncSeparate(side, functions[flags & STF_MASK], stencil->ref, stencil->mask);
  glStencilOpSeparate(side, operations[(flags >> STS_SFAIL) & STO_MASK], operations[(flags >> STS_ZFAIL) & STO_MASK],
                      operations[(flags >> STS_ZPASS) & STO_MASK]);
  glStencilMaskSeparate(side, stencil->writeMask);
}

void R_ComputeFinalAttenuation(shaderStage_t *pStage, trRefLight_t *light) {
  GLimp_LogComment("--- R_ComputeFinalAttenuation ---\n");
  matrix_t matrix;
  RB_CalcTexMatrix(&pStage->bundle[0], matrix);
  MatrixMultiply(matrix, light->attenuationMatrix, light->attenuationMatrix2);
}
