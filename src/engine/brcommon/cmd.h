// cmd.h: the command buffer, the command tokenizer and the command table.
#pragma once

#include "br_types.h"

typedef void (*xcommand_t)(void);

typedef enum {
  EXEC_NOW,    // run at once, not added to the buffer
  EXEC_INSERT, // insert at the current position, before what is queued
  EXEC_APPEND  // add to the end of the buffer
} cbufExec_t;

void Cbuf_Init(void);
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteText(int exec_when, const char *text);
void Cbuf_Execute(void);

void Cmd_Init(void);
void Cmd_AddCommand(const char *cmd_name, xcommand_t function);
void Cmd_RemoveCommand(const char *cmd_name);
int Cmd_Argc(void);
const char *Cmd_Argv(int arg);
const char *Cmd_Args(void);
void Cmd_TokenizeString(const char *text);
void Cmd_ExecuteString(const char *text);
const char *Cmd_QuoteString(const char *in);
