// Vertex and index buffers: the creators' checks and their order, the
// packing of surface vertexes, the bytes and usage GL receives, binds with
// the morph-frame reset, the start-up buffers across a restart, and the
// "vbolist" listing.
#include "buffer_bench.h"

#include <algorithm>

namespace {

// The tests drive the renderer's buffer functions through B and compare the results with the
// objects' own fields, the lists in tr and what gl recorded of calls and buffer contents. The
// helpers make input whose values tell where they came from, so a swapped field or index shows up
// as a wrong number. Where a test looks at recorded calls, gl->clear() comes between the set-up
// and the step under test, or the creators' own calls would be counted too.
class RendererVBO : public BufferBench {
 protected:
  // Surface vertexes whose every field differs: field f of vertex v holds
  // v * 100 + f * 10 + component.
  static std::vector<srfVert_t> Verts(int n) {
    // Vertex 2, field 5 (the normal), component 1 holds 2 * 100 + 5 * 10 + 1 = 251. Whole numbers
    // this small are exact in a float, so the tests can compare them with EXPECT_EQ.
    std::vector<srfVert_t> verts(n);
    for (int v = 0; v < n; v++) {
      srfVert_t &s = verts[v];
      // The position in this array is the field number that the stream table of the packing test
      // refers to: paintColor is 6 and lightColor is 7. The sizes below must stay parallel to it,
      // and inserting a field renumbers the ones after it.
      float *fields[] = {s.xyz, s.st, s.lightmap, s.tangent, s.binormal, s.normal, s.paintColor, s.lightColor};
      const int sizes[] = {3, 2, 2, 3, 3, 3, 4, 4};
      for (int f = 0; f < 8; f++)
        for (int c = 0; c < sizes[f]; c++) fields[f][c] = (float)(v * 100 + f * 10 + c);
    }
    return verts;
  }
  static std::vector<srfTriangle_t> Triangles(int n) {
    // Each triangle counts downwards: triangle 1 gets 5, 4, 3. A creator that numbered the indexes
    // itself instead of copying them would not match.
    std::vector<srfTriangle_t> tris(n);
    for (int t = 0; t < n; t++)
      for (int j = 0; j < 3; j++) tris[t].indexes[j] = t * 3 + (2 - j);
    return tris;
  }
  int NumVBOs() { return tr->vbos.currentElements; }
  int NumIBOs() { return tr->ibos.currentElements; }
  // Entries are in creation order, and i must be below NumVBOs() because nothing here checks it.
  VBO_t *VBOAt(int i) { return (VBO_t *)tr->vbos.elements[i]; }
  IBO_t *IBOAt(int i) { return (IBO_t *)tr->ibos.elements[i]; }
};

TEST_F(RendererVBO, EveryCreatorDropsNamesOf64CharactersAndKeeps63) {
  std::vector<srfVert_t> verts = Verts(3);
  std::vector<srfTriangle_t> tris = Triangles(1);
  byte raw[48] = {};
  // The flag vertexes tells which of the two lists the creator appends to, so one loop can check
  // all four creators.
  struct Case {
    const char *creator;
    std::function<void(const char *)> create;
    bool vertexes;
  } cases[] = {
      {"R_CreateVBO", [&](const char *n) { B->createVBO(n, raw, 48, VBO_USAGE_STATIC); }, true},
      {"R_CreateVBO2", [&](const char *n) { B->createVBO2(n, 3, verts.data(), ATTR_POSITION, VBO_USAGE_STATIC); },
       true},
      {"R_CreateIBO", [&](const char *n) { B->createIBO(n, raw, 12, VBO_USAGE_DYNAMIC); }, false},
      {"R_CreateIBO2", [&](const char *n) { B->createIBO2(n, 1, tris.data(), VBO_USAGE_STATIC); }, false},
  };
  // With the terminating zero, 63 characters take 64 bytes and 64 characters take 65, so these two
  // lengths sit on either side of the limit.
  const std::string ok(63, 'n'), tooLong(64, 'n');
  for (const Case &c : cases) {
    // The count is taken anew for each creator because the lists keep growing. Two creators share
    // each list and use the same name, so this also shows that a duplicate name is accepted as a
    // new entry.
    const int before = c.vertexes ? NumVBOs() : NumIBOs();
    std::string out = Output([&] { c.create(ok.c_str()); });
    EXPECT_EQ(out, "") << c.creator;
    // This has to be an ASSERT: the next line reads entry number before, which exists only if the
    // list grew.
    ASSERT_EQ(c.vertexes ? NumVBOs() : NumIBOs(), before + 1) << c.creator;
    EXPECT_EQ(c.vertexes ? VBOAt(before)->name : IBOAt(before)->name, ok) << c.creator;

    // The accepted creation has just generated a buffer, so the record is emptied to let the
    // glGenBuffers count below speak for the rejected call alone.
    gl->clear();
    out = Output([&] { c.create(tooLong.c_str()); });
    EXPECT_EQ(out, "DROP: " + std::string(c.creator) + ": \"" + tooLong + "\" is too long\n");
    // The count stays where the accepted name left it. Together with the absence of glGenBuffers
    // this shows that the name is checked before anything is allocated in GL or listed.
    EXPECT_EQ(c.vertexes ? NumVBOs() : NumIBOs(), before + 1) << c.creator;
    EXPECT_EQ(gl->count("glGenBuffers"), 0) << c.creator;
  }
}

TEST_F(RendererVBO, NothingToPackIsNullBeforeTheNameIsLookedAt) {
  const std::string tooLong(80, 'x');
  // The pointers start out as non-null markers, so finding nullptr later proves that the creators
  // returned it.
  VBO_t *vbo = reinterpret_cast<VBO_t *>(1);
  IBO_t *ibo = reinterpret_cast<IBO_t *>(1);
  const std::string out = Output([&] {
    vbo = B->createVBO2(tooLong.c_str(), 0, nullptr, ATTR_POSITION | ATTR_NORMAL, VBO_USAGE_STATIC);
    ibo = B->createIBO2(tooLong.c_str(), 0, nullptr, VBO_USAGE_DYNAMIC);
  });
  // A name of 80 characters would normally cause a drop message, so empty output means that the
  // zero count returned first.
  EXPECT_EQ(out, "");
  EXPECT_EQ(vbo, nullptr);
  EXPECT_EQ(ibo, nullptr);
  EXPECT_EQ(NumVBOs() + NumIBOs(), 0);
  EXPECT_EQ(gl->total(), 0);
}

TEST_F(RendererVBO, AUsageOtherThanStaticOrDynamicIsFatalFirst) {
  const std::string tooLong(80, 'x');
  // The value is printed as a signed number, which is why -1 appears as -1 in the next case and
  // not as a large unsigned one.
  EXPECT_FATAL(B->createVBO("v", nullptr, 16, (vboUsage_t)2), "FATAL: bad vboUsage_t given: 2");
  // The name is too long as well, yet the message is about the usage, so the usage check comes
  // before the name check.
  EXPECT_FATAL(B->createIBO(tooLong.c_str(), nullptr, 16, (vboUsage_t)-1), "FATAL: bad vboUsage_t given: -1");
  // before the empty count and before the name
  EXPECT_FATAL(B->createVBO2(tooLong.c_str(), 0, nullptr, ATTR_POSITION, (vboUsage_t)7),
               "FATAL: bad vboUsage_t given: 7");
  EXPECT_FATAL(B->createIBO2("i", 0, nullptr, (vboUsage_t)3), "FATAL: bad vboUsage_t given: 3");
}

TEST_F(RendererVBO, PackedStreamsFollowEachOtherInTheirFixedOrder) {
  const int n = 3;
  std::vector<srfVert_t> verts = Verts(n);
  // Chosen streams are packed without gaps, so an offset depends on which streams precede it. With
  // n = 3 a unit is 48 bytes: colour lies at 96 when only positions and texture coordinates come
  // first, and at 288 when all seven streams are present.
  struct Case {
    unsigned bits;
    // byte offsets in units of 16 x n, -1: the stream is not there (offset 0)
    int xyz, st, lightmap, tangent, binormal, normal, color;
  } cases[] = {
      {ATTR_POSITION | ATTR_NORMAL, 0, -1, -1, -1, -1, 1, -1},
      {ATTR_NORMAL, 0, -1, -1, -1, -1, 1, -1},  // positions whatever the bits say
      {ATTR_TEXCOORD | ATTR_COLOR, 0, 1, -1, -1, -1, -1, 2},
      {ATTR_POSITION | ATTR_TEXCOORD | ATTR_LIGHTCOORD | ATTR_TANGENT | ATTR_BINORMAL | ATTR_NORMAL | ATTR_COLOR, 0, 1,
       2, 3, 4, 5, 6},
  };
  for (const Case &c : cases) {
    gl->clear();
    VBO_t *vbo = B->createVBO2("packed", n, verts.data(), c.bits, VBO_USAGE_STATIC);
    ASSERT_TRUE(vbo);
    // The size does not depend on the bits: 144 bytes is room for nine streams of 16 bytes per
    // vertex, which makes 432 bytes for three vertexes.
    EXPECT_EQ(vbo->vertexesSize, 144u * n) << c.bits;
    EXPECT_EQ(vbo->vertexesNum, (uint32_t)n);
    // This creator fills in the stream offsets but leaves attribs and the stream sizes at zero,
    // unlike the streaming buffer made at start-up, whose sizes are set.
    EXPECT_EQ(vbo->attribs, 0u);
    EXPECT_EQ(vbo->sizeXYZ + vbo->sizeTangents + vbo->sizeBinormals + vbo->sizeNormals, 0u);
    EXPECT_EQ(vbo->ofsPaintColors + vbo->ofsLightDirections + vbo->ofsBoneIndexes + vbo->ofsBoneWeights, 0u);
    const unsigned char *bytes = Probe_VBOBytes(gl, vbo);
    ASSERT_TRUE(bytes) << "GL holds all 144 bytes of every vertex";
    EXPECT_EQ(gl->bufferUsage(vbo->vertexesVBO), (unsigned)GL_STATIC_DRAW);

    // (stream offset, field of srfVert_t, its components, what fills the rest)
    struct Stream {
      // Every stream element is four floats wide, so shorter fields are padded: two components
      // become (s, t, 0, 1) and three become (x, y, z, 1). Colour fills all four, so its z and w
      // here are not used.
      int at;
      uint32_t ofs;
      int field, components;
      float z, w;
    } streams[] = {
        {c.xyz, vbo->ofsXYZ, 0, 3, 0, 1},          {c.st, vbo->ofsTexCoords, 1, 2, 0, 1},
        {c.lightmap, vbo->ofsLightCoords, 2, 2, 0, 1}, {c.tangent, vbo->ofsTangents, 3, 3, 0, 1},
        {c.binormal, vbo->ofsBinormals, 4, 3, 0, 1}, {c.normal, vbo->ofsNormals, 5, 3, 0, 1},
        {c.color, vbo->ofsColors, 7, 4, 0, 0},  // the light colour, not the paint colour
    };
    // Counts the streams found, which also gives the start of the unused tail. Texture coordinates
    // plus colour make three streams with the positions, so bytes 144 to 431 must be zero.
    int used = 0;
    for (const Stream &s : streams) {
      // An absent stream has offset 0, the same as the positions, so the offset alone cannot tell
      // a reader whether a stream is there.
      if (s.at < 0) {
        EXPECT_EQ(s.ofs, 0u) << c.bits << " field " << s.field;
        continue;
      }
      used++;
      ASSERT_EQ(s.ofs, (uint32_t)(16 * n * s.at)) << c.bits << " field " << s.field;
      for (int v = 0; v < n; v++) {
        // With all bits set the normals start at 5 * 48 = 240. Vertex 2 is then at byte 272, and
        // its first float must be 250.
        const float *out = (const float *)(bytes + s.ofs + 16 * v);
        for (int k = 0; k < s.components; k++)
          EXPECT_EQ(out[k], v * 100 + s.field * 10 + k) << c.bits << " field " << s.field << " vertex " << v;
        if (s.components == 2) EXPECT_EQ(out[2], s.z);
        if (s.components < 4) EXPECT_EQ(out[3], s.w);
      }
    }
    // the unused room goes up as zeros
    for (int i = 16 * n * used; i < 144 * n; i++) ASSERT_EQ(bytes[i], 0) << c.bits << " byte " << i;
  }
}

TEST_F(RendererVBO, CreationUploadsThroughAFreshNameAndLeavesTheTargetUnbound) {
  byte data[32];
  // The largest value is 31 * 7 = 217, so no byte wraps and all 32 differ, which makes shifted or
  // repeated bytes visible.
  for (int i = 0; i < 32; i++) data[i] = (byte)(i * 7);
  VBO_t *current = B->createVBO("current", data, 32, VBO_USAGE_STATIC);
  // Binding another buffer first gives the mirror in glState a value, so the test can tell whether
  // creation touches it.
  B->bindVBO(current);
  gl->clear();
  VBO_t *vbo = B->createVBO("raw", data, 32, VBO_USAGE_DYNAMIC);
  EXPECT_EQ(vbo->vertexesSize, 32u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         Describe("glGenBuffers", {1, (double)vbo->vertexesVBO}),
                         Describe("glBindBuffer", {GL_ARRAY_BUFFER, (double)vbo->vertexesVBO}),
                         Describe("glBufferData", {GL_ARRAY_BUFFER, 32, (double)(uintptr_t)data, GL_DYNAMIC_DRAW}),
                         Describe("glBindBuffer", {GL_ARRAY_BUFFER, 0}),
                     }));
  EXPECT_NE(vbo->vertexesVBO, current->vertexesVBO);
  EXPECT_EQ(memcmp(Probe_VBOBytes(gl, vbo), data, 32), 0);
  // After creation GL has no array buffer bound while currentVBO still names the old one. Since
  // bindVBO skips a buffer that the mirror calls current, a caller must reset the mirror before it
  // relies on such a bind.
  EXPECT_EQ(B->glState->currentVBO, current) << "the mirror is the loaders' to bring back in step";

  // storage only: no bytes given
  VBO_t *empty = B->createVBO("storage", nullptr, 64, VBO_USAGE_STATIC);
  ASSERT_TRUE(Probe_VBOBytes(gl, empty));

  std::vector<srfTriangle_t> tris = Triangles(4);
  gl->clear();
  IBO_t *ibo = B->createIBO2("tris", 4, tris.data(), VBO_USAGE_DYNAMIC);
  // Four triangles of three 32-bit indexes give 12 indexes and 48 bytes.
  EXPECT_EQ(ibo->indexesSize, 48u);
  EXPECT_EQ(ibo->indexesNum, 12u);
  EXPECT_EQ(Calls("glBindBuffer"), (std::vector<std::string>{
                                       Describe("glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, (double)ibo->indexesVBO}),
                                       Describe("glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, 0}),
                                   }));
  EXPECT_EQ(gl->bufferUsage(ibo->indexesVBO), (unsigned)GL_DYNAMIC_DRAW);
  const uint32_t *idx = (const uint32_t *)Probe_IBOBytes(gl, ibo);
  ASSERT_TRUE(idx);
  for (int t = 0; t < 4; t++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(idx[t * 3 + j], (uint32_t)tris[t].indexes[j]);

  IBO_t *raw = B->createIBO("rawIndexes", data, 24, VBO_USAGE_STATIC);
  // The raw creator knows only a byte size, so it does not derive a count of 6 from these 24
  // bytes.
  EXPECT_EQ(raw->indexesSize, 24u);
  EXPECT_EQ(raw->indexesNum, 0u) << "the caller sets the count";
}

TEST_F(RendererVBO, RebindingKeepsTheMorphFramesAndAnotherBufferResetsThem) {
  VBO_t *a = B->createVBO("a", nullptr, 64, VBO_USAGE_STATIC);
  VBO_t *b = B->createVBO("b", nullptr, 64, VBO_USAGE_STATIC);
  glstate_t *st = B->glState;
  // The counter is compared with this starting value, so only the binds below matter. It rises for
  // a change of buffer, not for each call.
  const int counted = B->backEnd->pc.c_vboVertexBuffers;
  gl->clear();
  B->bindVBO(a);
  EXPECT_EQ(Calls(), (std::vector<std::string>{Describe("glBindBuffer", {GL_ARRAY_BUFFER, (double)a->vertexesVBO})}));
  // a morphing surface sets its frames after the bind
  st->vertexAttribsNewFrame = 3, st->vertexAttribsOldFrame = 2, st->vertexAttribsInterpolation = 0.5f;
  gl->clear();
  B->bindVBO(a);
  EXPECT_EQ(gl->total(), 0);
  EXPECT_EQ(st->vertexAttribsNewFrame, 3u);
  EXPECT_EQ(st->vertexAttribsOldFrame, 2u);
  EXPECT_EQ(st->vertexAttribsInterpolation, 0.5f);
  EXPECT_EQ(B->backEnd->pc.c_vboVertexBuffers, counted + 1);

  B->bindVBO(b);
  EXPECT_EQ(st->currentVBO, b);
  EXPECT_EQ(st->vertexAttribsNewFrame, 0u);
  EXPECT_EQ(st->vertexAttribsOldFrame, 0u);
  EXPECT_EQ(st->vertexAttribsInterpolation, 0.0f);
  EXPECT_EQ(B->backEnd->pc.c_vboVertexBuffers, counted + 2);

  gl->clear();
  // The second call finds nothing bound and sends nothing to GL, hence the single glBindBuffer
  // expected below.
  B->bindNullVBO();
  B->bindNullVBO();
  EXPECT_EQ(Calls("glBindBuffer"), (std::vector<std::string>{Describe("glBindBuffer", {GL_ARRAY_BUFFER, 0})}));
  EXPECT_EQ(st->currentVBO, nullptr);

  const std::string out = Output([&] { B->bindVBO(nullptr); });
  // Only the start of the message is compared, so the wording after the function name is left
  // open.
  EXPECT_EQ(out.rfind("DROP: R_BindVBO", 0), 0u) << out;
}

TEST_F(RendererVBO, IndexBindsAreSkippedWhenCurrentAndCounted) {
  IBO_t *a = B->createIBO("a", nullptr, 12, VBO_USAGE_STATIC);
  IBO_t *b = B->createIBO("b", nullptr, 12, VBO_USAGE_STATIC);
  // Five binds follow, but only three reach GL, and the counter rises by two because unbinding is
  // not counted.
  const int counted = B->backEnd->pc.c_vboIndexBuffers;
  gl->clear();
  B->bindIBO(a);
  B->bindIBO(a);
  B->bindIBO(b);
  B->bindNullIBO();
  B->bindNullIBO();
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         Describe("glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, (double)a->indexesVBO}),
                         Describe("glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, (double)b->indexesVBO}),
                         Describe("glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, 0}),
                     }));
  EXPECT_EQ(B->backEnd->pc.c_vboIndexBuffers, counted + 2);
  EXPECT_EQ(B->glState->currentIBO, nullptr);
  EXPECT_EQ(Output([&] { B->bindIBO(nullptr); }), "DROP: R_BindIBO: NULL ibo\n");
}

TEST_F(RendererVBO, EveryBindIsMarkedInTheLogEvenWhenNothingChanges) {
  LogMarkers();
  VBO_t *vbo = B->createVBO("v", nullptr, 16, VBO_USAGE_STATIC);
  IBO_t *ibo = B->createIBO("i", nullptr, 12, VBO_USAGE_STATIC);
  // Creation binds and unbinds too, so its trace is dropped before the sequence that is compared
  // in full.
  gl->clear();
  B->bindVBO(vbo);
  B->bindVBO(vbo);
  B->bindIBO(ibo);
  B->bindIBO(ibo);
  B->bindNullVBO();
  B->bindNullIBO();
  std::vector<std::string> trace = Trace();
  // Error polls are removed so that the comparison covers just the markers and the binds. Six
  // calls give six markers but four GL binds, and each marker precedes the bind it announces.
  trace.erase(std::remove(trace.begin(), trace.end(), "glGetError()"), trace.end());
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "marker --- R_BindVBO( v ) ---\n",
                       Describe("glBindBuffer", {GL_ARRAY_BUFFER, (double)vbo->vertexesVBO}),
                       "marker --- R_BindVBO( v ) ---\n",
                       "marker --- R_BindIBO( i ) ---\n",
                       Describe("glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, (double)ibo->indexesVBO}),
                       "marker --- R_BindIBO( i ) ---\n",
                       "marker --- R_BindNullVBO ---\n",
                       Describe("glBindBuffer", {GL_ARRAY_BUFFER, 0}),
                       "marker --- R_BindNullIBO ---\n",
                       Describe("glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, 0}),
                   }));
}

TEST_F(RendererVBO, EveryStartMakesTheStreamingBuffersAndTheUnitCubeAnew) {
  B->initVBOs();
  ASSERT_EQ(NumVBOs(), 2);
  ASSERT_EQ(NumIBOs(), 2);
  VBO_t *stream = B->tess->vbo;
  IBO_t *streamIndexes = B->tess->ibo;
  // The streaming buffers are created before the cube, so they take entry 0 in both lists and the
  // cube takes entry 1.
  ASSERT_EQ(stream, VBOAt(0));
  ASSERT_EQ(streamIndexes, IBOAt(0));
  EXPECT_STREQ(stream->name, "tessVertexArray_VBO");
  EXPECT_STREQ(streamIndexes->name, "tessVertexArray_IBO");
  // This is eleven blocks of 160000 bytes. The seven streams checked below use the first seven,
  // with colours starting at 960000.
  EXPECT_EQ(stream->vertexesSize, 1760000u);
  EXPECT_EQ(streamIndexes->indexesSize, 240000u);
  EXPECT_EQ(gl->bufferUsage(stream->vertexesVBO), (unsigned)GL_DYNAMIC_DRAW);
  EXPECT_EQ(gl->bufferUsage(streamIndexes->indexesVBO), (unsigned)GL_DYNAMIC_DRAW);
  const uint32_t offsets[] = {stream->ofsXYZ,      stream->ofsTexCoords, stream->ofsLightCoords, stream->ofsTangents,
                              stream->ofsBinormals, stream->ofsNormals,   stream->ofsColors};
  for (int i = 0; i < 7; i++) EXPECT_EQ(offsets[i], 160000u * i) << i;
  for (uint32_t size : {stream->sizeXYZ, stream->sizeTangents, stream->sizeBinormals, stream->sizeNormals})
    EXPECT_EQ(size, 160000u);
  EXPECT_EQ(stream->ofsPaintColors + stream->ofsLightDirections + stream->ofsBoneIndexes + stream->ofsBoneWeights, 0u);

  VBO_t *cube = tr->unitCubeVBO;
  IBO_t *cubeIndexes = tr->unitCubeIBO;
  ASSERT_EQ(cube, VBOAt(1));
  ASSERT_EQ(cubeIndexes, IBOAt(1));
  EXPECT_STREQ(cube->name, "unitCube_VBO");
  EXPECT_STREQ(cubeIndexes->name, "unitCube_IBO");
  EXPECT_EQ(gl->bufferUsage(cube->vertexesVBO), (unsigned)GL_STATIC_DRAW);
  // Without a vertex the loop over the corners would pass without checking anything.
  ASSERT_GT(cube->vertexesNum, 0u);
  ASSERT_EQ(cubeIndexes->indexesNum % 3, 0u);
  // Positions lie at the start of the buffer, four floats to a vertex, so vertex v begins at xyz[v
  // * 4].
  const float *xyz = (const float *)Probe_VBOBytes(gl, cube);
  const uint32_t *idx = (const uint32_t *)Probe_IBOBytes(gl, cubeIndexes);
  ASSERT_TRUE(xyz && idx);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (uint32_t v = 0; v < cube->vertexesNum; v++) {
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(fabsf(xyz[v * 4 + k]), 1.0f) << "a corner of the unit cube";
      lo[k] = fminf(lo[k], xyz[v * 4 + k]), hi[k] = fmaxf(hi[k], xyz[v * 4 + k]);
    }
    EXPECT_EQ(xyz[v * 4 + 3], 1.0f);
  }
  // Each coordinate is 1 or -1, so an extent of 2 proves that both signs occur on each axis.
  for (int k = 0; k < 3; k++) EXPECT_EQ(hi[k] - lo[k], 2.0f);
  for (uint32_t i = 0; i < cubeIndexes->indexesNum; i++) EXPECT_LT(idx[i], cube->vertexesNum);
  EXPECT_EQ(B->tess->numVertexes + B->tess->numIndexes + B->tess->multiDrawPrimitives, 0) << "the batch is empty";
  EXPECT_EQ(B->glState->currentVBO, nullptr);
  EXPECT_EQ(B->glState->currentIBO, nullptr);

  // a loader adds one; the restart deletes every GL buffer and keeps only the start-up ones
  B->createVBO("loaded", nullptr, 16, VBO_USAGE_STATIC);
  // A bound buffer gives shutdown a mirror to clear. Otherwise currentVBO would already be null
  // and the check after the shutdown would prove nothing.
  B->bindVBO(cube);
  // The GL names are copied out before the shutdown, and the old objects are not read again after
  // it.
  const uint32_t oldNames[] = {stream->vertexesVBO, cube->vertexesVBO, streamIndexes->indexesVBO,
                               cubeIndexes->indexesVBO, VBOAt(2)->vertexesVBO};
  gl->clear();
  B->shutdownVBOs();
  // Three vertex buffers, including the loaded one, and two index buffers.
  EXPECT_EQ(gl->count("glDeleteBuffers"), 5);
  for (uint32_t name : oldNames) EXPECT_FALSE(gl->bufferData(name, nullptr)) << name;
  EXPECT_EQ(B->glState->currentVBO, nullptr);
  EXPECT_EQ(NumVBOs() + NumIBOs(), 0);

  B->initVBOs();
  ASSERT_EQ(NumVBOs(), 2);
  ASSERT_EQ(NumIBOs(), 2);
  // The comparison counts on gl not handing out a deleted name again. All five old names are
  // tried, since a new buffer could otherwise match one of another kind.
  for (uint32_t name : {B->tess->vbo->vertexesVBO, B->tess->ibo->indexesVBO, tr->unitCubeVBO->vertexesVBO,
                        tr->unitCubeIBO->indexesVBO})
    for (uint32_t old : oldNames) EXPECT_NE(name, old) << "a new GL object";
}

TEST_F(RendererVBO, TheListingShowsMegabytesWithTwoTruncatedDecimals) {
  B->initVBOs();
  B->createVBO("big", nullptr, 1572864, VBO_USAGE_STATIC);         // 1.5 MB
  // Rounding would print this as 2.51, so it tells truncation from rounding.
  B->createIBO("indexes", nullptr, 2621440 + 10485, VBO_USAGE_STATIC);  // 2.50999 MB
  const std::string out = Output([&] { B->vboList(); });
  // Vertex buffers come first, then index buffers, each in creation order. The totals add bytes
  // and truncate only once: the index lines shown add up to 2.72, but 240000 + 2631925 bytes
  // already make 2.738, printed as 2.73. Likewise the cube shows as 0.00, yet its bytes lift the
  // vertex total from 3.17 to 3.18.
  EXPECT_EQ(out,
            " size          name\n"
            "----------------------------------------------------------\n"
            "1.67 MB tessVertexArray_VBO\n"
            "0.00 MB unitCube_VBO\n"
            "1.50 MB big\n"
            "0.22 MB tessVertexArray_IBO\n"
            "0.00 MB unitCube_IBO\n"
            "2.50 MB indexes\n"
            " 3 total VBOs\n"
            " 3.18 MB total vertices memory\n"
            " 3 total IBOs\n"
            " 2.73 MB total triangle indices memory\n");
}

}  // namespace
