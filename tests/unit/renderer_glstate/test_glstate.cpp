// The back end's GL state cache on the recording GL: the state word (one
// GL call per real change, fixed order, the alpha-test bits stored without
// GL, bad blend fields refused before anything changes), face culling with
// mirror views, texture units and binds (no rebind, no restamp, r_nobind),
// programs, the vertex attribute arrays (offsets from the bound buffer and
// its frames, GPU skinning, second-frame arrays), the matrix stacks, the
// plain setters, the log markers, and the default state's call order and
// the mirror it leaves.
#include <dlfcn.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_glstate.h"

namespace {

typedef std::vector<std::string> Strings;

const uint32_t kDefaultBits = GLS_DEPTHMASK_TRUE | GLS_DEPTHTEST_DISABLE;

class GLState : public ImageBench {
 protected:
  const glStateProbe_t *G = nullptr;
  const glProbe_t *gl = nullptr;
  glstate_t *S = nullptr;

  void SetUp() override {
    ImageBench::SetUp();
    R_ProbeGLState_t fn = (R_ProbeGLState_t)dlsym(lib, "R_ProbeGLState");
    ASSERT_TRUE(fn);
    G = fn();
    S = G->mirror;
    R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
    ASSERT_TRUE(probeFn);
    gl = probeFn()->gl;
    gl->install(1);
    Set("r_logFile", "1");
    Set("r_nobind", "0");
    G->config2->vboVertexSkinningAvailable = brfalse;
    G->tess->vboVertexSkinning = brfalse;
    G->backEnd->viewParms.isMirror = brfalse;
    G->config->stencilBits = 8;
    G->config2->framebufferObjectAvailable = brtrue;
    G->setDefaultState();
    gl->clear();
  }

  // The GL calls since the last clear, markers left out.
  Strings Calls() {
    Strings out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->describe(i));
    return out;
  }
  Strings Markers() {
    Strings out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }
  // Runs f; the drop message ("" when none) and the captured print-out.
  std::string Drop(const std::function<void()> &f) {
    const std::string out = Output([&] { f(); });
    const size_t at = out.find("DROP: ");
    return at == std::string::npos ? "" : out.substr(at + 6, out.find('\n', at) - at - 6);
  }
};

std::string Join(const Strings &s) {
  std::string out;
  for (const std::string &x : s) out += x + "\n";
  return out;
}

// ---- the state word

TEST_F(GLState, ChangedBitsCallGLOnceInTheFixedOrderAndARepeatCallsNothing) {
  struct Case {
    const char *what;
    std::vector<uint32_t> before;  // applied first, calls not checked
    uint32_t word;
    Strings calls;
  };
  const Case cases[] = {
      {"the start word", {}, kDefaultBits, {}},
      {"less", {}, kDefaultBits | GLS_DEPTHFUNC_LESS, {"glDepthFunc(513)"}},
      {"equal", {}, kDefaultBits | GLS_DEPTHFUNC_EQUAL, {"glDepthFunc(514)"}},
      {"less and equal together are less-or-equal", {kDefaultBits | GLS_DEPTHFUNC_LESS},
       kDefaultBits | GLS_DEPTHFUNC_LESS | GLS_DEPTHFUNC_EQUAL, {"glDepthFunc(515)"}},
      {"blend", {}, kDefaultBits | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA,
       {"glEnable(3042)", "glBlendFunc(770, 771)"}},
      {"other factors keep blending on", {kDefaultBits | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE},
       kDefaultBits | GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO, {"glEnable(3042)", "glBlendFunc(774, 0)"}},
      {"no blend bits disable blending", {kDefaultBits | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE}, kDefaultBits,
       {"glDisable(3042)"}},
      {"colour writes off", {},
       kDefaultBits | GLS_REDMASK_FALSE | GLS_GREENMASK_FALSE | GLS_BLUEMASK_FALSE | GLS_ALPHAMASK_FALSE,
       {"glColorMask(0, 0, 0, 0)"}},
      {"alpha writes off", {}, kDefaultBits | GLS_ALPHAMASK_FALSE, {"glColorMask(1, 1, 1, 0)"}},
      {"depth writes off", {}, GLS_DEPTHTEST_DISABLE, {"glDepthMask(0)"}},
      {"lines", {}, kDefaultBits | GLS_POLYMODE_LINE, {"glPolygonMode(1032, 6913)"}},
      {"depth test", {}, GLS_DEPTHMASK_TRUE, {"glEnable(2929)"}},
      {"stencil test", {}, kDefaultBits | GLS_STENCILTEST_ENABLE, {"glEnable(2960)"}},
      {"stencil test off", {kDefaultBits | GLS_STENCILTEST_ENABLE}, kDefaultBits, {"glDisable(2960)"}},
      {"everything at once, in order", {},
       GLS_DEPTHFUNC_EQUAL | GLS_SRCBLEND_ONE | GLS_DSTBLEND_SRC_COLOR | GLS_REDMASK_FALSE | GLS_POLYMODE_LINE |
           GLS_STENCILTEST_ENABLE,
       {"glDepthFunc(514)", "glEnable(3042)", "glBlendFunc(1, 768)", "glColorMask(0, 1, 1, 1)", "glDepthMask(0)",
        "glPolygonMode(1032, 6913)", "glEnable(2929)", "glEnable(2960)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    G->setDefaultState();
    for (uint32_t w : c.before) G->state(w);
    gl->clear();
    G->state(c.word);
    EXPECT_EQ(Join(Calls()), Join(c.calls));
    EXPECT_EQ(S->glStateBits, c.word);
    gl->clear();
    G->state(c.word);
    EXPECT_EQ(gl->total(), 0) << Join(Calls());
  }
}

TEST_F(GLState, AlphaTestBitsAreStoredWithoutAnyGLCall) {
  const uint32_t blend = kDefaultBits | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
  G->state(blend);
  for (uint32_t atest : {(uint32_t)GLS_ATEST_GT_0, (uint32_t)GLS_ATEST_LT_128, (uint32_t)GLS_ATEST_GE_128, 0u}) {
    gl->clear();
    G->state(blend | atest);
    EXPECT_EQ(gl->total(), 0) << Join(Calls());
    EXPECT_EQ(S->glStateBits, blend | atest);
  }
}

TEST_F(GLState, BadBlendFieldsDropBeforeChangingAnything) {
  struct Case {
    uint32_t blendBits;
    const char *message;
  };
  const Case cases[] = {
      {GLS_SRCBLEND_ONE, "GL_State: invalid dst blend state bits"},
      {GLS_DSTBLEND_ONE, "GL_State: invalid src blend state bits"},
      // the source field is judged first
      {GLS_SRCBLEND_ONE | GLS_SRCBLEND_ZERO, "GL_State: invalid src blend state bits"},
      {GLS_SRCBLEND_ONE | GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE, "GL_State: invalid src blend state bits"},
      {GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DSTBLEND_SRC_ALPHA, "GL_State: invalid dst blend state bits"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    G->setDefaultState();
    gl->clear();
    // the depth function changes too: it must not reach GL for a refused word
    EXPECT_EQ(Drop([&] { G->state(kDefaultBits | GLS_DEPTHFUNC_EQUAL | c.blendBits); }), c.message);
    EXPECT_EQ(S->glStateBits, kDefaultBits);
    EXPECT_EQ(gl->total() - gl->count("glStringMarkerGREMEDY"), 0) << Join(Calls());
    EXPECT_EQ(S->depthFunc, GL_LEQUAL);
  }
}

// ---- face culling

TEST_F(GLState, CullingFollowsTheCullTypeAndAMirrorReversesTheWinding) {
  struct Case {
    const char *what;
    int from;
    brboolean mirror;
    int to;
    Strings calls;
    int cullFace, frontFace;
  };
  const Case cases[] = {
      {"front after two-sided", CT_TWO_SIDED, brfalse, CT_FRONT_SIDED, {"glEnable(2884)"}, GL_FRONT, GL_CCW},
      {"back after two-sided", CT_TWO_SIDED, brfalse, CT_BACK_SIDED, {"glEnable(2884)", "glCullFace(1029)"},
       GL_BACK, GL_CCW},
      {"front in a mirror", CT_TWO_SIDED, brtrue, CT_FRONT_SIDED, {"glEnable(2884)", "glFrontFace(2304)"},
       GL_FRONT, GL_CW},
      {"back after front", CT_FRONT_SIDED, brfalse, CT_BACK_SIDED, {"glCullFace(1029)"}, GL_BACK, GL_CCW},
      {"two-sided after front", CT_FRONT_SIDED, brfalse, CT_TWO_SIDED, {"glDisable(2884)"}, GL_FRONT, GL_CCW},
      {"the same type again", CT_FRONT_SIDED, brtrue, CT_FRONT_SIDED, {}, GL_FRONT, GL_CCW},
      // a view starts with the unknown mark after two-sided drawing: culling must come back
      {"front after the unknown mark", -1, brfalse, CT_FRONT_SIDED, {"glEnable(2884)"}, GL_FRONT, GL_CCW},
      {"front in a mirror after the unknown mark", -1, brtrue, CT_FRONT_SIDED,
       {"glEnable(2884)", "glFrontFace(2304)"}, GL_FRONT, GL_CW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    G->setDefaultState();
    G->backEnd->viewParms.isMirror = brfalse;
    if (c.from >= 0) G->cull(c.from);
    if (c.from < 0) S->faceCulling = -1;
    G->backEnd->viewParms.isMirror = c.mirror;
    gl->clear();
    G->cull(c.to);
    EXPECT_EQ(Join(Calls()), Join(c.calls));
    EXPECT_EQ(S->faceCulling, c.to);
    EXPECT_EQ(S->cullFace, c.cullFace);
    EXPECT_EQ(S->frontFace, c.frontFace);
  }
}

// ---- texture units and binds

TEST_F(GLState, TextureUnitsOutsideTheThirtyTwoDropAndLeaveTheActiveUnit) {
  G->selectTexture(31);
  EXPECT_EQ(Join(Calls()), "glActiveTexture(34015)\n");
  EXPECT_EQ(Markers(), Strings{"glActiveTextureARB( GL_TEXTURE31_ARB )\n"});
  gl->clear();
  G->selectTexture(31);
  EXPECT_EQ(gl->total(), 0);
  for (int unit : {32, -1}) {
    EXPECT_EQ(Drop([&] { G->selectTexture(unit); }), "GL_SelectTexture: unit = " + std::to_string(unit));
    EXPECT_EQ(S->currenttmu, 31);
  }
  EXPECT_EQ(gl->total(), 0);
}

class GLStateBind : public GLState {
 protected:
  image_t a, b, cube, black, fallback;
  void SetUp() override {
    GLState::SetUp();
    Image(&a, "a", GL_TEXTURE_2D, 7);
    Image(&b, "b", GL_TEXTURE_2D, 8);
    Image(&cube, "cube", GL_TEXTURE_CUBE_MAP, 9);
    Image(&black, "_black", GL_TEXTURE_2D, 2);
    Image(&fallback, "_default", GL_TEXTURE_2D, 1);
    G->tr->blackImage = &black;
    G->tr->defaultImage = &fallback;
    G->tr->frameCount = 10;
  }
  void TearDown() override {
    G->tr->blackImage = G->tr->defaultImage = nullptr;
    GLState::TearDown();
  }
  static void Image(image_t *im, const char *name, unsigned type, unsigned texnum) {
    memset(im, 0, sizeof(*im));
    strcpy(im->name, name);
    im->type = type;
    im->texnum = texnum;
    im->frameUsed = -1;
  }
};

TEST_F(GLStateBind, ARebindNeitherBindsNorStampsAndAnotherUnitBindsAgain) {
  G->bind(&a);
  EXPECT_EQ(Join(Calls()), "glBindTexture(3553, 7)\n");
  EXPECT_EQ(Markers(), Strings{"--- GL_Bind( a ) ---\n"});
  EXPECT_EQ(a.frameUsed, 10);
  EXPECT_EQ(S->currenttextures[0], 7);

  G->tr->frameCount = 11;
  gl->clear();
  G->bind(&a);
  EXPECT_EQ(Join(Calls()), "");
  EXPECT_EQ(a.frameUsed, 10);

  G->selectTexture(1);
  gl->clear();
  G->bind(&a);
  EXPECT_EQ(Join(Calls()), "glBindTexture(3553, 7)\n");
  EXPECT_EQ(a.frameUsed, 11);
  EXPECT_EQ(S->currenttextures[1], 7);

  G->bind(&cube);  // a texture of another target replaces it on that unit
  EXPECT_EQ(S->currenttextures[1], 9);
  EXPECT_EQ(S->currenttextures[0], 7);
}

TEST_F(GLStateBind, WithNobindEveryImageBindsTheBlackTextureOnItsOwnTarget) {
  Set("r_nobind", "1");
  G->bind(&a);
  G->bind(&b);  // the same binding as far as the unit goes
  EXPECT_EQ(Join(Calls()), "glBindTexture(3553, 2)\n");
  EXPECT_EQ(a.frameUsed, 10);
  EXPECT_EQ(b.frameUsed, -1);
  G->selectTexture(2);
  gl->clear();
  G->bind(&cube);
  EXPECT_EQ(Join(Calls()), "glBindTexture(34067, 2)\n");
  EXPECT_EQ(cube.frameUsed, 10);
}

TEST_F(GLStateBind, ANullImageWarnsAndBindsTheDefaultImage) {
  const std::string out = Output([&] { G->bind(nullptr); });
  EXPECT_NE(out.find("GL_Bind: NULL image\n"), std::string::npos) << out;
  EXPECT_EQ(Join(Calls()), "glBindTexture(3553, 1)\n");
  EXPECT_EQ(fallback.frameUsed, 10);
  EXPECT_EQ(Markers(), Strings{});
}

TEST_F(GLStateBind, UnbindEmptiesTheUnitInGLAndInTheMirror) {
  G->bind(&cube);
  gl->clear();
  G->unbind(&cube);
  EXPECT_EQ(Join(Calls()), "glBindTexture(34067, 0)\n");
  EXPECT_EQ(S->currenttextures[0], 0);
  gl->clear();
  G->bind(&cube);
  EXPECT_EQ(Join(Calls()), "glBindTexture(34067, 9)\n");
}

// ---- programs

TEST_F(GLState, AProgramIsUsedOnceAndTheNullProgramOnlyWhenOneIsCurrent) {
  shaderProgram_t *p = G->program(0, "generic", "USE_ALPHA_TESTING ", 5);
  shaderProgram_t *other = G->program(1, "generic", "", 6);
  G->bindProgram(p);
  G->bindProgram(p);
  EXPECT_EQ(Join(Calls()), "glUseProgram(5)\n");
  EXPECT_EQ(S->currentProgram, p);
  G->bindProgram(other);
  G->bindProgram(p);
  G->bindProgram(nullptr);
  G->bindNullProgram();
  EXPECT_EQ(Join(Calls()), "glUseProgram(5)\nglUseProgram(6)\nglUseProgram(5)\nglUseProgram(0)\n");
  EXPECT_EQ(S->currentProgram, nullptr);
  const std::string bound = "--- GL_BindProgram( name = 'generic', macros = 'USE_ALPHA_TESTING ' ) ---\n";
  const std::string plain = "--- GL_BindProgram( name = 'generic', macros = '' ) ---\n";
  EXPECT_EQ(Join(Markers()),
            Join({bound, bound, plain, bound, "--- GL_BindNullProgram ---\n", "--- GL_BindNullProgram ---\n"}));
}

// ---- vertex attributes

class GLStateAttribs : public GLState {
 protected:
  VBO_t vbo;
  void SetUp() override {
    GLState::SetUp();
    memset(&vbo, 0, sizeof(vbo));
    strcpy(vbo.name, "frames");
    vbo.ofsXYZ = 1000, vbo.sizeXYZ = 100;
    vbo.ofsTexCoords = 2000;
    vbo.ofsLightCoords = 3000;
    vbo.ofsTangents = 4000, vbo.sizeTangents = 10;
    vbo.ofsBinormals = 5000, vbo.sizeBinormals = 20;
    vbo.ofsNormals = 6000, vbo.sizeNormals = 30;
    vbo.ofsColors = 7000;
    vbo.ofsBoneIndexes = 8000;
    vbo.ofsBoneWeights = 9000;
    S->currentVBO = &vbo;
    S->vertexAttribsOldFrame = 2;
    S->vertexAttribsNewFrame = 3;
    S->vertexAttribsInterpolation = 0.5f;
  }
  void TearDown() override {
    S->currentVBO = nullptr;
    S->vertexAttribsInterpolation = 0;
    S->vertexAttribsOldFrame = S->vertexAttribsNewFrame = 0;
    GLState::TearDown();
  }
  Strings Named(const char *entry) {
    Strings out;
    for (const std::string &c : Calls())
      if (!c.compare(0, strlen(entry) + 1, std::string(entry) + "(")) out.push_back(c);
    return out;
  }
};

const uint32_t kAllAttribs = ATTR_POSITION | ATTR_TEXCOORD | ATTR_LIGHTCOORD | ATTR_TANGENT | ATTR_BINORMAL |
                             ATTR_NORMAL | ATTR_COLOR | ATTR_BONE_INDEXES | ATTR_BONE_WEIGHTS | ATTR_POSITION2 |
                             ATTR_TANGENT2 | ATTR_BINORMAL2 | ATTR_NORMAL2;

TEST_F(GLStateAttribs, EveryArrayPointsIntoTheBoundBufferAtItsStreamAndFrame) {
  G->vertexAttribsState(kAllAttribs);
  // index, components, type, normalised, stride, offset (old frame 2, new frame 3)
  EXPECT_EQ(Join(Named("glVertexAttribPointer")), Join({
                                                       "glVertexAttribPointer(0, 4, 5126, 0, 0, 1200)",
                                                       "glVertexAttribPointer(1, 4, 5126, 0, 0, 2000)",
                                                       "glVertexAttribPointer(2, 4, 5126, 0, 0, 3000)",
                                                       "glVertexAttribPointer(3, 3, 5126, 0, 16, 4020)",
                                                       "glVertexAttribPointer(4, 3, 5126, 0, 16, 5040)",
                                                       "glVertexAttribPointer(5, 3, 5126, 0, 16, 6060)",
                                                       "glVertexAttribPointer(6, 4, 5126, 0, 0, 7000)",
                                                       "glVertexAttribPointer(7, 4, 5124, 0, 0, 8000)",
                                                       "glVertexAttribPointer(8, 4, 5126, 0, 0, 9000)",
                                                       "glVertexAttribPointer(9, 4, 5126, 0, 0, 1300)",
                                                       "glVertexAttribPointer(10, 3, 5126, 0, 16, 4030)",
                                                       "glVertexAttribPointer(11, 3, 5126, 0, 16, 5060)",
                                                       "glVertexAttribPointer(12, 3, 5126, 0, 16, 6090)",
                                                   }));
  Strings enables;
  for (int i = 0; i < ATTR_INDEX_MAX; i++) enables.push_back("glEnableVertexAttribArray(" + std::to_string(i) + ")");
  EXPECT_EQ(Join(Named("glEnableVertexAttribArray")), Join(enables));
  EXPECT_EQ(S->vertexAttribsState, kAllAttribs);
  // the markers name the buffer, each pointer and each switched array
  const Strings m = Markers();
  ASSERT_EQ(m.size(), 1u + 2 * ATTR_INDEX_MAX);
  EXPECT_EQ(m[0], "--- GL_VertexAttribPointers( frames ) ---\n");
  const char *const names[ATTR_INDEX_MAX] = {"POSITION",     "TEXCOORD",     "LIGHTCOORD", "TANGENT",
                                             "BINORMAL",     "NORMAL",       "COLOR",      "BONE_INDEXES",
                                             "BONE_WEIGHTS", "POSITION2",    "TANGENT2",   "BINORMAL2",
                                             "NORMAL2"};
  for (int i = 0; i < ATTR_INDEX_MAX; i++) {
    EXPECT_EQ(m[1 + i], std::string("glVertexAttribPointerARB( ATTR_INDEX_") + names[i] + " )\n");
    EXPECT_EQ(m[1 + ATTR_INDEX_MAX + i], std::string("glEnableVertexAttribArrayARB( ATTR_INDEX_") + names[i] + " )\n");
  }
}

TEST_F(GLStateAttribs, PointersAreRenewedEveryCallWhileOnlyChangedArraysSwitch) {
  G->vertexAttribsState(ATTR_POSITION | ATTR_COLOR);
  vbo.ofsXYZ = 500;  // another buffer's layout under the same record
  gl->clear();
  G->vertexAttribsState(ATTR_POSITION | ATTR_COLOR);
  EXPECT_EQ(Join(Calls()), Join({"glVertexAttribPointer(0, 4, 5126, 0, 0, 700)",
                                 "glVertexAttribPointer(6, 4, 5126, 0, 0, 7000)"}));
  gl->clear();
  G->vertexAttribsState(ATTR_POSITION | ATTR_TEXCOORD);
  EXPECT_EQ(Join(Calls()), Join({"glVertexAttribPointer(0, 4, 5126, 0, 0, 700)",
                                 "glVertexAttribPointer(1, 4, 5126, 0, 0, 2000)", "glEnableVertexAttribArray(1)",
                                 "glDisableVertexAttribArray(6)"}));
  EXPECT_EQ(Markers().back(), "glDisableVertexAttribArrayARB( ATTR_INDEX_COLOR )\n");
}

TEST_F(GLStateAttribs, GPUSkinningAddsTheBoneArraysOnlyWhenDriverAndBatchUseIt) {
  struct Case {
    brboolean available, skinning;
    Strings enables;
  };
  const Case cases[] = {
      {brtrue, brtrue,
       {"glEnableVertexAttribArray(0)", "glEnableVertexAttribArray(7)", "glEnableVertexAttribArray(8)"}},
      {brtrue, brfalse, {"glEnableVertexAttribArray(0)"}},
      {brfalse, brtrue, {"glEnableVertexAttribArray(0)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "available " << c.available << " skinning " << c.skinning);
    S->vertexAttribsState = 0;
    G->config2->vboVertexSkinningAvailable = c.available;
    G->tess->vboVertexSkinning = c.skinning;
    gl->clear();
    G->vertexAttribsState(ATTR_POSITION);
    EXPECT_EQ(Join(Named("glEnableVertexAttribArray")), Join(c.enables));
    EXPECT_EQ(Named("glVertexAttribPointer").size(), c.enables.size());
  }
  G->config2->vboVertexSkinningAvailable = brfalse;
  G->tess->vboVertexSkinning = brfalse;
}

TEST_F(GLStateAttribs, SecondFrameArraysWithoutInterpolationAreEnabledButNotPointed) {
  S->vertexAttribsInterpolation = 0;
  G->vertexAttribsState(ATTR_POSITION | ATTR_NORMAL | ATTR_POSITION2 | ATTR_TANGENT2 | ATTR_BINORMAL2 | ATTR_NORMAL2);
  EXPECT_EQ(Join(Named("glVertexAttribPointer")), Join({"glVertexAttribPointer(0, 4, 5126, 0, 0, 1200)",
                                                        "glVertexAttribPointer(5, 3, 5126, 0, 16, 6060)"}));
  EXPECT_EQ(Join(Named("glEnableVertexAttribArray")),
            Join({"glEnableVertexAttribArray(0)", "glEnableVertexAttribArray(5)", "glEnableVertexAttribArray(9)",
                  "glEnableVertexAttribArray(10)", "glEnableVertexAttribArray(11)", "glEnableVertexAttribArray(12)"}));
}

TEST_F(GLStateAttribs, PointersWithoutABoundBufferEndTheProcess) {
  S->currentVBO = nullptr;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        G->vertexAttribsState(ATTR_POSITION);
      },
      testing::ExitedWithCode(3), "FATAL: GL_VertexAttribPointers: no VBO bound");
}

// ---- matrix stacks

class GLStateMatrices : public GLState {
 protected:
  static void Identity(matrix_t m) {
    memset(m, 0, sizeof(matrix_t));
    m[0] = m[5] = m[10] = m[15] = 1;
  }
  static void Translation(matrix_t m, float x, float y, float z) {
    Identity(m);
    m[12] = x, m[13] = y, m[14] = z;
  }
};

TEST_F(GLStateMatrices, FourPushesFitTheFifthOverflowsAndAPopAtTheBottomUnderflows) {
  for (int i = 1; i <= 4; i++) {
    EXPECT_EQ(Drop([&] { G->pushMatrix(); }), "");
    EXPECT_EQ(S->stackIndex, i);
  }
  EXPECT_EQ(Drop([&] { G->pushMatrix(); }), "GL_PushMatrix: stack overflow = 4");
  EXPECT_EQ(S->stackIndex, 4);
  for (int i = 3; i >= 0; i--) {
    EXPECT_EQ(Drop([&] { G->popMatrix(); }), "");
    EXPECT_EQ(S->stackIndex, i);
  }
  const std::string under = Drop([&] { G->popMatrix(); });
  EXPECT_NE(under.find("underflow"), std::string::npos) << under;
  EXPECT_EQ(S->stackIndex, 0);
  EXPECT_EQ(gl->total(), 0);  // the stacks are the renderer's own
}

TEST_F(GLStateMatrices, ALevelKeepsItsMatricesAcrossPopAndPush) {
  matrix_t m, top;
  Translation(m, 1, 2, 3);
  Translation(top, 4, 5, 6);
  G->loadModelViewMatrix(m);
  G->pushMatrix();
  G->loadModelViewMatrix(top);
  G->popMatrix();
  EXPECT_EQ(memcmp(S->modelViewMatrix[0], m, sizeof(m)), 0);
  G->pushMatrix();  // nothing is copied up: the level still holds what was loaded there
  EXPECT_EQ(memcmp(S->modelViewMatrix[1], top, sizeof(top)), 0);
}

TEST_F(GLStateMatrices, LoadingRecomputesProjectionTimesModelViewOnlyOnAChange) {
  matrix_t projection, modelView;
  Identity(projection);
  projection[0] = 2, projection[5] = 3, projection[10] = 4;
  Translation(modelView, 5, 6, 7);
  G->loadProjectionMatrix(projection);
  G->loadModelViewMatrix(modelView);
  const float *mvp = S->modelViewProjectionMatrix[0];
  // projection first: the translation is scaled (the other order keeps 5, 6, 7)
  EXPECT_FLOAT_EQ(mvp[0], 2);
  EXPECT_FLOAT_EQ(mvp[12], 10);
  EXPECT_FLOAT_EQ(mvp[13], 18);
  EXPECT_FLOAT_EQ(mvp[14], 28);
  EXPECT_FLOAT_EQ(mvp[15], 1);

  // an equal load leaves the product alone, even a product made stale on purpose
  S->modelViewProjectionMatrix[0][3] = 99;
  matrix_t same;
  memcpy(same, modelView, sizeof(same));
  G->loadModelViewMatrix(same);
  G->loadProjectionMatrix(projection);
  EXPECT_FLOAT_EQ(S->modelViewProjectionMatrix[0][3], 99);
  same[13] = 0;
  G->loadModelViewMatrix(same);
  EXPECT_FLOAT_EQ(S->modelViewProjectionMatrix[0][3], 0);
  EXPECT_FLOAT_EQ(S->modelViewProjectionMatrix[0][13], 0);
  EXPECT_EQ(gl->total(), 0);
}

// ---- the plain setters

TEST_F(GLState, EachSetterCallsGLOnlyWhenAnyOfItsValuesDiffers) {
  struct Case {
    const char *entry;
    std::function<void(int)> set;  // one value per variant
  };
  const Case cases[] = {
      {"glBlendFunc", [&](int v) { G->blendFunc(GL_ONE, v ? GL_ONE : GL_ZERO); }},
      {"glClearColor", [&](int v) { G->clearColor(0.25f, 0.5f, 0.75f, v ? 1.0f : 0.5f); }},
      {"glClearDepth", [&](int v) { G->clearDepth(v ? 0.5 : 0.25); }},
      {"glClearStencil", [&](int v) { G->clearStencil(v ? 0 : 1); }},
      {"glColorMask", [&](int v) { G->colorMask(GL_TRUE, GL_TRUE, GL_TRUE, v ? GL_TRUE : GL_FALSE); }},
      {"glCullFace", [&](int v) { G->cullFace(v ? GL_BACK : GL_FRONT_AND_BACK); }},
      {"glDepthFunc", [&](int v) { G->depthFunc(v ? GL_ALWAYS : GL_GREATER); }},
      {"glDepthMask", [&](int v) { G->depthMask(v ? GL_FALSE : GL_TRUE); }},
      {"glDrawBuffer", [&](int v) { G->drawBuffer(v ? GL_NONE : GL_BACK); }},
      {"glFrontFace", [&](int v) { G->frontFace(v ? GL_CW : GL_CCW); }},
      {"glPolygonMode", [&](int v) { G->polygonMode(v ? GL_FRONT : GL_FRONT_AND_BACK, GL_LINE); }},
      {"glPolygonOffset", [&](int v) { G->polygonOffset(-1, v ? -2.0f : -3.0f); }},
      {"glScissor", [&](int v) { G->scissor(0, 0, 64, v ? 32 : 48); }},
      {"glViewport", [&](int v) { G->viewport(v ? 1 : 0, 0, 64, 48); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    gl->clear();
    c.set(1);
    c.set(1);
    EXPECT_EQ(gl->count(c.entry), 1);
    c.set(0);
    c.set(0);
    c.set(1);
    EXPECT_EQ(gl->count(c.entry), 3);
    EXPECT_EQ(gl->total(), 3);
  }
}

TEST_F(GLState, WithoutTheLogSettingNoMarkerIsSent) {
  Set("r_logFile", "0");
  image_t im;
  memset(&im, 0, sizeof(im));
  strcpy(im.name, "quiet");
  im.type = GL_TEXTURE_2D;
  im.texnum = 3;
  G->selectTexture(1);
  G->bind(&im);
  G->bindNullProgram();
  G->setDefaultState();
  EXPECT_EQ(gl->count("glStringMarkerGREMEDY"), 0);
  EXPECT_GT(gl->total(), 0);
}

// ---- the default state

TEST_F(GLState, DefaultStateSendsItsStepsInOrderWhateverTheMirrorHeld) {
  struct Case {
    const char *what;
    glDriverType_t driver;
    int units, stencilBits;
    brboolean fbo;
    Strings calls;
  };
  const Strings tail = {"glDepthFunc(515)",
                        "glUseProgram(0)",
                        "glBindBuffer(34962, 0)",
                        "glBindBuffer(34963, 0)",
                        "glEnableVertexAttribArray(0)"};
  const Strings end = {"glPolygonMode(1032, 6914)", "glDepthMask(1)", "glDisable(2929)", "glEnable(3089)",
                       "glDisable(3042)"};
  const Strings fbo = {"glBindFramebuffer(36160, 0)", "glBindRenderbuffer(36161, 0)"};
  auto Seq = [&](std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Strings head = {"glClearDepth(1)", "glClearStencil(128)", "glFrontFace(2305)", "glCullFace(1028)",
                        "glDisable(2884)", "glVertexAttrib4f(6, 1, 1, 1, 1)"};
  const Strings headFewStencil = {"glClearDepth(1)", "glFrontFace(2305)", "glCullFace(1028)", "glDisable(2884)",
                                  "glVertexAttrib4f(6, 1, 1, 1, 1)"};
  Strings units32;
  for (int u = 31; u >= 0; u--) units32.push_back("glActiveTexture(" + std::to_string(33984 + u) + ")");
  const Case cases[] = {
      {"two units, frame buffers", GLDRV_MESA, 2, 8, brtrue,
       Seq({head, {"glActiveTexture(33985)", "glActiveTexture(33984)"}, tail, fbo, end})},
      {"no multitexture, three stencil bits, no frame buffers", GLDRV_MESA, 0, 3, brfalse,
       Seq({headFewStencil, tail, end})},
      {"a GL 3 driver filters all 32 units", GLDRV_OPENGL3, 4, 8, brtrue, Seq({head, units32, tail, fbo, end})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    G->config->driverType = c.driver;
    G->config->maxActiveTextures = c.units;
    G->config->stencilBits = c.stencilBits;
    G->config2->framebufferObjectAvailable = c.fbo;
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round ? "with the mirror already in step" : "from a mirror of another state");
      if (!round) {
        // a mirror that claims the start state's values while GL may differ,
        // and leftovers of drawing
        S->clearDepth = 1.0;
        S->depthMask = 1;
        S->depthFunc = GL_LEQUAL;
        S->frontFace = GL_CCW;
        S->faceCulling = CT_FRONT_SIDED;
        S->glStateBits = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
        S->vertexAttribsState = ATTR_POSITION | ATTR_COLOR;
        S->currentProgram = (shaderProgram_t *)&c;
        S->currentVBO = (VBO_t *)&c;
        S->currentIBO = (IBO_t *)&c;
        S->currentFBO = (FBO_t *)&c;
        S->stackIndex = 3;
        for (int i = 0; i < MAX_GLSTACK; i++) S->modelViewMatrix[i][12] = S->projectionMatrix[i][1] = 5;
        S->modelViewProjectionMatrix[2][7] = 5;
      }
      gl->clear();
      G->setDefaultState();
      EXPECT_EQ(Join(Calls()), Join(c.calls));
      EXPECT_EQ(Markers().front(), "--- GL_SetDefaultState ---\n");

      EXPECT_EQ(S->faceCulling, CT_TWO_SIDED);
      EXPECT_EQ(S->glStateBits, kDefaultBits);
      EXPECT_EQ(S->vertexAttribsState, 0u);
      EXPECT_EQ(S->currentProgram, nullptr);
      EXPECT_EQ(S->currentVBO, nullptr);
      EXPECT_EQ(S->currentIBO, nullptr);
      if (c.fbo) EXPECT_EQ(S->currentFBO, nullptr);
      EXPECT_EQ(S->currenttmu, 0);
      EXPECT_EQ(S->stackIndex, 0);
      EXPECT_EQ(S->clearDepth, 1.0);
      if (c.stencilBits > 3) EXPECT_EQ(S->clearStencil, 128);
      EXPECT_EQ(S->frontFace, GL_CCW);
      EXPECT_EQ(S->cullFace, GL_FRONT);
      EXPECT_EQ(S->depthFunc, GL_LEQUAL);
      EXPECT_EQ(S->polygonFace, GL_FRONT_AND_BACK);
      EXPECT_EQ(S->polygonMode, GL_FILL);
      EXPECT_EQ(S->depthMask, 1);
      matrix_t identity;
      memset(identity, 0, sizeof(identity));
      identity[0] = identity[5] = identity[10] = identity[15] = 1;
      for (int i = 0; i < MAX_GLSTACK; i++) {
        EXPECT_EQ(memcmp(S->modelViewMatrix[i], identity, sizeof(identity)), 0) << i;
        EXPECT_EQ(memcmp(S->projectionMatrix[i], identity, sizeof(identity)), 0) << i;
        EXPECT_EQ(memcmp(S->modelViewProjectionMatrix[i], identity, sizeof(identity)), 0) << i;
      }
    }
  }
  S->currentFBO = nullptr;
}

TEST_F(GLState, AfterTheDefaultStateEveryUnsetValueReachesGLOnItsFirstRequest) {
  // a zeroed mirror would take these for GL's own values and send nothing
  G->setDefaultState();
  gl->clear();
  G->state(kDefaultBits | GLS_REDMASK_FALSE | GLS_GREENMASK_FALSE | GLS_BLUEMASK_FALSE | GLS_ALPHAMASK_FALSE);
  G->blendFunc(GL_ZERO, GL_ZERO);
  G->drawBuffer(GL_NONE);
  G->clearColor(0, 0, 0, 0);
  G->polygonOffset(0, 0);
  G->scissor(0, 0, 0, 0);
  G->viewport(0, 0, 0, 0);
  EXPECT_EQ(Join(Calls()), Join({"glColorMask(0, 0, 0, 0)", "glBlendFunc(0, 0)", "glDrawBuffer(0)",
                                 "glClearColor(0, 0, 0, 0)", "glPolygonOffset(0, 0)", "glScissor(0, 0, 0, 0)",
                                 "glViewport(0, 0, 0, 0)"}));
}

}  // namespace
