// tr_model_md3.cpp: the MD3 loader and what both vertex-animated formats
// share once their meshes are read: per-frame tangent frames and one GPU
// surface per mesh surface (every frame in one static vertex buffer, the
// triangles in an index buffer).
// Owns nothing past a load: the meshes belong to their model, on the hunk.
// Files are outside input: every count and block is checked against the
// file in 64-bit arithmetic before anything is built, and a file that
// fails is refused with a warning naming it. Main thread only.
#include "tr_model_mdv.h"

#define MD3_IDENT_VERSION 15
#define MD3_HEADER_BYTES 108
#define MD3_SURFACE_BYTES 108
#define MD3_XYZ_SCALE (1.0f / 64)

// ---- reading and checking

int32_t R_MDVInt(const mdvFile_t *f, int64_t ofs) {
  int32_t v;
  memcpy(&v, f->data + ofs, sizeof(v));
  return v;
}

int16_t R_MDVShort(const mdvFile_t *f, int64_t ofs) {
  int16_t v;
  memcpy(&v, f->data + ofs, sizeof(v));
  return v;
}

float R_MDVFloat(const mdvFile_t *f, int64_t ofs) {
  float v;
  memcpy(&v, f->data + ofs, sizeof(v));
  return v;
}

// A name from a 64-byte field: at most 63 characters, always terminated.
void R_MDVName(const mdvFile_t *f, int64_t ofs, char *out) {
  memcpy(out, f->data + ofs, MAX_BRPATH - 1);
  out[MAX_BRPATH - 1] = 0;
}

brboolean R_MDVBlock(const mdvFile_t *f, int64_t ofs, int64_t count, int64_t bytes) {
  return (brboolean)(ofs >= 0 && count >= 0 && ofs <= f->size && count * bytes <= f->size - ofs);
}

brboolean R_MDVRefuse(const char *loader, const char *name, const char *why) {
  ri.Printf(PRINT_WARNING, "WARNING: %s: %s is malformed (%s)\n", loader, name, why);
  return brfalse;
}

void R_MDVSurfaceName(char *name) {
  Br_strlwr(name);
  const int len = (int)strlen(name);
  // a trailing "_<digit>" names a detail level, not the surface
  if (len > 2 && name[len - 2] == '_') name[len - 2] = 0;
}

void R_MDVFrame(const mdvFile_t *f, int64_t ofs, mdvFrame_t *frame) {
  for (int k = 0; k < 3; k++) {
    frame->bounds[0][k] = R_MDVFloat(f, ofs + 4 * k);
    frame->bounds[1][k] = R_MDVFloat(f, ofs + 12 + 4 * k);
    frame->localOrigin[k] = R_MDVFloat(f, ofs + 24 + 4 * k);
  }
  frame->radius = R_MDVFloat(f, ofs + 36);
}

// Triangle indexes from the file, each checked against the surface's
// vertexes; false when one is outside.
brboolean R_MDVTrianglesInRange(const mdvFile_t *f, int64_t ofs, int numTriangles, int numVerts) {
  for (int64_t i = 0; i < (int64_t)numTriangles * 3; i++) {
    const int32_t index = R_MDVInt(f, ofs + 4 * i);
    if (index < 0 || index >= numVerts) return brfalse;
  }
  return brtrue;
}

void R_MDVReadTriangles(const mdvFile_t *f, int64_t ofs, mdvSurface_t *surf) {
  surf->triangles = (srfTriangle_t *)ri.Hunk_Alloc(sizeof(srfTriangle_t) * surf->numTriangles, h_low);
  memset(surf->triangles, 0, sizeof(srfTriangle_t) * surf->numTriangles);
  for (int i = 0; i < surf->numTriangles; i++)
    for (int k = 0; k < 3; k++) surf->triangles[i].indexes[k] = R_MDVInt(f, ofs + 12 * i + 4 * k);
  R_CalcSurfaceTriangleNeighbors(surf->numTriangles, surf->triangles);
}

void R_MDVReadSt(const mdvFile_t *f, int64_t ofs, mdvSurface_t *surf) {
  surf->st = (mdvSt_t *)ri.Hunk_Alloc(sizeof(mdvSt_t) * surf->numVerts, h_low);
  for (int j = 0; j < surf->numVerts; j++) {
    surf->st[j].st[0] = R_MDVFloat(f, ofs + 8 * j);
    surf->st[j].st[1] = R_MDVFloat(f, ofs + 8 * j + 4);
  }
}

// ---- tangent frames and GPU surfaces

static void R_MDVTangentFrames(const mdvModel_t *mdv, mdvSurface_t *surf) {
  const int numVerts = surf->numVerts;
  for (int i = 0; i < mdv->numFrames * numVerts; i++) {
    VectorClear(surf->verts[i].normal);
    VectorClear(surf->verts[i].tangent);
    VectorClear(surf->verts[i].binormal);
  }
  for (int f = 0; f < mdv->numFrames; f++) {
    mdvVertex_t *frame = surf->verts + (size_t)f * numVerts;
    for (int i = 0; i < surf->numTriangles; i++) {
      const int *idx = surf->triangles[i].indexes;
      vec3_t t, b, n;
      R_CalcTangentSpace(t, b, n, frame[idx[0]].xyz, frame[idx[1]].xyz, frame[idx[2]].xyz, surf->st[idx[0]].st,
                         surf->st[idx[1]].st, surf->st[idx[2]].st);
      for (int k = 0; k < 3; k++) {
        VectorAdd(frame[idx[k]].tangent, t, frame[idx[k]].tangent);
        VectorAdd(frame[idx[k]].binormal, b, frame[idx[k]].binormal);
        VectorAdd(frame[idx[k]].normal, n, frame[idx[k]].normal);
      }
    }
  }
  for (int i = 0; i < mdv->numFrames * numVerts; i++) {
    VectorNormalize(surf->verts[i].tangent);
    VectorNormalize(surf->verts[i].binormal);
    VectorNormalize(surf->verts[i].normal);
  }
}

static void R_PutVec4(float *out, const vec3_t v, float w) {
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
  out[3] = w;
}

// Every frame of one surface in one static buffer: positions of all frames,
// the texture coordinates once, then tangents, binormals and normals of
// all frames, four floats per entry.
static srfVBOMDVMesh_t *R_MDVSurfaceBuffers(mdvModel_t *mdv, mdvSurface_t *surf, const char *kind) {
  const int F = mdv->numFrames, V = surf->numVerts;
  const int entry = 4 * sizeof(float), block = entry * V;
  srfVBOMDVMesh_t *vs = (srfVBOMDVMesh_t *)ri.Hunk_Alloc(sizeof(*vs), h_low);
  memset(vs, 0, sizeof(*vs));
  vs->surfaceType = SF_VBO_MDVMESH;
  vs->mdvModel = mdv;
  vs->mdvSurface = surf;
  vs->numIndexes = surf->numTriangles * 3;
  vs->numVerts = V;
  vs->ibo = R_CreateIBO2(va("static%sMesh_IBO %s", kind, surf->name), surf->numTriangles, surf->triangles,
                         VBO_USAGE_STATIC);

  const int dataSize = (4 * F + 1) * block;
  float *data = (float *)ri.Hunk_AllocateTempMemory(dataSize);
  const int ofsSt = F * block, ofsTangents = (F + 1) * block, ofsBinormals = (2 * F + 1) * block,
            ofsNormals = (3 * F + 1) * block;
  for (int f = 0; f < F; f++) {
    for (int j = 0; j < V; j++) {
      const mdvVertex_t *v = &surf->verts[(size_t)f * V + j];
      const int at = (f * block + j * entry) / (int)sizeof(float);
      R_PutVec4(data + at, v->xyz, 1);
      R_PutVec4(data + at + ofsTangents / (int)sizeof(float), v->tangent, 1);
      R_PutVec4(data + at + ofsBinormals / (int)sizeof(float), v->binormal, 1);
      R_PutVec4(data + at + ofsNormals / (int)sizeof(float), v->normal, 1);
    }
  }
  for (int j = 0; j < V; j++) {
    const vec3_t st = {surf->st[j].st[0], surf->st[j].st[1], 0};
    R_PutVec4(data + (ofsSt + j * entry) / (int)sizeof(float), st, 1);
  }
  VBO_t *vbo = R_CreateVBO(va("static%sMesh_VBO '%s'", kind, surf->name), (byte *)data, dataSize, VBO_USAGE_STATIC);
  vbo->ofsXYZ = 0;
  vbo->ofsTexCoords = vbo->ofsLightCoords = ofsSt;
  vbo->ofsTangents = ofsTangents;
  vbo->ofsBinormals = ofsBinormals;
  vbo->ofsNormals = ofsNormals;
  vbo->sizeXYZ = vbo->sizeTangents = vbo->sizeBinormals = vbo->sizeNormals = block;
  vbo->vertexesNum = V;
  vbo->attribs = ATTR_POSITION | ATTR_TEXCOORD | ATTR_TANGENT | ATTR_BINORMAL | ATTR_NORMAL;
  ri.Hunk_FreeTempMemory(data);
  vs->vbo = vbo;
  return vs;
}

void R_MDVFinish(mdvModel_t *mdv, const char *kind) {
  // One buffer set per surface, kept straight in the model's hunk array: a drop error while a
  // buffer is made (a name too long for the back end) must leave no heap block behind.
  mdv->vboSurfaces = (srfVBOMDVMesh_t **)ri.Hunk_Alloc(sizeof(srfVBOMDVMesh_t *) * (mdv->numSurfaces + 1), h_low);
  mdv->numVBOSurfaces = 0;
  for (int i = 0; i < mdv->numSurfaces; i++) {
    mdvSurface_t *surf = &mdv->surfaces[i];
    R_MDVTangentFrames(mdv, surf);
    mdv->vboSurfaces[mdv->numVBOSurfaces++] = R_MDVSurfaceBuffers(mdv, surf, kind);
  }
}

// The GPU buffer of a surface must fit an int: (4F + 1) blocks of 16 V bytes.
brboolean R_MDVBufferFits(int numFrames, int numVerts) {
  return (brboolean)(((int64_t)4 * numFrames + 1) * numVerts * 16 <= INT32_MAX);
}

// ---- MD3

// Every count and block of the file, before anything is built; the
// surface limits are the drop errors they always were.
static brboolean R_CheckMD3(const mdvFile_t *f, const char *name) {
  const char *L = "R_LoadMD3";
  const int numFrames = R_MDVInt(f, 76), numTags = R_MDVInt(f, 80), numSurfaces = R_MDVInt(f, 84);
  if (numTags < 0 || numSurfaces < 0) return R_MDVRefuse(L, name, "negative count");
  if (!R_MDVBlock(f, R_MDVInt(f, 92), numFrames, MDV_FRAME_BYTES)) return R_MDVRefuse(L, name, "frames");
  if (!R_MDVBlock(f, R_MDVInt(f, 96), (int64_t)numFrames * numTags, MD3_TAG_BYTES))
    return R_MDVRefuse(L, name, "tags");
  int64_t at = R_MDVInt(f, 100);
  for (int s = 0; s < numSurfaces; s++) {
    if (!R_MDVBlock(f, at, 1, MD3_SURFACE_BYTES)) return R_MDVRefuse(L, name, "surface header");
    const int surfFrames = R_MDVInt(f, at + 72), numVerts = R_MDVInt(f, at + 80),
              numTriangles = R_MDVInt(f, at + 84), ofsEnd = R_MDVInt(f, at + 104);
    if (numVerts > MD3_MAX_VERTS)
      ri.Error(ERR_DROP, "R_LoadMD3: %s has more than %i verts on a surface (%i)", name, MD3_MAX_VERTS, numVerts);
    if ((int64_t)numTriangles * 3 > (int64_t)MD3_MAX_TRIANGLES * 3)
      ri.Error(ERR_DROP, "R_LoadMD3: %s has more than %i triangles on a surface (%i)", name, MD3_MAX_TRIANGLES,
               numTriangles);
    if (numVerts < 0 || numTriangles < 0) return R_MDVRefuse(L, name, "negative surface count");
    if (surfFrames < numFrames) return R_MDVRefuse(L, name, "surface with fewer frames than the model");
    if (!R_MDVBlock(f, at + R_MDVInt(f, at + 88), numTriangles, 12)) return R_MDVRefuse(L, name, "triangles");
    if (!R_MDVBlock(f, at + R_MDVInt(f, at + 92), 1, MDV_SHADER_BYTES)) return R_MDVRefuse(L, name, "material");
    if (!R_MDVBlock(f, at + R_MDVInt(f, at + 96), numVerts, 8)) return R_MDVRefuse(L, name, "texture coordinates");
    if (!R_MDVBlock(f, at + R_MDVInt(f, at + 100), (int64_t)numFrames * numVerts, 8))
      return R_MDVRefuse(L, name, "positions");
    if (!R_MDVTrianglesInRange(f, at + R_MDVInt(f, at + 88), numTriangles, numVerts))
      return R_MDVRefuse(L, name, "triangle index");
    if (!R_MDVBufferFits(numFrames, numVerts)) return R_MDVRefuse(L, name, "too many frames");
    if (s + 1 < numSurfaces && ofsEnd < MD3_SURFACE_BYTES) return R_MDVRefuse(L, name, "surface size");
    at += ofsEnd;
  }
  return brtrue;
}

brboolean R_LoadMD3(model_t *mod, int lod, void *buffer, int bufferSize, const char *modName) {
  const mdvFile_t file = {(const byte *)buffer, bufferSize}, *f = &file;
  if (!R_MDVBlock(f, 0, 1, MD3_HEADER_BYTES)) return R_MDVRefuse("R_LoadMD3", modName, "header");
  const int version = R_MDVInt(f, 4);
  if (version != MD3_IDENT_VERSION) {
    ri.Printf(PRINT_WARNING, "R_LoadMD3: %s has wrong version (%i should be %i)\n", modName, version,
              MD3_IDENT_VERSION);
    return brfalse;
  }
  const int numFrames = R_MDVInt(f, 76);
  if (numFrames <= 0) {
    mod->type = MOD_MESH;
    mod->dataSize += R_MDVInt(f, 104);
    ri.Printf(PRINT_WARNING, "R_LoadMD3: %s has no frames\n", modName);
    return brfalse;
  }
  if (!R_CheckMD3(f, modName)) return brfalse;

  mod->type = MOD_MESH;
  mod->dataSize += R_MDVInt(f, 104);
  mdvModel_t *mdv = (mdvModel_t *)ri.Hunk_Alloc(sizeof(*mdv), h_low);
  memset(mdv, 0, sizeof(*mdv));
  mod->mdv[lod] = mdv;

  mdv->numFrames = numFrames;
  mdv->frames = (mdvFrame_t *)ri.Hunk_Alloc(sizeof(mdvFrame_t) * numFrames, h_low);
  for (int i = 0; i < numFrames; i++) R_MDVFrame(f, R_MDVInt(f, 92) + (int64_t)i * MDV_FRAME_BYTES, &mdv->frames[i]);

  mdv->numTags = R_MDVInt(f, 80);
  mdv->tags = (mdvTag_t *)ri.Hunk_Alloc(sizeof(mdvTag_t) * (numFrames * mdv->numTags + 1), h_low);
  mdv->tagNames = (mdvTagName_t *)ri.Hunk_Alloc(sizeof(mdvTagName_t) * (mdv->numTags + 1), h_low);
  for (int i = 0; i < numFrames * mdv->numTags; i++) {
    const int64_t ofs = R_MDVInt(f, 96) + (int64_t)i * MD3_TAG_BYTES;
    for (int k = 0; k < 3; k++) {
      mdv->tags[i].origin[k] = R_MDVFloat(f, ofs + 64 + 4 * k);
      for (int m = 0; m < 3; m++) mdv->tags[i].axis[k][m] = R_MDVFloat(f, ofs + 76 + 12 * k + 4 * m);
    }
    if (i < mdv->numTags) R_MDVName(f, ofs, mdv->tagNames[i].name);
  }

  mdv->numSurfaces = R_MDVInt(f, 84);
  mdv->surfaces = (mdvSurface_t *)ri.Hunk_Alloc(sizeof(mdvSurface_t) * (mdv->numSurfaces + 1), h_low);
  memset(mdv->surfaces, 0, sizeof(mdvSurface_t) * (mdv->numSurfaces + 1));
  int64_t at = R_MDVInt(f, 100);
  for (int s = 0; s < mdv->numSurfaces; s++) {
    mdvSurface_t *surf = &mdv->surfaces[s];
    surf->surfaceType = SF_MDV;
    surf->model = mdv;
    R_MDVName(f, at + 4, surf->name);
    R_MDVSurfaceName(surf->name);
    char shaderName[MAX_BRPATH];
    R_MDVName(f, at + R_MDVInt(f, at + 92), shaderName);
    surf->shader = R_FindShader(shaderName, SHADER_3D_DYNAMIC, brtrue);
    surf->numTriangles = R_MDVInt(f, at + 84);
    R_MDVReadTriangles(f, at + R_MDVInt(f, at + 88), surf);
    surf->numVerts = R_MDVInt(f, at + 80);
    // only the model's frames: a surface's extra frames are never drawn
    surf->verts = (mdvVertex_t *)ri.Hunk_Alloc(sizeof(mdvVertex_t) * ((size_t)numFrames * surf->numVerts + 1), h_low);
    const int64_t xyz = at + R_MDVInt(f, at + 100);
    for (int64_t i = 0; i < (int64_t)numFrames * surf->numVerts; i++)
      for (int k = 0; k < 3; k++) surf->verts[i].xyz[k] = R_MDVShort(f, xyz + 8 * i + 2 * k) * MD3_XYZ_SCALE;
    R_MDVReadSt(f, at + R_MDVInt(f, at + 96), surf);
    at += R_MDVInt(f, at + 104);
  }
  R_MDVFinish(mdv, "MD3");
  return brtrue;
}
