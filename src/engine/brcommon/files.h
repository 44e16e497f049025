// files.h: the virtual file system: the search path over game directories,
// ".pk3" packs and ".pk3dir" folders, the table of open file handles, whole
// file reads into temporary memory, pack checksums and the pure-server
// lists, and writing under the home path. Game paths use '/' and compare
// without regard to case, with ':' and '\' equal to '/'.
#pragma once

#include "br_types.h"

#define MAX_FILE_HANDLES 64 // slot 0 is never handed out
#define BASEGAME "main"     // the base game directory
// Reference bits of a pack: what was opened from it.
#define PAKREF_GENERAL 0x01
#define PAKREF_UI 0x02    // the ui module's bytecode
#define PAKREF_CGAME 0x04 // the cgame module's bytecode

// Filter bits of FS_FOpenFileRead_Filtered.
#define FS_EXCLUDE_DIR 0x1
#define FS_EXCLUDE_PK3 0x2

typedef enum {
  FS_READ,
  FS_WRITE,
  FS_APPEND,
  FS_APPEND_SYNC,
  FS_READ_DIRECT,
  FS_UPDATE
} fsMode_t;

typedef enum { FS_SEEK_CUR, FS_SEEK_END, FS_SEEK_SET } fsOrigin_t;

// ---- start-up and state
void FS_InitFilesystem(void);
void FS_Startup(const char *gameName);
void FS_Shutdown(brboolean closemfp);
void FS_Restart(int checksumFeed);
// fs_game and fs_basegame must each be one plain folder name; any other
// value is warned about and emptied (they name folders the loader reads).
void FS_CheckGameDirSettings(void);
brboolean FS_ConditionalRestart(int checksumFeed);
brboolean FS_Initialized(void);
int FS_LoadStack(void);
const char *FS_GetCurrentGameDir(void);

// ---- names and paths
int FS_HashFileName(const char *fname, int hashSize);
int FS_FilenameCompare(const char *s1, const char *s2);
int FS_PathCmp(const char *s1, const char *s2);
void FS_ConvertPath(char *s);
void FS_ReplaceSeparators(char *path);
// Two static buffers used in turn: valid until the second following call.
char *FS_BuildOSPath(const char *base, const char *game, const char *qpath);
void FS_BuildOSHomePath(char *ospath, int size, const char *qpath);

// ---- finding and reading
// With `file`: the length found (handle stored) or -1 (0 stored).
// Without: 1 when the file exists anywhere on the search path, else 0.
int FS_FOpenFileRead(const char *filename, fileHandle_t *file, brboolean uniqueFILE);
int FS_FOpenFileRead_Filtered(const char *qpath, fileHandle_t *file, brboolean uniqueFILE, int filter_flag);
int FS_Read(void *buffer, int len, fileHandle_t f);
int FS_Read2(void *buffer, int len, fileHandle_t f);
int FS_Seek(fileHandle_t f, long offset, int origin);
int FS_FTell(fileHandle_t f);
int FS_filelength(fileHandle_t f);
void FS_Flush(fileHandle_t f);
void FS_ForceFlush(fileHandle_t f);
// 1 when a pack member read to its end failed its CRC-32 check, else 0.
int FS_FCloseFile(fileHandle_t f);

// Whole files on the temporary hunk side, one extra 0 byte behind the data;
// -1 when not found (or not fully readable). FS_ReadFileCheck answers
// -2 - length for a pack member whose CRC-32 check failed.
int FS_ReadFile(const char *qpath, void **buffer);
int FS_ReadFileCheck(const char *qpath, void **buffer);
void FS_FreeFile(void *buffer);

// ---- packs and the pure server
int FS_ChecksumOSPath(const char *OSPath);
void FS_PureServerSetLoadedPaks(const char *pakSums, const char *pakNames);
void FS_PureServerSetReferencedPaks(const char *pakSums, const char *pakNames);
brboolean FS_IsPure(void);
const char *FS_ReferencedPakPureChecksums(void);
const char *FS_LoadedPakChecksums(void);
const char *FS_LoadedPakPureChecksums(void);
const char *FS_LoadedPakNames(void);
const char *FS_ReferencedPakChecksums(void);
const char *FS_ReferencedPakNames(void);
brboolean FS_VerifyOfficialPaks(void);
// One clean directory name: not empty, no leading '.', no "..", no '/', '\\', ':' or control byte.
brboolean FS_IsCleanDirName(const char *name);
brboolean FS_ComparePaks(char *neededpaks, int len, brboolean dlstring);
void FS_ClearPakReferences(int flags);
int FS_FileIsInPAK(const char *filename, int *pChecksum);
brboolean FS_VerifyPak(const char *pak);
brboolean FS_OssaPak(const char *pak, const char *base);

// ---- writing under the home path
// True for a game path that stays inside its root: no "..", "::", '\',
// leading '/', or control byte. Every name that becomes an OS path passes it.
brboolean FS_CheckSafeGamePath(const char *name);
// Raises `errorKind` for a name with the extension of loadable code.
brboolean FS_CheckFilenameIsNotExecutable(const char *filename, const char *function, int errorKind);
fileHandle_t FS_FOpenFileWrite(const char *qpath);
fileHandle_t FS_FOpenFileAppend(const char *filename);
fileHandle_t FS_FOpenFileUpdate(const char *filename, int *length);
int FS_FOpenFileDirect(const char *filename, fileHandle_t *f);
fileHandle_t FS_SV_FOpenFileWrite(const char *filename);
int FS_SV_FOpenFileRead(const char *filename, fileHandle_t *fp);
int FS_FOpenFileByMode(const char *qpath, fileHandle_t *f, fsMode_t mode);
int FS_Write(const void *buffer, int len, fileHandle_t h);
void FS_Printf(fileHandle_t f, const char *fmt, ...) BR_PRINTF(2, 3);
void FS_WriteFile(const char *qpath, const void *buffer, int size);
int FS_CreatePath(const char *OSPath);
void FS_CopyFile(const char *fromOSPath, const char *toOSPath);
void FS_Rename(const char *from, const char *to);
void FS_SV_Rename(const char *from, const char *to);
void FS_Remove(const char *osPath);
void FS_HomeRemove(const char *homePath);
brboolean FS_AllowDeletion(const char *filename);
brboolean FS_Delete(const char *filename);
brboolean FS_DeleteDir(const char *dirname, brboolean nonEmpty, brboolean recursive);
int FS_OSStatFile(const char *ospath);
brboolean FS_FileExists(const char *file);
brboolean FS_SV_FileExists(const char *file);
brboolean FS_OS_FileExists(const char *file);
fileHandle_t FS_FCreateOpenPipeFile(const char *filename);

// ---- listings
// A zone list ending in NULL (NULL when empty), count in *numfiles.
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *numfiles);
char **FS_ListFiles(const char *path, const char *extension, int *numfiles);
void FS_FreeFileList(char **list);
void FS_SortFileList(char **filelist, int numfiles);
int FS_GetFileList(const char *path, const char *extension, char *listbuf, int bufsize);
int FS_GetModList(char *listbuf, int bufsize);
void FS_FilenameCompletion(const char *dir, const char *ext, brboolean stripExt, void (*callback)(const char *s));
