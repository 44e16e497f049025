// MDM meshes with their MDX bones: the loader's checks and detail levels,
// the bone evaluation with its cache and torso blend, tags, the CPU drawer,
// and entities whose MDX files cannot serve them.
#include "skel_bench.h"
#include "probe_buffers.h"

#include "../../../tools/mdmwriter.h"
#include "probe_batch.h"
#include "probe_views.h"

namespace {

// What the batch held when it was drawn (the drawer's batches are emptied
// once drawn).
struct DrawnBatch {
  int calls;
  brboolean skinning;
  matrix_t bone0;
};
DrawnBatch drawn;
const shaderCommands_t *drawnTess;
void RecordDrawnBatch(void) {
  drawn.calls++;
  drawn.skinning = drawnTess->vboVertexSkinning;
  memcpy(drawn.bone0, drawnTess->boneMatrices[0], sizeof(drawn.bone0));
}

using skelw::MdmDefect;

class Mdm : public SkelBench {
 protected:
  int LoadMdm(model_t *mod, const std::string &bytes, std::string *out = nullptr) {
    return Load([&](char *d, int n) { return S->loadMDM(mod, d, n, "models/a.mdm"); }, bytes, out);
  }
  // An MDX file registered at handle h.
  void Mdx(brhandle_t h, const skelw::Mdx &m) {
    model_t *mod = NewModel(("models/" + std::to_string(h) + ".mdx").c_str());
    ASSERT_EQ(Load([&](char *d, int n) { return S->loadMDX(mod, d, n, mod->name); }, skelw::WriteMdx(m)), 1);
    S->setModel(h, mod);
  }
  // A surface of n vertexes in a fan around vertex 0, every vertex on the
  // root, vertex v collapsing into v - 1.
  static skelw::Mdm Fan(int n, int minLod) {
    skelw::Mdm m;
    skelw::MdmSurface s;
    s.minLod = minLod;
    for (int i = 0; i < n; i++) {
      skelw::MdmVertex v;
      v.st[0] = (float)(i % 7);
      v.st[1] = (float)(i % 5);
      v.weights.push_back({0, 1.0f, {(float)i, (float)(i * i % 13), 0}});
      s.verts.push_back(v);
      s.collapse.push_back(i ? i - 1 : 0);
    }
    for (int i = 1; i + 1 < n; i++) s.tris.insert(s.tris.end(), {0, i, i + 1});
    s.boneRefs = {0};
    m.surfaces.push_back(s);
    return m;
  }
  refEntity_t Entity() {
    refEntity_t e;
    memset(&e, 0, sizeof(e));
    AxisClear(e.axis);
    AxisClear(e.torsoAxis);
    e.frameModel = e.oldframeModel = e.torsoFrameModel = e.oldTorsoFrameModel = 1;
    return e;
  }
};

TEST_F(Mdm, CanonicalMeshLoads) {
  model_t *mod = NewModel();
  std::string out;
  ASSERT_EQ(LoadMdm(mod, skelw::WriteMdm(skelw::CanonicalMdm()), &out), 1) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(mod->type, MOD_MDM);
  EXPECT_EQ(mod->dataSize, (int)sizeof(mdmModel_t));
  const mdmModel_t *mdm = mod->mdm;
  ASSERT_EQ(mdm->numTags, 1);
  EXPECT_STREQ(mdm->tags[0].name, "tag_weapon");
  EXPECT_EQ(mdm->tags[0].boneIndex, 1);
  EXPECT_EQ(mdm->tags[0].numBoneReferences, 2);
  EXPECT_EQ(mdm->maxBoneUsed, 2);
  ASSERT_EQ(mdm->numSurfaces, 1);
  const mdmSurfaceIntern_t *s = &mdm->surfaces[0];
  EXPECT_EQ(s->surfaceType, SF_MDM);
  EXPECT_STREQ(s->name, "body");
  EXPECT_EQ(s->numVerts, 4);
  EXPECT_FLOAT_EQ(s->verts[3].position[1], 10.0f);  // 0.5 + 0.5 of the same offset
  EXPECT_FLOAT_EQ(mdm->bounds[1][0], 10.0f);
  EXPECT_NEAR(s->verts[0].tangent[0], 1.0f, 1e-5);   // s grows along x
  EXPECT_NEAR(s->verts[0].binormal[1], 1.0f, 1e-5);  // t along y
  ASSERT_EQ(mdm->numVBOSurfaces, 1);
  const srfVBOMDMMesh_t *part = mdm->vboSurfaces[0];
  EXPECT_EQ(part->surfaceType, SF_VBO_MDMMESH);
  EXPECT_STREQ(part->vbo->name, "staticMDMMesh_VBO 1");
  EXPECT_EQ(part->vbo->vertexesSize, 112u * 4);
  EXPECT_EQ(part->vbo->ofsLightCoords, 0u);
  EXPECT_EQ(part->vbo->ofsLightDirections, 0u);
  EXPECT_EQ(part->vbo->ofsBoneIndexes, 80u * 4);
  EXPECT_EQ(part->vbo->ofsBoneWeights, 96u * 4);
  EXPECT_EQ(part->numBoneRemap, 3);
  for (int k = 0; k < MDM_MAX_LODS; k++) ASSERT_TRUE(part->ibo[k]) << k;
  EXPECT_STREQ(part->ibo[0]->name, "staticMDMMesh_IBO_LOD_1.000000 2");
  EXPECT_STREQ(part->ibo[1]->name, "staticMDMMesh_IBO_LOD_0.750000 1");  // 3 kept: vertex 3 folds into 2
  EXPECT_EQ(part->ibo[3]->indexesNum, 0u);
}

TEST_F(Mdm, DetailLevelsFromTheCollapseMap) {
  model_t *mod = NewModel();
  std::string out;
  ASSERT_EQ(LoadMdm(mod, skelw::WriteMdm(Fan(1000, 400)), &out), 1) << out;
  const srfVBOMDMMesh_t *part = mod->mdm->vboSurfaces[0];
  EXPECT_EQ(std::string(part->ibo[1]->name), "staticMDMMesh_IBO_LOD_0.750000 748");
  EXPECT_EQ(std::string(part->ibo[2]->name), "staticMDMMesh_IBO_LOD_0.500000 498");
  EXPECT_EQ(std::string(part->ibo[3]->name), "staticMDMMesh_IBO_LOD_0.400000 398");
  const uint32_t *idx = (const uint32_t *)Probe_IBOBytes(gl, part->ibo[3]);
  ASSERT_TRUE(idx);
  for (uint32_t i = 0; i < part->ibo[3]->indexesNum; i++) EXPECT_LT(idx[i], 400u);

  // above the old fixed tables: an 8000-vertex surface still gets its levels
  model_t *big = NewModel();
  ASSERT_EQ(LoadMdm(big, skelw::WriteMdm(Fan(8000, 0)), &out), 1) << out;
  EXPECT_EQ(std::string(big->mdm->vboSurfaces[0]->ibo[3]->name), "staticMDMMesh_IBO_LOD_0.350000 2798");

  // a collapse entry not below its vertex: level 0 only, with a warning
  model_t *bad = NewModel();
  ASSERT_EQ(LoadMdm(bad, skelw::WriteMdm(skelw::CanonicalMdm(), MdmDefect::CollapseNotBelow), &out), 1);
  EXPECT_NE(out.find("collapse map entry not below its vertex"), std::string::npos) << out;
  EXPECT_TRUE(bad->mdm->vboSurfaces[0]->ibo[0]);
  EXPECT_FALSE(bad->mdm->vboSurfaces[0]->ibo[1]);

  // a part limit that splits the surface: each part level 0 only
  S->glConfig2->maxVertexSkinningBones = 3;
  skelw::Mdm two = Fan(6, 0);
  skelw::MdmSurface &s2 = two.surfaces[0];
  s2.tris = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 6; i++) s2.verts[i].weights[0].bone = i < 3 ? i % 2 : 2 + i % 2;  // bones 0, 1 | 2, 3
  model_t *split = NewModel();
  ASSERT_EQ(LoadMdm(split, skelw::WriteMdm(two), &out), 1);
  ASSERT_GE(split->mdm->numVBOSurfaces, 2);
  EXPECT_NE(out.find("Can't calculate LOD IBOs\n"), std::string::npos) << out;
  for (int p = 0; p < split->mdm->numVBOSurfaces; p++) EXPECT_FALSE(split->mdm->vboSurfaces[p]->ibo[1]);
}

TEST_F(Mdm, RefusedFiles) {
  struct Case {
    MdmDefect defect;
    int result;
    const char *message;
  } cases[] = {
      {MdmDefect::Version2, 0, "R_LoadMDM: models/a.mdm has wrong version (2 should be 3)\n"},
      {MdmDefect::Bone128, 0, "bone outside 0 .. 127"},
      {MdmDefect::TagBone128, 0, "bone outside 0 .. 127"},
      {MdmDefect::SurfacePastEnd, 0, "surface past its end"},
      {MdmDefect::VertsPastEnd, 0, "vertexes past its end"},
      {MdmDefect::NoVertsFarAway, 0, "vertexes past its end"},
      {MdmDefect::TagRefsPastEnd, 0, "tag bone references past its end"},
      {MdmDefect::NegativeVerts, 0, "negative vertex count"},
      {MdmDefect::NegativeWeights, 0, "negative weight count"},
      {MdmDefect::TriIndexOut, 0, "triangle index out of range"},
      {MdmDefect::SurfaceEndSmall, 0, "shorter than its head"},
      {MdmDefect::Verts10001, -1, "DROP: R_LoadMDM: models/a.mdm has more than 10000 verts on a surface (10001)"},
      {MdmDefect::Tris20001, -1, "DROP: R_LoadMDM: models/a.mdm has more than 20000 triangles on a surface (20001)"},
  };
  for (const Case &c : cases) {
    model_t *mod = NewModel();
    std::string out;
    EXPECT_EQ(LoadMdm(mod, skelw::WriteMdm(skelw::CanonicalMdm(), c.defect), &out), c.result) << (int)c.defect;
    EXPECT_NE(out.find(c.message), std::string::npos) << (int)c.defect << ": " << out;
    if (c.result == 0) EXPECT_FALSE(mod->mdm) << (int)c.defect;
  }
  const std::string full = skelw::WriteMdm(skelw::CanonicalMdm());
  for (size_t len = 0; len < full.size(); len += 3) EXPECT_EQ(LoadMdm(NewModel(), full.substr(0, len)), 0) << len;
  // five weights: a warning, all kept
  model_t *five = NewModel();
  std::string out;
  ASSERT_EQ(LoadMdm(five, skelw::WriteMdm(skelw::CanonicalMdm(), MdmDefect::FiveWeights), &out), 1);
  EXPECT_NE(out.find("WARNING: R_LoadMDM: vertex 0 requires 5 instead of maximum 4 weights on surface (0) in model "
                     "'models/a.mdm'\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(five->mdm->surfaces[0].verts[0].numWeights, 5u);
}

TEST_F(Mdm, TorsoBlendAndTheBoneCache) {
  skelw::Mdx legs = skelw::CanonicalMdx(2), torso = skelw::CanonicalMdx(2);
  for (auto &f : torso.frames)
    for (auto &b : f.bones) b.angles[1] = 16384;  // yaw 90 degrees
  torso.frames[1].bones[1].angles[1] = 8192;
  Mdx(1, legs);
  Mdx(2, torso);
  refEntity_t e = Entity();
  e.torsoFrameModel = e.oldTorsoFrameModel = 2;
  const int all[3] = {0, 1, 2};
  S->clearBonesEvaluated();
  S->calcBones(&e, all, 3);
  EXPECT_EQ(*S->bonesEvaluated, 3);
  EXPECT_NEAR(S->bones[1].matrix[0][1], 1.0f, 1e-4);        // wholly torso: yaw 90
  EXPECT_NEAR(S->bones[2].matrix[0][0], 0.70710678f, 1e-4);  // half torso after it: yaw 45, blended
  EXPECT_NEAR(S->bones[2].matrix[0][1], 0.70710678f, 1e-4);
  EXPECT_NEAR(S->bones[1].translation[0], 10.0f, 1e-3);  // parentDist 10 along the root's direction

  // the same state: every bone reused
  S->clearBonesEvaluated();
  S->calcBones(&e, all, 3);
  EXPECT_EQ(*S->bonesEvaluated, 0);
  EXPECT_NEAR(S->bones[2].matrix[0][1], 0.70710678f, 1e-4);
  // torso frames that differ: interpolated with torsoBacklerp, and a new value recomputes all
  e.oldTorsoFrame = 1;
  e.torsoBacklerp = 0.5f;
  S->clearBonesEvaluated();
  S->calcBones(&e, all, 3);
  EXPECT_EQ(*S->bonesEvaluated, 3);
  const float yaw1 = atan2f(S->bones[1].matrix[0][1], S->bones[1].matrix[0][0]) * 180 / (float)M_PI;
  EXPECT_NEAR(yaw1, 67.5f, 0.5f);
  e.torsoBacklerp = 0.25f;
  S->clearBonesEvaluated();
  S->calcBones(&e, all, 3);
  EXPECT_EQ(*S->bonesEvaluated, 3);
  // the same frame number in another torso file still interpolates
  Mdx(3, torso);
  e.oldTorsoFrame = e.torsoFrame;
  e.oldTorsoFrameModel = 3;
  e.torsoBacklerp = 0.5f;
  S->calcBones(&e, all, 3);
  EXPECT_NEAR(atan2f(S->bones[1].matrix[0][1], S->bones[1].matrix[0][0]) * 180 / (float)M_PI, 90.0f, 0.5f);

  // frames the files do not have are frame 0
  refEntity_t far = Entity();
  far.frame = far.oldframe = 1000;
  legs.frames[0].parentOffset[2] = 7;
  Mdx(4, legs);
  far.frameModel = far.oldframeModel = far.torsoFrameModel = far.oldTorsoFrameModel = 4;
  S->calcBones(&far, all, 3);
  EXPECT_FLOAT_EQ(S->bones[0].translation[2], 7.0f);
}

TEST_F(Mdm, TagsAndUnusableEntities) {
  Mdx(1, skelw::CanonicalMdx(2));
  model_t *mod = NewModel();
  ASSERT_EQ(LoadMdm(mod, skelw::WriteMdm(skelw::CanonicalMdm())), 1);
  refEntity_t e = Entity();
  orientation_t tag;
  EXPECT_EQ(S->getBoneTag(&tag, mod->mdm, 0, &e, "tag_weapon"), 0);
  EXPECT_NEAR(tag.origin[0], 11.0f, 1e-3);  // the torso bone at 10 plus the offset 1
  EXPECT_FLOAT_EQ(tag.axis[0][0], 1.0f);
  for (int start : {-1, 1, 1000}) {
    memset(&tag, 0x7f, sizeof(tag));
    EXPECT_EQ(S->getBoneTag(&tag, mod->mdm, start, &e, "tag_weapon"), -1) << start;
    const orientation_t zero = {};
    EXPECT_EQ(memcmp(&tag, &zero, sizeof(tag)), 0) << start;
  }
  EXPECT_EQ(S->getBoneTag(&tag, mod->mdm, 0, &e, "tag_none"), -1);

  // MDX files of different bone counts, a missing one, or fewer bones than
  // the mesh uses: nothing is evaluated
  skelw::Mdx two = skelw::CanonicalMdx(2);
  two.bones.pop_back();
  Mdx(2, two);
  const int all[3] = {0, 1, 2};
  for (int variant = 0; variant < 3; variant++) {
    refEntity_t bad = Entity();
    if (variant == 0) bad.torsoFrameModel = 2;
    if (variant == 1) bad.oldframeModel = 9;
    if (variant == 2) bad.frameModel = bad.oldframeModel = bad.torsoFrameModel = bad.oldTorsoFrameModel = 2;
    S->clearBonesEvaluated();
    if (variant < 2) S->calcBones(&bad, all, 3);
    EXPECT_EQ(*S->bonesEvaluated, 0) << variant;
    EXPECT_EQ(S->getBoneTag(&tag, mod->mdm, 0, &bad, "tag_weapon"), -1) << variant;
  }
}

TEST_F(Mdm, ViewsAndTheCpuDrawer) {
  R_ProbeViews_t fn = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
  ASSERT_TRUE(fn);
  const refViewProbe_t *V = fn();
  V->init();
  V->beginScene();
  Fake_CvarUserSet("r_nocull", "1");
  Mdx(1, skelw::CanonicalMdx(2));
  skelw::Mdx two = skelw::CanonicalMdx(2);
  two.bones.pop_back();
  Mdx(2, two);
  model_t *mod = NewModel();
  skelw::Mdm fan = Fan(1000, 400);
  fan.lodBias = 0.7f;  // s = 1 (not in front of the view) x 0.8 - 0.7 = 0.1
  ASSERT_EQ(LoadMdm(mod, skelw::WriteMdm(fan)), 1);
  trRefEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.e = Entity();
  S->tr->currentModel = mod;
  Output([&] { S->mdmAddSurfaces(&ent); });
  ASSERT_EQ(S->tr->refdef.numDrawSurfs, 1);
  EXPECT_EQ(*S->tr->refdef.drawSurfs[0].surface, SF_VBO_MDMMESH);
  Fake_CvarUserSet("r_vboModels", "0");
  V->beginScene();
  Output([&] { S->mdmAddSurfaces(&ent); });
  ASSERT_EQ(S->tr->refdef.numDrawSurfs, 1);
  EXPECT_EQ(*S->tr->refdef.drawSurfs[0].surface, SF_MDM);
  // a custom skin names the surface's material; without an entry, the default and a warning
  Write("models/m.skin", "body,skin/mat\n");
  Write("models/other.skin", "legs,skin/mat\n");
  const brhandle_t skinBody = M->registerSkin("models/m.skin"), skinOther = M->registerSkin("models/other.skin");
  ASSERT_GT(skinBody, 0);
  ent.e.customSkin = skinBody;
  V->beginScene();
  std::string out = Output([&] { S->mdmAddSurfaces(&ent); });
  ASSERT_EQ(S->tr->refdef.numDrawSurfs, 1);
  EXPECT_EQ(S->tr->refdef.drawSurfs[0].shaderNum, (uint32_t)M->findByName("skin/mat")->sortedIndex);
  ent.e.customSkin = skinOther;
  V->beginScene();
  out = Output([&] { S->mdmAddSurfaces(&ent); });
  EXPECT_EQ(S->tr->refdef.drawSurfs[0].shaderNum, (uint32_t)S->tr->defaultShader->sortedIndex);
  EXPECT_NE(out.find("WARNING: no shader for surface body in skin models/other.skin\n"), std::string::npos) << out;
  ent.e.customSkin = 0;

  ent.e.torsoFrameModel = 2;  // bone counts differ: culled, nothing added
  V->beginScene();
  Output([&] { S->mdmAddSurfaces(&ent); });
  EXPECT_EQ(S->tr->refdef.numDrawSurfs, 0);
  EXPECT_EQ(ent.cull, CULL_OUT);
  ent.e.torsoFrameModel = 1;

  // CPU skinning: flag 0x20 with s = 0.1 keeps 35 %, below minLod
  R_ProbeBatch_t batchFn = (R_ProbeBatch_t)dlsym(lib, "R_ProbeBatch");
  ASSERT_TRUE(batchFn);
  drawnTess = S->tess;
  memset(&drawn, 0, sizeof(drawn));
  batchFn()->begin(RecordDrawnBatch, nullptr, nullptr, nullptr, brfalse, brfalse, -1, 0);
  trRefEntity_t *saved = S->backEnd->currentEntity;
  S->backEnd->currentEntity = &ent;
  ent.e.reFlags = 0x20;
  S->tess->numVertexes = S->tess->numIndexes = 0;
  Output([&] { S->tessMDM(&mod->mdm->surfaces[0]); });
  EXPECT_EQ(S->tess->numVertexes, 350u);
  for (uint32_t i = 0; i < S->tess->numIndexes; i++) EXPECT_LT(S->tess->indexes[i], 350u);
  EXPECT_FLOAT_EQ(S->tess->xyz[5][0], 5.0f);  // the root is at the origin with no turn
  // without the flag, minLod holds
  ent.e.reFlags = 0;
  S->tess->numVertexes = S->tess->numIndexes = 0;
  Output([&] { S->tessMDM(&mod->mdm->surfaces[0]); });
  EXPECT_EQ(S->tess->numVertexes, 400);

  // GPU skinning: the part's bone matrices from the evaluated bones
  const srfVBOMDMMesh_t *part = mod->mdm->vboSurfaces[0];
  S->tess->vboVertexSkinning = brfalse;
  Output([&] { S->tessVBOMDM(mod->mdm->vboSurfaces[0]); });
  // the CPU batch pending before it, then the part as a batch of its own
  ASSERT_EQ(drawn.calls, 2);
  EXPECT_TRUE(drawn.skinning);
  EXPECT_FALSE(S->tess->vboVertexSkinning);
  ASSERT_EQ(part->numBoneRemap, 1);
  EXPECT_FLOAT_EQ(drawn.bone0[0], 1.0f);  // the root: no turn, at the origin
  EXPECT_FLOAT_EQ(drawn.bone0[12], 0.0f);
  EXPECT_FLOAT_EQ(drawn.bone0[15], 1.0f);
  S->backEnd->currentEntity = saved;
}

}  // namespace
