// The GLSL programs' uniform classes on the recording GL: registration and
// the location look-up per permutation, the per-permutation caches (one
// upload per change, every component compared, a missing uniform's cache
// still kept), the uploads of the uncached arrays, the alpha-test code, the
// colour-modulate vector with the colour array it adds or removes, the
// deform packing, and the log lines under r_logFile.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_uniforms.h"

namespace {

// Drives the uniform setters through a probe table looked up in the renderer library and checks
// them against what a recording GL saw. A test makes one or two permutations, sets values, then
// reads back three things: the GL records, the captured marker texts and the permutation records
// that hold locations and cached values. Uploads are judged by counts since the last Reset, so a
// test clears the recorders after making permutations and before the calls it measures. Caches
// survive a Reset and start again only with a new make, and several tests depend on that
// difference.
typedef std::vector<std::string> Strings;

enum { kUploadInt, kUploadFloat, kUploadVec3, kUploadVec4, kUploadMatrix };

// the cached uniforms: GLSL name, floats of the value, the upload entry,
// and for matrices the transpose flag
struct CachedRow {
  const char *name;
  // Also selects the checks: 16 means a matrix, whose values arrive through a pointer; 1 means a
  // scalar, which the component test skips; 3 and 4 arrive as separate arguments.
  int floats;
  const char *entry;
  int transpose;
};
// A row added here is run through both cache tests. The name must be one the probe lists, or
// LocationOf returns -2 and the location check fails.
const CachedRow kCached[] = {
    {"u_ColorTextureMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_DiffuseTextureMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_NormalTextureMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_SpecularTextureMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_AmbientColor", 3, "glUniform3f", 0},
    {"u_ViewOrigin", 3, "glUniform3f", 0},
    {"u_LightDir", 3, "glUniform3f", 0},
    {"u_LightOrigin", 3, "glUniform3f", 0},
    {"u_LightColor", 3, "glUniform3f", 0},
    {"u_LightRadius", 1, "glUniform1f", 0},
    {"u_LightScale", 1, "glUniform1f", 0},
    {"u_LightWrapAround", 1, "glUniform1f", 0},
    {"u_LightAttenuationMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_ShadowTexelSize", 1, "glUniform1f", 0},
    {"u_ShadowBlur", 1, "glUniform1f", 0},
    {"u_ShadowParallelSplitDistances", 4, "glUniform4f", 0},
    {"u_Color", 4, "glUniform4f", 0},
    {"u_ModelMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_ViewMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_ModelViewMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_ModelViewMatrixTranspose", 16, "glUniformMatrix4fv", 1},
    {"u_ProjectionMatrixTranspose", 16, "glUniformMatrix4fv", 1},
    {"u_ModelViewProjectionMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_UnprojectMatrix", 16, "glUniformMatrix4fv", 0},
    {"u_VertexInterpolation", 1, "glUniform1f", 0},
    {"u_PortalPlane", 4, "glUniform4f", 0},
    {"u_PortalRange", 1, "glUniform1f", 0},
    {"u_DepthScale", 1, "glUniform1f", 0},
    {"u_EnvironmentInterpolation", 1, "glUniform1f", 0},
    {"u_Time", 1, "glUniform1f", 0},
    {"u_FogDistanceVector", 4, "glUniform4f", 0},
    {"u_FogDepthVector", 4, "glUniform4f", 0},
    {"u_FogEyeT", 1, "glUniform1f", 0},
    {"u_DeformMagnitude", 1, "glUniform1f", 0},
    {"u_HDRKey", 1, "glUniform1f", 0},
    {"u_HDRAverageLuminance", 1, "glUniform1f", 0},
    {"u_HDRMaxLuminance", 1, "glUniform1f", 0},
};

class Uniforms : public ImageBench {
 protected:
  // Entry table of the probe, fetched again for each test in SetUp. It selects the permutation
  // that the setters act on and exposes the records behind it.
  const uniformsProbe_t *U = nullptr;

  // The order matters: the base SetUp comes first because lib and gl are used right after it, and
  // the recording GL is installed before the permutations are made, so that their location
  // look-ups reach it. The closing Reset drops those look-ups, which would otherwise count as
  // uploads.
  void SetUp() override {
    ImageBench::SetUp();
    R_ProbeUniforms_t fn = (R_ProbeUniforms_t)dlsym(lib, "R_ProbeUniforms");
    ASSERT_TRUE(fn);
    U = fn();
    gl->install(1);
    U->capture();
    Set("r_logFile", "0");
    // Tests that don't make their own permutations start from these two, with the first one
    // selected and its caches at zero.
    U->make(2);
    Reset();
  }
  // A test may leave r_logFile on, so it is switched off here while the base fixture is still up.
  void TearDown() override {
    Set("r_logFile", "0");
    ImageBench::TearDown();
  }
  // Clears the call records and the captured data together, since one check often reads both. The
  // uniform caches are untouched: setting an unchanged value after a Reset still uploads nothing.
  void Reset() {
    gl->clear();
    U->clearCapture();
  }
  // the location the recording GL handed out for a name
  int LocationOf(const char *name) {
    // The location is the name's index in the probe's list, the same for both permutations. An
    // unknown name gives -2 rather than -1, so a typing error can't pass for the location of a
    // missing uniform.
    for (int i = 0; i < U->numNames; i++)
      if (!strcmp(U->names[i], name)) return i;
    return -2;
  }
  // Gives the matching calls as text with their arguments, in call order, so one comparison covers
  // count, order and values.
  Strings Calls(const char *entry) {
    Strings out;
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, entry)) out.push_back(gl->describe(i));
    return out;
  }
  Strings Markers() {
    Strings out;
    for (int i = 0; i < U->numMarkers(); i++) out.push_back(U->marker(i));
    return out;
  }
  // Counts GL calls of any kind except log markers, so an upload through an unexpected entry point
  // shows up too. Location look-ups are included, hence the Reset after a make.
  int Uploads() { return gl->total() - gl->count("glStringMarkerGREMEDY"); }
};

std::vector<float> Values(int n, float base) {
  // Holds at least 16 floats even when fewer are asked for. The steps of 0.5 are exact in a float,
  // so tests can compare with ==. With base 1.5 the values run 1.5, 2.0, 2.5 and so on: all
  // different, and none equal to the zero of a fresh cache.
  std::vector<float> v((size_t)(n < 16 ? 16 : n));
  for (size_t i = 0; i < v.size(); i++) v[i] = base + (float)i * 0.5f;
  return v;
}

// ---- registration and look-up

TEST_F(Uniforms, EveryClassLooksUpItsNameInEachPermutationInRegistrationOrder) {
  // Made again because SetUp has already cleared the records of its own look-ups.
  U->make(2);
  Strings want;
  // The permutation is the outer loop: program 100 has its whole list of names looked up before
  // program 101 starts. Comparing the full lists also catches a name looked up twice or left out.
  for (int p = 0; p < 2; p++)
    for (int i = 0; i < U->numNames; i++)
      want.push_back("glGetUniformLocation(" + std::to_string(100 + p) + ", \"" + U->names[i] + "\")");
  Strings got;
  for (int i = 0; i < gl->numRecords(); i++) {
    if (strcmp(gl->record(i)->name, "glGetUniformLocation")) continue;
    got.push_back(std::string("glGetUniformLocation(") + std::to_string((int)gl->record(i)->args[0]) + ", \"" +
                  gl->record(i)->text + "\")");
  }
  EXPECT_EQ(got, want);
  // each location lands in the field of its own name
  const shaderProgram_t *r = U->record(1);
  EXPECT_EQ(r->u_ColorMap, LocationOf("u_ColorMap"));
  EXPECT_EQ(r->u_NormalMap, LocationOf("u_NormalMap"));
  EXPECT_EQ(r->u_AlphaTest, LocationOf("u_AlphaTest"));
  EXPECT_EQ(r->u_LightFrustum, LocationOf("u_LightFrustum"));
  EXPECT_EQ(r->u_ShadowMatrix, LocationOf("u_ShadowMatrix"));
  EXPECT_EQ(r->u_BoneMatrix, LocationOf("u_BoneMatrix"));
  EXPECT_EQ(r->u_DeformParms, LocationOf("u_DeformParms"));
  EXPECT_EQ(r->u_Time, LocationOf("u_Time"));
  EXPECT_EQ(r->u_ColorModulate, LocationOf("u_ColorModulate"));
  EXPECT_EQ(r->u_HDRMaxLuminance, LocationOf("u_HDRMaxLuminance"));
}

// ---- caches

TEST_F(Uniforms, ACachedUniformUploadsOncePerChangeOnEachPermutation) {
  for (const CachedRow &row : kCached) {
    SCOPED_TRACE(row.name);
    U->make(2);
    Reset();
    const std::vector<float> v = Values(row.floats, 1.5f);
    ASSERT_TRUE(U->set(row.name, v.data(), 1));
    ASSERT_TRUE(U->set(row.name, v.data(), 1));
    // This counts calls of any kind; the next check then pins the one call to the expected entry
    // point.
    EXPECT_EQ(Uploads(), 1) << "the same value twice on one permutation";
    EXPECT_EQ(gl->count(row.entry), 1);
    U->select(1);
    U->set(row.name, v.data(), 1);
    // A cache shared between permutations would leave the count at 1 here.
    EXPECT_EQ(gl->count(row.entry), 2) << "the other permutation has a cache of its own";
    U->select(0);
    U->set(row.name, v.data(), 1);
    // A cache dropped on a switch of permutation would raise the count to 3.
    EXPECT_EQ(gl->count(row.entry), 2) << "back on the first permutation with its value";

    // the upload: location first, the value as given, the transpose flag
    const probeGLRecord_t *r = nullptr;
    // Runs to the end without a break, so r is the last upload, the one made on the second
    // permutation.
    for (int i = 0; i < gl->numRecords(); i++)
      if (!strcmp(gl->record(i)->name, row.entry)) r = gl->record(i);
    ASSERT_TRUE(r);
    EXPECT_EQ((int)r->args[0], LocationOf(row.name));
    // A matrix call carries location, count and transpose flag, and its 16 floats are read from
    // the captured array. They must be in the order given even when the flag is 1: the transposing
    // is left to GL.
    if (row.floats == 16) {
      EXPECT_EQ((int)r->args[1], 1);
      EXPECT_EQ((int)r->args[2], row.transpose);
      int n = 0;
      const float *sent = U->lastArray(&n);
      ASSERT_EQ(n, 16);
      for (int i = 0; i < 16; i++) EXPECT_EQ(sent[i], v[(size_t)i]);
    } else {
      ASSERT_EQ(r->numArgs, 1 + row.floats);
      for (int i = 0; i < row.floats; i++) EXPECT_EQ((float)r->args[1 + i], v[(size_t)i]);
    }
  }
}

TEST_F(Uniforms, AChangeOfAnyOneComponentIsUploaded) {
  for (const CachedRow &row : kCached) {
    // With a single component there is no other one that a comparison could overlook.
    if (row.floats == 1) continue;
    SCOPED_TRACE(row.name);
    U->make(1);
    std::vector<float> v = Values(row.floats, 2.0f);
    U->set(row.name, v.data(), 1);
    for (int c = 0; c < row.floats; c++) {
      SCOPED_TRACE(c);
      Reset();
      // The changes add up, so at each step the value differs from the cached one in exactly one
      // place. For a base of 2.0, step 0 sends 102, 2.5, 3 and step 1 sends 102, 102.5, 3. A
      // comparison that skipped component c would upload nothing at that step.
      v[(size_t)c] += 100.0f;
      U->set(row.name, v.data(), 1);
      EXPECT_EQ(gl->count(row.entry), 1);
    }
  }
}

TEST_F(Uniforms, AMissingUniformStillKeepsItsCache) {
  shaderProgram_t *r = U->record(0);
  // GL ignores an upload to location -1, so the setter may make the call without testing for it.
  // The value must still be stored, or the same colour would be sent again on the next call.
  r->u_Color = -1;
  const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  U->set("u_Color", color, 1);
  EXPECT_EQ(Calls("glUniform4f"), Strings({"glUniform4f(-1, 0.25, 0.5, 0.75, 1)"}));
  for (int i = 0; i < 4; i++) EXPECT_EQ(r->t_Color[i], color[i]);
  U->set("u_Color", color, 1);
  EXPECT_EQ(gl->count("glUniform4f"), 1);
  // The other permutation still has its real location and an untouched cache, so the same colour
  // is uploaded there.
  U->select(1);
  U->set("u_Color", color, 1);
  EXPECT_EQ(Calls("glUniform4f").back(), "glUniform4f(" + std::to_string(LocationOf("u_Color")) + ", 0.25, 0.5, 0.75, 1)");
}

TEST_F(Uniforms, TheArraysUploadOnEveryCall) {
  // The float count is elements times element size: 5 x 16 = 80, 6 x 4 = 24 and 3 x 16 = 48. GL is
  // given the element count, not the float count.
  struct {
    const char *name;
    int floats, elements;
    const char *entry;
  } rows[] = {{"u_ShadowMatrix", 80, 5, "glUniformMatrix4fv"},
              {"u_LightFrustum", 24, 6, "glUniform4fv"},
              {"u_BoneMatrix", 48, 3, "glUniformMatrix4fv"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    const std::vector<float> v = Values(row.floats, 3.0f);
    U->set(row.name, v.data(), row.elements);
    U->set(row.name, v.data(), row.elements);
    ASSERT_EQ(gl->count(row.entry), 2);
    // The newest record is the upload itself only because logging is off; with it on, marker calls
    // would be recorded as well.
    const probeGLRecord_t *r = gl->record(gl->numRecords() - 1);
    EXPECT_EQ((int)r->args[0], LocationOf(row.name));
    EXPECT_EQ((int)r->args[1], row.elements);
    int n = 0;
    const float *sent = U->lastArray(&n);
    ASSERT_EQ(n, row.floats);
    for (int i = 0; i < n; i++) EXPECT_EQ(sent[i], v[(size_t)i]);
  }
  const shaderProgram_t *r = U->record(0);
  // The values sent started at 3, so even a partial copy would leave something other than zero
  // here.
  for (int i = 0; i < 16; i++) EXPECT_EQ(r->t_ShadowMatrix[i], 0.0f) << "the shadow matrices keep no copy";

  Reset();
  deformStage_t wave = {};
  wave.deformation = DEFORM_WAVE;
  U->setDeforms(&wave, 1);
  U->setDeforms(&wave, 1);
  ASSERT_EQ(gl->count("glUniform1fv"), 2);
  for (int i = 0; i < gl->numRecords(); i++) {
    if (strcmp(gl->record(i)->name, "glUniform1fv")) continue;
    EXPECT_EQ((int)gl->record(i)->args[0], LocationOf("u_DeformParms"));
    // The full array is sent even for a single wave, so the shader's unused slots are overwritten
    // with zeros.
    EXPECT_EQ((int)gl->record(i)->args[1], MAX_SHADER_DEFORM_PARMS);
  }
}

// ---- the alpha test

TEST_F(Uniforms, TheAlphaTestCodeComesFromTheStateBits) {
  // Bits outside the alpha-test field are ignored, as the row with depth mask and blend bits
  // shows. Inside the field only an exact match counts: GT_0 and GE_128 together match neither and
  // fall back to ATEST_NONE.
  const struct {
    uint32_t bits;
    int code;
  } rows[] = {
      {0, ATEST_NONE},
      {GLS_ATEST_GT_0, ATEST_GT_0},
      {GLS_ATEST_LT_128, ATEST_LT_128},
      {GLS_ATEST_GE_128, ATEST_GE_128},
      {GLS_ATEST_GE_128 | GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_ONE, ATEST_GE_128},
      {GLS_ATEST_GT_0 | GLS_ATEST_GE_128, ATEST_NONE},
      {GLS_ATEST_BITS, ATEST_NONE},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.bits);
    U->make(1);
    // A fresh cache already equals ATEST_NONE, so without this the rows that expect that code
    // would see no upload.
    U->record(0)->t_AlphaTest = -1;  // a cache that differs from every code
    Reset();
    U->setAlphaTest(row.bits);
    EXPECT_EQ(Calls("glUniform1i"),
              Strings({"glUniform1i(" + std::to_string(LocationOf("u_AlphaTest")) + ", " + std::to_string(row.code) + ")"}));
    EXPECT_EQ(U->record(0)->t_AlphaTest, row.code);
  }
}

TEST_F(Uniforms, TheAlphaTestUploadsOnChangeAndLogsEveryCall) {
  Set("r_logFile", "1");
  // The counts are cumulative, as nothing is reset between steps. The first 0 matches the fresh
  // cache, GE_128 uploads once, its repeat doesn't, going back to 0 makes the second upload, and
  // the last 0 is a hit.
  const uint32_t steps[] = {0, GLS_ATEST_GE_128, GLS_ATEST_GE_128, 0, 0};
  const int uploads[] = {0, 1, 1, 2, 2};
  for (int i = 0; i < 5; i++) {
    U->setAlphaTest(steps[i]);
    EXPECT_EQ(gl->count("glUniform1i"), uploads[i]) << i;
  }
  EXPECT_EQ(Markers(), Strings({"--- GLSL_SetUniformAlphaTest( program = uniformTest_0, value = 0 ) ---\n",
                                "--- GLSL_SetUniformAlphaTest( program = uniformTest_0, value = 3 ) ---\n",
                                "--- GLSL_SetUniformAlphaTest( program = uniformTest_0, value = 3 ) ---\n",
                                "--- GLSL_SetUniformAlphaTest( program = uniformTest_0, value = 0 ) ---\n",
                                "--- GLSL_SetUniformAlphaTest( program = uniformTest_0, value = 0 ) ---\n"}));
}

// ---- colour modulation

TEST_F(Uniforms, ColorModulateTurnsTheGeneratorsIntoFactorsAndTheColourArray) {
  // A vertex generator gives factor 1, one-minus-vertex gives -1 and the others here give 0. The
  // colour generator fills the first three components and the alpha generator the fourth. If
  // either one reads the vertex colour, ATTR_COLOR is set, otherwise it is cleared; ATTR_NORMAL
  // passes through unchanged.
  const struct {
    int colorGen, alphaGen;
    unsigned attribsBefore;
    const char *upload;  // null: the zero vector, which the fresh cache holds
    unsigned attribsAfter;
  } rows[] = {
      {CGEN_CONST, AGEN_VERTEX, ATTR_NORMAL, "0, 0, 0, 1", ATTR_NORMAL | ATTR_COLOR},
      {CGEN_CONST, AGEN_VERTEX, ATTR_COLOR, "0, 0, 0, 1", ATTR_COLOR},
      {CGEN_VERTEX, AGEN_CONST, 0, "1, 1, 1, 0", ATTR_COLOR},
      {CGEN_ONE_MINUS_VERTEX, AGEN_ONE_MINUS_VERTEX, 0, "-1, -1, -1, -1", ATTR_COLOR},
      {CGEN_IDENTITY, AGEN_ONE_MINUS_VERTEX, ATTR_COLOR, "0, 0, 0, -1", ATTR_COLOR},
      {CGEN_CONST, AGEN_CONST, ATTR_COLOR | ATTR_NORMAL, nullptr, ATTR_NORMAL},
      {CGEN_ENTITY, AGEN_ENTITY, ATTR_COLOR, nullptr, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::to_string(row.colorGen) + "/" + std::to_string(row.alphaGen));
    U->make(1);
    U->setExtraAttribs(row.attribsBefore);
    Reset();
    U->setColorModulate(row.colorGen, row.alphaGen);
    const std::string loc = std::to_string(LocationOf("u_ColorModulate"));
    EXPECT_EQ(Calls("glUniform4f"), row.upload ? Strings({"glUniform4f(" + loc + ", " + row.upload + ")"}) : Strings());
    EXPECT_EQ(U->extraAttribs(), row.attribsAfter);
  }
}

// ---- deforms

deformStage_t Wave(float base) {
  // Packs into 7 floats: the kind, the wave function, its four numbers and the spread. With base 1
  // that is 1, GF_SQUARE, 1, 2, 3, 4, 5.
  deformStage_t d = {};
  d.deformation = DEFORM_WAVE;
  d.deformationWave = {GF_SQUARE, base, 2, 3, 4};
  d.deformationSpread = 5;
  return d;
}
deformStage_t Bulge() {
  // Packs into 4 floats: the kind, then width, height and speed.
  deformStage_t d = {};
  d.deformation = DEFORM_BULGE;
  d.bulgeWidth = 6, d.bulgeHeight = 7, d.bulgeSpeed = 8;
  return d;
}
deformStage_t Move(float z) {
  // The longest kind, at 9 floats: the kind, the function, four wave numbers and the three vector
  // components. Three of them behind the leading count give 1 + 3 x 9 = 28, exactly the array. The
  // z argument tells one move from the next.
  deformStage_t d = {};
  d.deformation = DEFORM_MOVE;
  d.deformationWave = {GF_SAWTOOTH, 1, 2, 3, 4};
  d.moveVector[0] = 10, d.moveVector[1] = 11, d.moveVector[2] = z;
  return d;
}
deformStage_t Other(deform_t kind) {
  // The 99s sit in fields that the bulge and wave packing read, so a kind wrongly packed as one of
  // those would show up in the output.
  deformStage_t d = {};
  d.deformation = kind;
  d.bulgeWidth = 99;
  d.deformationWave.base = 99;
  return d;
}

TEST_F(Uniforms, DeformsPackIntoTwentyEightFloats) {
  const struct {
    const char *what;
    std::vector<deformStage_t> deforms;
    // Starts with the number of stages, capped at 3, followed by the packed stages without gaps.
    // In the last row the count is 3 although only the bulge in the middle writes, and its floats
    // follow the count directly because the skipped stages take no slot.
    std::vector<float> head;  // the rest are zeros
  } rows[] = {
      {"none", {}, {}},
      {"a wave, a bulge and a move",
       {Wave(1), Bulge(), Move(12)},
       {3, 1, GF_SQUARE, 1, 2, 3, 4, 5, 3, 6, 7, 8, 4, GF_SAWTOOTH, 1, 2, 3, 4, 10, 11, 12}},
      {"four waves: the first three",
       {Wave(1), Wave(2), Wave(3), Wave(4)},
       {3, 1, GF_SQUARE, 1, 2, 3, 4, 5, 1, GF_SQUARE, 2, 2, 3, 4, 5, 1, GF_SQUARE, 3, 2, 3, 4, 5}},
      {"three moves fill the array",
       {Move(1), Move(2), Move(3)},
       {3, 4, GF_SAWTOOTH, 1, 2, 3, 4, 10, 11, 1, 4, GF_SAWTOOTH, 1, 2, 3, 4, 10, 11, 2,
        4, GF_SAWTOOTH, 1, 2, 3, 4, 10, 11, 3}},
      {"CPU-only kinds count but write nothing",
       {Other(DEFORM_NORMALS), Bulge(), Other(DEFORM_AUTOSPRITE)},
       {3, 3, 6, 7, 8}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    float out[MAX_SHADER_DEFORM_PARMS];
    // These bytes form NaNs, which compare unequal to everything, so a slot that the packing
    // leaves unwritten fails the comparison.
    memset(out, 0xff, sizeof(out));
    U->pack(row.deforms.data(), (int)row.deforms.size(), out);
    std::vector<float> want(row.head);
    want.resize(MAX_SHADER_DEFORM_PARMS, 0.0f);
    EXPECT_EQ(std::vector<float>(out, out + MAX_SHADER_DEFORM_PARMS), want);

    Reset();
    U->setDeforms(row.deforms.data(), (int)row.deforms.size());
    if (row.deforms.empty()) {
      // Packing no stages still gives 28 zeros, as checked above, but the setter stops before it
      // uploads them.
      EXPECT_EQ(Uploads(), 0) << "no deform uploads nothing";
      continue;
    }
    int n = 0;
    const float *sent = U->lastArray(&n);
    ASSERT_EQ(n, MAX_SHADER_DEFORM_PARMS);
    EXPECT_EQ(std::vector<float>(sent, sent + n), want);
  }
  Reset();
  const deformStage_t one = Wave(1);
  U->setDeforms(&one, -2);
  EXPECT_EQ(Uploads(), 0) << "a negative count uploads nothing";
}

// ---- log lines

TEST_F(Uniforms, UploadsAreLoggedInTheirOwnTextsWhileTheSettingIsOn) {
  float m[16];
  // The array is column by column while the log prints rows, so the first printed row is elements
  // 0, 4, 8 and 12.
  for (int i = 0; i < 16; i++) m[i] = (float)i;
  const char *matrixRows =
      "( 0.000, 4.000, 8.000, 12.000 )\n( 1.000, 5.000, 9.000, 13.000 )\n"
      "( 2.000, 6.000, 10.000, 14.000 )\n( 3.000, 7.000, 11.000, 15.000 ) ) ---\n";
  // Shared by several kinds: vec3 uniforms log the first three numbers and scalars only the 0.5.
  const float v[4] = {0.5f, 1.25f, -2, 3};
  float frustum[24];
  for (int i = 0; i < 24; i++) frustum[i] = (float)i * 0.5f;
  float shadows[80];
  // The values repeat every 16 floats, so the five matrices all print as the same matrixRows text.
  for (int i = 0; i < 80; i++) shadows[i] = (float)(i % 16);
  const struct {
    const char *name;
    const float *value;
    int elements;
    // An empty list means that the setter uploads without a log line of its own, as for
    // u_ViewMatrix and u_BoneMatrix.
    std::vector<std::string> lines;
  } rows[] = {
      {"u_Color", v, 1, {"--- GLSL_SetUniform_Color( program = uniformTest_1, color = ( 0.500, 1.250, -2.000, 3.000 ) ) ---\n"}},
      {"u_ViewOrigin", v, 1, {"--- GLSL_SetUniform_ViewOrigin( program = uniformTest_1, viewOrigin = ( 0.500, 1.250, -2.000 ) ) ---\n"}},
      {"u_LightDir", v, 1, {"--- GLSL_SetUniform_LightDir( program = uniformTest_1, direction = ( 0.500, 1.250, -2.000 ) ) ---\n"}},
      {"u_PortalPlane", v, 1, {"--- GLSL_SetUniform_PortalPlane( program = uniformTest_1, plane = ( 0.500, 1.250, -2.000, 3.000 ) ) ---\n"}},
      {"u_FogDistanceVector", v, 1, {"--- SetUniform_FogDistanceVector( program = uniformTest_1, vector = ( 0.500, 1.250, -2.000, 3.000 ) ) ---\n"}},
      {"u_LightRadius", v, 1, {"--- GLSL_SetUniform_LightRadius( program = uniformTest_1, value = 0.500000 ) ---\n"}},
      {"u_HDRKey", v, 1, {"--- SetUniform_HDRKey( program = uniformTest_1, value = 0.500000 ) ---\n"}},
      {"u_ModelMatrix", m, 1, {std::string("--- GLSL_SetUniform_ModelMatrix( program = uniformTest_1, matrix = \n") + matrixRows}},
      {"u_ModelViewProjectionMatrix", m, 1,
       {std::string("--- GLSL_SetUniform_ModelViewProjectionMatrix( program = uniformTest_1, matrix = \n") + matrixRows}},
      {"u_ViewMatrix", m, 1, {}},
      {"u_ModelViewMatrixTranspose", m, 1, {}},
      {"u_BoneMatrix", m, 1, {}},
      {"u_LightFrustum", frustum, 6,
       {"--- SetUniform_LightFrustum( program = uniformTest_1, ( 0.000, 0.500, 1.000, 1.500 )\n"
        "( 2.000, 2.500, 3.000, 3.500 )\n( 4.000, 4.500, 5.000, 5.500 )\n( 6.000, 6.500, 7.000, 7.500 )\n"
        "( 8.000, 8.500, 9.000, 9.500 )\n( 10.000, 10.500, 11.000, 11.500 ) ) ---\n"}},
  };
  Set("r_logFile", "1");
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    U->make(2);
    // The second permutation is selected so that the texts must name the current program,
    // uniformTest_1, and not the first one.
    U->select(1);
    Reset();
    U->set(row.name, row.value, row.elements);
    EXPECT_EQ(Markers(), row.lines);
  }

  U->make(2);
  U->select(1);
  Reset();
  // One upload call, but five log lines, one for each matrix with its index.
  U->set("u_ShadowMatrix", shadows, 5);
  Strings want;
  for (int i = 0; i < 5; i++)
    want.push_back("--- GLSL_SetUniform_ShadowMatrix( program = uniformTest_1, matrix(" + std::to_string(i) +
                   ") = \n" + matrixRows);
  EXPECT_EQ(Markers(), want);

  // a cache hit logs nothing; the modulate setter's own line comes every call
  Reset();
  U->set("u_Color", v, 1);
  U->set("u_Color", v, 1);
  // The first call logs its own line and then that of the colour upload it leads to. The second
  // finds 1, 1, 1, 0 in the cache and logs only its own. The 5 and 6 in the text are the values of
  // CGEN_VERTEX and AGEN_CONST.
  U->setColorModulate(CGEN_VERTEX, AGEN_CONST);
  U->setColorModulate(CGEN_VERTEX, AGEN_CONST);
  EXPECT_EQ(Markers(),
            Strings({"--- GLSL_SetUniform_Color( program = uniformTest_1, color = ( 0.500, 1.250, -2.000, 3.000 ) ) ---\n",
                     "--- u_ColorModulate::SetUniform_ColorModulate( program = uniformTest_1, colorGen = 5, alphaGen = 6 ) ---\n",
                     "--- GLSL_SetUniform_ColorModulate( program = uniformTest_1, color = ( 1.000, 1.000, 1.000, 0.000 ) ) ---\n",
                     "--- u_ColorModulate::SetUniform_ColorModulate( program = uniformTest_1, colorGen = 5, alphaGen = 6 ) ---\n"}));
}

TEST_F(Uniforms, NothingIsLoggedWhileTheSettingIsOff) {
  float m[16] = {1};
  const float v[4] = {1, 2, 3, 4};
  U->set("u_ModelMatrix", m, 1);
  U->set("u_Color", v, 1);
  U->set("u_ShadowMatrix", Values(80, 1).data(), 5);
  U->setAlphaTest(GLS_ATEST_GT_0);
  U->setColorModulate(CGEN_VERTEX, AGEN_VERTEX);
  EXPECT_EQ(Markers(), Strings());
  // The values above all differ from the fresh caches, so each of the five setters has to upload.
  // This shows that the empty marker list doesn't come from setters that did nothing.
  EXPECT_GE(Uploads(), 5);
}

TEST_F(Uniforms, SamplerUnitsUploadOnEveryCall) {
  // Repeating the same unit must give a second call, since sampler units have no cache to compare
  // with.
  U->setUnit("u_ColorMap", 3);
  U->setUnit("u_ColorMap", 3);
  U->setUnit("u_NormalMap", 1);
  const std::string c = std::to_string(LocationOf("u_ColorMap")), n = std::to_string(LocationOf("u_NormalMap"));
  EXPECT_EQ(Calls("glUniform1i"),
            Strings({"glUniform1i(" + c + ", 3)", "glUniform1i(" + c + ", 3)", "glUniform1i(" + n + ", 1)"}));
}

}  // namespace
