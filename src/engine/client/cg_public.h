// cg_public.h: the interface between the client and the cgame module: the
// entry numbers the client calls through vmMain, the system call numbers the
// module calls back with (256-421), and the records that cross the seam
// (snapshot_t, gameState_t). Owns no state. The numbers and layouts are part
// of the module interface and never change; the test modules are compiled
// from this header so that the two sides cannot drift.
#pragma once

#include "cm_public.h"
#include "gamestate.h"

// ---- limits of the records below
#ifndef MAX_CONFIGSTRINGS
#define MAX_CONFIGSTRINGS 1024
#endif
#define MAX_GAMESTATE_CHARS 16000
#define MAX_ENTITIES_IN_SNAPSHOT 512

// The client's stores that the module reads by number.
#define CG_PACKET_BACKUP 32      // stored snapshots (message number mod 32)
#define CG_MAX_PARSE_ENTITIES 2048
#define CG_CMD_BACKUP 64         // user commands (command number mod 64)
#define CG_MAX_RELIABLE_COMMANDS 256

// snapshot_t.snapFlags as the server sets them; a snapshot with the
// not-active bit does not make the connection active.
#define SNAPFLAG_RATE_DELAYED 0x1
#define SNAPFLAG_NOT_ACTIVE 0x2

// ---- records
// The configuration strings of a map: offsets into one character store;
// offset 0 is the empty string.
typedef struct {
  int stringOffsets[MAX_CONFIGSTRINGS];
  char stringData[MAX_GAMESTATE_CHARS];
  int dataCount;
} gameState_t;

// One snapshot as the module receives it (CG_GETSNAPSHOT).
typedef struct {
  int snapFlags;
  int ping;
  int serverTime;
  byte areamask[MAX_MAP_AREA_BYTES];
  playerState_t ps;
  int numEntities;
  entityState_t entities[MAX_ENTITIES_IN_SNAPSHOT];
  int numServerCommands;     // not filled by the engine
  int serverCommandSequence; // the newest server command when the snapshot was parsed
} snapshot_t;

static_assert(MAX_MAP_AREA_BYTES == 32, "a snapshot carries 32 bytes of area bits");

// The argument of CG_EVENT_HANDLING; the engine itself only sends NONE.
typedef enum {
  CGAME_EVENT_NONE,
  CGAME_EVENT_GAMEVIEW,
  CGAME_EVENT_SPEAKEREDITOR,
  CGAME_EVENT_CAMPAIGNBREIFING,
  CGAME_EVENT_DEMO,
  CGAME_EVENT_FIRETEAMMSG,
  CGAME_EVENT_MULTIVIEW
} cgameEvent_e;

// ---- what the client calls in the module (vmMain's command numbers)
typedef enum {
  CG_INIT,              // serverMessageSequence, lastExecutedServerCommand, clientNum, demoplaying
  CG_SHUTDOWN,
  CG_CONSOLE_COMMAND,   // the command line is in the tokenizer; non-zero when handled
  CG_DRAW_ACTIVE_FRAME, // serverTime, stereo frame, demoplaying
  CG_CONSOLE_TEXT,      // the printed text is in the tokenizer
  CG_CROSSHAIR_PLAYER,  // answers a client number, negative for none
  CG_LAST_ATTACKER,     // answers a client number, negative for none
  CG_KEY_EVENT,         // key, down
  CG_MOUSE_EVENT,       // dx, dy
  CG_EVENT_HANDLING,    // cgameEvent_e
  CG_VOIP_STRING,       // never called
  CG_COMPLETE_COMMAND   // argument number; answers come through CG_COMPLETE_CALLBACK
} cgameExport_t;

// ---- what the module calls in the client (system call numbers)
typedef enum {
  CG_PRINT = 256,
  CG_ERROR = 257,
  CG_MILLISECONDS = 258,
  CG_CVAR_REGISTER = 259,
  CG_CVAR_UPDATE = 260,
  CG_CVAR_SET = 261,
  CG_CVAR_VARIABLESTRINGBUFFER = 262,
  CG_CVAR_LATCHEDVARIABLESTRINGBUFFER = 263,
  CG_CVAR_VARIABLEINTEGERVALUE = 264,
  CG_ARGC = 265,
  CG_ARGV = 266,
  CG_ARGS = 267,
  CG_LITERAL_ARGS = 268,
  CG_GETDEMOSTATE = 269,
  CG_GETDEMOPOS = 270,
  CG_FS_FOPENFILE = 271,
  CG_FS_READ = 272,
  CG_FS_WRITE = 273,
  CG_FS_FCLOSEFILE = 274,
  CG_FS_GETFILELIST = 275,
  CG_FS_DELETEFILE = 276,
  CG_SENDCONSOLECOMMAND = 277,
  CG_ADDCOMMAND = 278,
  CG_REMOVECOMMAND = 279,
  CG_SENDCLIENTCOMMAND = 280,
  CG_UPDATESCREEN = 281,
  CG_CM_LOADMAP = 282,
  CG_CM_NUMINLINEMODELS = 283,
  CG_CM_INLINEMODEL = 284,
  CG_CM_TEMPBOXMODEL = 285,
  CG_CM_TEMPCAPSULEMODEL = 286,
  CG_CM_POINTCONTENTS = 287,
  CG_CM_TRANSFORMEDPOINTCONTENTS = 288,
  CG_CM_BOXTRACE = 289,
  CG_CM_TRANSFORMEDBOXTRACE = 290,
  CG_CM_CAPSULETRACE = 291,
  CG_CM_TRANSFORMEDCAPSULETRACE = 292,
  CG_CM_BISPHERETRACE = 293,
  CG_CM_TRANSFORMEDBISPHERETRACE = 294,
  CG_CM_MARKFRAGMENTS = 295,
  CG_R_PROJECTDECAL = 296,
  CG_R_CLEARDECALS = 297,
  CG_S_STARTSOUND = 298,
  CG_S_STARTSOUNDEX = 299,
  CG_S_STARTLOCALSOUND = 300,
  CG_S_CLEARLOOPINGSOUNDS = 301,
  CG_S_CLEARSOUNDS = 302,
  CG_S_ADDLOOPINGSOUND = 303,
  CG_S_ADDREALLOOPINGSOUND = 304,
  CG_S_STOPLOOPINGSOUND = 305,
  CG_S_STOPSTREAMINGSOUND = 306,
  CG_S_UPDATEENTITYPOSITION = 307,
  CG_S_GETVOICEAMPLITUDE = 308,
  CG_S_GETSOUNDLENGTH = 309,
  CG_S_GETCURRENTSOUNDTIME = 310,
  CG_S_RESPATIALIZE = 311,
  CG_S_REGISTERSOUND = 312,
  CG_S_STARTBACKGROUNDTRACK = 313,
  CG_S_FADESTREAMINGSOUND = 314,
  CG_S_STARTSTREAMINGSOUND = 315,
  CG_R_LOADWORLDMAP = 316,
  CG_R_REGISTERMODEL = 317,
  CG_R_REGISTERSKIN = 318,
  CG_R_GETSKINMODEL = 319,
  CG_R_GETMODELSHADER = 320,
  CG_R_REGISTERSHADER = 321,
  CG_R_REGISTERFONT = 322,
  CG_R_REGISTERSHADERNOMIP = 323,
  CG_R_REGISTERSHADERLIGHTATTENUATION = 324,
  CG_R_CLEARSCENE = 325,
  CG_R_ADDREFENTITYTOSCENE = 326,
  CG_R_ADDREFLIGHTSTOSCENE = 327,
  CG_R_ADDPOLYTOSCENE = 328,
  CG_R_ADDPOLYSTOSCENE = 329,
  CG_R_ADDPOLYBUFFERTOSCENE = 330,
  CG_R_ADDLIGHTTOSCENE = 331,
  CG_R_ADDADDITIVELIGHTTOSCENE = 332,
  CG_FS_SEEK = 333,
  CG_R_ADDCORONATOSCENE = 334,
  CG_R_SETFOG = 335,
  CG_R_SETGLOBALFOG = 336,
  CG_R_RENDERSCENE = 337,
  CG_R_SAVEVIEWPARMS = 338,
  CG_R_RESTOREVIEWPARMS = 339,
  CG_R_SETCOLOR = 340,
  CG_R_SETCLIPREGION = 341,
  CG_R_DRAWSTRETCHPIC = 342,
  CG_R_DRAWROTATEDPIC = 343,
  CG_R_DRAWSTRETCHPIC_GRADIENT = 344,
  CG_R_DRAW2DPOLYS = 345,
  CG_R_MODELBOUNDS = 346,
  CG_R_LERPTAG = 347,
  CG_GETGLCONFIG = 348,
  CG_GETGAMESTATE = 349,
  CG_GETCURRENTSNAPSHOTNUMBER = 350,
  CG_GETSNAPSHOT = 351,
  CG_GETSERVERCOMMAND = 352,
  CG_GETCURRENTCMDNUMBER = 353,
  CG_GETUSERCMD = 354,
  CG_SETUSERCMDVALUE = 355,
  CG_SETCLIENTLERPORIGIN = 356,
  CG_MEMORY_REMAINING = 357,
  CG_KEY_ISDOWN = 358,
  CG_KEY_GETCATCHER = 359,
  CG_KEY_SETCATCHER = 360,
  CG_KEY_GETKEY = 361,
  CG_KEY_GETOVERSTRIKEMODE = 362,
  CG_KEY_SETOVERSTRIKEMODE = 363,
  CG_PC_ADD_GLOBAL_DEFINE = 364,
  CG_PC_LOAD_SOURCE = 365,
  CG_PC_FREE_SOURCE = 366,
  CG_PC_READ_TOKEN = 367,
  CG_PC_SOURCE_FILE_AND_LINE = 368,
  CG_PC_UNREAD_TOKEN = 369,
  CG_S_STOPBACKGROUNDTRACK = 370,
  CG_REAL_TIME = 371,
  CG_SNAPVECTOR = 372,
  CG_CIN_PLAYCINEMATIC = 373,
  CG_CIN_STOPCINEMATIC = 374,
  CG_CIN_RUNCINEMATIC = 375,
  CG_CIN_DRAWCINEMATIC = 376,
  CG_CIN_SETEXTENTS = 377,
  CG_R_REMAP_SHADER = 378,
  CG_LOADCAMERA = 379,
  CG_STARTCAMERA = 380,
  CG_STOPCAMERA = 381,
  CG_GETCAMERAINFO = 382,
  CG_GET_ENTITY_TOKEN = 383,
  CG_INGAME_POPUP = 384,
  CG_INGAME_CLOSEPOPUP = 385,
  CG_KEY_GETBINDINGBUF = 386,
  CG_KEY_SETBINDING = 387,
  CG_PARSE_ADD_GLOBAL_DEFINE = 388,
  CG_PARSE_LOAD_SOURCE = 389,
  CG_PARSE_FREE_SOURCE = 390,
  CG_PARSE_READ_TOKEN = 391,
  CG_PARSE_SOURCE_FILE_AND_LINE = 392,
  CG_KEY_KEYNUMTOSTRINGBUF = 393,
  CG_KEY_BINDINGTOKEYS = 394,
  CG_TRANSLATE_STRING = 395,
  CG_S_FADEALLSOUNDS = 396,
  CG_R_INPVS = 397,
  CG_GETHUNKDATA = 398,
  CG_R_LOADDYNAMICSHADER = 399,
  CG_R_RENDERTOTEXTURE = 400,
  CG_R_GETTEXTUREID = 401,
  CG_R_FINISH = 402,
  CG_GETDEMONAME = 403,
  CG_R_LIGHTFORPOINT = 404,
  CG_S_SOUNDDURATION = 405,
  CG_R_REGISTERANIMATION = 406,
  CG_R_CHECKSKELETON = 407,
  CG_R_BUILDSKELETON = 408,
  CG_R_BLENDSKELETON = 409,
  CG_R_BONEINDEX = 410,
  CG_R_ANIMNUMFRAMES = 411,
  CG_R_ANIMFRAMERATE = 412,
  CG_COMPLETE_CALLBACK = 413,
  CG_REGISTER_BUTTON_COMMANDS = 414,
  CG_GETCLIPBOARDDATA = 415,
  CG_QUOTESTRING = 416,
  CG_GETTEXT = 417,
  CG_R_GLYPH = 418,
  CG_R_GLYPHCHAR = 419,
  CG_R_UREGISTERFONT = 420,
  CG_PGETTEXT = 421,
} cgameImport_t;

static_assert(CG_PGETTEXT == 421, "the cgame system calls end at 421");
