// msg_reference.h: the message coder as it was before the batched one: every
// raw bit and every Huffman code written and read one at a time, the same
// bytes, positions, results and counters. Kept for the tests, which compare
// the engine's coder with it, and for the benchmarks' "before" figures.
// It shares the engine's static trees (`msgHuff`) and bit cursor, and keeps
// its own field tables, change counters and string results.
#pragma once

#include "brcommon.h"

namespace msgref {

// true (the default): each symbol walks the static trees bit by bit; false:
// each symbol goes through a lookup table built from the same trees, as the
// engine's coder did before the batched one (the benchmarks' "before").
extern bool treeWalk;

extern netField_t entityStateFields[];
extern netField_t playerStateFields[];
extern int pcount[256];

void MSG_WriteBits(msg_t *msg, int value, int bits);
void MSG_WriteChar(msg_t *msg, int c);
void MSG_WriteByte(msg_t *msg, int c);
void MSG_WriteShort(msg_t *msg, int c);
void MSG_WriteLong(msg_t *msg, int c);
void MSG_WriteFloat(msg_t *msg, float f);
void MSG_WriteData(msg_t *msg, const void *data, int length);
void MSG_WriteString(msg_t *msg, const char *s);
void MSG_WriteBigString(msg_t *msg, const char *s);
void MSG_WriteAngle(msg_t *msg, float f);
void MSG_WriteAngle16(msg_t *msg, float f);

int MSG_ReadBits(msg_t *msg, int bits);
int MSG_ReadChar(msg_t *msg);
int MSG_ReadByte(msg_t *msg);
int MSG_ReadShort(msg_t *msg);
int MSG_ReadLong(msg_t *msg);
float MSG_ReadFloat(msg_t *msg);
float MSG_ReadAngle16(msg_t *msg);
void MSG_ReadData(msg_t *msg, void *data, int len);
char *MSG_ReadString(msg_t *msg);
char *MSG_ReadBigString(msg_t *msg);
char *MSG_ReadStringLine(msg_t *msg);
int MSG_LookaheadByte(msg_t *msg);

void MSG_WriteDelta(msg_t *msg, int oldV, int newV, int bits);
int MSG_ReadDelta(msg_t *msg, int oldV, int bits);
void MSG_WriteDeltaFloat(msg_t *msg, float oldV, float newV);
float MSG_ReadDeltaFloat(msg_t *msg, float oldV);
void MSG_WriteDeltaKey(msg_t *msg, int key, int oldV, int newV, int bits);
int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits);
void MSG_WriteDeltaKeyFloat(msg_t *msg, int key, float oldV, float newV);
float MSG_ReadDeltaKeyFloat(msg_t *msg, int key, float oldV);

void MSG_WriteDeltaEntity(msg_t *msg, const entityState_t *from, const entityState_t *to, brboolean force);
void MSG_ReadDeltaEntity(msg_t *msg, const entityState_t *from, entityState_t *to, int number);
void MSG_WriteDeltaPlayerstate(msg_t *msg, const playerState_t *from, const playerState_t *to);
void MSG_ReadDeltaPlayerstate(msg_t *msg, const playerState_t *from, playerState_t *to);
void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, const usercmd_t *to);
void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, usercmd_t *to);
void MSG_WriteDeltaUsercmd(msg_t *msg, const usercmd_t *from, const usercmd_t *to);
void MSG_ReadDeltaUsercmd(msg_t *msg, const usercmd_t *from, usercmd_t *to);

}  // namespace msgref
