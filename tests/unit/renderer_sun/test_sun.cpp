// The sun's shadow maps on the recording GL. The test computes every slice
// itself, in doubles and from the view's geometry (eye, axes, fields of
// view, slice distances) rather than from the renderer's planes: the
// slice's corners, the light's view, the orthographic box, the caster and
// receiver boxes in the slice's clip space, the crop and the stored
// matrices; the renderer's light record must match for every slice count.
// Also: the single map without slices, the targets bound and attached,
// the crop's fall-back for empty, apart or flat boxes (finite matrices),
// the box merge on its own, the overlay's quads, wire frames and
// viewports, and the front end's slice distances with their overlap.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_stagerender.h"
#include "probe_sun.h"

namespace sun_test {
namespace {

enum : unsigned {
  T_FRAMEBUFFER = 0x8D40,
  T_COLOR_ATTACHMENT0 = 0x8CE0,
  T_DEPTH_ATTACHMENT = 0x8D00,
  T_COLOR_DEPTH_BITS = 0x4100,
};

typedef std::array<double, 3> V3;
typedef std::array<double, 16> M4;  // column-major, as the renderer's

V3 Sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 Scale(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 Cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
V3 Norm(V3 a) { return Scale(a, 1 / sqrt(Dot(a, a))); }

M4 Mul(const M4 &a, const M4 &b) {
  M4 out{};
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++)
      for (int k = 0; k < 4; k++) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}

V3 Apply(const M4 &m, V3 p) {
  double o[4];
  for (int r = 0; r < 4; r++) o[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

// A view matrix whose rows are the three axes, each with its offset.
M4 Rows(V3 x, V3 y, V3 z, V3 eye) {
  M4 m{};
  for (int i = 0; i < 3; i++) {
    m[i * 4 + 0] = x[i];
    m[i * 4 + 1] = y[i];
    m[i * 4 + 2] = z[i];
  }
  m[12] = -Dot(x, eye);
  m[13] = -Dot(y, eye);
  m[14] = -Dot(z, eye);
  m[15] = 1;
  return m;
}

struct Box {
  V3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
  void Add(V3 p) {
    for (int i = 0; i < 3; i++) {
      lo[i] = std::min(lo[i], p[i]);
      hi[i] = std::max(hi[i], p[i]);
    }
  }
  bool Usable() const {
    for (int i = 0; i < 3; i++)
      if (!(hi[i] - lo[i] > 0)) return false;
    return true;
  }
};

// Maps the box's x and y to -1..1 and its depth to 0..1 (depth 0 at the
// box's near side, which is its largest z: the light looks down -z).
M4 Ortho(const Box &b) {
  const double l = b.lo[0], r = b.hi[0], bo = b.lo[1], t = b.hi[1], n = -b.hi[2], f = -b.lo[2];
  M4 m{};
  m[0] = 2 / (r - l);
  m[12] = (l + r) / (l - r);
  m[5] = 2 / (t - bo);
  m[13] = (bo + t) / (bo - t);
  m[10] = 1 / (n - f);
  m[14] = n / (n - f);
  m[15] = 1;
  return m;
}

M4 Crop(const Box &b) {
  M4 m{};
  m[0] = 2 / (b.hi[0] - b.lo[0]);
  m[5] = 2 / (b.hi[1] - b.lo[1]);
  m[10] = 1 / (b.hi[2] - b.lo[2]);
  m[12] = -0.5 * (b.hi[0] + b.lo[0]) * m[0];
  m[13] = -0.5 * (b.hi[1] + b.lo[1]) * m[5];
  m[14] = -b.lo[2] * m[10];
  m[15] = 1;
  return m;
}

const M4 kBias = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0.5, 0.5, 0.5, 1};

// ---- the scene every case shares

const V3 kEye = {100, 50, 64};
const double kYaw = 30, kPitch = 10;  // degrees; pitch down
const double kFovX = 90, kFovY = 60;
const double kZNear = 3, kZFar = 2000;
const V3 kSunDirection = {0.4, 0.3, 1};  // towards the sun; not unit length on purpose

V3 Forward() {
  const double y = kYaw * M_PI / 180, p = kPitch * M_PI / 180;
  return {cos(p) * cos(y), cos(p) * sin(y), -sin(p)};
}
V3 Left() {
  const double y = kYaw * M_PI / 180;
  return {-sin(y), cos(y), 0};
}
V3 Up() { return Cross(Forward(), Left()); }

double SplitDistance(int i, int n, double weight) {
  const double f = (double)(i + 1) / (n + 1);
  return (1 - weight) * (kZNear + (kZFar - kZNear) * f) + 1.005 * weight * kZNear * pow(kZFar / kZNear, f);
}

// Near corners 0..3 (left-top, right-top, right-bottom, left-bottom, the
// left plane bounding the side away from +left) then far corners 0..3.
std::array<V3, 8> SliceCorners(int k, int n, double weight) {
  const double nearDist = k == 0 ? kZNear : 0.995 * SplitDistance(k - 1, n, weight);
  const double farDist = SplitDistance(k, n, weight);
  const double tx = tan(kFovX * M_PI / 360), ty = tan(kFovY * M_PI / 360);
  static const int signs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  std::array<V3, 8> out;
  for (int half = 0; half < 2; half++) {
    const double t = half ? farDist : nearDist;
    for (int i = 0; i < 4; i++)
      out[half * 4 + i] = Add(Add(Add(kEye, Scale(Forward(), t)), Scale(Left(), signs[i][0] * t * tx)),
                              Scale(Up(), signs[i][1] * t * ty));
  }
  return out;
}

V3 LightDirection() { return Norm(Scale(kSunDirection, -1)); }
// the up vector with no roll: world z with its part along the light removed
V3 LightUp() {
  const V3 d = LightDirection(), z = {0, 0, 1};
  return Norm(Sub(z, Scale(d, Dot(z, d))));
}

M4 SliceLightView() {
  const V3 d = LightDirection();
  const V3 side = Norm(Cross(d, LightUp()));
  const V3 u = Norm(Cross(side, d));
  M4 m = Rows(side, u, Scale(d, -1), kEye);
  m[14] = Dot(d, kEye);
  return m;
}

struct Surface {
  int type;  // surfaceType_t
  int interaction;  // interactionType_t
  V3 lo, hi;
};

// world surfaces of every kind, and a model record shaped like a face
// with a huge box that must be ignored
const Surface kScene[] = {
    {SF_FACE, IA_DEFAULT, {120, 60, 40}, {140, 80, 60}},
    {SF_VBO_MESH, IA_SHADOWONLY, {130, 55, 30}, {150, 70, 50}},
    {SF_TRIANGLES, IA_LIGHTONLY, {60, 20, -1}, {260, 200, 1}},
    {SF_GRID, IA_DEFAULT, {150, 80, 0}, {170, 100, 20}},
    {SF_MDV, IA_DEFAULT, {-5000, -5000, -5000}, {5000, 5000, 5000}},
};

bool WorldKind(int type) { return type == SF_FACE || type == SF_GRID || type == SF_TRIANGLES || type == SF_VBO_MESH; }

std::array<V3, 8> BoxCorners(V3 lo, V3 hi) {
  std::array<V3, 8> out;
  for (int j = 0; j < 8; j++) out[j] = {(j & 1) ? hi[0] : lo[0], (j & 2) ? hi[1] : lo[1], (j & 4) ? hi[2] : lo[2]};
  return out;
}

// The clip-space box of the surfaces that take part, and how many casters:
// a surface whose eight corners all lie past one clip plane (x or y past
// -1..1, z past -1..1 as the planes taken from a matrix see it) is out.
Box Merge(const M4 &vp, const std::vector<Surface> &scene, bool casters, int *count) {
  Box box;
  *count = 0;
  for (const Surface &s : scene) {
    if (!WorldKind(s.type)) continue;
    if (casters && s.interaction == IA_LIGHTONLY) continue;
    if (!casters && s.interaction == IA_SHADOWONLY) continue;
    std::array<V3, 8> c;
    const std::array<V3, 8> w = BoxCorners(s.lo, s.hi);
    for (int j = 0; j < 8; j++) c[j] = Apply(vp, w[j]);
    bool out = false;
    for (int axis = 0; axis < 3 && !out; axis++) {
      bool allBelow = true, allAbove = true;
      for (const V3 &p : c) {
        allBelow = allBelow && p[axis] < -1;
        allAbove = allAbove && p[axis] > 1;
      }
      out = allBelow || allAbove;
    }
    if (out) continue;
    if (casters) ++*count;
    for (const V3 &p : c) box.Add(p);
  }
  return box;
}

struct Expected {
  M4 view, projection;
  int casters;
  bool cropped;  // the crop box was used (not the slice's own box)
};

Expected ExpectSlice(int k, int n, double weight, const std::vector<Surface> &scene) {
  Expected e;
  e.view = SliceLightView();
  const std::array<V3, 8> corners = SliceCorners(k, n, weight);
  Box light;
  for (const V3 &c : corners) light.Add(Apply(e.view, c));
  const M4 p = Ortho(light);
  const M4 vp = Mul(p, e.view);
  int receivers;
  const Box casterBox = Merge(vp, scene, true, &e.casters);
  const Box receiverBox = Merge(vp, scene, false, &receivers);
  Box split;
  for (const V3 &c : corners) split.Add(Apply(vp, c));
  Box crop;
  for (int i = 0; i < 2; i++) {
    crop.lo[i] = std::max({casterBox.lo[i], receiverBox.lo[i], split.lo[i]});
    crop.hi[i] = std::min({casterBox.hi[i], receiverBox.hi[i], split.hi[i]});
  }
  crop.lo[2] = std::min(casterBox.lo[2], split.lo[2]);
  crop.hi[2] = std::min(receiverBox.hi[2], split.hi[2]);
  e.cropped = e.casters > 0 && crop.Usable();
  e.projection = Mul(Crop(e.cropped ? crop : split), p);
  return e;
}

// ---- the fixture

struct Capture {
  int numVertexes = 0, numIndexes = 0;
  std::vector<std::array<float, 4>> xyz, colors;
};
std::vector<Capture> gDraws;
shaderCommands_t *gTess;

void DrawHook(void) {
  Capture c;
  c.numVertexes = (int)gTess->numVertexes;
  c.numIndexes = (int)gTess->numIndexes;
  for (int i = 0; i < c.numVertexes && i < 64; i++) {
    c.xyz.push_back({gTess->xyz[i][0], gTess->xyz[i][1], gTess->xyz[i][2], gTess->xyz[i][3]});
    c.colors.push_back({gTess->colors[i][0], gTess->colors[i][1], gTess->colors[i][2], gTess->colors[i][3]});
  }
  gDraws.push_back(c);
}

class Sun : public ImageBench {
 public:
  const stageRenderProbe_t *S = nullptr;
  const sunProbe_t *X = nullptr;
  bool started = false;
  FBO_t fbos[5];
  trRefLight_t light;
  std::vector<srfGeneric_t> faces;
  std::vector<srfVBOMesh_t> meshes;
  std::vector<interaction_t> ias;

  void SetUp() override {}

  void Begin() {
    End();
    Fake_CvarResetAll();
    Caps caps;
    caps.c.driverType = GLDRV_OPENGL3;
    caps.c2.vboVertexSkinningAvailable = brtrue;
    caps.c2.maxColorAttachments = 8;
    Start(caps);
    R_ProbeStageRender_t fn = (R_ProbeStageRender_t)dlsym(lib, "R_ProbeStageRender");
    R_ProbeSun_t fx = (R_ProbeSun_t)dlsym(lib, "R_ProbeSun");
    ASSERT_TRUE(fn && fx);
    S = fn();
    X = fx();
    gl->install(1);
    WriteBlankPrograms();
    const std::string out = Output([&] { S->init(); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    started = true;
    S->reset();
    X->bindStreamingBuffers();
    gTess = S->tess;
    trGlobals_t *tr = S->tr;
    for (int k = 0; k < 5; k++) {
      memset(&fbos[k], 0, sizeof(fbos[k]));
      snprintf(fbos[k].name, sizeof(fbos[k].name), "_sunShadowMap%d", k);
      fbos[k].frameBuffer = 70 + k;
      tr->sunShadowMapFBO[k] = &fbos[k];
      char name[32];
      snprintf(name, sizeof(name), "_sunShadowMapImage%d", k);
      tr->sunShadowMapFBOImage[k] = S->image(name, false);
      X->sunResolutions[k] = 512 >> k;
    }
    const V3 sun = kSunDirection;
    VectorSet(tr->sunDirection, (float)sun[0], (float)sun[1], (float)sun[2]);
    SetInt("r_logFile", 1);
    SetInt("r_ignoreGLErrors", 0);
    SetView(2, 0.9);
    memset(&light, 0, sizeof(light));
    light.l.rlType = RL_DIRECTIONAL;
    VectorSet(light.worldBounds[0], -512, -512, -64);
    VectorSet(light.worldBounds[1], 512, 512, 256);
    // a mark that shows which matrices were written
    for (int k = 0; k < 5; k++)
      for (int i = 0; i < 16; i++) light.shadowMatrices[k][i] = light.shadowMatricesBiased[k][i] = 12345;
    gl->clear();
  }

  void SetView(int splits, double weight) {
    SetInt("r_parallelShadowSplits", splits);
    cvar_t *w = Fake_CvarFind("r_parallelShadowSplitWeight");
    ASSERT_TRUE(w);
    w->value = (float)weight;
    cvar_t *zn = Fake_CvarFind("r_znear");
    ASSERT_TRUE(zn);
    zn->value = (float)kZNear;
    viewParms_t *vp = &S->tr->viewParms;
    memset(vp, 0, sizeof(*vp));
    const V3 o = kEye, f = Forward(), l = Left(), u = Up();
    for (int i = 0; i < 3; i++) {
      vp->orientation.origin[i] = (float)o[i];
      vp->orientation.axis[0][i] = (float)f[i];
      vp->orientation.axis[1][i] = (float)l[i];
      vp->orientation.axis[2][i] = (float)u[i];
    }
    vp->fovX = (float)kFovX;
    vp->fovY = (float)kFovY;
    vp->zNear = (float)kZNear;
    vp->zFar = (float)kZFar;
    vp->viewportX = 10;
    vp->viewportY = 20;
    vp->viewportWidth = 640;
    vp->viewportHeight = 480;
    X->setupFrustums();
  }

  // The scene as the light's chain of interactions.
  void Place(const std::vector<Surface> &scene) {
    faces.assign(scene.size(), srfGeneric_t{});
    meshes.assign(scene.size(), srfVBOMesh_t{});
    ias.assign(scene.size(), interaction_t{});
    for (size_t i = 0; i < scene.size(); i++) {
      const Surface &s = scene[i];
      interaction_t &ia = ias[i];
      ia.type = (interactionType_t)s.interaction;
      ia.light = &light;
      ia.entity = &S->tr->worldEntity;
      if (s.type == SF_VBO_MESH) {
        meshes[i].surfaceType = SF_VBO_MESH;
        for (int j = 0; j < 3; j++) {
          meshes[i].bounds[0][j] = (float)s.lo[j];
          meshes[i].bounds[1][j] = (float)s.hi[j];
        }
        ia.surface = &meshes[i].surfaceType;
      } else {
        faces[i].surfaceType = (surfaceType_t)s.type;
        for (int j = 0; j < 3; j++) {
          faces[i].bounds[0][j] = (float)s.lo[j];
          faces[i].bounds[1][j] = (float)s.hi[j];
        }
        ia.surface = &faces[i].surfaceType;
      }
      ia.next = i + 1 < scene.size() ? &ias[i + 1] : nullptr;
    }
    light.firstInteraction = ias.empty() ? nullptr : &ias[0];
    S->backEnd->viewParms.numInteractions = (int)ias.size();
  }

  // The walk's order: each slice set up, then its matrices stored.
  void RunSlices(int splits) {
    for (int k = 0; k <= splits; k++) {
      X->setupSplit(&light, light.firstInteraction, 0, k);
      X->storeMatrices(&light, k);
    }
  }

  std::vector<std::string> Markers() {
    std::vector<std::string> out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, "glStringMarkerGREMEDY")) out.push_back(gl->record(i)->text);
    return out;
  }

  void End() {
    if (!started) return;
    started = false;
    gl->setDrawHook(nullptr);
    trGlobals_t *tr = S->tr;
    for (int k = 0; k < 5; k++) {
      tr->sunShadowMapFBO[k] = nullptr;
      tr->sunShadowMapFBOImage[k] = nullptr;
    }
    S->glState->currentFBO = nullptr;
    S->tess->vbo = nullptr;
    S->tess->ibo = nullptr;
    Output([&] { S->shutdown(); });
    S->reset();
  }

  void TearDown() override {
    End();
    ImageBench::TearDown();
  }
};

void ExpectMatrix(const float *got, const M4 &want, const std::string &what) {
  for (int i = 0; i < 16; i++) {
    ASSERT_TRUE(std::isfinite(got[i])) << what << " [" << i << "]";
    EXPECT_NEAR(got[i], want[i], 1e-4 + 2e-3 * fabs(want[i])) << what << " [" << i << "]";
  }
}

void ExpectUnwritten(const float *m, const std::string &what) {
  for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], 12345.0f) << what << " [" << i << "]";
}

// ---- slices against the independent computation

TEST_F(Sun, EverySliceMatchesTheIndependentMatrices) {
  const std::vector<Surface> scene(std::begin(kScene), std::end(kScene));
  for (int splits : {1, 2, 4}) {
    SCOPED_TRACE("splits " + std::to_string(splits));
    Begin();
    SetView(splits, 0.9);
    Place(scene);
    RunSlices(splits);

    const std::vector<std::string> m = Markers();
    int binds = 0, casterLine = 0;
    for (const std::string &s : m) {
      binds += s.rfind("--- R_BindFBO( _sunShadowMap", 0) == 0;
      if (s.rfind("shadow casters = ", 0) == 0) {
        const Expected e = ExpectSlice(casterLine, splits, 0.9, scene);
        EXPECT_EQ(s, "shadow casters = " + std::to_string(e.casters) + "\n") << "slice " << casterLine;
        casterLine++;
      }
    }
    EXPECT_EQ(binds, splits + 1);
    EXPECT_EQ(casterLine, splits + 1);
    EXPECT_EQ(gl->count("glClear"), splits + 1);
    EXPECT_EQ(gl->count("glCheckFramebufferStatus"), splits + 1);

    for (int k = 0; k <= splits; k++) {
      const Expected e = ExpectSlice(k, splits, 0.9, scene);
      if (k == 0) {
        ASSERT_TRUE(e.cropped) << "the nearest slice of the scene must crop";
      }
      const std::string at = "slice " + std::to_string(k);
      const M4 shadow = Mul(e.projection, e.view);
      ExpectMatrix(light.shadowMatrices[k], shadow, at + " shadow");
      ExpectMatrix(light.shadowMatricesBiased[k], Mul(kBias, shadow), at + " biased");
      if (HasFailure()) return;
    }
    // the last slice's matrices stay in the light, and its projection is loaded
    const Expected last = ExpectSlice(splits, splits, 0.9, scene);
    ExpectMatrix(light.viewMatrix, last.view, "view");
    ExpectMatrix(light.projectionMatrix, last.projection, "projection");
    ExpectMatrix(S->glState->projectionMatrix[S->glState->stackIndex], last.projection, "loaded projection");
    for (int k = splits + 1; k < 5; k++) {
      ExpectUnwritten(light.shadowMatrices[k], "shadow " + std::to_string(k));
      ExpectUnwritten(light.shadowMatricesBiased[k], "biased " + std::to_string(k));
    }
  }
}

// Each slice's target, viewport and scissor; the markers of its set-up.
TEST_F(Sun, SlicesBindTheirTargetsAtTheirSizes) {
  Begin();
  const std::vector<Surface> scene(std::begin(kScene), std::end(kScene));
  SetView(4, 0.9);
  Place(scene);
  RunSlices(4);
  std::vector<std::string> viewports = Calls("glViewport"), scissors = Calls("glScissor");
  ASSERT_EQ(viewports.size(), 5u);
  ASSERT_EQ(scissors.size(), 5u);
  std::vector<double> bound;
  for (int i = 0; i < gl->numRecords(); i++) {
    const probeGLRecord_t *r = gl->record(i);
    if (!strcmp(r->name, "glBindFramebuffer") && r->args[1] >= 70) bound.push_back(r->args[1]);
  }
  for (int k = 0; k < 5; k++) {
    const std::string size = std::to_string(512 >> k);
    EXPECT_EQ(viewports[k], "glViewport(0, 0, " + size + ", " + size + ")");
    EXPECT_EQ(scissors[k], "glScissor(0, 0, " + size + ", " + size + ")");
    EXPECT_NE(std::find(bound.begin(), bound.end(), 70.0 + k), bound.end()) << "target " << k;
  }
  for (const std::string &c : Calls("glClear")) EXPECT_EQ(c, "glClear(" + std::to_string(T_COLOR_DEPTH_BITS) + ")");

  // slice 1's markers, in order, with its distances and corners
  const std::vector<std::string> m = Markers();
  std::vector<std::string> slice;
  bool in = false;
  int seen = 0;
  for (const std::string &s : m) {
    if (s == "--- Rendering directional shadowMap ---\n") in = seen++ == 1;
    if (in) slice.push_back(s);
  }
  ASSERT_GE(slice.size(), 16u);
  char line[160];
  snprintf(line, sizeof(line), "split frustum 1: near = %5.3f, far = %5.3f\n", 0.995 * SplitDistance(0, 4, 0.9),
           SplitDistance(1, 4, 0.9));
  auto it = std::find_if(slice.begin(), slice.end(), [](const std::string &s) { return s.rfind("split frustum 1", 0) == 0; });
  ASSERT_NE(it, slice.end());
  float gotNear, gotFar;
  ASSERT_EQ(sscanf(it->c_str(), "split frustum 1: near = %f, far = %f", &gotNear, &gotFar), 2) << *it;
  EXPECT_NEAR(gotNear, 0.995 * SplitDistance(0, 4, 0.9), 2e-3) << line;
  EXPECT_NEAR(gotFar, SplitDistance(1, 4, 0.9), 2e-3) << line;
  ASSERT_EQ(*++it, "pyramid nearCorners\n");
  const std::array<V3, 8> corners = SliceCorners(1, 4, 0.9);
  for (int i = 0; i < 8; i++) {
    if (i == 4) {
      ASSERT_EQ(*++it, "pyramid farCorners\n");
    }
    float x, y, z;
    ++it;
    ASSERT_EQ(sscanf(it->c_str(), "(%f, %f, %f)", &x, &y, &z), 3) << *it;
    EXPECT_NEAR(x, corners[i][0], 2e-3) << "corner " << i;
    EXPECT_NEAR(y, corners[i][1], 2e-3) << "corner " << i;
    EXPECT_NEAR(z, corners[i][2], 2e-3) << "corner " << i;
  }
  ASSERT_EQ((++it)->rfind("shadow casters = ", 0), 0u) << *it;
  EXPECT_EQ((++it)->rfind("split frustum light space clip bounds (", 0), 0u) << *it;
  EXPECT_EQ((++it)->rfind("shadow caster light space clip bounds (", 0), 0u) << *it;
  EXPECT_EQ((++it)->rfind("light receiver light space clip bounds (", 0), 0u) << *it;

  // the map is attached as what it was made, whatever r_evsmPostProcess
  // says: a depth texture as depth, a colour one as colour (either the
  // other way is an incomplete buffer); the completeness check only when
  // errors are looked at
  image_t *map = S->tr->sunShadowMapFBOImage[2];
  const uint32_t colourBits = map->bits;
  for (int post : {0, 1}) {
    for (uint32_t bits : {colourBits, (uint32_t)(IF_NOPICMIP | IF_DEPTH24)}) {
      SetInt("r_evsmPostProcess", post);
      map->bits = bits;
      gl->clear();
      S->glState->currentFBO = nullptr;
      X->setupSplit(&light, light.firstInteraction, 0, 2);
      std::vector<const probeGLRecord_t *> attach;
      for (int i = 0; i < gl->numRecords(); i++)
        if (!strcmp(gl->record(i)->name, "glFramebufferTexture2D")) attach.push_back(gl->record(i));
      ASSERT_EQ(attach.size(), 1u);
      EXPECT_EQ(attach[0]->args[1], bits & IF_DEPTH24 ? T_DEPTH_ATTACHMENT : T_COLOR_ATTACHMENT0) << post;
      EXPECT_EQ(attach[0]->args[3], map->texnum);
    }
  }
  map->bits = colourBits;
  SetInt("r_evsmPostProcess", 0);
  SetInt("r_ignoreGLErrors", 1);
  gl->clear();
  X->setupSplit(&light, light.firstInteraction, 0, 3);
  EXPECT_EQ(gl->count("glCheckFramebufferStatus"), 0);
}

// Without slices: one map of the light's whole box seen from the light at
// the eye, no boxes merged, only the first matrix pair written.
TEST_F(Sun, WithoutSlicesOneMapCoversTheLightBox) {
  Begin();
  const std::vector<Surface> scene(std::begin(kScene), std::end(kScene));
  SetView(0, 0.9);
  Place(scene);
  RunSlices(0);

  const V3 f = LightDirection(), u = LightUp(), l = Cross(u, f);
  // the engine's axes (forward, left, up) to GL's (x right, y up, looking down -z)
  const M4 view = Rows(Scale(l, -1), u, Scale(f, -1), kEye);
  Box box;
  const V3 lo = {-512, -512, -64}, hi = {512, 512, 256};
  for (const V3 &c : BoxCorners(lo, hi)) box.Add(Apply(view, c));
  const M4 projection = Ortho(box);
  ExpectMatrix(light.viewMatrix, view, "view");
  ExpectMatrix(light.projectionMatrix, projection, "projection");
  ExpectMatrix(light.shadowMatrices[0], Mul(projection, view), "shadow");
  ExpectMatrix(light.shadowMatricesBiased[0], Mul(kBias, Mul(projection, view)), "biased");
  ExpectMatrix(S->glState->projectionMatrix[S->glState->stackIndex], projection, "loaded projection");
  for (int k = 1; k < 5; k++) {
    ExpectUnwritten(light.shadowMatrices[k], "shadow " + std::to_string(k));
    ExpectUnwritten(light.shadowMatricesBiased[k], "biased " + std::to_string(k));
  }
  int binds = 0;
  for (const std::string &s : Markers()) {
    EXPECT_EQ(s.find("shadow casters"), std::string::npos);
    binds += s == "--- R_BindFBO( _sunShadowMap0 ) ---\n";
  }
  EXPECT_EQ(binds, 1);
}

// Crop boxes that cannot be used: the slice's own clip box instead, and
// every matrix finite.
TEST_F(Sun, UnusableCropBoxesFallBackToTheSlice) {
  struct Case {
    const char *name;
    std::vector<Surface> scene;
  };
  const Case cases[] = {
      {"no world caster, a model only",
       {{SF_TRIANGLES, IA_LIGHTONLY, {60, 20, -1}, {260, 200, 1}}, {SF_MDV, IA_DEFAULT, {120, 60, 40}, {140, 80, 60}}}},
      {"casters without receivers", {{SF_FACE, IA_SHADOWONLY, {120, 60, 40}, {140, 80, 60}}}},
      {"caster and receiver apart",
       {{SF_FACE, IA_SHADOWONLY, {110, 40, 40}, {111, 41, 41}}, {SF_FACE, IA_LIGHTONLY, {150, 95, 20}, {151, 96, 21}}}},
      {"a flat caster box",
       {{SF_FACE, IA_SHADOWONLY, {130, 70, 40}, {130, 70, 40}}, {SF_TRIANGLES, IA_LIGHTONLY, {60, 20, -1}, {260, 200, 1}}}},
      {"nothing at all", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    SetView(2, 0.9);
    Place(c.scene);
    X->setupSplit(&light, light.firstInteraction, 0, 0);
    X->storeMatrices(&light, 0);
    const Expected e = ExpectSlice(0, 2, 0.9, c.scene);
    EXPECT_FALSE(e.cropped);
    ExpectMatrix(light.projectionMatrix, e.projection, "projection");
    ExpectMatrix(light.shadowMatricesBiased[0], Mul(kBias, Mul(e.projection, e.view)), "biased");
  }
}

// Whatever the sun's direction (straight overhead, level, slanted), a
// slice without casters fills its map: every corner lands inside the
// map's unit box, and the box's faces are reached.
TEST_F(Sun, ASliceWithoutCastersFillsItsMapFromAnySunDirection) {
  const float suns[][3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0.01f}, {0.3f, -0.2f, 0.9f}, {-2, 1, 3}};
  for (const float *sun : suns) {
    SCOPED_TRACE("sun " + std::to_string(sun[0]) + " " + std::to_string(sun[1]) + " " + std::to_string(sun[2]));
    Begin();
    VectorCopy(sun, S->tr->sunDirection);
    VectorNormalize(S->tr->sunDirection);
    SetView(2, 0.9);
    Place({});
    RunSlices(2);
    for (int k = 0; k <= 2; k++) {
      M4 shadow;
      for (int i = 0; i < 16; i++) {
        ASSERT_TRUE(std::isfinite(light.shadowMatrices[k][i])) << "slice " << k << " [" << i << "]";
        shadow[i] = light.shadowMatrices[k][i];
      }
      Box box;
      for (const V3 &c : SliceCorners(k, 2, 0.9)) box.Add(Apply(shadow, c));
      const V3 lo = {-1, -1, 0}, hi = {1, 1, 1};
      for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(box.lo[i], lo[i], 2e-3) << "slice " << k << " axis " << i;
        EXPECT_NEAR(box.hi[i], hi[i], 2e-3) << "slice " << k << " axis " << i;
      }
    }
  }
}

// ---- the box merge on its own

TEST_F(Sun, MergeTakesWorldSurfacesOfItsKindInTheFrustum) {
  Begin();
  SetView(2, 0.9);
  // clip space = world space scaled by 1/100: boxes past +-100 are out
  matrix_t vp;
  memset(vp, 0, sizeof(vp));
  vp[0] = vp[5] = vp[10] = 0.01f;
  vp[15] = 1;
  const std::vector<Surface> scene = {
      {SF_FACE, IA_DEFAULT, {10, 10, 10}, {20, 20, 20}},        // 0: both
      {SF_GRID, IA_SHADOWONLY, {-30, 0, 0}, {-20, 5, 5}},       // 1: caster only
      {SF_TRIANGLES, IA_LIGHTONLY, {0, -40, 0}, {5, -30, 5}},   // 2: receiver only
      {SF_VBO_MESH, IA_DEFAULT, {90, 90, 90}, {150, 150, 150}}, // 3: crosses the edge: both, whole box
      {SF_FACE, IA_DEFAULT, {200, 0, 0}, {300, 10, 10}},        // 4: outside
      {SF_MDV, IA_DEFAULT, {-50, -50, -50}, {50, 50, 50}},      // 5: a model
      {SF_POLY, IA_DEFAULT, {-60, -60, -60}, {60, 60, 60}},     // 6: a polygon
  };
  Place(scene);
  struct Case {
    int first, numInteractions;
    bool casters;
    int count;
    V3 lo, hi;
  };
  const Case cases[] = {
      {0, 7, true, 3, {-0.3, 0, 0}, {1.5, 1.5, 1.5}},
      {0, 7, false, 0, {0, -0.4, 0}, {1.5, 1.5, 1.5}},
      // the chain ends at the view's count, counted from the first's index
      {0, 2, true, 2, {-0.3, 0, 0}, {0.2, 0.2, 0.2}},
      {1, 3, true, 1, {-0.3, 0, 0}, {-0.2, 0.05, 0.05}},
      {2, 7, false, 0, {0, -0.4, 0}, {1.5, 1.5, 1.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.first) + " to " + std::to_string(c.numInteractions) +
                 (c.casters ? " casters" : " receivers"));
    S->backEnd->viewParms.numInteractions = c.numInteractions;
    vec3_t bounds[2];
    EXPECT_EQ(X->merge(vp, &ias[c.first], c.first, bounds, c.casters), c.count);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(bounds[0][i], c.lo[i], 1e-5) << i;
      EXPECT_NEAR(bounds[1][i], c.hi[i], 1e-5) << i;
    }
  }
  // nothing taken: the box is left cleared (inverted)
  S->backEnd->viewParms.numInteractions = 7;
  vec3_t bounds[2];
  EXPECT_EQ(X->merge(vp, &ias[4], 4, bounds, true), 0);
  EXPECT_GT(bounds[0][0], bounds[1][0]);
}

// ---- the overlay

TEST_F(Sun, OverlayShowsEachMapWithItsSliceFrame) {
  Begin();
  const std::vector<Surface> scene(std::begin(kScene), std::end(kScene));
  SetView(2, 0.9);
  Place(scene);
  RunSlices(2);
  VBO_t frustumVBO{};
  IBO_t frustumIBO{};
  frustumVBO.vertexesVBO = 950;
  frustumIBO.indexesVBO = 951;
  light.isStatic = brtrue;
  light.frustumVBO = &frustumVBO;
  light.frustumIBO = &frustumIBO;
  light.frustumVerts = 8;
  light.frustumIndexes = 36;
  glstate_t *gs = S->glState;
  gs->viewportX = gs->viewportY = gs->viewportWidth = gs->viewportHeight = -1;
  gs->scissorX = gs->scissorY = gs->scissorWidth = gs->scissorHeight = -1;
  const int stack = gs->stackIndex;
  gl->clear();
  gDraws.clear();
  gl->setDrawHook(DrawHook);
  X->show(&light);
  gl->setDrawHook(nullptr);
  EXPECT_EQ(gs->stackIndex, stack);

  ASSERT_EQ(gDraws.size(), 9u);
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE("map " + std::to_string(k));
    const Capture &quad = gDraws[k * 3], &frame = gDraws[k * 3 + 1], &mesh = gDraws[k * 3 + 2];
    const float x = 205.0f * k;
    const float want[4][2] = {{x, 70}, {x + 200, 70}, {x + 200, 270}, {x, 270}};
    ASSERT_EQ(quad.numVertexes, 4);
    for (int i = 0; i < 4; i++) {
      EXPECT_FLOAT_EQ(quad.xyz[i][0], want[i][0]);
      EXPECT_FLOAT_EQ(quad.xyz[i][1], want[i][1]);
    }
    // four cyan sides, a blue far face, a green near face: the slice's corners
    ASSERT_EQ(frame.numVertexes, 24);
    EXPECT_EQ(frame.numIndexes, 36);
    const std::array<V3, 8> corners = SliceCorners(k, 2, 0.9);
    for (int i = 0; i < 24; i++) {
      const float *want = i < 16 ? colorCyan : i < 20 ? colorBlue : colorGreen;
      for (int j = 0; j < 4; j++) EXPECT_EQ(frame.colors[i][j], want[j]) << "vertex " << i;
      double best = 1e30;
      for (const V3 &c : corners)
        best = std::min(best, fabs(frame.xyz[i][0] - c[0]) + fabs(frame.xyz[i][1] - c[1]) + fabs(frame.xyz[i][2] - c[2]));
      EXPECT_LT(best, 1e-2) << "vertex " << i << " is no corner";
    }
    // the light's own frustum mesh from its buffers
    EXPECT_EQ(mesh.numVertexes, 8);
    EXPECT_EQ(mesh.numIndexes, 36);
  }
  std::vector<std::string> viewports = Calls("glViewport");
  const std::vector<std::string> wantViewports = {
      "glViewport(0, 70, 200, 200)",   "glViewport(10, 20, 640, 480)", "glViewport(205, 70, 200, 200)",
      "glViewport(10, 20, 640, 480)", "glViewport(410, 70, 200, 200)", "glViewport(10, 20, 640, 480)"};
  EXPECT_EQ(viewports, wantViewports);
  EXPECT_EQ(Calls("glScissor").size(), 6u);
  int meshBinds = 0;
  for (const std::string &c : Calls("glBindBuffer")) meshBinds += c.find("950") != std::string::npos;
  EXPECT_EQ(meshBinds, 3);

  // a light that is not static draws no mesh
  light.isStatic = brfalse;
  gDraws.clear();
  gl->setDrawHook(DrawHook);
  X->show(&light);
  gl->setDrawHook(nullptr);
  EXPECT_EQ(gDraws.size(), 6u);
}

// ---- the front end's slices, which the maps rely on

TEST_F(Sun, SliceDistancesFollowTheWeightAndOverlap) {
  Begin();
  const V3 f = Forward();
  const double along = Dot(f, kEye);
  for (int n = 0; n <= 4; n++)
    for (double weight : {0.0, 0.5, 0.9, 1.0}) {
      SCOPED_TRACE("splits " + std::to_string(n) + " weight " + std::to_string(weight));
      SetView(n, weight);
      const viewParms_t *vp = &S->backEnd->viewParms;
      for (int i = 0; i < n; i++)
        EXPECT_NEAR(vp->parallelSplitDistances[i], SplitDistance(i, n, weight), 1e-3 * SplitDistance(i, n, weight));
      // slice 0 starts at the view's near plane; slice i + 1 at 0.995 d(i)
      EXPECT_EQ(vp->frustums[1][FRUSTUM_NEAR].dist, vp->frustums[0][FRUSTUM_NEAR].dist);
      for (int i = 0; i <= n; i++) {
        const cplane_t *slice = vp->frustums[i + 1];
        const double d = SplitDistance(i, n, weight);
        for (int j = 0; j < 3; j++) EXPECT_NEAR(slice[FRUSTUM_FAR].normal[j], -f[j], 1e-6);
        EXPECT_NEAR(-slice[FRUSTUM_FAR].dist, along + d, 1e-3 * (fabs(along) + d));
        if (i > 0) {
          for (int j = 0; j < 3; j++) EXPECT_NEAR(slice[FRUSTUM_NEAR].normal[j], f[j], 1e-6);
          const double start = 0.995 * SplitDistance(i - 1, n, weight);
          EXPECT_NEAR(slice[FRUSTUM_NEAR].dist, along + start, 1e-3 * (fabs(along) + start));
          // the previous slice ends past this one's start: they overlap
          EXPECT_GT(-vp->frustums[i][FRUSTUM_FAR].dist, slice[FRUSTUM_NEAR].dist);
        }
        for (int j = 0; j < 4; j++) {
          EXPECT_EQ(slice[j].dist, vp->frustums[0][j].dist);
          EXPECT_TRUE(VectorCompare(slice[j].normal, vp->frustums[0][j].normal));
        }
      }
    }
}

}  // namespace
}  // namespace sun_test
