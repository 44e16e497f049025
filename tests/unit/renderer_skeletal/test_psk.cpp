// PSK meshes: chunk order and sizes, index checks, the skeleton's
// conversion, parts in material order, and files cut anywhere refused
// with a warning instead of ending the program.
#include "skel_bench.h"
#include "probe_buffers.h"

#include "../../../tools/pskwriter.h"

namespace {

using skelw::PskDefect;

// Drives the PSK loader through the bench: one sound mesh checked in detail, then single defects,
// then every possible cut of the same file.
class PskLoad : public SkelBench {
 protected:
  // The messages in the tests quote models/a.psk, so a change of this name must be made there too.
  // The result is 1 for loaded, 0 for refused with a warning, and -1 where the text starts with
  // DROP.
  int LoadPsk(model_t *mod, const std::string &bytes, std::string *out = nullptr) {
    return Load([&](char *d, int n) { return S->loadPSK(mod, d, n, "models/a.psk"); }, bytes, out);
  }
};

TEST_F(PskLoad, CanonicalMeshGivesPartsInMaterialOrder) {
  model_t *mod = NewModel();
  std::string out;
  ASSERT_EQ(LoadPsk(mod, skelw::WritePsk(skelw::CanonicalPsk()), &out), 1) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_NE(out.find("R_LoadPSK: material name: 'models/psk/first'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("AddSurfaceToVBOSurfacesList2: loading shader 'models/psk/first'"), std::string::npos) << out;
  EXPECT_NE(out.find("created VBO surface 2 with 8 vertices and 2 triangles\n"), std::string::npos) << out;
  EXPECT_NE(out.find("R_LoadPSK: referenced bone: 'head'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 VBO surfaces created for PSK model 'models/a.psk'\n"), std::string::npos) << out;
  // A PSK is kept as an MD5 model, but with VBO parts only: numSurfaces stays 0 while
  // numVBOSurfaces is 2.
  EXPECT_EQ(mod->type, MOD_MD5);
  const md5Model_t *md5 = mod->md5;
  ASSERT_TRUE(md5);
  EXPECT_EQ(md5->numSurfaces, 0);
  ASSERT_EQ(md5->numBones, 3);
  EXPECT_EQ(md5->bones[0].parentIndex, -1);
  EXPECT_EQ(md5->bones[2].parentIndex, 1);
  EXPECT_FLOAT_EQ(md5->bones[2].origin[2], 12.0f);  // positions are relative to the parent
  ASSERT_EQ(md5->numVBOSurfaces, 2);
  // the first part is the lower material's: its quad hangs on the root only
  const srfVBOMD5Mesh_t *first = md5->vboSurfaces[0], *second = md5->vboSurfaces[1];
  EXPECT_EQ(first->skinIndex, 0);
  EXPECT_EQ(second->skinIndex, 1);
  EXPECT_EQ(first->numBoneRemap, 1);
  EXPECT_EQ(first->boneRemapInverse[0], 0);
  // boneRemapInverse leads from a part's own bone slot back to the model's bone. The second part
  // uses bones 1 and 2 but not the root, so its slots 0 and 1 give 1 and 2.
  EXPECT_EQ(second->numBoneRemap, 2);
  EXPECT_EQ(second->boneRemapInverse[0], 1);
  EXPECT_EQ(second->boneRemapInverse[1], 2);
  // The part holds all 8 vertexes of the mesh, not just its own quad's. Only its indexes are
  // limited to that quad, which is why the loop below expects values under 4.
  EXPECT_EQ(first->numVerts, 8);
  const uint32_t *idx = (const uint32_t *)Probe_IBOBytes(gl, first->ibo);
  ASSERT_TRUE(idx);
  for (int i = 0; i < first->numIndexes; i++) EXPECT_LT(idx[i], 4u);
  EXPECT_FLOAT_EQ(md5->bounds[1][1], 10.0f);
}

// The range cases use the first value past the end, such as index 8 with 8 points, where 7 is the
// last good one. This catches a check that compares with > instead of >=.
TEST_F(PskLoad, DefectsAreRefused) {
  struct Case {
    PskDefect defect;
    // Most defects give 0. Too many weights on a vertex and a parent index past the last bone give
    // -1 and a DROP message, while a parent of -2 is a plain refusal.
    int result;
    const char *message;
  } cases[] = {
      {PskDefect::FirstChunkNotHead, 0,
       "R_LoadPSK: 'models/a.psk' has wrong chunk indent ('PNTS0000' should be 'ACTRHEAD')\n"},
      {PskDefect::WrongOrder, 0, "R_LoadPSK: 'models/a.psk' has wrong chunk indent ('VTXW0000' should be 'PNTS0000')\n"},
      {PskDefect::WrongDataSize, 0, "R_LoadPSK: 'models/a.psk' has wrong chunk dataSize ('16' should be '12')\n"},
      {PskDefect::PointIndexOut, 0, "R_LoadPSK: 'models/a.psk' has vertex with point index out of range (8 while max 8)\n"},
      {PskDefect::VertexIndexOut, 0,
       "R_LoadPSK: 'models/a.psk' has triangle with vertex index out of range (8 while max 8)\n"},
      {PskDefect::VertexMaterialOut, 0,
       "R_LoadPSK: 'models/a.psk' has vertex with material index out of range (2 while max 2)\n"},
      {PskDefect::TriangleMaterialOut, 0,
       "R_LoadPSK: 'models/a.psk' has triangle with material index out of range (2 while max 2)\n"},
      {PskDefect::WeightBoneOut, 0, "weight of bone 3 while numBones is 3"},
      {PskDefect::Bones0, 0, "R_LoadPSK: 'models/a.psk' has no bones\n"},
      {PskDefect::Bones129, 0, "R_LoadPSK: 'models/a.psk' has more than 128 bones (129)\n"},
      {PskDefect::FiveWeights, -1,
       "DROP: R_LoadPSK: vertex 0 requires more weights 5 than the maximum of 4 in model 'models/a.psk'\n"},
      {PskDefect::BadParent, -1,
       "DROP: R_LoadPSK: 'models/a.psk' has bone 'head' with bad parent index 3 while numBones is 3\n"},
      {PskDefect::ParentBelowRoot, 0, "bad parent index -2"},
      {PskDefect::NumDataNegative, 0, "past the end of the file"},
      {PskDefect::NumDataHuge, 0, "past the end of the file"},
  };
  for (const Case &c : cases) {
    model_t *mod = NewModel();
    std::string out;
    EXPECT_EQ(LoadPsk(mod, skelw::WritePsk(skelw::CanonicalPsk(), c.defect), &out), c.result) << (int)c.defect;
    EXPECT_NE(out.find(c.message), std::string::npos) << (int)c.defect << ": " << out;
  }
  // weights of 0 or less do not count toward the four
  skelw::Psk m = skelw::CanonicalPsk();
  // The added weights run -1, 0, -1, 0 and share the same indexes, so they pile up in one place.
  // The load succeeds only if they are left out of the count and are not taken as a defect
  // themselves.
  for (int k = 0; k < 4; k++) m.weights.push_back({k % 2 ? 0.0f : -1.0f, 0, 1});
  std::string out;
  EXPECT_EQ(LoadPsk(NewModel(), skelw::WritePsk(m), &out), 1) << out;
}

TEST_F(PskLoad, CutAnywhereIsAWarning) {
  const std::string full = skelw::WritePsk(skelw::CanonicalPsk());
  // Every length from 0 to one byte short of the whole is tried, so cuts fall inside chunk heads,
  // inside data and exactly between chunks. A file that stops after a complete chunk must still be
  // refused.
  for (size_t len = 0; len < full.size(); len++) {
    std::string out;
    EXPECT_EQ(LoadPsk(NewModel(), full.substr(0, len), &out), 0) << len;
    // Which check fires depends on where the cut falls, so only the prefix shared by the loader's
    // messages is looked for. The result must be 0, as a -1 would mean a drop.
    EXPECT_NE(out.find("R_LoadPSK"), std::string::npos) << len << ": " << out;
  }
}

}  // namespace
