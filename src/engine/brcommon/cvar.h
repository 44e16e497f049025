// cvar.h: console variables, the engine's whole configuration.
#pragma once

#include "br_types.h"

#define CVF_ARCHIVED 0x1
#define CVF_USERINFO 0x2
#define CVF_SERVERINFO 0x4
#define CVF_SYSTEMINFO 0x8
#define CVF_STARTUP_ONLY 0x10
#define CVF_LATCHED 0x20
#define CVF_READ_ONLY 0x40
#define CVF_USER_MADE 0x80
#define CVF_TRANSIENT 0x100
#define CVF_CHEAT_GUARDED 0x200
#define CVF_KEEP_ON_RESTART 0x400
#define CVF_SHADER_RELOAD 0x800
#define CVF_UNSAFE 0x1000

#define MAX_CVARS 2048

typedef struct cvar_s {
  char *name;
  char *string;
  char *resetString;
  char *latchedString;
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

extern int cvar_modifiedFlags;

void Cvar_Init(void);
cvar_t *Cvar_Get(const char *name, const char *value, int flags);
cvar_t *Cvar_Set2(const char *name, const char *value, brboolean force);
void Cvar_Set(const char *name, const char *value);
void Cvar_SetLatched(const char *name, const char *value);
void Cvar_SetValue(const char *name, float value);
void Cvar_CheckRange(cvar_t *var, float min, float max, brboolean integral);
float Cvar_VariableValue(const char *name);
int Cvar_VariableIntegerValue(const char *name);
const char *Cvar_VariableString(const char *name);
void Cvar_VariableStringBuffer(const char *name, char *buffer, int bufsize);
int Cvar_Flags(const char *name);
brboolean Cvar_Command(void);
