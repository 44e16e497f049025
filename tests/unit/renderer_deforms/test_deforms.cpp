// test_deforms.cpp: wave values and vertex deforms on the recording GL:
// which table and which slot a wave reads (negative phases and truncation
// toward zero included), clamping, where a material's deforms run, the
// batch deform's gate on the bound buffers and its order, each single
// deform against values worked out by hand, and the deforms that rebuild
// the batch (text, autosprite, autosprite 2) on small hand-built quads,
// and the stage iterators deforming a batch once, before they upload it.
// The wave tables are filled with marked values, so a result names the
// table and slot it came from.
#include <math.h>

#include <string>
#include <vector>

#include "../renderer_buffers/buffer_bench.h"
#include "probe_batch.h"
#include "probe_deforms.h"

namespace deforms_test {
namespace {

// table k holds k * TABLE_MARK + slot / FUNCTABLE_SIZE at each slot
constexpr float TABLE_MARK = 10.0f;
enum { TAB_SIN, TAB_SQUARE, TAB_TRIANGLE, TAB_SAWTOOTH, TAB_INVERSE };

float Marked(int table, int slot) { return table * TABLE_MARK + (float)slot / FUNCTABLE_SIZE; }

class Deforms : public ImageBench {
 protected:
  const deformsProbe_t *D = nullptr;
  shaderCommands_t *tess = nullptr;
  shader_t material;

  void SetUp() override {
    Fake_CvarResetAll();
    Start(Caps());
    R_ProbeDeforms_t fn = (R_ProbeDeforms_t)dlsym(lib, "R_ProbeDeforms");
    ASSERT_TRUE(fn);
    D = fn();
    tess = D->tess;
    D->reset();
    float *tables[] = {D->tr->sinTable, D->tr->squareTable, D->tr->triangleTable, D->tr->sawToothTable,
                       D->tr->inverseSawToothTable};
    for (int k = 0; k < 5; k++)
      for (int i = 0; i < FUNCTABLE_SIZE; i++) tables[k][i] = Marked(k, i);
    memset(&material, 0, sizeof(material));
    snprintf(material.name, sizeof(material.name), "textures/deformed");
    tess->surfaceShader = &material;
    Driver(GLDRV_MESA, 1);
    gl->clear();
  }

  void Driver(glDriverType_t type, int vboDeforms) {
    D->glConfig->driverType = type;
    SetInt("r_vboDeformVertexes", vboDeforms);
  }

  static waveForm_t Wave(genFunc_t func, float base, float amplitude, float phase, float frequency) {
    waveForm_t w;
    w.func = func;
    w.base = base;
    w.amplitude = amplitude;
    w.phase = phase;
    w.frequency = frequency;
    return w;
  }

  deformStage_t *AddDeform(deform_t kind) {
    deformStage_t *ds = &material.deforms[material.numDeforms++];
    memset(ds, 0, sizeof(*ds));
    ds->deformation = kind;
    return ds;
  }

  static void Set4(vec4_t v, float a, float b, float c, float d) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = d;
  }

  // a vertex at p with normal n and texture coordinate s
  void Vertex(float x, float y, float z, float nx, float ny, float nz, float s = 0) {
    const uint32_t i = tess->numVertexes++;
    Set4(tess->xyz[i], x, y, z, 1);
    Set4(tess->normals[i], nx, ny, nz, 0);
    Set4(tess->texCoords[i], s, 0, 0, 1);
  }

  // a quad's four corners and its two triangles (k, k+1, k+3), (k+3, k+1, k+2)
  void Quad(const float corners[4][3], float nx = 1, float ny = 0, float nz = 0) {
    const uint32_t k = tess->numVertexes;
    for (int c = 0; c < 4; c++) Vertex(corners[c][0], corners[c][1], corners[c][2], nx, ny, nz);
    const uint32_t tri[6] = {k, k + 1, k + 3, k + 3, k + 1, k + 2};
    for (uint32_t i : tri) tess->indexes[tess->numIndexes++] = i;
  }

  // the view looking along forward, with left and up
  void View(const vec3_t forward, const vec3_t left, const vec3_t up) {
    VectorCopy(forward, D->backEnd->viewParms.orientation.axis[0]);
    VectorCopy(left, D->backEnd->viewParms.orientation.axis[1]);
    VectorCopy(up, D->backEnd->viewParms.orientation.axis[2]);
  }

  // the batch deform, with what it printed
  std::string DeformBatch() {
    return Output([&] { D->deformGeometry(); });
  }

  void ExpectTexCoord(uint32_t i, float s, float t) {
    SCOPED_TRACE("texture coordinate " + std::to_string(i));
    EXPECT_FLOAT_EQ(tess->texCoords[i][0], s);
    EXPECT_FLOAT_EQ(tess->texCoords[i][1], t);
  }

  void ExpectAt(uint32_t i, float x, float y, float z, float tolerance = 1e-4f) {
    SCOPED_TRACE("vertex " + std::to_string(i));
    EXPECT_NEAR(tess->xyz[i][0], x, tolerance);
    EXPECT_NEAR(tess->xyz[i][1], y, tolerance);
    EXPECT_NEAR(tess->xyz[i][2], z, tolerance);
    EXPECT_EQ(tess->xyz[i][3], 1.0f);
  }
};

// ---- waves

TEST_F(Deforms, AWaveReadsItsFunctionsTableAtThePhaseOfTheSceneClock) {
  struct Case {
    const char *what;
    genFunc_t func;
    float phase, frequency, time;
    int table, slot;
  } cases[] = {
      {"sine, a quarter period, no frequency", GF_SIN, 0.25f, 0, 7.5f, TAB_SIN, 256},
      {"square", GF_SQUARE, 0.5f, 0, 0, TAB_SQUARE, 512},
      {"triangle", GF_TRIANGLE, 0.125f, 0, 0, TAB_TRIANGLE, 128},
      {"sawtooth", GF_SAWTOOTH, 0.75f, 0, 0, TAB_SAWTOOTH, 768},
      {"inverse sawtooth", GF_INVERSE_SAWTOOTH, 0.0625f, 0, 0, TAB_INVERSE, 64},
      {"noise reads the sine table", GF_NOISE, 0.5f, 0, 0, TAB_SIN, 512},
      {"no function reads the sine table", GF_NONE, 0.5f, 0, 0, TAB_SIN, 512},
      {"the clock times the frequency", GF_SIN, 0, 0.5f, 1.0f, TAB_SIN, 512},
      {"phase and clock add", GF_SIN, 0.125f, 2.0f, 0.0625f, TAB_SIN, 256},
      {"whole periods wrap", GF_SIN, 3.5f, 0, 0, TAB_SIN, 512},
      {"a negative phase wraps into the table", GF_SIN, -0.25f, 0, 0, TAB_SIN, 768},
      {"a negative clock wraps too", GF_SQUARE, 0, 1.0f, -2.75f, TAB_SQUARE, 256},
      // half a slot below zero truncates to slot 0, not to the last slot
      {"truncation toward zero", GF_SIN, -0.5f / FUNCTABLE_SIZE, 0, 0, TAB_SIN, 0},
      {"truncation of a fraction of a slot", GF_SIN, 10.9f / FUNCTABLE_SIZE, 0, 0, TAB_SIN, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    D->backEnd->refdef.floatTime = c.time;
    const waveForm_t w = Wave(c.func, 2.0f, 3.0f, c.phase, c.frequency);
    EXPECT_FLOAT_EQ(D->evalWave(&w), 2.0f + 3.0f * Marked(c.table, c.slot));
  }
}

TEST_F(Deforms, AWaveWhosePhaseNoIntegerHoldsStillReadsTheTable) {
  D->backEnd->refdef.floatTime = 1000.0f;
  for (float frequency : {1e30f, -1e30f, INFINITY, NAN}) {
    SCOPED_TRACE(frequency);
    const waveForm_t w = Wave(GF_SAWTOOTH, 0, 1, 0, frequency);
    const float v = D->evalWave(&w);
    EXPECT_GE(v, Marked(TAB_SAWTOOTH, 0));
    EXPECT_LT(v, Marked(TAB_SAWTOOTH, FUNCTABLE_SIZE));
  }
}

TEST_F(Deforms, TheClampedWaveStaysBetweenZeroAndOne) {
  struct Case {
    float base, amplitude, want;
  } cases[] = {{5, 0, 1}, {-3, 0, 0}, {0.5f, 0, 0.5f}, {0, -1, 0}, {1, 0, 1}, {0, 0, 0}};
  for (const Case &c : cases) {
    const waveForm_t w = Wave(GF_SQUARE, c.base, c.amplitude, 0, 0);  // square slot 0 is marked 10
    EXPECT_FLOAT_EQ(D->evalWaveClamped(&w), c.want) << c.base << " + " << c.amplitude;
  }
}

// ---- where deforms run

TEST_F(Deforms, OnlyWavesBulgesAndMovesOnAGL3DriverWithBufferDeformsRunInThePrograms) {
  struct Case {
    const char *what;
    std::vector<deform_t> deforms;
    glDriverType_t driver;
    int vboDeforms;
    bool cpu;
  } cases[] = {
      {"no deforms", {}, GLDRV_MESA, 0, false},
      {"wave and move", {DEFORM_WAVE, DEFORM_MOVE}, GLDRV_OPENGL3, 1, false},
      {"bulge", {DEFORM_BULGE}, GLDRV_OPENGL3, 1, false},
      {"wave and move, buffer deforms off", {DEFORM_WAVE, DEFORM_MOVE}, GLDRV_OPENGL3, 0, true},
      {"wave and move, another driver class", {DEFORM_WAVE, DEFORM_MOVE}, GLDRV_MESA, 1, true},
      {"wave then autosprite", {DEFORM_WAVE, DEFORM_AUTOSPRITE}, GLDRV_OPENGL3, 1, true},
      {"move then autosprite 2", {DEFORM_MOVE, DEFORM_AUTOSPRITE2}, GLDRV_OPENGL3, 1, true},
      {"normals", {DEFORM_NORMALS}, GLDRV_OPENGL3, 1, true},
      {"projection shadow", {DEFORM_PROJECTION_SHADOW}, GLDRV_OPENGL3, 1, true},
      {"a text after two waves", {DEFORM_WAVE, DEFORM_WAVE, DEFORM_TEXT7}, GLDRV_OPENGL3, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    material.numDeforms = 0;
    for (deform_t d : c.deforms) AddDeform(d);
    Driver(c.driver, c.vboDeforms);
    EXPECT_EQ(D->requiresCPU(&material), c.cpu ? brtrue : brfalse);
  }
}

// ---- the batch deform

TEST_F(Deforms, TheBatchIsDeformedOnlyInTheStreamingBuffersAndOnlyWhenTheProgramsCannot) {
  struct Case {
    const char *what;
    glDriverType_t driver;
    bool ownVertexes, ownIndexes;
    bool moved;
  } cases[] = {
      {"streaming buffers, processor deforms", GLDRV_MESA, false, false, true},
      {"a surface's own buffers", GLDRV_MESA, true, true, false},
      {"a surface's own vertexes", GLDRV_MESA, true, false, false},
      {"a surface's own indexes", GLDRV_MESA, false, true, false},
      {"the programs deform it", GLDRV_OPENGL3, false, false, false},
  };
  deformStage_t *move = AddDeform(DEFORM_MOVE);
  VectorSet(move->moveVector, 0, 0, 1);
  move->deformationWave = Wave(GF_SIN, 4, 0, 0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tess->numVertexes = 0;
    Vertex(1, 2, 3, 0, 0, 1);
    Driver(c.driver, 1);
    D->bindSurfaceBuffers(c.ownVertexes, c.ownIndexes);
    D->deformGeometry();
    ExpectAt(0, 1, 2, c.moved ? 7.0f : 3.0f);
  }
}

TEST_F(Deforms, TheBatchDeformsRunInTheMaterialsOrder) {
  // a move by one unit along x, then a wave whose phase follows the position
  deformStage_t *move = AddDeform(DEFORM_MOVE);
  VectorSet(move->moveVector, 1, 0, 0);
  move->deformationWave = Wave(GF_SIN, 1, 0, 0, 0);
  deformStage_t *wave = AddDeform(DEFORM_WAVE);
  wave->deformationWave = Wave(GF_SQUARE, 0, 1, 0, 1);
  wave->deformationSpread = 0.25f;
  Vertex(0, 0, 0, 0, 0, 1);
  D->deformGeometry();
  // the wave saw x = 1: a quarter period, square slot 256
  ExpectAt(0, 1, 0, Marked(TAB_SQUARE, 256));
}

TEST_F(Deforms, DeformsWithoutAProcessorFormLeaveTheBatchAlone) {
  for (deform_t d : {DEFORM_NONE, DEFORM_SPRITE, DEFORM_FLARE}) {
    SCOPED_TRACE((int)d);
    material.numDeforms = 0;
    AddDeform(d)->deformationWave = Wave(GF_SIN, 5, 5, 0, 0);
    tess->numVertexes = 0;
    Vertex(1, 2, 3, 0, 0, 1);
    tess->numIndexes = 3;
    D->deformGeometry();
    ExpectAt(0, 1, 2, 3);
    EXPECT_EQ(tess->numVertexes, 1u);
    EXPECT_EQ(tess->numIndexes, 3u);
  }
}

// ---- single deforms

TEST_F(Deforms, AWaveDeformMovesAlongTheNormalOnceOrPerVertexBySpread) {
  deformStage_t ds;
  memset(&ds, 0, sizeof(ds));
  ds.deformation = DEFORM_WAVE;
  ds.deformationSpread = 1.0f / 16;
  D->backEnd->refdef.floatTime = 0.5f;

  // no frequency: one value for every vertex, wherever it is
  ds.deformationWave = Wave(GF_SAWTOOTH, 1, 2, 0.25f, 0);
  Vertex(0, 0, 0, 0, 0, 1);
  Vertex(4, 4, 8, 1, 0, 0);
  D->deformVertexes(&ds);
  const float once = 1 + 2 * Marked(TAB_SAWTOOTH, 256);
  ExpectAt(0, 0, 0, once);
  ExpectAt(1, 4 + once, 4, 8);

  // a frequency: the position's sum times the spread joins the phase
  tess->numVertexes = 0;
  ds.deformationWave = Wave(GF_SAWTOOTH, 1, 2, 0, 0.5f);  // the clock adds a quarter period
  Vertex(0, 0, 0, 0, 0, 1);
  Vertex(2, 1, 1, 0, 1, 0);  // sum 4: another quarter
  D->deformVertexes(&ds);
  ExpectAt(0, 0, 0, 1 + 2 * Marked(TAB_SAWTOOTH, 256));
  ExpectAt(1, 2, 1 + 1 + 2 * Marked(TAB_SAWTOOTH, 512), 1);
}

TEST_F(Deforms, ARisingDeformPushesAlongTheRisingDirectionAndPastNineHundredNinetyNineTheOtherWay) {
  struct Case {
    const char *what;
    float frequency, time;
    vec3_t rise;
    bool model;
    vec3_t normal;
    vec3_t want;  // the vertex starts at the origin
  } cases[] = {
      // -1000: frequency 1 and inverted; the clock at a quarter period
      {"-1000 pushes down the default direction", -1000, 0.25f, {0, 0, 0}, false, {0, 0, 1}, {0, 0, -0.25f}},
      {"-2 pushes up", -2, 0.125f, {0, 0, 0}, false, {0, 0, 1}, {0, 0, 0.25f}},
      {"a normal against the direction stays", -2, 0.125f, {0, 0, 0}, false, {0, 0, -1}, {0, 0, 0}},
      {"inverted, against the direction stays", -1000, 0.25f, {0, 0, 0}, false, {0, 0, -1}, {0, 0, 0}},
      // a level direction is scaled by 0.4; the entity's axes turn x into -y
      {"a model's axes turn the direction", -2, 0.125f, {1, 0, 0}, true, {0, -1, 0}, {0, -0.04f, 0}},
      {"without a model it is not turned", -2, 0.125f, {1, 0, 0}, false, {0, -1, 0}, {0, 0, 0}},
      {"without a model, along its own way", -2, 0.125f, {1, 0, 0}, false, {1, 0, 0}, {0.04f, 0, 0}},
  };
  trRefEntity_t *world = &D->tr->worldEntity;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    VectorCopy(c.rise, world->e.fireRiseDir);
    world->e.hModel = c.model ? 5 : 0;
    VectorSet(world->e.axis[0], 0, 1, 0);
    VectorSet(world->e.axis[1], -1, 0, 0);
    VectorSet(world->e.axis[2], 0, 0, 1);
    D->backEnd->refdef.floatTime = c.time;
    deformStage_t ds;
    memset(&ds, 0, sizeof(ds));
    ds.deformation = DEFORM_WAVE;
    ds.deformationWave = Wave(GF_SIN, 0, 1, 0, c.frequency);  // the marked sine's slot 256 is a quarter
    tess->numVertexes = 0;
    Vertex(0, 0, 0, c.normal[0], c.normal[1], c.normal[2]);
    D->deformVertexes(&ds);
    ExpectAt(0, c.want[0], c.want[1], c.want[2], 1e-5f);
    EXPECT_EQ(ds.deformationWave.frequency, c.frequency);
    if (c.rise[0] == 0 && c.rise[1] == 0 && c.rise[2] == 0) {
      EXPECT_EQ(world->e.fireRiseDir[0], 0.0f);
      EXPECT_EQ(world->e.fireRiseDir[2], 1.0f);
    }
  }
}

TEST_F(Deforms, ARisingDeformSpreadsItsPhaseByPosition) {
  deformStage_t ds;
  memset(&ds, 0, sizeof(ds));
  ds.deformation = DEFORM_WAVE;
  ds.deformationWave = Wave(GF_SIN, 0, 1, 0, -1);
  ds.deformationSpread = 0.125f;
  Vertex(0, 0, 0, 0, 0, 1);
  Vertex(1, 1, 0, 0, 0, 1);  // sum 2: a quarter period on
  D->deformVertexes(&ds);
  ExpectAt(0, 0, 0, 0);  // the marked sine's slot 0 is zero
  ExpectAt(1, 1, 1, Marked(TAB_SIN, 256));
}

TEST_F(Deforms, NormalsAreShiftedByNoiseAndNormalised) {
  deformStage_t ds;
  memset(&ds, 0, sizeof(ds));
  ds.deformation = DEFORM_NORMALS;
  ds.deformationWave = Wave(GF_SIN, 0, 0.5f, 0, 2);
  D->backEnd->refdef.floatTime = 1.25f;
  Vertex(10, 20, 30, 0, 0, 1);
  Vertex(-3, 7, 0.5f, 1, 0, 0);
  std::vector<std::vector<float>> want;
  for (uint32_t i = 0; i < 2; i++) {
    const float *p = tess->xyz[i], *n = tess->normals[i];
    const float x = 0.98f * p[0], y = 0.98f * p[1], z = 0.98f * p[2], t = 2.5f;
    std::vector<float> v = {n[0] + 0.5f * D->noise(x, y, z, t), n[1] + 0.5f * D->noise(x + 100, y, z, t),
                            n[2] + 0.5f * D->noise(x + 200, y, z, t)};
    const float len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (float &f : v) f /= len;
    want.push_back(v);
  }
  D->deformNormals(&ds);
  for (uint32_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(tess->normals[i][k], want[i][k], 2e-3f);
    const float *n = tess->normals[i];
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 4e-3f);
  }
  // the noise really moved them
  EXPECT_GT(fabsf(tess->normals[0][0]) + fabsf(tess->normals[0][1]), 1e-3f);
}

TEST_F(Deforms, ABulgeFollowsTheTextureCoordinateAndTheMillisecondClock) {
  struct Case {
    const char *what;
    float width, height, speed, s;
    int time;
    int slot;
  } cases[] = {
      // (0.5 * 2 + 2 * 0.001 * 500) * 162.97466 = 325.9
      {"texture and clock", 0.5f, 3, 2, 2, 500, 325},
      {"no clock", 1, 2, 0, 1, 12345, 162},
      // -162.97 truncates to -162, which wraps to 862
      {"a negative coordinate wraps", 0.5f, 1, 0, -2, 0, 862},
      {"a long clock wraps", 0, 1, 1, 0, 10000, (int)(10.0f * 162.97466f) & FUNCTABLE_MASK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deformStage_t ds;
    memset(&ds, 0, sizeof(ds));
    ds.deformation = DEFORM_BULGE;
    ds.bulgeWidth = c.width;
    ds.bulgeHeight = c.height;
    ds.bulgeSpeed = c.speed;
    D->backEnd->refdef.time = c.time;
    tess->numVertexes = 0;
    Vertex(1, 1, 1, 0, 1, 0, c.s);
    D->bulge(&ds);
    ExpectAt(0, 1, 1 + Marked(TAB_SIN, c.slot) * c.height, 1);
  }
}

TEST_F(Deforms, AMoveShiftsEveryVertexByTheVectorTimesTheWave) {
  deformStage_t ds;
  memset(&ds, 0, sizeof(ds));
  ds.deformation = DEFORM_MOVE;
  VectorSet(ds.moveVector, 1, 2, -3);
  ds.deformationWave = Wave(GF_TRIANGLE, 1, 2, 0.25f, 1);
  D->backEnd->refdef.floatTime = 0.25f;  // half a period in all
  Vertex(0, 0, 0, 0, 0, 1);
  Vertex(5, 6, 7, 1, 0, 0);
  D->move(&ds);
  const float s = 1 + 2 * Marked(TAB_TRIANGLE, 512);
  ExpectAt(0, s, 2 * s, -3 * s);
  ExpectAt(1, 5 + s, 6 + 2 * s, 7 - 3 * s);
}

// ---- text

TEST_F(Deforms, TextOfSpacesEmptiesTheBatch) {
  const float corners[4][3] = {{0, -2, 0}, {0, 2, 0}, {0, 2, 4}, {0, -2, 4}};
  for (const char *text : {"", " ", "        "}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    tess->numVertexes = tess->numIndexes = 0;
    Quad(corners);
    tess->multiDrawPrimitives = 1;
    D->text(text);
    EXPECT_EQ(tess->numVertexes, 0u);
    EXPECT_EQ(tess->numIndexes, 0u);
    EXPECT_EQ(tess->multiDrawPrimitives, 0);
  }
}

TEST_F(Deforms, TextLaysOneGlyphPerCharacterFromTheQuadsCentre) {
  // a quad in the plane x = 0 facing +x, 4 wide and 4 high: glyphs are
  // 1.5 wide and 2 high, two half-widths apart, centred on (0, 0, 2)
  const float corners[4][3] = {{0, -2, 0}, {0, 2, 0}, {0, 2, 4}, {0, -2, 4}};
  Quad(corners);
  D->text("A \xF1");  // a byte above 127 picks a glyph of the last row
  ASSERT_EQ(tess->numVertexes, 8u);
  ASSERT_EQ(tess->numIndexes, 12u);
  // 'A' (65): column 1, row 4, centred at y = -3
  ExpectAt(0, 0, -4.5f, 4);
  ExpectAt(2, 0, -1.5f, 0);
  ExpectTexCoord(0, 1 * 0.0625f, 4 * 0.0625f);
  ExpectTexCoord(2, 2 * 0.0625f, 5 * 0.0625f);
  // the space is skipped but keeps its place; 241: column 1, row 15, at y = 3
  ExpectAt(4, 0, 1.5f, 4);
  ExpectAt(6, 0, 4.5f, 0);
  ExpectTexCoord(4, 1 * 0.0625f, 15 * 0.0625f);
  ExpectTexCoord(6, 2 * 0.0625f, 16 * 0.0625f);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(tess->colors[i][0] + tess->colors[i][3], 2.0f) << i;
}

TEST_F(Deforms, TheTextDeformsReadTheirOwnSceneStringAndStopAtItsRecord) {
  const float corners[4][3] = {{0, -2, 0}, {0, 2, 0}, {0, 2, 4}, {0, -2, 4}};
  struct Case {
    deform_t deform;
    int record;
    int length;      // characters written into the record, no terminator when it fills it
    uint32_t glyphs;
  } cases[] = {
      {DEFORM_TEXT0, 0, 3, 3},
      {DEFORM_TEXT5, 5, 1, 1},
      {DEFORM_TEXT7, 7, 2, 2},
      // a record filled to its end with no terminator: the next record is not read
      {DEFORM_TEXT2, 2, MAX_RENDER_STRING_LENGTH, MAX_RENDER_STRING_LENGTH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.record);
    material.numDeforms = 0;
    AddDeform(c.deform);
    memset(D->backEnd->refdef.text, 0, sizeof(D->backEnd->refdef.text));
    for (int r = 0; r < MAX_RENDER_STRINGS; r++) snprintf(D->backEnd->refdef.text[r], 8, "XXXXXXX");
    memset(D->backEnd->refdef.text[c.record], 'B', (size_t)c.length);
    if (c.length < MAX_RENDER_STRING_LENGTH) D->backEnd->refdef.text[c.record][c.length] = 0;
    tess->numVertexes = tess->numIndexes = 0;
    Quad(corners);
    const std::string out = DeformBatch();
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_EQ(tess->numVertexes, 4 * c.glyphs);
    EXPECT_EQ(tess->numIndexes, 6 * c.glyphs);
    ExpectTexCoord(0, 2 * 0.0625f, 4 * 0.0625f);  // 'B' (66)
  }
}

// ---- autosprite

TEST_F(Deforms, AnAutospriteBatchOfSixVertexesWarnsAndRebuildsOneQuad) {
  const vec3_t forward = {1, 0, 0}, left = {0, 1, 0}, up = {0, 0, 1};
  View(forward, left, up);
  AddDeform(DEFORM_AUTOSPRITE);
  // a square lying flat, then two stray vertexes; six indexes
  const float flat[4][3] = {{9, -1, 0}, {11, -1, 0}, {11, 1, 0}, {9, 1, 0}};
  Quad(flat);
  Vertex(50, 50, 50, 0, 0, 1);
  Vertex(60, 60, 60, 0, 0, 1);
  Set4(tess->colors[0], 0.25f, 0.5f, 0.75f, 1);  // the group's colour is its first vertex's
  EXPECT_EQ(DeformBatch(), "Autosprite shader textures/deformed had odd vertex count");
  ASSERT_EQ(tess->numVertexes, 4u);
  ASSERT_EQ(tess->numIndexes, 6u);
  EXPECT_EQ(tess->multiDrawPrimitives, 0);
  // radius: the corner's distance from the centre times 0.707, facing the view
  const float r = sqrtf(2.0f) * 0.707f;
  ExpectAt(0, 10, r, r);
  ExpectAt(1, 10, -r, r);
  ExpectAt(2, 10, -r, -r);
  ExpectAt(3, 10, r, -r);
  const uint32_t want[6] = {0, 1, 3, 3, 1, 2};
  for (int i = 0; i < 6; i++) EXPECT_EQ(tess->indexes[i], want[i]) << i;
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(tess->colors[i][0], 0.25f) << i;
    EXPECT_EQ(tess->colors[i][2], 0.75f) << i;
  }
}

TEST_F(Deforms, AutospriteWarningsNameTheCountThatIsOdd) {
  const float square[4][3] = {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}};
  struct Case {
    const char *what;
    deform_t deform;
    uint32_t quads, extraVertexes, indexes;
    const char *out;
    uint32_t rebuilt;  // quads the batch holds after an autosprite
  } cases[] = {
      {"whole quads", DEFORM_AUTOSPRITE, 2, 0, 12, "", 2},
      {"an index short", DEFORM_AUTOSPRITE, 2, 0, 11, "Autosprite shader textures/deformed had odd index count", 2},
      {"both odd", DEFORM_AUTOSPRITE, 1, 3, 7,
       "Autosprite shader textures/deformed had odd vertex count"
       "Autosprite shader textures/deformed had odd index count",
       1},
      {"autosprite 2, a vertex over", DEFORM_AUTOSPRITE2, 1, 1, 6,
       "Autosprite2 shader textures/deformed had odd vertex count", 0},
      {"autosprite 2, an index over", DEFORM_AUTOSPRITE2, 1, 0, 7,
       "Autosprite2 shader textures/deformed had odd index count", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    material.numDeforms = 0;
    AddDeform(c.deform);
    tess->numVertexes = tess->numIndexes = 0;
    for (uint32_t q = 0; q < c.quads; q++) Quad(square);
    for (uint32_t v = 0; v < c.extraVertexes; v++) Vertex(5, 5, 5, 1, 0, 0);
    tess->numIndexes = c.indexes;
    const uint32_t before = tess->numVertexes;
    EXPECT_EQ(DeformBatch(), c.out);
    if (c.deform == DEFORM_AUTOSPRITE) {
      EXPECT_EQ(tess->numVertexes, 4 * c.rebuilt);
      EXPECT_EQ(tess->numIndexes, 6 * c.rebuilt);
    } else {
      EXPECT_EQ(tess->numVertexes, before);  // rewritten in place
      EXPECT_EQ(tess->numIndexes, c.indexes);
    }
  }
}

TEST_F(Deforms, AnAutospriteBatchNearTheLimitIsRebuiltWithoutFlushing) {
  AddDeform(DEFORM_AUTOSPRITE);
  const uint32_t n = SHADER_MAX_VERTEXES - 1;  // the most a batch holds, not a multiple of four
  for (uint32_t i = 0; i < n; i++) Vertex((float)(i / 4), (float)(i % 4), 0, 0, 0, 1);
  tess->numIndexes = n / 4 * 6;
  const std::string out = DeformBatch();
  EXPECT_EQ(out, "Autosprite shader textures/deformed had odd vertex count");
  EXPECT_EQ(tess->numVertexes, n / 4 * 4);
  EXPECT_EQ(tess->numIndexes, n / 4 * 6);
  EXPECT_EQ(tess->xyz[SHADER_MAX_VERTEXES - 1][0], 0.0f);  // the guard slot is never written
  EXPECT_EQ(D->flushes(), 0);
}

TEST_F(Deforms, AutospriteFacesTheViewInTheEntitysFrameMirroredAndUnscaled) {
  const vec3_t forward = {1, 0, 0}, left = {0, 1, 0}, up = {0, 0, 1};
  const float square[4][3] = {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}};
  const float r = sqrtf(2.0f) * 0.707f;
  struct Case {
    const char *what;
    bool entity, mirror;
    float axisLength;  // 0: normalised axes
    bool zeroAxis;
    vec3_t corner0;
  } cases[] = {
      {"world", false, false, 0, false, {0, r, r}},
      {"world in a mirror", false, true, 0, false, {0, -r, r}},
      // the entity is turned a quarter about z: the view's left is its +x
      {"an entity", true, false, 0, false, {r, 0, r}},
      {"an entity scaled by two", true, false, 2, false, {r / 2, 0, r / 2}},
      {"an entity with a zero first axis", true, false, 0, true, {0, 0, 0}},
      {"an entity in a mirror", true, true, 0, false, {-r, 0, r}},
  };
  trRefEntity_t entity;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    View(forward, left, up);
    D->backEnd->viewParms.isMirror = c.mirror ? brtrue : brfalse;
    memset(&entity, 0, sizeof(entity));
    VectorSet(D->backEnd->orientation.axis[0], 0, 1, 0);
    VectorSet(D->backEnd->orientation.axis[1], -1, 0, 0);
    VectorSet(D->backEnd->orientation.axis[2], 0, 0, 1);
    const float scale = c.axisLength ? c.axisLength : 1;
    VectorSet(entity.e.axis[0], c.zeroAxis ? 0 : scale, 0, 0);
    entity.e.nonNormalizedAxes = c.axisLength || c.zeroAxis ? brtrue : brfalse;
    D->backEnd->currentEntity = c.entity ? &entity : &D->tr->worldEntity;
    material.numDeforms = 0;
    AddDeform(DEFORM_AUTOSPRITE);
    tess->numVertexes = tess->numIndexes = 0;
    Quad(square);
    EXPECT_EQ(DeformBatch(), "");
    ASSERT_EQ(tess->numVertexes, 4u);
    ExpectAt(0, c.corner0[0], c.corner0[1], c.corner0[2]);
  }
}

// ---- autosprite 2

TEST_F(Deforms, Autosprite2TurnsALongQuadAboutItsLongAxisAndKeepsItsWinding) {
  // a quad 2 wide and 10 long in the plane x = 0; the view looks along +y,
  // so the quad is edge-on and turns into the plane y = 0. Its two short
  // edges are (0,1) and (2,3), equally long: the earlier one stays first.
  const float tall[4][3] = {{0, -1, 0}, {0, 1, 0}, {0, 1, 10}, {0, -1, 10}};
  const vec3_t forward = {0, 1, 0}, left = {-1, 0, 0}, up = {0, 0, 1};
  struct Case {
    const char *what;
    uint32_t indexes[6];
    float x[4];  // each corner's new x; y becomes 0, z stays
  } cases[] = {
      // (0,1) follows in the triangles, (2,3) does not
      {"the stamp's triangles", {0, 1, 3, 3, 1, 2}, {1, -1, -1, 1}},
      // both follow
      {"a fan", {0, 1, 2, 2, 3, 0}, {1, -1, 1, -1}},
      // neither does
      {"the other winding", {1, 0, 2, 2, 0, 3}, {-1, 1, -1, 1}},
      // a pair only counts inside one quad's six: (3,2) and (1,0) here
      {"reversed pairs", {3, 2, 1, 1, 0, 3}, {-1, 1, -1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    View(forward, left, up);
    material.numDeforms = 0;
    AddDeform(DEFORM_AUTOSPRITE2);
    tess->numVertexes = tess->numIndexes = 0;
    Quad(tall);
    memcpy(tess->indexes, c.indexes, sizeof(c.indexes));
    EXPECT_EQ(DeformBatch(), "");
    EXPECT_EQ(tess->numVertexes, 4u);
    for (uint32_t i = 0; i < 4; i++) ExpectAt(i, c.x[i], 0, tall[i][2]);
  }
}

TEST_F(Deforms, Autosprite2PicksTheTwoShortestEdgesInOrder) {
  // a long quad listed with its short edges as (0,3) and (1,2): the first
  // corner pair measured, (0,1), is a long side
  const float tall[4][3] = {{0, -1, 0}, {0, -1, 10}, {0, 1, 10}, {0, 1, 0}};
  const vec3_t forward = {0, 1, 0}, left = {-1, 0, 0}, up = {0, 0, 1};
  View(forward, left, up);
  AddDeform(DEFORM_AUTOSPRITE2);
  Quad(tall);
  const uint32_t indexes[6] = {0, 3, 1, 1, 3, 2};  // (0,3) follows; (1,2) does not
  memcpy(tess->indexes, indexes, sizeof(indexes));
  EXPECT_EQ(DeformBatch(), "");
  // mid0 = (0, 0, 0) from (0,3), mid1 = (0, 0, 10) from (1,2): minor = -x
  ExpectAt(0, 1, 0, 0);
  ExpectAt(3, -1, 0, 0);
  ExpectAt(1, -1, 0, 10);
  ExpectAt(2, 1, 0, 10);
}

TEST_F(Deforms, Autosprite2TurnsOnlyQuadsWhoseVertexesAndIndexesAreAllInTheBatch) {
  const float tall[4][3] = {{0, -1, 0}, {0, 1, 0}, {0, 1, 10}, {0, -1, 10}};
  const vec3_t forward = {0, 1, 0}, left = {-1, 0, 0}, up = {0, 0, 1};
  struct Case {
    const char *what;
    uint32_t vertexes, indexes;
    int turned;
  } cases[] = {
      {"two whole quads", 8, 12, 2},
      {"the second quad's indexes cut short", 8, 11, 1},
      {"the second quad's vertexes cut short", 7, 12, 1},
      {"no whole quad", 3, 12, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    View(forward, left, up);
    material.numDeforms = 0;
    AddDeform(DEFORM_AUTOSPRITE2);
    tess->numVertexes = tess->numIndexes = 0;
    Quad(tall);
    Quad(tall);
    tess->numVertexes = c.vertexes;
    tess->numIndexes = c.indexes;
    Output([&] { D->deformGeometry(); });
    for (int q = 0; q < 2; q++) {
      SCOPED_TRACE(q);
      const bool turned = q < c.turned;
      ExpectAt(4 * q, turned ? 1 : 0, turned ? 0 : -1, 0);
    }
  }
}

// ---- in the stage iterators

class IteratorDeforms : public BufferBench {
 protected:
  const batchProbe_t *P = nullptr;
  shader_t material;
  trRefLight_t light;
  VBO_t *ownVBO = nullptr;
  IBO_t *ownIBO = nullptr;

  void SetUp() override {
    StartWith(BufferCaps());
    R_ProbeBatch_t fn = (R_ProbeBatch_t)dlsym(lib, "R_ProbeBatch");
    ASSERT_TRUE(fn);
    P = fn();
    memset(&material, 0, sizeof(material));
    snprintf(material.name, sizeof(material.name), "textures/moved");
    material.numDeforms = 1;
    material.deforms[0].deformation = DEFORM_MOVE;
    VectorSet(material.deforms[0].moveVector, 0, 0, 1);
    material.deforms[0].deformationWave.func = GF_SQUARE;
    material.deforms[0].deformationWave.base = 8;  // amplitude 0: a move of 8 along z
    memset(&light, 0, sizeof(light));
  }

  // The first vertex's position as the streaming vertex buffer holds it
  // after a triangle at (1, 2, 3) is ended through iterator.
  std::vector<float> Uploaded(probeIterator_t iterator, bool streaming) {
    Output([&] { P->init(); });
    P->backEnd->currentLight = &light;
    P->backEnd->currentEntity = &P->tr->worldEntity;
    P->begin(iterator, nullptr, &material, &material, brfalse, brfalse, -1, 0);
    if (!ownVBO) {
      ownVBO = P->createVBO("ownVBO", 3 * 16);
      ownIBO = P->createIBO("ownIBO", 3 * 4);
    }
    P->bindVBO(streaming ? P->tess->vbo : ownVBO);
    P->bindIBO(streaming ? P->tess->ibo : ownIBO);
    shaderCommands_t *t = P->tess;
    for (uint32_t i = 0; i < 3; i++) {
      const float xyz[4] = {1, 2, 3 + (float)i, 1};
      memcpy(t->xyz[i], xyz, sizeof(xyz));
      t->indexes[i] = i;
    }
    t->numVertexes = t->numIndexes = 3;
    const std::string out = Output([&] { P->end(); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    int size = 0;
    const unsigned char *bytes = gl->bufferData(P->tess->vbo->vertexesVBO, &size);
    std::vector<float> first(4, 0);
    if (bytes && size >= (int)(P->tess->vbo->ofsXYZ + 16)) memcpy(first.data(), bytes + P->tess->vbo->ofsXYZ, 16);
    return first;
  }
};

TEST_F(IteratorDeforms, EachIteratorDeformsTheBatchOnceBeforeItsUpload) {
  struct Case {
    const char *what;
    probeIterator_t iterator;
  } cases[] = {
      {"generic", P->generic},
      {"G-buffer", P->gbuffer},
      {"shadow fill", P->shadowFill},
      {"lighting", P->lighting},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Uploaded(c.iterator, true), (std::vector<float>{1, 2, 11, 1}));
  }
}

TEST_F(IteratorDeforms, ABatchInASurfacesOwnBuffersIsNotDeformed) {
  Uploaded(P->generic, false);
  EXPECT_EQ(P->tess->numVertexes, 0u);  // ended
  EXPECT_EQ(P->tess->xyz[0][2], 3.0f);
}

}  // namespace
}  // namespace deforms_test
