// standin_voip.cpp: STAND-IN for the voice chat's reader: voice packets are
// read and dropped, keeping the message position right after their command
// so that the next command byte is read as one. Replaced by the voice chat.
#include "client.h"

#define CL_VOIP_PAYLOAD_MAX 1024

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
