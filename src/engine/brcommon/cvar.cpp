// cvar.cpp: the console variable store: 2048 slots that never move (module
// handles and kept cvar_t pointers stay valid for the whole process), a
// newest-first list and a 512-bucket hash; the one setting routine with its
// protection and latch rules; the variable commands; info strings; the
// "seta" writer of the configuration file; the module mirrors.
// Owns every variable and cvar_modifiedFlags. Main thread only. Values can
// come from peers and modules: nothing written to the configuration file may
// start a line of its own.
#include "brcommon.h"

#include <math.h>

// ---- limits
#define CVAR_HASH_MULT 119          // position weight of the bucket hash
#define CVAR_VALUE_TEXT 32          // Cvar_SetValue's formatted number
#define CVAR_PASSWORD_MASK "********"

// ---- state

int cvar_modifiedFlags;

// A slot's position is its module handle (see Cvar_Register), and a null name marks a slot as
// empty.
static cvar_t cvar_indexes[MAX_CVARS];
// One past the highest slot handed out so far. Cvar_Update checks module handles against it, and
// Cvar_Restart_f does not lower it when it empties a slot.
static int cvar_numIndexes;
static cvar_t *cvar_vars;
static cvar_t *hashTable[CVAR_HASH_SIZE];
// Points at sv_cheats once Cvar_Init has run. Until then it is null and the cheat rule in
// Cvar_Set2 lets sets through.
static cvar_t *cvar_cheats;

// ---- lookup

// The sum can be negative for bytes above 0x7F, and long names overflow an
// int: it is summed without sign, which keeps the same low bits, and masked,
// which keeps the index in range where a remainder would not.
static int generateHashValue(const char *fname) {
  if (!fname) Com_Error(ERR_DROP, "null name in generateHashValue");
  unsigned hash = 0;
  for (int i = 0; fname[i]; i++) {
    char c = fname[i];
    // Cvar_FindVar compares names without regard to case, so "Developer" and "developer" must fall
    // into the same bucket.
    if (c >= 'A' && c <= 'Z') c = (char)(c + ('a' - 'A'));
    // The position weight keeps names with the same letters apart: "ab" gives 97*119 + 98*120 =
    // 23303, bucket 263 of 512, while "ba" gives 23302, bucket 262.
    hash += (unsigned)(int)(signed char)c * (unsigned)(i + CVAR_HASH_MULT);
  }
  // The mask reaches every bucket only while CVAR_HASH_SIZE is a power of two.
  return (int)(hash & (CVAR_HASH_SIZE - 1));
}

// Walks a single bucket. The stored name keeps the spelling of whoever created the variable,
// whatever case later callers use.
static cvar_t *Cvar_FindVar(const char *name) {
  int hash = generateHashValue(name);
  for (cvar_t *v = hashTable[hash]; v; v = v->hashNext)
    if (!Br_stricmp(name, v->name)) return v;
  return nullptr;
}

// Names end up in the configuration file and on command lines: no quoting
// characters and no control bytes.
static brboolean Cvar_ValidateString(const char *s) {
  if (!s) return brfalse;
  for (; *s; s++)
    if (*s == '\\' || *s == '"' || *s == ';' || (unsigned char)*s < 0x20) return brfalse;
  return brtrue;
}

// Never fails: a bad name is reported and replaced, so all bad names end up sharing the one
// variable BADNAME.
static const char *CheckedName(const char *name) {
  if (Cvar_ValidateString(name)) return name;
  Com_Printf(Trans_Gettext("invalid cvar name string: %s\n"), name ? name : "(null)");
  return "BADNAME";
}

// Values of password settings are never echoed.
static brboolean IsSecret(const cvar_t *v) { return Br_stristr(v->name, "password") ? brtrue : brfalse; }

// An empty password is shown as empty, which lets the reader tell an unset one from a masked one.
static const char *Shown(const cvar_t *v, const char *value) {
  return (IsSecret(v) && value[0]) ? CVAR_PASSWORD_MASK : value;
}

// The new copy is made before the old string is freed, so value may point into the variable's own
// string. The numbers are parsed separately and can differ: "0.5" gives value 0.5 and integer 0,
// "1e3" gives value 1000 and integer 1.
static void SetStringAndNumbers(cvar_t *v, const char *value) {
  char *old = v->string;
  v->string = CopyString(value);
  Z_Free(old);
  v->value = (float)strtod(v->string, nullptr);
  v->integer = (int)strtol(v->string, nullptr, 10);
}

// The name must be set before this call, since it picks the bucket. The variable goes to the head
// of both chains.
static void LinkVar(cvar_t *v) {
  int hash = generateHashValue(v->name);
  v->next = cvar_vars;
  cvar_vars = v;
  v->hashNext = hashTable[hash];
  hashTable[hash] = v;
}

// ---- reading

float Cvar_VariableValue(const char *name) {
  cvar_t *v = Cvar_FindVar(name);
  return v ? v->value : 0;
}

int Cvar_VariableIntegerValue(const char *name) {
  cvar_t *v = Cvar_FindVar(name);
  return v ? v->integer : 0;
}

const char *Cvar_VariableString(const char *name) {
  cvar_t *v = Cvar_FindVar(name);
  // The pointer belongs to the variable and is freed by its next change of value, so callers that
  // keep the text take a copy, as Cvar_VariableStringBuffer does.
  return v ? v->string : "";
}

void Cvar_VariableStringBuffer(const char *name, char *buffer, int bufsize) {
  Br_strncpyz(buffer, Cvar_VariableString(name), bufsize);
}

// Answers the value waiting for a restart when there is one, otherwise the value in force.
void Cvar_LatchedVariableStringBuffer(const char *name, char *buffer, int bufsize) {
  cvar_t *v = Cvar_FindVar(name);
  if (!v) buffer[0] = 0;
  else Br_strncpyz(buffer, v->latchedString ? v->latchedString : v->string, bufsize);
}

int Cvar_Flags(const char *name) {
  cvar_t *v = Cvar_FindVar(name);
  // -1 has every bit set, so a caller must compare with -1 before testing single flags, or an
  // unknown name seems to carry them all.
  return v ? v->flags : -1;
}

void Cvar_CommandCompletion(void (*callback)(const char *s)) {
  for (cvar_t *v = cvar_vars; v; v = v->next)
    if (v->name) callback(v->name);
}

void Cvar_CompleteCvarName(char *args, int argNum) {
  // Only the first word after the command is a variable name; later words are values and get no
  // completion.
  if (argNum != 2) return;
  char *p = Com_SkipTokens(args, 1, " ");
  if (p > args) Field_CompleteCommand(p, brfalse, brtrue);
}

// ---- creation and setting

cvar_t *Cvar_Get(const char *name, const char *value, int flags) {
  if (!name || !value) Com_Error(ERR_FATAL, "Cvar_Get: NULL parameter");
  name = CheckedName(name);

  cvar_t *v = Cvar_FindVar(name);
  // An existing variable keeps its current value, and the value given here serves only as its
  // default. With "set com_maxfps 60" on the command line, the later registration with "125"
  // leaves 60 in force and makes 125 what a reset returns to.
  if (v) {
    // A registration by code always ends the user-made state, so that
    // cvar_restart never deletes a variable its owner holds a pointer to;
    // an empty registration default keeps the user's default.
    if ((v->flags & CVF_USER_MADE) && !(flags & CVF_USER_MADE)) {
      v->flags &= ~CVF_USER_MADE;
      if (value[0]) {
        Z_Free(v->resetString);
        v->resetString = CopyString(value);
      }
      // When code takes over a user-made variable as archived, this makes the configuration file
      // due for writing.
      cvar_modifiedFlags |= flags;
    }
    // Flags only accumulate here, so fetching a variable again with flags 0, as the frame does
    // with "dedicated", takes none away.
    v->flags |= flags;
    if (!v->resetString[0]) {
      Z_Free(v->resetString);
      v->resetString = CopyString(value);
    } else if (value[0] && strcmp(value, v->resetString)) {
      Com_DPrintf("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", v->name, v->resetString, value);
    }
    // Registering again is the moment a latched value comes into force. The string is detached
    // from the variable first, because the forced Cvar_Set2 frees any pending string and would
    // otherwise free the very value it was given.
    if (v->latchedString) {
      char *latched = v->latchedString;
      v->latchedString = nullptr;
      Cvar_Set2(v->name, latched, brtrue);
      Z_Free(latched);
    }
    // The value may have been accepted before the variable became userinfo. The flag is already
    // set above, so setting the value again sends it through the cleaning in Cvar_Set2; the copy
    // is needed because that call may free v->string.
    if ((flags & CVF_USERINFO) && strcmp(v->string, Com_ClearForeignCharacters(v->string))) {
      char *current = CopyString(v->string);
      Cvar_Set2(v->name, current, brfalse);
      Z_Free(current);
    }
    return v;
  }

  // Takes a fresh slot and not one emptied by Cvar_Restart_f, so through this path an old module
  // handle never comes to mean a different variable.
  if (cvar_numIndexes >= MAX_CVARS) Com_Error(ERR_FATAL, "MAX_CVARS (%d) hit – too many cvars!", MAX_CVARS);
  v = &cvar_indexes[cvar_numIndexes++];
  memset(v, 0, sizeof(*v));
  v->name = CopyString(name);
  v->string = CopyString(value);
  v->resetString = CopyString(value);
  v->modified = brtrue;
  v->modificationCount = 1;
  v->value = (float)strtod(v->string, nullptr);
  v->integer = (int)strtol(v->string, nullptr, 10);
  v->flags = flags;
  // Comes after the name is filled in, which LinkVar hashes.
  LinkVar(v);
  return v;
}

// Changes only what a later reset returns to. The current value stays, and an unknown variable is
// not created.
void Cvar_SetDefault(const char *name, const char *value) {
  cvar_t *v = Cvar_FindVar(CheckedName(name));
  if (!v || !value) return;
  Z_Free(v->resetString);
  v->resetString = CopyString(value);
}

// Every change to an existing variable's value passes through here: clean userinfo text, stop if
// nothing changes, apply the protections and the latch, then store. A null value means the
// default. With force the protections and the latch are skipped. The variable is returned even
// when the set was refused, so the result does not tell a caller whether the value was taken.
cvar_t *Cvar_Set2(const char *name, const char *value, brboolean force) {
  name = CheckedName(name);
  cvar_t *v = Cvar_FindVar(name);
  if (!v) {
    if (!value) return nullptr;
    // Only an unforced set marks the new variable user-made, which lets cvar_restart delete it
    // until code registers it.
    return Cvar_Get(name, value, force ? 0 : CVF_USER_MADE);
  }
  if (!value) value = v->resetString;

  // The cleaned copy lives in a buffer the next call replaces; keep our own.
  char cleaned[MAX_STRING_CHARS * 8];
  if (v->flags & CVF_USERINFO) {
    const char *clean = Com_ClearForeignCharacters(value);
    if (strcmp(value, clean)) {
      Br_strncpyz(cleaned, clean, sizeof(cleaned));
      Com_Printf("Only printable ASCII characters are allowed in userinfo variables.\n");
      Com_Printf(Trans_Gettext("Using %s instead of %s\n"), Shown(v, cleaned), Shown(v, value));
      value = cleaned;
    }
  }

  if (!strcmp(value, v->string)) {
    // Setting the value already in force is a no-op unless another one is pending. With "0" in
    // force and "1" latched, setting "0" must go on, or the "1" would still arrive at the restart.
    if (!((v->flags & CVF_LATCHED) && v->latchedString && strcmp(value, v->latchedString))) return v;
  }

  // Raised before the protections are checked, so a refused set of an archived variable also leads
  // to the configuration file being written again.
  cvar_modifiedFlags |= v->flags;

  if (force) {
    // The forced value counts at once. A pending one left behind would overwrite it at the next
    // Cvar_Get.
    if (v->latchedString) {
      Z_Free(v->latchedString);
      v->latchedString = nullptr;
    }
  } else {
    // Applies only while com_crashed is nonzero. After an unclean run Com_SelectProfile queues
    // "set com_crashed 1" ahead of the profile's scripts, and Com_Init queues the 0 behind them,
    // so unsafe settings in those scripts fall back to their defaults.
    if (v->flags & CVF_UNSAFE) {
      cvar_t *crashed = Cvar_FindVar("com_crashed");
      if (crashed && crashed->integer) {
        Com_Printf(Trans_Gettext("%s is unsafe. Check com_crashed.\n"), name);
        return v;
      }
    }
    if (v->flags & CVF_READ_ONLY) {
      Com_Printf(Trans_Gettext("%s is read only.\n"), name);
      return v;
    }
    if (v->flags & CVF_STARTUP_ONLY) {
      Com_Printf(Trans_Gettext("%s is write protected.\n"), name);
      return v;
    }
    if ((v->flags & CVF_CHEAT_GUARDED) && cvar_cheats && !cvar_cheats->integer) {
      Com_Printf(Trans_Gettext("%s is cheat protected.\n"), name);
      return v;
    }
    // A notice and a request, not a refusal: the set goes on to the latch rule and the store
    // below.
    if (v->flags & CVF_SHADER_RELOAD) {
      Com_Printf(Trans_Gettext("%s will be changed upon recompiling shaders.\n"), name);
      Cvar_Set("r_recompileShaders", "1");
    }
    if (v->flags & CVF_LATCHED) {
      if (v->latchedString) {
        if (!strcmp(value, v->latchedString)) return v;
        Z_Free(v->latchedString);
        v->latchedString = nullptr;
      } else if (!strcmp(value, v->string)) {
        return v;
      }
      Com_Printf(Trans_Gettext("%s will be changed upon restarting.\n"), name);
      v->latchedString = CopyString(value);
      // Raised although the value in force has not changed. Com_RunFrame relies on this: it sees
      // com_dedicated modified and calls Cvar_Get, which applies the latched value.
      v->modified = brtrue;
      v->modificationCount++;
      return v;
    }
  }

  // A forced set that only had to drop a pending value ends here, with modified and the count
  // untouched.
  if (!strcmp(value, v->string)) return v;
  v->modificationCount++;
  v->modified = brtrue;
  SetStringAndNumbers(v, value);
  return v;
}

void Cvar_Set(const char *name, const char *value) { Cvar_Set2(name, value, brtrue); }
// Unforced: besides latching, every protection in Cvar_Set2 can refuse the value.
void Cvar_SetLatched(const char *name, const char *value) { Cvar_Set2(name, value, brfalse); }
// Also unforced, so a read-only variable is not reset, and a latched one returns to its default
// only after a restart.
void Cvar_Reset(const char *name) { Cvar_Set2(name, nullptr, brfalse); }

static void FormatValue(char *text, int size, float value) {
  // The range test comes first because converting a float outside the int range is undefined.
  // Whole numbers print without a fraction: 125 gives "125", 0.5 gives "0.500000".
  if (fabsf(value) < 2147483648.0f && value == (float)(int)value) Com_sprintf(text, size, "%i", (int)value);
  else Com_sprintf(text, size, "%f", value);
}

void Cvar_SetValue(const char *name, float value) {
  char text[CVAR_VALUE_TEXT];
  FormatValue(text, sizeof(text), value);
  Cvar_Set(name, text);
}

void Cvar_SetValueLatched(const char *name, float value) {
  char text[CVAR_VALUE_TEXT];
  FormatValue(text, sizeof(text), value);
  Cvar_SetLatched(name, text);
}

// Creates a variable whose name starts with a backslash. CheckedName rejects that character, so
// Cvar_Get and Cvar_Set2 cannot reach such a variable by name, while the plain lookups can. Only
// the part after the backslash is validated.
void Cvar_SetIFlag(const char *name) {
  if (!name) Com_Error(ERR_FATAL, "Cvar_SetIFlag: NULL parameter");
  if (name[0] != '\\') Com_Error(ERR_FATAL, "Cvar_SetIFlag: var_name must begin with a '\\'");
  if (!Cvar_ValidateString(name + 1)) {
    Com_Printf(Trans_Gettext("invalid cvar name string: %s\n"), name);
    name = "BADNAME";
  }
  int slot;
  // Takes the first empty slot, which may be one that Cvar_Restart_f cleared; the count below
  // grows only when the slot lies beyond it.
  for (slot = 0; slot < MAX_CVARS; slot++)
    if (!cvar_indexes[slot].name) break;
  if (slot >= MAX_CVARS) {
    // During error handling the variable is given up, since raising a second error from here would
    // interrupt the first.
    if (com_errorEntered) return;
    Com_Error(ERR_FATAL, "Error: Too many cvars, cannot create a new one!");
  }
  if (slot >= cvar_numIndexes) cvar_numIndexes = slot + 1;
  cvar_t *v = &cvar_indexes[slot];
  memset(v, 0, sizeof(*v));
  v->name = CopyString(name);
  v->string = CopyString("1");
  v->resetString = CopyString("1");
  v->modified = brtrue;
  v->modificationCount = 1;
  v->value = 1;
  v->integer = 1;
  v->flags = CVF_STARTUP_ONLY;
  v->validate = brfalse;
  cvar_modifiedFlags |= CVF_STARTUP_ONLY;
  LinkVar(v);
}

// The closing set hands the variable its own value, so normally nothing changes; its one effect is
// that a different pending latched value is dropped.
void Cvar_CheckRange(cvar_t *var, float min, float max, brboolean integral) {
  var->validate = brtrue;
  var->min = min;
  var->max = max;
  var->integral = integral;
  // Recorded only: no setting path enforces the range.
  Cvar_Set2(var->name, var->string, brtrue);
}

// Returns changed cheat-guarded variables to their defaults. The set is forced because an unforced
// one is refused once sv_cheats is 0.
void Cvar_SetCheatState(void) {
  for (cvar_t *v = cvar_vars; v; v = v->next)
    if ((v->flags & CVF_CHEAT_GUARDED) && strcmp(v->resetString, v->string)) Cvar_Set2(v->name, v->resetString, brtrue);
}

// ---- console use

brboolean Cvar_Command(void) {
  cvar_t *v = Cvar_FindVar(Cmd_Argv(0));
  // brfalse tells the caller that the first word names no variable and the line is still
  // unhandled.
  if (!v) return brfalse;
  if (Cmd_Argc() == 1) {
    // The ^7 after each value ends any colour the value itself switched on.
    Com_Printf(Trans_Gettext("\"%s\" is:\"%s^7\" default:\"%s^7\"\n"), v->name, Shown(v, v->string),
               Shown(v, v->resetString));
    if (v->latchedString) Com_Printf(Trans_Gettext("latched: \"%s\"\n"), Shown(v, v->latchedString));
    return brtrue;
  }
  // Takes one word as the value, whereas "set" takes the rest of the line.
  Cvar_Set2(v->name, Cmd_Argv(1), brfalse);
  return brtrue;
}

static void Cvar_Set_f(void) {
  int c = Cmd_Argc();
  if (c < 3) {
    Com_Printf("%s", Trans_Gettext("usage: set <variable> <value> [unsafe]\n"));
    return;
  }
  static char value[CMD_MAX_TEXT];
  Br_strncpyz(value, Cmd_Cmd_FromNth(2), sizeof(value));
  // With only three words "unsafe" is the value itself: "set x unsafe" stores that word.
  if (c >= 4 && !strcmp(Cmd_Argv(c - 1), "unsafe")) {
    cvar_t *crashed = Cvar_FindVar("com_crashed");
    if (crashed && crashed->integer) {
      Com_Printf(Trans_Gettext("%s is unsafe. Check com_crashed.\n"), Cmd_Argv(1));
      return;
    }
    // The loops drop trailing blanks, then the last word, then the blanks before it: "1 unsafe"
    // becomes "1". Bytes are compared unsigned so that those above 0x7F count as part of a word.
    int end = (int)strlen(value);
    while (end > 0 && (unsigned char)value[end - 1] <= ' ') end--;
    while (end > 0 && (unsigned char)value[end - 1] > ' ') end--;
    while (end > 0 && (unsigned char)value[end - 1] <= ' ') end--;
    value[end] = 0;
  }
  Cvar_Set2(Cmd_Argv(1), Cmd_UnquoteString(value), brfalse);
}

// set, then a flag; the flag is added even when the set was refused.
static void SetWithFlag(int flag, const char *usage) {
  // Stricter than "set", which accepts any number of words: a value with blanks must be quoted
  // here, as Cvar_WriteVariables does.
  if (Cmd_Argc() != 3 && Cmd_Argc() != 4) {
    Com_Printf("%s", Trans_Gettext(usage));
    return;
  }
  Cvar_Set_f();
  cvar_t *v = Cvar_FindVar(Cmd_Argv(1));
  // The variable can still be missing, for example when an unsafe set of a new name was refused
  // after a crash.
  if (!v || (v->flags & flag)) return;
  v->flags |= flag;
  // A newly archived variable must reach the configuration file even when
  // its value did not change.
  cvar_modifiedFlags |= flag;
}

static void Cvar_SetS_f(void) { SetWithFlag(CVF_SERVERINFO, "usage: sets <variable> <value> [unsafe]\n"); }
static void Cvar_SetU_f(void) { SetWithFlag(CVF_USERINFO, "usage: setu <variable> <value> [unsafe]\n"); }
static void Cvar_SetA_f(void) { SetWithFlag(CVF_ARCHIVED, "usage: seta <variable> <value> [unsafe]\n"); }

static void Cvar_Reset_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("usage: reset <variable>\n"));
    return;
  }
  Cvar_Reset(Cmd_Argv(1));
}

static void Cvar_Toggle_f(void) {
  int c = Cmd_Argc();
  if (c < 2) {
    Com_Printf("%s", Trans_Gettext("usage: toggle <variable> [<value> …]\n"));
    return;
  }
  const char *name = Cmd_Argv(1);
  // Without values it flips between 0 and 1. Any nonzero number counts as on, so 0.5 becomes 0,
  // and an unknown variable becomes 1.
  if (c == 2) {
    cvar_t *v = Cvar_FindVar(name);
    Cvar_Set2(name, va("%d", (!v || !v->value) ? 1 : 0), brfalse);
    return;
  }
  if (c == 3) {
    Cvar_Set2(name, Cmd_Argv(2), brfalse);
    return;
  }
  char current[MAX_CVAR_VALUE_STRING];
  Cvar_VariableStringBuffer(name, current, sizeof(current));
  // Finds the current value and moves to the word after it. With "toggle x a b c", a leads to b
  // and b to c; c has no successor, so it falls through to the last line and wraps to a, as does a
  // value not in the list.
  for (int i = 2; i + 1 < c; i++) {
    if (!strcmp(current, Cmd_Argv(i))) {
      Cvar_Set2(name, Cmd_Argv(i + 1), brfalse);
      return;
    }
  }
  Cvar_Set2(name, Cmd_Argv(2), brfalse);
}

static void Cvar_Cycle_f(void) {
  int c = Cmd_Argc();
  if (c != 4 && c != 5) {
    Com_Printf("%s", Trans_Gettext("usage: cycle <variable> <start> <end> [step]\n"));
    return;
  }
  const char *name = Cmd_Argv(1);
  // Wide arithmetic: the words come from scripts and may be any number.
  float f = Cvar_VariableValue(name);
  // A value outside the int range, or not a number, counts as 0; a fraction is cut off.
  long long current = (f > -2147483648.0f && f < 2147483648.0f) ? (long long)f : 0;
  long long start = strtol(Cmd_Argv(2), nullptr, 10);
  long long end = strtol(Cmd_Argv(3), nullptr, 10);
  // The sign of the step is ignored, because the direction follows from whether start lies above
  // end.
  long long step = c == 5 ? llabs((long long)strtol(Cmd_Argv(4), nullptr, 10)) : 1;
  // A step longer than the whole range could jump past it even after wrapping.
  if (step > llabs(end - start)) step = 1;
  long long next;
  if (start > end) {
    next = current - step;
    // The wrap carries the overshoot over and counts both ends as stops: from 10 down to 1 in
    // steps of 3, 2 gives -1, which becomes 10 + 2 - 3 - 1 + 1 = 9 (2, 1, 10, 9).
    if (next < end) next = start + current - step - end + 1;
  } else {
    next = current + step;
    // The same upwards: from 1 to 10 in steps of 3, 9 gives 12, which becomes 1 + 9 + 3 - 10 - 1 =
    // 2.
    if (next > end) next = start + current + step - end - 1;
  }
  Cvar_Set2(name, va("%i", (int)next), brfalse);
}

// The flag columns of cvarlist, in print order.
static const struct {
  int flag;
  char letter;
} cvarListColumns[] = {
    {CVF_SERVERINFO, 'S'}, {CVF_USERINFO, 'U'}, {CVF_READ_ONLY, 'R'},      {CVF_STARTUP_ONLY, 'I'},
    {CVF_ARCHIVED, 'A'},   {CVF_LATCHED, 'L'},  {CVF_CHEAT_GUARDED, 'C'},
};

static void Cvar_List_f(void) {
  brboolean raw = brfalse;
  const char *filter = nullptr;
  if (Cmd_Argc() > 1 && !Br_stricmp(Cmd_Argv(1), "-raw")) {
    raw = brtrue;
    if (Cmd_Argc() > 2) filter = Cmd_Argv(2);
  } else if (Cmd_Argc() > 1) {
    filter = Cmd_Argv(1);
  }
  int total = 0;
  for (cvar_t *v = cvar_vars; v; v = v->next) {
    // Counted before the filter, so the total covers all variables and not just those printed.
    total++;
    if (filter && !Com_Filter(filter, v->name, brfalse)) continue;
    char columns[ARRAY_LEN(cvarListColumns) + 1];
    for (int i = 0; i < ARRAY_LEN(cvarListColumns); i++)
      columns[i] = (v->flags & cvarListColumns[i].flag) ? cvarListColumns[i].letter : ' ';
    columns[ARRAY_LEN(cvarListColumns)] = 0;
    Com_Printf("%s", columns);
    const char *value = Shown(v, v->string);
    if (!raw) {
      Com_Printf(" %s \"%s\"\n", v->name, value);
      continue;
    }
    // Each piece ends at a caret, so no colour code is ever applied.
    Com_Printf(" %s \"", v->name);
    const char *p = value;
    const char *caret;
    while ((caret = strchr(p, '^')) != nullptr) {
      Com_Printf("%.*s", (int)(caret - p + 1), p);
      p = caret + 1;
    }
    Com_Printf("%s\"\n", p);
  }
  Com_Printf(Trans_Gettext("\n%i total cvars\n"), total);
  // Includes slots emptied by cvar_restart, so it can exceed the total above.
  Com_Printf(Trans_Gettext("%i cvar indexes\n"), cvar_numIndexes);
}

static void Cvar_Restart_f(void) {
  // Holds the address of the link that leads to the current variable, so unlinking works the same
  // at the head of the list and in the middle.
  cvar_t **prev = &cvar_vars;
  while (*prev) {
    cvar_t *v = *prev;
    if (v->flags & (CVF_KEEP_ON_RESTART | CVF_READ_ONLY | CVF_STARTUP_ONLY)) {
      prev = &v->next;
      continue;
    }
    // Code may hold a pointer to this variable, so it is reset and not deleted. The forced set
    // also discards a pending latched value.
    if (!(v->flags & CVF_USER_MADE)) {
      Cvar_Set2(v->name, nullptr, brtrue);
      prev = &v->next;
      continue;
    }
    *prev = v->next;
    for (cvar_t **h = &hashTable[generateHashValue(v->name)]; *h; h = &(*h)->hashNext) {
      if (*h == v) {
        *h = v->hashNext;
        break;
      }
    }
    // Freed only after both chains have let go of the variable, since the bucket is computed from
    // its name. prev stays put because it already leads to the next variable.
    Z_Free(v->name);
    Z_Free(v->string);
    Z_Free(v->resetString);
    if (v->latchedString) Z_Free(v->latchedString);
    // The slot stays handed out: a module handle to it now sees it empty.
    memset(v, 0, sizeof(*v));
  }
}

void Cvar_Init(void) {
  // Registered first so that the cheat rule has its variable. Read-only variables survive
  // cvar_restart, which keeps this pointer valid.
  cvar_cheats = Cvar_Get("sv_cheats", "1", CVF_READ_ONLY | CVF_SYSTEMINFO);
  static const struct {
    const char *name;
    xcommand_t function;
    brboolean completeName;
  } commands[] = {
      {"toggle", Cvar_Toggle_f, brtrue}, {"cycle", Cvar_Cycle_f, brtrue},  {"set", Cvar_Set_f, brtrue},
      {"sets", Cvar_SetS_f, brtrue},     {"setu", Cvar_SetU_f, brtrue},    {"seta", Cvar_SetA_f, brtrue},
      {"reset", Cvar_Reset_f, brtrue},   {"cvarlist", Cvar_List_f, brfalse}, {"cvar_restart", Cvar_Restart_f, brfalse},
  };
  for (const auto &c : commands) {
    Cmd_AddCommand(c.name, c.function);
    if (c.completeName) Cmd_SetCommandCompletionFunc(c.name, Cvar_CompleteCvarName);
  }
  Cvar_Get("devdll", "1", CVF_READ_ONLY);
}

// ---- info strings

char *Cvar_InfoString(int bit) {
  // Shared by all calls: the next one overwrites the text, whichever bit it asks for.
  // Cvar_InfoStringBuffer gives a caller its own copy.
  static char info[MAX_INFO_STRING];
  info[0] = 0;
  for (cvar_t *v = cvar_vars; v; v = v->next)
    if (v->name && (v->flags & bit)) Info_SetValueForKey(info, v->name, v->string);
  return info;
}

char *Cvar_InfoString_Big(int bit) {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  for (cvar_t *v = cvar_vars; v; v = v->next)
    if (v->name && (v->flags & bit)) Info_SetValueForKey_Big(info, v->name, v->string);
  return info;
}

void Cvar_InfoStringBuffer(int bit, char *buffer, int bufsize) { Br_strncpyz(buffer, Cvar_InfoString(bit), bufsize); }

// ---- the configuration file

void Cvar_WriteVariables(fileHandle_t f) {
  static char value[CMD_MAX_TEXT];
  char line[CVAR_CONFIG_LINE];
  for (cvar_t *v = cvar_vars; v; v = v->next) {
    // For the variables kept, a pending latched value is written in place of the current one, so
    // the next start comes up with it.
    if (!(v->flags & CVF_ARCHIVED)) continue;
    // A line end inside a value would start a command line of its own when
    // the file is read back.
    Br_strncpyz(value, v->latchedString ? v->latchedString : v->string, sizeof(value));
    for (char *p = value; *p; p++)
      if (*p == '\n' || *p == '\r') *p = ' ';
    // The word makes Cvar_Set_f check com_crashed when the line is read back, even before code has
    // registered the variable with its flag.
    const char *unsafe = (v->flags & CVF_UNSAFE) ? " unsafe" : "";
    const char *quoted = Cmd_QuoteString(value);
    // A cut line would lose its line end and swallow the next one: the line
    // is "seta " name ' ' value unsafe '\n', and its terminator must fit too.
    if (strlen(v->name) + strlen(quoted) + strlen(unsafe) + 7 >= sizeof(line)) {
      Com_Printf(Trans_Gettext("WARNING: value of %s too long for the configuration file, not written\n"), v->name);
      // Only this variable is left out; the rest of the file is still written.
      continue;
    }
    Com_sprintf(line, sizeof(line), "seta %s %s%s\n", v->name, quoted, unsafe);
    // Printed through "%s" so that a percent sign in a value is not taken as a format.
    FS_Printf(f, "%s", line);
  }
}

// ---- module mirrors

void Cvar_Update(vmCvar_t *vmCvar) {
  // The handle comes from module memory: a negative one is out of range too.
  if ((unsigned)vmCvar->handle >= (unsigned)cvar_numIndexes)
    Com_Error(ERR_DROP, "Cvar_Update: handle %d out of range", vmCvar->handle);
  cvar_t *v = &cvar_indexes[vmCvar->handle];
  // Equal counts mean the mirror is current, which keeps repeated calls cheap.
  if (v->modificationCount == vmCvar->modificationCount) return;
  // A slot emptied by cvar_restart has no name; the mirror then keeps the last values it received.
  if (!v->name || !v->string) return;
  size_t len = strlen(v->string);
  // A value that does not fit with its terminator ends in an error, so a module never works with a
  // cut one.
  if (len + 1 > MAX_CVAR_VALUE_STRING)
    Com_Error(ERR_DROP, "Cvar_Update: src %s length %lu exceeds MAX_CVAR_VALUE_STRING(%lu)", v->string,
              (unsigned long)len, (unsigned long)MAX_CVAR_VALUE_STRING);
  vmCvar->modificationCount = v->modificationCount;
  Br_strncpyz(vmCvar->string, v->string, MAX_CVAR_VALUE_STRING);
  vmCvar->value = v->value;
  vmCvar->integer = v->integer;
}

void Cvar_Register(vmCvar_t *vmCvar, const char *name, const char *defaultValue, int flags) {
  cvar_t *v = Cvar_Get(name, defaultValue, flags);
  // A module may register a variable without keeping a mirror of it.
  if (!vmCvar) return;
  vmCvar->handle = (cvarHandle_t)(v - cvar_indexes);
  // Real counts start at 1 and go up, so -1 differs from them and the update below copies the
  // value at once.
  vmCvar->modificationCount = -1;
  Cvar_Update(vmCvar);
}
