// probe_programs.cpp: the test build's program-class probe (see
// probe_programs.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_programs.h"

// Holds one program object at a time, which Build creates by name and the other functions inspect.
// With nothing built, the queries on the object answer false, 0 or null. Names and slot records
// belong to the object, so pointers to them are good only until the next Build or Release.
static GLShader *current;

// Reads what a program class handed its GLShader base, through member
// pointers formed where the protected names are visible.
struct ProgramPeek : GLShader {
  // Naming the member through ProgramPeek satisfies the protected access rule, yet the result is a
  // pointer to a GLShader member, so it applies to current without a cast.
  static const uint32_t GLShader::*Required() { return &ProgramPeek::_vertexAttribsRequired; }
  static std::vector<GLUniform *> GLShader::*Uniforms() { return &ProgramPeek::_uniforms; }
};

static void Release(void) {
  delete current;
  current = nullptr;
}

static brboolean Build(const char *name) {
  // The old object goes first, so after an unknown name nothing is current, rather than the
  // program built before.
  Release();
  current = GLSL_BuildProgramByName(name);
  return current ? brtrue : brfalse;
}

static brboolean IsClass(const char *name) {
  if (!current) return brfalse;
  // The run-time type decides, not the name given to Build. Only the three names listed here are
  // recognised; another name answers false even when its program is current.
  if (!strcmp(name, "generic")) return dynamic_cast<GLShader_generic *>(current) ? brtrue : brfalse;
  if (!strcmp(name, "fogBrenth3")) return dynamic_cast<GLShader_fogBrenth3 *>(current) ? brtrue : brfalse;
  if (!strcmp(name, "forwardLighting_directionalSun"))
    return dynamic_cast<GLShader_forwardLighting_directionalSun *>(current) ? brtrue : brfalse;
  return brfalse;
}

static unsigned FixedAttribs(void) { return current ? current->*ProgramPeek::Required() : 0; }

static int NumUniforms(void) { return current ? (int)(current->*ProgramPeek::Uniforms()).size() : 0; }

static const char *Uniform(int index) {
  // NumUniforms is 0 when nothing is built, so this range check also keeps the line below from
  // using a null current.
  if (index < 0 || index >= NumUniforms()) return nullptr;
  return (current->*ProgramPeek::Uniforms())[(size_t)index]->GetName();
}

static int NumSlots(void) { return current ? (int)current->_shaderPrograms.size() : 0; }

static const shaderProgram_t *Slot(int index) {
  if (index < 0 || index >= NumSlots()) return nullptr;
  return &current->_shaderPrograms[(size_t)index];
}
static const char *SlotName(int index) { return Slot(index) ? Slot(index)->name : nullptr; }
static const char *SlotMacros(int index) { return Slot(index) ? Slot(index)->compileMacros : nullptr; }
static unsigned SlotProgram(int index) { return Slot(index) ? Slot(index)->program : 0; }

// Asks about program 0 rather than the current object's program, so it can be called with nothing
// built.
static int Location(const char *name) { return glGetUniformLocation(0, name); }

extern "C" __attribute__((visibility("default"))) const programsProbe_t *R_ProbePrograms(void) {
  static programsProbe_t p;
  p.build = Build;
  p.release = Release;
  p.isClass = IsClass;
  p.fixedAttribs = FixedAttribs;
  p.numUniforms = NumUniforms;
  p.uniform = Uniform;
  p.numSlots = NumSlots;
  p.slotName = SlotName;
  p.slotMacros = SlotMacros;
  p.slotProgram = SlotProgram;
  p.location = Location;
  return &p;
}
