// fuzz_cl_browser.cpp: hostile answers handed to the server browser as the
// client's packet dispatcher hands them over: master replies (old and
// extended) from the master that was asked, info answers for waiting pings
// and for a local scan, status answers for pending slots, and messages of
// the day from their server. Answers may be refused, never crash the
// client, grow a list past its array, or leave a text without its end.
// Nothing is sent: the network is never opened.
#include "fuzz_engine.h"
#include "client/cl_lan.h"

#include <arpa/inet.h>
#include <setjmp.h>

static netadr_t fuzzMaster;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  FuzzSilence();
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  FuzzMakeBase("clbrowse");
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  com_developer = Cvar_Get("developer", "0", 0);
  CL_InitSettings();
  CL_InitCommands();
  Cvar_Set("cl_motd", "0");
  Cvar_Set("sv_master1", "127.0.0.1:27950");
  NET_StringToAdr("127.0.0.1:27950", &fuzzMaster, NA_IP);
  return 0;
}

static const char *const kinds[] = {"getserversResponse", "getserversExtResponse", "infoResponse\n",
                                    "statusResponse\n", "motd "};

// Input: byte 0 the set-up (bits 0-2 the answer kind, bit 3 a fresh master
// query first, bit 4 waiting pings for the sender, bit 5 a pending status
// slot that prints, bit 6 the local scan, bit 7 developer prints), byte 1
// the sender's last address byte, then the answer after its word.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > MAX_MSGLEN - 32) return 0;
  const int setup = data[0];
  const char *kind = kinds[(setup & 7) % 5];
  Cvar_Set("developer", (setup & 0x80) ? "1" : "0");
  netadr_t from = fuzzMaster;
  from.ip[3] = data[1] & 3 ? 1 : 2;  // mostly the master, sometimes a stranger

  if (setup & 0x08) Cmd_ExecuteString("globalservers 0 86 full empty");
  if (setup & 0x10) {
    memset(cl_pinglist, 0, sizeof(cl_pinglist));
    for (int i = 0; i < MAX_PINGREQUESTS; i += 5) {
      cl_pinglist[i].adr = from;
      cl_pinglist[i].start = cls.realtime - i;
    }
  }
  if (setup & 0x20) {
    serverStatus_t *s = CL_GetServerStatus(from);
    s->address = from;
    s->pending = s->print = brtrue;
  }
  cls.pingUpdateSource = (setup & 0x40) ? AS_LOCAL : AS_GLOBAL;
  cls.updateServer = from;
  Br_strncpyz(cls.updateChallenge, "42", sizeof(cls.updateChallenge));

  static byte buffer[MAX_MSGLEN];
  size_t head = 4 + strlen(kind);
  memset(buffer, 0xff, 4);
  memcpy(buffer + 4, kind, strlen(kind));
  memcpy(buffer + head, data + 2, size - 2);
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  msg.cursize = (int)(head + size - 2);

  if (setjmp(abortframe)) {
    Com_ResetErrorRate();
  } else {
    CL_ConnectionlessPacket(from, &msg);
    CL_UpdateVisiblePings_f(AS_GLOBAL);
  }

  if (cls.numglobalservers > MAX_GLOBAL_SERVERS || cls.numGlobalServerAddresses > MAX_GLOBAL_SERVERS ||
      cls.numlocalservers > MAX_OTHER_SERVERS || cls.numGlobalServerAddresses < 0)
    __builtin_trap();
  for (const serverInfo_t &s : cls.globalServers)
    if (!memchr(s.label, 0, sizeof(s.label)) || !memchr(s.hostName, 0, sizeof(s.hostName))) __builtin_trap();
  for (const serverStatus_t &s : cl_serverStatusList)
    if (!memchr(s.string, 0, sizeof(s.string))) __builtin_trap();
  if (!memchr(cls.updateInfoString, 0, sizeof(cls.updateInfoString))) __builtin_trap();
  return 0;
}
