// sdl_input.cpp: turns SDL's keyboard, mouse, joystick and window events
// into the engine's queued events: key numbers, UTF-8 characters, relative
// mouse motion, joystick axes, focus/minimise state, window close and
// resize. Decides every frame whether the mouse is grabbed, switches key
// repeat with the client's key catchers, recognises the console key from a
// configurable list, and drives an XBox 360 controller.
// Owns the joystick, the mouse state and the console key list. Main thread
// only.
#include "brcommon.h"

#include "sdl_input.h"
#include "client/client.h"

#include <cmath>

// ---- limits and tables

#define MAX_CONSOLE_KEYS 16
// Devices with more buttons are clamped to this, because stick_state.buttons has one slot per
// button.
#define MAX_STICK_BUTTONS 16
// Four is as far as one 32-bit word goes, since IN_JoyMove packs each hat into eight bits of
// stick_state.oldhats. hat_keys also holds four keys for each of four hats.
#define MAX_STICK_HATS 4
// In digital mode each axis takes two bits of a 32-bit word, so sixteen axes fill it exactly.
#define MAX_STICK_AXES 16
#define KEY_REPEAT_DELAY 500
#define KEY_REPEAT_INTERVAL 30
#define CHAR_BUFFER_SIZE 5  // one UTF-8 character and its terminator

// Separate bits, so that several modifiers can be combined in ifMod, unlessMod and the result of
// HeldModifiers.
enum { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4, MOD_SUPER = 8 };

// Ties the modifier name written in the console key list to its bit and to the engine key whose
// state tells whether it is held.
static const struct {
  const char *name;
  int bit;
  keyNum_t key;
} modMap[] = {{"shift", MOD_SHIFT, K_SHIFT}, {"ctrl", MOD_CTRL, K_CTRL}, {"alt", MOD_ALT, K_ALT},
              {"super", MOD_SUPER, K_SUPER}};

// Four keys per hat, in the order up, right, down, left.
static const int hat_keys[16] = {
    K_JOY(29), K_JOY(30), K_JOY(31), K_JOY(32), K_JOY(25), K_JOY(26), K_JOY(27), K_JOY(28),
    K_JOY(21), K_JOY(22), K_JOY(23), K_JOY(24), K_JOY(17), K_JOY(18), K_JOY(19), K_JOY(20),
};

// Bit 2n: axis n negative; bit 2n+1: axis n positive.
static const int joy_keys[16] = {
    K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, K_JOY(16), K_JOY(17), K_JOY(18), K_JOY(19),
    K_JOY(20),   K_JOY(21),    K_JOY(22), K_JOY(23),   K_JOY(24), K_JOY(25), K_JOY(26), K_JOY(27),
};

// Symbols that MapSymbol can't compute from a range. Left and right variants of a modifier share
// one engine key, so bindings can't tell them apart.
static const struct {
  SDLKey sym;
  int key;
} keyMap[] = {
    {SDLK_BACKSPACE, K_BACKSPACE}, {SDLK_TAB, K_TAB},           {SDLK_RETURN, K_ENTER},
    {SDLK_ESCAPE, K_ESCAPE},       {SDLK_PAUSE, K_PAUSE},       {SDLK_DELETE, K_DEL},
    {SDLK_KP0, K_KP_INS},          {SDLK_KP1, K_KP_END},        {SDLK_KP2, K_KP_DOWNARROW},
    {SDLK_KP3, K_KP_PGDN},         {SDLK_KP4, K_KP_LEFTARROW},  {SDLK_KP5, K_KP_5},
    {SDLK_KP6, K_KP_RIGHTARROW},   {SDLK_KP7, K_KP_HOME},       {SDLK_KP8, K_KP_UPARROW},
    {SDLK_KP9, K_KP_PGUP},         {SDLK_KP_PERIOD, K_KP_DEL},  {SDLK_KP_DIVIDE, K_KP_SLASH},
    {SDLK_KP_MULTIPLY, K_KP_STAR}, {SDLK_KP_MINUS, K_KP_MINUS}, {SDLK_KP_PLUS, K_KP_PLUS},
    {SDLK_KP_ENTER, K_KP_ENTER},   {SDLK_UP, K_UPARROW},        {SDLK_DOWN, K_DOWNARROW},
    {SDLK_RIGHT, K_RIGHTARROW},    {SDLK_LEFT, K_LEFTARROW},    {SDLK_INSERT, K_INS},
    {SDLK_HOME, K_HOME},           {SDLK_END, K_END},           {SDLK_PAGEUP, K_PGUP},
    {SDLK_PAGEDOWN, K_PGDN},       {SDLK_NUMLOCK, K_KP_NUMLOCK}, {SDLK_CAPSLOCK, K_CAPSLOCK},
    {SDLK_SCROLLOCK, K_SCROLLOCK}, {SDLK_RSHIFT, K_SHIFT},      {SDLK_LSHIFT, K_SHIFT},
    {SDLK_RCTRL, K_CTRL},          {SDLK_LCTRL, K_CTRL},        {SDLK_RALT, K_ALT},
    {SDLK_LALT, K_ALT},            {SDLK_RMETA, K_COMMAND},     {SDLK_LMETA, K_COMMAND},
    {SDLK_LSUPER, K_SUPER},        {SDLK_RSUPER, K_SUPER},      {SDLK_MODE, K_MODE},
    {SDLK_COMPOSE, K_COMPOSE},     {SDLK_HELP, K_HELP},         {SDLK_PRINT, K_PRINT},
    {SDLK_SYSREQ, K_SYSREQ},       {SDLK_BREAK, K_BREAK},       {SDLK_MENU, K_MENU},
    {SDLK_POWER, K_POWER},         {SDLK_EURO, K_EURO},         {SDLK_UNDO, K_UNDO},
};

// Each name starts with a space because the debug line appends them one after another.
static const struct {
  int bit;
  const char *name;
} modNames[] = {
    {KMOD_LSHIFT, " KMOD_LSHIFT"}, {KMOD_RSHIFT, " KMOD_RSHIFT"}, {KMOD_LCTRL, " KMOD_LCTRL"},
    {KMOD_RCTRL, " KMOD_RCTRL"},   {KMOD_LALT, " KMOD_LALT"},     {KMOD_RALT, " KMOD_RALT"},
    {KMOD_LMETA, " KMOD_LMETA"},   {KMOD_RMETA, " KMOD_RMETA"},   {KMOD_NUM, " KMOD_NUM"},
    {KMOD_CAPS, " KMOD_CAPS"},     {KMOD_MODE, " KMOD_MODE"},     {KMOD_RESERVED, " KMOD_RESERVED"},
};

// ---- state

typedef enum { CONSOLE_KEY_KEYNUM, CONSOLE_KEY_CHARACTER } consoleKeyType_t;
// The type decides how u is compared: against the translated key number or against the character
// the press typed.
typedef struct {
  consoleKeyType_t type;
  int u;  // the key number or the character byte
} consoleKey_t;

// Just the first numConsoleKeys entries are valid. IN_BuildConsoleKeys refills the list from the
// start whenever the cvar changes.
static consoleKey_t consoleKeys[MAX_CONSOLE_KEYS];
static int numConsoleKeys;
// Modifier conditions for the whole list, not per key: at least one bit of ifMod must be held if
// it is nonzero, and no bit of unlessMod may be held.
static int ifMod, unlessMod;

// Null while no device is open. IN_Frame tests it before either move function runs, and those
// functions use it without a further check.
static SDL_Joystick *stick;

// Every joystick read goes through this table, so that tests can stand in
// for a device.
static const joystickSource_t sdlJoystick = {
    SDL_JoystickUpdate,      SDL_JoystickNumBalls, SDL_JoystickGetBall, SDL_JoystickNumButtons,
    SDL_JoystickGetButton,   SDL_JoystickNumHats,  SDL_JoystickGetHat,  SDL_JoystickNumAxes,
    SDL_JoystickGetAxis,
};
static const joystickSource_t *joy = &sdlJoystick;
// What was last reported, so that the move functions can queue changes instead of repeating held
// inputs. The layout depends on the reader: IN_JoyMove keeps two bits per axis in oldaxes and
// eight per hat in oldhats, while IN_Xbox360ControllerMove keeps one bit per trigger axis and a
// single hat value. It must be zeroed when the device changes.
static struct {
  brboolean buttons[MAX_STICK_BUTTONS];
  unsigned int oldaxes;
  int oldaaxes[MAX_STICK_AXES];
  unsigned int oldhats;
} stick_state;

// mouseAvailable is taken from in_mouse at init. mouseActive is set while the engine holds the
// mouse, and also decides whether motion events are queued. keyRepeatEnabled mirrors the last
// setting given to SDL, which saves a call every frame.
static brboolean mouseAvailable, mouseActive, keyRepeatEnabled;

// Null until IN_Init registers them. in_joystickNo and in_joystickUseAnalog stay null longer, as
// IN_InitJoystick registers them only after its early returns.
static cvar_t *in_keyboardDebug, *in_mouse, *in_nograb, *in_joystick, *in_joystickDebug, *in_joystickThreshold,
    *in_xbox360Controller, *in_xbox360ControllerAvailable, *in_xbox360ControllerDebug, *in_joystickNo,
    *in_joystickUseAnalog;

// IN_TranslateSDLToBr3Key returns a pointer to this buffer and overwrites it on the next call, so
// text that must last has to be copied.
static char charBuffer[CHAR_BUFFER_SIZE];

// ---- helpers

static brboolean VideoUp(void) { return SDL_WasInit(SDL_INIT_VIDEO) ? brtrue : brfalse; }
// A cvar that isn't registered yet reads as zero, which lets code run before, or without, the
// joystick setup.
static int CvarInt(cvar_t *v) { return v ? v->integer : 0; }
static float CvarFloat(cvar_t *v) { return v ? v->value : 0.0f; }

// Uses the engine's own key table, not SDL's modifier state, so it reflects the key events the
// engine has taken in.
static int HeldModifiers(void) {
  int held = 0;
  for (auto &m : modMap)
    if (keys[m.key].down) held |= m.bit;
  return held;
}

// Parses cl_consoleKeys into key entries and modifier conditions. Parsing stops at an empty token
// or when the table is full, so modifiers written after the sixteenth key are not read.
static void IN_BuildConsoleKeys(void) {
  numConsoleKeys = 0;
  ifMod = unlessMod = 0;
  char text[MAX_CVAR_VALUE_STRING];
  // COM_Parse walks through a local copy, which leaves the cvar's own string alone.
  Br_strncpyz(text, cl_consoleKeys->string, sizeof(text));
  char *p = text;
  while (numConsoleKeys < MAX_CONSOLE_KEYS) {
    char *token = COM_Parse(&p);
    if (!token[0]) break;
    brboolean isMod = brfalse;
    // "+shift" sets bit 1 in ifMod and "-ctrl" sets bit 2 in unlessMod. A signed token that names
    // no modifier falls through and is tried as a key, so a plain "+" or "-" can still be listed.
    if (token[0] == '+' || token[0] == '-') {
      for (auto &m : modMap)
        if (!Br_stricmp(token + 1, m.name)) {
          (token[0] == '+' ? ifMod : unlessMod) |= m.bit;
          isMod = brtrue;
        }
    }
    if (isMod) continue;
    // Only four-character tokens are tried as hex, for example 0x7e for character 126. A
    // four-letter key name still reaches the name lookup below if the conversion gives nothing
    // above zero.
    int hex = strlen(token) == 4 ? Com_HexStrToInt(token) : -1;
    if (hex > 0) {
      consoleKeys[numConsoleKeys].type = CONSOLE_KEY_CHARACTER;
      consoleKeys[numConsoleKeys++].u = hex;
    } else {
      int key = Key_StringToKeynum(token);
      // Names that give no positive key number are dropped without a message and take no slot.
      if (key > 0) {
        consoleKeys[numConsoleKeys].type = CONSOLE_KEY_KEYNUM;
        consoleKeys[numConsoleKeys++].u = key;
      }
    }
  }
  // A modifier listed with both signs counts as required; otherwise the two conditions would
  // contradict each other and no key could match.
  unlessMod &= ~ifMod;
}

// Rebuilds the list on first use after the cvar changed, then tests modifiers before keys. The
// character is 0 on release or when nothing was typed; character entries are above zero, so then
// only key-number entries can match.
static brboolean IN_IsConsoleKey(int key, int character) {
  if (cl_consoleKeys && cl_consoleKeys->modified) {
    cl_consoleKeys->modified = brfalse;
    IN_BuildConsoleKeys();
  }
  int held = HeldModifiers();
  // One of the listed modifiers is enough: with shift and alt required (1 | 4), holding alt alone
  // (4) passes.
  if (ifMod && !(held & ifMod)) return brfalse;
  if (held & unlessMod) return brfalse;
  for (int i = 0; i < numConsoleKeys; i++) {
    const consoleKey_t &c = consoleKeys[i];
    if (c.type == CONSOLE_KEY_CHARACTER && c.u == character) return brtrue;
    // If the press typed the very character that equals its key number, only a character entry may
    // match. With key 96, typing 96 ignores a key entry for 96, but typing 126 with shift held
    // lets that entry match.
    if (c.type == CONSOLE_KEY_KEYNUM && c.u == key && key != character) return brtrue;
  }
  return brfalse;
}

// SDL's symbols for printable ASCII equal the character codes, so 'a' stays 97. Function and world
// keys are shifted by an offset, which needs the engine's numbers to run in the same order:
// SDLK_F3 becomes K_F1 + 2. Unknown symbols give 0, meaning no key event.
static int MapSymbol(SDLKey sym) {
  if (sym >= 32 && sym <= 126) return (int)sym;
  if (sym >= SDLK_F1 && sym <= SDLK_F15) return K_F1 + (sym - SDLK_F1);
  if (sym >= SDLK_WORLD_0 && sym <= SDLK_WORLD_95) return (int)sym + (K_WORLD_0 - SDLK_WORLD_0);
  for (auto &m : keyMap)
    if (m.sym == sym) return m.key;
  return 0;
}

// ---- key translation

char *IN_TranslateSDLToBr3Key(SDL_keysym *keysym, int *key, brboolean down) {
  // Clears all the bytes, not just the first, because IN_ProcessEvents copies the whole buffer
  // into the event. It also makes the result an empty string when nothing is typed.
  memset(charBuffer, 0, sizeof(charBuffer));
  *key = MapSymbol(keysym->sym);

  int character = 0;
  brboolean backspace = brfalse;
  // Only presses carry text, and console characters are single bytes, so larger codes leave
  // character at 0. They are still encoded as text at the end.
  if (down && keysym->unicode && keysym->unicode < 256) {
    character = keysym->unicode & 0xFF;
    // Code 127 from any key but Delete is treated as backspace and becomes character 8.
    if (keysym->unicode == 127 && *key != K_DEL) {
      character = 8;
      backspace = brtrue;
    }
  }

  if (CvarInt(in_keyboardDebug)) {
    char line[512];
    Com_sprintf(line, sizeof(line), "%s0x%02x \"%s\"", down ? "+ " : "  ", keysym->scancode,
                SDL_GetKeyName(keysym->sym));
    for (auto &m : modNames)
      if (keysym->mod & m.bit) Br_strcat(line, sizeof(line), m.name);
    Br_strcat(line, sizeof(line), va(" Br:0x%02x(%s)", *key, Key_KeynumToString(*key)));
    if (keysym->unicode) {
      Br_strcat(line, sizeof(line), va(" U:0x%02x", keysym->unicode));
      if (keysym->unicode > 32 && keysym->unicode < 126) Br_strcat(line, sizeof(line), va("(%c)", keysym->unicode));
    }
    Com_Printf("%s\n", line);
  }

  // A dead key has a one-character name but types nothing by itself.
  if (down && strlen(Key_KeynumToString(*key)) == 1 && keysym->unicode == 0) {
    if (CvarInt(in_keyboardDebug)) Com_Printf("  Ignored dead key '%c'\n", *key);
    *key = 0;
  }

  // A match replaces the key with K_CONSOLE and returns no text, so the key that opens the console
  // doesn't also type into it. With Alt held the key keeps its normal meaning.
  if (IN_IsConsoleKey(*key, character)) {
    if (!keys[K_ALT].down) {
      *key = K_CONSOLE;
      charBuffer[0] = 0;
      return charBuffer;
    }
  }

  // Backspace goes out as the single byte 8. Other text is encoded from the full 16-bit code, at
  // most three UTF-8 bytes, so it fits with its terminator.
  if (backspace) charBuffer[0] = 8;
  else if (keysym->unicode && down) Br_strncpyz(charBuffer, Br_UTF8Encode(keysym->unicode), sizeof(charBuffer));
  return charBuffer;
}

// ---- mouse

void IN_GobbleMotionEvents(void) {
  SDL_Event dummy[1];
  // Pumping first moves pending system input into SDL's queue. The loop then removes motion events
  // alone, so key and button events stay for IN_ProcessEvents.
  SDL_PumpEvents();
  while (SDL_PeepEvents(dummy, 1, SDL_GETEVENT, SDL_EVENTMASK(SDL_MOUSEMOTION)) > 0) {
  }
}

// Runs on every frame that wants the grab. The one-time work is behind mouseActive, so repeated
// calls do little.
static void IN_ActivateMouse(void) {
  if (!mouseAvailable || !VideoUp()) return;
  if (!mouseActive) {
    SDL_ShowCursor(0);
    SDL_WM_GrabInput(SDL_GRAB_ON);
    // Motion gathered before the grab would otherwise reach the game as a sudden jump of the view.
    IN_GobbleMotionEvents();
  }
  cvar_t *fullscreen = Cvar_Get("r_fullscreen", "0", 0);
  // Applies in_nograb in a window, on activation or when the cvar changes. In fullscreen the grab
  // from above stands whatever in_nograb says.
  if (!fullscreen->integer && (in_nograb->modified || !mouseActive)) {
    SDL_WM_GrabInput(in_nograb->integer ? SDL_GRAB_OFF : SDL_GRAB_ON);
    in_nograb->modified = brfalse;
  }
  mouseActive = brtrue;
}

void IN_DeactivateMouse(void) {
  if (!VideoUp()) return;
  // Done even if the mouse was never grabbed, so a windowed engine shows its cursor whenever the
  // grab isn't wanted.
  if (!Cvar_VariableIntegerValue("r_fullscreen")) SDL_ShowCursor(1);
  if (mouseAvailable && mouseActive) {
    IN_GobbleMotionEvents();
    SDL_WM_GrabInput(SDL_GRAB_OFF);
    // From here on IN_ProcessEvents drops motion events until the mouse is activated again.
    mouseActive = brfalse;
  }
}

// An open console, or a connection state other than active or disconnected, frees the mouse only
// in a window. Missing focus or a minimised window frees it in fullscreen too.
brboolean IN_WantGrab(void) {
  brboolean fullscreen = Cvar_VariableIntegerValue("r_fullscreen") ? brtrue : brfalse;
  if (!fullscreen && (cls.keyCatchers & KEYCATCH_CONSOLE)) return brfalse;
  if (!fullscreen && cls.state != CA_ACTIVE && cls.state != CA_DISCONNECTED) return brfalse;
  if (!(SDL_GetAppState() & SDL_APPINPUTFOCUS)) return brfalse;
  if (Cvar_VariableIntegerValue("com_minimized")) return brfalse;
  return brtrue;
}

// ---- joystick

static int HatKeyMask(Uint8 hat) {
  // Directions in the order of hat_keys: up, right, down, left.
  int m = 0;
  // A diagonal has two of SDL's bits set, so up with right gives mask 3 and presses two keys.
  if (hat & SDL_HAT_UP) m |= 1;
  if (hat & SDL_HAT_RIGHT) m |= 2;
  if (hat & SDL_HAT_DOWN) m |= 4;
  if (hat & SDL_HAT_LEFT) m |= 8;
  return m;
}

// Polls the device and queues differences from stick_state: ball motion as mouse events, buttons
// and hats as keys, axes as either values or keys.
static void IN_JoyMove(void) {
  joy->Update();

  int balls = joy->NumBalls(stick);
  if (balls > 0) {
    int total_x = 0, total_y = 0;
    for (int i = 0; i < balls; i++) {
      int dx = 0, dy = 0;
      joy->GetBall(stick, i, &dx, &dy);
      total_x += dx;
      total_y += dy;
    }
    if (total_x || total_y) {
      // Moves of two or more are doubled while single steps stay exact: 3 becomes 6, 1 stays 1.
      if (abs(total_x) >= 2) total_x *= 2;
      if (abs(total_y) >= 2) total_y *= 2;
      Com_QueueEvent(0, SE_MOUSE, total_x, total_y, 0, nullptr);
    }
  }

  int buttons = joy->NumButtons(stick);
  if (buttons > MAX_STICK_BUTTONS) buttons = MAX_STICK_BUTTONS;
  for (int i = 0; i < buttons; i++) {
    brboolean pressed = joy->GetButton(stick, i) ? brtrue : brfalse;
    if (pressed != stick_state.buttons[i]) {
      Com_QueueEvent(0, SE_KEY, K_JOY1 + i, pressed, 0, nullptr);
      stick_state.buttons[i] = pressed;
    }
  }

  int hats = joy->NumHats(stick);
  if (hats > MAX_STICK_HATS) hats = MAX_STICK_HATS;
  unsigned int hatWord = 0;
  // Hat 1 pointing down (4) lands in bits 8 to 15 as 0x400, so one comparison covers all the hats.
  for (int i = 0; i < hats; i++) hatWord |= (unsigned)joy->GetHat(stick, i) << (i * 8);
  if (hatWord != stick_state.oldhats) {
    for (int i = 0; i < hats; i++) {
      Uint8 oldHat = (Uint8)(stick_state.oldhats >> (i * 8));
      Uint8 newHat = (Uint8)(hatWord >> (i * 8));
      if (oldHat == newHat) continue;
      int oldMask = HatKeyMask(oldHat), newMask = HatKeyMask(newHat);
      // All old directions are released before the new ones are pressed. Going from up to up-right
      // therefore sends up released, then up and right pressed.
      for (int d = 0; d < 4; d++)
        if (oldMask & (1 << d)) Com_QueueEvent(0, SE_KEY, hat_keys[4 * i + d], brfalse, 0, nullptr);
      for (int d = 0; d < 4; d++)
        if (newMask & (1 << d)) Com_QueueEvent(0, SE_KEY, hat_keys[4 * i + d], brtrue, 0, nullptr);
    }
    stick_state.oldhats = hatWord;
  }

  int axes = joy->NumAxes(stick);
  if (axes > MAX_STICK_AXES) axes = MAX_STICK_AXES;
  // The threshold is a fraction of full travel: 0.15 ignores raw values up to about 4915 on either
  // side of the centre.
  float threshold = CvarFloat(in_joystickThreshold);
  brboolean analog = CvarInt(in_joystickUseAnalog) ? brtrue : brfalse;
  unsigned int axisBits = 0;
  for (int i = 0; i < axes; i++) {
    int v = joy->GetAxis(stick, i);
    float f = (float)v / 32767.0f;
    if (analog) {
      // The raw axis value is sent, not the fraction, and anything inside the threshold becomes 0.
      // A stick returning to rest thus sends one final 0 and then falls silent.
      int send = fabsf(f) < threshold ? 0 : v;
      if (send != stick_state.oldaaxes[i]) {
        Com_QueueEvent(0, SE_JOYSTICK_AXIS, i, send, 0, nullptr);
        stick_state.oldaaxes[i] = send;
      }
    } else {
      // Pushing axis 1 to its negative side sets bit 2, which joy_keys maps to K_UPARROW.
      if (f < -threshold) axisBits |= 1u << (i * 2);
      else if (f > threshold) axisBits |= 1u << (i * 2 + 1);
    }
  }
  if (!analog) {
    // joy_keys covers the first 16 bits, so axes 0 to 7 can produce key events.
    for (int i = 0; i < 16; i++) {
      unsigned bit = 1u << i;
      if ((axisBits & bit) != (stick_state.oldaxes & bit))
        Com_QueueEvent(0, SE_KEY, joy_keys[i], (axisBits & bit) ? brtrue : brfalse, 0, nullptr);
    }
    stick_state.oldaxes = axisBits;
  }
}

// Treats a trigger that rests at -1 and reaches +1 as a button. With threshold 0.15 it counts as
// pressed above -0.85. It compares with oldaxes but doesn't update it; the caller must store the
// returned bit, or the same change would be queued again next frame.
unsigned int IN_XBox360AxisToButton(int controllerAxis, int key) {
  unsigned int bit = 1u << controllerAxis;
  float f = (float)joy->GetAxis(stick, controllerAxis) / 32767.0f;
  brboolean pressed = f > CvarFloat(in_joystickThreshold) - 1.0f ? brtrue : brfalse;
  if (pressed != ((stick_state.oldaxes & bit) ? brtrue : brfalse)) {
    Com_QueueEvent(0, SE_KEY, key, pressed, 0, nullptr);
    if (CvarInt(in_xbox360ControllerDebug))
      Com_Printf("xbox axis = %i to key = Br:0x%02x(%s), value = %f\n", controllerAxis, key, Key_KeynumToString(key),
                 f);
  }
  return pressed ? bit : 0;
}

// Unlike HatKeyMask, each diagonal has a key of its own, so at most one pad direction is down at a
// time. The centre gives 0, meaning no key.
static int XboxHatKey(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return K_XBOX360_DPAD_UP;
    case SDL_HAT_RIGHT: return K_XBOX360_DPAD_RIGHT;
    case SDL_HAT_DOWN: return K_XBOX360_DPAD_DOWN;
    case SDL_HAT_LEFT: return K_XBOX360_DPAD_LEFT;
    case SDL_HAT_RIGHTUP: return K_XBOX360_DPAD_RIGHTUP;
    case SDL_HAT_RIGHTDOWN: return K_XBOX360_DPAD_RIGHTDOWN;
    case SDL_HAT_LEFTUP: return K_XBOX360_DPAD_LEFTUP;
    case SDL_HAT_LEFTDOWN: return K_XBOX360_DPAD_LEFTDOWN;
    default: return 0;
  }
}

static void IN_Xbox360ControllerMove(void) {
  joy->Update();
  brboolean debug = CvarInt(in_xbox360ControllerDebug) ? brtrue : brfalse;

  int buttons = joy->NumButtons(stick);
  if (buttons > MAX_STICK_BUTTONS) buttons = MAX_STICK_BUTTONS;
  for (int i = 0; i < buttons; i++) {
    brboolean pressed = joy->GetButton(stick, i) ? brtrue : brfalse;
    if (pressed != stick_state.buttons[i]) {
      // Relies on the engine's key numbers following the controller's button order from
      // K_XBOX360_A upwards.
      Com_QueueEvent(0, SE_KEY, K_XBOX360_A + i, pressed, 0, nullptr);
      if (debug)
        Com_Printf("xbox button = %i to key = Br:0x%02x(%s)\n", i, K_XBOX360_A + i,
                   Key_KeynumToString(K_XBOX360_A + i));
      stick_state.buttons[i] = pressed;
    }
  }

  if (joy->NumHats(stick) > 0) {
    Uint8 hat = joy->GetHat(stick, 0);
    if (hat != stick_state.oldhats) {
      int oldKey = XboxHatKey((Uint8)stick_state.oldhats), newKey = XboxHatKey(hat);
      if (debug && hat != SDL_HAT_CENTERED)
        Com_Printf("xbox hat bits = %i to key = Br:0x%02x(%s)\n", hat, newKey, Key_KeynumToString(newKey));
      // The old direction is released before the new one is pressed. Returning to the centre sends
      // only the release.
      if (oldKey) Com_QueueEvent(0, SE_KEY, oldKey, brfalse, 0, nullptr);
      if (newKey) Com_QueueEvent(0, SE_KEY, newKey, brtrue, 0, nullptr);
      stick_state.oldhats = hat;
    }
  }

  // Maps controller axes to engine axes and scales them to the range -127 to 127; a negative scale
  // flips the direction. Axis 1 at -32767 gives -1.0 * -127 = 127 on engine axis 1. Axes 2 and 5
  // are absent because they are the triggers handled below.
  static const struct {
    int controllerAxis, engineAxis, scale;
  } sticks[] = {{0, 0, 127}, {1, 1, -127}, {3, 4, -127}, {4, 5, 127}};
  float threshold = CvarFloat(in_joystickThreshold);
  int axes = joy->NumAxes(stick);
  for (auto &s : sticks) {
    if (s.controllerAxis >= axes) continue;
    float f = (float)joy->GetAxis(stick, s.controllerAxis) / 32767.0f;
    if (debug) Com_Printf("xbox axis %i = %f\n", s.controllerAxis, f);
    int value = fabsf(f) < threshold ? 0 : (int)(f * (float)s.scale);
    // Queued every frame, even if unchanged, whereas IN_JoyMove sends axis values only on a
    // change.
    Com_QueueEvent(0, SE_JOYSTICK_AXIS, s.engineAxis, value, 0, nullptr);
  }

  // Both triggers are compared with the previous oldaxes first, and the combined bits are stored
  // afterwards. Storing inside the calls would lose the other trigger's bit.
  unsigned int triggers = 0;
  if (axes > 2) triggers |= IN_XBox360AxisToButton(2, K_XBOX360_LT);
  if (axes > 5) triggers |= IN_XBox360AxisToButton(5, K_XBOX360_RT);
  stick_state.oldaxes = triggers;
}

// A null source goes back to SDL's own functions. Clearing the state keeps buttons held on the
// former device from showing up as changes on the new one.
void IN_SetJoystickSource(const joystickSource_t *source, SDL_Joystick *device) {
  joy = source ? source : &sdlJoystick;
  stick = device;
  memset(&stick_state, 0, sizeof(stick_state));
}

static void IN_CloseJoystick(void) {
  // A handle that belongs to a substitute source isn't SDL's, so it must not be passed to
  // SDL_JoystickClose.
  if (stick && joy == &sdlJoystick) SDL_JoystickClose(stick);
  stick = nullptr;
  memset(&stick_state, 0, sizeof(stick_state));
}

// Closes any open device first, so it can be called again. Every early return leaves stick null,
// which makes IN_Frame skip joystick polling.
static void IN_InitJoystick(void) {
  IN_CloseJoystick();
  if (!in_joystick->integer && !in_xbox360Controller->integer) {
    Com_DPrintf("Joystick is not active.\n");
    Com_DPrintf("Gamepad is not active.\n");
    Cvar_Set("in_xbox360ControllerAvailable", "0");
    Com_DPrintf("------------------------------------\n");
    return;
  }
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
    Com_DPrintf("Calling SDL_Init(SDL_INIT_JOYSTICK)...\n");
    if (SDL_Init(SDL_INIT_JOYSTICK) == -1) {
      Com_DPrintf("SDL_Init(SDL_INIT_JOYSTICK) failed: %s\n", SDL_GetError());
      Com_DPrintf("------------------------------------\n");
      return;
    }
    Com_DPrintf("SDL_Init(SDL_INIT_JOYSTICK) passed.\n");
  }
  int total = SDL_NumJoysticks();
  Com_DPrintf("%d possible joysticks\n", total);
  for (int i = 0; i < total; i++) Com_DPrintf("[%d] %s\n", i, SDL_JoystickName(i));
  in_joystickNo = Cvar_Get("in_joystickNo", "0", CVF_ARCHIVED);
  // An index outside the device list falls back to 0. With no devices, opening 0 fails and is
  // reported below.
  if (in_joystickNo->integer < 0 || in_joystickNo->integer >= total) Cvar_Set("in_joystickNo", "0");
  in_joystickUseAnalog = Cvar_Get("in_joystickUseAnalog", "0", CVF_ARCHIVED);

  stick = SDL_JoystickOpen(in_joystickNo->integer);
  if (!stick) {
    Com_DPrintf("No joystick opened.\n");
  } else {
    const char *name = SDL_JoystickName(in_joystickNo->integer);
    Com_DPrintf("Joystick %d opened\n", in_joystickNo->integer);
    Com_DPrintf("Name:    %s\n", name ? name : "");
    Com_DPrintf("Axes:    %d\n", joy->NumAxes(stick));
    Com_DPrintf("Hats:    %d\n", joy->NumHats(stick));
    Com_DPrintf("Buttons: %d\n", joy->NumButtons(stick));
    Com_DPrintf("Balls: %d\n", joy->NumBalls(stick));
    Com_DPrintf("Use Analog: %s\n", in_joystickUseAnalog->integer ? "Yes" : "No");
    // This name test, which ignores case, decides whether IN_Frame reads the device through
    // IN_Xbox360ControllerMove or IN_JoyMove.
    Cvar_Set("in_xbox360ControllerAvailable", (name && !Br_stricmp(name, "Microsoft X-Box 360 pad")) ? "1" : "0");
  }
  Com_DPrintf("------------------------------------\n");
}

// ---- events

static void IN_ProcessEvents(void) {
  // Held keys repeat only while a key catcher is active, as when typing in the console; in play a
  // held key gives a single press.
  if (!cls.keyCatchers && keyRepeatEnabled) {
    SDL_EnableKeyRepeat(0, 0);
    keyRepeatEnabled = brfalse;
  } else if (cls.keyCatchers && !keyRepeatEnabled) {
    SDL_EnableKeyRepeat(KEY_REPEAT_DELAY, KEY_REPEAT_INTERVAL);
    keyRepeatEnabled = brtrue;
  }

  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    int key = 0;
    switch (e.type) {
      case SDL_ACTIVEEVENT:
        // The state field is a mask of what changed and can carry both flags in one event, hence
        // two separate tests.
        if (e.active.state & SDL_APPINPUTFOCUS) Cvar_Set("com_unfocused", e.active.gain ? "0" : "1");
        if (e.active.state & SDL_APPACTIVE) Cvar_Set("com_minimized", e.active.gain ? "0" : "1");
        break;
      case SDL_KEYDOWN: {
        char *character = IN_TranslateSDLToBr3Key(&e.key.keysym, &key, brtrue);
        if (character[0]) {
          // The consumer of the event frees the copy.
          char *copy = (char *)Z_Malloc(CHAR_BUFFER_SIZE);
          // The queue is read later, when charBuffer may already hold another key's text, so the
          // event needs its own copy. The text is queued ahead of its key event.
          memcpy(copy, character, CHAR_BUFFER_SIZE);
          Com_QueueEvent(0, SE_CHAR, CHAR_BUFFER_SIZE, 0, 0, copy);
        }
        if (key) Com_QueueEvent(0, SE_KEY, key, brtrue, 0, nullptr);
        break;
      }
      case SDL_KEYUP:
        // The returned text is ignored, but the release needs the same translation so that it can
        // name the console key as the press did.
        IN_TranslateSDLToBr3Key(&e.key.keysym, &key, brfalse);
        if (key) Com_QueueEvent(0, SE_KEY, key, brfalse, 0, nullptr);
        break;
      case SDL_MOUSEMOTION:
        if (mouseActive) Com_QueueEvent(0, SE_MOUSE, e.motion.xrel, e.motion.yrel, 0, nullptr);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int b;
        // SDL counts the middle button as 2 and the right one as 3, while the engine has them the
        // other way round.
        switch (e.button.button) {
          case 1: b = K_MOUSE1; break;
          case 2: b = K_MOUSE3; break;
          case 3: b = K_MOUSE2; break;
          case 4: b = K_MWHEELUP; break;
          case 5: b = K_MWHEELDOWN; break;
          case 6: b = K_MOUSE4; break;
          case 7: b = K_MOUSE5; break;
          // Buttons from 8 upwards share sixteen auxiliary keys and wrap: button 10 gives K_AUX1 +
          // 2, and button 24 gives K_AUX1 again.
          default: b = K_AUX1 + (e.button.button - 8) % 16; break;
        }
        Com_QueueEvent(0, SE_KEY, b, e.type == SDL_MOUSEBUTTONDOWN ? brtrue : brfalse, 0, nullptr);
        break;
      }
      case SDL_QUIT:
        Cbuf_ExecuteText(EXEC_NOW, "quit Closed window\n");
        break;
      case SDL_VIDEORESIZE:
        // Only the cvars are updated here; the display isn't restarted by this code.
        Cvar_Set("r_customwidth", va("%d", e.resize.w));
        Cvar_Set("r_customheight", va("%d", e.resize.h));
        Cvar_Set("r_mode", "-1");
        break;
      default:
        break;
    }
  }
}

// ---- public entry points

void IN_Frame(void) {
  // Polled ahead of the video test, so a joystick works without a window.
  if (stick && CvarInt(in_joystick)) {
    if (!CvarInt(in_xbox360ControllerAvailable)) IN_JoyMove();
    else IN_Xbox360ControllerMove();
  }
  if (!VideoUp()) return;
  // Events come first because they update com_minimized, which IN_WantGrab reads right after to
  // choose the mouse state for this frame.
  IN_ProcessEvents();
  if (IN_WantGrab()) IN_ActivateMouse();
  else IN_DeactivateMouse();
}

void IN_Init(void) {
  if (!VideoUp()) Com_Error(ERR_FATAL, "IN_Init called before SDL_Init( SDL_INIT_VIDEO )");
  Com_DPrintf("\n------- Input Initialization -------\n");
  in_keyboardDebug = Cvar_Get("in_keyboardDebug", "0", CVF_ARCHIVED);
  in_mouse = Cvar_Get("in_mouse", "1", CVF_ARCHIVED);
  in_nograb = Cvar_Get("in_nograb", "0", CVF_ARCHIVED);
  in_joystick = Cvar_Get("in_joystick", "0", CVF_ARCHIVED | CVF_LATCHED);
  in_joystickDebug = Cvar_Get("in_joystickDebug", "0", CVF_TRANSIENT);
  in_joystickThreshold = Cvar_Get("in_joystickThreshold", "0.15", CVF_ARCHIVED);
  in_xbox360Controller = Cvar_Get("in_xbox360Controller", "1", CVF_TRANSIENT);
  in_xbox360ControllerAvailable = Cvar_Get("in_xbox360ControllerAvailable", "0", CVF_READ_ONLY);
  in_xbox360ControllerDebug = Cvar_Get("in_xbox360ControllerDebug", "0", CVF_TRANSIENT);

  // SDL fills in keysym.unicode only after this call. Without it no text would arrive, and
  // IN_TranslateSDLToBr3Key would discard printable keys as dead keys.
  SDL_EnableUNICODE(1);
  SDL_EnableKeyRepeat(KEY_REPEAT_DELAY, KEY_REPEAT_INTERVAL);
  keyRepeatEnabled = brtrue;

  // in_mouse is read only here, so a change takes effect when IN_Restart runs this again.
  mouseAvailable = in_mouse->value != 0 ? brtrue : brfalse;
  IN_DeactivateMouse();

  // Focus and visibility gained before this point may bring no further event, so the cvars start
  // from SDL's current state.
  Uint8 appState = SDL_GetAppState();
  Cvar_Set("com_unfocused", (appState & SDL_APPINPUTFOCUS) ? "0" : "1");
  Cvar_Set("com_minimized", (appState & SDL_APPACTIVE) ? "0" : "1");

  IN_InitJoystick();
}

void IN_Shutdown(void) {
  // Must come before mouseAvailable is cleared, because IN_DeactivateMouse releases the grab only
  // while that flag is set.
  IN_DeactivateMouse();
  mouseAvailable = brfalse;
  IN_CloseJoystick();
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

// Shutting the joystick subsystem down makes IN_InitJoystick start it again, and SDL looks for
// devices at that start, so newly connected ones can be found.
void IN_Restart(void) {
  IN_CloseJoystick();
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  IN_Init();
}

// Only an engine with a window has input to restart: on a dedicated engine
// the command must not end the process.
void Sys_In_Restart_f(void) {
  // IN_Init raises a fatal error when video isn't running, so this test has to come before
  // IN_Restart.
  if (!VideoUp()) {
    Com_Printf("in_restart: no window, nothing to restart\n");
    return;
  }
  IN_Restart();
}
