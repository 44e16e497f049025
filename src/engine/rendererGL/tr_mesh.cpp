// tr_mesh.cpp: vertex-animated meshes in a view: the level of detail of an
// entity, its frame checks, bounds and culling, lighting and fog, the
// material of each surface, and the surfaces a light reaches.
// Owns no state; touches only the entity record (frames when out of range
// or wrapped, bounds, cull) and the view's lists. Frame numbers come from
// modules: every frame is checked against the mesh it indexes before it is
// read. Main thread only.
#include "tr_local.h"

#define MESH_RF_WRAP_FRAMES 0x0080  // frame numbers taken modulo the frame count
#define MESH_RF_NO_LOD 0x0400       // always the finest level
#define MESH_SHADOWING_BLOB 1       // the last shadow mode without shadow maps
#define MESH_MAX_LOD_SCALE 20.0f

// ---- level of detail

static brboolean R_MeshFrameValid(const mdvModel_t *mdv, int frame) {
  return (brboolean)(frame >= 0 && frame < mdv->numFrames);
}

int R_ComputeLOD(trRefEntity_t *ent) {
  const model_t *model = tr.currentModel;
  const int n = model->numLods;
  if (n < 2 || !model->mdv[0]) return 0;
  const mdvModel_t *mdv = model->mdv[0];
  // the frame is checked later; until then an unknown one sizes by frame 0
  const mdvFrame_t *frame = &mdv->frames[R_MeshFrameValid(mdv, ent->e.frame) ? ent->e.frame : 0];
  const float radius = RadiusFromBounds(frame->bounds[0], frame->bounds[1]);
  const float projected = R_ProjectRadius(radius, ent->e.origin);
  int lod = 0;
  if (projected != 0) {
    const float scale = r_lodScale->value < MESH_MAX_LOD_SCALE ? r_lodScale->value : MESH_MAX_LOD_SCALE;
    // clamped as a float first: an extreme scale must not overflow the conversion
    const float level = (1.0f - projected * scale) * n;
    lod = !(level > 0) ? 0 : (level >= n - 1 ? n - 1 : (int)level);
  }
  lod += r_lodBias->integer;
  if (lod >= n) lod = n - 1;
  if (lod < 0) lod = 0;
  return lod;
}

// ---- materials

static shader_t *R_MeshSurfaceShader(const trRefEntity_t *ent, const mdvSurface_t *surf) {
  if (ent->e.customShader) return R_GetShaderByHandle(ent->e.customShader);
  if (ent->e.customSkin > 0 && ent->e.customSkin < tr.numSkins) {
    const skin_t *skin = R_GetSkinByHandle(ent->e.customSkin);
    for (int i = 0; i < skin->numSurfaces; i++) {
      const skinSurface_t *entry = skin->surfaces[i];
      if (strcmp(entry->name, surf->name)) continue;
      if (entry->shader != tr.defaultShader) {
        if (entry->shader->defaultShader)
          ri.Printf(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", entry->shader->name, skin->name);
        return entry->shader;
      }
      break;
    }
    ri.Printf(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surf->name, skin->name);
    return tr.defaultShader;
  }
  return surf->shader;
}

// ---- the view

static brboolean R_IsPersonalModel(const trRefEntity_t *ent) {
  return (brboolean)((ent->e.renderfx & RF_THIRD_PERSON) && !tr.viewParms.isPortal);
}

// Frames outside the mesh draw frame 0, with a message for the developer.
static void R_CheckMeshFrames(trRefEntity_t *ent, const mdvModel_t *mdv) {
  if (R_MeshFrameValid(mdv, ent->e.frame) && R_MeshFrameValid(mdv, ent->e.oldframe)) return;
  ri.Printf(PRINT_DEVELOPER, "R_AddMDVSurfaces: no such frame %d to %d for '%s' (%d)\n", ent->e.oldframe,
            ent->e.frame, tr.currentModel->name, mdv->numFrames);
  ent->e.frame = 0;
  ent->e.oldframe = 0;
}

static void R_MeshBounds(trRefEntity_t *ent, const mdvModel_t *mdv) {
  const mdvFrame_t *frame = &mdv->frames[ent->e.frame], *old = &mdv->frames[ent->e.oldframe];
  for (int k = 0; k < 3; k++) {
    ent->localBounds[0][k] = frame->bounds[0][k] < old->bounds[0][k] ? frame->bounds[0][k] : old->bounds[0][k];
    ent->localBounds[1][k] = frame->bounds[1][k] > old->bounds[1][k] ? frame->bounds[1][k] : old->bounds[1][k];
  }
  ClearBounds(ent->worldBounds[0], ent->worldBounds[1]);
  for (int c = 0; c < 8; c++) {
    const vec3_t corner = {ent->localBounds[c & 1][0], ent->localBounds[(c >> 1) & 1][1],
                           ent->localBounds[(c >> 2) & 1][2]};
    vec3_t world;
    R_LocalPointToWorld(corner, world);
    AddPointToBounds(world, ent->worldBounds[0], ent->worldBounds[1]);
  }
}

// Spheres of the two frames first (when both say the same), then the
// entity's box; MDM models cull the same way.
cullResult_t R_CullModelFrames(trRefEntity_t *ent, const vec3_t origin, float radius, const vec3_t oldOrigin,
                               float oldRadius, brboolean sameFrame) {
  if (!ent->e.nonNormalizedAxes) {
    const cullResult_t a = R_CullLocalPointAndRadius(origin, radius);
    const cullResult_t b = sameFrame ? a : R_CullLocalPointAndRadius(oldOrigin, oldRadius);
    if (a == b) {
      if (a == CULL_OUT) {
        tr.pc.c_sphere_cull_mdx_out++;
        return CULL_OUT;
      }
      if (a == CULL_IN) {
        tr.pc.c_sphere_cull_mdx_in++;
        return CULL_IN;
      }
      tr.pc.c_sphere_cull_mdx_clip++;
    }
  }
  switch (R_CullLocalBox(ent->localBounds)) {
    case CULL_IN:
      tr.pc.c_box_cull_mdx_in++;
      return CULL_IN;
    case CULL_CLIP:
      tr.pc.c_box_cull_mdx_clip++;
      return CULL_CLIP;
    default:
      tr.pc.c_box_cull_mdx_out++;
      return CULL_OUT;
  }
}

static cullResult_t R_CullMesh(trRefEntity_t *ent, const mdvModel_t *mdv) {
  const mdvFrame_t *frame = &mdv->frames[ent->e.frame], *old = &mdv->frames[ent->e.oldframe];
  return R_CullModelFrames(ent, frame->localOrigin, frame->radius, old->localOrigin, old->radius,
                           (brboolean)(frame == old));
}

static const mdvModel_t *R_MeshForLevel(const model_t *model, int lod) {
  if (lod < 0 || lod >= MD3_MAX_LODS || !model->mdv[lod]) return model->mdv[0];
  return model->mdv[lod];
}

void R_AddMDVSurfaces(trRefEntity_t *ent) {
  const model_t *model = tr.currentModel;
  if (!model->mdv[0] || model->mdv[0]->numFrames <= 0) return;
  const brboolean personal = R_IsPersonalModel(ent);

  if (ent->e.renderfx & MESH_RF_WRAP_FRAMES) {
    ent->e.frame %= model->mdv[0]->numFrames;
    ent->e.oldframe %= model->mdv[0]->numFrames;
  }
  const int lod = (ent->e.renderfx & MESH_RF_NO_LOD) ? 0 : R_ComputeLOD(ent);
  const mdvModel_t *mdv = R_MeshForLevel(model, lod);
  if (!mdv) return;
  R_CheckMeshFrames(ent, mdv);

  R_MeshBounds(ent, mdv);
  ent->cull = R_CullMesh(ent, mdv);
  if (ent->cull == CULL_OUT) return;

  if (!personal || r_shadows->integer > MESH_SHADOWING_BLOB) R_SetupEntityLighting(&tr.refdef, ent, nullptr);
  const int fogNum = R_FogWorldBox(ent->worldBounds);

  if (r_vboModels->integer && mdv->numVBOSurfaces > 0) {
    for (int i = 0; i < mdv->numVBOSurfaces; i++) {
      srfVBOMDVMesh_t *vs = mdv->vboSurfaces[i];
      shader_t *shader = R_MeshSurfaceShader(ent, vs->mdvSurface);
      if (!personal) R_AddDrawSurf(&vs->surfaceType, shader, -1, fogNum);
    }
    return;
  }
  for (int i = 0; i < mdv->numSurfaces; i++) {
    mdvSurface_t *surf = &mdv->surfaces[i];
    shader_t *shader = R_MeshSurfaceShader(ent, surf);
    if (!personal) R_AddDrawSurf(&surf->surfaceType, shader, -1, fogNum);
  }
}

// ---- lights

static brboolean R_MeshMaterialInteracts(const shader_t *shader) {
  return (brboolean)(!shader->isSky && (shader->interactLight || !shader->noShadows));
}

void R_AddMDVInteractions(trRefEntity_t *ent, trRefLight_t *light) {
  const model_t *model = tr.currentModel;
  if (!model->mdv[0] || model->mdv[0]->numFrames <= 0) return;
  interactionType_t iaType = IA_DEFAULT;
  if (ent->cull == CULL_OUT) {
    if (r_shadows->integer <= MESH_SHADOWING_BLOB || light->l.noShadows) return;
    iaType = IA_SHADOWONLY;
  }
  const brboolean personal = R_IsPersonalModel(ent);
  const mdvModel_t *mdv = R_MeshForLevel(model, R_ComputeLOD(ent));
  // the frames were checked against the mesh the view chose, maybe another
  R_CheckMeshFrames(ent, mdv);

  if (!BoundsIntersect(light->worldBounds[0], light->worldBounds[1], ent->worldBounds[0], ent->worldBounds[1]) ||
      (!r_noLightFrustums->integer && R_CullLightWorldBounds(light, ent->worldBounds) == CULL_OUT)) {
    tr.pc.c_dlightSurfacesCulled += mdv->numSurfaces;
    return;
  }
  const byte cubeSideBits = R_CalcLightCubeSideBits(light, ent->worldBounds);

  if (r_vboModels->integer && mdv->numVBOSurfaces > 0) {
    for (int i = 0; i < mdv->numVBOSurfaces; i++) {
      srfVBOMDVMesh_t *vs = mdv->vboSurfaces[i];
      shader_t *shader = R_MeshSurfaceShader(ent, vs->mdvSurface);
      if (!R_MeshMaterialInteracts(shader) || personal) continue;
      R_AddLightInteraction(light, &vs->surfaceType, shader, cubeSideBits, iaType);
      tr.pc.c_dlightSurfaces++;
    }
    return;
  }
  for (int i = 0; i < mdv->numSurfaces; i++) {
    mdvSurface_t *surf = &mdv->surfaces[i];
    shader_t *shader = R_MeshSurfaceShader(ent, surf);
    if (!R_MeshMaterialInteracts(shader) || personal) continue;
    R_AddLightInteraction(light, &surf->surfaceType, shader, cubeSideBits, iaType);
    tr.pc.c_dlightSurfaces++;
  }
}
