// probe_glsl.cpp: the GLSL test bench of the probe build: bare programs
// (macros registered, nothing compiled) for the pure rules; drawing and
// binding with the programs the renderer built; pictures of chosen
// permutations into frame buffers of its own (programs outside the
// registry's set are built on first use); the benchmark's full-window
// quads. Never part of the shipped library. Single-threaded.
#include <string>
#include <vector>

#include "rendererGL/gl_shader.h"

#include "fake_engine.h"

// ---- bare programs

// A program whose slots exist but were never built.
class GLShader_bare : public GLShader {
 public:
  GLShader_bare(const int *types, int n) : GLShader("bare", ATTR_POSITION) {
    for (int i = 0; i < n; i++) GLSL_NewCompileMacro((EGLCompileMacro)types[i], this);
    _shaderPrograms.assign((size_t)1 << GetNumOfCompiledMacros(), shaderProgram_t());
  }
  ~GLShader_bare() {
    for (GLCompileMacro *m : _compileMacros) delete m;
  }
  void SetActive(int bits) { _activeMacros = bits; }
};

static GLShader_bare *bare;  // the last one (a drop error may leave it half made)

static GLShader_bare *NewBare(const int *types, int n) {
  delete bare;
  bare = nullptr;
  bare = new GLShader_bare(types, n);
  return bare;
}

// The state cache points the arrays into the bound vertex buffer record;
// the bench draws from buffers of its own at offset 0, which a record with
// every offset 0 describes.
static VBO_t probeVBO = {"probe_glsl"};
static void UseProbeVBO(void) {
  if (!glState.currentVBO) glState.currentVBO = &probeVBO;
}
static void DropProbeVBO(void) {
  if (glState.currentVBO == &probeVBO) glState.currentVBO = nullptr;
}

static void Header(char *out, int size) { GLSL_BuildHeader(out, size); }

static void ProgressBar(unsigned n) {
  GLSL_ProgressBarHeader();
  glslProgressBar_t bar = {0, 0};
  for (unsigned p = 0; p < n; p++) GLSL_ProgressBarAdvance(&bar, p, n);
}

static int CountBuilt(const int *types, int n) {
  GLShader_bare *s = NewBare(types, n);
  char macros[GLSL_MACRO_STRING_SIZE];
  int built = 0;
  for (size_t p = 0; p < s->_shaderPrograms.size(); p++)
    if (s->GetCompileMacrosString((int)p, macros, sizeof(macros))) built++;
  return built;
}

static brboolean MacroString(const int *types, int n, int permutation, char *out, int size) {
  return NewBare(types, n)->GetCompileMacrosString(permutation, out, size) ? brtrue : brfalse;
}

static int SelectIndex(const int *types, int n, int active) {
  GLShader_bare *s = NewBare(types, n);
  s->SetActive(active);
  s->SelectProgram();
  return s->GetProgram() ? (int)(s->GetProgram() - &s->_shaderPrograms[0]) : -1;
}

static unsigned RequiredAttribs(const int *types, int n, int active, unsigned fixedAttribs) {
  GLShader_bare *s = NewBare(types, n);
  s->SetActive(active);
  s->AddVertexAttribBit((int)fixedAttribs);
  tess.vboVertexSkinning = brfalse;
  UseProbeVBO();
  s->SetRequiredVertexPointers();
  DropProbeVBO();
  return glState.vertexAttribsState;
}

static void RegisterMacros(int n) {
  delete bare;
  bare = nullptr;
  bare = new GLShader_bare(nullptr, 0);
  for (int i = 0; i < n; i++) GLSL_NewCompileMacro(USE_ALPHA_TESTING, bare);
}

// ---- the built programs

static GLShader *ByName(const char *name) {
#define GLSL_PROBE_FIND(p, C) \
  if (p && !strcmp(p->GetName(), name)) return p;
  GLSL_PROGRAM_LIST(GLSL_PROBE_FIND)
#undef GLSL_PROBE_FIND
  return nullptr;
}

// Draws a quad over the whole window with the generic program's slot 0
// and u_Color, and reads the centre pixel back.
static brboolean DrawQuad(const float color[4], unsigned char out[4]) {
  if (!gl_genericShader) return brfalse;
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static const float quad[4][4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
  while (glGetError() != GL_NO_ERROR) {
  }
  gl_genericShader->BindProgram();
  gl_genericShader->SetUniform_ModelViewProjectionMatrix(identity);
  gl_genericShader->SetUniform_ColorTextureMatrix(identity);
  // the program's colour is the texture times the colour term: a white
  // texel and no vertex colour leave u_Color alone
  gl_genericShader->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
  gl_genericShader->SetUniform_Color(color);
  GL_SelectTexture(0);
  GL_Bind(tr.whiteImage);
  UseProbeVBO();
  gl_genericShader->SetRequiredVertexPointers();
  // a buffer of its own: the renderer's vertex array object takes no client arrays
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  glVertexAttribPointer(ATTR_INDEX_POSITION, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glFinish();
  glReadPixels(glConfig.vidWidth / 2, glConfig.vidHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  GL_BindProgram(nullptr);
  GL_VertexAttribsState(0);
  DropProbeVBO();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
  const GLenum err = glGetError();
  if (err != GL_NO_ERROR) ri.Printf(PRINT_ALL, "glsl quad: GL error 0x%x\n", err);
  return err == GL_NO_ERROR ? brtrue : brfalse;
}

static void Bind(const char *name, int active) {
  GLShader *s = ByName(name);
  if (!s) {
    ri.Printf(PRINT_ALL, "glsl: no program %s\n", name);
    return;
  }
  for (GLCompileMacro *m : s->_compileMacros) m->DisableMacro();
  for (GLCompileMacro *m : s->_compileMacros)
    if (active & m->GetBit()) m->EnableMacro();
  s->BindProgram();
  ri.Printf(PRINT_ALL, "glsl: bound %s\n", name);
  for (GLCompileMacro *m : s->_compileMacros) m->DisableMacro();
  GL_BindProgram(nullptr);
}

static int BuiltSlots(const char *name) {
  GLShader *s = ByName(name);
  if (!s) return -1;
  int n = 0;
  for (const shaderProgram_t &p : s->_shaderPrograms)
    if (p.program) n++;
  return n;
}

static int BuildProgram(const char *name) {
  GLShader *s = GLSL_BuildProgramByName(name);
  if (!s) return -1;
  int n = 0;
  for (const shaderProgram_t &p : s->_shaderPrograms)
    if (p.program) n++;
  delete s;
  return n;
}

// One line per built slot: "glsl slot <n> <cache name> '<macros>' units
// u_X=<unit> ...", the units read back from the GL.
static int DescribeProgram(const char *name) {
  GLShader *s = GLSL_BuildProgramByName(name);
  if (!s) return -1;
  static const struct {
    const char *name;
    int32_t shaderProgram_t::*field;
  } samplers[] = {
#define GLSL_PROBE_SAMPLER(n) {#n, &shaderProgram_t::n},
      GLSL_PROBE_SAMPLER(u_ColorMap) GLSL_PROBE_SAMPLER(u_CurrentMap) GLSL_PROBE_SAMPLER(u_ContrastMap)
      GLSL_PROBE_SAMPLER(u_DiffuseMap) GLSL_PROBE_SAMPLER(u_NormalMap) GLSL_PROBE_SAMPLER(u_SpecularMap)
      GLSL_PROBE_SAMPLER(u_LightMap) GLSL_PROBE_SAMPLER(u_DeluxeMap) GLSL_PROBE_SAMPLER(u_DepthMap)
      GLSL_PROBE_SAMPLER(u_AttenuationMapXY) GLSL_PROBE_SAMPLER(u_AttenuationMapZ) GLSL_PROBE_SAMPLER(u_ShadowMap)
      GLSL_PROBE_SAMPLER(u_ShadowMap0) GLSL_PROBE_SAMPLER(u_ShadowMap1) GLSL_PROBE_SAMPLER(u_ShadowMap2)
      GLSL_PROBE_SAMPLER(u_ShadowMap3) GLSL_PROBE_SAMPLER(u_ShadowMap4) GLSL_PROBE_SAMPLER(u_EnvironmentMap0)
      GLSL_PROBE_SAMPLER(u_EnvironmentMap1) GLSL_PROBE_SAMPLER(u_RandomMap) GLSL_PROBE_SAMPLER(u_GrainMap)
      GLSL_PROBE_SAMPLER(u_VignetteMap)
#undef GLSL_PROBE_SAMPLER
  };
  int n = 0;
  for (size_t i = 0; i < s->_shaderPrograms.size(); i++) {
    const shaderProgram_t &p = s->_shaderPrograms[i];
    if (!p.program) continue;
    n++;
    ri.Printf(PRINT_ALL, "glsl slot %u %s_%u '%s' units", (unsigned)i, p.name, (unsigned)i, p.compileMacros ? p.compileMacros : "");
    for (const auto &sm : samplers) {
      const int32_t loc = p.*(sm.field);
      if (loc < 0) continue;
      // a zero field is a sampler that was never looked up, unless the GL
      // has it there
      if (loc == 0 && glGetUniformLocation(p.program, sm.name) != 0) continue;
      GLint unit = -1;
      glGetUniformiv(p.program, loc, &unit);
      ri.Printf(PRINT_ALL, " %s=%d", sm.name, unit);
    }
    ri.Printf(PRINT_ALL, "\n");
  }
  delete s;
  return n;
}

// ---- pictures: chosen permutations of one or two programs over the
// window, constant vertex attributes, small solid textures and frame
// buffers of their own; each case reads back one pixel

// Programs the registry does not hold in this configuration (the deferred
// set beside the forward one) are built on first use and kept for the rest
// of the run: the GL context goes with the process.
static GLShader *Program(const char *name) {
  if (GLShader *s = ByName(name)) return s;
  // never destroyed: a list destroyed at exit would leave the programs unreachable before the leak check
  static std::vector<GLShader *> &built = *new std::vector<GLShader *>;
  for (GLShader *s : built)
    if (!strcmp(s->GetName(), name)) return s;
  GLShader *s = GLSL_BuildProgramByName(name);
  if (s) built.push_back(s);
  return s;
}

// Binds the permutation with the named macros (separated by spaces) and
// returns its GL program; 0 when that permutation was not built.
static GLuint Use(GLShader *s, const char *macros) {
  const std::string list = std::string(" ") + macros + " ";
  for (GLCompileMacro *m : s->_compileMacros) {
    m->DisableMacro();
    if (list.find(std::string(" ") + m->GetName() + " ") != std::string::npos) m->EnableMacro();
  }
  s->SelectProgram();
  GLuint program = 0;
  if (s->GetProgram() && s->GetProgram()->program) {
    s->BindProgram();
    program = s->GetProgram()->program;
  }
  for (GLCompileMacro *m : s->_compileMacros) m->DisableMacro();
  return program;
}

static GLuint SolidTexture(int w, int h, const unsigned char rgba[4], int dotX, int dotY) {
  std::vector<unsigned char> texels((size_t)w * h * 4);
  for (int i = 0; i < w * h; i++) {
    const bool dot = dotX >= 0 && i == dotY * w + dotX;
    for (int c = 0; c < 4; c++) texels[(size_t)i * 4 + c] = dot ? 255 : rgba[c];
  }
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return t;
}

// 2 x 2 texels: bottom left, bottom right, top left, top right.
static GLuint QuadTexture(const unsigned char texels[4][4]) {
  GLuint t = SolidTexture(2, 2, texels[0], -1, -1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  return t;
}

// One texel per face, in the GL's face order (+x, -x, +y, -y, +z, -z).
static GLuint CubeTexture(const unsigned char faces[6][4]) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_CUBE_MAP, t);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (int f = 0; f < 6; f++)
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, faces[f]);
  return t;
}

// A render target's texture, unfiltered.
static GLuint TargetTexture(GLenum internal, GLenum format, GLenum type, int w, int h) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  return t;
}

static void BindUnit(int unit, GLenum target, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, texture);
  glActiveTexture(GL_TEXTURE0);
}

static void SetFloats(GLuint program, const char *name, int n, const float *v) {
  const GLint loc = glGetUniformLocation(program, name);
  if (loc < 0) return;
  if (n == 1) glUniform1f(loc, v[0]);
  if (n == 3) glUniform3fv(loc, 1, v);
  if (n == 4) glUniform4fv(loc, 1, v);
  if (n == 16) glUniformMatrix4fv(loc, 1, GL_FALSE, v);
}

// Matrices are column-major, as the GL takes them.
static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
static const float windowQuad[4][4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};

// Window x, y and depth back to the clip cube (the identity's world).
static void WindowUnproject(float m[16]) {
  const float u[16] = {2.0f / glConfig.vidWidth, 0, 0, 0, 0, 2.0f / glConfig.vidHeight, 0, 0,
                       0, 0, 2, 0, -1, -1, -1, 1};
  memcpy(m, u, sizeof(u));
}

// What every case starts from: identity transforms, a colour term of 1,
// a light of scale 1 without wrap-around.
static void Defaults(GLuint program) {
  static const float zero[4] = {0, 0, 0, 0}, one[4] = {1, 1, 1, 1};
  for (const char *m : {"u_ModelViewProjectionMatrix", "u_ModelMatrix", "u_DiffuseTextureMatrix",
                        "u_NormalTextureMatrix", "u_SpecularTextureMatrix", "u_ColorTextureMatrix", "u_ViewMatrix",
                        "u_ModelViewMatrixTranspose", "u_ProjectionMatrixTranspose"})
    SetFloats(program, m, 16, identity);
  float unproject[16];
  WindowUnproject(unproject);
  SetFloats(program, "u_UnprojectMatrix", 16, unproject);
  SetFloats(program, "u_ColorModulate", 4, zero);
  SetFloats(program, "u_Color", 4, one);
  SetFloats(program, "u_LightScale", 1, one);
  SetFloats(program, "u_LightWrapAround", 1, zero);
}

static void Attributes(const float normal[3], const float color[4]) {
  glVertexAttrib4f(ATTR_INDEX_TEXCOORD0, 0.5f, 0.5f, 0, 1);
  glVertexAttrib4f(ATTR_INDEX_TEXCOORD1, 0.5f, 0.5f, 0, 1);
  glVertexAttrib3fv(ATTR_INDEX_NORMAL, normal);
  glVertexAttrib4fv(ATTR_INDEX_COLOR_, color);
}

static void PlainState(void) {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
}

// A triangle fan from a buffer of its own (the renderer's vertex array
// object takes no client arrays), drawn `times` times; with quadCoords the
// corners carry texture coordinates 0..1, as the renderer's screen quad
// does, instead of the constant attribute.
static void DrawFan(const float quad[4][4], int times = 1, bool quadCoords = false) {
  static const float coords[4][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
  UseProbeVBO();  // until Finish
  GL_VertexAttribsState(quadCoords ? ATTR_POSITION | ATTR_TEXCOORD : ATTR_POSITION);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(float) * 32, nullptr, GL_STATIC_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(float) * 16, quad);
  glBufferSubData(GL_ARRAY_BUFFER, sizeof(float) * 16, sizeof(float) * 16, coords);
  glVertexAttribPointer(ATTR_INDEX_POSITION, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  if (quadCoords)
    glVertexAttribPointer(ATTR_INDEX_TEXCOORD0, 4, GL_FLOAT, GL_FALSE, 0, (const void *)(sizeof(float) * 16));
  // the renderer culls GL front faces, so a surface's own side is drawn as a
  // GL back face: the two-sided lit texts turn the normal of the other side
  GL_FrontFace(GL_CW);
  for (int i = 0; i < times; i++) glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  GL_FrontFace(GL_CCW);
  if (quadCoords) GL_VertexAttribsState(ATTR_POSITION);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
}

static void ClearWindow(void) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

static void ReadWindow(std::vector<unsigned char> &px) {
  glFinish();
  px.assign((size_t)glConfig.vidWidth * glConfig.vidHeight * 4, 0);
  glReadPixels(0, 0, glConfig.vidWidth, glConfig.vidHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
}

#define GLSL_PROBE_UNITS 12  // the texture units a picture may use

static void Finish(void) {
  GL_BindProgram(nullptr);
  UseProbeVBO();
  GL_VertexAttribsState(0);
  DropProbeVBO();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  for (int u = 0; u < GLSL_PROBE_UNITS; u++) {
    BindUnit(u, GL_TEXTURE_2D, 0);
    BindUnit(u, GL_TEXTURE_CUBE_MAP, 0);
  }
}

static brboolean NoGLError(const char *what) {
  const GLenum err = glGetError();
  if (err != GL_NO_ERROR) ri.Printf(PRINT_ALL, "glsl picture %s: GL error 0x%x\n", what, err);
  return err == GL_NO_ERROR ? brtrue : brfalse;
}

// ---- the same omni light forward and through the G-buffer

static const float omniOrigin[3] = {0.3f, 0.2f, -1.0f}, omniColor[3] = {1, 0.8f, 0.6f}, omniRadius = 10;
static const float omniView[3] = {0, 0, -2};
static const float omniNormal[3] = {0.4472136f, 0, -0.8944272f};  // the tilted quad's, towards the viewer
static const unsigned char omniDiffuse[4] = {200, 160, 120, 255};
// the XY map dims the top half, the Z map the right half
static const unsigned char omniAttenXY[4][4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {160, 160, 160, 255},
                                                {160, 160, 160, 255}};
static const unsigned char omniAttenZ[4][4] = {{255, 255, 255, 255}, {128, 128, 128, 255}, {255, 255, 255, 255},
                                               {128, 128, 128, 255}};
static const float halfMap[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
static const float tiltedQuad[4][4] = {{-1, -1, -0.5f, 1}, {1, -1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, 1, -0.5f, 1}};

static void OmniLight(GLuint program) {
  SetFloats(program, "u_LightOrigin", 3, omniOrigin);
  SetFloats(program, "u_LightColor", 3, omniColor);
  SetFloats(program, "u_LightRadius", 1, &omniRadius);
  SetFloats(program, "u_LightAttenuationMatrix", 16, halfMap);
  SetFloats(program, "u_ViewOrigin", 3, omniView);
}

// The deferred set's G-buffer: light sum, diffuse, normal, specular and
// the depth, window-sized.
typedef struct {
  GLuint targets[4], depth, fbo;
} glslGBuffer_t;

// Makes and binds one, cleared, with the depth test on; false when the
// frame buffer is incomplete.
static bool GBuffer_Begin(glslGBuffer_t *g) {
  const int w = glConfig.vidWidth, h = glConfig.vidHeight;
  g->depth = TargetTexture(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, w, h);
  for (GLuint &t : g->targets) t = TargetTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h);
  glGenFramebuffers(1, &g->fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, g->fbo);
  for (int i = 0; i < 4; i++)
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, g->targets[i], 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, g->depth, 0);
  static const GLenum targets[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                    GL_COLOR_ATTACHMENT3};
  glDrawBuffers(4, targets);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  return true;
}

// Puts its diffuse, normal and specular targets on units 0-2 and the depth
// on unit 3, where the deferred lights read them.
static void GBuffer_Bind(const glslGBuffer_t *g) {
  for (int i = 0; i < 3; i++) BindUnit(i, GL_TEXTURE_2D, g->targets[i + 1]);
  BindUnit(3, GL_TEXTURE_2D, g->depth);
}

static void GBuffer_Free(glslGBuffer_t *g) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &g->fbo);
  glDeleteTextures(4, g->targets);
  glDeleteTextures(1, &g->depth);
}

// The tilted quad lit by forwardLighting_omniXYZ, then filled into a
// four-target G-buffer by geometricFill and lit by deferredLighting_omniXYZ
// over the window.
// With normal mapping the normal map bends the normal away from the
// surface's and the specular map adds a highlight.
static bool OmniFrames(bool normalMapped, std::vector<unsigned char> &forward, std::vector<unsigned char> &deferred) {
  GLShader *fwd = Program("forwardLighting_omniXYZ"), *fill = Program("geometricFill"),
           *light = Program("deferredLighting_omniXYZ");
  if (!fwd || !fill || !light) return false;
  const char *macros = normalMapped ? "USE_NORMAL_MAPPING" : "";
  static const float white[4] = {1, 1, 1, 1};
  // the tangent frame of the tilted quad; the normal (0.3, -0.2, 0.93) in it
  static const float tangent[3] = {0.8944272f, 0, 0.4472136f}, binormal[3] = {0, 1, 0};
  static const unsigned char bent[4] = {166, 102, 246, 255}, shiny[4] = {128, 200, 255, 255};
  const GLuint diffuse = SolidTexture(2, 2, omniDiffuse, -1, -1), attXY = QuadTexture(omniAttenXY),
               attZ = QuadTexture(omniAttenZ), normalMap = SolidTexture(2, 2, bent, -1, -1),
               specularMap = SolidTexture(2, 2, shiny, -1, -1);
  PlainState();
  Attributes(omniNormal, white);
  glVertexAttrib3fv(ATTR_INDEX_TANGENT, tangent);
  glVertexAttrib3fv(ATTR_INDEX_BINORMAL, binormal);
  ClearWindow();
  GLuint p = Use(fwd, macros);
  bool ok = p != 0;
  if (ok) {
    Defaults(p);
    OmniLight(p);
    BindUnit(0, GL_TEXTURE_2D, diffuse);
    BindUnit(1, GL_TEXTURE_2D, normalMap);
    BindUnit(2, GL_TEXTURE_2D, specularMap);
    BindUnit(3, GL_TEXTURE_2D, attXY);
    BindUnit(4, GL_TEXTURE_2D, attZ);
    DrawFan(tiltedQuad);
  }
  ReadWindow(forward);
  Finish();

  glslGBuffer_t g = {};
  ok = ok && GBuffer_Begin(&g);
  p = ok ? Use(fill, macros) : 0;
  ok = ok && p;
  if (ok) {
    Defaults(p);
    SetFloats(p, "u_ViewOrigin", 3, omniView);
    BindUnit(0, GL_TEXTURE_2D, diffuse);
    BindUnit(1, GL_TEXTURE_2D, normalMap);
    BindUnit(2, GL_TEXTURE_2D, specularMap);
    DrawFan(tiltedQuad);
  }
  glDisable(GL_DEPTH_TEST);
  Finish();
  ClearWindow();
  p = ok ? Use(light, macros) : 0;
  ok = ok && p;
  if (ok) {
    Defaults(p);
    OmniLight(p);
    GBuffer_Bind(&g);
    BindUnit(4, GL_TEXTURE_2D, attXY);
    BindUnit(5, GL_TEXTURE_2D, attZ);
    DrawFan(windowQuad);
  }
  ReadWindow(deferred);
  Finish();
  GBuffer_Free(&g);
  const GLuint textures[5] = {diffuse, attXY, attZ, normalMap, specularMap};
  glDeleteTextures(5, textures);
  return ok;
}

// "omniForward" and "omniDeferred": the pixel of either frame; "omniDiff":
// the largest difference per channel over the whole window; each with
// "Mapped" after it: the normal-mapping permutations.
static brboolean OmniPicture(const char *name, int x, int y, unsigned char out[4]) {
  std::vector<unsigned char> forward, deferred;
  const char *mapped = strstr(name, "Mapped");
  const std::string kind(name, mapped ? (size_t)(mapped - name) : strlen(name));
  if (mapped && strcmp(mapped, "Mapped")) return brfalse;
  if (!OmniFrames(mapped != nullptr, forward, deferred)) return brfalse;
  const size_t at = ((size_t)y * glConfig.vidWidth + x) * 4;
  if (kind == "omniDiff") {
    memset(out, 0, 4);
    for (size_t i = 0; i < forward.size(); i++) {
      const int d = abs((int)forward[i] - (int)deferred[i]);
      if (d > out[i % 4]) out[i % 4] = (unsigned char)d;
    }
  } else {
    memcpy(out, (kind == "omniForward" ? forward : deferred).data() + at, 4);
  }
  return NoGLError(name);
}

// ---- a caster in a projected light's shadow map

// The light at the origin looking along +z, 90 degrees wide, near 0.5, far 10.
static const float lightProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 10.5f / 9.5f, 1, 0, 0, -10.0f / 9.5f, 0};
// the same into texture space: xy / w in [0, 1]
static const float lightTexture[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0.5f, 0.5f, 0, 1, 0, 0, 0, 0};
// the camera looks straight at the receiver: x and y over 4 fill the window
static const float receiverCamera[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
static const float receiverQuad[4][4] = {{-4, -4, 4, 1}, {4, -4, 4, 1}, {4, 4, 4, 1}, {-4, 4, 4, 1}};
// above the axis only, so a shadow turned upside down shows
static const float casterQuad[4][4] = {{-0.5f, 0, 2, 1}, {0.5f, 0, 2, 1}, {0.5f, 1, 2, 1}, {-0.5f, 1, 2, 1}};
// the omni light's +z face: the same, y downwards as the GL's cube faces have it
static const float lightCubeFace[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 10.5f / 9.5f, 1, 0, 0, -10.0f / 9.5f, 0};
static const float shadowRadius = 10;
#define GLSL_PROBE_SHADOW_SIZE 128

// A depth buffer and a frame buffer at the shadow maps' size, bound, with
// the viewport on them; the caller attaches the map to fill.
static void ShadowTarget_Begin(GLuint *depth, GLuint *fbo) {
  glGenRenderbuffers(1, depth);
  glBindRenderbuffer(GL_RENDERBUFFER, *depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, GLSL_PROBE_SHADOW_SIZE, GLSL_PROBE_SHADOW_SIZE);
  glGenFramebuffers(1, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, *depth);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glViewport(0, 0, GLSL_PROBE_SHADOW_SIZE, GLSL_PROBE_SHADOW_SIZE);
}

static void ShadowTarget_Free(GLuint depth, GLuint fbo) {
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &depth);
}

// The receiver and the caster filled by shadowFill's program p into the
// bound map, cleared and depth-tested; a point light's origin and radius
// when it has them.
static void ShadowFill(GLuint p, const float lightToClip[16], const float *origin, GLuint solid) {
  glClearColor(0, 0, 0, 0);
  glClearDepth(1);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  Defaults(p);
  SetFloats(p, "u_ModelViewProjectionMatrix", 16, lightToClip);
  if (origin) {
    SetFloats(p, "u_LightOrigin", 3, origin);
    SetFloats(p, "u_LightRadius", 1, &shadowRadius);
  }
  BindUnit(0, GL_TEXTURE_2D, solid);
  DrawFan(receiverQuad);
  DrawFan(casterQuad);
  glDisable(GL_DEPTH_TEST);
}

// The receiver filled into a new G-buffer by geometricFill; false when a
// step before failed (ok false) or this one did.
static bool ReceiverGBuffer(bool ok, glslGBuffer_t *g, GLShader *gfill, GLuint solid) {
  ok = ok && GBuffer_Begin(g);
  const GLuint p = ok ? Use(gfill, "") : 0;
  ok = ok && p;
  if (ok) {
    Defaults(p);
    SetFloats(p, "u_ModelViewProjectionMatrix", 16, receiverCamera);
    BindUnit(0, GL_TEXTURE_2D, solid);
    DrawFan(receiverQuad);
  }
  glDisable(GL_DEPTH_TEST);
  Finish();
  return ok;
}

// The receiver camera's window back to the world: its depth is the same everywhere.
static void ReceiverUnproject(float m[16]) {
  const float u[16] = {8.0f / glConfig.vidWidth, 0, 0, 0, 0, 8.0f / glConfig.vidHeight, 0, 0, 0, 0, 0, 0,
                       -4, -4, 4, 1};
  memcpy(m, u, sizeof(u));
}

// The receiver and a caster halfway to the light filled into a float
// shadow target by shadowFill (the projected light's map, or the +z face
// of the omni light's cube), then the receiver seen by the camera through
// the forward light's shadowing permutation, or filled into the G-buffer
// and lit by the deferred light's.
static brboolean ShadowPicture(bool omni, bool deferred, int x, int y, unsigned char out[4]) {
  GLShader *fill = Program("shadowFill");
  GLShader *light = Program(deferred ? (omni ? "deferredLighting_omniXYZ" : "deferredLighting_projXYZ")
                                     : (omni ? "forwardLighting_omniXYZ" : "forwardLighting_projXYZ"));
  GLShader *gfill = deferred ? Program("geometricFill") : nullptr;
  if (!fill || !light || (deferred && !gfill)) return brfalse;
  static const float origin[3] = {0, 0, 0}, white[4] = {1, 1, 1, 1}, facing[3] = {0, 0, -1}, blur = 0,
                     texel = 1.0f / GLSL_PROBE_SHADOW_SIZE;
  static const unsigned char full[4] = {255, 255, 255, 255}, grey[4] = {128, 128, 128, 255};
  // filtered, as the moments are meant to be read
  const GLenum target = omni ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  GLuint map = 0;
  glGenTextures(1, &map);
  glBindTexture(target, map);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  for (int f = 0; f < (omni ? 6 : 1); f++)
    glTexImage2D(omni ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : GL_TEXTURE_2D, 0, GL_RGBA32F, GLSL_PROBE_SHADOW_SIZE,
                 GLSL_PROBE_SHADOW_SIZE, 0, GL_RGBA, GL_FLOAT, nullptr);
  const GLuint solid = SolidTexture(2, 2, full, -1, -1), random = SolidTexture(2, 2, grey, -1, -1);
  GLuint depth = 0, fbo = 0;
  ShadowTarget_Begin(&depth, &fbo);
  // the omni light's other faces hold nothing: far beyond any receiver
  for (int f = 0; omni && f < 6; f++) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, map, 0);
    glClearColor(1e30f, 1e30f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, omni ? GL_TEXTURE_CUBE_MAP_POSITIVE_Z : GL_TEXTURE_2D,
                         map, 0);
  PlainState();
  Attributes(facing, white);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  GLuint p = ok ? Use(fill, "") : 0;
  ok = ok && p;
  if (ok) ShadowFill(p, omni ? lightCubeFace : lightProjection, origin, solid);
  Finish();
  glslGBuffer_t g = {};
  if (deferred) ok = ReceiverGBuffer(ok, &g, gfill, solid);
  ClearWindow();
  p = ok ? Use(light, "USE_SHADOWING") : 0;
  ok = ok && p;
  if (ok) {
    Defaults(p);
    SetFloats(p, "u_LightOrigin", 3, origin);
    SetFloats(p, "u_LightColor", 3, white);
    SetFloats(p, "u_LightRadius", 1, &shadowRadius);
    SetFloats(p, "u_LightAttenuationMatrix", 16, lightTexture);
    SetFloats(p, "u_ShadowMatrix", 16, lightTexture);
    SetFloats(p, "u_ShadowTexelSize", 1, &texel);
    SetFloats(p, "u_ShadowBlur", 1, &blur);
    if (deferred) {
      float unproject[16];
      ReceiverUnproject(unproject);
      SetFloats(p, "u_UnprojectMatrix", 16, unproject);
      GBuffer_Bind(&g);
      BindUnit(4, GL_TEXTURE_2D, solid);
      BindUnit(5, GL_TEXTURE_2D, solid);
      BindUnit(6, target, map);
    } else {
      SetFloats(p, "u_ModelViewProjectionMatrix", 16, receiverCamera);
      BindUnit(0, GL_TEXTURE_2D, solid);
      BindUnit(3, GL_TEXTURE_2D, solid);
      BindUnit(4, GL_TEXTURE_2D, solid);
      BindUnit(5, target, map);
      BindUnit(6, GL_TEXTURE_2D, random);
    }
    DrawFan(deferred ? windowQuad : receiverQuad);
  }
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  Finish();
  if (deferred) GBuffer_Free(&g);
  ShadowTarget_Free(depth, fbo);
  const GLuint textures[3] = {map, solid, random};
  glDeleteTextures(3, textures);
  return NoGLError("shadow") && ok ? brtrue : brfalse;
}

// ---- the sun: a caster in one split of its shadow maps

// The sun shines along +z: an orthographic light, x and y over 4, depth 0
// at z 1 and 1 at z 5; and the same into texture space.
static const float sunProjection[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, -1.5f, 1};
static const float sunTexture[16] = {0.125f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 0.25f, 0, 0.5f, 0.5f, -0.25f, 1};
// the view depth of the receiver is 4: between the second and third split
// distances, so the third map is the one read
static const float sunView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
static const float sunSplits[4] = {1, 2, 5, 8};
#define GLSL_PROBE_SUN_SPLIT 2

// The receiver and the caster filled by shadowFill's LIGHT_DIRECTIONAL
// permutation into the third split's map (the others hold nothing), then
// the receiver lit by the sun's shadowing permutation, forward or through
// the G-buffer.
static brboolean SunPicture(bool deferred, int x, int y, unsigned char out[4]) {
  GLShader *fill = Program("shadowFill");
  GLShader *light = Program(deferred ? "deferredLighting_directionalSun" : "forwardLighting_directionalSun");
  GLShader *gfill = deferred ? Program("geometricFill") : nullptr;
  if (!fill || !light || (deferred && !gfill)) return brfalse;
  static const float white[4] = {1, 1, 1, 1}, facing[3] = {0, 0, -1}, toSun[3] = {0, 0, -1};
  static const unsigned char full[4] = {255, 255, 255, 255};
  GLuint maps[2];  // the split's, and an empty one for the others
  for (GLuint &m : maps) {
    m = TargetTexture(GL_RGBA32F, GL_RGBA, GL_FLOAT, GLSL_PROBE_SHADOW_SIZE, GLSL_PROBE_SHADOW_SIZE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  const GLuint solid = SolidTexture(2, 2, full, -1, -1);
  GLuint depth = 0, fbo = 0;
  ShadowTarget_Begin(&depth, &fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, maps[1], 0);
  glClearColor(1e30f, 1e30f, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, maps[0], 0);
  PlainState();
  Attributes(facing, white);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  GLuint p = ok ? Use(fill, "LIGHT_DIRECTIONAL") : 0;
  ok = ok && p;
  if (ok) ShadowFill(p, sunProjection, nullptr, solid);
  Finish();
  glslGBuffer_t g = {};
  if (deferred) ok = ReceiverGBuffer(ok, &g, gfill, solid);
  ClearWindow();
  p = ok ? Use(light, "USE_SHADOWING") : 0;
  ok = ok && p;
  if (ok) {
    Defaults(p);
    SetFloats(p, "u_LightDir", 3, toSun);
    SetFloats(p, "u_LightColor", 3, white);
    SetFloats(p, "u_ViewMatrix", 16, sunView);
    SetFloats(p, "u_ShadowParallelSplitDistances", 4, sunSplits);
    float shadowMatrices[MAX_SHADOWMAPS][16];
    for (auto &m : shadowMatrices) memcpy(m, sunTexture, sizeof(sunTexture));
    const GLint loc = glGetUniformLocation(p, "u_ShadowMatrix");
    if (loc >= 0) glUniformMatrix4fv(loc, MAX_SHADOWMAPS, GL_FALSE, &shadowMatrices[0][0]);
    if (deferred) {
      float unproject[16];
      ReceiverUnproject(unproject);
      SetFloats(p, "u_UnprojectMatrix", 16, unproject);
      GBuffer_Bind(&g);
    } else {
      SetFloats(p, "u_ModelViewProjectionMatrix", 16, receiverCamera);
      BindUnit(0, GL_TEXTURE_2D, solid);
    }
    // each split's map on the unit its sampler names, read back from the GL
    for (int i = 0; i < MAX_SHADOWMAPS; i++) {
      char sampler[32];
      snprintf(sampler, sizeof(sampler), "u_ShadowMap%d", i);
      const GLint at = glGetUniformLocation(p, sampler);
      GLint unit = -1;
      if (at >= 0) glGetUniformiv(p, at, &unit);
      if (unit > 0) BindUnit(unit, GL_TEXTURE_2D, maps[i == GLSL_PROBE_SUN_SPLIT ? 0 : 1]);
    }
    DrawFan(deferred ? windowQuad : receiverQuad);
  }
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  Finish();
  if (deferred) GBuffer_Free(&g);
  ShadowTarget_Free(depth, fbo);
  const GLuint textures[3] = {maps[0], maps[1], solid};
  glDeleteTextures(3, textures);
  return NoGLError("sun") && ok ? brtrue : brfalse;
}

// ---- cube maps: the sky along the view direction, the reflection about
// the normal

static const unsigned char cubeFaces[6][4] = {{255, 0, 0, 255},   {0, 255, 255, 255}, {0, 255, 0, 255},
                                              {255, 0, 255, 255}, {0, 0, 255, 255},   {255, 255, 0, 255}};
static const struct {
  const char *name, *program, *macros;
  float viewOrigin[3];
  bool probes;  // the entity's two reflection probes on units 3 and 4 (the second grey), a specular map
} cubeCases[] = {
    // the window's centre is the world's origin: the sky seen from behind it
    {"skybox+x", "skybox", "", {-1, 0, 0}, false},
    {"skybox-x", "skybox", "", {1, 0, 0}, false},
    {"skybox+y", "skybox", "", {0, -1, 0}, false},
    {"skybox-y", "skybox", "", {0, 1, 0}, false},
    {"skybox+z", "skybox", "", {0, 0, -1}, false},
    {"skybox-z", "skybox", "", {0, 0, 1}, false},
    // a mirror facing -z: seen head on it shows -z, seen from -x it shows +x
    {"reflectionBack", "reflection", "", {0, 0, -1}, false},
    {"reflectionSide", "reflection", "", {-2, 0, -1}, false},
    // the same mirror as an entity's reflective specular: black diffuse, no light
    {"entityProbesBack", "vertexLighting_DBS_entity", "USE_NORMAL_MAPPING USE_REFLECTIVE_SPECULAR", {0, 0, -1}, true},
    {"entityProbesSide", "vertexLighting_DBS_entity", "USE_NORMAL_MAPPING USE_REFLECTIVE_SPECULAR", {-2, 0, -1}, true},
};

static brboolean CubePicture(const char *name, int x, int y, unsigned char out[4]) {
  for (const auto &c : cubeCases) {
    if (strcmp(c.name, name)) continue;
    GLShader *s = Program(c.program);
    if (!s) return brfalse;
    static const float white[4] = {1, 1, 1, 1}, facing[3] = {0, 0, -1}, tangent[3] = {1, 0, 0},
                       binormal[3] = {0, 1, 0}, black[3] = {0, 0, 0}, mix = 0.25f;
    static const unsigned char greyFaces[6][4] = {{100, 100, 100, 255}, {100, 100, 100, 255}, {100, 100, 100, 255},
                                                  {100, 100, 100, 255}, {100, 100, 100, 255}, {100, 100, 100, 255}};
    static const unsigned char none[4] = {0, 0, 0, 255}, flat[4] = {128, 128, 255, 255},
                               specular[4] = {255, 128, 64, 255};
    const GLuint cube = CubeTexture(cubeFaces), grey = CubeTexture(greyFaces);
    const GLuint maps[3] = {SolidTexture(2, 2, none, -1, -1), SolidTexture(2, 2, flat, -1, -1),
                            SolidTexture(2, 2, specular, -1, -1)};
    PlainState();
    Attributes(facing, white);
    glVertexAttrib3fv(ATTR_INDEX_TANGENT, tangent);
    glVertexAttrib3fv(ATTR_INDEX_BINORMAL, binormal);
    ClearWindow();
    const GLuint p = Use(s, c.macros);
    if (p) {
      Defaults(p);
      SetFloats(p, "u_ViewOrigin", 3, c.viewOrigin);
      if (c.probes) {
        SetFloats(p, "u_AmbientColor", 3, black);
        SetFloats(p, "u_LightColor", 3, black);
        SetFloats(p, "u_LightDir", 3, facing);
        SetFloats(p, "u_EnvironmentInterpolation", 1, &mix);
        for (int u = 0; u < 3; u++) BindUnit(u, GL_TEXTURE_2D, maps[u]);
        BindUnit(3, GL_TEXTURE_CUBE_MAP, cube);
        BindUnit(4, GL_TEXTURE_CUBE_MAP, grey);
      } else {
        BindUnit(0, GL_TEXTURE_CUBE_MAP, cube);
      }
      DrawFan(windowQuad);
    }
    glFinish();
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
    Finish();
    const GLuint cubes[2] = {cube, grey};
    glDeleteTextures(2, cubes);
    glDeleteTextures(3, maps);
    return NoGLError(name) && p ? brtrue : brfalse;
  }
  return brfalse;
}

// ---- one program over the window: what each is fed. Textures: unit ->
// colour, 2 x 2 texels with the right column's own colour where given; a
// dot case puts one white texel at the window's centre on unit 0's
// window-sized texture.
struct glslPicture_t {
  const char *name, *program, *macros;
  unsigned char units[5][4];  // alpha 0 = no texture on that unit
  unsigned char right[5][4];  // alpha 0 = as the left column
  float color[4], colorModulate[4], vertexColor[4], ambient[3], lightColor[3], deform;
  float hdr[3];         // key, average and white luminance
  float fog[4];         // u_FogDistanceVector
  float portalRange;    // eye distances are 100 times the window's clip coordinates
  float portalPlane[4];
  bool dot, blend;      // blend: over black by the program's alpha
  bool quadCoords;      // the quad's own texture coordinates (texts drawn into smaller targets)
};
static const glslPicture_t pictures[] = {
    // texel x (vertex colour x modulation + u_Color), per channel
    {.name = "generic", .program = "generic", .macros = "", .units = {{200, 100, 50, 255}},
     .color = {0.25f, 0, 0.5f, 1}, .colorModulate = {1, 1, 1, 1}, .vertexColor = {0.5f, 1, 0.25f, 1}},
    // the inverse vertex colour: modulation -1 against u_Color 1
    {.name = "genericInverse", .program = "generic", .macros = "", .units = {{255, 255, 255, 255}},
     .color = {1, 1, 1, 1}, .colorModulate = {-1, -1, -1, 0}, .vertexColor = {0.25f, 0.5f, 0.75f, 1}},
    // the texel's alpha carries through: half over black
    {.name = "genericAlpha", .program = "generic", .macros = "", .units = {{255, 255, 255, 128}},
     .color = {1, 1, 1, 1}, .vertexColor = {0, 0, 0, 1}, .blend = true},
    // the fog colour, its alpha scaled by the fog image's: half over black
    {.name = "fogBrenth3", .program = "fogBrenth3", .macros = "", .units = {{255, 255, 255, 128}},
     .color = {0.2f, 0.4f, 0.6f, 1}, .vertexColor = {0, 0, 0, 1}, .blend = true},
    // by the lightmap (unit 3) only: white diffuse
    {.name = "lightMapping", .program = "lightMapping", .macros = "",
     .units = {{255, 255, 255, 255}, {0}, {0}, {160, 80, 40, 255}, {0}}, .color = {1, 1, 1, 1},
     .vertexColor = {0, 0, 0, 1}},
    // by the vertex colour
    {.name = "vertexLighting_DBS_world", .program = "vertexLighting_DBS_world", .macros = "",
     .units = {{255, 255, 255, 255}}, .color = {1, 1, 1, 1}, .vertexColor = {0.25f, 0.5f, 0.75f, 1}},
    // by the entity's ambient and directed light (normal along the light)
    {.name = "vertexLighting_DBS_entity", .program = "vertexLighting_DBS_entity", .macros = "",
     .units = {{128, 255, 255, 255}}, .color = {1, 1, 1, 1}, .vertexColor = {0, 0, 0, 1},
     .ambient = {0.25f, 0.25f, 0.25f}, .lightColor = {0.5f, 0, 0.25f}},
    // with normal mapping the deluxe map (0.6, 0, 0.8) gives the light's direction; no specular
    {.name = "lightMappingDeluxe", .program = "lightMapping", .macros = "USE_NORMAL_MAPPING",
     .units = {{255, 255, 255, 255}, {128, 128, 255, 255}, {0, 0, 0, 255}, {160, 80, 40, 255}, {204, 128, 230, 255}},
     .color = {1, 1, 1, 1}, .vertexColor = {0, 0, 0, 1}},
    // clipped by the plane x = 0: only the right half is drawn
    {.name = "lightMappingPortal", .program = "lightMapping", .macros = "USE_PORTAL_CLIPPING",
     .units = {{255, 255, 255, 255}, {0}, {0}, {160, 80, 40, 255}, {0}}, .color = {1, 1, 1, 1},
     .vertexColor = {0, 0, 0, 1}, .portalPlane = {1, 0, 0, 0}},
    {.name = "screen", .program = "screen", .macros = "", .units = {{200, 100, 50, 255}}},
    {.name = "blurX", .program = "blurX", .macros = "", .units = {{0, 0, 0, 255}}, .deform = 1, .dot = true,
     .quadCoords = true},
    {.name = "blurY", .program = "blurY", .macros = "", .units = {{0, 0, 0, 255}}, .deform = 1, .dot = true,
     .quadCoords = true},
    {.name = "toneMapping", .program = "toneMapping", .macros = "", .units = {{128, 64, 32, 255}},
     .hdr = {0.5f, 0.25f, 2}},
    {.name = "toneMappingBright", .program = "toneMapping", .macros = "BRIGHTPASS_FILTER",
     .units = {{128, 64, 32, 255}}, .hdr = {0.5f, 0.25f, 2}, .quadCoords = true},
    {.name = "contrast", .program = "contrast", .macros = "", .units = {{200, 100, 50, 255}}, .quadCoords = true},
    // frame, grain 0.75 at strength 0.4, vignette
    {.name = "cameraEffects", .program = "cameraEffects", .macros = "",
     .units = {{200, 100, 50, 255}, {192, 192, 192, 255}, {255, 128, 255, 255}}, .deform = 0.4f},
    {.name = "portal", .program = "portal", .macros = "", .units = {{200, 100, 50, 255}}, .portalRange = 200,
     .blend = true},
    // fog image red | blue; depth 0.25 | 0.75 left | right; fog coordinate z + 0.5
    {.name = "fogGlobal", .program = "fogGlobal", .macros = "", .units = {{255, 0, 0, 255}, {64, 64, 64, 255}},
     .right = {{0, 0, 255, 255}, {191, 191, 191, 255}}, .color = {1, 0.5f, 0.5f, 1}, .fog = {0, 0, 1, 0.5f}},
    // the normal map's x (1) at strength 0.02 moves the frame's red | blue edge 6.4 pixels to the left
    {.name = "heatHaze", .program = "heatHaze", .macros = "",
     .units = {{255, 128, 128, 255}, {255, 0, 0, 255}}, .right = {{0}, {0, 0, 255, 255}}, .deform = 0.02f},
    {.name = "debugShadowMap", .program = "debugShadowMap", .macros = "", .units = {{100, 200, 50, 255}}},
};

// The receiver lit by the projected light without shadows, forward or
// through the G-buffer: the attenuation matrix hands every texel the light's
// z as the renderer makes it for a projected light (0.5 at the light's start
// down to -0.5 at its end), here -x / 8 across the receiver, so its left edge
// lies at the start and its right edge at the end; the Z map is full in its
// first half and 128 in its second.
static brboolean ProjFalloffPicture(bool deferred, int x, int y, unsigned char out[4]) {
  GLShader *light = Program(deferred ? "deferredLighting_projXYZ" : "forwardLighting_projXYZ");
  GLShader *gfill = deferred ? Program("geometricFill") : nullptr;
  if (!light || (deferred && !gfill)) return brfalse;
  static const float origin[3] = {0, 0, 0}, white[4] = {1, 1, 1, 1}, facing[3] = {0, 0, -1};
  static const float alongX[16] = {0, 0, -0.125f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0, 1};
  static const unsigned char full[4] = {255, 255, 255, 255};
  static const unsigned char halves[4][4] = {{255, 255, 255, 255}, {128, 128, 128, 255}, {255, 255, 255, 255},
                                             {128, 128, 128, 255}};
  const GLuint solid = SolidTexture(2, 2, full, -1, -1), attZ = QuadTexture(halves);
  PlainState();
  Attributes(facing, white);
  glslGBuffer_t g = {};
  bool ok = true;
  if (deferred) ok = ReceiverGBuffer(ok, &g, gfill, solid);
  ClearWindow();
  const GLuint p = ok ? Use(light, "") : 0;
  ok = ok && p;
  if (ok) {
    Defaults(p);
    SetFloats(p, "u_LightOrigin", 3, origin);
    SetFloats(p, "u_LightColor", 3, white);
    SetFloats(p, "u_LightRadius", 1, &shadowRadius);
    SetFloats(p, "u_LightAttenuationMatrix", 16, alongX);
    if (deferred) {
      float unproject[16];
      ReceiverUnproject(unproject);
      SetFloats(p, "u_UnprojectMatrix", 16, unproject);
      GBuffer_Bind(&g);
      BindUnit(4, GL_TEXTURE_2D, solid);
      BindUnit(5, GL_TEXTURE_2D, attZ);
    } else {
      SetFloats(p, "u_ModelViewProjectionMatrix", 16, receiverCamera);
      BindUnit(0, GL_TEXTURE_2D, solid);
      BindUnit(3, GL_TEXTURE_2D, solid);
      BindUnit(4, GL_TEXTURE_2D, attZ);
    }
    DrawFan(deferred ? windowQuad : receiverQuad);
  }
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  Finish();
  if (deferred) GBuffer_Free(&g);
  const GLuint textures[2] = {solid, attZ};
  glDeleteTextures(2, textures);
  return NoGLError("projFalloff") && ok ? brtrue : brfalse;
}

static brboolean Picture(const char *name, int x, int y, unsigned char out[4]) {
  if (x < 0 || y < 0 || x >= glConfig.vidWidth || y >= glConfig.vidHeight) return brfalse;
  while (glGetError() != GL_NO_ERROR) {
  }
  if (!strncmp(name, "omni", 4)) return OmniPicture(name, x, y, out);
  static const struct {
    const char *name;
    bool omni, deferred;
  } shadowCases[] = {{"shadow", false, false},
                     {"shadowDeferred", false, true},
                     {"shadowOmni", true, false},
                     {"shadowOmniDeferred", true, true}};
  for (const auto &c : shadowCases)
    if (!strcmp(name, c.name)) return ShadowPicture(c.omni, c.deferred, x, y, out);
  if (!strcmp(name, "sun") || !strcmp(name, "sunDeferred")) return SunPicture(!strcmp(name, "sunDeferred"), x, y, out);
  if (!strcmp(name, "projFalloff") || !strcmp(name, "projFalloffDeferred"))
    return ProjFalloffPicture(!strcmp(name, "projFalloffDeferred"), x, y, out);
  if (!strncmp(name, "skybox", 6) || !strncmp(name, "reflection", 10) || !strncmp(name, "entityProbes", 12))
    return CubePicture(name, x, y, out);
  const glslPicture_t *pc = nullptr;
  for (const glslPicture_t &c : pictures)
    if (!strcmp(c.name, name)) pc = &c;
  if (!pc) return brfalse;
  GLShader *s = Program(pc->program);
  if (!s) return brfalse;
  PlainState();
  static const float up[3] = {0, 0, 1}, tangent[3] = {1, 0, 0}, binormal[3] = {0, 1, 0};
  Attributes(up, pc->vertexColor);
  glVertexAttrib3fv(ATTR_INDEX_TANGENT, tangent);
  glVertexAttrib3fv(ATTR_INDEX_BINORMAL, binormal);
  ClearWindow();
  const GLuint program = Use(s, pc->macros);
  if (!program) return brfalse;
  Defaults(program);
  SetFloats(program, "u_Color", 4, pc->color);
  SetFloats(program, "u_ColorModulate", 4, pc->colorModulate);
  SetFloats(program, "u_AmbientColor", 3, pc->ambient);
  SetFloats(program, "u_LightColor", 3, pc->lightColor);
  SetFloats(program, "u_LightDir", 3, up);
  SetFloats(program, "u_DeformMagnitude", 1, &pc->deform);
  SetFloats(program, "u_HDRKey", 1, &pc->hdr[0]);
  SetFloats(program, "u_HDRAverageLuminance", 1, &pc->hdr[1]);
  SetFloats(program, "u_HDRMaxLuminance", 1, &pc->hdr[2]);
  SetFloats(program, "u_FogDistanceVector", 4, pc->fog);
  SetFloats(program, "u_PortalRange", 1, &pc->portalRange);
  SetFloats(program, "u_PortalPlane", 4, pc->portalPlane);
  static const float eyeScale[16] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1};
  SetFloats(program, "u_ModelViewMatrix", 16, eyeScale);
  GLuint textures[5] = {0, 0, 0, 0, 0};
  for (int u = 0; u < 5; u++) {
    if (!pc->units[u][3]) continue;
    if (u == 0 && pc->dot) {
      textures[u] = SolidTexture(glConfig.vidWidth, glConfig.vidHeight, pc->units[u], glConfig.vidWidth / 2,
                                 glConfig.vidHeight / 2);
    } else {
      const unsigned char *r = pc->right[u][3] ? pc->right[u] : pc->units[u];
      unsigned char texels[4][4];
      for (int c = 0; c < 4; c++) {
        texels[0][c] = texels[2][c] = pc->units[u][c];
        texels[1][c] = texels[3][c] = r[c];
      }
      textures[u] = QuadTexture(texels);
    }
  }
  // bound after all are made: making one binds it to the active unit
  for (int u = 0; u < 5; u++)
    if (textures[u]) BindUnit(u, GL_TEXTURE_2D, textures[u]);
  if (pc->blend) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  DrawFan(windowQuad, 1, pc->quadCoords);
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  glDisable(GL_BLEND);
  Finish();
  for (int u = 0; u < 5; u++)
    if (textures[u]) glDeleteTextures(1, &textures[u]);
  return NoGLError(name);
}

// The benchmark's draw: the program's permutation 0 over the whole window
// `quads` times, solid 2D and cube textures on every unit it may read;
// returns once the GL has finished.
static brboolean FullQuads(const char *name, int quads) {
  GLShader *s = Program(name);
  if (!s) return brfalse;
  static const unsigned char grey[4] = {128, 128, 128, 255};
  static const unsigned char faces[6][4] = {{128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255},
                                            {128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}};
  static const float up[3] = {0, 0, 1}, white[4] = {1, 1, 1, 1};
  const GLuint flat = SolidTexture(2, 2, grey, -1, -1), cube = CubeTexture(faces);
  PlainState();
  Attributes(up, white);
  ClearWindow();
  // the geometry pass writes all four targets, as it does in a frame
  glslGBuffer_t g = {};
  const bool fill = !strcmp(name, "geometricFill");
  const bool complete = !fill || GBuffer_Begin(&g);
  glDisable(GL_DEPTH_TEST);
  const GLuint p = complete ? Use(s, "") : 0;
  if (p) {
    Defaults(p);
    for (int u = 0; u < 8; u++) {
      BindUnit(u, GL_TEXTURE_2D, flat);
      BindUnit(u, GL_TEXTURE_CUBE_MAP, cube);
    }
    DrawFan(windowQuad, quads);
    glFinish();
  }
  Finish();
  if (fill) GBuffer_Free(&g);
  const GLuint textures[2] = {flat, cube};
  glDeleteTextures(2, textures);
  return NoGLError(name) && p ? brtrue : brfalse;
}

const glslProbe_t *R_GLSLProbe(void) {
  static glslProbe_t p;
  p.header = Header;
  p.progressBar = ProgressBar;
  p.countBuilt = CountBuilt;
  p.macroString = MacroString;
  p.selectIndex = SelectIndex;
  p.requiredAttribs = RequiredAttribs;
  p.registerMacros = RegisterMacros;
  p.numCompiled = &glsl_numCompiled;
  p.numLoaded = &glsl_numLoaded;
  p.drawQuad = DrawQuad;
  p.bind = Bind;
  p.builtSlots = BuiltSlots;
  p.buildProgram = BuildProgram;
  p.describeProgram = DescribeProgram;
  p.picture = Picture;
  p.fullQuads = FullQuads;
  return &p;
}
