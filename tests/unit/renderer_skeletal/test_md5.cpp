// MD5 meshes: the joints and their parents, the computed w, the surface
// limits, the weight and index checks, and the split into GPU-skinning
// parts under the skinning limit.
#include "skel_bench.h"
#include "probe_buffers.h"

#include "../../../tools/md5writer.h"

namespace {

using skelw::Md5Defect;

// Fixture for the MD5 mesh loader: LoadMd5 feeds it text, and Strip builds a surface whose bone
// use is known in advance, for the split into skinning parts.
class Md5 : public SkelBench {
 protected:
  // The loader is given a fixed name whatever the model record is called, and that is the name its
  // messages quote. The answer is 1 for loaded, 0 for refused and -1 after a drop error.
  int LoadMd5(model_t *mod, const std::string &text, std::string *out = nullptr) {
    return Load([&](char *d, int n) { return S->loadMD5(mod, d, n, "models/a.md5mesh"); }, text, out);
  }

  // One surface over numBones bones: a strip of quads, quad q on bone q
  // (both triangles), so that a part takes as many quads as bones fit.
  static skelw::Md5Model Strip(int numBones) {
    skelw::Md5Model m;
    for (int b = 0; b < numBones; b++) {
      skelw::Md5Joint j;
      j.name = "bone" + std::to_string(b);
      // Bone 0 gets -1 and is the root; each later bone hangs on the one before it.
      j.parent = b - 1;
      m.joints.push_back(j);
    }
    skelw::Md5Mesh mesh;
    for (int q = 0; q < numBones; q++) {
      for (int k = 0; k < 4; k++) {
        skelw::Md5Vert v;
        v.s = (float)(k & 1);
        v.t = (float)(k >> 1);
        // Each vertex has one weight of its own, pushed just below, so the current size is its
        // index.
        v.firstWeight = (int)mesh.weights.size();
        mesh.verts.push_back(v);
        skelw::Md5Weight w;
        w.bone = q;
        w.offset[0] = (float)(q * 2 + (k & 1));
        w.offset[1] = (float)(k >> 1);
        mesh.weights.push_back(w);
      }
      const int base = q * 4;
      // Both triangles share the diagonal from base to base + 3. Quads share no vertices, so no
      // triangle needs more than one bone.
      mesh.tris.insert(mesh.tris.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
    }
    m.meshes.push_back(mesh);
    return m;
  }
};

TEST_F(Md5, CanonicalMeshLoads) {
  model_t *mod = NewModel();
  skelw::Md5Model m = skelw::CanonicalMd5();
  m.joints[1].q[0] = 0.6f;  // w = -0.8
  std::string out;
  ASSERT_EQ(LoadMd5(mod, skelw::WriteMd5Mesh(m), &out), 1) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(mod->type, MOD_MD5);
  EXPECT_GT(mod->dataSize, 0);
  const md5Model_t *md5 = mod->md5;
  ASSERT_TRUE(md5);
  ASSERT_EQ(md5->numBones, 2);
  EXPECT_STREQ(md5->bones[0].name, "origin");
  EXPECT_EQ(md5->bones[0].parentIndex, -1);
  EXPECT_EQ(md5->bones[1].parentIndex, 0);
  EXPECT_FLOAT_EQ(md5->bones[0].rotation[3], -1.0f);  // (0, 0, 0) gets w = -1
  EXPECT_NEAR(md5->bones[1].rotation[3], -0.8f, 1e-6);
  ASSERT_EQ(md5->numSurfaces, 1);
  const md5Surface_t *s = &md5->surfaces[0];
  EXPECT_EQ(s->numVerts, 4);
  EXPECT_EQ(s->numTriangles, 2);
  EXPECT_EQ(s->shaderIndex, 0);  // no such material: defaulted
  // the neighbours of the quad's two triangles meet at the diagonal
  EXPECT_TRUE(s->triangles[0].neighbors[0] == 1 || s->triangles[0].neighbors[1] == 1 ||
              s->triangles[0].neighbors[2] == 1);
  // bind pose through the bones: vertex 2 hangs on the turned child joint
  EXPECT_FLOAT_EQ(s->verts[0].position[0], -4.0f);
  EXPECT_FLOAT_EQ(md5->bounds[0][0], -4.0f);
  EXPECT_GT(md5->bounds[1][2], 0.0f);
  EXPECT_NEAR(VectorLength(s->verts[0].normal), 1.0f, 1e-4);
  EXPECT_NEAR(VectorLength(s->verts[0].tangent), 1.0f, 1e-4);

  // Two bones fit under the bench's limit of 64, so the surface stays in one part.
  ASSERT_EQ(md5->numVBOSurfaces, 1);
  const srfVBOMD5Mesh_t *part = md5->vboSurfaces[0];
  EXPECT_EQ(part->surfaceType, SF_VBO_MD5MESH);
  EXPECT_EQ(part->numVerts, 4);
  EXPECT_EQ(part->numIndexes, 6);
  EXPECT_EQ(part->numBoneRemap, 2);
  EXPECT_EQ(part->skinIndex, 0);
  EXPECT_STREQ(part->vbo->name, "staticMD5Mesh_VBO 1");
  EXPECT_STREQ(part->ibo->name, "staticMD5Mesh_IBO 1");
  const uint32_t n = 4;
  // The streams lie one after another, not interleaved, each with 16 bytes per vertex. Eight of
  // them make 128 bytes per vertex, 512 for this quad; the texture coordinates start at 64 and the
  // bone weights at 448.
  EXPECT_EQ(part->vbo->vertexesSize, 128 * n);
  EXPECT_EQ(part->vbo->ofsTexCoords, 16 * n);
  EXPECT_EQ(part->vbo->ofsNormals, 64 * n);
  EXPECT_EQ(part->vbo->ofsColors, 80 * n);
  // the paint colours and light directions share the colour stream
  EXPECT_EQ(part->vbo->ofsPaintColors, 80 * n);
  EXPECT_EQ(part->vbo->ofsLightDirections, 80 * n);
  EXPECT_EQ(part->vbo->ofsBoneIndexes, 96 * n);
  EXPECT_EQ(part->vbo->ofsBoneWeights, 112 * n);
  const byte *bytes = Probe_VBOBytes(gl, part->vbo);
  ASSERT_TRUE(bytes);
  const float *f = (const float *)bytes;
  EXPECT_FLOAT_EQ(f[0], -4.0f);
  // Positions are stored as four floats, and the fourth is 1.
  EXPECT_FLOAT_EQ(f[3], 1.0f);
  // Four integers per vertex, so vertex 2 begins at entry 8.
  const int32_t *bones = (const int32_t *)(bytes + 96 * n);
  EXPECT_EQ(bones[2 * 4], 1);  // vertex 2 on model bone 1, part bone 1
  EXPECT_EQ(bones[2 * 4 + 1], 0);
  const float *weights = (const float *)(bytes + 112 * n);
  EXPECT_FLOAT_EQ(weights[2 * 4], 1.0f);
  EXPECT_FLOAT_EQ(weights[2 * 4 + 1], 0.0f);
  const uint32_t *idx = (const uint32_t *)Probe_IBOBytes(gl, part->ibo);
  ASSERT_TRUE(idx);
  EXPECT_EQ(part->ibo->indexesNum, 6u);
  EXPECT_EQ(idx[5], 3u);
}

TEST_F(Md5, JointRotationsGetTheirW) {
  struct Case {
    float q[3];
    // The expected w is -sqrt(1 - x*x - y*y - z*z), so x = 0.6 gives -sqrt(0.64) = -0.8. In the
    // last case the squares add up to 1.0001; the remainder is negative and w becomes 0 rather
    // than not a number.
    float w;
  } cases[] = {{{0, 0, 0}, -1.0f}, {{0.6f, 0, 0}, -0.8f}, {{0, 0.8f, 0.6f}, 0.0f}, {{0.8f, 0.6f, 0.01f}, 0.0f}};
  skelw::Md5Model m = skelw::CanonicalMd5();
  for (const Case &c : cases) {
    skelw::Md5Joint j;
    j.name = "extra";
    j.parent = 0;
    for (int k = 0; k < 3; k++) j.q[k] = c.q[k];
    m.joints.push_back(j);
  }
  model_t *mod = NewModel();
  std::string out;
  ASSERT_EQ(LoadMd5(mod, skelw::WriteMd5Mesh(m), &out), 1) << out;
  // The canonical model already has two joints, so the extra ones start at bone 2. The square root
  // magnifies rounding near 0, which the tolerance has to cover: a remainder of 1e-7 already gives
  // about 3e-4.
  for (int i = 0; i < 4; i++) EXPECT_NEAR(mod->md5->bones[2 + i].rotation[3], cases[i].w, 1e-3) << i;
}

TEST_F(Md5, RefusedFiles) {
  struct Case {
    Md5Defect defect;
    int result;  // 0 refused with a warning, -1 a drop error
    const char *message;
  } cases[] = {
      {Md5Defect::Version9, 0, "R_LoadMD5: models/a.md5mesh has wrong version (9 should be 10)\n"},
      {Md5Defect::NumJoints0, 0, "R_LoadMD5: 'models/a.md5mesh' has no bones\n"},
      {Md5Defect::NumJoints129, 0, "R_LoadMD5: 'models/a.md5mesh' has more than 128 bones (129)\n"},
      {Md5Defect::ParentIsNumJoints, -1,
       "DROP: R_LoadMD5: 'models/a.md5mesh' has bone 'body' with bad parent index 2 while numBones is 2\n"},
      {Md5Defect::ParentMinus2, 0, "bad parent index -2"},
      {Md5Defect::FiveWeights, -1,
       "DROP: R_LoadMD5: vertex 0 requires more than 4 weights on surface (0) in model 'models/a.md5mesh'\n"},
      {Md5Defect::TriIndexIsNumVerts, 0, "triangle index 4 out of range"},
      {Md5Defect::WeightRangePastCount, 0, "weights past the weight count"},
      {Md5Defect::WeightBoneIsNumJoints, 0, "weight of bone 2 while numBones is 2"},
      {Md5Defect::NoMeshes, 0, "R_LoadMD5: 'models/a.md5mesh' has no surfaces\n"},
      {Md5Defect::MissingBrace, 0, "R_LoadMD5: expected '}' found 'mesh' in model 'models/a.md5mesh'\n"},
  };
  for (const Case &c : cases) {
    model_t *mod = NewModel();
    std::string out;
    EXPECT_EQ(LoadMd5(mod, skelw::WriteMd5Mesh(skelw::CanonicalMd5(), c.defect), &out), c.result) << (int)c.defect;
    EXPECT_NE(out.find(c.message), std::string::npos) << (int)c.defect << ": " << out;
  }
  // an expected keyword missing
  model_t *mod = NewModel();
  std::string out;
  EXPECT_EQ(LoadMd5(mod, "MD5Version 10\ncommandline \"\"\nnumJoint 2\n", &out), 0);
  EXPECT_NE(out.find("R_LoadMD5: expected 'numJoints' found 'numJoint' in model 'models/a.md5mesh'\n"),
            std::string::npos)
      << out;
  // the text ends in the middle
  std::string cut = skelw::WriteMd5Mesh(skelw::CanonicalMd5());
  // Running out of text is answered with 0, an ordinary refusal; a drop error would give -1.
  for (size_t len : {cut.size() / 3, cut.size() / 2, cut.size() - 4}) {
    model_t *m2 = NewModel();
    EXPECT_EQ(LoadMd5(m2, cut.substr(0, len), &out), 0) << len << out;
  }
}

TEST_F(Md5, SurfaceLimits) {
  // The first round sits exactly on both limits, 10000 vertices and 20000 triangles, and must
  // load; the second has one vertex too many.
  for (int extra = 0; extra < 2; extra++) {
    skelw::Md5Model m = skelw::CanonicalMd5();
    skelw::Md5Mesh &mesh = m.meshes[0];
    mesh.verts.resize(10000 + extra, mesh.verts[0]);
    mesh.tris.clear();
    // t % 9998 is at most 9997, so the highest index is 9999, the last vertex of the smaller
    // surface.
    for (int t = 0; t < 20000; t++) mesh.tris.insert(mesh.tris.end(), {t % 9998, t % 9998 + 1, t % 9998 + 2});
    model_t *mod = NewModel();
    std::string out;
    const int r = LoadMd5(mod, skelw::WriteMd5Mesh(m), &out);
    if (extra == 0) {
      EXPECT_EQ(r, 1) << out;
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_NE(out.find("DROP: R_LoadMD5: 'models/a.md5mesh' has more than 10000 verts on a surface (10001)"),
                std::string::npos);
    }
  }
  skelw::Md5Model m = skelw::CanonicalMd5();
  // The canonical mesh already has 2 triangles, and 19999 more make 20001, one past the limit.
  for (int t = 0; t < 20001 - 2; t++) m.meshes[0].tris.insert(m.meshes[0].tris.end(), {0, 1, 2});
  std::string out;
  EXPECT_EQ(LoadMd5(NewModel(), skelw::WriteMd5Mesh(m), &out), -1);
  EXPECT_NE(out.find("has more than 20000 triangles on a surface (20001)"), std::string::npos) << out;
}

TEST_F(Md5, PartsStayUnderTheSkinningLimit) {
  // The limit takes effect when a model loads, so it has to be set before LoadMd5. Twenty quads on
  // twenty bones cannot fit into one part of 12 bones.
  S->glConfig2->maxVertexSkinningBones = 12;
  model_t *mod = NewModel();
  std::string out;
  ASSERT_EQ(LoadMd5(mod, skelw::WriteMd5Mesh(Strip(20)), &out), 1) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  const md5Model_t *md5 = mod->md5;
  ASSERT_GE(md5->numVBOSurfaces, 2);
  int indexes = 0;
  bool seen[20] = {};
  for (int p = 0; p < md5->numVBOSurfaces; p++) {
    const srfVBOMD5Mesh_t *part = md5->vboSurfaces[p];
    EXPECT_LE(part->numBoneRemap, 12);
    EXPECT_EQ(part->numVerts, 80);  // every part carries the whole surface
    EXPECT_STREQ(part->vbo->name, ("staticMD5Mesh_VBO " + std::to_string(p + 1)).c_str());
    // boneRemapInverse leads from a part's bone number to the model's bone, in ascending order
    // without repeats; boneRemap leads back, as the next loop checks.
    for (int i = 1; i < part->numBoneRemap; i++) EXPECT_LT(part->boneRemapInverse[i - 1], part->boneRemapInverse[i]);
    for (int i = 0; i < part->numBoneRemap; i++) {
      EXPECT_EQ(part->boneRemap[part->boneRemapInverse[i]], i);
      seen[part->boneRemapInverse[i]] = true;
    }
    indexes += part->numIndexes;
  }
  // 20 quads of 6 indexes make 120. Since every part carries all vertices, it is the index total
  // that would change if a triangle were lost or repeated.
  EXPECT_EQ(indexes, 20 * 6);
  for (bool s : seen) EXPECT_TRUE(s);

  // with room for all, one part
  S->glConfig2->maxVertexSkinningBones = 64;
  model_t *one = NewModel();
  ASSERT_EQ(LoadMd5(one, skelw::WriteMd5Mesh(Strip(20)), &out), 1) << out;
  EXPECT_EQ(one->md5->numVBOSurfaces, 1);
}

TEST_F(Md5, TriangleWithoutWeightsEndsItsSplit) {
  skelw::Md5Model m = skelw::CanonicalMd5();
  skelw::Md5Mesh &mesh = m.meshes[0];
  // three more vertexes without weights and a triangle over them
  for (int i = 0; i < 3; i++) {
    skelw::Md5Vert v;
    // A triangle over such vertices cannot be added to a part, so the split stops with the warning
    // checked below, while the load itself still succeeds.
    v.numWeights = 0;
    mesh.verts.push_back(v);
  }
  // The canonical quad uses vertices 0 to 3, so the new ones are 4 to 6.
  mesh.tris.insert(mesh.tris.end(), {4, 5, 6});
  model_t *mod = NewModel();
  std::string out;
  ASSERT_EQ(LoadMd5(mod, skelw::WriteMd5Mesh(m), &out), 1) << out;
  EXPECT_NE(out.find("R_LoadMD5: could not add triangles to a remaining VBO surfaces for model 'models/a.md5mesh'\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(mod->md5->numVBOSurfaces, 1);  // the part built before stays
  // The six indexes are the quad's two triangles; the one without weights is in no part.
  EXPECT_EQ(mod->md5->vboSurfaces[0]->numIndexes, 6);
}

}  // namespace
