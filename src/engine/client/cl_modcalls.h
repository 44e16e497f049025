// cl_modcalls.h: the system calls the cgame and ui modules both make with
// the same argument words: printing, settings, commands, files, the screen,
// renderer registration and drawing, sound, keys, memory, the script parser
// and cinematics. Each host keeps its own trap numbers (both tables name the
// call alike, CG_x and UI_x) and hands these to CL_ModSharedCall, which
// checks the arguments through CL_Mod* and forwards them once for both.
// Main thread only; the module is untrusted.
#pragma once

#include "client/cl_modargs.h"

#define CL_MOD_SHARED_CALLS(X) \
  X(R_REGISTERMODEL) X(R_REGISTERSKIN) X(R_REGISTERSHADERNOMIP) X(R_CLEARSCENE) X(R_ADDREFENTITYTOSCENE) \
  X(R_ADDPOLYTOSCENE) X(R_ADDPOLYSTOSCENE) X(R_ADDLIGHTTOSCENE) X(R_ADDCORONATOSCENE) X(R_RENDERSCENE) \
  X(R_SETCOLOR) X(R_SETCLIPREGION) X(R_DRAW2DPOLYS) X(R_DRAWSTRETCHPIC) X(R_DRAWROTATEDPIC) X(R_MODELBOUNDS) \
  X(R_REGISTERFONT) X(R_REMAP_SHADER) X(R_REGISTERANIMATION) X(R_BUILDSKELETON) X(R_BLENDSKELETON) \
  X(R_BONEINDEX) X(R_ANIMNUMFRAMES) X(R_ANIMFRAMERATE) X(R_GLYPH) X(R_GLYPHCHAR) X(R_UREGISTERFONT) X(ERROR) \
  X(PRINT) X(MILLISECONDS) X(REAL_TIME) X(CVAR_REGISTER) X(CVAR_UPDATE) X(CVAR_SET) X(CVAR_VARIABLESTRINGBUFFER) \
  X(CVAR_LATCHEDVARIABLESTRINGBUFFER) X(ARGC) X(ARGV) X(QUOTESTRING) X(FS_FOPENFILE) X(FS_FCLOSEFILE) \
  X(FS_DELETEFILE) X(FS_GETFILELIST) X(FS_SEEK) X(UPDATESCREEN) X(S_REGISTERSOUND) X(S_STARTLOCALSOUND) \
  X(S_STOPBACKGROUNDTRACK) X(S_STARTBACKGROUNDTRACK) X(KEY_SETBINDING) X(KEY_BINDINGTOKEYS) X(KEY_ISDOWN) \
  X(KEY_GETOVERSTRIKEMODE) X(KEY_SETOVERSTRIKEMODE) X(KEY_KEYNUMTOSTRINGBUF) X(KEY_GETBINDINGBUF) \
  X(KEY_GETCATCHER) X(KEY_SETCATCHER) X(MEMORY_REMAINING) X(GETHUNKDATA) X(PARSE_ADD_GLOBAL_DEFINE) \
  X(PARSE_LOAD_SOURCE) X(PARSE_FREE_SOURCE) X(PARSE_READ_TOKEN) X(PARSE_SOURCE_FILE_AND_LINE) \
  X(CIN_RUNCINEMATIC) X(CIN_STOPCINEMATIC) X(CIN_DRAWCINEMATIC) X(CIN_SETEXTENTS)

enum modSharedCall_t {
#define CL_MOD_SHARED_ENUM(name) MOD_##name,
  CL_MOD_SHARED_CALLS(CL_MOD_SHARED_ENUM)
#undef CL_MOD_SHARED_ENUM
};

// A renderer entry without a bound library answers 0.
#define RE_CALL(entry, ...) (re.entry ? (intptr_t)re.entry(__VA_ARGS__) : 0)
#define RE_DO(entry, ...) \
  do {                    \
    if (re.entry) re.entry(__VA_ARGS__); \
  } while (0)

// One shared call with the module's words (args[0] is the host's trap number).
intptr_t CL_ModSharedCall(modSharedCall_t call, intptr_t *args);

// The cases of a host's trap switch for every shared call: prefix is CG or UI.
#define CL_MOD_SHARED_CASE_CG(name) case CG_##name: return CL_ModSharedCall(MOD_##name, args);
#define CL_MOD_SHARED_CASE_UI(name) case UI_##name: return CL_ModSharedCall(MOD_##name, args);
