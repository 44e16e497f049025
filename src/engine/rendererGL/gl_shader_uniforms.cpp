// gl_shader_uniforms.cpp: the uniform classes of the GLSL programs: the
// location look-up of every class, the setters with their per-permutation
// caches (the t_ fields of shaderProgram_t), their log lines under
// r_logFile, the alpha-test code, the colour-modulate vector and the deform
// packing, and the look-up of a class by its GLSL name.
// Owns no state besides the caches in the permutation records. Main thread
// only; never uploads to a location the caller did not name, and never
// formats a log line while r_logFile is 0.
#include "gl_shader.h"

// ---- constants
#define GLSL_LOG_LINE_SIZE 2048  // the longest line, six planes of huge values, is cut here

// deform kinds as the GLSL reads them from u_DeformParms
#define GLSL_DEFORM_WAVE_PARMS 7
// Each count includes the leading slot for the kind itself: bulge is the kind plus width, height
// and speed, so 4.
#define GLSL_DEFORM_BULGE_PARMS 4
// The kind, five wave values and the three components of the move vector.
#define GLSL_DEFORM_MOVE_PARMS 9

// ---- logging

static bool LogOn(void) { return r_logFile && r_logFile->integer; }

// Declared apart from the definition so that BR_PRINTF can have the arguments checked against the
// format.
static void LogF(const char *fmt, ...) BR_PRINTF(1, 2);
// Formats on every call, so callers test LogOn first and pay nothing for it while logging is off.
static void LogF(const char *fmt, ...) {
  char line[GLSL_LOG_LINE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  GLimp_LogComment(line);
}

// "%s( program = %s, <what> = \n" then the matrix row by row of its
// column-major array, then " ) ---\n".
static void LogMatrix(const char *head, const char *name, const char *what, const float *m) {
  // Row i of the printout is m[i], m[i + 4], m[i + 8], m[i + 12], so a translation, held in m[12]
  // to m[14], shows up in the right-hand column.
  LogF("--- %s( program = %s, %s = \n"
       "( %5.3f, %5.3f, %5.3f, %5.3f )\n( %5.3f, %5.3f, %5.3f, %5.3f )\n"
       "( %5.3f, %5.3f, %5.3f, %5.3f )\n( %5.3f, %5.3f, %5.3f, %5.3f ) ) ---\n",
       head, name, what, m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13], m[2], m[6], m[10], m[14], m[3], m[7],
       m[11], m[15]);
}

// ---- the cache comparisons

static bool SameVec4(const vec4_t a, const vec4_t b) {
  // Exact comparison without a tolerance, so even the smallest change is uploaded. A NaN never
  // equals itself and goes up every time, while 0 and -0 count as the same.
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

static void CopyVec4(const vec4_t in, vec4_t out) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  out[3] = in[3];
}

// One cached float: compare, store, log (when the uniform has a text), upload.
static void SetFloat(shaderProgram_t *p, float *cache, int32_t location, float value, const char *logHead) {
  // The cache sits in the permutation's record because GL keeps uniform values per program object;
  // one cache for all permutations would skip uploads that another permutation still needs.
  if (*cache == value) return;
  *cache = value;
  if (logHead && LogOn()) LogF("--- %s( program = %s, value = %f ) ---\n", logHead, p->name, (double)value);
  // glUniform calls act on the program in use, so p has to be the bound one. Otherwise the cache
  // would note a value that went to a different program, and the next call with the same value
  // would be skipped.
  glUniform1f(location, value);
}

static void SetVec3(shaderProgram_t *p, vec3_t cache, int32_t location, const vec3_t v, const char *logHead,
                    const char *what) {
  // A nonzero VectorCompare means equal, so an unchanged vector costs neither a log line nor a GL
  // call.
  if (VectorCompare(v, cache)) return;
  VectorCopy(v, cache);
  if (LogOn())
    LogF("--- %s( program = %s, %s = ( %5.3f, %5.3f, %5.3f ) ) ---\n", logHead, p->name, what, (double)v[0],
         (double)v[1], (double)v[2]);
  glUniform3f(location, v[0], v[1], v[2]);
}

static void SetVec4(shaderProgram_t *p, vec4_t cache, int32_t location, const vec4_t v, const char *logHead,
                    const char *what) {
  // Returns before the log as well, so the log shows changes and not calls.
  if (SameVec4(v, cache)) return;
  CopyVec4(v, cache);
  if (LogOn())
    LogF("--- %s( program = %s, %s = ( %5.3f, %5.3f, %5.3f, %5.3f ) ) ---\n", logHead, p->name, what, (double)v[0],
         (double)v[1], (double)v[2], (double)v[3]);
  glUniform4f(location, v[0], v[1], v[2], v[3]);
}

// A null logHead means the uniform has no log text; of the free matrix setters only ModelMatrix
// and ModelViewProjectionMatrix give one.
static void SetMatrix(shaderProgram_t *p, float *cache, int32_t location, const matrix_t m, GLboolean transpose,
                      const char *logHead) {
  // The cache keeps the matrix as the caller passed it, before any transposing. That works because
  // each uniform always comes with the same transpose flag.
  if (MatrixCompare(m, cache)) return;
  MatrixCopy(m, cache);
  if (logHead && LogOn()) LogMatrix(logHead, p->name, "matrix", m);
  // With GL_TRUE the driver transposes during the upload, so callers of the two Transpose setters
  // pass the plain matrix.
  glUniformMatrix4fv(location, 1, transpose, m);
}

// ---- the free setters

#define GLSL_FREE_MATRIX(NAME, TRANSPOSE, LOG)                                   \
  void GLSL_SetUniform_##NAME(shaderProgram_t *program, const matrix_t m) {      \
    SetMatrix(program, program->t_##NAME, program->u_##NAME, m, TRANSPOSE, LOG); \
  }
// NAME is pasted into the function name, the t_ cache and the u_ location, so a line added here
// needs both fields in shaderProgram_t.
GLSL_FREE_MATRIX(ColorTextureMatrix, GL_FALSE, nullptr)
GLSL_FREE_MATRIX(DiffuseTextureMatrix, GL_FALSE, nullptr)
GLSL_FREE_MATRIX(NormalTextureMatrix, GL_FALSE, nullptr)
GLSL_FREE_MATRIX(SpecularTextureMatrix, GL_FALSE, nullptr)
GLSL_FREE_MATRIX(LightAttenuationMatrix, GL_FALSE, nullptr)
GLSL_FREE_MATRIX(ModelMatrix, GL_FALSE, "GLSL_SetUniform_ModelMatrix")
GLSL_FREE_MATRIX(ViewMatrix, GL_FALSE, nullptr)
GLSL_FREE_MATRIX(ModelViewMatrix, GL_FALSE, nullptr)
GLSL_FREE_MATRIX(ModelViewMatrixTranspose, GL_TRUE, nullptr)
GLSL_FREE_MATRIX(ProjectionMatrixTranspose, GL_TRUE, nullptr)
GLSL_FREE_MATRIX(ModelViewProjectionMatrix, GL_FALSE, "GLSL_SetUniform_ModelViewProjectionMatrix")
GLSL_FREE_MATRIX(UnprojectMatrix, GL_FALSE, nullptr)
#undef GLSL_FREE_MATRIX

#define GLSL_FREE_FLOAT(NAME)                                                                       \
  void GLSL_SetUniform_##NAME(shaderProgram_t *program, float value) {                              \
    SetFloat(program, &program->t_##NAME, program->u_##NAME, value, "GLSL_SetUniform_" #NAME);      \
  }
GLSL_FREE_FLOAT(LightRadius)
GLSL_FREE_FLOAT(LightScale)
GLSL_FREE_FLOAT(LightWrapAround)
GLSL_FREE_FLOAT(ShadowTexelSize)
GLSL_FREE_FLOAT(ShadowBlur)
GLSL_FREE_FLOAT(VertexInterpolation)
GLSL_FREE_FLOAT(PortalRange)
GLSL_FREE_FLOAT(DepthScale)
GLSL_FREE_FLOAT(EnvironmentInterpolation)
GLSL_FREE_FLOAT(Time)
#undef GLSL_FREE_FLOAT

#define GLSL_FREE_VEC(NAME, TYPE, KIND, WHAT)                                                      \
  void GLSL_SetUniform_##NAME(shaderProgram_t *program, const TYPE v) {                            \
    Set##KIND(program, program->t_##NAME, program->u_##NAME, v, "GLSL_SetUniform_" #NAME, WHAT);   \
  }
GLSL_FREE_VEC(AmbientColor, vec3_t, Vec3, "color")
GLSL_FREE_VEC(ViewOrigin, vec3_t, Vec3, "viewOrigin")
GLSL_FREE_VEC(LightDir, vec3_t, Vec3, "direction")
GLSL_FREE_VEC(LightOrigin, vec3_t, Vec3, "origin")
GLSL_FREE_VEC(LightColor, vec3_t, Vec3, "color")
GLSL_FREE_VEC(ShadowParallelSplitDistances, vec4_t, Vec4, "distances")
GLSL_FREE_VEC(Color, vec4_t, Vec4, "color")
GLSL_FREE_VEC(PortalPlane, vec4_t, Vec4, "plane")
GLSL_FREE_VEC(ColorModulate, vec4_t, Vec4, "color")
#undef GLSL_FREE_VEC

void GLSL_SetUniform_AlphaTest(shaderProgram_t *program, uint32_t stateBits) {
  alphaTest_t code;
  // Callers may pass a whole state word; the mask leaves only the alpha-test bits, which are then
  // turned into the code the shader is given.
  switch (stateBits & GLS_ATEST_BITS) {
    case GLS_ATEST_GT_0: code = ATEST_GT_0; break;
    case GLS_ATEST_LT_128: code = ATEST_LT_128; break;
    case GLS_ATEST_GE_128: code = ATEST_GE_128; break;
    default: code = ATEST_NONE; break;  // none, or several bits at once
  }
  // logged on every call: the marker shows each stage's test, uploaded or not
  if (LogOn()) LogF("--- GLSL_SetUniformAlphaTest( program = %s, value = %i ) ---\n", program->name, (int)code);
  // The early return comes after the log line but before the upload, so a repeated test is logged
  // again without a GL call.
  if (program->t_AlphaTest == (int32_t)code) return;
  program->t_AlphaTest = code;
  glUniform1i(program->u_AlphaTest, code);
}

// Uncached: five matrices, each logged, then one upload of all of them.
void GLSL_SetUniform_ShadowMatrix(shaderProgram_t *program, const matrix_t m[MAX_SHADOWMAPS]) {
  if (LogOn()) {
    char what[32];
    for (int i = 0; i < MAX_SHADOWMAPS; i++) {
      // Gives "matrix(0)", "matrix(1)" and so on, so that the printed matrices can be told apart.
      Com_sprintf(what, sizeof(what), "matrix(%i)", i);
      LogMatrix("GLSL_SetUniform_ShadowMatrix", program->name, what, m[i]);
    }
  }
  // The matrices lie one after another in memory, so a single pointer covers them all. The caller
  // must supply all MAX_SHADOWMAPS of them, even when fewer are in use.
  glUniformMatrix4fv(program->u_ShadowMatrix, MAX_SHADOWMAPS, GL_FALSE, &m[0][0]);
}

// ---- the setters of their own

void u_ColorMap::SetUniform_ColorMap(int unit) { glUniform1i(_shader->GetProgram()->u_ColorMap, unit); }
// Takes a texture unit number, not a texture object. There is no cache, so every call reaches GL.
void u_NormalMap::SetUniform_NormalMap(int unit) { glUniform1i(_shader->GetProgram()->u_NormalMap, unit); }

// Uncached, so each call uploads all planes, and the log line appears each time too.
void u_LightFrustum::SetUniform_LightFrustum(const vec4_t planes[GLSL_LIGHT_FRUSTUM_PLANES]) {
  shaderProgram_t *program = _shader->GetProgram();
  if (LogOn()) {
    const vec4_t *f = planes;
    LogF("--- SetUniform_LightFrustum( program = %s, ( %5.3f, %5.3f, %5.3f, %5.3f )\n"
         "( %5.3f, %5.3f, %5.3f, %5.3f )\n( %5.3f, %5.3f, %5.3f, %5.3f )\n( %5.3f, %5.3f, %5.3f, %5.3f )\n"
         "( %5.3f, %5.3f, %5.3f, %5.3f )\n( %5.3f, %5.3f, %5.3f, %5.3f ) ) ---\n",
         program->name, f[0][0], f[0][1], f[0][2], f[0][3], f[1][0], f[1][1], f[1][2], f[1][3], f[2][0], f[2][1],
         f[2][2], f[2][3], f[3][0], f[3][1], f[3][2], f[3][3], f[4][0], f[4][1], f[4][2], f[4][3], f[5][0], f[5][1],
         f[5][2], f[5][3]);
  }
  // Sends the planes as one run of vec4 values starting at the first float, so the array must be
  // complete.
  glUniform4fv(program->u_LightFrustum, GLSL_LIGHT_FRUSTUM_PLANES, &planes[0][0]);
}

void u_BoneMatrix::SetUniform_BoneMatrix(int numMatrices, const matrix_t *matrices) {
  // matrices[0] is the first float of the first matrix. The test keeps a null array from being
  // indexed and hands GL a null pointer instead, which is only good together with a count of 0.
  glUniformMatrix4fv(_shader->GetProgram()->u_BoneMatrix, numMatrices, GL_FALSE, matrices ? matrices[0] : nullptr);
}

// Layout: the stage count in out[0], then the stages one after another, each led by its kind. A
// wave followed by a bulge gives out[0] = 2, the wave in 1 to 7, the bulge in 8 to 11 and zeros
// after that.
void GLSL_PackDeformParms(const deformStage_t *deforms, int numDeforms, float out[MAX_SHADER_DEFORM_PARMS]) {
  // Cleared first because the whole array is uploaded, including the slots no stage fills.
  memset(out, 0, sizeof(float) * MAX_SHADER_DEFORM_PARMS);
  // Stages past the limit are dropped. The copies below are not bounds-checked, so out needs room
  // for 1 + 9 * MAX_SHADER_DEFORMS floats, the case where every stage is a move.
  const int n = numDeforms < MAX_SHADER_DEFORMS ? numDeforms : MAX_SHADER_DEFORMS;
  // With no stages the array stays all zero, which also reads as a count of 0.
  if (n <= 0) return;
  out[0] = (float)n;
  // Index of the next free slot; it moves on by the size of the kind just written, so stages have
  // no fixed stride.
  int p = 1;
  for (int i = 0; i < n; i++) {
    const deformStage_t *d = &deforms[i];
    const waveForm_t *w = &d->deformationWave;
    switch (d->deformation) {
      case DEFORM_WAVE: {
        // Kind and wave function are cast to float because they travel in the same float array as
        // the rest.
        const float parms[GLSL_DEFORM_WAVE_PARMS] = {(float)DEFORM_WAVE, (float)w->func, w->base, w->amplitude,
                                                     w->phase, w->frequency, d->deformationSpread};
        memcpy(out + p, parms, sizeof(parms));
        p += GLSL_DEFORM_WAVE_PARMS;
        break;
      }
      case DEFORM_BULGE: {
        const float parms[GLSL_DEFORM_BULGE_PARMS] = {(float)DEFORM_BULGE, d->bulgeWidth, d->bulgeHeight,
                                                      d->bulgeSpeed};
        memcpy(out + p, parms, sizeof(parms));
        p += GLSL_DEFORM_BULGE_PARMS;
        break;
      }
      case DEFORM_MOVE: {
        // Begins with the same six values as a wave, but the move vector follows where a wave has
        // its spread.
        const float parms[GLSL_DEFORM_MOVE_PARMS] = {(float)DEFORM_MOVE, (float)w->func, w->base, w->amplitude,
                                                     w->phase, w->frequency, d->moveVector[0], d->moveVector[1],
                                                     d->moveVector[2]};
        memcpy(out + p, parms, sizeof(parms));
        p += GLSL_DEFORM_MOVE_PARMS;
        break;
      }
      default: break;  // the CPU does the others
    }
  }
}

void u_DeformParms::SetUniform_DeformParms(const deformStage_t *deforms, int numDeforms) {
  // With no stages nothing is uploaded, and the program keeps the parameters it had.
  if (numDeforms <= 0) return;
  float parms[MAX_SHADER_DEFORM_PARMS];
  GLSL_PackDeformParms(deforms, numDeforms, parms);
  // Always the full length, so the zeros behind a short list overwrite what a longer one left
  // there.
  glUniform1fv(_shader->GetProgram()->u_DeformParms, MAX_SHADER_DEFORM_PARMS, parms);
}

// Does two jobs: it sets the factors of the uniform and switches the vertex colour array on or off
// to match. The attribute bit is updated on every call, even when the cache skips the upload.
void u_ColorModulate::SetUniform_ColorModulate(colorGen_t colorGen, alphaGen_t alphaGen) {
  shaderProgram_t *program = _shader->GetProgram();
  if (LogOn())
    LogF("--- u_ColorModulate::SetUniform_ColorModulate( program = %s, colorGen = %i, alphaGen = %i ) ---\n",
         program->name, (int)colorGen, (int)alphaGen);
  // 1 stands for the vertex value, -1 for one minus it and 0 for no vertex value; c serves red,
  // green and blue alike.
  float c, a;
  switch (colorGen) {
    case CGEN_VERTEX: c = 1; _shader->AddVertexAttribBit(ATTR_COLOR); break;
    case CGEN_ONE_MINUS_VERTEX: c = -1; _shader->AddVertexAttribBit(ATTR_COLOR); break;
    // This has to run before the alpha switch, which may need to turn the array on again. Some
    // other colorGen with AGEN_VERTEX first drops the bit, then adds it back, and uploads {0, 0,
    // 0, 1}.
    default: c = 0; _shader->DelVertexAttribBit(ATTR_COLOR); break;
  }
  // a vertex alpha alone keeps the colour array on
  switch (alphaGen) {
    case AGEN_VERTEX: a = 1; _shader->AddVertexAttribBit(ATTR_COLOR); break;
    case AGEN_ONE_MINUS_VERTEX: a = -1; _shader->AddVertexAttribBit(ATTR_COLOR); break;
    // Leaves the bit alone, since the colour switch has already decided it.
    default: a = 0; break;
  }
  const vec4_t v = {c, c, c, a};
  GLSL_SetUniform_ColorModulate(program, v);
}

// The class setters work on the shader's current permutation, so the permutation has to be chosen
// before they are called.
void u_FogDistanceVector::SetUniform_FogDistanceVector(const vec4_t v) {
  shaderProgram_t *p = _shader->GetProgram();
  SetVec4(p, p->t_FogDistanceVector, p->u_FogDistanceVector, v, "SetUniform_FogDistanceVector", "vector");
}
void u_FogDepthVector::SetUniform_FogDepthVector(const vec4_t v) {
  shaderProgram_t *p = _shader->GetProgram();
  SetVec4(p, p->t_FogDepthVector, p->u_FogDepthVector, v, "SetUniform_FogDepthVector", "vector");
}

// The setters made here share the cached path of the free float setters but fetch the record
// through the shader, and log as "SetUniform_FogEyeT" and the like.
#define GLSL_OWN_FLOAT(NAME)                                                                  \
  void u_##NAME::SetUniform_##NAME(float value) {                                             \
    shaderProgram_t *p = _shader->GetProgram();                                               \
    SetFloat(p, &p->t_##NAME, p->u_##NAME, value, "SetUniform_" #NAME);                       \
  }
GLSL_OWN_FLOAT(FogEyeT)
GLSL_OWN_FLOAT(DeformMagnitude)
GLSL_OWN_FLOAT(HDRKey)
GLSL_OWN_FLOAT(HDRAverageLuminance)
GLSL_OWN_FLOAT(HDRMaxLuminance)
#undef GLSL_OWN_FLOAT

// ---- locations and the look-up by name

// Every uniform class in declaration order: the location look-up (through
// the virtual GetName) and the factory of the table-built programs.
#define GLSL_UNIFORM_CLASSES(X)                                                                                  \
  X(ColorMap) X(NormalMap) X(ColorTextureMatrix) X(DiffuseTextureMatrix) X(NormalTextureMatrix)                 \
  X(SpecularTextureMatrix) X(AlphaTest) X(AmbientColor) X(ViewOrigin) X(LightDir) X(LightOrigin) X(LightColor)  \
  X(LightRadius) X(LightScale) X(LightWrapAround) X(LightAttenuationMatrix) X(LightFrustum) X(ShadowTexelSize)  \
  X(ShadowBlur) X(ShadowMatrix) X(ShadowParallelSplitDistances) X(Color) X(ModelMatrix) X(ViewMatrix)           \
  X(ModelViewMatrix) X(ModelViewMatrixTranspose) X(ProjectionMatrixTranspose) X(ModelViewProjectionMatrix)      \
  X(UnprojectMatrix) X(BoneMatrix) X(VertexInterpolation) X(PortalPlane) X(PortalRange) X(DepthScale)           \
  X(EnvironmentInterpolation) X(DeformParms) X(Time) X(ColorModulate) X(FogDistanceVector) X(FogDepthVector)    \
  X(FogEyeT) X(DeformMagnitude) X(HDRKey) X(HDRAverageLuminance) X(HDRMaxLuminance)

#define GLSL_LOCATION(NAME)                                                             \
  void u_##NAME::UpdateShaderProgramUniformLocation(shaderProgram_t *program) const {   \
    program->u_##NAME = glGetUniformLocation(program->program, GetName());              \
  }
GLSL_UNIFORM_CLASSES(GLSL_LOCATION)
#undef GLSL_LOCATION

GLUniform *GLSL_NewUniform(const char *name, GLShader *shader) {
// "u_" and the stringised NAME join into one literal, so X(Time) tests for "u_Time" and makes a
// u_Time object.
#define GLSL_NEW_UNIFORM(NAME) \
  if (!strcmp(name, "u_" #NAME)) return new u_##NAME(shader);
  // Expands to a chain of ifs, one per class, and the first match returns a new object. Sampler
  // names without a class, u_LightMap for one, fall through to null.
  GLSL_UNIFORM_CLASSES(GLSL_NEW_UNIFORM)
#undef GLSL_NEW_UNIFORM
  return nullptr;
}
