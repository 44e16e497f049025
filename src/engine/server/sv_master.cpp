// sv_master.cpp: what an internet server (dedicated 2) tells the master
// servers: heartbeats every five minutes and at shutdown, the game module's
// statistics and the end-of-match status. Owns the resolved master
// addresses, which live for the whole process. Main thread only. Master
// names are settings: each is resolved again only when it changes, and an
// unresolvable one is emptied by the heartbeat.
#include "server.h"

#include <arpa/inet.h>

#define MAX_MASTER_SERVERS 5
#define PORT_MASTER 27950
#define HEARTBEAT_MSEC (300 * 1000)

// ---- state
static netadr_t masterAdr[MAX_MASTER_SERVERS][2]; // IPv4 and IPv6 of each master

// A name under ".invalid" never resolves (the default master is one):
// asking a name server about it would only send a query off the machine.
static int SV_StringToAdr(const char *name, netadr_t *adr, netadrtype_t family) {
  size_t len = strlen(name);
  const char *colon = strrchr(name, ':');
  if (colon && !strchr(name, ']')) len = (size_t)(colon - name);
  if (len >= 8 && !Br_stricmpn(name + len - 8, ".invalid", 8)) {
    adr->type = NA_BAD;
    return 0;
  }
  return NET_StringToAdr(name, adr, family);
}

// Resolves `name` over one family with the master port as default; prints
// the outcome. False when the name has no address of that family.
static brboolean SV_ResolveMaster(const char *name, netadr_t *adr, netadrtype_t family, const char *label) {
  Com_Printf(Trans_Gettext("Resolving %s (%s)\n"), name, label);
  int res = SV_StringToAdr(name, adr, family);
  if (!res) {
    adr->type = NA_BAD;
    Com_Printf(family == NA_IP ? Trans_Gettext("%s has no IPv4 address.\n") : Trans_Gettext("%s has no IPv6 address.\n"),
               name);
    return brfalse;
  }
  if (res == 2) adr->port = htons(PORT_MASTER);
  Com_Printf(Trans_Gettext("%s resolved to %s\n"), name, NET_AdrToStringwPort(*adr));
  return brtrue;
}

void SV_MasterHeartbeat(const char *message) {
  int enabled = Cvar_VariableIntegerValue("net_enabled");
  if (!com_dedicated || com_dedicated->integer != 2 || !(enabled & (NET_ENABLEV4 | NET_ENABLEV6))) return;
  if (svs.time < svs.nextHeartbeatTime) return;
  svs.nextHeartbeatTime = svs.time + HEARTBEAT_MSEC;

  for (int i = 0; i < MAX_MASTER_SERVERS; i++) {
    cvar_t *master = sv_master[i];
    if (!master->string[0]) continue;
    netadr_t *adr = masterAdr[i];
    if (master->modified || (adr[0].type == NA_BAD && adr[1].type == NA_BAD) ||
        (adr[0].type == NA_BOT && adr[1].type == NA_BOT)) {
      master->modified = brfalse;
      adr[0].type = adr[1].type = NA_BAD;
      if (enabled & NET_ENABLEV4) SV_ResolveMaster(master->string, &adr[0], NA_IP, "IPv4");
      if (enabled & NET_ENABLEV6) SV_ResolveMaster(master->string, &adr[1], NA_IP6, "IPv6");
      if (adr[0].type == NA_BAD && adr[1].type == NA_BAD) {
        Com_Printf(Trans_Gettext("Couldn't resolve address: %s\n"), master->string);
        Cvar_Set(master->name, "");
        master->modified = brfalse;
        continue;
      }
    }
    Com_Printf(Trans_Gettext("Sending heartbeat to %s\n"), master->string);
    for (int f = 0; f < 2; f++)
      if (adr[f].type != NA_BAD) NET_OutOfBandPrint(NS_SERVER, adr[f], "heartbeat %s\n", message);
  }
}

void SV_MasterShutdown(void) {
  svs.nextHeartbeatTime = -9999;
  SV_MasterHeartbeat("DornFlatline-1");
}

void SV_MasterGameStat(const char *data) {
  netadr_t adr;
  Com_Printf(Trans_Gettext("Resolving %s\n"), BR_MASTER_SERVER);
  int res = SV_StringToAdr(BR_MASTER_SERVER, &adr, NA_UNSPEC);
  if (!res) {
    Com_Printf(Trans_Gettext("Couldn't resolve master address: %s\n"), BR_MASTER_SERVER);
    return;
  }
  if (res == 2) adr.port = htons(PORT_MASTER);
  Com_Printf(Trans_Gettext("%s resolved to %s\n"), BR_MASTER_SERVER, NET_AdrToStringwPort(adr));
  Com_Printf(Trans_Gettext("Sending gamestat to %s\n"), BR_MASTER_SERVER);
  NET_OutOfBandPrint(NS_SERVER, adr, "gamestat %s", data);
}

// The status text goes to each master's IPv4 address. The setting's changed
// mark is left to the heartbeat, which also resolves the IPv6 address.
void SV_MasterGameCompleteStatus(void) {
  if (!com_dedicated || com_dedicated->integer != 2) return;
  char infostring[MAX_INFO_STRING];
  Br_strncpyz(infostring, Cvar_InfoString(SV_SERVERINFO_FLAGS), sizeof(infostring));
  static char players[STATUS_PLAYERS_MAX];
  SV_StatusPlayers(players, sizeof(players));

  for (int i = 0; i < MAX_MASTER_SERVERS; i++) {
    cvar_t *master = sv_master[i];
    if (!master->string[0]) continue;
    netadr_t *adr = &masterAdr[i][0];
    if (master->modified || adr->type != NA_IP) {
      Com_Printf(Trans_Gettext("Resolving %s\n"), master->string);
      if (!SV_StringToAdr(master->string, adr, NA_IP)) {
        adr->type = NA_BAD;
        Com_Printf(Trans_Gettext("Couldn't resolve address: %s\n"), master->string);
        continue;
      }
      if (!strchr(master->string, ':')) adr->port = htons(PORT_MASTER);
      Com_Printf(Trans_Gettext("%s resolved to %i.%i.%i.%i:%i\n"), master->string, adr->ip[0], adr->ip[1], adr->ip[2],
                 adr->ip[3], ntohs(adr->port));
    }
    Com_Printf(Trans_Gettext("Sending gameCompleteStatus to %s\n"), master->string);
    NET_OutOfBandPrint(NS_SERVER, *adr, "gameCompleteStatus\n%s\n%s", infostring, players);
  }
}
