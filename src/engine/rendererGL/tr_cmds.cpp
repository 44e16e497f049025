// tr_cmds.cpp: the renderer's front end of a frame: the per-frame render
// command list, frame start and end, the 2D drawing commands and the
// r_speeds report.
// Owns nothing beyond the command lists inside backEndData. Every request
// that would leave fewer than RENDER_COMMANDS_SPARE bytes is dropped
// silently; only the swap-buffers record may use them, so that a full list
// still ends its frame. Main thread; the back end runs synchronously.
#include "tr_local.h"

// ---- the command list

static renderCommandList_t *R_CurrentCommandList(void) { return &backEndData[tr.smpFrame]->commands; }

// Room for one record, or null when the list is full. spare is what must
// stay unused behind it.
static void *R_ReserveCommand(int bytes, int spare) {
  // Tested before R_CurrentCommandList, which dereferences this same pointer. With no back end
  // data a request is refused just as if the list were full, so callers need only their one null
  // check.
  if (!backEndData[tr.smpFrame]) return nullptr;
  renderCommandList_t *cmdList = R_CurrentCommandList();
  // The spare bytes are tested but not claimed. An ordinary request must leave
  // RENDER_COMMANDS_SPARE free, while the swap record in RE_EndFrame leaves just one int, the room
  // R_IssueRenderCommands needs for its end marker.
  if (cmdList->used + bytes + spare > MAX_RENDER_COMMANDS) {
    // Tells a full list, which is normal and drops the record, from a record so large that even an
    // empty list could not take it, which is a programming error and fatal.
    if (bytes > MAX_RENDER_COMMANDS - RENDER_COMMANDS_SPARE)
      ri.Error(ERR_FATAL, "R_GetCommandBuffer: bad size %i", bytes);
    return nullptr;
  }
  // The bytes are handed out as they are, with whatever an earlier frame left in them. A caller
  // that gets a pointer must fill in commandId and the fields its command uses, because the space
  // already counts as part of the list.
  void *cmd = cmdList->cmds + cmdList->used;
  cmdList->used += bytes;
  return cmd;
}

void *R_GetCommandBuffer(int bytes) { return R_ReserveCommand(bytes, RENDER_COMMANDS_SPARE); }

// Gives the distance from one record to the next for code that walks a list. Each size must match
// what the queuing function reserved, or the walk lands in the middle of a record. An id without a
// case, the end marker included, gives 0.
int R_CommandRecordSize(int commandId) {
  switch (commandId) {
    case RC_SET_COLOR: return sizeof(setColorCommand_t);
    // These three ids share one record type because R_QueuePic fills them all; they differ in the
    // id and in which of the angle and gradient fields matter.
    case RC_STRETCH_PIC:
    case RC_ROTATED_PIC:
    case RC_STRETCH_PIC_GRADIENT: return sizeof(stretchPicCommand_t);
    case RC_2DPOLYS: return sizeof(poly2dCommand_t);
    case RC_DRAW_VIEW: return sizeof(drawViewCommand_t);
    case RC_DRAW_BUFFER: return sizeof(drawBufferCommand_t);
    case RC_SWAP_BUFFERS: return sizeof(swapBuffersCommand_t);
    case RC_SCREENSHOT: return sizeof(screenshotCommand_t);
    case RC_VIDEOFRAME: return sizeof(videoFrameCommand_t);
    case RC_RENDERTOTEXTURE: return sizeof(renderToTextureCommand_t);
    case RC_FINISH: return sizeof(renderFinishCommand_t);
    default: return 0;
  }
}

void R_AddDrawViewCmd(void) {
  drawViewCommand_t *cmd = (drawViewCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return;
  cmd->commandId = RC_DRAW_VIEW;
  // The view is copied into the record by value, so the front end can set up the next view in
  // tr.refdef and tr.viewParms before this one is drawn.
  cmd->refdef = tr.refdef;
  cmd->viewParms = tr.viewParms;
}

void R_IssueRenderCommands(brboolean runPerformanceCounters) {
  renderCommandList_t *cmdList = R_CurrentCommandList();
  // the spare bytes guarantee room for the marker
  *(int *)(cmdList->cmds + cmdList->used) = RC_END_OF_LIST;
  // Emptied before the list runs: the records stay in place and execution relies on the end
  // marker, not on this count. With r_skipBackEnd set, the queued commands are thereby discarded.
  cmdList->used = 0;
  // Must come before execution. It clears backEnd.pc, msec included; run afterwards, it would wipe
  // the time that RE_EndFrame reads once this function returns.
  if (runPerformanceCounters) R_PerformanceCounters();
  if (!r_skipBackEnd->integer) RB_ExecuteRenderCommands(cmdList->cmds);
}

// Runs whatever is queued so far and leaves the list empty, so that the caller can change or query
// GL state directly. It passes brfalse so that the counters go on adding up until the frame ends.
void R_SyncRenderThread(void) {
  if (!tr.registered) return;
  R_IssueRenderCommands(brfalse);
}

// set by the render thread while it executes a list (never: it is not started)
brboolean renderThreadActive;

void R_InitCommandBuffers(void) {
  // Cleared first, so a failed spawn, or r_smp being off, leaves the flag false and
  // R_ShutdownCommandBuffers has nothing to do.
  glConfig.smpActive = brfalse;
  if (r_smp->integer) {
    ri.Printf(PRINT_ALL, "Trying SMP acceleration...\n");
    if (GLimp_SpawnRenderThread(RB_RenderThread)) {
      ri.Printf(PRINT_ALL, "...succeeded.\n");
      glConfig.smpActive = brtrue;
    } else {
      ri.Printf(PRINT_ALL, "...failed.\n");
    }
  }
}

void R_ShutdownCommandBuffers(void) {
  if (glConfig.smpActive) {
    GLimp_WakeRenderer(nullptr);
    glConfig.smpActive = brfalse;
  }
}

// Picks the record the next frame is built in and empties its list and scene pools. Call it only
// after the old list has run, since queued records such as the 2D polygons point into those pools.
void R_ToggleSmpFrame(void) {
  // the second record exists only when r_smp was set at start-up
  if (r_smp->integer && backEndData[1])
    tr.smpFrame ^= 1;
  else
    tr.smpFrame = 0;
  backEndData[tr.smpFrame]->commands.used = 0;

  r_firstSceneDrawSurf = 0;
  r_firstSceneInteraction = 0;
  r_numEntities = r_firstSceneEntity = 0;
  r_numLights = r_firstSceneLight = 0;
  r_numPolys = r_firstScenePoly = 0;
  // RE_2DPolyies uses this as its write position in the current record's polyVerts, so from here
  // on new vertices overwrite the old ones.
  r_numPolyVerts = 0;
  r_numPolybuffers = r_firstScenePolybuffer = 0;
  r_numDecalProjectors = r_firstSceneDecalProjector = 0;
  r_numDecals = r_firstSceneDecal = 0;
}

// ---- r_speeds

void R_PerformanceCounters(void) {
  const frontEndCounters_t &f = tr.pc;
  const backEndCounters_t &b = backEnd.pc;
  switch (r_speeds->integer) {
    case 1:
      // Three indexes make a triangle, hence the division: 300 indexes print as 100 tris.
      ri.Printf(PRINT_ALL, "%i views %i portals %i batches %i surfs %i leafs %i verts %i tris\n", b.c_views,
                b.c_portals, b.c_batches, b.c_surfaces, f.c_leafs, b.c_vertexes, b.c_indexes / 3);
      // Lights and interactions are shown net of what the occlusion queries culled: c_slights 10
      // and c_dlights 4 with 3 culled print 11 lights.
      ri.Printf(PRINT_ALL, "%i lights %i bout %i pvsout %i queryout %i interactions\n",
                f.c_slights + f.c_dlights - b.c_occlusionQueriesLightsCulled, f.c_box_cull_light_out,
                f.c_pvs_cull_light_out, b.c_occlusionQueriesLightsCulled,
                f.c_slightInteractions + f.c_dlightInteractions - b.c_occlusionQueriesInteractionsCulled);
      ri.Printf(PRINT_ALL, "%i draws %i queries %i CHC++ ms %i vbos %i ibos %i verts %i tris\n", b.c_drawElements,
                f.c_occlusionQueries, f.c_CHCTime, b.c_vboVertexBuffers, b.c_vboIndexBuffers, b.c_vboVertexes,
                b.c_vboIndexes / 3);
      ri.Printf(PRINT_ALL, "%i multidraws %i primitives %i tris\n", b.c_multiDrawElements, b.c_multiDrawPrimitives,
                b.c_multiVboIndexes / 3);
      break;
    case 2:
      ri.Printf(PRINT_ALL, "(gen) %i sin %i sout %i pin %i pout\n", f.c_sphere_cull_in, f.c_sphere_cull_out,
                f.c_plane_cull_in, f.c_plane_cull_out);
      ri.Printf(PRINT_ALL, "(patch) %i sin %i sclip %i sout %i bin %i bclip %i bout\n", f.c_sphere_cull_patch_in,
                f.c_sphere_cull_patch_clip, f.c_sphere_cull_patch_out, f.c_box_cull_patch_in,
                f.c_box_cull_patch_clip, f.c_box_cull_patch_out);
      ri.Printf(PRINT_ALL, "(mdx) %i sin %i sclip %i sout %i bin %i bclip %i bout\n", f.c_sphere_cull_mdx_in,
                f.c_sphere_cull_mdx_clip, f.c_sphere_cull_mdx_out, f.c_box_cull_mdx_in, f.c_box_cull_mdx_clip,
                f.c_box_cull_mdx_out);
      ri.Printf(PRINT_ALL, "(md5) %i bin %i bclip %i bout\n", f.c_box_cull_md5_in, f.c_box_cull_md5_clip,
                f.c_box_cull_md5_out);
      break;
    case 3: ri.Printf(PRINT_ALL, "viewcluster: %i\n", tr.visClusters[tr.visIndex]); break;
    case 4:
      ri.Printf(PRINT_ALL, "dlight srf:%i culled:%i\n", f.c_dlightSurfaces, f.c_dlightSurfacesCulled);
      ri.Printf(PRINT_ALL, "dlights:%i interactions:%i\n", f.c_dlights, f.c_dlightInteractions);
      ri.Printf(PRINT_ALL, "slights:%i interactions:%i\n", f.c_slights, f.c_slightInteractions);
      break;
    case 5:
      ri.Printf(PRINT_ALL, "omni pyramid tests:%i bin:%i bclip:%i bout:%i\n", f.c_pyramidTests,
                f.c_pyramid_cull_ent_in, f.c_pyramid_cull_ent_clip, f.c_pyramid_cull_ent_out);
      break;
    case 6: ri.Printf(PRINT_ALL, "fog srf:%i batches:%i\n", b.c_fogSurfaces, b.c_fogBatches); break;
    case 7:
      ri.Printf(PRINT_ALL, "flare adds:%i tests:%i renders:%i\n", b.c_flareAdds, b.c_flareTests, b.c_flareRenders);
      break;
    case 8:
      ri.Printf(PRINT_ALL,
                "occlusion queries:%i multi:%i saved:%i culled lights:%i culled entities:%i culled leafs:%i "
                "response time:%i fetch time:%i\n",
                b.c_occlusionQueries, b.c_occlusionQueriesMulti, b.c_occlusionQueriesSaved,
                b.c_occlusionQueriesLightsCulled, b.c_occlusionQueriesEntitiesCulled, b.c_occlusionQueriesLeafsCulled,
                b.c_occlusionQueriesResponseTime, b.c_occlusionQueriesFetchTime);
      break;
    case 9:
      ri.Printf(PRINT_ALL, "depth bounds tests:%i rejected:%i\n", f.c_depthBoundsTests, f.c_depthBoundsTestsRejected);
      break;
    case 10:
      // the times of the path that ran: the deferred one only where the
      // pass order takes it (r_deferredShading exactly 1, capable class)
      if (R_DeferredShadingInEffect())
        ri.Printf(PRINT_ALL, "deferred shading times: g-buffer:%i lighting:%i translucent:%i\n",
                  b.c_deferredGBufferTime, b.c_deferredLightingTime, b.c_forwardTranslucentTime);
      else
        ri.Printf(PRINT_ALL, "forward shading times: ambient:%i lighting:%i\n", b.c_forwardAmbientTime,
                  b.c_forwardLightingTime);
      break;
    case 11:
      ri.Printf(PRINT_ALL, "%i CHC++ ms %i queries %i multi queries %i saved\n", f.c_CHCTime, f.c_occlusionQueries,
                f.c_occlusionQueriesMulti, f.c_occlusionQueriesSaved);
      break;
    // The format rounds to whole units, so a zNear of 0.4 shows as 0.
    case 12: ri.Printf(PRINT_ALL, "zNear: %.0f zFar: %.0f\n", tr.viewParms.zNear, tr.viewParms.zFar); break;
    case 13:
      ri.Printf(PRINT_ALL, "decal projectors: %d test surfs: %d clip surfs: %d decal surfs: %d created: %d\n",
                f.c_decalProjectors, f.c_decalTestSurfaces, f.c_decalClipSurfaces, f.c_decalSurfaces,
                f.c_decalSurfacesCreated);
      break;
    default: break;
  }
  // Both sets are cleared whatever r_speeds is, 0 included, so a report covers the time since the
  // last one and not a running total.
  memset(&tr.pc, 0, sizeof(tr.pc));
  memset(&backEnd.pc, 0, sizeof(backEnd.pc));
}

// ---- frames

void RE_BeginFrame(stereoFrame_t stereoFrame) {
  if (!tr.registered) return;
  GLimp_LogComment("--- RE_BeginFrame ---\n");
  tr.frameCount++;
  tr.frameSceneNum = 0;
  tr.viewCount = 0;
  glState.finishCalled = brfalse;

  if (r_measureOverdraw->integer) {
    if (glConfig.stencilBits <= 3) {
      ri.Printf(PRINT_ALL, "Warning: not enough stencil bits to measure overdraw: %d\n", glConfig.stencilBits);
      ri.Cvar_Set("r_measureOverdraw", "0");
    } else {
      R_SyncRenderThread();
      glEnable(GL_STENCIL_TEST);
      // With the test set to pass, every fragment that reaches it adds one to its pixel, whether
      // the depth test then passes or fails. GL_INCR stops at the largest value, so 4 stencil bits
      // count up to 15.
      glStencilMask(~0U);
      GL_ClearStencil(0);
      glStencilFunc(GL_ALWAYS, 0, ~0U);
      glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
    }
    // Also clears the mark for the case where the cvar was just forced to 0, so the branch below
    // does not run next frame to disable a test that was not enabled here.
    r_measureOverdraw->modified = brfalse;
  } else if (r_measureOverdraw->modified) {
    R_SyncRenderThread();
    glDisable(GL_STENCIL_TEST);
    r_measureOverdraw->modified = brfalse;
  }

  if (r_textureMode->modified) {
    // Pictures already queued must be drawn with the old filter before the mode changes; the gamma
    // change below syncs first for the same reason.
    R_SyncRenderThread();
    GL_TextureMode(r_textureMode->string);
    r_textureMode->modified = brfalse;
  }
  if (r_gamma->modified) {
    r_gamma->modified = brfalse;
    R_SyncRenderThread();
    R_SetColorMappings();
  }

  if (!r_ignoreGLErrors->integer) {
    // GL errors show up only once commands have run, so the queue is flushed before asking.
    R_SyncRenderThread();
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
      char s[32];
      ri.Error(ERR_FATAL, "RE_BeginFrame() - glGetError() failed (%s)!", GL_ErrorName(err, s, sizeof(s)));
    }
  }

  // Queued after the syncs above; any of them would otherwise run this record early, apart from
  // the rest of the frame.
  drawBufferCommand_t *cmd = (drawBufferCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return;
  cmd->commandId = RC_DRAW_BUFFER;
  if (glConfig.stereoEnabled) {
    if (stereoFrame == STEREO_LEFT)
      cmd->buffer = (int)GL_BACK_LEFT;
    else if (stereoFrame == STEREO_RIGHT)
      cmd->buffer = (int)GL_BACK_RIGHT;
    else
      ri.Error(ERR_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
  } else {
    if (stereoFrame != STEREO_CENTER)
      ri.Error(ERR_FATAL, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i", stereoFrame);
    // Anything other than GL_FRONT, a misspelt name included, selects the back buffer.
    cmd->buffer = !Br_stricmp(r_drawBuffer->string, "GL_FRONT") ? (int)GL_FRONT : (int)GL_BACK;
  }
}

void RE_EndFrame(int *frontEndMsec, int *backEndMsec) {
  if (!tr.registered) return;
  // may use the spare bytes: a full list still ends its frame
  swapBuffersCommand_t *cmd = (swapBuffersCommand_t *)R_ReserveCommand(sizeof(*cmd), sizeof(int));
  if (cmd) cmd->commandId = RC_SWAP_BUFFERS;
  // The order matters: the swap record closes the list, the list runs, and only then does
  // R_ToggleSmpFrame reuse the pools. backEnd.pc.msec is read last because this call clears and
  // refills it.
  R_IssueRenderCommands(brtrue);
  R_ToggleSmpFrame();
  if (frontEndMsec) *frontEndMsec = tr.frontEndMsec;
  tr.frontEndMsec = 0;
  if (backEndMsec) *backEndMsec = backEnd.pc.msec;
  backEnd.pc.msec = 0;
}

// ---- 2D drawing

void RE_SetColor(const float *rgba) {
  if (!tr.registered) return;
  setColorCommand_t *cmd = (setColorCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return;
  cmd->commandId = RC_SET_COLOR;
  // A null colour means opaque white, the way to undo an earlier colour.
  for (int i = 0; i < 4; i++) cmd->color[i] = rgba ? rgba[i] : 1.0f;
}

// The order is left, top, right, bottom, as RE_StretchPic reads it. Null stores zeros, an empty
// region, which that function takes as no clipping. The region applies at queue time and is not
// part of any record.
void RE_SetClipRegion(const float *region) {
  if (region)
    memcpy(tr.clipRegion, region, sizeof(tr.clipRegion));
  else
    memset(tr.clipRegion, 0, sizeof(tr.clipRegion));
}

static stretchPicCommand_t *R_QueuePic(int id, float x, float y, float w, float h, float s1, float t1, float s2,
                                       float t2, brhandle_t hShader) {
  stretchPicCommand_t *cmd = (stretchPicCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return nullptr;
  cmd->commandId = id;
  cmd->shader = R_GetShaderByHandle(hShader);
  cmd->x = x;
  cmd->y = y;
  cmd->w = w;
  cmd->h = h;
  cmd->s1 = s1;
  cmd->t1 = t1;
  cmd->s2 = s2;
  cmd->t2 = t2;
  // Reserved space is not cleared, so the neutral gradient and angle are written for every
  // picture; the rotated and gradient variants then overwrite their own.
  cmd->gradientColor[0] = cmd->gradientColor[1] = cmd->gradientColor[2] = cmd->gradientColor[3] = 255;
  cmd->gradientType = 0;
  cmd->angle = 0;
  return cmd;
}

// Cuts one axis of a picture to [lo, hi): the start moves in, the texture
// coordinates follow in proportion to the unclipped extent.
static void R_ClipPicAxis(float lo, float hi, float *pos, float *size, float *c1, float *c2) {
  // Both cuts work from these saved values, so the second is not skewed by the first. The size
  // must not be 0 when a cut is made, which the rejection test in RE_StretchPic ensures.
  const float p0 = *pos, sz = *size, u1 = *c1, u2 = *c2;
  if (p0 < lo) {
    *c1 = u1 + (lo - p0) / sz * (u2 - u1);
    *pos = lo;
    *size = sz - (lo - p0);
  }
  // Example: start 10, size 100, range 30 to 60, coordinates 0 to 1. The first cut gives start 30
  // and coordinate 0.2; this one gives coordinate 0.5 and size 60 - 30 = 30.
  if (p0 + sz > hi) {
    *c2 = u1 + (hi - p0) / sz * (u2 - u1);
    *size = hi - *pos;
  }
}

void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, brhandle_t hShader) {
  if (!tr.registered) return;
  const float left = tr.clipRegion[0], top = tr.clipRegion[1], right = tr.clipRegion[2], bottom = tr.clipRegion[3];
  if (left < right && top < bottom) {
    // A picture that only touches an edge counts as outside. What passes overlaps the region on
    // both axes.
    if (x + w <= left || x >= right || y + h <= top || y >= bottom) return;
    R_ClipPicAxis(left, right, &x, &w, &s1, &s2);
    R_ClipPicAxis(top, bottom, &y, &h, &t1, &t2);
  }
  R_QueuePic(RC_STRETCH_PIC, x, y, w, h, s1, t1, s2, t2, hShader);
}

void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, brhandle_t hShader,
                   float angle) {
  if (!tr.registered) return;
  // Queued whole: tr.clipRegion is not applied here, nor in RE_StretchPicGradient.
  stretchPicCommand_t *cmd = R_QueuePic(RC_ROTATED_PIC, x, y, w, h, s1, t1, s2, t2, hShader);
  if (cmd) cmd->angle = angle;
}

// A module's colour component as a byte; out-of-range values saturate.
static byte R_ColorByte(float c) {
  if (!(c > 0)) return 0;  // NaN too
  if (c >= 1) return 255;
  // Truncates, so 0.5 gives 127, and only 1 or more reaches 255.
  return (byte)(int)(c * 255);
}

void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           brhandle_t hShader, const float *gradientColor, int gradientType) {
  if (!tr.registered) return;
  stretchPicCommand_t *cmd = R_QueuePic(RC_STRETCH_PIC_GRADIENT, x, y, w, h, s1, t1, s2, t2, hShader);
  if (!cmd) return;
  // Without a colour the four 255s from R_QueuePic stay.
  if (gradientColor)
    for (int i = 0; i < 4; i++) cmd->gradientColor[i] = R_ColorByte(gradientColor[i]);
  cmd->gradientType = gradientType;
}

void RE_2DPolyies(polyVert_t *verts, int numverts, brhandle_t hShader) {
  if (!tr.registered) return;
  // the count comes from a module: a negative one would pass the pool test
  if (numverts < 1 || !verts) return;
  // A polygon that does not fit is dropped whole: with 100 of 120 vertices used, one of 30 is
  // refused. Tested before reserving, so that no unfilled record is left in the list.
  if (r_numPolyVerts + numverts > r_polyVertCapacity) return;
  poly2dCommand_t *cmd = (poly2dCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return;
  polyVert_t *copy = backEndData[tr.smpFrame]->polyVerts + r_numPolyVerts;
  // Copied so that the caller may reuse its array at once. The pool count grows only after the
  // record is secured, so a dropped command uses up no vertices.
  memcpy(copy, verts, numverts * sizeof(polyVert_t));
  r_numPolyVerts += numverts;
  cmd->commandId = RC_2DPOLYS;
  cmd->verts = copy;
  cmd->numverts = numverts;
  cmd->shader = R_GetShaderByHandle(hShader);
}

void RE_RenderToTexture(int textureid, int x, int y, int w, int h) {
  ri.Printf(PRINT_ALL, "^1TODO RE_RenderToTexture\n");
}

void RE_Finish(void) {
  if (!tr.registered) return;
  ri.Printf(PRINT_ALL, "RE_Finish\n");
  renderFinishCommand_t *cmd = (renderFinishCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  // Takes effect when the list runs, in order with the other commands, not during this call.
  if (cmd) cmd->commandId = RC_FINISH;
}

void RE_TakeVideoFrame(int width, int height, byte *captureBuffer, byte *encodeBuffer, brboolean motionJpeg) {
  if (!tr.registered) return;
  videoFrameCommand_t *cmd = (videoFrameCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return;
  cmd->commandId = RC_VIDEOFRAME;
  cmd->width = width;
  cmd->height = height;
  // Only the pointers are queued, so both buffers must stay valid until the list has run, at the
  // latest in RE_EndFrame.
  cmd->captureBuffer = captureBuffer;
  cmd->encodeBuffer = encodeBuffer;
  cmd->motionJpeg = motionJpeg;
}
