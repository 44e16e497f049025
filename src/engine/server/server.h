// server.h: the server's own records and the functions its files share:
// the per-map record `sv`, the record `svs` that lives from the first spawn
// to shutdown, client slots, the entity world, the game module host and the
// operator commands. Main thread only. Everything the game module registers
// or hands in is outside data and is checked where it enters (sv_game.cpp).
#pragma once

#include "brcommon.h"
#include "cm_public.h"
#include "g_public.h"
#include "msg.h"
#include "net.h"
#include "sv_public.h"

// ---- limits
#define PROTOCOL_VERSION 86
#define MAX_CLIENTS 64
#define MAX_CONFIGSTRINGS 1024
#define MAX_RELIABLE_COMMANDS 256 // the reliable ring; slots are picked with & (size - 1)
#define PACKET_BACKUP 32          // snapshots kept per client for delta bases
#define PACKET_MASK (PACKET_BACKUP - 1)
#define MAX_NAME_LENGTH 36
#define MAX_CHALLENGES 1024
#define MAX_INFO_RECEIPTS 48
#define MAX_BINARY_MESSAGE 32768
#define MAX_PUBKEY_TEXT 513       // 512 hexadecimal digits and the NUL
#define MAX_DOWNLOAD_WINDOW 8
#define MAX_DOWNLOAD_BLKSIZE 2048
#define MAX_VOIP_PACKETS 64
#define MAX_TAG_FILES 64
#define MAX_SERVER_TAGS 256       // slots; 255 usable
#define TAG_FILE_HEADER 16
#define TAG_FILE_RECORD 112
#define MAX_WORLD_SECTORS 64
#define WORLD_SECTOR_DEPTH 4
#define MAX_ENT_CLUSTERS 16
#define MAX_TOTAL_ENT_LEAFS 128
#define SV_FRAMES_AT_SPAWN 6      // settling game frames at a spawn and a restart
#define SV_SETTLE_FRAME_MSEC 100
#define SV_MIN_FPS 1
#define SV_MAX_FPS 1000           // above this a frame would last 0 ms
#define SV_DEFAULT_FPS 10         // what a setting below 1 becomes

// The deployment's master server: the default of sv_master1 and where game
// statistics go. Set at build time; the default name never resolves.
#ifndef BR_MASTER_SERVER
#define BR_MASTER_SERVER "master.korvath.invalid"
#endif

// Command bytes of a sequenced message, server to client and client to
// server. Wire values: they never change.
typedef enum {
  svc_bad, svc_nop, svc_gamestate, svc_configstring, svc_baseline, svc_serverCommand,
  svc_download, svc_snapshot, svc_EOF, svc_extension, svc_voip
} svc_ops_e;
typedef enum { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF, clc_voip } clc_ops_e;
#define MAX_PACKET_USERCMDS 32    // user commands one client message may carry
#define MAX_VOIP_PAYLOAD 1024     // bytes of one relayed voice packet
#define VOIP_SPATIAL 0x1          // voice flags: heard at the sender's position
#define VOIP_DIRECT 0x2           // addressed to this recipient

// Configuration strings the server itself fills.
#define CS_SERVERINFO 0
#define CS_SYSTEMINFO 1

// Flags that enter the server info string: CVF_SERVERINFO and the game
// module's own server-info flag, whose changes update string 0 unsent.
#define CVF_SERVERINFO_NOUPDATE 0x2000
#define SV_SERVERINFO_FLAGS (CVF_SERVERINFO | CVF_SERVERINFO_NOUPDATE)

// ---- the per-map record
typedef enum { SS_DEAD, SS_LOADING, SS_GAME } serverState_t;

typedef struct worldSector_s worldSector_t;

typedef struct svEntity_s {
  worldSector_t *worldSector;
  struct svEntity_s *nextEntityInWorldSector;
  entityState_t baseline;
  int numClusters;
  int clusternums[MAX_ENT_CLUSTERS];
  int lastCluster;
  int areanum, areanum2;
  int snapshotCounter;
  int originCluster;
} svEntity_t;

typedef struct {
  double active, idle;
  int count;
  int packets;
  double latched_active, latched_idle;
  int latched_packets;
} svstats_t;

typedef struct {
  char name[MAX_BRPATH];
  int start; // first index in sv.tags
  int count;
} tagHeaderExt_t;

typedef struct {
  char name[MAX_BRPATH];
  vec3_t origin;
  vec3_t axis[3];
} svTag_t;

typedef struct {
  serverState_t state;
  brboolean restarting;
  int serverId;
  int restartedServerId;
  int checksumFeed;
  int checksumFeedServerId;
  int snapshotCounter;
  int timeResidual;
  int nextFrameTime;
  clipHandle_t models[256];
  char *configstrings[MAX_CONFIGSTRINGS];
  brboolean configstringsmodified[MAX_CONFIGSTRINGS];
  svEntity_t svEntities[MAX_GENTITIES];
  const char *entityParsePoint;

  sharedEntity_t *gentities;
  int gentitySize;
  int num_entities;
  playerState_t *gameClients;
  int gameClientSize;

  int restartTime;

  int bpsWindow[20];
  int bpsWindowSteps;
  int bpsTotalBytes;
  int bpsMaxBytes;
  int ubpsWindow[20];
  int ubpsTotalBytes;
  int ubpsMaxBytes;
  float ucompAve;
  int ucompNum;

  // the game module's tag files, for one module instance
  int num_tagheaders;
  tagHeaderExt_t tagHeadersExt[MAX_TAG_FILES];
  int num_tags;
  svTag_t tags[MAX_SERVER_TAGS];
} server_t;

// ---- client slots
typedef enum { CS_FREE, CS_ZOMBIE, CS_CONNECTED, CS_PRIMED, CS_ACTIVE } clientState_t;

typedef struct {
  int areabytes;
  byte areabits[MAX_MAP_AREA_BYTES];
  playerState_t ps;
  int num_entities;
  int first_entity;
  int messageSent;
  int messageAcked;
  int messageSize;
} clientSnapshot_t;

typedef struct netchan_buffer_s {
  msg_t msg;
  byte msgBuffer[MAX_MSGLEN];
  char lastClientCommandString[MAX_STRING_CHARS];
  struct netchan_buffer_s *next;
} netchan_buffer_t;

typedef struct {
  int generation, sequence, frames, len, sender, flags;
  byte data[1024];
} voipServerPacket_t;

typedef struct client_s {
  clientState_t state;
  char userinfo[MAX_INFO_STRING];

  char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
  int reliableSequence;
  int reliableAcknowledge;
  int reliableSent;
  int messageAcknowledge;

  int binaryMessageLength;
  char binaryMessage[MAX_BINARY_MESSAGE];
  brboolean binaryMessageOverflowed;

  int gamestateMessageNum;
  int challenge;

  usercmd_t lastUsercmd;
  int lastMessageNum;
  int lastClientCommand;
  char lastClientCommandString[MAX_STRING_CHARS];
  sharedEntity_t *gentity;
  char name[MAX_NAME_LENGTH];

  char downloadName[MAX_BRPATH];
  fileHandle_t download;
  int downloadSize;
  int downloadCount;
  int downloadClientBlock;
  int downloadCurrentBlock;
  int downloadXmitBlock;
  byte *downloadBlocks[MAX_DOWNLOAD_WINDOW];
  int downloadBlockSize[MAX_DOWNLOAD_WINDOW];
  brboolean downloadEOF;
  int downloadSendTime;
  brboolean bDlOK;
  char downloadURL[256];
  brboolean bWWWDl;
  brboolean bWWWing;
  brboolean bFallback;
  int downloadnotify;

  int deltaMessage;
  int nextReliableTime;
  int lastPacketTime;
  int lastConnectTime;
  int nextSnapshotTime;
  brboolean rateDelayed;
  int timeoutCount;
  clientSnapshot_t frames[PACKET_BACKUP];
  int ping;
  int rate;
  int snapshotMsec;
  int pureAuthentic;
  brboolean gotCP;

  netchan_t netchan;
  netchan_buffer_t *netchan_start_queue;
  netchan_buffer_t **netchan_end_queue;

  char pubkey[MAX_PUBKEY_TEXT];

  brboolean hasVoip;
  brboolean muteAllVoip;
  brboolean ignoreVoipFromClient[MAX_CLIENTS];
  voipServerPacket_t *voipPacket[MAX_VOIP_PACKETS];
  int queuedVoipPackets;
  int queuedVoipIndex;
} client_t;

// ---- the record from the first spawn to shutdown
typedef struct {
  netadr_t adr;
  int challenge;
  int time;
  int pingTime;
  int firstTime;
  int firstPing;
  brboolean connected;
} challenge_t;

typedef struct {
  netadr_t adr;
  int time;
} receipt_t;

typedef struct {
  brboolean initialized;
  int time;
  int snapFlagServerBit;
  client_t *clients;
  int numSnapshotEntities;
  int nextSnapshotEntities;
  entityState_t *snapshotEntities;
  int nextHeartbeatTime;
  challenge_t challenges[MAX_CHALLENGES];
  receipt_t infoReceipts[MAX_INFO_RECEIPTS];
  netadr_t redirectAddress;
  int sampleTimes[6];
  int currentSampleIndex;
  int totalFrameTime;
  int currentFrameIndex;
  int serverLoad;
  svstats_t stats;
} serverStatic_t;

extern server_t sv;
extern serverStatic_t svs;
extern vm_t *gvm; // the game module, null when none is loaded

// ---- settings (sv_init.cpp)
extern cvar_t *sv_fps, *sv_timeout, *sv_zombietime, *sv_rconPassword, *sv_privatePassword,
    *sv_allowDownload, *sv_maxclients, *sv_privateClients, *sv_hostname, *sv_master[5],
    *sv_reconnectlimit, *sv_showloss, *sv_padPackets, *sv_killserver, *sv_mapname,
    *sv_mapChecksum, *sv_serverid, *sv_maxRate, *sv_minPing, *sv_maxPing, *sv_pure,
    *sv_floodProtect, *sv_lanForceRate, *sv_showAverageBPS, *sv_cheats, *sv_voip,
    *sv_dl_maxRate, *sv_wwwDownload, *sv_wwwBaseURL, *sv_wwwDlDisconnected, *sv_wwwFallbackURL,
    *sv_fullmsg, *sv_newGameShlib;

// ---- lifecycle (sv_init.cpp)
void SV_SpawnServer(const char *mapname);
void SV_SetConfigstring(int index, const char *val);
void SV_SetConfigstringNoUpdate(int index, const char *val);
void SV_GetConfigstring(int index, char *buffer, int bufferSize);
void SV_UpdateConfigStrings(void);
void SV_SetUserinfo(int index, const char *val);
void SV_GetUserinfo(int index, char *buffer, int bufferSize);
// sv_fps read where it is used: below 1 becomes 10, above 1000 becomes
// 1000, written back when it changes; never 0, so 1000 / it is a length.
int SV_FrameRate(void);
// The expected hunk use of a map path from "hunkusage.dat", -1 when unknown.
int SV_ExpectedHunkUsage(const char *mapPath);

// ---- the frame (sv_main.cpp)
void SV_CalcPings(void);
void SV_CheckTimeouts(void);
// The lines of `status`, `serverinfo` and friends live in sv_ccmds.cpp.
void SV_AddOperatorCommands(void);
void SV_RemoveOperatorCommands(void);
void SV_MapRestart_f(void);
// The game state a restart moves to from the setting `gamestate` and the
// asked-for state; -1 when the restart is refused.
int SV_RestartGameState(int oldState, int newState);
void SV_Map_f(void); // "map" and "devmap", kept from start-up to the end

// ---- the connectionless protocol (sv_oob.cpp)
void SV_ConnectionlessPacket(netadr_t from, msg_t *msg);
// True when a query from `from` is to be ignored (flood guard).
brboolean SV_CheckDRDoS(netadr_t from);
const char *SV_ExpandNewlines(const char *in);
#define STATUS_PLAYERS_MAX 32768 // player lines of one status reply
// The player lines of a status reply ("%i %i \"%s\"\n": score, ping, name)
// for every slot at least connected, as many as fit in `size` bytes.
void SV_StatusPlayers(char *status, int size);

// ---- the channel of one client (sv_netchan.cpp)
// True when the packet is new, in order and a whole message.
brboolean SV_Netchan_Process(client_t *client, msg_t *msg);
// Sends a finished message (its end written by SV_WriteMessageEnd),
// scrambled; while an earlier message still leaves in fragments it waits
// in the slot's queue with the reference string of now.
void SV_Netchan_Transmit(client_t *client, msg_t *msg);
// The channel's next fragment, then whatever waited for it.
void SV_Netchan_TransmitNextFragment(client_t *client);
void SV_Netchan_FreeQueue(client_t *client);

// ---- snapshots and the rate (sv_snapbuild.cpp, sv_snapshot.cpp)
// Fills the client's frame for its next message: player state, area bits
// and the entities it is sent, copied into svs.snapshotEntities.
void SV_BuildClientSnapshot(client_t *client);
// What a message of that many bytes costs the client's rate, in ms.
int SV_RateMsec(client_t *client, int messageSize);

// ---- client slots (sv_client.cpp)
void SV_ExecuteClientMessage(client_t *cl, msg_t *msg);
void SV_ExecuteClientCommand(client_t *cl, const char *s, brboolean clientOK, brboolean premaprestart);
void SV_UserinfoChanged(client_t *cl);
void SV_DropClient(client_t *drop, const char *reason);
void SV_FreeClient(client_t *client);
void SV_ClientEnterWorld(client_t *client, usercmd_t *cmd);
void SV_AddServerCommand(client_t *client, const char *cmd);
void SV_SendServerCommand(client_t *cl, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void SV_PrintTranslatedText(const char *text, brboolean broadcast);
void SV_FinalCommand(const char *cmd, brboolean disconnect);
void SV_SendClientMessages(void);
void SV_SendClientSnapshot(client_t *client);
// Ends the message (svc_EOF and the game's binary tail), records it in the
// client's frame and transmits it; an overflowed message is not sent: the
// client is dropped with "Msg overflowed".
void SV_SendMessageToClient(msg_t *msg, client_t *client);
void SV_SendClientGameState(client_t *client);

// ---- message writers (sv_gamestate.cpp); they only append
void SV_WriteMessageHead(client_t *client, msg_t *msg); // last client command and pending server commands
void SV_WriteServerCommands(client_t *client, msg_t *msg);
void SV_WriteGameState(client_t *client, msg_t *msg);   // the whole gamestate message but its end
void SV_WriteMessageEnd(client_t *client, msg_t *msg);  // svc_EOF and the binary tail when it fits
void SV_WriteDownloadBlock(msg_t *msg, int block, int fileSize, const byte *data, int size);
void SV_WriteDownloadRedirect(msg_t *msg, const char *address, int fileSize, int flags);
void SV_WriteDownloadError(msg_t *msg, const char *text);

// ---- downloads (sv_download.cpp)
// Appends what the client's download needs to an outgoing message: a
// redirect, an error, or blocks of the window; may drop the client.
void SV_WriteDownloadToClient(client_t *cl, msg_t *msg);
void SV_CloseDownload(client_t *cl);  // file closed, name emptied, buffers freed
brboolean SV_CheckFallbackURL(client_t *cl, msg_t *msg);
int SV_DownloadBlocksPerMessage(int rate, int snapshotMsec);
void SV_BeginDownload_f(client_t *cl);
void SV_NextDownload_f(client_t *cl);
void SV_StopDownload_f(client_t *cl);
void SV_DoneDownload_f(client_t *cl);
void SV_WWWDownload_f(client_t *cl);
void SV_WriteVoipPacket(msg_t *msg, const voipServerPacket_t *packet);
void SV_WriteVoipToClient(client_t *client, msg_t *msg);
void SV_MasterHeartbeat(const char *message);
void SV_MasterShutdown(void);
void SV_MasterGameStat(const char *data);
// The end-of-match report: the status text to every master setting that is
// not empty. Nothing in the engine calls it; it is there for a game that does.
void SV_MasterGameCompleteStatus(void);

// ---- the game module host (sv_game.cpp)
void SV_InitGameProgs(void);
void SV_RestartGameProgs(void);
intptr_t SV_GameSystemCalls(intptr_t *args);
sharedEntity_t *SV_GentityNum(int num);
int SV_NumForGentity(sharedEntity_t *ent);
playerState_t *SV_GameClientNum(int num);
svEntity_t *SV_SvEntityForGentity(sharedEntity_t *gEnt);
sharedEntity_t *SV_GEntityForSvEntity(svEntity_t *svEnt);
// Calls the module's GAME_CLIENT_CONNECT; answers null to admit, else the
// refusal text (module memory, read through VM_ExplicitArgPtr).
const char *SV_GameClientConnect(int clientNum, brboolean firstTime, brboolean isBot);
void SV_GameDropClient(int clientNum, const char *reason);
void SV_GameSendServerCommand(int clientNum, const char *text);
int SV_BotAllocateClient(int clientNum);
void SV_BotFreeClient(int clientNum);
int SV_BotGetConsoleMessage(int client, char *buf, int size);
int SV_BotGetSnapshotEntity(int client, int ent);
void *SV_Bot_HunkAlloc(int size);
void BotClientCommand(int client, const char *command);
// Hands a client's binary message tail to the module; only a native module
// can read engine memory, so a bytecode module is not told.
void SV_GameBinaryMessageReceived(int clientNum, const char *buf, int buflen, int commandTime);
// Thin services for a bot library: zone memory under TAG_BOTLIB, inline
// model bounds, the entity string, PVS and contents without a pass entity.
void *SV_BotZoneMalloc(int size);
void SV_BotZoneFree(void *block);
void SV_BotBModelBounds(int modelindex, const vec3_t angles, vec3_t mins, vec3_t maxs);
const char *SV_BotEntityString(void);
brboolean SV_BotInPVS(const vec3_t p1, const vec3_t p2);
int SV_BotPointContents(const vec3_t point);
int SV_LoadTag(const char *mod_name);
int SV_GetTag(int clientNum, int tagFileNumber, const char *tagname, orientation_t *orientation);
// The client's own lookup, asked by a listen server (client/cl_cgame.cpp).
brboolean CL_GetTag(int clientNum, const char *tagname, orientation_t *orientation);
int SV_RSAGenMsg(const char *pubkey, char *cleartext, char *encrypted);

// ---- the entity world (sv_world.cpp)
#define SV_PASS_WORLD_ONLY -2 // a trace's pass entity that asks for the world alone
void SV_ClearWorld(void);
void SV_LinkEntity(sharedEntity_t *gEnt);
void SV_UnlinkEntity(sharedEntity_t *gEnt);
int SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int *entityList, int maxcount);
int SV_PointContents(const vec3_t p, int passEntityNum);
void SV_Trace(trace_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
              int passEntityNum, int contentmask, traceType_t type);
void SV_ClipToEntity(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                     int entityNum, int contentmask, traceType_t type);
brboolean SV_EntityContact(const vec3_t mins, const vec3_t maxs, const sharedEntity_t *gEnt, traceType_t type);
void SV_SetBrushModel(sharedEntity_t *ent, const char *name);
brboolean SV_inPVS(const vec3_t p1, const vec3_t p2);
brboolean SV_inPVSIgnorePortals(const vec3_t p1, const vec3_t p2);
clipHandle_t SV_ClipHandleForEntity(const sharedEntity_t *ent);
void SV_SectorList_f(void);
