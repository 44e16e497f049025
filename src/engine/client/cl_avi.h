// cl_avi.h: the video capture writer's state and its seams. The writer
// (cl_avi.cpp) owns `afd`: one capture at a time, its AVI file, the
// temporary index file beside it and the two frame buffers the renderer
// fills. Main thread only.
#ifndef CL_AVI_H
#define CL_AVI_H

#include "client/client.h"

#define AVI_MAX_CHUNK_DEPTH 16        // header chunks open at once while the header is built
#define AVI_SCRATCH_SIZE 2048         // header and small records; also the index copy's block
#define AVI_MAX_FILE_SIZE 2147483647  // a capture is split before its file passes this
#define AVI_INDEX_ENTRY_SIZE 16
#define AVI_CHUNK_HEADER_SIZE 8
#define AVI_FLAG_HAS_INDEX 0x10
#define AVI_FLAG_INTERLEAVED 0x100
#define AVI_INDEX_KEY_FRAME 0x10
#define AVI_INDEX_SUFFIX ".index.dat"

typedef struct {
  int rate;        // Hz
  int format;      // 1: PCM
  int channels;
  int bits;
  int sampleSize;  // bytes per sample frame
  int totalBytes;
} audioFormat_t;

typedef struct {
  brboolean fileOpen;
  fileHandle_t f;
  // The whole game path: a split appends "_", so a cut name would make the
  // next file the one just closed.
  char fileName[MAX_OSPATH];
  int fileSize;
  int moviOffset;
  int moviSize;
  fileHandle_t idxF;
  int numIndices;
  int frameRate;
  int framePeriod;
  int width, height;
  int numVideoFrames;
  int maxRecordSize;
  brboolean motionJpeg;
  brboolean audio;
  audioFormat_t a;
  int numAudioFrames;
  int chunkStack[AVI_MAX_CHUNK_DEPTH];
  int chunkStackTop;
  byte *cBuffer;
  byte *eBuffer;
} aviFileData_t;

extern aviFileData_t afd;

// Every write of the writer goes through this (FS_Write by default); it
// answers the bytes stored. Tests put a full disk behind it.
extern int (*cl_aviWrite)(const void *buffer, int len, fileHandle_t f);

#endif
