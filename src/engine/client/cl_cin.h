// cl_cin.h: the cinematic playback handles and the one RoQ decoder work
// area they share. The handles (cl_cin.cpp) own the table, the clock and
// the hand-over of frames to the renderer; the decoder (cl_cin_roq.cpp)
// reads the file of the handle that holds the work area. Main thread only.
#ifndef CL_CIN_H
#define CL_CIN_H

#include "client/client.h"

#define MAX_VIDEO_HANDLES 16

// start flags, the last argument of CIN_PlayCinematic
#define CIN_ALTERGAMESTATE 1
#define CIN_LOOPING 2
#define CIN_HOLDATEND 4
#define CIN_SILENT 8
#define CIN_SHADER 16

#define ROQ_SIGNATURE 0x1084
#define ROQ_QUAD_INFO 0x1001
#define ROQ_CODEBOOK 0x1002
#define ROQ_QUAD_VQ 0x1011
#define ROQ_QUAD_JPEG 0x1012
#define ROQ_QUAD_HANG 0x1013
#define ROQ_PACKET 0x1030
#define ROQ_SOUND_MONO 0x1020
#define ROQ_SOUND_STEREO 0x1021

#define ROQ_FRAME_BUFFERS_SIZE 2097152  // both frame buffers: 512 x 512 pixels each at most
#define ROQ_MAX_PAYLOAD 65536           // the largest chunk the size test lets through
#define ROQ_CHUNK_HEADER 8
#define ROQ_QUAD_TABLE_SIZE 32768
#define ROQ_SOUND_BUFFER 32768  // 16-bit values decoded per slice of a sound chunk

typedef enum { FT_ROQ = 0, FT_OGM = 1 } filetype_t;

typedef void (*roqBlitter_t)(byte **status, void *data);

// what a block decoder is handed as its data: one video chunk's payload
typedef struct {
  const byte *data;
  int length;
} roqPayload_t;

// one playback handle; a free handle has an empty name
typedef struct {
  char fileName[MAX_OSPATH];
  int CIN_WIDTH, CIN_HEIGHT;
  int xpos, ypos, width, height;
  brboolean looping, holdAtEnd, dirty, alterGameState, silent, shader;
  fileHandle_t iFile;
  e_status status;
  unsigned int startTime;
  unsigned int lastTime;
  int tfps;
  int RoQPlayed;
  int ROQSize;
  unsigned int RoQFrameSize;
  int onQuad;
  int numQuads;
  int samplesPerLine;
  unsigned int roq_id;
  int screenDelta;
  roqBlitter_t VQ0, VQ1, VQNormal, VQBuffer;
  int samplesPerPixel;  // bytes per pixel, 4
  unsigned int xsize, ysize;
  uint32_t inMemory;
  int normalBuffer0;
  int roq_flags;
  int roqF0;
  int roqF1;
  int t[2];
  int playonwalls;
  byte *buf;
  int drawX, drawY;
  filetype_t fileType;
} cin_cache;

// the RoQ decoder work area, cleared at every start
typedef struct {
  byte linbuf[ROQ_FRAME_BUFFERS_SIZE];
  byte file[ROQ_MAX_PAYLOAD + ROQ_CHUNK_HEADER];  // a full payload and the next chunk's header
  short sqrTable[256];
  int mcomp[256];
  byte *qStatus[2][ROQ_QUAD_TABLE_SIZE];
  int oldXOff, oldYOff, oldysize, oldxsize;
  int currentHandle;
} cinematics_t;

// ---- shared state (handles: cl_cin.cpp; decoder: cl_cin_roq.cpp)
extern cin_cache cinTable[MAX_VIDEO_HANDLES];
extern int currentHandle;  // the handle the decoder routines work on; -1 when none
extern int CL_handle;      // the client's full-screen cinematic; -1 when none
extern cinematics_t cin;

// ---- handles (cl_cin.cpp)
int CIN_PlayCinematic(const char *name, int x, int y, int w, int h, int systemBits);
e_status CIN_RunCinematic(int handle);
e_status CIN_StopCinematic(int handle);
void CIN_DrawCinematic(int handle);
void CIN_SetExtents(int handle, int x, int y, int w, int h);
void CIN_UploadCinematic(int handle);
void CIN_CloseAllVideos(void);
void SCR_RunCinematic(void);
void SCR_DrawCinematic(void);
void SCR_StopCinematic(void);
void CL_PlayCinematic_f(void);
void RoQShutdown(void);
// Starts the raw sound stream past what the mixer may have painted, the
// frames between the play position and that start silent.
void CIN_StartRawStream(void);
// Ends an Ogg handle whose decoder a new set-up took over: as at the end of
// its file (no looping, no holding), then FMV_EOF so it neither runs nor draws.
void CIN_EndDisplacedOgm(int handle);

// ---- RoQ decoder (cl_cin_roq.cpp)
void RoQInterrupt(void);
void RoQReset(void);
// Applies the first 16 bytes in cin.file (file header and the first chunk's
// header) to currentHandle: clock, read position, frame count, the first
// chunk. False (after the developer message) when that first chunk is one
// the size test refuses.
brboolean RoQ_ApplyHeader(void);
void ROQ_GenYUVTables(void);
void Frame_yuv_to_rgb24(const byte *y, const byte *u, const byte *v, int width, int height, int y_stride,
                        int uv_stride, int yWShift, int uvWShift, int yHShift, int uvHShift, byte *output);
// data: a roqPayload_t; decoding stops at the payload's end.
void blitVQQuad32fs(byte **status, void *data);
// Readies the decoder for a start of h: both block decoders, 4 bytes a
// pixel, the colour tables and the DPCM step table.
void RoQ_PrepareDecoder(cin_cache *h);

#endif
