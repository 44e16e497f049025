// tr_bsp.cpp: the world map loader. Turns one BSP file into the renderer's
// world (s_worldData, published as tr.world when the load is complete):
// the entity string with the map's lights, materials, planes, every kind of
// drawable surface, mark surfaces, nodes and leaves with their box meshes
// and occlusion queries, inline models, fog volumes and visibility, then
// the world's static buffers and one merged mesh per material of every
// inline model. Also hands the entity string to modules token by token.
// Owns s_worldData, the loader's scratch buffers and the list of the node
// query objects, which it deletes at renderer shutdown. A map file is outside
// data: every count, offset and index is checked against its lump before it
// is used, and a bad one is a drop error naming the lump; nothing is ever
// read outside the file. Main thread, registration only; GL calls only
// through the buffer functions and the query generator.
#include "tr_local.h"

// ---- limits and constants
#define BSP_NAME_FIELD 64               // the name fields of material and fog records
#define BSP_NODRAW_FLAG 0x80            // material surfaceFlags: never drawn
// The root counts as depth 1, so a path of 1024 nodes still passes. R_CheckTree enforces this
// before R_SetParent recurses, which bounds that function's use of the call stack.
#define BSP_MAX_TREE_DEPTH 1024         // deeper trees are refused
#define BSP_MAX_AREAS 256               // areas -1 .. 255
#define BSP_PATCH_MIN_SIZE 3            // patch sides: odd, 3 .. 63
#define BSP_PATCH_MAX_SIZE 63
// ParseMesh packs the points tightly, row after row, rather than at this stride. The largest
// patch, 63 by 63, fills 3969 of the 4096 slots.
#define BSP_PATCH_BUFFER 64             // the control point buffer's side
#define BSP_ENTITY_KEY_CHARS 1024       // keys and values of the entity string
#define BSP_VIS_HEADER 8                // numClusters and clusterBytes
// Must stay a power of two, because R_LoadVisibility rounds with a bit mask built from it.
#define BSP_NOVIS_ALIGN 64              // the all-visible row is a multiple of this
#define BSP_GLOBAL_FOG_EXTENT 131072.0f  // a global fog volume's half size
#define BSP_FOG_TC_DEPTH 0.125f         // tcScale = this / depth for opaque
#define BSP_MESH_LIST_START 100         // first size of a sub-model's mesh list
// The largest vertex count whose size in bytes still fits an int. The buffer builders compare
// 64-bit sums with it before they multiply in int for the hunk.
#define BSP_MAX_WORLD_VERTS (INT32_MAX / (int)sizeof(srfVert_t))
#define BSP_ATTRS_WORLD \
  (ATTR_POSITION | ATTR_TEXCOORD | ATTR_LIGHTCOORD | ATTR_TANGENT | ATTR_BINORMAL | ATTR_NORMAL | ATTR_COLOR)

// ---- state
world_t s_worldData;

// Null except while RE_LoadWorldMap holds a file. bspBase points at the same bytes, so the two are
// set and cleared together.
static void *bspFile;           // the file while it is being loaded (temporary memory)
static const byte *bspBase;
static int bspLength;
static dheader_t bspHeader;     // an aligned copy of the file's header
// One shared marker for undrawn surfaces. Their data pointer is aimed here, so code that switches
// on the surface type needs no null test, and R_SurfaceGeometry answers false for them.
static surfaceType_t skipData = SF_SKIP;
// the query objects of the last world's nodes, kept off the hunk so that
// they can be deleted at renderer shutdown whatever became of the hunk
static GLuint *nodeQueries;
// Counts the names really generated, not the size of the array: it stays 0 when the query
// functions are absent, although the array is still allocated.
static int numNodeQueries;
// Refilled from the start by each patch, so its contents mean nothing after ParseMesh has handed
// them to the subdivision.
static srfVert_t patchPoints[BSP_PATCH_BUFFER * BSP_PATCH_BUFFER];

// ---- errors: the file goes first, so that temporary memory stays a stack

static void R_ReleaseMapFile(void) {
  // A second call does nothing, because the pointer is cleared with the first. Afterwards
  // R_WorldLumpData answers null instead of a stale address.
  if (bspFile) ri.FS_FreeFile(bspFile);
  bspFile = nullptr;
  bspBase = nullptr;
  bspLength = 0;
}

BR_NORETURN static void R_BspDrop(const char *fmt, ...) BR_PRINTF(1, 2);
BR_NORETURN static void R_BspDrop(const char *fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  // The release has to come before the error call, which does not return; nothing after it would
  // run.
  R_ReleaseMapFile();
  // The finished text goes through a format of its own, so a percent sign in a map name is printed
  // and not read as a conversion.
  ri.Error(ERR_DROP, "%s", msg);
}

// A number of the file that points outside its lump.
BR_NORETURN static void R_BadLump(const char *what) { R_BspDrop("LoadMap: bad %s in %s", what, s_worldData.name); }

// ---- reading lumps

// The bytes of a lump of the map being loaded (its directory entry was
// checked against the file); null when no map is being read.
const byte *R_WorldLumpData(const lump_t *l) { return bspBase ? bspBase + l->fileofs : nullptr; }

// The records of a lump whose directory entry was checked against the file.
static const byte *R_LumpRecords(int lump, int recordSize, int *count) {
  const lump_t *l = &bspHeader.lumps[lump];
  // A lump must be a whole number of records. With 4-byte records, 12 bytes give a count of 3,
  // while 14 bytes leave a remainder of 2 and drop. An empty lump is accepted with a count of 0,
  // and the pointer must then not be read.
  if (l->filelen % recordSize) R_BspDrop("LoadMap: funny lump size in %s", s_worldData.name);
  *count = l->filelen / recordSize;
  return bspBase + l->fileofs;
}

// Records of a hostile file need not be aligned: always copied out.
template <typename T>
static T R_Record(const byte *records, int i) {
  // Does no range check: the caller must have compared i with the count from R_LumpRecords. T has
  // to be a plain structure laid out exactly like the file's record, since the bytes are copied as
  // they are.
  T r;
  memcpy(&r, records + (size_t)i * sizeof(T), sizeof(T));
  return r;
}

// A zeroed hunk array of count records (at least one); a size the file
// makes too large for the hunk is refused rather than wrapped.
static void *R_HunkArray(int64_t count, size_t recordSize, const char *what) {
  // Raising 0 to 1 gives an empty lump a valid pointer, so loaders need no special case. The size
  // is worked out in 64 bits: 30 million records of 100 bytes come to 3,000,000,000, which is
  // above INT32_MAX and drops instead of turning negative in the int passed to the hunk.
  if (count < 1) count = 1;
  const int64_t bytes = count * (int64_t)recordSize;
  if (count > INT32_MAX || bytes > INT32_MAX) R_BadLump(what);
  void *p = ri.Hunk_Alloc((int)bytes, h_low);
  // Loaders rely on the zeroes: fields they do not set, such as buffer pointers and counts, must
  // read as null or 0 later.
  memset(p, 0, (size_t)bytes);
  return p;
}

static int32_t R_LumpInt(const byte *records, int i) { return R_Record<int32_t>(records, i); }

// first .. first + num - 1 inside 0 .. total - 1, without overflow
static brboolean R_RangeOk(int64_t first, int64_t num, int64_t total) {
  // The parameters are 64 bits wide, so two 32-bit file numbers cannot overflow when added:
  // 2147483647 + 1 is simply larger than the total and fails. An empty range may start right at
  // the end, so first 10 with num 0 passes for a total of 10.
  return (brboolean)(first >= 0 && num >= 0 && first + num <= total);
}

static brboolean R_Finite(const float *v, int n) {
  // Refuses infinities as well as NaN. A NaN makes ordinary comparisons false, so in a coordinate
  // it would slip through bounds and side tests later on.
  for (int i = 0; i < n; i++)
    if (!isfinite(v[i])) return brfalse;
  return brtrue;
}

static int R_PlaneType(const vec3_t normal) {
  // The comparisons are exact, and only the positive axes count as axial: (1, 0, 0) is PLANE_X,
  // but (-1, 0, 0) falls through to PLANE_NON_AXIAL. An all-zero normal has no direction and is
  // marked non-planar.
  if (normal[0] == 1.0f) return PLANE_X;
  if (normal[1] == 1.0f) return PLANE_Y;
  if (normal[2] == 1.0f) return PLANE_Z;
  if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) return PLANE_NON_PLANAR;
  return PLANE_NON_AXIAL;
}

// Type and sign bits are both derived from the normal, so this has to run after the normal is
// final and again if it ever changes.
static void R_FinishPlane(cplane_t *p) {
  p->type = (byte)R_PlaneType(p->normal);
  SetPlaneSignbits(p);
}

// ---- the entity string

static brboolean R_HDRUsable(void) {
  return (brboolean)(r_hdrRendering->integer && glConfig2.textureFloatAvailable &&
                     glConfig2.framebufferObjectAvailable && glConfig2.framebufferBlitAvailable);
}

static void R_DeluxeFlag(void) {
  ri.Printf(PRINT_DEVELOPER, "map features directional light mapping\n");
  // R_SurfaceLightmapNum reads this flag to halve lightmap numbers, which is one reason the entity
  // string is parsed before the surfaces.
  tr.worldDeluxeMapping = brtrue;
}

// The first entity's keys. Answers where the entity text goes on.
static char *R_ParseWorldspawn(char *p) {
  // Reads pairs until the closing brace. Branches that end in continue consume their key; the
  // others fall through the remaining comparisons, which simply do not match. The parser advances
  // p itself, so the returned value is where R_WalkEntities starts, and it is used for both of its
  // passes.
  char keyname[BSP_ENTITY_KEY_CHARS], value[BSP_ENTITY_KEY_CHARS];
  for (;;) {
    const char *token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: unexpected end of entities string while parsing worldspawn\n");
      break;
    }
    if (token[0] == '{') continue;
    if (token[0] == '}') break;
    Br_strncpyz(keyname, token, sizeof(keyname));
    token = COM_ParseExt2(&p, brfalse);
    // A key without a value is dropped, and the loop goes on with the next token as a key.
    if (!token[0]) continue;
    Br_strncpyz(value, token, sizeof(value));

    if (!Br_strncmp(keyname, "vertexremapshader", 17)) {
      if (!strchr(value, ';')) {
        ri.Printf(PRINT_WARNING, "WARNING: no semi colon in vertexshaderremap '%s'\n", value);
        break;
      }
      continue;
    }
    // Only the first 11 characters are compared, so a map can carry several of these under
    // different names: remapshader2 matches too. The vertex form above begins with other letters
    // and cannot be caught here.
    if (!Br_strncmp(keyname, "remapshader", 11)) {
      // The value is split in place at the first semicolon. From "a;b" the copy in value becomes
      // "a" and semi ends up pointing at "b", which are the two names passed on.
      char *semi = strchr(value, ';');
      if (!semi) {
        ri.Printf(PRINT_WARNING, "WARNING: no semi colon in shaderremap '%s'\n", value);
        break;
      }
      *semi++ = 0;
      R_RemapShader(value, semi, "0");
      continue;
    }
    if (!Br_stricmp(keyname, "gridsize")) {
      R_ParseLightGridSize(value, s_worldData.lightGridSize);
      continue;
    }
    // RE_LoadWorldMap has already stored r_forceAmbient in the ambient light, so a positive
    // setting wins and the map's key is ignored. Otherwise the key is read and scaled: "0.2 0.2
    // 0.4" with a scale of 0.5 gives 0.1, 0.1, 0.2.
    if ((!Br_stricmp(keyname, "_color") || !Br_stricmp(keyname, "ambientColor")) && r_forceAmbient->value <= 0) {
      vec3_t &a = tr.worldEntity.ambientLight;
      sscanf(value, "%f %f %f", &a[0], &a[1], &a[2]);
      VectorScale(a, r_ambientScale->value, a);
    }
    // Overrides the defaults that R_ResetFogSettings put in place; the reset therefore has to run
    // before the entity string is parsed.
    if (!Br_stricmp(keyname, "fogColor")) sscanf(value, "%f %f %f", &tr.fogColor[0], &tr.fogColor[1], &tr.fogColor[2]);
    if (!Br_stricmp(keyname, "fogDensity")) tr.fogDensity = (float)atof(value);
    if (!Br_stricmp(keyname, "deluxeMapping") && !Br_stricmp(value, "1")) {
      R_DeluxeFlag();
      continue;
    }
    // The clamp bounds the shift in R_ColorShiftLightingFloats: a value of 5 is stored as 3, and a
    // negative one as 0.
    if (!Br_stricmp(keyname, "mapOverBrightBits")) tr.mapOverBrightBits = (int)Com_Clamp(0, 3, (float)atof(value));
    if (!Br_stricmp(keyname, "_br3map2_cmdline")) {
      if (strstr(value, "-deluxe")) R_DeluxeFlag();
      continue;
    }
    if (!Br_stricmp(keyname, "hdrRGBE") && !Br_stricmp(value, "1")) {
      ri.Printf(PRINT_DEVELOPER, "map features HDR light mapping\n");
      tr.worldHDR_RGBE = brtrue;
      continue;
    }
    if (!Br_stricmp(keyname, "classname") && Br_stricmp(value, "worldspawn"))
      ri.Printf(PRINT_WARNING, "WARNING: expected worldspawn found '%s'\n", value);
  }
  return p;
}

// Numbers missing from the value leave the old components alone: "10 20" changes the first two and
// keeps the third.
static void R_ReadVec3(const char *value, vec3_t v) { sscanf(value, "%f %f %f", &v[0], &v[1], &v[2]); }

// One pair written into the light slot (every entity writes into it).
static void R_LightKey(trRefLight_t *light, const char *keyname, const char *value, brboolean *isLight) {
  // Keys are stored before it is known whether the entity is a light, since classname may come
  // after them; isLight is only ever raised here and judged by the caller at the closing brace.
  // Each pair takes the first branch that matches. Keys that set rlType overwrite one another, so
  // the last one in the entity decides the type.
  refLight_t *l = &light->l;
  if (!Br_stricmp(keyname, "classname") && !Br_stricmp(value, "light")) {
    *isLight = brtrue;
  } else if (!Br_stricmp(keyname, "origin") || !Br_stricmp(keyname, "light_origin")) {
    R_ReadVec3(value, l->origin);
  } else if (!Br_stricmp(keyname, "light_center")) {
    R_ReadVec3(value, l->center);
  } else if (!Br_stricmp(keyname, "_color")) {
    R_ReadVec3(value, l->color);
  } else if (!Br_stricmp(keyname, "light_radius")) {
    R_ReadVec3(value, l->radius);
  } else if (!Br_stricmp(keyname, "light_target")) {
    R_ReadVec3(value, l->projTarget);
    l->rlType = RL_PROJ;
  } else if (!Br_stricmp(keyname, "light_right")) {
    R_ReadVec3(value, l->projRight);
    l->rlType = RL_PROJ;
  } else if (!Br_stricmp(keyname, "light_up")) {
    R_ReadVec3(value, l->projUp);
    l->rlType = RL_PROJ;
  } else if (!Br_stricmp(keyname, "light_start")) {
    R_ReadVec3(value, l->projStart);
    l->rlType = RL_PROJ;
  } else if (!Br_stricmp(keyname, "light_end")) {
    R_ReadVec3(value, l->projEnd);
    l->rlType = RL_PROJ;
  } else if (!Br_stricmp(keyname, "light") || !Br_stricmp(keyname, "_light")) {
    // A single number becomes the same radius on all three axes: "300" gives 300, 300, 300. With
    // light_radius in the same entity, the later key wins.
    const float v = (float)atof(value);
    VectorSet(l->radius, v, v, v);
  } else if (!Br_stricmp(keyname, "light_scale")) {
    l->scale = (float)atof(value);
    // Without HDR, r_lightScale is a ceiling: with a setting of 2, a light asking for 5 gets 2,
    // while one asking for 1 keeps 1.
    if (!R_HDRUsable() && l->scale >= r_lightScale->value) l->scale = r_lightScale->value;
  } else if (!Br_stricmp(keyname, "texture")) {
    l->attenuationShader = RE_RegisterShaderLightAttenuation(value);
  } else if (!Br_stricmp(keyname, "rotation") || !Br_stricmp(keyname, "light_rotation")) {
    matrix_t rotation;
    MatrixIdentity(rotation);
    // Nine numbers fill the 3 by 3 part of a 4 by 4 matrix. Elements 3 and 7 are skipped because
    // they belong to the fourth row or column, which keeps its identity values.
    sscanf(value, "%f %f %f %f %f %f %f %f %f", &rotation[0], &rotation[1], &rotation[2], &rotation[4], &rotation[5],
           &rotation[6], &rotation[8], &rotation[9], &rotation[10]);
    QuatFromMatrix(l->rotation, rotation);
  } else if (!Br_stricmp(keyname, "noshadows") && !Br_stricmp(value, "1")) {
    l->noShadows = brtrue;
  } else if (!Br_stricmp(keyname, "noradiosity") && !Br_stricmp(value, "1")) {
    light->noRadiosity = brtrue;
  } else if (!Br_stricmp(keyname, "parallel") && !Br_stricmp(value, "1")) {
    l->rlType = RL_DIRECTIONAL;
  }
}

// The entities after worldspawn, once counting lights (light null) and once
// writing them. Answers the number of entities read (the world counted) and
// the per-type counts of the lights written.
static int R_WalkEntities(char *p, trRefLight_t *lights, int numLights, int counts[3], int *numCounted) {
  char keyname[BSP_ENTITY_KEY_CHARS], value[BSP_ENTITY_KEY_CHARS];
  int numEntities = 1, lightIndex = 0;
  *numCounted = 0;
  for (;;) {
    const char *token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) break;
    if (token[0] != '{') {
      ri.Printf(PRINT_WARNING, "WARNING: expected { found '%s'\n", token);
      break;
    }
    brboolean isLight = brfalse;
    // Taken afresh for each entity, so a non-light reuses the slot the next light will get. Once
    // the last light is written, lightIndex equals numLights and this is the spare slot that
    // R_LoadEntities allocated.
    trRefLight_t *slot = lights ? &lights[lightIndex] : nullptr;
    for (;;) {
      token = COM_ParseExt2(&p, brtrue);
      if (!token[0]) {
        ri.Printf(PRINT_WARNING, "WARNING: EOF without closing bracket\n");
        ri.Printf(PRINT_WARNING, "WARNING: expected } found '%s'\n", token);
        // The unfinished entity is not counted, nor is a light in it. That holds in both passes,
        // so the two light counts still agree.
        return numEntities;
      }
      if (token[0] == '}') break;
      Br_strncpyz(keyname, token, sizeof(keyname));
      token = COM_ParseExt2(&p, brfalse);
      if (!token[0]) {
        ri.Printf(PRINT_WARNING, "WARNING: missing value for key '%s'\n", keyname);
        continue;
      }
      Br_strncpyz(value, token, sizeof(value));
      if (slot) {
        R_LightKey(slot, keyname, value, &isLight);
      } else if (!Br_stricmp(keyname, "classname") && !Br_stricmp(value, "light")) {
        isLight = brtrue;
      }
    }
    if (!slot) {
      if (isLight) (*numCounted)++;
    } else if (!isLight) {
      // a non-light entity leaves its keys for the next light, but not its turn
      Vector4Copy(quatIdentity, slot->l.rotation);
    } else if (lightIndex < numLights) {
      // The type is tested before it indexes the three counters. A light with another type would
      // take a slot but no counter, and the caller's total would then differ and drop.
      if (slot->l.rlType >= RL_OMNI && slot->l.rlType <= RL_DIRECTIONAL) counts[slot->l.rlType]++;
      lightIndex++;
    }
    numEntities++;
  }
  return numEntities;
}

static void R_LoadEntities(const lump_t *l) {
  ri.Printf(PRINT_DEVELOPER, "...loading entities\n");
  world_t *w = &s_worldData;
  // The default cell size goes in first, because a gridsize key in worldspawn may replace it.
  VectorSet(w->lightGridSize, 64, 64, 128);
  // The extra byte holds the terminating zero that the lump need not contain; the token parser
  // stops on it.
  w->entityString = (char *)ri.Hunk_Alloc(l->filelen + 1, h_low);
  memcpy(w->entityString, bspBase + l->fileofs, (size_t)l->filelen);
  w->entityString[l->filelen] = 0;
  w->entityParsePoint = w->entityString;

  char *rest = R_ParseWorldspawn(w->entityString);

  int counts[3] = {0, 0, 0}, numLights = 0;
  // The first of two passes over the same text: this one only counts, so the array can be
  // allocated at its final size, and the second writes. Both start at rest, so that pointer must
  // not be moved between them.
  int numEntities = R_WalkEntities(rest, nullptr, 0, counts, &numLights);
  ri.Printf(PRINT_DEVELOPER, "%i total entities counted\n", numEntities);
  ri.Printf(PRINT_DEVELOPER, "%i total lights counted\n", numLights);

  // one spare slot: the entities after the last light still write into it
  w->lights = (trRefLight_t *)R_HunkArray((int64_t)numLights + 1, sizeof(trRefLight_t), "light count");
  w->numLights = numLights;
  // Defaults go in before the second pass so that the map's keys overwrite them. A light that
  // names only an origin is thus white with a radius of 300. The spare slot behind the last light
  // stays zeroed.
  for (int i = 0; i < numLights; i++) {
    trRefLight_t *light = &w->lights[i];
    Vector4Copy(quatIdentity, light->l.rotation);
    VectorSet(light->l.color, 1, 1, 1);
    light->l.scale = r_lightScale->value;
    VectorSet(light->l.radius, 300, 300, 300);
    light->l.inverseShadows = brfalse;
    light->isStatic = brtrue;
    light->noRadiosity = brfalse;
    light->additive = brtrue;
    light->shadowLOD = 0;
  }

  int parsed;
  numEntities = R_WalkEntities(rest, w->lights, numLights, counts, &parsed);
  const int total = counts[RL_OMNI] + counts[RL_PROJ] + counts[RL_DIRECTIONAL];
  // Both passes read the same text, so a difference means the array was sized for another number
  // of lights than were written; the load stops there.
  if (total != numLights) R_BspDrop("counted %i lights and parsed %i lights", numLights, total);
  ri.Printf(PRINT_DEVELOPER, "%i total entities parsed\n", numEntities);
  ri.Printf(PRINT_DEVELOPER, "%i total lights parsed\n", counts[RL_OMNI] + counts[RL_PROJ]);
  ri.Printf(PRINT_DEVELOPER, "%i omni-directional lights parsed\n", counts[RL_OMNI]);
  ri.Printf(PRINT_DEVELOPER, "%i projective lights parsed\n", counts[RL_PROJ]);
  ri.Printf(PRINT_DEVELOPER, "%i directional lights parsed\n", counts[RL_DIRECTIONAL]);
}

// Hands out one token per call and keeps its place in entityParsePoint. At the end of the text, or
// on an empty token, it answers false and rewinds to the start, so the next caller reads the
// string from the beginning. Longer tokens are cut to the size of the buffer.
brboolean R_GetEntityToken(char *buffer, int size) {
  const char *s = COM_Parse2(&s_worldData.entityParsePoint);
  Br_strncpyz(buffer, s, size);
  if (!s_worldData.entityParsePoint || !s[0]) {
    s_worldData.entityParsePoint = s_worldData.entityString;
    return brfalse;
  }
  return brtrue;
}

// ---- materials and planes

static void R_LoadShaders(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading shaders\n");
  int n;
  const byte *in = R_LumpRecords(LUMP_SHADERS, sizeof(dshader_t), &n);
  dshader_t *out = (dshader_t *)R_HunkArray(n, sizeof(dshader_t), "material count");
  // The records are copied to the hunk because R_ShaderRecord hands out pointers into them, which
  // need proper alignment and must not point into the file buffer.
  memcpy(out, in, (size_t)n * sizeof(dshader_t));
  s_worldData.shaders = out;
  s_worldData.numShaders = n;
  for (int i = 0; i < n; i++) {
    out[i].shader[BSP_NAME_FIELD - 1] = 0;  // the field need not end in a zero byte
    ri.Printf(PRINT_DEVELOPER, "shader: '%s'\n", out[i].shader);
  }
}

static void R_LoadPlanes(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading planes\n");
  int n;
  const byte *in = R_LumpRecords(LUMP_PLANES, sizeof(dplane_t), &n);
  cplane_t *out = (cplane_t *)R_HunkArray((int64_t)n * 2, sizeof(cplane_t), "plane count");
  s_worldData.planes = out;
  s_worldData.numplanes = n;
  for (int i = 0; i < n; i++) {
    const dplane_t d = R_Record<dplane_t>(in, i);
    if (!R_Finite(d.normal, 3) || !isfinite(d.dist)) R_BadLump("plane");
    VectorCopy(d.normal, out[i].normal);
    out[i].dist = d.dist;
    R_FinishPlane(&out[i]);
  }
}

// The checked way from a plane number in the file to a plane. It needs R_LoadPlanes to have run,
// and what names the referring lump field in the error.
static cplane_t *R_PlaneNum(int32_t planeNum, const char *what) {
  if (planeNum < 0 || planeNum >= s_worldData.numplanes) R_BadLump(what);
  return &s_worldData.planes[planeNum];
}

// ---- surfaces

static const dshader_t *R_ShaderRecord(int shaderNum) {
  // Surface records are used as they come from the file, so this is where their material number is
  // checked. Both the material lookup and the nodraw tests go through here.
  if (shaderNum < 0 || shaderNum >= s_worldData.numShaders) R_BspDrop("ShaderForShaderNum: bad num %i", shaderNum);
  return &((const dshader_t *)s_worldData.shaders)[shaderNum];
}

static shader_t *ShaderForShaderNum(int shaderNum) {
  const dshader_t *record = R_ShaderRecord(shaderNum);
  shader_t *shader = R_FindShader(record->shader, SHADER_3D_STATIC, brtrue);
  // Materials that fell back are all mapped to the one default shader. Since merging compares
  // shader pointers, their surfaces can then share a mesh. r_singleShader does the same to the
  // rest but spares skies.
  if (shader->defaultShader) shader = tr.defaultShader;
  if (r_singleShader->integer && !shader->isSky) shader = tr.defaultShader;
  return shader;
}

// The lightmap number of a face or patch.
static int R_SurfaceLightmapNum(int recordNum) {
  int n;
  // Vertex lighting, or no precomputed lighting, means no lightmap at all. With an atlas the
  // number is 0 for every surface, and the record's own number matters only to FatPackU and
  // FatPackV, which turn it into a cell.
  if (r_vertexLighting->integer || !r_precomputedLighting->integer)
    n = -1;
  else if (tr.fatLightmapSize > 0)
    n = 0;
  else
    n = recordNum;
  // Record 6 becomes lightmap 3 and record 2 becomes 1; 0 and the negative "none" are not shifted.
  if (tr.worldDeluxeMapping && n > 1) n >>= 1;  // lightmaps and deluxe maps alternate
  return n;
}

// Lightmap coordinates of a face or patch inside the lightmap atlas.
static float FatPackU(float u, int lightmapNum) {
  const int step = tr.fatLightmapStep;
  if (tr.fatLightmapSize <= 0 || step <= 0) return u;
  // The atlas is step cells wide and the remainder picks the column. With step 4, lightmap 6 lies
  // in column 2, so u = 0.5 becomes 0.125 + 0.5 = 0.625.
  return u / step + (float)(lightmapNum % step) / step;
}

static float FatPackV(float v, int lightmapNum) {
  const int step = tr.fatLightmapStep;
  if (tr.fatLightmapSize <= 0 || step <= 0) return v;
  // The whole-number quotient picks the row, so the division must stay in int. With step 4,
  // lightmap 6 lies in row 1, and v = 0.5 becomes 0.125 + 0.25 = 0.375.
  return v / step + (float)(lightmapNum / step) / step;
}

// The map's overbright bits against the screen's, on vertex colours. A
// negative shift divides by the same power of two.
static void R_ColorShiftLightingFloats(const float in[4], float out[4]) {
  const int shift = tr.mapOverBrightBits - tr.overbrightBits;
  int c[3];
  for (int j = 0; j < 3; j++) {
    c[j] = ((int)(in[j] * 255)) & 255;
    c[j] = shift >= 0 ? c[j] << shift : c[j] >> -shift;
  }
  // The values are not negative, so their OR exceeds 255 exactly when one of them does. All three
  // are then scaled by the largest, which keeps the hue where clamping would shift it. With shift
  // 2, the bytes 127, 63, 0 become 508, 252, 0 and are brought back to 255, 126, 0.
  if ((c[0] | c[1] | c[2]) > 255) {
    int max = c[0] > c[1] ? c[0] : c[1];
    max = max > c[2] ? max : c[2];
    for (int j = 0; j < 3; j++) c[j] = c[j] * 255 / max;
  }
  // Written only after all inputs were read into c, because R_ReadVert passes one array as both in
  // and out. Alpha is carried over unshifted.
  for (int j = 0; j < 3; j++) out[j] = c[j] / 255.0f;
  out[3] = in[3];
}

static void SphereFromBounds(vec3_t mins, vec3_t maxs, vec3_t origin, float *radius) {
  // The centre is the middle of the box and the radius reaches to its corner: for (0, 0, 0) to (2,
  // 4, 4) the centre is (1, 2, 2) and the radius 3.
  VectorAdd(mins, maxs, origin);
  VectorScale(origin, 0.5f, origin);
  vec3_t d;
  VectorSubtract(mins, origin, d);
  *radius = VectorLength(d);
}

static void FinishGenericSurface(const dsurface_t *ds, srfGeneric_t *gen, const vec3_t pt) {
  // Needs the bounds to be final. The plane takes its direction from the record's third lightmap
  // vector and its distance from pt, a point of the surface. Callers cast faces and grids to
  // srfGeneric_t, so the three types must keep their common leading fields in the same layout.
  SphereFromBounds(gen->bounds[0], gen->bounds[1], gen->origin, &gen->radius);
  VectorCopy(ds->lightmapVecs[2], gen->plane.normal);
  gen->plane.dist = DotProduct(pt, gen->plane.normal);
  R_FinishPlane(&gen->plane);
}

typedef struct {
  // Raw file bytes that need not be aligned, so they are read only through R_Record and R_LumpInt,
  // after the range check against the two counts.
  const byte *verts, *indexes;
  int numVerts, numIndexes;
} surfaceLumps_t;

// One vertex of the lump into a surface vertex; lightmap coordinates
// packed into the atlas when asked.
static void R_ReadVert(const surfaceLumps_t *lumps, int index, srfVert_t *out, brboolean pack, int lightmapNum) {
  const drawVert_t in = R_Record<drawVert_t>(lumps->verts, index);
  // Positions go on into bounds, spheres and triangle planes, where one bad number would spoil the
  // whole surface.
  if (!R_Finite(in.xyz, 3)) R_BadLump("vertex");
  memset(out, 0, sizeof(*out));
  VectorCopy(in.xyz, out->xyz);
  VectorCopy(in.normal, out->normal);
  out->st[0] = in.st[0];
  out->st[1] = in.st[1];
  out->lightmap[0] = pack ? FatPackU(in.lightmap[0], lightmapNum) : in.lightmap[0];
  out->lightmap[1] = pack ? FatPackV(in.lightmap[1], lightmapNum) : in.lightmap[1];
  for (int j = 0; j < 4; j++) out->lightColor[j] = in.color[j] / 255.0f;
  R_ColorShiftLightingFloats(out->lightColor, out->lightColor);
}

static void R_CheckSurfaceRanges(const dsurface_t *ds, const surfaceLumps_t *lumps) {
  // Has to pass before the surface is allocated or read: the counts set the allocation size, and
  // R_ReadVert does not check its index.
  if (!R_RangeOk(ds->firstVert, ds->numVerts, lumps->numVerts)) R_BadLump("surface vertex range");
  if (!R_RangeOk(ds->firstIndex, ds->numIndexes, lumps->numIndexes)) R_BadLump("surface index range");
}

// Faces and soups share the layout; soups grow their bounds only by the
// vertexes their triangles use.
static void R_ParseTriangleSurface(const dsurface_t *ds, const surfaceLumps_t *lumps, bspSurface_t *surf,
                                   surfaceType_t type, brboolean pack) {
  R_CheckSurfaceRanges(ds, lumps);
  // One or two indexes left over after the last full triangle are ignored: 7 indexes make 2
  // triangles.
  const int numVerts = ds->numVerts, numTriangles = ds->numIndexes / 3;
  // in 64 bits: on a 32-bit host the sum of a hostile surface's arrays wraps
  const int64_t bytes = (int64_t)sizeof(srfSurfaceFace_t) + (int64_t)numTriangles * (int64_t)sizeof(srfTriangle_t) +
                        (int64_t)numVerts * (int64_t)sizeof(srfVert_t);
  if (bytes > INT32_MAX) R_BadLump("surface size");
  // One block holds the header, then the triangles, then the vertexes; the two array pointers set
  // below point into it. Nothing in it can be freed or resized by itself.
  srfSurfaceFace_t *face = (srfSurfaceFace_t *)ri.Hunk_Alloc((int)bytes, h_low);
  memset(face, 0, (size_t)bytes);
  face->surfaceType = type;
  face->numTriangles = numTriangles;
  face->triangles = (srfTriangle_t *)(face + 1);
  face->numVerts = numVerts;
  face->verts = (srfVert_t *)(face->triangles + numTriangles);
  // surfaceType is the first member, so its address is also that of the whole surface. Later code
  // reads the type through this pointer and casts it back.
  surf->data = &face->surfaceType;

  ClearBounds(face->bounds[0], face->bounds[1]);
  const brboolean isFace = (brboolean)(type == SF_FACE);
  for (int i = 0; i < numVerts; i++) {
    R_ReadVert(lumps, ds->firstVert + i, &face->verts[i], pack, ds->lightmapNum);
    if (isFace) AddPointToBounds(face->verts[i].xyz, face->bounds[0], face->bounds[1]);
  }
  for (int i = 0; i < numTriangles; i++) {
    srfTriangle_t *tri = &face->triangles[i];
    for (int j = 0; j < 3; j++) {
      const int32_t index = R_LumpInt(lumps->indexes, ds->firstIndex + i * 3 + j);
      // Indexes count from the surface's own first vertex, not from the start of the lump, so the
      // limit is numVerts. The world buffers add their base later.
      if (index < 0 || index >= numVerts) R_BspDrop("Bad index in face surface");
      tri->indexes[j] = index;
      if (!isFace) AddPointToBounds(face->verts[index].xyz, face->bounds[0], face->bounds[1]);
    }
  }
  // From here on the order matters: neighbours need the checked indexes, while planes and tangents
  // also need the vertexes that were read above.
  R_CalcSurfaceTriangleNeighbors(numTriangles, face->triangles);
  R_CalcSurfaceTrianglePlanes(numTriangles, face->triangles, face->verts);
  for (int i = 0; i < numTriangles; i++) {
    srfVert_t *dv[3];
    for (int j = 0; j < 3; j++) dv[j] = &face->verts[face->triangles[i].indexes[j]];
    R_CalcTangentVectors(dv);
  }
  // A surface without vertexes has no point of its own; the origin stands in for it and the plane
  // distance comes out as 0.
  FinishGenericSurface(ds, (srfGeneric_t *)face, numVerts ? face->verts[0].xyz : vec3_origin);
}

static void ParseFace(const dsurface_t *ds, const surfaceLumps_t *lumps, bspSurface_t *surf) {
  surf->lightmapNum = (int16_t)R_SurfaceLightmapNum(ds->lightmapNum);
  // The file uses -1 for no fog, and adding 1 turns that into index 0, the slot R_LoadFogs leaves
  // empty. Fog 0 of the file is thus index 1. The range is checked later by R_CheckSurfaceFogs,
  // because the fogs are not loaded yet.
  surf->fogIndex = (int16_t)(ds->fogNum + 1);
  surf->shader = ShaderForShaderNum(ds->shaderNum);
  R_ParseTriangleSurface(ds, lumps, surf, SF_FACE, brtrue);
}

static void ParseTriSurf(const dsurface_t *ds, const surfaceLumps_t *lumps, bspSurface_t *surf) {
  // Soups get no lightmap and are lit by vertex colour, so their lightmap coordinates are kept as
  // stored instead of being packed into the atlas.
  surf->lightmapNum = -1;
  surf->fogIndex = (int16_t)(ds->fogNum + 1);
  surf->shader = ShaderForShaderNum(ds->shaderNum);
  if (R_ShaderRecord(ds->shaderNum)->surfaceFlags & BSP_NODRAW_FLAG) {
    // Tested before any vertex is read: an undrawn surface gets no geometry, but it keeps its
    // entry so that mark surface and model numbers still fit.
    surf->data = &skipData;
    return;
  }
  R_ParseTriangleSurface(ds, lumps, surf, SF_TRIANGLES, brfalse);
}

static brboolean R_PatchSizeOk(int size) {
  return (brboolean)(size >= BSP_PATCH_MIN_SIZE && size <= BSP_PATCH_MAX_SIZE && (size & 1));
}

static void ParseMesh(const dsurface_t *ds, const surfaceLumps_t *lumps, bspSurface_t *surf) {
  surf->lightmapNum = (int16_t)R_SurfaceLightmapNum(ds->lightmapNum);
  surf->fogIndex = (int16_t)(ds->fogNum + 1);
  surf->shader = ShaderForShaderNum(ds->shaderNum);
  if (R_ShaderRecord(ds->shaderNum)->surfaceFlags & BSP_NODRAW_FLAG) {
    surf->data = &skipData;
    return;
  }
  // the curve code reads three points per segment: even sides would read past the grid
  const int width = ds->patchWidth, height = ds->patchHeight;
  if (!R_PatchSizeOk(width) || !R_PatchSizeOk(height)) R_BspDrop("ParseMesh: bad size");
  // The product is at most 63 * 63 = 3969 after the size test, so the points also fit patchPoints.
  // The record's own numVerts is not used for patches.
  if (!R_RangeOk(ds->firstVert, (int64_t)width * height, lumps->numVerts)) R_BadLump("patch vertex range");
  for (int i = 0; i < width * height; i++)
    R_ReadVert(lumps, ds->firstVert + i, &patchPoints[i], brtrue, ds->lightmapNum);

  srfGridMesh_t *grid = R_SubdividePatchToGrid(width, height, patchPoints);
  surf->data = &grid->surfaceType;
  vec3_t d;
  // The first two lightmap vectors are taken as opposite corners of a box. Their midpoint is the
  // origin for the level of detail, and the distance from there to a corner is the radius.
  VectorAdd(ds->lightmapVecs[0], ds->lightmapVecs[1], grid->lodOrigin);
  VectorScale(grid->lodOrigin, 0.5f, grid->lodOrigin);
  VectorSubtract(ds->lightmapVecs[0], grid->lodOrigin, d);
  grid->lodRadius = VectorLength(d);
  FinishGenericSurface(ds, (srfGeneric_t *)grid, grid->verts[0].xyz);
}

static void ParseFlare(const dsurface_t *ds, bspSurface_t *surf) {
  surf->lightmapNum = -1;
  surf->fogIndex = (int16_t)(ds->fogNum + 1);
  surf->shader = ShaderForShaderNum(ds->shaderNum);
  // A flare has no triangles: its position, colour and normal come from the record's lightmap
  // fields. R_SurfaceGeometry answers false for it, so it never enters a merged buffer.
  srfFlare_t *flare = (srfFlare_t *)ri.Hunk_Alloc(sizeof(*flare), h_low);
  memset(flare, 0, sizeof(*flare));
  flare->surfaceType = SF_FLARE;
  VectorCopy(ds->lightmapOrigin, flare->origin);
  VectorCopy(ds->lightmapVecs[0], flare->color);
  VectorCopy(ds->lightmapVecs[2], flare->normal);
  surf->data = &flare->surfaceType;
}

static void R_LoadSurfaces(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading surfaces\n");
  int n;
  surfaceLumps_t lumps;
  const byte *in = R_LumpRecords(LUMP_SURFACES, sizeof(dsurface_t), &n);
  lumps.verts = R_LumpRecords(LUMP_DRAWVERTS, sizeof(drawVert_t), &lumps.numVerts);
  lumps.indexes = R_LumpRecords(LUMP_DRAWINDEXES, sizeof(int32_t), &lumps.numIndexes);

  bspSurface_t *surfaces = (bspSurface_t *)R_HunkArray(n, sizeof(bspSurface_t), "surface count");
  s_worldData.surfaces = surfaces;
  s_worldData.numSurfaces = n;

  int numFaces = 0, numMeshes = 0, numTriSurfs = 0, numFlares = 0, numFoliages = 0;
  for (int i = 0; i < n; i++) {
    const dsurface_t ds = R_Record<dsurface_t>(in, i);
    // Done for every type before the dispatch, since patches and flares do not go through
    // R_CheckSurfaceRanges.
    if (ds.numVerts < 0 || ds.numIndexes < 0) R_BadLump("surface count");
    switch (ds.surfaceType) {
      case MST_PLANAR: ParseFace(&ds, &lumps, &surfaces[i]); numFaces++; break;
      case MST_PATCH: ParseMesh(&ds, &lumps, &surfaces[i]); numMeshes++; break;
      case MST_TRIANGLE_SOUP: ParseTriSurf(&ds, &lumps, &surfaces[i]); numTriSurfs++; break;
      case MST_FLARE: ParseFlare(&ds, &surfaces[i]); numFlares++; break;
      case MST_FOLIAGE: ParseTriSurf(&ds, &lumps, &surfaces[i]); numFoliages++; break;
      default: R_BspDrop("Bad surfaceType");
    }
  }
  ri.Printf(PRINT_DEVELOPER, "...loaded %d faces, %i meshes, %i trisurfs, %i flares %i foliages\n", numFaces,
            numMeshes, numTriSurfs, numFlares, numFoliages);

  // These work on the whole set of surfaces, so they follow the loop. They also have to precede
  // R_CreateWorldVBO and R_CreateSubModelVBOs, which copy the vertexes: a later change would not
  // reach the buffers.
  if (r_stitchCurves->integer) R_StitchAllPatches();
  R_FixSharedVertexLodError();
  if (r_stitchCurves->integer) R_MovePatchSurfacesToHunk();
}

// ---- the geometry shared by faces, grids and soups

typedef struct {
  int numTriangles;
  srfTriangle_t *triangles;
  int numVerts;
  srfVert_t *verts;
  // Pointers into the surface itself, so that the buffer code can store offsets and buffers
  // without knowing the surface's type.
  int *firstVert, *firstTriangle;
  VBO_t **vbo;
  IBO_t **ibo;
  vec3_t *bounds;
} surfaceGeometry_t;

// Faces and grids name these fields alike but need not hold them at the same offsets, so the
// compiler resolves them per type; a cast to one common structure would not do.
template <typename S>
static void R_GeometryOf(S *s, surfaceGeometry_t *g) {
  g->numTriangles = s->numTriangles;
  g->triangles = s->triangles;
  g->numVerts = s->numVerts;
  g->verts = s->verts;
  g->firstVert = &s->firstVert;
  g->firstTriangle = &s->firstTriangle;
  g->vbo = &s->vbo;
  g->ibo = &s->ibo;
  g->bounds = s->bounds;
}

// False for flares, skipped surfaces and anything else without triangles.
static brboolean R_SurfaceGeometry(surfaceType_t *data, surfaceGeometry_t *g) {
  // On false, g is left unwritten, so callers must test the answer before they use it.
  switch (*data) {
    case SF_FACE:
    case SF_TRIANGLES: R_GeometryOf((srfSurfaceFace_t *)data, g); return brtrue;
    case SF_GRID: R_GeometryOf((srfGridMesh_t *)data, g); return brtrue;
    default: return brfalse;
  }
}

// ---- mark surfaces, nodes and leaves

static void R_LoadMarksurfaces(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading mark surfaces\n");
  int n;
  const byte *in = R_LumpRecords(LUMP_LEAFSURFACES, sizeof(int32_t), &n);
  bspSurface_t **out = (bspSurface_t **)R_HunkArray(n, sizeof(bspSurface_t *), "mark surface count");
  s_worldData.markSurfaces = out;
  s_worldData.numMarkSurfaces = n;
  for (int i = 0; i < n; i++) {
    const int32_t j = R_LumpInt(in, i);
    if (j < 0 || j >= s_worldData.numSurfaces) R_BadLump("mark surface");
    // Leaves point into this table, and it points into the surface array, so the surfaces must be
    // loaded first and never move afterwards.
    out[i] = &s_worldData.surfaces[j];
  }
}

static brboolean R_IsLeafNode(const bspNode_t *node) { return (brboolean)(node->contents != NODE_CONTENTS_INNER); }

// Every node and leaf reached from the root at most once and no deeper
// than the limit, so that the recursive walks of the tree end. One walk
// without recursion; the child numbers were checked before.
static void R_CheckTree(void) {
  const world_t *w = &s_worldData;
  const int total = w->numnodes;
  // Two temporary blocks, freed at the end in the reverse order of their allocation.
  byte *seen = (byte *)ri.Hunk_AllocateTempMemory(total);
  int *stack = (int *)ri.Hunk_AllocateTempMemory(total * (int)sizeof(int) * 2);
  memset(seen, 0, (size_t)total);
  const char *fault = nullptr;
  int top = 0;
  // Each entry is a pair, node number then depth, so popping yields the depth first.
  stack[top++] = 0;
  stack[top++] = 1;
  seen[0] = 1;
  while (top && !fault) {
    const int depth = stack[--top];
    const int k = stack[--top];
    if (depth > BSP_MAX_TREE_DEPTH) {
      fault = "node depth";
      break;
    }
    const bspNode_t *node = &w->nodes[k];
    if (R_IsLeafNode(node)) continue;
    for (int c = 0; c < 2; c++) {
      const int child = (int)(node->children[c] - w->nodes);
      // A child met before is either shared by two parents or an ancestor of itself. The first
      // would give it two parent links, the second would make the recursion in R_SetParent
      // endless.
      if (seen[child]) {
        fault = "node child";
        break;
      }
      seen[child] = 1;
      stack[top++] = child;  // each entry is pushed once: the stack holds at most total pairs
      stack[top++] = depth + 1;
    }
  }
  ri.Hunk_FreeTempMemory(stack);
  ri.Hunk_FreeTempMemory(seen);
  // The fault is only noted inside the loop and raised here, after both temporary blocks have been
  // given back.
  if (fault) R_BadLump(fault);
}

static void R_SetParent(bspNode_t *node, bspNode_t *parent) {
  // Works from the leaves up: a child's surface bounds are complete when the recursive call
  // returns, and only then does the parent take them in. Inner nodes start from the box in the
  // file, so their bounds can grow but not shrink.
  node->parent = parent;
  if (R_IsLeafNode(node)) {
    if (!node->numMarkSurfaces) return;  // cleared bounds: every ancestor grows to the clear box
    ClearBounds(node->surfMins, node->surfMaxs);
    brboolean any = brfalse;
    for (int i = 0; i < node->numMarkSurfaces; i++) {
      surfaceGeometry_t g;
      if (!R_SurfaceGeometry(node->markSurfaces[i]->data, &g)) continue;
      AddPointToBounds(g.bounds[0], node->surfMins, node->surfMaxs);
      AddPointToBounds(g.bounds[1], node->surfMins, node->surfMaxs);
      any = brtrue;
    }
    // The leaf lists only surfaces without triangles, such as flares or skipped ones. Its own box
    // is used, as the cleared bounds would otherwise remain.
    if (!any) {
      VectorCopy(node->mins, node->surfMins);
      VectorCopy(node->maxs, node->surfMaxs);
    }
    return;
  }
  for (int c = 0; c < 2; c++) {
    bspNode_t *child = node->children[c];
    R_SetParent(child, node);
    AddPointToBounds(child->surfMins, node->surfMins, node->surfMaxs);
    AddPointToBounds(child->surfMaxs, node->surfMins, node->surfMaxs);
  }
}

static void R_SelfLink(link_t *l, void *data) {
  // A link whose two neighbours are itself stands in no list. The data pointer leads from the link
  // back to its node.
  l->data = data;
  l->numElements = 0;
  l->prev = l->next = l;
}

// Box meshes and query objects of every node and leaf; all boxes share
// the index buffer of the first.
// Forgets the last world's query objects; the GL names are deleted only
// while the context that made them is known to be current (shutdown).
static void R_ForgetNodeQueries(void) {
  free(nodeQueries);
  nodeQueries = nullptr;
  numNodeQueries = 0;
}

void R_WorldDeleteNodeQueries(void) {
  // The function pointer is tested too, as the driver may lack queries. Forgetting the names
  // afterwards makes a second call harmless.
  if (numNodeQueries && glDeleteQueries) glDeleteQueries(numNodeQueries, nodeQueries);
  R_ForgetNodeQueries();
}

static void R_CreateNodeVolumes(void) {
  world_t *w = &s_worldData;
  // Drops the previous map's list without deleting its GL names, so that the new list starts at
  // offset 0.
  R_ForgetNodeQueries();
  nodeQueries = (GLuint *)calloc((size_t)w->numnodes * MAX_NODE_VIEWS, sizeof(GLuint));
  if (!nodeQueries) R_BadLump("node count");
  srfVert_t *verts = nullptr;
  srfTriangle_t *triangles = nullptr;
  IBO_t *sharedIBO = nullptr;
  // the batch is scratch space below, and making a buffer executes the
  // queued render commands: run them now, before they could meet (and
  // draw, or add to) the scratch boxes
  R_SyncRenderThread();
  for (int k = 0; k < w->numnodes; k++) {
    bspNode_t *node = &w->nodes[k];
    for (int v = 0; v < MAX_NODE_VIEWS; v++) {
      node->lastVisited[v] = -1;
      node->visible[v] = brfalse;
    }
    R_SelfLink(&node->visChain, node);
    R_SelfLink(&node->occlusionQuery, node);
    R_SelfLink(&node->occlusionQuery2, node);
    if (glGenQueries) {
      glGenQueries(MAX_NODE_VIEWS, node->occlusionQueryObjects);
      // The names are kept twice: the node uses its own copy for drawing, and the copy in this
      // list outlives the hunk for the deletion at shutdown.
      memcpy(nodeQueries + numNodeQueries, node->occlusionQueryObjects, sizeof(node->occlusionQueryObjects));
      numNodeQueries += MAX_NODE_VIEWS;
    }
    VectorAdd(node->mins, node->maxs, node->origin);
    VectorScale(node->origin, 0.5f, node->origin);

    tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0;
    Tess_AddCube(vec3_origin, node->mins, node->maxs, colorWhite);
    const int numTriangles = tess.numIndexes / 3;
    // The first box sets the size of the two scratch arrays, and all later boxes reuse them. That
    // works because every box comes from the same call and has the same number of vertexes and
    // triangles.
    if (k == 0) {
      verts = (srfVert_t *)ri.Hunk_AllocateTempMemory(tess.numVertexes * (int)sizeof(srfVert_t));
      triangles = (srfTriangle_t *)ri.Hunk_AllocateTempMemory(numTriangles * (int)sizeof(srfTriangle_t));
      memset(verts, 0, (size_t)tess.numVertexes * sizeof(srfVert_t));
      memset(triangles, 0, (size_t)numTriangles * sizeof(srfTriangle_t));
    }
    for (int i = 0; i < (int)tess.numVertexes; i++) VectorCopy(tess.xyz[i], verts[i].xyz);
    for (int i = 0; i < numTriangles; i++)
      for (int j = 0; j < 3; j++) triangles[i].indexes[j] = (int)tess.indexes[i * 3 + j];
    node->volumeVBO = R_CreateVBO2(va("staticBspNode_VBO %i", k), tess.numVertexes, verts, ATTR_POSITION,
                                   VBO_USAGE_STATIC);
    // Only the corner positions differ between boxes, not the way they are joined into triangles,
    // so one index buffer serves them all.
    if (k == 0) sharedIBO = R_CreateIBO2("staticBspNode_IBO", numTriangles, triangles, VBO_USAGE_STATIC);
    node->volumeIBO = sharedIBO;
    node->volumeVerts = tess.numVertexes;
    node->volumeIndexes = tess.numIndexes;
  }
  if (triangles) ri.Hunk_FreeTempMemory(triangles);
  if (verts) ri.Hunk_FreeTempMemory(verts);
  // Leaves the batch empty, so that the next user does not draw the last scratch box.
  tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0;
}

static void R_LoadNodesAndLeafs(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading nodes and leaves\n");
  world_t *w = &s_worldData;
  int numNodes, numLeafs;
  const byte *nodesIn = R_LumpRecords(LUMP_NODES, sizeof(dnode_t), &numNodes);
  const byte *leafsIn = R_LumpRecords(LUMP_LEAFS, sizeof(dleaf_t), &numLeafs);
  // Entry 0 is the root for R_CheckTree and R_SetParent, so a tree needs at least one entry. A map
  // with no nodes and a single leaf is accepted, and that leaf is then the root.
  if (numNodes + numLeafs == 0) R_BadLump("node count");

  const int total = numNodes + numLeafs;
  w->nodes = (bspNode_t *)R_HunkArray(total, sizeof(bspNode_t), "node count");
  w->numnodes = total;
  w->numDecisionNodes = numNodes;
  w->numSkyNodes = 0;
  w->skyNodes = (bspNode_t **)ri.Hunk_Alloc(MAX_WORLD_SKY_NODES * (int)sizeof(bspNode_t *), h_low);
  memset(w->skyNodes, 0, MAX_WORLD_SKY_NODES * sizeof(bspNode_t *));

  for (int i = 0; i < numNodes; i++) {
    const dnode_t d = R_Record<dnode_t>(nodesIn, i);
    bspNode_t *out = &w->nodes[i];
    for (int j = 0; j < 3; j++) {
      out->mins[j] = (float)d.mins[j];
      out->maxs[j] = (float)d.maxs[j];
    }
    VectorCopy(out->mins, out->surfMins);
    VectorCopy(out->maxs, out->surfMaxs);
    out->contents = NODE_CONTENTS_INNER;
    out->plane = R_PlaneNum(d.planeNum, "node plane");
    for (int c = 0; c < 2; c++) {
      const int32_t child = d.children[c];
      if (child >= 0) {
        if (child >= numNodes) R_BadLump("node child");
        out->children[c] = &w->nodes[child];
      } else {
        // Negative numbers stand for leaves: -1 is leaf 0, -5 is leaf 4. Leaves are stored behind
        // the nodes in one array, so with 10 nodes child -5 is entry 14.
        const int64_t leaf = -1 - (int64_t)child;
        if (leaf >= numLeafs) R_BadLump("node child");
        out->children[c] = &w->nodes[numNodes + leaf];
      }
    }
  }

  int maxCluster = -1;
  for (int i = 0; i < numLeafs; i++) {
    const dleaf_t d = R_Record<dleaf_t>(leafsIn, i);
    bspNode_t *out = &w->nodes[numNodes + i];
    for (int j = 0; j < 3; j++) {
      out->mins[j] = (float)d.mins[j];
      out->maxs[j] = (float)d.maxs[j];
    }
    ClearBounds(out->surfMins, out->surfMaxs);
    // any negative number means none; every cluster holds a leaf
    out->cluster = d.cluster < -1 ? -1 : d.cluster;
    if (out->cluster >= numLeafs) R_BadLump("leaf cluster");
    out->area = d.area < -1 ? -1 : d.area;
    if (out->area >= BSP_MAX_AREAS) R_BadLump("leaf area");
    if (out->cluster > maxCluster) maxCluster = out->cluster;
    // Compares with the count set by R_LoadMarksurfaces, which therefore has to run first.
    if (!R_RangeOk(d.firstLeafSurface, d.numLeafSurfaces, w->numMarkSurfaces)) R_BadLump("leaf surface range");
    out->markSurfaces = w->markSurfaces + d.firstLeafSurface;
    out->numMarkSurfaces = d.numLeafSurfaces;
    out->contents = 0;
  }
  // A provisional number taken from the leaves. R_LoadVisibility replaces it with the count in the
  // visibility lump, if the map has one.
  w->numClusters = maxCluster + 1;

  // The order is fixed: the recursion in R_SetParent relies on the tree having passed the check,
  // and a bad tree is refused before any buffers or queries are made for it.
  R_CheckTree();
  R_SetParent(w->nodes, nullptr);
  R_CreateNodeVolumes();
}

// ---- inline models

static void R_LoadSubmodels(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading submodels\n");
  world_t *w = &s_worldData;
  int n;
  const byte *in = R_LumpRecords(LUMP_MODELS, sizeof(dmodel_t), &n);
  // Model 0 is the world itself, so a map without models cannot be drawn.
  if (n < 1) R_BadLump("model count");
  w->models = (bspModel_t *)R_HunkArray(n, sizeof(bspModel_t), "model count");
  w->numModels = n;
  for (int i = 0; i < n; i++) {
    const dmodel_t d = R_Record<dmodel_t>(in, i);
    if (!R_Finite(d.mins, 3) || !R_Finite(d.maxs, 3)) R_BadLump("model bounds");
    if (!R_RangeOk(d.firstSurface, d.numSurfaces, w->numSurfaces)) R_BadLump("model surface range");
    model_t *model = R_AllocModel();
    if (!model) R_BspDrop("R_LoadSubmodels: R_AllocModel() failed");
    bspModel_t *out = &w->models[i];
    model->type = MOD_BSP;
    model->bsp = out;
    // Inline models are registered under their number, the second one as "*1".
    Com_sprintf(model->name, sizeof(model->name), "*%d", i);
    VectorCopy(d.mins, out->bounds[0]);
    VectorCopy(d.maxs, out->bounds[1]);
    out->firstSurface = w->surfaces + d.firstSurface;
    out->numSurfaces = d.numSurfaces;
    const int slots = i == 0 ? MAX_WORLD_DECALS : MAX_MODEL_DECALS;
    // R_CreateWorldVBO merges this many surfaces. The range check above has made sure that it does
    // not exceed numSurfaces.
    if (i == 0) w->numWorldSurfaces = d.numSurfaces;
    out->decals = (decal_t *)R_HunkArray(slots, sizeof(decal_t), "model count");
  }
}

// ---- fog volumes

static void R_LoadFogs(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading fogs\n");
  world_t *w = &s_worldData;
  int n;
  const byte *in = R_LumpRecords(LUMP_FOGS, sizeof(dfog_t), &n);
  // Slot 0 is left zeroed and means no fog, so fog i of the file goes to slot i + 1, matching the
  // fogIndex the surface parsers store.
  w->numFogs = n + 1;
  w->fogs = (fog_t *)R_HunkArray(w->numFogs, sizeof(fog_t), "fog count");
  w->globalFog = -1;
  if (!n) {
    ri.Printf(PRINT_DEVELOPER, "no fog volumes loaded\n");
    return;
  }
  int numBrushes, numSides;
  const byte *brushes = R_LumpRecords(LUMP_BRUSHES, sizeof(dbrush_t), &numBrushes);
  const byte *sides = R_LumpRecords(LUMP_BRUSHSIDES, sizeof(dbrushside_t), &numSides);
  auto sidePlane = [&](int64_t side) -> const cplane_t * {
    return R_PlaneNum(R_Record<dbrushside_t>(sides, (int)side).planeNum, "brush side plane");
  };

  int firstSide = 0;  // of the last brush read
  for (int i = 0; i < n; i++) {
    dfog_t d = R_Record<dfog_t>(in, i);
    d.shader[BSP_NAME_FIELD - 1] = 0;
    fog_t *out = &w->fogs[i + 1];
    out->originalBrushNumber = d.brushNum;
    if (d.brushNum == -1) {
      VectorSet(out->bounds[0], -BSP_GLOBAL_FOG_EXTENT, -BSP_GLOBAL_FOG_EXTENT, -BSP_GLOBAL_FOG_EXTENT);
      VectorSet(out->bounds[1], BSP_GLOBAL_FOG_EXTENT, BSP_GLOBAL_FOG_EXTENT, BSP_GLOBAL_FOG_EXTENT);
    } else {
      // The unsigned comparison rejects negative numbers as well, since they turn into very large
      // ones. The value -1 was already handled as the global fog.
      if ((unsigned)d.brushNum >= (unsigned)numBrushes) R_BspDrop("fog brushNumber out of range");
      firstSide = R_Record<dbrush_t>(brushes, d.brushNum).firstSide;
      // fewer than six sides would wrap the unsigned test below
      if (numSides < 6 || (unsigned)firstSide > (unsigned)(numSides - 6))
        R_BspDrop("fog brush sideNumber out of range");
      // the brush's first six sides are its axial faces -x, +x, -y, +y, -z, +z
      for (int axis = 0; axis < 3; axis++) {
        // The face looking down an axis has a negative normal, so its distance is the negated
        // lower bound. A box from -64 to 128 on x has distances 64 and 128, which give bounds of
        // -64 and 128.
        out->bounds[0][axis] = -sidePlane(firstSide + axis * 2)->dist;
        out->bounds[1][axis] = sidePlane(firstSide + axis * 2 + 1)->dist;
      }
    }
    shader_t *shader = R_FindShader(d.shader, SHADER_3D_DYNAMIC, brtrue);
    out->fogParms = shader->fogParms;
    VectorScale(out->fogParms.color, tr.identityLight, out->color);
    out->color[3] = 1;
    const float depth = out->fogParms.depthForOpaque;
    // Depths below 1 count as 1, which also rules out a division by zero: depth 0 gives 0.125,
    // depth 2 gives 0.0625.
    out->tcScale = BSP_FOG_TC_DEPTH / (depth < 1 ? 1 : depth);
    if (d.brushNum == -1) {
      // Stores the slot, not the file's number. The original colour is kept with the depth as its
      // fourth component; if several fogs are global, the last one stays.
      w->globalFog = i + 1;
      VectorCopy(out->fogParms.color, w->globalOriginalFog);
      w->globalOriginalFog[3] = depth;
    }
    // the gradient side must lie inside the side lump
    if (d.visibleSide >= 0 && d.visibleSide < numSides && (int64_t)firstSide + d.visibleSide < numSides) {
      const cplane_t *plane = sidePlane((int64_t)firstSide + d.visibleSide);
      out->hasSurface = brtrue;
      // The stored plane is the brush side turned around, normal and distance both negated: (0, 0,
      // 1) at 64 becomes (0, 0, -1) at -64.
      VectorNegate(plane->normal, out->surface);
      out->surface[3] = -plane->dist;
    } else {
      out->hasSurface = brfalse;
    }
  }
  ri.Printf(PRINT_DEVELOPER, "%i fog volumes loaded\n", w->numFogs);
}

// The front end indexes the fog volumes with every surface's fog number.
static void R_CheckSurfaceFogs(void) {
  // Surfaces are parsed before the fogs, so their numbers can be checked only now that numFogs is
  // known.
  for (int i = 0; i < s_worldData.numSurfaces; i++) {
    const int fogIndex = s_worldData.surfaces[i].fogIndex;
    if (fogIndex < 0 || fogIndex >= s_worldData.numFogs) R_BadLump("surface fog");
  }
}

// ---- visibility

static void R_LoadVisibility(void) {
  ri.Printf(PRINT_DEVELOPER, "...loading visibility\n");
  world_t *w = &s_worldData;
  const lump_t *l = &bspHeader.lumps[LUMP_VISIBILITY];
  const int leafClusters = w->numClusters;
  int rowBytes = 0;
  if (l->filelen) {
    if (l->filelen < BSP_VIS_HEADER) R_BadLump("visibility size");
    const byte *in = bspBase + l->fileofs;
    // A row holds one bit per cluster, rounded up to bytes: 100 clusters need (100 + 7) / 8 = 13.
    // The lump must then have at least 8 + 100 * 13 = 1308 bytes. Longer rows are allowed, and the
    // declared length is the one used to step from row to row.
    const int32_t numClusters = R_LumpInt(in, 0), clusterBytes = R_LumpInt(in, 1);
    // the front end reads whole rows of the declared size for every leaf cluster
    if (numClusters < 0 || clusterBytes < ((int64_t)numClusters + 7) / 8 ||
        BSP_VIS_HEADER + (int64_t)numClusters * clusterBytes > l->filelen || leafClusters > numClusters)
      R_BadLump("visibility rows");
    w->numClusters = numClusters;
    w->clusterBytes = clusterBytes;
    rowBytes = clusterBytes;
  }
  int64_t clusters = leafClusters > w->numClusters ? leafClusters : w->numClusters;
  // Rounds up to the next multiple of 64: 100 becomes 128, and 0 stays 0. If a row in the lump is
  // longer than that, its length is used, so this row can replace any real one.
  int64_t novisBytes = (clusters + BSP_NOVIS_ALIGN - 1) & ~(int64_t)(BSP_NOVIS_ALIGN - 1);
  if (novisBytes < rowBytes) novisBytes = rowBytes;
  w->novis = (byte *)ri.Hunk_Alloc(novisBytes ? (int)novisBytes : 1, h_low);
  memset(w->novis, 0xff, (size_t)novisBytes);
  if (!l->filelen) {
    // Without a lump, numClusters keeps the value derived from the leaves and clusterBytes stays
    // 0.
    w->vis = nullptr;
    return;
  }
  if (tr.externalVisData) {
    // The pointer is adopted, not copied, so the owner must keep the data alive as long as the
    // world. Row size and cluster count still come from this map's lump header, and the data has
    // to match them.
    w->vis = tr.externalVisData;
  } else {
    const int bytes = l->filelen - BSP_VIS_HEADER;
    byte *vis = (byte *)ri.Hunk_Alloc(bytes ? bytes : 1, h_low);
    memcpy(vis, bspBase + l->fileofs + BSP_VIS_HEADER, (size_t)bytes);
    w->vis = vis;
  }
}

// ---- the world's buffers

static void CopyVert(const srfVert_t *in, srfVert_t *out) { *out = *in; }

static void R_CreateWorldVBO(void) {
  world_t *w = &s_worldData;
  const int startTime = ri.Milliseconds();
  // Summed in 64 bits so that the limit test below sees the true totals before they are narrowed
  // to int.
  int64_t numVerts = 0, numTriangles = 0;
  for (int i = 0; i < w->numWorldSurfaces; i++) {
    surfaceGeometry_t g;
    if (!R_SurfaceGeometry(w->surfaces[i].data, &g)) continue;
    numVerts += g.numVerts;
    numTriangles += g.numTriangles;
  }
  // A world without triangles gets no buffers; vbo and ibo stay null from the clearing of
  // s_worldData.
  if (!numVerts || !numTriangles) return;
  if (numVerts > BSP_MAX_WORLD_VERTS || numTriangles > INT32_MAX / (int)sizeof(srfTriangle_t))
    R_BadLump("world size");
  ri.Printf(PRINT_DEVELOPER, "...calculating world VBO ( %i verts %i tris )\n", (int)numVerts, (int)numTriangles);
  w->numVerts = (int)numVerts;
  w->numTriangles = (int)numTriangles;
  w->verts = (srfVert_t *)ri.Hunk_Alloc(w->numVerts * (int)sizeof(srfVert_t), h_low);
  w->triangles = (srfTriangle_t *)ri.Hunk_Alloc(w->numTriangles * (int)sizeof(srfTriangle_t), h_low);

  int vertBase = 0, triBase = 0;
  for (int i = 0; i < w->numWorldSurfaces; i++) {
    surfaceGeometry_t g;
    if (!R_SurfaceGeometry(w->surfaces[i].data, &g)) continue;
    *g.firstTriangle = triBase;
    for (int t = 0; t < g.numTriangles; t++) {
      srfTriangle_t *out = &w->triangles[triBase + t];
      *out = g.triangles[t];
      // Local indexes become indexes into the merged vertexes: for a surface whose vertexes start
      // at 100, index 3 turns into 103.
      for (int j = 0; j < 3; j++) out->indexes[j] += vertBase;
    }
    triBase += g.numTriangles;
    vertBase += g.numVerts;
  }
  // The second walk must visit the same surfaces in the same order as the first, because the
  // triangles already carry the bases worked out there.
  vertBase = 0;
  for (int i = 0; i < w->numWorldSurfaces; i++) {
    surfaceGeometry_t g;
    if (!R_SurfaceGeometry(w->surfaces[i].data, &g)) continue;
    *g.firstVert = vertBase;
    for (int v = 0; v < g.numVerts; v++) CopyVert(&g.verts[v], &w->verts[vertBase + v]);
    vertBase += g.numVerts;
  }

  w->vbo = R_CreateVBO2(va("staticBspModel0_VBO %i", 0), w->numVerts, w->verts, BSP_ATTRS_WORLD, VBO_USAGE_STATIC);
  w->ibo = R_CreateIBO2(va("staticBspModel0_IBO %i", 0), w->numTriangles, w->triangles, VBO_USAGE_STATIC);
  ri.Printf(PRINT_DEVELOPER, "world VBO calculation time = %5.2f seconds\n",
            (ri.Milliseconds() - startTime) * 0.001f);
  // Done last, since the buffers did not exist while the offsets were stored. Together with
  // firstVert and firstTriangle, each surface can now find its part of them.
  for (int i = 0; i < w->numWorldSurfaces; i++) {
    surfaceGeometry_t g;
    if (!R_SurfaceGeometry(w->surfaces[i].data, &g)) continue;
    *g.vbo = w->vbo;
    *g.ibo = w->ibo;
  }
}

static int BSPSurfaceCompare(const void *a, const void *b) {
  const bspSurface_t *s1 = *(const bspSurface_t *const *)a, *s2 = *(const bspSurface_t *const *)b;
  // The order of addresses has no meaning and may differ from run to run; it only has to bring
  // equal shaders together. Lightmap numbers then order the surfaces within a shader.
  const uintptr_t m1 = (uintptr_t)s1->shader, m2 = (uintptr_t)s2->shader;
  if (m1 != m2) return m1 < m2 ? -1 : 1;
  if (s1->lightmapNum != s2->lightmapNum) return s1->lightmapNum < s2->lightmapNum ? -1 : 1;
  return 0;
}

static brboolean R_SubModelCandidate(const bspSurface_t *surf) {
  // Skies, portals and shaders whose deforms run on the CPU are left out of the merged meshes. The
  // counting and the filling loop both use this test, so the array of candidates is filled
  // exactly.
  const shader_t *shader = surf->shader;
  return (brboolean)(shader && !shader->isSky && !shader->isPortal && !ShaderRequiresCPUDeforms(shader));
}

// One merged mesh of the run sorted[first .. last - 1].
static srfVBOMesh_t *R_CreateSubModelMesh(bspSurface_t **sorted, int first, int last, int model, int number) {
  int64_t totalVerts = 0, totalTriangles = 0;
  for (int k = first; k < last; k++) {
    surfaceGeometry_t g;
    if (!R_SurfaceGeometry(sorted[k]->data, &g)) continue;
    totalVerts += g.numVerts;
    totalTriangles += g.numTriangles;
  }
  // Candidates may all lack triangles, such as flares. The caller then skips the run.
  if (!totalVerts || !totalTriangles) return nullptr;
  // The narrowing cannot lose anything, because the caller has checked the totals of the whole
  // model.
  const int numVerts = (int)totalVerts, numTriangles = (int)totalTriangles;
  shader_t *shader = sorted[first]->shader;
  ri.Printf(PRINT_DEVELOPER, "...calculating entity mesh VBOs ( %s, %i verts %i tris )\n", shader->name, numVerts,
            numTriangles);
  srfVBOMesh_t *mesh = (srfVBOMesh_t *)ri.Hunk_Alloc(sizeof(*mesh), h_low);
  memset(mesh, 0, sizeof(*mesh));
  mesh->surfaceType = SF_VBO_MESH;
  mesh->shader = shader;
  // The first surface speaks for the run. When precomputed lighting is off, the caller merges
  // across lightmap numbers, and this is merely the first of them.
  mesh->lightmapNum = sorted[first]->lightmapNum;
  mesh->numIndexes = numTriangles * 3;
  mesh->numVerts = numVerts;

  srfVert_t *verts = (srfVert_t *)ri.Hunk_AllocateTempMemory(numVerts * (int)sizeof(srfVert_t));
  srfTriangle_t *triangles = (srfTriangle_t *)ri.Hunk_AllocateTempMemory(numTriangles * (int)sizeof(srfTriangle_t));
  int vertBase = 0, triBase = 0;
  for (int k = first; k < last; k++) {
    surfaceGeometry_t g;
    if (!R_SurfaceGeometry(sorted[k]->data, &g)) continue;
    for (int t = 0; t < g.numTriangles; t++) {
      triangles[triBase + t] = g.triangles[t];
      for (int j = 0; j < 3; j++) triangles[triBase + t].indexes[j] += vertBase;
    }
    triBase += g.numTriangles;
    vertBase += g.numVerts;
  }
  ClearBounds(mesh->bounds[0], mesh->bounds[1]);
  vertBase = 0;
  for (int k = first; k < last; k++) {
    surfaceGeometry_t g;
    if (!R_SurfaceGeometry(sorted[k]->data, &g)) continue;
    for (int v = 0; v < g.numVerts; v++) {
      CopyVert(&g.verts[v], &verts[vertBase + v]);
      AddPointToBounds(g.verts[v].xyz, mesh->bounds[0], mesh->bounds[1]);
    }
    vertBase += g.numVerts;
  }
  mesh->vbo = R_CreateVBO2(va("staticBspModel%i_VBO %i", model, number), numVerts, verts, BSP_ATTRS_WORLD,
                           VBO_USAGE_STATIC);
  mesh->ibo = R_CreateIBO2(va("staticBspModel%i_IBO %i", model, number), numTriangles, triangles, VBO_USAGE_STATIC);
  ri.Hunk_FreeTempMemory(triangles);
  ri.Hunk_FreeTempMemory(verts);
  return mesh;
}

static void R_CreateSubModelVBOs(void) {
  world_t *w = &s_worldData;
  // Starts at 1 because model 0, the world, is covered by R_CreateWorldVBO.
  for (int m = 1; m < w->numModels; m++) {
    bspModel_t *model = &w->models[m];
    int numCandidates = 0;
    int64_t modelVerts = 0, modelTriangles = 0;
    for (int i = 0; i < model->numSurfaces; i++) {
      if (!R_SubModelCandidate(&model->firstSurface[i])) continue;
      numCandidates++;
      surfaceGeometry_t g;
      if (!R_SurfaceGeometry(model->firstSurface[i].data, &g)) continue;
      modelVerts += g.numVerts;
      modelTriangles += g.numTriangles;
    }
    // The model's mesh count and list stay 0 and null from the zeroed array.
    if (!numCandidates) continue;
    // every merged mesh is part of the model: its sizes fit when the model's do
    if (modelVerts > BSP_MAX_WORLD_VERTS || modelTriangles > INT32_MAX / (int)sizeof(srfTriangle_t))
      R_BadLump("model size");

    bspSurface_t **sorted = (bspSurface_t **)ri.Hunk_AllocateTempMemory(numCandidates * (int)sizeof(bspSurface_t *));
    int k = 0;
    for (int i = 0; i < model->numSurfaces; i++)
      if (R_SubModelCandidate(&model->firstSurface[i])) sorted[k++] = &model->firstSurface[i];
    // Sorting makes surfaces that may be merged adjacent, so the loop below needs to look only at
    // neighbours.
    qsort(sorted, (size_t)numCandidates, sizeof(*sorted), BSPSurfaceCompare);

    growList_t meshes;
    Com_InitGrowList(&meshes, BSP_MESH_LIST_START);
    const brboolean byLightmap = (brboolean)(r_precomputedLighting->integer != 0);
    // Each round takes the longest run that agrees with its first surface. Shaders A, A, B with
    // lightmaps 0, 1, 0 give three meshes when lightmaps count, and two when they do not.
    for (int first = 0; first < numCandidates;) {
      int last = first + 1;
      while (last < numCandidates && sorted[last]->shader == sorted[first]->shader &&
             (!byLightmap || sorted[last]->lightmapNum == sorted[first]->lightmapNum))
        last++;
      srfVBOMesh_t *mesh = R_CreateSubModelMesh(sorted, first, last, m, meshes.currentElements + 1);
      if (mesh) Com_AddToGrowList(&meshes, mesh);
      first = last;
    }
    // Freed only after all meshes are built: their temporary blocks were taken on top of this one
    // and are already gone.
    ri.Hunk_FreeTempMemory(sorted);

    // The list grew while the number of meshes was unknown. Its pointers now move to a hunk array
    // of the right size, because the list is destroyed below.
    model->numVBOSurfaces = meshes.currentElements;
    model->vboSurfaces =
        (srfVBOMesh_t **)ri.Hunk_Alloc((meshes.currentElements ? meshes.currentElements : 1) * (int)sizeof(void *),
                                       h_low);
    for (int i = 0; i < meshes.currentElements; i++)
      model->vboSurfaces[i] = (srfVBOMesh_t *)Com_GrowListElement(&meshes, i);
    ri.Printf(PRINT_DEVELOPER, "%i VBO surfaces created for BSP submodel %i\n", meshes.currentElements, m);
    Com_DestroyGrowList(&meshes);
  }
}

// ---- loading a world

void RE_SetWorldVisData(const byte *vis) { tr.externalVisData = vis; }

// The loaded world's static lights, for the scene to add those that lit
// something at load time.
int R_WorldStaticLights(trRefLight_t **lights) {
  *lights = tr.world ? tr.world->lights : nullptr;
  // The spare slot at the end of the array is not part of this count and must not be used as a
  // light.
  return tr.world && tr.world->lights ? tr.world->numLights : 0;
}

static void R_ResetFogSettings(void) {
  static const int kinds[] = {FOG_SKY, FOG_PORTALVIEW, FOG_HUD, FOG_MAP, FOG_CURRENT, FOG_TARGET, FOG_WATER, FOG_SERVER};
  for (int kind : kinds) RE_SetFog(kind, 0, 0, 0, 0, 0, 0);
  tr.glfogNum = FOG_NONE;
  tr.fogDensity = 0;
  Vector4Copy(colorMdGrey, tr.fogColor);
}

// The header and lump directory against the file's length.
static void R_CheckHeader(const char *name) {
  // Tested before the copy below, which would otherwise read past the end of a short file.
  if (bspLength < BSP_HEADER_SIZE) R_BspDrop("RE_LoadWorldMap: %s is too short for a map header", name);
  memcpy(&bspHeader, bspBase, sizeof(bspHeader));
  if (bspHeader.version != BSP_VERSION && bspHeader.version != BSP_VERSION_OLD)
    R_BspDrop("RE_LoadWorldMap: %s has wrong version number (%i should be %i for Dorn or %i for Br3)", name,
              bspHeader.version, BSP_VERSION, BSP_VERSION_OLD);
  for (int i = 0; i < HEADER_LUMPS; i++) {
    const lump_t *l = &bspHeader.lumps[i];
    // Added in 64 bits, as offset and length may each be close to INT32_MAX. The lump readers rely
    // on this test and do not repeat it.
    if (l->fileofs < 0 || l->filelen < 0 || (int64_t)l->fileofs + l->filelen > bspLength)
      R_BspDrop("LoadMap: bad lump %i in %s", i, name);
  }
}

void RE_LoadWorldMap(const char *name) {
  if (tr.worldMapLoaded) ri.Error(ERR_DROP, "ERROR: attempted to redundantly load world map");
  ri.Printf(PRINT_DEVELOPER, "----- RE_LoadWorldMap( %s ) -----\n", name);

  VectorSet(tr.sunDirection, 0.45f, 0.3f, 0.9f);
  VectorNormalize(tr.sunDirection);
  R_ResetFogSettings();
  VectorSet(tr.worldEntity.ambientLight, r_forceAmbient->value, r_forceAmbient->value, r_forceAmbient->value);
  // Set before the file is read, so a load that drops halfway leaves it set, and another call is
  // refused for as long as it is.
  tr.worldMapLoaded = brtrue;

  void *buffer = nullptr;
  const int length = ri.FS_ReadFile(name, &buffer);
  // Raised directly, since no file is held yet that R_BspDrop would have to release.
  if (!buffer) ri.Error(ERR_DROP, "RE_LoadWorldMap: %s not found", name);
  bspFile = buffer;
  bspBase = (const byte *)buffer;
  bspLength = length;

  // Unpublished before s_worldData is cleared, so that nothing reaches a half-built world through
  // tr.world. A drop during the load leaves it null.
  tr.world = nullptr;
  tr.worldDeluxeMapping = tr.worldHDR_RGBE = brfalse;
  memset(&s_worldData, 0, sizeof(s_worldData));
  Br_strncpyz(s_worldData.name, name, sizeof(s_worldData.name));
  char path[MAX_BRPATH];
  Br_strncpyz(path, name, sizeof(path));
  COM_StripExtension3(COM_SkipPath(path), s_worldData.baseName, sizeof(s_worldData.baseName));

  // A request for no bytes only reports where the hunk stands. The same request at the end gives
  // the distance, stored as dataSize.
  const void *startMarker = ri.Hunk_Alloc(0, h_low);
  R_CheckHeader(s_worldData.name);

  // The sequence follows the dependencies. Worldspawn sets the deluxe and overbright values used
  // for surfaces; materials come before surfaces, surfaces before mark surfaces, and those before
  // leaves; planes come before nodes and fogs; and the leaves' cluster count comes before
  // visibility.
  R_LoadEntities(&bspHeader.lumps[LUMP_ENTITIES]);
  R_LoadShaders();
  R_LoadLightmaps(&bspHeader.lumps[LUMP_LIGHTMAPS], s_worldData.name);
  R_LoadPlanes();
  R_LoadSurfaces();
  R_LoadMarksurfaces();
  R_LoadNodesAndLeafs();
  R_LoadSubmodels();
  R_LoadFogs();
  R_CheckSurfaceFogs();
  R_LoadVisibility();
  R_LoadLightGrid(&bspHeader.lumps[LUMP_LIGHTGRID]);

  R_CreateWorldVBO();
  // Minus one serves as "not seen in any view yet", where the zero left by the hunk clearing could
  // pass for a real view number.
  for (int i = 0; i < s_worldData.numSurfaces; i++) s_worldData.surfaces[i].viewCount = -1;
  for (int i = 0; i < s_worldData.numnodes; i++) s_worldData.nodes[i].visCounts[0] = -1;
  R_CreateSubModelVBOs();
  R_PrecacheInteractions();

  s_worldData.dataSize = (uint32_t)((uintptr_t)ri.Hunk_Alloc(0, h_low) - (uintptr_t)startMarker);
  // Published only now, when every lump has passed its checks and the buffers exist.
  tr.world = &s_worldData;
  RE_SetFog(FOG_CMD_SWITCHFOG, FOG_MAP, 20, 0, 0, 0, 0);
  R_BindNullVBO();
  R_BindNullIBO();
  if (tr.sunShaderName) tr.sunShader = R_FindShader(tr.sunShaderName, SHADER_3D_STATIC, brtrue);
  R_ListInit(&tr.traversalStack);
  R_ListInit(&tr.occlusionQueryQueue);
  R_ListInit(&tr.occlusionQueryList);
  // Held until the end because the lightmap and light grid loaders are given lump entries, not
  // data. What the world keeps from its lumps was copied out, so no pointer into the file is
  // needed any more.
  R_ReleaseMapFile();
}
