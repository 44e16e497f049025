// tr_curve.cpp: curved patches of the world map. Turns a patch's grid of
// quadratic control points into a triangle grid fine enough for the
// subdivision tolerance, closes the cracks where two patches of one
// level-of-detail group meet with different resolutions, and makes the
// per-column and per-row error values of shared edge vertexes agree.
// Owns the static work grid, triangle list and error table (one patch at a
// time: nothing here is reentrant). Runs only on the main thread while a
// world is loaded. Grids never grow past MAX_PATCH_GRID_SIZE in either
// direction: every write into the work arrays is bounded by it.
#include "tr_local.h"

// ---- limits and tolerances
#define MAX_PATCH_GRID_TRIANGLES ((MAX_PATCH_GRID_SIZE - 1) * (MAX_PATCH_GRID_SIZE - 1) * 2)
#define PATCH_FLAT_DEVIATION 0.1f  // a middle line nearer its chords than this is dropped
#define PATCH_FLAT_MARK 999.0f     // error-table mark of a line to drop
#define PATCH_MERGE_EPSILON 0.1f   // per axis: two vertexes within this are one point
#define PATCH_COINCIDE_EPSILON 0.01f
#define PATCH_WRAP_DISTANCE_SQUARED 1.0f  // first and last line this close: the grid closes on itself
#define PATCH_NORMAL_REACH 3              // neighbours tried per direction for a vertex normal

static_assert(MAX_PATCH_GRID_TRIANGLES <= 20000, "the triangle work list holds every grid");

// ---- work storage, reused by every call
static srfVert_t gridctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE];  // [row][column]
static srfTriangle_t gridtriangles[MAX_PATCH_GRID_TRIANGLES];
static srfVert_t gridpacked[MAX_PATCH_GRID_SIZE * MAX_PATCH_GRID_SIZE];  // row-major copy for the planes
static float errorTable[2][MAX_PATCH_GRID_SIZE];                           // [0] per column, [1] per row

// ---- vertex and grid helpers

// The mean of two vertexes; the frame vectors are left zero, the final mesh
// gets them anew.
static void LerpSurfaceVert(const srfVert_t *a, const srfVert_t *b, srfVert_t *out) {
  srfVert_t v;
  memset(&v, 0, sizeof(v));
  for (int k = 0; k < 3; k++) {
    v.xyz[k] = 0.5f * (a->xyz[k] + b->xyz[k]);
    v.lightDirection[k] = 0.5f * (a->lightDirection[k] + b->lightDirection[k]);
  }
  for (int k = 0; k < 2; k++) {
    v.st[k] = 0.5f * (a->st[k] + b->st[k]);
    v.lightmap[k] = 0.5f * (a->lightmap[k] + b->lightmap[k]);
  }
  for (int k = 0; k < 4; k++) {
    v.paintColor[k] = 0.5f * (a->paintColor[k] + b->paintColor[k]);
    v.lightColor[k] = 0.5f * (a->lightColor[k] + b->lightColor[k]);
  }
  *out = v;
}

// Rows become columns, within the square that holds both shapes.
static void Transpose(int width, int height, srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE]) {
  const int n = width > height ? width : height;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      const srfVert_t t = ctrl[i][j];
      ctrl[i][j] = ctrl[j][i];
      ctrl[j][i] = t;
    }
}

// Moves the odd lines from their control positions onto the curve. A last
// line without a following one (even sizes) stays where it is.
static void PutPointsOnCurve(srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE], int width, int height) {
  srfVert_t prev, next;
  for (int c = 0; c < width; c++)
    for (int r = 1; r + 1 < height; r += 2) {
      LerpSurfaceVert(&ctrl[r][c], &ctrl[r + 1][c], &prev);
      LerpSurfaceVert(&ctrl[r][c], &ctrl[r - 1][c], &next);
      LerpSurfaceVert(&prev, &next, &ctrl[r][c]);
    }
  for (int r = 0; r < height; r++)
    for (int c = 1; c + 1 < width; c += 2) {
      LerpSurfaceVert(&ctrl[r][c], &ctrl[r][c + 1], &prev);
      LerpSurfaceVert(&ctrl[r][c], &ctrl[r][c - 1], &next);
      LerpSurfaceVert(&prev, &next, &ctrl[r][c]);
    }
}

// After a quarter turn the old rows are the columns, read backwards.
static void InvertErrorTable(float table[2][MAX_PATCH_GRID_SIZE], int width, int height) {
  float copy[2][MAX_PATCH_GRID_SIZE];
  memcpy(copy, table, sizeof(copy));
  for (int i = 0; i < width; i++) table[1][i] = copy[0][i];
  for (int i = 0; i < height; i++) table[0][i] = copy[1][height - 1 - i];
}

static void InvertCtrl(int width, int height, srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE]) {
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width / 2; c++) {
      const srfVert_t t = ctrl[r][c];
      ctrl[r][c] = ctrl[r][width - 1 - c];
      ctrl[r][width - 1 - c] = t;
    }
}

// Two triangles per cell, row by row. The neighbours follow from the grid's
// shape: every inner edge has exactly two triangles, so this gives what the
// generic edge search gives, without its quadratic cost on 8192 triangles.
static int MakeMeshTriangles(int width, int height, srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE],
                             srfTriangle_t *tris) {
  const int cells = width - 1;
  int n = 0;
  for (int r = 0; r < height - 1; r++)
    for (int c = 0; c < cells; c++) {
      const int v = r * width + c;
      const int cell = 2 * (r * cells + c);
      srfTriangle_t *t0 = &tris[n++], *t1 = &tris[n++];
      memset(t0, 0, sizeof(*t0));
      memset(t1, 0, sizeof(*t1));
      t0->indexes[0] = v;
      t0->indexes[1] = v + width;
      t0->indexes[2] = v + 1;
      t1->indexes[0] = v + 1;
      t1->indexes[1] = v + width;
      t1->indexes[2] = v + width + 1;
      t0->neighbors[0] = c > 0 ? cell - 1 : -1;              // left: the cell before's second triangle
      t0->neighbors[1] = cell + 1;                           // the diagonal
      t0->neighbors[2] = r > 0 ? cell - 2 * cells + 1 : -1;  // top: the cell above's second triangle
      t1->neighbors[0] = cell;
      t1->neighbors[1] = r + 1 < height - 1 ? cell + 2 * cells : -1;  // bottom: the cell below's first
      t1->neighbors[2] = c + 1 < cells ? cell + 2 : -1;               // right: the next cell's first
    }
  for (int r = 0; r < height; r++) memcpy(&gridpacked[r * width], ctrl[r], width * sizeof(srfVert_t));
  R_CalcSurfaceTrianglePlanes(n, tris, gridpacked);
  return n;
}

static void MakeMeshNormals(int width, int height, srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE]) {
  static const int directions[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
  brboolean wrapWidth = brtrue, wrapHeight = brtrue;
  for (int r = 0; r < height && wrapWidth; r++)
    if (DistanceSquared(ctrl[r][0].xyz, ctrl[r][width - 1].xyz) > PATCH_WRAP_DISTANCE_SQUARED) wrapWidth = brfalse;
  for (int c = 0; c < width && wrapHeight; c++)
    if (DistanceSquared(ctrl[0][c].xyz, ctrl[height - 1][c].xyz) > PATCH_WRAP_DISTANCE_SQUARED) wrapHeight = brfalse;

  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      srfVert_t *dv = &ctrl[y][x];
      vec3_t around[8];
      brboolean good[8];
      for (int k = 0; k < 8; k++) {
        good[k] = brfalse;
        for (int dist = 1; dist <= PATCH_NORMAL_REACH; dist++) {
          int nx = x + directions[k][0] * dist, ny = y + directions[k][1] * dist;
          if (wrapWidth) {
            if (nx < 0) nx += width - 1;
            else if (nx >= width) nx += 1 - width;
          }
          if (wrapHeight) {
            if (ny < 0) ny += height - 1;
            else if (ny >= height) ny += 1 - height;
          }
          // wrapping a small grid can still land outside it
          if (nx < 0 || nx >= width || ny < 0 || ny >= height) break;
          vec3_t edge;
          VectorSubtract(ctrl[ny][nx].xyz, dv->xyz, edge);
          if (VectorNormalize2(edge, edge) == 0) continue;
          VectorCopy(edge, around[k]);
          good[k] = brtrue;
          break;
        }
      }
      vec3_t sum;
      VectorClear(sum);
      for (int k = 0; k < 8; k++) {
        const int k1 = (k + 1) & 7;
        if (!good[k] || !good[k1]) continue;
        vec3_t normal;
        CrossProduct(around[k1], around[k], normal);
        if (VectorNormalize2(normal, normal) == 0) continue;
        VectorAdd(normal, sum, sum);
      }
      VectorNormalize2(sum, dv->normal);
    }
}

// A vertex whose triangles give no tangent frame keeps zero vectors.
static void MakeMeshTangentVectors(int width, int height, srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE],
                                   int numTriangles, const srfTriangle_t *tris) {
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) {
      VectorClear(ctrl[r][c].tangent);
      VectorClear(ctrl[r][c].binormal);
    }
  for (int i = 0; i < numTriangles; i++) {
    srfVert_t *dv[3];
    for (int k = 0; k < 3; k++) dv[k] = &ctrl[tris[i].indexes[k] / width][tris[i].indexes[k] % width];
    R_CalcTangentVectors(dv);
  }
}

// Triangles, planes, normals and tangents of the work grid.
static int FinishWorkGrid(int width, int height) {
  const int numTriangles = MakeMeshTriangles(width, height, gridctrl, gridtriangles);
  MakeMeshNormals(width, height, gridctrl);
  MakeMeshTangentVectors(width, height, gridctrl, numTriangles, gridtriangles);
  return numTriangles;
}

// ---- grid records

static void *R_GridAlloc(int size) {
  // with stitching on, grids are replaced while loading: the heap lets them go
  return r_stitchCurves->integer ? ri.Z_Malloc(size) : ri.Hunk_Alloc(size, h_low);
}

srfGridMesh_t *R_CreateSurfaceGridMesh(int width, int height, srfVert_t ctrl[MAX_PATCH_GRID_SIZE][MAX_PATCH_GRID_SIZE],
                                       float table[2][MAX_PATCH_GRID_SIZE], int numTriangles,
                                       srfTriangle_t *triangles) {
  srfGridMesh_t *grid = (srfGridMesh_t *)R_GridAlloc(sizeof(*grid));
  memset(grid, 0, sizeof(*grid));
  grid->widthLodError = (float *)R_GridAlloc(width * sizeof(float));
  memcpy(grid->widthLodError, table[0], width * sizeof(float));
  grid->heightLodError = (float *)R_GridAlloc(height * sizeof(float));
  memcpy(grid->heightLodError, table[1], height * sizeof(float));
  grid->numTriangles = numTriangles;
  grid->triangles = (srfTriangle_t *)R_GridAlloc(numTriangles * sizeof(srfTriangle_t));
  memcpy(grid->triangles, triangles, numTriangles * sizeof(srfTriangle_t));
  grid->numVerts = width * height;
  grid->verts = (srfVert_t *)R_GridAlloc(grid->numVerts * sizeof(srfVert_t));
  grid->width = width;
  grid->height = height;
  grid->surfaceType = SF_GRID;
  ClearBounds(grid->bounds[0], grid->bounds[1]);
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) {
      grid->verts[r * width + c] = ctrl[r][c];
      AddPointToBounds(ctrl[r][c].xyz, grid->bounds[0], grid->bounds[1]);
    }
  for (int k = 0; k < 3; k++) grid->origin[k] = 0.5f * (grid->bounds[0][k] + grid->bounds[1][k]);
  grid->radius = Distance(grid->bounds[0], grid->origin);
  VectorCopy(grid->origin, grid->lodOrigin);
  grid->lodRadius = grid->radius;
  return grid;
}

void R_FreeSurfaceGridMesh(srfGridMesh_t *grid) {
  ri.Free(grid->widthLodError);
  ri.Free(grid->heightLodError);
  ri.Free(grid->triangles);
  ri.Free(grid->verts);
  ri.Free(grid);
}

// ---- subdivision

srfGridMesh_t *R_SubdividePatchToGrid(int width, int height, srfVert_t *points) {
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) gridctrl[r][c] = points[r * width + c];

  for (int dir = 0; dir < 2; dir++) {
    for (int j = 0; j < MAX_PATCH_GRID_SIZE; j++) errorTable[dir][j] = 0;
    for (int j = 0; j + 2 < width;) {
      // the largest distance of a segment's curve midpoint from its chord, over the rows
      float maxLenSquared = 0;
      for (int i = 0; i < height; i++) {
        const float *p0 = gridctrl[i][j].xyz, *p1 = gridctrl[i][j + 1].xyz, *p2 = gridctrl[i][j + 2].xyz;
        vec3_t mid, dir3, toMid, err;
        for (int k = 0; k < 3; k++) mid[k] = (p0[k] + 2 * p1[k] + p2[k]) * 0.25f;
        VectorSubtract(p2, p0, dir3);
        VectorNormalize2(dir3, dir3);
        VectorSubtract(mid, p0, toMid);
        VectorMA(toMid, -DotProduct(toMid, dir3), dir3, err);
        const float lenSquared = DotProduct(err, err);
        if (lenSquared > maxLenSquared) maxLenSquared = lenSquared;
      }
      const float maxLen = sqrtf(maxLenSquared);
      if (maxLen < PATCH_FLAT_DEVIATION) {
        errorTable[dir][j + 1] = PATCH_FLAT_MARK;
        j += 2;
        continue;
      }
      if (width + 2 > MAX_PATCH_GRID_SIZE || maxLen <= r_subdivisions->value) {
        errorTable[dir][j + 1] = 1.0f / maxLen;
        j += 2;
        continue;
      }
      errorTable[dir][j + 2] = 1.0f / maxLen;
      width += 2;
      for (int i = 0; i < height; i++) {
        srfVert_t prev, next, mid;
        LerpSurfaceVert(&gridctrl[i][j], &gridctrl[i][j + 1], &prev);
        LerpSurfaceVert(&gridctrl[i][j + 1], &gridctrl[i][j + 2], &next);
        LerpSurfaceVert(&prev, &next, &mid);
        for (int k = width - 1; k > j + 3; k--) gridctrl[i][k] = gridctrl[i][k - 2];
        gridctrl[i][j + 1] = prev;
        gridctrl[i][j + 2] = mid;
        gridctrl[i][j + 3] = next;
      }
      // the first half of the split segment is measured again
    }
    Transpose(width, height, gridctrl);
    const int t = width;
    width = height;
    height = t;
  }

  PutPointsOnCurve(gridctrl, width, height);

  // drop the lines that lie on the chords of every row (or column)
  for (int i = 1; i < width - 1; i++) {
    if (errorTable[0][i] != PATCH_FLAT_MARK) continue;
    for (int j = i + 1; j < width; j++) {
      for (int r = 0; r < height; r++) gridctrl[r][j - 1] = gridctrl[r][j];
      errorTable[0][j - 1] = errorTable[0][j];
    }
    width--;
  }
  for (int i = 1; i < height - 1; i++) {
    if (errorTable[1][i] != PATCH_FLAT_MARK) continue;
    for (int j = i + 1; j < height; j++) {
      for (int c = 0; c < width; c++) gridctrl[j - 1][c] = gridctrl[j][c];
      errorTable[1][j - 1] = errorTable[1][j];
    }
    height--;
  }

  // rows are the long direction; the quarter turn keeps the facing
  if (height > width) {
    Transpose(width, height, gridctrl);
    InvertErrorTable(errorTable, width, height);
    const int t = width;
    width = height;
    height = t;
    InvertCtrl(width, height, gridctrl);
  }

  const int numTriangles = FinishWorkGrid(width, height);
  return R_CreateSurfaceGridMesh(width, height, gridctrl, errorTable, numTriangles, gridtriangles);
}

// ---- row and column insertion (stitching: heap grids only)

// The work grid and error table, made into a new grid in place of the old
// one, which is freed; the LOD group (origin and radius) stays.
static srfGridMesh_t *R_ReplaceGrid(srfGridMesh_t *grid, int width, int height) {
  const int numTriangles = FinishWorkGrid(width, height);
  vec3_t lodOrigin;
  VectorCopy(grid->lodOrigin, lodOrigin);
  const float lodRadius = grid->lodRadius;
  R_FreeSurfaceGridMesh(grid);
  grid = R_CreateSurfaceGridMesh(width, height, gridctrl, errorTable, numTriangles, gridtriangles);
  VectorCopy(lodOrigin, grid->lodOrigin);
  grid->lodRadius = lodRadius;
  return grid;
}

// The new line lies halfway between its neighbours, except at (row, column)
// where it takes point. NULL, with the grid untouched, when the grid cannot
// grow or the place is not between two existing lines.
srfGridMesh_t *R_GridInsertColumn(srfGridMesh_t *grid, int column, int row, vec3_t point, float loderror) {
  const int oldWidth = grid->width, height = grid->height, width = oldWidth + 1;
  if (width > MAX_PATCH_GRID_SIZE) return nullptr;
  if (column < 1 || column >= oldWidth || row < 0 || row >= height) return nullptr;
  for (int i = 0, j = 0; i < width; i++) {
    if (i == column) {
      for (int r = 0; r < height; r++) {
        LerpSurfaceVert(&grid->verts[r * oldWidth + j - 1], &grid->verts[r * oldWidth + j], &gridctrl[r][i]);
        if (r == row) VectorCopy(point, gridctrl[r][i].xyz);
      }
      errorTable[0][i] = loderror;
      continue;
    }
    errorTable[0][i] = grid->widthLodError[j];
    for (int r = 0; r < height; r++) gridctrl[r][i] = grid->verts[r * oldWidth + j];
    j++;
  }
  for (int r = 0; r < height; r++) errorTable[1][r] = grid->heightLodError[r];
  return R_ReplaceGrid(grid, width, height);
}

srfGridMesh_t *R_GridInsertRow(srfGridMesh_t *grid, int row, int column, vec3_t point, float loderror) {
  const int width = grid->width, oldHeight = grid->height, height = oldHeight + 1;
  if (height > MAX_PATCH_GRID_SIZE) return nullptr;
  if (row < 1 || row >= oldHeight || column < 0 || column >= width) return nullptr;
  for (int i = 0, j = 0; i < height; i++) {
    if (i == row) {
      for (int c = 0; c < width; c++) {
        LerpSurfaceVert(&grid->verts[(j - 1) * width + c], &grid->verts[j * width + c], &gridctrl[i][c]);
        if (c == column) VectorCopy(point, gridctrl[i][c].xyz);
      }
      errorTable[1][i] = loderror;
      continue;
    }
    errorTable[1][i] = grid->heightLodError[j];
    for (int c = 0; c < width; c++) gridctrl[i][c] = grid->verts[j * width + c];
    j++;
  }
  for (int c = 0; c < width; c++) errorTable[0][c] = grid->widthLodError[c];
  return R_ReplaceGrid(grid, width, height);
}

// ---- edges shared between grids

static brboolean R_SamePoint(const float *a, const float *b) {
  for (int k = 0; k < 3; k++)
    if (fabsf(a[k] - b[k]) > PATCH_MERGE_EPSILON) return brfalse;
  return brtrue;
}

static brboolean R_Coincident(const float *a, const float *b) {
  for (int k = 0; k < 3; k++)
    if (fabsf(a[k] - b[k]) >= PATCH_COINCIDE_EPSILON) return brfalse;
  return brtrue;
}

int R_MergedWidthPoints(srfGridMesh_t *grid, int offset) {
  for (int i = 1; i < grid->width - 1; i++)
    for (int j = i + 1; j < grid->width - 1; j++)
      if (R_SamePoint(grid->verts[i + offset].xyz, grid->verts[j + offset].xyz)) return brtrue;
  return brfalse;
}

int R_MergedHeightPoints(srfGridMesh_t *grid, int offset) {
  for (int i = 1; i < grid->height - 1; i++)
    for (int j = i + 1; j < grid->height - 1; j++)
      if (R_SamePoint(grid->verts[grid->width * i + offset].xyz, grid->verts[grid->width * j + offset].xyz))
        return brtrue;
  return brfalse;
}

// One edge of a grid: its first or last row (a width edge) or its first or
// last column (a height edge).
typedef struct {
  srfGridMesh_t *grid;
  brboolean widthEdge;
  int line;  // the row of a width edge, the column of a height edge
} patchEdge_t;

static patchEdge_t R_GridEdge(srfGridMesh_t *grid, brboolean widthEdge, int last) {
  patchEdge_t e = {grid, widthEdge, 0};
  if (last) e.line = widthEdge ? grid->height - 1 : grid->width - 1;
  return e;
}

static int R_EdgeLength(const patchEdge_t *e) { return e->widthEdge ? e->grid->width : e->grid->height; }

static float *R_EdgePoint(const patchEdge_t *e, int p) {
  const srfGridMesh_t *g = e->grid;
  return e->widthEdge ? g->verts[e->line * g->width + p].xyz : g->verts[p * g->width + e->line].xyz;
}

static float R_EdgeLodError(const patchEdge_t *e, int p) {
  return e->widthEdge ? e->grid->widthLodError[p] : e->grid->heightLodError[p];
}

static int R_EdgeMerged(const patchEdge_t *e) {
  return e->widthEdge ? R_MergedWidthPoints(e->grid, e->line * e->grid->width)
                      : R_MergedHeightPoints(e->grid, e->line);
}

static srfGridMesh_t *R_SurfaceGrid(int num) {
  surfaceType_t *data = s_worldData.surfaces[num].data;
  return data && *data == SF_GRID ? (srfGridMesh_t *)data : nullptr;
}

static bool R_SameLodGroup(const vec3_t origin1, float radius1, const srfGridMesh_t *g2) {
  return radius1 == g2->lodRadius && origin1[0] == g2->lodOrigin[0] && origin1[1] == g2->lodOrigin[1] &&
         origin1[2] == g2->lodOrigin[2];
}

// Looks for the span (a, b) of grid1's edge along grid2's edges and, on the
// first match, gives grid2 the missing vertex mid.
static brboolean R_StitchSpan(const patchEdge_t *e1, int a, int b, int mid, int grid2num) {
  srfGridMesh_t *grid2 = R_SurfaceGrid(grid2num);
  const float *p1 = R_EdgePoint(e1, a), *p2 = R_EdgePoint(e1, b);
  for (int widthEdge = 1; widthEdge >= 0; widthEdge--) {
    if (widthEdge ? grid2->width >= MAX_PATCH_GRID_SIZE : grid2->height >= MAX_PATCH_GRID_SIZE) continue;
    for (int last = 0; last < 2; last++) {
      const patchEdge_t e2 = R_GridEdge(grid2, (brboolean)widthEdge, last);
      const int length2 = R_EdgeLength(&e2);
      for (int l = 0; l < length2 - 1; l++) {
        const float *q1 = R_EdgePoint(&e2, l), *q2 = R_EdgePoint(&e2, l + 1);
        if (!R_SamePoint(p1, q1) || !R_SamePoint(p2, q2) || R_Coincident(q1, q2)) continue;
        srfGridMesh_t *stitched =
            widthEdge ? R_GridInsertColumn(grid2, l + 1, e2.line, R_EdgePoint(e1, mid), R_EdgeLodError(e1, mid))
                      : R_GridInsertRow(grid2, l + 1, e2.line, R_EdgePoint(e1, mid), R_EdgeLodError(e1, mid));
        if (!stitched) continue;
        stitched->lodStitched = 0;
        s_worldData.surfaces[grid2num].data = &stitched->surfaceType;
        return brtrue;
      }
    }
  }
  return brfalse;
}

int R_StitchPatches(int grid1num, int grid2num) {
  srfGridMesh_t *grid1 = R_SurfaceGrid(grid1num);
  // width edges forward, height edges forward, then both backward
  for (int pass = 0; pass < 4; pass++) {
    const brboolean widthEdge = (pass & 1) == 0 ? brtrue : brfalse;
    const bool backward = pass >= 2;
    for (int last = 0; last < 2; last++) {
      const patchEdge_t e1 = R_GridEdge(grid1, widthEdge, last);
      if (R_EdgeMerged(&e1)) continue;
      const int length = R_EdgeLength(&e1);
      if (!backward) {
        for (int k = 0; k < length - 2; k += 2)
          if (R_StitchSpan(&e1, k, k + 2, k + 1, grid2num)) return brtrue;
      } else {
        for (int k = length - 1; k > 1; k -= 2)
          if (R_StitchSpan(&e1, k, k - 2, k - 1, grid2num)) return brtrue;
      }
    }
  }
  return brfalse;
}

int R_TryStitchingPatch(int grid1num) {
  // an insertion may replace grid1 itself: keep only its group
  const srfGridMesh_t *grid1 = R_SurfaceGrid(grid1num);
  vec3_t lodOrigin;
  VectorCopy(grid1->lodOrigin, lodOrigin);
  const float lodRadius = grid1->lodRadius;
  int numstitches = 0;
  for (int j = 0; j < s_worldData.numSurfaces; j++) {
    const srfGridMesh_t *grid2 = R_SurfaceGrid(j);
    if (!grid2 || !R_SameLodGroup(lodOrigin, lodRadius, grid2)) continue;
    while (R_StitchPatches(grid1num, j)) numstitches++;
  }
  return numstitches;
}

// Ends: every insertion makes a grid larger, and grids stop at the limit.
void R_StitchAllPatches(void) {
  ri.Printf(PRINT_DEVELOPER, "...stitching LoD cracks\n");
  int numstitches = 0;
  brboolean stitched;
  do {
    stitched = brfalse;
    for (int i = 0; i < s_worldData.numSurfaces; i++) {
      srfGridMesh_t *grid = R_SurfaceGrid(i);
      if (!grid || grid->lodStitched) continue;
      grid->lodStitched = 1;
      stitched = brtrue;
      numstitches += R_TryStitchingPatch(i);
    }
  } while (stitched);
  ri.Printf(PRINT_DEVELOPER, "stitched %d LoD cracks\n", numstitches);
}

// ---- shared level-of-detail errors

// Every inner vertex of grid2's usable edges that is the point p takes
// error as its column's or row's value.
static brboolean R_ShareLodError(srfGridMesh_t *grid2, const float *p, float error) {
  brboolean touched = brfalse;
  for (int widthEdge = 1; widthEdge >= 0; widthEdge--)
    for (int last = 0; last < 2; last++) {
      const patchEdge_t e2 = R_GridEdge(grid2, (brboolean)widthEdge, last);
      if (R_EdgeMerged(&e2)) continue;
      const int length2 = R_EdgeLength(&e2);
      for (int l = 1; l < length2 - 1; l++) {
        if (!R_SamePoint(p, R_EdgePoint(&e2, l))) continue;
        (widthEdge ? grid2->widthLodError : grid2->heightLodError)[l] = error;
        touched = brtrue;
      }
    }
  return touched;
}

void R_FixSharedVertexLodError_r(int start, srfGridMesh_t *grid1) {
  for (int j = start; j < s_worldData.numSurfaces; j++) {
    srfGridMesh_t *grid2 = R_SurfaceGrid(j);
    if (!grid2 || grid2->lodFixed == 2 || !R_SameLodGroup(grid1->lodOrigin, grid1->lodRadius, grid2)) continue;
    brboolean touched = brfalse;
    for (int widthEdge = 1; widthEdge >= 0; widthEdge--)
      for (int last = 0; last < 2; last++) {
        const patchEdge_t e1 = R_GridEdge(grid1, (brboolean)widthEdge, last);
        if (R_EdgeMerged(&e1)) continue;
        const int length = R_EdgeLength(&e1);
        for (int k = 1; k < length - 1; k++)
          if (R_ShareLodError(grid2, R_EdgePoint(&e1, k), R_EdgeLodError(&e1, k))) touched = brtrue;
      }
    if (touched) {
      grid2->lodFixed = 2;
      R_FixSharedVertexLodError_r(start, grid2);
    }
  }
}

void R_FixSharedVertexLodError(void) {
  for (int i = 0; i < s_worldData.numSurfaces; i++) {
    srfGridMesh_t *grid = R_SurfaceGrid(i);
    if (!grid || grid->lodFixed) continue;
    grid->lodFixed = 2;
    R_FixSharedVertexLodError_r(i + 1, grid);
  }
}

// ---- the end of loading: heap grids become permanent

void R_MovePatchSurfacesToHunk(void) {
  for (int i = 0; i < s_worldData.numSurfaces; i++) {
    srfGridMesh_t *grid = R_SurfaceGrid(i);
    if (!grid) continue;
    srfGridMesh_t *hunkgrid = (srfGridMesh_t *)ri.Hunk_Alloc(sizeof(*grid), h_low);
    memcpy(hunkgrid, grid, sizeof(*grid));
    hunkgrid->widthLodError = (float *)ri.Hunk_Alloc(grid->width * sizeof(float), h_low);
    memcpy(hunkgrid->widthLodError, grid->widthLodError, grid->width * sizeof(float));
    hunkgrid->heightLodError = (float *)ri.Hunk_Alloc(grid->height * sizeof(float), h_low);
    memcpy(hunkgrid->heightLodError, grid->heightLodError, grid->height * sizeof(float));
    hunkgrid->triangles = (srfTriangle_t *)ri.Hunk_Alloc(grid->numTriangles * sizeof(srfTriangle_t), h_low);
    memcpy(hunkgrid->triangles, grid->triangles, grid->numTriangles * sizeof(srfTriangle_t));
    hunkgrid->verts = (srfVert_t *)ri.Hunk_Alloc(grid->numVerts * sizeof(srfVert_t), h_low);
    memcpy(hunkgrid->verts, grid->verts, grid->numVerts * sizeof(srfVert_t));
    R_FreeSurfaceGridMesh(grid);
    s_worldData.surfaces[i].data = &hunkgrid->surfaceType;
  }
}
