// probe_glsl.cpp: the GLSL test bench of the probe build: bare programs
// (macros registered, nothing compiled) for the pure rules, and drawing and
// binding with the programs the renderer built. Never part of the shipped
// library. Single-threaded.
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
  s->SetRequiredVertexPointers();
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
  ((u_ModelViewProjectionMatrix *)gl_genericShader->Uniform("u_ModelViewProjectionMatrix"))
      ->SetUniform_ModelViewProjectionMatrix(identity);
  ((u_Color *)gl_genericShader->Uniform("u_Color"))->SetUniform_Color(color);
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

// ---- pictures: one program, permutation 0, a quad over the window with
// constant vertex attributes and solid (or one-texel) textures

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

static void SetFloats(GLuint program, const char *name, int n, const float *v) {
  const GLint loc = glGetUniformLocation(program, name);
  if (loc < 0) return;
  if (n == 1) glUniform1f(loc, v[0]);
  if (n == 3) glUniform3fv(loc, 1, v);
  if (n == 4) glUniform4fv(loc, 1, v);
  if (n == 16) glUniformMatrix4fv(loc, 1, GL_FALSE, v);
}

// The cases: what each program is fed. Textures: unit -> colour; a dot
// case puts one white texel at the window's centre on unit 0's
// window-sized texture.
struct glslPicture_t {
  const char *name, *program;
  unsigned char units[5][4];  // alpha 0 = no texture on that unit
  float color[4], colorModulate[4], vertexColor[4], ambient[3], lightColor[3], deform;
  bool dot;
};
static const glslPicture_t pictures[] = {
    // by the lightmap (unit 3) only: white diffuse
    {"lightMapping", "lightMapping", {{255, 255, 255, 255}, {0}, {0}, {160, 80, 40, 255}, {0}}, {1, 1, 1, 1},
     {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0}, {0, 0, 0}, 0, false},
    // by the vertex colour
    {"vertexLighting_DBS_world", "vertexLighting_DBS_world", {{255, 255, 255, 255}, {0}, {0}, {0}, {0}},
     {1, 1, 1, 1}, {0, 0, 0, 0}, {0.25f, 0.5f, 0.75f, 1}, {0, 0, 0}, {0, 0, 0}, 0, false},
    // by the entity's ambient and directed light (normal along the light)
    {"vertexLighting_DBS_entity", "vertexLighting_DBS_entity", {{128, 255, 255, 255}, {0}, {0}, {0}, {0}},
     {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0.25f, 0.25f, 0.25f}, {0.5f, 0, 0.25f}, 0, false},
    {"screen", "screen", {{200, 100, 50, 255}, {0}, {0}, {0}, {0}}, {0}, {0}, {0}, {0}, {0}, 0, false},
    {"blurX", "blurX", {{0, 0, 0, 255}, {0}, {0}, {0}, {0}}, {0}, {0}, {0}, {0}, {0}, 1, true},
    {"blurY", "blurY", {{0, 0, 0, 255}, {0}, {0}, {0}, {0}}, {0}, {0}, {0}, {0}, {0}, 1, true},
};

static brboolean Picture(const char *name, int x, int y, unsigned char out[4]) {
  const glslPicture_t *pc = nullptr;
  for (const glslPicture_t &c : pictures)
    if (!strcmp(c.name, name)) pc = &c;
  if (!pc) return brfalse;
  GLShader *s = ByName(pc->program);
  if (!s) return brfalse;
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static const float quad[4][4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
  while (glGetError() != GL_NO_ERROR) {
  }
  for (GLCompileMacro *m : s->_compileMacros) m->DisableMacro();
  s->BindProgram();
  const GLuint program = s->GetProgram()->program;
  SetFloats(program, "u_ModelViewProjectionMatrix", 16, identity);
  SetFloats(program, "u_ModelMatrix", 16, identity);
  SetFloats(program, "u_DiffuseTextureMatrix", 16, identity);
  SetFloats(program, "u_Color", 4, pc->color);
  SetFloats(program, "u_ColorModulate", 4, pc->colorModulate);
  SetFloats(program, "u_AmbientColor", 3, pc->ambient);
  SetFloats(program, "u_LightColor", 3, pc->lightColor);
  static const float lightDir[3] = {0, 0, 1};
  SetFloats(program, "u_LightDir", 3, lightDir);
  SetFloats(program, "u_DeformMagnitude", 1, &pc->deform);
  GLuint textures[5] = {0, 0, 0, 0, 0};
  for (int u = 0; u < 5; u++) {
    if (!pc->units[u][3]) continue;
    glActiveTexture(GL_TEXTURE0 + u);
    if (u == 0 && pc->dot)
      textures[u] = SolidTexture(glConfig.vidWidth, glConfig.vidHeight, pc->units[u], glConfig.vidWidth / 2,
                                 glConfig.vidHeight / 2);
    else
      textures[u] = SolidTexture(2, 2, pc->units[u], -1, -1);
  }
  glActiveTexture(GL_TEXTURE0);
  // position from a buffer; every other input a constant
  GL_VertexAttribsState(ATTR_POSITION);
  glVertexAttrib4f(ATTR_INDEX_TEXCOORD0, 0.5f, 0.5f, 0, 1);
  glVertexAttrib4f(ATTR_INDEX_TEXCOORD1, 0.5f, 0.5f, 0, 1);
  glVertexAttrib3f(ATTR_INDEX_NORMAL, 0, 0, 1);
  glVertexAttrib4fv(ATTR_INDEX_COLOR_, pc->vertexColor);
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
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  GL_BindProgram(nullptr);
  GL_VertexAttribsState(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
  for (int u = 0; u < 5; u++)
    if (textures[u]) glDeleteTextures(1, &textures[u]);
  const GLenum err = glGetError();
  if (err != GL_NO_ERROR) ri.Printf(PRINT_ALL, "glsl picture: GL error 0x%x\n", err);
  return err == GL_NO_ERROR ? brtrue : brfalse;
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
  return &p;
}
