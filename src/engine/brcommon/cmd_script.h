// cmd_script.h: the console language built on the command table: script
// files with arguments, variable commands, conditions, arithmetic into
// variables, aliases and delayed commands. Cmd_Init (cmd.h) registers them.
// Main thread only.
#pragma once

#include "br_types.h"

// ---- limits
#define MAX_DELAYED_COMMANDS 64
#define DELAY_NAME_SIZE 1024
#define DELAY_TEXT_SIZE 1024

// Runs the delays that are due; once per frame of an engine with a client.
void Cdelay_Frame(void);

// Enumerations for the line editor's alias and delay completion.
void Cmd_AliasCompletion(void (*callback)(const char *s));
void Cmd_DelayCompletion(void (*callback)(const char *s));
