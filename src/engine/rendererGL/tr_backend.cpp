// tr_backend.cpp: the renderer back end's command executor and view
// sequencer. Owns `backEnd`; runs the front end's command list, draws each
// view with the forward or the deferred pass order, batches a view's
// sorted draw surfaces into material batches, and ends the frame (buffer
// swap, overdraw read-back, image overview). Every mirrored GL state change
// goes through the GL_* setters and the frame-buffer binds; this file never
// touches the mirror in glState except to force the next cull change.
// Main thread only: the render thread exists but is never started.
#include "tr_local.h"
#include "gl_shader.h"

// ---- constants
#define RB_HYPERSPACE_GREY_MASK 255  // the grey follows the low byte of the scene time
#define RB_DEPTHHACK_FAR 0.3         // depth range of weapon-style entities
#define RB_SPEEDS_TIMING 10          // the r_speeds value that times each pass
#define RB_IMAGE_COLUMNS 20
#define RB_IMAGE_ROWS 15
#define RB_IMAGE_SCALE_BASE 512.0f  // r_showImages 2: size relative to this
#define RB_DOWNSCALE_SIDE 64
#define RB_SHADOW_MAPS_FROM 2  // r_shadows from here on renders shadow maps

// ---- state
backEndState_t backEnd;

static const GLbitfield kClearFull = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
static const GLbitfield kClearDepth = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

// ---- rules

// HDR drawing needs float targets it can blit from; without the float
// target itself the view goes straight to the window.
static bool RB_HDRRendering(void) {
  return R_HDRRenderingInEffect() && tr.deferredRenderFBO;
}

// Bounded: a world may name a global fog it does not hold.
static const fog_t *RB_GlobalFog(void) {
  const world_t *w = tr.world;
  if (!w || !w->fogs || w->globalFog < 0 || w->globalFog >= w->numFogs) return nullptr;
  return &w->fogs[w->globalFog];
}

static const glfog_t *RB_RegisteredFog(int slot) {
  if (slot < 0 || slot >= NUM_FOGS || !tr.glfogsettings[slot].registered) return nullptr;
  return &tr.glfogsettings[slot];
}

static void RB_ClearColorOf(const vec4_t c) { GL_ClearColor(c[0], c[1], c[2], c[3]); }

// Pass timing: only r_speeds 10 pays for the finishes.
int RB_TimerStart(void) {
  if (r_speeds->integer != RB_SPEEDS_TIMING) return 0;
  glFinish();
  return ri.Milliseconds();
}
void RB_TimerStop(int start, int *counter) {
  if (r_speeds->integer != RB_SPEEDS_TIMING) return;
  glFinish();
  *counter = ri.Milliseconds() - start;
}

// ---- surfaces

// The entity occlusion test reads the samples of this frame's entity
// queries; only the forward order runs them, so the deferred order never
// tests.
static bool RB_EntityOcclusionTest(void) {
  return glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA &&
         r_dynamicEntityOcclusionCulling->integer && !R_DeferredShadingInEffect();
}

void RB_RenderDrawSurfaces(bool opaque, bool depthFill, renderDrawSurfaces_e drawSurfFilter) {
  GLimp_LogComment("--- RB_RenderDrawSurfaces ---\n");
  backEnd.currentLight = nullptr;
  const viewParms_t *vp = &backEnd.viewParms;
  if (vp->numDrawSurfs <= 0 || !vp->drawSurfs) {
    GL_LoadModelViewMatrix(vp->world.modelViewMatrix);
    return;
  }
  const bool occlusionTest = RB_EntityOcclusionTest();
  void (*iterator)(void) = depthFill ? Tess_StageIteratorGBuffer : Tess_StageIteratorGeneric;
  shader_t *batchShader = nullptr;
  trRefEntity_t *batchEntity = nullptr;
  int batchFog = 0, batchLightmap = 0;
  bool depthHack = false;

  for (int i = 0; i < vp->numDrawSurfs; i++) {
    const drawSurf_t *ds = &vp->drawSurfs[i];
    trRefEntity_t *entity = ds->entity;
    if (!entity || !ds->surface) continue;
    const bool world = entity == &tr.worldEntity;
    if (drawSurfFilter == DRAWSURFACES_WORLD_ONLY && !world) continue;
    if (drawSurfFilter == DRAWSURFACES_ENTITIES_ONLY && world) continue;
    if (occlusionTest && !entity->occlusionQuerySamples) continue;
    shader_t *shader = R_GetShaderBySortedIndex(ds->shaderNum);
    if (!shader) continue;
    // sorted: every surface after the first translucent one is translucent
    if (opaque && shader->sort > (float)SS_OPAQUE) break;
    if (!opaque && shader->sort <= (float)SS_OPAQUE) continue;

    const bool sameMaterial = shader == batchShader && ds->fogNum == batchFog && ds->lightmapNum == batchLightmap;
    if (!sameMaterial || (entity != batchEntity && !shader->entityMergable)) {
      if (batchShader) Tess_End();
      // tangent frames are needed by the G-buffer as much as by lighting
      Tess_Begin(iterator, nullptr, shader, nullptr, brfalse, brfalse, ds->lightmapNum, ds->fogNum);
      batchShader = shader;
      batchFog = ds->fogNum;
      batchLightmap = ds->lightmapNum;
    }

    if (entity != batchEntity) {
      batchEntity = entity;
      backEnd.currentEntity = entity;
      bool hack = false;
      if (world) {
        backEnd.orientation = vp->world;
      } else {
        R_RotateEntityForViewParms(entity, vp, &backEnd.orientation);
        hack = (entity->e.renderfx & RF_DEPTHHACK) != 0;
      }
      GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
      if (hack != depthHack) {
        glDepthRange(0, hack ? RB_DEPTHHACK_FAR : 1);
        depthHack = hack;
      }
    }

    const int type = (int)*ds->surface;
    if (type >= 0 && type < SF_NUM_SURFACE_TYPES && rb_surfaceTable[type]) rb_surfaceTable[type](ds->surface);
  }

  if (batchShader) Tess_End();
  GL_LoadModelViewMatrix(vp->world.modelViewMatrix);
  if (depthHack) glDepthRange(0, 1);
  GL_CheckErrors();
}

// ---- views

static void RB_Hyperspace(void) {
  const float grey = (float)(backEnd.refdef.time & RB_HYPERSPACE_GREY_MASK) / 255.0f;
  GL_ClearColor(grey, grey, grey, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  backEnd.isHyperspace = brtrue;
}

static void RB_SetupView(void) {
  const viewParms_t *vp = &backEnd.viewParms;
  backEnd.projection2D = brfalse;
  GL_LoadProjectionMatrix(vp->projectionMatrix);
  GL_Viewport(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  // depth writes on, so that the clear reaches the depth buffer
  GL_State(GLS_DEPTHMASK_TRUE);
}

static void RB_BeginPasses(void) {
  backEnd.isHyperspace = brfalse;
  backEnd.skyRenderedThisView = brfalse;
  glState.faceCulling = -1;  // forces the next GL_Cull
  GL_CheckErrors();
}

static void RB_BindGeometric(void) {
  if (tr.geometricRenderFBO) R_BindFBO(tr.geometricRenderFBO);
}

// A portal view's picture, copied from the window into the image the outer
// view's portal stage samples; counted in c_portals.
static void RB_FinishPortalView(void) {
  if (!backEnd.viewParms.isPortal) return;
  if (tr.portalRenderImage) {
    GL_SelectTexture(0);
    GL_Bind(tr.portalRenderImage);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, tr.portalRenderImage->uploadWidth,
                        tr.portalRenderImage->uploadHeight);
  }
  backEnd.pc.c_portals++;
}

// Returns false for hyperspace (nothing more to draw).
static bool RB_DrawDeferredView(void) {
  const int rdflags = backEnd.refdef.rdflags;
  const GLbitfield bits = (rdflags & RDF_NOWORLDMODEL) ? kClearDepth : kClearFull;
  R_BindNullFBO();
  if (bits & GL_COLOR_BUFFER_BIT) GL_ClearColor(0, 0, 0, 1);
  glClear(bits);
  RB_BindGeometric();
  glClear(bits);
  if (rdflags & RDF_HYPERSPACE) {
    // nothing will copy the G-buffer out: the grey goes to the window
    R_BindNullFBO();
    RB_Hyperspace();
    return false;
  }
  RB_BeginPasses();

  RB_BindGeometric();
  int t = RB_TimerStart();
  RB_RenderDrawSurfaces(true, true, DRAWSURFACES_ALL);
  RB_TimerStop(t, &backEnd.pc.c_deferredGBufferTime);

  RB_BindGeometric();
  RB_RenderLightOcclusionQueries();

  if (!r_showDeferredRender->integer) {
    t = RB_TimerStart();
    if (r_shadows->integer < RB_SHADOW_MAPS_FROM) RB_RenderInteractionsDeferred();
    else RB_RenderInteractionsDeferredShadowMapped();
    RB_TimerStop(t, &backEnd.pc.c_deferredLightingTime);
  }

  RB_BindGeometric();
  const GLenum litImage = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &litImage);
  RB_RenderGlobalFog();

  RB_BindGeometric();
  t = RB_TimerStart();
  RB_RenderDrawSurfaces(false, false, DRAWSURFACES_ALL);
  RB_TimerStop(t, &backEnd.pc.c_forwardTranslucentTime);

  RB_BindGeometric();
  RB_RenderDebugUtils();

  if (r_hdrRendering->integer) RB_CalculateAdaptation();

  GL_CheckErrors();
  RB_RenderDeferredShadingResultToFrameBuffer();
  // the lit picture is in the window now: a portal view leaves it to the
  // outer view's portal stage like the forward path does, which would
  // otherwise sample an image nothing ever wrote
  RB_FinishPortalView();
  return true;
}

// The clear of a forward view: colour and bits by the first rule that
// applies to its world, sky-box portal and fogs.
static GLbitfield RB_ForwardClear(bool hdr) {
  static const vec4_t kGrey = {0.5f, 0.5f, 0.5f, 1}, kFastSky = {0.05f, 0.05f, 0.05f, 1};
  const int rdflags = backEnd.refdef.rdflags;
  const bool noWorld = (rdflags & RDF_NOWORLDMODEL) != 0;
  const world_t *w = tr.world;
  const fog_t *globalFog = RB_GlobalFog();
  const glfog_t *current = RB_RegisteredFog(FOG_CURRENT);
  const glfog_t *portalFog = RB_RegisteredFog(FOG_PORTALVIEW);
  const glfog_t *numberedFog = tr.glfogNum > 0 ? current : nullptr;

  if (globalFog) {
    if (noWorld) return kClearDepth;
    GL_ClearColor(globalFog->color[0], globalFog->color[1], globalFog->color[2], 1);
    return kClearFull;
  }
  if (w && w->hasSkyboxPortal && (rdflags & RDF_SKYBOXPORTAL)) {
    if (r_fastsky->integer || noWorld) {
      RB_ClearColorOf(portalFog ? portalFog->color : numberedFog ? numberedFog->color : kGrey);
      return kClearFull;
    }
    if (!portalFog) return kClearDepth;
    RB_ClearColorOf(portalFog->color);
    return portalFog->clearscreen ? kClearFull : kClearDepth;
  }
  if (w && w->hasSkyboxPortal) {
    if (numberedFog) {
      RB_ClearColorOf(numberedFog->color);
      const bool full = (rdflags & RDF_SKYBOXDRAW) ? numberedFog->mode == GL_LINEAR : !r_portalSky->integer;
      return full ? kClearFull : kClearDepth;
    }
    if (r_portalSky->integer) return kClearDepth;
    RB_ClearColorOf(kGrey);
    return kClearFull;
  }
  // a scene without a world is drawn over what the window already shows
  if (hdr) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, glConfig.vidWidth, glConfig.vidHeight, 0, 0, glConfig.vidWidth, glConfig.vidHeight,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, tr.deferredRenderFBO->frameBuffer);
  }
  if (noWorld) return kClearDepth;
  if (r_fastsky->integer) {
    RB_ClearColorOf(current ? current->color : kFastSky);
    return kClearFull;
  }
  if (!current) return kClearDepth;
  RB_ClearColorOf(current->color);
  return current->clearscreen ? kClearFull : kClearDepth;
}

static void RB_Blit(const FBO_t *from, const FBO_t *to, int w, int h) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from->frameBuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to->frameBuffer);
  glBlitFramebuffer(0, 0, glConfig.vidWidth, glConfig.vidHeight, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

static bool RB_DrawForwardView(void) {
  const bool hdr = RB_HDRRendering();
  if (glConfig2.framebufferObjectAvailable) {
    if (hdr) R_BindFBO(tr.deferredRenderFBO);
    else R_BindNullFBO();
  }
  RB_SetupView();
  glClear(RB_ForwardClear(hdr));
  if (backEnd.refdef.rdflags & RDF_HYPERSPACE) {
    RB_Hyperspace();
    return false;
  }
  RB_BeginPasses();

  int t = RB_TimerStart();
  if (r_dynamicEntityOcclusionCulling->integer) {
    RB_RenderDrawSurfaces(true, false, DRAWSURFACES_WORLD_ONLY);
    RB_RenderEntityOcclusionQueries();
    RB_RenderDrawSurfaces(true, false, DRAWSURFACES_ENTITIES_ONLY);
  } else {
    RB_RenderDrawSurfaces(true, false, DRAWSURFACES_ALL);
  }
  RB_TimerStop(t, &backEnd.pc.c_forwardAmbientTime);

  RB_RenderLightOcclusionQueries();
  if (r_shadows->integer < RB_SHADOW_MAPS_FROM) RB_RenderInteractions();
  else RB_RenderInteractionsShadowMapped();

  // the light passes may have bound their own targets
  if (hdr) R_BindFBO(tr.deferredRenderFBO);
  RB_RenderGlobalFog();
  RB_RenderDrawSurfaces(false, false, DRAWSURFACES_ALL);

  if (hdr && tr.downScaleFBO_quarter && tr.downScaleFBO_64x64) {
    RB_Blit(tr.deferredRenderFBO, tr.downScaleFBO_quarter, (int)(glConfig.vidWidth * 0.25f),
            (int)(glConfig.vidHeight * 0.25f));
    RB_Blit(tr.deferredRenderFBO, tr.downScaleFBO_64x64, RB_DOWNSCALE_SIDE, RB_DOWNSCALE_SIDE);
    // back to what the mirror names
    glBindFramebuffer(GL_FRAMEBUFFER, tr.deferredRenderFBO->frameBuffer);
    RB_CalculateAdaptation();
  }

  GL_CheckErrors();
  RB_RenderBloom();
  RB_RenderDeferredHDRResultToFrameBuffer();
  RB_RenderDebugUtils();

  RB_FinishPortalView();
  return true;
}

// The pixel target belongs to the front end's scene (the cube-map
// builder's face buffer); the alpha is forced opaque.
static void RB_ReadPixelTarget(void) {
  byte *target = tr.refdef.pixelTarget;
  const int w = tr.refdef.pixelTargetWidth, h = tr.refdef.pixelTargetHeight;
  if (!target || w <= 0 || h <= 0) return;
  glReadPixels(glConfig.vidWidth / 2, glConfig.vidHeight / 2, w, h, GL_RGBA, GL_UNSIGNED_BYTE, target);
  for (int i = 0; i < w * h; i++) target[i * 4 + 3] = 255;
}

const void *RB_DrawView(const void *data) {
  const drawViewCommand_t *cmd = (const drawViewCommand_t *)data;
  GLimp_LogComment("--- RB_DrawView ---\n");
  if (tess.numIndexes) Tess_End();

  backEnd.refdef = cmd->refdef;
  backEnd.viewParms = cmd->viewParms;
  if (r_logFile->integer)
    GLimp_LogComment(va("--- RB_RenderView( %i surfaces, %i interactions ) ---\n", backEnd.viewParms.numDrawSurfs,
                        backEnd.viewParms.numInteractions));
  GL_CheckErrors();
  backEnd.pc.c_surfaces += backEnd.viewParms.numDrawSurfs;

  const bool deferred = R_DeferredShadingInEffect();
  if (!glState.finishCalled) {
    if (r_finish->integer == 1) glFinish();
    glState.finishCalled = brtrue;
  }

  if (deferred) {
    RB_SetupView();
    if (!RB_DrawDeferredView()) return cmd + 1;
  } else {
    if (!RB_DrawForwardView()) return cmd + 1;
  }

  RB_CameraPostFX();
  RB_ReadPixelTarget();
  GL_CheckErrors();
  backEnd.pc.c_views++;
  return cmd + 1;
}

// ---- frame end and small records

void RB_ShowImages(void) {
  GLimp_LogComment("--- RB_ShowImages ---\n");
  if (!backEnd.projection2D) RB_SetGL2D();
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  const int start = ri.Milliseconds();

  GLShader_generic *generic = gl_genericShader;
  if (generic) {
    GLSL_BindPlainGeneric(generic);
  }
  GL_Cull(CT_TWO_SIDED);
  if (generic) {
    // vertex colour and vertex alpha: no constant part, full modulation
    generic->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
    generic->SetUniform_ColorTextureMatrix(matrixIdentity);
    // the instant quads draw with the program as it is left here: without
    // the window's projection and a zero constant colour the permutation
    // keeps whatever its last user uploaded (nothing at all in a frame
    // without 2D), and the overview stays black
    static const vec4_t kNoColor = {0, 0, 0, 0};
    generic->SetUniform_Color(kNoColor);
    generic->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
  }
  GL_SelectTexture(0);

  const int cellW = glConfig.vidWidth / RB_IMAGE_COLUMNS, cellH = glConfig.vidHeight / RB_IMAGE_ROWS;
  for (int i = 0; i < tr.images.currentElements; i++) {
    image_t *image = (image_t *)Com_GrowListElement(&tr.images, i);
    if (!image) continue;
    float w = (float)cellW, h = (float)cellH;
    const float x = (float)(i % RB_IMAGE_COLUMNS * cellW), y = (float)(i / RB_IMAGE_COLUMNS * cellH);
    if (r_showImages->integer == 2) {
      w *= image->uploadWidth / RB_IMAGE_SCALE_BASE;
      h *= image->uploadHeight / RB_IMAGE_SCALE_BASE;
    }
    vec4_t quad[4] = {{x, y, 0, 1}, {x + w, y, 0, 1}, {x + w, y + h, 0, 1}, {x, y + h, 0, 1}};
    GL_Bind(image);
    Tess_InstantQuad(quad);
  }
  glFinish();
  ri.Printf(PRINT_DEVELOPER, "%i msec to draw all images\n", ri.Milliseconds() - start);
}

const void *RB_SwapBuffers(const void *data) {
  const swapBuffersCommand_t *cmd = (const swapBuffersCommand_t *)data;
  if (tess.numIndexes) Tess_End();
  if (r_showImages->integer) RB_ShowImages();

  if (r_measureOverdraw->integer && glConfig.vidWidth > 0 && glConfig.vidHeight > 0) {
    const int pixels = glConfig.vidWidth * glConfig.vidHeight;
    byte *stencil = (byte *)ri.Hunk_AllocateTempMemory(pixels);
    glReadPixels(0, 0, glConfig.vidWidth, glConfig.vidHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    long sum = 0;
    for (int i = 0; i < pixels; i++) sum += stencil[i];
    backEnd.pc.c_overDraw += (float)sum;
    ri.Hunk_FreeTempMemory(stencil);
  }

  if (!glState.finishCalled) glFinish();
  GLimp_LogComment("***************** RB_SwapBuffers *****************\n\n\n");
  GLimp_EndFrame();
  backEnd.projection2D = brfalse;
  return cmd + 1;
}

const void *RB_DrawBuffer(const void *data) {
  const drawBufferCommand_t *cmd = (const drawBufferCommand_t *)data;
  GLimp_LogComment("--- RB_DrawBuffer ---\n");
  GL_DrawBuffer((GLenum)cmd->buffer);
  if (r_clear->integer) {
    GL_ClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  return cmd + 1;
}

const void *RB_Finish(const void *data) {
  const renderFinishCommand_t *cmd = (const renderFinishCommand_t *)data;
  glFinish();
  return cmd + 1;
}

// The copy is sampled as a plain picture: edges clamped, linear filters.
const void *RB_RenderToTexture(const void *data) {
  const renderToTextureCommand_t *cmd = (const renderToTextureCommand_t *)data;
  if (cmd->image) {
    GL_Bind(cmd->image);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, cmd->x, cmd->y, cmd->w, cmd->h, 0);
  }
  return cmd + 1;
}

// ---- the command list

int RB_ExecuteRenderCommands(const void *data) {
  GLimp_LogComment("--- RB_ExecuteRenderCommands ---\n");
  const int start = ri.Milliseconds();
  backEnd.smpFrame = (r_smp->integer && backEndData[0] && data != backEndData[0]->commands.cmds) ? 1 : 0;

  const void *p = data;
  for (bool running = p != nullptr; running;) {
    switch (*(const int *)p) {
      case RC_SET_COLOR: p = RB_SetColor(p); break;
      case RC_STRETCH_PIC: p = RB_StretchPic(p); break;
      case RC_2DPOLYS: p = RB_Draw2dPolys(p); break;
      case RC_ROTATED_PIC: p = RB_RotatedPic(p); break;
      case RC_STRETCH_PIC_GRADIENT: p = RB_StretchPicGradient(p); break;
      case RC_DRAW_VIEW: p = RB_DrawView(p); break;
      case RC_DRAW_BUFFER: p = RB_DrawBuffer(p); break;
      case RC_SWAP_BUFFERS: p = RB_SwapBuffers(p); break;
      case RC_SCREENSHOT: p = RB_TakeScreenshotCmd(p); break;
      case RC_VIDEOFRAME: p = RB_TakeVideoFrameCmd(p); break;
      case RC_RENDERTOTEXTURE: p = RB_RenderToTexture(p); break;
      case RC_FINISH: p = RB_Finish(p); break;
      default: running = false; break;  // the end of the list, or an id nothing handles
    }
  }
  backEnd.pc.msec = ri.Milliseconds() - start;
  return backEnd.pc.msec;
}

// Entry of a render thread, which this system never starts.
void RB_RenderThread(void) {
  for (;;) {
    const void *data = GLimp_RendererSleep();
    if (!data) return;
    renderThreadActive = brtrue;
    RB_ExecuteRenderCommands(data);
    renderThreadActive = brfalse;
  }
}
