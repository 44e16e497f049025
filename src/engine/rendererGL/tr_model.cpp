// tr_model.cpp: the model registry: slots addressed by handle with a default
// in slot 0, registration by name (skeletal files by their magic, then the
// detail-level files of the vertex-animated formats), the model queries of
// the exported interface (bounds, bone index, tag orientation), the
// "modellist" command, and the start of each registration.
// Owns tr.models / tr.numModels (hunk records, emptied by every renderer
// start). Files are outside input: a magic is compared only when the file
// holds that many bytes, and the loaders check the rest. Never frees or
// reuses a slot. Main thread only.
#include "tr_local.h"

#define MODEL_MAGIC_BYTES 4
#define MODEL_MD5_MAGIC "MD5Version"  // text files: letter case free
#define MODEL_PSK_MAGIC "ACTRHEAD"    // the first chunk's name, compared exactly
#define MODEL_LEVEL_NAME 96           // a level's file name: the model's name and "_%d.md3"
#define MODEL_TAG_NAME MAX_BRPATH

static const char *const skeletalExtensions[] = {".mds", ".mdm", ".mdx", ".md5mesh", ".psk"};

// Used only before the first renderer start made slot 0.
static model_t unstartedDefaultModel;

// ---- slots

void R_ModelInit(void) {
  tr.numModels = 0;
  model_t *mod = R_AllocModel();
  mod->type = MOD_BAD;
}

model_t *R_AllocModel(void) {
  if (tr.numModels >= MAX_MOD_KNOWN) return nullptr;
  model_t *mod = (model_t *)ri.Hunk_Alloc(sizeof(model_t), h_low);
  memset(mod, 0, sizeof(*mod));
  mod->index = tr.numModels;
  tr.models[tr.numModels++] = mod;
  return mod;
}

model_t *R_GetModelByHandle(brhandle_t index) {
  if (index >= 1 && index < tr.numModels) return tr.models[index];
  return tr.models[0] ? tr.models[0] : &unstartedDefaultModel;
}

// ---- registration

static void R_UnbindModelBuffers(void) {
  R_BindNullVBO();
  R_BindNullIBO();
}

brboolean R_ModelRefuse(const char *fmt, ...) {
  char text[MAX_STRING_CHARS];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  ri.Printf(PRINT_WARNING, "%s", text);
  return brfalse;
}

static brboolean R_FileMagic(const void *buffer, int length, const char *magic) {
  const int n = (int)strlen(magic);
  return (brboolean)(length >= n && memcmp(buffer, magic, n) == 0);
}

// The skeletal formats, by the file's magic; true when a loader took it.
static brboolean R_RegisterSkeletal(model_t *mod, const char *name) {
  void *buffer = nullptr;
  const int length = ri.FS_ReadFile(name, &buffer);
  if (!buffer || length < 0) return brfalse;
  brboolean loaded = brfalse;
  if (R_FileMagic(buffer, length, "MDMW"))
    loaded = R_LoadMDM(mod, buffer, length, name);
  else if (R_FileMagic(buffer, length, "MDXW"))
    loaded = R_LoadMDX(mod, buffer, length, name);
  const int md5Len = (int)strlen(MODEL_MD5_MAGIC);
  if (length >= md5Len && !Br_stricmpn((const char *)buffer, MODEL_MD5_MAGIC, md5Len))
    loaded = (brboolean)(R_LoadMD5(mod, buffer, length, name) || loaded);
  if (R_FileMagic(buffer, length, MODEL_PSK_MAGIC))
    loaded = (brboolean)(R_LoadPSK(mod, buffer, length, name) || loaded);
  ri.FS_FreeFile(buffer);
  if (loaded) {
    R_UnbindModelBuffers();
  } else {
    // a loader that refused the file half-way may have set its record: the
    // level files must not inherit it (bone queries read it by pointer)
    mod->type = MOD_BAD;
    mod->md5 = nullptr;
    mod->mdm = nullptr;
    mod->mdx = nullptr;
  }
  return loaded;
}

// The file name of a detail level: the name itself for level 0, else the
// name up to its last '.' with "_<level>.md3".
static void R_LevelFileName(char *out, int size, const char *name, int lod) {
  if (lod == 0) {
    Br_strncpyz(out, name, size);
    return;
  }
  Br_strncpyz(out, name, size);
  if (char *dot = strrchr(out, '.')) *dot = 0;
  const int len = (int)strlen(out);
  Com_sprintf(out + len, size - len, "_%d.md3", lod);
}

// After the search every slot below numLods holds a mesh: an empty one takes
// the nearest coarser level that loaded, so a level choice never meets null.
static void R_FillEmptyLevels(model_t *mod) {
  for (int i = 0; i < mod->numLods && i < MD3_MAX_LODS; i++) {
    if (mod->mdv[i]) continue;
    for (int j = i + 1; j < MD3_MAX_LODS; j++) {
      if (mod->mdv[j]) {
        mod->mdv[i] = mod->mdv[j];
        break;
      }
    }
  }
}

static brhandle_t R_FailModel(model_t *mod) {
  mod->type = MOD_BAD;
  R_UnbindModelBuffers();
  return 0;
}

brhandle_t RE_RegisterModel(const char *name) {
  if (!name || !name[0]) {
    ri.Printf(PRINT_ALL, "RE_RegisterModel: NULL name\n");
    return 0;
  }
  if (strlen(name) >= MAX_BRPATH) {
    Com_Printf("Model name exceeds MAX_BRPATH\n");
    return 0;
  }

  // a name is compared exactly; one that failed stays failed until the next start
  for (int i = 1; i < tr.numModels; i++) {
    const model_t *known = tr.models[i];
    if (!strcmp(known->name, name)) return known->type == MOD_BAD ? 0 : known->index;
  }

  model_t *mod = R_AllocModel();
  if (!mod) {
    ri.Printf(PRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
    return 0;
  }
  Br_strncpyz(mod->name, name, sizeof(mod->name));
  R_SyncRenderThread();
  mod->numLods = 0;

  for (const char *ext : skeletalExtensions) {
    if (!strstr(name, ext)) continue;
    if (R_RegisterSkeletal(mod, name)) return mod->index;
    break;
  }

  // the vertex-animated formats, coarsest level first; an MDC file wins
  int numLoaded = 0, failedLevel = -1, lastLoaded = -1;
  for (int lod = MD3_MAX_LODS - 1; lod >= 0; lod--) {
    char filename[MODEL_LEVEL_NAME];
    R_LevelFileName(filename, sizeof(filename), name, lod);
    const int last = (int)strlen(filename) - 1;
    void *buffer = nullptr;
    filename[last] = 'c';
    int length = ri.FS_ReadFile(filename, &buffer);
    if (!buffer) {
      filename[last] = '3';
      length = ri.FS_ReadFile(filename, &buffer);
    }
    if (!buffer) continue;

    brboolean loaded;
    if (R_FileMagic(buffer, length, "IDP3")) {
      loaded = R_LoadMD3(mod, lod, buffer, length, name);
    } else if (R_FileMagic(buffer, length, "IDPC")) {
      loaded = R_LoadMDC(mod, lod, buffer, length, name);
    } else {
      ri.FS_FreeFile(buffer);
      ri.Printf(PRINT_WARNING, "RE_RegisterModel: unknown fileid for %s\n", name);
      return R_FailModel(mod);
    }
    ri.FS_FreeFile(buffer);

    if (loaded) {
      R_UnbindModelBuffers();
      mod->numLods++;
      numLoaded++;
      lastLoaded = lod;
      continue;
    }
    if (lod == 0) return R_FailModel(mod);
    failedLevel = lod;
    break;
  }
  R_UnbindModelBuffers();
  if (!numLoaded) {
    mod->type = MOD_BAD;
    return 0;
  }

  // a level that failed and every finer one take the last level that loaded
  if (failedLevel > 0) {
    for (int i = failedLevel; i >= 0; i--) mod->mdv[i] = mod->mdv[lastLoaded];
    mod->numLods += failedLevel;
  }
  R_FillEmptyLevels(mod);
  return mod->index;
}

// ---- queries

void R_ModelBounds(brhandle_t handle, vec3_t mins, vec3_t maxs) {
  const model_t *mod = R_GetModelByHandle(handle);
  if (mod->bsp) {
    VectorCopy(mod->bsp->bounds[0], mins);
    VectorCopy(mod->bsp->bounds[1], maxs);
  } else if (mod->mdv[0] && mod->mdv[0]->numFrames > 0) {
    VectorCopy(mod->mdv[0]->frames[0].bounds[0], mins);
    VectorCopy(mod->mdv[0]->frames[0].bounds[1], maxs);
  } else if (mod->md5) {
    VectorCopy(mod->md5->bounds[0], mins);
    VectorCopy(mod->md5->bounds[1], maxs);
  } else {
    VectorClear(mins);
    VectorClear(maxs);
  }
}

int RE_BoneIndex(brhandle_t hModel, const char *boneName) {
  const model_t *mod = R_GetModelByHandle(hModel);
  if (!mod->md5 || !mod->md5->numBones || !boneName) return -1;
  for (int i = 0; i < mod->md5->numBones; i++)
    if (!Br_stricmp(mod->md5->bones[i].name, boneName)) return i;
  return -1;
}

static void R_ClearTag(orientation_t *tag) {
  AxisClear(tag->axis);
  VectorClear(tag->origin);
}

// The first tag at or after start with this exact name; -1 when none.
static int R_FindMeshTag(const mdvModel_t *mdv, int start, const char *name) {
  for (int i = start; i < mdv->numTags; i++)
    if (!strcmp(mdv->tagNames[i].name, name)) return i;
  return -1;
}

// Blends tag index of two frames into tag: origin and axes a * from + b * to,
// each axis normalised again.
static void R_BlendMeshTag(orientation_t *tag, const mdvModel_t *mdv, int fromFrame, int toFrame, int index,
                           float a, float b) {
  const mdvTag_t *from = &mdv->tags[fromFrame * mdv->numTags + index];
  const mdvTag_t *to = &mdv->tags[toFrame * mdv->numTags + index];
  for (int k = 0; k < 3; k++) {
    tag->origin[k] = a * from->origin[k] + b * to->origin[k];
    for (int m = 0; m < 3; m++) tag->axis[k][m] = a * from->axis[k][m] + b * to->axis[k][m];
  }
  for (int k = 0; k < 3; k++) VectorNormalize(tag->axis[k]);
}

static int R_ClampFrame(int frame, int numFrames) {
  if (frame < 0) return 0;
  if (frame >= numFrames) return numFrames - 1;
  return frame;
}

static int R_LerpMeshTag(orientation_t *tag, const mdvModel_t *mdv, int oldFrame, int newFrame, float oldWeight,
                         const char *name, int startIndex) {
  // the start index comes from a module: below 0 it would read before the names
  if (!mdv || mdv->numTags <= 0 || mdv->numFrames <= 0 || startIndex < 0 || startIndex > mdv->numTags) {
    R_ClearTag(tag);
    return -1;
  }
  oldFrame = R_ClampFrame(oldFrame, mdv->numFrames);
  newFrame = R_ClampFrame(newFrame, mdv->numFrames);
  // names are kept once for all frames: both frames find the same index
  const int index = R_FindMeshTag(mdv, startIndex, name);
  if (index < 0) {
    R_ClearTag(tag);
    return -1;
  }
  R_BlendMeshTag(tag, mdv, oldFrame, newFrame, index, oldWeight, 1.0f - oldWeight);
  return index;
}

int RE_LerpTagDorn(orientation_t *tag, const refEntity_t *refent, const char *tagName, int startIndex) {
  char name[MODEL_TAG_NAME];
  Br_strncpyz(name, tagName ? tagName : "", sizeof(name));
  const model_t *mod = R_GetModelByHandle(refent->hModel);
  switch (mod->type) {
    case MOD_MDM: {
      const int r = R_MDM_GetBoneTag(tag, mod->mdm, startIndex, refent, name);
      return r >= 0 ? r : -1;
    }
    case MOD_MD5: {
      // bone 0 is the root, never a tag
      const int i = RE_BoneIndex(refent->hModel, name);
      if (i <= 0 || i >= MAX_BONES) return -1;
      const refBone_t *bone = &refent->skeleton.bones[i];
      vec3_t axis[3];
      QuatToAxis(bone->rotation, axis);
      VectorCopy(bone->origin, tag->origin);
      VectorCopy(axis[2], tag->axis[0]);
      VectorCopy(axis[0], tag->axis[1]);
      VectorCopy(axis[1], tag->axis[2]);
      return i;
    }
    case MOD_MESH:
      return R_LerpMeshTag(tag, mod->mdv[0], refent->oldframe, refent->frame, refent->backlerp, name, startIndex);
    default:
      return -1;
  }
}

// Frame-number form for the level-0 mesh, whatever the model's type.
int RE_LerpTagBr3A(orientation_t *tag, brhandle_t handle, int startFrame, int endFrame, float frac,
                   const char *tagName) {
  char name[MODEL_TAG_NAME];
  Br_strncpyz(name, tagName ? tagName : "", sizeof(name));
  const model_t *mod = R_GetModelByHandle(handle);
  return R_LerpMeshTag(tag, mod->mdv[0], startFrame, endFrame, 1.0f - frac, name, 0);
}

// ---- "modellist"

#define MODEL_MB (1024 * 1024)

static void R_PrintModelLevel(const model_t *mod, int lod, brboolean frames) {
  const mdvModel_t *mdv = mod->mdv[lod];
  ri.Printf(PRINT_ALL, "%d.%02d MB '%s' LOD = %i\n", mod->dataSize / MODEL_MB,
            (int)((int64_t)(mod->dataSize % MODEL_MB) * 100 / MODEL_MB), mod->name, lod);
  if (frames && mdv->numFrames > 1) {
    ri.Printf(PRINT_ALL, "\tnumSurfaces = %i\n", mdv->numSurfaces);
    ri.Printf(PRINT_ALL, "\tnumFrames = %i\n", mdv->numFrames);
    for (int s = 0; s < mdv->numSurfaces; s++) {
      const mdvSurface_t *surf = &mdv->surfaces[s];
      ri.Printf(PRINT_ALL, "\t\tmesh = '%s'\n", surf->name);
      ri.Printf(PRINT_ALL, "\t\t\tnumVertexes = %i\n", surf->numVerts);
      ri.Printf(PRINT_ALL, "\t\t\tnumTriangles = %i\n", surf->numTriangles);
    }
  }
  ri.Printf(PRINT_ALL, "\t\tnumTags = %i\n", mdv->numTags);
  for (int t = 0; t < mdv->numTags; t++) ri.Printf(PRINT_ALL, "\t\t\ttagName = '%s'\n", mdv->tagNames[t].name);
}

void R_Modellist_f(void) {
  const brboolean frames = (brboolean)(ri.Cmd_Argc() > 1 && !strcmp(ri.Cmd_Argv(1), "frames"));
  int64_t total = 0;
  int numListed = 0;
  for (int i = 1; i < tr.numModels; i++) {
    const model_t *mod = tr.models[i];
    if (mod->type == MOD_MESH) {
      for (int j = 0; j < MD3_MAX_LODS; j++) {
        if (!mod->mdv[j] || (j > 0 && mod->mdv[j] == mod->mdv[j - 1])) continue;
        R_PrintModelLevel(mod, j, frames);
        numListed++;
      }
    } else {
      ri.Printf(PRINT_ALL, "%d.%02d MB '%s'\n", mod->dataSize / MODEL_MB,
                (int)((int64_t)(mod->dataSize % MODEL_MB) * 100 / MODEL_MB), mod->name);
      numListed++;
    }
    total += mod->dataSize;
  }
  ri.Printf(PRINT_ALL, " %d.%02d MB total model memory\n", (int)(total / MODEL_MB),
            (int)((total % MODEL_MB) * 100 / MODEL_MB));
  ri.Printf(PRINT_ALL, " %i total models\n\n", numListed);
}

// ---- the start of a registration

brboolean RE_BeginRegistration(glconfig_t *glconfigOut, glconfig2_t *glconfig2Out) {
  // the renderer's start clears tr: every registry begins with its default alone
  if (!R_Init()) return brfalse;
  *glconfigOut = glConfig;
  *glconfig2Out = glConfig2;
  R_SyncRenderThread();
  // a value no cluster has: the next view finds its visible leaves anew
  tr.visIndex = 0;
  memset(tr.visClusters, 0xFE, sizeof(tr.visClusters));
  R_ClearFlares();
  RE_ClearScene();
  tr.worldEntity.e.shaderRGBA[0] = tr.worldEntity.e.shaderRGBA[1] = 255;
  tr.worldEntity.e.shaderRGBA[2] = tr.worldEntity.e.shaderRGBA[3] = 255;
  AxisClear(tr.worldEntity.e.axis);
  tr.worldEntity.e.nonNormalizedAxes = brfalse;
  tr.worldEntity.occlusionQuerySamples = 1;
  tr.registered = brtrue;
  RE_StretchPic(0, 0, 0, 0, 0, 0, 1, 1, 0);
  return brtrue;
}
