// cl_net.cpp: the client's end of the channel: the reliable command queue
// every client file sends text through, when a packet goes out, the
// client-to-server message, and the payload scrambling of both directions
// (net_scramble.h holds the shared rule).
//
// Owns nothing beyond clc's command ring. A message never leaves marked as
// overflowed: reliable commands stop while the room the rest of the packet
// needs is not left, and the remaining ones follow in later packets.
// Main thread only.
#include "client.h"

#include "net_scramble.h"

// What the voice part, the moves and the end marker may need after the
// reliable commands; commands that would eat into it wait for a later packet.
#define CL_PACKET_RESERVE 8192

enum { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF, clc_voip };

void CL_AddReliableCommand(const char *cmd) {
  if (clc.reliableSequence - clc.reliableAcknowledge >= MAX_RELIABLE_COMMANDS) {
    // While an error is handled the connection is ending: the disconnect's
    // own command cannot reach a server that stopped acknowledging, and a
    // second error here would end the process instead of the connection.
    if (com_errorEntered) return;
    Com_Error(ERR_DROP, "Client command overflow");
  }
  clc.reliableSequence++;
  Br_strncpyz(clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], cmd, MAX_STRING_CHARS);
}

// ---- scrambling

// The server command an acknowledgement names, by ring slot, as the server finds it.
static const char *CL_AckedServerCommand(int reliableAck) {
  return clc.serverCommands[reliableAck & (MAX_RELIABLE_COMMANDS - 1)];
}

static void CL_Netchan_Transmit(netchan_t *chan, msg_t *msg) {
  MSG_WriteByte(msg, clc_EOF);
  int v[NET_SCRAMBLE_HEADER_LONGS_TO_SERVER];
  int start = NET_ScrambleStart(msg->data, msg->cursize, NET_SCRAMBLE_HEADER_LONGS_TO_SERVER,
                                NET_SCRAMBLE_MIN_START_TO_SERVER, v);
  NET_ScrambleBytes(msg->data, msg->cursize, start, v[0] ^ v[1] ^ clc.challenge, CL_AckedServerCommand(v[2]));
  Netchan_Transmit(chan, msg->cursize, msg->data);
  while (chan->unsentFragments) {
    if (cl_showSend && cl_showSend->integer) Com_Printf("WARNING: unsent fragments (not supposed to happen!)\n");
    Netchan_TransmitNextFragment(chan);
  }
}

brboolean CL_Netchan_Process(netchan_t *chan, msg_t *msg) {
  if (!Netchan_Process(chan, msg)) return brfalse;
  const int header = msg->readcount;  // the channel's own header
  byte *payload = msg->data + header;
  int size = msg->cursize - header;
  int v[NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT];
  int start = NET_ScrambleStart(payload, size, NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT, NET_SCRAMBLE_MIN_START_TO_CLIENT, v);
  // The server keys on the text of the last client command it received.
  const char *reference = clc.reliableCommands[v[0] & (MAX_RELIABLE_COMMANDS - 1)];
  NET_ScrambleBytes(payload, size, start, clc.challenge ^ chan->incomingSequence, reference);
  return brtrue;
}

// ---- sending

static brboolean CL_ReadyToSendPacket(void) {
  if (clc.demoplaying || cls.state == CA_CINEMATIC) return brfalse;
  if (cls.downloadTempName[0] && cls.realtime - clc.lastPacketSentTime < 50) return brfalse;
  if (!cls.downloadTempName[0] && cls.state != CA_PRIMED && cls.state != CA_ACTIVE &&
      cls.realtime - clc.lastPacketSentTime < 1000)
    return brfalse;
  if (clc.netchan.remoteAddress.type == NA_LOOPBACK || Sys_IsLANAddress(clc.netchan.remoteAddress)) return brtrue;
  if (cl_maxpackets->integer < 15) Cvar_Set("cl_maxpackets", "15");
  else if (cl_maxpackets->integer > 125) Cvar_Set("cl_maxpackets", "125");
  int oldPacketNum = (clc.netchan.outgoingSequence - 1) & CL_PACKET_MASK;
  int delta = cls.realtime - cl.outPackets[oldPacketNum].p_realtime;
  return delta >= 1000 / cl_maxpackets->integer ? brtrue : brfalse;
}

void CL_WritePacket(void) {
  if (clc.demoplaying || cls.state == CA_CINEMATIC) return;

  static byte data[MAX_MSGLEN];
  msg_t buf;
  MSG_Init(&buf, data, sizeof(data));
  MSG_Bitstream(&buf);
  MSG_WriteLong(&buf, cl.serverId);
  MSG_WriteLong(&buf, clc.serverMessageSequence);
  MSG_WriteLong(&buf, clc.serverCommandSequence);

  for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++) {
    const char *cmd = clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)];
    // Commands are executed by number in order: a leading part of the range is enough.
    if (buf.maxsize - buf.cursize - (int)strlen(cmd) - 6 < CL_PACKET_RESERVE) break;
    MSG_WriteByte(&buf, clc_clientCommand);
    MSG_WriteLong(&buf, i);
    MSG_WriteString(&buf, cmd);
  }

  if (cl_packetdup->integer < 0) Cvar_Set("cl_packetdup", "0");
  else if (cl_packetdup->integer > 5) Cvar_Set("cl_packetdup", "5");
  int oldPacketNum = (clc.netchan.outgoingSequence - 1 - cl_packetdup->integer) & CL_PACKET_MASK;
  int count = cl.cmdNumber - cl.outPackets[oldPacketNum].p_cmdNumber;
  if (count > MAX_PACKET_USERCMDS) {
    count = MAX_PACKET_USERCMDS;
    Com_Printf("MAX_PACKET_USERCMDS\n");
  }

  CL_WriteVoipPacket(&buf);

  int lastServerTime = 0;
  if (count > 0) {
    if (cl_showSend->integer) Com_Printf("(%i)", count);
    brboolean noDelta = Cvar_VariableIntegerValue("cl_nodelta") || !cl.snap.valid || clc.demowaiting ||
                                clc.serverMessageSequence != cl.snap.messageNum
                            ? brtrue
                            : brfalse;
    MSG_WriteByte(&buf, noDelta ? clc_moveNoDelta : clc_move);
    MSG_WriteByte(&buf, count);
    int key = clc.checksumFeed ^ clc.serverMessageSequence ^
              Com_HashKey(clc.serverCommands[clc.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)], 32);
    usercmd_t nullcmd;
    memset(&nullcmd, 0, sizeof(nullcmd));
    usercmd_t *oldcmd = &nullcmd;
    for (int i = 0; i < count; i++) {
      int j = (cl.cmdNumber - count + i + 1) & CMD_MASK;
      MSG_WriteDeltaUsercmdKey(&buf, key, oldcmd, &cl.cmds[j]);
      oldcmd = &cl.cmds[j];
    }
    lastServerTime = oldcmd->serverTime;
  }

  int packetNum = clc.netchan.outgoingSequence & CL_PACKET_MASK;
  cl.outPackets[packetNum].p_realtime = cls.realtime;
  cl.outPackets[packetNum].p_serverTime = lastServerTime;
  cl.outPackets[packetNum].p_cmdNumber = cl.cmdNumber;
  clc.lastPacketSentTime = cls.realtime;

  if (cl_showSend->integer) Com_Printf("%i ", buf.cursize);
  CL_Netchan_Transmit(&clc.netchan, &buf);
}

void CL_SendCmd(void) {
  if (cls.state < CA_CONNECTED) return;
  if (CL_LocalServerRunning() && com_sv_paused->integer && com_cl_paused->integer) return;
  if (cls.state >= CA_PRIMED) CL_CreateNewCommands();
  if (CL_ReadyToSendPacket()) CL_WritePacket();
  else if (cl_showSend->integer) Com_Printf(". ");
}
