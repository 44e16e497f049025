// msg.h: message buffers and their bit stream, the Huffman coder under it,
// and the delta coding of entity states, player states and user commands.
// Every message between engines, every demo record and every connectionless
// packet is built and parsed through this interface. Main thread only: the
// coder's bit cursor and the string readers' results are process-wide.
#pragma once

#include "br_types.h"
#include "gamestate.h"

// ---- limits
#define MSG_MIN_ROOM 32         // free bytes a write needs, else the message overflows
#define HUFF_MAX_NODES 768      // node pool of one tree (256 symbols need 513)
#define HUFF_NYT 256            // the escape leaf: not yet transmitted
#define HUFF_INTERNAL_NODE 257  // symbol of every inner node
#define HUFF_SCRATCH_SIZE 65536 // the adaptive coder's output and input copies

// ---- message buffers
typedef struct {
  brboolean allowoverflow; // set by some writers; not consulted here
  brboolean overflowed;    // a write found fewer than MSG_MIN_ROOM free bytes and stored nothing
  brboolean oob;           // brtrue: plain byte mode; brfalse: bit stream
  byte *data;              // owned by the caller
  int maxsize;             // capacity of data in bytes
  int cursize;             // valid bytes (written or received)
  int uncompsize;          // running total of bits writers asked to write
  int readcount;           // read position in bytes
  int bit;                 // position in bits from the start of data
} msg_t;

// ---- the Huffman coder
struct nodetype;
// A block slot: shared by all nodes of one weight and holding their leader;
// a released slot holds the next released one instead.
typedef union hslot_u {
  struct nodetype *leader;
  union hslot_u *nextFree;
} hslot_t;

typedef struct nodetype {
  struct nodetype *left, *right, *parent; // tree links
  struct nodetype *next, *prev;           // ranked list, next towards higher rank
  hslot_t *head;                          // the block slot of this node's weight
  int weight;
  int symbol; // 0-255 a byte, HUFF_NYT, HUFF_INTERNAL_NODE
} node_t;

typedef struct {
  int blocNode;    // next free entry of nodeList
  int blocPtrs;    // next free entry of nodePtrs
  node_t *tree;    // root
  node_t *lhead;   // lowest-ranked node: always the NYT leaf
  node_t *ltail;   // the first node; not used after set-up
  node_t *loc[HUFF_NYT + 1]; // the leaf of each symbol, null until added
  hslot_t *freelist;
  node_t nodeList[HUFF_MAX_NODES];
  hslot_t nodePtrs[HUFF_MAX_NODES];
} huff_t;

typedef struct {
  huff_t compressor;   // walked from a leaf to the root
  huff_t decompressor; // walked from the root to a leaf
} huffman_t;

extern huffman_t msgHuff; // the static code of the bit stream, built by the first MSG_Init
extern brboolean msgInit;
extern const int msg_hData[256]; // the byte frequencies the static code is built from

void Huff_Init(huffman_t *huff);
void Huff_addRef(huff_t *huff, byte ch);
// Raw bits at *offset, which advances (so does the shared cursor). Bit
// positions at or beyond `limit` lie outside the buffer: they are neither
// written nor read (they read as 0), only counted.
void Huff_putBit(int bit, byte *fout, int *offset, int limit);
int Huff_getBit(const byte *fin, int *offset, int limit);
// The code of byte ch, which must be in the tree.
void Huff_offsetTransmit(huff_t *huff, int ch, byte *fout, int *offset, int limit);
// Decodes one symbol from the root `node`: a byte, or HUFF_NYT.
void Huff_offsetReceive(node_t *node, int *ch, const byte *fin, int *offset, int limit);
// The same two at the shared cursor; transmit also sends a symbol not yet in
// the tree (the NYT code, then its 8 bits, most significant first).
void Huff_transmit(huff_t *huff, int ch, byte *fout, int limit);
void Huff_Receive(node_t *node, int *ch, const byte *fin, int limit);
// Adaptive coding in place from byte `offset` to the end of the message.
// Compress answers brfalse, prints and leaves the message untouched when the
// coded form would not fit the message or the scratch buffer.
brboolean Huff_Compress(msg_t *mbuf, int offset);
void Huff_Decompress(msg_t *mbuf, int offset);
int Huff_getBloc(void);
void Huff_setBloc(int bloc);
extern int huffBloc; // the shared cursor itself, for the static code's table coders

// The static code through its tables (built by MSG_initHuffman): the same
// bits, symbols (HUFF_NYT included) and positions as Huff_offsetTransmit
// and Huff_offsetReceive on msgHuff, also at and beyond `limit`; both store
// the shared cursor. Falls back to the trees if the tables could not be built.
void MSG_StaticTransmit(int ch, byte *fout, int *offset, int limit);
int MSG_StaticReceive(const byte *fin, int *offset, int limit);

// ---- set-up and mode
void MSG_initHuffman(void);
void MSG_Init(msg_t *msg, byte *data, int length);
void MSG_InitOOB(msg_t *msg, byte *data, int length);
void MSG_Clear(msg_t *msg);
void MSG_Bitstream(msg_t *msg);
void MSG_Uncompressed(msg_t *msg);
void MSG_BeginReading(msg_t *msg);
void MSG_BeginReadingOOB(msg_t *msg);
void MSG_BeginReadingUncompressed(msg_t *msg);
// The copy's capacity is `length`, the size of `data`.
void MSG_Copy(msg_t *buf, byte *data, int length, const msg_t *src);

// ---- writing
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

// ---- reading: past the end means readcount > cursize after the read
int MSG_ReadBits(msg_t *msg, int bits);
int MSG_ReadChar(msg_t *msg);
int MSG_ReadByte(msg_t *msg);
int MSG_ReadShort(msg_t *msg);
int MSG_ReadLong(msg_t *msg);
float MSG_ReadFloat(msg_t *msg);
float MSG_ReadAngle16(msg_t *msg);
void MSG_ReadData(msg_t *msg, void *data, int len);
// The string readers answer static buffers, overwritten by their next call.
char *MSG_ReadString(msg_t *msg);
char *MSG_ReadBigString(msg_t *msg);
char *MSG_ReadStringLine(msg_t *msg);
int MSG_LookaheadByte(msg_t *msg);

// ---- delta coding
#define FLOAT_INT_BITS 13                        // whole floats travel biased in this many bits
#define FLOAT_INT_BIAS (1 << (FLOAT_INT_BITS - 1))

typedef struct {
  const char *name; // member path, as the listings print it
  int offset;       // byte position in the state record
  int bits;         // 0 float; > 0 integer width; < 0 signed width
  int used;         // times the writer found the field changed
} netField_t;

extern netField_t entityStateFields[];
extern netField_t playerStateFields[];
extern const int numEntityStateFields; // 61
extern const int numPlayerStateFields; // 54
extern int pcount[256]; // entity deltas written, by their last changed field

void MSG_WriteDelta(msg_t *msg, int oldV, int newV, int bits);
int MSG_ReadDelta(msg_t *msg, int oldV, int bits);
void MSG_WriteDeltaFloat(msg_t *msg, float oldV, float newV);
float MSG_ReadDeltaFloat(msg_t *msg, float oldV);
void MSG_WriteDeltaKey(msg_t *msg, int key, int oldV, int newV, int bits);
int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits);
void MSG_WriteDeltaKeyFloat(msg_t *msg, int key, float oldV, float newV);
float MSG_ReadDeltaKeyFloat(msg_t *msg, int key, float oldV);
int MSG_HashKey(const char *string, int maxlen);

// `to` null means the entity was removed; `force` sends an unchanged entity.
void MSG_WriteDeltaEntity(msg_t *msg, const entityState_t *from, const entityState_t *to, brboolean force);
// The caller has read the entity number.
void MSG_ReadDeltaEntity(msg_t *msg, const entityState_t *from, entityState_t *to, int number);
// A null `from` is a state of all zeros.
void MSG_WriteDeltaPlayerstate(msg_t *msg, const playerState_t *from, const playerState_t *to);
void MSG_ReadDeltaPlayerstate(msg_t *msg, const playerState_t *from, playerState_t *to);
void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, const usercmd_t *to);
void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, usercmd_t *to);
void MSG_WriteDeltaUsercmd(msg_t *msg, const usercmd_t *from, const usercmd_t *to);
void MSG_ReadDeltaUsercmd(msg_t *msg, const usercmd_t *from, usercmd_t *to);

void MSG_PrioritiseEntitystateFields(void);
void MSG_PrioritisePlayerStateFields(void);
void MSG_ReportChangeVectors_f(void); // the core's command "changeVectors"
