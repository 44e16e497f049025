// tr_model_mdm.cpp: MDX bone files and MDM skinned meshes: the MDX check
// and copy the registry asks for, the MDM loader (tags, surfaces, bind pose,
// tangent frames, GPU parts with their detail levels from the collapse map),
// the material choice of a surface and the per-view adders. Owns no state.
// Every count, offset and bone number of a file is checked (64-bit) before
// anything is built: the files come from downloaded packs. Main thread.
#include "tr_local.h"

// ---- limits
#define MDM_VBO_ARRAYS 7        // position, st, tangent, binormal, normal, bone indexes, bone weights
#define VBO_COMPONENT_BYTES 16  // four 32-bit components per vertex and array
#define MDM_PART_LIST_START 10
#define MDM_TRIANGLE_LIST_START 1000

static const float mdmLODResolutions[MDM_MAX_LODS] = {1.0f, 0.75f, 0.5f, 0.35f};

// ---- reading little-endian fields at any offset

static int32_t RdInt(const byte *p) {
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;  // the host is little-endian, like the files
}

static float RdFloat(const byte *p) {
  float v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// [ofs, ofs + count * size) inside [0, limit), in 64-bit arithmetic.
static bool BlockInside(int64_t ofs, int64_t count, int64_t size, int64_t limit) {
  return ofs >= 0 && count >= 0 && ofs <= limit && count * size <= limit - ofs;
}

// ---- MDX

// Why an MDX file cannot be used, or null when it can.
static const char *R_MDXLayoutFault(const byte *buf, int bufferSize, mdxHeader_t *h) {
  if (bufferSize < MDX_HEADER_SIZE) return "is shorter than its header";
  memcpy(h, buf, sizeof(*h));
  if (h->ofsEnd < MDX_HEADER_SIZE || h->ofsEnd > bufferSize) return "has an end offset outside the file";
  if (h->numBones < 1 || h->numBones > MD5_MAX_BONES) return "has a bone count outside 1 .. 128";
  if (h->numFrames < 1) return "has no frames";
  if (!BlockInside(h->ofsBones, h->numBones, MDX_BONE_INFO_SIZE, h->ofsEnd)) return "has bone records past its end";
  const int64_t frameSize = MDX_FRAME_SIZE + (int64_t)MDX_BONE_FRAME_SIZE * h->numBones;
  if (!BlockInside(h->ofsFrames, h->numFrames, frameSize, h->ofsEnd)) return "has frames past its end";
  for (int i = 0; i < h->numBones; i++) {
    const int parent = RdInt(buf + h->ofsBones + (int64_t)i * MDX_BONE_INFO_SIZE + offsetof(mdxBoneInfo_t, parent));
    if (parent < -1 || parent >= h->numBones) return "has a bone whose parent is out of range";
  }
  return nullptr;
}

brboolean R_LoadMDX(model_t *mod, void *buffer, int bufferSize, const char *name) {
  const byte *buf = (const byte *)buffer;
  const int version = bufferSize >= 8 ? RdInt(buf + 4) : -1;
  if (version != MDX_VERSION) {
    ri.Printf(PRINT_WARNING, "R_LoadMDX: %s has wrong version (%i should be %i)\n", name, version, MDX_VERSION);
    return brfalse;
  }
  mdxHeader_t h;
  const char *fault = R_MDXLayoutFault(buf, bufferSize, &h);
  if (fault) {
    ri.Printf(PRINT_WARNING, "WARNING: R_LoadMDX: '%s' %s\n", name, fault);
    return brfalse;
  }
  mod->type = MOD_MDX;
  mod->mdx = ri.Hunk_Alloc(h.ofsEnd, h_low);
  memcpy(mod->mdx, buf, h.ofsEnd);
  mod->dataSize += h.ofsEnd;
  return brtrue;
}
