// scene_fixture.h: the fixture of the renderer's light, decal, fog and
// light-grid tests: loads the probe build of the library, takes its views
// and scene probes, and starts a scene without a window, as the views
// tests do. Test builds only.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "probe_scene.h"
#include "world_fixture.h"

namespace scene_test {

inline const refViewProbe_t *V;   // views probe of the loaded library
inline const refSceneProbe_t *S;  // lights, decals, fog probe
#define TR (*scene_test::V->tr)

inline shader_t MakeShader(const char *name, int sortedIndex) {
  shader_t s;
  memset(&s, 0, sizeof(s));
  snprintf(s.name, sizeof(s.name), "%s", name);
  s.sort = 3;
  s.sortedIndex = sortedIndex;
  s.interactLight = brtrue;
  return s;
}

inline void Vector4Set(float *v, float a, float b, float c, float d) { v[0] = a, v[1] = b, v[2] = c, v[3] = d; }

inline std::string Captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class SceneTest : public ::testing::Test {
 protected:
  void *lib = nullptr;
  refimport_t imports;
  shader_t opaque = MakeShader("opaque", 5);

  // The fake settings outlive a test when several run in one process:
  // every setting these tests change goes back to its default, before and
  // after each test.
  static void ResetSettings() {
    static const char *const defaults[][2] = {
        {"r_novis", "0"},          {"r_dynamicLight", "1"},       {"cg_shadows", "1"},
        {"r_nocull", "0"},         {"r_vboShadows", "1"},         {"r_vboLighting", "1"},
        {"r_precomputedLighting", "1"}, {"r_shadowLodBias", "0"}, {"r_dynamicBspOcclusionCulling", "0"},
        {"r_noShadowPyramids", "0"}, {"r_noMarksOnTrisurfs", "1"}, {"r_speeds", "0"},
        {"developer", "0"}, {"r_noLightVisCull", "0"}};
    for (const auto &d : defaults) Fake_CvarUserSet(d[0], d[1]);
    if (cvar_t *deferred = Fake_CvarFind("r_deferredShading")) deferred->integer = 0;
  }

  void SetUp() override {
    const std::string path = std::string(BR_TEST_BINARY_DIR) + "/libzarnGL3probe.so";
    GetRefAPI_t getRefAPI = nullptr;
    lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
    ASSERT_TRUE(lib);
    R_ProbeViews_t views = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
    R_ProbeScene_t scene = (R_ProbeScene_t)dlsym(lib, "R_ProbeScene");
    ASSERT_TRUE(views && scene);
    V = views();
    S = scene();
    Fake_InitImports(&imports, "/nonexistent");
    ASSERT_TRUE(getRefAPI(REF_API_VERSION, &imports));
    V->init();
    ResetSettings();
    V->beginScene();
    TR.identityLight = 1;
    backEndData_t *frame = S->frame();
    TR.refdef.decals = frame->decals;
    TR.refdef.numDecals = 0;
    V->setSortedShader(5, &opaque);
  }
  void TearDown() override {
    ResetSettings();
    if (lib) dlclose(lib);
  }

  // A view from origin with angles (pitch, yaw, roll), made current with
  // its frustum and a finite projection, as a view's middle part sees it.
  viewParms_t View(const vec3_t origin, const vec3_t angles, float fov = 90) {
    viewParms_t v;
    memset(&v, 0, sizeof(v));
    VectorCopy(origin, v.orientation.origin);
    VectorCopy(origin, v.pvsOrigin);
    AnglesToAxis(angles, v.orientation.axis);
    v.viewportWidth = 640;
    v.viewportHeight = 480;
    v.fovX = v.fovY = fov;
    TR.refdef.fov_x = TR.refdef.fov_y = fov;
    return v;
  }
  void Enter(const viewParms_t &v, float zFar = 4000) {
    TR.viewParms = v;
    V->rotateForViewer();
    V->setupFrustum();
    VectorSet(TR.viewParms.visBounds[0], -zFar, -zFar, -zFar);
    VectorSet(TR.viewParms.visBounds[1], zFar, zFar, zFar);
    V->setupProjection(brfalse);
  }

  // One scene view of world w from origin looking along yaw.
  void RenderWorld(StripWorld &w, const vec3_t origin, float yaw, int rdflags = 0) {
    TR.world = &w.world;
    V->beginScene();
    TR.frameCount++;
    TR.refdef.rdflags = rdflags;
    const vec3_t angles = {0, yaw, 0};
    viewParms_t v = View(origin, angles);
    V->renderView(&v);
  }
};

// An omni light of the given radius at origin, unrotated.
inline trRefLight_t OmniLight(const vec3_t origin, float rx, float ry, float rz) {
  trRefLight_t light;
  memset(&light, 0, sizeof(light));
  light.l.rlType = RL_OMNI;
  VectorCopy(origin, light.l.origin);
  light.l.rotation[3] = 1;
  VectorSet(light.l.radius, rx, ry, rz);
  return light;
}

// The set-up a dynamic light gets in a view (placement to frustum).
inline void SetUpLight(trRefLight_t *light) {
  MatrixSetupTransformFromQuat(light->transformMatrix, light->l.rotation, light->l.origin);
  S->setupLightOrigin(light);
  S->setupLightView(light);
  S->setupLightProjection(light);
  S->setupLightLocalBounds(light);
  S->setupLightWorldBounds(light);
  S->setupLightFrustum(light);
}

}  // namespace scene_test
