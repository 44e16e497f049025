// cvar.cpp: STAND-IN for console variables: a list with the read-only,
// start-up-only and latch rules and the set/seta commands. Replaced by the
// real variable store.
#include "brcommon.h"

int cvar_modifiedFlags;
static cvar_t cvarSlots[MAX_CVARS];
static int cvarCount;
static cvar_t *cvarVars;

static cvar_t *FindVar(const char *name) {
  for (cvar_t *v = cvarVars; v; v = v->next)
    if (!Br_stricmp(name, v->name)) return v;
  return nullptr;
}

static void SetString(cvar_t *v, const char *value) {
  Z_Free(v->string);
  v->string = CopyString(value);
  v->value = (float)strtod(v->string, nullptr);
  v->integer = (int)strtol(v->string, nullptr, 10);
  v->modified = brtrue;
  v->modificationCount++;
}

cvar_t *Cvar_Get(const char *name, const char *value, int flags) {
  cvar_t *v = FindVar(name);
  if (v) {
    if ((v->flags & CVF_USER_MADE) && !(flags & CVF_USER_MADE)) {
      v->flags &= ~CVF_USER_MADE;
      Z_Free(v->resetString);
      v->resetString = CopyString(value);
    }
    v->flags |= flags;
    if (v->latchedString) {
      char *l = v->latchedString;
      v->latchedString = nullptr;
      SetString(v, l);
      Z_Free(l);
    }
    return v;
  }
  if (cvarCount >= MAX_CVARS) Com_Error(ERR_FATAL, "Error: Too many cvars, cannot create a new one!");
  v = &cvarSlots[cvarCount++];
  v->name = CopyString(name);
  v->string = CopyString(value);
  v->resetString = CopyString(value);
  v->value = (float)strtod(v->string, nullptr);
  v->integer = (int)strtol(v->string, nullptr, 10);
  v->modified = brtrue;
  v->modificationCount = 1;
  v->flags = flags;
  v->next = cvarVars;
  cvarVars = v;
  cvar_modifiedFlags |= flags;
  return v;
}

cvar_t *Cvar_Set2(const char *name, const char *value, brboolean force) {
  cvar_t *v = FindVar(name);
  if (!v) {
    if (!value) return nullptr;
    return Cvar_Get(name, value, force ? 0 : CVF_USER_MADE);
  }
  if (!value) value = v->resetString;
  cvar_modifiedFlags |= v->flags;
  if (!force && !strcmp(value, v->string) && !v->latchedString) return v;
  if (!force) {
    if (v->flags & CVF_STARTUP_ONLY) {
      Com_Printf("%s is write protected.\n", name);
      return v;
    }
    if (v->flags & CVF_READ_ONLY) {
      Com_Printf("%s is read only.\n", name);
      return v;
    }
    if (v->flags & CVF_LATCHED) {
      if (!strcmp(value, v->string)) return v;
      if (v->latchedString) Z_Free(v->latchedString);
      v->latchedString = CopyString(value);
      v->modified = brtrue;
      v->modificationCount++;
      return v;
    }
  }
  if (!strcmp(value, v->string)) return v;
  SetString(v, value);
  return v;
}

void Cvar_Set(const char *name, const char *value) { Cvar_Set2(name, value, brtrue); }
void Cvar_SetLatched(const char *name, const char *value) { Cvar_Set2(name, value, brfalse); }

void Cvar_SetValue(const char *name, float value) {
  char text[32];
  if (value == (int)value) Com_sprintf(text, sizeof(text), "%i", (int)value);
  else Com_sprintf(text, sizeof(text), "%f", value);
  Cvar_Set(name, text);
}

void Cvar_CheckRange(cvar_t *var, float min, float max, brboolean integral) {
  var->validate = brtrue;
  var->min = min;
  var->max = max;
  var->integral = integral;
}

float Cvar_VariableValue(const char *name) {
  cvar_t *v = FindVar(name);
  return v ? v->value : 0;
}

int Cvar_VariableIntegerValue(const char *name) {
  cvar_t *v = FindVar(name);
  return v ? v->integer : 0;
}

const char *Cvar_VariableString(const char *name) {
  cvar_t *v = FindVar(name);
  return v ? v->string : "";
}

void Cvar_VariableStringBuffer(const char *name, char *buffer, int bufsize) {
  Br_strncpyz(buffer, Cvar_VariableString(name), bufsize);
}

int Cvar_Flags(const char *name) {
  cvar_t *v = FindVar(name);
  return v ? v->flags : -1;
}

brboolean Cvar_Command(void) {
  cvar_t *v = FindVar(Cmd_Argv(0));
  if (!v) return brfalse;
  if (Cmd_Argc() == 1) {
    Com_Printf("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", v->name, v->string, v->resetString);
    return brtrue;
  }
  Cvar_Set2(v->name, Cmd_Argv(1), brfalse);
  return brtrue;
}

static void Cvar_Set_f(void) {
  if (Cmd_Argc() < 3) {
    Com_Printf("usage: set <variable> <value>\n");
    return;
  }
  cvar_t *v = Cvar_Set2(Cmd_Argv(1), Cmd_Argv(2), brfalse);
  if (v && !strcmp(Cmd_Argv(0), "seta")) v->flags |= CVF_ARCHIVED;
}

void Cvar_Init(void) {
  Cmd_AddCommand("set", Cvar_Set_f);
  Cmd_AddCommand("seta", Cvar_Set_f);
}

void Cvar_WriteVariables(fileHandle_t f) {
  for (cvar_t *v = cvarVars; v; v = v->next)
    if (v->flags & CVF_ARCHIVED) FS_Printf(f, "seta %s %s\n", v->name, Cmd_QuoteString(v->string));
}
