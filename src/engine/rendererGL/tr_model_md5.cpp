// tr_model_md5.cpp: MD5 mesh text files into skeletal models (bind-pose
// skeleton, weighted vertexes, tangent frames, GPU-skinning parts) and the
// per-view adders of skeletal models (MD5 and PSK alike). Owns no state.
// Every count and index of a file is checked where it is read, before the
// record it sizes or indexes is used: the files come from downloaded packs.
// Main thread.
#include "tr_local.h"

// ---- limits
#define MD5_MIN_RECORD_CHARS 16  // a "mesh" block or a "weight" line is longer: bounds counts by the file size
// Only a starting size: the list of parts grows past 16 when the surfaces split into more.
#define MD5_PART_LIST_START 16

// ---- tokens

typedef struct {
  // Read position in the text. Every helper takes the same md5Text_t by pointer, so each token
  // read moves it on for all of them.
  char *p;
  const char *modName;
} md5Text_t;

// With lineBreaks false, the token must stand on the current line, and a line that has ended gives
// an empty string. Callers pass true for a keyword that may start a new line and false for the
// values behind it. They copy or convert each token before asking for the next.
static const char *Token(md5Text_t *t, brboolean lineBreaks) { return COM_ParseExt2(&t->p, lineBreaks); }

// The next token must be keyword; prints the expected-token warning when not.
static brboolean Expect(md5Text_t *t, const char *keyword, brboolean lineBreaks) {
  // The token is used up even when it doesn't match, so this cannot probe for an optional keyword;
  // callers give up on false. Case is ignored.
  const char *token = Token(t, lineBreaks);
  if (Br_stricmp(token, keyword)) {
    ri.Printf(PRINT_WARNING, "R_LoadMD5: expected '%s' found '%s' in model '%s'\n", keyword, token, t->modName);
    return brfalse;
  }
  return brtrue;
}

// Text that is not a number, or a missing value, reads as 0 without a warning, so range checks are
// left to the callers.
static int Int(md5Text_t *t) { return atoi(Token(t, brfalse)); }
static float Float(md5Text_t *t) { return (float)atof(Token(t, brfalse)); }

// "(" then n numbers then ")".
static brboolean Vector(md5Text_t *t, int n, float *out) {
  if (!Expect(t, "(", brfalse)) return brfalse;
  for (int i = 0; i < n; i++) out[i] = Float(t);
  return Expect(t, ")", brfalse);
}


// Zeroed memory from the low hunk, with its size added to the load's running total. Callers with a
// count that may be 0 ask for one record instead, so the size is never 0.
static void *HunkZero(int size, int *dataSize) {
  void *p = ri.Hunk_Alloc(size, h_low);
  memset(p, 0, size);
  *dataSize += size;
  return p;
}

// ---- the mesh blocks

static brboolean ParseMesh(md5Text_t *t, md5Model_t *md5, md5Surface_t *surf, int surfNum, int bufferSize,
                           int *dataSize) {
  const char *modName = t->modName;
  if (!Expect(t, "mesh", brtrue) || !Expect(t, "{", brfalse)) return brfalse;
  surf->surfaceType = SF_MD5;
  surf->model = md5;

  if (!Expect(t, "shader", brtrue)) return brfalse;
  Br_strncpyz(surf->shader, Token(t, brfalse), sizeof(surf->shader));
  shader_t *sh = R_FindShader(surf->shader, SHADER_3D_DYNAMIC, brtrue);
  // A material that fell back to the default is kept as index 0. The per-view adders turn the
  // index back into a shader with R_GetShaderByHandle.
  surf->shaderIndex = sh->defaultShader ? 0 : sh->index;

  if (!Expect(t, "numVerts", brtrue)) return brfalse;
  const int numVerts = Int(t);
  if (numVerts > MD3_MAX_VERTS)
    ri.Error(ERR_DROP, "R_LoadMD5: '%s' has more than %i verts on a surface (%i)", modName, MD3_MAX_VERTS, numVerts);
  if (numVerts < 0) return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has a negative vertex count (%i)\n", modName, numVerts);
  surf->numVerts = numVerts;
  surf->verts = (md5Vertex_t *)HunkZero(sizeof(md5Vertex_t) * (numVerts ? numVerts : 1), dataSize);
  for (int j = 0; j < numVerts; j++) {
    md5Vertex_t *v = &surf->verts[j];
    if (!Expect(t, "vert", brtrue)) return brfalse;
    // Records are taken in file order. Their written number is read only to step over it, so j is
    // what triangle indexes refer to.
    Int(t);  // the record's own number
    if (!Vector(t, 2, v->texCoords)) return brfalse;
    const int firstWeight = Int(t);
    const int numWeights = Int(t);
    if (numWeights > MD5_MAX_WEIGHTS)
      ri.Error(ERR_DROP, "R_LoadMD5: vertex %i requires more than %i weights on surface (%i) in model '%s'", j,
               MD5_MAX_WEIGHTS, surfNum, modName);
    // Only the sign can be checked here, because the weight count comes later in the file. The
    // upper end of the range is checked once the weights are read. Testing before the casts
    // matters: -1 would become a huge unsigned value.
    if (firstWeight < 0 || numWeights < 0)
      return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has vertex %i with a negative weight range (%i)\n", modName, j,
                    firstWeight < 0 ? firstWeight : numWeights);
    v->firstWeight = (uint32_t)firstWeight;
    v->numWeights = (uint32_t)numWeights;
  }

  if (!Expect(t, "numTris", brtrue)) return brfalse;
  const int numTris = Int(t);
  if (numTris > MD3_MAX_TRIANGLES)
    ri.Error(ERR_DROP, "R_LoadMD5: '%s' has more than %i triangles on a surface (%i)", modName, MD3_MAX_TRIANGLES,
             numTris);
  if (numTris < 0) return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has a negative triangle count (%i)\n", modName, numTris);
  surf->numTriangles = numTris;
  surf->triangles = (srfTriangle_t *)HunkZero(sizeof(srfTriangle_t) * (numTris ? numTris : 1), dataSize);
  for (int j = 0; j < numTris; j++) {
    srfTriangle_t *tri = &surf->triangles[j];
    if (!Expect(t, "tri", brtrue)) return brfalse;
    Int(t);
    for (int k = 0; k < 3; k++) {
      tri->indexes[k] = Int(t);
      // This relies on the vertex block coming before the triangles. The bind-pose pass later uses
      // these indexes for vertex pointers without testing them again.
      if (tri->indexes[k] < 0 || tri->indexes[k] >= numVerts)
        return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has a triangle index %i out of range (%i vertexes)\n", modName,
                      tri->indexes[k], numVerts);
    }
  }
  R_CalcSurfaceTriangleNeighbors(numTris, surf->triangles);

  if (!Expect(t, "numWeights", brtrue)) return brfalse;
  const int numWeights = Int(t);
  // The file's own size limits the allocation before it is made: at 16 characters or more per
  // weight line, a file of 1600 bytes can hold at most 100 weights.
  if (numWeights < 0 || numWeights > bufferSize / MD5_MIN_RECORD_CHARS)
    return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has a weight count out of range (%i)\n", modName, numWeights);
  surf->numWeights = numWeights;
  surf->weights = (md5Weight_t *)HunkZero(sizeof(md5Weight_t) * (numWeights ? numWeights : 1), dataSize);
  for (int j = 0; j < numWeights; j++) {
    md5Weight_t *w = &surf->weights[j];
    if (!Expect(t, "weight", brtrue)) return brfalse;
    Int(t);
    const int bone = Int(t);
    // Checked as an int, before the value is narrowed to 8 bits: bone 256 would otherwise be
    // stored as 0 and pass for a valid bone.
    if (bone < 0 || bone >= md5->numBones)
      return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has a weight of bone %i while numBones is %i\n", modName, bone,
                    md5->numBones);
    w->boneIndex = (uint8_t)bone;
    w->boneWeight = Float(t);
    if (!Vector(t, 3, w->offset)) return brfalse;
  }
  if (!Expect(t, "}", brtrue)) return brfalse;

  // every vertex's weight pointers, in one block for the surface
  int64_t totalWeights = 0;
  for (int j = 0; j < numVerts; j++) {
    const md5Vertex_t *v = &surf->verts[j];
    // The sum is made in 64 bits so that it cannot wrap. With 10 weights, a vertex starting at 7
    // with 3 weights uses 7 to 9 and passes; one starting at 8 with 3 would end at 11 and is
    // refused.
    if ((int64_t)v->firstWeight + v->numWeights > numWeights)
      return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has vertex %i with weights past the weight count %i\n", modName, j,
                    numWeights);
    totalWeights += v->numWeights;
  }
  // Sized by the sum over the vertexes, not by numWeights, since several vertexes may name the
  // same weights.
  md5Weight_t **pointers = (md5Weight_t **)HunkZero(sizeof(md5Weight_t *) * (int)(totalWeights ? totalWeights : 1),
                                                    dataSize);
  for (int j = 0; j < numVerts; j++) {
    md5Vertex_t *v = &surf->verts[j];
    // Each vertex gets its own run of the shared block. Vertexes with 2, 1 and 3 weights start at
    // slots 0, 2 and 3. A vertex without weights still gets a pointer, but its count of 0 keeps it
    // from being read.
    v->weights = pointers;
    for (uint32_t k = 0; k < v->numWeights; k++) v->weights[k] = &surf->weights[v->firstWeight + k];
    pointers += v->numWeights;
  }
  return brtrue;
}

// ---- the model

brboolean R_LoadMD5(model_t *mod, void *buffer, int bufferSize, const char *modName) {
  // The tokenizer is given no length, so the text must end with a zero byte; bufferSize serves
  // only to limit the mesh and weight counts.
  md5Text_t t = {(char *)buffer, modName};
  int dataSize = 0;

  COM_BeginParseSession(modName);
  Token(&t, brtrue);  // the format's keyword, already recognised
  const int version = Int(&t);
  if (version != MD5_VERSION)
    return R_ModelRefuse("R_LoadMD5: %s has wrong version (%i should be %i)\n", modName, version, MD5_VERSION);
  Token(&t, brtrue);  // the command line it was made with, and its text
  Token(&t, brfalse);

  if (!Expect(&t, "numJoints", brtrue)) return brfalse;
  const int numJoints = Int(&t);
  if (!Expect(&t, "numMeshes", brtrue)) return brfalse;
  const int numMeshes = Int(&t);
  if (numJoints < 1) {
    ri.Printf(PRINT_WARNING, "R_LoadMD5: '%s' has no bones\n", modName);
    return brfalse;
  }
  if (numJoints > MD5_MAX_BONES)
    return R_ModelRefuse("R_LoadMD5: '%s' has more than %i bones (%i)\n", modName, MD5_MAX_BONES, numJoints);

  mod->type = MOD_MD5;
  md5Model_t *md5 = (md5Model_t *)HunkZero(sizeof(*md5), &dataSize);
  mod->md5 = md5;
  md5->numBones = (uint16_t)numJoints;
  md5->bones = (md5Bone_t *)HunkZero(sizeof(md5Bone_t) * numJoints, &dataSize);

  if (!Expect(&t, "joints", brtrue) || !Expect(&t, "{", brfalse)) return brfalse;
  for (int i = 0; i < numJoints; i++) {
    md5Bone_t *bone = &md5->bones[i];
    Br_strncpyz(bone->name, Token(&t, brtrue), sizeof(bone->name));
    const int parent = Int(&t);
    // -1 is the lowest value accepted and marks a bone without a parent. Only the range is tested,
    // not that the parent comes earlier; the loader itself never walks the chain, as it uses each
    // joint's origin and rotation directly in model space.
    if (parent >= numJoints)
      ri.Error(ERR_DROP, "R_LoadMD5: '%s' has bone '%s' with bad parent index %i while numBones is %i", modName,
               bone->name, parent, numJoints);
    if (parent < -1)
      return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has a bone with bad parent index %i while numBones is %i\n", modName,
                    parent, numJoints);
    bone->parentIndex = (int8_t)parent;
    if (!Vector(&t, 3, bone->origin) || !Vector(&t, 3, bone->rotation)) return brfalse;
    // The file stores only x, y and z of a unit quaternion, so w follows from the other three: for
    // (0.6, 0, 0) its size is 0.8. It must be filled in before the rotation goes into a matrix or
    // turns a weight offset.
    QuatCalcW(bone->rotation);
    // The field first holds the joint's bind transform, bone space to model space, and is then
    // inverted in place. Only after the second call does it match its name.
    MatrixSetupTransformFromQuat(bone->inverseTransform, bone->rotation, bone->origin);
    MatrixInverse(bone->inverseTransform);
  }
  if (!Expect(&t, "}", brtrue)) return brfalse;

  if (numMeshes < 1) {
    ri.Printf(PRINT_WARNING, "R_LoadMD5: '%s' has no surfaces\n", modName);
    return brfalse;
  }
  // The first limit keeps the cast to 16 bits exact; the second stops a short file from asking for
  // a huge surface array.
  if (numMeshes > UINT16_MAX || numMeshes > bufferSize / MD5_MIN_RECORD_CHARS)
    return R_ModelRefuse("WARNING: R_LoadMD5: '%s' has more meshes than its text can hold (%i)\n", modName, numMeshes);
  md5->numSurfaces = (uint16_t)numMeshes;
  md5->surfaces = (md5Surface_t *)HunkZero(sizeof(md5Surface_t) * numMeshes, &dataSize);
  // The joints must be read by now, because ParseMesh checks every weight's bone against
  // md5->numBones.
  for (int i = 0; i < numMeshes; i++)
    if (!ParseMesh(&t, md5, &md5->surfaces[i], i, bufferSize, &dataSize)) return brfalse;

  // bind pose, bounds and tangent frames; then the GPU parts
  ClearBounds(md5->bounds[0], md5->bounds[1]);
  // One list collects the parts of all surfaces, in surface order.
  growList_t parts;
  Com_InitGrowList(&parts, MD5_PART_LIST_START);
  for (int i = 0; i < numMeshes; i++) {
    md5Surface_t *surf = &md5->surfaces[i];
    for (int j = 0; j < surf->numVerts; j++) {
      md5Vertex_t *v = &surf->verts[j];
      // The bind position is the weighted sum of each weight's offset, turned and moved by its
      // bone. Weights of 0.25 and 0.75 whose points lie at x = 0 and x = 4 give x = 3. The weights
      // are used as written, without scaling their sum to 1, and a vertex with none stays at the
      // model's origin.
      VectorClear(v->position);
      for (uint32_t k = 0; k < v->numWeights; k++) {
        const md5Weight_t *w = v->weights[k];
        const md5Bone_t *bone = &md5->bones[w->boneIndex];
        vec3_t offset;
        QuatTransformVector(bone->rotation, w->offset, offset);
        VectorAdd(offset, bone->origin, offset);
        VectorMA(v->position, w->boneWeight, offset, v->position);
      }
      AddPointToBounds(v->position, md5->bounds[0], md5->bounds[1]);
    }

    // A working copy of the surface's triangles. The same array goes to every R_SkelFillPart call
    // below, so what is marked in it carries over from one part to the next.
    skelTriangle_t *tris = (skelTriangle_t *)ri.Hunk_AllocateTempMemory(
        (int)sizeof(skelTriangle_t) * (surf->numTriangles ? surf->numTriangles : 1));
    for (int j = 0; j < surf->numTriangles; j++) {
      for (int k = 0; k < 3; k++) {
        tris[j].indexes[k] = surf->triangles[j].indexes[k];
        tris[j].vertexes[k] = &surf->verts[surf->triangles[j].indexes[k]];
      }
      tris[j].referenced = brfalse;
    }
    // Needs the bind positions of the whole surface, so it runs after the vertex loop, and before
    // the parts are made from these vertexes.
    R_SkelTangentFrames(surf->verts, surf->numVerts, tris, surf->numTriangles);

    int remaining = surf->numTriangles;
    int boneReferences[MD5_MAX_BONES];
    int numBoneReferences;
    // Splits the surface into parts, each with its own list of the bones it uses. With 500
    // triangles, passes that take 300 and then 200 leave 0 remaining and make two parts.
    while (remaining > 0) {
      growList_t accepted;
      Com_InitGrowList(&accepted, 1000);
      const int n = R_SkelFillPart(tris, surf->numTriangles, &accepted, &numBoneReferences, boneReferences);
      // A pass that takes nothing would repeat forever, so the loop stops here. The parts already
      // made are kept and the load still succeeds.
      if (n == 0) {
        Com_DestroyGrowList(&accepted);
        ri.Printf(PRINT_WARNING, "R_LoadMD5: could not add triangles to a remaining VBO surfaces for model '%s'\n",
                  modName);
        break;
      }
      AddSurfaceToVBOSurfacesList(&parts, &accepted, md5, surf, i, numBoneReferences, boneReferences);
      Com_DestroyGrowList(&accepted);
      remaining -= n;
    }
    ri.Hunk_FreeTempMemory(tris);
  }

  md5->numVBOSurfaces = (uint16_t)parts.currentElements;
  md5->vboSurfaces = (srfVBOMD5Mesh_t **)HunkZero(
      (int)sizeof(srfVBOMD5Mesh_t *) * (parts.currentElements ? parts.currentElements : 1), &dataSize);
  // The parts are moved from the temporary list into a hunk array that lives with the model.
  // Destroying the list afterwards leaves the parts themselves in use through these pointers.
  for (int i = 0; i < parts.currentElements; i++)
    md5->vboSurfaces[i] = (srfVBOMD5Mesh_t *)Com_GrowListElement(&parts, i);
  Com_DestroyGrowList(&parts);
  // Reached only on success, so a refused file adds nothing to the model's size.
  mod->dataSize += dataSize;
  return brtrue;
}

// ---- per view: skeletal models (MD5 and PSK)

// The material of part or surface i: the entity's custom material, the
// custom skin's entry skinIndex, or the model's own.
static shader_t *R_MD5Material(const trRefEntity_t *ent, int skinIndex, shader_t *own) {
  if (ent->e.customShader) return R_GetShaderByHandle(ent->e.customShader);
  // Handle 0 means no custom skin. A handle outside the registered skins is ignored too, and the
  // model keeps its own material.
  if (ent->e.customSkin > 0 && ent->e.customSkin < tr.numSkins) {
    const skin_t *skin = R_GetSkinByHandle(ent->e.customSkin);
    const skinSurface_t *entry =
        skinIndex >= 0 && skinIndex < skin->numSurfaces && skinIndex < MAX_SKIN_SURFACES ? skin->surfaces[skinIndex]
                                                                                          : nullptr;
    // A skin without a usable entry gives the default shader, not the model's own, so the gap
    // shows on screen.
    if (!entry || !entry->shader || entry->shader == tr.defaultShader) {
      ri.Printf(PRINT_DEVELOPER, "WARNING: no shader for surface %i in skin %s\n", skinIndex, skin->name);
      return tr.defaultShader;
    }
    // Here the entry has a shader of its own name that was not found. It is reported but still
    // returned.
    if (entry->shader->defaultShader)
      ri.Printf(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", entry->shader->name, skin->name);
    return entry->shader;
  }
  return own;
}

// Without GPU skinning, parts serve only entities whose skeleton is not SK_ABSOLUTE; the rest fall
// back to the plain surfaces. Both adders ask this same question, so an entity is lit with the
// same geometry it is drawn with.
static brboolean R_MD5UsesParts(const trRefEntity_t *ent, const md5Model_t *md5) {
  return (brboolean)(r_vboModels->integer && md5->numVBOSurfaces &&
                     (glConfig2.vboVertexSkinningAvailable || ent->e.skeleton.type != SK_ABSOLUTE));
}

// The viewer's own body: hidden in the direct view, but seen through portals and mirrors.
static brboolean R_PersonalModel(const trRefEntity_t *ent) {
  return (brboolean)((ent->e.renderfx & RF_THIRD_PERSON) && !tr.viewParms.isPortal);
}

static cullResult_t R_CullMD5(trRefEntity_t *ent) {
  // The sphere is centred on the entity's origin and reaches the farthest corner of the box, so it
  // holds for any rotation. Bounds from (-3, -4, 0) to (1, 2, 0) give a radius of 5.
  const float radius = RadiusFromBounds(ent->localBounds[0], ent->localBounds[1]);
  const cullResult_t cull = R_CullPointAndRadius(ent->e.origin, radius);
  switch (cull) {
    case CULL_IN: tr.pc.c_box_cull_md5_in++; break;
    case CULL_CLIP: tr.pc.c_box_cull_md5_clip++; break;
    default: tr.pc.c_box_cull_md5_out++; break;
  }
  // Kept on the entity because R_AddMD5Interactions reads it later, so the surfaces must be added
  // before the lights.
  ent->cull = cull;
  return cull;
}

void R_AddMD5Surfaces(trRefEntity_t *ent) {
  const md5Model_t *md5 = tr.currentModel->md5;
  if (!md5) return;
  const brboolean personal = R_PersonalModel(ent);
  // A posed skeleton brings its own bounds, as an animation can reach outside the bind pose;
  // otherwise the bind-pose bounds from the load are used. They must be set before culling, which
  // reads localBounds.
  if (ent->e.skeleton.type != SK_INVALID) {
    VectorCopy(ent->e.skeleton.bounds[0], ent->localBounds[0]);
    VectorCopy(ent->e.skeleton.bounds[1], ent->localBounds[1]);
  } else {
    VectorCopy(md5->bounds[0], ent->localBounds[0]);
    VectorCopy(md5->bounds[1], ent->localBounds[1]);
  }
  if (R_CullMD5(ent) == CULL_OUT) return;
  R_SetupEntityWorldBounds(ent);
  // A hidden personal model needs lighting only when the shadow mode goes beyond blobs.
  if (!personal || r_shadows->integer > SHADOWING_BLOB) R_SetupEntityLighting(&tr.refdef, ent, NULL);
  const int fogNum = R_FogWorldBox(ent->worldBounds);

  if (R_MD5UsesParts(ent, md5)) {
    for (int i = 0; i < md5->numVBOSurfaces; i++) {
      srfVBOMD5Mesh_t *part = md5->vboSurfaces[i];
      // One surface may be split into several parts, so the skin is looked up by the part's
      // skinIndex, not by i. The plain surfaces below use i itself.
      shader_t *shader = R_MD5Material(ent, part->skinIndex, part->shader);
      if (!personal) R_AddDrawSurf((surfaceType_t *)part, shader, -1, fogNum);
    }
  } else {
    for (int i = 0; i < md5->numSurfaces; i++) {
      md5Surface_t *surf = &md5->surfaces[i];
      shader_t *shader = R_MD5Material(ent, i, R_GetShaderByHandle(surf->shaderIndex));
      if (!personal) R_AddDrawSurf((surfaceType_t *)surf, shader, -1, fogNum);
    }
  }
}

void R_AddMD5Interactions(trRefEntity_t *ent, trRefLight_t *light) {
  const md5Model_t *md5 = tr.currentModel->md5;
  if (!md5) return;
  interactionType_t type = IA_DEFAULT;
  // An entity outside the view can still throw a shadow into it, so it is kept for shadows only,
  // unless the shadow mode or the light rules them out.
  if (ent->cull == CULL_OUT) {
    if (r_shadows->integer <= SHADOWING_BLOB || light->l.noShadows) return;
    type = IA_SHADOWONLY;
  }
  // The cheap box test comes first; the light's frustum is tried only if the boxes touch and
  // r_noLightFrustums is off.
  if (!BoundsIntersect(light->worldBounds[0], light->worldBounds[1], ent->worldBounds[0], ent->worldBounds[1]) ||
      (!r_noLightFrustums->integer && R_CullLightWorldBounds(light, ent->worldBounds) == CULL_OUT)) {
    tr.pc.c_dlightSurfacesCulled += md5->numSurfaces;
    return;
  }
  const byte cubeSideBits = R_CalcLightCubeSideBits(light, ent->worldBounds);
  const brboolean personal = R_PersonalModel(ent);
  const brboolean parts = R_MD5UsesParts(ent, md5);
  const int count = parts ? md5->numVBOSurfaces : md5->numSurfaces;
  for (int i = 0; i < count; i++) {
    surfaceType_t *surface;
    shader_t *shader;
    if (parts) {
      srfVBOMD5Mesh_t *part = md5->vboSurfaces[i];
      surface = (surfaceType_t *)part;
      shader = R_MD5Material(ent, part->skinIndex, part->shader);
    } else {
      md5Surface_t *surf = &md5->surfaces[i];
      surface = (surfaceType_t *)surf;
      shader = R_MD5Material(ent, i, R_GetShaderByHandle(surf->shaderIndex));
    }
    // A material that takes no light is still passed on if it casts shadows; it is skipped only
    // when it does neither.
    if (personal || shader->isSky || (!shader->interactLight && shader->noShadows)) continue;
    R_AddLightInteraction(light, surface, shader, cubeSideBits, type);
    tr.pc.c_dlightSurfaces++;
  }
}
