// g_public.h: the interface between the server and the game module
// `bragame`: the shared entity record, the server flags it carries, the
// entry numbers the server calls and the system calls the module makes.
// Owns no state. The layout is part of the module interface: the test game
// module is compiled from this header so that the records cannot drift.
#pragma once

#include "gamestate.h"

// ---- server flags of entityShared_t.svFlags
#define SVF_HIDDEN 0x1             // never sent to any client
#define SVF_CLIENT_MASK 0x2        // sent only to clients whose bit is set in loMask/hiMask
#define SVF_VIS_PROXY 0x4
#define SVF_BOT_CLIENT 0x8         // a bot: no network traffic, ping 0
#define SVF_ALWAYS_SENT 0x20
#define SVF_PORTAL_VIEW 0x40
#define SVF_CAPSULE_CLIP 0x200     // collides as a capsule instead of a box
#define SVF_VIS_PROXY_MULTI 0x400
#define SVF_ONLY_ONE_CLIENT 0x800
#define SVF_NO_SERVERINFO 0x1000   // the client skips configuration string 0
#define SVF_NOT_ONE_CLIENT 0x2000
#define SVF_ORIGIN_PVS_ONLY 0x4000
#define SVF_SELF_PORTAL 0x8000
#define SVF_VIEW_FROM_ORIGIN2 0x10000

// What the server reads and writes of every game entity, after its
// networked state.
typedef struct {
  brboolean linked;   // set by linking, cleared by unlinking
  int linkcount;      // incremented at every link
  int svFlags;
  int singleClient;   // for SVF_ONLY_ONE_CLIENT / SVF_NOT_ONE_CLIENT
  int hiMask, loMask; // client bits 32-63 and 0-31 for SVF_CLIENT_MASK
  brboolean bmodel;   // uses the inline map model s.modelindex
  vec3_t mins, maxs;  // bounds relative to the origin
  int contents;
  vec3_t absmin, absmax; // world bounds, written by linking
  vec3_t currentOrigin;
  vec3_t currentAngles;
  int ownerNum;
  brboolean snapshotCallback; // ask GAME_SNAPSHOT_CALLBACK before sending
} entityShared_t;

// Every record of the module's entity array begins with this.
typedef struct {
  entityState_t s;
  entityShared_t r;
} sharedEntity_t;

// A tag lookup's answer (the renderer's interface defines the same record).
#ifndef BR_ORIENTATION_T_DEFINED
#define BR_ORIENTATION_T_DEFINED
typedef struct orientation_s {
  vec3_t origin;
  vec3_t axis[3];
} orientation_t;
#endif

// ---- what the server calls in the module (vmMain's command numbers)
typedef enum {
  GAME_INIT,                    // level time, random seed, restart
  GAME_SHUTDOWN,                // restart
  GAME_CLIENT_CONNECT,          // client, first time, is bot; 0 or the refusal text's address
  GAME_CLIENT_BEGIN,            // client
  GAME_CLIENT_USERINFO_CHANGED, // client
  GAME_CLIENT_DISCONNECT,       // client
  GAME_CLIENT_COMMAND,          // client
  GAME_CLIENT_THINK,            // client
  GAME_RUN_FRAME,               // level time
  GAME_CONSOLE_COMMAND,         // non-zero when handled
  GAME_SNAPSHOT_CALLBACK,       // entity, client; 0 leaves the entity out
  BOTAI_START_FRAME,            // never sent
  BOT_VISIBLEFROMPOS,           // never sent
  BOT_CHECKATTACKATPOS,         // never sent
  GAME_MESSAGERECEIVED          // client, bytes, count, last command time
} gameExport_t;

// ---- what the module calls in the server (system call numbers)
typedef enum {
  G_PRINT = 256,
  G_ERROR,
  G_MILLISECONDS,
  G_CVAR_REGISTER,
  G_CVAR_UPDATE,
  G_CVAR_SET,
  G_CVAR_VARIABLE_INTEGER_VALUE,
  G_CVAR_VARIABLE_STRING_BUFFER,
  G_CVAR_LATCHEDVARIABLESTRINGBUFFER,
  G_ARGC,
  G_ARGV,
  G_SEND_CONSOLE_COMMAND,
  G_FS_FOPEN_FILE,
  G_FS_READ,
  G_FS_WRITE,
  G_FS_RENAME,
  G_FS_FCLOSE_FILE,
  G_FS_GETFILELIST,
  G_LOCATE_GAME_DATA,
  G_DROP_CLIENT,
  G_SEND_SERVER_COMMAND,
  G_LINKENTITY,
  G_UNLINKENTITY,
  G_ENTITIES_IN_BOX,
  G_ENTITY_CONTACT,
  G_ENTITY_CONTACTCAPSULE,
  G_TRACE,
  G_TRACECAPSULE,
  G_POINT_CONTENTS,
  G_SET_BRUSH_MODEL,
  G_IN_PVS,
  G_IN_PVS_IGNORE_PORTALS,
  G_SET_CONFIGSTRING,
  G_GET_CONFIGSTRING,
  G_SET_CONFIGSTRING_RESTRICTIONS,
  G_SET_USERINFO,
  G_GET_USERINFO,
  G_GET_SERVERINFO,
  G_ADJUST_AREA_PORTAL_STATE,
  G_AREAS_CONNECTED,
  G_UPDATE_SHARED_CONFIG,
  G_BOT_ALLOCATE_CLIENT,
  G_BOT_FREE_CLIENT,
  G_GET_USERCMD,
  G_GET_ENTITY_TOKEN,
  G_REAL_TIME,
  G_SNAPVECTOR,
  G_SEND_GAMESTAT,
  G_ADDCOMMAND,
  G_REMOVECOMMAND,
  G_GETTAG,
  G_REGISTERTAG,
  G_REGISTERSOUND,
  G_GET_SOUND_LENGTH,
  G_PARSE_ADD_GLOBAL_DEFINE,
  G_PARSE_LOAD_SOURCE,
  G_PARSE_FREE_SOURCE,
  G_PARSE_READ_TOKEN,
  G_PARSE_SOURCE_FILE_AND_LINE,
  BOT_GET_CONSOLE_MESSAGE,
  G_ADD_PHYSICS_ENTITY,
  G_ADD_PHYSICS_STATIC,
  G_SENDMESSAGE,
  G_MESSAGESTATUS,
  G_RSA_GENMSG,
  G_QUOTESTRING,
  G_GENFINGERPRINT,
  G_GETPLAYERPUBKEY,
  G_TRAP_END // one past the last call
} gameImport_t;

// G_MESSAGESTATUS answers
typedef enum { MESSAGE_EMPTY, MESSAGE_WAITING, MESSAGE_WAITING_OVERFLOW } messageStatus_t;
