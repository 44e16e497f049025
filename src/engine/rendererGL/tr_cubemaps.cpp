// tr_cubemaps.cpp: the world's reflection probes: the position table they
// are found by, the console command "buildcubemaps" that draws a small
// cube map at the centre of every area leaf (leaves close together share
// one), and the nearest-probe lookups of the back end. Owns the probe list,
// the position table and the six face buffers in tr (each build releases
// the previous build's); the probe images belong to the image system.
// Needs a loaded world; without one the command only says so. Main thread
// only, with the GL context current.
#include "tr_local.h"

// ---- limits and constants
#define CUBE_FACES 6
#define CUBE_FACE_BYTES (CUBEMAP_PROBE_SIZE * CUBEMAP_PROBE_SIZE * 4)
#define PROBE_FAR_DISTANCE 9999999.0f  // farther than any probe
#define PROGRESS_TICKS 50  // stars of the progress bar

// The first two view axes of each face; the third is their cross product.
static const float cubeFaceAxes[CUBE_FACES][2][3] = {
    {{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {-1, 0, 0}},
    {{0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {-1, 0, 0}},  {{0, 0, -1}, {1, 0, 0}},
};

// ---- the face renderer: a whole frame that reads its pixels back into
// tr.refdef.pixelTarget (test builds may put their own in)

static void R_RenderCubeFace(const refdef_t *fd) {
  RE_BeginFrame(STEREO_CENTER);
  RE_RenderScene(fd);
  RE_EndFrame(nullptr, nullptr);
}
void (*rcubeRenderFace)(const refdef_t *fd) = R_RenderCubeFace;

// ---- the position table: every position lands in one bucket, so that
// each lookup sees every entry

unsigned int VertexCoordGenerateHash(const vec3_t xyz) { return 0; }

vertexHash_t **NewVertexHashTable(void) {
  return (vertexHash_t **)calloc(VERTEXHASH_SIZE, sizeof(vertexHash_t *));
}

vertexHash_t *AddVertexToHashTable(vertexHash_t **hashTable, const vec3_t xyz, void *data) {
  if (!hashTable || !xyz) return nullptr;
  vertexHash_t *v = (vertexHash_t *)malloc(sizeof(*v));
  if (!v) return nullptr;
  const unsigned int hash = VertexCoordGenerateHash(xyz);
  VectorCopy(xyz, v->xyz);
  v->data = data;
  v->next = hashTable[hash];
  hashTable[hash] = v;
  return v;
}

vertexHash_t *FindVertexInHashTable(vertexHash_t **hashTable, const vec3_t xyz, float distance) {
  if (!hashTable || !xyz) return nullptr;
  for (vertexHash_t *v = hashTable[VertexCoordGenerateHash(xyz)]; v; v = v->next)
    if (Distance(v->xyz, xyz) <= distance) return v;
  return nullptr;
}

void FreeVertexHashTable(vertexHash_t **hashTable) {
  if (!hashTable) return;
  for (int i = 0; i < VERTEXHASH_SIZE; i++)
    for (vertexHash_t *v = hashTable[i]; v;) {
      vertexHash_t *next = v->next;
      free(v);
      v = next;
    }
  free(hashTable);
}

// ---- building the probes

// What a build left: face buffers, the list and the table (the probes
// themselves are on the hunk, their images with the image system). Also
// run by the image system's shutdown, before the renderer forgets tr.
void R_FreeCubeProbes(void) {
  for (byte *&face : tr.cubeTemp) {
    if (face) ri.Free(face);
    face = nullptr;
  }
  Com_DestroyGrowList(&tr.cubeProbes);
  FreeVertexHashTable(tr.cubeHashTable);
  tr.cubeHashTable = nullptr;
}

static cubemapProbe_t *R_NewCubeProbe(const vec3_t origin) {
  cubemapProbe_t *probe = (cubemapProbe_t *)ri.Hunk_Alloc(sizeof(*probe), h_low);
  VectorCopy(origin, probe->origin);
  probe->cubemap = nullptr;
  Com_AddToGrowList(&tr.cubeProbes, probe);
  return probe;
}

static void R_PlaceCubeProbes(const world_t *w) {
  for (int i = 0; i < w->numnodes && w->nodes; i++) {
    const bspNode_t *node = &w->nodes[i];
    if (node->contents == NODE_CONTENTS_INNER || node->area == -1) continue;
    if (FindVertexInHashTable(tr.cubeHashTable, node->origin, CUBEMAP_PROBE_SPACING)) continue;
    cubemapProbe_t *probe = R_NewCubeProbe(node->origin);
    AddVertexToHashTable(tr.cubeHashTable, probe->origin, probe);
  }
  if (!tr.cubeProbes.currentElements) R_NewCubeProbe(vec3_origin);
}

// The alpha byte takes the strictly largest of R and G, else B.
static void R_CubeFaceAlpha(byte *pixels) {
  for (int i = 0; i < CUBEMAP_PROBE_SIZE * CUBEMAP_PROBE_SIZE; i++) {
    byte *p = pixels + i * 4;
    if (p[0] > p[1] && p[0] > p[2])
      p[3] = p[0];
    else if (p[1] > p[0] && p[1] > p[2])
      p[3] = p[1];
    else
      p[3] = p[2];
  }
}

static void R_CubeProgress(int j, int count, int *ticks, int *nextTick) {
  if (j + 1 >= *nextTick) {
    const int ticsNeeded = (int)((j + 1) / (double)count * PROGRESS_TICKS);
    do {
      ri.Printf(PRINT_ALL, "*");
      ri.Cmd_ExecuteText(EXEC_NOW, "updatescreen\n");
    } while (++*ticks < ticsNeeded);
    *nextTick = (int)(count * 0.02 * *ticks);  // 0.02: one tick of the 50
  }
  if (j == count - 1) {
    if (*ticks <= PROGRESS_TICKS) ri.Printf(PRINT_ALL, "*");
    ri.Printf(PRINT_ALL, "\n");
  }
}

void R_BuildCubeMaps(void) {
  if (!tr.world) {
    ri.Printf(PRINT_ALL, "buildcubemaps: no world map is loaded\n");
    return;
  }
  const int startTime = ri.Milliseconds();
  R_FreeCubeProbes();
  for (byte *&face : tr.cubeTemp) face = (byte *)ri.Z_Malloc(CUBE_FACE_BYTES);
  Com_InitGrowList(&tr.cubeProbes, MAX_CUBEMAP_PROBES);
  tr.cubeHashTable = NewVertexHashTable();
  R_PlaceCubeProbes(tr.world);

  const int count = tr.cubeProbes.currentElements;
  ri.Printf(PRINT_ALL, "...pre-rendering %d cubemaps\n", count);
  ri.Cvar_Set("viewlog", "1");
  ri.Printf(PRINT_ALL, "0%%  10   20   30   40   50   60   70   80   90   100%%\n");
  ri.Printf(PRINT_ALL, "|----|----|----|----|----|----|----|----|----|----|\n");

  int ticks = 0, nextTick = 0;
  for (int j = 0; j < count; j++) {
    cubemapProbe_t *probe = (cubemapProbe_t *)Com_GrowListElement(&tr.cubeProbes, j);
    // The bar's "updatescreen" draws a frame of the game: its views are not a face's.
    tr.refdef.pixelTarget = nullptr;
    R_CubeProgress(j, count, &ticks, &nextTick);
    refdef_t rf;
    memset(&rf, 0, sizeof(rf));
    rf.width = rf.height = CUBEMAP_PROBE_SIZE;
    rf.fov_x = rf.fov_y = 90;
    VectorCopy(probe->origin, rf.vieworg);
    rf.time = 0;
    for (int k = 0; k < CUBE_FACES; k++) {
      VectorCopy(cubeFaceAxes[k][0], rf.viewaxis[0]);
      VectorCopy(cubeFaceAxes[k][1], rf.viewaxis[1]);
      CrossProduct(rf.viewaxis[0], rf.viewaxis[1], rf.viewaxis[2]);
      tr.refdef.pixelTarget = tr.cubeTemp[k];
      memset(tr.cubeTemp[k], 0xFF, CUBE_FACE_BYTES);
      tr.refdef.pixelTargetWidth = tr.refdef.pixelTargetHeight = CUBEMAP_PROBE_SIZE;
      rcubeRenderFace(&rf);
      R_CubeFaceAlpha(tr.cubeTemp[k]);
    }
    image_t *image = R_AllocImage(va("_autoCube%d", j), brfalse);
    image->type = GL_TEXTURE_CUBE_MAP;
    image->width = image->height = CUBEMAP_PROBE_SIZE;
    image->bits = IF_NOPICMIP;
    image->filterType = FT_LINEAR;
    image->wrapType = WT_EDGE_CLAMP;
    GL_Bind(image);
    R_UploadImage((const byte **)tr.cubeTemp, CUBE_FACES, image);
    GL_Unbind(image);
    probe->cubemap = image;
  }
  ri.Printf(PRINT_ALL, "\n");
  tr.refdef.pixelTarget = nullptr;
  ri.Printf(PRINT_ALL, "cubemap probes pre-rendering time of %i cubes = %5.2f seconds\n", count,
            (ri.Milliseconds() - startTime) * 0.001);
}

// ---- lookups of the back end

void R_FindTwoNearestCubeMaps(const vec3_t position, cubemapProbe_t **cubeProbeNearest,
                              cubemapProbe_t **cubeProbeSecondNearest) {
  GLimp_LogComment("--- R_FindTwoNearestCubeMaps ---\n");
  *cubeProbeNearest = *cubeProbeSecondNearest = nullptr;
  if (!position || !tr.cubeHashTable) return;
  float nearest = PROBE_FAR_DISTANCE, second = PROBE_FAR_DISTANCE;
  for (vertexHash_t *v = tr.cubeHashTable[VertexCoordGenerateHash(position)]; v; v = v->next) {
    cubemapProbe_t *probe = (cubemapProbe_t *)v->data;
    const float d = Distance(probe->origin, position);
    if (d < nearest) {
      *cubeProbeSecondNearest = *cubeProbeNearest;
      second = nearest;
      *cubeProbeNearest = probe;
      nearest = d;
    } else if (d < second && d > nearest) {
      *cubeProbeSecondNearest = probe;
      second = d;
    }
  }
}

void GL_BindNearestCubeMap(const vec3_t xyz) {
  tr.autoCubeImage = tr.whiteCubeImage;
  if (!r_reflectionMapping->integer || !xyz || !tr.cubeHashTable) return;
  float best = PROBE_FAR_DISTANCE;
  for (vertexHash_t *v = tr.cubeHashTable[VertexCoordGenerateHash(xyz)]; v; v = v->next) {
    const cubemapProbe_t *probe = (const cubemapProbe_t *)v->data;
    const float d = Distance(probe->origin, xyz);
    if (d < best) {
      best = d;
      tr.autoCubeImage = probe->cubemap;
    }
  }
  if (tr.autoCubeImage) GL_Bind(tr.autoCubeImage);
}
