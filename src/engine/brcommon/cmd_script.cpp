// cmd_script.cpp: the console language that makes scripts and key bindings
// programmable: script files with arguments, variable commands, numeric,
// string and modifier-key conditions, arithmetic into variables, aliases
// that become commands, and command text delayed by milliseconds or frames.
// Every command that chooses text to run inserts it at the front of the
// command buffer, so it runs next; the buffer's insertion guard ends loops.
// Owns the alias list and the delay slots. Main thread only. Nothing here
// raises an error on bad input: usage and refusal messages change nothing.
#include "brcommon.h"

#include <limits.h>
#include <math.h>

#include <string>

// ---- limits and types

#define MAX_EXEC_NAME 64      // script names, ".cfg" included
#define CONCAT_SIZE 256       // the joined value of concat
#define CHOSEN_TEXT_SIZE (CMD_MAX_TEXT + 8)
#define ALIAS_LINE_SIZE (2 * CMD_MAX_TEXT + 2)
#define MODIFIER_BITS 0x3f

typedef struct cmd_alias_s {
  struct cmd_alias_s *next;
  char *name;
  char *exec;
} cmd_alias_t;

typedef enum { CMD_DELAY_MSEC, CMD_DELAY_FRAME } cmdDelayType_t;

struct delayed_cmd_s {
  char name[DELAY_NAME_SIZE];
  char text[DELAY_TEXT_SIZE];
  int delay;  // 0: free; msec: run after this time; frames: frames to go plus 1
  cmdDelayType_t type;
};

typedef struct {
  char name[8];
  unsigned short count;  // length of name
  unsigned short bit;
  unsigned int index;    // key number
} modifierKey_t;

typedef struct {
  unsigned short down;  // keys that must be held
  unsigned short up;    // keys that must not be held
  int count;            // bits set in both; 0: empty or invalid list
} modifierMask_t;

static const modifierKey_t modifierKeys[] = {
    {"shift", 5, 0x01, K_SHIFT}, {"ctrl", 4, 0x02, K_CTRL},     {"alt", 3, 0x04, K_ALT},
    {"command", 7, 0x08, K_COMMAND}, {"cmd", 3, 0x08, K_COMMAND}, {"mode", 4, 0x10, K_MODE},
    {"super", 5, 0x20, K_SUPER}, {"", 0, 0, 0},
};

static const char modifierList[] = "shift, ctrl, alt, command/cmd, mode, super; ! negates; e.g. shift,!alt";

// ---- state

static cmd_alias_t *cmd_aliases;
static struct delayed_cmd_s delayed_cmd[MAX_DELAYED_COMMANDS];

// ---- helpers

static void Usage(const char *text) { Com_Printf("%s", Trans_Gettext(text)); }

// The body of alias and delay: one quoted argument is taken as written, so
// `alias both "echo A; echo B"` stores the two commands, not one quoted word.
static const char *BodyFrom(int arg) { return Cmd_Argc() == arg + 1 ? Cmd_Argv(arg) : Cmd_ArgsFrom(arg); }

// Text chosen by if and modcase: a leading slash makes it a command,
// anything else names the variable whose value runs.
static void RunChosenText(const char *text) {
  char line[CHOSEN_TEXT_SIZE];
  if (text[0] == '/' || text[0] == '\\') Com_sprintf(line, sizeof(line), "%s", text + 1);
  else Com_sprintf(line, sizeof(line), "vstr %s", text);
  Cbuf_InsertText(line);
}

// ---- script files

// Runs a script file's text (modified in place) with the current line's
// words past the name as its arguments.
static void Cmd_ExecFile(char *text) {
  const int flags = CVF_READ_ONLY | CVF_USER_MADE | CVF_TRANSIENT;
  COM_Compress(text);
  Cvar_Get("arg_all", "", flags);
  Cvar_Set("arg_all", Cmd_ArgsFrom(2));
  int count = Cmd_Argc() - 2;
  if (count < 0) count = 0;
  Cvar_Get("arg_count", "", flags);
  Cvar_Set("arg_count", va("%i", count));
  for (int i = count; i > 0; i--) {
    const char *name = va("arg_%i", i);
    Cvar_Get(name, "", flags);
    Cvar_Set(name, Cmd_Argv(i + 1));
  }
  Cbuf_InsertText(text);
}

static void Cmd_Exec_f(void) {
  if (Cmd_Argc() < 2) {
    Usage("exec <filename> (args) : execute a script file\n");
    return;
  }
  Com_Printf(Trans_Gettext("execing %s\n"), Cmd_Argv(1));
  char name[MAX_EXEC_NAME];
  Br_strncpyz(name, Cmd_Argv(1), sizeof(name));
  COM_DefaultExtension(name, sizeof(name), ".cfg");

  brboolean found = brfalse;
  fileHandle_t f;
  int len = FS_SV_FOpenFileRead(name, &f);
  if (f) {
    if (len >= 0) {
      char *text = (char *)Hunk_AllocateTempMemory(len + 1);
      int got = FS_Read(text, len, f);
      text[got > 0 ? got : 0] = 0;
      FS_FCloseFile(f);
      Cmd_ExecFile(text);
      Hunk_FreeTempMemory(text);
      found = brtrue;
    } else {
      FS_FCloseFile(f);
    }
  }
  void *buf;
  if (FS_ReadFile(name, &buf) >= 0 && buf) {
    Cmd_ExecFile((char *)buf);
    FS_FreeFile(buf);
    found = brtrue;
  }
  if (!found) Com_Printf(Trans_Gettext("couldn't exec %s\n"), Cmd_Argv(1));
}

// ---- simple commands

static int listCount;
static const char *listFilter;

static void ListCommand(const char *name) {
  if (listFilter && !Com_Filter(listFilter, name, 0)) return;
  Com_Printf("%s\n", name);
  listCount++;
}

static void Cmd_List_f(void) {
  listFilter = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  listCount = 0;
  Cmd_CommandCompletion(ListCommand);
  Com_Printf(Trans_Gettext("%i commands\n"), listCount);
}

static void Cmd_Vstr_f(void) {
  if (Cmd_Argc() != 2) {
    Usage("vstr <variablename> : execute a variable command\n");
    return;
  }
  Cbuf_InsertText(Cvar_VariableString(Cmd_Argv(1)));
}

static void Cmd_Echo_f(void) { Com_Printf("%s\n", Cmd_ArgsFrom(1)); }

static void Cmd_Wait_f(void) {
  if (Cmd_Argc() == 2) {
    cmd_wait = (int)strtol(Cmd_Argv(1), nullptr, 10);
    if (cmd_wait < 0) cmd_wait = 1;
  } else {
    cmd_wait = 1;
  }
}

// ---- conditions

// Parses "shift,!alt"-style lists; prints why and answers count 0 when the
// list is not valid.
static modifierMask_t ParseModifierMask(const char *s) {
  modifierMask_t mask = {0, 0, 0};
  while (*s == ' ') s++;
  const char *whole = s;
  while (*s) {
    brboolean negated = brfalse;
    if (*s == '!') {
      negated = brtrue;
      s++;
    }
    const modifierKey_t *row = modifierKeys;
    for (; row->count; row++) {
      char after = s[row->count];
      if (!Br_stricmpn(s, row->name, row->count) && (after == 0 || after == ' ' || after == ','))
        break;
    }
    if (!row->count) {
      Com_Printf(Trans_Gettext("unknown modifier key name in \"%s\"\n"), whole);
      return modifierMask_t{0, 0, 0};
    }
    if (negated) mask.up |= row->bit;
    else mask.down |= row->bit;
    if (mask.up & mask.down & row->bit) {
      Com_Printf(Trans_Gettext("can't have %s both pressed and not pressed\n"), row->name);
      return modifierMask_t{0, 0, 0};
    }
    s += row->count;
    while (*s == ' ') s++;
    if (*s == ',') {
      s++;
      while (*s == ' ') s++;
    }
  }
  mask.count = __builtin_popcount(mask.down & MODIFIER_BITS) + __builtin_popcount(mask.up & MODIFIER_BITS);
  return mask;
}

static brboolean ModifiersHold(modifierMask_t mask) {
  for (const modifierKey_t *row = modifierKeys; row->count; row++) {
    if ((mask.down & row->bit) && !keys[row->index].down) return brfalse;
    if ((mask.up & row->bit) && keys[row->index].down) return brfalse;
  }
  return brtrue;
}

static void Cmd_If_f(void) {
  int argc = Cmd_Argc();
  if (argc == 5 || argc == 6) {
    long v1 = strtol(Cmd_Argv(1), nullptr, 10);
    long v2 = strtol(Cmd_Argv(3), nullptr, 10);
    const char *op = Cmd_Argv(2);
    brboolean result;
    if (!strcmp(op, "=")) result = v1 == v2 ? brtrue : brfalse;
    else if (!strcmp(op, "!=")) result = v1 != v2 ? brtrue : brfalse;
    else if (!strcmp(op, "<")) result = v1 < v2 ? brtrue : brfalse;
    else if (!strcmp(op, "<=")) result = v1 <= v2 ? brtrue : brfalse;
    else if (!strcmp(op, ">")) result = v1 > v2 ? brtrue : brfalse;
    else if (!strcmp(op, ">=")) result = v1 >= v2 ? brtrue : brfalse;
    else {
      Usage("invalid operator in if command. valid operators are = != < > >= <=\n");
      return;
    }
    if (result) RunChosenText(Cmd_Argv(4));
    else if (argc == 6) RunChosenText(Cmd_Argv(5));
    return;
  }
  if (argc == 3 || argc == 4) {
    modifierMask_t mask = ParseModifierMask(Cmd_Argv(1));
    if (!mask.count) return;
    if (ModifiersHold(mask)) RunChosenText(Cmd_Argv(2));
    else if (argc == 4) RunChosenText(Cmd_Argv(3));
    return;
  }
  // The list's translation is looked up on its own so both print whole.
  char list[MAX_STRING_CHARS];
  Br_strncpyz(list, Trans_Gettext(modifierList), sizeof(list));
  Com_Printf(Trans_Gettext("if <value1> <operator> <value2> <cmdthen> (<cmdelse>) : compares the first two values "
                           "and executes <cmdthen> if true, <cmdelse> if false\n"
                           "if <modifiers> <cmdthen> (<cmdelse>) : check if modifiers are (not) pressed\n"
                           "-- modifiers are %s\n"
                           "-- commands are cvar names unless prefixed with / or \\\n"),
             list);
}

static void Cmd_Strcmp_f(void) {
  int argc = Cmd_Argc();
  if (argc != 5 && argc != 6) {
    Usage("strcmp <string1> <operator> <string2> <cmdthen> (<cmdelse>) : compares the first two strings and "
          "executes <cmdthen> if true, <cmdelse> if false\n");
    return;
  }
  const char *op = Cmd_Argv(2);
  brboolean equal = strcmp(Cmd_Argv(1), Cmd_Argv(3)) ? brfalse : brtrue;
  brboolean result;
  if (!strcmp(op, "=")) result = equal;
  else if (!strcmp(op, "!=")) result = equal ? brfalse : brtrue;
  else {
    Usage("invalid operator in strcmp command. valid operators are = != \n");
    return;
  }
  if (result) Cbuf_InsertText(Cmd_Argv(4));
  else if (argc == 6) Cbuf_InsertText(Cmd_Argv(5));
}

static void Cmd_ModCase_f(void) {
  int argc = Cmd_Argc();
  if (argc < 3) {
    Usage("modcase <modifiers> <command> [<modifiers> <command>] \xe2\x80\xa6 [<command>]\n");
    return;
  }
  int pairs = (argc - 1) / 2;
  int best = -1, bestScore = 0;
  for (int i = 0; i < pairs; i++) {
    modifierMask_t mask = ParseModifierMask(Cmd_Argv(1 + 2 * i));
    if (!mask.count) return;
    int score = ModifiersHold(mask) ? mask.count : 0;
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  if (best >= 0) RunChosenText(Cmd_Argv(2 + 2 * best));
  else if ((argc - 1) & 1) RunChosenText(Cmd_Argv(argc - 1));
}

// ---- arithmetic

static void Cmd_Calc_f(void) {
  const char *usage = "calc <number> <function> <number>, accepted functions: +, -, /, */x\n";
  if (Cmd_Argc() < 3) {
    Usage(usage);
    return;
  }
  const char *a = Cmd_Argv(1), *fn = Cmd_Argv(2), *b = Cmd_Argv(3);
  double x = strtod(a, nullptr), y = strtod(b, nullptr), r;
  if (!strcmp(fn, "+")) r = x + y;
  else if (!strcmp(fn, "-")) r = x - y;
  else if (!strcmp(fn, "*") || !strcmp(fn, "x")) r = x * y;
  else if (!strcmp(fn, "/")) {
    if (y == 0) {
      Usage("Cannot divide by 0!\n");
      return;
    }
    r = x / y;
  } else {
    Usage(usage);
    return;
  }
  Com_Printf("%s %s %s = %f\n", a, fn, b, r);
}

// Applies one of + - * /; false (after the message for division) when it
// cannot.
static brboolean Apply(const char *op, double x, double y, double *r, brboolean *known) {
  *known = brtrue;
  if (!strcmp(op, "+")) *r = x + y;
  else if (!strcmp(op, "-")) *r = x - y;
  else if (!strcmp(op, "*")) *r = x * y;
  else if (!strcmp(op, "/")) {
    if (y == 0) {
      Usage("Cannot divide by 0!\n");
      return brfalse;
    }
    *r = x / y;
  } else {
    *known = brfalse;
    return brfalse;
  }
  return brtrue;
}

static void Cmd_Math_f(void) {
  int argc = Cmd_Argc();
  const char *name = Cmd_Argv(1);
  double r = 0;
  brboolean known = brfalse, ok = brfalse;
  if (argc == 3) {
    double v = Cvar_VariableValue(name);
    if (!strcmp(Cmd_Argv(2), "++")) r = v + 1, ok = known = brtrue;
    else if (!strcmp(Cmd_Argv(2), "--")) r = v - 1, ok = known = brtrue;
  } else if (argc == 4) {
    ok = Apply(Cmd_Argv(2), Cvar_VariableValue(name), strtod(Cmd_Argv(3), nullptr), &r, &known);
  } else if (argc == 6) {
    ok = Apply(Cmd_Argv(4), strtod(Cmd_Argv(3), nullptr), strtod(Cmd_Argv(5), nullptr), &r, &known);
  }
  if (!known) {
    Usage("math <variableToSet> = <value1> <operator> <value2>\nmath <variableToSet> <operator> <value1>\n"
          "math <variableToSet> ++\nmath <variableToSet> --\nvalid operators are + - * / \n");
    return;
  }
  if (ok) Cvar_SetValueLatched(name, (float)r);
}

static void Cmd_Concat_f(void) {
  if (Cmd_Argc() < 3) {
    Usage("concat <variableToSet> <variable1> \xe2\x80\xa6 <variableN> : concatenates variable1 to variableN and "
          "sets the result to variableToSet\n");
    return;
  }
  char joined[CONCAT_SIZE] = "";
  for (int i = 2; i < Cmd_Argc(); i++) Br_strcat(joined, sizeof(joined), Cvar_VariableString(Cmd_Argv(i)));
  Cvar_Set(Cmd_Argv(1), joined);
}

static void Cmd_Random_f(void) {
  if (Cmd_Argc() != 4) {
    Usage("random <variableToSet> <value1> <value2>\n");
    return;
  }
  long a = strtol(Cmd_Argv(2), nullptr, 10), b = strtol(Cmd_Argv(3), nullptr, 10);
  long low = a < b ? a : b, high = a < b ? b : a;
  double r = rand() * (1.0 / 2147483648.0);
  // The span of two extreme values does not fit a long, and the rounded
  // result may lie just past LONG_MAX: both are taken in floating point.
  float result = (float)((double)low + r * ((double)high - (double)low));
  Cvar_SetValueLatched(Cmd_Argv(1), truncf(result));
}

// ---- aliases

static cmd_alias_t *FindAlias(const char *name) {
  for (cmd_alias_t *a = cmd_aliases; a; a = a->next)
    if (!Br_stricmp(a->name, name)) return a;
  return nullptr;
}

static void Cmd_RunAlias_f(void) {
  const char *name = Cmd_Argv(0);
  cmd_alias_t *a = FindAlias(name);
  if (!a) {
    // A leftover alias command must not end the process.
    Com_Printf(Trans_Gettext("WARNING: Alias %s doesn't exist\n"), name);
    return;
  }
  char line[ALIAS_LINE_SIZE];
  Com_sprintf(line, sizeof(line), "%s %s", a->exec, Cmd_ArgsFrom(1));
  Cbuf_InsertText(line);
}

// Removes every alias-runner command named like `name` in any case, so no
// spelling of a deleted alias is left behind.
static void RemoveAliasCommands(const char *name) {
  for (;;) {
    cmd_function_t *c = Cmd_FindCommand(name);
    while (c && (Br_stricmp(c->name, name) || c->isButtonCommand || c->function != Cmd_RunAlias_f)) c = c->next;
    if (!c) return;
    // The whole name, however long: a cut copy would match nothing and this
    // loop would never end.
    std::string exact = c->name;
    Cmd_RemoveCommand(exact.c_str());
  }
}

static void FreeAlias(cmd_alias_t *a) {
  Z_Free(a->name);
  Z_Free(a->exec);
  Z_Free(a);
}

static void Cmd_Alias_f(void) {
  if (Cmd_Argc() < 2) {
    Usage("alias <name> : show an alias\n");
    Usage("alias <name> <exec> : create an alias\n");
    return;
  }
  const char *name = Cmd_Argv(1);
  cmd_alias_t *a = FindAlias(name);
  if (Cmd_Argc() == 2) {
    if (a) Com_Printf("%s \xe2\x87\x92 %s\n", a->name, a->exec);
    else Com_Printf(Trans_Gettext("Alias %s does not exist\n"), name);
    cvar_modifiedFlags |= CVF_ARCHIVED;
    return;
  }
  if (!Br_stricmp(Cmd_Argv(2), name)) {
    Usage("Can't make an alias to itself\n");
    return;
  }
  for (cmd_function_t *c = Cmd_FindCommand(name); c; c = c->next) {
    if (Br_stricmp(c->name, name)) continue;
    if (c->isButtonCommand || c->function != Cmd_RunAlias_f) {
      Usage("Can't override a builtin function with an alias\n");
      return;
    }
  }
  const char *body = BodyFrom(2);
  if (a) {
    Z_Free(a->exec);
    a->exec = CopyString(body);
  } else {
    a = (cmd_alias_t *)S_Malloc(sizeof(*a));
    a->name = CopyString(name);
    a->exec = CopyString(body);
    a->next = cmd_aliases;
    cmd_aliases = a;
  }
  Cmd_AddCommand(name, Cmd_RunAlias_f);
  cvar_modifiedFlags |= CVF_ARCHIVED;
}

static void Cmd_UnAlias_f(void) {
  if (Cmd_Argc() < 2) {
    Usage("unalias <name> : delete an alias\n");
    return;
  }
  const char *name = Cmd_Argv(1);
  for (cmd_alias_t **back = &cmd_aliases; *back; back = &(*back)->next) {
    cmd_alias_t *a = *back;
    if (Br_stricmp(a->name, name)) continue;
    *back = a->next;
    RemoveAliasCommands(a->name);
    FreeAlias(a);
    cvar_modifiedFlags |= CVF_ARCHIVED;
    return;
  }
}

static void Cmd_ClearAliases_f(void) {
  while (cmd_aliases) {
    cmd_alias_t *a = cmd_aliases;
    cmd_aliases = a->next;
    RemoveAliasCommands(a->name);
    FreeAlias(a);
  }
  cvar_modifiedFlags |= CVF_ARCHIVED;
}

static void Cmd_AliasList_f(void) {
  const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  int count = 0;
  for (cmd_alias_t *a = cmd_aliases; a; a = a->next) {
    if (filter && !Com_Filter(filter, a->name, 0)) continue;
    Com_Printf("%s \xe2\x87\x92 %s\n", a->name, a->exec);
    count++;
  }
  Com_Printf("%i aliases\n", count);
}

void Cmd_AliasCompletion(void (*callback)(const char *s)) {
  for (cmd_alias_t *a = cmd_aliases; a; a = a->next) callback(a->name);
}

// ---- delays

static void Cmd_Delay_f(void) {
  int argc = Cmd_Argc();
  if (argc != 3 && argc != 4) {
    Usage("delay (name) <delay in milliseconds> <command>\ndelay <delay in frames>f <command>\n"
          "executes <command> after the delay\n");
    return;
  }
  const char *name, *delayWord, *text;
  if (Cmd_Argv(1)[0] >= '0' && Cmd_Argv(1)[0] <= '9') {
    name = "";
    delayWord = Cmd_Argv(1);
    text = BodyFrom(2);
  } else {
    name = Cmd_Argv(1);
    delayWord = Cmd_Argv(2);
    text = BodyFrom(3);
  }
  long n = strtol(delayWord, nullptr, 10);
  if (n <= 0) {
    Usage("delay: the delay must be a positive integer\n");
    return;
  }
  struct delayed_cmd_s *slot = nullptr;
  for (auto &d : delayed_cmd)
    if (!d.delay) {
      slot = &d;
      break;
    }
  if (!slot) {
    Usage("WARNING: Maximum amount of delayed commands reached\n");
    return;
  }
  // A delay as long as a long can hold must neither wrap the slot's deadline
  // negative (it would run at once) nor to 0 (the slot would look free): it
  // waits as long as the slot can count.
  size_t len = strlen(delayWord);
  if (len && delayWord[len - 1] == 'f') {
    slot->type = CMD_DELAY_FRAME;
    slot->delay = n < INT_MAX ? (int)n + 1 : INT_MAX;
  } else {
    slot->type = CMD_DELAY_MSEC;
    int64_t due = (int64_t)Sys_Milliseconds() + n;
    slot->delay = due > INT_MAX ? INT_MAX : due == 0 ? 1 : (int)due;
  }
  Br_strncpyz(slot->text, text, sizeof(slot->text));
  Br_strncpyz(slot->name, name, sizeof(slot->name));
}

void Cdelay_Frame(void) {
  int now = Sys_Milliseconds();
  for (auto &d : delayed_cmd) {
    if (!d.delay) continue;
    brboolean due;
    if (d.type == CMD_DELAY_MSEC) {
      due = now > d.delay ? brtrue : brfalse;
    } else {
      d.delay--;
      due = d.delay == 1 ? brtrue : brfalse;
    }
    if (!due) continue;
    // Freed before it runs: the text may schedule a delay in this slot.
    char text[DELAY_TEXT_SIZE];
    Br_strncpyz(text, d.text, sizeof(text));
    d.delay = 0;
    Cbuf_ExecuteText(EXEC_NOW, text);
  }
}

static void Cmd_Undelay_f(void) {
  if (Cmd_Argc() < 2) {
    Usage("undelay <name> (command)\nremoves all commands with <name> in them.\nif (command) is specified, the "
          "removal will be limited only to delays whose commands contain (command).\n");
    return;
  }
  const char *name = Cmd_Argv(1), *text = Cmd_Argv(2);
  for (auto &d : delayed_cmd)
    if (d.delay && strstr(d.name, name) && strstr(d.text, text)) d.delay = 0;
}

static void Cmd_UndelayAll_f(void) {
  for (auto &d : delayed_cmd) d.delay = 0;
}

void Cmd_DelayCompletion(void (*callback)(const char *s)) {
  for (auto &d : delayed_cmd)
    if (d.delay) callback(d.name);
}

// ---- argument completion

static void Cmd_CompleteCfgName(char *args, int argNum) {
  if (argNum == 2) Field_CompleteFilename("", "cfg", brfalse);
}

static void Cmd_CompleteAliasName(char *args, int argNum) {
  if (argNum == 2) Field_CompleteAlias();
}

static void Cmd_CompleteUnDelay(char *args, int argNum) {
  if (argNum == 2) Field_CompleteDelay();
}

// Completes what follows the first `words` words as a variable name.
static void CompleteVariableAfter(char *args, int words) {
  char *p = Com_SkipTokens(args, words, " ");
  if (p > args) Field_CompleteCommand(p, brfalse, brtrue);
}

static void Cmd_CompleteIf(char *args, int argNum) {
  if (argNum == 5 || argNum == 6) CompleteVariableAfter(args, argNum - 1);
}

static void Cmd_CompleteConcat(char *args, int argNum) {
  if (argNum > 1) CompleteVariableAfter(args, argNum - 1);
}

// The command word of a delay: argument 3 after an anonymous delay value,
// argument 4 after a name and a value.
static void Cmd_CompleteDelay(char *args, int argNum) {
  if (argNum != 3 && argNum != 4) return;
  char *first = Com_SkipTokens(args, 1, " ");
  if (first == args) return;
  brboolean anonymous = (*first >= '0' && *first <= '9') ? brtrue : brfalse;
  if (argNum != (anonymous ? 3 : 4)) return;
  char *p = Com_SkipTokens(args, argNum - 1, " ");
  if (p > args) Field_CompleteCommand(p, brtrue, brtrue);
}

// ---- registration

static const struct {
  const char *name;
  xcommand_t function;
  completionFunc_t complete;
} scriptCommands[] = {
    {"cmdlist", Cmd_List_f, nullptr},
    {"exec", Cmd_Exec_f, Cmd_CompleteCfgName},
    {"vstr", Cmd_Vstr_f, Cvar_CompleteCvarName},
    {"echo", Cmd_Echo_f, nullptr},
    {"wait", Cmd_Wait_f, nullptr},
    {"modcase", Cmd_ModCase_f, nullptr},
    {"if", Cmd_If_f, Cmd_CompleteIf},
    {"calc", Cmd_Calc_f, nullptr},
    {"math", Cmd_Math_f, Cvar_CompleteCvarName},
    {"concat", Cmd_Concat_f, Cmd_CompleteConcat},
    {"strcmp", Cmd_Strcmp_f, Cmd_CompleteIf},
    {"alias", Cmd_Alias_f, Cmd_CompleteAliasName},
    {"unalias", Cmd_UnAlias_f, Cmd_CompleteAliasName},
    {"aliaslist", Cmd_AliasList_f, nullptr},
    {"clearaliases", Cmd_ClearAliases_f, nullptr},
    {"delay", Cmd_Delay_f, Cmd_CompleteDelay},
    {"undelay", Cmd_Undelay_f, Cmd_CompleteUnDelay},
    {"undelayAll", Cmd_UndelayAll_f, nullptr},
    {"random", Cmd_Random_f, nullptr},
};

void Cmd_Init(void) {
  for (const auto &c : scriptCommands) {
    Cmd_AddCommand(c.name, c.function);
    if (c.complete) Cmd_SetCommandCompletionFunc(c.name, c.complete);
  }
}
