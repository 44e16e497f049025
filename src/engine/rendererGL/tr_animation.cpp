// tr_animation.cpp: skeletal animations: the registry (tr.animations, slot
// 0 the default), the MD5 animation text parser, PSA chunk files (one slot
// per sequence), and the skeleton calls the modules make: check a model
// against an animation, build a skeleton between two frames, blend two
// skeletons, frame counts and rates, and "animationlist". Owns the
// registry's entries (on the hunk). Counts and indexes of a file are
// checked before they size or index anything, and skeletons a module
// hands in are checked before their bones are touched. Main thread.
#include "tr_local.h"

// ---- limits
#define ANIM_MIN_VALUE_CHARS 2  // a number and its separator: bounds value counts by the file size
// The shortest block, such as "frame0{}", takes eight characters, so an 800-byte file can claim at
// most 100 frames.
#define ANIM_MIN_FRAME_CHARS 8  // a "frame" block's keyword, number and braces
// ANIMHEAD, ANIMINFO and ANIMKEYS have eight letters; BONENAMES has nine and so needs its own
// length.
#define PSA_IDENT_CHARS 8
#define PSA_BONENAMES_CHARS 9

// ---- the registry

static skelAnimation_t *R_AllocAnimation(const char *name) {
  // A full registry gives null, which callers must check before they touch the slot.
  if (tr.numAnimations >= MAX_ANIMATIONFILES) return nullptr;
  skelAnimation_t *anim = (skelAnimation_t *)ri.Hunk_Alloc(sizeof(*anim), h_low);
  memset(anim, 0, sizeof(*anim));
  anim->index = tr.numAnimations;
  Br_strncpyz(anim->name, name, sizeof(anim->name));
  // The slot stays AT_BAD until a loader succeeds. A registration that returns early therefore
  // leaves an entry that is known by name but cannot build skeletons.
  anim->type = AT_BAD;
  tr.animations[tr.numAnimations++] = anim;
  return anim;
}

// Resetting the count forgets the old entries without freeing them. The default must be the first
// allocation, because handle 0 doubles as the failure result of RE_RegisterAnimation.
void R_InitAnimations(void) {
  tr.numAnimations = 0;
  R_AllocAnimation("<default animation>");
}

// Out-of-range handles fall back to slot 0, so the result is usable for its name once
// R_InitAnimations has run. A slot whose load failed is returned as it is, so callers still have
// to test the type and the data pointer.
skelAnimation_t *R_GetAnimationByHandle(brhandle_t hAnim) {
  if (hAnim > 0 && hAnim < tr.numAnimations && tr.animations[hAnim]) return tr.animations[hAnim];
  return tr.animations[0];
}

// The animation behind a handle when it can build skeletons, else null.
static skelAnimation_t *R_UsableAnimation(brhandle_t hAnim) {
  // Unlike R_GetAnimationByHandle, this refuses handle 0 as well, since the default animation
  // holds no data.
  if (hAnim <= 0 || hAnim >= tr.numAnimations) return nullptr;
  skelAnimation_t *anim = tr.animations[hAnim];
  if (!anim) return nullptr;
  if (anim->type == AT_MD5 && anim->md5) return anim;
  // A PSA slot gets its type and record before its keys are read, so the keys are tested too.
  if (anim->type == AT_PSA && anim->psa && anim->psa->keys) return anim;
  return nullptr;
}

// ---- MD5 animation text

typedef struct {
  char *p;
  const char *name;
} animText_t;

// With lineBreaks false the token must stand on the current line; with true the parser may move on
// to a later one.
static const char *AToken(animText_t *t, brboolean lineBreaks) { return COM_ParseExt2(&t->p, lineBreaks); }
// atoi and atof give 0 for text that is not a number, so a malformed value is not reported here;
// the callers check the ranges of the counts and indexes.
static int AInt(animText_t *t) { return atoi(AToken(t, brfalse)); }
static float AFloat(animText_t *t) { return (float)atof(AToken(t, brfalse)); }

// The comparison ignores case. The token is consumed even on a mismatch, so the caller has to give
// up the parse rather than try another keyword.
static brboolean AExpect(animText_t *t, const char *keyword, brboolean lineBreaks) {
  const char *token = AToken(t, lineBreaks);
  if (Br_stricmp(token, keyword)) {
    ri.Printf(PRINT_WARNING, "RE_RegisterAnimation: expected '%s' found '%s' in model '%s'\n", keyword, token,
              t->name);
    return brfalse;
  }
  return brtrue;
}

// "(" x y z ")"; the bracket may begin a line when lineStart is set.
static brboolean AVector(animText_t *t, float *out, brboolean lineStart = brfalse) {
  // Only the opening bracket may move to a new line; the three numbers and the closing bracket
  // must follow on the same one. Just three floats are written, so for a quaternion the fourth is
  // left to QuatCalcW.
  if (!AExpect(t, "(", lineStart)) return brfalse;
  for (int i = 0; i < 3; i++) out[i] = AFloat(t);
  return AExpect(t, ")", brfalse);
}

// A drop error found while a file is parsed waits here until the
// registration has given the file back, then is raised.
static char animDropError[MAX_STRING_CHARS];

static brboolean AnimDrop(const char *fmt, ...) BR_PRINTF(1, 2);
// Returns false in every case, so a parser can return the call's result directly. Text in
// animDropError is the signal RE_RegisterAnimation looks for once the file is freed.
static brboolean AnimDrop(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(animDropError, sizeof(animDropError), fmt, ap);
  va_end(ap);
  return brfalse;
}


// Counts the six low bits only, the same ones R_BuildMD5Skeleton walks. For bits 11 (binary
// 001011) the result is 3.
static int CountBits(int bits) {
  int n = 0;
  for (int b = 0; b < 6; b++) n += (bits >> b) & 1;
  return n;
}

// Reads the sections strictly in file order, because the counts at the top size the arrays that
// the later sections fill. On failure the partly filled animation stays on the hunk, and the
// caller marks the slot AT_BAD.
static brboolean R_LoadMD5Anim(skelAnimation_t *skelAnim, char *buffer, int bufferSize, const char *name) {
  animText_t t = {buffer, name};
  COM_BeginParseSession(name);
  // Skips the version keyword, which the caller has already matched to choose this parser.
  AToken(&t, brtrue);
  const int version = AInt(&t);
  if (version != MD5_VERSION)
    return R_ModelRefuse("RE_RegisterAnimation: '%s' has wrong version (%i should be %i)\n", name, version,
                      MD5_VERSION);
  // Passes over the command line entry: its keyword and its quoted value are not used.
  AToken(&t, brtrue);
  AToken(&t, brfalse);

  if (!AExpect(&t, "numFrames", brtrue)) return brfalse;
  const int numFrames = AInt(&t);
  if (!AExpect(&t, "numJoints", brtrue)) return brfalse;
  const int numChannels = AInt(&t);
  if (!AExpect(&t, "frameRate", brtrue)) return brfalse;
  const int frameRate = AInt(&t);
  if (!AExpect(&t, "numAnimatedComponents", brtrue)) return brfalse;
  const int numComponents = AInt(&t);
  // The count has to fit the uint16_t field below, and the file-size bound keeps a short file from
  // asking for a huge allocation.
  if (numFrames < 1 || numFrames > UINT16_MAX || numFrames > bufferSize / ANIM_MIN_FRAME_CHARS)
    return R_ModelRefuse("WARNING: RE_RegisterAnimation: '%s' has a frame count out of range (%i)\n", name, numFrames);
  if (numChannels < 0 || numChannels > MD5_MAX_BONES)
    return R_ModelRefuse("WARNING: RE_RegisterAnimation: '%s' has a joint count out of range (%i)\n", name,
                      numChannels);
  // The product is taken in 64 bits because two large counts would overflow an int. As an example,
  // 10 components over 50 frames need a file of at least 1000 bytes.
  if (numComponents < 0 || (int64_t)numComponents * numFrames > bufferSize / ANIM_MIN_VALUE_CHARS)
    return R_ModelRefuse("WARNING: RE_RegisterAnimation: '%s' has a component count out of range (%i)\n", name,
                      numComponents);

  md5Animation_t *anim = (md5Animation_t *)ri.Hunk_Alloc(sizeof(*anim), h_low);
  memset(anim, 0, sizeof(*anim));
  // The record is attached before its contents are parsed, so a later failure leaves it
  // incomplete; only the slot's AT_BAD type then keeps it from being used.
  skelAnim->md5 = anim;
  anim->numFrames = (uint16_t)numFrames;
  anim->numChannels = (uint8_t)numChannels;
  anim->frameRate = (int16_t)frameRate;
  anim->numAnimatedComponents = (uint32_t)numComponents;
  // No joints is a legal count, so room for one channel is requested to avoid an allocation of
  // zero bytes.
  anim->channels = (md5Channel_t *)ri.Hunk_Alloc(sizeof(md5Channel_t) * (numChannels ? numChannels : 1), h_low);
  memset(anim->channels, 0, sizeof(md5Channel_t) * (numChannels ? numChannels : 1));
  anim->frames = (md5Frame_t *)ri.Hunk_Alloc(sizeof(md5Frame_t) * numFrames, h_low);
  memset(anim->frames, 0, sizeof(md5Frame_t) * numFrames);

  if (!AExpect(&t, "hierarchy", brtrue) || !AExpect(&t, "{", brfalse)) return brfalse;
  for (int i = 0; i < numChannels; i++) {
    md5Channel_t *c = &anim->channels[i];
    Br_strncpyz(c->name, AToken(&t, brtrue), sizeof(c->name));
    const int parent = AInt(&t);
    // A parent index past the joints is raised as a drop error after the file is freed, while one
    // below -1 only refuses the file. -1 itself marks a root.
    if (parent >= numChannels)
      return AnimDrop("RE_RegisterAnimation: '%s' has channel '%s' with bad parent index %i while numBones is %i",
                      name, c->name, parent, numChannels);
    const int bits = AInt(&t);
    const int offset = AInt(&t);
    if (parent < -1)
      return R_ModelRefuse("WARNING: RE_RegisterAnimation: '%s' has channel '%s' with bad parent index %i\n", name,
                        c->name, parent);
    // Guarantees that each component the skeleton builder reads lies inside the frame's array.
    // With offset 4 and bits 7 it reads components 4, 5 and 6, so numComponents must be at least
    // 7. The 64-bit sum keeps a huge offset from wrapping.
    if (offset < 0 || (int64_t)offset + CountBits(bits) > numComponents)
      return R_ModelRefuse("WARNING: RE_RegisterAnimation: '%s' has channel '%s' with components past %i\n", name,
                        c->name, numComponents);
    c->parentIndex = (int8_t)parent;
    // Bits 0 to 2 select origin x, y and z, and bits 3 to 5 select quaternion x, y and z; higher
    // bits are dropped.
    c->componentsBits = (uint8_t)(bits & 63);
    c->componentsOffset = offset;
  }
  if (!AExpect(&t, "}", brtrue)) return brfalse;

  if (!AExpect(&t, "bounds", brtrue) || !AExpect(&t, "{", brfalse)) return brfalse;
  // Each frame has one line with two vectors, the minimum and then the maximum of its box.
  for (int i = 0; i < numFrames; i++) {
    if (!AVector(&t, anim->frames[i].bounds[0], brtrue) || !AVector(&t, anim->frames[i].bounds[1])) return brfalse;
  }
  if (!AExpect(&t, "}", brtrue)) return brfalse;

  if (!AExpect(&t, "baseframe", brtrue) || !AExpect(&t, "{", brfalse)) return brfalse;
  // The base frame supplies the value of each component that a channel does not animate.
  for (int i = 0; i < numChannels; i++) {
    md5Channel_t *c = &anim->channels[i];
    if (!AVector(&t, c->baseOrigin, brtrue) || !AVector(&t, c->baseQuat)) return brfalse;
    // The file holds only x, y and z of the quaternion; w follows from its unit length.
    QuatCalcW(c->baseQuat);
  }
  if (!AExpect(&t, "}", brtrue)) return brfalse;

  for (int i = 0; i < numFrames; i++) {
    md5Frame_t *f = &anim->frames[i];
    if (!AExpect(&t, "frame", brtrue)) return brfalse;
    const char *number = AToken(&t, brfalse);
    // Frames must come in order from 0 without gaps. The number is compared as text, so "01" does
    // not pass for frame 1.
    if (strcmp(number, va("%i", i))) {
      ri.Printf(PRINT_WARNING, "RE_RegisterAnimation: expected '%i' found '%s' in model '%s'\n", i, number, name);
      return brfalse;
    }
    if (!AExpect(&t, "{", brfalse)) return brfalse;
    f->components = (float *)ri.Hunk_Alloc(sizeof(float) * (numComponents ? numComponents : 1), h_low);
    // Values may be spread over lines freely. In a block that is one value short the closing brace
    // is read as a 0, and the check for the brace below then fails.
    for (int k = 0; k < numComponents; k++) f->components[k] = (float)atof(AToken(&t, brtrue));
    if (!AExpect(&t, "}", brtrue)) return brfalse;
  }
  return brtrue;
}

// ---- PSA chunk files

static void ReadAnimationInfo(memStream_t *s, axAnimationInfo_t *info) {
  // The fields are read one at a time in their file order, so the order of these calls must not
  // change.
  MemStreamRead(s, info->name, sizeof(info->name));
  // A name that fills its whole field has no terminator in the file. The last byte is forced to
  // zero because the name is later compared and printed as a string.
  info->name[sizeof(info->name) - 1] = 0;
  MemStreamRead(s, info->group, sizeof(info->group));
  info->group[sizeof(info->group) - 1] = 0;
  info->numBones = MemStreamGetLong(s);
  info->rootInclude = MemStreamGetLong(s);
  info->keyCompressionStyle = MemStreamGetLong(s);
  info->keyQuotum = MemStreamGetLong(s);
  info->keyReduction = MemStreamGetFloat(s);
  info->trackTime = MemStreamGetFloat(s);
  info->frameRate = MemStreamGetFloat(s);
  info->startBoneIndex = MemStreamGetLong(s);
  info->firstRawFrame = MemStreamGetLong(s);
  info->numRawFrames = MemStreamGetLong(s);
}

// The slots of further sequences a failed file made stay, unusable.
static brboolean PsaFail(memStream_t *s, int firstSlot = -1) {
  // Failures before any slot was added use the default -1 and only free the stream. Otherwise the
  // slots from firstSlot on are marked bad but still count as used; the first sequence lives in
  // the caller's slot, which RE_RegisterAnimation marks.
  if (s) FreeMemStream(s);
  for (int i = firstSlot; firstSlot > 0 && i < tr.numAnimations; i++) tr.animations[i]->type = AT_BAD;
  return brfalse;
}

brboolean R_LoadPSA(skelAnimation_t *skelAnim, void *buffer, int bufferSize, const char *name) {
  // From here on each way out must free the stream, either through PsaFail or at the end.
  memStream_t *s = AllocMemStream((byte *)buffer, bufferSize);
  axChunkHeader_t h;
  if (!R_NextChunk("R_LoadPSA", s, name, "ANIMHEAD", PSA_IDENT_CHARS, -1, &h)) return PsaFail(s);
  if (!R_NextChunk("R_LoadPSA", s, name, "BONENAMES", PSA_BONENAMES_CHARS, AX_REFERENCE_BONE_SIZE, &h))
    return PsaFail(s);
  const int numBones = h.numData;
  if (numBones < 1) {
    ri.Printf(PRINT_WARNING, "R_LoadPSA: '%s' has no bones\n", name);
    return PsaFail(s);
  }
  if (numBones > MD5_MAX_BONES) {
    ri.Printf(PRINT_WARNING, "R_LoadPSA: '%s' has more than %i bones (%i)\n", name, MD5_MAX_BONES, numBones);
    return PsaFail(s);
  }
  // One bone array is shared by all sequences of the file, so a change made through one animation
  // would show in the others.
  axReferenceBone_t *bones = (axReferenceBone_t *)ri.Hunk_Alloc(sizeof(axReferenceBone_t) * numBones, h_low);
  for (int i = 0; i < numBones; i++) {
    R_ReadAxReferenceBone(s, &bones[i]);
    // The first bone is the root whatever the file says; a stored index of 0 would otherwise make
    // it its own parent.
    if (i == 0) bones[i].parentIndex = -1;
    // R_BuildPSASkeleton indexes its bone array with the parent, so the range is settled here
    // once.
    if (bones[i].parentIndex < -1 || bones[i].parentIndex >= numBones) {
      ri.Printf(PRINT_WARNING, "WARNING: R_LoadPSA: '%s' has bone '%s' with bad parent index %i\n", name,
                bones[i].name, bones[i].parentIndex);
      return PsaFail(s);
    }
  }

  if (!R_NextChunk("R_LoadPSA", s, name, "ANIMINFO", PSA_IDENT_CHARS, AX_ANIMATION_INFO_SIZE, &h)) return PsaFail(s);
  const int numSequences = h.numData;
  if (numSequences < 1) {
    ri.Printf(PRINT_WARNING, "WARNING: R_LoadPSA: '%s' has no sequences\n", name);
    return PsaFail(s);
  }
  // the sequences' slots: the first is skelAnim itself, the others follow it
  const int firstSlot = tr.numAnimations;
  // Sums the keys of all sequences in 64 bits, since the frame counts come straight from the file.
  int64_t totalKeys = 0;
  for (int i = 0; i < numSequences; i++) {
    // The further slots carry the same file name as the first. A lookup by file name therefore
    // finds the first sequence, and the others are reached by their sequence names.
    skelAnimation_t *slot = i == 0 ? skelAnim : R_AllocAnimation(name);
    if (!slot) {
      ri.Printf(PRINT_WARNING, "R_LoadPSA: R_AllocAnimation() failed for '%s'\n", name);
      return PsaFail(s, firstSlot);
    }
    psaAnimation_t *psa = (psaAnimation_t *)ri.Hunk_Alloc(sizeof(*psa), h_low);
    memset(psa, 0, sizeof(*psa));
    slot->type = AT_PSA;
    slot->psa = psa;
    psa->numBones = numBones;
    psa->bones = bones;
    ReadAnimationInfo(s, &psa->info);
    // Keys are addressed as frame * numBones + bone, so a sequence with another bone count could
    // not be read with the shared bones.
    if (psa->info.numBones != numBones) {
      AnimDrop("R_LoadPSA: axAnimationInfo_t contains different number than reference bones exist: %i != %i for anim "
               "'%s'",
               psa->info.numBones, numBones, name);
      return PsaFail(s, firstSlot);
    }
    if (psa->info.numRawFrames < 1) {
      ri.Printf(PRINT_WARNING, "WARNING: R_LoadPSA: '%s' has sequence '%s' without frames\n", name, psa->info.name);
      return PsaFail(s, firstSlot);
    }
    // Each frame holds one key per bone: 20 frames of 50 bones need 1000 keys.
    totalKeys += (int64_t)psa->info.numRawFrames * numBones;
  }

  if (!R_NextChunk("R_LoadPSA", s, name, "ANIMKEYS", PSA_IDENT_CHARS, AX_ANIMATION_KEY_SIZE, &h)) return PsaFail(s, firstSlot);
  // Checked before the key arrays are allocated; surplus keys are ignored. Passing also proves
  // that each sequence's key count fits an int, since the counts are positive and their sum is at
  // most numData.
  if (totalKeys > h.numData) {
    ri.Printf(PRINT_WARNING, "WARNING: R_LoadPSA: '%s' has %i keys while its sequences need %lli\n", name, h.numData,
              (long long)totalKeys);
    return PsaFail(s, firstSlot);
  }
  for (int i = 0; i < numSequences; i++) {
    // Sequence 0 sits in skelAnim and sequence i in slot firstSlot + i - 1, so with firstSlot 5,
    // sequence 2 is in slot 6. This relies on no other allocation happening during the load.
    psaAnimation_t *psa = (i == 0 ? skelAnim : tr.animations[firstSlot + i - 1])->psa;
    psa->numKeys = psa->info.numRawFrames * numBones;
    psa->keys = (axAnimationKey_t *)ri.Hunk_Alloc(sizeof(axAnimationKey_t) * psa->numKeys, h_low);
    // Keys run frame by frame, and bone by bone within a frame. The sequences are taken one after
    // another from the stream, so firstRawFrame is not used to find them.
    for (int k = 0; k < psa->numKeys; k++) {
      axAnimationKey_t *key = &psa->keys[k];
      for (int j = 0; j < 3; j++) key->position[j] = MemStreamGetFloat(s);
      for (int j = 0; j < 4; j++) key->quat[j] = MemStreamGetFloat(s);
      key->time = MemStreamGetFloat(s);
      // The first key of each frame belongs to the root: with 50 bones these are keys 0, 50 and
      // 100. The root has only y negated, while the other bones have x, y and z negated, which is
      // the conjugate. The skeleton builder depends on this convention when it chains rotations.
      if (k % numBones == 0) {
        key->quat[1] = -key->quat[1];
      } else {
        key->quat[0] = -key->quat[0];
        key->quat[1] = -key->quat[1];
        key->quat[2] = -key->quat[2];
      }
    }
  }
  FreeMemStream(s);
  return brtrue;
}

// ---- registration

brhandle_t RE_RegisterAnimation(const char *name) {
  if (!name || !name[0]) {
    ri.Printf(PRINT_WARNING, "Empty name passed to RE_RegisterAnimation\n");
    return 0;
  }
  if (strlen(name) >= MAX_BRPATH) {
    ri.Printf(PRINT_WARNING, "Animation name exceeds MAX_BRPATH\n");
    return 0;
  }
  // In "file::run" the sequence is "run"; a name that merely ends in "::" counts as having none.
  const char *sequence = strstr(name, "::");
  if (sequence && sequence[2]) sequence += 2;
  else sequence = nullptr;
  for (int i = 1; i < tr.numAnimations; i++) {
    const skelAnimation_t *anim = tr.animations[i];
    // A name that failed before returns 0 at once, without reading the file again.
    if (!Br_stricmp(anim->name, name)) return anim->type == AT_BAD ? 0 : i;
    // Only the sequence name is compared here, not the part before "::", so the match can come
    // from any PSA file already loaded. Without a match the whole string is tried as a file name.
    if (sequence && anim->type == AT_PSA && anim->psa && !Br_stricmp(anim->psa->info.name, sequence)) return i;
  }

  skelAnimation_t *anim = R_AllocAnimation(name);
  if (!anim) {
    ri.Printf(PRINT_WARNING, "RE_RegisterAnimation: R_AllocAnimation() failed for '%s'\n", name);
    return 0;
  }
  R_SyncRenderThread();
  void *buffer = nullptr;
  const int size = ri.FS_ReadFile(name, &buffer);
  // The slot allocated above keeps its AT_BAD type, so the missing file is remembered.
  if (size < 0 || !buffer) return 0;

  brboolean loaded;
  // Cleared first so that a message from an earlier load cannot be raised for this file.
  animDropError[0] = 0;
  // The first bytes of the file choose the parser, not the extension of its name.
  if (!Br_stricmpn((const char *)buffer, "MD5Version", 10)) {
    anim->type = AT_MD5;
    loaded = R_LoadMD5Anim(anim, (char *)buffer, size, name);
  } else if (!Br_stricmpn((const char *)buffer, "ANIMHEAD", 8)) {
    loaded = R_LoadPSA(anim, buffer, size, name);
  } else {
    ri.Printf(PRINT_WARNING, "RE_RegisterAnimation: unknown fileid for '%s'\n", name);
    ri.Printf(PRINT_WARNING, "couldn't load '%s'\n", name);
    ri.FS_FreeFile(buffer);
    return anim->index;
  }
  ri.FS_FreeFile(buffer);
  if (animDropError[0]) {
    // The text is copied so that the static buffer can be emptied and the slot marked bad before
    // the error is raised.
    char text[MAX_STRING_CHARS];
    Br_strncpyz(text, animDropError, sizeof(text));
    animDropError[0] = 0;
    anim->type = AT_BAD;
    ri.Error(ERR_DROP, "%s", text);
  }
  if (!loaded) {
    ri.Printf(PRINT_WARNING, "couldn't load '%s'\n", name);
    // Overrides the type set before or during parsing, so R_UsableAnimation refuses the partly
    // filled data.
    anim->type = AT_BAD;
  }
  // After a failed load this is still the slot's index, and the AT_BAD type is what makes the
  // skeleton calls refuse it.
  return anim->index;
}

// ---- skeletons

static brboolean R_SkeletonBonesValid(const refSkeleton_t *skel, const char *function) {
  // Skeletons come from the caller, and a count outside this range would lead the bone loops past
  // the array.
  if (skel->numBones < 0 || skel->numBones > MAX_BONES) {
    ri.Printf(PRINT_WARNING, "WARNING: %s: skeleton with %i bones (at most %i)\n", function, skel->numBones,
              MAX_BONES);
    return brfalse;
  }
  return brtrue;
}

// Frames are clamped, not wrapped, so looping is up to the caller. With 10 frames, -3 becomes 0
// and 12 becomes 9.
static int ClampFrame(int frame, int numFrames) {
  if (numFrames < 2) return 0;
  return frame < 0 ? 0 : frame >= numFrames ? numFrames - 1 : frame;
}

static void R_SetBone(refSkeleton_t *skel, int i, const char *name, int parent, const vec3_t origin,
                      const quat_t rotation, brboolean clearOrigin) {
  refBone_t *bone = &skel->bones[i];
  Br_strncpyz(bone->name, name, sizeof(bone->name));
  bone->parentIndex = (short)parent;
  // Clearing moves a root to zero and shifts the box by the same amount, so the box still fits the
  // bones. A root at z 40 in a box from 0 to 80 gives a box from -40 to 40. The bounds must
  // therefore be set up before the first bone is stored.
  if (clearOrigin && parent < 0) {
    VectorClear(bone->origin);
    VectorSubtract(skel->bounds[0], origin, skel->bounds[0]);
    VectorSubtract(skel->bounds[1], origin, skel->bounds[1]);
  } else {
    VectorCopy(origin, bone->origin);
  }
  Vector4Copy(rotation, bone->rotation);
}

static int R_BuildMD5Skeleton(refSkeleton_t *skel, const md5Animation_t *anim, int startFrame, int endFrame,
                              float frac, brboolean clearOrigin) {
  const md5Frame_t *oldFrame = &anim->frames[ClampFrame(startFrame, anim->numFrames)];
  const md5Frame_t *newFrame = &anim->frames[ClampFrame(endFrame, anim->numFrames)];
  // Takes the union of both frames' boxes, which does not depend on frac.
  for (int k = 0; k < 3; k++) {
    skel->bounds[0][k] = fminf(oldFrame->bounds[0][k], newFrame->bounds[0][k]);
    skel->bounds[1][k] = fmaxf(oldFrame->bounds[1][k], newFrame->bounds[1][k]);
  }
  for (int i = 0; i < anim->numChannels; i++) {
    const md5Channel_t *c = &anim->channels[i];
    vec3_t oldOrigin, newOrigin, origin;
    quat_t oldQuat, newQuat, rotation;
    // Both poses start from the base frame, and the animated components then overwrite their
    // parts.
    VectorCopy(c->baseOrigin, oldOrigin);
    VectorCopy(c->baseOrigin, newOrigin);
    Vector4Copy(c->baseQuat, oldQuat);
    Vector4Copy(c->baseQuat, newQuat);
    // Only animated components are stored, so the position advances on set bits alone. With bits
    // 37 (binary 100101) and offset 10, origin x comes from component 10, origin z from 11 and
    // quaternion z from 12.
    int taken = 0;
    for (int b = 0; b < 6; b++) {
      if (!(c->componentsBits & (1 << b))) continue;
      const int at = c->componentsOffset + taken++;
      float *oldDst = b < 3 ? &oldOrigin[b] : &oldQuat[b - 3];
      float *newDst = b < 3 ? &newOrigin[b] : &newQuat[b - 3];
      *oldDst = oldFrame->components[at];
      *newDst = newFrame->components[at];
    }
    // x, y and z may have just been replaced, so w is derived again before normalizing and
    // blending.
    QuatCalcW(oldQuat);
    QuatNormalize(oldQuat);
    QuatCalcW(newQuat);
    QuatNormalize(newQuat);
    for (int k = 0; k < 3; k++) origin[k] = oldOrigin[k] + frac * (newOrigin[k] - oldOrigin[k]);
    QuatSlerp(oldQuat, newQuat, frac, rotation);
    R_SetBone(skel, i, c->name, c->parentIndex, origin, rotation, clearOrigin);
  }
  skel->numBones = anim->numChannels;
  skel->type = SK_RELATIVE;
  return brtrue;
}

static int R_BuildPSASkeleton(refSkeleton_t *skel, const psaAnimation_t *psa, int startFrame, int endFrame,
                              float frac, brboolean clearOrigin) {
  const int numFrames = psa->info.numRawFrames;
  const int numBones = psa->info.numBones;
  const int oldFrame = ClampFrame(startFrame, numFrames), newFrame = ClampFrame(endFrame, numFrames);
  // No boxes are read from a PSA file, so the bounds are gathered from the joint positions below.
  ClearBounds(skel->bounds[0], skel->bounds[1]);
  skel->numBones = (short)numBones;
  static refBone_t modelSpace[MAX_BONES];  // main thread only
  // Cleared so that a bone listed before its parent reads zeros rather than a transform left by
  // the previous call.
  memset(modelSpace, 0, sizeof(modelSpace));
  for (int i = 0; i < numBones; i++) {
    // With 50 bones, bone 7 of frame 3 is key 157.
    const axAnimationKey_t *oldKey = &psa->keys[oldFrame * numBones + i];
    const axAnimationKey_t *newKey = &psa->keys[newFrame * numBones + i];
    vec3_t origin;
    quat_t rotation;
    for (int k = 0; k < 3; k++) origin[k] = oldKey->position[k] + frac * (newKey->position[k] - oldKey->position[k]);
    QuatSlerp(oldKey->quat, newKey->quat, frac, rotation);
    const int parent = psa->bones[i].parentIndex;
    R_SetBone(skel, i, psa->bones[i].name, parent, origin, rotation, clearOrigin);

    // Copied after R_SetBone, so that a cleared root origin carries through to the children and
    // the bounds. The model-space transforms serve only the box; the skeleton itself keeps bones
    // relative to their parents.
    refBone_t *ms = &modelSpace[i];
    VectorCopy(skel->bones[i].origin, ms->origin);
    Vector4Copy(skel->bones[i].rotation, ms->rotation);
    // The parent's rotation turns the local offset before its origin is added. Roots are already
    // in model space, and their own positions are not added to the box.
    if (parent >= 0) {
      const refBone_t *p = &modelSpace[parent];
      vec3_t rotated;
      QuatTransformVector(p->rotation, ms->origin, rotated);
      VectorAdd(p->origin, rotated, ms->origin);
      // The local rotation is copied first because ms->rotation is also the output of the
      // multiplication.
      quat_t local;
      Vector4Copy(ms->rotation, local);
      QuatMultiply1(p->rotation, local, ms->rotation);
      AddPointToBounds(ms->origin, skel->bounds[0], skel->bounds[1]);
    }
  }
  skel->type = SK_RELATIVE;
  return brtrue;
}

int RE_BuildSkeleton(refSkeleton_t *skel, brhandle_t hAnim, int startFrame, int endFrame, float frac,
                     brboolean clearOrigin) {
  const skelAnimation_t *anim = R_UsableAnimation(hAnim);
  // A refused handle leaves the skeleton untouched.
  if (!anim || !skel) return brfalse;
  if (anim->type == AT_MD5) return R_BuildMD5Skeleton(skel, anim->md5, startFrame, endFrame, frac, clearOrigin);
  return R_BuildPSASkeleton(skel, anim->psa, startFrame, endFrame, frac, clearOrigin);
}

// Blends in place: frac 0 keeps the bones of skel and 1 takes those of blend. Bones are paired by
// index without comparing names, and the names and parents of skel stay.
int RE_BlendSkeleton(refSkeleton_t *skel, const refSkeleton_t *blend, float frac) {
  if (!R_SkeletonBonesValid(skel, "RE_BlendSkeleton") || !R_SkeletonBonesValid(blend, "RE_BlendSkeleton"))
    return brfalse;
  if (skel->numBones != blend->numBones) {
    ri.Printf(PRINT_WARNING, "RE_BlendSkeleton: different number of bones %d != %d\n", skel->numBones,
              blend->numBones);
    return brfalse;
  }
  for (int i = 0; i < skel->numBones; i++) {
    refBone_t *b = &skel->bones[i];
    const refBone_t *o = &blend->bones[i];
    for (int k = 0; k < 3; k++) b->origin[k] += frac * (o->origin[k] - b->origin[k]);
    quat_t q;
    QuatSlerp(b->rotation, o->rotation, frac, q);
    Vector4Copy(q, b->rotation);
  }
  // The box grows to hold both skeletons whatever frac is.
  for (int k = 0; k < 3; k++) {
    skel->bounds[0][k] = fminf(skel->bounds[0][k], blend->bounds[0][k]);
    skel->bounds[1][k] = fmaxf(skel->bounds[1][k], blend->bounds[1][k]);
  }
  return brtrue;
}

int RE_CheckSkeleton(refSkeleton_t *skel, brhandle_t hModel, brhandle_t hAnim) {
  const model_t *model = R_GetModelByHandle(hModel);
  if (model->type != MOD_MD5 || !model->md5) {
    ri.Printf(PRINT_WARNING, "RE_CheckSkeleton: '%s' is not a skeletal model\n", model->name);
    return brfalse;
  }
  const md5Model_t *md5 = model->md5;
  if (md5->numBones < 1) {
    ri.Printf(PRINT_WARNING, "RE_CheckSkeleton: '%s' has no bones\n", model->name);
    return brfalse;
  }
  if (md5->numBones > MD5_MAX_BONES) {
    ri.Printf(PRINT_WARNING, "RE_CheckSkeleton: '%s' has more than %i bones (%i)\n", model->name, MD5_MAX_BONES,
              md5->numBones);
    return brfalse;
  }
  const skelAnimation_t *anim = R_UsableAnimation(hAnim);
  if (!anim) {
    // The lookup falls back to the default slot, so there is a name to print even for a handle out
    // of range.
    ri.Printf(PRINT_WARNING, "RE_BuildSkeleton: bad animation '%s' with handle %i\n",
              R_GetAnimationByHandle(hAnim)->name, hAnim);
    return brfalse;
  }
  const int animBones = anim->type == AT_MD5 ? anim->md5->numChannels : anim->psa->info.numBones;
  if (animBones != md5->numBones) {
    ri.Printf(PRINT_WARNING, "RE_CheckSkeleton: model '%s' has different number of bones than animation '%s': %d != %d\n",
              model->name, anim->name, md5->numBones, animBones);
    return brfalse;
  }
  for (int i = 0; i < md5->numBones; i++) {
    const char *name = anim->type == AT_MD5 ? anim->md5->channels[i].name : anim->psa->bones[i].name;
    // Bones must agree in order as well as in name, ignoring case. A mismatch returns without a
    // warning, and the parents of the bones before it have already been written to skel.
    if (Br_stricmp(md5->bones[i].name, name)) return brfalse;
    // The hierarchy is taken from the model, not from the animation.
    skel->bones[i].parentIndex = md5->bones[i].parentIndex;
  }
  return brtrue;
}

// A handle out of range resolves to the default animation, which has no data and so reports 0
// frames.
int RE_AnimNumFrames(brhandle_t hAnim) {
  const skelAnimation_t *anim = R_GetAnimationByHandle(hAnim);
  if (anim->type == AT_MD5 && anim->md5) return anim->md5->numFrames;
  if (anim->type == AT_PSA && anim->psa) return anim->psa->info.numRawFrames;
  return 0;
}

int RE_AnimFrameRate(brhandle_t hAnim) {
  const skelAnimation_t *anim = R_GetAnimationByHandle(hAnim);
  if (anim->type == AT_MD5 && anim->md5) return anim->md5->frameRate;
  if (anim->type == AT_PSA && anim->psa) {
    const float rate = anim->psa->info.frameRate;  // from the file: not always a number in range
    // Converting a float outside the int range is undefined, so the limits stay well below 2^31.
    // NaN fails both comparisons and gives 0, and 29.97 is cut to 29.
    return rate > -1e9f && rate < 1e9f ? (int)rate : 0;
  }
  return 0;
}

void R_AnimationList_f(void) {
  // Starts at slot 0, so the list and the total include the default animation and entries that
  // failed to load. The sequence name tells apart PSA slots that share a file name.
  for (int i = 0; i < tr.numAnimations; i++) {
    const skelAnimation_t *anim = tr.animations[i];
    if (anim->type == AT_PSA && anim->psa)
      ri.Printf(PRINT_ALL, "'%s' : '%s'\n", anim->name, anim->psa->info.name);
    else
      ri.Printf(PRINT_ALL, "'%s'\n", anim->name);
  }
  ri.Printf(PRINT_ALL, "%8i : Total animations\n", tr.numAnimations);
}
