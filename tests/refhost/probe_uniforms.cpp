// probe_uniforms.cpp: the test build's uniform probe (see probe_uniforms.h)
// and the refhost steps that build the test program from its GLSL and read
// back through the GL what its setters gave. Never part of the shipped
// library. Single-threaded.
#define BR_GL_NO_REDIRECT
#include "probe_uniforms.h"

#include <stdio.h>

#include <string>
#include <vector>

// ---- the test program

#define PROBE_UNIFORM_BASES                                                                                       \
  u_ColorMap, u_NormalMap, u_ColorTextureMatrix, u_DiffuseTextureMatrix, u_NormalTextureMatrix,                   \
      u_SpecularTextureMatrix, u_AlphaTest, u_AmbientColor, u_ViewOrigin, u_LightDir, u_LightOrigin, u_LightColor, \
      u_LightRadius, u_LightScale, u_LightWrapAround, u_LightAttenuationMatrix, u_LightFrustum, u_ShadowTexelSize, \
      u_ShadowBlur, u_ShadowMatrix, u_ShadowParallelSplitDistances, u_Color, u_ModelMatrix, u_ViewMatrix,          \
      u_ModelViewMatrix, u_ModelViewMatrixTranspose, u_ProjectionMatrixTranspose, u_ModelViewProjectionMatrix,     \
      u_UnprojectMatrix, u_BoneMatrix, u_VertexInterpolation, u_PortalPlane, u_PortalRange, u_DepthScale,          \
      u_EnvironmentInterpolation, GLDeformStage, u_ColorModulate, u_FogDistanceVector, u_FogDepthVector,          \
      u_FogEyeT, u_DeformMagnitude, u_HDRKey, u_HDRAverageLuminance, u_HDRMaxLuminance,                            \
      GLCompileMacro_USE_ALPHA_TESTING

// Derives from the program template so the test can reach the selected record, the macro bits, the
// added attribute bits and the uniform list through plain accessors.
class GLShader_uniformTest : public GLProgram<PROBE_UNIFORM_BASES> {
 public:
  // built: from glsl/uniformTest_*.glsl (a real context); else records
  // filled by hand on whatever GL the table holds
  GLShader_uniformTest(bool built, int numPermutations) : GLProgram("uniformTest", ATTR_POSITION) {
    if (built) {
      GLShader::buildInfo_t info = {};
      info.mainFile = "uniformTest";
      info.vertexLibs = "";
      info.fragmentLibs = "";
      info.reporting = GLSL_REPORT_LIST;
      Build(info);
      return;
    }
    // The vector gets its full size before an element's address is taken. The current-program
    // pointer aims into it, so growing it later would leave that pointer dangling.
    _shaderPrograms.assign((size_t)numPermutations, shaderProgram_t());
    for (int i = 0; i < numPermutations; i++) {
      shaderProgram_t *p = &_shaderPrograms[(size_t)i];
      memset(p, 0, sizeof(*p));
      Com_sprintf(p->name, sizeof(p->name), "uniformTest_%d", i);
      // Each record gets its own GL id (record 2 gets 102), so a recorded call shows which
      // permutation it acted on. The id is set before the look-up below, which is handed nothing
      // but the record.
      p->program = 100u + (unsigned)i;
      UpdateShaderProgramUniformLocations(p);
    }
    _currentProgram = &_shaderPrograms[0];
  }
  ~GLShader_uniformTest() override {}
  // No range check here; P_Select tests the index through P_Record first.
  void Select(int i) { _currentProgram = &_shaderPrograms[(size_t)i]; }
  void SetMacros(int bits) { _activeMacros = bits; }
  unsigned Extra() const { return _vertexAttribs; }
  void SetExtra(unsigned bits) { _vertexAttribs = bits; }
  const std::vector<GLUniform *> &Uniforms() const { return _uniforms; }
};

// The one program that both the probe table and the refhost steps act on. P_Make and the "build"
// step delete it and put another in its place, so record pointers handed out earlier die with it.
static GLShader_uniformTest *program;

// Follows the order of PROBE_UNIFORM_BASES. GLDeformStage stands for two entries, u_DeformParms
// and u_Time, and the compile macro at the end of that list has none, which gives 45 names.
static const char *const classNames[PROBE_UNIFORMS_NUM_CLASSES] = {
    "u_ColorMap", "u_NormalMap", "u_ColorTextureMatrix", "u_DiffuseTextureMatrix", "u_NormalTextureMatrix",
    "u_SpecularTextureMatrix", "u_AlphaTest", "u_AmbientColor", "u_ViewOrigin", "u_LightDir", "u_LightOrigin",
    "u_LightColor", "u_LightRadius", "u_LightScale", "u_LightWrapAround", "u_LightAttenuationMatrix",
    "u_LightFrustum", "u_ShadowTexelSize", "u_ShadowBlur", "u_ShadowMatrix", "u_ShadowParallelSplitDistances",
    "u_Color", "u_ModelMatrix", "u_ViewMatrix", "u_ModelViewMatrix", "u_ModelViewMatrixTranspose",
    "u_ProjectionMatrixTranspose", "u_ModelViewProjectionMatrix", "u_UnprojectMatrix", "u_BoneMatrix",
    "u_VertexInterpolation", "u_PortalPlane", "u_PortalRange", "u_DepthScale", "u_EnvironmentInterpolation",
    "u_DeformParms", "u_Time", "u_ColorModulate", "u_FogDistanceVector", "u_FogDepthVector", "u_FogEyeT",
    "u_DeformMagnitude", "u_HDRKey", "u_HDRAverageLuminance", "u_HDRMaxLuminance"};

// ---- setters by name

typedef void (*floatSetter_t)(GLShader_uniformTest *s, const float *v, int count);
// Ties a GLSL name to an adapter that turns a flat float array into the argument the typed setter
// takes.
struct setterRow_t {
  const char *name;
  floatSetter_t set;
};
// For setters taking one float: passes v[0] and ignores the count. The lambda captures nothing, so
// it converts to the plain function pointer in the row.
#define ONE(N) {"u_" #N, [](GLShader_uniformTest *s, const float *v, int) { s->SetUniform_##N(v[0]); }}
// For setters taking a pointer: the caller must supply as many floats as that setter reads, since
// nothing here checks the length.
#define VEC(N) {"u_" #N, [](GLShader_uniformTest *s, const float *v, int) { s->SetUniform_##N(v); }}
// Holds the 40 uniforms whose values are floats. u_ColorMap, u_NormalMap, u_AlphaTest,
// u_ColorModulate and u_DeformParms take other arguments and have their own entry points below. Of
// these rows, u_BoneMatrix alone uses the count.
static const setterRow_t setters[] = {
    VEC(ColorTextureMatrix), VEC(DiffuseTextureMatrix), VEC(NormalTextureMatrix), VEC(SpecularTextureMatrix),
    VEC(AmbientColor), VEC(ViewOrigin), VEC(LightDir), VEC(LightOrigin), VEC(LightColor), ONE(LightRadius),
    ONE(LightScale), ONE(LightWrapAround), VEC(LightAttenuationMatrix),
    {"u_LightFrustum", [](GLShader_uniformTest *s, const float *v, int) { s->SetUniform_LightFrustum((const vec4_t *)v); }},
    ONE(ShadowTexelSize), ONE(ShadowBlur),
    {"u_ShadowMatrix", [](GLShader_uniformTest *s, const float *v, int) { s->SetUniform_ShadowMatrix((const matrix_t *)v); }},
    VEC(ShadowParallelSplitDistances), VEC(Color), VEC(ModelMatrix), VEC(ViewMatrix), VEC(ModelViewMatrix),
    VEC(ModelViewMatrixTranspose), VEC(ProjectionMatrixTranspose), VEC(ModelViewProjectionMatrix),
    VEC(UnprojectMatrix),
    {"u_BoneMatrix", [](GLShader_uniformTest *s, const float *v, int n) { s->SetUniform_BoneMatrix(n, (const matrix_t *)v); }},
    ONE(VertexInterpolation), VEC(PortalPlane), ONE(PortalRange), ONE(DepthScale), ONE(EnvironmentInterpolation),
    ONE(Time), VEC(FogDistanceVector), VEC(FogDepthVector), ONE(FogEyeT), ONE(DeformMagnitude), ONE(HDRKey),
    ONE(HDRAverageLuminance), ONE(HDRMaxLuminance)};
#undef ONE
#undef VEC

// Searches the table in order and returns 1 once a setter has run. A missing program gives 0 just
// as an unknown name does.
static int P_Set(const char *uniform, const float *values, int count) {
  if (!program || !uniform) return 0;
  for (const setterRow_t &row : setters)
    if (!strcmp(row.name, uniform)) {
      row.set(program, values, count);
      return 1;
    }
  return 0;
}

static void P_Make(int numPermutations) {
  delete program;
  program = nullptr;
  // The constructor selects record 0, so at least one must exist: a request for 0 or -3 still
  // makes uniformTest_0.
  if (numPermutations < 1) numPermutations = 1;
  program = new GLShader_uniformTest(false, numPermutations);
}

// The negative test comes before the cast to size_t, which would turn -1 into a huge index. The
// pointer stays valid until the program is replaced.
static shaderProgram_t *P_Record(int i) {
  if (!program || i < 0 || (size_t)i >= program->_shaderPrograms.size()) return nullptr;
  return &program->_shaderPrograms[(size_t)i];
}
static void P_Select(int i) {
  // An index outside the made records leaves the earlier selection in place.
  if (P_Record(i)) program->Select(i);
}
// Calls straight through without testing for a program, so one must have been made before.
static void P_SetColor(const vec4_t color) { program->SetUniform_Color(color); }
static void P_SetAlphaTest(uint32_t bits) {
  if (program) program->SetUniform_AlphaTest(bits);
}
static void P_SetColorModulate(int c, int a) {
  if (program) program->SetUniform_ColorModulate((colorGen_t)c, (alphaGen_t)a);
}
static void P_SetDeforms(const deformStage_t *d, int n) {
  if (program) program->SetUniform_DeformParms(d, n);
}
static void P_SetUnit(const char *uniform, int unit) {
  if (!program) return;
  // Two separate tests rather than a look-up; a name other than these two changes nothing.
  if (!strcmp(uniform, "u_ColorMap")) program->SetUniform_ColorMap(unit);
  if (!strcmp(uniform, "u_NormalMap")) program->SetUniform_NormalMap(unit);
}
static unsigned P_Extra(void) { return program ? program->Extra() : 0; }
static void P_SetExtra(unsigned bits) {
  if (program) program->SetExtra(bits);
}

// ---- capture of what the recorder cuts

static struct {
  // Only the first numFloats entries belong to the latest upload; those beyond may be left from a
  // longer one before it.
  float floats[PROBE_UNIFORMS_MAX_FLOATS];
  int numFloats;
  std::vector<std::string> markers;
  // The table's entries as they were before P_Capture replaced them; the wrappers forward to
  // these.
  rglType_Uniform1fv uniform1fv;
  rglType_Uniform4fv uniform4fv;
  rglType_UniformMatrix4fv matrix4fv;
  rglType_StringMarkerGREMEDY marker;
} cap;

static void Keep(const GLfloat *v, int n) {
  // Cuts the copy to the buffer. An upload of 300 matrices is 4800 floats, of which the first 4096
  // are kept, and numFloats then reports 4096 while the forwarded call still gets the whole array.
  if (n < 0 || n > PROBE_UNIFORMS_MAX_FLOATS) n = PROBE_UNIFORMS_MAX_FLOATS;
  memcpy(cap.floats, v, sizeof(float) * (size_t)n);
  cap.numFloats = n;
}
static void GLAPIENTRY C_Uniform1fv(GLint loc, GLsizei n, const GLfloat *v) {
  Keep(v, n);
  cap.uniform1fv(loc, n, v);
}
static void GLAPIENTRY C_Uniform4fv(GLint loc, GLsizei n, const GLfloat *v) {
  // The GL count is in vectors, so it is scaled to floats: 6 planes keep 24.
  Keep(v, n * 4);
  cap.uniform4fv(loc, n, v);
}
static void GLAPIENTRY C_UniformMatrix4fv(GLint loc, GLsizei n, GLboolean t, const GLfloat *v) {
  // Sixteen floats per matrix, so 5 matrices keep 80. They are kept in the order passed in; the
  // transpose flag is forwarded but not recorded.
  Keep(v, n * 16);
  cap.matrix4fv(loc, n, t, v);
}
static void GLAPIENTRY C_Marker(GLsizei len, const void *text) {
  // Takes exactly len characters, so the text needs no terminating zero. The copy outlives the
  // caller's buffer.
  cap.markers.emplace_back((const char *)text, (size_t)len);
  cap.marker(len, text);
}

static void P_Capture(void) {
  // The old entries must be saved before they are overwritten below. Calling this again needs a
  // freshly filled table: otherwise the wrappers would be saved as their own targets and call
  // themselves without end.
  cap.uniform1fv = rgl.glUniform1fv;
  cap.uniform4fv = rgl.glUniform4fv;
  cap.matrix4fv = rgl.glUniformMatrix4fv;
  cap.marker = rgl.glStringMarkerGREMEDY;
  rgl.glUniform1fv = C_Uniform1fv;
  rgl.glUniform4fv = C_Uniform4fv;
  rgl.glUniformMatrix4fv = C_UniformMatrix4fv;
  rgl.glStringMarkerGREMEDY = C_Marker;
  cap.numFloats = 0;
  cap.markers.clear();
}
static const float *P_LastArray(int *n) {
  // The count is optional. The returned pointer is the shared buffer, so the next captured upload
  // overwrites what it shows.
  if (n) *n = cap.numFloats;
  return cap.floats;
}
static int P_NumMarkers(void) { return (int)cap.markers.size(); }
static const char *P_Marker(int i) {
  // An index out of range gives an empty string, never null. The pointer is good only until
  // another marker arrives or the capture is cleared, as either may move or free the string.
  return i >= 0 && i < (int)cap.markers.size() ? cap.markers[(size_t)i].c_str() : "";
}
static void P_ClearCapture(void) {
  // Drops what was recorded but leaves the wrappers installed.
  cap.numFloats = 0;
  cap.markers.clear();
}

// C linkage and default visibility keep the name unmangled and exported, so it can be looked up in
// the loaded library. Each call refills the same static table and returns the same address.
extern "C" __attribute__((visibility("default"))) const uniformsProbe_t *R_ProbeUniforms(void) {
  static uniformsProbe_t p;
  p.names = classNames;
  p.numNames = PROBE_UNIFORMS_NUM_CLASSES;
  p.make = P_Make;
  p.record = P_Record;
  p.select = P_Select;
  p.set = P_Set;
  p.setColor = P_SetColor;
  p.setAlphaTest = P_SetAlphaTest;
  p.setColorModulate = P_SetColorModulate;
  p.setDeforms = P_SetDeforms;
  p.setUnit = P_SetUnit;
  p.extraAttribs = P_Extra;
  p.setExtraAttribs = P_SetExtra;
  // The packing function itself, so it can be tested without a program.
  p.pack = GLSL_PackDeformParms;
  p.capture = P_Capture;
  p.lastArray = P_LastArray;
  p.numMarkers = P_NumMarkers;
  p.marker = P_Marker;
  p.clearCapture = P_ClearCapture;
  return &p;
}

// ---- the real context: build from the test GLSL and read back

// A value no other uniform or permutation shares, exact in a float.
static float Value(int permutation, int uniform, int component) {
  // Permutation 1, uniform row 3, component 2 gives 64 + 3 + 0.25 = 67.25. Steps of an eighth are
  // exact in binary, so the read-back can be compared with plain equality.
  return (float)(permutation * 64 + uniform) + (float)component * 0.125f;
}

struct readRow_t {
  const char *name;
  int numFloats;   // per element
  int elements;    // array elements set and read back (1: not an array)
  // The uniform holds the transpose of the matrix given to its setter, so the expected values are
  // reordered before comparing.
  bool transposed;
};
// A row's position is the uniform number given to Value. Each name must also be in the setters
// table. The five uniforms set from codes, units or structures are checked apart, after the loop
// in CheckPermutation.
static const readRow_t readRows[] = {
    {"u_ColorTextureMatrix", 16, 1, false}, {"u_DiffuseTextureMatrix", 16, 1, false},
    {"u_NormalTextureMatrix", 16, 1, false}, {"u_SpecularTextureMatrix", 16, 1, false},
    {"u_AmbientColor", 3, 1, false}, {"u_ViewOrigin", 3, 1, false}, {"u_LightDir", 3, 1, false},
    {"u_LightOrigin", 3, 1, false}, {"u_LightColor", 3, 1, false}, {"u_LightRadius", 1, 1, false},
    {"u_LightScale", 1, 1, false}, {"u_LightWrapAround", 1, 1, false}, {"u_LightAttenuationMatrix", 16, 1, false},
    {"u_LightFrustum", 4, GLSL_LIGHT_FRUSTUM_PLANES, false}, {"u_ShadowTexelSize", 1, 1, false},
    {"u_ShadowBlur", 1, 1, false}, {"u_ShadowMatrix", 16, MAX_SHADOWMAPS, false},
    {"u_ShadowParallelSplitDistances", 4, 1, false}, {"u_Color", 4, 1, false}, {"u_ModelMatrix", 16, 1, false},
    {"u_ViewMatrix", 16, 1, false}, {"u_ModelViewMatrix", 16, 1, false}, {"u_ModelViewMatrixTranspose", 16, 1, true},
    {"u_ProjectionMatrixTranspose", 16, 1, true}, {"u_ModelViewProjectionMatrix", 16, 1, false},
    {"u_UnprojectMatrix", 16, 1, false}, {"u_BoneMatrix", 16, 4, false}, {"u_VertexInterpolation", 1, 1, false},
    {"u_PortalPlane", 4, 1, false}, {"u_PortalRange", 1, 1, false}, {"u_DepthScale", 1, 1, false},
    {"u_EnvironmentInterpolation", 1, 1, false}, {"u_Time", 1, 1, false}, {"u_FogDistanceVector", 4, 1, false},
    {"u_FogDepthVector", 4, 1, false}, {"u_FogEyeT", 1, 1, false}, {"u_DeformMagnitude", 1, 1, false},
    {"u_HDRKey", 1, 1, false}, {"u_HDRAverageLuminance", 1, 1, false}, {"u_HDRMaxLuminance", 1, 1, false},
};
// Sized for the largest row, the shadow matrices; the frustum and the 4 bone matrices fit within
// it. A larger row would overrun the value array in CheckPermutation.
#define PROBE_UNIFORMS_READ_FLOATS (16 * MAX_SHADOWMAPS)

static GLint Location(GLuint glProgram, const char *name, int element, int elements) {
  // A GL read returns one array element, so each element needs its own location, asked for as
  // "u_BoneMatrix[2]". A plain uniform is asked for by its bare name. The GL answers -1 for a name
  // that is not active.
  if (elements == 1) return rgl.glGetUniformLocation(glProgram, name);
  char indexed[80];
  snprintf(indexed, sizeof(indexed), "%s[%d]", name, element);
  return rgl.glGetUniformLocation(glProgram, indexed);
}

// Prints one line per value read back; returns the mismatches.
static int Report(int permutation, const char *name, const float *got, const float *want, int n, GLint location) {
  // A missing location counts as bad even if the numbers happen to agree. The result is at most 1
  // per call, however many components differ.
  int bad = location < 0 ? 1 : 0;
  for (int i = 0; i < n && !bad; i++)
    if (got[i] != want[i]) bad = 1;
  printf("uniforms check %d %s %s", permutation, name, bad ? "bad" : "ok");
  if (bad) {
    printf(" location %d got", location);
    for (int i = 0; i < n; i++) printf(" %g", got[i]);
    printf(" want");
    for (int i = 0; i < n; i++) printf(" %g", want[i]);
  }
  printf("\n");
  return bad;
}

// Sets every uniform of one permutation with its own values, reads each back.
static int CheckPermutation(int p, bool readBack) {
  // The permutation index doubles as the macro bits, and they are set before the bind so that the
  // program bound, and read just below, belongs to this permutation.
  program->SetMacros(p);
  program->BindProgram();
  const GLuint glProgram = program->GetProgram()->program;
  int bad = 0;
  for (int k = 0; k < (int)(sizeof(readRows) / sizeof(readRows[0])); k++) {
    const readRow_t &row = readRows[k];
    float v[PROBE_UNIFORMS_READ_FLOATS];
    const int n = row.numFloats * row.elements;
    for (int i = 0; i < n; i++) v[i] = Value(p, k, i);
    // The result is not tested: a name without a setter shows up as a mismatch when the uniform is
    // read back.
    P_Set(row.name, v, row.elements);
    if (!readBack) continue;
    for (int e = 0; e < row.elements; e++) {
      // Zeroed so that a uniform without a location is reported with zeros rather than stack
      // contents. Sixteen floats hold the largest single element, a matrix.
      float got[16] = {0}, want[16];
      const GLint loc = Location(glProgram, row.name, e, row.elements);
      if (loc >= 0) rgl.glGetUniformfv(glProgram, loc, got);
      // For a transposed row, component 1 is expected to be v[4] and component 4 to be v[1].
      // Otherwise element e starts at e * numFloats, so component 0 of the third bone matrix is
      // v[32].
      for (int i = 0; i < row.numFloats; i++)
        want[i] = row.transposed ? v[(i % 4) * 4 + i / 4] : v[e * row.numFloats + i];
      char label[80];
      snprintf(label, sizeof(label), row.elements > 1 ? "%s[%d]" : "%s", row.name, e);
      bad += Report(p, label, got, want, row.numFloats, loc);
    }
  }
  // the ones set from codes and enumerations
  program->SetUniform_AlphaTest(p ? GLS_ATEST_GE_128 : GLS_ATEST_LT_128);
  program->SetUniform_ColorMap(3 + p);
  program->SetUniform_NormalMap(5 + p);
  if (p)
    program->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_CONST);
  else
    program->SetUniform_ColorModulate(CGEN_ONE_MINUS_VERTEX, AGEN_VERTEX);
  deformStage_t deforms[MAX_SHADER_DEFORMS];
  // Clears the fields and stages not filled in below, as the whole array is passed to the setter
  // and the packer.
  memset(deforms, 0, sizeof(deforms));
  deforms[0].deformation = DEFORM_WAVE;
  deforms[0].deformationWave = {GF_SIN, 0.5f, 2.0f + (float)p, 0.25f, 4.0f};
  deforms[0].deformationSpread = 0.125f;
  deforms[1].deformation = DEFORM_BULGE;
  deforms[1].bulgeWidth = 3, deforms[1].bulgeHeight = 5, deforms[1].bulgeSpeed = 7;
  deforms[2].deformation = DEFORM_MOVE;
  deforms[2].deformationWave = {GF_TRIANGLE, 1, 2, 3, 4};
  deforms[2].moveVector[0] = 8, deforms[2].moveVector[1] = 9, deforms[2].moveVector[2] = 10 + (float)p;
  program->SetUniform_DeformParms(deforms, MAX_SHADER_DEFORMS);
  if (!readBack) return 0;
  const struct {
    const char *name;
    int want;
  } ints[] = {{"u_AlphaTest", p ? ATEST_GE_128 : ATEST_LT_128}, {"u_ColorMap", 3 + p}, {"u_NormalMap", 5 + p}};
  for (const auto &i : ints) {
    GLint got = -1;
    const GLint loc = rgl.glGetUniformLocation(glProgram, i.name);
    if (loc >= 0) rgl.glGetUniformiv(glProgram, loc, &got);
    // Report compares floats; integers this small convert exactly.
    const float g = (float)got, w = (float)i.want;
    bad += Report(p, i.name, &g, &w, 1, loc);
  }
  {
    float got[4] = {0};
    // Permutation 0 set one-minus-vertex colour with vertex alpha and expects -1, -1, -1, 1. The
    // others set vertex colour with constant alpha and expect 1, 1, 1, 0.
    const float want[4] = {p ? 1.f : -1.f, p ? 1.f : -1.f, p ? 1.f : -1.f, p ? 0.f : 1.f};
    const GLint loc = rgl.glGetUniformLocation(glProgram, "u_ColorModulate");
    if (loc >= 0) rgl.glGetUniformfv(glProgram, loc, got);
    bad += Report(p, "u_ColorModulate", got, want, 4, loc);
  }
  float packed[MAX_SHADER_DEFORM_PARMS];
  // The expected floats come from the packer itself, so this loop checks that they reach the
  // program in the right slots, not that the packing is right.
  GLSL_PackDeformParms(deforms, MAX_SHADER_DEFORMS, packed);
  for (int i = 0; i < MAX_SHADER_DEFORM_PARMS; i++) {
    float got = 0;
    const GLint loc = Location(glProgram, "u_DeformParms", i, MAX_SHADER_DEFORM_PARMS);
    if (loc >= 0) rgl.glGetUniformfv(glProgram, loc, &got);
    char label[40];
    snprintf(label, sizeof(label), "u_DeformParms[%d]", i);
    bad += Report(p, label, &got, &packed[i], 1, loc);
  }
  return bad;
}

// "uniforms build": the test program from glsl/uniformTest_*.glsl;
// "uniforms check": every uniform of every built permutation set and read
// back; "uniforms repeat": the same setter calls again, nothing read.
extern "C" __attribute__((visibility("default"))) void R_ProbeUniformsStep(int argc, const char **argv) {
  // The step name is the second argument; without one the empty string falls through to the
  // message at the end.
  const char *op = argc > 1 ? argv[1] : "";
  if (!strcmp(op, "build")) {
    delete program;
    program = nullptr;
    // The count is not used when building from GLSL; Build fills the records.
    program = new GLShader_uniformTest(true, 0);
    int built = 0;
    for (const shaderProgram_t &p : program->_shaderPrograms)
      if (p.program) built++;
    printf("uniforms built %d registered %d\n", built, (int)program->Uniforms().size());
  } else if ((!strcmp(op, "check") || !strcmp(op, "repeat")) && program) {
    int bad = 0, checked = 0;
    // Empties errors left by earlier work, so the code printed at the end comes from this step.
    while (rgl.glGetError() != GL_NO_ERROR) {
    }
    for (size_t p = 0; p < program->_shaderPrograms.size(); p++) {
      // Records without a GL program were not built; they are skipped and not counted in checked.
      if (!program->_shaderPrograms[p].program) continue;
      bad += CheckPermutation((int)p, !strcmp(op, "check"));
      checked++;
    }
    // Unbinds before the error is read, so an error raised by the unbinding is reported too.
    GL_BindNullProgram();
    const GLenum err = rgl.glGetError();
    printf("uniforms %s %d permutations bad %d error 0x%x\n", op, checked, bad, err);
  } else if (!strcmp(op, "free")) {
    // Deleting null does nothing, so this step also works before any build.
    delete program;
    program = nullptr;
    printf("uniforms freed\n");
  } else {
    // Also reached by "check" or "repeat" when no program has been built.
    printf("uniforms: unknown step or no program\n");
  }
  fflush(stdout);
}
