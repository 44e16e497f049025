// The vertex-animated model loaders: surface names, the surface limits,
// MDC decoding of positions and tags, the forced box of some vehicles, the
// GPU surfaces' buffers, and malformed files refused without reading past
// their bytes.
#include <cmath>

#include "model_bench.h"
#include "probe_buffers.h"

namespace {

class MdvLoaders : public ModelBench {
 protected:
  // Registers the file as models/<name>.md3 (or .mdc); the level-0 mesh or null.
  const mdvModel_t *Load(const std::string &bytes, const std::string &name, bool mdc = false,
                         std::string *out = nullptr) {
    Write("models/" + name + (mdc ? ".mdc" : ".md3"), bytes);
    const brhandle_t h = Register("models/" + name + ".md3", out);
    return h ? P->byHandle(h)->mdv[0] : nullptr;
  }
};

TEST_F(MdvLoaders, SurfaceNamesAreLowerCasedAndLoseALevelSuffix) {
  const struct {
    const char *file, *stored;
  } cases[] = {{"torso_2", "torso"}, {"a_1", "a"}, {"ab", "ab"}, {"H_Head_1", "h_head"}, {"leg_", "leg_"},
               {"x_12", "x_12"}};
  int n = 0;
  for (const auto &c : cases) {
    for (bool mdc : {false, true}) {
      md3w::Options o;
      o.surfaceName = c.file;
      const mdvModel_t *m = Load(mdc ? md3w::Mdc(o) : md3w::Md3(o), "n" + std::to_string(n++), mdc);
      ASSERT_TRUE(m) << c.file;
      EXPECT_STREQ(m->surfaces[0].name, c.stored) << c.file << mdc;
    }
  }
}

TEST_F(MdvLoaders, SurfacesUpToTheLimitsLoadAndOneMoreIsADropError) {
  const struct {
    int verts, triangles;
    const char *drop;  // null: loads
  } cases[] = {{10000, 12, nullptr},
               {10001, 12, "DROP: R_LoadMD3: models/l1.md3 has more than 10000 verts on a surface (10001)"},
               {20, 20001, "DROP: R_LoadMD3: models/l2.md3 has more than 20000 triangles on a surface (20001)"}};
  int n = 0;
  for (const auto &c : cases) {
    md3w::Options o;
    o.numVerts = c.verts;
    o.numTriangles = c.triangles;
    o.numFrames = 1;
    std::string out;
    const mdvModel_t *m = Load(md3w::Md3(o), "l" + std::to_string(n++), false, &out);
    if (!c.drop) {
      ASSERT_TRUE(m) << out;
      EXPECT_EQ(m->surfaces[0].numVerts, c.verts);
      EXPECT_EQ(m->surfaces[0].numTriangles, c.triangles);
      EXPECT_EQ(m->vboSurfaces[0]->numIndexes, 3 * c.triangles);
    } else {
      EXPECT_NE(out.find(c.drop), std::string::npos) << out;
    }
  }
  md3w::Options o;
  o.numVerts = 20;
  o.numTriangles = 20001;
  std::string out;
  Load(md3w::Mdc(o), "c1", true, &out);
  EXPECT_NE(out.find("DROP: R_LoadMDC: models/c1.md3 has more than 20000 triangles on a surface (20001)"),
            std::string::npos)
      << out;
}

// The largest surface a file may hold, alone: its edge neighbours take a while.
TEST_F(MdvLoaders, ASurfaceOfTheLargestTriangleCountLoads) {
  md3w::Options o;
  o.numVerts = 10000;
  o.numTriangles = 20000;
  o.numFrames = 1;
  const mdvModel_t *m = Load(md3w::Md3(o), "big");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->surfaces[0].numTriangles, 20000);
  EXPECT_EQ(m->vboSurfaces[0]->ibo->indexesNum, 60000u);
}

TEST_F(MdvLoaders, CompressedFramesAddByteOffsetsToTheirBaseFrame) {
  md3w::Options o;
  o.numFrames = 3;
  const mdvModel_t *m = Load(md3w::Mdc(o), "box", true);
  ASSERT_TRUE(m);
  const mdvSurface_t &s = m->surfaces[0];
  ASSERT_EQ(s.numVerts, 8);
  for (int j = 0; j < 8; j++) {
    float base[3], own[3];
    md3w::Corner(o, 0, j, base);
    md3w::Corner(o, 2, j, own);
    for (int k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(s.verts[j].xyz[k], base[k]);
      EXPECT_FLOAT_EQ(s.verts[2 * 8 + j].xyz[k], own[k]);  // a base frame of its own
    }
    // offsets 0, 127 and 255: -6.35, 0 and +6.4
    EXPECT_NEAR(s.verts[8 + j].xyz[0], base[0] - 6.35f, 1e-4);
    EXPECT_NEAR(s.verts[8 + j].xyz[1], base[1], 1e-4);
    EXPECT_NEAR(s.verts[8 + j].xyz[2], base[2] + 6.4f, 1e-4);
  }
  // tags: 16-bit origins over 64, frame 1 turned by a yaw of 8175 units
  ASSERT_EQ(m->numTags, 1);
  EXPECT_STREQ(m->tagNames[0].name, "tag_weapon");
  EXPECT_FLOAT_EQ(m->tags[1].origin[0], 8);
  EXPECT_FLOAT_EQ(m->tags[1].origin[2], 4);
  EXPECT_NEAR(m->tags[1].axis[0][0], 0, 1e-5);
  EXPECT_NEAR(m->tags[1].axis[0][1], 1, 1e-5);  // 90 degrees: forward along y
  EXPECT_NEAR(m->tags[0].axis[0][0], 1, 1e-6);

  // a compressed entry of -1 leaves the base frame as it is
  o.compressedNone = true;
  const mdvModel_t *none = Load(md3w::Mdc(o), "none", true);
  ASSERT_TRUE(none);
  for (int j = 0; j < 8; j++)
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(none->surfaces[0].verts[8 + j].xyz[k], s.verts[j].xyz[k]);
}

TEST_F(MdvLoaders, SomeVehiclesGetAFixedBoxWhateverTheirFilesSay) {
  md3w::Options o;
  const std::string mdc = md3w::Mdc(o);
  const mdvModel_t *hull = Load(mdc, "sherman_hull", true);
  const mdvModel_t *other = Load(mdc, "Sherman", true);
  ASSERT_TRUE(hull && other);
  for (int f = 0; f < 2; f++) {
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(hull->frames[f].bounds[0][k], -128);
      EXPECT_EQ(hull->frames[f].bounds[1][k], 128);
    }
    EXPECT_EQ(hull->frames[f].radius, 256);
    EXPECT_EQ(other->frames[f].bounds[1][0], 16 + 8 * f);
    EXPECT_NE(other->frames[f].radius, 256);
  }
}

TEST_F(MdvLoaders, EachSurfaceHasOneStaticBufferWithEveryFrameAndAnIndexBuffer) {
  md3w::Options o;
  o.numFrames = 3;
  const mdvModel_t *m = Load(md3w::Md3(o), "box");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->numVBOSurfaces, 1);
  const srfVBOMDVMesh_t *vs = m->vboSurfaces[0];
  EXPECT_EQ(vs->surfaceType, SF_VBO_MDVMESH);
  EXPECT_EQ(vs->mdvSurface, &m->surfaces[0]);
  const int F = 3, V = 8;
  const VBO_t *vbo = vs->vbo;
  ASSERT_TRUE(vbo && vs->ibo);
  EXPECT_STREQ(vbo->name, "staticMD3Mesh_VBO 'torso'");
  EXPECT_STREQ(vs->ibo->name, "staticMD3Mesh_IBO torso");
  EXPECT_EQ(vbo->vertexesSize, (uint32_t)((4 * F + 1) * V * 16));
  EXPECT_EQ(gl->bufferUsage(vbo->vertexesVBO), 0x88E4u);  // GL_STATIC_DRAW
  EXPECT_EQ(vbo->ofsXYZ, 0u);
  EXPECT_EQ(vbo->ofsTexCoords, (uint32_t)(16 * F * V));
  EXPECT_EQ(vbo->ofsLightCoords, vbo->ofsTexCoords);
  EXPECT_EQ(vbo->ofsTangents, (uint32_t)(16 * (F + 1) * V));
  EXPECT_EQ(vbo->ofsBinormals, (uint32_t)(16 * (2 * F + 1) * V));
  EXPECT_EQ(vbo->ofsNormals, (uint32_t)(16 * (3 * F + 1) * V));
  for (uint32_t size : {vbo->sizeXYZ, vbo->sizeTangents, vbo->sizeBinormals, vbo->sizeNormals})
    EXPECT_EQ(size, (uint32_t)(16 * V));
  EXPECT_EQ(vs->ibo->indexesNum, 36u);
  EXPECT_EQ(vs->ibo->indexesSize, 36u * 4);

  // frame f of an attribute lies at its offset + f times its size
  const float *data = (const float *)Probe_VBOBytes(gl, vbo);
  ASSERT_TRUE(data);
  for (int f = 0; f < F; f++) {
    for (int j = 0; j < V; j++) {
      float p[3];
      md3w::Corner(o, f, j, p);
      const float *at = data + (vbo->ofsXYZ + f * vbo->sizeXYZ + 16 * j) / 4;
      EXPECT_FLOAT_EQ(at[0], p[0]);
      EXPECT_FLOAT_EQ(at[2], p[2]);
      EXPECT_EQ(at[3], 1);
      const float *n = data + (vbo->ofsNormals + f * vbo->sizeNormals + 16 * j) / 4;
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-4);
      // a box corner's normal points along the corner, away from the centre
      EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 0) << f << " " << j;
      const float *t = data + (vbo->ofsTangents + f * vbo->sizeTangents + 16 * j) / 4;
      EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1, 1e-4);
    }
  }
  const float *st = data + vbo->ofsTexCoords / 4;
  EXPECT_EQ(st[4 * 3 + 0], 1);  // vertex 3: s 1, t 1
  EXPECT_EQ(st[4 * 3 + 1], 1);
  EXPECT_EQ(st[4 * 3 + 2], 0);
  EXPECT_EQ(st[4 * 3 + 3], 1);
  // the triangles keep their neighbours: on the closed box each edge of a triangle is run the other
  // way by exactly one other triangle, and that one is its neighbour
  const mdvSurface_t &box = m->surfaces[0];
  ASSERT_EQ(box.numTriangles, 12);
  for (int i = 0; i < box.numTriangles; i++) {
    const srfTriangle_t &t = box.triangles[i];
    for (int e = 0; e < 3; e++) {
      const int a = t.indexes[e], b = t.indexes[(e + 1) % 3];
      int reversed = -1, holders = 0;
      for (int j = 0; j < box.numTriangles; j++) {
        const srfTriangle_t &u = box.triangles[j];
        for (int k = 0; k < 3; k++)
          if (u.indexes[k] == b && u.indexes[(k + 1) % 3] == a) {
            reversed = j;
            holders++;
          }
      }
      ASSERT_EQ(holders, 1) << "triangle " << i << " edge " << e;
      EXPECT_EQ(t.neighbors[e], reversed) << "triangle " << i << " edge " << e;
    }
  }

  // compressed files name theirs apart; no triangles, no index buffer
  o.numTriangles = 0;
  const mdvModel_t *c = Load(md3w::Mdc(o), "flat", true);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->vboSurfaces[0]->vbo->name, "staticMDCMesh_VBO 'torso'");
  EXPECT_FALSE(c->vboSurfaces[0]->ibo);
  EXPECT_EQ(c->vboSurfaces[0]->numIndexes, 0);

  // a surface name of 44 characters makes a buffer name too long for the back end
  o.numTriangles = 12;
  o.surfaceName = std::string(44, 's');
  std::string out;
  EXPECT_FALSE(Load(md3w::Md3(o), "long", false, &out));
  EXPECT_NE(out.find("DROP: R_CreateVBO: \"staticMD3Mesh_VBO '" + o.surfaceName + "'\" is too long"),
            std::string::npos)
      << out;
  o.surfaceName = std::string(43, 's');
  EXPECT_TRUE(Load(md3w::Md3(o), "shorter"));
}

// Each defect refuses the file with a warning naming it; the level is not loaded.
TEST_F(MdvLoaders, MalformedFilesAreRefusedWithAWarning) {
  struct Defect {
    const char *what;
    bool mdc;
    void (*set)(md3w::Options &);
    const char *message;  // a part of the warning
  };
  const Defect defects[] = {
      {"version 16", false, [](md3w::Options &o) { o.version = 16; }, "has wrong version (16 should be 15)"},
      {"no frames", false, [](md3w::Options &o) { o.numFrames = 0; }, "has no frames"},
      {"negative tags", false, [](md3w::Options &o) { o.negativeTags = true; }, "malformed"},
      {"negative verts", false, [](md3w::Options &o) { o.negativeVerts = true; }, "malformed"},
      {"frames past the end", false, [](md3w::Options &o) { o.framesPastEnd = true; }, "malformed"},
      {"positions past the end", false, [](md3w::Options &o) { o.surfacePastEnd = true; }, "malformed"},
      {"triangle index", false, [](md3w::Options &o) { o.triangleIndexPastVerts = true; }, "malformed"},
      {"fewer surface frames", false, [](md3w::Options &o) { o.surfaceFrames = 1; }, "malformed"},
      {"mdc version 3", true, [](md3w::Options &o) { o.version = 3; }, "has wrong version (3 should be 2)"},
      {"mdc no frames", true, [](md3w::Options &o) { o.numFrames = 0; }, "has no frames"},
      {"mdc frame table", true, [](md3w::Options &o) { o.frameTableOutOfRange = true; }, "malformed"},
      {"mdc negative verts", true, [](md3w::Options &o) { o.negativeVerts = true; }, "malformed"},
      {"mdc triangle index", true, [](md3w::Options &o) { o.triangleIndexPastVerts = true; }, "malformed"},
      {"mdc frames past the end", true, [](md3w::Options &o) { o.framesPastEnd = true; }, "malformed"},
      {"mdc positions past the end", true, [](md3w::Options &o) { o.surfacePastEnd = true; }, "malformed"},
  };
  int n = 0;
  for (const Defect &d : defects) {
    md3w::Options o;
    d.set(o);
    const std::string name = "d" + std::to_string(n++);
    std::string out;
    EXPECT_FALSE(Load(d.mdc ? md3w::Mdc(o) : md3w::Md3(o), name, d.mdc, &out)) << d.what;
    EXPECT_NE(out.find("models/" + name + ".md3"), std::string::npos) << d.what << ": " << out;
    EXPECT_NE(out.find(d.message), std::string::npos) << d.what << ": " << out;
    EXPECT_EQ(out.find("DROP"), std::string::npos) << d.what << ": " << out;
  }
  // more frames in a surface than the model has: the extra ones are not read
  md3w::Options o;
  o.surfaceFrames = 5;
  const mdvModel_t *m = Load(md3w::Md3(o), "extra");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->numFrames, 2);

  // a bad finer level ends the search, the coarser one serves every level
  Write("models/lv_1.md3", md3w::Md3());
  md3w::Options bad;
  bad.triangleIndexPastVerts = true;
  Write("models/lv.md3", md3w::Md3(bad));
  EXPECT_EQ(Register("models/lv.md3"), 0);  // level 0 failed: the model fails
}

TEST_F(MdvLoaders, EveryCutOfAFileIsRefusedOrLoads) {
  for (bool mdc : {false, true}) {
    md3w::Options o;
    o.numFrames = 3;
    const std::string whole = mdc ? md3w::Mdc(o) : md3w::Md3(o);
    int loaded = 0, n = 0;
    for (size_t len = 0; len < whole.size(); len += 5) {
      if (T->numModels > MAX_MOD_KNOWN - 8) P->init();
      if (Load(whole.substr(0, len), std::string(mdc ? "c" : "p") + std::to_string(n++), mdc)) loaded++;
    }
    EXPECT_EQ(loaded, 0) << mdc;  // every cut loses a block the loader needs
    EXPECT_TRUE(Load(whole, mdc ? "cwhole" : "pwhole", mdc));
  }
}

}  // namespace
