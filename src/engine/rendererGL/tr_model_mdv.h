// tr_model_mdv.h: what the two vertex-animated model loaders share: a
// bounded view of a file's bytes with little-endian readers (every read
// lies inside a block checked first), the checks, the common records and
// the step that turns read meshes into tangent frames and GPU surfaces.
// Used only by tr_model_md3.cpp and tr_model_mdc.cpp.
#pragma once

#include "tr_local.h"

#define MDV_FRAME_BYTES 56
#define MDV_SHADER_BYTES 68
#define MD3_TAG_BYTES 112

typedef struct {
  const byte *data;
  int64_t size;
} mdvFile_t;

int32_t R_MDVInt(const mdvFile_t *f, int64_t ofs);
int16_t R_MDVShort(const mdvFile_t *f, int64_t ofs);
float R_MDVFloat(const mdvFile_t *f, int64_t ofs);
void R_MDVName(const mdvFile_t *f, int64_t ofs, char *out);  // out holds MAX_BRPATH
// true when count records of bytes each, from ofs, lie inside the file
brboolean R_MDVBlock(const mdvFile_t *f, int64_t ofs, int64_t count, int64_t bytes);
// the warning for a malformed file; always false
brboolean R_MDVRefuse(const char *loader, const char *name, const char *why);
brboolean R_MDVTrianglesInRange(const mdvFile_t *f, int64_t ofs, int numTriangles, int numVerts);
brboolean R_MDVBufferFits(int numFrames, int numVerts);
void R_MDVSurfaceName(char *name);  // lower case, a trailing "_<digit>" cut
void R_MDVFrame(const mdvFile_t *f, int64_t ofs, mdvFrame_t *frame);
void R_MDVReadTriangles(const mdvFile_t *f, int64_t ofs, mdvSurface_t *surf);  // with neighbours
void R_MDVReadSt(const mdvFile_t *f, int64_t ofs, mdvSurface_t *surf);
// tangent frames of every frame and one GPU surface per surface; kind
// "MD3" or "MDC" names the buffers
void R_MDVFinish(mdvModel_t *mdv, const char *kind);
