// probe_macros.h: the compile-macro probe that the test build of the
// renderer library exports as R_ProbeMacros: one program at a time, either
// bare (macros made one by one by type, nothing compiled) or a program of
// the registry built on the recording GL, its macros as the classes report
// them, the classes' own Enable, Disable and Set operations, the active
// word and the permutation it selects. Test builds only.
#pragma once

#include "fake_engine.h"

typedef struct {
  const char *name;  // GetName
  int type;          // GetType, an EGLCompileMacro value
  int bit;           // GetBit
  unsigned attribs;  // GetRequiredVertexAttributes
} probeMacro_t;

// the operations a macro class offers, by kind
enum {
  PROBE_MACRO_ENABLE,       // Enable<Name>, the class's own
  PROBE_MACRO_DISABLE,      // Disable<Name>
  PROBE_MACRO_SET_ON,       // Set<Name>(true)
  PROBE_MACRO_SET_OFF,      // Set<Name>(false)
  PROBE_MACRO_BASE_ENABLE,  // the base's EnableMacro
  PROBE_MACRO_BASE_DISABLE  // the base's DisableMacro
};

typedef struct {
  // A bare program with macros of these types, made one by one through the
  // type factory; a drop error leaves the program with those made before.
  void (*bare)(const int *types, int n);
  // The named program of the registry built with the current settings on
  // the recording GL (its GLSL files must be readable); false for an
  // unknown name.
  brboolean (*build)(const char *name);
  void (*release)(void);  // deletes the current program
  int (*numMacros)(void);
  brboolean (*macro)(int index, probeMacro_t *out);  // in registration order
  // the class's own operation on the macro at index; false when the
  // object is not of the class its type names
  brboolean (*op)(int index, int op);
  int (*word)(void);  // the active-macro word, all 32 bits
  void (*setWord)(int word);
  int (*numSlots)(void);
  // the GL program of the slot the word selects (0: never built), -1
  // without a program
  int (*selected)(void);
  void (*bind)(void);  // BindProgram with the current word
} macrosProbe_t;

typedef const macrosProbe_t *(*R_ProbeMacros_t)(void);
