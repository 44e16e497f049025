// tr_model_mdc.cpp: the MDC loader: vertex-animated meshes stored as a few
// full base frames plus byte offsets per frame, and tags as 16-bit origins
// and angles. Builds the same meshes as the MD3 loader and hands them to
// the shared GPU-surface step.
// Owns nothing past a load. Files are outside input: counts, blocks and
// frame-table entries are checked before anything is built. Main thread.
#include "tr_model_mdv.h"

#define MDC_IDENT_VERSION 2
#define MDC_HEADER_BYTES 112
#define MDC_SURFACE_BYTES 124
#define MDC_TAG_BYTES 12
// One step of a stored 16-bit coordinate is 1/64 of a unit, so positions reach about 512 units
// either way; a stored 640 decodes to 10.
#define MDC_XYZ_SCALE (1.0f / 64)
// A stored 32700 stands for a full turn, so 8175 decodes to 90 degrees.
#define MDC_ANGLE_SCALE (360.0f / 32700.0f)
// A compressed byte counts steps of 0.05 units around MDC_OFFSET_ZERO: 0 gives -6.35, 127 gives 0
// and 255 gives 6.4.
#define MDC_OFFSET_SCALE 0.05f
#define MDC_OFFSET_ZERO 127
#define MDC_FORCED_HALF 128  // the box some vehicles get whatever their files say
#define MDC_FORCED_RADIUS 256

// header fields
#define MDC_NUM_FRAMES 76
#define MDC_NUM_TAGS 80
#define MDC_NUM_SURFACES 84
#define MDC_OFS_FRAMES 92
#define MDC_OFS_TAG_NAMES 96
#define MDC_OFS_TAGS 100
#define MDC_OFS_SURFACES 104
#define MDC_OFS_END 108

// surface fields, from the surface's start
enum {
  MDCS_NAME = 4,
  MDCS_NUM_COMP = 72,
  MDCS_NUM_BASE = 76,
  MDCS_NUM_VERTS = 84,
  MDCS_NUM_TRIANGLES = 88,
  MDCS_OFS_TRIANGLES = 92,
  MDCS_OFS_SHADERS = 96,
  MDCS_OFS_ST = 100,
  MDCS_OFS_BASE = 104,
  MDCS_OFS_COMP = 108,
  MDCS_OFS_BASE_TABLE = 112,
  MDCS_OFS_COMP_TABLE = 116,
  MDCS_OFS_END = 120,
};

// Offsets inside a surface count from that surface's start, so the stored value is added to it;
// the 64-bit sum cannot wrap for a large or negative file value.
static int64_t R_MDCField(const mdvFile_t *f, int64_t surface, int field) {
  return surface + R_MDVInt(f, surface + field);
}

// Every frame's entries of both tables name frames the surface has (a
// negative compressed entry means none).
static brboolean R_MDCTablesInRange(const mdvFile_t *f, int64_t at, int numFrames, int numBase, int numComp) {
  const int64_t base = R_MDCField(f, at, MDCS_OFS_BASE_TABLE), comp = R_MDCField(f, at, MDCS_OFS_COMP_TABLE);
  for (int i = 0; i < numFrames; i++) {
    const int b = R_MDVShort(f, base + 2 * i), c = R_MDVShort(f, comp + 2 * i);
    if (b < 0 || b >= numBase) return brfalse;
    // With no compressed frames at all, whatever the table holds is accepted, because
    // R_MDCVertexes tests numComp before it uses the entry.
    if (c >= numComp && numComp > 0) return brfalse;
  }
  return brtrue;
}

// Walks the surfaces by the same offsets R_LoadMDC later follows, so the builder can read without
// further tests. The caller has already checked the header and that there is at least one frame. A
// new field read by the builder needs its check here.
static brboolean R_CheckMDC(const mdvFile_t *f, const char *name) {
  const char *L = "R_LoadMDC";
  const int numFrames = R_MDVInt(f, MDC_NUM_FRAMES), numTags = R_MDVInt(f, MDC_NUM_TAGS),
            numSurfaces = R_MDVInt(f, MDC_NUM_SURFACES);
  if (numTags < 0 || numSurfaces < 0) return R_MDVRefuse(L, name, "negative count");
  if (!R_MDVBlock(f, R_MDVInt(f, MDC_OFS_FRAMES), numFrames, MDV_FRAME_BYTES)) return R_MDVRefuse(L, name, "frames");
  if (!R_MDVBlock(f, R_MDVInt(f, MDC_OFS_TAG_NAMES), numTags, MAX_BRPATH)) return R_MDVRefuse(L, name, "tag names");
  // The product is taken in 64 bits: two large 32-bit counts could otherwise wrap to a small
  // number and pass.
  if (!R_MDVBlock(f, R_MDVInt(f, MDC_OFS_TAGS), (int64_t)numFrames * numTags, MDC_TAG_BYTES))
    return R_MDVRefuse(L, name, "tags");
  int64_t at = R_MDVInt(f, MDC_OFS_SURFACES);
  for (int s = 0; s < numSurfaces; s++) {
    if (!R_MDVBlock(f, at, 1, MDC_SURFACE_BYTES)) return R_MDVRefuse(L, name, "surface header");
    const int numComp = R_MDVInt(f, at + MDCS_NUM_COMP), numBase = R_MDVInt(f, at + MDCS_NUM_BASE),
              numVerts = R_MDVInt(f, at + MDCS_NUM_VERTS), numTriangles = R_MDVInt(f, at + MDCS_NUM_TRIANGLES),
              ofsEnd = R_MDVInt(f, at + MDCS_OFS_END);
    // Exceeding a mesh limit is raised through ri.Error, unlike the damaged layouts around it,
    // which are refused with a warning and brfalse.
    if (numVerts > MD3_MAX_VERTS)
      ri.Error(ERR_DROP, "R_LoadMDC: %s has more than %i verts on a surface (%i)", name, MD3_MAX_VERTS, numVerts);
    if (numTriangles > MD3_MAX_TRIANGLES)
      ri.Error(ERR_DROP, "R_LoadMDC: %s has more than %i triangles on a surface (%i)", name, MD3_MAX_TRIANGLES,
               numTriangles);
    // Tested before the counts enter the block sizes below, where two negative counts would
    // multiply to a positive one.
    if (numVerts < 0 || numTriangles < 0 || numComp < 0 || numBase < 0)
      return R_MDVRefuse(L, name, "negative surface count");
    if (!R_MDVBlock(f, R_MDCField(f, at, MDCS_OFS_TRIANGLES), numTriangles, 12)) return R_MDVRefuse(L, name, "triangles");
    if (!R_MDVBlock(f, R_MDCField(f, at, MDCS_OFS_SHADERS), 1, MDV_SHADER_BYTES)) return R_MDVRefuse(L, name, "material");
    if (!R_MDVBlock(f, R_MDCField(f, at, MDCS_OFS_ST), numVerts, 8)) return R_MDVRefuse(L, name, "texture coordinates");
    // A base vertex takes 8 bytes, of which R_MDCVertexes reads the first three shorts; a
    // compressed vertex takes 4.
    if (!R_MDVBlock(f, R_MDCField(f, at, MDCS_OFS_BASE), (int64_t)numBase * numVerts, 8))
      return R_MDVRefuse(L, name, "base frames");
    if (!R_MDVBlock(f, R_MDCField(f, at, MDCS_OFS_COMP), (int64_t)numComp * numVerts, 4))
      return R_MDVRefuse(L, name, "compressed frames");
    // Both tables must lie inside the file before R_MDCTablesInRange reads their entries, one
    // short per frame.
    if (!R_MDVBlock(f, R_MDCField(f, at, MDCS_OFS_BASE_TABLE), numFrames, 2) ||
        !R_MDVBlock(f, R_MDCField(f, at, MDCS_OFS_COMP_TABLE), numFrames, 2))
      return R_MDVRefuse(L, name, "frame tables");
    if (!R_MDCTablesInRange(f, at, numFrames, numBase, numComp)) return R_MDVRefuse(L, name, "frame table entry");
    if (!R_MDVTrianglesInRange(f, R_MDCField(f, at, MDCS_OFS_TRIANGLES), numTriangles, numVerts))
      return R_MDVRefuse(L, name, "triangle index");
    if (!R_MDVBufferFits(numFrames, numVerts)) return R_MDVRefuse(L, name, "too many frames");
    // The size matters only when another surface follows, since it is what leads to that one. The
    // minimum makes each step move forward past the current header.
    if (s + 1 < numSurfaces && ofsEnd < MDC_SURFACE_BYTES) return R_MDVRefuse(L, name, "surface size");
    at += ofsEnd;
  }
  return brtrue;
}

// Expands the file's frames into one full vertex array, frame after frame: each frame picks a base
// frame through one table and, where the other table names one, adds a compressed frame of small
// offsets. Needs surf->numVerts set and the tables checked.
static void R_MDCVertexes(const mdvFile_t *f, int64_t at, int numFrames, mdvSurface_t *surf) {
  const int V = surf->numVerts, numComp = R_MDVInt(f, at + MDCS_NUM_COMP);
  const int64_t base = R_MDCField(f, at, MDCS_OFS_BASE), comp = R_MDCField(f, at, MDCS_OFS_COMP);
  const int64_t baseTable = R_MDCField(f, at, MDCS_OFS_BASE_TABLE), compTable = R_MDCField(f, at, MDCS_OFS_COMP_TABLE);
  // The spare element keeps the request above zero bytes for a surface without vertexes.
  surf->verts = (mdvVertex_t *)ri.Hunk_Alloc(sizeof(mdvVertex_t) * ((size_t)numFrames * V + 1), h_low);
  for (int fr = 0; fr < numFrames; fr++) {
    const int b = R_MDVShort(f, baseTable + 2 * fr), c = R_MDVShort(f, compTable + 2 * fr);
    for (int j = 0; j < V; j++) {
      mdvVertex_t *v = &surf->verts[(size_t)fr * V + j];
      // Base frames lie back to back, V vertexes each: with V = 100, base frame 2 and vertex 5,
      // the read starts 8 * 205 = 1640 bytes into the block.
      for (int k = 0; k < 3; k++) v->xyz[k] = R_MDVShort(f, base + 8 * ((int64_t)b * V + j) + 2 * k) * MDC_XYZ_SCALE;
      if (numComp > 0 && c >= 0) {
        // The low three bytes are the x, y and z offsets and the top byte is not used. A byte of
        // 147 adds (147 - 127) * 0.05 = 1 unit.
        const uint32_t word = (uint32_t)R_MDVInt(f, comp + 4 * ((int64_t)c * V + j));
        for (int k = 0; k < 3; k++)
          v->xyz[k] += ((int)((word >> (8 * k)) & 0xff) - MDC_OFFSET_ZERO) * MDC_OFFSET_SCALE;
      }
    }
  }
}

brboolean R_LoadMDC(model_t *mod, int lod, void *buffer, int bufferSize, const char *modName) {
  const mdvFile_t file = {(const byte *)buffer, bufferSize}, *f = &file;
  if (!R_MDVBlock(f, 0, 1, MDC_HEADER_BYTES)) return R_MDVRefuse("R_LoadMDC", modName, "header");
  const int version = R_MDVInt(f, 4);
  if (version != MDC_IDENT_VERSION) {
    ri.Printf(PRINT_WARNING, "R_LoadMDC: %s has wrong version (%i should be %i)\n", modName, version,
              MDC_IDENT_VERSION);
    return brfalse;
  }
  const int numFrames = R_MDVInt(f, MDC_NUM_FRAMES);
  // Leaving here is what lets R_CheckMDC and the allocations below count on a positive frame
  // number. Unlike the other refusals, this one still sets the model's type and size.
  if (numFrames <= 0) {
    mod->type = MOD_MESH;
    mod->dataSize += R_MDVInt(f, MDC_OFS_END);
    ri.Printf(PRINT_WARNING, "R_LoadMDC: '%s' has no frames\n", modName);
    return brfalse;
  }
  // Runs before the first allocation and before mod is touched, so a refused layout leaves no
  // half-built model behind.
  if (!R_CheckMDC(f, modName)) return brfalse;

  mod->type = MOD_MESH;
  mod->dataSize += R_MDVInt(f, MDC_OFS_END);
  mdvModel_t *mdv = (mdvModel_t *)ri.Hunk_Alloc(sizeof(*mdv), h_low);
  memset(mdv, 0, sizeof(*mdv));
  mod->mdv[lod] = mdv;

  // these vehicles' files carry boxes too small for their turning parts
  const brboolean forcedBox = (brboolean)(strstr(modName, "sherman") || strstr(modName, "mg42"));
  mdv->numFrames = numFrames;
  mdv->frames = (mdvFrame_t *)ri.Hunk_Alloc(sizeof(mdvFrame_t) * numFrames, h_low);
  for (int i = 0; i < numFrames; i++) {
    mdvFrame_t *frame = &mdv->frames[i];
    R_MDVFrame(f, R_MDVInt(f, MDC_OFS_FRAMES) + (int64_t)i * MDV_FRAME_BYTES, frame);
    if (forcedBox) {
      // Has to follow R_MDVFrame, whose bounds and radius it replaces. The radius of 256 is larger
      // than the box's half diagonal, about 222.
      VectorSet(frame->bounds[0], -MDC_FORCED_HALF, -MDC_FORCED_HALF, -MDC_FORCED_HALF);
      VectorSet(frame->bounds[1], MDC_FORCED_HALF, MDC_FORCED_HALF, MDC_FORCED_HALF);
      frame->radius = MDC_FORCED_RADIUS;
    }
  }

  mdv->numTags = R_MDVInt(f, MDC_NUM_TAGS);
  mdv->tags = (mdvTag_t *)ri.Hunk_Alloc(sizeof(mdvTag_t) * (numFrames * mdv->numTags + 1), h_low);
  mdv->tagNames = (mdvTagName_t *)ri.Hunk_Alloc(sizeof(mdvTagName_t) * (mdv->numTags + 1), h_low);
  for (int i = 0; i < mdv->numTags; i++)
    R_MDVName(f, R_MDVInt(f, MDC_OFS_TAG_NAMES) + (int64_t)i * MAX_BRPATH, mdv->tagNames[i].name);
  // Tags are converted in file order, so one flat index over frames times tags serves both sides.
  // Each record is six shorts: the origin in bytes 0 to 5, the angles in bytes 6 to 11.
  for (int i = 0; i < numFrames * mdv->numTags; i++) {
    const int64_t ofs = R_MDVInt(f, MDC_OFS_TAGS) + (int64_t)i * MDC_TAG_BYTES;
    vec3_t angles;
    for (int k = 0; k < 3; k++) {
      mdv->tags[i].origin[k] = R_MDVShort(f, ofs + 2 * k) * MDC_XYZ_SCALE;
      angles[k] = R_MDVShort(f, ofs + 6 + 2 * k) * MDC_ANGLE_SCALE;
    }
    AnglesToAxis(angles, mdv->tags[i].axis);
  }

  mdv->numSurfaces = R_MDVInt(f, MDC_NUM_SURFACES);
  mdv->surfaces = (mdvSurface_t *)ri.Hunk_Alloc(sizeof(mdvSurface_t) * (mdv->numSurfaces + 1), h_low);
  // Zeroed so that surface fields not filled in below start out as zero or null.
  memset(mdv->surfaces, 0, sizeof(mdvSurface_t) * (mdv->numSurfaces + 1));
  int64_t at = R_MDVInt(f, MDC_OFS_SURFACES);
  for (int s = 0; s < mdv->numSurfaces; s++) {
    mdvSurface_t *surf = &mdv->surfaces[s];
    surf->surfaceType = SF_MDV;
    surf->model = mdv;
    R_MDVName(f, at + MDCS_NAME, surf->name);
    R_MDVSurfaceName(surf->name);
    char shaderName[MAX_BRPATH];
    R_MDVName(f, R_MDCField(f, at, MDCS_OFS_SHADERS), shaderName);
    surf->shader = R_FindShader(shaderName, SHADER_3D_DYNAMIC, brtrue);
    surf->numTriangles = R_MDVInt(f, at + MDCS_NUM_TRIANGLES);
    R_MDVReadTriangles(f, R_MDCField(f, at, MDCS_OFS_TRIANGLES), surf);
    // Must be set before R_MDCVertexes, which takes the vertex count from the surface to size and
    // fill its array.
    surf->numVerts = R_MDVInt(f, at + MDCS_NUM_VERTS);
    R_MDCVertexes(f, at, numFrames, surf);
    R_MDVReadSt(f, R_MDCField(f, at, MDCS_OFS_ST), surf);
    // Steps to the next surface exactly as R_CheckMDC did; after the last one the result is not
    // used.
    at += R_MDVInt(f, at + MDCS_OFS_END);
  }
  // Comes last because it works from the finished model, with the surfaces' triangles, vertexes
  // and texture coordinates in place.
  R_MDVFinish(mdv, "MDC");
  return brtrue;
}
