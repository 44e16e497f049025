// cl_avi.cpp: the video capture writer behind "video" and "stopvideo": an
// AVI file of one video stream (motion JPEG or uncompressed 24-bit frames,
// one per client frame at a fixed rate) and, when the sound output is
// 16-bit stereo, an audio stream that is declared but carries no chunks.
//
// Owns `afd`, the header scratch buffer and the temporary index file
// "<name>.index.dat" that lives only while a capture is open. A capture is
// split into a new file ("<name>_") before it reaches 2 GiB. Closing never
// raises: it runs inside the disconnect that a failed frame write causes,
// where a second error would end the process. Main thread only.
#include "client/cl_avi.h"

#include "client/snd_public.h"

#include <stdint.h>

#define AVI_BITMAP_INFO_SIZE 40
#define AVI_PCM 1
#define AVI_MIN_FRAME_RATE 1

aviFileData_t afd;
int (*cl_aviWrite)(const void *buffer, int len, fileHandle_t f) = FS_Write;

static byte buffer[AVI_SCRATCH_SIZE];
static int bufIndex;

// ---- building records in the scratch buffer

static void AVI_Put(const void *data, int len) {
  if (bufIndex + len > AVI_SCRATCH_SIZE) Com_Error(ERR_FATAL, "AVI_Put: scratch buffer overflow");
  memcpy(buffer + bufIndex, data, (size_t)len);
  bufIndex += len;
}

static void AVI_Put32At(int at, uint32_t v) {
  for (int i = 0; i < 4; i++) buffer[at + i] = (byte)(v >> (8 * i));
}

static void AVI_Put32(uint32_t v) {
  byte b[4];
  for (int i = 0; i < 4; i++) b[i] = (byte)(v >> (8 * i));
  AVI_Put(b, 4);
}

static void AVI_Put16(uint32_t v) {
  const byte b[2] = {(byte)v, (byte)(v >> 8)};
  AVI_Put(b, 2);
}

static void AVI_PutTag(const char *tag) { AVI_Put(tag, 4); }

static void AVI_PutZeros(int n) {
  while (n-- > 0) {
    const byte z = 0;
    AVI_Put(&z, 1);
  }
}

// A chunk whose size is filled in by AVI_EndChunk.
static void AVI_StartChunk(const char *tag) {
  if (afd.chunkStackTop >= AVI_MAX_CHUNK_DEPTH) Com_Error(ERR_FATAL, "AVI_StartChunk: chunk stack overflow");
  afd.chunkStack[afd.chunkStackTop++] = bufIndex;
  AVI_PutTag(tag);
  AVI_Put32(0);
}

static void AVI_EndChunk(void) {
  if (afd.chunkStackTop <= 0) Com_Error(ERR_FATAL, "AVI_EndChunk: chunk stack underflow");
  const int start = afd.chunkStack[--afd.chunkStackTop];
  AVI_Put32At(start + 4, (uint32_t)(bufIndex - start - AVI_CHUNK_HEADER_SIZE));
}

// Bytes of one uncompressed row: BGR padded to a multiple of 4.
static int AVI_PaddedRow(int width) { return (3 * width + 3) & ~3; }

// The header up to and including the "movi" tag, with the counts as they
// are now; `indexed` is false when the index could not be copied.
static void AVI_BuildHeader(brboolean indexed) {
  bufIndex = 0;
  afd.chunkStackTop = 0;
  const uint32_t fourcc = afd.motionJpeg ? ('M' | 'J' << 8 | 'P' << 16 | (uint32_t)'G' << 24) : 0;
  int64_t bytesPerSec = (int64_t)afd.maxRecordSize * afd.frameRate;
  if (bytesPerSec > INT32_MAX) bytesPerSec = INT32_MAX;

  AVI_PutTag("RIFF");
  AVI_Put32(0);
  AVI_PutTag("AVI ");
  AVI_StartChunk("LIST");
  AVI_PutTag("hdrl");
  {
    AVI_StartChunk("avih");
    AVI_Put32((uint32_t)afd.framePeriod);
    AVI_Put32((uint32_t)bytesPerSec);
    AVI_Put32(0);
    AVI_Put32(indexed ? AVI_FLAG_HAS_INDEX | AVI_FLAG_INTERLEAVED : AVI_FLAG_INTERLEAVED);
    AVI_Put32((uint32_t)afd.numVideoFrames);
    AVI_Put32(0);
    AVI_Put32(afd.audio ? 2 : 1);
    AVI_Put32((uint32_t)afd.maxRecordSize);
    AVI_Put32((uint32_t)afd.width);
    AVI_Put32((uint32_t)afd.height);
    AVI_PutZeros(16);
    AVI_EndChunk();

    AVI_StartChunk("LIST");
    AVI_PutTag("strl");
    AVI_StartChunk("strh");
    AVI_PutTag("vids");
    AVI_Put32(fourcc);
    AVI_PutZeros(12);
    AVI_Put32(1);
    AVI_Put32((uint32_t)afd.frameRate);
    AVI_Put32(0);
    AVI_Put32((uint32_t)afd.numVideoFrames);
    AVI_Put32((uint32_t)afd.maxRecordSize);
    AVI_Put32(0xffffffffu);
    AVI_Put32(0);
    AVI_Put16(0);
    AVI_Put16(0);
    AVI_Put16((uint32_t)afd.width);
    AVI_Put16((uint32_t)afd.height);
    AVI_EndChunk();
    AVI_StartChunk("strf");
    AVI_Put32(AVI_BITMAP_INFO_SIZE);
    AVI_Put32((uint32_t)afd.width);
    AVI_Put32((uint32_t)afd.height);
    AVI_Put16(1);
    AVI_Put16(24);
    AVI_Put32(fourcc);
    // uncompressed frames are padded rows, not width x 3 bytes each
    AVI_Put32((uint32_t)(afd.motionJpeg ? afd.width * afd.height : AVI_PaddedRow(afd.width) * afd.height));
    AVI_PutZeros(16);
    AVI_EndChunk();
    AVI_EndChunk();

    if (afd.audio) {
      AVI_StartChunk("LIST");
      AVI_PutTag("strl");
      AVI_StartChunk("strh");
      AVI_PutTag("auds");
      AVI_PutZeros(16);
      AVI_Put32((uint32_t)afd.a.sampleSize);
      AVI_Put32((uint32_t)(afd.a.sampleSize * afd.a.rate));
      AVI_Put32(0);
      AVI_Put32((uint32_t)(afd.a.totalBytes / afd.a.sampleSize));
      AVI_Put32(0);
      AVI_Put32(0xffffffffu);
      AVI_Put32((uint32_t)afd.a.sampleSize);
      AVI_PutZeros(8);
      AVI_EndChunk();
      AVI_StartChunk("strf");
      AVI_Put16((uint32_t)afd.a.format);
      AVI_Put16((uint32_t)afd.a.channels);
      AVI_Put32((uint32_t)afd.a.rate);
      AVI_Put32((uint32_t)(afd.a.sampleSize * afd.a.rate));
      AVI_Put16((uint32_t)afd.a.sampleSize);
      AVI_Put16((uint32_t)afd.a.bits);
      AVI_Put16(0);
      AVI_EndChunk();
      AVI_EndChunk();
    }
  }
  AVI_EndChunk();

  afd.moviOffset = bufIndex;
  AVI_PutTag("LIST");
  AVI_Put32(0);
  AVI_PutTag("movi");
}

// ---- names

static void AVI_IndexName(char *out, int size, const char *fileName) {
  Com_sprintf(out, size, "%s%s", fileName, AVI_INDEX_SUFFIX);
}

// True when the capture name and its index name are kept whole, in
// `afd.fileName` and in every path the file system builds from them: a cut
// name could reopen (and truncate) a file already written.
static brboolean AVI_NameFits(const char *fileName) {
  if (strlen(fileName) + strlen(AVI_INDEX_SUFFIX) >= sizeof(afd.fileName)) return brfalse;
  char index[MAX_OSPATH];
  AVI_IndexName(index, sizeof(index), fileName);
  char ospath[2 * MAX_OSPATH];
  FS_BuildOSHomePath(ospath, sizeof(ospath), index);
  return strlen(ospath) < MAX_OSPATH ? brtrue : brfalse;
}

// ---- writing

static brboolean AVI_Write(const void *data, int len, fileHandle_t f) {
  return cl_aviWrite(data, len, f) == len ? brtrue : brfalse;
}

static void AVI_FreeBuffers(void) {
  if (afd.cBuffer) Z_Free(afd.cBuffer);
  if (afd.eBuffer) Z_Free(afd.eBuffer);
  afd.cBuffer = afd.eBuffer = nullptr;
}

// Ends a capture that could not be started: both files closed, the index
// removed, both buffers freed.
static void AVI_AbandonOpen(void) {
  char index[MAX_OSPATH];
  AVI_IndexName(index, sizeof(index), afd.fileName);
  if (afd.idxF) FS_FCloseFile(afd.idxF);
  if (afd.f) FS_FCloseFile(afd.f);
  afd.idxF = afd.f = 0;
  FS_HomeRemove(index);
  AVI_FreeBuffers();
}

int CL_VideoFrameRate(void) { return afd.fileOpen ? afd.frameRate : 0; }

brboolean CL_VideoRecording(void) { return afd.fileOpen; }

brboolean CL_OpenAVIForWriting(const char *fileName) {
  if (afd.fileOpen) return brfalse;
  memset(&afd, 0, sizeof(afd));

  if (cl_aviFrameRate->integer < AVI_MIN_FRAME_RATE) {
    Com_Printf("%s", Trans_Gettext("^1cl_aviFrameRate must be \xe2\x89\xa5 1\n"));
    return brfalse;
  }
  if (!fileName || !AVI_NameFits(fileName)) return brfalse;

  afd.f = FS_FOpenFileWrite(fileName);
  if (!afd.f) return brfalse;
  Br_strncpyz(afd.fileName, fileName, sizeof(afd.fileName));
  char index[MAX_OSPATH];
  AVI_IndexName(index, sizeof(index), afd.fileName);
  afd.idxF = FS_FOpenFileWrite(index);
  if (!afd.idxF) {
    FS_FCloseFile(afd.f);
    afd.f = 0;
    return brfalse;
  }

  afd.frameRate = cl_aviFrameRate->integer;
  afd.framePeriod = (int)(1000000.0f / (float)afd.frameRate);
  afd.width = cls.glconfig.vidWidth;
  afd.height = cls.glconfig.vidHeight;
  afd.motionJpeg = cl_aviMotionJpeg->integer ? brtrue : brfalse;
  const int captureSize = (3 * afd.width + 15) * afd.height + 15;
  const int encodeSize = AVI_PaddedRow(afd.width) * afd.height;
  afd.cBuffer = (byte *)Z_Malloc(captureSize > 0 ? captureSize : 1);
  afd.eBuffer = (byte *)Z_Malloc(encodeSize > 0 ? encodeSize : 1);

  afd.a.format = AVI_PCM;
  afd.a.channels = dma.channels;
  afd.a.rate = dma.speed;
  afd.a.bits = dma.samplebits;
  afd.a.sampleSize = afd.a.channels * (afd.a.bits / 8);
  if (afd.a.rate % afd.frameRate) {
    int suggest = afd.frameRate - 1;
    while (suggest > 1 && afd.a.rate % suggest) suggest--;
    Com_Printf(Trans_Gettext("^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest %d\n"), suggest);
  }
  afd.audio = Cvar_VariableIntegerValue("s_initsound") && afd.a.bits == 16 && afd.a.channels == 2 ? brtrue : brfalse;

  AVI_BuildHeader(brtrue);
  const brboolean headerOk = AVI_Write(buffer, bufIndex, afd.f);
  afd.fileSize = bufIndex;
  bufIndex = 0;
  AVI_PutTag("idx1");
  AVI_Put32(0);
  if (!headerOk || !AVI_Write(buffer, bufIndex, afd.idxF)) {
    AVI_AbandonOpen();
    Com_Error(ERR_DROP, "Failed to write avi file");
  }
  afd.moviSize = 4;
  afd.fileOpen = brtrue;
  S_SetVideoRecording(brtrue);
  return brtrue;
}

// The next file of a capture that reached its size limit; the frame that
// did not fit is dropped.
static void AVI_Split(void) {
  char next[sizeof(afd.fileName)];
  Com_sprintf(next, sizeof(next), "%s_", afd.fileName);
  if (strlen(afd.fileName) + 1 >= sizeof(next) || !AVI_NameFits(next)) {
    Com_Printf("^3WARNING: capture file name too long to continue in a new file, capture stopped\n");
    CL_CloseAVI();
    return;
  }
  CL_CloseAVI();
  CL_OpenAVIForWriting(next);
}

void CL_WriteAVIVideoFrame(const byte *imageBuffer, int size) {
  if (!afd.fileOpen || !imageBuffer || size < 0) return;
  // what the file would hold once closed: this chunk, its pad byte, the
  // index with its tag and size and the new entry; the sizes are signed
  // 32-bit fields, so this may never pass the limit
  const int64_t closedSize = (int64_t)afd.fileSize + AVI_CHUNK_HEADER_SIZE + size + (size & 1) +
                             AVI_CHUNK_HEADER_SIZE + (int64_t)AVI_INDEX_ENTRY_SIZE * (afd.numIndices + 1);
  if (closedSize > AVI_MAX_FILE_SIZE) {
    AVI_Split();
    return;
  }

  const int chunkOffset = afd.fileSize - afd.moviOffset - AVI_CHUNK_HEADER_SIZE;
  const int padding = size & 1;
  bufIndex = 0;
  AVI_PutTag("00dc");
  AVI_Put32((uint32_t)size);
  static const byte pad = 0;
  bool ok = AVI_Write(buffer, bufIndex, afd.f);
  ok = ok && AVI_Write(imageBuffer, size, afd.f);
  ok = ok && (!padding || AVI_Write(&pad, 1, afd.f));
  if (ok) {
    afd.numVideoFrames++;
    afd.fileSize += AVI_CHUNK_HEADER_SIZE + size + padding;
    afd.moviSize += AVI_CHUNK_HEADER_SIZE + size + padding;
    if (size > afd.maxRecordSize) afd.maxRecordSize = size;

    bufIndex = 0;
    AVI_PutTag("00dc");
    AVI_Put32(AVI_INDEX_KEY_FRAME);
    AVI_Put32((uint32_t)chunkOffset);
    AVI_Put32((uint32_t)size);
    ok = AVI_Write(buffer, bufIndex, afd.idxF);
    if (ok) afd.numIndices++;
  }
  if (!ok) {
    CL_CloseAVI();
    Com_Error(ERR_DROP, "Failed to write avi file");
  }
}

brboolean CL_CloseAVI(void) {
  if (!afd.fileOpen) return brfalse;
  afd.fileOpen = brfalse;
  S_SetVideoRecording(brfalse);

  char index[MAX_OSPATH];
  AVI_IndexName(index, sizeof(index), afd.fileName);
  bool ok = true;

  bufIndex = 0;
  AVI_Put32((uint32_t)(AVI_INDEX_ENTRY_SIZE * afd.numIndices));
  FS_Seek(afd.idxF, 4, FS_SEEK_SET);
  ok = AVI_Write(buffer, bufIndex, afd.idxF);
  FS_FCloseFile(afd.idxF);
  afd.idxF = 0;

  // the header claims an index only when all of it was copied
  brboolean indexed = brfalse;
  const int indexLength = FS_FOpenFileDirect(index, &afd.idxF);
  if (ok && indexLength > 0 && afd.idxF) {
    FS_Seek(afd.f, 0, FS_SEEK_END);
    for (int left = indexLength; left > 0 && ok;) {
      const int n = left < AVI_SCRATCH_SIZE ? left : AVI_SCRATCH_SIZE;
      ok = FS_Read(buffer, n, afd.idxF) == n && AVI_Write(buffer, n, afd.f);
      if (ok) afd.fileSize += n;
      left -= n;
    }
    indexed = ok ? brtrue : brfalse;
  }
  if (afd.idxF) FS_FCloseFile(afd.idxF);
  afd.idxF = 0;
  FS_HomeRemove(index);

  // still the final counts when the index is missing: a file whose sizes
  // are 0 is refused by players
  const int fileSize = afd.fileSize;
  AVI_BuildHeader(indexed);
  AVI_Put32At(4, (uint32_t)(fileSize - 8));
  AVI_Put32At(afd.moviOffset + 4, (uint32_t)afd.moviSize);
  FS_Seek(afd.f, 0, FS_SEEK_SET);
  if (!AVI_Write(buffer, afd.moviOffset + 8, afd.f)) ok = false;

  AVI_FreeBuffers();
  FS_FCloseFile(afd.f);
  afd.f = 0;
  if (!ok) {
    Com_Printf("^3WARNING: %s\n", "Failed to write avi file");
    return brfalse;
  }
  if (!indexed) return brfalse;
  Com_Printf(Trans_Gettext("Wrote %d:%d frames to %s\n"), afd.numVideoFrames, afd.numAudioFrames, afd.fileName);
  return brtrue;
}

void CL_TakeVideoFrame(void) {
  if (!afd.fileOpen || !re.TakeVideoFrame) return;
  re.TakeVideoFrame(afd.width, afd.height, afd.cBuffer, afd.eBuffer, afd.motionJpeg);
}
