// standin_backend.cpp: STAND-IN for the renderer's back end: a command
// executor that keeps the colour of a set-colour record, draws a stretched
// picture as a scissored clear in that colour, runs the draw-buffer, swap,
// screenshot, video-frame and finish records and steps over the rest; the
// batch's box shape.
// Replaced by the real back end.
#include "tr_local.h"
#include "gl_shader.h"

// ---- state
backEndState_t backEnd;
alignas(16) shaderCommands_t tess;

void RE_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty) {}
void RE_UploadCinematic(int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty) {}

// ---- batch shapes

// A box as six quads in the batch: positions (fourth component 1) and
// indexes only, since the batch has no colour arrays yet.
void Tess_AddCube(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color) {
  static const int kFaces = 6;
  if (tess.numVertexes + kFaces * 4 > SHADER_MAX_VERTEXES || tess.numIndexes + kFaces * 6 > SHADER_MAX_INDEXES)
    ri.Error(ERR_DROP, "Tess_AddCube: the batch is full");
  vec3_t lo, hi;
  VectorAdd(position, minSize, lo);
  VectorAdd(position, maxSize, hi);
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  const float corners[kFaces][4][3] = {
      {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}},  // x = x0
      {{x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, {x1, y0, z0}},  // x = x1
      {{x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}},  // z = z1
      {{x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z0}},  // z = z0
      {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}},  // y = y0
      {{x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {x0, y1, z0}},  // y = y1
  };
  for (int f = 0; f < kFaces; f++) {
    const int k = tess.numVertexes;
    for (int c = 0; c < 4; c++) {
      VectorCopy(corners[f][c], tess.xyz[k + c]);
      tess.xyz[k + c][3] = 1;
    }
    const int quad[6] = {k, k + 1, k + 3, k + 3, k + 1, k + 2};
    for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes + i] = (uint32_t)quad[i];
    tess.numVertexes += 4;
    tess.numIndexes += 6;
  }
}

// ---- command executor

// A picture as window pixels (y from the top, as the front end gives it),
// drawn as a clear of its rectangle.
static void RB_ClearRect(const stretchPicCommand_t *cmd) {
  const int x0 = (int)lroundf(cmd->x), x1 = (int)lroundf(cmd->x + cmd->w);
  const int y0 = (int)lroundf(cmd->y), y1 = (int)lroundf(cmd->y + cmd->h);
  if (x1 <= x0 || y1 <= y0) return;
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, glConfig.vidHeight - y1, x1 - x0, y1 - y0);
  glClearColor(backEnd.color2D[0], backEnd.color2D[1], backEnd.color2D[2], backEnd.color2D[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
}

void RB_ExecuteRenderCommands(const void *data) {
  const int start = ri.Milliseconds();
  GLimp_LogComment("--- RB_ExecuteRenderCommands ---\n");
  backEnd.smpFrame = (r_smp->integer && data != backEndData[0]->commands.cmds) ? 1 : 0;
  const byte *p = (const byte *)data;
  for (;;) {
    const int id = *(const int *)p;
    if (id == RC_END_OF_LIST || id >= RC_NUM_COMMANDS || id < 0) break;
    switch (id) {
      case RC_SET_COLOR: memcpy(backEnd.color2D, ((const setColorCommand_t *)p)->color, sizeof(backEnd.color2D)); break;
      case RC_STRETCH_PIC: RB_ClearRect((const stretchPicCommand_t *)p); break;
      case RC_DRAW_VIEW: {
        GLimp_LogComment("--- RB_DrawView ---\n");
        const drawViewCommand_t *cmd = (const drawViewCommand_t *)p;
        RB_StandinFillPixelTarget(cmd->refdef.pixelTarget, cmd->refdef.pixelTargetWidth,
                                  cmd->refdef.pixelTargetHeight, cmd->viewParms.orientation.axis[0]);
        break;
      }
      case RC_DRAW_BUFFER: glDrawBuffer((GLenum)((const drawBufferCommand_t *)p)->buffer); break;
      case RC_SWAP_BUFFERS:
        GLimp_LogComment("***************** RB_SwapBuffers *****************\n\n\n");
        GLimp_EndFrame();
        break;
      case RC_SCREENSHOT: RB_TakeScreenshotCmd(p); break;
      case RC_VIDEOFRAME: RB_TakeVideoFrameCmd(p); break;
      case RC_FINISH: glFinish(); break;
      default: break;
    }
    p += R_CommandRecordSize(id);
  }
  backEnd.pc.msec = ri.Milliseconds() - start;
}

// ---- the batch calls the MDM drawers make: the batch is emptied instead of drawn

void Tess_EndBegin(void) {
  tess.numIndexes = 0;
  tess.numVertexes = 0;
}

void Tess_End(void) { Tess_EndBegin(); }

void Tess_CheckOverflow(int verts, int indexes) {
  if (tess.numVertexes + verts < SHADER_MAX_VERTEXES && tess.numIndexes + indexes < SHADER_MAX_INDEXES) return;
  Tess_EndBegin();
  if (verts >= SHADER_MAX_VERTEXES) ri.Error(ERR_DROP, "Tess_CheckOverflow: verts > MAX (%d > %d)", verts, SHADER_MAX_VERTEXES);
  if (indexes >= SHADER_MAX_INDEXES)
    ri.Error(ERR_DROP, "Tess_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
}

// A view drawn into a pixel target (the cube-map probes) gets one colour
// from its first view axis: each component 0 at -1, 127 at 0, 255 at +1.
void RB_StandinFillPixelTarget(byte *target, int width, int height, const vec3_t axis) {
  if (!target || width <= 0 || height <= 0) return;
  byte c[3];
  for (int i = 0; i < 3; i++) c[i] = (byte)(127.5f + 127.5f * (axis[i] < -1 ? -1 : axis[i] > 1 ? 1 : axis[i]));
  for (int i = 0; i < width * height; i++) {
    target[i * 4 + 0] = c[0], target[i * 4 + 1] = c[1], target[i * 4 + 2] = c[2];
    target[i * 4 + 3] = 255;
  }
}
