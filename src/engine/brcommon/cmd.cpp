// cmd.cpp: STAND-IN for the command buffer, tokenizer and command table:
// enough to run configuration scripts and console lines. Replaced by the
// real command layer.
#include "brcommon.h"

#define CBUF_SIZE 131072

typedef struct cmd_function_s {
  struct cmd_function_s *next;
  char *name;
  xcommand_t function;
} cmd_function_t;

static char cbufData[CBUF_SIZE];
static int cbufLen;

static int cmdArgc;
static char *cmdArgv[MAX_STRING_TOKENS];
static char cmdTokenized[MAX_STRING_CHARS + MAX_STRING_TOKENS];
static char cmdCmd[MAX_STRING_CHARS];
static cmd_function_t *cmdFunctions;

void Cbuf_Init(void) { cbufLen = 0; }

void Cbuf_AddText(const char *text) {
  int l = (int)strlen(text);
  if (cbufLen + l >= CBUF_SIZE) {
    Com_Printf("Cbuf_AddText: overflow\n");
    return;
  }
  memcpy(cbufData + cbufLen, text, (size_t)l);
  cbufLen += l;
}

void Cbuf_InsertText(const char *text) {
  int l = (int)strlen(text);
  if (cbufLen + l + 1 >= CBUF_SIZE) {
    Com_Printf("Cbuf_InsertText overflowed\n");
    return;
  }
  memmove(cbufData + l + 1, cbufData, (size_t)cbufLen);
  memcpy(cbufData, text, (size_t)l);
  cbufData[l] = '\n';
  cbufLen += l + 1;
}

void Cbuf_ExecuteText(int exec_when, const char *text) {
  switch (exec_when) {
    case EXEC_NOW: Cmd_ExecuteString(text ? text : cbufData); break;
    case EXEC_INSERT: Cbuf_InsertText(text); break;
    default: Cbuf_AddText(text); break;
  }
}

void Cbuf_Execute(void) {
  char line[MAX_STRING_CHARS];
  while (cbufLen) {
    int i, quotes = 0;
    for (i = 0; i < cbufLen; i++) {
      if (cbufData[i] == '"') quotes++;
      if (!(quotes & 1) && cbufData[i] == ';') break;
      if (cbufData[i] == '\n' || cbufData[i] == '\r') break;
    }
    int n = i < MAX_STRING_CHARS - 1 ? i : MAX_STRING_CHARS - 1;
    memcpy(line, cbufData, (size_t)n);
    line[n] = 0;
    if (i == cbufLen) cbufLen = 0;
    else {
      i++;
      cbufLen -= i;
      memmove(cbufData, cbufData + i, (size_t)cbufLen);
    }
    Cmd_ExecuteString(line);
  }
}

int Cmd_Argc(void) { return cmdArgc; }
const char *Cmd_Argv(int arg) { return (arg < 0 || arg >= cmdArgc) ? "" : cmdArgv[arg]; }

const char *Cmd_Args(void) {
  static char args[MAX_STRING_CHARS];
  args[0] = 0;
  for (int i = 1; i < cmdArgc; i++) {
    Br_strcat(args, sizeof(args), cmdArgv[i]);
    if (i != cmdArgc - 1) Br_strcat(args, sizeof(args), " ");
  }
  return args;
}

void Cmd_TokenizeString(const char *text) {
  cmdArgc = 0;
  if (!text) return;
  Br_strncpyz(cmdCmd, text, sizeof(cmdCmd));
  const char *in = cmdCmd;
  char *out = cmdTokenized;
  char *outEnd = cmdTokenized + sizeof(cmdTokenized) - 1;
  while (cmdArgc < MAX_STRING_TOKENS) {
    while (*in && (unsigned char)*in <= ' ') in++;
    if (!*in) return;
    if (in[0] == '/' && in[1] == '/') return;
    cmdArgv[cmdArgc++] = out;
    if (*in == '"') {
      in++;
      while (*in && *in != '"' && out < outEnd) {
        if (*in == '\\' && in[1]) in++;
        *out++ = *in++;
      }
      if (*in == '"') in++;
    } else {
      while (*in && (unsigned char)*in > ' ' && out < outEnd) {
        if (*in == '\\' && in[1]) in++;
        *out++ = *in++;
      }
    }
    *out++ = 0;
  }
}

void Cmd_AddCommand(const char *cmd_name, xcommand_t function) {
  for (cmd_function_t *c = cmdFunctions; c; c = c->next)
    if (!Br_stricmp(cmd_name, c->name)) {
      if (function) Com_Printf("Cmd_AddCommand: %s already defined\n", cmd_name);
      return;
    }
  // The entry comes from the small zone: commands are added before the main zone exists.
  cmd_function_t *c = (cmd_function_t *)S_Malloc(sizeof(*c));
  memset(c, 0, sizeof(*c));
  c->name = CopyString(cmd_name);
  c->function = function;
  c->next = cmdFunctions;
  cmdFunctions = c;
}

void Cmd_RemoveCommand(const char *cmd_name) {
  for (cmd_function_t **back = &cmdFunctions; *back; back = &(*back)->next)
    if (!strcmp(cmd_name, (*back)->name)) {
      cmd_function_t *c = *back;
      *back = c->next;
      Z_Free(c->name);
      Z_Free(c);
      return;
    }
}

void Cmd_ExecuteString(const char *text) {
  Cmd_TokenizeString(text);
  if (!Cmd_Argc()) return;
  for (cmd_function_t *c = cmdFunctions; c; c = c->next)
    if (!Br_stricmp(cmdArgv[0], c->name)) {
      if (c->function) c->function();
      else CL_ForwardCommandToServer(text);
      return;
    }
  if (Cvar_Command()) return;
  CL_ForwardCommandToServer(text);
}

const char *Cmd_QuoteString(const char *in) {
  static char buf[4][8192];
  static int index;
  char body[8192];
  int o = 0;
  brboolean quote = in[0] ? brfalse : brtrue;
  for (const char *s = in; *s && o < 8189; s++) {
    brboolean esc = (*s == '"' || *s == '$' || *s == '\\' || (*s == '/' && (s[1] == '*' || s[1] == '/'))) ? brtrue : brfalse;
    if (esc) {
      if (o + 2 > 8189) break;
      body[o++] = '\\';
      quote = brtrue;
    }
    if (*s == ';' || (unsigned char)*s < '!') quote = brtrue;
    body[o++] = *s;
  }
  body[o] = 0;
  char *out = buf[index++ & 3];
  if (quote) {
    out[0] = '"';
    memcpy(out + 1, body, (size_t)o);
    out[o + 1] = '"';
    out[o + 2] = 0;
  }
  else memcpy(out, body, (size_t)o + 1);
  return out;
}

static void Cmd_Exec_f(void) {
  if (Cmd_Argc() < 2) {
    Com_Printf("exec <filename> (args) : execute a script file\n");
    return;
  }
  char name[MAX_BRPATH];
  Br_strncpyz(name, Cmd_Argv(1), sizeof(name));
  void *buf;
  if (FS_ReadFile(name, &buf) < 0) {
    Com_Printf("couldn't exec %s\n", name);
    return;
  }
  Com_Printf("execing %s\n", name);
  Cbuf_InsertText((const char *)buf);
  FS_FreeFile(buf);
}

static void Cmd_Echo_f(void) { Com_Printf("%s\n", Cmd_Args()); }

void Cmd_Init(void) {
  Cmd_AddCommand("exec", Cmd_Exec_f);
  Cmd_AddCommand("echo", Cmd_Echo_f);
}
