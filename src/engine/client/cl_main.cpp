// cl_main.cpp: the client's spine: its three records, start-up, the frame,
// the connection state machine from "connect" to the channel and back, the
// packets addressed to the client, and the teardown on disconnect, map
// change and quit.
//
// Owns cls, clc and cl. Everything from the network is untrusted: the
// handshake answers are honoured only from the host that was asked, and the
// tagged prints and "disconnect" packets that end a connection only from the
// server itself. Main thread only.
#include "client.h"
#include "client/cl_irc.h"

#include "snd_public.h"

#include <arpa/inet.h>
#include <cmath>

clientStatic_t cls;
clientConnection_t clc;
clientActive_t cl;
int cl_connectedToPureServer;

// sv_pure as it was before the first server's system info of this
// connection changed it; put back by CL_Disconnect so that the next ui
// module may load natively again.
static char cl_savedPure[MAX_CVAR_VALUE_STRING];
static brboolean cl_pureSaved;

// ---- small helpers

static brboolean CL_Running(void) { return com_cl_running && com_cl_running->integer ? brtrue : brfalse; }

brboolean CL_LocalServerRunning(void) { return com_sv_running && com_sv_running->integer ? brtrue : brfalse; }

int CL_GetFramecount(void) { return cls.framecount; }
int CL_GetClientNum(void) { return clc.clientNum; }
brboolean CL_UseMumble(void) { return cl_useMumble && cl_useMumble->integer ? brtrue : brfalse; }

void CL_RememberPureSetting(void) {
  if (cl_pureSaved || CL_LocalServerRunning()) return;
  Br_strncpyz(cl_savedPure, Cvar_VariableString("sv_pure"), sizeof(cl_savedPure));
  cl_pureSaved = brtrue;
}

static void CL_RestorePureSetting(void) {
  if (!cl_pureSaved) return;
  cl_pureSaved = brfalse;
  if (CL_LocalServerRunning()) return;  // a listen server's own setting is never touched
  Cvar_Set("sv_pure", cl_savedPure);
}

void CL_ClearState(void) { memset(&cl, 0, sizeof(cl)); }

// ---- start-up

void CL_Init(void) {
  Com_Printf("----- Client Initialization -----\n");
  Con_Init();

  CL_ClearState();
  cls.state = CA_DISCONNECTED;
  cls.realtime = 0;

  CL_InitInput();
  Cvar_SetIFlag("\\IS_GETTEXT_SUPPORTED");

  CL_InitSettings();
  CL_InitCommands();
  CL_InitRefCommands();
  CL_InitCGameCommands();
  CL_InitDemoCommands();
  CL_IRCSetup();
  SCR_Init();

  Cbuf_Execute();
  Cvar_Set("cl_running", "1");

  CL_GenerateRSAKey();
  Com_Printf("----- Client Initialization Complete -----\n");
}

// ---- the handshake

void CL_CheckForResend(void) {
  if (clc.demoplaying) return;
  if (cls.state != CA_CONNECTING && cls.state != CA_CHALLENGING) return;
  if (cls.realtime - clc.connectTime < CL_RESEND_MSEC) return;
  clc.connectTime = cls.realtime;
  clc.connectPacketCount++;

  if (cls.state == CA_CONNECTING) {
    NET_OutOfBandPrint(NS_CLIENT, clc.serverAddress, "getchallenge");
    return;
  }

  char info[MAX_INFO_STRING];
  Br_strncpyz(info, Cvar_InfoString(CVF_USERINFO), sizeof(info));
  Info_SetValueForKey(info, "protocol", va("%i", CL_PROTOCOL_VERSION));
  Info_SetValueForKey(info, "brport", va("%i", Cvar_VariableIntegerValue("net_brport")));
  Info_SetValueForKey(info, "challenge", va("%i", clc.challenge));
  Info_SetValueForKey(info, "pubkey", CL_PublicKeyHex());

  char data[MAX_INFO_STRING + 16];
  Com_sprintf(data, sizeof(data), "connect %s", Cmd_QuoteString(info));
  NET_OutOfBandData(NS_CLIENT, clc.serverAddress, (const byte *)data, (int)strlen(data));
  // The connect packet carried the user info: no separate "userinfo" follows.
  cvar_modifiedFlags &= ~CVF_USERINFO;
}

void CL_Connect_f(void) {
  int argc = Cmd_Argc();
  if (argc != 2 && argc != 3) {
    Com_Printf("usage: connect [-4|-6] server\n");
    return;
  }
  netadrtype_t family = NA_UNSPEC;
  if (argc == 3) {
    const char *opt = Cmd_Argv(1);
    if (!strcmp(opt, "-4")) family = NA_IP;
    else if (!strcmp(opt, "-6")) family = NA_IP6;
    else Com_Printf("warning: only -4 or -6 as address type understood.\n");
  }

  char server[MAX_OSPATH];
  const char *text = Cmd_Argv(argc - 1);
  if (!Br_stricmpn(text, "krv://", 6)) text += 6;
  const char *at = strchr(text, '@');
  if (at) {
    char password[64];
    int len = (int)(at - text);
    if (len > (int)sizeof(password) - 1) len = (int)sizeof(password) - 1;
    memcpy(password, text, (size_t)len);
    password[len] = 0;
    Cvar_Set("password", password);
    text = at + 1;
  }
  Br_strncpyz(server, text, sizeof(server));
  char *slash = strchr(server, '/');
  if (slash) *slash = 0;

  S_StopAllSounds();
  Cvar_Set("r_uiFullScreen", "0");
  Cvar_Set("ui_connecting", "1");
  CL_RequestMotd();
  clc.serverMessage[0] = 0;

  if (CL_LocalServerRunning() && !strcmp(server, "localhost")) SV_Shutdown("Server quit\n");
  // Stops any local server, whatever it was called.
  Cvar_Set("sv_killserver", "1");
  SV_Frame(0);

  CL_Disconnect(brtrue);
  Con_Close();
  Br_strncpyz(cls.servername, server, sizeof(cls.servername));

  if (!NET_StringToAdr(cls.servername, &clc.serverAddress, family)) {
    Com_Printf("Bad server address\n");
    cls.state = CA_DISCONNECTED;
    Cvar_Set("ui_connecting", "0");
    return;
  }
  if (clc.serverAddress.port == 0) clc.serverAddress.port = htons(CL_DEFAULT_PORT);
  Com_DPrintf("%s resolved to %s\n", cls.servername, NET_AdrToStringwPort(clc.serverAddress));

  // Only the exact text "localhost" is the loopback: no challenge is asked.
  cls.state = clc.serverAddress.type == NA_LOOPBACK ? CA_CHALLENGING : CA_CONNECTING;

  Cvar_Set("cl_avidemo", "0");
  Cvar_Set("com_errorDiagnoseIP", NET_AdrToString(clc.serverAddress));
  Cvar_Set("com_errorMessage", "");
  cls.keyCatchers = 0;
  clc.connectTime = -99999;
  clc.connectPacketCount = 0;
  Cvar_Set("cl_currentServerAddress", server);
  Cvar_Set("cl_currentServerIP", NET_AdrToStringwPort(clc.serverAddress));
}

// ---- connectionless packets

static void CL_DisconnectPacket(netadr_t from) {
  if (cls.state <= CA_DISCONNECTED) return;
  if (!NET_CompareAdr(from, clc.netchan.remoteAddress)) return;
  if (cls.realtime - clc.lastPacketTime < CL_DISCONNECT_SHIELD_MSEC) return;
  if (cls.bWWWDlDisconnected) {
    CL_Disconnect(brfalse);
    Cvar_Set("ui_connecting", "1");
    Cvar_Set("ui_dl_running", "1");
    return;
  }
  Com_Printf("Server disconnected for unknown reason\n");
  Cvar_Set("com_errorMessage", "Server disconnected for unknown reason");
  CL_Disconnect(brtrue);
}

static void CL_PrintPacket(netadr_t from, msg_t *msg) {
  const char *s = MSG_ReadBigString(msg);
  // The tagged forms end the connection: only the server itself may send them.
  brboolean fromServer = cls.state >= CA_CONNECTING && NET_CompareAdr(from, clc.serverAddress) ? brtrue : brfalse;
  if (fromServer && !Br_stricmpn(s, "[err_dialog]", 12)) {
    Br_strncpyz(clc.serverMessage, s + 12, sizeof(clc.serverMessage));
    Com_Error(ERR_DROP, "%s", clc.serverMessage);
  }
  if (fromServer && !Br_stricmpn(s, "[err_prot]", 10)) {
    Br_strncpyz(clc.serverMessage, s + 10, sizeof(clc.serverMessage));
    Com_Error(ERR_DROP, "%s",
              "ERROR: Protocol Mismatch Between Client and Server.\n\nThe server you attempted to join is running an "
              "incompatible version of the game.\nYou or the server may be running older versions of the game.");
  }
  if (fromServer && !strncmp(s, "Dorn://", 7)) {
    Br_strncpyz(clc.serverMessage, s, sizeof(clc.serverMessage));
    Cvar_Set("com_errorMessage", s);
    Com_Error(ERR_DROP, "%s", clc.serverMessage);
  }
  Br_strncpyz(clc.serverMessage, s, sizeof(clc.serverMessage));
  Com_Printf("%s\n", clc.serverMessage);
}

void CL_ConnectionlessPacket(netadr_t from, msg_t *msg) {
  MSG_BeginReadingOOB(msg);
  MSG_ReadLong(msg);  // the four 0xFF bytes
  const char *s = MSG_ReadStringLine(msg);
  Cmd_TokenizeString(s);
  const char *c = Cmd_Argv(0);
  Com_DPrintf("CL packet %s: %s\n", NET_AdrToStringwPort(from), c);

  if (!Br_stricmp(c, "challengeResponse")) {
    if (cls.state != CA_CONNECTING) {
      Com_Printf("Unwanted challenge response received.  Ignored.\n");
      return;
    }
    // Only the host that was asked may answer: the next packet carries the
    // user info with the password. The port may differ.
    if (!NET_CompareBaseAdr(from, clc.serverAddress)) {
      // The address text comes from one static buffer: keep the first before making the second.
      char sender[NET_ADDRSTRMAXLEN];
      Br_strncpyz(sender, NET_AdrToStringwPort(from), sizeof(sender));
      Com_DPrintf("challengeResponse from %s instead of %s. Ignored.\n", sender,
                  NET_AdrToStringwPort(clc.serverAddress));
      return;
    }
    clc.challenge = atoi(Cmd_Argv(1));
    cls.state = CA_CHALLENGING;
    clc.connectPacketCount = 0;
    clc.connectTime = -99999;
    clc.serverAddress = from;
    Com_DPrintf("challenge: %d\n", clc.challenge);
    return;
  }

  if (!Br_stricmp(c, "connectResponse")) {
    if (cls.state >= CA_CONNECTED) {
      Com_Printf("Dup connect received. Ignored.\n");
      return;
    }
    if (cls.state != CA_CHALLENGING) {
      Com_Printf("connectResponse packet while not connecting. Ignored.\n");
      return;
    }
    if (!NET_CompareAdr(from, clc.serverAddress)) {
      Com_Printf("connectResponse from a different address. Ignored.\n");
      Com_Printf("%s should have been %s\n", NET_AdrToString(from), NET_AdrToStringwPort(clc.serverAddress));
      return;
    }
    Netchan_Setup(NS_CLIENT, &clc.netchan, from, Cvar_VariableIntegerValue("net_brport"));
    cls.state = CA_CONNECTED;
    clc.lastPacketSentTime = -9999;  // the first packet goes out at once
    return;
  }

  if (!Br_stricmp(c, "infoResponse")) {
    CL_ServerInfoPacket(from, msg);
    return;
  }
  if (!Br_stricmp(c, "statusResponse")) {
    CL_ServerStatusResponse(from, msg);
    return;
  }
  if (!Br_stricmp(c, "disconnect")) {
    CL_DisconnectPacket(from);
    return;
  }
  if (!Br_stricmp(c, "echo")) {
    NET_OutOfBandPrint(NS_CLIENT, from, "%s", Cmd_Argv(1));
    return;
  }
  if (!Br_stricmp(c, "motd")) {
    CL_MotdPacket(from, s);
    return;
  }
  if (!Br_stricmp(c, "print")) {
    CL_PrintPacket(from, msg);
    return;
  }
  if (!strncmp(c, "getserversResponse", 18)) {
    CL_ServersResponsePacket(&from, msg, brfalse);
    return;
  }
  if (!strncmp(c, "getserversExtResponse", 21)) {
    CL_ServersResponsePacket(&from, msg, brtrue);
    return;
  }
  Com_DPrintf("Unknown connectionless packet command.\n");
}

// ---- sequenced packets

void CL_PacketEvent(netadr_t from, msg_t *msg) {
  if (msg->cursize >= 4 && *(int *)msg->data == -1) {
    CL_ConnectionlessPacket(from, msg);
    return;
  }
  if (cls.state < CA_CONNECTED) return;
  if (msg->cursize < 4) {
    Com_Printf("%s: Runt packet\n", NET_AdrToStringwPort(from));
    return;
  }
  if (!NET_CompareAdr(from, clc.netchan.remoteAddress)) {
    Com_DPrintf("%s: sequenced packet without connection\n", NET_AdrToStringwPort(from));
    return;
  }
  // Only the server's own packets keep the connection alive: a stranger's
  // junk must neither hold off the time-out nor shield a "disconnect".
  clc.lastPacketTime = cls.realtime;
  if (!CL_Netchan_Process(&clc.netchan, msg)) return;
  const int headerBytes = msg->readcount;  // the channel's header; a demo keeps what follows it

  memcpy(&clc.serverMessageSequence, msg->data, 4);  // little-endian on this machine
  clc.lastPacketTime = cls.realtime;
  CL_ParseServerMessage(msg);

  if (clc.demorecording && !clc.demowaiting) CL_WriteDemoMessage(msg, headerBytes);
}

// ---- per-frame checks

static void CL_CheckUserinfo(void) {
  if (cls.state < CA_CHALLENGING) return;
  if (com_cl_paused && com_cl_paused->integer) return;
  if (!(cvar_modifiedFlags & CVF_USERINFO)) return;
  cvar_modifiedFlags &= ~CVF_USERINFO;
  CL_AddReliableCommand(va("userinfo \"%s\"", Cvar_InfoString(CVF_USERINFO)));
}

static void CL_CheckTimeout(void) {
  brboolean paused = com_cl_paused && com_cl_paused->integer && com_sv_paused && com_sv_paused->integer ? brtrue : brfalse;
  if (paused || cls.state <= CA_CHALLENGING || cls.state == CA_CINEMATIC ||
      cls.realtime - clc.lastPacketTime <= cl_timeout->value * 1000) {
    cl.timeoutcount = 0;
    return;
  }
  if (++cl.timeoutcount > CL_TIMEOUT_FRAMES) {
    Cvar_Set("com_errorMessage", "Server connection timed out.");
    CL_Disconnect(brtrue);
  }
}

void CL_Frame(int msec) {
  if (!CL_Running()) return;

  if (cls.state == CA_DISCONNECTED && !(cls.keyCatchers & KCATCH_UI) && !CL_LocalServerRunning() && CL_UIRunning())
    CL_UISetActiveMenu(UIMENU_MAIN);

  // paced by the rate the capture opened with: the setting may change under it
  if (CL_VideoRecording() && msec && CL_VideoFrameRate()) {
    if (cls.state == CA_ACTIVE || cl_forceavidemo->integer) {
      CL_TakeVideoFrame();
      float scale = com_timescale ? com_timescale->value : 1.0f;
      msec = (int)ceilf((1000.0f / (float)CL_VideoFrameRate()) * scale);
      if (msec < 1) msec = 1;
    }
  }

  cls.realtime += msec;
  cls.frametime = msec;
  cls.realFrametime = msec;
  if (cl_timegraph && cl_timegraph->integer) SCR_DebugGraph(msec * 0.25f);

  CL_CheckUserinfo();
  CL_CheckTimeout();

  if ((cls.state == CA_CONNECTED && clc.bWWWDl) || cls.bWWWDlDisconnected) CL_WWWDownload();

  CL_SendCmd();
  CL_CheckForResend();
  CL_SetCGameTime();
  SCR_UpdateScreen();
  S_Update();
  CL_CaptureVoip();
  if (CL_UseMumble()) CL_UpdateMumble();

  SCR_RunCinematic();
  CL_IRCFrame();
  Con_RunConsole();
  cls.framecount++;
}

// ---- leaving

void CL_Disconnect(brboolean showMainMenu) {
  if (!CL_Running()) return;

  Cvar_Set("r_uiFullScreen", "1");
  if (clc.demorecording) CL_StopRecord_f();

  if (!cls.bWWWDlDisconnected) {
    if (clc.download) {
      FS_FCloseFile(clc.download);
      clc.download = 0;
    }
    cls.downloadName[0] = 0;
    cls.downloadTempName[0] = 0;
    Cvar_Set("cl_downloadName", "");
  }

  CL_VoipDisconnect();
  Cmd_RemoveCommand("voip");
  if (clc.demofile) {
    FS_FCloseFile(clc.demofile);
    clc.demofile = 0;
  }

  if (showMainMenu && CL_UIRunning()) CL_UISetActiveMenu(UIMENU_NONE);

  SCR_StopCinematic();
  S_ClearSoundBuffer();

  // Three at once: the server should see it even if some are lost.
  if (cls.state >= CA_CONNECTED) {
    CL_AddReliableCommand("disconnect");
    CL_WritePacket();
    CL_WritePacket();
    CL_WritePacket();
  }

  CL_ClearState();
  memset(&clc, 0, sizeof(clc));

  if (!cls.bWWWDlDisconnected) {
    cls.downloadRestart = brfalse;
    cls.downloadTempName[0] = 0;
    cls.downloadName[0] = 0;
    cls.originalDownloadName[0] = 0;
  }

  Cvar_Set("sv_cheats", "1");
  cl_connectedToPureServer = 0;
  CL_RestorePureSetting();

  if (CL_VideoRecording()) CL_CloseAVI();

  if (CL_UIRunning() && cls.state > CA_DISCONNECTED) {
    // The ui starts again from its main menu.
    cls.state = CA_DISCONNECTED;
    CL_ShutdownUI();
    cls.uiStarted = brtrue;
    CL_InitUI();
  } else {
    cls.state = CA_DISCONNECTED;
  }
}

void CL_MapLoading(void) {
  if (!CL_Running()) return;
  Con_Close();
  cls.keyCatchers = 0;

  if (cls.state >= CA_CONNECTED && !Br_stricmp(cls.servername, "localhost")) {
    // The loopback channel stays; only the map is new.
    cls.updateInfoString[0] = 0;
    clc.serverMessage[0] = 0;
    cls.state = CA_CONNECTED;
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    clc.lastPacketSentTime = -9999;
    SCR_UpdateScreen();
    return;
  }

  Cvar_Set("nextmap", "");
  CL_Disconnect(brtrue);
  Br_strncpyz(cls.servername, "localhost", sizeof(cls.servername));
  cls.state = CA_CHALLENGING;
  cls.keyCatchers = 0;
  SCR_UpdateScreen();
  clc.connectTime = -3000;
  NET_StringToAdr(cls.servername, &clc.serverAddress, NA_UNSPEC);
  CL_CheckForResend();
}

void CL_ShutdownAll(void) {
  S_DisableSounds();
  DL_Shutdown();
  CL_ShutdownCGame();
  CL_ShutdownUI();

  if (re.Shutdown) {
    re.Shutdown(brfalse);  // the window stays for the next registration
    CL_DoPurgeCache();
  }

  cls.uiStarted = brfalse;
  cls.cgameStarted = brfalse;
  cls.rendererStarted = brfalse;
  cls.soundRegistered = brfalse;

  if (clc.demorecording) CL_StopRecord_f();
  if (clc.waverecording) CL_WavStopRecord_f();

  if (re.UnregisterFont) re.UnregisterFont(&cls.consoleFont);
}

void CL_FlushMemory(void) {
  // A dedicated engine has no client whose memory to flush: its hunk is the
  // server's to clear at the next spawn.
  if (!CL_Running()) return;
  CL_ShutdownAll();
  if (CL_LocalServerRunning()) {
    Hunk_ClearToMark();  // the server's data stays
  } else {
    Hunk_Clear();
    CM_ClearMap();
  }
  CL_StartHunkUsers();
}

void CL_Shutdown(void) {
  static brboolean recursive;
  if (!CL_Running()) return;

  Com_DPrintf("----- CL_Shutdown -----\n");
  if (recursive) {
    printf("recursive shutdown\n");
    return;
  }
  recursive = brtrue;

  if (clc.waverecording) CL_WavStopRecord_f();

  CL_Disconnect(brtrue);
  CL_ShutdownCGame();
  CL_ShutdownUI();
  S_Shutdown();
  DL_Shutdown();

  if (re.Shutdown) {
    if (re.UnregisterFont) re.UnregisterFont(nullptr);
    CL_ShutdownRef();
  }

  CL_IRCInitiateShutdown();
  CL_RemoveCommands();
  CL_IRCWaitShutdown();
  CL_FreeRSAKey();
  Cvar_Set("cl_running", "0");

  recursive = brfalse;
  memset(&cls, 0, sizeof(cls));
  Com_DPrintf("-----------------------\n");
}
