// standin_script.cpp: STAND-IN for the script commands: exec, echo and wait,
// enough for configuration scripts and the console. Cmd_Init registers them.
// Replaced by the real script commands, aliases and delays.
#include "brcommon.h"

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

static void Cmd_Echo_f(void) { Com_Printf("%s\n", Cmd_ArgsFrom(1)); }

static void Cmd_Wait_f(void) {
  if (Cmd_Argc() == 2) {
    cmd_wait = atoi(Cmd_Argv(1));
    if (cmd_wait < 0) cmd_wait = 1;
  } else {
    cmd_wait = 1;
  }
}

void Cmd_Init(void) {
  Cmd_AddCommand("exec", Cmd_Exec_f);
  Cmd_AddCommand("echo", Cmd_Echo_f);
  Cmd_AddCommand("wait", Cmd_Wait_f);
}
