// fs_local.h: the file system's own records and state, shared by its files
// (fs_search.cpp, fs_handles.cpp, fs_pack.cpp, fs_write.cpp) and by tests.
// Nothing outside the file system and its tests includes this header.
#pragma once

#include <minizip/unzip.h>

#include "brcommon.h"

#define MAX_PAKFILES 1024          // packs kept per game directory
#define MAX_PURE_PAKS 4096         // checksums and names from a server
#define MAX_OFFICIAL_PAKS 64       // official names collected by one check
#define MAX_PACK_HASH_SIZE 2048    // bucket limit of a pack's member table
#define MAX_ZPATH 256              // member names, read through a 255-byte window
#define FS_PURE_LIST_SIZE 8192     // the static text lists of the pure system
#define FS_SEEK_PIECE 65536        // bytes discarded per read when seeking in a member
#define FS_MAX_MEMBER_LEN (0x7fffffff - 1) // larger claimed sizes are never served

typedef struct fileInPack_s {
  char *name;   // lower case
  uint32_t pos; // offset of its central-directory entry (unzGetOffset)
  uint32_t len; // uncompressed length as the directory claims it
  struct fileInPack_s *next;
} fileInPack_t;

typedef struct {
  char pakFilename[MAX_OSPATH];
  char pakBasename[MAX_OSPATH];
  char pakGamename[MAX_OSPATH];
  unzFile handle; // open for the pack's whole lifetime
  int checksum;
  int pure_checksum;
  int numfiles;
  int referenced; // PAKREF_ bits
  int hashSize;
  fileInPack_t **hashTable;
  fileInPack_t *buildBuffer; // all member records, then all names
  brboolean inHomePath;      // found under fs_homepath (where downloads land)
} pack_t;

typedef struct {
  char path[MAX_OSPATH];
  char gamedir[MAX_OSPATH];
} directory_t;

typedef struct searchpath_s {
  struct searchpath_s *next;
  pack_t *pack;
  directory_t *dir;
} searchpath_t;

typedef union {
  FILE *o;
  unzFile z;
} brfile_gen_t;

typedef struct {
  brfile_gen_t file;
  brboolean unique; // the archive handle belongs to this file alone
} brfile_ut;

typedef struct {
  brfile_ut handleFiles;
  brboolean handleSync;
  int baseOffset;
  int fileSize;
  int zipFilePos;
  int zipFileRead; // bytes consumed of the member, to reposition it on a restart
  brboolean zipFile;
  brboolean streamed;
  char name[MAX_OSPATH];
} fileHandleData_t;

// ---- state
extern searchpath_t *fs_searchpaths;
extern fileHandleData_t fsh[MAX_FILE_HANDLES];
extern char fs_gamedir[MAX_OSPATH];
extern int fs_loadStack;
extern int fs_packFiles;
extern char lastValidBase[MAX_OSPATH];
extern char lastValidGame[MAX_OSPATH];

extern cvar_t *fs_debug, *fs_basepath, *fs_libpath, *fs_homepath, *fs_game, *fs_basegame, *fs_restrict;

extern int fs_numServerPaks;
extern int fs_serverPaks[MAX_PURE_PAKS];
extern char *fs_serverPakNames[MAX_PURE_PAKS];
extern int fs_numServerReferencedPaks;
extern int fs_serverReferencedPaks[MAX_PURE_PAKS];
extern char *fs_serverReferencedPakNames[MAX_PURE_PAKS];
extern int fs_checksumFeed;
extern int fs_fakeChkSum;
extern brboolean fs_reordered;

// ---- shared between the file system's files
void FS_CheckInit(void); // fatal before start-up
fileHandle_t FS_HandleForFile(void);
FILE *FS_FileForHandle(fileHandle_t f);
// Range-checks a handle that came from a caller; drop error when out of range.
void FS_CheckHandleRange(fileHandle_t f);
pack_t *FS_LoadZipFile(const char *zipfile, const char *basename);
void FS_FreePack(pack_t *pack);
brboolean FS_PakIsPure(pack_t *pack);
void FS_ReorderPurePaks(void);
// True for a single folder name with nothing that could leave its parent.
brboolean FS_IsCleanDirName(const char *name);
void FS_Path_f(void);
void FS_Which_f(void);
void FS_TouchFile_f(void);
void FS_Dir_f(void);
void FS_NewDir_f(void);
