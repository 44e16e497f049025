// cvar.h: console variables, the engine's whole configuration: creation
// with defaults, setting under the protection flags, the variable commands,
// the "seta" lines of the configuration file, the info strings built from
// flagged variables, and the mirrors through which modules read variables.
// Main thread only.
#pragma once

#include "br_types.h"

// ---- flags (the letters are the columns cvarlist prints)
#define CVF_ARCHIVED 0x1         // "A": written to the configuration file
#define CVF_USERINFO 0x2         // "U": part of the user info string
#define CVF_SERVERINFO 0x4       // "S": part of the server info string
#define CVF_SYSTEMINFO 0x8       // part of the system info string
#define CVF_STARTUP_ONLY 0x10    // "I": ordinary sets refused
#define CVF_LATCHED 0x20         // "L": ordinary sets wait for the next registration
#define CVF_READ_ONLY 0x40       // "R": ordinary sets refused
#define CVF_USER_MADE 0x80       // created by a set before any code registered it
#define CVF_TRANSIENT 0x100      // temporary (script arguments)
#define CVF_CHEAT_GUARDED 0x200  // "C": ordinary sets need sv_cheats
#define CVF_KEEP_ON_RESTART 0x400
#define CVF_SHADER_RELOAD 0x800  // ordinary sets ask for the GLSL programs to be rebuilt
#define CVF_UNSAFE 0x1000        // ordinary sets refused after a crash

// ---- limits
#define MAX_CVARS 2048
#define CVAR_HASH_SIZE 512
#define CVAR_CONFIG_LINE 1024  // one "seta" line of the configuration file

typedef struct cvar_s {
  char *name;
  char *string;
  char *resetString;    // the default
  char *latchedString;  // waiting for the next registration, or null
  int flags;
  brboolean modified;
  int modificationCount;
  float value;
  int integer;
  brboolean validate;
  brboolean integral;
  float min;
  float max;
  struct cvar_s *next;
  struct cvar_s *hashNext;
} cvar_t;

typedef int cvarHandle_t;

typedef struct {
  cvarHandle_t handle;
  int modificationCount;
  float value;
  int integer;
  char string[MAX_CVAR_VALUE_STRING];
} vmCvar_t;

// OR of the flags of every variable whose setting was attempted; the frame
// loop rewrites the configuration file while CVF_ARCHIVED is set.
extern int cvar_modifiedFlags;

// ---- creation and setting
void Cvar_Init(void);
cvar_t *Cvar_Get(const char *name, const char *value, int flags);
cvar_t *Cvar_Set2(const char *name, const char *value, brboolean force);
// Replaces the default (the value a reset gives back); the value stays.
void Cvar_SetDefault(const char *name, const char *value);
void Cvar_Set(const char *name, const char *value);
void Cvar_SetLatched(const char *name, const char *value);
void Cvar_Reset(const char *name);
void Cvar_SetValue(const char *name, float value);
void Cvar_SetValueLatched(const char *name, float value);
void Cvar_SetIFlag(const char *name);
void Cvar_CheckRange(cvar_t *var, float min, float max, brboolean integral);
void Cvar_SetCheatState(void);

// ---- reading
float Cvar_VariableValue(const char *name);
int Cvar_VariableIntegerValue(const char *name);
const char *Cvar_VariableString(const char *name);
void Cvar_VariableStringBuffer(const char *name, char *buffer, int bufsize);
void Cvar_LatchedVariableStringBuffer(const char *name, char *buffer, int bufsize);
int Cvar_Flags(const char *name);  // -1 when unknown
void Cvar_CommandCompletion(void (*callback)(const char *s));
void Cvar_CompleteCvarName(char *args, int argNum);

// ---- console use
brboolean Cvar_Command(void);

// ---- info strings and the configuration file
char *Cvar_InfoString(int bit);
char *Cvar_InfoString_Big(int bit);
void Cvar_InfoStringBuffer(int bit, char *buffer, int bufsize);
void Cvar_WriteVariables(fileHandle_t f);

// ---- module mirrors
void Cvar_Register(vmCvar_t *vmCvar, const char *name, const char *defaultValue, int flags);
void Cvar_Update(vmCvar_t *vmCvar);
