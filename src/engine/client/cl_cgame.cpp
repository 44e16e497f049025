// cl_cgame.cpp: the cgame module's host: creating and ending the module,
// the entry calls other parts make, the system calls 256-421, the stores
// the module reads by number (snapshots, user commands, server commands),
// the server commands the engine acts on itself before the module sees
// them, the client's estimate of the server clock, and "hunkusage.dat".
//
// Owns cgvm, the completion callback in force and the "bcs" assembly
// buffer. The module is untrusted (a server may ship it): every pointer is
// converted by the module runtime, every buffer the engine writes into and
// every counted array is range-checked before use, and every number it
// hands back is checked against its ring, negative ones included. Main
// thread only; module calls and system calls nest.
#include "client.h"
#include "client/cl_cin.h"
#include "client/cl_modcalls.h"
#include "client/cl_voip.h"

#include "snd_public.h"
#include "translate.h"

#include <gmp.h>
#include <nettle/rsa.h>

// ---- limits

#define CG_BIG_CONFIGSTRING 8192         // the "bcs" assembly, terminator included
// Size in bytes of the buffer that receives the decrypted challenge; the hexadecimal buffer in
// CL_PubkeyDecrypt is derived from it, so the two change together.
#define CG_RSA_CLEAR_MAX 1008            // the decrypted challenge
#define CG_TIME_NUDGE_MAX 30             // cl_timeNudge is clamped to +- this
#define CG_RESET_TIME_MSEC 500           // a clock error above this jumps
#define CG_FAST_ADJUST_MSEC 100          // above this it is halved
#define CG_EXTRAPOLATE_SLACK 5           // drawing this close to the newest snapshot counts as past it
// The step is fixed, so a time demo draws 20 frames for each second of game time, however fast the
// machine is.
#define CG_TIMEDEMO_FRAME_MSEC 50        // game time one time-demo frame advances
#define CG_CS_SERVERINFO 0  // configuration strings the engine reads itself
#define CG_CS_SYSTEMINFO 1
#define HUNKUSAGE_FILE "hunkusage.dat"
#define HUNKUSAGE_LINE 256

// ---- state

vm_t *cgvm;
// Set only while CL_CgameCompletion is inside its module call. It is null at other times, and
// CG_COMPLETE_CALLBACK then does nothing.
static void (*completer)(const char *s);
// Keeps its text between calls of CL_GetServerCommand: "bcs0" starts it over, "bcs1" and "bcs2"
// append, and "bcs2" has it run as a "cs" command.
static char bigConfigString[CG_BIG_CONFIGSTRING];

// ---- the stores the module reads by number

static void CL_GetGlconfig(glconfig_t *glconfig) { *glconfig = cls.glconfig; }

// Copies the whole store, so the module's copy goes stale when CL_ConfigstringModified rebuilds
// the original; the "cs" command passed on to the module is its cue to fetch again.
static void CL_GetGameState(gameState_t *gs) { *gs = cl.gameState; }

static void CL_GetCurrentSnapshotNumber(int *snapshotNumber, int *serverTime) {
  *snapshotNumber = cl.snap.messageNum;
  *serverTime = cl.snap.serverTime;
}

// Copies a stored snapshot out for the module. A number beyond the newest is an error that drops
// the connection, while one that is too old, invalid or short of its entities only answers false
// and leaves the output unwritten.
brboolean CL_GetSnapshot(int snapshotNumber, snapshot_t *snapshot) {
  if (snapshotNumber > cl.snap.messageNum)
    Com_Error(ERR_DROP, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
  // A negative number from the module is as gone as one the ring moved past.
  if (snapshotNumber < 0 || cl.snap.messageNum - snapshotNumber >= CL_PACKET_BACKUP) return brfalse;
  // Slots are reused by number. With a ring of 32, say, and newest message 100, number 68 is
  // refused above and 69 is the oldest that still owns its slot.
  const clSnapshot_t *clSnap = &cl.snapshots[snapshotNumber & CL_PACKET_MASK];
  if (!clSnap->valid) return brfalse;
  // A snapshot holds only the start of its run in the shared entity ring. Once parsing has moved a
  // full ring length past that start, newer entities take over the slots, so the snapshot is
  // refused as a whole.
  if (cl.parseEntitiesNum - clSnap->parseEntitiesNum >= MAX_PARSE_ENTITIES) return brfalse;

  snapshot->snapFlags = clSnap->snapFlags;
  snapshot->serverCommandSequence = clSnap->serverCommandNum;
  snapshot->ping = clSnap->ping;
  snapshot->serverTime = clSnap->serverTime;
  memcpy(snapshot->areamask, clSnap->areamask, sizeof(snapshot->areamask));
  snapshot->ps = clSnap->ps;
  int count = clSnap->numEntities;
  // The module's array holds MAX_ENTITIES_IN_SNAPSHOT entries; the surplus is cut off here because
  // the copy loop below trusts count.
  if (count > MAX_ENTITIES_IN_SNAPSHOT) {
    Com_DPrintf("CL_GetSnapshot: truncated %i entities to %i\n", count, MAX_ENTITIES_IN_SNAPSHOT);
    count = MAX_ENTITIES_IN_SNAPSHOT;
  }
  // The loop would skip a negative count anyway, but the module would still receive it as
  // numEntities.
  if (count < 0) count = 0;
  snapshot->numEntities = count;
  // The run may wrap round the end of the ring, hence the mask on each index. With 2048 slots and
  // a start of 2046, the fourth entity comes from 2049 & 2047, which is slot 1.
  for (int i = 0; i < count; i++)
    snapshot->entities[i] = cl.parseEntities[(clSnap->parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)];
  return brtrue;
}

// The newest command, cl.cmdNumber itself, may be asked for. With that at 200 and a backup of 64,
// say, 137 to 200 are served, 136 and below answer false, and 201 is an error.
brboolean CL_GetUserCmd(int cmdNumber, usercmd_t *ucmd) {
  if (cmdNumber > cl.cmdNumber) Com_Error(ERR_DROP, "CL_GetUserCmd: %i >= %i", cmdNumber, cl.cmdNumber);
  if (cmdNumber < 0 || cmdNumber <= cl.cmdNumber - CMD_BACKUP) return brfalse;
  *ucmd = cl.cmds[cmdNumber & CMD_MASK];
  return brtrue;
}

// Here parseEntitiesNum is the number the next entity will get, so equality is already an error,
// unlike in CL_GetUserCmd. With 5000 parsed and a ring of 2048, 2953 to 4999 are served.
brboolean CL_GetParseEntityState(int parseEntityNumber, entityState_t *state) {
  if (parseEntityNumber >= cl.parseEntitiesNum)
    Com_Error(ERR_DROP, "CL_GetParseEntityState: %i >= %i", parseEntityNumber, cl.parseEntitiesNum);
  if (parseEntityNumber < 0 || parseEntityNumber <= cl.parseEntitiesNum - MAX_PARSE_ENTITIES) return brfalse;
  *state = cl.parseEntities[parseEntityNumber & (MAX_PARSE_ENTITIES - 1)];
  return brtrue;
}

// Answers false for every client and tag and leaves the orientation unwritten, so a caller must
// not read it afterwards.
brboolean CL_GetTag(int clientNum, const char *tagname, orientation_t *orientation) { return brfalse; }

// Only stores the module's choices in the client state; nothing is sent from here.
static void CL_SetUserCmdValue(int userCmdValue, int flags, float sensitivityScale, int mpIdentClient) {
  cl.cgameUserCmdValue = userCmdValue;
  cl.cgameFlags = flags;
  cl.cgameSensitivity = sensitivityScale;
  cl.cgameMpIdentClient = mpIdentClient;
}

// ---- server commands the engine acts on

void CL_ConfigstringModified(void) {
  // Works on the command now in the tokenizer: argument 1 is the index, argument 2 the new text.
  // Text that is not a number gives index 0, which passes the range check.
  int index = atoi(Cmd_Argv(1));
  if (index < 0 || index >= MAX_CONFIGSTRINGS) Com_Error(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
  const char *s = Cmd_Argv(2);
  const char *old = cl.gameState.stringData + cl.gameState.stringOffsets[index];
  // An unchanged string ends here, which saves the rebuild and also means CL_SystemInfoChanged
  // runs only on a real change.
  if (!strcmp(old, s)) return;

  // The strings lie packed end to end, so a new length moves those behind it and the whole store
  // is rebuilt from a copy. The copy is static to keep a structure of this size off the stack.
  static gameState_t oldGs;
  oldGs = cl.gameState;
  memset(&cl.gameState, 0, sizeof(cl.gameState));
  cl.gameState.dataCount = 1;  // offset 0 is the empty string
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    const char *dup = i == index ? s : oldGs.stringData + oldGs.stringOffsets[i];
    // An empty string takes no room: its offset stays 0 from the memset and so points at the zero
    // byte at the start of the data.
    if (!dup[0]) continue;
    int len = (int)strlen(dup);
    // The extra 1 is the terminator. From a dataCount of 1, the text "abc" gets offset 1, takes 4
    // bytes and leaves dataCount at 5.
    if (len + 1 + cl.gameState.dataCount > MAX_GAMESTATE_CHARS) Com_Error(ERR_DROP, "MAX_GAMESTATE_CHARS exceeded");
    cl.gameState.stringOffsets[i] = cl.gameState.dataCount;
    memcpy(cl.gameState.stringData + cl.gameState.dataCount, dup, (size_t)len + 1);
    cl.gameState.dataCount += len + 1;
  }
  // Comes after the loop, so that the new system info is already in the store when the handler
  // runs.
  if (index == CG_CS_SYSTEMINFO) CL_SystemInfoChanged();
}

// The answer to the server's identity challenge: the decrypted number in hexadecimal.
static void CL_PubkeyDecrypt(void) {
  // Without this check an empty argument would go on to the number parser; the missing challenge
  // is reported instead and no answer is sent.
  if (Cmd_Argc() < 2) {
    Com_Printf("%s", Trans_Gettext("^3Server sent a pubkey_decrypt command, but sent nothing to decrypt!\n"));
    return;
  }
  mpz_t message;
  mpz_init(message);
  byte clear[CG_RSA_CLEAR_MAX];
  // Goes into rsa_decrypt as the room in the buffer and comes back as the length of the clear
  // text.
  size_t len = sizeof(clear);
  // Without a key pair there is nothing to prove.
  int ok = private_key.size > 0 && mpz_set_str(message, Cmd_Argv(1), 16) == 0;
  // Fails when the padding does not fit the key or the clear text is longer than the buffer; both
  // cases end without an answer.
  if (ok) ok = rsa_decrypt(&private_key, &len, clear, message);
  if (ok) {
    // Reads the clear bytes as one number, most significant byte first, reusing the variable that
    // held the challenge. Leading zeros vanish: the bytes 01 AB are answered as "1ab".
    mpz_import(message, len, 1, 1, 0, 0, clear);
    // 1008 bytes are 2016 digits; the command ring holds 1023 characters.
    static char hex[2 * CG_RSA_CLEAR_MAX + 2];
    // GMP asks for room for the digits plus a sign and a terminator, which is where the 2 in the
    // size of hex comes from.
    mpz_get_str(hex, 16, message);
    char cmd[MAX_STRING_CHARS];
    Com_sprintf(cmd, sizeof(cmd), "pubkey_identify %s", hex);
    // Freed before the command is queued, so the number is not leaked if that call ends in an
    // error.
    mpz_clear(message);
    CL_AddReliableCommand(cmd);
    return;
  }
  // Reached with no key, a challenge that is not hexadecimal, or a failed decryption. The server
  // gets no reply in these cases.
  mpz_clear(message);
}

// Answers whether the module should act on the command, which is left in the tokenizer.
brboolean CL_GetServerCommand(int serverCommandNumber) {
  // A negative number from the module counts as long gone.
  if (serverCommandNumber < 0 || serverCommandNumber <= clc.serverCommandSequence - MAX_RELIABLE_COMMANDS) {
    // During playback a command that has left the ring is passed over quietly; on a live
    // connection the loss means the module's state can no longer be trusted to match the server's.
    if (clc.demoplaying) return brfalse;
    Com_Error(ERR_DROP, "CL_GetServerCommand: a reliable command was cycled out");
  }
  if (serverCommandNumber > clc.serverCommandSequence)
    Com_Error(ERR_DROP, "CL_GetServerCommand: requested a command not received");

  // Recorded before the command is looked at, so commands the engine keeps to itself count too.
  // CL_InitCGame hands this number to the module at its start.
  clc.lastExecutedServerCommand = serverCommandNumber;
  // Points into the ring itself. The text is tokenized again after the engine has acted on a "cs",
  // so s must stay usable until then.
  const char *s = clc.serverCommands[serverCommandNumber & (MAX_RELIABLE_COMMANDS - 1)];
  if (cl_showServerCommands && cl_showServerCommands->integer)
    Com_Printf("serverCommand: %i : %s\n", serverCommandNumber, s);

  // "bcs2" goes round once more with the assembled text; nothing else repeats.
  for (int pass = 0; pass < 2; pass++) {
    Cmd_TokenizeString(s);
    const char *cmd = Cmd_Argv(0);
    int argc = Cmd_Argc();

    if (!strcmp(cmd, "disconnect")) {
      // Com_Error does not return, so the plain message below is reached only when the server gave
      // no reason.
      if (argc >= 2) Com_Error(ERR_SERVERDISCONNECT, "Server Disconnected \xe2\x80\x93 %s", Cmd_Argv(1));
      Com_Error(ERR_SERVERDISCONNECT, "Server disconnected");
    }
    if (!strcmp(cmd, "bcs0")) {
      // Overwrites whatever an earlier, unfinished assembly left behind. The text begins with "cs"
      // and the index, so the finished buffer reads as an ordinary command.
      Com_sprintf(bigConfigString, sizeof(bigConfigString), "cs %s %s", Cmd_Argv(1), Cmd_QuoteString(Cmd_Argv(2)));
      return brfalse;
    }
    if (!strcmp(cmd, "bcs1") || !strcmp(cmd, "bcs2")) {
      brboolean last = !strcmp(cmd, "bcs2") ? brtrue : brfalse;
      const char *piece = Cmd_QuoteString(Cmd_Argv(2));
      // Checked before appending, so a long string is an error and not a silently cut one. With
      // 8000 characters held, a last piece of 190 gives 8191 with its closing quote and fits; 191
      // gives 8192 and is refused.
      if (strlen(bigConfigString) + strlen(piece) + (last ? 1 : 0) >= CG_BIG_CONFIGSTRING)
        Com_Error(ERR_DROP, "bcs exceeded BIG_INFO_STRING");
      Br_strcat(bigConfigString, sizeof(bigConfigString), piece);
      // The module hears nothing of the pieces; it first sees the string when the assembled
      // command comes round as "cs".
      if (!last) return brfalse;
      Br_strcat(bigConfigString, sizeof(bigConfigString), "\"");
      // The second pass tokenizes the assembly buffer in place of the ring entry, and the "cs"
      // branch below then handles it like a short configuration string.
      s = bigConfigString;
      continue;
    }
    if (!strcmp(cmd, "cs")) {
      CL_ConfigstringModified();
      // The change rebuilt the store; the module reads the command again.
      Cmd_TokenizeString(s);
      return brtrue;
    }
    if (!strcmp(cmd, "map_restart")) {
      Con_ClearNotify();
      // Commands built before the restart must not be replayed against the new game state when the
      // module fetches them through CL_GetUserCmd. The command number itself goes on counting.
      memset(cl.cmds, 0, sizeof(cl.cmds));
      return brtrue;
    }
    // Swallowed here, so the module is not told of it.
    if (!strcmp(cmd, "popup")) return brfalse;
    if (!strcmp(cmd, "pubkey_decrypt")) {
      CL_PubkeyDecrypt();
      return brfalse;
    }
    return brtrue;
  }
  return brtrue;
}

// ---- hunkusage.dat: the hunk memory each map needed last time

void CL_SetExpectedHunkUsage(const char *mapname) {
  fileHandle_t f;
  // The file is a plain list of pairs, a map name and a byte count. A value of -1 in
  // com_expectedhunkusage stands for "not known".
  int len = FS_FOpenFileByMode(HUNKUSAGE_FILE, &f, FS_READ);
  if (len < 0 || !f) {
    com_expectedhunkusage = -1;
    return;
  }
  char *buf = (char *)Z_Malloc(len + 1);  // zeroed
  FS_Read(buf, len, f);
  FS_FCloseFile(f);
  char *p = buf;
  for (;;) {
    const char *token = COM_Parse(&p);
    if (!token[0]) break;
    // The value after a foreign name is not skipped but compared as a name in the next round,
    // where a bare number does not match a map path. In "maps/a.bsp 100 maps/b.bsp 200", a search
    // for b passes over two tokens and takes 200.
    if (Br_stricmp(token, mapname)) continue;
    token = COM_Parse(&p);
    if (token[0]) {
      com_expectedhunkusage = atoi(token);
      Z_Free(buf);
      return;
    }
  }
  // Reached at the end of the file without a match, or when the matching name is the last token
  // and has no number.
  Z_Free(buf);
  com_expectedhunkusage = -1;
}

// A name with a blank or a control byte would write a line that does not
// read back as one pair and break the file for every later map.
static brboolean CL_RecordableMapName(const char *name) {
  // An empty name would write a lone number, which shifts the pairing of everything after it.
  if (!name[0]) return brfalse;
  for (const char *s = name; *s; s++)
    if ((unsigned char)*s <= ' ') return brfalse;
  return brtrue;
}

// Replaces this map's entry in two steps: the file is rewritten without it, then the new pair is
// appended. If the recorded number is already right, the file is left alone.
void CL_UpdateLevelHunkUsage(void) {
  if (!CL_RecordableMapName(cl.mapname)) {
    Com_DPrintf("%s: map name \"%s\" not recorded\n", HUNKUSAGE_FILE, cl.mapname);
    return;
  }
  int memusage = Cvar_VariableIntegerValue("com_hunkused") + Cvar_VariableIntegerValue("hunk_soundadjust");

  fileHandle_t f;
  int len = FS_FOpenFileByMode(HUNKUSAGE_FILE, &f, FS_READ);
  // With no file yet, the rewrite is skipped and the append below creates it.
  if (len >= 0 && f) {
    char *buf = (char *)Z_Malloc(len + 1);
    char *outbuf = (char *)Z_Malloc(len + 1);
    FS_Read(buf, len, f);
    FS_FCloseFile(f);
    char *p = buf;
    for (;;) {
      char token[MAX_TOKEN_CHARS];
      // COM_Parse hands out its own buffer, which the next call overwrites, so the name is copied
      // before the value is read.
      Br_strncpyz(token, COM_Parse(&p), sizeof(token));
      if (!token[0]) break;
      if (Br_stricmp(token, cl.mapname)) {
        const char *value = COM_Parse(&p);
        if (!value[0]) {
          // Com_Error does not return, so both buffers are released first; the write failures
          // below follow the same order.
          Z_Free(buf);
          Z_Free(outbuf);
          Com_Error(ERR_DROP, "hunkusage.dat file is corrupt");
        }
        // The output never outgrows the input: each pair was there with at least this much.
        char line[MAX_TOKEN_CHARS * 2 + 4];
        Com_sprintf(line, sizeof(line), "%s %s\n", token, value);
        // Collects the pairs of the other maps. This map's own pair is read but not added, which
        // is how the old entry, or several of them, disappears.
        Br_strcat(outbuf, len + 1, line);
        continue;
      }
      const char *value = COM_Parse(&p);
      // Nothing has been written at this point, so leaving here keeps the file as it was.
      if (value[0] && atoi(value) == memusage) {
        Z_Free(buf);
        Z_Free(outbuf);
        return;
      }
    }
    // Opening for writing empties the file, so this must wait until the whole old content has been
    // parsed into outbuf.
    f = FS_FOpenFileWrite(HUNKUSAGE_FILE);
    if (!f) {
      Z_Free(buf);
      Z_Free(outbuf);
      Com_Error(ERR_DROP, "cannot create %s", HUNKUSAGE_FILE);
    }
    int outlen = (int)strlen(outbuf);
    if (FS_Write(outbuf, outlen, f) != outlen) {
      FS_FCloseFile(f);
      Z_Free(buf);
      Z_Free(outbuf);
      Com_Error(ERR_DROP, "cannot write to %s", HUNKUSAGE_FILE);
    }
    // Closed before the append below opens the same file, so that the new pair lands behind the
    // rewritten ones.
    FS_FCloseFile(f);
    Z_Free(buf);
    Z_Free(outbuf);
  }
  f = FS_FOpenFileAppend(HUNKUSAGE_FILE);
  if (!f) Com_Error(ERR_DROP, "cannot write to hunkusage.dat, check disk full");
  char line[HUNKUSAGE_LINE];
  Com_sprintf(line, sizeof(line), "%s %i\n", cl.mapname, memusage);
  FS_Write(line, (int)strlen(line), f);
  FS_FCloseFile(f);
}

static void CL_UpdateHunkUsage_f(void) { CL_UpdateLevelHunkUsage(); }

static void CL_CM_LoadMap(const char *mapname) {
  // The expected hunk use is looked up only when no server runs in this process.
  if (com_sv_running && com_sv_running->integer) Cvar_Set("com_errorDiagnoseIP", "");
  else CL_SetExpectedHunkUsage(mapname);
  // CM_LoadMap wants a place for the checksum; the value is not looked at here.
  int checksum;
  CM_LoadMap(mapname, brtrue, &checksum);
}

// ---- commands the module registers

static void CL_CompleteCgameCommand(char *args, int argNum) { Field_CompleteCgame(argNum); }

void CL_AddCgameCommand(const char *cmdName) {
  // Registered without an engine function: the name becomes known for completion, while running it
  // falls to the module through CL_GameCommand.
  Cmd_AddCommand(cmdName, nullptr);
  Cmd_SetCommandCompletionFunc(cmdName, CL_CompleteCgameCommand);
}

// The module answers by making CG_COMPLETE_CALLBACK system calls during the VM_Call, and each of
// them passes one candidate to the callback.
void CL_CgameCompletion(void (*callback)(const char *s), int argNum) {
  if (!cgvm) return;
  completer = callback;
  VM_Call(cgvm, CG_COMPLETE_COMMAND, argNum);
  // Cleared at once, so that a callback made outside a completion does not reach a function whose
  // caller has finished.
  completer = nullptr;
}

// ---- the system calls

// Numbers the module may not use: their services are gone from this engine.
static brboolean CL_CgameTrapRefused(intptr_t number) {
  // A number listed here drops the connection. That differs from the given-up services at the end
  // of CL_CgameSystemCalls, which quietly return 0.
  switch (number) {
    case CG_R_REGISTERSHADERLIGHTATTENUATION:
    case CG_R_ADDREFLIGHTSTOSCENE:
    case CG_PC_ADD_GLOBAL_DEFINE:
    case CG_PC_LOAD_SOURCE:
    case CG_PC_FREE_SOURCE:
    case CG_PC_READ_TOKEN:
    case CG_PC_SOURCE_FILE_AND_LINE:
    case CG_PC_UNREAD_TOKEN:
    case CG_TRANSLATE_STRING: return brtrue;
    default: return brfalse;
  }
}

// The last stop of the dispatch: it takes whatever the other groups did not, so its default branch
// is where an unhandled number ends in an error.
static intptr_t CL_CgameRendererCalls(intptr_t *args) {
  switch (args[0]) {
    case CG_CM_MARKFRAGMENTS: {
      int numPoints = (int)args[1], maxPoints = (int)args[4], maxFragments = (int)args[6];
      // The counts come from the module, so each array is checked as count times element size
      // before the renderer touches it. Four points of three floats, for example, must have 48
      // bytes inside the module's memory.
      const vec3_t *points = (const vec3_t *)CL_ModBlock(args[2], numPoints, sizeof(vec3_t), "MARKFRAG");
      vec3_t *pointBuffer = (vec3_t *)CL_ModBlock(args[5], maxPoints, sizeof(vec3_t), "MARKFRAG");
      markFragment_t *fragments = (markFragment_t *)CL_ModBlock(args[7], maxFragments, sizeof(markFragment_t), "MARKFRAG");
      return RE_CALL(MarkFragments, numPoints, points, CL_ModVec(args[3]), maxPoints, pointBuffer, maxFragments, fragments);
    }
    case CG_R_PROJECTDECAL: {
      int numPoints = (int)args[2];
      vec3_t *points = (vec3_t *)CL_ModBlock(args[3], numPoints, sizeof(vec3_t), "PROJDECAL");
      RE_DO(ProjectDecal, (brhandle_t)args[1], numPoints, points, (float *)CL_ModRecord(args[4], "ProjectDecal"),
            (float *)CL_ModRecord(args[5], "ProjectDecal"), (int)args[6], (int)args[7]);
      return 0;
    }
    case CG_R_CLEARDECALS: RE_DO(ClearDecals); return 0;
    case CG_R_LOADWORLDMAP: RE_DO(LoadWorld, CL_ModString(args[1])); return 0;
    case CG_R_GETSKINMODEL:
      return RE_CALL(GetSkinModel, (brhandle_t)args[1], CL_ModString(args[2]), (char *)CL_ModRecord(args[3], "GetSkinModel"));
    case CG_R_GETMODELSHADER: return RE_CALL(GetShaderFromModel, (brhandle_t)args[1], (int)args[2], (int)args[3]);
    case CG_R_REGISTERSHADER: return RE_CALL(RegisterShader, CL_ModString(args[1]));
    case CG_R_ADDPOLYBUFFERTOSCENE: {
      polyBuffer_t *buffer = (polyBuffer_t *)CL_ModBlock(args[1], 1, sizeof(polyBuffer_t), "ADDPOLYBUFFER");
      RE_DO(AddPolyBufferToScene, buffer);
      return 0;
    }
    case CG_R_ADDADDITIVELIGHTTOSCENE:
      // Floats travel as bit patterns in integer slots. CL_ModFloat takes them back out, where a
      // plain cast would convert the pattern as if it were a whole number.
      RE_DO(AddAdditiveLightToScene, CL_ModVec(args[1]), CL_ModFloat(args[2]), CL_ModFloat(args[3]), CL_ModFloat(args[4]),
            CL_ModFloat(args[5]));
      return 0;
    case CG_R_SETFOG:
      RE_DO(SetFog, (int)args[1], (int)args[2], (int)args[3], CL_ModFloat(args[4]), CL_ModFloat(args[5]), CL_ModFloat(args[6]),
            CL_ModFloat(args[7]));
      return 0;
    case CG_R_SETGLOBALFOG:
      RE_DO(SetGlobalFog, (brboolean)args[1], (int)args[2], CL_ModFloat(args[3]), CL_ModFloat(args[4]), CL_ModFloat(args[5]),
            CL_ModFloat(args[6]));
      return 0;
    case CG_R_SAVEVIEWPARMS: RE_DO(SaveViewParms); return 0;
    case CG_R_RESTOREVIEWPARMS: RE_DO(RestoreViewParms); return 0;
    case CG_R_DRAWSTRETCHPIC_GRADIENT:
      RE_DO(DrawStretchPicGradient, CL_ModFloat(args[1]), CL_ModFloat(args[2]), CL_ModFloat(args[3]), CL_ModFloat(args[4]),
            CL_ModFloat(args[5]), CL_ModFloat(args[6]), CL_ModFloat(args[7]), CL_ModFloat(args[8]), (brhandle_t)args[9],
            (const float *)CL_ModRecord(args[10], "DrawStretchPicGradient"), (int)args[11]);
      return 0;
    case CG_R_LERPTAG:
      return RE_CALL(LerpTag, (orientation_t *)CL_ModRecord(args[1], "LerpTag"),
                     (const refEntity_t *)CL_ModRecord(args[2], "LerpTag"), CL_ModString(args[3]), (int)args[4]);
    case CG_GET_ENTITY_TOKEN: {
      // The buffer is checked against the same length that is then given to the renderer, so the
      // two uses of args[2] must stay in step.
      char *buf = CL_ModTextBuffer(args[1], (int)args[2], "GETET");
      return RE_CALL(GetEntityToken, buf, (int)args[2]);
    }
    case CG_R_INPVS: return RE_CALL(inPVS, CL_ModVec(args[1]), CL_ModVec(args[2]));
    case CG_R_LOADDYNAMICSHADER: return RE_CALL(LoadDynamicShader, CL_ModString(args[1]), (const char *)VM_ArgPtr(args[2]));
    case CG_R_RENDERTOTEXTURE:
      RE_DO(RenderToTexture, (int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
      return 0;
    case CG_R_GETTEXTUREID: return RE_CALL(GetTextureId, CL_ModString(args[1]));
    case CG_R_FINISH: RE_DO(Finish); return 0;
    case CG_R_LIGHTFORPOINT:
      return RE_CALL(LightForPoint, (float *)CL_ModRecord(args[1], "LightForPoint"),
                     (float *)CL_ModRecord(args[2], "LightForPoint"), (float *)CL_ModRecord(args[3], "LightForPoint"),
                     (float *)CL_ModRecord(args[4], "LightForPoint"));
    case CG_R_CHECKSKELETON:
      return RE_CALL(CheckSkeleton, (refSkeleton_t *)CL_ModRecord(args[1], "CheckSkeleton"), (brhandle_t)args[2],
                     (brhandle_t)args[3]);
    default: Com_Error(ERR_DROP, "Bad cgame system trap: %ld", (long)args[0]);
  }
}

// Traces write a trace_t into the module: the spare bytes cover it.
static intptr_t CL_CgameCollisionCalls(intptr_t *args) {
  switch (args[0]) {
    case CG_CM_LOADMAP: CL_CM_LoadMap(CL_ModString(args[1])); return 0;
    case CG_CM_NUMINLINEMODELS: return CM_NumInlineModels();
    case CG_CM_INLINEMODEL: return CM_InlineModel((int)args[1]);
    // The last argument picks the shape: 0 makes a box and 1, in the next case, a capsule.
    case CG_CM_TEMPBOXMODEL: return CM_TempBoxModel(CL_ModVec(args[1]), CL_ModVec(args[2]), 0);
    case CG_CM_TEMPCAPSULEMODEL: return CM_TempBoxModel(CL_ModVec(args[1]), CL_ModVec(args[2]), 1);
    case CG_CM_POINTCONTENTS: return CM_PointContents(CL_ModVec(args[1]), (clipHandle_t)args[2]);
    case CG_CM_TRANSFORMEDPOINTCONTENTS:
      return CM_TransformedPointContents(CL_ModVec(args[1]), (clipHandle_t)args[2], CL_ModVec(args[3]), CL_ModVec(args[4]));
    case CG_CM_BOXTRACE:
    case CG_CM_CAPSULETRACE:
      // Box and capsule traces take the same arguments and share this call; the system call number
      // decides the shape passed at the end. The transformed pair below does the same with an
      // origin and angles added.
      CM_BoxTrace((trace_t *)CL_ModRecord(args[1], "CM_BoxTrace"), CL_ModVec(args[2]), CL_ModVec(args[3]), CL_ModVec(args[4]),
                  CL_ModVec(args[5]), (clipHandle_t)args[6], (int)args[7],
                  args[0] == CG_CM_BOXTRACE ? TT_AABB : TT_CAPSULE);
      return 0;
    case CG_CM_TRANSFORMEDBOXTRACE:
    case CG_CM_TRANSFORMEDCAPSULETRACE:
      CM_TransformedBoxTrace((trace_t *)CL_ModRecord(args[1], "CM_TransformedBoxTrace"), CL_ModVec(args[2]),
                             CL_ModVec(args[3]), CL_ModVec(args[4]), CL_ModVec(args[5]), (clipHandle_t)args[6], (int)args[7],
                             CL_ModVec(args[8]), CL_ModVec(args[9]),
                             args[0] == CG_CM_TRANSFORMEDBOXTRACE ? TT_AABB : TT_CAPSULE);
      return 0;
    case CG_CM_BISPHERETRACE:
      CM_BiSphereTrace((trace_t *)CL_ModRecord(args[1], "CM_BiSphereTrace"), CL_ModVec(args[2]), CL_ModVec(args[3]),
                       CL_ModFloat(args[4]), CL_ModFloat(args[5]), (clipHandle_t)args[6], (int)args[7]);
      return 0;
    case CG_CM_TRANSFORMEDBISPHERETRACE:
      CM_TransformedBiSphereTrace((trace_t *)CL_ModRecord(args[1], "CM_TransformedBiSphereTrace"), CL_ModVec(args[2]),
                                  CL_ModVec(args[3]), CL_ModFloat(args[4]), CL_ModFloat(args[5]), (clipHandle_t)args[6],
                                  (int)args[7], CL_ModVec(args[8]));
      return 0;
    default: Com_Error(ERR_DROP, "Bad cgame system trap: %ld", (long)args[0]);
  }
}

static intptr_t CL_CgameSoundCalls(intptr_t *args) {
  switch (args[0]) {
    case CG_S_STARTSOUND:
      S_StartSound((const float *)VM_ArgPtr(args[1]), (int)args[2], (int)args[3], (sfxHandle_t)args[4]);
      return 0;
    case CG_S_STARTSOUNDEX:
      S_StartSoundEx((const float *)VM_ArgPtr(args[1]), (int)args[2], (int)args[3], (sfxHandle_t)args[4]);
      return 0;
    case CG_S_CLEARLOOPINGSOUNDS: S_ClearLoopingSounds((brboolean)args[1]); return 0;
    case CG_S_ADDLOOPINGSOUND:
      S_AddLoopingSound((int)args[1], CL_ModVec(args[2]), CL_ModVec(args[3]), (sfxHandle_t)args[4]);
      return 0;
    case CG_S_ADDREALLOOPINGSOUND:
      S_AddRealLoopingSound((int)args[1], CL_ModVec(args[2]), CL_ModVec(args[3]), (sfxHandle_t)args[4]);
      return 0;
    case CG_S_STOPLOOPINGSOUND: S_StopLoopingSound((int)args[1]); return 0;
    case CG_S_UPDATEENTITYPOSITION: S_UpdateEntityPosition((int)args[1], CL_ModVec(args[2])); return 0;
    case CG_S_GETVOICEAMPLITUDE: return S_GetVoiceAmplitude((int)args[1]);
    case CG_S_GETSOUNDLENGTH: return S_GetSoundLength((sfxHandle_t)args[1]);
    case CG_S_GETCURRENTSOUNDTIME: return S_GetCurrentSoundTime();
    case CG_S_RESPATIALIZE:
      S_Respatialize((int)args[1], CL_ModVec(args[2]), (vec3_t *)CL_ModRecord(args[3], "S_Respatialize"), (int)args[4]);
      return 0;
    case CG_S_SOUNDDURATION: return S_SoundDuration((sfxHandle_t)args[1]);
    default: Com_Error(ERR_DROP, "Bad cgame system trap: %ld", (long)args[0]);
  }
}

// Entered by the module runtime for each call the module makes, with the call number in args[0]
// and the arguments from args[1]. Refused numbers stop first, then come the cases here, and what
// is left goes by number to one of three group functions.
intptr_t CL_CgameSystemCalls(intptr_t *args) {
  const intptr_t number = args[0];
  if (number < CG_PRINT || number > CG_PGETTEXT || CL_CgameTrapRefused(number))
    Com_Error(ERR_DROP, "Bad cgame system trap: %ld", (long)number);

  switch (number) {
    // Expands to the cases for services that the cgame shares with other modules, so a number
    // covered there must not get a second case below.
    CL_MOD_SHARED_CALLS(CL_MOD_SHARED_CASE_CG)

    // settings
    case CG_CVAR_VARIABLEINTEGERVALUE: return Cvar_VariableIntegerValue(CL_ModString(args[1]));

    // command line and commands
    case CG_ARGS: Cmd_ArgsBuffer(CL_ModTextBuffer(args[1], (int)args[2], "ARGS"), (int)args[2]); return 0;
    case CG_LITERAL_ARGS:
      Cmd_LiteralArgsBuffer(CL_ModTextBuffer(args[1], (int)args[2], "LARGS"), (int)args[2]);
      return 0;
    // Only queues the text; it runs when the command buffer is next executed, not inside this
    // call.
    case CG_SENDCONSOLECOMMAND: Cbuf_AddText(CL_ModString(args[1])); return 0;
    case CG_ADDCOMMAND: CL_AddCgameCommand(CL_ModString(args[1])); return 0;
    case CG_REMOVECOMMAND: Cmd_RemoveCommand(CL_ModString(args[1])); return 0;
    case CG_SENDCLIENTCOMMAND: CL_AddReliableCommand(CL_ModString(args[1])); return 0;
    case CG_COMPLETE_CALLBACK:
      if (completer) completer(CL_ModString(args[1]));
      return 0;
    case CG_REGISTER_BUTTON_COMMANDS: CL_RegisterButtonCommands(CL_ModString(args[1])); return 0;

    // demo
    case CG_GETDEMOSTATE: return CL_DemoState();
    case CG_GETDEMOPOS: return CL_DemoPos();
    case CG_GETDEMONAME: CL_DemoName(CL_ModTextBuffer(args[1], (int)args[2], "GETDM"), (int)args[2]); return 0;

    // files
    case CG_FS_READ:
      // Going through uint32_t turns a negative length into a huge one: -1 becomes 4294967295,
      // which cannot fit in the module's block. The check must come before the read, which writes
      // into that memory.
      VM_CheckBlock(args[1], (size_t)(uint32_t)args[2], "FSREAD");
      FS_Read2(VM_ArgPtr(args[1]), (int)args[2], (fileHandle_t)args[3]);
      return 0;
    case CG_FS_WRITE:
      // The same check guards the other direction, so that bytes outside the module's block cannot
      // end up in a file.
      VM_CheckBlock(args[1], (size_t)(uint32_t)args[2], "FSWRITE");
      return FS_Write(VM_ArgPtr(args[1]), (int)args[2], (fileHandle_t)args[3]);

    // game state, snapshots, commands, memory
    case CG_GETGLCONFIG: CL_GetGlconfig((glconfig_t *)CL_ModRecord(args[1], "CL_GetGlconfig")); return 0;
    case CG_GETGAMESTATE: CL_GetGameState((gameState_t *)CL_ModRecord(args[1], "CL_GetGameState")); return 0;
    case CG_GETCURRENTSNAPSHOTNUMBER:
      CL_GetCurrentSnapshotNumber((int *)CL_ModRecord(args[1], "CL_GetCurrentSnapshotNumber"),
                                  (int *)CL_ModRecord(args[2], "CL_GetCurrentSnapshotNumber"));
      return 0;
    case CG_GETSNAPSHOT:
      // CL_GetSnapshot fills a complete snapshot_t, so the full size is range-checked before it
      // runs.
      return CL_GetSnapshot((int)args[1], (snapshot_t *)CL_ModBlock(args[2], 1, sizeof(snapshot_t), "CG_GETSNAPSHOT"));
    case CG_GETSERVERCOMMAND: return CL_GetServerCommand((int)args[1]);
    case CG_GETCURRENTCMDNUMBER: return cl.cmdNumber;
    case CG_GETUSERCMD: return CL_GetUserCmd((int)args[1], (usercmd_t *)CL_ModRecord(args[2], "CL_GetUserCmd"));
    case CG_SETUSERCMDVALUE:
      CL_SetUserCmdValue((int)args[1], (int)args[2], CL_ModFloat(args[3]), (int)args[4]);
      return 0;
    case CG_SETCLIENTLERPORIGIN:
      cl.cgameClientLerpOrigin[0] = CL_ModFloat(args[1]);
      cl.cgameClientLerpOrigin[1] = CL_ModFloat(args[2]);
      cl.cgameClientLerpOrigin[2] = CL_ModFloat(args[3]);
      return 0;

    // keys
    case CG_KEY_GETKEY: return Key_GetKey(CL_ModString(args[1]));

    // cinematics
    case CG_CIN_PLAYCINEMATIC:
      return CIN_PlayCinematic(CL_ModString(args[1]), (int)args[2], (int)args[3], (int)args[4], (int)args[5],
                               (int)args[6]);

    // other
    case CG_SNAPVECTOR: Br_SnapVector((float *)CL_ModRecord(args[1], "Br_SnapVector")); return 0;
    case CG_INGAME_POPUP:
      // Menus are opened only in a live, active game; during a demo or while connecting the
      // request is dropped without an error.
      if (cls.state == CA_ACTIVE && !clc.demoplaying && CL_UIRunning()) CL_UISetActiveMenu((int)args[1]);
      return 0;
    case CG_GETCLIPBOARDDATA: {
      char *buf = CL_ModTextBuffer(args[1], (int)args[2], "GETCLIP");
      // With pasting turned off the module gets an empty string, so it does not read whatever the
      // buffer held before.
      if (cl_allowPaste && cl_allowPaste->integer) CL_GetClipboardData(buf, (int)args[2], (int)args[3]);
      else buf[0] = 0;
      return 0;
    }
    case CG_GETTEXT:
      // The module passes the buffer first and its size last, so the size is args[3] here and
      // args[4] in the next case, where a context string comes in between.
      Br_strncpyz(CL_ModTextBuffer(args[1], (int)args[3], "GETTEXT"), Trans_GettextGame(CL_ModString(args[2])),
                  (int)args[3]);
      return 0;
    case CG_PGETTEXT:
      Br_strncpyz(CL_ModTextBuffer(args[1], (int)args[4], "PGETTEXT"),
                  Trans_PgettextGame(CL_ModString(args[2]), CL_ModString(args[3])), (int)args[4]);
      return 0;

    // services this engine has given up: nothing happens
    case CG_S_CLEARSOUNDS:
    case CG_S_STOPSTREAMINGSOUND:
    case CG_S_FADESTREAMINGSOUND:
    case CG_S_STARTSTREAMINGSOUND:
    case CG_LOADCAMERA:
    case CG_STARTCAMERA:
    case CG_STOPCAMERA:
    case CG_GETCAMERAINFO:
    case CG_INGAME_CLOSEPOPUP:
    case CG_S_FADEALLSOUNDS: return 0;
    default: break;
  }

  // The groups are picked by ranges of the enumeration, so its order matters: a new collision or
  // sound number must lie inside its range or be named here, or it ends up with the renderer
  // calls.
  if (number >= CG_CM_LOADMAP && number <= CG_CM_TRANSFORMEDBISPHERETRACE) return CL_CgameCollisionCalls(args);
  if ((number >= CG_S_STARTSOUND && number <= CG_S_STARTSTREAMINGSOUND) || number == CG_S_STOPBACKGROUNDTRACK ||
      number == CG_S_SOUNDDURATION)
    return CL_CgameSoundCalls(args);
  return CL_CgameRendererCalls(args);
}

// ---- the module's life

void CL_InitCGame(void) {
  int t1 = Sys_Milliseconds();
  Con_Close();

  const char *info = cl.gameState.stringData + cl.gameState.stringOffsets[CG_CS_SERVERINFO];
  // Derived from the server info, so "mapname" set to foo gives "maps/foo.bsp". This is also the
  // key under which CL_UpdateLevelHunkUsage records the map.
  Com_sprintf(cl.mapname, sizeof(cl.mapname), "maps/%s.bsp", Info_ValueForKey(info, "mapname"));

  vmInterpret_t interpret = (vmInterpret_t)Cvar_VariableIntegerValue("vm_cgame");
  cgvm = VM_Create("cgame", CL_CgameSystemCalls, interpret);
  if (!cgvm) Com_Error(ERR_DROP, "VM_Create on cgame failed");

  // Set before the call so that a change made from inside the module's start can be told apart
  // afterwards.
  cls.state = CA_LOADING;
  // The module is told the message and command numbers reached so far, so it knows where to start
  // reading.
  VM_Call(cgvm, CG_INIT, clc.serverMessageSequence, clc.lastExecutedServerCommand, clc.clientNum, clc.demoplaying);
  // The module may have ended the connection from inside its start.
  if (cls.state != CA_LOADING) return;
  // From here CL_SetCGameTime waits for the first usable snapshot, which makes the connection
  // active.
  cls.state = CA_PRIMED;

  Com_DPrintf("CL_InitCGame: %5.2fs\n", (Sys_Milliseconds() - t1) * 0.001);
  RE_DO(EndRegistration);
  // Walks through the loaded memory now, so that paging it in does not cause stalls during play;
  // skipped on machines short of memory.
  if (!Sys_LowPhysicalMemory()) Com_TouchMemory();
  Con_ClearNotify();
  // Comes last, when the module has loaded its data and the memory figures cover the whole level.
  CL_UpdateLevelHunkUsage();
}

void CL_ShutdownCGame(void) {
  // The key catcher and the started flag are cleared even when no module is loaded, so calling
  // this twice does no harm.
  cls.keyCatchers &= ~KCATCH_CGAME;
  cls.cgameStarted = brfalse;
  if (!cgvm) return;
  // The module must still be loaded, and cgvm still set, while it shuts down, because it may make
  // system calls. Clearing cgvm afterwards turns the entry calls below into no-ops.
  VM_Call(cgvm, CG_SHUTDOWN);
  VM_Free(cgvm);
  cgvm = nullptr;
}

int CL_GameCommand(void) {
  // Without a module the answer is 0, the same as a command the module did not recognize.
  if (!cgvm) return 0;
  return (int)VM_Call(cgvm, CG_CONSOLE_COMMAND);
}

brboolean CL_GameConsoleText(void) {
  if (!cgvm) return brfalse;
  return (brboolean)VM_Call(cgvm, CG_CONSOLE_TEXT);
}

void CL_CGameRendering(stereoFrame_t stereo) {
  if (!cgvm) return;
  // Draws for the time CL_SetCGameTime worked out, so that must have run earlier in the frame.
  VM_Call(cgvm, CG_DRAW_ACTIVE_FRAME, cl.serverTime, stereo, clc.demoplaying);
  VM_Debug(0);
}

// Mouse motion while the cgame holds the keyboard goes to it instead of the view.
void CL_CGameMouseEvent(int dx, int dy) {
  if (cgvm) VM_Call(cgvm, CG_MOUSE_EVENT, dx, dy);
}

brboolean CL_CGameRunning(void) { return cgvm ? brtrue : brfalse; }

// Without a module the answer is -1, which no client number can be; 0 would name a real client.
int CL_CGameCrosshairPlayer(void) { return cgvm ? (int)VM_Call(cgvm, CG_CROSSHAIR_PLAYER) : -1; }
int CL_CGameLastAttacker(void) { return cgvm ? (int)VM_Call(cgvm, CG_LAST_ATTACKER) : -1; }

void CL_InitCGameCommands(void) { Cmd_AddCommand("updatehunkusage", CL_UpdateHunkUsage_f); }

// ---- the server clock

static void CL_AdjustTimeDelta(void) {
  // Cleared before the demo check, so a snapshot counts once in playback too, where the estimate
  // is left alone because the clock itself decides when the next message is read.
  cl.newSnapshots = brfalse;
  if (clc.demoplaying) return;

  // The delta is what must be added to the local clock to get server time. A snapshot at 10000
  // that arrives at local time 4000 gives 6000.
  int newDelta = cl.snap.serverTime - cls.realtime;
  int deltaDelta = abs(newDelta - cl.serverTimeDelta);
  const brboolean show = cl_showTimeDelta && cl_showTimeDelta->integer ? brtrue : brfalse;

  if (deltaDelta > CG_RESET_TIME_MSEC) {
    cl.serverTimeDelta = newDelta;
    // The floor used by CL_SetCGameTime moves along with the jump; otherwise a jump backwards
    // would leave the clock stuck at the old, later time.
    cl.oldServerTime = cl.snap.serverTime;
    cl.serverTime = cl.snap.serverTime;
    if (show) Com_Printf("<RESET> ");
  } else if (deltaDelta > CG_FAST_ADJUST_MSEC) {
    // Goes half of the way to the new value: a delta of 6000 against a measured 6200 is off by 200
    // and becomes 6100.
    if (show) Com_Printf("<FAST> ");
    // Toward minus infinity, as a shift does.
    cl.serverTimeDelta = (cl.serverTimeDelta + newDelta) >> 1;
  } else {
    float scale = com_timescale ? com_timescale->value : 1.0f;
    // Small drift is corrected only at normal speed; at another time scale the two clocks part for
    // a reason that has nothing to do with the network.
    if (scale == 0.0f || scale == 1.0f) {
      if (cl.extrapolatedSnapshot) {
        cl.extrapolatedSnapshot = brfalse;
        // One step of 2 back for each step of 1 forward: the delta creeps up until frames run past
        // the newest snapshot, then drops. It settles where about one snapshot in three was
        // overrun, since 1 + 1 - 2 is 0.
        cl.serverTimeDelta -= 2;
      } else {
        cl.serverTimeDelta++;
      }
    }
  }
  if (show) Com_Printf("%i ", cl.serverTimeDelta);
}

static void CL_FirstSnapshot(void) {
  // The server is not ready yet, so the state stays as it is and a later snapshot is tried.
  if (cl.snap.snapFlags & SNAPFLAG_NOT_ACTIVE) return;
  cls.state = CA_ACTIVE;
  // Restarts the floor, the time-demo base and the delta from this snapshot; CL_SetCGameTime
  // relies on that after a local restart, too.
  cl.oldServerTime = cl.snap.serverTime;
  clc.timeDemoBaseTime = cl.snap.serverTime;
  cl.serverTimeDelta = cl.snap.serverTime - cls.realtime;

  if (cl_activeAction && cl_activeAction->string[0]) {
    Cbuf_AddText(cl_activeAction->string);
    Cbuf_AddText("\n");
    // Emptied once queued, so the action runs for one entry into the game and not for the next.
    Cvar_Set("activeAction", "");
  }
  CL_VoipFirstSnapshot();
}

// Runs once a frame. It brings the connection from primed to active, works out cl.serverTime,
// corrects the delta if a snapshot came in, and in a demo reads ahead until a snapshot lies beyond
// the clock.
void CL_SetCGameTime(void) {
  if (cls.state != CA_ACTIVE) {
    if (cls.state != CA_PRIMED) return;
    if (clc.demoplaying) {
      // The first frame after the module's start only lets it settle.
      if (!clc.firstDemoFrameSkipped) {
        clc.firstDemoFrameSkipped = brtrue;
        return;
      }
      // Reads one message each frame until a snapshot turns up that can start the game.
      CL_ReadDemoMessage();
    }
    if (cl.newSnapshots) {
      cl.newSnapshots = brfalse;
      CL_FirstSnapshot();
    }
    // The snapshot may have been missing or flagged as not active; the time is then left for a
    // later frame.
    if (cls.state != CA_ACTIVE) return;
  }

  if (!cl.snap.valid) Com_Error(ERR_DROP, "CL_SetCGameTime: !cl.snap.valid");

  // Time stands still while the local server is paused.
  if (com_sv_paused && com_sv_paused->integer && com_cl_paused && com_cl_paused->integer && com_sv_running &&
      com_sv_running->integer)
    return;

  // Server time going backwards would break the module's ordering of snapshots, so it is an error
  // on a remote server.
  if (cl.snap.serverTime < cl.oldFrameServerTime) {
    // A local map restart starts the clock again.
    if (Br_stricmp(cls.servername, "localhost")) Com_Error(ERR_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
    CL_FirstSnapshot();
  }
  cl.oldFrameServerTime = cl.snap.serverTime;

  if (!clc.demoplaying || !cl_freezeDemo || !cl_freezeDemo->integer) {
    int nudge = cl_timeNudge ? cl_timeNudge->integer : 0;
    if (nudge < -CG_TIME_NUDGE_MAX) nudge = -CG_TIME_NUDGE_MAX;
    if (nudge > CG_TIME_NUDGE_MAX) nudge = CG_TIME_NUDGE_MAX;
    // A positive nudge draws further in the past. Local time 4000, delta 6000 and nudge 30 give
    // 9970.
    cl.serverTime = cls.realtime + cl.serverTimeDelta - nudge;
    // The module's clock never runs backwards.
    if (cl.serverTime < cl.oldServerTime) cl.serverTime = cl.oldServerTime;
    cl.oldServerTime = cl.serverTime;
    // Judged without the nudge, so that setting does not disturb the drift correction. At 10046
    // against a snapshot of 10050 the limit is 10045, and the frame counts as extrapolated.
    if (cls.realtime + cl.serverTimeDelta >= cl.snap.serverTime - CG_EXTRAPOLATE_SLACK) cl.extrapolatedSnapshot = brtrue;
  }

  // Done after this frame's time is set, so a gradual correction shows from the next frame on;
  // only a reset changes cl.serverTime at once.
  if (cl.newSnapshots) CL_AdjustTimeDelta();

  if (!clc.demoplaying) return;

  if (Cvar_VariableIntegerValue("timedemo")) {
    if (!clc.timeDemoStart) clc.timeDemoStart = Sys_Milliseconds();
    // Counted before use, so the first frame already lies 50 past the base: from a base of 10000,
    // the third frame is drawn at 10150. The real clock plays no part in it.
    clc.timeDemoFrames++;
    cl.serverTime = clc.timeDemoBaseTime + clc.timeDemoFrames * CG_TIMEDEMO_FRAME_MSEC;
  }
  // Each read takes a record off the file, so this ends at the demo's end at the latest.
  while (cl.serverTime >= cl.snap.serverTime) {
    CL_ReadDemoMessage();
    // Reading can end the demo, after which cl.snap no longer serves as a limit for the loop; the
    // time scale is put back to normal on the way out.
    if (cls.state != CA_ACTIVE) {
      Cvar_Set("timescale", "1");
      return;
    }
  }
}
