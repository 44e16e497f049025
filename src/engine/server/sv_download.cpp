// sv_download.cpp: packs a client lacks, sent to it: the client commands
// "download", "nextdl", "stopdl", "donedl" and "wwwdl", the window of
// numbered 2048-byte blocks paced by the client's rate, the redirect to an
// HTTP address (and its fallbacks), and the download errors. Owns nothing
// beyond the download fields of each client_t. Main thread only. Every name
// and number comes from the client: only a loaded, non-official pack is
// ever opened, a block is acknowledged only in order, and nothing the
// client sends raises an error in the server (a misbehaving client is
// dropped, alone).
#include "server.h"

// ---- limits

// Files a server keeps open for downloads at once: the rest of the 63
// handles stay for the game module, demos and logs. Further downloads wait.
#define SV_MAX_DOWNLOAD_FILES 32
// The client reads block numbers as 16 bits: past this many blocks of a
// pack (the end block included) the numbers would turn negative.
#define SV_MAX_INBAND_BLOCKS 32767
#define SV_MAX_INBAND_SIZE (SV_MAX_INBAND_BLOCKS * MAX_DOWNLOAD_BLKSIZE)
#define SV_DOWNLOAD_RESEND_MSEC 1000
// A block entry: command byte, block number, size, and the long size of block 0.
#define SV_DOWNLOAD_BLOCK_OVERHEAD 16
#define SV_DOWNLOAD_ERROR_CHARS 1024
#define SV_DOWNLOAD_URL_CHARS 256

#define SV_DL_FLAG_DISCON 0x1 // the client may finish the file after it was dropped
#define SV_DL_FLAG_URL 0x2    // the address is a web page for the player

#define SV_NOTIFY_REDIRECT 0x1
#define SV_NOTIFY_BEGIN 0x2

// ---- closing

static int SV_ClientIndex(const client_t *cl) { return (int)(cl - svs.clients); }

void SV_CloseDownload(client_t *cl) {
  if (cl->download) {
    FS_FCloseFile(cl->download);
    cl->download = 0;
  }
  cl->downloadName[0] = 0;
  for (int i = 0; i < MAX_DOWNLOAD_WINDOW; i++) {
    if (cl->downloadBlocks[i]) {
      Z_Free(cl->downloadBlocks[i]);
      cl->downloadBlocks[i] = nullptr;
    }
  }
}

static int SV_OpenDownloadFiles(void) {
  int open = 0;
  if (!svs.clients) return 0;
  for (int i = 0; i < sv_maxclients->integer; i++)
    if (svs.clients[i].download) open++;
  return open;
}

// ---- the messages

// The download error: block 0, size -1 and the text; the download ends.
static void SV_BadDownload(client_t *cl, msg_t *msg, const char *text) {
  SV_WriteDownloadError(msg, text);
  SV_CloseDownload(cl);
}

static void SV_RefuseDownload(client_t *cl, msg_t *msg, const char *format) {
  char text[SV_DOWNLOAD_ERROR_CHARS];
  Com_sprintf(text, sizeof(text), format, cl->downloadName);
  SV_BadDownload(cl, msg, text);
}

brboolean SV_CheckFallbackURL(client_t *cl, msg_t *msg) {
  if (!sv_wwwFallbackURL->string[0]) return brfalse;
  Com_Printf("clientDownload: sending client '%s' to fallback URL '%s'\n", cl->name, sv_wwwFallbackURL->string);
  SV_WriteDownloadRedirect(msg, sv_wwwFallbackURL->string, 0, SV_DL_FLAG_URL);
  // The client leaves for the page: repeating the redirect every message,
  // or redirecting it once more to the file, would only confuse it.
  SV_CloseDownload(cl);
  return brtrue;
}

// A name the client may ask for: "<game dir>/<base>.pk3" of a loaded pack
// that is not one of the official packs.
static brboolean SV_DownloadNameAllowed(const char *name) {
  if (!FS_VerifyPak(name)) return brfalse;
  char pak[MAX_BRPATH];
  Br_strncpyz(pak, name, sizeof(pak));
  size_t len = strlen(pak);
  if (len > 4) pak[len - 4] = 0; // FS_VerifyPak saw the ".pk3"
  return FS_OssaPak(pak, BASEGAME) ? brfalse : brtrue;
}

static int SV_DownloadRate(const client_t *cl) {
  int rate = cl->rate;
  if (sv_dl_maxRate->integer < rate) rate = sv_dl_maxRate->integer;
  return rate;
}

// Decides how the named file goes to the client: refused, redirected, or
// opened for in-band blocks. Answers brtrue when the file is open.
static brboolean SV_OpenDownload(client_t *cl, msg_t *msg) {
  const int num = SV_ClientIndex(cl);
  if (cl->downloadnotify & SV_NOTIFY_BEGIN) {
    cl->downloadnotify &= ~SV_NOTIFY_BEGIN;
    Com_Printf("clientDownload: %d : beginning \"%s\"\n", num, cl->downloadName);
  }
  // Too many open already: this one waits and is tried at the next message.
  if (SV_OpenDownloadFiles() >= SV_MAX_DOWNLOAD_FILES) return brfalse;

  if (!sv_allowDownload->integer) {
    Com_Printf("clientDownload: %d : \"%s\" download disabled", num, cl->downloadName);
    if (sv_pure->integer)
      SV_RefuseDownload(cl, msg,
                        "Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou will "
                        "need to get this file elsewhere before you can connect to this pure server.\n");
    else
      SV_RefuseDownload(cl, msg,
                        "Could not download \"%s\" because autodownloading is disabled on the server.\n\nSet "
                        "autodownload to No in your settings and you might be able to connect even if you don't "
                        "have the file.\n");
    return brfalse;
  }

  if (sv_wwwDownload->integer && cl->bDlOK) {
    if (cl->bFallback) {
      cl->bFallback = brfalse;
      if (SV_CheckFallbackURL(cl, msg)) return brfalse;
      Com_Printf("Client '%s': falling back to regular downloading for failed file %s\n", cl->name, cl->downloadName);
    } else {
      fileHandle_t f;
      int size = FS_SV_FOpenFileRead(cl->downloadName, &f);
      if (f) FS_FCloseFile(f);
      if (size > 0) {
        Com_sprintf(cl->downloadURL, SV_DOWNLOAD_URL_CHARS, "%s/%s", sv_wwwBaseURL->string, cl->downloadName);
        if (cl->downloadnotify & SV_NOTIFY_REDIRECT) {
          cl->downloadnotify &= ~SV_NOTIFY_REDIRECT;
          Com_Printf("Redirecting client '%s' to %s\n", cl->name, cl->downloadURL);
        }
        cl->bWWWDl = brtrue;
        SV_WriteDownloadRedirect(msg, cl->downloadURL, size, sv_wwwDlDisconnected->integer ? SV_DL_FLAG_DISCON : 0);
        return brfalse;
      }
      Com_Printf("ERROR: Client '%s': couldn't extract file size for %s\n", cl->name, cl->downloadName);
    }
  } else if (sv_wwwDownload->integer) {
    if (SV_CheckFallbackURL(cl, msg)) return brfalse;
    Com_Printf("Client '%s' is not configured for www download\n", cl->name);
  }

  cl->bWWWDl = brfalse;
  int size = FS_SV_FOpenFileRead(cl->downloadName, &cl->download);
  if (size <= 0) {
    Com_Printf("clientDownload: %d : \"%s\" file not found on server\n", num, cl->downloadName);
    SV_RefuseDownload(cl, msg, "File \"%s\" not found on server for autodownloading.\n");
    return brfalse;
  }
  if (size > SV_MAX_INBAND_SIZE) {
    Com_Printf("clientDownload: %d : \"%s\" is too large for in-band download (%d bytes)\n", num, cl->downloadName,
               size);
    SV_RefuseDownload(cl, msg, "File \"%s\" is too large for in-band download from this server.\n");
    return brfalse;
  }
  cl->downloadSize = size;
  cl->downloadCount = 0;
  cl->downloadClientBlock = cl->downloadCurrentBlock = cl->downloadXmitBlock = 0;
  cl->downloadEOF = brfalse;
  int rate = SV_DownloadRate(cl);
  if (rate == sv_dl_maxRate->integer) Com_Printf("'%s' downloading at sv_dl_maxrate (%d)\n", cl->name, rate);
  else Com_Printf("'%s' downloading at rate %d\n", cl->name, rate);
  return brtrue;
}

// Reads ahead into the window. A read that fails, or ends while bytes
// remain, is reported to the client: a short pack must never pass for whole.
static brboolean SV_FillDownloadWindow(client_t *cl, msg_t *msg) {
  while (cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW &&
         cl->downloadCount < cl->downloadSize) {
    int slot = cl->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW;
    if (!cl->downloadBlocks[slot]) cl->downloadBlocks[slot] = (byte *)Z_Malloc(MAX_DOWNLOAD_BLKSIZE);
    int want = cl->downloadSize - cl->downloadCount;
    if (want > MAX_DOWNLOAD_BLKSIZE) want = MAX_DOWNLOAD_BLKSIZE;
    int got = FS_Read(cl->downloadBlocks[slot], want, cl->download);
    if (got <= 0) {
      Com_Printf("clientDownload: %d : \"%s\" could not be read\n", SV_ClientIndex(cl), cl->downloadName);
      SV_RefuseDownload(cl, msg, "File \"%s\" could not be read on the server.\n");
      return brfalse;
    }
    cl->downloadBlockSize[slot] = got;
    cl->downloadCount += got;
    cl->downloadCurrentBlock++;
  }
  if (cl->downloadCount == cl->downloadSize && !cl->downloadEOF &&
      cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW) {
    cl->downloadBlockSize[cl->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW] = 0;
    cl->downloadCurrentBlock++;
    cl->downloadEOF = brtrue;
  }
  return brtrue;
}

int SV_DownloadBlocksPerMessage(int rate, int snapshotMsec) {
  if (rate <= 0) return 1;
  int blocks = (rate * snapshotMsec / 1000 + MAX_DOWNLOAD_BLKSIZE) / MAX_DOWNLOAD_BLKSIZE;
  return blocks < 1 ? 1 : blocks;
}

void SV_WriteDownloadToClient(client_t *cl, msg_t *msg) {
  if (!cl->downloadName[0] || cl->bWWWing) return;
  if (!SV_DownloadNameAllowed(cl->downloadName)) {
    SV_DropClient(cl, "illegal download request");
    return;
  }
  if (!cl->download && !SV_OpenDownload(cl, msg)) return;
  if (!SV_FillDownloadWindow(cl, msg)) return;

  int blocks = SV_DownloadBlocksPerMessage(SV_DownloadRate(cl), cl->snapshotMsec);
  for (int i = 0; i < blocks; i++) {
    if (cl->downloadClientBlock == cl->downloadCurrentBlock) return; // nothing outstanding
    if (cl->downloadXmitBlock == cl->downloadCurrentBlock) {
      // All sent: start again from the first unacknowledged after a while.
      if (svs.time - cl->downloadSendTime <= SV_DOWNLOAD_RESEND_MSEC) return;
      cl->downloadXmitBlock = cl->downloadClientBlock;
    }
    // A low snapshot rate asks for more blocks than one message holds.
    if (msg->maxsize - msg->cursize < MAX_DOWNLOAD_BLKSIZE + SV_DOWNLOAD_BLOCK_OVERHEAD) return;
    int slot = cl->downloadXmitBlock % MAX_DOWNLOAD_WINDOW;
    SV_WriteDownloadBlock(msg, cl->downloadXmitBlock, cl->downloadSize, cl->downloadBlocks[slot],
                          cl->downloadBlockSize[slot]);
    Com_DPrintf("clientDownload: %d : writing block %d\n", SV_ClientIndex(cl), cl->downloadXmitBlock);
    cl->downloadXmitBlock++;
    cl->downloadSendTime = svs.time;
  }
}

// ---- client commands

void SV_BeginDownload_f(client_t *cl) {
  char previous[MAX_BRPATH];
  Br_strncpyz(previous, cl->downloadName, sizeof(previous));
  SV_CloseDownload(cl);
  const char *name = Cmd_Argv(1);
  if (Br_stricmp(name, previous)) cl->downloadnotify = SV_NOTIFY_REDIRECT | SV_NOTIFY_BEGIN;
  Br_strncpyz(cl->downloadName, name, sizeof(cl->downloadName));
}

void SV_NextDownload_f(client_t *cl) {
  int block = atoi(Cmd_Argv(1));
  // Only the block the window waits for, and only one that was read: an
  // acknowledgement of anything else would move the window past the file.
  if (!cl->download || block != cl->downloadClientBlock || block >= cl->downloadCurrentBlock) {
    Com_DPrintf("clientDownload: %d : client acknowledge of block %d, expected %d\n", SV_ClientIndex(cl), block,
                cl->downloadClientBlock);
    SV_DropClient(cl, "broken download");
    return;
  }
  Com_DPrintf("clientDownload: %d : client acknowledge of block %d\n", SV_ClientIndex(cl), block);
  if (cl->downloadBlockSize[block % MAX_DOWNLOAD_WINDOW]) {
    cl->downloadClientBlock++;
    cl->downloadSendTime = svs.time;
    return;
  }
  Com_Printf("clientDownload: %d : file \"%s\" completed\n", SV_ClientIndex(cl), cl->downloadName);
  SV_CloseDownload(cl);
}

void SV_StopDownload_f(client_t *cl) {
  if (cl->downloadName[0])
    Com_DPrintf("clientDownload: %d : file \"%s\" aborted\n", SV_ClientIndex(cl), cl->downloadName);
  SV_CloseDownload(cl);
}

void SV_DoneDownload_f(client_t *cl) {
  Com_DPrintf("clientDownload: %s Done\n", cl->name);
  // A client that downloaded while connected needs the map's state anew.
  SV_SendClientGameState(cl);
}

void SV_WWWDownload_f(client_t *cl) {
  const char *sub = Cmd_Argv(1);
  if (cl->bWWWDl) {
    if (!Br_stricmp(sub, "ack")) {
      if (cl->bWWWing) Com_Printf("WARNING: dupe wwwdl ack from client '%s'\n", cl->name);
      cl->bWWWing = brtrue;
      return;
    }
    if (!Br_stricmp(sub, "bbl8r")) {
      SV_DropClient(cl, "acking disconnected download mode");
      return;
    }
  }
  if (cl->bWWWing) {
    if (!Br_stricmp(sub, "done")) {
      SV_CloseDownload(cl);
      cl->bWWWing = brfalse;
      return;
    }
    if (!Br_stricmp(sub, "fail") || !Br_stricmp(sub, "chkfail")) {
      if (!Br_stricmp(sub, "chkfail")) {
        Com_Printf("WARNING: client '%s' reports that the redirect download for '%s' had wrong checksum.\n",
                   cl->name, cl->downloadName);
        Com_Printf("         you should check your download redirect configuration.\n");
      }
      SV_CloseDownload(cl);
      cl->bWWWing = brfalse;
      cl->bFallback = brtrue;
      SV_SendClientGameState(cl);
      return;
    }
    Com_Printf("SV_WWWDownload: unknown wwwdl subcommand '%s' for client '%s'\n", sub, cl->name);
    SV_DropClient(cl, va("SV_WWWDownload: unknown wwwdl subcommand '%s'", sub));
    return;
  }
  Com_Printf("SV_WWWDownload: unexpected wwwdl '%s' for client '%s'\n", sub, cl->name);
  SV_DropClient(cl, va("SV_WWWDownload: unexpected wwwdl %s", sub));
}
