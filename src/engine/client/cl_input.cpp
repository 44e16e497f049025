// cl_input.cpp: the player's input turned into user commands. Button
// commands bound to keys ("+forward 17 4711"), mouse motion and joystick
// axes are gathered between frames; once per client frame from the primed
// state on they become one usercmd_t in the ring cl.cmds, which the packet
// writer (cl_net.cpp) sends.
//
// Owns kb (life of the engine), the game button names the cgame module
// chose, and the frame-length sample. Main thread only. The axis number of a
// joystick event comes from the event queue, which a journal file can fill
// with anything: it is checked where it enters.
#include "client.h"

#include <math.h>
#include <stdlib.h>

// ---- limits

#define MAX_FRAME_MSEC 200        // a longer frame is sampled as this long
#define MAX_GAME_BUTTON_NAME 98   // characters of one game button name
#define NUM_JOYSTICK_AXES 6
#define MAX_PITCH_STEP 90.0f      // degrees the pitch may move in one command
#define MAX_RECOIL_PITCH 40.0f    // recoil is not applied past this pitch
#define WALK_MOVE_SPEED 64
#define RUN_MOVE_SPEED 127
#define UPMOVE_AXIS 2
#define XBOX_RIGHT_AXIS 0
#define XBOX_FORWARD_AXIS 1
#define XBOX_YAW_AXIS 4
#define XBOX_PITCH_AXIS 5
#define XBOX_AXIS_SCALE 127.0f

// Button bits the engine itself sets in the first byte of usercmd_t.buttons.
#define BUTTON_CATCHER_BIT 0x02   // a key catcher holds the keyboard
#define BUTTON_WALKING_BIT 0x10   // moving at walking speed
#define BUTTON_ANYKEY_BIT 0x80    // some key is down while the game has the keyboard

// Indexes of vec3_t view angles, in degrees.
#ifndef PITCH
#define PITCH 0
#define YAW 1
#define ROLL 2
#endif

// ---- state

kbutton_t kb[NUM_BUTTONS];
cvar_t *cl_nodelta, *cl_debugMove;

static unsigned frame_msec;          // milliseconds the command being built covers
static unsigned old_com_frameTime;   // com_frameTime of the previous command
static char *gameButtonNames[NUM_GAME_BUTTONS];  // zone copies, for removal

// The double tap directions' buttons, indexed by dtType_t.
static const int dtmapping[DT_NUM] = {-1, KB_MOVELEFT, KB_MOVERIGHT, KB_FORWARD, KB_BACK, KB_UP};

// The settings this file reads. The client's settings table creates them
// with the same defaults and flags; whichever runs first makes them.
static struct {
  cvar_t *yawspeed, *pitchspeed, *anglespeedkey, *run, *sensitivity;
  cvar_t *mouseAccel, *mouseAccelStyle, *mouseAccelOffset, *showmouserate, *freelook;
  cvar_t *mPitch, *mYaw, *mForward, *mSide, *mFilter;
  cvar_t *jPitch, *jYaw, *jForward, *jSide, *jPitchAxis, *jYawAxis, *jForwardAxis, *jSideAxis;
  cvar_t *xbox360, *recoilPitch, *doubletapdelay;
} in;

static const struct {
  cvar_t **var;
  const char *name;
  const char *value;
  int flags;
} inputSettings[] = {
    {&in.yawspeed, "cl_yawspeed", "140", CVF_ARCHIVED},
    {&in.pitchspeed, "cl_pitchspeed", "140", CVF_ARCHIVED},
    {&in.anglespeedkey, "cl_anglespeedkey", "1.5", 0},
    {&in.run, "cl_run", "1", CVF_ARCHIVED},
    {&in.sensitivity, "sensitivity", "5", CVF_ARCHIVED},
    {&in.mouseAccel, "cl_mouseAccel", "0", CVF_ARCHIVED},
    {&in.freelook, "cl_freelook", "1", CVF_ARCHIVED},
    {&in.xbox360, "in_xbox360ControllerAvailable", "0", CVF_READ_ONLY},
    {&in.mouseAccelStyle, "cl_mouseAccelStyle", "0", CVF_ARCHIVED},
    {&in.mouseAccelOffset, "cl_mouseAccelOffset", "5", CVF_ARCHIVED},
    {&in.showmouserate, "cl_showmouserate", "0", 0},
    {&in.recoilPitch, "cg_recoilPitch", "0", CVF_READ_ONLY},
    {&in.doubletapdelay, "cl_doubletapdelay", "250", CVF_ARCHIVED},
    {&in.mPitch, "m_pitch", "0.022", CVF_ARCHIVED},
    {&in.mYaw, "m_yaw", "0.022", CVF_ARCHIVED},
    {&in.mForward, "m_forward", "0.25", CVF_ARCHIVED},
    {&in.mSide, "m_side", "0.25", CVF_ARCHIVED},
    {&in.mFilter, "m_filter", "0", CVF_ARCHIVED},
    {&in.jPitch, "j_pitch", "0.022", CVF_ARCHIVED},
    {&in.jYaw, "j_yaw", "-0.022", CVF_ARCHIVED},
    {&in.jForward, "j_forward", "-0.25", CVF_ARCHIVED},
    {&in.jSide, "j_side", "0.25", CVF_ARCHIVED},
    {&in.jPitchAxis, "j_pitch_axis", "3", CVF_ARCHIVED},
    {&in.jYawAxis, "j_yaw_axis", "4", CVF_ARCHIVED},
    {&in.jForwardAxis, "j_forward_axis", "1", CVF_ARCHIVED},
    {&in.jSideAxis, "j_side_axis", "0", CVF_ARCHIVED},
};

// ---- numbers

// A float truncated toward zero into an int; values past the int range
// saturate and NaN counts as 0, so that no setting makes the conversion undefined.
static int TruncToInt(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483520.0f) return 0x7fffffff;
  if (f <= -2147483648.0f) return (int)0x80000000;
  return (int)f;
}

// Degrees to the 16-bit wire angle: x 65536 / 360, truncated, low 16 bits.
static int AngleToShort(float angle) {
  double v = (double)angle * 65536.0 / 360.0;
  if (!(v == v) || v >= 9.0e18 || v <= -9.0e18) return 0;
  return (int)((long long)v & 0xffff);
}

static float ShortToAngle(int s) { return (float)s * (360.0f / 65536.0f); }

// ---- buttons

// Arguments of a button command: the key number ("" at the console) and the
// event time in milliseconds.
static int ButtonKeyArg(void) {
  const char *c = Cmd_Argv(1);
  return c[0] ? (int)strtol(c, nullptr, 10) : -1;
}

static unsigned ButtonTimeArg(void) { return (unsigned)strtoul(Cmd_Argv(2), nullptr, 10); }

static void IN_KeyDown(kbutton_t *b) {
  int k = ButtonKeyArg();
  if (k == b->down[0] || k == b->down[1]) return;  // key repeat
  if (!b->down[0]) {
    b->down[0] = k;
  } else if (!b->down[1]) {
    b->down[1] = k;
  } else {
    Com_DPrintf("Three keys down for a button!\n");
    return;
  }
  if (b->active) return;
  b->downtime = ButtonTimeArg();
  b->active = brtrue;
  b->wasPressed = brtrue;
}

static void IN_KeyUp(kbutton_t *b) {
  const char *c = Cmd_Argv(1);
  if (!c[0]) {
    // Typed at the console: whatever holds it, the button is released.
    b->down[0] = b->down[1] = 0;
    b->active = brfalse;
    return;
  }
  int k = (int)strtol(c, nullptr, 10);
  if (b->down[0] == k) b->down[0] = 0;
  else if (b->down[1] == k) b->down[1] = 0;
  else return;  // a key that never pressed it
  if (b->down[0] || b->down[1]) return;  // another key still holds it

  b->active = brfalse;
  unsigned uptime = ButtonTimeArg();
  // Without a release time, guess that it was held for half the frame.
  b->msec += uptime ? uptime - b->downtime : frame_msec / 2;
}

void IN_ButtonDown(int button) {
  if (button >= 0 && button < NUM_BUTTONS) IN_KeyDown(&kb[button]);
}

void IN_ButtonUp(int button) {
  if (button >= 0 && button < NUM_BUTTONS) IN_KeyUp(&kb[button]);
}

void CL_ClearKeys(void) { memset(kb, 0, sizeof(kb)); }

// The fraction of the frame the button was held, 0..1; resets the button's
// sample so that the next frame counts from now.
static float CL_KeyState(kbutton_t *key) {
  unsigned msec = key->msec;
  key->msec = 0;
  if (key->active) {
    // Still held: count up to now.
    if (!key->downtime) msec += (unsigned)com_frameTime;
    else msec += (unsigned)com_frameTime - key->downtime;
    key->downtime = (unsigned)com_frameTime;
  }
  float val = (float)msec / (float)frame_msec;
  if (val < 0) val = 0;
  if (val > 1) val = 1;
  return val;
}

// ---- the input commands

static void IN_CenterView(void) {
  cl.viewangles[PITCH] = -ShortToAngle(cl.snap.ps.delta_angles[PITCH]);
}

static void IN_Help(void) {
  if (cls.state == CA_ACTIVE && !clc.demoplaying) CL_UISetActiveMenu(UIMENU_HELP);
}

static void IN_VoipRecordDown(void) {
  IN_KeyDown(&kb[KB_VOIPRECORD]);
  Cvar_Set("cl_voipSend", "1");
}

static void IN_VoipRecordUp(void) {
  IN_KeyUp(&kb[KB_VOIPRECORD]);
  Cvar_Set("cl_voipSend", "0");
}

// The engine's own button command pairs, in registration order.
static const struct {
  const char *name;
  int button;
} buttonCommands[] = {
    {"moveup", KB_UP},         {"movedown", KB_DOWN},     {"left", KB_LEFT},       {"right", KB_RIGHT},
    {"forward", KB_FORWARD},   {"back", KB_BACK},         {"lookup", KB_LOOKUP},   {"lookdown", KB_LOOKDOWN},
    {"strafe", KB_STRAFE},     {"moveleft", KB_MOVELEFT}, {"moveright", KB_MOVERIGHT}, {"speed", KB_SPEED},
    {"mlook", KB_MLOOK},
};

void CL_InitInput(void) {
  for (const auto &s : inputSettings) *s.var = Cvar_Get(s.name, s.value, s.flags);

  Cmd_AddCommand("centerview", IN_CenterView);
  for (const auto &b : buttonCommands) Cmd_AddButtonCommand(b.name, b.button);
  Cmd_AddCommand("help", IN_Help);
  Cmd_AddCommand("+voiprecord", IN_VoipRecordDown);
  Cmd_AddCommand("-voiprecord", IN_VoipRecordUp);

  cl_nodelta = Cvar_Get("cl_nodelta", "0", 0);
  cl_debugMove = Cvar_Get("cl_debugMove", "0", 0);
}

void CL_RegisterButtonCommands(const char *cmd_names) {
  for (int i = 0; i < NUM_GAME_BUTTONS; i++) {
    if (!gameButtonNames[i]) continue;
    Cmd_RemoveCommand(va("+%s", gameButtonNames[i]));
    Cmd_RemoveCommand(va("-%s", gameButtonNames[i]));
    Z_Free(gameButtonNames[i]);
    gameButtonNames[i] = nullptr;
  }

  // The list comes from the module: names are cut, never overrun.
  const char *p = cmd_names ? cmd_names : "";
  for (int i = 0; i < NUM_GAME_BUTTONS && *p; i++) {
    char name[MAX_GAME_BUTTON_NAME + 1];
    int len = 0;
    for (; *p && *p != ','; p++)
      if (len < MAX_GAME_BUTTON_NAME) name[len++] = *p;
    name[len] = 0;
    if (*p == ',') p++;
    if (len && Cmd_AddButtonCommand(name, KB_BUTTONS + i)) gameButtonNames[i] = CopyString(name);
  }
  if (*p) Com_Printf("^1BUG: cgame: some button commands left unregistered (\"%s\")\n", p);
}

// ---- mouse and joystick events

void CL_MouseEvent(int dx, int dy, int time) {
  if (cls.keyCatchers & KCATCH_UI) {
    CL_UIMouseEvent(dx, dy);
  } else if (cls.keyCatchers & KCATCH_CGAME) {
    CL_CGameMouseEvent(dx, dy);
  } else {
    int slot = cl.mouseIndex & 1;
    cl.mouseDx[slot] += dx;
    cl.mouseDy[slot] += dy;
  }
}

void CL_JoystickEvent(int axis, int value, int time) {
  if (axis < 0 || axis >= NUM_JOYSTICK_AXES) Com_Error(ERR_DROP, "CL_JoystickEvent: bad axis %i", axis);
  cl.joystickAxis[axis] = value;
}

// ---- building one command

static void CL_AdjustAngles(void) {
  float speed = 0.001f * (float)cls.frametime;
  if (kb[KB_SPEED].active) speed *= in.anglespeedkey->value;

  if (!kb[KB_STRAFE].active) {
    cl.viewangles[YAW] -= speed * in.yawspeed->value * CL_KeyState(&kb[KB_RIGHT]);
    cl.viewangles[YAW] += speed * in.yawspeed->value * CL_KeyState(&kb[KB_LEFT]);
  }
  cl.viewangles[PITCH] -= speed * in.pitchspeed->value * CL_KeyState(&kb[KB_LOOKUP]);
  cl.viewangles[PITCH] += speed * in.pitchspeed->value * CL_KeyState(&kb[KB_LOOKDOWN]);
}

static void CL_CmdButtons(usercmd_t *cmd) {
  for (int i = 0; i < NUM_GAME_BUTTONS; i++) {
    kbutton_t *b = &kb[KB_BUTTONS + i];
    if (b->active || b->wasPressed) cmd->buttons[i >> 3] |= (byte)(1 << (i & 7));
    b->wasPressed = brfalse;
  }
  if (cls.keyCatchers) cmd->buttons[0] |= BUTTON_CATCHER_BIT;
  if (anykeydown && !cls.keyCatchers) cmd->buttons[0] |= BUTTON_ANYKEY_BIT;
  for (int i = DT_MOVELEFT; i < DT_NUM; i++) kb[dtmapping[i]].wasPressed = brfalse;
}

// Sets or clears the walking bit; answers whether the speed key says walk.
static brboolean CL_WalkBit(usercmd_t *cmd) {
  if ((int)kb[KB_SPEED].active == in.run->integer) {
    cmd->buttons[0] |= BUTTON_WALKING_BIT;
    return brtrue;
  }
  cmd->buttons[0] &= (byte)~BUTTON_WALKING_BIT;
  return brfalse;
}

static void CL_DoubleTap(usercmd_t *cmd) {
  doubleTap_t *dt = &cl.doubleTap;
  cmd->doubleTap = DT_NONE;
  const int window = in.doubletapdelay->integer + cls.frametime;
  if (dt->lastdoubleTap && com_frameTime - dt->lastdoubleTap <= window) return;

  // Only the direction of the latest event may go on towards a double tap.
  int lastKey = DT_NONE;
  unsigned lastKeyTime = 0;
  for (int i = DT_MOVELEFT; i < DT_NUM; i++) {
    if ((unsigned)dt->pressedTime[i] > lastKeyTime) {
      lastKeyTime = (unsigned)dt->pressedTime[i];
      lastKey = i;
    }
    if ((unsigned)dt->releasedTime[i] > lastKeyTime) {
      lastKeyTime = (unsigned)dt->releasedTime[i];
      lastKey = i;
    }
  }
  for (int i = DT_MOVELEFT; i < DT_NUM; i++) {
    if (i == lastKey) continue;
    dt->pressedTime[i] = 0;
    dt->releasedTime[i] = 0;
  }

  for (int i = DT_MOVELEFT; i < DT_NUM; i++) {
    const kbutton_t *b = &kb[dtmapping[i]];
    const brboolean down = b->active || b->wasPressed ? brtrue : brfalse;
    const int pressedAge = com_frameTime - dt->pressedTime[i];
    const int releasedAge = com_frameTime - dt->releasedTime[i];
    if (down && !dt->pressedTime[i]) {
      dt->pressedTime[i] = com_frameTime;
    } else if (down && dt->pressedTime[i] && dt->releasedTime[i] && pressedAge < window && releasedAge < window) {
      dt->pressedTime[i] = dt->releasedTime[i] = 0;
      cmd->doubleTap = (byte)i;
      dt->lastdoubleTap = com_frameTime;
    } else if (!down && dt->pressedTime[i] && !dt->releasedTime[i]) {
      if (pressedAge < window) dt->releasedTime[i] = com_frameTime;
      else dt->pressedTime[i] = dt->releasedTime[i] = 0;
    } else if (!down && dt->releasedTime[i]) {
      if (pressedAge >= window) dt->pressedTime[i] = dt->releasedTime[i] = 0;
    }
  }
}

static void CL_KeyMove(usercmd_t *cmd) {
  const int movespeed = CL_WalkBit(cmd) ? WALK_MOVE_SPEED : RUN_MOVE_SPEED;

  int side = 0;
  if (kb[KB_STRAFE].active) {
    side = (int)(movespeed * CL_KeyState(&kb[KB_RIGHT]));
    side = (int)(side - movespeed * CL_KeyState(&kb[KB_LEFT]));
  }
  side = (int)(side + movespeed * CL_KeyState(&kb[KB_MOVERIGHT]));
  side = (int)(side - movespeed * CL_KeyState(&kb[KB_MOVELEFT]));

  int up = (int)(movespeed * CL_KeyState(&kb[KB_UP]));
  up = (int)(up - movespeed * CL_KeyState(&kb[KB_DOWN]));

  int forward = (int)(movespeed * CL_KeyState(&kb[KB_FORWARD]));
  forward = (int)(forward - movespeed * CL_KeyState(&kb[KB_BACK]));

  cmd->forwardmove = ClampChar(forward);
  cmd->rightmove = ClampChar(side);
  cmd->upmove = ClampChar(up);

  CL_DoubleTap(cmd);
}

static float Sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

static void CL_MouseMove(usercmd_t *cmd) {
  float mx, my;
  if (in.mFilter->integer) {
    mx = (cl.mouseDx[0] + cl.mouseDx[1]) * 0.5f;
    my = (cl.mouseDy[0] + cl.mouseDy[1]) * 0.5f;
  } else {
    mx = (float)cl.mouseDx[cl.mouseIndex & 1];
    my = (float)cl.mouseDy[cl.mouseIndex & 1];
  }
  cl.mouseIndex = (cl.mouseIndex & 1) ^ 1;
  cl.mouseDx[cl.mouseIndex] = 0;
  cl.mouseDy[cl.mouseIndex] = 0;
  if (mx == 0.0f && my == 0.0f) return;

  const float sensitivity = in.sensitivity->value;
  const float accel = in.mouseAccel->value;
  if (accel != 0.0f) {
    if (in.mouseAccelStyle->integer == 0) {
      float rate = sqrtf(mx * mx + my * my) / (float)frame_msec;
      float accelSensitivity = sensitivity + rate * accel;
      mx *= accelSensitivity;
      my *= accelSensitivity;
      if (in.showmouserate->integer) Com_Printf("rate: %f, accelSensitivity: %f\n", rate, accelSensitivity);
    } else {
      const float offset = in.mouseAccelOffset->value;
      float ratex = fabsf(mx) / (float)frame_msec;
      float ratey = fabsf(my) / (float)frame_msec;
      float powx = powf(ratex / offset, accel);
      float powy = powf(ratey / offset, accel);
      // A still axis stays still, whatever the power of zero comes to.
      mx = mx != 0.0f ? sensitivity * (mx + Sign(mx) * powx * offset) : 0.0f;
      my = my != 0.0f ? sensitivity * (my + Sign(my) * powy * offset) : 0.0f;
      if (in.showmouserate->integer)
        Com_Printf("ratex: %f, ratey: %f, powx: %f, powy: %f\n", ratex, ratey, powx, powy);
    }
  }

  // The cgame module scales by its field of view (zoomed views turn slower).
  mx *= sensitivity * cl.cgameSensitivity;
  my *= sensitivity * cl.cgameSensitivity;

  if (kb[KB_STRAFE].active) cmd->rightmove = ClampChar(TruncToInt(cmd->rightmove + in.mSide->value * mx));
  else cl.viewangles[YAW] -= in.mYaw->value * mx;

  if ((kb[KB_MLOOK].active || in.freelook->integer) && !kb[KB_STRAFE].active)
    cl.viewangles[PITCH] += in.mPitch->value * my;
  else
    cmd->forwardmove = ClampChar(TruncToInt(cmd->forwardmove - in.mForward->value * my));
}

// The value of the joystick axis a setting names; a setting outside the
// axes contributes nothing.
static float JoystickAxis(const cvar_t *axisSetting) {
  int n = axisSetting->integer;
  return n >= 0 && n < NUM_JOYSTICK_AXES ? (float)cl.joystickAxis[n] : 0.0f;
}

static float CL_StickTurnSpeed(void) {
  float speed = 0.001f * (float)cls.frametime;
  if (kb[KB_SPEED].active) speed *= in.anglespeedkey->value;
  return speed;
}

static void CL_JoystickMove(usercmd_t *cmd) {
  CL_WalkBit(cmd);
  const float speed = CL_StickTurnSpeed();

  if (!kb[KB_STRAFE].active) {
    cl.viewangles[YAW] += speed * in.jYaw->value * JoystickAxis(in.jYawAxis);
    cmd->rightmove = ClampChar(cmd->rightmove + TruncToInt(in.jSide->value * JoystickAxis(in.jSideAxis)));
  } else {
    cl.viewangles[YAW] += speed * in.jSide->value * JoystickAxis(in.jSideAxis);
    cmd->rightmove = ClampChar(cmd->rightmove + TruncToInt(in.jYaw->value * JoystickAxis(in.jYawAxis)));
  }

  if (kb[KB_MLOOK].active) {
    cl.viewangles[PITCH] += speed * in.jForward->value * JoystickAxis(in.jForwardAxis);
    cmd->forwardmove = ClampChar(cmd->forwardmove + TruncToInt(in.jPitch->value * JoystickAxis(in.jPitchAxis)));
  } else {
    cl.viewangles[PITCH] += speed * in.jPitch->value * JoystickAxis(in.jPitchAxis);
    cmd->forwardmove = ClampChar(cmd->forwardmove + TruncToInt(in.jForward->value * JoystickAxis(in.jForwardAxis)));
  }

  cmd->upmove = ClampChar(cmd->upmove + cl.joystickAxis[UPMOVE_AXIS]);
}

static void CL_Xbox360ControllerMove(usercmd_t *cmd) {
  CL_WalkBit(cmd);
  const float speed = CL_StickTurnSpeed();

  cl.viewangles[PITCH] += speed * in.pitchspeed->value * cl.joystickAxis[XBOX_PITCH_AXIS] / XBOX_AXIS_SCALE;
  cl.viewangles[YAW] += speed * in.yawspeed->value * cl.joystickAxis[XBOX_YAW_AXIS] / XBOX_AXIS_SCALE;

  cmd->rightmove = ClampChar(cmd->rightmove + cl.joystickAxis[XBOX_RIGHT_AXIS]);
  cmd->forwardmove = ClampChar(cmd->forwardmove + cl.joystickAxis[XBOX_FORWARD_AXIS]);
  cmd->upmove = ClampChar(cmd->upmove + cl.joystickAxis[UPMOVE_AXIS]);
}

static void CL_FinishMove(usercmd_t *cmd) {
  cmd->weapon = (byte)cl.cgameUserCmdValue;
  cmd->flags = (byte)cl.cgameFlags;
  cmd->identClient = (byte)cl.cgameMpIdentClient;
  cmd->serverTime = cl.serverTime;
  for (int i = 0; i < 3; i++) cmd->angles[i] = AngleToShort(cl.viewangles[i]);
}

static usercmd_t CL_CreateCmd(void) {
  vec3_t oldAngles;
  VectorCopy(cl.viewangles, oldAngles);

  CL_AdjustAngles();

  usercmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  CL_CmdButtons(&cmd);
  CL_KeyMove(&cmd);
  CL_MouseMove(&cmd);
  if (in.xbox360->integer) CL_Xbox360ControllerMove(&cmd);
  else CL_JoystickMove(&cmd);

  // However far the input moved it, the view tips at most this far per command.
  if (cl.viewangles[PITCH] - oldAngles[PITCH] > MAX_PITCH_STEP) cl.viewangles[PITCH] = oldAngles[PITCH] + MAX_PITCH_STEP;
  else if (oldAngles[PITCH] - cl.viewangles[PITCH] > MAX_PITCH_STEP) cl.viewangles[PITCH] = oldAngles[PITCH] - MAX_PITCH_STEP;

  // The cgame module leaves its recoil in the setting; it is consumed here,
  // once, by clearing the value behind the text.
  if (fabsf(cl.viewangles[PITCH] + in.recoilPitch->value) < MAX_RECOIL_PITCH)
    cl.viewangles[PITCH] += in.recoilPitch->value;
  in.recoilPitch->value = 0;

  CL_FinishMove(&cmd);

  if (cl_debugMove->integer == 1) SCR_DebugGraph((float)TruncToInt(fabsf(cl.viewangles[YAW] - oldAngles[YAW])));
  else if (cl_debugMove->integer == 2)
    SCR_DebugGraph((float)TruncToInt(fabsf(cl.viewangles[PITCH] - oldAngles[PITCH])));

  return cmd;
}

void CL_CreateNewCommands(void) {
  frame_msec = (unsigned)com_frameTime - old_com_frameTime;
  // A backwards clock reads as a huge unsigned step and is cut like a long frame.
  if (frame_msec > MAX_FRAME_MSEC) frame_msec = MAX_FRAME_MSEC;
  // A frame of no length would divide by zero in the key and mouse rates.
  if (frame_msec < 1) frame_msec = 1;
  old_com_frameTime = (unsigned)com_frameTime;

  cl.cmdNumber++;
  cl.cmds[cl.cmdNumber & CMD_MASK] = CL_CreateCmd();
}
