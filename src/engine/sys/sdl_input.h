// sdl_input.h: the input layer's translation steps, for the engine's own
// tests; everything else reaches input through sys.h.
#pragma once

#include <SDL/SDL.h>

#include "br_types.h"

char *IN_TranslateSDLToBr3Key(SDL_keysym *keysym, int *key, brboolean down);
unsigned int IN_XBox360AxisToButton(int controllerAxis, int key);
// The frame's grab rule: brtrue when the mouse should be grabbed now.
brboolean IN_WantGrab(void);

// The joystick reads the input layer makes, as a table so tests can stand in for a device.
typedef struct {
  void (*Update)(void);
  int (*NumBalls)(SDL_Joystick *);
  int (*GetBall)(SDL_Joystick *, int, int *, int *);
  int (*NumButtons)(SDL_Joystick *);
  Uint8 (*GetButton)(SDL_Joystick *, int);
  int (*NumHats)(SDL_Joystick *);
  Uint8 (*GetHat)(SDL_Joystick *, int);
  int (*NumAxes)(SDL_Joystick *);
  Sint16 (*GetAxis)(SDL_Joystick *, int);
} joystickSource_t;

// Uses `source` (NULL: SDL's) with `device` as the open joystick.
void IN_SetJoystickSource(const joystickSource_t *source, SDL_Joystick *device);
