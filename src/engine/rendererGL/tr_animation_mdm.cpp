// tr_animation_mdm.cpp: the bones of MDM entities from their four MDX
// frames (legs and torso, current and previous), with the torso turn, the
// tag orientations built on them, the detail level of a frame, and the two
// MDM drawers (CPU skinning into the batch, GPU skinning from a part).
// Owns the bone evaluation state: one set for the renderer, valid for the
// last entity state evaluated and reused bone by bone while it stays the
// same. Frame numbers are taken into their file's frames and the four files
// must agree on the bone count before any bone is read. Main thread only.
#include "tr_local.h"

// ---- limits
#define MDX_ANGLE_TO_DEGREES 0.0054931640625f  // 360 / 65536
#define SIN_TABLE_SHIFT 6                       // 16-bit angle to a 1024-entry table index
// A quarter turn in table entries, 256 of 1024, so a cosine can be read from the sine table.
#define SIN_TABLE_QUARTER 256
#define MDM_LOD_FLAG_HALF 0x08                  // reFlags: half the detail
#define MDM_LOD_FLAG_FORCE 0x20                 // reFlags: 0.8 of it, at least 35 % of the vertexes
#define MDM_LOD_FORCED_MIN 0.35f
#define MDM_SHOW_SKELETON_ONLY 10               // r_showSkeleton: nothing added
#define MDM_SHOW_SKELETON 1                     // above: the surface is put back, not drawn

// ---- the evaluation state
mdxBoneFrame_t mdmBones[MD5_MAX_BONES];
// rawBones holds each bone before the torso turn and is what children measure their position from;
// oldBones is the copy of mdmBones taken at the end of R_CalcBones.
static mdxBoneFrame_t rawBones[MD5_MAX_BONES], oldBones[MD5_MAX_BONES];
// validBones lasts across calls for as long as the entity state stays the same; newBones is
// cleared in each R_CalcBones call and marks what that call computed, which decides whether the
// torso turn still has to be applied.
static brboolean validBones[MD5_MAX_BONES], newBones[MD5_MAX_BONES];
// A copy, not a pointer, so the comparison still works when the caller reuses its entity.
static refEntity_t lastBoneEntity;
static brboolean lastBoneEntitySet;
static const byte *frameData, *oldFrameData, *torsoFrameData, *oldTorsoFrameData;  // frame heads
static mdxFrame_t frame, oldFrame, torsoFrame, oldTorsoFrame;
static const byte *boneInfo;  // the legs file's bone records
static int numBones;
static float frontlerp, backlerp, torsoFrontlerp, torsoBacklerp;
// The pivot of the torso turn. It is written only when the torso parent is computed, so a call
// that reuses that bone also relies on the value left by an earlier one.
static vec3_t torsoParentOffset;
static vec3_t torsoAxis[3];
int mdmBonesEvaluated;  // bones computed afresh: tests and the benchmark read it

// ---- the MDX data of a model

brboolean R_MDX_Header(brhandle_t hModel, mdxHeader_t *out) {
  const model_t *model = R_GetModelByHandle(hModel);
  if (!model || model->type != MOD_MDX || !model->mdx) return brfalse;
  memcpy(out, model->mdx, sizeof(*out));
  return brtrue;
}

// Does no checks of its own: call it only for a handle that R_MDX_Header has already accepted.
static const byte *R_MDXData(brhandle_t hModel) { return (const byte *)R_GetModelByHandle(hModel)->mdx; }

// The head of frame n of a file, frame 0 for frames the file does not have.
static const byte *R_MDXFrame(const byte *mdx, const mdxHeader_t *h, int n) {
  if (n < 0 || n >= h->numFrames) n = 0;
  // Each frame is a head followed by one record per bone, so the stride depends on the file's bone
  // count. The frame number is widened first so that the product is formed in 64 bits.
  return mdx + h->ofsFrames + (int64_t)n * (MDX_FRAME_SIZE + MDX_BONE_FRAME_SIZE * h->numBones);
}

// The four files of an entity when each exists and all agree on the bone
// count (and the MDM's bones are among them); else false.
static brboolean R_MDXFilesUsable(const refEntity_t *e, mdxHeader_t h[4], const mdmModel_t *mdm) {
  // The order is fixed: R_CalcBones reads h[0] to h[3] as legs, previous legs, torso and previous
  // torso.
  const brhandle_t handles[4] = {e->frameModel, e->oldframeModel, e->torsoFrameModel, e->oldTorsoFrameModel};
  for (int i = 0; i < 4; i++) {
    if (!R_MDX_Header(handles[i], &h[i])) return brfalse;
    if (h[i].numBones != h[0].numBones) return brfalse;
  }
  // maxBoneUsed is an index, so it must be below the count: with 50 bones the highest usable one
  // is 49.
  if (mdm && mdm->maxBoneUsed >= h[0].numBones) return brfalse;
  return brtrue;
}

// Drawers and tags ask this first, because R_CalcBones returns silently on unusable files and
// would leave another entity's bones in mdmBones.
brboolean R_MDMEntityUsable(const refEntity_t *e, const mdmModel_t *mdm) {
  mdxHeader_t h[4];
  return R_MDXFilesUsable(e, h, mdm);
}

// ---- one bone

static mdxBoneFrameCompressed_t CompressedBone(const byte *frameHead, int b) {
  mdxBoneFrameCompressed_t c;
  memcpy(&c, frameHead + MDX_FRAME_SIZE + b * MDX_BONE_FRAME_SIZE, sizeof(c));
  return c;
}

static mdxBoneInfo_t BoneInfo(int b) {
  mdxBoneInfo_t info;
  memcpy(&info, boneInfo + b * MDX_BONE_INFO_SIZE, sizeof(info));
  return info;
}

// The unsigned cast turns negative angles into the upper half of the circle: -16384 becomes 49152,
// entry 768, which is 270 degrees.
static float TableSin(int16_t a) { return tr.sinTable[((uint16_t)a) >> SIN_TABLE_SHIFT]; }
static float TableCos(int16_t a) {
  // The mask wraps the shifted index: at 270 degrees, 768 + 256 = 1024 comes back to entry 0, and
  // the cosine is 0.
  return tr.sinTable[((((uint16_t)a) >> SIN_TABLE_SHIFT) + SIN_TABLE_QUARTER) & FUNCTABLE_MASK];
}

// The direction from a bone's parent to it, from the record's pitch and yaw.
static void ParentDirection(const mdxBoneFrameCompressed_t *c, vec3_t dir) {
  const float sp = TableSin(c->ofsAngles[0]), cp = TableCos(c->ofsAngles[0]);
  const float sy = TableSin(c->ofsAngles[1]), cy = TableCos(c->ofsAngles[1]);
  // Zero angles point along +x, a yaw of 16384 along +y, and a positive pitch points down, hence
  // the minus on z.
  dir[0] = cy * cp;
  dir[1] = sy * cp;
  dir[2] = -sp;
}

// Both bone calculators end here. It must run before the torso turn, because the pivot and
// rawBones have to be the unturned values.
static void FinishBone(int torsoParent, int b) {
  if (b == torsoParent) VectorCopy(mdmBones[b].translation, torsoParentOffset);
  validBones[b] = newBones[b] = brtrue;
  rawBones[b] = mdmBones[b];
  mdmBonesEvaluated++;
}

// The path without interpolation: only the current frames count. Torso weight 0 takes the legs
// record, 1 the torso record, and anything between blends the two. The parent's rawBones entry
// must already be filled.
static void R_CalcBone(int torsoParent, const refEntity_t *refent, int b) {
  const mdxBoneInfo_t info = BoneInfo(b);
  const float w = info.torsoWeight;
  const bool isTorso = w != 0.0f, fullTorso = w == 1.0f;
  const mdxBoneFrameCompressed_t legs = CompressedBone(frameData, b);
  const mdxBoneFrameCompressed_t torso = CompressedBone(torsoFrameData, b);
  mdxBoneFrame_t *bone = &mdmBones[b];

  vec3_t angles;
  const mdxBoneFrameCompressed_t &source = fullTorso ? torso : legs;
  for (int i = 0; i < 3; i++) angles[i] = source.angles[i] * MDX_ANGLE_TO_DEGREES;
  if (isTorso && !fullTorso)
    for (int i = 0; i < 3; i++) {
      float d = torso.angles[i] * MDX_ANGLE_TO_DEGREES - angles[i];
      // Blends along the shorter arc. With legs at 170, torso at -170 and weight 0.5, d is -340,
      // normalized to 20, and the result is 180 rather than 0.
      if (fabsf(d) > 180.0f) d = AngleNormalize180(d);
      angles[i] += w * d;
    }
  AnglesToAxis(angles, bone->matrix);

  if (info.parent < 0) {
    // A root bone has no parent to be placed from, so it takes the legs frame's offset whatever
    // its torso weight.
    VectorCopy(frame.parentOffset, bone->translation);
  } else {
    vec3_t dir;
    if (fullTorso) {
      ParentDirection(&torso, dir);
    } else {
      ParentDirection(&legs, dir);
      if (isTorso) {
        vec3_t torsoDir;
        ParentDirection(&torso, torsoDir);
        for (int i = 0; i < 3; i++) dir[i] = w * torsoDir[i] + (1.0f - w) * dir[i];
        // A mix of two unit vectors is shorter than one (about 0.71 for perpendicular ones at half
        // weight), which would pull the bone closer to its parent than parentDist.
        VectorNormalizeFast(dir);
      }
    }
    // Uses the parent from rawBones, not mdmBones: each torso bone is turned about the common
    // pivot later, and a parent already turned would add its turn a second time.
    VectorMA(rawBones[info.parent].translation, info.parentDist, dir, bone->translation);
  }
  FinishBone(torsoParent, b);
}

// A 16-bit angle computed in float, as an integer; values a module's factors
// or a file's weights push outside any angle (or not a number) give 0.
static int TruncAngle(float v) { return v > -1e6f && v < 1e6f ? (int)v : 0; }

// Angles of a record pair, k of the way back from the current to the previous.
static void LerpAngles(const mdxBoneFrameCompressed_t *c, const mdxBoneFrameCompressed_t *o, float k, int out[3]) {
  for (int i = 0; i < 3; i++) {
    // The 16-bit cast wraps the difference to the shorter way round. From o = -32000 to c = 32000
    // the raw 64000 becomes -1536, so k = 0.5 gives 32768, half a turn. The result can leave the
    // 16-bit range; callers cast it back before the table lookup.
    const int16_t d = (int16_t)(c->angles[i] - o->angles[i]);
    out[i] = TruncAngle((float)c->angles[i] - k * (float)d);
  }
}

// Here f is the share of the current frame, the opposite of k in LerpAngles, so callers pass the
// front fraction here and the back fraction there.
static void LerpDirection(const mdxBoneFrameCompressed_t *c, const mdxBoneFrameCompressed_t *o, float f,
                          vec3_t dir) {
  vec3_t dc, d_o;
  ParentDirection(c, dc);
  ParentDirection(o, d_o);
  for (int i = 0; i < 3; i++) dir[i] = f * dc[i] + (1.0f - f) * d_o[i];
  VectorNormalizeFast(dir);
}

// The interpolating counterpart of R_CalcBone: each record pair is first blended in time, then
// legs and torso are blended by weight. It works on 16-bit angles and the sine table instead of
// degrees and AnglesToAxis.
static void R_CalcBoneLerp(int torsoParent, const refEntity_t *refent, int b) {
  if (!refent || b < 0 || b >= MD5_MAX_BONES) return;
  const mdxBoneInfo_t info = BoneInfo(b);
  const float w = info.torsoWeight;
  const bool isTorso = w != 0.0f, fullTorso = w == 1.0f;
  const mdxBoneFrameCompressed_t legs = CompressedBone(frameData, b), oldLegs = CompressedBone(oldFrameData, b);
  const mdxBoneFrameCompressed_t torso = CompressedBone(torsoFrameData, b);
  const mdxBoneFrameCompressed_t oldTorso = CompressedBone(oldTorsoFrameData, b);
  mdxBoneFrame_t *bone = &mdmBones[b];

  int a[3];
  if (fullTorso) {
    LerpAngles(&torso, &oldTorso, torsoBacklerp, a);
  } else {
    LerpAngles(&legs, &oldLegs, backlerp, a);
    if (isTorso) {
      int t[3];
      LerpAngles(&torso, &oldTorso, torsoBacklerp, t);
      for (int i = 0; i < 3; i++) {
        // The same wrap as in LerpAngles, so the blend from legs to torso also takes the shorter
        // arc.
        const int16_t e = (int16_t)(t[i] - a[i]);
        a[i] = TruncAngle((float)a[i] + w * (float)e);
      }
    }
  }
  const float sp = TableSin((int16_t)a[0]), cp = TableCos((int16_t)a[0]);
  const float sy = TableSin((int16_t)a[1]), cy = TableCos((int16_t)a[1]);
  const float sr = TableSin((int16_t)a[2]), cr = TableCos((int16_t)a[2]);
  // The rows are the forward, left and up axes for pitch, yaw and roll; all angles zero give the
  // identity. The first row is the same formula as in ParentDirection.
  const float m[3][3] = {{cp * cy, cp * sy, -sp},
                         {sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp},
                         {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp}};
  memcpy(bone->matrix, m, sizeof(m));

  if (info.parent < 0) {
    for (int i = 0; i < 3; i++)
      bone->translation[i] = backlerp * oldFrame.parentOffset[i] + frontlerp * frame.parentOffset[i];
  } else {
    vec3_t dir;
    if (fullTorso) {
      LerpDirection(&torso, &oldTorso, torsoFrontlerp, dir);
    } else {
      LerpDirection(&legs, &oldLegs, frontlerp, dir);
      if (isTorso) {
        vec3_t torsoDir;
        LerpDirection(&torso, &oldTorso, torsoFrontlerp, torsoDir);
        for (int i = 0; i < 3; i++) dir[i] = (1.0f - w) * dir[i] + w * torsoDir[i];
        VectorNormalizeFast(dir);
      }
    }
    VectorMA(rawBones[info.parent].translation, info.parentDist, dir, bone->translation);
  }
  FinishBone(torsoParent, b);
}

// ---- the listed bones of an entity

static bool SameBoneState(const refEntity_t *a, const refEntity_t *b) {
  // Must cover each entity field the evaluation reads, or stale bones would be reused. The
  // entity's origin is left out because the bones are computed in the entity's own space.
  return a->hModel == b->hModel && a->frame == b->frame && a->oldframe == b->oldframe &&
         a->frameModel == b->frameModel && a->oldframeModel == b->oldframeModel && a->backlerp == b->backlerp &&
         a->torsoFrame == b->torsoFrame && a->oldTorsoFrame == b->oldTorsoFrame &&
         a->torsoFrameModel == b->torsoFrameModel && a->oldTorsoFrameModel == b->oldTorsoFrameModel &&
         a->torsoBacklerp == b->torsoBacklerp && a->reFlags == b->reFlags &&
         VectorCompare(a->torsoAxis[0], b->torsoAxis[0]) && VectorCompare(a->torsoAxis[1], b->torsoAxis[1]) &&
         VectorCompare(a->torsoAxis[2], b->torsoAxis[2]);
}

// Leaves the listed bones in mdmBones in two passes: evaluate or reuse each one, then turn those
// with a torso weight. List parents before their children, since only a missing direct parent is
// filled in on demand, and list a bone once, since the turn works in place.
void R_CalcBones(const refEntity_t *refent, const int *boneList, int count) {
  mdxHeader_t h[4];
  if (!refent || !R_MDXFilesUsable(refent, h, nullptr)) return;
  numBones = h[0].numBones;

  if (!lastBoneEntitySet || !SameBoneState(refent, &lastBoneEntity)) {
    memset(validBones, 0, sizeof(validBones[0]) * numBones);
    lastBoneEntity = *refent;
    lastBoneEntitySet = brtrue;
  }
  memset(newBones, 0, sizeof(newBones[0]) * numBones);

  // With the same frame on both sides there is nothing to blend, so the entity's backlerp is
  // ignored, which allows the cheaper path below.
  if (refent->oldframe == refent->frame && refent->oldframeModel == refent->frameModel) {
    backlerp = 0.0f;
    frontlerp = 1.0f;
  } else {
    backlerp = refent->backlerp;
    frontlerp = 1.0f - backlerp;
  }
  if (refent->oldTorsoFrame == refent->torsoFrame && refent->oldTorsoFrameModel == refent->torsoFrameModel) {
    torsoBacklerp = 0.0f;
    torsoFrontlerp = 1.0f;
  } else {
    torsoBacklerp = refent->torsoBacklerp;
    torsoFrontlerp = 1.0f - torsoBacklerp;
  }

  frameData = R_MDXFrame(R_MDXData(refent->frameModel), &h[0], refent->frame);
  oldFrameData = R_MDXFrame(R_MDXData(refent->oldframeModel), &h[1], refent->oldframe);
  torsoFrameData = R_MDXFrame(R_MDXData(refent->torsoFrameModel), &h[2], refent->torsoFrame);
  oldTorsoFrameData = R_MDXFrame(R_MDXData(refent->oldTorsoFrameModel), &h[3], refent->oldTorsoFrame);
  memcpy(&frame, frameData, sizeof(frame));
  memcpy(&oldFrame, oldFrameData, sizeof(oldFrame));
  memcpy(&torsoFrame, torsoFrameData, sizeof(torsoFrame));
  memcpy(&oldTorsoFrame, oldTorsoFrameData, sizeof(oldTorsoFrame));
  boneInfo = R_MDXData(refent->frameModel) + h[0].ofsBones;
  // Transposed, so that the entity's axis vectors become columns and the matrix can be multiplied
  // from the left in the turn below.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) torsoAxis[i][j] = refent->torsoAxis[j][i];

  const int torsoParent = h[0].torsoParent;
  // One interpolating half is enough to send both through R_CalcBoneLerp; the other half then has
  // a back fraction of 0 and keeps its current angles.
  const bool lerp = backlerp != 0.0f || torsoBacklerp != 0.0f;
  for (int n = 0; n < count; n++) {
    const int b = boneList[n];
    if (b < 0 || b >= numBones) continue;
    if (validBones[b]) {
      // Puts back the unturned bone; for a bone without torso weight this is already the final
      // value.
      mdmBones[b] = rawBones[b];
      continue;
    }
    const int parent = BoneInfo(b).parent;
    if (parent >= 0 && !validBones[parent] && !newBones[parent]) {
      if (lerp) R_CalcBoneLerp(torsoParent, refent, parent);
      else R_CalcBone(torsoParent, refent, parent);
    }
    if (lerp) R_CalcBoneLerp(torsoParent, refent, b);
    else R_CalcBone(torsoParent, refent, b);
  }

  // the torso turn about the torso parent, by each bone's torso weight
  float lastWeight = -1.0f;
  float m2[4][4] = {};
  for (int n = 0; n < count; n++) {
    const int b = boneList[n];
    if (b < 0 || b >= numBones) continue;
    const float w = BoneInfo(b).torsoWeight;
    // Written as a negation so that a weight that is not a number is skipped too.
    if (!(w > 0.0f)) continue;
    if (!newBones[b]) {
      // A bone reused from an earlier call comes back as the end of the last call left it, instead
      // of going through the matrices again.
      mdmBones[b] = oldBones[b];
      continue;
    }
    // The matrix depends only on the weight, so runs of bones with equal weight share it; the
    // initial -1 matches no weight that gets here. The rotation is a plain mix with the identity:
    // weight 0.25 takes a quarter of the torso axes and three quarters of no turn.
    if (w != lastWeight) {
      for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) m2[i][j] = w * torsoAxis[i][j] + (1.0f - w) * (i == j ? 1.0f : 0.0f);
        m2[i][3] = torsoParentOffset[i];
      }
      m2[3][0] = m2[3][1] = m2[3][2] = 0.0f;
      m2[3][3] = 1.0f;
      lastWeight = w;
    }
    mdxBoneFrame_t *bone = &mdmBones[b];
    float m1[4][4];
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) m1[i][j] = bone->matrix[i][j];
      // Position is taken relative to the pivot here, and the last column of m2 adds the pivot
      // back after the rotation, so a bone lying on the pivot does not move.
      m1[i][3] = bone->translation[i] - torsoParentOffset[i];
    }
    m1[3][0] = m1[3][1] = m1[3][2] = 0.0f;
    m1[3][3] = 1.0f;
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 4; j++) {
        float sum = 0.0f;
        for (int k = 0; k < 4; k++) sum += m2[i][k] * m1[k][j];
        if (j < 3) bone->matrix[i][j] = sum;
        else bone->translation[i] = sum;
      }
    }
  }
  // Must follow the turn, since the next call takes reused torso bones from this copy.
  memcpy(oldBones, mdmBones, sizeof(mdmBones[0]) * numBones);
}

// ---- tags

int R_MDM_GetBoneTag(orientation_t *outTag, mdmModel_t *mdm, int startTagIndex, const refEntity_t *refent,
                     const char *tagName) {
  // The search begins at startTagIndex, so a caller can pass the returned index plus one to find
  // the next tag of the same name.
  if (mdm && startTagIndex >= 0 && startTagIndex < mdm->numTags && R_MDMEntityUsable(refent, mdm)) {
    for (int i = startTagIndex; i < mdm->numTags; i++) {
      const mdmTagIntern_t *tag = &mdm->tags[i];
      if (strcmp(tag->name, tagName)) continue;
      R_CalcBones(refent, tag->boneReferences, tag->numBoneReferences);
      const mdxBoneFrame_t *B = &mdmBones[tag->boneIndex];
      for (int k = 0; k < 3; k++) {
        // The tag's offset is in its bone's space: it is rotated by the bone and added to the
        // bone's position, giving an origin in the entity's space.
        outTag->origin[k] = B->translation[k] + DotProduct(B->matrix[k], tag->offset);
        for (int j = 0; j < 3; j++) outTag->axis[k][j] = DotProduct(tag->axis[k], B->matrix[j]);
      }
      return i;
    }
  }
  // On failure the axes are zeroed as well, not set to the identity, so the caller must test for
  // -1 before using the orientation.
  memset(outTag, 0, sizeof(*outTag));
  return -1;
}

// ---- detail level

float R_MDM_LodScale(const refEntity_t *refent, const mdmModel_t *mdm, const mdxFrame_t *fr) {
  vec3_t origin;
  VectorAdd(fr->localOrigin, refent->origin, origin);
  const float p = R_ProjectRadius(fr->radius, origin);
  // A projected radius of 0 starts from full detail instead of none.
  float s = p == 0.0f ? 1.0f : p * mdm->lodScale * r_lodScale->value;
  if (refent->reFlags & MDM_LOD_FLAG_HALF) s *= 0.5f;
  if (refent->reFlags & MDM_LOD_FLAG_FORCE) s *= 0.8f;
  // Both biases lower the detail. A scale of 1.2 halved by the flag is 0.6; r_lodBias 1 and a
  // model bias of 0 bring it to 0.35.
  s -= 0.25f * r_lodBias->value + mdm->lodBias;
  if (!(s > 0.0f)) return 0.0f;  // also a scale or bias from the file that is not a number
  return s > 1.0f ? 1.0f : s;
}

// ---- drawers

void Tess_SurfaceVBOMDMMesh(srfVBOMDMMesh_t *surface) {
  GLimp_LogComment("--- Tess_SurfaceVBOMDMMesh ---\n");
  if (!surface->vbo || !backEnd.currentEntity) return;
  const refEntity_t *refent = &backEnd.currentEntity->e;
  const mdmSurfaceIntern_t *surf = surface->mdmSurface;
  // Checked before Tess_EndBegin, so an unusable entity leaves the current batch as it was.
  if (!R_MDMEntityUsable(refent, surface->mdmModel)) return;
  Tess_EndBegin();
  R_BindVBO(surface->vbo);
  tess.numVertexes = surface->numVerts;
  R_CalcBones(refent, surf->boneReferences, surf->numBoneReferences);
  tess.vboVertexSkinning = brtrue;
  for (int i = 0; i < surface->numBoneRemap; i++) {
    // The part numbers its bones in its own compact slots; boneRemapInverse leads from a slot to
    // the model's bone, while boneMatrices is filled by slot.
    const mdxBoneFrame_t *B = &mdmBones[surface->boneRemapInverse[i]];
    matrix_t rot, m;
    MatrixFromVectorsFLU(m, B->matrix[0], B->matrix[1], B->matrix[2]);
    // Tess_MDM_SurfaceAnim takes dot products with the rows of the same bone matrix; the transpose
    // belongs to that convention, so change both drawers together.
    MatrixTranspose(m, rot);
    MatrixSetupTransformFromRotation(tess.boneMatrices[i], rot, B->translation);
  }
  mdxHeader_t h;
  R_MDX_Header(refent->frameModel, &h);
  mdxFrame_t fr;
  memcpy(&fr, R_MDXFrame(R_MDXData(refent->frameModel), &h, refent->frame), sizeof(fr));
  const float s = R_MDM_LodScale(refent, surface->mdmModel, &fr);
  // Smaller scales pick higher levels: 0.6 gives level 1, and exactly 0.35 gives 3. A level
  // without an index buffer falls back to 0, which therefore has to exist.
  int level = s <= 0.35f ? 3 : s <= 0.5f ? 2 : s <= 0.75f ? 1 : 0;
  if (!surface->ibo[level]) level = 0;
  R_BindIBO(surface->ibo[level]);
  tess.numIndexes = surface->ibo[level]->indexesNum;
  Tess_End();
}

// Appends the surface to the current batch: the detail scale sets how many leading vertexes are
// kept, triangles are redirected to those, and only those are skinned.
void Tess_MDM_SurfaceAnim(mdmSurfaceIntern_t *surface) {
  if (!backEnd.currentEntity) return;
  const refEntity_t *refent = &backEnd.currentEntity->e;
  if (!R_MDMEntityUsable(refent, surface->model)) return;
  R_CalcBones(refent, surface->boneReferences, surface->numBoneReferences);
  mdxHeader_t h;
  R_MDX_Header(refent->frameModel, &h);
  mdxFrame_t fr;
  memcpy(&fr, R_MDXFrame(R_MDXData(refent->frameModel), &h, refent->frame), sizeof(fr));
  float s = R_MDM_LodScale(refent, surface->model, &fr);

  const int n = surface->numVerts;
  int count;
  if (refent->reFlags & MDM_LOD_FLAG_FORCE) {
    // The forced mode uses this floor in place of the surface's minLod: with 1000 vertexes a scale
    // of 0.2 still keeps 350.
    if (s < MDM_LOD_FORCED_MIN) s = MDM_LOD_FORCED_MIN;
    count = (int)(s * n);
  } else {
    count = (int)(s * n);
    // With 200 vertexes, a scale of 0.5 and a minLod of 120, 120 are kept. The clamp to n further
    // down covers a minLod above the vertex count.
    if (count < surface->minLod) count = surface->minLod;
  }
  if (count > n) count = n;
  // Without a usable collapse map dropped vertexes have nowhere to go, so the whole surface is
  // drawn.
  if (!surface->collapseUsable) count = n;
  if (count < 1 && n > 0) count = 1;
  if (r_showSkeleton->integer == MDM_SHOW_SKELETON_ONLY) return;

  // Reserves for all triangles, although collapsing may drop some. The bases are read after this
  // call so that they match the batch it leaves.
  Tess_CheckOverflow(count, surface->numTriangles * 3);
  const int baseVertex = tess.numVertexes, baseIndex = tess.numIndexes;
  int *table = nullptr;
  if (count < n) {
    table = (int *)ri.Hunk_AllocateTempMemory(n * (int)sizeof(int));
    // One ascending pass resolves whole chains, provided each dropped vertex collapses to a lower
    // one. With count 4, collapseMap[5] = 2 and collapseMap[6] = 5, entry 5 becomes 2 and entry 6
    // then reads 2 as well.
    for (int v = 0; v < n; v++) table[v] = v < count ? v : table[surface->collapseMap[v]];
  }
  for (int t = 0; t < surface->numTriangles; t++) {
    int c[3];
    for (int k = 0; k < 3; k++) c[k] = surface->triangles[t].indexes[k];
    if (table) {
      for (int k = 0; k < 3; k++) c[k] = table[c[k]];
      // Two corners that collapsed into one leave a triangle without area, so it is dropped.
      if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
    }
    for (int k = 0; k < 3; k++) tess.indexes[tess.numIndexes++] = (uint32_t)(baseVertex + c[k]);
  }
  if (table) ri.Hunk_FreeTempMemory(table);

  // After the table no index reaches count or beyond, so the remaining vertexes need no skinning.
  for (int j = 0; j < count; j++) {
    const md5Vertex_t *v = &surface->verts[j];
    vec3_t pos = {0, 0, 0}, tan = {0, 0, 0}, bin = {0, 0, 0}, nor = {0, 0, 0};
    for (uint32_t k = 0; k < v->numWeights; k++) {
      const md5Weight_t *w = v->weights[k];
      const mdxBoneFrame_t *B = &mdmBones[w->boneIndex];
      for (int i = 0; i < 3; i++) {
        // The offset is in the space of its bone. The sum is not divided by the total weight, so a
        // vertex's weights have to add up to 1; the three directions below are rotated only,
        // without translation.
        pos[i] += w->boneWeight * (DotProduct(B->matrix[i], w->offset) + B->translation[i]);
        tan[i] += w->boneWeight * DotProduct(B->matrix[i], v->tangent);
        bin[i] += w->boneWeight * DotProduct(B->matrix[i], v->binormal);
        nor[i] += w->boneWeight * DotProduct(B->matrix[i], v->normal);
      }
    }
    float *dst[4] = {tess.xyz[baseVertex + j], tess.tangents[baseVertex + j], tess.binormals[baseVertex + j],
                     tess.normals[baseVertex + j]};
    const float *src[4] = {pos, tan, bin, nor};
    for (int a = 0; a < 4; a++) {
      VectorCopy(src[a], dst[a]);
      dst[a][3] = 1.0f;
    }
    tess.texCoords[baseVertex + j][0] = v->texCoords[0];
    tess.texCoords[baseVertex + j][1] = v->texCoords[1];
  }
  tess.numVertexes += count;

  // Taking the counts back to the bases removes just this surface and keeps what the batch held
  // before.
  if (r_showSkeleton->integer > MDM_SHOW_SKELETON) {
    tess.numIndexes = baseIndex;
    tess.numVertexes = baseVertex;
  }
}
