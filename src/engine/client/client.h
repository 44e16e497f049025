// client.h: the client's three records and what its files share.
//
// cls lives from CL_Init to CL_Shutdown, clc for one connection (zeroed by
// every CL_Disconnect), cl for one map of it (zeroed at every gamestate and
// disconnect). Everything here runs on the main thread; nothing is locked.
// Fixed sizes are part of the module interfaces and the wire: never change
// them to fit a test.
#pragma once

#include "brcommon.h"
#include "client/cl_public.h"
#include "gamestate.h"
#include "rendererGL/tr_public.h"
#include "client/cg_public.h"
#include "client/ui_public.h"

// ---- fixed sizes
#define MAX_RELIABLE_COMMANDS 256  // both command rings; slot n is n & (size - 1)
#define CL_PACKET_BACKUP 32        // snapshots kept, indexed by message number
#define CL_PACKET_MASK (CL_PACKET_BACKUP - 1)
#define CMD_BACKUP 64              // user commands kept
#define CMD_MASK (CMD_BACKUP - 1)
#define MAX_PARSE_ENTITIES 2048    // the ring of entity states of all kept snapshots
#define MAX_CLIENTS 64
#define MAX_PACKET_USERCMDS 32     // user commands one packet carries
#define CL_DEFAULT_PORT 27960      // what a server address without a port means
#define CL_PROTOCOL_VERSION 86
#define CL_RESEND_MSEC 3000        // handshake packets go out this often, without limit
#define CL_DISCONNECT_SHIELD_MSEC 3000  // "disconnect" packets are ignored this soon after a sequenced one
#define CL_TIMEOUT_FRAMES 5        // frames past cl_timeout tolerated before the connection ends
#define RSA_KEY_LENGTH 2048
#define RSA_PUBLIC_EXPONENT 65537


typedef struct {
  brboolean valid;  // cleared when the delta base was missing
  int snapFlags;
  int serverTime;
  int messageNum;
  int deltaNum;
  int ping;
  byte areamask[32];
  int cmdNum;
  playerState_t ps;
  int numEntities;
  int parseEntitiesNum;  // first entity of this snapshot in the parse ring
  int serverCommandNum;
} clSnapshot_t;

typedef struct {
  int p_cmdNumber;
  int p_serverTime;
  int p_realtime;
} outPacket_t;

typedef struct {
  int pressedTime[6];
  int releasedTime[6];
  int lastdoubleTap;
} doubleTap_t;

// ---- cl: one map of one connection
typedef struct {
  int timeoutcount;

  clSnapshot_t snap;
  int serverTime;
  int oldServerTime;
  int oldFrameServerTime;
  int serverTimeDelta;
  brboolean extrapolatedSnapshot;
  brboolean newSnapshots;

  gameState_t gameState;
  char mapname[MAX_BRPATH];

  int parseEntitiesNum;

  int mouseDx[2], mouseDy[2];
  int mouseIndex;
  int joystickAxis[6];

  int cgameUserCmdValue;
  int cgameFlags;
  float cgameSensitivity;
  int cgameMpIdentClient;
  vec3_t cgameClientLerpOrigin;

  usercmd_t cmds[CMD_BACKUP];
  int cmdNumber;
  doubleTap_t doubleTap;
  outPacket_t outPackets[CL_PACKET_BACKUP];
  vec3_t viewangles;
  int serverId;
  brboolean cameraMode;

  clSnapshot_t snapshots[CL_PACKET_BACKUP];
  entityState_t entityBaselines[MAX_GENTITIES];
  entityState_t parseEntities[MAX_PARSE_ENTITIES];
} clientActive_t;

// ---- clc: one connection
typedef struct {
  int clientNum;
  int lastPacketSentTime;
  int lastPacketTime;
  netadr_t serverAddress;
  int connectTime;
  int connectPacketCount;
  char serverMessage[256];
  int challenge;
  int checksumFeed;

  int reliableSequence;
  int reliableAcknowledge;
  char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];

  int serverMessageSequence;
  int serverCommandSequence;
  int lastExecutedServerCommand;
  char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];

  fileHandle_t download;
  int downloadNumber;
  int downloadBlock;
  int downloadCount;
  int downloadSize;
  int downloadFlags;
  char downloadList[MAX_INFO_STRING];

  brboolean bWWWDl;
  brboolean bWWWDlAborting;
  char redirectedList[MAX_INFO_STRING];
  char badChecksumList[MAX_INFO_STRING];

  char newsString[10000];

  char demoName[MAX_BRPATH];
  brboolean demorecording;
  brboolean demoplaying;
  brboolean demowaiting;
  brboolean firstDemoFrameSkipped;
  fileHandle_t demofile;

  brboolean voipEnabled;
  brboolean speexInitialized;
  int speexFrameSize;
  int speexSampleRate;
  void *speexDecoderBits[MAX_CLIENTS];
  void *speexDecoder[MAX_CLIENTS];
  byte voipIncomingGeneration[MAX_CLIENTS];
  int voipIncomingSequence[MAX_CLIENTS];
  float voipGain[MAX_CLIENTS];
  brboolean voipIgnore[MAX_CLIENTS];
  brboolean voipMuteAll;
  byte voipTargets[8];
  byte voipFlags;
  void *speexPreprocessor;
  void *speexEncoderBits;
  void *speexEncoder;
  int voipOutgoingDataSize;
  int voipOutgoingDataFrames;
  int voipOutgoingSequence;
  byte voipOutgoingGeneration;
  byte voipOutgoingData[1024];
  float voipPower;

  brboolean waverecording;
  fileHandle_t wavefile;
  int wavetime;

  int timeDemoFrames;
  int timeDemoStart;
  int timeDemoBaseTime;

  netchan_t netchan;
} clientConnection_t;

// ---- cls: kept across connections (the input layer reads state and keyCatchers)
struct clientStatic_s {
  connstate_t state;
  int keyCatchers;
  brboolean doCachePurge;
  char servername[MAX_OSPATH];

  brboolean rendererStarted;
  brboolean soundStarted;
  brboolean soundRegistered;
  brboolean uiStarted;
  brboolean cgameStarted;

  int framecount;
  int frametime;
  int realFrametime;
  int realtime;

  int voipTime;
  int voipSender;

  int numMasterPackets;
  unsigned int receivedMasterPackets;
  int numlocalservers;
  serverInfo_t localServers[MAX_OTHER_SERVERS];
  int numglobalservers;
  serverInfo_t globalServers[MAX_GLOBAL_SERVERS];
  int numGlobalServerAddresses;
  netadr_t globalServerAddresses[MAX_GLOBAL_SERVERS];
  int numfavoriteservers;
  serverInfo_t favoriteServers[MAX_OTHER_SERVERS];
  int pingUpdateSource;
  int masterNum;
  netadr_t updateServer;
  char updateChallenge[MAX_INFO_STRING];
  char updateInfoString[MAX_INFO_STRING];

  glconfig_t glconfig;
  glconfig2_t glconfig2;
  brhandle_t charSetShader;
  brhandle_t whiteShader;
  brhandle_t consoleShader;
  brhandle_t consoleShader2;
  brboolean useLegacyConsoleFont;
  brboolean useLegacyConsoleFace;
  fontInfo_t consoleFont;

  brboolean bWWWDlDisconnected;
  char downloadName[MAX_OSPATH];
  char downloadTempName[MAX_OSPATH];
  char originalDownloadName[MAX_BRPATH];
  brboolean downloadRestart;
};

extern clientActive_t cl;
extern clientConnection_t clc;
extern refexport_t re;
extern int cl_connectedToPureServer;

// ---- settings the client files share (created by CL_InitSettings)
extern cvar_t *cl_renderer, *cl_noprint, *cl_timeout, *cl_maxpackets, *cl_packetdup, *cl_timeNudge;
extern cvar_t *cl_packetloss, *cl_maxPing, *cl_motd, *cl_profile, *cl_showSend, *cl_showTimeDelta;
extern cvar_t *cl_showServerCommands, *cl_allowDownload, *cl_wwwDownload, *cl_freezeDemo, *cl_autorecord;
extern cvar_t *cl_timedemo, *cl_forceavidemo, *cl_aviFrameRate, *cl_aviMotionJpeg, *cl_useMumble;
extern cvar_t *cl_mumbleScale, *cl_voipSend, *cl_voipUseVAD, *cl_voip, *cl_allowPaste, *cl_gamename;
extern cvar_t *cl_serverStatusResendTime, *cl_conXOffset, *cl_inGameVideo, *cl_consolePrompt;
extern cvar_t *rconPassword, *rconAddress, *cl_timegraph, *cl_paused, *sv_paused_cl, *cl_running;
extern cvar_t *cl_consoleFont, *cl_consoleFontSize, *cl_consoleFontKerning, *cl_altTab, *cl_motdString;
extern cvar_t *cl_defaultProfile, *cl_shownuments, *cl_wavefilerecord, *cl_activeAction, *cl_demorecording;
extern cvar_t *cl_demofilename, *cl_demooffset, *cl_waverecording, *cl_wavefilename, *cl_waveoffset;
extern cvar_t *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey, *cl_run, *cl_sensitivity, *cl_mouseAccel;
extern cvar_t *cl_freelook, *cl_xbox360ControllerAvailable, *cl_mouseAccelStyle, *cl_mouseAccelOffset;
extern cvar_t *cl_showmouserate, *cl_recoilPitch, *cl_doubletapdelay;
extern cvar_t *m_pitch, *m_yaw, *m_forward, *m_side, *m_filter;
extern cvar_t *j_pitch, *j_yaw, *j_forward, *j_side, *j_pitch_axis, *j_yaw_axis, *j_forward_axis, *j_side_axis;
extern cvar_t *cl_voipSendTarget, *cl_voipGainDuringCapture, *cl_voipCaptureMult;
extern cvar_t *cl_voipVADThreshold, *cl_voipShowMeter, *cl_voipSenderPos, *cl_voipShowSender;
extern cvar_t *cl_nextdemo, *cl_newProfile;

// ---- cl_main.cpp: the spine
void CL_ClearState(void);
void CL_CheckForResend(void);
void CL_ConnectionlessPacket(netadr_t from, msg_t *msg);
void CL_Connect_f(void);
void CL_Reconnect_f(void);
void CL_Disconnect_f(void);
brboolean CL_LocalServerRunning(void);

// ---- cl_cmds.cpp: commands, settings and identity
void CL_InitSettings(void);  // the client's settings, in one table
void CL_InitCommands(void);  // the client's console commands
void CL_RemoveCommands(void);  // the ones CL_Shutdown removes, in its order
void CL_GetClipboardData(char *buf, int buflen, int clip);
void CL_OpenURL(const char *url);
void CL_GenerateRSAKey(void);
void CL_FreeRSAKey(void);
// The public modulus in lower-case hexadecimal for the connect packet ("" before the key exists).
const char *CL_PublicKeyHex(void);
// The module clipboard rule: control bytes become blanks, characters are never split, buf always ends in 0.
void CL_CopyClipboardText(char *buf, int buflen, const char *text);
// The identity pair (cl_rsa.cpp); nettle's records, valid after CL_GenerateRSAKey.
extern struct rsa_public_key public_key;
extern struct rsa_private_key private_key;

// ---- cl_net.cpp: the reliable ring and outgoing packets (completed with the stream)
void CL_AddReliableCommand(const char *cmd);
void CL_WritePacket(void);
void CL_SendCmd(void);

// ---- cl_input.cpp: buttons and user commands
// One input button, held by up to two keys at once.
typedef struct {
  int down[2];          // key numbers holding it, 0 when free (-1: the console)
  unsigned downtime;    // time of the press
  unsigned msec;        // milliseconds held since the last sample
  brboolean active;     // held now
  brboolean wasPressed; // pressed since the last command: a tap shorter than a frame still counts
} kbutton_t;

#define NUM_GAME_BUTTONS 16  // named by the cgame module; bit n of usercmd_t.buttons
typedef enum {
  KB_LEFT, KB_RIGHT, KB_FORWARD, KB_BACK, KB_LOOKUP, KB_LOOKDOWN, KB_MOVELEFT, KB_MOVERIGHT,
  KB_STRAFE, KB_SPEED, KB_UP, KB_DOWN, KB_MLOOK, KB_VOIPRECORD,
  KB_BUTTONS,  // the first game button
  NUM_BUTTONS = KB_BUTTONS + NUM_GAME_BUTTONS
} kbuttons_t;

// Double tap directions (usercmd_t.doubleTap); doubleTap_t is indexed by them.
typedef enum { DT_NONE, DT_MOVELEFT, DT_MOVERIGHT, DT_FORWARD, DT_BACK, DT_UP, DT_NUM } dtType_t;

extern kbutton_t kb[NUM_BUTTONS];
extern cvar_t *cl_nodelta, *cl_debugMove;
extern int anykeydown;  // keys held now, counted by the key handling
// The cgame module's comma-separated names of its 16 game buttons ("" skips one).
void CL_RegisterButtonCommands(const char *cmd_names);
void CL_ClearKeys(void);  // releases all buttons
// Mouse motion for the module that holds the keyboard.
void CL_UIMouseEvent(int dx, int dy);
void CL_CGameMouseEvent(int dx, int dy);

// ---- cl_ref.cpp / cl_uihost.cpp: the least of the renderer binding and the ui host that start-up needs
void CL_InitRef(const char *name);
void CL_ShutdownRef(void);
brboolean CL_InitRenderer(void);
void CL_InitUI(void);
void CL_UISetActiveMenu(int menu);
brboolean CL_UIRunning(void);

#define SMALLCHAR_WIDTH 8  // the bitmap console font's cell, in real pixels

// ---- cl_net.cpp: the channel's end
brboolean CL_Netchan_Process(netchan_t *chan, msg_t *msg);
// The server's system info is about to change sv_pure for the first time in
// this connection: remember the value CL_Disconnect puts back.
void CL_RememberPureSetting(void);

// ---- cl_parse.cpp / cl_demo.cpp: the server stream and demos
void CL_SystemInfoChanged(void);
void CL_Record(const char *name);
void CL_ReadDemoMessage(void);
void CL_InitDemoCommands(void);
typedef enum { DS_NONE, DS_PLAYBACK, DS_RECORDING } demoState_t;
demoState_t CL_DemoState(void);
void CL_DemoName(char *buffer, int size);
int CL_DemoPos(void);

// ---- downloads and voice (the parser hands their commands on)
void CL_InitDownloads(void);
void CL_DownloadsComplete(void);
void CL_ParseDownload(msg_t *msg);
// cl_download.cpp: the pack list, in-band blocks and HTTP redirects
void CL_NextDownload(void);
void CL_BeginDownload(const char *localName, const char *remoteName);
void CL_ClearStaticDownload(void);
// "<dir>/<base>.pk3" (with `local` also "<dir>/<base>.<8 hex digits>.pk3"):
// the only server-given names that become files.
brboolean CL_SafeDownloadName(const char *name, brboolean local);
// Reads one voice command; brfalse when it cannot be used and the rest of
// the message is to be dropped.
brboolean CL_ParseVoip(msg_t *msg);

// ---- cl_cgame.cpp: the cgame host
void CL_InitCGame(void);
void CL_InitCGameCommands(void);  // "updatehunkusage"
intptr_t CL_CgameSystemCalls(intptr_t *args);
brboolean CL_CGameRunning(void);
brboolean CL_GameConsoleText(void);
void CL_CGameRendering(stereoFrame_t stereo);
int CL_CGameCrosshairPlayer(void);  // -1 without a module
int CL_CGameLastAttacker(void);
void CL_CgameCompletion(void (*callback)(const char *s), int argNum);
void CL_AddCgameCommand(const char *cmdName);
// Each answers brfalse for a number the ring no longer holds (negative ones
// included) and raises a drop error for one not received yet.
brboolean CL_GetSnapshot(int snapshotNumber, snapshot_t *snapshot);
brboolean CL_GetUserCmd(int cmdNumber, usercmd_t *ucmd);
brboolean CL_GetServerCommand(int serverCommandNumber);
brboolean CL_GetParseEntityState(int parseEntityNumber, entityState_t *state);
// The model tag lookup a listen server's game module reaches: finds none.
brboolean CL_GetTag(int clientNum, const char *tagname, orientation_t *orientation);
void CL_ConfigstringModified(void);  // "cs" index text, in the tokenizer
void CL_SetExpectedHunkUsage(const char *mapname);
void CL_UpdateLevelHunkUsage(void);
extern vm_t *cgvm;

// ---- cl_ref.cpp
void CL_InitRefCommands(void);  // the restarts and the cache commands
void CL_SendPureChecksums(void);
int CL_ScaledMilliseconds(void);
void CL_DoPurgeCache(void);
void CL_PurgeCache(void);

// ---- services of the client's other parts
void Con_Init(void);
void Con_Close(void);
void Con_RunConsole(void);
const char *Con_GetText(int console);
void Con_SetFieldWidth(int width);
void CL_InitInput(void);
void CL_CreateNewCommands(void);
void SCR_Init(void);
void SCR_UpdateScreen(void);
void SCR_DebugGraph(float value);
void SCR_RunCinematic(void);
void SCR_StopCinematic(void);
void CIN_UploadCinematic(int handle);
int CIN_PlayCinematic(const char *name, int x, int y, int w, int h, int systemBits);
e_status CIN_RunCinematic(int handle);
brboolean CL_VideoRecording(void);
// The frame rate of the open capture, 0 when none is open.
int CL_VideoFrameRate(void);
void CL_TakeVideoFrame(void);
brboolean CL_CloseAVI(void);
brboolean CL_OpenAVIForWriting(const char *fileName);
void CL_WavRecord_f(void);
void CL_WriteAVIVideoFrame(const byte *buffer, int size);
void CL_RequestMotd(void);
void CL_ServerInfoPacket(netadr_t from, msg_t *msg);
void CL_ServerStatusResponse(netadr_t from, msg_t *msg);
void CL_MotdPacket(netadr_t from, const char *info);
void CL_ServersResponsePacket(const netadr_t *from, msg_t *msg, brboolean extended);
void CL_ParseServerMessage(msg_t *msg);
void CL_WriteDemoMessage(msg_t *msg, int headerBytes);
void CL_StopRecord_f(void);
void CL_WavStopRecord_f(void);
void CL_WWWDownload(void);
void CL_SetCGameTime(void);
void CL_CaptureVoip(void);
void CL_UpdateMumble(void);
void CL_VoipDisconnect(void);
void CL_WriteVoipPacket(msg_t *msg);
void CL_IRCInitiateShutdown(void);  // cl_irc.cpp (cl_irc.h)
void CL_IRCWaitShutdown(void);

// ---- keys, the console and the screen (cl_keys.cpp, cl_field.cpp, cl_console.cpp, cl_scrn.cpp)
#include "client/cl_keys.h"
#include "client/cl_console.h"
#include "client/cl_scrn.h"
extern vm_t *uivm;  // the ui module (cl_uihost.cpp); null while none is loaded
