// The stage renderers of ordinary surface stages on the recording GL: the
// uniforms each uploads and their order, the texture units, the compile
// macros of the bound permutation, the white diffuse of a lightmap drawn
// as colour map, the opaque state under r_showLightMaps, the lightmap and
// deluxe map choice, normal mapping without a normal map, the reflection
// probes, the depth pre-pass colour and lightmap coordinates, and when
// the programs deform vertexes. The batch draw itself is not reached here
// (the draw call belongs to the batch); everything before it is.
#include <map>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_stagerender.h"

namespace stagerender_test {
namespace {

typedef std::vector<std::string> Strings;

enum : unsigned { T_TEXTURE0 = 0x84C0 };

// every uniform a stage renderer may upload
const char *const kUniformNames[] = {
    "u_ColorMap", "u_NormalMap", "u_ColorTextureMatrix", "u_DiffuseTextureMatrix", "u_NormalTextureMatrix",
    "u_SpecularTextureMatrix", "u_AlphaTest", "u_AmbientColor", "u_ViewOrigin", "u_LightDir", "u_LightColor",
    "u_LightWrapAround", "u_Color", "u_ModelMatrix", "u_ModelViewProjectionMatrix", "u_BoneMatrix",
    "u_VertexInterpolation", "u_PortalPlane", "u_DepthScale", "u_EnvironmentInterpolation", "u_DeformParms",
    "u_Time", "u_ColorModulate"};

const char *const kGLSLFiles[] = {
    "generic", "lightMapping", "vertexLighting_DBS_world", "vertexLighting_DBS_entity", "geometricFill",
    "deferredLighting", "forwardLighting", "shadowFill", "reflection_CB", "skybox", "fogBrenth3", "fogGlobal",
    "heatHaze", "screen", "portal", "toneMapping", "contrast", "cameraEffects", "blurX", "blurY", "debugShadowMap",
    "vertexSkinning", "vertexAnimation", "deformVertexes", "reliefMapping"};

struct Upload {
  std::string name;
  std::vector<double> args;  // after the location
};

class StageRender : public ImageBench {
 public:
  const stageRenderProbe_t *S = nullptr;
  std::map<int, std::string> uniformAt;  // location -> name
  std::vector<void *> savedLists;
  bool started = false;

  void SetUp() override {}

  // A bench with the programs built: the GL 3 class with vertex deforms in
  // the programs unless gpuDeforms is false.
  void Begin(bool gpuDeforms = true) {
    End();
    Fake_CvarResetAll();
    Caps caps;
    caps.c.driverType = gpuDeforms ? GLDRV_OPENGL3 : GLDRV_MESA;
    caps.c2.vboVertexSkinningAvailable = brtrue;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    ASSERT_TRUE(fn);
    S = fn();
    gl->install(1);
    SetInt("r_vboDeformVertexes", gpuDeforms ? 1 : 0);
    for (const char *f : kGLSLFiles) {
      Write(std::string("glsl/") + f + "_vp.glsl", "void main() {}\n");
      Write(std::string("glsl/") + f + "_fp.glsl", "void main() {}\n");
    }
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    uniformAt.clear();
    for (const char *name : kUniformNames) uniformAt[S->location(name)] = name;
    S->reset();
    named.clear();
    Fixture();
    SetInt("r_logFile", 1);
    gl->clear();
  }

  void End() {
    if (!started) return;
    started = false;
    S->tr->lightmaps.currentElements = S->tr->deluxemaps.currentElements = 0;
    Output([&] { S->shutdown(); });
    S->reset();
  }

  void TearDown() override {
    End();
    ImageBench::TearDown();
  }

  // Non-zero values everywhere, so that no upload meets an equal cache.
  void Fixture() {
    shaderStage_t *st = S->stage;
    st->stateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128;
    st->rgbGen = CGEN_VERTEX;
    st->alphaGen = AGEN_CONST;
    st->wrapAroundLightingExp.active = brtrue;
    st->wrapAroundLightingExp.numOps = 1;
    st->wrapAroundLightingExp.ops[0].type = OP_NUM;
    st->wrapAroundLightingExp.ops[0].value = 0.5f;
    shaderCommands_t *t = S->tess;
    for (int i = 0; i < 4; i++) t->svars.color[i] = 0.5f;
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 16; i++) t->svars.texMatrices[k][i] = (float)(k + 1 + i);
    for (int i = 0; i < 16; i++) {
      S->glState->modelViewProjectionMatrix[0][i] = (float)(i + 2);
      S->backEnd->orientation.transformMatrix[i] = (float)(i + 3);
      t->boneMatrices[0][i] = 1;
    }
    VectorSet(S->backEnd->orientation.viewOrigin, 1, 2, 3);
    VectorSet(S->backEnd->viewParms.orientation.origin, 4, 5, 6);
    S->backEnd->refdef.floatTime = 2.5f;
    VectorSet(S->backEnd->viewParms.portalPlane.normal, 0, 0, 1);
    S->backEnd->viewParms.portalPlane.dist = 7;
    trRefEntity_t *e = S->entity;
    VectorSet(e->e.origin, 100, 0, 0);
    VectorSet(e->ambientLight, 0.25f, 0.5f, 0.75f);
    VectorSet(e->directedLight, 0.5f, 0.5f, 0.5f);
    VectorSet(e->lightDir, 0, 0, 1);
  }

  // a stand-in image the unit names below know
  image_t *Img(const char *name, bool cube) {
    image_t *image = S->image(name, cube);
    named[image->texnum] = name;
    return image;
  }
  std::map<unsigned, std::string> named;

  // the image names bound per unit ("?" for a texture not made here)
  std::map<int, std::string> UnitNames() {
    named[S->stage->bundle[0].image[0]->texnum] = "diffuse";
    for (image_t *i : {S->tr->whiteImage, S->tr->blackImage, S->tr->flatImage, S->tr->whiteCubeImage})
      named[i->texnum] = i->name;
    std::map<int, std::string> out;
    for (const auto &kv : Units()) out[kv.first] = named.count(kv.second) ? named[kv.second] : "?";
    return out;
  }

  void Deform(deform_t kind) {
    S->material->numDeforms = 1;
    S->material->deforms[0].deformation = kind;
  }
  void NormalMap() {
    S->stage->bundle[1].numImages = 1;
    S->stage->bundle[1].image[0] = Img("normal", false);
  }

  // Runs a renderer; a drop error fails the test.
  template <class F> void Run(F f) {
    if (getenv("SR_DEBUG")) return f();
    const std::string out = Output(f);
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
  }

  std::vector<Upload> Uploads() {
    std::vector<Upload> out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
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
  const Upload *Find(const std::vector<Upload> &ups, const char *name) {
    for (const Upload &u : ups)
      if (u.name == name) return &u;
    return nullptr;
  }

  // the texture last bound on each unit since the clear (units without a
  // bind absent)
  std::map<int, unsigned> Units() {
    std::map<int, unsigned> out;
    int unit = S->glState->currenttmu;
    for (int i = gl->numRecords() - 1; i >= 0; i--)  // the unit active before the first record
      if (!strcmp(gl->record(i)->name, "glActiveTexture")) unit = -1;
    if (unit == -1) unit = 0;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      if (!strcmp(r->name, "glActiveTexture")) unit = (int)r->args[0] - (int)T_TEXTURE0;
      if (!strcmp(r->name, "glBindTexture")) out[unit] = (unsigned)r->args[1];
    }
    return out;
  }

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

  void SetLists(image_t **lightmaps, int numLightmaps, image_t **deluxemaps, int numDeluxemaps) {
    growList_t *lm = &S->tr->lightmaps, *dm = &S->tr->deluxemaps;
    for (int i = 0; i < numLightmaps; i++) lm->elements[i] = lightmaps[i];
    lm->currentElements = numLightmaps;
    for (int i = 0; i < numDeluxemaps; i++) dm->elements[i] = deluxemaps[i];
    dm->currentElements = numDeluxemaps;
  }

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
    void (*setup)(StageRender *);
    const char *program;
    const char *uniforms;
    const char *macros;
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
         t->S->tr->worldDeluxeMapping = brtrue;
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
    gl->clear();
    Run([&] {
      switch (c.renderer) {
        case 0: S->generic(0); break;
        case 1: S->lightMapping(0, false, true); break;
        case 2: S->world(0); break;
        case 3: S->entityLit(0); break;
        default: S->depthFill(0); break;
      }
    });
    EXPECT_EQ(Join(UploadNames()), c.uniforms);
    EXPECT_STREQ(S->macros(c.program), c.macros);
    std::map<int, std::string> got = UnitNames(), want;
    for (const auto &u : c.units) want[u.first] = u.second;
    // unit 0 of the generic stage is the animated-image picker's bind
    if (c.renderer == 0) got.erase(0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(gl->count("glUseProgram"), 1);
  }
}

}  // namespace
}  // namespace stagerender_test
