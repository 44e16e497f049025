// probe_drawbatch.cpp: the test build's hand-made batches on the real
// context: one screen-covering quad of a registered material, drawn
// through Tess_Begin / Tess_End with the generic stage iterator in a 3D
// view the front end's own view code sets up, then read back. It owns a
// few lightmap images it adds to tr.lightmaps (and takes out again) and
// one model entity record; it never draws through anything but the batch.
// Never part of the shipped library. Single-threaded.
#include "rendererGL/tr_local.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- the view and the quad
#define DB_FOV_X 90.0f
#define DB_QUAD_DISTANCE 10.0f  // in front of the eye along +x
#define DB_QUAD_HALF 20.0f      // wider than the view at that distance
#define DB_MAX_LIGHTMAPS 8
#define DB_LIGHTMAP_SIDE 2

// the quad, as the viewer sees it: top left, top right, bottom right,
// bottom left (y points left, z up); texture and lightmap coordinates run
// with the picture (s to the right, t down)
static const float dbCorners[4][2] = {{DB_QUAD_HALF, DB_QUAD_HALF}, {-DB_QUAD_HALF, DB_QUAD_HALF},
                                      {-DB_QUAD_HALF, -DB_QUAD_HALF}, {DB_QUAD_HALF, -DB_QUAD_HALF}};
static const float dbST[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
static const glIndex_t dbIndexes[6] = {0, 1, 2, 0, 2, 3};

// the sample points, fractions of the window from the top left
static const float dbPoints[][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}, {0.5f, 0.5f}};

static trRefEntity_t dbEntity;
static float dbSplitColor[4];
static bool dbSplit;  // the next draw is two surfaces of one batch
static image_t *dbLightmaps[DB_MAX_LIGHTMAPS];
static int dbNumLightmaps, dbListBefore = -1;
static brboolean dbListWasEmpty;

static float Arg(const char **argv, int argc, int i, float def) { return i < argc ? (float)atof(argv[i]) : def; }

// "batch lightmap r g b  r g b  r g b  r g b": a 2 x 2 lightmap (texels
// top left, top right, bottom left, bottom right, 0..255) appended to
// tr.lightmaps; prints its index and image name.
static void DB_AddLightmap(int argc, const char **argv) {
  if (dbNumLightmaps >= DB_MAX_LIGHTMAPS || argc < 14) {
    printf("batch lightmap refused\n");
    return;
  }
  byte pic[DB_LIGHTMAP_SIDE * DB_LIGHTMAP_SIDE * 4];
  for (int t = 0; t < DB_LIGHTMAP_SIDE * DB_LIGHTMAP_SIDE; t++) {
    for (int c = 0; c < 3; c++) pic[t * 4 + c] = (byte)atoi(argv[2 + t * 3 + c]);
    pic[t * 4 + 3] = 255;
  }
  if (dbListBefore < 0) {
    dbListWasEmpty = (brboolean)(tr.lightmaps.elements == nullptr);
    dbListBefore = tr.lightmaps.currentElements;
  }
  char name[MAX_BRPATH];
  Com_sprintf(name, sizeof(name), "_batchLightmap%d", dbNumLightmaps);
  image_t *image = R_CreateImage(name, pic, DB_LIGHTMAP_SIDE, DB_LIGHTMAP_SIDE,
                                 IF_NOPICMIP | IF_NOCOMPRESSION | IF_LIGHTMAP, FT_NEAREST, WT_CLAMP);
  dbLightmaps[dbNumLightmaps++] = image;
  const int index = Com_AddToGrowList(&tr.lightmaps, image);
  printf("batch lightmap %d %s\n", index, image->name);
}

// "batch clear": tr.lightmaps as it was before the first lightmap step.
static void DB_Clear(void) {
  if (dbListBefore >= 0) {
    if (dbListWasEmpty) Com_DestroyGrowList(&tr.lightmaps);
    else tr.lightmaps.currentElements = dbListBefore;
  }
  dbListBefore = -1;
  dbNumLightmaps = 0;
  printf("batch cleared, lightmaps %d\n", tr.lightmaps.currentElements);
}

// The front end's view: the eye at the origin looking along +x, the
// window's viewport, perspective of 90 degrees across.
static void DB_SetupView(void) {
  const viewParms_t savedView = tr.viewParms;
  const orientationr_t savedOrientation = tr.orientation;
  const float savedFovX = tr.refdef.fov_x, savedFovY = tr.refdef.fov_y;
  const int savedFlags = tr.refdef.rdflags;

  memset(&tr.viewParms, 0, sizeof(tr.viewParms));
  AxisClear(tr.viewParms.orientation.axis);
  tr.viewParms.viewportWidth = glConfig.vidWidth;
  tr.viewParms.viewportHeight = glConfig.vidHeight;
  tr.refdef.fov_x = DB_FOV_X;
  tr.refdef.fov_y = RAD2DEG(2.0f * atanf(tanf(DEG2RAD(DB_FOV_X) * 0.5f) * glConfig.vidHeight / glConfig.vidWidth));
  tr.refdef.rdflags = RDF_NOWORLDMODEL;
  tr.viewParms.fovX = tr.refdef.fov_x;
  tr.viewParms.fovY = tr.refdef.fov_y;
  R_RotateForViewer();
  R_SetupProjection(brfalse);
  backEnd.viewParms = tr.viewParms;

  tr.viewParms = savedView;
  tr.orientation = savedOrientation;
  tr.refdef.fov_x = savedFovX;
  tr.refdef.fov_y = savedFovY;
  tr.refdef.rdflags = savedFlags;
}

// One surface: the quad between the left and right edges (y), appended
// to the batch as a tessellator appends.
static void DB_Fill(const float color[4], float left, float right) {
  Tess_CheckOverflow(4, 6);
  const int base = (int)tess.numVertexes;
  for (int i = 0; i < 4; i++) {
    float *xyz = tess.xyz[base + i];
    xyz[0] = DB_QUAD_DISTANCE;
    xyz[1] = dbCorners[i][0] > 0 ? left : right;
    xyz[2] = dbCorners[i][1];
    xyz[3] = 1;
    const float st[4] = {dbST[i][0], dbST[i][1], 0, 1};
    memcpy(tess.texCoords[base + i], st, sizeof(st));
    memcpy(tess.lightCoords[base + i], st, sizeof(st));
    const float normal[4] = {-1, 0, 0, 1}, tangent[4] = {0, -1, 0, 1}, binormal[4] = {0, 0, -1, 1};
    memcpy(tess.normals[base + i], normal, sizeof(normal));
    memcpy(tess.tangents[base + i], tangent, sizeof(tangent));
    memcpy(tess.binormals[base + i], binormal, sizeof(binormal));
    memcpy(tess.colors[base + i], color, 4 * sizeof(float));
  }
  for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes + i] = (glIndex_t)base + dbIndexes[i];
  tess.numVertexes += 4;
  tess.numIndexes += 6;
}

// "batch draw <material> <lightmapNum> world|model <r g b a> [<ambient r g b>
// [<directed r g b>]]": clears the window to black, draws the quad with the
// vertex colour given (and, for the model entity, its ambient and directed
// light, the light shining straight at the quad) and prints the sample
// points, then the first GL error left over (0 for none).
static void DB_Draw(int argc, const char **argv) {
  if (argc < 9) {
    printf("batch draw: too few words\n");
    return;
  }
  const brhandle_t handle = RE_RegisterShader(argv[2]);
  shader_t *shader = R_GetShaderByHandle(handle);
  const int lightmapNum = atoi(argv[3]);
  const bool model = !strcmp(argv[4], "model");
  const float color[4] = {Arg(argv, argc, 5, 1), Arg(argv, argc, 6, 1), Arg(argv, argc, 7, 1), Arg(argv, argc, 8, 1)};

  while (glGetError() != GL_NO_ERROR) {
  }
  DB_SetupView();
  backEnd.projection2D = brfalse;
  backEnd.currentLight = nullptr;
  backEnd.refdef.floatTime = 0;
  if (model) {
    memset(&dbEntity, 0, sizeof(dbEntity));
    dbEntity.e.reType = RT_MODEL;
    AxisClear(dbEntity.e.axis);
    for (int i = 0; i < 3; i++) {
      dbEntity.ambientLight[i] = Arg(argv, argc, 9 + i, 0);
      dbEntity.directedLight[i] = Arg(argv, argc, 12 + i, 0);
    }
    const vec3_t towardsViewer = {-1, 0, 0};
    VectorCopy(towardsViewer, dbEntity.lightDir);
    dbEntity.lightingCalculated = brtrue;
    backEnd.currentEntity = &dbEntity;
    R_RotateEntityForViewParms(&dbEntity, &backEnd.viewParms, &backEnd.orientation);
  } else {
    backEnd.currentEntity = &tr.worldEntity;
    backEnd.orientation = backEnd.viewParms.world;
  }

  R_BindNullFBO();
  GL_LoadProjectionMatrix(backEnd.viewParms.projectionMatrix);
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
  GL_Viewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
  GL_Scissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
  GL_State(GLS_DEPTHMASK_TRUE);
  GL_ClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glState.faceCulling = -1;  // as at the start of a view

  Tess_Begin(Tess_StageIteratorGeneric, nullptr, shader, nullptr, brfalse, brfalse, lightmapNum, 0);
  if (dbSplit) {
    DB_Fill(color, DB_QUAD_HALF, 0);
    DB_Fill(dbSplitColor, 0, -DB_QUAD_HALF);
    dbSplit = false;
  } else {
    DB_Fill(color, DB_QUAD_HALF, -DB_QUAD_HALF);
  }
  Tess_End();
  glFinish();

  printf("batch %s %s lightmap %d stages %d type %d:", argv[2], model ? "model" : "world", lightmapNum,
         shader ? shader->numStages : 0, shader && shader->stages[0] ? (int)shader->stages[0]->type : -1);
  for (const auto &p : dbPoints) {
    const int x = (int)(p[0] * glConfig.vidWidth), y = (int)(p[1] * glConfig.vidHeight);
    byte px[4] = {0, 0, 0, 0};
    glReadPixels(x, glConfig.vidHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    printf(" (%d,%d)=%d,%d,%d", x, y, px[0], px[1], px[2]);
  }
  printf("\nbatch glerror 0x%x\n", glGetError());
  backEnd.currentEntity = nullptr;
}

// "batch split <r g b a>": the next draw's quad is two surfaces of one
// batch, the left half in the draw's vertex colour, the right half in this
// one.
static void DB_SetSplit(int argc, const char **argv) {
  for (int i = 0; i < 4; i++) dbSplitColor[i] = Arg(argv, argc, 2 + i, 1);
  dbSplit = true;
}

// The renderer host's batch steps (see refhost.cpp): "batch lightmap ...",
// "batch split ...", "batch draw ...", "batch clear".
extern "C" __attribute__((visibility("default"))) void R_ProbeBatchStep(int argc, const char **argv) {
  if (argc >= 2 && !strcmp(argv[1], "lightmap")) DB_AddLightmap(argc, argv);
  else if (argc >= 2 && !strcmp(argv[1], "split")) DB_SetSplit(argc, argv);
  else if (argc >= 2 && !strcmp(argv[1], "draw")) DB_Draw(argc, argv);
  else if (argc >= 2 && !strcmp(argv[1], "clear")) DB_Clear();
  else printf("batch: unknown step\n");
  fflush(stdout);
}
