// cl_keys.cpp: the client's keys: the table of key states and bindings, the
// key names, the binding commands, the binding lines of the configuration
// file, and the routing of every key and character event to the console,
// the ui module, the cgame module or the key's binding.
//
// Owns keys, anykeydown, the overstrike mode and the console's input line.
// The key commands are registered on every engine (dedicated ones too), so
// that the configuration file's binding lines always run. Bindings come from
// the player, the configuration file and the modules: a binding never adds a
// command line of its own to the configuration file. Main thread only.
#include "client.h"

#include "snd_public.h"

// ---- limits

#define KEY_HASH_FACTOR 119  // weight of the first byte in the binding hash
#define KEYNAME_HEX_LEN 4    // "0x" and two hexadecimal digits
#define CONSOLE_SCROLL_FAST 3  // pages per wheel step with Ctrl held

// ---- state

brkey_t keys[MAX_KEYS];
int anykeydown;
brboolean key_overstrikeMode;
field_t g_consoleField;
int g_console_field_width = CON_DEFAULT_WIDTH;
field_t chatField;
cvar_t *cl_consoleKeys;

typedef struct {
  const char *name;
  int keynum;
} keyname_t;

// When a number has several names, the first is its canonical name; all
// are accepted. The console key (361) and the double quote have none.
static const keyname_t keynames[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"SPACE", 32}, {"BACKSPACE", 127}, {"UPARROW", 132},
    {"DOWNARROW", 133}, {"LEFTARROW", 134}, {"RIGHTARROW", 135}, {"BACKSLASH", 92}, {"ALT", 136},
    {"CTRL", 137}, {"SHIFT", 138}, {"COMMAND", 128}, {"CAPSLOCK", 129}, {"F1", 145}, {"F2", 146}, {"F3", 147},
    {"F4", 148}, {"F5", 149}, {"F6", 150}, {"F7", 151}, {"F8", 152}, {"F9", 153}, {"F10", 154}, {"F11", 155},
    {"F12", 156}, {"F13", 157}, {"F14", 158}, {"F15", 159}, {"INS", 139}, {"DEL", 140}, {"PGDN", 141},
    {"PGUP", 142}, {"HOME", 143}, {"END", 144}, {"MOUSE1", 178}, {"MOUSE2", 179}, {"MOUSE3", 180},
    {"MOUSE4", 181}, {"MOUSE5", 182}, {"MWHEELUP", 184}, {"MWHEELDOWN", 183}, {"JOY1", 185}, {"JOY2", 186},
    {"JOY3", 187}, {"JOY4", 188}, {"JOY5", 189}, {"JOY6", 190}, {"JOY7", 191}, {"JOY8", 192}, {"JOY9", 193},
    {"JOY10", 194}, {"JOY11", 195}, {"JOY12", 196}, {"JOY13", 197}, {"JOY14", 198}, {"JOY15", 199},
    {"JOY16", 200}, {"JOY17", 201}, {"JOY18", 202}, {"JOY19", 203}, {"JOY20", 204}, {"JOY21", 205},
    {"JOY22", 206}, {"JOY23", 207}, {"JOY24", 208}, {"JOY25", 209}, {"JOY26", 210}, {"JOY27", 211},
    {"JOY28", 212}, {"JOY29", 213}, {"JOY30", 214}, {"JOY31", 215}, {"JOY32", 216}, {"AUX1", 217},
    {"AUX2", 218}, {"AUX3", 219}, {"AUX4", 220}, {"AUX5", 221}, {"AUX6", 222}, {"AUX7", 223}, {"AUX8", 224},
    {"AUX9", 225}, {"AUX10", 226}, {"AUX11", 227}, {"AUX12", 228}, {"AUX13", 229}, {"AUX14", 230},
    {"AUX15", 231}, {"AUX16", 232}, {"KP_HOME", 160}, {"KP_7", 160}, {"KP_UPARROW", 161}, {"KP_8", 161},
    {"KP_PGUP", 162}, {"KP_9", 162}, {"KP_LEFTARROW", 163}, {"KP_4", 163}, {"KP_5", 164},
    {"KP_RIGHTARROW", 165}, {"KP_6", 165}, {"KP_END", 166}, {"KP_1", 166}, {"KP_DOWNARROW", 167},
    {"KP_2", 167}, {"KP_PGDN", 168}, {"KP_3", 168}, {"KP_ENTER", 169}, {"KP_INS", 170}, {"KP_0", 170},
    {"KP_DEL", 171}, {"KP_PERIOD", 171}, {"KP_SLASH", 172}, {"KP_MINUS", 173}, {"KP_PLUS", 174},
    {"KP_NUMLOCK", 175}, {"KP_STAR", 176}, {"KP_EQUALS", 177}, {"PAUSE", 131}, {"SEMICOLON", 59},
    {"WORLD_0", 233}, {"WORLD_1", 234}, {"WORLD_2", 235}, {"WORLD_3", 236}, {"WORLD_4", 237},
    {"WORLD_5", 238}, {"WORLD_6", 239}, {"WORLD_7", 240}, {"WORLD_8", 241}, {"WORLD_9", 242},
    {"WORLD_10", 243}, {"WORLD_11", 244}, {"WORLD_12", 245}, {"WORLD_13", 246}, {"WORLD_14", 247},
    {"WORLD_15", 248}, {"WORLD_16", 249}, {"WORLD_17", 250}, {"WORLD_18", 251}, {"WORLD_19", 252},
    {"WORLD_20", 253}, {"WORLD_21", 254}, {"WORLD_22", 255}, {"WORLD_23", 256}, {"WORLD_24", 257},
    {"WORLD_25", 258}, {"WORLD_26", 259}, {"WORLD_27", 260}, {"WORLD_28", 261}, {"WORLD_29", 262},
    {"WORLD_30", 263}, {"WORLD_31", 264}, {"WORLD_32", 265}, {"WORLD_33", 266}, {"WORLD_34", 267},
    {"WORLD_35", 268}, {"WORLD_36", 269}, {"WORLD_37", 270}, {"WORLD_38", 271}, {"WORLD_39", 272},
    {"WORLD_40", 273}, {"WORLD_41", 274}, {"WORLD_42", 275}, {"WORLD_43", 276}, {"WORLD_44", 277},
    {"WORLD_45", 278}, {"WORLD_46", 279}, {"WORLD_47", 280}, {"WORLD_48", 281}, {"WORLD_49", 282},
    {"WORLD_50", 283}, {"WORLD_51", 284}, {"WORLD_52", 285}, {"WORLD_53", 286}, {"WORLD_54", 287},
    {"WORLD_55", 288}, {"WORLD_56", 289}, {"WORLD_57", 290}, {"WORLD_58", 291}, {"WORLD_59", 292},
    {"WORLD_60", 293}, {"WORLD_61", 294}, {"WORLD_62", 295}, {"WORLD_63", 296}, {"WORLD_64", 297},
    {"WORLD_65", 298}, {"WORLD_66", 299}, {"WORLD_67", 300}, {"WORLD_68", 301}, {"WORLD_69", 302},
    {"WORLD_70", 303}, {"WORLD_71", 304}, {"WORLD_72", 305}, {"WORLD_73", 306}, {"WORLD_74", 307},
    {"WORLD_75", 308}, {"WORLD_76", 309}, {"WORLD_77", 310}, {"WORLD_78", 311}, {"WORLD_79", 312},
    {"WORLD_80", 313}, {"WORLD_81", 314}, {"WORLD_82", 315}, {"WORLD_83", 316}, {"WORLD_84", 317},
    {"WORLD_85", 318}, {"WORLD_86", 319}, {"WORLD_87", 320}, {"WORLD_88", 321}, {"WORLD_89", 322},
    {"WORLD_90", 323}, {"WORLD_91", 324}, {"WORLD_92", 325}, {"WORLD_93", 326}, {"WORLD_94", 327},
    {"WORLD_95", 328}, {"WINDOWS", 329}, {"COMPOSE", 330}, {"MODE", 331}, {"HELP", 332}, {"PRINT", 333},
    {"SYSREQ", 334}, {"SCROLLOCK", 335}, {"BREAK", 336}, {"MENU", 337}, {"POWER", 130}, {"EURO", 338},
    {"UNDO", 339}, {"XBOX360_A", 340}, {"XBOX360_B", 341}, {"XBOX360_X", 342}, {"XBOX360_Y", 343},
    {"XBOX360_LB", 344}, {"XBOX360_RB", 345}, {"XBOX360_START", 346}, {"XBOX360_GUIDE", 347},
    {"XBOX360_LS", 348}, {"XBOX360_RS", 349}, {"XBOX360_BACK", 350}, {"XBOX360_LT", 351}, {"XBOX360_RT", 352},
    {"XBOX360_DPAD_UP", 353}, {"XBOX360_DPAD_RIGHT", 354}, {"XBOX360_DPAD_DOWN", 355},
    {"XBOX360_DPAD_LEFT", 356}, {"XBOX360_DPAD_RIGHTUP", 357}, {"XBOX360_DPAD_RIGHTDOWN", 358},
    {"XBOX360_DPAD_LEFTUP", 359}, {"XBOX360_DPAD_LEFTDOWN", 360},
    {nullptr, 0}};

// ---- names

static brboolean Key_InTable(int keynum) { return keynum >= 0 && keynum < MAX_KEYS ? brtrue : brfalse; }

// A one-byte name is its byte read unsigned, so that every byte above 0x7f
// names a key of its own (the console-key list names such keys).
int Key_StringToKeynum(const char *str) {
  if (!str || !str[0]) return -1;
  if (!str[1]) return str[0] == '\n' ? -1 : (unsigned char)str[0];
  if (strlen(str) == KEYNAME_HEX_LEN && str[0] == '0' && str[1] == 'x') {
    int n = Com_HexStrToInt(str);
    if (n >= 0) return n;
  }
  for (const keyname_t *kn = keynames; kn->name; kn++)
    if (!Br_stricmp(str, kn->name)) return kn->keynum;
  return -1;
}

// The name alone, without the range answers; null for a number without one.
static const char *Key_TableName(int keynum) {
  for (const keyname_t *kn = keynames; kn->name; kn++)
    if (kn->keynum == keynum) return kn->name;
  return nullptr;
}

const char *Key_KeynumToString(int keynum) {
  static char tinystr[8];
  if (keynum == -1) return "<KEY NOT FOUND>";
  if (keynum < -1 || keynum >= MAX_KEYS) return "<OUT OF RANGE>";
  if (keynum > 32 && keynum < 127 && keynum != '"' && keynum != ';' && keynum != '\\') {
    tinystr[0] = (char)keynum;
    tinystr[1] = 0;
    return tinystr;
  }
  const char *name = Key_TableName(keynum);
  if (name) return name;
  // Above 255 (only the console key) the number needs three digits; such a
  // name does not read back, and no binding line is written for it.
  Com_sprintf(tinystr, sizeof(tinystr), "0x%02x", keynum);
  return tinystr;
}

void Key_KeynameCompletion(void (*callback)(const char *s)) {
  for (const keyname_t *kn = keynames; kn->name; kn++) callback(kn->name);
}

// ---- bindings

int Key_HashBinding(const char *binding) {
  int hash = 0;
  for (int i = 0; binding && binding[i]; i++) {
    signed char c = (signed char)binding[i];
    if (c >= 'A' && c <= 'Z') c = (signed char)(c - 'A' + 'a');
    hash += c * (i + KEY_HASH_FACTOR);
  }
  return hash & (KEY_HASH_SIZE - 1);
}

brboolean Key_GetOverstrikeMode(void) { return key_overstrikeMode; }
void Key_SetOverstrikeMode(brboolean state) { key_overstrikeMode = state ? brtrue : brfalse; }
brboolean Key_IsDown(int keynum) { return Key_InTable(keynum) ? keys[keynum].down : brfalse; }
const char *Key_GetBinding(int keynum) { return Key_InTable(keynum) ? keys[keynum].binding : ""; }

int Key_GetKey(const char *binding) {
  if (!binding) return -1;
  for (int i = 0; i < MAX_KEYS; i++)
    if (keys[i].binding && !Br_stricmp(binding, keys[i].binding)) return i;
  return -1;
}

void Key_GetBindingByString(const char *binding, int *key1, int *key2) {
  *key1 = *key2 = -1;
  if (!binding) return;
  const int hash = Key_HashBinding(binding);
  for (int i = 0; i < MAX_KEYS; i++) {
    if (!keys[i].binding || keys[i].hash != hash || Br_stricmp(binding, keys[i].binding)) continue;
    if (*key1 == -1) {
      *key1 = i;
    } else {
      *key2 = i;
      return;
    }
  }
}

void Key_SetBinding(int keynum, const char *binding) {
  if (!Key_InTable(keynum)) return;
  if (keys[keynum].binding) Z_Free(keys[keynum].binding);
  keys[keynum].binding = binding ? CopyString(binding) : nullptr;
  keys[keynum].hash = Key_HashBinding(binding);
  cvar_modifiedFlags |= CVF_ARCHIVED;
}

// A binding as one quoted word of a binding line. The script loader strips
// "//" and "/*" comments before anything is parsed, escapes or not, so a
// slash that follows a slash is written escaped; the other escapes are the
// tokenizer's own. Line ends become ";" (which also ends a command when read
// back): a binding stored by a module cannot put a line of its own into the
// file.
static void Key_QuoteBinding(const char *binding, char *out, int size) {
  const char *plain = Cmd_QuoteString(binding);
  if (plain[0] != '"' && !strchr(binding, '\n') && !strchr(binding, '\r')) {
    Br_strncpyz(out, plain, size);
    return;
  }
  int o = 0;
  out[o++] = '"';
  for (const char *s = binding; *s && o < size - 4; s++) {
    char c = *s == '\n' || *s == '\r' ? ';' : *s;
    const bool escape = c == '"' || c == '\\' || c == '$' || ((c == '/' || c == '*') && o > 1 && out[o - 1] == '/');
    if (escape) out[o++] = '\\';
    out[o++] = c;
  }
  out[o++] = '"';
  out[o] = 0;
}

// The configuration's binding lines. A key whose name does not read back as
// that key gets no line.
void Key_WriteBindings(fileHandle_t f) {
  FS_Printf(f, "unbindall\n");
  for (int i = 0; i < MAX_KEYS; i++) {
    const char *b = keys[i].binding;
    if (!b || !b[0]) continue;
    const char *name = Key_KeynumToString(i);
    if (Key_StringToKeynum(name) != i) continue;
    char quoted[MAX_STRING_CHARS * 2 + 3];
    Key_QuoteBinding(b, quoted, sizeof(quoted));
    FS_Printf(f, "bind %s %s\n", name, quoted);
  }
}

// ---- commands

static void Key_Unbind_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("unbind <key> : remove commands from a key\n"));
    return;
  }
  int b = Key_StringToKeynum(Cmd_Argv(1));
  if (b == -1) {
    Com_Printf(Trans_Gettext("\"%s\" isn't a valid key\n"), Cmd_Argv(1));
    return;
  }
  Key_SetBinding(b, "");
}

static void Key_Unbindall_f(void) {
  for (int i = 0; i < MAX_KEYS; i++)
    if (keys[i].binding) Key_SetBinding(i, "");
  cvar_modifiedFlags |= CVF_ARCHIVED;
}

static void Key_Bind_f(void) {
  const int c = Cmd_Argc();
  if (c < 2) {
    Com_Printf("%s", Trans_Gettext("bind <key> [command] : attach a command to a key\n"));
    return;
  }
  int b = Key_StringToKeynum(Cmd_Argv(1));
  if (b == -1) {
    Com_Printf(Trans_Gettext("\"%s\" isn't a valid key\n"), Cmd_Argv(1));
    return;
  }
  if (c == 2) {
    if (Key_InTable(b) && keys[b].binding)
      Com_Printf("\"%s\" = %s\n", Cmd_Argv(1), Cmd_QuoteString(keys[b].binding));
    else
      Com_Printf(Trans_Gettext("\"%s\" is not bound\n"), Cmd_Argv(1));
    return;
  }
  Key_SetBinding(b, c == 3 ? Cmd_Argv(2) : Cmd_ArgsFrom(2));
}

static void Key_EditBind_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("editbind <key> : edit a key binding (in the in-game console)"));
    return;
  }
  int b = Key_StringToKeynum(Cmd_Argv(1));
  if (b == -1) {
    Com_Printf(Trans_Gettext("\"%s\" isn't a valid key\n"), Cmd_Argv(1));
    return;
  }
  const char *binding = Key_GetBinding(b);
  char line[MAX_EDIT_LINE];
  Com_sprintf(line, sizeof(line), "/bind %s %s", Key_KeynumToString(b), binding ? Cmd_QuoteString(binding) : "");
  Con_OpenConsole_f();
  Field_Set(&g_consoleField, line);
}

static void Key_Bindlist_f(void) {
  for (int i = 0; i < MAX_KEYS; i++)
    if (keys[i].binding && keys[i].binding[0]) Com_Printf("%s = %s\n", Key_KeynumToString(i), keys[i].binding);
}

// Argument 2: key names; from argument 3 on, a command line.
static void Key_CompleteBind(char *args, int argNum) {
  if (argNum == 2) {
    Field_CompleteKeyname();
    return;
  }
  if (argNum < 3) return;
  char *p = Com_SkipTokens(args, 2, " ");
  if (p > args) Field_CompleteCommand(p, brtrue, brtrue);
}

static void Key_CompleteUnbind(char *args, int argNum) {
  if (argNum == 2) Field_CompleteKeyname();
}

static void Key_CompleteEditbind(char *args, int argNum) { Field_CompleteKeyname(); }

static const struct {
  const char *name;
  xcommand_t function;
  completionFunc_t complete;
} keyCommands[] = {
    {"bind", Key_Bind_f, Key_CompleteBind},
    {"unbind", Key_Unbind_f, Key_CompleteUnbind},
    {"unbindall", Key_Unbindall_f, nullptr},
    {"bindlist", Key_Bindlist_f, nullptr},
    {"editbind", Key_EditBind_f, Key_CompleteEditbind},
};

void CL_InitKeyCommands(void) {
  for (const auto &c : keyCommands) {
    Cmd_AddCommand(c.name, c.function);
    if (c.complete) Cmd_SetCommandCompletionFunc(c.name, c.complete);
  }
}

// ---- the modules' key events

extern vm_t *uivm;

static void Key_ToUI(int key, int down) {
  if (uivm) VM_Call(uivm, UI_KEY_EVENT, key, down);
}

static void Key_ToCGame(int key, int down) {
  if (cgvm) VM_Call(cgvm, CG_KEY_EVENT, key, down);
}

// ---- the console's keys

static brboolean Key_Ctrl(void) { return keys[K_CTRL].down; }
static brboolean Key_Shift(void) { return keys[K_SHIFT].down; }

// Keys that end a completion in progress.
static brboolean Console_EndsCompletion(int key) {
  if (key == K_ENTER || key == K_KP_ENTER || (key == 'l' && Key_Ctrl())) return brtrue;
  if (key >= 32 && key <= 127) return brtrue;
  switch (key) {
    case K_LEFTARROW: case K_RIGHTARROW: case K_KP_LEFTARROW: case K_KP_5: case K_KP_RIGHTARROW:
    case K_KP_SLASH: case K_KP_MINUS: case K_KP_PLUS: case K_KP_STAR: case K_KP_EQUALS:
      return brtrue;
    default:
      return brfalse;
  }
}

static void Console_Enter(void) {
  field_t *f = &g_consoleField;
  if (cls.state != CA_ACTIVE && f->buffer[0] != '\\' && f->buffer[0] != '/') {
    char line[MAX_EDIT_LINE];
    Com_sprintf(line, sizeof(line), "\\%s", f->buffer);
    Br_strncpyz(f->buffer, line, sizeof(f->buffer));
    f->cursor++;
  }
  Com_Printf("]%s\n", f->buffer);
  if (!f->buffer[0]) return;

  if (f->buffer[0] == '\\' || f->buffer[0] == '/') {
    Cbuf_AddText(f->buffer + 1);
    Cbuf_AddText("\n");
  } else {
    // Chat: escaped, so that ";", "$" and "//" stay words of the chat line
    // instead of ending it, expanding settings or starting a comment.
    Cbuf_AddText("cmd say ");
    Cbuf_AddText(Cmd_EscapeString(f->buffer));
    Cbuf_AddText("\n");
  }
  Hist_Add(f->buffer);
  if (cls.state == CA_DISCONNECTED) SCR_UpdateScreen();
  Field_Clear(f);
}

void Console_Key(int key) {
  if (keys[K_ALT].down || keys[K_COMMAND].down || keys[K_MODE].down || keys[K_SUPER].down) return;
  if (Console_EndsCompletion(key)) con.acLength = 0;
  field_t *f = &g_consoleField;

  if (key == K_TAB) {
    Cmd_TokenizeString(f->buffer);
    Field_AutoComplete(f, "]");
    return;
  }
  if (key == K_ENTER || key == K_KP_ENTER) {
    Console_Enter();
    return;
  }
  if (key == 'l' && Key_Ctrl()) {
    Cbuf_AddText("clear\n");
    return;
  }
  if (key == K_UPARROW || key == K_KP_UPARROW || (key == K_MWHEELUP && Key_Shift()) || (key == 'p' && Key_Ctrl())) {
    con.acLength = 0;
    const char *line = Hist_Prev();
    if (line) Field_Set(f, line);
    return;
  }
  if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (key == K_MWHEELDOWN && Key_Shift()) ||
      (key == 'n' && Key_Ctrl())) {
    con.acLength = 0;
    const char *line = Hist_Next();
    if (line) {
      Field_Set(f, line);
    } else if (f->buffer[0]) {
      Hist_Add(f->buffer);
      Field_Clear(f);
    }
    return;
  }
  if (key == K_PGUP || key == K_KP_PGUP) {
    Con_PageUp();
    return;
  }
  if (key == K_PGDN || key == K_KP_PGDN) {
    Con_PageDown();
    return;
  }
  if (key == K_MWHEELUP || key == K_MWHEELDOWN) {
    for (int i = 0; i < (Key_Ctrl() ? CONSOLE_SCROLL_FAST : 1); i++) {
      if (key == K_MWHEELUP) Con_PageUp();
      else Con_PageDown();
    }
    return;
  }
  if ((key == K_HOME || key == K_KP_HOME) && Key_Ctrl()) {
    Con_Top();
    return;
  }
  if ((key == K_END || key == K_KP_END) && Key_Ctrl()) {
    Con_Bottom();
    return;
  }
  Field_KeyDownEvent(f, key);
}

// ---- key events

// Keypad keys that, with Num Lock on, are for their bindings only.
static brboolean Key_KeypadOnly(int key) {
  const bool keypad = (key >= K_KP_HOME && key <= K_KP_PGDN) || key == K_KP_INS || key == K_KP_DEL || key == K_KP_EQUALS;
  return keypad && Sys_IsNumLockDown() ? brtrue : brfalse;
}

static void Key_RunBinding(int key, unsigned time) {
  const char *b = keys[key].binding;
  if (!b || !b[0]) return;
  if (b[0] == '+') {
    Cbuf_AddText(va("%s %i %i\n", b, key, time));
  } else {
    Cbuf_AddText(b);
    Cbuf_AddText("\n");
  }
}

static void Key_EscapePressed(void) {
  if (cls.keyCatchers & KCATCH_CGAME) {
    cls.keyCatchers &= ~KCATCH_CGAME;
    if (cgvm) VM_Call(cgvm, CG_EVENT_HANDLING, CGAME_EVENT_NONE);
    return;
  }
  if (cls.keyCatchers & KCATCH_UI) {
    Key_ToUI(K_ESCAPE, brtrue);
    return;
  }
  if (cls.state != CA_ACTIVE || clc.demoplaying) {
    CL_Disconnect_f();
    S_StopAllSounds();
    CL_UISetActiveMenu(UIMENU_MAIN);
    return;
  }
  if (cls.keyCatchers & KCATCH_CONSOLE) {
    Con_ToggleConsole_f();
    return;
  }
  CL_UISetActiveMenu(UIMENU_INGAME);
}

void CL_KeyEvent(int key, brboolean down, unsigned time) {
  if (key == 0 || !Key_InTable(key)) return;
  const brboolean keypadOnly = Key_KeypadOnly(key);

  keys[key].down = down;
  if (down) {
    if (++keys[key].repeats == 1) anykeydown++;
  } else {
    keys[key].repeats = 0;
    if (--anykeydown < 0) anykeydown = 0;
  }

  if (key == K_ENTER && down && keys[K_ALT].down) {
    Cvar_Set("r_fullscreen", Cvar_VariableIntegerValue("r_fullscreen") == 0 ? "1" : "0");
    return;
  }
  if (key == K_TAB && keys[K_ALT].down && cl_altTab && cl_altTab->integer) {
    Key_ClearStates();
    Cvar_Set("r_minimize", "1");
    return;
  }
  if (key == K_CONSOLE || (key == K_ESCAPE && keys[K_SHIFT].down)) {
    if (down) {
      Con_ToggleConsole_f();
      Key_ClearStates();
    }
    return;
  }

  if (!down) {
    // Whatever holds the keyboard now: a button held while a menu or the
    // console opened must still be released.
    const char *b = keys[key].binding;
    if (b && b[0] == '+') Cbuf_AddText(va("-%s %i %i\n", b + 1, key, time));
    if ((cls.keyCatchers & KCATCH_UI) && uivm) {
      if (!keypadOnly) Key_ToUI(key, brfalse);
      return;
    }
    if ((cls.keyCatchers & KCATCH_CGAME) && cgvm && !keypadOnly) Key_ToCGame(key, brfalse);
    return;
  }

  if (key == K_ESCAPE) {
    Key_EscapePressed();
    return;
  }
  if (cls.keyCatchers & KCATCH_CONSOLE) {
    if (!keypadOnly) Console_Key(key);
  } else if (cls.keyCatchers & KCATCH_UI) {
    if (!keypadOnly) Key_ToUI(key, brtrue);
  } else if (cls.keyCatchers & KCATCH_CGAME) {
    if (cgvm && !keypadOnly) Key_ToCGame(key, brtrue);
  } else if (cls.state == CA_DISCONNECTED) {
    if (!keypadOnly) Console_Key(key);
  } else {
    Key_RunBinding(key, time);
  }
}

void Key_ClearStates(void) {
  anykeydown = 0;
  for (int i = 0; i < MAX_KEYS; i++) {
    if (keys[i].down) CL_KeyEvent(i, brfalse, 0);
    keys[i].down = brfalse;
    keys[i].repeats = 0;
  }
}

void CL_CharEvent(const char *text) {
  if (!text || !text[0]) return;
  if (cls.keyCatchers & KCATCH_CONSOLE) {
    Field_CharEvent(&g_consoleField, text);
    return;
  }
  if (cls.keyCatchers & KCATCH_UI) {
    // One character only, packed as its bytes, first byte lowest.
    char one[5] = {0};
    int w = Br_UTF8Width(text);
    if (w > 4) w = 4;
    memcpy(one, text, (size_t)w);
    int packed = Br_UTF8Store(one);
    Key_ToUI(packed | KEY_CHAR_BIT, (packed & KEY_CHAR_BIT) ? 15 : 11);
    return;
  }
  if (cls.state == CA_DISCONNECTED) Field_CharEvent(&g_consoleField, text);
}
