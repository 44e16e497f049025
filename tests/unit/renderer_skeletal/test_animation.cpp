// Skeletal animations: the registry and its look-ups, the MD5 and PSA
// parsers with their refusals, building and blending skeletons, and the
// check of a model against an animation.
#include "skel_bench.h"

#include "../../../tools/md5writer.h"
#include "../../../tools/pskwriter.h"

namespace {

using skelw::Md5AnimDefect;
using skelw::PsaDefect;

// Fixture for the animation calls. Each test starts from a freshly initialised animation registry
// and one zeroed skeleton, which Build fills in place, so the expectations after a build read the
// pose of the last successful call.
class Animation : public SkelBench {
 protected:
  refSkeleton_t skel;

  void SetUp() override {
    SkelBench::SetUp();
    if (HasFatalFailure()) return;
    S->initAnimations();
    memset(&skel, 0, sizeof(skel));
  }

  // The handle starts at -1, so a call left by a drop error can be told from 0 (refused) and from
  // a slot number.
  brhandle_t Register(const std::string &name, std::string *out = nullptr) {
    brhandle_t h = -1;
    const std::string text = Output([&] { h = S->registerAnimation(name.c_str()); });
    if (out) *out = text;
    return h;
  }
  int Build(brhandle_t h, int start, int end, float frac, bool clearOrigin = false) {
    return S->buildSkeleton(&skel, h, start, end, frac, clearOrigin ? brtrue : brfalse);
  }
};

TEST_F(Animation, RegistryHandles) {
  Write("anims/walk.md5anim", skelw::WriteMd5Anim(skelw::CanonicalMd5Anim()));
  Fake_ClearReadLog();
  const brhandle_t h = Register("anims/walk.md5anim");
  ASSERT_GT(h, 0);
  EXPECT_EQ(Register("ANIMS/WALK.md5anim"), h);  // letter case ignored, not read again
  EXPECT_STREQ(Fake_ReadLog(), "anims/walk.md5anim\n");
  EXPECT_EQ(S->animNumFrames(h), 10);
  EXPECT_EQ(S->animFrameRate(h), 24);
  EXPECT_EQ(S->animNumFrames(0), 0);
  EXPECT_EQ(S->animNumFrames(4096), 0);

  // a failed load answers its slot once, then 0
  Write("anims/bad.md5anim", skelw::WriteMd5Anim(skelw::CanonicalMd5Anim(), Md5AnimDefect::Version9));
  std::string out;
  const brhandle_t bad = Register("anims/bad.md5anim", &out);
  EXPECT_GT(bad, 0);
  EXPECT_NE(out.find("RE_RegisterAnimation: 'anims/bad.md5anim' has wrong version (9 should be 10)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("couldn't load 'anims/bad.md5anim'\n"), std::string::npos) << out;
  EXPECT_EQ(Register("anims/bad.md5anim"), 0);
  // The first handle of a failed load is positive but names a slot of type AT_BAD, so a positive
  // handle is no proof of a usable animation.
  EXPECT_FALSE(Build(bad, 0, 0, 0));

  // no file: 0, and the slot stays
  const int count = S->tr->numAnimations;
  EXPECT_EQ(Register("anims/none.md5anim"), 0);
  EXPECT_EQ(S->tr->numAnimations, count + 1);
  EXPECT_EQ(Register("anims/none.md5anim"), 0);

  Write("anims/junk.anim", "JUNKJUNKJUNK");
  EXPECT_GT(Register("anims/junk.anim", &out), 0);
  EXPECT_NE(out.find("RE_RegisterAnimation: unknown fileid for 'anims/junk.anim'\n"), std::string::npos) << out;

  EXPECT_EQ(Register("", &out), 0);
  EXPECT_EQ(out, "Empty name passed to RE_RegisterAnimation\n");
  // Both sides of the length limit: 64 characters are refused without taking a slot, while 63 fit
  // together with the closing NUL and are stored uncut.
  EXPECT_EQ(Register(std::string(64, 'a'), &out), 0);
  EXPECT_EQ(out, "Animation name exceeds MAX_BRPATH\n");
  EXPECT_EQ(Register(std::string(63, 'a')), 0);  // accepted, but there is no such file
  EXPECT_EQ(S->tr->animations[S->tr->numAnimations - 1]->name, std::string(63, 'a'));

  Output([&] { S->animationList(); });
  out = Output([&] { S->animationList(); });
  EXPECT_EQ(out.find("'<default animation>'\n"), 0u) << out;
  // The six are the default animation, walk, bad, none, junk and the 63-letter name. The repeated
  // requests and the two refused names added no slot.
  EXPECT_NE(out.find("       6 : Total animations\n"), std::string::npos) << out;
}

TEST_F(Animation, PsaSequencesTakeSlots) {
  skelw::Psa psa = skelw::CanonicalPsa();
  psa.sequences.push_back({"jump", 10.0f, 2});
  Write("anims/run.psa", skelw::WritePsa(psa));
  const int first = S->tr->numAnimations;
  const brhandle_t h = Register("anims/run.psa");
  ASSERT_EQ(h, first);
  ASSERT_EQ(S->tr->numAnimations, first + 3);
  for (int i = 0; i < 3; i++) EXPECT_STREQ(S->tr->animations[first + i]->name, "anims/run.psa");
  // The part before the double colon is not compared, and the sequence name matches without regard
  // to letter case: other::RUN finds run.
  EXPECT_EQ(Register("anything::walk"), h);
  EXPECT_EQ(Register("other::RUN"), h + 1);
  EXPECT_EQ(Register("x::jump"), h + 2);
  EXPECT_EQ(S->animFrameRate(h), 29);  // 29.97 truncated
  EXPECT_EQ(S->animNumFrames(h), 10);
  EXPECT_EQ(S->animNumFrames(h + 1), 4);
  std::string out = Output([&] { S->animationList(); });
  EXPECT_NE(out.find("'anims/run.psa' : 'walk'\n"), std::string::npos) << out;

  // keys: frame 3 of "run", bone 1 at (3, 1, 1); bone 1's rotation negated in x, y, z
  ASSERT_TRUE(Build(h + 1, 3, 3, 0));
  EXPECT_EQ(skel.numBones, 2);
  EXPECT_EQ(skel.type, SK_RELATIVE);
  EXPECT_EQ(skel.bones[0].parentIndex, -1);
  EXPECT_FLOAT_EQ(skel.bones[1].origin[0], 3.0f);
  EXPECT_FLOAT_EQ(skel.bones[1].origin[2], 1.0f);
  // frames clamped to the sequence
  ASSERT_TRUE(Build(h + 1, -5, 1000, 1));
  // The sequence has 4 frames, so -5 becomes 0 and 1000 becomes 3. A fraction of 1 then takes the
  // end frame alone, whose key has x = 3.
  EXPECT_FLOAT_EQ(skel.bones[1].origin[0], 3.0f);
  // the root cleared, the bounds hold the model-space position of bone 1
  ASSERT_TRUE(Build(h, 2, 2, 0, true));
  EXPECT_FLOAT_EQ(skel.bones[0].origin[0], 0.0f);
  // Bone origins are relative to the parent, so clearing the root leaves the child's own 2 from
  // frame 2 as it was.
  EXPECT_FLOAT_EQ(skel.bones[1].origin[0], 2.0f);
}

TEST_F(Animation, BuildFromMd5) {
  skelw::Md5Anim a = skelw::CanonicalMd5Anim();
  // a third channel without animated components, a fourth with rotation only
  skelw::Md5Channel still;
  still.name = "still";
  still.parent = 1;
  still.baseOrigin[0] = 2;
  still.baseQ[0] = 0.6f;
  skelw::Md5Channel turn;
  turn.name = "turn";
  turn.parent = 1;
  // 56 is 8 + 16 + 32, the flags of the three rotation components. The position flags (1, 2 and 4)
  // stay clear, so the origin comes from the base frame.
  turn.bits = 56;
  // Index of this channel's first animated value within a frame: it reads values 3, 4 and 5 of the
  // six that a canonical frame has.
  turn.offset = 3;
  turn.baseOrigin[1] = 5;
  a.channels.push_back(still);
  a.channels.push_back(turn);
  Write("anims/a.md5anim", skelw::WriteMd5Anim(a));
  const brhandle_t h = Register("anims/a.md5anim");
  ASSERT_GT(h, 0);

  // The root's x equals the frame number in this file. The range clamps to 0 and 9, so fraction 0
  // gives x = 0 and fraction 1 gives x = 9.
  ASSERT_TRUE(Build(h, -5, 1000, 0));  // frames 0 and 9
  EXPECT_FLOAT_EQ(skel.bones[0].origin[0], 0.0f);
  ASSERT_TRUE(Build(h, -5, 1000, 1));
  EXPECT_FLOAT_EQ(skel.bones[0].origin[0], 9.0f);
  ASSERT_TRUE(Build(h, 2, 4, 0.5f));
  EXPECT_FLOAT_EQ(skel.bones[0].origin[0], 3.0f);
  EXPECT_EQ(skel.numBones, 4);
  EXPECT_EQ(skel.type, SK_RELATIVE);
  EXPECT_STREQ(skel.bones[1].name, "body");
  EXPECT_EQ(skel.bones[1].parentIndex, 0);
  // The box runs from x - 4 to x + 4 around the root, so frame 2 has -2 to 6 and frame 4 has 0 to
  // 8. The fraction plays no part: the union is -2 to 8, where interpolation would give -1 to 7.
  EXPECT_FLOAT_EQ(skel.bounds[0][0], -2.0f);  // union of frames 2 and 4
  EXPECT_FLOAT_EQ(skel.bounds[1][0], 8.0f);
  // bits 0: the base pose, w recomputed and normalised
  EXPECT_FLOAT_EQ(skel.bones[2].origin[0], 2.0f);
  EXPECT_NEAR(skel.bones[2].rotation[0], 0.6f, 1e-5);
  EXPECT_NEAR(skel.bones[2].rotation[3], -0.8f, 1e-5);
  // bits 56: the origin from the base frame, the rotation animated
  EXPECT_FLOAT_EQ(skel.bones[3].origin[1], 5.0f);
  EXPECT_NEAR(skel.bones[3].rotation[2], 0.15f, 1e-3);

  // clearOrigin: the root at zero, the bounds moved by its negated origin
  ASSERT_TRUE(Build(h, 3, 3, 0, true));
  EXPECT_FLOAT_EQ(skel.bones[0].origin[0], 0.0f);
  // Frame 3 has the box -1 to 7; taking away the root's x of 3 leaves -4 to 4.
  EXPECT_FLOAT_EQ(skel.bounds[0][0], -4.0f);
  EXPECT_FLOAT_EQ(skel.bounds[1][0], 4.0f);

  // one frame: every frame number uses it
  Write("anims/one.md5anim", skelw::WriteMd5Anim(skelw::CanonicalMd5Anim(1)));
  const brhandle_t one = Register("anims/one.md5anim");
  ASSERT_TRUE(Build(one, 7, -3, 0.5f));
  EXPECT_FLOAT_EQ(skel.bones[0].origin[0], 0.0f);

  // an unusable handle leaves the skeleton untouched
  skel.numBones = 77;
  EXPECT_FALSE(Build(0, 0, 0, 0));
  EXPECT_FALSE(Build(9999, 0, 0, 0));
  EXPECT_EQ(skel.numBones, 77);
}

TEST_F(Animation, BlendSkeletons) {
  refSkeleton_t other;
  memset(&other, 0, sizeof(other));
  skel.numBones = other.numBones = 2;
  for (int i = 0; i < 2; i++) {
    // With x, y and z at 0, w = 1 is the identity rotation on both sides, so the blend moves
    // origins only.
    skel.bones[i].rotation[3] = other.bones[i].rotation[3] = 1;
    other.bones[i].origin[0] = 10;
  }
  VectorSet(skel.bounds[0], -1, -1, -1);
  VectorSet(skel.bounds[1], 1, 1, 1);
  VectorSet(other.bounds[0], -5, 0, 0);
  VectorSet(other.bounds[1], 0, 7, 0);
  // Fraction 0 keeps the bones of skel, yet the bounds still grow to the union of both boxes:
  // minimum x of -5 and maximum y of 7 both come from other.
  ASSERT_TRUE(S->blendSkeleton(&skel, &other, 0));
  EXPECT_FLOAT_EQ(skel.bones[1].origin[0], 0.0f);
  EXPECT_FLOAT_EQ(skel.bounds[0][0], -5.0f);
  EXPECT_FLOAT_EQ(skel.bounds[1][1], 7.0f);
  // The blend writes into skel. The previous call left the origin at 0, so this one gives 0 + 0.5
  // * 10 = 5.
  ASSERT_TRUE(S->blendSkeleton(&skel, &other, 0.5f));
  EXPECT_FLOAT_EQ(skel.bones[1].origin[0], 5.0f);

  std::string out;
  other.numBones = 3;
  EXPECT_FALSE(Output([&] { EXPECT_FALSE(S->blendSkeleton(&skel, &other, 0.5f)); }).empty());
  out = Output([&] { S->blendSkeleton(&skel, &other, 0.5f); });
  EXPECT_EQ(out, "RE_BlendSkeleton: different number of bones 2 != 3\n");
  // counts a module may hand in beyond the bone array
  for (short bad : {(short)-1, (short)129}) {
    // Equal counts get past the mismatch check, so the warning has to come from a range check; 129
    // is one more than the 128 bones allowed.
    skel.numBones = other.numBones = bad;
    out = Output([&] { EXPECT_FALSE(S->blendSkeleton(&skel, &other, 0.5f)); });
    EXPECT_NE(out.find("WARNING"), std::string::npos) << bad;
  }
}

TEST_F(Animation, CheckSkeletonAgainstModel) {
  model_t *mod = NewModel("models/a.md5mesh");
  skelw::Md5Model m = skelw::CanonicalMd5();
  m.joints[1].name = "BODY";  // letter case differs from the animation's
  ASSERT_EQ(Load([&](char *d, int n) { return S->loadMD5(mod, d, n, mod->name); }, skelw::WriteMd5Mesh(m)), 1);
  S->setModel(5, mod);
  Write("anims/walk.md5anim", skelw::WriteMd5Anim(skelw::CanonicalMd5Anim()));
  const brhandle_t h = Register("anims/walk.md5anim");
  // A successful check also rewrites the skeleton's parent indexes, so the wrong 9 planted here
  // has to end up as 0.
  skel.bones[1].parentIndex = 9;
  EXPECT_TRUE(S->checkSkeleton(&skel, 5, h));
  EXPECT_EQ(skel.bones[1].parentIndex, 0);

  std::string out = Output([&] { EXPECT_FALSE(S->checkSkeleton(&skel, 5, 0)); });
  EXPECT_EQ(out, "RE_BuildSkeleton: bad animation '<default animation>' with handle 0\n");
  model_t *plain = NewModel("models/box.md3");
  S->setModel(6, plain);
  out = Output([&] { EXPECT_FALSE(S->checkSkeleton(&skel, 6, h)); });
  EXPECT_EQ(out, "RE_CheckSkeleton: 'models/box.md3' is not a skeletal model\n");
  skelw::Md5Anim three = skelw::CanonicalMd5Anim();
  three.channels.push_back(three.channels[1]);
  Write("anims/three.md5anim", skelw::WriteMd5Anim(three));
  const brhandle_t h3 = Register("anims/three.md5anim");
  out = Output([&] { EXPECT_FALSE(S->checkSkeleton(&skel, 5, h3)); });
  EXPECT_EQ(out,
            "RE_CheckSkeleton: model 'models/a.md5mesh' has different number of bones than animation "
            "'anims/three.md5anim': 2 != 3\n");
  skelw::Md5Anim renamed = skelw::CanonicalMd5Anim();
  renamed.channels[1].name = "other";
  Write("anims/renamed.md5anim", skelw::WriteMd5Anim(renamed));
  const brhandle_t hr = Register("anims/renamed.md5anim");
  // A differing bone name refuses the pair without printing, unlike the three refusals above; a
  // caller learns of it from the result alone.
  out = Output([&] { EXPECT_FALSE(S->checkSkeleton(&skel, 5, hr)); });
  EXPECT_EQ(out, "");
}

TEST_F(Animation, RefusedMd5Animations) {
  struct Case {
    Md5AnimDefect defect;
    // 1 where the loader raises a drop error: Register then gets no answer from the call, so there
    // is no slot handle to look at.
    int dropped;
    const char *message;
  } cases[] = {
      {Md5AnimDefect::Version9, 0, "has wrong version (9 should be 10)"},
      {Md5AnimDefect::NoFrames, 0, "frame count out of range (0)"},
      {Md5AnimDefect::Channels200, 0, "joint count out of range (200)"},
      {Md5AnimDefect::ComponentsPastEnd, 0, "components past 6"},
      {Md5AnimDefect::WrongFrameNumber, 0, "RE_RegisterAnimation: expected '1' found '5' in model 'anims/d.md5anim'\n"},
      {Md5AnimDefect::ParentIsNumJoints, 1,
       "DROP: RE_RegisterAnimation: 'anims/d.md5anim' has channel 'body' with bad parent index 2 while numBones is 2"},
      {Md5AnimDefect::NotAFrame, 0, "couldn't load"},
  };
  for (const Case &c : cases) {
    // A fresh registry each round makes the same file name load again; otherwise the slot of the
    // earlier failure would answer 0 and the new defect would go untested.
    S->initAnimations();
    Write("anims/d.md5anim", skelw::WriteMd5Anim(skelw::CanonicalMd5Anim(), c.defect));
    std::string out;
    const brhandle_t h = Register("anims/d.md5anim", &out);
    EXPECT_NE(out.find(c.message), std::string::npos) << (int)c.defect << ": " << out;
    if (!c.dropped) {
      EXPECT_GT(h, 0) << (int)c.defect;
      EXPECT_EQ(S->animation(h)->type, AT_BAD) << (int)c.defect;
      EXPECT_FALSE(Build(h, 0, 0, 0)) << (int)c.defect;
    }
  }
}

TEST_F(Animation, RefusedPsaFiles) {
  struct Case {
    PsaDefect defect;
    int dropped;
    const char *message;
  } cases[] = {
      {PsaDefect::FirstChunkNotHead, 0, "RE_RegisterAnimation: unknown fileid for 'anims/d.psa'\n"},
      {PsaDefect::WrongKeySize, 0, "R_LoadPSA: 'anims/d.psa' has wrong chunk dataSize ('28' should be '32')\n"},
      {PsaDefect::Bones0, 0, "R_LoadPSA: 'anims/d.psa' has no bones\n"},
      {PsaDefect::Bones129, 0, "R_LoadPSA: 'anims/d.psa' has more than 128 bones (129)\n"},
      {PsaDefect::BadParent, 0, "bad parent index 2"},
      {PsaDefect::NoRawFrames, 0, "without frames"},
      {PsaDefect::FewerKeys, 0, "keys while its sequences need"},
      {PsaDefect::InfoBonesDiffer, 1,
       "DROP: R_LoadPSA: axAnimationInfo_t contains different number than reference bones exist: 3 != 2 for anim "
       "'anims/d.psa'"},
  };
  for (const Case &c : cases) {
    S->initAnimations();
    Write("anims/d.psa", skelw::WritePsa(skelw::CanonicalPsa(), c.defect));
    std::string out;
    const brhandle_t h = Register("anims/d.psa", &out);
    EXPECT_NE(out.find(c.message), std::string::npos) << (int)c.defect << ": " << out;
    // Slot 0 is the default animation, so the loop starts at 1. It covers every slot the refused
    // file left behind, also after a drop error.
    for (int i = 1; i < S->tr->numAnimations; i++) EXPECT_FALSE(Build(i, 0, 0, 0)) << (int)c.defect;
    if (!c.dropped) EXPECT_EQ(Register("x::run"), 0) << (int)c.defect;
    (void)h;
  }
  // cut anywhere: a warning, never the stream's fatal end
  const std::string full = skelw::WritePsa(skelw::CanonicalPsa());
  // The step is odd, so the cuts land on odd and even offsets, inside multi-byte values as well as
  // between them. The full length is left out because it would load.
  for (size_t len = 8; len < full.size(); len += 7) {
    S->initAnimations();
    Write("anims/cut.psa", full.substr(0, len));
    std::string out;
    EXPECT_GT(Register("anims/cut.psa", &out), 0) << len;
    EXPECT_NE(out.find("couldn't load"), std::string::npos) << len << ": " << out;
  }
}

}  // namespace
