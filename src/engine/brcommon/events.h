// events.h: the event queue, the engine clock it defines, and the journal.
#pragma once

#include "br_types.h"

typedef enum {
  SE_NONE,
  SE_KEY,
  SE_CHAR,
  SE_MOUSE,
  SE_JOYSTICK_AXIS,
  SE_CONSOLE,
  SE_PACKET
} sysEventType_t;

typedef struct {
  int evTime;
  sysEventType_t evType;
  int evValue, evValue2;
  int evPtrLength;  // bytes of evPtr
  void *evPtr;      // a main-zone block owned by the queue
} sysEvent_t;

void Com_InitPushEvent(void);
void Com_InitJournaling(void);
int Com_EventLoop(void);
int Com_Milliseconds(void);
void Com_QueueEvent(int time, sysEventType_t type, int value, int value2, int ptrLength, void *ptr);
extern fileHandle_t com_journalDataFile; // configuration files recorded or replayed, 0 when closed
void Com_CloseJournal(void);  // closes the journal file and forgets its handle
