// cl_lan.h: the server browser's lists as the ui module and the client's
// commands reach them: the ping and status slots, the master replies, the
// message of the day (cl_browser.cpp), and the ui's LAN interface with the
// server cache file (cl_uihost.cpp). Owns no state of its own.
//
// Everything the browser parses comes from the network and is untrusted:
// each parser stays inside the datagram it was given and inside the lists'
// fixed arrays, whatever the bytes say.
#pragma once

#include "client/client.h"

// ---- limits
#define MAX_PINGREQUESTS 16          // ping slots
#define MAX_SERVERSTATUSREQUESTS 16  // status slots
#define MAX_SERVERSPERPACKET 256     // entries taken from one master reply
#define MAX_MASTER_SERVERS 5         // sv_master1 .. sv_master5
#define PORT_MASTER 27950            // what a master or message-of-the-day name without a port means
#define SERVERSTATUS_STRING BIG_INFO_STRING  // one collected status text, terminator included
#define PING_STALE_MSEC 500          // an answered or waiting slot this old may be taken over
#define PING_MIN_TIMEOUT_MSEC 100    // a waiting ping times out after max(cl_maxPing, this)
#define LAN_INFO_GAMENAME "krv"      // the only game whose info answers are listed
#define SERVERCACHE_FILE "servercache.dat"
#define SERVERCACHE_SIZE_CHECK ((MAX_GLOBAL_SERVERS + MAX_OTHER_SERVERS) * (int)sizeof(serverInfo_t))

typedef struct {
  netadr_t adr;  // port 0: the slot is free
  int start;     // cls.realtime when the request went out
  int time;      // 0 while waiting, else the measured round trip
  char info[MAX_INFO_STRING];
} ping_t;

typedef struct {
  char string[SERVERSTATUS_STRING];
  netadr_t address;
  int time;       // Sys_Milliseconds when the answer arrived
  int startTime;  // Sys_Milliseconds of the last request
  brboolean pending;
  brboolean print;
  brboolean retrieved;
} serverStatus_t;

extern ping_t cl_pinglist[MAX_PINGREQUESTS];
extern serverStatus_t cl_serverStatusList[MAX_SERVERSTATUSREQUESTS];

// ---- cl_browser.cpp
void CL_LocalServers_f(void);
void CL_GlobalServers_f(void);
void CL_Ping_f(void);
void CL_ServerStatus_f(void);
int CL_GetPingQueueCount(void);
void CL_ClearPing(int n);
void CL_GetPing(int n, char *buf, int buflen, int *pingtime);
void CL_GetPingInfo(int n, char *buf, int buflen);
void CL_UpdateServerInfo(int n);
void CL_SetServerInfo(serverInfo_t *server, const char *info, int ping);
void CL_SetServerInfoByAddress(netadr_t from, const char *info, int ping);
void CL_InitServerInfo(serverInfo_t *server, const netadr_t *address);
ping_t *CL_GetFreePing(void);
serverStatus_t *CL_GetServerStatus(netadr_t from);
brboolean CL_UpdateVisiblePings_f(int source);
int CL_ServerStatus(const char *serverAddress, char *serverStatusString, int maxLen);
// Forgets every master queried so far (a new run of the browser).
void CL_ForgetMasters(void);

// ---- cl_uihost.cpp: the ui's LAN interface and the server cache
serverInfo_t *LAN_GetServerPtr(int source, int n);  // null outside the list's array
void LAN_LoadCachedServers(void);
void LAN_SaveServersToCache(void);
int LAN_AddServer(int source, const char *name, const char *address);
void LAN_RemoveServer(int source, const char *address);
int LAN_GetServerCount(int source);
void LAN_GetServerAddressString(int source, int n, char *buf, int buflen);
void LAN_GetServerInfo(int source, int n, char *buf, int buflen);
int LAN_GetServerPing(int source, int n);
void LAN_MarkServerVisible(int source, int n, brboolean visible);
int LAN_ServerIsVisible(int source, int n);
void LAN_ResetPings(int source);
brboolean LAN_ServerIsInFavoriteList(int source, int n);
int LAN_CompareServers(int source, int sortKey, int sortDir, int s1, int s2);
brboolean GetNews(brboolean begin);
int Key_GetCatcher(void);
void Key_SetCatcher(int catcher);
void Key_GetBindingBuf(int keynum, char *buf, int buflen);
void Key_KeynumToStringBuf(int keynum, char *buf, int buflen);
intptr_t CL_UISystemCalls(intptr_t *args);
