// fs_pack.cpp: packs and the pure-server system: turning a zip archive into
// a member table with its two checksums, the pure list a server publishes
// and its rule, the lists a server stores in its system info, the answer a
// client gives, and the official and missing pack checks. Owns the pure
// state and the static text lists. Zip directories come from anywhere
// (downloads included): every count, name and size read from one is bounded
// here, and names from a server become paths only when clean.
#include "fs_local.h"
#include "checksum.h"

#include <sys/stat.h>

// ---- pure state

int fs_numServerPaks;
int fs_serverPaks[MAX_PURE_PAKS];
char *fs_serverPakNames[MAX_PURE_PAKS];
int fs_numServerReferencedPaks;
int fs_serverReferencedPaks[MAX_PURE_PAKS];
char *fs_serverReferencedPakNames[MAX_PURE_PAKS];
int fs_checksumFeed;
int fs_fakeChkSum;
brboolean fs_reordered;

typedef struct {
  char pakname[MAX_BRPATH];
  brboolean ok;
} officialpak_t;

// ---- loading a pack

static int PackHashSize(int numfiles) {
  int size = 1;
  while (size <= numfiles && size < MAX_PACK_HASH_SIZE) size <<= 1;
  return size;
}

// Folds only ASCII capitals: load and lookup must agree whatever the locale.
static void LowerAscii(char *s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s += 'a' - 'A';
}

static void PutLittleLong(byte *out, uint32_t v) {
  out[0] = v & 0xff;
  out[1] = (v >> 8) & 0xff;
  out[2] = (v >> 16) & 0xff;
  out[3] = (v >> 24) & 0xff;
}

pack_t *FS_LoadZipFile(const char *zipfile, const char *basename) {
  unzFile uf = unzOpen(zipfile);
  unz_global_info gi;
  if (!uf) return nullptr;
  if (unzGetGlobalInfo(uf, &gi) != UNZ_OK) {
    unzClose(uf);
    return nullptr;
  }

  // First pass: how many members can be read, and the room for their names.
  // The directory's own count is not trusted: the members that read count.
  char filename_inzip[MAX_ZPATH];
  unz_file_info file_info;
  int numfiles = 0, namelen = 0;
  if (gi.number_entry > 0 && unzGoToFirstFile(uf) == UNZ_OK) {
    for (;;) {
      if (unzGetCurrentFileInfo(uf, &file_info, filename_inzip, sizeof(filename_inzip) - 1, nullptr, 0,
                                nullptr, 0) != UNZ_OK)
        break;
      filename_inzip[sizeof(filename_inzip) - 1] = 0;
      namelen += (int)strlen(filename_inzip) + 1;
      numfiles++;
      if (unzGoToNextFile(uf) != UNZ_OK) break;
    }
  }
  fs_packFiles += numfiles;

  fileInPack_t *buildBuffer =
      (fileInPack_t *)Z_Malloc((int)(numfiles * sizeof(fileInPack_t)) + namelen);
  char *namePtr = (char *)(buildBuffer + numfiles);
  byte *crcs = (byte *)Z_Malloc((numfiles + 1) * 4);
  PutLittleLong(crcs, (uint32_t)fs_checksumFeed);
  int numCrcs = 0;

  int hashSize = PackHashSize(numfiles);
  pack_t *pack = (pack_t *)Z_Malloc((int)(sizeof(pack_t) + hashSize * sizeof(fileInPack_t *)));
  pack->hashSize = hashSize;
  pack->hashTable = (fileInPack_t **)(pack + 1);

  Br_strncpyz(pack->pakFilename, zipfile, sizeof(pack->pakFilename));
  Br_strncpyz(pack->pakBasename, basename, sizeof(pack->pakBasename));
  int blen = (int)strlen(pack->pakBasename);
  if (blen > 4 && !Br_stricmp(pack->pakBasename + blen - 4, ".pk3")) pack->pakBasename[blen - 4] = 0;
  pack->handle = uf;
  pack->numfiles = numfiles;

  // Second pass over exactly the members the first pass counted.
  if (numfiles) unzGoToFirstFile(uf);
  int stored = 0;
  for (int i = 0; i < numfiles; i++) {
    if (unzGetCurrentFileInfo(uf, &file_info, filename_inzip, sizeof(filename_inzip) - 1, nullptr, 0, nullptr,
                              0) != UNZ_OK)
      break;
    filename_inzip[sizeof(filename_inzip) - 1] = 0;
    if (file_info.uncompressed_size > 0) PutLittleLong(crcs + 4 * (1 + numCrcs++), (uint32_t)file_info.crc);
    LowerAscii(filename_inzip);
    int len = (int)strlen(filename_inzip) + 1;
    fileInPack_t *rec = &buildBuffer[stored++];
    rec->name = namePtr;
    memcpy(namePtr, filename_inzip, (size_t)len);
    namePtr += len;
    rec->pos = (uint32_t)unzGetOffset(uf);
    rec->len = (uint32_t)file_info.uncompressed_size;
    // A claimed size that an int cannot hold (with its terminator) stays in
    // the checksums, so pure checks still agree, but is never served.
    if (rec->len <= FS_MAX_MEMBER_LEN) {
      int hash = FS_HashFileName(rec->name, hashSize);
      rec->next = pack->hashTable[hash];
      pack->hashTable[hash] = rec;
    }
    if (i + 1 < numfiles && unzGoToNextFile(uf) != UNZ_OK) break;
  }

  pack->checksum = (int)Com_BlockChecksum(crcs + 4, 4 * numCrcs);
  pack->pure_checksum = (int)Com_BlockChecksum(crcs, 4 * (numCrcs + 1));
  Z_Free(crcs);
  pack->buildBuffer = buildBuffer;
  return pack;
}

void FS_FreePack(pack_t *pack) {
  if (!pack) return;
  if (pack->handle) unzClose(pack->handle);
  Z_Free(pack->buildBuffer);
  Z_Free(pack);
}

int FS_ChecksumOSPath(const char *OSPath) {
  FILE *f = fopen(OSPath, "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long len = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (len < 0 || len > FS_MAX_MEMBER_LEN) {
    fclose(f);
    return -1;
  }
  byte *buf = (byte *)Z_Malloc((int)len);
  size_t got = fread(buf, 1, (size_t)len, f);
  fclose(f);
  if (got != (size_t)len) {
    Z_Free(buf);
    Com_Error(ERR_FATAL, "short read in FS_ChecksumOSPath");
  }
  int checksum = (int)Com_BlockChecksum(buf, (int)len);
  Z_Free(buf);
  return checksum;
}

// ---- the pure rule

brboolean FS_PakIsPure(pack_t *pack) {
  if (!fs_numServerPaks) return brtrue;
  // Packs whose name holds "pak3" are exempt wherever it appears.
  if (strstr(pack->pakBasename, "pak3")) return brtrue;
  for (int i = 0; i < fs_numServerPaks; i++)
    if (pack->checksum == fs_serverPaks[i]) return brtrue;
  return brfalse;
}

brboolean FS_IsPure(void) { return fs_numServerPaks != 0 ? brtrue : brfalse; }

void FS_ReorderPurePaks(void) {
  fs_reordered = brfalse;
  if (!fs_numServerPaks) return;
  searchpath_t **p_insert_index = &fs_searchpaths;
  for (int i = 0; i < fs_numServerPaks; i++) {
    for (searchpath_t **p_previous = p_insert_index; *p_previous; p_previous = &(*p_previous)->next) {
      searchpath_t *s = *p_previous;
      if (s->pack && fs_serverPaks[i] == s->pack->checksum) {
        fs_reordered = brtrue;
        *p_previous = s->next;
        s->next = *p_insert_index;
        *p_insert_index = s;
        p_insert_index = &s->next;
        break;
      }
    }
  }
}

// ---- the pure list from a server

// A private whitespace split: the command tokenizer's state belongs to the
// command being executed, which may be the one that called us.
static int SplitWords(const char *text, char words[][MAX_OSPATH], int maxWords) {
  int count = 0;
  const char *p = text;
  while (*p && count < maxWords) {
    while (*p && (unsigned char)*p <= ' ') p++;
    if (!*p) break;
    int n = 0;
    while (*p && (unsigned char)*p > ' ') {
      if (n < MAX_OSPATH - 1) words[count][n++] = *p;
      p++;
    }
    words[count][n] = 0;
    count++;
  }
  return count;
}

brboolean FS_IsCleanDirName(const char *name) {
  if (!name[0] || name[0] == '.') return brfalse;
  for (const char *p = name; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7f || *p == '/' || *p == '\\' || *p == ':') return brfalse;
  return strstr(name, "..") ? brfalse : brtrue;
}

// Names from a server become local paths later ("%s.pk3" under the home
// path): only "<folder>/<basename>" with two clean parts is kept.
static char *CleanPakName(const char *name) {
  char dir[MAX_OSPATH];
  const char *slash = strchr(name, '/');
  if (!slash || slash - name >= (int)sizeof(dir)) return nullptr;
  memcpy(dir, name, (size_t)(slash - name));
  dir[slash - name] = 0;
  if (!FS_IsCleanDirName(dir) || !FS_IsCleanDirName(slash + 1)) return nullptr;
  return CopyString(name);
}

static char (*PureWords(void))[MAX_OSPATH] {
  static char words[MAX_PURE_PAKS][MAX_OSPATH];
  return words;
}

static int SetPakList(const char *pakSums, const char *pakNames, int *sums, char **names) {
  char(*words)[MAX_OSPATH] = PureWords();
  int c = SplitWords(pakSums, words, MAX_PURE_PAKS);
  for (int i = 0; i < c; i++) sums[i] = (int)strtol(words[i], nullptr, 10);
  return c;
}

static void SetPakNames(const char *pakNames, char **names) {
  for (int i = 0; i < MAX_PURE_PAKS; i++) {
    if (names[i]) Z_Free(names[i]);
    names[i] = nullptr;
  }
  if (!pakNames || !*pakNames) return;
  char(*words)[MAX_OSPATH] = PureWords();
  int d = SplitWords(pakNames, words, MAX_PURE_PAKS);
  for (int i = 0; i < d; i++) names[i] = CleanPakName(words[i]);
}

void FS_PureServerSetLoadedPaks(const char *pakSums, const char *pakNames) {
  int c = SetPakList(pakSums, pakNames, fs_serverPaks, fs_serverPakNames);
  fs_numServerPaks = c;
  if (c) {
    Com_DPrintf("Connected to a pure server.\n");
  } else if (fs_reordered) {
    // Leaving a pure server: the normal search order comes back with a restart.
    Com_DPrintf("FS search reorder is required\n");
    FS_Restart(fs_checksumFeed);
    return;
  }
  SetPakNames(pakNames, fs_serverPakNames);
}

void FS_PureServerSetReferencedPaks(const char *pakSums, const char *pakNames) {
  fs_numServerReferencedPaks = SetPakList(pakSums, pakNames, fs_serverReferencedPaks, fs_serverReferencedPakNames);
  SetPakNames(pakNames, fs_serverReferencedPakNames);
}

// ---- what a client answers and what a server publishes

// The first pack (in search order) with the bit, "pak3" packs left out.
static pack_t *FirstReferenced(int bit) {
  for (searchpath_t *s = fs_searchpaths; s; s = s->next)
    if (s->pack && !strstr(s->pack->pakBasename, "pak3") && (s->pack->referenced & bit)) return s->pack;
  return nullptr;
}

const char *FS_ReferencedPakPureChecksums(void) {
  static char info[FS_PURE_LIST_SIZE];
  info[0] = 0;
  pack_t *cgame = FirstReferenced(PAKREF_CGAME);
  if (cgame) Br_strcat(info, sizeof(info), va("%i ", cgame->pure_checksum));
  if (fs_fakeChkSum) Br_strcat(info, sizeof(info), va("%i ", fs_fakeChkSum));
  pack_t *ui = FirstReferenced(PAKREF_UI);
  if (ui) Br_strcat(info, sizeof(info), va("%i ", ui->pure_checksum));
  if (fs_fakeChkSum) Br_strcat(info, sizeof(info), va("%i ", fs_fakeChkSum));
  Br_strcat(info, sizeof(info), "@ ");

  int checksum = fs_checksumFeed, numPaks = 0;
  for (searchpath_t *s = fs_searchpaths; s; s = s->next) {
    if (!s->pack || strstr(s->pack->pakBasename, "pak3") || !(s->pack->referenced & PAKREF_GENERAL)) continue;
    Br_strcat(info, sizeof(info), va("%i ", s->pack->pure_checksum));
    checksum ^= s->pack->pure_checksum;
    numPaks++;
  }
  if (fs_fakeChkSum) Br_strcat(info, sizeof(info), va("%i ", fs_fakeChkSum));
  checksum ^= numPaks;
  Br_strcat(info, sizeof(info), va("%i ", checksum));
  return info;
}

// Appends "%i " of a value of every pack that `want` accepts, in search order.
static const char *PackList(char *info, int size, int (*value)(const pack_t *), brboolean (*want)(const pack_t *)) {
  info[0] = 0;
  for (searchpath_t *s = fs_searchpaths; s; s = s->next)
    if (s->pack && want(s->pack)) Br_strcat(info, size, va("%i ", value(s->pack)));
  return info;
}

static const char *NameList(char *info, int size, brboolean (*want)(const pack_t *)) {
  info[0] = 0;
  for (searchpath_t *s = fs_searchpaths; s; s = s->next) {
    if (!s->pack || !want(s->pack)) continue;
    if (info[0]) Br_strcat(info, size, " ");
    Br_strcat(info, size, s->pack->pakGamename);
    Br_strcat(info, size, "/");
    Br_strcat(info, size, s->pack->pakBasename);
  }
  return info;
}

static int Checksum(const pack_t *p) { return p->checksum; }
static int PureChecksum(const pack_t *p) { return p->pure_checksum; }
static brboolean AnyPack(const pack_t *) { return brtrue; }
static brboolean ReferencedPack(const pack_t *p) {
  return (p->referenced || Br_stricmpn(p->pakGamename, BASEGAME, 4)) ? brtrue : brfalse;
}

const char *FS_LoadedPakChecksums(void) {
  static char info[FS_PURE_LIST_SIZE];
  return PackList(info, sizeof(info), Checksum, AnyPack);
}

const char *FS_LoadedPakPureChecksums(void) {
  static char info[FS_PURE_LIST_SIZE];
  return PackList(info, sizeof(info), PureChecksum, AnyPack);
}

const char *FS_LoadedPakNames(void) {
  static char info[FS_PURE_LIST_SIZE];
  return NameList(info, sizeof(info), AnyPack);
}

const char *FS_ReferencedPakChecksums(void) {
  static char info[FS_PURE_LIST_SIZE];
  return PackList(info, sizeof(info), Checksum, ReferencedPack);
}

const char *FS_ReferencedPakNames(void) {
  static char info[FS_PURE_LIST_SIZE];
  return NameList(info, sizeof(info), ReferencedPack);
}

void FS_ClearPakReferences(int flags) {
  if (!flags) flags = -1;
  for (searchpath_t *s = fs_searchpaths; s; s = s->next)
    if (s->pack) s->pack->referenced &= ~flags;
}

// ---- official packs and packs to download

brboolean FS_OssaPak(const char *pak, const char *base) {
  if (!FS_FilenameCompare(pak, va("%s/mp_bin", base))) return brtrue;
  for (int i = 0; i < 9; i++)
    if (!FS_FilenameCompare(pak, va("%s/pak%d", base, i))) return brtrue;
  return brfalse;
}

brboolean FS_VerifyOfficialPaks(void) {
  if (!fs_numServerPaks) return brtrue;
  officialpak_t officialpaks[MAX_OFFICIAL_PAKS];
  int numOfficialPaksOnServer = 0, numOfficialPaksLocal = 0;
  for (int i = 0; i < fs_numServerPaks; i++) {
    if (!fs_serverPakNames[i] || !FS_OssaPak(fs_serverPakNames[i], BASEGAME)) continue;
    if (numOfficialPaksOnServer >= MAX_OFFICIAL_PAKS) continue;
    Br_strncpyz(officialpaks[numOfficialPaksOnServer].pakname, fs_serverPakNames[i], MAX_BRPATH);
    officialpaks[numOfficialPaksOnServer].ok = brfalse;
    numOfficialPaksOnServer++;
  }
  for (int i = 0; i < fs_numServerPaks; i++) {
    for (searchpath_t *s = fs_searchpaths; s; s = s->next) {
      if (!s->pack || s->pack->checksum != fs_serverPaks[i]) continue;
      char packPath[MAX_BRPATH];
      Com_sprintf(packPath, sizeof(packPath), "%s/%s", s->pack->pakGamename, s->pack->pakBasename);
      if (FS_OssaPak(packPath, BASEGAME)) {
        for (int j = 0; j < numOfficialPaksOnServer; j++)
          if (!Br_stricmp(packPath, officialpaks[j].pakname)) officialpaks[j].ok = brtrue;
        numOfficialPaksLocal++;
      }
      break;
    }
  }
  if (numOfficialPaksOnServer == numOfficialPaksLocal) return brtrue;
  for (int i = 0; i < numOfficialPaksOnServer; i++)
    if (!officialpaks[i].ok) Com_Printf(Trans_Gettext("ERROR: Missing/corrupt official pak file %s\n"), officialpaks[i].pakname);
  return brfalse;
}

static brboolean HomeFileExists(const char *name) {
  struct stat st;
  char path[MAX_OSPATH];
  Com_sprintf(path, sizeof(path), "%s/%s", fs_homepath->string, name);
  FS_ReplaceSeparators(path);
  return stat(path, &st) == 0 ? brtrue : brfalse;
}

// The names are the server's referenced packs, cleaned when they were set.
static void HomeFileRemove(const char *name) {
  char path[MAX_OSPATH];
  Com_sprintf(path, sizeof(path), "%s/%s", fs_homepath->string, name);
  FS_ReplaceSeparators(path);
  remove(path);
}

brboolean FS_ComparePaks(char *neededpaks, int len, brboolean dlstring) {
  if (!fs_numServerReferencedPaks) return brfalse;
  *neededpaks = 0;
  for (int i = 0; i < fs_numServerReferencedPaks; i++) {
    const char *name = fs_serverReferencedPakNames[i];
    if (!name || !*name) continue;
    if (FS_OssaPak(name, BASEGAME)) continue;
    brboolean havepak = brfalse;
    for (searchpath_t *s = fs_searchpaths; s; s = s->next)
      if (s->pack && s->pack->checksum == fs_serverReferencedPaks[i]) {
        havepak = brtrue;
        break;
      }
    if (havepak) continue;
    if (dlstring) {
      Br_strcat(neededpaks, len, "@");
      Br_strcat(neededpaks, len, name);
      Br_strcat(neededpaks, len, ".pk3");
      Br_strcat(neededpaks, len, "@");
      // A local file of that name with another checksum stays untouched:
      // the download goes to a name that carries the wanted checksum.
      if (HomeFileExists(va("%s.pk3", name))) {
        Br_strcat(neededpaks, len, va("%s.%08x.pk3", name, (unsigned)fs_serverReferencedPaks[i]));
      } else {
        Br_strcat(neededpaks, len, name);
        Br_strcat(neededpaks, len, ".pk3");
      }
    } else {
      Br_strcat(neededpaks, len, name);
      Br_strcat(neededpaks, len, ".pk3");
      char pakName[MAX_OSPATH];
      Com_sprintf(pakName, sizeof(pakName), "%s.pk3", name);
      if (HomeFileExists(pakName)) {
        Br_strcat(neededpaks, len, Trans_Gettext(" (local file exists with wrong checksum)"));
        // A pack that came through a redirect with the wrong contents goes,
        // so that the next download fetches it anew.
        if (CL_WWWBadChecksum(pakName)) HomeFileRemove(pakName);
      }
      Br_strcat(neededpaks, len, "\n");
    }
  }
  if (!*neededpaks) return brfalse;
  Com_DPrintf(Trans_Gettext("Need paks: %s\n"), neededpaks);
  return brtrue;
}

brboolean FS_VerifyPak(const char *pak) {
  char teststring[BIG_INFO_STRING];
  for (searchpath_t *s = fs_searchpaths; s; s = s->next) {
    if (!s->pack) continue;
    Br_strncpyz(teststring, s->pack->pakGamename, sizeof(teststring));
    Br_strcat(teststring, sizeof(teststring), "/");
    Br_strcat(teststring, sizeof(teststring), s->pack->pakBasename);
    Br_strcat(teststring, sizeof(teststring), ".pk3");
    if (!Br_stricmp(teststring, pak)) return brtrue;
  }
  return brfalse;
}

int FS_FileIsInPAK(const char *filename, int *pChecksum) {
  FS_CheckInit();
  if (!filename) Com_Error(ERR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
  if (filename[0] == '/' || filename[0] == '\\') filename++;
  if (strstr(filename, "..") || strstr(filename, "::")) return -1;
  for (searchpath_t *search = fs_searchpaths; search; search = search->next) {
    pack_t *pak = search->pack;
    if (!pak) continue;
    int hash = FS_HashFileName(filename, pak->hashSize);
    if (!pak->hashTable[hash] || !FS_PakIsPure(pak)) continue;
    for (fileInPack_t *f = pak->hashTable[hash]; f; f = f->next) {
      if (!FS_FilenameCompare(f->name, filename)) {
        if (pChecksum) *pChecksum = pak->pure_checksum;
        return 1;
      }
    }
  }
  return -1;
}
