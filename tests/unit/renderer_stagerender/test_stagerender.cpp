// The stage renderers of ordinary surface stages on the recording GL: the
// uniforms each uploads and their order, the texture units, the compile
// macros of the bound permutation, the white diffuse of a lightmap drawn
// as colour map, the opaque state under r_showLightMaps, the lightmap and
// deluxe map choice, normal mapping without a normal map, the reflection
// probes, the depth pre-pass colour and lightmap coordinates, and when
// the programs deform vertexes. The batch draw itself is not reached here
// (the draw call belongs to the batch); everything before it is.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_stagerender.h"

namespace stagerender_test {
namespace {

typedef std::vector<std::string> Strings;

// Base that Units() takes away from the argument of glActiveTexture, so 0x84C3 reads as unit 3.
enum : unsigned { T_TEXTURE0 = 0x84C0 };

// every uniform a stage renderer may upload
const char *const kUniformNames[] = {
    "u_ColorMap", "u_NormalMap", "u_ColorTextureMatrix", "u_DiffuseTextureMatrix", "u_NormalTextureMatrix",
    "u_SpecularTextureMatrix", "u_AlphaTest", "u_AmbientColor", "u_ViewOrigin", "u_LightDir", "u_LightColor",
    "u_LightWrapAround", "u_Color", "u_ModelMatrix", "u_ModelViewProjectionMatrix", "u_BoneMatrix",
    "u_VertexInterpolation", "u_PortalPlane", "u_DepthScale", "u_EnvironmentInterpolation", "u_DeformParms",
    "u_Time", "u_ColorModulate"};

// One recorded glUniform* call. The name is "?" when the location belongs to none of the names in
// kUniformNames.
struct Upload {
  std::string name;
  std::vector<double> args;  // after the location
};

// The bench shared by the tests. A test calls Begin() for each case, changes the state reached
// through S, runs one renderer inside Run(), and then reads the recorded GL calls back through
// Uploads(), Units() and Markers().
class StageRender : public ImageBench {
 public:
  // The library's probe table, null until Begin() has looked it up. The renderers and the state
  // they read are reached through it.
  const stageRenderProbe_t *S = nullptr;
  // Rebuilt by each Begin(), because the locations belong to the programs that were just built.
  std::map<int, std::string> uniformAt;  // location -> name
  std::vector<void *> savedLists;
  // True only once init() has run without a drop, so End() never shuts down a bench that did not
  // come up.
  bool started = false;

  // Left empty so that starting is up to Begin(), which chooses the driver caps and may run many
  // times in one test.
  void SetUp() override {}

  // A bench with the programs built: the GL 3 class with vertex deforms in
  // the programs unless gpuDeforms is false.
  void Begin(bool gpuDeforms = true) {
    // Takes down the bench of the previous case first, so every case starts with new programs and
    // fresh uniform caches and the expected upload lists do not depend on the order of the cases.
    End();
    // Without this, a cvar set by one case, such as r_parallaxMapping, would still hold in the
    // next one.
    Fake_CvarResetAll();
    Caps caps;
    caps.c.driverType = gpuDeforms ? GLDRV_OPENGL3 : GLDRV_MESA;
    caps.c2.vboVertexSkinningAvailable = brtrue;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    ASSERT_TRUE(fn);
    S = fn();
    gl->install(1);
    // The cvar and the program files have to be in place before init() runs below.
    SetInt("r_vboDeformVertexes", gpuDeforms ? 1 : 0);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    uniformAt.clear();
    for (const char *name : kUniformNames) uniformAt[S->location(name)] = name;
    // The order matters: reset() first, then the texture names that went with the old images, and
    // Fixture() last so that its values are not wiped again.
    S->reset();
    named.clear();
    Fixture();
    SetInt("r_logFile", 1);
    // Drops the calls made while building, so that the helpers see only what a renderer does.
    gl->clear();
  }

  void End() {
    if (!started) return;
    started = false;
    // SetLists() put plain image pointers into these lists. They are emptied before shutdown() so
    // that it does not walk over them.
    S->tr->lightmaps.currentElements = S->tr->deluxemaps.currentElements = 0;
    Output([&] { S->shutdown(); });
    S->reset();
  }

  void TearDown() override {
    // End() calls through S, so it has to come before the base class takes the bench down.
    End();
    ImageBench::TearDown();
  }

  // Non-zero values everywhere, so that no upload meets an equal cache.
  void Fixture() {
    shaderStage_t *st = S->stage;
    // The alpha test bit is what brings u_AlphaTest and USE_ALPHA_TESTING into the expected lists
    // of the tests below.
    st->stateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128;
    // Vertex colour gives a u_ColorModulate that differs from a fresh cache, so the upload shows
    // up. The constant colour of the depth pass does not, and its expected list leaves the uniform
    // out.
    st->rgbGen = CGEN_VERTEX;
    st->alphaGen = AGEN_CONST;
    // A one-step expression with the constant 0.5, which gives u_LightWrapAround a non-zero value
    // to upload.
    st->wrapAroundLightingExp.active = brtrue;
    st->wrapAroundLightingExp.numOps = 1;
    st->wrapAroundLightingExp.ops[0].type = OP_NUM;
    st->wrapAroundLightingExp.ops[0].value = 0.5f;
    shaderCommands_t *t = S->tess;
    for (int i = 0; i < 4; i++) t->svars.color[i] = 0.5f;
    // Each bundle gets a different matrix: the first runs from 1 to 16, the third from 3 to 18.
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 16; i++) t->svars.texMatrices[k][i] = (float)(k + 1 + i);
    for (int i = 0; i < 16; i++) {
      S->glState->modelViewProjectionMatrix[0][i] = (float)(i + 2);
      S->backEnd->orientation.transformMatrix[i] = (float)(i + 3);
      t->boneMatrices[0][i] = 1;
    }
    VectorSet(S->backEnd->orientation.viewOrigin, 1, 2, 3);
    // Differs from the view origin above on purpose. The probe test measures from this point when
    // the batch belongs to the world.
    VectorSet(S->backEnd->viewParms.orientation.origin, 4, 5, 6);
    S->backEnd->refdef.floatTime = 2.5f;
    VectorSet(S->backEnd->viewParms.portalPlane.normal, 0, 0, 1);
    S->backEnd->viewParms.portalPlane.dist = 7;
    trRefEntity_t *e = S->entity;
    // The reflection probe cases are laid out along x from here, so a probe at x = 110 is 10 units
    // away.
    VectorSet(e->e.origin, 100, 0, 0);
    VectorSet(e->ambientLight, 0.25f, 0.5f, 0.75f);
    VectorSet(e->directedLight, 0.5f, 0.5f, 0.5f);
    VectorSet(e->lightDir, 0, 0, 1);
  }

  // a stand-in image the unit names below know
  image_t *Img(const char *name, bool cube) {
    image_t *image = S->image(name, cube);
    // Remembers the texture number, since a recorded bind carries only that number and not the
    // image.
    named[image->texnum] = name;
    return image;
  }
  std::map<unsigned, std::string> named;

  // the image names bound per unit ("?" for a texture not made here)
  std::map<int, std::string> UnitNames() {
    // The stage's own colour image and the built-in images are not made by Img(), so their names
    // are added here at look-up time.
    named[S->stage->bundle[0].image[0]->texnum] = "diffuse";
    for (image_t *i : {S->tr->whiteImage, S->tr->blackImage, S->tr->flatImage, S->tr->whiteCubeImage})
      named[i->texnum] = i->name;
    std::map<int, std::string> out;
    for (const auto &kv : Units()) out[kv.first] = named.count(kv.second) ? named[kv.second] : "?";
    return out;
  }

  void Deform(deform_t kind) {
    // Sets the count to 1, so a test that wants a second deform has to add it after this call.
    S->material->numDeforms = 1;
    S->material->deforms[0].deformation = kind;
  }
  void NormalMap() {
    // Bundle 1 is the normal map's place. The fixture leaves it empty, so a stage has no normal
    // map until this is called.
    S->stage->bundle[1].numImages = 1;
    S->stage->bundle[1].image[0] = Img("normal", false);
  }

  // Runs a renderer; a drop error fails the test.
  template <class F> void Run(F f) {
    const std::string out = Output(f);
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
  }

  // Rebuilds the uploads from the recorder in call order. A uniform whose value equals the cached
  // one makes no GL call and so is missing here, which is why the expected lists depend on fresh
  // caches and non-zero fixture values.
  std::vector<Upload> Uploads() {
    std::vector<Upload> out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      // The prefix also takes in the matrix and vector forms. The first argument of each is the
      // location, which is looked up and then left out of args.
      if (strncmp(r->name, "glUniform", 9) || r->numArgs < 1) continue;
      auto it = uniformAt.find((int)r->args[0]);
      Upload u;
      u.name = it == uniformAt.end() ? "?" : it->second;
      for (int a = 1; a < r->numArgs; a++) u.args.push_back(r->args[a]);
      out.push_back(u);
    }
    return out;
  }
  Strings UploadNames() {
    Strings out;
    for (const Upload &u : Uploads()) out.push_back(u.name);
    return out;
  }
  // the first upload of a uniform since the clear
  std::optional<Upload> Find(const char *name) {
    for (const Upload &u : Uploads())
      if (u.name == name) return u;
    return std::nullopt;
  }

  // the texture last bound on each unit since the clear (units without a
  // bind absent)
  std::map<int, unsigned> Units() {
    std::map<int, unsigned> out;
    // Right only if no unit switch was recorded. After a switch this is the last unit rather than
    // the first, so the loop below marks it unknown and binds before the first switch count for
    // unit 0.
    int unit = S->glState->currenttmu;
    for (int i = gl->numRecords() - 1; i >= 0; i--)  // the unit active before the first record
      if (!strcmp(gl->record(i)->name, "glActiveTexture")) unit = -1;
    if (unit == -1) unit = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (!strcmp(r->name, "glActiveTexture")) unit = (int)r->args[0] - (int)T_TEXTURE0;
      // The second argument is the texture number. A later bind on the same unit replaces the
      // earlier one, so the result is what a draw would have sampled.
      if (!strcmp(r->name, "glBindTexture")) out[unit] = (unsigned)r->args[1];
    }
    return out;
  }

  // The log lines the renderer sent as GL string markers, in order. HasMarker() compares whole
  // lines, so an expected text needs its closing newline.
  Strings Markers() {
    Strings out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }
  bool HasMarker(const std::string &text) {
    for (const std::string &m : Markers())
      if (m == text) return true;
    return false;
  }

  // Stores the pointers in the lists' existing room without growing them, so the counts have to
  // stay within it; the tests use at most 2. Entries may be null, as in the missing deluxe map
  // case.
  void SetLists(image_t **lightmaps, int numLightmaps, image_t **deluxemaps, int numDeluxemaps) {
    growList_t *lm = &S->tr->lightmaps, *dm = &S->tr->deluxemaps;
    for (int i = 0; i < numLightmaps; i++) lm->elements[i] = lightmaps[i];
    lm->currentElements = numLightmaps;
    for (int i = 0; i < numDeluxemaps; i++) dm->elements[i] = deluxemaps[i];
    dm->currentElements = numDeluxemaps;
  }

  // Puts a space after every name, the last one too, so the expected strings all end in a space.
  static std::string Join(const Strings &s) {
    std::string out;
    for (const std::string &x : s) out += x + " ";
    return out;
  }
};

// ---- order of uploads, units and macros per renderer

TEST_F(StageRender, EachRendererUploadsItsUniformsInOrderAndBindsItsUnits) {
  struct Case {
    const char *what;
    int renderer;  // 0 generic, 1 lightMapping, 2 world, 3 entity, 4 depth fill
    // A plain function pointer, so the lambdas cannot capture and have to reach everything through
    // the fixture they are given.
    void (*setup)(StageRender *);
    const char *program;
    // The uploads that missed a fresh cache, in call order. Adding, dropping or moving an upload
    // in a renderer changes this string.
    const char *uniforms;
    const char *macros;
    // The full set of units with a bind, not just a sample: a bind on a unit that is not listed
    // fails the case too.
    std::vector<std::pair<int, const char *>> units;  // image names
  } cases[] = {
      {"generic, plain", 0, [](StageRender *) {}, "generic",
       "u_AlphaTest u_ColorModulate u_Color u_ModelMatrix u_ModelViewProjectionMatrix u_ColorTextureMatrix ",
       "USE_ALPHA_TESTING ", {}},
      {"generic, every condition but animation", 0,
       [](StageRender *t) {
         t->S->stage->tcGen_Environment = brtrue;
         t->S->stage->tcGen_Lightmap = brtrue;
         t->S->tess->vboVertexSkinning = brtrue;
         t->S->backEnd->viewParms.isPortal = brtrue;
         t->Deform(DEFORM_WAVE);
       },
       "generic",
       "u_ViewOrigin u_AlphaTest u_ColorModulate u_Color u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix "
       "u_DeformParms u_Time u_PortalPlane u_ColorTextureMatrix ",
       "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_SKINNING USE_DEFORM_VERTEXES USE_TCGEN_ENVIRONMENT "
       "USE_TCGEN_LIGHTMAP ",
       {}},
      {"generic, vertex animation", 0, [](StageRender *t) { t->S->glState->vertexAttribsInterpolation = 0.5f; },
       "generic",
       "u_AlphaTest u_ColorModulate u_Color u_ModelMatrix u_ModelViewProjectionMatrix u_VertexInterpolation "
       "u_ColorTextureMatrix ",
       "USE_ALPHA_TESTING USE_VERTEX_ANIMATION ", {}},
      {"lightmapped, normal-mapped with parallax, portal and deforms", 1,
       [](StageRender *t) {
         t->NormalMap();
         // USE_PARALLAX_MAPPING is expected where both this cvar and the material's parallax flag
         // are set.
         t->SetInt("r_parallaxMapping", 1);
         t->S->material->parallax = brtrue;
         t->S->backEnd->viewParms.isPortal = brtrue;
         t->Deform(DEFORM_BULGE);
       },
       "lightMapping",
       "u_DeformParms u_Time u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_AlphaTest u_ColorModulate "
       "u_Color u_DepthScale u_PortalPlane u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix ",
       "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_DEFORM_VERTEXES USE_NORMAL_MAPPING USE_PARALLAX_MAPPING ",
       {{0, "diffuse"}, {1, "normal"}, {2, "_black"}, {3, "_white"}, {4, "_flat"}}},
      {"vertex-lit world, normal-mapped", 2,
       [](StageRender *t) {
         t->NormalMap();
         // Set in each case that expects the world renderer to map normals, here and in the test
         // without a normal map.
         t->S->tr->worldDeluxeMapping = brtrue;
         // The material's parallax flag stays off here, so u_DepthScale is uploaded while
         // USE_PARALLAX_MAPPING is missing from the macros.
         t->SetInt("r_parallaxMapping", 1);
         t->Deform(DEFORM_MOVE);
       },
       "vertexLighting_DBS_world",
       "u_DeformParms u_Time u_ColorModulate u_Color u_LightWrapAround u_ViewOrigin u_ModelViewProjectionMatrix "
       "u_AlphaTest u_DepthScale u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix ",
       "USE_ALPHA_TESTING USE_DEFORM_VERTEXES USE_NORMAL_MAPPING ",
       {{0, "diffuse"}, {1, "normal"}, {2, "_black"}}},
      {"vertex-lit entity, skinned and normal-mapped with two probes", 3,
       [](StageRender *t) {
         t->NormalMap();
         t->S->tess->vboVertexSkinning = brtrue;
         t->SetInt("r_parallaxMapping", 1);
         t->S->material->parallax = brtrue;
         t->S->backEnd->viewParms.isPortal = brtrue;
         t->S->backEnd->currentEntity = t->S->entity;
         // The entity stands at x = 100, so these are 10 and 30 units away. The nearer cubeA goes
         // to unit 3 and cubeB to unit 4, and the blend 10 / (10 + 30) = 0.25 is not 0 and so gets
         // uploaded.
         const vec3_t a = {110, 0, 0}, b = {130, 0, 0};
         t->S->addProbe(a, t->Img("cubeA", true));
         t->S->addProbe(b, t->Img("cubeB", true));
       },
       "vertexLighting_DBS_entity",
       "u_BoneMatrix u_AlphaTest u_AmbientColor u_ViewOrigin u_LightDir u_LightColor u_ModelMatrix "
       "u_ModelViewProjectionMatrix u_DepthScale u_PortalPlane u_DiffuseTextureMatrix u_NormalTextureMatrix "
       "u_SpecularTextureMatrix u_EnvironmentInterpolation ",
       "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_SKINNING USE_NORMAL_MAPPING USE_PARALLAX_MAPPING "
       "USE_REFLECTIVE_SPECULAR ",
       {{0, "diffuse"}, {1, "normal"}, {2, "_black"}, {3, "cubeA"}, {4, "cubeB"}}},
      {"vertex-lit entity, animated, no normal map", 3,
       [](StageRender *t) {
         t->S->glState->vertexAttribsInterpolation = 0.5f;
         t->S->backEnd->currentEntity = t->S->entity;
       },
       "vertexLighting_DBS_entity",
       "u_AlphaTest u_AmbientColor u_ViewOrigin u_LightDir u_LightColor u_ModelMatrix u_ModelViewProjectionMatrix "
       "u_VertexInterpolation u_DiffuseTextureMatrix ",
       "USE_ALPHA_TESTING USE_VERTEX_ANIMATION ", {{0, "diffuse"}}},
      // the colour-modulate vector of the depth pass equals a fresh cache
      {"depth fill, animated, portal, deforms, alpha-tested material", 4,
       [](StageRender *t) {
         t->S->glState->vertexAttribsInterpolation = 0.5f;
         t->S->backEnd->viewParms.isPortal = brtrue;
         t->S->material->alphaTest = brtrue;
         t->Deform(DEFORM_WAVE);
       },
       "generic",
       "u_AlphaTest u_Color u_ModelMatrix u_ModelViewProjectionMatrix u_VertexInterpolation u_DeformParms u_Time "
       "u_PortalPlane u_ColorTextureMatrix ",
       "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_ANIMATION USE_DEFORM_VERTEXES ", {{0, "diffuse"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    // The setup may have made images or touched GL itself, and those calls must not count as the
    // renderer's.
    gl->clear();
    Run([&] {
      switch (c.renderer) {
        case 0: S->generic(0); break;
        // The first flag draws the lightmap as colour map, the second asks for normal mapping.
        case 1: S->lightMapping(0, false, true); break;
        case 2: S->world(0); break;
        case 3: S->entityLit(0); break;
        default: S->depthFill(0); break;
      }
    });
    EXPECT_EQ(Join(UploadNames()), c.uniforms);
    EXPECT_STREQ(S->macros(c.program), c.macros);
    // Both are full maps, so missing and surplus binds alike make them differ.
    std::map<int, std::string> got = UnitNames(), want;
    for (const auto &u : c.units) want[u.first] = u.second;
    // unit 0 of the generic stage is the animated-image picker's bind
    if (c.renderer == 0) got.erase(0);
    EXPECT_EQ(got, want);
    // A renderer should pick its permutation once; a second program bind would mean a needless
    // switch.
    EXPECT_EQ(gl->count("glUseProgram"), 1);
  }
}


// ---- the lightmapped stage

TEST_F(StageRender, LightmapAsColorMapDrawsOverWhiteWithoutTheDiffuseMatrix) {
  struct Case {
    bool asColorMap;
    const char *unit0;
    bool diffuseMatrix;
  } cases[] = {{true, "_white", false}, {false, "diffuse", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asColorMap);
    Begin();
    Run([&] { S->lightMapping(0, c.asColorMap, false); });
    EXPECT_EQ(UnitNames()[0], c.unit0);
    EXPECT_EQ(Find("u_DiffuseTextureMatrix").has_value(), c.diffuseMatrix);
  }
}

// Showing lightmaps strips the blend and alpha test bits from the GL state and leaves only the
// depth mask. The macro and u_AlphaTest still follow the stage's own bits, so they are the same in
// both cases.
TEST_F(StageRender, ShownLightmapsDrawOpaqueWhileTheProgramStillAlphaTests) {
  const uint32_t blended = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | GLS_ATEST_GE_128 |
                           GLS_DEPTHMASK_TRUE;
  struct Case {
    int show;
    uint32_t state;
  } cases[] = {{0, blended}, {1, GLS_DEPTHMASK_TRUE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.show);
    Begin();
    SetInt("r_showLightMaps", c.show);
    // Replaces the fixture's bits, so it has to come after Begin().
    S->stage->stateBits = blended;
    Run([&] { S->lightMapping(0, true, false); });
    EXPECT_EQ(S->glState->glStateBits, c.state);
    EXPECT_STREQ(S->macros("lightMapping"), "USE_ALPHA_TESTING ");
    const std::optional<Upload> a = Find("u_AlphaTest");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->args, std::vector<double>({3}));  // the stage's own test, greater or equal 128
  }
}

// An index inside the lists picks lightmap and deluxe map by number; -1 or an index past the end
// falls back to white and flat. The atlas wins over the index, even over -1, but only while the
// lightmap list is not empty. A null deluxe entry falls back to flat by itself and leaves the
// lightmap alone.
TEST_F(StageRender, LightmapAndDeluxeMapComeFromTheListsOrTheirStandIns) {
  struct Case {
    const char *what;
    int lightmapNum, numLightmaps, numDeluxemaps;
    bool fat, nullDeluxe;
    const char *unit3, *unit4;
  } cases[] = {
      {"in the lists", 1, 2, 2, false, false, "lm1", "dm1"},
      {"no lightmap of its own", -1, 2, 2, false, false, "_white", "_flat"},
      {"beyond the lists", 5, 2, 2, false, false, "_white", "_flat"},
      {"empty lists", 0, 0, 0, false, false, "_white", "_flat"},
      {"a missing deluxe map", 1, 2, 2, false, true, "lm1", "_flat"},
      {"the atlas", -1, 2, 0, true, false, "fat", "_flat"},
      {"an atlas but no lightmaps", 0, 0, 0, true, false, "_white", "_flat"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    // Unit 4 is bound only when the stage maps normals, so the deluxe map choice could not be seen
    // without this.
    NormalMap();
    image_t *lms[2] = {Img("lm0", false), Img("lm1", false)};
    image_t *dms[2] = {Img("dm0", false), c.nullDeluxe ? nullptr : Img("dm1", false)};
    SetLists(lms, c.numLightmaps, dms, c.numDeluxemaps);
    S->tr->fatLightmap = c.fat ? Img("fat", false) : nullptr;
    S->tess->lightmapNum = (int16_t)c.lightmapNum;
    Run([&] { S->lightMapping(0, false, true); });
    std::map<int, std::string> units = UnitNames();
    EXPECT_EQ(units[3], c.unit3);
    EXPECT_EQ(units[4], c.unit4);
  }
}

// ---- normal mapping asked for a stage without a normal map

TEST_F(StageRender, NoNormalMapBindsNoNormalUnitsAndClearsTheMacros) {
  struct Case {
    const char *what;
    int renderer;
    const char *program;
    bool withMap;
    const char *macros;
  } cases[] = {
      {"lightmapped", 1, "lightMapping", false, "USE_ALPHA_TESTING "},
      {"lightmapped, with a map", 1, "lightMapping", true,
       "USE_ALPHA_TESTING USE_NORMAL_MAPPING USE_PARALLAX_MAPPING "},
      {"vertex-lit world", 2, "vertexLighting_DBS_world", false, "USE_ALPHA_TESTING "},
      {"vertex-lit world, with a map", 2, "vertexLighting_DBS_world", true,
       "USE_ALPHA_TESTING USE_NORMAL_MAPPING USE_PARALLAX_MAPPING "},
      {"vertex-lit entity", 3, "vertexLighting_DBS_entity", false, "USE_ALPHA_TESTING "},
      {"vertex-lit entity, with a map", 3, "vertexLighting_DBS_entity", true,
       "USE_ALPHA_TESTING USE_NORMAL_MAPPING USE_PARALLAX_MAPPING "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    SetInt("r_parallaxMapping", 1);
    // Parallax is fully asked for in every case, so the cases without a map show that the missing
    // normal map alone turns both macros off.
    S->material->parallax = brtrue;
    S->tr->worldDeluxeMapping = brtrue;
    if (c.withMap) NormalMap();
    // a leftover of an earlier user must be cleared too
    gl->clear();
    Run([&] {
      switch (c.renderer) {
        case 1: S->lightMapping(0, false, true); break;
        case 2: S->world(0); break;
        default: S->entityLit(0); break;
      }
    });
    EXPECT_STREQ(S->macros(c.program), c.macros);
    const std::map<int, std::string> units = UnitNames();
    // Unit 1 takes the normal map and unit 2 the specular map. Unit 4 takes the deluxe map in the
    // lightmapped renderer and the second cube map in the entity renderer, which binds it here
    // even though no probe was added.
    for (int unit : {1, 2, 4}) {
      if (c.renderer == 2 && unit == 4) continue;  // the world program has no deluxe unit
      EXPECT_EQ(units.count(unit) != 0, c.withMap) << "unit " << unit;
    }
    EXPECT_EQ(Find("u_NormalTextureMatrix").has_value(), c.withMap);
    EXPECT_EQ(Find("u_SpecularTextureMatrix").has_value(), c.withMap);
  }
}

// ---- reflection probes of the vertex-lit entity

TEST_F(StageRender, ReflectionProbesAreBlendedByDistance) {
  struct Case {
    const char *what;
    bool worldBatch;  // the eye's position instead of the entity's
    // Both two-probe cases list the farther probe first, so finding probe1 on unit 3 shows that
    // distance decides and not the order of adding.
    std::vector<float> probes;  // x of each probe
    const char *unit3, *unit4;
    // The nearest distance over the sum of both: 10 / (10 + 30) and 20 / (20 + 60) both give 0.25.
    // The nearer the closest probe, the smaller the weight of the second.
    double interpolation;  // < 0: no upload
    const char *log;
  } cases[] = {
      {"two probes", false, {130, 110}, "probe1", "probe0", 0.25,
       "cubeProbeNearestDistance = 10.000000, cubeProbeSecondNearestDistance = 30.000000, "
       "interpolation = 0.250000\n"},
      {"two probes near the eye", true, {64, 24}, "probe1", "probe0", 0.25,
       "cubeProbeNearestDistance = 20.000000, cubeProbeSecondNearestDistance = 60.000000, "
       "interpolation = 0.250000\n"},
      {"one probe", false, {140}, "probe0", nullptr, 0, "cubeProbeSecondNearest == NULL\n"},
      {"no probes", false, {}, "_whiteCube", "_whiteCube", -1,
       "cubeProbeNearest && cubeProbeSecondNearest == NULL\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    NormalMap();
    // The current entity decides where distances are measured from: its own origin, or the eye
    // when it is the world entity.
    S->backEnd->currentEntity = c.worldBatch ? &S->tr->worldEntity : S->entity;
    VectorSet(S->backEnd->viewParms.orientation.origin, 4, 5, 6);
    for (size_t i = 0; i < c.probes.size(); i++) {
      // For the world batch, y and z match the eye at (4, 5, 6), so only x counts: 24 is 20 away
      // and 64 is 60 away.
      const vec3_t at = {c.probes[i], c.worldBatch ? 5.0f : 0.0f, c.worldBatch ? 6.0f : 0.0f};
      S->addProbe(at, Img(("probe" + std::to_string(i)).c_str(), true));
    }
    // the position table exists even with no probe in reach
    if (c.probes.empty()) {
      const vec3_t far = {1e8f, 0, 0};  // beyond the look-up's reach
      S->addProbe(far, Img("far", true));
    }
    gl->clear();
    Run([&] { S->entityLit(0); });
    std::map<int, std::string> units = UnitNames();
    EXPECT_EQ(units[3], c.unit3);
    if (c.unit4)
      EXPECT_EQ(units[4], c.unit4);
    else
      EXPECT_EQ(units.count(4), 0u);
    const std::optional<Upload> u = Find("u_EnvironmentInterpolation");
    if (c.interpolation < 0) {
      EXPECT_FALSE(u);
    } else if (c.interpolation == 0) {
      EXPECT_FALSE(u) << "0 equals the fresh cache";
    } else {
      ASSERT_TRUE(u);
      EXPECT_NEAR(u->args[0], c.interpolation, 1e-6);
    }
    EXPECT_TRUE(HasMarker(c.log)) << Join(Markers());
    // The reflection macro is expected in every case, even with no probe in reach, because a probe
    // was added somewhere.
    EXPECT_STREQ(S->macros("vertexLighting_DBS_entity"),
                 "USE_ALPHA_TESTING USE_NORMAL_MAPPING USE_REFLECTIVE_SPECULAR ");
  }
}

// After two probes, one probe resets the blend to 0.
TEST_F(StageRender, OneProbeUploadsNoBlend) {
  Begin();
  NormalMap();
  S->backEnd->currentEntity = S->entity;
  const vec3_t a = {110, 0, 0}, b = {130, 0, 0};
  S->addProbe(a, Img("a", true));
  S->addProbe(b, Img("b", true));
  Run([&] { S->entityLit(0); });
  // No new Begin() here: the programs have to survive with 0.25 still in their cache. Only then
  // does the 0 of the second run differ from the cache and show up as an upload.
  S->reset();
  named.clear();
  Fixture();
  NormalMap();
  S->backEnd->currentEntity = S->entity;
  S->addProbe(a, Img("a", true));
  // Keeps the 0.25 of the first run out of the records, as Find() returns the first match.
  gl->clear();
  Run([&] { S->entityLit(0); });
  const std::optional<Upload> u = Find("u_EnvironmentInterpolation");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->args, std::vector<double>({0}));
  EXPECT_EQ(UnitNames()[3], "a");
}

// ---- the depth pre-pass

TEST_F(StageRender, DepthFillColourIsTheAmbientTerm) {
  // The forced ambient counts only when its integer part is not 0, and then its full value is
  // used: 0.125 has the integer 0 and gives black, 1.5 has the integer 1 and gives 1.5 unclamped.
  // Precomputed light takes the entity's ambient light instead.
  struct Case {
    const char *what;
    int precomputed;
    const char *forceAmbient;
    std::vector<double> color;
  } cases[] = {
      {"the default forced ambient", 0, "0.125", {0, 0, 0, 1}},
      {"a forced ambient of 1.5", 0, "1.5", {1.5, 1.5, 1.5, 1}},
      {"no forced ambient", 0, "0", {0, 0, 0, 1}},
      {"precomputed light, clamped", 1, "0.125", {1, 0.5, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    SetInt("r_precomputedLighting", c.precomputed);
    cvar_t *fa = Fake_CvarFind("r_forceAmbient");
    ASSERT_TRUE(fa);
    // Both fields are set by hand because SetInt() cannot give a fraction, and the cases depend on
    // the two differing.
    fa->value = (float)atof(c.forceAmbient);
    fa->integer = atoi(c.forceAmbient);
    S->backEnd->currentEntity = S->entity;
    // One channel above the range, one inside and one below, so the clamp to 0..1 shows as 1, 0.5,
    // 0.
    VectorSet(S->entity->ambientLight, 2, 0.5f, -1);
    Run([&] { S->depthFill(0); });
    const std::optional<Upload> u = Find("u_Color");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->args, c.color);
  }
}

TEST_F(StageRender, DepthFillClearsLightmapCoordinatesAndTheVertexColour) {
  Begin();
  // The generic run comes first to leave the lightmap macro and the colour array switched on in
  // the program and state that the depth pass shares. The two assertions after it make sure there
  // is something to clear.
  S->stage->tcGen_Lightmap = brtrue;
  S->stage->rgbGen = CGEN_VERTEX;
  S->stage->alphaGen = AGEN_VERTEX;
  Run([&] { S->generic(0); });
  ASSERT_STREQ(S->macros("generic"), "USE_ALPHA_TESTING USE_TCGEN_LIGHTMAP ");
  ASSERT_NE(S->glState->vertexAttribsState & ATTR_COLOR, 0u);
  // The marker looked for below must come from the depth pass and not from the generic run.
  gl->clear();
  Run([&] { S->depthFill(0); });
  EXPECT_STREQ(S->macros("generic"), "USE_ALPHA_TESTING ");
  // constant colour and alpha (the vertex colour unused)
  EXPECT_TRUE(HasMarker("--- u_ColorModulate::SetUniform_ColorModulate( program = generic, colorGen = 8, alphaGen = 6 ) ---\n"))
      << Join(Markers());
  EXPECT_EQ(S->glState->vertexAttribsState & ATTR_COLOR, 0u);
  EXPECT_EQ(S->glState->vertexAttribsState & ATTR_LIGHTCOORD, 0u);
}

// ---- vertex deforms in the programs

TEST_F(StageRender, ProgramsDeformOnlyWhatTheProcessorLeftAlone) {
  struct Case {
    const char *what;
    bool gpuDeforms;
    deform_t deform;
    bool surfaceBuffers;
    bool macro;
    deform_t second;  // DEFORM_NONE: the material has one deform
    // Rows may leave out the last fields, which are then zero, so this is false unless a row gives
    // it.
    bool surfaceIndexes;
  } cases[] = {
      {"waves in the streaming buffers", true, DEFORM_WAVE, false, true},
      {"a wave and a move in the streaming buffers", true, DEFORM_WAVE, false, true, DEFORM_MOVE},
      {"a bulge and a wave in the streaming buffers", true, DEFORM_BULGE, false, true, DEFORM_WAVE},
      {"a wave and an autosprite in the streaming buffers", true, DEFORM_WAVE, false, false, DEFORM_AUTOSPRITE},
      {"a move and a text in the streaming buffers", true, DEFORM_MOVE, false, false, DEFORM_TEXT0},
      {"normals in the streaming buffers", true, DEFORM_NORMALS, false, false},
      {"a wave and an autosprite in a surface's buffers", true, DEFORM_WAVE, true, true, DEFORM_AUTOSPRITE},
      {"a processor deform with a surface's own indexes", true, DEFORM_AUTOSPRITE, false, true, DEFORM_NONE, true},
      {"a processor deform in the streaming buffers", true, DEFORM_AUTOSPRITE, false, false},
      {"a processor deform in a surface's buffers", true, DEFORM_AUTOSPRITE, true, true},
      {"waves without GPU deforms", false, DEFORM_WAVE, false, false},
      {"waves without GPU deforms, surface buffers", false, DEFORM_WAVE, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin(c.gpuDeforms);
    Deform(c.deform);
    // Deform() has just set the count to 1, so the second deform has to be added after it.
    if (c.second != DEFORM_NONE) {
      S->material->numDeforms = 2;
      S->material->deforms[1].deformation = c.second;
    }
    if (c.surfaceBuffers) S->glState->currentVBO = S->surfaceVBO;
    // Static because the GL state keeps the pointer after this pass of the loop has ended.
    static IBO_t surfaceIBO;  // compared, never bound
    if (c.surfaceIndexes) S->glState->currentIBO = &surfaceIBO;
    // The generic program appears twice, since the depth pass runs on it as well and meets the
    // cache the generic stage left.
    struct Renderer {
      const char *program;
      void (*run)(const stageRenderProbe_t *);
    } renderers[] = {
        {"generic", [](const stageRenderProbe_t *s) { s->generic(0); }},
        {"lightMapping", [](const stageRenderProbe_t *s) { s->lightMapping(0, false, false); }},
        {"vertexLighting_DBS_world", [](const stageRenderProbe_t *s) { s->world(0); }},
        {"vertexLighting_DBS_entity", [](const stageRenderProbe_t *s) { s->entityLit(0); }},
        {"generic", [](const stageRenderProbe_t *s) { s->depthFill(0); }},
    };
    for (const Renderer &r : renderers) {
      SCOPED_TRACE(r.program);
      // Without the step, a second run on the same program would find u_Time equal to its cache
      // and skip the upload checked below.
      S->backEnd->refdef.floatTime += 1;  // a clock the caches have not seen
      gl->clear();
      Run([&] { r.run(S); });
      EXPECT_EQ(strstr(S->macros(r.program), "USE_DEFORM_VERTEXES") != nullptr, c.macro) << S->macros(r.program);
      const Strings names = UploadNames();
      const std::string joined = Join(names);
      // The parameters are uploaded whether or not the macro is set. The search wants both names
      // side by side in this order, and the closing space makes it match the whole of u_Time.
      EXPECT_NE(joined.find("u_DeformParms u_Time "), std::string::npos) << joined;
    }
  }
}

}  // namespace
}  // namespace stagerender_test
