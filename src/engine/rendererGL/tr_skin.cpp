// tr_skin.cpp: skins: named tables giving materials to a model's surfaces
// and naming attached models, read from skin files; the "skinlist" command
// and the material of a world model's surface.
// Owns tr.skins (hunk blocks, rebuilt at each renderer start). Skin files
// are outside input: words are bounded, and entries past a skin's arrays
// are dropped with a warning, never written. Main thread only.
#include "tr_local.h"

#define SKIN_MAX_WORD 1024

// Skin 0 stands in for every bad handle.
void R_InitSkins(void) {
  tr.numSkins = 1;
  skin_t *skin = tr.skins[0] = (skin_t *)ri.Hunk_Alloc(sizeof(skin_t), h_low);
  memset(skin, 0, sizeof(*skin));
  Br_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
  skin->numSurfaces = 1;
  skin->surfaces[0] = (skinSurface_t *)ri.Hunk_Alloc(sizeof(skinSurface_t), h_low);
  memset(skin->surfaces[0], 0, sizeof(skinSurface_t));
  skin->surfaces[0]->shader = tr.defaultShader;
}

skin_t *R_GetSkinByHandle(brhandle_t hSkin) {
  if (hSkin < 1 || hSkin >= tr.numSkins) return tr.skins[0];
  return tr.skins[hSkin];
}

// One word of a skin file: whitespace and comments skipped, a quoted word to
// its closing quote, any other word up to a ',' or whitespace. A word too
// long for the buffer reads as empty.
static const char *CommaParse(char **data_p) {
  static char word[SKIN_MAX_WORD];
  word[0] = 0;
  char *data = *data_p;
  if (!data) return word;
  for (;;) {
    while (*data && (unsigned char)*data <= ' ') data++;
    if (data[0] == '/' && data[1] == '/') {
      while (*data && *data != '\n') data++;
      continue;
    }
    if (data[0] == '/' && data[1] == '*') {
      data += 2;
      while (*data && !(data[0] == '*' && data[1] == '/')) data++;
      if (*data) data += 2;
      continue;
    }
    break;
  }
  if (!*data) {
    *data_p = data;
    return word;
  }
  int len = 0;
  if (*data == '"') {
    data++;
    while (*data && *data != '"') {
      if (len < SKIN_MAX_WORD - 1) word[len++] = *data;
      data++;
    }
    if (*data) data++;
    word[len] = 0;
    *data_p = data;
    return word;
  }
  while (*data && *data != ',' && (unsigned char)*data > ' ') {
    if (len < SKIN_MAX_WORD) {
      if (len < SKIN_MAX_WORD - 1) word[len] = *data;
      len++;
    }
    data++;
  }
  word[len < SKIN_MAX_WORD ? len : 0] = 0;
  *data_p = data;
  return word;
}

static void R_ParseSkin(skin_t *skin, char *text) {
  char *p = text;
  brboolean warnedSurfaces = brfalse, warnedModels = brfalse;
  for (;;) {
    char key[MAX_BRPATH];
    Br_strncpyz(key, CommaParse(&p), sizeof(key));
    if (!key[0]) return;
    if (*p == ',') p++;
    if (!Br_stricmpn(key, "tag_", 4)) continue;
    const char *value = CommaParse(&p);
    if (!Br_stricmpn(key, "md3_", 4)) {
      if (skin->numModels >= MAX_SKIN_MODELS) {
        if (!warnedModels)
          ri.Printf(PRINT_WARNING, "WARNING: skin %s has more than %d model entries, the rest are ignored\n",
                    skin->name, MAX_SKIN_MODELS);
        warnedModels = brtrue;
        continue;
      }
      skinModel_t *m = (skinModel_t *)ri.Hunk_Alloc(sizeof(skinModel_t), h_low);
      Br_strncpyz(m->type, key, sizeof(m->type));
      m->hash = Com_HashKey(m->type, MAX_BRPATH);
      Br_strncpyz(m->model, value, sizeof(m->model));
      skin->models[skin->numModels++] = m;
      continue;
    }
    if (skin->numSurfaces >= MAX_SKIN_SURFACES) {
      if (!warnedSurfaces)
        ri.Printf(PRINT_WARNING, "WARNING: skin %s has more than %d surface entries, the rest are ignored\n",
                  skin->name, MAX_SKIN_SURFACES);
      warnedSurfaces = brtrue;
      continue;
    }
    skinSurface_t *surf = (skinSurface_t *)ri.Hunk_Alloc(sizeof(skinSurface_t), h_low);
    Br_strncpyz(surf->name, key, sizeof(surf->name));
    Br_strlwr(surf->name);
    surf->shader = R_FindShader(value, SHADER_3D_DYNAMIC, brtrue);
    skin->surfaces[skin->numSurfaces++] = surf;
  }
}

brhandle_t RE_RegisterSkin(const char *name) {
  if (!name || !name[0]) {
    ri.Printf(PRINT_ALL, "Empty name passed to RE_RegisterSkin\n");
    return 0;
  }
  if (strlen(name) >= MAX_BRPATH) {
    ri.Printf(PRINT_ALL, "Skin name exceeds MAX_BRPATH\n");
    return 0;
  }
  for (int h = 1; h < tr.numSkins; h++)
    if (!Br_stricmp(tr.skins[h]->name, name)) return tr.skins[h]->numSurfaces ? h : 0;
  if (tr.numSkins >= MAX_SKINS) {
    ri.Printf(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
    return 0;
  }
  R_SyncRenderThread();
  char *text = nullptr;
  ri.FS_ReadFile(name, (void **)&text);
  if (!text) return 0;
  const brhandle_t h = tr.numSkins++;
  skin_t *skin = tr.skins[h] = (skin_t *)ri.Hunk_Alloc(sizeof(skin_t), h_low);
  memset(skin, 0, sizeof(*skin));
  Br_strncpyz(skin->name, name, sizeof(skin->name));
  R_ParseSkin(skin, text);
  ri.FS_FreeFile(text);
  return skin->numSurfaces ? h : 0;
}

brboolean RE_GetSkinModel(brhandle_t skinid, const char *type, char *name) {
  // the handle comes from a module: anything outside the table answers false
  if (skinid < 0 || skinid >= tr.numSkins || !type || !name) return brfalse;
  const skin_t *skin = tr.skins[skinid];
  const int hash = Com_HashKey(type, (int)strlen(type));
  for (int i = 0; i < skin->numModels; i++) {
    if (skin->models[i]->hash != hash || Br_stricmp(skin->models[i]->type, type)) continue;
    Br_strncpyz(name, skin->models[i]->model, MAX_BRPATH);
    return brtrue;
  }
  return brfalse;
}

brhandle_t RE_GetShaderFromModel(brhandle_t modelid, int surfnum, int withlightmap) {
  (void)withlightmap;
  const model_t *model = R_GetModelByHandle(modelid);
  if (!model || !model->bsp || !model->bsp->firstSurface || model->bsp->numSurfaces <= 0) return 0;
  if (surfnum < 0 || surfnum >= model->bsp->numSurfaces) surfnum = 0;
  const shader_t *sh = model->bsp->firstSurface[surfnum].shader;
  return sh ? sh->index : 0;
}

void R_SkinList_f(void) {
  ri.Printf(PRINT_ALL, "------------------\n");
  for (int h = 0; h < tr.numSkins; h++) {
    const skin_t *skin = tr.skins[h];
    ri.Printf(PRINT_ALL, "%3i:%s\n", h, skin->name);
    for (int j = 0; j < skin->numSurfaces; j++)
      ri.Printf(PRINT_ALL, "       %s = %s\n", skin->surfaces[j]->name,
                skin->surfaces[j]->shader ? skin->surfaces[j]->shader->name : "");
  }
  ri.Printf(PRINT_ALL, "------------------\n");
}
