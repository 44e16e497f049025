// events.cpp: STAND-IN for the event queue: each pass reads completed
// console lines into the command buffer and answers the clock. Replaced by
// the real event queue and journal.
#include "brcommon.h"

void Com_InitPushEvent(void) {}
void Com_InitJournaling(void) {}

void Com_QueueEvent(int time, sysEventType_t type, int value, int value2, int ptrLength, void *ptr) {
  if (type == SE_CONSOLE && ptr) {
    Cbuf_AddText((const char *)ptr);
    Cbuf_AddText("\n");
  }
  if (ptr) Z_Free(ptr);
}

int Com_EventLoop(void) {
  char *line;
  while ((line = Sys_ConsoleInput()) != nullptr) {
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
  }
  return Sys_Milliseconds();
}

int Com_Milliseconds(void) { return Sys_Milliseconds(); }
void Com_CloseJournal(void) {}
