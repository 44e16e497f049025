// events.cpp: everything that happens to the engine from outside reaches the
// frame as an event: keys, characters, mouse and joystick motion from the
// input layer, lines typed on the terminal console and network packets.
// This file keeps the system queue and the pushed queue, dispatches events
// to the client, the server and the command buffer, delivers the loopback
// packets, and records every event taken from the system to a journal that a
// later run can replay; time itself is an event, so a replay sees the
// recorded clock.
// Owns both queues, the packet buffer, the journal handles and the packet
// drop simulation's seed. Main thread only. Journal files are outside
// input: a replayed record is checked before its payload is trusted.
#include "brcommon.h"

// ---- limits

#define MASK_QUEUED_EVENTS (MAX_QUEUED_EVENTS - 1)
#define MAX_JOURNAL_PAYLOAD (NETADR_RECORD_SIZE + MAX_PACKET_BYTES)
#define JOURNAL_MAX_NUMBER 10000  // journal_0000.dat .. journal_9999.dat

static_assert((MAX_QUEUED_EVENTS & MASK_QUEUED_EVENTS) == 0, "the rings index by mask");
static_assert(sizeof(netadr_t) == NETADR_RECORD_SIZE, "packet payloads and journals carry netadr_t as it is");

// ---- state

fileHandle_t com_journalFile, com_journalDataFile;

static sysEvent_t eventQueue[MAX_QUEUED_EVENTS];
static unsigned int eventHead, eventTail;  // only grow; slot = counter & mask

static sysEvent_t com_pushedEvents[MAX_QUEUED_EVENTS];
static unsigned int com_pushedEventsHead, com_pushedEventsTail;
static brboolean com_pushedEventsOverflowed;  // the warning has been printed

static byte sys_packetReceived[MAX_PACKET_BYTES];
static int dropsimSeed;

static void SinkClientPacket(netadr_t from, msg_t *msg) { CL_PacketEvent(from, msg); }
static void SinkServerPacket(netadr_t from, msg_t *msg) { SV_PacketEvent(from, msg); }

static const comEventSinks_t defaultSinks = {
    CL_KeyEvent, CL_CharEvent, CL_MouseEvent, CL_JoystickEvent, SinkClientPacket, SinkServerPacket,
};
static comEventSinks_t sinks = defaultSinks;

// ---- helpers

static int IntegerOf(const cvar_t *v) { return v ? v->integer : 0; }

static sysEvent_t NoneEvent(void) {
  sysEvent_t none;
  memset(&none, 0, sizeof(none));
  none.evTime = Sys_Milliseconds();
  return none;
}

void Com_SetEventSinks(const comEventSinks_t *replacement) { sinks = replacement ? *replacement : defaultSinks; }

// ---- the system queue

void Com_QueueEvent(int time, sysEventType_t type, int value, int value2, int ptrLength, void *ptr) {
  if (eventHead - eventTail >= MAX_QUEUED_EVENTS) {
    Com_Printf("%s", Trans_Gettext("Com_QueueEvent: overflow\n"));
    // The slot about to be reused holds the oldest event.
    sysEvent_t *old = &eventQueue[eventTail & MASK_QUEUED_EVENTS];
    if (old->evPtr) Z_Free(old->evPtr);
    eventTail++;
  }
  sysEvent_t *ev = &eventQueue[eventHead & MASK_QUEUED_EVENTS];
  eventHead++;
  ev->evTime = time ? time : Sys_Milliseconds();
  ev->evType = type;
  ev->evValue = value;
  ev->evValue2 = value2;
  ev->evPtrLength = ptrLength;
  ev->evPtr = ptr;
}

sysEvent_t Com_GetSystemEvent(void) {
  if (eventHead != eventTail) return eventQueue[(eventTail++) & MASK_QUEUED_EVENTS];

  char *line = Sys_ConsoleInput();
  if (line) {
    int len = (int)strlen(line) + 1;
    char *copy = (char *)Z_Malloc(len);
    memcpy(copy, line, (size_t)len);
    Com_QueueEvent(0, SE_CONSOLE, 0, 0, len, copy);
  }

  msg_t netmsg;
  netadr_t adr;
  MSG_Init(&netmsg, sys_packetReceived, sizeof(sys_packetReceived));
  memset(&adr, 0, sizeof(adr));
  adr.type = NA_UNSPEC;
  if (Sys_GetPacket(&adr, &netmsg)) {
    int size = netmsg.cursize - netmsg.readcount;
    if (size < 0) size = 0;
    byte *payload = (byte *)Z_Malloc(NETADR_RECORD_SIZE + size);
    memcpy(payload, &adr, NETADR_RECORD_SIZE);
    memcpy(payload + NETADR_RECORD_SIZE, netmsg.data + netmsg.readcount, (size_t)size);
    Com_QueueEvent(0, SE_PACKET, 0, 0, NETADR_RECORD_SIZE + size, payload);
  }

  if (eventHead != eventTail) return eventQueue[(eventTail++) & MASK_QUEUED_EVENTS];
  return NoneEvent();
}

// ---- the journal

// A replay that cannot go on hands over to live events.
static sysEvent_t EndOfReplay(void) {
  com_journal->integer = 0;
  Com_DPrintf("journal replay ended: events come from the system again\n");
  return NoneEvent();
}

static sysEvent_t ReadJournalEvent(void) {
  int32_t f[JOURNAL_HEADER_SIZE / 4];
  if (FS_Read(f, JOURNAL_HEADER_SIZE, com_journalFile) != JOURNAL_HEADER_SIZE) return EndOfReplay();
  // The type is checked as a number: a value outside the enumeration never
  // becomes one.
  if (f[1] < SE_NONE || f[1] > SE_PACKET) Com_Error(ERR_FATAL, "Com_EventLoop: bad event type %i", f[1]);
  if (f[4] > MAX_JOURNAL_PAYLOAD) {
    Com_Printf(Trans_Gettext("WARNING: journal record with a payload of %d bytes: replay ended\n"), f[4]);
    return EndOfReplay();
  }
  sysEvent_t ev;
  memset(&ev, 0, sizeof(ev));
  ev.evTime = f[0];
  ev.evType = (sysEventType_t)f[1];
  ev.evValue = f[2];
  ev.evValue2 = f[3];
  ev.evPtrLength = f[4] > 0 ? f[4] : 0;
  if (ev.evPtrLength > 0) {
    // One extra zero byte: a replayed text always ends.
    ev.evPtr = Z_Malloc(ev.evPtrLength + 1);
    if (FS_Read(ev.evPtr, ev.evPtrLength, com_journalFile) != ev.evPtrLength) {
      Z_Free(ev.evPtr);
      return EndOfReplay();
    }
    if (ev.evType == SE_NONE) {
      // Nothing frees the payload of the event that ends a pass.
      Z_Free(ev.evPtr);
      ev.evPtr = nullptr;
      ev.evPtrLength = 0;
    }
  }
  return ev;
}

static void WriteJournal(const void *data, int len) {
  if (FS_Write(data, len, com_journalFile) != len) Com_Error(ERR_FATAL, "Error writing to journal file");
}

// One event from the system or, while replaying, from the journal;
// recorded when journaling.
static sysEvent_t Com_GetRealEvent(void) {
  int journal = IntegerOf(com_journal);
  if (journal == 2 && com_journalFile) return ReadJournalEvent();

  sysEvent_t ev = Com_GetSystemEvent();
  if (journal == 1 && com_journalFile) {
    // A character's text is journaled too, so that its replay has one.
    int length = ev.evPtrLength;
    if (ev.evType == SE_CHAR && ev.evPtr) length = SE_CHAR_TEXT_SIZE;
    int32_t f[JOURNAL_HEADER_SIZE / 4] = {ev.evTime, (int32_t)ev.evType, ev.evValue, ev.evValue2, length,
                                          (int32_t)(intptr_t)ev.evPtr};
    WriteJournal(f, JOURNAL_HEADER_SIZE);
    if (length > 0) WriteJournal(ev.evPtr, length);
  }
  return ev;
}

void Com_InitJournaling(void) {
  Com_StartupVariable("journal");
  com_journal = Cvar_Get("journal", "0", CVF_STARTUP_ONLY);
  com_journalFile = com_journalDataFile = 0;

  if (com_journal->integer) {
    int n = 0;
    while (n < JOURNAL_MAX_NUMBER && FS_FileExists(va("journal_%04d.dat", n))) n++;
    if (com_journal->integer == 1) {
      Com_Printf("%s", Trans_Gettext("Journaling events\n"));
      com_journalFile = FS_FOpenFileWrite(va("journal_%04d.dat", n));
      com_journalDataFile = FS_FOpenFileWrite(va("journal_data_%04d.dat", n));
    } else if (com_journal->integer == 2) {
      Com_Printf("%s", Trans_Gettext("Replaying journaled events\n"));
      FS_FOpenFileRead(va("journal_%04d.dat", n - 1), &com_journalFile, brtrue);
      FS_FOpenFileRead(va("journal_data_%04d.dat", n - 1), &com_journalDataFile, brtrue);
    }
  } else if (com_journal->string[0] == '_') {
    Com_Printf("%s", Trans_Gettext("Replaying journaled events\n"));
    FS_FOpenFileRead(va("journal%s.dat", com_journal->string), &com_journalFile, brtrue);
    FS_FOpenFileRead(va("journal_data%s.dat", com_journal->string), &com_journalDataFile, brtrue);
    com_journal->integer = 2;
  } else {
    return;
  }

  if (!com_journalFile || !com_journalDataFile) {
    Cvar_Set("journal", "0");
    // The one that did open is closed, not leaked.
    if (com_journalFile) FS_FCloseFile(com_journalFile);
    if (com_journalDataFile) FS_FCloseFile(com_journalDataFile);
    com_journalFile = com_journalDataFile = 0;
    Com_Printf("%s", Trans_Gettext("Couldn't open journal files\n"));
  }
}

void Com_CloseJournal(void) {
  if (com_journalFile) FS_FCloseFile(com_journalFile);
  com_journalFile = 0;
}

// ---- the pushed queue

void Com_InitPushEvent(void) {
  com_pushedEventsHead = com_pushedEventsTail = 0;
  com_pushedEventsOverflowed = brfalse;
}

static void Com_PushEvent(const sysEvent_t *event) {
  if (com_pushedEventsHead - com_pushedEventsTail >= MAX_QUEUED_EVENTS) {
    if (!com_pushedEventsOverflowed) {
      Com_Printf("%s", Trans_Gettext("WARNING: Com_PushEvent overflow\n"));
      com_pushedEventsOverflowed = brtrue;
    }
    sysEvent_t *old = &com_pushedEvents[com_pushedEventsTail & MASK_QUEUED_EVENTS];
    if (old->evPtr) Z_Free(old->evPtr);
    com_pushedEventsTail++;
  } else {
    com_pushedEventsOverflowed = brfalse;
  }
  com_pushedEvents[com_pushedEventsHead & MASK_QUEUED_EVENTS] = *event;
  com_pushedEventsHead++;
}

static sysEvent_t Com_GetEvent(void) {
  if (com_pushedEventsHead != com_pushedEventsTail)
    return com_pushedEvents[(com_pushedEventsTail++) & MASK_QUEUED_EVENTS];
  return Com_GetRealEvent();
}

int Com_Milliseconds(void) {
  for (;;) {
    sysEvent_t ev = Com_GetRealEvent();
    if (ev.evType == SE_NONE) return ev.evTime;
    Com_PushEvent(&ev);
  }
}

// ---- dispatch

static void Com_RunAndTimeServerPacket(const netadr_t *from, msg_t *msg) {
  int start = IntegerOf(com_speeds) ? Sys_Milliseconds() : 0;
  sinks.serverPacket(*from, msg);
  if (IntegerOf(com_speeds) == 3)
    Com_Printf(Trans_Gettext("SV_PacketEvent time: %i\n"), Sys_Milliseconds() - start);
}

// Events replayed from a journal may lack what their type needs; live
// events always have it.
static brboolean EventPayloadUsable(const sysEvent_t *ev) {
  if ((ev->evType == SE_CHAR || ev->evType == SE_CONSOLE) && !ev->evPtr) {
    Com_DPrintf("dropped a %s event without its text\n", ev->evType == SE_CHAR ? "character" : "console");
    return brfalse;
  }
  if (ev->evType == SE_PACKET && (!ev->evPtr || ev->evPtrLength < NETADR_RECORD_SIZE)) {
    Com_DPrintf("dropped a packet event shorter than its sender record\n");
    return brfalse;
  }
  if (ev->evType == SE_PACKET) {
    // The sender's type is a raw word from the file: outside the address
    // types it is no netadr_t at all, and every reader of one would misbehave.
    int32_t type;
    memcpy(&type, ev->evPtr, sizeof(type));
    if (type < NA_BOT || type > NA_UNSPEC) {
      Com_DPrintf("dropped a packet event whose sender has no address type\n");
      return brfalse;
    }
  }
  return brtrue;
}

static void DispatchPacket(const sysEvent_t *ev, msg_t *buf) {
  float dropsim = com_dropsim ? com_dropsim->value : 0;
  if (dropsim > 0 && dropsim > Br_random(&dropsimSeed)) return;
  netadr_t from;
  memcpy(&from, ev->evPtr, NETADR_RECORD_SIZE);
  int size = ev->evPtrLength - NETADR_RECORD_SIZE;
  if (size > buf->maxsize) {
    Com_Printf("%s", Trans_Gettext("Com_EventLoop: oversize packet\n"));
    return;
  }
  memcpy(buf->data, (const byte *)ev->evPtr + NETADR_RECORD_SIZE, (size_t)size);
  buf->cursize = size;
  buf->readcount = 0;
  buf->bit = 0;
  if (IntegerOf(com_sv_running)) Com_RunAndTimeServerPacket(&from, buf);
  // Without a running client (a dedicated engine, or before the client is
  // up) no one waits for a reply: a stranger's text must not reach the
  // console through the client's handlers.
  else if (IntegerOf(com_cl_running)) sinks.clientPacket(from, buf);
}

int Com_EventLoop(void) {
  byte bufData[MAX_PACKET_BYTES];
  msg_t buf;
  MSG_Init(&buf, bufData, sizeof(bufData));

  for (;;) {
    sysEvent_t ev = Com_GetEvent();
    if (ev.evType == SE_NONE) {
      // Loopback packets never pass through the drop simulation.
      netadr_t from;
      while (NET_GetLoopPacket(NS_CLIENT, &from, &buf)) sinks.clientPacket(from, &buf);
      while (NET_GetLoopPacket(NS_SERVER, &from, &buf))
        if (IntegerOf(com_sv_running)) Com_RunAndTimeServerPacket(&from, &buf);
      return ev.evTime;
    }

    if (EventPayloadUsable(&ev)) {
      switch (ev.evType) {
        case SE_KEY:
          sinks.keyEvent(ev.evValue, ev.evValue2 ? brtrue : brfalse, (unsigned)ev.evTime);
          break;
        case SE_CHAR:
          sinks.charEvent((const char *)ev.evPtr);
          break;
        case SE_MOUSE:
          sinks.mouseEvent(ev.evValue, ev.evValue2, ev.evTime);
          break;
        case SE_JOYSTICK_AXIS:
          sinks.joystickEvent(ev.evValue, ev.evValue2, ev.evTime);
          break;
        case SE_CONSOLE:
          Cbuf_AddText((const char *)ev.evPtr);
          Cbuf_AddText("\n");
          break;
        case SE_PACKET:
          DispatchPacket(&ev, &buf);
          break;
        default:
          Com_Error(ERR_FATAL, "Com_EventLoop: bad event type %i", (int)ev.evType);
      }
    }
    if (ev.evPtr) Z_Free(ev.evPtr);
  }
}
