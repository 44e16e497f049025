// ui_public.h: the interface between the client and the ui (menu) module:
// the interface version, the entry numbers the client calls through vmMain,
// the system call numbers the module calls back with (256-372), and the
// records that cross the seam (uiClientState_t, and serverInfo_t, which the
// server cache file stores raw). Owns no state. The numbers and layouts are
// part of the module interface and never change; the test modules are
// compiled from this header so that the two sides cannot drift.
#pragma once

#include "br_types.h"
#include "net.h"

// The only version the client accepts from UI_GETAPIVERSION.
#define UI_API_VERSION 4

// Or-ed into the key number of UI_KEY_EVENT for a typed character.
#define KEY_CHAR_BIT 0x400

// Key catcher bits (UI_KEY_GETCATCHER / UI_KEY_SETCATCHER, and the cgame's).
#ifndef KCATCH_CONSOLE
#define KCATCH_CONSOLE 1
#define KCATCH_UI 2
#define KCATCH_MESSAGE 4
#define KCATCH_CGAME 8
#endif

// ---- limits of the records below
#define UI_STATE_STRING 1024 // texts of uiClientState_t
#ifndef MAX_NAME_LENGTH
#define MAX_NAME_LENGTH 36 // text fields of serverInfo_t
#endif
#define MAX_LABEL_LENGTH 32

// The LAN lists (the source argument of every LAN call) and their sizes.
#define AS_LOCAL 0
#define AS_GLOBAL 1
#define AS_FAVORITES 2
#define MAX_OTHER_SERVERS 128
#define MAX_GLOBAL_SERVERS 4096

// ---- records
// What UI_GETCLIENTSTATE fills. connState holds a connstate_t.
typedef struct {
  int connState;
  int connectPacketCount;
  int clientNum;
  char servername[UI_STATE_STRING];
  char updateInfoString[UI_STATE_STRING];
  char messageString[UI_STATE_STRING];
} uiClientState_t;

// One server browser entry; "servercache.dat" holds whole arrays of them.
typedef struct {
  netadr_t adr;
  char hostName[MAX_NAME_LENGTH];
  int load;
  char mapName[MAX_NAME_LENGTH];
  char game[MAX_NAME_LENGTH];
  char label[MAX_LABEL_LENGTH];
  int netType;
  int clients;
  int maxClients;
  int minPing;
  int maxPing;
  int ping;
  brboolean visible;
  int friendlyFire;
  int needpass;
  char gameName[MAX_NAME_LENGTH];
} serverInfo_t;

// The cache file's records are this record byte for byte.
static_assert(sizeof(serverInfo_t) == 248, "serverInfo_t is 248 bytes in servercache.dat");
static_assert(offsetof(serverInfo_t, hostName) == 32 && offsetof(serverInfo_t, gameName) == 212,
              "serverInfo_t field offsets are fixed by servercache.dat");

// ---- values the client passes
typedef enum { UIMENU_NONE = 0, UIMENU_MAIN = 1, UIMENU_INGAME = 2, UIMENU_HELP = 7 } uiMenuCommand_t;

// The sort keys of UI_LAN_COMPARESERVERS.
typedef enum {
  SORT_HOST,
  SORT_MAP,
  SORT_CLIENTS,
  SORT_PING,
  SORT_GAME,
  SORT_FILTERS,   // compared like an unknown key
  SORT_FAVOURITES // compared like an unknown key
} serverSortField_t;

// ---- what the client calls in the module (vmMain's command numbers)
typedef enum {
  UI_GETAPIVERSION,       // must answer UI_API_VERSION
  UI_INIT,                // 1 when started during a connection (CA_CONNECTING .. CA_PRIMED)
  UI_SHUTDOWN,
  UI_KEY_EVENT,           // key (| KEY_CHAR_BIT for characters), down flag
  UI_MOUSE_EVENT,         // dx, dy
  UI_REFRESH,             // realtime
  UI_IS_FULLSCREEN,       // non-zero when the menus cover the screen
  UI_SET_ACTIVE_MENU,     // uiMenuCommand_t or a cgame popup number
  UI_CONSOLE_COMMAND,     // realtime; the command line is in the tokenizer; non-zero when handled
  UI_DRAW_CONNECT_SCREEN, // overlay flag: 1 drawn over the game, 0 full screen
  UI_SERVER_ERRORMESSAGE, // never called
  UI_MOUSE_POSITION,      // never called
  UI_SET_MOUSE_POSITION   // never called
} uiExport_t;

// ---- what the module calls in the client (system call numbers)
typedef enum {
  UI_ERROR = 256,
  UI_PRINT = 257,
  UI_MILLISECONDS = 258,
  UI_CVAR_REGISTER = 259,
  UI_CVAR_UPDATE = 260,
  UI_CVAR_SET = 261,
  UI_CVAR_VARIABLEVALUE = 262,
  UI_CVAR_VARIABLESTRINGBUFFER = 263,
  UI_CVAR_LATCHEDVARIABLESTRINGBUFFER = 264,
  UI_CVAR_SETVALUE = 265,
  UI_CVAR_RESET = 266,
  UI_CVAR_CREATE = 267,
  UI_CVAR_INFOSTRINGBUFFER = 268,
  UI_ARGC = 269,
  UI_ARGV = 270,
  UI_CMD_EXECUTETEXT = 271,
  UI_ADDCOMMAND = 272,
  UI_FS_FOPENFILE = 273,
  UI_FS_READ = 274,
  UI_FS_WRITE = 275,
  UI_FS_FCLOSEFILE = 276,
  UI_FS_DELETEFILE = 277,
  UI_FS_GETFILELIST = 278,
  UI_FS_SEEK = 279,
  UI_R_REGISTERMODEL = 280,
  UI_R_REGISTERSKIN = 281,
  UI_R_REGISTERSHADERNOMIP = 282,
  UI_R_CLEARSCENE = 283,
  UI_R_ADDREFENTITYTOSCENE = 284,
  UI_R_ADDPOLYTOSCENE = 285,
  UI_R_ADDPOLYSTOSCENE = 286,
  UI_R_ADDLIGHTTOSCENE = 287,
  UI_R_ADDCORONATOSCENE = 288,
  UI_R_RENDERSCENE = 289,
  UI_R_SETCOLOR = 290,
  UI_R_SETCLIPREGION = 291,
  UI_R_DRAW2DPOLYS = 292,
  UI_R_DRAWSTRETCHPIC = 293,
  UI_R_DRAWROTATEDPIC = 294,
  UI_R_MODELBOUNDS = 295,
  UI_UPDATESCREEN = 296,
  UI_CM_LERPTAG = 297,
  UI_S_REGISTERSOUND = 298,
  UI_S_STARTLOCALSOUND = 299,
  UI_S_FADESTREAMINGSOUND = 300,
  UI_S_FADEALLSOUNDS = 301,
  UI_KEY_KEYNUMTOSTRINGBUF = 302,
  UI_KEY_GETBINDINGBUF = 303,
  UI_KEY_SETBINDING = 304,
  UI_KEY_BINDINGTOKEYS = 305,
  UI_KEY_ISDOWN = 306,
  UI_KEY_GETOVERSTRIKEMODE = 307,
  UI_KEY_SETOVERSTRIKEMODE = 308,
  UI_KEY_CLEARSTATES = 309,
  UI_KEY_GETCATCHER = 310,
  UI_KEY_SETCATCHER = 311,
  UI_GETCLIPBOARDDATA = 312,
  UI_GETCLIENTSTATE = 313,
  UI_GETGLCONFIG = 314,
  UI_GETCONFIGSTRING = 315,
  UI_LAN_LOADCACHEDSERVERS = 316,
  UI_LAN_SAVECACHEDSERVERS = 317,
  UI_LAN_ADDSERVER = 318,
  UI_LAN_REMOVESERVER = 319,
  UI_LAN_GETPINGQUEUECOUNT = 320,
  UI_LAN_CLEARPING = 321,
  UI_LAN_GETPING = 322,
  UI_LAN_GETPINGINFO = 323,
  UI_LAN_GETSERVERCOUNT = 324,
  UI_LAN_GETSERVERADDRESSSTRING = 325,
  UI_LAN_GETSERVERINFO = 326,
  UI_LAN_GETSERVERPING = 327,
  UI_LAN_MARKSERVERVISIBLE = 328,
  UI_LAN_SERVERISVISIBLE = 329,
  UI_LAN_UPDATEVISIBLEPINGS = 330,
  UI_LAN_RESETPINGS = 331,
  UI_LAN_SERVERSTATUS = 332,
  UI_LAN_SERVERISINFAVORITELIST = 333,
  UI_GETNEWS = 334,
  UI_LAN_COMPARESERVERS = 335,
  UI_MEMORY_REMAINING = 336,
  UI_R_REGISTERFONT = 337,
  UI_PARSE_ADD_GLOBAL_DEFINE = 338,
  UI_PARSE_LOAD_SOURCE = 339,
  UI_PARSE_FREE_SOURCE = 340,
  UI_PARSE_READ_TOKEN = 341,
  UI_PARSE_SOURCE_FILE_AND_LINE = 342,
  UI_PC_ADD_GLOBAL_DEFINE = 343,
  UI_PC_REMOVE_ALL_GLOBAL_DEFINES = 344,
  UI_PC_LOAD_SOURCE = 345,
  UI_PC_FREE_SOURCE = 346,
  UI_PC_READ_TOKEN = 347,
  UI_PC_SOURCE_FILE_AND_LINE = 348,
  UI_PC_UNREAD_TOKEN = 349,
  UI_S_STOPBACKGROUNDTRACK = 350,
  UI_S_STARTBACKGROUNDTRACK = 351,
  UI_REAL_TIME = 352,
  UI_CIN_PLAYCINEMATIC = 353,
  UI_CIN_STOPCINEMATIC = 354,
  UI_CIN_RUNCINEMATIC = 355,
  UI_CIN_DRAWCINEMATIC = 356,
  UI_CIN_SETEXTENTS = 357,
  UI_R_REMAP_SHADER = 358,
  UI_OPENURL = 359,
  UI_GETHUNKDATA = 360,
  UI_QUOTESTRING = 361,
  UI_R_REGISTERANIMATION = 362,
  UI_R_BUILDSKELETON = 363,
  UI_R_BLENDSKELETON = 364,
  UI_R_BONEINDEX = 365,
  UI_R_ANIMNUMFRAMES = 366,
  UI_R_ANIMFRAMERATE = 367,
  UI_GETTEXT = 368,
  UI_R_GLYPH = 369,
  UI_R_GLYPHCHAR = 370,
  UI_R_UREGISTERFONT = 371,
  UI_PGETTEXT = 372,
} uiImport_t;

static_assert(UI_PGETTEXT == 372, "the ui system calls end at 372");
