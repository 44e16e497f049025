// cmd.cpp: the command buffer (text queued by scripts, the console, key
// bindings and peers, cut into lines when executed), the tokenizer that
// splits a line into words with quoting, comments and $variable$ expansion,
// the quoting functions whose results tokenize back to what they were made
// from, and the command table with its dispatch chain: command, variable,
// cgame, game, ui, then forwarding to the server.
// Owns the buffer, the current and saved token contexts, the escape buffers
// and the command list. Main thread only; nothing on the execution path
// allocates. Text from outside never runs past a buffer: every copy here is
// bounded.
#include "brcommon.h"

// ---- state

int cmd_wait;

static char cmd_text_buf[CMD_BUFFER_SIZE];
static cmd_t cmd_text;

static cmdContext_t cmd;
static cmdContext_t savedCmd;

static char cmd_args[CMD_MAX_TEXT];

static char escapeBuffers[CMD_ESCAPE_BUFFERS][CMD_ESCAPE_SIZE];
static int escapeIndex;

static cmd_function_t *cmd_functions;

// Loop guard: insertions made while an outermost Cbuf_Execute runs. Nested
// executions (EXEC_NOW with an empty text) share the count.
static int cbufExecuteDepth;
static int cbufInsertions;

static char *NextEscapeBuffer(void) {
  char *b = escapeBuffers[escapeIndex];
  escapeIndex = (escapeIndex + 1) % CMD_ESCAPE_BUFFERS;
  return b;
}

// ---- the command buffer

void Cbuf_Init(void) {
  cmd_text.data = cmd_text_buf;
  cmd_text.maxsize = CMD_BUFFER_SIZE;
  cmd_text.cursize = 0;
}

void Cbuf_AddText(const char *text) {
  int l = (int)strlen(text);
  if (l + cmd_text.cursize >= cmd_text.maxsize) {
    Com_Printf("%s", Trans_Gettext("Cbuf_AddText: overflow\n"));
    return;
  }
  memcpy(cmd_text.data + cmd_text.cursize, text, (size_t)l);
  cmd_text.cursize += l;
}

void Cbuf_InsertText(const char *text) {
  if (cbufExecuteDepth > 0 && ++cbufInsertions >= CMD_MAX_INSERTIONS) {
    // A script that keeps inserting itself would never let the frame end.
    cmd_text.cursize = 0;
    Com_Printf(Trans_Gettext("WARNING: more than %d insertions in one command execution: command buffer "
                             "cleared\n"),
               CMD_MAX_INSERTIONS - 1);
    return;
  }
  int l = (int)strlen(text);
  if (l + 1 + cmd_text.cursize > cmd_text.maxsize) {
    Com_Printf("%s", Trans_Gettext("Cbuf_InsertText overflowed\n"));
    return;
  }
  memmove(cmd_text.data + l + 1, cmd_text.data, (size_t)cmd_text.cursize);
  memcpy(cmd_text.data, text, (size_t)l);
  cmd_text.data[l] = '\n';
  cmd_text.cursize += l + 1;
}

void Cbuf_ExecuteText(int exec_when, const char *text) {
  switch (exec_when) {
    case EXEC_NOW:
      if (text && text[0]) {
        Com_DPrintf("^3EXEC_NOW %s\n", text);
        Cmd_ExecuteString(text);
      } else {
        Cbuf_Execute();
        Com_DPrintf("^3EXEC_NOW %s\n", "(command buffer)");
      }
      break;
    case EXEC_INSERT:
      Cbuf_InsertText(text);
      break;
    case EXEC_APPEND:
      Cbuf_AddText(text);
      break;
    default:
      Com_Error(ERR_FATAL, "Cbuf_ExecuteText: bad exec_when");
  }
}

// Length of the first line of the buffer: up to a ';' outside quotes or any
// line end; an escaped byte never ends or opens anything.
static int FirstLineLength(void) {
  const char *text = cmd_text.data;
  int size = cmd_text.cursize;
  brboolean quoted = brfalse;
  int i;
  for (i = 0; i < size; i++) {
    char c = text[i];
    if (c == '\\' && i + 1 < size && text[i + 1]) {
      i++;
      continue;
    }
    if (c == '"') quoted = quoted ? brfalse : brtrue;
    if (!quoted && c == ';') break;
    if (c == '\n' || c == '\r') break;
  }
  return i;
}

static void ExecuteLines(void) {
  char line[CMD_MAX_LINE];
  while (cmd_text.cursize) {
    if (cmd_wait > 0) {
      cmd_wait--;
      return;
    }
    int len = FirstLineLength();
    int keep = len;
    if (keep > CMD_MAX_LINE - 1) {
      // The rest of an over-long line is dropped, never run as a command of
      // its own: text embedded in a line must not become a line.
      keep = CMD_MAX_LINE - 1;
      Com_Printf(Trans_Gettext("WARNING: command line longer than %d characters cut\n"), CMD_MAX_LINE - 1);
    }
    memcpy(line, cmd_text.data, (size_t)keep);
    line[keep] = 0;
    if (len >= cmd_text.cursize) {
      cmd_text.cursize = 0;
    } else {
      len++;  // the separator
      cmd_text.cursize -= len;
      memmove(cmd_text.data, cmd_text.data + len, (size_t)cmd_text.cursize);
    }
    Cmd_ExecuteString(line);
  }
}

void Cbuf_Execute(void) {
  if (cbufExecuteDepth > 0) {
    ExecuteLines();  // nested: shares the outermost call's insertion count
    return;
  }
  // An error raised by a command unwinds past this call; the outermost call
  // catches it on the way to mark itself finished, then passes it on.
  jmp_buf outer;
  memcpy(outer, abortframe, sizeof(jmp_buf));
  if (setjmp(abortframe)) {
    cbufExecuteDepth = 0;
    memcpy(abortframe, outer, sizeof(jmp_buf));
    longjmp(abortframe, -1);
  }
  cbufExecuteDepth = 1;
  cbufInsertions = 0;
  ExecuteLines();
  cbufExecuteDepth = 0;
  memcpy(abortframe, outer, sizeof(jmp_buf));
}

// ---- the tokenizer

// $name$ expansion of `text` into the context's raw text.
static void ExpandVariables(cmdContext_t *ctx, const char *text) {
  static char name[CMD_MAX_TEXT];
  char value[MAX_CVAR_VALUE_STRING];
  char *out = ctx->cmd;
  char *outEnd = ctx->cmd + CMD_MAX_TEXT - 1;
  const char *in = text;
  while (*in && out < outEnd) {
    if (*in == '\\') {
      *out++ = *in++;
      if (*in && out < outEnd) *out++ = *in++;
      continue;
    }
    if (*in == '$') {
      const char *close = strchr(in + 1, '$');
      if (!close) {
        *out++ = *in++;
        continue;
      }
      int nameLen = (int)(close - (in + 1));
      if (nameLen >= (int)sizeof(name)) nameLen = (int)sizeof(name) - 1;
      memcpy(name, in + 1, (size_t)nameLen);
      name[nameLen] = 0;
      in = close + 1;
      if (Cvar_Flags(name) == -1) continue;
      Cvar_VariableStringBuffer(name, value, sizeof(value));
      const char *escaped = Cmd_EscapeString(value);
      while (*escaped && out < outEnd) *out++ = *escaped++;
      continue;
    }
    *out++ = *in++;
  }
  *out = 0;
}

// Splits the context's raw text into tokens.
static void SplitTokens(cmdContext_t *ctx, brboolean ignoreQuotes) {
  const char *in = ctx->cmd;
  char *out = ctx->tokenized;
  // Tokens never outgrow the raw text they come from; the bound is a guard.
  char *outEnd = ctx->tokenized + sizeof(ctx->tokenized) - 1;
  ctx->argc = 0;
  while (ctx->argc < CMD_MAX_ARGV) {
    while (*in && (unsigned char)*in <= ' ') in++;
    if (!*in) return;
    if (in[0] == '/' && in[1] == '/') return;
    if (in[0] == '/' && in[1] == '*') {
      const char *end = strstr(in + 2, "*/");
      if (!end) return;
      in = end + 2;
      continue;
    }
    ctx->argv[ctx->argc++] = out;
    while (*in && (unsigned char)*in > ' ' && out < outEnd) {
      if (*in == '\\') {
        in++;
        if (*in) *out++ = *in++;
        continue;
      }
      if (*in == '"' && !ignoreQuotes) {
        in++;
        while (*in && *in != '"' && out < outEnd) {
          if (*in == '\\') {
            in++;
            if (!*in) break;
          }
          *out++ = *in++;
        }
        if (*in == '"') in++;
        continue;
      }
      *out++ = *in++;
    }
    *out++ = 0;
    if (!*in || out >= outEnd) return;
  }
}

static void TokenizeInto(cmdContext_t *ctx, const char *text, brboolean ignoreQuotes, brboolean parseCvar) {
  ctx->argc = 0;
  ctx->cmd[0] = 0;
  if (!text) return;
  if (parseCvar) {
    ExpandVariables(ctx, text);
  } else {
    // A bounded copy without padding: every console line passes here.
    size_t n = strnlen(text, sizeof(ctx->cmd) - 1);
    memcpy(ctx->cmd, text, n);
    ctx->cmd[n] = 0;
  }
  SplitTokens(ctx, ignoreQuotes);
}

void Cmd_TokenizeString(const char *text) { TokenizeInto(&cmd, text, brfalse, brfalse); }
void Cmd_TokenizeStringParseCvar(const char *text) { TokenizeInto(&cmd, text, brfalse, brtrue); }
void Cmd_TokenizeStringIgnoreQuotes(const char *text) { TokenizeInto(&cmd, text, brtrue, brfalse); }

// ---- the current line

int Cmd_Argc(void) { return cmd.argc; }

const char *Cmd_Argv(int arg) {
  if ((unsigned)arg >= (unsigned)cmd.argc) return "";
  return cmd.argv[arg];
}

void Cmd_ArgvBuffer(int arg, char *buffer, int bufferLength) { Br_strncpyz(buffer, Cmd_Argv(arg), bufferLength); }

const char *Cmd_ArgsFrom(int arg) {
  cmd_args[0] = 0;
  if (arg < 0) arg = 0;
  for (int i = arg; i < cmd.argc; i++) {
    Br_strcat(cmd_args, sizeof(cmd_args), Cmd_QuoteString(cmd.argv[i]));
    if (i != cmd.argc - 1) Br_strcat(cmd_args, sizeof(cmd_args), " ");
  }
  return cmd_args;
}

const char *Cmd_Args(void) { return Cmd_ArgsFrom(1); }

void Cmd_ArgsBuffer(char *buffer, int bufferLength) { Br_strncpyz(buffer, Cmd_ArgsFrom(1), bufferLength); }

const char *Cmd_Cmd(void) { return cmd.cmd; }

void Cmd_LiteralArgsBuffer(char *buffer, int bufferLength) { Br_strncpyz(buffer, cmd.cmd, bufferLength); }

const char *Cmd_Cmd_FromNth(int count) {
  const char *p = cmd.cmd;
  for (int token = 0;; token++) {
    // Comments are skipped where a token would start, as the tokenizer does.
    for (;;) {
      while (*p && (unsigned char)*p <= ' ') p++;
      if (p[0] == '/' && p[1] == '/') return p + strlen(p);
      if (p[0] != '/' || p[1] != '*') break;
      const char *end = strstr(p + 2, "*/");
      if (!end) return p + strlen(p);
      p = end + 2;
    }
    if (!*p || token == count) return p;
    while (*p && (unsigned char)*p > ' ') {
      if (*p == '\\') {
        p++;
        if (*p) p++;
      } else if (*p == '"') {
        p++;
        while (*p && *p != '"') {
          if (*p == '\\' && p[1]) p++;
          p++;
        }
        if (*p == '"') p++;
      } else {
        p++;
      }
    }
  }
}

void Cmd_SaveCmdContext(void) { memcpy(&savedCmd, &cmd, sizeof(cmd)); }

// The saved argv pointers still point into the current context's storage,
// which the copy back refills.
void Cmd_RestoreCmdContext(void) { memcpy(&cmd, &savedCmd, sizeof(cmd)); }

// ---- quoting

static brboolean IsCommentSlash(const char *s) { return (s[0] == '/' && (s[1] == '*' || s[1] == '/')) ? brtrue : brfalse; }

const char *Cmd_EscapeString(const char *in) {
  char *out = NextEscapeBuffer();
  int o = 0;
  for (const char *s = in; *s; s++) {
    brboolean esc = (*s == '"' || *s == '$' || *s == ';' || *s == '\\' || IsCommentSlash(s)) ? brtrue : brfalse;
    int need = esc ? 2 : 1;
    if (o + need > CMD_ESCAPE_SIZE - 1) break;
    if (esc) out[o++] = '\\';
    out[o++] = *s;
  }
  out[o] = 0;
  return out;
}

// The quoted body leaves room for both quotes and the terminator.
#define QUOTE_BODY_MAX (CMD_ESCAPE_SIZE - 3)

const char *Cmd_QuoteString(const char *in) {
  char *out = NextEscapeBuffer();
  int o = 1;  // out[0] is kept for an opening quote
  brboolean quote = in[0] ? brfalse : brtrue;
  for (const char *s = in; *s; s++) {
    brboolean esc = (*s == '"' || *s == '$' || *s == '\\' || IsCommentSlash(s)) ? brtrue : brfalse;
    int need = esc ? 2 : 1;
    if (o - 1 + need > QUOTE_BODY_MAX) break;
    if (esc) {
      out[o++] = '\\';
      quote = brtrue;
    }
    if (*s == ';' || (unsigned char)*s < '!') quote = brtrue;
    out[o++] = *s;
  }
  if (quote) {
    out[0] = '"';
    out[o++] = '"';
    out[o] = 0;
    return out;
  }
  out[o] = 0;
  return out + 1;
}

void Cmd_QuoteStringBuffer(const char *in, char *buffer, int size) { Br_strncpyz(buffer, Cmd_QuoteString(in), size); }

const char *Cmd_UnquoteString(const char *str) {
  static cmdContext_t ctx;  // private: the current line stays as it is
  char *out = NextEscapeBuffer();
  TokenizeInto(&ctx, str, brfalse, brfalse);
  out[0] = 0;
  for (int i = 0; i < ctx.argc; i++) {
    if (i) Br_strcat(out, CMD_ESCAPE_SIZE, " ");
    Br_strcat(out, CMD_ESCAPE_SIZE, ctx.argv[i]);
  }
  return out;
}

const char *Cmd_DequoteString(const char *str) {
  char *out = NextEscapeBuffer();
  while (*str == ' ' || *str == '\n') str++;
  int o = 0;
  if (*str == '"') {
    str++;
    while (*str && *str != '"' && o < CMD_ESCAPE_SIZE - 1) out[o++] = *str++;
  } else {
    const char *end = strchr(str, ' ');
    if (!end) end = strchr(str, '\n');
    if (!end) end = str + strlen(str);
    while (str < end && o < CMD_ESCAPE_SIZE - 1) out[o++] = *str++;
  }
  out[o] = 0;
  return out;
}

const char *Cmd_UnescapeString(const char *in) {
  char *out = NextEscapeBuffer();
  int o = 0;
  for (const char *s = in; *s && o < CMD_ESCAPE_SIZE - 1; s++) {
    if (*s == '\\') {
      s++;
      if (!*s) break;
    }
    out[o++] = *s;
  }
  out[o] = 0;
  return out;
}

// ---- the command table

static cmd_function_t *FindExact(const char *name) {
  for (cmd_function_t *c = cmd_functions; c; c = c->next)
    if (!strcmp(name, c->name)) return c;
  return nullptr;
}

static cmd_function_t *NewCommand(const char *name) {
  cmd_function_t *c = (cmd_function_t *)S_Malloc(sizeof(*c));
  memset(c, 0, sizeof(*c));
  c->name = CopyString(name);
  c->next = cmd_functions;
  cmd_functions = c;
  return c;
}

void Cmd_AddCommand(const char *cmd_name, xcommand_t function) {
  if (FindExact(cmd_name)) {
    // A second registration without a handler is how completion-only
    // entries are declared idempotently; it stays quiet.
    if (function) Com_Printf(Trans_Gettext("Cmd_AddCommand: %s already defined\n"), cmd_name);
    return;
  }
  cmd_function_t *c = NewCommand(cmd_name);
  c->function = function;
  c->isButtonCommand = brfalse;
}

brboolean Cmd_AddButtonCommand(const char *cmd_name, int parameter) {
  char down[MAX_STRING_CHARS], up[MAX_STRING_CHARS];
  Com_sprintf(down, sizeof(down), "+%s", cmd_name);
  Com_sprintf(up, sizeof(up), "-%s", cmd_name);
  if (FindExact(down) || FindExact(up)) {
    Com_Printf(Trans_Gettext("Cmd_AddButtonCommand: +/-%s already defined\n"), cmd_name);
    return brfalse;
  }
  cmd_function_t *c = NewCommand(down);
  c->buttonFunction = IN_ButtonDown;
  c->isButtonCommand = brtrue;
  c->parameter = parameter;
  c = NewCommand(up);
  c->buttonFunction = IN_ButtonUp;
  c->isButtonCommand = brtrue;
  c->parameter = parameter;
  return brtrue;
}

void Cmd_RemoveCommand(const char *cmd_name) {
  for (cmd_function_t **back = &cmd_functions; *back; back = &(*back)->next) {
    cmd_function_t *c = *back;
    if (strcmp(cmd_name, c->name)) continue;
    *back = c->next;
    Z_Free(c->name);
    Z_Free(c);
    return;
  }
}

cmd_function_t *Cmd_FindCommand(const char *cmd_name) {
  for (cmd_function_t *c = cmd_functions; c; c = c->next)
    if (!Br_stricmp(cmd_name, c->name)) return c;
  return nullptr;
}

brboolean Cmd_CommandExists(const char *cmd_name) { return FindExact(cmd_name) ? brtrue : brfalse; }

void Cmd_SetCommandCompletionFunc(const char *command, completionFunc_t complete) {
  for (cmd_function_t *c = cmd_functions; c; c = c->next)
    if (!Br_stricmp(command, c->name)) c->complete = complete;
}

void Cmd_CommandCompletion(void (*callback)(const char *s)) {
  for (cmd_function_t *c = cmd_functions; c; c = c->next) callback(c->name);
}

void Cmd_CompleteArgument(const char *command, char *args, int argNum) {
  for (cmd_function_t *c = cmd_functions; c; c = c->next)
    if (!Br_stricmp(command, c->name) && c->complete) c->complete(args, argNum);
}

void Cmd_ExecuteString(const char *text) {
  Cmd_TokenizeStringParseCvar(text);
  if (!Cmd_Argc()) return;

  for (cmd_function_t **back = &cmd_functions; *back; back = &(*back)->next) {
    cmd_function_t *c = *back;
    if (Br_stricmp(cmd.argv[0], c->name)) continue;
    // Most recently used first keeps the linear search short.
    *back = c->next;
    c->next = cmd_functions;
    cmd_functions = c;
    if (c->isButtonCommand) {
      c->buttonFunction(c->parameter);
      return;
    }
    if (c->function) {
      c->function();
      return;
    }
    break;  // a completion-only entry: the line goes on down the chain
  }

  if (Cvar_Command()) return;
  if (com_cl_running && com_cl_running->integer && CL_GameCommand()) return;
  if (com_sv_running && com_sv_running->integer && SV_GameCommand()) return;
  if (com_cl_running && com_cl_running->integer && UI_GameCommand()) return;
  CL_ForwardCommandToServer(text);
}
