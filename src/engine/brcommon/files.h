// files.h: the virtual file system over directories and packs.
#pragma once

#include "br_types.h"

typedef enum {
  FS_READ,
  FS_WRITE,
  FS_APPEND,
  FS_APPEND_SYNC,
  FS_READ_DIRECT,
  FS_UPDATE
} fsMode_t;

void FS_InitFilesystem(void);
void FS_Shutdown(brboolean closemfp);
int FS_ReadFile(const char *qpath, void **buffer);
void FS_FreeFile(void *buffer);
brboolean FS_Initialized(void);  // true once the search path exists
int FS_LoadStack(void);          // whole-file buffers not yet freed
fileHandle_t FS_FOpenFileWrite(const char *qpath);
fileHandle_t FS_FOpenFileAppend(const char *qpath);
void FS_ForceFlush(fileHandle_t f);  // makes the stream unbuffered
void FS_PureServerSetLoadedPaks(const char *pakSums, const char *pakNames);
int FS_Write(const void *buffer, int len, fileHandle_t f);
void FS_Printf(fileHandle_t f, const char *fmt, ...) BR_PRINTF(2, 3);
void FS_FCloseFile(fileHandle_t f);
int FS_Read(void *buffer, int len, fileHandle_t f);
char *FS_BuildOSPath(const char *base, const char *game, const char *qpath);
const char *FS_GetCurrentGameDir(void);
fileHandle_t FS_FCreateOpenPipeFile(const char *filename);
void FS_HomeRemove(const char *homePath);
brboolean FS_FileExists(const char *file);
brboolean FS_Delete(const char *filename);
int FS_CreatePath(const char *OSPath);
int FS_SV_FOpenFileRead(const char *filename, fileHandle_t *fp);
int FS_FOpenFileRead(const char *filename, fileHandle_t *file, brboolean uniqueFILE);
