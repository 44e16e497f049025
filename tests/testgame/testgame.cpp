// testgame.cpp: the native test game module `bragame` for end-to-end tests of
// the server. It registers its entity and player-state arrays, moves players
// by their commands, raises and lowers a door with its area portal, and answers probe
// commands ("t_*") that reach one system call each, so a test can drive the
// server's side of the module seam from the console or from a client.
// Owns: the entity array (sharedEntity_t-prefixed records), the player
// states, the probe table and a few counters. Test fixture only: it must
// never be shipped. Every answer is one line "tg_result <cmd> key=value ..."
// under 1023 characters (longer server commands are not sent); string values
// come last on their line. The environment variable TG_VARIANT selects faulty
// variants: noversion, badabi, count1025, smallent, noregister, and
// minimal (only the version call, the registration and G_PRINT: for servers
// whose other system calls are not there yet). TG_FRAMELOG=1 prints a line
// at every GAME_RUN_FRAME.
#include "g_public.h"
#include "cm_public.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TG_EXPORT extern "C" __attribute__((visibility("default")))

// ---- limits and constants
#define TG_TRAP_VERSION 255   // the runtime's version handshake
#define TG_FS_READ 0          // file open modes of G_FS_FOPEN_FILE
#define TG_FS_WRITE 1
#define TG_ABI_MAJOR 2
#define TG_ABI_MINOR 0
#define TG_MAX_CLIENTS 64     // player states registered
#define TG_MAX_ENTITIES MAX_GENTITIES
#define TG_ANSWER 1023        // answer buffer: server commands above 1022 characters are not sent
#define TG_ARG 1024           // one argument
#define TG_USERINFO 1024
#define TG_BINARY_MESSAGE 32768
#define TG_MSG_BUFFER (TG_BINARY_MESSAGE + 4096)  // room for lengths the server must refuse
#define TG_HEX_BYTES_LOGGED 400                  // bytes of a received message shown in hex
#define TG_CSLONG_MAX 20000
#define TG_RSA_TEXT 1200      // hexadecimal texts of the RSA challenge, terminator included
#define TG_INBOX_SHOWN 100    // entity numbers listed by t_inbox
#define TG_DOOR_ENTITY 100    // the door's entity number: above every client slot
#define TG_DOOR_LIFT 128.0f   // how far an open door rises
#define TG_SPAWN_X -256.0f  // where players appear: rows of 8 at this step, 24 units above the floor
#define TG_SPAWN_Y -160.0f
#define TG_SPAWN_Z 25.0f
#define TG_SPAWN_STEP 40.0f
#define TG_SOUND "sound/testgame/beep.wav"
#define TG_REFUSAL "Banned by testgame"

// ---- types
typedef intptr_t (*tgSyscall_t)(intptr_t number, ...);

// A game entity: the shared record first, the module's own data after it.
typedef struct {
  sharedEntity_t shared;
  int snapshotClients;  // clients 0-31 that GAME_SNAPSHOT_CALLBACK lets see this entity
  int inUse;
  float baseOrigin[3];  // the door's closed position
  int spare[5];
} tgEntity_t;

// A game client: the player state first, the module's own data after it.
typedef struct {
  playerState_t ps;
  int connected;
  int spare[7];
} tgClient_t;

typedef void (*tgProbe_t)(int client);
typedef struct {
  const char *name;
  tgProbe_t run;
} tgProbeEntry_t;

// ---- module state
static tgSyscall_t tg_syscall;
// One extra record so that the count1025 variant registers memory it owns.
static tgEntity_t tg_entities[TG_MAX_ENTITIES + 1];
static tgClient_t tg_clients[TG_MAX_CLIENTS];
static char tg_rsaClear[TG_MAX_CLIENTS][TG_RSA_TEXT];  // the challenge each client must send back
static int tg_initCount;   // GAME_INIT calls of this library instance
static int tg_initDone;    // the last GAME_INIT got through: system calls are safe in GAME_SHUTDOWN
static int tg_minimal;     // TG_VARIANT=minimal
static int tg_frameLog;    // TG_FRAMELOG=1
static int tg_lastRestart;
static int tg_initTime;
static int tg_frameCount;  // GAME_RUN_FRAME calls since the last GAME_INIT
static int tg_lastFrameTime;
static int tg_doorReady;
static int tg_doorOpen;
static int tg_doorToggleTime;
static int tg_sound;
static int tg_answerClient = -1;  // where the answer goes: -1 the console, else that client
static char tg_answer[TG_ANSWER];
static int tg_answerLen;
static char tg_msgBuffer[TG_MSG_BUFFER];
static char tg_csBuffer[TG_CSLONG_MAX + 1];

// ---- system calls
static intptr_t TG_Call(intptr_t number) { return tg_syscall(number); }
template <typename... A> static intptr_t TG_Call(intptr_t number, A... a) { return tg_syscall(number, (intptr_t)a...); }

static void TG_Print(const char *text) { TG_Call(G_PRINT, text); }

static void TG_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void TG_Printf(const char *fmt, ...) {
  char line[TG_ANSWER];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  TG_Print(line);
}

static int TG_Argc(void) { return (int)TG_Call(G_ARGC); }

// Argument n into a rotating set of buffers, so a few can be held at once.
static const char *TG_Argv(int n) {
  static char bufs[8][TG_ARG];
  static int next;
  char *b = bufs[next++ & 7];
  b[0] = 0;
  TG_Call(G_ARGV, n, b, TG_ARG);
  return b;
}
static int TG_ArgInt(int n, int def) { return n < TG_Argc() ? atoi(TG_Argv(n)) : def; }
static float TG_ArgFloat(int n, float def) { return n < TG_Argc() ? (float)atof(TG_Argv(n)) : def; }
static void TG_ArgVec(int n, vec3_t v, float def) {
  for (int i = 0; i < 3; i++) v[i] = TG_ArgFloat(n + i, def);
}

// Arguments from..argc-1 joined by single spaces.
static void TG_ArgsFrom(int from, char *out, int size) {
  int len = 0;
  out[0] = 0;
  for (int i = from; i < TG_Argc() && len < size - 1; i++) {
    len += snprintf(out + len, size - len, "%s%s", i > from ? " " : "", TG_Argv(i));
    if (len >= size) len = size - 1;
  }
}

static void TG_CvarString(const char *name, char *out, int size) {
  out[0] = 0;
  TG_Call(G_CVAR_VARIABLE_STRING_BUFFER, name, out, size);
}
static int TG_CvarInt(const char *name) { return (int)TG_Call(G_CVAR_VARIABLE_INTEGER_VALUE, name); }

// ---- answers
static void TG_AnswerBegin(const char *cmd) {
  tg_answerLen = snprintf(tg_answer, sizeof(tg_answer), "tg_result %s", cmd);
}

static void TG_Add(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void TG_Add(const char *fmt, ...) {
  if (tg_answerLen >= (int)sizeof(tg_answer) - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(tg_answer + tg_answerLen, sizeof(tg_answer) - tg_answerLen, fmt, ap);
  va_end(ap);
  if (n > 0) tg_answerLen += n;
  if (tg_answerLen > (int)sizeof(tg_answer) - 1) tg_answerLen = sizeof(tg_answer) - 1;
}

static void TG_AddVec(const char *key, const vec3_t v) { TG_Add(" %s=%.6f,%.6f,%.6f", key, v[0], v[1], v[2]); }

// Console answers print on the server console (stdout, stderr, rcon);
// client answers travel as a reliable server command to that client.
static void TG_AnswerEnd(void) {
  if (tg_answerClient < 0) {
    // room for the line end: the answer is kept below TG_ANSWER - 1
    if (tg_answerLen > TG_ANSWER - 2) tg_answerLen = TG_ANSWER - 2;
    tg_answer[tg_answerLen] = '\n';
    tg_answer[tg_answerLen + 1] = 0;
    TG_Print(tg_answer);
  } else {
    TG_Call(G_SEND_SERVER_COMMAND, tg_answerClient, tg_answer);
  }
}

static void TG_Usage(const char *cmd, const char *usage) {
  TG_AnswerBegin(cmd);
  TG_Add(" error=usage usage=%s", usage);
  TG_AnswerEnd();
}

// An entity number from the probe's argument n, or -1 after answering the error.
static int TG_EntityArg(const char *cmd, int n) {
  int e = TG_ArgInt(n, -1);
  if (n >= TG_Argc() || e < 0 || e >= TG_MAX_ENTITIES) {
    TG_AnswerBegin(cmd);
    TG_Add(" error=badentity");
    TG_AnswerEnd();
    return -1;
  }
  return e;
}

static sharedEntity_t *TG_Ent(int n) { return &tg_entities[n].shared; }

// "x,y,z" into v; missing components stay as they were.
static void TG_ParseVec(const char *text, vec3_t v) {
  for (int i = 0; i < 3 && *text; i++) {
    v[i] = (float)atof(text);
    const char *comma = strchr(text, ',');
    if (!comma) break;
    text = comma + 1;
  }
}

// The value of key in an info string "\key\value\...", or "".
static void TG_InfoValue(const char *info, const char *key, char *out, int size) {
  out[0] = 0;
  const char *p = info;
  while (*p == '\\') {
    p++;
    const char *k = p;
    while (*p && *p != '\\') p++;
    int klen = (int)(p - k);
    if (*p != '\\') return;
    p++;
    const char *v = p;
    while (*p && *p != '\\') p++;
    if (klen == (int)strlen(key) && !strncmp(k, key, klen)) {
      int vlen = (int)(p - v);
      if (vlen > size - 1) vlen = size - 1;
      memcpy(out, v, vlen);
      out[vlen] = 0;
      return;
    }
  }
}

static void TG_AddTrace(const trace_t *tr) {
  TG_Add(" fraction=%.6f", tr->fraction);
  TG_AddVec("endpos", tr->endpos);
  TG_Add(" allsolid=%d startsolid=%d", (int)tr->allsolid, (int)tr->startsolid);
  TG_AddVec("normal", tr->plane.normal);
  TG_Add(" dist=%.6f contents=%d surfaceFlags=%d entityNum=%d", tr->plane.dist, tr->contents, tr->surfaceFlags,
         tr->entityNum);
}

// ---- probes: world and entities

// t_trace sx sy sz ex ey ez [minx miny minz maxx maxy maxz [mask [capsule [pass]]]]
static void TG_ProbeTrace(int client) {
  if (TG_Argc() < 7) return TG_Usage("t_trace", "sx sy sz ex ey ez [mins maxs [mask [capsule [pass]]]]");
  vec3_t start, end, mins, maxs;
  TG_ArgVec(1, start, 0);
  TG_ArgVec(4, end, 0);
  TG_ArgVec(7, mins, 0);
  TG_ArgVec(10, maxs, 0);
  int mask = TG_ArgInt(13, CONTENTS_SOLID | CONTENTS_BODY);
  int capsule = TG_ArgInt(14, 0);
  int pass = TG_ArgInt(15, ENTITYNUM_NONE);
  trace_t tr;
  memset(&tr, 0, sizeof(tr));
  TG_Call(capsule ? G_TRACECAPSULE : G_TRACE, &tr, start, mins, maxs, end, pass, mask);
  TG_AnswerBegin("t_trace");
  TG_AddTrace(&tr);
  TG_AnswerEnd();
}

// t_contents x y z [pass]
static void TG_ProbeContents(int client) {
  if (TG_Argc() < 4) return TG_Usage("t_contents", "x y z [pass]");
  vec3_t p;
  TG_ArgVec(1, p, 0);
  int contents = (int)TG_Call(G_POINT_CONTENTS, p, TG_ArgInt(4, ENTITYNUM_NONE));
  TG_AnswerBegin("t_contents");
  TG_Add(" contents=%d", contents);
  TG_AnswerEnd();
}

// t_pvs x1 y1 z1 x2 y2 z2: both visibility calls
static void TG_ProbePvs(int client) {
  if (TG_Argc() < 7) return TG_Usage("t_pvs", "x1 y1 z1 x2 y2 z2");
  vec3_t a, b;
  TG_ArgVec(1, a, 0);
  TG_ArgVec(4, b, 0);
  int pvs = (int)TG_Call(G_IN_PVS, a, b);
  int ignore = (int)TG_Call(G_IN_PVS_IGNORE_PORTALS, a, b);
  TG_AnswerBegin("t_pvs");
  TG_Add(" pvs=%d ignoreportals=%d", pvs, ignore);
  TG_AnswerEnd();
}

// t_areas area1 area2
static void TG_ProbeAreas(int client) {
  if (TG_Argc() < 3) return TG_Usage("t_areas", "area1 area2");
  int connected = (int)TG_Call(G_AREAS_CONNECTED, TG_ArgInt(1, 0), TG_ArgInt(2, 0));
  TG_AnswerBegin("t_areas");
  TG_Add(" connected=%d", connected);
  TG_AnswerEnd();
}

// t_portal ent open
static void TG_ProbePortal(int client) {
  int e = TG_EntityArg("t_portal", 1);
  if (e < 0) return;
  int open = TG_ArgInt(2, 1);
  TG_Call(G_ADJUST_AREA_PORTAL_STATE, TG_Ent(e), open);
  TG_AnswerBegin("t_portal");
  TG_Add(" ent=%d open=%d", e, open);
  TG_AnswerEnd();
}

// t_inbox minx miny minz maxx maxy maxz [max]; max may be negative
static void TG_ProbeInBox(int client) {
  if (TG_Argc() < 7) return TG_Usage("t_inbox", "minx miny minz maxx maxy maxz [max]");
  vec3_t mins, maxs;
  TG_ArgVec(1, mins, 0);
  TG_ArgVec(4, maxs, 0);
  int max = TG_ArgInt(7, TG_MAX_ENTITIES);
  if (max > TG_MAX_ENTITIES) max = TG_MAX_ENTITIES;
  // room for every entity whatever max says: a server that ignored a
  // negative max could write that many
  static int list[TG_MAX_ENTITIES + 16];
  int count = (int)TG_Call(G_ENTITIES_IN_BOX, mins, maxs, list, max);
  TG_AnswerBegin("t_inbox");
  TG_Add(" count=%d list=", count);
  for (int i = 0; i < count && i < TG_INBOX_SHOWN && i < TG_MAX_ENTITIES; i++) TG_Add(i ? ",%d" : "%d", list[i]);
  TG_AnswerEnd();
}

// t_contact minx miny minz maxx maxy maxz ent [capsule]
static void TG_ProbeContact(int client) {
  if (TG_Argc() < 8) return TG_Usage("t_contact", "minx miny minz maxx maxy maxz ent [capsule]");
  int e = TG_EntityArg("t_contact", 7);
  if (e < 0) return;
  vec3_t mins, maxs;
  TG_ArgVec(1, mins, 0);
  TG_ArgVec(4, maxs, 0);
  int capsule = TG_ArgInt(8, 0);
  int contact = (int)TG_Call(capsule ? G_ENTITY_CONTACTCAPSULE : G_ENTITY_CONTACT, mins, maxs, TG_Ent(e));
  TG_AnswerBegin("t_contact");
  TG_Add(" contact=%d", contact);
  TG_AnswerEnd();
}

// The whole networked state of one entity, hashed (FNV-1a over its bytes):
// the test client game module hashes its snapshot copies the same way.
static unsigned TG_StateHash(const entityState_t *s) {
  const unsigned char *b = (const unsigned char *)s;
  unsigned h = 2166136261u;
  for (size_t i = 0; i < sizeof(*s); i++) h = (h ^ b[i]) * 16777619u;
  return h;
}

static void TG_AnswerEntity(const char *cmd, int e) {
  const sharedEntity_t *ent = TG_Ent(e);
  TG_AnswerBegin(cmd);
  TG_Add(" ent=%d number=%d linked=%d linkcount=%d solid=%d modelindex=%d bmodel=%d contents=%d svFlags=%d", e,
         ent->s.number, (int)ent->r.linked, ent->r.linkcount, ent->s.solid, ent->s.modelindex, (int)ent->r.bmodel,
         ent->r.contents, ent->r.svFlags);
  TG_AddVec("mins", ent->r.mins);
  TG_AddVec("maxs", ent->r.maxs);
  TG_AddVec("absmin", ent->r.absmin);
  TG_AddVec("absmax", ent->r.absmax);
  TG_Add(" inuse=%d hash=%08x etype=%d", tg_entities[e].inUse, TG_StateHash(&ent->s), ent->s.eType);
  TG_AddVec("trbase", ent->s.pos.trBase);
  TG_AddVec("origin", ent->s.origin);
  TG_AnswerEnd();
}

// t_link ent [flags=N] [single=N] [lo=N] [hi=N] [mins=x,y,z] [maxs=x,y,z]
//   [origin=x,y,z] [angles=x,y,z] [contents=N] [owner=N] [model=*N]
//   [cb=clientbits] [etype=N] [number=N]
static void TG_ProbeLink(int client) {
  int e = TG_EntityArg("t_link", 1);
  if (e < 0) return;
  tgEntity_t *te = &tg_entities[e];
  sharedEntity_t *ent = &te->shared;
  ent->s.number = e;
  te->inUse = 1;
  for (int i = 2; i < TG_Argc(); i++) {
    const char *arg = TG_Argv(i);
    const char *eq = strchr(arg, '=');
    if (!eq) continue;
    int klen = (int)(eq - arg);
    const char *v = eq + 1;
    auto is = [&](const char *key) { return klen == (int)strlen(key) && !strncmp(arg, key, klen); };
    if (is("flags")) ent->r.svFlags = (int)strtol(v, nullptr, 0);
    else if (is("single")) ent->r.singleClient = atoi(v);
    else if (is("lo")) ent->r.loMask = (int)strtoul(v, nullptr, 0);
    else if (is("hi")) ent->r.hiMask = (int)strtoul(v, nullptr, 0);
    else if (is("mins")) TG_ParseVec(v, ent->r.mins);
    else if (is("maxs")) TG_ParseVec(v, ent->r.maxs);
    else if (is("origin")) {
      TG_ParseVec(v, ent->r.currentOrigin);
      memcpy(ent->s.origin, ent->r.currentOrigin, sizeof(vec3_t));
      memcpy(ent->s.pos.trBase, ent->r.currentOrigin, sizeof(vec3_t));
    } else if (is("angles")) {
      TG_ParseVec(v, ent->r.currentAngles);
      memcpy(ent->s.angles, ent->r.currentAngles, sizeof(vec3_t));
    } else if (is("contents")) ent->r.contents = (int)strtol(v, nullptr, 0);
    else if (is("owner")) ent->r.ownerNum = atoi(v);
    else if (is("model")) TG_Call(G_SET_BRUSH_MODEL, ent, v);
    else if (is("cb")) {
      te->snapshotClients = (int)strtoul(v, nullptr, 0);
      ent->r.snapshotCallback = brtrue;
    } else if (is("etype")) ent->s.eType = atoi(v);
    else if (is("number")) ent->s.number = atoi(v);  // a wrong number, for the server's checks
  }
  TG_Call(G_LINKENTITY, ent);
  TG_AnswerEntity("t_link", e);
}

// t_unlink ent
static void TG_ProbeUnlink(int client) {
  int e = TG_EntityArg("t_unlink", 1);
  if (e < 0) return;
  TG_Call(G_UNLINKENTITY, TG_Ent(e));
  tg_entities[e].inUse = 0;
  TG_AnswerEntity("t_unlink", e);
}

// t_ent ent: the entity as the server left it
static void TG_ProbeEnt(int client) {
  int e = TG_EntityArg("t_ent", 1);
  if (e >= 0) TG_AnswerEntity("t_ent", e);
}

// ---- probes: configuration strings and commands

static void TG_AnswerConfigString(const char *cmd, int index) {
  tg_csBuffer[0] = 0;
  TG_Call(G_GET_CONFIGSTRING, index, tg_csBuffer, (int)sizeof(tg_csBuffer));
  TG_AnswerBegin(cmd);
  TG_Add(" index=%d len=%d", index, (int)strlen(tg_csBuffer));
  TG_Add(" text=%.200s", tg_csBuffer);
  TG_AnswerEnd();
}

// t_cs index text...
static void TG_ProbeConfigString(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_cs", "index [text...]");
  char text[TG_ARG];
  TG_ArgsFrom(2, text, sizeof(text));
  int index = TG_ArgInt(1, 0);
  TG_Call(G_SET_CONFIGSTRING, index, text);
  TG_AnswerConfigString("t_cs", index);
}

// t_getcs index
static void TG_ProbeGetConfigString(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_getcs", "index");
  TG_AnswerConfigString("t_getcs", TG_ArgInt(1, 0));
}

// t_cslong index n [escapes]: n characters, with escapes every other one a
// backslash or a double quote, so the quoted form is far longer than n
static void TG_ProbeConfigStringLong(int client) {
  if (TG_Argc() < 3) return TG_Usage("t_cslong", "index n [escapes]");
  int index = TG_ArgInt(1, 0);
  int n = TG_ArgInt(2, 0);
  int escapes = TG_ArgInt(3, 0);
  if (n < 0) n = 0;
  if (n > TG_CSLONG_MAX) n = TG_CSLONG_MAX;
  for (int i = 0; i < n; i++) {
    if (escapes && (i & 1)) tg_csBuffer[i] = (i & 2) ? '"' : '\\';
    else tg_csBuffer[i] = (char)('a' + i % 26);
  }
  tg_csBuffer[n] = 0;
  TG_Call(G_SET_CONFIGSTRING, index, tg_csBuffer);
  TG_AnswerConfigString("t_cslong", index);
}

// t_spam client n: n reliable commands to one client
static void TG_ProbeSpam(int client) {
  if (TG_Argc() < 3) return TG_Usage("t_spam", "client n");
  int target = TG_ArgInt(1, 0);
  int n = TG_ArgInt(2, 0);
  char cmd[64];
  for (int i = 0; i < n; i++) {
    snprintf(cmd, sizeof(cmd), "print \"tg_spam %d\n\"", i);
    TG_Call(G_SEND_SERVER_COMMAND, target, cmd);
  }
  TG_AnswerBegin("t_spam");
  TG_Add(" client=%d n=%d", target, n);
  TG_AnswerEnd();
}

// t_say text...: a broadcast print
static void TG_ProbeSay(int client) {
  char text[TG_ARG], cmd[TG_ARG + 32];
  TG_ArgsFrom(1, text, 900);
  snprintf(cmd, sizeof(cmd), "print \"%s\n\"", text);
  TG_Call(G_SEND_SERVER_COMMAND, -1, cmd);
  TG_AnswerBegin("t_say");
  TG_Add(" sent=1");
  TG_AnswerEnd();
}

// t_servercmd client word...: one server command to any client number (-1
// all, -2 the server console); words holding spaces are quoted again
static void TG_ProbeServerCommand(int client) {
  if (TG_Argc() < 3) return TG_Usage("t_servercmd", "client word...");
  char text[TG_ARG];
  int len = 0;
  text[0] = 0;
  for (int i = 2; i < TG_Argc() && len < (int)sizeof(text) - 1; i++) {
    const char *word = TG_Argv(i);
    const char *quote = strchr(word, ' ') ? "\"" : "";
    len += snprintf(text + len, sizeof(text) - len, "%s%s%s%s", i > 2 ? " " : "", quote, word, quote);
    if (len >= (int)sizeof(text)) len = sizeof(text) - 1;
  }
  int target = TG_ArgInt(1, 0);
  TG_Call(G_SEND_SERVER_COMMAND, target, text);
  TG_AnswerBegin("t_servercmd");
  TG_Add(" client=%d", target);
  TG_AnswerEnd();
}

// t_drop client reason...
static void TG_ProbeDrop(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_drop", "client [reason...]");
  char reason[TG_ARG];
  TG_ArgsFrom(2, reason, sizeof(reason));
  int target = TG_ArgInt(1, 0);
  TG_Call(G_DROP_CLIENT, target, reason);
  TG_AnswerBegin("t_drop");
  TG_Add(" client=%d", target);
  TG_AnswerEnd();
}

// t_userinfo client / t_serverinfo
static void TG_ProbeUserinfo(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_userinfo", "client");
  char info[TG_USERINFO];
  info[0] = 0;
  int target = TG_ArgInt(1, 0);
  TG_Call(G_GET_USERINFO, target, info, (int)sizeof(info));
  TG_AnswerBegin("t_userinfo");
  TG_Add(" client=%d len=%d info=%.900s", target, (int)strlen(info), info);
  TG_AnswerEnd();
}

// t_setuserinfo client info: the info text is one argument (quote it)
static void TG_ProbeSetUserinfo(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_setuserinfo", "client [info]");
  int target = TG_ArgInt(1, 0);
  TG_Call(G_SET_USERINFO, target, TG_Argc() > 2 ? TG_Argv(2) : "");
  TG_AnswerBegin("t_setuserinfo");
  TG_Add(" client=%d", target);
  TG_AnswerEnd();
}

// t_usercmd client: the client's last user command
static void TG_ProbeUsercmd(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_usercmd", "client");
  int target = TG_ArgInt(1, 0);
  usercmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  TG_Call(G_GET_USERCMD, target, &cmd);
  TG_AnswerBegin("t_usercmd");
  TG_Add(" client=%d serverTime=%d forwardmove=%d rightmove=%d upmove=%d", target, cmd.serverTime,
         cmd.forwardmove, cmd.rightmove, cmd.upmove);
  TG_AnswerEnd();
}

static void TG_ProbeServerinfo(int client) {
  char info[TG_USERINFO];
  info[0] = 0;
  TG_Call(G_GET_SERVERINFO, info, (int)sizeof(info));
  TG_AnswerBegin("t_serverinfo");
  TG_Add(" len=%d info=%.900s", (int)strlen(info), info);
  TG_AnswerEnd();
}

// t_tokens: walks the map's entity text through G_GET_ENTITY_TOKEN
static void TG_ProbeTokens(int client) {
  char token[TG_ARG], first[64];
  int count = 0;
  first[0] = 0;
  while (count < 100000 && TG_Call(G_GET_ENTITY_TOKEN, token, (int)sizeof(token))) {
    if (count == 0) snprintf(first, sizeof(first), "%.63s", token);
    count++;
  }
  TG_AnswerBegin("t_tokens");
  TG_Add(" count=%d first=%s", count, first);
  TG_AnswerEnd();
}

// ---- probes: services

// t_addbot [slot]
static void TG_ProbeAddBot(int client) {
  int slot = (int)TG_Call(G_BOT_ALLOCATE_CLIENT, TG_ArgInt(1, 0));
  if (slot >= 0 && slot < TG_MAX_CLIENTS) TG_Ent(slot)->r.svFlags |= SVF_BOT_CLIENT;
  TG_AnswerBegin("t_addbot");
  TG_Add(" client=%d", slot);
  TG_AnswerEnd();
}

// t_freebot n
static void TG_ProbeFreeBot(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_freebot", "client");
  int slot = TG_ArgInt(1, 0);
  TG_Call(G_BOT_FREE_CLIENT, slot);
  int flags = slot >= 0 && slot < TG_MAX_CLIENTS ? TG_Ent(slot)->r.svFlags : 0;
  TG_AnswerBegin("t_freebot");
  TG_Add(" client=%d svFlags=%d", slot, flags);
  TG_AnswerEnd();
}

// t_botmsg n
static void TG_ProbeBotMessage(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_botmsg", "client");
  char buf[TG_ARG];
  buf[0] = 0;
  int slot = TG_ArgInt(1, 0);
  int r = (int)TG_Call(BOT_GET_CONSOLE_MESSAGE, slot, buf, (int)sizeof(buf));
  TG_AnswerBegin("t_botmsg");
  TG_Add(" client=%d result=%d", slot, r);
  TG_AnswerEnd();
}

// t_tag file name [client]
static void TG_ProbeTag(int client) {
  if (TG_Argc() < 3) return TG_Usage("t_tag", "file name [client]");
  int file = (int)TG_Call(G_REGISTERTAG, TG_Argv(1));
  orientation_t o;
  memset(&o, 0, sizeof(o));
  int found = (int)TG_Call(G_GETTAG, TG_ArgInt(3, 0), file, TG_Argv(2), &o);
  TG_AnswerBegin("t_tag");
  TG_Add(" file=%d found=%d", file, found);
  TG_AddVec("origin", o.origin);
  TG_AddVec("axis0", o.axis[0]);
  TG_AddVec("axis1", o.axis[1]);
  TG_AddVec("axis2", o.axis[2]);
  TG_AnswerEnd();
}

static int TG_HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// t_msg client hexbytes | t_msg client #N: N pattern bytes; N may be
// negative or above the mailbox, for the server's checks
static void TG_ProbeMessage(int client) {
  if (TG_Argc() < 3) return TG_Usage("t_msg", "client hexbytes|#length");
  int target = TG_ArgInt(1, 0);
  const char *data = TG_Argv(2);
  int len = 0;
  if (data[0] == '#') {
    len = atoi(data + 1);
    int fill = len < 0 ? 0 : len > TG_MSG_BUFFER ? TG_MSG_BUFFER : len;
    for (int i = 0; i < fill; i++) tg_msgBuffer[i] = (char)(i & 0xff);
  } else {
    for (; data[2 * len] && data[2 * len + 1] && len < TG_MSG_BUFFER; len++) {
      int hi = TG_HexDigit(data[2 * len]), lo = TG_HexDigit(data[2 * len + 1]);
      if (hi < 0 || lo < 0) break;
      tg_msgBuffer[len] = (char)(hi << 4 | lo);
    }
  }
  TG_Call(G_SENDMESSAGE, target, tg_msgBuffer, len);
  TG_AnswerBegin("t_msg");
  TG_Add(" client=%d length=%d status=%d", target, len, (int)TG_Call(G_MESSAGESTATUS, target));
  TG_AnswerEnd();
}

// A whole small file into text (cut to size - 1), trailing white space dropped.
static void TG_ReadTextFile(const char *name, char *text, int size) {
  fileHandle_t f = 0;
  int len = (int)TG_Call(G_FS_FOPEN_FILE, name, &f, TG_FS_READ);
  text[0] = 0;
  if (!f) return;
  if (len < 0) len = 0;
  if (len > size - 1) len = size - 1;
  TG_Call(G_FS_READ, text, len, f);
  TG_Call(G_FS_FCLOSE_FILE, f);
  text[len] = 0;
  while (len > 0 && (unsigned char)text[len - 1] <= ' ') text[--len] = 0;
}

// t_write name text...: writes the text (and a line end) to a file under the home path
static void TG_ProbeWrite(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_write", "name [text...]");
  char text[TG_ARG];
  TG_ArgsFrom(2, text, (int)sizeof(text) - 1);
  strcat(text, "\n");
  fileHandle_t f = 0;
  TG_Call(G_FS_FOPEN_FILE, TG_Argv(1), &f, TG_FS_WRITE);
  int written = f ? (int)TG_Call(G_FS_WRITE, text, (int)strlen(text), f) : -1;
  if (f) TG_Call(G_FS_FCLOSE_FILE, f);
  TG_AnswerBegin("t_write");
  TG_Add(" handle=%d written=%d", (int)f, written);
  TG_AnswerEnd();
}

// t_read name: the first line of a file through the search path
static void TG_ProbeRead(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_read", "name");
  char text[TG_ARG];
  TG_ReadTextFile(TG_Argv(1), text, 900);
  TG_AnswerBegin("t_read");
  TG_Add(" len=%d text=%s", (int)strlen(text), text);
  TG_AnswerEnd();
}

// t_rename from to
static void TG_ProbeRename(int client) {
  if (TG_Argc() < 3) return TG_Usage("t_rename", "from to");
  TG_Call(G_FS_RENAME, TG_Argv(1), TG_Argv(2));
  TG_AnswerBegin("t_rename");
  TG_Add(" done=1");
  TG_AnswerEnd();
}

// t_msgstatus client
static void TG_ProbeMessageStatus(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_msgstatus", "client");
  int target = TG_ArgInt(1, 0);
  TG_AnswerBegin("t_msgstatus");
  TG_Add(" client=%d status=%d", target, (int)TG_Call(G_MESSAGESTATUS, target));
  TG_AnswerEnd();
}

// t_rsa client | t_rsa key HEX | t_rsa file NAME: a challenge for a
// player's public key, a given one, or one read from a file (a 2048-bit key
// is longer than a console line). A player's challenge is also sent to that
// client as "pubkey_decrypt <hex>"; its "pubkey_identify" answer is checked
// ("tg_identify client=<n> ok=<0|1>"). The texts are long, so each goes in an answer of its own
// after the summary: "part=clear text=..." and "part=enc text=...".
static void TG_ProbeRsa(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_rsa", "client | key HEX");
  static char key[TG_RSA_TEXT], clear[TG_RSA_TEXT], enc[TG_RSA_TEXT];
  key[0] = clear[0] = enc[0] = 0;
  int target = -1;
  if (!strcmp(TG_Argv(1), "key")) {
    snprintf(key, sizeof(key), "%s", TG_Argv(2));
  } else if (!strcmp(TG_Argv(1), "file")) {
    TG_ReadTextFile(TG_Argv(2), key, (int)sizeof(key));
  } else {
    target = TG_ArgInt(1, 0);
    TG_Call(G_GETPLAYERPUBKEY, target, key, (int)sizeof(key));
  }
  int ok = (int)TG_Call(G_RSA_GENMSG, key, clear, enc);
  TG_AnswerBegin("t_rsa");
  TG_Add(" client=%d ok=%d keylen=%d clearlen=%d enclen=%d", target, ok, (int)strlen(key), (int)strlen(clear),
         (int)strlen(enc));
  TG_AnswerEnd();
  TG_AnswerBegin("t_rsa");
  TG_Add(" part=clear text=%s", clear);
  TG_AnswerEnd();
  TG_AnswerBegin("t_rsa");
  TG_Add(" part=enc text=%s", enc);
  TG_AnswerEnd();
  // A player's own key: the challenge goes to that client, whose answer is checked.
  if (ok && target >= 0 && target < TG_MAX_CLIENTS) {
    snprintf(tg_rsaClear[target], sizeof(tg_rsaClear[target]), "%s", clear);
    static char cmd[TG_RSA_TEXT + 32];
    snprintf(cmd, sizeof(cmd), "pubkey_decrypt %s", enc);
    TG_Call(G_SEND_SERVER_COMMAND, target, cmd);
  }
}

// t_gamestat text...
static void TG_ProbeGameStat(int client) {
  char text[TG_ARG];
  TG_ArgsFrom(1, text, sizeof(text));
  TG_Call(G_SEND_GAMESTAT, text);
  TG_AnswerBegin("t_gamestat");
  TG_Add(" sent=1");
  TG_AnswerEnd();
}

// t_quote text... (the whole rest of the line as one text)
static void TG_ProbeQuote(int client) {
  char text[TG_ARG], quoted[TG_ARG * 2];
  TG_ArgsFrom(1, text, sizeof(text));
  quoted[0] = 0;
  TG_Call(G_QUOTESTRING, text, quoted, (int)sizeof(quoted));
  TG_AnswerBegin("t_quote");
  TG_Add(" len=%d text=%.900s", (int)strlen(quoted), quoted);
  TG_AnswerEnd();
}

// t_md5 text [size]: the digest of the text's bytes into a buffer of size (33)
static void TG_ProbeMd5(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_md5", "text [size]");
  char text[TG_ARG];
  snprintf(text, sizeof(text), "%s", TG_Argv(1));
  int size = TG_ArgInt(2, 33);
  char digest[TG_ARG];
  if (size < 0 || size > (int)sizeof(digest)) size = sizeof(digest);
  memset(digest, 0, sizeof(digest));
  TG_Call(G_GENFINGERPRINT, text, (int)strlen(text), digest, size);
  TG_AnswerBegin("t_md5");
  TG_Add(" md5=%.64s", digest);
  TG_AnswerEnd();
}

// t_error text...: a drop error raised inside a module call
static void TG_ProbeError(int client) {
  char text[TG_ARG];
  TG_ArgsFrom(1, text, sizeof(text));
  TG_Call(G_ERROR, text);
}

// t_sound name: registers a sound and asks its length
static void TG_ProbeSound(int client) {
  const char *name = TG_Argc() > 1 ? TG_Argv(1) : TG_SOUND;
  int handle = (int)TG_Call(G_REGISTERSOUND, name, 0);
  int length = (int)TG_Call(G_GET_SOUND_LENGTH, handle);
  TG_AnswerBegin("t_sound");
  TG_Add(" handle=%d length=%d", handle, length);
  TG_AnswerEnd();
}

// ---- probes: the module's own state

// t_frame: the last GAME_RUN_FRAME level time and the frames run since GAME_INIT
static void TG_ProbeFrame(int client) {
  TG_AnswerBegin("t_frame");
  TG_Add(" time=%d frames=%d inittime=%d", tg_lastFrameTime, tg_frameCount, tg_initTime);
  TG_AnswerEnd();
}

// t_state: GAME_INIT calls (of this process, kept in a setting because a
// restart reloads the library, and of this library instance) and the last
// restart flag
static void TG_ProbeState(int client) {
  TG_AnswerBegin("t_state");
  TG_Add(" inits=%d instanceinits=%d restart=%d door=%d", TG_CvarInt("tg_inits"), tg_initCount, tg_lastRestart,
         tg_doorOpen);
  TG_AnswerEnd();
}

// t_cvar name
static void TG_ProbeCvar(int client) {
  if (TG_Argc() < 2) return TG_Usage("t_cvar", "name");
  char value[TG_ARG];
  const char *name = TG_Argv(1);
  TG_CvarString(name, value, 900);
  TG_AnswerBegin("t_cvar");
  TG_Add(" name=%s value=%s", name, value);
  TG_AnswerEnd();
}

// t_ps client: a player state as the module keeps it
static void TG_ProbePlayerState(int client) {
  int c = TG_ArgInt(1, 0);
  if (c < 0 || c >= TG_MAX_CLIENTS) return TG_Usage("t_ps", "client (0-63)");
  const playerState_t *ps = &tg_clients[c].ps;
  TG_AnswerBegin("t_ps");
  TG_Add(" client=%d commandTime=%d ping=%d", c, ps->commandTime, ps->ping);
  TG_AddVec("origin", ps->origin);
  TG_AnswerEnd();
}

static const tgProbeEntry_t tg_probes[] = {
    {"t_trace", TG_ProbeTrace},
    {"t_contents", TG_ProbeContents},
    {"t_pvs", TG_ProbePvs},
    {"t_areas", TG_ProbeAreas},
    {"t_portal", TG_ProbePortal},
    {"t_inbox", TG_ProbeInBox},
    {"t_contact", TG_ProbeContact},
    {"t_link", TG_ProbeLink},
    {"t_unlink", TG_ProbeUnlink},
    {"t_ent", TG_ProbeEnt},
    {"t_cs", TG_ProbeConfigString},
    {"t_getcs", TG_ProbeGetConfigString},
    {"t_cslong", TG_ProbeConfigStringLong},
    {"t_spam", TG_ProbeSpam},
    {"t_say", TG_ProbeSay},
    {"t_servercmd", TG_ProbeServerCommand},
    {"t_drop", TG_ProbeDrop},
    {"t_userinfo", TG_ProbeUserinfo},
    {"t_serverinfo", TG_ProbeServerinfo},
    {"t_setuserinfo", TG_ProbeSetUserinfo},
    {"t_usercmd", TG_ProbeUsercmd},
    {"t_tokens", TG_ProbeTokens},
    {"t_addbot", TG_ProbeAddBot},
    {"t_freebot", TG_ProbeFreeBot},
    {"t_botmsg", TG_ProbeBotMessage},
    {"t_tag", TG_ProbeTag},
    {"t_msg", TG_ProbeMessage},
    {"t_msgstatus", TG_ProbeMessageStatus},
    {"t_rsa", TG_ProbeRsa},
    {"t_write", TG_ProbeWrite},
    {"t_read", TG_ProbeRead},
    {"t_rename", TG_ProbeRename},
    {"t_gamestat", TG_ProbeGameStat},
    {"t_quote", TG_ProbeQuote},
    {"t_md5", TG_ProbeMd5},
    {"t_error", TG_ProbeError},
    {"t_sound", TG_ProbeSound},
    {"t_frame", TG_ProbeFrame},
    {"t_state", TG_ProbeState},
    {"t_cvar", TG_ProbeCvar},
    {"t_ps", TG_ProbePlayerState},
};

// Runs the probe named by argument 0; 0 when there is none of that name.
static int TG_RunProbe(int client) {
  const char *name = TG_Argv(0);
  for (const tgProbeEntry_t &p : tg_probes) {
    if (strcmp(name, p.name)) continue;
    tg_answerClient = client;
    p.run(client);
    tg_answerClient = -1;
    return 1;
  }
  return 0;
}

// ---- the game entries

static int TG_Variant(const char *name) {
  const char *v = getenv("TG_VARIANT");
  return v && !strcmp(v, name);
}

static void TG_DoorInit(void) {
  tg_doorReady = 0;
  tg_doorOpen = 0;
  if (TG_CvarInt("tg_door") != 1) return;
  tgEntity_t *door = &tg_entities[TG_DOOR_ENTITY];
  door->shared.s.number = TG_DOOR_ENTITY;
  door->inUse = 1;
  TG_Call(G_SET_BRUSH_MODEL, &door->shared, "*1");
  TG_Call(G_LINKENTITY, &door->shared);
  memcpy(door->baseOrigin, door->shared.r.currentOrigin, sizeof(vec3_t));
  tg_doorReady = 1;
}

// Every tg_doorperiod milliseconds (0: never) the door rises or falls and
// its area portal opens or closes with it.
static void TG_DoorFrame(int levelTime) {
  if (!tg_doorReady) return;
  int period = TG_CvarInt("tg_doorperiod");
  if (period <= 0 || levelTime - tg_doorToggleTime < period) return;
  tg_doorToggleTime = levelTime;
  tg_doorOpen = !tg_doorOpen;
  tgEntity_t *door = &tg_entities[TG_DOOR_ENTITY];
  memcpy(door->shared.r.currentOrigin, door->baseOrigin, sizeof(vec3_t));
  if (tg_doorOpen) door->shared.r.currentOrigin[2] += TG_DOOR_LIFT;
  memcpy(door->shared.s.origin, door->shared.r.currentOrigin, sizeof(vec3_t));
  memcpy(door->shared.s.pos.trBase, door->shared.r.currentOrigin, sizeof(vec3_t));
  TG_Call(G_ADJUST_AREA_PORTAL_STATE, &door->shared, tg_doorOpen);
  TG_Call(G_LINKENTITY, &door->shared);
  TG_Printf("tg_door open=%d time=%d\n", tg_doorOpen, levelTime);
}

static void TG_Init(int levelTime, int seed, int restart) {
  tg_initDone = 0;
  tg_minimal = TG_Variant("minimal");
  const char *frameLog = getenv("TG_FRAMELOG");
  tg_frameLog = frameLog && !strcmp(frameLog, "1");
  if (TG_Variant("badabi")) TG_Call(TG_TRAP_VERSION, TG_ABI_MAJOR, TG_ABI_MINOR + 1);
  else if (!TG_Variant("noversion")) TG_Call(TG_TRAP_VERSION, TG_ABI_MAJOR, TG_ABI_MINOR);

  memset(tg_entities, 0, sizeof(tg_entities));
  memset(tg_clients, 0, sizeof(tg_clients));
  for (int i = 0; i < TG_MAX_ENTITIES; i++) tg_entities[i].shared.s.number = i;
  int count = TG_MAX_ENTITIES, size = (int)sizeof(tgEntity_t);
  if (TG_Variant("count1025")) count = TG_MAX_ENTITIES + 1;
  if (TG_Variant("smallent")) size = (int)sizeof(sharedEntity_t) - 4;
  if (!TG_Variant("noregister"))
    TG_Call(G_LOCATE_GAME_DATA, tg_entities, count, size, tg_clients, (int)sizeof(tgClient_t));

  tg_initCount++;
  tg_lastRestart = restart;
  tg_initTime = levelTime;
  tg_lastFrameTime = levelTime;
  tg_frameCount = 0;
  tg_doorToggleTime = levelTime;
  if (tg_minimal) {
    tg_initDone = 1;
    TG_Printf("tg_init time=%d restart=%d inits=%d sound=0\n", levelTime, restart, tg_initCount);
    return;
  }
  char inits[16];
  snprintf(inits, sizeof(inits), "%d", TG_CvarInt("tg_inits") + 1);
  TG_Call(G_CVAR_SET, "tg_inits", inits);

  // A dedicated server never starts sound: this call must still be safe.
  tg_sound = (int)TG_Call(G_REGISTERSOUND, TG_SOUND, 0);
  for (const tgProbeEntry_t &p : tg_probes) TG_Call(G_ADDCOMMAND, p.name);
  TG_DoorInit();
  tg_initDone = 1;
  TG_Printf("tg_init time=%d restart=%d inits=%d sound=%d\n", levelTime, restart, tg_initCount, tg_sound);
}

// After a GAME_INIT that failed half-way (the faulty variants) any system
// call would be an error raised while the server handles the first one.
static void TG_Shutdown(int restart) {
  if (!tg_initDone) return;
  tg_initDone = 0;
  if (!tg_minimal)
    for (const tgProbeEntry_t &p : tg_probes) TG_Call(G_REMOVECOMMAND, p.name);
  TG_Printf("tg_shutdown restart=%d\n", restart);
}

static intptr_t TG_ClientConnect(int client, int firstTime, int isBot) {
  if (tg_minimal) return 0;
  char info[TG_USERINFO], name[TG_USERINFO], refuse[TG_ARG];
  info[0] = 0;
  TG_Call(G_GET_USERINFO, client, info, (int)sizeof(info));
  TG_InfoValue(info, "name", name, sizeof(name));
  TG_CvarString("tg_refuse", refuse, sizeof(refuse));
  if (refuse[0] && !strcmp(refuse, name)) {
    TG_Printf("tg_connect client=%d refused=1 name=%s\n", client, name);
    // a native module's refusal is the text's own address
    return (intptr_t)TG_REFUSAL;
  }
  if (client >= 0 && client < TG_MAX_CLIENTS) tg_clients[client].connected = 1;
  TG_Printf("tg_connect client=%d first=%d bot=%d name=%s\n", client, firstTime, isBot, name);
  return 0;
}

static void TG_ClientBegin(int client) {
  if (client < 0 || client >= TG_MAX_CLIENTS) return;
  sharedEntity_t *ent = TG_Ent(client);
  static const vec3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
  ent->s.number = client;
  if (!tg_entities[client].inUse) {
    // spread the players over the floor, above it
    ent->r.currentOrigin[0] = TG_SPAWN_X + TG_SPAWN_STEP * (client % 8);
    ent->r.currentOrigin[1] = TG_SPAWN_Y + TG_SPAWN_STEP * (client / 8);
    ent->r.currentOrigin[2] = TG_SPAWN_Z;
  }
  memcpy(ent->r.mins, mins, sizeof(vec3_t));
  memcpy(ent->r.maxs, maxs, sizeof(vec3_t));
  ent->r.contents = CONTENTS_BODY;
  memcpy(ent->s.origin, ent->r.currentOrigin, sizeof(vec3_t));
  tg_entities[client].inUse = 1;
  tg_clients[client].ps.clientNum = client;
  TG_Call(G_LINKENTITY, ent);
  TG_Printf("tg_begin client=%d solid=%d\n", client, ent->s.solid);
}

static void TG_ClientThink(int client) {
  if (client < 0 || client >= TG_MAX_CLIENTS) return;
  usercmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  TG_Call(G_GET_USERCMD, client, &cmd);
  sharedEntity_t *ent = TG_Ent(client);
  playerState_t *ps = &tg_clients[client].ps;
  ent->r.currentOrigin[0] += cmd.forwardmove;
  ent->r.currentOrigin[1] += cmd.rightmove;
  memcpy(ent->s.origin, ent->r.currentOrigin, sizeof(vec3_t));
  memcpy(ent->s.pos.trBase, ent->r.currentOrigin, sizeof(vec3_t));
  memcpy(ps->origin, ent->r.currentOrigin, sizeof(vec3_t));
  ps->commandTime = cmd.serverTime;
  ps->clientNum = client;
  TG_Call(G_LINKENTITY, ent);
}

static void TG_ClientDisconnect(int client) {
  if (client < 0 || client >= TG_MAX_CLIENTS) return;
  TG_Call(G_UNLINKENTITY, TG_Ent(client));
  tg_entities[client].inUse = 0;
  tg_clients[client].connected = 0;
  TG_Printf("tg_disconnect client=%d\n", client);
}

static void TG_ClientCommand(int client) {
  if (tg_minimal) return;
  if (TG_RunProbe(client)) return;
  if (!strcmp(TG_Argv(0), "pubkey_identify") && client >= 0 && client < TG_MAX_CLIENTS) {
    int ok = tg_rsaClear[client][0] && !strcmp(TG_Argv(1), tg_rsaClear[client]);
    TG_Printf("tg_identify client=%d ok=%d\n", client, ok);
    tg_rsaClear[client][0] = 0;
    return;
  }
  char args[TG_ARG];
  TG_ArgsFrom(0, args, 900);
  TG_Printf("tg_clientcmd client=%d argc=%d text=%s\n", client, TG_Argc(), args);
}

static void TG_MessageReceived(int client, const unsigned char *bytes, int count, int lastCommandTime) {
  char line[TG_ANSWER];
  int len = snprintf(line, sizeof(line), "tg_message client=%d bytes=%d time=%d hex=", client, count,
                     lastCommandTime);
  for (int i = 0; bytes && i < count && i < TG_HEX_BYTES_LOGGED; i++)
    len += snprintf(line + len, sizeof(line) - len, "%02x", bytes[i]);
  snprintf(line + len, sizeof(line) - len, "\n");
  TG_Print(line);
}

// ---- the entry points

TG_EXPORT void dllEntry(tgSyscall_t syscallptr) { tg_syscall = syscallptr; }

TG_EXPORT intptr_t vmMain(int command, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                          int a9, int a10, int a11, int a12, int a13, int a14, int a15) {
  switch (command) {
  case GAME_INIT: TG_Init(a0, a1, a2); return 0;
  case GAME_SHUTDOWN: TG_Shutdown(a0); return 0;
  case GAME_CLIENT_CONNECT: return TG_ClientConnect(a0, a1, a2);
  case GAME_CLIENT_BEGIN: TG_ClientBegin(a0); return 0;
  case GAME_CLIENT_USERINFO_CHANGED: TG_Printf("tg_userinfo client=%d\n", a0); return 0;
  case GAME_CLIENT_DISCONNECT: TG_ClientDisconnect(a0); return 0;
  case GAME_CLIENT_COMMAND: TG_ClientCommand(a0); return 0;
  case GAME_CLIENT_THINK: TG_ClientThink(a0); return 0;
  case GAME_RUN_FRAME:
    tg_lastFrameTime = a0;
    tg_frameCount++;
    if (tg_frameLog) TG_Printf("tg_frame time=%d frames=%d\n", a0, tg_frameCount);
    if (!tg_minimal) {
      // A game frame that fails: the setting tg_frameerror holds the error's text.
      char frameError[256];
      TG_CvarString("tg_frameerror", frameError, sizeof(frameError));
      if (frameError[0]) TG_Call(G_ERROR, frameError);
    }
    TG_DoorFrame(a0);
    return 0;
  case GAME_CONSOLE_COMMAND: return tg_minimal ? 0 : TG_RunProbe(-1);
  case GAME_SNAPSHOT_CALLBACK:
    if (a0 < 0 || a0 >= TG_MAX_ENTITIES || a1 < 0 || a1 >= 32) return 1;
    return (tg_entities[a0].snapshotClients >> a1) & 1;
  case GAME_MESSAGERECEIVED:
    // a native module gets the engine's own address of the bytes
    TG_MessageReceived(a0, (const unsigned char *)(intptr_t)a1, a2, a3);
    return 0;
  }
  return -1;
}
