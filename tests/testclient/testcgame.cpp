// testcgame.cpp: the native test client game module `cgame` for end-to-end
// tests of the client. It loads the map named by the gamestate, fetches
// every new snapshot and every server command each frame (the engine applies
// "cs", "bcs0/1/2", "disconnect", "map_restart" and "pubkey_decrypt" only
// while the module asks for them), reads user commands, draws one scene a
// frame (the world from the player's eye with the snapshot's entities), and answers probe commands ("tcg_*") that reach any system call with
// chosen arguments. Owns the gamestate copy, the last snapshot, the counters
// and a ring of the console texts it was handed. Test fixture only: never
// shipped. Everything it prints goes through CG_PRINT as "tcg_" lines;
// nothing is printed from inside CG_CONSOLE_TEXT (the console hands every
// printed line back to it).
//
// Settings read: tcg_nodraw 1 (no scene), tcg_view "x y z yaw pitch" (a
// fixed view instead of the player's eye), tcg_framelog 1 ("tcg_frame" at
// every CG_DRAW_ACTIVE_FRAME), tcg_cmdlog 1 ("tcg_ucmd" for every new user
// command), tcg_buttons <list> (the button names registered at CG_INIT,
// default "tcg_attack,tcg_use"), tcg_weapon, tcg_cmdflags, tcg_ident and
// tcg_sensitivity (passed to CG_SETUSERCMDVALUE every frame; sensitivity
// default 1).
//
// Lines: "tcg_init msg=<m> cmd=<c> client=<n> demo=<d>", "tcg_map name=<path>
// inline=<count>" ("name=none" when the gamestate names no map), "tcg_ready", "tcg_shutdown", "tcg_frame time=<t>
// stereo=<s> demo=<d>", "tcg_snap num=<n> ok=<0|1> time=<t> ents=<e>
// cmdseq=<s> flags=<f> ping=<p>", "tcg_scmd num=<n> act=<0|1> len=<l>
// text=<text>", "tcg_ucmd num=<n> ...", "tcg_key key=<k> down=<d>",
// "tcg_mouse dx=<x> dy=<y>", "tcg_event type=<t>", "tcg_unexpected entry=<n>".
// Probes: tcg_trap <n> <words> (see tc_probe.h), tcg_counts, tcg_crosshair
// <n>, tcg_attacker <n>, tcg_textseen <text>, tcg_lasttext, tcg_cs <index>,
// tcg_snap, tcg_snapents, tcg_ucmd [n], tcg_catch [catcher], tcg_popup <menu>, tcg_send
// <text>, tcg_exec <text>, tcg_print <text>, tcg_error <text>, tcg_glconfig.
#include "tc_probe.h"

#include "client/cg_public.h"
#include "rendererGL/tr_types.h"

#include <math.h>

tcModule_t tc = {nullptr, CG_PRINT, CG_ARGC, CG_ARGV, "tcg_", false};

// ---- limits
#define TCG_SETTING 256
#define TCG_TEXT_RING 64  // console texts kept for tcg_textseen
#define TCG_TEXT 512
#define TCG_SNAPSHOT_WINDOW (CG_PACKET_BACKUP - 1) // older snapshots are gone from the client's ring
#define TCG_DEFAULT_BUTTONS "tcg_attack,tcg_use"
#define EXEC_APPEND 2
#define TCG_EYE_HEIGHT 26.0f   // above the player's origin when the game sets no view height
#define TCG_SPRITE_RADIUS 8.0f
#define TCG_SOLID_BMODEL 0xffffff  // s.solid of an entity drawn with an inline model

// ---- module state
struct tcgCounts_t {
  int init, frame, snaps, scmds, text, key, mouse, event, complete, command;
};
static tcgCounts_t tcg_counts;
static gameState_t tcg_gameState;
static snapshot_t tcg_snap;
static glconfig_t tcg_glconfig;
static char tcg_mapPath[MAX_BRPATH];
static int tcg_lastSnap = -1;     // newest snapshot number fetched
static int tcg_lastCommand;       // newest server command fetched
static int tcg_lastUserCmd = -1;  // newest user command logged
static int tcg_lastCompleteArg = -1;
static int tcg_crosshair = -1;
static int tcg_attacker = -1;
static brhandle_t tcg_white;
static char tcg_texts[TCG_TEXT_RING][TCG_TEXT];
static int tcg_textNext;

// ---- settings
static int TCG_SettingInt(const char *name) { return (int)TC_Call(CG_CVAR_VARIABLEINTEGERVALUE, name); }

static void TCG_SettingString(const char *name, char *out, int size) {
  out[0] = 0;
  TC_Call(CG_CVAR_VARIABLESTRINGBUFFER, name, out, size);
}

static const char *TCG_ConfigString(int index) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) return "";
  int offset = tcg_gameState.stringOffsets[index];
  if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) return "";
  return tcg_gameState.stringData + offset;
}

// ---- probes (also registered as commands, so completion reaches the module)
static void TCG_TrapProbe(void) { TC_TrapProbe(1); }

static void TCG_Counts(void) {
  TC_Printf("tcg_result counts init=%d frame=%d snaps=%d scmds=%d text=%d key=%d mouse=%d event=%d complete=%d "
            "lastarg=%d lastsnap=%d lastcmd=%d\n",
            tcg_counts.init, tcg_counts.frame, tcg_counts.snaps, tcg_counts.scmds, tcg_counts.text, tcg_counts.key,
            tcg_counts.mouse, tcg_counts.event, tcg_counts.complete, tcg_lastCompleteArg, tcg_lastSnap,
            tcg_lastCommand);
}

static void TCG_Crosshair(void) {
  tcg_crosshair = TC_ArgInt(1, -1);
  TC_Printf("tcg_result crosshair value=%d\n", tcg_crosshair);
}

static void TCG_Attacker(void) {
  tcg_attacker = TC_ArgInt(1, -1);
  TC_Printf("tcg_result attacker value=%d\n", tcg_attacker);
}

static void TCG_TextSeen(void) {
  char want[TC_ARG];
  TC_ArgsFrom(1, want, (int)sizeof(want));
  int found = 0;
  for (int i = 0; i < TCG_TEXT_RING; i++)
    if (tcg_texts[i][0] && strstr(tcg_texts[i], want)) found = 1;
  TC_Printf("tcg_result textseen found=%d count=%d\n", found, tcg_counts.text);
}

static void TCG_LastText(void) {
  char line[TC_LINE];
  int len = 0;
  const char *last = tcg_texts[(tcg_textNext + TCG_TEXT_RING - 1) % TCG_TEXT_RING];
  TC_Append(line, &len, "tcg_result lasttext count=%d text=", tcg_counts.text);
  TC_AppendText(line, &len, last, TCG_TEXT);
  TC_Append(line, &len, "\n");
  TC_Print(line);
}

static void TCG_ConfigStringProbe(void) {
  int index = TC_ArgInt(1, 0);
  TC_Call(CG_GETGAMESTATE, &tcg_gameState);
  const char *text = TCG_ConfigString(index);
  char line[TC_LINE];
  int len = 0;
  TC_Append(line, &len, "tcg_result cs index=%d len=%d text=", index, (int)strlen(text));
  TC_AppendText(line, &len, text, TC_SHOWN_TEXT);
  TC_Append(line, &len, "\n");
  TC_Print(line);
}

static void TCG_SnapProbe(void) {
  int number = -1, serverTime = 0;
  TC_Call(CG_GETCURRENTSNAPSHOTNUMBER, &number, &serverTime);
  static snapshot_t snap;
  memset(&snap, 0, sizeof(snap));
  int ok = number >= 0 ? (int)TC_Call(CG_GETSNAPSHOT, number, &snap) : 0;
  char line[TC_LINE];
  int len = 0;
  TC_Append(line, &len,
            "tcg_result snap num=%d ok=%d time=%d ents=%d cmdseq=%d flags=%d ping=%d client=%d "
            "origin=%g,%g,%g entities=",
            number, ok, snap.serverTime, snap.numEntities, snap.serverCommandSequence, snap.snapFlags, snap.ping,
            snap.ps.clientNum, (double)snap.ps.origin[0], (double)snap.ps.origin[1], (double)snap.ps.origin[2]);
  for (int i = 0; i < snap.numEntities && i < MAX_ENTITIES_IN_SNAPSHOT; i++)
    TC_Append(line, &len, "%s%d", i ? "," : "", snap.entities[i].number);
  TC_Append(line, &len, "\n");
  TC_Print(line);
}

// The whole networked state of one entity, hashed (FNV-1a over its bytes), so
// a test can compare it with the server's copy without printing every field.
static unsigned TCG_StateHash(const entityState_t *s) {
  const unsigned char *b = (const unsigned char *)s;
  unsigned h = 2166136261u;
  for (size_t i = 0; i < sizeof(*s); i++) h = (h ^ b[i]) * 16777619u;
  return h;
}

// tcg_snapents: one line per entity of the newest snapshot, then a closing line
static void TCG_SnapEntsProbe(void) {
  int number = -1, serverTime = 0;
  TC_Call(CG_GETCURRENTSNAPSHOTNUMBER, &number, &serverTime);
  static snapshot_t snap;
  memset(&snap, 0, sizeof(snap));
  int ok = number >= 0 ? (int)TC_Call(CG_GETSNAPSHOT, number, &snap) : 0;
  for (int i = 0; ok && i < snap.numEntities && i < MAX_ENTITIES_IN_SNAPSHOT; i++) {
    const entityState_t *s = &snap.entities[i];
    TC_Printf("tcg_result snapent num=%d number=%d hash=%08x etype=%d solid=%d modelindex=%d "
              "trbase=%.6f,%.6f,%.6f origin=%.6f,%.6f,%.6f\n",
              number, s->number, TCG_StateHash(s), s->eType, s->solid, s->modelindex, (double)s->pos.trBase[0],
              (double)s->pos.trBase[1], (double)s->pos.trBase[2], (double)s->origin[0], (double)s->origin[1],
              (double)s->origin[2]);
  }
  TC_Printf("tcg_result snapents num=%d ok=%d time=%d ents=%d flags=%d origin=%.6f,%.6f,%.6f\n", number, ok,
            snap.serverTime, snap.numEntities, snap.snapFlags, (double)snap.ps.origin[0], (double)snap.ps.origin[1],
            (double)snap.ps.origin[2]);
}

static void TCG_PrintUserCmd(const char *head, int number, int ok, const usercmd_t *c) {
  TC_Printf("%s num=%d ok=%d time=%d angles=%d,%d,%d move=%d,%d,%d buttons=%d,%d weapon=%d flags=%d "
            "ident=%d\n",
            head, number, ok, c->serverTime, c->angles[0], c->angles[1], c->angles[2], c->forwardmove, c->rightmove,
            c->upmove, c->buttons[0], c->buttons[1], c->weapon, c->flags, c->identClient);
}

static void TCG_UserCmdProbe(void) {
  int number = TC_ArgInt(1, (int)TC_Call(CG_GETCURRENTCMDNUMBER));
  usercmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  int ok = (int)TC_Call(CG_GETUSERCMD, number, &cmd);
  TCG_PrintUserCmd("tcg_result ucmd", number, ok, &cmd);
}

static void TCG_Catch(void) {
  if (TC_Argc() > 1) TC_Call(CG_KEY_SETCATCHER, TC_ArgInt(1, 0));
  TC_Printf("tcg_result catch catcher=%d\n", (int)TC_Call(CG_KEY_GETCATCHER));
}

static void TCG_Popup(void) {
  TC_Call(CG_INGAME_POPUP, TC_ArgInt(1, 0));
  TC_Printf("tcg_result popup menu=%d\n", TC_ArgInt(1, 0));
}

static void TCG_Send(void) {
  char text[TC_ARG];
  TC_ArgsFrom(1, text, (int)sizeof(text));
  TC_Call(CG_SENDCLIENTCOMMAND, text);
  TC_Printf("tcg_result send queued=1\n");
}

static void TCG_Exec(void) {
  char text[TC_ARG];
  TC_ArgsFrom(1, text, (int)sizeof(text) - 1);
  strcat(text, "\n");
  TC_Call(CG_SENDCONSOLECOMMAND, text);
  TC_Printf("tcg_result exec queued=1\n");
}

static void TCG_PrintProbe(void) {
  char text[TC_LINE - 16];
  TC_ArgsFrom(1, text, (int)sizeof(text));
  TC_Printf("%s\n", text);
}

static void TCG_ErrorProbe(void) {
  char text[TC_ARG];
  TC_ArgsFrom(1, text, (int)sizeof(text));
  TC_Call(CG_ERROR, text);
}

static void TCG_GlConfig(void) {
  memset(&tcg_glconfig, 0, sizeof(tcg_glconfig));
  TC_Call(CG_GETGLCONFIG, &tcg_glconfig);
  TC_Printf("tcg_result glconfig width=%d height=%d stereo=%d aspect=%g renderer=%s\n", tcg_glconfig.vidWidth,
            tcg_glconfig.vidHeight, (int)tcg_glconfig.stereoEnabled, (double)tcg_glconfig.windowAspect,
            tcg_glconfig.renderer_string);
}

struct tcgProbe_t {
  const char *name;
  void (*run)(void);
};
static const tcgProbe_t tcg_probes[] = {
    {"tcg_trap", TCG_TrapProbe},    {"tcg_counts", TCG_Counts},     {"tcg_crosshair", TCG_Crosshair},
    {"tcg_attacker", TCG_Attacker}, {"tcg_textseen", TCG_TextSeen}, {"tcg_lasttext", TCG_LastText},
    {"tcg_cs", TCG_ConfigStringProbe}, {"tcg_snap", TCG_SnapProbe}, {"tcg_snapents", TCG_SnapEntsProbe}, {"tcg_ucmd", TCG_UserCmdProbe},
    {"tcg_catch", TCG_Catch},       {"tcg_popup", TCG_Popup},       {"tcg_send", TCG_Send},
    {"tcg_exec", TCG_Exec},         {"tcg_print", TCG_PrintProbe},  {"tcg_error", TCG_ErrorProbe},
    {"tcg_glconfig", TCG_GlConfig},
};

// ---- entries
static void TCG_Init(int serverMessageNum, int serverCommandSequence, int clientNum, int demoPlaying) {
  TC_Version();
  tcg_counts.init++;
  tcg_lastSnap = -1;
  tcg_lastCommand = serverCommandSequence;
  tcg_lastUserCmd = -1;
  memset(tcg_texts, 0, sizeof(tcg_texts));
  tcg_textNext = 0;
  TC_Printf("tcg_init msg=%d cmd=%d client=%d demo=%d\n", serverMessageNum, serverCommandSequence, clientNum,
            demoPlaying);

  TC_Call(CG_GETGAMESTATE, &tcg_gameState);
  TC_Call(CG_GETGLCONFIG, &tcg_glconfig);
  char mapname[MAX_BRPATH];
  TC_InfoValue(TCG_ConfigString(0), "mapname", mapname, (int)sizeof(mapname));
  // A gamestate without a map name (the client's unit tests) loads nothing.
  if (mapname[0]) {
    snprintf(tcg_mapPath, sizeof(tcg_mapPath), "maps/%s.bsp", mapname);
    TC_Call(CG_CM_LOADMAP, tcg_mapPath);
    int inlineModels = (int)TC_Call(CG_CM_NUMINLINEMODELS);
    TC_Printf("tcg_map name=%s inline=%d\n", tcg_mapPath, inlineModels);
    TC_Call(CG_R_LOADWORLDMAP, tcg_mapPath);
  } else {
    tcg_mapPath[0] = 0;
    TC_Print("tcg_map name=none inline=0\n");
  }
  tcg_white = (brhandle_t)TC_Call(CG_R_REGISTERSHADER, "white");

  for (const tcgProbe_t &p : tcg_probes) TC_Call(CG_ADDCOMMAND, p.name);
  char buttons[TCG_SETTING];
  TCG_SettingString("tcg_buttons", buttons, (int)sizeof(buttons));
  TC_Call(CG_REGISTER_BUTTON_COMMANDS, buttons[0] ? buttons : TCG_DEFAULT_BUTTONS);
  TC_Print("tcg_ready\n");
}

static void TCG_Shutdown(void) {
  for (const tcgProbe_t &p : tcg_probes) TC_Call(CG_REMOVECOMMAND, p.name);
  TC_Print("tcg_shutdown\n");
  tc.versioned = false;
}

// Server commands up to `sequence`, in order: the engine acts on its own
// ones only while the module fetches them.
static void TCG_ServerCommands(int sequence) {
  while (tcg_lastCommand < sequence) {
    int number = ++tcg_lastCommand;
    int act = (int)TC_Call(CG_GETSERVERCOMMAND, number);
    tcg_counts.scmds++;
    static char text[BIG_INFO_STRING];
    TC_ArgsFrom(0, text, (int)sizeof(text));
    char line[TC_LINE];
    int len = 0;
    TC_Append(line, &len, "tcg_scmd num=%d act=%d len=%d text=", number, act, (int)strlen(text));
    TC_AppendText(line, &len, text, TC_SHOWN_TEXT);
    TC_Append(line, &len, "\n");
    TC_Print(line);
  }
}

static void TCG_Snapshots(void) {
  int current = -1, serverTime = 0;
  TC_Call(CG_GETCURRENTSNAPSHOTNUMBER, &current, &serverTime);
  if (current <= tcg_lastSnap) return;
  int from = tcg_lastSnap < 0 ? current : tcg_lastSnap + 1;
  if (from < current - TCG_SNAPSHOT_WINDOW) from = current - TCG_SNAPSHOT_WINDOW;
  for (int n = from; n <= current; n++) {
    memset(&tcg_snap, 0, sizeof(tcg_snap));
    int ok = (int)TC_Call(CG_GETSNAPSHOT, n, &tcg_snap);
    tcg_counts.snaps++;
    TC_Printf("tcg_snap num=%d ok=%d time=%d ents=%d cmdseq=%d flags=%d ping=%d\n", n, ok, tcg_snap.serverTime,
              tcg_snap.numEntities, tcg_snap.serverCommandSequence, tcg_snap.snapFlags, tcg_snap.ping);
    if (ok) TCG_ServerCommands(tcg_snap.serverCommandSequence);
  }
  tcg_lastSnap = current;
}

static void TCG_UserCommands(void) {
  int number = (int)TC_Call(CG_GETCURRENTCMDNUMBER);
  if (TCG_SettingInt("tcg_cmdlog") && number != tcg_lastUserCmd) {
    usercmd_t cmd;
    memset(&cmd, 0, sizeof(cmd));
    int ok = (int)TC_Call(CG_GETUSERCMD, number, &cmd);
    TCG_PrintUserCmd("tcg_ucmd", number, ok, &cmd);
  }
  tcg_lastUserCmd = number;
  char sensitivity[TCG_SETTING];
  TCG_SettingString("tcg_sensitivity", sensitivity, (int)sizeof(sensitivity));
  float scale = sensitivity[0] ? strtof(sensitivity, nullptr) : 1.0f;
  TC_Call(CG_SETUSERCMDVALUE, TCG_SettingInt("tcg_weapon"), TCG_SettingInt("tcg_cmdflags"), TC_FloatBits(scale),
          TCG_SettingInt("tcg_ident"));
}

// Pitch, yaw and roll in degrees to a view axis (forward, left, up).
static void TCG_AnglesToAxis(const vec3_t angles, vec3_t axis[3]) {
  const float d = (float)(M_PI / 180.0);
  const float sp = sinf(angles[0] * d), cp = cosf(angles[0] * d), sy = sinf(angles[1] * d), cy = cosf(angles[1] * d);
  const float sr = sinf(angles[2] * d), cr = cosf(angles[2] * d);
  const vec3_t forward = {cp * cy, cp * sy, -sp};
  const vec3_t right = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
  const vec3_t up = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
  for (int k = 0; k < 3; k++) axis[0][k] = forward[k], axis[1][k] = -right[k], axis[2][k] = up[k];
}

// The snapshot's entities: an inline model where the entity has one, else a
// small white sprite (this module knows no other models).
static void TCG_AddEntities(void) {
  static refEntity_t ent;
  for (int i = 0; i < tcg_snap.numEntities && i < MAX_ENTITIES_IN_SNAPSHOT; i++) {
    const entityState_t *s = &tcg_snap.entities[i];
    memset(&ent, 0, sizeof(ent));
    memcpy(ent.origin, s->pos.trBase, sizeof(vec3_t));
    memcpy(ent.oldorigin, ent.origin, sizeof(vec3_t));
    memcpy(ent.lightingOrigin, ent.origin, sizeof(vec3_t));
    TCG_AnglesToAxis(s->apos.trBase, ent.axis);
    ent.entityNum = s->number;
    memset(ent.shaderRGBA, 255, sizeof(ent.shaderRGBA));
    if (s->solid == TCG_SOLID_BMODEL && s->modelindex > 0) {
      char name[TCG_SETTING];
      snprintf(name, sizeof(name), "*%d", s->modelindex);
      ent.reType = RT_MODEL;
      ent.hModel = (brhandle_t)TC_Call(CG_R_REGISTERMODEL, name);
    } else {
      ent.reType = RT_SPRITE;
      ent.customShader = tcg_white;
      ent.radius = TCG_SPRITE_RADIUS;
    }
    TC_Call(CG_R_ADDREFENTITYTOSCENE, &ent);
  }
}

// The world from the player's eye (the snapshot's origin raised by its view
// height, or by a standing eye's when the game sets none) along its view
// angles (tcg_view "x y z yaw pitch" fixes the view instead); without a
// map the scene has no world.
static void TCG_DrawScene(int serverTime) {
  static refdef_t view;
  memset(&view, 0, sizeof(view));
  view.width = tcg_glconfig.vidWidth;
  view.height = tcg_glconfig.vidHeight;
  view.fov_x = 90;
  view.fov_y = 73.74f;
  view.time = serverTime;
  TC_Call(CG_R_CLEARSCENE);
  char fixed[TCG_SETTING];
  TCG_SettingString("tcg_view", fixed, (int)sizeof(fixed));
  vec3_t angles = {0, 0, 0};
  if (fixed[0] && sscanf(fixed, "%f %f %f %f %f", &view.vieworg[0], &view.vieworg[1], &view.vieworg[2], &angles[1],
                         &angles[0]) == 5) {
    TCG_AnglesToAxis(angles, view.viewaxis);
  } else if (tcg_mapPath[0] && tcg_lastSnap >= 0) {
    const playerState_t *ps = &tcg_snap.ps;
    memcpy(view.vieworg, ps->origin, sizeof(vec3_t));
    view.vieworg[2] += ps->viewheight ? (float)ps->viewheight : TCG_EYE_HEIGHT;
    TCG_AnglesToAxis(ps->viewangles, view.viewaxis);
    TCG_AddEntities();
  } else {
    view.viewaxis[0][0] = view.viewaxis[1][1] = view.viewaxis[2][2] = 1;
    if (!tcg_mapPath[0]) view.rdflags = RDF_NOWORLDMODEL;
  }
  TC_Call(CG_R_RENDERSCENE, &view);
}

static void TCG_DrawActiveFrame(int serverTime, int stereo, int demoPlaying) {
  tcg_counts.frame++;
  if (TCG_SettingInt("tcg_framelog"))
    TC_Printf("tcg_frame time=%d stereo=%d demo=%d\n", serverTime, stereo, demoPlaying);
  TCG_Snapshots();
  TCG_UserCommands();
  if (!TCG_SettingInt("tcg_nodraw")) TCG_DrawScene(serverTime);
}

// Printing here would hand the line straight back to this entry.
static void TCG_ConsoleText(void) {
  tcg_counts.text++;
  TC_ArgsFrom(0, tcg_texts[tcg_textNext], TCG_TEXT);
  tcg_textNext = (tcg_textNext + 1) % TCG_TEXT_RING;
}

static intptr_t TCG_ConsoleCommand(void) {
  tcg_counts.command++;
  const char *cmd = TC_Argv(0);
  if (strncmp(cmd, "tcg_", 4)) return 0;
  for (const tcgProbe_t &p : tcg_probes)
    if (!strcmp(cmd, p.name)) {
      p.run();
      return 1;
    }
  TC_Printf("tcg_result %s error=unknown\n", cmd);
  return 1;
}

static void TCG_Complete(int argNum) {
  tcg_counts.complete++;
  tcg_lastCompleteArg = argNum;
  TC_Call(CG_COMPLETE_CALLBACK, "tcg_alpha");
  TC_Call(CG_COMPLETE_CALLBACK, "tcg_beta");
}

// ---- the module's two exports
TC_EXPORT void dllEntry(tcSyscall_t syscallptr) { tc.syscall = syscallptr; }

TC_EXPORT intptr_t vmMain(int command, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                          int a9, int a10, int a11) {
  switch (command) {
  case CG_INIT: TCG_Init(a0, a1, a2, a3); return 0;
  case CG_SHUTDOWN: TCG_Shutdown(); return 0;
  case CG_CONSOLE_COMMAND: return TCG_ConsoleCommand();
  case CG_DRAW_ACTIVE_FRAME: TCG_DrawActiveFrame(a0, a1, a2); return 0;
  case CG_CONSOLE_TEXT: TCG_ConsoleText(); return 0;
  case CG_CROSSHAIR_PLAYER: return tcg_crosshair;
  case CG_LAST_ATTACKER: return tcg_attacker;
  case CG_KEY_EVENT:
    tcg_counts.key++;
    TC_Printf("tcg_key key=%d down=%d\n", a0, a1);
    return 0;
  case CG_MOUSE_EVENT:
    tcg_counts.mouse++;
    TC_Printf("tcg_mouse dx=%d dy=%d\n", a0, a1);
    return 0;
  case CG_EVENT_HANDLING:
    tcg_counts.event++;
    TC_Printf("tcg_event type=%d\n", a0);
    return 0;
  case CG_COMPLETE_COMMAND: TCG_Complete(a0); return 0;
  default: TC_Printf("tcg_unexpected entry=%d\n", command); return 0;
  }
}
