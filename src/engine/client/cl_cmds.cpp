// cl_cmds.cpp: the client's settings and the console commands it handles
// itself: forwarding of unknown commands to the server, the remote console,
// the process environment, the clipboard and web pages for the modules, and
// the small informational commands.
//
// Owns the client's cvar_t pointers (created from the tables below) and the
// handlers below. Main thread only. Command text may come from the modules a
// server ships (they can queue any console line), so every handler treats
// its arguments as untrusted: fixed buffers, cut, never overrun.
#include "client.h"
#include "client/cl_cin.h"
#include "client/cl_lan.h"

#include <arpa/inet.h>
#include <stdlib.h>

// ---- limits

#define RCON_MESSAGE_SIZE 1024  // the whole rcon datagram, terminator included
#define RCON_SKIP 5             // "rcon" and the blank that follows it
#define SETENV_TEXT_SIZE 1024   // name, '=' and value, terminator included
#define VOIP_MIN_RATE 25000     // below this data rate voice would starve the game

// ---- the settings

cvar_t *cl_shownet, *cl_packetdelay;
cvar_t *cl_renderer, *cl_noprint, *cl_timeout, *cl_maxpackets, *cl_packetdup, *cl_timeNudge;
cvar_t *cl_packetloss, *cl_maxPing, *cl_motd, *cl_profile, *cl_showSend, *cl_showTimeDelta;
cvar_t *cl_showServerCommands, *cl_allowDownload, *cl_wwwDownload, *cl_freezeDemo, *cl_autorecord;
cvar_t *cl_timedemo, *cl_forceavidemo, *cl_aviFrameRate, *cl_aviMotionJpeg, *cl_useMumble;
cvar_t *cl_mumbleScale, *cl_voipSend, *cl_voipUseVAD, *cl_voip, *cl_allowPaste, *cl_gamename;
cvar_t *cl_serverStatusResendTime, *cl_conXOffset, *cl_inGameVideo, *cl_consolePrompt;
cvar_t *rconPassword, *rconAddress, *cl_timegraph, *cl_paused, *sv_paused_cl, *cl_running;

cvar_t *cl_consoleFont, *cl_consoleFontSize, *cl_consoleFontKerning, *cl_altTab, *cl_motdString;
cvar_t *cl_defaultProfile, *cl_shownuments, *cl_wavefilerecord, *cl_activeAction, *cl_demorecording;
cvar_t *cl_demofilename, *cl_demooffset, *cl_waverecording, *cl_wavefilename, *cl_waveoffset;
cvar_t *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey, *cl_run, *cl_sensitivity, *cl_mouseAccel;
cvar_t *cl_freelook, *cl_xbox360ControllerAvailable, *cl_mouseAccelStyle, *cl_mouseAccelOffset;
cvar_t *cl_showmouserate, *cl_recoilPitch, *cl_doubletapdelay;
cvar_t *m_pitch, *m_yaw, *m_forward, *m_side, *m_filter;
cvar_t *j_pitch, *j_yaw, *j_forward, *j_side, *j_pitch_axis, *j_yaw_axis, *j_forward_axis, *j_side_axis;
cvar_t *cl_voipSendTarget, *cl_voipGainDuringCapture, *cl_voipCaptureMult;
cvar_t *cl_voipVADThreshold, *cl_voipShowMeter, *cl_voipSenderPos, *cl_voipShowSender;
cvar_t *cl_nextdemo, *cl_newProfile;

#define CVF_ARCHIVED_LATCHED (CVF_ARCHIVED | CVF_LATCHED)
#define CVF_ARCHIVED_USERINFO (CVF_ARCHIVED | CVF_USERINFO)

typedef struct {
  cvar_t **var;  // null: created for other readers, no pointer kept here
  const char *name;
  const char *value;
  int flags;
  brboolean translated;  // the default is a message id: its translation is the default
} clientSetting_t;

// Every setting the client creates at start-up, grouped by use. cl_voip
// stays last: the rate check that follows it reads the settings above.
static const clientSetting_t clientSettings[] = {
    // renderer and screen
    {&cl_renderer, "cl_renderer", "GL3,GL", CVF_ARCHIVED_LATCHED},
    {&cl_noprint, "cl_noprint", "0", 0},
    {&cl_conXOffset, "cl_conXOffset", "3", 0},
    {&cl_inGameVideo, "r_inGameVideo", "1", CVF_ARCHIVED},
    {&cl_consoleKeys, "cl_consoleKeys", "~ ` 0x7e 0x60", CVF_ARCHIVED, brtrue},
    {&cl_consoleFont, "cl_consoleFont", "fonts/unifont.ttf", CVF_ARCHIVED_LATCHED},
    {&cl_consoleFontSize, "cl_consoleFontSize", "16", CVF_ARCHIVED_LATCHED},
    {&cl_consoleFontKerning, "cl_consoleFontKerning", "0", CVF_ARCHIVED},
    {&cl_consolePrompt, "cl_consolePrompt", "^3->", CVF_ARCHIVED},
    {&cl_altTab, "cl_altTab", "1", CVF_ARCHIVED},
    {nullptr, "cg_viewsize", "100", CVF_ARCHIVED},
    {&cl_allowPaste, "cl_allowPaste", "1", 0},
    // connection
    {&cl_timeout, "cl_timeout", "200", 0},
    {&cl_maxpackets, "cl_maxpackets", "125", CVF_ARCHIVED},
    {&cl_packetdup, "cl_packetdup", "1", CVF_ARCHIVED},
    {&cl_timeNudge, "cl_timeNudge", "0", CVF_TRANSIENT},
    {&cl_packetloss, "cl_packetloss", "0", CVF_CHEAT_GUARDED},
    {&cl_packetdelay, "cl_packetdelay", "0", CVF_CHEAT_GUARDED},
    {&cl_maxPing, "cl_maxPing", "800", CVF_ARCHIVED},
    {nullptr, "name", "UnnamedPlayer", CVF_ARCHIVED_USERINFO},
    {nullptr, "rate", "25000", CVF_ARCHIVED_USERINFO},
    {nullptr, "snaps", "120", CVF_ARCHIVED_USERINFO},
    {nullptr, "password", "", CVF_USERINFO},
    {&rconPassword, "rconPassword", "", CVF_TRANSIENT},
    {&rconAddress, "rconAddress", "", 0},
    {&cl_gamename, "cl_gamename", "KORVATH", CVF_TRANSIENT},
    {&cl_motd, "cl_motd", "1", 0},
    {&cl_motdString, "cl_motdString", "", CVF_READ_ONLY},
    {&cl_serverStatusResendTime, "cl_serverStatusResendTime", "750", 0},
    {&cl_profile, "cl_profile", "", CVF_READ_ONLY},
    {&cl_defaultProfile, "cl_defaultProfile", "", CVF_READ_ONLY},
    // diagnostics
    {&cl_shownet, "cl_shownet", "0", CVF_TRANSIENT},
    {&cl_shownuments, "cl_shownuments", "0", CVF_TRANSIENT},
    {&cl_showSend, "cl_showSend", "0", CVF_TRANSIENT},
    {&cl_showTimeDelta, "cl_showTimeDelta", "0", CVF_TRANSIENT},
    {&cl_showServerCommands, "cl_showServerCommands", "0", 0},
    // downloads
    {&cl_allowDownload, "cl_allowDownload", "1", CVF_ARCHIVED},
    {&cl_wwwDownload, "cl_wwwDownload", "1", CVF_ARCHIVED_USERINFO},
    // demos and capture
    {&cl_wavefilerecord, "cl_wavefilerecord", "0", CVF_TRANSIENT},
    {&cl_freezeDemo, "cl_freezeDemo", "0", CVF_TRANSIENT},
    {&cl_activeAction, "activeAction", "", CVF_TRANSIENT},
    {&cl_autorecord, "cl_autorecord", "0", CVF_TRANSIENT},
    {&cl_timedemo, "timedemo", "0", 0},
    {&cl_forceavidemo, "cl_forceavidemo", "0", 0},
    {&cl_aviFrameRate, "cl_aviFrameRate", "25", CVF_ARCHIVED},
    {&cl_aviMotionJpeg, "cl_aviMotionJpeg", "1", CVF_ARCHIVED},
    {&cl_demorecording, "cl_demorecording", "0", CVF_READ_ONLY},
    {&cl_demofilename, "cl_demofilename", "", CVF_READ_ONLY},
    {&cl_demooffset, "cl_demooffset", "0", CVF_READ_ONLY},
    {&cl_waverecording, "cl_waverecording", "0", CVF_READ_ONLY},
    {&cl_wavefilename, "cl_wavefilename", "", CVF_READ_ONLY},
    {&cl_waveoffset, "cl_waveoffset", "0", CVF_READ_ONLY},
    // input
    {&cl_yawspeed, "cl_yawspeed", "140", CVF_ARCHIVED},
    {&cl_pitchspeed, "cl_pitchspeed", "140", CVF_ARCHIVED},
    {&cl_anglespeedkey, "cl_anglespeedkey", "1.5", 0},
    {&cl_run, "cl_run", "1", CVF_ARCHIVED},
    {&cl_sensitivity, "sensitivity", "5", CVF_ARCHIVED},
    {&cl_mouseAccel, "cl_mouseAccel", "0", CVF_ARCHIVED},
    {&cl_freelook, "cl_freelook", "1", CVF_ARCHIVED},
    {&cl_xbox360ControllerAvailable, "in_xbox360ControllerAvailable", "0", CVF_READ_ONLY},
    {&cl_mouseAccelStyle, "cl_mouseAccelStyle", "0", CVF_ARCHIVED},
    {&cl_mouseAccelOffset, "cl_mouseAccelOffset", "5", CVF_ARCHIVED},
    {&cl_showmouserate, "cl_showmouserate", "0", 0},
    {&cl_recoilPitch, "cg_recoilPitch", "0", CVF_READ_ONLY},
    {&cl_doubletapdelay, "cl_doubletapdelay", "250", CVF_ARCHIVED},
    {&m_pitch, "m_pitch", "0.022", CVF_ARCHIVED},
    {&m_yaw, "m_yaw", "0.022", CVF_ARCHIVED},
    {&m_forward, "m_forward", "0.25", CVF_ARCHIVED},
    {&m_side, "m_side", "0.25", CVF_ARCHIVED},
    {&m_filter, "m_filter", "0", CVF_ARCHIVED},
    {&j_pitch, "j_pitch", "0.022", CVF_ARCHIVED},
    {&j_yaw, "j_yaw", "-0.022", CVF_ARCHIVED},
    {&j_forward, "j_forward", "-0.25", CVF_ARCHIVED},
    {&j_side, "j_side", "0.25", CVF_ARCHIVED},
    {&j_pitch_axis, "j_pitch_axis", "3", CVF_ARCHIVED},
    {&j_yaw_axis, "j_yaw_axis", "4", CVF_ARCHIVED},
    {&j_forward_axis, "j_forward_axis", "1", CVF_ARCHIVED},
    {&j_side_axis, "j_side_axis", "0", CVF_ARCHIVED},
    // voice and positional audio
    {&cl_useMumble, "cl_useMumble", "0", CVF_ARCHIVED_LATCHED},
    {&cl_mumbleScale, "cl_mumbleScale", "0.0254", CVF_ARCHIVED},
    {&cl_voipSend, "cl_voipSend", "0", 0},
    {&cl_voipSendTarget, "cl_voipSendTarget", "all", 0},
    {&cl_voipGainDuringCapture, "cl_voipGainDuringCapture", "0.2", CVF_ARCHIVED},
    {&cl_voipCaptureMult, "cl_voipCaptureMult", "2.0", CVF_ARCHIVED},
    {&cl_voipUseVAD, "cl_voipUseVAD", "0", CVF_ARCHIVED},
    {&cl_voipVADThreshold, "cl_voipVADThreshold", "0.25", CVF_ARCHIVED},
    {&cl_voipShowMeter, "cl_voipShowMeter", "1", CVF_ARCHIVED},
    {&cl_voipSenderPos, "cl_voipSenderPos", "0", CVF_ARCHIVED},
    {&cl_voipShowSender, "cl_voipShowSender", "1", CVF_ARCHIVED},
    {&cl_voip, "cl_voip", "1", CVF_ARCHIVED_LATCHED | CVF_USERINFO},
};

// Created by the client so that a server's system info cannot create them:
// nextdemo is executed when a demo ends, cl_newProfile is read by the
// renderer restart.
static const clientSetting_t guardedSettings[] = {
    {&cl_nextdemo, "nextdemo", "", 0},
    {&cl_newProfile, "cl_newProfile", "0", 0},
    // The debug graph's switch; the frame feeds it.
    {&cl_timegraph, "timegraph", "0", CVF_CHEAT_GUARDED},
};

// The client's status for the menus and the download service, set as the
// connection goes. Created with their defaults, so that no first set (nor a
// server's system info) makes them up with a value of its own.
static const clientSetting_t statusSettings[] = {
    {nullptr, "cl_downloadName", "", 0},          {nullptr, "cl_downloadSize", "0", 0},
    {nullptr, "cl_downloadCount", "0", 0},        {nullptr, "cl_downloadTime", "0", 0},
    {nullptr, "com_missingFiles", "", 0},         {nullptr, "com_errorMessage", "", 0},
    {nullptr, "com_errorDiagnoseIP", "", 0},      {nullptr, "cl_currentServerAddress", "", 0},
    {nullptr, "cl_currentServerIP", "", 0},       {nullptr, "ui_connecting", "0", 0},
    {nullptr, "ui_dl_running", "0", 0},           {nullptr, "cl_avidemo", "0", 0},
};

static void CL_CreateSettings(const clientSetting_t *table, int count) {
  for (int i = 0; i < count; i++) {
    const clientSetting_t *s = &table[i];
    cvar_t *v = Cvar_Get(s->name, s->translated ? Trans_Gettext(s->value) : s->value, s->flags);
    if (s->var) *s->var = v;
  }
}

void CL_InitSettings(void) {
  CL_CreateSettings(clientSettings, (int)ARRAY_LEN(clientSettings));
  Cvar_CheckRange(cl_voip, 0, 1, brtrue);
  if (cl_voip->integer && Cvar_VariableIntegerValue("rate") < VOIP_MIN_RATE) {
    Com_Printf("^3%s", Trans_Gettext("Your network rate is too slow for VoIP.\nSet 'Data Rate' to 'LAN/Cable/xDSL' "
                                     "in 'Setup/System/Network' and restart.\nUntil then, VoIP is disabled.\n"));
    Cvar_Set("cl_voip", "0");
  }
  CL_CreateSettings(guardedSettings, (int)ARRAY_LEN(guardedSettings));
  CL_CreateSettings(statusSettings, (int)ARRAY_LEN(statusSettings));

  // The core made these; the client keeps its own handles on them.
  cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  cl_paused = Cvar_Get("cl_paused", "0", CVF_READ_ONLY);
  sv_paused_cl = Cvar_Get("sv_paused", "0", CVF_READ_ONLY);
}

// ---- commands that reach nobody else

void CL_ForwardCommandToServer(const char *string) {
  const char *cmd = Cmd_Argv(0);
  // Releases of unbound buttons arrive here: they mean nothing to anybody.
  if (cmd[0] == '-') return;
  if (clc.demoplaying || cls.state < CA_CONNECTED || cmd[0] == '+' || !cmd[0]) {
    Com_Printf(Trans_Gettext("Unknown command \"%s\"\n"), cmd);
    return;
  }
  CL_AddReliableCommand(Cmd_Argc() > 1 ? string : cmd);
}

// ---- connection commands

static void CL_ForwardToServer_f(void) {
  if (cls.state != CA_ACTIVE || clc.demoplaying) {
    Com_Printf("%s", Trans_Gettext("Not connected to a server.\n"));
    return;
  }
  const char *args = Cmd_Args();
  if (args[0]) CL_AddReliableCommand(args);
}

void CL_Disconnect_f(void) {
  SCR_StopCinematic();
  Cvar_Set("g_reloading", "0");
  // The error path ends in CL_Disconnect and unwinds to the frame.
  if (cls.state != CA_DISCONNECTED && cls.state != CA_CINEMATIC) Com_Error(ERR_DISCONNECT, "Disconnected from server");
}

void CL_Reconnect_f(void) {
  if (!cls.servername[0] || !strcmp(cls.servername, "localhost")) {
    Com_Printf("%s", Trans_Gettext("Can't reconnect to localhost.\n"));
    return;
  }
  Cbuf_AddText(va("connect %s\n", cls.servername));
}

// The datagram is four 0xFF bytes, "rcon ", the password, a blank and the
// rest of the typed line, sent with its terminating zero byte.
static void CL_Rcon_f(void) {
  if (!rconPassword->string[0]) {
    Com_Printf("%s", Trans_Gettext("You must set 'rconPassword' before\nissuing an rcon command.\n"));
    return;
  }

  netadr_t to;
  if (cls.state >= CA_CONNECTED) {
    to = clc.netchan.remoteAddress;
  } else {
    if (!rconAddress->string[0]) {
      Com_Printf("%s", Trans_Gettext("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon "
                                     "commands\n"));
      return;
    }
    if (!NET_StringToAdr(rconAddress->string, &to, NA_UNSPEC)) {
      Com_Printf(Trans_Gettext("Bad rconAddress: %s\n"), rconAddress->string);
      return;
    }
    if (!to.port) to.port = htons(CL_DEFAULT_PORT);
  }

  char message[RCON_MESSAGE_SIZE];
  memset(message, 0xFF, 4);
  message[4] = 0;
  // The raw line may be just "rcon": never read past its end.
  const char *line = Cmd_Cmd();
  const char *rest = strlen(line) > RCON_SKIP ? line + RCON_SKIP : "";
  Br_strcat(message, sizeof(message), "rcon ");
  Br_strcat(message, sizeof(message), rconPassword->string);
  Br_strcat(message, sizeof(message), " ");
  Br_strcat(message, sizeof(message), rest);
  NET_SendPacket(NS_CLIENT, (int)strlen(message) + 1, message, to);
}

// ---- information

static void CL_Configstrings_f(void) {
  if (cls.state != CA_ACTIVE) {
    Com_Printf("%s", Trans_Gettext("Not connected to a server.\n"));
    return;
  }
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    int ofs = cl.gameState.stringOffsets[i];
    if (ofs <= 0 || ofs >= MAX_GAMESTATE_CHARS) continue;
    Com_Printf("%4i: %s\n", i, cl.gameState.stringData + ofs);
  }
}

static void CL_Clientinfo_f(void) {
  Com_Printf("--------- Client Information ---------\n");
  Com_Printf("state: %i\n", cls.state);
  Com_Printf("Server: %s\n", cls.servername);
  Com_Printf("%s", Trans_Gettext("User info settings:\n"));
  Info_Print(Cvar_InfoString(CVF_USERINFO));
  Com_Printf("--------------------------------------\n");
}

static void CL_SndReload_f(void) {}

static void CL_OpenedPK3List_f(void) { Com_Printf(Trans_Gettext("Opened PK3 Names: %s\n"), FS_LoadedPakNames()); }

static void CL_ReferencedPK3List_f(void) {
  Com_Printf(Trans_Gettext("Referenced PK3 Names: %s\n"), FS_ReferencedPakNames());
}

// ---- the process environment (programs the engine starts get the one it started with)

static void CL_Setenv_f(void) {
  int argc = Cmd_Argc();
  if (argc > 2) {
    char text[SETENV_TEXT_SIZE];
    Br_strncpyz(text, Cmd_Argv(1), sizeof(text));
    Br_strcat(text, sizeof(text), "=");
    for (int i = 2; i < argc; i++) {
      Br_strcat(text, sizeof(text), Cmd_Argv(i));
      Br_strcat(text, sizeof(text), " ");
    }
    // The name runs to the first '=' and the value is the rest, as a
    // "name=value" entry of the environment reads. setenv copies both.
    char *eq = strchr(text, '=');
    if (!eq) return;  // a name too long to leave room for its value
    *eq = 0;
    if (!text[0] || setenv(text, eq + 1, 1) != 0) Com_Printf(Trans_Gettext("setenv: cannot set \"%s\"\n"), text);
    return;
  }
  if (argc == 2) {
    const char *name = Cmd_Argv(1);
    const char *value = getenv(name);
    if (value) Com_Printf("%s=%s\n", name, value);
    else Com_Printf(Trans_Gettext("%s undefined\n"), name);
  }
}

// ---- web pages and the clipboard

static void CL_OpenURL_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("Usage: openurl <url>\n"));
    return;
  }
  if (!Sys_OpenUrl(Cmd_Argv(1))) Com_Printf("%s", Trans_Gettext("System error opening URL\n"));
}

void CL_OpenURL(const char *url) {
  if (!url || !url[0]) {
    Com_Printf("%s", Trans_Gettext("invalid/empty URL\n"));
    return;
  }
  Sys_OpenURL(url, brtrue);
}

void CL_CopyClipboardText(char *buf, int buflen, const char *text) {
  if (!buf || buflen <= 0) return;
  int i = 0;
  for (const char *p = text; p && *p;) {
    unsigned char c = (unsigned char)*p;
    // Control bytes would end or break the line a module puts the text in.
    if (c < ' ' || c == 0x7F) {
      if (i + 1 >= buflen) break;
      buf[i++] = ' ';
      p++;
      continue;
    }
    int w = Br_UTF8Width(p);
    if (w < 1) w = 1;
    if (i + w >= buflen) break;  // a character is never split
    memcpy(buf + i, p, (size_t)w);
    i += w;
    p += w;
  }
  buf[i] = 0;
}

void CL_GetClipboardData(char *buf, int buflen, int clip) {
  if (!buf || buflen <= 0) return;
  char *data = Sys_GetClipboardData((clipboard_t)clip);
  if (!data) {
    buf[0] = 0;
    return;
  }
  const char *clean = Com_ClearForeignCharacters(data);
  Z_Free(data);
  CL_CopyClipboardText(buf, buflen, clean);
}

// ---- registration

typedef struct {
  const char *name;
  xcommand_t function;
} clientCommand_t;

static const clientCommand_t clientCommands[] = {
    {"cmd", CL_ForwardToServer_f},
    {"configstrings", CL_Configstrings_f},
    {"clientinfo", CL_Clientinfo_f},
    {"snd_reload", CL_SndReload_f},
    {"disconnect", CL_Disconnect_f},
    {"cinematic", CL_PlayCinematic_f},
    {"connect", CL_Connect_f},
    {"reconnect", CL_Reconnect_f},
    {"openurl", CL_OpenURL_f},
    {"rcon", CL_Rcon_f},
    {"setenv", CL_Setenv_f},
    {"showip", Sys_ShowIP},
    {"fs_openedList", CL_OpenedPK3List_f},
    {"fs_referencedList", CL_ReferencedPK3List_f},
    {"setRecommended", Com_SetRecommended},
    {"updatescreen", SCR_UpdateScreen},
    {"localservers", CL_LocalServers_f},
    {"globalservers", CL_GlobalServers_f},
    {"ping", CL_Ping_f},
    {"serverstatus", CL_ServerStatus_f},
};

// What CL_Shutdown removes, in this order; the rest stays registered.
// Names whose owners are not running are simply not found.
static const char *const shutdownCommands[] = {
    "cmd",           "configstrings",  "userinfo",        "snd_reload",      "snd_restart",  "vid_restart",
    "disconnect",    "record",         "demo",            "cinematic",       "stoprecord",   "connect",
    "localservers",  "globalservers",  "rcon",            "setenv",          "ping",         "serverstatus",
    "showip",        "model",          "cache_startgather", "cache_usedfile", "cache_setindex", "cache_mapchange",
    "cache_endgather", "updatehunkusage", "wav_record",   "wav_stoprecord",
};

void CL_InitCommands(void) {
  for (const clientCommand_t &c : clientCommands) Cmd_AddCommand(c.name, c.function);
}

void CL_RemoveCommands(void) {
  for (const char *name : shutdownCommands) Cmd_RemoveCommand(name);
}
