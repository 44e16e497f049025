// cmd.h: the command buffer, the command tokenizer with its quoting family,
// and the command table through which every console line is dispatched.
// Main thread only: the buffer, the token contexts and the escape buffers are
// global and unguarded.
#pragma once

#include "br_types.h"

// ---- limits
#define CMD_BUFFER_SIZE 131072     // the command buffer
#define CMD_MAX_LINE 1024          // one line cut out of the buffer, terminator included
#define CMD_MAX_TEXT 8192          // raw text of a tokenized line, terminator included
#define CMD_MAX_ARGV MAX_STRING_TOKENS
#define CMD_ESCAPE_BUFFERS 4       // rotating results of the quoting functions
#define CMD_ESCAPE_SIZE 8192
#define CMD_MAX_INSERTIONS 10000   // insertions allowed within one outermost Cbuf_Execute

// ---- types
typedef void (*xcommand_t)(void);
typedef void (*xcommand_arg_t)(int);
// Completes argument `argNum` (1-based) of the whole line `args`.
typedef void (*completionFunc_t)(char *args, int argNum);

typedef enum {
  EXEC_NOW,    // run at once, not added to the buffer
  EXEC_INSERT, // insert at the current position, before what is queued
  EXEC_APPEND  // add to the end of the buffer
} cbufExec_t;

typedef struct {
  char *data;
  int maxsize;
  int cursize;
} cmd_t;

typedef struct cmd_function_s {
  struct cmd_function_s *next;
  char *name;
  union {
    xcommand_t function;
    xcommand_arg_t buttonFunction;
  };
  brboolean isButtonCommand;
  int parameter;
  completionFunc_t complete;
} cmd_function_t;

typedef struct cmdContext_s {
  int argc;
  char *argv[CMD_MAX_ARGV];
  char tokenized[CMD_MAX_TEXT + CMD_MAX_ARGV];  // token texts, each NUL-terminated
  char cmd[CMD_MAX_TEXT];                       // raw text of the line as tokenized
} cmdContext_t;

// Further Cbuf_Execute calls that return without executing (the wait command).
extern int cmd_wait;

// ---- the command buffer
void Cbuf_Init(void);
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteText(int exec_when, const char *text);
void Cbuf_Execute(void);

// ---- the tokenizer and the current line
void Cmd_TokenizeString(const char *text);
void Cmd_TokenizeStringParseCvar(const char *text);
void Cmd_TokenizeStringIgnoreQuotes(const char *text);
int Cmd_Argc(void);
const char *Cmd_Argv(int arg);
void Cmd_ArgvBuffer(int arg, char *buffer, int bufferLength);
const char *Cmd_ArgsFrom(int arg);
const char *Cmd_Args(void);
void Cmd_ArgsBuffer(char *buffer, int bufferLength);
const char *Cmd_Cmd(void);
void Cmd_LiteralArgsBuffer(char *buffer, int bufferLength);
const char *Cmd_Cmd_FromNth(int count);
void Cmd_SaveCmdContext(void);
void Cmd_RestoreCmdContext(void);

// ---- quoting; each result lives in the next of the rotating escape buffers
const char *Cmd_EscapeString(const char *in);
const char *Cmd_QuoteString(const char *in);
void Cmd_QuoteStringBuffer(const char *in, char *buffer, int size);
const char *Cmd_UnquoteString(const char *str);
const char *Cmd_DequoteString(const char *str);
const char *Cmd_UnescapeString(const char *in);

// ---- the command table
void Cmd_Init(void);  // registers the script commands
void Cmd_AddCommand(const char *cmd_name, xcommand_t function);
brboolean Cmd_AddButtonCommand(const char *cmd_name, int parameter);
void Cmd_RemoveCommand(const char *cmd_name);
cmd_function_t *Cmd_FindCommand(const char *cmd_name);
brboolean Cmd_CommandExists(const char *cmd_name);
void Cmd_SetCommandCompletionFunc(const char *command, completionFunc_t complete);
void Cmd_CommandCompletion(void (*callback)(const char *s));
void Cmd_CompleteArgument(const char *command, char *args, int argNum);
void Cmd_ExecuteString(const char *text);
