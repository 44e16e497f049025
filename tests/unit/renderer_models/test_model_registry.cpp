// The model registry: the order in which the detail-level files are read,
// which mesh fills each level slot (also when files are missing or fail),
// names and handles, the skeletal formats by their magic, bounds, bone
// indexes, tag orientations and the "modellist" lines.
#include <cmath>

#include "model_bench.h"
#include "probe_skeletal.h"
#include "../../../tools/md5writer.h"
#include "../../../tools/mdmwriter.h"
#include "../../../tools/pskwriter.h"

namespace {

class ModelRegistry : public ModelBench {
 protected:
  // What a started renderer has for the skeletal formats: the buffer
  // records their loaders fill, the sine table of the bone evaluation.
  const skeletalProbe_t *S = nullptr;
  void StartSkeletal() {
    R_ProbeSkeletal_t fn = (R_ProbeSkeletal_t)dlsym(lib, "R_ProbeSkeletal");
    ASSERT_TRUE(fn);
    S = fn();
    S->initBuffers();
    S->glConfig2->vboVertexSkinningAvailable = brtrue;
    S->glConfig2->maxVertexSkinningBones = 64;
  }
};

const char *const kBoxReads =
    "models/box_3.mdc\nmodels/box_3.md3\nmodels/box_2.mdc\nmodels/box_2.md3\n"
    "models/box_1.mdc\nmodels/box_1.md3\nmodels/box.mdc\nmodels/box.md3\n";

std::string LevelFile(int lod, const char *ext) {
  return lod ? "models/box_" + std::to_string(lod) + "." + ext : std::string("models/box.") + ext;
}

TEST_F(ModelRegistry, LevelFilesAreReadCoarsestFirstWithTheCompressedFormatBeforeThePlainOne) {
  WriteMd3("models/box.md3", 1);
  const brhandle_t h = Register("models/box.md3");
  ASSERT_GT(h, 0);
  EXPECT_EQ(ModelReads(), kBoxReads);
  const model_t *m = P->byHandle(h);
  EXPECT_EQ(m->type, MOD_MESH);
  EXPECT_EQ(m->numLods, 1);
  EXPECT_TRUE(m->mdv[0]);
  EXPECT_FALSE(m->mdv[1] || m->mdv[2] || m->mdv[3]);
  EXPECT_STREQ(m->name, "models/box.md3");
  EXPECT_EQ(m->index, h);

  // the compressed file wins at every level: its plain twin is never read
  for (int lod = 0; lod < 4; lod++) {
    WriteMdc(LevelFile(lod, "mdc").replace(7, 3, "cmp"), 11 + lod);
    WriteMd3(LevelFile(lod, "md3").replace(7, 3, "cmp"), 1 + lod);
  }
  Fake_ClearReadLog();
  const brhandle_t c = Register("models/cmp.md3");
  ASSERT_GT(c, 0);
  EXPECT_EQ(ModelReads(), "models/cmp_3.mdc\nmodels/cmp_2.mdc\nmodels/cmp_1.mdc\nmodels/cmp.mdc\n");
  const model_t *cm = P->byHandle(c);
  ASSERT_EQ(cm->numLods, 4);
  for (int lod = 0; lod < 4; lod++) EXPECT_EQ(cm->mdv[lod]->numFrames, 11 + lod) << lod;
}

// Level files present ('3': a good MD3, 'x': one of a wrong version, '.':
// none, '?': an unknown magic) for levels 3, 2, 1, 0, and which level's
// mesh each slot holds afterwards (-1: empty).
struct LevelCase {
  const char *files;
  bool loads;
  int numLods;
  int slots[4];
};

const LevelCase kLevelCases[] = {
    {"...3", true, 1, {0, -1, -1, -1}},
    {"..33", true, 2, {0, 1, -1, -1}},
    {"3333", true, 4, {0, 1, 2, 3}},
    {"3..3", true, 2, {0, 3, -1, 3}},     // a gap takes the nearest coarser level
    {"..3.", true, 1, {1, 1, -1, -1}},    // no base file: level 0 takes level 1
    {"3x33", true, 3, {3, 3, 3, 3}},      // a failed level and all finer ones take the last that loaded
    {"3.x3", true, 2, {3, 3, -1, 3}},     // ... also when the level between them is missing
    {"33x.", true, 3, {2, 2, 2, 3}},
    {"...x", false, 0, {-1, -1, -1, -1}},
    {"3..x", false, 0, {-1, -1, -1, -1}},  // a failed base fails the model
    {"....", false, 0, {-1, -1, -1, -1}},
    {"3?33", false, 0, {-1, -1, -1, -1}},  // an unknown magic fails whatever loaded before
};

TEST_F(ModelRegistry, EachLevelSlotHoldsAMeshAfterMissingAndFailedLevels) {
  int n = 0;
  for (const LevelCase &c : kLevelCases) {
    const std::string base = "models/l" + std::to_string(n++);
    for (int i = 0; i < 4; i++) {
      const int lod = 3 - i;
      const std::string path = lod ? base + "_" + std::to_string(lod) + ".md3" : base + ".md3";
      if (c.files[i] == '3') WriteMd3(path, 1 + lod);
      if (c.files[i] == 'x') WriteMd3(path, 1 + lod, 16);
      if (c.files[i] == '?') Write(path, "JUNKJUNKJUNK");
    }
    std::string out;
    const brhandle_t h = Register(base + ".md3", &out);
    const model_t *m = T->models[T->numModels - 1];
    EXPECT_EQ(h != 0, c.loads) << c.files;
    EXPECT_EQ(m->type, c.loads ? MOD_MESH : MOD_BAD) << c.files;
    if (strchr(c.files, '?')) {
      EXPECT_NE(out.find("RE_RegisterModel: unknown fileid for " + base + ".md3\n"), std::string::npos) << out;
    }
    if (!c.loads) continue;
    EXPECT_EQ(m->numLods, c.numLods) << c.files;
    for (int s = 0; s < 4; s++) {
      if (c.slots[s] < 0) {
        EXPECT_FALSE(m->mdv[s]) << c.files << " slot " << s;
      } else {
        ASSERT_TRUE(m->mdv[s]) << c.files << " slot " << s;
        EXPECT_EQ(m->mdv[s]->numFrames, 1 + c.slots[s]) << c.files << " slot " << s;
      }
    }
  }
}

TEST_F(ModelRegistry, NamesAreBoundedComparedExactlyAndAFailureIsRemembered) {
  std::string out;
  EXPECT_EQ(Register("", &out), 0);
  EXPECT_EQ(out, "RE_RegisterModel: NULL name\n");
  EXPECT_EQ(Output([&] { EXPECT_EQ(P->registerModel(nullptr), 0); }), "RE_RegisterModel: NULL name\n");

  const std::string name63 = "models/" + std::string(52, 'n') + ".md3";
  ASSERT_EQ(name63.size(), 63u);
  WriteMd3(name63, 1);
  const brhandle_t h63 = Register(name63);
  EXPECT_GT(h63, 0);
  const int used = T->numModels;
  Fake_ClearReadLog();
  EXPECT_EQ(Register(name63 + "x", &out), 0);
  EXPECT_EQ(out, "Model name exceeds MAX_BRPATH\n");
  EXPECT_EQ(T->numModels, used);
  EXPECT_STREQ(Fake_ReadLog(), "");

  WriteMd3("models/a.md3", 1);
  const brhandle_t a = Register("models/a.md3");
  EXPECT_GT(a, 0);
  EXPECT_EQ(Register("models/a.md3"), a);
  EXPECT_EQ(Register("models/A.md3"), 0);  // another name: a slot of its own, no file
  EXPECT_EQ(T->numModels, used + 2);
  EXPECT_EQ(T->models[used + 1]->type, MOD_BAD);

  // a failed name answers 0 without reading anything again
  Fake_ClearReadLog();
  EXPECT_EQ(Register("models/missing.md3", &out), 0);
  EXPECT_EQ(out, "");  // no file at all: no message
  EXPECT_EQ(std::count(Fake_ReadLog(), Fake_ReadLog() + strlen(Fake_ReadLog()), '\n'), 8);
  const int count = T->numModels;
  Fake_ClearReadLog();
  EXPECT_EQ(Register("models/missing.md3"), 0);
  EXPECT_STREQ(Fake_ReadLog(), "");
  EXPECT_EQ(T->numModels, count);
}

TEST_F(ModelRegistry, UnknownHandlesGiveTheDefaultAndAFullRegistryRefusesNewNames) {
  WriteMd3("models/a.md3", 1);
  const brhandle_t a = Register("models/a.md3");
  ASSERT_GT(a, 0);
  const model_t *def = T->models[0];
  ASSERT_TRUE(def);
  EXPECT_EQ(def->type, MOD_BAD);
  EXPECT_STREQ(def->name, "");
  for (brhandle_t h : {-1, 0, T->numModels, T->numModels + 1, 100000}) EXPECT_EQ(P->byHandle(h), def) << h;
  EXPECT_EQ(P->byHandle(a)->index, a);

  while (T->numModels < MAX_MOD_KNOWN) ASSERT_TRUE(P->allocModel());
  EXPECT_FALSE(P->allocModel());
  std::string out;
  Fake_ClearReadLog();
  EXPECT_EQ(Register("models/new.md3", &out), 0);
  EXPECT_EQ(out, "RE_RegisterModel: R_AllocModel() failed for 'models/new.md3'\n");
  EXPECT_STREQ(Fake_ReadLog(), "");
  EXPECT_EQ(Register("models/a.md3"), a);
  EXPECT_EQ(T->numModels, MAX_MOD_KNOWN);
}

// ---- the skeletal formats

// What the registry reads for name after no skeletal loader took it: the
// level files, coarsest first, each compressed name before the plain one.
std::string LevelReads(const std::string &name) {
  const std::string base = name.substr(0, name.rfind('.'));
  std::string out;
  for (int lod = 3; lod >= 1; lod--)
    for (char last : {'c', '3'}) out += base + "_" + std::to_string(lod) + ".md" + last + "\n";
  for (char last : {'c', '3'}) out += name.substr(0, name.size() - 1) + last + "\n";
  return out;
}

std::string WithMagic(std::string bytes, const char *magic) {
  bytes.replace(0, strlen(magic), magic);
  return bytes;
}

struct SkeletalCase {
  const char *name;
  std::string bytes;   // empty: no such file
  const char *md3;     // a good MD3 written under this name, or null
  modtype_t type;      // MOD_BAD: not loaded
  const char *message; // a line the registration prints, or "" when nothing is refused
};

TEST_F(ModelRegistry, SkeletalFilesGoToTheirLoaderByMagic) {
  ASSERT_NO_FATAL_FAILURE(StartSkeletal());
  const std::string md5 = skelw::WriteMd5Mesh(skelw::CanonicalMd5());
  const std::string psk = skelw::WritePsk(skelw::CanonicalPsk());
  const std::string mdm = skelw::WriteMdm(skelw::CanonicalMdm());
  const std::string mdx = skelw::WriteMdx(skelw::CanonicalMdx(2));
  const SkeletalCase cases[] = {
      {"models/a.md5mesh", md5, nullptr, MOD_MD5, ""},
      {"models/b.md5mesh", WithMagic(md5, "md5VERSION"), nullptr, MOD_MD5, ""},
      {"models/c.md5mesh", "MD5Versio", nullptr, MOD_BAD, ""},  // shorter than the magic: no loader
      {"models/d.md5mesh", skelw::WriteMd5Mesh(skelw::CanonicalMd5(), skelw::Md5Defect::Version9), nullptr, MOD_BAD,
       "R_LoadMD5: models/d.md5mesh has wrong version (9 should be 10)\n"},
      {"models/e.psk", psk, nullptr, MOD_MD5, "2 VBO surfaces created for PSK model 'models/e.psk'\n"},
      // the loader itself takes chunk names in any case: only the registry refuses this one
      {"models/f.psk", WithMagic(psk, "actrhead"), nullptr, MOD_BAD, ""},
      {"models/g.mdm", mdm, nullptr, MOD_MDM, ""},
      {"models/g2.mdm", skelw::WriteMdm(skelw::CanonicalMdm(), skelw::MdmDefect::Version2), nullptr, MOD_BAD,
       "R_LoadMDM: models/g2.mdm has wrong version (2 should be 3)\n"},
      {"models/h.mdx", mdx + std::string(24, 'x'), nullptr, MOD_MDX, ""},
      {"models/i.mdx", skelw::WriteMdx(skelw::CanonicalMdx(2), skelw::MdxDefect::Version1), nullptr, MOD_BAD,
       "R_LoadMDX: models/i.mdx has wrong version (1 should be 2)\n"},
      // the magic picks the loader, whichever of the names the file has, wherever in the name
      {"models/k.mds", mdx, nullptr, MOD_MDX, ""},
      {"models/l.psk", md5, nullptr, MOD_MD5, ""},
      {"models/m.md5mesh", mdm, nullptr, MOD_MDM, ""},
      {"models/n.mdx.old", psk, nullptr, MOD_MD5, "2 VBO surfaces created for PSK model 'models/n.mdx.old'\n"},
      // a failed or missing skeletal file falls through to the level files,
  // keeping nothing a loader made before it refused
      {"models/p.mdm", skelw::WriteMdm(skelw::CanonicalMdm(), skelw::MdmDefect::Version2), "models/p.md3", MOD_MESH,
       "R_LoadMDM: models/p.mdm has wrong version (2 should be 3)\n"},
      {"models/q.mdx", "", "models/q.md3", MOD_MESH, ""},
      {"models/r.md5mesh", skelw::WriteMd5Mesh(skelw::CanonicalMd5(), skelw::Md5Defect::TriIndexIsNumVerts),
       "models/r.md5mes3", MOD_MESH, "R_LoadMD5: "},
      {"models/s.psk", skelw::WritePsk(skelw::CanonicalPsk(), skelw::PskDefect::WeightBoneOut), nullptr, MOD_BAD,
       "R_LoadPSK: "},
      // without a skeletal name the magic is not looked at
      {"models/j.md3", md5, nullptr, MOD_BAD, "RE_RegisterModel: unknown fileid for models/j.md3\n"},
      {"models/j2.md3", mdx, nullptr, MOD_BAD, "RE_RegisterModel: unknown fileid for models/j2.md3\n"},
  };
  for (const SkeletalCase &c : cases) {
    const std::string name = c.name;
    if (!c.bytes.empty()) Write(name, c.bytes);
    if (c.md3) WriteMd3(c.md3, 1);
    Fake_ClearReadLog();
    std::string out;
    const brhandle_t h = Register(name, &out);
    const model_t *m = T->models[T->numModels - 1];
    EXPECT_STREQ(m->name, c.name);
    EXPECT_EQ(m->type, c.type) << name << ": " << out;
    EXPECT_EQ(h, c.type == MOD_BAD ? 0 : m->index) << name;
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << name << ": " << out;
    } else {
      for (const char *refusal : {"wrong version", "expected '", "WARNING", "fileid"})
        EXPECT_EQ(out.find(refusal), std::string::npos) << name << ": " << out;
    }
    EXPECT_EQ(m->md5 != nullptr, c.type == MOD_MD5) << name;
    EXPECT_EQ(m->mdm != nullptr, c.type == MOD_MDM) << name;
    EXPECT_EQ(m->mdx != nullptr, c.type == MOD_MDX) << name;
    if (c.type == MOD_MESH) EXPECT_EQ(P->boneIndex(h, "origin"), -1) << name;  // nothing kept of the refused file
    if (c.type == MOD_BAD) EXPECT_EQ(m->dataSize, 0) << name;
    if (c.type != MOD_BAD) EXPECT_GT(m->dataSize, 0) << name;

    const std::string reads = ModelReads();
    if (strstr(c.name, ".md3")) {
      EXPECT_EQ(reads, LevelReads(name));
    } else if (c.type == MOD_BAD || c.type == MOD_MESH) {
      EXPECT_EQ(reads, name + "\n" + LevelReads(name));
    } else {
      EXPECT_EQ(reads, name + "\n");  // no level files
    }
    // the second registration answers from the slot
    const int count = T->numModels;
    Fake_ClearReadLog();
    EXPECT_EQ(Register(name), h) << name;
    EXPECT_EQ(ModelReads(), "") << name;
    EXPECT_EQ(T->numModels, count);
  }

  // the loader itself takes the lowercase chunk name: the registry's exact test refused it
  model_t loose;
  memset(&loose, 0, sizeof(loose));
  std::string lower = WithMagic(psk, "actrhead");
  Output([&] { EXPECT_TRUE(S->loadPSK(&loose, lower.data(), (int)lower.size(), "models/f.psk")); });

  // a bone file keeps its bytes up to its end offset, not the whole file
  const model_t *h = P->byHandle(Register("models/h.mdx"));
  ASSERT_EQ(h->type, MOD_MDX);
  EXPECT_EQ(h->dataSize, (int)mdx.size());
  EXPECT_EQ(memcmp(h->mdx, mdx.data(), mdx.size()), 0);
}

TEST_F(ModelRegistry, RefusedBoneFilesAreNotLoadedAndNotReadAgain) {
  ASSERT_NO_FATAL_FAILURE(StartSkeletal());
  for (int d = (int)skelw::MdxDefect::Version1; d <= (int)skelw::MdxDefect::ShortHeader; d++) {
    const std::string name = "models/bones" + std::to_string(d) + ".mdx";
    Write(name, skelw::WriteMdx(skelw::CanonicalMdx(2), (skelw::MdxDefect)d));
    Fake_ClearReadLog();
    std::string out;
    EXPECT_EQ(Register(name, &out), 0) << d;
    EXPECT_NE(out.find("R_LoadMDX: "), std::string::npos) << d << ": " << out;
    const model_t *m = T->models[T->numModels - 1];
    EXPECT_STREQ(m->name, name.c_str());
    EXPECT_EQ(m->type, MOD_BAD) << d;
    EXPECT_FALSE(m->mdx) << d;
    EXPECT_EQ(m->dataSize, 0) << d;
    EXPECT_EQ(ModelReads(), name + "\n" + LevelReads(name)) << d;

    const int count = T->numModels;
    Fake_ClearReadLog();
    EXPECT_EQ(Register(name), 0) << d;
    EXPECT_STREQ(Fake_ReadLog(), "") << d;
    EXPECT_EQ(T->numModels, count) << d;
  }
}

// ---- queries on hand-built models

TEST_F(ModelRegistry, BoundsComeFromTheFirstMemberThatIsSet) {
  bspModel_t bsp;
  memset(&bsp, 0, sizeof(bsp));
  VectorSet(bsp.bounds[0], -1, -2, -3);
  VectorSet(bsp.bounds[1], 1, 2, 3);
  mdvModel_t *mesh = Mesh(2, {}, {}, {});
  VectorSet(mesh->frames[0].bounds[0], -4, -5, -6);
  VectorSet(mesh->frames[0].bounds[1], 4, 5, 6);
  VectorSet(mesh->frames[1].bounds[1], 40, 50, 60);
  md5Model_t md5;
  memset(&md5, 0, sizeof(md5));
  VectorSet(md5.bounds[0], -7, -8, -9);
  VectorSet(md5.bounds[1], 7, 8, 9);

  model_t *a = P->allocModel(), *b = P->allocModel(), *c = P->allocModel(), *d = P->allocModel();
  a->type = MOD_BSP;
  a->bsp = &bsp;
  a->mdv[0] = mesh;  // the brush bounds still win
  b->type = MOD_MESH;
  b->mdv[0] = mesh;
  b->md5 = &md5;
  c->type = MOD_MD5;
  c->md5 = &md5;
  d->type = MOD_MDM;
  const struct {
    brhandle_t h;
    float lo[3], hi[3];
  } cases[] = {{a->index, {-1, -2, -3}, {1, 2, 3}},
               {b->index, {-4, -5, -6}, {4, 5, 6}},
               {c->index, {-7, -8, -9}, {7, 8, 9}},
               {d->index, {0, 0, 0}, {0, 0, 0}},
               {-1, {0, 0, 0}, {0, 0, 0}}};
  for (const auto &k : cases) {
    vec3_t lo = {99, 99, 99}, hi = {99, 99, 99};
    P->bounds(k.h, lo, hi);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(lo[i], k.lo[i]) << k.h;
      EXPECT_EQ(hi[i], k.hi[i]) << k.h;
    }
  }
}

md5Bone_t Bone(const char *name) {
  md5Bone_t b;
  memset(&b, 0, sizeof(b));
  strcpy(b.name, name);
  return b;
}

TEST_F(ModelRegistry, BoneIndexesIgnoreLetterCaseAndBoneZeroIsNeverATag) {
  md5Bone_t bones[3] = {Bone("root"), Bone("Tag_Head"), Bone("tag_hand")};
  md5Model_t md5;
  memset(&md5, 0, sizeof(md5));
  md5.numBones = 3;
  md5.bones = bones;
  model_t *m = P->allocModel();
  m->type = MOD_MD5;
  m->md5 = &md5;
  model_t *none = P->allocModel();
  none->type = MOD_MD5;
  md5Model_t empty;
  memset(&empty, 0, sizeof(empty));
  model_t *noBones = P->allocModel();
  noBones->type = MOD_MD5;
  noBones->md5 = &empty;

  EXPECT_EQ(P->boneIndex(m->index, "ROOT"), 0);
  EXPECT_EQ(P->boneIndex(m->index, "tag_head"), 1);
  EXPECT_EQ(P->boneIndex(m->index, "tag_foot"), -1);
  EXPECT_EQ(P->boneIndex(none->index, "root"), -1);
  EXPECT_EQ(P->boneIndex(noBones->index, "root"), -1);

  refEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.hModel = m->index;
  ent.skeleton.numBones = 3;
  VectorSet(ent.skeleton.bones[1].origin, 1, 2, 3);
  // a quarter turn about z: old axes (0,1,0), (-1,0,0), (0,0,1)
  const float s = sqrtf(0.5f);
  ent.skeleton.bones[1].rotation[2] = s;
  ent.skeleton.bones[1].rotation[3] = s;
  orientation_t tag;
  memset(&tag, 0x7f, sizeof(tag));
  const orientation_t before = tag;
  EXPECT_EQ(P->lerpTag(&tag, &ent, "root", 0), -1);
  EXPECT_EQ(memcmp(&tag, &before, sizeof(tag)), 0);  // untouched
  EXPECT_EQ(P->lerpTag(&tag, &ent, "nothing", 0), -1);
  EXPECT_EQ(memcmp(&tag, &before, sizeof(tag)), 0);
  ASSERT_EQ(P->lerpTag(&tag, &ent, "TAG_HEAD", 0), 1);
  EXPECT_EQ(tag.origin[0], 1);
  EXPECT_EQ(tag.origin[2], 3);
  vec3_t old[3];
  QuatToAxis(ent.skeleton.bones[1].rotation, old);
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(tag.axis[0][k], old[2][k], 1e-6);
    EXPECT_NEAR(tag.axis[1][k], old[0][k], 1e-6);
    EXPECT_NEAR(tag.axis[2][k], old[1][k], 1e-6);
  }
  EXPECT_NEAR(tag.axis[1][1], 1, 1e-6);  // old axis 0 turned onto y
}

void ExpectIdentity(const orientation_t &tag, const char *what) {
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(tag.origin[i], 0) << what;
    for (int k = 0; k < 3; k++) EXPECT_EQ(tag.axis[i][k], i == k ? 1.0f : 0.0f) << what;
  }
}

TEST_F(ModelRegistry, MeshTagsBlendTwoFramesAndNormaliseTheAxes) {
  // frame 0 identity at (0,0,0); frame 1 a quarter turn about z at (10,20,30);
  // tag t adds t to each origin component
  mdvModel_t *mesh = Mesh(2, {"tag_a", "tag_weapon", "tag_a"}, {{0, 0, 0}, {10, 20, 30}},
                          {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 0, -1, 0, 0, 0, 0, 1}});
  model_t *m = P->allocModel();
  m->type = MOD_MESH;
  m->mdv[0] = mesh;
  refEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.hModel = m->index;
  ent.oldframe = 0;
  ent.frame = 1;
  ent.backlerp = 0.5f;
  orientation_t tag;
  ASSERT_EQ(P->lerpTag(&tag, &ent, "tag_weapon", 0), 1);
  EXPECT_FLOAT_EQ(tag.origin[0], 6);
  EXPECT_FLOAT_EQ(tag.origin[1], 11);
  EXPECT_FLOAT_EQ(tag.origin[2], 16);
  const float s = sqrtf(0.5f);
  EXPECT_NEAR(tag.axis[0][0], s, 1e-6);
  EXPECT_NEAR(tag.axis[0][1], s, 1e-6);
  EXPECT_NEAR(tag.axis[1][0], -s, 1e-6);
  EXPECT_NEAR(tag.axis[1][1], s, 1e-6);
  EXPECT_NEAR(tag.axis[2][2], 1, 1e-6);

  // the search starts at the index given; frames are clamped to the mesh
  EXPECT_EQ(P->lerpTag(&tag, &ent, "tag_a", 1), 2);
  ent.backlerp = 0;
  ent.frame = 7;
  ent.oldframe = -3;
  EXPECT_EQ(P->lerpTag(&tag, &ent, "tag_a", 0), 0);
  EXPECT_FLOAT_EQ(tag.origin[0], 10);
  EXPECT_NEAR(tag.axis[0][1], 1, 1e-6);

  // no such tag, a start before the first tag or past the last: identity, -1
  for (int start : {-1, -100, 3, 4}) {
    memset(&tag, 0x7f, sizeof(tag));
    EXPECT_EQ(P->lerpTag(&tag, &ent, "tag_a", start), -1) << start;
    ExpectIdentity(tag, "start");
  }
  memset(&tag, 0x7f, sizeof(tag));
  EXPECT_EQ(P->lerpTag(&tag, &ent, "tag_missing", 0), -1);
  ExpectIdentity(tag, "missing");
  // a long name is cut to the name size before the search
  EXPECT_EQ(P->lerpTag(&tag, &ent, ("tag_weapon" + std::string(100, 'x')).c_str(), 0), -1);

  // by frame numbers: (1 - frac) start + frac end, found in the end frame
  ASSERT_EQ(P->lerpTagFrames(&tag, m->index, 0, 1, 0.25f, "tag_weapon"), 1);
  EXPECT_FLOAT_EQ(tag.origin[0], 3.5f);
  EXPECT_FLOAT_EQ(tag.origin[1], 6);
  const float len = sqrtf(0.75f * 0.75f + 0.25f * 0.25f);
  EXPECT_NEAR(tag.axis[0][0], 0.75f / len, 1e-6);
  EXPECT_NEAR(tag.axis[0][1], 0.25f / len, 1e-6);
  memset(&tag, 0x7f, sizeof(tag));
  EXPECT_EQ(P->lerpTagFrames(&tag, m->index, 0, 1, 0.5f, "tag_missing"), -1);
  ExpectIdentity(tag, "frames missing");
  memset(&tag, 0x7f, sizeof(tag));
  EXPECT_EQ(P->lerpTagFrames(&tag, 0, 0, 1, 0.5f, "tag_a"), -1);  // the default model has no mesh
  ExpectIdentity(tag, "frames default");

  // a mesh without tags fails with identity axes; other types leave the tag alone
  model_t *bare = P->allocModel();
  bare->type = MOD_MESH;
  bare->mdv[0] = Mesh(1, {}, {}, {});
  ent.hModel = bare->index;
  memset(&tag, 0x7f, sizeof(tag));
  EXPECT_EQ(P->lerpTag(&tag, &ent, "tag_a", 0), -1);
  ExpectIdentity(tag, "no tags");
  model_t *bsp = P->allocModel();
  bsp->type = MOD_BSP;
  ent.hModel = bsp->index;
  memset(&tag, 0x7f, sizeof(tag));
  const orientation_t before = tag;
  EXPECT_EQ(P->lerpTag(&tag, &ent, "tag_a", 0), -1);
  EXPECT_EQ(memcmp(&tag, &before, sizeof(tag)), 0);
}

TEST_F(ModelRegistry, SkeletalMeshTagsComeFromTheBonesOfTheEntitysBoneFiles) {
  ASSERT_NO_FATAL_FAILURE(StartSkeletal());
  // the canonical tag on the torso bone, and a second of the same name on the half-torso bone
  skelw::Mdm mesh = skelw::CanonicalMdm();
  skelw::MdmTag second = mesh.tags[0];
  second.bone = 2;
  second.offset[0] = 0;
  second.offset[2] = 2;
  second.boneRefs = {0, 1, 2};
  mesh.tags.push_back(second);
  Write("models/body.mdm", skelw::WriteMdm(mesh));
  Write("models/body.mdx", skelw::WriteMdx(skelw::CanonicalMdx(2)));
  const brhandle_t body = Register("models/body.mdm");
  const brhandle_t bones = Register("models/body.mdx");
  ASSERT_EQ(P->byHandle(body)->type, MOD_MDM);
  ASSERT_EQ(P->byHandle(bones)->type, MOD_MDX);

  refEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  AxisClear(ent.axis);
  AxisClear(ent.torsoAxis);
  ent.hModel = body;
  ent.frameModel = ent.oldframeModel = ent.torsoFrameModel = ent.oldTorsoFrameModel = bones;
  orientation_t tag;
  memset(&tag, 0x7f, sizeof(tag));
  ASSERT_EQ(P->lerpTag(&tag, &ent, "tag_weapon", 0), 0);
  const float torso[3] = {11, 0, 0};  // the torso bone 10 along x, plus the tag's offset
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(tag.origin[i], torso[i], 1e-3) << i;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(tag.axis[i][k], i == k ? 1.0f : 0.0f, 1e-5) << i << k;
  }
  // the search starts at the index given
  ASSERT_EQ(P->lerpTag(&tag, &ent, "tag_weapon", 1), 1);
  const float half[3] = {15, 0, 2};
  for (int i = 0; i < 3; i++) EXPECT_NEAR(tag.origin[i], half[i], 0.02) << i;  // the sine table is coarse

  // unknown names, starts before the first tag or past the last, and an
  // entity whose bone file is not one: -1 and an all-zero orientation
  refEntity_t noBones = ent;
  noBones.torsoFrameModel = body;
  const struct {
    const char *name;
    int start;
    const refEntity_t *ent;
  } misses[] = {{"tag_none", 0, &ent},    {"TAG_WEAPON", 0, &ent}, {"tag_weapon", -1, &ent},
                {"tag_weapon", -100, &ent}, {"tag_weapon", 2, &ent}, {nullptr, 0, &ent},
                {"tag_weapon", 0, &noBones}};
  const orientation_t zero = {};
  for (const auto &c : misses) {
    memset(&tag, 0x7f, sizeof(tag));
    EXPECT_EQ(P->lerpTag(&tag, c.ent, c.name, c.start), -1) << (c.name ? c.name : "null") << " " << c.start;
    EXPECT_EQ(memcmp(&tag, &zero, sizeof(tag)), 0) << (c.name ? c.name : "null") << " " << c.start;
  }
}

// ---- "modellist"

std::string Size(int bytes) {
  char s[32];
  snprintf(s, sizeof(s), "%d.%02d MB", bytes / 1048576, (int)((int64_t)(bytes % 1048576) * 100 / 1048576));
  return s;
}

TEST_F(ModelRegistry, ModellistShowsEachDistinctLevelOfAMeshAndTheTotals) {
  for (int lod = 0; lod < 4; lod++) WriteMd3(LevelFile(lod, "md3"), 2);
  const brhandle_t h = Register("models/box.md3");
  ASSERT_GT(h, 0);
  model_t *box = P->byHandle(h);
  ASSERT_EQ(box->numLods, 4);
  model_t *mdx = P->allocModel();
  Br_strncpyz(mdx->name, "models/anim.mdx", sizeof(mdx->name));
  mdx->type = MOD_MDX;
  mdx->dataSize = 1572864 + 10485;  // 1.50 MB (the fraction truncated)

  auto tagLines = [](const mdvModel_t *mdv) {
    std::string s = "\t\tnumTags = " + std::to_string(mdv->numTags) + "\n";
    for (int t = 0; t < mdv->numTags; t++) s += std::string("\t\t\ttagName = '") + mdv->tagNames[t].name + "'\n";
    return s;
  };
  std::string expected;
  for (int lod = 0; lod < 4; lod++)
    expected += Size(box->dataSize) + " 'models/box.md3' LOD = " + std::to_string(lod) + "\n" + tagLines(box->mdv[lod]);
  expected += "1.50 MB 'models/anim.mdx'\n";
  expected += " " + Size(box->dataSize + mdx->dataSize) + " total model memory\n 5 total models\n\n";
  EXPECT_EQ(Output([] { ASSERT_TRUE(Fake_ExecuteCommand("modellist")); }), expected);

  // "frames" adds the surfaces of levels with more than one frame
  std::string framed;
  for (int lod = 0; lod < 4; lod++) {
    const mdvModel_t *mdv = box->mdv[lod];
    framed += Size(box->dataSize) + " 'models/box.md3' LOD = " + std::to_string(lod) + "\n";
    framed += "\tnumSurfaces = " + std::to_string(mdv->numSurfaces) + "\n\tnumFrames = 2\n";
    for (int s = 0; s < mdv->numSurfaces; s++)
      framed += std::string("\t\tmesh = '") + mdv->surfaces[s].name + "'\n\t\t\tnumVertexes = " +
                std::to_string(mdv->surfaces[s].numVerts) + "\n\t\t\tnumTriangles = " +
                std::to_string(mdv->surfaces[s].numTriangles) + "\n";
    framed += tagLines(mdv);
  }
  const std::string text = Output([] { ASSERT_TRUE(Fake_ExecuteCommand("modellist frames")); });
  EXPECT_EQ(text.substr(0, framed.size()), framed);

  // a level that repeats the one before it is listed once
  box->mdv[2] = box->mdv[1];
  const std::string again = Output([] { ASSERT_TRUE(Fake_ExecuteCommand("modellist")); });
  EXPECT_EQ(again.find("LOD = 2"), std::string::npos) << again;
  EXPECT_NE(again.find(" 4 total models\n\n"), std::string::npos) << again;
}

}  // namespace
