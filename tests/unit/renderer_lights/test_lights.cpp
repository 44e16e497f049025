// The light-pass stage renderers on the recording GL with a synthetic
// batch and light: what the shadow fill binds and uploads for each kind of
// caster (the white image for opaque ones, the sun without origin and
// radius, the debug colours per batch), and for the forward omni,
// projected and sun lights the uniforms in their order, the texture units,
// the compile macros, when a shadow map is read (never one that this
// start did not make), the shadow matrices and texel sizes, the sun's
// split maps and the colour generators handed on. The batch draw itself
// is not reached here (the draw call belongs to the batch); everything
// before it is.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_lights.h"
#include "probe_stagerender.h"

namespace lights_test {
namespace {

typedef std::vector<std::string> Strings;

// Units subtracts this from the argument of glActiveTexture to get unit numbers that start at 0.
enum : unsigned { T_TEXTURE0 = 0x84C0 };

// every uniform these renderers may upload
const char *const kUniformNames[] = {
    "u_ColorTextureMatrix", "u_DiffuseTextureMatrix", "u_NormalTextureMatrix", "u_SpecularTextureMatrix",
    "u_AlphaTest", "u_ViewOrigin", "u_LightDir", "u_LightOrigin", "u_LightColor", "u_LightRadius", "u_LightScale",
    "u_LightWrapAround", "u_LightAttenuationMatrix", "u_ShadowTexelSize", "u_ShadowBlur", "u_ShadowMatrix",
    "u_ShadowParallelSplitDistances", "u_Color", "u_ModelMatrix", "u_ViewMatrix", "u_ModelViewProjectionMatrix",
    "u_BoneMatrix", "u_VertexInterpolation", "u_PortalPlane", "u_DepthScale", "u_DeformParms", "u_Time",
    "u_ColorModulate"};

// Texel size and blur go up for every shadowed light, the matrices for the projected light and the
// sun, and the split distances for the sun alone.
const char *const kShadowUniforms[] = {"u_ShadowTexelSize", "u_ShadowBlur", "u_ShadowMatrix",
                                       "u_ShadowParallelSplitDistances"};

// One recorded glUniform call. The arguments are doubles as the recorder keeps them, and a pointer
// argument is held as a number too.
struct Upload {
  std::string name;
  std::vector<double> args;  // after the location
};

// The values index kProgramOf and kLogNameOf, so the three must keep the same order.
enum Renderer { OMNI, PROJ, SUN };
const char *const kProgramOf[] = {"forwardLighting_omniXYZ", "forwardLighting_projXYZ",
                                  "forwardLighting_directionalSun"};
// the names the programs' records log (the sun's is its text's)
const char *const kLogNameOf[] = {"forwardLighting_omniXYZ", "forwardLighting_projXYZ", "forwardLighting"};

// A test calls Begin, changes the stage, batch or light through S and L, runs Draw or Fill, and
// then reads the GL records through UploadNames, Find, UnitNames and Markers. The members are
// public because the setup functions in the case tables are plain functions that get the fixture
// as a pointer.
class Lights : public ImageBench {
 public:
  const stageRenderProbe_t *S = nullptr;
  const lightsProbe_t *L = nullptr;
  std::map<int, std::string> uniformAt;  // location -> name
  // Filled by Img and refreshed in UnitNames. Texture names belong to one start of the renderer,
  // so Begin empties the map.
  std::map<unsigned, std::string> named;  // texture name -> image name
  bool started = false;

  // The start is left to Begin, which the tests call themselves, mostly once per case.
  void SetUp() override {}

  // Builds a fresh renderer with empty uniform caches. This matters because a uniform whose value
  // equals the cached one is not sent: a case run on the caches of the case before would miss
  // uploads from its list.
  void Begin() {
    // Ends the start of the case before, if there was one, so that Begin can be called in a loop.
    End();
    Fake_CvarResetAll();
    // The skinning cases need this capability set to get USE_VERTEX_SKINNING and the bone
    // matrices.
    Caps caps;
    caps.c.driverType = GLDRV_OPENGL3;
    caps.c2.vboVertexSkinningAvailable = brtrue;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    R_ProbeLights_t fl = (R_ProbeLights_t)dlsym(lib, "R_ProbeLights");
    ASSERT_TRUE(fn && fl);
    S = fn();
    L = fl();
    gl->install(1);
    SetInt("r_vboDeformVertexes", 1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    // The assertion comes before started is set, so after a drop in init End will not try to shut
    // the renderers down.
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    uniformAt.clear();
    // The records name a uniform by its location only, so this reverse map is rebuilt from the
    // programs of each start.
    for (const char *name : kUniformNames) uniformAt[S->location(name)] = name;
    // The resets have to come before Fixture, which fills in the state they clear.
    S->reset();
    L->reset();
    named.clear();
    Fixture();
    // Logging is needed for the marker strings that Markers collects.
    SetInt("r_logFile", 1);
    // Clearing last means the records begin with the calls of the test itself and hold nothing of
    // the start.
    gl->clear();
  }

  // Harmless when nothing was started, so both Begin and TearDown may call it.
  void End() {
    if (!started) return;
    started = false;
    L->reset();
    Output([&] { S->shutdown(); });
    S->reset();
  }

  // The renderers are shut down while the bench they run on still stands; the base class goes
  // last.
  void TearDown() override {
    End();
    ImageBench::TearDown();
  }

  // Non-zero values everywhere, so that no upload meets an equal cache;
  // shadow-map sizes of the lights and of the sun apart.
  void Fixture() {
    shaderStage_t *st = S->stage;
    // The alpha test in the default state is why each forward case expects USE_ALPHA_TESTING and
    // u_AlphaTest. Shadow fill cases with opaque casters overwrite these bits.
    st->stateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128;
    st->rgbGen = CGEN_VERTEX;
    st->alphaGen = AGEN_CONST;
    st->wrapAroundLightingExp.active = brtrue;
    // An expression of one operation, the number 0.5, which evaluates to the value
    // LightValuesReachTheirUniforms expects in u_LightWrapAround.
    st->wrapAroundLightingExp.numOps = 1;
    st->wrapAroundLightingExp.ops[0].type = OP_NUM;
    st->wrapAroundLightingExp.ops[0].value = 0.5f;
    shaderCommands_t *t = S->tess;
    for (int i = 0; i < 4; i++) t->svars.color[i] = 0.5f + 0.1f * (float)i;
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 16; i++) t->svars.texMatrices[k][i] = (float)(k + 1 + i);
    // Each matrix starts from an offset of its own, so they differ from one another and none of
    // them is zero.
    for (int i = 0; i < 16; i++) {
      S->glState->modelViewProjectionMatrix[0][i] = (float)(i + 2);
      S->backEnd->orientation.transformMatrix[i] = (float)(i + 3);
      S->backEnd->viewParms.world.viewMatrix[i] = (float)(i + 4);
      t->boneMatrices[0][i] = 1;
    }
    VectorSet(S->backEnd->viewParms.orientation.origin, 4, 5, 6);
    S->backEnd->refdef.floatTime = 2.5f;
    VectorSet(S->backEnd->viewParms.portalPlane.normal, 0, 0, 1);
    S->backEnd->viewParms.portalPlane.dist = 7;
    // The distances run 10, 20, up to 60, though the sun sends only the first four.
    for (int i = 0; i < 6; i++) S->backEnd->viewParms.parallelSplitDistances[i] = (float)(10 * (i + 1));
    // 0.36 + 0.64 = 1, so the direction already has unit length.
    VectorSet(S->tr->sunDirection, 0, 0.6f, 0.8f);

    trRefLight_t *light = L->light;
    light->l.rlType = RL_OMNI;
    light->l.scale = 1.5f;
    VectorSet(light->origin, 11, 12, 13);
    light->sphereRadius = 300;
    // Level 1 rather than 0 shows whether a renderer follows the light: omni and projected lights
    // must bind map 1, while the sun's maps start at 0 regardless.
    light->shadowLOD = 1;
    for (int i = 0; i < 16; i++) light->attenuationMatrix2[i] = (float)(i + 5);
    for (int m = 0; m < MAX_SHADOWMAPS; m++)
      for (int i = 0; i < 16; i++) {
        light->shadowMatrices[m][i] = (float)(m + i + 6);
        light->shadowMatricesBiased[m][i] = (float)(m + i + 7);
      }
    for (int i = 0; i < MAX_SHADOWMAPS; i++) {
      // The side halves with each level: 512, 256, 128 for the lights and 2048, 1024, 512 for the
      // sun. At one level the two tables differ by a factor of 4, so a size taken from the wrong
      // one shows in u_ShadowTexelSize.
      L->shadowMapResolutions[i] = 512 >> i;
      L->sunShadowMapResolutions[i] = 2048 >> i;
    }
    S->tr->whiteImage->type = GL_TEXTURE_2D;
  }

  // Recording the texture name here is what lets UnitNames answer "normal" or "specular" later.
  image_t *Img(const char *name) {
    image_t *image = S->image(name, false);
    named[image->texnum] = name;
    return image;
  }
  void NormalMap() {
    S->stage->bundle[TB_NORMALMAP].numImages = 1;
    S->stage->bundle[TB_NORMALMAP].image[0] = Img("normal");
  }
  void SpecularMap() {
    S->stage->bundle[TB_SPECULARMAP].numImages = 1;
    S->stage->bundle[TB_SPECULARMAP].image[0] = Img("specular");
  }
  // shadows asked for, the light's level 1, the targets made
  void Shadowed(int technique = 2) {
    SetInt("cg_shadows", technique);
    L->shadowTargets(true);
  }

  // the image names bound per unit ("?" for a texture not made here)
  std::map<int, std::string> UnitNames() {
    // The names are collected at the time of asking, because shadow targets may have been made
    // after Begin. Targets that were not made are null and are passed over.
    named[S->stage->bundle[0].image[0]->texnum] = "diffuse";
    for (image_t *i : {S->tr->whiteImage, S->tr->blackImage, S->tr->flatImage, S->tr->randomNormalsImage,
                       L->attenuationXY->bundle[0].image[0], L->attenuationZ->bundle[0].image[0]})
      named[i->texnum] = i->name;
    for (int i = 0; i < MAX_SHADOWMAPS; i++)
      for (image_t *m : {S->tr->shadowCubeFBOImage[i], S->tr->shadowMapFBOImage[i], S->tr->sunShadowMapFBOImage[i]})
        if (m) named[m->texnum] = m->name;
    std::map<int, std::string> out;
    // The lookup is guarded by count, since indexing with an unknown texture would add an empty
    // name to the map.
    for (const auto &kv : Units()) out[kv.first] = named.count(kv.second) ? named[kv.second] : "?";
    return out;
  }

  // Replays the recorded calls to find the last texture bound on each unit. A unit that got no
  // bind has no entry, which the tests use to prove that nothing was bound there.
  std::map<int, unsigned> Units() {
    std::map<int, unsigned> out;
    // With no switch on record the current unit cannot have changed, so the renderer's own state
    // tells where the binds went. With a switch on record that state is the final unit, so the
    // replay begins at unit 0 instead.
    int unit = S->glState->currenttmu;
    for (int i = gl->numRecords() - 1; i >= 0; i--)
      if (!strcmp(gl->record(i)->name, "glActiveTexture")) unit = -1;
    if (unit == -1) unit = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      // An argument of 0x84C5, for example, is unit 5.
      if (!strcmp(r->name, "glActiveTexture")) unit = (int)r->args[0] - (int)T_TEXTURE0;
      // Argument 0 is the target and argument 1 the texture. A later bind on the same unit
      // replaces the earlier one.
      if (!strcmp(r->name, "glBindTexture")) out[unit] = (unsigned)r->args[1];
    }
    return out;
  }

  std::vector<Upload> Uploads() {
    std::vector<Upload> out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      // Comparing nine characters takes in the scalar, vector and matrix forms alike. A record
      // without arguments has no location to look up.
      if (strncmp(r->name, "glUniform", 9) || r->numArgs < 1) continue;
      auto it = uniformAt.find((int)r->args[0]);
      Upload u;
      u.name = it == uniformAt.end() ? "?" : it->second;
      // The location is left out, so indexes shift down by one: for glUniformMatrix4fv, args[0] is
      // the matrix count, args[1] the transpose flag and args[2] the data pointer.
      for (int a = 1; a < r->numArgs; a++) u.args.push_back(r->args[a]);
      out.push_back(u);
    }
    return out;
  }
  // Each name is followed by a space, the last one too, so the expected strings in the case tables
  // end in a space.
  std::string UploadNames() {
    std::string out;
    for (const Upload &u : Uploads()) out += u.name + " ";
    return out;
  }
  // Answers the first upload of that name, so a test that runs several draws on one start clears
  // the records between them. An empty answer means the uniform was not sent, be it unused or
  // equal to the cached value.
  std::optional<Upload> Find(const char *name) {
    for (const Upload &u : Uploads())
      if (u.name == name) return u;
    return std::nullopt;
  }

  Strings Markers() {
    Strings out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }

  // Runs a forward renderer on stage 0; answers its output (a drop error
  // fails the test).
  std::string Draw(Renderer r) {
    // The type is set to suit the renderer, so a test need not keep the fixture's omni light in
    // step with its case.
    L->light->l.rlType = r == OMNI ? RL_OMNI : r == PROJ ? RL_PROJ : RL_DIRECTIONAL;
    const std::string out = Output([&] {
      auto fn = r == OMNI ? L->omni : r == PROJ ? L->proj : L->sun;
      fn(S->stage, L->attenuationXY, L->attenuationZ, L->light);
    });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    return out;
  }
  std::string Fill(int rlType) {
    // Unlike Draw, this runs one renderer for all light types; the type alone decides whether it
    // takes the sun's path.
    L->light->l.rlType = (refLightType_t)rlType;
    const std::string out = Output([&] { L->shadowFill(0); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    return out;
  }

  static std::vector<double> Floats(const float *v, int n) {
    std::vector<double> out;
    // Widening a float to double is exact, so the results can be compared without a tolerance.
    for (int i = 0; i < n; i++) out.push_back(v[i]);
    return out;
  }
  // Turns a pointer into the form the recorder keeps. A double holds whole numbers exactly up to
  // 53 bits, so ordinary addresses compare without loss.
  static double Address(const void *p) { return (double)(uintptr_t)p; }
};

// ---- the shadow fill

TEST_F(Lights, ShadowFillBindsWhiteForOpaqueCastersAndTheSunSendsNoOriginOrRadius) {
  // Two choices cross here. The alpha test adds u_AlphaTest, the colour matrix, a macro and the
  // stage's own image; the sun drops origin and radius and adds LIGHT_DIRECTIONAL.
  struct Case {
    const char *what;
    int rlType;
    uint32_t stateBits;
    const char *uniforms;
    const char *macros;
    const char *unit0;
  } cases[] = {
      // an opaque stage's alpha test (none) equals the fresh cache
      {"opaque caster of an omni light", RL_OMNI, GLS_DEPTHMASK_TRUE,
       "u_LightOrigin u_LightRadius u_ModelMatrix u_ModelViewProjectionMatrix ", "", "_white"},
      {"alpha-tested caster of a projected light", RL_PROJ, GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128,
       "u_AlphaTest u_LightOrigin u_LightRadius u_ModelMatrix u_ModelViewProjectionMatrix u_ColorTextureMatrix ",
       "USE_ALPHA_TESTING ", "diffuse"},
      {"opaque caster of the sun", RL_DIRECTIONAL, GLS_DEPTHMASK_TRUE,
       "u_ModelMatrix u_ModelViewProjectionMatrix ", "LIGHT_DIRECTIONAL ", "_white"},
      {"alpha-tested caster of the sun", RL_DIRECTIONAL, GLS_DEPTHMASK_TRUE | GLS_ATEST_GT_0,
       "u_AlphaTest u_ModelMatrix u_ModelViewProjectionMatrix u_ColorTextureMatrix ",
       "USE_ALPHA_TESTING LIGHT_DIRECTIONAL ", "diffuse"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    S->stage->stateBits = c.stateBits;
    Fill(c.rlType);
    EXPECT_EQ(UploadNames(), c.uniforms);
    EXPECT_STREQ(L->macros("shadowFill"), c.macros);
    std::map<int, std::string> units = UnitNames();
    // Exactly one unit is bound: the fill needs no more than the image for the alpha test.
    EXPECT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0], c.unit0);
    if (const std::optional<Upload> m = Find("u_ColorTextureMatrix")) {
      // The matrix is checked by the address it was sent from, which proves that it is the colour
      // map's matrix and not one of its neighbours.
      EXPECT_EQ(m->args[2], Address(S->tess->svars.texMatrices[TB_COLORMAP]));
    }
    EXPECT_EQ(Markers().front(), "--- Render_shadowFill ---\n");
  }
}

TEST_F(Lights, ShadowFillKeepsTheStageStateButNeverBlends) {
  Begin();
  // These bits must all come through. The two blend factors are added on top of them for the draw
  // and must be missing afterwards, so the final state equals this value exactly.
  const uint32_t kept = GLS_DEPTHMASK_TRUE | GLS_DEPTHFUNC_EQUAL | GLS_POLYMODE_LINE | GLS_ATEST_LT_128 |
                        GLS_ALPHAMASK_FALSE;
  S->stage->stateBits = kept | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
  Fill(RL_OMNI);
  EXPECT_EQ(S->glState->glStateBits, kept);
}

TEST_F(Lights, ShadowFillFollowsTheSkinningAnimationDeformsAndPortalOfTheBatch) {
  struct Case {
    const char *what;
    // The setups capture nothing, so they convert to plain function pointers and reach the fixture
    // through the argument.
    void (*setup)(Lights *);
    const char *uniforms;
    const char *macros;
  } cases[] = {
      {"skinned, deformed, in a portal",
       [](Lights *t) {
         t->S->tess->vboVertexSkinning = brtrue;
         t->S->backEnd->viewParms.isPortal = brtrue;
         t->S->material->numDeforms = 1;
         t->S->material->deforms[0].deformation = DEFORM_WAVE;
       },
       "u_LightOrigin u_LightRadius u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix u_DeformParms u_Time "
       "u_PortalPlane ",
       "USE_PORTAL_CLIPPING USE_VERTEX_SKINNING USE_DEFORM_VERTEXES "},
      {"animated", [](Lights *t) { t->S->glState->vertexAttribsInterpolation = 0.5f; },
       "u_LightOrigin u_LightRadius u_ModelMatrix u_ModelViewProjectionMatrix u_VertexInterpolation ",
       "USE_VERTEX_ANIMATION "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    // An opaque stage keeps u_AlphaTest and the colour matrix out of the lists, which leaves only
    // what the setup adds.
    S->stage->stateBits = GLS_DEPTHMASK_TRUE;
    c.setup(this);
    Fill(RL_OMNI);
    // an opaque stage's alpha test (none) equals the fresh cache
    EXPECT_EQ(UploadNames(), c.uniforms);
    EXPECT_STREQ(L->macros("shadowFill"), c.macros);
  }
}

TEST_F(Lights, DebugShadowMapsColourEachBatchInTurn) {
  Begin();
  SetInt("r_debugShadowMaps", 1);
  // Ten batches run past the end of the eight colours: batch 8 gets colour 0 again and batch 9
  // colour 1.
  for (int batch = 0; batch < 10; batch++) {
    SCOPED_TRACE(batch);
    S->backEnd->pc.c_batches = batch;
    // Without this Find would keep answering the colour of batch 0, the first one on record.
    gl->clear();
    Fill(RL_OMNI);
    const std::optional<Upload> color = Find("u_Color");
    ASSERT_TRUE(color);
    EXPECT_EQ(color->args, Floats(L->colorTable[batch % 8], 4));
  }
  SetInt("r_debugShadowMaps", 0);
  S->backEnd->pc.c_batches = 3;
  gl->clear();
  Fill(RL_OMNI);
  // With the setting off the colour is not sent at all, rather than sent as some neutral value.
  EXPECT_FALSE(Find("u_Color"));
}

// ---- forward lights: uploads, units, macros

TEST_F(Lights, EachLightUploadsItsUniformsInOrderAndBindsItsUnits) {
  // The uniforms are compared as one string, so their order counts as well as their presence. The
  // units are the complete set: 0 diffuse, 1 normal, 2 specular, 3 and 4 attenuation, 5 the shadow
  // map and 6 the random normals. The sun has no attenuation maps and uses 5 upwards for its split
  // maps.
  struct Case {
    const char *what;
    Renderer renderer;
    void (*setup)(Lights *);
    const char *uniforms;
    const char *macros;
    std::vector<std::pair<int, const char *>> units;
  } cases[] = {
      {"omni, unshadowed, no normal map", OMNI, [](Lights *) {},
       "u_ColorModulate u_Color u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale "
       "u_LightWrapAround u_LightAttenuationMatrix u_AlphaTest u_ModelMatrix u_ModelViewProjectionMatrix "
       "u_DiffuseTextureMatrix ",
       "USE_ALPHA_TESTING ", {{0, "diffuse"}, {3, "attXY"}, {4, "attZ"}, {6, "_random"}}},
      {"omni, shadowed, animated, normal-mapped without a specular map", OMNI,
       [](Lights *t) {
         t->Shadowed();
         // No specular map is set, so unit 2 is expected to hold the black image.
         t->NormalMap();
         t->S->glState->vertexAttribsInterpolation = 0.5f;
       },
       "u_ColorModulate u_Color u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale "
       "u_LightWrapAround u_LightAttenuationMatrix u_ShadowTexelSize u_ShadowBlur u_AlphaTest u_ModelMatrix "
       "u_ModelViewProjectionMatrix u_VertexInterpolation u_DiffuseTextureMatrix u_NormalTextureMatrix "
       "u_SpecularTextureMatrix ",
       "USE_ALPHA_TESTING USE_VERTEX_ANIMATION USE_NORMAL_MAPPING USE_SHADOWING ",
       {{0, "diffuse"}, {1, "normal"}, {2, "_black"}, {3, "attXY"}, {4, "attZ"}, {5, "_shadowCubeFBO1"},
        {6, "_random"}}},
      {"projected, shadowed, skinned, deformed, in a portal", PROJ,
       [](Lights *t) {
         t->Shadowed(4);
         t->S->tess->vboVertexSkinning = brtrue;
         t->S->backEnd->viewParms.isPortal = brtrue;
         t->S->material->numDeforms = 1;
         t->S->material->deforms[0].deformation = DEFORM_BULGE;
       },
       "u_ColorModulate u_Color u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale "
       "u_LightWrapAround u_LightAttenuationMatrix u_ShadowTexelSize u_ShadowBlur u_ShadowMatrix u_AlphaTest "
       "u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix u_DeformParms u_Time u_PortalPlane "
       "u_DiffuseTextureMatrix ",
       "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_SKINNING USE_DEFORM_VERTEXES USE_SHADOWING ",
       {{0, "diffuse"}, {3, "attXY"}, {4, "attZ"}, {5, "_shadowMapFBO1"}, {6, "_random"}}},
      {"projected, normal-mapped with parallax and a specular map", PROJ,
       [](Lights *t) {
         t->NormalMap();
         t->SpecularMap();
         // The setting and the material's flag are both needed: the setting sends u_DepthScale,
         // and the two together with a normal map give USE_PARALLAX_MAPPING.
         t->SetInt("r_parallaxMapping", 1);
         t->S->material->parallax = brtrue;
       },
       "u_ColorModulate u_Color u_DepthScale u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale "
       "u_LightWrapAround u_LightAttenuationMatrix u_AlphaTest u_ModelMatrix u_ModelViewProjectionMatrix "
       "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix ",
       "USE_ALPHA_TESTING USE_NORMAL_MAPPING USE_PARALLAX_MAPPING ",
       {{0, "diffuse"}, {1, "normal"}, {2, "specular"}, {3, "attXY"}, {4, "attZ"}, {6, "_random"}}},
      {"sun, unshadowed", SUN, [](Lights *) {},
       "u_ColorModulate u_Color u_ViewOrigin u_LightDir u_LightColor u_LightRadius u_LightScale "
       "u_LightWrapAround u_LightAttenuationMatrix u_AlphaTest u_ModelMatrix u_ViewMatrix "
       "u_ModelViewProjectionMatrix u_DiffuseTextureMatrix ",
       "USE_ALPHA_TESTING ", {{0, "diffuse"}}},
      {"sun, shadowed, normal-mapped, in a portal", SUN,
       [](Lights *t) {
         // The split setting is left at its default, which gives three maps on units 5 to 7. Unit
         // 6 is therefore a shadow map here and not the random normals.
         t->Shadowed(6);
         t->NormalMap();
         t->S->backEnd->viewParms.isPortal = brtrue;
       },
       "u_ColorModulate u_Color u_ViewOrigin u_LightDir u_LightColor u_LightRadius u_LightScale "
       "u_LightWrapAround u_LightAttenuationMatrix u_ShadowMatrix u_ShadowParallelSplitDistances "
       "u_ShadowTexelSize u_ShadowBlur u_AlphaTest u_ModelMatrix u_ViewMatrix u_ModelViewProjectionMatrix "
       "u_PortalPlane u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix ",
       "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_NORMAL_MAPPING USE_SHADOWING ",
       {{0, "diffuse"}, {1, "normal"}, {2, "_black"}, {5, "_sunShadowMapFBO0"}, {6, "_sunShadowMapFBO1"},
        {7, "_sunShadowMapFBO2"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    c.setup(this);
    // The setup may itself reach GL while it makes images or shadow targets, so the records are
    // emptied after it.
    gl->clear();
    Draw(c.renderer);
    EXPECT_EQ(UploadNames(), c.uniforms);
    EXPECT_STREQ(L->macros(kProgramOf[c.renderer]), c.macros);
    std::map<int, std::string> want;
    for (const auto &u : c.units) want[u.first] = u.second;
    // Whole maps are compared, so a unit bound without need fails the case just as a missing one
    // does.
    EXPECT_EQ(UnitNames(), want);
    EXPECT_EQ(gl->count("glUseProgram"), 1);
  }
}

TEST_F(Lights, EachRendererNamesItselfInTheLog) {
  struct Case {
    Renderer renderer;
    const char *marker;
  } cases[] = {{OMNI, "--- Render_forwardLighting_DBS_omni ---\n"},
               {PROJ, "--- Render_fowardLighting_DBS_proj ---\n"},
               {SUN, "--- Render_forwardLighting_DBS_directional ---\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.marker);
    Begin();
    Draw(c.renderer);
    ASSERT_FALSE(Markers().empty());
    // The marker has to be the first on record, ahead of those the uniforms log.
    EXPECT_EQ(Markers().front(), c.marker);
  }
}

TEST_F(Lights, LightValuesReachTheirUniforms) {
  for (Renderer r : {OMNI, PROJ, SUN}) {
    SCOPED_TRACE(kProgramOf[r]);
    Begin();
    Draw(r);
    // Three of the four colour components are sent here; the fourth goes up only with u_Color.
    EXPECT_EQ(Find("u_LightColor")->args, Floats(S->tess->svars.color, 3));
    EXPECT_EQ(Find("u_LightRadius")->args, std::vector<double>({300}));
    EXPECT_EQ(Find("u_LightScale")->args, std::vector<double>({1.5}));
    EXPECT_EQ(Find("u_LightWrapAround")->args, std::vector<double>({0.5}));
    EXPECT_EQ(Find("u_ViewOrigin")->args, std::vector<double>({4, 5, 6}));
    if (r == SUN) {
      // The sun's direction comes from the world and not from the light, and it takes the place of
      // the origin.
      EXPECT_EQ(Find("u_LightDir")->args, Floats(S->tr->sunDirection, 3));
      EXPECT_FALSE(Find("u_LightOrigin"));
    } else {
      EXPECT_EQ(Find("u_LightOrigin")->args, std::vector<double>({11, 12, 13}));
    }
  }
}

// ---- forward lights: surface maps

TEST_F(Lights, NormalAndSpecularUnitsFollowTheSettings) {
  // Forcing specular puts the diffuse image on unit 2 even when the stage has a specular map.
  // Turning normal mapping off leaves both units alone, forced or not.
  struct Case {
    const char *what;
    int normalMapping, forceSpecular;
    bool specularMap;
    const char *unit1, *unit2;  // null: not bound
  } cases[] = {
      {"own specular map", 1, 0, true, "normal", "specular"},
      {"no specular map", 1, 0, false, "normal", "_black"},
      {"forced specular over an own one", 1, 1, true, "normal", "diffuse"},
      {"forced specular without one", 1, 1, false, "normal", "diffuse"},
      {"normal mapping off", 0, 0, true, nullptr, nullptr},
      {"normal mapping off, forced specular", 0, 1, true, nullptr, nullptr},
  };
  for (const Case &c : cases)
    for (Renderer r : {OMNI, PROJ, SUN}) {
      SCOPED_TRACE(std::string(c.what) + ", " + kProgramOf[r]);
      Begin();
      SetInt("r_normalMapping", c.normalMapping);
      SetInt("r_forceSpecular", c.forceSpecular);
      NormalMap();
      if (c.specularMap) SpecularMap();
      Draw(r);
      std::map<int, std::string> units = UnitNames();
      if (c.unit1) {
        EXPECT_EQ(units[1], c.unit1);
        EXPECT_EQ(units[2], c.unit2);
        EXPECT_TRUE(Find("u_NormalTextureMatrix"));
        EXPECT_TRUE(Find("u_SpecularTextureMatrix"));
      } else {
        // count is used because units[1] would create the entry it is meant to prove absent.
        EXPECT_EQ(units.count(1), 0u);
        EXPECT_EQ(units.count(2), 0u);
        EXPECT_FALSE(Find("u_NormalTextureMatrix"));
      }
      const std::string macros = L->macros(kProgramOf[r]);
      EXPECT_EQ(macros.find("USE_NORMAL_MAPPING") != std::string::npos, c.unit1 != nullptr) << macros;
    }
}

TEST_F(Lights, ParallaxNeedsNormalMappingAndSendsTheDepthOnlyWhenSwitchedOn) {
  // The macro needs all four conditions, so each row after the first takes away one. The depth
  // follows the parallax setting alone and is still sent in the last three rows, where the macro
  // is missing.
  struct Case {
    const char *what;
    int normalMapping, parallaxMapping;
    bool normalMap, materialParallax;
    bool parallaxMacro, depthScale;
  } cases[] = {
      {"everything on", 1, 1, true, true, true, true},
      {"parallax setting off", 1, 0, true, true, false, false},
      {"material without parallax", 1, 1, true, false, false, true},
      {"no normal image", 1, 1, false, true, false, true},
      {"normal mapping off", 0, 1, true, true, false, true},
  };
  for (const Case &c : cases)
    for (Renderer r : {OMNI, PROJ, SUN}) {
      SCOPED_TRACE(std::string(c.what) + ", " + kProgramOf[r]);
      Begin();
      SetInt("r_normalMapping", c.normalMapping);
      SetInt("r_parallaxMapping", c.parallaxMapping);
      S->material->parallax = c.materialParallax ? brtrue : brfalse;
      if (c.normalMap) NormalMap();
      Draw(r);
      const std::string macros = L->macros(kProgramOf[r]);
      EXPECT_EQ(macros.find("USE_PARALLAX_MAPPING") != std::string::npos, c.parallaxMacro) << macros;
      // The normal mapping macro needs the image and the setting, but has nothing to do with
      // parallax.
      EXPECT_EQ(macros.find("USE_NORMAL_MAPPING") != std::string::npos, c.normalMap && c.normalMapping) << macros;
      const std::optional<Upload> depth = Find("u_DepthScale");
      EXPECT_EQ(depth.has_value(), c.depthScale);
      // the setting's default: the stage has no depth of its own
      if (depth) {
        EXPECT_FLOAT_EQ(depth->args[0], 0.03);
      }
    }
}

TEST_F(Lights, ColourGeneratorsReachTheModulationAsTheStageHasThem) {
  // In the vector, 1 takes the vertex colour, -1 its complement and 0 leaves it out; the first
  // three numbers are for colour, the fourth for alpha. Generators that do not read the vertex,
  // such as identity and waveform, are handed on as the constant one.
  struct Case {
    colorGen_t rgbGen;
    alphaGen_t alphaGen;
    colorGen_t sentColor;
    alphaGen_t sentAlpha;
    std::vector<double> vector;
  } cases[] = {
      {CGEN_ONE_MINUS_VERTEX, AGEN_CONST, CGEN_ONE_MINUS_VERTEX, AGEN_CONST, {-1, -1, -1, 0}},
      {CGEN_VERTEX, AGEN_VERTEX, CGEN_VERTEX, AGEN_VERTEX, {1, 1, 1, 1}},
      {CGEN_IDENTITY, AGEN_ONE_MINUS_VERTEX, CGEN_CONST, AGEN_ONE_MINUS_VERTEX, {0, 0, 0, -1}},
      {CGEN_WAVEFORM, AGEN_WAVEFORM, CGEN_CONST, AGEN_CONST, {0, 0, 0, 0}},
  };
  for (const Case &c : cases)
    for (Renderer r : {OMNI, PROJ, SUN}) {
      SCOPED_TRACE(std::string(kProgramOf[r]) + " rgbGen " + std::to_string(c.rgbGen) + " alphaGen " +
                   std::to_string(c.alphaGen));
      Begin();
      S->stage->rgbGen = c.rgbGen;
      S->stage->alphaGen = c.alphaGen;
      Draw(r);
      // The log line is the check that works in every row, since the last row's vector is all zero
      // and is not uploaded. The sun's program logs a shorter name, hence kLogNameOf.
      const std::string want = "--- u_ColorModulate::SetUniform_ColorModulate( program = " +
                               std::string(kLogNameOf[r]) + ", colorGen = " + std::to_string((int)c.sentColor) +
                               ", alphaGen = " + std::to_string((int)c.sentAlpha) + " ) ---\n";
      bool seen = false;
      for (const std::string &m : Markers()) seen = seen || m == want;
      EXPECT_TRUE(seen) << want;
      // a zero vector meets the fresh cache and is not sent again
      const std::optional<Upload> v = Find("u_ColorModulate");
      if (v) {
        EXPECT_EQ(v->args, c.vector);
      }
      EXPECT_EQ(Find("u_Color")->args, Floats(S->tess->svars.color, 4));
    }
}

// ---- forward lights: shadows

TEST_F(Lights, ShadowMapIsReadOnlyWhenAskedForCastAndMade) {
  // Four conditions must hold together: cg_shadows above 1, a light that casts, a level from 0 to
  // MAX_SHADOWMAPS - 1, and targets that exist. Each failing row breaks one of them.
  struct Case {
    const char *what;
    int shadows;
    bool noShadows;
    int shadowLOD;
    bool targetsMade;
    bool compare;
  } cases[] = {
      {"shadows 2, level 1", 2, false, 1, true, true},
      {"shadows 6, level 4", 6, false, 4, true, true},
      {"shadows 1", 1, false, 1, true, false},
      {"shadows 0", 0, false, 1, true, false},
      {"the light casts none", 2, true, 1, true, false},
      {"no level", 2, false, -1, true, false},
      {"a level past the maps", 2, false, MAX_SHADOWMAPS, true, false},
      // a start with shadows off made no targets; cg_shadows rose since
      {"targets never made", 2, false, 1, false, false},
  };
  for (const Case &c : cases)
    for (Renderer r : {OMNI, PROJ, SUN}) {
      SCOPED_TRACE(std::string(c.what) + ", " + kProgramOf[r]);
      Begin();
      SetInt("cg_shadows", c.shadows);
      L->light->l.noShadows = c.noShadows ? brtrue : brfalse;
      // The field is signed, so the "no level" row can store -1 in it.
      L->light->shadowLOD = (int8_t)c.shadowLOD;
      L->shadowTargets(c.targetsMade);
      const std::string out = Draw(r);
      // Binding a target that was not made would print this message, so its absence shows that the
      // renderer did not try.
      EXPECT_EQ(out.find("GL_Bind: NULL image"), std::string::npos) << out;
      const std::string macros = L->macros(kProgramOf[r]);
      EXPECT_EQ(macros.find("USE_SHADOWING") != std::string::npos, c.compare) << macros;
      std::map<int, std::string> units = UnitNames();
      // The count is taken before units[5] is read, because reading would add an entry.
      EXPECT_EQ(units.count(5), c.compare ? 1u : 0u);
      if (c.compare) {
        // "?" would mean a texture that is none of the known images or targets.
        EXPECT_NE(units[5], "?");
      }
      for (const char *name : kShadowUniforms) {
        const bool expected = c.compare && (r == SUN || (r == PROJ && !strcmp(name, "u_ShadowMatrix")) ||
                                            !strcmp(name, "u_ShadowTexelSize") || !strcmp(name, "u_ShadowBlur"));
        EXPECT_EQ(Find(name).has_value(), expected) << name;
      }
    }
}

TEST_F(Lights, ShadowTexelSizeBlurAndMatricesComeFromTheLightsOwnTables) {
  struct Case {
    Renderer renderer;
    int shadowLOD;
    const char *unit5;
  } cases[] = {{OMNI, 0, "_shadowCubeFBO0"}, {OMNI, 3, "_shadowCubeFBO3"}, {PROJ, 2, "_shadowMapFBO2"},
               {SUN, 0, "_sunShadowMapFBO0"}, {SUN, 3, "_sunShadowMapFBO0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kProgramOf[c.renderer]) + " level " + std::to_string(c.shadowLOD));
    Begin();
    Shadowed();
    // Written straight into the cvar, because SetInt could not set a fraction. A fraction shows
    // that the blur is not cut to a whole number.
    Fake_CvarFind("r_shadowBlur")->value = 3.5f;
    L->light->shadowLOD = (int8_t)c.shadowLOD;
    Draw(c.renderer);
    const int side = c.renderer == SUN ? L->sunShadowMapResolutions[c.shadowLOD]
                                       : L->shadowMapResolutions[c.shadowLOD];
    EXPECT_FLOAT_EQ(Find("u_ShadowTexelSize")->args[0], 1.0f / (float)side);
    EXPECT_FLOAT_EQ(Find("u_ShadowBlur")->args[0], 3.5);
    EXPECT_EQ(UnitNames()[5], c.unit5);
    const std::optional<Upload> m = Find("u_ShadowMatrix");
    if (c.renderer == OMNI) {
      EXPECT_FALSE(m);
      continue;
    }
    ASSERT_TRUE(m);
    // all five matrices in one upload: the projected light's own, the sun's biased ones
    EXPECT_EQ(m->args[0], MAX_SHADOWMAPS);
    // Comparing addresses tells the plain matrices from the biased ones without reading their
    // values.
    EXPECT_EQ(m->args[2], Address(c.renderer == SUN ? &L->light->shadowMatricesBiased[0][0]
                                                    : &L->light->shadowMatrices[0][0]));
    int logged = 0;
    for (const std::string &line : Markers()) logged += line.find("GLSL_SetUniform_ShadowMatrix") != std::string::npos;
    // One upload carries all the matrices, but each of them gets a log line of its own.
    EXPECT_EQ(logged, MAX_SHADOWMAPS);
  }
}

TEST_F(Lights, SunBindsOneMapPerSplitAndNoAttenuationMaps) {
  // n splits make n + 1 maps: 2 splits fill units 5, 6 and 7, and 4 splits reach unit 9.
  struct Case {
    int splits;
    int lastUnit;
  } cases[] = {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.splits);
    Begin();
    Shadowed();
    SetInt("r_parallelShadowSplits", c.splits);
    Draw(SUN);
    std::map<int, std::string> want = {{0, "diffuse"}};
    for (int unit = 5; unit <= c.lastUnit; unit++) want[unit] = "_sunShadowMapFBO" + std::to_string(unit - 5);
    EXPECT_EQ(UnitNames(), want);
    const std::optional<Upload> d = Find("u_ShadowParallelSplitDistances");
    ASSERT_TRUE(d);
    // The count of distances is fixed at four whatever the number of splits.
    EXPECT_EQ(d->args, Floats(S->backEnd->viewParms.parallelSplitDistances, 4));
  }
}


// ---- vertex deforms

TEST_F(Lights, LightProgramsDeformOnlyWhatTheProcessorLeftAlone) {
  // Deforms split into those left to the vertex program and those the processor applies to
  // streaming data. The macro is missing only in the second row, where the processor has already
  // moved the vertexes. A surface's own buffers hold unmoved ones, so there the program must
  // deform.
  struct Case {
    const char *what;
    deform_t deform;
    bool surfaceBuffers;
    bool macro;
  } cases[] = {
      {"a wave in the streaming buffers", DEFORM_WAVE, false, true},
      {"a processor deform in the streaming buffers", DEFORM_AUTOSPRITE, false, false},
      {"a processor deform in a surface's buffers", DEFORM_AUTOSPRITE, true, true},
  };
  // This local type hides the enum Renderer inside the test; OMNI, PROJ and SUN stay visible and
  // are used by the functions below.
  struct Renderer {
    const char *program;
    void (*run)(Lights *);
  } renderers[] = {
      {"shadowFill", [](Lights *t) { t->Fill(RL_OMNI); }},
      {"forwardLighting_omniXYZ", [](Lights *t) { t->Draw(OMNI); }},
      {"forwardLighting_projXYZ", [](Lights *t) { t->Draw(PROJ); }},
      {"forwardLighting_directionalSun", [](Lights *t) { t->Draw(SUN); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    S->material->numDeforms = 1;
    S->material->deforms[0].deformation = c.deform;
    // Makes the batch look as if it is drawn from a surface's own buffers instead of the streaming
    // ones.
    if (c.surfaceBuffers) S->glState->currentVBO = S->surfaceVBO;
    for (const Renderer &r : renderers) {
      SCOPED_TRACE(r.program);
      S->backEnd->refdef.floatTime += 1;  // a clock the caches have not seen
      // All the renderers of a case share one Begin, so the records are emptied before each to
      // keep its uploads apart.
      gl->clear();
      r.run(this);
      const std::string macros = L->macros(r.program);
      EXPECT_EQ(macros.find("USE_DEFORM_VERTEXES") != std::string::npos, c.macro) << macros;
      // the values go up either way: they keep the caches current
      EXPECT_NE(UploadNames().find("u_DeformParms u_Time "), std::string::npos) << UploadNames();
    }
  }
}

}  // namespace
}  // namespace lights_test
