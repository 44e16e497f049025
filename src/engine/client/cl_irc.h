// cl_irc.h: the client's IRC chat (cl_irc.cpp): the main thread's commands,
// and the pieces the tests and the fuzz target drive on their own (the line
// parser and the two rings between the threads).
#pragma once

#include "br_types.h"

#define IRC_SEND_QUEUE_SIZE 16     // chat lines waiting for the IRC thread
#define IRC_SEND_TEXT 400          // characters of one queued line, with its zero
#define IRC_PFX_CHARS 64           // prefix parts, with the zero
#define IRC_CMD_CHARS 32           // command word, with the zero
#define IRC_ARG_CHARS 509          // one argument, with the zero
#define IRC_MAX_ARGS 16            // slots; the 16th argument is already an error

typedef struct {
  unsigned len;
  char s[IRC_PFX_CHARS];
} irc_pfx_t;

typedef struct {
  irc_pfx_t pfx_nickOrServer, pfx_user, pfx_host;
  struct {
    unsigned len;
    char s[IRC_CMD_CHARS];
  } cmd_string;
  struct {
    unsigned len;
    char s[IRC_ARG_CHARS];
  } arg_values[IRC_MAX_ARGS];
  unsigned arg_count;
} irc_message_t;

typedef struct {
  int state;  // -1 (skip to the line end) to 15 (after a carriage return)
  int inMessage;
  int error;
  irc_message_t msg;
} irc_parser_t;

void IRC_ParserInit(irc_parser_t *p);
// Feeds one received byte; brtrue when it completed a well-formed message
// (p->msg), whose handler is then to run.
brboolean IRC_ParseByte(irc_parser_t *p, int c);

// ---- the send ring: filled by the main thread only, emptied by the IRC thread only
void IRC_ClearSendQueue(void);
// brfalse when the slot at the write index still holds a line (flood).
brboolean IRC_QueueLine(const char *text, brboolean action);
// The line at the read index, if any, copied out; the slot is emptied and the index advanced.
brboolean IRC_TakeLine(char *out, int size, brboolean *action);

// ---- the main thread's side
void CL_IRCSetup(void);
void CL_InitIRC(void);
void CL_IRCInitiateShutdown(void);
void CL_IRCWaitShutdown(void);
brboolean CL_IRCIsConnected(void);
brboolean CL_IRCIsRunning(void);
void CL_IRCSay(void);
// Once per client frame: prints what the IRC thread handed over and
// refreshes the copies of the settings it reads.
void CL_IRCFrame(void);
