// probe_programs.h: the program-class probe that the test build of the
// renderer library exports as R_ProbePrograms: one program of the registry
// at a time, built by its class on the recording GL, and what the class
// gave it: the fixed vertex attributes, the uniforms in registration
// order, the permutation records (name, macro text, GL program) and the
// class's own identity. Test builds only.
#pragma once

#include "fake_engine.h"

typedef struct {
  // The named program built by its class with the current settings (its
  // GLSL files must be readable); false for an unknown name.
  brboolean (*build)(const char *name);
  void (*release)(void);
  // whether the current object is of the class GLShader_<name>
  brboolean (*isClass)(const char *name);
  unsigned (*fixedAttribs)(void);
  int (*numUniforms)(void);
  const char *(*uniform)(int index);  // GetName, registration order
  int (*numSlots)(void);
  // a record's link name and macro text ("" and null when not built) and
  // GL program (0 when not built)
  const char *(*slotName)(int index);
  const char *(*slotMacros)(int index);
  unsigned (*slotProgram)(int index);
  // the location the recording GL hands out for a uniform name
  int (*location)(const char *name);
} programsProbe_t;

typedef const programsProbe_t *(*R_ProbePrograms_t)(void);
