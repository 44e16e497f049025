// tr_shader_finish.cpp: turns the parser's working material into a
// registered one: derived sort, fog pass and light flags, repaired or dropped
// stages without images, merged lighting stages, the permanent hunk copy,
// the two registry orderings with the name hash, and the fix-up of the draw
// commands already queued for the frame. Also the handle-based look-ups and
// registration entry points, remapping and the "shaderlist" command.
// Owns tr.shaders, tr.sortedShaders and the chains of shaderHashTable.
// Never frees a material: the hunk is cleared as a whole. A queued command
// list is walked only within its used bytes. Main thread only.
#include "tr_local.h"

#include <algorithm>

// ---- finishing

// Merges diffuse, normal, specular (and reflection, normal) stages into the
// combined stage types. A merged stage sits where its diffuse (or
// reflection) stage was; window stages left unmerged keep their slot order.
void CollapseStages(void) {
  // With merging off, dropped stages remain as inactive gaps, which GeneratePermanentShader skips
  // when it copies.
  if (!r_collapseStages->integer) return;
  // Cleared first, so the slots after the last stage written are inactive once this array replaces
  // the working one.
  shaderStage_t out[MAX_SHADER_STAGES];
  memset(out, 0, sizeof(out));
  int numOut = 0;
  // Stays as it was when nothing merges. With several merges in one material, the last one decides
  // the value.
  collapseType_t lastMerge = shader.collapseType;

  int j = 0;
  while (j < MAX_SHADER_STAGES) {
    shaderStage_t *st = &stages[j];
    if (!st->active) { j++; continue; }
    // These types never open a window, but one may still lie inside a window opened by an earlier
    // stage. It is then copied in its place by the loop further down.
    if ((st->type >= ST_REFRACTIONMAP && st->type <= ST_LIQUIDMAP) || st->type == ST_ATTENUATIONMAP_XY ||
        st->type == ST_ATTENUATIONMAP_Z) {
      out[numOut++] = *st;
      j++;
      continue;
    }
    // the window: j, then the active stages among the next two slots
    int window[3], numWindow = 0;
    window[numWindow++] = j;
    for (int k = j + 1; k <= j + 2 && k < MAX_SHADER_STAGES; k++)
      if (stages[k].active) window[numWindow++] = k;
    // Slot numbers, with -1 for not found. The first stage of each kind wins, and a second one in
    // the window is left unmerged.
    int diffuse = -1, normal = -1, specular = -1, reflection = -1;
    for (int w = 0; w < numWindow; w++) {
      const int s = window[w];
      switch (stages[s].type) {
        case ST_DIFFUSEMAP: if (diffuse < 0) diffuse = s; break;
        case ST_NORMALMAP: if (normal < 0) normal = s; break;
        case ST_SPECULARMAP: if (specular < 0) specular = s; break;
        case ST_REFLECTIONMAP: if (reflection < 0) reflection = s; break;
        default: break;
      }
    }
    int base = -1, second = -1, third = -1;
    stageType_t mergedType = ST_COLORMAP;
    collapseType_t mergeKind = COLLAPSE_none;
    // The three-way match has to be tried first: the diffuse and normal test would also accept
    // this window and leave the specular stage separate.
    if (diffuse >= 0 && normal >= 0 && specular >= 0) {
      base = diffuse, second = normal, third = specular;
      mergedType = ST_COLLAPSE_lighting_DBS, mergeKind = COLLAPSE_lighting_DBS;
    } else if (diffuse >= 0 && normal >= 0) {
      base = diffuse, second = normal;
      mergedType = ST_COLLAPSE_lighting_DB, mergeKind = COLLAPSE_lighting_DB;
    } else if (reflection >= 0 && normal >= 0) {
      base = reflection, second = normal;
      mergedType = ST_COLLAPSE_reflection_CB, mergeKind = COLLAPSE_reflection_CB;
    }
    // Only slot j is consumed here, so the next slot gets a window of its own.
    if (base < 0) {
      out[numOut++] = *st;
      j++;
      continue;
    }
    // The furthest slot used by the merge; an absent third stage is -1 and cannot win. With
    // diffuse, normal, color in slots 0 to 2, last is 1, and the color stage is left to open the
    // next window.
    const int last = std::max(base, std::max(second, third));
    for (int w = 0; w < numWindow && window[w] <= last; w++) {
      const int s = window[w];
      if (s == base) {
        // The base stage supplies blending, color generation and expressions. Only bundle 0 of the
        // other stages survives, so their own state bits and settings are discarded. For normal,
        // color, diffuse the output is color, then the merged stage.
        shaderStage_t merged = stages[base];
        merged.type = mergedType;
        merged.bundle[1] = stages[second].bundle[0];
        if (third >= 0) merged.bundle[2] = stages[third].bundle[0];
        out[numOut++] = merged;
      } else if (s != second && s != third) {
        out[numOut++] = stages[s];
      }
    }
    lastMerge = mergeKind;
    j = last + 1;
  }
  // Whole records are replaced, so each texMods pointer travels with its bundle and still refers
  // to the row it was parsed into.
  memcpy(stages, out, sizeof(stages));
  shader.numStages = (uint8_t)numOut;
  shader.collapseType = lastMerge;
}

// Draw surfaces queued this frame carry sorted positions; a new material
// taking position newShader moves every later one up.
static void FixRenderCommandList(int newShader) {
  backEndData_t *data = backEndData[tr.smpFrame];
  if (!data) return;
  renderCommandList_t *list = &data->commands;
  int offset = 0;
  // Requires room for a whole command id before one is read.
  while (offset + (int)sizeof(int) <= list->used) {
    const int id = *(const int *)(list->cmds + offset);
    if (id == RC_END_OF_LIST) return;
    const int size = R_CommandRecordSize(id);
    // An unknown command has no usable size to step over, so the walk ends here rather than
    // reading from a wrong offset.
    if (size <= 0 || offset + size > list->used) return;
    if (id == RC_DRAW_VIEW) {
      drawViewCommand_t *dv = (drawViewCommand_t *)(list->cmds + offset);
      for (int i = 0; i < dv->viewParms.numDrawSurfs; i++) {
        drawSurf_t *ds = &dv->viewParms.drawSurfs[i];
        // The material that held newShader has moved too, hence >=. With a new material at 5, a
        // surface at 4 stays and one at 5 becomes 6.
        if (ds->shaderNum >= newShader) ds->shaderNum++;
      }
    }
    offset += size;
  }
}

// One insertion-sort step. With sorts 3, 3, 5, 14 and a new 3, the 14 moves to slot 4, the 5 to
// slot 3, and the new material takes slot 2. Equal sorts keep registration order because the scan
// stops at <=. The first shift overwrites the new material's temporary slot, which is harmless
// since its pointer is held here.
static void SortNewShader(shader_t *newShader) {
  int p = tr.numShaders - 2;  // the new material already sits at numShaders - 1
  for (; p >= 0; p--) {
    if (tr.sortedShaders[p]->sort <= newShader->sort) break;
    tr.sortedShaders[p + 1] = tr.sortedShaders[p];
    tr.sortedShaders[p + 1]->sortedIndex++;
  }
  p++;
  // Uses the final position, after the increment, so that queued surfaces are shifted by the same
  // rule as the list entries above.
  FixRenderCommandList(p);
  newShader->sortedIndex = p;
  tr.sortedShaders[p] = newShader;
}

// Expects shader and stages to be fully finished. When the registry is full, the working material
// is discarded and the caller receives the default one, so the result may carry a different name.
static shader_t *GeneratePermanentShader(void) {
  if (tr.numShaders >= MAX_SHADERS) {
    ri.Printf(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
    return tr.defaultShader;
  }
  shader_t *sh = (shader_t *)ri.Hunk_Alloc(sizeof(shader_t), h_low);
  *sh = shader;
  // Sorts up to 3, which include portals and the fogged environment, take the equal pass whatever
  // their contents. The content bit is tested only for higher sorts.
  if (sh->sort <= SS_OPAQUE) sh->fogPass = FP_EQUAL;
  else if (sh->contentFlags & 0x40) sh->fogPass = FP_LE;
  else sh->fogPass = FP_NONE;

  const int n = tr.numShaders;
  // The material goes at the end of both lists and the count is raised before sorting, because
  // SortNewShader starts scanning at numShaders - 2.
  tr.shaders[n] = tr.sortedShaders[n] = sh;
  sh->index = sh->sortedIndex = n;
  tr.numShaders++;

  // only active stages are kept, so every position below numStages has one
  const int slots = std::min((int)shader.numStages, MAX_SHADER_STAGES);
  int kept = 0;
  // The structure copy above also brought over the working material's stage pointers, so they are
  // cleared before the kept stages are filled in.
  memset(sh->stages, 0, sizeof(sh->stages));
  for (int i = 0; i < slots; i++) {
    if (!stages[i].active) continue;
    shaderStage_t *st = (shaderStage_t *)ri.Hunk_Alloc(sizeof(shaderStage_t), h_low);
    *st = stages[i];
    for (int b = 0; b < 3; b++) {
      textureBundle_t *bundle = &st->bundle[b];
      // A bundle without a modifier array counts as having none, whatever its numTexMods says.
      const int count = bundle->texMods ? std::min((int)bundle->numTexMods, TR_MAX_TEXMODS) : 0;
      // At least one record is allocated, so texMods in a registered stage always points at hunk
      // memory, even with a count of zero.
      texModInfo_t *copy = (texModInfo_t *)ri.Hunk_Alloc((int)sizeof(texModInfo_t) * (count ? count : 1), h_low);
      if (count) memcpy(copy, bundle->texMods, sizeof(texModInfo_t) * (size_t)count);
      // Without this replacement the registered stage would go on pointing at the parser's rows,
      // and the next material parsed would change it.
      bundle->texMods = copy;
      bundle->numTexMods = (uint8_t)count;
    }
    sh->stages[kept++] = st;
  }
  // May be lower than the working count: three stages with the middle one dropped give 2.
  sh->numStages = (uint8_t)kept;

  SortNewShader(sh);
  const int hash = generateHashValue(sh->name, SHADER_HASH_SIZE);
  // Inserted at the head of the chain, so among materials with the same name a look-up by name
  // finds the newest first.
  sh->next = shaderHashTable[hash];
  shaderHashTable[hash] = sh;
  return sh;
}

// Used directly as printf formats with the material name as the one argument, so each string must
// keep exactly one %s.
static const char *const stageNoImage[] = {
    "Shader %s has a colormap stage with no image\n",
    "Shader %s has a xy attenuationmap stage with no image\n",
    "Shader %s has a z attenuationmap stage with no image\n",
};

// Fog has to fade what a stage adds to the frame. For additive blending that is the color, for
// ordinary alpha blending scaling alpha is enough, and for premultiplied color (one, one minus
// source alpha) both must shrink together. Any other pair, such as destination color with zero,
// gets no adjustment.
static acff_t FogAdjustment(uint32_t bits) {
  const uint32_t src = bits & GLS_SRCBLEND_BITS, dst = bits & GLS_DSTBLEND_BITS;
  if ((src == GLS_SRCBLEND_ONE && dst == GLS_DSTBLEND_ONE) ||
      (src == GLS_SRCBLEND_ZERO && dst == GLS_DSTBLEND_ONE_MINUS_SRC_COLOR))
    return ACFF_MODULATE_RGB;
  if (src == GLS_SRCBLEND_SRC_ALPHA && dst == GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA) return ACFF_MODULATE_ALPHA;
  if (src == GLS_SRCBLEND_ONE && dst == GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA) return ACFF_MODULATE_RGBA;
  return ACFF_NONE;
}

// A light material always starts with its Z (falloff) stage; the written
// stages become its XY projections.
static void FinishLightStages(void) {
  if (stages[0].type != ST_ATTENUATIONMAP_Z) {
    // Slots 0 to 14 move to 1 to 15. The ranges overlap, so this must be memmove and not memcpy.
    memmove(&stages[1], &stages[0], sizeof(shaderStage_t) * (MAX_SHADER_STAGES - 1));
    shaderStage_t *z = &stages[0];
    z->active = brtrue;
    z->type = ST_ATTENUATIONMAP_Z;
    z->rgbGen = CGEN_IDENTITY;
    z->stateBits = GLS_DEFAULT;
    z->overrideWrapType = brtrue;
    z->wrapType = WT_EDGE_CLAMP;
    char falloff[MAX_BRPATH];
    Br_strncpyz(falloff, "lights/squarelight1a.tga", sizeof(falloff));
    LoadMap(z, falloff);
  }
  // Every written stage up to the first inactive slot is retagged, whatever type it was parsed as.
  for (int i = 1; i < MAX_SHADER_STAGES && stages[i].active; i++) stages[i].type = ST_ATTENUATIONMAP_XY;
}

// Optional hook, null by default. It runs before anything is derived, while the material is still
// in the working set, so changes it makes there take part in finishing.
void (*rshaderParsed)(void) = nullptr;

// The order matters. Explicit sorts are settled first, the stage walk then repairs images and may
// derive a sort from blending, and the opaque or decal fallback comes after that. Merging follows
// the repairs, so a merged stage never takes in a missing image, and the permanent copy is made
// last.
shader_t *FinishShader(void) {
  if (rshaderParsed) rshaderParsed();
  if (shader.isSky) shader.sort = shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG;
  // Comes after the sky rule and overrides it, as well as any sort the script gave.
  if (shader.forceOpaque) shader.sort = SS_OPAQUE;
  if (shader.polygonOffset && !shader.sort) shader.sort = SS_DECAL;
  // Must precede the walk below, so that the inserted falloff stage gets the same missing-image
  // check as the written ones.
  if (shader.type == SHADER_LIGHT) FinishLightStages();

  int stage = 0;
  for (; stage < MAX_SHADER_STAGES && stages[stage].active; stage++) {
    shaderStage_t *st = &stages[stage];
    image_t **img = &st->bundle[0].image[0];
    const char *missing = nullptr;
    switch (st->type) {
      case ST_DIFFUSEMAP:
        // Lit surfaces are recognised by having a diffuse stage; a sky is excluded even when it
        // has one.
        if (!shader.isSky) shader.interactLight = brtrue;
        if (!*img) {
          ri.Printf(PRINT_WARNING, "Shader %s has a diffusemap stage with no image\n", shader.name);
          *img = tr.defaultImage;
        }
        break;
      case ST_NORMALMAP:
        // A missing normal map is replaced by the flat image and a missing specular map by the
        // black one, so the stage survives and can still be merged.
        if (!*img) {
          ri.Printf(PRINT_WARNING, "Shader %s has a normalmap stage with no image\n", shader.name);
          *img = tr.flatImage;
        }
        break;
      case ST_SPECULARMAP:
        if (!*img) {
          ri.Printf(PRINT_WARNING, "Shader %s has a specularmap stage with no image\n", shader.name);
          *img = tr.blackImage;
        }
        break;
      // These two types are accepted without an image in bundle 0.
      case ST_LIQUIDMAP:
      case ST_LIGHTMAP: break;
      case ST_ATTENUATIONMAP_XY: missing = stageNoImage[1]; break;
      case ST_ATTENUATIONMAP_Z: missing = stageNoImage[2]; break;
      default: missing = stageNoImage[0]; break;
    }
    if (missing && !*img) {
      ri.Printf(PRINT_WARNING, missing, shader.name);
      st->active = brfalse;
      continue;  // the walk goes on past a dropped stage
    }
    if (shader.forceOpaque) st->stateBits |= GLS_DEPTHMASK_TRUE;
    // One stage without fog is enough to move the whole sky to the unfogged sort.
    if (shader.isSky && st->noFog) shader.sort = SS_ENVIRONMENT_NOFOG;
    const uint32_t blendBits = GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS;
    // Both this stage and the first must blend. Over an unblended first stage the surface is
    // already solid, so later blended stages neither change the sort nor need a fog adjustment.
    if ((st->stateBits & blendBits) && (stages[0].stateBits & blendBits)) {
      st->adjustColorsForFog = FogAdjustment(st->stateBits);
      // Only the first stage to get here can choose, since the sort is nonzero afterwards.
      // Blending with depth writes gives SS_SEE_THROUGH, without them SS_BLEND0.
      if (!shader.sort) shader.sort = (st->stateBits & GLS_DEPTHMASK_TRUE) ? SS_SEE_THROUGH : SS_BLEND0;
    }
  }
  // Counts dropped slots too, so that stages after a gap are still within range when the permanent
  // copy is made.
  shader.numStages = (uint8_t)stage;
  if (!shader.sort) shader.sort = (shader.translucent && !shader.forceOpaque) ? SS_DECAL : SS_OPAQUE;
  // An alpha-tested material loses its noShadows flag at shadow modes above 1.
  if (r_shadows->integer > 1 && shader.noShadows && shader.alphaTest) shader.noShadows = brfalse;
  CollapseStages();
  // Replaces whatever sort was chosen above. As SS_FOG (8) is above SS_OPAQUE (3), the fog pass
  // then depends on the content bit.
  if (!shader.numStages && !shader.isSky) shader.sort = SS_FOG;
  return GeneratePermanentShader();
}

// ---- look-ups and registration

shader_t *R_FindShaderByName(const char *name) {
  // Only searches the registered materials and loads nothing. A miss returns the default material,
  // so callers compare against tr.defaultShader rather than null.
  if (!name || !name[0]) return tr.defaultShader;
  char stripped[MAX_BRPATH];
  // The extension is removed before hashing, so a name with an image extension and the bare name
  // reach the same chain.
  COM_StripExtension3(name, stripped, sizeof(stripped));
  for (shader_t *sh = shaderHashTable[generateHashValue(stripped, SHADER_HASH_SIZE)]; sh; sh = sh->next)
    if (!Br_stricmp(sh->name, stripped)) return sh;
  return tr.defaultShader;
}

shader_t *R_GetShaderByHandle(brhandle_t hShader) {
  // tr.shaders is filled without gaps up to numShaders, so this range check is enough to rule out
  // an empty slot.
  if (hShader < 0 || hShader >= tr.numShaders) {
    ri.Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", hShader);
    return tr.defaultShader;
  }
  return tr.shaders[hShader];
}

// A draw surface's material by its sort position; a position no material
// holds gives the default material, since the list only grows mid-frame.
shader_t *R_GetShaderBySortedIndex(uint32_t sortedIndex) {
  if (sortedIndex < (uint32_t)tr.numShaders && tr.sortedShaders[sortedIndex]) return tr.sortedShaders[sortedIndex];
  return tr.defaultShader;
}

static brhandle_t RegisterShader(const char *name, shaderType_t type, brboolean mipRawImage) {
  if (!name) return 0;
  if (strlen(name) >= MAX_BRPATH) {
    ri.Printf(PRINT_ALL, "Shader name exceeds MAX_BRPATH\n");
    return 0;
  }
  shader_t *sh = R_FindShader(name, type, mipRawImage);
  // Failure is reported as handle 0. The stable index is returned, not sortedIndex, which later
  // registrations can change.
  return sh->defaultShader ? 0 : sh->index;
}

// This and the next two entry points differ only in the material type and the mip flag they pass
// on.
brhandle_t RE_RegisterShader(const char *name) { return RegisterShader(name, SHADER_2D, brtrue); }
brhandle_t RE_RegisterShaderNoMip(const char *name) { return RegisterShader(name, SHADER_2D, brfalse); }
brhandle_t RE_RegisterShaderLightAttenuation(const char *name) {
  return RegisterShader(name, SHADER_LIGHT, brfalse);
}

brhandle_t RE_RegisterShaderFromImage(const char *name, image_t *image, brboolean mipRawImage) {
  if (!name || !image) return 0;
  // The name is hashed and compared as given, without removing an extension. A match returns the
  // existing handle and ignores the image passed in.
  for (shader_t *sh = shaderHashTable[generateHashValue(name, SHADER_HASH_SIZE)]; sh; sh = sh->next)
    if ((sh->type == SHADER_2D || sh->defaultShader) && !Br_stricmp(sh->name, name)) return sh->index;
  // Finishing changes the shared sorted list, so a separate render thread is waited for first.
  if (r_smp->integer) R_SyncRenderThread();
  memset(&shader, 0, sizeof(shader));
  memset(stages, 0, sizeof(stages));
  memset(texMods, 0, sizeof(texMods));
  // Clearing the stages also cleared these pointers, so each stage is linked to its own row again.
  for (int i = 0; i < MAX_SHADER_STAGES; i++) stages[i].bundle[0].texMods = texMods[i];
  Br_strncpyz(shader.name, name, sizeof(shader.name));
  shader.type = SHADER_2D;
  stages[0].active = brtrue;
  stages[0].bundle[0].image[0] = image;
  stages[0].rgbGen = CGEN_VERTEX;
  stages[0].alphaGen = AGEN_VERTEX;
  // Blended, with no depth test and no depth writes. If no hook changes the stage, FinishShader
  // turns this into SS_BLEND0 with ACFF_MODULATE_ALPHA.
  stages[0].stateBits = GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
  return FinishShader()->index;
}

// ---- remapping

static shader_t *RemapTarget(const char *name) {
  shader_t *sh = R_FindShaderByName(name);
  // A name not yet registered is loaded as a 2D material. If that fails, handle 0 comes back and
  // is resolved like any other handle.
  if (!sh || sh == tr.defaultShader) sh = R_GetShaderByHandle(RE_RegisterShader(name));
  return sh;
}

void R_RemapShader(const char *shaderName, const char *newShaderName, const char *timeOffset) {
  (void)timeOffset;
  if (!shaderName || !newShaderName) return;
  shader_t *oldSh = RemapTarget(shaderName);
  if (!oldSh || oldSh == tr.defaultShader) {
    ri.Printf(PRINT_WARNING, "WARNING: R_RemapShader: shader %s not found\n", shaderName);
    return;
  }
  shader_t *newSh = RemapTarget(newShaderName);
  if (!newSh || newSh == tr.defaultShader) {
    ri.Printf(PRINT_WARNING, "WARNING: R_RemapShader: new shader %s not found\n", newShaderName);
    return;
  }
  char stripped[MAX_BRPATH];
  COM_StripExtension3(shaderName, stripped, sizeof(stripped));
  // A name can occur more than once in the chain, so every match is updated, not just the first.
  // Remapping a material to itself clears its remap.
  for (shader_t *sh = shaderHashTable[generateHashValue(stripped, SHADER_HASH_SIZE)]; sh; sh = sh->next)
    if (!Br_stricmp(sh->name, stripped)) sh->remappedShader = (sh == newSh) ? nullptr : newSh;
}

// ---- shaderlist

// by value: opaque (3) comes before the unfogged environment (4)
static const char *const sortNames[] = {
    "SS_BAD              ", "SS_PORTAL           ", "SS_ENVIRONMENT_FOG  ", "SS_OPAQUE           ",
    "SS_ENVIRONMENT_NOFOG", "SS_DECAL            ", "SS_SEE_THROUGH      ", "SS_BANNER           ",
    "SS_FOG              ", "SS_UNDERWATER       ", "SS_WATER            ", "SS_FAR              ",
    "SS_MEDIUM           ", "SS_CLOSE            ", "SS_BLEND0           ", "SS_BLEND1           ",
    "SS_BLEND2           ", "SS_BLEND3           ", "SS_BLEND6           ", "SS_ALMOST_NEAREST   ",
    "SS_NEAREST          ", "SS_POST_PROCESS     ",
};

// The first argument filters by name prefix, ignoring case. The mere presence of a second one,
// whatever its text, lists by sort order instead of registration order.
void R_ShaderList_f(void) {
  ri.Printf(PRINT_ALL, "-----------------------\n");
  const char *prefix = ri.Cmd_Argc() > 1 ? ri.Cmd_Argv(1) : nullptr;
  const brboolean bySort = (brboolean)(ri.Cmd_Argc() > 2);
  int count = 0;
  for (int i = 0; i < tr.numShaders; i++) {
    const shader_t *sh = bySort ? tr.sortedShaders[i] : tr.shaders[i];
    if (!sh) continue;
    if (prefix && Br_stricmpn(sh->name, prefix, (int)strlen(prefix))) continue;
    const char *kind = "     ";
    switch (sh->type) {
      case SHADER_2D: kind = "2D   "; break;
      case SHADER_3D_DYNAMIC: kind = "3D_D "; break;
      case SHADER_3D_STATIC: kind = "3D_S "; break;
      case SHADER_LIGHT: kind = "ATTN "; break;
      default: break;
    }
    const char *collapse = "               ";
    if (sh->collapseType == COLLAPSE_lighting_DB) collapse = "lighting_DB    ";
    else if (sh->collapseType == COLLAPSE_lighting_DBS) collapse = "lighting_DBS   ";
    else if (sh->collapseType == COLLAPSE_reflection_CB) collapse = "reflection_CB  ";
    const char *origin = sh->createdByGuide ? "G " : sh->explicitlyDefined ? "E " : "  ";
    const int sortValue = (int)sh->sort;
    // The name is printed only for a whole number inside the table. A sort of 3.5 truncates to 3,
    // no longer equals the original and prints blanks.
    const char *sortName = (sh->sort == (float)sortValue && sortValue >= 0 &&
                            sortValue < (int)(sizeof(sortNames) / sizeof(sortNames[0])))
                               ? sortNames[sortValue]
                               : "                    ";
    ri.Printf(PRINT_ALL, "%i %s%s%s%s%s: %s%s\n", sh->numStages, kind, collapse, origin, sortName,
              sh->interactLight ? "IA " : "   ", sh->name, sh->defaultShader ? " (DEFAULTED)" : "");
    // Skipped materials are not counted, so with a prefix the total is the number of matches.
    count++;
  }
  ri.Printf(PRINT_ALL, "%i total shaders\n", count);
  ri.Printf(PRINT_ALL, "------------------\n");
}
