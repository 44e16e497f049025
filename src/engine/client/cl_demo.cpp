// cl_demo.cpp: demo files (recording the server's messages as they arrive,
// playing them back through the parser, the time-demo report, naming and
// completion), the WAV recording commands and the video command's checks.
//
// A demo file is a list of records: 32-bit message sequence, 32-bit length
// (at most MAX_MSGLEN), the message after the channel header; two -1 values
// end it, and so does the file's end. Demo files pass between players: a
// record length is checked before it is used. Main thread only.
#include "client.h"

#include "snd_public.h"

#define DEMO_PROTOCOL_RECORD 86
#define DEMO_PROTOCOL_FIRST 85  // playback looks for this one first
#define DEMO_NAME_MAX 10000      // "demo%04i" candidates
#define WAV_HEADER_BYTES 44

static char demoName[MAX_BRPATH];
static char wavName[MAX_BRPATH];

// Demo files are little-endian, as this machine is.
static int32_t LittleLong32(int32_t v) { return v; }

// These numbers are written into the demo as message bytes, so changing one makes existing
// recordings unreadable.
enum { svc_gamestate = 2, svc_configstring = 3, svc_baseline = 4, svc_EOF = 8, svc_voip = 10 };

// ---- recording

static void CL_WriteLittleLong(fileHandle_t f, int v) {
  int32_t le = LittleLong32(v);
  FS_Write(&le, 4, f);
}

// Appends one record. The channel header is left out and the length counts only what is written: a
// message of 1400 bytes with a header of 4 gives 1396. headerBytes must not exceed cursize.
void CL_WriteDemoMessage(msg_t *msg, int headerBytes) {
  CL_WriteLittleLong(clc.demofile, clc.serverMessageSequence);
  int len = msg->cursize - headerBytes;
  CL_WriteLittleLong(clc.demofile, len);
  FS_Write(msg->data + headerBytes, len, clc.demofile);
}

// The first record: the gamestate as the client holds it now.
static void CL_WriteSyntheticGamestate(void) {
  static byte bufData[MAX_MSGLEN];
  msg_t buf;
  MSG_Init(&buf, bufData, sizeof(bufData));
  MSG_Bitstream(&buf);
  MSG_WriteLong(&buf, clc.reliableSequence);
  MSG_WriteByte(&buf, svc_gamestate);
  MSG_WriteLong(&buf, clc.serverCommandSequence);
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    // An offset of 0 counts as an unset string and is left out.
    if (!cl.gameState.stringOffsets[i]) continue;
    MSG_WriteByte(&buf, svc_configstring);
    MSG_WriteShort(&buf, i);
    MSG_WriteBigString(&buf, cl.gameState.stringData + cl.gameState.stringOffsets[i]);
  }
  entityState_t nullstate;
  // Baselines are written as differences from an all-zero state, since a player starting here has
  // nothing earlier to compare with.
  memset(&nullstate, 0, sizeof(nullstate));
  for (int i = 0; i < MAX_GENTITIES; i++) {
    const entityState_t *ent = &cl.entityBaselines[i];
    if (!ent->number) continue;
    MSG_WriteByte(&buf, svc_baseline);
    MSG_WriteDeltaEntity(&buf, &nullstate, ent, brtrue);
  }
  // This end mark closes the list of strings and baselines; the client number and checksum feed
  // follow it, and the second mark ends the whole message.
  MSG_WriteByte(&buf, svc_EOF);
  MSG_WriteLong(&buf, clc.clientNum);
  MSG_WriteLong(&buf, clc.checksumFeed);
  MSG_WriteByte(&buf, svc_EOF);

  // Numbered one below the current message, so that the live messages recorded next continue the
  // sequence.
  CL_WriteLittleLong(clc.demofile, clc.serverMessageSequence - 1);
  CL_WriteLittleLong(clc.demofile, buf.cursize);
  FS_Write(buf.data, buf.cursize, clc.demofile);
}

// The name kept for CL_DemoName comes from the static demoName, not from the parameter, so
// demoName must be filled in before the call, as CL_Record_f does.
void CL_Record(const char *name) {
  Com_Printf("recording to %s.\n", name);
  clc.demofile = FS_FOpenFileWrite(name);
  if (!clc.demofile) {
    Com_Printf("ERROR: couldn't open.\n");
    return;
  }
  clc.demorecording = brtrue;
  Cvar_Set("cl_demorecording", "1");
  Br_strncpyz(clc.demoName, demoName, sizeof(clc.demoName));
  Cvar_Set("cl_demofilename", clc.demoName);
  Cvar_Set("cl_demooffset", "0");
  clc.demowaiting = brtrue;  // until the first uncompressed snapshot
  CL_WriteSyntheticGamestate();
}

static void CL_Record_f(void) {
  if (Cmd_Argc() > 2) {
    Com_Printf("record <demoname>\n");
    return;
  }
  if (clc.demorecording) {
    Com_Printf("Already recording.\n");
    return;
  }
  if (cls.state != CA_ACTIVE) {
    Com_Printf("You must be in a level to record.\n");
    return;
  }
  if (NET_IsLocalAddress(clc.serverAddress) && !Cvar_VariableIntegerValue("g_synchronousClients"))
    Com_Printf("^3%s", "WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");

  char name[MAX_OSPATH];
  if (Cmd_Argc() == 2) {
    Br_strncpyz(demoName, Cmd_Argv(1), sizeof(demoName));
  } else {
    int i;
    // Tries demo0000 to demo9998 and takes the first that cannot be read or is empty; the null
    // buffer asks only for the length.
    for (i = 0; i < DEMO_NAME_MAX - 1; i++) {
      Com_sprintf(demoName, sizeof(demoName), "demo%04i", i);
      Com_sprintf(name, sizeof(name), "demos/%s.dm_%d", demoName, DEMO_PROTOCOL_RECORD);
      if (FS_ReadFile(name, nullptr) <= 0) break;
    }
    // When all of those are taken, demoName still holds the last one tried, so it is set to
    // demo9999, which is not checked.
    if (i == DEMO_NAME_MAX - 1) Com_sprintf(demoName, sizeof(demoName), "demo%04i", i);
  }
  Com_sprintf(name, sizeof(name), "demos/%s.dm_%d", demoName, DEMO_PROTOCOL_RECORD);
  CL_Record(name);
}

void CL_StopRecord_f(void) {
  if (!clc.demorecording) {
    Com_Printf("Not recording a demo.\n");
    return;
  }
  // One -1 stands where the sequence would be and one where the length would be;
  // CL_ReadDemoMessage stops at the second.
  CL_WriteLittleLong(clc.demofile, -1);
  CL_WriteLittleLong(clc.demofile, -1);
  FS_FCloseFile(clc.demofile);
  clc.demofile = 0;
  clc.demorecording = brfalse;
  Cvar_Set("cl_demorecording", "0");
  Cvar_Set("cl_demofilename", "");
  Cvar_Set("cl_demooffset", "0");
  Com_Printf("Stopped demo.\n");
}

// ---- playback

static void CL_NextDemo(void) {
  char v[MAX_STRING_CHARS];
  // Copied before the variable is emptied below. Emptying it first means the command runs once,
  // unless it sets nextdemo again itself.
  Br_strncpyz(v, Cvar_VariableString("nextdemo"), sizeof(v));
  Com_DPrintf("CL_NextDemo: %s\n", v);
  if (!v[0]) return;
  Cvar_Set("nextdemo", "");
  Cbuf_AddText(v);
  Cbuf_AddText("\n");
  Cbuf_Execute();
}

static void CL_DemoCompleted(void) {
  if (Cvar_VariableIntegerValue("timedemo")) {
    // 3000 frames in 20000 ms are reported as 20.0s and 150.0 fps. The test for a time above 0
    // also keeps the division from dividing by 0.
    int time = Sys_Milliseconds() - clc.timeDemoStart;
    if (time > 0)
      Com_Printf("%i frames, %3.1fs: %3.1f fps\n", clc.timeDemoFrames, time / 1000.0, clc.timeDemoFrames * 1000.0 / time);
  }
  if (clc.waverecording) {
    // The WAV file is finished before the disconnect, while its handle and state are still at
    // hand.
    CL_WavStopRecord_f();
    clc.waverecording = brfalse;
  }
  CL_Disconnect(brtrue);
  CL_NextDemo();
}

// Reads one record and passes it to the parser as if it had come from the network. A missing file,
// the end marker and a short read all end in CL_DemoCompleted, so a truncated file finishes like a
// complete one.
void CL_ReadDemoMessage(void) {
  if (!clc.demofile) {
    CL_DemoCompleted();
    return;
  }
  int32_t s;
  if (FS_Read(&s, 4, clc.demofile) != 4) {
    CL_DemoCompleted();
    return;
  }
  clc.serverMessageSequence = LittleLong32(s);

  static byte bufData[MAX_MSGLEN];
  msg_t buf;
  MSG_Init(&buf, bufData, sizeof(bufData));
  int32_t len;
  if (FS_Read(&len, 4, clc.demofile) != 4) {
    CL_DemoCompleted();
    return;
  }
  len = LittleLong32(len);
  if (len == -1) {
    CL_DemoCompleted();
    return;
  }
  // Any other negative length is as broken as an over-long one.
  if (len < 0 || len > MAX_MSGLEN) Com_Error(ERR_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
  buf.cursize = len;
  // cursize is the amount asked for as well as the message size, so it is set before the read and
  // only after the length was checked against the buffer.
  if (FS_Read(buf.data, buf.cursize, clc.demofile) != buf.cursize) {
    Com_Printf("Demo file was truncated.\n");
    CL_DemoCompleted();
    return;
  }
  clc.lastPacketTime = cls.realtime;
  buf.readcount = 0;
  CL_ParseServerMessage(&buf);
}

// Tries each protocol's extension in turn and adds it unless arg already ends in it. "foo.dm_86"
// is first looked for as "demos/foo.dm_86.dm_85", then as "demos/foo.dm_86". On failure name holds
// the last path tried, which the caller puts in its error.
static int CL_OpenDemo(const char *arg, char *name, int size) {
  for (int protocol = DEMO_PROTOCOL_FIRST; protocol <= DEMO_PROTOCOL_RECORD; protocol++) {
    char ext[16];
    Com_sprintf(ext, sizeof(ext), ".dm_%d", protocol);
    int len = (int)strlen(arg), elen = (int)strlen(ext);
    if (len > elen && !Br_stricmp(arg + len - elen, ext)) Com_sprintf(name, size, "demos/%s", arg);
    else Com_sprintf(name, size, "demos/%s%s", arg, ext);
    FS_FOpenFileRead(name, &clc.demofile, brtrue);
    if (clc.demofile) return 1;
  }
  return 0;
}

static void CL_PlayDemo_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("playdemo <demoname>\n");
    return;
  }
  Cvar_Set("sv_killserver", "1");
  CL_Disconnect(brtrue);

  char arg[MAX_OSPATH];
  // Copied because the arguments are replaced further down, when the WAV command is tokenized.
  Br_strncpyz(arg, Cmd_Argv(1), sizeof(arg));
  char name[MAX_OSPATH];
  if (!CL_OpenDemo(arg, name, sizeof(name))) Com_Error(ERR_DROP, "couldn't open %s", name);
  Br_strncpyz(clc.demoName, arg, sizeof(clc.demoName));

  Con_Close();
  // The state must be at least CA_CONNECTED and demoplaying set before the loop below, or it would
  // not read a single message.
  cls.state = CA_CONNECTED;
  clc.demoplaying = brtrue;
  if (Cvar_VariableIntegerValue("cl_wavefilerecord")) {
    // CL_WavRecord_f takes its name from the command arguments, so a command line is made up for
    // it. The quoting keeps a name with spaces in one argument.
    Cmd_TokenizeString(va("wav_record %s", Cmd_QuoteString(arg)));
    CL_WavRecord_f();
  }
  Br_strncpyz(cls.servername, arg, sizeof(cls.servername));

  // The gamestate and what follows, until the cgame module is up.
  while (cls.state >= CA_CONNECTED && cls.state < CA_PRIMED && clc.demoplaying) CL_ReadDemoMessage();
  clc.firstDemoFrameSkipped = brfalse;
}

static void CL_CompleteDemoName(char *args, int argNum) {
  // Only the first argument after the command is completed.
  if (argNum != 2) return;
  char ext[16];
  Com_sprintf(ext, sizeof(ext), ".dm_%d", DEMO_PROTOCOL_RECORD);
  Field_CompleteFilename("demos", ext, brtrue);
}

demoState_t CL_DemoState(void) {
  // Playback is tested first and wins if both flags are set.
  if (clc.demoplaying) return DS_PLAYBACK;
  if (clc.demorecording) return DS_RECORDING;
  return DS_NONE;
}

void CL_DemoName(char *buffer, int size) {
  if (size <= 0) return;
  if (clc.demoplaying || clc.demorecording) Br_strncpyz(buffer, clc.demoName, size);
  else buffer[0] = 0;
}

int CL_DemoPos(void) {
  if ((clc.demoplaying || clc.demorecording) && clc.demofile) return (int)FS_FTell(clc.demofile);
  return 0;
}

// ---- WAV recording

static void CL_WriteWaveHeader(fileHandle_t f, int rate, int frames) {
  const int channels = 2, bits = 16;
  // Two channels of 16 bits make 4 bytes a frame, so 48000 frames give 192000 bytes of data.
  int dataSize = channels * frames * bits / 8;
  byte h[WAV_HEADER_BYTES];
  // Stores the bytes lowest first, whatever the byte order of the machine, as the format asks.
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) h[at + i] = (byte)(v >> (8 * i));
  };
  auto put16 = [&](int at, unsigned v) {
    h[at] = (byte)v;
    h[at + 1] = (byte)(v >> 8);
  };
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 44 - 8 leaves 36 on top of the data.
  put32(4, (uint32_t)dataSize + 36);
  memcpy(h + 8, "WAVE", 4);
  memcpy(h + 12, "fmt ", 4);
  put32(16, 16);
  // Format 1 is uncompressed PCM.
  put16(20, 1);
  put16(22, channels);
  put32(24, (uint32_t)rate);
  put32(28, (uint32_t)rate * 4);
  put16(32, 4);
  put16(34, bits);
  memcpy(h + 36, "data", 4);
  put32(40, (uint32_t)dataSize);
  FS_Write(h, WAV_HEADER_BYTES, f);
}

void CL_WavRecord_f(void) {
  if (clc.wavefile) {
    Com_Printf("Already recording a wav file\n");
    return;
  }
  if (Cmd_Argc() > 2) {
    Com_Printf("wav_record <wavname>\n");
    return;
  }
  if (clc.waverecording) {
    Com_Printf("Already recording a wav file\n");
    return;
  }
  char name[MAX_OSPATH];
  if (Cmd_Argc() == 2) {
    Br_strncpyz(wavName, Cmd_Argv(1), sizeof(wavName));
  } else {
    int i;
    for (i = 0; i < DEMO_NAME_MAX - 1; i++) {
      Com_sprintf(wavName, sizeof(wavName), "wav%04i", i);
      Com_sprintf(name, sizeof(name), "wav/%s.wav", wavName);
      if (FS_ReadFile(name, nullptr) <= 0) break;
    }
    if (i == DEMO_NAME_MAX - 1) Com_sprintf(wavName, sizeof(wavName), "wav%04i", i);
  }
  Com_sprintf(name, sizeof(name), "wav/%s.wav", wavName);
  Com_Printf("recording to %s.\n", name);
  clc.wavefile = FS_FOpenFileWrite(name);
  if (!clc.wavefile) {
    Com_Printf("ERROR: couldn't open %s for writing.\n", name);
    return;
  }
  // The length is not known yet. A header for 0 frames holds the first 44 bytes, so the samples
  // start behind it, and CL_WavStopRecord_f fills in the real sizes.
  CL_WriteWaveHeader(clc.wavefile, S_WavRecordingRate(), 0);
  clc.wavetime = -1;
  clc.waverecording = brtrue;
  Cvar_Set("cl_waverecording", "1");
  Cvar_Set("cl_wavefilename", wavName);
  Cvar_Set("cl_waveoffset", "0");
  S_WavRecordStart(clc.wavefile);
}

void CL_WavStopRecord_f(void) {
  if (!clc.wavefile) {
    Com_Printf("Not recording a wav file\n");
    return;
  }
  int rate = S_WavRecordingRate();
  // Recording has to stop before the header is rewritten: only then is the frame count final and
  // nothing else is written at the file position moved below.
  int frames = S_WavRecordStop();
  Com_Printf("Stopped recording\n");
  // Patch the two sizes: the header is rewritten in place.
  FS_Seek(clc.wavefile, 0, FS_SEEK_SET);
  CL_WriteWaveHeader(clc.wavefile, rate, frames);
  FS_FCloseFile(clc.wavefile);
  clc.wavefile = 0;
  Cvar_Set("cl_waverecording", "0");
  Cvar_Set("cl_wavefilename", "");
  Cvar_Set("cl_waveoffset", "0");
  clc.waverecording = brfalse;
}

// ---- video capture

static void CL_Video_f(void) {
  if (!clc.demoplaying) {
    Com_Printf("The video command can only be used when playing back demos\n");
    return;
  }
  char name[MAX_OSPATH];
  if (Cmd_Argc() == 2) {
    Com_sprintf(name, sizeof(name), "videos/%s.avi", Cmd_Argv(1));
  } else {
    int i;
    for (i = 0; i <= 9999; i++) {
      // The digits are taken one by one: 37 gives video0037.avi.
      Com_sprintf(name, sizeof(name), "videos/video%d%d%d%d.avi", i / 1000 % 10, i / 100 % 10, i / 10 % 10, i % 10);
      if (!FS_FileExists(name)) break;
    }
    // With all 10000 names in use the command gives up and overwrites nothing.
    if (i > 9999) {
      Com_Printf("^1%s", "ERROR: no free file names to create video\n");
      return;
    }
  }
  CL_OpenAVIForWriting(name);
}

static void CL_StopVideo_f(void) { CL_CloseAVI(); }

void CL_InitDemoCommands(void) {
  Cmd_AddCommand("record", CL_Record_f);
  Cmd_AddCommand("demo", CL_PlayDemo_f);
  Cmd_SetCommandCompletionFunc("demo", CL_CompleteDemoName);
  Cmd_AddCommand("stoprecord", CL_StopRecord_f);
  Cmd_AddCommand("wav_record", CL_WavRecord_f);
  Cmd_AddCommand("wav_stoprecord", CL_WavStopRecord_f);
  Cmd_AddCommand("video", CL_Video_f);
  Cmd_AddCommand("stopvideo", CL_StopVideo_f);
}
