// sv_game.cpp: the game module host: creating, restarting and unloading
// `bragame`, the entry calls the server makes into it, and the system calls
// 256-323 it makes back (one table of handlers), with the entity arrays it
// registers, bot slots, tag files, binary messages and the RSA challenge.
// Owns gvm. Main thread only. Every number, size and address that arrives
// from the module is checked here before use: a bytecode module against its
// data segment at every call; a native module is trusted code, but what it
// registers is still checked, because a bad registration corrupts the
// server's own arrays. Never writes into module memory before the check.
#include "server.h"

#include "client/snd_public.h"
#include "crypto.h"

#include <arpa/inet.h>
#include <gmp.h>
#include <math.h>
#include <nettle/rsa.h>

// ---- limits
#define SV_GAME_MODULE "bragame"
#define SV_NEW_SHLIB_TARGET "game.so"
#define BOT_RATE 16384
#define TAG_FILE_VERSION 1
#define TAG_NAME_BYTES 64      // a record's NUL-padded name
#define MAX_USABLE_TAGS (MAX_SERVER_TAGS - 1)
#define SHARED_CONFIG_TEXT 1024 // "rcon <password> !readconfig", cut to this
#define RSA_CHALLENGE_BYTES 245 // fills a 2048-bit PKCS#1 v1.5 block
#define RSA_CLEARTEXT_HEX (2 * RSA_CHALLENGE_BYTES + 1)
#define RSA_MAX_MODULUS_HEX 512 // what a "connect" keeps of a public key
#define RSA_EXPONENT 65537

static_assert(G_GETPLAYERPUBKEY == 323, "the game system calls end at 323");
static_assert(G_TRAP_END - G_PRINT == 68, "68 game system calls");

vm_t *gvm;

// ---- arguments from the module

// A text argument: a null address reads as the empty string.
static const char *SV_GameString(intptr_t address) {
  const char *text = (const char *)VM_ArgPtr(address);
  return text ? text : "";
}

// A vector the server only reads: a null address reads as the origin.
static const float *SV_GameVector(intptr_t address) {
  const float *v = (const float *)VM_ArgPtr(address);
  return v ? v : vec3_origin;
}

// A fixed-size record the server writes or must read: null is misuse. The
// record fits in the spare room after a bytecode segment, so the masked
// start is enough.
static void *SV_GameRecord(intptr_t address, const char *who) {
  void *p = VM_ArgPtr(address);
  if (!p) Com_Error(ERR_DROP, "%s: null pointer", who);
  return p;
}

// A (buffer, size) pair the server writes a text into: range-checked, and a
// size below 1 is misuse (the string copies need room for the NUL).
static char *SV_GameTextBuffer(intptr_t address, int size, const char *label) {
  VM_CheckBlock(address, (size_t)(uint32_t)size, label);
  if (size < 1) Com_Error(ERR_DROP, "%s: bad buffer size %i", label, size);
  char *buffer = (char *)VM_ArgPtr(address);
  if (!buffer) Com_Error(ERR_DROP, "%s: null pointer", label);
  return buffer;
}

static client_t *SV_GameClient(intptr_t clientNum) {
  if (!svs.clients || !sv_maxclients || clientNum < 0 || clientNum >= sv_maxclients->integer) return nullptr;
  return &svs.clients[clientNum];
}

// Entity records the server may address: client slot n uses record n
// whatever the registered count.
static int SV_GameEntityRecords(void) {
  int records = sv.num_entities;
  if (sv_maxclients && sv_maxclients->integer > records) records = sv_maxclients->integer;
  return records;
}

// An entity argument must be the start of one of the registered records.
static sharedEntity_t *SV_GameEntity(intptr_t address, const char *who) {
  byte *p = (byte *)VM_ArgPtr(address);
  byte *base = (byte *)sv.gentities;
  if (!p || !base || p < base) Com_Error(ERR_DROP, "%s: bad gEnt", who);
  uintptr_t offset = (uintptr_t)(p - base);
  if (offset % (uintptr_t)sv.gentitySize || offset / (uintptr_t)sv.gentitySize >= (uintptr_t)SV_GameEntityRecords())
    Com_Error(ERR_DROP, "%s: bad gEnt", who);
  return (sharedEntity_t *)p;
}

// A pass entity of a trace or contents query: anything that names no
// registered record means none, so the world code never looks past the array;
// -2 asks for the world alone.
static int SV_GamePassEntity(intptr_t passEntityNum) {
  if (passEntityNum == SV_PASS_WORLD_ONLY) return SV_PASS_WORLD_ONLY;
  if (passEntityNum < 0 || passEntityNum >= SV_GameEntityRecords()) return ENTITYNUM_NONE;
  return (int)passEntityNum;
}

// Names that become paths of a rename: the file system refuses the same
// names silently; the warning tells the operator why nothing moved.
static brboolean SV_SafeRenameName(const char *who, const char *name) {
  if (FS_CheckSafeGamePath(name)) return brtrue;
  Com_Printf(Trans_Gettext("WARNING: %s: refusing to rename \"%s\"\n"), who, name);
  return brfalse;
}

// ---- the shared entity arrays

sharedEntity_t *SV_GentityNum(int num) {
  if (!sv.gentities || num < 0 || num >= SV_GameEntityRecords()) Com_Error(ERR_DROP, "SV_GentityNum: bad num %i", num);
  return (sharedEntity_t *)((byte *)sv.gentities + sv.gentitySize * num);
}

playerState_t *SV_GameClientNum(int num) {
  if (!sv.gameClients || num < 0 || !sv_maxclients || num >= sv_maxclients->integer)
    Com_Error(ERR_DROP, "SV_GameClientNum: bad num %i", num);
  return (playerState_t *)((byte *)sv.gameClients + sv.gameClientSize * num);
}

int SV_NumForGentity(sharedEntity_t *ent) { return (int)(((byte *)ent - (byte *)sv.gentities) / sv.gentitySize); }

svEntity_t *SV_SvEntityForGentity(sharedEntity_t *gEnt) {
  if (!gEnt || gEnt->s.number < 0 || gEnt->s.number >= MAX_GENTITIES)
    Com_Error(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
  return &sv.svEntities[gEnt->s.number];
}

sharedEntity_t *SV_GEntityForSvEntity(svEntity_t *svEnt) { return SV_GentityNum((int)(svEnt - sv.svEntities)); }

// The module's registration. Every later index into the arrays (baselines,
// snapshots, client slots) trusts what passes here.
static void SV_LocateGameData(intptr_t entAddress, int count, int entSize, intptr_t psAddress, int psSize) {
  sharedEntity_t *ents = (sharedEntity_t *)VM_ArgPtr(entAddress);
  playerState_t *states = (playerState_t *)VM_ArgPtr(psAddress);
  int clients = sv_maxclients ? sv_maxclients->integer : 0;
  if (!ents || !states || count < 0 || count > MAX_GENTITIES || entSize < (int)sizeof(sharedEntity_t) ||
      psSize < (int)sizeof(playerState_t) || ((uintptr_t)ents | (uintptr_t)states | (unsigned)entSize | (unsigned)psSize) & 3)
    Com_Error(ERR_DROP, "SV_LocateGameData: bad parameters");
  uint64_t entBytes = (uint64_t)(count > clients ? count : clients) * (uint64_t)entSize;
  uint64_t psBytes = (uint64_t)clients * (uint64_t)psSize;
  if (entBytes > 0x7fffffff || psBytes > 0x7fffffff) Com_Error(ERR_DROP, "SV_LocateGameData: bad parameters");
  VM_CheckBlock(entAddress, (size_t)entBytes, "SV_LocateGameData");
  VM_CheckBlock(psAddress, (size_t)psBytes, "SV_LocateGameData");
  sv.gentities = ents;
  sv.num_entities = count;
  sv.gentitySize = entSize;
  sv.gameClients = states;
  sv.gameClientSize = psSize;
}

// ---- clients on the module's behalf

void SV_GameDropClient(int clientNum, const char *reason) {
  client_t *cl = SV_GameClient(clientNum);
  if (!cl) return;
  SV_DropClient(cl, reason);
}

void SV_GameSendServerCommand(int clientNum, const char *text) {
  if (clientNum == -1) {
    SV_SendServerCommand(nullptr, "%s", text);
  } else if (clientNum == -2) {
    SV_PrintTranslatedText(text, brfalse);
  } else if (client_t *cl = SV_GameClient(clientNum)) {
    SV_SendServerCommand(cl, "%s", text);
  }
}

const char *SV_GameClientConnect(int clientNum, brboolean firstTime, brboolean isBot) {
  intptr_t denied = VM_Call(gvm, GAME_CLIENT_CONNECT, clientNum, firstTime, isBot);
  return denied ? (const char *)VM_ExplicitArgPtr(gvm, denied) : nullptr;
}

void SV_GameBinaryMessageReceived(int clientNum, const char *buf, int buflen, int commandTime) {
  if (!gvm) return;
  // A bytecode module's addresses are masked into its own segment: it would
  // read its own memory as the message, so it is not told at all.
  if (!gvm->entryPoint) {
    Com_DPrintf("SV_GameBinaryMessageReceived: %i bytes from client %i not passed to a bytecode game\n", buflen,
                clientNum);
    return;
  }
  VM_Call(gvm, GAME_MESSAGERECEIVED, clientNum, (intptr_t)buf, buflen, commandTime);
}

// ---- bot slots

int SV_BotAllocateClient(int clientNum) {
  if (!svs.clients || !sv_maxclients) return -1;
  int i;
  if (clientNum <= 0) {
    // Slot 0 is never chosen this way.
    for (i = 1; i < sv_maxclients->integer; i++)
      if (svs.clients[i].state == CS_FREE) break;
  } else {
    i = clientNum;
  }
  if (i <= 0 || i >= sv_maxclients->integer || svs.clients[i].state != CS_FREE) return -1;
  client_t *cl = &svs.clients[i];
  cl->gentity = SV_GentityNum(i);
  cl->gentity->s.number = i;
  cl->state = CS_ACTIVE;
  cl->lastPacketTime = svs.time;
  cl->netchan.remoteAddress.type = NA_BOT;
  cl->rate = BOT_RATE;
  return i;
}

void SV_BotFreeClient(int clientNum) {
  client_t *cl = SV_GameClient(clientNum);
  if (!cl) Com_Error(ERR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
  cl->state = CS_FREE;
  cl->name[0] = 0;
  if (cl->gentity) cl->gentity->r.svFlags &= ~SVF_BOT_CLIENT;
}

// Consumes one reliable command of a bot; the buffer is not written.
int SV_BotGetConsoleMessage(int client, char *buf, int size) {
  client_t *cl = SV_GameClient(client);
  if (!cl) Com_Error(ERR_DROP, "SV_BotGetConsoleMessage: bad clientNum %i", client);
  cl->lastPacketTime = svs.time;
  if (cl->reliableAcknowledge == cl->reliableSequence) return 0;
  cl->reliableAcknowledge++;
  return cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)][0] ? 1 : 0;
}

// ---- routines of a bot library (no path of the engine calls them yet)

int SV_BotGetSnapshotEntity(int client, int ent) {
  client_t *cl = SV_GameClient(client);
  if (!cl || !svs.snapshotEntities || svs.numSnapshotEntities <= 0) return -1;
  const clientSnapshot_t *frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
  if (ent < 0 || ent >= frame->num_entities) return -1;
  return svs.snapshotEntities[(unsigned)(frame->first_entity + ent) % (unsigned)svs.numSnapshotEntities].number;
}

void *SV_Bot_HunkAlloc(int size) {
  if (Hunk_CheckMark()) Com_Error(ERR_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set");
  return Hunk_Alloc(size, h_high);
}

// A bot's command runs as if the client had sent it and it was allowed.
void BotClientCommand(int client, const char *command) {
  client_t *cl = SV_GameClient(client);
  if (!cl) return;
  SV_ExecuteClientCommand(cl, command, brtrue, brfalse);
}

void *SV_BotZoneMalloc(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }
void SV_BotZoneFree(void *block) { Z_Free(block); }

// Bounds of an entity's inline model; a rotated one gets the cube of its radius.
void SV_BotBModelBounds(int modelindex, const vec3_t angles, vec3_t mins, vec3_t maxs) {
  CM_ModelBounds(CM_InlineModel(modelindex), mins, maxs);
  if (!angles || (!angles[0] && !angles[1] && !angles[2])) return;
  float radius = 0;
  for (int i = 0; i < 3; i++) {
    float a = fabsf(mins[i]) > fabsf(maxs[i]) ? fabsf(mins[i]) : fabsf(maxs[i]);
    radius += a * a;
  }
  radius = sqrtf(radius);
  for (int i = 0; i < 3; i++) {
    mins[i] = -radius;
    maxs[i] = radius;
  }
}

const char *SV_BotEntityString(void) { return CM_EntityString(); }
brboolean SV_BotInPVS(const vec3_t p1, const vec3_t p2) { return SV_inPVS(p1, p2); }
int SV_BotPointContents(const vec3_t point) { return SV_PointContents(point, ENTITYNUM_NONE); }

// ---- tag files

static int32_t ReadLE32(const byte *p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static float ReadLEFloat(const byte *p) {
  int32_t bits = ReadLE32(p);
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

int SV_LoadTag(const char *mod_name) {
  // An empty name is fatal inside the file system: it names no file.
  if (!mod_name || !mod_name[0]) return 0;
  for (int i = 0; i < sv.num_tagheaders; i++)
    if (!Br_stricmp(mod_name, sv.tagHeadersExt[i].name)) return i + 1;

  void *buffer = nullptr;
  int length = FS_ReadFile(mod_name, &buffer);
  if (!buffer || length < 0) return 0;
  const byte *file = (const byte *)buffer;
  // The header and the records come from a file: every count is held
  // against the file's own length before a record is read.
  if (length < TAG_FILE_HEADER) {
    Com_Printf("^3WARNING: SV_LoadTag: %s is too short (%i bytes)\n", mod_name, length);
    FS_FreeFile(buffer);
    return 0;
  }
  int version = ReadLE32(file + 4);
  if (version != TAG_FILE_VERSION) {
    Com_Printf("^3WARNING: SV_LoadTag: %s has wrong version (%i should be %i)\n", mod_name, version, TAG_FILE_VERSION);
    FS_FreeFile(buffer);
    return 0;
  }
  int count = ReadLE32(file + 8);
  if (count < 0 || TAG_FILE_HEADER + (int64_t)TAG_FILE_RECORD * count > length) {
    Com_Printf("^3WARNING: SV_LoadTag: %s has a bad tag count (%i tags in %i bytes)\n", mod_name, count, length);
    FS_FreeFile(buffer);
    return 0;
  }
  if (sv.num_tagheaders >= MAX_TAG_FILES) {
    FS_FreeFile(buffer);
    Com_Error(ERR_DROP, "MAX_TAG_FILES reached");
  }
  if (sv.num_tags + count > MAX_USABLE_TAGS) {
    FS_FreeFile(buffer);
    Com_Error(ERR_DROP, "MAX_SERVER_TAGS reached");
  }

  tagHeaderExt_t *header = &sv.tagHeadersExt[sv.num_tagheaders];
  Br_strncpyz(header->name, mod_name, sizeof(header->name));
  header->start = sv.num_tags;
  header->count = count;
  for (int i = 0; i < count; i++) {
    const byte *record = file + TAG_FILE_HEADER + TAG_FILE_RECORD * i;
    svTag_t *tag = &sv.tags[sv.num_tags + i];
    char name[TAG_NAME_BYTES + 1];
    memcpy(name, record, TAG_NAME_BYTES);
    name[TAG_NAME_BYTES] = 0;
    Br_strncpyz(tag->name, name, sizeof(tag->name));
    const byte *values = record + TAG_NAME_BYTES;
    for (int k = 0; k < 3; k++) tag->origin[k] = ReadLEFloat(values + 4 * k);
    for (int a = 0; a < 3; a++)
      for (int k = 0; k < 3; k++) tag->axis[a][k] = ReadLEFloat(values + 12 + 12 * a + 4 * k);
  }
  sv.num_tags += count;
  FS_FreeFile(buffer);
  return ++sv.num_tagheaders;
}

int SV_GetTag(int clientNum, int tagFileNumber, const char *tagname, orientation_t *orientation) {
  if (tagFileNumber >= 1 && tagFileNumber <= sv.num_tagheaders) {
    const tagHeaderExt_t *header = &sv.tagHeadersExt[tagFileNumber - 1];
    for (int i = header->start; i < header->start + header->count; i++) {
      const svTag_t *tag = &sv.tags[i];
      if (Br_stricmp(tag->name, tagname)) continue;
      VectorCopy(tag->origin, orientation->origin);
      for (int a = 0; a < 3; a++) VectorCopy(tag->axis[a], orientation->axis[a]);
      return 1;
    }
  }
  // A listen server asks the client's tag lookup; a dedicated one has none.
  if (com_dedicated && !com_dedicated->integer) return CL_GetTag(clientNum, tagname, orientation);
  return 0;
}

// ---- the RSA challenge

// The number of significant hexadecimal digits of a modulus text, or 0 when
// it is not plain hexadecimal of at most RSA_MAX_MODULUS_HEX digits.
static int SV_ModulusDigits(const char *text) {
  int length = 0;
  for (const char *p = text; *p; p++, length++) {
    if (length >= RSA_MAX_MODULUS_HEX) return 0;
    char c = *p;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
  }
  if (!length) return 0;
  int lead = 0;
  while (lead < length - 1 && text[lead] == '0') lead++;
  return length - lead;
}

// The buffers are checked by the caller; GMP and nettle run only after every
// check, so no error unwinds through them.
static int SV_RSAEncrypt(const char *pubkey, const byte *challenge, char *encrypted) {
  struct rsa_public_key key;
  rsa_public_key_init(&key);
  int ok = mpz_set_str(key.n, pubkey, 16) == 0;
  mpz_set_ui(key.e, RSA_EXPONENT);
  if (ok) ok = rsa_public_key_prepare(&key);
  mpz_t cipher;
  mpz_init(cipher);
  if (ok) ok = rsa_encrypt(&key, nullptr, brnettle_random, RSA_CHALLENGE_BYTES, challenge, cipher);
  if (ok) mpz_get_str(encrypted, 16, cipher);
  else encrypted[0] = 0;
  mpz_clear(cipher);
  rsa_public_key_clear(&key);
  return ok ? 1 : 0;
}

int SV_RSAGenMsg(const char *pubkey, char *cleartext, char *encrypted) {
  byte challenge[RSA_CHALLENGE_BYTES];
  Com_RandomBytes(challenge, sizeof(challenge));
  mpz_t number;
  mpz_init(number);
  mpz_import(number, sizeof(challenge), 1, 1, 0, 0, challenge);
  mpz_get_str(cleartext, 16, number);
  mpz_clear(number);
  if (!SV_ModulusDigits(pubkey)) return 0;
  return SV_RSAEncrypt(pubkey, challenge, encrypted);
}

// ---- the system call handlers, one per number

typedef intptr_t (*gameSyscall_t)(intptr_t *args);

static intptr_t G_Print(intptr_t *args) {
  Com_Printf("%s", SV_GameString(args[1]));
  return 0;
}
static intptr_t G_Error(intptr_t *args) { Com_Error(ERR_DROP, "%s", SV_GameString(args[1])); }
static intptr_t G_Milliseconds(intptr_t *args) { return Sys_Milliseconds(); }
static intptr_t G_CvarRegister(intptr_t *args) {
  Cvar_Register((vmCvar_t *)VM_ArgPtr(args[1]), SV_GameString(args[2]), SV_GameString(args[3]), (int)args[4]);
  return 0;
}
static intptr_t G_CvarUpdate(intptr_t *args) {
  Cvar_Update((vmCvar_t *)SV_GameRecord(args[1], "Cvar_Update"));
  return 0;
}
static intptr_t G_CvarSet(intptr_t *args) {
  Cvar_Set(SV_GameString(args[1]), SV_GameString(args[2]));
  return 0;
}
static intptr_t G_CvarVariableIntegerValue(intptr_t *args) { return Cvar_VariableIntegerValue(SV_GameString(args[1])); }
static intptr_t G_CvarVariableStringBuffer(intptr_t *args) {
  char *buffer = SV_GameTextBuffer(args[2], (int)args[3], "CVARVSB");
  Cvar_VariableStringBuffer(SV_GameString(args[1]), buffer, (int)args[3]);
  return 0;
}
static intptr_t G_CvarLatchedVariableStringBuffer(intptr_t *args) {
  char *buffer = SV_GameTextBuffer(args[2], (int)args[3], "CVARLVSB");
  Cvar_LatchedVariableStringBuffer(SV_GameString(args[1]), buffer, (int)args[3]);
  return 0;
}
static intptr_t G_Argc(intptr_t *args) { return Cmd_Argc(); }
static intptr_t G_Argv(intptr_t *args) {
  char *buffer = SV_GameTextBuffer(args[2], (int)args[3], "ARGV");
  Cmd_ArgvBuffer((int)args[1], buffer, (int)args[3]);
  return 0;
}
static intptr_t G_SendConsoleCommand(intptr_t *args) {
  int when = (int)args[1];
  // An unknown moment is fatal inside the command buffer: stop it here.
  if (when < EXEC_NOW || when > EXEC_APPEND) Com_Error(ERR_DROP, "Cbuf_ExecuteText: bad exec_when %i", when);
  Cbuf_ExecuteText(when, SV_GameString(args[2]));
  return 0;
}
static intptr_t G_FSFOpenFile(intptr_t *args) {
  int mode = (int)args[3];
  // An unknown mode is fatal inside the file system: stop it here.
  if (mode < FS_READ || mode > FS_UPDATE) Com_Error(ERR_DROP, "FS_FOpenFileByMode: bad mode %i", mode);
  fileHandle_t *handle = (fileHandle_t *)VM_ArgPtr(args[2]);
  if (!handle && mode != FS_READ) Com_Error(ERR_DROP, "FS_FOpenFileByMode: null pointer");
  return FS_FOpenFileByMode(SV_GameString(args[1]), handle, (fsMode_t)mode);
}
static intptr_t G_FSRead(intptr_t *args) {
  VM_CheckBlock(args[1], (size_t)(uint32_t)args[2], "FSREAD");
  return FS_Read2(VM_ArgPtr(args[1]), (int)args[2], (fileHandle_t)args[3]);
}
static intptr_t G_FSWrite(intptr_t *args) {
  VM_CheckBlock(args[1], (size_t)(uint32_t)args[2], "FSWRITE");
  return FS_Write(VM_ArgPtr(args[1]), (int)args[2], (fileHandle_t)args[3]);
}
static intptr_t G_FSRename(intptr_t *args) {
  const char *from = SV_GameString(args[1]), *to = SV_GameString(args[2]);
  if (SV_SafeRenameName("FS_Rename", from) && SV_SafeRenameName("FS_Rename", to)) FS_Rename(from, to);
  return 0;
}
static intptr_t G_FSFCloseFile(intptr_t *args) {
  FS_FCloseFile((fileHandle_t)args[1]);
  return 0;
}
static intptr_t G_FSGetFileList(intptr_t *args) {
  char *buffer = SV_GameTextBuffer(args[3], (int)args[4], "FSGFL");
  return FS_GetFileList(SV_GameString(args[1]), SV_GameString(args[2]), buffer, (int)args[4]);
}
static intptr_t G_LocateGameData(intptr_t *args) {
  SV_LocateGameData(args[1], (int)args[2], (int)args[3], args[4], (int)args[5]);
  return 0;
}
static intptr_t G_DropClient(intptr_t *args) {
  SV_GameDropClient((int)args[1], SV_GameString(args[2]));
  return 0;
}
static intptr_t G_SendServerCommand(intptr_t *args) {
  SV_GameSendServerCommand((int)args[1], SV_GameString(args[2]));
  return 0;
}
static intptr_t G_LinkEntity(intptr_t *args) {
  SV_LinkEntity(SV_GameEntity(args[1], "SV_LinkEntity"));
  return 0;
}
static intptr_t G_UnlinkEntity(intptr_t *args) {
  SV_UnlinkEntity(SV_GameEntity(args[1], "SV_UnlinkEntity"));
  return 0;
}
static intptr_t G_EntitiesInBox(intptr_t *args) {
  int maxcount = args[4] < 0 ? 0 : (int)args[4];
  // 4 x count in 64 bits: a count too large for the address space fails the check.
  uint64_t bytes = (uint64_t)maxcount * sizeof(int);
  VM_CheckBlock(args[3], bytes > 0xffffffffu ? 0xffffffffu : (size_t)bytes, "ENTIB");
  int *list = (int *)VM_ArgPtr(args[3]);
  if (!list) return 0;
  return SV_AreaEntities(SV_GameVector(args[1]), SV_GameVector(args[2]), list, maxcount);
}
static intptr_t G_EntityContact(intptr_t *args) {
  return SV_EntityContact(SV_GameVector(args[1]), SV_GameVector(args[2]), SV_GameEntity(args[3], "SV_EntityContact"),
                          TT_AABB);
}
static intptr_t G_EntityContactCapsule(intptr_t *args) {
  return SV_EntityContact(SV_GameVector(args[1]), SV_GameVector(args[2]), SV_GameEntity(args[3], "SV_EntityContact"),
                          TT_CAPSULE);
}
static intptr_t SV_GameTrace(intptr_t *args, traceType_t type) {
  trace_t *result = (trace_t *)SV_GameRecord(args[1], "SV_Trace");
  SV_Trace(result, SV_GameVector(args[2]), SV_GameVector(args[3]), SV_GameVector(args[4]), SV_GameVector(args[5]),
           SV_GamePassEntity(args[6]), (int)args[7], type);
  return 0;
}
static intptr_t G_Trace(intptr_t *args) { return SV_GameTrace(args, TT_AABB); }
static intptr_t G_TraceCapsule(intptr_t *args) { return SV_GameTrace(args, TT_CAPSULE); }
static intptr_t G_PointContents(intptr_t *args) {
  return SV_PointContents(SV_GameVector(args[1]), SV_GamePassEntity(args[2]));
}
static intptr_t G_SetBrushModel(intptr_t *args) {
  SV_SetBrushModel(SV_GameEntity(args[1], "SV_SetBrushModel"), SV_GameString(args[2]));
  return 0;
}
static intptr_t G_InPVS(intptr_t *args) { return SV_inPVS(SV_GameVector(args[1]), SV_GameVector(args[2])); }
static intptr_t G_InPVSIgnorePortals(intptr_t *args) {
  return SV_inPVSIgnorePortals(SV_GameVector(args[1]), SV_GameVector(args[2]));
}
static intptr_t G_SetConfigstring(intptr_t *args) {
  SV_SetConfigstring((int)args[1], SV_GameString(args[2]));
  return 0;
}
static intptr_t G_GetConfigstring(intptr_t *args) {
  VM_CheckBlock(args[2], (size_t)(uint32_t)args[3], "GETCS");
  if (args[3] < 1) Com_Error(ERR_DROP, "SV_GetConfigstring: bufferSize == %i", (int)args[3]);
  SV_GetConfigstring((int)args[1], (char *)SV_GameRecord(args[2], "SV_GetConfigstring"), (int)args[3]);
  return 0;
}
static intptr_t G_Nothing(intptr_t *args) { return 0; }
static intptr_t G_SetUserinfo(intptr_t *args) {
  SV_SetUserinfo((int)args[1], (const char *)VM_ArgPtr(args[2]));
  return 0;
}
static intptr_t G_GetUserinfo(intptr_t *args) {
  VM_CheckBlock(args[2], (size_t)(uint32_t)args[3], "GETUI");
  if (args[3] < 1) Com_Error(ERR_DROP, "SV_GetUserinfo: bufferSize == %i", (int)args[3]);
  SV_GetUserinfo((int)args[1], (char *)SV_GameRecord(args[2], "SV_GetUserinfo"), (int)args[3]);
  return 0;
}
static intptr_t G_GetServerinfo(intptr_t *args) {
  VM_CheckBlock(args[1], (size_t)(uint32_t)args[2], "GETSI");
  if (args[2] < 1) Com_Error(ERR_DROP, "SV_GetServerinfo: bufferSize == %i", (int)args[2]);
  Br_strncpyz((char *)SV_GameRecord(args[1], "SV_GetServerinfo"), Cvar_InfoString(SV_SERVERINFO_FLAGS), (int)args[2]);
  return 0;
}
static intptr_t G_AdjustAreaPortalState(intptr_t *args) {
  svEntity_t *svEnt = SV_SvEntityForGentity(SV_GameEntity(args[1], "SV_SvEntityForGentity"));
  // An entity that touches only one area has no portal to change.
  if (svEnt->areanum < 0 || svEnt->areanum2 < 0) return 0;
  CM_AdjustAreaPortalState(svEnt->areanum, svEnt->areanum2, args[2] ? brtrue : brfalse);
  return 0;
}
static intptr_t G_AreasConnected(intptr_t *args) { return CM_AreasConnected((int)args[1], (int)args[2]); }
static intptr_t G_UpdateSharedConfig(intptr_t *args) {
  // The datagram carries its terminating NUL, unlike NET_OutOfBandPrint's.
  char packet[4 + SHARED_CONFIG_TEXT];
  memset(packet, 0xff, 4);
  // A long password is cut without a console warning: the module chooses it.
  snprintf(packet + 4, SHARED_CONFIG_TEXT, "rcon %s !readconfig", SV_GameString(args[2]));
  netadr_t to;
  memset(&to, 0, sizeof(to));
  to.type = NA_IP;
  to.ip[0] = 127;
  to.ip[3] = 1;
  to.port = htons((unsigned short)(args[1] & 0xffff));
  NET_SendPacket(NS_SERVER, 4 + (int)strlen(packet + 4) + 1, packet, to);
  return 0;
}
static intptr_t G_BotAllocateClient(intptr_t *args) { return SV_BotAllocateClient((int)args[1]); }
static intptr_t G_BotFreeClient(intptr_t *args) {
  SV_BotFreeClient((int)args[1]);
  return 0;
}
static intptr_t G_GetUsercmd(intptr_t *args) {
  client_t *cl = SV_GameClient(args[1]);
  if (!cl) Com_Error(ERR_DROP, "SV_GetUsercmd: bad clientNum:%i", (int)args[1]);
  *(usercmd_t *)SV_GameRecord(args[2], "SV_GetUsercmd") = cl->lastUsercmd;
  return 0;
}
static intptr_t G_GetEntityToken(intptr_t *args) {
  char *buffer = SV_GameTextBuffer(args[1], (int)args[2], "GETET");
  const char *token = COM_Parse((char **)&sv.entityParsePoint);
  Br_strncpyz(buffer, token, (int)args[2]);
  return !sv.entityParsePoint && !token[0] ? 0 : 1;
}
static intptr_t G_RealTime(intptr_t *args) { return Com_RealTime((brtime_t *)SV_GameRecord(args[1], "Com_RealTime")); }
static intptr_t G_SnapVector(intptr_t *args) {
  Br_SnapVector((float *)SV_GameRecord(args[1], "Br_SnapVector"));
  return 0;
}
static intptr_t G_SendGamestat(intptr_t *args) {
  SV_MasterGameStat(SV_GameString(args[1]));
  return 0;
}
static intptr_t G_AddCommand(intptr_t *args) {
  // No function: the console hands the command to GAME_CONSOLE_COMMAND.
  Cmd_AddCommand(SV_GameString(args[1]), nullptr);
  return 0;
}
static intptr_t G_RemoveCommand(intptr_t *args) {
  Cmd_RemoveCommand(SV_GameString(args[1]));
  return 0;
}
static intptr_t G_GetTag(intptr_t *args) {
  orientation_t *orientation = (orientation_t *)SV_GameRecord(args[4], "SV_GetTag");
  return SV_GetTag((int)args[1], (int)args[2], SV_GameString(args[3]), orientation);
}
static intptr_t G_RegisterTag(intptr_t *args) { return SV_LoadTag(SV_GameString(args[1])); }
static intptr_t G_RegisterSound(intptr_t *args) {
  return S_RegisterSound(SV_GameString(args[1]), args[2] ? brtrue : brfalse);
}
static intptr_t G_GetSoundLength(intptr_t *args) { return S_GetSoundLength((sfxHandle_t)args[1]); }
static intptr_t G_ParseAddGlobalDefine(intptr_t *args) { return Parse_AddGlobalDefine(SV_GameString(args[1])); }
static intptr_t G_ParseLoadSource(intptr_t *args) { return Parse_LoadSourceHandle(SV_GameString(args[1])); }
static intptr_t G_ParseFreeSource(intptr_t *args) { return Parse_FreeSourceHandle((int)args[1]); }
static intptr_t G_ParseReadToken(intptr_t *args) {
  return Parse_ReadTokenHandle((int)args[1], (pc_token_t *)SV_GameRecord(args[2], "Parse_ReadTokenHandle"));
}
static intptr_t G_ParseSourceFileAndLine(intptr_t *args) {
  VM_CheckBlock(args[2], MAX_PARSE_PATH, "Parse_SourceFileAndLine");
  return Parse_SourceFileAndLine((int)args[1], (char *)VM_ArgPtr(args[2]), (int *)VM_ArgPtr(args[3]));
}
static intptr_t G_BotGetConsoleMessage(intptr_t *args) {
  VM_CheckBlock(args[2], (size_t)(uint32_t)args[3], "BOTGCM");
  return SV_BotGetConsoleMessage((int)args[1], (char *)VM_ArgPtr(args[2]), (int)args[3]);
}
static intptr_t G_SendMessage(intptr_t *args) {
  VM_CheckBlock(args[2], (size_t)(uint32_t)args[3], "SENDM");
  client_t *cl = SV_GameClient(args[1]);
  if (!cl) Com_Error(ERR_DROP, "SV_SendBinaryMessage: bad client %i", (int)args[1]);
  int length = (int)args[3];
  if (length < 0 || length > MAX_BINARY_MESSAGE) Com_Error(ERR_DROP, "SV_SendBinaryMessage: bad length %i", length);
  const void *bytes = VM_ArgPtr(args[2]);
  if (!bytes && length) Com_Error(ERR_DROP, "SV_SendBinaryMessage: null pointer");
  if (length) memcpy(cl->binaryMessage, bytes, (size_t)length);
  cl->binaryMessageLength = length;
  cl->binaryMessageOverflowed = brfalse;
  return 0;
}
static intptr_t G_MessageStatus(intptr_t *args) {
  client_t *cl = SV_GameClient(args[1]);
  if (!cl || !cl->binaryMessageLength) return MESSAGE_EMPTY;
  return cl->binaryMessageOverflowed ? MESSAGE_WAITING_OVERFLOW : MESSAGE_WAITING;
}
static intptr_t G_RSAGenMsg(intptr_t *args) {
  const char *pubkey = SV_GameString(args[1]);
  int digits = SV_ModulusDigits(pubkey);
  if (!digits) return 0;
  VM_CheckBlock(args[2], RSA_CLEARTEXT_HEX, "RSAGENMSG");
  VM_CheckBlock(args[3], (size_t)digits + 1, "RSAGENMSG");
  char *cleartext = (char *)SV_GameRecord(args[2], "SV_RSAGenMsg");
  char *encrypted = (char *)SV_GameRecord(args[3], "SV_RSAGenMsg");
  return SV_RSAGenMsg(pubkey, cleartext, encrypted);
}
static intptr_t G_QuoteString(intptr_t *args) {
  char *buffer = SV_GameTextBuffer(args[2], (int)args[3], "QUOTESTRING");
  Cmd_QuoteStringBuffer(SV_GameString(args[1]), buffer, (int)args[3]);
  return 0;
}
static intptr_t G_GenFingerprint(intptr_t *args) {
  int length = (int)args[2];
  VM_CheckBlock(args[1], (size_t)(uint32_t)length, "GENFINGERPRINT");
  if (length < 0) Com_Error(ERR_DROP, "Com_MD5Buffer: bad length %i", length);
  char *buffer = SV_GameTextBuffer(args[3], (int)args[4], "GENFINGERPRINT");
  const char *data = (const char *)VM_ArgPtr(args[1]);
  if (!data && length) Com_Error(ERR_DROP, "Com_MD5Buffer: null pointer");
  // The digest is appended to what the buffer holds: start it empty.
  buffer[0] = 0;
  Com_MD5Buffer(data, length, buffer, (int)args[4]);
  return 0;
}
static intptr_t G_GetPlayerPubkey(intptr_t *args) {
  int size = (int)args[3];
  if (size <= 0) Com_Error(ERR_DROP, "SV_GetPlayerPubkey: size == %i", size);
  client_t *cl = SV_GameClient(args[1]);
  if (!cl) Com_Error(ERR_DROP, "SV_GetPlayerPubkey: bad clientNum %i", (int)args[1]);
  char *buffer = SV_GameTextBuffer(args[2], size, "GETPLAYERPUBKEY");
  Br_strncpyz(buffer, cl->pubkey, size);
  return 0;
}

// ---- the dispatcher

struct gameSyscallEntry_t {
  int number;
  gameSyscall_t handler;
};

static constexpr gameSyscallEntry_t svGameSyscalls[] = {
    {G_PRINT, G_Print},
    {G_ERROR, G_Error},
    {G_MILLISECONDS, G_Milliseconds},
    {G_CVAR_REGISTER, G_CvarRegister},
    {G_CVAR_UPDATE, G_CvarUpdate},
    {G_CVAR_SET, G_CvarSet},
    {G_CVAR_VARIABLE_INTEGER_VALUE, G_CvarVariableIntegerValue},
    {G_CVAR_VARIABLE_STRING_BUFFER, G_CvarVariableStringBuffer},
    {G_CVAR_LATCHEDVARIABLESTRINGBUFFER, G_CvarLatchedVariableStringBuffer},
    {G_ARGC, G_Argc},
    {G_ARGV, G_Argv},
    {G_SEND_CONSOLE_COMMAND, G_SendConsoleCommand},
    {G_FS_FOPEN_FILE, G_FSFOpenFile},
    {G_FS_READ, G_FSRead},
    {G_FS_WRITE, G_FSWrite},
    {G_FS_RENAME, G_FSRename},
    {G_FS_FCLOSE_FILE, G_FSFCloseFile},
    {G_FS_GETFILELIST, G_FSGetFileList},
    {G_LOCATE_GAME_DATA, G_LocateGameData},
    {G_DROP_CLIENT, G_DropClient},
    {G_SEND_SERVER_COMMAND, G_SendServerCommand},
    {G_LINKENTITY, G_LinkEntity},
    {G_UNLINKENTITY, G_UnlinkEntity},
    {G_ENTITIES_IN_BOX, G_EntitiesInBox},
    {G_ENTITY_CONTACT, G_EntityContact},
    {G_ENTITY_CONTACTCAPSULE, G_EntityContactCapsule},
    {G_TRACE, G_Trace},
    {G_TRACECAPSULE, G_TraceCapsule},
    {G_POINT_CONTENTS, G_PointContents},
    {G_SET_BRUSH_MODEL, G_SetBrushModel},
    {G_IN_PVS, G_InPVS},
    {G_IN_PVS_IGNORE_PORTALS, G_InPVSIgnorePortals},
    {G_SET_CONFIGSTRING, G_SetConfigstring},
    {G_GET_CONFIGSTRING, G_GetConfigstring},
    {G_SET_CONFIGSTRING_RESTRICTIONS, G_Nothing},
    {G_SET_USERINFO, G_SetUserinfo},
    {G_GET_USERINFO, G_GetUserinfo},
    {G_GET_SERVERINFO, G_GetServerinfo},
    {G_ADJUST_AREA_PORTAL_STATE, G_AdjustAreaPortalState},
    {G_AREAS_CONNECTED, G_AreasConnected},
    {G_UPDATE_SHARED_CONFIG, G_UpdateSharedConfig},
    {G_BOT_ALLOCATE_CLIENT, G_BotAllocateClient},
    {G_BOT_FREE_CLIENT, G_BotFreeClient},
    {G_GET_USERCMD, G_GetUsercmd},
    {G_GET_ENTITY_TOKEN, G_GetEntityToken},
    {G_REAL_TIME, G_RealTime},
    {G_SNAPVECTOR, G_SnapVector},
    {G_SEND_GAMESTAT, G_SendGamestat},
    {G_ADDCOMMAND, G_AddCommand},
    {G_REMOVECOMMAND, G_RemoveCommand},
    {G_GETTAG, G_GetTag},
    {G_REGISTERTAG, G_RegisterTag},
    {G_REGISTERSOUND, G_RegisterSound},
    {G_GET_SOUND_LENGTH, G_GetSoundLength},
    {G_PARSE_ADD_GLOBAL_DEFINE, G_ParseAddGlobalDefine},
    {G_PARSE_LOAD_SOURCE, G_ParseLoadSource},
    {G_PARSE_FREE_SOURCE, G_ParseFreeSource},
    {G_PARSE_READ_TOKEN, G_ParseReadToken},
    {G_PARSE_SOURCE_FILE_AND_LINE, G_ParseSourceFileAndLine},
    {BOT_GET_CONSOLE_MESSAGE, G_BotGetConsoleMessage},
    {G_ADD_PHYSICS_ENTITY, G_Nothing},
    {G_ADD_PHYSICS_STATIC, G_Nothing},
    {G_SENDMESSAGE, G_SendMessage},
    {G_MESSAGESTATUS, G_MessageStatus},
    {G_RSA_GENMSG, G_RSAGenMsg},
    {G_QUOTESTRING, G_QuoteString},
    {G_GENFINGERPRINT, G_GenFingerprint},
    {G_GETPLAYERPUBKEY, G_GetPlayerPubkey},
};

static constexpr bool SV_SyscallTableInOrder() {
  if (sizeof(svGameSyscalls) / sizeof(svGameSyscalls[0]) != G_TRAP_END - G_PRINT) return false;
  for (int i = 0; i < G_TRAP_END - G_PRINT; i++)
    if (svGameSyscalls[i].number != G_PRINT + i || !svGameSyscalls[i].handler) return false;
  return true;
}
static_assert(SV_SyscallTableInOrder(), "the handler table is indexed by call number - 256");

intptr_t SV_GameSystemCalls(intptr_t *args) {
  intptr_t number = args[0];
  if (number < G_PRINT || number >= G_TRAP_END) Com_Error(ERR_DROP, "Bad game system trap: %ld", (long)number);
  return svGameSyscalls[number - G_PRINT].handler(args);
}

// ---- the module's lifecycle

// The steps shared by start and restart: a fresh entity parse, no client
// bound to an entity, and no registration left from an earlier instance.
static void SV_PrepareGameInit(void) {
  sv.entityParsePoint = CM_EntityString();
  if (svs.clients && sv_maxclients)
    for (int i = 0; i < sv_maxclients->integer; i++) svs.clients[i].gentity = nullptr;
  sv.gentities = nullptr;
  sv.gameClients = nullptr;
  sv.num_entities = 0;
}

// After GAME_INIT the arrays must be registered: status, pings and
// snapshots read them from then on.
static void SV_CheckGameRegistered(void) {
  if (!sv.gentities || !sv.gameClients) Com_Error(ERR_DROP, "SV_LocateGameData: bad parameters");
}

void SV_InitGameProgs(void) {
  sv.num_tagheaders = 0;
  sv.num_tags = 0;
  gvm = VM_Create(SV_GAME_MODULE, SV_GameSystemCalls, (vmInterpret_t)Cvar_VariableIntegerValue("vm_game"));
  if (!gvm) Com_Error(ERR_FATAL, "VM_Create on game failed");
  SV_PrepareGameInit();
  VM_Call(gvm, GAME_INIT, svs.time, Com_Milliseconds(), brfalse);
  SV_CheckGameRegistered();
}

void SV_RestartGameProgs(void) {
  if (!gvm) return;
  VM_Call(gvm, GAME_SHUTDOWN, brtrue);
  // A restart that fails frees the slot, sometimes with a drop error of its
  // own: the module is forgotten first, so nothing calls into a freed slot.
  vm_t *old = gvm;
  gvm = nullptr;
  gvm = VM_Restart(old);
  if (!gvm) Com_Error(ERR_FATAL, "VM_Restart on game failed");
  sv.num_tagheaders = 0;
  sv.num_tags = 0;
  SV_PrepareGameInit();
  VM_Call(gvm, GAME_INIT, svs.time, Com_Milliseconds(), brtrue);
  SV_CheckGameRegistered();
}

void SV_ShutdownGameProgs(void) {
  if (!gvm) return;
  VM_Call(gvm, GAME_SHUTDOWN, brfalse);
  VM_Free(gvm);
  gvm = nullptr;
  // The module's arrays went with it.
  sv.gentities = nullptr;
  sv.gameClients = nullptr;
  if (sv_newGameShlib && sv_newGameShlib->string[0]) {
    // The setting is open to the module and to rcon: its name is checked.
    if (SV_SafeRenameName("sv_newGameShlib", sv_newGameShlib->string))
      FS_Rename(sv_newGameShlib->string, SV_NEW_SHLIB_TARGET);
    Cvar_Set("sv_newGameShlib", "");
  }
}

int SV_GameCommand(void) {
  if (sv.state != SS_GAME || !gvm) return 0;
  // An error out of the module's command ends the map, like one out of a frame.
  sv_serverCodeDepth++;
  int handled = (int)VM_Call(gvm, GAME_CONSOLE_COMMAND);
  sv_serverCodeDepth--;
  return handled;
}
