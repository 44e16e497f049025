// Skeletal models in a view: the choice between GPU parts and surfaces,
// materials from custom skins, personal models, and light interactions.
#include "skel_bench.h"

#include "../../../tools/md5writer.h"
#include "../../../tools/pskwriter.h"
#include "probe_views.h"

namespace {

class SkeletalView : public SkelBench {
 protected:
  const refViewProbe_t *V = nullptr;
  trRefEntity_t ent;

  void SetUp() override {
    SkelBench::SetUp();
    if (HasFatalFailure()) return;
    R_ProbeViews_t fn = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
    ASSERT_TRUE(fn);
    V = fn();
    V->init();
    V->beginScene();
    Fake_CvarUserSet("r_nocull", "1");
    memset(&ent, 0, sizeof(ent));
    AxisClear(ent.e.axis);
  }

  model_t *LoadedMd5() {
    model_t *mod = NewModel();
    EXPECT_EQ(Load([&](char *d, int n) { return S->loadMD5(mod, d, n, "models/a.md5mesh"); },
                   skelw::WriteMd5Mesh(skelw::CanonicalMd5())),
              1);
    return mod;
  }
  model_t *LoadedPsk() {
    model_t *mod = NewModel();
    EXPECT_EQ(Load([&](char *d, int n) { return S->loadPSK(mod, d, n, "models/a.psk"); },
                   skelw::WritePsk(skelw::CanonicalPsk())),
              1);
    return mod;
  }

  // Adds the entity of model mod; the draw surfaces it made.
  int Add(model_t *mod, std::string *out = nullptr) {
    V->beginScene();
    S->tr->currentModel = mod;
    const std::string text = Output([&] { S->addMD5Surfaces(&ent); });
    if (out) *out = text;
    return S->tr->refdef.numDrawSurfs;
  }
};

TEST_F(SkeletalView, PartsOrSurfaces) {
  model_t *md5 = LoadedMd5();
  model_t *psk = LoadedPsk();
  const int clipped = S->tr->pc.c_box_cull_md5_clip;
  ASSERT_EQ(Add(md5), 1);
  EXPECT_EQ(*S->tr->refdef.drawSurfs[0].surface, SF_VBO_MD5MESH);
  EXPECT_EQ(Add(psk), 2);
  EXPECT_EQ(S->tr->pc.c_box_cull_md5_clip, clipped + 2);

  Fake_CvarUserSet("r_vboModels", "0");
  ASSERT_EQ(Add(md5), 1);
  EXPECT_EQ(*S->tr->refdef.drawSurfs[0].surface, SF_MD5);
  EXPECT_EQ(Add(psk), 0);  // a PSK model has no CPU surfaces

  // an absolute skeleton without GPU skinning falls back too
  Fake_CvarUserSet("r_vboModels", "1");
  S->glConfig2->vboVertexSkinningAvailable = brfalse;
  ent.e.skeleton.type = SK_ABSOLUTE;
  ASSERT_EQ(Add(md5), 1);
  EXPECT_EQ(*S->tr->refdef.drawSurfs[0].surface, SF_MD5);
  ent.e.skeleton.type = SK_RELATIVE;  // the skeleton's bounds are the entity's
  VectorSet(ent.e.skeleton.bounds[0], -100, -100, -100);
  VectorSet(ent.e.skeleton.bounds[1], 100, 100, 100);
  ASSERT_EQ(Add(md5), 1);
  EXPECT_EQ(*S->tr->refdef.drawSurfs[0].surface, SF_VBO_MD5MESH);
  EXPECT_FLOAT_EQ(ent.localBounds[1][0], 100.0f);

  // a personal model outside portal views adds nothing
  ent.e.renderfx = RF_THIRD_PERSON;
  EXPECT_EQ(Add(md5), 0);
  EXPECT_EQ(ent.cull, CULL_CLIP);
}

TEST_F(SkeletalView, CustomSkinEntries) {
  Write("models/a.skin", "first,skin/mat\n");
  const brhandle_t skin = M->registerSkin("models/a.skin");
  ASSERT_GT(skin, 0);
  model_t *psk = LoadedPsk();
  ent.e.customSkin = skin;
  std::string out;
  ASSERT_EQ(Add(psk, &out), 2);
  // part 0 takes entry 0; part 1 has no entry: the default material and a warning
  const shader_t *mat = M->findByName("skin/mat");
  ASSERT_TRUE(mat);
  EXPECT_EQ(S->tr->refdef.drawSurfs[0].shaderNum, (uint32_t)mat->sortedIndex);
  EXPECT_EQ(S->tr->refdef.drawSurfs[1].shaderNum, (uint32_t)S->tr->defaultShader->sortedIndex);
  EXPECT_NE(out.find("WARNING: no shader for surface 1 in skin models/a.skin\n"), std::string::npos) << out;
  ent.e.customShader = M->registerShader("skin/mat");
  ASSERT_EQ(Add(psk, &out), 2);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(SkeletalView, LightInteractions) {
  model_t *md5 = LoadedMd5();
  ASSERT_EQ(Add(md5), 1);
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  VectorSet(light.worldBounds[0], -1000, -1000, -1000);
  VectorSet(light.worldBounds[1], 1000, 1000, 1000);
  Fake_CvarUserSet("r_noLightFrustums", "1");
  const int before = S->tr->pc.c_dlightSurfaces;
  Output([&] { S->addMD5Interactions(&ent, &light); });
  EXPECT_EQ(S->tr->pc.c_dlightSurfaces, before + 1);
  // boxes apart: culled, counted by the model's surfaces
  VectorSet(light.worldBounds[0], 5000, 5000, 5000);
  VectorSet(light.worldBounds[1], 6000, 6000, 6000);
  const int culled = S->tr->pc.c_dlightSurfacesCulled;
  Output([&] { S->addMD5Interactions(&ent, &light); });
  EXPECT_EQ(S->tr->pc.c_dlightSurfacesCulled, culled + 1);
  EXPECT_EQ(S->tr->pc.c_dlightSurfaces, before + 1);
}

}  // namespace
