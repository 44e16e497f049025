// cl_uihost.cpp: the ui (menu) module's host: creating the module with its
// version check, the entries other parts call, the system calls 256-372,
// the key-catcher accessors both modules share, the LAN interface over the
// browser's three server lists, and the server cache "servercache.dat".
//
// Owns uivm. The module is untrusted (a server may ship it as bytecode):
// every pointer is converted by the module runtime, every buffer the engine
// writes into and every counted array is range-checked first, and every
// list source and index is checked against its array. The cache file is
// outside input too: its counts are clamped and its records made safe to
// read before any list uses them. Numbers outside the table and the refused
// numbers are the drop error "Bad UI system trap: %ld". Main thread only;
// module calls and system calls nest.
#include "client/cl_lan.h"
#include "client/cl_cin.h"
#include "client/cl_modcalls.h"

#include "snd_public.h"
#include "translate.h"

vm_t *uivm;

// ---- limits
#define UI_SERVERCACHE_NAME MAX_BRPATH  // the cache file's game path, terminator included
#define LAN_FEATURED_MAX_PING 200       // a labelled server this fast is listed first
#define LAN_ADDRESS_TEXT 256            // an address the module hands in

// ---- arguments from the module

// Like CL_ModTextBuffer, but a size of 0 is allowed and means "write nothing".
static char *CL_UIOptionalBuffer(intptr_t address, int size, const char *label) {
  if (size == 0) return nullptr;
  return CL_ModTextBuffer(address, size, label);
}

// ---- key services both modules use

int Key_GetCatcher(void) { return cls.keyCatchers; }

void Key_SetCatcher(int catcher) {
  // The console's bit stays the console's: kept when set, never set by a module.
  cls.keyCatchers = (catcher & ~KCATCH_CONSOLE) | (cls.keyCatchers & KCATCH_CONSOLE);
}

void Key_GetBindingBuf(int keynum, char *buf, int buflen) {
  if (!buf || buflen < 1) return;
  const char *binding = Key_GetBinding(keynum);
  Br_strncpyz(buf, binding ? binding : "", buflen);
}

void Key_KeynumToStringBuf(int keynum, char *buf, int buflen) {
  if (!buf || buflen < 1) return;
  Br_strncpyz(buf, Key_KeynumToString(keynum), buflen);
}

// ---- the LAN interface

static int *LAN_CountOf(int source) {
  switch (source) {
    case AS_LOCAL: return &cls.numlocalservers;
    case AS_GLOBAL: return &cls.numglobalservers;
    case AS_FAVORITES: return &cls.numfavoriteservers;
    default: return nullptr;
  }
}

static serverInfo_t *LAN_ArrayOf(int source, int *size) {
  switch (source) {
    case AS_LOCAL: *size = MAX_OTHER_SERVERS; return cls.localServers;
    case AS_GLOBAL: *size = MAX_GLOBAL_SERVERS; return cls.globalServers;
    case AS_FAVORITES: *size = MAX_OTHER_SERVERS; return cls.favoriteServers;
    default: *size = 0; return nullptr;
  }
}

// The bound is the array, not the count: indexes past the count reach unused records.
serverInfo_t *LAN_GetServerPtr(int source, int n) {
  int size;
  serverInfo_t *servers = LAN_ArrayOf(source, &size);
  if (!servers || n < 0 || n >= size) return nullptr;
  return &servers[n];
}

// An IPv4 address or host name with an optional port; NA_BAD when it does not resolve.
static netadr_t LAN_ParseAddress(const char *address) {
  netadr_t adr;
  memset(&adr, 0, sizeof(adr));
  if (!NET_StringToAdr(address, &adr, NA_IP)) {
    memset(&adr, 0, sizeof(adr));
    adr.type = NA_BAD;
  }
  return adr;
}

int LAN_AddServer(int source, const char *name, const char *address) {
  int *count = LAN_CountOf(source);
  int size;
  serverInfo_t *servers = LAN_ArrayOf(source, &size);
  if (!count || !servers) return -1;
  // A master query in progress holds the internet count at -1: nothing may be added before its reply.
  if (*count < 0 || *count >= size) return -1;
  netadr_t adr = LAN_ParseAddress(address);
  for (int i = 0; i < *count; i++)
    if (NET_CompareAdr(servers[i].adr, adr)) return 0;
  // The record may still hold a removed server's data: none of it may stay.
  serverInfo_t *server = &servers[*count];
  memset(server, 0, sizeof(*server));
  CL_InitServerInfo(server, &adr);
  Br_strncpyz(server->hostName, name, sizeof(server->hostName));
  server->visible = brtrue;
  (*count)++;
  return 1;
}

void LAN_RemoveServer(int source, const char *address) {
  int *count = LAN_CountOf(source);
  int size;
  serverInfo_t *servers = LAN_ArrayOf(source, &size);
  if (!count || !servers) return;
  netadr_t adr = LAN_ParseAddress(address);
  int used = *count > size ? size : *count;
  for (int i = 0; i < used; i++) {
    if (!NET_CompareAdr(servers[i].adr, adr)) continue;
    memmove(&servers[i], &servers[i + 1], (size_t)(used - i - 1) * sizeof(serverInfo_t));
    (*count)--;
    return;
  }
}

int LAN_GetServerCount(int source) {
  int *count = LAN_CountOf(source);
  return count ? *count : 0;
}

void LAN_GetServerAddressString(int source, int n, char *buf, int buflen) {
  if (!buf || buflen < 1) return;
  serverInfo_t *server = LAN_GetServerPtr(source, n);
  Br_strncpyz(buf, server ? NET_AdrToStringwPort(server->adr) : "", buflen);
}

void LAN_GetServerInfo(int source, int n, char *buf, int buflen) {
  if (!buf || buflen < 1) return;
  serverInfo_t *server = LAN_GetServerPtr(source, n);
  if (!server) {
    buf[0] = 0;
    return;
  }
  char info[MAX_INFO_STRING];
  info[0] = 0;
  Info_SetValueForKey(info, "hostname", server->hostName);
  Info_SetValueForKey(info, "serverload", va("%i", server->load));
  Info_SetValueForKey(info, "mapname", server->mapName);
  Info_SetValueForKey(info, "label", server->label);
  Info_SetValueForKey(info, "clients", va("%i", server->clients));
  Info_SetValueForKey(info, "sv_maxclients", va("%i", server->maxClients));
  Info_SetValueForKey(info, "ping", va("%i", server->ping));
  Info_SetValueForKey(info, "minping", va("%i", server->minPing));
  Info_SetValueForKey(info, "maxping", va("%i", server->maxPing));
  Info_SetValueForKey(info, "game", server->game);
  Info_SetValueForKey(info, "nettype", va("%i", server->netType));
  Info_SetValueForKey(info, "addr", NET_AdrToStringwPort(server->adr));
  Info_SetValueForKey(info, "friendlyFire", va("%i", server->friendlyFire));
  Info_SetValueForKey(info, "needpass", va("%i", server->needpass));
  Info_SetValueForKey(info, "gamename", server->gameName);
  Br_strncpyz(buf, info, buflen);
}

int LAN_GetServerPing(int source, int n) {
  serverInfo_t *server = LAN_GetServerPtr(source, n);
  return server ? server->ping : -1;
}

void LAN_MarkServerVisible(int source, int n, brboolean visible) {
  if (n == -1) {
    int size;
    serverInfo_t *servers = LAN_ArrayOf(source, &size);
    for (int i = 0; i < size; i++) servers[i].visible = visible;
    return;
  }
  serverInfo_t *server = LAN_GetServerPtr(source, n);
  if (server) server->visible = visible;
}

int LAN_ServerIsVisible(int source, int n) {
  serverInfo_t *server = LAN_GetServerPtr(source, n);
  return server ? server->visible : 0;
}

void LAN_ResetPings(int source) {
  int size;
  serverInfo_t *servers = LAN_ArrayOf(source, &size);
  for (int i = 0; i < size; i++) servers[i].ping = -1;
}

brboolean LAN_ServerIsInFavoriteList(int source, int n) {
  if (source == AS_FAVORITES) return n >= 0 && n < MAX_OTHER_SERVERS ? brtrue : brfalse;
  if (source != AS_LOCAL && source != AS_GLOBAL) return brfalse;
  serverInfo_t *server = LAN_GetServerPtr(source, n);
  if (!server) return brfalse;
  int favorites = cls.numfavoriteservers > MAX_OTHER_SERVERS ? MAX_OTHER_SERVERS : cls.numfavoriteservers;
  for (int i = 0; i < favorites; i++)
    if (NET_CompareAdr(cls.favoriteServers[i].adr, server->adr)) return brtrue;
  return brfalse;
}

static int LAN_Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A host name without its colour escapes, for sorting.
static void LAN_StripColors(const char *in, char *out, int size) {
  int len = 0;
  for (const char *p = in; *p && len < size - 1;) {
    if (Br_IsColorString(p)) {
      p += 2;
      continue;
    }
    out[len++] = *p++;
  }
  out[len] = 0;
}

static brboolean LAN_Featured(const serverInfo_t *s) {
  return s->label[0] && s->ping <= LAN_FEATURED_MAX_PING ? brtrue : brfalse;
}

int LAN_CompareServers(int source, int sortKey, int sortDir, int s1, int s2) {
  if (source < AS_LOCAL || source > AS_FAVORITES) return 0;
  const serverInfo_t *a = LAN_GetServerPtr(source, s1);
  const serverInfo_t *b = LAN_GetServerPtr(source, s2);
  if (!a || !b) return 0;

  // Featured servers come first, whatever the direction.
  if (LAN_Featured(a) || LAN_Featured(b)) {
    int c = Br_stricmpn(a->label, b->label, MAX_LABEL_LENGTH);
    if (c) return -LAN_Sign(c);
  }

  int res = 0;
  switch (sortKey) {
    case SORT_HOST: {
      char h1[MAX_NAME_LENGTH], h2[MAX_NAME_LENGTH];
      LAN_StripColors(a->hostName, h1, sizeof(h1));
      LAN_StripColors(b->hostName, h2, sizeof(h2));
      res = LAN_Sign(Br_stricmp(h1, h2));
      break;
    }
    case SORT_MAP: res = LAN_Sign(Br_stricmp(a->mapName, b->mapName)); break;
    case SORT_CLIENTS: res = a->clients < b->clients ? -1 : a->clients > b->clients ? 1 : 0; break;
    case SORT_PING: res = a->ping < b->ping ? -1 : a->ping > b->ping ? 1 : 0; break;
    // gameName is the same for every server of this game: the game folder orders.
    case SORT_GAME: res = LAN_Sign(Br_stricmp(a->game, b->game)); break;
    default: res = 0; break;
  }
  return sortDir ? -res : res;
}

// ---- the server cache

static void LAN_CacheName(char *name, int size) {
  if (cl_profile && cl_profile->string[0]) Com_sprintf(name, size, "profiles/%s/%s", cl_profile->string, SERVERCACHE_FILE);
  else Br_strncpyz(name, SERVERCACHE_FILE, size);
}

// Records from a file are made safe to read: every text ends inside its
// field, an address type other than the two the lists use is no address,
// and the visible flag is 0 or 1.
static void LAN_SanitizeRecord(serverInfo_t *s) {
  s->hostName[sizeof(s->hostName) - 1] = 0;
  s->mapName[sizeof(s->mapName) - 1] = 0;
  s->game[sizeof(s->game) - 1] = 0;
  s->label[sizeof(s->label) - 1] = 0;
  s->gameName[sizeof(s->gameName) - 1] = 0;
  // Read as the raw word it is in the file: any value may be there.
  int32_t type;
  memcpy(&type, &s->adr.type, sizeof(type));
  if (type != NA_IP && type != NA_IP6 && type != NA_BAD) type = NA_BAD;
  memcpy(&s->adr.type, &type, sizeof(type));
  int32_t visible;
  memcpy(&visible, &s->visible, sizeof(visible));
  s->visible = visible ? brtrue : brfalse;
}

void LAN_SaveServersToCache(void) {
  char name[UI_SERVERCACHE_NAME];
  LAN_CacheName(name, sizeof(name));
  fileHandle_t f = FS_FOpenFileWrite(name);
  if (!f) return;
  int head[3] = {cls.numglobalservers, cls.numfavoriteservers, SERVERCACHE_SIZE_CHECK};
  FS_Write(head, sizeof(head), f);
  // The padding after each port is written as zero, never as stale memory.
  static serverInfo_t record;
  for (int i = 0; i < MAX_GLOBAL_SERVERS + MAX_OTHER_SERVERS; i++) {
    const serverInfo_t *s = i < MAX_GLOBAL_SERVERS ? &cls.globalServers[i] : &cls.favoriteServers[i - MAX_GLOBAL_SERVERS];
    memcpy(&record, s, sizeof(record));
    memset((byte *)&record + offsetof(netadr_t, port) + sizeof(record.adr.port), 0,
           offsetof(netadr_t, scope_id) - offsetof(netadr_t, port) - sizeof(record.adr.port));
    FS_Write(&record, sizeof(record), f);
  }
  FS_FCloseFile(f);
}

void LAN_LoadCachedServers(void) {
  cls.numglobalservers = cls.numfavoriteservers = cls.numGlobalServerAddresses = 0;
  char name[UI_SERVERCACHE_NAME];
  LAN_CacheName(name, sizeof(name));
  fileHandle_t f;
  int len = FS_FOpenFileDirect(name, &f);
  if (!f) return;
  if (len <= 0) {
    FS_FCloseFile(f);
    return;
  }
  int head[3] = {0, 0, 0};
  FS_Read(head, sizeof(head), f);
  if (head[2] != SERVERCACHE_SIZE_CHECK) {
    cls.numglobalservers = cls.numfavoriteservers = cls.numGlobalServerAddresses = 0;
    FS_FCloseFile(f);
    return;
  }
  // A short file leaves the rest of the arrays zero, never what they held before.
  memset(cls.globalServers, 0, sizeof(cls.globalServers));
  memset(cls.favoriteServers, 0, sizeof(cls.favoriteServers));
  FS_Read(cls.globalServers, sizeof(cls.globalServers), f);
  FS_Read(cls.favoriteServers, sizeof(cls.favoriteServers), f);
  FS_FCloseFile(f);
  for (serverInfo_t &s : cls.globalServers) LAN_SanitizeRecord(&s);
  for (serverInfo_t &s : cls.favoriteServers) LAN_SanitizeRecord(&s);
  cls.numglobalservers = head[0] < 0 ? 0 : head[0] > MAX_GLOBAL_SERVERS ? MAX_GLOBAL_SERVERS : head[0];
  cls.numfavoriteservers = head[1] < 0 ? 0 : head[1] > MAX_OTHER_SERVERS ? MAX_OTHER_SERVERS : head[1];
}

// ---- the message of the day for the menus

brboolean GetNews(brboolean begin) {
  if (begin) {
    CL_RequestMotd();
    Cvar_Set("cl_newsString", "Retrieving\xe2\x80\xa6");
  }
  return Cvar_VariableString("cl_newsString")[0] != 'R' ? brtrue : brfalse;
}

// ---- the system calls

static intptr_t CL_UIRendererCalls(intptr_t *args) {
  switch (args[0]) {
    case UI_CM_LERPTAG:
      return RE_CALL(LerpTag, (orientation_t *)CL_ModRecord(args[1], "LerpTag"),
                     (const refEntity_t *)CL_ModRecord(args[2], "LerpTag"), CL_ModString(args[3]), (int)args[4]);
    default: Com_Error(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
  }
}

static intptr_t CL_UILanCalls(intptr_t *args) {
  switch (args[0]) {
    case UI_LAN_LOADCACHEDSERVERS: LAN_LoadCachedServers(); return 0;
    case UI_LAN_SAVECACHEDSERVERS: LAN_SaveServersToCache(); return 0;
    case UI_LAN_ADDSERVER: return LAN_AddServer((int)args[1], CL_ModString(args[2]), CL_ModString(args[3]));
    case UI_LAN_REMOVESERVER: LAN_RemoveServer((int)args[1], CL_ModString(args[2])); return 0;
    case UI_LAN_GETPINGQUEUECOUNT: return CL_GetPingQueueCount();
    case UI_LAN_CLEARPING: CL_ClearPing((int)args[1]); return 0;
    case UI_LAN_GETPING:
      CL_GetPing((int)args[1], CL_UIOptionalBuffer(args[2], (int)args[3], "UILANGP"), (int)args[3],
                 (int *)CL_ModRecord(args[4], "CL_GetPing"));
      return 0;
    case UI_LAN_GETPINGINFO:
      CL_GetPingInfo((int)args[1], CL_UIOptionalBuffer(args[2], (int)args[3], "UILANGPI"), (int)args[3]);
      return 0;
    case UI_LAN_GETSERVERCOUNT: return LAN_GetServerCount((int)args[1]);
    case UI_LAN_GETSERVERADDRESSSTRING:
      LAN_GetServerAddressString((int)args[1], (int)args[2], CL_UIOptionalBuffer(args[3], (int)args[4], "UILANGSAS"),
                                 (int)args[4]);
      return 0;
    case UI_LAN_GETSERVERINFO:
      LAN_GetServerInfo((int)args[1], (int)args[2], CL_UIOptionalBuffer(args[3], (int)args[4], "UILANGSI"),
                        (int)args[4]);
      return 0;
    case UI_LAN_GETSERVERPING: return LAN_GetServerPing((int)args[1], (int)args[2]);
    case UI_LAN_MARKSERVERVISIBLE: LAN_MarkServerVisible((int)args[1], (int)args[2], (brboolean)args[3]); return 0;
    case UI_LAN_SERVERISVISIBLE: return LAN_ServerIsVisible((int)args[1], (int)args[2]);
    case UI_LAN_UPDATEVISIBLEPINGS: return CL_UpdateVisiblePings_f((int)args[1]);
    case UI_LAN_RESETPINGS: LAN_ResetPings((int)args[1]); return 0;
    case UI_LAN_SERVERSTATUS: {
      // A null address resets the slots, a null buffer gives the slot back: both are the module's to ask.
      const char *address = (const char *)VM_ArgPtr(args[1]);
      int size = (int)args[3];
      char *buf = args[2] ? CL_UIOptionalBuffer(args[2], size, "UILANGSS") : nullptr;
      if (args[2] && !buf) return 0;  // a zero size: there is nowhere to deliver
      return CL_ServerStatus(address, buf, size);
    }
    case UI_LAN_SERVERISINFAVORITELIST: return LAN_ServerIsInFavoriteList((int)args[1], (int)args[2]);
    case UI_GETNEWS: return GetNews((brboolean)args[1]);
    case UI_LAN_COMPARESERVERS:
      return LAN_CompareServers((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
    default: Com_Error(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
  }
}

// Numbers the module may not use: the old script parser's calls.
static brboolean CL_UITrapRefused(intptr_t number) {
  return number >= UI_PC_ADD_GLOBAL_DEFINE && number <= UI_PC_UNREAD_TOKEN ? brtrue : brfalse;
}

intptr_t CL_UISystemCalls(intptr_t *args) {
  const intptr_t number = args[0];
  if (number < UI_ERROR || number > UI_PGETTEXT || CL_UITrapRefused(number))
    Com_Error(ERR_DROP, "Bad UI system trap: %ld", (long)number);

  switch (number) {
    CL_MOD_SHARED_CALLS(CL_MOD_SHARED_CASE_UI)

    // settings
    case UI_CVAR_VARIABLEVALUE: return CL_ModFloatWord(Cvar_VariableValue(CL_ModString(args[1])));
    case UI_CVAR_SETVALUE: Cvar_SetValue(CL_ModString(args[1]), CL_ModFloat(args[2])); return 0;
    case UI_CVAR_RESET: Cvar_Reset(CL_ModString(args[1])); return 0;
    case UI_CVAR_CREATE: Cvar_Get(CL_ModString(args[1]), CL_ModString(args[2]), (int)args[3]); return 0;
    case UI_CVAR_INFOSTRINGBUFFER:
      Cvar_InfoStringBuffer((int)args[1], CL_ModTextBuffer(args[2], (int)args[3], "CVARISB"), (int)args[3]);
      return 0;

    // command line and commands
    case UI_CMD_EXECUTETEXT: {
      int when = (int)args[1];
      if (when < EXEC_NOW || when > EXEC_APPEND) Com_Error(ERR_DROP, "Cbuf_ExecuteText: bad exec_when %i", when);
      Cbuf_ExecuteText(when, CL_ModString(args[2]));
      return 0;
    }
    // No handler: the command comes back to the module through UI_GameCommand.
    case UI_ADDCOMMAND: Cmd_AddCommand(CL_ModString(args[1]), nullptr); return 0;

    // files
    case UI_FS_READ:
      FS_Read2(CL_ModBlock(args[1], (int)args[2], 1, "FSREAD"), (int)args[2], (fileHandle_t)args[3]);
      return 0;
    case UI_FS_WRITE:
      FS_Write(CL_ModBlock(args[1], (int)args[2], 1, "FSWRITE"), (int)args[2], (fileHandle_t)args[3]);
      return 0;

    // sound
    case UI_S_FADESTREAMINGSOUND:
    case UI_S_FADEALLSOUNDS: return 0;

    // keys
    case UI_KEY_CLEARSTATES: Key_ClearStates(); return 0;

    // client state
    case UI_GETCLIPBOARDDATA: {
      char *buf = CL_ModTextBuffer(args[1], (int)args[2], "UIGCD");
      if (cl_allowPaste && cl_allowPaste->integer) CL_GetClipboardData(buf, (int)args[2], (int)args[3]);
      else buf[0] = 0;
      return 0;
    }
    case UI_GETCLIENTSTATE: {
      uiClientState_t *state = (uiClientState_t *)CL_ModRecord(args[1], "UI_GETCLIENTSTATE");
      state->connState = cls.state;
      state->connectPacketCount = clc.connectPacketCount;
      state->clientNum = cl.snap.ps.clientNum;
      Br_strncpyz(state->servername, cls.servername, sizeof(state->servername));
      Br_strncpyz(state->updateInfoString, cls.updateInfoString, sizeof(state->updateInfoString));
      Br_strncpyz(state->messageString, clc.serverMessage, sizeof(state->messageString));
      return 0;
    }
    case UI_GETGLCONFIG: *(glconfig_t *)CL_ModRecord(args[1], "UI_GETGLCONFIG") = cls.glconfig; return 0;
    case UI_GETCONFIGSTRING: {
      int index = (int)args[1];
      if (index < 0 || index >= MAX_CONFIGSTRINGS) return 0;
      int size = (int)args[3];
      char *buf = CL_UIOptionalBuffer(args[2], size, "UIGCS");
      int offset = cl.gameState.stringOffsets[index];
      if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) {
        if (buf) buf[0] = 0;
        return 0;
      }
      if (buf) Br_strncpyz(buf, cl.gameState.stringData + offset, size);
      return 1;
    }

    // cinematics
    case UI_CIN_PLAYCINEMATIC:
      Com_DPrintf("UI_CIN_PlayCinematic\n");
      return CIN_PlayCinematic(CL_ModString(args[1]), (int)args[2], (int)args[3], (int)args[4], (int)args[5],
                               (int)args[6]);

    // other
    case UI_OPENURL: CL_OpenURL(CL_ModString(args[1])); return 0;
    case UI_GETTEXT:
      Br_strncpyz(CL_ModTextBuffer(args[1], (int)args[3], "UIGETTEXT"), Trans_GettextGame(CL_ModString(args[2])),
                  (int)args[3]);
      return 0;
    case UI_PGETTEXT:
      Br_strncpyz(CL_ModTextBuffer(args[1], (int)args[4], "UIPGETTEXT"),
                  Trans_PgettextGame(CL_ModString(args[2]), CL_ModString(args[3])), (int)args[4]);
      return 0;
    default: break;
  }

  if (number >= UI_LAN_LOADCACHEDSERVERS && number <= UI_LAN_COMPARESERVERS) return CL_UILanCalls(args);
  return CL_UIRendererCalls(args);
}

// ---- the module's life

brboolean CL_UIRunning(void) { return uivm ? brtrue : brfalse; }

void CL_UISetActiveMenu(int menu) {
  if (uivm) VM_Call(uivm, UI_SET_ACTIVE_MENU, menu);
}

void CL_UIMouseEvent(int dx, int dy) {
  if (uivm) VM_Call(uivm, UI_MOUSE_EVENT, dx, dy);
}

void CL_InitUI(void) {
  // The menus are always asked for natively first.
  uivm = VM_Create("ui", CL_UISystemCalls, VMI_NATIVE);
  if (!uivm) Com_Error(ERR_FATAL, "VM_Create on UI failed");
  int v = (int)VM_Call(uivm, UI_GETAPIVERSION);
  if (v != UI_API_VERSION) {
    VM_Free(uivm);
    uivm = nullptr;
    Com_Error(ERR_FATAL, "User Interface is version %d, expected %d", v, UI_API_VERSION);
  }
  // Restarted during a connection, the menus start in game.
  VM_Call(uivm, UI_INIT, cls.state >= CA_CONNECTING && cls.state <= CA_PRIMED ? 1 : 0);
}

void CL_ShutdownUI(void) {
  cls.keyCatchers &= ~KCATCH_UI;
  cls.uiStarted = brfalse;
  if (!uivm) return;
  VM_Call(uivm, UI_SHUTDOWN);
  VM_Free(uivm);
  uivm = nullptr;
}

int UI_GameCommand(void) {
  if (!uivm) return 0;
  return (int)VM_Call(uivm, UI_CONSOLE_COMMAND, cls.realtime);
}
