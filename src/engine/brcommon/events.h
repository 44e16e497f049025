// events.h: the event queue, the engine clock it defines, and the journal
// that records every event taken from the system and can replay it.
// Main thread only.
#pragma once

#include "br_types.h"
#include "net.h"

// ---- limits
#define MAX_QUEUED_EVENTS 256    // each ring; a power of two
#define MAX_PACKET_BYTES 32768   // one received datagram
#define NETADR_RECORD_SIZE 32    // the sender record in front of a packet payload
#define JOURNAL_HEADER_SIZE 24   // one journal record before its payload
#define SE_CHAR_TEXT_SIZE 5      // a character event's UTF-8 text and its terminator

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
  int evPtrLength;  // bytes of evPtr the journal stores
  void *evPtr;      // a main-zone block owned by the queue
} sysEvent_t;

// Where dispatched events go: the client and the server. Tests replace
// them through Com_SetEventSinks; a null argument restores these.
typedef struct {
  void (*keyEvent)(int key, brboolean down, unsigned time);
  void (*charEvent)(const char *text);
  void (*mouseEvent)(int dx, int dy, int time);
  void (*joystickEvent)(int axis, int value, int time);
  void (*clientPacket)(netadr_t from, msg_t *msg);
  void (*serverPacket)(netadr_t from, msg_t *msg);
} comEventSinks_t;

extern fileHandle_t com_journalFile;      // events recorded or replayed, 0 when closed
extern fileHandle_t com_journalDataFile;  // configuration files recorded or replayed, 0 when closed

void Com_InitPushEvent(void);
void Com_InitJournaling(void);
int Com_EventLoop(void);
int Com_Milliseconds(void);
// `ptr` is a main-zone block or null; the queue owns it from here on.
void Com_QueueEvent(int time, sysEventType_t type, int value, int value2, int ptrLength, void *ptr);
void Com_CloseJournal(void);  // closes the journal file and forgets its handle

// One event from the system: the oldest queued, else a console line or a
// packet just polled, else SE_NONE with the clock. Exposed for tests.
sysEvent_t Com_GetSystemEvent(void);
void Com_SetEventSinks(const comEventSinks_t *sinks);
