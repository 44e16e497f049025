// probe_macros.cpp: the test build's compile-macro probe (see
// probe_macros.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_macros.h"

// ---- the classes' own operations, by type

template <class M, void (M::*Enable)(), void (M::*Disable)(), void (M::*Set)(bool)>
static brboolean Probe_MacroOp(GLCompileMacro *base, int op) {
  // The cast checks the object's real class against the one its type stands for. A mismatch gives
  // null and is reported as false, with no operation run.
  M *m = dynamic_cast<M *>(base);
  if (!m) return brfalse;
  switch (op) {
    case PROBE_MACRO_ENABLE: (m->*Enable)(); break;
    case PROBE_MACRO_DISABLE: (m->*Disable)(); break;
    case PROBE_MACRO_SET_ON: (m->*Set)(true); break;
    case PROBE_MACRO_SET_OFF: (m->*Set)(false); break;
    case PROBE_MACRO_BASE_ENABLE: m->EnableMacro(); break;
    case PROBE_MACRO_BASE_DISABLE: m->DisableMacro(); break;
    // An unknown operation changes nothing and returns false.
    default: return brfalse;
  }
  return brtrue;
}

// NAME serves both as the enum value and as the end of the class name, while SWITCH ends the
// method names. USE_ALPHA_TESTING with AlphaTesting thus gives
// GLCompileMacro_USE_ALPHA_TESTING::EnableAlphaTesting. They are separate arguments because the
// method names do not follow from the type.
#define PROBE_MACRO_OPS(NAME, SWITCH)                                                                 \
  {NAME, Probe_MacroOp<GLCompileMacro_##NAME, &GLCompileMacro_##NAME::Enable##SWITCH,                 \
                       &GLCompileMacro_##NAME::Disable##SWITCH, &GLCompileMacro_##NAME::Set##SWITCH>}
// Op searches this table by type, so a macro class without a row here cannot be operated on and
// yields false.
static const struct {
  EGLCompileMacro type;
  brboolean (*run)(GLCompileMacro *macro, int op);
} probeMacroOps[] = {
    PROBE_MACRO_OPS(USE_ALPHA_TESTING, AlphaTesting),
    PROBE_MACRO_OPS(USE_PORTAL_CLIPPING, PortalClipping),
    PROBE_MACRO_OPS(USE_FRUSTUM_CLIPPING, FrustumClipping),
    PROBE_MACRO_OPS(USE_VERTEX_SKINNING, VertexSkinning),
    PROBE_MACRO_OPS(USE_VERTEX_ANIMATION, VertexAnimation),
    PROBE_MACRO_OPS(USE_DEFORM_VERTEXES, DeformVertexes),
    PROBE_MACRO_OPS(USE_TCGEN_ENVIRONMENT, TCGenEnvironment),
    PROBE_MACRO_OPS(USE_TCGEN_LIGHTMAP, TCGenLightmap),
    PROBE_MACRO_OPS(USE_NORMAL_MAPPING, NormalMapping),
    PROBE_MACRO_OPS(USE_PARALLAX_MAPPING, ParallaxMapping),
    PROBE_MACRO_OPS(USE_REFLECTIVE_SPECULAR, ReflectiveSpecular),
    PROBE_MACRO_OPS(USE_SHADOWING, Shadowing),
    PROBE_MACRO_OPS(EYE_OUTSIDE, Macro_EYE_OUTSIDE),
    PROBE_MACRO_OPS(BRIGHTPASS_FILTER, Macro_BRIGHTPASS_FILTER),
    PROBE_MACRO_OPS(LIGHT_DIRECTIONAL, Macro_LIGHT_DIRECTIONAL),
};
#undef PROBE_MACRO_OPS

// ---- the current program

// Slots exist for every registered macro's bits but none is built.
class GLShader_macroBare : public GLShader {
 public:
  GLShader_macroBare() : GLShader("macroBare", ATTR_POSITION) {}
  ~GLShader_macroBare() {
    // The bare program deletes the macros that the factory registered with it, so nothing else may
    // delete them.
    for (GLCompileMacro *m : _compileMacros) delete m;
  }
};

// The one program all operations below work on, or null. Bare and Build both release it before
// making the next, so macro pointers from At do not outlive such a call.
static GLShader *current;

static void Release(void) {
  // Clearing the pointer after the delete makes a second release harmless and lets the other
  // operations see that there is no program.
  delete current;
  current = nullptr;
}

// Made before any macro, so a drop error on the way leaves it in place.
static void Bare(const int *types, int n) {
  Release();
  current = new GLShader_macroBare();
  for (int i = 0; i < n; i++) {
    GLSL_NewCompileMacro((EGLCompileMacro)types[i], current);
    // One slot for each combination of macros: 3 macros need 8. Resizing inside the loop keeps the
    // slot count matched to the macros made so far if a later type raises an error.
    current->_shaderPrograms.assign((size_t)1 << current->GetNumOfCompiledMacros(), shaderProgram_t());
  }
}

static brboolean Build(const char *name) {
  // The old program goes first, so after a failed build there is no current program at all, not
  // the previous one.
  Release();
  current = GLSL_BuildProgramByName(name);
  return current ? brtrue : brfalse;
}

static int NumMacros(void) { return current ? (int)current->GetNumOfCompiledMacros() : 0; }

static GLCompileMacro *At(int index) {
  // Guards the vector access below; Macro and Op rely on the null to report a bad index as false.
  if (!current || index < 0 || index >= NumMacros()) return nullptr;
  return current->_compileMacros[(size_t)index];
}

// On failure out is left untouched, so check the result before reading it.
static brboolean Macro(int index, probeMacro_t *out) {
  const GLCompileMacro *m = At(index);
  if (!m) return brfalse;
  out->name = m->GetName();
  out->type = m->GetType();
  out->bit = m->GetBit();
  out->attribs = m->GetRequiredVertexAttributes();
  return brtrue;
}

static brboolean Op(int index, int op) {
  GLCompileMacro *m = At(index);
  if (!m) return brfalse;
  for (const auto &o : probeMacroOps)
    if (o.type == m->GetType()) return o.run(m, op);
  return brfalse;
}

// Rebuilds the word by asking the program about each bit in turn: bits 0 and 3 set give 9. The
// shift is unsigned so that bit 31 can be tested too. Without a program the result is 0.
static int Word(void) {
  unsigned word = 0;
  for (int i = 0; current && i < 32; i++)
    if (current->IsMacroSet((int)(1u << i))) word |= 1u << i;
  return (int)word;
}

static void SetWord(int word) {
  if (!current) return;
  // Minus one has every bit set, so this clears the whole word before the new bits are added.
  // Going from 5 to 2 without it would leave 7.
  current->DelMacroBit(-1);
  current->AddMacroBit(word);
}

static int NumSlots(void) { return current ? (int)current->_shaderPrograms.size() : 0; }

static int Selected(void) {
  if (!current) return -1;
  // The selection must be refreshed before GetProgram is read, or the result could belong to an
  // earlier word.
  current->SelectProgram();
  return current->GetProgram() ? (int)current->GetProgram()->program : -1;
}

// Does nothing without a program, so it may be called after a release or a failed build.
static void Bind(void) {
  if (current) current->BindProgram();
}

extern "C" __attribute__((visibility("default"))) const macrosProbe_t *R_ProbeMacros(void) {
  static macrosProbe_t p;
  p.bare = Bare;
  p.build = Build;
  p.release = Release;
  p.numMacros = NumMacros;
  p.macro = Macro;
  p.op = Op;
  p.word = Word;
  p.setWord = SetWord;
  p.numSlots = NumSlots;
  p.selected = Selected;
  p.bind = Bind;
  return &p;
}
