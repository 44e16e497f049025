// cl_download.cpp: the packs a server references and the client lacks,
// fetched one after another before the map loads: in-band, as numbered
// blocks inside the server's messages, written to "<pack>.tmp" and renamed
// when whole, or over HTTP when the server redirects (the transfer itself
// is dl_main.cpp's). Also the fallback web page, the mode that finishes a
// file after the server dropped the client, and the memory of packs that
// came through a redirect with the wrong contents. Owns the download fields
// of cls and clc. Main thread only. Everything here comes from the server:
// pack names must be "<dir>/<base>.pk3" before they become files, a page is
// opened only for a web address, and a block never writes past the size the
// server announced.
#include "client.h"
#include "dl.h"

#include <ctype.h>

// ---- limits

#define CL_DOWNLOAD_CHUNK_MAX 32768   // a chunk's size field, read unsigned
#define CL_DOWNLOAD_LIST_MAX MAX_INFO_STRING
#define CL_DL_FLAG_DISCON 0x1         // go on after the server drops the client
#define CL_DL_FLAG_URL 0x2            // a web page for the player, not the file
#define CL_DOWNLOAD_BLOCK_BITS 0xFFFF // block numbers travel as 16 bits
#define CL_REDIRECT_BLOCK 0xFFFF      // -1 as 16 bits
#define CL_PACK_CHECKSUM_DIGITS 8
#define CL_TEMP_SUFFIX ".tmp"

// ---- pack names from the server

static brboolean CL_CleanPackBase(const char *base, size_t len) {
  char part[MAX_OSPATH];
  if (!len || len >= sizeof(part)) return brfalse;
  memcpy(part, base, len);
  part[len] = 0;
  return FS_IsCleanDirName(part) && !strchr(part, '@') ? brtrue : brfalse;
}

static brboolean CL_IsHexDigits(const char *s, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (!isxdigit((unsigned char)s[i])) return brfalse;
  return brtrue;
}

// "<dir>/<base>.pk3", or with `local` also "<dir>/<base>.<8 hex digits>.pk3":
// the only names that become files under the home path.
brboolean CL_SafeDownloadName(const char *name, brboolean local) {
  const char *slash = strchr(name, '/');
  if (!slash || !CL_CleanPackBase(name, (size_t)(slash - name))) return brfalse;
  const char *file = slash + 1;
  size_t len = strlen(file);
  if (len <= 4 || Br_stricmp(file + len - 4, ".pk3")) return brfalse;
  len -= 4;
  if (!CL_CleanPackBase(file, len)) return brfalse;
  // A checksum form keeps its own base clean too (the dot before the digits is allowed).
  if (local && len > CL_PACK_CHECKSUM_DIGITS + 1 && file[len - CL_PACK_CHECKSUM_DIGITS - 1] == '.' &&
      CL_IsHexDigits(file + len - CL_PACK_CHECKSUM_DIGITS, CL_PACK_CHECKSUM_DIGITS))
    return CL_CleanPackBase(file, len - CL_PACK_CHECKSUM_DIGITS - 1);
  return brtrue;
}

// An operating-system path below the home path for a root-relative name.
static void CL_HomeOSPath(char *out, int size, const char *name) {
  Br_strncpyz(out, FS_BuildOSPath(Cvar_VariableString("fs_homepath"), name, ""), size);
  int len = (int)strlen(out);
  if (len > 0 && out[len - 1] == '/') out[len - 1] = 0;
}

// ---- static state

void CL_ClearStaticDownload(void) {
  cls.bWWWDlDisconnected = brfalse;
  cls.downloadRestart = brfalse;
  cls.downloadName[0] = 0;
  cls.downloadTempName[0] = 0;
  cls.originalDownloadName[0] = 0;
}

static void CL_AppendPackList(char *list, const char *pakname, const char *overflowFormat) {
  if ((int)(strlen(list) + 1 + strlen(pakname)) >= CL_DOWNLOAD_LIST_MAX) {
    Com_Printf(overflowFormat, list);
    return;
  }
  Br_strcat(list, CL_DOWNLOAD_LIST_MAX, "@");
  Br_strcat(list, CL_DOWNLOAD_LIST_MAX, pakname);
}

static brboolean CL_PackListHas(const char *list, const char *pakname) {
  char entry[MAX_OSPATH + 1];
  Com_sprintf(entry, sizeof(entry), "@%s", pakname);
  size_t n = strlen(entry);
  for (const char *p = strstr(list, entry); p; p = strstr(p + 1, entry))
    if (p[n] == 0 || p[n] == '@') return brtrue;
  return brfalse;
}

// ---- the phase

void CL_DownloadsComplete(void) {
  if (cls.downloadRestart) {
    cls.downloadRestart = brfalse;
    FS_Restart(clc.checksumFeed);
    // A fresh gamestate, now that the packs are there.
    if (!cls.bWWWDlDisconnected) CL_AddReliableCommand("donedl");
    CL_ClearStaticDownload();
    return;
  }
  if (cls.bWWWDlDisconnected) {
    CL_ClearStaticDownload();
    return;
  }
  cls.state = CA_LOADING;
  Com_EventLoop();  // may disconnect
  if (cls.state != CA_LOADING) return;
  Cvar_Set("r_uiFullScreen", "0");
  CL_FlushMemory();
  cls.cgameStarted = brtrue;
  CL_InitCGame();
  CL_SendPureChecksums();
  CL_WritePacket();
  CL_WritePacket();
  CL_WritePacket();
}

void CL_BeginDownload(const char *localName, const char *remoteName) {
  Com_DPrintf("***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n****************************\n", localName,
              remoteName);
  Br_strncpyz(cls.downloadName, localName, sizeof(cls.downloadName));
  Com_sprintf(cls.downloadTempName, sizeof(cls.downloadTempName), "%s" CL_TEMP_SUFFIX, localName);
  Cvar_Set("cl_downloadName", remoteName);
  Cvar_Set("cl_downloadSize", "0");
  Cvar_Set("cl_downloadCount", "0");
  Cvar_SetValue("cl_downloadTime", (float)cls.realtime);
  clc.downloadBlock = 0;
  clc.downloadCount = 0;
  CL_AddReliableCommand(va("download %s", Cmd_QuoteString(remoteName)));
}

void CL_NextDownload(void) {
  for (;;) {
    char *s = clc.downloadList;
    if (!*s) break;
    if (*s == '@') s++;
    char *remoteEnd = strchr(s, '@');
    if (!remoteEnd) break;
    char remote[MAX_OSPATH], local[MAX_OSPATH];
    char *localStart = remoteEnd + 1;
    char *localEnd = strchr(localStart, '@');
    size_t remoteLen = (size_t)(remoteEnd - s);
    size_t localLen = localEnd ? (size_t)(localEnd - localStart) : strlen(localStart);
    brboolean fits = remoteLen < sizeof(remote) && localLen < sizeof(local) ? brtrue : brfalse;
    if (fits) {
      memcpy(remote, s, remoteLen);
      remote[remoteLen] = 0;
      memcpy(local, localStart, localLen);
      local[localLen] = 0;
    }
    // The rest of the list moves to the front (its leading "@" is skipped next time).
    const char *rest = localEnd ? localEnd + 1 : localStart + localLen;
    memmove(clc.downloadList, rest, strlen(rest) + 1);
    if (!fits || !CL_SafeDownloadName(remote, brfalse) || !CL_SafeDownloadName(local, brtrue)) {
      Com_Printf("WARNING: refusing to download a pack the server named '%s'\n", fits ? remote : "(too long)");
      continue;
    }
    CL_BeginDownload(local, remote);
    cls.downloadRestart = brtrue;
    return;
  }
  CL_DownloadsComplete();
}

void CL_InitDownloads(void) {
  clc.bWWWDl = brfalse;
  clc.bWWWDlAborting = brfalse;
  CL_ClearStaticDownload();

  char missingfiles[CL_DOWNLOAD_LIST_MAX];
  if (FS_ComparePaks(missingfiles, sizeof(missingfiles), brfalse)) Cvar_Set("com_missingFiles", missingfiles);
  else Cvar_Set("com_missingFiles", "");
  clc.redirectedList[0] = 0;

  if (cl_allowDownload->integer && FS_ComparePaks(clc.downloadList, sizeof(clc.downloadList), brtrue)) {
    Com_DPrintf("Need paks: %s\n", clc.downloadList);
    if (clc.downloadList[0]) {
      cls.state = CA_CONNECTED;
      CL_NextDownload();
      return;
    }
  }
  CL_DownloadsComplete();
}

// ---- in-band blocks

// The fields of a download entry nobody asked for: read whole, so that the
// message goes on with the next command.
static void CL_SkipDownload(msg_t *msg, int block) {
  if (block == CL_REDIRECT_BLOCK) {
    MSG_ReadString(msg);
    MSG_ReadLong(msg);
    MSG_ReadLong(msg);
    return;
  }
  if (block == 0 && MSG_ReadLong(msg) < 0) {
    MSG_ReadString(msg);
    return;
  }
  int size = MSG_ReadShort(msg) & CL_DOWNLOAD_BLOCK_BITS;
  if (size > CL_DOWNLOAD_CHUNK_MAX) Com_Error(ERR_DROP, "CL_ParseDownload: Invalid size %d for download chunk.", size);
  static byte discard[CL_DOWNLOAD_CHUNK_MAX];
  MSG_ReadData(msg, discard, size);
}

static void CL_ParseRedirect(msg_t *msg) {
  // The server repeats its redirect until acknowledged; one given up stays given up.
  if (clc.bWWWDl || clc.bWWWDlAborting) {
    MSG_ReadString(msg);
    MSG_ReadLong(msg);
    MSG_ReadLong(msg);
    return;
  }
  Br_strncpyz(cls.originalDownloadName, cls.downloadName, sizeof(cls.originalDownloadName));
  Br_strncpyz(cls.downloadName, MSG_ReadString(msg), sizeof(cls.downloadName));
  clc.downloadSize = MSG_ReadLong(msg);
  clc.downloadFlags = MSG_ReadLong(msg);

  if (clc.downloadFlags & CL_DL_FLAG_URL) {
    // Only a web address is opened, and only then does the client leave for it.
    if (Sys_IsSafeURL(cls.downloadName)) {
      Sys_OpenURL(cls.downloadName, brtrue);
      Cbuf_ExecuteText(EXEC_APPEND, "quit\n");
    } else {
      Com_Printf("Refusing to open the page '%s' the server sent: not an http or https address\n", cls.downloadName);
    }
    CL_AddReliableCommand("wwwdl bbl8r");
    clc.bWWWDlAborting = brtrue;
    return;
  }

  Cvar_SetValue("cl_downloadSize", (float)clc.downloadSize);
  Com_DPrintf("Server redirected download: %s\n", cls.downloadName);
  clc.bWWWDl = brtrue;
  CL_AddReliableCommand("wwwdl ack");

  if (CL_PackListHas(clc.badChecksumList, cls.originalDownloadName)) {
    Com_Printf("refusing redirect to %s by server (bad checksum)\n", cls.downloadName);
    CL_AddReliableCommand("wwwdl fail");
    clc.bWWWDlAborting = brtrue;
    return;
  }
  if (!CL_SafeDownloadName(cls.originalDownloadName, brtrue)) {
    // Nothing was requested under such a name: no file is made for it.
    Com_Printf("Failed to initialize download for '%s'\n", cls.downloadName);
    CL_AddReliableCommand("wwwdl fail");
    clc.bWWWDlAborting = brtrue;
    return;
  }

  char tempPath[MAX_OSPATH];
  CL_HomeOSPath(tempPath, sizeof(tempPath), cls.downloadTempName);
  Br_strncpyz(cls.downloadTempName, tempPath, sizeof(cls.downloadTempName));
  if (!DL_BeginDownload(cls.downloadTempName, cls.downloadName, com_developer->integer)) {
    CL_AddReliableCommand("wwwdl fail");
    clc.bWWWDlAborting = brtrue;
    Com_Printf("Failed to initialize download for '%s'\n", cls.downloadName);
  }
  if (clc.downloadFlags & CL_DL_FLAG_DISCON) {
    CL_AddReliableCommand("wwwdl bbl8r");
    cls.bWWWDlDisconnected = brtrue;
  }
  // The server repeats the redirect in every message until it hears the
  // answer; a short transfer would otherwise end long before the next packet.
  CL_WritePacket();
}

// The temporary file of a pack that cannot be completed.
static void CL_RemoveTempDownload(void) {
  if (clc.download) {
    FS_FCloseFile(clc.download);
    clc.download = 0;
  }
  char path[MAX_OSPATH];
  CL_HomeOSPath(path, sizeof(path), cls.downloadTempName);
  FS_Remove(path);
}

void CL_ParseDownload(msg_t *msg) {
  if (!cls.downloadTempName[0]) {
    Com_Printf("Server sending download, but no download was requested\n");
    CL_AddReliableCommand("stopdl");
    CL_SkipDownload(msg, MSG_ReadShort(msg) & CL_DOWNLOAD_BLOCK_BITS);
    return;
  }

  const int block = MSG_ReadShort(msg) & CL_DOWNLOAD_BLOCK_BITS;
  // -1 is a redirect only before the first block of the pack was stored:
  // later it is block 65535 of a long pack.
  if (block == CL_REDIRECT_BLOCK && !clc.download) {
    CL_ParseRedirect(msg);
    return;
  }
  // An HTTP transfer writes downloadTempName, an operating-system path by
  // then: blocks arriving meanwhile are nobody's.
  if (clc.bWWWDl || clc.bWWWDlAborting) {
    CL_SkipDownload(msg, block);
    return;
  }

  if (block == 0) {
    int total = MSG_ReadLong(msg);
    if (total < 0) Com_Error(ERR_DROP, "%s", MSG_ReadString(msg));
    // A block 0 that comes again later must not shrink the size counted against.
    if (clc.downloadBlock == 0) {
      clc.downloadSize = total;
      Cvar_SetValue("cl_downloadSize", (float)clc.downloadSize);
    }
  }

  const int size = MSG_ReadShort(msg) & CL_DOWNLOAD_BLOCK_BITS;
  if (size > CL_DOWNLOAD_CHUNK_MAX) Com_Error(ERR_DROP, "CL_ParseDownload: Invalid size %d for download chunk.", size);
  static byte data[CL_DOWNLOAD_CHUNK_MAX];
  MSG_ReadData(msg, data, size);

  if (block != (clc.downloadBlock & CL_DOWNLOAD_BLOCK_BITS)) {
    Com_DPrintf("CL_ParseDownload: Expected block %d, got %d\n", clc.downloadBlock, block);
    return;
  }
  // The server announced the size in block 0: nothing may go past it.
  if (size > clc.downloadSize - clc.downloadCount) {
    CL_RemoveTempDownload();
    Com_Error(ERR_DROP, "CL_ParseDownload: the server sent more than the %d bytes of %s", clc.downloadSize,
              cls.downloadName);
  }

  if (!clc.download) {
    clc.download = CL_SafeDownloadName(cls.downloadName, brtrue) ? FS_SV_FOpenFileWrite(cls.downloadTempName) : 0;
    if (!clc.download) {
      Com_Printf("Could not create %s\n", cls.downloadTempName);
      CL_AddReliableCommand("stopdl");
      CL_NextDownload();
      return;
    }
  }

  if (size > 0) FS_Write(data, size, clc.download);
  CL_AddReliableCommand(va("nextdl %d", clc.downloadBlock));
  clc.downloadBlock++;
  clc.downloadCount += size;
  Cvar_SetValue("cl_downloadCount", (float)clc.downloadCount);

  if (size) return;
  // The end block: only a pack with every announced byte is kept.
  if (clc.downloadCount != clc.downloadSize) {
    CL_RemoveTempDownload();
    Com_Error(ERR_DROP, "CL_ParseDownload: %s ended after %d of %d bytes", cls.downloadName, clc.downloadCount,
              clc.downloadSize);
  }
  FS_FCloseFile(clc.download);
  clc.download = 0;
  FS_SV_Rename(cls.downloadTempName, cls.downloadName);
  cls.downloadTempName[0] = 0;
  cls.downloadName[0] = 0;
  Cvar_Set("cl_downloadName", "");
  // Two at once, so that the last "nextdl" reaches the server.
  CL_WritePacket();
  CL_WritePacket();
  CL_NextDownload();
}

// ---- HTTP

void CL_WWWDownload(void) {
  static brboolean bAbort = brfalse;
  if (clc.bWWWDlAborting) {
    if (!bAbort) {
      Com_DPrintf("CL_WWWDownload: WWWDlAborting\n");
      bAbort = brtrue;
    }
    return;
  }
  if (bAbort) {
    Com_DPrintf("CL_WWWDownload: WWWDlAborting done\n");
    bAbort = brfalse;
  }

  dlStatus_t ret = DL_DownloadLoop();
  if (ret == DL_CONTINUE) return;

  if (ret == DL_DONE) {
    clc.download = 0;
    if (CL_SafeDownloadName(cls.originalDownloadName, brtrue)) {
      char to[MAX_OSPATH];
      CL_HomeOSPath(to, sizeof(to), cls.originalDownloadName);
      if (rename(cls.downloadTempName, to)) {
        FS_CopyFile(cls.downloadTempName, to);
        remove(cls.downloadTempName);
      }
    } else {
      remove(cls.downloadTempName);
    }
    cls.downloadTempName[0] = 0;
    cls.downloadName[0] = 0;
    Cvar_Set("cl_downloadName", "");
    if (!cls.bWWWDlDisconnected) {
      CL_AddReliableCommand("wwwdl done");
      CL_AppendPackList(clc.redirectedList, cls.originalDownloadName, "ERROR: redirectedList overflow (%s)\n");
    }
    clc.bWWWDl = brfalse;
    CL_NextDownload();
    return;
  }

  if (cls.bWWWDlDisconnected) {
    // Nobody left to tell: the connection went when the transfer began.
    char url[MAX_OSPATH];
    Br_strncpyz(url, cls.downloadName, sizeof(url));
    CL_ClearStaticDownload();
    Com_Error(ERR_DROP, Trans_Gettext("Download failure while getting '%s'\n"), url);
  }
  Com_Printf("Download failure while getting '%s'\n", cls.downloadName);
  CL_AddReliableCommand("wwwdl fail");
  clc.bWWWDlAborting = brtrue;
}

brboolean CL_WWWBadChecksum(const char *pakname) {
  if (!CL_PackListHas(clc.redirectedList, pakname)) return brfalse;
  Com_Printf("WARNING: file %s obtained through download redirect has wrong checksum\n         this likely means the "
             "server configuration is broken\n",
             pakname);
  if ((int)(strlen(clc.badChecksumList) + 1 + strlen(pakname)) >= CL_DOWNLOAD_LIST_MAX) {
    Com_Printf("ERROR: badChecksumList overflowed (%s)\n", clc.badChecksumList);
    return brfalse;
  }
  Br_strcat(clc.badChecksumList, CL_DOWNLOAD_LIST_MAX, "@");
  Br_strcat(clc.badChecksumList, CL_DOWNLOAD_LIST_MAX, pakname);
  Com_DPrintf("bad checksums: %s\n", clc.badChecksumList);
  return brtrue;
}
