// standin_download.cpp: STAND-IN for pack downloads and voice: no pack is
// ever fetched (the download phase ends at once and the map loads), and
// voice packets are read and dropped. Both keep the message position right
// after their command, so the next command byte is read as one. Replaced by
// the downloads and the voice chat.
#include "client.h"

#define CL_VOIP_PAYLOAD_MAX 1024

void CL_DownloadsComplete(void) {
  cls.state = CA_LOADING;
  Com_EventLoop();  // may disconnect
  if (cls.state != CA_LOADING) return;
  Cvar_Set("r_uiFullScreen", "0");
  CL_FlushMemory();
  cls.cgameStarted = brtrue;
  CL_InitCGame();
  CL_SendPureChecksums();
  CL_WritePacket();
  CL_WritePacket();
  CL_WritePacket();
}

void CL_InitDownloads(void) {
  clc.bWWWDl = brfalse;
  clc.bWWWDlAborting = brfalse;
  CL_DownloadsComplete();
}

void CL_ParseDownload(msg_t *msg) {
  Com_Printf("Server sending download, but no download was requested\n");
  CL_AddReliableCommand("stopdl");
  // The block's fields, read and dropped.
  int block = MSG_ReadShort(msg);
  if (block == -1) {
    MSG_ReadString(msg);
    MSG_ReadLong(msg);
    MSG_ReadLong(msg);
    return;
  }
  if (block == 0) {
    int size = MSG_ReadLong(msg);
    if (size < 0) {
      MSG_ReadString(msg);
      return;
    }
  }
  int chunk = (unsigned short)MSG_ReadShort(msg);
  if (chunk > MAX_MSGLEN) Com_Error(ERR_DROP, "CL_ParseDownload: Invalid size %d for download chunk.", chunk);
  static byte data[MAX_MSGLEN];
  MSG_ReadData(msg, data, chunk);
}

brboolean CL_ParseVoip(msg_t *msg) {
  int sender = MSG_ReadShort(msg);
  int generation = MSG_ReadByte(msg);
  int sequence = MSG_ReadLong(msg);
  int frames = MSG_ReadByte(msg);
  int size = MSG_ReadShort(msg);
  MSG_ReadBits(msg, 2);  // flags
  if (sender < 0 || generation < 0 || sequence < 0 || frames < 0 || size < 0 || size > CL_VOIP_PAYLOAD_MAX) return brfalse;
  byte payload[CL_VOIP_PAYLOAD_MAX];
  MSG_ReadData(msg, payload, size);
  return brtrue;
}
