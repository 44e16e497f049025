// cl_cin.cpp: the cinematic playback handles: the table of 16 handles that
// the full-screen cinematic, the cgame and ui modules and the renderer's
// video textures share, their flags, status and clock, looping and holding,
// the full-screen cinematic of the client with its "cinematic" command, and
// the hand-over of frames to the renderer (drawn or uploaded as a texture).
//
// Owns cinTable, currentHandle and CL_handle. The RoQ decoding itself is
// cl_cin_roq.cpp (one work area, `cin`, held by one handle at a time), the
// Ogg decoding cin_ogm. Handle numbers come from modules: every entry point
// ignores a number outside 0-15. A refused start leaves no handle and no
// file behind. Main thread only; nothing here is locked.
#include "client/cl_cin.h"

#include "client/cin_ogm.h"
#include "client/snd_local.h"
#include "client/snd_public.h"

#define CIN_FRAMES_PER_MSEC 0.03f  // playback is paced at 30 frames a second, whatever the file says
#define CIN_SHADER_PAUSE_MSEC 100  // a video texture not run for longer resumes where it stopped
#define CIN_DEFAULT_SIZE 512       // frame size a RoQ start assumes until its size chunk
#define CIN_REDUCED_SIZE 256       // the block a frame of another size is reduced to for drawing
#define CIN_FIRST_FRAME_MSEC 250   // how long the command waits for the first frame before drawing
#define CIN_HEADER_BYTES 16        // the file header and the first chunk's header
#define CIN_SCREEN_WIDTH 640
#define CIN_SCREEN_HEIGHT 480

cin_cache cinTable[MAX_VIDEO_HANDLES];
int currentHandle = -1;
int CL_handle = -1;

// ---- clock

static bool CIN_ValidHandle(int handle) { return handle >= 0 && handle < MAX_VIDEO_HANDLES; }

static float CIN_Timescale(void) { return com_timescale ? com_timescale->value : 1.0f; }

// The RoQ clock: the client's scaled clock, scaled by timescale once more.
static unsigned int CIN_RoQMilliseconds(void) {
  return (unsigned int)(int)((float)CL_ScaledMilliseconds() * CIN_Timescale());
}

static int CIN_FramesDue(unsigned int now, unsigned int startTime) {
  const float due = (float)(now - startTime) * CIN_FRAMES_PER_MSEC;
  return (int)due;
}

// ---- shutting down

// Ends currentHandle and releases its slot and file, whether or not it
// ever showed a frame: a video that ends or is stopped before its first
// frame would otherwise keep both for good.
static void CIN_EndHandle(void) {
  if (!CIN_ValidHandle(currentHandle)) return;
  cin_cache *c = &cinTable[currentHandle];
  if (c->status == FMV_IDLE) return;

  Com_DPrintf("finished cinematic\n");
  c->status = FMV_IDLE;
  if (c->iFile) {
    FS_FCloseFile(c->iFile);
    c->iFile = 0;
  }

  if (c->alterGameState) {
    cls.state = CA_DISCONNECTED;
    // The map to run after a system cinematic is chosen by the setting.
    const char *next = Cvar_VariableString("nextmap");
    if (next[0]) {
      Cbuf_ExecuteText(EXEC_APPEND, va("%s\n", next));
      Cvar_Set("nextmap", "");
    }
    CL_handle = -1;
  }

  c->fileName[0] = 0;
  if (c->fileType == FT_OGM) {
    if (Cin_OGM_ServedHandle() == currentHandle) Cin_OGM_Shutdown();
    c->buf = nullptr;
  }
  currentHandle = -1;
}

void CIN_EndDisplacedOgm(int handle) {
  if (!CIN_ValidHandle(handle) || handle == currentHandle) return;
  cin_cache *c = &cinTable[handle];
  if (c->fileType != FT_OGM || !c->fileName[0]) return;
  const int current = currentHandle;
  currentHandle = handle;
  CIN_EndHandle();
  c->fileName[0] = 0;
  c->buf = nullptr;
  c->status = FMV_EOF;
  currentHandle = current;
}

void RoQShutdown(void) {
  if (!CIN_ValidHandle(currentHandle) || !cinTable[currentHandle].buf) return;
  CIN_EndHandle();
}

// A start that is refused gives its slot and its file back whatever the
// slot held before: a lost slot or file handle is never reused otherwise.
static int CIN_RefuseStart(cin_cache *c) {
  if (c->iFile) {
    FS_FCloseFile(c->iFile);
    c->iFile = 0;
  }
  c->fileName[0] = 0;
  currentHandle = -1;
  return -1;
}

// ---- starting

static int CIN_HandleForVideo(void) {
  for (int i = 0; i < MAX_VIDEO_HANDLES; i++)
    if (!cinTable[i].fileName[0]) return i;
  Com_Error(ERR_DROP, "CIN_HandleForVideo: none free");
  return -1;
}

// The flags and rectangle shared by both kinds of video.
static void CIN_ApplyStartFlags(cin_cache *c, int x, int y, int w, int h, int systemBits) {
  // set directly: the slot's old status may still be FMV_EOF
  c->xpos = x;
  c->ypos = y;
  c->width = w;
  c->height = h;
  c->dirty = brtrue;
  c->looping = (systemBits & CIN_LOOPING) ? brtrue : brfalse;
  c->holdAtEnd = (systemBits & CIN_HOLDATEND) ? brtrue : brfalse;
  c->alterGameState = (systemBits & CIN_ALTERGAMESTATE) ? brtrue : brfalse;
  c->playonwalls = 1;
  c->silent = (systemBits & CIN_SILENT) ? brtrue : brfalse;
  c->shader = (systemBits & CIN_SHADER) ? brtrue : brfalse;
  if (!c->alterGameState) {
    c->playonwalls = cl_inGameVideo ? cl_inGameVideo->integer : 1;
  } else if (uivm) {
    VM_Call(uivm, UI_SET_ACTIVE_MENU, UIMENU_NONE);
  }
}

static int CIN_StartOgm(int handle, const char *name, int x, int y, int w, int h, int systemBits) {
  cin_cache *c = &cinTable[handle];
  if (Cin_OGM_Init(c->fileName) < 0) {
    Com_Printf(Trans_Gettext("failed to start OGM playback (%s)\n"), name);
    CIN_RefuseStart(c);
    Cin_OGM_Shutdown();
    return -1;
  }
  c->fileType = FT_OGM;
  c->startTime = 0;
  CIN_ApplyStartFlags(c, x, y, w, h, systemBits);
  if (c->alterGameState) cls.state = CA_CINEMATIC;
  c->status = FMV_PLAY;
  return handle;
}

// The raw stream starts past everything the mixer may have painted for the
// device already: a chunk queued before that point would never be heard,
// and one queued just in time (its sound one frame ahead of its video, as
// encoders interleave them) must land where the paint still reaches. An
// update paints up to s_mixahead ahead of the play position, and
// s_paintedtime holds how far it got only until the next update finds the
// clock unmoved, so the start takes the further of the two. The ring's
// frames from the play position up to the start are silenced, so that no
// older stream's samples are painted in front of the cinematic's.
void CIN_StartRawStream(void) {
  int start = s_soundtime + (s_mixahead && dma.speed > 0 ? (int)(s_mixahead->value * dma.speed) : 0);
  if (start < s_paintedtime) start = s_paintedtime;
  int frames = start - s_soundtime;
  if (frames > MAX_RAW_SAMPLES) frames = MAX_RAW_SAMPLES;
  for (int i = 0; i < frames; i++) {
    portable_samplepair_t &out = s_rawsamples[(s_soundtime + i) & (MAX_RAW_SAMPLES - 1)];
    out.left = out.right = 0;
  }
  s_rawend = start;
}

static int CIN_StartRoQ(int handle, const char *name, int x, int y, int w, int h, int systemBits) {
  cin_cache *c = &cinTable[handle];
  c->iFile = 0;
  c->ROQSize = FS_FOpenFileRead(c->fileName, &c->iFile, brtrue);
  if (c->ROQSize < 1) {
    Com_DPrintf("play(%s), ROQSize<=0\n", name);
    return CIN_RefuseStart(c);
  }

  c->fileType = FT_ROQ;  // the slot may have held an Ogg video before
  // nor may the slot's previous RoQ frame stand for this video's first one:
  // the first decoded frame sets it
  c->buf = nullptr;
  CIN_ApplyStartFlags(c, x, y, w, h, systemBits);
  c->CIN_WIDTH = CIN_DEFAULT_SIZE;
  c->CIN_HEIGHT = CIN_DEFAULT_SIZE;

  RoQ_PrepareDecoder(c);

  FS_Read(cin.file, CIN_HEADER_BYTES, c->iFile);
  if ((cin.file[0] | (cin.file[1] << 8)) != ROQ_SIGNATURE) {
    Com_DPrintf("trFMV::play(), invalid RoQ ID\n");
    RoQShutdown();
    return CIN_RefuseStart(c);
  }
  // the header application reports a first chunk it refuses itself
  if (!RoQ_ApplyHeader()) return CIN_RefuseStart(c);

  c->status = FMV_PLAY;
  Com_DPrintf("trFMV::play(), playing %s\n", name);
  if (c->alterGameState) cls.state = CA_CINEMATIC;
  Con_Close();
  CIN_StartRawStream();
  return handle;
}

int CIN_PlayCinematic(const char *name, int x, int y, int w, int h, int systemBits) {
  char path[MAX_OSPATH];
  if (strchr(name, '/') || strchr(name, '\\')) Com_sprintf(path, sizeof(path), "%s", name);
  else Com_sprintf(path, sizeof(path), "video/%s", name);

  if (!(systemBits & CIN_ALTERGAMESTATE)) {
    for (int i = 0; i < MAX_VIDEO_HANDLES; i++)
      if (!strcmp(cinTable[i].fileName, path)) return i;
  }

  Com_DPrintf("SCR_PlayCinematic( %s )\n", name);
  memset(&cin, 0, sizeof(cin));

  const int handle = CIN_HandleForVideo();
  currentHandle = handle;
  cin.currentHandle = handle;
  Br_strncpyz(cinTable[handle].fileName, path, sizeof(cinTable[handle].fileName));

  const char *ext = findExtension(path);
  if (ext && !Br_stricmp(ext, ".ogm")) return CIN_StartOgm(handle, name, x, y, w, h, systemBits);
  return CIN_StartRoQ(handle, name, x, y, w, h, systemBits);
}

// ---- running

static e_status CIN_RunRoQ(cin_cache *c) {
  const unsigned int thisTime = CIN_RoQMilliseconds();
  if (c->shader) {
    const int paused = (int)(thisTime - c->lastTime);
    if (paused > CIN_SHADER_PAUSE_MSEC || paused < -CIN_SHADER_PAUSE_MSEC) c->startTime += thisTime - c->lastTime;
  }
  c->tfps = CIN_FramesDue(thisTime, c->startTime);
  unsigned int start = c->startTime;
  while (c->tfps != c->numQuads && c->status == FMV_PLAY) {
    const int played = c->RoQPlayed, quads = c->numQuads;
    RoQInterrupt();
    if (start != c->startTime) {
      // the size chunk restarted the clock: count from there, on a fresh
      // reading (thisTime may lie before the new start)
      c->tfps = CIN_FramesDue(CIN_RoQMilliseconds(), c->startTime);
      start = c->startTime;
    } else if (played == c->RoQPlayed && quads == c->numQuads && c->status == FMV_PLAY) {
      break;  // a step that moved nothing would spin for ever
    }
  }
  c->lastTime = thisTime;

  if (c->status == FMV_LOOPED) {
    c->status = FMV_PLAY;
    return FMV_PLAY;
  }
  if (c->status == FMV_EOF) {
    if (c->looping) RoQReset();
    else CIN_EndHandle();
  }
  return c->status;
}

static e_status CIN_RunOgm(cin_cache *c) {
  if (Cin_OGM_ServedHandle() != currentHandle) {
    // the decoder serves another handle or none (a failed restart): this
    // one has no more video
    c->status = FMV_EOF;
    CIN_EndHandle();
    return FMV_EOF;
  }
  const int time = c->startTime == 0 ? 0 : CL_ScaledMilliseconds() - (int)c->startTime;
  if (Cin_OGM_Run(time)) {
    c->status = FMV_EOF;
  } else {
    int width = 0, height = 0;
    c->buf = Cin_OGM_GetOutput(&width, &height);
    const bool widthChanged = width != c->CIN_WIDTH;
    if (widthChanged) c->CIN_WIDTH = width;
    if (height != c->CIN_HEIGHT) {
      c->CIN_HEIGHT = height;
      c->drawX = width;
      c->drawY = height;
    } else if (widthChanged) {
      c->drawX = c->CIN_WIDTH;
      c->drawY = c->CIN_HEIGHT;
    }
    c->status = FMV_PLAY;
    c->dirty = brtrue;
  }
  if (c->startTime == 0) c->startTime = (unsigned int)CL_ScaledMilliseconds();

  if (c->status == FMV_EOF) {
    if (c->holdAtEnd) {
      c->status = FMV_IDLE;
      return FMV_IDLE;
    }
    if (c->looping) {
      Cin_OGM_Shutdown();
      Cin_OGM_Init(c->fileName);
      c->buf = nullptr;
      c->startTime = 0;
      c->status = FMV_PLAY;
      return FMV_PLAY;
    }
    CIN_EndHandle();
  }
  return c->status;
}

e_status CIN_RunCinematic(int handle) {
  if (!CIN_ValidHandle(handle)) return FMV_EOF;
  cin_cache *c = &cinTable[handle];
  if (c->status == FMV_EOF) return FMV_EOF;
  // a video texture frozen by r_inGameVideo 0 never takes the decoder over
  if (c->playonwalls < -1) return c->status;

  if (c->fileType == FT_ROQ && c->fileName[0] && cin.currentHandle != handle) {
    // one RoQ decodes at a time: the handle whose turn it is starts over
    currentHandle = handle;
    cin.currentHandle = handle;
    c->status = FMV_EOF;
    RoQReset();
  }

  currentHandle = handle;
  if (c->alterGameState && cls.state != CA_CINEMATIC) return c->status;
  if (c->status == FMV_IDLE) return FMV_IDLE;

  if (c->fileType == FT_OGM) return CIN_RunOgm(c);
  return CIN_RunRoQ(c);
}

// ---- stopping

e_status CIN_StopCinematic(int handle) {
  if (!CIN_ValidHandle(handle)) return FMV_EOF;
  cin_cache *c = &cinTable[handle];
  if (c->status == FMV_EOF) return FMV_EOF;
  currentHandle = handle;
  Com_DPrintf("trFMV::stop(), closing %s\n", c->fileName);
  if (c->alterGameState && cls.state != CA_CINEMATIC) return c->status;
  c->status = FMV_EOF;
  CIN_EndHandle();
  return FMV_EOF;
}

void CIN_CloseAllVideos(void) {
  for (int i = 0; i < MAX_VIDEO_HANDLES; i++)
    if (cinTable[i].fileName[0]) CIN_StopCinematic(i);
}

// ---- drawing and uploading

void CIN_SetExtents(int handle, int x, int y, int w, int h) {
  if (!CIN_ValidHandle(handle)) return;
  cin_cache *c = &cinTable[handle];
  if (c->status == FMV_EOF) return;
  c->xpos = x;
  c->ypos = y;
  c->width = w;
  c->height = h;
  c->dirty = brtrue;
}

// Reduces a frame of width x height pixels into a 256 x 256 block: 512 x 512
// is box-filtered, 512 x 256 averaged in horizontal pairs, any other size
// sampled (at c * width / 256, r * height / 256, so small frames spread too).
static void CIN_ReduceFrame(const byte *frame, int width, int height, byte *block) {
  const int n = CIN_REDUCED_SIZE;
  const int rowBytes = width * 4;
  for (int r = 0; r < n; r++) {
    for (int col = 0; col < n; col++) {
      byte *out = block + (r * n + col) * 4;
      if (width == 512 && height == 512) {
        const byte *a = frame + (2 * r) * rowBytes + 2 * col * 4;
        const byte *b = a + rowBytes;
        for (int k = 0; k < 4; k++) out[k] = (byte)((a[k] + a[k + 4] + b[k] + b[k + 4]) >> 2);
      } else if (width == 512 && height == 256) {
        const byte *a = frame + r * rowBytes + 2 * col * 4;
        for (int k = 0; k < 4; k++) out[k] = (byte)((a[k] + a[k + 4]) >> 1);
      } else {
        const byte *a = frame + (r * height / n) * rowBytes + (col * width / n) * 4;
        for (int k = 0; k < 4; k++) out[k] = a[k];
      }
    }
  }
}

void CIN_DrawCinematic(int handle) {
  if (!CIN_ValidHandle(handle)) return;
  cin_cache *c = &cinTable[handle];
  if (c->status == FMV_EOF || !c->buf) return;

  float x = (float)c->xpos, y = (float)c->ypos, w = (float)c->width, h = (float)c->height;
  SCR_AdjustFrom640(&x, &y, &w, &h);
  if (!re.DrawStretchRaw) return;

  if (c->dirty && (c->CIN_WIDTH != c->drawX || c->CIN_HEIGHT != c->drawY) && c->CIN_WIDTH > 0 &&
      c->CIN_HEIGHT > 0) {
    byte *block = (byte *)Hunk_AllocateTempMemory(CIN_REDUCED_SIZE * CIN_REDUCED_SIZE * 4);
    CIN_ReduceFrame(c->buf, c->CIN_WIDTH, c->CIN_HEIGHT, block);
    re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, CIN_REDUCED_SIZE, CIN_REDUCED_SIZE, block, handle, brtrue);
    c->dirty = brfalse;
    Hunk_FreeTempMemory(block);
    return;
  }
  re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, c->drawX, c->drawY, c->buf, handle, c->dirty);
  c->dirty = brfalse;
}

void CIN_UploadCinematic(int handle) {
  if (!CIN_ValidHandle(handle)) return;
  cin_cache *c = &cinTable[handle];
  if (!c->buf) return;
  if (c->playonwalls <= 0 && c->dirty) {
    if (c->playonwalls == 0) c->playonwalls = -1;
    else if (c->playonwalls == -1) c->playonwalls = -2;
    else c->dirty = brfalse;
  }
  // the frame goes at its own size: its rows are CIN_WIDTH pixels long
  if (re.UploadCinematic)
    re.UploadCinematic(c->CIN_WIDTH, c->CIN_HEIGHT, c->CIN_WIDTH, c->CIN_HEIGHT, c->buf, handle, c->dirty);
  if (cl_inGameVideo && cl_inGameVideo->integer == 0 && c->playonwalls == 1) c->playonwalls = 0;
}

// ---- the client's full-screen cinematic

void SCR_RunCinematic(void) {
  if (CIN_ValidHandle(CL_handle)) CIN_RunCinematic(CL_handle);
}

void SCR_DrawCinematic(void) {
  if (CIN_ValidHandle(CL_handle)) CIN_DrawCinematic(CL_handle);
}

void SCR_StopCinematic(void) {
  if (CIN_ValidHandle(CL_handle)) {
    CIN_StopCinematic(CL_handle);
    S_StopAllSounds();
    CL_handle = -1;
  }
}

void CL_PlayCinematic_f(void) {
  if (cls.state >= CA_CONNECTING && cls.state <= CA_ACTIVE) return;

  Com_DPrintf("CL_PlayCinematic_f\n");
  if (cls.state == CA_CINEMATIC) SCR_StopCinematic();

  const char *name = Cmd_Argv(1);
  const char *mode = Cmd_Argv(2);
  int bits = CIN_ALTERGAMESTATE;
  if (mode[0] == '1' || !Br_stricmp(name, "demoend.roq") || !Br_stricmp(name, "end.roq")) bits |= CIN_HOLDATEND;
  if (mode[0] == '2') bits |= CIN_LOOPING;

  S_StopAllSounds();
  CL_handle = CIN_PlayCinematic(name, 0, 0, CIN_SCREEN_WIDTH, CIN_SCREEN_HEIGHT, bits);
  if (!CIN_ValidHandle(CL_handle)) return;

  // load the first frame and sound before the next screen is drawn; the
  // wait is bounded, as a stopped clock (timescale 0) never makes it due
  const int began = Sys_Milliseconds();
  while (CIN_ValidHandle(CL_handle) && !cinTable[CL_handle].buf && cinTable[CL_handle].status == FMV_PLAY &&
         Sys_Milliseconds() - began < CIN_FIRST_FRAME_MSEC) {
    SCR_RunCinematic();
  }
}
