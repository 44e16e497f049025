// cl_public.h: what the core calls in the client.
#pragma once

#include "br_types.h"
#include "cvar.h"
#include "keycodes.h"
#include "net.h"

struct cvar_s;

// The client's "cl_shownet" setting, read by the delta coders; null while no
// client runs (treated as 0).
extern struct cvar_s *cl_shownet;
// The client's outgoing packet delay in milliseconds, read by the network
// layer for every packet sent from the client side; null before CL_Init.
extern struct cvar_s *cl_packetdelay;

void CL_Init(void);
void CL_Shutdown(void);
void CL_Frame(int msec);
void CL_ShutdownCGame(void);
void CL_ShutdownUI(void);
void CL_StartHunkUsers(void);
void CL_InitKeyCommands(void);
void CL_Disconnect(brboolean showMainMenu);
void CL_FlushMemory(void);
// A local server is spawning: the client drops what it holds of the old map.
void CL_MapLoading(void);
void CL_ShutdownAll(void);
int CL_GameCommand(void);
int UI_GameCommand(void);
void CL_ForwardCommandToServer(const char *string);
void CL_ConsolePrint(const char *text);
// The pack comparison found a local pack with the wrong checksum: brtrue
// when it came through a download redirect and is to be deleted.
brboolean CL_WWWBadChecksum(const char *pakname);
void Key_WriteBindings(fileHandle_t f);
// The handlers of the +/- button command pairs; the parameter is the button.
void IN_ButtonDown(int button);
void IN_ButtonUp(int button);

// ---- what the input layer reads and calls
// The values are part of the cgame and ui module interfaces.
typedef enum {
  CA_UNINITIALIZED,
  CA_DISCONNECTED,
  CA_CONNECTING,
  CA_CHALLENGING,
  CA_CONNECTED,
  CA_LOADING,
  CA_PRIMED,
  CA_ACTIVE,
  CA_CINEMATIC
} connstate_t;

#define KEYCATCH_CONSOLE 0x0001

// The full record is in client.h; the input layer reads state and keyCatchers.
typedef struct clientStatic_s clientStatic_t;

typedef struct {
  brboolean down;
  int repeats;
  char *binding;
  int hash;
} brkey_t;

extern clientStatic_t cls;
extern brkey_t keys[MAX_KEYS];
extern cvar_t *cl_consoleKeys;

const char *Key_KeynumToString(int keynum);
int Key_StringToKeynum(const char *str);
void CL_KeyEvent(int key, brboolean down, unsigned time);
void CL_CharEvent(const char *key);
void CL_MouseEvent(int dx, int dy, int time);
void CL_JoystickEvent(int axis, int value, int time);
// Handles one packet addressed to the client, from the network or the loopback.
void CL_PacketEvent(netadr_t from, msg_t *msg);

// ---- client values the sound system reads, behind calls so that sound
// builds and is tested without the rest of the client
int CL_GetFramecount(void);    // client frames run so far
int CL_GetClientNum(void);     // the slot the server gave this client
brboolean CL_UseMumble(void);  // the positional-audio link is wanted

// ---- cinematics
void CIN_CloseAllVideos(void);  // stops and closes every open cinematic
