// tr_backend_2d.cpp: the back end's 2D drawing: the 2D projection, the
// handlers of the queued 2D records (colour, pictures, rotated pictures,
// gradients, polygons), and the two direct entry points of cinematics
// (a raw RGBA frame drawn at once, a frame uploaded into a scratch image).
// Owns nothing but the 2D fields of `backEnd` (projection2D, color2D,
// entity2D). Pictures go through the batch `tess` with the 2D entity;
// consecutive pictures of one material share one batch. Every GL state
// change goes through the GL_* setters. Main thread only.
#include "tr_local.h"
#include "gl_shader.h"

// ---- constants
#define RB_2D_QUAD_VERTEXES 4
#define RB_2D_QUAD_INDEXES 6
#define RB_2D_NO_LIGHTMAP -1
#define RB_2D_NO_FOG 0

static inline void RB_Set4(vec4_t v, float a, float b, float c, float d) { v[0] = a, v[1] = b, v[2] = c, v[3] = d; }

// ---- 2D mode

void RB_SetGL2D(void) {
  GLimp_LogComment("--- RB_SetGL2D ---\n");
  // 2D always goes to the window, whatever target a view left bound
  if (glConfig2.framebufferObjectAvailable) R_BindNullFBO();
  backEnd.projection2D = brtrue;
  GL_Viewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
  GL_Scissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);

  // window pixels, y growing downward
  matrix_t projection;
  MatrixOrthogonalProjection(projection, 0, (vec_t)glConfig.vidWidth, (vec_t)glConfig.vidHeight, 0, 0, 1);
  GL_LoadProjectionMatrix(projection);
  GL_LoadModelViewMatrix(matrixIdentity);

  GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA);
  GL_Cull(CT_TWO_SIDED);

  // animated materials move in 2D too
  backEnd.refdef.time = ri.Milliseconds();
  backEnd.refdef.floatTime = (float)backEnd.refdef.time * 0.001f;
}

// ---- the records

const void *RB_SetColor(const void *data) {
  const setColorCommand_t *cmd = (const setColorCommand_t *)data;
  GLimp_LogComment("--- RB_SetColor ---\n");
  for (int i = 0; i < 4; i++) backEnd.color2D[i] = cmd->color[i];
  return cmd + 1;
}

// The common start of the drawing records: 2D mode, the batch of the
// material (a new one on a change), room for what is about to be added.
// A batch left by a view (another entity, maybe a light or shadow
// iterator) is never continued, even when its material matches.
static void RB_Begin2D(shader_t *shader, int verts, int indexes) {
  if (!backEnd.projection2D) RB_SetGL2D();
  if (shader != tess.surfaceShader || backEnd.currentEntity != &backEnd.entity2D) {
    if (tess.numIndexes) Tess_End();
    backEnd.currentEntity = &backEnd.entity2D;
    Tess_Begin(Tess_StageIteratorGeneric, nullptr, shader, nullptr, brfalse, brfalse, RB_2D_NO_LIGHTMAP,
               RB_2D_NO_FOG);
  }
  Tess_CheckOverflow(verts, indexes);
}

// One picture quad at the end of the batch: corners p0..p3 clockwise from
// the top left, texture coordinates (s1, t1) .. (s2, t2), a colour per
// corner.
static void RB_AddQuad2D(const stretchPicCommand_t *cmd, const vec2_t corners[RB_2D_QUAD_VERTEXES],
                         const vec4_t colors[RB_2D_QUAD_VERTEXES]) {
  const uint32_t b = tess.numVertexes;
  const glIndex_t quad[RB_2D_QUAD_INDEXES] = {b + 3, b, b + 2, b + 2, b, b + 1};
  for (int i = 0; i < RB_2D_QUAD_INDEXES; i++) tess.indexes[tess.numIndexes + i] = quad[i];
  tess.numIndexes += RB_2D_QUAD_INDEXES;

  const float st[RB_2D_QUAD_VERTEXES][2] = {
      {cmd->s1, cmd->t1}, {cmd->s2, cmd->t1}, {cmd->s2, cmd->t2}, {cmd->s1, cmd->t2}};
  for (int i = 0; i < RB_2D_QUAD_VERTEXES; i++) {
    RB_Set4(tess.xyz[b + i], corners[i][0], corners[i][1], 0, 1);
    RB_Set4(tess.texCoords[b + i], st[i][0], st[i][1], 0, 1);
    Vector4Copy(colors[i], tess.colors[b + i]);
  }
  tess.numVertexes += RB_2D_QUAD_VERTEXES;
}

static void RB_PicCorners(const stretchPicCommand_t *cmd, vec2_t corners[RB_2D_QUAD_VERTEXES]) {
  corners[0][0] = cmd->x, corners[0][1] = cmd->y;
  corners[1][0] = cmd->x + cmd->w, corners[1][1] = cmd->y;
  corners[2][0] = cmd->x + cmd->w, corners[2][1] = cmd->y + cmd->h;
  corners[3][0] = cmd->x, corners[3][1] = cmd->y + cmd->h;
}

static void RB_Color2DAll(vec4_t colors[RB_2D_QUAD_VERTEXES]) {
  for (int i = 0; i < RB_2D_QUAD_VERTEXES; i++) Vector4Copy(backEnd.color2D, colors[i]);
}

const void *RB_StretchPic(const void *data) {
  const stretchPicCommand_t *cmd = (const stretchPicCommand_t *)data;
  GLimp_LogComment("--- RB_StretchPic ---\n");
  RB_Begin2D(cmd->shader, RB_2D_QUAD_VERTEXES, RB_2D_QUAD_INDEXES);
  vec2_t corners[RB_2D_QUAD_VERTEXES];
  vec4_t colors[RB_2D_QUAD_VERTEXES];
  RB_PicCorners(cmd, corners);
  RB_Color2DAll(colors);
  RB_AddQuad2D(cmd, corners, colors);
  return cmd + 1;
}

// The top edge takes the picture colour, the bottom edge the gradient's.
const void *RB_StretchPicGradient(const void *data) {
  const stretchPicCommand_t *cmd = (const stretchPicCommand_t *)data;
  RB_Begin2D(cmd->shader, RB_2D_QUAD_VERTEXES, RB_2D_QUAD_INDEXES);
  vec2_t corners[RB_2D_QUAD_VERTEXES];
  vec4_t colors[RB_2D_QUAD_VERTEXES];
  RB_PicCorners(cmd, corners);
  RB_Color2DAll(colors);
  for (int c = 2; c < RB_2D_QUAD_VERTEXES; c++)
    for (int i = 0; i < 4; i++) colors[c][i] = cmd->gradientColor[i] / 255.0f;
  RB_AddQuad2D(cmd, corners, colors);
  return cmd + 1;
}

// The picture turned by its angle (degrees) about its centre.
const void *RB_RotatedPic(const void *data) {
  const stretchPicCommand_t *cmd = (const stretchPicCommand_t *)data;
  RB_Begin2D(cmd->shader, RB_2D_QUAD_VERTEXES, RB_2D_QUAD_INDEXES);
  const float a = cmd->angle * (float)M_PI / 180.0f;
  const float c = cosf(a), s = sinf(a);
  const float hw = cmd->w / 2, hh = cmd->h / 2;
  const float cx = cmd->x + hw, cy = cmd->y + hh;
  vec2_t corners[RB_2D_QUAD_VERTEXES] = {
      {cx - hw * c - hh * s, cy + hw * s - hh * c},
      {cx + hw * c - hh * s, cy - hw * s - hh * c},
      {cx + hw * c + hh * s, cy - hw * s + hh * c},
      {cx - hw * c + hh * s, cy + hw * s + hh * c},
  };
  vec4_t colors[RB_2D_QUAD_VERTEXES];
  RB_Color2DAll(colors);
  RB_AddQuad2D(cmd, corners, colors);
  return cmd + 1;
}

// A fan over the polygon's vertexes; fewer than three add no triangle.
const void *RB_Draw2dPolys(const void *data) {
  const poly2dCommand_t *cmd = (const poly2dCommand_t *)data;
  const int n = cmd->numverts;
  if (n < 1 || !cmd->verts) return cmd + 1;
  const int triangles = n >= 3 ? n - 2 : 0;
  RB_Begin2D(cmd->shader, n, triangles * 3);

  const uint32_t b = tess.numVertexes;
  for (int i = 1; i <= triangles; i++) {
    glIndex_t *out = &tess.indexes[tess.numIndexes];
    out[0] = b, out[1] = b + (uint32_t)i, out[2] = b + (uint32_t)i + 1;
    tess.numIndexes += 3;
  }
  for (int i = 0; i < n; i++) {
    const polyVert_t *v = &cmd->verts[i];
    RB_Set4(tess.xyz[b + i], v->xyz[0], v->xyz[1], 0, 1);
    RB_Set4(tess.texCoords[b + i], v->st[0], v->st[1], 0, 1);
    for (int k = 0; k < 4; k++) tess.colors[b + i][k] = v->modulate[k] / 255.0f;
  }
  tess.numVertexes += (uint32_t)n;
  return cmd + 1;
}

// ---- cinematic frames

static bool RB_PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The scratch image of a cinematic; null for a client number outside the
// table (the number comes from the cinematic code and the modules).
static image_t *RB_ScratchImage(int client) {
  if (client < 0 || client >= MAX_SCRATCH_IMAGES) return nullptr;
  return tr.scratchImage[client];
}

// Defines the bound texture as a cols x rows frame and records its size.
static void RB_DefineFrame(image_t *image, int cols, int rows, const byte *data, GLint wrap) {
  image->width = image->uploadWidth = cols;
  image->height = image->uploadHeight = rows;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, cols, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

void RE_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty) {
  if (!tr.registered) return;
  R_SyncRenderThread();
  glFinish();
  int start = 0;
  if (r_speeds->integer) {
    glFinish();
    start = ri.Milliseconds();
  }
  // the frame is written into the batch from slot 0: pictures queued
  // before it are drawn first, not overwritten
  if (tess.numIndexes) Tess_End();

  if (!RB_PowerOfTwo(cols) || !RB_PowerOfTwo(rows))
    ri.Error(ERR_DROP, "Draw_StretchRaw: size not a power of 2: %i by %i", cols, rows);
  image_t *image = RB_ScratchImage(client);
  if (!image) return;

  RB_SetGL2D();
  glVertexAttrib4f(ATTR_INDEX_NORMAL, 0, 0, 1, 1);
  glVertexAttrib4f(ATTR_INDEX_COLOR, tr.identityLight, tr.identityLight, tr.identityLight, 1);

  GLShader_generic *program = gl_genericShader;
  GLSL_BindPlainGeneric(program);
  program->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
  static const vec4_t kBlack = {0, 0, 0, 1};
  program->SetUniform_Color(kBlack);
  program->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);

  GL_SelectTexture(0);
  GL_Bind(image);
  program->SetUniform_ColorTextureMatrix(matrixIdentity);

  if (cols != image->width || rows != image->height) {
    RB_DefineFrame(image, cols, rows, data, GL_CLAMP_TO_EDGE);
  } else if (dirty) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
  }

  if (r_speeds->integer) {
    glFinish();
    ri.Printf(PRINT_DEVELOPER, "glTexSubImage2D %i, %i: %i msec\n", cols, rows, ri.Milliseconds() - start);
  }

  // texture coordinates inset by half a texel: no bleeding at the edges
  const float s0 = 0.5f / cols, t0 = 0.5f / rows, s1 = (cols - 0.5f) / cols, t1 = (rows - 0.5f) / rows;
  const float fx = (float)x, fy = (float)y, fw = (float)w, fh = (float)h;
  RB_Set4(tess.xyz[0], fx, fy, 0, 1);
  RB_Set4(tess.xyz[1], fx + fw, fy, 0, 1);
  RB_Set4(tess.xyz[2], fx + fw, fy + fh, 0, 1);
  RB_Set4(tess.xyz[3], fx, fy + fh, 0, 1);
  RB_Set4(tess.texCoords[0], s0, t0, 0, 1);
  RB_Set4(tess.texCoords[1], s1, t0, 0, 1);
  RB_Set4(tess.texCoords[2], s1, t1, 0, 1);
  RB_Set4(tess.texCoords[3], s0, t1, 0, 1);
  static const glIndex_t kQuad[RB_2D_QUAD_INDEXES] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < RB_2D_QUAD_INDEXES; i++) tess.indexes[i] = kQuad[i];
  tess.numVertexes = RB_2D_QUAD_VERTEXES;
  tess.numIndexes = RB_2D_QUAD_INDEXES;
  tess.multiDrawPrimitives = 0;

  Tess_UpdateVBOs(ATTR_POSITION | ATTR_TEXCOORD);
  Tess_DrawElements();
  tess.numVertexes = tess.numIndexes = 0;
  GL_CheckErrors();
}

void RE_UploadCinematic(int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty) {
  image_t *image = RB_ScratchImage(client);
  if (!image) return;
  GL_Bind(image);
  if (cols == image->width && rows == image->height) {
    if (dirty) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
  } else {
    RB_DefineFrame(image, cols, rows, data, GL_CLAMP_TO_BORDER);
    static const GLfloat kBlackBorder[4] = {0, 0, 0, 1};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, kBlackBorder);
  }
  GL_CheckErrors();
}
