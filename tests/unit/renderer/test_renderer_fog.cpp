// The renderer's fog settings, flares, noise table and shadow deform on
// hand-built records, through the probe build of the library: the GL fog
// slots and their cross-fades, the far distance under a linear fog, the
// global fog volume, the flare pool's limit, the noise table against its
// formula, and the projection shadow. No window and no GL.
#include "scene_fixture.h"

#include <stdlib.h>

namespace scene_test {
namespace {

class RendererFog : public SceneTest {
 protected:
  StripWorld w;
  fog_t fogs[2];
  void SetUp() override {
    SceneTest::SetUp();
    w.Build(1, 512, 256, &opaque);
    memset(fogs, 0, sizeof(fogs));
    w.world.fogs = fogs;
    w.world.numFogs = 2;
    w.world.globalFog = 1;
    fogs[1].fogParms.depthForOpaque = 300;
    VectorSet(fogs[1].fogParms.color, 0.2f, 0.3f, 0.4f);
    Vector4Set(w.world.globalOriginalFog, 0.2f, 0.3f, 0.4f, 300);
    TR.world = &w.world;
  }
  glfog_t &Slot(int i) { return TR.glfogsettings[i]; }
};

TEST_F(RendererFog, SlotsStoreLinearOrExponentialFogs) {
  Fake_CvarUserSet("developer", "1");
  testing::internal::CaptureStdout();
  S->setFog(FOG_MAP, 0, 3000, 0.5f, 0.25f, 1, 2);
  EXPECT_NE(Captured().find("RE_SetFog( fogvar = 4, var1 = 0, var2 = 3000, r = 0.500000, g = 0.250000, b = "
                            "1.000000, density = 2.000000 )\n"),
            std::string::npos);
  glfog_t &map = Slot(FOG_MAP);
  EXPECT_TRUE(map.registered);
  EXPECT_EQ(map.mode, GL_LINEAR);
  EXPECT_FLOAT_EQ(map.density, 1);
  EXPECT_TRUE(map.clearscreen);
  EXPECT_FALSE(map.drawsky);
  EXPECT_FLOAT_EQ(map.start, 0);
  EXPECT_FLOAT_EQ(map.end, 3000);
  EXPECT_FLOAT_EQ(map.color[1], 0.25f);
  EXPECT_FLOAT_EQ(map.color[3], 1);
  EXPECT_EQ(map.hint, GL_DONT_CARE);

  TR.identityLight = 0.5f;
  S->setFog(FOG_WATER, 0, 3000, 1, 1, 1, 0.0005f);
  glfog_t &water = Slot(FOG_WATER);
  EXPECT_EQ(water.mode, GL_EXP);
  EXPECT_FLOAT_EQ(water.density, 0.0005f);
  EXPECT_TRUE(water.drawsky);
  EXPECT_FALSE(water.clearscreen);
  EXPECT_FLOAT_EQ(water.color[0], 0.5f);  // scaled by the identity light

  // both distances 0: the slot is unregistered and keeps the rest
  S->setFog(FOG_WATER, 0, 0, 0, 0, 0, 0);
  EXPECT_FALSE(water.registered);
  EXPECT_FLOAT_EQ(water.end, 3000);
  // slots outside the table are ignored
  const glfog_t before = Slot(0);
  S->setFog(-1, 1, 2, 1, 1, 1, 1);
  S->setFog(11, 1, 2, 1, 1, 1, 1);
  S->setFog(1 << 30, 1, 2, 1, 1, 1, 1);
  EXPECT_EQ(memcmp(&before, &Slot(0), sizeof(before)), 0);
}

TEST_F(RendererFog, SwitchingCrossFadesOrChangesAtOnce) {
  TR.refdef.time = 1000;
  S->setFog(FOG_MAP, 100, 2000, 1, 0, 0, 2);    // linear, red
  S->setFog(FOG_WATER, 300, 4000, 0, 0, 1, 2);  // linear, blue
  S->setFog(FOG_SERVER, 0, 1000, 0, 1, 0, 0.01f);  // exponential

  // a switch to an unregistered slot does nothing; bad slots are ignored
  S->setFog(FOG_CMD_SWITCHFOG, FOG_HUD, 1000, 0, 0, 0, 0);
  S->setFog(FOG_CMD_SWITCHFOG, 99, 1000, 0, 0, 0, 0);
  S->setFog(FOG_CMD_SWITCHFOG, -4, 1000, 0, 0, 0, 0);
  EXPECT_FALSE(Slot(FOG_TARGET).registered);

  // to the map fog at once; the current fog is not registered yet, so the
  // cross-fade starts from the map fog
  S->setFog(FOG_CMD_SWITCHFOG, FOG_MAP, 0, 0, 0, 0, 0);
  EXPECT_EQ(TR.glfogNum, FOG_MAP);
  EXPECT_EQ(Slot(FOG_TARGET).startTime, 1000);
  EXPECT_EQ(Slot(FOG_TARGET).finishTime, 1000);
  TR.viewParms.zFar = 8000;
  S->setFrameFog();
  EXPECT_TRUE(Slot(FOG_CURRENT).registered);
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 2000);  // a linear fog ends the view at its end

  // linear to linear over 1000 ms: half way, half way
  S->setFog(FOG_CMD_SWITCHFOG, FOG_WATER, 1000, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(Slot(FOG_LAST).end, 2000);
  TR.refdef.time = 1500;
  TR.viewParms.zFar = 8000;
  S->setFrameFog();
  EXPECT_FLOAT_EQ(Slot(FOG_CURRENT).start, 200);
  EXPECT_FLOAT_EQ(Slot(FOG_CURRENT).end, 3000);
  EXPECT_FLOAT_EQ(Slot(FOG_CURRENT).color[0], 0.5f);
  EXPECT_FLOAT_EQ(Slot(FOG_CURRENT).color[2], 0.5f);
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 3000);
  TR.refdef.time = 2600;
  S->setFrameFog();
  EXPECT_FLOAT_EQ(Slot(FOG_CURRENT).end, 4000);

  // linear to exponential: the current fog changes at once
  S->setFog(FOG_CMD_SWITCHFOG, FOG_SERVER, 1000, 0, 0, 0, 0);
  TR.refdef.time = 2700;
  TR.viewParms.zFar = 8000;
  S->setFrameFog();
  EXPECT_EQ(Slot(FOG_CURRENT).mode, GL_EXP);
  EXPECT_FLOAT_EQ(Slot(FOG_CURRENT).density, 0.01f);
  EXPECT_EQ(Slot(FOG_TARGET).finishTime, 0);
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 8000);  // an exponential fog keeps the far distance
}

TEST_F(RendererFog, TheFarDistanceReportAndNoFog) {
  Fake_CvarUserSet("r_speeds", "6");
  TR.viewParms.zFar = 8000;
  testing::internal::CaptureStdout();
  S->setFrameFog();
  EXPECT_NE(Captured().find("no fog - calc zFar: 8000.0\n"), std::string::npos);
  EXPECT_FALSE(Slot(FOG_CURRENT).registered);
  S->setFog(FOG_MAP, 0, 2000, 1, 1, 1, 2);
  S->setFog(FOG_CMD_SWITCHFOG, FOG_MAP, 0, 0, 0, 0, 0);
  testing::internal::CaptureStdout();
  S->setFrameFog();
  EXPECT_NE(Captured().find("farclip fog - den: 1.0  calc zFar: 2000.0  fog zfar: 2000.0\n"), std::string::npos);
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 2000);
  // without a world nothing happens
  TR.world = nullptr;
  TR.viewParms.zFar = 8000;
  S->setFrameFog();
  EXPECT_FLOAT_EQ(TR.viewParms.zFar, 8000);
}

TEST_F(RendererFog, TheGlobalFogIsRecolouredAtOnceOrOverTime) {
  S->setGlobalFog(brfalse, 0, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(fogs[1].fogParms.depthForOpaque, 1);  // the minimum
  EXPECT_FLOAT_EQ(fogs[1].tcScale, 0.125f);
  EXPECT_FLOAT_EQ(fogs[1].fogParms.color[0], 0.5f);

  // over 1000 ms from the present values to the original ones
  TR.refdef.time = 5000;
  S->setGlobalFog(brtrue, 1000, 0, 0, 0, 0);
  TR.refdef.time = 5500;
  S->setFrameFog();
  EXPECT_FLOAT_EQ(fogs[1].fogParms.color[0], 0.35f);
  EXPECT_FLOAT_EQ(fogs[1].fogParms.depthForOpaque, 150.5f);
  EXPECT_FLOAT_EQ(fogs[1].tcScale, 0.125f / 150.5f);
  TR.refdef.time = 7000;
  S->setFrameFog();
  EXPECT_FLOAT_EQ(fogs[1].fogParms.depthForOpaque, 300);
  EXPECT_EQ(w.world.globalFogTransEndTime, 0);

  // a global fog index outside the fog table is ignored
  w.world.globalFog = 7;
  S->setGlobalFog(brfalse, 0, 1, 1, 1, 50);
  EXPECT_FLOAT_EQ(fogs[1].fogParms.depthForOpaque, 300);
}

// ---- flares

TEST_F(RendererFog, TheFlarePoolHoldsOneHundredTwentyEightFlares) {
  const vec3_t eye = {0, 0, 0}, angles = {0, 0, 0};
  Enter(View(eye, angles));
  backEndState_t *be = S->backEnd;
  be->viewParms = TR.viewParms;
  be->viewParms.frameCount = 7;
  be->orientation = TR.viewParms.world;
  be->refdef.time = 3000;
  S->clearFlares();
  static int sources[130];
  const vec3_t ahead = {100, 0, 0}, behind = {-100, 0, 0}, colour = {1, 1, 1};
  const vec3_t towardsViewer = {-1, 0, 0};
  for (int i = 0; i < 129; i++) S->addFlare(&sources[i], 0, ahead, colour, towardsViewer);
  EXPECT_EQ(S->numActiveFlares(), 128);
  EXPECT_EQ(be->pc.c_flareAdds, 129);
  // the same source in the same scene reuses its flare; points off screen add nothing
  S->addFlare(&sources[3], 0, ahead, colour, towardsViewer);
  S->clearFlares();
  S->addFlare(&sources[0], 0, behind, colour, nullptr);
  EXPECT_EQ(S->numActiveFlares(), 0);
  S->addFlare(&sources[0], 0, ahead, colour, nullptr);
  S->addFlare(&sources[0], 0, ahead, colour, nullptr);
  EXPECT_EQ(S->numActiveFlares(), 1);
}

// ---- noise

TEST_F(RendererFog, TheNoiseTableFollowsItsSeededFormula) {
  S->noiseInit();
  srand(1001);
  for (int i = 0; i < 256; i++) {
    const double a = rand(), b = rand();
    EXPECT_FLOAT_EQ(S->noiseTable(i), (float)(a / 2147483648.0 * 2 - 1)) << i;
    EXPECT_EQ(S->noisePerm(i), (int)((int64_t)b * 255 / 2147483648LL)) << i;
  }
  auto P = [](int n) { return S->noisePerm(n & 255); };
  auto lattice = [&](int i, int j, int k, int l) { return S->noiseTable(P(i + P(j + P(k + P(l))))); };
  const int points[][4] = {{0, 0, 0, 0}, {3, 1, 4, 1}, {-7, 250, 9, -300}, {255, 256, 511, 1000}};
  for (const auto &p : points)
    EXPECT_FLOAT_EQ(S->noiseGet4f((float)p[0], (float)p[1], (float)p[2], (float)p[3]), lattice(p[0], p[1], p[2], p[3]));
  EXPECT_FLOAT_EQ(S->noiseGet4f(0.5f, 0, 0, 0), (lattice(0, 0, 0, 0) + lattice(1, 0, 0, 0)) / 2);
  EXPECT_NEAR(S->noiseGet4f(2, 0.25f, 0, 0), 0.75f * lattice(2, 0, 0, 0) + 0.25f * lattice(2, 1, 0, 0), 1e-6);
  // rebuilt with the same seed: the same table
  const float first = S->noiseTable(17);
  srand(5);
  S->noiseInit();
  EXPECT_EQ(S->noiseTable(17), first);
  // huge or non-finite coordinates stay inside the tables
  EXPECT_TRUE(isfinite(S->noiseGet4f(3e38f, -3e38f, INFINITY, NAN)));
}

// ---- the projection shadow

TEST_F(RendererFog, ProjectionShadowsLieOnTheShadowPlaneAtABoundedSlope) {
  backEndState_t *be = S->backEnd;
  trRefEntity_t ent;
  memset(&ent, 0, sizeof(ent));
  ent.e.shadowPlane = 10;
  VectorSet(ent.lightDir, 0, 0, 1);  // straight up: shadows straight down
  be->currentEntity = &ent;
  memset(&be->orientation, 0, sizeof(be->orientation));
  AxisClear(be->orientation.axis);
  VectorSet(be->orientation.origin, 0, 0, 50);
  shaderCommands_t *t = S->tess;
  const float verts[3][3] = {{0, 0, 0}, {5, 5, 20}, {-3, 2, -10}};
  auto load = [&]() {
    for (int i = 0; i < 3; i++) VectorCopy(verts[i], t->xyz[i]);
    t->numVertexes = 3;
  };
  load();
  S->projectionShadowDeform();
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(t->xyz[i][2] + 50, 10) << i;  // on the plane in world space
    EXPECT_FLOAT_EQ(t->xyz[i][0], verts[i][0]);
  }
  // a light low over the horizon is lifted to the limiting slope
  VectorSet(ent.lightDir, 1, 0, 0.1f);
  load();
  S->projectionShadowDeform();
  for (int i = 0; i < 3; i++) {
    const float h = verts[i][2] + 40;
    EXPECT_NEAR(t->xyz[i][0], verts[i][0] - 2 * h, 1e-3) << i;
    EXPECT_NEAR(t->xyz[i][2] + 50, 10, 1e-3) << i;
  }
}

}  // namespace
}  // namespace scene_test
